// The host's output system beyond the table routines: labelled values, BY
// lines and titles, plot data and graphs, generic queries, objects of an
// ended step, wide tables in panels, and qor's --json and --csv.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "host/services.h"
#include "host/status.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace kelvorin_test {
namespace {

using qor::output::Value;

// Compares with the golden file, or writes it when KELVORIN_WRITE_GOLDEN is set.
void expect_golden(const std::string& text, const std::string& name) {
  const std::string path = std::string(KELVORIN_SOURCE_DIR) + "/tests/output/golden/" + name;
  // The temporary stream closes at the end of its statement, so the comparison below reads the
  // complete new file. In a writing run it therefore checks the round trip through the file, not
  // the earlier contents.
  if (std::getenv("KELVORIN_WRITE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << text;
  }
  EXPECT_EQ(text, read_file(path)) << name;
}

class HostOutputTest : public HostFixture {
 protected:
  // Fetched anew at each use, because every step has a procedure object of its own and one kept
  // from an earlier step refuses calls.
  OutputObject* proc() { return session().output().procedure_object(); }
  DocumentView doc() { return captured_document(session()); }
  HostString* str(const char* text) {
    return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
  }
  // The list is taken by non-const reference because methods write results into it, such as the
  // object made by a create call. An empty list is passed as a null pointer with count 0.
  int32_t call(OutputObject* object, int32_t method, std::vector<OutputAttribute>& attrs) {
    return object_call_method(object, nullptr, method, static_cast<int64_t>(attrs.size()),
                              attrs.empty() ? nullptr : attrs.data());
  }
  // A table made with method 147, as the engine's routines make one.
  OutputObject* new_table(const char* name) {
    // The child attribute goes in as null and comes back holding the new table. It is read as
    // a[2], so its place in this list must not change without changing the return below.
    std::vector<OutputAttribute> a{
        outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
        outattr::object(kKeyChild, nullptr),   outattr::integer(kKeyCreateFlag, -1),
        outattr::string(kKeyName, str(name)),  outattr::string(kKeyLabel, str(name))};
    // EXPECT rather than ASSERT: the fatal form returns without a value and cannot be used in a
    // function that returns a pointer.
    EXPECT_EQ(call(proc(), kMethodCreate, a), 0);
    return static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  }
};

// The same method takes a string, an integer and a real, and each value keeps its own kind in the
// table's list of values.
TEST_F(HostOutputTest, LabelledValuesAreRowsOfLabelAndValue) {
  OutputObject* t = new_table("Details");
  std::vector<OutputAttribute> a{outattr::string(kKeyLabel, str("Method")),
                                 outattr::string(kKeyValue, str("Simulated"))};
  EXPECT_EQ(call(t, kMethodLabelledValue, a), 0);
  a = {outattr::string(kKeyLabel, str("Samples")), outattr::integer(kKeyValue, 12605, kAttrRowInt)};
  EXPECT_EQ(call(t, kMethodLabelledValue, a), 0);
  // Width 6 and 3 decimals are for the display only: the stored number stays 0.05, and the CSV
  // below shows 0.05 rather than 0.050.
  a = {outattr::string(kKeyLabel, str("Alpha")), outattr::real(kKeyValue, 0.05),
       outattr::integer(kKeyFormatWidth, 6), outattr::integer(kKeyDecimals, 3)};
  EXPECT_EQ(call(t, kMethodLabelledValue, a), 0);
  const auto& values = doc().table("Details").node().values;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].value.text, "Simulated");
  EXPECT_EQ(values[1].value.integer, 12605);
  EXPECT_EQ(values[2].value.number, 0.05);
  EXPECT_EQ(qor::output::table_csv(doc().table("Details").node()),
            "Label,Value\nMethod,Simulated\nSamples,12605\nAlpha,0.05\n");
  // A label alone is not enough; the call is refused for the missing value.
  a = {outattr::string(kKeyLabel, str("No value"))};
  EXPECT_EQ(call(t, kMethodLabelledValue, a), kOutputMissingAttribute);
}

