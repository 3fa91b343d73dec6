# Reference values of tests/programs/lsm_plots.qor: the numbers that the
# LS-means graphs of warpbreaks (breaks ~ wool * tension, tension in the
# order L, M, H) must carry, from R's emmeans on the same data.
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_lsm_plots.R
# Writes tests/reference/lsmeans/lsm_plots_expected.csv (a header of the
# quantities' names and one row of their values, 17 significant digits).
suppressMessages(library(emmeans))
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)

wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
emt <- emmeans(fit, ~tension)

# The mean plot: each LS-mean with its 95% confidence limits.
s <- as.data.frame(confint(emt))
for (i in 1:3) {
  put(sprintf("mean%d", i), s$emmean[i])
  put(sprintf("lcl%d", i), s$lower.CL[i])
  put(sprintf("ucl%d", i), s$upper.CL[i])
}
# Sliced by wool: the tension means within each wool.
s <- as.data.frame(confint(emmeans(fit, ~tension | wool)))
for (r in seq_len(nrow(s))) {
  key <- sprintf("slice_%s_%s", s$wool[r], s$tension[r])
  put(paste0(key, "_mean"), s$emmean[r])
  put(paste0(key, "_lcl"), s$lower.CL[r])
  put(paste0(key, "_ucl"), s$upper.CL[r])
}

# The diffogram: the Tukey intervals of the pairs (L-M, L-H, M-H), in the
# order of the pairs (i, j) with i < j.
p <- as.data.frame(confint(pairs(emt, adjust = "tukey")))
for (k in 1:3) {
  put(sprintf("pair%d_lower", k), p$lower.CL[k])
  put(sprintf("pair%d_upper", k), p$upper.CL[k])
}

# Comparisons with the control L under Dunnett's adjustment: the critical
# value from mvtnorm at abseps = 1e-6 (emmeans' "mvt" works at a coarser
# accuracy), as the root of the two-sided coverage.
set.seed(1)
d <- as.data.frame(summary(contrast(emt, "trt.vs.ctrl", ref = 1, adjust = "none"), infer = TRUE))
corr <- cov2cor(vcov(contrast(emt, "trt.vs.ctrl", ref = 1)))
two_sided <- function(q) {
  mvtnorm::pmvt(lower = rep(-q, 2), upper = rep(q, 2), df = 48, corr = corr, abseps = 1e-6)[1]
}
crit <- uniroot(function(q) two_sided(q) - 0.95, c(1.5, 4), tol = 1e-10)$root
for (k in 1:2) {
  put(sprintf("ctl%d_lower", k), d$estimate[k] - crit * d$SE[k])
  put(sprintf("ctl%d_upper", k), d$estimate[k] + crit * d$SE[k])
}

# Analysis of means: each level against the weighted centre (here the plain
# mean of the balanced LS-means), the critical value of the three effects
# exactly: with equal variances the effects e_i = m_i - mean(m) are
# sqrt(2/3) times a standard normal pair (a, b) in the plane they span, and
# max |e_i| < x holds on the hexagon |b| < x sqrt(6) / 2,
# |a| < sqrt(2) (x - |b| / sqrt(6)); integrated over b and over the scale
# s = sqrt(chi-square(48) / 48) by integrate() at rel.tol 1e-13.
e <- as.data.frame(summary(contrast(emt, "eff", adjust = "none"), infer = TRUE))
ce <- cov2cor(vcov(contrast(emt, "eff")))
stopifnot(max(abs(ce[upper.tri(ce)] + 0.5)) < 1e-12)
hexagon <- function(x) {
  f <- function(b) dnorm(b) * (2 * pnorm(sqrt(2) * (x - abs(b) / sqrt(6))) - 1)
  2 * integrate(f, 0, x * sqrt(6) / 2, rel.tol = 1e-13, abs.tol = 0)$value
}
anom_cov <- function(q) {
  g <- function(s) sapply(s, function(si) hexagon(q * sqrt(2 / 3) * si)) *
    exp(log(2) + 24 * log(24) - lgamma(24) + 47 * log(s) - 24 * s^2)
  integrate(g, 0, Inf, rel.tol = 1e-13, abs.tol = 0)$value
}
ca <- uniroot(function(q) anom_cov(q) - 0.95, c(1.5, 4), tol = 1e-13)$root
put("anom_centre", mean(summary(emt)$emmean))
for (k in 1:3) {
  put(sprintf("anom%d_lower", k), e$estimate[k] - ca * e$SE[k])
  put(sprintf("anom%d_upper", k), e$estimate[k] + ca * e$SE[k])
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_plots_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
