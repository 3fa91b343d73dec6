// Trapezoidal integration on transformed infinite grids.
//
// The integral is approximated by h times the sum of the weighted integrand
// over a grid t0 + k h in a grid variable: t itself on the whole line
// (transform 1), u = e^s with x = a + u on (a, infinity) (transform 2, weight
// u), or u = e^s with x = (a + b u)/(1 + u) on (a, b) (transform 3, weight
// u/(1 + u)^2, times b - a). For integrands that are smooth and decay fast in
// the grid variable the trapezoidal rule converges exponentially in 1/h, so
// each halving of the step roughly doubles the number of correct digits; the
// refinement stops when two levels agree to tol^(1/2) (or tol^(3/4)), which
// then leaves the newer estimate near tol. Measured on closed-form integrals
// (tests/numeric/integrate_test.cpp): within 1e-14 relative on bumps centred at
// their peak.
//
// The outward sweeps stop on a side when the last three terms together fall
// below tol/3 of the sum. In scaled mode the integrand reports each value
// relative to base^(running exponent) and the integrator rescales what it has
// summed whenever that exponent moves, so integrands far outside the double
// range are summed without overflow.
#include "numeric/integrate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/missing.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"

namespace {

constexpr double kHuge = 1.3407807929943e154;
constexpr double kNearLimit = 1.053671212772351e-8;  // 2^-26.5
constexpr double kTailFraction = 0.33333333333333;
constexpr double kExponentLimit = 2147483647.0;
constexpr int32_t kStartPoints = 10000;
constexpr int32_t kLeastPointsAllowed = 32767;

enum class Step { kOk, kFail };

class Integrator {
 public:
  Integrator(IntegralRequest* r, void* pass_through) : r_(r), pass_(pass_through) {}

  int32_t adaptive(double* result);
  int32_t one_level(bool first);

 private:
  void set_up_scaling() {
    if (r_->scaled_mode != 0) {
      r_->log_base = std::log(r_->base);
      r_->inverse_log_base = 1.0 / r_->log_base;
    }
  }

  // Converts the centre, given as a point, to its grid coordinate.
  void set_up_centre() {
    const double a = r_->lower_limit;
    const double b = r_->upper_limit;
    switch (r_->transform) {
      case 2: {
        const double u0 = r_->centre - a;
        r_->centre = u0 > 0.0 ? u0 : r_->initial_step;
        break;
      }
      case 3: {
        r_->width = b - a;
        const double x = r_->centre;
        const double ratio = (x - a) / (b - x);
        r_->centre =
            (std::fabs(b - x) <= std::fabs(b) * kNearLimit || !(ratio >= 0.0)) ? 1.0 : ratio;
        break;
      }
      default:
        break;
    }
  }

  // The grid coordinate at offset s (in units of the grid variable) from the
  // centre.
  double coordinate(double s) const {
    if (r_->transform == 1) {
      return r_->centre + s;
    }
    return s > kLogLargest ? kLargestDouble : r_->centre * exp_checked(s);
  }

  // The final factor of a sum: b - a for transform 3.
  double width_factor() const { return r_->transform == 3 ? r_->width : 1.0; }

  // The base-log comparison value of an estimate in scaled mode, the estimate
  // itself otherwise.
  double comparison(double estimate) const {
    if (r_->scaled_mode == 0) {
      return estimate;
    }
    return std::log(std::fabs(estimate)) * r_->inverse_log_base + r_->held_exponent;
  }

  // Brings everything summed so far to the integrand's running exponent.
  Step rescale() {
    if (r_->scaled_mode == 0 || r_->running_exponent == r_->held_exponent) {
      return Step::kOk;
    }
    const double e = (static_cast<double>(r_->held_exponent) - r_->running_exponent) * r_->log_base;
    if (e > kLogLargest) {
      return Step::kFail;
    }
    const double factor = e < kLogSmallestNormal ? 0.0 : exp_checked(e);
    r_->sum *= factor;
    r_->estimate *= factor;
    centre_value_ *= factor;
    for (int i = 0; i < real_terms_; ++i) {
      terms_[2 - i] *= factor;
    }
    r_->held_exponent = r_->running_exponent;
    return Step::kOk;
  }

