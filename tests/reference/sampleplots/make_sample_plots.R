# Reference values of the posterior-sample plots: the plot data of LSMEANS
# tension over 1000 parameter samples, and the statistics the graphs draw
# from them. Run from the repository root:
#   Rscript tests/reference/sampleplots/make_sample_plots.R
# Writes, beside this script:
# - tension_samples.csv: 1000 draws of MASS::mvrnorm(coef, vcov) of
#   lm(breaks ~ tension) on warpbreaks (tension in the order L, M, H), laid
#   out as the engine's 4 design columns (Intercept, tension L M H) with the
#   last level aliased (0): reference-cell coding with the last level as
#   reference (contr.treatment, base = the last level);
# - tension_values.csv: per sample (row), the values the plots show: the
#   LS-means L, M, H (S %*% t(L)), their differences L-M, L-H, M-H, the
#   differences against the control L (M-L, H-L), and exp() of the LS-means;
# - stats_box.csv, stats_outliers.csv, stats_hist.csv, stats_density.csv: for
#   every column of tension_values.csv (set = its column number), as
#   tests/reference/plots/make_plots.R writes them: boxplot.stats, hist on the
#   Sturges breaks, the Gaussian kernel density with the rule-of-thumb
#   bandwidth (written out, checked against bw.nrd0) as the sum of dnorm over
#   the values, and dnorm(g, mean(x), sd(x));
# - slice_values.csv: over the 997 samples of
#   tests/reference/postfit/warpbreaks_samples.csv (lm(breaks ~ wool * tension),
#   12 design columns), the cells of wool A: A L, A M, A H (the slice of
#   wool*tension at wool A).
suppressMessages(library(MASS))
options(digits = 17)
out_dir <- "tests/reference/sampleplots"
wb <- read.csv("tests/reference/postfit/warpbreaks_data.csv", stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
contrasts(wb$tension) <- contr.treatment(levels(wb$tension), base = nlevels(wb$tension))
fit <- lm(breaks ~ tension, data = wb)
set.seed(20261216)
draws <- mvrnorm(1000, coef(fit), vcov(fit))
S <- cbind(draws, 0)
colnames(S) <- sprintf("b%d", 0:3)
num <- function(v) sprintf("%.17g", v)
writeLines(c(paste(colnames(S), collapse = ","),
             apply(S, 1, function(v) paste(num(v), collapse = ","))),
           file.path(out_dir, "tension_samples.csv"))
S <- as.matrix(read.csv(file.path(out_dir, "tension_samples.csv")))

L <- rbind(L = c(1, 1, 0, 0), M = c(1, 0, 1, 0), H = c(1, 0, 0, 1))
lsm <- S %*% t(L)
V <- cbind(lsm,
           LM = lsm[, 1] - lsm[, 2], LH = lsm[, 1] - lsm[, 3], MH = lsm[, 2] - lsm[, 3],
           ML = lsm[, 2] - lsm[, 1], HL = lsm[, 3] - lsm[, 1],
           expL = exp(lsm[, 1]), expM = exp(lsm[, 2]), expH = exp(lsm[, 3]))
writeLines(c(paste(colnames(V), collapse = ","),
             apply(V, 1, function(v) paste(num(v), collapse = ","))),
           file.path(out_dir, "tension_values.csv"))

nrd0 <- function(x) {
  hi <- sd(x)
  lo <- min(hi, IQR(x) / 1.34)
  if (lo == 0) lo <- hi
  if (lo == 0) lo <- abs(x[1])
  if (lo == 0) lo <- 1
  0.9 * lo * length(x)^(-0.2)
}
box <- c("set,n,stat1,stat2,stat3,stat4,stat5,n_out")
outl <- c("set,value")
hst <- c("set,bin,lower,upper,count,density")
den <- c("set,g,bw,kde,normal")
for (s in seq_len(ncol(V))) {
  x <- V[, s]
  b <- boxplot.stats(x)
  box <- c(box, paste(s, length(x), paste(num(b$stats), collapse = ","), length(b$out), sep = ","))
  if (length(b$out)) outl <- c(outl, paste(s, num(b$out), sep = ","))
  br <- seq(min(x), max(x), length.out = nclass.Sturges(x) + 1)
  h <- hist(x, breaks = br, plot = FALSE)
  hst <- c(hst, paste(s, seq_along(h$counts), num(head(br, -1)), num(br[-1]), h$counts,
                      num(h$density), sep = ","))
  bw <- nrd0(x)
  stopifnot(abs(bw - bw.nrd0(x)) <= 1e-15 * bw)
  g <- seq(min(x), max(x), length.out = 15)
  kde <- sapply(g, function(t) sum(dnorm(t, x, bw)) / length(x))
  den <- c(den, paste(s, num(g), num(bw), num(kde), num(dnorm(g, mean(x), sd(x))), sep = ","))
}
writeLines(box, file.path(out_dir, "stats_box.csv"))
writeLines(outl, file.path(out_dir, "stats_outliers.csv"))
writeLines(hst, file.path(out_dir, "stats_hist.csv"))
writeLines(den, file.path(out_dir, "stats_density.csv"))

W <- as.matrix(read.csv("tests/reference/postfit/warpbreaks_samples.csv"))
cell <- function(cols) { v <- numeric(12); v[cols] <- 1; v }
C <- rbind(AL = cell(c(1, 2, 4, 7)), AM = cell(c(1, 2, 5, 8)), AH = cell(c(1, 2, 6, 9)))
A <- W %*% t(C)
writeLines(c(paste(rownames(C), collapse = ","),
             apply(A, 1, function(v) paste(num(v), collapse = ","))),
           file.path(out_dir, "slice_values.csv"))