// Named values set on a table (method 316): a name takes the value that
// follows it; a name given only a label keeps the label's text; a value
// given after the label wins; a label before any name is no named value.
TEST_F(HostOutputTest, NamedValuesTakeTheirValueOrTheirLabel) {
  // The list covers each case in order. "alphaval" takes 95, "halpha" has only a label and takes
  // its text, and "both" takes the 3 that follows its label. "bare" has neither and is dropped, so
  // four names give three dynamics.
  OutputObject* t = new_table("Named");
  std::vector<OutputAttribute> a{outattr::string(kKeyLabel, str("Not a named value")),
                                 outattr::string(kKeyDynamicName, str("alphaval")),
                                 outattr::real(kKeyValue, 95.0),
                                 outattr::string(kKeyDynamicName, str("halpha")),
                                 outattr::string(kKeyLabel, str("Simulated Quantile")),
                                 outattr::string(kKeyDynamicName, str("both")),
                                 outattr::string(kKeyLabel, str("label")),
                                 outattr::integer(kKeyValue, 3),
                                 outattr::string(kKeyDynamicName, str("bare"))};
  EXPECT_EQ(call(t, kMethodSetDynamics, a), 0);
  const auto& dynamics = doc().table("Named").node().dynamics;
  ASSERT_EQ(dynamics.size(), 3u);
  EXPECT_EQ(dynamics[0].name, "alphaval");
  EXPECT_EQ(dynamics[0].value.number, 95.0);
  EXPECT_EQ(dynamics[1].name, "halpha");
  EXPECT_EQ(dynamics[1].value.text, "Simulated Quantile");
  EXPECT_EQ(dynamics[2].name, "both");
  EXPECT_EQ(dynamics[2].value.integer, 3);
}

TEST_F(HostOutputTest, ByLineIsTakenFromTheTitlesAndCarriedByLaterTables) {
  // The line is found below an ordinary title and a blank one, and its dashes and surrounding
  // blanks are removed, which leaves "Site=North".
  session().titles().lines = {"Study", "", "----------- Site=North -----------"};
  std::vector<OutputAttribute> none;
  EXPECT_EQ(call(proc(), kMethodByLine, none), 0);
  // Made after the BY line, since the line is carried by the tables that follow it.
  new_table("After");
  const auto by_lines = doc().document().nodes(qor::output::Node::Kind::ByLine);
  ASSERT_EQ(by_lines.size(), 1u);
  EXPECT_EQ(by_lines[0]->text, "Site=North");
  EXPECT_EQ(doc().table("After").node().by_line, "Site=North");
}

