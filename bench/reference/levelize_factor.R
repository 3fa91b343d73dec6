# Times R's factor() on the data of bench/bench_levelize.cpp: 1e6 and 1e7
# observations of three classification variables with 10, 100 and 10000
# levels (two numeric, one character), each made a factor as the levelization
# makes its level tables (the numbers become texts first, as formatted
# values). Writes levelize_factor.txt: rows, seconds (median of 3 runs).
set.seed(1)
out <- character(0)
for (n in c(1e6, 1e7)) {
  a <- sample.int(10, n, replace = TRUE) - 1
  b <- sample.int(100, n, replace = TRUE) - 1
  k <- sample.int(10000, n, replace = TRUE) - 1
  cc <- sprintf("L%04d", k)
  t <- replicate(3, system.time({
    fa <- factor(a); fb <- factor(b); fc <- factor(cc)
    stopifnot(nlevels(fa) == 10, nlevels(fb) == 100, nlevels(fc) == 10000)
  })[["elapsed"]])
  out <- c(out, sprintf("%d %.3f", as.integer(n), median(t)))
}
writeLines(c(paste("# R", getRversion(), "factor() of three variables; rows seconds"), out),
           "levelize_factor.txt")
