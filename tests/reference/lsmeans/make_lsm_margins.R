# Observed margins read from a data set whose weights and frequencies are not
# all usable (tests/programs/lsm_margins.qor). The model is fitted to
# mtcars_freq (mpg ~ wt + cyl + am, weight w, frequency f: each car counts
# trunc(f) times with weight w). The margins data set mtcars_margins is the
# same cars with some weights missing, 0 or negative and some frequencies
# missing, below 1, negative or fractional. An observation counts
# c = trunc(f) * w when its weight is present and above 0 and trunc(f) is
# above 0; any other observation is passed over. The LS-mean of a level of
# cyl at wt = 3 is then intercept + 3 wt + cyl level + the c-weighted shares
# of am times its coefficients; its inference is that of the row on the fit.
#
# Writes tests/reference/korvel/programs/mtcars_margins.csv and
# lsm_margins.csv (cyl level 1..3: est, se, df, t, p, lower, upper, then the
# am share used).
#
# Run from the repository root: Rscript tests/reference/lsmeans/make_lsm_margins.R
dir <- "tests/reference/korvel/programs"
mt <- read.csv(file.path(dir, "mtcars_freq.csv"), stringsAsFactors = FALSE)

margins <- mt
margins$w[c(3, 10)] <- NA
margins$w[5] <- 0
margins$w[12] <- -2
margins$f[7] <- NA
margins$f[14] <- 0.5
margins$f[20] <- -1
margins$f[22] <- 2.7
fm <- format(margins, digits = 17)
fm[is.na(margins)] <- "."
write.csv(fm, file.path(dir, "mtcars_margins.csv"), row.names = FALSE, quote = FALSE)

usable <- !is.na(margins$w) & margins$w > 0 & !is.na(margins$f) & trunc(margins$f) > 0
c_obs <- ifelse(usable, trunc(margins$f) * margins$w, 0)
share1 <- sum(c_obs[margins$am == 1]) / sum(c_obs)
# Counting every observation as written would give another share.
naive <- trunc(ifelse(is.na(margins$f), 0, margins$f)) * ifelse(is.na(margins$w), 0, margins$w)
stopifnot(abs(sum(naive[margins$am == 1]) / sum(naive) - share1) > 1e-3)

s <- mt[rep(seq_len(nrow(mt)), trunc(mt$f)), ]
s$cyl <- factor(s$cyl)
s$am <- factor(s$am)
fit <- lm(mpg ~ wt + cyl + am, data = s, weights = w)
L <- rbind(c(1, 3, 0, 0, share1), c(1, 3, 1, 0, share1), c(1, 3, 0, 1, share1))
b <- coef(fit)
V <- vcov(fit)
est <- drop(L %*% b)
se <- sqrt(diag(L %*% V %*% t(L)))
df <- df.residual(fit)
t <- est / se
q <- qt(0.975, df)
out <- cbind(row = 1:3, est = est, se = se, df = df, t = t, p = 2 * pt(-abs(t), df),
             lower = est - q * se, upper = est + q * se, share = share1)
num <- function(x) trimws(formatC(x, digits = 17, format = "g"))
writeLines(c(paste(colnames(out), collapse = ","),
             apply(out, 1, function(r) paste(num(r), collapse = ","))),
           "tests/reference/lsmeans/lsm_margins.csv")
