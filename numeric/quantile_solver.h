// The quantile solver: finds the point at which a caller's probability function
// reaches a target, by geometric expansion to a bracket and secant steps on the
// logit of the probability. The function comes as callbacks in the request;
// everything lives in the request, and the solver keeps no state between calls.
#pragma once

#include <cstdint>

struct QuantileSolveRequest;

// A callback returns 0, or nonzero for failure.
using QuantileSolveCallback = int32_t (*)(QuantileSolveRequest*);

// Owned by the caller and zeroed before use; fields in this order. "Value"
// always means the double behind the value pointer.
struct QuantileSolveRequest {
  // 0 a lower-tail probability; 1 the natural log of a lower-tail probability;
  // 2 the natural log of an upper-tail probability.
  uint32_t scale;
  // 1 additive (x of any sign, secant steps in x); 2 multiplicative (x > 0,
  // secant steps in ln x).
  int32_t step_kind;
  // Output: 0 converged in the refinement, 1 no convergence within the step
  // limits, 12345677 an invalid start. Early exits may leave it untouched.
  int32_t status;
  // Nonzero: the caller supplies both ends of a bracket (low and high points)
  // and the target in clamped_value.
  int32_t ends_given;
  // Relative tolerance on the logit scale; raised to at least 2^-26.5.
  double tolerance;
  // Relative tolerance of the second convergence test.
  double value_tolerance;
  // On entry the target; the evaluation callback writes the value at the
  // current point here.
  double* value;
  double clamped_value;
  double low_value;
  double high_value;
  double logit;
  double low_logit;
  double high_logit;
  double target_logit;
  double target;
  double up_factor;
  double down_factor;
  double low_point;
  // The point handed to the evaluation callback; the result on success.
  double current_point;
  double high_point;
  double start;
  // The smallest start accepted.
  double lower_bound;
  // The caller's record, for the callbacks.
  void* owner;
  // Set when an evaluation meets the tolerance.
  uint8_t converged;
  // May be null; may set the start and the up and down factors.
  QuantileSolveCallback start_callback;
  // Computes the value at the current point and stores it through value.
  QuantileSolveCallback evaluate;
  // Nonzero enables the bisection safeguard of the refinement.
  uint8_t midpoint_safeguard;
};

// The status of an invalid start (a missing value behind the value pointer, or
// a start below the lower bound).
inline constexpr int32_t kQuantileSolveInvalidStart = 12345677;

// Returns 0 with the solution in current_point, or 1: a callback failed (status
// untouched), a null value pointer or an unknown scale, an invalid start or no
// convergence (told apart by the status field).
int32_t quantile_solve(QuantileSolveRequest* request);
