// tests/programs/effectplot_data.qor end to end: the plot data sets
// PhantomObs and PhantomFit of every plot kind, read from the JSON document
// of qor, against R (tests/reference/effectplot/make_effectplot_data.R):
// predict.lm with confidence and prediction limits, predict.glm on the link
// scale with z limits, and xtabs counts for the mosaic plots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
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
using kelvorin_test::trimmed;

// A number of a fixture cell; NaN for "NA" or a text.
double number_of(const std::string& s, bool* is_number = nullptr) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  const bool ok = !s.empty() && end != nullptr && *end == '\0';
  if (is_number != nullptr) *is_number = ok;
  return ok ? v : NAN;
}

class EffectPlotDataProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = kelvorin_test::fresh_directory("effectplot_data_program");
    const std::string json = dir + "/doc.json";
    const auto r = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library EP=" + KELVORIN_REFERENCE_DIR + "/effectplot --json " + json +
        " " + KELVORIN_SOURCE_DIR + "/tests/programs/effectplot_data.qor 2>&1");
    status_ = r.status;
    log_ = r.output;
    steps_ = kelvorin_test::read_json_documents(json);
    expected_ = kelvorin_test::read_text_csv(std::string(KELVORIN_REFERENCE_DIR) +
                                             "/effectplot/effectplot_data_expected.csv");
  }

  static std::vector<JsonTableView> plot_data(size_t step, const std::string& name) {
    if (step >= steps_.size()) return {};
    return JsonDocumentView(&steps_[step]).plot_data(name);
  }

  // The fixture's rows of a case, grid rows (obs 0) or observation rows (1).
  static std::vector<const std::vector<std::string>*> expected_rows(int which, int obs) {
    std::vector<const std::vector<std::string>*> out;
    const int c = expected_.column("case"), o = expected_.column("obs");
    for (const auto& row : expected_.rows) {
      if (number_of(row[static_cast<size_t>(c)]) == which &&
          number_of(row[static_cast<size_t>(o)]) == obs) {
        out.push_back(&row);
      }
    }
    return out;
  }

  // The rows of the table with a number in `key`, against the fixture's
  // rows in order: each (fixture column, table column) pair compared as
  // texts when the fixture holds a text, else as numbers within
  // rel x max(1, |expected|).
  static void expect_rows(const JsonTableView& table, const std::string& key, int which, int obs,
                          const std::vector<std::pair<std::string, std::string>>& pairs,
                          double rel) {
    ASSERT_TRUE(table.has_column(key)) << key;
    std::vector<size_t> rows;
    for (size_t r = 0; r < table.row_count(); ++r) {
      if (table.value(r, key).is_number()) rows.push_back(r);
    }
    const auto expected = expected_rows(which, obs);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(rows.size(), expected.size()) << "case " << which;
    for (const auto& [fixture, column] : pairs) {
      const int fc = expected_.column(fixture);
      ASSERT_GE(fc, 0) << fixture;
      ASSERT_TRUE(table.has_column(column)) << column;
      for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& e = (*expected[i])[static_cast<size_t>(fc)];
        const Json& v = table.value(rows[i], column);
        // A text column against the fixture's text; a number against its
        // number ("NA": no number).
        if (v.is_string() && v.get<std::string>() != ".") {
          EXPECT_EQ(trimmed(v.get<std::string>()), e)
              << "case " << which << " row " << i + 1 << " " << column;
          continue;
        }
        if (e == "NA") {
          EXPECT_FALSE(v.is_number()) << "case " << which << " row " << i + 1 << " " << column;
          continue;
        }
        const double ev = number_of(e);
        EXPECT_NEAR(table.number(rows[i], column), ev, rel * std::max(1.0, std::fabs(ev)))
            << "case " << which << " row " << i + 1 << " " << column;
      }
    }
  }

  static int status_;
  static std::string log_;
  static Json steps_;
  static kelvorin_test::TextTable expected_;
};

int EffectPlotDataProgram::status_ = -1;
std::string EffectPlotDataProgram::log_;
Json EffectPlotDataProgram::steps_;
kelvorin_test::TextTable EffectPlotDataProgram::expected_;

