// The option readers of the estimate statements on parsed statements whose
// lists are then edited in place where the parser cannot write the value
// (a missing value in a list): test values and joint-test bounds fill the
// rows from the last value given, a missing value counting as 0 or as no
// bound; the sides bits; the joint-test settings' defaults.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "host/missing.h"
#include "inference/estimate_options.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_work.h"
#include "inference/sample_plot_options.h"
#include "store/analysis_state.h"
#include "tests/statements/statement_model.h"
#include "tests/support/host_fixture.h"

namespace {

class EstimateOptions : public kelvorin_test::HostFixture {
 protected:
  // Parses one ESTIMATE statement of three rows with the options, lets edit
  // change its slots, and reads its adjustment and joint options.
  EstimateWork read(const std::string& options,
                    const std::function<void(StatementNode*)>& edit = nullptr) {
    ctx_ = start_engine();
    as_.label_buffer = label_buffer_;
    as_.label_buffer_size = sizeof label_buffer_;
    as_.model_description = &model_.md;
    as_.stmt_name = keyword_;
    as_.stmt_name_len = 8;
    ctx_->analysis = &as_;
    kelvorin_test::install_statements(
        session(), "estimate 'a' X 1 -1, 'b' X 1 -1, 'c' X 1 -1 / " + options + ";");
    StatementNode* node = stmt_list_first();
    if (edit) edit(node);
    EstimateWork w{};
    w.stmt = node;
    w.kind = kKindEstimate;
    w.pool = ctx_->engine_pool;
    w.mcreq = &request_;
    w.n_rows = 3;
    if (procedure_alpha_set_) ctx_->alpha = procedure_alpha_;
    estimate_read_common_options(ctx_, &w);
    estimate_read_adjust_options(ctx_, &w);
    estimate_read_joint_options(&as_, &w);
    return w;
  }
  static void set_list_value(StatementNode* node, int32_t slot, int32_t i, double v) {
    static_cast<double*>(node->options[slot].list)[i] = v;
  }

  bool procedure_alpha_set_ = false;
  double procedure_alpha_ = 0;
  EngineContext* ctx_ = nullptr;
  AnalysisState as_{};
  MultCompRequest request_{};
  char label_buffer_[64]{};
  char keyword_[kStmtNameSize + 1] = "ESTIMATE            ";
  kelvorin_test::StatementModel model_;
};

TEST_F(EstimateOptions, TestValuesFillTheRowsFromTheLastValue) {
  struct Case {
    const char* options;
    int32_t missing_at;  // a list element made missing, or -1
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"testvalue=(1 2)", -1, {1, 2, 2}},
      {"testvalue=(1 2)", 1, {1, 0, 0}},  // "1 .": the fill value is 0
      {"testvalue=(1 2)", 0, {0, 2, 2}},
      {"testvalue=(4 5 6 7)", -1, {4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " missing at " + std::to_string(c.missing_at));
    const EstimateWork w = read(c.options, [&c](StatementNode* node) {
      if (c.missing_at >= 0) set_list_value(node, 39, c.missing_at, missing::ordinary());
    });
    ASSERT_NE(w.test_values, nullptr);
    EXPECT_EQ(std::vector<double>(w.test_values, w.test_values + 3), c.expected);
  }
}

TEST_F(EstimateOptions, BoundsOfTheJointTestByRow) {
  // (2 . -1): row 1 in [0, 2], row 2 unbounded, row 3 in [-1, 0].
  const EstimateWork w = read("joint(bounds=(2 0 -1))", [](StatementNode* node) {
    set_list_value(node, 30, 1, missing::ordinary());
  });
  ASSERT_EQ(w.joint_test, 1);
  const auto* b = static_cast<const JointBounds*>(w.joint_bounds);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<double>(b->lower, b->lower + 3), (std::vector<double>{0, -DBL_MAX, -1}));
  EXPECT_EQ(std::vector<double>(b->upper, b->upper + 3), (std::vector<double>{2, DBL_MAX, 0}));
  EXPECT_DOUBLE_EQ(w.joint_acc, 0.005);
  EXPECT_DOUBLE_EQ(w.joint_eps, 0.001);
}

