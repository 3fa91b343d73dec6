# Data and reference predictions of tests/programs/postfit_user_score_cut.qor:
# MASS's Cars93 (price on type, origin and horsepower) and new cars to
# score, some with a type longer than the seven characters of the model's
# levels. Run from the repository root:
#   Rscript tests/reference/postfit_user/make_cars93.R
# Writes cars93.csv and cars93_new.csv as R's write.csv writes them, and
# cars93_expected.csv: each new car's prediction (17 significant digits), NA
# where its type or origin is no level of the fitted model.
suppressMessages(library(MASS))
dir <- "tests/reference/postfit_user"
cars <- Cars93[, c("Price", "Type", "Origin", "Horsepower")]
write.csv(cars, file.path(dir, "cars93.csv"), row.names = FALSE)
# Known types; types whose first seven characters spell a level
# ("CompactXL", "Sporty Car") or none ("van"); a missing type.
new <- data.frame(
  Type = c("Compact", "CompactXL", "van", "Van", "Sporty Car", "Small", NA),
  Origin = c("USA", "USA", "USA", "non-USA", "non-USA", "non-USA", "USA"),
  Horsepower = c(150, 150, 150, 150, 120, 100, 130))
write.csv(new, file.path(dir, "cars93_new.csv"), row.names = FALSE)
levels_last <- function(f) contr.treatment(nlevels(f), base = nlevels(f))
fit <- lm(Price ~ Type + Origin + Horsepower, data = cars,
          contrasts = list(Type = levels_last(cars$Type), Origin = levels_last(cars$Origin)))
known <- new$Type %in% levels(cars$Type) & new$Origin %in% levels(cars$Origin)
pred <- rep(NA_real_, nrow(new))
pred[known] <- predict(fit, newdata = new[known, ])
write.csv(data.frame(Predicted = sprintf("%.17g", pred)), file.path(dir, "cars93_expected.csv"),
          row.names = FALSE, quote = FALSE)
