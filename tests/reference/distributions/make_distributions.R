#!/usr/bin/env Rscript
# Reference values of the t, F, chi-square, beta and gamma distributions,
# computed with R's stats package (pt, qt, pf, qf, pchisq, pbeta, qbeta, dbeta,
# pgamma, dgamma, lbeta). Writes the *.csv tables of this folder.
#
# Points in the tails are made as R quantiles of the target tail probability
# (down to 1e-300 in each tail) and rounded to doubles; every value is then R's
# function of that double, written with 17 significant digits. Quantile rows
# are kept only where R's own round trip (the distribution function at R's
# quantile, in the smaller tail) returns that tail probability to 1e-13
# relative, so a row never records a value R itself could not settle.
# Run: Rscript make_distributions.R

f17 <- function(v) sprintf("%.17g", v)
# R's round trip in the smaller tail: |P(q) - p| within 1e-13 of min(p, 1 - p).
settled <- function(p, q, cdf) {
  lower <- p <= 0.5
  back <- ifelse(lower, cdf(q, TRUE), cdf(q, FALSE))
  is.finite(q) & abs(back - ifelse(lower, p, 1 - p)) <= 1e-13 * pmin(p, 1 - p)
}
write_table <- function(name, header, columns) {
  lines <- do.call(paste, c(lapply(columns, f17), sep = ","))
  writeLines(c(paste0("# ", header), lines), name)
}

tails <- c(1e-300, 1e-200, 1e-100, 1e-50, 1e-20, 1e-12, 1e-8, 1e-5, 1e-3, 0.01, 0.05, 0.2, 0.4,
           0.5)
# Degrees of freedom from 0.5 to 1e8, whole and fractional.
dfs <- c(0.5, 0.9, 1, 1.7, 2, 3, 4.5, 7, 10, 13.3, 30, 61.25, 100, 333.3, 1000, 5000, 12345.6,
         1e5, 1e6, 1e7, 1e8)

# --- t quantiles and two-sided probabilities --------------------------------
ps <- sort(unique(c(tails, 1 - tails[tails >= 1e-12], 0.4995, 0.5004, 0.4991, 0.5009, 0.3, 0.7,
                    0.9, 0.95, 0.975, 0.99)))
rows <- expand.grid(p = ps, df = dfs)
rows$q <- qt(rows$p, rows$df)
keep <- settled(rows$p, rows$q, function(q, lower) pt(q, rows$df, lower.tail = lower)) |
        rows$p == 0.5
rows <- rows[keep, ]
write_table("t_quantile.csv", "p, df, qt(p, df)", rows)

# Two-sided t: t from the quantiles above, integer df.
idf <- c(1L, 2L, 3L, 5L, 10L, 30L, 100L, 1000L, 100000L, 10000000L, 100000000L)
rows <- expand.grid(p = tails, df = idf)
rows$t <- -qt(rows$p / 2, rows$df)
rows <- rows[is.finite(rows$t) & rows$t > 0, ]
rows$t2 <- rows$t^2
# The reference is the two-sided probability of the rounded t squared.
rows$two <- 2 * pt(-sqrt(rows$t2), rows$df)
rows <- rows[rows$two > 0, ]
write_table("t_two_sided.csv", "t^2, df, 2 pt(-|t|, df)", rows[, c("t2", "df", "two")])

# --- F ----------------------------------------------------------------------
fdfs <- c(0.5, 1, 2.5, 4, 10, 33.3, 100, 1000, 1e5, 1e8)
rows <- expand.grid(tail = tails, side = c(0, 1), ndf = fdfs, ddf = fdfs)
rows$F <- ifelse(rows$side == 0, qf(rows$tail, rows$ndf, rows$ddf),
                 qf(rows$tail, rows$ndf, rows$ddf, lower.tail = FALSE))
rows <- rows[is.finite(rows$F) & rows$F > 0, ]
rows <- rows[!duplicated(rows[, c("F", "ndf", "ddf")]), ]
rows$upper <- pf(rows$F, rows$ndf, rows$ddf, lower.tail = FALSE)
rows$lower <- pf(rows$F, rows$ndf, rows$ddf)
rows <- rows[rows$upper > 0 & rows$lower > 0, ]
write_table("f_upper.csv", "F, ndf, ddf, P(F > F), P(F <= F)",
            rows[, c("F", "ndf", "ddf", "upper", "lower")])

