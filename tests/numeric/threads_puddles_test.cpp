// Thread puddles through the host extension, the host's thread options and
// thread-test switches, and the PERFORMANCE statement's thread settings; the
// failure paths: host service calls from several threads at once, and waits
// for a puddle whose event cannot be made or posted, which must not leave jobs
// running, a waiter hanging or the extension loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/services.h"
#include "host/statements.h"
#include "host/step_abort.h"
#include "numeric/puddles.h"
#include "qorhost/threads.h"
#include "tests/support/host_fixture.h"

namespace {

using Args = std::vector<std::vector<std::string>>;

class Puddles : public kelvorin_test::HostFixture {
 protected:
  void TearDown() override {
    qor::thread_host().reset_switches();
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    EXPECT_EQ(qor::thread_host().extension_loads.load(),
              qor::thread_host().extension_unloads.load());
    HostFixture::TearDown();
  }
  Args internal_errors() const { return message_args(qor::kGroupHost, qor::kMsgInternalError); }
};

struct CountJob {
  std::atomic<int64_t>* total;
  int64_t value;
  int64_t done;
};

int64_t count_job(void* /*puddle*/, void* job) {
  auto* j = static_cast<CountJob*>(job);
  j->total->fetch_add(j->value);
  ++j->done;
  return 0;
}

TEST_F(Puddles, JobsOfEachBatchAreDoneWhenTheWaitReturns) {
  PuddleHandle h{};
  ASSERT_EQ(zpudi(&h, 3, 0, &count_job), 0);
  ASSERT_NE(h.extension, nullptr);
  ASSERT_NE(h.puddle, nullptr);
  std::atomic<int64_t> total{0};
  std::vector<CountJob> jobs(64);
  for (int batch = 1; batch <= 20; ++batch) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      jobs[i] = CountJob{&total, static_cast<int64_t>(i), jobs[i].done};
      puddle_enqueue(&h, &jobs[i]);
    }
    EXPECT_EQ(zpudlwt(&h), 0);
    // Everything of the batch is visible to the waiting thread.
    EXPECT_EQ(total.load(), batch * 64 * 63 / 2);
    for (const CountJob& j : jobs) {
      ASSERT_EQ(j.done, batch);
    }
  }
  // A wait with nothing queued returns at once.
  EXPECT_EQ(zpudlwt(&h), 0);
  puddle_destroy(&h);
}

TEST_F(Puddles, MissingExtensionOrPuddle) {
  qor::thread_host().puddle_extension_present = false;
  PuddleHandle h{};
  EXPECT_EQ(zpudi(&h, 2, 0, &count_job), 1);
  EXPECT_EQ(h.extension, nullptr);
  EXPECT_EQ(h.puddle, nullptr);
  const int64_t unloads = qor::thread_host().extension_unloads.load();
  puddle_destroy(&h);
  EXPECT_EQ(qor::thread_host().extension_unloads.load(), unloads);
  EXPECT_THROW(zpudi(&h, 2, kPuddleFatal, &count_job), boundary::StepAbort);
  qor::thread_host().puddle_extension_present = true;

  qor::thread_host().puddle_create_fails = true;
  EXPECT_EQ(zpudi(&h, 2, 0, &count_job), 2);
  EXPECT_NE(h.extension, nullptr);
  EXPECT_EQ(h.puddle, nullptr);
  puddle_destroy(&h);  // unloads the extension
  EXPECT_THROW(zpudi(&h, 2, kPuddleFatal, &count_job), boundary::StepAbort);
  puddle_destroy(&h);
  EXPECT_EQ(internal_errors(),
            (Args{{"wqExtensionLoad failed in zpudi"}, {"tpdlCreate failed in zpudi"}}));
}

TEST_F(Puddles, EnqueueAndWaitFailuresAreFatal) {
  PuddleHandle h{};
  ASSERT_EQ(zpudi(&h, 2, 0, &count_job), 0);
  std::atomic<int64_t> total{0};
  CountJob job{&total, 1, 0};
  qor::thread_host().puddle_enqueue_fails = true;
  try {
    puddle_enqueue(&h, &job);
    ADD_FAILURE() << "enqueue failure did not end the step";
  } catch (const boundary::StepAbort& a) {
    EXPECT_EQ(a.code, 1012);
  }
  qor::thread_host().puddle_enqueue_fails = false;
  qor::thread_host().puddle_post_fails = true;
  EXPECT_THROW(zpudlwt(&h), boundary::StepAbort);
  qor::thread_host().puddle_post_fails = false;
  // No event of the failed wait is left behind.
  EXPECT_EQ(qor::thread_host().live_events.load(), 0);
  qor::thread_host().fail_event_at = 1;
  EXPECT_THROW(zpudlwt(&h), boundary::StepAbort);
  puddle_destroy(&h);
  EXPECT_EQ(internal_errors(),
            (Args{{"puddleEnque failed"}, {"zpudlwt failed"}, {"zpudlwt failed"}}));
}

