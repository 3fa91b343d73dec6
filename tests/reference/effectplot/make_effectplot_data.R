# Expected plot data of tests/programs/effectplot_data.qor, one row per
# PhantomFit or PhantomObs row checked, from R's own fits of the same data
# (the CSV files of ../korvel/programs, which are R's data sets):
#   case 1  slice-fit: lm(mpg ~ wt + factor(am), mtcars), predict(interval =
#           "confidence" / "prediction") on wt = seq(min(wt), max(wt),
#           length.out = 200) for each am, then at the 32 observations (obs 1)
#   case 2  fit with AT: lm(mpg ~ wt + hp + factor(am) + cyl) on the same wt
#           grid at hp = 150, cyl = c6, am = 0
#   case 3  interaction: lm(breaks ~ wool * tension, warpbreaks), confidence
#           limits of each cell mean
#   case 4  contour: lm(mpg ~ wt + hp), predictions on the grid of wt and hp,
#           50 points each over the data range widened by 5 % of the half
#           range on each side
#   case 5  box: the interaction model's cell means of tension by wool
#           (which the plot takes as its groups), and the 54 observations
#   case 6  Poisson: glm(count ~ spray, poisson, InsectSprays),
#           exp(fit -/+ qnorm(0.975) se.fit) on the link scale
#   case 9  slice-fit over the combinations of gear and cyl that occur in
#           mtcars (gear 4 has no 8-cylinder car): lm(mpg ~ wt + gear * cyl)
#           at the observations, with the position of each observation's
#           combination among the occurring ones in sorted order (index);
#           the data set mtcars_gear.csv is written here
#   case 10 FREQEXPAND on mtcars_freq_fraction.csv: every car whose
#           frequency has an integer part of at least 1, as the fit uses
#           it (index: its row number) with the
#           number of rows it is written as, max(1, ceiling(f)) (count)
#   case 7, 8  mosaic: xtabs(~ wool + tension) of warpbreaks and of the
#           unbalanced warpbreaks (rows 1-5 and 30 left out), with the cell
#           means of the interaction model
# Columns: case, obs (1 an observation row, 0 a grid row), x, x2, group (the
# level texts or values of the row), fit, lclm, uclm, lcl, ucl, count, y,
# index (the group number, from 1).
# Run: Rscript make_effectplot_data.R  (writes effectplot_data_expected.csv)
options(digits = 17)
dir <- "../korvel/programs"
mt <- read.csv(file.path(dir, "mtcars_wlm.csv"), strip.white = TRUE)
mt$am <- factor(mt$am)
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), strip.white = TRUE)
wbu <- read.csv(file.path(dir, "warpbreaks_unbal.csv"), strip.white = TRUE)
sp <- read.csv(file.path(dir, "insectsprays_poisson.csv"), strip.white = TRUE)

out <- NULL
add <- function(case, obs, x, x2, group, fit, lclm = NA, uclm = NA, lcl = NA, ucl = NA,
                count = NA, y = NA, index = NA) {
  # Positions that are numbers keep every digit in the text columns.
  digits <- function(v) if (is.numeric(v)) ifelse(is.na(v), NA, sprintf("%.17g", v)) else v
  x <- digits(x)
  x2 <- digits(x2)
  out <<- rbind(out, data.frame(case = case, obs = obs, x = x, x2 = x2, group = group,
                                fit = fit, lclm = lclm, uclm = uclm, lcl = lcl, ucl = ucl,
                                count = count, y = y, index = index, stringsAsFactors = FALSE))
}
limits <- function(fit, nd, case, x, x2, group, obs = 0, y = NA) {
  cm <- predict(fit, nd, interval = "confidence")
  pm <- predict(fit, nd, interval = "prediction")
  add(case, obs, x, x2, group, cm[, 1], cm[, 2], cm[, 3], pm[, 2], pm[, 3], y = y)
}

# 1: slice-fit
fit1 <- lm(mpg ~ wt + am, mt)
grid <- seq(min(mt$wt), max(mt$wt), length.out = 200)
for (a in levels(mt$am)) {
  nd <- data.frame(wt = grid, am = factor(a, levels = levels(mt$am)))
  suppressWarnings(limits(fit1, nd, 1, grid, NA, a))
}
suppressWarnings(limits(fit1, mt, 1, mt$wt, NA, as.character(mt$am), obs = 1, y = mt$mpg))
out$index[out$case == 1] <- match(out$group[out$case == 1], levels(mt$am))

