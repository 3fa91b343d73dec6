# Multivariate t probabilities and quantiles for one-factor correlations
# (many-to-one differences with a control, r_ij = l_i l_j) and for the
# singular correlation of differences from the weighted mean (analysis of
# means), from mvtnorm's pmvt/qmvt at high accuracy. Writes factor.csv:
# case (1 dunnett5, 2 dunnett12, 3 pair, 4 anom3, 5 anom4), kind (0 a
# probability at c, 1 the 0.95 quantile), tail (0 two-sided, 1 upper limits
# only), df (Inf: normal), c, value and its stated error.
# Run: Rscript make_factor.R > factor.csv
suppressPackageStartupMessages(library(mvtnorm))
set.seed(1)
alg <- GenzBretz(maxpts = 1e6, abseps = 1e-8, releps = 0)
control_corr <- function(n0, n) {
  l <- sqrt(n / (n + n0))
  r <- outer(l, l)
  diag(r) <- 1
  r
}
anom_corr <- function(n, w) {
  k <- length(n)
  cm <- diag(k) - matrix(w / sum(w), k, k, byrow = TRUE)
  s <- cm %*% diag(1 / n) %*% t(cm)
  cov2cor(s)
}
rows <- list()
add <- function(case, kind, tail, df, c, value, err) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, kind = kind, tail = tail,
    df = if (is.finite(df)) df else NA, c = c, value = sprintf("%.15g", value), error = sprintf("%.3g", err))
}
prob <- function(case, r, df, c, tail) {
  m <- nrow(r)
  lo <- if (tail == "both") rep(-c, m) else rep(-Inf, m)
  up <- rep(c, m)
  dfa <- if (is.finite(df)) df else 0
  p <- pmvt(lower = lo, upper = up, df = dfa, corr = r, algorithm = alg)
  add(case, 0, if (tail == "both") 0 else 1, df, c, p[1], attr(p, "error"))
}
quant <- function(case, r, df, tail) {
  dfa <- if (is.finite(df)) df else 0
  m <- nrow(r)
  # The root of the probability at 0.95 (a fixed seed per call, so the
  # probability is smooth in c).
  f <- function(c) {
    set.seed(7)
    lo <- if (tail == "both") rep(-c, m) else rep(-Inf, m)
    pmvt(lower = lo, upper = rep(c, m), df = dfa, corr = r, algorithm = alg)[1] - 0.95
  }
  q <- uniroot(f, c(1, 5), tol = 1e-10)
  add(case, 1, if (tail == "both") 0 else 1, df, 0, q$root, NA)
  message(case, " q ", q$root)
}
# Case dunnett5: control of 10 against groups of 5, 8, 12, 20, 7.
r5 <- control_corr(10, c(5, 8, 12, 20, 7))
for (df in c(20, Inf)) {
  for (tail in c("both", "upper")) {
    quant(1, r5, df, tail)
    for (x in c(1.5, 2.2, 2.8)) prob(1, r5, df, x, tail)
  }
}
# Case dunnett12: control of 6 against 12 groups of 3 .. 14, df 40.
r12 <- control_corr(6, 3:14)
quant(2, r12, 40, "both")
for (x in c(2.0, 2.9)) prob(2, r12, 40, x, "both")
# Case pair: two comparisons correlated -0.4 (a factor with loadings of
# opposite sign).
rp <- matrix(c(1, -0.4, -0.4, 1), 2)
quant(3, rp, 9, "both")
quant(3, rp, 9, "upper")
prob(3, rp, 9, 1.9, "upper")
# Case anom3: differences of 3 group means of 4, 6, 9 from their weighted
# mean (weights = sizes); singular.
ra <- anom_corr(c(4, 6, 9), c(4, 6, 9))
quant(4, ra, 15, "both")
for (x in c(1.7, 2.4)) prob(4, ra, 15, x, "both")
# Case anom4: 4 equal-weight means of 5, 5, 8, 3; singular.
rb <- anom_corr(c(5, 5, 8, 3), c(1, 1, 1, 1))
quant(5, rb, 25, "both")
prob(5, rb, 25, 2.3, "both")
out <- do.call(rbind, rows)
write.csv(out, stdout(), row.names = FALSE, quote = FALSE)
