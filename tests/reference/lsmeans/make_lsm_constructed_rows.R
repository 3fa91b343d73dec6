# LS-means whose rows constructed effects shape, against R
# (tests/programs/lsm_constructed_rows_program_test.cpp):
# - program "mm": an MM effect whose members are weighted (WEIGHT=), alone
#   and beside a covariate z and one of its weight variables as a covariate
#   of its own. Without margins the MM columns total the mean weighted member
#   total of a row of the fit's data, spread equally; with OM, OM= the fit's
#   data set, OM= another data set (also one without z and y, from the store)
#   they are the means of the weighted member columns over the margins rows;
#   with BYLEVEL each level's row is the mean design row of the margins rows
#   in that level. The covariates stand at their means over the fit's data.
# - program "pairs": a SPLINE crossed with a POLYNOMIAL (split and unsplit,
#   in either order), two POLYNOMIALs of different variables crossed (split
#   and unsplit, in either order), and a SPLINE, a POLYNOMIAL and a
#   classification variable crossed. Each basis column (the product of one
#   column of each member) stands at its mean over the fit's data, or with
#   AT at the values given; a split POLYNOMIAL makes an effect of each of its
#   terms; crossed with a, the columns of the level of the row take the basis
#   column's value and the others 0.
# Each model is fitted and stored, then read back.
#
# The estimate and standard error of a row L are L b and sqrt(L V L') of R's
# lm on the design matrix (the aliased columns, those QR finds dependent on
# the columns before them, taken as 0).
#
# Writes the data sets tests/reference/korvel/programs/mm_weights_*.csv and
# constructed_pairs.csv (mm_weights_classes.csv, without the weights, is for
# tests/programs/lsm_constructed_rows_mm_unweighted.qor), the programs
# tests/programs/lsm_constructed_rows_{mm,pairs}.qor,
# tests/reference/lsmeans/lsm_constructed_rows.csv (one row per LS-mean: the
# program, its step (0-based), the LSMEANS statement number, the level, the
# estimate and the standard error) and
# tests/reference/lsmeans/lsm_constructed_rows_coef.csv (one row per
# coefficient of the E table: the program, step, statement, level, the column
# as its effect and its level texts sorted, and the value).
#
# Run from the repository root: Rscript tests/reference/lsmeans/make_lsm_constructed_rows.R
library(splines)

data_dir <- "tests/reference/korvel/programs"
num <- function(x) ifelse(is.na(x), "NA", trimws(formatC(x, digits = 17, format = "g")))
means_out <- list()
coef_out <- list()

# The estimate and standard error of a row of X's columns, of lm of y on X.
row_estimator <- function(X, y) {
  q <- qr(X, tol = 1e-9)
  kept <- sort(q$pivot[seq_len(q$rank)])
  r <- lm(y ~ X[, kept, drop = FALSE] - 1)
  stopifnot(!anyNA(coef(r)))
  b <- coef(r)
  V <- vcov(r)
  function(L) {
    Lk <- L[kept]
    c(sum(Lk * b), sqrt(drop(t(Lk) %*% V %*% Lk)))
  }
}

# Records the LS-means of the rows (a named list: level -> row over the
# columns of X, named by their keys).
record <- function(program, step, stmt, estimate, rows) {
  for (level in names(rows)) {
    L <- rows[[level]]
    e <- estimate(L)
    means_out[[length(means_out) + 1]] <<- data.frame(
      program = program, step = step, stmt = stmt, level = level, estimate = num(e[1]),
      stderr = num(e[2]))
    coef_out[[length(coef_out) + 1]] <<- data.frame(
      program = program, step = step, stmt = stmt, level = level, column = names(L),
      value = num(unname(L)))
  }
}

levels_a <- c("u", "v")
indicators <- function(v, levels) outer(v, levels, "==") * 1

