# Differences of LS-means adjusted with degrees of freedom per comparison, on
# the unbalanced mixed model that the test fixture builder hands the engine
# (tests/reference/postfit/make_fixtures.R: lmer yield ~ Variety + nitro +
# (1 | Block/Variety) on nlme's Oats without six rows, REML).
#
# emmeans gives every difference its own denominator df (Satterthwaite from
# lmerTest, Kenward-Roger from pbkrtest, whose adjusted covariance also gives
# the standard errors), and its Tukey and Bonferroni adjustments take each
# difference's own df: the adjusted p-value ptukey(sqrt(2) |t|, 3, df_i) or
# min(1, 3 p_i), the limits estimate -/+ c_i SE with c_i = qtukey(0.95, 3,
# df_i) / sqrt(2) or qt(1 - 0.05 / 6, df_i).
#
# Writes lsm_adjdfe.csv: method (4 Satterthwaite, 5 Kenward-Roger), adjust
# (0 Tukey, -1 Bonferroni), pair (1 GoldenRain - Marvellous, 2 GoldenRain -
# Victory, 3 Marvellous - Victory), estimate, stderr, df, t, p, adjp,
# adjlower, adjupper.
#
# Run: Rscript make_lsm_adjdfe.R (from this folder). Needs lme4, lmerTest,
# pbkrtest, emmeans.
suppressPackageStartupMessages({
  library(lme4)
  library(lmerTest)
  library(pbkrtest)
  library(emmeans)
})
od <- read.csv("../postfit/oats_data.csv", stringsAsFactors = FALSE)
od$Variety <- factor(od$Variety, levels = sort(unique(od$Variety)))
contrasts(od$Variety) <- contr.treatment(3, base = 3)
fit <- lmer(yield ~ Variety + nitro + (1 | Block / Variety), data = od, REML = TRUE)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
out <- NULL
for (method in c(4, 5)) {
  df_kind <- if (method == 4) "satterthwaite" else "kenward-roger"
  emm <- emmeans(fit, ~Variety, lmer.df = df_kind)
  raw <- summary(pairs(emm, adjust = "none"), infer = c(TRUE, TRUE))
  for (adjust in c(0, -1)) {
    how <- if (adjust == 0) "tukey" else "bonferroni"
    adj <- summary(pairs(emm, adjust = how), infer = c(TRUE, TRUE))
    stopifnot(all.equal(adj$df, raw$df), all.equal(adj$estimate, raw$estimate))
    for (i in seq_len(nrow(raw))) {
      out <- rbind(out, c(method, adjust, i, raw$estimate[i], raw$SE[i], raw$df[i],
                          raw$t.ratio[i], raw$p.value[i], adj$p.value[i],
                          adj$lower.CL[i], adj$upper.CL[i]))
    }
  }
}
colnames(out) <- c("method", "adjust", "pair", "estimate", "stderr", "df", "t", "p", "adjp",
                   "adjlower", "adjupper")
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "lsm_adjdfe.csv")
