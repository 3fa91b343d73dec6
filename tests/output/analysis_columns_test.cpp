// The analysis-state column routines over a stand-in analysis state that has
// the fields they read: which columns they add, what they bind, and their
// "prt" dynamics.
#include "engine/output/analysis_columns.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace kelvorin_test {
namespace {

// The descriptor is reached through a pointer, so a column takes its name and its numeric or
// character type from whatever the fixture's descriptor holds.
struct StandInVariable {
  VariableDescriptor* descriptor;
};
// The name counts only up to ce_name_length: "spl(x)xyz" with length 6 becomes the column
// "spl(x)". The width of the column is label_width, which may be smaller than the effect's slot in
// ce_text.
struct StandInEffect {
  const char* name;
  int32_t ce_name_length;
  int32_t label_width;
};
struct StandInModel {
  int32_t class_var_count;
  StandInVariable* class_vars;
  int32_t constructed_count;
  StandInEffect* constructed_vars;
};
// Both text areas are flat runs of fixed slots: entry i starts at i x ce_label_width in ce_text
// and at i x class_value_width in class_text. A negative response_var means there is no response.
struct StandInAnalysis {
  OutputTable* out_table;
  StandInModel* model_description;
  char* ce_text;
  int32_t ce_label_width;
  int32_t response_var;
  double* class_values;
  char* class_text;
  int32_t* class_text_max;
  int32_t class_value_width;
};

VariableDescriptor variable(const char* name, uint8_t type) {
  VariableDescriptor v{};
  v.name = name;
  v.name_length = static_cast<int16_t>(std::strlen(name));
  v.type = type;
  v.length = 8;
  v.var_number = 1;
  return v;
}

class AnalysisColumnsTest : public HostFixture {
 protected:
  // The base SetUp comes first because the session is used right after it, and the table is
  // defined before a test can add columns to it.
  void SetUp() override {
    HostFixture::SetUp();
    table_.parent = session().output().procedure_object();
    outtab_define(&table_, nullptr, "L", 1, "T", 0);
    dose_ = variable("Dose", kVarNumeric);
    arm_ = variable("Arm", kVarCharacter);
    site_ = variable("Site", kVarCharacter);
    vars_[0] = {&dose_};
    vars_[1] = {&arm_};
    vars_[2] = {&site_};
    effects_[0] = {"spl(x)xyz", 6, 5};
    effects_[1] = {"mm", 2, 4};
    effects_[2] = {"coll", 4, 3};
    model_ = {3, vars_, 3, effects_};
    // The slots hold blank-padded text without terminators, so everything is blanked before the
    // words go in. Offset 10 is effect 2 at 5 bytes a slot; slot 1 stays blank.
    std::memset(ce_text_, ' ', sizeof ce_text_);
    std::memcpy(ce_text_ + 0, "k1", 2);
    std::memcpy(ce_text_ + 10, "k3", 2);
    std::memset(class_text_, ' ', sizeof class_text_);
    // Offsets 8 and 16 are variables 1 and 2 at 8 bytes a slot. Slot 0 stays blank because Dose is
    // numeric and its value is in class_values_.
    std::memcpy(class_text_ + 8, "Placebo", 7);
    std::memcpy(class_text_ + 16, "North", 5);
    analysis_ = {&table_, &model_, ce_text_, 5, 1, class_values_, class_text_, class_max_, 8};
  }
  TableView view() { return captured_document(session()).table("T"); }
  // The columns must be complete before a row goes out, so a test calls this once, after its last
  // column.
  void emit() {
    outtab_end_columns(&table_);
    outtab_emit_row(&table_);
  }

  OutputTable table_{};
  VariableDescriptor dose_{}, arm_{}, site_{};
  StandInVariable vars_[3]{};
  StandInEffect effects_[3]{};
  StandInModel model_{};
  char ce_text_[15];
  char class_text_[24];
  double class_values_[3] = {2.5, 0, 0};
  int32_t class_max_[3] = {12, 7, 5};
  StandInAnalysis analysis_{};
};

// A slot belongs to the effect's index, not to the column's position. "coll" is the second column
// but must read slot 2; counting columns would land on the blank slot 1.
TEST_F(AnalysisColumnsTest, ConstructedEffectColumnsOfTheFlaggedEffects) {
  const uint8_t flags[] = {1, 0, 1};
  outtab_add_ce_columns(&analysis_, flags);
  emit();
  const TableView v = view();
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"spl(x)", "coll"}));
  EXPECT_EQ(v.column("spl(x)").label, "spl(x)");
  EXPECT_EQ(v.column("spl(x)").width, 5);
  EXPECT_EQ(v.column("coll").template_name, "Var");
  EXPECT_EQ(v.text(0, "spl(x)"), "k1");  // ce_text + 0 x 5
  EXPECT_EQ(v.text(0, "coll"), "k3");    // ce_text + 2 x 5, width 3
  EXPECT_TRUE(v.column("coll").dynamics.empty());
}

