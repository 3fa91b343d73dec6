# Reference values of KORVEL's PLOTS= option: the observation data of the
# fit diagnostics and fit plots, per observation, from R's lm and glm on R's
# mtcars data (written here as mtcars.csv, am and carb numeric, gear as its
# number and lgear its logarithm, cyl as the texts c4, c6, c8; mtcars_by.csv
# the same sorted by cyl).
#
#   lm        lm(mpg ~ wt + hp): predict, residuals, hatvalues, rstandard,
#             rstudent, cooks.distance and the 95% limits of the mean and of
#             a prediction (predict with interval = "confidence" and
#             "prediction"), and sigma (the root mean square error).
#   weighted  lm(mpg ~ cyl + wt, weights = gear): predict, residuals,
#             hatvalues, rstudent and cooks.distance.
#   logit     glm(am ~ wt, binomial, weights = gear)
#   poisson   glm(carb ~ hp, poisson)
#   offset    glm(carb ~ hp, poisson, offset = lgear)
#   trials    glm(cbind(am, gear - am) ~ wt, binomial): am events out of gear
#             trials
#             predict(type = "response") (the predicted mean; times the
#             trials for events out of trials, the mean count of events), the
#             response residual y - mean, predict(type = "link"), the weight
#             and the trials (1 where there are none).
# For logit and poisson also coef.csv: the intercept and slope, from which
# the test computes the fitted mean along the fit plot's grid.
#
# glm runs with epsilon = 1e-14, then 30 further scoring steps from its
# estimates (as tests/reference/korvel/make_programs.R does).
# Run from this folder: Rscript make_korvel_plots.R
options(digits = 17)
mt <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, hp = mtcars$hp, am = mtcars$am,
                 carb = mtcars$carb, gear = mtcars$gear, lgear = log(mtcars$gear),
                 cyl = paste0("c", mtcars$cyl))
write.csv(format(mt, digits = 17), "mtcars.csv", row.names = FALSE, quote = FALSE)
# The same sorted by cyl, for BY groups.
write.csv(format(mt[order(mt$cyl), ], digits = 17), "mtcars_by.csv", row.names = FALSE,
          quote = FALSE)

fmt <- function(x) sprintf("%.17g", x)
write_table <- function(out, file) {
  text <- sapply(out, fmt)
  writeLines(c(paste(names(out), collapse = ","), apply(text, 1, paste, collapse = ",")), file)
}

fit <- lm(mpg ~ wt + hp, data = mt)
cm <- predict(fit, interval = "confidence", level = 0.95)
pr <- suppressWarnings(predict(fit, interval = "prediction", level = 0.95))
write_table(data.frame(predicted = predict(fit), residual = residuals(fit),
                       leverage = hatvalues(fit), rstandard = rstandard(fit),
                       rstudent = rstudent(fit), cooksd = cooks.distance(fit),
                       lclm = cm[, "lwr"], uclm = cm[, "upr"], lcl = pr[, "lwr"],
                       ucl = pr[, "upr"], rmse = sigma(fit)),
            "lm_obs.csv")

wfit <- lm(mpg ~ cyl + wt, data = mt, weights = gear)
write_table(data.frame(predicted = predict(wfit), residual = residuals(wfit),
                       leverage = hatvalues(wfit), rstudent = rstudent(wfit),
                       cooksd = cooks.distance(wfit)),
            "weighted_obs.csv")

tight <- glm.control(epsilon = 1e-14, maxit = 100)
# The prior weights and the offset of a fit are columns of d.
polished <- function(formula, family, d) {
  f <- glm(formula, family = family, data = d, weights = prior, offset = shift, control = tight)
  for (i in 1:30) {
    f <- glm(formula, family = family, data = d, weights = prior, offset = shift,
             control = tight, start = coef(f))
  }
  f
}
write_glm <- function(name, f, weight, trials = rep(1, nrow(mt))) {
  mu <- predict(f, type = "response") * trials
  write_table(data.frame(predicted = mu, residual = f$y * trials - mu,
                         link = predict(f, type = "link"), weight = weight, trials = trials),
              paste0(name, "_obs.csv"))
}
plain <- cbind(mt, prior = 1, shift = 0)
logit <- suppressWarnings(polished(am ~ wt, binomial(), transform(plain, prior = gear)))
write_glm("logit", logit, mt$gear)
poisson <- polished(carb ~ hp, poisson(), plain)
write_glm("poisson", poisson, rep(1, nrow(mt)))
offset <- polished(carb ~ hp, poisson(), transform(plain, shift = lgear))
write_glm("offset", offset, rep(1, nrow(mt)))
trials <- polished(cbind(am, gear - am) ~ wt, binomial(), plain)
write_glm("trials", trials, rep(1, nrow(mt)), mt$gear)
write_table(data.frame(model = c(1, 2), intercept = c(coef(logit)[1], coef(poisson)[1]),
                       slope = c(coef(logit)[2], coef(poisson)[2])),
            "coef.csv")
