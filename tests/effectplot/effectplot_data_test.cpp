// The numbers behind the effect-plot data: the prediction and limits at one
// point against R (tests/reference/effectplot/prediction_*.R: lm with t
// limits, the same fit with z limits, a Poisson glm on the link and mean
// scales, MASS::polr cumulative probabilities, nnet::multinom probabilities
// with emmeans standard errors), the failure exits, the negative-variance
// rule, the data ranges, and the observation placement (view ends, Y
// position, distance, jitter, mosaic cell numbers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "effectplot/effectplot_data.h"
#include "effectplot/obs_statistics.h"
#include "engine/fit/fit_quantities.h"
#include "host/missing.h"
#include "numeric/links.h"
#include "random/statement_seed.h"
#include "store/analysis_state.h"
#include "tests/design/design_fixture.h"
#include "tests/effectplot/plot_model_support.h"
#include "tests/support/reference_csv.h"

namespace {

using design_test::ClassVar;
using design_test::ContVar;
using design_test::E;

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kZ975 = 1.959963984540054;  // qnorm(0.975)

double dot() { return missing::ordinary(); }
bool miss(double x) { return missing::is_missing(x); }

void expect_rel(double got, double want, double tol, const std::string& what) {
  ASSERT_FALSE(miss(got)) << what;
  EXPECT_LE(std::fabs(got - want), tol * std::fmax(1.0, std::fabs(want)))
      << what << " got " << got << " want " << want;
}

// A model's parameters and packed covariance from a *_model.csv fixture
// (what 1: a parameter, 2: a covariance element, 3: sigma^2, 4: error df).
struct RFit {
  std::vector<double> beta;
  std::vector<double> cov;
  double sigma2 = 0;
  double df = 0;
};
RFit load_fit(const std::string& name) {
  const auto t = kelvorin_test::read_reference_csv("effectplot/" + name);
  RFit f;
  for (const auto& r : t.rows) {
    if (r[0] == 1) f.beta.push_back(r[1]);
    if (r[0] == 2) f.cov.push_back(r[1]);
    if (r[0] == 3) f.sigma2 = r[1];
    if (r[0] == 4) f.df = r[1];
  }
  return f;
}

// A model bound to a small data set, with the records a prediction reads.
class PredictPoint : public design_test::DesignFixture {
 protected:
  void bind(const RFit& f, int32_t linear_model) {
    fit_ = f;
    ctx_ = new_context();
    ctx_->analysis = &as_;
    ctx_->model = &fm_;
    ctx_->linear_model = static_cast<uint8_t>(linear_model);
    fm_.fit_info = &fi_;
    for (double& v : fi_.values) v = dot();
    fi_.values[kFitInfoScale] = f.sigma2 > 0 ? f.sigma2 : dot();
    fi_.values[4] = f.df > 0 ? f.df : dot();
    as_.parameters = fit_.beta.data();
    as_.covariance = fit_.cov.data();
    as_.parm_count = static_cast<int32_t>(fit_.beta.size());
    available_.assign(kAvailableFlagCount, 0);
    available_[kFitParameters] = 1;
    available_[kFitCovariance] = 1;
    as_.available = available_.data();
    spec_.alpha = 0.05;
    spec_.yview_min = spec_.yview_max = dot();
    const int32_t n = model_.column_count;
    row_.assign(static_cast<size_t>(n) + 4, 0.0);
    resp_.assign(2, dot());
    quad_.assign(static_cast<size_t>(as_.parm_count) + 1, 0.0);
    param_work_.assign(static_cast<size_t>(as_.parm_count) + 1, 0.0);
    level_work_.assign(8, 0.0);
    obs_ = ObsStatistics{};
    obs_.observed = dot();
    obs_.mse = dot();
    st_ = EffectPlotState{};
    st_.pool = &session().task_pool()->header;
    st_.design_state = &state_;
    st_.model = &model_;
    st_.spec = &spec_;
    st_.obs_stats = &obs_;
    st_.row_work = row_.data();
    st_.resp_work = resp_.data();
    st_.quad_work = quad_.data();
    st_.ord_param_work = param_work_.data();
    st_.ord_level_work = level_work_.data();
    st_.resp_class_index = -1;
    st_.link = 1;
    st_.distribution = 1;
    b_ = PlotBuilder{};
    b_.clm = b_.cli = 1;
  }
  void predict() { effectplot_predict_point(ctx_, &b_, &st_); }

  // On the mean scale R's mean and limits (limits within limit_tol); on the
  // linear scale eta -/+ z se.
  void expect_point(bool mean_scale, const std::vector<double>& mean, double eta, double se,
                    double limit_tol, const std::string& what) {
    if (mean_scale) {
      expect_rel(obs_.predicted, mean[0], 1e-9, what);
      expect_rel(obs_.lclm, mean[1], limit_tol, what);
      expect_rel(obs_.uclm, mean[2], limit_tol, what);
    } else {
      expect_rel(obs_.predicted, eta, 1e-9, what);
      expect_rel(obs_.lclm, eta - kZ975 * se, 1e-9, what);
      expect_rel(obs_.uclm, eta + kZ975 * se, 1e-9, what);
    }
  }

  // mtcars' wt, am and mpg.
  void mtcars_data() {
    const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_lm.csv");
    std::ostringstream csv;
    csv.precision(17);
    csv << "wt,am,mpg\n";
    for (const auto& r : t.rows) {
      if (r[0] >= 10) csv << r[1] << ',' << (r[0] - 10) << ',' << r[8] << '\n';
    }
    data(csv.str());
  }

