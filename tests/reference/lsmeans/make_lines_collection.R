# Tukey-adjusted p-values of the pairwise differences of the tension means of
# the one-way fit breaks ~ tension on warpbreaks (levels in data order L M H),
# and for each pair whether multcomp's compact letter display gives the two
# levels a common letter. The lines of `lsmeans c / diff adjust=tukey lines`
# with `effect c = collection(tension)` test the same differences.
# Run from the repository root: Rscript tests/reference/lsmeans/make_lines_collection.R
suppressMessages({library(emmeans); library(multcomp)})
wb <- warpbreaks
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ tension, data = wb)
pr <- summary(pairs(emmeans(fit, ~tension), adjust = "tukey"))
g <- glht(fit, linfct = mcp(tension = "Tukey"))
letters <- cld(g)$mcletters$Letters
lv <- c("L", "M", "H")
out <- list()
k <- 0
for (i in 1:2) for (j in (i + 1):3) {
  k <- k + 1
  a <- strsplit(letters[[lv[i]]], "")[[1]]
  b <- strsplit(letters[[lv[j]]], "")[[1]]
  out[[sprintf("p_%s_%s", lv[i], lv[j])]] <- pr$p.value[k]
  out[[sprintf("share_%s_%s", lv[i], lv[j])]] <- as.numeric(length(intersect(a, b)) > 0)
}
m <- summary(emmeans(fit, ~tension))
for (i in 1:3) out[[sprintf("mean_%s", lv[i])]] <- m$emmean[i]
v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lines_collection.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
