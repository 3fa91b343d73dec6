// The quantile solver.
//
// Every value is clamped and turned into the logit L of the lower-tail
// probability it stands for, so L increases with x on every scale:
//   scale 0, a probability v clamped into [2^-53, 0.999999999]: L = ln(v/(1 - v));
//   scale 1, ln F with v <= -2^-52: L = v - ln(-expm1(v));
//   scale 2, ln(1 - F) with v <= -2^-52: L = ln(-expm1(v)) - v.
// The start is expanded geometrically (at most 70 steps) until the target is
// bracketed; secant steps on (x, L), or (ln x, L) for multiplicative steps
// (each at most a factor e^5), then refine it for at most 70 iterations, with
// an optional midpoint safeguard. An evaluation whose value meets the tolerance
// ends the search at once.
//
// A secant step that moves by less than the tolerance is accepted without an
// evaluation. For multiplicative steps the step is the log of a ratio, so it is
// compared with the tolerance as a relative step: min(1, |x|) times the
// tolerance, never more.
#include "numeric/quantile_solver.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/kernel/vector.h"
#include "numeric/exp_pow.h"

namespace {

constexpr double kMinimumTolerance = 1.053671212772351e-8;  // 2^-26.5
constexpr double kProbabilityFloor = 1.110223024625157e-16;
constexpr double kProbabilityCeiling = 0.999999999;
constexpr double kLogProbabilityCeiling = -2.220446049250314e-16;
constexpr int kMaxSteps = 70;
constexpr int kMaxMidpointMoves = 10;
constexpr double kMaxMultiplicativeStep = 5.0;

enum class Evaluation { kContinue, kConverged, kFailed };

class Solver {
 public:
  explicit Solver(QuantileSolveRequest* r) : r_(r) {}

  int32_t run();

 private:
  // The value clamped for its scale.
  double clamp(double v) const {
    if (r_->scale == 0) {
      return std::clamp(v, kProbabilityFloor, kProbabilityCeiling);
    }
    return std::min(v, kLogProbabilityCeiling);
  }

  // The logit of the lower-tail probability that v stands for.
  double logit_of(double v) const {
    switch (r_->scale) {
      case 0:
        return std::log(v / (1.0 - v));
      case 1:
        return v - std::log(-exp_minus_one(v));
      default:
        return std::log(-exp_minus_one(v)) - v;
    }
  }

  // Evaluates at x and returns the call's result when that ends it: 1 for a
  // failed callback, 0 for a value that meets the tolerance.
  std::optional<int32_t> evaluate_or_stop(double x) {
    switch (evaluate_at(x)) {
      case Evaluation::kFailed:
        return 1;
      case Evaluation::kConverged:
        return 0;
      case Evaluation::kContinue:
        break;
    }
    return std::nullopt;
  }

  // Evaluates at x: the clamped value and its logit land in the request.
  Evaluation evaluate_at(double x) {
    r_->current_point = x;
    if (r_->evaluate(r_) != 0) {
      return Evaluation::kFailed;
    }
    const double v = *r_->value;
    r_->clamped_value = clamp(v);
    r_->logit = logit_of(r_->clamped_value);
    const double t = r_->target_logit;
    const bool met =
        r_->scale == 0
            ? std::fabs(r_->target) * r_->tolerance > std::fabs(r_->clamped_value - r_->target)
            : std::max(1.0, std::fabs(t)) * r_->tolerance > std::fabs(r_->logit - t);
    if (met) {
      r_->converged = 1;
      return Evaluation::kConverged;
    }
    return Evaluation::kContinue;
  }

  void set_target(double target) {
    r_->target = target;
    r_->target_logit = logit_of(target);
  }

  // Ends the call with a status.
  int32_t finish(int32_t status) {
    r_->status = status;
    return status == 0 ? 0 : 1;
  }

  int32_t bracket();
  int32_t refine();

