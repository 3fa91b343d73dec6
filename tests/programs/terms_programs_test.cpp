// The terms of tests/programs/terms_*.qor end to end, against R
// (tests/reference/terms/make_terms.R): the scaling tables of standardized
// polynomials, split and kept whole, in the fitting step and from the store;
// a gamma fit with the log link that converges to the maximum-likelihood
// estimates; a numeric classification variable ordered by value, and a store
// written with the earlier order read as it was written. And the fit plot of
// a variable inside a split polynomial (constructed_poly_effectplot.qor),
// titled by the variable.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

using kelvorin_test::ProgramRun;
using kelvorin_test::run_program;

// The rows of a reference file of tests/reference/terms whose first column
// is text: that text, then the numbers of the other columns by name.
struct TextKeyedRow {
  std::string key;
  std::vector<std::pair<std::string, double>> values;
  double operator[](const std::string& name) const {
    for (const auto& [n, v] : values) {
      if (n == name) return v;
    }
    ADD_FAILURE() << "no column " << name;
    return NAN;
  }
};
std::vector<TextKeyedRow> read_keyed(const std::string& file) {
  const kelvorin_test::TextTable t =
      kelvorin_test::read_text_csv(std::string(KELVORIN_REFERENCE_DIR) + "/terms/" + file);
  std::vector<TextKeyedRow> rows;
  for (const auto& cells : t.rows) {
    TextKeyedRow row{cells.at(0), {}};
    for (size_t c = 1; c < cells.size() && c < t.names.size(); ++c) {
      row.values.emplace_back(t.names[c], std::stod(cells[c]));
    }
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << file;
  return rows;
}

void expect_near_relative(double got, double want, double tolerance, const std::string& what) {
  EXPECT_NEAR(got, want, tolerance * std::max(1.0, std::fabs(want))) << what;
}

// --- polynomial scaling tables ------------------------------------------------------

class PolyScalingProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new ProgramRun(run_program("terms_poly_scaling", {"terms/cereal_scaled_old.qis"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static std::vector<JsonTableView> scaling(size_t step) {
    return run_->tables(step, "PolynomialScaling");
  }
  static inline ProgramRun* run_ = nullptr;
};

// A split polynomial's table lists every variable with its own centre and
// scale (the midrange and the half-range), as the same polynomial kept whole
// does, in the fitting step and from the store: it once listed the first
// variable only.
TEST_F(PolyScalingProgram, EveryVariableOfASplitPolynomialHasItsRow) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  ASSERT_EQ(run_->steps.size(), 8u);
  std::vector<TextKeyedRow> want;
  for (const TextKeyedRow& r : read_keyed("scaling.csv")) {
    if (r["source"] == 3) want.push_back(r);
  }
  ASSERT_EQ(want.size(), 2u);
  const struct {
    size_t step;
    const char* what;
  } cases[] = {{0, "split"}, {1, "kept whole"}, {2, "split, from the store"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto tables = scaling(c.step);
    ASSERT_EQ(tables.size(), 1u);
    const JsonTableView& t = tables[0];
    ASSERT_EQ(t.row_count(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "Variable")), want[i].key);
      const double centre = want[i]["centre"];
      const double scale = want[i]["scale"];
      expect_near_relative(t.number(i, "Center"), centre, 1e-12, want[i].key + " centre");
      expect_near_relative(t.number(i, "Scale"), scale, 1e-12, want[i].key + " scale");
      expect_near_relative(t.number(i, "Minimum"), centre - scale, 1e-12, want[i].key + " min");
      expect_near_relative(t.number(i, "Maximum"), centre + scale, 1e-12, want[i].key + " max");
    }
  }
}

// The statistics of SCALESOURCE=1 (unweighted) and 2 (weighted by shelf) are
// R's: the (weighted) sum and sum of squares, mean and standard deviation,
// and a later step shows the same from the store. The stored sums were once
// read back as absent, and the table showed other sums (sugars 679.104465
// for 653.304746). A store written then holds the sums: it now shows them.
TEST_F(PolyScalingProgram, TheStoreShowsTheSumsOfItsFit) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  ASSERT_EQ(run_->steps.size(), 8u);
  const std::vector<TextKeyedRow> ref = read_keyed("scaling.csv");
  const struct {
    size_t step;
    int source;
    const char* what;
  } cases[] = {{3, 1, "unweighted fit"},
               {4, 1, "unweighted, from the store"},
               {5, 2, "weighted fit"},
               {6, 2, "weighted, from the store"},
               {7, 2, "weighted, a store written before"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TextKeyedRow> want;
    for (const TextKeyedRow& r : ref) {
      if (r["source"] == c.source) want.push_back(r);
    }
    const auto tables = scaling(c.step);
    ASSERT_EQ(tables.size(), 1u);
    const JsonTableView& t = tables[0];
    ASSERT_EQ(t.row_count(), want.size());
    EXPECT_EQ(t.has_column("SumWeights"), c.source == 2);
    for (size_t i = 0; i < want.size(); ++i) {
      const TextKeyedRow& w = want[i];
      EXPECT_EQ(kelvorin_test::trimmed(t.text(i, "Variable")), w.key);
      EXPECT_EQ(t.number(i, "nObs"), w["n"]);
      EXPECT_EQ(t.number(i, "SumFreqs"), w["n"]);
      if (c.source == 2) {
        EXPECT_EQ(t.number(i, "SumWeights"), w["sumw"]);
      }
      expect_near_relative(t.number(i, "Sum"), w["sum"], 1e-12, w.key + " sum");
      expect_near_relative(t.number(i, "SumSq"), w["sumsq"], 1e-12, w.key + " sum of squares");
      expect_near_relative(t.number(i, "Center"), w["centre"], 1e-12, w.key + " centre");
      expect_near_relative(t.number(i, "Scale"), w["scale"], 1e-12, w.key + " scale");
    }
  }
}

// --- a gamma fit with the log link ----------------------------------------------------

// Fisher scoring converges only linearly for the log link of the gamma
// distribution (each step shrinks the distance by about 0.45 here): R's
// glm stops at its deviance criterion after 11 iterations, about 1e-4 of
// the standard errors short of the estimates; the estimates' criterion was
// not met within 25 iterations, and the fit was reported as not converged.
// Newton's steps near the estimates meet both criteria, at R's
// maximum-likelihood estimates and standard errors.
TEST(GammaLogProgram, ConvergesToTheMaximumLikelihoodEstimates) {
  const ProgramRun run = run_program("terms_gamma_log");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> logs = kelvorin_test::step_logs(run.output);
  ASSERT_EQ(logs.size(), 2u) << run.output;
  EXPECT_EQ(logs[0].find("WARNING"), std::string::npos) << logs[0];
  EXPECT_EQ(kelvorin_test::count_of(logs[0], "NOTE: Converged in "), 1u) << logs[0];
  ASSERT_EQ(run.steps.size(), 2u);
  const auto info = run.tables(0, "ModelInfo");
  ASSERT_EQ(info.size(), 1u);
  bool status_seen = false;
  for (size_t i = 0; i < info[0].row_count(); ++i) {
    const std::string row = info[0].text(i, "Description");
    if (row == "Convergence Status") {
      EXPECT_EQ(info[0].text(i, "Value"), "Met");
      status_seen = true;
    }
    if (row == "Iterations") {
      EXPECT_LE(std::stoi(info[0].text(i, "Value")), 25);
    }
  }
  EXPECT_TRUE(status_seen);
  const std::vector<TextKeyedRow> ref = read_keyed("leuk_gamma.csv");
  ASSERT_EQ(ref.size(), 4u);
  const auto pe = run.tables(0, "ParameterEstimates");
  ASSERT_EQ(pe.size(), 1u);
  // Intercept, ag absent, ag present (aliased), lwbc, ag*lwbc absent, present.
  const size_t rows[] = {0, 1, 3, 4};
  ASSERT_EQ(pe[0].row_count(), 6u);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(ref[k].key);
    expect_near_relative(pe[0].number(rows[k], "Estimate"), ref[k]["estimate"], 1e-9, "estimate");
    expect_near_relative(pe[0].number(rows[k], "StdErr"), ref[k]["se"], 1e-8, "standard error");
  }
}

