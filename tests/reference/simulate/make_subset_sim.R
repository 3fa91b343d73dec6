# Reference values of the SubsetSim rows of a simulated step-down (free
# combinations): three general rows with correlation Rg and df 20, statistics
# t = (-1.9, 2.7, 2.1). The steps test rows 2, 3, 1 (decreasing |t|), each
# over the rows not yet rejected: {2, 3, 1} at |t| 2.7, {3, 1} at 2.1, {1} at
# 1.9. Per subset row: p = P(max over the subset of |T| >= the statistic),
# by mvtnorm's pmvt (Genz-Bretz, absolute error 1e-6 asked for; one row: 2 pt).
# Run from the repository root:
#   Rscript tests/reference/simulate/make_subset_sim.R
# Writes tests/reference/simulate/subset_sim.csv: one row per subset with the
# step, the membership of rows 1..3 (m1..m3, 1 in the subset), the threshold
# and p.
suppressMessages(library(mvtnorm))
set.seed(1)
Rg <- matrix(c(1, 0.3, -0.2, 0.3, 1, 0.6, -0.2, 0.6, 1), 3)
df <- 20
t <- c(-1.9, 2.7, 2.1)
ctl <- GenzBretz(maxpts = 2e6, abseps = 1e-6, releps = 0)
order <- order(-abs(t))
out <- NULL
for (j in seq_along(order)) {
  set <- order[j:length(order)]
  x <- abs(t[order[j]])
  p <- if (length(set) == 1) 2 * pt(x, df, lower.tail = FALSE) else
    1 - pmvt(rep(-x, length(set)), rep(x, length(set)), corr = Rg[set, set, drop = FALSE],
             df = df, algorithm = ctl)[1]
  out <- rbind(out, data.frame(step = j, m1 = as.integer(1 %in% set),
                               m2 = as.integer(2 %in% set), m3 = as.integer(3 %in% set),
                               threshold = sprintf("%.17g", x), p = sprintf("%.17g", p)))
}
write.csv(out, "tests/reference/simulate/subset_sim.csv", row.names = FALSE, quote = FALSE)
