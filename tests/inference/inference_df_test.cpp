// Computed denominator df against R: Satterthwaite against
// lmerTest::contest and Kenward-Roger against pbkrtest (get_Lb_ddf,
// KRmodcomp) on lmer(Reaction ~ Days + (Days | Subject), sleepstudy), their
// edge cases and clamp, and the mapping of the fit's KRSatInfo on the
// builder's model of the same fit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/item_records.h"
#include "host/missing.h"
#include "inference/inference_df.h"
#include "inference/inference_kernel.h"
#include "store/analysis_state.h"
#include "tests/inference/inference_record_support.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"

namespace {

using inference_test::is_dot;
using inference_test::near;
using inference_test::RecordBuffers;
using inference_test::reference;
using inference_test::slice;

constexpr int32_t kSatterthwaite = 2;
constexpr int32_t kKenwardRoger = 1;

// The df data of one of the R files: fixed effects, their covariance (the
// record's), W and the m derivative matrices, and for Kenward-Roger Phi.
struct DfData {
  std::vector<double> b, v, phi, w;
  std::vector<std::vector<double>> g;
  std::vector<double*> g_ptr;
  std::vector<double> work = std::vector<double>(6, 0.0);  // two packed 2 x 2 areas
  std::vector<double> square = std::vector<double>(4, 0.0);
  double error_df = 178;
};

DfData satterthwaite_data() {
  const auto rows = reference("sleepstudy_satterthwaite_model.txt");
  DfData d;
  d.b = rows.at(0);
  d.v = rows.at(1);
  const auto m = static_cast<size_t>(rows.at(2).at(0));
  d.w = rows.at(3);
  for (size_t k = 0; k < m; ++k) d.g.push_back(rows.at(4 + k));
  return d;
}

DfData kenward_roger_data() {
  const auto rows = reference("sleepstudy_kenward_roger_model.txt");
  DfData d;
  d.b = rows.at(0);
  d.phi = rows.at(1);
  d.v = rows.at(2);  // the adjusted covariance of the fixed effects
  d.error_df = rows.at(3).at(0);
  const auto m = static_cast<size_t>(rows.at(4).at(0));
  d.w = rows.at(5);
  for (size_t k = 0; k < m; ++k) d.g.push_back(rows.at(6 + k));
  return d;
}

class ComputedDf : public kelvorin_test::HostFixture {
 protected:
  // A record over the fit with its df data and q rows of L, asking for the
  // given df method with finite df.
  void record(DfData* d, int32_t method, int32_t q, const std::vector<double>& rows) {
    inference_test::make_record(&r_, &buf_, &d->b, &d->v, q);
    inference_test::set_rows(&r_, &buf_, rows, q);
    d->g_ptr.clear();
    for (auto& g : d->g) d->g_ptr.push_back(g.data());
    r_.kr_cov_param_count = static_cast<int32_t>(d->g.size());
    r_.kr_packed_size = 3;
    r_.kr_w = d->w.data();
    r_.kr_first_der = d->g_ptr.data();
    r_.kr_covariance = d->phi.empty() ? nullptr : d->phi.data();
    r_.kr_work = d->work.data();
    r_.kr_work_square = d->square.data();
    r_.df_max = d->error_df;
    r_.df_method = method;
    r_.df_den = d->error_df;
    r_.use_t = q == 1 ? 1 : 0;
    r_.also_chisq = 1;
  }
  InferenceRecord r_{};
  RecordBuffers buf_;
};

// Each row: q, L | DenDF, F, p of lmerTest::contest, the smallest nu_i.
TEST_F(ComputedDf, SatterthwaiteAgreesWithLmerTest) {
  DfData d = satterthwaite_data();
  const auto rows = reference("sleepstudy_satterthwaite_cases.txt");
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    const auto q = static_cast<int32_t>(c[0]);
    const size_t at = 1 + 2 * static_cast<size_t>(q);
    ASSERT_GT(c[at + 3], 2.0);
    record(&d, kSatterthwaite, q, slice(c, 1, 2 * static_cast<size_t>(q)));
    infer_compute_contrast(&r_);
    EXPECT_TRUE(near(r_.df_den, c[at]));
    if (q == 1) {
      EXPECT_TRUE(near(r_.chisq_value, c[at + 1]));
      EXPECT_TRUE(near(r_.p_t, c[at + 2]));
    } else {
      EXPECT_TRUE(near(r_.f_value, c[at + 1]));
      EXPECT_TRUE(near(r_.p_f, c[at + 2]));
    }
  }
}

