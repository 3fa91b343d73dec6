# Reference predictions of tests/programs/stored_postfit_program_test.cpp:
# the two-way fit of breaks on wool, tension and their interaction of
# ../korvel/programs/warpbreaks_lm.csv with each factor's last level the
# reference level, as PARAM=REF takes it by default, and each observation's
# prediction with its standard error.
# Run from this directory: Rscript make_stored_reference.R
# Writes warpbreaks_ref_predicted.csv (predicted, stderr; 17 significant
# digits), one row per observation in the data's order.
d <- read.csv("../korvel/programs/warpbreaks_lm.csv")
for (v in c("wool", "tension")) {
  d[[v]] <- factor(d[[v]], levels = sort(unique(d[[v]])))
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
fit <- lm(breaks ~ wool * tension, data = d)
p <- predict(fit, d, se.fit = TRUE)
num <- function(x) formatC(x, digits = 17, format = "g")
write.csv(data.frame(predicted = num(p$fit), stderr = num(p$se.fit)),
          "warpbreaks_ref_predicted.csv", row.names = FALSE, quote = FALSE)
