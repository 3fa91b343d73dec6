// The threaded combination pass of the levelization driver: its workers
// (combination_pass_worker) on real host threads, blocks of one or a few rows
// so that blocks change hands often, and the merge in worker order, against
// the plain pass over the same data; a failed worker ends the threaded pass
// with its status.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "modelbuild/driver.h"
#include "modelbuild/row_utilities.h"
#include "modelbuild/zlev_internal.h"
#include "qorhost/build_services.h"
#include "qorhost/threads.h"
#include "tests/modelbuild/levelize_fixture.h"

namespace {

using levelize_test::ClassSpec;

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);

// The data set of most tests: 40 observations of A, B, C and x.
std::string data_rows();

class ZlevThreadsTest : public levelize_test::LevelizeFixture {
 protected:
  void TearDown() override {
    release();
    LevelizeFixture::TearDown();
  }

  // Stops the workers and releases what the test made.
  void release() {
    stop_workers();
    // What the release of the per-thread tables destroyed is cleared in the
    // worker's arrays; the rest goes here.
    for (WorkerArrays& a : worker_arrays_) {
      for (AvlTree*& tree : a.trees) {
        if (tree != nullptr) tree->ops->destroy(tree);
        tree = nullptr;
      }
      for (NamedPool*& p : a.pools) {
        if (p != nullptr) p->table->destroy(p);
        p = nullptr;
      }
    }
    worker_arrays_.clear();
    if (extension_ != nullptr) extension_->ops->unload(extension_);
    extension_ = nullptr;
    if (threads_ != nullptr) levelize_threads_teardown(threads_.get(), &model_, 1);
    threads_.reset();
    if (context_ != nullptr) levelize_context_destroy(context_);
    context_ = nullptr;
    if (ds_ != nullptr) wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }

  // Data of three classification variables (one numeric), a continuous
  // variable and a response; effects A, A*B, C(A), x*B.
  void bind(const std::string& csv) {
    data(csv);
    model({ClassSpec("A"), ClassSpec("B"), ClassSpec("C")}, {"x"});
    const std::vector<std::vector<int32_t>> crossed = {{}, {0}, {0, 1}, {2}, {1}};
    const std::vector<std::vector<int32_t>> nested = {{}, {}, {}, {0}, {}};
    effects_.assign(crossed.size(), ModelEffect{});
    for (size_t i = 0; i < crossed.size(); ++i) {
      auto& members = members_.emplace_back(crossed[i]);
      members.insert(members.end(), nested[i].begin(), nested[i].end());
      ModelEffect& e = effects_[i];
      e.class_count = static_cast<int32_t>(members.size());
      e.class_members = members.empty() ? nullptr : members.data();
      e.crossed_count = static_cast<int32_t>(crossed[i].size());
      e.crossed_members = e.class_members;
      e.nested_count = static_cast<int32_t>(nested[i].size());
      e.nested_members = e.class_members != nullptr ? e.class_members + e.crossed_count : nullptr;
      e.model = &model_;
    }
    cont_member_ = 0;
    effects_[4].cont_member_count = 1;
    effects_[4].cont_members = &cont_member_;
    model_.effect_count = static_cast<int32_t>(effects_.size());
    model_.effects = effects_.data();
    effect_state_.assign(effects_.size(), EffectObsState{});
    model_.effect_state = effect_state_.data();
    source_ = ObservationSource{};
    source_.data_set = ds_;
    source_.pool = &session().task_pool()->header;
    state_ = DesignState{};
    state_.source = &source_;
    state_.model = &model_;
  }

  // Runs zlev serially, then levelizes the model again on worker threads that
  // keep their value trees, so that a combination pass on tables the test
  // makes can look levels up (zlev's own threaded pass releases them).
  void levelize_threaded(int32_t workers) {
    state_.threads = 0;
    ASSERT_EQ(zlev(&state_), 0);
    const DesignState bound = state_;
    const ObservationSource bound_source = source_;
    levelize(workers, 2);
    for (int32_t j = 0; j < model_.class_var_count; ++j) table(j);
    state_ = bound;
    source_ = bound_source;
    state_.levelize_threads = threads_.get();
    state_.threads = 1;
    ASSERT_NE(threads_->worker_records, nullptr) << threads_->status;
    ASSERT_NE(threads_->worker_records[0].value_trees, nullptr);
  }