// Each row: q, L | ddf, F.scaling, Fstat, p.value of KRmodcomp, get_Lb_ddf
// for one row. The F statistic uses the adjusted covariance, the df Phi.
TEST_F(ComputedDf, KenwardRogerAgreesWithPbkrtest) {
  DfData d = kenward_roger_data();
  const auto rows = reference("sleepstudy_kenward_roger_cases.txt");
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    const auto q = static_cast<int32_t>(c[0]);
    const size_t at = 1 + 2 * static_cast<size_t>(q);
    ASSERT_LT(c[at], d.error_df);
    record(&d, kKenwardRoger, q, slice(c, 1, 2 * static_cast<size_t>(q)));
    infer_compute_contrast(&r_);
    EXPECT_TRUE(near(r_.df_den, c[at]));
    if (q == 1) {
      EXPECT_TRUE(near(r_.df_den, c[at + 4]));
      EXPECT_EQ(r_.f_scale, 0.0);  // one row: the t statistic is not rescaled
      EXPECT_TRUE(near(r_.chisq_value, c[at + 2]));
      EXPECT_TRUE(near(r_.p_t, c[at + 3]));
    } else {
      EXPECT_TRUE(near(r_.f_scale, c[at + 1]));
      EXPECT_TRUE(near(r_.f_value, c[at + 2]));
      EXPECT_TRUE(near(r_.p_f, c[at + 3]));
    }
  }
}

// Two equal rows: L V L' has one eigenvalue of 0 (below 1.11e-12), so r = 1
// and the df is that of the single row.
TEST_F(ComputedDf, SatterthwaiteSkipsAZeroEigenvalue) {
  DfData d = satterthwaite_data();
  const auto one = reference("sleepstudy_satterthwaite_cases.txt")[0];  // L = (0, 1)
  record(&d, kSatterthwaite, 2, {0, 1, 0, 1});
  infer_compute_contrast(&r_);
  EXPECT_EQ(r_.df_num, 1.0);
  EXPECT_TRUE(near(r_.df_den, one[3]));
  EXPECT_TRUE(near(r_.f_value, one[4]));
}

