// The posterior-sample plots of differences and of slices, drawn by their
// routines on a statement record set up as the LS-means flow leaves it, on
// the builder's fits with R's parameter samples
// (tests/reference/sampleplots/make_sample_plots.R): differences against a
// control (either way round) and of all pairs, read from the estimates'
// sample table or, for a flagged LS-mean, evaluated over the samples; the
// distribution panels' columns and labels; the slice of wool*tension at
// wool A.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/fit/fit_quantities.h"
#include "engine/output/output_table.h"
#include "host/binding.h"
#include "host/services.h"
#include "inference/estimate_work.h"
#include "inference/inference_record.h"
#include "inference/sample_estimates.h"
#include "inference/sample_plot_options.h"
#include "inference/sample_plots.h"
#include "posterior/mcmc_summary.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::FittedModelFixture;
using kelvorin_test::TableView;
using qor::output::Node;

constexpr double kRel = 1e-9;

std::vector<double> r_column(const std::string& file, const std::string& name) {
  const kelvorin_test::ReferenceTable t = kelvorin_test::read_reference_csv(file);
  const int k = t.column(name);
  EXPECT_GE(k, 0) << name;
  std::vector<double> v;
  for (const auto& row : t.rows) v.push_back(k < 0 ? std::nan("") : row[static_cast<size_t>(k)]);
  return v;
}

FittedModelFixture samples_fit(const std::string& statements, const std::string& samples) {
  FittedModelFixture f;
  f.name = "sample_plots";
  f.data = "warpbreaks_data";
  f.statements = statements;
  f.linear_model = 1;
  f.sample_based = 1;
  f.mse = std::nan("");
  f.nobs = 54;
  f.samples = kelvorin_test::read_reference_csv(samples).rows;
  f.percentiles = {0.025, 0.25, 0.5, 0.75, 0.975};
  return f;
}

const ModelEffect* effect_named(const ModelDescription* md, const std::string& name) {
  for (int32_t i = 0; i < md->effect_count; ++i) {
    if (name == md->effects[i].name) return &md->effects[i];
  }
  return nullptr;
}

// The statement record of one plot call: the effect's rows, the statement
// pool, the estimates' sample table written from the rows, the scratch of
// one value per sample.
struct PlotCall {
  std::vector<double> rows;
  LBlock block{};
  std::vector<double> area;
  InferenceRecord record{};
  std::vector<double> scratch;
  McmcSummaryContext summary{};
  std::vector<int32_t> flags;
  SampleBoxPlotOptions box{};
  SampleDistPlotOptions dist{};
  EstimateWork work{};
};

