// Result scales against R: the inverse links of make.link (mean, delta-method
// standard error, limits in order), the edge cases of the direction rules
// and of the bounded exponential, generalized-logit probabilities of
// nnet::multinom with their delta-method limits, and the zero-inflated mean
// of pscl::zeroinfl, on the builder's models of those fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/missing.h"
#include "inference/inference_kernel.h"
#include "inference/result_scales.h"
#include "numeric/links.h"
#include "store/analysis_state.h"
#include "store/members.h"
#include "tests/inference/inference_record_support.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"

namespace {

using inference_test::is_dot;
using inference_test::is_plus_infinity;
using inference_test::near;
using inference_test::RecordBuffers;
using inference_test::reference;
using inference_test::slice;

// A context with a link and the fit's link threshold.
struct LinkContext {
  EngineContext ctx{};
  FittedModel model{};
  LinkContext(int32_t link, double power) {
    ctx.link = link;
    ctx.link_power = power;
    ctx.model = &model;
    model.tolerances[kTolSingular] = 1.110223024625157e-12;
  }
};

// A record holding only linear-scale results.
InferenceRecord linear_results(double estimate, double se, double lower, double upper) {
  InferenceRecord r{};
  infer_reset_results(&r);
  r.estimate = estimate;
  r.std_err = se;
  r.lower = lower;
  r.upper = upper;
  r.want_limits = 1;
  return r;
}

// Each row: link, power, eta, stderr, lower, upper | mu, stderr_mu, and the
// mean-scale limits in increasing order.
TEST(ResultScales, InverseLinksAgreeWithMakeLink) {
  const auto rows = reference("inverse_links.txt");
  ASSERT_EQ(rows.size(), 30u);
  for (const auto& c : rows) {
    SCOPED_TRACE(::testing::Message() << "link " << c[0] << " power " << c[1] << " eta " << c[2]);
    LinkContext lc(static_cast<int32_t>(c[0]), std::isnan(c[1]) ? missing::ordinary() : c[1]);
    InferenceRecord r = linear_results(c[2], c[3], c[4], c[5]);
    infer_ilink_scale(&lc.ctx, &r, 1, 1);
    EXPECT_TRUE(near(r.mu, c[6]));
    EXPECT_TRUE(near(r.std_err_mu, c[7]));
    EXPECT_TRUE(near(r.lower_mu, c[8]));
    EXPECT_TRUE(near(r.upper_mu, c[9]));
  }
}

// Limits through the direction rules and the ordering test.
TEST(ResultScales, MeanScaleLimitDirections) {
  const double M = std::nan("");
  struct Case {
    const char* name;
    int32_t link;
    double power;
    double estimate, lower, upper;
    double lower_mu, upper_mu;
  };
  const Case cases[] = {
      {"reciprocal (0.5, 2), exchanged", kLinkReciprocal, M, 1.0, 0.5, 2.0, 0.5, 2.0},
      {"reciprocal (-1, 2), kept in order", kLinkReciprocal, M, 1.0, -1.0, 2.0, -1.0, 0.5},
      {"power 1/2, both negative", kLinkPower, 0.5, -2.0, -3.0, -1.0, 1.0, 9.0},
      {"power 1/2, both positive", kLinkPower, 0.5, 2.0, 1.0, 3.0, 1.0, 9.0},
      {"power -1/2, both positive", kLinkPower, -0.5, 2.0, 1.0, 4.0, 1.0 / 16.0, 1.0},
      {"power -2: 1/sqrt", kLinkPowerMinusTwo, M, 2.0, 1.0, 4.0, 0.5, 1.0},
      {"reciprocal, upper only", kLinkReciprocal, M, 2.0, M, 4.0, 0.25, M},
      {"reciprocal, lower only", kLinkReciprocal, M, 2.0, 1.0, M, M, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkContext lc(c.link, std::isnan(c.power) ? missing::ordinary() : c.power);
    InferenceRecord r =
        linear_results(c.estimate, 0.1, std::isnan(c.lower) ? missing::ordinary() : c.lower,
                       std::isnan(c.upper) ? missing::ordinary() : c.upper);
    infer_ilink_scale(&lc.ctx, &r, 1, 1);
    EXPECT_TRUE(near(r.lower_mu, c.lower_mu, 1e-15));
    EXPECT_TRUE(near(r.upper_mu, c.upper_mu, 1e-15));
  }
}

// Infinite limits on the log link, and the bounds of the exponential.
TEST(ResultScales, InfiniteLimitsAndExponentialBounds) {
  LinkContext lc(kLinkLog, missing::ordinary());
  InferenceRecord r = linear_results(1.0, 0.5, missing::negative_overflow(), missing::overflow());
  infer_ilink_scale(&lc.ctx, &r, 1, 1);
  infer_exp_scale(&lc.ctx, &r, 0);
  EXPECT_EQ(r.lower_mu, 0.0);
  EXPECT_EQ(r.lower_exp, 0.0);
  EXPECT_TRUE(is_plus_infinity(r.upper_mu));
  EXPECT_TRUE(is_plus_infinity(r.upper_exp));
  EXPECT_TRUE(near(r.exp_estimate, std::exp(1.0), 1e-15));

  struct Case {
    double estimate;
    bool infinite;
    double value;
  };
  for (const Case c : {Case{710.0, true, 0}, Case{-709.0, false, 0.0},
                       Case{709.0, false, 8.218407461554972e307}}) {
    SCOPED_TRACE(c.estimate);
    InferenceRecord e = linear_results(c.estimate, 1.0, c.estimate - 1.0, c.estimate + 1.0);
    infer_exp_scale(&lc.ctx, &e, 0);
    if (c.infinite) {
      EXPECT_TRUE(is_plus_infinity(e.exp_estimate));
      EXPECT_TRUE(is_plus_infinity(e.upper_exp));
    } else {
      EXPECT_TRUE(near(e.exp_estimate, c.value, 1e-12));
    }
  }
  // Without the mean, the mean and exponentiated results are cleared.
  infer_ilink_scale(&lc.ctx, &r, 0, 1);
  EXPECT_TRUE(is_dot(r.mu));
  EXPECT_TRUE(is_dot(r.exp_estimate));
  EXPECT_TRUE(is_dot(r.upper_exp));
}

class ResultScaleModels : public kelvorin_test::HostFixture {
 protected:
  template <class F>
  void with_model(kelvorin_test::PostfitFit which, F body) {
    inference_test::with_fitted_model(
        session(), which,
        [&](EngineContext* ctx, const kelvorin_test::FittedModelFixture&) { body(ctx); });
  }
};

// Each row: the design row (10 columns) | for levels 1 and 2: probability,
// standard error, 95% limits. The parameters run by design column, and for
// each column by level 1, 2; level 3 is the reference.
TEST_F(ResultScaleModels, GeneralizedLogitProbabilitiesAgreeWithMultinom) {
  const auto rows = reference("housing_glogit.txt");
  ASSERT_EQ(rows.size(), 3u);
  with_model(kelvorin_test::PostfitFit::kGeneralizedLogit, [&](EngineContext* ctx) {
    const int32_t p = ctx->analysis->parm_count;
    ASSERT_EQ(p, 20);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& c = rows[i];
      std::vector<double> l(2 * static_cast<size_t>(p), 0.0);
      for (size_t col = 0; col < 10; ++col) {
        l[2 * col] = c[col];
        l[static_cast<size_t>(p) + 2 * col + 1] = c[col];
      }
      InferenceRecord r{};
      ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
      RecordBuffers buf;
      inference_test::set_rows(&r, &buf, l, 2);
      std::vector<double> cov(3);
      r.category_cov = cov.data();
      r.alpha = 0.05;
      r.want_limits = 1;
      r.df_den = missing_infinity();
      double probs[2];
      double eta[2];
      double work[2];
      ASSERT_EQ(infer_glogit_probabilities(ctx, &r, probs, eta), 1);
      for (int32_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        infer_glogit_probability_limits(ctx, &r, 1, j, probs, work);
        const size_t at = 10 + 4 * static_cast<size_t>(j);
        EXPECT_TRUE(near(probs[j], c[at]));
        EXPECT_TRUE(near(r.mu, c[at]));
        EXPECT_TRUE(near(r.std_err_mu, c[at + 1]));
        EXPECT_TRUE(near(r.lower_mu, c[at + 2]));
        EXPECT_TRUE(near(r.upper_mu, c[at + 3]));
      }
      // One-sided with a lower bound: [max(0, mu - h), 1].
      r.sides = 1;
      infer_glogit_probability_limits(ctx, &r, 1, 0, probs, work);
      EXPECT_EQ(r.upper_mu, 1.0);
      EXPECT_TRUE(near(r.lower_mu, c[10] - 1.6448536269514722 * c[11]));
      // A linear predictor above ln of the largest double: no probabilities.
      const size_t j0 = std::fabs(eta[0]) >= std::fabs(eta[1]) ? 0 : 1;
      std::vector<double> big = l;
      for (size_t k = 0; k < static_cast<size_t>(p); ++k) {
        big[j0 * static_cast<size_t>(p) + k] *= 710.5 / eta[j0];
      }
      inference_test::set_rows(&r, &buf, big, 2);
      r.category_cov = cov.data();
      EXPECT_EQ(infer_glogit_probabilities(ctx, &r, probs, eta), 0);
      EXPECT_TRUE(is_dot(probs[0]));
      EXPECT_TRUE(is_dot(probs[1]));
      infer_glogit_probability_limits(ctx, &r, 0, 0, probs, work);
      EXPECT_TRUE(is_dot(r.mu));
      EXPECT_TRUE(is_dot(r.lower_mu));
    }
  });
}

// Each row: count row (4), zero row (2) | mu, zero probability, the
// zero-inflated mean (R's predict), its standard error and 95% limits.
TEST_F(ResultScaleModels, ZeroInflatedMeanAgreesWithZeroinfl) {
  const auto rows = reference("biochemists_zi.txt");
  ASSERT_EQ(rows.size(), 3u);
  with_model(kelvorin_test::PostfitFit::kZeroInflated, [&](EngineContext* ctx) {
    ASSERT_NE(ctx->model->zi_model, nullptr);
    ASSERT_EQ(ctx->analysis->parm_count, 4);
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& c = rows[i];
      std::vector<double> z = slice(c, 4, 2);
      InferenceRecord r{};
      ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
      RecordBuffers buf;
      inference_test::set_rows(&r, &buf, slice(c, 0, 4), 1);
      r.use_z = 1;
      r.df_den = missing_infinity();
      r.alpha = 0.05;
      r.want_limits = 1;
      infer_compute_contrast(&r);
      infer_ilink_scale(ctx, &r, 1, 1);
      EXPECT_TRUE(near(r.mu, c[6]));
      infer_zi_probability(ctx, &r, z.data());
      EXPECT_TRUE(near(r.zi_prob, c[7]));
      infer_zi_adjust(ctx, &r, z.data());
      EXPECT_TRUE(near(r.mu, c[8]));
      EXPECT_TRUE(near(r.std_err_mu, c[9]));
      EXPECT_TRUE(near(r.lower_mu, c[10]));
      EXPECT_TRUE(near(r.upper_mu, c[11]));
    }
    // Without a row nothing changes; a missing zero probability gives a
    // missing mean.
    InferenceRecord r{};
    ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
    r.mu = 2.0;
    r.want_limits = 1;
    infer_zi_adjust(ctx, &r, nullptr);
    EXPECT_EQ(r.mu, 2.0);
    std::vector<double> z = {1.0, missing::ordinary()};
    infer_zi_probability(ctx, &r, z.data());
    EXPECT_TRUE(is_dot(r.zi_prob));
    infer_zi_adjust(ctx, &r, z.data());
    EXPECT_TRUE(is_dot(r.mu));
    EXPECT_TRUE(is_dot(r.std_err_mu));
    EXPECT_TRUE(is_dot(r.upper_mu));
  });
}

}  // namespace
