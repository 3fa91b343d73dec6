# R's values for tests/programs/terms_poly_settings.qor (read by
# tests/programs/term_names_programs_test.cpp): a whole polynomial, or a
# whole spline split into one effect per column, of datasets::trees
# (trees.csv, written by make_term_names.R) given a setting of its inputs, in
# brackets or as its one input value, so that every term or basis column
# takes its value there; and a polynomial of MASS::crabs crossed with the
# species (tests/reference/korvel/programs/crabs.csv).
#
# Written to poly_settings.csv, one row per estimate:
#   fit       the polynomial: d1 (Girth Height, degree 1), g2 (Girth, degree
#             2), d2 (Girth Height, degree 2), s2 (Girth Height, degree 2,
#             each variable centred at its midrange and scaled by its
#             half-range before the terms are made), sp (the cubic B-spline
#             of Girth with its default 3 knots, evenly spaced between the
#             smallest and the largest Girth: R's bs() with those knots spans
#             the same functions, so its predictions are the fit's), sp2
#             (the same of Girth and of Height, each with its own knots), cx
#             (crabs, CW on sp, the polynomial of CL and FL of degree 2 and
#             their crossing, sp's last level O the reference)
#   row       at: the intercept and the polynomial at Girth 15, Height 80
#             (R's predict with its standard error); terms: the polynomial
#             alone there (the model matrix's row without the intercept
#             column); change: the polynomial at (15, 80) less that at
#             (10, 70); for g2: at (Girth 15), terms2 (the polynomial alone
#             at Girth 2); for sp: at (Girth 12), change (Girth 12 less
#             Girth 9); for sp2: at (Girth 12, Height 75), change (less
#             Girth 9, Height 70); for cx: atB and atO (species B and O at
#             CL 30, FL 15, R's predict), change (B less O there), fill (species B
#             and the polynomial's terms at CL 30, FL 15 given by position,
#             the crossed terms left to the containment fill: half of each
#             term's coefficient)
#   estimate, se, df   the combination of the coefficients, its standard error
#             from vcov, and the error df
#
# Run from this folder: Rscript make_poly_settings.R
options(digits = 17)
trees <- read.csv("trees.csv")
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))

standardized <- function(x, v) (v - (max(x) + min(x)) / 2) / ((max(x) - min(x)) / 2)

# The model matrix row of a setting, built by the formula of the fit.
design_row <- function(fit, setting) {
  model.matrix(delete.response(terms(fit)), setting, contrasts.arg = fit$contrasts)[1, ]
}

rows <- NULL
put <- function(fit_name, row, fit, L) {
  est <- sum(L * coef(fit))
  se <- sqrt(drop(t(L) %*% vcov(fit) %*% L))
  rows <<- rbind(rows, data.frame(fit = fit_name, row = row, estimate = num(est), se = num(se),
                                  df = df.residual(fit)))
}
no_intercept <- function(L) {
  L[1] <- 0
  L
}

two_variable <- function(fit_name, fit, transform) {
  at <- function(g, h) design_row(fit, transform(data.frame(Girth = g, Height = h)))
  # The prediction as R's predict gives it.
  p <- predict(fit, transform(data.frame(Girth = 15, Height = 80)), se.fit = TRUE)
  stopifnot(abs(p$fit - sum(at(15, 80) * coef(fit))) < 1e-9)
  put(fit_name, "at", fit, at(15, 80))
  put(fit_name, "terms", fit, no_intercept(at(15, 80)))
  put(fit_name, "change", fit, at(15, 80) - at(10, 70))
}

raw <- function(d) d
d1 <- lm(Volume ~ Girth + Height, data = trees)
two_variable("d1", d1, raw)
# The figure of the report: Girth's part alone was 70.62, the whole 97.76.
stopifnot(abs(sum(no_intercept(design_row(d1, data.frame(Girth = 15, Height = 80))) * coef(d1)) -
                97.7625) < 1e-3)

