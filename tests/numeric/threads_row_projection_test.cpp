// The threaded row projection: position ranges of the jobs, the threshold of
// 300 active rows, agreement of the threaded and the serial pass bit for bit,
// the projection itself, rows left unchanged, and passes without a puddle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "host/step_abort.h"
#include "numeric/row_projection.h"
#include "qorhost/threads.h"
#include "tests/numeric/linalg_support.h"

namespace {

class RowProjectionTest : public kelvorin_test::HostFixture {
 protected:
  void TearDown() override {
    qor::thread_host().reset_switches();
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().extension_loads.load(),
              qor::thread_host().extension_unloads.load());
    HostFixture::TearDown();
  }
};

// Rows, flags and vector of a square problem of order n.
struct Problem {
  int32_t n;
  std::vector<std::vector<double>> rows;
  std::vector<double*> pointers;
  std::vector<int32_t> flags;
  std::vector<double> vector;

  Problem(int32_t order, int32_t active, uint64_t seed) : n(order) {
    const std::vector<double> values =
        linalg_test::generated(static_cast<size_t>(n) * (n + 1), seed);
    rows.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      rows[i].assign(values.begin() + static_cast<int64_t>(i) * n,
                     values.begin() + static_cast<int64_t>(i + 1) * n);
      pointers.push_back(rows[i].data());
    }
    vector.assign(values.end() - n, values.end());
    // The active rows: every row but a spread of inactive ones.
    flags.assign(static_cast<size_t>(n), 0);
    for (int32_t i = 0, on = 0; i < n && on < active; ++i) {
      if ((i * 7) % n < active || n - i <= active - on) {
        flags[i] = 1;
        ++on;
      }
    }
  }
  int32_t active_count() const {
    int32_t m = 0;
    for (int32_t f : flags) m += f != 0;
    return m;
  }
};

double squared_length(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return s;
}

void prepare(RowProjectionContext& ctx, Problem& p, int32_t threads, double tol) {
  ctx = RowProjectionContext{};
  ctx.thread_count = threads;
  row_projection_setup(&ctx, p.flags.data(), p.n, p.pointers.data(), tol);
  ctx.projection.vector = p.vector.data();
  ctx.projection.divisor = squared_length(p.vector);
}

std::vector<std::pair<int32_t, int32_t>> ranges(const RowProjectionContext& ctx, int32_t jobs) {
  std::vector<std::pair<int32_t, int32_t>> r;
  for (int32_t i = 0; i < jobs; ++i) r.emplace_back(ctx.jobs[i].first, ctx.jobs[i].end - 1);
  return r;
}

TEST_F(RowProjectionTest, JobRangesAndThreshold) {
  using R = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    int32_t active;
    R first_ranges;  // of the four jobs, or of job 0 alone for a serial pass
  };
  const Case cases[] = {
      {300, R{{0, 74}, {75, 149}, {150, 224}, {225, 299}}},
      {301, R{{0, 74}, {75, 149}, {150, 224}, {225, 300}}},
      {299, R{{0, 298}}},
  };
  for (const Case& c : cases) {
    Problem p(320, c.active, 11);
    ASSERT_EQ(p.active_count(), c.active);
    RowProjectionContext ctx;
    prepare(ctx, p, 4, 0.0);
    row_projection_pass(&ctx);
    EXPECT_EQ(ranges(ctx, static_cast<int32_t>(c.first_ranges.size())), c.first_ranges) << c.active;
    // The active list holds the active rows in increasing order.
    for (int32_t k = 1; k < c.active; ++k) {
      ASSERT_LT(ctx.projection.active[k - 1], ctx.projection.active[k]);
    }
    puddle_destroy(&ctx.handle);
  }
}

