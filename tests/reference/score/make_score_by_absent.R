# Reference values for SCORE with BY groups on data that lack the BY
# variables, and on data whose BY values are those of no group of a stored
# model.
# Writes
#   ../korvel/programs/nog.csv          x = 1, 2, 3 (no g)
#   misss_nog_score.csv                 y ~ x fitted for each g of misss.csv
#                                       (made by make_score_fitted_by.R), every
#                                       row of nog.csv scored by each group's
#                                       fit in the fit's order (a, b): g, x,
#                                       Predicted
#   ../korvel/programs/warpbreaks_nowool.csv  R's warpbreaks without wool
#   warpbreaks_nowool_score.csv         breaks ~ tension fitted for each wool,
#                                       every row of warpbreaks_nowool.csv
#                                       scored by each wool's fit (A, then B):
#                                       wool, breaks, tension, Predicted
#   ../korvel/programs/warpbreaks_woolc.csv  five rows in runs of wool A, C, B;
#                                       no fit has wool C
#   warpbreaks_woolc_score.csv          their rows in data order: wool, tension,
#                                       Predicted (NA for wool C)
# 17 significant digits. Run: Rscript make_score_by_absent.R (from this folder).
put <- function(rows, file) {
  cells <- format(rows, digits = 17)
  cells[] <- lapply(cells, trimws)
  write.csv(cells, file, row.names = FALSE, quote = FALSE)
}
d <- read.csv("../korvel/programs/misss.csv")
nog <- data.frame(x = c(1, 2, 3))
write.csv(nog, "../korvel/programs/nog.csv", row.names = FALSE, quote = FALSE)
rows <- NULL
for (level in unique(d$g)) {
  fit <- lm(y ~ x, d[d$g == level, ])
  rows <- rbind(rows, data.frame(g = level, x = nog$x, Predicted = predict(fit, nog)))
}
put(rows, "misss_nog_score.csv")

wb <- warpbreaks
nowool <- wb[, c("breaks", "tension")]
write.csv(nowool, "../korvel/programs/warpbreaks_nowool.csv", row.names = FALSE, quote = FALSE)
fits <- list()
rows <- NULL
for (w in levels(wb$wool)) {
  part <- wb[wb$wool == w, ]
  part$tension <- factor(part$tension, levels = levels(wb$tension))
  contrasts(part$tension) <- contr.treatment(3, base = 3)
  fits[[w]] <- lm(breaks ~ tension, part)
  rows <- rbind(rows, data.frame(wool = w, breaks = nowool$breaks, tension = nowool$tension,
                                 Predicted = predict(fits[[w]], nowool)))
}
put(rows, "warpbreaks_nowool_score.csv")

woolc <- data.frame(wool = c("A", "A", "C", "B", "B"), tension = c("L", "H", "M", "M", "H"))
write.csv(woolc, "../korvel/programs/warpbreaks_woolc.csv", row.names = FALSE, quote = FALSE)
predicted <- sapply(seq_len(nrow(woolc)), function(i) {
  fit <- fits[[woolc$wool[i]]]
  if (is.null(fit)) return(NA)
  predict(fit, data.frame(tension = factor(woolc$tension[i], levels = levels(wb$tension))))
})
put(data.frame(woolc, Predicted = predicted), "warpbreaks_woolc_score.csv")
