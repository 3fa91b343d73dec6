// Post-fit statements on models stored BY group by BY group, whose groups
// were fitted on data of their own (tests/programs/stored_by_*.qor). SCORE
// from the store scores every group with the constructed effects that group's
// fit built (standardized polynomials, a collection whose first group lacks a
// level), as R's lm fitted to each group predicts
// (tests/reference/stored_by/make_stored_by.R). EFFECTPLOT from the store
// draws every group over its own data, and a plot over a variable that enters
// the model only through a split polynomial, as the fitting step draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"
#include "tests/support/store_file.h"

namespace {

using kelvorin_test::JsonTableView;

// A program of tests/programs run once for its suite, with REF at the
// reference programs' data and OUT at a fresh directory (its stores and
// OUT= data sets): the exit status, the log (the listing goes to a file)
// and the documents of its steps.
struct StoredByRun {
  std::string dir;
  int status = -1;
  std::string log;
  nlohmann::json steps = nlohmann::json::array();

  explicit StoredByRun(const std::string& program)
      : StoredByRun(kelvorin_test::fresh_directory(program),
                    std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" + program + ".qor") {}

  // The program file at path, with OUT at dir.
  StoredByRun(const std::string& out, const std::string& path) : dir(out) {
    const std::string json = dir + "/doc.json";
    std::filesystem::remove(json);
    const auto r = kelvorin_test::run_command(
        "(" + std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library OUT=" + dir + " --json " + json + " " + path + " 2>&1 >" + dir +
        "/listing.txt)");
    status = r.status;
    log = r.output;
    if (status == 0) steps = kelvorin_test::read_json_documents(json);
  }

  // A program of the given text, written into dir, with OUT at dir.
  static StoredByRun of_text(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/program.qor";
    std::ofstream(path) << text << "\n";
    return StoredByRun(dir, path);
  }

  // The fit plot data of a step, one table per BY group.
  std::vector<JsonTableView> fit_plots(size_t step) const {
    if (step >= steps.size()) return {};
    return kelvorin_test::JsonDocumentView(&steps[step]).plot_data("PhantomFit");
  }
};

// A suite whose program runs once (Suite's SetUpTestSuite makes run_).
template <class Suite>
class RunOnce : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static inline StoredByRun* run_ = nullptr;
};

bool near(double got, double want, double tolerance) {
  return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}

// Both plot data tables hold the same columns and values (to 1e-12 of a
// value's size).
void expect_same_plot(const JsonTableView& stored, const JsonTableView& fitted) {
  ASSERT_EQ(stored.column_names(), fitted.column_names());
  ASSERT_EQ(stored.row_count(), fitted.row_count());
  for (const std::string& column : fitted.column_names()) {
    const std::vector<double> want = fitted.numbers(column);
    const std::vector<double> got = stored.numbers(column);
    for (size_t i = 0; i < want.size(); ++i) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << column << " row " << i + 1;
      } else {
        EXPECT_TRUE(near(got[i], want[i], 1e-12))
            << column << " row " << i + 1 << ": " << got[i] << " against " << want[i];
      }
    }
  }
}

// The X values of a fit plot run from low to high (to 1e-12).
void expect_x_spans(const JsonTableView& plot, double low, double high) {
  const std::vector<double> x = plot.numbers("_XCONT1");
  ASSERT_FALSE(x.empty());
  EXPECT_NEAR(*std::min_element(x.begin(), x.end()), low, 1e-12 * high);
  EXPECT_NEAR(*std::max_element(x.begin(), x.end()), high, 1e-12 * high);
}

// --- SCORE ----------------------------------------------------------------------

class StoredByScore : public RunOnce<StoredByScore> {
 protected:
  static void SetUpTestSuite() { run_ = new StoredByRun("stored_by_score"); }
};

// SCORE's OUT= data set from the fitting step and from the store (NAME_fit
// and NAME_store of stored_by_score.qor) and R's predictions for it.
struct ScoreCase {
  const char* name;
  const char* reference;
};

// Every group of a store is scored with its own centres and scales of a
// standardized polynomial, split or kept whole, by one or two BY variables,
// and with its own levels of a collection's classification variable: the
// predictions and their standard errors equal R's lm fitted to each group,
// from the store as in the fitting step. The store once scored every later
// group with the first group's centres, scales and level count.
TEST_F(StoredByScore, EveryGroupIsScoredWithTheConstructedEffectsOfItsFit) {
  ASSERT_EQ(run_->status, 0) << run_->log;
  EXPECT_EQ(run_->log.find("ERROR"), std::string::npos) << run_->log;
  EXPECT_EQ(run_->log.find("WARNING"), std::string::npos) << run_->log;
  const ScoreCase cases[] = {{"poly_sp", "poly_by_sp.csv"},
                             {"poly_sp_sex", "poly_by_sp_sex.csv"},
                             {"collection", "collection_by_g.csv"}};
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    const kelvorin_test::ReferenceTable ref =
        kelvorin_test::read_reference_csv(std::string("stored_by/") + c.reference);
    const int rp = ref.column("Predicted");
    const int rs = ref.column("StdErr");
    ASSERT_GE(rp, 0);
    ASSERT_GE(rs, 0);
    for (const char* step : {"_fit", "_store"}) {
      SCOPED_TRACE(step);
      const kelvorin_test::CsvTable t =
          kelvorin_test::read_csv_table(run_->dir + "/" + c.name + step + ".csv");
      ASSERT_EQ(t.rows.size(), ref.rows.size());
      for (size_t i = 0; i < ref.rows.size(); ++i) {
        const double predicted = ref.rows[i][static_cast<size_t>(rp)];
        const double stderr_ = ref.rows[i][static_cast<size_t>(rs)];
        EXPECT_TRUE(near(t.number(i, "Predicted"), predicted, 1e-9))
            << "row " << i + 1 << ": " << t.number(i, "Predicted") << " against " << predicted;
        EXPECT_TRUE(near(t.number(i, "StdErr"), stderr_, 1e-9))
            << "row " << i + 1 << ": " << t.number(i, "StdErr") << " against " << stderr_;
      }
    }
  }
}

