# Reference values of tests/programs/lsm_plots_layouts.qor, from R's emmeans:
#  - the mean plot of a Poisson fit on the mean scale (insectsprays,
#    count ~ spray, log link): confint(emmeans(fit, ~spray, type = "response"));
#  - the paneled mean plot of CO2 (uptake ~ Type * Treatment * conc, conc a
#    classification in the data's order 95 .. 1000): the means of conc sliced
#    by Treatment in panels of Type, confint(emmeans(fit, ~conc | Treatment * Type));
#  - SLICE's comparison plots of warpbreaks (breaks ~ wool * tension, tension
#    in the order L, M, H) sliced by wool, one family per wool: the Tukey
#    intervals of pairs(emmeans(fit, ~tension | wool)) and the Dunnett
#    decision limits against L within each wool (the critical value of the two
#    comparisons from mvtnorm at abseps 1e-6, as make_lsm_plots.R takes it).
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

wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
wfit <- lm(breaks ~ wool * tension, data = wb)
emw <- emmeans(wfit, ~tension | wool)
s <- as.data.frame(emw)
for (r in seq_len(nrow(s))) put(sprintf("wb_%s_%s", s$wool[r], s$tension[r]), s$emmean[r])
p <- as.data.frame(confint(pairs(emw, adjust = "tukey")))
for (r in seq_len(nrow(p))) {
  key <- sprintf("wb_%s_pair%d", p$wool[r], (r - 1) %% 3 + 1)
  put(paste0(key, "_lower"), p$lower.CL[r])
  put(paste0(key, "_upper"), p$upper.CL[r])
}
set.seed(1)
d <- as.data.frame(summary(contrast(emw, "trt.vs.ctrl", ref = 1, adjust = "none"), infer = TRUE))
corr <- cov2cor(vcov(contrast(emmeans(wfit, ~tension, at = list(wool = "A")), "trt.vs.ctrl",
                              ref = 1)))
two_sided <- function(q) {
  mvtnorm::pmvt(lower = rep(-q, 2), upper = rep(q, 2), df = 48, corr = corr, abseps = 1e-6)[1]
}
crit <- uniroot(function(q) two_sided(q) - 0.95, c(1.5, 4), tol = 1e-10)$root
for (r in seq_len(nrow(d))) {
  key <- sprintf("wb_%s_ctl%d", d$wool[r], (r - 1) %% 2 + 1)
  put(paste0(key, "_lower"), d$estimate[r] - crit * d$SE[r])
  put(paste0(key, "_upper"), d$estimate[r] + crit * d$SE[r])
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsm_plots_layouts_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