  static NamedPool* pool() {
    KernelInterface* k = module_kernel();
    NamedPoolParams params{};
    const int32_t attributes = 0x10000001;
    std::memcpy(params.bytes, &attributes, sizeof attributes);
    return k->named_pool_create(k, &params, 0, nullptr);
  }

  // The per-thread tables of the combination pass, made as the set-up of the
  // levelization's threads would make them, with the workers started.
  void make_tables(int32_t rows_per_block) {
    KernelInterface* k = module_kernel();
    LevelizeThreads* t = threads_.get();
    extension_ = static_cast<AvlTreeExtension*>(k->extension_load(k, kAvlExtensionName, 6));
    ASSERT_NE(extension_, nullptr);
    const int32_t nv = model_.class_var_count;
    record_sizes_.clear();
    for (const ModelEffect& e : effects_) {
      if (e.class_count > 0) record_sizes_.push_back(combination_record_size(e.class_count));
    }
    const auto ne = static_cast<int32_t>(record_sizes_.size());
    t->member_effects = ne;
    const int32_t row_bytes = combination_row_width(nv);
    worker_arrays_.assign(static_cast<size_t>(t->workers), WorkerArrays{});
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      WorkerArrays& a = worker_arrays_[static_cast<size_t>(w)];
      a.buffers.assign(static_cast<size_t>(ne), nullptr);
      a.trees.assign(static_cast<size_t>(ne), nullptr);
      a.pools.assign(static_cast<size_t>(ne), nullptr);
      a.counts.assign(2 * static_cast<size_t>(ne), 0);
      a.row.assign(static_cast<size_t>(nv), 0);
      a.rows.assign(static_cast<size_t>(row_bytes) * rows_per_block, 0);
      int32_t q = 0;
      for (const ModelEffect& e : effects_) {
        if (e.class_count == 0) continue;
        const AvlTreeAttributes attributes{e.class_count, 24, kAvlElementInt32, 1};
        a.trees[static_cast<size_t>(q)] = extension_->ops->create(extension_, &attributes, nullptr);
        a.pools[static_cast<size_t>(q)] = pool();
        a.counts[2 * static_cast<size_t>(q)] = 50;
        ++q;
      }
      wr.record_buffers = a.buffers.data();
      wr.combination_trees = a.trees.data();
      wr.combination_pools = a.pools.data();
      wr.record_capacity = a.counts.data();
      wr.level_row = a.row.data();
      LevelizeBlock& b = t->blocks[w];
      b.rows = 0;
      b.capacity = rows_per_block;
      b.worker_index = w;
      b.row_bytes = row_bytes;
      b.row_buffer = a.rows.data();
      b.cursor = b.row_buffer;
      b.record_sizes = record_sizes_.data();
      b.model = &model_;
      wr.block = &b;
      HostEventParams params{};
      for (HostEvent*& e : wr.events) e = k->event_create(k, &params);
      HostThreadStart start{&combination_pass_worker, &wr, wr.events[kEventExited]};
      wr.thread = k->thread_start(k, &start);
      ASSERT_NE(wr.thread, nullptr);
    }
  }

  void stop_workers() {
    LevelizeThreads* t = threads_.get();
    if (t == nullptr || t->worker_records == nullptr) return;
    for (int32_t w = 0; w < t->workers; ++w) {
      LevelizeWorker& wr = t->worker_records[w];
      if (wr.thread != nullptr) {
        wr.thread->table->request_end(wr.thread);
        wr.events[kEventStop]->table->post(wr.events[kEventStop], 0);
        while (wr.events[kEventExited]->table->test(wr.events[kEventExited], nullptr) == 0) {
          std::this_thread::yield();
        }
        wr.thread->table->release(wr.thread);
        wr.thread = nullptr;
      }
      for (HostEvent*& e : wr.events) {
        if (e != nullptr) e->table->destroy(e);
        e = nullptr;
      }
    }
  }

  // The combinations of every effect, in key order, after the threaded pass
  // alone, or (collect) after the driver's collection, which runs the plain
  // pass again when the threaded one fails.
  std::vector<std::vector<int32_t>> run_pass(bool threaded, bool collect = false) {
    HostPool* scratch = nullptr;
    EXPECT_EQ(wqPoolCreateSized(&scratch, 0, 1024, 0x1006), 0);
    zlev_detail::CombinationScratch cs{};
    cs.model = &model_;
    cs.pool = scratch;
    std::vector<ZtreeNode*> roots(effects_.size(), nullptr);
    std::vector<ZtreeNode*> spares(effects_.size(), nullptr);
    cs.roots = roots.data();
    cs.spares = spares.data();
    for (ModelEffect& e : effects_) e.distinct_count = e.class_count == 0 ? 1 : 0;
    if (collect) {
      zlev_detail::collect_combinations(&state_, cs, threaded);
      ok_ = true;
    } else {
      ok_ = zlev_detail::threaded_combination_pass(&state_, cs);
    }
    std::vector<std::vector<int32_t>> out;
    for (size_t e = 0; e < effects_.size(); ++e) {
      std::vector<int32_t> keys;
      const int32_t n = effects_[e].class_count;
      for (ZtreeNode* node = ZTREORD(roots[e]); node != nullptr; node = ZTREORD(roots[e])) {
        const auto* key = reinterpret_cast<const int32_t*>(reinterpret_cast<char*>(node) + 24);
        keys.insert(keys.end(), key, key + n);
      }
      out.push_back(keys);
    }
    wqPoolDestroy(scratch);
    return out;
  }

  // The combinations of zlev without threads on the data rows, as keys; the
  // design is released after.
  std::vector<std::vector<int32_t>> serial_combinations() {
    bind(data_rows());
    EXPECT_EQ(zlev(&state_), 0);
    auto out = plain();
    release();
    return out;
  }

  // The plain pass's combinations (the tables zlev made), as keys.
  std::vector<std::vector<int32_t>> plain() const {
    std::vector<std::vector<int32_t>> out;
    for (const ModelEffect& e : effects_) {
      std::vector<int32_t> keys;
      for (int32_t r = 0; r < e.level_count && e.class_count > 0; ++r) {
        const int32_t* row = e.level_table + static_cast<int64_t>(r) * e.class_count;
        keys.insert(keys.end(), row + e.crossed_count, row + e.class_count);
        keys.insert(keys.end(), row, row + e.crossed_count);
      }
      out.push_back(keys);
    }
    return out;
  }

  struct WorkerArrays {
    std::vector<char*> buffers;
    std::vector<AvlTree*> trees;
    std::vector<NamedPool*> pools;
    std::vector<int32_t> counts;
    std::vector<int32_t> row;
    std::vector<char> rows;
  };
  std::vector<ModelEffect> effects_;
  std::deque<std::vector<int32_t>> members_;
  std::vector<EffectObsState> effect_state_;
  int32_t cont_member_ = 0;
  std::vector<int32_t> record_sizes_;
  std::vector<WorkerArrays> worker_arrays_;
  AvlTreeExtension* extension_ = nullptr;
  bool ok_ = false;
};

