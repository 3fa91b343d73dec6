// The observation statistics pass through a KORVEL fit: completion rows,
// observation numbers, the weight column, frequencies, the fit statistics
// under two codings of one model, a second call, and what the pass does
// without its records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "diagplots/diag_support.h"
#include "diagplots/fit_diagnostics.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/missing.h"
#include "tests/diagplots/diagnostics_support.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DiagnosticsTest;
using qor::output::Node;

const double kDot = missing::ordinary();

class DiagnosticsPass : public DiagnosticsTest {
 protected:
  // The values of a column over the completion rows (those before the first
  // observation).
  std::vector<double> completion(const kelvorin_test::TableView& t, const char* column) {
    std::vector<double> out;
    for (size_t i = 0; i < t.row_count() && missing::is_missing(t.number(i, "Observation")); ++i) {
      out.push_back(t.number(i, column));
    }
    return out;
  }
};

// Completion rows: none for one continuous predictor; the three leverage
// groups when they are on; every level combination of the group variables
// (the last fastest), with the X side running on repeated when it has more
// combinations.
TEST_F(DiagnosticsPass, CompletionRowsPrecedeTheObservations) {
  const struct {
    const char* statements;
    bool unpack;
    const char* column;
    std::vector<double> values;
    std::vector<std::string> texts;  // of _GROUP_OBS, when given
  } cases[] = {
      {"model mpg = wt;", false, "Observation", {}, {}},
      {"model mpg = wt;", true, "_RsByLevIndex", {2, 3, 4}, {}},
      {"class am gear; model mpg = wt am gear;",
       false,
       "_INDEX_OBS",
       {1, 2, 3, 4, 5, 6},
       {"a0 g3", "a0 g4", "a0 g5", "a1 g3", "a1 g4", "a1 g5"}},
      {"class hpq gear; model mpg = hpq gear hpq*gear;",
       false,
       "_INDEX_OBS",
       {1, 2, 3, 3},
       {"g3", "g4", "g5", "g5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    fit(c.statements, [&](PlotBuilder* b) {
      if (c.unpack) b->setters->set_option_k(b);
      EXPECT_EQ(build_phantom_diagnostics(b), 0);
    });
    const auto t = obs_data();
    EXPECT_EQ(completion(t, c.column), c.values);
    EXPECT_EQ(observation_rows(t).size(), 32u);
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(t.text(i, "_GROUP_OBS"), c.texts[i]) << i;
    }
  }
}

// The stand-alone completion step writes, into the observation data it is
// given, the completion rows the pass writes before the observations: the
// same group texts and indices, and no observation.
TEST_F(DiagnosticsPass, TheStandAloneCompletionStepWritesThePassesCompletionRows) {
  fit("class am gear; model mpg = wt am gear;", [&](PlotBuilder* b) {
    ASSERT_EQ(build_phantom_diagnostics(b), 0);
    // The observation number the pass bound lived in the pass: the caller
    // of the stand-alone step binds its own.
    double obsnum = 0;
    b->setters->set_diag_column(b, "obsnum", &obsnum);
    OutputObject* data = define_phantom_obs(b);
    ASSERT_NE(data, nullptr);
    OutputObject* handle = nullptr;
    void* registration = diag::register_data(b, data, "Phantom.Diagnostics", &handle);
    write_completion_rows(b, &data);
    diag::close_data(data);
    EXPECT_EQ(diag::publish(b, registration), 0);
  });
  const auto tables = kelvorin_test::captured_document(session()).tables("PhantomObs");
  ASSERT_EQ(tables.size(), 2u);
  const auto& pass = tables[0];
  const auto& alone = tables[1];
  ASSERT_EQ(alone.row_count(), 6u);
  EXPECT_TRUE(observation_rows(alone).empty());
  EXPECT_EQ(completion(alone, "_INDEX_OBS"), completion(pass, "_INDEX_OBS"));
  for (size_t i = 0; i < alone.row_count(); ++i) {
    EXPECT_EQ(alone.text(i, "_GROUP_OBS"), pass.text(i, "_GROUP_OBS")) << i;
  }
}

// An observation at the second level of am and the third of gear is group 6;
// the X texts of the interaction model follow each observation's level.
TEST_F(DiagnosticsPass, ObservationsCarryTheirLevelTextsAndGroupIndex) {
  fit("class am gear; model mpg = wt am gear;",
      [&](PlotBuilder* b) { EXPECT_EQ(build_phantom_diagnostics(b), 0); });
  const auto t = obs_data();
  const auto rows = observation_rows(t);
  // mtcars row 27 (Porsche 914-2) has am = 1 and gear = 5; row 1 am 1 gear 4.
  EXPECT_EQ(t.text(rows[26], "_GROUP_OBS"), "a1 g5");
  EXPECT_EQ(t.number(rows[26], "_INDEX_OBS"), 6);
  EXPECT_EQ(t.number(rows[0], "_INDEX_OBS"), 5);
}

