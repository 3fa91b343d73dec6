# Reference values of the simulated maximum-|t| adjustment (the simulation of
# the multiple-comparison extension): critical values and adjusted p-values of
# the maximum of a multivariate t with the comparisons' correlation.
# Run from the repository root:
#   Rscript tests/reference/simulate/make_max_t.R
# Writes tests/reference/simulate/max_t_cases.csv, one row per case: k (2 or
# 3), df (Inf: normal), sides (0 two-sided, 1 upper: the maximum of T), the
# correlations r21, r31, r32, three t values, the 0.95 quantile c_ref and the
# adjusted p-values p1..p3 = P(max >= |t_r|) (upper: P(max T >= t_r)).
# Sources: all pairs of three means with equal variances from the studentized
# range (ptukey, qtukey over sqrt(2)); the others from mvtnorm's pmvt and qmvt
# (Genz-Bretz, absolute error 1e-5 asked for).
suppressMessages(library(mvtnorm))
set.seed(1)
rows <- list()
fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
add <- function(k, df, sides, R, t, c, p) {
  r <- c(R[2, 1], if (k > 2) c(R[3, 1], R[3, 2]) else c(NA, NA))
  rows[[length(rows) + 1]] <<- c(k, df, sides, r, c(t, rep(NA, 3 - k)), c,
                                 c(p, rep(NA, 3 - k)))
}
mvt <- function(k, df, sides, R, t) {
  ctl <- GenzBretz(maxpts = 2e6, abseps = 1e-5, releps = 0)
  dfa <- if (is.finite(df)) df else 0
  if (sides == 0) {
    c <- qmvt(0.95, tail = "both.tails", corr = R, df = dfa, algorithm = ctl)$quantile
    p <- sapply(t, function(x) 1 - pmvt(rep(-abs(x), k), rep(abs(x), k), corr = R, df = dfa,
                                        algorithm = ctl))
  } else {
    c <- qmvt(0.95, tail = "lower.tail", corr = R, df = dfa, algorithm = ctl)$quantile
    p <- sapply(t, function(x) 1 - pmvt(rep(-Inf, k), rep(x, k), corr = R, df = dfa,
                                        algorithm = ctl))
  }
  add(k, df, sides, R, t, c, p)
}
# 1: all pairs of three means, equal variances (correlations 1/2, -1/2, 1/2
#    for L-M, L-H, M-H), df 48: the studentized range.
t3 <- c(2.1, 1.2, 3.0)
R3 <- matrix(c(1, 0.5, -0.5, 0.5, 1, 0.5, -0.5, 0.5, 1), 3)
add(3, 48, 0, R3, t3, qtukey(0.95, 3, 48) / sqrt(2),
    ptukey(abs(t3) * sqrt(2), 3, 48, lower.tail = FALSE))
# 2: two comparisons with a common control, correlation 0.5, df 48.
R2 <- matrix(c(1, 0.5, 0.5, 1), 2)
mvt(2, 48, 0, R2, c(2.4, -1.1))
# 3: three general rows, df infinite (normal).
Rg <- matrix(c(1, 0.3, -0.2, 0.3, 1, 0.6, -0.2, 0.6, 1), 3)
mvt(3, Inf, 0, Rg, c(2.2, 0.4, -2.6))
# 4: upper-tailed, two rows, correlation -0.4, df 12.
Ru <- matrix(c(1, -0.4, -0.4, 1), 2)
mvt(2, 12, 1, Ru, c(2.0, -0.5))
tab <- do.call(rbind, rows)
colnames(tab) <- c("k", "df", "sides", "r21", "r31", "r32", "t1", "t2", "t3", "c_ref",
                   "p1", "p2", "p3")
cells <- matrix(fmt(tab), nrow = nrow(tab))
writeLines(c(paste(colnames(tab), collapse = ","), apply(cells, 1, paste, collapse = ",")),
           "tests/reference/simulate/max_t_cases.csv")

