// The output-table routines against the host's real output system: what the
// captured document holds after each routine, the renderings of a small
// table, and the bad calls the host refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/output/item_set.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "host/datasets.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "host/step_abort.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace kelvorin_test {
namespace {

using qor::output::Value;

// Splits CSV text (RFC 4180 quoting, records ending in a line feed) into
// records of fields.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Parsing starts with one open record, and each line feed outside quotes closes a record and
  // opens another. The text must end in a line feed, because the record still open at the end is
  // dropped: "a,b\n" gives {a, b} and an empty record, which pop_back removes.
  std::vector<std::vector<std::string>> records(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Two quotes in a row inside a quoted field stand for one, so both are consumed here. This
      // test has to come before the one for a closing quote, or "z, ""w""" would end its field at
      // the first inner quote.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Inside quotes a comma or a line feed is part of the field and separates nothing.
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      records.back().push_back(field);
      field.clear();
      records.emplace_back();
    } else {
      field += c;
    }
  }
  records.pop_back();  // after the last line end
  return records;
}

class OutputTablesTest : public HostFixture {
 protected:
  // An output table on the step's procedure output object.
  OutputTable table() {
    // The state starts zeroed, with no titles and no BY context. A test sets those fields before
    // calling the routine that reads them.
    OutputTable t{};
    t.parent = session().output().procedure_object();
    return t;
  }
  DocumentView doc() { return captured_document(session()); }
  // Refused host calls leave such a line in the log, so a count of 0 shows that the host accepted
  // the calls of a test.
  size_t internal_errors() const { return log().count(qor::kGroupHost, qor::kMsgInternalError); }
  HostString* str(const char* text) {
    return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
  }
};

// The row buffer of the small table: the columns point into it.
struct EstimateRow {
  // The text is padded with blanks and has no terminator. Its size has to match the width of 10
  // given when the column is added.
  char effect[10];
  double estimate;
  int32_t df;
  double probt;
};

// Overwrites the bound buffer in place. The blanks are laid down first so that no tail of a longer
// earlier value survives: "x" after "Intercept" leaves "x" and nine blanks. The effect must fit in
// 10 characters, as its length is not checked.
void set_row(EstimateRow* r, const char* effect, double estimate, int32_t df, double probt) {
  std::memset(r->effect, ' ', sizeof r->effect);
  std::memcpy(r->effect, effect, std::strlen(effect));
  r->estimate = estimate;
  r->df = df;
  r->probt = probt;
}

// Builds the small table every renderer test reads.
void make_small_table(OutputTable* t, HostString* title) {
  // Static storage keeps the addresses given to the columns valid after this function returns.
  // Each call binds the same buffer again.
  static EstimateRow row;
  // The calls must keep this order: define, add the columns, end the columns, emit the rows,
  // close. The host refuses a row before the end of the columns, and one after the close.
  outtab_define(t, nullptr, "Parameter Estimates", 19, "ParameterEstimates", 0);
  outtab_add_char_column_templated(t, 10, row.effect, "Effect", 6, "Effect", "Var");
  outtab_add_double_column_templated(t, &row.estimate, "Estimate", 8, 0, 8, "Estimate", "Est");
  outtab_add_int_column(t, &row.df, 0, "DF", 3);
  outtab_add_double_column(t, &row.probt, 0, "Probt");
  outtab_set_template(t, "QPO.ParameterEstimates", nullptr);
  outtab_end_columns(t);
  // The host reads the bound values at each emit: the same buffer holds
  // different values for each row.
  set_row(&row, "Intercept", 1.5, 10, 0.0123);
  outtab_emit_row(t);
  set_row(&row, "x", -0.25, 10, missing::ordinary());
  outtab_emit_row(t);
  set_row(&row, "z, \"w\"", 12345.678, 9, missing::letter('A'));
  outtab_emit_row(t);
  // The title is put in place after the rows and just before the close. It may be null for a
  // caller that wants none.
  t->title = title;
  outtab_close(t);
}

