// Eigenvalues of a symmetric tridiagonal matrix by Sturm-sequence bisection,
// its eigenvectors by inverse iteration, and canonical bases for clusters of
// equal eigenvalues: stages of the symmetric eigen-decomposition
// (numeric/eigen.h).
//
// The tridiagonal form T lives in a workspace W as three arrays of n doubles:
// d = W (the diagonal), e = W + n (e[i] = T(i, i-1), e[0] = 0) and e2 = W + 2n
// (the squares of e). An entry e2[i] = 0 (i >= 1) marks a split: T decomposes
// into independent diagonal blocks before row i. e2[0] is the order flag of
// the eigenvalues handed to the inverse iteration: 0 ascending, 2.0
// descending. Block tags ind[k] are the 1-based numbers of the diagonal block,
// counted from the top of T, to which eigenvalue k belongs.
#pragma once

#include <cstdint>

// The inverse iteration stopped because a vector cannot be computed: the
// matrix, an eigenvalue or an iterate is not finite, or the block is so small
// that its solves underflow to zero for ever. The remaining vectors are left
// zero.
inline constexpr int32_t kEigenvectorFailed = -40;

// Eigenvalues of T by bisection, block by block, with their block tags. m > 0
// asks for the m largest, m <= 0 for the |m| smallest; eps1 is the absolute
// tolerance (0 or negative: eps times the block's largest Gerschgorin bound).
// w and ind receive the eigenvalues from the start, descending for m > 0
// (then e2[0] = 2.0) and ascending otherwise (e2[0] = 0); no more than |m| of
// them are written. rv: 2n doubles of work. Splits are marked in e2.
//
// Returns the number r of eigenvalues the index bounds enclose (normally
// |m|; a bound that stops making progress is moved outward, so r can exceed
// |m|), or 0 when they enclose none. A matrix whose d, e or e2 holds a value
// that is not finite, or whose Gerschgorin bounds overflow, has no usable
// Sturm counts: the result is 0 and w, ind and e2 are left alone.
int32_t tridiagonal_bisection(int32_t n, int32_t m, double eps1, double* W, double* w, int32_t* ind,
                              double* rv);

// Eigenvectors of T for the first m eigenvalues w (with their tags ind), by
// inverse iteration block by block; the vector of a group of close
// eigenvalues is orthogonalised against the earlier ones of its group. Z
// receives m rows of n doubles (row r for w[r]), zero outside the block.
// rv: 5n doubles of work. Returns 0; or the most negative code earned by a
// vector accepted after a slow iteration: -10 (3 or more iterations), -20 or
// -30 (10 or more); or kEigenvectorFailed. Writes nothing for m = 0 (two
// builds).
int32_t tridiagonal_inverse_iteration(int32_t n, int32_t m, const double* W, const double* w,
                                      int32_t* ind, double* Z, double* rv);

// Replaces the vectors of every cluster of numerically equal eigenvalues among
// the first m (consecutive gaps below 1.110223024625157e-13 times the norm of
// T) by a canonical orthonormal basis of the same space (cluster_pivoted_qr).
// work: 4n doubles. Returns 0, or 1 at the first cluster whose vectors are
// numerically dependent (two builds).
int32_t eigen_cluster_basis(int32_t n, int32_t m, const double* W, const double* w, double* Z,
                            double* work);

// Householder QR with column pivoting of the k x n matrix whose row i is row
// rows[i] of Z, in place: each row becomes a row of Q' X, so an orthonormal
// set stays orthonormal, spans the same space, and row i is zero in the pivot
// columns of the earlier steps. pivots: k ints out; qn, qr, t: n doubles of
// work each; a pivot column whose remaining norm is not above tol is
// negligible. Returns the number of negligible pivots (two builds).
int32_t cluster_pivoted_qr(int32_t k, int32_t n, const int32_t* rows, int32_t* pivots, double tol,
                           double* Z, double* qn, double* qr, double* t);
