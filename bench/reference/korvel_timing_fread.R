# R's side of bench_korvel with data.table's reader: reads the CSV data set
# named on the command line with fread and fits y ~ A*B + C + x by lm, as the
# benchmark times it (R start-up and the package's loading included).
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(data.table))
d <- fread(args[1])
d[, A := factor(A)][, B := factor(B)][, C := factor(C)]
fit <- lm(y ~ A * B + C + x, data = d)
invisible(coef(fit))
