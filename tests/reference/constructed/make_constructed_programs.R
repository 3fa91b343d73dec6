# Data sets and R's values for the constructed-effect programs of
# tests/programs/constructed_*.qor (read by constructed_programs_test.cpp).
#
# Data sets, written to tests/reference/korvel/programs/:
#   mtcars_hp.csv  mtcars: mpg, wt, hp
#   crabs.csv      MASS::crabs: sp, sex, FL, RW, CL, CW, BD
#   womenlf.csv    carData::Womenlf sorted by region (a stable sort): region,
#                  working (1 when partic is not "not.work"), hincome,
#                  children
#
# Values, written to this folder:
#   stored_splines.csv  per car of mtcars_hp.csv, R's predict of three lm
#     fits of mpg on a spline basis of wt, which a stored model must give
#     again: bs_list (cubic B-splines, interior knots 2.5 3 3.5 4), tpf_list
#     (truncated power functions of degree 3 with the same knots: wt, wt^2,
#     wt^3 and (wt-k)^3+), bs_fractions (cubic B-splines, interior knots at
#     0.25, 0.5 and 0.75 of the range of wt). The B-spline space with these
#     interior knots does not depend on where the boundary knots lie outside
#     the data, so the predictions at the data are the program's whatever its
#     boundary knots.
#   standardized_polynomials.csv  one row: lm estimates on standardized
#     columns, each variable by its own centre and scale, with the default
#     statistics: the midrange and the half-range.
#       mt_c_*  mpg ~ wt + hp, both centred (standardize=1): int, wt, hp
#       mt_s_*  both scaled (standardize=2): int, wt, hp
#       mt_cs_* both centred and scaled (standardize, =3): int, wt, hp
#       cr_*    crabs CW ~ CL + FL centred and scaled: int, CL, FL
#       cr2_*   crabs CW ~ the degree-2 polynomial of CL and FL, centred and
#               scaled (z1, z2, z1^2, z1*z2, z2^2): int, CL, FL, CL2, CLFL, FL2
#   poly_effectplot.csv  crabs CW ~ sp + poly(CL, degree 2) and
#     CW ~ sp + poly(CL FL, degree 2) (raw powers and the product), predict
#     with confidence limits at sp = "B" on the grid of 200 values of CL from
#     its minimum to its maximum (FL at its mean): case (1 CL alone, 2 CL and
#     FL), x, fit, lclm, uclm.
#
# Run from this folder: Rscript make_constructed_programs.R
options(digits = 17)
suppressPackageStartupMessages({
  library(MASS)
  library(carData)
  library(splines)
})
dir <- "../korvel/programs"
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write_table <- function(d, file) {
  lines <- c(paste(names(d), collapse = ","),
             apply(d, 1, function(r) paste(r, collapse = ",")))
  writeLines(lines, file)
}
numbers <- function(d) {
  for (k in names(d)) if (is.numeric(d[[k]])) d[[k]] <- num(d[[k]])
  d
}

mt <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, hp = mtcars$hp)
write_table(numbers(mt), file.path(dir, "mtcars_hp.csv"))
cr <- data.frame(sp = as.character(crabs$sp), sex = as.character(crabs$sex), FL = crabs$FL,
                 RW = crabs$RW, CL = crabs$CL, CW = crabs$CW, BD = crabs$BD)
write_table(numbers(cr), file.path(dir, "crabs.csv"))
wl <- Womenlf[order(as.character(Womenlf$region), method = "radix"), ]
wl <- data.frame(region = as.character(wl$region),
                 working = as.integer(wl$partic != "not.work"), hincome = wl$hincome,
                 children = as.character(wl$children))
write_table(numbers(wl), file.path(dir, "womenlf.csv"))

# Stored splines.
knots <- c(2.5, 3, 3.5, 4)
tp <- function(x, k) ifelse(x > k, (x - k)^3, 0)
fractions <- min(mt$wt) + c(0.25, 0.5, 0.75) * (max(mt$wt) - min(mt$wt))
fits <- list(bs_list = lm(mpg ~ bs(wt, knots = knots), mt),
             tpf_list = lm(mpg ~ wt + I(wt^2) + I(wt^3) + tp(wt, 2.5) + tp(wt, 3) +
                             tp(wt, 3.5) + tp(wt, 4), mt),
             bs_fractions = lm(mpg ~ bs(wt, knots = fractions), mt))
pred <- data.frame(wt = mt$wt)
for (k in names(fits)) {
  stopifnot(!anyNA(coef(fits[[k]])))
  pred[[k]] <- predict(fits[[k]])
}
write_table(numbers(pred), "stored_splines.csv")

# Standardized polynomials: midrange and half-range.
centre <- function(x) (max(x) + min(x)) / 2
half <- function(x) (max(x) - min(x)) / 2
out <- c()
put <- function(prefix, fit, names) {
  b <- coef(fit)
  stopifnot(length(b) == length(names), !anyNA(b))
  out[paste0(prefix, "_", names)] <<- b
}
put("mt_c", lm(mpg ~ I(wt - centre(wt)) + I(hp - centre(hp)), mt), c("int", "wt", "hp"))
put("mt_s", lm(mpg ~ I(wt / half(wt)) + I(hp / half(hp)), mt), c("int", "wt", "hp"))
put("mt_cs", lm(mpg ~ I((wt - centre(wt)) / half(wt)) + I((hp - centre(hp)) / half(hp)), mt),
    c("int", "wt", "hp"))
z1 <- (cr$CL - centre(cr$CL)) / half(cr$CL)
z2 <- (cr$FL - centre(cr$FL)) / half(cr$FL)
put("cr", lm(cr$CW ~ z1 + z2), c("int", "CL", "FL"))
put("cr2", lm(cr$CW ~ z1 + z2 + I(z1^2) + I(z1 * z2) + I(z2^2)),
    c("int", "CL", "FL", "CL2", "CLFL", "FL2"))
# The figures of the report: crabs 35.350487, 21.932577, -3.854617 and the
# intercept 17.629 of mtcars with both variables centred.
stopifnot(abs(out[c("cr_int", "cr_CL", "cr_FL")] - c(35.350487, 21.932577, -3.854617)) < 1e-6,
          abs(out["mt_c_int"] - 17.629) < 1e-3)
writeLines(c(paste(names(out), collapse = ","), paste(num(out), collapse = ",")),
           "standardized_polynomials.csv")

# The fit plot of CL through a polynomial.
crf <- cr
crf$sp <- factor(cr$sp, levels = c("B", "O"))
contrasts(crf$sp) <- contr.treatment(2, base = 2)
grid <- seq(min(cr$CL), max(cr$CL), length.out = 200)
nd <- data.frame(sp = factor("B", levels = c("B", "O")), CL = grid, FL = mean(cr$FL))
plots <- list(lm(CW ~ sp + CL + I(CL^2), crf),
              lm(CW ~ sp + CL + FL + I(CL^2) + I(CL * FL) + I(FL^2), crf))
rows <- NULL
for (case in seq_along(plots)) {
  p <- predict(plots[[case]], nd, interval = "confidence")
  rows <- rbind(rows, data.frame(case = case, x = grid, fit = p[, 1], lclm = p[, 2],
                                 uclm = p[, 3]))
}
write_table(numbers(rows), "poly_effectplot.csv")
