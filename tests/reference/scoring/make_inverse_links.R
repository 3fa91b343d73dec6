# Inverse links of the scoring code against R's family objects: for each
# link code of the engine (1 identity, 2 logit, 3 probit, 4 log, 5 cloglog,
# 6 loglog, 7 reciprocal, 8 1/mu^2, 9 power with its exponent, 0 being the
# log) and a few linear-predictor values, the mean linkinv(eta). R's power()
# gives the log link for every exponent at or below 0, so the power cases
# are positive exponents and 0.
#
# Writes inverse_links.csv: link, power, eta, mu (17 significant digits).
# Run: Rscript make_inverse_links.R (in this folder).
options(digits = 17)
loglog_inv <- function(eta) exp(-exp(-eta))
cases <- list(
  list(1, 0, gaussian()$linkinv, c(-2.5, 0.75, 3.1)),
  list(2, 0, binomial("logit")$linkinv, c(-3.2, -0.4, 0.9, 5.5)),
  list(3, 0, binomial("probit")$linkinv, c(-1.7, 0.2, 2.4)),
  list(4, 0, poisson("log")$linkinv, c(-1.3, 0.6, 2.9)),
  list(5, 0, binomial("cloglog")$linkinv, c(-2.1, -0.3, 0.8)),
  list(6, 0, loglog_inv, c(-0.9, 0.4, 2.2)),
  list(7, 0, Gamma("inverse")$linkinv, c(0.05, 0.7, 3.3)),
  list(8, 0, inverse.gaussian("1/mu^2")$linkinv, c(0.02, 0.5, 4.1)),
  list(9, 1 / 3, power(1 / 3)$linkinv, c(0.3, 1.7, 4.2)),
  list(9, 0.5, power(0.5)$linkinv, c(0.4, 1.1, 2.6)),
  list(9, 0, power(0)$linkinv, c(-0.8, 0.1, 1.9))
)
rows <- do.call(rbind, lapply(cases, function(c) {
  data.frame(link = c[[1]], power = c[[2]], eta = c[[4]], mu = c[[3]](c[[4]]))
}))
write.csv(format(rows, digits = 17), "inverse_links.csv", row.names = FALSE, quote = FALSE)
