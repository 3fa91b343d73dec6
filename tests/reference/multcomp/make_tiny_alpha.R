# The limits of tests/programs/tiny_alpha.qor: warpbreaks' wool A rows
# (tests/reference/korvel/programs/warpbreaks_wool_a.csv, made by
# make_df_extremes.R), breaks by tension (levels H L M), at ALPHA= values for
# which 1 - ALPHA/2 rounds to 1: the row H - L and the LS-means with their
# limits estimate -+ q stderr, q the t quantile of the upper tail ALPHA/2 (ALPHA
# for a one-sided row) with the error df 24, one df (the Cauchy distribution:
# cot(pi a)) or 1e300 (the normal quantile). The t quantiles are solved on
# R's log tail, pt(-q, df, log.p = TRUE) = ln a, which keeps its digits for a
# tail below the smallest normal double (where qt's own inversion gives
# fewer); qt's value is recorded beside each, and agrees to 1e-7 or better.
#
# Writes tests/reference/multcomp/tiny_alpha.csv; run from the repository
# root: Rscript tests/reference/multcomp/make_tiny_alpha.R
a <- read.csv("tests/reference/korvel/programs/warpbreaks_wool_a.csv")
a$tension <- factor(a$tension, levels = c("H", "L", "M"))
fit <- lm(breaks ~ tension, data = a)
means <- tapply(a$breaks, a$tension, mean)
s2 <- summary(fit)$sigma^2
se_mean <- sqrt(s2 / 9)
d <- means[[1]] - means[[2]]
se_d <- sqrt(2 * s2 / 9)
err_df <- df.residual(fit)

quantile_of <- function(tail, df) {
  if (df == 1) return(1 / tan(pi * tail))
  if (df > 1e20) return(-qnorm(tail))
  lq <- uniroot(function(lx) pt(-exp(lx), df, log.p = TRUE) - log(tail), c(-5, 60),
                tol = 1e-15)$root
  exp(lq)
}
# case: the statement of the program, in its order; row: the LS-mean.
rows <- list()
add <- function(case, row, estimate, stderr, alpha, df, sides = 2) {
  tail <- if (sides == 2) alpha / 2 else alpha
  q <- quantile_of(tail, df)
  rows[[length(rows) + 1]] <<- data.frame(
    case = case, row = row, alpha = alpha, df = df, estimate = estimate, stderr = stderr,
    quantile = q, r_qt = qt(tail, df, lower.tail = FALSE), lower = estimate - q * stderr,
    upper = if (sides == 2) estimate + q * stderr else NA)
}
add(1, 1, d, se_d, 1e-300, err_df)
add(2, 1, d, se_d, 1e-320, err_df)
add(3, 1, d, se_d, 1e-16, err_df)
for (i in 1:3) add(4, i, means[[i]], se_mean, 1e-300, err_df)
add(5, 1, d, se_d, 1e-300, 1)
add(6, 1, d, se_d, 1e-320, 1e300)
add(7, 1, d, se_d, 1e-300, err_df, sides = 1)
out <- do.call(rbind, rows)
for (k in 3:ncol(out)) out[[k]] <- trimws(formatC(out[[k]], digits = 17, format = "g"))
write.csv(out, "tests/reference/multcomp/tiny_alpha.csv", row.names = FALSE, quote = FALSE)