TEST_F(OutputTablesTest, RowsHoldTheBoundValuesOfTheirEmit) {
  OutputTable t = table();
  make_small_table(&t, nullptr);
  // The view is looked up by the table's name, the fifth argument of outtab_define, while the
  // label is a separate text.
  const TableView pe = doc().table("ParameterEstimates");
  EXPECT_EQ(pe.label(), "Parameter Estimates");
  EXPECT_EQ(pe.column_names(), (std::vector<std::string>{"Effect", "Estimate", "DF", "Probt"}));
  EXPECT_EQ(pe.texts("Effect"), (std::vector<std::string>{"Intercept", "x", "z, \"w\""}));
  EXPECT_EQ(pe.numbers("Estimate"), (std::vector<double>{1.5, -0.25, 12345.678}));
  // The expected integers are written as doubles because numbers() compares every numeric column
  // in that form. That the column keeps its integer type is checked in the JSON test.
  EXPECT_EQ(pe.numbers("DF"), (std::vector<double>{10, 10, 9}));
  EXPECT_EQ(pe.value(1, "Probt").kind, Value::Kind::Missing);
  EXPECT_EQ(pe.text(1, "Probt"), ".");
  // A special missing value keeps its letter in its text, which sets .A apart from the ordinary
  // missing value in row 1.
  EXPECT_EQ(pe.text(2, "Probt"), ".A");
  EXPECT_EQ(pe.node().template_name, "QPO.ParameterEstimates");
  EXPECT_TRUE(pe.node().published);
  EXPECT_EQ(pe.node().state, qor::output::Node::TableState::Closed);
  EXPECT_EQ(pe.column("DF").format, "BEST");
  // The width 3 is the last argument given to outtab_add_int_column.
  EXPECT_EQ(pe.column("DF").format_width, 3);
  EXPECT_EQ(pe.column("Effect").template_name, "Var");
  EXPECT_EQ(internal_errors(), 0u);
}

TEST_F(OutputTablesTest, ListingMatchesItsGoldenText) {
  OutputTable t = table();
  // The title lines include an empty one in the middle, so the golden text also covers how a blank
  // title line is laid out.
  session().titles().lines = {"The Study", "", "Second line"};
  make_small_table(&t, str("Model 1"));
  const std::string listing =
      qor::output::render_listing(doc().document(), session().output().line_width());
  const std::string golden_path =
      std::string(KELVORIN_SOURCE_DIR) + "/tests/output/golden/small_table.txt";
  // With this variable set, the golden file is rewritten before it is read, so the comparison
  // below cannot fail on a changed listing. Run once more without it to get a real check, after
  // reading the difference in the file.
  if (std::getenv("KELVORIN_WRITE_GOLDEN") != nullptr) {
    std::ofstream(golden_path, std::ios::binary) << listing;
  }
  EXPECT_EQ(listing, read_file(golden_path));
}