  EngineContext* ctx_ = nullptr;
  AnalysisState as_{};
  FittedModel fm_{};
  FitInfoRecord fi_{};
  RFit fit_;
  std::vector<uint8_t> available_;
  EffectPlotSpec spec_{};
  EffectPlotState st_{};
  ObsStatistics obs_{};
  PlotBuilder b_{};
  std::vector<double> row_, resp_, quad_, param_work_, level_work_;
};

// lm(mpg ~ wt + am): the classical path gives R's t limits over the grid of
// each am level and at the observations; the plain path gives z limits
// from the same standard errors; a standardized design gives the same
// numbers from the standardized parameters.
TEST_F(PredictPoint, LinearModelMatchesPredictLm) {
  mtcars_data();
  const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_lm.csv");
  const int am = t.column("am"), wt = t.column("wt"), fit = t.column("fit"),
            lclm = t.column("lclm"), uclm = t.column("uclm"), lcl = t.column("lcl"),
            ucl = t.column("ucl"), se = t.column("se"), mpg = t.column("mpg");
  struct Case {
    const char* name;
    uint8_t coding;
    int32_t linear_model;
  };
  const Case cases[] = {{"classical t", kCodingNoStandardize, 1},
                        {"plain z", kCodingNoStandardize, 0},
                        {"classical t, standardized", 0, 1}};
  const double centre = 3.4685, scale = 1.9555;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model({ClassVar("am", {"0", "1"})}, {ContVar("wt", centre, scale)},
          {E(), E({}, {}, {0}), E({0})}, c.coding);
    RFit f = load_fit("prediction_lm_model.csv");
    if (c.coding == 0) {
      // b' = K' b and V' = K' V K for x = K x', x' the standardized row.
      std::vector<double> k(16, 0.0);
      for (int i = 0; i < 4; ++i) k[i * 4 + i] = 1.0;
      k[1 * 4 + 0] = centre;  // K(1, 0): wt = centre + scale z
      k[1 * 4 + 1] = scale;
      std::vector<double> full(16);
      for (int i = 0, p = 0; i < 4; ++i) {
        for (int j = 0; j <= i; ++j, ++p) full[i * 4 + j] = full[j * 4 + i] = f.cov[p];
      }
      std::vector<double> b(4, 0.0), v(16, 0.0);
      for (int i = 0; i < 4; ++i) {
        for (int r = 0; r < 4; ++r) b[i] += k[r * 4 + i] * f.beta[r];
      }
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          for (int r = 0; r < 4; ++r) {
            for (int s = 0; s < 4; ++s)
              v[i * 4 + j] += k[r * 4 + i] * full[r * 4 + s] * k[s * 4 + j];
          }
        }
      }
      f.beta = b;
      for (int i = 0, p = 0; i < 4; ++i) {
        for (int j = 0; j <= i; ++j, ++p) f.cov[p] = v[i * 4 + j];
      }
    }
    bind(f, c.linear_model);
    for (const auto& r : t.rows) {
      const bool observation = r[am] >= 10;
      state_.inputs[0] = r[wt];
      state_.levels[0] = static_cast<int32_t>(observation ? r[am] - 10 : r[am]);
      resp_[0] = observation ? r[mpg] : dot();
      obs_.observed = resp_[0];  // the plain path takes the residual from observed
      predict();
      const std::string what = "wt=" + std::to_string(r[wt]) + " am=" + std::to_string(r[am]);
      expect_rel(obs_.predicted, r[fit], 1e-9, what + " fit");
      EXPECT_EQ(state_.inputs[0], r[wt]) << "the value in the DesignState is kept";
      if (c.linear_model != 0) {
        expect_rel(obs_.lclm, r[lclm], 1e-9, what + " lclm");
        expect_rel(obs_.uclm, r[uclm], 1e-9, what + " uclm");
        expect_rel(obs_.lcl, r[lcl], 1e-9, what + " lcl");
        expect_rel(obs_.ucl, r[ucl], 1e-9, what + " ucl");
      } else {
        const double h = kZ975 * std::sqrt(r[se] * r[se] + f.sigma2);
        expect_rel(obs_.lclm, r[fit] - kZ975 * r[se], 1e-9, what + " lclm z");
        expect_rel(obs_.uclm, r[fit] + kZ975 * r[se], 1e-9, what + " uclm z");
        expect_rel(obs_.lcl, r[fit] - h, 1e-9, what + " lcl z");
        expect_rel(obs_.ucl, r[fit] + h, 1e-9, what + " ucl z");
      }
      if (observation) {
        expect_rel(obs_.residual, r[mpg] - r[fit], 1e-9, what + " residual");
      } else {
        EXPECT_TRUE(miss(obs_.residual));
      }
    }
  }
}

