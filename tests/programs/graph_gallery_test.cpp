// The graph gallery, drawn by the renderer's own layout step and read back
// from it: every graph of tests/programs/graph_gallery.qor (the LS-means and
// effect-plot families over classifications of 2, 12 and 120 levels, level
// texts of 200 characters and non-ASCII texts), the fit plots, diagnostics
// and residual plots drawn through the plot builder on KORVEL fits of the
// same data, and the posterior-sample plots on the builder's sampled fit.
// For each graph: every text lies inside the page, no two tick labels overlap
// each other nor any text outside the plot areas, every legend entry has its
// text and swatch, each axis drawn with tick labels has its title, and the
// footnotes the engine handed over are drawn. Then what particular graphs
// say: plot requests drawn as asked or left out with a note in the
// statement's words (and silence for graphs nobody asked for), the value
// axis of LS-means by the scale it shows, the title of a logistic fit by
// group, the colour scale of a contour plot, and the diffogram's level
// labels and segments. With KELVORIN_GALLERY_PNG set to a directory, the
// graphs are also written there as PNG files, to be looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "effectplot/plot_builder.h"
#include "host/message_numbers.h"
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

// A graph as drawn: its data, its scene and the layout of the scene.
struct Drawn {
  GraphData g;
  Scene s;
  Layout l;
};

// The texts of a role in the layout.
std::vector<std::string> texts_of(const Layout& l, TextRole role) {
  std::vector<std::string> out;
  for (const PlacedText& t : l.texts) {
    if (t.role == role) out.push_back(t.run.text);
  }
  return out;
}

// The one text of a role (empty when there is none or more than one).
std::string text_of(const Layout& l, TextRole role) {
  const std::vector<std::string> all = texts_of(l, role);
  return all.size() == 1 ? all[0] : std::string();
}

// The graphs named `name` whose label is `label`.
std::vector<const Drawn*> graphs_labelled(const std::vector<Drawn>& drawn, const std::string& name,
                                          const std::string& label) {
  std::vector<const Drawn*> out;
  for (const Drawn& d : drawn) {
    if (d.g.name == name && d.g.label == label) out.push_back(&d);
  }
  return out;
}

