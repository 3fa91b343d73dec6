# Reference values for the posterior-summary tests, from R and the coda
# package (0.19). Run from this directory:  Rscript make_coda_references.R
# Writes the simulated chains (chains/*.txt, exact hexadecimal doubles) and
# the reference files read by tests/posterior/.
#
# Where the engine's method is coda's, coda is called. Where it differs, the
# engine's method is written out below on top of coda's building blocks
# (spectrum0 for the spectral density at zero, pcramer for the Cramer-von
# Mises distribution, acf for the autocorrelations) and the file says so.
suppressMessages(library(coda))
set.seed(20261214)
hex <- function(v) sprintf("%a", v)
n <- 2000
ar1 <- function(n, phi) { e <- rnorm(n); x <- numeric(n); x[1] <- e[1] / sqrt(1 - phi^2)
  for (t in 2:n) x[t] <- phi * x[t - 1] + e[t]; x }
chains <- list(
  iid = rnorm(n),
  ar05 = ar1(n, 0.5),
  ar09 = ar1(n, 0.9),
  ar099 = ar1(n, 0.99),
  heavy = rt(n, df = 2),
  shift = c(rnorm(n / 2), rnorm(n / 2, mean = 0.5)))
ids <- seq_along(chains)
for (i in ids) writeLines(hex(chains[[i]]), sprintf("chains/chain%d.txt", i))

w <- function(file, rows) writeLines(rows, file)
row <- function(...) paste(sapply(c(...), function(v) if (is.na(v)) "nan" else hex(v)), collapse = " ")

# Spectral density at zero: coda's spectrum0 (batches to 200, gamma GLM with
# log link on the first-order frequency term) on the whole chain, the second
# half, the first 10% and the last 50%.
s0 <- function(x) spectrum0(x, max.freq = 0.5, order = 1, max.length = 200)[[1]]
rows <- c("# chain first_index length spectrum0")
for (i in ids) { x <- chains[[i]]
  for (seg in list(c(0, n), c(n / 2, n / 2), c(0, 200), c(1000, 1000), c(0, 417), c(3, 29)))
    rows <- c(rows, row(i, seg[1], seg[2], s0(x[(seg[1] + 1):(seg[1] + seg[2])]))) }
w("spectrum0.txt", rows)

# Mean and standard deviation (divisor n - 1).
w("mean_sd.txt", c("# chain mean sd", sapply(ids, function(i) row(i, mean(chains[[i]]), sd(chains[[i]])))))

# Percentiles: definitions 1, 2, 3, 4, 5 are quantile types 4, 3, 1, 6, 2.
types <- c(4, 3, 1, 6, 2)
rows <- c("# chain definition p value")
for (i in ids) for (d in 1:5) for (p in c(0.025, 0.05, 0.25, 0.5, 0.75, 0.95, 0.975))
  rows <- c(rows, row(i, d, p, unname(quantile(chains[[i]], p, type = types[d]))))
w("percentiles.txt", rows)

# HPD intervals: coda's HPDinterval (the same leftmost shortest interval; the
# interval counts agree for n = 2000 and these alphas).
rows <- c("# chain alpha lower upper")
for (i in ids) for (a in c(0.05, 0.1, 0.5)) { h <- HPDinterval(mcmc(chains[[i]]), prob = 1 - a)
  rows <- c(rows, row(i, a, h[1, 1], h[1, 2])) }
w("hpd.txt", rows)

# Effective sample size, the engine's method written out (coda's
# effectiveSize uses an AR spectrum instead): autocorrelations from acf,
# Bartlett standard errors, the sum truncated at the first lag k with
# |r_k| < min(2 se_k, 0.01), ESS = n / (1 + 2 sum). Largest lag 500.
rows <- c("# chain largest_lag ess truncated(1 when no lag stopped the sum) coda_effectiveSize")
for (i in ids) { x <- chains[[i]]; L <- 500
  r <- acf(x, lag.max = L, plot = FALSE)$acf[-1]
  se <- sqrt((1 + 2 * c(0, cumsum(r^2)[-L])) / n)
  stop <- which(abs(r) < pmin(2 * se, 0.01))
  e <- if (length(stop)) stop[1] - 1 else L
  f <- 1 + 2 * sum(r[seq_len(e)])
  rows <- c(rows, row(i, L, n / f, as.numeric(length(stop) == 0), unname(effectiveSize(x)))) }
w("ess.txt", rows)

