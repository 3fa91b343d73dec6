# Reference values of the inference kernel, the computed denominator degrees
# of freedom, the result scales and the predictions over parameter samples.
#
# Every file is a table of numbers, one case a line, '#' starting a comment
# line; numbers with 17 significant digits. Symmetric matrices are recorded
# as their lower triangle packed by rows (a11, a21, a22, a31, ...). A missing
# result is written as NaN. Each file's header says what its columns hold.
#
# Run: Rscript make_references.R (from this folder). Needs lme4, lmerTest,
# pbkrtest, car, nnet, pscl, MASS.
suppressPackageStartupMessages({
  library(lme4)
  library(lmerTest)
  library(pbkrtest)
  library(car)
  library(nnet)
  library(pscl)
  library(MASS)
})

num <- function(x) trimws(formatC(as.vector(x), digits = 17, format = "g"))
lower_rows <- function(a) unlist(lapply(seq_len(nrow(a)), function(r) a[r, seq_len(r)]))
table_file <- function(name, header) {
  con <- file(name, "w")
  writeLines(paste("#", header), con)
  writeLines("# Written by make_references.R; do not edit.", con)
  con
}
row <- function(con, ...) writeLines(paste(num(c(...)), collapse = " "), con)

# --- Single estimates and joint tests: lm(breaks ~ wool * tension) ------------
fit <- lm(breaks ~ wool * tension, data = warpbreaks)
b <- coef(fit)
V <- vcov(fit)
dfe <- df.residual(fit)
con <- table_file("warpbreaks_fit.txt",
                  "lm(breaks ~ wool * tension, warpbreaks): coefficients; packed vcov; error df")
row(con, b)
row(con, lower_rows(V))
row(con, dfe)
close(con)

# Single estimates. Columns: L (6), sides, alpha, z (1: normal reference),
# test value, then estimate, standard error, t (or z), p, lower, upper.
# sides 0: two-sided; 1: p = P(T > t), lower bound only; -1: p = P(T < t),
# upper bound only. The statistic tests L b = test value; estimate and
# limits stay on the scale of L b.
con <- table_file("warpbreaks_single.txt",
                  "L(6) sides alpha z testvalue | estimate stderr t p lower upper")
single <- function(L, sides, alpha, z, tv) {
  est <- sum(L * b)
  se <- sqrt(drop(t(L) %*% V %*% L))
  t <- (est - tv) / se
  a <- if (sides == 0) alpha / 2 else alpha
  if (z == 1) {
    p2 <- 2 * pnorm(-abs(t)); pu <- pnorm(t, lower.tail = FALSE); pl <- pnorm(t)
    c <- qnorm(1 - a)
  } else {
    p2 <- 2 * pt(-abs(t), dfe); pu <- pt(t, dfe, lower.tail = FALSE); pl <- pt(t, dfe)
    c <- qt(1 - a, dfe)
  }
  p <- if (sides == 0) p2 else if (sides == 1) pu else pl
  lower <- if (sides == -1) NaN else est - c * se
  upper <- if (sides == 1) NaN else est + c * se
  row(con, L, sides, alpha, z, tv, est, se, t, p, lower, upper)
}
single(c(0, 1, 0, 0, 0, 0), 0, 0.05, 0, 0)
single(c(0, 1, 0, 0, 0, 0), 0, 0.10, 1, 0)
single(c(1, 0, 1, 0, 0, 0), 0, 0.05, 0, 30)
single(c(0, 0, 1, -1, 0, 0), 1, 0.05, 0, 0)
single(c(0, 0, 1, -1, 0, 0), -1, 0.05, 0, 0)
single(c(0, 1, 0, 0, 1, 0), 1, 0.01, 1, -5)
single(c(1, 0.5, 0.5, 0, 0.25, 0), -1, 0.2, 1, 20)
single(c(0, 0, 0, 0, 1, -1), 0, 0.01, 0, 0)
# t = 0 exactly: one-sided p-values of 1/2.
single(c(0, 1, 0, 0, 0, 0), 1, 0.05, 0, b[[2]])
single(c(0, 1, 0, 0, 0, 0), -1, 0.05, 0, b[[2]])
close(con)

