// Design-column names and labels of a laid-out model: from the effect names
// and member levels (label styles 1 and 2, generated names) and through the
// level-information records (label style 0).
#include <string>
#include <vector>

#include "modelbuild/column_names.h"
#include "modelbuild/driver.h"
#include "tests/design/design_fixture.h"

namespace {

using design_test::ClassVar;
using design_test::ContVar;
using design_test::E;
using V = std::vector<std::string>;

// Tests here build a model, name its effects, set the label options in model_, run
// design_column_names and read the results back from model_. name_effects has to follow model(),
// since it writes into the effects that model() lays out.
class ColumnNamesTest : public design_test::DesignFixture {
 protected:
  // Intercept, A, A*Treat (Treat coded OEFF) and x.
  void plain_model() {
    data("A,Treat,x\nlo,1,0.5\nhigh,2,1\n");
    // The effects take 1 + 2 + 2 * 3 + 1 = 10 columns. Treat's level texts 1 to 3 do not appear in
    // the expected labels, because its coding names replace them.
    model({ClassVar("A", {"lo", "high"}), ClassVar("Treat", {"1", "2", "3"}, {}, kParamOrthEffect)},
          {ContVar("x")}, {E(), E({0}), E({0, 1}), E({}, {}, {0})}, 0);
    name_effects({"Intercept", "A", "A*Treat", "x"});
  }
  // Gives effect j the name at position j, so there may be no more names than effects. It also
  // sets the level tuples from which the member part of a label is made.
  void name_effects(const V& names) {
    for (size_t j = 0; j < names.size(); ++j) {
      ModelEffect& e = model_.effects[j];
      // The stored name carries its terminating zero, and the length passed counts it.
      e.name = text(names[j] + std::string(1, '\0'), static_cast<int32_t>(names[j].size()) + 1);
      // The effect's own level table serves as the column tuples, one entry per class member. An
      // effect with constructed members needs wider tuples and sets both fields itself afterwards.
      e.column_levels = e.level_table;
      e.tuple_width = e.class_count;
    }
  }
  // Builds a string from each pointer, so every column must have a name. After a run over listed
  // effects only, the entries have to be read one by one.
  V names() const {
    V out;
    for (int32_t i = 0; i < model_.column_count; ++i) out.emplace_back(model_.column_names[i]);
    return out;
  }
  V labels() const {
    V out;
    for (int32_t i = 0; i < model_.column_count; ++i) out.emplace_back(model_.column_labels[i]);
    return out;
  }
  // Length in characters without the terminator, which is how the model's width fields count; an
  // empty list gives 0.
  static int32_t longest(const V& v) {
    size_t n = 0;
    for (const auto& s : v) n = std::max(n, s.size());
    return static_cast<int32_t>(n);
  }
};

TEST_F(ColumnNamesTest, LabelsFromEffectNamesAndLevels) {
  struct Case {
    uint8_t style;
    V labels;
    V names;
  };
  const std::vector<Case> cases{
      {2,
       {"Intercept", "A lo", "A high", "A*Treat lo OEFF1", "A*Treat lo OEFF2", "A*Treat lo OEFF3",
        "A*Treat high OEFF1", "A*Treat high OEFF2", "A*Treat high OEFF3", "x"},
       {"Intercept", "A_lo", "A_high", "A_Treat_lo_OEFF1", "A_Treat_lo_OEFF2", "A_Treat_lo_OEFF3",
        "A_Treat_high_OEFF1", "A_Treat_high_OEFF2", "A_Treat_high_OEFF3", "x"}},
      // Names padded to the longest effect name: member texts line up.
      {1,
       {"Intercept", "A         lo", "A         high", "A*Treat   lo OEFF1", "A*Treat   lo OEFF2",
        "A*Treat   lo OEFF3", "A*Treat   high OEFF1", "A*Treat   high OEFF2",
        "A*Treat   high OEFF3", "x        "},
       {"Intercept", "A_________lo", "A_________high", "A_Treat___lo_OEFF1", "A_Treat___lo_OEFF2",
        "A_Treat___lo_OEFF3", "A_Treat___high_OEFF1", "A_Treat___high_OEFF2",
        "A_Treat___high_OEFF3", "x"}},
  };
  for (const Case& c : cases) {
    // The cast makes the style print as a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(static_cast<int>(c.style));
    plain_model();
    model_.label_style = c.style;
    model_.class_label_separator = ' ';
    // A count of 0 with a null list covers all effects.
    design_column_names(&state_, 0, nullptr);
    EXPECT_EQ(labels(), c.labels);
    // Names are the labels with blanks and '*' turned into underscores. The padding that style 1
    // leaves at the end of "x        " is dropped, so that name is plain x, while padding inside a
    // label stays as underscores.
    EXPECT_EQ(names(), c.names);
    // In style 2 the longest label is "A*Treat high OEFF1" with 7 + 1 + 4 + 1 + 5 = 18 characters;
    // in style 1 the effect name is padded to 9, which gives 20.
    EXPECT_EQ(model_.column_label_width, longest(c.labels));
    EXPECT_EQ(model_.column_name_width, longest(c.names));
  }
}

TEST_F(ColumnNamesTest, GeneratedNamesCountWithinEachEffect) {
  plain_model();
  model_.label_style = 2;
  model_.generated_names = 1;
  design_column_names(&state_, 0, nullptr);
  // Numbering starts again at 1 in each effect, so generated names repeat across the model: four
  // columns are called _X1.
  EXPECT_EQ(names(), (V{"_X1", "_X1", "_X2", "_X1", "_X2", "_X3", "_X4", "_X5", "_X6", "_X1"}));
  EXPECT_EQ(model_.column_name_width, 3);
  char prefix[] = "Col";
  model_.name_prefix = prefix;
  // The field holds the prefix length plus one: 3 characters of Col give 4.
  model_.name_prefix_length_plus_one = 4;
  design_column_names(&state_, 0, nullptr);
  // A*Treat begins at column 1 + 2 = 3, so column 8 is its sixth. The second run replaces the
  // names made by the first.
  EXPECT_EQ(names()[8], "Col6");
  EXPECT_EQ(model_.column_name_width, 4);
}

TEST_F(ColumnNamesTest, HiddenMemberAndListedEffects) {
  plain_model();
  model_.label_style = 2;
  model_.class_label_separator = '/';
  model_.class_vars[0].hidden_in_labels = 1;
  // Only effect 2: the other columns stay without names; the hidden first
  // member leaves the separator before the second.
  const int32_t listed[] = {2};
  design_column_names(&state_, 1, listed);
  EXPECT_EQ(model_.column_names[0], nullptr);
  EXPECT_EQ(std::string(model_.column_labels[3]), "A*Treat/OEFF1");
  // Column 8 is the level high of A with the third level of Treat. With A hidden, the label shows
  // only the latter, so column 5 would read the same.
  EXPECT_EQ(std::string(model_.column_labels[8]), "A*Treat/OEFF3");
}

TEST_F(ColumnNamesTest, NamesThroughLevelRecords) {
  data("Treatment,Tremor,x\nA,1.5,1\nB,2,2\n");
  model({ClassVar("Treatment", {"A", "B"}), ClassVar("Tremor", {"1.5", "2"}, {1.5, 2.0})},
        {ContVar("x")}, {E(), E({0}), E({1}), E({0, 1}), E({}, {}, {0})}, 0);
  name_effects({"Intercept", "Treatment", "Tremor", "Treatment*Tremor", "x"});
  // Treatment derives its name prefix (the whole name); Tremor keeps 3.
  model_.class_vars[0].name_prefix_length = -1;
  // The label prefix of both variables is derived too, so labels show Tremor in full although its
  // names keep three characters.
  model_.class_vars[0].label_prefix_length = -1;
  model_.class_vars[1].name_prefix_length = 3;
  model_.class_vars[1].label_prefix_length = -1;
  model_.label_style = 0;
  design_column_names(&state_, 0, nullptr);
  // A name joins prefix and level text directly, and crossed members follow without a separator.
  // The point of 1.5 cannot stand in a name and is written as D, giving Tre1D5.
  EXPECT_EQ(names(),
            (V{"Intercept", "TreatmentA", "TreatmentB", "Tre1D5", "Tre2", "TreatmentATre1D5",
               "TreatmentATre2", "TreatmentBTre1D5", "TreatmentBTre2", "x"}));
  // Labels keep the level text as it is and join members with " * ". The continuous effect x gets
  // an empty label, not a null one.
  EXPECT_EQ(labels(), (V{"Intercept", "Treatment A", "Treatment B", "Tremor 1.5", "Tremor 2",
                         "Treatment A * Tremor 1.5", "Treatment A * Tremor 2",
                         "Treatment B * Tremor 1.5", "Treatment B * Tremor 2", ""}));
  // TreatmentATre1D5 has 10 + 6 = 16 characters, and "Treatment A * Tremor 1.5" has 11 + 3 + 10 =
  // 24.
  EXPECT_EQ(model_.column_name_width, 16);
  EXPECT_EQ(model_.column_label_width, 24);
}

TEST_F(ColumnNamesTest, LongLabelsShareTheir256Characters) {
  // A 200-character variable label and 200-character level texts: 128
  // characters of the first, the blank, 127 of the second.
  data("A\nlo\nhi\n");
  model({ClassVar("A", {"lo", "hi"})}, {}, {E({0})}, kCodingNoIntercept);
  name_effects({"A"});
  ModelVariable& v = model_.class_vars[0];
  // The letter changes at 150, beyond the 128 characters kept, so any w in the result would show a
  // wrong cut. The level text below changes from x to y at 140, beyond its 127, for the same
  // reason.
  const std::string variable_label = std::string(150, 'v') + std::string(50, 'w');
  v.descriptor->label = variable_label.c_str();
  v.descriptor->label_length = 200;
  v.format_width = 200;
  v.level_texts[0] = text(std::string(140, 'x') + std::string(60, 'y'), 200);
  v.level_texts[1] = text(std::string(200, 'z'), 200);
  v.name_prefix_length = -1;
  v.label_prefix_length = -1;
  model_.label_style = 0;
  design_column_names(&state_, 0, nullptr);
  EXPECT_EQ(labels(), (V{std::string(128, 'v') + " " + std::string(127, 'x'),
                         std::string(128, 'v') + " " + std::string(127, 'z')}));
  // The full width is used: 128 + 1 + 127 = 256.
  EXPECT_EQ(model_.column_label_width, 256);
}

TEST_F(ColumnNamesTest, LevelRecordsWithoutInterceptOrColumns) {
  data("A\nlo\nhi\n");
  model({ClassVar("A", {"lo", "hi"}, {}, kParamOrthEffect)}, {}, {E({0})}, kCodingNoIntercept);
  name_effects({"A"});
  model_.class_vars[0].name_prefix_length = -1;
  model_.class_vars[0].label_prefix_length = -1;
  model_.label_style = 0;
  design_column_names(&state_, 0, nullptr);
  // Crossed members are written by their coding texts; column 0 is no
  // intercept.
  EXPECT_EQ(names(), (V{"AOEFF1", "AOEFF2"}));
  // In a label the coding text is split into name and number, "OEFF 1", whereas the column name
  // has them joined.
  EXPECT_EQ(labels(), (V{"A OEFF 1", "A OEFF 2"}));
  // With no columns, the results of the call above must not linger: both arrays become null and
  // both widths 0.
  model_.column_count = 0;
  design_column_names(&state_, 0, nullptr);
  EXPECT_EQ(model_.column_names, nullptr);
  EXPECT_EQ(model_.column_labels, nullptr);
  EXPECT_EQ(model_.column_name_width, 0);
  EXPECT_EQ(model_.column_label_width, 0);
}

TEST_F(ColumnNamesTest, ConstructedMembersGiveTheirColumnLabels) {
  struct Case {
    uint8_t style;
    V names;
    V labels;
  };
  for (const Case& c : {Case{0, {"spl1lo", "spl1hi", "spl2lo", "spl2hi"}, {}},
                        Case{2,
                             {"spl_A_1_lo", "spl_A_1_hi", "spl_A_2_lo", "spl_A_2_hi"},
                             {"spl*A 1 lo", "spl*A 1 hi", "spl*A 2 lo", "spl*A 2 hi"}}}) {
    SCOPED_TRACE(static_cast<int>(c.style));
    data("A\nlo\nhi\n");
    // Set before model(), because the effect laid out there refers to constructed member 0 and
    // needs its two columns.
    constructed_columns_ = {2};
    model({ClassVar("A", {"lo", "hi"})}, {}, {E({0}, {}, {}, {0})}, kCodingNoIntercept);
    name_effects({"spl*A"});
    ConstructedEffectVar spl{};
    spl.kind = kConstructedSpline;
    spl.name = "spl";
    spl.nameLength = 3;
    spl.columnCount = 2;
    char* texts[] = {text("1", 1), text("2", 1)};
    int32_t lengths[] = {1, 1};
    spl.labels = texts;
    spl.labelLengths = lengths;
    spl.labelWidth = 1;
    // The model keeps a pointer to this local record, so spl must live through the
    // design_column_names call of the same round.
    model_.constructed = &spl;
    model_.constructed_count = 1;
    // Columns: the spline column varies slowest, then the level of A.
    ModelEffect& e = model_.effects[0];
    e.tuple_width = 2;
    // Each pair is one column: the spline column, then the level of A. The third pair, 1 and 0, is
    // the second spline column with lo.
    e.column_levels = store(std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1});
    // A prefix length of 0 leaves A out of the names, while -1 still derives it for the labels, as
    // in "A lo".
    model_.class_vars[0].name_prefix_length = 0;
    model_.class_vars[0].label_prefix_length = -1;
    model_.label_style = c.style;
    model_.class_label_separator = ' ';
    design_column_names(&state_, 0, nullptr);
    if (c.style == 0) {
      // Through level records: the constructed member writes the effect's
      // name and its column label, the crossed member (name prefix 0) its
      // level text; labels join with " * ".
      EXPECT_EQ(names(), c.names);
      EXPECT_EQ(labels(), (V{"spl 1 * A lo", "spl 1 * A hi", "spl 2 * A lo", "spl 2 * A hi"}));
    } else {
      // Style 2 starts from the whole effect name, spl*A, and appends the member texts 1 and lo.
      // The constructed member's own name is not written again.
      EXPECT_EQ(names(), c.names);
      EXPECT_EQ(labels(), c.labels);
    }
  }
}

