// The TEST statement end to end: tests/programs/test_warpbreaks.qor (a
// balanced two-way layout) and test_unbalanced.qor (unequal cell counts, where
// the three hypothesis types differ) fit the model, test it with three TEST
// statements, and test it again from the store in a later step. The JSON
// document is compared with R (tests/reference/test/make_test.R): Type I with
// anova(), Type II with car::Anova(type = 2), Type III with car::Anova(type =
// 3) on the sum-to-zero refit; CHISQ and DDF= with pchisq and pf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/korvel_data.h"
#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::count_of;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::ReferenceTable;

constexpr double kTolerance = 1e-9;

// Every table of a step's document whose name is `name` (or, with prefix
// set, starts with it), in document order.
std::vector<JsonTableView> named(const Json& step, const std::string& name, bool prefix = false) {
  std::vector<JsonTableView> out;
  for (const JsonTableView& t : JsonDocumentView(&step).tables()) {
    const std::string table = t.name();
    if (prefix ? table.rfind(name, 0) == 0 : table == name) out.push_back(t);
  }
  return out;
}

// Runs tests/programs/<program>.qor (or a program file given by its path)
// with REF the exported R data sets and OUT a fresh folder; the document of
// every step, and the log in *log.
Json run_program(const std::string& program, const std::string& options, std::string* log,
                 const std::string& libraries = "", int status = 0) {
  const std::string out_dir = kelvorin_test::fresh_directory(
      "test_stmt_" + std::to_string(std::hash<std::string>{}(program + options)));
  const std::string json_path = out_dir + "/doc.json";
  const std::string file =
      program.find('/') != std::string::npos
          ? program
          : std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" + program + ".qor";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " " + options + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + out_dir + libraries + " --json " + json_path + " " +
      file + " 2>&1");
  EXPECT_EQ(run.status, status) << run.output;
  if (log != nullptr) *log = run.output;
  if (run.status != status) return Json();
  return kelvorin_test::read_json_documents(json_path);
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
  const Json steps = run_program(pc.program, "", nullptr);
  ASSERT_EQ(steps.size(), 2u);
  const char* const effects[] = {"wool", "tension", "wool*tension"};

  for (const Json& step : steps) {
    // Statement 1 writes Tests1, Tests2, the three Type III coefficient
    // tables and Tests3; statement 2 Tests3 with chi-square columns;
    // statement 3 Tests3 of tension on 20 denominator df.
    const auto t1 = named(step, "Tests1");
    const auto t2 = named(step, "Tests2");
    const auto t3 = named(step, "Tests3");
    ASSERT_EQ(t1.size(), 1u);
    ASSERT_EQ(t2.size(), 1u);
    ASSERT_EQ(t3.size(), 3u);
    const JsonTableView first[] = {t1[0], t2[0], t3[0]};
    for (int type = 1; type <= 3; ++type) {
      const JsonTableView& table = first[type - 1];
      ASSERT_EQ(table.row_count(), 3u) << "type " << type;
      for (int term = 1; term <= 3; ++term) {
        const auto* r = reference_row(ref, type, term);
        ASSERT_NE(r, nullptr);
        const auto row = static_cast<size_t>(term - 1);
        const std::string what =
            std::string(pc.program) + " type " + std::to_string(type) + " " + effects[term - 1];
        EXPECT_EQ(table.value(row, "Effect"), effects[term - 1]) << what;
        EXPECT_EQ(table.number(row, "StmtNo"), 1.0) << what;
        auto at = [&](const char* c) { return (*r)[static_cast<size_t>(ref.column(c))]; };
        EXPECT_EQ(table.number(row, "NumDF"), at("numdf")) << what;
        EXPECT_EQ(table.number(row, "DenDF"), at("dendf")) << what;
        expect_relative(at("f"), table.number(row, "FValue"), what + " F");
        expect_relative(at("p"), table.number(row, "ProbF"), what + " p");
        EXPECT_EQ(table.column_index("ChiSq"), -1) << what;
      }
    }
    // CHISQ adds ChiSq and ProbChiSq between DenDF, FValue and ProbF.
    const JsonTableView& chisq = t3[1];
    ASSERT_EQ(chisq.row_count(), 3u);
    EXPECT_LT(chisq.column_index("DenDF"), chisq.column_index("ChiSq"));
    EXPECT_LT(chisq.column_index("ChiSq"), chisq.column_index("FValue"));
    EXPECT_LT(chisq.column_index("FValue"), chisq.column_index("ProbChiSq"));
    EXPECT_LT(chisq.column_index("ProbChiSq"), chisq.column_index("ProbF"));
    for (int term = 1; term <= 3; ++term) {
      const auto* r = reference_row(ref, 3, term);
      const auto row = static_cast<size_t>(term - 1);
      EXPECT_EQ(chisq.number(row, "StmtNo"), 2.0);
      expect_relative((*r)[static_cast<size_t>(ref.column("chisq"))], chisq.number(row, "ChiSq"),
                      "chisq");
      expect_relative((*r)[static_cast<size_t>(ref.column("pchisq"))],
                      chisq.number(row, "ProbChiSq"), "p chisq");
    }
    // DDF=(20) for the one listed effect.
    const JsonTableView& ddf = t3[2];
    ASSERT_EQ(ddf.row_count(), 1u);
    EXPECT_EQ(ddf.value(0, "Effect"), "tension");
    EXPECT_EQ(ddf.number(0, "DenDF"), 20.0);
    const auto* tension = reference_row(ref, 3, 2);
    expect_relative((*tension)[static_cast<size_t>(ref.column("f"))], ddf.number(0, "FValue"),
                    "ddf F");
    expect_relative((*tension)[static_cast<size_t>(ref.column("p_ddf20"))], ddf.number(0, "ProbF"),
                    "ddf p");

    // E3: one coefficient table per effect, a row per parameter (12) and a
    // column per hypothesis row (NumDF of its Type III test).
    const auto coef = named(step, "Coef");
    ASSERT_EQ(coef.size(), 3u);
    for (int term = 1; term <= 3; ++term) {
      const JsonTableView& table = coef[static_cast<size_t>(term - 1)];
      const auto* r = reference_row(ref, 3, term);
      const int rows = static_cast<int>((*r)[static_cast<size_t>(ref.column("numdf"))]);
      EXPECT_EQ(table.row_count(), 12u);
      EXPECT_GE(table.column_index("Row" + std::to_string(rows)), 0) << effects[term - 1];
      EXPECT_EQ(table.column_index("Row" + std::to_string(rows + 1)), -1) << effects[term - 1];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TestPrograms,
                         ::testing::Values(ProgramCase{"test_warpbreaks", "warpbreaks_tests"},
                                           ProgramCase{"test_unbalanced", "unbalanced_tests"}),
                         [](const auto& info) { return std::string(info.param.program); });

// The options and the bad input of tests/programs/test_statement_cases.qor:
// each Tests table of the first step (statement, type, effects, DenDF) and
// the messages of the log.
TEST(TestStatementCases, OptionsAndBadInput) {
  const ReferenceTable ref = kelvorin_test::read_reference_csv("test/unbalanced_tests.csv");
  std::string log;
  // The effect nosuch is an error: the first step ends with errors.
  const Json steps = run_program("test_statement_cases", "", &log, "", 1);
  ASSERT_EQ(steps.size(), 2u);
  struct Expected {
    int statement;
    const char* table;
    std::vector<std::string> effects;
    std::vector<double> den_df;
  };
  const Expected expected[] = {
      // No options: Type III only.
      {1, "Tests3", {"wool", "tension", "wool*tension"}, {42, 42, 42}},
      // HTYPE=(2 5): Type II only; 5 is ignored with one warning.
      {2, "Tests2", {"wool", "tension", "wool*tension"}, {42, 42, 42}},
      // Statements 3 and 4 name an effect the model does not have: each ends
      // with its error and leaves no table, also for the listed effect that
      // is in the model.
      // The Type II rows, first built without the intercept, are rebuilt
      // with it; the other effects' tests are the same.
      {5, "Tests2", {"Intercept", "wool", "tension"}, {42, 42, 42}},
      // DDF=(10 -1 0 7) by position after the intercept: 10, then "." for
      // -1 and 0 (the error df is used); 7 has no effect left.
      {6, "Tests3", {"wool", "tension", "wool*tension"}, {10, 42, 42}},
  };
  const auto tables = named(steps[0], "Tests", true);
  ASSERT_EQ(tables.size(), std::size(expected));
  for (size_t k = 0; k < tables.size(); ++k) {
    const JsonTableView& t = tables[k];
    const Expected& e = expected[k];
    const int type = e.table[5] - '0';
    EXPECT_EQ(t.name(), e.table) << "table " << k;
    ASSERT_EQ(t.row_count(), e.effects.size()) << "statement " << e.statement;
    for (size_t row = 0; row < e.effects.size(); ++row) {
      const std::string what = "statement " + std::to_string(e.statement) + " " + e.effects[row];
      EXPECT_EQ(t.number(row, "StmtNo"), e.statement) << what;
      EXPECT_EQ(t.value(row, "Effect"), e.effects[row]) << what;
      EXPECT_EQ(t.number(row, "DenDF"), e.den_df[row]) << what;
      const int term = e.effects[row] == "wool" ? 1 : e.effects[row] == "tension" ? 2 : 3;
      if (e.effects[row] == "Intercept") {
        EXPECT_EQ(t.number(row, "NumDF"), 1.0);
        continue;
      }
      const auto* r = reference_row(ref, type, term);
      expect_relative((*r)[static_cast<size_t>(ref.column("f"))], t.number(row, "FValue"), what);
    }
  }
  // Wool on 10 denominator df.
  expect_relative((*reference_row(ref, 3, 1))[static_cast<size_t>(ref.column("p_ddf10"))],
                  tables[3].number(0, "ProbF"), "DDF=10");
  EXPECT_EQ(count_of(log, "Only hypothesis types 1, 2 and 3 are tested"), 1u) << log;
  EXPECT_EQ(count_of(log, "The effect nosuch of the TEST statement is not in the model."), 2u);
  // Without an intercept the option is dropped with a note.
  EXPECT_EQ(count_of(log, "The model has no intercept that can be tested"), 1u);
  const auto noint = named(steps[1], "Tests3");
  ASSERT_EQ(noint.size(), 1u);
  ASSERT_EQ(noint[0].row_count(), 2u);
  EXPECT_EQ(noint[0].value(0, "Effect"), "wool");
}

// Stiff one-way layouts (tests/programs/test_stiff.qor on the data of
// tests/reference/test/make_stiff.py): the F of every hypothesis type
// against the exact analysis of variance, computed in rational arithmetic
// from the doubles the reader makes of the data (bin_f) and from the decimal
// data as written (dec_f). The three types agree with one another to
// rounding. Against the exact values the tolerances are what the fit
// reaches: it solves the normal equations of the raw, uncentred data, so a
// group mean carries an error of about the double spacing of the offset,
// and the between-group sum of squares a relative error of about
// 2 eps offset / spread: ~1e-15 at offset 1, ~2e-9 at 1e6, ~1e-3 at 1e12
// with a spread of 0.1 (the larger set averages it down to ~1e-4), ~1e-7 for
// the unbalanced set whose groups differ by 1e-9 of their size. At 1e12 the
// doubles themselves differ from the decimal data (spacing 2^-13), which
// moves the exact F by about 2e-4 (bin_f against dec_f).
TEST(TestStatementStiff, OneWayFAgreesWithExactArithmetic) {
  const ReferenceTable ref = kelvorin_test::read_reference_csv("test/stiff_anova.csv");
  std::string log;
  const Json steps = run_program(
      "test_stiff", "", &log, std::string(" --library STIFF=") + KELVORIN_REFERENCE_DIR + "/test");
  struct Case {
    const char* set;
    double tolerance;  // relative, against both exact F
  };
  // In the order of the program's steps and of the reference rows.
  const Case cases[] = {
      {"low", 1e-13}, {"average", 1e-8}, {"high", 5e-3}, {"high_large", 1e-3}, {"unbalanced", 5e-7},
  };
  ASSERT_EQ(steps.size(), std::size(cases)) << log;
  ASSERT_EQ(ref.rows.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.set);
    const auto& r = ref.rows[k];
    auto at = [&](const char* column) { return r[static_cast<size_t>(ref.column(column))]; };
    ASSERT_EQ(at("set"), static_cast<double>(k + 1));
    double type1 = NAN;
    for (const char* name : {"Tests1", "Tests2", "Tests3"}) {
      const auto t = named(steps[k], name);
      ASSERT_EQ(t.size(), 1u) << name;
      ASSERT_EQ(t[0].row_count(), 1u) << name;
      const JsonTableView& table = t[0];
      EXPECT_EQ(table.value(0, "Effect"), "group") << name;
      EXPECT_EQ(table.number(0, "NumDF"), at("df_between")) << name;
      EXPECT_EQ(table.number(0, "DenDF"), at("df_within")) << name;
      const double f = table.number(0, "FValue");
      EXPECT_NEAR(f, at("bin_f"), c.tolerance * at("bin_f")) << name;
      EXPECT_NEAR(f, at("dec_f"), c.tolerance * at("dec_f")) << name;
      if (std::isnan(type1)) type1 = f;
      EXPECT_NEAR(f, type1, 1e-12 * type1) << name;
    }
  }
}

