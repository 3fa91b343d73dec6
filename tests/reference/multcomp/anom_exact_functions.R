# The exact coverage of three comparisons whose correlation has rank 2 (three
# means against their weighted centre): P(max |T_i| < c) (two-sided) or
# P(max T_i < c) (upper), T = Z / s with Z normal of correlation R and s the
# root of a chi-square(df) / df; by integrate() at rel.tol 1e-13 over the
# first variable (the second in closed form through pnorm) and over s.
# Sourced by make_anom_exact.R and make_anom_large_df.R.
mean_corr <- function(n, w) {
  k <- length(n); w <- w / sum(w)
  vm <- sum(w^2 / n)
  s <- outer(1:k, 1:k, function(i, j) ifelse(i == j, 1 / n[i], 0) - w[i] / n[i] - w[j] / n[j] + vm)
  cov2cor(s)
}
normal_cover <- function(r, c, two) {
  l22 <- sqrt(1 - r[1, 2]^2)
  l31 <- r[1, 3]; l32 <- (r[2, 3] - r[1, 3] * r[1, 2]) / l22
  rows <- list(c(r[1, 2], l22), c(l31, l32))
  bound <- function(y1) {
    hi <- Inf; lo <- -Inf
    for (a in rows) {
      up <- (c - a[1] * y1) / a[2]
      down <- if (two) (-c - a[1] * y1) / a[2] else sign(a[2]) * -Inf
      hi <- min(hi, max(up, down)); lo <- max(lo, min(up, down))
    }
    c(lo, hi)
  }
  f <- function(y) sapply(y, function(y1) {
    b <- bound(y1)
    if (b[2] <= b[1]) 0 else dnorm(y1) * (pnorm(b[2]) - pnorm(b[1]))
  })
  # The stretches between the points where two of the second variable's bounds cross.
  lines <- list()
  for (a in rows) {
    lines[[length(lines) + 1]] <- c(c / a[2], -a[1] / a[2])
    if (two) lines[[length(lines) + 1]] <- c(-c / a[2], -a[1] / a[2])
  }
  lo <- if (two) -c else -40
  cuts <- c(lo, c)
  for (i in seq_along(lines)) for (j in seq_len(i - 1)) {
    if (lines[[i]][2] != lines[[j]][2]) {
      x <- (lines[[j]][1] - lines[[i]][1]) / (lines[[i]][2] - lines[[j]][2])
      if (x > lo && x < c) cuts <- c(cuts, x)
    }
  }
  cuts <- sort(cuts)
  total <- 0
  for (k in seq_len(length(cuts) - 1)) {
    if (cuts[k + 1] > cuts[k])
      total <- total + integrate(f, cuts[k], cuts[k + 1], rel.tol = 1e-13, abs.tol = 0,
                                 subdivisions = 1000L)$value
  }
  total
}
# Over the chi-square's own density in its standardized z = (x - df) /
# sqrt(2 df), stretch by stretch between fixed points (at large df the whole
# mass lies within a few units of z = 0, which a single integral from 0 to
# Inf in s would miss); the stretches far out, whose values lie below 1e-16,
# to that absolute error.
z_cuts <- c(-80, -40, -20, -10, -6, -3, -1.5, 0, 1.5, 3, 6, 10, 20, 40)
cover <- function(r, df, c, two) {
  if (!is.finite(df)) return(normal_cover(r, c, two))
  lo <- -sqrt(df / 2)
  w <- sqrt(2 * df)
  g <- function(z) sapply(z, function(zi) {
    x <- df + w * zi
    if (x <= 0) 0 else w * dchisq(x, df) * normal_cover(r, c * sqrt(x / df), two)
  })
  at <- c(lo, z_cuts[z_cuts > lo], Inf)
  total <- 0
  for (i in seq_len(length(at) - 1)) {
    total <- total + integrate(g, at[i], at[i + 1], rel.tol = 1e-13, abs.tol = 1e-16,
                               subdivisions = 1000L)$value
  }
  total
}
