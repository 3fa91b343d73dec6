// LS-means under every kind of margins against R: the programs
// tests/programs/lsm_margins_table_*.qor (Normal and binomial, without and
// with BY groups that differ) fit models with classification effects only,
// a SPLINE of two knot methods, a SPLINE crossed with a classification
// variable, a split and an unsplit standardized POLYNOMIAL, a COLLECTION and
// an MM effect, store them and read them back. Every LS-mean of both steps
// (without margins, with OM, OM= the fit's data set, OM= another data set,
// BYLEVEL, at a covariate's value without and with margins, and with OM= a
// data set without one level of c, whose LS-means are then not estimable)
// is R's L b and sqrt(L V L') with the rows that docs/statements.md gives
// (tests/reference/lsmeans/make_lsm_margins_table.R), or not estimable where
// R's row is not. So is an LSMESTIMATE of one of those rows and of a
// difference of two, with OM in the fitting step and with OM= the fit's data
// set from the store.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

// An LS-mean: the step (0-based), the LSMEANS statement, the BY value ("-"
// without BY groups), the effect and the level.
using MeanKey = std::tuple<int, int, std::string, std::string, std::string>;

struct Mean {
  double estimate;
  double std_err;
};

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

double number(const std::string& s) { return s == "NA" ? NAN : std::stod(s); }

// Every row of every LSMeans table of the program's steps, and of its
// LSMEstimates tables (as the effect "lsmestimate", the label as the level).
std::map<MeanKey, Mean> program_means(const nlohmann::json& steps) {
  std::map<MeanKey, Mean> means;
  for (size_t step = 0; step < steps.size(); ++step) {
    const JsonDocumentView doc(&steps[step]);
    for (const char* table : {"LSMeans", "LSMEstimates"}) {
      const bool estimates = std::string(table) == "LSMEstimates";
      for (const JsonTableView& t : doc.tables(table)) {
        for (size_t r = 0; r < t.row_count(); ++r) {
          const std::string effect = trimmed(t.text(r, "Effect"));
          const std::string by = t.has_column("g") ? trimmed(t.text(r, "g")) : "-";
          const MeanKey key{static_cast<int>(step), static_cast<int>(t.number(r, "StmtNo")), by,
                            estimates ? "lsmestimate" : effect,
                            trimmed(t.text(r, estimates ? "Label" : effect))};
          means[key] = Mean{t.number(r, "Estimate"), t.number(r, "StdErr")};
        }
      }
    }
  }
  return means;
}

class MarginsTable : public ::testing::TestWithParam<const char*> {};

TEST_P(MarginsTable, EveryLsmeanOfBothStepsIsRs) {
  const std::string name = GetParam();
  const std::string program = "lsm_margins_table_" + name;
  const std::string json = kelvorin_test::fresh_directory(program) + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json + " " + KELVORIN_SOURCE_DIR + "/tests/programs/" + program +
      ".qor 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  const std::map<MeanKey, Mean> got = program_means(kelvorin_test::read_json_documents(json));

  const kelvorin_test::TextTable ref = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/lsmeans/lsm_margins_table.csv");
  const auto col = [&](const char* c) {
    const int i = ref.column(c);
    EXPECT_GE(i, 0) << c;
    return static_cast<size_t>(i < 0 ? 0 : i);
  };
  const size_t c_program = col("program"), c_step = col("step"), c_stmt = col("stmt"),
               c_g = col("g"), c_effect = col("effect"), c_level = col("level"),
               c_case = col("case"), c_est = col("estimate"), c_se = col("stderr");
  // Least squares agree to rounding; the iterated binomial fits to what
  // their convergence criteria leave (the weights of a spline's ill-conditioned
  // columns in a small BY group move the standard errors in the seventh digit).
  const double tolerance = name.rfind("normal", 0) == 0 ? 1e-9 : 1e-6;
  size_t compared = 0;
  size_t not_estimable = 0;
  for (const auto& row : ref.rows) {
    if (row[c_program] != name) continue;
    const MeanKey key{std::stoi(row[c_step]), std::stoi(row[c_stmt]), row[c_g], row[c_effect],
                      row[c_level]};
    SCOPED_TRACE(row[c_case] + " step " + row[c_step] + " statement " + row[c_stmt] + " BY " +
                 row[c_g] + " " + row[c_effect] + " " + row[c_level]);
    const auto it = got.find(key);
    if (it == got.end()) {
      ADD_FAILURE() << "no such LS-mean";
      continue;
    }
    ++compared;
    const double est = number(row[c_est]);
    const double se = number(row[c_se]);
    if (std::isnan(est)) {
      ++not_estimable;
      EXPECT_TRUE(std::isnan(it->second.estimate)) << it->second.estimate;
      continue;
    }
    EXPECT_NEAR(it->second.estimate, est, tolerance * std::max(1.0, std::abs(est)));
    EXPECT_NEAR(it->second.std_err, se, tolerance * std::max(1.0, se));
  }
  // Each program holds 16 steps of several hundred LS-means; none of R's is
  // missing from the tables, and no table holds one that R does not have.
  EXPECT_GT(compared, 300u);
  EXPECT_EQ(got.size(), compared);
  EXPECT_GT(not_estimable, 0u);
  EXPECT_LT(not_estimable, compared / 10);
}

INSTANTIATE_TEST_SUITE_P(Programs, MarginsTable,
                         ::testing::Values("normal", "normal_by", "binomial", "binomial_by"));

}  // namespace