TEST_F(Puddles, ThreadOptions) {
  struct Case {
    const char* threads;
    const char* cpucount;
    uint8_t on;
    int32_t count;
  };
  const Case cases[] = {
      {"1", "4", 1, 4},       {"0", "3.9", 0, 3}, {"NO", "1", 0, 1},
      {"yes", "-2.5", 1, -2}, {"2", "16", 1, 16},
  };
  for (const Case& c : cases) {
    session().set_option("THREADS", c.threads);
    session().set_option("CPUCOUNT", c.cpucount);
    uint8_t on = 9;
    int32_t count = -9;
    threads_read_options(&on, &count);
    EXPECT_EQ(on, c.on) << c.threads;
    EXPECT_EQ(count, c.count) << c.cpucount;
  }
  session().set_option("CPUCOUNT", "many");
  uint8_t on = 0;
  int32_t count = 0;
  EXPECT_THROW(threads_read_options(&on, &count), boundary::StepAbort);
  session().erase_option("THREADS");
  EXPECT_THROW(threads_read_options(&on, &count), boundary::StepAbort);
  EXPECT_EQ(internal_errors(), (Args{{"problem with global cpucount option"},
                                     {"problem with global threads option"}}));
}

// The host gives every session THREADS, CPUCOUNT and "host.cpucount".
TEST_F(Puddles, HostDefaultsOfTheThreadOptions) {
  uint8_t on = 0;
  int32_t count = 0;
  threads_read_options(&on, &count);
  EXPECT_EQ(on, 1);
  EXPECT_GE(count, 1);
  const auto cpus = session().option_value("host.cpucount");
  ASSERT_TRUE(cpus.has_value());
  EXPECT_EQ(cpus->type, kOptionTypeInteger);
  EXPECT_EQ(cpus->integer, count);
}

TEST_F(Puddles, TestSwitches) {
  struct Case {
    const char* global;   // null: unset
    const char* routine;  // "_testthreadzlev"; null: unset
    int32_t result;
  };
  const Case cases[] = {
      {nullptr, nullptr, -1}, {nullptr, "1", 1}, {"1", "0", 1},      {"0", "1", 1},
      {"0", nullptr, 0},      {"1", nullptr, 1}, {"0", "0", 0},      {"text", "0", 0},
      {"2.5", "x", 1},        {nullptr, "", -1}, {"-0", nullptr, 0},
  };
  auto& symbols = session().symbols().values;
  for (const Case& c : cases) {
    symbols.erase("_TESTTHREAD");
    symbols.erase("_TESTTHREADZLEV");
    if (c.global != nullptr) symbols["_TESTTHREAD"] = c.global;
    if (c.routine != nullptr) symbols["_TESTTHREADZLEV"] = c.routine;
    EXPECT_EQ(threads_test_switch("zlev", 4), c.result)
        << (c.global ? c.global : "-") << " " << (c.routine ? c.routine : "-");
  }
  // Without a routine name only the global switch counts.
  symbols["_TESTTHREAD"] = "0";
  symbols["_TESTTHREADZLEV"] = "1";
  EXPECT_EQ(threads_test_switch("zlev", 0), 0);
  // A long routine name fits its buffer.
  const std::string long_name(200, 'q');
  symbols["_TESTTHREAD" + std::string(200, 'Q')] = "1";
  EXPECT_EQ(threads_test_switch(long_name.c_str(), 200), 1);
}

StatementNode node(const char* keyword, uint8_t b0, uint8_t b1, StatementOptionSlot* slots) {
  StatementNode n{};
  std::strncpy(n.keyword, keyword, sizeof n.keyword);
  n.option_bits[0] = b0;
  n.option_bits[1] = b1;
  n.options = slots;
  return n;
}

