# R's predictions for models of tests/programs/store_roundtrip_program_test.cpp,
# one fit per BY group, of the data each fit was made on (on the link scale,
# with the offset, as SCORE's Predicted is; without it where SCORE says
# NOOFFSET): the fitting step's SCORE must give them, and the QPO step's the
# same.
# Run from this directory after make_roundtrip.R: Rscript make_roundtrip_predicted.R
# Writes roundtrip_predicted.csv (the rows of roundtrip.csv) and
# crabs_predicted.csv (the rows of ../korvel/programs/crabs.csv), a column
# per model, 17 significant digits.
d <- read.csv("roundtrip.csv", stringsAsFactors = FALSE)
crabs <- read.csv("../korvel/programs/crabs.csv", stringsAsFactors = FALSE)
exact <- glm.control(epsilon = 1e-14, maxit = 100)

# The predictions of fit(group) for the rows of each group of `by`.
by_groups <- function(data, by, fit) {
  out <- numeric(nrow(data))
  key <- interaction(data[by], drop = TRUE)
  for (k in levels(key)) {
    rows <- which(key == k)
    out[rows] <- fit(data[rows, , drop = FALSE])
  }
  out
}
# The columns of a multimember effect of m1 and m2: one per level, the
# count of the members at it.
mm_columns <- function(g) {
  sapply(c("a", "b", "e"), function(l) (g$m1 == l) + (g$m2 == l))
}

rt <- data.frame(
  Interaction = by_groups(d, "g", function(g)
    fitted(lm(y ~ factor(c) * factor(d) + x, data = g))),
  InteractionTwoByVariables = by_groups(d, c("g", "h"), function(g)
    fitted(lm(y ~ factor(c) + factor(d) + x, data = g))),
  AliasedColumn = by_groups(d, "g", function(g)
    fitted(lm(y ~ factor(c) + x + z, data = g))),
  PolynomialStandardized = by_groups(d, "g", function(g)
    fitted(lm(y ~ factor(c) + x + z + I(x^2) + I(x * z) + I(z^2), data = g))),
  Collection = by_groups(d, "g", function(g)
    fitted(lm(y ~ factor(c) + x + factor(d), data = g))),
  Multimember = by_groups(d, "g", function(g)
    fitted(lm(g$y ~ mm_columns(g) + g$x))),
  PoissonOffset = by_groups(d, "g", function(g)
    predict(glm(n ~ factor(c) + x, offset = off, family = poisson, data = g,
                control = exact), type = "link")),
  # SCORE NOOFFSET: the same fit's linear predictor without the offset.
  PoissonNoOffset = by_groups(d, "g", function(g)
    predict(glm(n ~ factor(c) + x, offset = off, family = poisson, data = g,
                control = exact), type = "link") - g$off),
  GammaWeight = by_groups(d, "g", function(g)
    predict(glm(y ~ factor(c) + x, family = Gamma, weights = wt, data = g,
                control = exact), type = "link"))
)
poly2 <- CW ~ CL + FL + I(CL^2) + I(CL * FL) + I(FL^2)
cr <- data.frame(
  PolynomialCrabs = by_groups(crabs, "sp", function(g) fitted(lm(poly2, data = g))),
  PolynomialCrabsTwoByVariables = by_groups(crabs, c("sp", "sex"), function(g)
    fitted(lm(poly2, data = g)))
)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write.csv(as.data.frame(lapply(rt, num)), "roundtrip_predicted.csv", row.names = FALSE,
          quote = FALSE)
write.csv(as.data.frame(lapply(cr, num)), "crabs_predicted.csv", row.names = FALSE,
          quote = FALSE)
