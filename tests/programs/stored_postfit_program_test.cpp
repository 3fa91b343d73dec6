// Post-fit statements on stored models: every statement, in each form of its
// effect and coefficient syntax, runs in a QPO step on the model a KORVEL step
// stored and gives what it gives in the fitting step -- the same tables, plot
// data and graphs, the same SCORE OUT= data set and scoring code -- on models
// of several shapes (an interaction, weights with covariates, a covariate
// interaction, BY groups, a Poisson response, a spline effect, full-rank
// codings with reference levels first, inside and last). What a stored
// model cannot give (its observations, its data set for margins or scores)
// the QPO step says and passes over. Rows of coefficients in every mix of plain
// and bracketed forms give on a stored model the differences R gives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

using Json = nlohmann::json;

struct Shape {
  const char* name;
  const char* data;
  const char* model;  // the model statements of the fitting step
  std::vector<const char*> statements;
};

// The statements on the two-way model of warpbreaks in a full-rank coding:
// its coefficients address the columns, one fewer than the levels (LSMEANS
// says in both steps that it needs the default coding).
const std::vector<const char*> kFullRankStatements = {
    "lsmeans wool*tension / diff cl",
    "estimate 'wool' wool 1, 'tension' tension 1 -1 / cl",
    "estimate 'cell' intercept 1 wool 1 tension 0 1 wool*tension 0 1 / e",
    "effectplot interaction(x=tension)",
    "effectplot interaction(x=tension sliceby=wool) / clm",
    "score data=ref.warpbreaks_lm out=out.SC predicted stderr",
    "code file=CF"};

