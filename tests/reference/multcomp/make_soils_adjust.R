# The adjusted comparisons of the Depth LS-means of carData's Soils (model
# pH = Block Depth): the family's own method for differences with a control
# and for the analysis of means, the step-down of the control family, and
# Tukey's single-step limits of all pairs.
#
# The design is balanced: the four LS-means of Depth are independent with
# equal variance (checked below). So
# - Dunnett's three comparisons with 0-10 share the correlation 1/2, and their
#   tail over any set of them is a bi- or trivariate t, from mvtnorm's TVPACK
#   (about 1e-14 absolute; the df are an integer). The step-down adjusts the
#   comparison of step j over those not yet rejected, made non-decreasing;
# - Nelson's analysis of means compares each mean with the mean of the four
#   (every pair correlated -1/3, rank 3): its tail P(max |T_j| >= x) is the
#   one-dimensional integral of make_anom_tail.R (k = 4), integrated over the
#   variance estimate, and its critical value the root of that tail at 0.05;
# - Tukey's limits use the studentized range quantile qtukey(0.95, 4, df) /
#   sqrt(2), as emmeans' confint(pairs(..., adjust = "tukey")) does.
# Scheffe's single-step p-values of the six pairs (rank 3) are written as well.
#
# Run from the repository root:
#   Rscript tests/reference/multcomp/make_soils_adjust.R
# Writes tests/reference/korvel/programs/soils.csv (the data) and
# tests/reference/multcomp/soils_adjust.csv (one row of named values).
suppressMessages({
  library(carData)
  library(emmeans)
  library(mvtnorm)
})
here <- "tests/reference/multcomp"
data(Soils, package = "carData")
soils <- data.frame(Contour = as.character(Soils$Contour), Depth = as.character(Soils$Depth),
                    Block = as.character(Soils$Block), pH = Soils$pH)
write.csv(soils, "tests/reference/korvel/programs/soils.csv", row.names = FALSE, quote = FALSE)
d <- soils
for (v in c("Contour", "Depth", "Block")) d[[v]] <- factor(d[[v]], levels = sort(unique(d[[v]])))
fit <- lm(pH ~ Block + Depth, data = d)
df <- df.residual(fit)
emm <- emmeans(fit, ~Depth)
V <- vcov(emm)
stopifnot(max(abs(V - diag(diag(V)))) < 1e-9 * max(V), diff(range(diag(V))) < 1e-9 * max(V))
lsm <- summary(emm)$emmean
v <- V[1, 1]
out <- list()
put <- function(name, value) out[[name]] <<- value

# --- differences with the control 0-10 (levels 2, 3, 4 against 1) ---
se_d <- sqrt(2 * v)
t_c <- (lsm[2:4] - lsm[1]) / se_d
# P(max over m of |T| >= x) by inclusion-exclusion over the events |T_i| >= x,
# each intersection a sum of orthants with the signs folded into the
# correlation (TVPACK takes orthants only).
orthant <- function(x, corr) pmvt(lower = rep(x, nrow(corr)), upper = rep(Inf, nrow(corr)),
                                  df = df, corr = corr, algorithm = TVPACK(1e-14))[1]
both <- function(x, members) {
  n <- length(members)
  if (n == 1) return(2 * pt(-x, df))
  total <- 0
  for (signs in as.matrix(expand.grid(rep(list(c(1, -1)), n - 1))) |> split(seq_len(2^(n - 1)))) {
    sg <- c(1, signs)
    corr <- matrix(0.5, n, n); diag(corr) <- 1
    total <- total + orthant(x, diag(sg) %*% corr %*% diag(sg))
  }
  2 * total
}
up <- function(x, m) {
  s <- 0
  for (n in 1:m) s <- s + (-1)^(n + 1) * choose(m, n) * both(x, seq_len(n))
  s
}
single <- sapply(abs(t_c), up, m = 3)
ord <- order(-abs(t_c))
step <- numeric(3)
run <- 0
for (j in 1:3) {
  run <- max(run, up(abs(t_c[ord[j]]), 3 - j + 1))
  step[ord[j]] <- min(1, run)
}
chk <- summary(contrast(emm, "trt.vs.ctrl", ref = 1, adjust = "mvt"))
stopifnot(max(abs(chk$t.ratio - t_c)) < 1e-10, abs(chk$p.value[1] - single[1]) < 1e-3)
for (i in 1:3) {
  put(sprintf("control_est%d", i), lsm[i + 1] - lsm[1])
  put(sprintf("control_t%d", i), t_c[i])
  put(sprintf("dunnett_p%d", i), single[i])
  put(sprintf("dunnett_step_p%d", i), step[i])
}