# F quantiles of the upper-tail probability alpha.
rows <- expand.grid(alpha = ps, ndf = fdfs, ddf = fdfs)
rows$q <- qf(rows$alpha, rows$ndf, rows$ddf, lower.tail = FALSE)
keep <- rows$q > 0 &
        settled(rows$alpha, rows$q,
                function(q, lower) pf(q, rows$ndf, rows$ddf, lower.tail = !lower))
write_table("f_quantile.csv", "alpha, ndf, ddf, qf(alpha, ndf, ddf, lower.tail = FALSE)",
            rows[keep, ])

# --- chi-square (integer df) ------------------------------------------------
cdfs <- c(1L, 2L, 3L, 5L, 10L, 25L, 100L, 1000L, 10000L, 100000L, 1000000L, 100000000L)
rows <- expand.grid(tail = tails, side = c(0, 1), df = cdfs)
rows$x <- ifelse(rows$side == 0, qchisq(rows$tail, rows$df),
                 qchisq(rows$tail, rows$df, lower.tail = FALSE))
rows <- rows[is.finite(rows$x) & rows$x > 0, ]
rows <- rows[!duplicated(rows[, c("x", "df")]), ]
rows$upper <- pchisq(rows$x, rows$df, lower.tail = FALSE)
rows$lower <- pchisq(rows$x, rows$df)
rows <- rows[rows$upper > 0 & rows$lower > 0, ]
write_table("chisq_upper.csv", "x, df, P(chi2 > x), P(chi2 <= x)",
            rows[, c("x", "df", "upper", "lower")])

# --- incomplete beta and its inverse ----------------------------------------
shapes <- c(0.05, 0.25, 0.5, 1, 1.5, 2, 3.7, 10, 25, 60.5, 200, 1000, 4000, 2e4, 5e5, 5e7)
rows <- expand.grid(tail = tails, side = c(0, 1), a = shapes, b = shapes)
rows$x <- ifelse(rows$side == 0, qbeta(rows$tail, rows$a, rows$b),
                 qbeta(rows$tail, rows$a, rows$b, lower.tail = FALSE))
rows <- rows[is.finite(rows$x) & rows$x > 0 & rows$x < 1, ]
rows <- rows[!duplicated(rows[, c("x", "a", "b")]), ]
rows$lower <- pbeta(rows$x, rows$a, rows$b)
rows$upper <- pbeta(rows$x, rows$a, rows$b, lower.tail = FALSE)
rows$density <- dbeta(rows$x, rows$a, rows$b)
rows <- rows[rows$lower > 0 & rows$upper > 0, ]
write_table("incomplete_beta.csv", "x, a, b, I_x(a, b), 1 - I_x(a, b), beta density",
            rows[, c("x", "a", "b", "lower", "upper", "density")])

rows <- expand.grid(p = ps, a = shapes, b = shapes)
rows$x <- qbeta(rows$p, rows$a, rows$b)
keep <- rows$x > 0 & rows$x < 1 &
        settled(rows$p, rows$x, function(q, lower) pbeta(q, rows$a, rows$b, lower.tail = lower))
write_table("inverse_incomplete_beta.csv", "p, a, b, qbeta(p, a, b)", rows[keep, ])

# --- incomplete gamma -------------------------------------------------------
gshapes <- c(1e-3, 0.1, 0.5, 0.9, 1, 1.5, 3, 9.5, 10, 12.5, 40, 150, 1000, 3e4, 1e6, 5e7, 2e9)
rows <- expand.grid(tail = tails, side = c(0, 1), a = gshapes)
rows$x <- ifelse(rows$side == 0, qgamma(rows$tail, rows$a),
                 qgamma(rows$tail, rows$a, lower.tail = FALSE))
rows <- rows[is.finite(rows$x) & rows$x > 0, ]
rows <- rows[!duplicated(rows[, c("x", "a")]), ]
rows$lower <- pgamma(rows$x, rows$a)
rows$upper <- pgamma(rows$x, rows$a, lower.tail = FALSE)
rows$density <- dgamma(rows$x, rows$a)
rows <- rows[rows$lower > 0 & rows$upper > 0, ]
write_table("incomplete_gamma.csv", "x, a, P(a, x), Q(a, x), gamma density",
            rows[, c("x", "a", "lower", "upper", "density")])

# --- log of the Beta function -----------------------------------------------
lb <- c(1e-8, 0.01, 0.5, 1, 2.5, 14, 14.9, 15, 15.1, 20, 30, 100, 1e4, 1e8, 1e15)
rows <- expand.grid(a = lb, b = lb)
rows$value <- lbeta(rows$a, rows$b)
write_table("log_beta.csv", "a, b, lbeta(a, b)", rows)
