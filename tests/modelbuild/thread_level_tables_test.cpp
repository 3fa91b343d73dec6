// The per-thread level tables of the threaded combination pass, made inside
// the record a threaded levelization left behind: one combination tree, pool
// and record buffer per worker and effect with classification members, the
// worker threads and their events, row blocks within the memory share; and
// their release, which stops the workers, reports their failures and leaves
// no tree, pool or thread behind.
#include <algorithm>
#include <vector>

#include "host/message_numbers.h"
#include "modelbuild/driver.h"
#include "modelbuild/thread_level_tables.h"
#include "qorhost/build_services.h"
#include "qorhost/session.h"
#include "tests/modelbuild/levelize_fixture.h"

namespace {

using levelize_test::ClassSpec;

// Runs alloc_thread_level_tables and free_thread_level_tables on a model the fixture has
// levelized, and checks the thread record, the worker blocks and the count of live trees. The
// order matters: levelized comes first, then the tables are made, then they are released, and
// finish ends the levelization. The tests work on the state_, threads_ and model_ of the base
// fixture. Leftovers show up as a difference between the host's live tree count and the value
// noted in SetUp.
class ThreadLevelTables : public levelize_test::LevelizeFixture {
 protected:
  void SetUp() override {
    LevelizeFixture::SetUp();
    trees_before_ = qor::build_host().live_trees.load();
  }
  // A test that stops at a failed assertion may leave tables and threads behind, so they are
  // released before the base teardown. Repeating the release after a test has done it is harmless.
  void TearDown() override {
    if (threads_ != nullptr) free_thread_level_tables(&state_);
    LevelizeFixture::TearDown();
  }

  // Three classification variables; effects A, B, A*C (and one without
  // members); levelized on `workers` threads.
  void levelized(int32_t workers, int32_t rows_per_block = 3) {
    data(
        "A,B,C,x\n"
        "a,p,u,1\nb,q,v,2\na,q,u,3\nc,p,v,4\nb,p,u,5\na,q,v,6\nc,q,u,7\n");
    model({ClassSpec("A"), ClassSpec("B"), ClassSpec("C")}, {"x"});
    // The effects below point into these inner vectors, so the lists must be complete first and
    // keep their size while the model is in use.
    effect_members_ = {{0}, {1}, {0, 2}, {}};
    effects_.assign(effect_members_.size(), ModelEffect{});
    for (size_t e = 0; e < effects_.size(); ++e) {
      auto& members = effect_members_[e];
      effects_[e].class_count = static_cast<int32_t>(members.size());
      effects_[e].class_members = members.data();
      effects_[e].crossed_count = effects_[e].class_count;
      effects_[e].crossed_members = members.data();
    }
    model_.effect_count = static_cast<int32_t>(effects_.size());
    model_.effects = effects_.data();
    levelize(workers, rows_per_block);
    // A failed assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(setup_result_, 1);
  }

