# Data sets of tests/programs/new_user_outputs*.qor, written as a new user
# writes them, with R's write.csv and its defaults (NA for missing values).
#
#     Rscript make_new_user_outputs.R      (in this folder)
library(MASS)

# Cars93 of the MASS package, as it is: dotted names, NA in two columns.
write.csv(Cars93, "cars93.csv", row.names = FALSE)

# Cars to score: their text values are shorter than the model's (Small and
# Van are shorter than Compact and Midsize, non-USA as long as the longest).
# The horsepower of the third car is not known (NA).
newcars <- data.frame(Type = c("Small", "Van", "Small"),
                      Origin = c("USA", "USA", "non-USA"),
                      Horsepower = c(100, 150, NA))
write.csv(newcars, "newcars.csv", row.names = FALSE)

# Cars with a type wider than the model's widest (Compact, Midsize: 7).
widecars <- data.frame(Type = c("Compact", "Large SUV"),
                       Origin = c("USA", "USA"),
                       Horsepower = c(100, 250))
write.csv(widecars, "widecars.csv", row.names = FALSE)

# The same variables with a header and no rows.
write.csv(newcars[0, ], "nocars.csv", row.names = FALSE)

# A numeric column holding one text, as a spreadsheet writes it (no quotes):
# the horsepower of one car is not known.
hp <- Cars93[1:12, c("Type", "Origin", "Price", "Horsepower")]
hp$Horsepower <- as.character(hp$Horsepower)
hp$Horsepower[7] <- "n/a"
write.csv(hp, "cars_na_text.csv", row.names = FALSE, quote = FALSE)
