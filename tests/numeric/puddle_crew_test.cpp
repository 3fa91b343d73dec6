// The crew on a puddle's threads: every job of every step runs once and its
// writes are seen when the step returns; a crew that idled off its threads is
// queued again; a failing enqueue ends the step with no crew job left and no
// job of the step run; an error a job ends by on a crew thread reaches the
// calling thread after the step's other jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/step_abort.h"
#include "numeric/puddle_crew.h"
#include "qorhost/threads.h"
#include "tests/support/host_fixture.h"

namespace {

class Crew : public kelvorin_test::HostFixture {
 protected:
  void TearDown() override {
    qor::thread_host().reset_switches();
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    HostFixture::TearDown();
  }
};

// Job i of a step adds step * (i + 1) to its own cells.
struct AddJob {
  std::vector<int64_t>* cells;
  int32_t first, end;
  int64_t step, index;
};

int64_t add_job(void* record) {
  auto* job = static_cast<AddJob*>(record);
  for (int32_t c = job->first; c < job->end; ++c) {
    (*job->cells)[c] += job->step * (job->index + 1);
  }
  return 0;
}

struct CrewSetup {
  PuddleHandle handle{};
  std::vector<AddJob> jobs;
  std::vector<int64_t> cells;
  alignas(64) unsigned char block[kPuddleCrewBytes];
  PuddleCrew* crew = nullptr;

