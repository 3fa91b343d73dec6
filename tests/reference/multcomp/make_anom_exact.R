# Exact coverage of three comparisons whose correlation has rank 2 (three
# means against their weighted centre): P(max |T_i| < c) (two-sided) or
# P(max T_i < c) (upper), T = Z / s with Z normal of correlation R and s the
# root of a chi-square(df) / df; by integrate() at rel.tol 1e-13 over the
# first variable (the second in closed form through pnorm) and over s.
# Writes tests/reference/multcomp/anom_exact.csv; run from the repository root:
#   Rscript tests/reference/multcomp/make_anom_exact.R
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
cover <- function(r, df, c, two) {
  if (!is.finite(df)) return(normal_cover(r, c, two))
  g <- function(s) sapply(s, function(si) normal_cover(r, c * si, two)) *
    exp(log(2) + (df / 2) * log(df / 2) - lgamma(df / 2) + (df - 1) * log(s) - df * s^2 / 2)
  integrate(g, 0, Inf, rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value
}
cases <- list(
  list(id = 1, n = c(1, 1, 1), w = c(1, 1, 1)),
  list(id = 2, n = c(4, 6, 9), w = c(4, 6, 9))
)
out <- NULL
for (cs in cases) {
  r <- mean_corr(cs$n, cs$w)
  for (df in c(48, 20, Inf)) for (two in c(TRUE, FALSE)) {
    q <- uniroot(function(x) cover(r, df, x, two) - 0.95, c(1.5, 4), tol = 1e-13)$root
    p <- cover(r, df, 2.2, two)
    out <- rbind(out, data.frame(case = cs$id, df = ifelse(is.finite(df), df, NA),
                                 tail = ifelse(two, 0, 1), quantile = q, p22 = p))
  }
}
out$quantile <- formatC(out$quantile, digits = 17, format = "g")
out$p22 <- formatC(out$p22, digits = 17, format = "g")
write.csv(out, "tests/reference/multcomp/anom_exact.csv", row.names = FALSE, quote = FALSE, na = "NA")
