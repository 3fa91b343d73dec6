# Reference values for the scoring-code runner (tests/runcode/).
#
# Writes, for three fits of R, a scoring program in the form the CODE
# statement writes (labels, the response index, design variables by a
# reference chain or a SELECT, linear predictors with coefficients of 17
# significant digits in a field of 20, the inverse link, residual and error
# outputs, the skip label) and the values R gives for each row:
#   insectsprays_poisson: glm(count ~ spray, poisson), GLM coding (level F
#     aliased); P_ = fitted, R_ = y - mu, E_ = poisson()$dev.resids
#   mtcars_gamma_inverse: glm(mpg ~ wt + hp, Gamma("inverse")); the interval
#     inputs are checked with nmiss; P_ = fitted, R_ = y - mu, E_ = R_^2
#   mtcars_probit: glm(am ~ wt, binomial("probit")); _P0 = probnorm(a + b wt)
#     is P(am = 1), _P1 = 1 - _P0
# Run: Rscript make_runcode.R (in this folder). R 4.x, no packages.

num <- function(x) formatC(sprintf("%.17g", x), width = -20)
at17 <- function(df) {
  df[] <- lapply(df, function(c) sprintf("%.17g", c))
  df
}

data_dir <- "../korvel/programs"

# The labels of the outputs of a single response y, its value and the flag
# of missing or invalid inputs, as the writer begins its program.
declarations <- function(y) {
  c(sprintf("label %s_%s = '%s: %s' ;", c("P", "R", "E"), y,
            c("Predicted", "Residual", "Error"), y),
    "drop _Y;",
    sprintf("_Y = %s ;", y),
    "drop _PQT_BAD;",
    "_PQT_BAD=0;")
}

# The skip label and the predicted, residual and error outputs of a single
# response y, as the writer ends its program; error_lines compute E_y.
outputs <- function(y, error_lines) {
  v <- function(prefix) paste0(prefix, "_", y)
  c("SKIP_000:",
    "if _PQT_BAD=1",
    " then do;",
    sprintf("   %s = .;", c(v("P"), v("R"), v("E"))),
    "end;",
    "else do;",
    sprintf("   %s = _LP0;", v("P")),
    "   drop _R;",
    "   if (_Y = .)",
    "    then do;",
    sprintf("      %s = .;", c(v("E"), v("R"))),
    "   end;",
    "   else do;",
    "      _R = _Y - _LP0;",
    error_lines,
    sprintf("      %s = _R;", v("R")),
    "   end;",
    "end;")
}

# --- Poisson, log link -------------------------------------------------------
ins <- read.csv(file.path(data_dir, "insectsprays_poisson.csv"), strip.white = TRUE)
ins$spray <- factor(ins$spray, levels = c("A", "B", "C", "D", "E", "F"))
fit <- glm(count ~ relevel(spray, ref = "F"), family = poisson, data = ins)
b <- unname(coef(fit))  # intercept (level F), then A..E
lines <- c(
  declarations("count"),
  "",
  "*** Generate design variables for spray;",
  "drop _0_0 _0_1 _0_2 _0_3 _0_4 _0_5 ;",
  "length _st1 $ 1; drop _st1;",
  "_st1 = left(trim(put (spray, $1.)));",
  "_0_0= 0; _0_1= 0; _0_2= 0; _0_3= 0; _0_4= 0; _0_5= 0; ")
for (k in 0:5) {
  lines <- c(lines,
    sprintf("%sif _st1 = '%s'  then do;", if (k == 0) "" else "else ", LETTERS[k + 1]),
    sprintf("   _0_%d = 1;", k),
    "end;")
}
lines <- c(lines,
  "else do;",
  "   _0_0 = .;", "   _0_1 = .;", "   _0_2 = .;", "   _0_3 = .;", "   _0_4 = .;", "   _0_5 = .;",
  "   _PQT_BAD=1;",
  "   goto SKIP_000;",
  "end;",
  "",
  "*** Compute Linear Predictors;",
  "drop _LP0;",
  "_LP0 = 0;",
  "",
  "*** Effect: spray;")
