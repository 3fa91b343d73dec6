# The made-up data of tests/programs/roundtrip_program_test.cpp: BY groups
# that differ from one another in the ways a stored model must keep apart.
# Run from this directory: Rscript make_roundtrip.R
# Writes roundtrip.csv, sorted by g and h, 8 rows in each of the six cells:
#   g A, B, C   the first BY variable; h 1, 2 the second
#   c u, v, w   a classification variable; group A has no w
#   d p, q      a second classification variable
#   f r, s, t   a third one; group B has no t
#   m1, m2      members (a, b, e) of a multimember effect
#   x           a covariate on another range in each group: A 1..4,
#               B 10..40, C 5..9
#   z           a second covariate; in group B exactly 1 + x / 10, so that a
#               model with both has an aliased column there
#   k           a covariate that is constant (7) in group C
#   v           a covariate on 0..10 in every group (fixed spline knots)
#   wt          a positive weight
#   n, off      a count and the log of its exposure
#   y           a positive response
set.seed(103)
cells <- expand.grid(h = 1:2, g = c("A", "B", "C"), stringsAsFactors = FALSE)
rows <- list()
for (i in seq_len(nrow(cells))) {
  g <- cells$g[i]
  h <- cells$h[i]
  levels_c <- if (g == "A") c("u", "v") else c("u", "v", "w")
  c_ <- rep_len(levels_c, 8)
  d <- rep(c("p", "q"), each = 4)
  f <- rep_len(if (g == "B") c("r", "s") else c("r", "s", "t"), 8)
  x <- switch(g,
              A = sample(c(1, 1.5, 2, 2.5, 3, 3.5, 4, 4), 8),
              B = sample(c(10, 10, 20, 20, 30, 30, 40, 40), 8),
              C = sample(c(5, 5.5, 6, 6.5, 7, 7.5, 8, 9), 8))
  z <- if (g == "B") 1 + x / 10 else round(runif(8, 0, 5), 1)
  k <- if (g == "C") rep(7, 8) else round(runif(8, 2, 12), 1)
  v <- round(runif(8, 0, 10), 1)
  m1 <- sample(c("a", "b", "e"), 8, replace = TRUE)
  m2 <- sample(c("a", "b", "e"), 8, replace = TRUE)
  wt <- round(runif(8, 0.5, 2), 2)
  exposure <- round(runif(8, 1, 4), 1)
  off <- log(exposure)
  effect_c <- c(u = 0, v = 2, w = -1)[c_]
  effect_d <- c(p = 0, q = 1.5)[d]
  y <- round(20 + effect_c + effect_d + 0.3 * x + 0.5 * z + 0.2 * k + sin(v) +
             rnorm(8, 0, 1), 2)
  n <- rpois(8, exposure * exp(0.5 + 0.2 * effect_c + 0.1 * x / max(x)))
  rows[[i]] <- data.frame(g, h, c = c_, d, f, m1, m2, x, z, k, v, wt, n, off, y)
}
data <- do.call(rbind, rows)
data$off <- trimws(formatC(data$off, digits = 17, format = "g"))
write.csv(data, "roundtrip.csv", row.names = FALSE, quote = FALSE)
