# Reference values of families whose estimates' covariance is a diagonal
# plus a matrix of low rank r: comparisons with a control (two-sided, upper
# and lower) and the LS-means themselves, from three fitted models whose
# data this script writes beside its tables (so a qor program can fit the
# same rows):
#   low_rank_ancova1.csv  one-way model with one covariate, 8 groups of
#                         unequal size, 80 rows: y ~ trt + x;
#   low_rank_ancova2.csv  one-way model with two covariates, 12 groups,
#                         80 rows: y ~ trt + x1 + x2;
#   low_rank_poisson.csv  Poisson counts, y ~ a + b with a 6 and b 3 levels,
#                         80 rows, unequal cell counts.
# The LS-means and their covariance are emmeans' (vcov of emmeans(fit,
# ~trt) or ~a, on the link scale for the Poisson fit; df the residual df,
# infinite for the Poisson fit).
#
# Why the covariance is a diagonal plus low rank. In the one-way model with q
# covariates the LS-mean of group i is ybar_i - (xbar_i - xbar)' b, so its
# covariance is sigma^2 (diag(1 / n_i) + G W^-1 G'), G the k x q matrix of the
# groups' covariate means less the overall means and W the pooled
# within-group cross-products: the diagonal sigma^2 / n_i plus rank q. In the
# Poisson model a + b the LS-mean of a_i is asymptotically its estimate with
# b known (variance 1 / w_i., w_i. the working weights of level i summed)
# plus a linear function of the 2 free b effects' error, which is
# uncorrelated with it: the diagonal 1 / w_i. plus rank 2. A difference with
# the control adds the control's own term: diagonal plus rank r = q + 1 (2
# and 3) and 3 for the Poisson fit. The script takes the diagonal D from the
# fit (sigma^2 / n_i; 1 / w_i.), the factor L from the leading eigenvectors
# of vcov - D, and stops unless vcov - D - L L' vanishes (to 1e-12 of the
# largest variance) and the next eigenvalue is nil.
#
# The exact tail. With Z = D^1/2 e + F u (e, u independent standard normal,
# F the m x r factor of the comparisons) and the t's scale s =
# sqrt(chisq(df) / df), T_j = Z_j / (s sigma_j) are independent given (u, s).
# The family's tail P(max_j |T_j| >= c) (upper: max T_j >= c; lower: max
# -T_j >= c) is the integral over u and s of
#   sum_j o_j prod_{i < j} (1 - o_i),
# o_j = P(outside | u, s) from pnorm's upper tails, so that the tail is
# summed as a tail and keeps its digits far out (never 1 - P(inside)). The
# integral is a tensor Gauss-Legendre grid over u_1 .. u_r and the scale
# (tail_grid: panels of [-9, 9] with the normal density in the weights, the
# scale through a standard normal z, s^2 = qchisq(pnorm(z), df) / df), with
# enough nodes that a grid with a quarter more in every direction agrees to
# 1e-9 relative at each family's smallest and largest statistic (the script
# stops otherwise; grid_check in the cases table), and checked against
# nested integrate() (tail_nested: rel.tol 1e-11 innermost, 1e-10 and 1e-9
# outward, u_i over [-10, 10], s over (0, 3] by its density) at a few values
# of the three-dimensional families, which takes minutes a value.
# The critical value is the root of log tail(c) = log 0.05 (uniroot, tol
# 1e-11).
#
# Each family's statistics are chosen so that its adjusted p-values run from
# 0.9 down to about 1e-10; the estimates are t_j sigma_j with the control's
# estimate 0 (or, for the LS-means themselves, t_i sigma_i).
#
# Cross-check: mvtnorm's pmvt (pmvnorm at infinite df) on the comparisons'
# correlation (GenzBretz, abseps 1e-9, releps 0, at most 2e6 points: it
# stops at its point limit with a stated error of 1e-6 to 2e-5) at every
# statistic whose tail is at least 1e-4, and at each critical value.
# Agreement in the run that made the tables:
#   grid against a grid with a quarter more nodes: within 1.2e-11 relative
#   (grid_check); against nested integrate() at case 1 c = 2.5 and 7, case
#   6 c = 5.5 and case 8 c = 6: 6.8e-13, 1.2e-11, 1.3e-12, 9.2e-14;
#   tails against 1 - pmvt: 60 values, every difference within 0.83 times
#   pmvt's stated error (the largest relative difference 8e-4, at 8e-4
#   where pmvt states 8.8e-6);
#   1 - pmvt at the critical values: 0.0499985 to 0.0500000.
# Tables:
#   low_rank_control_cases.csv  one row per family: case, model (1 ancova1,
#     2 ancova2, 3 poisson), family (-2 two-sided, -3 upper, -4 lower
#     comparisons with the control; -6 the estimates themselves), control
#     (its position, from 0), k, df (Inf), rank (r of the comparisons'
#     covariance beyond its diagonal), critical (the 0.95 critical value),
#     critical_mvt_tail (1 - pmvt there), grid_check;
#   low_rank_control_p.csv  one row per estimate of each set of statistics:
#     case, set, group (from 0), estimate, and for the comparison ending at
#     the group (none for the control) its statistic t, the adjusted p
#     (the family's tail at t), and pmvt's p_mvt and p_mvt_error (NA below
#     1e-4);
#   low_rank_control_covariance.csv  each model's covariance of its k
#     LS-means, packed lower triangle by rows (model, index, covariance).
#
# Run: Rscript make_low_rank_control.R [output directory] [cores] (default
# 4 cores; about 20 minutes on a busy machine, most of it the
# four-dimensional integrals of the two-covariate model and mvtnorm's
# checks). Needs emmeans and mvtnorm.
suppressPackageStartupMessages({
  library(emmeans)
  library(mvtnorm)
  library(parallel)
})
emm_options(msg.interaction = FALSE)

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) >= 1) args[1] else "."
cores <- if (length(args) >= 2) as.integer(args[2]) else 4L

