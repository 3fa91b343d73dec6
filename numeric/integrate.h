// Trapezoidal integrators on transformed infinite grids: the integral of a
// positive, unimodal function over the whole real line, over (a, infinity) or
// over (a, b), by the trapezoidal rule on an equally spaced grid in a
// transformed variable laid outward from a centre near the peak and refined by
// halving the step. Integrands whose values span more than the double range
// report them in a scaled form, relative to a running power of a base. The
// request holds all state; nothing is allocated and no message is issued.
#pragma once

#include <cstdint>

struct IntegralRequest;

// Computes f(x) and stores it through result; returns 0, or nonzero to end the
// integration with failure. The fourth argument is a pass-through value that
// integrate_one_level hands on (null from integrate_adaptive). In scaled mode
// the integrand stores f(x) / base^(running exponent), raising the running
// exponent first when ln f(x) exceeds it (integral_store_scaled does both).
using Integrand = int32_t (*)(double x, void* user_data, double* result, void* pass_through);

// Owned by the caller and zeroed before use; fields in this order.
struct IntegralRequest {
  double sum;            // running sum of the current sweep (work)
  double tolerance;      // relative tolerance tol
  double tail_factor;    // tol / 3
  double last_value;     // last integrand value times the weight (work)
  double reference;      // magnitude against which a value at a limit is judged
  double lower_limit;    // a (transforms 2 and 3)
  double upper_limit;    // b (transform 3)
  double width;          // b - a (transform 3)
  double estimate;       // current estimate; the result of integrate_one_level
  int32_t points_below;  // points on each side of the centre
  int32_t points_above;
  int32_t error_flag;     // set on overflow or by the integrand; ends the call
  int32_t strict_limits;  // a non-negligible value at a limit point is an error
  // The centre: given as a point x, held as the grid coordinate (transform 1:
  // x; 2: x - a; 3: (x - a)/(b - x)).
  double centre;
  double initial_step;
  double step;
  double half_step;
  int32_t halvings_allowed;
  int32_t halvings_done;   // output
  int32_t transform;       // 1 whole line, 2 (a, infinity), 3 (a, b)
  int32_t test_kind;       // convergence test of the refinement: 0 or 1
  double relative_change;  // output: |old - new| / |new| of the last refinement
  double base;             // base of the scaled form
  double inverse_log_base;
  int32_t held_exponent;     // the exponent at which the sums are held
  int32_t running_exponent;  // the one the integrand last raised
  int32_t scaled_mode;
  void* user_data;
  Integrand integrand;
  double log_base;
  int32_t points_allowed;  // per side; never fewer than 32767
  int32_t absolute_stop;   // test kind 1, scaled: also stop when |ln estimate| < tol
  int32_t precision_word;  // kIntegralFinePrecision: refinement test tol^(3/4)
  int32_t limit_hit;       // output: a grid point fell on a limit
  double limit_point;
  double limit_value;
};

// The precision word that selects tol^(3/4) instead of tol^(1/2) as the
// refinement tolerance.
inline constexpr int32_t kIntegralFinePrecision = 1234567;

// Integrates; returns 0 with the integral in *result (in scaled mode the
// integral divided by base^held_exponent), or 1.
int32_t integrate_adaptive(IntegralRequest* request, double* result);

// One trapezoidal sum at the current step into the estimate field (and the
// reference field, plus the held exponent in scaled mode). first nonzero:
// the centre is set up and evaluated first and the sweeps may end early by the
// tail test; zero: the centre field is taken as a grid coordinate and no
// centre value is added. spare is not used. Returns 0, or 1.
int32_t integrate_one_level(int32_t first, IntegralRequest* request, void* spare,
                            void* pass_through);

// For a scaled integrand: stores e^(log_value) relative to the request's
// running exponent into *result, raising the running exponent to the integer
// part of the value's base-log when that exceeds it. Returns 0, or 1 (the
// error flag set) when that base-log is not below 2147483647 in magnitude.
int32_t integral_store_scaled(IntegralRequest* request, double log_value, double* result);
