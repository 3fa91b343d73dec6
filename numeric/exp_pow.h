// The engine's own exponential and power. Overflow is not returned as a value:
// it raises the platform's floating-point overflow exception, which ends the
// step. Callers that must go on guard their arguments with 709.782712893384
// (giving .I) and -708.3964185 (giving 0) before calling.
#pragma once

// The guard thresholds of callers that must go on: the natural logarithm of
// the largest double, above which a result is .I (or the largest double), and
// that of the smallest normal double, below which e^x is taken as 0.
inline constexpr double kLogLargest = 709.782712893384;
inline constexpr double kLogSmallestNormal = -708.3964185;

// e^x. Raises the overflow exception for x above 709.78271289339.
double exp_checked(double x);

// x^y. Raises the overflow exception on overflow and the domain exception
// (0xE0000001) for a negative x with a fractional or huge y.
double pow_checked(double x, double y);

// ln(1 + x), without cancellation for small x.
double log_one_plus(double x);

// e^x - 1, without cancellation for small x.
double exp_minus_one(double x);

// ln(1 - e^v) for a log probability v <= 0: the log of the complementary
// probability, as log_one_plus(-e^v).
double log_one_minus_exp(double v);