TEST_F(OutputTablesTest, JsonHoldsTypedValues) {
  OutputTable t = table();
  make_small_table(&t, nullptr);
  const auto json = nlohmann::json::parse(qor::output::render_json(session().output().documents()));
  // back() takes the last document, the one this test has just written to.
  const auto& items = json["documents"].back()["items"];
  ASSERT_EQ(items.size(), 1u);
  const auto& pe = items[0];
  EXPECT_EQ(pe["type"], "table");
  EXPECT_EQ(pe["name"], "ParameterEstimates");
  EXPECT_EQ(pe["columns"][1]["type"], "double");
  EXPECT_EQ(pe["columns"][2]["type"], "integer");
  const auto& rows = pe["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0][1].is_number_float());
  EXPECT_EQ(rows[0][1].get<double>(), 1.5);
  EXPECT_TRUE(rows[0][2].is_number_integer());
  EXPECT_EQ(rows[2][1].get<double>(), 12345.678);
  // Missing values appear as strings in a column whose other values are numbers, so a reader of
  // the JSON must test the type of a cell before converting it.
  EXPECT_EQ(rows[1][3], ".");
  EXPECT_EQ(rows[2][3], ".A");
  EXPECT_EQ(rows[2][0], "z, \"w\"");
  // The title passed in was null. This dynamic comes from the label given to outtab_define.
  EXPECT_EQ(pe["dynamics"]["Title"], "Parameter Estimates");
  EXPECT_EQ(pe["dynamics"]["FirstSpace"], 1);
}

TEST_F(OutputTablesTest, CsvFileReadsBackAsTheTable) {
  OutputTable t = table();
  make_small_table(&t, nullptr);
  // The process id keeps test processes that run at the same time out of each other's directory.
  // Files left by an earlier run are removed first.
  const std::string dir = ::testing::TempDir() + "/kelvorin_csv_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(qor::output::write_csv_tables(session().output().documents(), dir, &error)) << error;
  const auto records = parse_csv(read_file(dir + "/1.STEP.ParameterEstimates.csv"));
  // One header record and three rows. The parser has undone the quoting, so the third effect
  // compares equal to the text that was set, comma and quotes included.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"Effect", "Estimate", "DF", "Probt"}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"Intercept", "1.5", "10", "0.0123"}));
  // Missing numbers, ordinary and special, are NA.
  EXPECT_EQ(records[2], (std::vector<std::string>{"x", "-0.25", "10", "NA"}));
  EXPECT_EQ(records[3], (std::vector<std::string>{"z, \"w\"", "12345.678", "9", "NA"}));
  std::filesystem::remove_all(dir);
}

TEST_F(OutputTablesTest, CsvFileNamesStayInsideTheDirectory) {
  OutputTable t = table();
  outtab_define(&t, nullptr, "x", 1, "../../escape", 0);
  outtab_set_template(&t, "T", nullptr);
  outtab_end_columns(&t);
  outtab_close(&t);
  // The same name is defined a second time so that two tables compete for one file name. This one
  // is not closed and has no rows, but a file is still expected for it.
  outtab_define(&t, nullptr, "x", 1, "../../escape", 0);
  const std::string dir = ::testing::TempDir() + "/kelvorin_csvname_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::string error;
  ASSERT_TRUE(qor::output::write_csv_tables(session().output().documents(), dir, &error)) << error;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator gives no fixed order. After sorting, the file with ".2" comes first,
  // since '2' sorts before the 'c' of "csv".
  std::sort(names.begin(), names.end());
  // Each slash of "../../escape" has become an underscore, which leaves a plain file name with no
  // path in it. The second table of that name gets ".2" before the extension.
  EXPECT_EQ(names,
            (std::vector<std::string>{"1.STEP..._.._escape.2.csv", "1.STEP..._.._escape.csv"}));
  std::filesystem::remove_all(dir);
}

// outtab_define: the label's sources, the "Title" dynamic, the table options
// and the second title.
TEST_F(OutputTablesTest, DefineTakesItsLabelAndOptions) {
  struct Case {
    const char* object;  // label object text, or null
    const char* text;    // label text, or null
    // With a text this is its length, so "Text label" with 4 gives "Text". Without one it is a
    // catalogue message number. A negative number gives the same message text as its positive twin
    // but no "Title" dynamic. When there is a label object, it wins over the text.
    int32_t length_or_message;
    // Option 0 sets nothing, -1 sets key 332 to 1, and 7 sets key 333 to 7 and key 336 to 1.
    int32_t option;
    const char* label;
    bool title;
    std::map<int32_t, int32_t> options;
  };
  // The expected text is fetched from the catalogue, so a change of its wording does not break the
  // test.
  const char* m495 = qor::catalogue_find(505, 495)->text;
  const Case cases[] = {
      {"Object label", "ignored", 7, 0, "Object label", true, {}},
      {nullptr, "Text label", 4, -1, "Text", true, {{332, 1}}},
      {nullptr, nullptr, 495, 7, m495, true, {{333, 7}, {336, 1}}},
      {nullptr, nullptr, -495, 0, m495, false, {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    OutputTable t = table();
    const std::string name = "T" + std::to_string(k++);
    outtab_define(&t, c.object != nullptr ? str(c.object) : nullptr, c.text, c.length_or_message,
                  name.c_str(), c.option);
    const TableView v = doc().table(name);
    EXPECT_EQ(v.label(), c.label) << name;
    // This has to stop the test on a mismatch, because the next check dereferences the dynamic
    // when a title is expected.
    ASSERT_EQ(v.dynamic("Title") != nullptr, c.title) << name;
    if (c.title) {
      EXPECT_EQ(v.dynamic("Title")->text, c.label) << name;
    }
    EXPECT_EQ(v.node().options, c.options) << name;
    ASSERT_NE(v.dynamic("FirstSpace"), nullptr);
    EXPECT_EQ(v.dynamic("FirstSpace")->integer, 1) << name;
    EXPECT_EQ(v.dynamic("Title2"), nullptr) << name;
  }
  OutputTable t = table();
  // The second title must be in the state before the define, which is the call that writes it.
  // With a second title, FirstSpace drops from 1 to 0.
  t.title2 = str("Second title");
  outtab_define(&t, nullptr, "L", 1, "WithTitle2", 0);
  const TableView v = doc().table("WithTitle2");
  ASSERT_NE(v.dynamic("Title2"), nullptr);
  EXPECT_EQ(v.dynamic("Title2")->text, "Second title");
  EXPECT_EQ(v.dynamic("FirstSpace")->integer, 0);
}

// The descriptor keeps the name by pointer, so the string has to outlive it. A nonzero var_number
// marks a variable of the data, and the identifying columns leave out a variable whose number is
// 0.
VariableDescriptor variable(const char* name, uint8_t type, int32_t length) {
  VariableDescriptor v{};
  v.name = name;
  v.name_length = static_cast<int16_t>(std::strlen(name));
  v.type = type;
  v.length = length;
  v.display_width = length;
  v.var_number = 1;
  return v;
}

// A stored model with BY variables: one ByVar column per BY variable before
// the handler's own, bound to the raw slots of the BY value buffer.
TEST_F(OutputTablesTest, StoredByVariablesBecomeLeadingColumns) {
  VariableDescriptor year = variable("Year", kVarNumeric, 8);
  VariableDescriptor site = variable("Site", kVarCharacter, 8);
  VariableDescriptor* by_vars[] = {&year, &site};
  // Slots: Year raw (8), Year formatted (12 -> 16), Site raw (8), Site formatted (8).
  int32_t offsets[] = {0, 8, 24, 32};
  int32_t widths[] = {8, 12, 8, 8};
  // The last slot starts at 32 and is 8 long, so the data ends at 40. The extra byte holds the
  // terminator.
  char buffer[41];
  // Blanks fill the unused ends of the slots, and the lengths expected below depend on them:
  // "North" in its slot of 8 trims to 5.
  std::memset(buffer, ' ', sizeof buffer);
  const double y = 2024;
  std::memcpy(buffer, &y, 8);
  // The eight leading blanks count, since the trimming takes off trailing blanks alone. That makes
  // the expected format width 12 and not 4.
  std::memcpy(buffer + 8, "        2024", 12);
  std::memcpy(buffer + 24, "North", 5);
  buffer[40] = '\0';
  EngineContext* ctx = new_context();
  ctx->by_var_count = 2;
  ctx->by_vars = by_vars;
  ctx->by_value_offsets = offsets;
  ctx->by_value_widths = widths;
  ctx->by_buffer = buffer;

  OutputTable t = table();
  // The BY context has to be in the state before the table is defined and its columns are added,
  // since its columns come ahead of the handler's own.
  t.by_context = ctx;
  static double value = 3;
  outtab_define(&t, nullptr, "L", 1, "Tab", 0);
  outtab_add_double_column(&t, &value, 0, "Value");
  outtab_end_columns(&t);
  outtab_emit_row(&t);
  const TableView v = doc().table("Tab");
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"Year", "Site", "Value"}));
  EXPECT_EQ(v.column("Year").template_name, "ByVar");
  EXPECT_EQ(v.column("Year").format_width, 12);  // the formatted slot's trimmed length
  EXPECT_EQ(v.column("Year").decimals, 99);
  EXPECT_EQ(v.column("Site").width, 5);  // the raw slot's trimmed length
  ASSERT_NE(v.dynamic("printBy"), nullptr);
  EXPECT_EQ(v.dynamic("printBy")->integer, 0);
  // The number is read from the raw slot as a double and not parsed from the formatted text.
  EXPECT_EQ(v.number(0, "Year"), 2024);
  EXPECT_EQ(v.text(0, "Site"), "North");
  EXPECT_EQ(v.column("Site").dynamics.at(0).name, "prt");
  EXPECT_EQ(v.column("Site").dynamics.at(0).value.integer, 0);
}

