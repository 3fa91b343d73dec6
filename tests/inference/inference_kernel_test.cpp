// The inference kernel against R: single estimates and joint tests of
// lm(breaks ~ wool * tension, warpbreaks) (t and normal references, one- and
// two-sided, test values; car::linearHypothesis F and chi-square forms), the
// edge cases of the kernel, dependent rows whose test values cannot all hold,
// the degenerate results and the reference distribution every statement sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/statements/prepare_kind.h"
#include "host/missing.h"
#include "inference/inference_kernel.h"
#include "store/analysis_state.h"
#include "tests/inference/inference_record_support.h"
#include "tests/support/host_fixture.h"

namespace {

using inference_test::is_dot;
using inference_test::is_minus_infinity;
using inference_test::is_plus_infinity;
using inference_test::near;
using inference_test::RecordBuffers;
using inference_test::reference;
using inference_test::slice;

constexpr int32_t kP = 6;

// The warpbreaks fit: coefficients, packed covariance, error df.
struct Warpbreaks {
  std::vector<double> b;
  std::vector<double> v;
  double df = 0;
};
Warpbreaks warpbreaks() {
  const auto rows = reference("warpbreaks_fit.txt");
  return {rows.at(0), rows.at(1), rows.at(2).at(0)};
}

// A context that asks for t inference with the error df, or for asymptotic
// inference.
struct Context {
  EngineContext ctx{};
  AnalysisState as{};
  explicit Context(bool asymptotic) {
    ctx.asymptotic = asymptotic ? 1 : 0;
    ctx.analysis = &as;
  }
};

class InferenceKernel : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    fit_ = warpbreaks();
  }
  // A record over the fit with q rows of L.
  void record(int32_t q, const std::vector<double>& rows) {
    inference_test::make_record(&r_, &buf_, &fit_.b, &fit_.v, q);
    inference_test::set_rows(&r_, &buf_, rows, q);
    r_.df_max = fit_.df;
  }
  Warpbreaks fit_;
  InferenceRecord r_{};
  RecordBuffers buf_;
};

// Each row: L, sides, alpha, normal reference, test value | estimate,
// standard error, t, p, lower, upper. The reference distribution is chosen
// as the statements choose it (the error df, or asymptotic inference).
TEST_F(InferenceKernel, SingleEstimatesAgreeWithR) {
  const auto rows = reference("warpbreaks_single.txt");
  ASSERT_EQ(rows.size(), 10u);  // the last two at t = 0, one-sided
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    record(1, slice(c, 0, kP));
    Context context(c[8] == 1.0);
    infer_set_reference(&context.ctx, &r_, {missing::ordinary(), missing::ordinary(), 0});
    EXPECT_EQ(r_.use_t, c[8] == 1.0 ? 0 : 1);
    EXPECT_EQ(r_.use_z, c[8] == 1.0 ? 1 : 0);
    r_.sides = static_cast<int32_t>(c[6]);
    r_.alpha = c[7];
    r_.test_value = c[9];
    infer_compute_contrast(&r_);
    infer_add_back_test_value(&r_);
    EXPECT_TRUE(near(r_.estimate, c[10]));
    EXPECT_TRUE(near(buf_.estimates[0], c[10]));
    EXPECT_TRUE(near(r_.std_err, c[11]));
    EXPECT_TRUE(near(r_.t_value, c[12]));
    EXPECT_TRUE(near(r_.chisq_value, c[12] * c[12]));
    EXPECT_TRUE(near(r_.p_t, c[13]));
    EXPECT_TRUE(near(r_.lower, c[14]));
    EXPECT_TRUE(near(r_.upper, c[15]));
    EXPECT_TRUE(near(r_.quantile_prob, 1.0 - (c[6] == 0.0 ? c[7] / 2.0 : c[7])));
  }
}

