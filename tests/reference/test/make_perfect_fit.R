# A BY-group data set whose middle group fits its model exactly, and the
# Tests tables of the other two groups: Type I from anova(), Type II from
# car::Anova(type = 2), Type III from car::Anova(type = 3) on the sum-to-zero
# refit, of y ~ a + x1 + x2 (a three levels, x1 and x2 continuous).
#
# In g=G2 the response is 5 in every row: the residuals are rounding noise,
# anova() warns that F tests on an essentially perfect fit are unreliable
# and car::Anova stops ("residual sum of squares is 0 (within rounding
# error)"), so that group has no reference row.
#
# Writes ../korvel/programs/by_perfect_fit.csv (g, a, x1, x2, y) and
# perfect_fit_tests.csv: group (1 G1, 3 G3), type, term (1 a, 2 x1, 3 x2),
# numdf, dendf, f, p, chisq (F * NumDF) and pchisq.
#
# Run: Rscript make_perfect_fit.R (in this folder).
options(digits = 17)
suppressPackageStartupMessages(library(car))
set.seed(20260312)

n <- 12
group <- function(g) {
  data.frame(g = g, a = rep(c("A", "B", "C"), length.out = n),
             x1 = round(runif(n, 0, 10), 2), x2 = round(runif(n, 1, 5), 3))
}
g1 <- group("G1")
g1$y <- round(3 + c(A = 0, B = 1.5, C = -1)[g1$a] + 0.4 * g1$x1 - 0.7 * g1$x2 +
                rnorm(n, 0, 1), 2)
g2 <- group("G2")
g2$y <- 5
g3 <- group("G3")
g3$y <- round(1 + c(A = 2, B = 0, C = 0.5)[g3$a] - 0.3 * g3$x1 + 1.1 * g3$x2 +
                rnorm(n, 0, 0.8), 2)
d <- rbind(g1, g2, g3)
write.csv(d, "../korvel/programs/by_perfect_fit.csv", row.names = FALSE, quote = FALSE)

tests_of <- function(d, number) {
  d$a <- factor(d$a)
  fit <- lm(y ~ a + x1 + x2, data = d)
  fit_sum <- update(fit, contrasts = list(a = contr.sum))
  dfe <- df.residual(fit)
  terms <- c("a", "x1", "x2")
  rows <- list()
  add <- function(type, tab) {
    for (term in terms) {
      f <- tab[term, "F value"]
      numdf <- tab[term, "Df"]
      rows[[length(rows) + 1]] <<- data.frame(
        group = number, type = type, term = match(term, terms), numdf = numdf, dendf = dfe,
        f = f, p = pf(f, numdf, dfe, lower.tail = FALSE),
        chisq = f * numdf, pchisq = pchisq(f * numdf, numdf, lower.tail = FALSE))
    }
  }
  add(1, anova(fit))
  add(2, Anova(fit, type = 2))
  add(3, Anova(fit_sum, type = 3))
  do.call(rbind, rows)
}

# What R says of the exact fit, for the record.
perfect <- lm(y ~ factor(a) + x1 + x2, data = g2)
invisible(withCallingHandlers(anova(perfect), warning = function(w) {
  message("g=G2, anova(): ", conditionMessage(w))
  invokeRestart("muffleWarning")
}))
message("g=G2, car::Anova(): ", tryCatch({
  Anova(perfect, type = 2)
  "no error"
}, error = function(e) conditionMessage(e)))

out <- rbind(tests_of(g1, 1), tests_of(g3, 3))
write.csv(out, "perfect_fit_tests.csv", row.names = FALSE, quote = FALSE)
