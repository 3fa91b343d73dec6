# Fitted models for the engine's tests: fits that the host's own procedure
# cannot make (mixed models with per-effect and computed denominator degrees
# of freedom, posterior samples, cumulative and generalized-logit multinomial
# models, a zero-inflated model), recorded as the members a fitting procedure
# hands the engine. tests/support/fitted_model_builder reads them.
#
# Each fit writes <name>.txt: lines "key v1 v2 ...", numbers with 17
# significant digits, '#' starting a comment line; and the data the model's
# design is built from as <name>_data.csv (or a shared data file).
#
# Conventions of the recorded members (what the builder hands over as is):
# - Classification effects have one design column per level, levels in
#   ascending order of their formatted values, the last level aliased: the R
#   fits use contr.treatment(n, base = n) so that their reference level is
#   that last level, and
#   the aliased columns get estimate 0 and zero rows and columns of the
#   covariance.
# - Symmetric matrices are recorded as their lower triangle packed by rows
#   (a11, a21, a22, a31, ...), the layout the engine keeps.
# - Cumulative models: P(Y <= k) = F(alpha_k + x'beta), parameters ordered
#   alpha_1 .. alpha_(K-1), then one per design column after the intercept.
#   MASS::polr fits logit P(Y <= k) = zeta_k - x'b, so alpha = zeta, beta = -b.
# - Generalized-logit models: log(P(Y = k) / P(Y = K)) = x'beta_k with the
#   last level K the reference; parameters ordered by design column, and for
#   each column by response level k = 1 .. K-1.
#
# Run: Rscript make_fixtures.R (from this folder). Needs lme4, lmerTest,
# pbkrtest, nlme, MASS, nnet, pscl.
suppressPackageStartupMessages({
  library(lme4)
  library(lmerTest)
  library(pbkrtest)
  library(MASS)
  library(nnet)
  library(pscl)
})

num <- function(x) trimws(formatC(as.vector(x), digits = 17, format = "g"))
put <- function(con, key, x) writeLines(paste(c(key, num(x)), collapse = " "), con)
opened <- function(name, what) {
  con <- file(paste0(name, ".txt"), "w")
  writeLines(paste("#", what), con)
  writeLines("# Written by make_fixtures.R; do not edit.", con)
  con
}
# The lower triangle of a square matrix, packed by rows.
lower_rows <- function(a) unlist(lapply(seq_len(nrow(a)), function(r) a[r, seq_len(r)]))
# Full symmetric matrix with zero rows and columns at the aliased positions:
# `at` gives, for each row of m, its position in the expanded matrix.
expand <- function(m, at, size) {
  out <- matrix(0, size, size)
  out[at, at] <- m
  out
}

# --- Mixed model: lmer(Reaction ~ Days + (Days | Subject)), REML ----------
data(sleepstudy, package = "lme4")
write.csv(data.frame(Subject = as.integer(as.character(sleepstudy$Subject)),
                     Days = sleepstudy$Days, Reaction = sleepstudy$Reaction),
          "sleepstudy_data.csv", row.names = FALSE, quote = FALSE)
fit <- lmer(Reaction ~ Days + (Days | Subject), data = sleepstudy, REML = TRUE)
beta <- fixef(fit)
phi <- as.matrix(vcov(fit))
nobs <- nrow(sleepstudy)
sigma2 <- sigma(fit)^2

# Per-effect denominator df: lmerTest's Satterthwaite df of each fixed effect
# (effects Intercept and Days, one column each).
con <- opened("sleepstudy_dendf", "lmer Reaction ~ Days + (Days | Subject); DenDF by lmerTest")
put(con, "parameters", beta)
put(con, "covariance", lower_rows(phi))
put(con, "nobs", nobs)
put(con, "mse", sigma2)
put(con, "df_error", nobs - length(beta))
put(con, "dendf", summary(fit)$coefficients[, "df"])
close(con)

