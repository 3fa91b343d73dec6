/*
 * Builds inference records by hand for the tests, runs a test body on a fitted model, and compares
 * results with the missing values in mind. make_record fills a record and ends in set_rows, which
 * sizes the caller's buffers and points the record into them. The record owns none of this memory,
 * so the buffers and the parameter and covariance vectors must outlive it and keep their size.
 */
#include "tests/inference/inference_record_support.h"

#include <cmath>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "host/missing.h"
#include "inference/inference_kernel.h"
#include "tests/support/reference_data.h"

namespace inference_test {

Rows reference(const std::string& name) {
  return kelvorin_test::read_reference_rows("inference/" + name);
}

std::vector<double> slice(const std::vector<double>& row, size_t from, size_t n) {
  return {row.begin() + static_cast<std::ptrdiff_t>(from),
          row.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// A second call with another q resizes the buffers and renews the pointers, so ones copied from
// the record earlier may dangle. For q = 3 the packed variance and the work area take 6 values
// each; q = 0 still gets one or two elements, which keeps the result pointers from being null.
void set_rows(InferenceRecord* r, RecordBuffers* buffers, const std::vector<double>& rows,
              int32_t q) {
  buffers->rows = rows;
  buffers->estimates.assign(static_cast<size_t>(q > 0 ? q : 1), 0.0);
  buffers->variance.assign(static_cast<size_t>(q > 0 ? q * (q + 1) / 2 : 1), 0.0);
  buffers->work.assign(static_cast<size_t>(q > 0 ? 2 * q : 2), 0.0);
  buffers->marks.assign(static_cast<size_t>(q > 0 ? q : 1), '0');
  r->row_count = q;
  r->df_num = q;
  r->l_rows = buffers->rows.data();
  r->estimate_vec = buffers->estimates.data();
  r->variance_packed = buffers->variance.data();
  r->work = buffers->work.data();
  r->singular_marks = buffers->marks.data();
}

void make_record(InferenceRecord* r, RecordBuffers* buffers, std::vector<double>* b,
                 std::vector<double>* v, int32_t q) {
  // Zeroing comes first, as it would wipe out the missing values that infer_reset_results puts in
  // the results.
  std::memset(r, 0, sizeof(*r));
  infer_reset_results(r);
  r->param_count = static_cast<int32_t>(b->size());
  r->estimates = b->data();
  r->covariance = v->empty() ? nullptr : v->data();
  r->tolerance = 1e-12;
  r->df_max = missing::ordinary();
  r->scale_var = 1.0;
  r->pred_weight = 1.0;
  r->f_adjust_factor = 1.0;
  r->alpha = 0.05;
  r->want_limits = 1;
  set_rows(r, buffers, std::vector<double>(static_cast<size_t>(q) * b->size(), 0.0), q);
}

void with_fitted_model(
    qor::Session& session, kelvorin_test::PostfitFit which,
    const std::function<void(EngineContext*, const kelvorin_test::FittedModelFixture&)>& body) {
  const auto f = kelvorin_test::load_fitted_model(which);
  bool ready = false;
  const int failed = kelvorin_test::build_fitted_model(session, f, {}, [&](EngineContext* ctx) {
    // Set before the assertions: a failed ASSERT leaves only this lambda and is reported by
    // itself, so ready tells just whether the callback ran.
    ready = true;
    ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
    ASSERT_EQ(fit_quantity_ensure(ctx, kCodeParameters, false), 0);
    ASSERT_EQ(fit_quantity_ensure(ctx, kCodeCovariance, false), 0);
    if (f.kr) {
      ASSERT_EQ(fit_quantity_ensure(ctx, kCodeKRSatInfo, false), 0);
    }
    body(ctx, f);
  });
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(ready);
}

// Compares bits, because a NaN equals nothing under == and another missing code must not pass.
bool is_dot(double x) { return missing::bits_of(x) == missing::kOrdinaryBits; }
bool is_plus_infinity(double x) {
  return missing::bits_of(x) == missing::bits_of(missing::overflow());
}
bool is_minus_infinity(double x) {
  return missing::bits_of(x) == missing::bits_of(missing::negative_overflow());
}

::testing::AssertionResult near(double actual, double expected, double rel) {
  if (std::isnan(expected)) {
    if (is_dot(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not the missing value";
  }
  // Caught before the arithmetic so that the failure names the missing code.
  if (missing::is_missing(actual)) {
    return ::testing::AssertionFailure()
           << "missing (code " << missing::code(actual) << ") against " << expected;
  }
  // With rel 1e-9 an expected 200 allows 2e-7 and an expected 0 allows 1e-9.
  const double scale = expected != 0.0 ? std::fabs(expected) : 1.0;
  if (std::fabs(actual - expected) <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::hexfloat << actual << " against " << expected << std::defaultfloat << " ("
         << actual << " vs " << expected << ")";
}

}  // namespace inference_test
