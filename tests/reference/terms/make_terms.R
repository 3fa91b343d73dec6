# Data sets and R's values for tests/programs/terms_*.qor (read by
# terms_programs_test.cpp).
#
# Data sets, written to tests/reference/korvel/programs/:
#   uscereal.csv        MASS::UScereal: mfr, calories, protein, fat, sugars,
#                       shelf (the 65 cereals in R's order)
#   leuk.csv            MASS::leuk: ag, wbc, lwbc = log(wbc), time
#   numeric_levels.csv  a small made-up set: a numeric classification
#                       variable k with the values 2.5, 7 and 11 (no format),
#                       a regressor x and a response y
#
# Values, written to this folder:
#   scaling.csv  the statistics of the standardization of sugars and fat:
#     variable, source (1 unweighted, 2 weighted by shelf), n (observations),
#     sumw (summed weights), sum (sum of w x), sumsq (sum of w x^2),
#     centre (the weighted mean), scale (the weighted standard deviation
#     sqrt(sum(w (x - centre)^2) / (n - 1))); and the midrange and
#     half-range (source 3) of crabs' CL and FL.
#   leuk_gamma.csv  glm(time ~ ag * lwbc, Gamma(link = "log")) with ag's last
#     level (present) the reference: term, estimate and se (dispersion from
#     the Pearson chi-square) of the maximum-likelihood estimates, which R's
#     scoring reaches in 80 more steps from its default fit (glm started at
#     the last estimates takes one step: its deviance no longer changes;
#     each step shrinks the distance by about 0.45 only); default_estimate, R's
#     estimates with the default control (the deviance criterion, 1e-8), and
#     iterations, the iterations those took (11).
#   numeric_levels.csv  lm(y ~ k + x) with k's levels ordered by value (2.5, 7,
#     11) and the last one the reference: term, estimate, se.
#   numeric_levels_lsmeans.csv  the fit's mean at each level of k with x at
#     its mean (the LS-means): level, estimate, se.
#
# Stores, kept here as written by qor before the changes they check (the
# tests copy them into their output folder):
#   numeric_levels_old.qis  lm(y ~ k + x) of numeric_levels.csv, its levels
#     in the order of their right-aligned texts (7 11 2.5, reference 2.5):
#       proc korvel data=ref.numeric_levels store=out.numeric_levels_old;
#         class k; model y = k x; run;
#   cereal_scaled_old.qis  a weighted polynomial of UScereal whose
#     standardization sums were read back as absent:
#       proc korvel data=ref.uscereal store=out.cereal_scaled_old; weight shelf;
#         effect p = polynomial(sugars fat / degree=2 standardize scalesource=2
#         nosplit);
#         model calories = p; run;
#
# Run from this folder: Rscript make_terms.R
options(digits = 17)
suppressPackageStartupMessages(library(MASS))
dir <- "../korvel/programs"
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write_table <- function(d, file) {
  for (k in names(d)) if (is.numeric(d[[k]])) d[[k]] <- num(d[[k]])
  lines <- c(paste(names(d), collapse = ","),
             apply(d, 1, function(r) paste(r, collapse = ",")))
  writeLines(lines, file)
}

uc <- data.frame(mfr = as.character(UScereal$mfr), calories = UScereal$calories,
                 protein = UScereal$protein, fat = UScereal$fat, sugars = UScereal$sugars,
                 shelf = UScereal$shelf)
write_table(uc, file.path(dir, "uscereal.csv"))

lk <- data.frame(ag = as.character(leuk$ag), wbc = leuk$wbc, lwbc = log(leuk$wbc),
                 time = leuk$time)
write_table(lk, file.path(dir, "leuk.csv"))

nl <- data.frame(k = c(2.5, 7, 11, 11, 2.5, 7, 7, 11, 2.5, 11, 7, 2.5),
                 x = c(1.2, 3.4, 2.2, 5.1, 4.4, 0.7, 2.9, 3.3, 1.8, 4.0, 5.5, 2.6),
                 y = c(10.1, 14.3, 19.8, 24.6, 13.9, 11.2, 15.0, 21.7, 9.8, 23.1, 17.6, 11.9))
write_table(nl, file.path(dir, "numeric_levels.csv"))

# The standardization statistics.
rows <- NULL
stat <- function(name, x, w, source) {
  m <- sum(w * x) / sum(w)
  data.frame(variable = name, source = source, n = length(x), sumw = sum(w), sum = sum(w * x),
             sumsq = sum(w * x^2), centre = m,
             scale = sqrt(sum(w * (x - m)^2) / (length(x) - 1)))
}
for (v in c("sugars", "fat")) {
  rows <- rbind(rows, stat(v, uc[[v]], rep(1, nrow(uc)), 1), stat(v, uc[[v]], uc$shelf, 2))
}
for (v in c("CL", "FL")) {
  x <- crabs[[v]]
  rows <- rbind(rows, data.frame(variable = v, source = 3, n = length(x), sumw = NA, sum = NA,
                                 sumsq = NA, centre = (max(x) + min(x)) / 2,
                                 scale = (max(x) - min(x)) / 2))
}
# The figures of the report: the sum and sum of squares of sugars.
s <- rows[rows$variable == "sugars" & rows$source == 1, ]
stopifnot(abs(s$sum - 653.304746) < 1e-6, abs(s$sumsq - 8745.4640641) < 1e-6)
rows$sumw[is.na(rows$sumw)] <- 0
rows$sum[is.na(rows$sum)] <- 0
rows$sumsq[is.na(rows$sumsq)] <- 0
write_table(rows, "scaling.csv")

# The gamma fit with the log link.
lf <- lk
lf$ag <- factor(lf$ag, levels = c("absent", "present"))
contrasts(lf$ag) <- contr.treatment(2, base = 2)
g <- glm(time ~ ag + lwbc + ag:lwbc, family = Gamma(link = "log"), data = lf)
stopifnot(g$converged, g$iter == 11)
tight <- g
for (i in 1:80) {
  tight <- glm(time ~ ag + lwbc + ag:lwbc, family = Gamma(link = "log"), data = lf,
               start = coef(tight))
}
last <- glm(time ~ ag + lwbc + ag:lwbc, family = Gamma(link = "log"), data = lf,
            start = coef(tight))
stopifnot(max(abs(coef(last) - coef(tight)) / abs(coef(tight))) < 1e-14)
cf <- summary(tight)$coefficients
write_table(data.frame(term = c("int", "ag", "lwbc", "aglwbc"), estimate = cf[, 1],
                       se = cf[, 2], default_estimate = coef(g), iterations = g$iter),
            "leuk_gamma.csv")

# A numeric classification variable ordered by value.
nf <- nl
nf$k <- factor(nf$k, levels = c(2.5, 7, 11))
contrasts(nf$k) <- contr.treatment(3, base = 3)
f <- lm(y ~ k + x, data = nf)
cf <- summary(f)$coefficients
write_table(data.frame(term = c("int", "k2.5", "k7", "x"), estimate = cf[, 1], se = cf[, 2]),
            "numeric_levels.csv")
nd <- data.frame(k = factor(c(2.5, 7, 11), levels = c(2.5, 7, 11)), x = mean(nl$x))
p <- predict(f, nd, se.fit = TRUE)
write_table(data.frame(level = c(2.5, 7, 11), estimate = p$fit, se = p$se.fit),
            "numeric_levels_lsmeans.csv")
