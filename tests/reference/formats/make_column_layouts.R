# Writes column_layouts.ref: columns of numbers and the texts R's format()
# gives them with digits = 7 (one layout for the whole column: the same
# decimals, or E notation for all). Each case is two lines: the values
# (17 significant digits, separated by blanks) and the texts (separated by |).
#
#     Rscript tests/reference/formats/make_column_layouts.R
cases <- list(
  c(20, -0.555555556, 6.2507373E-4),
  c(26.14, -0.08, -18.16, -9.37, 5.33, 6.01),
  c(1.148353088, 1.6240165115, 2.2967061761),
  c(0.1 + 0.2, 1/3, 2/3),
  c(123456789, 1.5),
  c(1e-10, 2.5e-12),
  c(-1, 100),
  c(0, 0.5, -0.25),
  c(1e15, 1),
  c(3.14159265358979, 2.71828182845905, 1.4142135623731),
  c(1e-5, 1),
  c(-2.5e-7, 4e-7, 1e-6),
  c(1234.5678, 0.001),
  c(1e100, 1e-100),
  c(42, 7, 1000),
  c(99999.995, 0.5)
)
out <- file("column_layouts.ref", "w")
for (x in cases) {
  writeLines(paste(sprintf("%.17g", x), collapse = " "), out)
  writeLines(paste(trimws(format(x, digits = 7)), collapse = "|"), out)
}
close(out)
