# R's side of bench_lsmeans: reads the CSV data set named on the command
# line, fits y ~ A + B + A:B + C + x by lm (not timed), then times the LS-means
# of A*B with their inference and limits:
# summary(emmeans(fit, ~A*B), infer = TRUE); with a second argument "diffs",
# all their differences under Tukey's adjustment instead:
# summary(pairs(emmeans(fit, ~A*B), adjust = "tukey"), infer = TRUE).
# Prints the elapsed seconds.
suppressPackageStartupMessages(library(emmeans))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
diffs <- length(args) > 1 && args[2] == "diffs"
t <- system.time({
  s <- if (diffs) {
    summary(pairs(emmeans(fit, ~A * B), adjust = "tukey"), infer = TRUE)
  } else {
    summary(emmeans(fit, ~A * B), infer = TRUE)
  }
})
cat(t[["elapsed"]], "\n")
