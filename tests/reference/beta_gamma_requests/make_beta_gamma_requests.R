#!/usr/bin/env Rscript
# Reference values of the beta and gamma distributions in logs, computed with
# R's stats package (pbeta, dbeta, qbeta, pgamma, dgamma, qgamma with
# log.p = TRUE and both tails). Writes the *.csv tables of this folder.
#
# Points are R quantiles of tail probabilities from 1e-300 to 1/2 in each
# tail, rounded to doubles; every value is R's function of that double, written
# with 17 significant digits. Quantile rows are kept only where R's own round
# trip returns the tail probability to 1e-13 relative.
# Run: Rscript make_beta_gamma_requests.R

f17 <- function(v) sprintf("%.17g", v)
write_table <- function(name, header, columns) {
  lines <- do.call(paste, c(lapply(columns, f17), sep = ","))
  writeLines(c(paste0("# ", header), lines), name)
}
tails <- c(1e-300, 1e-100, 1e-20, 1e-6, 0.01, 0.3, 0.5)

# --- beta: log tails and log density -----------------------------------------
shapes <- c(0.05, 0.5, 1, 2.5, 30, 1000, 1e5)
rows <- expand.grid(tail = tails, upper = c(FALSE, TRUE), a = shapes, b = shapes)
rows$x <- qbeta(rows$tail, rows$a, rows$b, lower.tail = !rows$upper)
rows <- rows[is.finite(rows$x) & rows$x > 0 & rows$x < 1, ]
rows <- unique(rows[, c("x", "a", "b")])
rows$lc <- pbeta(rows$x, rows$a, rows$b, log.p = TRUE)
rows$lu <- pbeta(rows$x, rows$a, rows$b, lower.tail = FALSE, log.p = TRUE)
rows$ld <- dbeta(rows$x, rows$a, rows$b, log = TRUE)
rows <- rows[is.finite(rows$lc) & is.finite(rows$lu) & is.finite(rows$ld), ]
write_table("beta_log_tails.csv", "x, a, b, ln P(X <= x), ln P(X > x), ln f(x)", rows)

# --- beta quantiles of either tail --------------------------------------------
probs <- c(1e-200, 1e-50, 1e-10, 1e-4, 0.05, 0.3, 0.5)
rows <- expand.grid(p = probs, upper = c(0, 1), a = c(0.5, 1, 2.5, 30, 1000), b = c(0.5, 2.5, 30, 1000))
rows$x <- qbeta(rows$p, rows$a, rows$b, lower.tail = rows$upper == 0)
back <- ifelse(rows$upper == 0, pbeta(rows$x, rows$a, rows$b), pbeta(rows$x, rows$a, rows$b, lower.tail = FALSE))
rows <- rows[is.finite(rows$x) & rows$x > 2.3e-293 & rows$x < 0.9999999 & abs(back - rows$p) <= 1e-13 * rows$p, ]
write_table("beta_quantile.csv", "tail probability, upper (1) or lower (0), a, b, quantile", rows)

# --- gamma: log tails and log density ----------------------------------------
gshapes <- c(0.01, 0.3, 1, 2.5, 10, 150, 1e4, 1e6)
rows <- expand.grid(tail = tails, upper = c(FALSE, TRUE), s = gshapes)
rows$x <- qgamma(rows$tail, rows$s, lower.tail = !rows$upper)
rows <- rows[is.finite(rows$x) & rows$x > 0, c("x", "s")]
# Far out, where x/s >= 100 (the asymptotic series).
far <- expand.grid(x = c(150, 1000, 5e4), s = c(0.5, 1, 2, 7.5))
rows <- unique(rbind(rows, far[far$x / far$s >= 100, ]))
rows$lc <- pgamma(rows$x, rows$s, log.p = TRUE)
rows$lu <- pgamma(rows$x, rows$s, lower.tail = FALSE, log.p = TRUE)
rows$ld <- dgamma(rows$x, rows$s, log = TRUE)
rows <- rows[is.finite(rows$lc) & is.finite(rows$lu) & is.finite(rows$ld), ]
write_table("gamma_log_tails.csv", "x, shape, ln P(X <= x), ln P(X > x), ln f(x)", rows)

# --- gamma quantiles of either tail -------------------------------------------
rows <- expand.grid(p = probs, upper = c(0, 1), s = c(0.05, 0.3, 1, 2.5, 10, 150, 1e4))
rows$x <- qgamma(rows$p, rows$s, lower.tail = rows$upper == 0)
back <- ifelse(rows$upper == 0, pgamma(rows$x, rows$s), pgamma(rows$x, rows$s, lower.tail = FALSE))
rows <- rows[is.finite(rows$x) & rows$x > 1e-300 & abs(back - rows$p) <= 1e-13 * rows$p, ]
write_table("gamma_quantile.csv", "tail probability, upper (1) or lower (0), shape, quantile", rows)
