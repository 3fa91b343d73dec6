# Posterior-sample fixture of the cumulative-logit fit (SCORE over samples).
# Run from the repository root:
#   Rscript tests/reference/postfit/make_polr_samples.R
# Writes tests/reference/postfit/housing_polr_samples.csv: 997 draws of
# MASS::mvrnorm around the parameters and covariance of housing_polr.txt
# (MASS::polr of sat on infl + type + cont, weights freq; made by
# make_fixtures.R), in the engine's layout: the two intercepts zeta_1,
# zeta_2, then one parameter per design column after the intercept (infl
# High Low Medium, type Apartment Atrium Terrace Tower, cont High Low), the
# sign of polr's b turned so that eta_l = zeta_l + x'beta. The aliased
# parameters (the last level of each factor: zero variance) stay 0 in every
# draw. 997 draws keep n x p off integers at the limits' percentages, where
# the engine's percentile definition and R's quantile(type = 2) agree.
suppressMessages(library(MASS))
out_dir <- "tests/reference/postfit"
fx <- readLines(file.path(out_dir, "housing_polr.txt"))
field <- function(key) {
  line <- fx[startsWith(fx, paste0(key, " "))]
  as.numeric(strsplit(line, " ")[[1]][-1])
}
est <- field("parameters")
np <- length(est)
stopifnot(np == 11)
packed <- field("covariance")  # lower triangle by rows
V <- matrix(0, np, np)
k <- 0
for (i in seq_len(np)) for (j in seq_len(i)) { k <- k + 1; V[i, j] <- packed[k]; V[j, i] <- packed[k] }
live <- diag(V) > 0
stopifnot(sum(live) == 8)
set.seed(20261218)
S <- matrix(0, 997, np)
S[, live] <- mvrnorm(997, est[live], V[live, live])
# Every draw keeps the intercepts in order (a cumulative model's
# probabilities of the levels are then all positive).
stopifnot(all(S[, 1] < S[, 2]))
colnames(S) <- sprintf("b%d", seq_len(np) - 1)
writeLines(c(paste(colnames(S), collapse = ","),
             apply(S, 1, function(v) paste(sprintf("%.17g", v), collapse = ","))),
           file.path(out_dir, "housing_polr_samples.csv"))
