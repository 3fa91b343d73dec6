/*
 * Drives a plot builder and the host's output system for the tests, then reads the captured result
 * back as plain text. A test makes a builder, whose parent is the session's procedure object, and
 * may first create a data set under that same object. Once the builder has emitted its graphs, the
 * readers look up nodes in the session's current document and turn dynamics into "name=value"
 * strings. Expectations inside the helpers are nonfatal, so a failed host call is reported and the
 * helper carries on.
 */
#include "tests/effectplot/plot_builder_support.h"

#include "engine/output/object_call.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/host_objects.h"
#include "qorhost/output/output_system.h"

namespace kelvorin_test {

using qor::output::Node;

void PlotBuilderTest::SetUp() {
  // The drawing procedures are bound without naming a builder, so they outlast one; resetting them
  // for each test keeps one test's bindings out of the next.
  HostFixture::SetUp();
  // The drawing procedures as a builder finds them before the shell binds its own.
  plot_builder_bind_drawing(nullptr, nullptr, nullptr);
}

HostString* PlotBuilderTest::str(const char* t) {
  return wqStringFromText(t, static_cast<int32_t>(std::strlen(t)));
}

std::string PlotBuilderTest::text(const HostString* s) const {
  return s != nullptr ? s->text : std::string("<null>");
}

OutputObject* PlotBuilderTest::proc() { return session().output().procedure_object(); }

PlotBuilder* PlotBuilderTest::make_builder() {
  PlotBuilder* b = plot_builder_create(str("Stat.Test"));
  // A fatal assertion needs a void function, so a failed creation is reported here and null still
  // reaches the caller.
  EXPECT_NE(b, nullptr);
  if (b != nullptr) b->setters->set_parent(b, proc());
  return b;
}

OutputObject* PlotBuilderTest::plot_data(const char* name, const std::vector<double>& rows) {
  OutputAttribute create[] = {
      outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
      outattr::object(kKeyChild, nullptr),   outattr::object(kKeyObjectOut, nullptr),
      outattr::integer(kKeyCreateFlag, -1),  outattr::string(kKeyName, str(name)),
      outattr::string(kKeyLabel, str(name))};
  EXPECT_EQ(object_call_method(proc(), nullptr, kMethodCreate, 7, create), 0);
  auto* data = static_cast<OutputObject*>(outattr::pointer_value(create[2]));
  // Rows are emitted without attributes: the column is bound to this address, and each value
  // travels through it. Being static, it stays valid after the return, but every data set made
  // here shares it.
  static double cell = 0;
  OutputAttribute column[] = {outattr::integer(kKeyColumnType, kColumnDouble),
                              outattr::string(kKeyName, str("_X")),
                              outattr::address(kKeyValueAddress, &cell),
                              outattr::string(kKeyTemplate, str("GenericValue"))};
  EXPECT_EQ(object_call_method(data, nullptr, kMethodDefineColumn, 4, column), 0);
  EXPECT_EQ(object_call_method(data, nullptr, kMethodEndColumns, 0, nullptr), 0);
  OutputObject* ref = nullptr;
  // The first two entries share a key, so their order matters: the null one is read back after the
  // call as the object to publish, the second passes the data in.
  OutputAttribute reg[] = {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
                           outattr::string(kKeyTemplate, str("Stat.PQT.Phantom.Table")),
                           outattr::pair(kKeyPhantom, 0, 1),
                           outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &ref)};
  EXPECT_EQ(object_call_method(proc(), nullptr, kMethodRegister, 5, reg), 0);
  for (double v : rows) {
    cell = v;
    EXPECT_EQ(object_call_method(data, nullptr, kMethodEmitRow, 0, nullptr), 0);
  }
  EXPECT_EQ(object_call_method(data, nullptr, kMethodClose, 0, nullptr), 0);
  OutputAttribute publish[] = {outattr::object(kKeyObject, outattr::pointer_value(reg[0]))};
  EXPECT_EQ(object_call_method(proc(), nullptr, kMethodPublish, 1, publish), 0);
  return ref;
}

const Node* PlotBuilderTest::data_table(size_t index) {
  const auto tables = session().output().current()->nodes(Node::Kind::Table);
  // An index past the last table gives null.
  return index < tables.size() ? tables[index] : nullptr;
}

size_t PlotBuilderTest::data_table_count() {
  return session().output().current()->nodes(Node::Kind::Table).size();
}

std::vector<const Node*> PlotBuilderTest::graphs() {
  return session().output().current()->nodes(Node::Kind::Graph);
}

std::vector<std::string> PlotBuilderTest::dynamics(const Node* graph) {
  std::vector<std::string> out;
  for (const auto& d : graph->dynamics) out.push_back(d.name + "=" + d.value.as_text());
  return out;
}

std::vector<std::string> PlotBuilderTest::pairs(const OutputAttribute* list, int32_t count) {
  std::vector<std::string> out;
  // The count is of attributes, two to a pair: 4 gives two strings, an odd last entry is dropped,
  // and with 0 the list may be null.
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const auto* name = static_cast<const HostString*>(outattr::pointer_value(list[i]));
    const OutputAttribute& v = list[i + 1];
    std::string value;
    if (v.type == kAttrString) {
      const auto* s = static_cast<const HostString*>(outattr::pointer_value(v));
      value = s != nullptr ? s->text : "<null>";
    } else if (v.type == kAttrDouble) {
      // The host's number text gives "0.1", where std::to_string would give "0.100000".
      value = qor::output::Value::of_double(outattr::double_value(v)).as_text();
    } else {
      value = std::to_string(outattr::int_value(v));
    }
    EXPECT_EQ(list[i].key, kKeyDynamicName);
    EXPECT_EQ(v.key, kKeyValue);
    out.push_back((name != nullptr ? name->text : "<null>") + "=" + value);
  }
  return out;
}

}  // namespace kelvorin_test
