# LS-means under every kind of margins, for models with classification
# effects only and with SPLINE, POLYNOMIAL, COLLECTION and MM effects, Normal
# and binomial, without and with BY groups, in the fitting step and from the
# store (tests/programs/lsm_margins_table_program_test.cpp).
#
# The rows follow what docs/statements.md says of OM, BYLEVEL and MM effects:
# - without OM, the columns of another classification effect that agree with
#   the level share equally; a covariate stands at its mean over the fit's
#   data; the columns of a SPLINE or POLYNOMIAL effect stand at their means
#   over the fit's data, and where such an effect is crossed with a
#   classification variable, its classification part shares as a
#   classification effect does within each basis column; the numeric columns
#   of a COLLECTION stand at their means and its classification columns
#   share as an effect's do; the columns of an MM effect total the mean
#   number of members of a row of the fit's data, spread equally;
# - with OM, the agreeing columns share by their observed frequencies in the
#   margins rows instead of equally; the covariates and the SPLINE and
#   POLYNOMIAL columns stay at their means over the fit's data; an MM effect's
#   columns are the mean member counts of the margins rows;
# - with BYLEVEL, each level's row is the mean design row of the margins rows
#   in that level (the basis columns evaluated at those rows' values).
# OM alone takes the fit's data (a BY group's own rows); OM= a data set takes
# every row of it whose classification levels the group's model has.
#
# The estimate and standard error of a row L are L b and sqrt(L V L') of R's
# lm (or glm, binomial) on the design matrix with one column per level (and
# per basis column or member), the aliased columns (those that QR finds
# dependent on the columns before them) taken as 0; a row that is not a combination of the design's rows is "not
# estimable" (NA).
#
# Writes tests/reference/korvel/programs/margins_fit.csv and
# margins_other.csv (the data), the programs
# tests/programs/lsm_margins_table_{normal,binomial}[_by].qor and
# tests/reference/lsmeans/lsm_margins_table.csv (one row per LS-mean: the
# program, its step (0-based), the LSMEANS statement number, the BY value or
# "-", the effect, the level, the model and step, the estimate and the
# standard error; NA where the LS-mean is not estimable; the LSMESTIMATE
# statement of each step has the effect "lsmestimate" and its label).
#
# Run from the repository root: Rscript tests/reference/lsmeans/make_lsm_margins_table.R
library(splines)
library(MASS)

set.seed(1151)
data_dir <- "tests/reference/korvel/programs"
effect_c <- c(u = 0, v = 1.5, w = -1)
effect_d <- c(p = 0, q = 0.8)
effect_m <- c(a = 0, b = 0.6, e = -0.4)

