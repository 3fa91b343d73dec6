# Splines of degree 0 in the B-spline basis (tests/programs/
# constructed_spline_degree_zero.qor): the fits of R's lm on the indicators
# of the intervals between the knots, by every knot method.
#
# Run from this folder: Rscript make_spline_degree_zero.R. Writes
#   ../korvel/programs/spline_degree_zero.csv  the data, x = 1 .. 8 and y
#   spline_degree_zero.csv  per case (the program's steps in order): each
#     parameter (0 the intercept, then the columns of the effects in order)
#     with R's estimate, NA where lm finds it aliased, and the deviance
#   spline_degree_zero_fitted.csv  x and the fitted values of each case,
#     fit1 ... fit6
#
# A spline of degree 0 on the knots k1 < ... < kn has n + 1 columns: the
# first is 1 below k1, column j + 1 on [kj, kj+1), the last from kn on;
# findInterval gives the column. The knots of each case, as the knot methods
# place them on x = 1 .. 8:
#   1  EQUAL(2): 1 + 7 j / 3, j = 1, 2
#   2  LIST(3 6)
#   3  RANGEFRACTIONS(0.25 0.5): 1 + 7 f
#   4  PERCENTILES(25 75): quantile(type = 2)
#   5  LISTWITHBOUNDARY(3 6 8): the last knot is the upper boundary knot,
#      3 and 6 the knots between the intervals
#   6  MULTISCALE(STARTSCALE=0 ENDSCALE=1): one effect per scale s with
#      2^s knots evenly spaced, 1 + 7 j / (2^s + 1); the effect of scale 0
#      first
options(digits = 17)
num <- function(x) ifelse(is.na(x), "NA", trimws(formatC(x, digits = 17, format = "g")))

x <- 1:8
y <- c(1, 3, 2, 4, 5, 6, 8, 7)
lo <- min(x); hi <- max(x)
indicators <- function(knots) {
  outer(findInterval(x, knots), 0:length(knots), "==") * 1
}
equal <- function(n) lo + (1:n) * (hi - lo) / (n + 1)
bases <- list(
  list(indicators(equal(2))),
  list(indicators(c(3, 6))),
  list(indicators(lo + c(0.25, 0.5) * (hi - lo))),
  list(indicators(quantile(x, c(0.25, 0.75), type = 2, names = FALSE))),
  list(indicators(c(3, 6))),
  list(indicators(equal(1)), indicators(equal(2))))

rows <- NULL
fitted <- cbind(x = x)
for (k in seq_along(bases)) {
  B <- do.call(cbind, bases[[k]])
  fit <- lm(y ~ B)
  b <- unname(coef(fit))
  rows <- rbind(rows, cbind(k, seq_along(b) - 1, b, deviance(fit)))
  fitted <- cbind(fitted, fitted(fit))
}
colnames(rows) <- c("case", "parameter", "estimate", "deviance")
colnames(fitted) <- c("x", paste0("fit", seq_along(bases)))
put <- function(m, file) {
  writeLines(c(paste(colnames(m), collapse = ","),
               apply(m, 1, function(r) paste(num(r), collapse = ","))), file)
}
put(rows, "spline_degree_zero.csv")
put(fitted, "spline_degree_zero_fitted.csv")
put(cbind(x = x, y = y), file.path("..", "korvel", "programs", "spline_degree_zero.csv"))
