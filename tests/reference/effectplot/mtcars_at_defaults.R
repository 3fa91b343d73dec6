# The fixed values an effect plot gives the continuous variables the AT
# settings leave out: the mean (rule 0), the maximum, the minimum and the
# midrange of wt (row 1) and hp (row 2) of the mtcars data.
# Run: Rscript mtcars_at_defaults.R > mtcars_at_defaults.csv
cat("mean,min,max,midrange\n")
for (x in list(mtcars$wt, mtcars$hp)) {
  r <- range(x)
  cat(paste(sprintf("%.17g", c(mean(x), r, (r[1] + r[2]) / 2)), collapse = ","), "\n", sep = "")
}