std::string data_rows() {
  // 40 observations; one with a missing x and one with a blank A are not used.
  std::string csv = "A,B,C,x\n";
  const char* a[] = {"a", "b", "c", "d"};
  const char* b[] = {"p", "q", "r"};
  for (int i = 0; i < 40; ++i) {
    csv += std::string(a[(i * 7) % 4]) + "," + b[(i * 5 + i / 4) % 3] + "," +
           std::to_string((i * 3) % 5) + "," + (i == 17 ? "." : std::to_string(i % 6)) + "\n";
  }
  csv += ",p,1,2\n";
  return csv;
}

// The workers copy the records of the rows the reading thread keeps by
// address, or (rows that do not stay in place) the records it copies.
TEST_F(ZlevThreadsTest, WorkersFindTheCombinationsOfThePlainPass) {
  for (const int32_t rows : {1, 3, 8}) {
    bind(data_rows());
    levelize_threaded(rows == 1 ? 3 : 5);
    const auto expected = plain();
    ASSERT_FALSE(expected[2].empty());
    const bool rows_move = rows == 3;
    for (DataSetReader* reader : {source_.plain_reader, source_.class_reader}) {
      if (reader == nullptr) continue;
      EXPECT_TRUE(reader_rows_stay(reader));
      if (rows_move) reader->flags &= ~kReaderRowsStay;
    }
    make_tables(rows);
    const auto found = run_pass(true);
    EXPECT_TRUE(ok_);
    EXPECT_EQ(found, expected) << rows;
    for (size_t e = 0; e < effects_.size(); ++e) {
      EXPECT_EQ(effects_[e].distinct_count, effects_[e].level_count) << e;
    }
    release();
  }
}

