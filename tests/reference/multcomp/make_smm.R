# The studentized maximum modulus of k independent t statistics sharing one
# variance estimate with df degrees of freedom, at df 2 to 1e7 and k 2 to 10,
# two-sided (max |T_i|) and one-sided (max T_i):
#   P(max <= q) = int f(s) g(q s)^k ds,  g(x) = 2 Phi(x) - 1 or Phi(x),
# with s = sqrt(X / df), X chi-square(df).
#
# Method. The integral is taken over the chi-square value X written as
# X = df + sqrt(2 df) z, so that its density in z, sqrt(2 df) dchisq(X, df),
# keeps a width near 1 at every df (the density of s itself narrows like
# 1 / sqrt(2 df), and a fixed grid over s misses it at large df). The range
# of z, from -sqrt(df / 2) (X = 0) up, is split at fixed points about the
# peak, and each stretch goes to integrate() at rel.tol 1e-12. The upper tail
# 1 - P is integrated as a tail, its integrand 1 - g(q s)^k formed without
# cancellation (-expm1(k log1p(-2 Phi(-q s))), -expm1(k log Phi(q s))), so
# that small tails keep their digits. Quantiles solve tail(q) = 1 - level by
# uniroot at tol 1e-14 between the single statistic's and Bonferroni's
# quantiles.
#
# Checks: at df 1e7 each probability agrees with the normal limit
# (2 Phi(q) - 1)^k (resp. Phi(q)^k) within 50 / df (the first term of the
# expansion in 1 / df is of that order); the probability and the tail sum to
# 1 within 1e-11. Spot checks of tails at df 10, 1e5 and 1e6 by the same
# integral at 40 digits agreed within 1.2e-13 (relative), and the
# probabilities at df 10 to 100 with make_multcomp.R's integral over s within
# 2e-16.
#
# Writes tests/reference/multcomp/smm.csv: df (Inf: the normal limit, in
# closed form), k, sides (0 two-sided, 1 one-sided), kind (0 the tail
# P(max > q) at q; 1 the probability P(max <= q) at q; 2 the quantile at
# level), q (kind 0, 1) or level (kind 2), value (17 significant digits).
#
# And tests/reference/multcomp/smm_michelson.csv, the LS-means differences of
# tests/programs/lsm_smm_large_df.qor: the ten pairs of the five experiments
# of michelson (tests/reference/korvel/programs/michelson.csv, Speed = Expt)
# at the fixed df 1e6 and 1e7, with per pair the estimate, standard error, t,
# the adjusted p-value (the two-sided tail of the maximum of 10 at |t|) and
# the adjusted limits (estimate -+ the 0.95 quantile times the standard
# error).
# Run from the repository root: Rscript tests/reference/multcomp/make_smm.R
options(digits = 17)
cuts <- c(-80, -40, -20, -10, -6, -3, -1.5, 0, 1.5, 3, 6, 10, 20, 40)

over_scale <- function(df, h) {
  lo <- -sqrt(df / 2)
  r <- sqrt(2 * df)
  f <- function(z) {
    x <- df + r * z
    s <- sqrt(pmax(x, 0) / df)
    ifelse(x > 0, r * dchisq(x, df) * h(s), 0)
  }
  at <- c(lo, cuts[cuts > lo], Inf)
  total <- 0
  for (i in seq_len(length(at) - 1)) {
    total <- total + integrate(f, at[i], at[i + 1], rel.tol = 1e-12, abs.tol = 0,
                               subdivisions = 1000L)$value
  }
  total
}
tail_at <- function(df, k, q, two) {
  over_scale(df, function(s) {
    if (two) -expm1(k * log1p(-2 * pnorm(q * s, lower.tail = FALSE)))
    else -expm1(k * pnorm(q * s, log.p = TRUE))
  })
}
prob_at <- function(df, k, q, two) {
  over_scale(df, function(s) {
    if (two) exp(k * log1p(-2 * pnorm(q * s, lower.tail = FALSE)))
    else exp(k * pnorm(q * s, log.p = TRUE))
  })
}
quantile_at <- function(df, k, level, two) {
  a <- 1 - level
  side <- if (two) 2 else 1
  lo <- qt(1 - a / side, df)
  hi <- qt(1 - a / (side * k), df) + 1e-6
  uniroot(function(q) log(tail_at(df, k, q, two)) - log(a), c(lo, hi), tol = 1e-14)$root
}

