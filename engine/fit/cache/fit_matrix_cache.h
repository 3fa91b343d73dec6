// The fit-matrix cache of a design state that belongs to a fit of several
// responses, and the crossproduct callbacks that supply it.
//
// The cache keeps, per type, one matrix of the fit: the crossproducts
// [X Y]'W[X Y] of the design columns and responses, their sweep on the design
// pivots with its Hermite basis, a Cholesky root and the inverse of its leading
// block, coefficient rows and the residual, total and model sums of squares and
// crossproducts of the responses. A matrix is formed on its first request,
// from the design state's callbacks or from other cached matrices, and kept
// until the cache is cleared (type 3). Everything lives in the pool of the
// design state's observation source.
//
// Packed matrices hold the lower triangle by rows (element (i, j), j <= i, at
// i(i+1)/2 + j). p is the number of design columns, q the number of responses
// (the crossproduct record's role count), d = p + q.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// The estimable-function basis of a sweep: the Hermite matrix (order x order,
// row-major), one sweep result per pivot (1 swept, 0 not) and the tolerance
// of the estimability test.
struct EstimabilityBasis {
  ModelDescription* model;
  double* hermite;
  int32_t* swept;
  double tolerance;
};

// Coefficient rows: `rows` rows over the columns of `model`, row-major in
// `coefficients` (rows x the model's column count doubles; null when either
// count is 0). A block comes from the pool of the statement that builds it;
// a caller that replaces the rows puts a block of the same pool in their place.
struct LBlock {
  ModelDescription* model;
  int32_t rows;
  int32_t reserved;
  double* coefficients;
};

// One cached matrix.
struct FitMatrixNode {
  int32_t type;
  int32_t reserved;
  void* data;
  FitMatrixNode* next;
};

// The result of a hypothesis test on the coefficient rows L (k rows):
// hypothesis sums of squares and crossproducts (packed of order e), the rank of
// L G L', a count, the estimates L B (k x e) and L G L' (packed of order k),
// G the generalized inverse of the design crossproducts and B the coefficient
// rows; e = q when every response is tested, else 1.
struct HypothesisTestResult {
  double* sums;
  int32_t rank;
  int32_t count;
  double* estimates;
  double* lgl;
};

// Cache types.
enum FitMatrixType : int32_t {
  kFitCrossproducts = 0,    // [X Y]'W[X Y], packed of order d
  kFitSwept = 1,            // type 0 with its first p pivots swept
  kFitCoefficients = 2,     // q rows of p; returns row a (a >= 1), else row 0
  kFitClear = 3,            // frees every node; returns NULL
  kFitCholesky = 4,         // Cholesky root of type 0, packed lower triangular
  kFitCholeskyInverse = 5,  // type 4 with its leading p x p block inverted
  kFitResidualSscp = 6,     // packed q x q; returns the address of element (a, a)
  kFitResponseSscp = 7,     // uncorrected, packed q x q; element (a, a)
  kFitModelSscp = 8,        // type 7 minus type 6; element (a, a)
  kFitHypothesisTest = 9,   // (LBlock*, response index, letters): a HypothesisTestResult
  kFitPut = 10,             // (type code, block): puts the block into the cache
  kFitBasis = 12,           // the EstimabilityBasis of the sweep of type 1
};

// The crossproduct callbacks, in the order of the design state's six slots.
enum CrossprodCallback : int32_t {
  kCrossprodBuilder = 0,
  kCholeskyBuilder = 1,
  kCoefficientBuilder = 2,
  kResidualBuilder = 3,
  kResponseBuilder = 4,
  kHypothesisTest = 5,
};

// Returns one matrix of the cache by type, forming it on the first request.
// Arguments after the type, by type:
//   2, 6, 7, 8: int32_t a (the row or response; below 1 means 0);
//   9: LBlock* rows, int32_t response (negative: all), const char* letters;
//   10: int32_t type code, void* block;
//   others: none.
// NULL when the matrix cannot be formed, for type 3 and for unknown types.
// Two builds (AVX and generic) with the same results.
void* fit_matrix_get(DesignState* state, int32_t type, ...);

// Makes the six callbacks host-callable entries in the design state's
// crossproduct record, in the order of CrossprodCallback. Returns 0.
int32_t crossprod_callbacks_bind(DesignState* state);

// The callbacks themselves.
double* crossprod_build(DesignState* state);
double* crossprod_cholesky_build(DesignState* state);
double* crossprod_coefficients_build(DesignState* state);
double* crossprod_residual_build(DesignState* state);
double* crossprod_response_build(DesignState* state);
// letters: 'e' estimates and count, 'v' L G L', 'd' rank, 's' hypothesis sums.
HypothesisTestResult* crossprod_hypothesis_test(DesignState* state, const LBlock* rows,
                                                int32_t response, const char* letters);

// The sparse crossproduct update of one observation: every effect i with a
// column offset of 0 or more has the one nonzero value a_i at model column
// first column + offset; P(p_i, p_j) += a_j (a_i w) for j <= i, then each extra
// value k (at column columns + k) is crossed with the effects and the extra
// values before it. column_map, when given, holds the 1-based position of each
// model column in P (0: the column is not in P). Effects occupy consecutive
// column ranges in effect order, so every update falls in the lower triangle.
void crossprod_add_sparse(const ModelDescription* model, const int32_t* column_map, int32_t columns,
                          double* P, double w, int32_t extra_count, const double* extra);
