# Reference values for the L rows of coefficient lists, their estimability
# and the span containment of effects.
#
# X_full = model.matrix(~ wool*tension, d, contrasts.arg = lapply(d[c("wool",
# "tension")], contrasts, contrasts = FALSE)): every level its own column.
# Its columns are put in the model's order (Intercept; wool A B; tension L M
# H, the order of the data; wool*tension with wool varying slowest) and a
# column of zeros (the empty cell) is dropped, as the model has no column
# for a level combination that does not occur.
#
# Writes, in this folder:
# - xfull_nobh.csv: X_full of warpbreaks without the (B, H) cell
#   (../korvel/programs/warpbreaks_nobh.csv), one row per observation;
# - estimability_nobh.csv: per L row (in the order of `rows` below) its
#   coefficients over those columns, estimable = estimability::is.estble(L, nonest.basis(X_full)),
#   and the largest |L - L P| (P the projection on the row space of X_full)
#   to show the rows are clear-cut;
# - fill_warpbreaks.csv: for all of warpbreaks, the L-minus-H difference of
#   the cell rows of X_full averaged over wool (the row "tension 1 0 -1"
#   with containment fill);
# - span.csv: for two effects a and b of mtcars (weights aside), whether
#   qr(cbind(Xa, Xb))$rank == qr(Xa)$rank, i.e. b lies in the span of a.
#
# Run: Rscript make_lrows.R (in this folder).
library(estimability)
options(digits = 17)

model_order <- function(d) {
  d$wool <- factor(d$wool, levels = c("A", "B"))
  d$tension <- factor(d$tension, levels = c("L", "M", "H"))
  X <- model.matrix(~ wool * tension, d,
                    contrasts.arg = lapply(d[c("wool", "tension")], contrasts, contrasts = FALSE))
  cells <- c()
  for (w in c("A", "B")) for (t in c("L", "M", "H")) cells <- c(cells, paste0("wool", w, ":tension", t))
  X <- X[, c("(Intercept)", "woolA", "woolB", "tensionL", "tensionM", "tensionH", cells)]
  X[, colSums(abs(X)) > 0, drop = FALSE]
}

# --- estimability on warpbreaks without (B, H) ---
nobh <- read.csv("../korvel/programs/warpbreaks_nobh.csv")
X <- model_order(nobh)
stopifnot(ncol(X) == 11)
write.csv(unname(X), "xfull_nobh.csv", row.names = FALSE, quote = FALSE)

# Columns: Int, wool A B, tension L M H, A:L A:M A:H B:L B:M.
rows <- list(
  "cell A L"            = c(1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0),
  "cell B M"            = c(1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1),
  "B H by main effects" = c(1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0),
  "wool without cells"  = c(0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0),
  "L-M within A"        = c(0, 0, 0, 1, -1, 0, 1, -1, 0, 0, 0),
  "L-H within A"        = c(0, 0, 0, 1, 0, -1, 1, 0, -1, 0, 0),
  "interaction"         = c(0, 0, 0, 0, 0, 0, 1, -1, 0, -1, 1),
  "intercept alone"     = c(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
  "zero row"            = rep(0, 11))
L <- do.call(rbind, rows)
basis <- nonest.basis(X)
estimable <- is.estble(L, basis)
P <- MASS::ginv(crossprod(X)) %*% crossprod(X)
gap <- apply(abs(L - L %*% P), 1, max)
out <- data.frame(L, estimable = as.integer(estimable), gap = gap)
write.csv(out, "estimability_nobh.csv", row.names = FALSE, quote = FALSE)

# --- containment fill on all of warpbreaks ---
full <- read.csv("../korvel/programs/warpbreaks_lm.csv")
Xf <- model_order(full)
cell <- function(w, t) Xf[which(full$wool == w & full$tension == t)[1], ]
fill <- (cell("A", "L") + cell("B", "L")) / 2 - (cell("A", "H") + cell("B", "H")) / 2
write.csv(data.frame(t(fill)), "fill_warpbreaks.csv", row.names = FALSE, quote = FALSE)

# --- span containment on mtcars ---
x <- mtcars$wt
knots <- seq(min(x), max(x), length.out = 5)[2:4]
bspline <- splines::bs(x, knots = knots, degree = 3, intercept = TRUE)
# The truncated-power basis with its constant (as BASIS=TPF makes it) and
# without (BASIS=TPF(NOINT)).
tpf_noint <- cbind(x, x^2, x^3, sapply(knots, function(k) pmax(x - k, 0)^3))
tpf <- cbind(1, tpf_noint)
poly2 <- cbind(mtcars$wt, mtcars$hp, mtcars$wt^2, mtcars$wt * mtcars$hp, mtcars$hp^2)
poly1 <- cbind(mtcars$wt, mtcars$wt^2)
one <- matrix(1, nrow(mtcars), 1)
inside <- function(a, b) qr(cbind(a, b))$rank == qr(a)$rank
# Rows in this order: B-spline with the intercept, the intercept with the
# B-spline, the same two for the truncated-power spline with and without its
# constant, then the polynomial of degree 2 in wt and hp with the one in wt
# alone, and the other way round.
span <- data.frame(
  contains = as.integer(c(inside(bspline, one), inside(one, bspline), inside(tpf, one),
                          inside(one, tpf), inside(tpf_noint, one), inside(one, tpf_noint),
                          inside(poly2, poly1), inside(poly1, poly2))))
write.csv(span, "span.csv", row.names = FALSE, quote = FALSE)
