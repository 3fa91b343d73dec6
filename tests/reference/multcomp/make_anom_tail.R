# Upper tails of the analysis of means of balanced groups, P(max_j |T_j| >= x),
# down to 1e-12 and below, and the analysis of means of MASS's oats (nitrogen,
# model Y ~ B + V + N + V:N) whose adjusted p-values reach 1e-9; and the
# cases of the upper tail of three comparisons with a control (a one-factor
# correlation) with their exact inclusion-exclusion value.
#
# Method. With k independent means of equal variance and equal weights, the
# comparisons are Y_j = X_j - mean(X) for iid standard normal X (the
# correlation -1/(k-1) of every pair), each of standard deviation
# sqrt((k-1)/k); T_j = Y_j / (sd s) with s the root of chi-square(df)/df.
# Integrating out the mean of X leaves the sum-zero plane, where
#   P(max |Y_j| < a) = k (2 pi)^(-k/2) sqrt(2 pi / k) h^(*k)(0),
# h(u) = exp(-u^2/2) on |u| < a: a k-fold convolution at 0. The two-fold one
# is closed: h*h(u) = sqrt(pi) exp(-u^2/4) erf(a - |u|/2) on |u| < 2a. Hence
#   k = 3: P(max |Y_j| < a) = sqrt(3/pi) int_0^a exp(-3v^2/4) erf(a - v/2) dv,
#   k = 4: P(max |Y_j| < a) = sqrt(2/pi) int_0^2a exp(-u^2/2) erf(a - u/2)^2 du,
# and their upper tails, written with positive terms only (no 1 - P):
#   k = 3: erfc(sqrt(3) a / 2) + sqrt(3/pi) int_0^a exp(-3v^2/4) erfc(a - v/2) dv,
#   k = 4: erfc(sqrt(2) a) + sqrt(2/pi) int_0^2a exp(-u^2/2) erfc(a - u/2)
#          (2 - erfc(a - u/2)) du.
# The t form integrates that over s: P = int_0^inf f_s(s) Q(x s sd) ds.
# This script evaluates both integrals by integrate() at rel.tol 1e-12 with
# erfc from pnorm's upper tail (erfc(z) = 2 pnorm(-sqrt(2) z)), and the
# inclusion-exclusion bounds S1 - S2 <= P <= S1 - S2 + S3 with S2 and S3 from
# mvtnorm's TVPACK (bivariate and trivariate t); make_anom_tail.py then
# evaluates the same integrals at 30 digits with mpmath, checks them against
# both, and writes the reference.
#
# Five unbalanced means against their mean (no one-factor form, rank 4): the
# TVPACK bounds S1 - S2 <= P <= S1 - S2 + S3 and Bonferroni's S1 at each
# comparison's statistic, from 2.5 to 14 (30 df), in anom_five_bounds.csv.
#
# Run from the repository root:
#   Rscript tests/reference/multcomp/make_anom_tail.R
#   python3 tests/reference/multcomp/make_anom_tail.py
# Writes tests/reference/korvel/programs/oats.csv (the data, as MASS has it),
# tests/reference/multcomp/oats_anom.csv (per nitrogen level: the ANOM
# estimate, standard error, t and raw p), anom_tail_cases.csv (k, df, x,
# the integrate() value and the TVPACK bounds) and control_tail_cases.csv
# (df, x and S1 - S2 + S3 by TVPACK: for three comparisons the whole
# inclusion-exclusion sum, exact to TVPACK's 1e-16 absolute), which the
# Python script turns into anom_tail.csv and control_tail.csv.
suppressMessages({
  library(MASS)
  library(mvtnorm)
})
here <- "tests/reference/multcomp"

erfc <- function(z) 2 * pnorm(-sqrt(2) * z)
erf <- function(z) 1 - erfc(z)
tol <- 1e-12

# The normal tail Q(a) = P(max_j |Y_j| >= a).
normal_tail <- function(k, a) {
  if (a <= 0) return(1)
  if (k == 3) {
    f <- function(v) exp(-3 * v^2 / 4) * erfc(a - v / 2)
    return(erfc(sqrt(3) * a / 2) +
           sqrt(3 / pi) * integrate(f, 0, a, rel.tol = tol, abs.tol = 0,
                                    subdivisions = 2000L)$value)
  }
  stopifnot(k == 4)
  f <- function(u) {
    e <- erfc(a - u / 2)
    exp(-u^2 / 2) * e * (2 - e)
  }
  # The integrand's mass lies near u = 2a for a large tail: split there.
  cuts <- unique(sort(c(0, max(0, 2 * a - 8), max(0, 2 * a - 2), 2 * a)))
  s <- 0
  for (i in seq_len(length(cuts) - 1))
    s <- s + integrate(f, cuts[i], cuts[i + 1], rel.tol = tol, abs.tol = 0,
                       subdivisions = 2000L)$value
  erfc(sqrt(2) * a) + sqrt(2 / pi) * s
}