TEST_F(Puddles, PerformanceStatementSettings) {
  session().set_option("THREADS", "1");
  session().set_option("CPUCOUNT", "6");
  qor::Session::OptionValue cpus;
  cpus.type = kOptionTypeInteger;
  cpus.integer = 12;
  session().set_option_value("host.cpucount", cpus);

  struct Case {
    uint8_t b0, b1;
    bool slot;
    uint8_t threads;
    int32_t count;
    uint8_t flags[5];
  };
  const Case cases[] = {
      {0x00, 0x00, false, 1, 6, {0, 0, 0, 0, 0}},
      {0x20, 0x00, false, 0, 6, {0, 0, 0, 0, 0}},
      {0x60, 0x00, false, 0, 6, {0, 0, 0, 0, 0}},
      {0x40, 0x00, true, 1, 3, {0, 0, 0, 0, 0}},
      {0x10 | 0x08, 0x00, true, 1, 1, {0, 0, 0, 0, 0}},
      {0x08 | 0x04, 0x00, true, 1, 1024, {0, 0, 0, 0, 0}},
      {0x04, 0x00, true, 1, 12, {0, 0, 0, 0, 0}},
      {0x02, 0xE0, false, 1, 6, {1, 1, 1, 1, 1}},
      {0x03, 0x40, false, 1, 6, {1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    StatementOptionSlot slots[3] = {};
    slots[1].present = c.slot ? 1 : 0;
    slots[1].value = 3.7;
    StatementNode other = node("LSMEANS", 0xFF, 0xFF, nullptr);
    StatementNode perf = node("PERFORMANCE", c.b0, c.b1, slots);
    other.next = &perf;
    PerformanceThreadSettings s;
    std::memset(&s, 0xEE, sizeof s);
    performance_thread_options(&other, &s, "QPO", "step");
    EXPECT_EQ(s.statement, &perf);
    EXPECT_EQ(s.threads, c.threads) << int(c.b0);
    EXPECT_EQ(s.thread_count, c.count) << int(c.b0);
    EXPECT_EQ(s.cpu_count, 12);
    for (int f = 0; f < 5; ++f) {
      EXPECT_EQ(s.flags[f], c.flags[f]) << int(c.b0) << " " << int(c.b1) << " flag " << f;
    }
  }
  EXPECT_TRUE(message_args(210, 1300).empty());

  // Two statements: message 210/1300 once, the later one is used.
  StatementOptionSlot slots[2] = {};
  StatementNode first = node("PERFORM", 0x10, 0, slots);
  StatementNode second = node("PERFORMANCE", 0x08, 0, slots);
  first.next = &second;
  PerformanceThreadSettings s{};
  performance_thread_options(&first, &s, "QPO", "step");
  EXPECT_EQ(s.statement, &second);
  EXPECT_EQ(s.thread_count, 1024);
  EXPECT_EQ(message_args(210, 1300), (Args{{"QPO", "step"}}));

  // No statement: the options alone; a processor count of 0 counts as 1.
  cpus.integer = 0;
  session().set_option_value("host.cpucount", cpus);
  performance_thread_options(nullptr, &s, "QPO", "step");
  EXPECT_EQ(s.statement, nullptr);
  EXPECT_EQ(s.cpu_count, 1);
  EXPECT_EQ(s.thread_count, 6);
  EXPECT_EQ(s.threads, 1);
}

// Service calls from many threads mark their group as used at the same time;
// under ThreadSanitizer (make tsan) a plain store there is a reported race.
TEST_F(Puddles, ServiceCallsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < 6) {
      }
      for (int i = 0; i < 2000; ++i) {
        ASSERT_GT(wqTimerRead(), 0.0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

// Jobs slow enough that a wait which gives up at once returns while they run.
struct SlowJob {
  std::atomic<int>* done;
};

int64_t slow_job(void* /*puddle*/, void* job) {
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  static_cast<SlowJob*>(job)->done->fetch_add(1);
  return 0;
}

struct WaitFailureCase {
  const char* name;
  void (*arm)();
};

// Every way the wait can fail ends the step only after the queued jobs are
// done, with the puddle destroyed, the extension unloaded and the handle
// cleared, and never hangs.
TEST_F(Puddles, AFailedWaitFinishesTheJobsAndReleasesThePuddle) {
  const WaitFailureCase cases[] = {
      {"event creation", [] { qor::thread_host().fail_event_at = 1; }},
      {"post refused", [] { qor::thread_host().puddle_post_fails = true; }},
      {"post fails on the puddle thread", [] { qor::thread_host().fail_post_at = 1; }},
  };
  for (const WaitFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PuddleHandle h{};
    ASSERT_EQ(zpudi(&h, 2, 0, &slow_job), 0);
    std::atomic<int> done{0};
    std::vector<SlowJob> jobs(4, SlowJob{&done});
    for (SlowJob& j : jobs) puddle_enqueue(&h, &j);
    c.arm();
    auto wait = std::async(std::launch::async, [&h]() -> int32_t {
      try {
        zpudlwt(&h);
      } catch (const boundary::StepAbort& a) {
        return a.code;
      }
      return 0;
    });
    if (wait.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the wait hangs";
      std::abort();  // nothing can wake it
    }
    const int32_t code = wait.get();
    // The jobs were finished before the error left the wait.
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(code, 1012);
    EXPECT_EQ(h.puddle, nullptr);
    EXPECT_EQ(h.extension, nullptr);
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().extension_loads.load(),
              qor::thread_host().extension_unloads.load());
    puddle_destroy(&h);  // a cleared handle: nothing left to do
    qor::thread_host().reset_switches();
  }
  EXPECT_EQ(message_args(qor::kGroupHost, qor::kMsgInternalError),
            (std::vector<std::vector<std::string>>(3, {"zpudlwt failed"})));
}

// After a failed wait the next puddle works as ever.
TEST_F(Puddles, APuddleAfterAFailedWaitWorks) {
  PuddleHandle h{};
  ASSERT_EQ(zpudi(&h, 2, 0, &slow_job), 0);
  qor::thread_host().fail_event_at = 1;
  EXPECT_THROW(zpudlwt(&h), boundary::StepAbort);
  ASSERT_EQ(zpudi(&h, 3, 0, &slow_job), 0);
  std::atomic<int> done{0};
  std::vector<SlowJob> jobs(3, SlowJob{&done});
  for (SlowJob& j : jobs) puddle_enqueue(&h, &j);
  EXPECT_EQ(zpudlwt(&h), 0);
  EXPECT_EQ(done.load(), 3);
  puddle_destroy(&h);
}

}  // namespace
