# Reads every CSV file of a run of tests/programs/csv_outputs.qor with R's
# read.csv and its defaults, and records for each column of each file the
# class read.csv gave it (columns by position: read.csv makes names such as
# "_tension" valid R names), how many values it read as NA, and the sum of the
# numbers of a numeric column (NA left out). The test of the program checks
# that each column qor writes as numbers is numeric here with the same
# missing values and the same sum.
#
# Usage (from the repository's top directory, after building qor):
#   out=$(mktemp -d)
#   build/bin/qor --library REF=tests/reference/csv_outputs --library OUT=$out \
#     --csv $out/tables tests/programs/csv_outputs.qor
#   Rscript tests/reference/csv_outputs/read_csv_outputs.R $out \
#     > tests/reference/csv_outputs/read_csv_outputs.csv
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
files <- c(file.path("tables", list.files(file.path(dir, "tables"), pattern = "\\.csv$")),
           list.files(dir, pattern = "\\.csv$"))
files <- sort(files)
rows <- list()
for (f in files) {
  d <- read.csv(file.path(dir, f))
  for (j in seq_along(d)) {
    x <- d[[j]]
    numeric <- is.numeric(x) || (is.logical(x) && all(is.na(x)))
    rows[[length(rows) + 1]] <- data.frame(
      file = f, position = j, class = class(x)[1], na = sum(is.na(x)),
      sum = if (is.numeric(x)) sum(x, na.rm = TRUE) else NA)
  }
}
out <- do.call(rbind, rows)
write.csv(out, stdout(), row.names = FALSE)
