// Support routines of the definitions and the model effects built from effect
// written effects.
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "modelbuild/definitions.h"
#include "modelbuild/model_effects.h"
#include "tests/design/design_fixture.h"

namespace {

TEST(BinomialCapped, MatchesExactCoefficientsAndStopsAtTheCap) {
  // Exact values from integer arithmetic (math.comb); the cap is 2^31 - 1.
  struct Case {
    // EXPECT_EQ compares exactly, so a capped coefficient has to come back as the cap itself and
    // not as a wrapped or rounded value.
    int32_t a, k, want;
  };
  // The cap falls between two neighbouring central cases: C(33,16) = 1166803110 still fits, while
  // C(34,17) = 2333606220 exceeds 2147483647 and comes back as the cap. C(100,3) = 161700 shows
  // that a large first argument alone does not trigger it.
  for (const Case c : {Case{5, 2, 10}, Case{5, 4, 5}, Case{5, 5, 1}, Case{5, 0, 1}, Case{7, 3, 35},
                       Case{12, 6, 924}, Case{30, 15, 155117520}, Case{33, 16, 1166803110},
                       Case{34, 17, 2147483647}, Case{40, 20, 2147483647}, Case{100, 3, 161700}}) {
    EXPECT_EQ(binomial_capped(c.a, c.k), c.want) << c.a << " " << c.k;
  }
}

TEST(IntListDedupe, KeepsFirstOccurrencesInOrder) {
  std::vector<int32_t> l{7, 3, 7, 5, 3};
  // The list is compacted in place and the return value is the new length, so only the first three
  // entries are compared and the tail is left unchecked.
  EXPECT_EQ(int_list_dedupe(l.data(), 5), 3);
  EXPECT_EQ((std::vector<int32_t>(l.begin(), l.begin() + 3)), (std::vector<int32_t>{7, 3, 5}));
  std::vector<int32_t> m{-1, 4, 4, -1, 2};
  // Negative entries are dropped, not kept as one distinct value: {-1, 4, 4, -1, 2} shrinks to {4,
  // 2}.
  EXPECT_EQ(int_list_dedupe(m.data(), 5), 2);
  EXPECT_EQ(m[0], 4);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ(int_list_dedupe(m.data(), 0), 0);
}

TEST(EffectSpecEqual, ComparesAllFourLists) {
  int32_t a1[] = {1, 2};
  int32_t a2[] = {1, 3};
  EffectSpec a{};
  a.crossed_count = 2;
  a.crossed = a1;
  // The copy is shallow, so b.crossed points at a1 too. Each later "b = a" undoes the previous
  // change, so that a single list differs at a time.
  EffectSpec b = a;
  EXPECT_EQ(effect_spec_equal(&a, &b), 1);
  // The count stays 2 and only the second element differs (3 against 2), so the comparison has to
  // look past the counts and the first element.
  b.crossed = a2;
  EXPECT_EQ(effect_spec_equal(&a, &b), 0);
  b = a;
  b.carried_count = 1;
  b.carried = a1;
  EXPECT_EQ(effect_spec_equal(&a, &b), 0);
  b = a;
  b.nested_count = 1;
  b.nested = a1;
  EXPECT_EQ(effect_spec_equal(&a, &b), 0);
  EXPECT_EQ(effect_spec_equal(&a, nullptr), 0);
}

class DefinitionsTest : public design_test::DesignFixture {
 protected:
  // Returns the data set's number for a variable name. A failed lookup is recorded by EXPECT and
  // does not stop the test, since gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  int32_t number(const std::string& name) {
    int32_t n = 0;
    EXPECT_EQ(wqVarFind(ds_, name.c_str(), static_cast<int32_t>(name.size()), &n, 0), 0);
    return n;
  }
};

