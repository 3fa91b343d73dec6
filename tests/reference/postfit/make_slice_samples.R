# Posterior-sample fixtures of SLICE: the cell LS-means of wool*tension on
# warpbreaks sliced by wool, summarised over the same 997 draws as the
# estimates and LS-means (warpbreaks_samples.csv, made by
# make_warpbreaks_samples.R; read here, not drawn again).
# Run from the repository root:
#   Rscript tests/reference/postfit/make_slice_samples.R
# Writes tests/reference/postfit/warpbreaks_slice_expected.csv: one header of
# quantity names and one row of their values (17 significant digits). For
# each cell LS-mean and each difference inside a slice, over the values
# S %*% t(L): mean, sd, quantile(type = 2) at the fit's percentages (0.025,
# 0.25, 0.5, 0.75, 0.975), the equal-tail limits quantile(c(0.025, 0.975),
# type = 2), and the same of exp(values). The differences are all pairs in
# each slice (L-M, L-H, M-H) and, in slice B, each level minus the control M
# (L-M, H-M).
S <- as.matrix(read.csv("tests/reference/postfit/warpbreaks_samples.csv"))
out_dir <- "tests/reference/postfit"
# Columns: Intercept, wool A B, tension L M H, wool*tension A*L A*M A*H B*L
# B*M B*H (1-based 1..12).
cell <- function(w, t) {
  v <- numeric(12)
  v[1] <- 1
  v[1 + w] <- 1
  v[3 + t] <- 1
  v[6 + (w - 1) * 3 + t] <- 1
  v
}
pct <- c(0.025, 0.25, 0.5, 0.75, 0.975)
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)
summarise <- function(prefix, x) {
  put(paste0(prefix, "_mean"), mean(x))
  put(paste0(prefix, "_sd"), sd(x))
  q <- quantile(x, pct, type = 2)
  for (i in seq_along(pct)) put(sprintf("%s_q%d", prefix, i), q[i])
  et <- quantile(x, c(0.025, 0.975), type = 2)
  put(paste0(prefix, "_eqt_lower"), et[1]); put(paste0(prefix, "_eqt_upper"), et[2])
}
both <- function(prefix, L) {
  x <- drop(S %*% L)
  summarise(prefix, x)
  summarise(paste0(prefix, "_exp"), exp(x))
}
wools <- c("A", "B")
tensions <- c("L", "M", "H")
for (w in 1:2) {
  for (t in 1:3) both(sprintf("slc_%s%s", wools[w], tensions[t]), cell(w, t))
  for (p in list(c(1, 2), c(1, 3), c(2, 3))) {
    both(sprintf("sdf_%s_%s%s", wools[w], tensions[p[1]], tensions[p[2]]),
         cell(w, p[1]) - cell(w, p[2]))
  }
}
# Slice B against its control M.
both("ctl_B_LM", cell(2, 1) - cell(2, 2))
both("ctl_B_HM", cell(2, 3) - cell(2, 2))
put("n", nrow(S))
vals <- vapply(out, function(v) formatC(v, digits = 17, format = "g"), "")
writeLines(c(paste(names(out), collapse = ","), paste(vals, collapse = ",")),
           file.path(out_dir, "warpbreaks_slice_expected.csv"))