d2 <- lm(Volume ~ Girth + Height + I(Girth^2) + I(Girth * Height) + I(Height^2), data = trees)
two_variable("d2", d2, raw)

st <- function(d) data.frame(Girth = standardized(trees$Girth, d$Girth),
                             Height = standardized(trees$Height, d$Height))
sd2 <- lm(Volume ~ Girth + Height + I(Girth^2) + I(Girth * Height) + I(Height^2),
          data = cbind(st(trees), Volume = trees$Volume))
two_variable("s2", sd2, st)

g2 <- lm(Volume ~ Girth + I(Girth^2), data = trees)
put("g2", "at", g2, design_row(g2, data.frame(Girth = 15)))
put("g2", "terms2", g2, no_intercept(design_row(g2, data.frame(Girth = 2))))
p <- predict(g2, data.frame(Girth = 15), se.fit = TRUE)
stopifnot(abs(p$fit - sum(design_row(g2, data.frame(Girth = 15)) * coef(g2))) < 1e-9)
# The figure of the report: -3.17 at Girth 2 (the first term alone gave -4.18).
stopifnot(abs(sum(no_intercept(design_row(g2, data.frame(Girth = 2))) * coef(g2)) + 3.166) < 1e-3)

suppressPackageStartupMessages(library(splines))
knots <- seq(min(trees$Girth), max(trees$Girth), length.out = 5)[2:4]
sp <- lm(Volume ~ bs(Girth, knots = knots), data = trees)
at <- function(g) design_row(sp, data.frame(Girth = g))
p <- predict(sp, data.frame(Girth = 12), se.fit = TRUE)
stopifnot(abs(p$fit - sum(at(12) * coef(sp))) < 1e-9)
put("sp", "at", sp, at(12))
put("sp", "change", sp, at(12) - at(9))
# The same of Girth and Height, one spline each with its own default knots.
knots_of <- function(x) seq(min(x), max(x), length.out = 5)[2:4]
sp2 <- lm(Volume ~ bs(Girth, knots = knots_of(trees$Girth)) +
            bs(Height, knots = knots_of(trees$Height)), data = trees)
at <- function(g, h) design_row(sp2, data.frame(Girth = g, Height = h))
p <- predict(sp2, data.frame(Girth = 12, Height = 75), se.fit = TRUE)
stopifnot(abs(p$fit - sum(at(12, 75) * coef(sp2))) < 1e-9)
put("sp2", "at", sp2, at(12, 75))
put("sp2", "change", sp2, at(12, 75) - at(9, 70))

crabs <- read.csv("../korvel/programs/crabs.csv")
crabs$sp <- factor(crabs$sp, levels = c("B", "O"))
cx <- lm(CW ~ sp * (CL + FL + I(CL^2) + I(CL * FL) + I(FL^2)), data = crabs,
         contrasts = list(sp = contr.treatment(2, base = 2)))
at <- function(species) {
  design_row(cx, data.frame(sp = factor(species, levels = c("B", "O")), CL = 30, FL = 15))
}
p <- predict(cx, data.frame(sp = factor(c("B", "O"), levels = c("B", "O")), CL = 30, FL = 15),
             se.fit = TRUE)
stopifnot(abs(p$fit - c(sum(at("B") * coef(cx)), sum(at("O") * coef(cx)))) < 1e-9)
put("cx", "atB", cx, at("B"))
put("cx", "atO", cx, at("O"))
put("cx", "change", cx, at("B") - at("O"))
# The polynomial's own coefficients written by position, the crossed terms
# not named: each crossed term takes half of its term's coefficient (the
# other half goes to the aliased species O).
fill <- at("B")
fill[grepl(":", names(fill))] <- fill[grepl(":", names(fill))] / 2
put("cx", "fill", cx, fill)

writeLines(c(paste(names(rows), collapse = ","),
             apply(rows, 1, function(r) paste(trimws(r), collapse = ","))),
           "poly_settings.csv")