TEST_F(DefinitionsTest, VariableAppendsReuseExistingRecords) {
  data("A,B,x,z,s\na,p,1,2,t\n");
  model({design_test::ClassVar("A", {"a"})}, {design_test::ContVar("x")}, {}, 0);
  model_.formatted_width_setting = -1;
  // The appends give the arrays they grow back to the host's default pool:
  // the model's arrays come from it, as the module's own do.
  for (ModelVariable** vars : {&model_.class_vars, &model_.cont_vars}) {
    // Room for exactly one record, which matches the one class and one continuous variable given
    // to model() above. With more variables there, both this size and the memcpy must be
    // multiplied by the count. The copy is shallow, so the descriptors stay shared with the
    // fixture's records.
    auto* held = static_cast<ModelVariable*>(
        pool_alloc(host_interface()->default_pool, sizeof(ModelVariable), kAllocZeroed));
    ASSERT_NE(held, nullptr);
    std::memcpy(held, *vars, sizeof(ModelVariable));
    *vars = held;
  }
  EXPECT_EQ(class_var_index(&model_, number("A")), 0);
  EXPECT_EQ(class_var_index(&model_, number("B")), -1);
  const int32_t a = number("A");
  const int32_t b = number("B");
  // B is not in the model and comes first, so a count of 2 finds A in the second place, while a
  // count of 1 sees only B and gives 0.
  int32_t both[] = {b, a};
  EXPECT_EQ(class_var_any(&model_, 2, both), 1);
  EXPECT_EQ(class_var_any(&model_, 1, both), 0);
  // A present: nothing changes; B appended with the formatted-width setting.
  class_var_append(ds_, &model_, 1, &a);
  EXPECT_EQ(model_.class_var_count, 1);
  class_var_append(ds_, &model_, 1, &b);
  ASSERT_EQ(model_.class_var_count, 2);
  EXPECT_EQ(model_.class_vars[1].descriptor->var_number, b);
  // With formatted_width_setting at -1, the new record takes its descriptor's display width. The
  // total on the next line equals that width alone, so A, which was already there, adds nothing to
  // it.
  EXPECT_EQ(model_.class_vars[1].format_width, model_.class_vars[1].descriptor->display_width);
  EXPECT_EQ(model_.total_formatted_width, model_.class_vars[1].format_width);
  // x is continuous index 0, z is new: indices 0 and 1, one record appended.
  int32_t nums[] = {number("x"), number("z")};
  // -9 is no valid index, so an entry the call failed to write would show up in the checks below.
  int32_t idx[2] = {-9, -9};
  EXPECT_EQ(cont_vars_append(ds_, &model_, 2, nums, idx), 0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 1);
  EXPECT_EQ(model_.cont_var_count, 2);
  // Numbers that were resolved are overwritten with 0, whether found or appended. A caller can
  // therefore pick out the rejected variables as the entries that are still nonzero.
  EXPECT_EQ(nums[0], 0);
  EXPECT_EQ(nums[1], 0);
  // A character variable is reported: its number stays.
  int32_t chars[] = {number("s")};
  EXPECT_EQ(cont_vars_append(ds_, &model_, 1, chars, idx), 1);
  EXPECT_NE(chars[0], 0);
}

