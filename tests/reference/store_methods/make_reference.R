# Reference members of a linear model stored through the engine's method
# table: mpg ~ wt + hp on the mtcars data that R ships, fitted separately for
# each value of am (0 automatic, 1 manual), as a procedure with BY am would.
# Writes by_am.ref: for each group, in order of am, one comment line and one
# line of values per quantity, values with 17 significant digits:
#   am, nobs, df_error, mse, estimate (3), cov (3x3 by rows), xpx (3x3 by rows)
# Run: Rscript make_reference.R (from this folder).
out <- file("by_am.ref", "w")
put <- function(name, x) {
  writeLines(paste("#", name), out)
  writeLines(paste(trimws(formatC(as.vector(x), digits = 17, format = "g")), collapse = " "), out)
}
for (a in c(0, 1)) {
  d <- mtcars[mtcars$am == a, ]
  fit <- lm(mpg ~ wt + hp, data = d)
  X <- model.matrix(fit)
  put(paste("am", a), a)
  put("nobs", nrow(X))
  put("df_error", fit$df.residual)
  put("mse", summary(fit)$sigma^2)
  put("estimate", coef(fit))
  put("cov", t(vcov(fit)))
  put("xpx", t(crossprod(X)))
}
close(out)