// A split polynomial effect named in TEST (tests/programs/test_poly.qor):
// its Tests rows continue with the model effect of each term, against R's
// anova() and car::Anova() on mpg ~ wt + I(wt^2) (tests/reference/test/
// make_poly.R), alone and after cyl, in the fitting step and from the store;
// listed before cyl, the terms come first.
TEST(TestStatementPoly, SplitPolynomialStandsForItsTerms) {
  const ReferenceTable ref = kelvorin_test::read_reference_csv("test/poly_tests.csv");
  std::string log;
  const Json steps = run_program("test_poly", "", &log);
  ASSERT_EQ(steps.size(), 3u) << log;
  EXPECT_EQ(log.find("not in the model"), std::string::npos) << log;
  auto expected = [&](int model, int type, int term, const char* column) {
    for (const auto& row : ref.rows) {
      if (row[static_cast<size_t>(ref.column("model"))] == model &&
          row[static_cast<size_t>(ref.column("type"))] == type &&
          row[static_cast<size_t>(ref.column("term"))] == term) {
        return row[static_cast<size_t>(ref.column(column))];
      }
    }
    ADD_FAILURE() << "no reference row " << model << " " << type << " " << term;
    return std::nan("");
  };
  for (int model = 1; model <= 2; ++model) {
    const Json& step = steps[static_cast<size_t>(model - 1)];
    for (int type = 1; type <= 3; ++type) {
      const auto t = named(step, "Tests" + std::to_string(type));
      ASSERT_GE(t.size(), 1u) << model << " " << type;
      const JsonTableView& table = t[0];
      ASSERT_EQ(table.row_count(), 2u) << model << " " << type;
      EXPECT_NE(table.value(0, "Effect"), table.value(1, "Effect"));
      for (int term = 1; term <= 2; ++term) {
        const auto row = static_cast<size_t>(term - 1);
        const std::string what = "model " + std::to_string(model) + " type " +
                                 std::to_string(type) + " term " + std::to_string(term);
        EXPECT_EQ(table.number(row, "NumDF"), expected(model, type, term, "numdf")) << what;
        EXPECT_EQ(table.number(row, "DenDF"), expected(model, type, term, "dendf")) << what;
        expect_relative(expected(model, type, term, "f"), table.number(row, "FValue"), what);
        expect_relative(expected(model, type, term, "p"), table.number(row, "ProbF"), what);
      }
    }
  }
  // test p cyl: the two terms, then cyl.
  const auto later = named(steps[1], "Tests3");
  ASSERT_EQ(later.size(), 2u);
  ASSERT_EQ(later[1].row_count(), 3u);
  EXPECT_EQ(later[1].value(0, "Effect"), later[0].value(0, "Effect"));
  EXPECT_EQ(later[1].value(1, "Effect"), later[0].value(1, "Effect"));
  EXPECT_EQ(later[1].value(2, "Effect"), "cyl");
  // From the store: the same terms, then cyl.
  for (int type : {1, 3}) {
    const auto stored = named(steps[2], "Tests" + std::to_string(type));
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].row_count(), 3u);
    for (int term = 1; term <= 2; ++term) {
      expect_relative(expected(2, type, term, "f"),
                      stored[0].number(static_cast<size_t>(term - 1), "FValue"),
                      "stored type " + std::to_string(type));
    }
    EXPECT_EQ(stored[0].value(2, "Effect"), "cyl");
  }
}