class GraphGallery : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::register_builtin_procedures();
    ASSERT_EQ(
        qor::assign_library(session(), "gal", std::string(KELVORIN_REFERENCE_DIR) + "/gallery"),
        "");
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
  }

  // The texts of the messages (group, number) issued so far.
  std::vector<std::string> notes(int32_t group, int32_t number) const {
    std::vector<std::string> out;
    for (const qor::MessageRecord& m : log().find(group, number)) out.push_back(m.text);
    return out;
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
          Layout l = layout_scene(s, &setter);
          check_layout(g, s, l);
          drawn_.push_back({g, s, std::move(l)});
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
  std::vector<Drawn> drawn_;  // every graph checked, in order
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
        contour_fit_scene, box_fit_plot_scene, int_plot_scene, mosaic_fit_scene}) {
    EXPECT_EQ(families.count(f), 1u);
  }
  EXPECT_GE(graphs_, 30u);

  // A SLICE's mean plot: one per slice, its means drawn, and no table of
  // the means, which SLICE shows only when asked.
  for (size_t d = first; d < session().output().documents().size(); ++d) {
    for (const Node* t : session().output().documents()[d]->nodes(Node::Kind::Table)) {
      EXPECT_NE(t->name, "Slices");
    }
  }
  for (const char* slice : {"two Zürich-Süd", "two Ørsted Ålborg"}) {
    const std::string label =
        std::string("Mean Plot of y for two*twelve (") + slice + ") With 95% Confidence Limits.";
    const auto plots = graphs_labelled(drawn_, "MeanPlot", label);
    EXPECT_EQ(plots.size(), 1u) << label;
    if (plots.size() != 1) continue;
    EXPECT_EQ(plots[0]->s.panels.at(0).count(MarkKind::Marker), 12u) << label;
    EXPECT_EQ(texts_of(plots[0]->l, TextRole::XTick).size(), 12u) << label;
  }
  // PLOTBY= without SLICEBY=: one mean plot of every level, and a note
  // naming the options.
  EXPECT_EQ(graphs_labelled(drawn_, "MeanPlot", "Mean Plot of y for two*twelve").size(), 1u);
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgPanelWithoutSlice),
            std::vector<std::string>{"PLOTBY= of the MEANPLOT needs SLICEBY=; PLOTBY= is ignored "
                                     "and one mean plot is drawn."});
  // Posterior-sample plots on a fit without samples: named with the
  // statement; the statement's default graph (its mean plot) is drawn.
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgSamplePlotsNoSamples),
            std::vector<std::string>{"The fit has no posterior samples: the BOXPLOT and DISTPLOT "
                                     "of the LSMEANS statement cannot be drawn."});
  // STEPDOWN: no confidence limits for a diffogram. Said once where a
  // DIFFPLOT was asked for, not at all where it was not; no other LS-means
  // graph of the program is left out.
  EXPECT_EQ(notes(kMessageGroupEngine, kMsgDiffogramStepdown),
            std::vector<std::string>{"The DIFFPLOT of the LSMEANS statement is not drawn: "
                                     "STEPDOWN gives the differences no confidence limits."});
  for (int32_t number : {kMsgPlotNoRowLeft, kMsgPlotNoReference, kMsgPlotNoLimits}) {
    EXPECT_EQ(log().count(kMessageGroupLevelTexts, number), 0u) << number;
  }

  // The value axis of LS-means by the scale they are on: the identity
  // scale of a normal fit; the linear predictor of a link; the mean, or the
  // probability of the event, with ILINK; events/trials by both variables.
  const struct {
    const char* label;
    const char* axis;
  } scales[] = {
      {"Mean Plot of y for twelve With 95% Confidence Limits.", "y LS-Mean"},
      {"Mean Plot of ok for two With 95% Confidence Limits.", "ok LS-Mean (Linear Predictor)"},
      {"Mean Plot of Probability of ok for two With 95% Confidence Limits.", "Probability of ok"},
      {"Mean Plot of Mean of ncases for agegp With 95% Confidence Limits.", "Mean of ncases"},
      {"Mean Plot of ncases/n for agegp With 95% Confidence Limits.",
       "ncases/n LS-Mean (Linear Predictor)"},
      {"Mean Plot of Probability of ncases for agegp With 95% Confidence Limits.",
       "Probability of ncases"},
  };
  for (const auto& c : scales) {
    const auto plots = graphs_labelled(drawn_, "MeanPlot", c.label);
    EXPECT_FALSE(plots.empty()) << c.label;
    if (plots.empty()) continue;
    EXPECT_EQ(text_of(plots[0]->l, TextRole::YTitle), c.axis) << c.label;
  }

  // The fit lines of a logistic fit by group are titled by what they show.
  const auto by_group = graphs_labelled(drawn_, "ANCOVAPlot", "Fit Plot for ok by x and two");
  EXPECT_EQ(by_group.size(), 1u);
  for (const Drawn* d : by_group) EXPECT_EQ(text_of(d->l, TextRole::Title), "Fit Plot by Group");

  // A contour plot's legend is its colour scale: the two ends and values
  // between them, rising, each in its own colour.
  bool contour = false;
  for (const Drawn& d : drawn_) {
    if (d.g.name != "ContourFitPlot") continue;
    contour = true;
    const std::vector<LegendEntry>& legend = d.s.legend;
    EXPECT_GE(legend.size(), 4u);
    for (size_t i = 1; i < legend.size(); ++i) {
      EXPECT_LT(std::stod(legend[i - 1].text), std::stod(legend[i].text));
      EXPECT_FALSE(legend[i - 1].color == legend[i].color);
    }
  }
  EXPECT_TRUE(contour);

  // Diffograms: every one of 12 levels labelled on both level axes, where
  // the room allows it (a label moved off its tick joined to it by a leader
  // line); at 12 and 120 levels every segment inside the frame.
  for (const char* effect : {"twelve", "many"}) {
    const auto plots = graphs_labelled(drawn_, "DiffPlot",
                                       std::string("Differences of y Means for ") + effect +
                                           " with Tukey-Kramer Adjustment, Alpha = 0.05");
    EXPECT_EQ(plots.size(), 1u) << effect;
    if (plots.size() != 1) continue;
    const Drawn& d = *plots[0];
    const Panel& p = d.s.panels.at(0);
    const Box& a = d.l.areas.at(0);
    if (std::string(effect) == "twelve") {
      for (TextRole role : {TextRole::X2Tick, TextRole::Y2Tick}) {
        std::vector<std::string> labels = texts_of(d.l, role);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels.size(), 12u);
        if (labels.empty()) continue;
        EXPECT_EQ(labels.front(), "Group 01 μ-level");
        EXPECT_EQ(std::unique(labels.begin(), labels.end()), labels.end());
      }
      EXPECT_FALSE(d.l.leaders.empty());
    }
    size_t segments = 0;
    for (const Mark& m : p.marks) {
      if (m.kind != MarkKind::Segment || m.width < 1.5) continue;
      ++segments;
      for (const auto& [vx, vy] : m.points) {
        const double px = a.x + axis_fraction(p.x, vx) * a.w;
        const double py = a.bottom() - axis_fraction(p.y, vy) * a.h;
        EXPECT_TRUE(px >= a.x && px <= a.right() && py >= a.y && py <= a.bottom())
            << effect << " segment end (" << vx << ", " << vy << ")";
      }
    }
    EXPECT_EQ(segments, std::string(effect) == "twelve" ? 66u : 7140u) << effect;
  }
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
