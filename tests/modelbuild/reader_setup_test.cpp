// The record callbacks of a design state, its reading buffers, and the
// design-column count of an effect.
#include "modelbuild/reader_setup.h"
#include "tests/modelbuild/levelize_fixture.h"

namespace levelize_test {
namespace {

// Takes a design state from set-up through reading to release, and checks how many design columns
// an effect gets under each coding. design_reader_setup gives the state its source, buffers and
// callback entries, and start_direct_read has to run before each pass over the rows.
// design_state_release undoes the set-up by flag bits. The pool has to go last, since labels and
// other memory still to be released lie in it.
class ReaderSetup : public LevelizeFixture {};

TEST_F(ReaderSetup, DirectReadingCountsEveryRowAndStopsAtTheEnd) {
  data("c\na\nb\nc\n");
  // The fixture's source is replaced by one that holds just the data set and a pool, so the reads
  // below depend on nothing else.
  source_ = ObservationSource{};
  source_.data_set = ds_;
  source_.pool = &session().task_pool()->header;
  DesignState s{};
  s.source = &source_;
  EXPECT_EQ(start_direct_read(&s), 0);
  int rows = 0;
  while (read_next_record_direct(&s) != 0) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(ds_->rows_read, 3);
  // Through the cursor, after a rewind.
  EXPECT_EQ(start_direct_read(&s), 0);
  rows = 0;
  while (read_next_record_cursor(&s) != 0) ++rows;
  EXPECT_EQ(rows, 3);
  // Without a data set there is no record.
  DesignState none{};
  // A source with a null data_set gives 0, the same answer as the end of the data, so a reading
  // loop simply ends.
  ObservationSource empty{};
  none.source = &empty;
  EXPECT_EQ(read_next_record_direct(&none), 0);
}

TEST_F(ReaderSetup, SetUpTwiceKeepsTheFirstCallbacksAndMakesNewBuffers) {
  data("c,z\na,1\n");
  model({{"c"}}, {"z"});
  model_.class_vars[0].format_width = 8;
  DesignState s{};
  s.model = &model_;
  HostPool* pool = &session().task_pool()->header;
  ASSERT_EQ(design_reader_setup(&s, pool), 0);
  // The state was given no source, so the set-up has to provide one.
  ASSERT_NE(s.source, nullptr);
  EXPECT_EQ(s.class_values_wanted, 1);
  void* start = s.start_entry;
  void* next = s.next_record_entry;
  double* inputs = s.inputs;
  ASSERT_EQ(design_reader_setup(&s, pool), 0);
  EXPECT_EQ(s.start_entry, start);
  EXPECT_EQ(s.next_record_entry, next);
  // A pointer to inputs taken before a second set-up is stale afterwards, unlike the callback
  // entries, which stay the same.
  EXPECT_NE(s.inputs, inputs);
  DesignState no_model{};
  EXPECT_EQ(design_reader_setup(&no_model, pool), 1);
  // This test never calls design_state_release, so it frees the three entries itself. Once is
  // enough, as the second set-up kept the first ones.
  for (void* e : {s.start_entry, s.next_record_entry, reinterpret_cast<void*>(s.fetch_entry)}) {
    wqThunkFree(e);
  }
}

TEST_F(ReaderSetup, DesignColumnsOfAnEffect) {
  std::vector<ModelVariable> cls(3);
  cls[0].level_count = 3;
  cls[1].level_count = 4;
  cls[2].level_count = 2;
  std::vector<ConstructedEffectVar> ce(1);
  ce[0].columnCount = 5;
  int32_t crossed[] = {0, 1};
  int32_t nested[] = {2};
  int32_t constructed[] = {0};
  ModelEffect e{};
  e.crossed_count = 2;
  e.crossed_members = crossed;
  e.nested_count = 1;
  e.nested_members = nested;
  // 11 differs from both level products below, 12 and 18, so the result shows which count was
  // used.
  e.distinct_count = 11;
  ModelDescription m{};
  m.class_vars = cls.data();
  m.constructed = ce.data();
  m.effects = &e;
  struct Case {
    uint8_t flags;
    int32_t constructed;
    int32_t columns;
  };
  // Full rank drops one level of each crossed variable and keeps the nested levels: (3 - 1) * (4 -
  // 1) * 2 = 12. Without an intercept the first crossed variable keeps all 3 levels, giving 18.
  // Without full rank the distinct count 11 is taken. A constructed member multiplies the result
  // by its 5 columns, to 55 or 60.
  const Case cases[] = {{kCodingFullRank, 0, 2 * 3 * 2},
                        {kCodingFullRank | kCodingNoIntercept, 0, 3 * 3 * 2},
                        {0, 0, 11},
                        {0, 1, 55},
                        {kCodingFullRank, 1, 60}};
  for (const Case& c : cases) {
    m.coding_flags = c.flags;
    e.constructed_count = c.constructed;
    e.constructed_members = constructed;
    EXPECT_EQ(effect_design_column_count(&m, 0), c.columns) << int(c.flags) << " " << c.constructed;
    // The call also stores the level count in the effect, before the constructed columns are
    // multiplied in: 60 columns are 12 levels.
    EXPECT_EQ(e.level_count, c.columns / (c.constructed ? 5 : 1));
  }
}

}  // namespace
}  // namespace levelize_test

