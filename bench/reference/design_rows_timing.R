# R's time to build the design matrix of y = A B A*B C x for 1e6 rows and form
# its crossproducts, once, beside bench_design_rows. Writes design_rows_timing.txt.
n <- 1e6
i <- 0:(n - 1)
A <- factor(i %% 5); B <- factor((i %/% 5) %% 4); C <- factor((i %/% 7) %% 3)
x <- sin(i); y <- x + 0.5 * (i %% 5)
t <- system.time({
  X <- model.matrix(y ~ A + B + A:B + C + x)
  P <- crossprod(cbind(X, y))
})
writeLines(c("# seconds elapsed: model.matrix + crossprod, 1e6 rows, 24 columns",
             sprintf("%.3f", t[["elapsed"]])), "design_rows_timing.txt")
