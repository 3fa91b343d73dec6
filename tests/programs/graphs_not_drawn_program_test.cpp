// tests/programs/graphs_not_drawn.qor end to end: every graph a statement
// asks for and cannot draw is named by one note, and the graphs that are
// drawn come from their own data. The LS-means plots of an effect without
// an estimable LS-mean note that no row is left; an effect plot at a point
// where the fit cannot be evaluated (an empty cell of an interaction) names
// that point, in either order of the AT values, and with the observations
// shown it names the cell that holds none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;

using kelvorin_test::JsonDocumentView;

TEST(GraphsNotDrawnProgram, EachGraphLeftOutIsNotedOnce) {
  const auto r = kelvorin_test::run_test_program("graphs_not_drawn");
  ASSERT_EQ(r.status, 0) << r.output;
  const struct {
    const char* line;
    size_t count;
  } notes[] = {
      // The mean plot, the diffogram and the control plot of am, each by
      // the name the statement gives it.
      {"NOTE: The MEANPLOT of am is not drawn: none of its LS-means is estimable.", 1},
      {"NOTE: The DIFFPLOT of am is not drawn: none of its LS-means is estimable.", 1},
      {"NOTE: The CONTROLPLOT of am is not drawn: none of its LS-means is estimable.", 1},
      {"NOTE: The centre of the analysis of means is not estimable; the plot is not made.", 1},
      // The single plot and the first plot of each unpacked pair.
      {"WARNING: The fit cannot be evaluated at cyl=c8 gear=g4; the effect plot that shows it "
       "is not drawn.",
       3},
      {"NOTE: The effect plot at cyl=c8 gear=g4 is not drawn: no observation lies in its cell.", 1},
      // Said of a response whose fit has no point at all: not the case here.
      {"any point of the plots", 0},
  };
  for (const auto& n : notes)
    EXPECT_EQ(kelvorin_test::count_of(r.output, n.line), n.count) << n.line;

  const Json docs = Json::parse(r.json)["documents"];
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_TRUE(JsonDocumentView(&docs[0]).items("graph").empty());
  // One graph for each unpacked pair, at the point with data, drawn from
  // data with rows (not from the data an earlier graph left behind).
  const JsonDocumentView effect_plots(&docs[1]);
  const auto graphs = effect_plots.items("graph");
  const auto data = effect_plots.items("plot_data");
  ASSERT_EQ(graphs.size(), 3u);
  for (const Json* g : graphs) {
    EXPECT_NE(g->value("label", "").find("at cyl=c4 gear=g4"), std::string::npos) << *g;
    for (const Json& id : (*g)["data"]) {
      for (const Json* d : data) {
        if ((*d)["id"] == id) {
          EXPECT_FALSE((*d)["rows"].empty()) << "data " << id;
        }
      }
    }
  }
}

}  // namespace