// A quasi-separated probit fit (womenlf's Prairie group) goes on to
// Newton's steps too once its deviance settles, and still does not
// converge: the log warns for that group alone, and the other groups note
// their convergence.
TEST(GammaLogProgram, ASeparatedFitStillWarns) {
  const ProgramRun run = run_program("terms_gamma_log");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> logs = kelvorin_test::step_logs(run.output);
  ASSERT_EQ(logs.size(), 2u) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(logs[1], "WARNING:"), 1u) << logs[1];
  EXPECT_EQ(kelvorin_test::count_of(
                logs[1],
                "WARNING: The iteration of the fit of region=Prairie did not converge in "
                "25 iterations"),
            1u)
      << logs[1];
  EXPECT_EQ(kelvorin_test::count_of(logs[1], "NOTE: Converged in "), 4u) << logs[1];
}

// --- numeric classification levels ----------------------------------------------------

// k's values 2.5, 7 and 11 have no format: ORDER=FORMATTED orders them by
// value, and the last, 11, is the reference, as in R with the levels in that
// order. Their right-aligned texts once ordered them 7 11 2.5 (" 11" before
// "2.5"), with 2.5 the reference. From the store the same; a store written
// with the earlier order keeps it, and its LS-means are R's all the same.
TEST(NumericLevelsProgram, OrderedByValueAndOldStoresKeepTheirOrder) {
  const ProgramRun run = run_program("terms_numeric_levels", {"terms/numeric_levels_old.qis"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  ASSERT_EQ(run.steps.size(), 3u);
  const std::vector<TextKeyedRow> ref = read_keyed("numeric_levels.csv");
  ASSERT_EQ(ref.size(), 4u);
  const double r_int = ref[0]["estimate"];
  const double r_25 = ref[1]["estimate"];
  const double r_7 = ref[2]["estimate"];
  const double r_x = ref[3]["estimate"];
  const struct {
    size_t step;
    const char* what;
    std::vector<std::string> levels;
    std::vector<double> estimates;  // intercept, the levels, x
  } cases[] = {
      {0, "fit", {"2.5", "7", "11"}, {r_int, r_25, r_7, 0, r_x}},
      {1, "store", {"2.5", "7", "11"}, {r_int, r_25, r_7, 0, r_x}},
      // Reference 2.5: the same fit in other terms.
      {2, "store written before", {"7", "11", "2.5"}, {r_int + r_25, r_7 - r_25, -r_25, 0, r_x}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pe = run.tables(c.step, "ParameterEstimates");
    ASSERT_EQ(pe.size(), 1u);
    ASSERT_EQ(pe[0].row_count(), c.estimates.size());
    for (size_t i = 0; i < c.estimates.size(); ++i) {
      // The fitting step shows the reference level's estimate as missing.
      const double got = pe[0].number(i, "Estimate");
      expect_near_relative(std::isnan(got) && i == 3 ? 0.0 : got, c.estimates[i], 1e-9,
                           "row " + std::to_string(i + 1));
    }
    const auto lsm = run.tables(c.step, "LSMeans");
    ASSERT_EQ(lsm.size(), 1u);
    ASSERT_EQ(lsm[0].row_count(), 3u);
    const std::vector<TextKeyedRow> means = read_keyed("numeric_levels_lsmeans.csv");
    for (size_t i = 0; i < 3; ++i) {
      const std::string& level = c.levels[i];
      EXPECT_EQ(lsm[0].number(i, "k"), std::stod(level));
      for (const TextKeyedRow& m : means) {
        if (std::stod(m.key) != std::stod(level)) continue;
        expect_near_relative(lsm[0].number(i, "Estimate"), m["estimate"], 1e-9, level);
        expect_near_relative(lsm[0].number(i, "StdErr"), m["se"], 1e-9, level + " se");
      }
    }
  }
  const auto fitted = run.tables(0, "ParameterEstimates");
  ASSERT_EQ(fitted.size(), 1u);
  EXPECT_EQ(fitted[0].texts("Parameter"),
            (std::vector<std::string>{"Intercept", "k 2.5", "k 7", "k 11", "x"}));
}

// --- the fit plot of a variable inside a split polynomial ----------------------------

// X=CL of a fit plot through a split polynomial names CL in its title and
// short label, as the NOSPLIT form does; both once read "pl", the
// polynomial's name.
TEST(PolyFitPlotTitle, NamesTheVariable) {
  const ProgramRun run = run_program("constructed_poly_effectplot");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.steps.size(), 4u);
  for (size_t step = 0; step < 4; ++step) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    const auto graphs = JsonDocumentView(&run.steps[step]).items("graph", "FitPlot");
    ASSERT_EQ(graphs.size(), 1u);
    const Json& g = *graphs[0];
    EXPECT_EQ(g["label"].get<std::string>().rfind("Fit Plot for CW by CL at ", 0), 0u)
        << g["label"];
    EXPECT_EQ(g["dynamics"].value("_SHORTXLABEL", ""), "CL");
    EXPECT_EQ(g["dynamics"].value("_XLABEL", ""), "CL");
  }
}

}  // namespace
