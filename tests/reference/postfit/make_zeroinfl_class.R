# Zero-inflated Poisson fits whose zero part has a classification effect:
# pscl::zeroinfl on the bioChemists data, count part art ~ fem + ment (log
# link) and a logit zero part
#   ~ fem + ment + fem:ment on biochemists_data.csv (written by
#     make_fixtures.R): the zero part crosses the classification with a
#     continuous variable;
#   ~ fem + kid5 on biochemists_kid5_data.csv (the rows of
#     biochemists_data.csv with pscl's kid5 beside them, written here): the
#     zero part reads a variable the count part does not.
# Writes
#   biochemists_zeroinfl_class.txt       the members the test builder hands
#   biochemists_zeroinfl_kid5.txt        over (conventions of make_fixtures.R)
#   ../score/biochemists_zeroinfl_class_score.csv
#   ../score/biochemists_zeroinfl_kid5_score.csv
#                                        predict(type = "zero") and
#                                        predict(type = "response") on the data
#   ../score/biochemists_zeroinfl_class_new_score.csv
#                                        the same for the rows of
#                                        biochemists_class_new.csv (NA where an
#                                        input is missing or a level unknown)
#   biochemists_kid5_data.csv
#
# Layout of the zero parts (one design column per level, the last aliased,
# as in the count part): Intercept, fem Men, fem Women, ment,
# fem*ment Men, fem*ment Women, where with the last level as reference R's
# zero coefficients (Intercept), femMen, ment, femMen:ment sit at columns 1,
# 2, 4, 5; and
# Intercept, fem Men, fem Women, kid5, R's (Intercept), femMen, kid5 at
# columns 1, 2, 4.
#
# Run: Rscript make_zeroinfl_class.R (from this folder). Needs pscl. R warns
# "contrasts dropped from factor fem" when it predicts: the model frame of the
# new data drops the factor's own contrasts attribute and the fit's stored
# contrasts (contr.treatment, base = the last level) are applied;
# predict(fit, bd) equals fitted(fit).
suppressPackageStartupMessages(library(pscl))

num <- function(x) trimws(formatC(as.vector(x), digits = 17, format = "g"))
put <- function(con, key, x) writeLines(paste(c(key, num(x)), collapse = " "), con)
expand <- function(m, at, size) {
  out <- matrix(0, size, size)
  out[at, at] <- m
  out
}
lower_rows <- function(a) unlist(lapply(seq_len(nrow(a)), function(r) a[r, seq_len(r)]))
out_csv <- function(d, name) {
  cells <- as.data.frame(lapply(d, function(x) ifelse(is.na(x), "NA", trimws(format(x, digits = 17)))))
  write.csv(cells, name, row.names = FALSE, quote = FALSE)
}

# The fit of zero part `zero` on bd, recorded as <name>.txt and
# ../score/<name>_score.csv; zero_cols names the zero part's design columns.
record <- function(bd, zero, zero_cols, name) {
  lev <- levels(bd$fem)
  fit <- zeroinfl(as.formula(paste("art ~ fem + ment |", zero)), data = bd, dist = "poisson",
                  control = zeroinfl.control(reltol = 1e-12))
  count_cols <- c("(Intercept)", paste0("fem", lev), "ment")
  p <- length(count_cols)
  k <- length(zero_cols)
  cn <- names(fit$coefficients$count)
  zn <- names(fit$coefficients$zero)
  at <- c(match(cn, count_cols), p + match(zn, zero_cols))
  stopifnot(!anyNA(at))
  joint <- expand(vcov(fit), at, p + k)
  est <- numeric(p)
  est[match(cn, count_cols)] <- fit$coefficients$count
  gamma <- numeric(k)
  gamma[match(zn, zero_cols)] <- fit$coefficients$zero

  con <- file(paste0(name, ".txt"), "w")
  writeLines(paste0("# zeroinfl art ~ fem + ment | ", zero, "; Poisson, logit zero part"), con)
  writeLines("# Written by make_zeroinfl_class.R; do not edit.", con)
  put(con, "parameters", est)
  put(con, "covariance", lower_rows(joint[seq_len(p), seq_len(p)]))
  put(con, "zi_gamma", gamma)
  # The last k rows of the packed joint covariance: row i, its p covariances
  # with the count part, then its i values of the zero part's triangle.
  put(con, "zi_cov", unlist(lapply(seq_len(k), function(i) joint[p + i, seq_len(p + i)])))
  put(con, "nobs", nrow(bd))
  put(con, "minus2_loglik", -2 * as.numeric(logLik(fit)))
  close(con)

  out_csv(data.frame(PZero = predict(fit, bd, type = "zero"),
                     Mean = predict(fit, bd, type = "response")),
          paste0("../score/", name, "_score.csv"))
  fit
}
as_factor <- function(bd) {
  bd$fem <- factor(bd$fem, levels = sort(unique(bd$fem)))
  contrasts(bd$fem) <- contr.treatment(levels(bd$fem), base = nlevels(bd$fem))
  bd
}

bd <- as_factor(read.csv("biochemists_data.csv"))
lev <- levels(bd$fem)
fit <- record(bd, "fem + ment + fem:ment",
              c("(Intercept)", paste0("fem", lev), "ment", paste0("fem", lev, ":ment")),
              "biochemists_zeroinfl_class")
stopifnot(length(fit$coefficients$zero) == 4)

data(bioChemists, package = "pscl")
bk <- data.frame(art = bioChemists$art, fem = as.character(bioChemists$fem),
                 ment = bioChemists$ment, kid5 = bioChemists$kid5)
old <- read.csv("biochemists_data.csv")
stopifnot(identical(old$art, bk$art), identical(old$fem, bk$fem), identical(old$ment, bk$ment))
write.csv(bk, "biochemists_kid5_data.csv", row.names = FALSE, quote = FALSE)
kfit <- record(as_factor(bk), "fem + kid5", c("(Intercept)", paste0("fem", lev), "kid5"),
               "biochemists_zeroinfl_kid5")
stopifnot(length(kfit$coefficients$zero) == 3)

# New rows: known levels at several ment values, a missing ment, a missing
# fem, and a fem level the fit does not have (they predict as missing).
nd <- read.csv("biochemists_class_new.csv", na.strings = c("", "NA"))
known <- !is.na(nd$ment) & nd$fem %in% lev
pz <- rep(NA_real_, nrow(nd))
mu <- rep(NA_real_, nrow(nd))
kd <- nd[known, ]
kd$fem <- factor(kd$fem, levels = lev)
pz[known] <- predict(fit, kd, type = "zero")
mu[known] <- predict(fit, kd, type = "response")
out_csv(data.frame(PZero = pz, Mean = mu), "../score/biochemists_zeroinfl_class_new_score.csv")
