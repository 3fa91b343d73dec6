// What the serial and the threaded sweep step share: the tolerance test of a
// pivot and the row update, so that both give the same bits.
#pragma once

#include <cstdint>

// Whether the tolerance accepts a pivot whose diagonal is d.
inline bool sweep_tolerance_accepts(double tol, double d) {
  return tol >= 0.0 ? d > tol : __builtin_fabs(d) > -tol;
}

// Row update of one sweep step: row[j] -= m w[j] for j < length. The serial
// and the threaded step share it, so both give the same bits.
void sweep_row_update_generic(double* row, const double* w, double m, int64_t length);
void sweep_row_update_avx(double* row, const double* w, double m, int64_t length);