// --- EFFECTPLOT -------------------------------------------------------------------

class StoredByEffectPlot : public RunOnce<StoredByEffectPlot> {
 protected:
  static void SetUpTestSuite() { run_ = new StoredByRun("stored_by_effectplot"); }
};

// The steps of stored_by_effectplot.qor: each fitting step, then the QPO step
// on its store.
constexpr size_t kRangesFit = 0;
constexpr size_t kRangesStore = 1;
constexpr size_t kConstantFit = 2;
constexpr size_t kConstantStore = 3;
constexpr size_t kPolyClFit = 4;
constexpr size_t kPolyClStore = 5;
constexpr size_t kPolyFlFit = 6;
constexpr size_t kPolyFlStore = 7;

// Each group's fit plot from the store spans that group's own X, 1 to 4 and
// 10 to 40, and equals the fitting step's. Every group was once drawn over
// the last group's X.
TEST_F(StoredByEffectPlot, EveryGroupIsDrawnOverItsOwnData) {
  ASSERT_EQ(run_->status, 0) << run_->log;
  ASSERT_EQ(run_->steps.size(), 8u) << run_->log;
  const std::vector<JsonTableView> fitted = run_->fit_plots(kRangesFit);
  const std::vector<JsonTableView> stored = run_->fit_plots(kRangesStore);
  ASSERT_EQ(fitted.size(), 2u);
  ASSERT_EQ(stored.size(), 2u);
  const double ends[2][2] = {{1, 4}, {10, 40}};
  for (size_t g = 0; g < 2; ++g) {
    SCOPED_TRACE("group " + std::to_string(g + 1));
    expect_x_spans(stored[g], ends[g][0], ends[g][1]);
    expect_same_plot(stored[g], fitted[g]);
  }
}

