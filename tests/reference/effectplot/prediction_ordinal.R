# Multinomial fits of gear (levels 3, 4, 5) on wt in mtcars, at wt = 2, 3,
# 4 and 5, in the design's parameter layouts:
# - MASS::polr (cumulative logit; R's convention logit P(Y <= k) = zeta_k -
#   eta): parameters (zeta_1, zeta_2, -coef) so that the cumulative linear
#   predictor is beta[k] + wt beta[2]; per point and level k < 3 the
#   cumulative linear predictor, its delta-method standard error and the
#   cumulative probability with plogis(eta -/+ qnorm(0.975) se) limits.
# - nnet::multinom (generalized logit, reference level 3): parameter
#   j C + m belongs to design column j (intercept, wt) and to the level
#   m + 1; per point and level the probability, with its standard error
#   from emmeans(mode = "prob") and p -/+ qnorm(0.975) SE clipped to [0, 1].
# Run: Rscript prediction_ordinal.R  (writes prediction_polr*.csv, prediction_multinom*.csv)
suppressMessages({
  library(MASS)
  library(nnet)
  library(emmeans)
})
mt <- mtcars
mt$gear <- factor(mt$gear)
at <- c(2, 3, 4, 5)
q <- qnorm(0.975)
fmt <- function(d) {
  for (k in names(d)) d[[k]] <- sprintf("%.17g", d[[k]])
  d
}
packed <- function(V) {
  out <- c()
  for (i in seq_len(nrow(V))) for (j in 1:i) out <- c(out, V[i, j])
  out
}

pf <- polr(gear ~ wt, mt, Hess = TRUE)
V <- vcov(pf)  # order: wt, 3|4, 4|5
T <- matrix(0, 3, 3)
T[1, 2] <- 1
T[2, 3] <- 1
T[3, 1] <- -1
beta <- c(pf$zeta, -coef(pf))
W <- T %*% V %*% t(T)
write.csv(fmt(data.frame(what = c(rep(1, 3), rep(2, 6)), value = c(beta, packed(W)))),
          "prediction_polr_model.csv", row.names = FALSE, quote = FALSE)
out <- NULL
for (w in at) {
  for (k in 1:2) {
    l <- c(0, 0, w)
    l[k] <- 1
    eta <- sum(l * beta)
    se <- sqrt(drop(t(l) %*% W %*% l))
    out <- rbind(out, data.frame(wt = w, level = k - 1, eta = eta, se = se, p = plogis(eta),
                                 lclm = plogis(eta - q * se), uclm = plogis(eta + q * se)))
  }
}
write.csv(fmt(out), "prediction_polr.csv", row.names = FALSE, quote = FALSE)

mf <- multinom(gear ~ wt, mt, trace = FALSE, reltol = 1e-12, maxit = 1000)
cf <- coef(mf)  # rows: levels 4, 5; columns: (Intercept), wt
V <- vcov(mf)   # order: 4:(Intercept), 4:wt, 5:(Intercept), 5:wt
perm <- c(1, 3, 2, 4)  # ours: (int, 4), (int, 5), (wt, 4), (wt, 5)
beta <- c(cf[1, 1], cf[2, 1], cf[1, 2], cf[2, 2])
write.csv(fmt(data.frame(what = c(rep(1, 4), rep(2, 10)),
                         value = c(beta, packed(V[perm, perm])))),
          "prediction_multinom_model.csv", row.names = FALSE, quote = FALSE)
em <- summary(emmeans(mf, ~ gear | wt, at = list(wt = at), mode = "prob"))
pr <- predict(mf, data.frame(wt = at), type = "probs")
out <- NULL
for (i in seq_along(at)) {
  for (k in 1:3) {
    row <- em[em$wt == at[i] & em$gear == levels(mt$gear)[k], ]
    p <- row$prob
    out <- rbind(out, data.frame(wt = at[i], level = k - 1, p = p, predict = pr[i, k],
                                 se = row$SE, lclm = max(0, p - q * row$SE),
                                 uclm = min(1, p + q * row$SE)))
  }
}
write.csv(fmt(out), "prediction_multinom.csv", row.names = FALSE, quote = FALSE)
