# Reference values of the lines plot of tests/programs/lsm_lines_plot.qor:
# the LS-means of tension in the two-way warpbreaks model and the Tukey
# p-values of their pairwise differences (emmeans), and the same for the
# one-way model.
# Run from the repository root: Rscript tests/reference/lsmeans/make_lines_plot.R
suppressMessages(library(emmeans))
wb <- warpbreaks
wb$tension <- factor(wb$tension, levels = c("L", "M", "H"))
out <- list()
put <- function(name, value) out[[name]] <<- value
one <- function(tag, fit) {
  em <- emmeans(fit, ~tension)
  s <- summary(em)
  for (i in 1:3) put(sprintf("%s_mean_%d", tag, i), s$emmean[i])
  p <- summary(pairs(em, adjust = "tukey"))$p.value
  # pairs() lists L-M, L-H, M-H: the pairs (1,2), (1,3), (2,3).
  put(sprintf("%s_p_1_2", tag), p[1])
  put(sprintf("%s_p_1_3", tag), p[2])
  put(sprintf("%s_p_2_3", tag), p[3])
}
one("two", lm(breaks ~ wool * tension, data = wb))
one("one", lm(breaks ~ tension, data = wb))
v <- unlist(out)
write.table(t(formatC(v, digits = 17, format = "g")),
            "tests/reference/lsmeans/lines_plot_expected.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = names(v))
