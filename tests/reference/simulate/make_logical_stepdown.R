# Reference values of the simulated step-down with logical constraints in
# tests/programs/estimate_simulate.qor: the three tension differences M-L,
# H-L, H-M of the warpbreaks two-way model (breaks ~ wool * tension, tension
# LS-means) adjusted by multcomp's adjusted("Westfall") (step-down maximum |t|
# over the largest sets of hypotheses that can be true together) and, beside
# it, adjusted("free") (no logical constraints), with the largest error
# multcomp states for its multivariate t.
# Run from the repository root:
#   Rscript tests/reference/simulate/make_logical_stepdown.R
# Writes tests/reference/simulate/logical_stepdown.csv: one row of named
# values westfall_p1..3, free_p1..3, error.
suppressMessages({
  library(emmeans)
  library(multcomp)
})
wb <- read.csv("tests/reference/korvel/programs/warpbreaks_lm.csv", stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
emt <- emmeans(fit, ~tension)
K <- rbind(c(-1, 1, 0) %*% emt@linfct, c(-1, 0, 1) %*% emt@linfct,
           c(0, -1, 1) %*% emt@linfct)
g <- glht(fit, linfct = K)
out <- list()
err <- 0
for (ty in c("Westfall", "free")) {
  set.seed(1)
  p <- suppressWarnings(summary(g, test = adjusted(ty, abseps = 1e-6, maxpts = 2e6))$test$pvalues)
  e <- attr(p, "error")
  if (!is.null(e)) err <- max(err, e)
  for (i in 1:3) out[[sprintf("%s_p%d", tolower(ty), i)]] <- p[i]
}
out$error <- err
write.csv(as.data.frame(lapply(out, function(v) sprintf("%.17g", unname(v)))),
          "tests/reference/simulate/logical_stepdown.csv", row.names = FALSE, quote = FALSE)

# The fifteen differences of the six wool x tension LS-means (the same fit):
# adjusted("Westfall"), where the logical constraints of all pairs of six
# means leave many largest sets at each step. Writes
# tests/reference/simulate/lsm_logical_stepdown.csv: one row per difference
# with the codes of its two cells (wool A 1, B 2; tension L 1, M 2, H 3), the
# Westfall p-value and the largest error multcomp states.
emc <- emmeans(fit, ~wool * tension)
pairs <- contrast(emc, "pairwise", adjust = "none")
g15 <- glht(fit, linfct = pairs@linfct)
set.seed(1)
p15 <- suppressWarnings(summary(g15, test = adjusted("Westfall", abseps = 1e-4,
                                                     maxpts = 2e5))$test$pvalues)
cells <- emc@grid
idx <- combn(nrow(cells), 2)
code <- function(i) c(as.integer(cells$wool[i]), as.integer(cells$tension[i]))
out15 <- NULL
for (j in seq_len(ncol(idx))) {
  a <- code(idx[1, j])
  b <- code(idx[2, j])
  out15 <- rbind(out15, data.frame(wool1 = a[1], tension1 = a[2], wool2 = b[1], tension2 = b[2],
                                   p = sprintf("%.17g", p15[j]),
                                   error = sprintf("%.17g", max(attr(p15, "error"), 0))))
}
write.csv(out15, "tests/reference/simulate/lsm_logical_stepdown.csv", row.names = FALSE,
          quote = FALSE)