TEST_F(DefinitionsTest, InteractionCheckAllowsOnlyTheKnownCombinations) {
  data("x\n1\n");
  model({design_test::ClassVar("", {"a"})}, {design_test::ContVar("")}, {}, 0);
  std::vector<ConstructedEffectVar> ce(5);
  // The positions in ce are what the constructed lists in the case table refer to, so {0, 2} means
  // spline with lag.
  ce[0].kind = kConstructedSpline;
  ce[1].kind = kConstructedPolynomial;
  ce[2].kind = kConstructedLag;
  ce[3].kind = kConstructedMM;
  ce[3].crossingBarred = 1;
  ce[4].kind = 9;
  model_.constructed = ce.data();
  model_.constructed_count = 5;
  struct Case {
    std::vector<int32_t> constructed;
    int32_t cls;
    int32_t want;
    // Read only when want is 1; the zeros in the accepted cases are fillers.
    int32_t group, number;
  };
  const std::vector<Case> cases{
      {{0, 1}, 0, 0, 0, 0},  // spline * polynomial
      {{0, 2}, 0, 1, kMessageGroupConstructed, kMsgConstructedNotCombinable},
      {{2}, 1, 1, kMessageGroupConstructed, kMsgLagCrossed},
      {{2}, 0, 0, 0, 0},
      {{3}, 0, 0, 0, 0},  // barred MM alone
      {{3}, 1, 1, kMessageGroupConstructed, kMsgMultimemberCrossed},
      {{4}, 0, 1, kMessageGroupModelBuild, kMsgConstructedKindUnknown},
  };
  int32_t cls_member = 0;
  for (const auto& c : cases) {
    ModelEffect e{};
    e.constructed_count = static_cast<int32_t>(c.constructed.size());
    // The effect borrows the vector's storage from the case table, which outlives the loop. The
    // const_cast is needed only because the field is not a pointer to const.
    e.constructed_members = const_cast<int32_t*>(c.constructed.data());
    e.class_count = c.cls;
    // One int is enough, as class_count is at most 1 in the table.
    e.class_members = &cls_member;
    model_.effects = &e;
    model_.effect_count = 1;
    // The log is compared by its growth and not by its total, so messages already logged under the
    // same number do not disturb the check.
    const size_t before = c.want == 1 ? log().count(c.group, c.number) : 0;
    EXPECT_EQ(ce_interaction_check(&model_, 0, 0), c.want);
    if (c.want == 1) {
      EXPECT_EQ(log().count(c.group, c.number), before + 1);
      // The second argument silences the message but keeps the verdict; the third turns the check
      // off, so even a refused combination gives 0.
      EXPECT_EQ(ce_interaction_check(&model_, 1, 0), 1);
      EXPECT_EQ(log().count(c.group, c.number), before + 1);  // quiet
      EXPECT_EQ(ce_interaction_check(&model_, 0, 1), 0);      // skipped
    }
  }
  // The effects pointer still holds the address of the loop's local ModelEffect, which no longer
  // exists, so it is cleared before anything else reads model_.
  model_.effects = nullptr;
  model_.effect_count = 0;
}

// --- model effects ---------------------------------------------------------------

class ModelEffectsTest : public design_test::DesignFixture {
 protected:
  // Builds one written effect whose lists and name are held by the fixture, as EffectSpec stores
  // bare pointers. The returned reference stays usable after further calls. Class variables are
  // given by their position in the model, constructed effects by values counted down from
  // kEffectRefConstructedBase.
  EffectSpec& given_effect(const std::string& name, std::vector<int32_t> cont,
                           std::vector<int32_t> crossed, std::vector<int32_t> nested = {}) {
    lists_.push_back(std::move(cont));
    int32_t* l0 = lists_.back().data();
    const auto n0 = static_cast<int32_t>(lists_.back().size());
    lists_.push_back(std::move(crossed));
    int32_t* l1 = lists_.back().data();
    const auto n1 = static_cast<int32_t>(lists_.back().size());
    lists_.push_back(std::move(nested));
    int32_t* l2 = lists_.back().data();
    const auto n2 = static_cast<int32_t>(lists_.back().size());
    names_.push_back(name);
    EffectSpec s{};
    s.cont_count = n0;
    s.cont = l0;
    s.crossed_count = n1;
    s.crossed = l1;
    s.nested_count = n2;
    s.nested = l2;
    s.name = names_.back().c_str();
    s.name_length = static_cast<int32_t>(name.size());
    given_.push_back(s);
    return given_.back();
  }
  // Call this after the last given_effect(), since the slot receives the address and length of
  // refs_ as they are now. Each record is listed once, in the order given.
  void build(int32_t no_intercept = 0) {
    refs_.clear();
    for (auto& sp : given_) refs_.push_back(&sp);
    slot_[3].count = static_cast<int32_t>(refs_.size());
    slot_[3].list = refs_.data();
    // A failing ASSERT leaves only build(), not the calling test, which is why the callers assert
    // effect_count before they index the effects.
    ASSERT_EQ(model_effects_from_specs(&model_, nullptr, slot_, 3, model_.cont_var_count,
                                       no_intercept, 0),
              0);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int32_t j = 0; j < model_.effect_count; ++j) out.emplace_back(model_.effects[j].name);
    return out;
  }
  // These are deques because push_back on a deque leaves references to existing elements valid. In
  // a vector, growth would move the EffectSpec records and the short strings stored inside their
  // objects, breaking refs_ and the name pointers.
  std::deque<std::vector<int32_t>> lists_;
  std::deque<std::string> names_;
  std::deque<EffectSpec> given_;
  std::vector<EffectSpec*> refs_;
  StatementOptionSlot slot_[4]{};
};