// Threaded (4 threads) and serial (no puddle) passes give the same bits; after
// the last pass each active row has a coefficient within the tolerance.
TEST_F(RowProjectionTest, ThreadedEqualsSerialAndProjects) {
  Problem threaded(360, 330, 12), serial(360, 330, 12);
  const Problem original(360, 330, 12);
  RowProjectionContext tc, sc;
  prepare(tc, threaded, 4, 1e-3);
  qor::thread_host().puddle_extension_present = false;
  prepare(sc, serial, 4, 1e-3);
  qor::thread_host().puddle_extension_present = true;
  ASSERT_NE(tc.handle.puddle, nullptr);
  ASSERT_EQ(sc.handle.puddle, nullptr);
  for (int pass = 0; pass < 3; ++pass) {
    // A new vector per pass, as the column elimination sets between passes.
    for (int32_t i = 0; i < 360; ++i) {
      threaded.vector[i] = serial.vector[i] = std::sin(1.0 + i * (pass + 1));
    }
    tc.projection.divisor = sc.projection.divisor = squared_length(threaded.vector);
    row_projection_pass(&tc);
    row_projection_pass(&sc);
  }
  for (int32_t i = 0; i < 360; ++i) {
    ASSERT_EQ(std::memcmp(threaded.rows[i].data(), serial.rows[i].data(), 360 * 8), 0) << i;
    if (original.flags[i] == 0) {
      EXPECT_EQ(threaded.rows[i], original.rows[i]) << "inactive row " << i;
    } else {
      long double dot = 0.0L;
      for (int32_t j = 0; j < 360; ++j) dot += threaded.vector[j] * threaded.rows[i][j];
      // Projected away, or within the tolerance and left alone.
      EXPECT_LE(std::fabs(static_cast<double>(dot)) / tc.projection.divisor, 1e-3 + 1e-12) << i;
    }
  }
  puddle_destroy(&tc.handle);
  puddle_destroy(&sc.handle);
}

// Odd orders and active counts on 2, 3, 5 and 8 threads: over several passes,
// with the crew's threads keeping their jobs from pass to pass, every row
// has the bits of the serial pass.
TEST_F(RowProjectionTest, OddSizesOnSeveralThreadCountsGiveTheSerialBits) {
  struct Case {
    int32_t n, active, threads;
  };
  const Case cases[] = {{301, 301, 2}, {333, 317, 3}, {333, 317, 5}, {419, 388, 8}};
  for (const Case& c : cases) {
    Problem threaded(c.n, c.active, 20 + c.n), serial(c.n, c.active, 20 + c.n);
    RowProjectionContext tc, sc;
    prepare(tc, threaded, c.threads, 1e-9);
    qor::thread_host().puddle_extension_present = false;
    prepare(sc, serial, c.threads, 1e-9);
    qor::thread_host().puddle_extension_present = true;
    ASSERT_NE(tc.handle.puddle, nullptr);
    for (int pass = 0; pass < 4; ++pass) {
      for (int32_t i = 0; i < c.n; ++i) {
        threaded.vector[i] = serial.vector[i] = std::cos(0.5 + i * (pass + 2));
      }
      tc.projection.divisor = sc.projection.divisor = squared_length(threaded.vector);
      row_projection_pass(&tc);
      row_projection_pass(&sc);
    }
    for (int32_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(std::memcmp(threaded.rows[i].data(), serial.rows[i].data(), c.n * 8), 0)
          << "row " << i << " of order " << c.n << " on " << c.threads;
    }
    puddle_destroy(&tc.handle);
    puddle_destroy(&sc.handle);
  }
}

// One pass against r - (v.r/div) v computed in long double.
TEST_F(RowProjectionTest, OnePassIsTheProjection) {
  Problem p(40, 40, 13);
  const Problem original(40, 40, 13);
  RowProjectionContext ctx;
  prepare(ctx, p, 2, 0.0);
  ctx.projection.divisor = 2.5;  // any divisor, not only |v|^2
  row_projection_pass(&ctx);
  for (int32_t i = 0; i < 40; ++i) {
    long double dot = 0.0L;
    for (int32_t j = 0; j < 40; ++j) dot += p.vector[j] * original.rows[i][j];
    const long double c = dot / 2.5L;
    for (int32_t j = 0; j < 40; ++j) {
      const double expect = static_cast<double>(original.rows[i][j] - c * p.vector[j]);
      ASSERT_NEAR(p.rows[i][j], expect, 1e-13) << i << "," << j;
    }
  }
  puddle_destroy(&ctx.handle);
}