// The workers keep the level of each raw value they have looked up: more
// distinct values of C than they keep (the later ones are looked up in the
// value tree every time), and C's zero written as 0 and as -0 (other bytes,
// one level), still give the plain pass's combinations.
TEST_F(ZlevThreadsTest, ValuesPastTheKeptLevelsAndZerosOfBothSignsGiveThePlainCombinations) {
  std::string csv = "A,B,C,x\n";
  for (int i = 0; i < 48000; ++i) {
    const int c = (i * 7919) % 36000;
    csv += std::string(1, "abcd"[i % 4]) + "," + "pqr"[i % 3] + "," +
           (c == 0 ? (i % 2 == 0 ? "-0" : "0") : std::to_string(c)) + "," + std::to_string(i % 6) +
           "\n";
  }
  bind(csv);
  // One worker meets every value.
  levelize_threaded(1);
  const auto expected = plain();
  make_tables(500);
  EXPECT_EQ(run_pass(true), expected);
  EXPECT_TRUE(ok_);
  release();
}

TEST_F(ZlevThreadsTest, ARepeatedCombinationLeavesItsRecordForTheNextRow) {
  // One worker sees every row: it uses one record per distinct combination.
  bind(data_rows());
  levelize_threaded(1);
  const auto expected = plain();
  make_tables(4);
  EXPECT_EQ(run_pass(true), expected);
  const WorkerArrays& a = worker_arrays_[0];
  int32_t k = 0;
  for (const ModelEffect& e : effects_) {
    if (e.class_count == 0) continue;
    EXPECT_EQ(a.counts[2 * static_cast<size_t>(k) + 1], e.level_count) << k;
    ++k;
  }
}

TEST_F(ZlevThreadsTest, AFailedWorkerEndsThePassWithItsStatus) {
  struct Case {
    uint32_t code;
    int32_t status;
  };
  for (const Case c : {Case{kWorkerOutOfMemory, kThreadStatusOutOfMemory},
                       Case{kWorkerWaitFailed, kThreadStatusFailed}}) {
    bind(data_rows());
    levelize_threaded(2);
    make_tables(1);
    HostEvent* failed = threads_->worker_records[1].events[kEventFailed];
    failed->table->post(failed, static_cast<int32_t>(c.code));
    run_pass(true);
    EXPECT_FALSE(ok_);
    EXPECT_EQ(threads_->status, c.status);
    release();
  }
}

TEST_F(ZlevThreadsTest, AfterAFailedWorkerThePlainPassFindsEveryCombination) {
  bind(data_rows());
  levelize_threaded(3);
  const auto expected = plain();
  make_tables(1);
  HostEvent* failed = threads_->worker_records[2].events[kEventFailed];
  failed->table->post(failed, static_cast<int32_t>(kWorkerOutOfMemory));
  EXPECT_EQ(run_pass(true, true), expected);
  for (const ModelEffect& e : effects_) {
    EXPECT_EQ(e.distinct_count, e.class_count == 0 ? 1 : static_cast<int32_t>(e.level_count));
  }
}

TEST_F(ZlevThreadsTest, ThreadedZlevWithPerThreadTablesFindsTheSerialCombinations) {
  const auto expected = serial_combinations();
  ASSERT_FALSE(expected[2].empty());
  const int64_t trees = qor::build_host().live_trees.load();
  for (const int32_t rows : {1, 3}) {
    bind(data_rows());
    threads_ = std::make_unique<LevelizeThreads>();
    *threads_ = LevelizeThreads{};
    threads_->workers = rows == 1 ? 3 : 5;
    threads_->rows_per_block = rows;
    state_.levelize_threads = threads_.get();
    state_.threads = 1;
    ASSERT_EQ(zlev(&state_), 0);
    EXPECT_EQ(threads_->status, 0);
    EXPECT_EQ(plain(), expected) << rows;
    for (size_t e = 0; e < effects_.size(); ++e) {
      EXPECT_EQ(effects_[e].distinct_count, effects_[e].level_count) << e;
    }
    // The pass released the per-thread tables and what the levelization left.
    EXPECT_EQ(threads_->pool, nullptr);
    EXPECT_EQ(threads_->worker_records, nullptr);
    EXPECT_EQ(qor::build_host().live_trees.load(), trees);
    release();
  }
}