# Prediction limits of a new observation, predict(interval = "prediction")
# with prediction weights 1 and 2 (the new observation's variance sigma^2 /
# weight). Columns: L (6), weight, sigma^2, alpha | fit, lower, upper.
con <- table_file("warpbreaks_prediction.txt", "L(6) weight sigma2 alpha | fit lower upper")
for (nd in list(data.frame(wool = "B", tension = "M"), data.frame(wool = "A", tension = "H"))) {
  for (w in c(1, 2)) {
    nd$wool <- factor(nd$wool, levels = levels(warpbreaks$wool))
    nd$tension <- factor(nd$tension, levels = levels(warpbreaks$tension))
    L <- drop(model.matrix(delete.response(terms(fit)), nd))
    pr <- predict(fit, newdata = nd, interval = "prediction", level = 0.9, weights = w)
    row(con, L, w, sigma(fit)^2, 0.1, pr[1, "fit"], pr[1, "lwr"], pr[1, "upr"])
  }
}
close(con)

# Joint tests by car::linearHypothesis. Columns: q, rank, then q rows of L
# (6 each), q right-hand sides, then F, p (F test), chi-square, p
# (test = "Chisq"). A case whose L has dependent rows is tested by R on a
# full-rank subset of its rows (the same hypothesis).
con <- table_file("warpbreaks_joint.txt",
                  "q rank L(q x 6) rhs(q) | F pF chisq pChisq")
joint <- function(L, rhs, keep = seq_len(nrow(L))) {
  f <- linearHypothesis(fit, L[keep, , drop = FALSE], rhs[keep])
  c <- linearHypothesis(fit, L[keep, , drop = FALSE], rhs[keep], test = "Chisq")
  row(con, nrow(L), length(keep), t(L), rhs, f$F[2], f$`Pr(>F)`[2], c$Chisq[2],
      c$`Pr(>Chisq)`[2])
}
Lt <- rbind(c(0, 0, 1, 0, 0, 0), c(0, 0, 0, 1, 0, 0))
joint(Lt, c(0, 0))
Li <- rbind(c(0, 0, 0, 0, 1, 0), c(0, 0, 0, 0, 0, 1))
joint(Li, c(0, 0))
joint(rbind(c(0, 1, 0, 0, 0, 0), Lt), c(0, 0, 0))
joint(rbind(c(0, 1, 0, 0, 0, 0), c(0, 0, 1, 0, 0, 0), c(0, 1, 1, 0, 0, 0)), c(0, 0, 0), c(1, 2))
joint(Lt, c(-10, -5))
close(con)

# --- Satterthwaite: lmerTest on lmer(Reaction ~ Days + (Days | Subject)) ------
m <- lmer(Reaction ~ Days + (Days | Subject), data = sleepstudy)
Vm <- as.matrix(vcov(m))
nvp <- length(m@Jac_list)
con <- table_file("sleepstudy_satterthwaite_model.txt",
                  "fixed effects; packed vcov; m; packed W = vcov_varpar; G_k = Jac_list[[k]] (m lines)")
row(con, fixef(m))
row(con, lower_rows(Vm))
row(con, nvp)
row(con, lower_rows(m@vcov_varpar))
for (k in seq_len(nvp)) row(con, lower_rows(m@Jac_list[[k]]))
close(con)