// Each row: L, weight, sigma^2, alpha | fit and the prediction limits of a
// new observation: the second limits from scale_var and pred_weight, which
// ignore sides.
TEST_F(InferenceKernel, SecondLimitsArePredictionLimits) {
  const auto rows = reference("warpbreaks_prediction.txt");
  ASSERT_EQ(rows.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    for (int32_t sides : {0, 1}) {
      record(1, slice(c, 0, kP));
      r_.use_t = 1;
      r_.df_den = fit_.df;
      r_.want_pred_limits = 1;
      r_.pred_weight = c[6];
      r_.scale_var = c[7];
      r_.alpha = c[8];
      r_.sides = sides;
      infer_compute_contrast(&r_);
      EXPECT_TRUE(near(r_.estimate, c[9]));
      if (sides == 0) {
        EXPECT_TRUE(near(r_.lower_pred, c[10]));
        EXPECT_TRUE(near(r_.upper_pred, c[11]));
      } else {
        // One-sided: the quantile at 1 - alpha, the pair still symmetric.
        EXPECT_NEAR(r_.upper_pred - r_.estimate, r_.estimate - r_.lower_pred, 1e-12);
        EXPECT_GT(c[11] - c[9], r_.upper_pred - r_.estimate);
        EXPECT_TRUE(is_dot(r_.upper));
      }
    }
  }
}

// Each row: q, rank, L, right-hand sides | F, p, chi-square, p. A row with
// dependent rows gives R's result for its full-rank part: the rank is the
// numerator df.
TEST_F(InferenceKernel, JointTestsAgreeWithLinearHypothesis) {
  const auto rows = reference("warpbreaks_joint.txt");
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    const auto q = static_cast<int32_t>(c[0]);
    const size_t at = 2 + static_cast<size_t>(q) * kP;
    std::vector<double> rhs = slice(c, at, static_cast<size_t>(q));
    for (bool asymptotic : {false, true}) {
      record(q, slice(c, 2, static_cast<size_t>(q) * kP));
      Context context(asymptotic);
      infer_set_reference(&context.ctx, &r_, {missing::ordinary(), missing::ordinary(), 0});
      EXPECT_EQ(r_.use_t + r_.use_z, 0);
      r_.test_values = rhs.data();
      r_.also_chisq = 1;
      infer_compute_contrast(&r_);
      EXPECT_EQ(r_.df_num, c[1]);
      EXPECT_TRUE(near(r_.chisq_value, c[at + q + 2]));
      EXPECT_TRUE(near(r_.p_chisq, c[at + q + 3]));
      if (asymptotic) {
        EXPECT_TRUE(is_plus_infinity(r_.df_den));
        EXPECT_TRUE(near(r_.p_f, c[at + q + 3]));  // the chi-square reference
      } else {
        EXPECT_EQ(r_.df_den, fit_.df);
        EXPECT_TRUE(near(r_.f_value, c[at + q]));
        EXPECT_TRUE(near(r_.p_f, c[at + q + 1]));
      }
      for (int32_t k = 0; k < q; ++k) {
        EXPECT_EQ(buf_.marks[static_cast<size_t>(k)] == '1', k < static_cast<int32_t>(c[1])) << k;
      }
    }
  }
}

