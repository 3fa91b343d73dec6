// MT1998, MT32 and MT64 against the C++ standard library's std::mt19937 and
// std::mt19937_64 (loaded with the same state through their stream
// operators) and the published sequences of the reference generators.
#include <bit>
#include <cstring>
#include <random>
#include <sstream>

#include "host/missing.h"
#include "random/mersenne_twister.h"
#include "random/mt32_core.h"
#include "random/mthybrid.h"
#include "random/murmur3.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::RngFixture;

std::mt19937_64 mt19937_64_loaded(const Mt64State& st) {
  std::stringstream ss;
  for (uint64_t w : st.words) ss << w << ' ';
  ss << st.index;
  std::mt19937_64 g;
  ss >> g;
  return g;
}

class MersenneTwister : public RngFixture {};

TEST_F(MersenneTwister, Mt1998FollowsThe1998Seeding) {
  MethodUnderTest m(&rng_init_mt1998);
  EXPECT_EQ(m.seed32(1), 2);
  EXPECT_EQ(m.word32(0), 1u);
  EXPECT_EQ(m.word32(1), 69069u);
  EXPECT_EQ(m.word32(2), 69069u * 69069u);
  EXPECT_EQ(m.word32(624), 624u);
  // The published outputs of the 1998 generator seeded with 4357.
  m.seed32(4357);
  std::mt19937 ref = rng_test::mt19937_loaded(*m.as<Mt32State>());
  for (uint32_t v : {3510405877u, 4290933890u, 2191955339u, 564929546u, 152112058u}) {
    EXPECT_EQ(m.next32(), v);
  }
  for (int i = 0; i < 5; ++i) ref();
  for (int i = 5; i < 10000; ++i) ASSERT_EQ(m.next32(), ref()) << i;
  // A 64-bit seed folds its halves: high 1 and low 2 seed with 3.
  MethodUnderTest three(&rng_init_mt1998);
  EXPECT_EQ(m.seed64((1ull << 32) | 2u), 1);
  EXPECT_EQ(three.seed32(3), 2);
  EXPECT_EQ(m.state_bytes(2500), three.state_bytes(2500));
  EXPECT_EQ(m.seed_double(3.0), 1);
  EXPECT_EQ(m.state_bytes(2500), three.state_bytes(2500));
  // next_u64 pairs two outputs, the first in the high half.
  std::mt19937 pair = rng_test::mt19937_loaded(*m.as<Mt32State>());
  const uint64_t hi = pair();
  EXPECT_EQ(m.next64(), (hi << 32) | pair());
}

