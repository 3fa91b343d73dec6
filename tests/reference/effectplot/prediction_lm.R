# Predictions of lm(mpg ~ wt + factor(am), mtcars) on the wt grid
# seq(min(wt), max(wt), length.out = 200) for am = 0 and am = 1, with the
# confidence limits of the mean and the prediction limits (t quantiles on
# the error df, alpha 0.05), and at the 32 observations. The model's
# parameters in the design's layout (intercept, wt, am=0, am=1; the last
# level's column is zero) and the packed lower triangle of their covariance
# (by rows) go in prediction_lm_model.csv.
# Run: Rscript prediction_lm.R  (writes prediction_lm.csv, prediction_lm_model.csv)
mt <- mtcars
mt$am <- factor(mt$am, levels = c("1", "0"))  # the last design level (1) is the reference
fit <- lm(mpg ~ wt + am, mt)
b <- coef(fit)
V <- vcov(fit)
beta <- c(b[1], b[2], b[3], 0)
full <- matrix(0, 4, 4)
full[1:3, 1:3] <- V
packed <- c()
for (i in 1:4) for (j in 1:i) packed <- c(packed, full[i, j])
s2 <- summary(fit)$sigma^2
model <- data.frame(what = c(rep(1, 4), rep(2, 10), 3, 4),
                    value = c(beta, packed, s2, fit$df.residual))
write.csv(model, "prediction_lm_model.csv", row.names = FALSE, quote = FALSE)
grid <- seq(min(mt$wt), max(mt$wt), length.out = 200)
out <- NULL
for (a in c("0", "1")) {
  nd <- data.frame(wt = grid, am = factor(a, levels = c("1", "0")))
  cm <- predict(fit, nd, interval = "confidence")
  pm <- predict(fit, nd, interval = "prediction")
  se <- predict(fit, nd, se.fit = TRUE)$se.fit
  out <- rbind(out, data.frame(am = as.numeric(a), wt = grid, fit = cm[, 1], lclm = cm[, 2],
                               uclm = cm[, 3], lcl = pm[, 2], ucl = pm[, 3], se = se))
}
cm <- predict(fit, mt, interval = "confidence")
pm <- predict(fit, mt, interval = "prediction")
out <- rbind(out, data.frame(am = 10 + as.numeric(as.character(mt$am)), wt = mt$wt,
                             fit = cm[, 1], lclm = cm[, 2], uclm = cm[, 3], lcl = pm[, 2],
                             ucl = pm[, 3], se = predict(fit, mt, se.fit = TRUE)$se.fit))
out$mpg <- c(rep(NA, 400), mt$mpg)
fmt <- function(d) {
  for (k in names(d)) d[[k]] <- ifelse(is.na(d[[k]]), "NA", sprintf("%.17g", d[[k]]))
  d
}
write.csv(fmt(out), "prediction_lm.csv", row.names = FALSE, quote = FALSE)
write.csv(fmt(model), "prediction_lm_model.csv", row.names = FALSE, quote = FALSE)
