#!/usr/bin/env Rscript
# Reference values of t and F at large degrees of freedom (up to the largest
# double) and of t quantiles of tails below 1 - 1/2^53, computed with R's
# stats package. Writes t_large_df.csv, f_large_ddf.csv and
# t_tiny_tail_quantile.csv of this folder.
#
# t_large_df.csv: for each df and upper tail c, R's quantile q =
# qt(c, df, lower.tail = FALSE) and the two-sided tail 2 pt(-|t|, df) at the
# double t^2 = q^2 (R's pt and qt are the normal ones from df 1e20 on, and
# within about 1e-13 of the tail of the exact t above df 4e5).
#
# f_large_ddf.csv: for each ndf, ddf and tail alpha, the point
# F = qchisq(alpha, ndf, lower.tail = FALSE)/ndf (the limit's quantile, near
# the F's own) and R's upper tail there, pf(F, ndf, ddf, lower.tail = FALSE),
# which R forms from the incomplete beta (pchisq(ndf F, ndf) where pf gives
# NaN at the largest double ddf); F is the quantile of that tail.
#
# t_tiny_tail_quantile.csv: for each df and upper tail c, the quantile q with
# P(T > q) = c solved on R's log tail, pt(-q, df, log.p = TRUE) = ln c (which
# keeps its digits where c is below the smallest normal double, where qt's
# own inversion gives fewer); one df is cot(pi c); NaN where q is beyond the
# largest double.
#
# Run: Rscript make_large_df.R (from this folder).
f17 <- function(v) sprintf("%.17g", v)
write_table <- function(name, header, columns) {
  lines <- do.call(paste, c(lapply(columns, f17), sep = ","))
  writeLines(c(paste0("# ", header), lines), name)
}
big <- .Machine$double.xmax

dfs <- c(1e5, 3e5, 1e6, 1e8, 1e10, 1e12, 1e14, 1e16, 1e18, 1e20, 1e60, 1e300, big)
tails <- c(0.4999, 0.45, 0.25, 0.05, 1e-3, 1e-8, 1e-20, 1e-50, 1e-100, 1e-200, 1e-300)
rows <- expand.grid(c = tails, df = dfs)
rows$q <- qt(rows$c, rows$df, lower.tail = FALSE)
rows$t2 <- rows$q^2
rows$two <- 2 * pt(-sqrt(rows$t2), rows$df)
write_table("t_large_df.csv", "df, c, qt(c, df, lower.tail = FALSE), t^2, 2 pt(-|t|, df)",
            rows[, c("df", "c", "q", "t2", "two")])

ndfs <- c(2, 3, 5, 10, 50)
ddfs <- c(1e12, 1e14, 1e16, 1e18, 1e20, 1e60, 1e300, big)
alphas <- c(0.99, 0.5, 0.05, 1e-5, 1e-20, 1e-100, 1e-300)
rows <- expand.grid(alpha = alphas, ndf = ndfs, ddf = ddfs)
rows$F <- qchisq(rows$alpha, rows$ndf, lower.tail = FALSE) / rows$ndf
rows$upper <- suppressWarnings(pf(rows$F, rows$ndf, rows$ddf, lower.tail = FALSE))
# At the largest double ddf R's pf gives NaN for some F: there the F is its
# chi-square limit to double precision, R's pchisq.
limit <- is.nan(rows$upper)
rows$upper[limit] <- pchisq(rows$ndf[limit] * rows$F[limit], rows$ndf[limit], lower.tail = FALSE)
write_table("f_large_ddf.csv", "ndf, ddf, F, pf(F, ndf, ddf, lower.tail = FALSE)",
            rows[, c("ndf", "ddf", "F", "upper")])

quantile_of <- function(c, df) {
  if (df == 1) return(if (c < 1 / pi / big) NaN else 1 / tan(pi * c))
  if (pt(-big, df, log.p = TRUE) > log(c)) return(NaN)
  exp(uniroot(function(lx) pt(-exp(lx), df, log.p = TRUE) - log(c), c(-5, log(big)),
              tol = 1e-15)$root)
}
tiny <- c(1e-16, 1e-100, 1e-300, 1e-310, 5e-321)
qdfs <- c(0.5, 1, 2, 2.5, 24, 266, 1e4)
rows <- expand.grid(c = tiny, df = qdfs)
rows$q <- mapply(quantile_of, rows$c, rows$df)
write_table("t_tiny_tail_quantile.csv", "c, df, q with P(T > q) = c (NaN beyond the largest double)",
            rows[, c("c", "df", "q")])
