// Statement processing of a model with constructed effects: the member-text
// area after the classification texts, the member-level maps the statement
// pool owns, the row labels of constructed members, and the groups of effects
// that continue a split constructed effect.
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/name_lists.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "tests/statements/statement_model.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;
using kelvorin_test::StatementModel;

// The test model plus a COLLECTION effect S (levels "c1", "c22") and two
// effects on it: E (columns 9-10, S alone) and F (columns 11-12, the part of
// a split effect that continues E's run).
class ConstructedLabels : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ce_[0].name = "S";
    ce_[0].nameLength = 1;
    ce_[0].kind = kConstructedCollection;
    ce_[0].levelCount = 2;
    ce_[0].labels = labels_;
    ce_[0].labelLengths = label_lengths_;
    ce_[0].labelWidth = 3;
    ce_[0].groupSize = 2;
    // Copying shares the label, length and level-count fields, so both entries point at the same
    // two texts. Only the split flag, the group head (index 0, the entry for S) and the width
    // differ afterwards.
    ce_[1] = ce_[0];
    ce_[1].split = 1;
    ce_[1].groupHead = 0;
    ce_[1].labelWidth = 2;
    // The first four slots copy the model's own effects. Slots 4 and 5 briefly take effect 0 and
    // are both overwritten below.
    for (int i = 0; i < 6; ++i) effects_[i] = model_.effects[i < 4 ? i : 0];
    effects_[4] = ModelEffect{};
    effects_[4].name = e_name_;
    effects_[4].first_column = 9;
    effects_[4].column_count = 2;
    effects_[4].constructed_count = 1;
    effects_[4].constructed_members = &members_[0];
    effects_[4].column_levels = tuples_;
    effects_[4].tuple_width = 1;
    // F starts as a copy of E, so it shares the tuple table and width. It must be copied after E
    // is complete, and then gets its own name, columns and constructed entry.
    effects_[5] = effects_[4];
    effects_[5].name = f_name_;
    effects_[5].first_column = 11;
    effects_[5].constructed_members = &members_[1];
    effects_[5].run_continues = 1;
    // The description points into this fixture's arrays instead of copying them, so a test can
    // still change them until begin() runs.
    model_.md.effects = effects_;
    model_.md.effect_count = 6;
    model_.md.column_count = 13;
    model_.md.constructed = ce_;
    model_.md.constructed_count = 2;
  }
  // The design has to be attached before processing begins. A failed start is recorded without
  // stopping the test, and the context is returned either way.
  EngineContext* begin() {
    EngineContext* ctx = start_engine();
    ctx->model->design = &model_.ds;
    EXPECT_EQ(stmt_processing_begin(ctx, 0), 0);
    return ctx;
  }

  StatementModel model_;
  char label0_[3] = "c1";
  char label1_[4] = "c22";
  char* labels_[2] = {label0_, label1_};
  // Lengths leave out the terminating null, so "c22" takes four bytes of storage but has length 3.
  int32_t label_lengths_[2] = {2, 3};
  ConstructedEffectVar ce_[2]{};
  int32_t members_[2] = {0, 1};
  int32_t tuples_[2] = {0, 1};
  char e_name_[2] = "E";
  char f_name_[2] = "F";
  ModelEffect effects_[6]{};
};

TEST_F(ConstructedLabels, MemberTextsFollowTheClassificationTexts) {
  EngineContext* ctx = begin();
  const AnalysisState* as = ctx->analysis;
  EXPECT_EQ(as->has_ce_members, 1);
  EXPECT_EQ(as->ce_label_widths[0], 3);
  EXPECT_EQ(as->ce_label_widths[1], 2);
  EXPECT_EQ(as->ce_label_width, 3);
  // The total is 31 bytes: 25 before the member texts, then two areas of the widest label, 3 + 3.
  // That is why ce_text starts at offset 25.
  EXPECT_EQ(as->class_text_size, 2 * 12 + 1 + 3 * 2);
  EXPECT_EQ(as->ce_text, as->class_text + 2 * 12 + 1);
}

TEST_F(ConstructedLabels, MissingMemberLevelMapsAreAskedForAndOwnedUntilTheEnd) {
  EngineContext* ctx = begin();
  // The maps builder runs (it reports nothing missing); the statement pool
  // owns what it made.
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgRoutineNotAvailable).empty());
  EXPECT_EQ(ctx->analysis->ce_buffers_owned, 1);
  stmt_processing_end(ctx);
  EXPECT_EQ(ctx->analysis->ce_buffers_owned, 0);
}