// The failure exits: every result ".", and only the estimability check sets
// warn_608.
TEST_F(PredictPoint, FailureExitsLeaveEveryResultMissing) {
  mtcars_data();
  model({ClassVar("am", {"0", "1"})}, {ContVar("wt", 0, 1)}, {E(), E({}, {}, {0}), E({0})},
        kCodingNoStandardize);
  struct Case {
    const char* name;
    int what;
    bool warn;
  };
  const Case cases[] = {{"missing continuous value", 0, false},
                        {"level not in the table", 1, false},
                        {"no estimates", 2, false},
                        {"not estimable in the fit phase", 3, true},
                        {"callback refuses", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bind(load_fit("prediction_lm_model.csv"), 1);
    state_.inputs[0] = 3.0;
    state_.levels[0] = 0;
    if (c.what == 0) state_.inputs[0] = dot();
    if (c.what == 1) state_.levels[0] = 5;
    if (c.what == 2) available_[kFitParameters] = 0;
    if (c.what == 3) {
      st_.phase = 1;
      spec_.check_estimable = 1;  // no basis: every row is flagged
    }
    if (c.what == 4) {
      b_.predict_callback = [](PlotBuilder*, int32_t, const double*, const int32_t*,
                               const double*) -> int32_t { return 1; };
    }
    obs_.predicted = obs_.lclm = obs_.uclm = obs_.lcl = obs_.ucl = obs_.residual = 7.0;
    predict();
    for (double v :
         {obs_.predicted, obs_.lclm, obs_.uclm, obs_.lcl, obs_.ucl, obs_.residual, obs_.student}) {
      EXPECT_TRUE(miss(v));
    }
    EXPECT_EQ(st_.warn_608 != 0, c.warn);
  }
}

// glm(count ~ spray, poisson): on the link scale eta -/+ z se; with the
// inverse link exp of them; CLI is not formed outside the normal identity
// model; with RATE the offset comes off.
TEST_F(PredictPoint, PoissonMatchesPredictGlm) {
  data("spray,count\nA,10\nB,7\nC,0\nD,3\nE,3\nF,11\n");
  model({ClassVar("spray", {"A", "B", "C", "D", "E", "F"})}, {}, {E(), E({0})},
        kCodingNoStandardize);
  const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_poisson.csv");
  for (int32_t ilink = 0; ilink <= 1; ++ilink) {
    bind(load_fit("prediction_poisson_model.csv"), 0);
    st_.link = static_cast<int32_t>(kLinkLog);
    st_.distribution = 5;
    spec_.ilink = ilink;
    for (const auto& r : t.rows) {
      state_.levels[0] = static_cast<int32_t>(r[0]);
      predict();
      const std::string what = "level " + std::to_string(r[0]) + " ilink " + std::to_string(ilink);
      expect_point(ilink != 0, {r[3], r[4], r[5]}, r[1], r[2], 1e-6, what);
      EXPECT_TRUE(miss(obs_.lcl) && miss(obs_.ucl)) << what;
    }
  }
}

// The same Poisson fit with an offset of 0.7: its predictions carry the
// offset, and RATE takes it off again (eta - offset on the link scale, the
// mean times exp(-offset) with the inverse link, limits alike), which gives
// R's numbers of the fit without it.
TEST_F(PredictPoint, RateTakesTheOffsetOff) {
  data("spray,count\nA,10\nB,7\nC,0\nD,3\nE,3\nF,11\n");
  model({ClassVar("spray", {"A", "B", "C", "D", "E", "F"})}, {}, {E(), E({0})},
        kCodingNoStandardize);
  const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_poisson.csv");
  ModelVariable offset{};
  offset.value = 0.7;
  for (int32_t ilink = 0; ilink <= 1; ++ilink) {
    for (int32_t rate = 0; rate <= 1; ++rate) {
      bind(load_fit("prediction_poisson_model.csv"), 0);
      state_.offset_var = &offset;
      st_.link = static_cast<int32_t>(kLinkLog);
      st_.distribution = 5;
      spec_.ilink = ilink;
      spec_.rate = rate;
      for (const auto& r : t.rows) {
        state_.levels[0] = static_cast<int32_t>(r[0]);
        predict();
        const std::string what = "level " + std::to_string(r[0]) + " ilink " +
                                 std::to_string(ilink) + " rate " + std::to_string(rate);
        if (rate != 0) {
          expect_point(ilink != 0, {r[3], r[4], r[5]}, r[1], r[2], 1e-6, what);
        } else if (ilink != 0) {
          expect_rel(obs_.predicted, r[3] * std::exp(0.7), 1e-9, what);
        } else {
          expect_rel(obs_.predicted, r[1] + 0.7, 1e-9, what);
        }
      }
      state_.offset_var = nullptr;
    }
  }
}

// polr(gear ~ wt): cumulative probabilities and their limits; the last
// level has probability 1 with limits equal to it.
TEST_F(PredictPoint, CumulativeMatchesPolr) {
  data("wt,gear\n2,3\n3,4\n4,5\n");
  model({ClassVar("gear", {"3", "4", "5"})}, {ContVar("wt", 0, 1)}, {E(), E({}, {}, {0})},
        kCodingNoStandardize);
  const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_polr.csv");
  for (int32_t ilink = 0; ilink <= 1; ++ilink) {
    bind(load_fit("prediction_polr_model.csv"), 0);
    st_.distribution = 11;
    st_.response_kind = 1;
    st_.resp_class_index = 0;
    st_.resp_level_count = 3;
    st_.resp_ref_level = 2;
    st_.link = static_cast<int32_t>(kLinkCumulativeLogit);
    spec_.ilink = ilink;
    b_.cli = 0;
    for (const auto& r : t.rows) {
      state_.inputs[0] = r[0];
      state_.levels[0] = static_cast<int32_t>(r[1]);
      predict();
      const std::string what = "wt " + std::to_string(r[0]) + " level " + std::to_string(r[1]);
      expect_point(ilink != 0, {r[4], r[5], r[6]}, r[2], r[3], 1e-9, what);
    }
    state_.levels[0] = 2;
    predict();
    if (ilink != 0) {
      EXPECT_EQ(obs_.predicted, 1.0);
      EXPECT_EQ(obs_.lclm, 1.0);
      EXPECT_EQ(obs_.uclm, 1.0);
    } else {
      EXPECT_TRUE(miss(obs_.predicted));
    }
  }
}

// multinom(gear ~ wt): the level probabilities (summing to 1) with the
// delta-method limits clipped to [0, 1]; without the inverse link, the
// reference level has no prediction and the others their log odds.
TEST_F(PredictPoint, GeneralizedLogitMatchesMultinom) {
  data("wt,gear\n2,3\n3,4\n4,5\n");
  model({ClassVar("gear", {"3", "4", "5"})}, {ContVar("wt", 0, 1)}, {E(), E({}, {}, {0})},
        kCodingNoStandardize);
  const auto t = kelvorin_test::read_reference_csv("effectplot/prediction_multinom.csv");
  bind(load_fit("prediction_multinom_model.csv"), 0);
  st_.distribution = 11;
  st_.response_kind = 2;
  st_.resp_class_index = 0;
  st_.resp_level_count = 3;
  st_.resp_ref_level = 0;
  st_.link = 2;
  b_.cli = 0;
  spec_.ilink = 1;
  for (const auto& r : t.rows) {
    state_.inputs[0] = r[0];
    state_.levels[0] = static_cast<int32_t>(r[1]);
    predict();
    const std::string what = "wt " + std::to_string(r[0]) + " level " + std::to_string(r[1]);
    expect_rel(obs_.predicted, r[2], 1e-9, what);
    expect_rel(obs_.lclm, r[5], 1e-9, what);
    expect_rel(obs_.uclm, r[6], 1e-9, what);
    EXPECT_NEAR(level_work_[0] + level_work_[1] + level_work_[2], 1.0, 1e-15);
  }
  spec_.ilink = 0;
  state_.inputs[0] = 3.0;
  state_.levels[0] = 0;
  predict();
  EXPECT_TRUE(miss(obs_.predicted) && miss(obs_.lclm) && miss(obs_.uclm));
  state_.levels[0] = 2;
  predict();
  double p0 = 0, p2 = 0;
  for (const auto& r : t.rows) {
    if (r[0] == 3.0 && r[1] == 0) p0 = r[2];
    if (r[0] == 3.0 && r[1] == 2) p2 = r[2];
  }
  expect_rel(obs_.predicted, std::log(p2 / p0), 1e-9, "log odds");
}

// The standardized residual of a two-level response: "." for a prediction
// outside (0, 1), r / sqrt(p (1 - p)) inside.
TEST_F(PredictPoint, BinaryStandardizedResidualNeedsAProbability) {
  data("x,y\n0,1\n1,0\n");
  model({}, {ContVar("x", 0, 1)}, {E(), E({}, {}, {0})}, kCodingNoStandardize);
  RFit f;
  f.beta = {0.5, 1.0};
  f.cov = {0.01, 0.0, 0.01};
  struct Case {
    int32_t ilink;
    double x;
    bool formed;
  };
  for (const Case& c : {Case{0, 1.0, false}, Case{1, 1.0, true}, Case{0, -0.25, true}}) {
    bind(f, 0);
    st_.distribution = 3;
    st_.link = 2;
    spec_.ilink = c.ilink;
    spec_.mosaic_mode = 2;
    state_.inputs[0] = c.x;
    obs_.observed = 1.0;
    predict();
    if (c.formed) {
      ASSERT_FALSE(miss(obs_.student));
      const double p = obs_.predicted;
      EXPECT_NEAR(obs_.student, obs_.residual / std::sqrt(p * (1 - p)), 1e-15);
    } else {
      EXPECT_TRUE(miss(obs_.student)) << "prediction " << obs_.predicted;
    }
  }
}

TEST(EffectPlotVariance, NegativeVarianceRule) {
  struct Case {
    double v, tol, want;
  };
  const Case cases[] = {{2.0, 1e-12, 2.0},    {0.0, 1e-12, 0.0},      {-1e-14, 1e-12, 0.0},
                        {-1e-13, 1e-12, 0.0}, {-2e-13, 1e-12, dot()}, {-1e-14, 1e-15, dot()},
                        {-1e-14, 0.0, 0.0},   {dot(), 1e-12, dot()}};
  for (const Case& c : cases) {
    const double got = effectplot_clean_variance(c.v, c.tol);
    if (miss(c.want)) {
      EXPECT_TRUE(miss(got)) << c.v << " tol " << c.tol;
    } else {
      EXPECT_EQ(got, c.want) << c.v << " tol " << c.tol;
    }
  }
}

TEST(EffectPlotRanges, WidenRangeSkipsMissingValues) {
  ObsStatistics p{};
  p.predicted = 2.0;
  p.lcl = 1.0;
  p.lclm = dot();
  p.ucl = dot();
  p.uclm = 3.0;
  double lo = kLargest, hi = -kLargest;
  effectplot_widen_range(&p, &lo, &hi, 0);
  EXPECT_EQ(lo, 2.0);
  EXPECT_EQ(hi, 2.0);
  effectplot_widen_range(&p, &lo, &hi, 1);
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 3.0);
  p.predicted = dot();
  p.lcl = -5;
  effectplot_widen_range(&p, &lo, &hi, 0);
  EXPECT_EQ(lo, 1.0);
}

