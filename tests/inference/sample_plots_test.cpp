// The posterior-sample plots. ESTIMATE on the builder's Gibbs-sampled fit:
// the long "EstPanelData" of the box plot (one row per estimate and sample,
// Sample counting within each group) and the wide one of the distribution
// panels (one column per estimate, one row per sample) hold the same values.
// LSMEANS on warpbreaks with parameter samples drawn in R: the plot data
// against the LS-means R computed over the same samples, and the statistics
// the graphs draw from those columns (box, Sturges histogram, kernel and
// normal densities) against R (tests/reference/sampleplots/).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "qorhost/output/document.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/plot_stats.h"
#include "qorhost/step.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::FittedModelFixture;
using kelvorin_test::ReferenceTable;
using kelvorin_test::TableView;
using qor::output::Node;

constexpr double kRel = 1e-9;

void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

// lm(breaks ~ tension) on warpbreaks, tension in data order (L, M, H), with
// the 1000 parameter samples of make_sample_plots.R.
FittedModelFixture tension_samples() {
  FittedModelFixture f;
  f.name = "tension_samples";
  f.data = "warpbreaks_data";
  f.statements = "class tension(order=data); model breaks = tension;";
  f.linear_model = 1;
  f.sample_based = 1;
  f.mse = std::nan("");
  f.nobs = 54;
  f.samples = kelvorin_test::read_reference_csv("sampleplots/tension_samples.csv").rows;
  f.percentiles = {0.025, 0.25, 0.5, 0.75, 0.975};
  return f;
}

// lm(breaks ~ wool * tension) with R's 997 samples; without the (B, H) cell
// when `without_bh`.
FittedModelFixture warpbreaks_samples(bool without_bh) {
  FittedModelFixture f = kelvorin_test::warpbreaks_samples_fit();
  if (without_bh) {
    f.data = "warpbreaks_nobh_data";
    f.nobs = 45;
    f.samples = kelvorin_test::read_reference_csv("postfit/warpbreaks_nobh_samples.csv").rows;
  }
  return f;
}

// R's values over the samples, one column per quantity (L, M, H, LM, ...).
std::vector<double> r_values(const std::string& name) {
  static const ReferenceTable t =
      kelvorin_test::read_reference_csv("sampleplots/tension_values.csv");
  const int k = t.column(name);
  EXPECT_GE(k, 0) << name;
  std::vector<double> v;
  for (const auto& row : t.rows) v.push_back(k < 0 ? std::nan("") : row[static_cast<size_t>(k)]);
  return v;
}

std::vector<const Node*> graphs_of(const DocumentView& doc) {
  return doc.document().nodes(Node::Kind::Graph);
}

class SamplePlots : public kelvorin_test::HostFixture {
 protected:
  int32_t run(const FittedModelFixture& f, const std::string& statements) {
    const int32_t status = kelvorin_test::run_statements_on_fit(session(), f, statements);
    return status;
  }
};

TEST_F(SamplePlots, LongAndWideDataAgree) {
  const kelvorin_test::FittedModelFixture f =
      kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kGibbsSamples);
  kelvorin_test::BuildRequest request;
  request.statements = "estimate 'slope' x 1, 'at two' intercept 1 x 2 / plots=(boxplot distplot);";
  const size_t pending = message_args(505, 991).size();
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, request,
                [](EngineContext* ctx) { ctx->methods->run_statements(ctx, nullptr); }),
            0);
  EXPECT_EQ(message_args(505, 991).size(), pending);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const auto data = doc.tables("EstPanelData");
  ASSERT_EQ(data.size(), 2u);
  // The distribution panels come first, then the box plot.
  const auto& wide = data[0];
  const auto& longer = data[1];
  const size_t samples = wide.row_count();
  ASSERT_GT(samples, 1u);
  EXPECT_EQ(wide.column_names(), (std::vector<std::string>{"Est1", "Est2"}));
  ASSERT_EQ(longer.row_count(), 2 * samples);
  const std::vector<std::string> groups = longer.texts("Group");
  const std::vector<double> values = longer.numbers("Estimate");
  const std::vector<double> counts = longer.numbers("Sample");
  for (size_t g = 0; g < 2; ++g) {
    const std::vector<double> est = wide.numbers(g == 0 ? "Est1" : "Est2");
    for (size_t s = 0; s < samples; ++s) {
      const size_t r = g * samples + s;
      EXPECT_EQ(groups[r], g == 0 ? "slope" : "at two");
      EXPECT_EQ(counts[r], static_cast<double>(s + 1));
      EXPECT_EQ(values[r], est[s]);
    }
  }
}

