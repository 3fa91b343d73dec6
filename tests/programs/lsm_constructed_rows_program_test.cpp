// LS-means whose rows constructed effects shape, against R: the programs
// tests/programs/lsm_constructed_rows_{mm,pairs}.qor fit models with an MM
// effect of weighted members (under no margins, OM, OM= the fit's data set,
// OM= other data sets and BYLEVEL) and with SPLINE and POLYNOMIAL effects
// crossed with each other (split and unsplit, in either order, and with a
// classification variable; without and with AT), store them and read them
// back. Every LS-mean of both steps and every coefficient of its E table is
// R's (tests/reference/lsmeans/make_lsm_constructed_rows.R).
#include <gtest/gtest.h>

#include <algorithm>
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
using kelvorin_test::trimmed;

// An LS-mean: the step (0-based), the LSMEANS statement and the level.
using MeanKey = std::tuple<int, int, std::string>;
// A coefficient: the LS-mean's key and the column, as its effect and its
// level texts sorted ("sp*p|1 t").
using CoefKey = std::tuple<int, int, std::string, std::string>;

struct Mean {
  double estimate;
  double std_err;
};

struct ProgramRows {
  std::map<MeanKey, Mean> means;
  std::map<CoefKey, double> coefficients;
};

// The key of an E table's column: the effect and its level texts, sorted
// (the table's level columns are the model's variables, in its order).
std::string column_key(const JsonTableView& t, size_t row, const std::vector<std::string>& levels) {
  std::vector<std::string> texts;
  for (const std::string& c : levels) {
    const std::string v = trimmed(t.text(row, c));
    if (!v.empty()) texts.push_back(v);
  }
  std::sort(texts.begin(), texts.end());
  std::string key = trimmed(t.text(row, "Effect")) + "|";
  for (size_t i = 0; i < texts.size(); ++i) key += (i > 0 ? " " : "") + texts[i];
  return key;
}

// Every LS-mean of the LSMeans tables of the program's steps, and every
// coefficient of their Coef tables (Row k is the k-th level).
ProgramRows program_rows(const nlohmann::json& steps, const std::vector<std::string>& levels) {
  ProgramRows rows;
  for (size_t step = 0; step < steps.size(); ++step) {
    const JsonDocumentView doc(&steps[step]);
    for (const JsonTableView& t : doc.tables("LSMeans")) {
      for (size_t r = 0; r < t.row_count(); ++r) {
        const MeanKey key{static_cast<int>(step), static_cast<int>(t.number(r, "StmtNo")),
                          trimmed(t.text(r, "a"))};
        rows.means[key] = Mean{t.number(r, "Estimate"), t.number(r, "StdErr")};
      }
    }
    for (const JsonTableView& t : doc.tables("Coef")) {
      std::vector<std::string> level_columns;
      for (const std::string& c : t.column_names()) {
        if (c != "LMatrix" && c != "Effect" && c.rfind("Row", 0) != 0) level_columns.push_back(c);
      }
      for (size_t r = 0; r < t.row_count(); ++r) {
        const std::string column = column_key(t, r, level_columns);
        const int stmt = static_cast<int>(t.number(r, "LMatrix"));
        for (size_t k = 0; k < levels.size(); ++k) {
          const std::string row = "Row" + std::to_string(k + 1);
          if (!t.has_column(row)) continue;
          rows.coefficients[CoefKey{static_cast<int>(step), stmt, levels[k], column}] =
              t.number(r, row);
        }
      }
    }
  }
  return rows;
}

// The columns of a reference CSV by name.
struct Columns {
  const kelvorin_test::TextTable& table;
  size_t operator()(const char* name) const {
    const int i = table.column(name);
    EXPECT_GE(i, 0) << name;
    return static_cast<size_t>(i < 0 ? 0 : i);
  }
};

using Row = std::vector<std::string>;

// Every row of the program in the reference CSV found among what the
// program wrote (key_of gives a row's key there) and compared by check;
// returns how many were compared.
template <class Map, class KeyOf, class Check>
size_t compare_with(const std::string& file, const std::string& program, const Map& got,
                    KeyOf key_of, Check check) {
  const kelvorin_test::TextTable reference =
      kelvorin_test::read_text_csv(std::string(KELVORIN_REFERENCE_DIR) + "/lsmeans/" + file);
  const Columns c{reference};
  const bool coefficients = reference.column("column") >= 0;
  size_t compared = 0;
  for (const Row& row : reference.rows) {
    if (row[c("program")] != program) continue;
    SCOPED_TRACE("step " + row[c("step")] + " statement " + row[c("stmt")] + " " + row[c("level")] +
                 (coefficients ? " column " + row[c("column")] : ""));
    const auto it = got.find(key_of(row, c));
    if (it == got.end()) {
      ADD_FAILURE() << "not in the program's tables";
      continue;
    }
    ++compared;
    check(row, c, it->second);
  }
  return compared;
}

void expect_near(double got, const std::string& reference) {
  const double r = std::stod(reference);
  EXPECT_NEAR(got, r, 1e-9 * std::max(1.0, std::abs(r)));
}

class ConstructedRows : public ::testing::TestWithParam<const char*> {};

TEST_P(ConstructedRows, EveryLsmeanAndCoefficientOfBothStepsIsRs) {
  const std::string name = GetParam();
  const auto run = kelvorin_test::run_test_program("lsm_constructed_rows_" + name);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  const ProgramRows got = program_rows(nlohmann::json::parse(run.json).at("documents"), {"u", "v"});

  const size_t means = compare_with(
      "lsm_constructed_rows.csv", name, got.means,
      [](const Row& row, const Columns& c) {
        return MeanKey{std::stoi(row[c("step")]), std::stoi(row[c("stmt")]), row[c("level")]};
      },
      [](const Row& row, const Columns& c, const Mean& mean) {
        expect_near(mean.estimate, row[c("estimate")]);
        expect_near(mean.std_err, row[c("stderr")]);
      });
  EXPECT_GE(means, 40u);
  EXPECT_EQ(got.means.size(), means);

  const size_t coefficients = compare_with(
      "lsm_constructed_rows_coef.csv", name, got.coefficients,
      [](const Row& row, const Columns& c) {
        return CoefKey{std::stoi(row[c("step")]), std::stoi(row[c("stmt")]), row[c("level")],
                       row[c("column")]};
      },
      [](const Row& row, const Columns& c, double value) { expect_near(value, row[c("value")]); });
  EXPECT_GT(coefficients, 200u);
  EXPECT_EQ(got.coefficients.size(), coefficients);
}

INSTANTIATE_TEST_SUITE_P(Programs, ConstructedRows, ::testing::Values("mm", "pairs"));

// The MM columns under margins are formed with the members' weights: a
// margins data set without them is refused with an error naming the first,
// also from the store, where no check of the data set against the fit's
// runs; the statement after it, whose data set has the weights, runs.
TEST(ConstructedRowsMm, MarginsWithoutTheWeightsIsAnError) {
  const auto run = kelvorin_test::run_test_program("lsm_constructed_rows_mm_unweighted");
  EXPECT_NE(run.output.find("ERROR: The variable w1 of the model is not in the margins data set."),
            std::string::npos)
      << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "ERROR: The LSMEANS statement"), 1u) << run.output;
  const auto steps = nlohmann::json::parse(run.json).at("documents");
  ASSERT_EQ(steps.size(), 2u);
  const JsonDocumentView store(&steps[1]);
  const std::vector<JsonTableView> tables = store.tables("LSMeans");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].row_count(), 2u);
  EXPECT_EQ(tables[0].number(0, "StmtNo"), 2.0);
}

}  // namespace
