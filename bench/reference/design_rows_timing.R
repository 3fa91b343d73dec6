# R's time to build the design matrix of y = A B A*B C x bs(x) for 1e6 rows
# and form its crossproducts, once, beside bench_design_rows. The spline is a
# cubic B-spline of x with three equally spaced interior knots and all its 7
# columns (as the benchmark's spline effect), so the matrix has 30 columns and
# y makes 31. Writes design_rows_timing.txt.
library(splines)
n <- 1e6
i <- 0:(n - 1)
A <- factor(i %% 5); B <- factor((i %/% 5) %% 4); C <- factor((i %/% 7) %% 3)
x <- sin(i); y <- x + 0.5 * (i %% 5)
knots <- min(x) + (1:3) * (max(x) - min(x)) / 4
t <- system.time({
  X <- model.matrix(y ~ A + B + A:B + C + x + bs(x, knots = knots, intercept = TRUE))
  P <- crossprod(cbind(X, y))
})
stopifnot(ncol(P) == 31)
writeLines(c("# seconds elapsed: model.matrix + crossprod, 1e6 rows, 31 columns",
             sprintf("%.3f", t[["elapsed"]])), "design_rows_timing.txt")
