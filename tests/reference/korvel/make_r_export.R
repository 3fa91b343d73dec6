# A data set as R's own write.csv exports it, for tests/programs/
# airquality_notsorted.qor: a first column of row names whose header is "",
# names with points (Solar.R), every text quoted and missing values as NA.
# The months are put in the order 7, 5, 9, 6, 8, each a run of consecutive
# rows, so that BY Month NOTSORTED gives five groups in that order.
#
# programs/airquality_notsorted.csv is the data set; programs/
# airquality_notsorted_expected.csv has one row per group, in the groups'
# order, with the figures of lm(Ozone ~ Solar.R + Wind + Temp) on the group's
# complete rows (the columns of make_programs.R: coef_j, se_j, dispersion,
# deviance, m2ll, rank).
#
# Run: Rscript make_r_export.R (in this folder).
order_of_months <- c(7, 5, 9, 6, 8)
aq <- do.call(rbind, lapply(order_of_months, function(m) airquality[airquality$Month == m, ]))
write.csv(aq, file.path("programs", "airquality_notsorted.csv"))
out <- NULL
for (g in seq_along(order_of_months)) {
  s <- aq[aq$Month == order_of_months[g], ]
  fit <- lm(Ozone ~ Solar.R + Wind + Temp, s)
  co <- coef(fit)
  se <- sqrt(diag(vcov(fit)))
  r <- c(setNames(co, paste0("coef_", seq_along(co) - 1)),
         setNames(se, paste0("se_", seq_along(co) - 1)),
         dispersion = summary(fit)$sigma^2, deviance = deviance(fit),
         m2ll = -2 * as.numeric(logLik(fit)), rank = fit$rank)
  out <- rbind(out, c(group = as.character(g), sprintf("%.17g", r)))
  colnames(out) <- c("group", names(r))
}
write.csv(out, file.path("programs", "airquality_notsorted_expected.csv"), row.names = FALSE,
          quote = FALSE)
