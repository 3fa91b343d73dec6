# R's side of bench_score: reads the CSV data set named on the command line,
# fits y ~ A*B + C + x by lm, predicts every row with its standard error and
# confidence limits, and writes the predictions as CSV to the second file
# (R start-up included).
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A * B + C + x, data = d)
p <- predict(fit, d, se.fit = TRUE, interval = "confidence")
write.csv(data.frame(d, Predicted = p$fit[, "fit"], StdErr = p$se.fit, LCLM = p$fit[, "lwr"],
                     UCLM = p$fit[, "upr"]), args[2], row.names = FALSE)
