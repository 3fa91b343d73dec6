// The host's capture of graph records it cannot use: data that this step did
// not make, a data attribute of the wrong type, a counted array without its
// entries. Each gives an output error status and captures no graph.
#include <gtest/gtest.h>

#include "engine/output/object_call.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "tests/effectplot/plot_builder_support.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;

// Every record carries three attributes: a usable name, the case's own attribute and a usable
// dynamics list. The name and list are shown to be acceptable by the last loop, so a refusal can
// only come from the attribute in the middle.
TEST_F(PlotBuilderTest, GraphRecordsTheHostCannotUseAreRefused) {
  OutputObject* data = plot_data("PhantomObs", {1});
  // The address of this local is non-null but belongs to no output object, so it stands for data
  // the host has never seen.
  double stranger = 0;
  void* unknown[] = {&stranger};
  void* known[] = {data};
  // One dynamic takes two attributes, its name and its value, which is why the list is passed with
  // a count of 2 and reads back as the single entry "_A=1".
  OutputAttribute dyn[] = {outattr::string(kKeyDynamicName, str("_A")),
                           outattr::real(kKeyValue, 1)};
  struct Case {
    const char* what;
    int32_t method;
    OutputAttribute data;
    int32_t status;
  };
  // The type is judged before the value: under kKeyGraphValue a null address is an unknown object,
  // but a null string is the wrong type. A count of 2 with a null array is a bad value.
  const Case cases[] = {
      {"cells naming an unknown object", kMethodCreateGraph,
       outattr::array(kKeyGraphArray, kAttrArray, 1, unknown), kOutputUnknownObject},
      {"members naming an unknown object", kMethodCreateGraph,
       outattr::array(kKeyPhantomArray, kAttrArray, 1, unknown), kOutputUnknownObject},
      {"a data object that is unknown", kMethodCreateGraph,
       outattr::address(kKeyGraphValue, &stranger), kOutputUnknownObject},
      {"no data object", kMethodCreateGraph, outattr::address(kKeyGraphValue, nullptr),
       kOutputUnknownObject},
      {"a box plot's data that is unknown", kMethodGraphDynamics,
       outattr::pointer(kKeyGraphArray, kAttrString, &stranger), kOutputUnknownObject},
      {"a data text naming an unknown object", kMethodCreateGraph,
       outattr::object(kKeyGraphText2979, &stranger), kOutputUnknownObject},
      {"cells without their array", kMethodCreateGraph,
       outattr::array(kKeyGraphArray, kAttrArray, 2, nullptr), kOutputBadValue},
      {"a dynamics list without its array", kMethodCreateGraph,
       outattr::array(kKeyGraphPart, kAttrPlotRecord, 2, nullptr), kOutputBadValue},
      {"members as a dynamics list", kMethodCreateGraph,
       outattr::array(kKeyPhantomArray, kAttrPlotRecord, 1, known), kOutputWrongType},
      {"cells as a number", kMethodCreateGraph, outattr::integer(kKeyGraphArray, 1),
       kOutputWrongType},
      {"a data object as a string", kMethodCreateGraph, outattr::string(kKeyGraphValue, nullptr),
       kOutputWrongType},
  };
  for (const Case& c : cases) {
    // In the case that uses kKeyGraphPart itself, the key occurs twice, and the usable list that
    // follows must not hide the bad one.
    OutputAttribute a[] = {outattr::string(kKeyName, str("Bad")), c.data,
                           outattr::array(kKeyGraphPart, kAttrPlotRecord, 2, dyn)};
    EXPECT_EQ(object_call_method(proc(), nullptr, c.method, 3, a), c.status) << c.what;
  }
  // Checked once after the loop, since a graph captured by any case would still be in the list.
  EXPECT_TRUE(graphs().empty());

  // The same records naming data of this step are captured.
  const Node* table = data_table(0);
  // The data can be named through an array of cells or directly by address, and both must lead to
  // the same table.
  for (OutputAttribute d : {outattr::array(kKeyGraphArray, kAttrArray, 1, known),
                            outattr::address(kKeyGraphValue, data)}) {
    OutputAttribute a[] = {outattr::string(kKeyName, str("Good")), d,
                           outattr::array(kKeyGraphPart, kAttrPlotRecord, 2, dyn)};
    EXPECT_EQ(object_call_method(proc(), nullptr, kMethodCreateGraph, 3, a), 0);
    // Each pass adds a graph, so the newest one is at the back.
    EXPECT_EQ(graphs().back()->data, (std::vector<const Node*>{table}));
    EXPECT_EQ(dynamics(graphs().back()), (std::vector<std::string>{"_A=1"}));
  }
}

}  // namespace
}  // namespace kelvorin_test