  // The weighted integrand at grid coordinate c into *value.
  Step evaluate(double c, double* value) {
    if (!(std::fabs(c) <= kHuge)) {
      return Step::kFail;
    }
    const double a = r_->lower_limit;
    const double b = r_->upper_limit;
    double x = c;
    double weight = 1.0;
    bool at_limit = false;
    if (r_->transform == 2) {
      x = a + c;
      weight = c;
      at_limit = x == a;
    } else if (r_->transform == 3) {
      x = (a + b * c) / (1.0 + c);
      weight = c / (1.0 + c) / (1.0 + c);
      // Rounding may carry a mapped point onto a limit or just past it.
      at_limit = !(x > a && x < b);
    }
    if (at_limit) {
      // The point is not evaluated: a value still large there means the
      // integrand was cut off.
      r_->limit_hit = 1;
      r_->limit_point = x;
      r_->limit_value = r_->last_value;
      if (std::fabs(r_->last_value) > std::fabs(r_->reference) * r_->tolerance &&
          r_->strict_limits != 0) {
        return Step::kFail;
      }
      *value = 0.0;
      return Step::kOk;
    }
    double f = 0.0;
    if (r_->integrand(x, r_->user_data, &f, pass_) != 0 || r_->error_flag != 0) {
      return Step::kFail;
    }
    if (rescale() == Step::kFail) {
      r_->error_flag = 1;
      return Step::kFail;
    }
    // A missing or non-finite value cannot be summed: the integral fails.
    if (missing::is_missing(f)) {
      return Step::kFail;
    }
    *value = f * weight;
    r_->last_value = *value;
    return Step::kOk;
  }

  // Evaluates the centre; the weighted value lands in centre_value_.
  Step evaluate_centre() {
    centre_value_ = 0.0;
    double v = 0.0;
    if (evaluate(r_->centre, &v) == Step::kFail) {
      return Step::kFail;
    }
    if (!(std::fabs(v) >= 1.0 / (r_->tolerance * kLargestDouble)) || r_->error_flag != 0) {
      return Step::kFail;
    }
    centre_value_ = v;
    return Step::kOk;
  }

  // One outward sweep at the current step, upwards (direction +1) or
  // downwards (-1), adding to the sum. With the tail test the sweep ends once
  // the last three terms are below tol/3 of the sum and records how many
  // points it used in *count; otherwise it runs over *count + 1 points.
  Step sweep(int direction, int32_t* count, bool tail_test) {
    real_terms_ = 0;
    terms_[0] = terms_[1] = terms_[2] = kHuge;
    const int64_t limit = static_cast<int64_t>(std::max(*count, 0)) + 1;
    for (int64_t k = 1; k <= limit; ++k) {
      double v = 0.0;
      if (evaluate(coordinate(direction * static_cast<double>(k) * r_->step), &v) == Step::kFail) {
        return Step::kFail;
      }
      r_->sum += v;
      if (!(std::fabs(r_->sum) <= kHuge)) {
        r_->error_flag = 1;
        return Step::kFail;
      }
      terms_[0] = terms_[1];
      terms_[1] = terms_[2];
      terms_[2] = std::fabs(v);
      real_terms_ = std::min(real_terms_ + 1, 3);
      if (tail_test && r_->tail_factor * std::fabs(r_->sum) >= terms_[0] + terms_[1] + terms_[2]) {
        *count = static_cast<int32_t>(k);
        return Step::kOk;
      }
    }
    return Step::kOk;
  }

  // The sum of the midpoints between the grid points of one side and one
  // beyond the last: n points at (j - 1/2) h_old, j = 1..n.
  Step midpoints(int direction, int32_t n, double h_old) {
    for (int32_t j = 1; j <= n; ++j) {
      double v = 0.0;
      if (evaluate(coordinate(direction * (j - 0.5) * h_old), &v) == Step::kFail) {
        return Step::kFail;
      }
      r_->sum += v;
      if (!(std::fabs(r_->sum) <= kHuge)) {
        r_->error_flag = 1;
        return Step::kFail;
      }
    }
    return Step::kOk;
  }

