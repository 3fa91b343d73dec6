# Data and reference values of the post-fit programs a new user would write
# (tests/programs/postfit_user_*.qor), on R data sets the other tests do not
# use. Run from the repository root:
#   Rscript tests/reference/postfit_user/make_postfit_user.R
# Writes the data sets as R's write.csv writes them (texts quoted, a missing
# value as NA without quotes) and tests/reference/postfit_user/
# postfit_user_expected.csv (a header of the quantities' names and one row of
# their values, 17 significant digits).
suppressMessages({
  library(MASS)
  library(carData)
  library(emmeans)
  library(car)
})
dir <- "tests/reference/postfit_user"
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)

write.csv(cabbages, file.path(dir, "cabbages.csv"), row.names = FALSE)
# Without the last ten heads of c52 on d21: unbalanced.
write.csv(cabbages[1:50, ], file.path(dir, "cabbages_unbalanced.csv"), row.names = FALSE)
write.csv(Prestige, file.path(dir, "prestige.csv"), row.names = FALSE)
write.csv(chickwts, file.path(dir, "chickwts.csv"), row.names = FALSE)
write.csv(Salaries, file.path(dir, "salaries.csv"), row.names = FALSE)
# Scored data: feeds the model knows, two it does not (one twice), a missing
# feed; and a data set without the feed variable.
newfeed <- data.frame(weight = c(200, 210, 190, 100, 150, 120),
                      feed = c("casein", "barley", "sunflower", "barley", NA, "oats"))
write.csv(newfeed, file.path(dir, "chickwts_new.csv"), row.names = FALSE)
write.csv(data.frame(weight = c(200, 210), grain = c("oats", "rye")),
          file.path(dir, "chickwts_nofeed.csv"), row.names = FALSE)

# Vitamin C of the cabbages: the LS-means of the cultivars and their
# difference, an estimate, the Type III tests and the slices by date.
levels_last <- function(f) contr.treatment(nlevels(f), base = nlevels(f))
fit <- lm(VitC ~ Cult * Date, data = cabbages,
          contrasts = list(Cult = levels_last(cabbages$Cult), Date = levels_last(cabbages$Date)))
emm <- emmeans(fit, ~Cult)
s <- summary(emm, infer = TRUE)
for (i in seq_len(nrow(s))) {
  k <- function(n) sprintf("vitc_lsm%d_%s", i, n)
  put(k("est"), s$emmean[i]); put(k("se"), s$SE[i]); put(k("df"), s$df[i])
  put(k("t"), s$t.ratio[i]); put(k("p"), s$p.value[i])
}
d <- summary(pairs(emm), infer = TRUE)
put("vitc_diff_est", d$estimate); put("vitc_diff_se", d$SE); put("vitc_diff_t", d$t.ratio)
put("vitc_diff_p", d$p.value)
e <- summary(contrast(emm, list(c52_c39 = c(-1, 1))), infer = TRUE)
put("vitc_est_est", e$estimate); put("vitc_est_se", e$SE); put("vitc_est_t", e$t.ratio)
put("vitc_est_p", e$p.value)
fit3 <- lm(VitC ~ Cult * Date, data = cabbages,
           contrasts = list(Cult = contr.sum, Date = contr.sum))
a3 <- Anova(fit3, type = 3)
for (term in c("Cult", "Date", "Cult:Date")) {
  k <- function(n) sprintf("vitc_t3_%s_%s", gsub(":", "_", term), n)
  put(k("numdf"), a3[term, "Df"]); put(k("f"), a3[term, "F value"]); put(k("p"), a3[term, "Pr(>F)"])
}
jt <- as.data.frame(joint_tests(fit, by = "Date"))
for (i in seq_len(nrow(jt))) {
  k <- function(n) sprintf("vitc_slice%d_%s", i, n)
  put(k("numdf"), jt$df1[i]); put(k("dendf"), jt$df2[i])
}
# The slice F from the rows of the slice (joint_tests rounds F).
emm_cd <- emmeans(fit, ~Cult | Date)
pr <- pairs(emm_cd)
for (g in seq_along(levels(cabbages$Date))) {
  L <- pr@linfct[pr@grid$Date == levels(cabbages$Date)[g], , drop = FALSE]
  est <- drop(L %*% coef(fit))
  f <- drop(t(est) %*% solve(L %*% vcov(fit) %*% t(L)) %*% est) / nrow(L)
  put(sprintf("vitc_slice%d_f", g), f)
  put(sprintf("vitc_slice%d_p", g), pf(f, nrow(L), df.residual(fit), lower.tail = FALSE))
}

# Prestige with type read from R's NA: 98 observations, LS-means of type.
pfit <- lm(prestige ~ education + type, data = Prestige,
           contrasts = list(type = levels_last(Prestige$type)))
put("prestige_nobs", nobs(pfit))
ps <- summary(emmeans(pfit, ~type))
for (i in seq_len(nrow(ps))) {
  put(sprintf("prestige_lsm%d_est", i), ps$emmean[i])
  put(sprintf("prestige_lsm%d_se", i), ps$SE[i])
}
put("prestige_df", df.residual(pfit))

# Chick weights scored: the predictions of the feeds the model knows.
cfit <- lm(weight ~ feed, data = chickwts)
known <- newfeed$feed %in% levels(chickwts$feed)
pred <- rep(NA_real_, nrow(newfeed))
pred[known] <- predict(cfit, newdata = newfeed[known, ])
for (i in seq_along(pred)) put(sprintf("chick_pred%d", i), pred[i])

# Salaries by rank and years of service, the variable named yrs_service in
# qor.
sfit <- lm(salary ~ rank + yrs.service, data = Salaries,
           contrasts = list(rank = levels_last(Salaries$rank)))
ss <- summary(emmeans(sfit, ~rank))
# In the order qor gives the levels: their texts sorted.
ss <- ss[order(as.character(ss$rank), method = "radix"), ]
for (i in seq_len(nrow(ss))) {
  put(sprintf("salary_lsm%d_est", i), ss$emmean[i])
  put(sprintf("salary_lsm%d_se", i), ss$SE[i])
}

v <- unlist(out)
write.table(t(trimws(formatC(v, digits = 17, format = "g"))),
            file.path(dir, "postfit_user_expected.csv"), sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
