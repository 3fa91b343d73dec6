# The values of tests/programs/df_extremes.qor: warpbreaks' wool A rows
# (tests/reference/korvel/programs/warpbreaks_wool_a.csv, written here), breaks
# by tension with the levels in sorted order (H L M), at fixed degrees of
# freedom from 1e12 to the largest double; and warpbreaks' two-way model
# (warpbreaks_lm.csv) for the slices' F tests at the same df.
#
# Per df and row: kind (1 the ESTIMATE and LSMESTIMATE row H - L, 2 an
# LS-mean, 3 a difference with its adjusted values under each method of
# `method`, 4 a slice's F test), row (the LS-mean or the pair in the table's
# order, the slice's wool), the estimate, its standard error, t (or F), the
# unadjusted p-value 2 pt(-|t|, df) (pf for a slice) and limits at
# qt(0.975, df), the adjusted p-value and limits. Methods: 1 Tukey (ptukey,
# qtukey), 2 Bonferroni, 3 Sidak, 4 Scheffe (pf, qf with 2 df), 5 the
# studentized maximum modulus and 6 Dunnett's differences with H, both at
# their normal limits (R's ptukey, pt and pf are there already: at these df
# the t and the studentized range equal the normal and the range to about
# 1e-11 of the tail, and from 1e16 on to double precision), by pnorm and by
# mvtnorm's exact bivariate normal.
#
# Writes tests/reference/multcomp/df_extremes.csv; run from the repository
# root: Rscript tests/reference/multcomp/make_df_extremes.R
library(mvtnorm)
wb <- warpbreaks
a <- wb[wb$wool == "A", c("breaks", "tension")]
write.csv(a, "tests/reference/korvel/programs/warpbreaks_wool_a.csv", row.names = FALSE,
          quote = FALSE)
a$tension <- factor(as.character(a$tension), levels = c("H", "L", "M"))
fit <- lm(breaks ~ tension, data = a)
means <- tapply(a$breaks, a$tension, mean)
s2 <- summary(fit)$sigma^2
n <- as.vector(table(a$tension))
se_mean <- sqrt(s2 / n)
pairs <- rbind(c(1, 2), c(1, 3), c(2, 3))
d <- means[pairs[, 1]] - means[pairs[, 2]]
se_d <- sqrt(s2 / n[pairs[, 1]] + s2 / n[pairs[, 2]])
t_d <- d / se_d

# The two-way fit for the slices: the F test of tension within each wool.
wb$tension <- factor(as.character(wb$tension), levels = c("H", "L", "M"))
fit2 <- lm(breaks ~ wool * tension, data = wb)
slice_f <- sapply(c("A", "B"), function(w) {
  cells <- tapply(wb$breaks[wb$wool == w], wb$tension[wb$wool == w], mean)
  m <- as.vector(table(wb$tension[wb$wool == w]))
  s2b <- summary(fit2)$sigma^2
  L <- rbind(c(1, -1, 0), c(1, 0, -1))
  est <- L %*% cells
  V <- L %*% diag(s2b / m) %*% t(L)
  as.numeric(t(est) %*% solve(V) %*% est) / 2
})

two_sided <- function(t, df) 2 * pt(-abs(t), df)
# The normal maximum modulus of three independent statistics, and the
# maximum of two with correlation 1/2 (Dunnett's differences with a control
# of equal replication).
smm_p <- function(t) -expm1(3 * log1p(-2 * pnorm(-abs(t))))
smm_q <- qnorm((1 + 0.95^(1 / 3)) / 2)
# P(max |Z_i| >= x) as a tail: twice the single tails less the two corners
# where both are beyond x, each corner the bivariate normal orthant
# P(Z_1 <= -x, Z_2 <= -x) with correlation 1/2 or -1/2 (mvtnorm's TVPACK).
corner <- function(x, rho) {
  pmvnorm(upper = c(-x, -x), corr = matrix(c(1, rho, rho, 1), 2), algorithm = TVPACK(1e-15))[1]
}
dunnett_tail <- function(x) 4 * pnorm(-x) - 2 * (corner(x, 0.5) + corner(x, -0.5))
dunnett_q <- uniroot(function(x) dunnett_tail(x) - 0.05, c(1.5, 3), tol = 1e-14)$root

dfs <- c(1e12, 1e16, 1e18, 1e60, 1e80, 1e300, .Machine$double.xmax)
rows <- list()
add <- function(...) rows[[length(rows) + 1]] <<- data.frame(...)
for (df in dfs) {
  q <- qt(0.975, df)
  # The ESTIMATE (and LSMESTIMATE) row H - L.
  add(df = df, kind = 1, method = 0, row = 1, estimate = d[1], stderr = se_d[1], t = t_d[1],
      p = two_sided(t_d[1], df), lower = d[1] - q * se_d[1], upper = d[1] + q * se_d[1],
      adjp = NA, adjlower = NA, adjupper = NA)
  tm <- means / se_mean
  for (i in 1:3) {
    add(df = df, kind = 2, method = 0, row = i, estimate = means[i], stderr = se_mean[i],
        t = tm[i], p = two_sided(tm[i], df), lower = means[i] - q * se_mean[i],
        upper = means[i] + q * se_mean[i], adjp = NA, adjlower = NA, adjupper = NA)
  }
  p <- two_sided(t_d, df)
  crit <- list(qtukey(0.95, 3, df) / sqrt(2), qt(1 - 0.05 / 6, df),
               qt(1 - (1 - 0.95^(1 / 3)) / 2, df), sqrt(2 * qf(0.95, 2, df)), smm_q, dunnett_q)
  adjp <- list(ptukey(sqrt(2) * abs(t_d), 3, df, lower.tail = FALSE), pmin(1, 3 * p),
               -expm1(3 * log1p(-p)), pf(t_d^2 / 2, 2, df, lower.tail = FALSE), smm_p(t_d),
               sapply(abs(t_d), dunnett_tail))
  for (m in 1:6) {
    for (i in 1:3) {
      # Dunnett's family holds the differences with H: L - H and M - H.
      if (m == 6 && i == 3) next
      sign <- if (m == 6) -1 else 1
      est <- sign * d[i]
      add(df = df, kind = 3, method = m, row = i, estimate = est, stderr = se_d[i],
          t = sign * t_d[i], p = p[i], lower = est - q * se_d[i], upper = est + q * se_d[i],
          adjp = adjp[[m]][i], adjlower = est - crit[[m]] * se_d[i],
          adjupper = est + crit[[m]] * se_d[i])
    }
  }
  for (w in 1:2) {
    add(df = df, kind = 4, method = 0, row = w, estimate = NA, stderr = NA, t = slice_f[w],
        p = pf(slice_f[w], 2, df, lower.tail = FALSE), lower = NA, upper = NA, adjp = NA,
        adjlower = NA, adjupper = NA)
  }
}
out <- do.call(rbind, rows)
for (k in 5:ncol(out)) out[[k]] <- trimws(formatC(out[[k]], digits = 17, format = "g"))
out$df <- sprintf("%.17g", out$df)
write.csv(out, "tests/reference/multcomp/df_extremes.csv", row.names = FALSE, quote = FALSE)
