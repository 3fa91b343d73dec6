# glm(count ~ spray, poisson, InsectSprays): per spray the linear predictor,
# its standard error and the confidence limits of the mean on the count
# scale exp(fit -/+ qnorm(0.975) se.fit); the parameters in the design's
# layout (intercept, sprays A to F; the last level's column is zero) and the
# packed lower triangle of their covariance.
# Run: Rscript prediction_poisson.R  (writes prediction_poisson.csv, prediction_poisson_model.csv)
d <- InsectSprays
d$spray <- factor(d$spray, levels = c("F", "A", "B", "C", "D", "E"))
fit <- glm(count ~ spray, poisson, d)
b <- coef(fit)
V <- vcov(fit)
beta <- c(b, 0)
full <- matrix(0, 7, 7)
full[1:6, 1:6] <- V
packed <- c()
for (i in 1:7) for (j in 1:i) packed <- c(packed, full[i, j])
nd <- data.frame(spray = factor(c("A", "B", "C", "D", "E", "F"), levels = levels(d$spray)))
p <- predict(fit, nd, type = "link", se.fit = TRUE)
q <- qnorm(0.975)
out <- data.frame(level = 0:5, eta = p$fit, se = p$se.fit, mean = exp(p$fit),
                  lclm = exp(p$fit - q * p$se.fit), uclm = exp(p$fit + q * p$se.fit))
fmt <- function(x) sprintf("%.17g", x)
for (k in names(out)) out[[k]] <- fmt(out[[k]])
write.csv(out, "prediction_poisson.csv", row.names = FALSE, quote = FALSE)
model <- data.frame(what = c(rep(1, 7), rep(2, 28)), value = fmt(c(beta, packed)))
write.csv(model, "prediction_poisson_model.csv", row.names = FALSE, quote = FALSE)
