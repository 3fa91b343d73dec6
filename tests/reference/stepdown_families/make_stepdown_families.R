# Step-down adjusted p-values of families of more than six comparisons, with
# the single-step ones, for tests/programs/stepdown_families_*.qor:
#   case 1  MASS's michelson, Speed = Expt (5 levels of 20): Tukey, 10 pairs
#   case 2  lme4's cake, angle = replicate recipe temperature
#           recipe*temperature: Tukey over the 6 temperatures, 15 pairs
#   case 3  a made-up unbalanced one-way set of nine levels (sizes 3 to 11):
#           Tukey-Kramer, 36 pairs
#   case 4  the same set: differences with the control L9, two-sided, 8
#   case 5  the same set: differences with the control L9, upper-tailed
#           (DIFF=CONTROLU: L_i - L9 > 0 tested), 8
#   case 6  carData's Soils, pH = Block Contour Depth Contour*Depth: Tukey
#           over the 12 Contour*Depth cells, 66 pairs
#   case 7  cake: the analysis of means of the 6 temperatures (single-step,
#           each mean against the mean of the six)
#
# The LS-means are L b over the balanced grid of the model's classes, their
# covariance L V L'; the statistics t = d / se of each comparison. Each
# family is tested in the order of |t| (t for the upper-tailed one) from the
# largest; step j adjusts its comparison over the comparisons not yet
# rejected (free combinations), and the step-down p-value is the largest
# p-value of the steps so far, each step's tail never above the single-step
# p-value of the same comparison.
#
# Every tail is formed as a tail, never as 1 - P: pmvt's 1 - P(max < x) has
# an absolute error (about 1e-6 to 6e-5 at 5e6 points for these families),
# which leaves a p-value of 1e-11 no digits (an earlier fixture had a
# step-down p-value of 1.15e-12 for a pair whose raw p-value is 2.36e-14,
# above 36 times it, and 1.74e-11 for a tail of 6.71e-11).
#   - The studentized range (every single-step Tukey and Tukey-Kramer
#     p-value, the first step of all pairs) at q = sqrt(2) |t|: the normal
#     range's tail k int phi(x) [A^(k-1) - (A - B)^(k-1)] dx, A = Phic(x),
#     B = Phic(x + w), the bracket A^(k-1) (1 - (1 - B/A)^(k-1)) (positive
#     terms only, by integrate), over the scale below. R's ptukey forms its
#     upper tail as 1 - P: it agrees to 1e-9 down to p = 1e-4, is 2e-5 to
#     3e-4 off at 1e-10 and up to 78% off at 1e-12 (the nine levels' first
#     steps; the largest departure is printed, not written).
#   - Any other set of m comparisons of correlation R: the union of the
#     events |T_i| >= x as a sum of disjoint terms, term i = P(|T_i| >= x,
#     |T_j| < x for j < i), each of them two rectangles (T_i >= x, T_i <= -x)
#     that mvtnorm's pmvnorm integrates with a relative error (releps 1e-6):
#     positive terms, no cancellation. pmvt's own scale variable loses the far
#     tails (0.4% off at 1e-10 against the range for three means, well outside
#     its stated error), so the terms are normal ones, integrated over the
#     scale s = sqrt(chi-square(df) / df) by a 16-node Gauss-Hermite rule about
#     the peak of the single comparison's tail integrand f(s) Phic(x s); the
#     same rule on that single tail must give pt's within 1e-9 (checked for
#     every tail). The error written is the terms' stated errors over the
#     rule, and 1e-9 of the value. These forms are in tails.R.
#   - The later steps of the 36 pairs of nine levels and of the 66 pairs of
#     twelve cells: terms of up to 65 dimensions at 16 scales a step take
#     hours, so these keep pmvt's 1 - P (5e6 points, abseps 1e-10) with its
#     stated error; a tail whose error is above 1e-3 of its value has no
#     digits to check and is written NA (and so is a step-down p-value set
#     by such a tail).
#
# Run from the repository root (the tails run in parallel on the machine's
# cores less two; about three quarters of an hour on eight shared ones):
#   Rscript tests/reference/stepdown_families/make_stepdown_families.R
# Writes the data tests/reference/korvel/programs/{michelson,cake,nine_levels}.csv
# (soils.csv is written by tests/reference/multcomp/make_soils_adjust.R) and
# tests/reference/stepdown_families/stepdown_families.csv: one row per
# comparison in the order of the program's Diffs table (pairs (i, j), i < j,
# of the levels in sorted order; each level against the control), with the
# case, the levels' positions, t, df, the raw p-value, the single-step
# p-value and its error, the step of the comparison, the step's own tail
# (the tail of the set of that step at its statistic, before it is bounded
# by the single-step p-value and the earlier steps; NA at the first step,
# which is the single-step p-value) and its error, and the step-down p-value
# and its error (the error of the tail that sets it).
suppressMessages({
  library(MASS)
  library(lme4)
  library(carData)
  library(parallel)
})
here <- "tests/reference/stepdown_families"
source(file.path(here, "tails.R"))  # mvt_tail, mvt_complement, range_tail
data_dir <- "tests/reference/korvel/programs"
started <- Sys.time()

