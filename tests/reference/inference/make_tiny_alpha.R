# Limits of single estimates at an ALPHA for which 1 - ALPHA/2 rounds to 1,
# for the inference kernel's test: lm(breaks ~ wool * tension, warpbreaks)
# (the fit of warpbreaks_fit.txt), the wool coefficient and one other row, with
# limits estimate -+ q stderr, q the quantile of the upper tail a = ALPHA/2
# (ALPHA for a one-sided row) of t with df degrees of freedom (the normal for
# z = 1). The t quantile is solved on R's log tail, pt(-q, df, log.p = TRUE) =
# ln a, which keeps its digits for a tail below the smallest normal double; one
# df is the Cauchy quantile cot(pi a). Where q is beyond the largest double the
# limits are NaN and `beyond` is 1.
#
# Columns: L (6), sides, alpha, z, df | estimate, stderr, lower, upper, beyond.
# Run: Rscript make_tiny_alpha.R (from this folder).
num <- function(x) trimws(formatC(as.vector(x), digits = 17, format = "g"))
fit <- lm(breaks ~ wool * tension, data = warpbreaks)
b <- coef(fit)
V <- vcov(fit)
con <- file("warpbreaks_tiny_alpha.txt", "w")
writeLines("# L(6) sides alpha z df | estimate stderr lower upper beyond", con)
writeLines("# Written by make_tiny_alpha.R; do not edit.", con)
quantile_of <- function(a, z, df) {
  if (z == 1) return(-qnorm(a))
  if (df == 1) return(1 / tan(pi * a))
  exp(uniroot(function(lx) pt(-exp(lx), df, log.p = TRUE) - log(a), c(-5, 800),
              tol = 1e-15)$root)
}
case <- function(L, sides, alpha, z, df) {
  est <- sum(L * b)
  se <- sqrt(drop(t(L) %*% V %*% L))
  a <- if (sides == 0) alpha / 2 else alpha
  q <- quantile_of(a, z, df)
  beyond <- !is.finite(q) || q > .Machine$double.xmax
  lower <- if (sides == -1 || beyond) NaN else est - q * se
  upper <- if (sides == 1 || beyond) NaN else est + q * se
  writeLines(paste(num(c(L, sides, alpha, z, df, est, se, lower, upper, beyond)), collapse = " "),
             con)
}
wool <- c(0, 1, 0, 0, 0, 0)
other <- c(0, 0, 1, -1, 0, 0)
case(wool, 0, 1e-300, 0, 48)
case(wool, 0, 1e-320, 0, 48)
case(other, 1, 1e-300, 0, 48)
case(other, -1, 1e-17, 0, 48)
case(wool, 0, 1e-300, 1, 0)
case(wool, 0, 1e-320, 1, 0)
case(wool, 0, 1e-300, 0, 1)
case(wool, 0, 1e-300, 0, 3.5)
case(other, 0, 1e-320, 0, 1e300)
# One df at ALPHA=1e-320: cot(pi a) is about 6e319, beyond the largest double.
case(wool, 0, 1e-320, 0, 1)
close(con)
