# Reference values of the graph renderer's statistics, written as CSV files
# beside this script (run from this directory: Rscript make_plots.R).
#   samples.csv   the sample sets (set, value)
#   box.csv       boxplot.stats(x)$stats and the number of outliers
#   outliers.csv  boxplot.stats(x)$out, in data order
#   hist.csv      hist(x, breaks = b, plot = FALSE) on b, the Sturges breaks:
#                 nclass.Sturges(x) equal bins from min(x) to max(x)
#   density.csv   at 25 points g: the bandwidth (the rule-of-thumb formula,
#                 written out below), the Gaussian kernel density as the sum
#                 of dnorm(g, x, bw) over n, and dnorm(g, mean(x), sd(x))
#   diffogram.csv emmeans of lm(breaks ~ wool * tension, warpbreaks) by
#                 tension and the Tukey intervals of their pairwise differences
options(digits = 17)
set.seed(20261215)
sets <- list(
  round(c(rnorm(200, 10, 2), 18.5, 1.2, 19.7), 6),  # normal with outliers
  round(rexp(150, 0.5), 6),                          # skewed
  round(rnorm(57), 1),                               # ties, values on the breaks
  c(3, 1, 4, 1, 5)                                   # five values
)
num <- function(v) sprintf("%.17g", v)

nrd0 <- function(x) {
  hi <- sd(x)
  lo <- min(hi, IQR(x) / 1.34)
  if (lo == 0) lo <- hi
  if (lo == 0) lo <- abs(x[1])
  if (lo == 0) lo <- 1
  0.9 * lo * length(x)^(-0.2)
}

samples <- c("set,value")
box <- c("set,n,stat1,stat2,stat3,stat4,stat5,n_out")
outl <- c("set,value")
hst <- c("set,bin,lower,upper,count,density")
den <- c("set,g,bw,kde,normal")
for (s in seq_along(sets)) {
  x <- sets[[s]]
  samples <- c(samples, paste(s, num(x), sep = ","))
  b <- boxplot.stats(x)
  box <- c(box, paste(s, length(x), paste(num(b$stats), collapse = ","), length(b$out), sep = ","))
  if (length(b$out)) outl <- c(outl, paste(s, num(b$out), sep = ","))
  br <- seq(min(x), max(x), length.out = nclass.Sturges(x) + 1)
  h <- hist(x, breaks = br, plot = FALSE)
  hst <- c(hst, paste(s, seq_along(h$counts), num(head(br, -1)), num(br[-1]), h$counts,
                      num(h$density), sep = ","))
  bw <- nrd0(x)
  stopifnot(abs(bw - bw.nrd0(x)) <= 1e-15 * bw)
  g <- seq(min(x) - 1, max(x) + 1, length.out = 25)
  kde <- sapply(g, function(t) sum(dnorm(t, x, bw)) / length(x))
  den <- c(den, paste(s, num(g), num(bw), num(kde), num(dnorm(g, mean(x), sd(x))), sep = ","))
}
writeLines(samples, "samples.csv")
writeLines(box, "box.csv")
writeLines(outl, "outliers.csv")
writeLines(hst, "hist.csv")
writeLines(den, "density.csv")

suppressMessages(library(emmeans))
fit <- lm(breaks ~ wool * tension, data = warpbreaks)
emm <- emmeans(fit, ~tension)
est <- summary(emm)$emmean
ci <- confint(pairs(emm, adjust = "tukey"))
# pairs() gives L - M, L - H, M - H: a is the first level, b the second (1-based).
a <- c(1, 1, 2)
b <- c(2, 3, 3)
writeLines(c("a,b,est_a,est_b,lower,upper",
             paste(a, b, num(est[a]), num(est[b]), num(ci$lower.CL), num(ci$upper.CL), sep = ",")),
           "diffogram.csv")