TEST_F(EffectPlotDataProgram, RunsWithoutErrorsAndWritesBothDataSetsPerPlot) {
  EXPECT_EQ(status_, 0) << log_;
  EXPECT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  ASSERT_EQ(steps_.size(), 10u) << log_;
  ASSERT_FALSE(expected_.rows.empty());
  // Observations are written when shown (OBS, and always for a box plot);
  // a mosaic plot writes its counts into the fit data only.
  const size_t obs_sets[] = {1, 0, 1, 1, 1, 0, 0, 0, 1, 1};
  for (size_t s = 0; s < steps_.size(); ++s) {
    EXPECT_EQ(plot_data(s, "PhantomObs").size(), obs_sets[s]) << "step " << s + 1;
    EXPECT_EQ(plot_data(s, "PhantomFit").size(), 1u) << "step " << s + 1;
    for (const char* name : {"PhantomObs", "PhantomFit"}) {
      for (const JsonTableView& d : plot_data(s, name)) {
        EXPECT_TRUE(d.node()["closed"].get<bool>()) << name << " step " << s + 1;
        EXPECT_TRUE(d.node()["published"].get<bool>()) << name << " step " << s + 1;
      }
    }
  }
}

// The fit data of every kind against R, row by row; the X grid to 1e-12 of
// the range, predictions and limits to 1e-9 (Poisson 1e-6).
TEST_F(EffectPlotDataProgram, FitDataAgreesWithR) {
  const std::vector<std::pair<std::string, std::string>> t_limits{{"fit", "_PREDICTED"},
                                                                  {"lclm", "_LCLM"},
                                                                  {"uclm", "_UCLM"},
                                                                  {"lcl", "_LCL"},
                                                                  {"ucl", "_UCL"}};
  struct Case {
    int which;
    size_t step;
    std::vector<std::pair<std::string, std::string>> keys;  // grid position and group
    bool t_limits;
    std::vector<std::pair<std::string, std::string>> values;
    double rel;
  };
  const Case cases[] = {
      {1, 0, {{"x", "_XCONT1"}, {"group", "_GROUP"}, {"index", "_INDEX"}}, true, {}, 1e-9},
      {2, 1, {{"x", "_XCONT1"}}, true, {}, 1e-9},
      {3,
       2,
       {{"x", "_XCLAS"}, {"group", "_GROUP"}},
       false,
       {{"fit", "_PREDICTED"}, {"lclm", "_LCLM"}, {"uclm", "_UCLM"}},
       1e-9},
      {4, 3, {{"x", "_XCONT1"}, {"x2", "_XCONT2"}}, false, {{"fit", "_PREDICTED"}}, 1e-9},
      {5, 4, {{"x", "_XCLAS"}, {"group", "_GROUP"}}, false, {{"fit", "_PREDICTED"}}, 1e-9},
      {6,
       5,
       {{"x", "_XCLAS"}},
       false,
       {{"fit", "_PREDICTED"}, {"lclm", "_LCLM"}, {"uclm", "_UCLM"}},
       1e-6},
      {7,
       6,
       {{"x", "_XCLAS"}, {"x2", "_YCLAS"}},
       false,
       {{"count", "_WEIGHT"}, {"fit", "_PREDICTED"}},
       1e-9},
      {8,
       7,
       {{"x", "_XCLAS"}, {"x2", "_YCLAS"}},
       false,
       {{"count", "_WEIGHT"}, {"fit", "_PREDICTED"}},
       1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.which));
    const auto fit = plot_data(c.step, "PhantomFit");
    ASSERT_EQ(fit.size(), 1u);
    // Grid values: 1e-12 relative (the grid is built by accumulated
    // addition, R's by multiplication).
    expect_rows(fit[0], "_PREDICTED", c.which, 0, c.keys, 1e-12);
    expect_rows(fit[0], "_PREDICTED", c.which, 0, c.t_limits ? t_limits : c.values, c.rel);
  }
}