// OUT=out.SC and FILE=CF name each step's own data set and code file.
const std::vector<Shape> kShapes = {
    {"interaction",
     "ref.warpbreaks_lm",
     "class wool tension; model breaks = wool tension wool*tension;",
     {"test wool tension wool*tension / e", "lsmeans wool tension wool*tension / diff cl",
      "lsmeans tension / diff adjust=tukey lines plots=(meanplot diffplot)",
      "slice wool*tension / sliceby=wool diff adjust=tukey cl",
      "lsmestimate tension 'L-M' 1 -1 0, 'L-H' 1 0 -1 / adjust=bon cl joint",
      "lsmestimate tension 1 1 1 / divisor=3 e", "lsmestimate wool [1, 1] [-1, 2]",
      "lsmestimate wool*tension [1, 1 1] [-1, 2 3], [1, 1 2] [-1, 2 2] / cl",
      "estimate 'A-B' wool 1 -1, 'L-H' tension [1, 1] [-1, 3] / joint cl",
      "estimate 'int' intercept 1 wool 0.5 0.5 / e", "effectplot",
      "effectplot interaction(x=tension sliceby=wool) / clm",
      "score data=ref.warpbreaks_lm out=out.SC predicted stderr", "code file=CF"}},
    {"weights",
     "ref.mtcars_wlm",
     "class am cyl; model mpg = wt hp am cyl; weight w;",
     {"test wt hp am cyl", "lsmeans cyl am / diff cl", "lsmeans cyl / at wt=3 cl",
      "lsmestimate cyl [1, 1] [-1, 2]", "lsmestimate cyl 'c4-c6' 1 -1 0",
      "estimate 'wt' wt 1, 'hp' hp 1 / cl", "effectplot fit(x=wt) / clm cli",
      "effectplot interaction(x=cyl sliceby=am) / clm", "effectplot slicefit(x=wt sliceby=cyl)",
      "effectplot contour(x=wt y=hp)",
      // Every form of AT value: a coded classification row (one and two),
      // a level, all levels, the reference level, numbers and the
      // continuous keywords.
      "effectplot fit(x=wt at(cyl=coded(1 0 0)))",
      "effectplot fit(x=wt at(cyl=coded(1 0 0, 0 0 1) am=coded(0 1)))",
      "effectplot fit(x=wt at(cyl='c6'))", "effectplot fit(x=wt at(cyl=all am=ref))",
      "effectplot fit(x=wt at(hp=100 150))", "effectplot fit(x=wt at(hp=mean))",
      "effectplot fit(x=wt at(hp=min max midrange))",
      "effectplot slicefit(x=wt sliceby=cyl at(am=coded(1 0) hp=mean))",
      "score data=ref.mtcars_wlm out=out.SC predicted stderr lclm uclm", "code file=CF"}},
    {"covariate interaction",
     "ref.mtcars_wlm",
     "class cyl; model mpg = wt cyl wt*cyl;",
     {"test wt cyl wt*cyl", "lsmeans cyl / diff cl", "lsmeans cyl / at wt=2.5 diff",
      "estimate 'slope c4' wt 1 wt*cyl 1 0 0", "lsmestimate cyl 1 -1 0 / cl",
      "effectplot slicefit(x=wt sliceby=cyl) / clm", "effectplot fit(x=wt)",
      "score data=ref.mtcars_wlm out=out.SC predicted", "code file=CF"}},
    {"BY groups",
     "ref.mtcars_by",
     "by am; class cyl gear; model mpg = cyl gear;",
     {"test cyl gear", "lsmeans cyl gear / diff cl", "lsmestimate cyl [1, 1] [-1, 3]",
      "estimate 'c4-c8' cyl 1 0 -1", "effectplot interaction(x=cyl sliceby=gear)", "code file=CF"}},
    {"Poisson",
     "ref.insectsprays_poisson",
     "class spray; model count = spray / dist=poisson;",
     {"test spray", "lsmeans spray / diff ilink cl", "lsmestimate spray [1, 1] [-1, 2] / ilink",
      "estimate 'A-B' spray 1 -1 / exp cl", "effectplot",
      "score data=ref.insectsprays_poisson out=out.SC predicted stderr", "code file=CF"}},
    // The full-rank codings keep each reference level in its place and give
    // it no column; the stored model has the reference level the fit had,
    // whichever level it is.
    {"reference coding, named references", "ref.warpbreaks_lm",
     "class wool(ref='A') tension(ref='M') / param=ref; model breaks = wool tension "
     "wool*tension;",
     kFullRankStatements},
    {"reference coding, default references", "ref.warpbreaks_lm",
     "class wool tension / param=ref; model breaks = wool tension wool*tension;",
     kFullRankStatements},
    {"reference coding, first levels", "ref.warpbreaks_lm",
     "class wool tension(ref=first) / param=ref; model breaks = wool tension wool*tension;",
     kFullRankStatements},
    {"effect coding, named references", "ref.warpbreaks_lm",
     "class wool(ref='A') tension(ref='M') / param=effect; model breaks = wool tension "
     "wool*tension;",
     kFullRankStatements},
    {"reference coding with a covariate",
     "ref.mtcars_wlm",
     "class am cyl(ref='c6') / param=ref; model mpg = wt am cyl; weight w;",
     {"estimate 'c4-c8' cyl 1 -1", "effectplot fit(x=wt)",
      "effectplot fit(x=wt at(cyl=coded(1 0)))", "effectplot fit(x=wt at(cyl=ref am=ref))",
      "score data=ref.mtcars_wlm out=out.SC predicted stderr", "code file=CF"}},
    // A variable whose levels only nest another has a reference level that
    // gives no column, yet the fixed value of an effect plot is that level.
    {"reference coding, a nesting variable's reference",
     "ref.mtcars_wlm",
     "class am(ref='0') cyl / param=ref; model mpg = wt hp(am) cyl; weight w;",
     {"effectplot fit(x=wt)", "effectplot fit(x=wt at(am=ref))",
      "score data=ref.mtcars_wlm out=out.SC predicted stderr", "code file=CF"}},
    {"spline",
     "ref.mtcars_spline",
     "class cyl; effect sx = spline(x / knotmethod=equal(3)); model y = cyl sx;",
     {"lsmeans cyl / diff cl", "estimate 'c4-c6' cyl 1 -1 0", "effectplot fit(x=x)",
      "score data=ref.mtcars_spline out=out.SC predicted"}},
};

void collect(const Json& items, std::vector<const Json*>* out) {
  for (const Json& item : items) {
    if (item.value("type", "") == "group") {
      collect(item["items"], out);
    } else {
      out->push_back(&item);
    }
  }
}

