# Gelman-Rubin references for chains with a large mean: the four chains of
# chains/gelman*.txt shifted by 1e6, 1e8 and 1e9 (each draw plus the shift,
# rounded to a double as the test forms it), through coda's gelman.diag
# without burn-in. Its point estimate is the corrected scale reduction; its
# upper limit carries the B/W factor of the between-chain term, as the
# engine's does.
#
# The scale reduction does not change when every draw is shifted by one
# constant, but coda's own arithmetic loses digits with the mean (its
# covariance term subtracts products of squared means): the shifted draws
# give 1.0141 at 1e8 and 0.69 at 1e9 where the unshifted draws give 1.0143.
# The reference is therefore coda on the shifted draws taken back by the
# shift (exact in floating point: each rounded draw minus the shift), which
# are the same numbers as the shifted draws up to the constant; coda's value
# on the shifted draws themselves is written beside it for the record.
# Run from this directory:  Rscript make_gelman_shifted.R
suppressMessages(library(coda))
hex <- function(v) sprintf("%a", v)
read_hex <- function(f) as.numeric(readLines(f))
chains <- lapply(1:4, function(j) read_hex(sprintf("chains/gelman%d.txt", j)))
gd <- function(cs) gelman.diag(mcmc.list(lapply(cs, mcmc)), autoburnin = FALSE)$psrf[1, ]
rows <- c("# shift corrected upper coda_corrected_on_shifted coda_upper_on_shifted")
for (shift in c(0, 1e6, 1e8, 1e9)) {
  shifted <- lapply(chains, function(x) x + shift)
  back <- gd(lapply(shifted, function(x) x - shift))
  raw <- gd(shifted)
  rows <- c(rows, paste(hex(shift), hex(back[1]), hex(back[2]), hex(raw[1]), hex(raw[2])))
}
writeLines(rows, "gelman_shifted.txt")