# Kenward-Roger / Satterthwaite data from pbkrtest: the covariance
# parameters are those of get_SigmaG (the three of the Subject block, then
# the residual variance), W their asymptotic covariance, P_i the derivative
# of X' Sigma^-1 X by parameter i, and the first derivatives handed over are
# G_i = Phi P_i Phi with Phi the covariance of the fixed effects. The second
# derivatives are those of the same sign convention:
# G_ij = Phi (Q_ij + Q_ji - P_i Phi P_j - P_j Phi P_i) Phi, with
# Q_ij = X' Sigma^-1 S_i Sigma^-1 S_j Sigma^-1 X (S_i = d Sigma / d theta_i;
# the second derivatives of Sigma are 0).
sg <- get_SigmaG(fit)
X <- getME(fit, "X")
sigma_inv <- solve(sg$Sigma)
m <- length(sg$G)
P <- lapply(sg$G, function(S) as.matrix(-t(X) %*% sigma_inv %*% S %*% sigma_inv %*% X))
va <- vcovAdj(fit)
P_pbkr <- attr(va, "P")
W <- as.matrix(attr(va, "W"))
for (i in seq_len(m)) stopifnot(max(abs(P[[i]] - P_pbkr[[i]])) <= 1e-8 * max(abs(P[[i]])))
Q <- function(i, j) {
  as.matrix(t(X) %*% sigma_inv %*% sg$G[[i]] %*% sigma_inv %*% sg$G[[j]] %*% sigma_inv %*% X)
}
con <- opened("sleepstudy_krsat",
              "lmer Reaction ~ Days + (Days | Subject); KRSatInfo from pbkrtest")
put(con, "parameters", beta)
put(con, "covariance", lower_rows(phi))
put(con, "nobs", nobs)
put(con, "mse", sigma2)
put(con, "df_error", nobs - length(beta))
put(con, "wij", lower_rows(W))  # packed by rows: W11, W21, W22, ...
for (i in seq_len(m)) put(con, paste0("first_der_", i), lower_rows(phi %*% P[[i]] %*% phi))
k <- 0
for (i in seq_len(m)) {
  for (j in seq_len(i)) {
    G2 <- phi %*% (Q(i, j) + Q(j, i) - P[[i]] %*% phi %*% P[[j]] - P[[j]] %*% phi %*% P[[i]]) %*% phi
    put(con, paste0("second_der_", i, "_", j), lower_rows(G2))
  }
}
put(con, "phi", lower_rows(phi))
# pbkrtest's own Kenward-Roger df, for the df routines that use the record.
put(con, "reference_kr_df_days", Lb_ddf(matrix(c(0, 1), nrow = 1), phi, va))
put(con, "reference_kr_df_joint", KRmodcomp(fit, diag(2))$stats$ddf)
close(con)

# --- Mixed model with unbalanced data: Oats without six rows ----------------
# lmer(yield ~ Variety + nitro + (1 | Block/Variety)) on nlme's Oats without
# rows 1, 2, 7, 20, 33 and 50, REML; Variety coded with its last level the
# reference (contr.treatment, base = the last level), the design's aliased
# column. The KRSatInfo members
# as for sleepstudy above, over the design's five columns (zero rows and
# columns at the aliased one); the references are lmerTest's Type III tests
# with Kenward-Roger and Satterthwaite df.
data(Oats, package = "nlme")
od <- as.data.frame(Oats)[-c(1, 2, 7, 20, 33, 50), ]
od <- data.frame(Block = as.character(od$Block), Variety = gsub(" ", "", as.character(od$Variety)),
                 nitro = od$nitro, yield = od$yield)
write.csv(od, "oats_data.csv", row.names = FALSE, quote = FALSE)
od$Variety <- factor(od$Variety, levels = sort(unique(od$Variety)))
contrasts(od$Variety) <- contr.treatment(levels(od$Variety), base = nlevels(od$Variety))
ofit <- lmer(yield ~ Variety + nitro + (1 | Block / Variety), data = od, REML = TRUE)
ocols <- c("(Intercept)", paste0("Variety", levels(od$Variety)), "nitro")
oat <- match(names(fixef(ofit)), ocols)
stopifnot(!anyNA(oat))
on <- length(ocols)
grow <- function(m) lower_rows(expand(as.matrix(m), oat, on))
ophi <- as.matrix(vcov(ofit))
oest <- numeric(on)
oest[oat] <- fixef(ofit)
osg <- get_SigmaG(ofit)
oX <- getME(ofit, "X")
osigma_inv <- solve(osg$Sigma)
om <- length(osg$G)
oP <- lapply(osg$G, function(S) as.matrix(-t(oX) %*% osigma_inv %*% S %*% osigma_inv %*% oX))
ova <- vcovAdj(ofit)
oQ <- function(i, j) {
  as.matrix(t(oX) %*% osigma_inv %*% osg$G[[i]] %*% osigma_inv %*% osg$G[[j]] %*% osigma_inv %*% oX)
}
con <- opened("oats_krsat", "lmer yield ~ Variety + nitro + (1 | Block/Variety); KRSatInfo from pbkrtest")
put(con, "parameters", oest)
put(con, "covariance", grow(ophi))
put(con, "nobs", nrow(od))
put(con, "mse", sigma(ofit)^2)
put(con, "df_error", nrow(od) - length(fixef(ofit)))
put(con, "wij", lower_rows(as.matrix(attr(ova, "W"))))
for (i in seq_len(om)) put(con, paste0("first_der_", i), grow(ophi %*% oP[[i]] %*% ophi))
for (i in seq_len(om)) {
  for (j in seq_len(i)) {
    G2 <- ophi %*% (oQ(i, j) + oQ(j, i) - oP[[i]] %*% ophi %*% oP[[j]] -
                    oP[[j]] %*% ophi %*% oP[[i]]) %*% ophi
    put(con, paste0("second_der_", i, "_", j), grow(G2))
  }
}
put(con, "phi", grow(ophi))
# The Satterthwaite data of lmerTest (its own covariance-parameter
# parametrization): the asymptotic covariance of the variance parameters and
# the derivatives of the fixed effects' covariance by them.
put(con, "sat_wij", lower_rows(ofit@vcov_varpar))
for (i in seq_along(ofit@Jac_list)) put(con, paste0("sat_first_der_", i), grow(ofit@Jac_list[[i]]))
# The Kenward-Roger adjusted covariance of the fixed effects.
put(con, "kr_covariance", grow(ova))
kr <- anova(ofit, type = 3, ddf = "Kenward-Roger")
sat <- anova(ofit, type = 3, ddf = "Satterthwaite")
put(con, "reference_kr_numdf", kr[, "NumDF"])  # Variety, nitro
put(con, "reference_kr_dendf", kr[, "DenDF"])
put(con, "reference_kr_f", kr[, "F value"])
put(con, "reference_sat_dendf", sat[, "DenDF"])
put(con, "reference_sat_f", sat[, "F value"])
close(con)

