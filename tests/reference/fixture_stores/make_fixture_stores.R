# Data and R's values for the stores kept in this folder, which
# tests/store/fixture_stores_test.cpp reads with QPO. Each store was written
# by the KORVEL step of the .qor file of its name (see there how), once; the
# stores are kept as they were written, so that a later change that stops
# reading them is seen.
#
# Data, written to this folder:
#   levels.csv  two BY groups g: in A the classification variable c has the
#     levels u v w, in B only u v; a covariate x; the response y.
# The other stores read ../korvel/programs/crabs.csv (MASS::crabs) and
# ../korvel/programs/warpbreaks_lm.csv (warpbreaks, sorted by wool).
#
# Values, written to this folder (each a header and rows; 17 digits):
#   levels_lsmeans.csv  per group (1 A, 2 B) and level of c (1 u, 2 v, 3 w):
#     the LS-mean of lm(y ~ c + x) at the group's mean of x, its standard
#     error and the error df.
#   levels_estimates.csv  per group: the difference u - v of c and the slope
#     of x, each with its standard error.
#   levels_predicted.csv  per row of levels.csv, its group's prediction.
#   splines_predicted.csv  per crab, the prediction of lm(CW ~ sp + bs(CL,
#     knots at 1/4, 1/2 and 3/4 of the range of CL) + FL + FL^2).
#   splines_lsmeans.csv  the LS-means of sp (B, O) of that fit, CL and FL at
#     their means (the spline and the square of FL at the means of their
#     columns), with standard errors; then the difference B - O.
#   splines_plot.csv  the fit over the grid of 200 values of CL from its
#     minimum to its maximum, sp at O and FL at its mean: x, fit.
#   counts_lsmeans.csv  per wool (1 A, 2 B) and tension (1 H, 2 L, 3 M):
#     the LS-mean on the link scale of glm(breaks ~ tension, poisson),
#     converged to 1e-14, and its standard error.
#   counts_estimates.csv  per wool: the difference L - H and its standard
#     error.
#   counts_predicted.csv  per row of warpbreaks_lm.csv, its group's
#     prediction: the linear predictor and the mean.
#
# Run from this folder: Rscript make_fixture_stores.R
options(digits = 17)
suppressPackageStartupMessages(library(splines))
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write_table <- function(d, file, digits = num) {
  for (k in names(d)) if (is.numeric(d[[k]])) d[[k]] <- digits(d[[k]])
  lines <- c(paste(names(d), collapse = ","),
             apply(d, 1, function(r) paste(r, collapse = ",")))
  writeLines(lines, file)
}
# The row of the design of fit for the one row of data nd.
row_of <- function(fit, nd) {
  drop(model.matrix(delete.response(terms(fit)), nd, xlev = fit$xlevels,
                    contrasts.arg = fit$contrasts))
}
# The estimate of L'b and its standard error.
estimate_of <- function(fit, L) {
  data.frame(estimate = sum(L * coef(fit)), stderr = sqrt(drop(L %*% vcov(fit) %*% L)))
}
# The LS-mean of each level of lvls in group k (at(level) its row of the
# design), with its standard error.
lsmeans_of <- function(fit, k, lvls, at) {
  do.call(rbind, lapply(seq_along(lvls), function(l) {
    data.frame(group = k, level = l, estimate_of(fit, at(lvls[l])))
  }))
}
# Calls one(k, rows of group k) for the groups of d by the variable by, in
# the order of their first rows; each call gives a list of tables, whose
# groups' rows are written to <prefix>_<name>.csv.
by_groups <- function(d, by, prefix, one) {
  groups <- unique(d[[by]])
  parts <- lapply(seq_along(groups), function(k) one(k, d[d[[by]] == groups[k], ]))
  for (name in names(parts[[1]])) {
    write_table(do.call(rbind, lapply(parts, `[[`, name)), paste0(prefix, "_", name, ".csv"))
  }
}
last_reference <- function(f) {
  contrasts(f) <- contr.treatment(nlevels(f), base = nlevels(f))
  f
}

# levels.csv
a <- 0:17
b <- 0:13
effect_a <- c(u = 0, v = 1.5, w = -1)
effect_b <- c(u = 0, v = -0.7)
ca <- c("u", "v", "w")[a %% 3 + 1]
cb <- c("u", "v")[b %% 2 + 1]
xa <- 1 + (a * 5) %% 7
xb <- 1 + (b * 3) %% 8
lv <- data.frame(g = c(rep("A", length(a)), rep("B", length(b))), c = c(ca, cb),
                 x = c(xa, xb),
                 y = round(c(2 + 0.8 * xa + effect_a[ca] + 0.3 * sin(1.7 * a),
                             1 + 1.2 * xb + effect_b[cb] + 0.4 * cos(1.3 * b)), 4))
write_table(lv, "levels.csv", as.character)
lv <- read.csv("levels.csv")

by_groups(lv, "g", "levels", function(k, d) {
  d$c <- last_reference(factor(d$c))
  fit <- lm(y ~ c + x, d)
  at <- function(l) row_of(fit, data.frame(c = factor(l, levels = levels(d$c)), x = mean(d$x)))
  uv <- estimate_of(fit, at("u") - at("v"))
  x <- estimate_of(fit, as.numeric(names(coef(fit)) == "x"))
  list(lsmeans = cbind(lsmeans_of(fit, k, levels(d$c), at), df = fit$df.residual),
       estimates = data.frame(group = k, uv = uv$estimate, uv_stderr = uv$stderr,
                              x = x$estimate, x_stderr = x$stderr),
       predicted = data.frame(predicted = predict(fit, d)))
})

# splines: crabs
cr <- read.csv("../korvel/programs/crabs.csv")
cr$sp <- last_reference(factor(cr$sp))
knots <- min(cr$CL) + c(0.25, 0.5, 0.75) * (max(cr$CL) - min(cr$CL))
fit <- lm(CW ~ sp + bs(CL, knots = knots) + FL + I(FL^2), cr)
stopifnot(!anyNA(coef(fit)))
write_table(data.frame(predicted = predict(fit)), "splines_predicted.csv")
X <- model.matrix(fit)
m <- colMeans(X)
rows <- NULL
for (s in levels(cr$sp)) {
  L <- m
  L["sp1"] <- as.numeric(s == "B")  # the column of B, O the reference
  rows <- rbind(rows, estimate_of(fit, L))
}
rows <- rbind(rows, estimate_of(fit, as.numeric(names(coef(fit)) == "sp1")))
write_table(rows, "splines_lsmeans.csv")
grid <- seq(min(cr$CL), max(cr$CL), length.out = 200)
nd <- data.frame(sp = factor("O", levels = levels(cr$sp)), CL = grid, FL = mean(cr$FL))
write_table(data.frame(x = grid, fit = predict(fit, nd)), "splines_plot.csv")

# counts: warpbreaks by wool, Poisson
wb <- read.csv("../korvel/programs/warpbreaks_lm.csv")
by_groups(wb, "wool", "counts", function(k, d) {
  d$tension <- last_reference(factor(d$tension))
  fit <- glm(breaks ~ tension, poisson, d, control = glm.control(epsilon = 1e-14, maxit = 100))
  at <- function(t) row_of(fit, data.frame(tension = factor(t, levels = levels(d$tension))))
  lh <- estimate_of(fit, at("L") - at("H"))
  list(lsmeans = lsmeans_of(fit, k, levels(d$tension), at),
       estimates = data.frame(group = k, lh = lh$estimate, lh_stderr = lh$stderr),
       predicted = data.frame(link = predict(fit, d), mean = predict(fit, d, type = "response")))
})
