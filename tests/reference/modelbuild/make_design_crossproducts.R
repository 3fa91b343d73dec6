# Design rows accumulated into X'X: the weighted crossproducts of the design
# columns and the response of one model, in full-rank (reference) coding and
# in indicator coding (one column per level combination), from R's
# model.matrix and crossprod. Writes design_data.csv and design_crossproducts.txt.
#
# Model: Intercept, A, B, A*B, x, A*x, B(A); A (levels a b c), B (levels p q).
# Reference coding: every level but the last gets a column. Column order of
# an effect with two classification members: the first crossed member varies
# slowest (R varies the first factor fastest, so such columns are reordered);
# nesting members vary slowest of all, so B(A) runs A slowest, then B.
# Output: "1 <packed [X y]'W[X y]>" for the reference coding and
# "2 <packed ...>" for the indicator coding; 3 and 5 are described below.
A <- factor(c("a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b", "c"))
B <- factor(c("p", "p", "q", "q", "p", "q", "p", "q", "q", "p", "q", "p"))
x <- c(1.5, -2, 0.25, 3, 4.5, -1, 2, 0.5, -3.5, 1, 2.25, -0.75)
y <- c(3.1, 0.4, 2.2, 5.9, 4.8, 0.3, 4.4, 1.9, -1.7, 3.3, 3.6, 1.1)
w <- c(1, 2, 0.5, 1.5, 1, 3, 2, 1, 0.25, 1, 2.5, 1)
write.csv(data.frame(A, B, x, y, w), "design_data.csv", row.names = FALSE, quote = FALSE)

slowest_first <- function(M1, M2) {  # columns M1[, i] * M2[, j], i slowest
  do.call(cbind, lapply(seq_len(ncol(M1)), function(i) M1[, i] * M2))
}
packed <- function(M) unlist(lapply(seq_len(nrow(M)), function(i) M[i, 1:i]))
out <- file("design_crossproducts.txt", "w")
writeLines("# coding values... (see make_design_crossproducts.R)", out)
emit <- function(code, v) writeLines(paste(code, paste(sprintf("%.17g", v), collapse = " ")), out)

for (code in 1:2) {
  full <- function(f) model.matrix(~ f - 1)
  if (code == 1) {
    cod <- function(f) full(f)[, -nlevels(f), drop = FALSE]  # reference: last level
  } else {
    cod <- full
  }
  dA <- cod(A); dB <- cod(B)
  nestedBA <- slowest_first(full(A), dB)
  X <- cbind(1, dA, dB, slowest_first(dA, dB), x, dA * x, nestedBA)
  if (code == 2) {  # indicator coding: B(A) has a column per combination
    X <- cbind(1, dA, dB, slowest_first(dA, dB), x, dA * x, slowest_first(full(A), full(B)))
  }
  Z <- cbind(X, y)
  emit(code, packed(crossprod(Z * sqrt(w))))
}

# 3: reference coding as in 1, with x standardized by its midrange and
# half-range: (x - (max + min) / 2) / ((max - min) / 2).
full <- function(f) model.matrix(~ f - 1)
ref <- function(f) full(f)[, -nlevels(f), drop = FALSE]
xs <- (x - (max(x) + min(x)) / 2) / ((max(x) - min(x)) / 2)
X <- cbind(1, ref(A), ref(B), slowest_first(ref(A), ref(B)), xs, ref(A) * xs,
           slowest_first(full(A), ref(B)))
emit(3, packed(crossprod(cbind(X, y) * sqrt(w))))

# 5: indicator coding over the first 11 observations, where the combination
# (c, p) does not occur: A*B and B(A) have a column only for the five
# combinations that occur (all-zero columns dropped), x as it stands.
r <- 1:11
A5 <- droplevels(A[r]); B5 <- droplevels(B[r])
occurring <- function(M) M[, colSums(M != 0) > 0, drop = FALSE]
X <- cbind(1, full(A5), full(B5), occurring(slowest_first(full(A5), full(B5))), x[r],
           full(A5) * x[r], occurring(slowest_first(full(A5), full(B5))))
emit(5, packed(crossprod(cbind(X, y[r]) * sqrt(w[r]))))
close(out)
