# Reference fits for the end-to-end KORVEL programs under tests/programs/, from
# R's lm and glm on data sets of R's datasets package.
#
# For each case: programs/<case>.csv is the data set the program reads (class
# variables as texts), programs/<case>_expected.csv the expected results, one
# row per BY group in group order (a single row without BY groups): group
# (1, 2, ...), then coef_j and
# se_j for every design column j (NA for an aliased column), dispersion,
# deviance, m2ll (-2 log-likelihood) and rank.
#
# The design columns are made here in the procedure's own order, so that the
# comparison is by position: the intercept; then per effect one indicator
# column per level combination that occurs, combinations sorted by the levels
# of the nesting members and then of the crossed members (levels in sorted
# order of their texts), each multiplied by the effect's continuous members.
#
# Iterative fits are R's glm with epsilon = 1e-14 and maxit = 100, then
# polished by further single scoring steps from the estimates: with a
# non-canonical link the scoring iteration converges linearly, and a criterion
# on the deviance alone stops it short of the maximum-likelihood estimates.
# R's pivoting QR leaves the later of two dependent columns out, as the sweep
# in column order does, so the aliased columns agree.
#
# Run: Rscript make_programs.R (in this folder).
options(digits = 17)
dir.create("programs", showWarnings = FALSE)
tight <- glm.control(epsilon = 1e-14, maxit = 100)

# glm to convergence, then 30 more scoring steps started from its estimates
# (an aliased column starts at 0 and stays aliased). data holds the weights
# in w and the offset in off.
glm_mle <- function(formula, family, data) {
  fit <- glm(formula, family = family, data = data, weights = w, offset = off, control = tight)
  for (k in 1:30) {
    start <- coef(fit)
    start[is.na(start)] <- 0
    fit <- suppressWarnings(glm(formula, family = family, data = data, weights = w, offset = off,
                                start = start,
                                control = glm.control(epsilon = 1e-14, maxit = 1)))
  }
  fit
}

# effects: list of list(cross = names, nest = names); classes: class variables.
# levels: the level order of a class variable where it is not the sorted one
# (a named list).
korvel_design <- function(d, effects, classes, intercept = TRUE, levels = list()) {
  cols <- list()
  if (intercept) cols[["Intercept"]] <- rep(1, nrow(d))
  for (e in effects) {
    cl <- intersect(c(e$cross, e$nest), classes)
    cross_cl <- intersect(e$cross, classes)
    nest_cl <- intersect(e$nest, classes)
    cont <- setdiff(e$cross, classes)
    prod <- rep(1, nrow(d))
    for (v in cont) prod <- prod * d[[v]]
    if (length(cl) == 0) {
      cols[[paste(cont, collapse = "*")]] <- prod
      next
    }
    lev <- lapply(cl, function(v) {
      if (!is.null(levels[[v]])) levels[[v]] else sort(unique(as.character(d[[v]])), method = "radix")
    })
    names(lev) <- cl
    idx <- sapply(cl, function(v) match(as.character(d[[v]]), lev[[v]]))
    if (is.null(dim(idx))) idx <- matrix(idx, ncol = 1)
    colnames(idx) <- cl
    combos <- unique(idx)
    key <- combos[, c(nest_cl, cross_cl), drop = FALSE]
    ord <- do.call(order, as.data.frame(key))
    combos <- combos[ord, , drop = FALSE]
    for (r in seq_len(nrow(combos))) {
      hit <- rep(TRUE, nrow(d))
      for (v in cl) hit <- hit & idx[, v] == combos[r, v]
      nm <- paste(c(paste(c(e$cross, if (length(e$nest)) paste0("(", paste(e$nest, collapse = " "), ")")),
                          collapse = "*"),
                    sapply(cl, function(v) lev[[v]][combos[r, v]])), collapse = " ")
      cols[[nm]] <- as.numeric(hit) * prod
    }
  }
  X <- do.call(cbind, cols)
  colnames(X) <- names(cols)
  X
}