  // Taken before the levelization, so a match after the release means that the value trees it kept
  // are gone as well as the combination trees.
  int64_t trees_before_ = 0;
  std::vector<std::vector<int32_t>> effect_members_;
  std::vector<ModelEffect> effects_;
};

TEST_F(ThreadLevelTables, RecordSizesAndRowWidths) {
  struct Case {
    int32_t n, record, row;
  };
  // A row takes 4 bytes per member, rounded up to a multiple of 8, and a record 32 bytes more: 3
  // members need 12, so 16 and 48; 5 need 20, so 24 and 56.
  for (const Case& c :
       std::vector<Case>{{1, 40, 8}, {2, 40, 8}, {3, 48, 16}, {4, 48, 16}, {5, 56, 24}}) {
    EXPECT_EQ(combination_record_size(c.n), c.record) << c.n;
    EXPECT_EQ(combination_row_width(c.n), c.row) << c.n;
  }
}

TEST_F(ThreadLevelTables, WorkerErrorCodesGiveTheirStatuses) {
  // Codes 1 and 9 give the code plus 42, while 11 to 13 give the code plus 41. Code 10 breaks the
  // run and shares status 55 with 14 and the unknown 99.
  const std::vector<std::pair<int32_t, int32_t>> cases{{1, 43},  {9, 51},  {10, 55}, {11, 52},
                                                       {12, 53}, {13, 54}, {14, 55}, {99, 55}};
  for (const auto& [code, status] : cases) EXPECT_EQ(combination_status_of_code(code), status);
}

TEST_F(ThreadLevelTables, MadeAfterTheLevelizationAndReleasedWithoutLeftovers) {
  levelized(3);
  LevelizeThreads* t = threads_.get();
  ASSERT_EQ(t->set_up, 1);
  ASSERT_EQ(t->value_trees_kept, 1);
  // Kept for comparison, because making the tables can lower the block size; three rows are few
  // enough to stay.
  const int32_t rows = t->rows_per_block;
  ASSERT_EQ(alloc_thread_level_tables(&state_), 1);
  EXPECT_EQ(t->design_tables_ready, 1);
  EXPECT_EQ(t->design_threads_made, 1);
  // The fourth effect has no members and gets no table, so the arrays per effect have 3 entries,
  // not 4.
  EXPECT_EQ(t->member_effects, 3);
  // Equal to combination_row_width(3), and the model has three classification variables. The
  // record sizes below follow each effect's own one or two members instead, 32 + 8 = 40.
  EXPECT_EQ(t->row_bytes, 16);
  EXPECT_EQ(t->rows_per_block, rows);
  ASSERT_NE(t->record_sizes, nullptr);
  EXPECT_EQ(std::vector<int32_t>(t->record_sizes, t->record_sizes + 3),
            (std::vector<int32_t>{40, 40, 40}));
  ASSERT_NE(t->raw_texts, nullptr);
  EXPECT_EQ(t->raw_texts[0].length, 1u);
  for (int32_t w = 0; w < 3; ++w) {
    const LevelizeWorker& wr = t->worker_records[w];
    ASSERT_NE(wr.thread, nullptr);
    EXPECT_EQ(t->thread_handles[w], wr.thread);
    ASSERT_EQ(wr.block, &t->blocks[w]);
    EXPECT_EQ(wr.block->worker_index, w);
    EXPECT_EQ(wr.block->row_bytes, 16);
    EXPECT_EQ(wr.block->capacity, rows);
    EXPECT_EQ(wr.block->record_sizes, t->record_sizes);
    EXPECT_EQ(wr.block->model, &model_);
    for (int32_t e = 0; e < 3; ++e) {
      EXPECT_NE(wr.combination_trees[e], nullptr);
      EXPECT_NE(wr.combination_pools[e], nullptr);
      EXPECT_NE(wr.record_buffers[e], nullptr);
      // Each effect has two neighbouring entries: effect 1 uses 2 and 3.
      EXPECT_EQ(wr.record_capacity[2 * e], 50);
      EXPECT_EQ(wr.record_capacity[2 * e + 1], 0);
    }
  }
  free_thread_level_tables(&state_);
  EXPECT_EQ(t->pool, nullptr);
  EXPECT_EQ(t->worker_records, nullptr);
  // The release also clears the marks left by the levelization, not just those of the tables.
  EXPECT_EQ(t->set_up, 0);
  EXPECT_EQ(t->design_tables_ready, 0);
  EXPECT_EQ(t->design_threads_made, 0);
  EXPECT_EQ(t->value_trees_kept, 0);
  EXPECT_EQ(qor::build_host().live_trees.load(), trees_before_);
  // Released twice: nothing more to do.
  free_thread_level_tables(&state_);
  finish();
}

TEST_F(ThreadLevelTables, BlocksStayWithinTheMemoryShare) {
  qor::Session::OptionValue memory;
  memory.type = kOptionTypeInteger;
  memory.integer = 100;  // 100 KB: the blocks get at most 10200 bytes
  session().set_option_value("MEMSIZE", memory);
  levelized(4, 1000);
  LevelizeThreads* t = threads_.get();
  const int32_t rows = t->rows_per_block;
  // Makes sure the requested blocks really exceed the share; otherwise the reduced size below
  // would prove nothing.
  ASSERT_GT(4 * 16 * rows, 10200);
  ASSERT_EQ(alloc_thread_level_tables(&state_), 1);
  // Four workers with 16-byte rows use 64 bytes per row, and 10200 / 64 rounds down to 159 rows,
  // or 10176 bytes.
  EXPECT_EQ(t->rows_per_block, 10200 / (4 * 16));
  EXPECT_EQ(t->blocks[0].capacity, 10200 / (4 * 16));
  // The tables' release comes first: the levelization's teardown alone
  // knows nothing of the combination trees.
  free_thread_level_tables(&state_);
  EXPECT_EQ(qor::build_host().live_trees.load(), trees_before_);
  finish();
}

TEST_F(ThreadLevelTables, NoTablesWithoutMemberEffectsThreadsOrSetUp) {
  levelized(2);
  for (auto& e : effects_) e.class_count = 0;
  EXPECT_EQ(alloc_thread_level_tables(&state_), 0);
  EXPECT_EQ(threads_->design_tables_ready, 0);
  EXPECT_EQ(threads_->record_sizes, nullptr);
  EXPECT_EQ(threads_->design_threads_made, 0);
  // One effect has a member again, so the thread count of zero is the only reason left to refuse.
  effects_[0].class_count = 1;
  state_.threads = 0;
  EXPECT_EQ(alloc_thread_level_tables(&state_), 0);
  state_.threads = 1;
  free_thread_level_tables(&state_);
  finish();
  // Without the levelization's set-up, or without the record.
  EXPECT_EQ(alloc_thread_level_tables(&state_), 0);
  // This state never had a thread record, so both making and releasing must cope with its absence.
  DesignState bare{};
  bare.model = &model_;
  bare.threads = 1;
  EXPECT_EQ(alloc_thread_level_tables(&bare), 0);
  free_thread_level_tables(&bare);
}

TEST_F(ThreadLevelTables, AFailedTreeReleasesEverythingMadeSoFar) {
  levelized(2);
  // Two workers with three effects each need six trees, so the fourth fails when part of the work
  // is done.
  qor::build_host().fail_tree_create_at = 4;
  EXPECT_EQ(alloc_thread_level_tables(&state_), 0);
  // The host object is shared, so the forced failure is switched off before anything else creates
  // a tree.
  qor::build_host().fail_tree_create_at = 0;
  EXPECT_EQ(threads_->pool, nullptr);
  EXPECT_EQ(threads_->design_threads_made, 0);
  EXPECT_EQ(qor::build_host().live_trees.load(), trees_before_);
  finish();
}

TEST_F(ThreadLevelTables, StoppedWorkersReportFailuresOnce) {
  levelized(2);
  LevelizeThreads* t = threads_.get();
  ASSERT_EQ(alloc_thread_level_tables(&state_), 1);
  // The pass ran: both workers posted a failure, the second with error 2.
  t->workers_active = 1;
  t->status = 56;
  // Both workers signal failure, but only one message may come out of the release.
  for (int32_t w = 0; w < 2; ++w) {
    HostEvent* failed = t->worker_records[w].events[kEventFailed];
    failed->table->post(failed, 0x803fc009);
  }
  t->worker_records[1].abort_code = 2;
  const size_t before = message_args(kMessageGroupModelBuild, kMsgWorkerFailed).size();
  free_thread_level_tables(&state_);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgWorkerFailed).size(), before + 1);
  // The release replaces the status 56 set above with 44 and reports that number once, at error
  // level.
  EXPECT_EQ(t->status, 44);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, 44).size(), 1u);
  EXPECT_GE(model_.worst_status, 1012);
  EXPECT_EQ(t->workers_active, 0);
  EXPECT_EQ(qor::build_host().live_trees.load(), trees_before_);
  finish();
}

}  // namespace