# --- Posterior samples: a seeded Gibbs sampler --------------------------------
# y = b0 + b1 x + e on 30 simulated observations; flat prior on b and
# 1 / sigma^2: b | s2 ~ N(bhat, s2 (X'X)^-1), s2 | b ~ SSR(b) / chisq(n).
set.seed(20261215)
n <- 30
x <- round(runif(n, 0, 10), 2)
y <- round(2 + 0.5 * x + rnorm(n), 3)
write.csv(data.frame(x = x, y = y), "gibbs_data.csv", row.names = FALSE, quote = FALSE)
Xg <- cbind(1, x)
xtx_inv <- solve(crossprod(Xg))
bhat <- drop(xtx_inv %*% crossprod(Xg, y))
R <- chol(xtx_inv)
draws <- 200
s2 <- sum((y - Xg %*% bhat)^2) / (n - 2)
samples <- matrix(0, draws, 2)
for (d in seq_len(draws)) {
  b <- bhat + drop(t(R) %*% rnorm(2)) * sqrt(s2)
  s2 <- sum((y - Xg %*% b)^2) / rchisq(1, n)
  samples[d, ] <- b
}
con <- opened("gibbs_samples", "Gibbs sampler for y = b0 + b1 x; posterior samples")
put(con, "nobs", n)
put(con, "percentiles", c(0.025, 0.5, 0.975))
for (d in seq_len(draws)) put(con, "sample", samples[d, ])
# The moments of the samples about their mean, divisor the sample count.
put(con, "reference_mean", colMeans(samples))
put(con, "reference_covariance", lower_rows(cov(samples) * (draws - 1) / draws))
close(con)

# --- Multinomial models on MASS's housing data --------------------------------
# Satisfaction is coded 1 (Low), 2 (Medium), 3 (High); the other factors keep
# their texts, whose ascending order is the design's.
data(housing, package = "MASS")
hd <- data.frame(sat = as.integer(housing$Sat), infl = as.character(housing$Infl),
                 type = as.character(housing$Type), cont = as.character(housing$Cont),
                 freq = housing$Freq)
