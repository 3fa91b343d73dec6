# R's warpbreaks without its (wool B, tension H) cell: a two-way layout with
# one empty cell, for tests of estimability. Writes programs/warpbreaks_nobh.csv
# (breaks, wool, tension; the rows in R's order).
#
# Run: Rscript make_warpbreaks_nobh.R (in this folder).
d <- warpbreaks[!(warpbreaks$wool == "B" & warpbreaks$tension == "H"), c("breaks", "wool", "tension")]
write.csv(d, "programs/warpbreaks_nobh.csv", row.names = FALSE, quote = FALSE)
