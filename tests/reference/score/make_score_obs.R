# Reference values of the per-observation checks of the SCORE statement
# (tests/scoring/score_observation_test.cpp), written with 17 digits.
# Run from this directory: Rscript make_score_obs.R   (needs MASS, nnet)
#
# - mtcars_wlm_df5_score.csv: the weighted least-squares fit of make_score.R
#   with t limits on 5 degrees of freedom (a DF= option): limits of the mean
#   and prediction limits for an observation of its own weight.
# - A response of four levels: warpbreaks' breaks cut at its quartiles into
#   levels 1 to 4, modelled on wool and tension. The data go to
#   ../postfit/warpbreaks4_data.csv (the fitted-model builder reads its data
#   sets there); the fits' members to warpbreaks4_polr.txt and
#   warpbreaks4_multinom.txt in the builder's "key v1 v2 ..." form (see
#   ../postfit/make_fixtures.R for the layout of the parameters: one design
#   column per level, levels in ascending order, the last aliased);
#   predictions to warpbreaks4_polr_score.csv and
#   warpbreaks4_multinom_score.csv, and those of the generalized logit with
#   the covariate x as an offset (every level's linear predictor but the
#   reference's takes it) to warpbreaks4_multinom_offset_score.csv;
#   warpbreaks4x_multinom.txt and its probabilities the generalized logit
#   with a covariate x added.
# - warpbreaks4_overflow_score.csv: the generalized-logit probabilities when
#   800 is added to the intercepts of levels 1 and 2 (linear predictors far
#   above the largest exponent of a double), by the shifted exponentials
#   exp(eta - max eta), which R evaluates without overflow;
#   warpbreaks4_nearbound_score.csv the same with 708.5 added to the
#   intercepts of levels 1, 2 and 3 (exponentials whose sum overflows).
suppressPackageStartupMessages({
  library(MASS)
  library(nnet)
})

num <- function(x) trimws(formatC(as.vector(x), digits = 17, format = "g"))
put <- function(con, key, x) writeLines(paste(c(key, num(x)), collapse = " "), con)
out <- function(d, name) {
  write.csv(format(d, digits = 17), paste0(name, ".csv"), row.names = FALSE, quote = FALSE)
}
lower_rows <- function(a) unlist(lapply(seq_len(nrow(a)), function(r) a[r, seq_len(r)]))
expand <- function(m, at, size) {
  o <- matrix(0, size, size)
  o[at, at] <- m
  o
}

# --- DF= on a least-squares fit ------------------------------------------------
d <- read.csv("../korvel/programs/mtcars_wlm.csv")
d$cyl <- factor(d$cyl)
fit <- lm(mpg ~ wt + cyl, d, weights = w)
p <- predict(fit, d, se.fit = TRUE)
q <- qt(0.975, 5)
s2 <- summary(fit)$sigma^2
hp <- q * sqrt(p$se.fit^2 + s2 / d$w)
out(data.frame(Predicted = p$fit, StdErr = p$se.fit, LCL = p$fit - hp, UCL = p$fit + hp,
               LCLM = p$fit - q * p$se.fit, UCLM = p$fit + q * p$se.fit),
    "mtcars_wlm_df5_score")

# --- A response of four levels -------------------------------------------------
data(warpbreaks)
cuts <- quantile(warpbreaks$breaks, c(0.25, 0.5, 0.75))
y4 <- 1L + findInterval(warpbreaks$breaks, cuts, left.open = TRUE)
# x: a covariate of no meaning (seeded normal draws), so that a design row
# holds other values than 0 and 1.
set.seed(20261215)
wd <- data.frame(y4 = y4, wool = as.character(warpbreaks$wool),
                 tension = as.character(warpbreaks$tension),
                 x = round(rnorm(nrow(warpbreaks), 2, 1.5), 3))
