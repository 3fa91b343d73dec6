# The data sets of bench_covariate_families: 80 rows of an unbalanced
# one-way layout of k groups (k = 6, 8, 9) with one covariate, y = trt + x,
# written as covariate_families/g<k>.csv (trt, x, y). Beside them, R's
# timings of the same adjustments from the fitted model, the fit and the
# emm made first: emmeans' contrast with the analysis-of-means weights and
# adjust = "mvt", and multcomp's step-down ("free") over all pairs.
# Run from this folder: Rscript covariate_families.R [time]
suppressMessages({
  library(emmeans)
  library(multcomp)
})
set.seed(20240611)
make <- function(k) {
  sizes <- c(20, 5, 14, 8, 11, 6, 9, 4, 3)[1:k]
  sizes <- round(sizes / sum(sizes) * 80)
  sizes[1] <- sizes[1] + 80 - sum(sizes)
  trt <- factor(rep(paste0("t", 1:k), sizes))
  x <- rnorm(80, 10 + as.integer(trt) * 0.3, 2)
  y <- 5 + 0.4 * as.integer(trt) + 0.8 * x + rnorm(80, 0, 1.5)
  d <- data.frame(trt = trt, x = round(x, 4), y = round(y, 4))
  write.csv(d, sprintf("covariate_families/g%d.csv", k), row.names = FALSE, quote = FALSE)
  d
}
sets <- lapply(c(6, 8, 9), make)
names(sets) <- c("6", "8", "9")
if (length(commandArgs(TRUE)) > 0 && commandArgs(TRUE)[1] == "time") {
  for (k in names(sets)) {
    d <- sets[[k]]
    n <- nlevels(d$trt)
    contrasts(d$trt) <- contr.treatment(n, base = n)
    fit <- lm(y ~ trt + x, data = d)
    emm <- emmeans(fit, ~ trt)
    v <- diag(vcov(emm))
    w <- (1 / v) / sum(1 / v)
    L <- diag(n) - matrix(w, n, n, byrow = TRUE)
    anom <- setNames(as.data.frame(t(L)), levels(d$trt))
    t0 <- proc.time()
    invisible(summary(contrast(emm, method = anom, adjust = "mvt"), infer = TRUE))
    cat(sprintf("k %s analysis of means: %.2f s\n", k, (proc.time() - t0)[3]))
    t0 <- proc.time()
    pairs <- as.matrix(contrast(emm, "pairwise")@linfct)
    invisible(summary(glht(fit, linfct = pairs), test = adjusted("free")))
    cat(sprintf("k %s step-down pairs: %.2f s\n", k, (proc.time() - t0)[3]))
  }
}
