// Small value rules the inference routines share: missing values, the
// bounded exponential of the result scales, the confidence level in use and
// the quantile of the reference distribution.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/missing.h"
#include "inference/inference_record.h"
#include "numeric/exp_pow.h"
#include "numeric/normal.h"
#include "numeric/sweep.h"
#include "numeric/t_f_chisq.h"

namespace inference_values {

inline double dot() { return missing::ordinary(); }
inline bool missing_value(double x) { return missing::is_missing(x); }
inline bool is_plus_infinity(double x) {
  return missing::bits_of(x) == missing::bits_of(missing::overflow());
}
inline bool is_minus_infinity(double x) {
  return missing::bits_of(x) == missing::bits_of(missing::negative_overflow());
}

// e^x within the bounds of the checked exponential: above ln of the largest
// double ".I", below ln of the smallest normal double 0, a missing x ".".
inline double bounded_exp(double x) {
  if (missing_value(x)) return dot();
  if (x > kLogLargest) return missing::overflow();
  if (x < kLogSmallestNormal) return 0.0;
  return exp_checked(x);
}

// The level in use: a missing alpha stays missing (no limits), one outside
// (0, 1) becomes 0.05.
inline double usable_alpha(double alpha) {
  if (missing_value(alpha)) return dot();
  return alpha > 0.0 && alpha < 1.0 ? alpha : 0.05;
}

// The quantile of t with df_den degrees of freedom whose upper tail is a, or
// that of the normal distribution when df_den is missing (infinite); "." when
// a is not in (0, 1) or the t quantile fails (df_den <= 0 among others, or a
// quantile beyond the largest double). The tail is taken as itself, never as
// 1 - a, so that a tiny a (ALPHA=1e-300) keeps its quantile.
inline double reference_upper_quantile(double a, double df_den) {
  if (!(a > 0.0 && a < 1.0)) return dot();
  if (missing_value(df_den)) return -prob_normal_quantile(a);
  double c = 0.0;
  return prob_t_upper_quantile(a, df_den, &c) == 0 ? c : dot();
}

// Sweeps the packed q x q matrix a in place over all q pivots (the stepwise
// sweep with the record's tolerance; pivots that cannot be swept are
// zeroed), with the record's singular_marks and work or scratch when the
// record has none. Returns the number swept, the rank.
inline int32_t sweep_rows(InferenceRecord* r, double* a, int32_t q) {
  std::vector<char> own_marks;
  char* marks = reinterpret_cast<char*>(r->singular_marks);
  if (marks == nullptr) {
    own_marks.assign(static_cast<size_t>(q), '0');
    marks = own_marks.data();
  }
  std::vector<double> own_work;
  double* work = r->work;
  if (work == nullptr) {
    own_work.assign(2 * static_cast<size_t>(q), 0.0);
    work = own_work.data();
  }
  return sweep_packed_stepwise(a, 0, q - 1, q, marks, work, work + q, r->tolerance, nullptr, "zd0",
                               nullptr, 0);
}

}  // namespace inference_values
