# Reference values of tests/programs/lsm_diffs.qor: the joint tests that the
# LS-means of an effect are all equal, from R's emmeans on the same data as
# the program reads.
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_lsm_diffs.R
# Writes tests/reference/lsmeans/lsm_diffs_expected.csv (a header of the
# quantities' names and one row of their values, 17 significant digits).
suppressMessages(library(emmeans))
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
# The Wald F of all pairwise differences of the LS-means (the rows of
# pairs(emm)), reduced to their rank: emmeans' test(..., joint = TRUE) gives
# the same df but prints F rounded, so F and p are formed here from its rows.
put_joint <- function(prefix, fit, emm) {
  j <- test(pairs(emm), joint = TRUE)
  L <- pairs(emm)@linfct
  est <- drop(L %*% coef(fit))
  V <- L %*% vcov(fit) %*% t(L)
  r <- qr(V)$rank
  f <- drop(t(est) %*% MASS::ginv(V) %*% est) / r
  stopifnot(r == j$df1, abs(f - j$F.ratio) < 5e-4)
  df2 <- df.residual(fit)
  put(paste0(prefix, "_numdf"), r)
  put(paste0(prefix, "_dendf"), df2)
  put(paste0(prefix, "_f"), f)
  put(paste0(prefix, "_p"), pf(f, r, df2, lower.tail = FALSE))
  put(paste0(prefix, "_chisq"), r * f)
  put(paste0(prefix, "_pchisq"), pchisq(r * f, r, lower.tail = FALSE))
}

# --- warpbreaks: breaks ~ wool * tension, tension in the order L, M, H ---
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
put_joint("wb_t", fit, emmeans(fit, ~tension))
# The same test under the Hotelling-type conversion of F (a procedure's
# FADJUST=HOTELLING): F (df + 1 - r) / df on df + 1 - r denominator df.
local({
  r <- out[["wb_t_numdf"]]
  df2 <- out[["wb_t_dendf"]]
  f <- out[["wb_t_f"]] * (df2 + 1 - r) / df2
  put("wb_t_hotelling_dendf", df2 + 1 - r)
  put("wb_t_hotelling_f", f)
  put("wb_t_hotelling_p", pf(f, r, df2 + 1 - r, lower.tail = FALSE))
})
put_joint("wb_w", fit, emmeans(fit, ~wool))
put_joint("wb_wt", fit, emmeans(fit, ~wool * tension))

# Differences of the tension LS-means, row by row: estimate, standard error,
# df, t, p and limits, unadjusted and under each closed-form adjustment.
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
  }
}
emt <- emmeans(fit, ~tension)
put_rows("d_none", summary(pairs(emt, adjust = "none"), infer = TRUE))
for (a in c("tukey", "bonferroni", "sidak", "scheffe")) {
  put_rows(paste0("d_", a), summary(pairs(emt, adjust = a), infer = TRUE))
}
# Against the control L: two-sided (multivariate t), and
# one-sided unadjusted; CONTROLL shows control minus level, so its estimate
# and its lower limit are minus R's estimate and upper limit (same p).
# The Dunnett values from mvtnorm at abseps = 1e-6 (emmeans' "mvt" works
# at its coarser default accuracy).
set.seed(1)
d <- as.data.frame(summary(contrast(emt, "trt.vs.ctrl", ref = 1, adjust = "none"), infer = TRUE))
cv <- vcov(contrast(emt, "trt.vs.ctrl", ref = 1))
corr <- cov2cor(cv)
# The critical value as the root of the two-sided probability (qmvt stops at
# its own coarser probability tolerance).
two_sided <- function(q) {
  mvtnorm::pmvt(lower = rep(-q, 2), upper = rep(q, 2), df = 48, corr = corr, abseps = 1e-6)[1]
}
crit <- uniroot(function(q) two_sided(q) - 0.95, c(1.5, 4), tol = 1e-10)$root
d$p.value <- sapply(abs(d$t.ratio), function(t) {
  1 - mvtnorm::pmvt(lower = rep(-t, 2), upper = rep(t, 2), df = 48, corr = corr,
                    abseps = 1e-6)[1]
})
d$lower.CL <- d$estimate - crit * d$SE
d$upper.CL <- d$estimate + crit * d$SE
put_rows("d_dunnett", d)
put_rows("d_ctlu", summary(contrast(emt, "trt.vs.ctrl", ref = 1, adjust = "none", side = ">"),
                           infer = TRUE))
s <- as.data.frame(summary(contrast(emt, "trt.vs.ctrl", ref = 1, adjust = "none", side = "<"),
                           infer = TRUE))
s$estimate <- -s$estimate
s$t.ratio <- -s$t.ratio
s$lower.CL <- -s$upper.CL
s$upper.CL <- Inf
put_rows("d_ctll", s)
# The same under Bonferroni's adjustment of the two one-sided comparisons.
s <- as.data.frame(summary(contrast(emt, "trt.vs.ctrl", ref = 1, adjust = "bonferroni",
                                    side = "<"), infer = TRUE))
s$estimate <- -s$estimate
s$t.ratio <- -s$t.ratio
s$lower.CL <- -s$upper.CL
s$upper.CL <- Inf
put_rows("d_ctll_bon", s)
# The control named by its text: M, the second level.
put_rows("d_ctlm", summary(contrast(emt, "trt.vs.ctrl", ref = 2, adjust = "none"), infer = TRUE))

# Connecting letters of a one-way step under Tukey: for each pair of levels,
# 1 when they share a letter in multcomp's compact letter display.
suppressMessages(library(multcomp))
g <- glht(lm(breaks ~ tension, data = wb), linfct = mcp(tension = "Tukey"))
letters <- cld(g)$mcletters$Letters
lv <- c("L", "M", "H")
for (i in 1:2) for (j in (i + 1):3) {
  a <- strsplit(letters[[lv[i]]], "")[[1]]
  b <- strsplit(letters[[lv[j]]], "")[[1]]
  put(sprintf("lines_share_%s_%s", lv[i], lv[j]), as.numeric(length(intersect(a, b)) > 0))
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_diffs_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
