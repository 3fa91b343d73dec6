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
contrasts(bd$fem) <- contr.SAS(levels(bd$fem))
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
