# Data of tests/programs/listing_panels.qor and listing_footnotes.qor, and the
# Tukey-adjusted p-values the lines footnote rests on. Run from the
# repository root:
#   Rscript tests/reference/listing/make_listing_data.R
# Writes moore.csv (carData's Moore, its first column named partner_status),
# mtcars_carb.csv (mtcars' mpg with carb written k1 .. k8) and
# mtcars_carb_tukey.csv: each pair of carb levels with the Tukey-adjusted
# p-value of its difference of LS-means (17 significant digits); snails.csv
# (MASS's snails with logN = log(N)) and crabs.csv (MASS's crabs).
suppressMessages({
  library(carData)
  library(emmeans)
  library(MASS)
})
dir <- "tests/reference/listing"
moore <- Moore
names(moore)[1] <- "partner_status"
write.csv(moore, file.path(dir, "moore.csv"), row.names = FALSE)

cars <- data.frame(mpg = mtcars$mpg, carb = paste0("k", mtcars$carb))
write.csv(cars, file.path(dir, "mtcars_carb.csv"), row.names = FALSE)
cars$carb <- factor(cars$carb)
n <- nlevels(cars$carb)
fit <- lm(mpg ~ carb, data = cars, contrasts = list(carb = contr.treatment(n, base = n)))
pairs <- as.data.frame(pairs(emmeans(fit, ~carb), adjust = "tukey"))
levels_of <- do.call(rbind, strsplit(as.character(pairs$contrast), " - "))
write.csv(data.frame(carb = levels_of[, 1], other = levels_of[, 2],
                     Adjp = sprintf("%.17g", pairs$p.value)),
          file.path(dir, "mtcars_carb_tukey.csv"), row.names = FALSE, quote = FALSE)

snails_data <- snails
snails_data$logN <- log(snails_data$N)
write.csv(snails_data, file.path(dir, "snails.csv"), row.names = FALSE)
write.csv(crabs, file.path(dir, "crabs.csv"), row.names = FALSE)
