# Reference values of the fit diagnostics: per observation the predicted
# value, residual, leverage, RSTUDENT, Cook's D and the 95% limits of the
# mean and of a prediction, and per fit the fit statistics of the
# observation statistics pass, for three fits of R's mtcars data:
#   lm    lm(mpg ~ wt + hp)
#   wlm   lm(mpg ~ wt + hp + factor(cyl), weights = disp / 100)
#   cls   lm(mpg ~ wt + factor(cyl))
#   wcls  lm(mpg ~ wt + factor(cyl), weights = disp / 100)
# The data set mtcars.csv is written here too (cyl as the texts c4, c6, c8),
# with columns the fits do not use, for the tests of the data objects and
# graphs: am and gear as texts, hpq the quartile group of hp (q1 to q4), a
# frequency f (2.5 for the first car, else 1) and the car's name.
# Run from this folder: Rscript make_diagnostics.R
#
# Fit statistics, with n observations, p parameters (the rank), SSE the
# (weighted) residual sum of squares and SST the (weighted) corrected total:
#   R-square and adjusted R-square from summary(fit); RMSE sigma(fit);
#   AIC extractAIC(fit); SBC extractAIC(fit, k = log(n)); Cp = p; and, by
#   the formulas the pass documents, with q = SSE / SST and s = q / (n - p):
#   JP = MSE (n + p) / n, PC = (n + p) q / (n - p), SP = MSE / (n - 1 - p),
#   GMSEP = (n + 1)(n - 2) SP / n, BIC = n log(SSE / n) + 2 (p + 2 - u) u
#   with u = n s / q.
# Cutoffs: leverage 2p/n, RSTUDENT 2, Cook's D 4/n; the leverage group is
# 1 + (|RSTUDENT| > 2) + 2 (leverage > 2p/n).

mt <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, hp = mtcars$hp,
                 cyl = paste0("c", mtcars$cyl), w = mtcars$disp / 100,
                 am = paste0("a", mtcars$am), gear = paste0("g", mtcars$gear),
                 hpq = paste0("q", as.integer(cut(mtcars$hp, quantile(mtcars$hp),
                                                  include.lowest = TRUE))),
                 f = c(2.5, rep(1, 31)), car = gsub(" ", "_", rownames(mtcars)))
write.csv(format(mt, digits = 17), "mtcars.csv", row.names = FALSE, quote = FALSE)
mt$cylf <- factor(mt$cyl)

fmt <- function(x) sprintf("%.17g", x)

write_case <- function(name, fit, w) {
  n <- length(fit$residuals)
  p <- fit$rank
  h <- hatvalues(fit)
  cm <- predict(fit, interval = "confidence", level = 0.95, weights = w)
  pr <- suppressWarnings(predict(fit, interval = "prediction", level = 0.95, weights = w))
  rs <- rstudent(fit)
  group <- 1 + (abs(rs) > 2) + 2 * (h > 2 * p / n)
  out <- data.frame(predicted = fitted(fit), residual = residuals(fit), leverage = h,
                    rstudent = rs, cooksd = cooks.distance(fit),
                    lclm = cm[, "lwr"], uclm = cm[, "upr"], lcl = pr[, "lwr"], ucl = pr[, "upr"],
                    group = group)
  text <- sapply(out, fmt)
  writeLines(c(paste(names(out), collapse = ","), apply(text, 1, paste, collapse = ",")),
             paste0(name, "_obs.csv"))

  s <- summary(fit)
  sse <- sum(w * residuals(fit)^2)
  mse <- sse / fit$df.residual
  ybar <- sum(w * mt$mpg) / sum(w)
  sst <- sum(w * (mt$mpg - ybar)^2)
  q <- sse / sst
  sg <- q / (n - p)
  u <- n * sg / q
  sp <- mse / (n - 1 - p)
  stats <- c(n = n, p = p, edf = fit$df.residual, mse = mse, sst = sst,
             rsquare = s$r.squared, adjrsq = s$adj.r.squared, rmse = sigma(fit),
             aic = extractAIC(fit)[2], sbc = extractAIC(fit, k = log(n))[2], cp = p,
             jp = mse * (n + p) / n, pc = (n + p) * q / (n - p), sp = sp,
             gmsep = (n + 1) * (n - 2) * sp / n,
             bic = n * log(sse / n) + 2 * (p + 2 - u) * u, sigmafull = sg,
             leverage_cutoff = 2 * p / n, rstudent_cutoff = 2, cooksd_cutoff = 4 / n)
  writeLines(c(paste(names(stats), collapse = ","), paste(fmt(stats), collapse = ",")),
             paste0(name, "_fit.csv"))
}

ones <- rep(1, nrow(mt))
write_case("lm", lm(mpg ~ wt + hp, mt), ones)
write_case("wlm", lm(mpg ~ wt + hp + cylf, mt, weights = w), mt$w)
write_case("cls", lm(mpg ~ wt + cylf, mt), ones)
write_case("wcls", lm(mpg ~ wt + cylf, mt, weights = w), mt$w)

# gaps.csv (written by hand): eight observations of which the second (no y)
# and the fifth (no x) cannot be used.
