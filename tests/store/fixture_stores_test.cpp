// Stores an earlier build wrote, kept as they were in
// tests/reference/fixture_stores with the programs that wrote them, their
// data and R's values: QPO reads each and gives R's LS-means, estimates,
// scores, scoring code (run by RUNCODE; none is written for a model with
// constructed effects) and effect plots, in every BY group.
// A change that stops reading a store the engine once wrote, or reads it
// otherwise, turns these red.
//
// levels: BY groups, the level w of c in the first group only; the ESTIMATE
//   of the third level that the fitting step ran left the estimability basis
//   in the first group and not in the second.
// splines: a spline and a polynomial beside a classification effect.
// counts: a Poisson model per BY group whose LSMEANS left the estimability
//   basis and the effects' means in every group.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::captured_document;
using kelvorin_test::read_reference_csv;
using kelvorin_test::read_text_csv;
using kelvorin_test::ReferenceTable;
using kelvorin_test::TableView;

const std::string kFixtures = std::string(KELVORIN_REFERENCE_DIR) + "/fixture_stores";

// Closed-form fits agree with R to rounding; the Poisson fit to R's
// maximum-likelihood estimates converged to 1e-14.
constexpr double kLinear = 1e-10;
constexpr double kPoisson = 1e-9;

void expect_close(double actual, double expected, double tolerance, const std::string& what) {
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected))) << what;
}

// A column of a reference table, top to bottom.
std::vector<double> column(const ReferenceTable& t, const std::string& name) {
  std::vector<double> out;
  const int c = t.column(name);
  EXPECT_GE(c, 0) << name;
  if (c < 0) return out;
  for (const auto& row : t.rows) out.push_back(row[static_cast<size_t>(c)]);
  return out;
}

// The rows of a reference table whose column `key` holds `value`.
ReferenceTable rows_where(const ReferenceTable& t, const std::string& key, double value) {
  ReferenceTable out{t.names, {}};
  const int c = t.column(key);
  for (const auto& row : t.rows) {
    if (c >= 0 && row[static_cast<size_t>(c)] == value) out.rows.push_back(row);
  }
  return out;
}

void expect_numbers(const std::vector<double>& actual, const std::vector<double>& expected,
                    double tolerance, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    expect_close(actual[i], expected[i], tolerance, what + " row " + std::to_string(i));
  }
}

// A numeric column of a CSV data set the host wrote.
std::vector<double> data_column(const std::string& file, const std::string& name) {
  const kelvorin_test::TextTable t = read_text_csv(file);
  std::vector<double> out;
  const int c = t.column(name);
  EXPECT_GE(c, 0) << name << " in " << file;
  if (c < 0) return out;
  for (const auto& row : t.rows) out.push_back(std::stod(row[static_cast<size_t>(c)]));
  return out;
}

class FixtureStores : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    open_libraries("fixture_stores_");
    // The data sets of the fixtures; the stores are read from copies.
    ASSERT_EQ(qor::assign_library(session(), "FIX", kFixtures), "");
    for (const char* store : {"levels", "splines", "counts"}) {
      fs::copy_file(kFixtures + "/" + store + ".qis", dir_ + "/" + store + ".qis");
    }
  }
  void TearDown() override {
    LibraryFixture::TearDown();
    fs::remove_all(dir_);
  }
  // Runs one step, which must end with exit 0.
  void run(const std::string& step) { ASSERT_EQ(qor::run_program(session(), step), 0) << step; }
};

// A store of two BY groups read with LSMEANS, ESTIMATE, SCORE, CODE and an
// interaction plot of the classification effect: each group gives its own
// model's values, the plot its LS-means.
struct ByGroupStore {
  const char* store;                             // the fixture; its R values are <store>_*.csv
  const char* data;                              // the data set SCORE and RUNCODE read
  const char* effect;                            // the classification effect
  std::string estimate;                          // the ESTIMATE statement's rows
  std::vector<std::vector<std::string>> levels;  // of each group
  std::vector<std::string> estimates;            // the R columns of its rows
  const char* score;                             // the R column of SCORE's predictions
  const char* response;                          // the scoring code's prediction, and its R column
  const char* code_prediction;
  double tolerance;
};

const ByGroupStore kByGroupStores[] = {
    // The fitting step's ESTIMATE of the third level ran in the first group
    // only: the second group keeps no estimability basis.
    {"levels",
     "fix.levels",
     "c",
     "'u-v' c 1 -1, 'x' x 1",
     {{"u", "v", "w"}, {"u", "v"}},
     {"uv", "x"},
     "predicted",
     "P_y",
     "predicted",
     kLinear},
    // The fitting step's LSMEANS left the basis and the effects' means in
    // every group.
    {"counts",
     "ref.warpbreaks_lm",
     "tension",
     "'L-H' tension -1 1 0",
     {{"H", "L", "M"}, {"H", "L", "M"}},
     {"lh"},
     "link",
     "P_breaks",
     "mean",
     kPoisson},
};

