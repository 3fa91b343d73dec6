# Coding matrices of classification levels as R makes them: contr.sum(L)
# (effect coding, the last level the reference, coded -1) and
# contr.treatment(L, base = b) (reference coding, level b coded 0), for the
# level counts the scoring-code tests use; type is the parameterization type
# that writes each (0 effect coding, 2 reference coding).
# Run: Rscript make_codings.R
rows <- list()
for (L in 2:6) {
  m <- contr.sum(L)
  for (i in seq_len(L)) for (j in seq_len(L - 1))
    rows[[length(rows) + 1]] <- data.frame(type = 0, levels = L, base = L,
                                           level = i - 1, column = j - 1, value = m[i, j])
  for (b in seq_len(L)) {
    m <- contr.treatment(L, base = b)
    for (i in seq_len(L)) for (j in seq_len(L - 1))
      rows[[length(rows) + 1]] <- data.frame(type = 2, levels = L, base = b,
                                             level = i - 1, column = j - 1, value = m[i, j])
  }
}
write.csv(do.call(rbind, rows), "codings.csv", row.names = FALSE, quote = FALSE)