# Each BY group differs: group A has no level w of c, x lies on another
# range in each group, the levels occur with other frequencies.
group <- function(g, n, c_prob, d_prob, x_range) {
  c_levels <- names(c_prob)
  c_ <- sample(c_levels, n, replace = TRUE, prob = c_prob)
  d <- sample(c("p", "q"), n, replace = TRUE, prob = d_prob)
  m1 <- sample(c("a", "b", "e"), n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  m2 <- sample(c("a", "b", "e"), n, replace = TRUE, prob = c(0.2, 0.3, 0.5))
  x <- round(runif(n, x_range[1], x_range[2]), 2)
  t <- round(runif(n, 0.2, 9.8), 2)
  s <- (x - x_range[1]) / (x_range[2] - x_range[1])
  eta <- effect_c[c_] + effect_d[d] + 1.2 * s - 0.8 * s^2 + 0.5 * sin(t) +
    effect_m[m1] + effect_m[m2]
  y <- round(20 + 2 * eta + rnorm(n, 0, 1), 2)
  b <- rbinom(n, 1, plogis(-0.4 + eta))
  data.frame(g, c = c_, d, m1, m2, x, t, y, b)
}
fit_data <- rbind(
  group("A", 90, c(u = 0.65, v = 0.35), c(0.7, 0.3), c(1, 4)),
  group("B", 90, c(u = 0.2, v = 0.3, w = 0.5), c(0.35, 0.65), c(10, 40)),
  group("C", 90, c(u = 0.5, v = 0.25, w = 0.25), c(0.55, 0.45), c(5, 9)))
# The margins data set holds every variable of the fit's data (a data set
# that lacks one does not fit the model's); its BY values, responses and
# frequencies differ.
n_other <- 40
other <- data.frame(
  g = sample(c("A", "B", "C"), n_other, replace = TRUE),
  c = sample(c("u", "v", "w"), n_other, replace = TRUE, prob = c(0.15, 0.25, 0.6)),
  d = sample(c("p", "q"), n_other, replace = TRUE, prob = c(0.25, 0.75)),
  m1 = sample(c("a", "b", "e"), n_other, replace = TRUE, prob = c(0.1, 0.1, 0.8)),
  m2 = sample(c("a", "b", "e"), n_other, replace = TRUE, prob = c(0.6, 0.3, 0.1)),
  x = round(runif(n_other, 1, 40), 2),
  t = round(runif(n_other, 0.2, 9.8), 2),
  y = round(runif(n_other, 15, 30), 2),
  b = rbinom(n_other, 1, 0.5))
write.csv(fit_data, file.path(data_dir, "margins_fit.csv"), row.names = FALSE, quote = FALSE)
write.csv(other, file.path(data_dir, "margins_other.csv"), row.names = FALSE, quote = FALSE)
# A margins data set without the level v of c: the LS-means of v are not
# estimable with it.
part <- other[other$c != "v", ]
write.csv(part, file.path(data_dir, "margins_part.csv"), row.names = FALSE, quote = FALSE)

# The models: the CLASS and EFFECT statements, the effects of MODEL (R's
# blocks below) and the LS-means effects.
list_knots <- c(-2.5, -1.5, -0.5, 3, 6, 10.5, 11.5, 12.5)
models <- list(
  list(name = "class", class = "c d", effect = "", terms = "c d", lsm = c("c", "d"), at = NULL),
  list(name = "spline_equal", class = "c d",
       effect = "effect sp = spline(x / knotmethod=equal(2));", terms = "c d sp",
       lsm = c("c", "d"), at = list(var = "x", value = 3)),
  list(name = "spline_list", class = "c d",
       effect = paste0("effect sp = spline(t / knotmethod=listwithboundary(",
                       paste(list_knots, collapse = " "), "));"),
       terms = "c d sp", lsm = c("c", "d"), at = list(var = "t", value = 4)),
  list(name = "spline_crossed", class = "c d",
       effect = "effect sp = spline(t / knotmethod=equal(2));", terms = "c d d*sp",
       lsm = c("c", "d"), at = list(var = "t", value = 4)),
  list(name = "poly_split", class = "c d",
       effect = "effect p = polynomial(x / degree=2);", terms = "c d p", lsm = c("c", "d"),
       at = list(var = "x", value = 3)),
  list(name = "poly_nosplit", class = "c d",
       effect = "effect p = polynomial(x / degree=2 nosplit standardize);", terms = "c d p",
       lsm = c("c", "d"), at = list(var = "x", value = 3)),
  list(name = "collection", class = "c d", effect = "effect co = collection(x d);",
       terms = "c co", lsm = "c", at = list(var = "x", value = 3)),
  list(name = "mm", class = "c d m1 m2", effect = "effect m = mm(m1 m2);",
       terms = "c d m x", lsm = c("c", "d"), at = list(var = "x", value = 3)))

indicators <- function(v, levels) outer(v, levels, "==") * 1

# The blocks of a model's design over rows, with the fit's levels, knots and
# standardization: a list of blocks, each its columns and what the LS-means
# rows take of it.
design_blocks <- function(model, fit, rows) {
  blocks <- list(list(kind = "intercept", X = matrix(1, nrow(rows), 1)))
  add <- function(b) blocks[[length(blocks) + 1]] <<- b
  class_block <- function(v) {
    levels <- sort(unique(fit[[v]]))
    list(kind = "class", vars = v, levels = matrix(levels, ncol = 1),
         X = indicators(rows[[v]], levels))
  }
  equal_basis <- function(v) {
    lo <- min(fit[[v]]); hi <- max(fit[[v]]); h <- (hi - lo) / 3
    knots <- lo + h * seq(-3, 6)
    function(z) splineDesign(knots, pmin(pmax(z, lo), hi), ord = 4)
  }
  list_basis <- function(z) {
    k <- list_knots
    splineDesign(c(k[1] - 1, k, k[length(k)] + 1), pmin(pmax(z, k[3]), k[6]), ord = 4)
  }
  # A block of columns that are functions f of the variable v: a covariate
  # or basis columns, crossed with the classification variables of levels.
  numeric_block <- function(kind, v, f, class = NULL) {
    X <- f(rows[[v]])
    levels <- if (is.null(class)) character(0) else sort(unique(fit[[class]]))
    if (!is.null(class)) {
      X <- do.call(cbind, lapply(seq_len(ncol(X)),
                                 function(k) X[, k] * indicators(rows[[class]], levels)))
    }
    list(kind = kind, vars = class, levels = matrix(levels, ncol = 1), var = v, f = f, X = X)
  }
  covariate <- function(v) numeric_block("covariate", v, function(z) matrix(z))
  add(class_block("c"))
  if (model$name != "collection") add(class_block("d"))
  if (model$name %in% c("spline_equal", "spline_list")) {
    v <- if (model$name == "spline_equal") "x" else "t"
    add(numeric_block("basis", v, if (v == "x") equal_basis("x") else list_basis))
  } else if (model$name == "spline_crossed") {
    add(numeric_block("basis", "t", equal_basis("t"), class = "d"))
  } else if (model$name == "poly_split") {
    add(numeric_block("basis", "x", function(z) matrix(z)))
    add(numeric_block("basis", "x", function(z) matrix(z^2)))
  } else if (model$name == "poly_nosplit") {
    centre <- (max(fit$x) + min(fit$x)) / 2
    scale <- (max(fit$x) - min(fit$x)) / 2
    add(numeric_block("basis", "x", function(z) cbind((z - centre) / scale,
                                                    ((z - centre) / scale)^2)))
  } else if (model$name == "collection") {
    add(covariate("x"))
    add(class_block("d"))
  } else if (model$name == "mm") {
    ml <- sort(unique(c(fit$m1, fit$m2)))
    count <- function(r) indicators(r$m1, ml) + indicators(r$m2, ml)
    add(list(kind = "mm", mean_count = mean(rowSums(count(fit))), X = count(rows)))
    add(covariate("x"))
  }
  blocks
}

# The rows of the margins data whose classification levels the model has.
usable <- function(model, fit, rows) {
  ok <- rep(TRUE, nrow(rows))
  for (v in strsplit(model$class, " ")[[1]]) ok <- ok & rows[[v]] %in% unique(fit[[v]])
  if (model$name == "mm") {
    ml <- unique(c(fit$m1, fit$m2))
    ok <- ok & rows$m1 %in% ml & rows$m2 %in% ml
  }
  rows[ok, , drop = FALSE]
}

# Shares of columns over their level tuples: 1 where the tuple agrees with
# the LS-means level, equal or by the frequency of the tuple in margins,
# summing to 1 over the agreeing tuples.
shares <- function(block, lsm, level, margins) {
  levels <- block$levels
  agree <- rep(TRUE, nrow(levels))
  if (lsm %in% block$vars) agree <- levels[, match(lsm, block$vars)] == level
  w <- agree * 1
  if (!is.null(margins)) {
    freq <- sapply(seq_len(nrow(levels)), function(k) {
      hit <- rep(TRUE, nrow(margins))
      for (j in seq_along(block$vars)) hit <- hit & margins[[block$vars[j]]] == levels[k, j]
      sum(hit)
    })
    w <- w * freq
  }
  if (sum(w) > 0) w / sum(w) else w
}

# The LS-means row of a level: by level the mean design row of its margins
# rows; otherwise the intercept, the shares of the classification parts, and
# the covariates and basis columns at their means over the fit's data, or
# those of the variable at given at the value given.
lsm_row <- function(model, fit, lsm, level, margins, by_level, at = NULL) {
  if (by_level) {
    inside <- margins[margins[[lsm]] == level, , drop = FALSE]
    if (nrow(inside) == 0) return(NULL)
    X <- do.call(cbind, lapply(design_blocks(model, fit, inside), `[[`, "X"))
    return(colMeans(X))
  }
  values <- function(b) {
    if (!is.null(at) && at$var == b$var) drop(b$f(at$value)) else colMeans(b$f(fit[[b$var]]))
  }
  parts <- lapply(design_blocks(model, fit, fit[1, , drop = FALSE]), function(b) {
    switch(b$kind,
           intercept = 1,
           class = shares(b, lsm, level, margins),
           covariate = values(b),
           basis = if (is.null(b$vars)) values(b) else
             as.vector(outer(shares(b, lsm, level, margins), values(b))),
           mm = if (is.null(margins)) rep(b$mean_count / ncol(b$X), ncol(b$X)) else {
             ml <- sort(unique(c(fit$m1, fit$m2)))
             colMeans(indicators(margins$m1, ml) + indicators(margins$m2, ml))
           })
  })
  unlist(parts)
}

# The fit of a model to the rows of one BY group (or all rows) and the
# LS-means of its rows.
fit_model <- function(model, dist, fit) {
  X <- do.call(cbind, lapply(design_blocks(model, fit, fit), `[[`, "X"))
  q <- qr(X, tol = 1e-9)
  kept <- sort(q$pivot[seq_len(q$rank)])
  Xk <- X[, kept, drop = FALSE]
  r <- if (dist == "normal") lm(fit$y ~ Xk - 1) else
    glm(fit$b ~ Xk - 1, family = binomial, control = glm.control(epsilon = 1e-14, maxit = 100))
  stopifnot(!anyNA(coef(r)), dist == "normal" || r$converged)
  b <- coef(r)
  V <- vcov(r)
  H <- ginv(crossprod(X)) %*% crossprod(X)
  function(L) {
    if (is.null(L)) return(c(NA, NA))
    if (max(abs(L - L %*% H)) > 1e-7 * max(1, abs(L))) return(c(NA, NA))
    Lk <- L[kept]
    c(sum(Lk * b), sqrt(drop(t(Lk) %*% V %*% Lk)))
  }
}

# The LSMEANS statements of each step: their margins (none, the fit's own
# data, or the data set margins_<name>), whether by level, and whether at the
# model's AT value; a model with a covariate also takes its LS-means at a
# value of it, without and with margins.
statements <- function(model, margins, by_level, at = rep(FALSE, length(margins))) {
  mapply(function(m, b, a) {
    options <- c(if (a) sprintf("at %s=%s", model$at$var, model$at$value),
                 if (m == "own") "om", if (!m %in% c("none", "own")) paste0("om=ref.margins_", m),
                 if (b) "bylevel")
    list(text = if (length(options) > 0) paste0(" / ", paste(options, collapse = " ")) else "",
         margins = m, by_level = b, at = if (a) model$at)
  }, margins, by_level, at, SIMPLIFY = FALSE, USE.NAMES = FALSE)
}
fit_statements <- function(model) {
  c(statements(model, c("none", "own", "fit", "other", "own", "other", "part"),
               c(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE)),
    if (!is.null(model$at)) statements(model, c("none", "own"), c(FALSE, FALSE), c(TRUE, TRUE)))
}
store_statements <- function(model) {
  c(statements(model, c("none", "fit", "other", "fit", "other", "part"),
               c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE)),
    if (!is.null(model$at)) statements(model, c("none", "fit"), c(FALSE, FALSE), c(TRUE, TRUE)))
}