// The four kinds of variable column: numeric or character, with or without a
// format.
TEST_F(OutputTablesTest, VariableColumnsCarryTheVariablesFormatting) {
  struct Case {
    uint8_t type;
    bool format;
    // A numeric column has width 0 and a character column the variable's 9. Without a format the
    // format width is the 9 of the variable, and the decimals are 99 for a number and -1 for text.
    // With a format, the numbers come from the descriptor, as in 6 and 2 for F6.2.
    int32_t width, format_width, decimals;
    std::string format_name;
  };
  const Case cases[] = {
      {kVarNumeric, false, 0, 9, 99, ""},
      {kVarNumeric, true, 0, 6, 2, "F6.2"},
      {kVarCharacter, true, 9, 9, -1, "$CHAR9."},
      {kVarCharacter, false, 9, 9, -1, ""},
  };
  OutputTable t = table();
  outtab_define(&t, nullptr, "L", 1, "Vars", 0);
  static char text[9];
  static double number;
  std::vector<VariableDescriptor> vars;
  std::vector<std::string> names = {"A", "B", "C", "D"};
  // Format names are stored as fixed fields of 32 characters padded with blanks. The column is
  // expected to show the name without that padding.
  std::vector<std::array<char, 32>> format_names(4);
  // The routine receives the address of an element of this vector. Reserving room for all four
  // keeps push_back from moving the earlier descriptors.
  vars.reserve(4);
  for (size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    VariableDescriptor v = variable(names[i].c_str(), c.type, 9);
    if (c.format) {
      v.format_flag = 1;
      v.format_width = static_cast<int16_t>(c.type == kVarNumeric ? 6 : 9);
      v.format_decimals = static_cast<int16_t>(c.type == kVarNumeric ? 2 : -1);
      format_names[i].fill(' ');
      std::memcpy(format_names[i].data(), c.format_name.data(), c.format_name.size());
      v.format_name = format_names[i].data();
    }
    vars.push_back(v);
    // The last argument runs through -1, 0, 1 and 2, which puts the first two columns below the
    // threshold of the print flag and the last two above it.
    outtab_add_var_column(&t, c.type == kVarNumeric ? static_cast<void*>(&number) : text,
                          &vars.back(), 9, "Var", static_cast<int32_t>(i) - 1);
  }
  const TableView v = doc().table("Vars");
  for (size_t i = 0; i < 4; ++i) {
    const auto& col = v.column(names[i]);
    EXPECT_EQ(col.label, names[i]);
    EXPECT_EQ(col.variable, names[i]);
    EXPECT_EQ(col.width, cases[i].width) << names[i];
    EXPECT_EQ(col.format_width, cases[i].format_width) << names[i];
    EXPECT_EQ(col.decimals, cases[i].decimals) << names[i];
    EXPECT_EQ(col.format, cases[i].format_name) << names[i];
    EXPECT_EQ(col.template_name, "Var");
    // The print flag: above 0 gives 1.
    EXPECT_EQ(col.dynamics.at(0).value.integer, i >= 2 ? 1 : 0) << names[i];
  }
}