// A store without the ranges of its groups, as the stores written before
// they were kept, still draws each group, over the range the store keeps
// (the last group's, 10 to 40), and says so once; one group without them
// while the other holds them is damaged, and the step says which member.
// Where X has one value in the last group, no group is drawn, and each
// group's note says that the value is the last group's, not that of the
// group's own data (every group was once said to have one value).
TEST_F(StoredByEffectPlot, StoresWithoutTheGroupsRanges) {
  ASSERT_EQ(run_->status, 0) << run_->log;
  struct Case {
    const char* store;
    const char* from;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"before", "ranges", {"By.1/Model/ContRanges", "By.2/Model/ContRanges"}},
      {"damaged", "ranges", {"By.1/Model/ContRanges"}},
      {"before_const", "ranges_const", {"By.1/Model/ContRanges", "By.2/Model/ContRanges"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    const std::string file = run_->dir + "/" + c.store + ".qis";
    std::filesystem::copy_file(run_->dir + "/" + c.from + ".qis", file,
                               std::filesystem::copy_options::overwrite_existing);
    for (const std::string& path : c.removed) kelvorin_test::remove_store_entry(file, path);
    const StoredByRun qpo =
        StoredByRun::of_text(run_->dir, std::string("proc qpo instore=out.") + c.store +
                                            "; effectplot fit(x=x) / clm; run;");
    if (c.removed.size() == 1) {
      EXPECT_EQ(qpo.status, 1) << qpo.log;
      EXPECT_EQ(kelvorin_test::count_of(qpo.log,
                                        "ERROR: The item store OUT.DAMAGED is damaged: "
                                        "its member Model/ContRanges is missing, yet "
                                        "BY group 2 holds it."),
                1u)
          << qpo.log;
      continue;
    }
    ASSERT_EQ(qpo.status, 0) << qpo.log;
    std::string name = c.store;
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    const std::vector<JsonTableView> plots = qpo.fit_plots(0);
    if (std::string(c.from) == "ranges_const") {
      EXPECT_TRUE(plots.empty());
      EXPECT_EQ(kelvorin_test::count_of(
                    qpo.log,
                    "NOTE: The FIT plot of the EFFECTPLOT statement at line 1 is not "
                    "drawn: the continuous variable it is drawn over has one value only "
                    "in the last BY group of the item store OUT." +
                        name + ", whose range the store keeps for every group."),
                2u)
          << qpo.log;
      EXPECT_EQ(qpo.log.find("in the data of the fit"), std::string::npos) << qpo.log;
      continue;
    }
    EXPECT_EQ(kelvorin_test::count_of(
                  qpo.log, "NOTE: The item store OUT." + name +
                               " was written before stores kept the ranges of each BY group's "
                               "continuous variables: the effect plots of every group span the "
                               "ranges of its last group."),
              1u)
        << qpo.log;
    ASSERT_EQ(plots.size(), 2u);
    for (const JsonTableView& plot : plots) expect_x_spans(plot, 10, 40);
  }
}

// A later group whose X has a single value draws no fit plot, and says so,
// in the fitting step and from the store alike; the other group is drawn
// over its own X, and the step ends well, with the OUT= data set of its
// SCORE statement. From the store the group once failed the step (status 5,
// the scores lost) after drawing every group over the last group's X, which
// has no range.
TEST_F(StoredByEffectPlot, AGroupWithOneValueOfXDrawsNoPlotAndTheStepGoesOn) {
  ASSERT_EQ(run_->status, 0) << run_->log;
  ASSERT_EQ(run_->steps.size(), 8u) << run_->log;
  EXPECT_EQ(run_->log.find("ERROR"), std::string::npos) << run_->log;
  const std::vector<std::string> steps = kelvorin_test::step_logs(run_->log);
  ASSERT_EQ(steps.size(), 8u);
  const std::string note =
      "NOTE: The FIT plot of the EFFECTPLOT statement at line %d is not drawn: the continuous "
      "variable it is drawn over has one value only in the data of the fit.";
  for (const auto& [step, line] :
       {std::pair<size_t, int>{kConstantFit, 18}, {kConstantStore, 22}}) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    std::string text = note;
    text.replace(text.find("%d"), 2, std::to_string(line));
    EXPECT_EQ(kelvorin_test::count_of(steps[step], text), 1u) << steps[step];
  }
  const std::vector<JsonTableView> fitted = run_->fit_plots(kConstantFit);
  const std::vector<JsonTableView> stored = run_->fit_plots(kConstantStore);
  ASSERT_EQ(fitted.size(), 1u);
  ASSERT_EQ(stored.size(), 1u);
  expect_x_spans(stored[0], 1, 4);
  expect_same_plot(stored[0], fitted[0]);
  const std::string scores = kelvorin_test::read_file(run_->dir + "/const_fit.csv");
  EXPECT_FALSE(scores.empty());
  EXPECT_EQ(kelvorin_test::read_file(run_->dir + "/const_store.csv"), scores);
}

// A fit plot over a variable that enters the model only through a split
// polynomial draws from the store as in the fitting step, equal to R's
// predictions with their confidence limits: CL of a polynomial of CL alone
// (tests/reference/constructed/poly_effectplot.csv), FL of one of CL and FL,
// whose terms' records come after CL's (poly_effectplot_fl.csv). From a
// store the first was refused as naming a constructed effect; the second
// was refused in both steps as naming no continuous variable.
TEST_F(StoredByEffectPlot, AVariableOfASplitPolynomialIsDrawnFromTheStore) {
  ASSERT_EQ(run_->status, 0) << run_->log;
  ASSERT_EQ(run_->steps.size(), 8u) << run_->log;
  struct Case {
    size_t fit;
    size_t store;
    const char* reference;
    double which;  // the reference's case column, or 0 for all its rows
  };
  const Case cases[] = {{kPolyClFit, kPolyClStore, "constructed/poly_effectplot.csv", 1},
                        {kPolyFlFit, kPolyFlStore, "stored_by/poly_effectplot_fl.csv", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const kelvorin_test::ReferenceTable ref = kelvorin_test::read_reference_csv(c.reference);
    const int cc = ref.column("case");
    std::vector<const std::vector<double>*> rows;
    for (const auto& r : ref.rows) {
      if (cc < 0 || r[static_cast<size_t>(cc)] == c.which) rows.push_back(&r);
    }
    const std::vector<JsonTableView> fitted = run_->fit_plots(c.fit);
    const std::vector<JsonTableView> stored = run_->fit_plots(c.store);
    ASSERT_EQ(fitted.size(), 1u);
    ASSERT_EQ(stored.size(), 1u);
    expect_same_plot(stored[0], fitted[0]);
    ASSERT_EQ(stored[0].row_count(), rows.size());
    const std::pair<const char*, const char*> pairs[] = {
        {"x", "_XCONT1"}, {"fit", "_PREDICTED"}, {"lclm", "_LCLM"}, {"uclm", "_UCLM"}};
    for (const auto& [theirs, mine] : pairs) {
      const int rc = ref.column(theirs);
      ASSERT_GE(rc, 0);
      for (size_t i = 0; i < rows.size(); ++i) {
        const double want = (*rows[i])[static_cast<size_t>(rc)];
        EXPECT_TRUE(near(stored[0].number(i, mine), want, 1e-8))
            << mine << " row " << i + 1 << ": " << stored[0].number(i, mine) << " against " << want;
      }
    }
  }
}

}  // namespace
