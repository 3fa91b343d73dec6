# Reference values of the LSMESTIMATE program (tests/programs/lsme.qor), from
# R's emmeans on the same data as the program reads.
# Run from the repository root:
#   Rscript tests/reference/lsmestimate/make_lsmestimate.R
# Writes tests/reference/lsmestimate/lsmestimate_expected.csv: a header of
# the quantities' names and one row of their values (17 significant digits).
suppressMessages(library(emmeans))
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
rows <- function(prefix, s, cols, names) {
  for (i in seq_len(nrow(s))) {
    for (j in seq_along(cols)) put(sprintf("%s%d_%s", prefix, i, names[j]), s[[cols[j]]][i])
  }
}
plain <- function(prefix, con) {
  rows(prefix, summary(update(con, adjust = "none"), infer = TRUE),
       c("estimate", "SE", "df", "t.ratio", "p.value", "lower.CL", "upper.CL"),
       c("est", "se", "df", "t", "p", "lower", "upper"))
}
rows_of <- list(LM = c(1, -1, 0), LH = c(1, 0, -1))

# --- warpbreaks, balanced: breaks ~ wool * tension, tension in the order L, M, H ---
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
emm <- emmeans(fit, ~tension)
con <- contrast(emm, rows_of, adjust = "bonferroni")
plain("wb", con)
adj <- summary(con, infer = TRUE)
ci <- confint(con)
for (i in 1:2) {
  put(sprintf("wb%d_adjp", i), adj$p.value[i])
  put(sprintf("wb%d_adjlower", i), ci$lower.CL[i])
  put(sprintf("wb%d_adjupper", i), ci$upper.CL[i])
}
# The joint F test: test(joint = TRUE) gives the df and the p-value but
# rounds its F ratio to 3 decimals, so F is computed from the contrasts'
# L rows and checked against it.
j <- test(con, joint = TRUE)
L <- con@linfct
b <- L %*% coef(fit)
f <- drop(t(b) %*% solve(L %*% vcov(fit) %*% t(L)) %*% b) / nrow(L)
stopifnot(abs(f - j$F.ratio) < 1e-3, abs(pf(f, j$df1, j$df2, lower.tail = FALSE) - j$p.value) < 1e-12)
put("wb_joint_df1", j$df1)
put("wb_joint_df2", j$df2)
put("wb_joint_f", f)
put("wb_joint_p", j$p.value)
# DIVISOR=3: the mean of the three LS-means.
plain("wb_avg", contrast(emm, list(avg = c(1, 1, 1) / 3)))

# --- warpbreaks without rows 1-5 and 30: breaks ~ wool + tension ---
wu <- read.csv(file.path(dir, "warpbreaks_unbal.csv"), stringsAsFactors = TRUE)
wu$tension <- factor(wu$tension, levels = c("L", "M", "H"))
fu <- lm(breaks ~ wool + tension, data = wu)
# BYLEVEL: each level's mean design row, as weights = "cells".
plain("wu_bylevel", contrast(emmeans(fu, ~tension, weights = "cells"), rows_of))
# OM: the wool shares of the whole data, as weights = "proportional".
plain("wu_om", contrast(emmeans(fu, ~tension, weights = "proportional"), rows_of))

values <- vapply(out, function(v) sprintf("%.17g", v), "")
writeLines(c(paste(names(out), collapse = ","), paste(values, collapse = ",")),
             "tests/reference/lsmestimate/lsmestimate_expected.csv")