TEST_F(OutputTablesTest, IdentifyingColumnsOfTheItemSet) {
  VariableDescriptor dose = variable("Dose", kVarNumeric, 8);
  VariableDescriptor arm = variable("Arm", kVarCharacter, 6);
  VariableDescriptor unused = variable("Unused", kVarNumeric, 8);
  unused.var_number = 0;  // not a variable of the data: no column
  // The skipped variable stands in the middle on purpose. Values are matched to variables by
  // position, so values[2] has to reach Arm even though Arm becomes the second column.
  VariableDescriptor* ids[] = {&dose, &unused, &arm};
  char arm_text[] = "Placebo";
  ItemSetIdValue values[3] = {};
  values[0].number = 2.5;
  values[2].text = arm_text;
  // The value is longer than the 6 characters of its variable. The whole "Placebo" is expected in
  // the cell, so the length given with the value decides.
  values[2].length = 7;
  char title[] = "Model by site";
  ItemSet set{};
  set.title = title;
  set.title_length = 13;
  set.flags[0] = 1;
  set.flags[1] = 1;
  set.id_var_count = 3;
  set.id_vars = ids;
  set.id_values = values;

  OutputTable t = table();
  outtab_define(&t, nullptr, "L", 1, "Ids", 0);
  outtab_add_by_columns(&t, &set);
  outtab_end_columns(&t);
  outtab_emit_row(&t);
  TableView v = doc().table("Ids");
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"Dose", "Arm"}));
  // The descriptor says 8, but a numeric variable with no format gets 12 here.
  EXPECT_EQ(v.column("Dose").format_width, 12);  // numeric without a format
  EXPECT_EQ(v.column("Dose").template_name, "NumVar");
  EXPECT_EQ(v.column("Arm").template_name, "Var");
  EXPECT_EQ(v.number(0, "Dose"), 2.5);
  EXPECT_EQ(v.text(0, "Arm"), "Placebo");
  // The title of the item set arrives as the second title of the table, with the same effect on
  // FirstSpace as title2 has in the define test.
  EXPECT_EQ(v.dynamic("Title2")->text, "Model by site");
  EXPECT_EQ(v.dynamic("FirstSpace")->integer, 0);

  // A group column replaces every identifying column; an empty name is _GROUP_.
  char entry[] = "G1";
  set.col_entry = entry;
  set.col_entry_length = 2;
  // The table state is used again without closing the table before. A new define starts a separate
  // table, and later calls go to that one.
  outtab_define(&t, nullptr, "L", 1, "Grouped", 0);
  outtab_add_by_columns(&t, &set);
  outtab_end_columns(&t);
  outtab_emit_row(&t);
  v = doc().table("Grouped");
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"_GROUP_"}));
  EXPECT_EQ(v.column("_GROUP_").template_name, "ByVar");
  EXPECT_EQ(v.text(0, "_GROUP_"), "G1");

  // Without the first flag byte: the title only.
  set.flags[0] = 0;
  outtab_define(&t, nullptr, "L", 1, "TitleOnly", 0);
  outtab_add_by_columns(&t, &set);
  EXPECT_TRUE(doc().table("TitleOnly").column_names().empty());
}