// A row orthogonal to the vector, and one whose coefficient equals the
// tolerance, stay bit for bit as they were.
TEST_F(RowProjectionTest, RowsWithinTheToleranceAreUnchanged) {
  const int32_t n = 4;
  std::vector<double> v = {1.0, 0.0, 0.0, 0.0};
  std::vector<std::vector<double>> rows = {
      {0.0, 3.0, -1.0, 7.0}, {0.25, 5.0, 6.0, 7.0}, {0.5, 1.0, 1.0, 1.0}, {-0.25, 2.0, 2.0, 2.0}};
  const auto before = rows;
  std::vector<double*> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  std::vector<int32_t> flags(n, 1);
  RowProjectionContext ctx{};
  ctx.thread_count = 2;
  row_projection_setup(&ctx, flags.data(), n, pointers.data(), 0.25);
  ctx.projection.vector = v.data();
  ctx.projection.divisor = 1.0;
  row_projection_pass(&ctx);
  EXPECT_EQ(rows[0], before[0]);
  EXPECT_EQ(rows[1], before[1]);
  EXPECT_EQ(rows[3], before[3]);
  EXPECT_EQ(rows[2], (std::vector<double>{0.0, 1.0, 1.0, 1.0}));
  puddle_destroy(&ctx.handle);
}

// Without a puddle, and with a thread count of 0, every pass runs on the
// calling thread; nothing divides by the thread count.
TEST_F(RowProjectionTest, PassesWithoutAPuddle) {
  struct Case {
    int32_t threads;
    bool extension, create_fails;
    int32_t code;
  };
  const Case cases[] = {{0, true, false, 2}, {4, false, false, 1}, {4, true, true, 2}};
  for (const Case& c : cases) {
    qor::thread_host().puddle_extension_present = c.extension;
    qor::thread_host().puddle_create_fails = c.create_fails;
    Problem p(310, 305, 14), reference(310, 305, 14);
    RowProjectionContext ctx{};
    ctx.thread_count = c.threads;
    EXPECT_EQ(row_projection_setup(&ctx, p.flags.data(), p.n, p.pointers.data(), 0.0), c.code);
    ctx.projection.vector = p.vector.data();
    ctx.projection.divisor = squared_length(p.vector);
    row_projection_pass(&ctx);
    EXPECT_EQ(ctx.jobs[0].first, 0);
    EXPECT_EQ(ctx.jobs[0].end, 305);
    // Against a threaded pass on the same data.
    qor::thread_host().reset_switches();
    RowProjectionContext tc;
    prepare(tc, reference, 3, 0.0);
    row_projection_pass(&tc);
    for (int32_t i = 0; i < 310; ++i) {
      ASSERT_EQ(std::memcmp(p.rows[i].data(), reference.rows[i].data(), 310 * 8), 0) << i;
    }
    puddle_destroy(&ctx.handle);
    puddle_destroy(&tc.handle);
  }
}

// A floating-point exception inside a job on a puddle thread is not lost: the
// waiting thread raises it, ending the step, and the step's end releases the
// puddle the pass could not destroy.
TEST_F(RowProjectionTest, AnOverflowInAThreadedJobEndsTheStep) {
  const int32_t n = 320;
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 1e-100));
  std::vector<double*> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  std::vector<int32_t> flags(n, 1);
  std::vector<double> v(n, 1e200);
  RowProjectionContext ctx{};
  ctx.thread_count = 4;
  row_projection_setup(&ctx, flags.data(), n, pointers.data(), 0.0);
  ASSERT_NE(ctx.handle.puddle, nullptr);
  ctx.projection.vector = v.data();
  // The coefficient (about 3e302) is finite; its products with the vector
  // overflow inside the guarded DAXPY of every job.
  ctx.projection.divisor = 1e-200;
  uint32_t kind = 0;
  try {
    row_projection_pass(&ctx);
  } catch (const boundary::PlatformFpException& e) {
    kind = e.kind;
  }
  EXPECT_EQ(kind, boundary::kFpOverflow);
  EXPECT_EQ(qor::thread_host().live_puddles.load(), 1);
  const qor::ResourceCounts left = session().end_step();
  EXPECT_EQ(left.handles, 1u);  // the puddle the pass left behind
  EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
  // The module's handle is gone with its step; the extension's unload only
  // keeps a count here.
  ctx.handle.extension->table->unload(ctx.handle.extension);
  session().begin_step();
}

}  // namespace
