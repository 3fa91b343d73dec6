# Reference values for SCORE in the fitting step with BY groups: y ~ x fitted
# separately for each value of g on a small set with missing responses, and
# every observation scored with the model of its own group (the rows with a
# missing response too, which the fit did not use).
# Writes
#   ../../korvel/programs/misss.csv   the data (sorted by g; NA for missing)
#   misss_by_score.csv                x, then per observation, in data order,
#                                     predict(lm, interval = "confidence") of
#                                     its group's fit: Predicted, StdErr,
#                                     LCLM, UCLM, and Residual y - Predicted;
#                                     17 significant digits
#   ../../korvel/programs/misss_new.csv  other observations of g and x, one of
#                                     a group the fit does not have (c)
#   misss_new_score.csv               x and Predicted of the observations of
#                                     misss_new.csv that have a group, group
#                                     by group in the fit's order (a, b),
#                                     each group's in data order
# Run: Rscript make_score_fitted_by.R (from this folder).
d <- data.frame(g = c("a", "a", "a", "a", "b", "b", "b", "b"),
                x = c(1, 2, 8, 2, 3, 4, 9, 5),
                y = c(3, 5, NA, 6, 7, 8, NA, 9))
write.csv(d[, c("g", "x", "y")], "../korvel/programs/misss.csv", row.names = FALSE,
          quote = FALSE)
rows <- NULL
for (level in unique(d$g)) {
  part <- d[d$g == level, ]
  fit <- lm(y ~ x, part)
  p <- predict(fit, part, se.fit = TRUE, interval = "confidence")
  rows <- rbind(rows, data.frame(x = part$x, Predicted = p$fit[, "fit"], StdErr = p$se.fit,
                                 LCLM = p$fit[, "lwr"], UCLM = p$fit[, "upr"],
                                 Residual = part$y - p$fit[, "fit"]))
}
cells <- format(rows, digits = 17)
cells[] <- lapply(cells, trimws)
write.csv(cells, "misss_by_score.csv", row.names = FALSE, quote = FALSE)

new <- data.frame(g = c("b", "c", "a", "b"), x = c(1, 2, 3, 4))
write.csv(new, "../korvel/programs/misss_new.csv", row.names = FALSE, quote = FALSE)
rows <- NULL
for (level in unique(d$g)) {
  fit <- lm(y ~ x, d[d$g == level, ])
  part <- new[new$g == level, ]
  rows <- rbind(rows, data.frame(x = part$x, Predicted = predict(fit, part)))
}
cells <- format(rows, digits = 17)
cells[] <- lapply(cells, trimws)
write.csv(cells, "misss_new_score.csv", row.names = FALSE, quote = FALSE)
