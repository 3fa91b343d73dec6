# R's side of bench_korvel: reads the CSV data set named on the command line
# and fits y ~ A*B + C + x by lm, as the benchmark times it (R start-up
# included; a bare Rscript start takes about 0.2 s on the benchmark machine).
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A * B + C + x, data = d)
invisible(coef(fit))
