# Reference values of KORVEL's odds-ratio plot (PLOTS=ODDSRATIO): the odds
# ratios of glm(am ~ wt + cyl, binomial) on mtcars.csv (written by
# make_korvel_plots.R), cyl with its last level c8 the reference: the odds
# ratio of wt per unit and of each other level of cyl against c8, exp of the
# estimate, with the 95% Wald limits exp(confint.default(fit)).
#
# glm runs with epsilon = 1e-14, then 30 further scoring steps from its
# estimates (as make_korvel_plots.R does).
# Run from this folder: Rscript make_odds_ratios.R
options(digits = 17)
mt <- read.csv("mtcars.csv")
mt$cyl <- factor(mt$cyl)
contrasts(mt$cyl) <- contr.treatment(3, base = 3)
tight <- glm.control(epsilon = 1e-14, maxit = 100)
fit <- glm(am ~ wt + cyl, family = binomial(), data = mt, control = tight)
for (i in 1:30) {
  fit <- glm(am ~ wt + cyl, family = binomial(), data = mt, control = tight, start = coef(fit))
}
limits <- confint.default(fit, level = 0.95)
terms <- c("wt", "cyl1", "cyl2")
out <- data.frame(effect = c("wt", "cyl c4 vs c8", "cyl c6 vs c8"),
                  odds_ratio = sprintf("%.17g", exp(coef(fit)[terms])),
                  lower = sprintf("%.17g", exp(limits[terms, 1])),
                  upper = sprintf("%.17g", exp(limits[terms, 2])))
write.csv(out, "odds_ratios.csv", row.names = FALSE, quote = FALSE)