# Columns: q, L (q x 2), then DenDF, F, p of lmerTest::contest (joint for
# q = 2), and the smallest nu_i of the eigen directions (every one above 2).
con <- table_file("sleepstudy_satterthwaite_cases.txt", "q L(q x 2) | DenDF F p min_nu")
sat <- function(L) {
  ct <- contest(m, L, ddf = "Satterthwaite", joint = TRUE)
  e <- eigen(L %*% Vm %*% t(L), symmetric = TRUE)
  nu <- sapply(seq_along(e$values), function(i) {
    u <- drop(t(e$vectors[, i]) %*% L)
    g <- sapply(m@Jac_list, function(J) drop(t(u) %*% J %*% u))
    2 * e$values[i]^2 / drop(t(g) %*% m@vcov_varpar %*% g)
  })
  stopifnot(all(nu > 2))
  row(con, nrow(L), t(L), ct$DenDF, ct$`F value`, ct$`Pr(>F)`, min(nu))
}
sat(matrix(c(0, 1), 1))
sat(matrix(c(1, 0), 1))
sat(matrix(c(1, 5), 1))
sat(diag(2))
sat(rbind(c(1, 0), c(1, 10)))
close(con)

# --- Kenward-Roger: pbkrtest on the same fit ------------------------------------
va <- vcovAdj(m)
P <- attr(va, "P")
W <- as.matrix(attr(va, "W"))
con <- table_file("sleepstudy_kenward_roger_model.txt",
                  "fixed effects; packed Phi = vcov; packed vcovAdj; error df; m; packed W; G_i = Phi P_i Phi (m lines)")
row(con, fixef(m))
row(con, lower_rows(Vm))
row(con, lower_rows(as.matrix(va)))
row(con, nrow(sleepstudy) - 2)
row(con, length(P))
row(con, lower_rows(W))
for (i in seq_along(P)) row(con, lower_rows(Vm %*% as.matrix(P[[i]]) %*% Vm))
close(con)

# Columns: q, L (q x 2), then ddf, F.scaling, Fstat, p.value of
# KRmodcomp(m, L)$stats, and get_Lb_ddf(m, L) for one row (NaN for two).
con <- table_file("sleepstudy_kenward_roger_cases.txt",
                  "q L(q x 2) | ddf F.scaling Fstat p.value Lb_ddf")
kr <- function(L) {
  s <- KRmodcomp(m, L)$stats
  lb <- if (nrow(L) == 1) get_Lb_ddf(m, L) else NaN
  row(con, nrow(L), t(L), s$ddf, s$F.scaling, s$Fstat, s$p.value, lb)
}
kr(matrix(c(0, 1), 1))
kr(matrix(c(1, 5), 1))
kr(diag(2))
kr(rbind(c(1, 0), c(1, 10)))
close(con)

# --- Inverse links: make.link ----------------------------------------------------
# Columns: link code, power, eta, stderr, lower, upper, then mu = linkinv(eta),
# stderr * mu.eta(eta), and the two mean-scale limits in increasing order.
# Codes 6 and 13 (log-log) and 14 (exponential) are written out; the
# cumulative codes 10 to 13 share the inverses of 3, 2, 5 and 6.
con <- table_file("inverse_links.txt",
                  "link power eta stderr lower upper | mu stderr_mu lower_mu upper_mu")
loglog <- list(linkinv = function(eta) exp(-exp(-eta)),
               mu.eta = function(eta) exp(-eta - exp(-eta)))
expo <- list(linkinv = exp, mu.eta = exp)
links <- list(list(1, NaN, make.link("identity")), list(2, NaN, make.link("logit")),
              list(3, NaN, make.link("probit")), list(4, NaN, make.link("log")),
              list(5, NaN, make.link("cloglog")), list(6, NaN, loglog),
              list(7, NaN, make.link("inverse")), list(8, NaN, make.link("1/mu^2")),
              list(9, 3, power(3)), list(9, 1/3, power(1/3)),
              list(10, NaN, make.link("probit")), list(11, NaN, make.link("logit")),
              list(12, NaN, make.link("cloglog")), list(13, NaN, loglog), list(14, NaN, expo))