fmt <- function(x) ifelse(is.na(x), "NA", ifelse(is.infinite(x), ifelse(x > 0, "Inf", "-Inf"),
                                                 sprintf("%.15g", x)))
fmt17 <- function(x) sprintf("%.17g", x)

# ---- data ---------------------------------------------------------------

set.seed(20261217)

ancova_data <- function(n, q, effects, slopes, shifts) {
  k <- length(n)
  trt <- rep(sprintf("t%02d", seq_len(k)), n)
  g <- rep(seq_len(k), n)
  d <- data.frame(trt = trt, stringsAsFactors = FALSE)
  y <- 10 + effects[g]
  for (l in seq_len(q)) {
    x <- round(shifts[g, l] + rnorm(length(g)), 3)
    d[[paste0("x", if (q == 1) "" else l)]] <- x
    y <- y + slopes[l] * x
  }
  d$y <- round(y + rnorm(length(g)), 3)
  d
}

n1 <- c(14, 6, 9, 12, 7, 11, 8, 13)
ancova1 <- ancova_data(n1, 1, effects = c(0, 0.4, -0.3, 0.8, 0.1, -0.6, 0.5, 0.2),
                       slopes = 0.7, shifts = matrix(c(0, 0.9, -0.7, 0.4, 1.3, -1.1, 0.2, -0.4)))
n2 <- c(5, 8, 6, 9, 7, 4, 10, 6, 8, 5, 7, 5)
ancova2 <- ancova_data(n2, 2, effects = c(0, 0.3, -0.2, 0.6, 0.1, -0.4, 0.2, 0.5, -0.1, 0.3, 0, 0.4),
                       slopes = c(0.6, -0.5),
                       shifts = cbind(c(0, 0.8, -0.6, 0.3, 1.2, -1.0, 0.1, -0.3, 0.7, -0.8, 0.4, 1.5),
                                      c(0.5, -0.4, 0.9, -1.2, 0.2, 0.6, -0.7, 1.1, -0.2, 0.3, -0.9, 0)))
poisson_data <- function() {
  cells <- expand.grid(b = paste0("b", 1:3), a = paste0("a", 1:6), stringsAsFactors = FALSE)
  weight <- c(3, 1, 2, 2, 4, 1, 1, 2, 3, 4, 2, 2, 2, 1, 1, 3, 3, 2)
  pick <- c(seq_len(18), sample(18, 62, replace = TRUE, prob = weight))
  d <- cells[sort(pick), c("a", "b")]
  mu <- exp(1.2 + c(0, 0.3, -0.2, 0.5, 0.1, -0.4)[match(d$a, paste0("a", 1:6))] +
              c(0, 0.6, -0.3)[match(d$b, paste0("b", 1:3))])
  d$y <- rpois(nrow(d), mu)
  rownames(d) <- NULL
  d
}
pois <- poisson_data()