// Dependent rows with test values: values that are the rows' own combination
// (within the tolerance's square root, relative to the values) test the
// independent rows with their values; values that are not leave every
// statistic missing and say so in the record, with the record's sweep marks
// or without them. A dependence that lies in a singular V and not in L (a
// parameter known exactly) leaves the values free.
TEST_F(InferenceKernel, DependentRowsWhoseTestValuesCannotHold) {
  using Rows = std::vector<std::vector<double>>;
  std::vector<double> m(kP, 0.0);
  m[2] = 1.0;
  std::vector<double> h(kP, 0.0);
  h[3] = 1.0;
  std::vector<double> sum(kP, 0.0);
  sum[2] = sum[3] = 1.0;
  std::vector<double> twice(kP, 0.0);
  twice[2] = 2.0;
  const std::vector<double> zero(kP, 0.0);
  const auto flat = [](const Rows& rows) {
    std::vector<double> out;
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
  };
  struct Case {
    const char* name;
    Rows rows;
    std::vector<double> values;
    bool contradict;
    Rows independent;  // the rows the joint test then tests, with their values
    std::vector<double> independent_values;
    bool record_marks = true;
  };
  const Case cases[] = {
      {"values that hold", {m, h, sum}, {1, 2, 3}, false, {m, h}, {1, 2}},
      {"rounding within the tolerance", {m, h, sum}, {0.1, 0.2, 0.3}, false, {m, h}, {0.1, 0.2}},
      {"a multiple of a row", {m, twice}, {1.5, 3}, false, {m}, {1.5}},
      {"the sum broken", {m, h, sum}, {0, 0, 5}, true, {}, {}},
      {"the sum broken by 1e-4", {m, h, sum}, {1, 2, 3.0003}, true, {}, {}},
      {"a multiple broken", {m, twice}, {1, 3}, true, {}, {}},
      {"a zero row with a value", {m, zero}, {0, 1}, true, {}, {}},
      {"no marks in the record", {m, h, sum}, {0, 0, 5}, true, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double f = 0.0;
    double p = 0.0;
    if (!c.contradict) {
      const auto q = static_cast<int32_t>(c.independent.size());
      record(q, flat(c.independent));
      r_.df_den = fit_.df;
      std::vector<double> values = c.independent_values;
      r_.test_values = values.data();
      infer_compute_contrast(&r_);
      f = r_.f_value;
      p = r_.p_f;
      ASSERT_EQ(r_.df_num, q);
      ASSERT_EQ(r_.test_values_contradict, 0);
    }
    const auto q = static_cast<int32_t>(c.rows.size());
    record(q, flat(c.rows));
    if (!c.record_marks) r_.singular_marks = nullptr;
    r_.df_den = fit_.df;
    r_.also_chisq = 1;
    std::vector<double> values = c.values;
    r_.test_values = values.data();
    infer_compute_contrast(&r_);
    EXPECT_EQ(r_.test_values_contradict, c.contradict ? 1 : 0);
    EXPECT_EQ(r_.df_den, fit_.df);
    if (c.contradict) {
      EXPECT_TRUE(is_dot(r_.f_value));
      EXPECT_TRUE(is_dot(r_.p_f));
      EXPECT_TRUE(is_dot(r_.chisq_value));
      EXPECT_TRUE(is_dot(r_.p_chisq));
    } else {
      EXPECT_EQ(r_.df_num, static_cast<double>(c.independent.size()));
      EXPECT_TRUE(near(r_.f_value, f, 1e-12));
      EXPECT_TRUE(near(r_.p_f, p, 1e-12));
    }
  }

  // Rows 1 and 3 of a fit whose third parameter is known exactly: L V L' has
  // rank 1, but no combination of the first row gives the third. Its value
  // stays free: the first row is tested alone.
  std::vector<double> b = {3.0, -2.0, 1.0};
  std::vector<double> v = {2.0, 0.5, 1.0, 0.0, 0.0, 0.0};
  std::vector<double> values = {1.0, 5.0};
  inference_test::make_record(&r_, &buf_, &b, &v, 2);
  inference_test::set_rows(&r_, &buf_, {1, 0, 0, 0, 0, 1}, 2);
  r_.df_den = 20;
  r_.test_values = values.data();
  infer_compute_contrast(&r_);
  EXPECT_EQ(r_.test_values_contradict, 0);
  EXPECT_EQ(r_.df_num, 1.0);
  EXPECT_TRUE(near(r_.f_value, (3.0 - 1.0) * (3.0 - 1.0) / 2.0));
}

// The edge cases of a single estimate, on the fit with a seventh parameter
// whose variance is 0 (an exactly known estimate of 4). (One-sided p-values
// at t = 0 are rows of R's table above.)
TEST_F(InferenceKernel, SingleEstimateEdgeCases) {
  // Appends the seventh parameter to b and to every row of V.
  std::vector<double> b = fit_.b;
  b.push_back(4.0);
  std::vector<double> v = fit_.v;
  v.insert(v.end(), 7, 0.0);
  const auto single = reference("warpbreaks_single.txt")[0];  // L = wool B, df 48
  std::vector<double> wool(7, 0.0);
  wool[1] = 1.0;
  std::vector<double> exact(7, 0.0);
  exact[6] = 1.0;
  const double t = single[12];
  const double p2 = single[13];
  const double M = std::nan("");

  struct Case {
    const char* name;
    std::vector<double> row;
    double alpha;
    int32_t sides;
    double df;
    double test_value;
    // expected: estimate, stderr, t, p, lower, upper (NaN: missing)
    double est, se, tv, p, lower, upper;
  };
  const Case cases[] = {
      {"variance 0", exact, 0.05, 0, 48, 0, 4, 0, M, M, 4, 4},
      {"alpha 0 becomes 0.05", wool, 0.0, 0, 48, 0, single[10], single[11], t, p2, single[14],
       single[15]},
      {"alpha 1.5 becomes 0.05", wool, 1.5, 0, 48, 0, single[10], single[11], t, p2, single[14],
       single[15]},
      {"missing alpha: p but no limits", wool, M, 0, 48, 0, single[10], single[11], t, p2, M, M},
      {"df 0: no p, no limits", wool, 0.05, 1, 0, 0, single[10], single[11], t, M, M, M},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inference_test::make_record(&r_, &buf_, &b, &v, 1);
    inference_test::set_rows(&r_, &buf_, c.row, 1);
    r_.use_t = 1;
    r_.df_den = c.df;
    r_.alpha = c.alpha;
    r_.sides = c.sides;
    r_.test_value = c.test_value;
    infer_compute_contrast(&r_);
    infer_add_back_test_value(&r_);
    EXPECT_TRUE(near(r_.estimate, c.est));
    EXPECT_TRUE(near(r_.std_err, c.se));
    EXPECT_TRUE(near(r_.t_value, c.tv, 1e-9));
    EXPECT_TRUE(near(r_.p_t, c.p));
    EXPECT_TRUE(near(r_.lower, c.lower));
    EXPECT_TRUE(near(r_.upper, c.upper));
    if (!std::isnan(c.alpha)) {
      EXPECT_EQ(r_.alpha, 0.05);
    }
  }
}

// No rows: estimate 0, missing statistics, missing df; with no rows in a
// joint test the same.
TEST_F(InferenceKernel, NoRowsGiveEstimateZeroAndNothingElse) {
  for (bool single : {true, false}) {
    record(0, {});
    r_.use_t = single ? 1 : 0;
    r_.df_den = 48;
    infer_compute_contrast(&r_);
    EXPECT_EQ(r_.estimate, 0.0);
    EXPECT_EQ(buf_.variance[0], 0.0);
    EXPECT_TRUE(is_dot(r_.std_err));
    EXPECT_TRUE(is_dot(r_.t_value));
    EXPECT_TRUE(is_dot(r_.p_t));
    EXPECT_TRUE(is_dot(r_.p_value));
    EXPECT_TRUE(is_dot(r_.df_den));
    EXPECT_TRUE(is_dot(r_.lower));
  }
}

// Missing coefficients, parameters or variances give missing results, and
// nothing infinite.
TEST_F(InferenceKernel, MissingInputsGiveMissingResults) {
  std::vector<double> row(kP, 0.0);
  row[1] = 1.0;
  struct Case {
    const char* name;
    int which;  // 0 coefficient, 1 parameter, 2 covariance
  };
  for (const Case c : {Case{"coefficient", 0}, Case{"parameter", 1}, Case{"covariance", 2}}) {
    for (bool single : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (single ? " single" : " joint"));
      Warpbreaks f = warpbreaks();
      std::vector<double> l = row;
      if (c.which == 0) l[1] = missing::ordinary();
      if (c.which == 1) f.b[1] = missing::letter('A');
      if (c.which == 2) f.v[2] = missing::ordinary();
      inference_test::make_record(&r_, &buf_, &f.b, &f.v, 1);
      inference_test::set_rows(&r_, &buf_, l, 1);
      r_.use_t = single ? 1 : 0;
      r_.df_den = 48;
      infer_compute_contrast(&r_);
      if (single) {
        EXPECT_TRUE(is_dot(r_.std_err));
        EXPECT_TRUE(is_dot(r_.t_value));
        EXPECT_TRUE(is_dot(r_.p_t));
        EXPECT_TRUE(is_dot(r_.lower));
        EXPECT_TRUE(is_dot(r_.upper));
      } else {
        EXPECT_TRUE(is_dot(r_.f_value));
        EXPECT_TRUE(is_dot(r_.p_f));
      }
    }
  }
}