for (l in links) {
  for (eta in c(0.6, 1.7)) {
    se <- 0.2
    lo <- eta - 1.96 * se
    up <- eta + 1.96 * se
    lk <- l[[3]]
    mus <- sort(c(lk$linkinv(lo), lk$linkinv(up)))
    row(con, l[[1]], l[[2]], eta, se, lo, up, lk$linkinv(eta), se * abs(lk$mu.eta(eta)), mus)
  }
}
close(con)

# --- Generalized-logit probabilities: nnet::multinom on housing -------------------
# The fit of ../postfit/make_fixtures.R (level 3 the reference; parameters
# by design column, for each column by level 1, 2). Columns: the design row
# (10: intercept, infl High Low Medium, type Apartment Atrium Terrace Tower,
# cont High Low), then for levels 1 and 2: probability, its delta-method
# standard error, and the 95% normal limits clipped to [0, 1].
data(housing, package = "MASS")
hd <- data.frame(sat = as.integer(housing$Sat), infl = as.character(housing$Infl),
                 type = as.character(housing$Type), cont = as.character(housing$Cont),
                 freq = housing$Freq)
for (v in c("infl", "type", "cont")) {
  hd[[v]] <- factor(hd[[v]], levels = sort(unique(hd[[v]])))
  contrasts(hd[[v]]) <- contr.treatment(levels(hd[[v]]), base = nlevels(hd[[v]]))
}
hd$satg <- factor(hd$sat, levels = c(3, 1, 2))
gfit <- multinom(satg ~ infl + type + cont, data = hd, weights = freq,
                 Hess = TRUE, trace = FALSE, reltol = 1e-12, maxit = 1000)
gv <- vcov(gfit)
con <- table_file("housing_glogit.txt",
                  "x(10) | p1 se1 lower1 upper1 p2 se2 lower2 upper2 (predict type=probs)")
cols <- c("(Intercept)", unlist(lapply(c("infl", "type", "cont"), function(v)
  paste0(v, levels(hd[[v]])))))
points <- data.frame(infl = c("High", "Low", "Medium"), type = c("Tower", "Apartment", "Atrium"),
                     cont = c("Low", "High", "High"))
for (i in seq_len(nrow(points))) {
  nd <- points[i, ]
  for (v in c("infl", "type", "cont")) nd[[v]] <- factor(nd[[v]], levels = levels(hd[[v]]))
  pr <- predict(gfit, newdata = nd, type = "probs")  # levels 3, 1, 2
  x <- as.numeric(c(1, levels(hd$infl) == nd$infl, levels(hd$type) == nd$type,
                    levels(hd$cont) == nd$cont))
  # eta_k = x' beta_k for k = 1, 2; the rows of L over vcov's "level:column" order.
  vn <- colnames(gv)
  Lg <- t(sapply(c("1", "2"), function(k) sapply(vn, function(n) {
    parts <- strsplit(n, ":", fixed = TRUE)[[1]]
    if (parts[1] == k) x[match(parts[2], cols)] else 0
  })))
  C <- Lg %*% gv %*% t(Lg)
  p <- pr[c("1", "2")]
  out <- c()
  for (j in 1:2) {
    d <- -p[j] * p
    d[j] <- p[j] * (1 - p[j])
    se <- sqrt(drop(t(d) %*% C %*% d))
    h <- qnorm(0.975) * se
    out <- c(out, p[j], se, max(0, p[j] - h), min(1, p[j] + h))
  }
  row(con, x, out)
}
close(con)

# --- Zero-inflated mean: pscl::zeroinfl on bioChemists ------------------------------
# The fit of ../postfit/make_fixtures.R. Columns: the count row (4:
# intercept, fem Men, fem Women, ment), the zero row (2: intercept, ment),
# then mu = exp(eta), the zero probability, predict(type = "response"), the
# standard error from the variance of the zero-inflated mean as the engine
# forms it (first- and second-order terms of the product), and the 95%
# normal limits m / e, m e with e = exp(1.96 se / m).
data(bioChemists, package = "pscl")
bd <- data.frame(art = bioChemists$art, fem = as.character(bioChemists$fem),
                 ment = bioChemists$ment)
