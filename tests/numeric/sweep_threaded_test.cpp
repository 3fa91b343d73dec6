// The threaded packed sweep: its row ranges, when it stays serial, the
// invalid pivot, and bit-for-bit agreement with the serial sweep for orders
// 300, 600 and 1200 on 1, 2, 4 and 8 processors, in both builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/pool.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "numeric/sweep.h"
#include "numeric/sweep_threaded.h"
#include "qorhost/threads.h"
#include "tests/numeric/linalg_support.h"

namespace {

using linalg_test::BuildHost;

class SweepThreaded : public BuildHost {
 protected:
  void TearDown() override {
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    EXPECT_EQ(qor::thread_host().extension_loads.load(),
              qor::thread_host().extension_unloads.load());
    BuildHost::TearDown();
  }
};

std::vector<std::pair<int32_t, int32_t>> ranges_of(const SweepThreads& t) {
  std::vector<std::pair<int32_t, int32_t>> r;
  for (int32_t i = 0; i < t.job_count; ++i) {
    r.emplace_back(t.jobs[i].first_row, t.jobs[i].end_row - 1);
  }
  return r;
}

TEST_F(SweepThreaded, RowRangesSplitTheTriangleEvenly) {
  using R = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    int32_t n, cpus;
    R ranges;
  };
  const Case cases[] = {
      {300, 4, R{{0, 149}, {150, 211}, {212, 258}, {259, 299}}},
      {1000, 3, R{{0, 576}, {577, 815}, {816, 999}}},
      {251, 2, R{{0, 176}, {177, 250}}},
  };
  for (const Case& c : cases) {
    SweepThreads t{};
    EXPECT_EQ(sweep_threads_setup(c.cpus, c.n, 0, 0, &t), 0);
    EXPECT_EQ(t.serial, 0);
    EXPECT_EQ(t.job_count, c.cpus);
    EXPECT_EQ(ranges_of(t), c.ranges) << c.n << " on " << c.cpus;
    ASSERT_NE(t.handle.puddle, nullptr);
    sweep_threads_free(&t);
  }
}

TEST_F(SweepThreaded, SerialModeGoesToTheHostSweepService) {
  struct Case {
    int32_t cpus, n, threshold;
    uint8_t force;
    bool serial;
  };
  const Case cases[] = {
      {1, 400, 0, 0, true}, {4, 249, 0, 0, true},   {4, 250, 0, 0, false},
      {0, 400, 0, 0, true}, {4, 100, 50, 0, false}, {1, 20, 0, 1, false},
  };
  for (const Case& c : cases) {
    SweepThreads t{};
    sweep_threads_setup(c.cpus, c.n, c.threshold, c.force, &t);
    EXPECT_EQ(t.serial != 0, c.serial) << c.cpus << " " << c.n;
    sweep_threads_free(&t);
  }
  // A serial step: the host's sweep service with the record's work vector,
  // then the call that ends the step.
  const int32_t n = 249;
  std::vector<double> a = linalg_test::dominant_spd(n, 9), b = a;
  std::string sa(n, '0'), sb(n, '0');
  SweepThreads t{};
  sweep_threads_setup(8, n, 0, 0, &t);
  const int64_t sweeps = qor::thread_host().sweep_service_calls.load();
  const int64_t ends = qor::thread_host().step_end_calls.load();
  sweep_threaded_step(a.data(), 17, sa.data(), 0.0, &t);
  EXPECT_EQ(qor::thread_host().sweep_service_calls.load(), sweeps + 1);
  EXPECT_EQ(qor::thread_host().step_end_calls.load(), ends + 1);
  std::vector<double> work(n);
  sweep_packed_pivot(b.data(), 17, n, sb.data(), work.data(), 0.0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 8), 0);
  EXPECT_EQ(sa, sb);
  sweep_threads_free(&t);
}

TEST_F(SweepThreaded, InvalidPivotIsReportedAndChangesNothing) {
  const int32_t n = 300;
  std::vector<double> a = linalg_test::dominant_spd(n, 10);
  const std::vector<double> before = a;
  std::string state(n, '0');
  SweepThreads t{};
  sweep_threads_setup(2, n, 0, 0, &t);
  for (int32_t k : {n, -1}) {
    sweep_threaded_step(a.data(), k, state.data(), 0.0, &t);
  }
  EXPECT_EQ(a, before);
  EXPECT_EQ(state, std::string(n, '0'));
  const auto errors = message_args(qor::kGroupHost, qor::kMsgInternalError);
  EXPECT_EQ(errors, (std::vector<std::vector<std::string>>{{"sweep: invalid k: 300"},
                                                           {"sweep: invalid k: -1"}}));
  // A pivot the tolerance rejects changes nothing either, and no time is added.
  a[0] = -1.0;
  const std::vector<double> rejected = a;
  sweep_threaded_step(a.data(), 0, state.data(), 0.0, &t);
  EXPECT_EQ(a, rejected);
  EXPECT_EQ(t.elapsed, 0.0);
  sweep_threads_free(&t);
}