// A joint test whose L V L' has rank 0: estimates all clearly nonzero are
// an exact fit (F ".I", p 0 with finite df); with an estimate near 0, or
// infinite df, everything is missing.
TEST_F(InferenceKernel, RankZeroJointTest) {
  std::vector<double> b = {3.0, -2.0, 1.0};
  std::vector<double> v(6, 0.0);
  struct Case {
    const char* name;
    double second;  // the second estimate
    double df;
    bool infinite;  // F ".I" and p 0
  };
  const Case cases[] = {{"clearly nonzero", -2.0, 20, true},
                        {"one near zero", 1e-14, 20, false},
                        {"infinite df", -2.0, missing::overflow(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b[1] = c.second;
    inference_test::make_record(&r_, &buf_, &b, &v, 2);
    inference_test::set_rows(&r_, &buf_, {1, 0, 0, 0, 1, 0}, 2);
    r_.df_den = c.df;
    infer_compute_contrast(&r_);
    EXPECT_EQ(r_.df_num, 2.0);
    if (c.infinite) {
      EXPECT_TRUE(is_plus_infinity(r_.f_value));
      EXPECT_EQ(r_.p_f, 0.0);
    } else {
      EXPECT_TRUE(is_dot(r_.f_value));
      EXPECT_TRUE(is_dot(r_.p_f));
    }
  }
}

// A negative quadratic form at full rank is rounding: W = 0, F 0, p 1.
// Tolerance 0 lets the nearly singular L V L' with unit diagonal and every
// other element 1 - k ulp be swept whole; for the estimates (1, ..., 1)
// along its large direction the Wald statistic (exactly about 1) drowns in
// the rounding of an inverse whose elements are about 1/(k ulp): these
// orders and k round to -2, -1 and -0.5.
TEST_F(InferenceKernel, NegativeWaldAtFullRankIsZero) {
  struct Case {
    int32_t n;
    int k;
  };
  for (const Case c : {Case{6, 1}, Case{6, 2}, Case{8, 3}}) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k);
    double off = 1.0;
    for (int u = 0; u < c.k; ++u) off = std::nextafter(off, 0.0);
    std::vector<double> b(static_cast<size_t>(c.n), 1.0);
    std::vector<double> v;
    std::vector<double> l(static_cast<size_t>(c.n * c.n), 0.0);
    for (int32_t i = 0; i < c.n; ++i) {
      for (int32_t j = 0; j <= i; ++j) v.push_back(i == j ? 1.0 : off);
      l[static_cast<size_t>(i * c.n + i)] = 1.0;
    }
    inference_test::make_record(&r_, &buf_, &b, &v, c.n);
    inference_test::set_rows(&r_, &buf_, l, c.n);
    r_.tolerance = 0.0;
    r_.df_den = 30;
    infer_compute_contrast(&r_);
    EXPECT_EQ(r_.df_num, c.n);
    EXPECT_EQ(r_.chisq_value, 0.0);
    EXPECT_EQ(r_.f_value, 0.0);
    EXPECT_EQ(r_.p_f, 1.0);
  }
}

