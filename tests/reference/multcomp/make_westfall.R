# Reference values of the step-down multivariate t with logical constraints
# (truncated closed testing over the largest sets of hypotheses that can be
# true together) for all pairs of four means: multcomp's adjusted("Westfall"),
# beside adjusted("free") and adjusted("Shaffer"), on the cell means of four
# unbalanced groups (5, 7, 6, 8 values, listed below).
# Run from the repository root:
#   Rscript tests/reference/multcomp/make_westfall.R
# Writes tests/reference/multcomp/westfall.csv: the four means, their
# variances (independent), the df, then westfall_p1..6, free_p1..6,
# shaffer_p1..6 for the pairs (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), and
# the largest error multcomp states for its multivariate t (error).
suppressMessages(library(multcomp))
f <- factor(rep(c("a", "b", "c", "d"), times = c(5, 7, 6, 8)))
y <- c(12.29, 8.8, 9.31, 9.59, 9.03, 9.85, 11.55, 10.68, 10.95, 12.99, 11.16, 13.52, 14.18,
       12.22, 13.8, 12.37, 11.01, 11.59, 12.2, 13.19, 13.04, 12.91, 13.51, 10.81, 13.47, 12.38)
fit <- lm(y ~ f - 1)
K <- rbind(c(1, -1, 0, 0), c(1, 0, -1, 0), c(1, 0, 0, -1), c(0, 1, -1, 0), c(0, 1, 0, -1),
           c(0, 0, 1, -1))
g <- glht(fit, linfct = K)
out <- list()
for (i in 1:4) out[[sprintf("mean%d", i)]] <- coef(fit)[i]
for (i in 1:4) out[[sprintf("var%d", i)]] <- vcov(fit)[i, i]
out$df <- df.residual(fit)
err <- 0
for (ty in c("Westfall", "free", "Shaffer")) {
  set.seed(1)
  p <- suppressWarnings(summary(g, test = adjusted(ty, abseps = 1e-5, maxpts = 2e5))$test$pvalues)
  e <- attr(p, "error")
  if (!is.null(e)) err <- max(err, e)
  for (i in 1:6) out[[sprintf("%s_p%d", tolower(ty), i)]] <- p[i]
}
out$error <- err
write.csv(as.data.frame(lapply(out, function(v) sprintf("%.17g", unname(v)))),
          "tests/reference/multcomp/westfall.csv", row.names = FALSE, quote = FALSE)
