// tests/programs/lsm_plots.qor end to end through the JSON document of qor,
// against R (tests/reference/lsmeans/make_lsm_plots.R): the mean plot's
// means and limits against confint(emmeans(fit, ~tension)) and, sliced by
// wool, emmeans(fit, ~tension | wool); the diffogram's segments against the
// Tukey intervals of pairs(); the control plot's decision limits against the
// Dunnett intervals of trt.vs.ctrl; the analysis-of-means limits against the
// "eff" contrasts. Once more with GRAPHICS=OFF: no plot data and no graph.
// tests/programs/lsm_plots_layouts.qor against make_lsm_plots_layouts.R: a
// Poisson fit's mean plot on the mean scale against emmeans type="response",
// and the paneled layout of CO2 against emmeans(~conc | Treatment * Type).
#include <gtest/gtest.h>

#include <cmath>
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

struct ProgramRun {
  int status = -1;
  std::string output;
  Json doc;
};

ProgramRun run_program(const std::string& options, const std::string& tag,
                       const std::string& program = "lsm_plots") {
  const std::string dir = kelvorin_test::fresh_directory("lsm_plots_" + tag);
  const std::string json = dir + "/doc.json";
  const auto r = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " " + options + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json + " " + KELVORIN_SOURCE_DIR + "/tests/programs/" + program +
      ".qor 2>&1");
  ProgramRun run;
  run.status = r.status;
  run.output = r.output;
  if (r.status != 0) return run;
  // One document per step: their items in one list, step after step.
  const Json docs = kelvorin_test::read_json_documents(json);
  run.doc = docs[0];
  for (size_t d = 1; d < docs.size(); ++d) {
    for (const Json& item : docs[d]["items"]) run.doc["items"].push_back(item);
  }
  return run;
}

// A program run once per suite with its R fixture: Program names the
// fixture, the program and the run's tag.
template <class Program>
class ProgramSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv(std::string("lsmeans/") + Program::kFixture));
    run_ = new ProgramRun(run_program("", Program::kTag, Program::kProgram));
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete run_;
  }
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  static std::vector<const Json*> find(const std::string& type, const std::string& name) {
    if (!run_->doc.is_object()) return {};
    return JsonDocumentView(&run_->doc).items(type, name);
  }
  static inline kelvorin_test::ReferenceTable* expected_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
};

struct PlotsProgram {
  static constexpr const char* kFixture = "lsm_plots_expected.csv";
  static constexpr const char* kTag = "on";
  static constexpr const char* kProgram = "lsm_plots";
};
class LsmPlotsProgram : public ProgramSuite<PlotsProgram> {};

void expect_rel(double ours, double r, double rel, const std::string& what) {
  EXPECT_NEAR(ours, r, rel * std::max(1.0, std::fabs(r))) << what;
}

// The diffogram of three means: per pair (1-2, 1-3, 2-3) a segment centred
// at the two means (the smaller on the horizontal axis), its ends a quarter
// of R's interval off the centre (1e-9); it crosses the diagonal (group 2)
// exactly when the interval covers 0.
void expect_diffogram(const JsonTableView& t, const std::vector<double>& mean,
                      const std::vector<std::pair<double, double>>& intervals) {
  struct Segment {
    double x1, y1, x2, y2;
    double index;
  };
  std::vector<Segment> segments;
  const size_t n = t.row_count();
  for (size_t r = 0; r + 1 < n; ++r) {
    const double x = t.number(r, "lsm"), y = t.number(r, "lsm_");
    const double x2 = t.number(r + 1, "lsm"), y2 = t.number(r + 1, "lsm_");
    if (std::isnan(x) || std::isnan(y) || std::isnan(x2) || std::isnan(y2)) continue;
    segments.push_back({x, y, x2, y2, t.number(r, "Index")});
    ++r;
  }
  ASSERT_EQ(segments.size(), 3u);
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int k = 0; k < 3; ++k) {
    const auto [lo, hi] = intervals[static_cast<size_t>(k)];
    int a = pairs[k][0], b = pairs[k][1];
    if (mean[static_cast<size_t>(a)] > mean[static_cast<size_t>(b)]) std::swap(a, b);
    const double ma = mean[static_cast<size_t>(a)], mb = mean[static_cast<size_t>(b)];
    const double off = (hi - lo) / 4;
    const Segment want{ma - off, mb + off, ma + off, mb - off, lo <= 0 && 0 <= hi ? 2.0 : 1.0};
    bool found = false;
    for (const Segment& s : segments) {
      const double tol = 1e-9 * std::max(1.0, std::fabs(want.x1));
      if (std::fabs(s.x1 - want.x1) < tol && std::fabs(s.y1 - want.y1) < tol &&
          std::fabs(s.x2 - want.x2) < tol && std::fabs(s.y2 - want.y2) < tol) {
        found = true;
        EXPECT_EQ(s.index, want.index) << "pair " << k;
        const bool crosses = (s.x1 - s.y1) * (s.x2 - s.y2) <= 0;
        EXPECT_EQ(crosses, want.index == 2.0) << "pair " << k;
      }
    }
    EXPECT_TRUE(found) << "pair " << k;
  }
}

