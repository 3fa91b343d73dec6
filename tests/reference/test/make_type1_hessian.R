# Reference Type I (sequential) Wald tests of the builder's cumulative-logit
# housing fit (tests/reference/postfit/: MASS::polr sat ~ infl + type + cont,
# weights freq), whose rows come from the Cholesky root of the fit's
# Hessian. With the parameters ordered as the engine holds them (the two
# intercepts, then infl, type and cont, the reference levels left out) and
# H = V^-1 = R'R (R upper triangular), the Type I rows of a term are the rows
# of R at the term's parameters, and since R V R' = I its Wald chi-square is
# the sum of (R b)_m^2 over those rows: the sequential split of b' V^-1 b.
#
# Writes type1_hessian.csv: term (1 infl, 2 type, 3 cont), df, chisq, p.
#
# Run: Rscript make_type1_hessian.R (in this folder). Needs MASS.
suppressPackageStartupMessages(library(MASS))
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
hd <- read.csv("../postfit/housing_data.csv", stringsAsFactors = FALSE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  n <- nlevels(hd[[v]])
  contrasts(hd[[v]]) <- contr.treatment(n, base = n)
  colnames(contrasts(hd[[v]])) <- levels(hd[[v]])[-n]
}
hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
fit <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
# The engine's parameters: P(Y <= k) = F(alpha_k + x'beta), alpha = zeta,
# beta = -b; intercepts first.
b <- fit$coefficients
order_r <- c(names(fit$zeta), names(b))
sign <- c(rep(1, length(fit$zeta)), rep(-1, length(b)))
V <- vcov(fit)[order_r, order_r] * outer(sign, sign)
est <- c(fit$zeta, b) * sign
z <- drop(chol(solve(V)) %*% est)
terms <- c("infl", "type", "cont")
out <- NULL
for (k in seq_along(terms)) {
  at <- length(fit$zeta) + grep(paste0("^", terms[k]), names(b))
  chisq <- sum(z[at]^2)
  out <- rbind(out, c(k, length(at), chisq, pchisq(chisq, length(at), lower.tail = FALSE)))
}
colnames(out) <- c("term", "df", "chisq", "p")
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "type1_hessian.csv")
