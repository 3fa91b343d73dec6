# Reference tests of a split polynomial effect named in the TEST statement
# (tests/programs/test_poly.qor): the effect of poly(wt / degree=2) stands
# for its two terms, wt and wt^2, each an effect of the model. Type I from
# anova(), Types II and III from car::Anova (the two terms contain neither
# the other, so both types test each term adjusted for the other), on
# mpg ~ wt + I(wt^2) of tests/reference/korvel/programs/mtcars_classes.csv,
# and with cyl before the polynomial.
#
# Writes poly_tests.csv: model (1 polynomial alone, 2 cyl first), type,
# term (1 wt, 2 wt^2), numdf, dendf, f, p.
#
# Run: Rscript make_poly.R (in this folder). Needs car.
options(digits = 17)
suppressPackageStartupMessages(library(car))
mt <- read.csv("../korvel/programs/mtcars_classes.csv", stringsAsFactors = FALSE)
mt$cyl <- factor(mt$cyl)
fits <- list(lm(mpg ~ wt + I(wt^2), data = mt),
             lm(mpg ~ cyl + wt + I(wt^2), data = mt,
                contrasts = list(cyl = "contr.sum")))
rows <- NULL
for (m in seq_along(fits)) {
  fit <- fits[[m]]
  tabs <- list(anova(fit), Anova(fit, type = 2), Anova(fit, type = 3))
  for (type in 1:3) {
    tab <- tabs[[type]]
    for (term in 1:2) {
      name <- c("wt", "I(wt^2)")[term]
      f <- tab[name, "F value"]
      numdf <- tab[name, "Df"]
      rows <- rbind(rows, data.frame(model = m, type = type, term = term, numdf = numdf,
                                     dendf = df.residual(fit), f = f,
                                     p = pf(f, numdf, df.residual(fit), lower.tail = FALSE)))
    }
  }
}
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
writeLines(c(paste(names(rows), collapse = ","),
             apply(rows, 1, function(r) paste(num(r), collapse = ","))),
           "poly_tests.csv")
