# B-spline bases of knot vectors given whole (KNOTMETHOD=LISTWITHBOUNDARY),
# from splines::splineDesign, and a least-squares fit on one of them.
#
# A list of n knots for degree d holds d lower boundary knots, the interior
# knots and d upper boundary knots; its basis is the one of order d + 1 on the
# list with one more knot beyond each end, n - d + 1 columns, defined from
# knot d to knot n - d + 1 (1-based). Where the outer knots lie does not
# change the basis there, so splineDesign on the list with L[1] - 1 before it
# and L[n] + 1 after it gives the program's columns.
#
# Run from this folder: Rscript make_knot_vectors.R. Writes
#   knot_vectors.csv  case, degree, x and the columns b1 ... b7 (NA past the
#     case's last column), per case:
#     1  cubic, 0 0 0 0 5 10 10 10 10: clamped with four copies of each end;
#        splineDesign on these knots alone gives its columns 2 to 6, and
#        columns 1 and 7 are zero over 0 to 10
#     2  cubic, 0 0 0 5 10 10 10: clamped with three copies, the same five
#        columns as splineDesign on the knots of case 1
#     3  cubic, -1 0 1 5 9 10 11: defined from 1 to 9
#     4  quadratic, 0 0 3 3 3 7 10 10: an interior knot of multiplicity 3
#     5  linear, 0 0 4 10 10: a repeated upper end
#     The points run over the whole range of each basis, its ends included.
#   knot_vector_fit.csv  one row: lm of y on the columns of case 1 at
#     x = 1 .. 9 with an intercept: the estimates int, b2 ... b5 (b6 is
#     aliased with the intercept, columns 1 and 7 are zero), the deviance
#     and the rank.
# and ../korvel/programs/clamped_spline.csv, the data of that fit (x, y).
options(digits = 17)
library(splines)
num <- function(x) ifelse(is.na(x), "NA", trimws(formatC(x, digits = 17, format = "g")))

basis <- function(knots, degree, x) {
  splineDesign(c(knots[1] - 1, knots, knots[length(knots)] + 1), x, ord = degree + 1)
}
cases <- list(
  list(knots = c(0, 0, 0, 0, 5, 10, 10, 10, 10), degree = 3, x = c(0, 0.5, 1:9, 9.75, 10)),
  list(knots = c(0, 0, 0, 5, 10, 10, 10), degree = 3, x = c(0, 0.5, 1:9, 9.75, 10)),
  list(knots = c(-1, 0, 1, 5, 9, 10, 11), degree = 3, x = c(1:9, 2.5, 8.75)),
  list(knots = c(0, 0, 3, 3, 3, 7, 10, 10), degree = 2, x = c(0, 1, 2.9, 3, 3.1, 5, 7, 9, 10)),
  list(knots = c(0, 0, 4, 10, 10), degree = 1, x = c(0, 2, 4, 7, 10)))
width <- 7
rows <- NULL
for (k in seq_along(cases)) {
  c <- cases[[k]]
  b <- basis(c$knots, c$degree, c$x)
  stopifnot(ncol(b) == length(c$knots) - c$degree + 1, abs(rowSums(b) - 1) < 1e-15)
  b <- cbind(b, matrix(NA, nrow(b), width - ncol(b)))
  rows <- rbind(rows, cbind(k, c$degree, c$x, b))
}
same <- splineDesign(cases[[1]]$knots, cases[[1]]$x, ord = 4)
outer <- basis(cases[[1]]$knots, 3, cases[[1]]$x)
stopifnot(all(outer[, c(1, 7)] == 0), max(abs(outer[, 2:6] - same)) < 1e-15,
          max(abs(basis(cases[[2]]$knots, 3, cases[[2]]$x) - same)) < 1e-15)
colnames(rows) <- c("case", "degree", "x", paste0("b", 1:width))
writeLines(c(paste(colnames(rows), collapse = ","),
             apply(rows, 1, function(r) paste(num(r), collapse = ","))), "knot_vectors.csv")

# The fit: y on the clamped basis of case 1 at x = 1 .. 9.
set.seed(17)
x <- 1:9
y <- round(2 + sin(x / 2) + rnorm(9, sd = 0.2), 2)
writeLines(c("x,y", paste(num(x), num(y), sep = ",")),
           file.path("..", "korvel", "programs", "clamped_spline.csv"))
B <- splineDesign(cases[[1]]$knots, x, ord = 4)
fit <- lm(y ~ B)
b <- coef(fit)
stopifnot(is.na(b[6]), !anyNA(b[1:5]), fit$rank == 5)
out <- c(int = b[[1]], b2 = b[[2]], b3 = b[[3]], b4 = b[[4]], b5 = b[[5]],
         deviance = deviance(fit), rank = fit$rank)
writeLines(c(paste(names(out), collapse = ","), paste(num(out), collapse = ",")),
           "knot_vector_fit.csv")
