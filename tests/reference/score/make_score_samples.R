# Reference values of SCORE over posterior samples and of the probabilities
# of the multinomial fits with their delta-method standard errors and limits.
# The fits are the fitted-model builder's (tests/reference/postfit/,
# make_fixtures.R there); numbers are written with 17 digits.
# Run from this directory: Rscript make_score_samples.R (needs MASS, nnet).
suppressPackageStartupMessages({
  library(MASS)
  library(nnet)
})
postfit <- "../postfit"
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
out <- function(d, name) {
  d[] <- lapply(d, num)
  write.csv(d, paste0(name, ".csv"), row.names = FALSE, quote = FALSE)
}

# --- Posterior samples ------------------------------------------------------
# The Gibbs sampler's draws of (b0, b1) for y = b0 + b1 x, read from the
# very fixture the builder hands to the engine, so that R sees the same
# numbers. For every observation of gibbs_data.csv the per-draw predictions
# x'b_i are summarised: mean, sd (divisor N - 1) and the equal-tail limits
# quantile(c(a / 2, 1 - a / 2), type = 2) at alpha 0.05 (0.025 x 200 draws
# is a whole number: the two order statistics are averaged) and at alpha
# 0.0333 (3.33 draws: the next order statistic).
lines <- readLines(file.path(postfit, "gibbs_samples.txt"))
draws <- do.call(rbind, lapply(strsplit(grep("^sample ", lines, value = TRUE), " "),
                               function(f) as.numeric(f[-1])))
stopifnot(nrow(draws) == 200, ncol(draws) == 2)
gd <- read.csv(file.path(postfit, "gibbs_data.csv"))
preds <- cbind(1, gd$x) %*% t(draws)  # one row per observation, one column per draw
eqt <- function(a) t(apply(preds, 1, quantile, probs = c(a / 2, 1 - a / 2), type = 2))
q05 <- eqt(0.05)
q0333 <- eqt(0.0333)
# The same draws under a log link (the test hands them with link log):
# with ILINK the summaries of exp(x'b_i); without it the residual
# y - exp(mean of x'b_i), the mean scale taken from the summary's mean.
mu <- exp(preds)
qe <- t(apply(mu, 1, quantile, probs = c(0.025, 0.975), type = 2))
out(data.frame(Mean = rowMeans(preds), SD = apply(preds, 1, sd),
               Lower = q05[, 1], Upper = q05[, 2], Lower0333 = q0333[, 1], Upper0333 = q0333[, 2],
               MeanExp = rowMeans(mu), SDExp = apply(mu, 1, sd), LowerExp = qe[, 1],
               UpperExp = qe[, 2], ResidualLog = gd$y - exp(rowMeans(preds))),
    "gibbs_samples_score")

# --- The multinomial fits on MASS's housing data ----------------------------
# Refitted exactly as make_fixtures.R fits them (same data, coding, options),
# so that coef() and vcov() are those the builder hands to the engine.
hd <- read.csv(file.path(postfit, "housing_data.csv"))
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
X <- model.matrix(~ infl + type + cont, hd)  # one row per observation, kept columns
K <- 3

