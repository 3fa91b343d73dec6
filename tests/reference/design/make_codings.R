# Design rows of a small model under each classification coding, from R's
# model.matrix with the matching contrast matrices. Writes codings.txt.
#
# Data: 12 observations of A (character, levels a b c), B (numeric, levels 1 2),
# C (numeric, levels 10 20 30) and a continuous x.
# Model effects, in this order: Intercept, A, B, C, A*B, x, A*x, B(A), A*C.
# Column order of an interaction: the first member varies slowest (R varies it
# fastest, so interaction columns are reordered); B(A) is A's indicator times
# B's coding, A varying slowest.
#
# Coding types and their L x (L-1) matrices:
#   0 effect coding (contr.sum with reference last; reference first is the
#     same with the all -1 row first), 2 reference coding (contr.treatment with
#     base first or last), 4 raw powers of the level value (numeric) or of the
#     level number (character), 7 thermometer, 9 plus-minus with
#     g = sqrt(1.5 L / (L^2 - 1)); the types read from a stored matrix:
#     5 contr.poly, 6 contr.helmert, and 1, 3, 8, 10 the orthonormal bases of
#     the effect, reference, thermometer and plus-minus codings orthogonal to
#     the constant (qr of cbind(1, M), columns 2..L).
# Output lines: case type refA refB refC kind values...; kind 0/1/2 the rows of
# the matrix of A/B/C, kind 3 a design row of 18 columns.
A <- factor(rep(c("a", "b", "c"), 4))
B <- factor(rep(c(1, 1, 2, 2, 1, 2), 2))
C <- factor(c(10, 20, 30, 30, 20, 10, 10, 10, 20, 30, 20, 30))
x <- c(1.5, -2, 0.25, 3, 4.5, -1, 2, 0.5, -3.5, 1, 2.25, -0.75)
values <- list(A = 1:3, B = c(1, 2), C = c(10, 20, 30))

coding <- function(type, L, ref, v) {
  eff <- function(r) { M <- matrix(0, L, L - 1); k <- 1
    for (l in 1:L) { if (l == r) M[l, ] <- -1 else { M[l, k] <- 1; k <- k + 1 } }; M }
  refc <- function(r) { M <- matrix(0, L, L - 1); k <- 1
    for (l in 1:L) { if (l != r) { M[l, k] <- 1; k <- k + 1 } }; M }
  therm <- function() { M <- matrix(0, L, L - 1); for (l in 1:L) if (l > 1) M[l, 1:(l - 1)] <- 1; M }
  pm <- function() { g <- sqrt(1.5 * L / (L^2 - 1)); M <- matrix(-g, L, L - 1)
    for (l in 1:L) if (l > 1) M[l, 1:(l - 1)] <- g; M }
  orth <- function(M) { Q <- qr.Q(qr(cbind(1, M))); Q[, 2:L, drop = FALSE] }
  switch(as.character(type),
    "0" = eff(ref + 1), "2" = refc(ref + 1),
    "4" = outer(v, 1:(L - 1), "^"), "7" = therm(), "9" = pm(),
    "5" = contr.poly(L), "6" = contr.helmert(L),
    "1" = orth(eff(ref + 1)), "3" = orth(refc(ref + 1)),
    "8" = orth(therm()), "10" = orth(pm()))
}

reorder <- function(cols, n1, n2) {
  # R: first factor fastest; here: first factor slowest.
  idx <- as.vector(t(matrix(seq_len(n1 * n2), n1, n2)))
  cols[, idx, drop = FALSE]
}

cases <- list(c(0, 2), c(0, 0), c(2, 0), c(2, 2), c(4, 0), c(7, 0), c(9, 0),
              c(1, 2), c(3, 0), c(5, 0), c(6, 0), c(8, 0), c(10, 0))
out <- c()
fmt <- function(v) paste(sprintf("%.17g", v), collapse = " ")
for (ci in seq_along(cases)) {
  type <- cases[[ci]][1]; r <- cases[[ci]][2]
  refs <- c(A = min(r, 2), B = min(r, 1), C = min(r, 2))
  M <- list()
  for (f in c("A", "B", "C")) {
    L <- length(values[[f]])
    M[[f]] <- coding(type, L, refs[[f]], values[[f]])
  }
  head <- paste(ci - 1, type, refs[["A"]], refs[["B"]], refs[["C"]])
  for (k in 1:3) {
    Mk <- M[[k]]
    for (l in seq_len(nrow(Mk))) out <- c(out, paste(head, k - 1, fmt(Mk[l, ])))
  }
  ca <- list(A = M$A, B = M$B, C = M$C)
  mm1 <- model.matrix(~ A + B + C + A:B + x + A:x + A:C, contrasts.arg = ca)
  mm2 <- model.matrix(~ A + A:B, contrasts.arg = ca[c("A", "B")])
  as1 <- attr(mm1, "assign"); as2 <- attr(mm2, "assign")
  t1 <- attr(terms(~ A + B + C + A:B + x + A:x + A:C), "term.labels")
  t2 <- attr(terms(~ A + A:B), "term.labels")
  col <- function(mm, as, labels, lab) mm[, as == match(lab, labels), drop = FALSE]
  X <- cbind(mm1[, as1 == 0, drop = FALSE],
             col(mm1, as1, t1, "A"), col(mm1, as1, t1, "B"), col(mm1, as1, t1, "C"),
             reorder(col(mm1, as1, t1, "A:B"), 2, 1),
             col(mm1, as1, t1, "x"), col(mm1, as1, t1, "A:x"),
             reorder(col(mm2, as2, t2, "A:B"), 3, 1),
             reorder(col(mm1, as1, t1, "A:C"), 2, 2))
  stopifnot(ncol(X) == 18)
  for (i in seq_len(nrow(X))) out <- c(out, paste(head, 3, fmt(X[i, ])))
}
writeLines(c("# case type refA refB refC kind values (see make_codings.R)", out), "codings.txt")
cat("A,B,C,x\n", file = "codings_data.csv")
write.table(data.frame(A = A, B = B, C = C, x = x), "codings_data.csv", sep = ",",
            col.names = FALSE, row.names = FALSE, quote = FALSE, append = TRUE)
