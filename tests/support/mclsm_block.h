// The parameter block an LSMEANS statement hands the multiple-comparison
// extension for a family of k estimates (two-sided, alpha 0.05, unit scale):
// shared by the extension's tests and its benchmark.
#pragma once

#include <cstdint>

#include "host/multcomp_extension.h"

namespace kelvorin_test {

inline McSimParameters mclsm_block(int32_t family, int32_t code, int32_t k, double* est,
                                   double* cov, double df) {
  McSimParameters b{};
  b.one = 1;
  b.estimate_count = k;
  b.adjust_code = code;
  b.family = family;
  b.sides = 'B';
  b.df = df;
  b.estimates = est;
  b.covariance = cov;
  b.alpha = 0.05;
  b.scale = 1.0;
  b.stepdown_int2 = 60;
  return b;
}

}  // namespace kelvorin_test