# The t tail: over s with the density of sqrt(chi-square(df) / df).
anom_tail <- function(k, df, x) {
  sd <- sqrt((k - 1) / k)
  if (!is.finite(df)) return(normal_tail(k, x * sd))
  logf <- function(s) log(2) + (df / 2) * log(df / 2) - lgamma(df / 2) + (df - 1) * log(s) -
    df * s^2 / 2
  g <- function(s) sapply(s, function(si) if (si <= 0) 0 else
    exp(logf(si)) * normal_tail(k, x * si * sd))
  # The mass of a small tail sits at small s: split the range finely there.
  cuts <- c(0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.2, 1.5, 2, 3, Inf)
  s <- 0
  for (i in seq_len(length(cuts) - 1))
    s <- s + integrate(g, cuts[i], cuts[i + 1], rel.tol = tol, abs.tol = 0,
                       subdivisions = 2000L)$value
  s
}

# Inclusion-exclusion bounds by TVPACK (integer df only; the normal as df 0).
bounds <- function(k, df, x) {
  r <- -1 / (k - 1)
  d <- if (is.finite(df)) df else 0
  up <- function(corr) pmvt(lower = rep(x, nrow(corr)), upper = rep(Inf, nrow(corr)), df = d,
                            corr = corr, algorithm = TVPACK(1e-16))[1]
  one <- if (is.finite(df)) 2 * pt(-x, df) else 2 * pnorm(-x)
  s1 <- k * one
  r2 <- function(s) matrix(c(1, s * r, s * r, 1), 2)
  s2 <- choose(k, 2) * 2 * (up(r2(1)) + up(r2(-1)))
  s3 <- 0
  if (k >= 3) {
    t3 <- 0
    for (a in c(1, -1)) for (b in c(1, -1)) {
      sg <- c(1, a, b)
      m <- matrix(r, 3, 3); diag(m) <- 1
      t3 <- t3 + up(diag(sg) %*% m %*% diag(sg))
    }
    s3 <- choose(k, 3) * 2 * t3
  }
  c(s1 - s2, s1 - s2 + s3)
}

# The oats: MASS's data, its fit and the analysis of means of N.
data(oats, package = "MASS")
oats_out <- data.frame(B = as.character(oats$B), V = as.character(oats$V),
                       N = as.character(oats$N), Y = oats$Y)