write.csv(hd, "housing_data.csv", row.names = FALSE, quote = FALSE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
levels_of <- function(v) levels(hd[[v]])
# The design columns after the intercept: one per level of infl, type, cont.
columns <- unlist(lapply(c("infl", "type", "cont"), function(v) paste0(v, levels_of(v))))

# Cumulative logit: MASS::polr.
hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
fit <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
K <- 3
nb <- length(fit$coefficients)
n_par <- (K - 1) + length(columns)
at <- c(seq_len(K - 1), (K - 1) + match(names(fit$coefficients), columns))
stopifnot(!anyNA(at))
sign <- c(rep(1, K - 1), rep(-1, nb))
order_r <- c(nb + seq_len(K - 1), seq_len(nb))  # vcov is (b, zeta): zeta first here
v <- vcov(fit)[order_r, order_r] * outer(sign, sign)
est <- numeric(n_par)
est[at] <- c(fit$zeta, fit$coefficients) * sign
con <- opened("housing_polr", "polr sat ~ infl + type + cont, weights freq; cumulative logit")
put(con, "parameters", est)
put(con, "covariance", lower_rows(expand(v, at, n_par)))
# The Hessian of the negative log-likelihood over every column of the
# design (the engine sweeps it for the estimability basis): M' V^-1 M, M
# taking the design's parameters to the kept ones. A factor's last level is
# 1 minus its other levels: its coefficient adds to every intercept and is
# subtracted from the factor's other levels.
folds <- function(intercepts, position) {
  m <- matrix(0, length(at), n_par)
  m[cbind(seq_along(at), at)] <- 1
  for (v in c("infl", "type", "cont")) {
    lv <- paste0(v, levels_of(v))
    for (r in seq_along(intercepts)) {
      q <- position(lv[length(lv)], r)
      for (t in intercepts[[r]]) m[match(t, at), q] <- 1
      for (l in lv[-length(lv)]) m[match(position(l, r), at), q] <- -1
    }
  }
  m
}
M <- folds(list(seq_len(K - 1)), function(column, r) (K - 1) + match(column, columns))
put(con, "hessian", lower_rows(t(M) %*% solve(v) %*% M))
put(con, "nobs", nrow(hd))
put(con, "freq_sum", sum(hd$freq))
put(con, "minus2_loglik", -2 * as.numeric(logLik(fit)))
close(con)

# Generalized logit: nnet::multinom with the last level the reference.
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
cf <- coef(fit)  # rows: levels 1, 2; columns: (Intercept) and the kept columns
all_cols <- c("(Intercept)", columns)
nc <- length(all_cols)
n_par <- (K - 1) * nc
# vcov names are "level:column", level-major.
vn <- colnames(vcov(fit))
at <- integer(length(vn))
est <- numeric(n_par)
for (i in seq_along(vn)) {
  parts <- strsplit(vn[i], ":", fixed = TRUE)[[1]]
  level <- match(parts[1], c("1", "2"))
  col <- match(parts[2], all_cols)
  at[i] <- (col - 1) * (K - 1) + level
  est[at[i]] <- cf[parts[1], parts[2]]
}
stopifnot(!anyNA(at))
con <- opened("housing_multinom",
              "multinom sat ~ infl + type + cont, weights freq; generalized logit, level 3 the reference")
put(con, "parameters", est)
put(con, "covariance", lower_rows(expand(vcov(fit), at, n_par)))
position <- function(column, r) (match(column, all_cols) - 1) * (K - 1) + r
M <- folds(lapply(seq_len(K - 1), function(r) position("(Intercept)", r)), position)
put(con, "hessian", lower_rows(t(M) %*% solve(vcov(fit)) %*% M))
put(con, "nobs", nrow(hd))
put(con, "freq_sum", sum(hd$freq))
put(con, "minus2_loglik", -2 * as.numeric(logLik(fit)))
close(con)

# --- Zero-inflated Poisson: pscl::zeroinfl on its bioChemists data -----------
# Count part art ~ fem + ment (log link), zero part ~ ment (logit link).
data(bioChemists, package = "pscl")
bd <- data.frame(art = bioChemists$art, fem = as.character(bioChemists$fem),
                 ment = bioChemists$ment)
write.csv(bd, "biochemists_data.csv", row.names = FALSE, quote = FALSE)
bd$fem <- factor(bd$fem, levels = sort(unique(bd$fem)))
contrasts(bd$fem) <- contr.treatment(levels(bd$fem), base = nlevels(bd$fem))
fit <- zeroinfl(art ~ fem + ment | ment, data = bd, dist = "poisson",
                control = zeroinfl.control(reltol = 1e-12))
count_cols <- c("(Intercept)", paste0("fem", levels(bd$fem)), "ment")
p <- length(count_cols)
kz <- length(fit$coefficients$zero)
cn <- names(fit$coefficients$count)
at <- c(match(cn, count_cols), p + seq_len(kz))
stopifnot(!anyNA(at))
joint <- expand(vcov(fit), at, p + kz)
est <- numeric(p)
est[match(cn, count_cols)] <- fit$coefficients$count
con <- opened("biochemists_zeroinfl", "zeroinfl art ~ fem + ment | ment; Poisson, logit zero part")
put(con, "parameters", est)
put(con, "covariance", lower_rows(joint[seq_len(p), seq_len(p)]))
put(con, "zi_gamma", fit$coefficients$zero)
# The last kz rows of the packed joint covariance: row i, its p covariances
# with the count part, then its i + 1 values of the zero part's triangle.
put(con, "zi_cov", unlist(lapply(seq_len(kz), function(i) joint[p + i, seq_len(p + i)])))
put(con, "nobs", nrow(bd))
put(con, "minus2_loglik", -2 * as.numeric(logLik(fit)))
close(con)