// The mean plot of tension: one series, the means in level order with their
// 95% limits; its graph names the data and carries its dynamics.
TEST_F(LsmPlotsProgram, MeanPlotMatchesEmmeans) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "MeanPlotData");
  ASSERT_EQ(data.size(), 4u) << run_->output;
  const JsonTableView t(data[0]);
  ASSERT_EQ(t.row_count(), 3u);
  const char* levels[] = {"L", "M", "H"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string k = std::to_string(i + 1);
    EXPECT_EQ(t.number(i, "Position"), static_cast<double>(i + 1));
    EXPECT_EQ(t.number(i, "Index"), 1.0);
    EXPECT_EQ(trimmed(t.text(i, "Level")), levels[i]);
    expect_rel(t.number(i, "mean"), ref("mean" + k), 1e-9, "mean" + k);
    expect_rel(t.number(i, "lcl"), ref("lcl" + k), 1e-9, "lcl" + k);
    expect_rel(t.number(i, "ucl"), ref("ucl" + k), 1e-9, "ucl" + k);
  }
  const auto graphs = find("graph", "MeanPlot");
  ASSERT_EQ(graphs.size(), 4u);
  const Json& g = *graphs[0];
  const std::string tmpl = g["template"].get<std::string>();
  EXPECT_EQ(tmpl.substr(tmpl.size() - 18), ".Graphics.MeanPlot") << tmpl;
  ASSERT_EQ(g["data"].size(), 1u);
  EXPECT_EQ(g["data"][0], t.node()["id"]);
  EXPECT_EQ(g["dynamics"]["_climits"], 1);
  EXPECT_EQ(g["dynamics"]["_Legend"], 0);
  EXPECT_EQ(g["dynamics"]["_trans"], 0.5);
}

// The single layout in the order of the estimates: ascending, and over the
// six cells descending; positions count from 1, the levels keep their labels.
TEST_F(LsmPlotsProgram, MeanPlotOrders) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "MeanPlotData");
  ASSERT_EQ(data.size(), 4u) << run_->output;
  struct Case {
    size_t plot;
    std::vector<std::string> levels;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {2, {"H", "M", "L"}, {"mean3", "mean2", "mean1"}},
      {3,
       {"A L", "B M", "B L", "A H", "A M", "B H"},
       {"slice_A_L_mean", "slice_B_M_mean", "slice_B_L_mean", "slice_A_H_mean", "slice_A_M_mean",
        "slice_B_H_mean"}},
  };
  for (const Case& c : cases) {
    const JsonTableView t(data[c.plot]);
    ASSERT_EQ(t.row_count(), c.levels.size());
    for (size_t k = 0; k < c.levels.size(); ++k) {
      EXPECT_EQ(t.number(k, "Position"), static_cast<double>(k + 1));
      EXPECT_EQ(trimmed(t.text(k, "Level")), c.levels[k]);
      expect_rel(t.number(k, "mean"), ref(c.keys[k]), 1e-9, c.keys[k]);
    }
    EXPECT_EQ(t.column_index("lcl"), -1);  // no limits asked for
  }
}