TEST_F(FixtureStores, EachBYGroupGivesItsOwnModelsValues) {
  for (const ByGroupStore& c : kByGroupStores) {
    SCOPED_TRACE(c.store);
    const std::string prefix = std::string("fixture_stores/") + c.store + "_";
    const std::string code = dir_ + "/" + c.store + "_code.txt";
    run(std::string("proc qpo instore=lab.") + c.store + "; lsmeans " + c.effect +
        " / diff; estimate " + c.estimate + "; score data=" + c.data +
        " out=lab.scored predicted; code file='" + code +
        "'; effectplot interaction(x=" + c.effect + "); run;");
    const auto doc = captured_document(session());
    const ReferenceTable lsm = read_reference_csv(prefix + "lsmeans.csv");
    const ReferenceTable est = read_reference_csv(prefix + "estimates.csv");
    const std::vector<TableView> means = doc.tables("LSMeans");
    const std::vector<TableView> estimates = doc.tables("Estimates");
    const std::vector<TableView> plots = doc.tables("PhantomFit");
    ASSERT_EQ(means.size(), 2u);
    ASSERT_EQ(estimates.size(), 2u);
    ASSERT_EQ(plots.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
      const std::string group = "group " + std::to_string(g + 1) + ": ";
      const ReferenceTable r = rows_where(lsm, "group", static_cast<double>(g + 1));
      EXPECT_EQ(means[g].texts(c.effect), c.levels[g]);
      expect_numbers(means[g].numbers("Estimate"), column(r, "estimate"), c.tolerance,
                     group + "LS-mean");
      expect_numbers(means[g].numbers("StdErr"), column(r, "stderr"), c.tolerance,
                     group + "stderr");
      if (r.column("df") >= 0) {
        expect_numbers(means[g].numbers("DF"), column(r, "df"), 0, group + "df");
      }
      EXPECT_EQ(plots[g].texts("_XCLAS"), c.levels[g]);
      expect_numbers(plots[g].numbers("_PREDICTED"), column(r, "estimate"), c.tolerance,
                     group + "plot");
      const ReferenceTable e = rows_where(est, "group", static_cast<double>(g + 1));
      std::vector<double> values;
      std::vector<double> errors;
      for (const std::string& name : c.estimates) {
        values.push_back(column(e, name).at(0));
        errors.push_back(column(e, name + "_stderr").at(0));
      }
      expect_numbers(estimates[g].numbers("Estimate"), values, c.tolerance, group + "estimate");
      expect_numbers(estimates[g].numbers("StdErr"), errors, c.tolerance, group + "stderr");
    }
    const ReferenceTable predicted = read_reference_csv(prefix + "predicted.csv");
    expect_numbers(data_column(dir_ + "/scored.csv", "Predicted"), column(predicted, c.score),
                   c.tolerance, "SCORE");
    run("proc runcode code='" + code + "' data=" + c.data + " out=lab.run; run;");
    expect_numbers(data_column(dir_ + "/run.csv", c.response), column(predicted, c.code_prediction),
                   c.tolerance, "scoring code");
  }
}

TEST_F(FixtureStores, ASplineAndAPolynomial) {
  run("proc qpo instore=lab.splines; lsmeans sp / diff; estimate 'B-O' sp 1 -1;"
      " score data=ref.crabs out=lab.scored predicted; effectplot fit(x=CL); run;");
  const auto doc = captured_document(session());
  const ReferenceTable lsm = read_reference_csv("fixture_stores/splines_lsmeans.csv");
  const std::vector<double> values = column(lsm, "estimate");
  const std::vector<double> errors = column(lsm, "stderr");
  ASSERT_EQ(values.size(), 3u);
  const TableView means = doc.table("LSMeans");
  EXPECT_EQ(means.texts("sp"), (std::vector<std::string>{"B", "O"}));
  expect_numbers(means.numbers("Estimate"), {values[0], values[1]}, kLinear, "LS-means");
  expect_numbers(means.numbers("StdErr"), {errors[0], errors[1]}, kLinear, "LS-means stderr");
  expect_numbers(doc.table("Diffs").numbers("Estimate"), {values[2]}, kLinear, "difference");
  expect_numbers(doc.table("Estimates").numbers("Estimate"), {values[2]}, kLinear, "ESTIMATE");
  expect_numbers(doc.table("Estimates").numbers("StdErr"), {errors[2]}, kLinear, "stderr");
  expect_numbers(data_column(dir_ + "/scored.csv", "Predicted"),
                 column(read_reference_csv("fixture_stores/splines_predicted.csv"), "predicted"),
                 kLinear, "SCORE");
  const ReferenceTable plot = read_reference_csv("fixture_stores/splines_plot.csv");
  const TableView fit = doc.table("PhantomFit");
  expect_numbers(fit.numbers("_XCONT1"), column(plot, "x"), kLinear, "plot x");
  expect_numbers(fit.numbers("_PREDICTED"), column(plot, "fit"), kLinear, "plot fit");
}

}  // namespace
