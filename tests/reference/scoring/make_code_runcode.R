# Reference predictions for the end-to-end check of the scoring code: a
# program (tests/programs/code_runcode.qor) fits each model, writes its
# scoring code with CODE and runs that code on the fit's own data; the values
# the code computes for each row must equal R's predictions below.
#
# Each case writes runcode_<case>.csv: one row per data row in data order,
# with the columns the generated code makes for that model:
# - single response: p (the predicted mean, predict(type = "response")), and
#   for the Poisson fit e (its deviance contribution, poisson()$dev.resids,
#   the error the code writes for a Poisson response);
# - binomial: p_event and p_nonevent;
# - multinomial (housing, the builder fits of tests/reference/postfit): one
#   probability per response level, p1 .. p3 (predict(type = "probs")), and
#   the error -log p of the observed level (1 + 10 ln 10 at p = 0);
# - zero-inflated Poisson: p (type = "response") and pzero (type = "zero").
#
# The fits are those of the programs and fixture builders that use the same
# data: glm with epsilon = 1e-14, polished by further scoring steps from the
# estimates (see tests/reference/korvel/make_programs.R); predictions do not
# depend on the parameterization, so contr.sum and contr.treatment fits
# give the same values, which the script checks.
#
# Run: Rscript make_code_runcode.R (in this folder). Needs MASS, nnet, pscl.
suppressPackageStartupMessages({
  library(MASS)
  library(nnet)
  library(pscl)
})
options(digits = 17)
programs <- "../korvel/programs"
postfit <- "../postfit"
tight <- glm.control(epsilon = 1e-14, maxit = 100)

# The prior weights are the data's column w_ (1 when not set).
glm_mle <- function(formula, family, data) {
  if (is.null(data$w_)) data$w_ <- 1
  fit <- glm(formula, family = family, data = data, weights = w_, control = tight)
  for (k in 1:30) {
    fit <- suppressWarnings(glm(formula, family = family, data = data, weights = w_,
                                start = coef(fit),
                                control = glm.control(epsilon = 1e-14, maxit = 1)))
  }
  fit
}

write_case <- function(name, frame) {
  write.csv(format(frame, digits = 17), paste0("runcode_", name, ".csv"), row.names = FALSE,
            quote = FALSE)
}

# The same predictions under both codings of the classification variables.
same_under_codings <- function(formula, family, data, classes) {
  fits <- lapply(c("contr.treatment", "contr.sum"), function(coding) {
    d <- data
    for (v in classes) {
      d[[v]] <- factor(d[[v]])
      contrasts(d[[v]]) <- coding
    }
    glm_mle(formula, family, d)
  })
  a <- fitted(fits[[1]])
  b <- fitted(fits[[2]])
  stopifnot(max(abs(a - b) / pmax(abs(a), 1e-300)) < 1e-12)
  fits[[1]]
}

# Poisson counts, log link (link 4).
d <- read.csv(file.path(programs, "insectsprays_poisson.csv"), strip.white = TRUE)
fit <- same_under_codings(count ~ spray, poisson(), d, "spray")
mu <- predict(fit, type = "response")
write_case("insectsprays_poisson",
           data.frame(p = mu, e = poisson()$dev.resids(d$count, mu, rep(1, nrow(d)))))

# Gamma, reciprocal link (link 7).
d <- read.csv(file.path(programs, "mtcars_gamma_inverse.csv"), strip.white = TRUE)
fit <- same_under_codings(mpg ~ wt + cyl, Gamma("inverse"), d, "cyl")
write_case("mtcars_gamma_inverse", data.frame(p = predict(fit, type = "response")))

# Inverse Gaussian, 1/mu^2 link (link 8).
d <- read.csv(file.path(programs, "mtcars_igauss.csv"), strip.white = TRUE)
fit <- glm_mle(mpg ~ wt, inverse.gaussian("1/mu^2"), d)
write_case("mtcars_igauss", data.frame(p = predict(fit, type = "response")))

# Binomial proportions with the links logit, probit, cloglog and loglog
# (links 2, 3, 5, 6); loglog is 1 - cloglog of 1 - p, fitted as such.
loglog <- binomial("cloglog")
loglog$linkfun <- function(mu) -log(-log(mu))
loglog$linkinv <- function(eta) exp(-exp(-eta))
loglog$mu.eta <- function(eta) exp(-eta - exp(-eta))
loglog$link <- "loglog"
for (case in list(list("esoph_logit", binomial("logit")), list("esoph_probit", binomial("probit")),
                  list("esoph_cloglog", binomial("cloglog")), list("esoph_loglog", loglog))) {
  d <- read.csv(file.path(programs, paste0(case[[1]], ".csv")), strip.white = TRUE)
  d$w_ <- d$n
  fit <- same_under_codings(p ~ agegp + alcgp, case[[2]], d, c("agegp", "alcgp"))
  pe <- predict(fit, type = "response")
  write_case(case[[1]], data.frame(p_event = pe, p_nonevent = 1 - pe))
}

# Events out of trials, probit link.
d <- read.csv(file.path(programs, "esoph_trials.csv"), strip.white = TRUE)
fit <- same_under_codings(cbind(ncases, n - ncases) ~ agegp + alcgp, binomial("probit"), d,
                          c("agegp", "alcgp"))
pe <- predict(fit, type = "response")
write_case("esoph_trials", data.frame(p_event = pe, p_nonevent = 1 - pe))

# Multinomial fits of the fixture builder (housing, weights freq), made
# exactly as tests/reference/postfit/make_fixtures.R makes them (the same
# coding and calls), so that the optimizers stop at the same estimates.
hd <- read.csv(file.path(postfit, "housing_data.csv"), strip.white = TRUE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
error_of <- function(p, observed) {
  py <- p[cbind(seq_len(nrow(p)), observed)]
  ifelse(py < 1e-10, 1 + 10 * log(10) - 1e10 * py, -log(py))
}
hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
fit <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
pr <- predict(fit, type = "probs")
write_case("housing_polr", data.frame(p1 = pr[, 1], p2 = pr[, 2], p3 = pr[, 3],
                                      e = error_of(pr, hd$sat)))
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
pr <- predict(fit, type = "probs")[, c("1", "2", "3")]
write_case("housing_multinom", data.frame(p1 = pr[, 1], p2 = pr[, 2], p3 = pr[, 3],
                                          e = error_of(pr, hd$sat)))

# Zero-inflated Poisson of the fixture builder (bioChemists).
bd <- read.csv(file.path(postfit, "biochemists_data.csv"), strip.white = TRUE)
bd$fem <- factor(bd$fem, levels = sort(unique(bd$fem)))
contrasts(bd$fem) <- contr.treatment(levels(bd$fem), base = nlevels(bd$fem))
fit <- zeroinfl(art ~ fem + ment | ment, data = bd, dist = "poisson",
                control = zeroinfl.control(reltol = 1e-12))
write_case("biochemists_zeroinfl", data.frame(p = predict(fit, type = "response"),
                                              pzero = predict(fit, type = "zero")))