coef_spray <- c(b[2:6], 0)
for (k in 0:5) lines <- c(lines, sprintf("_LP0 = _LP0 + (%s) * _0_%d;", num(coef_spray[k + 1]), k))
lines <- c(lines,
  "",
  "*** Predicted values;",
  sprintf("_LP0 = _LP0 + %s;", num(b[1])),
  "_LP0 = exp(_LP0);",
  outputs("count", c(
    "      if _Y=0 then E_count = 2*_LP0;",
    "      else do;",
    "         E_count = 2*(_Y*log(_Y/_LP0)+_LP0-_Y);",
    "      end;")))
writeLines(lines, "insectsprays_poisson.txt")
mu <- fitted(fit)
out <- data.frame(row = seq_along(mu), P_count = mu, R_count = ins$count - mu,
                  E_count = poisson()$dev.resids(ins$count, mu, rep(1, length(mu))))
write.csv(at17(out), "insectsprays_poisson_expected.csv", row.names = FALSE,
          quote = FALSE)

# --- Gamma, inverse link -----------------------------------------------------
mt <- read.csv(file.path(data_dir, "mtcars_gamma_inverse.csv"))
fit <- glm(mpg ~ wt + hp, family = Gamma("inverse"), data = mt)
b <- unname(coef(fit))
lines <- c(
  declarations("mpg"),
  "*** Check interval variables for missing values;",
  "if nmiss(wt,hp) then do;",
  "   _PQT_BAD=1;",
  "   goto SKIP_000;",
  "end;",
  "",
  "*** Compute Linear Predictors;",
  "drop _LP0;",
  "_LP0 = 0;",
  "",
  "*** Effect: wt;",
  sprintf("_LP0 = _LP0 + (%s) * wt;", num(b[2])),
  "*** Effect: hp;",
  sprintf("_LP0 = _LP0 + (%s) * hp;", num(b[3])),
  "",
  "*** Predicted values;",
  sprintf("_LP0 = _LP0 + %s;", num(b[1])),
  "if abs(_LP0) > 1E-10 then _LP0 = 1  / _LP0;",
  "else _LP0 = .;",
  outputs("mpg", "      E_mpg = _R*_R;"))
writeLines(lines, "mtcars_gamma_inverse.txt")
mu <- fitted(fit)
out <- data.frame(row = seq_along(mu), P_mpg = mu, R_mpg = mt$mpg - mu, E_mpg = (mt$mpg - mu)^2)
write.csv(at17(out), "mtcars_gamma_inverse_expected.csv", row.names = FALSE,
          quote = FALSE)

# --- Binomial, probit link ---------------------------------------------------
fit <- glm(am ~ wt, family = binomial("probit"), data = mt)
b <- unname(coef(fit))
lines <- c(
  "drop _PQT_BAD;",
  "_PQT_BAD=0;",
  "*** Compute Linear Predictors;",
  "drop _LP0;",
  "_LP0 = 0;",
  sprintf("_LP0 = _LP0 + (%s) * wt;", num(b[2])),
  "*** Predicted values;",
  "drop _P0 _P1;",
  sprintf("_P0 = probnorm((%s) + _LP0);", num(b[1])),
  "_P1 = 1.0 - _P0;",
  "P_am1 = _P0;",
  "P_am0 = _P1;",
  "if _PQT_BAD=1",
  " then do;",
  "   P_am1 = .;",
  "   P_am0 = .;",
  "end;")
writeLines(lines, "mtcars_probit.txt")
p <- fitted(fit)
out <- data.frame(row = seq_along(p), P_am1 = p, P_am0 = 1 - p)
write.csv(at17(out), "mtcars_probit_expected.csv", row.names = FALSE, quote = FALSE)

# --- The hand-written program (programs.spray_means.source.txt) ---------------
# Each spray's mean count (the Poisson fit's exact means, which glm reaches to
# its convergence tolerance), the residual and the Poisson deviance.
mu <- ave(ins$count, ins$spray)
out <- data.frame(row = seq_along(mu), mean_count = mu, residual = ins$count - mu,
                  deviance = poisson()$dev.resids(ins$count, mu, rep(1, length(mu))))
write.csv(at17(out), "spray_means_expected.csv", row.names = FALSE, quote = FALSE)