// The Type III projection on a model of about 600 columns (y = A*B*C + x on
// 1e4 rows of the fitting benchmark's data): on two threads, where the
// puddle runs, the tests and the coefficients equal the serial ones bit for
// bit.
TEST(TestStatementThreads, ThreadedProjectionEqualsSerial) {
  const std::string dir = kelvorin_test::fresh_directory("test_stmt_threads");
  {
    korvel_data::write_csv(dir + "/big.csv", 10000);
    std::ofstream(dir + "/big.qor") << "proc korvel data=big.big; class A B C;\n"
                                       "  model y = A B C A*B A*C B*C A*B*C x;\n"
                                       "  test A B C A*B A*C B*C A*B*C x / htype=(2 3);\n"
                                       "  test A / e3;\n"
                                       "run;\n";
  }
  const std::string library = " --library BIG=" + dir;
  std::string threaded_log;
  const Json threaded = run_program(dir + "/big.qor", "--option THREADS=1 --option CPUCOUNT=2",
                                    &threaded_log, library);
  const Json serial = run_program(dir + "/big.qor", "--option THREADS=0", nullptr, library);
  ASSERT_EQ(threaded.size(), 1u);
  ASSERT_EQ(serial.size(), 1u);
  // The puddle was made (no note of a serial fallback).
  EXPECT_EQ(count_of(threaded_log, "projected without threads"), 0u);
  const auto t3 = named(threaded[0], "Tests3");
  const auto s3 = named(serial[0], "Tests3");
  ASSERT_EQ(t3.size(), 2u);
  ASSERT_EQ(s3.size(), 2u);
  ASSERT_EQ(t3[0].row_count(), 8u);
  EXPECT_EQ(t3[0].node()["rows"], s3[0].node()["rows"]);
  EXPECT_EQ(t3[1].node()["rows"], s3[1].node()["rows"]);
  // A has 9 hypothesis rows over every column.
  const auto tc = named(threaded[0], "Coef");
  const auto sc = named(serial[0], "Coef");
  ASSERT_EQ(tc.size(), 1u);
  ASSERT_EQ(sc.size(), 1u);
  EXPECT_EQ(t3[0].number(0, "NumDF"), 9.0);
  EXPECT_EQ(tc[0].node()["rows"], sc[0].node()["rows"]);
  // Type II and III agree on the effect contained in no other.
  const auto t2 = named(threaded[0], "Tests2");
  ASSERT_EQ(t2.size(), 1u);
  EXPECT_EQ(t2[0].number(6, "NumDF"), t3[0].number(6, "NumDF"));
  expect_relative(t2[0].number(6, "FValue"), t3[0].number(6, "FValue"), "A*B*C");
}

