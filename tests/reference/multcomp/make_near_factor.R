# Multivariate t probabilities and quantiles for correlations near the
# one-factor form: differences of group means from a control's when a
# covariate is in the model (the slope's variance adds tau (xbar_i - xbar_0)
# (xbar_j - xbar_0) to the covariance, a small departure from r_ij = l_i l_j),
# from mvtnorm's pmvt/qmvt at high accuracy. Writes near_factor.csv: case (1
# control of 12 against 6 groups, 2 the same with a larger slope variance),
# kind (0 a probability at c, 1 the 0.95 quantile), tail (0 two-sided, 1
# upper limits only), df (Inf: normal), c, value and its stated error.
# Run: Rscript make_near_factor.R > near_factor.csv
suppressPackageStartupMessages(library(mvtnorm))
set.seed(11)
alg <- GenzBretz(maxpts = 4e6, abseps = 1e-8, releps = 0)
near_corr <- function(n, xbar, tau) {
  # Group 1 is the control; the means' covariance, then the differences'.
  k <- length(n)
  v <- diag(1 / n) + tau * outer(xbar - mean(xbar), xbar - mean(xbar))
  cm <- cbind(-1, diag(k - 1))
  cov2cor(cm %*% v %*% t(cm))
}
n <- c(12, 5, 8, 10, 7, 9, 6)
xbar <- c(0.3, -0.5, 0.9, 0.1, -0.2, 0.6, -0.8)
corrs <- list(near_corr(n, xbar, 1e-4), near_corr(n, xbar, 3e-4))
rows <- list()
add <- function(case, kind, tail, df, c, value, err) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, kind = kind, tail = tail,
    df = if (is.finite(df)) df else NA, c = c, value = sprintf("%.15g", value),
    error = sprintf("%.3g", err))
}
limits <- function(c, m, tail) list(lo = if (tail == "both") rep(-c, m) else rep(-Inf, m), up = rep(c, m))
for (case in 1:2) {
  r <- corrs[[case]]
  m <- nrow(r)
  for (df in c(18, Inf)) {
    dfa <- if (is.finite(df)) df else 0
    for (tail in c("both", "upper")) {
      for (x in c(1.9, 2.6)) {
        l <- limits(x, m, tail)
        p <- pmvt(lower = l$lo, upper = l$up, df = dfa, corr = r, algorithm = alg)
        add(case, 0, if (tail == "both") 0 else 1, df, x, p[1], attr(p, "error"))
      }
      # The root of the probability at 0.95 (a fixed seed per call, so the
      # probability is smooth in c).
      f <- function(c) {
        set.seed(7)
        l <- limits(c, m, tail)
        pmvt(lower = l$lo, upper = l$up, df = dfa, corr = r, algorithm = alg)[1] - 0.95
      }
      q <- uniroot(f, c(1.5, 4), tol = 1e-10)
      add(case, 1, if (tail == "both") 0 else 1, df, 0, q$root, NA)
    }
  }
}
out <- do.call(rbind, rows)
write.csv(out, stdout(), row.names = FALSE, quote = FALSE)
