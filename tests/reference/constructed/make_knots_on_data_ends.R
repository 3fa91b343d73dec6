# Knot lists with a knot on the data's smallest or largest value, on ranges
# where the midrange -/+ the half-range does not give that value back
# ((15.9 + 16.9) / 2 - 0.5 is 15.899999999999999): the fits of R's lm on the
# same bases.
#
# Run from this folder: Rscript make_knots_on_data_ends.R. Writes
#   ../korvel/programs/knots_on_data_ends.csv  the data, x1, y1, x2, y2, ...
#     (one pair per case, NA past a case's last observation)
#   ../../programs/constructed_knots_on_data_ends.qor  one PROC KORVEL step
#     per case, `model yK = s` on the spline effect of xK
#   knots_on_data_ends.csv  per case: the knot method (3 LIST, 6
#     LISTWITHBOUNDARY, 7 LIST with BASIS=TPF), the degree, the deviance, the
#     rank, and for LISTWITHBOUNDARY one row per parameter (0 the intercept, j
#     the spline's column j) with R's estimate, NA where lm finds it aliased
#     (a column that is 0 over the data, or one the earlier ones determine),
#     and `zero`, 1 for a column that is 0 over the whole range of the data
#     (at its ends, at the knots within it and between any two of these).
#
# A LISTWITHBOUNDARY list of n knots for degree d holds d lower boundary
# knots, the interior knots and d upper boundary knots; its basis is
# splineDesign's of order d + 1 on the list with one more knot beyond each
# end (where those lie does not change the basis on the data), n - d + 1
# columns. A LIST (interior knots only) has boundary knots just outside the
# data that R's splineDesign cannot take as they are: its fit is compared by
# the deviance and the rank, which do not depend on the basis of the same
# spline space; R's basis puts its boundary knots one unit beyond the data.
#
# The cases: 1 and 2 are the ranges the fault was found on (15.9 to 16.9,
# degree 1; a LIST on -5 to -4.8, cubic), 3 a LIST with BASIS=TPF on -3 to
# 0.3 (a range wide enough for the powers of x to stay apart), 4 to 10
# lists drawn at random (set.seed(20261218)) of degrees 1 to 3 that put
# their d-th and (n - d + 1)-th knots on the data's ends, the boundary knots
# at either end given d times, d + 1 times or spread beyond the data, of
# which those are kept whose ends the midrange -/+ half-range misses.
options(digits = 17)
library(splines)
# The shortest text that reads back as the same double.
num1 <- function(v) {
  if (is.na(v)) return("NA")
  for (digits in 15:17) {
    s <- trimws(formatC(v, digits = digits, format = "g"))
    if (as.numeric(s) == v) return(s)
  }
}
num <- function(x) vapply(x, num1, "")

# TRUE when the list is refused if the data's ends are taken as centre -/+
# scale: the knots that must enclose the data (LISTWITHBOUNDARY) or lie
# within it (LIST) do not, by a rounding.
missed <- function(method, knots, d, x) {
  lo <- min(x); hi <- max(x)
  centre <- (hi + lo) / 2; scale <- (hi - lo) / 2
  n <- length(knots)
  if (method != 6) return(knots[1] < centre - scale || knots[n] > centre + scale)
  knots[d] > centre - scale || knots[n - d + 1] < centre + scale
}

cases <- list(
  list(method = 6, degree = 1, knots = c(15.9, 16.4, 16.9), x = seq(159, 169, by = 2) / 10),
  list(method = 3, degree = 3, knots = c(-4.9, -4.8), x = seq(-500, -480, by = 2) / 100),
  list(method = 7, degree = 3, knots = c(-1.2, 0.3), x = seq(-30, 3, by = 3) / 10))