write.csv(ancova1, file.path(out_dir, "low_rank_ancova1.csv"), row.names = FALSE, quote = FALSE)
write.csv(ancova2, file.path(out_dir, "low_rank_ancova2.csv"), row.names = FALSE, quote = FALSE)
write.csv(pois, file.path(out_dir, "low_rank_poisson.csv"), row.names = FALSE, quote = FALSE)

# ---- fits: LS-means covariance, its diagonal and factor -----------------

last_level <- function(f) {
  f <- factor(f)
  contrasts(f) <- contr.treatment(nlevels(f), base = nlevels(f))
  f
}

split_low_rank <- function(V, D, rank) {
  ev <- eigen(V - diag(D), symmetric = TRUE)
  L <- ev$vectors[, seq_len(rank), drop = FALSE] %*% diag(sqrt(ev$values[seq_len(rank)]), rank)
  big <- max(diag(V))
  stopifnot(max(abs(V - diag(D) - L %*% t(L))) < 1e-12 * big)
  stopifnot(abs(ev$values[rank + 1]) < 1e-12 * big)
  L
}

fit_ancova <- function(d, covariates) {
  d$trt <- last_level(d$trt)
  fit <- lm(reformulate(c("trt", covariates), "y"), data = d)
  V <- unname(as.matrix(vcov(emmeans(fit, ~trt))))
  D <- summary(fit)$sigma^2 / as.vector(table(d$trt))
  list(V = V, D = D, L = split_low_rank(V, D, length(covariates)), df = fit$df.residual)
}
fit_poisson <- function(d) {
  d$a <- last_level(d$a)
  d$b <- last_level(d$b)
  fit <- glm(y ~ a + b, family = poisson, data = d,
             control = glm.control(epsilon = 1e-14, maxit = 100))
  V <- unname(as.matrix(vcov(emmeans(fit, ~a))))
  D <- 1 / as.vector(tapply(fit$weights, d$a, sum))
  list(V = V, D = D, L = split_low_rank(V, D, 2), df = Inf)
}

models <- list(ancova1 = fit_ancova(ancova1, "x"),
               ancova2 = fit_ancova(ancova2, c("x1", "x2")),
               poisson = fit_poisson(pois))

# ---- families -------------------------------------------------------------

# A family of comparisons: its rows C on the k estimates, the comparisons'
# covariance Sigma = C V C' = diag(d) + F F'.
family_of <- function(model, family, control) {
  k <- nrow(model$V)
  if (family == -6) {
    C <- diag(k)
    d <- model$D
    F <- model$L
  } else {
    others <- setdiff(seq_len(k), control + 1)
    C <- matrix(0, length(others), k)
    C[cbind(seq_along(others), others)] <- 1
    C[, control + 1] <- -1
    d <- model$D[others]
    F <- cbind(sqrt(model$D[control + 1]), C %*% model$L)
  }
  Sigma <- C %*% model$V %*% t(C)
  stopifnot(max(abs(Sigma - diag(d, length(d)) - F %*% t(F))) < 1e-12 * max(diag(Sigma)))
  list(C = C, Sigma = Sigma, d = d, F = F, sigma = sqrt(diag(Sigma)), df = model$df,
       side = switch(as.character(family), "-3" = "upper", "-4" = "lower", "both"))
}

# ---- the exact tail ---------------------------------------------------------

# Gauss-Legendre nodes and weights on [-1, 1] (Golub-Welsch).
gauss_legendre <- function(n) {
  i <- seq_len(n - 1)
  b <- i / sqrt(4 * i^2 - 1)
  J <- matrix(0, n, n)
  J[cbind(i, i + 1)] <- b
  J[cbind(i + 1, i)] <- b
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  list(x = e$values[o], w = 2 * e$vectors[1, o]^2)
}
# A rule for E f(u), u standard normal: n Gauss-Legendre nodes on each of the
# panels [-9, -4.5], [-4.5, 0], [0, 4.5], [4.5, 9] with the normal density in
# the weights (beyond 9 the normal mass is 2e-19).
normal_rule <- function(n) {
  g <- gauss_legendre(n)
  breaks <- c(-9, -4.5, 0, 4.5, 9)
  x <- unlist(lapply(1:4, function(p) (breaks[p] + breaks[p + 1]) / 2 + 2.25 * g$x))
  w <- rep(2.25 * g$w, 4)
  list(x = x, w = w * dnorm(x))
}