class SamplePlotDiffs : public kelvorin_test::HostFixture {
 protected:
  // Builds the fit, sets up the plot call for `effect` with the L rows
  // (column-major per row), lets `adjust` finish the record, then draws.
  void draw(const FittedModelFixture& f, const std::string& effect,
            const std::vector<std::vector<double>>& l_rows,
            const std::function<void(EngineContext*, PlotCall&)>& adjust, bool box,
            int64_t fail_pool_at = 0, int32_t* result = nullptr) {
    ASSERT_EQ(
        kelvorin_test::build_fitted_model(
            session(), f, {},
            [&](EngineContext* ctx) {
              fit_quantity_ensure(ctx, kCodeHermite, true);
              AnalysisState* as = ctx->analysis;
              ASSERT_NE(as, nullptr);
              ModelDescription* md = as->model_description;
              const int32_t p = as->parm_count;
              ASSERT_EQ(md->column_count, p);
              OutputTable table{};
              table.parent = ctx->caller->output;
              table.path = wqStringFromText("Stat.Test", 9);
              OutputTable* saved = as->out_table;
              as->out_table = &table;
              PlotCall c;
              for (const auto& r : l_rows) {
                ASSERT_EQ(r.size(), static_cast<size_t>(p));
                c.rows.insert(c.rows.end(), r.begin(), r.end());
              }
              const auto n = static_cast<int32_t>(l_rows.size());
              c.block = LBlock{md, n, 0, c.rows.data()};
              c.area.assign(static_cast<size_t>(4 * p), 0.0);
              c.record.work = c.area.data();
              c.scratch.assign(2000, 0.0);
              c.summary.sample = c.scratch.data();
              c.flags.assign(static_cast<size_t>(n), 0);
              EstimateWork& w = c.work;
              ASSERT_EQ(
                  wqPoolCreate(&w.pool, nullptr, 1024, 0x5004, host_current_task()->task_pool), 0);
              w.kind = kKindLsmeans;
              w.cur_effect = const_cast<ModelEffect*>(effect_named(md, effect));
              ASSERT_NE(w.cur_effect, nullptr);
              w.infer = &c.record;
              w.lblock = &c.block;
              w.n_rows = n;
              w.row_nonest = c.flags.data();
              w.sing_tol = 1e-4;
              w.summary = &c.summary;
              w.alpha = 0.05;
              c.dist.histogram = 1;
              c.dist.kernel_density = 1;
              c.dist.box = 1;
              if (adjust) adjust(ctx, c);
              ASSERT_EQ(sample_write_estimates_table(
                            ctx, &w, w.is_slice != 0 ? w.slice_lblock : w.lblock, 1, false),
                        0);
              if (box) {
                w.box_plot = &c.box;
                EXPECT_EQ(sample_draw_box_plot(ctx, &w, 0), 0);
              } else {
                w.dist_plot = &c.dist;
                session().pools().fail_pool_creation_at(fail_pool_at);
                const int32_t status = sample_draw_dist_panel(ctx, &w, 0);
                session().pools().fail_pool_creation_at(0);
                if (result != nullptr) {
                  *result = status;
                } else {
                  EXPECT_EQ(status, 0);
                }
              }
              if (w.sample_table != nullptr && w.sample_table->file != nullptr) {
                wqUtilFileClose(w.sample_table->file, 1);
              }
              wqPoolDestroy(w.pool);
              as->out_table = saved;
            }),
        0);
  }
};

// The tension LS-means L, M, H of lm(breaks ~ tension) (columns Intercept,
// L, M, H).
const std::vector<std::vector<double>> kTension = {{1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}};

