# Reference tests of the TEST statement's Tests tables: Type I from anova(),
# Type II from car::Anova(type = 2), Type III from car::Anova(type = 3) on the
# sum-to-zero refit (its hypotheses are those of the estimable functions), on
# R's warpbreaks (balanced) and on warpbreaks without rows 1-5 and 30
# (unbalanced, every cell filled). CHISQ: pchisq(F * NumDF, NumDF, upper);
# DDF=: pf(F, NumDF, ddf, upper).
#
# Writes <case>_tests.csv: type, term (1 wool, 2 tension, 3 wool*tension), numdf, dendf, f, p, chisq, pchisq,
# p_ddf20 and p_ddf10 (the p-values of F on NumDF and 20 or 10 denominator
# df).
#
# Run: Rscript make_test.R (in this folder).
options(digits = 17)
suppressPackageStartupMessages(library(car))

tests_of <- function(d) {
  d$wool <- factor(d$wool)
  d$tension <- factor(d$tension)
  fit <- lm(breaks ~ wool + tension + wool:tension, data = d)
  fit_sum <- update(fit, contrasts = list(wool = contr.sum, tension = contr.sum))
  dfe <- df.residual(fit)
  names_of <- c(wool = "wool", tension = "tension", "wool:tension" = "wool*tension")
  rows <- list()
  add <- function(type, tab) {
    for (term in names(names_of)) {
      f <- tab[term, "F value"]
      numdf <- tab[term, "Df"]
      rows[[length(rows) + 1]] <<- data.frame(
        type = type, term = match(term, names(names_of)), numdf = numdf, dendf = dfe, f = f,
        p = pf(f, numdf, dfe, lower.tail = FALSE),
        chisq = f * numdf, pchisq = pchisq(f * numdf, numdf, lower.tail = FALSE),
        p_ddf20 = pf(f, numdf, 20, lower.tail = FALSE),
        p_ddf10 = pf(f, numdf, 10, lower.tail = FALSE))
    }
  }
  add(1, anova(fit))
  add(2, Anova(fit, type = 2))
  add(3, Anova(fit_sum, type = 3))
  do.call(rbind, rows)
}

wb <- read.csv("../korvel/programs/warpbreaks_lm.csv", stringsAsFactors = FALSE)
write.csv(tests_of(wb), "warpbreaks_tests.csv", row.names = FALSE, quote = FALSE)
unbal <- read.csv("../korvel/programs/warpbreaks_unbal.csv", stringsAsFactors = FALSE)
write.csv(tests_of(unbal), "unbalanced_tests.csv", row.names = FALSE, quote = FALSE)
