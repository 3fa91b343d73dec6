# R's side of bench_effectplot: reads the CSV data set named on the command
# line, fits y ~ A*B + C + x by lm, and predicts with prediction limits at
# every observation and at 200 points of x from its minimum to its maximum
# (the other variables at their first levels). Prints the seconds of the
# reading and the predicting (the fit left out).
args <- commandArgs(trailingOnly = TRUE)
t0 <- proc.time()[["elapsed"]]
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
t1 <- proc.time()[["elapsed"]]
fit <- lm(y ~ A * B + C + x, data = d)
t2 <- proc.time()[["elapsed"]]
p <- predict(fit, d, interval = "prediction")
grid <- data.frame(x = seq(min(d$x), max(d$x), length.out = 200),
                   A = factor(levels(d$A)[1], levels(d$A)), B = factor(levels(d$B)[1], levels(d$B)),
                   C = factor(levels(d$C)[1], levels(d$C)))
g <- predict(fit, grid, interval = "prediction")
t3 <- proc.time()[["elapsed"]]
stopifnot(nrow(p) == nrow(d), nrow(g) == 200)
cat(sprintf("%.6f\n", (t1 - t0) + (t3 - t2)))