// Differences in the box plot's long data: each group's label and its 1000
// values against R's differences over the same samples. A flagged LS-mean
// (its entries of the sample table missing) takes its differences from the
// samples through diff_over_data.
TEST_F(SamplePlotDiffs, DifferencesAgainstAControlAndOfAllPairs) {
  struct Case {
    const char* what;
    uint8_t control;
    int32_t family;
    int32_t flagged;  // an LS-mean flagged not estimable, -1 none
    std::vector<std::string> groups;
    std::vector<std::string> columns;  // R's columns
    std::vector<double> signs;
  };
  const Case cases[] = {
      {"control L",
       1,
       -2,
       -1,
       {"tension M - tension L", "tension H - tension L"},
       {"ML", "HL"},
       {1, 1}},
      {"control L, family -4",
       1,
       -4,
       -1,
       {"tension L - tension M", "tension L - tension H"},
       {"ML", "HL"},
       {-1, -1}},
      {"all pairs",
       0,
       -1,
       -1,
       {"tension L - tension M", "tension L - tension H", "tension M - tension H"},
       {"LM", "LH", "MH"},
       {1, 1, 1}},
      {"all pairs, H flagged",
       0,
       -1,
       2,
       {"tension L - tension M", "tension L - tension H", "tension M - tension H"},
       {"LM", "LH", "MH"},
       {1, 1, 1}},
  };
  const FittedModelFixture f = samples_fit("class tension(order=data); model breaks = tension;",
                                           "sampleplots/tension_samples.csv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draw(
        f, "tension", kTension,
        [&](EngineContext*, PlotCall& call) {
          call.work.diffs_running = 1;
          call.work.control_diffs = c.control;
          call.work.diff_type = c.family;
          call.work.control_index = 0;
          if (c.flagged >= 0) {
            call.flags[static_cast<size_t>(c.flagged)] = 1;
            call.work.n_nonestimable = 1;
          }
        },
        true);
    const DocumentView doc = kelvorin_test::captured_document(session());
    const TableView t = doc.table("EstPanelData");
    ASSERT_EQ(t.row_count(), 1000 * c.groups.size());
    const std::vector<std::string> groups = t.texts("Group");
    const std::vector<double> values = t.numbers("Estimate");
    const std::vector<double> counts = t.numbers("Sample");
    for (size_t g = 0; g < c.groups.size(); ++g) {
      const std::vector<double> want = r_column("sampleplots/tension_values.csv", c.columns[g]);
      for (size_t s = 0; s < 1000; ++s) {
        const size_t r = g * 1000 + s;
        ASSERT_EQ(groups[r], c.groups[g]) << r;
        EXPECT_EQ(counts[r], static_cast<double>(s + 1));
        const double v = c.signs[g] * want[s];
        EXPECT_NEAR(values[r], v, kRel * std::max(1.0, std::fabs(v))) << c.groups[g] << " " << s;
      }
    }
    const auto graphs = doc.document().nodes(Node::Kind::Graph);
    ASSERT_EQ(graphs.size(), 1u);
    const qor::output::Value* title = graphs[0]->dynamic("_TITLE");
    ASSERT_NE(title, nullptr);
    EXPECT_NE(title->as_text().find("tension"), std::string::npos) << title->as_text();
  }
}

// The distribution panels of the differences with control L: two columns,
// Est1 and Est2, R's M - L and H - L, labelled with the differences in
// order in the panel's slots.
TEST_F(SamplePlotDiffs, DistributionPanelsOfControlDifferences) {
  const FittedModelFixture f = samples_fit("class tension(order=data); model breaks = tension;",
                                           "sampleplots/tension_samples.csv");
  draw(
      f, "tension", kTension,
      [](EngineContext*, PlotCall& call) {
        call.work.diffs_running = 1;
        call.work.control_diffs = 1;
        call.work.diff_type = -2;
        call.work.control_index = 0;
      },
      false);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const TableView t = doc.table("EstPanelData");
  ASSERT_EQ(t.column_names(), (std::vector<std::string>{"Est1", "Est2"}));
  ASSERT_EQ(t.row_count(), 1000u);
  const char* columns[] = {"ML", "HL"};
  for (size_t h = 0; h < 2; ++h) {
    const std::vector<double> want = r_column("sampleplots/tension_values.csv", columns[h]);
    const std::vector<double> got = t.numbers("Est" + std::to_string(h + 1));
    for (size_t s = 0; s < 1000; ++s) {
      EXPECT_NEAR(got[s], want[s], kRel * std::max(1.0, std::fabs(want[s]))) << columns[h];
    }
  }
  const auto graphs = doc.document().nodes(Node::Kind::Graph);
  ASSERT_EQ(graphs.size(), 1u);
  const Node& g = *graphs[0];
  EXPECT_EQ(g.name, "DistPanel");
  const char* labels[] = {"tension M - tension L", "tension H - tension L"};
  for (int s = 1; s <= 2; ++s) {
    const qor::output::Value* nam = g.dynamic("_NAM" + std::to_string(s));
    ASSERT_NE(nam, nullptr);
    EXPECT_EQ(nam->as_text(), labels[s - 1]);
    const qor::output::Value* bvar = g.dynamic("_BVAR" + std::to_string(s));
    ASSERT_NE(bvar, nullptr);
    EXPECT_EQ(bvar->as_text(), "Est" + std::to_string(s));
  }
  const qor::output::Value* height = g.dynamic("_HEIGHT");
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(height->as_text(), "360") << "two plots to a graph";
}

