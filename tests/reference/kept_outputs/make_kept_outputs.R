# Data of the tests of what a step keeps when a statement fails
# (tests/programs/kept_outputs_program_test.cpp), and R's predictions for the
# scored data sets that are kept.
# Writes
#   birthwt.csv     MASS::birthwt's bwt, race (white/black/other), smoke, lwt
#   offs.csv        counts y of three groups g with the log exposure lt
#   offnolt.csv     g and y without lt (the offset variable)
#   offs_score.csv  predict(glm(y ~ g + offset(lt), poisson), type = "link")
#                   for the rows of offs.csv: Predicted (17 digits)
#   bad2.csv        BY groups g: in group b the CLASS variable c has one level
# Run: Rscript make_kept_outputs.R (from this folder).
library(MASS)
b <- birthwt
b$race <- factor(c("white", "black", "other")[b$race])
write.csv(b[, c("bwt", "race", "smoke", "lwt")], "birthwt.csv", row.names = FALSE, quote = FALSE)

offs <- data.frame(g = rep(c("a", "b", "c"), each = 3),
                   lt = c(0.5, 1.0, 1.5, 0.2, 0.8, 1.1, 0.4, 0.9, 1.3),
                   y = c(3, 5, 8, 1, 4, 2, 6, 9, 12))
write.csv(offs, "offs.csv", row.names = FALSE, quote = FALSE)
write.csv(offs[c(1, 4, 7), c("g", "y")], "offnolt.csv", row.names = FALSE, quote = FALSE)
fit <- glm(y ~ g + offset(lt), poisson, offs, control = glm.control(epsilon = 1e-14, maxit = 100))
cells <- format(data.frame(Predicted = predict(fit, offs, type = "link")), digits = 17)
cells[] <- lapply(cells, trimws)
write.csv(cells, "offs_score.csv", row.names = FALSE, quote = FALSE)

write.csv(data.frame(g = c("a", "a", "a", "a", "b", "b"), c = c("u", "v", "u", "v", "u", "u"),
                     y = c(1, 2, 3, 5, 4, 6)), "bad2.csv", row.names = FALSE, quote = FALSE)
