# Reference values of tests/programs/lsm_plots_layouts.qor, from R's emmeans:
#  - the mean plot of a Poisson fit on the mean scale (insectsprays,
#    count ~ spray, log link): confint(emmeans(fit, ~spray, type = "response"));
#  - the paneled mean plot of CO2 (uptake ~ Type * Treatment * conc, conc a
#    classification in the data's order 95 .. 1000): the means of conc sliced
#    by Treatment in panels of Type, confint(emmeans(fit, ~conc | Treatment * Type)).
# Also writes the CO2 data set the program reads (R's datasets::CO2).
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_lsm_plots_layouts.R
suppressMessages(library(emmeans))
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)

ins <- read.csv(file.path(dir, "insectsprays_poisson.csv"), stringsAsFactors = TRUE,
                strip.white = TRUE)
pfit <- glm(count ~ spray, family = poisson, data = ins)
s <- as.data.frame(confint(emmeans(pfit, ~spray, type = "response")))
for (r in seq_len(nrow(s))) {
  put(sprintf("rate_%s", s$spray[r]), s$rate[r])
  put(sprintf("rate_%s_lcl", s$spray[r]), s$asymp.LCL[r])
  put(sprintf("rate_%s_ucl", s$spray[r]), s$asymp.UCL[r])
}

co2 <- data.frame(Type = as.character(CO2$Type), Treatment = as.character(CO2$Treatment),
                  conc = CO2$conc, uptake = CO2$uptake)
write.csv(co2, file.path(dir, "co2.csv"), row.names = FALSE, quote = FALSE)
co2$Type <- factor(co2$Type, levels = sort(unique(co2$Type)))
co2$Treatment <- factor(co2$Treatment, levels = sort(unique(co2$Treatment)))
co2$conc <- factor(co2$conc, levels = unique(co2$conc))
fit <- lm(uptake ~ Type * Treatment * conc, data = co2)
s <- as.data.frame(confint(emmeans(fit, ~conc | Treatment * Type)))
for (r in seq_len(nrow(s))) {
  key <- sprintf("co2_%s_%s_%s", s$Type[r], s$Treatment[r], s$conc[r])
  put(paste0(key, "_mean"), s$emmean[r])
  put(paste0(key, "_lcl"), s$lower.CL[r])
  put(paste0(key, "_ucl"), s$upper.CL[r])
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_plots_layouts_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