TEST_F(ModelEffectsTest, InterceptIsCanonicalAndFirst) {
  data("A,B,c\na,p,1\n");
  model({design_test::ClassVar("A", {"a"}), design_test::ClassVar("B", {"p"})},
        {design_test::ContVar("c")}, {}, 0);
  given_effect("INTERCEPT", {}, {});
  given_effect("intercept  ", {}, {});
  given_effect("A", {}, {0});
  build();
  // One intercept is added by the build, and the two written ones are kept as effects and not
  // merged: 1 + 2 + 1 for A. Both spellings, upper case and with trailing blanks, end up as
  // "Intercept".
  ASSERT_EQ(model_.effect_count, 4);
  EXPECT_EQ(names(), (std::vector<std::string>{"Intercept", "Intercept", "Intercept", "A"}));
  EXPECT_EQ(model_.coding_flags & kCodingNoIntercept, 0);
  EXPECT_EQ(model_.effects[3].crossed_count, 1);
  EXPECT_EQ(model_.effects[3].full_member_count, 1);
}

// The effects slot lists references to EffectSpec records, read in list
// order: a record is not chained to the next, so one record may stand in
// several lists (a post-fit statement takes the model effect's record), or
// twice in one, and each place makes its own effect that refers to it.
TEST_F(ModelEffectsTest, TheEffectsSlotListsReferencesThatMayRepeatARecord) {
  data("A,B\na,p\n");
  model({design_test::ClassVar("A", {"a"}), design_test::ClassVar("B", {"p"})}, {}, {}, 0);
  EffectSpec& a = given_effect("A", {}, {0});
  EffectSpec& b = given_effect("B", {}, {1});
  const EffectSpec a_before = a;
  std::vector<EffectSpec*> refs{&b, &a, &b};
  // The slot is filled by hand because build() would list each record just once.
  slot_[3].count = 3;
  slot_[3].list = refs.data();
  ASSERT_EQ(model_effects_from_specs(&model_, nullptr, slot_, 3, model_.cont_var_count, 0, 0), 0);
  ASSERT_EQ(model_.effect_count, 4);
  EXPECT_EQ(names(), (std::vector<std::string>{"Intercept", "B", "A", "B"}));
  EXPECT_EQ(model_.effects[1].spec, &b);
  EXPECT_EQ(model_.effects[2].spec, &a);
  EXPECT_EQ(model_.effects[3].spec, &b);
  EXPECT_EQ(model_.effects[3].crossed_members[0], 1);
  EXPECT_EQ(std::memcmp(&a, &a_before, sizeof a), 0) << "the record is read, not changed";
  // Counts the listed references, so it is one less than effect_count, which includes the added
  // intercept.
  EXPECT_EQ(model_.effect_list_count, 3);
}