// Only a positive print value gives prt 1; both -1 and 0 give 0. The dynamics are there as soon as
// the columns are defined, so no row is emitted.
TEST_F(AnalysisColumnsTest, FlaggedConstructedEffectColumnsCarryPrt) {
  const uint8_t flags[] = {1, 1, 1};
  const int32_t print[] = {-1, 0, 5};
  outtab_add_ce_columns_flagged(&analysis_, flags, print);
  const TableView v = view();
  ASSERT_EQ(v.column_names().size(), 3u);
  const int want[] = {0, 0, 1};
  for (size_t i = 0; i < 3; ++i) {
    const auto& col = v.node().columns[i];
    ASSERT_EQ(col.dynamics.size(), 1u);
    EXPECT_EQ(col.dynamics[0].name, "prt");
    EXPECT_EQ(col.dynamics[0].value.integer, want[i]) << i;
  }
}

// Each call looks at response_var afresh, so one analysis state yields first the character column
// and then the numeric one.
TEST_F(AnalysisColumnsTest, ResponseColumnByTheResponsesType) {
  outtab_add_varid_column(&analysis_);  // response 1: Arm, character
  analysis_.response_var = 0;           // Dose, numeric
  outtab_add_varid_column(&analysis_);
  analysis_.response_var = -1;  // none: no column
  outtab_add_varid_column(&analysis_);
  emit();
  const TableView v = view();
  EXPECT_EQ(v.column_names(), (std::vector<std::string>{"Arm", "Dose"}));
  EXPECT_EQ(v.column("Arm").template_name, "VarID");
  EXPECT_EQ(v.column("Arm").width, 7);
  EXPECT_EQ(v.text(0, "Arm"), "Placebo");
  EXPECT_EQ(v.column("Dose").template_name, "NumVarID");
  // The 12 from class_max_[0] becomes the format width of the numeric column, while the 7 of Arm
  // is a plain column width.
  EXPECT_EQ(v.column("Dose").format_width, 12);
  EXPECT_EQ(v.number(0, "Dose"), 2.5);
  EXPECT_EQ(v.column("Dose").dynamics.at(0).value.integer, 1);
}

TEST_F(AnalysisColumnsTest, ClassColumnsOfTheVariablesWithAWidth) {
  // Width 0 leaves Arm out, yet Site still reads text slot 2.
  const int32_t widths[] = {6, 0, 5};
  // 4.0 differs from the 2.5 in class_values_, so the check on the row shows that the array passed
  // in is the one read.
  double values[3] = {4.0, 0, 0};
  outtab_add_class_columns(&analysis_, widths, class_text_, values);
  const int32_t print[] = {0, 0, 3};
  // This adds the same two columns again. The names are then no longer unique, which is why the
  // checks go by position.
  outtab_add_class_columns_flagged(&analysis_, widths, print, class_text_, values);
  emit();
  const TableView v = view();
  ASSERT_EQ(v.column_names(), (std::vector<std::string>{"Dose", "Site", "Dose", "Site"}));
  const auto& cols = v.node().columns;
  EXPECT_EQ(cols[0].template_name, "NumVar");
  EXPECT_EQ(cols[1].template_name, "Var");
  EXPECT_EQ(v.node().rows[0][0].number, 4.0);
  EXPECT_EQ(v.node().rows[0][1].text, "North");  // text area + 2 x 8
  // Without print values prt is 1 for both columns; with them it is 0 for Dose (print 0) and 1 for
  // Site (print 3).
  EXPECT_EQ(cols[0].dynamics[0].value.integer, 1);
  EXPECT_EQ(cols[1].dynamics[0].value.integer, 1);
  EXPECT_EQ(cols[2].dynamics[0].value.integer, 0);
  EXPECT_EQ(cols[3].dynamics[0].value.integer, 1);
}

}  // namespace
}  // namespace kelvorin_test