TEST_F(MersenneTwister, Mt32FollowsThe2002Seeding) {
  MethodUnderTest m(&rng_init_mt32);
  EXPECT_EQ(m.seed32(5489), 2);
  EXPECT_EQ(m.next32(), 3499211612u);
  for (int i = 2; i < 10000; ++i) m.next32();
  EXPECT_EQ(m.next32(), 4123659995u);  // the 10000th
  for (uint32_t seed : {1u, 8192u, 19650218u, 0xffffffffu}) {
    m.seed32(seed);
    std::mt19937 ref(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(m.next32(), ref()) << seed << " " << i;
  }
  m.seed32(1);
  EXPECT_EQ(m.word32(1), 1812433253u * 1u + 1u);
  // Seeds whose low 13 bits are 0 seed MTHYBRID the same way.
  MethodUnderTest hybrid(&rng_init_mthybrid);
  m.seed32(8192 * 5);
  hybrid.seed32(8192 * 5);
  EXPECT_EQ(m.state_bytes(2500), hybrid.state_bytes(2500));
  // Folded and double seeds.
  MethodUnderTest folded(&rng_init_mt32);
  EXPECT_EQ(folded.seed64((7ull << 32) | 5489u), 1);
  m.seed32(5489 ^ 7);
  EXPECT_EQ(folded.state_bytes(2500), m.state_bytes(2500));
  EXPECT_EQ(folded.seed_double(5489.0), 1);
  m.seed32(5489);
  EXPECT_EQ(folded.state_bytes(2500), m.state_bytes(2500));
}

TEST_F(MersenneTwister, Mt64IsMt19937_64) {
  MethodUnderTest m(&rng_init_mt64);
  EXPECT_EQ(m.seed64(5489), 2);
  EXPECT_EQ(m.as<Mt64State>()->index, 312);
  EXPECT_EQ(m.next64(), UINT64_C(14514284786278117030));
  for (int i = 2; i < 10000; ++i) m.next64();
  EXPECT_EQ(m.next64(), UINT64_C(9981545732273789042));  // the 10000th
  for (uint64_t seed : {UINT64_C(1), UINT64_C(0x123456789abcdef0), ~UINT64_C(0)}) {
    EXPECT_EQ(m.seed64(seed), 2);
    std::mt19937_64 ref(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(m.next64(), ref()) << seed << " " << i;
    // next_u32 is the high half of one output.
    ASSERT_EQ(m.next32(), static_cast<uint32_t>(ref() >> 32));
  }
  MethodUnderTest b(&rng_init_mt64);
  EXPECT_EQ(m.seed32(5489), 1);
  b.seed64(5489);
  EXPECT_EQ(m.state_bytes(2504), b.state_bytes(2504));
  EXPECT_EQ(m.seed_double(5489.0), 1);
  EXPECT_EQ(m.state_bytes(2504), b.state_bytes(2504));
}

TEST_F(MersenneTwister, Mt64KeysAndCountersMixTheWordsByMurmurHash3) {
  MethodUnderTest m(&rng_init_mt64);
  m.seed64(2024);
  for (int i = 0; i < 100; ++i) m.next64();
  // The mixing as the published hash gives it, at the same position.
  Mt64State expected = *m.as<Mt64State>();
  for (uint64_t i = 0; i < 312; ++i) {
    const uint64_t rec[3] = {i, 15, 0xabcdef0123ull};
    expected.words[i] = murmur3_128_folded(rec, 3, expected.words[i]);
  }
  EXPECT_EQ(m.key64(0xabcdef0123ull), 2);
  EXPECT_EQ(std::memcmp(m.as<Mt64State>(), &expected, 2500), 0);
  EXPECT_EQ(m.as<Mt64State>()->index, 100);
  std::mt19937_64 ref = mt19937_64_loaded(expected);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.next64(), ref()) << i;

  // Counters with the tag 255; 32-bit setters take the value widened.
  Mt64State c = *m.as<Mt64State>();
  for (uint64_t i = 0; i < 312; ++i) {
    const uint64_t rec[3] = {i, 255, 9};
    c.words[i] = murmur3_128_folded(rec, 3, c.words[i]);
  }
  EXPECT_EQ(m.counter32(9), 1);
  EXPECT_EQ(std::memcmp(m.as<Mt64State>(), &c, 2504), 0);
  MethodUnderTest k32(&rng_init_mt64), k64(&rng_init_mt64), kd(&rng_init_mt64);
  for (auto* x : {&k32, &k64, &kd}) x->seed64(7);
  EXPECT_EQ(k32.key32(77), 1);
  EXPECT_EQ(k64.key64(77), 2);
  EXPECT_EQ(kd.key_double(77.0), 1);
  EXPECT_EQ(k32.state_bytes(2504), k64.state_bytes(2504));
  EXPECT_EQ(kd.state_bytes(2504), k64.state_bytes(2504));
  // A negative double key is taken as its two's complement.
  MethodUnderTest neg(&rng_init_mt64), twos(&rng_init_mt64);
  neg.seed64(7);
  twos.seed64(7);
  EXPECT_EQ(neg.key_double(-5.0), 1);
  twos.key64(~UINT64_C(0) - 4);
  EXPECT_EQ(neg.state_bytes(2504), twos.state_bytes(2504));

  // Zero values change nothing and still return their codes.
  const std::string before = k64.state_bytes(2504);
  EXPECT_EQ(k64.key32(0), 0);
  EXPECT_EQ(k64.key64(0), 0);
  EXPECT_EQ(k64.key_double(0.0), 0);
  EXPECT_EQ(k64.key_double(missing::ordinary()), 0);
  EXPECT_EQ(k64.key_double(18446744073709551616.0), 1);  // fmod gives 0
  EXPECT_EQ(k64.counter32(0), 1);
  EXPECT_EQ(k64.counter64(0), 2);
  EXPECT_EQ(k64.state_bytes(2504), before);
}

TEST_F(MersenneTwister, Mt1998KeysAndCountersAreTheSharedMixing) {
  MethodUnderTest m(&rng_init_mt1998), h(&rng_init_mthybrid);
  m.seed32(4357);
  h.seed32(4357);
  EXPECT_EQ(m.counter32(3), 2);
  EXPECT_EQ(m.key32(11), 2);
  h.counter32(3);
  h.key32(11);
  EXPECT_EQ(m.state_bytes(2500), h.state_bytes(2500));
  EXPECT_EQ(m.key32(0), 0);
  EXPECT_EQ(m.counter32(0), 2);
  EXPECT_EQ(m.key64(1ull << 32), 1);
  EXPECT_EQ(m.state_bytes(2500), h.state_bytes(2500));
}

TEST_F(MersenneTwister, AutomaticSeedsOfEachWidth) {
  set_option("wqbug.RNGSEED", "1099511627781");  // 2^40 + 5
  MethodUnderTest a64(&rng_init_mt64), b64(&rng_init_mt64);
  a64.seed32(0);
  b64.seed64((1ull << 40) + 5);
  EXPECT_EQ(a64.state_bytes(2504), b64.state_bytes(2504));
  for (double x : {0.0, -1.0, missing::ordinary()}) {
    a64.seed_double(x);
    EXPECT_EQ(a64.state_bytes(2504), b64.state_bytes(2504)) << x;
  }
  // The 32-bit methods take the debug seed's low 32 bits.
  for (RngConstructor c : {&rng_init_mt1998, &rng_init_mt32}) {
    MethodUnderTest a(c), b(c);
    a.seed32(0);
    b.seed32(5);
    EXPECT_EQ(a.state_bytes(2500), b.state_bytes(2500)) << a.d.name;
    a.seed64(0);
    EXPECT_EQ(a.state_bytes(2500), b.state_bytes(2500)) << a.d.name;
    a.seed_double(-2.0);
    EXPECT_EQ(a.state_bytes(2500), b.state_bytes(2500)) << a.d.name;
  }
}

TEST_F(MersenneTwister, UniformsConvertTheMethodsOutputs) {
  MethodUnderTest m(&rng_init_mt64);
  m.seed64(99);
  std::mt19937_64 ref(99);
  for (int i = 0; i < 100; ++i) {
    uint64_t w = ref();
    ASSERT_EQ(m.uniform(kSlotUniformScaled), static_cast<double>(w) * 0x1p-64);
    w = ref();
    ASSERT_EQ(m.uniform(kSlotUniform53Co), static_cast<double>(w >> 11) * 0x1p-53);
  }
  EXPECT_EQ(m.d.slots[kSlotUniformNative], nullptr);
  MethodUnderTest t(&rng_init_mt1998);
  t.seed32(1);
  std::mt19937 r32 = rng_test::mt19937_loaded(*t.as<Mt32State>());
  EXPECT_EQ(t.uniform(kSlotUniform), r32() * 0x1p-32);
  EXPECT_EQ(t.uniform(kSlotUniformNative), r32() * std::bit_cast<double>(0x3defffffffffffffull));
}

TEST_F(MersenneTwister, DumpRulesOfEachMethod) {
  // MT1998 and MT64 say that words were left out when more were asked for
  // than the state holds; MT32, like MTHYBRID, when fewer were.
  MethodUnderTest a(&rng_init_mt1998), b(&rng_init_mt32), c(&rng_init_mt64);
  a.seed32(1);
  a.dump32(10);
  EXPECT_EQ(printed().size(), 3u);
  session().clear_kernel_messages();
  a.dump32(700);
  auto lines = printed();
  ASSERT_EQ(lines.size(), 158u);  // 156 of four, one of one, the omission line
  EXPECT_EQ(lines[156], "   624:      270");
  session().clear_kernel_messages();
  b.seed32(1);
  b.dump32(10);
  EXPECT_EQ(printed().back(), "        Further elements omitted.");
  session().clear_kernel_messages();
  c.seed64(1);
  c.dump64(313);
  lines = printed();
  ASSERT_EQ(lines.size(), 79u);  // 78 of four and one of one
  EXPECT_EQ(lines[78], "   312:              138");
  session().clear_kernel_messages();
  c.dump32(626);
  EXPECT_EQ(printed().size(), 157u);  // 156 of four and one of two
}

TEST_F(MersenneTwister, ByteSeedingKeepsTheIndex) {
  MethodUnderTest m(&rng_init_mt64);
  m.seed64(3);
  m.next64();
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(m.seed_bytes(bytes, 5), 4);
  EXPECT_EQ(m.word64(0), 0x0504030201ull);
  EXPECT_EQ(m.word64(311), fmix64(m.word64(310)));
  EXPECT_EQ(m.as<Mt64State>()->index, 1);
}

}  // namespace
