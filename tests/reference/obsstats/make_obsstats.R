# Reference values of the per-observation regression statistics, from R's
# lm(): the inputs the statistics record takes for each observation and the
# statistics R gives for it. Run from this folder: Rscript make_obsstats.R
#
# Inputs per observation: xvx = hatvalues/w (the leverage before weighting),
# w, observed y, fitted value, mse = sigma^2, t = qt(0.95, df), df, rank.
# Results: leverage, standard error and 90% limits of the mean and of a
# prediction (predict with weights = w), PRESS residual resid/(1-h),
# studentized residual (rstandard), Cook's D, RSTUDENT, DFFITS, COVRATIO and
# the two-sided p-value of RSTUDENT with df - 1 degrees of freedom.

write_case <- function(name, fit, w) {
  h <- hatvalues(fit)
  df <- df.residual(fit)
  s2 <- sigma(fit)^2
  tq <- qt(0.95, df)
  y <- model.response(model.frame(fit))
  cm <- predict(fit, se.fit = TRUE, interval = "confidence", level = 0.9, weights = w)
  pr <- suppressWarnings(predict(fit, interval = "prediction", level = 0.9, weights = w))
  rs <- rstudent(fit)
  out <- data.frame(
    xvx = h / w, weight = w, observed = y, predicted = fitted(fit), mse = s2,
    t_value = rep(tq, length(y)), df_error = df, rank = fit$rank,
    residual = y - fitted(fit), leverage = h, one_minus_h = 1 - h,
    stdp = cm$se.fit, lclm = cm$fit[, "lwr"], uclm = cm$fit[, "upr"],
    stdi = sqrt(cm$se.fit^2 + s2 / w), lcl = pr[, "lwr"], ucl = pr[, "upr"],
    press = residuals(fit) / (1 - h), cooksd = cooks.distance(fit),
    stdr = sqrt(s2 * (1 - h) / w), student = rstandard(fit), rstudent = rs,
    dffits = dffits(fit), covratio = covratio(fit),
    rstudent_p = 2 * pt(-abs(rs), df - 1))
  text <- sapply(out, function(col) sprintf("%.17g", col))
  lines <- c(paste(names(out), collapse = ","), apply(text, 1, paste, collapse = ","))
  writeLines(lines, paste0(name, ".csv"))
}

fit <- lm(mpg ~ wt + hp, mtcars)
write_case("mtcars_lm", fit, rep(1, nrow(mtcars)))

# The weighted fit of tests/reference/korvel (mtcars_wlm).
mt <- mtcars
mt$cylf <- factor(mt$cyl)
w <- mt$disp / 100
wfit <- lm(mpg ~ wt + hp + cylf, mt, weights = w)
write_case("mtcars_wlm", wfit, w)