# --- conservative_cases.csv: the conservative critical values ---
# Per row: k, df (Inf: normal), sides (0 two-sided, 1 one-sided), alpha, rank r,
# and t = qt(1 - a), Bonferroni qt(1 - a/k), Sidak qt(1 - (1 - (1 - alpha)^(1/k))/s),
# Scheffe sqrt(r qf(1 - alpha, r, df)) (sqrt(qchisq(1 - alpha, r)) for infinite df),
# with a = alpha/2 two-sided, alpha one-sided, s the number of tails; and GT-2, the
# 1 - alpha quantile of the maximum of k uncorrelated t sharing their denominator:
# uniroot over R's integrate of (2 pnorm(c s) - 1)^k (pnorm(c s)^k one-sided) against
# the density of s = sqrt(chi-square(df)/df).
crows <- list()
cadd <- function(k, df, sides, alpha, r) {
  s <- if (sides == 0) 2 else 1
  q <- function(p) if (is.finite(df)) qt(1 - p, df) else qnorm(1 - p)
  sch <- if (is.finite(df)) sqrt(r * qf(1 - alpha, r, df)) else sqrt(qchisq(1 - alpha, r))
  g <- function(x) if (sides == 0) (2 * pnorm(x) - 1)^k else pnorm(x)^k
  cover <- function(cc) {
    if (!is.finite(df)) return(g(cc))
    dens <- function(s) exp(log(2) + (df / 2) * log(df / 2) - lgamma(df / 2) + (df - 1) * log(s) -
                            df * s^2 / 2)
    integrate(function(s) g(cc * s) * dens(s), 0, Inf, rel.tol = 1e-13, abs.tol = 0)$value
  }
  gt2 <- uniroot(function(cc) cover(cc) - (1 - alpha), c(q(alpha / s), q(alpha / (s * k)) + 1e-6),
                 tol = 1e-13)$root
  crows[[length(crows) + 1]] <<- c(k, df, sides, alpha, r, q(alpha / s), q(alpha / (s * k)),
                                   q((1 - (1 - alpha)^(1 / k)) / s), sch, gt2)
}
cadd(3, 48, 0, 0.05, 2)
cadd(2, 48, 0, 0.05, 2)
cadd(3, Inf, 0, 0.05, 3)
cadd(2, 12, 1, 0.05, 2)
cadd(6, 20, 0, 0.1, 3)
ctab <- do.call(rbind, crows)
colnames(ctab) <- c("k", "df", "sides", "alpha", "rank", "t", "bonferroni", "sidak", "scheffe",
                    "gt2")
cells <- matrix(fmt(ctab), nrow = nrow(ctab))
writeLines(c(paste(colnames(ctab), collapse = ","), apply(cells, 1, paste, collapse = ",")),
           "tests/reference/simulate/conservative_cases.csv")

# --- stepdown_cases.csv: free step-down adjusted p-values ---
# Per row the case of max_t_cases.csv (two-sided, df), t1..t3 and the step-down
# adjusted p-values: ordered by |t| from the largest, p_(j) = 1 - pmvt over the
# comparisons not yet rejected (those of |t| at most |t_(j)|), then made
# non-decreasing along the order.
srows <- list()
sadd <- function(df, R, t) {
  k <- length(t)
  o <- order(-abs(t))
  ctl <- GenzBretz(maxpts = 2e6, abseps = 1e-6, releps = 0)
  p <- numeric(k)
  for (j in seq_len(k)) {
    S <- o[j:k]
    x <- abs(t[o[j]])
    p[o[j]] <- if (length(S) == 1) {
      if (is.finite(df)) 2 * pt(-x, df) else 2 * pnorm(-x)
    } else {
      1 - pmvt(rep(-x, length(S)), rep(x, length(S)), corr = R[S, S, drop = FALSE],
               df = if (is.finite(df)) df else 0, algorithm = ctl)
    }
  }
  p[o] <- cummax(p[o])
  r <- c(R[2, 1], if (k > 2) c(R[3, 1], R[3, 2]) else c(NA, NA))
  srows[[length(srows) + 1]] <<- c(k, df, r, c(t, rep(NA, 3 - k)), c(p, rep(NA, 3 - k)))
}
sadd(48, R2, c(2.4, -1.1))
sadd(Inf, Rg, c(2.2, 0.4, -2.6))
sadd(20, Rg, c(-1.9, 2.7, 2.1))
stab <- do.call(rbind, srows)
colnames(stab) <- c("k", "df", "r21", "r31", "r32", "t1", "t2", "t3", "p1", "p2", "p3")
cells <- matrix(fmt(stab), nrow = nrow(stab))
writeLines(c(paste(colnames(stab), collapse = ","), apply(cells, 1, paste, collapse = ",")),
           "tests/reference/simulate/stepdown_cases.csv")