// F adjustment mode 1: q = 3 and df 20 report DenDF 18 and F
// times 18/20 times the factor.
TEST_F(InferenceKernel, FAdjustModeOneConvertsDfAndF) {
  const auto c = reference("warpbreaks_joint.txt")[2];  // q = 3, rank 3
  record(3, slice(c, 2, 3 * kP));
  r_.df_den = 20;
  r_.f_adjust_mode = 1;
  r_.f_adjust_factor = 1.5;
  infer_compute_contrast(&r_);
  EXPECT_EQ(r_.df_den, 18.0);
  EXPECT_TRUE(near(r_.f_value, c[2 + 18 + 3] * 18.0 / 20.0 * 1.5));
  record(3, slice(c, 2, 3 * kP));
  r_.df_den = 20;
  r_.f_adjust_mode = 2;
  r_.f_adjust_factor = 1.5;
  infer_compute_contrast(&r_);
  EXPECT_EQ(r_.df_den, 20.0);
  EXPECT_TRUE(near(r_.f_value, c[2 + 18 + 3] * 1.5));
}

// Inference from a known variance: the k-th parameter with its variance is
// the single estimate of the unit row; a caller's estimate and variance
// likewise; a missing variance gives missing results.
TEST_F(InferenceKernel, FromVarianceMatchesTheSingleEstimate) {
  const auto c = reference("warpbreaks_single.txt")[0];  // L = wool B
  record(1, slice(c, 0, kP));
  r_.use_t = 1;
  r_.df_den = fit_.df;
  infer_from_variance(&r_, 1);
  EXPECT_TRUE(near(r_.estimate, c[10]));
  EXPECT_TRUE(near(r_.std_err, c[11]));
  EXPECT_TRUE(near(r_.t_stat, c[12]));
  EXPECT_TRUE(near(r_.p_value, c[13]));
  EXPECT_TRUE(near(r_.lower, c[14]));
  EXPECT_TRUE(near(r_.upper, c[15]));

  record(1, slice(c, 0, kP));
  r_.use_t = 1;
  r_.df_den = fit_.df;
  buf_.estimates[0] = c[10];
  buf_.variance[0] = c[11] * c[11];
  infer_from_variance(&r_, -1);
  EXPECT_TRUE(near(r_.p_value, c[13]));
  EXPECT_TRUE(near(r_.upper, c[15]));

  record(1, slice(c, 0, kP));
  r_.use_t = 1;
  r_.df_den = fit_.df;
  buf_.estimates[0] = c[10];
  buf_.variance[0] = missing::ordinary();
  infer_from_variance(&r_, -1);
  EXPECT_TRUE(is_dot(r_.std_err));
  EXPECT_TRUE(is_dot(r_.t_stat));
  EXPECT_TRUE(is_dot(r_.p_value));
  EXPECT_TRUE(is_dot(r_.df_den));
  EXPECT_TRUE(is_dot(r_.upper));
}

