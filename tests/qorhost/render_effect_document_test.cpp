// Effect-plot graphs as a real step captures them, then drawn: the box plot
// of a classification X merges the observations and the fit rows, whose
// observation category is blank; the picture holds the classes only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/output/output_system.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;
using namespace qor::render;

class RenderEffectDocument : public HostFixture {
 protected:
  // Runs the statements on REF.MTCARS_WLM and gives the step's graphs.
  std::vector<const Node*> graphs(const std::string& statements) {
    const int failed = run_korvel_fit(
        session(), "REF", std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs",
        "proc korvel data=ref.mtcars_wlm; " + statements + " run;", [](EngineContext*) {});
    EXPECT_EQ(failed, 0) << statements;
    return session().output().current()->nodes(Node::Kind::Graph);
  }
};

TEST_F(RenderEffectDocument, BoxPlotShowsOnlyTheClasses) {
  const std::vector<const Node*> g =
      graphs("class cyl; model mpg = wt cyl; effectplot box(x=cyl);");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->name, "BoxFitPlot");
  const std::vector<GraphData> parts = read_graph(*g[0]);
  ASSERT_EQ(parts.size(), 1u);
  const Scene s = graph_scene(parts[0]);
  ASSERT_EQ(s.panels.size(), 1u);
  const Panel& p = s.panels[0];
  std::vector<std::string> classes = p.x.tick_labels;
  for (std::string& t : classes) t.erase(t.find_last_not_of(' ') + 1);
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string>{"c4", "c6", "c8"}));
  EXPECT_EQ(p.x.max - p.x.min, 3.0);  // [0.5, 3.5]
  EXPECT_EQ(p.count(MarkKind::Rect), 3u);
}

// A logistic fit of the 0/1 response am: on the linear-predictor scale an
// observation has no finite value and the plot data hold it beyond the view
// ends; the picture draws it at the lower (am 0) or upper (am 1) end of the
// fitted range, so the axis spans the fit and not +-20.8. On the
// probability scale (ILINK) the observations stay at 0 and 1.
TEST_F(RenderEffectDocument, LogisticObservationsOnTheScaleOfThePlot) {
  struct Case {
    const char* statements;
    bool probability;
    bool interaction;  // the predictions are markers too, the observations grey
  };
  const Case cases[] = {
      {"model am = wt / dist=binomial; effectplot fit(x=wt) / obs;", false, false},
      {"class cyl; model am = cyl / dist=binomial; effectplot interaction(x=cyl) / obs;", false,
       true},
      {"model am = wt / dist=binomial; effectplot fit(x=wt) / obs ilink;", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    const std::vector<const Node*> g = graphs(c.statements);
    ASSERT_EQ(g.size(), 1u);
    const std::vector<GraphData> parts = read_graph(*g[0]);
    ASSERT_EQ(parts.size(), 1u);
    const Scene s = graph_scene(parts[0]);
    ASSERT_EQ(s.panels.size(), 1u);
    const Panel& p = s.panels[0];
    // The fitted range: the curve, the bands, the predictions (full markers).
    double lo = 1e300, hi = -1e300;
    std::vector<double> observed;
    for (const Mark& m : p.marks) {
      const bool obs = m.kind == MarkKind::Marker && (!c.interaction || m.stroke == colors::kGrey);
      for (const auto& [x, y] : m.points) {
        if (obs) {
          observed.push_back(y);
        } else if (std::isfinite(y)) {
          lo = std::min(lo, y);
          hi = std::max(hi, y);
        }
      }
    }
    ASSERT_EQ(observed.size(), 32u);
    const double low = c.probability ? 0.0 : lo, high = c.probability ? 1.0 : hi;
    EXPECT_EQ(std::count(observed.begin(), observed.end(), low), 19) << "am 0";
    EXPECT_EQ(std::count(observed.begin(), observed.end(), high), 13) << "am 1";
    Axis fitted;
    fit_axis(&fitted, low, high);
    EXPECT_EQ(p.y.min, fitted.min) << "the axis is the fitted range's";
    EXPECT_EQ(p.y.max, fitted.max);
  }
}

// The box plot of the same response on the linear-predictor scale: every
// observation lies beyond the view ends, so no box is drawn (a box of events
// at +20.8 and non-events at -20.8 would say nothing of the data); the
// predictions with their limits set the axis, and the note says that the
// boxes leave the observations out. On the probability scale the boxes of
// the 0/1 observations are drawn.
TEST_F(RenderEffectDocument, LogisticBoxPlotLeavesObservationsBeyondTheEndsOut) {
  const struct {
    const char* statements;
    size_t boxes;
  } cases[] = {
      {"class cyl; model am = cyl / dist=binomial; effectplot box(x=cyl);", 0},
      {"class cyl; model am = cyl / dist=binomial; effectplot box(x=cyl) / ilink;", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    const size_t noted = message_args(kMessageGroupEngine, 654).size();
    const size_t drawn_at_ends = message_args(kMessageGroupEngine, 586).size();
    const std::vector<const Node*> g = graphs(c.statements);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(message_args(kMessageGroupEngine, 654).size(), noted + (c.boxes == 0 ? 1 : 0));
    EXPECT_EQ(message_args(kMessageGroupEngine, 586).size(), drawn_at_ends);
    const std::vector<GraphData> parts = read_graph(*g[0]);
    ASSERT_EQ(parts.size(), 1u);
    const Scene s = graph_scene(parts[0]);
    ASSERT_EQ(s.panels.size(), 1u);
    const Panel& p = s.panels[0];
    EXPECT_EQ(p.count(MarkKind::Rect), c.boxes);
    double lo = 1e300, hi = -1e300;
    for (const Mark& m : p.marks) {
      for (const auto& [x, y] : m.points) {
        if (m.kind == MarkKind::Text || !std::isfinite(y)) continue;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
    }
    Axis drawn;
    fit_axis(&drawn, lo, hi);
    EXPECT_EQ(p.y.min, drawn.min) << "the axis spans what is drawn";
    EXPECT_EQ(p.y.max, drawn.max);
    EXPECT_LT(p.y.max - p.y.min, 30.0);
  }
}

}  // namespace
}  // namespace kelvorin_test