# trials: events/trials data (y holds the events), fitted as
# cbind(events, trials - events).
fit_one <- function(X, y, w, family, offset = NULL, trials = NULL) {
  if (is.null(offset)) offset <- rep(0, length(y))
  dd <- data.frame(y = y, w = w, off = offset)
  if (is.null(family)) {
    dd$X <- X
    fit <- lm(y ~ X - 1, weights = w, offset = off, data = dd)
    disp <- summary(fit)$sigma^2
    co <- coef(fit)
    se <- rep(NA_real_, length(co))
    keep <- !is.na(co)
    se[keep] <- sqrt(diag(vcov(fit)))[names(co)[keep]]
  } else {
    # glm's tolerance for aliased columns shrinks with epsilon (to 1e-17 at
    # 1e-14): the aliased columns are left out beforehand, as the pivoting QR
    # of the design finds them (the later of two dependent columns).
    q <- qr(X, tol = 1e-7)
    kept <- sort(q$pivot[seq_len(q$rank)])
    dd$X <- X[, kept, drop = FALSE]
    if (!is.null(trials)) {
      dd$fail <- trials - y
      fit <- glm_mle(cbind(y, fail) ~ X - 1, family, dd)
    } else {
      fit <- glm_mle(y ~ X - 1, family, dd)
    }
    disp <- summary(fit)$dispersion
    co <- rep(NA_real_, ncol(X))
    se <- rep(NA_real_, ncol(X))
    co[kept] <- coef(fit)
    se[kept] <- sqrt(diag(vcov(fit)))
  }
  c(setNames(co, paste0("coef_", seq_along(co) - 1)),
    setNames(se, paste0("se_", seq_along(co) - 1)),
    dispersion = disp, deviance = deviance(fit), m2ll = -2 * as.numeric(logLik(fit)),
    rank = fit$rank)
}

