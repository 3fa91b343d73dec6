# Reference values for SCORE on a store that holds several models per BY
# group: mpg ~ wt + hp on R's mtcars data, fitted separately for each value
# of am (the BY variable) and, within it, for each value of vs (one stored
# model per vs value, identified by a group label).
# Writes
#   by_am_vs.ref        the members of each stored model, in store order (am 0
#                       vs 0, am 0 vs 1, am 1 vs 0, am 1 vs 1): one comment
#                       line and one line of values per quantity, 17
#                       significant digits: am, vs, nobs, df_error, mse,
#                       estimate (3), cov (3 x 3 by rows), xpx (3 x 3 by rows)
#   score_groups_data.csv      the scored data: mtcars rows in runs of equal am
#                              (0 0 | 1 1 1 | 2 | 0), the am = 2 row made up
#   score_groups_flat.csv      every scored row with the am 0, vs 0 model (the
#                              first model of a store without BY groups)
#   score_groups_score.csv     the expected OUT= rows in the order a pass
#                              writes them: each run of equal am scored once
#                              per stored model of its am (vs 0 first), a run
#                              whose am has no stored model written once with
#                              missing statistics; predict(lm, interval =
#                              "confidence") at level 0.95
# Run: Rscript make_score_groups.R (from this folder).
fits <- list()
out <- file("by_am_vs.ref", "w")
put <- function(name, x) {
  writeLines(paste("#", name), out)
  writeLines(paste(trimws(formatC(as.vector(x), digits = 17, format = "g")), collapse = " "), out)
}
for (a in c(0, 1)) {
  for (v in c(0, 1)) {
    d <- mtcars[mtcars$am == a & mtcars$vs == v, ]
    fit <- lm(mpg ~ wt + hp, data = d)
    fits[[paste(a, v)]] <- fit
    X <- model.matrix(fit)
    put(paste("am", a, "vs", v), c(a, v))
    put("nobs", nrow(X))
    put("df_error", fit$df.residual)
    put("mse", summary(fit)$sigma^2)
    put("estimate", coef(fit))
    put("cov", t(vcov(fit)))
    put("xpx", t(crossprod(X)))
  }
}
close(out)

cars <- c("Hornet 4 Drive", "Valiant", "Mazda RX4", "Datsun 710", "Fiat 128", NA, "Merc 240D")
scored <- data.frame(car = cars, am = mtcars[cars, "am"], wt = mtcars[cars, "wt"],
                     hp = mtcars[cars, "hp"])
scored[6, ] <- list("Made Up", 2, 3.0, 120)
write.csv(scored, "score_groups_data.csv", row.names = FALSE, quote = FALSE)

labels <- c("vs=0", "straight engines")
runs <- rle(scored$am)
ends <- cumsum(runs$lengths)
starts <- ends - runs$lengths + 1
rows <- list()
for (r in seq_along(starts)) {
  part <- scored[starts[r]:ends[r], ]
  a <- runs$values[r]
  if (!(a %in% c(0, 1))) {
    rows[[length(rows) + 1]] <- data.frame(car = part$car, am = a, Group = "",
                                           Predicted = NA, LCLM = NA, UCLM = NA)
    next
  }
  for (v in c(0, 1)) {
    p <- predict(fits[[paste(a, v)]], newdata = part, interval = "confidence")
    rows[[length(rows) + 1]] <- data.frame(car = part$car, am = a, Group = labels[v + 1],
                                           Predicted = p[, "fit"], LCLM = p[, "lwr"],
                                           UCLM = p[, "upr"])
  }
}
expected <- do.call(rbind, rows)
expected$Predicted <- trimws(formatC(expected$Predicted, digits = 17, format = "g"))
expected$LCLM <- trimws(formatC(expected$LCLM, digits = 17, format = "g"))
expected$UCLM <- trimws(formatC(expected$UCLM, digits = 17, format = "g"))
write.csv(expected, "score_groups_score.csv", row.names = FALSE, quote = FALSE)

# The same rows, in data order, scored by a store without BY groups whose
# first stored model is the am 0, vs 0 fit: every row with that model.
p <- predict(fits[["0 0"]], newdata = scored, interval = "confidence")
flat <- data.frame(Predicted = trimws(formatC(p[, "fit"], digits = 17, format = "g")),
                   LCLM = trimws(formatC(p[, "lwr"], digits = 17, format = "g")),
                   UCLM = trimws(formatC(p[, "upr"], digits = 17, format = "g")))
write.csv(flat, "score_groups_flat.csv", row.names = FALSE, quote = FALSE)
