# Reference matrices of the fit-matrix cache for a weighted fit of two
# responses, from R's own linear algebra. Writes fit_cache_data.csv and
# fit_cache.txt.
#
# Model: y1, y2 ~ Intercept + A + x with A (levels a b c) in reference coding
# against its last level: design columns 1, [A=a], [A=b], x (p = 4); q = 2.
# Each output line: a type code, then the values:
#   0  packed [X Y]'W[X Y] (order 6)
#   4  packed Cholesky root of type 0 (chol(), transposed)
#   5  packed type 4 with its leading p x p block replaced by its inverse
#   2  coefficient rows (q rows of p)
#   6  packed residual SSCP t(R) W R of lm(cbind(y1, y2) ~ X - 1, weights = w)
#   7  packed uncorrected weighted SSCP t(Y) W Y
#   8  type 7 minus type 6
#   9  the test of L = the two A rows: SSH t(LB) solve(L XtXinv t(L)) LB
#      (packed 2 x 2), then LB (2 x 2, rows of L), then L XtXinv t(L) (packed)
A <- c("a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b", "c")
x <- c(1.5, -2, 0.25, 3, 4.5, -1, 2, 0.5, -3.5, 1, 2.25, -0.75)
y1 <- c(3.1, 0.4, 2.2, 5.9, 4.8, 0.3, 4.4, 1.9, -1.7, 3.3, 3.6, 1.1)
y2 <- c(-1, 2.5, 0.75, -2.25, 1.5, 3, 0.5, -0.5, 4, 1.25, 0, 2)
w <- c(1, 2, 0.5, 1.5, 1, 3, 2, 1, 0.25, 1, 2.5, 1)
write.csv(data.frame(A, x, y1, y2, w), "fit_cache_data.csv", row.names = FALSE, quote = FALSE)

X <- cbind(1, A == "a", A == "b", x)
Y <- cbind(y1, y2)
Z <- cbind(X, Y)
p <- ncol(X)
packed <- function(M) unlist(lapply(seq_len(nrow(M)), function(i) M[i, 1:i]))
out <- file("fit_cache.txt", "w")
emit <- function(code, v) writeLines(paste(code, paste(sprintf("%.17g", v), collapse = " ")), out)
writeLines("# type values... (see make_fit_cache.R)", out)
ZtWZ <- t(Z) %*% (w * Z)
emit(0, packed(ZtWZ))
L <- t(chol(ZtWZ))
emit(4, packed(L))
L5 <- L
L5[1:p, 1:p] <- solve(L[1:p, 1:p])
emit(5, packed(L5))
fit <- lm(Y ~ X - 1, weights = w)
B <- coef(fit)
emit(2, as.vector(B))  # column r of B is response r: q rows of p
R <- residuals(fit)
E <- t(R) %*% (w * R)
emit(6, packed(E))
T <- t(Y) %*% (w * Y)
emit(7, packed(T))
emit(8, packed(T - E))
Lm <- rbind(c(0, 1, 0, 0), c(0, 0, 1, 0))
XtXinv <- solve(t(X) %*% (w * X))
LB <- Lm %*% B
V <- Lm %*% XtXinv %*% t(Lm)
emit(9, c(packed(t(LB) %*% solve(V) %*% LB), as.vector(t(LB)), packed(V)))
close(out)