TEST_F(OutputTablesTest, HeaderTextDropsTheLabelsLastWord) {
  OutputTable t = table();
  static double d;
  outtab_define(&t, nullptr, "L", 1, "Est", 0);
  // "Estimate Difference" has 19 characters; 19 - 11 leaves "Estimate".
  outtab_add_double_column_templated(&t, &d, "Estimate Difference", 19, 0, 8, "Estimate", "Est");
  const auto& col = doc().table("Est").column("Estimate");
  // The label stays whole. The shortened text goes into a dynamic of its own.
  EXPECT_EQ(col.label, "Estimate Difference");
  ASSERT_EQ(col.dynamics.size(), 1u);
  EXPECT_EQ(col.dynamics[0].name, "HeaderText");
  EXPECT_EQ(col.dynamics[0].value.text, "Estimate");
}

TEST_F(OutputTablesTest, TextLinesGoToTheDocumentAndTheLog) {
  OutputTable t = table();
  const size_t lines_before = log().lines().size();
  // The length cuts the text, so 5 characters of "Hello world" give "Hello". With no text, the
  // number is taken as a catalogue message, as in the last of these calls.
  outtab_add_text_line(&t, 5, "Hello world", -1);
  outtab_add_text_line(&t, 11, "Hello world", 1);
  outtab_add_text_line(&t, 3, "Not logged", 0);
  outtab_add_text_line(&t, 495, nullptr, 0);
  EXPECT_EQ(doc().text_lines(), (std::vector<std::string>{"Hello", "Hello world", "Not",
                                                          qor::catalogue_find(505, 495)->text}));
  // The slice starts at the count taken before the calls, which keeps lines written by the
  // fixture's own set-up out of the comparison.
  const std::vector<std::string> logged(log().lines().begin() + static_cast<long>(lines_before),
                                        log().lines().end());
  // Echo below 0 writes at the level of its "%3z" directive (an error line);
  // echo above 0 writes a plain line.
  EXPECT_EQ(logged, (std::vector<std::string>{"ERROR: Hello", "Hello world"}));
}

