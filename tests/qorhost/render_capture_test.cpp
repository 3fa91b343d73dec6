// A grouped box plot captured by the host's output system as the engine sends
// it (plot data registered as phantom data, method 4660 with its one data
// object under 2829, the grouping column under 4662 and the groups per graph
// under 4661, the dynamics as a list under 174), then drawn: one graph per
// block of groups.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/output/object_call.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "tests/qorhost/render_support.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;

// Shortens the calls of the capture protocol: str() builds the host strings the attributes carry,
// proc() is the object that creates the data and takes the graph, and call() sends one method with
// its attributes.
class RenderCaptureTest : public HostFixture {
 protected:
  OutputObject* proc() { return session().output().procedure_object(); }
  HostString* str(const char* text) {
    return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
  }
  // The list is taken by non-const reference because a method may write its result into an entry,
  // as create does with the new object. An empty list goes in as count 0 with a null pointer.
  int32_t call(OutputObject* object, int32_t method, std::vector<OutputAttribute>& attrs) {
    return object_call_method(object, nullptr, method, static_cast<int64_t>(attrs.size()),
                              attrs.empty() ? nullptr : attrs.data());
  }
};

TEST_F(RenderCaptureTest, GroupedBoxPlotIsSplitIntoGraphsOfItsGroups) {
  // The kKeyChild entry goes in null and comes back holding the new data object. It is read as
  // table[2], so its position must not move.
  std::vector<OutputAttribute> table{outattr::text(kKeyCategory, "rvt", 3),
                                     outattr::text(kKeyKind, "data", 4),
                                     outattr::object(kKeyChild, nullptr),
                                     outattr::integer(kKeyCreateFlag, -1),
                                     outattr::string(kKeyName, str("EstPanelData")),
                                     outattr::string(kKeyLabel, str("Data"))};
  ASSERT_EQ(call(proc(), kMethodCreate, table), 0);
  OutputObject* data = static_cast<OutputObject*>(outattr::pointer_value(table[2]));
  // The columns are bound to the addresses of these variables. Each emitted row takes the values
  // they hold at that moment, so they must stay in place until the last row.
  static double estimate = 0;
  static char group[8];
  static int32_t sample = 0;
  std::vector<OutputAttribute> estimate_column = {outattr::integer(kKeyColumnType, kColumnDouble),
                                                  outattr::string(kKeyName, str("Estimate")),
                                                  outattr::address(kKeyValueAddress, &estimate)};
  ASSERT_EQ(call(data, kMethodDefineColumn, estimate_column), 0);
  // The width must match the 8-byte buffer, which is filled with blanks and has no terminator.
  std::vector<OutputAttribute> group_column = {
      outattr::integer(kKeyColumnType, kColumnChar), outattr::string(kKeyName, str("Group")),
      outattr::address(kKeyValueAddress, group), outattr::integer(kKeyWidth, 8)};
  ASSERT_EQ(call(data, kMethodDefineColumn, group_column), 0);
  std::vector<OutputAttribute> sample_column = {outattr::integer(kKeyColumnType, kColumnCount),
                                                outattr::string(kKeyName, str("Sample")),
                                                outattr::address(kKeyValueAddress, &sample)};
  ASSERT_EQ(call(data, kMethodDefineColumn, sample_column), 0);
  std::vector<OutputAttribute> none;
  ASSERT_EQ(call(data, kMethodEndColumns, none), 0);
  // A named value of the data, later given again by the graph.
  std::vector<OutputAttribute> named_value = {outattr::string(kKeyDynamicName, str("_TITLE")),
                                              outattr::string(kKeyValue, str("old"))};
  ASSERT_EQ(call(data, kMethodSetDynamics, named_value), 0);
  // Its address goes in with the registration and its value is passed on by the graph call, so the
  // graph's attributes must be built after kMethodRegister has returned.
  void* data_ref = nullptr;
  std::vector<OutputAttribute> registration = {
      outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
      outattr::string(kKeyTemplate, str("Stat.PQT.Phantom.BoxPlotData")),
      outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &data_ref),
      outattr::pair(kKeyPhantom, 0, 1)};
  ASSERT_EQ(call(proc(), kMethodRegister, registration), 0);
  // Deliberately out of order: the expected graphs follow first appearance, {g3, g1}, {g5, g2},
  // {g4}, where sorted names would give {g1, g2}, {g3, g4}, {g5}.
  const char* groups[] = {"g3", "g1", "g5", "g2", "g4"};
  // Every sample emits one row per group, so a group's 20 rows are scattered and the split has to
  // gather them. Values run from k * 10 to k * 10 + 3: g5 (k = 2) spans 20 to 23.
  for (int s = 1; s <= 20; ++s) {
    for (int k = 0; k < 5; ++k) {
      estimate = k * 10 + (s % 7) * 0.5;
      // Blanks clear the whole field first, since only two characters are copied. The tick labels
      // are expected without this padding.
      std::memset(group, ' ', sizeof group);
      std::memcpy(group, groups[k], 2);
      sample = s;
      ASSERT_EQ(call(data, kMethodEmitRow, none), 0);
    }
  }
  ASSERT_EQ(call(data, kMethodClose, none), 0);

  // A flat list of alternating names and values, so the length given below is 8 entries for four
  // dynamics.
  OutputAttribute list[] = {outattr::string(kKeyDynamicName, str("_TITLE")),
                            outattr::string(kKeyValue, str("Samples")),
                            outattr::string(kKeyDynamicName, str("_DATALABEL")),
                            outattr::string(kKeyValue, str("Sample")),
                            outattr::string(kKeyDynamicName, str("_XVAR")),
                            outattr::string(kKeyValue, str("Group")),
                            outattr::string(kKeyDynamicName, str("_YVAR")),
                            outattr::string(kKeyValue, str("Estimate"))};
  // The 2 under kKeyDynamicsCount is the number of groups per graph, not of dynamics. Five groups
  // taken two at a time give graphs of 2, 2 and 1.
  std::vector<OutputAttribute> graph = {
      outattr::string(kKeyName, str("BoxPlot")),
      outattr::string(kKeyLabel, str("Samples")),
      outattr::string(kKeyLabel2, str("Box Plot")),
      outattr::string(kKeyTemplate, str("Stat.QPO.Graphics.SampleBoxPlot")),
      outattr::pointer(kKeyGraphArray, kAttrString, data_ref),
      outattr::string(kKeyGroupDynamic, str("Group")),
      outattr::integer(kKeyDynamicsCount, 2),
      outattr::array(kKeyGraphPart, kAttrPlotRecord, 8, list)};
  ASSERT_EQ(call(proc(), kMethodGraphDynamics, graph), 0);

  const auto& docs = session().output().documents();
  ASSERT_FALSE(docs.empty());
  // The call leaves a single graph node; the split into three happens only when read_graph reads
  // it.
  const auto graphs = docs.back()->nodes(Node::Kind::Graph);
  ASSERT_EQ(graphs.size(), 1u);
  const std::vector<qor::render::GraphData> parts = qor::render::read_graph(*graphs[0]);
  ASSERT_EQ(parts.size(), 3u);
  const std::vector<std::vector<std::string>> want = {{"g3", "g1"}, {"g5", "g2"}, {"g4"}};
  for (size_t i = 0; i < parts.size(); ++i) {
    // The graph's own _TITLE wins over the "old" one set on the data.
    EXPECT_EQ(parts[i].title(), "Samples");
    const qor::render::Scene s = qor::render::graph_scene(parts[i]);
    ASSERT_EQ(s.panels.size(), 1u);
    EXPECT_EQ(s.panels[0].x.tick_labels, want[i]) << i;
    // One box per group, so the last graph has a single Rect.
    EXPECT_EQ(s.panels[0].count(qor::render::MarkKind::Rect), want[i].size());
  }
  const std::string dir = fresh_directory("captured_graphs");
  std::string error;
  ASSERT_TRUE(qor::render::write_graph_files(docs, dir, qor::render::ImageFormat::Svg, &error))
      << error;
  // Every directory entry is counted, so a stray file fails the test as surely as a lost graph.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    EXPECT_TRUE(xmllint_accepts(read_file(e.path().string()))) << e.path();
  }
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace kelvorin_test