// The calls run in the order define, register, emit rows, close, publish, and then a graph refers
// to the data. The graph and the publish call go through the registration, not through the table
// object itself.
TEST_F(HostOutputTest, PlotDataAndGraphsAreCaptured) {
  OutputObject* data = new_table("PhantomFit");
  // The column binds this address and not a value, so the variable must stay in place until the
  // last row is emitted.
  static double x = 0;
  std::vector<OutputAttribute> a{
      outattr::integer(kKeyColumnType, kColumnDouble), outattr::string(kKeyName, str("_XCONT1")),
      outattr::address(kKeyValueAddress, &x), outattr::string(kKeyTemplate, str("GenericValue"))};
  EXPECT_EQ(call(data, kMethodDefineColumn, a), 0);
  std::vector<OutputAttribute> none;
  EXPECT_EQ(call(data, kMethodEndColumns, none), 0);
  void* data_ref = nullptr;
  // The two kKeyObject entries differ by position: the first, null, receives the registration, and
  // the second names the table being registered. The work area entry passes the address of
  // data_ref, which is filled with the same registration.
  a = {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
       outattr::string(kKeyTemplate, str("Stat.PQT.Phantom.Table")),
       outattr::pair(kKeyPhantom, 0, 1),
       outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &data_ref)};
  EXPECT_EQ(call(proc(), kMethodRegister, a), 0);
  void* registration = outattr::pointer_value(a[0]);
  ASSERT_NE(registration, nullptr);
  EXPECT_EQ(data_ref, registration);  // the slot names the data for graphs
  for (double v : {1.0, 2.0, 3.0}) {
    // The assignment must come before the emit, which reads x through the bound address; this is
    // how one variable gives the rows 1, 2 and 3.
    x = v;
    EXPECT_EQ(call(data, kMethodEmitRow, none), 0);
  }
  EXPECT_EQ(call(data, kMethodClose, none), 0);
  a = {outattr::object(kKeyObject, registration)};
  EXPECT_EQ(call(proc(), kMethodPublish, a), 0);

  // A graph drawing that data, with inline dynamics and a dynamics list.
  OutputAttribute list[] = {
      outattr::string(kKeyDynamicName, str("_XVAR")), outattr::string(kKeyValue, str("_XCONT1")),
      outattr::string(kKeyDynamicName, str("_ALPHA")), outattr::real(kKeyValue, 0.05)};
  // The graph array holds references to registrations, one cell for each data set drawn; here it
  // is the value the host left in data_ref.
  void* cells[] = {data_ref};
  // Dynamics arrive in two ways. DummyZregScalar is a name and value directly in this list, while
  // _XVAR and _ALPHA come in a nested list whose count, 4, is the number of attributes and not of
  // pairs. All three can be looked up on the graph afterwards.
  a = {outattr::string(kKeyName, str("FitPlot")),
       outattr::string(kKeyLabel, str("Fit Plot")),
       outattr::string(kKeyTemplate, str("QPO.Graphics.FitPlot")),
       outattr::array(kKeyGraphArray, kAttrArray, 1, cells),
       outattr::string(kKeyDynamicName, str("DummyZregScalar")),
       outattr::integer(kKeyValue, 1),
       outattr::array(kKeyGraphPart, kAttrPlotRecord, 4, list)};
  EXPECT_EQ(call(proc(), kMethodCreateGraph, a), 0);

  const TableView v = doc().table("PhantomFit");
  EXPECT_TRUE(v.node().plot_data);
  EXPECT_EQ(v.numbers("_XCONT1"), (std::vector<double>{1, 2, 3}));
  const auto graphs = doc().document().nodes(qor::output::Node::Kind::Graph);
  ASSERT_EQ(graphs.size(), 1u);
  EXPECT_EQ(graphs[0]->name, "FitPlot");
  EXPECT_EQ(graphs[0]->template_name, "QPO.Graphics.FitPlot");
  // The graph records the data by table name, found from the registration pointer it was given.
  EXPECT_EQ(graphs[0]->data_names(), (std::vector<std::string>{"PhantomFit"}));
  ASSERT_NE(graphs[0]->dynamic("_XVAR"), nullptr);
  EXPECT_EQ(graphs[0]->dynamic("_XVAR")->text, "_XCONT1");
  EXPECT_EQ(graphs[0]->dynamic("_ALPHA")->number, 0.05);
  EXPECT_EQ(graphs[0]->dynamic("DummyZregScalar")->integer, 1);
}

