# Data sets and R's values for the programs that run post-fit statements on
# a model stored BY group by BY group (tests/programs/stored_by_*.qor, read by
# stored_by_program_test.cpp).
#
# Data sets, written to tests/reference/korvel/programs/:
#   crabs_sp_sex.csv  MASS::crabs sorted by sp and sex (a stable sort): sp,
#                     sex, FL, RW, CL, CW, BD
#   by_collection.csv made up: g, c, x, y; group A has levels p and q of c,
#                     group B also r, so that the first group lacks a level
#   by_ranges.csv     made up: g, x, y; x runs 1 to 4 in group A and 10 to 40
#                     in group B
#   by_ranges_const.csv  made up: g, x, y; x runs 1 to 4 in group A and is 5
#                     throughout group B, the last group
#
# Values, written to this folder: per observation, R's lm fitted to the
# observation's own BY group, its prediction and standard error.
#   poly_by_sp.csv     crabs.csv by sp: CW on the degree-2 polynomial of CL
#                      and FL (CL, FL, CL^2, CL*FL, FL^2). Centring and
#                      scaling each variable does not change the span of a
#                      whole polynomial, so every standardization of it has
#                      these predictions.
#   poly_by_sp_sex.csv crabs_sp_sex.csv by sp and sex, the same model
#   collection_by_g.csv  by_collection.csv by g: y ~ c + x
#   poly_effectplot_fl.csv  crabs CW ~ sp + poly(CL FL, degree 2) (raw
#                      powers and the product), predict with confidence
#                      limits at sp = "B" on the grid of 200 values of FL from
#                      its minimum to its maximum (CL at its mean): x, fit,
#                      lclm, uclm
#
# Run from this folder: Rscript make_stored_by.R
options(digits = 17)
suppressPackageStartupMessages(library(MASS))
dir <- "../korvel/programs"
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write_table <- function(d, file) {
  for (k in names(d)) if (is.numeric(d[[k]])) d[[k]] <- num(d[[k]])
  lines <- c(paste(names(d), collapse = ","),
             apply(d, 1, function(r) paste(r, collapse = ",")))
  writeLines(lines, file)
}

cr <- data.frame(sp = as.character(crabs$sp), sex = as.character(crabs$sex), FL = crabs$FL,
                 RW = crabs$RW, CL = crabs$CL, CW = crabs$CW, BD = crabs$BD)
cs <- cr[order(cr$sp, cr$sex, method = "radix"), ]
write_table(cs, file.path(dir, "crabs_sp_sex.csv"))

set.seed(103)
col <- data.frame(g = rep(c("A", "B"), c(6, 9)),
                  c = c("p", "q", "p", "q", "p", "q", "p", "q", "r", "p", "q", "r", "p", "q", "r"),
                  x = c(1:6, 1:9))
col$y <- round(1 + col$x + c(p = 0, q = 0.8, r = -1.5)[col$c] + rnorm(nrow(col), sd = 0.3), 2)
write_table(col, file.path(dir, "by_collection.csv"))

rng <- data.frame(g = rep(c("A", "B"), c(7, 7)), x = c(seq(1, 4, by = 0.5), seq(10, 40, by = 5)))
rng$y <- round(2 + 0.5 * rng$x + rnorm(nrow(rng), sd = 0.4), 2)
write_table(rng, file.path(dir, "by_ranges.csv"))
rc <- data.frame(g = rep(c("A", "B"), c(7, 5)), x = c(seq(1, 4, by = 0.5), rep(5, 5)))
rc$y <- round(2 + 0.5 * rc$x + rnorm(nrow(rc), sd = 0.4), 2)
write_table(rc, file.path(dir, "by_ranges_const.csv"))

# Per observation, the prediction and standard error of lm fitted to its
# own group.
by_group <- function(d, groups, formula) {
  key <- interaction(d[groups], drop = TRUE)
  out <- data.frame(Predicted = numeric(nrow(d)), StdErr = numeric(nrow(d)))
  for (k in levels(key)) {
    rows <- which(key == k)
    fit <- lm(formula, d[rows, ])
    stopifnot(!anyNA(coef(fit)))
    p <- predict(fit, d[rows, ], se.fit = TRUE)
    out$Predicted[rows] <- p$fit
    out$StdErr[rows] <- p$se.fit
  }
  out
}
poly2 <- CW ~ CL + FL + I(CL^2) + I(CL * FL) + I(FL^2)
write_table(by_group(cr, "sp", poly2), "poly_by_sp.csv")
write_table(by_group(cs, c("sp", "sex"), poly2), "poly_by_sp_sex.csv")
write_table(by_group(col, "g", y ~ c + x), "collection_by_g.csv")

# The fit plot of FL through a polynomial of CL and FL.
crf <- cr
crf$sp <- factor(cr$sp, levels = c("B", "O"))
contrasts(crf$sp) <- contr.treatment(2, base = 2)
fit <- lm(CW ~ sp + CL + FL + I(CL^2) + I(CL * FL) + I(FL^2), crf)
grid <- seq(min(cr$FL), max(cr$FL), length.out = 200)
nd <- data.frame(sp = factor("B", levels = c("B", "O")), CL = mean(cr$CL), FL = grid)
p <- predict(fit, nd, interval = "confidence")
write_table(data.frame(x = grid, fit = p[, 1], lclm = p[, 2], uclm = p[, 3]),
            "poly_effectplot_fl.csv")
