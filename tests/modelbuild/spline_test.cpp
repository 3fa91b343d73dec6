// SPLINE definitions from EFFECT statement options: settled conflicts, knot
// lists sorted and cleaned, column counts and the names of split records.
#include <cmath>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "modelbuild/spline.h"
#include "tests/design/design_fixture.h"

namespace {

// Writes statement options by hand, runs the spline functions on them and checks the returned
// definition, the logged messages and the model's worst status. The fixture's slots, lists and
// node together form one statement: the helpers fill it, spline_first_pass checks it, and
// spline_define turns it into a SplineDefinition. The later tests carry that definition on into
// column counts, record names and constructed-effect records. Options add up within a test until
// reset is called, so a case that must start from an empty statement calls it first.
design_test::ContVar ContVarOf(const char* name) { return design_test::ContVar(name); }

class SplineTest : public design_test::DesignFixture {
 protected:
  void SetUp() override {
    DesignFixture::SetUp();
    data("x\n1\n");
    model({}, {}, {}, 0);
    reset();
  }
  // Clears the worst status too, so that a case sees only its own. The node is zeroed before its
  // slot pointer and count are set, because the assignment would wipe them. Messages already
  // logged and the vectors in lists_ stay.
  void reset() {
    model_.worst_status = 0;
    slots_.assign(26, StatementOptionSlot{});
    node_ = StatementNode{};
    node_.options = slots_.data();
    node_.slot_count = 26;
  }
  void number(int32_t k, double v) {
    slots_[k].present = kSlotPresent;
    slots_[k].kind = kSlotNumber;
    slots_[k].value = v;
  }
  // The slot only points at the numbers, so lists_ has to own them for the rest of the test.
  // Adding to a deque leaves its earlier elements in place, and lists_.back() is the list set
  // last, which tests read to see whether the spline code changed it.
  void list(int32_t k, std::vector<double> v) {
    lists_.push_back(std::move(v));
    slots_[k].present = kSlotPresent;
    slots_[k].kind = kSlotNumberList;
    slots_[k].count = static_cast<int32_t>(lists_.back().size());
    slots_[k].list = lists_.back().data();
  }
  // Bits count from the low end of each byte: option 6 sets 0x40 in byte 0, and option 8 would set
  // 0x01 in byte 1.
  void bit(int32_t b) { node_.option_bits[b / 8] |= static_cast<uint8_t>(1u << (b % 8)); }
  // n is the number of variables the spline is taken over; 3 is the length of the name "spl". Zero
  // means the definition was accepted.
  int32_t define(SplineDefinition* S, int32_t n = 1) {
    return spline_define(&model_, S, n, &node_, "spl", 3);
  }
  // Counts over the whole test, as reset leaves the log alone; loops therefore subtract the count
  // taken before the case.
  size_t count(int32_t number) { return log().count(kMessageGroupModelBuild, number); }

  std::vector<StatementOptionSlot> slots_;
  std::deque<std::vector<double>> lists_;
  StatementNode node_{};
};

TEST_F(SplineTest, KnotListsAreSortedAndRunsCutToDegreePlusOne) {
  number(5, 2);
  number(13, 3);
  // Sorted this is 1, 1, 1, 1, 2. Degree 2 allows a value at most 2 + 1 = 3 times, so one of the
  // four ones goes and four knots remain.
  list(9, {2, 1, 1, 1, 1});
  SplineDefinition S{};
  EXPECT_EQ(define(&S), 0);
  ASSERT_EQ(S.knotValueCount, 4);
  EXPECT_EQ((std::vector<double>(S.knotValList, S.knotValList + 4)),
            (std::vector<double>{1, 1, 1, 2}));
  EXPECT_EQ(count(kMsgSplineKnotsRepeated), 1u);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgSplineKnotsRepeated).back().back(), "3");
  EXPECT_EQ(model_.worst_status, 4);
  // The statement's own list is a copy: unchanged.
  EXPECT_EQ(lists_.back()[0], 2.0);
}