// A state over the small plot model: x (continuous, role 2) and g (three
// levels, role 1 with three cells).
struct PlacementState {
  PlacementState()
      : pm({{"x", {}, 0.0, 10.0}}, {{"g", {"a", "b", "c"}}}, {{"x", {0}, {}}, {"g", {}, {0}}}) {
    spec.yview_min = spec.yview_max = dot();
    spec.x_extend = -1;
    st.model = &pm.model;
    st.design_state = &pm.design;
    st.spec = &spec;
    st.roles = roles;
    st.levels = levels;
    st.obs_stats = &obs;
    st.cell_count = 3;
    st.plotby_count = 1;
    st.sliceby_count = 1;
    st.resp_class_index = -1;
    effect = pm.model.effects[0];
    spec.x_effect = &effect;
    b.design = &design;
    b.response_index = 0;
    st.resp_work = resp;
    st.row_work = row;
    obs.observed = dot();
  }
  kelvorin_test::PlotModel pm;
  EffectPlotSpec spec{};
  EffectPlotState st{};
  ObsStatistics obs{};
  ModelEffect effect{};
  FitPlotDesign design{};
  PlotBuilder b{};
  int32_t roles[2] = {2, 1};
  int32_t levels[1] = {0};
  double resp[2] = {0, 0};
  double row[8] = {};
};

