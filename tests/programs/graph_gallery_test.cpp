// The graph gallery, drawn by the renderer's own layout step and read back
// from it: every graph of tests/programs/graph_gallery.qor (the LS-means and
// effect-plot families over classifications of 2, 12 and 120 levels, level
// texts of 200 characters and non-ASCII texts, the odds-ratio plot of a
// logistic fit), the fit plots, diagnostics
// and residual plots drawn through the plot builder on KORVEL fits of the
// same data, and the posterior-sample plots on the builder's sampled fit.
// For each graph: every text lies inside the page, no two tick labels overlap
// each other nor any text outside the plot areas, every legend entry has its
// text and swatch, each axis drawn with tick labels has its title, and the
// footnotes the engine handed over are drawn. With KELVORIN_GALLERY_PNG set
// to a directory, the graphs are also written there as PNG files, to be
// looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "effectplot/plot_builder.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/layout.h"
#include "qorhost/render/painter.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"
#include "tests/support/reference_csv.h"

namespace {

using qor::output::Node;
using namespace qor::render;

// The texts placed inside a plot area, which tick labels never reach.
bool inside_area(TextRole r) {
  return r == TextRole::Inset || r == TextRole::MarkText || r == TextRole::PanelNote;
}

std::string describe(const PlacedText& t) {
  return "\"" + t.run.text.substr(0, 40) + "\" (panel " + std::to_string(t.panel) + ", role " +
         std::to_string(static_cast<int>(t.role)) + ")";
}

// The footnotes the engine hands over: texts always shown under the graph,
// and texts a switch dynamic turns on.
struct Footnote {
  const char* text;
  const char* switched_by;  // null: always
};
constexpr Footnote kFootnotes[] = {
    {"_clstr", nullptr},
    {"_refstr", nullptr},
    {"Note1", nullptr},
    {"Note2", nullptr},
    {"_FOOTNOTE", nullptr},
    {"_TITLE2", "_doTitle2"},
    {"_FIXEDATTITLE", "_doFixedAtTitle"},
    {"_ATTITLE", "_doAtTitle"},
    {"_PLOTBYTITLE", "_doPlotbyTitle"},
};

// The checks of one graph's layout.
void check_layout(const GraphData& g, const Scene& s, const Layout& l) {
  SCOPED_TRACE(g.name + " (" + g.template_name + ")");
  const Box page{0, 0, l.width, l.height};
  for (const PlacedText& t : l.texts) {
    EXPECT_TRUE(t.box.inside(page)) << describe(t) << " reaches outside the page";
    EXPECT_GT(t.box.w, 0) << describe(t);
    if (inside_area(t.role) && t.panel >= 0) {
      EXPECT_TRUE(t.box.inside(l.areas[static_cast<size_t>(t.panel)]))
          << describe(t) << " reaches outside its plot area";
    }
  }
  // No tick label overlaps another text outside the plot areas.
  for (size_t i = 0; i < l.texts.size(); ++i) {
    const PlacedText& a = l.texts[i];
    if (!is_tick_label(a.role)) continue;
    for (size_t j = 0; j < l.texts.size(); ++j) {
      const PlacedText& b = l.texts[j];
      if (j == i || inside_area(b.role) || (is_tick_label(b.role) && j < i)) continue;
      EXPECT_FALSE(a.box.overlaps(b.box)) << describe(a) << " overlaps " << describe(b);
    }
  }
  // Every legend entry: its text and its swatch.
  for (size_t e = 0; e < s.legend.size(); ++e) {
    bool text = false, swatch = false;
    for (const PlacedText& t : l.texts) {
      text = text || (t.role == TextRole::LegendEntry && t.item == static_cast<int>(e));
    }
    for (const PlacedSwatch& w : l.swatches) {
      swatch = swatch || (w.entry == static_cast<int>(e) && w.box.inside(page));
    }
    EXPECT_TRUE(text && swatch) << "legend entry " << e << " \"" << s.legend[e].text << "\"";
  }
  // An axis drawn with tick labels has its title.
  for (size_t p = 0; p < s.panels.size(); ++p) {
    if (!s.panels[p].note.empty()) continue;
    const auto has = [&](TextRole role) {
      for (const PlacedText& t : l.texts) {
        if (t.panel == static_cast<int>(p) && t.role == role) return true;
      }
      return false;
    };
    if (has(TextRole::XTick)) {
      EXPECT_TRUE(has(TextRole::XTitle)) << "x axis of panel " << p;
    }
    if (has(TextRole::YTick)) {
      EXPECT_TRUE(has(TextRole::YTitle)) << "y axis of panel " << p;
    }
  }
  // The engine's footnotes.
  for (const Footnote& f : kFootnotes) {
    const std::string text = g.text(f.text);
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    if (f.switched_by != nullptr && g.number(f.switched_by, 0) == 0) continue;
    bool drawn = false;
    for (const PlacedText& t : l.texts)
      drawn = drawn || (t.role == TextRole::Note && t.run.text == text);
    EXPECT_TRUE(drawn) << "footnote " << f.text << " \"" << text << "\"";
  }
}

class GraphGallery : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::register_builtin_procedures();
    ASSERT_EQ(
        qor::assign_library(session(), "gal", std::string(KELVORIN_REFERENCE_DIR) + "/gallery"),
        "");
  }

  // Lays out and checks every graph of the documents from the first'th on;
  // the families drawn.
  std::set<FamilyRoutine> check_documents(size_t first, const std::string& prefix) {
    std::set<FamilyRoutine> families;
    const auto& docs = session().output().documents();
    const char* png_dir = std::getenv("KELVORIN_GALLERY_PNG");
    TextSetter setter;
    for (size_t d = first; d < docs.size(); ++d) {
      int k = 0;
      for (const Node* node : docs[d]->nodes(Node::Kind::Graph)) {
        for (const GraphData& g : read_graph(*node)) {
          const Scene s = graph_scene(g);
          families.insert(family_for_template(g.template_name));
          check_layout(g, s, layout_scene(s, &setter));
          ++graphs_;
          if (png_dir != nullptr) {
            std::filesystem::create_directories(png_dir);
            std::ofstream(std::string(png_dir) + "/" + prefix + "." + std::to_string(d) + "." +
                              std::to_string(++k) + "." + g.name + ".png",
                          std::ios::binary)
                << paint_scene(s, ImageFormat::Png);
          }
        }
      }
    }
    return families;
  }

  // Fits "proc korvel data=gal.gallery; <statements> run;" and calls body
  // with a plot builder bound to the fit.
  void on_fit(const std::string& statements, const std::function<void(PlotBuilder*)>& body) {
    const int failed = kelvorin_test::run_korvel_fit_with_builder(
        session(), "GALDATA", std::string(KELVORIN_REFERENCE_DIR) + "/gallery",
        "proc korvel data=galdata.gallery; " + statements + " run;", "Stat.Gallery", body);
    EXPECT_EQ(failed, 0) << statements;
  }

  size_t graphs_ = 0;
};