# The tail as the sum over a tensor grid: the t's scale through a standard
# normal z (s^2 = qchisq(pnorm(z), df) / df, 16 nodes a panel), u_1 .. u_r
# each by a normal rule of 16 nodes a panel, more (12.5 times the ratio) where
# the factor's largest loading exceeds 1.28 times the comparison's own
# standard deviation; `refine` scales every count. The scale's nodes are
# shared among `cores` processes.
tail_grid <- function(cc, fam, refine = 1, cores = 1L) {
  F <- fam$F
  r <- ncol(F)
  m <- nrow(F)
  sd <- sqrt(fam$d)
  per_dim <- vapply(seq_len(r), function(i) ceiling(refine * max(16, 12.5 * max(abs(F[, i]) / sd))), 0)
  rules <- lapply(per_dim, normal_rule)
  nodes <- as.matrix(expand.grid(lapply(rules, `[[`, "x")))
  weights <- Reduce(`*`, expand.grid(lapply(rules, `[[`, "w")))
  mu <- nodes %*% t(F)
  given_s <- function(s) {
    acc <- 0
    before <- 1
    for (j in seq_len(m)) {
      a <- cc * s * fam$sigma[j]
      o <- switch(fam$side,
                  both = pnorm((a - mu[, j]) / sd[j], lower.tail = FALSE) +
                    pnorm((a + mu[, j]) / sd[j], lower.tail = FALSE),
                  upper = pnorm((a - mu[, j]) / sd[j], lower.tail = FALSE),
                  lower = pnorm((a + mu[, j]) / sd[j], lower.tail = FALSE))
      acc <- acc + before * o
      before <- before * (1 - o)
    }
    sum(weights * acc)
  }
  if (!is.finite(fam$df)) return(given_s(1))
  z <- normal_rule(ceiling(refine * 16))
  s <- sqrt(qchisq(pnorm(z$x), fam$df) / fam$df)
  parts <- mclapply(split(seq_along(s), seq_along(s) %% cores), function(i) sum(z$w[i] * vapply(s[i], given_s, 0)),
                    mc.cores = cores)
  sum(unlist(parts))
}

# The same tail by nested integrate() (rel.tol 1e-11 innermost, 1e-10 and
# 1e-9 outward: each inner value is a positive integral, so the relative
# errors do not grow outward), u_i over [-10, 10], the scale s over (0, 3]
# by its density dchisq(df s^2, df) 2 df s: minutes a value, so it checks a
# few values of the grid.
tail_nested <- function(cc, fam) {
  F <- fam$F
  r <- ncol(F)
  m <- nrow(F)
  sd <- sqrt(fam$d)
  given <- function(shift, s, ulast) {
    a <- cc * s * fam$sigma
    acc <- 0
    before <- 1
    for (j in seq_len(m)) {
      mu <- shift[j] + F[j, r] * ulast
      o <- switch(fam$side,
                  both = pnorm((a[j] - mu) / sd[j], lower.tail = FALSE) +
                    pnorm((a[j] + mu) / sd[j], lower.tail = FALSE),
                  upper = pnorm((a[j] - mu) / sd[j], lower.tail = FALSE),
                  lower = pnorm((a[j] + mu) / sd[j], lower.tail = FALSE))
      acc <- acc + before * o
      before <- before * (1 - o)
    }
    acc
  }
  tol <- c(1e-9, 1e-10, 1e-11, 1e-11)
  over_u <- function(shift, depth, s) {
    rel <- tol[min(length(tol), depth + is.finite(fam$df))]
    f <- if (depth == r) {
      function(u) dnorm(u) * given(shift, s, u)
    } else {
      function(u) vapply(u, function(v) dnorm(v) * over_u(shift + F[, depth] * v, depth + 1, s), 0)
    }
    integrate(f, -10, 10, rel.tol = rel, abs.tol = 0, subdivisions = 2000L)$value
  }
  if (!is.finite(fam$df)) return(over_u(rep(0, m), 1, 1))
  df <- fam$df
  ds <- function(s) exp(dchisq(df * s * s, df, log = TRUE) + log(2 * df * s))
  f <- function(s) vapply(s, function(v) ds(v) * over_u(rep(0, m), 1, v), 0)
  integrate(f, 0, 3, rel.tol = tol[1], abs.tol = 0, subdivisions = 2000L)$value
}
critical_exact <- function(fam, alpha = 0.05) {
  m <- nrow(fam$F)
  side <- if (fam$side == "both") 2 else 1
  q <- function(p) if (is.finite(fam$df)) qt(p, fam$df, lower.tail = FALSE) else
    qnorm(p, lower.tail = FALSE)
  lo <- q(alpha / side)        # one comparison's quantile
  hi <- q(alpha / (side * m))  # Bonferroni's
  uniroot(function(c) log(tail_grid(c, fam, cores = cores)) - log(alpha), c(lo, hi), tol = 1e-11)$root
}

