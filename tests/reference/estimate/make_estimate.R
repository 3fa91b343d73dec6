# Reference values of the ESTIMATE programs (tests/programs/estimate_*.qor),
# from R's emmeans and multcomp on the same data as the programs read.
# Run from the repository root:
#   Rscript tests/reference/estimate/make_estimate.R
# Writes tests/reference/estimate/estimate_expected.csv: a header of the
# quantities' names and one row of their values (17 significant digits).
suppressMessages({
  library(emmeans)
  library(multcomp)
})
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- value

# --- warpbreaks: breaks ~ wool * tension, tension in the order L, M, H ---
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
df <- df.residual(fit)

# 'L vs H': the LS-means of L and H over wool.
emt <- emmeans(fit, ~tension)
lh <- summary(contrast(emt, list(LH = c(1, 0, -1))), infer = c(TRUE, TRUE))
put("lh_estimate", lh$estimate)
put("lh_se", lh$SE)
put("lh_df", lh$df)
put("lh_t", lh$t.ratio)
put("lh_p", lh$p.value)
put("lh_lower", lh$lower.CL)
put("lh_upper", lh$upper.CL)
# Its coefficients over R's columns, for the identity check of the program's
# Coef table (the program's own columns are the GLM ones).

# The three rows of the joint statement in R's coefficients.
emw <- emmeans(fit, ~wool)
K <- rbind(
  "A-B" = c(1, -1) %*% emw@linfct,
  "L-M" = c(1, -1, 0) %*% emt@linfct,
  "L-H" = c(1, 0, -1) %*% emt@linfct
)
g <- glht(fit, linfct = K)
s <- summary(g, test = adjusted("none"))
ci <- confint(g, calpha = univariate_calpha())
for (i in seq_len(nrow(K))) {
  k <- paste0("joint", i)
  put(paste0(k, "_estimate"), unname(s$test$coefficients[i]))
  put(paste0(k, "_se"), unname(s$test$sigma[i]))
  put(paste0(k, "_t"), unname(s$test$tstat[i]))
  put(paste0(k, "_p"), unname(s$test$pvalues[i]))
  put(paste0(k, "_lower"), unname(ci$confint[i, "lwr"]))
  put(paste0(k, "_upper"), unname(ci$confint[i, "upr"]))
}
V <- vcov(g)
C <- cov2cor(V)
for (i in 1:3) for (j in 1:3) {
  put(sprintf("cov_%d_%d", i, j), V[i, j])
  put(sprintf("corr_%d_%d", i, j), C[i, j])
}
ft <- summary(g, test = Ftest())$test
put("joint_numdf", ft$df[1])
put("joint_dendf", ft$df[2])
put("joint_f", ft$fstat[1, 1])
put("joint_p", ft$pvalue[1])
ct <- summary(g, test = Chisqtest())$test
put("joint_chisq", ct$SSH[1, 1])

# The joint F test of L-M and L-H alone.
jt <- summary(glht(fit, linfct = K[2:3, ]), test = Ftest())$test
put("lm_lh_f", jt$fstat[1, 1])
put("lm_lh_p", jt$pvalue[1])

# 'M-L' upper-tailed against 2, alpha 0.1.
kml <- c(-1, 1, 0) %*% emt@linfct
gml <- glht(fit, linfct = kml, rhs = 2, alternative = "greater")
sml <- summary(gml, test = adjusted("none"))
ciml <- confint(gml, level = 0.9, calpha = univariate_calpha())
put("ml_estimate", unname(sml$test$coefficients[1]))
put("ml_se", unname(sml$test$sigma[1]))
put("ml_t", unname(sml$test$tstat[1]))
put("ml_p", unname(sml$test$pvalues[1]))
# The one-sided lower limit of L b (the limit of the shifted estimate plus 2).
put("ml_lower", unname(ciml$confint[1, "lwr"]))
put("error_df", df)

# --- InsectSprays: Poisson log-linear model, 'B-A' exponentiated ---
ins <- read.csv(file.path(dir, "insectsprays_poisson.csv"), stringsAsFactors = TRUE)
pfit <- glm(count ~ spray, family = poisson, data = ins, control = glm.control(epsilon = 1e-14, maxit = 100))
b <- coef(pfit)
v <- vcov(pfit)
est <- unname(b["sprayB"])
se <- sqrt(v["sprayB", "sprayB"])
z <- qnorm(0.975)
put("ba_estimate", est)
put("ba_se", se)
put("ba_z", est / se)
put("ba_p", 2 * pnorm(-abs(est / se)))
put("ba_lower", est - z * se)
put("ba_upper", est + z * se)
put("ba_exp", exp(est))
put("ba_exp_lower", exp(est - z * se))
put("ba_exp_upper", exp(est + z * se))

values <- vapply(names(out), function(k) sprintf("%.17g", out[[k]]), "")
writeLines(c(paste(names(out), collapse = ","), paste(values, collapse = ",")),
           "tests/reference/estimate/estimate_expected.csv")
