// Estimates, LS-means and their differences over posterior parameter
// samples. The fit is lm(breaks ~ wool * tension) on warpbreaks with 997
// draws of MASS::mvrnorm(coef, vcov) as its samples, handed to the engine by
// the tests' builder; every summary is checked against R over the same draws
// (tests/reference/postfit/make_warpbreaks_samples.R): mean, sd,
// quantile(type = 2), coda::HPDinterval, the equal-tail limits, the
// exponentiated values and the covariance with divisor N.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/engine_records.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "inference/sample_estimates.h"
#include "numeric/links.h"
#include "posterior/mcmc_summary.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::FittedModelFixture;

constexpr double kRel = 1e-9;

// Columns: Intercept, wool A B, tension L M H, wool*tension A*L A*M A*H B*L
// B*M B*H. The rows are those of the R script: the cell A*L, L - H averaged
// over wool, and B - A at M; then one that is not estimable.
const char* kEstimate =
    "estimate 'cellAL' intercept 1 wool 1 0 tension 1 0 0 wool*tension 1 0 0 0 0 0,"
    " 'LH' tension 1 0 -1 wool*tension .5 0 -.5 .5 0 -.5,"
    " 'BAM' wool -1 1 wool*tension 0 -1 0 0 1 0,"
    " 'none' tension 1 0 0 wool*tension 1 0 0 0 0 0";

const char* kRowNames[] = {"cellAL", "LH", "BAM"};

FittedModelFixture warpbreaks_samples() { return kelvorin_test::warpbreaks_samples_fit(); }

// R's values by name: the one row of a reference table.
class Expected {
 public:
  explicit Expected(const char* path = "postfit/warpbreaks_samples_expected.csv") {
    const auto t = kelvorin_test::read_reference_csv(path);
    EXPECT_EQ(t.rows.size(), 1u) << path;
    if (t.rows.empty()) return;
    for (size_t i = 0; i < t.names.size(); ++i) values_[t.names[i]] = t.rows[0][i];
  }
  double operator()(const std::string& name) const {
    const auto it = values_.find(name);
    EXPECT_NE(it, values_.end()) << name;
    return it == values_.end() ? std::nan("") : it->second;
  }

 private:
  std::map<std::string, double> values_;
};

void expect_close(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, kRel * std::max(1.0, std::fabs(expected))) << what;
}

// A summary context as a fitting procedure leaves it: summaries, the
// percentages of the fit, an HPD interval at 0.05 and the standard error of
// the mean switched on.
McmcSummaryContext* fitted_context(int32_t n) {
  double perc[5] = {0.025, 0.25, 0.5, 0.75, 0.975};
  double hpd[1] = {0.05};
  McmcSummaryContext* c = nullptr;
  const double m = missing::ordinary();
  EXPECT_EQ(zmcmssc(&c, nullptr, n, 1, 1, 0, 0, nullptr, 0, 1, perc, 5, nullptr, 0, 5, 1, hpd, 1, 0,
                    0, 0, m, m, m, 0, m, m, m, 0, m, m, m, m, 0),
            0);
  return c;
}

class PosteriorEstimates : public kelvorin_test::HostFixture {
 protected:
  // Runs the statements on the fit; before_run may change the context.
  int32_t run(const FittedModelFixture& f, const std::string& statements,
              const std::function<void(EngineContext*)>& before_run = nullptr,
              const std::function<void(EngineContext*)>& after_run = nullptr) {
    kelvorin_test::BuildRequest request;
    request.statements = statements;
    int32_t status = -1;
    EXPECT_EQ(kelvorin_test::build_fitted_model(session(), f, request,
                                                [&](EngineContext* ctx) {
                                                  if (before_run) before_run(ctx);
                                                  status =
                                                      ctx->methods->run_statements(ctx, nullptr);
                                                  if (after_run) after_run(ctx);
                                                }),
              0);
    return status;
  }
};