out <- list()
store <- 0
for (dist in c("normal", "binomial")) {
  for (by in c(FALSE, TRUE)) {
    name <- paste0(dist, if (by) "_by" else "")
    program <- c(
      sprintf("/* LS-means under every kind of margins against R (%s%s): written by",
              if (dist == "normal") "Normal" else "binomial", if (by) ", BY groups" else ""),
      "   tests/reference/lsmeans/make_lsm_margins_table.R. Each model is fitted",
      "   and stored, then read back; both steps take the LS-means without",
      "   margins, with OM (fitting step), OM= the fit's data set, OM= another",
      "   data set, and BYLEVEL. */")
    step <- 0
    for (model in models) {
      store <- store + 1
      response <- if (dist == "normal") "y" else "b"
      options <- if (dist == "normal") "" else " / dist=binomial"
      groups <- if (by) c("A", "B", "C") else "-"
      for (phase in c("fit", "store")) {
        stmts <- if (phase == "fit") fit_statements(model) else store_statements(model)
        if (phase == "fit") {
          program <- c(program, sprintf("proc korvel data=ref.margins_fit store=m%d noprint;",
                                        store),
                       if (by) "  by g;", sprintf("  class %s;", model$class),
                       if (model$effect != "") paste0("  ", model$effect),
                       sprintf("  model %s = %s%s;", response, model$terms, options))
        } else {
          program <- c(program, sprintf("proc qpo instore=m%d;", store))
        }
        for (s in stmts) {
          program <- c(program, sprintf("  lsmeans %s%s;", paste(model$lsm, collapse = " "),
                                        s$text))
        }
        # An LSMESTIMATE of the same rows: with OM in the fitting step, with
        # OM= the fit's data set from the store.
        estimate_margins <- if (phase == "fit") "own" else "fit"
        program <- c(program, sprintf("  lsmestimate c 'u-v' 1 -1, 'u' 1 / %s;",
                                      if (phase == "fit") "om" else "om=ref.margins_fit"),
                     "run;")
        for (g in groups) {
          fit <- if (g == "-") fit_data else fit_data[fit_data$g == g, ]
          estimate <- fit_model(model, dist, fit)
          for (k in seq_along(stmts)) {
            s <- stmts[[k]]
            margins <- switch(s$margins, none = NULL, own = fit,
                              fit = usable(model, fit, fit_data),
                              other = usable(model, fit, other),
                              part = usable(model, fit, part))
            if (k == 1) {
              m <- if (estimate_margins == "own") fit else usable(model, fit, fit_data)
              u <- lsm_row(model, fit, "c", "u", m, FALSE)
              for (label in c("u-v", "u")) {
                e <- estimate(if (label == "u") u else u - lsm_row(model, fit, "c", "v", m, FALSE))
                out[[length(out) + 1]] <- data.frame(
                  program = name, step = step, stmt = 1, g = g, effect = "lsmestimate",
                  level = label, case = paste(model$name, phase, sep = "_"), estimate = e[1],
                  stderr = e[2])
              }
            }
            for (lsm in model$lsm) {
              for (level in sort(unique(fit[[lsm]]))) {
                e <- estimate(lsm_row(model, fit, lsm, level, margins, s$by_level, s$at))
                out[[length(out) + 1]] <- data.frame(
                  program = name, step = step, stmt = k, g = g, effect = lsm, level = level,
                  case = paste(model$name, phase, sep = "_"), estimate = e[1], stderr = e[2])
              }
            }
          }
        }
        step <- step + 1
      }
    }
    writeLines(program, sprintf("tests/programs/lsm_margins_table_%s.qor", name))
  }
}
table <- do.call(rbind, out)
num <- function(x) ifelse(is.na(x), "NA", trimws(formatC(x, digits = 17, format = "g")))
table$estimate <- num(table$estimate)
table$stderr <- num(table$stderr)
write.csv(table, "tests/reference/lsmeans/lsm_margins_table.csv", row.names = FALSE, quote = FALSE)
