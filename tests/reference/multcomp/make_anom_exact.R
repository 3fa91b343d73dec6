# Exact coverage of three comparisons whose correlation has rank 2 (three
# means against their weighted centre), by the integrals of
# anom_exact_functions.R.
# Writes tests/reference/multcomp/anom_exact.csv; run from the repository root:
#   Rscript tests/reference/multcomp/make_anom_exact.R
source("tests/reference/multcomp/anom_exact_functions.R")
cases <- list(
  list(id = 1, n = c(1, 1, 1), w = c(1, 1, 1)),
  list(id = 2, n = c(4, 6, 9), w = c(4, 6, 9))
)
out <- NULL
one_row <- function(cs, r, df, two) {
  q <- uniroot(function(x) cover(r, df, x, two) - 0.95, c(1.5, 4), tol = 1e-13)$root
  p <- cover(r, df, 2.2, two)
  data.frame(case = cs$id, df = ifelse(is.finite(df), df, NA), tail = ifelse(two, 0, 1),
             quantile = q, p22 = p)
}
for (cs in cases) {
  r <- mean_corr(cs$n, cs$w)
  for (df in c(48, 20, Inf)) for (two in c(TRUE, FALSE)) out <- rbind(out, one_row(cs, r, df, two))
}
# A df far above any error df (DF=1e6), whose values differ from the normal
# limit's in the sixth digit: after the others, so that their rows keep
# their places.
for (cs in cases) {
  r <- mean_corr(cs$n, cs$w)
  for (two in c(TRUE, FALSE)) out <- rbind(out, one_row(cs, r, 1e6, two))
}
out$quantile <- formatC(out$quantile, digits = 17, format = "g")
out$p22 <- formatC(out$p22, digits = 17, format = "g")
write.csv(out, "tests/reference/multcomp/anom_exact.csv", row.names = FALSE, quote = FALSE, na = "NA")
