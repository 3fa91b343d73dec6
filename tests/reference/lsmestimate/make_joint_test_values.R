# Reference values of tests/programs/joint_test_values.qor: joint tests of the
# tension differences L-M, M-H and L-H of lm(breaks ~ wool + tension) on
# warpbreaks (tension in the order L, M, H; both factors coded with the
# reference at their last level). L-H is L-M plus M-H, so test values t of the
# three rows can all hold only when t3 = t1 + t2; the joint test of such values
# is that of the two independent rows L-M and M-H with their values:
# F = (L b - t)' (L V L')^-1 (L b - t) / 2 on the residual df, and the
# chi-square form 2 F.
#
# Writes tests/reference/lsmestimate/joint_test_values.csv, one row:
#   df; row<i>_est, row<i>_se for the three rows; row<i>_t, row<i>_p for the
#   rows' own tests with the test values 0 0 5; j123_f, j123_p, j123_chisq,
#   j123_pchisq for the values 1 2 (3); j01_f, j01_p for 0.1 0.2 (0.3).
#
# Run from the repository root: Rscript tests/reference/lsmestimate/make_joint_test_values.R
dir <- "tests/reference/korvel/programs"
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
contrasts(wb$wool) <- contr.treatment(2, base = 2)
contrasts(wb$tension) <- contr.treatment(3, base = 3)
fit <- lm(breaks ~ wool + tension, data = wb)
b <- coef(fit)
stopifnot(!anyNA(b))
V <- vcov(fit)
df <- df.residual(fit)

# Coefficients: intercept, wool A, tension L, tension M (H the reference).
rows <- rbind(LM = c(0, 0, 1, -1), MH = c(0, 0, 0, 1), LH = c(0, 0, 1, 0))
stopifnot(isTRUE(all.equal(rows["LM", ] + rows["MH", ], rows["LH", ])))
est <- drop(rows %*% b)
se <- sqrt(diag(rows %*% V %*% t(rows)))

out <- c(df = df)
tv <- c(0, 0, 5)
for (i in 1:3) {
  tval <- (est[i] - tv[i]) / se[i]
  out[sprintf("row%d_est", i)] <- est[i]
  out[sprintf("row%d_se", i)] <- se[i]
  out[sprintf("row%d_t", i)] <- tval
  out[sprintf("row%d_p", i)] <- 2 * pt(-abs(tval), df)
}

joint <- function(values) {
  L <- rows[1:2, ]
  d <- drop(L %*% b) - values
  wald <- drop(t(d) %*% solve(L %*% V %*% t(L)) %*% d)
  f <- wald / 2
  c(f = f, p = pf(f, 2, df, lower.tail = FALSE), chisq = wald,
    pchisq = pchisq(wald, 2, lower.tail = FALSE))
}
j <- joint(c(1, 2))
out[paste0("j123_", names(j))] <- j
j <- joint(c(0.1, 0.2))
out[c("j01_f", "j01_p")] <- j[c("f", "p")]

num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
writeLines(c(paste(names(out), collapse = ","), paste(num(out), collapse = ",")),
           "tests/reference/lsmestimate/joint_test_values.csv")
