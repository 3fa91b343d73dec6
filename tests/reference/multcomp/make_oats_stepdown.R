# The step-down adjusted p-values of the differences of the nitrogen LS-means
# of MASS's oats (model Y ~ B + V + N + V:N), whose largest reach 1e-10: the
# cases of make_oats_stepdown.py, which computes the tails at 30 digits.
#
# The design is balanced: the four LS-means of N are independent with equal
# variance (checked below), so the six differences are those of four iid
# means. Along the order of decreasing |t| the free step-down adjusts the
# difference of step j over the differences j..6 not yet passed: by the tail
# of their largest |T| (the multivariate t: Tukey's step-down), or by the
# tail of the largest |T| of as many uncorrelated comparisons (GT-2, the
# studentized maximum modulus), each made non-decreasing along the steps.
#
# Per step this script writes the inclusion-exclusion sums of the step's
# tail, S1 (Bonferroni's), S1 - S2 and S1 - S2 + S3, every bivariate and
# trivariate t orthant from mvtnorm's TVPACK (about 1e-16 absolute) with the
# comparisons' signs folded into the correlation: for three comparisons or
# fewer S1 - S2 + S3 is the tail itself, for more the tail lies between the
# two.
#
# Run from the repository root:
#   Rscript tests/reference/multcomp/make_oats_stepdown.R
#   python3 tests/reference/multcomp/make_oats_stepdown.py
# Writes tests/reference/multcomp/oats_stepdown_cases.csv: per difference in
# the order of the table (level1, level2 by the sorted levels): t, df, raw p,
# step, the members of the step's set (a 6-digit mask over the differences in
# table order), s1, lower and upper.
suppressMessages({
  library(emmeans)
  library(mvtnorm)
})
here <- "tests/reference/multcomp"
d <- read.csv("tests/reference/korvel/programs/oats.csv", stringsAsFactors = FALSE,
              colClasses = c(B = "factor", V = "factor", N = "factor"))
fit <- lm(Y ~ B + V + N + V:N, data = d)
df <- df.residual(fit)
# The LS-means of N (equal weights over B and V), independent with equal
# variance in this balanced design, and their pairwise differences in the
# order of the table.
emm <- emmeans(fit, ~N)
V <- vcov(emm)
stopifnot(max(abs(V - diag(diag(V)))) < 1e-9 * max(V), diff(range(diag(V))) < 1e-9 * max(V))
lsm <- summary(emm)$emmean
pairs <- t(combn(4, 2))
diffs <- summary(pairs(emm, adjust = "none"))
est <- lsm[pairs[, 1]] - lsm[pairs[, 2]]
se <- sqrt(V[cbind(pairs[, 1], pairs[, 1])] + V[cbind(pairs[, 2], pairs[, 2])])
tv <- est / se
stopifnot(max(abs(diffs$t.ratio - tv)) < 1e-10, all(diffs$df == df))
# The differences' correlation.
rows <- t(apply(pairs, 1, function(p) { r <- rep(0, 4); r[p[1]] <- 1; r[p[2]] <- -1; r }))
R <- cov2cor(rows %*% t(rows))

up <- function(x, corr) pmvt(lower = rep(x, nrow(corr)), upper = rep(Inf, nrow(corr)), df = df,
                             corr = corr, algorithm = TVPACK(1e-16))[1]
sums <- function(set, x) {
  m <- length(set)
  s1 <- m * 2 * pt(-x, df)
  s2 <- 0
  s3 <- 0
  if (m >= 2) for (i in 1:(m - 1)) for (j in (i + 1):m) {
    r <- R[set[i], set[j]]
    s2 <- s2 + 2 * (up(x, matrix(c(1, r, r, 1), 2)) + up(x, matrix(c(1, -r, -r, 1), 2)))
  }
  if (m >= 3) for (i in 1:(m - 2)) for (j in (i + 1):(m - 1)) for (l in (j + 1):m) {
    M <- R[set[c(i, j, l)], set[c(i, j, l)]]
    for (a in c(1, -1)) for (g in c(1, -1))
      s3 <- s3 + 2 * up(x, diag(c(1, a, g)) %*% M %*% diag(c(1, a, g)))
  }
  c(s1 = s1, lower = s1 - s2, upper = s1 - s2 + s3)
}
order <- order(-abs(tv))
out <- data.frame(level1 = levels(d$N)[pairs[, 1]], level2 = levels(d$N)[pairs[, 2]], t = tv,
                  df = df, raw_p = 2 * pt(-abs(tv), df), step = match(seq_along(tv), order))
masks <- character(6)
bounds <- matrix(NA, 6, 3, dimnames = list(NULL, c("s1", "lower", "upper")))
for (i in 1:6) {
  set <- order[out$step[i]:6]
  member <- integer(6)
  member[set] <- 1L
  masks[i] <- paste(member, collapse = "")
  bounds[i, ] <- sums(set, abs(tv[i]))
}
out$set <- masks
out <- cbind(out, bounds)
stopifnot(all(out$lower <= out$upper + 1e-16), all(out$upper <= out$s1 + 1e-16))
print(out, digits = 15)
fmt <- out
for (v in c("t", "raw_p", "s1", "lower", "upper")) fmt[[v]] <- sprintf("%.17g", fmt[[v]])
write.csv(fmt, file.path(here, "oats_stepdown_cases.csv"), row.names = FALSE, quote = FALSE)