TEST_F(ModelEffectsTest, SplitConstructedEffectsExpandWithTheLastVaryingFastest) {
  data("A,x\na,1\n");
  model({design_test::ClassVar("A", {"a"})}, {design_test::ContVar("x")}, {}, 0);
  // Two EFFECT statements: s (3 records, constructed 0-2) and t (2 records, 3-4).
  std::vector<ConstructedEffectVar> ce(5);
  const char* ce_names[] = {"s1", "s2", "s3", "t1", "t2"};
  for (int i = 0; i < 5; ++i) {
    ce[i].kind = kConstructedSpline;
    ce[i].name = ce_names[i];
    ce[i].nameLength = 2;
    // Each record carries the size of its own statement's group: 3 for s1 to s3, 2 for t1 and t2.
    ce[i].groupSize = i < 3 ? 3 : 2;
  }
  int32_t first[] = {0, 3};
  int32_t made[] = {3, 2};
  model_.constructed = ce.data();
  model_.constructed_count = 5;
  model_.statement_first_constructed = first;
  model_.statement_constructed_made = made;
  // Base - 0 stands for the first EFFECT statement and base - 1 for the second; the plain 0
  // between them is class variable A. In the expanded names A moves behind the constructed
  // members.
  given_effect("st", {}, {kEffectRefConstructedBase - 0, 0, kEffectRefConstructedBase - 1});
  build(1);
  ASSERT_EQ(model_.effect_count, 6);
  // The factor is the product of the group sizes, 3 * 2 = 6, and with no intercept those copies
  // are the whole model.
  EXPECT_EQ(model_.expansion_factors[0], 6);
  EXPECT_EQ(names(), (std::vector<std::string>{"s1*t1*A", "s1*t2*A", "s2*t1*A", "s2*t2*A",
                                               "s3*t1*A", "s3*t2*A"}));
  for (int32_t j = 0; j < 6; ++j) {
    const ModelEffect& e = model_.effects[j];
    EXPECT_EQ(e.constructed_count, 2);
    EXPECT_EQ(e.crossed_count, 1);
    EXPECT_EQ(e.class_members[0], 0);
    // Only the first copy is unmarked; the other five are flagged as expansions of the same
    // written effect, whose name all six keep in base_name.
    EXPECT_EQ(e.expanded_copy, j > 0 ? 1 : 0);
    EXPECT_STREQ(e.base_name, "st");
  }
  // The copies differ in their constructed members, so each needs its own array.
  EXPECT_NE(model_.effects[0].constructed_members, model_.effects[1].constructed_members);
  EXPECT_NE(model_.coding_flags & kCodingNoIntercept, 0);
}

TEST_F(ModelEffectsTest, NamesLevelMembersAndTheNameLimit) {
  data("A,B,c,averyveryverylongname\na,p,1,2\n");
  model({design_test::ClassVar("A", {"a"}), design_test::ClassVar("B", {"p"})},
        {design_test::ContVar("c"), design_test::ContVar("averyveryverylongname")}, {}, 0);
  // An MM effect over A and B.
  std::vector<ConstructedEffectVar> ce(1);
  ce[0].kind = kConstructedMM;
  ce[0].name = "mm";
  ce[0].nameLength = 2;
  int32_t mm_members[] = {0, 1};
  ce[0].classMembers = mm_members;
  ce[0].classCount = 2;
  int32_t first[] = {0};
  int32_t made[] = {1};
  model_.constructed = ce.data();
  model_.constructed_count = 1;
  model_.statement_first_constructed = first;
  model_.statement_constructed_made = made;
  // "averyveryverylongname" has 21 characters and comes first in the fourth effect's name, so the
  // limit cuts its final "e" and everything after it.
  model_.name_length_limit = 20;
  given_effect("", {0}, {0}, {1});                        // c*A(B)
  given_effect("", {}, {kEffectRefConstructedBase});      // mm
  given_effect("", {}, {kEffectRefConstructedBase, 0});   // mm*A
  given_effect("", {1}, {kEffectRefConstructedBase, 0});  // long, cut to 20
  build(1);
  ASSERT_EQ(model_.effect_count, 4);
  // Effects without constructed members keep their written name.
  EXPECT_EQ(names(), (std::vector<std::string>{"", "mm", "mm*A", "averyveryverylongnam"}));
  // The build left this name empty as written; the call composes it from the members, with the
  // nested variable in parentheses.
  effect_name_build(&model_, &model_.effects[0]);
  EXPECT_STREQ(model_.effects[0].name, "c*A(B)");
  // Level members of mm*A: B (from mm, not among its own), then A.
  const ModelEffect& e = model_.effects[2];
  // The mm effect brings in A and B, and the effect has A of its own. A is counted once, giving
  // two members and not three.
  ASSERT_EQ(e.full_member_count, 2);
  EXPECT_EQ(e.full_members[0], 1);
  EXPECT_EQ(e.full_members[1], 0);
  // c*A(B): crossed A, nesting B, all members A then B.
  EXPECT_EQ(model_.effects[0].crossed_count, 1);
  EXPECT_EQ(model_.effects[0].nested_count, 1);
  EXPECT_EQ(model_.effects[0].nested_members[0], 1);
}

}  // namespace