stopifnot(all(table(wd$y4) > 5))
write.csv(wd, "../postfit/warpbreaks4_data.csv", row.names = FALSE, quote = FALSE)
for (v in c("wool", "tension")) {
  wd[[v]] <- factor(wd[[v]], levels = sort(unique(wd[[v]])))
  contrasts(wd[[v]]) <- contr.treatment(levels(wd[[v]]), base = nlevels(wd[[v]]))
}
columns <- unlist(lapply(c("wool", "tension"), function(v) paste0(v, levels(wd[[v]]))))
K <- 4
opened <- function(name, what) {
  con <- file(paste0(name, ".txt"), "w")
  writeLines(paste("#", what), con)
  writeLines("# Written by make_score_obs.R; do not edit.", con)
  con
}

# Cumulative logit: P(Y <= k) = F(alpha_k + x'beta); polr's zeta_k - x'b.
wd$yo <- factor(wd$y4, levels = 1:K, ordered = TRUE)
fit <- polr(yo ~ wool + tension, data = wd, Hess = TRUE,
            control = list(reltol = 1e-14, maxit = 1000))
nb <- length(fit$coefficients)
n_par <- (K - 1) + length(columns)
at <- c(seq_len(K - 1), (K - 1) + match(names(fit$coefficients), columns))
stopifnot(!anyNA(at))
sign <- c(rep(1, K - 1), rep(-1, nb))
order_r <- c(nb + seq_len(K - 1), seq_len(nb))
v <- vcov(fit)[order_r, order_r] * outer(sign, sign)
est <- numeric(n_par)
est[at] <- c(fit$zeta, fit$coefficients) * sign
con <- opened("warpbreaks4_polr", "polr y4 ~ wool + tension; cumulative logit, 4 levels")
put(con, "parameters", est)
put(con, "covariance", lower_rows(expand(v, at, n_par)))
put(con, "nobs", nrow(wd))
close(con)
pr <- predict(fit, wd, type = "probs")
cum <- t(apply(pr, 1, cumsum))[, 1:(K - 1)]
colnames(cum) <- paste0("c", 1:(K - 1))
out(as.data.frame(cum), "warpbreaks4_polr_score")

# Generalized logit: nnet::multinom with level 4 the reference.
wd$yg <- factor(wd$y4, levels = c(4, 1, 2, 3))
fit <- multinom(yg ~ wool + tension, data = wd, Hess = TRUE, trace = FALSE,
                reltol = 1e-14, maxit = 2000)
cf <- coef(fit)
all_cols <- c("(Intercept)", columns)
n_par <- (K - 1) * length(all_cols)
vn <- colnames(vcov(fit))
at <- integer(length(vn))
est <- numeric(n_par)
for (i in seq_along(vn)) {
  parts <- strsplit(vn[i], ":", fixed = TRUE)[[1]]
  level <- match(parts[1], c("1", "2", "3"))
  col <- match(parts[2], all_cols)
  at[i] <- (col - 1) * (K - 1) + level
  est[at[i]] <- cf[parts[1], parts[2]]
}
stopifnot(!anyNA(at))
V <- expand(vcov(fit), at, n_par)
con <- opened("warpbreaks4_multinom",
              "multinom y4 ~ wool + tension; generalized logit, level 4 the reference")
put(con, "parameters", est)
put(con, "covariance", lower_rows(V))
put(con, "nobs", nrow(wd))
close(con)

