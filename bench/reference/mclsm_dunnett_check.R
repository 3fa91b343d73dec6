# A check of the benchmark's Dunnett family (79 comparisons with the first
# level of A*B on the 1e6-row model of bench_mclsm) against mvtnorm at the
# highest accuracy R reaches in minutes: reads the CSV data set named on the
# command line, fits y ~ A + B + A:B + C + x, takes the correlation of the
# trt.vs.ctrl contrasts and gives P(max |T| < c) at the extension's 0.95
# critical value, at emmeans' default one (from the same run of
# mclsm_timing.R) and at 3.3 and 2.5. Output: mclsm_dunnett_check.txt.
suppressPackageStartupMessages({ library(emmeans); library(mvtnorm) })
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
emm <- emmeans(fit, ~A * B)
R <- cov2cor(vcov(contrast(emm, "trt.vs.ctrl")))
m <- nrow(R)
set.seed(3)
for (c in c(3.24105719028533, 3.2394, 3.3, 2.5)) {
  p <- pmvt(lower = rep(-c, m), upper = rep(c, m), df = df.residual(fit), corr = R,
            algorithm = GenzBretz(maxpts = 4e6, abseps = 2e-5, releps = 0))
  cat(sprintf("c %.10f p %.10f err %g\n", c, p[1], attr(p, "error")))
}