# ---- mvtnorm's cross-check -------------------------------------------------

tail_mvt <- function(cc, fam) {
  R <- cov2cor(fam$Sigma)
  m <- nrow(R)
  # both: |T_j| < c; upper: T_j < c; lower: T_j > -c.
  lower <- if (fam$side == "upper") rep(-Inf, m) else rep(-cc, m)
  upper <- if (fam$side == "lower") rep(Inf, m) else rep(cc, m)
  alg <- GenzBretz(maxpts = 2e6, abseps = 1e-9, releps = 0)
  set.seed(1)
  p <- if (is.finite(fam$df)) pmvt(lower, upper, df = fam$df, corr = R, algorithm = alg) else
    pmvnorm(lower, upper, corr = R, algorithm = alg)
  c(tail = 1 - as.numeric(p), error = attr(p, "error"))
}
# ---- the cases ---------------------------------------------------------------

# Target adjusted p-values; each statistic is the Sidak quantile of its
# target (rounded to 4 decimals), so the adjusted values fall near them.
targets <- c(0.9, 0.5, 0.2, 0.05, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-8, 1e-10)

cases <- list(
  list(id = 1, model = "ancova1", family = -2, control = 0),
  list(id = 2, model = "ancova1", family = -3, control = 0),
  list(id = 3, model = "ancova1", family = -4, control = 0),
  list(id = 4, model = "ancova2", family = -2, control = 5),
  list(id = 5, model = "poisson", family = -3, control = 0),
  list(id = 6, model = "poisson", family = -2, control = 2),
  list(id = 7, model = "poisson", family = -4, control = 2),
  list(id = 8, model = "ancova1", family = -6, control = 0)
)
model_id <- c(ancova1 = 1, ancova2 = 2, poisson = 3)

statistics_of <- function(fam, id) {
  m <- nrow(fam$F)
  side <- if (fam$side == "both") 2 else 1
  single <- (1 - (1 - targets)^(1 / m)) / side
  t <- if (is.finite(fam$df)) qt(single, fam$df, lower.tail = FALSE) else qnorm(single, lower.tail = FALSE)
  t <- round(t, 4)
  if (fam$side == "lower") t <- -t
  # Sets of m statistics: the targets in a scrambled order, the last set
  # filled up with the first statistics again.
  sets <- ceiling(length(t) / m)
  set.seed(id)
  order <- sample(length(t))
  all <- c(t[order], t[order])[seq_len(sets * m)]
  matrix(all, nrow = m)
}

run_case <- function(cs) {
  model <- models[[cs$model]]
  fam <- family_of(model, cs$family, cs$control)
  stats <- statistics_of(fam, cs$id)
  k <- nrow(model$V)
  oriented <- function(t) switch(fam$side, both = abs(t), upper = t, lower = -t)
  values <- unique(oriented(as.vector(stats)))
  exact <- mclapply(values, tail_grid, fam = fam, mc.cores = cores)
  exact <- setNames(unlist(exact), fmt17(values))
  # The grid against one with a quarter more nodes in every direction, at
  # the smallest and the largest statistic.
  ends <- range(values)
  finer <- unlist(mclapply(ends, tail_grid, fam = fam, refine = 1.25, cores = cores %/% 2,
                           mc.cores = 2))
  grid_check <- max(abs(finer / exact[fmt17(ends)] - 1))
  stopifnot(grid_check < 1e-9)
  crit <- critical_exact(fam)
  checked <- values[exact[fmt17(values)] >= 1e-4]
  mvt <- mclapply(checked, tail_mvt, fam = fam, mc.cores = cores)
  names(mvt) <- fmt17(checked)
  rows <- list()
  for (set in seq_len(ncol(stats))) {
    t <- stats[, set]
    est <- rep(0, k)
    if (cs$family == -6) {
      est <- t * fam$sigma
      groups <- seq_len(k)
    } else {
      groups <- setdiff(seq_len(k), cs$control + 1)
      est[groups] <- t * fam$sigma
    }
    # The statistics as the engine forms them from the recorded estimates.
    t_rec <- as.vector(fam$C %*% est) / fam$sigma
    for (g in seq_len(k)) {
      j <- match(g, groups)
      if (is.na(j)) {
        rows[[length(rows) + 1]] <- c(cs$id, set, g - 1, est[g], NA, NA, NA, NA, NA)
        next
      }
      x <- oriented(t[j])
      p <- exact[[fmt17(x)]]
      check <- if (p >= 1e-4) mvt[[fmt17(x)]] else c(tail = NA, error = NA)
      rows[[length(rows) + 1]] <- c(cs$id, set, g - 1, est[g], t_rec[j], p, check[["tail"]],
                                    check[["error"]], NA)
    }
  }
  list(case = c(cs$id, model_id[[cs$model]], cs$family, cs$control, k, fam$df, ncol(fam$F),
                crit, tail_mvt(crit, fam)[["tail"]], grid_check),
       rows = do.call(rbind, rows))
}