TEST_F(EstimateOptions, OneSidedJointTestBoundsBySidesAndIgnoresGivenBounds) {
  const size_t before = message_args(505, 314).size();
  const EstimateWork up = read("upper joint(bounds=(2 0 -1))");
  EXPECT_EQ(up.sides, 1);
  EXPECT_EQ(message_args(505, 314).size() - before, 1u);
  const auto* b = static_cast<const JointBounds*>(up.joint_bounds);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<double>(b->lower, b->lower + 3), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(std::vector<double>(b->upper, b->upper + 3),
            (std::vector<double>{DBL_MAX, DBL_MAX, DBL_MAX}));
  // Two-sided without bounds or settings: no bounds record.
  EXPECT_EQ(read("joint").joint_bounds, nullptr);
  // Both tails given: two-sided.
  EXPECT_EQ(read("upper lower").sides, 0);
  EXPECT_EQ(read("lower").sides, -1);
}

TEST_F(EstimateOptions, AdjustmentFillsTheRequest) {
  const EstimateWork w = read("adjust=bon cl");
  EXPECT_EQ(w.adjusted, 1);
  EXPECT_EQ(request_.family, -6);
  EXPECT_DOUBLE_EQ(request_.scale, 1.0);
  EXPECT_EQ(request_.adjust_code, Adjustment::Bonferroni);
  EXPECT_EQ(w.adjust_code, Adjustment::Bonferroni);
  EXPECT_EQ(w.none_named, 0);
  // A step-down alone is Bonferroni's.
  EXPECT_EQ(read("stepdown").adjust_code, Adjustment::Bonferroni);
  // No adjustment asked: nothing is read.
  EXPECT_EQ(read("cl").adjusted, 0);
  EXPECT_EQ(read("cl").none_named, 0);
  // T and NONE adjust nothing, step down nothing, and are named.
  for (const char* none : {"adjust=t cl", "adjust=none stepdown"}) {
    const EstimateWork n = read(none);
    EXPECT_EQ(n.adjusted, 0) << none;
    EXPECT_EQ(n.stepdown, 0) << none;
    EXPECT_EQ(n.none_named, 1) << none;
    EXPECT_EQ(n.adjust_code, Adjustment::None) << none;
  }
}

// ALPHA= of the statement and of the procedure: a statement's ALPHA= asks
// for limits whatever its value, and any value not strictly between 0 and 1
// (the bounds, below, above) gives 389 and limits at 0.05.
TEST_F(EstimateOptions, SignificanceLevelOfTheStatementAndTheProcedure) {
  struct Case {
    double procedure;     // NaN: the procedure sets none
    const char* options;  // statement options
    double alpha;
    uint8_t limits;
    int message;  // 389, 735 or 0
  };
  const double none = std::nan("");
  const Case cases[] = {
      {0.10, "cl", 0.10, 1, 0},          {0.10, "joint", 0.10, 0, 0},
      {1.5, "joint", 0.05, 0, 735},      {none, "alpha=0.2", 0.2, 1, 0},
      {none, "alpha=1.5", 0.05, 1, 389}, {none, "alpha=0", 0.05, 1, 389},
      {none, "alpha=1", 0.05, 1, 389},   {0.10, "alpha=-0.1", 0.05, 1, 389},
      {0.10, "alpha=0.2", 0.2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " procedure " + std::to_string(c.procedure));
    procedure_alpha_set_ = true;
    procedure_alpha_ = std::isnan(c.procedure) ? missing::ordinary() : c.procedure;
    const size_t before389 = message_args(505, 389).size();
    const size_t before735 = message_args(505, 735).size();
    const EstimateWork w = read(c.options);
    EXPECT_DOUBLE_EQ(w.alpha, c.alpha);
    EXPECT_EQ(w.conf_limits, c.limits);
    EXPECT_EQ(message_args(505, 389).size() - before389, c.message == 389 ? 1u : 0u);
    EXPECT_EQ(message_args(505, 735).size() - before735, c.message == 735 ? 1u : 0u);
    // The corrected procedure level stays corrected for the step.
    if (c.message == 735) {
      EXPECT_DOUBLE_EQ(ctx_->alpha, 0.05);
    }
  }
}

