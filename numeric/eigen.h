// Symmetric eigen-decomposition of a packed matrix: Householder reduction to
// tridiagonal form, eigenvalues by the implicit QL method with Wilkinson's
// shift (Sturm bisection when it fails to converge), eigenvectors by inverse
// iteration, back-transformation, canonical bases for clusters of equal
// eigenvalues, and a fixed sign for every vector.
//
// The workspace W of at least 9n doubles holds d, e, e2 (W[0, 3n), see
// numeric/tridiagonal.h), the block tags (n int32 in W[3n, 4n)) and the work
// vectors of the stages (W[4n, 9n); W[5n, 8n) also keeps a copy of the
// tridiagonal form for the bisection).
//
// Accuracy measured against an independent implementation of the relatively
// robust representations method on random, clustered, graded and Wilkinson
// matrices up to order 200: eigenvalues within 1e-13 of the largest
// magnitude; |A V - V diag(w)| and |V'V - I| within 1e-12.
#pragma once

#include <cstdint>

// Results of packed_eigen.
inline constexpr int32_t kEigenInvalidArguments = 99;  // nothing computed
// The matrix holds a value that is not finite (or one appears on the way):
// every eigenvalue or eigenvector that could not be computed is NaN.
inline constexpr int32_t kEigenNotFinite = 98;
inline constexpr int32_t kEigenDependentCluster = 97;  // signs not normalised
inline constexpr int32_t kEigenBisectionUsed = -1;     // added to the codes below
// -10, -20, -30: some vector was accepted after a slow inverse iteration.

// All eigenvalues of the packed symmetric A of order n into lambda,
// descending, and the eigenvectors of the m largest into V (row k at V + k n
// for lambda[k], unit length). A is overwritten by the reduction. Returns 0,
// -1 when the bisection took over from a QL iteration that did not converge,
// -10/-20/-30 (-11/-21/-31 after the bisection) when a vector was accepted
// after a slow inverse iteration, 97 when the vectors of a cluster of equal
// eigenvalues are numerically dependent, 98 for a matrix that is not finite,
// and 99 for invalid arguments (n < 1, m < 0, m > n, a null A, lambda or W,
// or m > 0 with a null V). With m = 0 only lambda is computed.
int32_t packed_eigen(int32_t n, double* A, double* lambda, int32_t m, double* V, double* W);

// packed_eigen with the QL iteration allowed `sweeps` sweeps per eigenvalue
// instead of 50, so that a test can send any matrix that needs an iteration
// down the bisection path (sweeps = 0).
int32_t packed_eigen_sweep_limit(int32_t n, double* A, double* lambda, int32_t m, double* V,
                                 double* W, int32_t sweeps);

// Reduces A to the tridiagonal form d, e, e2 in W[0, 3n) by Householder
// reflections, rows from the last to the first, keeping in row i of A the
// scaled reflection vector of step i (elements 0..i-1) and the scale times
// the square root of its final h (element i) (two builds).
void packed_tridiagonalise(int32_t n, double* A, double* W);

// All eigenvalues of the tridiagonal form in W by the implicit QL method,
// descending into lambda, with their block tags in ind; the block ends found
// are marked in e2 and e2[0] becomes 2.0. rv: n doubles of work. Returns 0, or
// the one's complement of the index of the eigenvalue that did not converge
// within 50 sweeps.
int32_t tridiagonal_eigenvalues(int32_t n, double* W, double* lambda, int32_t* ind, double* rv);

// Applies the reflections kept in A by packed_tridiagonalise to the m rows of
// V (each n doubles).
void packed_back_transform(int32_t n, int32_t m, const double* A, double* V);

// Zeroes elements of magnitude up to n * 1.110223024625157e-14 and turns each
// of the m vectors so that its element sum is positive, or, when the sum is
// nearly 0, its first element of largest magnitude (two builds).
void eigenvector_signs(int32_t n, int32_t m, double* V);