write.csv(oats_out, "tests/reference/korvel/programs/oats.csv", row.names = FALSE, quote = FALSE)
d <- oats_out
for (v in c("B", "V", "N")) {
  d[[v]] <- factor(d[[v]], levels = sort(unique(d[[v]])))
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
fit <- lm(Y ~ B + V + N + V:N, data = d)
df <- df.residual(fit)
# The LS-means of N: averages of the cell predictions over B and V (balanced:
# equal weights), their differences from the mean of the four.
grid <- expand.grid(B = levels(d$B), V = levels(d$V), N = levels(d$N))
X <- model.matrix(delete.response(terms(fit)),
                  model.frame(delete.response(terms(fit)), grid, xlev = fit$xlevels),
                  contrasts.arg = fit$contrasts)
L <- t(sapply(levels(d$N), function(n) colMeans(X[grid$N == n, , drop = FALSE])))
A <- diag(4) - matrix(1 / 4, 4, 4)
b <- coef(fit)
ok <- !is.na(b)
C <- (A %*% L)[, ok]
est <- drop(C %*% b[ok])
se <- sqrt(diag(C %*% vcov(fit)[ok, ok] %*% t(C)))
tv <- est / se
oats_anom <- data.frame(level = levels(d$N), estimate = est, stderr = se, t = tv, df = df,
                        raw_p = 2 * pt(-abs(tv), df))
write.csv(data.frame(lapply(oats_anom, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)),
          file.path(here, "oats_anom.csv"), row.names = FALSE, quote = FALSE)

# The cases: the oats' statistics and tails down to 1e-12 and below, and a
# few of other sizes and df.
x_at <- function(k, df, p) uniroot(function(x) log(k * 2 * pt(-x, df)) - log(p), c(0.1, 60),
                                   tol = 1e-12)$root
cases <- rbind(
  data.frame(k = 4, df = df, x = abs(tv)),
  data.frame(k = 4, df = df, x = c(x_at(4, df, 1e-10), x_at(4, df, 1e-12), x_at(4, df, 1e-14))),
  data.frame(k = 4, df = 10, x = c(1, 3, 8, x_at(4, 10, 1e-12))),
  data.frame(k = 4, df = Inf, x = c(2, 4, 6, 7.3)),
  data.frame(k = 3, df = 20, x = c(1.5, 4, x_at(3, 20, 1e-12))),
  data.frame(k = 3, df = Inf, x = c(2.5, 7))
)
cases$p_integrate <- mapply(anom_tail, cases$k, cases$df, cases$x)
bnd <- t(mapply(bounds, cases$k, cases$df, cases$x))
cases$lower <- bnd[, 1]
cases$upper <- bnd[, 2]
# The tail lies within the bounds, to the bounds' own precision: TVPACK's
# bivariate and trivariate probabilities hold about 1e-16 absolute, not
# relative (far in the tail the bounds keep fewer digits than the tail).
slack <- 1e-15 + 1e-9 * cases$p_integrate
stopifnot(all(cases$p_integrate >= cases$lower - slack & cases$p_integrate <= cases$upper + slack))
print(cases, digits = 15)
out <- cases
for (v in names(out)) out[[v]] <- ifelse(is.finite(out[[v]]), sprintf("%.17g", out[[v]]), "Inf")
write.csv(out, file.path(here, "anom_tail_cases.csv"), row.names = FALSE, quote = FALSE)

# Three comparisons with a control of 10 observations, groups of 5, 8 and 12:
# the correlation v_i v_j with v_i = sqrt(n_i / (n_i + 10)). The tail of the
# largest |T| is the whole inclusion-exclusion sum S1 - S2 + S3 (three
# comparisons), each orthant from TVPACK with the comparisons' signs folded
# into the correlation.
v <- sqrt(c(5, 8, 12) / (c(5, 8, 12) + 10))
rc <- outer(v, v); diag(rc) <- 1
control_ie <- function(df, x) {
  d <- if (is.finite(df)) df else 0
  up <- function(corr) pmvt(lower = rep(x, nrow(corr)), upper = rep(Inf, nrow(corr)), df = d,
                            corr = corr, algorithm = TVPACK(1e-16))[1]
  one <- if (is.finite(df)) 2 * pt(-x, df) else 2 * pnorm(-x)
  s1 <- 3 * one
  s2 <- 0
  for (i in 1:2) for (j in (i + 1):3) {
    r <- rc[i, j]
    s2 <- s2 + 2 * (up(matrix(c(1, r, r, 1), 2)) + up(matrix(c(1, -r, -r, 1), 2)))
  }
  s3 <- 0
  for (a in c(1, -1)) for (b in c(1, -1)) s3 <- s3 + 2 * up(diag(c(1, a, b)) %*% rc %*% diag(c(1, a, b)))
  s1 - s2 + s3
}
control_cases <- data.frame(df = c(20, 20, 20, 20, 20, Inf, Inf), x = c(2.3, 4, 7, 12, 20, 3, 7))
control_cases$p_ie <- mapply(control_ie, control_cases$df, control_cases$x)
print(control_cases, digits = 15)
out <- control_cases
for (v in names(out)) out[[v]] <- ifelse(is.finite(out[[v]]), sprintf("%.17g", out[[v]]), "Inf")
write.csv(out, file.path(here, "control_tail_cases.csv"), row.names = FALSE, quote = FALSE)

# Five means with sizes 3, 5, 8, 4, 10 (variances 1 / n) against their
# unweighted mean, 30 df: the comparisons' correlation has no one-factor form
# and rank 4. The means are the comparisons themselves (they sum to 0), the
# first four at statistics -14, 2.5, 4.5 and 8, the fifth what is left. Per
# comparison: its mean, its statistic x, Bonferroni's S1 and the
# inclusion-exclusion bounds of P(max |T_j| >= |x|), every orthant from
# TVPACK with the signs folded into the correlation.
n5 <- c(3, 5, 8, 4, 10)
k5 <- 5
df5 <- 30
C5 <- diag(k5) - matrix(1 / k5, k5, k5)
S5 <- C5 %*% diag(1 / n5) %*% t(C5)
R5 <- cov2cor(S5)
se5 <- sqrt(diag(S5))
y5 <- c(-14, 2.5, 4.5, 8) * se5[1:4]
mean5 <- c(y5, -sum(y5))
stopifnot(max(abs(C5 %*% mean5 - mean5)) < 1e-12)
five_bounds <- function(x) {
  up <- function(corr) pmvt(lower = rep(x, nrow(corr)), upper = rep(Inf, nrow(corr)), df = df5,
                            corr = corr, algorithm = TVPACK(1e-16))[1]
  s1 <- k5 * 2 * pt(-x, df5)
  s2 <- 0
  for (i in 1:(k5 - 1)) for (j in (i + 1):k5) {
    r <- R5[i, j]
    s2 <- s2 + 2 * (up(matrix(c(1, r, r, 1), 2)) + up(matrix(c(1, -r, -r, 1), 2)))
  }
  s3 <- 0
  for (i in 1:(k5 - 2)) for (j in (i + 1):(k5 - 1)) for (l in (j + 1):k5) {
    m <- R5[c(i, j, l), c(i, j, l)]
    for (a in c(1, -1)) for (b in c(1, -1)) s3 <- s3 + 2 * up(diag(c(1, a, b)) %*% m %*% diag(c(1, a, b)))
  }
  c(s1 = s1, lower = s1 - s2, upper = s1 - s2 + s3)
}
t5 <- mean5 / se5
five <- data.frame(mean = mean5, x = t5, t(sapply(abs(t5), five_bounds)))
stopifnot(all(five$lower <= five$upper + 1e-15 & five$upper <= five$s1 + 1e-15))
print(five, digits = 15)
out <- five
for (v in names(out)) out[[v]] <- sprintf("%.17g", out[[v]])
write.csv(out, file.path(here, "anom_five_bounds.csv"), row.names = FALSE, quote = FALSE)