set.seed(20261218)
drawn <- 0
while (drawn < 7) {
  d <- sample(1:3, 1)
  a <- round(runif(1, -60, 60), 1)
  w <- sample(3:30, 1) / 10
  m <- sample(10:14, 1)
  x <- c(a, round(a + w, 1), round(runif(m - 2, a, a + w), 2))
  lo <- min(x); hi <- max(x)
  inner <- sort(unique(round(runif(sample(0:3, 1), lo, hi), 2)))
  inner <- inner[inner > lo & inner < hi]
  lower <- switch(sample(3, 1), rep(lo, d), rep(lo, d + 1),
                  lo - rev(cumsum(c(0, round(runif(d - 1, 0.1, 1), 1)))))
  upper <- switch(sample(3, 1), rep(hi, d), rep(hi, d + 1),
                  hi + cumsum(c(0, round(runif(d - 1, 0.1, 1), 1))))
  knots <- c(lower, inner, upper)
  if (!missed(6, knots, d, x)) next
  drawn <- drawn + 1
  cases[[length(cases) + 1]] <- list(method = 6, degree = d, knots = knots, x = x)
}
for (c in cases) stopifnot(missed(c$method, c$knots, c$degree, c$x))

rows <- NULL
data <- list()
program <- c("/* Knot lists with a knot on the data's smallest or largest value, on ranges",
             "   whose midrange -/+ half-range misses that value by a rounding: each list",
             "   is accepted and fits as R's lm on the same basis. Written by",
             "   tests/reference/constructed/make_knots_on_data_ends.R. */")
for (k in seq_along(cases)) {
  c <- cases[[k]]
  x <- c$x; d <- c$degree
  y <- round(10 + sin(3 * (x - min(x)) / (max(x) - min(x))) + rnorm(length(x), sd = 0.3), 2)
  data[[paste0("x", k)]] <- x
  data[[paste0("y", k)]] <- y
  if (c$method == 6) {
    L <- c$knots
    B <- splineDesign(c(L[1] - 1, L, L[length(L)] + 1), x, ord = d + 1)
    stopifnot(ncol(B) == length(L) - d + 1, abs(rowSums(B) - 1) < 1e-14)
    method <- "listwithboundary"
  } else {
    L <- c(rep(min(x) - 1, d + 1), c$knots, rep(max(x) + 1, d + 1))
    B <- splineDesign(L, x, ord = d + 1)
    method <- "list"
  }
  fit <- lm(y ~ B)
  b <- coef(fit)
  zero <- NA
  if (c$method == 6) {
    at <- sort(unique(c(min(x), max(x), L[L > min(x) & L < max(x)])))
    at <- sort(c(at, (at[-1] + at[-length(at)]) / 2))
    G <- splineDesign(c(L[1] - 1, L, L[length(L)] + 1), at, ord = d + 1)
    zero <- c(NA, as.numeric(colSums(G != 0) == 0))
  }
  basis <- if (c$method == 7) " basis=tpf" else ""
  program <- c(program,
               sprintf("proc korvel data=ref.knots_on_data_ends;"),
               sprintf("  effect s = spline(x%d / degree=%d%s knotmethod=%s(%s));", k, d, basis,
                       method, paste(num(c$knots), collapse = " ")),
               sprintf("  model y%d = s;", k),
               "run;")
  est <- if (c$method == 6) unname(b) else NA
  par <- if (c$method == 6) seq_along(b) - 1 else NA
  rows <- rbind(rows, cbind(k, c$method, d, par, est, deviance(fit), fit$rank, zero))
}
colnames(rows) <- c("case", "method", "degree", "parameter", "estimate", "deviance", "rank",
                    "zero")
writeLines(c(paste(colnames(rows), collapse = ","),
             apply(rows, 1, function(r) paste(num(r), collapse = ","))),
           "knots_on_data_ends.csv")
longest <- max(sapply(data, length))
table <- sapply(data, function(v) num(c(v, rep(NA, longest - length(v)))))
writeLines(c(paste(names(data), collapse = ","), apply(table, 1, paste, collapse = ",")),
           file.path("..", "korvel", "programs", "knots_on_data_ends.csv"))
writeLines(program, file.path("..", "..", "programs", "constructed_knots_on_data_ends.qor"))
