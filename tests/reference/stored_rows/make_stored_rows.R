# Reference values of the bracketed and plain coefficient rows of
# tests/programs/stored_postfit_program_test.cpp: the weighted least-squares
# fit of mpg on wt, hp, am and cyl (weights w) of
# ../korvel/programs/mtcars_wlm.csv, and two differences of it with their
# standard errors: cyl c4 - cyl c6, and that plus am 0 - am 1.
# Run from this directory: Rscript make_stored_rows.R
# Writes stored_rows.csv (name, estimate, stderr; 17 significant digits).
d <- read.csv("../korvel/programs/mtcars_wlm.csv")
for (v in c("am", "cyl")) {
  d[[v]] <- factor(d[[v]], levels = sort(unique(d[[v]])))
  contrasts(d[[v]]) <- contr.treatment(nlevels(d[[v]]), base = nlevels(d[[v]]))
}
fit <- lm(mpg ~ wt + hp + am + cyl, data = d, weights = w)
b <- coef(fit)
# With the last level of each factor the reference, the coefficients of am 0
# and of cyl c4 and c6 are their differences from am 1 and cyl c8.
L <- rbind(cyl = c(0, 0, 0, 0, 1, -1),
           am_cyl = c(0, 0, 0, 1, 1, -1))
stopifnot(ncol(L) == length(b), names(b)[4:6] == c("am1", "cyl1", "cyl2"))
est <- drop(L %*% b)
se <- sqrt(diag(L %*% vcov(fit) %*% t(L)))
num <- function(x) formatC(x, digits = 17, format = "g")
write.csv(data.frame(name = rownames(L), estimate = num(est), stderr = num(se)),
          "stored_rows.csv", row.names = FALSE, quote = FALSE)