// Sliced by wool: one series per wool, the tension means within each.
TEST_F(LsmPlotsProgram, SlicedMeanPlotMatchesEmmeansByWool) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "MeanPlotData");
  ASSERT_EQ(data.size(), 4u) << run_->output;
  const JsonTableView t(data[1]);
  ASSERT_EQ(t.row_count(), 6u);
  const char* wools[] = {"A", "B"};
  const char* levels[] = {"L", "M", "H"};
  for (size_t g = 0; g < 2; ++g) {
    for (size_t p = 0; p < 3; ++p) {
      const size_t r = g * 3 + p;
      const std::string key = std::string("slice_") + wools[g] + "_" + levels[p];
      EXPECT_EQ(trimmed(t.text(r, "Group")), wools[g]);
      EXPECT_EQ(t.number(r, "Index"), static_cast<double>(g + 1));
      EXPECT_EQ(t.number(r, "Position"), static_cast<double>(p + 1));
      EXPECT_EQ(trimmed(t.text(r, "Level")), levels[p]);
      expect_rel(t.number(r, "mean"), ref(key + "_mean"), 1e-9, key);
      expect_rel(t.number(r, "lcl"), ref(key + "_lcl"), 1e-9, key);
      expect_rel(t.number(r, "ucl"), ref(key + "_ucl"), 1e-9, key);
    }
  }
  const Json& d = (*find("graph", "MeanPlot")[1])["dynamics"];
  EXPECT_EQ(d["_Legend"], 1);
  EXPECT_EQ(d["_Lines"], 1);
  EXPECT_EQ(d["_LegTitle"], "wool");
  EXPECT_NEAR(d["_trans"].get<double>(), 1.0 - 0.9 / 2, 1e-15);
}

// The diffogram: per pair a segment centred at the two means (the smaller on
// the horizontal axis), its ends a quarter of R's Tukey interval off the
// centre; it crosses the diagonal (group 2) exactly when the interval covers 0.
TEST_F(LsmPlotsProgram, DiffogramSegmentsFollowTukeyIntervals) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "DiffPlotData");
  ASSERT_EQ(data.size(), 1u) << run_->output;
  expect_diffogram(JsonTableView(data[0]), {ref("mean1"), ref("mean2"), ref("mean3")},
                   {{ref("pair1_lower"), ref("pair1_upper")},
                    {ref("pair2_lower"), ref("pair2_upper")},
                    {ref("pair3_lower"), ref("pair3_upper")}});
  const auto graphs = find("graph", "DiffPlot");
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ((*graphs[0])["dynamics"]["_lines"], 1);
}

// Comparisons with the control L: the reference is L's mean; each other
// level's decision limits are r -+ c, read off R's Dunnett interval
// (d - c, d + c) of its difference d from L as (m - upper, m - lower).
TEST_F(LsmPlotsProgram, ControlPlotLimitsFollowDunnett) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "ControlPlotData");
  ASSERT_EQ(data.size(), 1u) << run_->output;
  const JsonTableView t(data[0]);
  ASSERT_EQ(t.row_count(), 2u);
  const char* levels[] = {"M", "H"};
  for (size_t k = 0; k < 2; ++k) {
    const std::string key = "ctl" + std::to_string(k + 1);
    const double m = ref("mean" + std::to_string(k + 2));
    EXPECT_EQ(t.number(k, "Position"), static_cast<double>(k + 1));
    EXPECT_EQ(trimmed(t.text(k, "Level")), levels[k]);
    expect_rel(t.number(k, "Mean"), m, 1e-9, key);
    expect_rel(t.number(k, "LDL"), m - ref(key + "_upper"), 1e-4, key + " LDL");
    expect_rel(t.number(k, "UDL"), m - ref(key + "_lower"), 1e-4, key + " UDL");
  }
  const auto graphs = find("graph", "ControlPlot");
  ASSERT_EQ(graphs.size(), 1u);
  const Json& d = (*graphs[0])["dynamics"];
  expect_rel(d["_reference"].get<double>(), ref("mean1"), 1e-9, "reference");
  EXPECT_EQ(d["_LDLlabel"], "'LDL'");
  EXPECT_EQ(d["_UDLlabel"], "'UDL'");
}

