# The range of mtcars$wt and the five default slice values from the minimum
# to the maximum in quarters (midrange m, half range h: m - h, m - h/2, m,
# m + h/2, m + h). Run: Rscript mtcars_wt_range.R > mtcars_wt_range.csv
r <- range(mtcars$wt)
m <- (r[1] + r[2]) / 2
h <- (r[2] - r[1]) / 2
v <- c(m - h, m - h / 2, m, m + h / 2, m + h)
cat("min,max,midrange,s1,s2,s3,s4,s5\n")
cat(paste(sprintf("%.17g", c(r, m, v)), collapse = ","), "\n", sep = "")
