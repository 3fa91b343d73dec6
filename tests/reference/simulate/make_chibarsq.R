# Reference values of the simulated chi-bar-square test.
# Run from the repository root:
#   Rscript tests/reference/simulate/make_chibarsq.R
# Writes, with 17 significant digits:
# - chibarsq_cases.csv: one row per case of the unit tests: q (at most 3), the
#   estimates y1..y3, the packed lower triangle v11, v21, v22, v31, v32, v33 of
#   their covariance V, the box lo1..lo3, up1..up3 (Inf for no bound), the
#   statistic T = y'Ay - min over the box of (y - x)'A(y - x), A = V^-1, from
#   quadprog::solve.QP, and the p-value p_ref where a closed form exists (NA
#   elsewhere): q = 1 on [0, Inf), 0.5 pchisq(T, 1, lower.tail = FALSE); q = 2
#   on the orthant, the chi-square mixture with weights
#   1/4 - asin(rho)/(2 pi), 1/2, 1/4 + asin(rho)/(2 pi); no bounds at all, the
#   Wald chi-square pchisq(T, q, lower.tail = FALSE).
# - chibarsq_program.csv: the JOINT steps of tests/programs/estimate_simulate.qor
#   on warpbreaks (rows 'M-L', 'H-L' and 'L-M', 'L-H' of the tension LS-means,
#   upper-tailed: the positive orthant), their T and p.
suppressMessages(library(quadprog))

box_T <- function(y, V, lo, up) {
  q <- length(y)
  A <- solve(V)
  Q <- drop(t(y) %*% A %*% y)
  if (all(y >= lo & y <= up)) return(Q)
  # min (y - x)'A(y - x) = x'Ax - 2 y'Ax + y'Ay; solve.QP minimises
  # 1/2 x'Dx - d'x subject to C'x >= b.
  Cm <- cbind(diag(q), -diag(q))
  b <- c(lo, -up)
  keep <- is.finite(b)
  sol <- solve.QP(Dmat = 2 * A, dvec = drop(2 * A %*% y), Amat = Cm[, keep, drop = FALSE],
                  bvec = b[keep])
  x <- sol$solution
  m <- drop(t(y - x) %*% A %*% (y - x))
  max(Q - m, 0)
}

orthant_p <- function(T, V) {
  rho <- V[2, 1] / sqrt(V[1, 1] * V[2, 2])
  w <- c(1 / 4 - asin(rho) / (2 * pi), 1 / 2, 1 / 4 + asin(rho) / (2 * pi))
  if (T <= 0) return(1)
  w[2] * pchisq(T, 1, lower.tail = FALSE) + w[3] * pchisq(T, 2, lower.tail = FALSE)
}

packed <- function(V) {
  out <- rep(NA, 6)
  k <- 1
  for (i in seq_len(nrow(V))) for (j in seq_len(i)) {
    out[k] <- V[i, j]
    k <- k + 1
  }
  out
}

# A header of names, then rows of numbers with 17 significant digits.
write_table <- function(m, path) {
  cells <- ifelse(is.na(m), "NA", sprintf("%.17g", m))
  cells <- matrix(cells, nrow = nrow(m))
  writeLines(c(paste(colnames(m), collapse = ","), apply(cells, 1, paste, collapse = ",")), path)
}

pad <- function(v, n = 3) c(v, rep(NA, n - length(v)))

cases <- list()
add <- function(name, y, V, lo, up, kind) {
  T <- box_T(y, V, lo, up)
  p <- switch(kind,
    half = if (T > 0) 0.5 * pchisq(T, 1, lower.tail = FALSE) else 1,
    orthant = orthant_p(T, V),
    wald = pchisq(T, length(y), lower.tail = FALSE),
    none = NA)
  cases[[length(cases) + 1]] <<- c(q = length(y), pad(y), packed(V), pad(lo), pad(up), T = T,
                                    p_ref = p)
}
V2 <- function(s1, s2, rho) matrix(c(s1^2, rho * s1 * s2, rho * s1 * s2, s2^2), 2)