// The analysis of means: the centre line at the weighted mean of the
// LS-means (1e-9), each level's decision limits centre -+ c SE with R's "eff"
// intervals giving c SE as their half-width, c the exact 0.95 quantile of the
// three effects' maximum (2.41848762, an integral in R; mvtnorm's root at
// abseps 1e-8 is 2.418521); all at 1e-9.
TEST_F(LsmPlotsProgram, AnomPlotLimitsFollowEffContrasts) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "AnomPlotData");
  ASSERT_EQ(data.size(), 1u) << run_->output;
  const JsonTableView t(data[0]);
  ASSERT_EQ(t.row_count(), 3u);
  const double centre = ref("anom_centre");
  const auto graphs = find("graph", "AnomPlot");
  ASSERT_EQ(graphs.size(), 1u);
  expect_rel((*graphs[0])["dynamics"]["_reference"].get<double>(), centre, 1e-9, "centre");
  const char* levels[] = {"L", "M", "H"};
  for (size_t k = 0; k < 3; ++k) {
    const std::string key = "anom" + std::to_string(k + 1);
    const double m = ref("mean" + std::to_string(k + 1));
    const double half = (ref(key + "_upper") - ref(key + "_lower")) / 2;
    EXPECT_EQ(trimmed(t.text(k, "Level")), levels[k]);
    expect_rel(t.number(k, "Mean"), m, 1e-9, key);
    // R's interval is centred at the effect m - centre.
    expect_rel(m - (ref(key + "_upper") + ref(key + "_lower")) / 2, centre, 1e-9, key + " effect");
    EXPECT_NEAR(centre - t.number(k, "LDL"), half, 1e-9 * half) << key << " LDL";
    EXPECT_NEAR(t.number(k, "UDL") - centre, half, 1e-9 * half) << key << " UDL";
  }
}

// With the host's graphics off no plot data and no graph is made; the
// tables are still there (one LSMeans table per statement), and the step
// says once that graphics are off.
TEST(LsmPlotsGraphicsOff, MakesNoPlots) {
  const ProgramRun run = run_program("--option GRAPHICS=OFF", "off");
  ASSERT_EQ(run.status, 0) << run.output;
  const JsonDocumentView doc(&run.doc);
  EXPECT_EQ(doc.tables("LSMeans").size(), 6u) << run.output;
  EXPECT_EQ(doc.tables("Diffs").size(), 3u) << run.output;
  const std::string warning = "WARNING: Graphics are off";
  const size_t first = run.output.find(warning);
  EXPECT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(warning, first + 1), std::string::npos) << run.output;
  for (const char* type : {"plot_data", "graph"}) {
    for (const char* name : {"MeanPlotData", "DiffPlotData", "ControlPlotData", "AnomPlotData",
                             "MeanPlot", "DiffPlot", "ControlPlot", "AnomPlot"}) {
      EXPECT_TRUE(doc.items(type, name).empty()) << type << " " << name;
    }
  }
}

// The layouts' program: a Poisson fit's mean plot on the mean scale and the
// paneled mean plot of CO2.
struct LayoutsProgram {
  static constexpr const char* kFixture = "lsm_plots_layouts_expected.csv";
  static constexpr const char* kTag = "layouts";
  static constexpr const char* kProgram = "lsm_plots_layouts";
};
class LsmPlotsLayouts : public ProgramSuite<LayoutsProgram> {};