#include "modelbuild/row_utilities.h"

namespace levelize_test {
namespace {

TEST_F(ReaderSetup, ReleaseByFlagBitsFreesAndClearsWhatEachBitNames) {
  data("c,z\na,1\n");
  model({{"c"}}, {"z"});
  model_.class_vars[0].format_width = 8;
  model_.class_vars[0].level_count = 3;
  HostPool* pool = nullptr;
  // The test needs a pool of its own because the last release destroys it; the session's pool must
  // outlive the test.
  ASSERT_EQ(wqPoolCreateSized(&pool, 0, 1024, 0x1006), 0);
  ObservationSource source{};
  source.data_set = ds_;
  source.pool = pool;
  DesignState s{};
  s.source = &source;
  s.model = &model_;
  ASSERT_EQ(design_reader_setup(&s, pool), 0);
  // A constructed effect whose labels live in the pool.
  ConstructedEffectVar ce{};
  ce.kind = kConstructedSpline;
  ce.columnCount = 2;
  // Sixteen bytes hold two label pointers, and the eight bytes of labelLengths two int32 values,
  // one for each of the two columns.
  ce.labels = static_cast<char**>(design_alloc(pool, 16, true));
  ce.labels[0] = static_cast<char*>(design_alloc(pool, 4, true));
  ce.labels[1] = static_cast<char*>(design_alloc(pool, 4, true));
  ce.labelLengths = static_cast<int32_t*>(design_alloc(pool, 8, true));
  model_.constructed_count = 1;
  model_.constructed = &ce;
  // Nonzero counts are planted here and in level_counters so that the zeros checked after the
  // release prove a reset.
  model_.column_count = 7;
  s.level_counters[0] = 4;

  // A null state is accepted with any of these bits set and gives 0.
  EXPECT_EQ(design_state_release(nullptr, 0x7f), 0);
  design_state_release(&s, 0x1 | 0x2 | 0x4);
  EXPECT_EQ(model_.column_count, 0);
  EXPECT_EQ(model_.class_vars[0].level_count, 0);
  // The record ce itself lives on the stack; the release clears its pointers but leaves the record
  // in place.
  EXPECT_EQ(ce.labels, nullptr);
  EXPECT_EQ(ce.labelLengths, nullptr);
  EXPECT_EQ(s.level_counters[0], 0);
  EXPECT_EQ(s.levels, nullptr);
  EXPECT_EQ(s.inputs, nullptr);
  EXPECT_EQ(s.start_entry, nullptr);
  EXPECT_EQ(s.next_record_entry, nullptr);
  EXPECT_EQ(s.fetch_entry, nullptr);
  // The pool last: everything left in it goes with it.
  design_state_release(&s, 0x20);
  EXPECT_EQ(source.pool, nullptr);
}

}  // namespace
}  // namespace levelize_test