# 2: fit at hp = 150, cyl = c6, am = 0
fit2 <- lm(mpg ~ wt + hp + am + cyl, mt)
nd <- data.frame(wt = grid, hp = 150, am = factor("0", levels = levels(mt$am)), cyl = "c6")
suppressWarnings(limits(fit2, nd, 2, grid, NA, ""))

# 3: interaction
fit3 <- lm(breaks ~ wool * tension, wb)
cells <- expand.grid(tension = sort(unique(wb$tension)), wool = sort(unique(wb$wool)),
                     stringsAsFactors = FALSE)
suppressWarnings(limits(fit3, cells, 3, cells$tension, NA, cells$wool))

# 4: contour
fit4 <- lm(mpg ~ wt + hp, mt)
# The grid spans each variable's midrange -/+ 1.05 half ranges (the data
# range widened by 5 % of the half range on each side), 50 points.
extended <- function(v) {
  c <- (min(v) + max(v)) / 2
  h <- (max(v) - min(v)) / 2
  seq(c - 1.05 * h, c + 1.05 * h, length.out = 50)
}
gw <- extended(mt$wt)
gh <- extended(mt$hp)
g <- expand.grid(hp = gh, wt = gw)
add(4, 0, g$wt, g$hp, "", predict(fit4, g))
add(4, 1, mt$wt, mt$hp, "", predict(fit4, mt), y = mt$mpg)

# 5: box, wool placed in SLICEBY by itself
suppressWarnings(limits(fit3, cells, 5, cells$tension, NA, cells$wool))
add(5, 1, wb$tension, NA, wb$wool, predict(fit3, wb), y = wb$breaks)

# 6: Poisson, inverse link
fit6 <- glm(count ~ spray, poisson, sp, control = glm.control(epsilon = 1e-14, maxit = 100))
nd <- data.frame(spray = sort(unique(sp$spray)))
p <- predict(fit6, nd, type = "link", se.fit = TRUE)
z <- qnorm(0.975)
add(6, 0, nd$spray, NA, "", exp(p$fit), exp(p$fit - z * p$se.fit), exp(p$fit + z * p$se.fit))

# 7, 8: mosaic counts and cell means
for (case in 7:8) {
  d <- if (case == 7) wb else wbu
  tab <- as.data.frame(xtabs(~ wool + tension, d), stringsAsFactors = FALSE)
  tab <- tab[order(tab$wool, tab$tension), ]  # wool outer, tension inner
  f <- lm(breaks ~ wool * tension, d)
  add(case, 0, tab$wool, tab$tension, "", predict(f, tab), count = tab$Freq)
}

# 9: gear by cyl
mg <- data.frame(mpg = mtcars$mpg, wt = mtcars$wt, gear = paste0("g", mtcars$gear),
                 cyl = paste0("c", mtcars$cyl))
write.csv(mg, "mtcars_gear.csv", row.names = FALSE, quote = FALSE)
fit9 <- lm(mpg ~ wt + gear * cyl, mg)
combos <- sort(unique(paste(mg$gear, mg$cyl)))
add(9, 1, mg$wt, NA, paste(mg$gear, mg$cyl), fitted(fit9), y = mg$mpg,
    index = match(paste(mg$gear, mg$cyl), combos))

# 10: frequencies
ff <- read.csv(file.path(dir, "mtcars_freq_fraction.csv"), na.strings = ".")
# The fit counts a car by the integer part of its frequency: below 1 it is
# not used, and the plot leaves it out too (R's count of used cars agrees).
used <- which(!is.na(ff$f) & floor(ff$f) >= 1)
fit10 <- lm(mpg ~ wt, ff, weights = ifelse(is.na(f), 0, pmax(floor(f), 0)))
stopifnot(nobs(fit10) == length(used))
add(10, 1, ff$wt[used], NA, "", NA, count = pmax(1, ceiling(ff$f[used])), index = used)

num <- sapply(out, is.numeric)
for (k in names(out)[num]) out[[k]] <- ifelse(is.na(out[[k]]), "NA", sprintf("%.17g", out[[k]]))
write.csv(out, "effectplot_data_expected.csv", row.names = FALSE, quote = FALSE)