// Unusable observations: reader flags 1, 2 and 4; events/trials with a
// missing count or trials value, events below 0, trials not above 0, or
// events above the trials. Other flags (a missing continuous value alone)
// leave the observation to the prediction.
TEST(EffectPlotRanges, ObservationUsability) {
  struct Case {
    int32_t distribution;
    uint32_t flags;
    double events, trials;
    bool usable;
  };
  const Case cases[] = {
      {1, 0, 1.0, dot(), true},  {1, 1, 1.0, dot(), false},   {1, 2, 1.0, dot(), false},
      {1, 4, 1.0, dot(), false}, {1, 0x10, 1.0, dot(), true}, {3, 0, dot(), 5.0, false},
      {3, 0, 2.0, dot(), false}, {3, 0, -1.0, 5.0, false},    {3, 0, 2.0, 0.0, false},
      {3, 0, 6.0, 5.0, false},   {3, 0, 5.0, 5.0, true},      {3, 0, 0.0, 5.0, true},
  };
  for (const Case& c : cases) {
    PlacementState p;
    ModelVariable trials{};
    trials.value = c.trials;
    p.pm.design.trials_var = c.distribution == 3 ? &trials : nullptr;
    p.st.distribution = c.distribution;
    p.resp[0] = c.events;
    EXPECT_EQ(effectplot_observation_usable(&p.st, c.flags), c.usable)
        << c.distribution << " flags " << c.flags << " " << c.events << "/" << c.trials;
  }
}

// A frequency variable: the fit counts an observation by the integer part of
// its frequency, so one between 0 and 1 is as unusable as one of 0; without a
// frequency variable the value is not looked at.
TEST(EffectPlotRanges, ObservationUsabilityByFrequency) {
  struct Case {
    bool has_freq;
    double freq;
    bool usable;
  };
  const Case cases[] = {
      {true, 1.0, true},    {true, 2.5, true},   {true, 0.5, false},
      {true, 0.999, false}, {true, 1e300, true}, {false, 0.5, true},
  };
  for (const Case& c : cases) {
    PlacementState p;
    ModelVariable freq{};
    p.pm.design.freq_var = c.has_freq ? &freq : nullptr;
    p.st.distribution = 1;
    p.obs.in_fit = c.freq;
    EXPECT_EQ(effectplot_observation_usable(&p.st, 0), c.usable)
        << c.has_freq << " frequency " << c.freq;
  }
}

// The range adjustments: a contour plot of a binary response symmetric
// about 0 (0.5 with the inverse link); events/trials on the linear scale
// from -1 to 10 reaching down to -2.5 unless YVIEW gives the bound.
TEST(EffectPlotRanges, ResponseRangeAdjustments) {
  struct Case {
    int32_t kind, distribution, ilink;
    uint8_t no_fit;
    double yview_min, lo, hi, want_lo, want_hi;
  };
  const Case cases[] = {
      {2, 4, 0, 0, dot(), -1.0, 3.0, -3.0, 3.0},   {2, 3, 1, 0, dot(), 0.2, 0.7, 0.2, 0.8},
      {2, 11, 0, 0, dot(), -5.0, 1.0, -5.0, 5.0},  {2, 1, 0, 0, dot(), -1.0, 3.0, -1.0, 3.0},
      {1, 3, 0, 0, dot(), -1.0, 10.0, -2.5, 10.0}, {1, 3, 0, 0, -1.0, -1.0, 10.0, -1.0, 10.0},
      {1, 3, 0, 0, dot(), -10.0, 1.0, -10.0, 2.5}, {1, 3, 0, 0, dot(), -2.0, 3.0, -2.0, 3.0},
      {1, 3, 1, 0, dot(), -1.0, 10.0, -1.0, 10.0}, {2, 3, 0, 1, dot(), -1.0, 10.0, -2.5, 10.0},
  };
  for (const Case& c : cases) {
    PlacementState p;
    p.st.distribution = c.distribution;
    p.spec.ilink = c.ilink;
    p.spec.no_fit = c.no_fit;
    p.spec.yview_min = c.yview_min;
    p.st.resp_min = c.lo;
    p.st.resp_max = c.hi;
    effectplot_adjust_range(&p.st, c.kind);
    EXPECT_DOUBLE_EQ(p.st.resp_min, c.want_lo) << c.kind << " " << c.distribution << " " << c.lo;
    EXPECT_DOUBLE_EQ(p.st.resp_max, c.want_hi) << c.kind << " " << c.distribution << " " << c.lo;
  }
}