TEST_F(ZlevThreadsTest, SharedThreadsServeLaterPassesAsTheyAreWithThePlainResults) {
  const auto expected = serial_combinations();
  ASSERT_FALSE(expected[2].empty());
  const int64_t trees = qor::build_host().live_trees.load();
  const int64_t threads_before = qor::thread_host().live_threads.load();
  bind(data_rows());
  threads_ = std::make_unique<LevelizeThreads>();
  *threads_ = LevelizeThreads{};
  threads_->workers = 3;
  threads_->rows_per_block = 2;
  threads_->shared = 1;
  state_.levelize_threads = threads_.get();
  state_.threads = 1;
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(threads_->status, 0);
  EXPECT_EQ(plain(), expected);
  // The pass kept its threads and the levelization's value trees.
  ASSERT_EQ(threads_->design_tables_ready, 1);
  ASSERT_NE(threads_->thread_handles, nullptr);
  const std::vector<HostThread*> handles(threads_->thread_handles, threads_->thread_handles + 3);
  EXPECT_EQ(qor::thread_host().live_threads.load(), threads_before + 3);
  // Later passes on the levelized model run on the same threads, in shared
  // mode, and find exactly the plain pass's combinations, counts and order.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(zlev(&state_), 0);
    EXPECT_EQ(threads_->status, 0);
    EXPECT_EQ(plain(), expected) << pass;
    for (size_t e = 0; e < effects_.size(); ++e) {
      EXPECT_EQ(effects_[e].distinct_count, effects_[e].level_count) << e;
    }
    EXPECT_EQ(std::vector<HostThread*>(threads_->thread_handles, threads_->thread_handles + 3),
              handles);
  }
  // The design state's release of its threads stops them and frees the rest.
  design_state_release(&state_, 0x40);
  EXPECT_EQ(threads_->shared, 0);
  EXPECT_EQ(threads_->pool, nullptr);
  EXPECT_EQ(qor::thread_host().live_threads.load(), threads_before);
  EXPECT_EQ(qor::build_host().live_trees.load(), trees);
}

TEST_F(ZlevThreadsTest, WorkersReadingLevelRowsFindTheCombinationsOfThePlainPass) {
  // An offset variable keeps the observations' tests on the reading thread:
  // it hands the workers level rows, not whole records.
  for (const int32_t rows : {1, 3}) {
    bind(data_rows());
    ModelVariable offset{};
    offset.descriptor = model_.cont_vars[0].descriptor;
    state_.offset_var = &offset;
    levelize_threaded(rows == 1 ? 2 : 4);
    const auto expected = plain();
    make_tables(rows);
    EXPECT_EQ(run_pass(true), expected) << rows;
    EXPECT_TRUE(ok_);
    state_.offset_var = nullptr;
    release();
  }
}

TEST_F(ZlevThreadsTest, DirectPositionsFindTheRowsOfTheSearch) {
  // Effects with every combination of their members' levels get strides;
  // the row they give is the one the search of the table finds, also for
  // levels outside the table.
  bind(data_rows());
  ASSERT_EQ(zlev(&state_), 0);
  int32_t direct = 0;
  for (const ModelEffect& e : effects_) {
    if (e.class_count == 0) continue;
    int64_t product = 1;
    for (int32_t k = 0; k < e.class_count; ++k) {
      product *= model_.class_vars[e.class_members[k]].level_count;
    }
    ASSERT_EQ(e.strides != nullptr, product == e.distinct_count) << e.class_count;
    if (e.strides == nullptr) continue;
    ++direct;
    ModelEffect searched = e;
    searched.strides = nullptr;
    std::vector<int32_t> levels(static_cast<size_t>(model_.class_var_count), 0);
    // Every tuple of levels from -1 to one past the last of each member.
    std::vector<int32_t> tuple(static_cast<size_t>(e.class_count), -1);
    for (;;) {
      for (int32_t k = 0; k < e.class_count; ++k) levels[e.class_members[k]] = tuple[k];
      EXPECT_EQ(design_level_index(&e, levels.data()),
                design_level_index(&searched, levels.data()));
      int32_t k = 0;
      while (k < e.class_count && ++tuple[k] > model_.class_vars[e.class_members[k]].level_count) {
        tuple[k] = -1;
        ++k;
      }
      if (k == e.class_count) break;
    }
  }
  // A, C within A and B have every combination in these data; A*B has
  // 4 of 12.
  EXPECT_EQ(direct, 3);
  EXPECT_EQ(effects_[2].strides, nullptr);
}

}  // namespace
