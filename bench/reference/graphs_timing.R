# R's side of bench_graphs: reads the CSV data set named first on the command
# line, fits y ~ A*B + C + x by lm (not timed) and draws one graph, timed
# from the opening of the device to its closing:
#   panel:    plot.lm's four plots of the fit (residuals by fitted values,
#             normal Q-Q, scale-location, residuals by leverage) on one
#             720 x 720 page, as par(mfrow = c(2, 2)) lays them out;
#   residual: the residuals by the regressor x on one 640 x 480 page, with
#             the line at zero.
# The graph is named third on the command line; the device second: png (R's
# cairo-based PNG device) or svg (its cairo-based SVG device). Prints the
# elapsed seconds, the processor seconds (user and system) and the bytes of
# the file written:
#   <elapsed> <cpu> <bytes>
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
device <- args[2]
graph <- args[3]
d$A <- factor(d$A); d$B <- factor(d$B); d$C <- factor(d$C)
fit <- lm(y ~ A * B + C + x, data = d)
width <- if (graph == "panel") 720 else 640
height <- if (graph == "panel") 720 else 480
out <- tempfile(fileext = paste0(".", device))
t <- system.time({
  if (device == "png") {
    png(out, width = width, height = height)
  } else {
    svg(out, width = width / 72, height = height / 72)
  }
  if (graph == "panel") {
    par(mfrow = c(2, 2))
    plot(fit)
  } else {
    plot(d$x, residuals(fit), xlab = "x", ylab = "Residual")
    abline(h = 0, col = "grey")
  }
  dev.off()
})
cat(sprintf("%.6f %.6f %.0f\n", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]],
            file.size(out)))
invisible(file.remove(out))