// Each summary of a row against R: the linear and exponentiated scales.
void expect_row(const kelvorin_test::TableView& t, size_t row, const Expected& r,
                const std::string& key, const char* lower_key, bool fit_percentiles) {
  SCOPED_TRACE(key);
  EXPECT_EQ(t.number(row, "N"), 997);
  expect_close(t.number(row, "Estimate"), r(key + "_mean"), "mean");
  expect_close(t.number(row, "StdErr"), r(key + "_sd"), "sd");
  expect_close(t.number(row, "Lower"), r(key + "_" + lower_key + "_lower"), "lower");
  expect_close(t.number(row, "Upper"), r(key + "_" + lower_key + "_upper"), "upper");
  const std::vector<std::string> names =
      fit_percentiles ? std::vector<std::string>{"P2_5", "P25", "P50", "P75", "P97_5"}
                      : std::vector<std::string>{"P25", "P50", "P75"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string q = key + (fit_percentiles ? "_q" : "_qd") + std::to_string(i + 1);
    expect_close(t.number(row, names[i]), r(q), names[i]);
    expect_close(t.number(row, "Exp_" + names[i]), r(key + "_exp" + q.substr(key.size())),
                 "Exp_" + names[i]);
  }
  expect_close(t.number(row, "ExpEstimate"), r(key + "_exp_mean"), "exp mean");
  expect_close(t.number(row, "StdErrExp"), r(key + "_exp_sd"), "exp sd");
  expect_close(t.number(row, "LowerExp"), r(key + "_exp_" + lower_key + "_lower"), "exp lower");
  expect_close(t.number(row, "UpperExp"), r(key + "_exp_" + lower_key + "_upper"), "exp upper");
}