// Both YVIEW bounds and no per-cell accumulators: no pass at all, the range
// is the bounds and the derived jitter amounts follow from them; a mosaic
// plot changes nothing.
TEST(EffectPlotRanges, ScanWithBothViewBoundsMakesNoPass) {
  PlacementState p;
  EngineContext ctx{};
  p.spec.x_extend = 0;
  p.spec.yview_min = -2;
  p.spec.yview_max = 6;
  p.spec.jitter_factor = 0.01;
  p.spec.jitter_x = p.spec.jitter_y = -1;
  p.design.kind = 1;
  p.st.resp_min = p.st.resp_max = dot();
  effectplot_scan_observations(&ctx, &p.b, &p.st);
  EXPECT_EQ(p.st.resp_min, -2.0);
  EXPECT_EQ(p.st.resp_max, 6.0);
  EXPECT_DOUBLE_EQ(p.spec.jitter_y, 0.08);
  EXPECT_DOUBLE_EQ(p.spec.jitter_x, 0.1);  // 2 f times the half range 5
  PlacementState m;
  m.design.kind = 7;
  m.st.resp_min = m.st.resp_max = dot();
  m.spec.jitter_x = -1;
  effectplot_scan_observations(&ctx, &m.b, &m.st);
  EXPECT_TRUE(miss(m.st.resp_min) && miss(m.st.resp_max));
  EXPECT_EQ(m.spec.jitter_x, -1.0);
}