TEST_F(SplineTest, ShellSortCleansLongLists) {
  std::vector<double> v;
  // 17 leaves 6 on division by 11 and shares no factor with it, so 11 steps in a row give each of
  // 0 to 10 once. With 37 values each number occurs three or four times, out of order.
  for (int i = 0; i < 37; ++i) v.push_back(static_cast<double>((i * 17) % 11));
  bool removed = false;
  // The 2 is the longest run kept, not a degree: 11 distinct values times 2 gives the 22 below,
  // and the result reads 0, 0, 1, 1 up to 10, 10.
  const int32_t n = spline_sort_and_clean(v.data(), 37, 2, &removed);
  EXPECT_TRUE(removed);
  ASSERT_EQ(n, 22);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(v[i], static_cast<double>(i / 2));
}

TEST_F(SplineTest, NaturalSplinesUseTheTruncatedPowerBasis) {
  bit(6);
  SplineDefinition a{};
  EXPECT_EQ(define(&a), 0);
  EXPECT_EQ(a.basis, 2);
  EXPECT_EQ(count(kMsgSplineNaturalBSpline), 0u);
  // No reset here, so the natural option still holds and now meets an explicit B-spline basis and
  // degree 2. Both requests lose, to basis 2 and degree 3, with one message each; above, where
  // nothing was asked for, the same basis was chosen silently.
  number(10, 1);
  number(5, 2);
  SplineDefinition b{};
  EXPECT_EQ(define(&b), 0);
  EXPECT_EQ(b.basis, 2);
  EXPECT_EQ(b.degree, 3);
  EXPECT_EQ(count(kMsgSplineNaturalBSpline), 1u);
  EXPECT_EQ(count(kMsgSplineNaturalDegree), 1u);
}

TEST_F(SplineTest, ColumnCountsOfTheBases) {
  struct Case {
    std::vector<int32_t> bits;
    // Zero means the basis option is left out, so that the natural case picks its own basis.
    double basis;
    double knots;
    int32_t want;
  };
  // With 5 knots and degree 3 the full count is 5 + 3 + 1 = 9. Bit 2 takes off the intercept,
  // leaving 8; bit 1 takes off all four polynomial columns, leaving one per knot.
  const std::vector<Case> cases{
      {{}, 2, 5, 9},   // truncated power, degree 3, intercept and powers
      {{2}, 2, 5, 8},  // powers only
      {{1}, 2, 5, 5},  // neither
      {{6}, 0, 5, 5},  // natural
      {{}, 1, 5, 9},   // B-spline: K + d + 1
  };
  for (const auto& c : cases) {
    reset();
    for (int32_t b : c.bits) bit(b);
    if (c.basis != 0) number(10, c.basis);
    number(8, c.knots);
    SplineDefinition S{};
    ASSERT_EQ(define(&S), 0);
    EXPECT_EQ(spline_column_count(&S), c.want) << c.basis << " " << c.bits.size();
  }
}

TEST_F(SplineTest, PercentileListsAreCheckedAndSortedInTheStatement) {
  number(13, 5);
  list(8, {90, 10, 50});
  bool reported = false;
  // The first pass sorts the percentiles in the statement's own storage, so the test's vector
  // changes, whereas spline_define sorts a copy of a knot list.
  EXPECT_EQ(spline_first_pass(&model_, &node_, "spl", 3, &reported), 0);
  EXPECT_EQ((std::vector<double>(lists_.back().begin(), lists_.back().end())),
            (std::vector<double>{10, 50, 90}));
  SplineDefinition S{};
  EXPECT_EQ(spline_define(&model_, &S, 1, &node_, "spl", 3, reported), 0);
  ASSERT_EQ(S.percentCount, 3);
  EXPECT_EQ(S.percents[0], 10.0);
  EXPECT_EQ(S.percents[2], 90.0);
  // 101 lies above the top percentile of 100. The first pass answers 1 and raises the status to
  // error level, and defining the same statement afterwards gives 3 instead of 0.
  list(8, {10, 101});
  EXPECT_EQ(spline_first_pass(&model_, &node_, "spl", 3, &reported), 1);
  EXPECT_EQ(count(kMsgSplinePercentileRange), 1u);
  EXPECT_GE(model_.worst_status, 1012);
  SplineDefinition T{};
  EXPECT_EQ(define(&T), 3);
}

