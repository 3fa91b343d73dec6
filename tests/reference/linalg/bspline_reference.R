# Reference values of the B-spline basis test: splines::splineDesign.
#
# Run with Rscript from this folder: writes bspline.txt. The tests read it;
# they never run R.
#
# The engine's knot array carries d boundary knots on each side, so its
# basic interval runs from t[d-1] to t[a-d] (0-based). One more knot on each
# side turns it into the usual knot sequence for splineDesign; the values on
# the basic interval do not depend on where these outer knots lie. Column c of
# a row below is B-spline c of that extended sequence, so the d + 1 values of
# one call with knot position pos are columns pos - d .. pos.
# Points outside the basic interval are evaluated at its nearer end, as the
# engine clamps them.
#
# The cases end1, end2 and end3 give the upper end knot d + 1 times (end2 the
# lower one too), as a list that is splineDesign's own knot vector has it:
# the last interval of the engine's array is then empty, and at the upper end
# the values are the limits from the left, as splineDesign takes them at its
# right boundary knot.
library(splines)

cases <- list(
  list(name = "clamped3", d = 3, t = c(0, 0, 0, 0.5, 1.3, 2, 2, 2)),
  list(name = "spread3", d = 3, t = 0:9),
  list(name = "repeated2", d = 2, t = c(0, 0, 1, 1, 2, 3, 3)),
  list(name = "linear1", d = 1, t = c(0, 1, 2.5, 4)),
  list(name = "quintic5", d = 5, t = c(rep(0, 5), 0.2, 0.45, 0.7, rep(1, 5))),
  list(name = "end1", d = 1, t = c(0, 1, 2.5, 2.5)),
  list(name = "end2", d = 2, t = c(0, 0, 0, 1, 3, 3, 3)),
  list(name = "end3", d = 3, t = c(-1, 0, 0.5, 2, 4, 4, 4, 4))
)

out <- file("bspline.txt", "w")
writeLines(sprintf("# B-spline values from splines::splineDesign (R %s)", getRversion()), out)
put <- function(name, values) {
  writeLines(sprintf("%s %d", name, length(values)), out)
  v <- sprintf("%.17g", values)
  for (k in seq(1, length(v), by = 4)) {
    writeLines(paste(v[k:min(k + 3, length(v))], collapse = " "), out)
  }
}
for (cs in cases) {
  t <- cs$t; d <- cs$d; a <- length(t)
  u <- if (d >= 2) a - d else a - 1
  lo <- t[d]          # t[d-1], 0-based
  hi <- t[u + 1]      # t[u], 0-based
  x <- sort(unique(c(seq(lo - 0.5, hi + 0.5, length.out = 41), t)))
  z <- pmin(pmax(x, lo), hi)
  ext <- c(t[1] - 1, t, t[a] + 1)
  basis <- splineDesign(ext, z, ord = d + 1, outer.ok = TRUE)
  put(paste0(cs$name, "_knots"), t)
  put(paste0(cs$name, "_degree"), d)
  put(paste0(cs$name, "_x"), x)
  put(paste0(cs$name, "_columns"), ncol(basis))
  put(paste0(cs$name, "_basis"), as.vector(t(basis)))
}
close(out)