  IntegralRequest* r_;
  void* pass_;
  double centre_value_ = 0.0;
  double terms_[3] = {kHuge, kHuge, kHuge};
  int real_terms_ = 0;
};

int32_t Integrator::adaptive(double* result) {
  IntegralRequest& r = *r_;
  r.estimate = 0.0;
  r.sum = 0.0;
  r.points_above = kStartPoints;
  r.points_below = kStartPoints;
  r.halvings_done = 0;
  r.tail_factor = kTailFraction * r.tolerance;
  const double refine_tolerance = r.precision_word == kIntegralFinePrecision
                                      ? std::pow(r.tolerance, 0.75)
                                      : std::sqrt(r.tolerance);
  set_up_scaling();
  r.held_exponent = r.running_exponent;
  r.step = r.initial_step;
  r.half_step = r.initial_step;
  set_up_centre();

  r.reference = r.scaled_mode != 0 ? r.running_exponent + 1.0 : 1.0;
  if (evaluate_centre() == Step::kFail) {
    return 1;
  }
  if (r.scaled_mode != 0) {
    r.reference = r.running_exponent + 1.0;
  }
  if (sweep(+1, &r.points_above, true) == Step::kFail) {
    return 1;
  }
  r.reference = r.scaled_mode != 0 ? r.sum + r.held_exponent : r.sum;
  if (sweep(-1, &r.points_below, true) == Step::kFail) {
    return 1;
  }
  r.estimate = (r.sum + centre_value_) * r.step * width_factor();
  r.reference = r.scaled_mode != 0 ? r.estimate + r.held_exponent : r.estimate;

  int32_t working_above = r.points_above;
  int32_t working_below = r.points_below;
  const int32_t allowed = std::max(r.points_allowed, kLeastPointsAllowed);
  for (int32_t level = 1; level <= r.halvings_allowed; ++level) {
    r.halvings_done = level;
    if (r.points_above > allowed || r.points_below > allowed) {
      return 1;
    }
    const double old_value = comparison(r.estimate);
    const double h_old = r.step;
    r.step = h_old / 2.0;
    r.half_step = r.step / 2.0;
    r.sum = 0.0;
    if (midpoints(+1, working_above + 1, h_old) == Step::kFail ||
        midpoints(-1, working_below + 1, h_old) == Step::kFail) {
      return 1;
    }
    r.points_above += working_above + 1;
    r.points_below += working_below + 1;
    working_above *= 2;
    working_below *= 2;
    r.estimate = (r.estimate + h_old * r.sum * width_factor()) / 2.0;
    const double new_value = comparison(r.estimate);
    const double change = std::fabs(old_value - new_value);
    r.relative_change = new_value == 0.0 ? kHuge : change / std::fabs(new_value);
    bool converged = false;
    if (r.test_kind == 0) {
      converged = change < std::max(refine_tolerance * std::fabs(new_value), r.tolerance);
    } else if (r.test_kind == 1) {
      converged =
          change < refine_tolerance * std::fabs(new_value) ||
          (r.scaled_mode != 0 && r.absolute_stop != 0 && std::fabs(new_value) < r.tolerance);
    }
    if (converged) {
      *result = r.estimate;
      return 0;
    }
  }
  return 1;
}

int32_t Integrator::one_level(bool first) {
  IntegralRequest& r = *r_;
  set_up_scaling();
  r.sum = 0.0;
  centre_value_ = 0.0;
  if (first) {
    r.tail_factor = kTailFraction * r.tolerance;
    r.held_exponent = r.running_exponent;
    set_up_centre();
    r.estimate = 0.0;
    if (evaluate_centre() == Step::kFail) {
      return 1;
    }
    r.estimate = centre_value_;
  }
  if (sweep(+1, &r.points_above, first) == Step::kFail ||
      sweep(-1, &r.points_below, first) == Step::kFail) {
    return 1;
  }
  if (first) {
    // The centre value was held in the estimate field, rescaled with the sums.
    centre_value_ = r.estimate;
  }
  r.estimate = (r.sum + centre_value_) * r.half_step * width_factor();
  r.reference = r.scaled_mode != 0 ? r.estimate + r.held_exponent : r.estimate;
  return 0;
}

}  // namespace

int32_t integrate_adaptive(IntegralRequest* request, double* result) {
  return Integrator(request, nullptr).adaptive(result);
}

int32_t integrate_one_level(int32_t first, IntegralRequest* request, void* /*spare*/,
                            void* pass_through) {
  return Integrator(request, pass_through).one_level(first != 0);
}

int32_t integral_store_scaled(IntegralRequest* request, double log_value, double* result) {
  if (std::isnan(log_value)) {
    request->error_flag = 1;
    return 1;
  }
  const double inverse_log_base =
      request->inverse_log_base != 0.0 ? request->inverse_log_base : 1.0;
  const double log_base = request->log_base != 0.0 ? request->log_base : 1.0;
  const double in_base = log_value * inverse_log_base;
  if (in_base > request->running_exponent) {
    if (!(std::fabs(in_base) < kExponentLimit)) {
      request->error_flag = 1;
      return 1;
    }
    request->running_exponent = static_cast<int32_t>(std::trunc(in_base));
  }
  const double e = (in_base - request->running_exponent) * log_base;
  *result = e < kLogSmallestNormal ? 0.0 : exp_checked(e);
  return 0;
}