// ESTIMATE over the samples with the statement's own summary context (the
// fit leaves none: the default percentages, HPD at the statement's alpha)
// and with the fitted model's context borrowed (its percentages and HPD).
TEST_F(PosteriorEstimates, EstimatesAgreeWithR) {
  const Expected r;
  const FittedModelFixture f = warpbreaks_samples();
  const struct {
    const char* name;
    bool own;
  } cases[] = {{"own context", true}, {"borrowed context", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McmcSummaryContext* fitted = nullptr;
    const int32_t status = run(
        f, std::string(kEstimate) + " / cl exp cov corr;",
        [&](EngineContext* ctx) {
          if (c.own) {
            ctx->model->sample_summary = nullptr;
          } else {
            fitted = fitted_context(static_cast<int32_t>(f.samples.size()));
            ctx->model->sample_summary = fitted;
          }
        },
        [&](EngineContext* ctx) {
          ctx->model->sample_summary = nullptr;
          // The context lies in a pool of the step: freed before the step
          // ends and takes its pools with it.
          mcmc_summary_free(fitted);
        });
    EXPECT_EQ(status, 0);
    const auto doc = kelvorin_test::captured_document(session());
    const auto t = doc.table("Estimates");
    ASSERT_EQ(t.row_count(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      expect_row(t, i, r, std::string("est_") + kRowNames[i], "hpd95", !c.own);
      for (size_t j = 0; j < 3; ++j) {
        const std::string idx = std::to_string(i + 1) + "_" + std::to_string(j + 1);
        expect_close(t.number(i, "Cov" + std::to_string(j + 1)), r("est_cov_" + idx), "cov");
        expect_close(t.number(i, "Corr" + std::to_string(j + 1)), r("est_corr_" + idx), "corr");
      }
    }
    // The row that is not estimable: every value missing, also the
    // exponentiated percentiles after an estimable row.
    for (const char* col : {"Estimate", "StdErr", "Lower", "P50", "ExpEstimate", "Exp_P50"}) {
      EXPECT_TRUE(std::isnan(t.number(3, col))) << col;
    }
    // The percentile columns carry their labels and the spanning dynamics.
    const auto& p50 = t.column("P50");
    EXPECT_EQ(p50.label, "50th Percentile");
    EXPECT_EQ(p50.template_name, "Quantile");
    if (fitted != nullptr) {
      EXPECT_EQ(t.column("P2_5").label, "2.5th Percentile");
      EXPECT_EQ(t.column("Exp_P97_5").label, "97.5th Percentile of Exponentiated");
    }
  }
}

// A borrowed context bent to the statement's alpha: the HPD interval at
// 0.10 (twice the candidate room of 0.05 over 997 samples) while the
// statement runs, and afterwards the fit's alpha list, candidate arrays and
// every request flag the statement switched are back.
TEST_F(PosteriorEstimates, BorrowedContextIsGivenBackWhatTheStatementChanged) {
  const Expected r;
  const FittedModelFixture f = warpbreaks_samples();
  McmcSummaryContext* fitted = nullptr;
  double* alphas = nullptr;
  double* lower = nullptr;
  int32_t room = 0;
  const int32_t status = run(
      f, std::string(kEstimate) + " / cl alpha=0.1;",
      [&](EngineContext* ctx) {
        fitted = fitted_context(static_cast<int32_t>(f.samples.size()));
        alphas = fitted->hpd->alphas;
        lower = fitted->hpd->candidate_lower;
        room = fitted->hpd->candidate_room;
        ctx->model->sample_summary = fitted;
      },
      [&](EngineContext* ctx) {
        ctx->model->sample_summary = nullptr;
        // What the statement gave back, read while the step (whose pool
        // holds the context) still runs.
        ASSERT_NE(fitted, nullptr);
        EXPECT_EQ(fitted->hpd->alphas, alphas);
        EXPECT_EQ(fitted->hpd->alphas[0], 0.05);
        EXPECT_EQ(fitted->hpd->candidate_lower, lower);
        EXPECT_EQ(fitted->hpd->candidate_room, room);
        EXPECT_EQ(room, 50);
        EXPECT_EQ(fitted->mcse->requested, 1);
        EXPECT_EQ(fitted->mean_sd->requested, 1);
        mcmc_summary_free(fitted);
      });
  EXPECT_EQ(status, 0);
  const auto t = kelvorin_test::captured_document(session()).table("Estimates");
  ASSERT_EQ(t.row_count(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string key = std::string("est_") + kRowNames[i];
    expect_close(t.number(i, "Lower"), r(key + "_hpd90_lower"), key);
    expect_close(t.number(i, "Upper"), r(key + "_hpd90_upper"), key);
    EXPECT_DOUBLE_EQ(t.number(i, "Alpha"), 0.1);
  }
}

// The mean scale: the identity link copies the linear summaries exactly; a
// log link summarises the exponentials of the values.
TEST_F(PosteriorEstimates, MeanScaleFollowsTheLink) {
  const Expected r;
  const struct {
    int32_t link;
    const char* name;
  } cases[] = {{static_cast<int32_t>(kLinkIdentity), "identity"},
               {static_cast<int32_t>(kLinkLog), "log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FittedModelFixture f = warpbreaks_samples();
    f.link = c.link;
    EXPECT_EQ(run(f, "estimate 'BAM' wool -1 1 wool*tension 0 -1 0 0 1 0 / cl ilink;",
                  [](EngineContext* ctx) { ctx->model->sample_summary = nullptr; }),
              0);
    const auto t = kelvorin_test::captured_document(session()).table("Estimates");
    ASSERT_EQ(t.row_count(), 1u);
    if (c.link == static_cast<int32_t>(kLinkIdentity)) {
      for (const char* s : {"Estimate", "StdErr", "Lower", "Upper", "P50"}) {
        const std::string mu = std::strcmp(s, "Estimate") == 0 ? "Mu"
                               : std::strcmp(s, "P50") == 0    ? "Mu_P50"
                                                               : std::string(s) + "Mu";
        EXPECT_EQ(t.number(0, mu), t.number(0, s)) << s;
      }
    } else {
      expect_close(t.number(0, "Mu"), r("est_BAM_exp_mean"), "mu");
      expect_close(t.number(0, "StdErrMu"), r("est_BAM_exp_sd"), "sd mu");
      expect_close(t.number(0, "LowerMu"), r("est_BAM_exp_hpd95_lower"), "lower mu");
      expect_close(t.number(0, "Mu_P75"), r("est_BAM_exp_qd3"), "p75 mu");
    }
  }
}

// A sample holding a missing parameter is left out of every summary.
TEST_F(PosteriorEstimates, IncompleteSampleIsLeftOut) {
  const Expected r;
  FittedModelFixture f = warpbreaks_samples();
  f.samples[4][1] = std::nan("");
  EXPECT_EQ(run(f, "estimate 'cellAL' intercept 1 wool 1 0 tension 1 0 0 wool*tension 1;"), 0);
  const auto t = kelvorin_test::captured_document(session()).table("Estimates");
  ASSERT_EQ(t.row_count(), 1u);
  EXPECT_EQ(t.number(0, "N"), 996);
  expect_close(t.number(0, "Estimate"), r("est_cellAL_drop5_mean"), "mean");
}

// Exponentials above the largest double are .I: every such sample leaves
// the exponentiated summaries, and note 505/721 counts them.
TEST_F(PosteriorEstimates, OverflowingExponentialsAreLeftOutWithANote) {
  const FittedModelFixture f = warpbreaks_samples();
  EXPECT_EQ(run(f, "estimate 'big' intercept 30 wool 30 0 tension 30 0 0 wool*tension 30 / exp;"),
            0);
  const auto t = kelvorin_test::captured_document(session()).table("Estimates");
  ASSERT_EQ(t.row_count(), 1u);
  EXPECT_GT(t.number(0, "Estimate"), 709.782712893384);
  EXPECT_TRUE(std::isnan(t.number(0, "ExpEstimate")));
  const auto notes = message_args(kMessageGroupEngine, 721);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (std::vector<std::string>{"exponentiated estimates", "997", "0"}));
}

// LSMEANS over the samples: the LS-means of tension with equal-tail limits
// and covariance, and their differences read from the LS-means' sample
// columns.
TEST_F(PosteriorEstimates, LsmeansAndDifferencesAgreeWithR) {
  const Expected r;
  const FittedModelFixture f = warpbreaks_samples();
  EXPECT_EQ(run(f, "lsmeans tension / diff cl exp cov;"), 0);
  const auto doc = kelvorin_test::captured_document(session());
  const auto t = doc.table("LSMeans");
  ASSERT_EQ(t.row_count(), 3u);
  const char* levels[] = {"L", "M", "H"};
  for (size_t i = 0; i < 3; ++i) {
    expect_row(t, i, r, std::string("lsm_") + levels[i], "eqt", true);
    for (size_t j = 0; j < 3; ++j) {
      const std::string idx = std::to_string(i + 1) + "_" + std::to_string(j + 1);
      expect_close(t.number(i, "Cov" + std::to_string(j + 1)), r("lsm_cov_" + idx), "cov");
    }
  }
  const auto d = doc.table("Diffs");
  ASSERT_EQ(d.row_count(), 3u);
  const char* pairs[] = {"LM", "LH", "MH"};
  for (size_t i = 0; i < 3; ++i) {
    expect_row(d, i, r, std::string("dif_") + pairs[i], "eqt", true);
  }
}

// Without the (B, H) cell the LS-mean of H is not estimable: its row and
// its differences are missing, and the difference L - M comes from the
// differences' own sample table.
TEST_F(PosteriorEstimates, NonEstimableLsmeanTakesTheDifferencesTable) {
  FittedModelFixture f = warpbreaks_samples();
  f.data = "warpbreaks_nobh_data";
  f.nobs = 45;
  f.samples = kelvorin_test::read_reference_csv("postfit/warpbreaks_nobh_samples.csv").rows;
  const Expected r("postfit/warpbreaks_nobh_expected.csv");
  EXPECT_EQ(run(f, "lsmeans tension / diff cl;"), 0);
  const auto doc = kelvorin_test::captured_document(session());
  const auto m = doc.table("LSMeans");
  ASSERT_EQ(m.row_count(), 3u);
  const char* levels[] = {"L", "M"};
  for (size_t i = 0; i < 2; ++i) {
    const std::string key = std::string("lsm_") + levels[i];
    expect_close(m.number(i, "Estimate"), r(key + "_mean"), key);
    expect_close(m.number(i, "StdErr"), r(key + "_sd"), key);
    expect_close(m.number(i, "Lower"), r(key + "_eqt_lower"), key);
    expect_close(m.number(i, "Upper"), r(key + "_eqt_upper"), key);
    expect_close(m.number(i, "P50"), r(key + "_q3"), key);
  }
  EXPECT_TRUE(std::isnan(m.number(2, "Estimate")));
  const auto d = doc.table("Diffs");
  ASSERT_EQ(d.row_count(), 3u);
  expect_close(d.number(0, "Estimate"), r("dif_LM_mean"), "L-M");
  expect_close(d.number(0, "StdErr"), r("dif_LM_sd"), "L-M");
  expect_close(d.number(0, "Lower"), r("dif_LM_eqt_lower"), "L-M");
  expect_close(d.number(0, "P97_5"), r("dif_LM_q5"), "L-M");
  EXPECT_TRUE(std::isnan(d.number(1, "Estimate")));
  EXPECT_TRUE(std::isnan(d.number(2, "Estimate")));
}

// A generalized-logit fit with samples: each response block's differences
// of LS-means expand their rows to that block's parameters (column k of
// block b at k x 2 + b), whether read from the LS-means' sample columns or
// evaluated over the samples. (The LS-means rows of this fit are flagged
// not estimable by the rows' own check, with or without samples, so only
// the differences are compared here.)
TEST_F(PosteriorEstimates, GeneralizedLogitBlocksTakeTheirOwnParameters) {
  FittedModelFixture f =
      kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kGeneralizedLogit);
  f.sample_based = 1;
  f.samples = kelvorin_test::read_reference_csv("postfit/housing_multinom_samples.csv").rows;
  f.percentiles = {0.025, 0.25, 0.5, 0.75, 0.975};
  const Expected r("postfit/housing_glogit_expected.csv");
  EXPECT_EQ(run(f, "lsmeans infl / diff cl;"), 0);
  const auto d = kelvorin_test::captured_document(session()).table("Diffs");
  ASSERT_EQ(d.row_count(), 6u);
  const char* pairs[] = {"12", "13", "23"};
  for (int b = 1; b <= 2; ++b) {
    for (int i = 0; i < 3; ++i) {
      const size_t row = static_cast<size_t>((b - 1) * 3 + i);
      const std::string dk = "dif_b" + std::to_string(b) + "_" + pairs[i];
      EXPECT_EQ(d.number(row, "N"), 997) << dk;
      expect_close(d.number(row, "Estimate"), r(dk + "_mean"), dk);
      expect_close(d.number(row, "StdErr"), r(dk + "_sd"), dk);
      expect_close(d.number(row, "Lower"), r(dk + "_eqt_lower"), dk);
      expect_close(d.number(row, "Upper"), r(dk + "_eqt_upper"), dk);
      expect_close(d.number(row, "P2_5"), r(dk + "_q1"), dk);
      expect_close(d.number(row, "P50"), r(dk + "_q3"), dk);
    }
  }
}

// SLICE over the samples: the cell LS-means of wool*tension sliced by wool,
// each slice summarised from its own sample table with its differences
// (all pairs, and against the control M inside slice B), against R over the
// same draws (make_slice_samples.R). The joint test of a slice is off with
// samples, without a note unless JOINT was asked for.
TEST_F(PosteriorEstimates, SlicesAgreeWithR) {
  const Expected r("postfit/warpbreaks_slice_expected.csv");
  // Every summary of a row on the linear and exponentiated scales.
  auto expect_summary = [&](const kelvorin_test::TableView& t, size_t row, const std::string& key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(t.number(row, "N"), 997);
    const char* names[] = {"P2_5", "P25", "P50", "P75", "P97_5"};
    for (const std::string scale : {"", "_exp"}) {
      const std::string k = key + scale;
      const std::string pre = scale.empty() ? "" : "Exp";
      expect_close(t.number(row, scale.empty() ? "Estimate" : "ExpEstimate"), r(k + "_mean"), k);
      expect_close(t.number(row, "StdErr" + pre), r(k + "_sd"), k);
      expect_close(t.number(row, "Lower" + pre), r(k + "_eqt_lower"), k);
      expect_close(t.number(row, "Upper" + pre), r(k + "_eqt_upper"), k);
      for (int i = 0; i < 5; ++i) {
        const std::string col = scale.empty() ? names[i] : "Exp_" + std::string(names[i]);
        expect_close(t.number(row, col), r(k + "_q" + std::to_string(i + 1)), col);
      }
    }
  };
  const FittedModelFixture f = warpbreaks_samples();
  const size_t joint_notes = message_args(kMessageGroupEngine, 281).size();
  EXPECT_EQ(run(f,
                "slice wool*tension / sliceby=wool means diff cl exp;"
                " slice wool*tension / sliceby=wool='B' diff=control('B' 'M') cl exp nojoint;"),
            0);
  EXPECT_EQ(message_args(kMessageGroupEngine, 281).size(), joint_notes);
  const auto doc = kelvorin_test::captured_document(session());
  const auto slices = doc.tables("Slices");
  ASSERT_EQ(slices.size(), 2u);
  const auto diffs = doc.tables("SliceDiffs");
  ASSERT_EQ(diffs.size(), 3u);
  const char* wools[] = {"A", "B"};
  const char* cells[] = {"L", "M", "H"};
  const char* pairs[] = {"LM", "LH", "MH"};
  for (size_t w = 0; w < 2; ++w) {
    SCOPED_TRACE(wools[w]);
    ASSERT_EQ(slices[w].row_count(), 3u);
    EXPECT_EQ(slices[w].texts("Slice"),
              std::vector<std::string>(3, std::string("wool ") + wools[w]));
    for (size_t t = 0; t < 3; ++t) {
      expect_summary(slices[w], t, std::string("slc_") + wools[w] + cells[t]);
    }
    ASSERT_EQ(diffs[w].row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      expect_summary(diffs[w], i, std::string("sdf_") + wools[w] + "_" + pairs[i]);
    }
  }
  // Slice B against its control M: L - M, then H - M.
  ASSERT_EQ(diffs[2].row_count(), 2u);
  expect_summary(diffs[2], 0, "ctl_B_LM");
  expect_summary(diffs[2], 1, "ctl_B_HM");
}

// The percentile column names and labels.
TEST_F(PosteriorEstimates, PercentileNamesTakeTheShortestDecimal) {
  start_engine();
  const struct {
    double q;
    const char* prefix;
    const char* name;
    const char* tail;
    const char* label;
  } cases[] = {
      {0.025, "", "P2_5", "", "2.5th Percentile"},
      {0.5, "", "P50", "", "50th Percentile"},
      {0.01, "Mu_", "Mu_P1", " of Mean", "1st Percentile of Mean"},
      {0.02, "", "P2", "", "2nd Percentile"},
      {0.03, "", "P3", "", "3rd Percentile"},
      {0.11, "", "P11", "", "11th Percentile"},
      {0.975, "Exp_", "Exp_P97_5", " of Exponentiated", "97.5th Percentile of Exponentiated"},
      {0.001, "OR_", "OR_P0_1", "", "0.1th Percentile"},
  };
  for (const auto& c : cases) {
    char name[32];
    char label[96];
    sample_percentile_name(c.q, c.prefix, name);
    sample_percentile_label(c.q, c.tail, label, sizeof label);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(label, c.label);
  }
  // A percentage with many digits still fits and reads back.
  char name[32];
  sample_percentile_name(1.0 / 3.0, "Exp_", name);
  EXPECT_LT(std::strlen(name), 32u);
  std::string digits = std::string(name).substr(5);
  for (char& ch : digits) {
    if (ch == '_') ch = '.';
  }
  // No decimal divides back to 1/3 exactly: the name holds 100q itself.
  const double back = std::strtod(digits.c_str(), nullptr);
  EXPECT_TRUE(back / 100.0 == 1.0 / 3.0 || back == 100.0 * (1.0 / 3.0)) << name;
}

}  // namespace