// An output item as both procedures make it: without what names the
// procedure (templates, paths), with the BY values of a stored model's
// tables (columns of their own there, BY lines in the fitting step) left out.
std::string comparable(const Json& item) {
  Json c = item;
  for (const char* key : {"template", "path", "id", "by_line"}) c.erase(key);
  if (c.value("type", "") == "table") {
    Json columns = Json::array();
    Json rows = Json::array();
    std::vector<size_t> keep;
    for (size_t i = 0; i < item["columns"].size(); ++i) {
      if (item["columns"][i].value("template", "") == "ByVar") continue;
      keep.push_back(i);
      columns.push_back(item["columns"][i]);
    }
    for (const Json& row : item["rows"]) {
      Json r = Json::array();
      for (const size_t i : keep) r.push_back(row[i]);
      rows.push_back(r);
    }
    c["columns"] = columns;
    c["rows"] = rows;
    if (c.contains("dynamics")) c["dynamics"].erase("printBy");
  }
  return c.dump();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class StoredPostFit : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kelvorin_test::fresh_directory("stored_postfit"); }

  // Runs the statement in the fitting step and in a QPO step on the model
  // it stored; returns the documents of both steps.
  Json run(const Shape& shape, const std::string& statement, std::string* log) {
    const std::string in_fit = replaced(replaced(statement, "out.SC", "out.fitted"), "file=CF",
                                        "file='" + dir_ + "/fitted.txt'");
    const std::string on_store = replaced(replaced(statement, "out.SC", "out.stored"), "file=CF",
                                          "file='" + dir_ + "/stored.txt'");
    return run_steps(shape, in_fit + ";", on_store + ";", log);
  }

  // A KORVEL step that stores the shape's model, then a QPO step of the
  // statements on it; the QPO step's document (null when the program did
  // not end well).
  Json run_on_store(const Shape& shape, const std::string& statements, std::string* log) {
    const Json documents = run_steps(shape, "", statements, log);
    EXPECT_EQ(documents.size(), 2u) << *log;
    return documents.size() == 2 ? documents[1] : Json();
  }

  // The KORVEL step storing the shape's model with the statements in_fit,
  // then the QPO step of on_store; the documents of the steps (none when
  // the program did not end well). With entries to remove from the store,
  // the steps run as two programs and the entries go in between.
  Json run_steps(const Shape& shape, const std::string& in_fit, const std::string& on_store,
                 std::string* log) {
    const std::string fit = std::string("proc korvel data=") + shape.data +
                            " store=out.model noprint; " + shape.model + "\n" + in_fit + "\nrun;\n";
    const std::string read = "proc qpo instore=out.model;\n" + on_store + "\nrun;\n";
    if (removed_.empty()) return run_program(fit + read, log);
    Json documents = run_program(fit, log);
    for (const std::string& path : removed_) {
      kelvorin_test::remove_store_entry(dir_ + "/model.qis", path);
    }
    std::string read_log;
    for (const Json& document : run_program(read, &read_log)) documents.push_back(document);
    *log += read_log;
    return documents;
  }

  // Runs a program; the documents of its steps (none when it did not end
  // well).
  Json run_program(const std::string& program, std::string* log) {
    const std::string path = dir_ + "/program.qor";
    std::ofstream(path) << program;
    const std::string json = dir_ + "/doc.json";
    std::filesystem::remove(json);
    const auto result = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library OUT=" + dir_ + " --json " + json + " " + path);
    EXPECT_EQ(result.status, 0) << program << result.output;
    *log = result.output;
    if (result.status != 0) return Json::array();
    return Json::parse(kelvorin_test::read_file(json))["documents"];
  }

  // Runs the statement in the fitting step and in a QPO step on the model
  // it stored: both give the same tables, plot data and graphs, the same
  // OUT= data set and scoring code, and neither warns.
  void expect_same_in_both_steps(const Shape& shape, const char* statement) {
    SCOPED_TRACE(std::string(shape.name) + ": " + statement);
    std::string log;
    const Json documents = run(shape, statement, &log);
    ASSERT_EQ(documents.size(), 2u) << log;
    std::vector<const Json*> fitted;
    std::vector<const Json*> stored;
    collect(documents[0]["items"], &fitted);
    collect(documents[1]["items"], &stored);
    ASSERT_EQ(fitted.size(), stored.size()) << log;
    for (size_t i = 0; i < fitted.size(); ++i) {
      EXPECT_EQ(comparable(*fitted[i]), comparable(*stored[i])) << log;
    }
    // Neither step warns or errs: the statement ran in both.
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    const std::string text = statement;
    if (text.find("out.SC") != std::string::npos) {
      const std::string scores = kelvorin_test::read_file(dir_ + "/fitted.csv");
      EXPECT_FALSE(scores.empty());
      EXPECT_EQ(scores, kelvorin_test::read_file(dir_ + "/stored.csv"));
    }
    if (text.find("file=CF") != std::string::npos) {
      const std::string code = kelvorin_test::read_file(dir_ + "/fitted.txt");
      EXPECT_FALSE(code.empty());
      EXPECT_EQ(replaced(code, "KORVEL", "QPO"), kelvorin_test::read_file(dir_ + "/stored.txt"));
    }
  }

  // Entries (paths below the store's root) removed from the stored model
  // before the QPO step reads it.
  std::vector<std::string> removed_;
  std::string dir_;
};

