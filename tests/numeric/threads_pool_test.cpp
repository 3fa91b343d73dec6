// The main thread pool: hand-over of many small chunks of work, the order of
// next_work and work with one worker, the last chunk, failing and aborted
// workers, failed set-ups, and that no thread, event or named pool outlives a
// batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/kernel_requests.h"
#include "host/services.h"
#include "numeric/thread_pool.h"
#include "qorhost/threads.h"
#include "tests/support/host_fixture.h"

namespace {

// What the calling thread hands out: chunks 0 .. total-1.
struct Source {
  int64_t next = 0;
  int64_t total = 0;
  int32_t bad_code_at = -1;   // next_work sets code 5 at this chunk
  int64_t fail_chunk = -1;    // work fails on this chunk
  int64_t error_chunk = -1;   // work raises a host error on this chunk
  int64_t abort_chunk = -1;   // work asks the kernel to abort its task
  int64_t work_sleep_ms = 0;  // each work call takes at least this long
  std::mutex lock;
  std::vector<std::string> trace;
  void note(const std::string& s) {
    std::lock_guard<std::mutex> hold(lock);
    trace.push_back(s);
  }
};

struct Item {
  Source* source;
  int64_t chunk;
  int32_t worker;  // the index next_work was given
  double sum;      // of chunk * chunk, exact in double
  int64_t count;
  int32_t finished;
  std::vector<int64_t> chunks;
};

void next_work(void* p, int32_t* code, int32_t worker) {
  auto* item = static_cast<Item*>(p);
  Source& s = *item->source;
  item->chunk = s.next++;
  item->worker = worker;
  s.note("N" + std::to_string(item->chunk));
  *code = item->chunk == s.bad_code_at ? 5 : (s.next >= s.total ? kWorkLast : kWorkGiven);
}

int32_t work(void* p) {
  auto* item = static_cast<Item*>(p);
  Source& s = *item->source;
  if (item->chunk == s.error_chunk) {
    wqErrorRaise(1012, 0);
  }
  if (item->chunk == s.abort_chunk) {
    kernel_abort_task();
  }
  if (item->chunk == s.fail_chunk) {
    return 7;
  }
  if (s.work_sleep_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s.work_sleep_ms));
  }
  item->sum += static_cast<double>(item->chunk) * static_cast<double>(item->chunk);
  ++item->count;
  item->chunks.push_back(item->chunk);
  if (s.total <= 10) {
    s.note("W" + std::to_string(item->chunk));
  }
  return 0;
}

void finish(void* p) { ++static_cast<Item*>(p)->finished; }

class ThreadPool : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    pools_before_ = session().resources().pools;
  }
  void TearDown() override {
    qor::thread_host().reset_switches();
    HostFixture::TearDown();
  }

  // Runs a batch of `workers` items over the source and checks that nothing
  // is left behind.
  int32_t run(Source& source, int32_t workers) {
    items_.assign(static_cast<size_t>(workers), Item{});
    pointers_.clear();
    for (Item& it : items_) {
      it.source = &source;
      pointers_.push_back(&it);
    }
    ThreadBatch batch{};
    batch.count = workers;
    batch.items = pointers_.data();
    batch.next_work = &next_work;
    batch.work = &work;
    batch.finish = &finish;
    batch.result = 99;
    const int32_t status = thread_pool_run(&batch);
    // Every batch that got as far as its control record ends with result 0.
    if (status != 56) {
      EXPECT_EQ(batch.result, 0);
    }
    EXPECT_EQ(batch.busy_time, 0);
    expect_nothing_left();
    return status;
  }

  void expect_nothing_left() {
    EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    EXPECT_EQ(session().resources().pools, pools_before_);
  }

  std::vector<Item> items_;
  std::vector<void*> pointers_;
  size_t pools_before_ = 0;
};

TEST_F(ThreadPool, TenThousandChunksCombinedInItemOrder) {
  const int64_t total = 10000;
  // Sum of k^2 for k < total, exact.
  const double expect = static_cast<double>((total - 1) * total * (2 * total - 1) / 6);
  for (int32_t workers : {1, 3, 8}) {
    Source source;
    source.total = total;
    ASSERT_EQ(run(source, workers), 0) << workers;
    double sum = 0.0;
    int64_t count = 0;
    std::vector<int64_t> all;
    for (int32_t i = 0; i < workers; ++i) {
      const Item& it = items_[static_cast<size_t>(i)];
      sum += it.sum;
      count += it.count;
      all.insert(all.end(), it.chunks.begin(), it.chunks.end());
      EXPECT_EQ(it.finished, 1) << "item " << i;
      // Each item received its chunks in increasing order, through its own index.
      EXPECT_TRUE(std::is_sorted(it.chunks.begin(), it.chunks.end()));
      if (it.count > 0) {
        EXPECT_EQ(it.worker, i);
      }
    }
    EXPECT_EQ(sum, expect) << workers;
    EXPECT_EQ(count, total);
    std::sort(all.begin(), all.end());
    for (int64_t k = 0; k < total; ++k) {
      ASSERT_EQ(all[static_cast<size_t>(k)], k);
    }
  }
}