dfs <- c(2, 5, 10, 30, 100, 1000, 1e4, 1e5, 1e6, 1e7)
qs <- c(1.5, 2.5, 3.5, 5)
rows <- list()
put <- function(df, k, sides, kind, x, value) {
  rows[[length(rows) + 1]] <<- sprintf("%.10g,%d,%d,%d,%.15g,%.17g", df, k, sides, kind, x, value)
}
for (df in dfs) {
  for (k in 2:10) {
    for (two in c(TRUE, FALSE)) {
      sides <- if (two) 0 else 1
      for (q in qs) {
        t <- tail_at(df, k, q, two)
        p <- prob_at(df, k, q, two)
        stopifnot(abs(t + p - 1) < 1e-11)
        if (df == 1e7) {
          g <- if (two) 2 * pnorm(q) - 1 else pnorm(q)
          stopifnot(abs(p - g^k) < 50 / df)
        }
        put(df, k, sides, 0, q, t)
        put(df, k, sides, 1, q, p)
      }
      # The one-sided probability below 0, where P is small: 1 - P of the
      # one-sided form at a negative statistic.
      if (!two) put(df, k, sides, 1, -0.5, prob_at(df, k, -0.5, two))
      for (level in c(0.95, 0.99)) put(df, k, sides, 2, level, quantile_at(df, k, level, two))
    }
  }
  message("df ", df, " done")
}
# The normal limit (df Inf), in closed form: the maximum modulus of k
# independent standard normals, P(max |Z_i| <= q) = (2 Phi(q) - 1)^k, and
# its quantile Phi^-1((1 + level^(1/k)) / 2) (one-sided Phi(q)^k and
# Phi^-1(level^(1/k))).
for (k in 2:10) {
  for (two in c(TRUE, FALSE)) {
    sides <- if (two) 0 else 1
    for (q in if (two) qs else c(qs, -0.5)) {
      lp <- if (two) log1p(-2 * pnorm(q, lower.tail = FALSE)) else pnorm(q, log.p = TRUE)
      if (q > 0) put(Inf, k, sides, 0, q, -expm1(k * lp))
      put(Inf, k, sides, 1, q, exp(k * lp))
    }
    for (level in c(0.95, 0.99)) {
      put(Inf, k, sides, 2, level, qnorm(if (two) (1 + level^(1 / k)) / 2 else level^(1 / k)))
    }
  }
}
writeLines(c("df,k,sides,kind,x,value", unlist(rows)), "tests/reference/multcomp/smm.csv")

d <- read.csv("tests/reference/korvel/programs/michelson.csv")
d$Expt <- factor(d$Expt)
fit <- lm(Speed ~ Expt, data = d)
mse <- sum(residuals(fit)^2) / fit$df.residual
means <- tapply(d$Speed, d$Expt, mean)
n <- tapply(d$Speed, d$Expt, length)
levels <- seq_along(means)
pairs <- t(combn(levels, 2))
m <- nrow(pairs)
out <- NULL
for (df in c(1e6, 1e7)) {
  crit <- quantile_at(df, m, 0.95, TRUE)
  for (r in seq_len(m)) {
    i <- pairs[r, 1]
    j <- pairs[r, 2]
    est <- means[[i]] - means[[j]]
    se <- sqrt(mse * (1 / n[[i]] + 1 / n[[j]]))
    tv <- est / se
    out <- rbind(out, sprintf("%.10g,%d,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", df, i, j,
                              est, se, tv, tail_at(df, m, abs(tv), TRUE), est - crit * se,
                              est + crit * se, crit))
  }
}
writeLines(c("df,level1,level2,estimate,stderr,t,adjp,lower,upper,critical", out),
           "tests/reference/multcomp/smm_michelson.csv")