results <- lapply(cases, function(cs) {
  t0 <- Sys.time()
  r <- run_case(cs)
  message(sprintf("case %d: %.0f s, grid check %.2g", cs$id,
                  as.numeric(difftime(Sys.time(), t0, units = "secs")), r$case[10]))
  r
})

# ---- tables -----------------------------------------------------------------

case_names <- c("case", "model", "family", "control", "k", "df", "rank", "critical",
                "critical_mvt_tail", "grid_check")
p_names <- c("case", "set", "group", "estimate", "t", "p", "p_mvt", "p_mvt_error")

con <- file(file.path(out_dir, "low_rank_control_cases.csv"), "w")
writeLines(paste(case_names, collapse = ","), con)
for (r in results) writeLines(paste(fmt(r$case), collapse = ","), con)
close(con)

con <- file(file.path(out_dir, "low_rank_control_p.csv"), "w")
writeLines(paste(p_names, collapse = ","), con)
for (r in results) {
  for (i in seq_len(nrow(r$rows))) {
    v <- r$rows[i, ]
    writeLines(paste(c(fmt(v[1:3]), fmt17(v[4]), fmt(v[5:8])), collapse = ","), con)
  }
}
close(con)

con <- file(file.path(out_dir, "low_rank_control_covariance.csv"), "w")
writeLines("model,index,covariance", con)
for (name in names(models)) {
  V <- models[[name]]$V
  packed <- unlist(lapply(seq_len(nrow(V)), function(i) V[i, seq_len(i)]))
  for (i in seq_along(packed)) {
    writeLines(paste(model_id[[name]], i - 1, fmt17(packed[i]), sep = ","), con)
  }
}
close(con)

# The agreement with mvtnorm.
all_rows <- do.call(rbind, lapply(results, `[[`, "rows"))
ok <- !is.na(all_rows[, 7])
rel <- abs(all_rows[ok, 6] - all_rows[ok, 7]) / all_rows[ok, 6]
within <- abs(all_rows[ok, 6] - all_rows[ok, 7]) <= 3 * all_rows[ok, 8] + 1e-12
message(sprintf("tails against pmvt: %d values, largest relative difference %.2g, %d within 3 errors",
                sum(ok), max(rel), sum(within)))
crits <- do.call(rbind, lapply(results, `[[`, "case"))
message(sprintf("1 - pmvt at the critical values: %s",
                paste(sprintf("%.7f", crits[, 9]), collapse = ", ")))

# The grid against nested integrate() at a few values of the one-covariate
# (s, u_1, u_2) and Poisson (u_1, u_2, u_3) families.
nested <- list(list(case = 1, c = 2.5), list(case = 1, c = 7), list(case = 6, c = 5.5),
               list(case = 8, c = 6))
diffs <- unlist(mclapply(nested, function(v) {
  cs <- cases[[v$case]]
  fam <- family_of(models[[cs$model]], cs$family, cs$control)
  tail_grid(v$c, fam) / tail_nested(v$c, fam) - 1
}, mc.cores = cores))
message(sprintf("grid against nested integrate(): relative differences %s",
                paste(sprintf("%.2g", diffs), collapse = ", ")))