// meanplot(ilink cl) on a log-link Poisson fit: the plotted means and their
// limits are on the mean scale (emmeans type="response", asymptotic limits),
// while the LSMeans table stays on the linear scale; the response texts and
// the axis say "Mean of".
TEST_F(LsmPlotsLayouts, MeanPlotOnTheMeanScaleMatchesEmmeansResponse) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto data = find("plot_data", "MeanPlotData");
  ASSERT_EQ(data.size(), 3u) << run_->output;
  const JsonTableView t(data[0]);
  ASSERT_EQ(t.row_count(), 6u);
  const auto tables = find("table", "LSMeans");
  ASSERT_GE(tables.size(), 1u);
  const JsonTableView lsm(tables[0]);
  for (size_t i = 0; i < 6; ++i) {
    const std::string key = std::string("rate_") + static_cast<char>('A' + i);
    EXPECT_EQ(trimmed(t.text(i, "Level")), key.substr(5));
    expect_rel(t.number(i, "mean"), ref(key), 1e-6, key);
    expect_rel(t.number(i, "lcl"), ref(key + "_lcl"), 1e-6, key + " lcl");
    expect_rel(t.number(i, "ucl"), ref(key + "_ucl"), 1e-6, key + " ucl");
    expect_rel(lsm.number(i, "Estimate"), std::log(ref(key)), 1e-6, key + " table");
  }
  EXPECT_EQ(lsm.column_index("Mu"), -1);
  const auto graphs = find("graph", "MeanPlot");
  ASSERT_EQ(graphs.size(), 3u);
  // The axis names the scale: the mean itself, not an LS-mean of it.
  EXPECT_EQ((*graphs[0])["dynamics"]["_Ylabel"], "Mean of count");
}

// meanplot(sliceby=Treatment plotby=Type join cl) over Type*Treatment*conc:
// one graph per plant type in the group "LSMeanPlots", each with one series
// per treatment over the seven concentrations (R's ~conc | Treatment * Type),
// all on the vertical range of every panel's limits.
TEST_F(LsmPlotsLayouts, PaneledMeanPlotMatchesEmmeansByPanelAndSlice) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto groups = find("group", "LSMeanPlots");
  ASSERT_EQ(groups.size(), 1u) << run_->output;
  const JsonDocumentView group(groups[0]);
  const auto data = group.items("plot_data", "MeanPlotData");
  const auto graphs = group.items("graph", "MeanPlot");
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(graphs.size(), 2u);
  const char* types[] = {"Mississippi", "Quebec"};
  const char* treatments[] = {"chilled", "nonchilled"};
  const char* concs[] = {"95", "175", "250", "350", "500", "675", "1000"};
  double low = HUGE_VAL;
  double high = -HUGE_VAL;
  for (const char* type : types) {
    for (const char* tr : treatments) {
      for (const char* conc : concs) {
        const std::string key = std::string("co2_") + type + "_" + tr + "_" + conc;
        low = std::min(low, ref(key + "_lcl"));
        high = std::max(high, ref(key + "_ucl"));
      }
    }
  }
  for (size_t panel = 0; panel < 2; ++panel) {
    const JsonTableView t(data[panel]);
    ASSERT_EQ(t.row_count(), 14u);
    for (size_t g = 0; g < 2; ++g) {
      for (size_t p = 0; p < 7; ++p) {
        const size_t r = g * 7 + p;
        const std::string key =
            std::string("co2_") + types[panel] + "_" + treatments[g] + "_" + concs[p];
        EXPECT_EQ(trimmed(t.text(r, "Group")), treatments[g]);
        EXPECT_EQ(t.number(r, "Index"), static_cast<double>(g + 1));
        EXPECT_EQ(t.number(r, "Position"), static_cast<double>(p + 1));
        EXPECT_EQ(trimmed(t.text(r, "Level")), concs[p]);
        expect_rel(t.number(r, "mean"), ref(key + "_mean"), 1e-9, key);
        expect_rel(t.number(r, "lcl"), ref(key + "_lcl"), 1e-9, key + " lcl");
        expect_rel(t.number(r, "ucl"), ref(key + "_ucl"), 1e-9, key + " ucl");
      }
    }
    const Json& g = *graphs[panel];
    ASSERT_EQ(g["data"].size(), 1u);
    EXPECT_EQ(g["data"][0], t.node()["id"]);
    const Json& d = g["dynamics"];
    EXPECT_EQ(d["_Title"], std::string("LS-Means for Type*Treatment*conc, Type = ") + types[panel]);
    EXPECT_EQ(d["_LegTitle"], "Treatment");
    EXPECT_EQ(d["_Lines"], 1);
    expect_rel(d["_VIEWMIN"].get<double>(), low, 1e-9, "view min");
    expect_rel(d["_VIEWMAX"].get<double>(), high, 1e-9, "view max");
  }
}