TEST_F(SplineTest, FirstPassRefusesScalesOutOfOrderAndEmptyBases) {
  number(13, 2);
  // Slot 11 holds the first scale and slot 12 the last, so this asks for 3 down to 1.
  number(11, 3);
  number(12, 1);
  bool reported = false;
  EXPECT_EQ(spline_first_pass(&model_, &node_, "spl", 3, &reported), 1);
  EXPECT_EQ(count(kMsgSplineScalesOrder), 1u);
  reset();
  // Degree 0 would still leave a constant column, but bit 1 drops the polynomial part and there
  // are no knots to add any, so the basis is empty.
  number(5, 0);
  number(8, 0);
  bit(1);
  EXPECT_EQ(spline_first_pass(&model_, &node_, "spl", 3, &reported), 1);
  EXPECT_EQ(count(kMsgSplineNoColumns), 1u);
}

TEST_F(SplineTest, SplitRecordNames) {
  // spl over x1 and x2, degree 3, scales 0 to 1, split columns.
  number(13, 2);
  number(11, 0);
  number(12, 1);
  bit(4);
  SplineDefinition S{};
  ASSERT_EQ(define(&S, 2), 0);
  EXPECT_EQ(S.sharedKnots, 1);
  std::vector<std::string> names;
  for (const char* v : {"x1", "x2"}) {
    for (int32_t s = S.firstLevel; s <= S.lastLevel; ++s) {
      // Scale 0 has 5 columns and scale 1 has 6, so each variable gives 11 names and the two give
      // 22; x2 starts at index 11.
      const int32_t columns = spline_scale_columns(&S, s);
      for (int32_t c = 1; c <= columns; ++c) {
        // Each index goes with its count: the 2 before s is the number of variables and the 2
        // after it the number of scales. The counts decide whether a part is needed to tell names
        // apart.
        names.push_back(spline_record_name("spl", v, 2, s, 2, c, columns));
      }
    }
  }
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names[0], "spl_x1_S0:1");
  EXPECT_EQ(names[4], "spl_x1_S0:5");
  EXPECT_EQ(names[5], "spl_x1_S1:1");
  EXPECT_EQ(names[10], "spl_x1_S1:6");
  EXPECT_EQ(names[21], "spl_x2_S1:6");
  // One scale, one variable, one column: just the effect's name.
  EXPECT_EQ(spline_record_name("spl", "x", 1, 2, 1, 1, 1), "spl");
}

TEST_F(SplineTest, RecordsOfASplitStatement) {
  data("x1,x2\n1,2\n");
  model({}, {ContVarOf("x1"), ContVarOf("x2")}, {}, 0);
  number(13, 2);
  number(11, 0);
  number(12, 1);
  bit(4);
  SplineDefinition S{};
  ASSERT_EQ(define(&S, 2), 0);
  ASSERT_EQ(spline_record_count(&model_, &S, 2), 22);
  // Sized from spline_record_count before the records are made. The model keeps a bare pointer to
  // this storage, so the vector must not grow afterwards.
  std::vector<ConstructedEffectVar> ce(22);
  model_.constructed = ce.data();
  model_.constructed_count = 22;
  const int32_t members[] = {0, 1};
  ASSERT_EQ(spline_make_records(&model_, 0, &S, 2, members, "spl", 3, source_.pool), 22);
  const auto name = [&](int i) {
    // The name is read by its stored length, without relying on a closing null.
    return std::string(ce[i].name, static_cast<size_t>(ce[i].nameLength));
  };
  EXPECT_EQ(name(0), "spl_x1_S0:1");
  EXPECT_EQ(name(5), "spl_x1_S1:1");
  EXPECT_EQ(name(21), "spl_x2_S1:6");
  EXPECT_EQ(ce[0].isGroupHead, 1);
  EXPECT_EQ(ce[0].inputCount, 2);
  // The first record uses the caller's definition itself and the others use different ones, so S
  // has to outlive the records. This lets records differ in scale: multiLevel is 0 here and 1 in
  // record 6.
  EXPECT_EQ(ce[0].spline, &S);
  EXPECT_EQ(*S.multiLevel, 0);
  for (int i = 1; i < 22; ++i) {
    EXPECT_EQ(ce[i].isGroupHead, 0) << i;
    EXPECT_NE(ce[i].spline, &S) << i;
    // groupSize spans the whole statement, 22 records under the single head 0. groupHead below
    // marks the smaller groups of one variable and one scale.
    EXPECT_EQ(ce[i].groupSize, 22) << i;
    EXPECT_EQ(ce[i].split, 1) << i;
  }
  // Groups: x1 scale 0 (0-4), x1 scale 1 (5-10), x2 scale 0 (11-15), x2 scale 1 (16-21).
  EXPECT_EQ(ce[4].groupHead, 0);
  EXPECT_EQ(ce[5].groupHead, 5);
  EXPECT_EQ(ce[5].sharesHead, 0);
  EXPECT_EQ(ce[6].sharesHead, 1);
  EXPECT_EQ(*ce[6].spline->multiLevel, 1);
  EXPECT_EQ(ce[12].numericMembers[0], 1);
}