# Geweke, the engine's windows written out (coda's geweke.diag rounds the
# window ends differently): first [0, floor(0.1 n + .5)), last
# [floor(0.5 n + .5), n), variances of the means by spectrum0.
rows <- c("# chain z")
for (i in ids) { x <- chains[[i]]; a <- x[1:floor(0.1 * n + 0.5)]; b <- x[(floor(0.5 * n + 0.5) + 1):n]
  z <- (mean(a) - mean(b)) / sqrt(s0(a) / length(a) + s0(b) / length(b))
  rows <- c(rows, row(i, z)) }
w("geweke.txt", rows)

# Heidelberger-Welch, the engine's method written out (coda's heidel.diag
# uses a rectangle sum, an AR spectrum and a fixed 1.96): reference density
# from the second half; start points 0, n/10, .., 4n/10; the statistic with
# weights 1, 2, 4, 2, 4, .. (and 1 on the last point for an even length);
# pcramer for the limiting distribution; half-width z(0.975) sqrt(S2/m).
rows <- c("# chain passed start statistic pvalue halfwidth_passed mean halfwidth")
for (i in ids) { x <- chains[[i]]; S <- s0(x[(n / 2 + 1):n]); done <- FALSE
  for (k in 0:4) { L <- floor(k * n / 10); y <- x[(L + 1):n]; m <- length(y); h <- mean(y)
    b <- (cumsum(y) - (1:m) * h)^2 / (m * S)
    last <- if (m %% 2 == 0) m - 2 else m - 3
    t <- 1:last; wsum <- b[1] + sum(ifelse(t %% 2 == 1, 2, 4) * b[t + 1]) + (if (m %% 2 == 0) b[m] else 0)
    stat <- wsum / (3 * m); F <- pcramer(stat)
    if (F < 0.95) { S2 <- s0(y); hw <- qnorm(0.975) * sqrt(S2 / m)
      rows <- c(rows, row(i, 1, L, stat, 1 - F, as.numeric(0.1 >= abs(hw / h)), h, hw)); done <- TRUE; break } }
  if (!done) rows <- c(rows, row(i, 0, NA, NA, NA, NA, NA, NA)) }
w("heidel.txt", rows)

# Raftery-Lewis, the engine's method written out (coda's raftery.diag takes
# a type-7 quantile, loops while BIC >= 0 and fits the transitions from all
# pairs): quantile by (n + 1) q, thinning while BIC > 0 from the triples,
# transitions from the first two members of each triple.
rl <- function(x, q = 0.025, r = 0.005, s = 0.95, eps = 0.001) {
  n <- length(x); z <- qnorm((s + 1) / 2); nmin <- ceiling(q * z^2 * (1 - q) / r^2)
  if (n < nmin) return(c(NA, NA, nmin, NA))
  xs <- sort(x); g <- (n + 1) * q; i <- floor(g); f <- g - i
  u <- if (i == 0) xs[1] else if (i >= n) xs[n] else (1 - f) * xs[i] + f * xs[i + 1]
  ind <- as.integer(x <= u); k <- 1
  repeat { y <- ind[seq(1, by = k, length.out = floor(n / k))]; m <- length(y)
    tab <- array(0, c(2, 2, 2))
    if (m > 2) for (t in 1:(m - 2)) tab[y[t] + 1, y[t + 1] + 1, y[t + 2] + 1] <- tab[y[t] + 1, y[t + 1] + 1, y[t + 2] + 1] + 1
    g2 <- 0
    for (a in 1:2) for (b in 1:2) for (cc in 1:2) if (tab[a, b, cc] > 0)
      g2 <- g2 + 2 * tab[a, b, cc] * log(tab[a, b, cc] * sum(tab[, b, ]) / (sum(tab[a, b, ]) * sum(tab[, b, cc])))
    bic <- suppressWarnings(g2 - 2 * log(m - 2))
    if (is.nan(bic) || !(bic > 0)) break
    k <- k + 1 }
  n00 <- sum(tab[1, 1, ]); n01 <- sum(tab[1, 2, ]); n10 <- sum(tab[2, 1, ]); n11 <- sum(tab[2, 2, ])
  al <- n01 / ifelse(n00 + n01 == 0, 1e-8, n00 + n01); be <- n10 / ifelse(n10 + n11 == 0, 1e-8, n10 + n11)
  M <- ceiling(k * log(eps * (al + be) / max(al, be)) / log(abs(1 - al - be)))
  N <- ceiling(k * z^2 * al * be * (2 - al - be) / ((al + be)^3 * r^2))
  c(M, M + N, nmin, (M + N) / nmin) }
rows <- c("# chain q burn_in total nmin dependence")
for (i in ids) for (q in c(0.025, 0.5)) rows <- c(rows, row(i, q, rl(chains[[i]], q = q, r = if (q == 0.5) 0.025 else 0.005)))
w("raftery.txt", rows)

