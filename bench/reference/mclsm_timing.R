# R's side of bench_mclsm: reads the CSV data set named on the command line,
# fits y ~ A + B + A:B + C + x by lm and makes the LS-means of A*B (not
# timed), then times, by the second argument, "tukey": the 3160 pairs with
# Tukey's adjustment, summary(pairs(emm, adjust = "tukey"), infer = TRUE), or
# "mvt": the 79 comparisons with the first level by the multivariate t,
# summary(contrast(emm, "trt.vs.ctrl", adjust = "mvt"), infer = TRUE).
# Prints the elapsed seconds.
# Accuracy: emmeans' "mvt" calls mvtnorm with GenzBretz's defaults (abseps
# 1e-3, 25000 points); the extension states 1e-6 and its quadrature for this
# family (one factor and its first-order departure) holds about 1e-10. R
# cannot be asked for 1e-6 here in any useful time: one probability of the 79
# comparisons with 4e6 points took 300 s and stated 6e-5. So R runs at its
# default, a thousand times looser than the extension: the times compare R at
# the looser accuracy.
suppressPackageStartupMessages(library(emmeans))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
emm <- emmeans(fit, ~A * B)
t <- system.time({
  s <- if (args[2] == "tukey") {
    summary(pairs(emm, adjust = "tukey"), infer = TRUE)
  } else {
    summary(contrast(emm, "trt.vs.ctrl", adjust = "mvt"), infer = TRUE)
  }
})
cat(t[["elapsed"]], "\n")