TEST_F(GraphGallery, ProgramGraphsLeaveRoomForEveryText) {
  const size_t first = session().output().documents().size();
  EXPECT_EQ(
      qor::run_program(session(), kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) +
                                                           "/tests/programs/graph_gallery.qor")),
      0);
  const std::set<FamilyRoutine> families = check_documents(first, "program");
  for (FamilyRoutine f :
       {mean_plot_scene, diff_plot_scene, control_plot_scene, lines_plot_scene, fit_plot_scene,
        contour_fit_scene, box_fit_plot_scene, int_plot_scene, mosaic_fit_scene, or_plot_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
  EXPECT_GE(graphs_, 30u);
}

// The fit plots of each model shape, the diagnostics panel packed and
// unpacked, and the residual plots.
TEST_F(GraphGallery, FitAndDiagnosticsGraphsLeaveRoomForEveryText) {
  const size_t first = session().output().documents().size();
  const struct {
    const char* statements;
    bool limits;
    bool boxes;
  } fits[] = {
      {"model y = x;", true, false},                                  // fit
      {"model y = x z;", true, false},                                // conditional fit
      {"class twelve; model y = x twelve;", true, false},             // covariance, 12 groups
      {"class many; model y = many;", true, false},                   // one-way fit of 120 levels
      {"class many; model y = many;", false, true},                   // their box plot
      {"class two long; model y = two long two*long;", true, false},  // interaction
  };
  for (const auto& f : fits) {
    on_fit(f.statements, [&](PlotBuilder* b) {
      b->setters->set_max_group_levels(b, 20);
      b->setters->set_max_axis_levels(b, 200);
      if (f.limits) {
        b->setters->request_limits(b, 1);
        b->setters->request_limits(b, 2);
      }
      if (f.boxes) b->setters->set_box_flag(b);
      b->handlers->plot_run_fit_plots(b);
    });
  }
  on_fit("model y = x z;", [&](PlotBuilder* b) {
    b->setters->set_contour_display(b, 2);
    b->handlers->plot_run_fit_plots(b);
  });
  on_fit("model y = x z;", [&](PlotBuilder* b) { b->handlers->plot_run_diagnostics(b); });
  on_fit("class twelve; model y = x z twelve;", [&](PlotBuilder* b) {
    b->setters->set_option_k(b);
    b->handlers->plot_run_diagnostics(b);
  });
  const std::set<FamilyRoutine> families = check_documents(first, "fit");
  for (FamilyRoutine f :
       {fit_scene, conditional_fit_scene, contour_fit_scene, ancova_scene, fit_box_plot_scene,
        int_plot_scene, fit_summary_scene, diagnostics_cell_scene, residual_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
}

// Writes the data of the inset case to file: n rows of y = 1 + x - z / 2 + e
// with x, z uniform on [0, 10) and e the sum of three uniforms on [-1, 1),
// from one fixed seed of the standard's 64-bit Mersenne twister (the same
// file on every run).
void write_inset_data(const std::string& file, int n) {
  std::mt19937_64 rng(12345);
  const auto uniform = [&rng] { return static_cast<double>(rng() >> 11) * 0x1p-53; };
  std::ofstream out(file);
  out << "y,x,z\n";
  char line[96];
  for (int i = 0; i < n; ++i) {
    const double x = 10 * uniform(), z = 10 * uniform();
    const double e = 2 * (uniform() + uniform() + uniform()) - 3;
    std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f\n", 1 + x - z / 2 + e, x, z);
    out << line;
  }
}

// The diagnostics panel of a fit of 12,345 observations, drawn through
// PLOTS=DIAGNOSTICS: its inset prints the counts and the degrees of freedom
// whole, the statistics to four significant digits.
TEST_F(GraphGallery, DiagnosticsInsetPrintsCountsWhole) {
  const std::string dir = testing::TempDir() + "graph_gallery_inset";
  std::filesystem::create_directories(dir);
  write_inset_data(dir + "/inset.csv", 12345);
  ASSERT_EQ(qor::assign_library(session(), "galn", dir), "");
  const size_t first = session().output().documents().size();
  EXPECT_EQ(qor::run_program(session(),
                             "proc korvel data=galn.inset noprint plots=diagnostics; "
                             "model y = x z; run;"),
            0);
  EXPECT_EQ(check_documents(first, "inset"), std::set<FamilyRoutine>{fit_summary_scene});
  std::vector<std::string> inset;
  for (size_t d = first; d < session().output().documents().size(); ++d) {
    for (const Node* node : session().output().documents()[d]->nodes(Node::Kind::Graph)) {
      for (const GraphData& g : read_graph(*node)) {
        for (const Panel& p : graph_scene(g).panels) {
          inset.insert(inset.end(), p.inset.begin(), p.inset.end());
        }
      }
    }
  }
  ASSERT_EQ(inset.size(), 6u);
  EXPECT_EQ(inset[0], "Observations  12345");
  EXPECT_EQ(inset[1], "Parameters  3");
  EXPECT_EQ(inset[2], "Error DF  12342");
  // MSE 1 (the variance of e), R-square near 0.9: four significant digits.
  const std::regex four_digits(R"(([A-Za-z -]+)  (0|1)\.[0-9]{1,4})");
  for (size_t i = 3; i < 6; ++i) EXPECT_TRUE(std::regex_match(inset[i], four_digits)) << inset[i];
  EXPECT_EQ(inset[3].rfind("MSE  ", 0), 0u) << inset[3];
}

// The posterior-sample box plots and distribution panels of LS-means and
// estimates on the builder's fit of warpbreaks with R's parameter samples.
TEST_F(GraphGallery, SampleGraphsLeaveRoomForEveryText) {
  const kelvorin_test::FittedModelFixture f = kelvorin_test::warpbreaks_samples_fit();
  const size_t first = session().output().documents().size();
  EXPECT_EQ(kelvorin_test::run_statements_on_fit(
                session(), f,
                "lsmeans wool*tension / plots=(boxplot distplot);\n"
                "lsmeans tension / plots=(boxplot(orient=horizontal) distplot(normal));\n"
                "estimate 'L vs H' tension 1 0 -1, 'wool A vs B' wool 1 -1 / "
                "plots=(boxplot distplot);\n"),
            0);
  const std::set<FamilyRoutine> families = check_documents(first, "samples");
  for (FamilyRoutine f : {sample_box_plot_scene, sample_box_plot_horiz_scene, dist_panel_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
}

}  // namespace
