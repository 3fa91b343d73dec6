// The observation statistics pass against R: per observation the predicted
// value, residual, leverage, RSTUDENT, Cook's D, the 95% limits and the
// leverage group, and the fit statistics of the graphs, for an unweighted
// fit of two covariates, a weighted fit with a classification effect and a
// fit with a classification effect under the default coding (a column per
// level, the last aliased), unweighted and weighted.
// tests/reference/diagnostics/make_diagnostics.R.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/missing.h"
#include "tests/diagplots/diagnostics_support.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DiagnosticsTest;
using kelvorin_test::read_reference_csv;

constexpr double kRel = 1e-9;

void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

struct ReferenceFit {
  const char* name;
  const char* statements;
};

class DiagnosticsReference : public DiagnosticsTest,
                             public ::testing::WithParamInterface<ReferenceFit> {};

TEST_P(DiagnosticsReference, ObservationStatisticsAndFitStatisticsMatchR) {
  const ReferenceFit c = GetParam();
  const auto obs = read_reference_csv(std::string("diagnostics/") + c.name + "_obs.csv");
  const auto fitref = read_reference_csv(std::string("diagnostics/") + c.name + "_fit.csv");
  ASSERT_EQ(obs.rows.size(), 32u);
  ASSERT_EQ(fitref.rows.size(), 1u);
  const auto stat = [&](const char* name) { return fitref.rows[0][fitref.column(name)]; };

  fit(c.statements, [&](PlotBuilder* b) {
    b->setters->set_unpack(b);  // leverage groups on
    b->handlers->plot_run_diagnostics(b);
    const double n = stat("n");
    EXPECT_EQ(b->diag_inputs->leverage_threshold, stat("leverage_cutoff"));
    EXPECT_EQ(b->diag_inputs->rstudent_threshold, 2);
    EXPECT_EQ(b->diag_inputs->cooksd_threshold, 4 / n);
  });

  const auto t = obs_data();
  const auto rows = observation_rows(t);
  EXPECT_EQ(t.has_column("LCLM"), std::string(c.name) != "wlm");
  ASSERT_EQ(rows.size(), 32u);
  const char* columns[] = {"Predicted", "Residual", "Leverage", "RStudent", "CooksD",
                           "LCLM",      "UCLM",     "LCL",      "UCL"};
  const char* ref_columns[] = {"predicted", "residual", "leverage", "rstudent", "cooksd",
                               "lclm",      "uclm",     "lcl",      "ucl"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(t.number(rows[i], "Observation"), static_cast<double>(i + 1));
    for (size_t k = 0; k < std::size(columns); ++k) {
      // A model the fit plots cannot draw has no limit columns.
      if (k >= 5 && !t.has_column(columns[k])) continue;
      expect_close(t.number(rows[i], columns[k]), obs.rows[i][obs.column(ref_columns[k])],
                   std::string(columns[k]) + " of observation " + std::to_string(i + 1));
    }
    EXPECT_EQ(t.number(rows[i], "_RsByLevIndex"), obs.rows[i][obs.column("group")])
        << "observation " << i + 1;
  }

  // Every graph carries the fit statistics.
  const auto g = graphs();
  ASSERT_FALSE(g.empty());
  const struct {
    const char* dynamic;
    const char* reference;
  } stats[] = {{"_NOBS", "n"},
               {"_NPARM", "p"},
               {"_EDF", "edf"},
               {"_MSE", "mse"},
               {"_SST", "sst"},
               {"_RSQUARE", "rsquare"},
               {"_ADJRSQ", "adjrsq"},
               {"_RMSE", "rmse"},
               {"_AIC", "aic"},
               {"_SBC", "sbc"},
               {"_CP", "cp"},
               {"_JP", "jp"},
               {"_PC", "pc"},
               {"_SP", "sp"},
               {"_GMSEP", "gmsep"},
               {"_BIC", "bic"},
               {"_SIGMAFULL", "sigmafull"}};
  for (const auto* graph : g) {
    for (const auto& s : stats) {
      const auto* v = graph->dynamic(s.dynamic);
      ASSERT_NE(v, nullptr) << s.dynamic << " of " << graph->name;
      expect_close(v->number, stat(s.reference), std::string(s.dynamic) + " of " + graph->name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fits, DiagnosticsReference,
    ::testing::Values(ReferenceFit{"lm", "model mpg = wt hp;"},
                      ReferenceFit{"wlm", "class cyl; model mpg = wt hp cyl; weight w;"},
                      ReferenceFit{"cls", "class cyl; model mpg = wt cyl;"},
                      ReferenceFit{"wcls", "class cyl; model mpg = wt cyl; weight w;"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
