# Reference values of the LSMEANS programs (tests/programs/lsm_*.qor), from
# R's emmeans on the same data as the programs read, and L rows built here
# from cell counts where no emmeans weighting gives the observed margins of
# an interaction model.
# Run from the repository root:
#   Rscript tests/reference/lsmeans/make_lsmeans.R
# Writes tests/reference/lsmeans/lsmeans_expected.csv (a header of the
# quantities' names and one row of their values, 17 significant digits) and
# tests/reference/korvel/programs/mtcars_by.csv (mtcars with am as a BY
# variable).
suppressMessages(library(emmeans))
dir <- "tests/reference/korvel/programs"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
put_rows <- function(prefix, s, cols = c("emmean", "SE", "df", "t.ratio", "p.value",
                                           "lower.CL", "upper.CL"),
                     names = c("est", "se", "df", "t", "p", "lower", "upper")) {
  for (i in seq_len(nrow(s))) {
    for (j in seq_along(cols)) put(sprintf("%s%d_%s", prefix, i, names[j]), s[[cols[j]]][i])
  }
}
# Inference of L rows (one per row of L) against R's coefficients.
l_rows <- function(fit, L) {
  b <- coef(fit)
  V <- vcov(fit)
  est <- drop(L %*% b)
  se <- sqrt(diag(L %*% V %*% t(L)))
  df <- df.residual(fit)
  t <- est / se
  q <- qt(0.975, df)
  data.frame(emmean = est, SE = se, df = df, t.ratio = t, p.value = 2 * pt(-abs(t), df),
             lower.CL = est - q * se, upper.CL = est + q * se)
}

# --- warpbreaks: breaks ~ wool * tension, tension in the order L, M, H ---
wb <- read.csv(file.path(dir, "warpbreaks_lm.csv"), stringsAsFactors = TRUE)
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
fit <- lm(breaks ~ wool * tension, data = wb)
emt <- emmeans(fit, ~tension)
put_rows("wb_t", summary(emt, infer = TRUE))
put_rows("wb_w", summary(emmeans(fit, ~wool), infer = TRUE))
# The cells in the program's order: tension varies fastest within wool.
cells <- summary(emmeans(fit, ~wool * tension), infer = TRUE)
put_rows("wb_wt", cells[order(cells$wool, cells$tension), ])
# E: R's L rows of ~tension (treatment columns). Each R column stands for
# the full-dummy column of the same levels, so the program's Coef rows must
# carry these values there.
L <- emt@linfct
for (i in 1:3) {
  for (j in seq_len(ncol(L))) put(sprintf("wb_t%d_coef_%s", i, gsub("[()]", "", gsub(":", "_", colnames(L)[j]))),
                                  L[i, j])
}
# BYLEVEL: the mean fitted value of each tension level, as weights="cells".
bl <- summary(emmeans(fit, ~tension, weights = "cells"), infer = TRUE)
stopifnot(isTRUE(all.equal(bl$emmean, as.vector(tapply(fitted(fit), wb$tension, mean)))))
put_rows("wb_bylevel", bl)

# --- warpbreaks without rows 1-5 and 30: unequal cells. OM with the
# interaction: wool shares by its margins, wool*tension within each tension
# level by the cell counts. In the full-dummy columns (intercept, wool A B,
# tension L M H, wool*tension A*L .. B*H) such a row is estimable only when
# the wool margins equal the cell shares, which they do not here: each row
# is checked against the row space of the full-dummy design.
wu <- read.csv(file.path(dir, "warpbreaks_unbal.csv"), stringsAsFactors = TRUE)
wu$tension <- factor(wu$tension, levels = c("L", "M", "H"))
n <- table(wu$wool, wu$tension)
X <- cbind(1, model.matrix(~ wool - 1, wu), model.matrix(~ tension - 1, wu),
           model.matrix(~ wool:tension - 1, wu)[, c("woolA:tensionL", "woolA:tensionM",
                                                    "woolA:tensionH", "woolB:tensionL",
                                                    "woolB:tensionM", "woolB:tensionH")])
P <- MASS::ginv(X) %*% X
for (i in 1:3) {
  tl <- c("L", "M", "H")[i]
  row <- c(1, sum(n["A", ]) / sum(n), sum(n["B", ]) / sum(n), tl == "L", tl == "M", tl == "H",
           as.vector(sapply(c("A", "B"), function(w) {
             sapply(c("L", "M", "H"), function(t) (t == tl) * n[w, t] / sum(n[, t]))
           })))
  for (j in seq_along(row)) put(sprintf("wu_om%d_coef%d", i, j), row[j])
  put(sprintf("wu_om%d_estimable", i), as.numeric(max(abs(row - row %*% P)) < 1e-9))
}

# --- mtcars: mpg ~ cyl + gear + wt ---
mt <- read.csv(file.path(dir, "mtcars_classes.csv"), stringsAsFactors = TRUE)
fm <- lm(mpg ~ cyl + gear + wt, data = mt)
put_rows("mt_cyl", summary(emmeans(fm, ~cyl), infer = TRUE))
put_rows("mt_at", summary(emmeans(fm, ~cyl, at = list(wt = 3)), infer = TRUE))
put_rows("mt_om", summary(emmeans(fm, ~cyl, weights = "proportional"), infer = TRUE))

# --- InsectSprays: count ~ spray, Poisson ---
ins <- read.csv(file.path(dir, "insectsprays_poisson.csv"), stringsAsFactors = TRUE)
fp <- glm(count ~ spray, family = poisson, data = ins)
lin <- summary(emmeans(fp, ~spray), infer = TRUE)
put_rows("ins", lin, cols = c("emmean", "SE", "z.ratio", "p.value", "asymp.LCL", "asymp.UCL"),
         names = c("est", "se", "z", "p", "lower", "upper"))
resp <- summary(emmeans(fp, ~spray, type = "response"), infer = TRUE)
for (i in seq_len(nrow(resp))) {
  put(sprintf("ins%d_mu", i), resp$rate[i])
  put(sprintf("ins%d_semu", i), resp$SE[i])
  put(sprintf("ins%d_lowermu", i), resp$asymp.LCL[i])
  put(sprintf("ins%d_uppermu", i), resp$asymp.UCL[i])
  put(sprintf("ins%d_exp", i), exp(lin$emmean[i]))
  put(sprintf("ins%d_lowerexp", i), exp(lin$asymp.LCL[i]))
  put(sprintf("ins%d_upperexp", i), exp(lin$asymp.UCL[i]))
}

# --- mtcars by am: mpg ~ cyl + gear in each group, OM over the group ---
mb <- data.frame(am = ifelse(mtcars$am == 1, "manual", "auto"), mpg = mtcars$mpg,
                 cyl = paste0("c", mtcars$cyl), gear = paste0("g", mtcars$gear))
mb <- mb[order(mb$am), ]
write.csv(mb, file.path(dir, "mtcars_by.csv"), row.names = FALSE, quote = FALSE)
for (g in c("auto", "manual")) {
  d <- droplevels(subset(mb, am == g))
  d$cyl <- factor(d$cyl)
  d$gear <- factor(d$gear)
  f <- lm(mpg ~ cyl + gear, data = d)
  put_rows(sprintf("by_%s_om", g), summary(emmeans(f, ~cyl, weights = "proportional"),
                                           infer = TRUE))
  put_rows(sprintf("by_%s_eq", g), summary(emmeans(f, ~cyl), infer = TRUE))
}

v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lsmeans_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
