// The LSMESTIMATE statement: linear combinations of the LS-means of one
// effect. Each row of the statement gives coefficients over the effect's
// levels; its L row over the model's columns is that combination of the
// LS-means rows, and the estimate flow of ESTIMATE computes, adjusts, tests
// and prints the rows (table LSMEstimates). The entry itself is declared
// with the other statement entries (inference/statement_entries.h).
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "inference/estimate_work.h"

// The margins options (OM[=set], BYLEVEL) and the AT values of the
// statement, as LSMEANS reads them: 0, or 11 when the statement cannot go on.
int32_t lsmestimate_margins_at(EngineContext* ctx, EstimateWork* work);

// The divisors of the statement's rows from DIVISOR= (option slot 20):
// rows past a short list take its last value, a missing value gives 1.
// Fills work->divisors (n_rows entries); 0, or 11 after 505/233 (505/258
// with the joint-test label) for a divisor below tolerance in magnitude.
int32_t lsmestimate_read_divisors(EngineContext* ctx, EstimateWork* work, double tolerance);

// out (n x p) = coefficients (n x levels) times lsm_rows (levels x p). A
// missing factor makes the element missing unless the other factor is 0;
// every other element below tolerance in magnitude becomes exactly 0.
// Returns the number of rows that hold a missing element.
int32_t lsme_rows_product(const double* coefficients, int32_t n, int32_t levels,
                          const double* lsm_rows, int32_t p, double tolerance, double* out);
