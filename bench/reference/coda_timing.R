# Timing of R coda on the workload of bench_posterior (run once, by hand):
# 50 parameters of 1e6 draws each (AR(1) chains, phi = 0.5); for each, the
# quantiles 0.025, 0.25, 0.5, 0.75, 0.975 (type 2, the engine's default
# definition), effectiveSize and geweke.diag.  Rscript coda_timing.R
suppressMessages(library(coda))
set.seed(1)
n <- 1e6; k <- 50
draws <- sapply(1:k, function(j) as.numeric(stats::filter(rnorm(n), 0.5, method = "recursive")))
t <- system.time(for (j in 1:k) {
  x <- draws[, j]
  q <- quantile(x, c(0.025, 0.25, 0.5, 0.75, 0.975), type = 2)
  e <- effectiveSize(x)
  g <- geweke.diag(mcmc(x))
})
cpu <- t[["user.self"]] + t[["sys.self"]]
cat(sprintf("coda: %d parameters x %g draws: %.2f s elapsed, %.2f s processor (%.1f ms per parameter)\n",
            k, n, t[["elapsed"]], cpu, 1000 * cpu / k))
