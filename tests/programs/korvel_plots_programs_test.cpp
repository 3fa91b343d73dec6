// KORVEL's PLOTS= option end to end, through the JSON document, the CSV
// tables and the pictures qor writes: the observation data of a least-squares
// fit against R's lm diagnostics; those of logistic and Poisson fits against
// R's glm predictions, with no least-squares statistic anywhere; the fit
// plot's curve of a generalized linear model on the scale of its mean; the
// odds-ratio plot of a logistic fit against R's glm and its notes where it
// has nothing to show; and the option's words, its syntax errors and PROC
// QPO's note.
// tests/reference/korvel_plots/make_korvel_plots.R and make_odds_ratios.R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::read_file;
using kelvorin_test::read_reference_csv;
using kelvorin_test::run_command;
namespace fs = std::filesystem;

constexpr double kRel = 1e-9;

void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

struct ProgramRun {
  int status = -1;
  std::string log;
  std::string dir;
  Json steps;

  JsonDocumentView step(size_t k) const {
    return JsonDocumentView(k < steps.size() ? &steps[k] : nullptr);
  }
  std::vector<const Json*> items(size_t k, const std::string& type) const {
    return step(k).items(type);
  }
  std::vector<std::string> graph_names(size_t k = 0) const {
    std::vector<std::string> out;
    for (const Json* g : items(k, "graph")) out.push_back((*g)["name"]);
    return out;
  }
  const Json* graph(const std::string& name) const {
    const auto found = step(0).items("graph", name);
    return found.empty() ? nullptr : found[0];
  }
  // The plot data of that name (the first), or null.
  const Json* plot_data(const std::string& name) const {
    const auto found = step(0).items("plot_data", name);
    return found.empty() ? nullptr : found[0];
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// Runs the program text (data under REF, stores under OUT) with the JSON
// document and the given output options (each given a folder of the run).
ProgramRun run_program(const std::string& name, const std::string& text,
                       const std::vector<std::string>& outputs = {}) {
  ProgramRun r;
  r.dir = kelvorin_test::fresh_directory("korvel_plots_" + name);
  const std::string program = r.dir + "/program.qor";
  std::ofstream(program) << text;
  std::string options;
  for (const std::string& o : outputs) options += " --" + o + " " + r.dir + "/" + o;
  const auto c = run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                             "/korvel_plots --library OUT=" + r.dir + " --json " + r.dir +
                             "/doc.json" + options + " " + program + " 2>&1");
  r.status = c.status;
  r.log = c.output;
  const std::string json = read_file(r.dir + "/doc.json");
  if (!json.empty()) r.steps = Json::parse(json)["documents"];
  return r;
}

std::string program_text(const std::string& file) {
  return read_file(std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" + file + ".qor");
}

std::vector<std::string> files(const std::string& dir, const std::string& extension) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == extension) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every observation of the least-squares fit against R: predict, residuals,
// hatvalues, rstudent, cooks.distance, the limits, and rstandard from the
// residual, the leverage and the root mean square error the graphs carry.
// The graphs are the diagnostics panel, the residual panel and the fit plot,
// drawn as SVG and PNG; the observation data is a CSV table.
TEST(KorvelPlots, LeastSquaresDiagnosticsMatchR) {
  const ProgramRun r = run_program("lm", program_text("korvel_plots_lm"), {"csv", "svg", "png"});
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ref = read_reference_csv("korvel_plots/lm_obs.csv");
  ASSERT_EQ(ref.rows.size(), 32u);
  const Json* t_data = r.plot_data("PhantomObs");
  ASSERT_NE(t_data, nullptr) << r.log;
  const JsonTableView t(t_data);
  ASSERT_EQ(t.row_count(), 32u);

  const std::vector<std::string> expected = {"DiagnosticsPanel", "ResidualPlots", "FitPlot"};
  ASSERT_EQ(r.graph_names(), expected);
  const Json& panel = *r.graph("DiagnosticsPanel");
  ASSERT_TRUE(panel["dynamics"].contains("_RMSE"));
  const double rmse = panel["dynamics"]["_RMSE"].get<double>();
  expect_close(rmse, ref.rows[0][ref.column("rmse")], "_RMSE");
  EXPECT_TRUE(panel["template"].get<std::string>().ends_with(".Graphics.FitSummary"));
  EXPECT_TRUE(
      (*r.graph("FitPlot"))["template"].get<std::string>().ends_with(".Graphics.ConditionalFit"));

  const struct {
    const char* column;
    const char* reference;
  } columns[] = {{"Predicted", "predicted"}, {"Residual", "residual"}, {"Leverage", "leverage"},
                 {"RStudent", "rstudent"},   {"CooksD", "cooksd"},     {"LCLM", "lclm"},
                 {"UCLM", "uclm"},           {"LCL", "lcl"},           {"UCL", "ucl"}};
  for (size_t i = 0; i < 32; ++i) {
    const auto& want = ref.rows[i];
    EXPECT_EQ(t.number(i, "Observation"), static_cast<double>(i + 1));
    for (const auto& c : columns) {
      expect_close(t.number(i, c.column), want[ref.column(c.reference)],
                   std::string(c.column) + " of observation " + std::to_string(i + 1));
    }
    const double rstandard =
        t.number(i, "Residual") / (rmse * std::sqrt(1 - t.number(i, "Leverage")));
    expect_close(rstandard, want[ref.column("rstandard")],
                 "rstandard of observation " + std::to_string(i + 1));
  }

  // The observation data as a CSV table, and one picture per graph.
  std::string csv;
  for (const std::string& f : files(r.dir + "/csv", ".csv")) {
    if (f.find("PhantomObs") != std::string::npos) csv = read_file(r.dir + "/csv/" + f);
  }
  ASSERT_FALSE(csv.empty()) << "no CSV table of the observation data";
  const std::string header = csv.substr(0, csv.find('\n'));
  for (const auto& c : columns) EXPECT_NE(header.find(c.column), std::string::npos) << header;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 33);
  EXPECT_EQ(files(r.dir + "/svg", ".svg").size(), 3u);
  EXPECT_EQ(files(r.dir + "/png", ".png").size(), 3u);
}

