# The three-level response factor(cyl) of mtcars on wt, fitted as a
# cumulative logit model (MASS::polr) and as a generalized logit model
# (nnet::multinom): the response levels, the design columns (intercept and
# wt) and each fit's parameter count (polr: 2 cut points and 1 slope;
# multinom: 2 x (intercept, slope)). Response kind 1 is cumulative, 2
# generalized logit; the level values are the cylinder counts.
# Run: Rscript mtcars_cyl_ordinal.R > mtcars_cyl_ordinal.csv
suppressMessages({
  library(MASS)
  library(nnet)
})
y <- factor(mtcars$cyl)
cumulative <- polr(y ~ wt, data = mtcars)
generalized <- multinom(y ~ wt, data = mtcars, trace = FALSE)
columns <- ncol(model.matrix(~wt, data = mtcars))
cat("kind,levels,columns,parameters,level1,level2,level3\n")
row <- function(kind, parameters) {
  cat(paste(c(kind, nlevels(y), columns, parameters, levels(y)), collapse = ","), "\n", sep = "")
}
row(1, length(coef(cumulative)) + length(cumulative$zeta))
row(2, length(coef(generalized)))
