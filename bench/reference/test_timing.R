# R's side of bench_test: reads the CSV data set named on the command line,
# fits y ~ A + B + A:B + C + x by lm and its sum-to-zero refit (not timed),
# then times the Type I, II and III tests: anova(fit), car::Anova(fit, type =
# 2) and car::Anova(fit_sum, type = 3). Prints the elapsed seconds.
suppressPackageStartupMessages(library(car))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
fit_sum <- update(fit, contrasts = list(A = contr.sum, B = contr.sum, C = contr.sum))
t <- system.time({
  t1 <- anova(fit)
  t2 <- Anova(fit, type = 2)
  t3 <- Anova(fit_sum, type = 3)
})
cat(t[["elapsed"]], "\n")