struct PlotCase {
  const char* options;
  uint8_t all_plots, single_default;
  bool dist;  // the distribution plot's record is made
  uint8_t histogram, normal, kernel, single, box;
  int32_t rows, columns;
  bool box_plot;  // the box plot's record is made
  int32_t groups;
  uint8_t horizontal;
};

// With posterior samples, the plot requests make the records of the two
// sample plots, filled from the statement's settings and the procedure's
// two defaults; without samples they give 505/327 unless the procedure asks
// for every plot.
TEST_F(EstimateOptions, SamplePlotRecordsFromTheRequests) {
  const PlotCase cases[] = {
      {"", 0, 0, false, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
      {"plots=distplot", 0, 0, true, 1, 0, 1, 0, 1, 0, 0, false, 0, 0},
      {"plots=distplot(nohistogram normal nokernel unpack nobox nrows=2 ncols=3)", 0, 0, true, 0, 1,
       0, 1, 0, 2, 3, false, 0, 0},
      {"plots=boxplot(orient=horizontal groups=4)", 0, 0, false, 0, 0, 0, 0, 0, 0, 0, true, 4, 1},
      {"plots=boxplot", 0, 0, false, 0, 0, 0, 0, 0, 0, 0, true, 0, 0},
      {"plots=all", 0, 1, true, 1, 0, 1, 1, 1, 0, 0, true, 0, 0},
      {"", 1, 0, true, 1, 0, 1, 0, 1, 0, 0, true, 0, 0},
      {"plots=(all none)", 1, 0, false, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
  };
  for (const PlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " all " + std::to_string(c.all_plots));
    EstimateWork w = read(c.options);
    ctx_->graphics = 1;
    ctx_->sample_plot_defaults[0] = c.all_plots;
    ctx_->sample_plot_defaults[1] = c.single_default;
    w.bayes = 1;
    estimate_read_plot_options(ctx_, &w);
    ASSERT_EQ(w.dist_plot != nullptr, c.dist);
    if (c.dist) {
      const SampleDistPlotOptions& d = *w.dist_plot;
      EXPECT_EQ(d.histogram, c.histogram);
      EXPECT_EQ(d.normal_density, c.normal);
      EXPECT_EQ(d.kernel_density, c.kernel);
      EXPECT_EQ(d.single_plot, c.single);
      EXPECT_EQ(d.box, c.box);
      EXPECT_EQ(d.rows, c.rows);
      EXPECT_EQ(d.columns, c.columns);
    }
    ASSERT_EQ(w.box_plot != nullptr, c.box_plot);
    if (c.box_plot) {
      EXPECT_EQ(w.box_plot->group_count, c.groups);
      EXPECT_EQ(w.box_plot->horizontal, c.horizontal);
    }
    // Without samples: the note, unless every plot is the procedure's
    // default; no record.
    EstimateWork plain = read(c.options);
    ctx_->graphics = 1;
    ctx_->sample_plot_defaults[0] = c.all_plots;
    const size_t before = message_args(505, 327).size();
    estimate_read_plot_options(ctx_, &plain);
    const bool asked = std::string(c.options).find("distplot") != std::string::npos ||
                       std::string(c.options).find("boxplot") != std::string::npos ||
                       std::string(c.options) == "plots=all";
    EXPECT_EQ(message_args(505, 327).size() - before, asked && c.all_plots == 0 ? 1u : 0u);
    EXPECT_EQ(plain.dist_plot, nullptr);
    EXPECT_EQ(plain.box_plot, nullptr);
  }
}

}  // namespace