// The weight column carries each observation's weight.
TEST_F(DiagnosticsPass, TheWeightColumnCarriesTheWeight) {
  fit("class cyl; model mpg = wt cyl; weight w;",
      [&](PlotBuilder* b) { EXPECT_EQ(build_phantom_diagnostics(b), 0); });
  const auto t = obs_data();
  const auto rows = observation_rows(t);
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_DOUBLE_EQ(t.number(rows[0], "Weight"), 1.6);    // disp 160 / 100
  EXPECT_DOUBLE_EQ(t.number(rows[4], "Weight"), 3.6);    // disp 360
  EXPECT_DOUBLE_EQ(t.number(rows[31], "Weight"), 1.21);  // disp 121
}

// One model under two codings (a column per level with the last aliased,
// and reference coding) has the same fit statistics: they count parameters,
// not design columns.
TEST_F(DiagnosticsPass, FitStatisticsDoNotDependOnTheCoding) {
  std::vector<std::vector<double>> values;
  for (const char* statements :
       {"class cyl; model mpg = wt cyl;", "class cyl / param=ref; model mpg = wt cyl;"}) {
    fit(statements, [&](PlotBuilder* b) {
      EXPECT_EQ(build_phantom_diagnostics(b), 0);
      std::vector<double> v;
      for (const auto& [name, value] : numeric_dynamics(b)) v.push_back(value);
      values.push_back(v);
      EXPECT_EQ(b->dynamics_count, 0);
    });
  }
  ASSERT_EQ(values.size(), 2u);
  ASSERT_EQ(values[0].size(), 20u);  // _NOBS to _ALPHA, then the 15 statistics
  for (size_t i = 0; i < values[0].size(); ++i) {
    EXPECT_NEAR(values[0][i], values[1][i], 1e-9 * std::max(1.0, std::fabs(values[0][i]))) << i;
  }
  EXPECT_EQ(values[0][3], 4);     // _NPARM
  EXPECT_EQ(values[0][4], 0.05);  // _ALPHA: alpha 0 stands for 0.05
}

// A frequency of 2.5 writes three rows for the observation and counts 2.5
// in _TOTFREQ.
TEST_F(DiagnosticsPass, AFractionalFrequencyWritesItsCeilingOfRows) {
  fit("model mpg = wt; freq f;", [&](PlotBuilder* b) {
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
    const auto d = numeric_dynamics(b);
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(d[1], std::make_pair(std::string("_SHOWTOTFREQ"), 1.0));
    EXPECT_EQ(d[2], std::make_pair(std::string("_TOTFREQ"), 33.5));
  });
  const auto t = obs_data();
  const auto obs = t.numbers("Observation");
  ASSERT_GE(obs.size(), 4u);
  EXPECT_EQ(obs[0], 1);
  EXPECT_EQ(obs[1], 1);
  EXPECT_EQ(obs[2], 1);
  EXPECT_EQ(obs[3], 2);
  EXPECT_EQ(t.row_count(), 34u);
}

// Observations that cannot be used leave gaps in the observation numbers.
TEST_F(DiagnosticsPass, SkippedObservationsKeepTheirNumbers) {
  fit(
      "model y = x;", [&](PlotBuilder* b) { EXPECT_EQ(build_phantom_diagnostics(b), 0); }, "gaps");
  EXPECT_EQ(obs_data().numbers("Observation"), (std::vector<double>{1, 3, 4, 6, 7, 8}));
}

// A second call draws the graphs again from the same observation data; a
// cutoff set before the pass is kept.
TEST_F(DiagnosticsPass, ASecondCallDrawsAgainWithoutANewPass) {
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_threshold(b, "RstudentCutoff", 2.5);
    b->handlers->plot_run_diagnostics(b);
    b->handlers->plot_run_diagnostics(b);
    EXPECT_EQ(b->diag_inputs->rstudent_threshold, 2.5);
    EXPECT_EQ(b->diag_inputs->cooksd_threshold, 4.0 / 32);
  });
  const auto doc = kelvorin_test::captured_document(session());
  EXPECT_EQ(doc.tables("PhantomObs").size(), 1u);
  size_t panels = 0;
  for (const Node* g : graphs()) panels += g->name == "DiagnosticsPanel" ? 1 : 0;
  EXPECT_EQ(panels, 2u);
}

// Without a row record no observation data can be defined; the pass
// registers nothing.
TEST_F(DiagnosticsPass, WithoutRowRecordNothingIsDefined) {
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    EXPECT_EQ(define_phantom_obs(b), nullptr);
    EXPECT_EQ(b->cell_object_count, 0);
  });
  EXPECT_FALSE(kelvorin_test::captured_document(session()).has_table("PhantomObs"));
}

