// Post-fit statements on models stored BY group by BY group, whose groups
// were fitted on data of their own (tests/programs/stored_by_*.qor). SCORE
// from the store scores every group with the constructed effects that group's
// fit built (standardized polynomials, a collection whose first group lacks a
// level), as R's lm fitted to each group predicts
// (tests/reference/stored_by/make_stored_by.R).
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

}  // namespace