# 1: q = 1, the estimate inside [0, Inf): T = y^2 / V.
add("q1_inside", 1.3, matrix(2), 0, Inf, "half")
# 2: q = 1, outside: the nearest point of the box is 0, T = 0.
add("q1_outside", -0.7, matrix(2), 0, Inf, "half")
# 3: q = 2 orthant, rho 0.5, one estimate negative.
add("q2_orthant_pos", c(1.2, -0.4), V2(1, 1.5, 0.5), c(0, 0), c(Inf, Inf), "orthant")
# 4: q = 2 orthant, rho -0.6, both estimates positive (inside).
add("q2_orthant_neg", c(0.9, 1.1), V2(1.2, 0.8, -0.6), c(0, 0), c(Inf, Inf), "orthant")
# 5: q = 2 orthant, rho 0.3, both estimates negative.
add("q2_orthant_far", c(-1, -2), V2(1, 1, 0.3), c(0, 0), c(Inf, Inf), "orthant")
# 6: q = 3, a bounded box, the estimates outside it on two sides.
V3 <- matrix(c(2, 0.5, -0.3, 0.5, 1.5, 0.4, -0.3, 0.4, 1), 3)
add("q3_box", c(2.5, -1.2, 0.4), V3, c(0, -1, -0.5), c(1, 2, 0.3), "none")
# 7: q = 2, the box away from 0: the minimiser's start 0.1 lies outside it.
add("q2_box_away", c(3, -1), V2(1, 2, 0.2), c(0.5, 1), c(2, 3), "none")
# 8: q = 3, no bounds: T is the Wald chi-square.
add("q3_free", c(0.8, -1.1, 0.5), V3, c(-Inf, -Inf, -Inf), c(Inf, Inf, Inf), "wald")

tab <- do.call(rbind, cases)
colnames(tab) <- c("q", "y1", "y2", "y3", "v11", "v21", "v22", "v31", "v32", "v33",
                   "lo1", "lo2", "lo3", "up1", "up2", "up3", "T", "p_ref")
write_table(tab, "tests/reference/simulate/chibarsq_cases.csv")

# --- the program: warpbreaks, breaks ~ wool * tension ---
wb <- read.csv("tests/reference/korvel/programs/warpbreaks_lm.csv", stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
cells <- lm(breaks ~ 0 + wool:tension, data = wb)
# Cell order of the coefficients: woolA:tensionL, woolB:tensionL, A:M, B:M, A:H, B:H.
avg <- function(t) { r <- rep(0, 6); r[2 * t - 1] <- 0.5; r[2 * t] <- 0.5; r }
prog <- list()
joint <- function(key, K) {
  y <- drop(K %*% coef(cells))
  V <- K %*% vcov(cells) %*% t(K)
  T <- box_T(y, V, c(0, 0), c(Inf, Inf))
  prog[[paste0(key, "_T")]] <<- T
  prog[[paste0(key, "_p")]] <<- orthant_p(T, V)
}
joint("ml_hl", rbind(avg(2) - avg(1), avg(3) - avg(1)))
joint("lm_lh", rbind(avg(1) - avg(2), avg(1) - avg(3)))
write_table(matrix(unlist(prog), nrow = 1, dimnames = list(NULL, names(prog))),
            "tests/reference/simulate/chibarsq_program.csv")

# --- minimiser_cases.csv: the box minimiser on its own ---
# Per row: q (at most 3), the packed A (a11, a21, a22, a31, a32, a33), y, the
# box lo, up, a start point s (outside the box where it says so), and the
# minimiser x1..x3 and the minimum of (y - x)'A(y - x) from solve.QP.
mcases <- list()
madd <- function(A, y, lo, up, s) {
  q <- length(y)
  Cm <- cbind(diag(q), -diag(q))
  b <- c(lo, -up)
  keep <- is.finite(b)
  sol <- solve.QP(Dmat = 2 * A, dvec = drop(2 * A %*% y), Amat = Cm[, keep, drop = FALSE],
                  bvec = b[keep])
  x <- pmin(pmax(sol$solution, lo), up)
  m <- drop(t(y - x) %*% A %*% (y - x))
  mcases[[length(mcases) + 1]] <<- c(q = q, packed(A), pad(y), pad(lo), pad(up), pad(s), pad(x),
                                      min = m)
}
# An ill-conditioned pair, the start outside the box.
madd(matrix(c(1, 0.999, 0.999, 1), 2), c(2, -3), c(0, 0), c(1, 1), c(5, -5))
# Three variables, two bounds active, the start inside.
madd(V3, c(3, -2, 0.5), c(0, -1, -1), c(1, 1, 1), c(0.1, 0.1, 0.1))
# Large scale: the entries of A near 1e6, the start on a corner.
madd(1e6 * V3, c(0.02, 0.03, -0.01), c(0, 0, 0), c(0.01, 1, 1), c(0.01, 1, 1))
# y inside the box: the minimum 0 at y.
madd(matrix(c(2, 0.3, 0.3, 1), 2), c(0.5, 0.5), c(0, 0), c(1, 1), c(0.9, 0.1))
mtab <- do.call(rbind, mcases)
colnames(mtab) <- c("q", "a11", "a21", "a22", "a31", "a32", "a33", "y1", "y2", "y3",
                    "lo1", "lo2", "lo3", "up1", "up2", "up3", "s1", "s2", "s3",
                    "x1", "x2", "x3", "min")
write_table(mtab, "tests/reference/simulate/minimiser_cases.csv")