# d: the data set as the program reads it; response, weight (or NULL),
# frequency (or NULL), by (or NULL), offset (an expression of the data, or
# NULL; the program reads its value as a variable of d), trials (the trials
# variable of events/trials, or NULL). A frequency counts by its integer part;
# one that is missing or not above 0 leaves the observation out.
write_program_case <- function(name, d, response, effects, classes, family = NULL,
                               weight = NULL, freq = NULL, by = NULL, intercept = TRUE,
                               levels = list(), offset = NULL, trials = NULL) {
  fd <- format(d, digits = 17)
  fd[is.na(d)] <- "."
  write.csv(fd, file.path("programs", paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
  groups <- if (is.null(by)) list(all = seq_len(nrow(d))) else split(seq_len(nrow(d)), d[[by]])
  out <- NULL
  for (g in seq_along(groups)) {
    s <- d[groups[[g]], , drop = FALSE]
    f <- if (is.null(freq)) rep(1, nrow(s)) else trunc(s[[freq]])
    f[is.na(f) | f < 0] <- 0
    s <- s[rep(seq_len(nrow(s)), f), , drop = FALSE]
    w <- if (is.null(weight)) rep(1, nrow(s)) else s[[weight]]
    X <- korvel_design(s, effects, classes, intercept, levels)
    r <- fit_one(X, s[[response]], w, family,
                 offset = if (is.null(offset)) NULL else s[[offset]],
                 trials = if (is.null(trials)) NULL else s[[trials]])
    out <- rbind(out, c(group = as.character(g), sprintf("%.17g", r)))
    colnames(out) <- c("group", names(r))
  }
  write.csv(out, file.path("programs", paste0(name, "_expected.csv")), row.names = FALSE,
            quote = FALSE)
}

E <- function(cross, nest = character(0)) list(cross = cross, nest = nest)

# Normal, identity link: two classification effects and their interaction.
wb <- data.frame(breaks = warpbreaks$breaks, wool = as.character(warpbreaks$wool),
                 tension = as.character(warpbreaks$tension))
write_program_case("warpbreaks_lm", wb, "breaks",
                   list(E("wool"), E("tension"), E(c("wool", "tension"))), c("wool", "tension"))
# A nested effect: tension within wool.
write_program_case("warpbreaks_nested", wb, "breaks",
                   list(E("wool"), E("tension", "wool")), c("wool", "tension"))

# BY groups: one fit per supplement, dose as a classification variable.
tg <- data.frame(supp = as.character(ToothGrowth$supp),
                 dose = sprintf("d%03.0f", 100 * ToothGrowth$dose), len = ToothGrowth$len)
tg <- tg[order(tg$supp, method = "radix"), ]
write_program_case("toothgrowth_by", tg, "len", list(E("dose")), "dose", by = "supp")

# Weights and frequencies, a classification effect and a covariate.
mt <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, hp = mtcars$hp,
                 cyl = paste0("c", mtcars$cyl), am = mtcars$am, vs = mtcars$vs,
                 w = mtcars$disp / 100, f = (seq_len(nrow(mtcars)) %% 3) + 1)
write_program_case("mtcars_wlm", mt, "mpg", list(E("wt"), E("cyl")), "cyl", weight = "w")
write_program_case("mtcars_freq", mt, "mpg", list(E("wt"), E("cyl")), "cyl", freq = "f")
# A singular design: the covariate hp2 is twice hp.
mt2 <- mt
mt2$hp2 <- 2 * mt2$hp
write_program_case("mtcars_singular", mt2, "mpg", list(E("hp"), E("hp2"), E("cyl")), "cyl")
# A covariate crossed with a classification effect, and no intercept.
write_program_case("mtcars_noint", mt, "mpg", list(E("cyl"), E(c("wt", "cyl"))), "cyl",
                   intercept = FALSE)

# Poisson, log link.
ins <- data.frame(count = InsectSprays$count, spray = as.character(InsectSprays$spray))
write_program_case("insectsprays_poisson", ins, "count", list(E("spray")), "spray",
                   family = poisson())

# Binomial proportions with their trials as weights: four links.
es <- data.frame(agegp = as.character(esoph$agegp), alcgp = as.character(esoph$alcgp),
                 n = esoph$ncases + esoph$ncontrols)
es$p <- esoph$ncases / es$n
loglog <- structure(list(
  linkfun = function(mu) -log(-log(mu)),
  linkinv = function(eta) pmax(pmin(exp(-exp(-eta)), 1 - .Machine$double.eps), .Machine$double.eps),
  mu.eta = function(eta) pmax(exp(-eta - exp(-eta)), .Machine$double.eps),
  valideta = function(eta) TRUE, name = "loglog"), class = "link-glm")
for (l in list(list("logit", binomial("logit")), list("probit", binomial("probit")),
               list("cloglog", binomial("cloglog")), list("loglog", binomial(loglog)))) {
  write_program_case(paste0("esoph_", l[[1]]), es, "p", list(E("agegp"), E("alcgp")),
                     c("agegp", "alcgp"), family = l[[2]], weight = "n")
}

# Gamma (reciprocal and log links) and inverse Gaussian (1/mu^2 and log).
write_program_case("mtcars_gamma_inverse", mt, "mpg", list(E("wt"), E("cyl")), "cyl",
                   family = Gamma("inverse"))
write_program_case("mtcars_gamma_log", mt, "mpg", list(E("wt"), E("cyl")), "cyl",
                   family = Gamma("log"))
write_program_case("mtcars_igauss", mt, "mpg", list(E("wt")), character(0),
                   family = inverse.gaussian())
write_program_case("mtcars_igauss_log", mt, "mpg", list(E("wt"), E("cyl")), "cyl",
                   family = inverse.gaussian("log"))

# A cubic B-spline EFFECT with three equally spaced interior knots beside a
# classification effect. The program's basis places its boundary knots its own
# way, so its coefficients are not those of bs(); the space of cubic splines
# with these interior knots is the same, and so are the fit's deviance,
# log-likelihood, dispersion and rank, which are what the reference holds.
sp <- data.frame(x = mtcars$hp, y = mtcars$mpg, cyl = paste0("c", mtcars$cyl))
write.csv(format(sp, digits = 17), file.path("programs", "mtcars_spline.csv"),
          row.names = FALSE, quote = FALSE)
knots <- min(sp$x) + (max(sp$x) - min(sp$x)) / 4 * (1:3)
fit <- lm(y ~ cyl + splines::bs(x, knots = knots), sp)
out <- c(group = "1", dispersion = sprintf("%.17g", summary(fit)$sigma^2),
         deviance = sprintf("%.17g", deviance(fit)),
         m2ll = sprintf("%.17g", -2 * as.numeric(logLik(fit))), rank = fit$rank)
write.csv(t(out), file.path("programs", "mtcars_spline_expected.csv"), row.names = FALSE,
          quote = FALSE)

# CLASS options: codings, reference levels and level orders. Here R makes the
# design with its own contrasts (contr.sum for the effect coding,
# contr.treatment on a releveled factor for the reference coding) and its own
# level orders (factor(levels = ...) from unique(), table() and sort()).
# Besides <case>_expected.csv as above, <case>_levels.txt holds, per class
# variable, its name and its levels in the order the program's class-level
# table lists them, separated by tabs.
write_levels <- function(name, levels) {
  lines <- vapply(names(levels), function(v) paste(c(v, levels[[v]]), collapse = "\t"), "")
  writeLines(lines, file.path("programs", paste0(name, "_levels.txt")))
}
# An lm fit's figures as one row of an expected-values file.
lm_figures <- function(fit) {
  co <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  c(setNames(co, paste0("coef_", seq_along(co) - 1)),
    setNames(se, paste0("se_", seq_along(co) - 1)),
    dispersion = summary(fit)$sigma^2, deviance = deviance(fit),
    m2ll = -2 * as.numeric(logLik(fit)), rank = fit$rank)
}
write_contrast_case <- function(name, formula, d, contrasts, levels) {
  r <- lm_figures(lm(formula, d, contrasts = contrasts))
  out <- rbind(c(group = "1", sprintf("%.17g", r)))
  colnames(out) <- c("group", names(r))
  write.csv(out, file.path("programs", paste0(name, "_expected.csv")), row.names = FALSE,
            quote = FALSE)
  write_levels(name, levels)
}
sorted <- function(x) sort(unique(as.character(x)), method = "radix")

# PARAM=EFFECT: contr.sum on the sorted levels (the last level is the -1 row).
wbf <- wb
wbf$wool <- factor(wb$wool, levels = sorted(wb$wool))
wbf$tension <- factor(wb$tension, levels = sorted(wb$tension))
write_contrast_case("warpbreaks_effect", breaks ~ wool * tension, wbf,
                    list(wool = "contr.sum", tension = "contr.sum"),
                    list(wool = levels(wbf$wool), tension = levels(wbf$tension)))
# PARAM=REF with REF='B' and REF='L': contr.treatment after relevel(). The
# levels keep their sorted order in the table (full-rank coding leaves the
# reference level in place).
wbr <- wbf
wbr$wool <- relevel(wbf$wool, "B")
wbr$tension <- relevel(wbf$tension, "L")
write_contrast_case("warpbreaks_ref", breaks ~ wool * tension, wbr,
                    list(wool = "contr.treatment", tension = "contr.treatment"),
                    list(wool = levels(wbf$wool), tension = levels(wbf$tension)))
# PARAM=REF without an intercept: the first effect keeps all its levels, in
# their sorted order; tension drops its reference level L.
wbn <- wbf
wbn$tension <- relevel(wbf$tension, "L")
write_contrast_case("warpbreaks_ref_noint", breaks ~ 0 + wool + tension, wbn,
                    list(wool = "contr.treatment", tension = "contr.treatment"),
                    list(wool = levels(wbf$wool), tension = levels(wbf$tension)))
# ORDER=FREQ (most frequent first) and ORDER=FREQ DESCENDING (least frequent
# first) under PARAM=EFFECT: contr.sum on the levels in those orders.
mtc <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, cyl = paste0("c", mtcars$cyl),
                  gear = paste0("g", mtcars$gear))
