# LS-means of cyl beside a truncated-power spline of wt, without and with AT
# values (tests/programs/lsm_at_constructed.qor): mpg ~ cyl + spl on mtcars
# (cyl written c4/c6/c8), spl the truncated power functions of degree 3 with
# knots 2.5 and 3.5 and no constant column: wt, wt^2, wt^3, (wt-2.5)^3+,
# (wt-3.5)^3+. The coding of cyl puts the reference at its last level.
#
# Without AT the spline's part of an LS-mean is the mean of each basis column
# over the data; at wt = 2.5 it is the basis at 2.5. Each estimate is L b
# with its standard error sqrt(L V L'), t and p on the residual df.
#
# The second model, mpg ~ cyl + gear + cyl:gear + spl, has no car with 8
# cylinders and 4 gears: its LS-means of cyl at c4 and c6 average the cells
# of the three gears (the cell-means form, intercept per cell), c8's is not
# estimable.
#
# Writes tests/reference/lsmeans/lsm_at_constructed.csv: per level (c4, c6,
# c8) mean_<level>_est/_se (no AT) and at_<level>_est/_se (wt = 2.5); the
# LSMESTIMATE rows at wt = 2.5 ('c4' 1 0 0 and 'c6c8' 0 0.5 0.5) as
# lsme1_*, lsme2_* (est, se, t, p); df; the second model's cg_<level>_est/_se
# for c4 and c6 (no AT) and cg_df.
#
# Run from the repository root: Rscript tests/reference/lsmeans/make_lsm_at_constructed.R
dir <- "tests/reference/korvel/programs"
mt <- read.csv(file.path(dir, "mtcars_classes.csv"), stringsAsFactors = FALSE)
mt$cyl <- factor(mt$cyl, levels = c("c4", "c6", "c8"))
contrasts(mt$cyl) <- contr.treatment(3, base = 3)

tp <- function(x, k, d) ifelse(x > k, (x - k)^d, 0)
basis <- function(x) cbind(x, x^2, x^3, tp(x, 2.5, 3), tp(x, 3.5, 3))
B <- basis(mt$wt)
fit <- lm(mpg ~ cyl + B, data = mt)
b <- coef(fit)
stopifnot(!anyNA(b))
V <- vcov(fit)
df <- df.residual(fit)

# Rows over (intercept, cyl c4, cyl c6, the five basis columns).
row_of <- function(level, spline_part) {
  c(1, level == 1, level == 2, spline_part)
}
means <- colMeans(B)
at <- drop(basis(2.5))
inference <- function(L) {
  est <- drop(L %*% b)
  se <- sqrt(drop(L %*% V %*% L))
  t <- est / se
  c(est = est, se = se, t = t, p = 2 * pt(-abs(t), df))
}
out <- c(df = df)
levels <- c("c4", "c6", "c8")
for (i in 1:3) {
  m <- inference(row_of(i, means))
  a <- inference(row_of(i, at))
  out[paste0("mean_", levels[i], "_est")] <- m["est"]
  out[paste0("mean_", levels[i], "_se")] <- m["se"]
  out[paste0("at_", levels[i], "_est")] <- a["est"]
  out[paste0("at_", levels[i], "_se")] <- a["se"]
}
lsme <- list(row_of(1, at), 0.5 * row_of(2, at) + 0.5 * row_of(3, at))
for (j in 1:2) {
  r <- inference(lsme[[j]])
  for (k in names(r)) out[paste0("lsme", j, "_", k)] <- r[k]
}
# The second model in its cell-means form.
cells <- interaction(mt$cyl, mt$gear, sep = "", drop = TRUE)
stopifnot(nlevels(cells) == 8, !("c8g4" %in% levels(cells)))
fit2 <- lm(mpg ~ 0 + cells + B, data = mt)
b2 <- coef(fit2)
stopifnot(!anyNA(b2))
V2 <- vcov(fit2)
out["cg_df"] <- df.residual(fit2)
for (level in c("c4", "c6")) {
  L <- c(as.numeric(levels(cells) %in% paste0(level, c("g3", "g4", "g5"))) / 3, means)
  out[paste0("cg_", level, "_est")] <- drop(L %*% b2)
  out[paste0("cg_", level, "_se")] <- sqrt(drop(L %*% V2 %*% L))
}
# The figures the report gave: c4 23.40446 without AT, 23.84613 at wt = 2.5.
stopifnot(abs(out["mean_c4_est"] - 23.40446) < 1e-5, abs(out["at_c4_est"] - 23.84613) < 1e-5)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
writeLines(c(paste(names(out), collapse = ","), paste(num(out), collapse = ",")),
           "tests/reference/lsmeans/lsm_at_constructed.csv")
