# The upper tail of the studentized range, P(Q >= q), for all pairs of k
# balanced means, at q whose tails run from 0.1 down to 1e-11, for the
# measurement of the lattice's accuracy in bench/bench_stepdown.cpp (the
# tail of all pairs of k independent means of one variance is the range's).
# Formed as a tail (tails.R: the normal range's positive terms by
# integrate, over the scale by a Gauss-Hermite rule checked against pt);
# R's ptukey forms its upper tail as 1 - P and loses the far tail.
#
# Run from the repository root:
#   Rscript tests/reference/stepdown_families/make_range_tails.R
# Writes tests/reference/stepdown_families/range_tails.csv: k, df (0 for the
# normal), q (6 digits) and p.
here <- "tests/reference/stepdown_families"
source(file.path(here, "tails.R"))

rows <- list()
for (k in c(3, 4, 5, 6, 7, 9, 12)) {
  for (df in c(20, 238, Inf)) {
    for (target in c(1e-1, 1e-3, 1e-5, 1e-7, 1e-9, 1e-11)) {
      root <- uniroot(function(q) log(range_tail(q, k, df)) - log(target), c(0.5, 40),
                      tol = 1e-10)$root
      q <- signif(root, 6)
      rows[[length(rows) + 1]] <- data.frame(k = k, df = if (is.finite(df)) df else 0, q = q,
                                             p = range_tail(q, k, df))
    }
  }
}
table <- do.call(rbind, rows)
write.csv(format(table, digits = 15, trim = TRUE), file.path(here, "range_tails.csv"),
          row.names = FALSE, quote = FALSE)
