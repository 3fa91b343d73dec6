# Data sets and R's values for the programs of tests/programs/terms_*.qor
# (read by tests/programs/term_names_programs_test.cpp).
#
# Data sets, written to this folder:
#   trees.csv  datasets::trees: Girth, Height, Volume
#   cake.csv   lme4::cake: recipe, temp, angle
#
# Values, written to terms_expected.csv (one row):
#   trees, lm(Volume ~ Girth + Height), the model of a split polynomial of
#   degree 1 in Girth and Height, whose terms are the two variables:
#     tr_<term>_est, _se, _t, _p    summary() of the term's coefficient
#     tr_<term>_f, _fp              the Type III F test of the term
#                                   (car::Anova type 3; drop1 gives the same)
#     tr_df                         the error df
#   The same model on the standardized variables, each centred at its
#   midrange and scaled by its half-range (the default standardization):
#     trs_<term>_est, _se           the coefficients of the standardized terms
#                                   (their t, p and F equal the raw ones)
#   The degree-2 polynomial, lm(Volume ~ Girth + Height + I(Girth^2) +
#   I(Girth * Height) + I(Height^2)):
#     tr2_<term>_est, _se, _f, _fp  for the terms Girth, GirthHeight, Height2
#     tr2_df                        the error df
#   crabs (MASS::crabs, tests/reference/korvel/programs/crabs.csv), two split
#   polynomials, of FL and RW and of CL to degree 2:
#   lm(CW ~ FL + RW + CL + I(CL^2)):
#     cr_RW_est, _se, _t, _p, _f, _fp  the term RW
#     cr_df                            the error df
#   cake, lm(angle ~ recipe) with the last recipe as reference, the
#   LS-means of recipe (emmeans):
#     ck_ab_est, _se, _t, _p        LS-mean of A minus that of B
#     ck_df                         the error df
#
# Run from this folder: Rscript make_term_names.R (needs car, lme4 and emmeans).
options(digits = 17)
suppressPackageStartupMessages({
  library(car)
  library(lme4)
  library(emmeans)
})
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
write_table <- function(d, file) {
  for (k in names(d)) if (is.numeric(d[[k]])) d[[k]] <- num(d[[k]])
  writeLines(c(paste(names(d), collapse = ","),
               apply(d, 1, function(r) paste(r, collapse = ","))), file)
}
write_table(data.frame(Girth = trees$Girth, Height = trees$Height, Volume = trees$Volume),
            "trees.csv")
write_table(data.frame(recipe = as.character(cake$recipe), temp = cake$temp,
                       angle = cake$angle), "cake.csv")

values <- list()
put <- function(key, value) values[[key]] <<- value

# The coefficient and the Type III test of each named term of a fit.
terms_of <- function(prefix, fit, terms) {
  co <- summary(fit)$coefficients
  a3 <- Anova(fit, type = 3)
  for (name in names(terms)) {
    term <- terms[[name]]
    put(paste0(prefix, "_", name, "_est"), co[term, "Estimate"])
    put(paste0(prefix, "_", name, "_se"), co[term, "Std. Error"])
    put(paste0(prefix, "_", name, "_t"), co[term, "t value"])
    put(paste0(prefix, "_", name, "_p"), co[term, "Pr(>|t|)"])
    put(paste0(prefix, "_", name, "_f"), a3[term, "F value"])
    put(paste0(prefix, "_", name, "_fp"), a3[term, "Pr(>F)"])
  }
  put(paste0(prefix, "_df"), df.residual(fit))
}

fit <- lm(Volume ~ Girth + Height, data = trees)
terms_of("tr", fit, list(Girth = "Girth", Height = "Height"))
stopifnot(all.equal(drop1(fit, test = "F")["Height", "F value"], values$tr_Height_f))

standardized <- function(x) (x - (max(x) + min(x)) / 2) / ((max(x) - min(x)) / 2)
st <- data.frame(Volume = trees$Volume, sG = standardized(trees$Girth),
                 sH = standardized(trees$Height))
terms_of("trs", lm(Volume ~ sG + sH, data = st), list(Girth = "sG", Height = "sH"))

fit2 <- lm(Volume ~ Girth + Height + I(Girth^2) + I(Girth * Height) + I(Height^2), data = trees)
terms_of("tr2", fit2, list(Girth = "Girth", GirthHeight = "I(Girth * Height)",
                           Height2 = "I(Height^2)"))

crabs <- read.csv("../korvel/programs/crabs.csv")
terms_of("cr", lm(CW ~ FL + RW + CL + I(CL^2), data = crabs), list(RW = "RW"))

ck <- lm(angle ~ recipe, data = cake, contrasts = list(recipe = contr.treatment(3, base = 3)))
ab <- summary(contrast(emmeans(ck, "recipe"), list(ab = c(1, -1, 0))))
put("ck_ab_est", ab$estimate)
put("ck_ab_se", ab$SE)
put("ck_ab_t", ab$t.ratio)
put("ck_ab_p", ab$p.value)
put("ck_df", df.residual(ck))

write_table(as.data.frame(values, check.names = FALSE), "terms_expected.csv")
