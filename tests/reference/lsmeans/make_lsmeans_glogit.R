# LS-means of infl on the generalized-logit housing fit that the test fixture
# builder hands the engine (tests/reference/postfit/make_fixtures.R:
# nnet::multinom sat ~ infl + type + cont, weights freq, level 3 the
# reference). The LS-mean row of a level of infl averages type (4 levels)
# and cont (2 levels) with equal weights; for each response function j
# (level j against level 3) its linear predictor is eta_j = l'b_j with
# standard error sqrt(l'V_j l). On the mean scale the LS-mean is the
# probability of category j at both linear predictors,
#   p_j = exp(eta_j) / (1 + exp(eta_1) + exp(eta_2)),
# with the delta-method standard error sqrt(g' C g), C the covariance of
# (eta_1, eta_2) and g_i = p_j (delta_ij - p_i), and Wald limits on that
# scale (normal quantile; the fit's inference is asymptotic) cut at 0 and 1.
#
# Writes lsmeans_glogit.csv: infl level (1 High, 2 Low, 3 Medium), function
# j, estimate, stderr, lower, upper, mu, stderr_mu, lower_mu, upper_mu.
#
# Run: Rscript make_lsmeans_glogit.R (from this folder). Needs nnet.
suppressPackageStartupMessages(library(nnet))
hd <- read.csv("../postfit/housing_data.csv", stringsAsFactors = FALSE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
cols <- colnames(coef(fit))  # (Intercept), inflHigh, inflLow, typeApartment, typeAtrium, typeTerrace, contHigh
V <- vcov(fit)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
z <- qnorm(0.975)
out <- NULL
for (i in 1:3) {
  l <- c(1, as.numeric(1:2 == i), rep(0.25, 3), 0.5)
  names(l) <- cols
  eta <- sapply(c("1", "2"), function(j) sum(l * coef(fit)[j, ]))
  C <- matrix(0, 2, 2)
  for (a in 1:2) for (b in 1:2) {
    C[a, b] <- drop(t(l) %*% V[paste0(a, ":", cols), paste0(b, ":", cols)] %*% l)
  }
  p <- exp(eta) / (1 + sum(exp(eta)))
  for (j in 1:2) {
    se <- sqrt(C[j, j])
    g <- p[j] * ((1:2 == j) - p)
    se_mu <- sqrt(drop(t(g) %*% C %*% g))
    out <- rbind(out, c(i, j, eta[j], se, eta[j] - z * se, eta[j] + z * se,
                        p[j], se_mu, max(0, p[j] - z * se_mu), min(1, p[j] + z * se_mu)))
  }
}
colnames(out) <- c("infl", "function", "estimate", "stderr", "lower", "upper",
                   "mu", "stderr_mu", "lower_mu", "upper_mu")
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "lsmeans_glogit.csv")
