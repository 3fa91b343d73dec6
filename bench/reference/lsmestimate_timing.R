# R's side of the LSMESTIMATE benchmark of bench_lsmeans: reads the CSV data
# set named on the command line, fits y ~ A + B + A:B + C + x by lm (not
# timed), then times 20 contrasts of the 80 LS-means of A*B with their
# inference and limits: summary(contrast(emmeans(fit, ~A*B), rows),
# infer = TRUE). Row k (k = 0..19, a = k %% 10, b = k %/% 10) is the cell
# (a, b) minus the cell (a, b + 4), levels counted from 0 as in the qor
# program; emmeans' grid runs A fastest. Prints the elapsed seconds.
suppressPackageStartupMessages(library(emmeans))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A + B + A:B + C + x, data = d)
rows <- list()
for (k in 0:19) {
  a <- k %% 10
  b <- k %/% 10
  v <- numeric(80)
  v[b * 10 + a + 1] <- 1
  v[(b + 4) * 10 + a + 1] <- -1
  rows[[sprintf("r%d", k + 1)]] <- v
}
t <- system.time({
  s <- summary(contrast(emmeans(fit, ~A * B), rows), infer = TRUE)
})
cat(t[["elapsed"]], "\n")