  CrewSetup(int32_t count, int32_t threads) : jobs(count), cells(1000 * count, 0) {
    EXPECT_EQ(zpudi(&handle, threads, 0, &puddle_crew_job), 0);
    for (int32_t i = 0; i < count; ++i) {
      jobs[i] = AddJob{&cells, 1000 * i, 1000 * (i + 1), 0, i};
    }
    crew = puddle_crew_place(block, jobs.data(), count, sizeof(AddJob), &add_job);
  }
  void open(int64_t step) {
    for (AddJob& j : jobs) j.step = step;
  }
  // The cells after steps 1 .. steps.
  bool complete(int64_t steps) const {
    for (size_t c = 0; c < cells.size(); ++c) {
      const int64_t index = static_cast<int64_t>(c / 1000);
      if (cells[c] != steps * (steps + 1) / 2 * (index + 1)) return false;
    }
    return true;
  }
  void end() {
    puddle_crew_stop(crew);
    puddle_destroy(&handle);
  }
};

TEST_F(Crew, EveryJobOfEveryStepRunsOnce) {
  struct Case {
    int32_t count, threads, helpers;
  };
  for (const Case& c : {Case{4, 4, 3}, Case{8, 3, 2}, Case{3, 1, 0}, Case{1, 2, 1}, Case{32, 4, 3},
                        Case{40, 4, 3}}) {
    CrewSetup s(c.count, c.threads);
    for (int64_t step = 1; step <= 300; ++step) {
      s.open(step);
      puddle_crew_run(s.crew, &s.handle, c.helpers);
    }
    EXPECT_TRUE(s.complete(300)) << c.count << " jobs, " << c.helpers << " helpers";
    EXPECT_LE(s.crew->members.load(), c.helpers);
    s.end();
  }
}

// Job i waits until job i - 1 of the same step has published its step: the
// lowest job not yet done is always taken by a thread that goes on, so no
// step hangs, whatever the number of jobs (one bit per job up to 32, a
// counter above) and of helpers.
struct ChainJob {
  std::vector<ChainJob>* all;
  int32_t index;
  int64_t step;
  std::atomic<int64_t> published{0};
  int64_t seen_before = 0;  // what job index - 1 had published when this one went on
};

int64_t chain_job(void* record) {
  auto* job = static_cast<ChainJob*>(record);
  if (job->index > 0) {
    const ChainJob& before = (*job->all)[job->index - 1];
    while (before.published.load(std::memory_order_acquire) != job->step) {
      std::this_thread::yield();
    }
    job->seen_before = before.published.load(std::memory_order_relaxed);
  }
  job->published.store(job->step, std::memory_order_release);
  return 0;
}

TEST_F(Crew, AJobMayWaitForTheJobBeforeIt) {
  struct Case {
    int32_t count, threads, helpers;
  };
  for (const Case& c :
       {Case{4, 4, 3}, Case{8, 4, 3}, Case{5, 2, 1}, Case{40, 4, 3}, Case{3, 1, 0}}) {
    PuddleHandle handle{};
    ASSERT_EQ(zpudi(&handle, c.threads, 0, &puddle_crew_job), 0);
    std::vector<ChainJob> jobs(c.count);
    for (int32_t i = 0; i < c.count; ++i) {
      jobs[i].all = &jobs;
      jobs[i].index = i;
    }
    alignas(64) unsigned char block[kPuddleCrewBytes];
    PuddleCrew* crew = puddle_crew_place(block, jobs.data(), c.count, sizeof(ChainJob), &chain_job);
    for (int64_t step = 1; step <= 200; ++step) {
      for (ChainJob& j : jobs) j.step = step;
      puddle_crew_run(crew, &handle, c.helpers);
      for (int32_t i = 1; i < c.count; ++i) {
        ASSERT_EQ(jobs[i].seen_before, step) << c.count << " jobs, job " << i;
      }
      ASSERT_EQ(jobs[c.count - 1].published.load(), step);
    }
    puddle_crew_stop(crew);
    puddle_destroy(&handle);
  }
}

TEST_F(Crew, AnIdleCrewLeavesAndIsQueuedAgain) {
  CrewSetup s(4, 4);
  s.open(1);
  puddle_crew_run(s.crew, &s.handle, 3);
  // Well beyond the idle time: the crew has left the puddle's threads.
  for (int i = 0; i < 200 && s.crew->members.load() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.crew->members.load(), 0);
  // The next step queues crew jobs again: with enqueues failing it ends.
  qor::thread_host().puddle_enqueue_fails = true;
  s.open(2);
  EXPECT_THROW(puddle_crew_run(s.crew, &s.handle, 3), boundary::StepAbort);
  qor::thread_host().puddle_enqueue_fails = false;
  EXPECT_TRUE(s.complete(1));
  s.end();
}

TEST_F(Crew, AFailingEnqueueEndsTheStepWithTheCrewGone) {
  CrewSetup s(4, 4);
  s.open(1);
  puddle_crew_run(s.crew, &s.handle, 1);  // one crew job stays on a thread
  // (On a loaded machine it may already have left, idle, before this look.)
  ASSERT_LE(s.crew->members.load(), 1);
  qor::thread_host().puddle_enqueue_fails = true;
  s.open(2);
  EXPECT_THROW(puddle_crew_run(s.crew, &s.handle, 3), boundary::StepAbort);
  qor::thread_host().puddle_enqueue_fails = false;
  // The crew job that was there has left, and no job of the failed step ran.
  EXPECT_EQ(s.crew->members.load(), 0);
  EXPECT_TRUE(s.complete(1));
  s.end();
}

// The last job fails, but only on a thread of the puddle: the calling thread
// raises the error once the other jobs are done, and the crew has left.
struct FailingJob {
  std::thread::id caller;
  int64_t done;
  bool last;
};

int64_t failing_job(void* record) {
  auto* job = static_cast<FailingJob*>(record);
  if (std::this_thread::get_id() == job->caller) {
    // Slow on the calling thread, so that the crew takes the other jobs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else if (job->last) {
    throw std::runtime_error("job failed");
  }
  ++job->done;
  return 0;
}

TEST_F(Crew, AnErrorOfAJobOnACrewThreadReachesTheCallingThread) {
  PuddleHandle handle{};
  ASSERT_EQ(zpudi(&handle, 4, 0, &puddle_crew_job), 0);
  std::vector<FailingJob> jobs(4, FailingJob{std::this_thread::get_id(), 0, false});
  jobs[3].last = true;
  alignas(64) unsigned char block[kPuddleCrewBytes];
  PuddleCrew* crew = puddle_crew_place(block, jobs.data(), 4, sizeof(FailingJob), &failing_job);
  bool raised = false;
  // The calling thread may take the last job itself until the crew runs.
  for (int step = 0; step < 1000 && !raised; ++step) {
    const int64_t before = jobs[0].done + jobs[1].done + jobs[2].done;
    try {
      puddle_crew_run(crew, &handle, 3);
    } catch (const std::runtime_error& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "job failed");
      EXPECT_EQ(jobs[0].done + jobs[1].done + jobs[2].done, before + 3);
      EXPECT_EQ(crew->members.load(), 0);
    }
  }
  EXPECT_TRUE(raised);
  puddle_crew_stop(crew);
  puddle_destroy(&handle);
}

}  // namespace
