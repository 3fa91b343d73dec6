# Reference columns of constructed effects, from R.
#
# Run with Rscript from this folder: writes bspline.txt, bspline_quadratic.txt,
# tpf.txt, natural.txt and polynomial.txt. The tests read them; they never run R.
#
# Each line: x (or the inputs), then the basis columns of one observation.
#
# bspline.txt: cubic B-spline, interior knots 0.2 0.45 0.7, boundary 0 and 1.
#   The engine's knot array carries d = 3 copies of each boundary knot
#   (0 0 0 0.2 0.45 0.7 1 1 1), so its columns are the K + d + 1 = 7 columns
#   of splines::bs(..., intercept = TRUE). A second case (bspline_quadratic.txt):
#   quadratic, knots -1 -1 0.5 2 2 (one interior knot), splines::bs, degree 2.
# tpf.txt: truncated power functions written out, degree 3, knots 0.2 0.45
#   0.45 0.7 and a constant column: 1, x, x^2, x^3, (x-0.2)^3+, (x-0.45)^3+,
#   (x-0.45)^2+ (the repeated knot lowers the power), (x-0.7)^3+.
# natural.txt: the natural cubic basis with knots 0 0.2 0.45 0.7 1: x, then
#   d_j - d_{m-2} for j = 0..m-3, d_j = ((x-t_j)^3+ - (x-t_m)^3+)/(t_m - t_j),
#   written out; checked here to span the same space as splines::ns with the
#   same knots (with an intercept column).
# polynomial.txt: two inputs, degree 3, centred and scaled (centres 1, -0.5;
#   scales 2, 0.25), the monomials of stats::poly(z1, z2, degree = 3,
#   raw = TRUE) in graded order: z1 z2, z1^2 z1z2 z2^2, z1^3 z1^2z2 z1z2^2 z2^3.
#   Lines: x1 x2 then the nine columns.
library(splines)

put_rows <- function(file, header, m) {
  out <- file(file, "w")
  writeLines(sprintf("# %s (R %s)", header, getRversion()), out)
  for (i in seq_len(nrow(m))) writeLines(paste(sprintf("%.17g", m[i, ]), collapse = " "), out)
  close(out)
}

x <- c(0.01, 0.1, 0.2, 0.3, 0.45, 0.5, 0.62, 0.7, 0.81, 0.95, 0.999)
b1 <- bs(x, knots = c(0.2, 0.45, 0.7), degree = 3, Boundary.knots = c(0, 1), intercept = TRUE)
x2 <- c(-0.9, -0.3, 0, 0.49, 0.5, 1.2, 1.99)
b2 <- bs(x2, knots = 0.5, degree = 2, Boundary.knots = c(-1, 2), intercept = TRUE)
put_rows("bspline.txt", "splines::bs, cubic", cbind(x, unclass(b1)[, 1:7]))
put_rows("bspline_quadratic.txt", "splines::bs, quadratic", cbind(x2, unclass(b2)[, 1:4]))

tp <- function(x, k, p) ifelse(x - k > 0, (x - k)^p, 0)
xt <- c(-0.5, 0, 0.2, 0.3, 0.45, 0.6, 0.7, 0.9, 1.7)
tpf <- cbind(xt, 1, xt, xt^2, xt^3, tp(xt, 0.2, 3), tp(xt, 0.45, 3), tp(xt, 0.45, 2), tp(xt, 0.7, 3))
put_rows("tpf.txt", "truncated power functions written out", tpf)

kn <- c(0, 0.2, 0.45, 0.7, 1)
m <- length(kn)
dk <- function(x, j) (tp(x, kn[j], 3) - tp(x, kn[m], 3)) / (kn[m] - kn[j])
xn <- c(-0.3, 0, 0.1, 0.3, 0.5, 0.69, 0.8, 1, 1.4)
nat <- cbind(xn, sapply(1:(m - 2), function(j) dk(xn, j) - dk(xn, m - 1)))
ns_basis <- ns(xn, knots = kn[2:(m - 1)], Boundary.knots = kn[c(1, m)], intercept = TRUE)
ours <- cbind(1, nat)
fit <- lm.fit(unclass(ns_basis), ours)
stopifnot(max(abs(fit$residuals)) < 1e-10)
fit2 <- lm.fit(ours, unclass(ns_basis))
stopifnot(max(abs(fit2$residuals)) < 1e-10)
put_rows("natural.txt", "natural cubic basis written out, same span as splines::ns",
         cbind(xn, nat))

x1 <- c(3, -1, 0.5, 2.25, 1)
x2p <- c(-0.5, -0.25, 0.1, -0.8, -0.5)
z1 <- (x1 - 1) / 2
z2 <- (x2p + 0.5) / 0.25
pr <- poly(z1, z2, degree = 3, raw = TRUE)
order <- c("1.0", "0.1", "2.0", "1.1", "0.2", "3.0", "2.1", "1.2", "0.3")
put_rows("polynomial.txt", "stats::poly(raw = TRUE) on the standardized inputs, graded order",
         cbind(x1, x2p, unclass(pr)[, order]))