// The degenerate rule with a variance of 0 that is not the kernel's: an
// exactly known nonzero estimate has an infinite statistic and p 0 with
// finite df, missing with df 0; an absent variance gives missing results.
TEST_F(InferenceKernel, DegenerateEstimates) {
  struct Case {
    const char* name;
    double estimate;
    double df;
    bool have_variance;
    int t;  // 1 ".I", -1 ".M", 0 missing
    double p;
  };
  const double M = std::nan("");
  const Case cases[] = {{"positive", 3.0, 10, true, 1, 0.0},
                        {"negative", -3.0, 10, true, -1, 0.0},
                        {"df 0", 3.0, 0, true, 0, M},
                        {"no variance", 3.0, 10, false, 0, M}};
  const double zero = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record(1, std::vector<double>(kP, 0.0));
    r_.estimate = c.estimate;
    r_.df_den = c.df;
    r_.lower = r_.upper = 1.0;
    infer_set_degenerate(&r_, c.have_variance ? &zero : nullptr);
    if (c.t == 1) {
      EXPECT_TRUE(is_plus_infinity(r_.t_value));
    }
    if (c.t == -1) {
      EXPECT_TRUE(is_minus_infinity(r_.t_value));
    }
    if (c.t == 0) {
      EXPECT_TRUE(is_dot(r_.t_value));
    }
    EXPECT_EQ(missing::bits_of(r_.chisq_value), missing::bits_of(r_.t_value));
    EXPECT_TRUE(near(r_.p_value, c.p));
    EXPECT_TRUE(near(r_.p_t, c.p));
    EXPECT_TRUE(is_dot(r_.lower));
    EXPECT_TRUE(is_dot(r_.upper));
    EXPECT_TRUE(is_dot(r_.alpha));
  }
}