// When the pool of the call cannot be made the panels return 1 and draw
// nothing: no plot data, no graph.
TEST_F(SamplePlotDiffs, PanelsWithoutTheirPoolDrawNothing) {
  const FittedModelFixture f = samples_fit("class tension(order=data); model breaks = tension;",
                                           "sampleplots/tension_samples.csv");
  int32_t status = -1;
  draw(f, "tension", kTension, nullptr, false, 1, &status);
  EXPECT_EQ(status, 1);
  const DocumentView doc = kelvorin_test::captured_document(session());
  EXPECT_FALSE(doc.has_table("EstPanelData"));
  EXPECT_TRUE(doc.document().nodes(Node::Kind::Graph).empty());
}

// The slice of wool*tension at wool A: its three cells, labelled by the
// tension level alone (wool is sliced on), against R's cells over the same
// 997 samples; the title names the effect and the slice.
TEST_F(SamplePlotDiffs, SliceOfAnInteraction) {
  const FittedModelFixture f =
      samples_fit("class wool tension(order=data); model breaks = wool tension wool*tension;",
                  "postfit/warpbreaks_samples.csv");
  // Columns: Intercept, wool A B, tension L M H, wool*tension A*L A*M A*H
  // B*L B*M B*H.
  auto cell = [](std::vector<int> ones) {
    std::vector<double> r(12, 0.0);
    for (int c : ones) r[static_cast<size_t>(c)] = 1.0;
    return r;
  };
  const std::vector<std::vector<double>> cells = {cell({0, 1, 3, 6}), cell({0, 1, 4, 7}),
                                                  cell({0, 1, 5, 8})};
  std::vector<int32_t> slice_rows = {0, 1, 2};  // A L, A M, A H among the six cells
  std::vector<int32_t> marks = {-1, 0};         // wool is sliced on
  std::string label = "wool A";
  draw(
      f, "wool*tension", cells,
      [&](EngineContext*, PlotCall& call) {
        call.work.kind = kKindSlice;
        call.work.is_slice = 1;
        call.work.slice_lblock = &call.block;
        call.work.slice_rows = slice_rows.data();
        call.work.slice_var_mark = marks.data();
        call.work.row_flags = call.flags.data();
        call.work.slice_label = label.data();
        call.work.slice_label_len = static_cast<int32_t>(label.size());
      },
      true);
  const DocumentView doc = kelvorin_test::captured_document(session());
  const TableView t = doc.table("EstPanelData");
  ASSERT_EQ(t.row_count(), 3 * 997u);
  const std::vector<std::string> groups = t.texts("Group");
  const std::vector<double> values = t.numbers("Estimate");
  const char* names[] = {"AL", "AM", "AH"};
  const char* levels[] = {"L", "M", "H"};
  for (size_t g = 0; g < 3; ++g) {
    const std::vector<double> want = r_column("sampleplots/slice_values.csv", names[g]);
    ASSERT_EQ(want.size(), 997u);
    for (size_t s = 0; s < 997; ++s) {
      const size_t r = g * 997 + s;
      EXPECT_NE(groups[r].find(levels[g]), std::string::npos) << groups[r];
      EXPECT_EQ(groups[r].find(" A "), std::string::npos) << groups[r] << ": wool left out";
      EXPECT_NEAR(values[r], want[s], kRel * std::max(1.0, std::fabs(want[s]))) << names[g];
    }
  }
  const auto graphs = doc.document().nodes(Node::Kind::Graph);
  ASSERT_EQ(graphs.size(), 1u);
  const qor::output::Value* title = graphs[0]->dynamic("_TITLE");
  ASSERT_NE(title, nullptr);
  EXPECT_NE(title->as_text().find("wool A"), std::string::npos) << title->as_text();
  EXPECT_NE(title->as_text().find("wool*tension"), std::string::npos) << title->as_text();
}

}  // namespace
