# Reference values of tests/programs/lsm_slice.qor: slices of the wool*tension
# LS-means of warpbreaks, analysis of means, the simulated adjustment, the
# step-down Bonferroni (Holm) adjustment, and odds ratios of a logit fit.
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_lsm_slice.R
# Writes tests/reference/lsmeans/lsm_slice_expected.csv (a header of the
# quantities' names and one row of their values, 17 significant digits).
suppressMessages({
  library(emmeans)
  library(multcomp)
  library(mvtnorm)
})
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)

wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
wb$wool <- factor(wb$wool, levels = c("A", "B"))
fit <- lm(breaks ~ wool * tension, data = wb)
df2 <- df.residual(fit)

# The joint F that the LS-means of one slice are equal, from the rows of
# pairs() in that slice (emmeans' joint test prints F rounded, so F and p
# are formed here from the same rows and checked against it).
put_slice_test <- function(prefix, emm_by, by) {
  j <- as.data.frame(test(pairs(emm_by), joint = TRUE, by = by))
  pr <- pairs(emm_by)
  L <- pr@linfct
  groups <- pr@grid[[by]]
  for (g in seq_along(levels(groups))) {
    Lg <- L[groups == levels(groups)[g], , drop = FALSE]
    est <- drop(Lg %*% coef(fit))
    V <- Lg %*% vcov(fit) %*% t(Lg)
    r <- qr(V)$rank
    f <- drop(t(est) %*% MASS::ginv(V) %*% est) / r
    stopifnot(r == j$df1[g], abs(f - j$F.ratio[g]) < 5e-3)
    key <- function(n) sprintf("%s%d_%s", prefix, g, n)
    put(key("numdf"), r)
    put(key("dendf"), df2)
    put(key("f"), f)
    put(key("p"), pf(f, r, df2, lower.tail = FALSE))
  }
}
# joint_tests(fit, by = "wool") gives the same F for tension within wool.
jt <- as.data.frame(joint_tests(fit, by = "wool"))
emm_tw <- emmeans(fit, ~ tension | wool)
put_slice_test("s_w", emm_tw, "wool")
stopifnot(abs(jt$F.ratio - unlist(out[c("s_w1_f", "s_w2_f")])) < 5e-3)
emm_wt <- emmeans(fit, ~ wool | tension)
put_slice_test("s_t", emm_wt, "tension")

put_rows <- function(prefix, s, lower = "lower.CL", upper = "upper.CL") {
  s <- as.data.frame(s)
  for (i in seq_len(nrow(s))) {
    key <- function(n) sprintf("%s%d_%s", prefix, i, n)
    put(key("est"), s$estimate[i])
    put(key("se"), s$SE[i])
    put(key("df"), s$df[i])
    put(key("t"), s$t.ratio[i])
    put(key("p"), s$p.value[i])
    put(key("lower"), if (lower %in% names(s)) s[[lower]][i] else Inf)
    put(key("upper"), if (upper %in% names(s)) s[[upper]][i] else Inf)
    if ("p.adj" %in% names(s)) put(key("adjp"), s$p.adj[i])
    if ("adj.lower" %in% names(s)) put(key("adjlower"), s$adj.lower[i])
    if ("adj.upper" %in% names(s)) put(key("adjupper"), s$adj.upper[i])
  }
}
# Differences of tension inside each wool, unadjusted, rows of wool A then B.
put_rows("sd_none", summary(pairs(emm_tw, adjust = "none"), infer = TRUE))
# Tukey inside each slice: a family per wool.
tk <- as.data.frame(summary(pairs(emm_tw, adjust = "none"), infer = TRUE))
tk_adj <- as.data.frame(summary(pairs(emm_tw, adjust = "tukey"), infer = TRUE))
tk$p.adj <- tk_adj$p.value
tk$adj.lower <- tk_adj$lower.CL
tk$adj.upper <- tk_adj$upper.CL
put_rows("sd_tukey", tk)
# Against the control tension M inside wool B (texts 'B' 'M').
put_rows("sd_ctl", summary(contrast(emmeans(fit, ~ tension | wool), "trt.vs.ctrl", ref = 2,
                                    adjust = "none"), infer = TRUE)[3:4, ])

# Analysis of means: each tension against the (equally weighted, the design
# being balanced) mean of the three, unadjusted and with Bonferroni's
# adjustment.
emt <- emmeans(fit, ~ tension)
an <- as.data.frame(summary(contrast(emt, "eff", adjust = "none"), infer = TRUE))
an_bon <- as.data.frame(summary(contrast(emt, "eff", adjust = "bonferroni"), infer = TRUE))
an$p.adj <- an_bon$p.value
an$adj.lower <- an_bon$lower.CL
an$adj.upper <- an_bon$upper.CL
put_rows("anom", an)

# All pairs: the studentized range (exact) that the simulated adjustment
# estimates, and the critical values at coverage 0.95 -/+ 3 x 0.005.
pw <- as.data.frame(summary(pairs(emt, adjust = "none"), infer = TRUE))
pw_tk <- as.data.frame(summary(pairs(emt, adjust = "tukey"), infer = TRUE))
pw$p.adj <- pw_tk$p.value
pw$adj.lower <- pw_tk$lower.CL
pw$adj.upper <- pw_tk$upper.CL
put_rows("sim", pw)
put("sim_crit_low", qtukey(0.95 - 3 * 0.005, 3, df2) / sqrt(2))
put("sim_crit_high", qtukey(0.95 + 3 * 0.005, 3, df2) / sqrt(2))

# Step-down Bonferroni (Holm) over the three differences.
L <- pairs(emt)@linfct
g <- glht(fit, linfct = L)
put_rows("holm", data.frame(estimate = pw$estimate, SE = pw$SE, df = pw$df,
                            t.ratio = pw$t.ratio, p.value = pw$p.value,
                            p.adj = summary(g, test = adjusted("holm"))$test$pvalues))

# Odds ratios of the alcohol groups in the logit fit of esoph: each ordered
# pair of levels by its texts, exp of the unadjusted difference and limits.
d <- read.csv(file.path(dir, "esoph_logit.csv"), stringsAsFactors = TRUE)
gl <- glm(p ~ agegp + alcgp, family = binomial, data = d, weights = n)
ea <- emmeans(gl, ~ alcgp)
pa <- as.data.frame(confint(pairs(ea, adjust = "none")))
lv <- levels(d$alcgp)
for (i in seq_len(nrow(pa))) {
  parts <- strsplit(as.character(pa$contrast[i]), " - ", fixed = TRUE)[[1]]
  # Levels with signs in their texts are written in parentheses.
  a <- gsub("^\\(|\\)$", "", parts[1])
  b <- gsub("^\\(|\\)$", "", parts[2])
  stopifnot(a %in% lv, b %in% lv)
  put(sprintf("or_%s_%s_or", a, b), exp(pa$estimate[i]))
  put(sprintf("or_%s_%s_lower", a, b), exp(pa$asymp.LCL[i]))
  put(sprintf("or_%s_%s_upper", a, b), exp(pa$asymp.UCL[i]))
  put(sprintf("or_%s_%s_or", b, a), exp(-pa$estimate[i]))
  put(sprintf("or_%s_%s_lower", b, a), exp(-pa$asymp.UCL[i]))
  put(sprintf("or_%s_%s_upper", b, a), exp(-pa$asymp.LCL[i]))
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_slice_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
