# Timing of R coda on the workload of BM_AllSummariesPerParameter in
# bench_posterior: parameters of 1e6 draws each (AR(1) chains, phi = 0.5),
# each given every summary: summary() with the quantiles 0.025, 0.25, 0.5,
# 0.75 and 0.975, HPDinterval (95%), effectiveSize, geweke.diag, heidel.diag
# and raftery.diag (defaults). Processor time per parameter, by function and
# in all. Run by posterior_beside_coda.sh, which times the engine in the same
# run; R on one BLAS thread (OPENBLAS_NUM_THREADS=1).
suppressMessages(library(coda))
set.seed(1)
n <- 1e6
k <- as.integer(Sys.getenv("CODA_PARAMETERS", "3"))
draws <- sapply(1:k, function(j) as.numeric(stats::filter(rnorm(n), 0.5, method = "recursive")))
parts <- c("summary", "HPDinterval", "effectiveSize", "geweke.diag", "heidel.diag",
           "raftery.diag")
cpu <- setNames(numeric(length(parts)), parts)
timed <- function(e) {
  s <- system.time(e)
  s[["user.self"]] + s[["sys.self"]]
}
for (j in 1:k) {
  x <- mcmc(draws[, j])
  cpu["summary"] <- cpu["summary"] +
    timed(summary(x, quantiles = c(0.025, 0.25, 0.5, 0.75, 0.975)))
  cpu["HPDinterval"] <- cpu["HPDinterval"] + timed(HPDinterval(x, 0.95))
  cpu["effectiveSize"] <- cpu["effectiveSize"] + timed(effectiveSize(x))
  cpu["geweke.diag"] <- cpu["geweke.diag"] + timed(geweke.diag(x))
  cpu["heidel.diag"] <- cpu["heidel.diag"] + timed(heidel.diag(x))
  cpu["raftery.diag"] <- cpu["raftery.diag"] + timed(raftery.diag(x))
}
for (p in parts) cat(sprintf("coda %-14s %8.1f ms per parameter\n", p, 1000 * cpu[[p]] / k))
cat(sprintf("coda all summaries: %d parameters x %g draws: %.1f ms processor per parameter\n",
            k, n, 1000 * sum(cpu) / k))
