# Reference values of the fit-quantity tests (tests/fit/) computed with R.
# Run from this folder:  Rscript make_reference.R ; then make_reference.py.
#
# longley.csv: R's copy of the Longley data (datasets package), read by
#   make_reference.py for the certified-style least-squares set.
# classified.csv / classified.ref: a model with classification effects,
#   y ~ a + b + x with treatment contrasts whose base is the last level:
#   X'X = crossprod(model.matrix(fit)), the covariance vcov(fit) and the
#   coefficients, packed by rows (lower triangle), 17 significant digits.
write.csv(longley, "longley.csv", row.names = FALSE)

set.seed(1214)
n <- 40
a <- sample(c("k", "m", "t"), n, replace = TRUE)
b <- sample(c("lo", "hi"), n, replace = TRUE)
x <- round(runif(n, 0, 10), 4)
y <- round(2 + (a == "k") * 1.5 - (a == "m") * 0.5 + (b == "hi") * 0.8 + 0.3 * x +
           rnorm(n, 0, 0.4), 5)
d <- data.frame(a = factor(a, levels = c("k", "m", "t")), b = factor(b, levels = c("hi", "lo")),
                x = x, y = y)
write.csv(d, "classified.csv", row.names = FALSE, quote = FALSE)
contrasts(d$a) <- contr.treatment(3, base = 3)
contrasts(d$b) <- contr.treatment(2, base = 2)
fit <- lm(y ~ a + b + x, data = d)
packed <- function(M) unlist(lapply(seq_len(nrow(M)), function(i) M[i, 1:i]))
out <- file("classified.ref", "w")
writeLines(paste("xpx", paste(sprintf("%.17g", packed(crossprod(model.matrix(fit)))),
                              collapse = " ")), out)
writeLines(paste("cov", paste(sprintf("%.17g", packed(vcov(fit))), collapse = " ")), out)
writeLines(paste("coef", paste(sprintf("%.17g", coef(fit)), collapse = " ")), out)
writeLines(sprintf("sigma2 %.17g", summary(fit)$sigma^2), out)
close(out)
