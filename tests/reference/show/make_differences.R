# Reference values for a cumulative model shown with intercept differences:
# the intercepts after the first are shown as differences from the first, so
# the shown covariance is A V A' with A the difference matrix, and the shown
# correlation is cov2cor(A V A'). Writes intercept_differences.ref: "# name"
# comment lines, each followed by one line of values (row-major).
# Run: Rscript make_differences.R (from this folder).
b <- c(-1.25, 0.75, 0.5, -0.125)
B <- rbind(c(1.0, 0.2, 0.0, 0.1),
           c(0.4, 1.5, 0.3, 0.0),
           c(0.0, 0.3, 0.8, 0.2),
           c(0.1, 0.0, 0.2, 0.6))
V <- B %*% t(B)
A <- rbind(c(1, 0, 0, 0), c(-1, 1, 0, 0), c(0, 0, 1, 0), c(0, 0, 0, 1))
C <- A %*% V %*% t(A)
out <- file("intercept_differences.ref", "w")
put <- function(name, x) {
  writeLines(paste("#", name), out)
  writeLines(paste(trimws(formatC(as.vector(t(x)), digits = 17, format = "g")), collapse = " "), out)
}
put("estimates", matrix(b, nrow = 1))
put("cov", V)
put("shown_estimates", matrix(A %*% b, nrow = 1))
put("shown_cov", C)
put("shown_corr", cov2cor(C))
close(out)