TEST_F(OutputTablesTest, GroupsNest) {
  OutputTable t = table();
  OutputObject* outer = nullptr;
  OutputObject* inner = nullptr;
  outtab_group_begin(&t, &outer, "Outer", 495);
  outtab_group_begin(&t, &inner, "Inner", 495);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  outtab_define(&t, nullptr, "L", 1, "First", 0);
  // The inner group is ended first. Each table gets the path of the groups open at its definition,
  // so "Second" falls directly under "Outer" and "Third" under none.
  outtab_group_end(&t, inner);
  outtab_define(&t, nullptr, "L", 1, "Second", 0);
  outtab_group_end(&t, outer);
  outtab_define(&t, nullptr, "L", 1, "Third", 0);
  EXPECT_EQ(doc().table("First").node().path(), "Outer.Inner.First");
  EXPECT_EQ(doc().table("Second").node().path(), "Outer.Second");
  EXPECT_EQ(doc().table("Third").node().path(), "Third");
  EXPECT_EQ(doc().table("First").node().parent->label, qor::catalogue_find(505, 495)->text);
  // Ending a group twice is refused.
  EXPECT_EQ(object_end(inner), kOutputWrongState);
  EXPECT_EQ(internal_errors(), 1u);
}

TEST_F(OutputTablesTest, PendingTitleIsPublishedWithTheTable) {
  OutputTable t = table();
  static double d = 1;
  // Set before the define and left alone until the close, unlike in the small table, where it is
  // set after the rows.
  t.title = str("A pending title");
  outtab_define(&t, nullptr, "L", 1, "Titled", 0);
  outtab_add_double_column(&t, &d, 0, "D");
  outtab_set_template(&t, "T", nullptr);
  outtab_end_columns(&t);
  outtab_emit_row(&t);
  EXPECT_EQ(outtab_close(&t), 0);
  const TableView v = doc().table("Titled");
  EXPECT_EQ(v.node().title, "A pending title");
  EXPECT_TRUE(v.node().published);
  // The title stays pending for the handler to clear.
  EXPECT_NE(t.title, nullptr);
  EXPECT_EQ(internal_errors(), 0u);
}

TEST_F(OutputTablesTest, RoutinesWithoutATableDoNothing) {
  static double d;
  outtab_define(nullptr, nullptr, "L", 1, "None", 0);
  outtab_add_double_column(nullptr, &d, 0, "D");
  EXPECT_EQ(outtab_emit_row(nullptr), 0);
  EXPECT_EQ(outtab_close(nullptr), 0);
  outtab_add_text_line(nullptr, 3, "abc", 1);
  // A table state without a parent object (no output path) is as silent.
  OutputTable t{};
  // The state exists this time, but its parent is null. The routines must then define nothing and
  // still return 0 for a row.
  outtab_define(&t, nullptr, "L", 1, "None", 0);
  EXPECT_EQ(outtab_emit_row(&t), 0);
  EXPECT_TRUE(doc().table_names().empty());
  EXPECT_TRUE(doc().text_lines().empty());
}

