# Reference fits for the KORVEL fitting core, from R's lm and glm on data sets
# of R's datasets package. For each case: <case>_data.csv holds the design
# (model.matrix columns x0..), the response y, the prior weight w and the
# frequency f; <case>_expected.csv holds name,value rows: coef_j and se_j
# (NA for aliased columns), p_j (t or Wald z), aic, bic, dispersion, deviance, loglik and rank, as a
# header row of names over one row of values.
# Run: Rscript make_reference.R (in this folder).
options(digits = 17)
tight <- glm.control(epsilon = 1e-14, maxit = 200)

write_case <- function(name, X, y, w, f, fit, dispersion, loglik, pvalues) {
  d <- as.data.frame(X)
  names(d) <- paste0("x", seq_len(ncol(X)) - 1)
  d$y <- y; d$w <- w; d$f <- f
  write.csv(format(d, digits = 17), paste0(name, "_data.csv"), row.names = FALSE, quote = FALSE)
  co <- coef(fit)
  se <- rep(NA_real_, length(co))
  keep <- !is.na(co)
  se[keep] <- sqrt(diag(vcov(fit)))[names(co)[keep]]
  rows <- c(
    setNames(co, paste0("coef_", seq_along(co) - 1)),
    setNames(se, paste0("se_", seq_along(co) - 1)),
    setNames(pvalues, paste0("p_", seq_along(co) - 1)),
    aic = AIC(fit), bic = BIC(fit),
    dispersion = dispersion, deviance = deviance(fit), loglik = as.numeric(loglik),
    rank = fit$rank)
  writeLines(c(paste(names(rows), collapse = ","), paste(sprintf("%.17g", rows), collapse = ",")),
             paste0(name, "_expected.csv"))
}

# The p-value column of the coefficient table (t or z), NA for aliased columns.
pvalues_of <- function(fit, table) {
  p <- setNames(rep(NA_real_, length(coef(fit))), names(coef(fit)))
  p[rownames(table)] <- table[, 4]
  p
}

lm_case <- function(name, formula, data, w = NULL) {
  data$.w <- if (is.null(w)) rep(1, nrow(data)) else w
  fit <- lm(formula, data = data, weights = .w)
  X <- model.matrix(fit)
  y <- model.response(model.frame(fit))
  write_case(name, X, y, data$.w, rep(1, nrow(data)), fit, summary(fit)$sigma^2, logLik(fit),
             pvalues_of(fit, summary(fit)$coefficients))
}

glm_case <- function(name, formula, family, data, w = NULL) {
  data$.w <- if (is.null(w)) rep(1, nrow(data)) else w
  fit <- glm(formula, family = family, data = data, weights = .w, control = tight)
  # With a non-canonical link the scoring iteration converges linearly and
  # the deviance criterion stops it short of the maximum-likelihood
  # estimates: 30 more single steps from the estimates take it there.
  for (k in 1:30) {
    fit <- suppressWarnings(glm(formula, family = family, data = data, weights = .w,
                                start = coef(fit), control = glm.control(epsilon = 1e-14,
                                                                         maxit = 1)))
  }
  X <- model.matrix(fit)
  y <- fit$y
  write_case(name, X, y, data$.w, rep(1, nrow(data)), fit, summary(fit)$dispersion, logLik(fit),
             pvalues_of(fit, summary(fit)$coefficients))
}

# Normal, identity link: classification effects with an interaction.
lm_case("warpbreaks_lm", breaks ~ wool * tension, warpbreaks)
tg <- ToothGrowth
tg$dosef <- factor(tg$dose)
lm_case("toothgrowth_lm", len ~ supp * dosef, tg)
# Weighted least squares with a classification effect and two covariates.
mt <- mtcars
mt$cylf <- factor(mt$cyl)
lm_case("mtcars_wlm", mpg ~ wt + hp + cylf, mt, w = mt$disp / 100)
# Normal-equation conditioning: Longley's macro-economic data.
lm_case("longley_lm", Employed ~ ., longley)
# A singular design: the third covariate is the sum of the first two.
set.seed(7)
sg <- data.frame(a = round(rnorm(20), 3), b = round(rnorm(20), 3), g = gl(2, 10))
sg$c <- sg$a + sg$b
sg$y <- round(1 + sg$a - 2 * sg$b + rnorm(20, sd = 0.3), 3)
lm_case("singular_lm", y ~ a + b + c + g, sg)

# Poisson, log link.
glm_case("warpbreaks_poisson", breaks ~ wool + tension, poisson(), warpbreaks)
glm_case("insectsprays_poisson", count ~ spray, poisson(), InsectSprays)
# Binomial: binary response, three links.
glm_case("mtcars_logit", am ~ wt + hp, binomial("logit"), mt)
glm_case("mtcars_probit", am ~ wt + hp, binomial("probit"), mt)
glm_case("mtcars_cloglog", vs ~ mpg, binomial("cloglog"), mt)
# Binomial proportions with the trial counts as weights.
es <- esoph
es$agegp <- factor(es$agegp, ordered = FALSE)
es$alcgp <- factor(es$alcgp, ordered = FALSE)
es$n <- es$ncases + es$ncontrols
es$p <- es$ncases / es$n
glm_case("esoph_logit", p ~ agegp + alcgp, binomial(), es, w = es$n)
# The log-log link, mu = exp(-exp(-eta)), written out as R has no such link.
loglog <- structure(list(
  linkfun = function(mu) -log(-log(mu)),
  linkinv = function(eta) pmax(pmin(exp(-exp(-eta)), 1 - .Machine$double.eps), .Machine$double.eps),
  mu.eta = function(eta) pmax(exp(-eta - exp(-eta)), .Machine$double.eps),
  valideta = function(eta) TRUE, name = "loglog"), class = "link-glm")
glm_case("mtcars_loglog", vs ~ mpg, binomial(loglog), mt)
# Gamma: log and inverse links.
glm_case("toothgrowth_gamma_log", len ~ supp + dosef, Gamma("log"), tg)
glm_case("mtcars_gamma_inverse", mpg ~ wt + cylf, Gamma("inverse"), mt)
# Inverse Gaussian: canonical 1/mu^2 and log links.
glm_case("mtcars_ig", mpg ~ wt, inverse.gaussian(), mt)
glm_case("mtcars_ig_log", mpg ~ wt + cylf, inverse.gaussian("log"), mt)