data(michelson, package = "MASS")
michelson_data <- data.frame(Expt = as.character(michelson$Expt), Run = as.character(michelson$Run),
                             Speed = michelson$Speed)
write.csv(michelson_data, file.path(data_dir, "michelson.csv"), row.names = FALSE, quote = FALSE)

data(cake, package = "lme4")
cake_data <- data.frame(replicate = as.character(cake$replicate), recipe = as.character(cake$recipe),
                        temperature = as.character(cake$temperature), angle = cake$angle)
write.csv(cake_data, file.path(data_dir, "cake.csv"), row.names = FALSE, quote = FALSE)

# Nine levels of 3 to 11 observations: means spread so that the pairs'
# p-values run from about 1e-7 to 1.
set.seed(104)
sizes <- c(7, 4, 11, 5, 9, 3, 8, 6, 10)
centres <- c(10, 11.5, 12, 13.2, 14, 15.5, 16, 19, 17)
nine <- do.call(rbind, lapply(seq_along(sizes), function(i) {
  data.frame(level = paste0("L", i), y = round(centres[i] + rnorm(sizes[i], sd = 2), 3))
}))
write.csv(nine, file.path(data_dir, "nine_levels.csv"), row.names = FALSE, quote = FALSE)

data(Soils, package = "carData")
soils <- data.frame(Contour = as.character(Soils$Contour), Depth = as.character(Soils$Depth),
                    Block = as.character(Soils$Block), pH = Soils$pH)

sorted_factor <- function(x) factor(x, levels = sort(unique(x)))

# The LS-means of the class `term` (one name, or two joined by ":") of an lm
# fit over the balanced grid of every class of the model, and their
# covariance.
ls_means <- function(fit, data, classes, term) {
  grid <- expand.grid(lapply(classes, function(v) levels(data[[v]])), KEEP.OUT.ATTRS = FALSE)
  names(grid) <- classes
  for (v in classes) grid[[v]] <- factor(grid[[v]], levels = levels(data[[v]]))
  X <- model.matrix(delete.response(terms(fit)), grid, contrasts.arg = fit$contrasts)
  parts <- strsplit(term, ":")[[1]]
  key <- interaction(grid[parts], sep = ":", lex.order = TRUE)
  L <- t(sapply(levels(key), function(l) colMeans(X[key == l, , drop = FALSE])))
  b <- coef(fit)
  stopifnot(!anyNA(b))
  list(est = drop(L %*% b), cov = L %*% vcov(fit) %*% t(L), df = df.residual(fit))
}

# The comparisons of a family as rows on the estimates.
pairs_rows <- function(k) {
  idx <- t(combn(k, 2))
  C <- matrix(0, nrow(idx), k)
  C[cbind(seq_len(nrow(idx)), idx[, 1])] <- 1
  C[cbind(seq_len(nrow(idx)), idx[, 2])] <- -1
  list(C = C, i = idx[, 1], j = idx[, 2])
}
control_rows <- function(k, control) {
  others <- setdiff(seq_len(k), control)
  C <- matrix(0, length(others), k)
  C[cbind(seq_along(others), others)] <- 1
  C[, control] <- -1
  list(C = C, i = others, j = rep(control, length(others)))
}
anom_rows <- function(k) {
  C <- diag(k) - matrix(1 / k, k, k)
  list(C = C, i = seq_len(k), j = rep(0, k))
}

ptukey_off <- 0  # the largest relative departure of ptukey's upper tail

# A tail has digits to check where its error is at most this much of it.
kDigits <- 1e-3

# The step-down p-values along the steps from the single-step p-values and
# the steps' own tails (the first NA: it is the single-step p-value), with
# their errors: the running maximum of each tail bounded by its single-step
# p-value, and the error of the steps that may set it within their errors.
# A tail without digits (NA) may lie anywhere below its single-step
# p-value: the running maximum is known only once it is at least that.
step_down <- function(single, single_error, tail, tail_error) {
  known <- !is.na(tail)
  known[1] <- TRUE
  bounded <- ifelse(known & !is.na(tail) & tail < single, tail, single)
  bounded_error <- ifelse(known & !is.na(tail) & tail < single, tail_error, single_error)
  value <- rep(NA, length(single))
  error <- rep(NA, length(single))
  for (s in seq_along(single)) {
    running <- max(bounded[1:s][known[1:s]])
    near <- known[1:s] & bounded[1:s] + bounded_error[1:s] >= running
    e <- max(bounded_error[1:s][near])
    unknown <- single[1:s][!known[1:s]]
    if (all(unknown <= running) && e <= kDigits * running) {
      value[s] <- min(1, running)
      error[s] <- e
    }
  }
  list(value = value, error = error)
}

