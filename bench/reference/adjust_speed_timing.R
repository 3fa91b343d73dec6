# R's side of bench_adjust_speed: the same requests as the qor programs of
# the benchmark, on the data of adjust_speed_data.R (80 rows each), each
# one whole Rscript command (start-up and library loading included):
#   Rscript adjust_speed_timing.R REQUEST [DATA_DIR]
# reads the request's data, fits it and prints its adjusted p-values:
#   dunnett_g6x1 .. dunnett_g12x2  comparisons with t1 by the multivariate
#       t: summary(contrast(emm, "trt.vs.ctrl", ref = t1, adjust = "mvt"))
#       on emmeans(lm(y ~ trt + x), ~trt) (x1 + x2 for the x2 data);
#   controlu_g6x1  the same, upper-tailed (side = ">");
#   poisson_control  glm(y ~ a + b, poisson), comparisons with a1 of the
#       LS-means of a (link scale), adjust = "mvt";
#   anom_g6x1  each LS-mean against the mean of the LS-means weighted by
#       the inverse of their variances ("eff" with those weights), adjust =
#       "mvt";
#   tukey_stepdown_g6x1, tukey_stepdown_g9x1  all pairs, step-down:
#       emmeans offers no step-down of the multivariate t, so multcomp's
#       summary(glht(fit, mcp(trt = "Tukey")), test = adjusted("free")).
# emmeans' "mvt" and multcomp's adjusted() run mvtnorm at its default error
# (GenzBretz, abseps 1e-3 absolute): their p-values hold about 3 digits.
# Without arguments the script times every request as that whole command
# (5 runs after one warm-up) and prints each median in seconds.
suppressPackageStartupMessages({
  library(emmeans)
  library(multcomp)
})
args <- commandArgs(trailingOnly = TRUE)

requests <- c("dunnett_g6x1", "dunnett_g8x1", "dunnett_g8x2", "dunnett_g12x1", "dunnett_g12x2",
              "controlu_g6x1", "poisson_control", "anom_g6x1", "tukey_stepdown_g6x1",
              "tukey_stepdown_g9x1")

if (length(args) == 0) {
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  for (r in requests) {
    run <- function() system.time(system2("Rscript", c(self, r), stdout = FALSE))[["elapsed"]]
    run()
    cat(sprintf("%-22s %.2f s\n", r, median(replicate(5, run()))))
  }
  quit(save = "no")
}

request <- args[1]
data_dir <- if (length(args) >= 2) args[2] else
  file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
            "adjust_speed")

last_level <- function(f) {
  f <- factor(f)
  contrasts(f) <- contr.treatment(nlevels(f), base = nlevels(f))
  f
}
one_way <- function(name) {
  d <- read.csv(file.path(data_dir, paste0("adjust_", name, ".csv")))
  d$trt <- last_level(d$trt)
  covariates <- setdiff(names(d), c("trt", "y"))
  lm(reformulate(c("trt", covariates), "y"), data = d)
}
design <- sub("^.*_(g[0-9]+x[0-9])$", "\\1", request)
options(width = 200)

if (startsWith(request, "dunnett_") || startsWith(request, "controlu_")) {
  emm <- emmeans(one_way(design), ~trt)
  ref <- which(levels(emm)$trt == "t1")
  side <- if (startsWith(request, "controlu_")) ">" else "="
  print(summary(contrast(emm, "trt.vs.ctrl", ref = ref, adjust = "mvt"), side = side))
} else if (request == "poisson_control") {
  d <- read.csv(file.path(data_dir, "adjust_poisson.csv"))
  d$a <- last_level(d$a)
  d$b <- last_level(d$b)
  emm <- emmeans(glm(y ~ a + b, family = poisson, data = d), ~a)
  print(summary(contrast(emm, "trt.vs.ctrl", ref = 1, adjust = "mvt")))
} else if (startsWith(request, "anom_")) {
  emm <- emmeans(one_way(design), ~trt)
  print(summary(contrast(emm, "eff", wts = 1 / diag(vcov(emm)), adjust = "mvt")))
} else if (startsWith(request, "tukey_stepdown_")) {
  fit <- one_way(design)
  print(summary(glht(fit, linfct = mcp(trt = "Tukey")), test = adjusted("free")))
} else {
  stop("unknown request ", request)
}
