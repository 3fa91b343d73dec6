# Reference values of the SCORE statement's tests: R's predictions for the
# data sets of tests/reference/korvel/programs, written with 17 digits.
# Run from this directory: Rscript make_score.R
programs <- "../korvel/programs"
out <- function(d, name) {
  write.csv(format(d, digits = 17), paste0(name, ".csv"), row.names = FALSE, quote = FALSE)
}

# Weighted least squares: confidence limits of the mean and prediction
# limits for an observation of its own weight.
d <- read.csv(file.path(programs, "mtcars_wlm.csv"))
d$cyl <- factor(d$cyl)
fit <- lm(mpg ~ wt + cyl, d, weights = w)
cm <- predict(fit, d, se.fit = TRUE, interval = "confidence")
pm <- predict(fit, d, interval = "prediction", weights = d$w)
out(data.frame(Predicted = cm$fit[, "fit"], StdErr = cm$se.fit, Residual = d$mpg - cm$fit[, "fit"],
               LCL = pm[, "lwr"], UCL = pm[, "upr"], LCLM = cm$fit[, "lwr"],
               UCLM = cm$fit[, "upr"]), "mtcars_wlm_score")

# Poisson: the linear predictor with z limits, and the mean; the fit
# converged to 1e-14 (the default 1e-8 leaves the estimates off in their
# seventh digit).
d <- read.csv(file.path(programs, "insectsprays_poisson.csv"))
fit <- glm(count ~ spray, poisson, d, control = glm.control(epsilon = 1e-14, maxit = 100))
z <- qnorm(0.975)
lk <- predict(fit, d, type = "link", se.fit = TRUE)
rs <- predict(fit, d, type = "response", se.fit = TRUE)
out(data.frame(Predicted = lk$fit, StdErr = lk$se.fit, LCLM = lk$fit - z * lk$se.fit,
               UCLM = lk$fit + z * lk$se.fit, Mean = rs$fit, StdErrMean = rs$se.fit,
               LCLMMean = exp(lk$fit - z * lk$se.fit), UCLMMean = exp(lk$fit + z * lk$se.fit),
               Residual = d$count - rs$fit), "insectsprays_poisson_score")

# Events out of trials (probit): the mean, its standard error and the
# residual events / trials minus the mean.
d <- read.csv(file.path(programs, "esoph_trials.csv"))
fit <- glm(cbind(ncases, n - ncases) ~ agegp + alcgp, binomial("probit"), d,
           control = glm.control(epsilon = 1e-14, maxit = 100))
rs <- predict(fit, d, type = "response", se.fit = TRUE)
out(data.frame(Mean = rs$fit, StdErrMean = rs$se.fit, Residual = d$ncases / d$n - rs$fit),
    "esoph_trials_score")

# Zero-inflated Poisson (the fitted-model builder's bioChemists fit, as
# tests/reference/postfit/make_fixtures.R makes it): the probability of the
# zero part and the zero-inflated mean (1 - PZero) mu for every observation.
suppressPackageStartupMessages(library(pscl))
bd <- read.csv("../postfit/biochemists_data.csv")
bd$fem <- factor(bd$fem, levels = sort(unique(bd$fem)))
contrasts(bd$fem) <- contr.treatment(levels(bd$fem), base = nlevels(bd$fem))
fit <- zeroinfl(art ~ fem + ment | ment, data = bd, dist = "poisson",
                control = zeroinfl.control(reltol = 1e-12))
out(data.frame(PZero = predict(fit, bd, type = "zero"),
               Mean = predict(fit, bd, type = "response")), "biochemists_zeroinfl_score")

# One model per BY group (supp): each observation is predicted by its own
# group's fit, with the confidence limits of the mean, in data order.
d <- read.csv(file.path(programs, "toothgrowth_by.csv"))
rows <- lapply(split(seq_len(nrow(d)), d$supp), function(i) {
  fit <- lm(len ~ dose, d, subset = i)
  p <- predict(fit, d[i, ], interval = "confidence")
  data.frame(Row = i, Predicted = p[, "fit"], LCLM = p[, "lwr"], UCLM = p[, "upr"])
})
tg <- do.call(rbind, rows)
tg <- tg[order(tg$Row), ]
out(tg[, c("Predicted", "LCLM", "UCLM")], "toothgrowth_by_score")

