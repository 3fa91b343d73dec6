# Writes the data of the fit-plot and effect-plot cases of the graph gallery
# (tests/programs/graph_gallery.qor and graph_gallery_test.cpp): R's iris,
# CO2 and InsectSprays, and seeded simulated data sets.
#   iris.csv       Sepal_Length, Sepal_Width, Petal_Length, Species
#   co2.csv        Type, Treatment, conc, uptake (R's CO2, Plant left out)
#   sprays.csv     count, spray (R's InsectSprays: two zero counts in C)
#   fraction.csv   y over x in (0, 10) and z in (0, 1): a conditional fit
#                  whose slice values are fractions
#   counts.csv     Poisson counts over x with many zeros
#   large.csv      30000 rows of y over x1 and a two-level g
#   sixty.csv      a one-way layout of 60 levels, 3 rows each
#   bws.csv        MASS's birthwt (bwt, race as white/black/other, lwt,
#                  smoke), sorted by smoke for BY groups
#   cars93.csv     MASS's Cars93: big = (Price > 20) as 0/1, AirBags, Type
#                  (no car of type Small or Van has both airbags)
#   exposure.csv   Poisson counts cnt over a zone and x, with each row's
#                  exposure as the offset lexpo = log(exposure)
# Run: Rscript make_gallery_fits.R (in this folder).
write <- function(d, f) write.csv(d, f, row.names = FALSE, quote = FALSE)

ir <- iris
names(ir) <- sub(".", "_", names(ir), fixed = TRUE)
write(ir[, c("Sepal_Length", "Sepal_Width", "Petal_Length", "Species")], "iris.csv")

co <- as.data.frame(CO2)[, c("Type", "Treatment", "conc", "uptake")]
write(co, "co2.csv")

write(InsectSprays, "sprays.csv")

set.seed(84)
n <- 120
x <- round(runif(n, 0, 10), 3)
z <- round(runif(n, 0, 1), 3)
y <- round(2 + 0.6 * x + 3 * z + rnorm(n), 4)
write(data.frame(y, x, z), "fraction.csv")

n <- 150
x <- round(runif(n, 0, 4), 3)
count <- rpois(n, exp(-1.5 + 0.8 * x))
write(data.frame(count, x), "counts.csv")

n <- 30000
x1 <- round(rnorm(n, 50, 10), 2)
g <- c("a", "b")[1 + (runif(n) < 0.5)]
y <- round(10 + 0.3 * x1 + 2 * (g == "b") + rnorm(n, 0, 6), 2)
write(data.frame(y, x1, g), "large.csv")

level <- sprintf("L%02d", rep(1:60, each = 3))
y <- round(20 + rep(seq(0, 6, length.out = 60), each = 3) + rnorm(180, 0, 1.5), 3)
write(data.frame(y, level), "sixty.csv")

suppressMessages(library(MASS))
bw <- birthwt[order(birthwt$smoke), c("bwt", "race", "lwt", "smoke")]
bw$race <- c("white", "black", "other")[bw$race]
write(bw, "bws.csv")

cars <- data.frame(big = as.integer(Cars93$Price > 20), AirBags = Cars93$AirBags,
                   Type = Cars93$Type)
write(cars, "cars93.csv")

set.seed(93)
n <- 80
zone <- rep(c("north", "east", "south", "west"), each = n / 4)
x <- round(runif(n, 0, 5), 2)
exposure <- round(runif(n, 50, 500))
effect <- c(north = -3, east = -2.6, south = -2.2, west = -2.9)[zone]
cnt <- rpois(n, exposure * exp(effect + 0.15 * x))
write(data.frame(cnt, zone, x, lexpo = round(log(exposure), 6)), "exposure.csv")

# The colour scale of the Cars93 mosaic: the lowest, middle and highest
# predicted probability of big over the cells that hold cars, as the legend
# prints them (four decimals: four significant digits of the highest).
fit <- glm(big ~ AirBags + Type, family = binomial, data = cars)
cells <- unique(cars[, c("AirBags", "Type")])
p <- predict(fit, newdata = cells, type = "response")
scale <- c(min(p), (min(p) + max(p)) / 2, max(p))
write(data.frame(text = sprintf("%.4f", scale)), "cars93_legend.csv")
