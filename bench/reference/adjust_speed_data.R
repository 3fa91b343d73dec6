# The data sets of bench_adjust_speed, written to bench/reference/
# adjust_speed/ (or the directory named on the command line), 80 rows each:
#   adjust_g<k>x<q>.csv  one-way data with k groups of unequal size (t1 ..
#                        tk, t1 the control) and q covariates (x, or x1 and
#                        x2), for `class trt; model y = trt x;` (or x1 x2);
#   adjust_poisson.csv   counts y over a (6 levels) and b (3 levels) with
#                        unequal cell counts, for a Poisson model a + b.
# Run: Rscript adjust_speed_data.R [directory]
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1) args[1] else "adjust_speed"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
set.seed(20261218)

sizes <- list(`6` = c(18, 10, 14, 12, 9, 17),
              `8` = c(14, 6, 9, 12, 7, 11, 8, 13),
              `9` = c(12, 6, 9, 11, 7, 10, 8, 9, 8),
              `12` = c(5, 8, 6, 9, 7, 4, 10, 6, 8, 5, 7, 5))

one_way <- function(k, q) {
  n <- sizes[[as.character(k)]]
  stopifnot(sum(n) == 80)
  g <- rep(seq_len(k), n)
  d <- data.frame(trt = paste0("t", g))
  y <- 10 + round(rnorm(k, sd = 0.5), 2)[g]
  for (l in seq_len(q)) {
    shift <- round(rnorm(k, sd = 0.8), 2)
    x <- round(shift[g] + rnorm(length(g)), 3)
    d[[if (q == 1) "x" else paste0("x", l)]] <- x
    y <- y + c(0.7, -0.5)[l] * x
  }
  d$y <- round(y + rnorm(length(g)), 3)
  d
}

for (design in list(c(6, 1), c(8, 1), c(8, 2), c(12, 1), c(12, 2), c(9, 1))) {
  d <- one_way(design[1], design[2])
  write.csv(d, file.path(out, sprintf("adjust_g%dx%d.csv", design[1], design[2])),
            row.names = FALSE, quote = FALSE)
}

cells <- expand.grid(b = paste0("b", 1:3), a = paste0("a", 1:6), stringsAsFactors = FALSE)
weight <- c(2, 3, 1, 1, 2, 4, 3, 1, 2, 2, 2, 3, 1, 4, 2, 3, 1, 2)
pick <- sort(c(seq_len(18), sample(18, 62, replace = TRUE, prob = weight)))
d <- cells[pick, c("a", "b")]
mu <- exp(1.1 + c(0, 0.4, -0.3, 0.2, 0.6, -0.1)[match(d$a, paste0("a", 1:6))] +
            c(0, 0.5, -0.4)[match(d$b, paste0("b", 1:3))])
d$y <- rpois(nrow(d), mu)
write.csv(d, file.path(out, "adjust_poisson.csv"), row.names = FALSE, quote = FALSE)