// The stepwise sweep threaded on cpus processors against the serial one
// (cpus 1: every step through the host's sweep service): same pivots, same
// bits. Then a few steps back and forth through sweep_threaded_step,
// including pivots already swept, against sweep_packed_pivot.
void check_bitwise(int32_t n, int32_t first, int32_t last, int32_t cpus) {
  const std::vector<double> start = linalg_test::dominant_spd(n, 1000 + n);
  std::vector<double> serial = start, threaded = start;
  std::string ss(n, '?'), st(n, '?');
  std::vector<double> ref_s(n), ref_t(n), work(n);
  double ld_s = 0.0, ld_t = 0.0;
  const int32_t cs = sweep_packed_stepwise(serial.data(), first, last, n, ss.data(), ref_s.data(),
                                           work.data(), 0.0, &ld_s, "zd0", nullptr, 1);
  const int32_t ct = sweep_packed_stepwise(threaded.data(), first, last, n, st.data(), ref_t.data(),
                                           work.data(), 0.0, &ld_t, "zd0", nullptr, cpus);
  ASSERT_EQ(cs, last - first + 1);
  ASSERT_EQ(cs, ct);
  EXPECT_EQ(ss, st);
  EXPECT_EQ(ld_s, ld_t);
  ASSERT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * 8), 0)
      << "order " << n << " on " << cpus;

  SweepThreads t{};
  sweep_threads_setup(cpus, n, 0, 0, &t);
  for (int32_t k : {first, n - 1, last / 2, first, n / 3}) {
    sweep_packed_pivot(serial.data(), k, n, ss.data(), work.data(), 0.0);
    sweep_threaded_step(threaded.data(), k, st.data(), 0.0, &t);
  }
  EXPECT_EQ(ss, st);
  EXPECT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * 8), 0)
      << "steps of order " << n << " on " << cpus;
  sweep_threads_free(&t);
}

TEST_F(SweepThreaded, BitForBitEqualToTheSerialSweep) {
  for (bool avx : {false, true}) {
    if (avx && !linalg_test::avx_available()) {
      continue;
    }
    use_build(avx);
    for (int32_t cpus : {1, 2, 4, 8}) {
      check_bitwise(300, 0, 299, cpus);
      check_bitwise(600, 0, 599, cpus);
      // Order 1200: a band of 80 pivots keeps the test fast.
      check_bitwise(1200, 500, 579, cpus);
    }
  }
}

// Odd orders on odd thread counts, an indefinite matrix pivoted by magnitude,
// and a second band swept over a state the first band left: the jobs walk
// the pivot column in chunks and take the diagonal for the next search, and
// every chunk boundary, swept-state sign and pivot choice must give the
// serial sweep's bits.
TEST_F(SweepThreaded, OddOrdersThreadCountsAndSweptStatesGiveTheSerialBits) {
  struct Case {
    int32_t n, cpus, first1, last1, first2, last2;
  };
  const Case cases[] = {
      {257, 3, 0, 150, 100, 256},
      {389, 5, 101, 300, 0, 388},
      {301, 7, 150, 300, 0, 180},
  };
  for (const Case& c : cases) {
    const std::vector<double> start = linalg_test::generated_symmetric(c.n, 77 + c.n);
    std::vector<double> serial = start, threaded = start, work(c.n);
    std::string ss(c.n, '0'), st(c.n, '0');
    for (const auto& band : {std::pair{c.first1, c.last1}, std::pair{c.first2, c.last2}}) {
      double ld_s = 0.0, ld_t = 0.0;
      const int32_t cs =
          sweep_packed_stepwise(serial.data(), band.first, band.second, c.n, ss.data(), nullptr,
                                work.data(), -1e-10, &ld_s, "", nullptr, 1);
      const int32_t ct =
          sweep_packed_stepwise(threaded.data(), band.first, band.second, c.n, st.data(), nullptr,
                                work.data(), -1e-10, &ld_t, "", nullptr, c.cpus);
      EXPECT_GT(cs, 0);
      EXPECT_EQ(cs, ct) << c.n << " on " << c.cpus;
      EXPECT_EQ(ss, st) << c.n << " on " << c.cpus;
      EXPECT_EQ(std::memcmp(&ld_s, &ld_t, sizeof ld_s), 0);
      ASSERT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * 8), 0)
          << "order " << c.n << " on " << c.cpus << ", band " << band.first;
    }
  }
}

