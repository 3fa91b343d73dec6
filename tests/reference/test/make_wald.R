# Reference Wald chi-square tests for the TEST statement on fits whose
# inference is asymptotic or whose response is multinomial:
# - the Poisson fit glm(count ~ spray, poisson) of R's InsectSprays (the
#   data set ref.insectsprays_poisson): the test of spray;
# - the builder's housing fits (tests/reference/postfit/): MASS::polr
#   cumulative logit and nnet::multinom generalized logit of
#   sat ~ infl + type + cont, weights freq: the tests of infl, type and cont.
# Each test is b_E' V_E^-1 b_E over the coefficients of the effect E (the
# Type III hypothesis of a main-effects model), with its df; p from pchisq.
#
# Writes wald_tests.csv: fit (1 Poisson, 2 cumulative, 3 generalized logit),
# term (1, 2, 3 in the model's order), df, chisq, p.
#
# Run: Rscript make_wald.R (in this folder). Needs MASS, nnet.
suppressPackageStartupMessages({
  library(MASS)
  library(nnet)
})
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
wald <- function(b, V, at) {
  x <- b[at]
  chisq <- drop(t(x) %*% solve(V[at, at], x))
  c(length(at), chisq, pchisq(chisq, length(at), lower.tail = FALSE))
}
out <- NULL

fit <- glm(count ~ spray, family = poisson, data = InsectSprays,
           control = glm.control(epsilon = 1e-14, maxit = 100))
at <- grep("^spray", names(coef(fit)))
out <- rbind(out, c(1, 1, wald(coef(fit), vcov(fit), at)))

hd <- read.csv("../postfit/housing_data.csv", stringsAsFactors = FALSE)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
terms <- c("infl", "type", "cont")

hd$satf <- factor(hd$sat, levels = 1:3, ordered = TRUE)
fit <- polr(satf ~ infl + type + cont, data = hd, weights = freq, Hess = TRUE)
b <- fit$coefficients
V <- vcov(fit)[names(b), names(b)]
for (k in seq_along(terms)) {
  out <- rbind(out, c(2, k, wald(b, V, grep(paste0("^", terms[k]), names(b)))))
}

hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
fit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
cf <- coef(fit)
b <- as.vector(t(cf))  # level-major: level 1's columns, then level 2's
names(b) <- as.vector(outer(colnames(cf), rownames(cf), function(c, l) paste0(l, ":", c)))
V <- vcov(fit)[names(b), names(b)]
for (k in seq_along(terms)) {
  out <- rbind(out, c(3, k, wald(b, V, grep(paste0(":", terms[k]), names(b)))))
}
colnames(out) <- c("fit", "term", "df", "chisq", "p")
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "wald_tests.csv")