bd$fem <- factor(bd$fem, levels = sort(unique(bd$fem)))
contrasts(bd$fem) <- contr.treatment(levels(bd$fem), base = nlevels(bd$fem))
zfit <- zeroinfl(art ~ fem + ment | ment, data = bd, dist = "poisson",
                 control = zeroinfl.control(reltol = 1e-12))
zv <- vcov(zfit)  # count coefficients, then zero coefficients
con <- table_file("biochemists_zi.txt",
                  "x(4) z(2) | mu zi_prob mean stderr lower upper")
for (pt in list(c("Men", 3), c("Women", 10), c("Men", 40))) {
  nd <- data.frame(fem = factor(pt[1], levels = levels(bd$fem)), ment = as.numeric(pt[2]))
  x <- c(1, levels(bd$fem) == pt[1], as.numeric(pt[2]))
  z <- c(1, as.numeric(pt[2]))
  xr <- c(1, if (pt[1] == "Men") 1 else 0, as.numeric(pt[2]))  # R's count columns: (Intercept), femMen, ment
  eta <- sum(xr * zfit$coefficients$count)
  mu <- exp(eta)
  etaz <- sum(z * zfit$coefficients$zero)
  pz <- plogis(etaz)
  mean <- predict(zfit, newdata = nd, type = "response")
  stopifnot(abs(mean - (1 - pz) * mu) <= 1e-12 * mean)
  A <- rbind(c(xr, 0, 0), c(0, 0, 0, z))
  C <- A %*% zv %*% t(A)
  d1 <- mu
  d2 <- pz * (1 - pz)
  c11 <- C[1, 1]; c21 <- C[2, 1]; c22 <- C[2, 2]
  var <- ((1 - pz)^2 + d2^2 * c22) * d1^2 * c11 + (2 * mu * (1 - pz) - d1 * d2 * c21) *
    (-d1 * d2 * c21) + mu^2 * d2^2 * c22
  se <- sqrt(var)
  e <- exp(qnorm(0.975) * se / mean)
  row(con, x, z, mu, pz, mean, se, mean / e, mean * e)
}
close(con)

# --- Predictions over parameter samples: MASS::mvrnorm draws ------------------------
set.seed(20261215)
draws <- mvrnorm(40, mu = c(1.5, -0.4, 0.25),
                 Sigma = matrix(c(0.09, 0.01, 0, 0.01, 0.04, -0.005, 0, -0.005, 0.0225), 3))
con <- table_file("mvrnorm_draws.txt", "one parameter vector (3) a line")
for (d in seq_len(nrow(draws))) row(con, draws[d, ])
close(con)
# Columns: log link (1: exp of each prediction), alpha, skip the first draw
# (1: its parameters are made missing by the test), x (3), then n, mean,
# sd, and the equal-tail limits quantile(type = 2) at alpha/2, 1 - alpha/2.
con <- table_file("sample_predictions.txt",
                  "ilink alpha skipfirst x(3) | n mean sd lower upper")
pred <- function(ilink, alpha, skip, x) {
  keep <- if (skip == 1) draws[-1, , drop = FALSE] else draws
  v <- drop(keep %*% x)
  if (ilink == 1) v <- exp(v)
  q <- quantile(v, c(alpha / 2, 1 - alpha / 2), type = 2, names = FALSE)
  row(con, ilink, alpha, skip, x, length(v), mean(v), sd(v), q)
}
pred(0, 0.05, 0, c(1, 2, 0.5))
pred(1, 0.05, 0, c(1, 2, 0.5))
pred(0, 0.10, 1, c(1, -1, 3))
pred(1, 0.20, 1, c(1, 0, 0))
close(con)
