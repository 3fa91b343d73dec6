# Reference values of the fit data of the fit plots: the prediction and the
# 95% limits of the mean and of a new observation at the points of each
# plot's grid, and the overall F test of a straight-line fit.
#   class0.csv  lm(mpg ~ wt) at 200 equally spaced wt from min to max
#   class1.csv  lm(mpg ~ wt + hp) on a 50 x 50 grid, each variable from its
#               midrange - 1.05 half-range to midrange + 1.05 half-range
#               (wt outer, hp inner)
#   class3.csv  lm(mpg ~ wt + factor(cyl)) at the 200 wt of class0 for each
#               cyl level (c4, c6, c8 outer)
#   class6.csv  lm(breaks ~ wool * tension) of R's warpbreaks at the six
#               cells, wool outer (A, B), tension inner in the order of its texts
#               (H, L, M)
#   qq.csv      qnorm(ppoints(10, a = 3/8)), the quantiles of a Q-Q plot
#   overallf.csv summary(lm(mpg ~ wt))$fstatistic with
#               pf(F, df1, df2, lower.tail = FALSE)
# The mtcars data are ../diagnostics/mtcars.csv; warpbreaks.csv is written
# here. The files hold numbers only: the level of a row follows from its
# position. Run from this folder: Rscript make_fitplots.R
mt <- read.csv("../diagnostics/mtcars.csv")
fmt <- function(x) sprintf("%.17g", x)

limits <- function(fit, nd) {
  cm <- predict(fit, nd, interval = "confidence")
  pr <- predict(fit, nd, interval = "prediction")
  data.frame(predicted = fmt(cm[, "fit"]), lclm = fmt(cm[, "lwr"]), uclm = fmt(cm[, "upr"]),
             lcl = fmt(pr[, "lwr"]), ucl = fmt(pr[, "upr"]))
}
write_grid <- function(name, keys, fit, nd) {
  out <- if (is.null(keys)) limits(fit, nd) else cbind(keys, limits(fit, nd))
  write.csv(out, name, row.names = FALSE, quote = FALSE)
}
span <- function(x, n, f = 0) {
  centre <- (min(x) + max(x)) / 2
  half <- (max(x) - min(x)) / 2
  h <- half + f * half
  centre - h + (0:n) * 2 * h / n
}

f0 <- lm(mpg ~ wt, mt)
wt <- span(mt$wt, 199)
write_grid("class0.csv", data.frame(wt = fmt(wt)), f0, data.frame(wt = wt))

f1 <- lm(mpg ~ wt + hp, mt)
g1 <- expand.grid(hp = span(mt$hp, 49, 0.05), wt = span(mt$wt, 49, 0.05))[, c("wt", "hp")]
write_grid("class1.csv", data.frame(wt = fmt(g1$wt), hp = fmt(g1$hp)), f1, g1)

f3 <- lm(mpg ~ wt + factor(cyl), mt)
g3 <- expand.grid(wt = wt, cyl = c("c4", "c6", "c8"), stringsAsFactors = FALSE)
write_grid("class3.csv", data.frame(wt = fmt(g3$wt)), f3, g3)

write.csv(warpbreaks, "warpbreaks.csv", row.names = FALSE, quote = FALSE)
f6 <- lm(breaks ~ wool * tension, warpbreaks)
g6 <- expand.grid(tension = sort(levels(warpbreaks$tension)), wool = levels(warpbreaks$wool),
                  stringsAsFactors = FALSE)[, c("wool", "tension")]
write_grid("class6.csv", NULL, f6, g6)

fs <- summary(f0)$fstatistic
write.csv(data.frame(f = fmt(fs[["value"]]), ndf = fs[["numdf"]], ddf = fs[["dendf"]],
                     p = fmt(pf(fs[["value"]], fs[["numdf"]], fs[["dendf"]], lower.tail = FALSE))),
          "overallf.csv", row.names = FALSE, quote = FALSE)

# The normal quantiles of a Q-Q plot of 10 values: qnorm(ppoints(10, a = 3/8)).
write.csv(data.frame(q = fmt(qnorm(ppoints(10, a = 3 / 8)))), "qq.csv", row.names = FALSE,
          quote = FALSE)
