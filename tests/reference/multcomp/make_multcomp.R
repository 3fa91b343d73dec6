# Reference values of the multiple-comparison adjustments: the adjusted rows of
# tests/programs/estimate_adjust.qor (warpbreaks, breaks ~ wool * tension) and
# the host extension's cases (studentized range, multivariate t, studentized
# maximum modulus), from R's multcomp, mvtnorm and ptukey/qtukey.
# Run from the repository root:
#   Rscript tests/reference/multcomp/make_multcomp.R
# Writes program_expected.csv and extension_expected.csv in this folder: a
# header of the quantities' names and one row of their values (17 digits).
suppressMessages({
  library(emmeans)
  library(multcomp)
  library(mvtnorm)
})
here <- "tests/reference/multcomp"
put_all <- function(out, file) {
  write.csv(as.data.frame(lapply(out, function(v) sprintf("%.17g", v))),
            file.path(here, file), row.names = FALSE, quote = FALSE)
}

# --- the program: M-L, H-L, H-M over the tension LS-means ---
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
wb <- read.csv("tests/reference/korvel/programs/warpbreaks_lm.csv", stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
df <- df.residual(fit)
emt <- emmeans(fit, ~tension)
K <- rbind("M-L" = c(-1, 1, 0) %*% emt@linfct,
           "H-L" = c(-1, 0, 1) %*% emt@linfct,
           "H-M" = c(0, -1, 1) %*% emt@linfct)
g <- glht(fit, linfct = K)
raw <- summary(g, test = adjusted("none"))$test
est <- raw$coefficients
se <- raw$sigma
t <- raw$tstat
p <- raw$pvalues
m <- 3
limits <- function(name, cval) {
  ci <- confint(g, calpha = cval)$confint
  for (i in 1:m) {
    put(sprintf("%s_lower%d", name, i), ci[i, "lwr"])
    put(sprintf("%s_upper%d", name, i), ci[i, "upr"])
  }
  put(paste0(name, "_c"), cval)
}
pvals <- function(name, values) for (i in 1:m) put(sprintf("%s_p%d", name, i), values[i])

pvals("bon", summary(g, test = adjusted("bonferroni"))$test$pvalues)
limits("bon", qt(1 - 0.05 / (2 * m), df))
pvals("holm", summary(g, test = adjusted("holm"))$test$pvalues)
pvals("shaffer", summary(g, test = adjusted("Shaffer"))$test$pvalues)
pvals("sidak", 1 - (1 - p)^m)
limits("sidak", qt(1 - (1 - 0.95^(1 / m)) / 2, df))
# Holm-Sidak: ordered by p, 1 - (1 - p)^(m - j + 1), made monotone.
o <- order(p)
hs <- numeric(m)
run <- 0
for (j in 1:m) {
  run <- max(run, 1 - (1 - p[o[j]])^(m - j + 1))
  hs[o[j]] <- min(1, run)
}
pvals("holmsidak", hs)
r <- qr(vcov(g))$rank
pvals("scheffe", pf(t^2 / r, r, df, lower.tail = FALSE))
limits("scheffe", sqrt(r * qf(0.95, r, df)))
pvals("t", p)
limits("t", qt(0.975, df))
# GT-2: P(max |T| < c) of m independent t sharing the variance estimate,
# over s = sqrt(chi-square(df) / df).
smm <- function(cv, k, nu) {
  integrate(function(s) (2 * pnorm(cv * s) - 1)^k * dchisq(nu * s^2, nu) * 2 * nu * s,
            0, Inf, rel.tol = 1e-13, abs.tol = 1e-15)$value
}
c_smm <- uniroot(function(cv) smm(cv, m, df) - 0.95, c(1, 10), tol = 1e-14)$root
pvals("smm", sapply(abs(t), function(x) 1 - smm(x, m, df)))
limits("smm", c_smm)
for (i in 1:m) {
  put(sprintf("estimate%d", i), est[i])
  put(sprintf("se%d", i), se[i])
}
put_all(out, "program_expected.csv")

# --- the extension's cases ---
out <- list()
# Studentized range: 4 estimates, independent, equal variances 0.5, df 20.
e4 <- c(0, 1, 2.5, 4)
k <- 4
pairs <- combn(k, 2)
for (j in seq_len(ncol(pairs))) {
  d <- e4[pairs[1, j]] - e4[pairs[2, j]]
  put(sprintf("tukey_p%d", j), ptukey(abs(d) * sqrt(2), k, 20, lower.tail = FALSE))
}
put("tukey_c", qtukey(0.95, k, 20) / sqrt(2))
put("tukey_c_inf", qtukey(0.95, k, Inf) / sqrt(2))
# Many-to-one against the first: variances 1, 1, 2, 0.5, independent, df 15.
v <- c(1, 1, 2, 0.5)
ed <- c(0, 2, 3, -1.5)
R <- matrix(0, 3, 3)
for (a in 1:3) for (b in 1:3) {
  R[a, b] <- if (a == b) 1 else v[1] / sqrt((v[1] + v[a + 1]) * (v[1] + v[b + 1]))
}
td <- (ed[2:4] - ed[1]) / sqrt(v[1] + v[2:4])
alg <- GenzBretz(maxpts = 2e7, abseps = 1e-6, releps = 0)
set.seed(20261215)
qd <- qmvt(0.95, tail = "both.tails", df = 15, corr = R, algorithm = alg)
put("dunnett_c", qd$quantile)
for (i in 1:3) {
  pr <- pmvt(lower = rep(-abs(td[i]), 3), upper = rep(abs(td[i]), 3), df = 15, corr = R, algorithm = alg)
  put(sprintf("dunnett_p%d", i), 1 - pr)
  put(sprintf("dunnett_err%d", i), attr(pr, "error"))
}
q1 <- qmvt(0.95, tail = "lower.tail", df = 15, corr = R, algorithm = alg)
put("dunnett_upper_c", q1$quantile)
for (i in 1:3) {
  pr <- pmvt(lower = rep(-Inf, 3), upper = rep(td[i], 3), df = 15, corr = R, algorithm = alg)
  put(sprintf("dunnett_upper_p%d", i), 1 - pr)
}
# The same family under asymptotic inference (normal).
qn <- qmvnorm(0.95, tail = "both.tails", corr = R, algorithm = alg)
put("dunnett_normal_c", qn$quantile)
# Step-down by the multivariate t (free combinations) on the same family.
fit_free <- function(tstat, corr, nu) {
  o <- order(-abs(tstat))
  res <- numeric(length(tstat))
  run <- 0
  for (j in seq_along(o)) {
    keep <- o[j:length(o)]
    x <- abs(tstat[o[j]])
    pr <- if (length(keep) == 1) 1 - 2 * pt(-x, nu) else
      pmvt(lower = rep(-x, length(keep)), upper = rep(x, length(keep)), df = nu,
           corr = corr[keep, keep], algorithm = alg)
    run <- max(run, 1 - pr)
    res[o[j]] <- min(1, run)
  }
  res
}
fr <- fit_free(td, R, 15)
for (i in 1:3) put(sprintf("free_p%d", i), fr[i])
# GT-2 of 3 independent rows with df 10.
smm10 <- function(cv) smm(cv, 3, 10)
put("smm_c", uniroot(function(cv) smm10(cv) - 0.95, c(1, 10), tol = 1e-14)$root)
put("smm_p", 1 - smm10(2.5))
put_all(out, "extension_expected.csv")