// Calls out of order or with attributes the host does not know: a clear
// status and an internal-error line; the document keeps what it had.
TEST_F(OutputTablesTest, BadCallsGetAStatusAndLeaveTheDocumentWellFormed) {
  OutputTable t = table();
  static double d = 4;
  outtab_define(&t, nullptr, "L", 1, "Bad", 0);
  outtab_add_double_column(&t, &d, 0, "D");
  // The raw table object is called directly. Going through the outtab routines would end the step
  // at the first refusal.
  OutputObject* tab = t.table;
  auto call = [&](int32_t method, std::vector<OutputAttribute> attrs) {
    // A call without attributes passes a count of 0 and a null pointer.
    return object_call_method(tab, nullptr, method, static_cast<int64_t>(attrs.size()),
                              attrs.empty() ? nullptr : attrs.data());
  };
  // A row before the column definitions end.
  EXPECT_EQ(call(kMethodEmitRow, {}), kOutputWrongState);
  // A column of an unknown type; a key the host does not know; a known key
  // with a type it does not take.
  EXPECT_EQ(call(kMethodDefineColumn,
                 {outattr::integer(kKeyColumnType, 9), outattr::address(kKeyValueAddress, &d)}),
            kOutputBadValue);
  EXPECT_EQ(call(kMethodDefineColumn, {outattr::integer(4242, 5)}), kOutputUnknownKey);
  EXPECT_EQ(call(kMethodDefineColumn, {outattr::real(kKeyColumnType, 5)}), kOutputWrongType);
  // A method tables do not have.
  EXPECT_EQ(call(kMethodOpenGroup, {}), kStatusMethodNotFound);
  EXPECT_EQ(call(kMethodEndColumns, {}), 0);
  // The table defined twice.
  EXPECT_EQ(call(kMethodEndColumns, {}), kOutputWrongState);
  EXPECT_EQ(call(kMethodEmitRow, {}), 0);
  EXPECT_EQ(call(kMethodClose, {}), 0);
  // A close of a closed table, a row after it.
  EXPECT_EQ(call(kMethodClose, {}), kOutputWrongState);
  EXPECT_EQ(call(kMethodEmitRow, {}), kOutputWrongState);
  // Seven refusals are logged: the early row, the three bad columns, the second end of the
  // columns, the second close and the late row. The method that was not found returns its status
  // without such a line.
  EXPECT_EQ(internal_errors(), 7u);
  const TableView v = doc().table("Bad");
  // The three refused column definitions have left no trace in the table.
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"D"}));
  EXPECT_EQ(v.numbers("D"), (std::vector<double>{4}));
  // The document still renders.
  const auto json = nlohmann::json::parse(qor::output::render_json(session().output().documents()));
  EXPECT_EQ(json["documents"].back()["items"][0]["rows"].size(), 1u);
}

// Through the table routines, a refused call ends the step with host error
// 120 (the status check), after the host's internal-error line.
TEST_F(OutputTablesTest, RefusedCallThroughARoutineEndsTheStep) {
  OutputTable t = table();
  outtab_define(&t, nullptr, "L", 1, "Twice", 0);
  outtab_end_columns(&t);
  try {
    outtab_end_columns(&t);
    // Without this line, a missing exception would pass through the try block unnoticed.
    ADD_FAILURE() << "the second end of the column definitions was accepted";
  } catch (const boundary::StepAbort& abort) {
    EXPECT_EQ(abort.code, 120);
  }
  EXPECT_EQ(internal_errors(), 1u);
  // The log keeps the host's own status, while the exception carries the general code 120. The
  // cause of an ended step is therefore found here.
  EXPECT_EQ(log().statuses(), (std::vector<int32_t>{kOutputWrongState}));
}

// Every suffix from 1 to 200 against the English rule: 11, 12 and 13 (also
// 111 to 113) take "th"; otherwise the last digit 1, 2, 3 takes st, nd, rd.
TEST_F(OutputTablesTest, OrdinalSuffixesFromOneToTwoHundred) {
  for (int n = 1; n <= 200; ++n) {
    const int last = n % 10;
    const int two = n % 100;
    // The last two digits are tested before the last one: 111 ends in 11 and takes "th", while 121
    // ends in 21 and takes "st".
    const char* want = (two >= 11 && two <= 13) ? "th"
                       : last == 1              ? "st"
                       : last == 2              ? "nd"
                       : last == 3              ? "rd"
                                                : "th";
    // The buffer holds two letters and a terminator. Filling it with 'x' makes a missing
    // terminator or an unwritten letter show up in the comparison.
    char out[3] = {'x', 'x', 'x'};
    ordinal_suffix(n, out);
    EXPECT_STREQ(out, want) << n;
  }
  char out[3];
  // A fraction takes "th" whatever its whole part. Cutting 2.5 down to 2 would give "nd", and
  // cutting 21.5 down to 21 would give "st".
  ordinal_suffix(2.5, out);
  EXPECT_STREQ(out, "th");
  ordinal_suffix(21.5, out);
  EXPECT_STREQ(out, "th");
}

}  // namespace
}  // namespace kelvorin_test
