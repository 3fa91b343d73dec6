// The TEST statement end to end: tests/programs/test_warpbreaks.qor (a
// balanced two-way layout) and test_unbalanced.qor (unequal cell counts, where
// the three hypothesis types differ) fit the model, test it with three TEST
// statements, and test it again from the store in a later step. The JSON
// document is compared with R (tests/reference/test/make_test.R): Type I with
// anova(), Type II with car::Anova(type = 2), Type III with car::Anova(type =
// 3) on the sum-to-zero refit; CHISQ and DDF= with pchisq and pf.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::ReferenceTable;

constexpr double kTolerance = 1e-9;

// Every table of that name in a step's document, in document order.
void find_tables(const Json& items, const std::string& name, std::vector<const Json*>* out) {
  for (const Json& item : items) {
    const std::string type = item.value("type", "");
    if (type == "group") find_tables(item["items"], name, out);
    if (type == "table" && item.value("name", "") == name) out->push_back(&item);
  }
}

std::vector<const Json*> named(const Json& step, const std::string& name) {
  std::vector<const Json*> out;
  find_tables(step["items"], name, &out);
  return out;
}

int column_of(const Json& table, const std::string& column) {
  const Json& columns = table["columns"];
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]["name"] == column) return static_cast<int>(i);
  }
  return -1;
}

Json cell(const Json& table, size_t row, const std::string& column) {
  const int c = column_of(table, column);
  if (c < 0 || row >= table["rows"].size()) return Json();
  return table["rows"][row][static_cast<size_t>(c)];
}

double number(const Json& table, size_t row, const std::string& column) {
  const Json v = cell(table, row, column);
  return v.is_number() ? v.get<double>() : NAN;
}

// The reference row of hypothesis type `type` and effect `term` (1 wool,
// 2 tension, 3 wool*tension).
const std::vector<double>* reference_row(const ReferenceTable& r, int type, int term) {
  for (const auto& row : r.rows) {
    if (row[static_cast<size_t>(r.column("type"))] == type &&
        row[static_cast<size_t>(r.column("term"))] == term) {
      return &row;
    }
  }
  return nullptr;
}

void expect_relative(double expected, double actual, const std::string& what) {
  EXPECT_NEAR(actual, expected, kTolerance * std::max(1.0, std::fabs(expected))) << what;
}

struct ProgramCase {
  const char* program;
  const char* reference;
};

class TestPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(TestPrograms, TestsTablesOfBothStepsAgreeWithR) {
  const ProgramCase& pc = GetParam();
  const ReferenceTable ref =
      kelvorin_test::read_reference_csv(std::string("test/") + pc.reference + ".csv");
  ASSERT_EQ(ref.rows.size(), 9u);
  const std::string out_dir = kelvorin_test::fresh_directory(std::string("test_") + pc.program);
  const std::string json_path = out_dir + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + out_dir + " --json " + json_path + " " +
      KELVORIN_SOURCE_DIR + "/tests/programs/" + pc.program + ".qor 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  const Json doc = Json::parse(kelvorin_test::read_file(json_path));
  ASSERT_EQ(doc["documents"].size(), 2u);
  const char* const effects[] = {"wool", "tension", "wool*tension"};

