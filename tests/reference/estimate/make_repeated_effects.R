# Reference values of tests/programs/estimate_repeated_effects.qor: ESTIMATE
# rows that name an effect more than once, on mtcars (mpg ~ cyl + p, p the
# polynomial of wt of degree 2, not standardized). Brackets that follow
# brackets add: `cyl [1, 1] cyl [-1, 3]` is `cyl [1, 1] [-1, 3]`, and
# `p [1, 4] p [-1, 2.5]` is p at wt 4 less p at wt 2.5. Any other repeat
# replaces what the effect was given before, positional values with their
# trailing zeros.
#
# The engine's columns are Intercept, cyl c4 c6 c8, wt, wt^2; R's, with c8
# the reference, Intercept, cyl c4 c6, wt, wt^2. An estimable row of the
# engine (i, a4, a6, a8, b1, b2) is (i, a4, a6, b1, b2) over R's.
#
# Written to repeated_effects.csv: a header of the quantities' names and one
# row of their values, <row>_estimate and <row>_se for each row of the
# program (L b and sqrt(L V L')), and error_df.
#
# Run from this folder: Rscript make_repeated_effects.R
d <- read.csv("../korvel/programs/mtcars_classes.csv", stringsAsFactors = FALSE)
d$cyl <- factor(d$cyl, levels = c("c4", "c6", "c8"))
contrasts(d$cyl) <- contr.treatment(3, base = 3)
fit <- lm(mpg ~ cyl + wt + I(wt^2), data = d)
stopifnot(length(coef(fit)) == 5, !anyNA(coef(fit)))

# A row over R's columns: the intercept's coefficient, cyl's over c4 c6 c8
# (their sum with the intercept's makes the row estimable), and p's
# brackets as coefficient-value pairs.
row_of <- function(intercept = 0, cyl = c(0, 0, 0), p = list()) {
  stopifnot(abs(intercept - sum(cyl)) < 1e-12)
  poly <- c(0, 0)
  for (b in p) poly <- poly + b[1] * c(b[2], b[2]^2)
  c(intercept, cyl[1], cyl[2], poly)
}
rows <- list(
  cyl_twice = row_of(cyl = c(1, 0, -1)),
  cyl_once = row_of(cyl = c(1, 0, -1)),
  p_twice = row_of(p = list(c(1, 4), c(-1, 2.5))),
  p_once = row_of(p = list(c(1, 4), c(-1, 2.5))),
  interleaved = row_of(2, c(1, 1, 0), list(c(1, 4), c(-1, 2.5))),
  bracket_then_values = row_of(1, c(1, 0, 0), list(c(1, 3))),
  values_then_bracket = row_of(1, c(0, 0, 1), list(c(1, 3))),
  values_twice = row_of(1, c(1, 0, 0), list(c(1, 3))),
  p_bracket_then_value = row_of(1, c(0, 0, 1), list(c(1, 3))),
  p_value_then_bracket = row_of(1, c(0, 0, 1), list(c(1, 4)))
)
out <- list()
for (k in names(rows)) {
  L <- rows[[k]]
  out[[paste0(k, "_estimate")]] <- sum(L * coef(fit))
  out[[paste0(k, "_se")]] <- sqrt(drop(t(L) %*% vcov(fit) %*% L))
}
out$error_df <- df.residual(fit)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
writeLines(c(paste(names(out), collapse = ","), paste(sapply(out, num), collapse = ",")),
           "repeated_effects.csv")
