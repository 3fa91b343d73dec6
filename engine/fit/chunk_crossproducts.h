// The crossproducts of one summation chunk of the data pass: P += sum over the
// chunk's rows x_r (in reading order) of h_r x_r x_r', on the packed lower
// triangle of order d.
//
// Every element of P is summed over the rows in their order, each term formed
// as (h_r x_ri) x_rj and added with its own rounding (no fused multiply-add).
// How the work is cut -- dense tiles over gathered rows, or a row's non-zero
// elements only when the rows are sparse, a generic or an AVX build -- does
// not change the bits: a term with a zero factor is an exact zero, and adding
// it leaves the sum as it was (the sums start at +0 and never become -0).
//
// A row is skipped when its h is 0 or when h or the row holds a special
// missing value. A row with an infinite or NaN element or weight is taken
// alone in the order of the rows, term by term over its non-zero x_ri, so
// that the terms it adds are those a one-row update adds.
#pragma once

#include <cstdint>

// Doubles of the work area fit_chunk_crossproducts needs for rows of width d.
int64_t fit_chunk_work_length(int32_t d);

// P += X' diag(h) X for the m rows of X (m x d, row-major), as above. work
// holds fit_chunk_work_length(d) doubles.
void fit_chunk_crossproducts(const double* X, const double* h, int64_t m, int32_t d, double* P,
                             double* work);