// A reset makes every result missing and keeps the inputs; the auxiliary
// doubles only with aux_flag, the sample quantiles but the exponentiated
// ones.
TEST_F(InferenceKernel, ResetClearsResultsOnly) {
  for (uint8_t aux_flag : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(aux_flag));
    record(1, std::vector<double>(kP, 1.0));
    std::vector<double> q(2, 5.0), qe(2, 5.0), qm(2, 5.0), qa(2, 5.0);
    r_.quantile_count = 2;
    r_.quantiles = q.data();
    r_.quantiles_exp = qe.data();
    r_.quantiles_mu = qm.data();
    r_.quantiles_aux = qa.data();
    r_.aux_flag = aux_flag;
    r_.aux[0] = 3.0;
    r_.use_t = 1;
    r_.df_den = 48;
    r_.level_text[0] = 'x';
    infer_compute_contrast(&r_);
    ASSERT_FALSE(missing::is_missing(r_.p_t));
    infer_reset_results(&r_);
    for (double x : {r_.estimate, r_.std_err, r_.t_value, r_.p_t, r_.df_den, r_.alpha, r_.lower,
                     r_.upper, r_.upper_exp, r_.adj_lower_mu, r_.zi_prob, q[1], qm[1], qa[1]}) {
      EXPECT_TRUE(is_dot(x));
    }
    EXPECT_EQ(qe[1], 5.0);
    EXPECT_EQ(r_.aux[0] == 3.0, aux_flag == 0);
    EXPECT_EQ(std::string(r_.level_text, 16), std::string(16, ' '));
    EXPECT_EQ(r_.row_count, 1);
    EXPECT_EQ(r_.tolerance, 1e-12);
    EXPECT_EQ(r_.use_t, 1);
  }
}

// The reference distribution the statements set: df_den, t or z, and the
// df method.
TEST_F(InferenceKernel, StatementsChooseTheReferenceDistribution) {
  const double M = missing::ordinary();
  struct Case {
    const char* name;
    uint8_t asymptotic;
    int32_t ddf;
    double statement_df, effect_df, error_df;
    uint8_t off;
    int32_t rows;
    double df_den;  // NaN: ".I"; -1: "."
    uint8_t use_t;
    int32_t df_method;
  };
  const double inf = std::nan("");
  const Case cases[] = {
      {"asymptotic", 1, 0, 12, 7, 48, 0, 1, inf, 0, 0},
      {"DDF 1", 0, kDdfInfinite, M, 7, 48, 0, 1, inf, 0, 0},
      {"DDF 1 with the statement's df: t with infinite df", 0, kDdfInfinite, 12, 7, 48, 0, 1, inf,
       1, 0},
      {"statement df", 0, 0, 12, 7, 48, 0, 1, 12, 1, 0},
      {"effect DenDF", 0, 0, M, 7, 48, 0, 1, 7, 1, 0},
      {"negative DenDF: error df", 0, 0, M, -1, 48, 0, 1, 48, 1, 0},
      {"no error df: z", 0, 0, M, M, M, 0, 1, -1, 0, 0},
      {"Satterthwaite", 0, kDdfFromDfData, M, M, 48, 0, 1, 48, 1, 2},
      {"Kenward-Roger", 0, kDdfFromDfDataSecondOrder, M, M, 48, 0, 1, 48, 1, 1},
      {"computed df off", 0, kDdfFromDfDataSecondOrder, M, M, 48, 1, 1, 48, 1, 0},
      {"asymptotic with DDF 5", 1, kDdfFromDfDataSecondOrder, M, M, 48, 0, 1, inf, 0, 0},
      {"joint test", 0, kDdfFromDfData, M, M, 48, 0, 2, 48, 0, 2},
  };
  double w = 1.0;
  double g = 1.0;
  double* gs[1] = {&g};
  double cov[3] = {1, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context(c.asymptotic != 0);
    context.as.ddf_method = c.ddf;
    InferenceRecord r{};
    r.row_count = c.rows;
    r.df_max = c.error_df;
    r.kr_w = &w;
    r.kr_first_der = gs;
    r.kr_covariance = cov;
    r.kr_work = cov;
    infer_set_reference(&context.ctx, &r, {c.statement_df, c.effect_df, c.off});
    if (std::isnan(c.df_den)) {
      EXPECT_TRUE(is_plus_infinity(r.df_den));
    } else if (c.df_den == -1) {
      EXPECT_TRUE(missing::is_missing(r.df_den));
    } else {
      EXPECT_EQ(r.df_den, c.df_den);
    }
    EXPECT_EQ(r.use_t, c.use_t);
    EXPECT_EQ(r.use_z, c.rows == 1 ? 1 - c.use_t : 0);
    EXPECT_EQ(r.df_method, c.df_method);
  }
}