TEST_F(StoredPostFit, EveryStatementGivesOnTheStoredModelWhatItGivesInTheFittingStep) {
  for (const Shape& shape : kShapes) {
    for (const char* statement : shape.statements) expect_same_in_both_steps(shape, statement);
  }
}

// A store written before it kept the reference levels: where a full-rank
// coding gives the reference level no column, the stored column tables tell
// which level it is, and the stored model codes and scores as its fit.
TEST_F(StoredPostFit, AStoreWithoutItsReferenceLevelsTakesThemFromItsColumnTables) {
  removed_ = {"Classvars/wool.0/Reference", "Classvars/tension.1/Reference"};
  for (const Shape& shape : kShapes) {
    if (std::string(shape.data) != "ref.warpbreaks_lm" ||
        std::string(shape.model).find("param=") == std::string::npos) {
      continue;
    }
    for (const char* statement :
         {"effectplot interaction(x=tension)", "estimate 'wool' wool 1, 'tension' tension 1 -1",
          "score data=ref.warpbreaks_lm out=out.SC predicted stderr", "code file=CF"}) {
      expect_same_in_both_steps(shape, statement);
    }
  }
}

// Rows of coefficients in every mix of plain and bracketed forms, in
// LSMESTIMATE and ESTIMATE alike, on the stored weighted model: whatever form
// each row takes and whatever rows come before it, a row of cyl 4 against
// cyl 6 (and of am 0 against am 1 with it, where the row names am too) is
// that difference as R's weighted fit gives it (tests/reference/stored_rows).
TEST_F(StoredPostFit, EveryMixOfPlainAndBracketedRowsGivesItsDifference) {
  const kelvorin_test::TextTable ref = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/stored_rows/stored_rows.csv");
  ASSERT_EQ(ref.rows.size(), 2u);
  std::map<std::string, std::pair<double, double>> want;
  for (const auto& row : ref.rows) {
    want[row.at(0)] = {std::stod(row.at(1)), std::stod(row.at(2))};
  }
  struct Case {
    const char* statement;
    std::vector<std::string> rows;  // the difference each row gives
  };
  const std::vector<std::string> two(2, "cyl");
  const Case cases[] = {
      {"lsmestimate cyl 1 -1 0, 1 -1 0", two},
      {"lsmestimate cyl 1 -1 0, [1, 1] [-1, 2]", two},
      {"lsmestimate cyl [1, 1] [-1, 2], 1 -1 0", two},
      {"lsmestimate cyl 1 -1 0, [1, 1] [-1, 2], [-1, 2] [1, 1], 1 -1 0, [1, 1] [-1, 2]",
       std::vector<std::string>(5, "cyl")},
      {"estimate cyl 1 -1 0, cyl [1, 1] [-1, 2]", two},
      {"estimate cyl [1, 1] [-1, 2], cyl 1 -1 0", two},
      {"estimate am 1 -1 cyl 1 -1 0, am [1, 1] [-1, 2] cyl [1, 1] [-1, 2], "
       "am [1, 1] [-1, 2] cyl 1 -1 0, am 1 -1 cyl [1, 1] [-1, 2]",
       std::vector<std::string>(4, "am_cyl")},
      {"estimate cyl 1 -1 0, am 1 -1 cyl [1, 1] [-1, 2], cyl [-1, 2] [1, 1], wt 0 cyl 1 -1 0",
       {"cyl", "am_cyl", "cyl", "cyl"}},
  };
  std::string statements;
  for (const Case& c : cases) statements += std::string(c.statement) + ";\n";
  std::string log;
  const Json document = run_on_store(kShapes[1], statements, &log);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
  std::vector<kelvorin_test::JsonTableView> tables;
  for (const auto& t : kelvorin_test::JsonDocumentView(&document).tables()) {
    if (t.name() == "LSMEstimates" || t.name() == "Estimates") tables.push_back(t);
  }
  ASSERT_EQ(tables.size(), std::size(cases)) << log;
  for (size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(cases[k].statement);
    ASSERT_EQ(tables[k].row_count(), cases[k].rows.size());
    for (size_t i = 0; i < cases[k].rows.size(); ++i) {
      const auto [estimate, stderr_] = want.at(cases[k].rows[i]);
      EXPECT_NEAR(tables[k].number(i, "Estimate"), estimate, 1e-9 * std::fabs(estimate)) << i;
      EXPECT_NEAR(tables[k].number(i, "StdErr"), stderr_, 1e-9 * stderr_) << i;
    }
  }
}

