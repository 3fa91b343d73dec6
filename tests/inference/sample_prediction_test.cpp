// Predictions over parameter samples against R: mean, sd and
// quantile(type = 2) limits of x'beta_i (and of exp(x'beta_i)) over recorded
// MASS::mvrnorm draws, a draw with a missing parameter left out; one usable
// sample, the plain path, and a missing offset.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "design/design_records.h"
#include "engine/fit/fit_quantities.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/sample_prediction.h"
#include "numeric/links.h"
#include "tests/inference/inference_record_support.h"
#include "tests/support/host_fixture.h"

namespace {

using inference_test::is_dot;
using inference_test::near;
using inference_test::reference;
using inference_test::slice;

// The sample iterator over a list of parameter vectors, counting its calls.
struct Draws {
  std::vector<std::vector<double>> vectors;
  int calls = 0;
};
int32_t fetch(void* context, int64_t index, double* buffer) {
  auto* d = static_cast<Draws*>(context);
  ++d->calls;
  if (index < 0 || index >= static_cast<int64_t>(d->vectors.size())) return 0;
  const auto& v = d->vectors[static_cast<size_t>(index)];
  std::copy(v.begin(), v.end(), buffer);
  return 1;
}

class SamplePrediction : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    draws_.vectors = reference("mvrnorm_draws.txt");
    ctx_.model = &model_;
    ctx_.link = static_cast<int32_t>(kLinkIdentity);
    model_.tolerances[kTolSingular] = 1.110223024625157e-12;
    model_.sample_fetch = &fetch;
    model_.sample_context = &draws_;
    model_.design = &design_;
    as_.parm_count = 3;
    as_.samples_total = static_cast<int64_t>(draws_.vectors.size());
    as_.parameters = estimates_.data();
    available_[kFitParameters] = 1;
    as_.available = available_;
  }
  void TearDown() override {
    if (request_.work_pool != nullptr) wqPoolDestroy(request_.work_pool);
    HostFixture::TearDown();
  }
  Draws draws_;
  EngineContext ctx_{};
  FittedModel model_{};
  DesignState design_{};
  AnalysisState as_{};
  uint8_t available_[kAvailableFlagCount] = {};
  std::vector<double> estimates_ = {1.5, -0.4, 0.25};
  SamplePredictionSummary request_{};
};

// Each row: log link, alpha, first draw made missing, x | n, mean, sd,
// lower, upper. One request record serves every row.
TEST_F(SamplePrediction, SummariesAgreeWithR) {
  const auto rows = reference("sample_predictions.txt");
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<double> first = draws_.vectors[0];
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    std::vector<double> x = slice(c, 3, 3);
    draws_.vectors[0] = first;
    if (c[2] == 1.0) draws_.vectors[0][1] = missing::ordinary();
    ctx_.link = static_cast<int32_t>(c[0] == 1.0 ? kLinkLog : kLinkIdentity);
    request_.use_ilink = c[0] == 1.0 ? 1 : 0;
    request_.need_sd = 1;
    request_.need_limits = 1;
    request_.pred_alpha = c[1];
    request_.design_row = x.data();
    ASSERT_EQ(infer_sample_prediction(&ctx_, &as_, &request_), 0);
    EXPECT_EQ(request_.sample_count, static_cast<int64_t>(c[6]));
    EXPECT_TRUE(near(request_.pred_mean, c[7]));
    EXPECT_TRUE(near(request_.pred_sd, c[8]));
    EXPECT_TRUE(near(request_.pred_lower, c[9]));
    EXPECT_TRUE(near(request_.pred_upper, c[10]));
  }
}

// One usable sample: sd 0 and the mean that sample's prediction. Without
// any request flag on the identity link, the plain prediction whatever the
// context asks; on another link the context's plain-prediction option
// decides.
TEST_F(SamplePrediction, OneSampleAndThePlainPath) {
  std::vector<double> x = {1.0, 2.0, 0.5};
  draws_.vectors.resize(1);
  request_.need_sd = 1;
  request_.design_row = x.data();
  ASSERT_EQ(infer_sample_prediction(&ctx_, &as_, &request_), 0);
  const auto& d = draws_.vectors[0];
  EXPECT_EQ(request_.sample_count, 1);
  EXPECT_EQ(request_.pred_sd, 0.0);
  EXPECT_TRUE(near(request_.pred_mean, d[0] + 2.0 * d[1] + 0.5 * d[2], 1e-15));

  struct Case {
    const char* name;
    uint32_t link;
    uint8_t predict_linear;
    bool plain;
  };
  const Case cases[] = {{"identity", kLinkIdentity, 0, true},
                        {"identity, plain asked", kLinkIdentity, 1, true},
                        {"log", kLinkLog, 0, false},
                        {"log, plain asked", kLinkLog, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.link = static_cast<int32_t>(c.link);
    ctx_.predict_linear = c.predict_linear;
    request_.need_sd = 0;
    request_.pred_sd = 7.0;
    ASSERT_EQ(infer_sample_prediction(&ctx_, &as_, &request_), 0);
    if (c.plain) {
      EXPECT_EQ(request_.sample_count, -1);
      EXPECT_TRUE(near(request_.pred_mean, 1.5 - 0.8 + 0.125, 1e-15));
      EXPECT_EQ(request_.pred_sd, 7.0);  // not touched
    } else {
      EXPECT_EQ(request_.sample_count, 1);
      EXPECT_TRUE(is_dot(request_.pred_sd));
    }
  }
}

// A missing offset value: four missing results, no sample read.
TEST_F(SamplePrediction, MissingOffsetGivesMissingPredictions) {
  ModelVariable offset{};
  offset.value = missing::ordinary();
  design_.offset_var = &offset;
  std::vector<double> x = {1.0, 2.0, 0.5};
  request_.need_sd = 1;
  request_.need_limits = 1;
  request_.pred_alpha = 0.05;
  request_.design_row = x.data();
  ASSERT_EQ(infer_sample_prediction(&ctx_, &as_, &request_), 0);
  EXPECT_TRUE(is_dot(request_.pred_mean));
  EXPECT_TRUE(is_dot(request_.pred_sd));
  EXPECT_TRUE(is_dot(request_.pred_lower));
  EXPECT_TRUE(is_dot(request_.pred_upper));
  EXPECT_EQ(draws_.calls, 0);
  // A present offset is added to every prediction.
  offset.value = 2.0;
  request_.need_limits = 0;
  request_.need_sd = 0;
  ASSERT_EQ(infer_sample_prediction(&ctx_, &as_, &request_), 0);
  EXPECT_TRUE(near(request_.pred_mean, 2.0 + 1.5 - 0.8 + 0.125, 1e-15));
}

}  // namespace
