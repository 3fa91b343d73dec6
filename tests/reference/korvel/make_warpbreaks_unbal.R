# R's warpbreaks without rows 1 to 5 and 30: an unbalanced two-way layout
# with every cell filled, on which the Type I, II and III hypotheses differ.
# Writes programs/warpbreaks_unbal.csv (breaks, wool, tension; R's row order).
#
# Run: Rscript make_warpbreaks_unbal.R (in this folder).
d <- warpbreaks[-c(1:5, 30), c("breaks", "wool", "tension")]
write.csv(d, "programs/warpbreaks_unbal.csv", row.names = FALSE, quote = FALSE)
