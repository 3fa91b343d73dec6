# Step-down Sidak with logical constraints for the three pairs of three
# means (estimates 0, 1, 3, unit variances, independent, df 20): once one
# pair is rejected at most one of the other two can be true, so the first
# step adjusts over 3 and the later ones over 1; made monotone.
# Output: logical_sidak.csv, the adjusted p of pairs (1,2), (1,3), (2,3).
# Run: Rscript make_logical_sidak.R
t <- c(-1, -3, -2) / sqrt(2)
p <- 2 * pt(-abs(t), 20)
o <- order(p)
a <- numeric(3)
a[o] <- cummax(c(1 - (1 - p[o[1]])^3, p[o[2]], p[o[3]]))
out <- data.frame(p12 = a[1], p13 = a[2], p23 = a[3])
write.csv(format(out, digits = 17), "logical_sidak.csv", row.names = FALSE, quote = FALSE)