// Plot data from several data sets: the rows of each under the union of
// their columns; a column a set lacks is null in its rows.
TEST_F(HostOutputTest, CombinedPlotDataUnitesColumnsByName) {
  struct Source {
    const char* name;
    std::vector<const char*> columns;
    std::vector<std::vector<double>> rows;
  };
  // The two sets share only _X, so each has one column that the other lacks.
  const Source sources[] = {
      {"PhantomObs", {"_X", "_Y"}, {{1, 10}, {2, 20}}},
      {"PhantomFit", {"_X", "_PRED"}, {{1.5, 15}}},
  };
  std::vector<void*> refs;
  std::vector<OutputAttribute> none;
  for (const Source& src : sources) {
    OutputObject* data = new_table(src.name);
    // One buffer serves both sources. That works because the rows of the first table are captured
    // at each emit and the table is closed before the second one binds the same addresses. It has
    // two cells, so a source may have no more than two columns.
    static double cells[2];
    for (size_t j = 0; j < src.columns.size(); ++j) {
      std::vector<OutputAttribute> a{outattr::integer(kKeyColumnType, kColumnDouble),
                                     outattr::string(kKeyName, str(src.columns[j])),
                                     outattr::address(kKeyValueAddress, &cells[j])};
      ASSERT_EQ(call(data, kMethodDefineColumn, a), 0);
    }
    ASSERT_EQ(call(data, kMethodEndColumns, none), 0);
    void* ref = nullptr;
    std::vector<OutputAttribute> reg{
        outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
        outattr::string(kKeyTemplate, str("Stat.PQT.Phantom.Table")),
        outattr::pair(kKeyPhantom, 0, 1), outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &ref)};
    ASSERT_EQ(call(proc(), kMethodRegister, reg), 0);
    for (const auto& row : src.rows) {
      // The row's values go into the bound cells first, since the emit reads them from there.
      std::copy(row.begin(), row.end(), cells);
      ASSERT_EQ(call(data, kMethodEmitRow, none), 0);
    }
    ASSERT_EQ(call(data, kMethodClose, none), 0);
    // The order of this list decides the order of the combined rows: first the two of PhantomObs,
    // then the one of PhantomFit.
    refs.push_back(ref);
  }
  void* combined = nullptr;
  std::vector<OutputAttribute> a{outattr::string(kKeyName, str("PhantomAll")),
                                 outattr::string(kKeyLabel, str("PhantomAll")),
                                 outattr::array(kKeyGraphArray, kAttrArray, 2, refs.data()),
                                 outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &combined)};
  ASSERT_EQ(call(proc(), kMethodPhantom, a), 0);
  ASSERT_NE(combined, nullptr);
  const TableView all = doc().table("PhantomAll");
  // Columns appear in the order they are first met: _X and _Y from the first set, then _PRED from
  // the second. The shared _X is not repeated, so its values run 1, 2, 1.5 over the three rows.
  EXPECT_EQ(all.column_names(), (std::vector<std::string>{"_X", "_Y", "_PRED"}));
  EXPECT_EQ(all.numbers("_X"), (std::vector<double>{1, 2, 1.5}));
  // A null cell reads as empty text, so the text alone cannot tell it from an empty string; the
  // is_null check below settles that.
  EXPECT_EQ(all.texts("_Y"), (std::vector<std::string>{"10", "20", ""}));
  EXPECT_EQ(all.texts("_PRED"), (std::vector<std::string>{"", "", "15"}));
  EXPECT_TRUE(all.value(2, "_Y").is_null());
  // A graph drawing the combined data names it.
  void* cells[] = {combined};
  // The combined data can be used like a single registration, through the pointer left in the work
  // area slot.
  a = {outattr::string(kKeyName, str("BoxPlot")),
       outattr::array(kKeyGraphArray, kAttrArray, 1, cells)};
  ASSERT_EQ(call(proc(), kMethodCreateGraph, a), 0);
  EXPECT_EQ(doc().document().nodes(qor::output::Node::Kind::Graph)[0]->data_names(),
            (std::vector<std::string>{"PhantomAll"}));
  // Data that is not a registration of this step is refused.
  void* bogus[] = {&a};
  // The pointer is valid memory but not a registration, so the host has to recognise its own
  // registrations. The refused call must not leave a half-made table behind, which the lookup of
  // "Bad" checks.
  a = {outattr::string(kKeyName, str("Bad")), outattr::array(kKeyGraphArray, kAttrArray, 1, bogus),
       outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &combined)};
  EXPECT_EQ(call(proc(), kMethodPhantom, a), kOutputUnknownObject);
  EXPECT_EQ(doc().tables("Bad").size(), 0u);
}