# A two-way model with its interaction (wool*tension, unbalanced): a design
# row of 12 columns has 4 nonzero ones, so the variance of a prediction runs
# over those only; the confidence limits of the mean and the prediction
# limits of one observation.
d <- read.csv(file.path(programs, "warpbreaks_unbal.csv"))
fit <- lm(breaks ~ wool * tension, d)
cm <- predict(fit, d, se.fit = TRUE, interval = "confidence")
pm <- predict(fit, d, interval = "prediction")
out(data.frame(Predicted = cm$fit[, "fit"], StdErr = cm$se.fit, LCLM = cm$fit[, "lwr"],
               UCLM = cm$fit[, "upr"], LCL = pm[, "lwr"], UCL = pm[, "upr"]),
    "warpbreaks_unbal_score")

# The checks of tests/scoring/score_checks_test.cpp: limits at another
# confidence level and with given degrees of freedom, and the values used when
# the scored data lack a role variable (a weight, the frequency or the trials:
# the value 1), with the scored data sets that lack them.
# Weighted least squares mpg ~ wt + cyl: 90% limits of the mean, 95% limits
# of the mean on 3 degrees of freedom, and 95% prediction limits of an
# observation of weight 1 (the scored data hold no weight).
d <- read.csv(file.path(programs, "mtcars_wlm.csv"))
d$cyl <- factor(d$cyl)
fit <- lm(mpg ~ wt + cyl, d, weights = w)
cm90 <- predict(fit, d, se.fit = TRUE, interval = "confidence", level = 0.90)
t3 <- qt(0.975, 3)
p1 <- predict(fit, d, interval = "prediction", weights = 1)
out(data.frame(Predicted = cm90$fit[, "fit"], StdErr = cm90$se.fit,
               LCLM90 = cm90$fit[, "lwr"], UCLM90 = cm90$fit[, "upr"],
               LCLMdf3 = cm90$fit[, "fit"] - t3 * cm90$se.fit,
               UCLMdf3 = cm90$fit[, "fit"] + t3 * cm90$se.fit,
               LCLw1 = p1[, "lwr"], UCLw1 = p1[, "upr"]), "mtcars_wlm_checks")
raw <- read.csv(file.path(programs, "mtcars_wlm.csv"), colClasses = "character")
write.csv(raw[, setdiff(names(raw), c("w", "f"))], "mtcars_noroles.csv", row.names = FALSE,
          quote = FALSE)
# The same rows with the model's variables in another order and without am,
# which the tests' fits list as a classification variable outside the model.
write.csv(raw[, c("w", "cyl", "wt", "mpg")], "mtcars_reordered.csv", row.names = FALSE,
          quote = FALSE)

# Events out of trials (probit) scored on data without the trials: each
# observation counts one trial, so the residual is the events minus the mean.
d <- read.csv(file.path(programs, "esoph_trials.csv"))
fit <- glm(cbind(ncases, n - ncases) ~ agegp + alcgp, binomial("probit"), d,
           control = glm.control(epsilon = 1e-14, maxit = 100))
rs <- predict(fit, d, type = "response")
out(data.frame(Mean = rs, Residual = d$ncases - rs), "esoph_notrials_checks")
raw <- read.csv(file.path(programs, "esoph_trials.csv"), colClasses = "character")
write.csv(raw[, setdiff(names(raw), "n")], "esoph_notrials.csv", row.names = FALSE, quote = FALSE)

# Frequencies as repeated observations (mpg ~ wt + cyl with freq f) scored on
# data without the frequencies: predictions and their limits do not depend on
# the frequency of the scored observation.
d <- read.csv(file.path(programs, "mtcars_freq.csv"))
d$cyl <- factor(d$cyl)
fit <- lm(mpg ~ wt + cyl, d[rep(seq_len(nrow(d)), d$f), ])
cm <- predict(fit, d, interval = "confidence")
out(data.frame(Predicted = cm[, "fit"], LCLM = cm[, "lwr"], UCLM = cm[, "upr"]),
    "mtcars_freq_checks")
