# Posterior-sample fixtures of the sample-based estimates (ESTIMATE and
# LSMEANS over a fit that carries parameter samples).
# Run from the repository root:
#   Rscript tests/reference/postfit/make_warpbreaks_samples.R
# Writes, under tests/reference/postfit/:
# - warpbreaks_data.csv: the data (breaks, wool, tension), as the tests'
#   builder reads it;
# - warpbreaks_samples.csv: 997 draws of MASS::mvrnorm(coef, vcov) of
#   lm(breaks ~ wool * tension) on warpbreaks (tension in the order L, M, H),
#   laid out as the engine's 12 design columns (Intercept, wool A B,
#   tension L M H, wool*tension A*L A*M A*H B*L B*M B*H) with the last level
#   of each classification effect aliased (0), which is the reference-cell
#   coding with the last level as reference (contr.treatment, base = the
#   last level);
# - warpbreaks_samples_expected.csv: one header of quantity names and one row of their
#   values (17 significant digits): for each L row of the tests, over the
#   values S %*% t(L), the mean, sd, quantile(type = 2) at the percentages,
#   coda::HPDinterval at 0.95 and at 0.90, the equal-tail limits
#   quantile(c(0.025, 0.975), type = 2), the same of exp(values), and the
#   covariance of the rows' values with divisor N (cov(x) * (N - 1) / N).
# 997 draws keep n x p off integers for every percentage used, where the
# percentile definition of the engine and R's type 2 agree.
suppressMessages({library(MASS); library(coda)})
dir <- "tests/reference/korvel/programs"
out_dir <- "tests/reference/postfit"
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
write.csv(wb, file.path(out_dir, "warpbreaks_data.csv"), row.names = FALSE, quote = FALSE)
wb$wool <- factor(wb$wool, levels = c("A", "B"))
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
contrasts(wb$wool) <- contr.treatment(levels(wb$wool), base = nlevels(wb$wool))
contrasts(wb$tension) <- contr.treatment(levels(wb$tension), base = nlevels(wb$tension))
fit <- lm(breaks ~ wool * tension, data = wb)
set.seed(20261215)
draws <- mvrnorm(997, coef(fit), vcov(fit))
# coef order: (Intercept), woolA, tensionL, tensionM, woolA:tensionL, woolA:tensionM
S <- matrix(0, nrow(draws), 12)
S[, c(1, 2, 4, 5, 7, 8)] <- draws
colnames(S) <- sprintf("b%d", 0:11)
writeLines(c(paste(colnames(S), collapse = ","),
             apply(S, 1, function(v) paste(sprintf("%.17g", v), collapse = ","))),
           file.path(out_dir, "warpbreaks_samples.csv"))
S <- as.matrix(read.csv(file.path(out_dir, "warpbreaks_samples.csv")))

row_of <- function(...) {
  v <- numeric(12)
  a <- list(...)
  for (k in seq(1, length(a), 2)) v[a[[k]]] <- a[[k + 1]]
  v
}
# ESTIMATE rows (column numbers 1-based).
L <- rbind(
  cellAL = row_of(1, 1, 2, 1, 4, 1, 7, 1),
  LH = row_of(4, 1, 6, -1, 7, 0.5, 9, -0.5, 10, 0.5, 12, -0.5),
  BAM = row_of(2, -1, 3, 1, 8, -1, 11, 1))
# LS-means of tension (equal weights over wool) and their differences.
lsm <- rbind(
  L = row_of(1, 1, 2, 0.5, 3, 0.5, 4, 1, 7, 0.5, 10, 0.5),
  M = row_of(1, 1, 2, 0.5, 3, 0.5, 5, 1, 8, 0.5, 11, 0.5),
  H = row_of(1, 1, 2, 0.5, 3, 0.5, 6, 1, 9, 0.5, 12, 0.5))
dif <- rbind(LM = lsm[1, ] - lsm[2, ], LH = lsm[1, ] - lsm[3, ], MH = lsm[2, ] - lsm[3, ])
pct <- c(0.025, 0.25, 0.5, 0.75, 0.975)
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
summarise <- function(prefix, x) {
  put(paste0(prefix, "_mean"), mean(x))
  put(paste0(prefix, "_sd"), sd(x))
  q <- quantile(x, pct, type = 2)
  for (i in seq_along(pct)) put(sprintf("%s_q%d", prefix, i), q[i])
  h95 <- HPDinterval(as.mcmc(x), prob = 0.95)
  h90 <- HPDinterval(as.mcmc(x), prob = 0.90)
  put(paste0(prefix, "_hpd95_lower"), h95[1, 1]); put(paste0(prefix, "_hpd95_upper"), h95[1, 2])
  put(paste0(prefix, "_hpd90_lower"), h90[1, 1]); put(paste0(prefix, "_hpd90_upper"), h90[1, 2])
  et <- quantile(x, c(0.025, 0.975), type = 2)
  put(paste0(prefix, "_eqt_lower"), et[1]); put(paste0(prefix, "_eqt_upper"), et[2])
  # The default percentages of a summary without a list of its own.
  qd <- quantile(x, c(0.25, 0.5, 0.75), type = 2)
  for (i in 1:3) put(sprintf("%s_qd%d", prefix, i), qd[i])
}
family <- function(prefix, M) {
  X <- S %*% t(M)
  for (r in seq_len(nrow(M))) {
    nm <- sprintf("%s_%s", prefix, rownames(M)[r])
    summarise(nm, X[, r])
    summarise(paste0(nm, "_exp"), exp(X[, r]))
  }
  N <- nrow(X)
  C <- cov(X) * (N - 1) / N
  for (i in seq_len(nrow(M))) for (j in seq_len(nrow(M))) put(sprintf("%s_cov_%d_%d", prefix, i, j), C[i, j])
  R <- cor(X)
  for (i in seq_len(nrow(M))) for (j in seq_len(nrow(M))) put(sprintf("%s_corr_%d_%d", prefix, i, j), R[i, j])
}
family("est", L)
family("lsm", lsm)
family("dif", dif)
put("n", nrow(S))
# The draws with sample 5 (1-based) made incomplete: the engine leaves it out.
put("est_cellAL_drop5_mean", mean((S %*% L[1, ])[-5]))
vals <- vapply(out, function(v) formatC(v, digits = 17, format = "g"), "")
writeLines(c(paste(names(out), collapse = ","), paste(vals, collapse = ",")),
           file.path(out_dir, "warpbreaks_samples_expected.csv"))

