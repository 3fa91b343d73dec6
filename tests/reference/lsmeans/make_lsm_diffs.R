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
put_joint("wb_w", fit, emmeans(fit, ~wool))
put_joint("wb_wt", fit, emmeans(fit, ~wool * tension))

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_diffs_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
