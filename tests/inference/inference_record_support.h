// What the inference tests share: the reference tables of
// tests/reference/inference/, records made from a parameter vector and its
// packed covariance, and comparisons that know the missing values.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/engine_records.h"
#include "inference/inference_record.h"
#include "qorhost/session.h"
#include "tests/support/fitted_model_builder.h"

namespace inference_test {

using Rows = std::vector<std::vector<double>>;

// The rows of tests/reference/inference/<name>.
Rows reference(const std::string& name);

// The values of row[from, from + n).
std::vector<double> slice(const std::vector<double>& row, size_t from, size_t n);

// A zeroed record with every result missing, over the p parameters b and
// their packed covariance V (null when V is empty), tolerance 1e-12 by
// default, alpha 0.05, limits wanted and buffers for q rows.
struct RecordBuffers {
  std::vector<double> rows;       // the caller's L rows
  std::vector<double> estimates;  // q values
  std::vector<double> variance;   // q(q+1)/2 values
  std::vector<double> work;       // 2q values
  std::vector<uint8_t> marks;     // q bytes
};
void make_record(InferenceRecord* r, RecordBuffers* buffers, std::vector<double>* b,
                 std::vector<double>* v, int32_t q);
// Places the q rows of L (q * p values) in the record.
void set_rows(InferenceRecord* r, RecordBuffers* buffers, const std::vector<double>& rows,
              int32_t q);

// Builds the recorded fit in a step of the session and calls body with the
// context ready for statements: the analysis prepared and its parameters,
// covariance and df data provided. Fails the test when the step fails or
// body is never called.
void with_fitted_model(
    qor::Session& session, kelvorin_test::PostfitFit which,
    const std::function<void(EngineContext*, const kelvorin_test::FittedModelFixture&)>& body);

// x is the ordinary missing value ".".
bool is_dot(double x);
bool is_plus_infinity(double x);
bool is_minus_infinity(double x);

// actual within rel (relative; absolute for an expected 0) of expected; a NaN
// expected value asks for the ordinary missing value.
::testing::AssertionResult near(double actual, double expected, double rel = 1e-9);

}  // namespace inference_test