  for (const Json& step : doc["documents"]) {
    // Statement 1 writes Tests1, Tests2, the three Type III coefficient
    // tables and Tests3; statement 2 Tests3 with chi-square columns;
    // statement 3 Tests3 of tension on 20 denominator df.
    const auto t1 = named(step, "Tests1");
    const auto t2 = named(step, "Tests2");
    const auto t3 = named(step, "Tests3");
    ASSERT_EQ(t1.size(), 1u);
    ASSERT_EQ(t2.size(), 1u);
    ASSERT_EQ(t3.size(), 3u);
    const Json* first[] = {t1[0], t2[0], t3[0]};
    for (int type = 1; type <= 3; ++type) {
      const Json& table = *first[type - 1];
      ASSERT_EQ(table["rows"].size(), 3u) << "type " << type;
      for (int term = 1; term <= 3; ++term) {
        const auto* r = reference_row(ref, type, term);
        ASSERT_NE(r, nullptr);
        const auto row = static_cast<size_t>(term - 1);
        const std::string what =
            std::string(pc.program) + " type " + std::to_string(type) + " " + effects[term - 1];
        EXPECT_EQ(cell(table, row, "Effect"), effects[term - 1]) << what;
        EXPECT_EQ(number(table, row, "StmtNo"), 1.0) << what;
        auto at = [&](const char* c) { return (*r)[static_cast<size_t>(ref.column(c))]; };
        EXPECT_EQ(number(table, row, "NumDF"), at("numdf")) << what;
        EXPECT_EQ(number(table, row, "DenDF"), at("dendf")) << what;
        expect_relative(at("f"), number(table, row, "FValue"), what + " F");
        expect_relative(at("p"), number(table, row, "ProbF"), what + " p");
        EXPECT_EQ(column_of(table, "ChiSq"), -1) << what;
      }
    }
    // CHISQ adds ChiSq and ProbChiSq between DenDF, FValue and ProbF.
    const Json& chisq = *t3[1];
    ASSERT_EQ(chisq["rows"].size(), 3u);
    EXPECT_LT(column_of(chisq, "DenDF"), column_of(chisq, "ChiSq"));
    EXPECT_LT(column_of(chisq, "ChiSq"), column_of(chisq, "FValue"));
    EXPECT_LT(column_of(chisq, "FValue"), column_of(chisq, "ProbChiSq"));
    EXPECT_LT(column_of(chisq, "ProbChiSq"), column_of(chisq, "ProbF"));
    for (int term = 1; term <= 3; ++term) {
      const auto* r = reference_row(ref, 3, term);
      const auto row = static_cast<size_t>(term - 1);
      EXPECT_EQ(number(chisq, row, "StmtNo"), 2.0);
      expect_relative((*r)[static_cast<size_t>(ref.column("chisq"))], number(chisq, row, "ChiSq"),
                      "chisq");
      expect_relative((*r)[static_cast<size_t>(ref.column("pchisq"))],
                      number(chisq, row, "ProbChiSq"), "p chisq");
    }
    // DDF=(20) for the one listed effect.
    const Json& ddf = *t3[2];
    ASSERT_EQ(ddf["rows"].size(), 1u);
    EXPECT_EQ(cell(ddf, 0, "Effect"), "tension");
    EXPECT_EQ(number(ddf, 0, "DenDF"), 20.0);
    const auto* tension = reference_row(ref, 3, 2);
    expect_relative((*tension)[static_cast<size_t>(ref.column("f"))], number(ddf, 0, "FValue"),
                    "ddf F");
    expect_relative((*tension)[static_cast<size_t>(ref.column("p_ddf20"))], number(ddf, 0, "ProbF"),
                    "ddf p");

    // E3: one coefficient table per effect, a row per parameter (12) and a
    // column per hypothesis row (NumDF of its Type III test).
    const auto coef = named(step, "Coef");
    ASSERT_EQ(coef.size(), 3u);
    for (int term = 1; term <= 3; ++term) {
      const Json& table = *coef[static_cast<size_t>(term - 1)];
      const auto* r = reference_row(ref, 3, term);
      const int rows = static_cast<int>((*r)[static_cast<size_t>(ref.column("numdf"))]);
      EXPECT_EQ(table["rows"].size(), 12u);
      EXPECT_GE(column_of(table, "Row" + std::to_string(rows)), 0) << effects[term - 1];
      EXPECT_EQ(column_of(table, "Row" + std::to_string(rows + 1)), -1) << effects[term - 1];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TestPrograms,
                         ::testing::Values(ProgramCase{"test_warpbreaks", "warpbreaks_tests"},
                                           ProgramCase{"test_unbalanced", "unbalanced_tests"}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