TEST_F(SplineTest, OneSeparateVariableMakesOneRecordNamedLikeTheEffect) {
  data("x\n1\n");
  model({}, {ContVarOf("x")}, {}, 0);
  // Bit 5 asks for separate variables. With just one there is nothing to tell apart, so the name
  // gets no suffix, yet the record still counts as split.
  bit(5);
  SplineDefinition S{};
  ASSERT_EQ(define(&S, 1), 0);
  ASSERT_EQ(spline_record_count(&model_, &S, 1), 1);
  std::vector<ConstructedEffectVar> ce(1);
  model_.constructed = ce.data();
  const int32_t members[] = {0};
  ASSERT_EQ(spline_make_records(&model_, 0, &S, 1, members, "spl", 3, source_.pool), 1);
  EXPECT_EQ(std::string(ce[0].name, 3), "spl");
  EXPECT_EQ(ce[0].split, 1);
  EXPECT_EQ(ce[0].groupSize, 1);
  // Constructed effects kept whole: one record over both variables.
  model_.weight_flags |= kWeightConstructedWhole;
  EXPECT_EQ(spline_record_count(&model_, &S, 2), 1);
}

}  // namespace

namespace {

// The truncated power basis has no scales: knot method 2 is noted (174/26,
// warning status) and becomes equal spacing with the statement's knot count;
// the B-spline basis keeps it without a note.
TEST_F(SplineTest, ScalesOfATruncatedPowerBasisBecomeEqualSpacing) {
  struct Case {
    double basis;
    uint8_t method;
    size_t notes;
    int32_t status;
  };
  for (const Case c : {Case{2, 1, 1, 4}, Case{1, 2, 0, 0}}) {
    reset();
    // The log keeps the first case's note, so the second must be measured from here.
    const size_t before = count(kMsgSplineTruncatedScales);
    number(10, c.basis);
    number(13, 2);
    number(8, 4);
    SplineDefinition S{};
    ASSERT_EQ(define(&S), 0) << c.basis;
    EXPECT_EQ(S.knotOption, c.method) << c.basis;
    EXPECT_EQ(count(kMsgSplineTruncatedScales) - before, c.notes) << c.basis;
    EXPECT_EQ(model_.worst_status, c.status) << c.basis;
  }
}

// A natural spline with fewer than 3 knots is noted (174/86) and counts two
// columns in the first pass's check: with the polynomial part dropped as
// well nothing is left (174/73, error).
TEST_F(SplineTest, NaturalSplinesWithFewKnotsAreNotedInTheFirstPass) {
  struct Case {
    bool natural;
    double knots;
    std::vector<int32_t> bits;
    size_t few_notes;
    int32_t result;
  };
  // Two knots fall below the limit and three do not. For the natural spline's two columns, bit 2
  // removes the intercept and leaves one, which passes; bit 1 removes both and the first pass
  // answers 1.
  const std::vector<Case> cases{{true, 2, {}, 1, 0},
                                {true, 3, {}, 0, 0},
                                {false, 2, {}, 0, 0},
                                {true, 2, {2}, 1, 0},
                                {true, 2, {1}, 1, 1}};
  for (const Case& c : cases) {
    reset();
    if (c.natural) bit(6);
    for (int32_t b : c.bits) bit(b);
    number(8, c.knots);
    const size_t few = count(kMsgSplineNaturalFewKnots);
    const size_t none = count(kMsgSplineNoColumns);
    bool reported = false;
    const std::string where =
        std::string(c.natural ? "natural " : "") + std::to_string(c.knots) + " knots";
    EXPECT_EQ(spline_first_pass(&model_, &node_, "spl", 3, &reported), c.result) << where;
    EXPECT_EQ(count(kMsgSplineNaturalFewKnots) - few, c.few_notes) << where;
    EXPECT_EQ(count(kMsgSplineNoColumns) - none, c.result == 1 ? 1u : 0u) << where;
  }
}

}  // namespace
