# Reference values of the SHOW matrix tables that the fit-quantity provider
# derives from what a stored model holds. Writes provider.ref, one comment
# line "# name" and one line of its values per quantity, in the order below,
# values with 17 significant digits.
#   - mpg ~ wt + hp on the mtcars data that R ships: the crossproducts of the
#     design augmented by the response, packed by rows (lower triangle), and
#     X'X = crossprod(model.matrix(fit)) with its inverse (row-major, full);
#   - a singular design, mpg ~ wt + hp + s with s = wt + hp: its packed X'X
#     and the dependency of s on the other columns that alias() reports.
# Run: Rscript make_provider.R (from this folder).
packed_rows <- function(m) {
  out <- c()
  for (r in seq_len(nrow(m))) out <- c(out, m[r, seq_len(r)])
  out
}
fit <- lm(mpg ~ wt + hp, data = mtcars)
X <- model.matrix(fit)
xy <- cbind(X, mtcars$mpg)
d <- mtcars
d$s <- d$wt + d$hp
sing <- lm(mpg ~ wt + hp + s, data = d)
Xs <- model.matrix(sing)
al <- alias(sing)$Complete
out <- file("provider.ref", "w")
put <- function(name, x) {
  writeLines(paste("#", name), out)
  writeLines(paste(trimws(formatC(as.vector(x), digits = 17, format = "g")), collapse = " "), out)
}
put("xpxy_packed", packed_rows(crossprod(xy)))
put("xpx", t(crossprod(X)))
put("xpxi", t(solve(crossprod(X))))
put("singular_xpx_packed", packed_rows(crossprod(Xs)))
put("singular_alias", al[1, ])      # s in terms of (Intercept), wt, hp
close(out)
