# Data sets of tests/programs/refusals_*.qor, and the reference values their
# test compares with (refusals_expected.csv: a header of the quantities'
# names and one row of their values, 17 significant digits), written with
# R's write.csv (NA for missing values).
#
#     Rscript make_refusals.R      (in this folder)
suppressMessages(library(MASS))
suppressMessages(library(emmeans))

# birthwt of the MASS package: race as the factor white/black/other, smoke
# as no/yes, the rest as it is.
bw <- birthwt
bw$race <- factor(bw$race, levels = 1:3, labels = c("white", "black", "other"))
bw$smoke <- factor(bw$smoke, levels = 0:1, labels = c("no", "yes"))
write.csv(bw, "birthwt.csv", row.names = FALSE)

# npk of R's datasets package.
write.csv(npk, "npk.csv", row.names = FALSE)

# birthwt with five birth weights not known and a weight variable w of 1, 2
# and 3 in turn.
bwna <- bw
bwna$bwt[c(3, 10, 50, 77, 120)] <- NA
bwna$w <- 1 + seq_len(nrow(bwna)) %% 3
write.csv(bwna, "birthwt_na.csv", row.names = FALSE)

# Margins of other mothers: every fifth row of birthwt_na, 30 pounds heavier
# and 5 years older.
other <- bwna[seq(1, nrow(bwna), by = 5), ]
other$lwt <- other$lwt + 30
other$age <- other$age + 5
write.csv(other, "birthwt_other.csv", row.names = FALSE)

out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
levels3 <- c("black", "other", "white")  # the order of the listing

# --- the stored model: bwt = race smoke race*smoke lwt ---
fit <- lm(bwt ~ race * smoke + lwt, data = bw)
# The interaction plot: every race and smoke at the mean lwt.
grid <- expand.grid(race = levels3, smoke = c("no", "yes"))
grid$lwt <- mean(bw$lwt)
p <- predict(fit, grid)
for (i in seq_len(nrow(grid))) put(paste0("int_", grid$race[i], "_", grid$smoke[i]), p[i])
# The fit plot over lwt at the reference levels (white, yes): its first
# point, lwt = 80, with the limits of the mean and of a new observation.
at80 <- data.frame(race = "white", smoke = "yes", lwt = 80)
clm <- predict(fit, at80, interval = "confidence")
cli <- predict(fit, at80, interval = "prediction")
put("fit80_pred", clm[1, "fit"])
put("fit80_lclm", clm[1, "lwr"])
put("fit80_uclm", clm[1, "upr"])
put("fit80_lcl", cli[1, "lwr"])
put("fit80_ucl", cli[1, "upr"])

# --- odds ratios: low = race smoke, binomial with the logit link ---
lg <- glm(low ~ race + smoke, family = binomial, data = bw)
em <- emmeans(lg, ~race)
s <- summary(em)
m <- setNames(s$emmean, as.character(s$race))
pairs3 <- list(c("black", "other"), c("black", "white"), c("other", "white"))
for (pr in pairs3) put(paste0("or_", pr[1], "_", pr[2]), exp(m[pr[1]] - m[pr[2]]))

# --- analysis of means on npk: yield = block N P K, the two K means ---
nf <- lm(yield ~ block + N + P + K, data = npk)
ek <- summary(contrast(emmeans(nf, ~K), "eff"))
put("anom_k0", ek$estimate[1])
put("anom_k1", ek$estimate[2])
put("anom_k_se", ek$SE[1])

# --- the analysis-of-means centre: the LS-means of race weighed by the
# inverse of their variances (bwt = race smoke lwt, unbalanced) ---
af <- lm(bwt ~ race + smoke + lwt, data = bw)
ea <- emmeans(af, ~race)
sa <- summary(ea)
ma <- setNames(sa$emmean, as.character(sa$race))
va <- setNames(diag(vcov(ea)), as.character(sa$race))
wa <- (1 / va) / sum(1 / va)
centre <- sum(wa * ma)
for (l in levels3) put(paste0("centre_", l), ma[l] - centre)
put("plain_mean_black", ma["black"] - mean(ma))

# --- the covariates of the LS-means: bwt = race smoke lwt age on
# birthwt_na, with and without the weight w ---
used <- !is.na(bwna$bwt)
# The LS-means of race (black, other, white) of a fit, with the covariates
# at lwt and age and smokers weighed p_yes.
race_lsmeans <- function(f, lwt, age, p_yes) {
  b <- coef(f)
  base <- unname(b["(Intercept)"] + b["smokeyes"] * p_yes + b["lwt"] * lwt + b["age"] * age)
  base + c(unname(b["raceblack"]), unname(b["raceother"]), 0)
}
plain <- lm(bwt ~ race + smoke + lwt + age, data = bwna)
weighed <- lm(bwt ~ race + smoke + lwt + age, data = bwna, weights = w)
put_race <- function(prefix, values) {
  for (k in 1:3) put(paste0(prefix, "_", levels3[k]), values[k])
}
# Without AT: the means over the observations the fit used, not weighed by
# WEIGHT.
put_race("noat", race_lsmeans(plain, mean(bwna$lwt[used]), mean(bwna$age[used]), 0.5))
put_race("noat_w", race_lsmeans(weighed, mean(bwna$lwt[used]), mean(bwna$age[used]), 0.5))
# With AT lwt=120: age at its mean over every observation, a missing
# response included, weighed by WEIGHT.
put_race("at", race_lsmeans(plain, 120, mean(bwna$age), 0.5))
put_race("at_w", race_lsmeans(weighed, 120, weighted.mean(bwna$age, bwna$w), 0.5))
put("at_age", mean(bwna$age))
put("at_age_w", weighted.mean(bwna$age, bwna$w))
# OM= the other mothers: their share of smokers; the covariates at the
# fit's means, not at theirs.
put_race("om", race_lsmeans(plain, mean(bwna$lwt[used]), mean(bwna$age[used]),
                            mean(other$smoke == "yes")))

vals <- vapply(out, function(v) sprintf("%.17g", v), "")
writeLines(c(paste(names(vals), collapse = ","), paste(vals, collapse = ",")),
           "refusals_expected.csv")
