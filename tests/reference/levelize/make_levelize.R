# Level tables of classification variables, from R's factor() and table(),
# for every ORDER code; and orthogonal coding matrices from contr.poly and
# qr.Q. Writes levelize_data.csv, levels.txt and codings.txt.
#
# Run: Rscript make_levelize.R   (in this directory)
#
# Data: 240 observations of
#   g  character, levels alpha beta gamma delta with distinct counts, and
#      blanks (missing);
#   h  character, levels p q r s, three of them tied in count;
#   x  numeric shown in the format 5.1, so 1.01 and 1.04 are one level "1.0"
#      and 9.96 shows as "10.0"; some missing;
#   f  a frequency value (not used by levels.txt).
# An observation with a missing g or x is dropped for every variable (the
# levelization keeps only complete observations).
#
# levels.txt: one line per variable and ORDER code:
#   var <TAB> order <TAB> descending <TAB> levels joined by '|' <TAB> counts
# Orders: D first appearance; F frequency (largest first); I raw value (the
# smallest raw value of each level; texts by bytes); M formatted text (C
# locale byte order); X frequency, ties by formatted text; Y frequency, ties
# by first appearance; Z frequency, ties by raw value. M and X compare the
# formatted values as delivered (numbers right-aligned). Descending flips every
# direction (F descending: smallest frequency first; X descending: ties by
# descending text).
set.seed(24)
n <- 240
g <- rep(c("alpha", "beta", "gamma", "delta", ""), c(61, 77, 21, 44, 37))
h <- rep(c("p", "q", "r", "s"), c(50, 50, 90, 50))
xv <- rep(c(1.01, 1.04, 2.26, 0.73, 10.5, 9.96, NA), c(30, 25, 50, 40, 35, 40, 20))
g <- sample(g)
h <- sample(h)
xv <- sample(xv)
f <- sample(c(1, 2, 3.9, 0.5), n, replace = TRUE)
data <- data.frame(g = g, h = h, x = ifelse(is.na(xv), ".", format(xv, nsmall = 2, trim = TRUE)),
                   f = f, stringsAsFactors = FALSE)
write.csv(data, "levelize_data.csv", row.names = FALSE, quote = FALSE)

keep <- g != "" & !is.na(xv)
# The formatted values as the host delivers them: numbers right-aligned in
# the format's width; the level texts are shown left-aligned.
fmt <- list(g = g[keep], h = h[keep], x = sprintf("%5.1f", xv[keep]))
raw <- list(g = g[keep], h = h[keep], x = xv[keep])

order_levels <- function(text, rawv, code, desc) {
  lev <- unique(text)                       # first appearance
  freq <- as.vector(table(factor(text, levels = lev)))
  first <- match(lev, text)
  rmin <- sapply(lev, function(l) {
    v <- rawv[text == l]
    if (is.numeric(v)) min(v) else sort(v, method = "radix")[1]
  })
  key_text <- rank(lev, ties.method = "first")  # byte order (C locale below)
  rank_raw <- if (is.numeric(rmin)) rank(rmin) else rank(rmin)
  s <- if (desc) -1 else 1
  o <- switch(code,
    D = order(s * first),
    F = order(-s * freq),
    I = order(s * rank_raw),
    M = order(s * key_text),
    X = order(-s * freq, s * key_text),
    Y = order(-s * freq, s * first),
    Z = order(-s * freq, s * rank_raw))
  list(levels = lev[o], counts = freq[o])
}

Sys.setlocale("LC_COLLATE", "C")
# levels(factor()) in the C locale is the M order; check it is.
stopifnot(identical(levels(factor(fmt$g)), sort(unique(fmt$g), method = "radix")))
stopifnot(length(unique(as.vector(table(fmt$g)))) == length(unique(fmt$g)))  # F without ties
lines <- character(0)
for (var in c("g", "h", "x")) {
  for (code in c("D", "F", "I", "M", "X", "Y", "Z")) {
    for (desc in c(FALSE, TRUE)) {
      if (code == "F" && var != "g") next   # F ties are left to the sort
      r <- order_levels(fmt[[var]], raw[[var]], code, desc)
      lines <- c(lines, paste(var, code, as.integer(desc), paste(trimws(r$levels), collapse = "|"),
                              paste(r$counts, collapse = " "), sep = "\t"))
    }
  }
}
writeLines(lines, "levels.txt")

# Coding matrices, n levels with the reference level last:
#   1 effect coding, 3 reference coding, 8 thermometer, 10 plus-minus with
#   c = sqrt(1.5 n / (n^2 - 1)): the base matrix with its columns centred,
#   qr.Q(qr(.)) * sqrt(n);
#   5 with numeric levels: contr.poly(n, scores = levels) * sqrt(n);
#   5 with character levels: contr.poly(n) * sqrt(n) (equally spaced scores).
# Columns agree up to their signs. Line: type n kind values (row by row);
# kind 0 character levels, 1 numeric levels with the scores below.
scores <- c(1, 2, 4, 8, 9)
base <- function(type, n) {
  M <- matrix(0, n, n - 1)
  for (k in 1:n) {
    if (type == 1) { if (k < n) M[k, k] <- 1 else M[k, ] <- -1 }
    if (type == 3) { if (k < n) M[k, k] <- 1 }
    if (type == 8) { if (k > 1) M[k, 1:(k - 1)] <- 1 }
    if (type == 10) { c0 <- sqrt(1.5 * n / (n^2 - 1)); M[k, ] <- ifelse(seq_len(n - 1) < k, c0, -c0) }
  }
  M
}
out <- character(0)
for (n in 3:5) {
  for (type in c(1, 3, 8, 10)) {
    Q <- qr.Q(qr(scale(base(type, n), scale = FALSE))) * sqrt(n)
    out <- c(out, paste(type, n, 0, paste(sprintf("%.17g", t(Q)), collapse = " ")))
  }
  P <- contr.poly(n, scores = scores[1:n]) * sqrt(n)
  out <- c(out, paste(5, n, 1, paste(sprintf("%.17g", t(P)), collapse = " ")))
  P <- contr.poly(n) * sqrt(n)
  out <- c(out, paste(5, n, 0, paste(sprintf("%.17g", t(P)), collapse = " ")))
}
writeLines(out, "codings.txt")
