# Data sets made from roundtrip.csv for the options of
# tests/programs/store_roundtrip_program_test.cpp.
# Run from this directory after make_roundtrip.R: Rscript make_roundtrip_more.R
# Writes
#   roundtrip_holes.csv   roundtrip.csv with missing inputs: x in rows 3, 20
#                         and 41, c in rows 10 and 30, z in row 44 (scored
#                         data for AVERAGES and for observations that cannot
#                         be scored)
#   roundtrip_binary.csv  roundtrip.csv with a binary response b that
#                         depends on c and x within each group g, for logit
#                         models (odds ratios)
#   roundtrip_trials.csv  roundtrip.csv with e events out of t trials (10 to
#                         30) that depend on c and d within each group g,
#                         for logit models of an interaction (odds ratios
#                         of its slices): every cell of c and d has events
#                         and non-events in every group
#   roundtrip_missing_y.csv
#                         roundtrip.csv without the response in rows 3, 7,
#                         20, 30 and 41 (groups A, B and C): LS-means AT
#                         some covariates take the others' means over
#                         these rows too, the fit's means without them
#   roundtrip_holes_averages.csv
#                         the predictions of the scoring code of a weighted
#                         fit of y on c, d and x per group g, with averages,
#                         for the rows of roundtrip_holes.csv: a row with a
#                         missing input gets its group's response mean
#                         (weighted as the fit weighs), the others R's
#                         prediction
d <- read.csv("roundtrip.csv", stringsAsFactors = FALSE, colClasses = c(off = "character"))
holes <- d
holes$x[c(3, 20, 41)] <- NA
holes$c[c(10, 30)] <- ""
holes$z[44] <- NA
write.csv(holes, "roundtrip_holes.csv", row.names = FALSE, quote = FALSE, na = "")

set.seed(112)
scaled <- ave(d$x, d$g, FUN = function(v) (v - mean(v)) / sd(v))
eta <- -0.3 + 0.8 * (d$c == "v") - 0.5 * (d$c == "w") + 0.9 * scaled
binary <- d
binary$b <- rbinom(nrow(d), 1, plogis(eta))
write.csv(binary, "roundtrip_binary.csv", row.names = FALSE, quote = FALSE)

# One weighted least-squares fit per group, on the complete rows of
# roundtrip.csv (the data without holes).
predicted <- numeric(nrow(holes))
for (g in unique(d$g)) {
  rows <- d$g == g
  fit <- lm(y ~ factor(c) + factor(d) + x, weights = wt, data = d[rows, ])
  mean_y <- weighted.mean(d$y[rows], d$wt[rows])
  h <- holes[rows, ]
  missing_input <- is.na(h$x) | h$c == ""
  p <- rep(mean_y, nrow(h))
  p[!missing_input] <- predict(fit, newdata = h[!missing_input, ])
  predicted[rows] <- p
}
write.csv(data.frame(Predicted = trimws(formatC(predicted, digits = 17, format = "g"))),
          "roundtrip_holes_averages.csv", row.names = FALSE, quote = FALSE)

set.seed(115)
trials <- d
trials$t <- sample(10:30, nrow(d), replace = TRUE)
eta <- -0.2 + 0.7 * (d$c == "v") - 0.6 * (d$c == "w") + 0.5 * (d$d == "q") -
  0.8 * (d$c == "v" & d$d == "q") + 0.3 * (d$g == "B")
trials$e <- rbinom(nrow(d), trials$t, plogis(eta))
write.csv(trials, "roundtrip_trials.csv", row.names = FALSE, quote = FALSE)

missing_y <- d
missing_y$y[c(3, 7, 20, 30, 41)] <- NA
write.csv(missing_y, "roundtrip_missing_y.csv", row.names = FALSE, quote = FALSE, na = "")