// LSMEANS of three levels over 1000 samples: the box plot's long data has
// 3000 rows, Sample 1 to 1000 in each group (a column four characters wide),
// and the panels' wide data one column per LS-mean; every value is R's
// LS-mean at that sample. The statistics the graphs draw from each column
// are R's: boxplot.stats, hist on the Sturges breaks, the kernel density with
// bw.nrd0 and dnorm at the columns' mean and sd.
TEST_F(SamplePlots, LsmeansDataAndStatisticsAgreeWithR) {
  ASSERT_EQ(run(tension_samples(), "lsmeans tension / plots=(boxplot distplot(normal));"), 0);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const auto data = doc.tables("EstPanelData");
  ASSERT_EQ(data.size(), 2u);
  const TableView& wide = data[0];
  const TableView& longer = data[1];
  const char* levels[] = {"L", "M", "H"};
  ASSERT_EQ(wide.column_names(), (std::vector<std::string>{"Est1", "Est2", "Est3"}));
  ASSERT_EQ(wide.row_count(), 1000u);
  ASSERT_EQ(longer.row_count(), 3000u);
  EXPECT_EQ(longer.column("Sample").format_width, 4);
  const std::vector<std::string> groups = longer.texts("Group");
  const std::vector<double> values = longer.numbers("Estimate");
  const std::vector<double> counts = longer.numbers("Sample");

  const ReferenceTable box = kelvorin_test::read_reference_csv("sampleplots/stats_box.csv");
  const ReferenceTable outliers =
      kelvorin_test::read_reference_csv("sampleplots/stats_outliers.csv");
  const ReferenceTable hist = kelvorin_test::read_reference_csv("sampleplots/stats_hist.csv");
  const ReferenceTable density = kelvorin_test::read_reference_csv("sampleplots/stats_density.csv");
  for (size_t g = 0; g < 3; ++g) {
    const std::string what = std::string("tension ") + levels[g];
    SCOPED_TRACE(what);
    const std::vector<double> want = r_values(levels[g]);
    const std::vector<double> column = wide.numbers("Est" + std::to_string(g + 1));
    ASSERT_EQ(want.size(), 1000u);
    for (size_t s = 0; s < 1000; ++s) {
      const size_t r = g * 1000 + s;
      EXPECT_EQ(groups[r], what);
      EXPECT_EQ(counts[r], static_cast<double>(s + 1));
      expect_close(values[r], want[s], "long row " + std::to_string(r));
      expect_close(column[s], want[s], "wide row " + std::to_string(s));
    }
    // The statistics, set g + 1 of R's tables.
    const double set = static_cast<double>(g + 1);
    const qor::render::BoxStats b = qor::render::box_stats(column);
    for (const auto& row : box.rows) {
      if (row[0] != set) continue;
      EXPECT_EQ(b.n, 1000u);
      expect_close(b.whisker_low, row[2], "lower whisker");
      expect_close(b.hinge_low, row[3], "lower hinge");
      expect_close(b.median, row[4], "median");
      expect_close(b.hinge_high, row[5], "upper hinge");
      expect_close(b.whisker_high, row[6], "upper whisker");
      ASSERT_EQ(b.outliers.size(), static_cast<size_t>(row[7]));
    }
    size_t k = 0;
    for (const auto& row : outliers.rows) {
      if (row[0] == set) expect_close(b.outliers.at(k++), row[1], "outlier");
    }
    const qor::render::Histogram h = qor::render::histogram_sturges(column);
    size_t bins = 0;
    for (const auto& row : hist.rows) {
      if (row[0] != set) continue;
      ASSERT_LT(bins, h.counts.size());
      expect_close(h.breaks[bins], row[2], "lower break");
      expect_close(h.breaks[bins + 1], row[3], "upper break");
      EXPECT_EQ(h.counts[bins], row[4]) << "bin " << bins + 1;
      expect_close(h.density[bins], row[5], "histogram density");
      ++bins;
    }
    EXPECT_EQ(bins, h.counts.size());
    double mean = 0.0;
    for (double v : column) mean += v;
    mean /= static_cast<double>(column.size());
    const double bw = qor::render::bandwidth_nrd0(column);
    size_t points = 0;
    for (const auto& row : density.rows) {
      if (row[0] != set) continue;
      ++points;
      expect_close(bw, row[2], "bandwidth");
      expect_close(qor::render::kernel_density(column, bw, row[1]), row[3], "kernel density");
      expect_close(qor::render::normal_density(row[1], mean, qor::render::sample_sd(column)),
                   row[4], "normal density");
    }
    EXPECT_EQ(points, 15u);
  }
  // The panel graph names every column in its slots, with the three curves.
  const auto graphs = graphs_of(doc);
  ASSERT_EQ(graphs.size(), 2u);
  EXPECT_EQ(graphs[0]->name, "DistPanel");
  for (int slot = 1; slot <= 3; ++slot) {
    const std::string est = "Est" + std::to_string(slot);
    for (const char* key : {"_BVAR", "_HVAR", "_KVAR", "_NVAR"}) {
      const qor::output::Value* v = graphs[0]->dynamic(key + std::to_string(slot));
      ASSERT_NE(v, nullptr) << key << slot;
      EXPECT_EQ(v->as_text(), est);
    }
  }
  EXPECT_EQ(graphs[1]->name, "BoxPlot");
}

