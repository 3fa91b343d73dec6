# The analysis of means of tests/programs/lsm_anom_large_df.qor: mtcars's
# three cylinder classes (tests/reference/korvel/programs/mtcars_classes.csv,
# mpg = cyl wt, the LS-means at the mean wt) against their inverse-variance
# weighted centre, adjusted by Nelson's method at the fixed df 1e6 and 1e7.
# The weights are 1 / Var(LS-mean) (the rows' quadratic forms in (X'X)^-1),
# the comparisons' correlation has rank 2, and the adjusted p-value is
# 1 - P(max |T_i| < |t|), the limits estimate -+ the 0.95 quantile times the
# standard error, by the integrals of anom_exact_functions.R.
# Writes tests/reference/multcomp/anom_large_df.csv; run from the repository
# root: Rscript tests/reference/multcomp/make_anom_large_df.R
source("tests/reference/multcomp/anom_exact_functions.R")
d <- read.csv("tests/reference/korvel/programs/mtcars_classes.csv", stringsAsFactors = FALSE)
d$cyl <- factor(d$cyl)
fit <- lm(mpg ~ cyl + wt, data = d)
b <- coef(fit)
xpxi <- summary(fit)$cov.unscaled
sigma2 <- summary(fit)$sigma^2
lv <- levels(d$cyl)
L <- model.matrix(~ cyl + wt, data.frame(cyl = factor(lv, levels = lv), wt = mean(d$wt)))
w <- 1 / rowSums((L %*% xpxi) * L)
centre <- colSums(L * (w / sum(w)))
D <- sweep(L, 2, centre)
est <- as.vector(D %*% b)
v <- sigma2 * D %*% xpxi %*% t(D)
se <- sqrt(diag(v))
r <- cov2cor(v)
out <- NULL
for (df in c(1e6, 1e7)) {
  q <- uniroot(function(x) cover(r, df, x, TRUE) - 0.95, c(1.5, 4), tol = 1e-13)$root
  tv <- est / se
  adjp <- sapply(abs(tv), function(x) 1 - cover(r, df, x, TRUE))
  out <- rbind(out, data.frame(df = sprintf("%.0f", df), cyl = as.integer(sub("c", "", lv)),
                               estimate = est, stderr = se,
                               t = tv, adjp = adjp, lower = est - q * se, upper = est + q * se,
                               critical = q))
}
for (k in 3:ncol(out)) out[[k]] <- trimws(formatC(out[[k]], digits = 17, format = "g"))
write.csv(out, "tests/reference/multcomp/anom_large_df.csv", row.names = FALSE, quote = FALSE)