# Generalized logit, level 3 the reference: eta_k = x'beta_k (k = 1, 2),
# eta_3 = 0, p_k = exp(eta_k) / sum_i exp(eta_i). The delta method on the
# probabilities: with S the 3 x 3 covariance of (eta_1, eta_2, eta_3) (the
# reference's row and column zero) and the gradient of p_d in the etas
# g_i = -p_d p_i (i != d), g_d = p_d (1 - p_d), var(p_d) = g' S g. Limits of
# the mean: max(0, p_d - z se), min(1, p_d + z se), z the standard normal
# quantile at 1 - alpha / 2. Also with DF=1 (Student's t with 1 degree of
# freedom, 12.7), where limits are cut at 0 and at 1 (the data's
# probabilities lie within 8.8 standard errors of 1, so no normal quantile
# reaches the upper cut). Rows: observation-major, levels 1, 2, 3.
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
V <- vcov(fit)  # names "level:column", level-major
cf <- coef(fit)
stopifnot(identical(colnames(cf), colnames(X)))
glogit_rows <- function(z) {
  rows <- vector("list", nrow(X))
  for (o in seq_len(nrow(X))) {
    x <- X[o, ]
    eta <- c(sum(cf["1", ] * x), sum(cf["2", ] * x), 0)
    p <- exp(eta) / sum(exp(eta))
    # d eta_k / d beta: x at level k's coefficients, zero for the reference.
    J <- matrix(0, K, ncol(V), dimnames = list(NULL, colnames(V)))
    J[1, paste0("1:", colnames(X))] <- x
    J[2, paste0("2:", colnames(X))] <- x
    S <- J %*% V %*% t(J)
    se <- sapply(seq_len(K), function(d) {
      g <- -p[d] * p
      g[d] <- p[d] * (1 - p[d])
      sqrt(drop(t(g) %*% S %*% g))
    })
    se_eta <- sqrt(diag(S))
    rows[[o]] <- data.frame(Level = 1:K, Prob = p, StdErrProb = se,
                            LCLMProb = pmax(0, p - z * se), UCLMProb = pmin(1, p + z * se),
                            Eta = eta, StdErrEta = ifelse(1:K == K, NA, se_eta),
                            LCLMEta = ifelse(1:K == K, NA, eta - z * se_eta),
                            UCLMEta = ifelse(1:K == K, NA, eta + z * se_eta))
  }
  do.call(rbind, rows)
}
g05 <- glogit_rows(qnorm(0.975))
stopifnot(isTRUE(all.equal(matrix(g05$Prob, ncol = K, byrow = TRUE),
                           unname(suppressWarnings(predict(fit, hd, type = "probs"))[, c("1", "2", "3")]),
                           tolerance = 1e-12)))
g1 <- glogit_rows(qt(0.975, 1))
stopifnot(any(g1$LCLMProb == 0), any(g1$UCLMProb == 1))
out(cbind(g05, LCLMProbDF1 = g1$LCLMProb, UCLMProbDF1 = g1$UCLMProb), "housing_multinom_score")

# Cumulative logit (MASS::polr): P(Y <= l) = F(eta_l), eta_l = zeta_l - x'b
# for l = 1, 2; its standard error from c' V c with c = (e_l, -x) over
# (zeta, b); limits on the linear scale eta_l -/+ z se; on the mean scale
# F(eta_l), its standard error f(eta_l) se (f the logistic density) and the
# limits F of the linear limits. Rows: observation-major, levels 1, 2.
hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
pf <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
Vp <- vcov(pf)  # (b, zeta)
b <- pf$coefficients
Xb <- X[, names(b), drop = FALSE]
z <- qnorm(0.975)
rows <- vector("list", nrow(X))
for (o in seq_len(nrow(X))) {
  x <- Xb[o, ]
  r <- lapply(seq_len(K - 1), function(l) {
    cvec <- c(-x, as.numeric(seq_len(K - 1) == l))
    eta <- pf$zeta[l] - sum(b * x)
    se <- sqrt(drop(t(cvec) %*% Vp %*% cvec))
    data.frame(Level = l, Eta = eta, StdErrEta = se, LCLMEta = eta - z * se,
               UCLMEta = eta + z * se, Prob = plogis(eta), StdErrProb = dlogis(eta) * se,
               LCLMProb = plogis(eta - z * se), UCLMProb = plogis(eta + z * se))
  })
  rows[[o]] <- do.call(rbind, r)
}
cu <- do.call(rbind, rows)
stopifnot(isTRUE(all.equal(matrix(cu$Prob, ncol = K - 1, byrow = TRUE),
                           unname(t(apply(suppressWarnings(predict(pf, hd, type = "probs")), 1, cumsum))[, 1:2]),
                           tolerance = 1e-10)))
out(cu, "housing_polr_score")