TEST_F(ColumnNamesTest, BothBuildsGiveTheSameBytes) {
  // The AVX build holds instructions that would stop the program on a processor without them.
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX on this processor";
  for (const uint8_t style : {1, 2}) {
    for (const uint8_t generated : {0, 1}) {
      plain_model();
      model_.label_style = style;
      model_.generated_names = generated;
      model_.class_label_separator = ' ';
      // This call sets up the name and label arrays and the effects' place in them; the two builds
      // below are then called directly and write into that layout.
      design_column_names(&state_, 0, nullptr);
      HostPool* pool = state_.source->pool;
      std::vector<V> made;
      for (const auto build : {&effect_column_names_generic, &effect_column_names_avx}) {
        // The last argument, 9, is the length of Intercept, the longest effect name of
        // plain_model.
        for (int32_t j = 0; j < model_.effect_count; ++j) build(&model_, pool, j, 9);
        V bytes;
        for (int32_t i = 0; i < model_.column_count; ++i) {
          // The bytes are copied into strings at once, because the second build writes to the same
          // model fields as the first.
          bytes.push_back(std::string(model_.column_labels[i]) + "|" + model_.column_names[i]);
        }
        made.push_back(bytes);
      }
      EXPECT_EQ(made[0], made[1]);
    }
  }
}

}  // namespace