# --- MM effects with weighted members ---
mm_fit <- read.csv(text = "a,m1,m2,w1,w2,z,y
u,r,s,0.5,1.5,3.1,10.2
u,r,t,1,1,4.5,11.5
u,s,t,2,0.5,2.2,9.8
u,t,r,1.5,1,5.0,12.1
u,s,r,0.5,0.5,3.8,10.9
u,t,s,1,2,4.1,11.7
v,r,s,1,1,2.9,13.4
v,s,t,2,1,3.3,12.2
v,t,r,0.5,2,4.7,14.0
v,r,t,1.5,0.5,5.2,13.1
v,s,s,1,1,2.5,12.7
v,t,t,2,2,3.6,13.9")
mm_other <- read.csv(text = "a,m1,m2,w1,w2,z,y
u,s,r,1.5,0.5,4.0,11.0
u,t,t,0.5,1,3.5,12.0
u,r,s,2,1,2.8,10.5
v,s,r,1,2,4.4,13.0
v,t,s,0.5,0.5,3.9,13.6
v,r,r,1,1.5,2.6,12.9
v,s,t,2,2,5.1,12.4
u,t,r,1,0.5,3.0,11.8
v,r,s,1.5,1,4.2,13.3")
# The other rows without the covariate and the response: a stored model
# reads only what its margins need from such a data set.
mm_partial <- mm_other[, c("a", "m1", "m2", "w1", "w2")]
# And without the weights: the MM columns of its rows cannot be formed.
mm_classes <- mm_other[, c("a", "m1", "m2")]
write.csv(mm_fit, file.path(data_dir, "mm_weights_fit.csv"), row.names = FALSE, quote = FALSE)
write.csv(mm_other, file.path(data_dir, "mm_weights_other.csv"), row.names = FALSE, quote = FALSE)
write.csv(mm_partial, file.path(data_dir, "mm_weights_partial.csv"), row.names = FALSE,
          quote = FALSE)
write.csv(mm_classes, file.path(data_dir, "mm_weights_classes.csv"), row.names = FALSE,
          quote = FALSE)

members <- c("r", "s", "t")
# The MM columns: each member's level takes its weight.
mm_columns <- function(d) {
  indicators(d$m1, members) * d$w1 + indicators(d$m2, members) * d$w2
}
mm_models <- list(
  list(terms = "a m", covariates = character(0)),
  list(terms = "a m z w1", covariates = c("z", "w1")))
mm_design <- function(model, d) {
  X <- cbind(1, indicators(d$a, levels_a), mm_columns(d))
  colnames(X) <- c("Intercept|", paste0("a|", levels_a), paste0("m|", members))
  for (v in model$covariates) {
    X <- cbind(X, d[[v]])
    colnames(X)[ncol(X)] <- paste0(v, "|")
  }
  X
}
# The row of a level: margins NULL (none), a data set of rows, by level or not.
mm_row <- function(model, level, margins, by_level) {
  if (by_level) return(colMeans(mm_design(model, margins[margins$a == level, ])))
  X <- mm_design(model, mm_fit)
  L <- colMeans(X)
  L[paste0("a|", levels_a)] <- (levels_a == level) * 1
  mm <- paste0("m|", members)
  L[mm] <- if (is.null(margins)) sum(colMeans(mm_columns(mm_fit))) / length(members) else
    colMeans(mm_columns(margins))
  L
}
mm_fit_statements <- list(
  list(text = "", margins = NULL, by_level = FALSE),
  list(text = " om", margins = mm_fit, by_level = FALSE),
  list(text = " om=ref.mm_weights_fit", margins = mm_fit, by_level = FALSE),
  list(text = " om=ref.mm_weights_other", margins = mm_other, by_level = FALSE),
  list(text = " om bylevel", margins = mm_fit, by_level = TRUE),
  list(text = " om=ref.mm_weights_other bylevel", margins = mm_other, by_level = TRUE))
mm_store_statements <- list(
  list(text = " om=ref.mm_weights_fit", margins = mm_fit, by_level = FALSE),
  list(text = " om=ref.mm_weights_other", margins = mm_other, by_level = FALSE),
  list(text = " om=ref.mm_weights_partial", margins = mm_other, by_level = FALSE),
  list(text = " om=ref.mm_weights_other bylevel", margins = mm_other, by_level = TRUE))

program <- c(
  "/* LS-means of a model with an MM effect of weighted members against R: written by",
  "   tests/reference/lsmeans/make_lsm_constructed_rows.R. Each model is fitted and",
  "   stored, then read back. */")
step <- 0
for (k in seq_along(mm_models)) {
  model <- mm_models[[k]]
  estimate <- row_estimator(mm_design(model, mm_fit), mm_fit$y)
  for (phase in c("fit", "store")) {
    stmts <- if (phase == "fit") mm_fit_statements else mm_store_statements
    program <- c(program, if (phase == "fit") c(
      sprintf("proc korvel data=ref.mm_weights_fit store=mm%d noprint;", k),
      "  class a m1 m2;",
      "  effect m = mm(m1 m2 / weight=(w1 w2));",
      sprintf("  model y = %s;", model$terms)) else sprintf("proc qpo instore=mm%d;", k))
    for (i in seq_along(stmts)) {
      s <- stmts[[i]]
      program <- c(program, sprintf("  lsmeans a / e%s;", s$text))
      rows <- lapply(setNames(levels_a, levels_a),
                     function(level) mm_row(model, level, s$margins, s$by_level))
      record("mm", step, i, estimate, rows)
    }
    program <- c(program, "run;")
    step <- step + 1
  }
}
writeLines(program, "tests/programs/lsm_constructed_rows_mm.qor")

# --- SPLINE and POLYNOMIAL effects crossed ---
set.seed(12)
n <- 40
d <- data.frame(a = rep(c("u", "v"), n / 2), x = round(runif(n, 0, 10), 2),
                t = round(runif(n, 1, 5), 2))
d$y <- round(5 + (d$a == "v") + sin(d$x) + 0.3 * d$t + rnorm(n, 0, 0.5), 2)
write.csv(d, file.path(data_dir, "constructed_pairs.csv"), row.names = FALSE, quote = FALSE)

# The members: a cubic B-spline of x with one interior knot at equal spacing
# (its basis clamped to the data's range), and polynomials of degree 2 of t
# and of x, split or not. A member is its name, whether split, and its terms
# (label and function of the data).
lo <- min(d$x)
hi <- max(d$x)
knots <- lo + (hi - lo) / 2 * seq(-3, 5)
spline_term <- function(k) {
  force(k)
  function(z) splineDesign(knots, pmin(pmax(z$x, lo), hi), ord = 4)[, k]
}
sp <- list(name = "sp", split = FALSE,
           terms = lapply(1:5, function(k) list(label = as.character(k), f = spline_term(k))))
poly <- function(name, v, split) {
  force(v)
  list(name = name, split = split,
       terms = list(list(label = v, f = function(z) z[[v]]),
                    list(label = paste0(v, "^2"), f = function(z) z[[v]]^2)))
}
p <- poly("p", "t", FALSE)
ps <- poly("ps", "t", TRUE)
q <- poly("q", "x", FALSE)
qs <- poly("qs", "x", TRUE)
class_a <- list(name = "a", split = FALSE, class = TRUE,
                terms = lapply(levels_a, function(l) list(label = l)))
effect_text <- c(
  sp = "effect sp = spline(x / knotmethod=equal(1));",
  p = "effect p = polynomial(t / degree=2 nosplit);",
  ps = "effect ps = polynomial(t / degree=2);",
  q = "effect q = polynomial(x / degree=2 nosplit);",
  qs = "effect qs = polynomial(x / degree=2);")

# The effects a crossing makes, in the design's order: a split member makes
# an effect of each of its terms (named by the term), the first member's
# terms outermost; within an effect the columns are the products of one term
# of each unsplit member, the first member's outermost, the classification
# variable innermost. Each column: its key (the effect and its level texts
# sorted), its basis (the product of its SPLINE and POLYNOMIAL terms) and its
# level of a (NA without).
times <- function(f, g) {
  force(f)
  force(g)
  function(z) f(z) * g(z)
}
crossing <- function(members) {
  one <- function(z) rep(1, nrow(z))
  effects <- list(list(parts = character(0),
                       columns = list(list(levels = character(0), basis = one, class = NA))))
  for (m in members) {
    grown <- list()
    for (e in effects) {
      if (m$split) {
        for (term in m$terms) {
          columns <- lapply(e$columns, function(col, f) {
            list(levels = col$levels, basis = times(col$basis, f), class = col$class)
          }, f = term$f)
          grown[[length(grown) + 1]] <- list(parts = c(e$parts, term$label), columns = columns)
        }
      } else {
        columns <- list()
        for (col in e$columns) {
          for (term in m$terms) {
            columns[[length(columns) + 1]] <- if (isTRUE(m$class)) {
              list(levels = c(col$levels, term$label), basis = col$basis, class = term$label)
            } else {
              list(levels = c(col$levels, term$label), basis = times(col$basis, term$f),
                   class = col$class)
            }
          }
        }
        grown[[length(grown) + 1]] <- list(parts = c(e$parts, m$name), columns = columns)
      }
    }
    effects <- grown
  }
  unlist(lapply(effects, function(e) {
    name <- paste(e$parts, collapse = "*")
    lapply(e$columns, function(col) {
      c(col, key = paste0(name, "|", paste(sort(col$levels), collapse = " ")))
    })
  }), recursive = FALSE)
}
# A column of the design over the rows z.
design_column <- function(col, z) {
  col$basis(z) * if (is.na(col$class)) 1 else (z$a == col$class) * 1
}

pair_models <- list(
  list(members = list(sp, p), text = "sp*p"),
  list(members = list(p, sp), text = "p*sp"),
  list(members = list(sp, ps), text = "sp*ps"),
  list(members = list(ps, sp), text = "ps*sp"),
  list(members = list(q, p), text = "q*p"),
  list(members = list(p, q), text = "p*q"),
  list(members = list(qs, p), text = "qs*p"),
  list(members = list(p, qs), text = "p*qs"),
  list(members = list(qs, ps), text = "qs*ps"),
  list(members = list(ps, qs), text = "ps*qs"),
  list(members = list(sp, p, class_a), text = "a*sp*p"))
at <- data.frame(x = 3, t = 2)

program <- c(
  "/* LS-means of models with SPLINE and POLYNOMIAL effects crossed against R: written",
  "   by tests/reference/lsmeans/make_lsm_constructed_rows.R. Each model is fitted and",
  "   stored, then read back. */")
step <- 0
for (k in seq_along(pair_models)) {
  model <- pair_models[[k]]
  columns <- crossing(model$members)
  keys <- vapply(columns, function(col) col$key, "")
  X <- cbind(1, indicators(d$a, levels_a), sapply(columns, design_column, z = d))
  colnames(X) <- c("Intercept|", paste0("a|", levels_a), keys)
  estimate <- row_estimator(X, d$y)
  row <- function(level, at) {
    basis <- sapply(columns, function(col) {
      share <- if (is.na(col$class)) 1 else (col$class == level) * 1
      share * if (is.null(at)) mean(col$basis(d)) else col$basis(at)
    })
    setNames(c(1, (levels_a == level) * 1, basis), colnames(X))
  }
  names_used <- unique(vapply(model$members, function(m) m$name, ""))
  for (phase in c("fit", "store")) {
    program <- c(program, if (phase == "fit") c(
      sprintf("proc korvel data=ref.constructed_pairs store=pair%d noprint;", k),
      "  class a;",
      paste0("  ", effect_text[intersect(names(effect_text), names_used)]),
      sprintf("  model y = a %s;", model$text)) else sprintf("proc qpo instore=pair%d;", k),
      "  lsmeans a / e;",
      "  lsmeans a / e at (x t)=(3 2);",
      "run;")
    record("pairs", step, 1, estimate, lapply(setNames(levels_a, levels_a), row, at = NULL))
    record("pairs", step, 2, estimate, lapply(setNames(levels_a, levels_a), row, at = at))
    step <- step + 1
  }
}
writeLines(program, "tests/programs/lsm_constructed_rows_pairs.qor")

write.csv(do.call(rbind, means_out), "tests/reference/lsmeans/lsm_constructed_rows.csv",
          row.names = FALSE, quote = FALSE)
write.csv(do.call(rbind, coef_out), "tests/reference/lsmeans/lsm_constructed_rows_coef.csv",
          row.names = FALSE, quote = FALSE)