// A model stored in a full-rank coding scores each observation alike in
// the fitting step, by SCORE on the store and by the store's scoring code
// run with RUNCODE: with each factor's last level the reference level as R's
// fit with that reference gives (tests/reference/stored_reference), with
// reference levels first or inside the level order, in the reference and
// the effect coding, as the fitting step gives.
TEST_F(StoredPostFit, StoredFullRankModelsScoreAsTheirFit) {
  struct Case {
    const char* name;
    const char* classes;
    bool last_references;
  };
  const Case cases[] = {
      {"last", "class wool tension / param=ref;", true},
      {"named", "class wool(ref='A') tension(ref='M') / param=ref;", false},
      {"first", "class wool(ref=first) tension(ref=first) / param=ref;", false},
      {"effect", "class wool(ref='A') tension(ref='M') / param=effect;", false},
  };
  std::string program;
  for (const Case& c : cases) {
    const std::string n = c.name;
    const std::string code = "'" + dir_ + "/" + n + ".txt'";
    program += "proc korvel data=ref.warpbreaks_lm store=out." + n + " noprint;\n" + c.classes +
               " model breaks = wool tension wool*tension;\nscore data=ref.warpbreaks_lm out=out." +
               n + "_fit predicted stderr;\nrun;\nproc qpo instore=out." + n +
               ";\nscore data=ref.warpbreaks_lm out=out." + n +
               "_store predicted stderr;\ncode file=" + code +
               ";\nrun;\nproc runcode code=" + code + " data=ref.warpbreaks_lm out=out." + n +
               "_code;\nrun;\n";
  }
  const std::string path = dir_ + "/program.qor";
  std::ofstream(path) << program;
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + dir_ + " " + path + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
  const kelvorin_test::TextTable r = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/stored_reference/warpbreaks_ref_predicted.csv");
  ASSERT_EQ(r.rows.size(), 54u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fit = kelvorin_test::read_csv_table(dir_ + "/" + c.name + "_fit.csv");
    const auto store = kelvorin_test::read_csv_table(dir_ + "/" + c.name + "_store.csv");
    const auto code = kelvorin_test::read_csv_table(dir_ + "/" + c.name + "_code.csv");
    ASSERT_EQ(fit.rows.size(), r.rows.size());
    ASSERT_EQ(store.rows.size(), r.rows.size());
    ASSERT_EQ(code.rows.size(), r.rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
      const double predicted =
          c.last_references ? std::stod(r.rows[i].at(0)) : fit.number(i, "Predicted");
      const double stderr_ =
          c.last_references ? std::stod(r.rows[i].at(1)) : fit.number(i, "StdErr");
      EXPECT_NEAR(fit.number(i, "Predicted"), predicted, 1e-10) << i;
      EXPECT_NEAR(store.number(i, "Predicted"), predicted, 1e-10) << i;
      EXPECT_NEAR(code.number(i, "P_breaks"), predicted, 1e-10) << i;
      EXPECT_NEAR(fit.number(i, "StdErr"), stderr_, 1e-10) << i;
      EXPECT_NEAR(store.number(i, "StdErr"), stderr_, 1e-10) << i;
    }
  }
}

// Statements that need what a stored model does not keep run without it and
// say so in a warning; the step ends without an error.
TEST_F(StoredPostFit, WhatTheStoreDoesNotKeepIsNamed) {
  struct Case {
    const char* statement;
    const char* said;
  };
  const Case cases[] = {
      {"effectplot interaction(x=tension sliceby=wool) / obs", "Observations are not available"},
      {"lsmeans tension / om", "needs the data of the model or a margins data set"},
      {"lsmestimate tension 1 -1 0 / bylevel", "needs the data of the model"},
      {"score out=out.sc predicted", "needs a DATA= data set"},
      {"effectplot mosaic(x=tension)", "a stored model keeps no observations to count"},
  };
  const Shape& shape = kShapes[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    std::string log;
    run(shape, c.statement, &log);
    const size_t qpo = log.find("saved its model");
    ASSERT_NE(qpo, std::string::npos) << log;
    EXPECT_NE(log.find(c.said, qpo), std::string::npos) << log;
  }
}

}  // namespace
