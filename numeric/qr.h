// QR factorisation by modified Gram-Schmidt.
#pragma once

#include <cstdint>

// Factors the m x n row-major A into Q R: Q (m x n row-major, the caller's
// array) has orthonormal columns, or zero columns where a column of A depends
// on the columns before it; R is returned transposed in packed lower storage
// (n(n+1)/2 doubles): stored element (k, j), j <= k, is r_jk, the coefficient
// of orthonormal column j in column k of A, so A = Q R with R_jk = stored
// (k, j).
//
// Each column is first divided by its own norm (a column whose norm is not
// above 1.491668147e-154 counts as zero), so the dependence test is relative:
// a column of which no more than 1.110223024625157e-13 of its own norm is
// left after removing the earlier columns is dependent; its Q column and the
// stored column j of R from the diagonal down are zero. Returns the number of
// dependent columns (0 when n < 1; n when m < 1). A is only read.
int32_t qr_gram_schmidt(int32_t m, int32_t n, const double* A, double* Q, double* R);