// ALPHA= so small that 1 - ALPHA/2 rounds to 1 (1e-300, 1e-320 below the
// smallest normal double, one-sided 1e-17): the limits come from the quantile
// of the tail itself, t at 48, 1 (Cauchy), 3.5 and 1e300 df and normal, as R
// solves it on its log tail (warpbreaks_tiny_alpha.txt, make_tiny_alpha.R).
// Where the quantile is beyond the largest double (one df at 1e-320) the
// limits are missing and the record says so for the statement's warning;
// limits that exist leave that mark unset.
TEST_F(InferenceKernel, TinyAlphaLimitsComeFromTheTailItself) {
  const auto rows = reference("warpbreaks_tiny_alpha.txt");
  ASSERT_EQ(rows.size(), 10u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    record(1, slice(c, 0, kP));
    const bool z = c[8] == 1.0;
    Context context(z);
    infer_set_reference(&context.ctx, &r_,
                        {z ? missing::ordinary() : c[9], missing::ordinary(), 0});
    r_.sides = static_cast<int32_t>(c[6]);
    r_.alpha = c[7];
    r_.want_limits = 1;
    infer_compute_contrast(&r_);
    EXPECT_TRUE(near(r_.estimate, c[10]));
    EXPECT_TRUE(near(r_.std_err, c[11]));
    const bool beyond = c[14] == 1.0;
    EXPECT_EQ(r_.limits_beyond_range, beyond ? 1 : 0);
    for (auto [got, want] : {std::pair{r_.lower, c[12]}, std::pair{r_.upper, c[13]}}) {
      if (std::isnan(want)) {
        EXPECT_TRUE(is_dot(got)) << got;
      } else {
        EXPECT_TRUE(near(got, want, 1e-13));
      }
    }
  }
}

// A scoring pass's saving (p-values left out, the limit quantile kept
// between rows): every other result is the one computed without it, to the
// bit, through one saving over rows of other alphas, sides, references and
// df (each row twice, so that a kept quantile is taken and replaced); the
// p-values stay missing, and without the saving they are R's.
TEST_F(InferenceKernel, RowSavingLeavesEveryOtherResultAsItWas) {
  const auto rows = reference("warpbreaks_single.txt");
  InferenceRowSaving saving{};
  saving.skip_p_value = 1;
  std::vector<int32_t> nonzero(kP);
  const auto results = [this] {
    return std::vector<double>{r_.estimate, r_.std_err,       r_.t_value,    r_.chisq_value,
                               r_.lower,    r_.upper,         r_.lower_pred, r_.upper_pred,
                               r_.df_den,   r_.quantile_prob, r_.alpha};
  };
  for (size_t i : {0, 0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 1, 9, 0}) {
    SCOPED_TRACE(i);
    const auto& c = rows[i];
    std::vector<double> plain, saved;
    for (InferenceRowSaving* with : {static_cast<InferenceRowSaving*>(nullptr), &saving}) {
      record(1, slice(c, 0, kP));
      Context context(c[8] == 1.0);
      infer_set_reference(&context.ctx, &r_, {missing::ordinary(), missing::ordinary(), 0});
      // An odd row gets a df of its own: the kept quantile's key changes.
      if (i % 2 == 1 && r_.use_t != 0) r_.df_den = 7.5;
      r_.sides = static_cast<int32_t>(c[6]);
      r_.alpha = c[7];
      r_.test_value = c[9];
      r_.want_limits = 1;
      r_.want_pred_limits = 1;
      r_.scale_var = 3.5;
      r_.pred_weight = 2;
      infer_compute_contrast_nonzero(&r_, nonzero.data(), with);
      (with == nullptr ? plain : saved) = results();
      if (with == nullptr) {
        if (i % 2 == 0 || r_.use_t == 0) {
          EXPECT_TRUE(near(r_.p_t, c[13]));
        }
      } else {
        EXPECT_TRUE(is_dot(r_.p_value));
        EXPECT_TRUE(is_dot(r_.p_t));
      }
    }
    ASSERT_EQ(plain.size(), saved.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      EXPECT_EQ(std::bit_cast<uint64_t>(plain[k]), std::bit_cast<uint64_t>(saved[k]))
          << "result " << k << ": " << plain[k] << " vs " << saved[k];
    }
  }
}

}  // namespace
