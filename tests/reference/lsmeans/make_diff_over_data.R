# Reference values of diff_over_data on the Gibbs fit of the test fixtures
# (tests/reference/postfit/gibbs_samples.txt, y = b0 + b1 x): the difference
# of two rows over every posterior sample, in sample order.
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_diff_over_data.R
# Writes tests/reference/lsmeans/diff_over_data.csv: one row per case,
# columns s1 .. s200.
lines <- readLines("tests/reference/postfit/gibbs_samples.txt")
samples <- do.call(rbind, lapply(strsplit(sub("^sample ", "", grep("^sample ", lines,
                                                                     value = TRUE)), " "),
                                 as.numeric))
# Case 1: row (1, 2.5) minus row (1, 0.5).
l1 <- c(1, 2.5) - c(1, 0.5)
# Case 2: row (1, 1) minus the centre of rows (1, 1) and (1, 3) weighted
# 1/4 and 3/4.
l2 <- c(1, 1) - (0.25 * c(1, 1) + 0.75 * c(1, 3))
v <- rbind(drop(samples %*% l1), drop(samples %*% l2))
colnames(v) <- paste0("s", seq_len(ncol(v)))
write.table(formatC(v, digits = 17, format = "g"), "tests/reference/lsmeans/diff_over_data.csv",
            sep = ",", quote = FALSE, row.names = FALSE, col.names = TRUE)
