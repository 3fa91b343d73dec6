// LAG subject tables of scored data (two passes over a small panel whose
// tables are worked out by hand), their messages, and the lookup of
// continuous variables by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/ztree.h"
#include "tests/design/constructed_fixture.h"

namespace design_test {
namespace {

ReadControl g_cursor{};

void rewind_data(DesignState* s) {
  g_cursor = ReadControl{s->source->data_set, nullptr, nullptr, 0, 0};
  wqDataSetReadStart(s->source->data_set, kReadStartCode);
}
int32_t next_observation(DesignState* /*s*/) {
  wqCursorRead(&g_cursor, kReadOpNext);
  return g_cursor.row != nullptr ? 1 : 0;
}

class LagTables : public ConstructedFixture {
 protected:
  // Subjects id (levels 10 20 30), lagged y (a b), periods t (1 2 3), lag 1.
  void panel(const std::string& rows) {
    data("id,t,y\n" + rows);
    model({ClassVar("id", {"10", "20", "30"}), ClassVar("y", {"a", "b"}),
           ClassVar("t", {"1", "2", "3"})},
          {}, {}, 0);
    state_.data_rewind = &rewind_data;
    state_.data_next = &next_observation;
    attach({lag(0, 1, 2, 1, 2, {})});
    name(ce(0), "LagY");
    ce(0).lag->periodCount = 3;
    ce(0).lag->table = LagSubjectTable{};
    ce(0).lag->override_table = &scored_;
  }
  int32_t build(HostDataSet* a = nullptr, HostDataSet* b = nullptr) {
    LagDefinition* defs[] = {ce(0).lag};
    ce_lag_collect_subjects(&state_, 1, defs);
    return ce_lag_build_table(&state_, ce(0).lag, &ce(0), a, b);
  }
  std::vector<int32_t> table() {
    const int64_t n = int64_t{scored_.subjectCount} * 3;
    return scored_.levels == nullptr ? std::vector<int32_t>{}
                                     : std::vector<int32_t>(scored_.levels, scored_.levels + n);
  }
  LagSubjectTable scored_{};
};

TEST_F(LagTables, TwoPassesFillTheSubjectTableInKeyOrder) {
  // Subjects appear as 30, 10, 20 and are numbered 10, 20, 30. A missing key
  // leaves the observation out of both passes, a missing period out of the
  // second; a missing lagged value leaves its entry 0.
  panel("30,1,a\n10,2,b\n10,1,a\n30,3,b\n20,2,a\n.,1,a\n10,.,b\n20,3,\n");
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(scored_.subjectCount, 3);
  EXPECT_EQ(table(), (std::vector<int32_t>{1, 2, 0, 0, 1, 0, 1, 0, 2}));
  std::vector<int32_t> order;
  while (ZtreeNode* node = ZTREORD(scored_.root)) {
    int32_t subject = 0;
    int32_t key = 0;
    std::memcpy(&subject, reinterpret_cast<char*>(node) + 24, 4);
    std::memcpy(&key, reinterpret_cast<char*>(node) + 32, 4);
    order.push_back(subject * 10 + key);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 11, 22})) << "subject rank = key order";
  EXPECT_EQ(ce(0).lag->currentLevel, -1);

  // The columns of the scored data read the new table: subject 30 in period
  // 3 lags to nothing seen in period 2; subject 10 in period 2 to a.
  levels({2, 0, 2});
  EXPECT_TRUE(same_bits(fill(0)[0], missing::ordinary()));
  levels({0, 0, 1});
  EXPECT_EQ(fill(0), (std::vector<double>{1, 0}));
}

TEST_F(LagTables, SecondPassNeverAddsASubjectTheFirstDidNotCollect) {
  panel("10,1,a\n30,2,b\n");
  LagDefinition* defs[] = {ce(0).lag};
  ce_lag_collect_subjects(&state_, 1, defs);
  ASSERT_EQ(scored_.subjectCount, 2);
  // The second pass reads other data, with subject 20 that has no row.
  data("id,t,y\n10,1,a\n20,1,b\n20,2,a\n30,2,b\n");
  source_.data_set = ds_;
  source_.plain_reader = source_.class_reader = nullptr;
  ASSERT_EQ(ce_lag_build_table(&state_, ce(0).lag, &ce(0), nullptr, nullptr), 0);
  EXPECT_EQ(table(), (std::vector<int32_t>{1, 0, 0, 0, 2, 0}));
  int32_t nodes = 0;
  while (ZTREORD(scored_.root) != nullptr) ++nodes;
  EXPECT_EQ(nodes, 2);
}

TEST_F(LagTables, TwoObservationsOfASubjectInOnePeriodStopTheTable) {
  panel("10,1,a\n20,1,b\n10,1,b\n");
  EXPECT_EQ(build(), 5);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgLagTwiceInPeriod),
            (std::vector<std::vector<std::string>>{{"LagY"}}));
  EXPECT_EQ(build(ds_, ds_), 5);
  const auto with_data = message_args(kMessageGroupModelBuild, kMsgLagTwiceInPeriodData);
  ASSERT_EQ(with_data.size(), 1u);
  EXPECT_EQ(with_data[0][0], "LagY");
  EXPECT_EQ(with_data[0][1], "T.D");
}

TEST_F(LagTables, DataWithoutACompleteSubjectGivesNoTable) {
  panel(".,1,a\n.,2,b\n");
  EXPECT_EQ(build(), 5);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgLagNoSubjects).size(), 1u);
  EXPECT_EQ(build(ds_, nullptr), 5);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgLagNoSubjectsData).size(), 1u);
}

TEST_F(LagTables, FindVariableIgnoresCaseAndTrailingBlanks) {
  data("x,Weight,g\n1,2,a\n");
  constructed_columns_ = {2};
  model({ClassVar("g", {"a"})}, {ContVar("x"), ContVar("Weight")},
        {E({}, {}, {}, {0}), E({0}, {}, {1})}, 0);
  attach({spline({0}, {{0, 1}}, 1, 2, 0)});
  int32_t index = -9;
  EXPECT_EQ(design_find_variable(&model_, 8, "WEIGHT  ", &index), 2);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(design_find_variable(&model_, 1, "X", &index), 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(design_find_variable(&model_, 1, "z", nullptr), -1);
  EXPECT_EQ(design_find_variable(&model_, 0, "x", nullptr), 0);
  model({ClassVar("g", {"a"})}, {ContVar("x")}, {E({0})}, 0);
  EXPECT_EQ(design_find_variable(&model_, 1, "x", nullptr), 0) << "no candidate";
}

}  // namespace
}  // namespace design_test
