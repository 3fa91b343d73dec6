# Step-down adjusted p-values of families of more than six comparisons, with
# the single-step ones, for tests/programs/stepdown_families.qor:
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
# p-value of the steps so far. A step's p-value is the tail
# P(max over the set of |T| >= x) of the multivariate t of the set's
# correlation, from mvtnorm's pmvt (its lattice algorithm, abseps 1e-10 where it gets
# there; its error estimate is written beside it), never above the
# single-step p-value of the same comparison. The first step of all pairs is
# the studentized range's tail itself, ptukey(sqrt(2) |t|, k, df) (exact for
# equal variances, the Tukey-Kramer p-value for unequal ones), as is every
# single-step Tukey p-value.
#
# Run from the repository root:
#   Rscript tests/reference/stepdown_families/make_stepdown_families.R
# Writes the data tests/reference/korvel/programs/{michelson,cake,nine_levels}.csv
# (soils.csv is written by tests/reference/multcomp/make_soils_adjust.R) and
# tests/reference/stepdown_families/stepdown_families.csv: one row per
# comparison in the order of the program's Diffs table (pairs (i, j), i < j,
# of the levels in sorted order; each level against the control), with the
# case, the levels' positions, t, df, the raw p-value, the single-step and the
# step-down p-value, the step of the comparison and the error pmvt states for
# that step's tail (0 for a tail from ptukey).
suppressMessages({
  library(MASS)
  library(lme4)
  library(carData)
  library(mvtnorm)
})
here <- "tests/reference/stepdown_families"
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

# P(max over the comparisons of |T| >= x) (or of T, one-sided) and pmvt's
# error, for the correlation R; one comparison: the t tail itself.
mvt_tail <- function(x, R, df, two_sided) {
  m <- nrow(R)
  if (m == 1) return(c((if (two_sided) 2 else 1) * pt(-x, df), 0))
  lower <- if (two_sided) rep(-x, m) else rep(-Inf, m)
  set.seed(20260104)
  inside <- pmvt(lower = lower, upper = rep(x, m), df = df, corr = R,
                 algorithm = GenzBretz(maxpts = 5e6, abseps = 1e-10, releps = 0))
  c(1 - inside[1], attr(inside, "error"))
}

# One family: every comparison's row.
family <- function(case, lsm, rows, kind, stepdown = TRUE) {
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
    if (kind == "tukey") return(ptukey(sqrt(2) * x[r], k, df, lower.tail = FALSE))
    mvt_tail(x[r], R, df, two_sided)[1]
  }
  single <- sapply(seq_along(t), single_of)
  out <- data.frame(case = case, row = seq_along(t), level1 = rows$i, level2 = rows$j, t = t,
                    df = df, raw_p = raw, single_p = single, step_p = NA, step = NA,
                    step_error = NA)
  if (!stepdown) return(out)
  order_ <- order(-x)
  running <- 0
  for (s in seq_along(order_)) {
    r <- order_[s]
    set <- order_[s:length(order_)]
    if (s == 1) {
      tail <- c(single[r], 0)
    } else {
      tail <- mvt_tail(x[r], R[set, set, drop = FALSE], df, two_sided)
      tail[1] <- min(tail[1], single[r])
    }
    running <- max(running, tail[1])
    out$step_p[r] <- min(1, running)
    out$step[r] <- s
    out$step_error[r] <- tail[2]
  }
  out
}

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
add("nine", family(3, lsm_n, pairs_rows(9), "tukey"))
add("nine_control", family(4, lsm_n, control_rows(9, 9), "control"))
add("nine_upper", family(5, lsm_n, control_rows(9, 9), "upper"))

sl <- soils
for (v in c("Contour", "Depth", "Block")) sl[[v]] <- sorted_factor(sl[[v]])
fit_s <- lm(pH ~ Block + Contour + Depth + Contour:Depth, data = sl)
lsm_s <- ls_means(fit_s, sl, c("Block", "Contour", "Depth"), "Contour:Depth")
add("soils", family(6, lsm_s, pairs_rows(12), "tukey"))

add("cake_anom", family(7, lsm_c, anom_rows(6), "anom", stepdown = FALSE))

table <- do.call(rbind, results)
write.csv(format(table, digits = 15, trim = TRUE), file.path(here, "stepdown_families.csv"), row.names = FALSE,
          quote = FALSE, na = "NA")
cat(sprintf("%-14s %8.1f s\n", names(timing), unlist(timing)), sep = "")
cat(sprintf("total %.1f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