// Forced threading of small orders on many threads leaves some ranges empty
// or one row long: every pivot, swept and swept back, still gives the bits of
// sweep_packed_pivot, and the record's diagonal is the matrix's after each
// step.
TEST_F(SweepThreaded, TinyRangesGiveThePivotStepsBits) {
  struct Case {
    int32_t n, cpus;
  };
  for (const Case& c : {Case{3, 8}, Case{13, 8}, Case{40, 7}}) {
    std::vector<double> serial = linalg_test::generated_symmetric(c.n, 5 + c.n);
    std::vector<double> threaded = serial, work(c.n);
    std::string ss(c.n, '0'), st(c.n, '0');
    SweepThreads t{};
    sweep_threads_setup(c.cpus, c.n, 0, 1, &t);
    ASSERT_EQ(t.serial, 0);
    std::vector<int32_t> pivots;
    for (int32_t k = 0; k < c.n; ++k) pivots.push_back((k * 7 + 2) % c.n);
    for (int32_t k = 0; k < c.n; k += 2) pivots.push_back(k);
    for (int32_t k : pivots) {
      sweep_packed_pivot(serial.data(), k, c.n, ss.data(), work.data(), -1e-300);
      sweep_threaded_step(threaded.data(), k, st.data(), -1e-300, &t);
      ASSERT_EQ(ss, st);
      ASSERT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * 8), 0)
          << "order " << c.n << " on " << c.cpus << ", pivot " << k;
      for (int32_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(std::memcmp(&t.diagonal[i], &threaded[linalg_test::packed_at(i, i)], 8), 0);
      }
    }
    sweep_threads_free(&t);
  }
}

// The stepwise sweep threads on its own only above order 250 and with more
// than one processor; a negative count asks the host ("host.cpucount").
TEST_F(SweepThreaded, StepwiseThreadsAboveOrder250) {
  struct Case {
    int32_t n, cpus;
    int64_t host_cpus;
    bool threaded;
  };
  const Case cases[] = {
      {250, 4, 4, false}, {251, 4, 4, true},   {251, 1, 4, false},
      {251, -1, 3, true}, {251, -1, 1, false}, {251, -1, 0, false},
  };
  for (const Case& c : cases) {
    qor::Session::OptionValue v;
    v.type = kOptionTypeInteger;
    v.integer = c.host_cpus;
    session().set_option_value("host.cpucount", v);
    std::vector<double> a = linalg_test::dominant_spd(c.n, 4);
    std::string state(c.n, '0');
    std::vector<double> work(c.n);
    const int64_t loads = qor::thread_host().extension_loads.load();
    EXPECT_EQ(sweep_packed_stepwise(a.data(), 0, 3, c.n, state.data(), nullptr, work.data(), 0.0,
                                    nullptr, nullptr, nullptr, c.cpus),
              4);
    EXPECT_EQ(qor::thread_host().extension_loads.load() - loads, c.threaded ? 1 : 0)
        << c.n << " " << c.cpus << " " << c.host_cpus;
  }
  // Without the option the sweep stays serial.
  session().erase_option("host.cpucount");
  std::vector<double> a = linalg_test::dominant_spd(260, 4);
  std::string state(260, '0');
  std::vector<double> work(260);
  const int64_t loads = qor::thread_host().extension_loads.load();
  sweep_packed_stepwise(a.data(), 0, 1, 260, state.data(), nullptr, work.data(), 0.0, nullptr,
                        nullptr, nullptr, -1);
  EXPECT_EQ(qor::thread_host().extension_loads.load(), loads);
}

// A puddle that cannot be made is fatal for the threaded sweep.
TEST_F(SweepThreaded, PuddleFailureIsFatal) {
  qor::thread_host().puddle_create_fails = true;
  SweepThreads t{};
  EXPECT_THROW(sweep_threads_setup(4, 400, 0, 0, &t), boundary::StepAbort);
  qor::thread_host().puddle_create_fails = false;
  puddle_destroy(&t.handle);
  EXPECT_EQ(message_args(qor::kGroupHost, qor::kMsgInternalError),
            (std::vector<std::vector<std::string>>{{"tpdlCreate failed in zpudi"}}));
}

}  // namespace