  QuantileSolveRequest* r_;
};

// Returns -1 to go on to the refinement, else the call's result.
int32_t Solver::bracket() {
  double x = r_->start;
  r_->high_point = x;
  if (const auto stop = evaluate_or_stop(x)) {
    return *stop;
  }
  const bool target_above = r_->clamped_value < r_->target;
  const bool target_below = r_->clamped_value > r_->target;
  if (!target_above && !target_below) {
    r_->low_point = r_->high_point = x;
    r_->low_value = r_->high_value = r_->clamped_value;
    r_->low_logit = r_->high_logit = r_->logit;
    return -1;
  }
  // Moving towards larger values: the up factor on the rising scales 0 and 1,
  // the down factor on scale 2, whose value falls with x.
  const bool rising = r_->scale != 2;
  const double factor = target_above == rising ? r_->up_factor : r_->down_factor;
  for (int step = 1; step <= kMaxSteps; ++step) {
    const double previous_value = r_->clamped_value;
    const double previous_logit = r_->logit;
    if (target_above) {
      r_->low_point = x;
      r_->low_value = previous_value;
      r_->low_logit = previous_logit;
    } else {
      r_->high_point = x;
      r_->high_value = previous_value;
      r_->high_logit = previous_logit;
    }
    x *= factor;
    (target_above ? r_->high_point : r_->low_point) = x;
    if (const auto stop = evaluate_or_stop(x)) {
      return *stop;
    }
    if (target_above) {
      r_->high_value = r_->clamped_value;
      r_->high_logit = r_->logit;
    } else {
      r_->low_value = r_->clamped_value;
      r_->low_logit = r_->logit;
    }
    const bool crossed =
        target_above ? !(r_->clamped_value < r_->target) : !(r_->clamped_value > r_->target);
    if (crossed) {
      return step >= kMaxSteps - 1 ? finish(1) : -1;
    }
  }
  return finish(1);
}

int32_t Solver::refine() {
  const double t = r_->target_logit;
  const double within = std::fabs(t) * r_->tolerance;
  if (std::fabs(r_->low_logit - t) <= within) {
    r_->current_point = r_->low_point;
    return 0;
  }
  if (std::fabs(r_->high_logit - t) <= within) {
    r_->current_point = r_->high_point;
    return 0;
  }
  double xa = r_->low_point;
  double la = r_->low_logit;
  double xb = r_->high_point;
  double lb = r_->high_logit;
  for (int iteration = 0; iteration < kMaxSteps; ++iteration) {
    if (lb == la) {
      r_->current_point = xb;
      return finish(std::fabs(lb - t) < within ? 0 : 1);
    }
    double d;
    double x_new;
    if (r_->step_kind == 1) {
      d = (xb - xa) * (t - la) / (lb - la);
      x_new = xa + d;
    } else {
      if (xb <= 0.0) {
        return finish(1);
      }
      d = std::min(kMaxMultiplicativeStep, std::log(xb / xa) * (t - la) / (lb - la));
      x_new = xa * exp_checked(d);
    }
    const double step_scale =
        r_->step_kind == 1 ? std::fabs(x_new) : std::min(1.0, std::fabs(x_new));
    if (step_scale * r_->tolerance > std::fabs(d) ||
        std::max(std::fabs(t), std::fabs(lb)) * r_->value_tolerance > std::fabs(t - lb)) {
      r_->current_point = x_new;
      return finish(0);
    }
    if (const auto stop = evaluate_or_stop(x_new)) {
      return *stop;
    }
    double x_kept = x_new;
    double value_kept = r_->clamped_value;
    double logit_kept = r_->logit;
    if (r_->midpoint_safeguard != 0) {
      const double logit_new = logit_kept;
      double mid = (r_->low_point + r_->high_point) / 2.0;
      if (const auto stop = evaluate_or_stop(mid)) {
        return *stop;
      }
      for (int move = 0; move < kMaxMidpointMoves && r_->logit == logit_new; ++move) {
        mid = (mid + (logit_new == r_->high_logit ? r_->low_point : r_->high_point)) / 2.0;
        if (const auto stop = evaluate_or_stop(mid)) {
          return *stop;
        }
      }
      if (std::fabs(r_->logit - t) < std::fabs(logit_new - t) ||
          (logit_new == lb && std::fabs(logit_new - t) >= within)) {
        x_kept = mid;
        value_kept = r_->clamped_value;
        logit_kept = r_->logit;
      }
    }
    if (value_kept < r_->target) {
      r_->low_point = x_kept;
      r_->low_value = value_kept;
      r_->low_logit = logit_kept;
    } else if (value_kept > r_->target) {
      r_->high_point = x_kept;
      r_->high_value = value_kept;
      r_->high_logit = logit_kept;
    } else {
      r_->low_point = r_->high_point = r_->current_point = x_kept;
      r_->low_value = r_->high_value = value_kept;
      r_->low_logit = r_->high_logit = logit_kept;
      return finish(0);
    }
    xa = xb;
    la = lb;
    xb = x_kept;
    lb = logit_kept;
  }
  return finish(1);
}

int32_t Solver::run() {
  if (r_->value == nullptr || r_->scale > 2) {
    return 1;
  }
  r_->converged = 0;
  set_target(*r_->value);
  r_->tolerance = std::max(r_->tolerance, kMinimumTolerance);

  if (r_->start_callback != nullptr && r_->start_callback(r_) != 0) {
    return 1;
  }
  if (r_->step_kind == 1) {
    if (const auto stop = evaluate_or_stop(0.0)) {
      return *stop;
    }
    const double at_zero = *r_->value;
    // Whether the quantile lies below 0: the value at 0 is already past the
    // target on the side of larger values.
    const bool below_zero = r_->scale == 2 ? r_->target > at_zero : at_zero > r_->target;
    const bool above_zero = r_->scale == 2 ? r_->target < at_zero : at_zero < r_->target;
    if (below_zero) {
      r_->start = -std::fabs(r_->start);
      std::swap(r_->up_factor, r_->down_factor);
    } else if (above_zero) {
      r_->start = std::fabs(r_->start);
    }
  }

  if (r_->ends_given != 0) {
    set_target(r_->clamped_value);
    for (const bool low : {true, false}) {
      if (const auto stop = evaluate_or_stop(low ? r_->low_point : r_->high_point)) {
        return *stop;
      }
      (low ? r_->low_value : r_->high_value) = r_->clamped_value;
      (low ? r_->low_logit : r_->high_logit) = r_->logit;
    }
    return refine();
  }

  if (vec_any_missing(r_->value, 1) != 0 || r_->start < r_->lower_bound) {
    return finish(kQuantileSolveInvalidStart);
  }
  const int32_t bracketed = bracket();
  return bracketed >= 0 ? bracketed : refine();
}

}  // namespace

int32_t quantile_solve(QuantileSolveRequest* request) { return Solver(request).run(); }