TEST_F(ConstructedLabels, WithoutTheDefaultCodingTheMapsAreNotBuilt) {
  // This has to be set before begin(), because default_coding is worked out during that call.
  model_.vars[0].param_type = kParamReference;
  EngineContext* ctx = begin();
  EXPECT_EQ(ctx->analysis->default_coding, 0);
  EXPECT_EQ(ctx->analysis->ce_buffers_owned, 0);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgRoutineNotAvailable).empty());
}

TEST_F(ConstructedLabels, RowsOfAConstructedEffectCarryTheMemberLevelText) {
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0, columns = 0;
  std::vector<std::string> texts;
  for (int32_t j = 0; j < 11; ++j) {
    const int32_t len = param_row_next(as, j, &md, &effect, &column, &columns);
    // Rows 0 to 8 are stepped through without checks. Rows 9 and 10 are the two columns of E.
    if (j < 9) continue;
    EXPECT_EQ(std::string(as->label_buffer, static_cast<size_t>(len)), "E");
    // The explicit length of 6 keeps the trailing blanks and needs no terminator: "c1" is followed
    // by four blanks, "c22" by three.
    texts.emplace_back(as->ce_text, 6);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"c1    ", "c22   "}));
  std::vector<char> buf(16 + 1024);
  const int32_t len = label_effect_levels(buf.data(), &model_.md, &effects_[4], 1, 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "E c22");
}

TEST_F(ConstructedLabels, GroupedEffectsCountTheEffectsThatContinueARun) {
  // begin() can't be used here because grouped_effects must be set before processing starts.
  EngineContext* ctx = start_engine();
  ctx->model->design = &model_.ds;
  ctx->grouped_effects = 1;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  const int32_t* groups = ctx->analysis->effect_groups;
  ASSERT_NE(groups, nullptr);
  std::vector<int32_t> got(groups, groups + 6);
  // E gets 2 for itself plus F, which continues its run; F gets 1, and the four ordinary effects
  // get 0.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 0, 0, 2, 1}));
}

struct PairsCase {
  std::vector<int32_t> a, b;
  int32_t pairs;
  std::vector<int32_t> positions_a, positions_b;
};

TEST(NameLists, MatchPairsCountsEveryEqualPairInOrder) {
  // Duplicates pair with every equal entry, the first list varying slowest: two 7s against three
  // give 2 * 3 = 6 pairs. Positions are zero-based.
  const PairsCase cases[] = {
      {{}, {1, 2}, 0, {}, {}},
      {{1, 2, 3}, {3, 1}, 2, {0, 2}, {1, 0}},
      {{7, 7}, {7, 7, 7}, 6, {0, 0, 0, 1, 1, 1}, {0, 1, 2, 0, 1, 2}},
      {{4}, {5}, 0, {}, {}},
  };
  for (const PairsCase& c : cases) {
    // Eight slots hold the largest case, six pairs, and -1 can't be mistaken for a position.
    std::vector<int32_t> pa(8, -1);
    std::vector<int32_t> pb(8, -1);
    // The last argument is the record size in bytes, 4 for an int32_t.
    const int32_t n =
        name_list_match_pairs(c.a.data(), static_cast<int32_t>(c.a.size()), pa.data(), c.b.data(),
                              static_cast<int32_t>(c.b.size()), pb.data(), 4);
    EXPECT_EQ(n, c.pairs);
    EXPECT_EQ(std::vector<int32_t>(pa.begin(), pa.begin() + n), c.positions_a);
    EXPECT_EQ(std::vector<int32_t>(pb.begin(), pb.begin() + n), c.positions_b);
    // With null position arrays the call only counts, and the count must be the same.
    EXPECT_EQ(name_list_match_pairs(c.a.data(), static_cast<int32_t>(c.a.size()), nullptr,
                                    c.b.data(), static_cast<int32_t>(c.b.size()), nullptr, 4),
              c.pairs);
  }
  // Wider records compare every byte.
  const char names_a[] = "ab\0\0cd\0\0";
  const char names_b[] = "cd\0\0ce\0\0";
  // Each list holds two 4-byte records. Only "cd" matches; "ce" differs from it in the second byte
  // alone.
  EXPECT_EQ(name_list_match_pairs(names_a, 2, nullptr, names_b, 2, nullptr, 4), 1);
}

}  // namespace