# The same without the (wool B, tension H) cell: the LS-mean of H is not
# estimable, so the differences of the LS-means come from their own sample
# table. The fit keeps the columns Intercept, wool A, tension L and M, and
# A*L (R aliases A*M, the engine sets every other column to 0); the
# design has no column for the empty cell.
# Writes warpbreaks_nobh_data.csv, warpbreaks_nobh_samples.csv and
# warpbreaks_nobh_expected.csv.
nb <- read.csv(file.path(dir, "warpbreaks_nobh.csv"), stringsAsFactors = TRUE)
write.csv(nb, file.path(out_dir, "warpbreaks_nobh_data.csv"), row.names = FALSE, quote = FALSE)
nb$wool <- factor(nb$wool, levels = c("A", "B"))
nb$tension <- factor(nb$tension, levels = c("L", "M", "H"))
contrasts(nb$wool) <- contr.treatment(levels(nb$wool), base = nlevels(nb$wool))
contrasts(nb$tension) <- contr.treatment(levels(nb$tension), base = nlevels(nb$tension))
fit2 <- lm(breaks ~ wool * tension, data = nb)
b2 <- coef(fit2)
kept <- !is.na(b2)
set.seed(20261216)
draws2 <- mvrnorm(997, b2[kept], vcov(fit2)[kept, kept])
# The design has no column of the empty cell: 11 columns.
S2 <- matrix(0, nrow(draws2), 11)
S2[, c(1, 2, 4, 5, 7)] <- draws2
colnames(S2) <- sprintf("b%d", 0:10)
writeLines(c(paste(colnames(S2), collapse = ","),
             apply(S2, 1, function(v) paste(sprintf("%.17g", v), collapse = ","))),
           file.path(out_dir, "warpbreaks_nobh_samples.csv"))
S2 <- as.matrix(read.csv(file.path(out_dir, "warpbreaks_nobh_samples.csv")))
S <- S2
out <- list()
X <- S %*% t(lsm[1:2, 1:11])
summarise("lsm_L", X[, 1])
summarise("lsm_M", X[, 2])
summarise("dif_LM", drop(S %*% (lsm[1, 1:11] - lsm[2, 1:11])))
vals <- vapply(out, function(v) formatC(v, digits = 17, format = "g"), "")
writeLines(c(paste(names(out), collapse = ","), paste(vals, collapse = ",")),
           file.path(out_dir, "warpbreaks_nobh_expected.csv"))

# A generalized-logit fit with samples: 997 draws around the parameters and
# covariance of housing_multinom.txt (the engine's layout: column k of
# response block b at k x 2 + b; aliased parameters stay 0). The LS-means of
# infl (High, Low, Medium) in each block and their differences within the
# block. Writes housing_multinom_samples.csv and housing_glogit_expected.csv.
fx <- readLines(file.path(out_dir, "housing_multinom.txt"))
field <- function(key) {
  line <- fx[startsWith(fx, paste0(key, " "))]
  as.numeric(strsplit(line, " ")[[1]][-1])
}
est <- field("parameters")
np <- length(est)
packed <- field("covariance")
V <- matrix(0, np, np)
V[upper.tri(V, diag = TRUE)] <- 0
k <- 0
for (i in seq_len(np)) for (j in seq_len(i)) { k <- k + 1; V[i, j] <- packed[k]; V[j, i] <- packed[k] }
live <- diag(V) > 0
set.seed(20261217)
S3 <- matrix(0, 997, np)
S3[, live] <- mvrnorm(997, est[live], V[live, live])
colnames(S3) <- sprintf("b%d", seq_len(np) - 1)
writeLines(c(paste(colnames(S3), collapse = ","),
             apply(S3, 1, function(v) paste(sprintf("%.17g", v), collapse = ","))),
           file.path(out_dir, "housing_multinom_samples.csv"))
S3 <- as.matrix(read.csv(file.path(out_dir, "housing_multinom_samples.csv")))
# Columns: Intercept, infl High Low Medium, type (4), cont (2).
lsm_row <- function(level) c(1, as.numeric(1:3 == level), rep(0.25, 4), rep(0.5, 2))
out <- list()
for (b in 1:2) {
  block <- S3[, (seq_len(10) - 1) * 2 + b]
  for (i in 1:3) summarise(sprintf("lsm_b%d_%d", b, i), drop(block %*% lsm_row(i)))
  for (p in list(c(1, 2), c(1, 3), c(2, 3))) {
    summarise(sprintf("dif_b%d_%d%d", b, p[1], p[2]),
              drop(block %*% (lsm_row(p[1]) - lsm_row(p[2]))))
  }
}
vals <- vapply(out, function(v) formatC(v, digits = 17, format = "g"), "")
writeLines(c(paste(names(out), collapse = ","), paste(vals, collapse = ",")),
           file.path(out_dir, "housing_glogit_expected.csv"))