// The fit statistics at their edges: n <= p, SSE 0, SST 0.
TEST(FitStatistics, EdgesGiveZeroOrMissing) {
  const auto m = [](double x) { return missing::is_missing(x); };
  const FitStatistics few = fit_statistics(4, 4, 2, 10, 0);
  EXPECT_EQ(few.rmse, 0);
  EXPECT_EQ(few.adjrsq, 0);
  EXPECT_EQ(few.sigmafull, 0);
  EXPECT_TRUE(m(few.cp) && m(few.jp) && m(few.pc) && m(few.sp) && m(few.gmsep));
  EXPECT_FALSE(m(few.aic));
  const FitStatistics exact = fit_statistics(10, 2, 0, 10, 8);
  EXPECT_TRUE(m(exact.aic) && m(exact.bic) && m(exact.sbc));
  EXPECT_EQ(exact.rsquare, 1);
  const FitStatistics flat = fit_statistics(10, 2, 0, 0, 8);
  EXPECT_TRUE(m(flat.rsquare) && m(flat.pc));
  EXPECT_EQ(flat.adjrsq, 0);
  EXPECT_EQ(flat.sst, 0);
}

}  // namespace

namespace {

using kelvorin_test::DiagnosticsTest;

// Both builds of the row kernel give the dense x'b and x'Gx over a row with
// zeros.
TEST(DiagnosticRowKernel, BothBuildsGiveTheDenseProducts) {
  const int32_t p = 5;
  const double x[p] = {1, 0, 2.5, 0, -1.5};
  const double b[p] = {0.5, 3, -1, 7, 2};
  // G packed lower by rows, symmetric.
  const double G[15] = {2, 0.1, 3, 0.2, 0.3, 4, 0.4, 0.5, 0.6, 5, 0.7, 0.8, 0.9, 1.0, 6};
  auto g = [&](int i, int j) { return i >= j ? G[i * (i + 1) / 2 + j] : G[j * (j + 1) / 2 + i]; };
  double dense_e = 0, dense_f = 0;
  for (int i = 0; i < p; ++i) {
    dense_e += x[i] * b[i];
    for (int j = 0; j < p; ++j) dense_f += x[i] * g(i, j) * x[j];
  }
  for (bool avx : {false, true}) {
    int32_t nonzero[p];
    double e = 0, f = 0;
    diagnostic_row_kernel(avx, x, p, b, G, nonzero, &e, &f);
    EXPECT_DOUBLE_EQ(e, dense_e) << avx;
    EXPECT_DOUBLE_EQ(f, dense_f) << avx;
  }
}

// The limit labels carry the confidence level of the builder's alpha.
TEST_F(DiagnosticsPass, LimitLabelsCarryTheConfidenceLevel) {
  for (const auto& [alpha, label] : {std::pair{0.0, "Lower 95% Prediction Limit"},
                                     std::pair{0.1, "Lower 90% Prediction Limit"}}) {
    fit("model mpg = wt;", [&](PlotBuilder* b) {
      if (alpha != 0) b->setters->set_alpha(b, alpha);
      EXPECT_EQ(build_phantom_diagnostics(b), 0);
    });
    EXPECT_EQ(obs_data().column("LCL").label, label);
  }
}

// Without error degrees of freedom there is no t quantile: the limits are
// missing, the fitted values are not.
TEST_F(DiagnosticsPass, NoErrorDegreesOfFreedomLeavesTheLimitsMissing) {
  fit("class car; model mpg = car;", [&](PlotBuilder* b) {
    b->setters->set_max_axis_levels(b, 32);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
  });
  const auto t = obs_data();
  const auto rows = observation_rows(t);
  ASSERT_EQ(rows.size(), 32u);
  for (size_t r : rows) {
    EXPECT_TRUE(missing::is_missing(t.number(r, "LCLM")));
    EXPECT_TRUE(missing::is_missing(t.number(r, "UCL")));
    EXPECT_NEAR(t.number(r, "Predicted"), t.number(r, "_YVAR"), 1e-9);
  }
}

}  // namespace

namespace {

using kelvorin_test::DiagnosticsTest;

class NoUsableObservation : public DiagnosticsTest {};

// When the pass finds no observation it can use, the observation data are
// still registered, published and kept, and nothing is drawn.
TEST_F(NoUsableObservation, TheDataAreKeptAndNothingIsDrawn) {
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    DesignState* ds = b->design_state;
    // The fit's matrices first; then a reader that finds no observation.
    ASSERT_NE(fit_matrix_get(ds, kFitBasis), nullptr);
    const DesignNextFn next = ds->data_next;
    const void* next_entry = ds->next_record_entry;
    ds->data_next = [](DesignState*) { return int32_t{0}; };
    b->handlers->plot_run_diagnostics(b);
    ds->data_next = next;
    ds->next_record_entry = const_cast<void*>(next_entry);
    EXPECT_NE(b->cell_objects[0], nullptr);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);  // the data exist now
  });
  EXPECT_EQ(obs_data().row_count(), 0u);
  EXPECT_TRUE(graphs().empty());
}

}  // namespace