# One family: every comparison's row. `by_terms` says whether a later step's
# tail is formed by the disjoint terms (else 1 - P).
family <- function(case, lsm, rows, kind, stepdown = TRUE, by_terms = TRUE) {
  d <- drop(rows$C %*% lsm$est)
  V <- rows$C %*% lsm$cov %*% t(rows$C)
  se <- sqrt(diag(V))
  t <- d / se
  R <- V / outer(se, se)
  df <- lsm$df
  k <- length(lsm$est)
  two_sided <- kind != "upper"
  x <- if (two_sided) abs(t) else t
  raw <- if (two_sided) 2 * pt(-abs(t), df) else pt(-t, df)
  single_of <- function(r) {
    if (kind != "tukey") return(mvt_tail(x[r], R, df, two_sided))
    value <- range_tail(sqrt(2) * x[r], k, df)
    off <- abs(ptukey(sqrt(2) * x[r], k, df, lower.tail = FALSE) / value - 1)
    c(value, 1e-9 * value, off)
  }
  single <- do.call(rbind, mclapply(seq_along(t), single_of, mc.cores = cores))
  if (kind == "tukey") ptukey_off <<- max(ptukey_off, single[, 3])
  out <- data.frame(case = case, row = seq_along(t), level1 = rows$i, level2 = rows$j, t = t,
                    df = df, raw_p = raw, single_p = single[, 1], single_error = single[, 2],
                    step = NA, step_tail = NA, step_error = NA, step_p = NA, step_p_error = NA)
  if (!stepdown) return(out)
  order_ <- order(-x)
  tail_of <- function(s) {
    set <- order_[s:length(order_)]
    r <- order_[s]
    (if (by_terms) mvt_tail else mvt_complement)(x[r], R[set, set, drop = FALSE], df, two_sided)
  }
  tails <- do.call(rbind, mclapply(seq_along(order_)[-1], tail_of, mc.cores = cores))
  digits <- tails[, 2] <= kDigits * tails[, 1]
  tail <- c(NA, ifelse(digits, tails[, 1], NA))
  tail_error <- c(NA, ifelse(digits, tails[, 2], NA))
  p <- step_down(single[order_, 1], single[order_, 2], tail, tail_error)
  out$step[order_] <- seq_along(order_)
  out$step_tail[order_] <- tail
  out$step_error[order_] <- tail_error
  out$step_p[order_] <- p$value
  out$step_p_error[order_] <- p$error
  out
}

cores <- max(1, detectCores() - 2)
results <- list()
timing <- list()
add <- function(name, expr) {
  t0 <- Sys.time()
  value <- expr
  timing[[name]] <<- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  results[[length(results) + 1]] <<- value
}

m <- michelson_data
m$Expt <- sorted_factor(m$Expt)
fit_m <- lm(Speed ~ Expt, data = m)
add("michelson", family(1, ls_means(fit_m, m, "Expt", "Expt"), pairs_rows(5), "tukey"))

ck <- cake_data
for (v in c("replicate", "recipe", "temperature")) ck[[v]] <- sorted_factor(ck[[v]])
fit_c <- lm(angle ~ replicate + recipe + temperature + recipe:temperature, data = ck)
lsm_c <- ls_means(fit_c, ck, c("replicate", "recipe", "temperature"), "temperature")
add("cake", family(2, lsm_c, pairs_rows(6), "tukey"))

nn <- nine
nn$level <- sorted_factor(nn$level)
fit_n <- lm(y ~ level, data = nn)
lsm_n <- ls_means(fit_n, nn, "level", "level")
add("nine", family(3, lsm_n, pairs_rows(9), "tukey", by_terms = FALSE))
add("nine_control", family(4, lsm_n, control_rows(9, 9), "control"))
add("nine_upper", family(5, lsm_n, control_rows(9, 9), "upper"))

sl <- soils
for (v in c("Contour", "Depth", "Block")) sl[[v]] <- sorted_factor(sl[[v]])
fit_s <- lm(pH ~ Block + Contour + Depth + Contour:Depth, data = sl)
lsm_s <- ls_means(fit_s, sl, c("Block", "Contour", "Depth"), "Contour:Depth")
add("soils", family(6, lsm_s, pairs_rows(12), "tukey", by_terms = FALSE))

add("cake_anom", family(7, lsm_c, anom_rows(6), "anom", stepdown = FALSE))

table <- do.call(rbind, results)
write.csv(format(table, digits = 15, trim = TRUE), file.path(here, "stepdown_families.csv"), row.names = FALSE,
          quote = FALSE, na = "NA")
cat(sprintf("ptukey's upper tail against the range's tail: at most %.2g relative\n", ptukey_off))
cat(sprintf("%-14s %8.1f s\n", names(timing), unlist(timing)), sep = "")
cat(sprintf("total %.1f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