write.csv(format(mtc, digits = 17), file.path("programs", "mtcars_classes.csv"),
          row.names = FALSE, quote = FALSE)
cyl_freq <- names(sort(table(mtc$cyl), decreasing = TRUE))
gear_freq_desc <- names(sort(table(mtc$gear)))
stopifnot(!anyDuplicated(table(mtc$cyl)), !anyDuplicated(table(mtc$gear)))
mtf <- mtc
mtf$cyl <- factor(mtc$cyl, levels = cyl_freq)
mtf$gear <- factor(mtc$gear, levels = gear_freq_desc)
write_contrast_case("mtcars_order_freq", mpg ~ wt + cyl + gear, mtf,
                    list(cyl = "contr.sum", gear = "contr.sum"),
                    list(cyl = cyl_freq, gear = gear_freq_desc))
# GLM coding with DESCENDING (wool B, A) and ORDER=DATA (tension in order of
# first appearance): the indicator design in those level orders.
wool_desc <- sort(unique(wb$wool), decreasing = TRUE, method = "radix")
tension_data <- unique(wb$tension)
write_program_case("warpbreaks_order", wb, "breaks",
                   list(E("wool"), E("tension"), E(c("wool", "tension"))), c("wool", "tension"),
                   levels = list(wool = wool_desc, tension = tension_data))
write_levels("warpbreaks_order", list(wool = wool_desc, tension = tension_data))