// The observation data: each usable observation once, in input order, with
// its X values, response and the prediction and limits at it.
TEST_F(EffectPlotDataProgram, ObservationDataAgreesWithR) {
  struct Case {
    int which;
    size_t step;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Case cases[] = {
      {1,
       0,
       {{"x", "_X_OBS1"},
        {"group", "_GROUP"},
        {"index", "_INDEX"},
        {"y", "_Y_OBS"},
        {"fit", "_PREDICTED_OBS"},
        {"lclm", "_LCLM"},
        {"uclm", "_UCLM"},
        {"lcl", "_LCL"},
        {"ucl", "_UCL"}}},
      {4, 3, {{"x", "_X_OBS1"}, {"x2", "_X_OBS2"}, {"y", "_Y_OBS"}, {"fit", "_PREDICTED_OBS"}}},
      {5,
       4,
       {{"x", "_XCLAS_OBS"}, {"group", "_GROUP"}, {"y", "_Y_OBS"}, {"fit", "_PREDICTED_OBS"}}},
      // The group number of each observation counts the combinations that
      // occur: g5 c8 is the eighth, not the ninth of all nine.
      {9,
       8,
       {{"x", "_X_OBS1"},
        {"group", "_GROUP"},
        {"index", "_INDEX"},
        {"y", "_Y_OBS"},
        {"fit", "_PREDICTED_OBS"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.which));
    const auto obs = plot_data(c.step, "PhantomObs");
    ASSERT_EQ(obs.size(), 1u);
    expect_rows(obs[0], "_OBSNUM", c.which, 1, c.values, 1e-9);
  }
}

// The columns of each data set, in the writers' order, by kind: the fit
// columns in PhantomObs hold "." only; PhantomFit repeats the observation
// columns when observations are shown; a frequency variable adds
// _FREQUENCY; a mosaic plot writes the cell counts in _WEIGHT.
TEST_F(EffectPlotDataProgram, ColumnSetsByKind) {
  using Names = std::vector<std::string>;
  const Names slice_obs{"_XCONT1", "_GROUP",  "_INDEX", "_PREDICTED",      "_LCL",
                        "_UCL",    "_LCLM",   "_UCLM",  "_RESPONSE_NUM",   "_PREDICTED_OBS",
                        "_X_OBS1", "_OBSNUM", "_Y_OBS", "_YVAR_OBS_VALUE", "_RESIDUAL"};
  // The box plot takes wool, the other classification variable, as its
  // groups.
  const Names box_obs{"_XCLAS",          "_GROUP",         "_INDEX",   "_PREDICTED",
                      "_RESPONSE_NUM",   "_PREDICTED_OBS", "_OBSNUM",  "_Y_OBS",
                      "_YVAR_OBS_VALUE", "_XCLAS_OBS",     "_RESIDUAL"};
  const Names freq_obs{"_XCONT1", "_PREDICTED",      "_LCL",           "_UCL",     "_LCLM",
                       "_UCLM",   "_RESPONSE_NUM",   "_PREDICTED_OBS", "_X_OBS1",  "_OBSNUM",
                       "_Y_OBS",  "_YVAR_OBS_VALUE", "_FREQUENCY",     "_RESIDUAL"};
  struct Case {
    size_t step;
    const char* data;
    Names columns;
  };
  const Case cases[] = {
      {0, "PhantomObs", slice_obs},
      {0, "PhantomFit", slice_obs},
      {4, "PhantomObs", box_obs},
      {4, "PhantomFit", box_obs},
      {9, "PhantomObs", freq_obs},
      {6, "PhantomFit", {"_XCLAS", "_YCLAS", "_PREDICTED", "_RESPONSE_NUM", "_WEIGHT"}},
  };
  for (const Case& c : cases) {
    const auto data = plot_data(c.step, c.data);
    ASSERT_EQ(data.size(), 1u) << c.data << " step " << c.step + 1;
    EXPECT_EQ(data[0].column_names(), c.columns) << c.data << " step " << c.step + 1;
  }
}

// Before its observations PhantomObs holds one row per level of the class
// axis and of the groups, "." in every number: slice-fit, one per SLICEBY
// level; box, one per (group, X level); interaction, one per (SLICEBY, X) pair when
// the groups are clustered, else the two stepped together.
TEST_F(EffectPlotDataProgram, LevelRowsComeFirst) {
  struct Case {
    size_t step;
    const char* text_column;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0, "_GROUP", {"0", "1"}},
      // Box: one row per (group, X level), the groups clustered.
      {4, "_XCLAS_OBS", {"H", "L", "M", "H", "L", "M"}},
  };
  for (const Case& c : cases) {
    const auto obs = plot_data(c.step, "PhantomObs");
    ASSERT_EQ(obs.size(), 1u);
    const JsonTableView& t = obs[0];
    ASSERT_TRUE(t.has_column(c.text_column));
    ASSERT_TRUE(t.has_column("_OBSNUM"));
    ASSERT_GT(t.row_count(), c.texts.size());
    for (size_t i = 0; i < t.row_count(); ++i) {
      const bool level_row = i < c.texts.size();
      EXPECT_EQ(t.value(i, "_OBSNUM").is_number(), !level_row) << "step " << c.step + 1;
      EXPECT_EQ(t.value(i, "_PREDICTED_OBS").is_number(), !level_row) << "step " << c.step + 1;
      if (level_row) {
        EXPECT_EQ(trimmed(t.value(i, c.text_column).get<std::string>()), c.texts[i])
            << "step " << c.step + 1;
      }
    }
  }
  // Interaction of tension (3 levels) by wool (2): 6 level rows when the
  // graph clusters its groups, 3 when not.
  const auto obs = plot_data(2, "PhantomObs");
  ASSERT_EQ(obs.size(), 1u);
  const auto graphs = JsonDocumentView(&steps_[2]).items("graph");
  ASSERT_EQ(graphs.size(), 1u);
  const size_t expected = (*graphs[0])["dynamics"].contains("_CLUSTER") ? 6 : 3;
  size_t level_rows = 0;
  for (const Json& v : obs[0].values("_OBSNUM")) level_rows += v.is_number() ? 0 : 1;
  EXPECT_EQ(level_rows, expected);
}

// FREQEXPAND: each car the fit uses (the integer part of its frequency f at
// least 1) is written max(1, ceiling(f)) times, each row the same
// observation with its frequency in _FREQUENCY; the others, f between 0 and
// 1 among them, are not written: as many cars as the fit's "Number of
// Observations Used".
TEST_F(EffectPlotDataProgram, FrequencyExpandsTheRows) {
  const auto obs = plot_data(9, "PhantomObs");
  ASSERT_EQ(obs.size(), 1u);
  const JsonTableView& t = obs[0];
  ASSERT_TRUE(t.has_column("_FREQUENCY"));
  std::map<int, int> rows_of;
  std::map<int, double> freq_of;
  for (size_t r = 0; r < t.row_count(); ++r) {
    const Json& num = t.value(r, "_OBSNUM");
    if (!num.is_number()) continue;
    const int n = static_cast<int>(num.get<double>());
    ++rows_of[n];
    freq_of[n] = t.number(r, "_FREQUENCY");
  }
  const auto expected = expected_rows(10, 1);
  ASSERT_EQ(rows_of.size(), expected.size());
  const int ic = expected_.column("index"), cc = expected_.column("count");
  for (const auto* row : expected) {
    const int n = static_cast<int>(number_of((*row)[static_cast<size_t>(ic)]));
    EXPECT_EQ(rows_of[n], static_cast<int>(number_of((*row)[static_cast<size_t>(cc)])))
        << "observation " << n;
    EXPECT_GE(freq_of[n], 1.0) << "observation " << n;
  }
  const auto nobs = JsonDocumentView(&steps_[9]).tables("NObs");
  ASSERT_EQ(nobs.size(), 1u);
  const JsonTableView& counts = nobs[0];
  ASSERT_TRUE(counts.has_column("Label"));
  ASSERT_TRUE(counts.has_column("N"));
  ASSERT_GE(counts.row_count(), 2u);
  EXPECT_EQ(trimmed(counts.value(1, "Label").get<std::string>()), "Number of Observations Used");
  EXPECT_EQ(counts.number(1, "N"), static_cast<double>(rows_of.size()));
}

}  // namespace