// The exponentiated scale: every value of the plot data is exp of R's
// LS-mean at that sample.
TEST_F(SamplePlots, ExponentiatedLsmeans) {
  ASSERT_EQ(run(tension_samples(), "lsmeans tension / exp plots=boxplot;"), 0);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const TableView t = doc.table("EstPanelData");
  ASSERT_EQ(t.row_count(), 3000u);
  const std::vector<double> values = t.numbers("Estimate");
  const char* names[] = {"expL", "expM", "expH"};
  for (size_t g = 0; g < 3; ++g) {
    const std::vector<double> want = r_values(names[g]);
    for (size_t s = 0; s < 1000; ++s) {
      expect_close(values[g * 1000 + s], want[s], names[g] + std::to_string(s));
    }
  }
}

// GROUPS=5 and ORIENT=HORIZONTAL: one grouped graph (method 4660) naming
// "Group" and 5 groups per graph on the horizontal template. Six LS-means of
// wool*tension are drawn as two graphs of 5 and 1 boxes. Without the (B, H)
// cell the LS-mean of H is not estimable: its group keeps one row "." and
// Sample 1, and the three groups make one graph.
TEST_F(SamplePlots, GroupedHorizontalBoxPlotAndNonEstimableMean) {
  struct Case {
    bool without_bh;
    const char* effect;
    size_t groups;
    std::vector<size_t> boxes;  // per drawn graph
  };
  const Case cases[] = {{false, "wool*tension", 6, {5, 1}}, {true, "tension", 3, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    ASSERT_EQ(
        run(warpbreaks_samples(c.without_bh),
            std::string("lsmeans ") + c.effect + " / plots=boxplot(orient=horizontal groups=5);"),
        0);
    const DocumentView doc = kelvorin_test::captured_document(session());
    const TableView t = doc.table("EstPanelData");
    const std::vector<std::string> groups = t.texts("Group");
    const std::vector<double> values = t.numbers("Estimate");
    const std::vector<double> counts = t.numbers("Sample");
    std::map<std::string, size_t> rows;
    std::vector<std::string> order;
    for (size_t r = 0; r < groups.size(); ++r) {
      if (rows[groups[r]]++ == 0) order.push_back(groups[r]);
    }
    ASSERT_EQ(order.size(), c.groups);
    for (size_t g = 0; g + 1 < c.groups; ++g) EXPECT_EQ(rows[order[g]], 997u) << order[g];
    if (c.without_bh) {
      EXPECT_EQ(order.back(), "tension H");
      ASSERT_EQ(rows[order.back()], 1u);
      EXPECT_TRUE(std::isnan(values.back()));
      EXPECT_EQ(counts.back(), 1.0);
    } else {
      EXPECT_EQ(order.back(), "wool*tension B H");
      EXPECT_EQ(rows[order.back()], 997u);
    }
    const auto graphs = graphs_of(doc);
    ASSERT_EQ(graphs.size(), 1u);
    const Node& g = *graphs[0];
    EXPECT_EQ(g.name, "BoxPlot");
    const std::string suffix = "Graphics.SampleBoxPlotHoriz";
    ASSERT_GE(g.template_name.size(), suffix.size());
    EXPECT_EQ(g.template_name.substr(g.template_name.size() - suffix.size()), suffix);
    EXPECT_EQ(g.group_column, "Group");
    EXPECT_EQ(g.groups_per_graph, 5);
    const qor::output::Value* label = g.dynamic("_DATALABEL");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->as_text(), "Sample");
    const std::vector<qor::render::GraphData> parts = qor::render::read_graph(g);
    ASSERT_EQ(parts.size(), c.boxes.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      const qor::render::Scene s = qor::render::graph_scene(parts[i]);
      ASSERT_FALSE(s.panels.empty());
      EXPECT_EQ(s.panels[0].y.tick_labels.size(), c.boxes[i]) << "categories on the vertical axis";
    }
  }
}

