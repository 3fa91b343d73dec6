# The means of SLICE c*d under margins (tests/programs/slice_margins.qor):
# y = c d m1 c*d sp on tests/reference/korvel/programs/margins_fit.csv, BY g
# (group A has no level w of c, x lies on another range in each group),
# sp = spline(x / knotmethod=equal(2)), a cubic B-spline with two interior
# knots at a third and two thirds of the group's range of x. The mean of a
# level (c_i, d_j) is L b of R's lm on the design with one column per level
# (and per basis column), L the row that docs/statements.md gives: 1 for the
# intercept, c_i, d_j and (c_i, d_j); the levels of m1 equally, or by their
# frequencies in the margins rows under OM; the basis columns at their means
# over the group's data, with or without OM. OM alone takes the group's own
# rows; OM= a data set every row of it whose levels the group's model has.
#
# Writes tests/reference/lsmeans/slice_margins.csv, one row per mean: the
# step (0 the fit, 1 the store), the SLICE statement, the group (1 A, 2 B,
# 3 C), the level of c (1 u, 2 v, 3 w) and of d (1 p, 2 q), the estimate and
# the standard error.
# Run from the repository root: Rscript tests/reference/lsmeans/make_slice_margins.R
library(splines)
data_dir <- "tests/reference/korvel/programs"
fit_all <- read.csv(file.path(data_dir, "margins_fit.csv"), stringsAsFactors = FALSE)
other <- read.csv(file.path(data_dir, "margins_other.csv"), stringsAsFactors = FALSE)
indicators <- function(v, levels) outer(v, levels, "==") * 1

# The projector on the row space of X (X^+ X) by its SVD.
row_projector <- function(X) {
  s <- svd(X)
  k <- s$d > 1e-9 * s$d[1]
  s$v[, k, drop = FALSE] %*% t(s$v[, k, drop = FALSE])
}

means_of_group <- function(fit, margins) {
  cl <- sort(unique(fit$c)); dl <- sort(unique(fit$d)); ml <- sort(unique(fit$m1))
  cells <- expand.grid(d = dl, c = cl, stringsAsFactors = FALSE)[, c("c", "d")]
  lo <- min(fit$x); hi <- max(fit$x); h <- (hi - lo) / 3
  basis <- function(z) splineDesign(lo + h * seq(-3, 6), pmin(pmax(z, lo), hi), ord = 4)
  design <- function(r) {
    cbind(1, indicators(r$c, cl), indicators(r$d, dl), indicators(r$m1, ml),
          indicators(paste(r$c, r$d), paste(cells$c, cells$d)), basis(r$x))
  }
  X <- design(fit)
  q <- qr(X, tol = 1e-9)
  kept <- sort(q$pivot[seq_len(q$rank)])
  r <- lm(fit$y ~ X[, kept] - 1)
  b <- coef(r)
  V <- vcov(r)
  if (!is.null(margins)) {
    margins <- margins[margins$c %in% cl & margins$d %in% dl & margins$m1 %in% ml, ]
  }
  m1_share <- if (is.null(margins)) rep(1 / length(ml), length(ml)) else
    colMeans(indicators(margins$m1, ml))
  out <- NULL
  for (k in seq_len(nrow(cells))) {
    L <- c(1, indicators(cells$c[k], cl), indicators(cells$d[k], dl), m1_share,
           indicators(paste(cells$c[k], cells$d[k]), paste(cells$c, cells$d)),
           colMeans(basis(fit$x)))
    Lk <- L[kept]
    # Every row here is estimable: L lies in the row space of X.
    stopifnot(max(abs(L - L %*% row_projector(X))) < 1e-8)
    out <- rbind(out, data.frame(c = match(cells$c[k], c("u", "v", "w")),
                                 d = match(cells$d[k], c("p", "q")),
                                 estimate = sum(Lk * b),
                                 stderr = sqrt(drop(t(Lk) %*% V %*% Lk))))
  }
  out
}

# The steps' SLICE statements: their margins (none, the group's own rows,
# or a data set).
statements <- list(
  list(step = 0, stmt = 1, margins = "own"),
  list(step = 0, stmt = 2, margins = "other"),
  list(step = 0, stmt = 3, margins = "none"),
  list(step = 1, stmt = 1, margins = "fit"),
  list(step = 1, stmt = 2, margins = "other"))
out <- NULL
for (s in statements) {
  for (gi in 1:3) {
    fit <- fit_all[fit_all$g == c("A", "B", "C")[gi], ]
    margins <- switch(s$margins, none = NULL, own = fit, fit = fit_all, other = other)
    m <- means_of_group(fit, margins)
    out <- rbind(out, data.frame(step = s$step, stmt = s$stmt, g = gi, m))
  }
}
out$estimate <- trimws(formatC(out$estimate, digits = 17, format = "g"))
out$stderr <- trimws(formatC(out$stderr, digits = 17, format = "g"))
write.csv(out, "tests/reference/lsmeans/slice_margins.csv", row.names = FALSE, quote = FALSE)