// Numbers in CSV cells and numeric macro variables take their shortest exact
// text: 10 is "10", never "1e+01".
TEST_F(HostOutputTest, NumbersTakeTheirShortestExactText) {
  // 0.1 + 0.2 needs 17 digits to read back as the same double, so it is not shortened to 0.3.
  // Whole numbers such as 123456789012 stay without an exponent, while 1e300 and 1e-7 take one.
  const std::pair<double, const char*> cases[] = {
      {10, "10"},        {12345, "12345"},
      {0.5, "0.5"},      {-0.25, "-0.25"},
      {1e300, "1e+300"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-07"},   {123456789012.0, "123456789012"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(qor::output::Value::of_double(value).as_text(), text);
    // The 7 is the length of the name "NUMTEXT". The same symbol is set again for each case, so
    // each read also shows that the earlier text was replaced.
    wqSymbolSetNumber(&session().symbols(), "NUMTEXT", 7, value, 78, 0);
    EXPECT_EQ(session().symbol("NUMTEXT").value_or(""), text);
  }
}

TEST_F(HostOutputTest, QueriesSetsAndKindsTheHostDoesNotKnow) {
  // Graphics are on: the query's second field is 1.
  OutputAttribute q[] = {outattr::pair(kKeyGraphics, 0, 0)};
  // The pair starts with 0 in its second field, so the 1 read below must have been written by the
  // query.
  EXPECT_EQ(object_query_attributes(proc(), 1, q), 0);
  EXPECT_EQ(outattr::second_int(q[0]), 1);
  // A key that can be passed but not queried; a kind of child not built.
  OutputAttribute q2[] = {outattr::integer(kKeyDecimals, 0)};
  EXPECT_EQ(object_query_attributes(proc(), 1, q2), kOutputNotAvailable);
  std::vector<OutputAttribute> a{outattr::text(kKeyCategory, "rvt", 3),
                                 outattr::text(kKeyKind, "picture", 7),
                                 outattr::object(kKeyChild, nullptr)};
  // A refused create leaves the child attribute null, so a caller cannot pick up a stale object.
  EXPECT_EQ(call(proc(), kMethodCreate, a), kOutputNotAvailable);
  EXPECT_EQ(outattr::pointer_value(a[2]), nullptr);
  // Setting the second label and table options through the set entry.
  OutputObject* t = new_table("Options");
  OutputAttribute s[] = {outattr::string(kKeyLabel2, str("Label two")),
                         outattr::integer(kKeyTableOption332, 1)};
  EXPECT_EQ(object_set_attributes(t, 2, s), 0);
  EXPECT_EQ(doc().table("Options").node().label2, "Label two");
  EXPECT_EQ(doc().table("Options").node().options.at(332), 1);
  // The two refusals, of the query and of the create, each log one internal error. The successful
  // calls add none.
  EXPECT_EQ(log().count(qor::kGroupHost, qor::kMsgInternalError), 2u);
}

// Format streams: the host's own formats are selected and need no saving; a
// format it does not know cannot be selected (quietly); saving with no format
// selected is refused.
TEST_F(HostOutputTest, FormatStreamsSelectTheHostsOwnFormats) {
  std::vector<OutputAttribute> a{outattr::text(kKeyCategory, "Format", 6),
                                 outattr::text(kKeyKind, "Stream", 6),
                                 outattr::object(kKeyChild, nullptr)};
  ASSERT_EQ(call(proc(), kMethodCreate, a), 0);
  auto* stream = static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  ASSERT_NE(stream, nullptr);
  // The list ends with the two refused names, the unknown one and the empty one, so no format is
  // selected when the save is tried further down.
  const std::pair<const char*, bool> formats[] = {{"BEST", true}, {"DATETIME", true}, {"$", true},
                                                  {"F", true},    {"MYFMT", false},   {"", false}};
  for (const auto& [name, selectable] : formats) {
    a = {outattr::text(kKeyName, name, static_cast<int64_t>(std::strlen(name)))};
    const int32_t st = call(stream, kMethodFormatSelect, a);
    if (selectable) {
      EXPECT_EQ(st, 0) << name;
    } else {
      // The mask drops bits 22 to 30 of the status and compares the rest. The cast to unsigned
      // makes this work on the bit pattern whatever the sign of the code.
      EXPECT_EQ(static_cast<uint32_t>(st) & 0x803FFFFFu, 0x1222B5u) << name;
    }
  }
  OutputAttribute q[] = {outattr::pair(kKeyFormatNoSave, 0, 0)};
  EXPECT_EQ(object_query_attributes(stream, 1, q), 0);
  // The second field started as 0; a nonzero answer says that the format needs no saving.
  EXPECT_NE(outattr::second_int(q[0]), 0);
  // Checked here, before the save is tried, so the count covers exactly the selections and the
  // query: the two refused names logged nothing.
  EXPECT_EQ(log().count(qor::kGroupHost, qor::kMsgInternalError), 0u);
  // The length 15 counts the escaped backslash as one character: 9 for "_formats_", 1 for the
  // backslash and 5 for "MYFMT".
  a = {outattr::pointer(kKeyStoreHandle, kAttrVariable, nullptr),
       outattr::text(kKeyName, "_formats_\\MYFMT", 15)};
  EXPECT_EQ(call(stream, kMethodFormatSave, a), kOutputWrongState);
  EXPECT_EQ(object_end(stream), 0);
  // Once ended, the stream answers with the wrong-state code instead of the unknown-format status
  // it gave above.
  EXPECT_EQ(call(stream, kMethodFormatSelect, a), kOutputWrongState);
  // The document object a reading store makes.
  a = {outattr::text(kKeyCategory, "RVT", 3), outattr::text(kKeyKind, "DOCUMENT", 8),
       outattr::object(kKeyChild, nullptr)};
  // The kind is accepted here in capitals, and the object adds no table to the captured document.
  ASSERT_EQ(call(proc(), kMethodCreate, a), 0);
  EXPECT_EQ(object_end(static_cast<OutputObject*>(outattr::pointer_value(a[2]))), 0);
  EXPECT_TRUE(doc().table_names().empty());
}

TEST_F(HostOutputTest, ObjectsOfAnEndedStepRefuseEveryCall) {
  OutputObject* t = new_table("Old");
  // Both pointers are kept across the end of the step on purpose. The calls below still reach the
  // old objects, so ended objects have to stay addressable and know that their step is over.
  OutputObject* old_proc = proc();
  session().end_step();
  session().begin_step();
  std::vector<OutputAttribute> none;
  EXPECT_EQ(call(t, kMethodEndColumns, none), kOutputWrongState);
  EXPECT_EQ(call(old_proc, kMethodTextLine, none), kOutputWrongState);
  EXPECT_NE(proc(), old_proc);
  // Each step has its own document, kept in step order. The table "Old" stays readable in the
  // first one, while doc() now shows the new, empty one.
  ASSERT_EQ(session().output().documents().size(), 2u);
  EXPECT_EQ(session().output().documents()[0]->tables("Old").size(), 1u);
  EXPECT_TRUE(doc().table_names().empty());
}

// A table wider than the line wraps into panels; each panel repeats the
// leading character columns. Labelled values, text lines and groups as a
// person reads them.
TEST_F(HostOutputTest, WideTableListingWrapsIntoPanels) {
  // One local struct holds every bound value; it is refilled before each emit and has to outlive
  // the last one.
  OutputTable t{};
  t.parent = proc();
  struct {
    char level[6];
    double values[8];
  } row;
  OutputObject* group = nullptr;
  // The group opens before the table is defined and ends after the text line, so both belong to
  // it.
  outtab_group_begin(&t, &group, "Wide", 495);
  outtab_define(&t, nullptr, "Wide Table", 10, "WideTable", 0);
  outtab_add_char_column_templated(&t, 6, row.level, "Level", 5, "Level", "Var");
  const char* names[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"};
  for (int j = 0; j < 8; ++j) {
    outtab_add_double_column_templated(&t, &row.values[j], names[j],
                                       static_cast<int32_t>(std::strlen(names[j])), 0, 0, names[j],
                                       "Col");
  }
  outtab_set_template(&t, "QPO.WideTable", nullptr);
  outtab_end_columns(&t);
  for (int i = 0; i < 3; ++i) {
    // Each literal is exactly six characters, padded with blanks, because the field has no
    // terminator and the column is six wide.
    std::memcpy(row.level, i == 0 ? "low   " : i == 1 ? "middle" : "high  ", 6);
    for (int j = 0; j < 8; ++j) {
      // Row 0 runs from 1000/3 = 333.33 down to 1000/10 = 100 and row 2 from 1000 down to 300, so
      // no two cells of a row are equal and a column placed in the wrong panel shows in the
      // listing.
      row.values[j] = (i + 1) * 1000.0 / (j + 3);
    }
    outtab_emit_row(&t);
  }
  outtab_close(&t);
  // The note is 23 characters long. It is added after the table is closed but before the group
  // ends.
  outtab_add_text_line(&t, 23, "A note after the table.", 0);
  outtab_group_end(&t, group);
  // The line is 60 characters wide, too narrow for the level column and eight numeric columns side
  // by side.
  expect_golden(qor::output::render_listing(doc().document(), 60), "wide_table.txt");
}

// Each column type reads its bound value in its own way at the emit.
TEST_F(HostOutputTest, EveryColumnTypeReadsItsBoundValue) {
  static char letter = 'Y';
  static int32_t integer = -7;
  static int32_t count = 12;
  static double real = 0.125;
  static char text[8] = {'a', 'b', 'c', ' ', ' ', ' ', ' ', ' '};
  static HostString* string = nullptr;
  // The string column binds the address of this pointer rather than the string, so the host
  // follows one more step to reach the text.
  string = str("host text");
  // In these cases only the character column needs a width: it has no terminator, so 8 says how
  // much to read. Its trailing blanks are dropped, and "abc" is expected.
  struct Case {
    int32_t type;
    const void* address;
    int32_t width;
    Value want;
  };
  const Case cases[] = {
      {kColumnLetter, &letter, 0, Value::of_text("Y")},
      {kColumnInt, &integer, 0, Value::of_int(-7)},
      {kColumnCount, &count, 0, Value::of_int(12)},
      {kColumnDouble, &real, 0, Value::of_double(0.125)},
      {kColumnChar, text, 8, Value::of_text("abc")},
      {kColumnString, &string, 0, Value::of_text("host text")},
      {kColumnDouble, nullptr, 0, Value{}},  // a null address reads as null
  };
  OutputObject* t = new_table("Types");
  int k = 0;
  for (const Case& c : cases) {
    // Names are made from the position, C0 to C6, so the checks below can find the column of each
    // case by its index.
    const std::string name = "C" + std::to_string(k++);
    std::vector<OutputAttribute> a{
        outattr::integer(kKeyColumnType, c.type), outattr::string(kKeyName, str(name.c_str())),
        outattr::address(kKeyValueAddress, c.address), outattr::integer(kKeyWidth, c.width)};
    ASSERT_EQ(call(t, kMethodDefineColumn, a), 0) << name;
  }
  std::vector<OutputAttribute> none;
  ASSERT_EQ(call(t, kMethodEndColumns, none), 0);
  ASSERT_EQ(call(t, kMethodEmitRow, none), 0);
  const TableView v = doc().table("Types");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(v.value(0, "C" + std::to_string(i)), cases[i].want) << i;
  }
}

// A long table repeats its column headers after every page of rows.
TEST_F(HostOutputTest, LongTableRepeatsItsHeaders) {
  OutputTable t{};
  t.parent = proc();
  // The loop variable is itself the bound column, so each emit picks up the current n without a
  // copy; square has to be set before the emit.
  static int32_t n;
  static double square;
  outtab_define(&t, nullptr, "Squares", 7, "Squares", 0);
  outtab_add_int_column(&t, &n, 0, "N", 3);
  outtab_add_double_column(&t, &square, 0, "Square");
  outtab_set_template(&t, "QPO.Squares", nullptr);
  outtab_end_columns(&t);
  for (n = 1; n <= 5; ++n) {
    square = n * n;
    outtab_emit_row(&t);
  }
  outtab_close(&t);
  // With pages of two rows, the five rows fall into groups of 2, 2 and 1, so the last page is a
  // partial one.
  expect_golden(qor::output::render_listing(doc().document(), 40, 2), "long_table.txt");
}

// This runs the built command in a process of its own, so it needs no session and no fixture.
TEST(QorOutputOptions, JsonAndCsvOfEveryStep) {
  // The process id keeps test processes running at the same time out of each other's files. A
  // directory left by an earlier run is removed first, so that old output cannot satisfy the
  // checks.
  const std::string dir = ::testing::TempDir() + "/kelvorin_qor_out_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string json_path = dir + "/run.json";
  // The doubled backslashes reach the shell as \n, which printf turns into line ends. The final
  // "-" makes the command read the program from the pipe.
  const CommandResult r =
      run_command("printf 'proc qpo; run;\\nproc qpo; run;\\n' | " + std::string(QOR_BINARY) +
                  " --json " + json_path + " --csv " + dir + "/tables -");
  EXPECT_EQ(r.status, 0) << r.output;
  const auto json = nlohmann::json::parse(read_file(json_path));
  // Each step has its document even though neither names any data. Steps are numbered from 1, so
  // the document at index 1 carries step 2.
  ASSERT_EQ(json["documents"].size(), 2u);
  EXPECT_EQ(json["documents"][0]["procedure"], "QPO");
  EXPECT_EQ(json["documents"][1]["step"], 2);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/tables"));
  // A JSON file that cannot be written is an error of the command.
  const CommandResult bad = run_command("printf 'proc qpo; run;\\n' | " + std::string(QOR_BINARY) +
                                        " --json " + dir + "/no/such/dir/x.json -");
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find("cannot write"), std::string::npos) << bad.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvorin_test