// A BY group the model fits exactly (tests/programs/test_perfect_fit.qor:
// g=G2 of tests/reference/test/make_perfect_fit.R, whose response is 5 in
// every observation): its error sum of squares is rounding noise (near
// 1e-28), and so is every F it would scale, so its tests show no F value,
// chi-square or p-value (their df stay), with one note per TEST statement
// naming the group, as its LS-means show a standard error of 0 and no t.
// The groups before and after it agree with R (anova, car::Anova), in the
// fitting step and from the store. (A fit whose error sum of squares is
// small but real keeps its tests: TestStatementStiff.)
TEST(TestStatementPerfectFit, AnExactlyFittedGroupHasNoFTheOthersAgreeWithR) {
  const ReferenceTable ref = kelvorin_test::read_reference_csv("test/perfect_fit_tests.csv");
  ASSERT_EQ(ref.rows.size(), 18u);
  std::string log;
  const Json steps = run_program("test_perfect_fit", "", &log);
  ASSERT_EQ(steps.size(), 2u);
  const std::vector<std::string> logs = kelvorin_test::step_logs(log);
  ASSERT_EQ(logs.size(), 2u) << log;
  const std::string note =
      "NOTE: The error sum of squares of g=G2 is 0 within rounding (the model fits its response "
      "exactly): the tests have no F value or p-value.";
  EXPECT_EQ(count_of(logs[0], note), 2u) << logs[0];
  EXPECT_EQ(count_of(logs[1], note), 1u) << logs[1];
  EXPECT_EQ(count_of(log, "within rounding"), 3u) << log;

  const std::vector<std::string> effects = {"a", "x1", "x2"};
  const auto reference = [&](double group, double type, double term) {
    for (const auto& row : ref.rows) {
      if (row[static_cast<size_t>(ref.column("group"))] == group &&
          row[static_cast<size_t>(ref.column("type"))] == type &&
          row[static_cast<size_t>(ref.column("term"))] == term) {
        return &row;
      }
    }
    return static_cast<const std::vector<double>*>(nullptr);
  };
  for (size_t step = 0; step < steps.size(); ++step) {
    // Step 1: per group Tests1, Tests2 and Tests3 of the first statement
    // and Tests3 of x1 with chi-square of the second; step 2 the first
    // statement's three tables per group.
    int rows_seen = 0;
    int exact_rows = 0;
    for (int type = 1; type <= 3; ++type) {
      for (const JsonTableView& t : named(steps[step], "Tests" + std::to_string(type))) {
        ASSERT_GT(t.row_count(), 0u);
        const std::string g = t.text(0, "g");
        const bool chisq = t.has_column("ChiSq");
        for (size_t row = 0; row < t.row_count(); ++row) {
          const auto term =
              static_cast<double>(std::find(effects.begin(), effects.end(), t.text(row, "Effect")) -
                                  effects.begin() + 1);
          const std::string what = "step " + std::to_string(step + 1) + " " + g + " type " +
                                   std::to_string(type) + " " + t.text(row, "Effect");
          ASSERT_LE(term, 3.0) << what;
          ASSERT_EQ(t.text(row, "g"), g) << what;
          // G2 has the df of G1's tests (the same design), no statistic.
          const double group = g == "G1" || g == "G2" ? 1.0 : g == "G3" ? 3.0 : 0.0;
          const auto* r = reference(group, type, term);
          ASSERT_NE(r, nullptr) << what;
          auto at = [&](const char* c) { return (*r)[static_cast<size_t>(ref.column(c))]; };
          EXPECT_EQ(t.number(row, "NumDF"), at("numdf")) << what;
          EXPECT_EQ(t.number(row, "DenDF"), at("dendf")) << what;
          ++rows_seen;
          if (g == "G2") {
            ++exact_rows;
            EXPECT_TRUE(std::isnan(t.number(row, "FValue"))) << what;
            EXPECT_TRUE(std::isnan(t.number(row, "ProbF"))) << what;
            if (chisq) {
              EXPECT_TRUE(std::isnan(t.number(row, "ChiSq"))) << what;
              EXPECT_TRUE(std::isnan(t.number(row, "ProbChiSq"))) << what;
            }
            continue;
          }
          expect_relative(at("f"), t.number(row, "FValue"), what + " F");
          expect_relative(at("p"), t.number(row, "ProbF"), what + " p");
          if (chisq) {
            expect_relative(at("chisq"), t.number(row, "ChiSq"), what + " chisq");
            expect_relative(at("pchisq"), t.number(row, "ProbChiSq"), what + " p chisq");
          }
        }
      }
    }
    // Three groups of 9 rows (and 1 row of x1 with chi-square per group in
    // the fitting step); a third of them g=G2's.
    EXPECT_EQ(rows_seen, step == 0 ? 30 : 27);
    EXPECT_EQ(exact_rows, step == 0 ? 10 : 9);
  }
  // The LS-means of g=G2 have a standard error of 0 and no t.
  int exact_means = 0;
  for (const JsonTableView& t : named(steps[0], "LSMeans")) {
    for (size_t row = 0; row < t.row_count(); ++row) {
      if (t.text(row, "g") != "G2") continue;
      ++exact_means;
      EXPECT_NEAR(t.number(row, "Estimate"), 5.0, 1e-12);
      EXPECT_EQ(t.number(row, "StdErr"), 0.0);
      EXPECT_TRUE(std::isnan(t.number(row, "tValue")));
    }
  }
  EXPECT_EQ(exact_means, 3);
}

}  // namespace