# Every coding that PARAM= names, one KORVEL step each on
# breaks = wool tension (tests/programs/warpbreaks_codings.qor, in this
# order), against lm with the coding's contrast matrix on the sorted levels,
# the reference being the last level:
#   EFFECT contr.sum; REFERENCE contr.treatment(base = n); ORDINAL the
#   thermometer matrix (row k has 1 in its first k columns); POLYNOMIAL the
#   powers 1 .. n-1 of the level numbers 1 .. n; ORTHPOLY contr.poly times
#   sqrt(n); ORTHEFFECT, ORTHREF and ORTHORDINAL the effect, reference and
#   thermometer matrices made orthonormal by R's QR after centring each
#   column (signs as Gram-Schmidt gives them: positive diagonal of R), times
#   sqrt(n).
# <case>_expected.csv has one row per step ("group" is the step).
thermometer <- function(n) outer(0:(n - 1), 1:(n - 1), ">=") * 1
orthonormal <- function(m) {
  q <- qr(scale(m, scale = FALSE))
  qr.Q(q) %*% diag(sign(diag(qr.R(q))), ncol(m)) * sqrt(nrow(m))
}
codings <- list(
  effect = function(n) contr.sum(n),
  ref = function(n) contr.treatment(n, base = n),
  ordinal = thermometer,
  poly = function(n) outer(1:n, 1:(n - 1), "^"),
  orthpoly = function(n) contr.poly(n) * sqrt(n),
  ortheffect = function(n) orthonormal(contr.sum(n)),
  orthref = function(n) orthonormal(contr.treatment(n, base = n)),
  orthordinal = function(n) orthonormal(thermometer(n)))
out <- NULL
for (k in seq_along(codings)) {
  d <- wbf
  contrasts(d$wool) <- codings[[k]](nlevels(d$wool))
  contrasts(d$tension) <- codings[[k]](nlevels(d$tension))
  r <- lm_figures(lm(breaks ~ wool + tension, d))
  out <- rbind(out, c(group = as.character(k), sprintf("%.17g", r)))
  colnames(out) <- c("group", names(r))
}
write.csv(out, file.path("programs", "warpbreaks_codings_expected.csv"), row.names = FALSE,
          quote = FALSE)

# OFFSET=: a Poisson rate model, deaths per distance driven
# (glm(..., offset = log(kms))), and least squares with an offset.
sb <- data.frame(killed = as.numeric(Seatbelts[, "DriversKilled"]),
                 petrol = as.numeric(Seatbelts[, "PetrolPrice"]),
                 law = ifelse(Seatbelts[, "law"] == 1, "after", "before"),
                 logkms = log(as.numeric(Seatbelts[, "kms"])))
write_program_case("seatbelts_offset", sb, "killed", list(E("petrol"), E("law")), "law",
                   family = poisson(), offset = "logkms")
mto <- mt
mto$loghp <- log(mt$hp)
write_program_case("mtcars_offset_lm", mto, "mpg", list(E("wt"), E("cyl")), "cyl",
                   offset = "loghp")

# Non-canonical links beside those above: gamma with the identity link and
# the normal distribution with the log link.
write_program_case("mtcars_gamma_identity", mt, "mpg", list(E("wt"), E("cyl")), "cyl",
                   family = Gamma("identity"))
write_program_case("mtcars_normal_log", mt, "mpg", list(E("wt"), E("cyl")), "cyl",
                   family = gaussian("log"))

# events/trials: cases out of cases and controls, probit link
# (glm(cbind(ncases, n - ncases) ~ ...)).
est <- data.frame(agegp = as.character(esoph$agegp), alcgp = as.character(esoph$alcgp),
                  ncases = esoph$ncases, n = esoph$ncases + esoph$ncontrols)
write_program_case("esoph_trials", est, "ncases", list(E("agegp"), E("alcgp")),
                   c("agegp", "alcgp"), family = binomial("probit"), trials = "n")

# Fractional, zero, negative and missing frequencies: each counts by its
# integer part; below 1, negative or missing leaves the observation out.
mtf2 <- mt
mtf2$f <- rep(c(1.5, 2.9, 0.5, 1, -1, 3.25, NA, 2), length.out = nrow(mt))
write_program_case("mtcars_freq_fraction", mtf2, "mpg", list(E("wt"), E("cyl")), "cyl",
                   freq = "f")

# Levels whose texts begin with their variable's name: the parameters are
# still named effect, then level (grp grpA, grp grpB, grp other).
mtg <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt,
                  grp = ifelse(mtcars$cyl == 4, "grpA", ifelse(mtcars$cyl == 6, "grpB", "other")))
write_program_case("mtcars_grp_labels", mtg, "mpg", list(E("wt"), E("grp")), "grp")
write_levels("mtcars_grp_labels", list(grp = sorted(mtg$grp)))
