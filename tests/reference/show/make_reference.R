# Reference values of the SHOW tables for a linear model fitted by R:
# mpg ~ wt + hp on the mtcars data that R ships. Writes show_lm.ref, one
# comment line "# name" and one line of its values per quantity, in the order
# below, values with 17 significant digits.
# Run: Rscript make_reference.R (from this folder).
fit <- lm(mpg ~ wt + hp, data = mtcars)
s <- summary(fit)
X <- model.matrix(fit)
xtx <- crossprod(X)
V <- vcov(fit)
out <- file("show_lm.ref", "w")
put <- function(name, x) {
  writeLines(paste("#", name), out)
  writeLines(paste(trimws(formatC(as.vector(x), digits = 17, format = "g")), collapse = " "), out)
}
put("estimate", coef(fit))
put("stderr", s$coefficients[, "Std. Error"])
put("cov", V)                       # column-major, symmetric
put("corr", cov2cor(V))
put("xpx", xtx)
put("xpxi", solve(xtx))
put("chol_upper", chol(xtx))        # R with X'X = R'R, row-major below
put("chol_upper_rows", t(chol(xtx)))
put("mse", s$sigma^2)
put("rmse", s$sigma)
put("df_error", fit$df.residual)
put("nobs", nrow(X))
close(out)