// Per-cell X ranges: a missing X stays out, each cell keeps its own bounds,
// a cell with one value gets width 2 w / 100 around it, a cell without
// values the variable's range; the two builds agree.
TEST(EffectPlotRanges, CellXRangesPerCellAndBuildsAgree) {
  std::vector<double> results[2];
  for (int build = 0; build < 2; ++build) {
    PlacementState p;
    p.st.pool = nullptr;
    EngineContext ctx{};
    std::vector<double*> arrays(1, nullptr);
    std::vector<double> a(6);
    for (int i = 0; i < 3; ++i) {
      a[i] = kLargest;
      a[3 + i] = -kLargest;
    }
    arrays[0] = a.data();
    p.st.cell_x_ranges = arrays.data();
    const struct {
      int32_t level;
      double x;
    } obs[] = {{0, 2.0}, {0, dot()}, {0, 7.5}, {1, 4.0}, {1, 4.0}, {0, 1.0}};
    for (const auto& o : obs) {
      p.pm.design.levels[0] = o.level;
      p.pm.design.inputs[0] = o.x;
      if (build == 0) {
        effectplot_collect_cell_x_ranges_generic(&ctx, &p.st);
      } else {
        effectplot_collect_cell_x_ranges_avx(&ctx, &p.st);
      }
    }
    for (int32_t cell = 0; cell < 3; ++cell) {
      p.pm.design.levels[0] = cell;
      double start = -1, width = -1;
      effectplot_cell_x_range(&ctx, &p.st, 0, &start, &width);
      results[build].push_back(start);
      results[build].push_back(width);
    }
  }
  const std::vector<double> want = {1.0, 6.5, 4.0 - 0.05, 0.1, 0.0, 10.0};
  for (int build = 0; build < 2; ++build) {
    ASSERT_EQ(results[build].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(results[build][i], want[i]) << i;
  }
  EXPECT_EQ(results[0], results[1]);
}

// An observation's Y position under a given view minimum, and whether it
// was placed at an extended view end ("." wants a missing position).
struct PositionCase {
  double y, yview_min, want;
  bool flagged;
};
void check_positions(PlacementState* p, EngineContext* ctx, ObsViewEnds* e,
                     std::initializer_list<PositionCase> cases) {
  for (const PositionCase& c : cases) {
    p->spec.yview_min = c.yview_min;
    effectplot_obs_view_ends(ctx, &p->b, &p->st, e);
    p->obs.observed = c.y;
    effectplot_obs_y_position(ctx, &p->b, &p->st, p->pm.design.levels, e);
    if (miss(c.want)) {
      EXPECT_TRUE(miss(p->obs.observed)) << c.y;
    } else {
      EXPECT_NEAR(p->obs.observed, c.want, 1e-12) << c.y;
    }
    EXPECT_EQ(e->placed_at_end != 0, c.flagged) << c.y;
  }
}

// The binomial view ends and the Y positions of binomial observations.
TEST(EffectPlotPlacement, BinomialViewEndsAndPositions) {
  PlacementState p;
  EngineContext ctx{};
  p.st.distribution = 3;
  p.st.link = 2;
  p.st.resp_min = -3;
  p.st.resp_max = 4;
  ObsViewEnds e;
  effectplot_obs_view_ends(&ctx, &p.b, &p.st, &e);
  EXPECT_EQ(p.st.view_lo_used, -20.0);
  EXPECT_EQ(p.st.view_hi_used, 20.0);
  EXPECT_DOUBLE_EQ(e.lo_ext, -20.8);
  EXPECT_DOUBLE_EQ(e.hi_ext, 20.8);
  check_positions(&p, &ctx, &e,
                  {{0.0, dot(), -20.8, true},
                   {0.0, -5.0, -5.0, false},
                   {1.0, dot(), 20.8, true},
                   {0.5, dot(), 0.0, false},
                   {0.25, dot(), std::log(0.25 / 0.75), false}});
  p.spec.ilink = 1;
  effectplot_obs_view_ends(&ctx, &p.b, &p.st, &e);
  EXPECT_TRUE(miss(p.st.view_lo_used));
  EXPECT_EQ(e.lo_ext, 0.0);
}

// A response on the scale of the log link (a Poisson count): a count of 0
// has no finite logarithm and sits below the lower view end ln(tol), 2% of
// the span up to the fitted top below it (flagged for the note), or at the
// given view minimum; every other count at its logarithm. The identity link
// and the inverse link have no such end.
TEST(EffectPlotPlacement, ZeroCountsBelowTheLowerEndOfTheLogScale) {
  PlacementState p;
  EngineContext ctx{};
  p.st.distribution = 2;
  p.st.link = 4;
  p.st.resp_min = -1.5;
  p.st.resp_max = 2.5;
  ObsViewEnds e;
  effectplot_obs_view_ends(&ctx, &p.b, &p.st, &e);
  const double end = std::log(1.110223024625157e-12);
  EXPECT_DOUBLE_EQ(p.st.view_lo_used, end);
  EXPECT_TRUE(miss(p.st.view_hi_used));
  const double below = end - 0.02 * (2.5 - end);
  EXPECT_DOUBLE_EQ(e.lo_ext, below);
  check_positions(&p, &ctx, &e,
                  {{0.0, dot(), below, true},
                   {1e-13, dot(), below, true},
                   {0.0, -2.0, -2.0, false},
                   {3.0, dot(), std::log(3.0), false},
                   {-1.0, dot(), dot(), false}});
  p.spec.yview_min = dot();
  for (const auto& [link, ilink] : {std::pair{1, 0}, std::pair{4, 1}}) {
    p.st.link = link;
    p.spec.ilink = ilink;
    effectplot_obs_view_ends(&ctx, &p.b, &p.st, &e);
    EXPECT_TRUE(miss(p.st.view_lo_used)) << link << " " << ilink;
    p.obs.observed = 0.0;
    effectplot_obs_y_position(&ctx, &p.b, &p.st, p.pm.design.levels, &e);
    EXPECT_EQ(p.obs.observed, 0.0) << link << " " << ilink;
  }
}

// The observations of a multinomial response plotted by level (the
// response in a role of a fit or slice-fit plot) sit by the range mode:
// 0 at the prediction (the reference level at the top without the inverse
// link), 1 spread evenly over the range (at the bottom for a single
// level), 2 up from the bottom and 3 down from the top by the level offset.
TEST(EffectPlotPlacement, MultinomialObservationsByRangeMode) {
  PlacementState p;
  EngineContext ctx{};
  p.st.distribution = 11;
  p.st.resp_role_slot = 1;
  p.design.kind = 3;
  p.st.resp_class_index = 0;
  p.st.resp_ref_level = 2;
  p.st.resp_min = -1;
  p.st.resp_max = 3;  // range 4
  p.spec.level_offset = 0.1;
  ObsViewEnds e{};
  struct Case {
    int32_t mode, levels, level;
    double want;
  };
  const Case cases[] = {
      {0, 3, 0, 0.4}, {0, 3, 2, 3.0},  {1, 3, 0, -1.0},         {1, 3, 1, 1.0},
      {1, 3, 2, 3.0}, {1, 1, 0, -1.0}, {2, 3, 2, -1 + 2 * 0.4}, {3, 3, 0, 3 - 4 * 0.1 * 2},
      {3, 1, 0, 3.0},
  };
  for (const Case& c : cases) {
    p.spec.range_mode = c.mode;
    p.st.slice_count = c.levels;
    int32_t levels[1] = {c.level};
    p.obs.observed = 1.0;
    p.obs.predicted = 0.4;
    effectplot_obs_y_position(&ctx, &p.b, &p.st, levels, &e);
    EXPECT_NEAR(p.obs.observed, c.want, 1e-12)
        << "mode " << c.mode << " levels " << c.levels << " level " << c.level;
  }
}

// A two-level response without view limits and without the inverse link
// sits at resp_max (events) or resp_min; with the inverse link at 1 or 0.
TEST(EffectPlotPlacement, TwoLevelResponsePositions) {
  PlacementState p;
  EngineContext ctx{};
  p.st.distribution = 4;
  p.st.resp_min = -2;
  p.st.resp_max = 3;
  ObsViewEnds e;
  effectplot_obs_view_ends(&ctx, &p.b, &p.st, &e);
  struct Case {
    int32_t ilink;
    double y, want;
  };
  for (const Case& c :
       {Case{0, 1.0, 3.0}, Case{0, 0.0, -2.0}, Case{1, 1.0, 1.0}, Case{1, 0.0, 0.0}}) {
    p.spec.ilink = c.ilink;
    p.obs.observed = c.y;
    effectplot_obs_y_position(&ctx, &p.b, &p.st, p.pm.design.levels, &e);
    EXPECT_EQ(p.obs.observed, c.want) << c.ilink << " " << c.y;
  }
}

// Distance: 0 at the cell's reference values (seen), a differing level adds
// 1, the half range scales X, and no distance exceeds distance_max; a
// weight row (1, 1) adds 0.5 whatever the level.
TEST(EffectPlotPlacement, DistanceToTheCell) {
  PlacementState p;
  p.roles[0] = 1;  // x fixed
  double refs[2] = {0, 0};
  p.st.distance_ref = refs;
  p.st.distance_max = 1.2;
  p.pm.design.inputs[0] = 5.0;
  p.levels[0] = 1;
  effectplot_obs_distance_refs(&p.st);
  EXPECT_EQ(refs[0], 5.0);
  EXPECT_EQ(refs[1], 1.0);
  struct Case {
    double x;
    int32_t level;
    double want;
  };
  const Case cases[] = {{5.0, 1, 0.0}, {5.0, 0, 1.0}, {7.0, 1, 0.2}, {5.0 + 20.0, 0, 1.2}};
  for (const Case& c : cases) {
    p.pm.design.inputs[0] = c.x;
    int32_t lv[1] = {c.level};
    p.st.distance_zero_seen = 0;
    effectplot_obs_distance(&p.st, lv);
    EXPECT_NEAR(p.st.distance, c.want, 1e-15) << c.x << " " << c.level;
    EXPECT_EQ(p.st.distance_zero_seen != 0, c.want == 0.0);
  }
  AtValues at[2] = {};
  double weights[2] = {1.0, 1.0};
  at[1].coded = 1;
  at[1].columns = 2;
  at[1].count = 1;
  at[1].values = weights;
  p.spec.at_values = at;
  p.pm.model.class_vars[0].level_count = 2;
  for (int32_t level : {0, 1}) {
    p.pm.design.inputs[0] = 5.0;
    int32_t lv[1] = {level};
    effectplot_obs_distance(&p.st, lv);
    EXPECT_NEAR(p.st.distance, std::sqrt(0.5), 1e-15);
  }
}

// Jitter stays within its width and repeats per seed; a zero, negative or
// infinite width draws nothing and keeps the value it held.
class EffectPlotJitter : public kelvorin_test::HostFixture {};

TEST_F(EffectPlotJitter, WithinWidthAndRepeatable) {
  std::vector<double> draws[2];
  for (int run = 0; run < 2; ++run) {
    PlacementState p;
    RngStream* s = rng_stream_create(12345);
    ASSERT_NE(s, nullptr);
    p.st.jitter_stream = s;
    p.spec.jitter_x = 0.3;
    p.spec.jitter_y = 2.0;
    p.st.y_jitter_min = 1e154;
    p.st.y_jitter_max = -1e154;
    for (int i = 0; i < 500; ++i) {
      p.pm.design.inputs[0] = i * 0.01;
      p.obs.observed = 10.0 - i * 0.01;
      effectplot_jitter_observation(&p.st, &p.b);
      EXPECT_LE(std::fabs(p.st.x_jitter_value - p.pm.design.inputs[0]), 0.3);
      EXPECT_LE(std::fabs(p.st.y_jitter_value - p.obs.observed), 2.0);
      draws[run].push_back(p.st.x_jitter_value);
      draws[run].push_back(p.st.y_jitter_value);
    }
    EXPECT_LE(p.st.y_jitter_min, p.st.y_jitter_max);
    for (double w : {-1.0, std::numeric_limits<double>::infinity(), dot()}) {
      p.spec.jitter_x = w;
      p.spec.jitter_y = w;
      p.st.x_jitter_value = p.st.y_jitter_value = 42.0;
      effectplot_jitter_observation(&p.st, &p.b);
      EXPECT_EQ(p.st.x_jitter_value, 42.0) << w;
      EXPECT_EQ(p.st.y_jitter_value, 42.0) << w;
    }
    rng_stream_free(s);
  }
  EXPECT_EQ(draws[0], draws[1]);
}

// Mosaic cell numbers: the first levels give 0, the last the product of
// the level counts minus 1; the response can be left out.
TEST(EffectPlotPlacement, MosaicCellIndex) {
  kelvorin_test::PlotModel pm({}, {{"w", {"A", "B"}}, {"t", {"L", "M", "H"}}, {"y", {"0", "1"}}},
                              {{"w*t", {}, {0, 1}}});
  EffectPlotSpec spec{};
  EffectPlotState st{};
  int32_t roles[3] = {2, 6, 8};
  st.roles = roles;
  st.spec = &spec;
  st.cell_count = 1;
  st.resp_class_index = 2;
  struct Case {
    int32_t l[3];
    int32_t with, without;
  };
  const Case cases[] = {{{0, 0, 0}, 0, 0},
                        {{1, 0, 0}, 1, 1},
                        {{0, 1, 0}, 2, 2},
                        {{1, 2, 1}, 11, 5},
                        {{1, 2, 0}, 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(effectplot_mosaic_cell_index(&st, &pm.model, c.l), c.with);
    EXPECT_EQ(effectplot_mosaic_cell_index_no_response(&st, &pm.model, c.l), c.without);
  }
}

}  // namespace