// A weighted least-squares fit with a classification effect: the statistics
// of each observation against R's weighted lm. The rows before the first
// observation carry the levels of the graphs' groups, no observation.
TEST(KorvelPlots, WeightedLeastSquaresMatchR) {
  const ProgramRun r = run_program(
      "weighted",
      "proc korvel data=ref.mtcars plots=diagnostics; class cyl; model mpg = cyl wt; weight gear; "
      "run;");
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ref = read_reference_csv("korvel_plots/weighted_obs.csv");
  const Json* t_data = r.plot_data("PhantomObs");
  ASSERT_NE(t_data, nullptr) << r.log;
  const JsonTableView t(t_data);
  size_t seen = 0;
  for (size_t row = 0; row < t.row_count(); ++row) {
    const double obs = t.number(row, "Observation");
    if (std::isnan(obs)) continue;
    const auto& want = ref.rows.at(static_cast<size_t>(obs) - 1);
    ++seen;
    for (const auto& [column, reference] :
         {std::pair{"Predicted", "predicted"}, std::pair{"Residual", "residual"},
          std::pair{"Leverage", "leverage"}, std::pair{"RStudent", "rstudent"},
          std::pair{"CooksD", "cooksd"}}) {
      expect_close(t.number(row, column), want[ref.column(reference)],
                   std::string(column) + " of observation " + std::to_string(obs));
    }
  }
  EXPECT_EQ(seen, 32u);
}

// A generalized linear model: the observation data carry R's predicted
// means (predict type "response", the link's inverse of type "link") and the
// response residuals, the weight where there is one, and no least-squares
// statistic in any table or graph of the step; the diagnostics panel is left
// out with one note, and the fit plot of a model with an offset or trials too.
struct GlmCase {
  const char* name;
  bool fit_plot;  // drawn: no offset and no trials
  int coef_row;   // row of coef.csv, -1 none
  bool logistic;  // else log link
};

