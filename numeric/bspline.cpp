#include "numeric/bspline.h"

int32_t bspline_basis(double x, int32_t d, int32_t a, int32_t* pos, const double* t, double* B,
                      double* dR, double* dL) {
  if (d < 0 || a < 1) {
    return kBsplineInvalid;
  }
  const int32_t u = d >= 2 ? a - d : a - 1;
  int32_t i = *pos;
  if (i < d || i > u) {
    return kBsplineInvalid;
  }
  int32_t status = kBsplineInside;
  double z = x;
  if (d > 0 && x < t[d - 1]) {
    status = kBsplineBelow;
    z = t[d - 1];
  }
  while (i < u && z >= t[i]) {
    ++i;
    *pos = i;
  }
  if (z > t[i]) {
    status = kBsplineAbove;
    z = t[i];
  }
  // The values at the upper end are the limits from the left: knots repeated
  // there leave empty intervals below it, which are passed back over.
  while (i > d && z >= t[i] && t[i - 1] == t[i]) {
    --i;
    *pos = i;
  }
  B[0] = 1.0;
  for (int32_t j = 0; j < d; ++j) {
    dR[j] = t[i + j] - z;
    dL[j] = z - t[i - 1 - j];
    double saved = 0.0;
    for (int32_t r = 0; r <= j; ++r) {
      const double s = dR[r] + dL[j - r];
      const double term = s == 0.0 ? 0.0 : B[r] / s;
      B[r] = saved + dR[r] * term;
      saved = dL[j - r] * term;
    }
    B[j + 1] = saved;
  }
  return status;
}

int64_t packed_index(int64_t i, int64_t j) {
  const int64_t hi = i > j ? i : j;
  const int64_t lo = i > j ? j : i;
  return hi * (hi + 1) / 2 + lo;
}