# --- The generalized logit over posterior samples ---------------------------
# The 997 draws of housing_multinom_samples.csv (tests/reference/postfit,
# made by make_warpbreaks_samples.R there), in the engine's layout: design
# column k (0-based; the intercept, then one column per level of infl, type
# and cont, the aliased ones included) of equation b at 2 k + b. For each
# observation and level k = 1, 2 the draws' linear predictors
# eta_ki = x'b_ki summarised (mean, sd, quantile(type = 2) at 0.025 and
# 0.975); with ILINK the probability of level d is its share of the levels'
# sample means m_k = mean_i exp(eta_ki) (m_3 = 1 for the reference level):
# p_d = m_d / (m_1 + m_2 + 1). Rows: observation-major, levels 1, 2, 3.
S <- as.matrix(read.csv(file.path(postfit, "housing_multinom_samples.csv")))
stopifnot(nrow(S) == 997, ncol(S) == 20)
hr <- read.csv(file.path(postfit, "housing_data.csv"))
full <- function(v) outer(hr[[v]], sort(unique(hr[[v]])), "==") * 1
Xf <- cbind(1, full("infl"), full("type"), full("cont"))
stopifnot(ncol(Xf) == 10)
rows <- vector("list", nrow(Xf))
for (o in seq_len(nrow(Xf))) {
  eta <- sapply(1:2, function(b) drop(S[, (0:9) * 2 + b] %*% Xf[o, ]))  # draws x 2
  m <- c(colMeans(exp(eta)), 1)
  q <- apply(eta, 2, quantile, probs = c(0.025, 0.975), type = 2)
  rows[[o]] <- data.frame(Level = 1:3, Prob = m / sum(m), Eta = c(colMeans(eta), 0),
                          SDEta = c(apply(eta, 2, sd), NA), LowerEta = c(q[1, ], NA),
                          UpperEta = c(q[2, ], NA))
}
out(do.call(rbind, rows), "housing_multinom_samples_score")

# --- The cumulative logit over posterior samples ----------------------------
# The 997 draws of housing_polr_samples.csv (tests/reference/postfit, made
# by make_polr_samples.R there), in the engine's layout: the intercepts of
# levels 1 and 2 at 1 and 2, then one parameter per design column after the
# intercept (infl, type and cont, one column per level, the aliased ones
# included). For each observation and level l = 1, 2 the draws' linear
# predictors eta_li = zeta_li + x'beta_i summarised (mean, sd,
# quantile(type = 2) at 0.025 and 0.975); with ILINK the same summaries of
# the draws' cumulative probabilities plogis(eta_li), also at alpha 0.1
# (quantiles at 0.05 and 0.95). Rows: observation-major, levels 1, 2.
S <- as.matrix(read.csv(file.path(postfit, "housing_polr_samples.csv")))
stopifnot(nrow(S) == 997, ncol(S) == 11)
Xc <- cbind(full("infl"), full("type"), full("cont"))
stopifnot(ncol(Xc) == 9)
summ <- function(v, a) c(mean(v), sd(v), quantile(v, c(a / 2, 1 - a / 2), type = 2, names = FALSE))
rows <- vector("list", nrow(Xc))
for (o in seq_len(nrow(Xc))) {
  xb <- drop(S[, 3:11] %*% Xc[o, ])
  r <- lapply(1:2, function(l) {
    eta <- S[, l] + xb
    e <- summ(eta, 0.05)
    p <- summ(plogis(eta), 0.05)
    p10 <- summ(plogis(eta), 0.1)
    data.frame(Level = l, Eta = e[1], SDEta = e[2], LowerEta = e[3], UpperEta = e[4],
               Prob = p[1], SDProb = p[2], LowerProb = p[3], UpperProb = p[4],
               LowerProb10 = p10[3], UpperProb10 = p10[4])
  })
  rows[[o]] <- do.call(rbind, r)
}
out(do.call(rbind, rows), "housing_polr_samples_score")