// SLICE's comparison plots sliced by wool: one diffogram and one control
// plot per wool, each from its own family (three Tukey pairs, two Dunnett
// comparisons with that wool's L) against R within each wool; the diffogram
// at 1e-9, the decision limits at 1e-4 (R's Dunnett value, as above).
TEST_F(LsmPlotsLayouts, SliceFamiliesGiveOnePlotPerSlice) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const auto diffs = find("plot_data", "DiffPlotData");
  const auto controls = find("plot_data", "ControlPlotData");
  ASSERT_EQ(diffs.size(), 2u) << run_->output;
  ASSERT_EQ(controls.size(), 2u) << run_->output;
  ASSERT_EQ(find("graph", "DiffPlot").size(), 2u);
  const auto graphs = find("graph", "ControlPlot");
  ASSERT_EQ(graphs.size(), 2u);
  const char* wools[] = {"A", "B"};
  const char* levels[] = {"L", "M", "H"};
  for (size_t w = 0; w < 2; ++w) {
    SCOPED_TRACE(wools[w]);
    const std::string key = std::string("wb_") + wools[w];
    std::vector<double> mean;
    for (const char* l : levels) mean.push_back(ref(key + "_" + l));
    std::vector<std::pair<double, double>> pairs;
    for (int k = 1; k <= 3; ++k) {
      const std::string p = key + "_pair" + std::to_string(k);
      pairs.emplace_back(ref(p + "_lower"), ref(p + "_upper"));
    }
    expect_diffogram(JsonTableView(diffs[w]), mean, pairs);
    const JsonTableView t(controls[w]);
    ASSERT_EQ(t.row_count(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      const std::string c = key + "_ctl" + std::to_string(k + 1);
      const double m = mean[k + 1];
      EXPECT_EQ(trimmed(t.text(k, "Level")), std::string(wools[w]) + " " + levels[k + 1]);
      expect_rel(t.number(k, "Mean"), m, 1e-9, c);
      expect_rel(t.number(k, "LDL"), m - ref(c + "_upper"), 1e-4, c + " LDL");
      expect_rel(t.number(k, "UDL"), m - ref(c + "_lower"), 1e-4, c + " UDL");
    }
    expect_rel((*graphs[w])["dynamics"]["_reference"].get<double>(), mean[0], 1e-9, "reference");
    // Each slice's plots name the slice.
    const std::string slice = std::string("wool*tension (wool ") + wools[w] + ")";
    EXPECT_EQ((*find("graph", "DiffPlot")[w])["dynamics"]["_Title"],
              "Comparisons for breaks by " + slice);
    EXPECT_NE((*graphs[w])["label"].get<std::string>().find(" for " + slice + " with "),
              std::string::npos)
        << (*graphs[w])["label"];
  }
}

// Each adjustment's diffogram names its method in its label: the name the
// Diffs table's Adjustment column gives it (SMM under its other name, GT-2).
TEST(LsmPlotMethods, EachDiffogramNamesItsAdjustment) {
  const ProgramRun run = run_program("", "methods", "lsm_plot_methods");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto graphs = JsonDocumentView(&run.doc).items("graph", "DiffPlot");
  const char* methods[] = {"Bonferroni", "Sidak", "Scheffe", "GT-2", "Simulated", "Tukey"};
  ASSERT_EQ(graphs.size(), std::size(methods)) << run.output;
  for (size_t k = 0; k < graphs.size(); ++k) {
    EXPECT_EQ((*graphs[k])["label"], std::string("Differences of breaks Means for tension with ") +
                                         methods[k] + " Adjustment, Alpha = 0.05");
  }
}

}  // namespace