# Gelman-Rubin from four AR(1) chains (phi 0.5) of 1000 draws with shifted
# starts: coda's gelman.diag without burn-in; its point estimate is the
# corrected scale reduction and its upper limit the engine's (with B/W).
gchains <- lapply(c(0, 0.1, -0.1, 0.3), function(s) ar1(1000, 0.5) + s)
for (j in 1:4) writeLines(hex(gchains[[j]]), sprintf("chains/gelman%d.txt", j))
gd <- gelman.diag(mcmc.list(lapply(gchains, mcmc)), autoburnin = FALSE)
w("gelman.txt", c("# corrected upper", row(gd$psrf[1, 1], gd$psrf[1, 2])))

# Series analysis of the first 200 draws of chain 2 (AR(1), phi 0.5), lags
# 0..10: acf, pacf, Ljung-Box statistics and p-values (Box.test, with
# fitdf 0 and 2), and the inverse autocorrelations written out: the
# Yule-Walker autoregression of order min(L, n/2) = 10 (ar.yw, which is the
# Durbin-Levinson recursion on the sample acf) and the autocorrelations of
# its dual moving average (ARMAacf with ma = -phi).
x <- chains[[2]][1:200]; L <- 10
r <- acf(x, lag.max = L, plot = FALSE)$acf[, 1, 1]
p <- c(NA, pacf(x, lag.max = L, plot = FALSE)$acf[, 1, 1])
phi <- ar.yw(x, order.max = L, aic = FALSE, demean = TRUE)$ar
ia <- ARMAacf(ma = -phi, lag.max = L)
lb <- c(NA, sapply(1:L, function(j) Box.test(x, lag = j, type = "Ljung-Box")$statistic))
# Box.test reports 1 - pchisq, which loses the tiny p-values of this chain
# to cancellation; the same tail is taken directly here.
lbp <- c(NA, unname(pchisq(lb[-1], 1:L, lower.tail = FALSE)))
lbp2 <- c(NA, sapply(1:L, function(j) if (j <= 2) NA else pchisq(lb[j + 1], j - 2, lower.tail = FALSE)))
stopifnot(all.equal(unname(lbp[-1]), sapply(1:L, function(j) Box.test(x, lag = j, type = "Ljung-Box")$p.value), tolerance = 1e-3))
rows <- c("# lag acf pacf iacf ljung_box p_value p_value_fitdf2")
for (j in 0:L) rows <- c(rows, row(j, r[j + 1], p[j + 1], ia[j + 1], lb[j + 1], lbp[j + 1], lbp2[j + 1]))
w("series_chain2.txt", rows)

# Value-list percentiles: normal-theory limits of the t-quantile of n = 20
# observations with mean 10 and standard deviation 2 (noncentral t, qt with
# ncp), and the coverages of binomial rank intervals (pbinom).
nct <- function(t, P) qt(P, 19, ncp = if (t == 0.5) 0 else sqrt(20) * qnorm(if (t < 0.5) 1 - t else t))
rows <- c("# fraction lower upper (both sides, alpha 0.05)")
for (t in c(0.1, 0.5, 0.9)) {
  if (t < 0.5) { lo <- 10 - nct(t, 0.975) / sqrt(20) * 2; up <- 10 - nct(t, 0.025) / sqrt(20) * 2 }
  else { lo <- 10 + nct(t, 0.025) / sqrt(20) * 2; up <- 10 + nct(t, 0.975) / sqrt(20) * 2 }
  rows <- c(rows, row(t, lo, up)) }
w("normal_limits.txt", rows)
# One-sided rank limits from pbinom: kind 3 (lower limit, upper rank n) is
# the largest l with 1 - F(l - 1) >= 0.95; kind 4 (upper limit, lower rank 1)
# the smallest u with F(u - 1) >= 0.95; kind 1 checks the coverage
# F(u - 1) - F(l - 1) of the interval (19, 33) for n = 50, p = 0.5.
rows <- c("# kind n p lower_rank upper_rank coverage")
for (cs in list(c(3, 10, 0.5), c(3, 50, 0.9), c(4, 30, 0.1), c(4, 200, 0.5))) {
  n <- cs[2]; p <- cs[3]
  if (cs[1] == 3) { l <- max(which(1 - pbinom(0:(n - 1), n, p) >= 0.95)); rows <- c(rows, row(3, n, p, l, n, 1 - pbinom(l - 1, n, p))) }
  else { u <- min(which(pbinom(0:(n - 1), n, p) >= 0.95)); rows <- c(rows, row(4, n, p, 1, u, pbinom(u - 1, n, p))) } }
rows <- c(rows, row(1, 50, 0.5, 19, 33, pbinom(32, 50, 0.5) - pbinom(18, 50, 0.5)))
w("rank_coverage.txt", rows)
