# R's side of bench_diagnostics: reads the CSV data set named on the command
# line, fits y ~ A*B + C + x by lm and times influence.measures on the fit
# (hat values, RSTUDENT, Cook's D, DFFITS, COVRATIO and the DFBETAS of every
# observation). Prints the seconds influence.measures took.
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A * B + C + x, data = d)
t <- system.time(im <- influence.measures(fit))[["elapsed"]]
cat(sprintf("%.6f\n", t))