// With one worker, next_work and work alternate on the two threads; the chunk
// handed out with the code -1 is still processed.
TEST_F(ThreadPool, OneWorkerAlternatesAndProcessesTheLastChunk) {
  Source source;
  source.total = 4;
  EXPECT_EQ(run(source, 1), 0);
  EXPECT_EQ(source.trace,
            (std::vector<std::string>{"N0", "W0", "N1", "W1", "N2", "W2", "N3", "W3"}));

  Source first_is_last;
  first_is_last.total = 1;
  EXPECT_EQ(run(first_is_last, 4), 0);
  EXPECT_EQ(first_is_last.trace, (std::vector<std::string>{"N0", "W0"}));
  int64_t finished = 0;
  for (const Item& it : items_) {
    finished += it.finished;
  }
  EXPECT_EQ(finished, 4);
}

TEST_F(ThreadPool, FailuresGiveTheirStatuses) {
  struct Case {
    const char* what;
    int64_t fail_chunk, error_chunk, abort_chunk;
    int32_t bad_code_at;
    int32_t status;
  };
  const Case cases[] = {
      {"work fails", 37, -1, -1, -1, 43},
      {"next_work code 5", -1, -1, -1, 20, 55},
      {"host error on a worker", -1, 41, -1, -1, 55},
      {"kernel abort on a worker", -1, -1, 12, -1, 55},
  };
  for (const Case& c : cases) {
    for (int32_t workers : {1, 4}) {
      Source source;
      source.total = 1000;
      source.fail_chunk = c.fail_chunk;
      source.error_chunk = c.error_chunk;
      source.abort_chunk = c.abort_chunk;
      source.bad_code_at = c.bad_code_at;
      EXPECT_EQ(run(source, workers), c.status) << c.what << " with " << workers;
      // Workers that ended normally ran their finish; a failed one did not.
      int32_t failed = 0;
      for (const Item& it : items_) {
        failed += it.finished == 0 ? 1 : 0;
      }
      EXPECT_EQ(failed, c.bad_code_at >= 0 ? 0 : 1) << c.what << " with " << workers;
    }
  }
  EXPECT_EQ(qor::thread_host().escaped_exceptions.load(), 0);
  // An abort on a worker thread is not an abort request of the main task.
  EXPECT_EQ(session().abort_requests(), 0);
}

TEST_F(ThreadPool, BadBatchesCreateNothing) {
  Source source;
  source.total = 3;
  Item item{};
  item.source = &source;
  void* items[2] = {&item, nullptr};
  ThreadBatch batch{};
  batch.items = items;
  batch.next_work = &next_work;
  batch.work = &work;
  const int64_t started = qor::thread_host().threads_started.load();
  for (int32_t count : {0, -1, 2}) {
    batch.count = count;
    EXPECT_EQ(thread_pool_run(&batch), 1) << count;
  }
  EXPECT_TRUE(source.trace.empty());
  EXPECT_EQ(qor::thread_host().threads_started.load(), started);
  expect_nothing_left();
}

// Set-up failures give 56 and release what was made, including the events of
// a worker whose thread did not start.
TEST_F(ThreadPool, SetupFailuresReleaseEverything) {
  struct Case {
    const char* what;
    int64_t event_at, thread_at, pool_at;
  };
  const Case cases[] = {
      {"main event", 1, 0, 0},   {"second wake event", 4, 0, 0}, {"first thread", 0, 1, 0},
      {"third thread", 0, 3, 0}, {"named pool", 0, 0, 1},
  };
  for (const Case& c : cases) {
    qor::thread_host().fail_event_at = c.event_at;
    qor::thread_host().fail_thread_at = c.thread_at;
    session().pools().fail_pool_creation_at(c.pool_at);
    Source source;
    source.total = 50;
    EXPECT_EQ(run(source, 4), 56) << c.what;
    EXPECT_TRUE(source.trace.empty()) << c.what;
    qor::thread_host().reset_switches();
    session().pools().fail_pool_creation_at(0);
  }
}

// A failed post of a wake event stops the dispatch with 55.
TEST_F(ThreadPool, FailedPostStopsTheDispatch) {
  qor::thread_host().fail_post_at = 1;
  Source source;
  source.total = 10;
  EXPECT_EQ(run(source, 2), 55);
}

// The posts no thread may wait for in vain: a worker's post of the main event
// (the calling thread waits for it) and the shutdown's wake post (the worker
// waits for it). Either failure ends the run with 55 and every thread ends.
TEST_F(ThreadPool, LostPostsStopTheRunWithoutAHang) {
  struct Case {
    const char* what;
    int64_t post_at, total, sleep_ms;
  };
  // One worker: its work is slow enough that the calling thread waits for
  // it, so posts alternate wake (odd) and main (even). With one chunk the
  // only posts are its wake and the shutdown's.
  const Case cases[] = {
      {"the worker's first post of the main event", 2, 6, 20},
      {"the worker's second post of the main event", 4, 6, 20},
      {"the shutdown's wake post", 2, 1, 0},
  };
  for (const Case& c : cases) {
    qor::thread_host().fail_post_at = c.post_at;
    Source source;
    source.total = c.total;
    source.work_sleep_ms = c.sleep_ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(source, 1), 55) << c.what;
    EXPECT_EQ(qor::thread_host().fail_post_at.load(), 0) << c.what << ": the post was not reached";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    qor::thread_host().reset_switches();
  }
}

}  // namespace
