# Percentile knots of a spline member against R's quantile(type = 2), the
# inverse of the empirical distribution with averaging at discontinuities;
# with frequencies, the same on the data in which each value is repeated its
# frequency times. Writes knots.txt:
#   "values" v1 ... ; "freqs" f1 ... ; then "knot" percent unweighted weighted
set.seed(31)
x <- sort(round(runif(37, -5, 20), 1))
x[c(5, 6, 20)] <- x[4]          # ties
f <- sample(1:4, length(x), replace = TRUE)
probs <- c(0, 2.5, 5, 25, 40, 50, 62.5, 75, 90, 99, 100)
lines <- c(paste("values", paste(sprintf("%.17g", x), collapse = " ")),
           paste("freqs", paste(f, collapse = " ")))
for (p in probs) {
  u <- quantile(x, p / 100, type = 2, names = FALSE)
  w <- quantile(rep(x, f), p / 100, type = 2, names = FALSE)
  lines <- c(lines, sprintf("knot %.17g %.17g %.17g", p, u, w))
}
writeLines(lines, "knots.txt")