// The fitting step that stores the model with its posterior samples runs
// every sample plot of LSMEANS and ESTIMATE: the box plot and the
// distribution panel are single graphs; the unpacked distribution plots are
// one graph per estimate (or difference) inside an output group "DistPanel",
// each labelled with its estimate and drawn from the wide data.
class StoredSamplePlots : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("sample_plots_");
  }
};

TEST_F(StoredSamplePlots, EveryPlotOfLsmeansAndEstimateIsDrawn) {
  struct Graph {
    const char* name;
    const char* label2;  // unpacked plots: the estimate's label
  };
  struct Case {
    const char* statement;
    std::vector<Graph> graphs;  // in the order they are made
    // R's values that the last plot data holds, by its columns (wide) or
    // its groups (long); none: not checked here.
    std::vector<const char*> values;
  };
  const Case cases[] = {
      {"lsmeans tension / plots=boxplot;", {{"BoxPlot", nullptr}}, {}},
      {"lsmeans tension / plots=distplot;", {{"DistPanel", nullptr}}, {}},
      {"lsmeans tension / plots=distplot(unpack);",
       {{"DistPlot", "tension L"}, {"DistPlot", "tension M"}, {"DistPlot", "tension H"}},
       {}},
      {"lsmeans tension / diff plots=distplot(unpack);",
       {{"DistPlot", "tension L"},
        {"DistPlot", "tension M"},
        {"DistPlot", "tension H"},
        {"DistPlot", "tension L - tension M"},
        {"DistPlot", "tension L - tension H"},
        {"DistPlot", "tension M - tension H"}},
       {"LM", "LH", "MH"}},
      {"lsmeans tension / diff=control('H') plots=boxplot;",
       {{"BoxPlot", nullptr}, {"BoxPlot", nullptr}},
       {"LH", "MH"}},
      {"estimate 'L - H' tension 1 0 -1, 'M - H' tension 0 1 -1 / plots=(boxplot distplot);",
       {{"DistPanel", nullptr}, {"BoxPlot", nullptr}},
       {}},
      {"estimate 'L - H' tension 1 0 -1, 'M - H' tension 0 1 -1 / plots=distplot(unpack);",
       {{"DistPlot", "L - H"}, {"DistPlot", "M - H"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const size_t errors = log().error_count();
    kelvorin_test::BuildRequest request;
    request.store = "lab.tension";
    request.statements = c.statement;
    int32_t status = -1;
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), tension_samples(), request,
                  [&](EngineContext* ctx) { status = ctx->methods->run_statements(ctx, nullptr); }),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log().error_count(), errors);
    const DocumentView doc = kelvorin_test::captured_document(session());
    const auto graphs = graphs_of(doc);
    ASSERT_EQ(graphs.size(), c.graphs.size());
    for (size_t k = 0; k < graphs.size(); ++k) {
      const Node& g = *graphs[k];
      EXPECT_EQ(g.name, c.graphs[k].name);
      if (c.graphs[k].label2 != nullptr) {
        EXPECT_EQ(g.label2, c.graphs[k].label2);
        ASSERT_NE(g.parent, nullptr);
        EXPECT_EQ(g.parent->kind, Node::Kind::Group);
        EXPECT_EQ(g.parent->name, "DistPanel");
      }
      // Drawn from the samples: every part of the graph has its data.
      const std::vector<qor::render::GraphData> parts = qor::render::read_graph(g);
      ASSERT_FALSE(parts.empty());
      for (const qor::render::GraphData& part : parts) {
        EXPECT_EQ(part.rows.size() % 1000, 0u);
        EXPECT_FALSE(part.rows.empty());
      }
    }
    if (c.values.empty()) continue;
    const TableView data = doc.tables("EstPanelData").back();
    const bool wide = data.column_names().front() == "Est1";
    const std::vector<double> long_values = wide ? std::vector<double>{} : data.numbers("Estimate");
    ASSERT_EQ(data.row_count(), (wide ? 1 : c.values.size()) * 1000);
    for (size_t h = 0; h < c.values.size(); ++h) {
      const std::vector<double> want = r_values(c.values[h]);
      const std::vector<double> got =
          wide ? data.numbers("Est" + std::to_string(h + 1))
               : std::vector<double>(long_values.begin() + static_cast<int64_t>(h * 1000),
                                     long_values.begin() + static_cast<int64_t>((h + 1) * 1000));
      for (size_t s = 0; s < 1000; ++s) expect_close(got[s], want[s], c.values[h]);
    }
  }
}

}  // namespace
