# The tails of the maximum of a multivariate t (or normal) and of the
# studentized range, formed as tails (never as 1 - P), for the scripts of
# this folder: sourced by make_stepdown_families.R and make_range_tails.R.
suppressMessages(library(mvtnorm))

# The scale s = sqrt(chi-square(df) / df): its log density, and a
# Gauss-Hermite rule about the peak of f(s) Phic(x s) (width from its
# curvature there) of 16 nodes (24 below 30 df, where the density is more
# skewed: 16 leave 1.4e-9 at 20 df), the nodes with s <= 0 dropped (no mass
# there).
log_scale_density <- function(s, df) {
  log(2) + (df / 2) * log(df / 2) - lgamma(df / 2) + (df - 1) * log(s) - df * s^2 / 2
}
gauss_hermite <- function(n) {
  j <- seq_len(n - 1)
  J <- matrix(0, n, n)
  J[cbind(j, j + 1)] <- sqrt(j / 2)
  J[cbind(j + 1, j)] <- sqrt(j / 2)
  e <- eigen(J, symmetric = TRUE)
  list(x = e$values, w = sqrt(pi) * e$vectors[1, ]^2)
}
scale_rule <- function(x, df, two_sided, nodes = if (df < 30) 24 else 16) {
  h <- function(s) log_scale_density(s, df) + pnorm(x * s, lower.tail = FALSE, log.p = TRUE)
  peak <- optimize(h, c(1e-6, 4), maximum = TRUE, tol = 1e-12)$maximum
  e <- 1e-4 * peak
  width <- 1 / sqrt(-(h(peak + e) - 2 * h(peak) + h(peak - e)) / e^2)
  g <- gauss_hermite(nodes)
  s <- peak + sqrt(2) * width * g$x
  w <- sqrt(2) * width * g$w * exp(g$x^2)
  keep <- s > 0
  rule <- list(s = s[keep], w = w[keep] * exp(log_scale_density(s[keep], df)))
  side <- if (two_sided) 2 else 1
  single <- sum(rule$w * side * pnorm(x * rule$s, lower.tail = FALSE))
  want <- side * pt(x, df, lower.tail = FALSE)
  stopifnot(abs(single / want - 1) < 1e-9)
  rule
}

# P(max over the comparisons of |Z| >= y) (of Z, one-sided) of standard
# normals of correlation R, as the sum of the disjoint terms, and the sum
# of pmvnorm's stated errors.
normal_union_tail <- function(y, R, two_sided) {
  total <- 0
  error <- 0
  for (i in seq_len(nrow(R))) {
    for (side in if (two_sided) c(1, -1) else 1) {
      lower <- rep(if (two_sided) -y else -Inf, i)
      upper <- rep(y, i)
      if (side == 1) {
        lower[i] <- y
        upper[i] <- Inf
      } else {
        lower[i] <- -Inf
        upper[i] <- -y
      }
      if (i == 1) {
        total <- total + pnorm(y, lower.tail = FALSE)
        next
      }
      set.seed(20260104)
      term <- pmvnorm(lower = lower, upper = upper, corr = R[seq_len(i), seq_len(i), drop = FALSE],
                       algorithm = GenzBretz(maxpts = 2e6, abseps = 0, releps = 1e-6))
      total <- total + term[1]
      error <- error + attr(term, "error")
    }
  }
  c(total, error)
}

# P(max over the comparisons of |T| >= x) (or of T, one-sided) for the
# correlation R, formed as a tail, and its error; one comparison: the t tail
# itself; an infinite df: the normal's.
mvt_tail <- function(x, R, df, two_sided) {
  if (!is.finite(df)) return(normal_union_tail(x, R, two_sided))
  side <- if (two_sided) 2 else 1
  if (nrow(R) == 1) return(c(side * pt(x, df, lower.tail = FALSE), 0))
  rule <- scale_rule(x, df, two_sided)
  at <- sapply(rule$s, function(s) normal_union_tail(x * s, R, two_sided))
  value <- sum(rule$w * at[1, ])
  c(value, sum(rule$w * at[2, ]) + 1e-9 * value)
}

# The same as 1 - P(max < x) from pmvt, with its stated error.
mvt_complement <- function(x, R, df, two_sided) {
  m <- nrow(R)
  lower <- if (two_sided) rep(-x, m) else rep(-Inf, m)
  set.seed(20260104)
  inside <- pmvt(lower = lower, upper = rep(x, m), df = df, corr = R,
                 algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-10, releps = 0))
  c(1 - inside[1], attr(inside, "error"))
}

# The studentized range's upper tail P(Q >= q) for k means and df, formed as
# a tail, over the same scale rule (its single tail at q / sqrt(2)).
range_tail <- function(q, k, df) {
  normal <- function(w) {
    f <- function(x) {
      A <- pnorm(x, lower.tail = FALSE)
      B <- pnorm(x + w, lower.tail = FALSE)
      ifelse(A > 0, k * dnorm(x) * exp((k - 1) * log(A)) * -expm1((k - 1) * log1p(-B / A)), 0)
    }
    # The mass lies about x = -w / 2 (the smallest of the means there, the
    # largest at w / 2): panels of width 1 over x in [-w / 2 - 12, 12], beyond
    # which it is below 1e-30 of the tail (integrate over the whole line
    # wanders by 1e-4 in the far tail).
    cuts <- seq(-w / 2 - 12, 12, length.out = ceiling(w / 2 + 24) + 1)
    sum(sapply(seq_len(length(cuts) - 1), function(i) {
      integrate(f, cuts[i], cuts[i + 1], rel.tol = 1e-13, abs.tol = 0)$value
    }))
  }
  if (!is.finite(df)) return(normal(q))
  rule <- scale_rule(q / sqrt(2), df, TRUE)
  sum(rule$w * sapply(rule$s, function(s) normal(q * s)))
}
