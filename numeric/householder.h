// Householder reflections of a QR factorisation whose reflection vectors lie
// one after another in one packed array, the reflector store: the vector of
// step k (rows k..n-1, n - k doubles) begins at element k n - k(k-1)/2. The
// reflection of step k is H_k = I - u u' / beta_k on rows k..n-1; beta_k = 0
// marks a step whose column was zero (the identity). A column is n doubles at
// a base address with a fixed stride between rows.
#pragma once

#include <cstdint>

// Builds the reflection of step k from rows k..n-1 of the column x and
// applies it to x: row k becomes minus the sign of x_k times the Euclidean
// length of rows k..n-1 (the sign taken as minus when x_k is not above 0),
// the rows below become 0, and beta is stored. Returns 1, with beta = 0 and
// nothing else changed, when rows k..n-1 are all zero; else 0 (two builds).
int32_t householder_make(double* x, double* store, double* beta, int32_t k, int32_t stride,
                         int32_t n);

// Applies H_k to rows k..n-1 of the column y. Returns 1 and changes nothing
// when beta is exactly 0, else 0.
int32_t householder_apply(double* y, const double* store, int32_t k, double beta, int32_t stride,
                          int32_t n);