class KorvelPlotsGlm : public ::testing::TestWithParam<GlmCase> {};

TEST_P(KorvelPlotsGlm, PredictedMeansAndNoLeastSquaresStatistic) {
  const GlmCase& c = GetParam();
  const ProgramRun r = run_program(c.name, program_text(std::string("korvel_plots_") + c.name));
  ASSERT_EQ(r.status, 0) << r.log;
  const auto ref = read_reference_csv(std::string("korvel_plots/") + c.name + "_obs.csv");
  ASSERT_EQ(ref.rows.size(), 32u);
  const Json* t_data = r.plot_data("PhantomObs");
  ASSERT_NE(t_data, nullptr) << r.log;
  const JsonTableView t(t_data);
  ASSERT_EQ(t.row_count(), 32u);
  const bool weighted = std::string(c.name) == "logit";
  EXPECT_EQ(t.has_column("Weight"), weighted);
  for (size_t i = 0; i < 32; ++i) {
    const auto& want = ref.rows[i];
    const std::string at = " of observation " + std::to_string(i + 1);
    // Events out of trials: the mean count of events, the trials times the
    // probability.
    const double mean = t.number(i, "Predicted");
    const double p = mean / want[ref.column("trials")];
    expect_close(mean, want[ref.column("predicted")], "Predicted" + at);
    expect_close(c.logistic ? std::log(p / (1 - p)) : std::log(mean), want[ref.column("link")],
                 "link of Predicted" + at);
    expect_close(t.number(i, "Residual"), want[ref.column("residual")], "Residual" + at);
    if (weighted) {
      EXPECT_EQ(t.number(i, "Weight"), want[ref.column("weight")]) << at;
    }
  }

  // No least-squares statistic: no column, dynamic or text of one.
  const std::string document = r.steps[0].dump();
  for (const char* word :
       {"Leverage", "RStudent", "CooksD", "LCLM", "UCLM", "\"LCL\"", "\"UCL\"", "_RSQUARE",
        "_ADJRSQ", "_MSE", "_RMSE", "_CP", "_SST", "_EDF", "R-Square", "Studentized"}) {
    EXPECT_EQ(document.find(word), std::string::npos) << word;
  }
  // PLOTS=ALL draws the odds-ratio plot of the logistic fits too.
  std::vector<std::string> expected = {"ResidualPlots"};
  if (c.fit_plot) expected.push_back("FitPlot");
  if (c.logistic) expected.push_back("ORPlot");
  EXPECT_EQ(r.graph_names(), expected);
  // The graphs of the observations count the observations and parameters of
  // the fit.
  for (const Json* g : r.items(0, "graph")) {
    if ((*g)["name"] == "ORPlot") continue;
    EXPECT_EQ((*g)["dynamics"].value("_NOBS", 0.0), 32.0) << (*g)["name"];
    EXPECT_EQ((*g)["dynamics"].value("_NPARM", 0.0), 2.0) << (*g)["name"];
  }
  EXPECT_EQ(r.count("The diagnostics panel is not drawn"), 1u) << r.log;
  EXPECT_EQ(r.count("The fit plot is not drawn"), c.fit_plot ? 0u : 1u) << r.log;

  // The fit plot's curve: the model's mean along the grid of its
  // predictor, 200 points.
  if (c.coef_row < 0) return;
  const auto coef = read_reference_csv("korvel_plots/coef.csv");
  const double b0 = coef.rows[static_cast<size_t>(c.coef_row)][coef.column("intercept")];
  const double b1 = coef.rows[static_cast<size_t>(c.coef_row)][coef.column("slope")];
  const Json* fit_data = r.plot_data("PhantomFit");
  ASSERT_NE(fit_data, nullptr);
  const JsonTableView fit(fit_data);
  ASSERT_EQ(fit.row_count(), 200u);
  for (size_t k = 0; k < fit.row_count(); ++k) {
    const double eta = b0 + b1 * fit.number(k, "_XCONT1");
    expect_close(fit.number(k, "_Predicted_FIT"),
                 c.logistic ? 1 / (1 + std::exp(-eta)) : std::exp(eta),
                 "fit point " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, KorvelPlotsGlm,
                         ::testing::Values(GlmCase{"logit", true, 0, true},
                                           GlmCase{"poisson", true, 1, false},
                                           GlmCase{"offset", false, -1, false},
                                           GlmCase{"trials", false, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The words of PLOTS=: each draws what it names, NONE nothing; a least-squares
// model with an offset takes the road of the generalized linear models; a
// word that is none of them, or PLOTS without its words, is a syntax error
// (and the words inside an option's parentheses are never taken for options
// of the procedure); PROC QPO says once that a stored model keeps no
// observations to draw; each BY group draws its own observations.
TEST(KorvelPlots, WordsSyntaxAndStoredModels) {
  const struct {
    const char* name;
    const char* program;
    bool ok;
    const char* graphs;    // their names in order, blank-separated
    bool observations;     // PhantomObs written
    bool leverage;         // its Leverage column
    const char* log_text;  // appears once in the log (none when empty)
  } cases[] = {
      {"none", "proc korvel data=ref.mtcars plots=none; model mpg = wt; run;", true, "", false,
       false, ""},
      {"none_wins", "proc korvel data=ref.mtcars plots=(fit none diag); model mpg = wt; run;", true,
       "", false, false, ""},
      {"unpack", "proc korvel data=ref.mtcars plots=diagnostics(unpack); model mpg = wt; run;",
       true,
       "ResidualByPredicted RStudentByPredicted RStudentByLeverage QQPlot ObservedByPredicted "
       "CooksDPlot ResidualHistogram RFPlot",
       true, true, ""},
      {"residuals", "proc korvel data=ref.mtcars plots=resid; model mpg = wt hp am; run;", true,
       "ResidualPlots", true, false, ""},
      {"fit", "proc korvel data=ref.mtcars plots=fit; class cyl; model mpg = cyl; run;", true,
       "FitPlot", true, true, ""},
      {"no_shape", "proc korvel data=ref.mtcars plots=fit; model mpg = wt hp am; run;", true, "",
       false, false, "The fit plot is not drawn: the model's effects have no shape"},
      {"lm_offset", "proc korvel data=ref.mtcars plots=all; model mpg = wt / offset=lgear; run;",
       true, "ResidualPlots", true, false, "The diagnostics panel is not drawn"},
      // The words inside any option's parentheses are that option's.
      {"store_label",
       "proc korvel data=ref.mtcars store=out.s(label='a (b' include=(3 6)); model mpg = wt; run;",
       true, "", false, false, ""},
      {"bad_word", "proc korvel data=ref.mtcars plots=(fit bogus); model mpg = wt; run;", false, "",
       false, false,
       "expected a keyword of PLOTS (DIAGNOSTICS, RESIDUALS, FIT, ODDSRATIO, ALL or NONE)"},
      {"no_words", "proc korvel data=ref.mtcars plots; model mpg = wt; run;", false, "", false,
       false, "expected = after PLOTS"},
      {"bad_unpack", "proc korvel data=ref.mtcars plots=fit(unpack); model mpg = wt; run;", false,
       "", false, false, "Syntax error in the PROC KORVEL statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(c.name, c.program);
    EXPECT_EQ(r.status == 0, c.ok) << r.log;
    if (std::string(c.log_text).empty()) {
      EXPECT_EQ(r.count("not drawn"), 0u) << r.log;
    } else {
      EXPECT_EQ(r.count(c.log_text), 1u) << r.log;
    }
    if (!c.ok) continue;
    std::string names;
    for (const std::string& g : r.graph_names()) names += (names.empty() ? "" : " ") + g;
    EXPECT_EQ(names, c.graphs);
    const Json* t_data = r.plot_data("PhantomObs");
    EXPECT_EQ(t_data != nullptr, c.observations);
    if (t_data != nullptr) {
      EXPECT_EQ(JsonTableView(t_data).has_column("Leverage"), c.leverage);
    }
  }

  // BY groups: each group's observation data hold its own observations (4,
  // 6 and 8 cylinders: 11, 7 and 14 cars), and the step goes on to the next
  // group (so do the observations of an effect plot). Under NOPRINT each
  // group's graphs still come under its BY line.
  for (const char* program :
       {"proc korvel data=ref.mtcars_by noprint plots=fit; by cyl; model mpg = wt; run;",
        "proc korvel data=ref.mtcars_by noprint; by cyl; model mpg = wt; effectplot fit / obs; "
        "run;"}) {
    SCOPED_TRACE(program);
    const ProgramRun by = run_program("by", program);
    ASSERT_EQ(by.status, 0) << by.log;
    EXPECT_EQ(by.graph_names(), std::vector<std::string>(3, "FitPlot"));
    EXPECT_EQ(by.items(0, "by_line").size(), 3u);
    EXPECT_TRUE(by.items(0, "table").empty());
    std::vector<size_t> rows;
    for (const JsonTableView& d : by.step(0).plot_data("PhantomObs")) rows.push_back(d.row_count());
    EXPECT_EQ(rows, (std::vector<size_t>{11, 7, 14}));
  }

  const ProgramRun stored =
      run_program("qpo",
                  "proc korvel data=ref.mtcars store=out.m; model mpg = wt; run;\n"
                  "proc qpo instore=out.m plots=all; show parameters; run;\n");
  ASSERT_EQ(stored.status, 0) << stored.log;
  EXPECT_EQ(stored.count("PLOTS= draws nothing here: a stored model keeps no observations"), 1u)
      << stored.log;
  EXPECT_TRUE(stored.graph_names(1).empty());
}

// PLOTS=ODDSRATIO on a logistic fit: the plot data "OddsRatios" hold the odds
// ratio of wt per unit and of each level of cyl against its last level c8,
// with the 95% Wald limits, as R's glm gives them
// (tests/reference/korvel_plots/make_odds_ratios.R), whatever the coding of
// cyl; the graph "ORPlot" shows them on a log axis with a reference line at
// 1, as SVG and PNG.
struct Coding {
  const char* name;
  const char* option;  // of the CLASS statement
};
class KorvelOddsRatios : public ::testing::TestWithParam<Coding> {};

TEST_P(KorvelOddsRatios, OddsRatioPlotMatchesR) {
  const Coding& c = GetParam();
  const ProgramRun r = run_program(std::string("odds_ratios_") + c.name,
                                   std::string("proc korvel data=ref.mtcars plots=oddsratio; "
                                               "class cyl") +
                                       c.option + "; model am = wt cyl / dist=binomial; run;",
                                   {"svg", "png"});
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.graph_names(), std::vector<std::string>{"ORPlot"});
  EXPECT_EQ(r.count("not drawn"), 0u) << r.log;
  EXPECT_EQ(r.count("leaves out"), 0u) << r.log;
  const Json* data = r.plot_data("OddsRatios");
  ASSERT_NE(data, nullptr) << r.log;
  const JsonTableView t(data);
  const kelvorin_test::TextTable ref = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/korvel_plots/odds_ratios.csv");
  ASSERT_EQ(ref.rows.size(), 3u);
  ASSERT_EQ(t.row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& want = ref.rows[i];
    EXPECT_EQ(t.text(i, "Effect"), want[static_cast<size_t>(ref.column("effect"))]);
    for (const auto& [column, reference] :
         {std::pair{"OddsRatioEst", "odds_ratio"}, std::pair{"LowerCL", "lower"},
          std::pair{"UpperCL", "upper"}}) {
      const double expected = std::stod(want[static_cast<size_t>(ref.column(reference))]);
      EXPECT_NEAR(t.number(i, column), expected, 1e-7 * expected) << column << " of row " << i;
    }
  }
  const Json& graph = *r.graph("ORPlot");
  EXPECT_TRUE(graph["template"].get<std::string>().ends_with(".Graphics.ORPlot"));
  EXPECT_EQ(graph["dynamics"].value("_TYPE", ""), "LOG");
  EXPECT_EQ(graph["dynamics"].value("_REFLINE", 0.0), 1.0);
  EXPECT_EQ(graph["dynamics"].value("_ODDSRATIO", ""), "OddsRatioEst");
  EXPECT_EQ(graph["dynamics"].value("_EFFECT", ""), "Effect");
  EXPECT_EQ(files(r.dir + "/svg", ".svg").size(), 1u);
  EXPECT_EQ(files(r.dir + "/png", ".png").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codings, KorvelOddsRatios,
                         ::testing::Values(Coding{"glm", ""}, Coding{"effect", " / param=effect"},
                                           Coding{"ref", " / param=ref"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the odds-ratio plot has nothing to show, a note says why and nothing
// is drawn: a fit that is not binomial, a binomial fit with another link, a
// model whose every effect is held in an interaction. An effect held in
// another is left out with a note naming it; PLOTS=ALL draws the plot only
// for binomial fits with the logit link, and says nothing of it otherwise.
TEST(KorvelPlots, OddsRatioPlotNotesWhatItLeavesOut) {
  const struct {
    const char* name;
    const char* program;
    const char* graphs;  // blank-separated
    const char* log_text;
    std::vector<std::string> effects;  // the rows of OddsRatios
  } cases[] = {
      {"normal",
       "proc korvel data=ref.mtcars plots=oddsratio; model mpg = wt; run;",
       "",
       "The odds-ratio plot is not drawn: it shows the odds ratios of a binomial fit, and this "
       "fit is not binomial.",
       {}},
      {"poisson",
       "proc korvel data=ref.mtcars plots=oddsratio; model carb = hp / dist=poisson; run;",
       "",
       "this fit is not binomial",
       {}},
      {"probit",
       "proc korvel data=ref.mtcars plots=oddsratio; model am = wt / dist=binomial link=probit; "
       "run;",
       "",
       "odds ratios are the effects of a binomial fit with the logit link",
       {}},
      {"all_interactions",
       "proc korvel data=ref.mtcars plots=oddsratio; class cyl; "
       "model am = wt cyl wt*cyl / dist=binomial; run;",
       "",
       "The odds-ratio plot leaves out wt, cyl, wt*cyl: the odds ratios of an interaction, a "
       "nested or constructed effect, or of a variable within one, depend on the levels of other "
       "variables.",
       {}},
      {"some_held",
       "proc korvel data=ref.mtcars plots=oddsratio; class cyl; "
       "model am = hp wt hp*wt cyl / dist=binomial; run;",
       "ORPlot",
       "The odds-ratio plot leaves out hp, wt, hp*wt:",
       {"cyl c4 vs c8", "cyl c6 vs c8"}},
      {"all_normal",
       "proc korvel data=ref.mtcars plots=all; model mpg = wt; run;",
       "DiagnosticsPanel ResidualPlots FitPlot",
       "",
       {}},
      {"all_probit",
       "proc korvel data=ref.mtcars plots=all; model am = wt / dist=binomial link=probit; run;",
       "ResidualPlots FitPlot",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun r = run_program(std::string("or_") + c.name, c.program);
    ASSERT_EQ(r.status, 0) << r.log;
    std::string names;
    for (const std::string& g : r.graph_names()) names += (names.empty() ? "" : " ") + g;
    EXPECT_EQ(names, c.graphs);
    if (std::string(c.log_text).empty()) {
      EXPECT_EQ(r.count("odds-ratio plot"), 0u) << r.log;
    } else {
      EXPECT_EQ(r.count(c.log_text), 1u) << r.log;
    }
    const Json* data = r.plot_data("OddsRatios");
    std::vector<std::string> effects;
    if (data != nullptr) effects = JsonTableView(data).texts("Effect");
    EXPECT_EQ(effects, c.effects);
  }
}

}  // namespace
