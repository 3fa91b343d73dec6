# Reference predictions for scoring code written from a store that holds one
# model per BY group (tests/programs/code_runcode.qor, the QPO step on the
# toothgrowth_by store): per supplement, lm(len ~ dose) fitted on that
# supplement's rows; the code run on every row must give its own group's
# fitted value.
#
# Writes runcode_toothgrowth_by.csv: one row per data row in data order,
# column p.
#
# Run: Rscript make_code_by.R (in this folder).
tg <- read.csv("../korvel/programs/toothgrowth_by.csv", strip.white = TRUE)
p <- numeric(nrow(tg))
for (s in unique(tg$supp)) {
  rows <- tg$supp == s
  fit <- lm(len ~ dose, data = tg, subset = rows)
  p[rows] <- predict(fit, tg[rows, ])
}
write.csv(data.frame(p = sprintf("%.17g", p)), "runcode_toothgrowth_by.csv",
          row.names = FALSE, quote = FALSE)
