# R's side of bench_lsmeans: reads the CSV data set named on the command
# line, fits y ~ A + B + A:B + C + x by lm (not timed), then times the LS-means
# of A*B with their inference and limits:
# summary(emmeans(fit, ~A*B), infer = TRUE); with a second argument "diffs",
# all their differences under Tukey's adjustment instead:
# summary(pairs(emmeans(fit, ~A*B), adjust = "tukey"), infer = TRUE); with
# "dunnett", the 9 levels of A against the first by Dunnett's adjustment
# (the multivariate t, as the qor side computes it):
# summary(contrast(emmeans(fit, ~A), "trt.vs.ctrl", adjust = "mvt"), infer = TRUE).
# Prints the elapsed seconds.
suppressPackageStartupMessages(library(emmeans))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
what <- if (length(args) > 1) args[2] else ""
t <- system.time({
  s <- if (what == "diffs") {
    summary(pairs(emmeans(fit, ~A * B), adjust = "tukey"), infer = TRUE)
  } else if (what == "dunnett") {
    summary(contrast(emmeans(fit, ~A), "trt.vs.ctrl", adjust = "mvt"), infer = TRUE)
  } else {
    summary(emmeans(fit, ~A * B), infer = TRUE)
  }
})
cat(t[["elapsed"]], "\n")
