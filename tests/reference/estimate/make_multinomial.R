# Estimates of linear combinations on the multinomial housing fits that the
# test fixture builder hands the engine (tests/reference/postfit/: MASS::polr
# cumulative logit, nnet::multinom generalized logit with level 3 the
# reference), written as estimate_multinomial.csv: one row per combination,
# fit 1 cumulative, 2 generalized logit; estimate L b and standard error
# sqrt(L V L'). The combinations are over the model's own columns (one
# intercept, then one column per level of infl, type, cont in ascending
# order, the last level of each aliased); the engine evaluates them at the
# first response function: for the cumulative fit the intercept of
# logit P(Y <= 1), for the generalized logit the function of level 1 against
# level 3. (The test adds a row that is not estimable, the intercept alone.)
#
# Run: Rscript make_multinomial.R (from this folder). Needs MASS, nnet.
suppressPackageStartupMessages({
  library(MASS)
  library(nnet)
})
hd <- read.csv("../postfit/housing_data.csv", stringsAsFactors = FALSE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
# Combinations over Intercept, infl (High Low Medium), type (Apartment Atrium
# Terrace Tower), cont (High Low). Each is estimable; on the fits' kept
# columns its value is that of its kept entries (the aliased columns' are 0).
L <- rbind(
  infl_hl = c(0, 1, -1, 0, 0, 0, 0, 0, 0, 0),
  type_at = c(0, 0, 0, 0, 1, 0, 0, -1, 0, 0),
  cell = c(1, 0, 1, 0, 0, 1, 0, 0, 0, 1)
)
kept <- c(1, 2, 3, 5, 6, 7, 9)  # Intercept, inflHigh, inflLow, typeApartment, typeAtrium, typeTerrace, contHigh

num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
out <- NULL

# Cumulative: logit P(Y <= 1) = zeta_1 - x'b. At the first function a row
# l = (l0, l_rest) is l0 zeta_1 - l_rest' b.
hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
fit <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
nb <- length(fit$coefficients)
theta <- c(fit$zeta[1], -fit$coefficients)
idx <- c(nb + 1, seq_len(nb))  # vcov is (b, zeta)
sgn <- c(1, rep(-1, nb))
V <- vcov(fit)[idx, idx] * outer(sgn, sgn)
for (i in seq_len(nrow(L))) {
  l <- L[i, kept]
  out <- rbind(out, c(1, i, sum(l * theta), sqrt(drop(t(l) %*% V %*% l))))
}

# Generalized logit: level 1 against level 3.
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
cf <- coef(fit)["1", ]
vn <- paste0("1:", names(cf))
V <- vcov(fit)[vn, vn]
for (i in seq_len(nrow(L))) {
  l <- L[i, kept]
  out <- rbind(out, c(2, i, sum(l * cf), sqrt(drop(t(l) %*% V %*% l))))
}
colnames(out) <- c("fit", "row", "estimate", "stderr")
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "estimate_multinomial.csv")
