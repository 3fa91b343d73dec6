// Effects built from the effects statements write, and effect levels named by
// level texts, with the messages of texts that name no level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/design/constructed_fixture.h"

namespace design_test {
namespace {

// Checks how texts naming levels become a level index within an effect, and how a written effect
// specification becomes a model effect. Each lookup test builds a model, names its effects, then
// sends texts through index_of, which packs them with text_list and calls the lookup on the
// fixture's model_. The model must therefore exist before name_effect or index_of runs. Failed
// lookups give -1, and the tests then read the logged messages back by group and number. The last
// test skips the texts and compares the fields that design_effect_from_spec fills in.
class EffectTexts : public ConstructedFixture {
 protected:
  // A parsed text list as the statement parser lays one out.
  const ParsedNameList* text_list(const std::vector<std::string>& texts) {
    // Only the header is reserved here, as zero bytes. Each text follows as one length byte and
    // its characters without a terminator, so "2", "y" packs as 1 '2' 1 'y'. The single length
    // byte limits a text to 255 characters.
    std::vector<uint8_t> bytes(offsetof(ParsedNameList, names));
    for (const auto& t : texts) {
      bytes.push_back(static_cast<uint8_t>(t.size()));
      bytes.insert(bytes.end(), t.begin(), t.end());
    }
    auto* list = reinterpret_cast<ParsedNameList*>(store(bytes));
    list->next = nullptr;
    // The cast comes before the subtraction, so an empty list gives -1 rather than a wrapped
    // unsigned value.
    list->last_index = static_cast<int32_t>(texts.size()) - 1;
    return list;
  }
  int32_t index_of(std::vector<std::string> texts, int32_t effect = 0) {
    return design_level_index_from_texts(static_cast<int32_t>(texts.size()), text_list(texts), 0,
                                         &model_, &model_.effects[effect]);
  }
  void name_effect(int32_t j, const std::string& n) {
    names_.push_back(n);
    model_.effects[j].name = names_.back().data();
  }
  // A deque keeps its elements in place on push_back, so the name pointers handed to the effects
  // stay valid. A vector could move its strings when it grows and leave earlier effects with
  // dangling names.
  std::deque<std::string> names_;
};

TEST_F(EffectTexts, ClassificationTextsNameTheirLevelTuple) {
  model({ClassVar("", {"1", "2"}), ClassVar("", {"x", "y", "z"})}, {}, {E({0, 1})}, 0);
  name_effect(0, "A*B");
  struct Case {
    std::vector<std::string> texts;
    int32_t want;
  };
  // The last member varies fastest: "2", "y" is level 1 of the first variable and level 1 of the
  // second, so 1 x 3 + 1 = 4. Blanks around a text don't count, but case does, so "Y" matches
  // nothing.
  const Case cases[] = {
      {{"2", "y"}, 4}, {{" 2 ", "y  "}, 4}, {{"1", "x"}, 0}, {{"2", "z"}, 5}, {{"2", "Y"}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_of(c.texts), c.want) << c.texts[0] << "," << c.texts[1];
  }
  // Just one of the cases fails, so one message is expected, carrying the effect's name.
  EXPECT_EQ(message_args(kMessageGroupLevelTexts, kMsgLevelTextsNoLevel),
            (std::vector<std::vector<std::string>>{{"A*B"}}));
}

TEST_F(EffectTexts, WrongNumberOfTextsAndUnknownTextsGiveTheirMessages) {
  model({ClassVar("", {"1", "2"}), ClassVar("", {"x", "y", "z"})}, {}, {E({0, 1}), E({1})}, 0);
  name_effect(0, "A*B");
  name_effect(1, "B");
  // An empty list is no error and gives index 0, while a list that is merely too short gives -1.
  EXPECT_EQ(index_of({}), 0);
  EXPECT_EQ(index_of({"2"}), -1);
  EXPECT_EQ(message_args(kMessageGroupLevelTexts, kMsgLevelTextsTooFew).size(), 1u);
  // Surplus texts still log a message, yet the lookup succeeds from the first two: 1 x 3 + 0 = 3.
  EXPECT_EQ(index_of({"2", "x", "zz"}), 3) << "the third text is ignored";
  EXPECT_EQ(message_args(kMessageGroupLevelTexts, kMsgLevelTextsTooMany),
            (std::vector<std::vector<std::string>>{{"A*B"}}));
  EXPECT_EQ(index_of({"w"}, 1), -1);
  // An empty text matches no level, and the message shows it as a quoted blank.
  EXPECT_EQ(index_of({""}, 1), -1);
  EXPECT_EQ(message_args(kMessageGroupLevelTexts, kMsgLevelTextNoLevel),
            (std::vector<std::vector<std::string>>{{"w", "B"}, {"' '", "B"}}));
}

TEST_F(EffectTexts, ConstructedMembersTakeTheirOwnTexts) {
  // Effect 0: MM(a b c over 3 columns labelled p q r) * A; effect 1:
  // COLLECTION(x, g, h) alone; effect 2: SPLINE(x) alone.
  constructed_columns_ = {3, 6, 4};
  model({ClassVar("", {"1", "2"}), ClassVar("", {"a", "b", "c"}), ClassVar("", {"u", "v"})},
        {ContVar("")}, {E({0}, {}, {}, {0}), E({}, {}, {}, {1}), E({}, {}, {}, {2})}, 0);
  ConstructedEffectVar m = mm({1}, {{0, 1, 2}}, 3);
  // The effect holds pointers to these local arrays, so they must live until the last lookup of
  // the test.
  char* labels[] = {text("p", 1), text("q", 1), text("r", 1)};
  int32_t lengths[] = {1, 1, 1};
  m.labels = labels;
  m.labelLengths = lengths;
  attach({m, collection({0}, {1, 2}, 6), spline({0}, {{0, 1}}, 3, 4, 0)});
  name_effect(0, "M*A");
  name_effect(1, "C");
  name_effect(2, "S");
  EXPECT_EQ(design_level_value_count(&model_.effects[0]), 2);
  EXPECT_EQ(design_level_value_count(&model_.effects[1]), 2);
  EXPECT_EQ(design_member_value_count(&model_.effects[2], 0), 0);
  EXPECT_EQ(index_of({"r", "1"}), 4);  // MM column 2, A level 0: 2 x 2 + 0
  EXPECT_EQ(index_of({"q", "2"}), 3);
  EXPECT_EQ(index_of({"", "v"}, 1), 5);  // 1 numeric column + 3 levels of g + level 1 of h
  // Level b is second in g, after the one numeric column: 1 + 1 = 2. The empty text marks h as the
  // member not chosen.
  EXPECT_EQ(index_of({"b", ""}, 1), 2);
  EXPECT_EQ(index_of({"b", "v"}, 1), -1) << "exactly one member's text";
  // A spline takes no text, which is why its value count is 0 and the empty list is the complete
  // one.
  EXPECT_EQ(index_of({}, 2), 0);
  const char* none[] = {nullptr};
  EXPECT_EQ(design_match_level_texts(&model_.effects[2], 0, none, 0), -1);
}

TEST_F(EffectTexts, EffectFromAWrittenEffectTakesItsMembersAndName) {
  constructed_columns_ = {};
  model({ClassVar("", {"a", "b"}), ClassVar("", {"u", "v"})},
        {ContVar(""), ContVar(""), ContVar("")}, {}, 0);
  attach({collection({0}, {}, 1), collection({1}, {}, 1)});
  int64_t references[3] = {0, 0, 1};  // reference 2 is the constructed effect at position 1
  model_.reference_table = references;
  int32_t added = 1;
  model_.added_var_count = &added;
  int32_t cont[] = {-3};  // relative: 3 - (-3) - 2 - 1 = 3
  // Values 0 and 1 are class variables. The middle one encodes reference 2 as an offset below the
  // base, and the reference table turns that into constructed effect 1.
  int32_t crossed[] = {0, kEffectRefConstructedBase - 2, 1};
  EffectSpec written{};
  written.name = "INTERCEPT   ";
  written.name_length = 12;
  written.cont_count = 1;
  written.cont = cont;
  written.crossed_count = 3;
  written.crossed = crossed;
  ModelEffect e{};
  design_effect_from_spec(&model_, &e, &written, state_.source->pool);
  EXPECT_STREQ(e.name, "Intercept   ");
  EXPECT_EQ(e.cont_member_count, 1);
  EXPECT_EQ(e.cont_members[0], 3);
  // Three crossed entries were written, but the constructed one is moved to its own list, leaving
  // two.
  EXPECT_EQ(e.crossed_count, 2);
  EXPECT_EQ(e.class_count, 2);
  EXPECT_EQ(std::vector<int32_t>(e.class_members, e.class_members + 2),
            (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(e.constructed_count, 1);
  EXPECT_EQ(e.constructed_members[0], 1);
  // The effect keeps the address of the specification, so written must outlive e.
  EXPECT_EQ(e.spec, &written);
  EXPECT_EQ(e.model, &model_);

  // An unnamed written effect of constructed members only.
  int32_t only[] = {kEffectRefConstructedBase - 0};
  EffectSpec bare{};
  // A length of -1 marks the effect as unnamed, and its name then stays null.
  bare.name_length = -1;
  bare.crossed_count = 1;
  bare.crossed = only;
  ModelEffect f{};
  design_effect_from_spec(&model_, &f, &bare, state_.source->pool);
  EXPECT_EQ(f.name, nullptr);
  EXPECT_EQ(f.class_count, 0);
  EXPECT_EQ(f.class_members, nullptr);
  EXPECT_EQ(f.constructed_count, 1);
  EXPECT_EQ(f.constructed_members[0], 0);

  // A reference number the table places outside the model is left out.
  references[2] = 7;
  ModelEffect g{};
  design_effect_from_spec(&model_, &g, &written, state_.source->pool);
  // Only positions 0 and 1 are attached, so 7 is dropped without disturbing the two class members.
  EXPECT_EQ(g.constructed_count, 0);
  EXPECT_EQ(g.class_count, 2);
}

}  // namespace
}  // namespace design_test