# --- analysis of means (Nelson), k = 4 balanced ---
erfc <- function(z) 2 * pnorm(-sqrt(2) * z)
tol <- 1e-12
normal_tail4 <- function(a) {
  if (a <= 0) return(1)
  f <- function(u) {
    e <- erfc(a - u / 2)
    exp(-u^2 / 2) * e * (2 - e)
  }
  cuts <- unique(sort(c(0, max(0, 2 * a - 8), max(0, 2 * a - 2), 2 * a)))
  s <- 0
  for (i in seq_len(length(cuts) - 1))
    s <- s + integrate(f, cuts[i], cuts[i + 1], rel.tol = tol, abs.tol = 0,
                       subdivisions = 2000L)$value
  erfc(sqrt(2) * a) + sqrt(2 / pi) * s
}
anom_tail4 <- function(x) {
  sd <- sqrt(3 / 4)
  logf <- function(s) log(2) + (df / 2) * log(df / 2) - lgamma(df / 2) + (df - 1) * log(s) -
    df * s^2 / 2
  g <- function(s) sapply(s, function(si) if (si <= 0) 0 else
    exp(logf(si)) * normal_tail4(x * si * sd))
  cuts <- c(0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.2, 1.5, 2, 3, Inf)
  s <- 0
  for (i in seq_len(length(cuts) - 1))
    s <- s + integrate(g, cuts[i], cuts[i + 1], rel.tol = tol, abs.tol = 0,
                       subdivisions = 2000L)$value
  s
}
anom_est <- lsm - mean(lsm)
anom_se <- sqrt(v * 3 / 4)
anom_t <- anom_est / anom_se
anom_p <- sapply(abs(anom_t), anom_tail4)
c_anom <- uniroot(function(x) anom_tail4(x) - 0.05, c(2, 4), tol = 1e-13)$root
chk <- summary(contrast(emm, "eff", adjust = "mvt"))
stopifnot(max(abs(chk$t.ratio - anom_t)) < 1e-10, max(abs(chk$p.value - anom_p)) < 1e-3)
chk <- confint(contrast(emm, "eff", adjust = "mvt"))
stopifnot(max(abs(chk$lower.CL - (anom_est - c_anom * anom_se))) < 1e-3)
put("anom_c", c_anom)
for (i in 1:4) {
  put(sprintf("anom_est%d", i), anom_est[i])
  put(sprintf("anom_t%d", i), anom_t[i])
  put(sprintf("nelson_p%d", i), anom_p[i])
  put(sprintf("nelson_lower%d", i), anom_est[i] - c_anom * anom_se)
  put(sprintf("nelson_upper%d", i), anom_est[i] + c_anom * anom_se)
}

# --- all pairs: Tukey's single-step limits, Scheffe's p-values ---
pr <- confint(pairs(emm, adjust = "tukey"))
pp <- summary(pairs(emm, adjust = "tukey"))
c_tukey <- qtukey(0.95, 4, df) / sqrt(2)
stopifnot(max(abs(pr$lower.CL - (pr$estimate - c_tukey * pr$SE))) < 1e-10)
put("tukey_c", c_tukey)
put("scheffe_rank", 3)
for (i in 1:6) {
  put(sprintf("pair_est%d", i), pr$estimate[i])
  put(sprintf("pair_t%d", i), pp$t.ratio[i])
  put(sprintf("tukey_p%d", i), pp$p.value[i])
  put(sprintf("tukey_lower%d", i), pr$lower.CL[i])
  put(sprintf("tukey_upper%d", i), pr$upper.CL[i])
  put(sprintf("scheffe_p%d", i), pf(pp$t.ratio[i]^2 / 3, 3, df, lower.tail = FALSE))
}
put("df", df)
vals <- vapply(out, function(x) sprintf("%.17g", x), "")
writeLines(c(paste(names(vals), collapse = ","), paste(vals, collapse = ",")),
           file.path(here, "soils_adjust.csv"))
