// Effect-plot graphs as a real step captures them, then drawn: the box plot
// of a classification X merges the observations and the fit rows, whose
// observation category is blank; the picture holds the classes only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace kelvorin_test
