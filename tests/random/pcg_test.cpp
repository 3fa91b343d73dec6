// PCG32I and PCG64I against the published PCG generators of the same
// permutation (pcg-cpp, recorded in a reference table): the methods take
// their output from the state after it advanced, so their output n is the
// published generator's output n + 1 from the same state.
#include <sstream>

#include "host/missing.h"
#include "random/pcg.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::reference_lines;
using rng_test::RngFixture;

class Pcg : public RngFixture {};

TEST_F(Pcg, OutputsArePublishedOutputsShiftedByOne) {
  const auto lines = reference_lines("pcg_rxs_m_xs.txt");
  ASSERT_EQ(lines.size(), 18u);
  for (const auto& line : lines) {
    std::istringstream in(line);
    int bits = 0;
    uint64_t v = 0, k = 0, inc = 0, state = 0;
    char colon = 0;
    in >> bits >> v >> k >> inc >> state >> colon;
    uint64_t published[10];
    for (auto& o : published) in >> o;
    MethodUnderTest m(bits == 32 ? &rng_init_pcg32i : &rng_init_pcg64i);
    if (bits == 32) {
      EXPECT_EQ(m.seed32(static_cast<uint32_t>(v)), 2);
      EXPECT_EQ(m.key32(static_cast<uint32_t>(k)), k != 0 ? 2 : 0);
      EXPECT_EQ(m.as<Pcg32State>()->s, state) << line;
      EXPECT_EQ(m.as<Pcg32State>()->inc, inc) << line;
    } else {
      EXPECT_EQ(m.seed64(v), 2);
      EXPECT_EQ(m.key64(k), k != 0 ? 2 : 0);
      EXPECT_EQ(m.as<Pcg64State>()->s, state) << line;
      EXPECT_EQ(m.as<Pcg64State>()->inc, inc) << line;
    }
    // The published first output is the permutation of the state as seeded;
    // the method never returns it.
    for (int i = 1; i <= 1000; ++i) {
      const uint64_t o = bits == 32 ? m.next32() : m.next64();
      if (i <= 8) {
        ASSERT_EQ(o, published[i]) << line << " output " << i;
      } else if (i == 1000) {
        ASSERT_EQ(o, published[9]) << line;
      }
    }
  }
}

TEST_F(Pcg, SeedsAndKeys) {
  MethodUnderTest m(&rng_init_pcg32i);
  EXPECT_EQ(m.seed32(1), 2);
  EXPECT_EQ(m.as<Pcg32State>()->s, 2u);
  EXPECT_EQ(m.as<Pcg32State>()->inc, 1u);
  // The first output is the permutation of 2 x 747796405 + 1.
  uint32_t x = 2u * 747796405u + 1u;
  x ^= x >> ((x >> 28) + 4);
  x *= 277803737u;
  x ^= x >> 22;
  MethodUnderTest copy = m;
  EXPECT_EQ(copy.next32(), x);
  EXPECT_EQ(m.key32(5), 2);
  EXPECT_EQ(m.as<Pcg32State>()->inc, 11u);
  EXPECT_EQ(m.as<Pcg32State>()->s, 12u);
  const std::string keyed = m.state_bytes(8);
  EXPECT_EQ(m.key32(0), 0);
  EXPECT_EQ(m.key64(0), 0);
  EXPECT_EQ(m.key64(1ull << 32), 1);
  EXPECT_EQ(m.key_double(0.0), 0);
  EXPECT_EQ(m.key_double(missing::ordinary()), 0);
  EXPECT_EQ(m.key_double(4294967296.0), 1);
  EXPECT_EQ(m.counter32(3), 0);
  EXPECT_EQ(m.counter64(3), 0);
  EXPECT_EQ(m.state_bytes(8), keyed);
  // Keys from 64 bits and doubles.
  MethodUnderTest a(&rng_init_pcg32i), b(&rng_init_pcg32i);
  a.seed32(1);
  b.seed32(1);
  EXPECT_EQ(a.key64((9ull << 32) | 5u), 1);
  EXPECT_EQ(b.key_double(5.0), 1);
  EXPECT_EQ(a.state_bytes(8), keyed);
  EXPECT_EQ(b.state_bytes(8), keyed);
  // Folded and double seeds.
  EXPECT_EQ(a.seed64((1ull << 32) | 3u), 1);
  EXPECT_EQ(a.as<Pcg32State>()->s, 3u);
  EXPECT_EQ(a.seed_double(41.0), 1);
  EXPECT_EQ(a.as<Pcg32State>()->s, 42u);

  // PCG64I: zero seeds take the automatic 64-bit seed and still set inc = 1.
  set_option("wqbug.RNGSEED", "1099511627776");  // 2^40
  MethodUnderTest p(&rng_init_pcg64i);
  p.as<Pcg64State>()->inc = 77;
  EXPECT_EQ(p.seed64(0), 2);
  EXPECT_EQ(p.as<Pcg64State>()->s, (1ull << 40) + 1);
  EXPECT_EQ(p.as<Pcg64State>()->inc, 1u);
  EXPECT_EQ(p.seed32(0), 1);
  EXPECT_EQ(p.as<Pcg64State>()->s, (1ull << 40) + 1);
  EXPECT_EQ(p.seed_double(-1.0), 1);
  EXPECT_EQ(p.as<Pcg64State>()->s, (1ull << 40) + 1);
  EXPECT_EQ(p.key32(3), 1);
  EXPECT_EQ(p.key_double(3.0), 1);
  EXPECT_EQ(p.as<Pcg64State>()->inc, 7u);
  EXPECT_EQ(p.as<Pcg64State>()->s, (1ull << 40) + 1 + 12);
  // next_u32 is the high half of one step; PCG32I next_u64 pairs two outputs.
  MethodUnderTest q = p;
  EXPECT_EQ(p.next32(), static_cast<uint32_t>(q.next64() >> 32));
  MethodUnderTest r = copy, s = copy;
  const uint64_t hi = s.next32();
  EXPECT_EQ(r.next64(), (hi << 32) | s.next32());
}

}  // namespace