# The design row x of an observation (intercept, then one indicator per
# level) and level k's coefficient row: x at positions (j - 1)(K - 1) + k.
X <- cbind(1, sapply(columns, function(cn) {
  v <- if (startsWith(cn, "wool")) "wool" else "tension"
  as.numeric(paste0(v, wd[[v]]) == cn)
}))
coef_row <- function(x, k) {
  r <- numeric(n_par)
  if (k < K) r[(seq_along(x) - 1) * (K - 1) + k] <- x
  r
}
# Probabilities, their delta-method standard errors (gradient of p_d in the
# K linear predictors, the reference's being 0) and z limits cut to [0, 1].
# With an offset, every linear predictor but the reference level's takes the
# observation's offset.
glogit_rows <- function(beta, offset = rep(0, nrow(X))) {
  z <- qnorm(0.975)
  rows <- list()
  for (i in seq_len(nrow(X))) {
    L <- t(sapply(seq_len(K), function(k) coef_row(X[i, ], k)))
    eta <- drop(L %*% beta) + c(rep(offset[i], K - 1), 0)
    e <- exp(eta - max(eta))
    p <- e / sum(e)
    S <- L %*% V %*% t(L)
    for (d in seq_len(K)) {
      g <- -p[d] * p
      g[d] <- p[d] * (1 - p[d])
      se <- sqrt(drop(t(g) %*% S %*% g))
      rows[[length(rows) + 1]] <- data.frame(
        Row = i, Level = d, Predicted = p[d], StdErr = se,
        LCLM = max(0, p[d] - z * se), UCLM = min(1, p[d] + z * se))
    }
  }
  do.call(rbind, rows)
}
g <- glogit_rows(est)
fit_g <- fit
# nnet's own probabilities agree with the ones above.
pr <- predict(fit, wd, type = "probs")[, c("1", "2", "3", "4")]
stopifnot(max(abs(pr - matrix(g$Predicted, ncol = K, byrow = TRUE))) < 1e-12)
out(g, "warpbreaks4_multinom_score")
# The same fit with OFFSET=x: the builder's fit of warpbreaks4_multinom.txt
# with the covariate x of the data as the offset.
out(glogit_rows(est, wd$x), "warpbreaks4_multinom_offset_score")

# The same with the covariate: y4 ~ wool + tension + x (its column last).
fit <- multinom(yg ~ wool + tension + x, data = wd, Hess = TRUE, trace = FALSE,
                reltol = 1e-14, maxit = 2000)
cf <- coef(fit)
all_cols_x <- c(all_cols, "x")
n_par_x <- (K - 1) * length(all_cols_x)
vn <- colnames(vcov(fit))
at <- integer(length(vn))
est_x <- numeric(n_par_x)
for (i in seq_along(vn)) {
  parts <- strsplit(vn[i], ":", fixed = TRUE)[[1]]
  at[i] <- (match(parts[2], all_cols_x) - 1) * (K - 1) + match(parts[1], c("1", "2", "3"))
  est_x[at[i]] <- cf[parts[1], parts[2]]
}
stopifnot(!anyNA(at))
con <- opened("warpbreaks4x_multinom",
              "multinom y4 ~ wool + tension + x; generalized logit, level 4 the reference")
put(con, "parameters", est_x)
put(con, "covariance", lower_rows(expand(vcov(fit), at, n_par_x)))
put(con, "nobs", nrow(wd))
close(con)
pr <- predict(fit, wd, type = "probs")[, c("1", "2", "3", "4")]
out(data.frame(Row = rep(seq_len(nrow(wd)), each = K), Level = rep(seq_len(K), nrow(wd)),
               Predicted = as.vector(t(pr))), "warpbreaks4x_multinom_score")
fit <- fit_g

shifted <- est
shifted[1:2] <- shifted[1:2] + 800
out(glogit_rows(shifted), "warpbreaks4_overflow_score")
# Every level but the reference near the bound (708.5 more): each
# exponential is a double, their sum is not.
shifted <- est
shifted[1:3] <- shifted[1:3] + 708.5
# The reference level's probability is below the smallest normal double
# (~2e-308): written as 0, which the test's readers take.
nb <- glogit_rows(shifted)
for (v in c("Predicted", "StdErr", "LCLM", "UCLM")) nb[[v]][abs(nb[[v]]) < 1e-300] <- 0
out(nb, "warpbreaks4_nearbound_score")
