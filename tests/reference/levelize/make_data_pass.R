# The levelization data pass: its data set (data_pass.csv) and the percentile
# knots and B-spline columns that come from it. Rows with a missing value are
# not used; a frequency counts floor(f) times (rows with floor(f) < 1 are not
# used); a weight must be above 0.
# Writes data_pass.csv and data_pass_knots.txt:
#   "knots" case p1 ... : the knots of the percentile list (10, 25, 50, 62.5,
#       90) and of 4 equally spaced percentiles (i / 5), per case
#       (plain: every usable row; freq: with frequencies; weightfreq: with the
#       weight too), quantile(type = 2) of the values each row repeated
#       floor(f) times; "plainz" the same for z in the plain case;
#   "bs" row x b1 ... b7: splines::bs with the plain case's quartiles as
#       interior knots, degree 3, the data range as boundary, intercept.
library(splines)
set.seed(20261214)
n <- 26
x <- round(runif(n, -3, 9), 2)
x[c(4, 9, 17)] <- x[2]                    # ties
z <- round(rnorm(n, 5, 2), 3)
g <- sample(c("a", "b", "c"), n, replace = TRUE)
f <- sample(c(1, 2, 3, 2.7, 0.4, 1.5), n, replace = TRUE)
w <- round(runif(n, 0.2, 2), 2)
w[c(3, 11)] <- 0
w[15] <- -1
z[8] <- NA
d <- data.frame(x = x, z = z, g = g, f = f, w = w)
out <- d
out$z <- ifelse(is.na(out$z), ".", sprintf("%.17g", out$z))
out$x <- sprintf("%.17g", out$x)
out$w <- sprintf("%.17g", out$w)
write.csv(out, "data_pass.csv", row.names = FALSE, quote = FALSE)

ok <- !is.na(d$z)
fr <- floor(d$f)
cases <- list(plain = ok,
              freq = ok & fr >= 1,
              weightfreq = ok & fr >= 1 & d$w > 0)
reps <- list(plain = rep(1, n), freq = fr, weightfreq = fr)
lines <- character()
for (nm in names(cases)) {
  use <- cases[[nm]]
  v <- rep(d$x[use], reps[[nm]][use])
  k1 <- quantile(v, c(10, 25, 50, 62.5, 90) / 100, type = 2, names = FALSE)
  k2 <- quantile(v, (1:4) / 5, type = 2, names = FALSE)
  lines <- c(lines, paste("knots", nm, "list", paste(sprintf("%.17g", k1), collapse = " ")),
             paste("knots", nm, "equal", paste(sprintf("%.17g", k2), collapse = " ")))
}
zk <- quantile(d$z[ok], c(10, 25, 50, 62.5, 90) / 100, type = 2, names = FALSE)
lines <- c(lines, paste("knots plainz list", paste(sprintf("%.17g", zk), collapse = " ")))
xs <- d$x[ok]
q <- quantile(xs, c(25, 50, 75) / 100, type = 2, names = FALSE)
B <- bs(d$x, knots = q, degree = 3, Boundary.knots = range(xs), intercept = TRUE)
for (i in seq_len(n)) {
  if (!ok[i]) next
  lines <- c(lines, paste("bs", i - 1, sprintf("%.17g", d$x[i]),
                          paste(sprintf("%.17g", B[i, ]), collapse = " ")))
}
writeLines(lines, "data_pass_knots.txt")
