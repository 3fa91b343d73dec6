# R's side of bench_pairs_scale: reads the CSV data set named on the command
# line (G with 200 levels, y), fits y ~ G by lm and makes the LS-means of G
# (not timed), then times all 19,900 pairs under Tukey's adjustment with
# their limits: summary(pairs(emm, adjust = "tukey"), infer = TRUE).
# Prints the elapsed seconds.
suppressPackageStartupMessages(library(emmeans))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$G <- factor(d$G)
fit <- lm(y ~ G, data = d)
emm <- emmeans(fit, ~G)
t <- system.time({
  s <- summary(pairs(emm, adjust = "tukey"), infer = TRUE)
})
cat(t[["elapsed"]], "\n")
