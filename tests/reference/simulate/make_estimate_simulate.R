# Reference values of the simulated adjustment in tests/programs/estimate_simulate.qor:
# the three tension differences M-L, H-L, H-M of the warpbreaks two-way model
# (breaks ~ wool * tension, tension LS-means), their maximum-|t| critical value
# and adjusted p-values from mvtnorm (qmvt, pmvt with the differences'
# correlation and the residual df), and the conservative critical values of
# the SimResults table with their coverage P(max |T| < c) by pmvt.
# Run from the repository root:
#   Rscript tests/reference/simulate/make_estimate_simulate.R
# Writes tests/reference/simulate/estimate_simulate.csv: one row of named values.
suppressMessages({
  library(emmeans)
  library(multcomp)
  library(mvtnorm)
})
wb <- read.csv("tests/reference/korvel/programs/warpbreaks_lm.csv", stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
df <- df.residual(fit)
emt <- emmeans(fit, ~tension)
K <- rbind(c(-1, 1, 0) %*% emt@linfct, c(-1, 0, 1) %*% emt@linfct,
           c(0, -1, 1) %*% emt@linfct)
g <- glht(fit, linfct = K)
raw <- summary(g, test = adjusted("none"))$test
t <- raw$tstat
R <- cov2cor(K %*% vcov(fit) %*% t(K))
m <- 3
r <- qr(R)$rank
ctl <- GenzBretz(maxpts = 2e6, abseps = 1e-6, releps = 0)
set.seed(1)
c_sim <- qmvt(0.95, tail = "both.tails", corr = R, df = df, algorithm = ctl)$quantile
cover <- function(c) pmvt(rep(-c, m), rep(c, m), corr = R, df = df, algorithm = ctl)[1]
out <- list(c = c_sim)
for (i in 1:m) out[[sprintf("p%d", i)]] <- 1 - cover(abs(t[i]))
crit <- list(bon = qt(1 - 0.05 / (2 * m), df), sidak = qt(1 - (1 - 0.95^(1 / m)) / 2, df),
             scheffe = sqrt(r * qf(0.95, r, df)), t = qt(0.975, df))
for (n in names(crit)) {
  out[[paste0(n, "_c")]] <- crit[[n]]
  out[[paste0(n, "_cover")]] <- cover(crit[[n]])
}
write.csv(as.data.frame(lapply(out, function(v) sprintf("%.17g", v))),
          "tests/reference/simulate/estimate_simulate.csv", row.names = FALSE, quote = FALSE)
