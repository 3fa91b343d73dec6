// Automatic seeds, seeds given as doubles and the statement seed.
#include <cmath>

#include "engine/kernel/kernel_requests.h"
#include "host/missing.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/seed.h"
#include "random/statement_seed.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;

class Seeds : public RngFixture {};

// For positive finite input frexp returns a fraction from 0.5 up to but not including 1, and the
// exponent is dropped.
double mantissa(double x) {
  int e = 0;
  return std::frexp(x, &e);
}

// A positive whole number up to the largest seed is kept; zero, negative and missing values give
// 0. Anything else is mapped from its binary fraction, for example 5.5 / 8 = 0.6875, and 2 x
// 0.1875 x 98 + 1 = 37.75, cut to 37. For 1e300 the mapping uses 2^53 as its limit although a
// larger one is passed.
TEST_F(Seeds, SeedFromDouble) {
  const double two53 = 9007199254740992.0;
  const struct {
    double x;
    uint64_t largest;
    double expected;
  } cases[] = {
      {5, 100, 5},
      {5.5, 100, 37},  // fraction of 5.5 is 11/16: floor(2 (11/16 - 1/2) 98 + 1)
      {200, 100, 56},  // fraction of 200 is 25/32
      {-1, 100, 0},
      {0, 100, 0},
      {missing::ordinary(), 100, 0},
      {100, 100, 100},
      {std::ldexp(1.0, 60), ~0ull, std::ldexp(1.0, 60)},
      {std::ldexp(1.0, 64), ~0ull, 1},  // mantissa 0.5 maps to 1
      {12345.5, 0xffffffffu, std::floor(2 * (12345.5 / 16384 - 0.5) * 4294967293.0 + 1)},
      {1e300, ~0ull, std::floor(2 * (mantissa(1e300) - 0.5) * (two53 - 2) + 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seed_from_double(c.x, c.largest), c.expected) << c.x << " " << c.largest;
  }
  EXPECT_EQ(issued(kRngSeedMapOutOfRange), 0u);
}

TEST_F(Seeds, SeedFromDoubleReportsAMappingOutsideTheRange) {
  // A largest seed below 2: L - 2 wraps to a huge value.
  const double r = seed_from_double(2.5, 1);
  EXPECT_GT(r, 1.0);
  ASSERT_EQ(issued(kRngSeedMapOutOfRange), 1u);
  const auto m = issued_list(kRngSeedMapOutOfRange)[0];
  EXPECT_EQ(m.level, 4);
  // The report carries the value given, the largest seed and the mapped result, and that same
  // result is still returned.
  EXPECT_EQ(m.args[0].real, 2.5);
  EXPECT_EQ(m.args[1].integer, 1);
  EXPECT_EQ(m.args[2].real, r);
}

TEST_F(Seeds, DebugSeedComesFirst) {
  // The instruction has a value ready, so the read count of 0 below proves that the debug seed was
  // taken without asking it.
  script_rdrand({777});
  set_option("wqbug.RNGSEED", "42");
  EXPECT_EQ(auto_seed64(), 42u);
  EXPECT_EQ(auto_seed32(), 42);
  EXPECT_EQ(rdrand_reads(), 0u);
  // Low 32 bits 0: the 32-bit seed goes on to the instruction, the 64-bit
  // one takes it.
  set_option("wqbug.RNGSEED", "4294967296");
  EXPECT_EQ(auto_seed64(), 4294967296u);
  EXPECT_EQ(auto_seed32(), 777);
}

TEST_F(Seeds, RdrandValues) {
  script_rdrand({2048, 2049, 0xffffffffffffffffull});
  // 2048 comes back whole, while 2049 is shifted down to 1. The largest raw value gives 2^53 - 1,
  // which a double holds exactly.
  EXPECT_EQ(auto_seed64(), 2048u);
  EXPECT_EQ(auto_seed64(), 1u);  // 2049 >> 11
  EXPECT_EQ(auto_seed64(), 0xffffffffffffffffull >> 11);
  // The top bit is cleared first, and a remaining 0x7fffffff becomes 1, so results stay at or
  // below 2147483646. Zero is not replaced: 0x80000000 gives 0.
  const struct {
    uint64_t raw;
    int32_t expected;
  } cases32[] = {{0xffffffffu, 1},
                 {0x80000000u, 0},
                 {0x7ffffffeu, 0x7ffffffe},
                 {0x80000005u, 5},
                 {0x7fffffffu, 1}};
  for (const auto& c : cases32) {
    script_rdrand({c.raw});
    EXPECT_EQ(auto_seed32(), c.expected) << c.raw;
  }
}

TEST_F(Seeds, ClockSeedsWhenThereIsNoInstruction) {
  no_rdrand();
  session().fix_clock(1000.25, 0.5);  // every reading moves the clock
  // 32-bit: t = 1000.75 after t0 = 1000.25; t x (1 + 2^-50) / 0.5.
  const double t = 1000.75 * 1.0000000000000009 / 0.5;
  // The value is about 2001.5, below 2^32, so fmod leaves it alone and the cast gives 2001.
  const auto expected32 = static_cast<uint32_t>(static_cast<int64_t>(std::fmod(t, 4294967296.0)));
  EXPECT_EQ(clock_seed32(), expected32);
  // Each reading moves the clock, so it is set back before every call that must see the same
  // times.
  session().fix_clock(1000.25, 0.5);
  EXPECT_EQ(auto_seed32(), static_cast<int32_t>(expected32 & 0x7fffffffu));

  session().fix_clock(2000.0, 1.0);
  KernelInfoRecord info{};
  kernel_info_record(&info);
  // The sum takes the second clock reading, 2001.0, in nanoseconds, then adds a word of the kernel
  // record and the task's identity before it is mixed.
  const uint64_t z = static_cast<uint64_t>(2001.0 * 1e9) + info.words[5] +
                     2 * session().main_task_object()->identity + 1;
  EXPECT_EQ(clock_seed64(), fmix64(z));
  session().fix_clock(2000.0, 1.0);
  EXPECT_EQ(auto_seed64(), fmix64(z) >> 11);
  EXPECT_EQ(rdrand_reads(), 0u);
}

TEST_F(Seeds, AClockThatNeverMovesStillGivesASeed) {
  no_rdrand();
  session().fix_clock(5.0);  // fixed: the wait gives up after its reads
  const int32_t s = auto_seed32();
  // 2147483646 is the same upper limit that seeds from the instruction keep.
  EXPECT_GE(s, 0);
  EXPECT_LE(s, 2147483646);
  EXPECT_EQ(clock_seed32(), 5u);  // dt = 0: t unchanged
}

class StatementSeed : public RngFixture {};

TEST_F(StatementSeed, UsableSeedsStayOthersComeFromTheClock) {
  session().fix_clock(1234.5678);
  // The clock seed is the fraction of the second in nanoseconds plus 1, so it is never 0. The
  // subtraction is written out because the double 1234.5678 is not exact, and a rounded literal
  // could be off by one.
  const int32_t clock = static_cast<int32_t>(std::floor((1234.5678 - 1234.0) * 1e9)) + 1;
  const struct {
    int32_t in, out;
  } cases[] = {{1, 1}, {2147483646, 2147483646}, {0, clock}, {-5, clock}, {2147483647, clock}};
  for (const auto& c : cases) {
    int32_t cell = c.in;
    EXPECT_EQ(rng_seed_resolve(&cell, 0), c.out);
    EXPECT_EQ(cell, c.out);
    // The call above may have replaced the cell, so the input is restored. Mode 1 returns 0 and
    // puts the seed in SYSRANDOM, where mode 0 returns it.
    cell = c.in;
    EXPECT_EQ(rng_seed_resolve(&cell, 1), 0);
    EXPECT_EQ(cell, c.out);
    EXPECT_EQ(session().symbol("SYSRANDOM"), std::to_string(c.out));
  }
  EXPECT_FALSE(session().symbol("SYSRANEND").has_value());
  int32_t cell = 0;
  // Mode 2 writes the cell to SYSRANEND as it stands: the 0 is not replaced from the clock.
  EXPECT_EQ(rng_seed_resolve(&cell, 2), 0);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(session().symbol("SYSRANEND"), "0");
}

}  // namespace