// The clamp: computed df above the error df is the error df, one in (0, 1)
// is 1, and the degenerate 0 (no variance of the variance, or Kenward-Roger
// with A1 = A2 = 0, where g = -3/(q + 2) leaves q rho = 1) stays 0, with a
// missing p-value and missing limits.
TEST_F(ComputedDf, ClampKeepsTheDegenerateZero) {
  struct Case {
    const char* name;
    int32_t method;
    int32_t q;
    double w_scale;
    double df_max;
    double df;  // expected
  };
  const Case cases[] = {
      {"above the error df", kSatterthwaite, 1, 1.0, 10.0, 10.0},
      {"below 1", kSatterthwaite, 1, 1e3, 178, 1.0},
      {"Satterthwaite v = 0", kSatterthwaite, 1, 0.0, 178, 0.0},
      {"Satterthwaite two rows v = 0", kSatterthwaite, 2, 0.0, 178, 0.0},
      {"Kenward-Roger one row v = 0", kKenwardRoger, 1, 0.0, 178, 0.0},
      {"Kenward-Roger A2 = 0", kKenwardRoger, 2, 0.0, 178, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DfData d = c.method == kSatterthwaite ? satterthwaite_data() : kenward_roger_data();
    for (double& w : d.w) w *= c.w_scale;
    d.error_df = c.df_max;
    record(&d, c.method, c.q,
           c.q == 1 ? std::vector<double>{0, 1} : std::vector<double>{1, 0, 0, 1});
    infer_compute_contrast(&r_);
    EXPECT_EQ(r_.df_den, c.df);
    if (c.df == 0.0) {
      EXPECT_EQ(r_.f_scale, 0.0);
      EXPECT_TRUE(is_dot(c.q == 1 ? r_.p_t : r_.p_f));
      EXPECT_TRUE(is_dot(r_.lower));
      EXPECT_TRUE(is_dot(r_.upper));
    } else {
      EXPECT_FALSE(missing::is_missing(r_.p_t));
    }
  }
}

// Asymptotic inference while the DDF method computes df: no df method
// runs, df_den stays ".I" and the p-value is the whole two-sided tail, the
// same as without df data.
TEST_F(ComputedDf, NormalReferenceComputesNoDf) {
  for (int32_t method : {kSatterthwaite, kKenwardRoger}) {
    for (bool known_variance : {false, true}) {
      SCOPED_TRACE(::testing::Message() << method << (known_variance ? " known variance" : ""));
      DfData d = method == kSatterthwaite ? satterthwaite_data() : kenward_roger_data();
      // The same estimate without df data, then with them.
      double p[2];
      double upper[2];
      for (int with_data = 0; with_data < 2; ++with_data) {
        record(&d, with_data != 0 ? method : 0, 1, {0, 1});
        r_.use_t = 0;
        r_.use_z = 1;
        r_.df_den = missing_infinity();
        if (known_variance) {
          buf_.estimates[0] = d.b[1];
          buf_.variance[0] = d.v[2];
          infer_from_variance(&r_, -1);
        } else {
          infer_compute_contrast(&r_);
        }
        EXPECT_TRUE(inference_test::is_plus_infinity(r_.df_den));
        p[with_data] = r_.p_t;
        upper[with_data] = r_.upper;
      }
      EXPECT_EQ(p[1], p[0]);
      EXPECT_EQ(upper[1], upper[0]);
      EXPECT_TRUE(near(p[1], std::erfc(std::fabs(r_.t_value) / std::sqrt(2.0)), 1e-12));
    }
  }
}

class KRSatInfoMapping : public kelvorin_test::HostFixture {};

// The builder's Kenward-Roger fit: the record maps the stored KRSatInfo
// once, and the kernel's df are pbkrtest's; a KRSatInfo of sizes that do
// not fit the parameters is not used, and the fit's error df stands.
TEST_F(KRSatInfoMapping, TheStoredDfDataGivePbkrtestsDf) {
  inference_test::with_fitted_model(
      session(), kelvorin_test::PostfitFit::kMixedKRSat,
      [](EngineContext* ctx, const kelvorin_test::FittedModelFixture& f) {
        KRSatInfo* kr = ctx->analysis->krsat_info;
        ASSERT_NE(kr, nullptr);
        InferenceRecord r{};
        ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
        EXPECT_EQ(r.param_count, 2);
        EXPECT_EQ(r.df_max, f.df_error);
        EXPECT_EQ(r.df_method, kKenwardRoger);
        EXPECT_EQ(r.kr_cov_param_count, kr->param_count);
        EXPECT_EQ(r.kr_packed_size, 3);
        EXPECT_EQ(r.kr_w, kr->wij);
        EXPECT_EQ(r.kr_first_der, kr->first_der);
        EXPECT_EQ(r.kr_second_der, static_cast<void*>(kr->second_der));
        EXPECT_EQ(r.kr_covariance, kr->triple_vector);
        EXPECT_EQ(r.kr_work, kr->triple_vector + 3);
        EXPECT_EQ(r.kr_work_square, kr->work_matrix);
        EXPECT_EQ(r.kr_work_vec, kr->work_vector);
        EXPECT_TRUE(is_dot(r.estimate));
        EXPECT_EQ(std::string(r.level_text, 16), std::string(16, ' '));

        struct Case {
          std::vector<double> rows;
          const char* reference;
        };
        for (const Case& c :
             {Case{{0, 1}, "reference_kr_df_days"}, Case{{1, 0, 0, 1}, "reference_kr_df_joint"}}) {
          SCOPED_TRACE(c.reference);
          const auto q = static_cast<int32_t>(c.rows.size() / 2);
          ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
          RecordBuffers buf;
          inference_test::set_rows(&r, &buf, c.rows, q);
          r.alpha = 0.05;
          r.want_limits = 1;
          infer_set_reference(ctx, &r, {missing::ordinary(), missing::ordinary(), 0});
          infer_compute_contrast(&r);
          EXPECT_TRUE(near(r.df_den, f.reference.at(c.reference).at(0)));
        }

        // Wrong sizes: nothing mapped, no df method, the error df.
        const int32_t length = kr->vector_length;
        kr->vector_length = 4;
        ASSERT_EQ(infer_init_from_fit(ctx, &r), 0);
        kr->vector_length = length;
        EXPECT_EQ(r.kr_w, nullptr);
        EXPECT_EQ(r.kr_first_der, nullptr);
        EXPECT_EQ(r.df_method, 0);
        RecordBuffers buf;
        inference_test::set_rows(&r, &buf, {0, 1}, 1);
        infer_set_reference(ctx, &r, {missing::ordinary(), missing::ordinary(), 0});
        EXPECT_EQ(r.df_method, 0);
        infer_compute_contrast(&r);
        EXPECT_EQ(r.df_den, f.df_error);
      });
}

}  // namespace
