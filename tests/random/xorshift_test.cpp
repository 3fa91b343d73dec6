// The xorshift family against the published recurrences, written here
// independently in their authors' form: xorshift64*, xorshift128+ (with the
// second word adjusted to hold the sum), xorshift1024*, xorshift4096* and
// xorgens with its Weyl word.
#include <cstring>

#include "host/missing.h"
#include "random/murmur3.h"
#include "random/xorshift.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::RngFixture;

// ---- published recurrences ----

struct PublishedXorshift64Star {
  uint64_t x;
  uint64_t next() {
    x ^= x >> 12;  // a
    x ^= x << 25;  // b
    x ^= x >> 27;  // c
    return x * UINT64_C(2685821657736338717);
  }
};

// xorshift128+ with the shifts 23, 17, 26: the second word holds the xor
// term and the output is its sum with the first.
struct PublishedXorshift128Plus {
  uint64_t s[2];
  uint64_t next() {
    uint64_t s1 = s[0];
    const uint64_t s0 = s[1];
    s[0] = s0;
    s1 ^= s1 << 23;
    s[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return s[1] + s0;
  }
};

struct PublishedXorshift1024Star {
  uint64_t s[16];
  int p = 0;
  uint64_t next() {
    const uint64_t s0 = s[p];
    uint64_t s1 = s[p = (p + 1) & 15];
    s1 ^= s1 << 31;
    s[p] = s1 ^ s0 ^ (s1 >> 11) ^ (s0 >> 30);
    return s[p] * UINT64_C(1181783497276652981);
  }
};

struct PublishedXorshift4096Star {
  uint64_t s[64];
  int p = 0;
  uint64_t next() {
    const uint64_t s0 = s[p];
    uint64_t s1 = s[p = (p + 1) & 63];
    s1 ^= s1 << 25;
    s[p] = s1 ^ s0 ^ (s1 >> 3) ^ (s0 >> 49);
    return s[p] * UINT64_C(8372773778140471301);
  }
};

// Brent's xorgens with r = 64, s = 53 and shifts a = 33, b = 26, c = 27,
// d = 29; the Weyl word is added after the xorshift (w >> 27).
struct PublishedXorgens {
  static constexpr uint64_t weyl = UINT64_C(0x61c8864680b583eb);
  uint64_t x[64];
  uint64_t w;
  int i;
  explicit PublishedXorgens(uint64_t seed) {
    uint64_t v = seed;
    for (int k = 64; k > 0; k--) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
    }
    for (w = v, i = 0; i < 64; i++) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
      x[i] = v + (w += weyl);
    }
    for (i = 63, seed = 4 * 64; seed > 0; seed--) step();
  }
  uint64_t step() {
    uint64_t t = x[i = (i + 1) & 63];
    t ^= t << 33;
    t ^= t >> 26;
    uint64_t v = x[(i + (64 - 53)) & 63];
    v ^= v << 27;
    v ^= v >> 29;
    return x[i] = t ^ v;
  }
  uint64_t next() {
    const uint64_t v = step();
    w += weyl;
    return v + (w ^ (w >> 27));
  }
};

class Xorshift : public RngFixture {};

TEST_F(Xorshift, Xor64IsXorshift64Star) {
  MethodUnderTest m(&rng_init_xor64);
  for (uint64_t seed : {UINT64_C(1), UINT64_C(88172645463325252), ~UINT64_C(0)}) {
    EXPECT_EQ(m.seed64(seed), 2);
    EXPECT_EQ(m.word64(0), seed);
    PublishedXorshift64Star ref{seed};
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(m.next64(), ref.next()) << seed << " " << i;
  }
}

TEST_F(Xorshift, Xor128KeepsTheSumInItsSecondWord) {
  MethodUnderTest m(&rng_init_xor128);
  EXPECT_EQ(m.seed64(1), 2);
  EXPECT_EQ(m.word64(0), 1u);
  EXPECT_EQ(m.word64(1), fmix64(2));
  // The published generator gives the same first output; its second word
  // then holds the xor term, here the sum.
  PublishedXorshift128Plus plain{{1, fmix64(2)}};
  PublishedXorshift128Plus adjusted{{1, fmix64(2)}};
  const uint64_t first = m.next64();
  EXPECT_EQ(first, plain.next());
  EXPECT_EQ(m.word64(1), first);
  EXPECT_NE(plain.s[1], first);
  EXPECT_NE(m.next64(), plain.next());  // the departure shows at the second output
  // Adjusted after every step (second word = output), the published
  // generator gives this method's sequence.
  m.seed64(1);
  for (int i = 0; i < 10000; ++i) {
    const uint64_t o = adjusted.next();
    adjusted.s[1] = o;
    ASSERT_EQ(m.next64(), o) << i;
    ASSERT_EQ(m.word64(0), adjusted.s[0]);
  }
}

TEST_F(Xorshift, Xor1024AndXor4096AreTheStarGeneratorsStartingAtWordZero) {
  for (uint64_t seed : {UINT64_C(1), UINT64_C(0x123456789abcdef), ~UINT64_C(0)}) {
    MethodUnderTest a(&rng_init_xor1024);
    EXPECT_EQ(a.seed64(seed), 2);
    PublishedXorshift1024Star r1;
    r1.s[0] = seed;
    for (int k = 1; k < 16; ++k) r1.s[k] = fmix64(seed + k);
    EXPECT_EQ(a.state_bytes(128), std::string(reinterpret_cast<char*>(r1.s), 128));
    const uint64_t first = a.next64();
    EXPECT_EQ(first, r1.next());
    EXPECT_EQ(a.as<Xor1024State>()->p, 1u);  // the first step wrote word 1
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(a.next64(), r1.next()) << i;

    MethodUnderTest b(&rng_init_xor4096);
    EXPECT_EQ(b.seed64(seed), 2);
    PublishedXorshift4096Star r2;
    r2.s[0] = seed;
    for (int k = 1; k < 64; ++k) r2.s[k] = fmix64(seed + k);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(b.next64(), r2.next()) << i;
    EXPECT_EQ(b.as<Xor4096State>()->p, 10000u % 64);
  }
}

TEST_F(Xorshift, XorgensIsBrentsGeneratorWithItsWeylWord) {
  for (uint64_t seed : {UINT64_C(1), UINT64_C(20240601), ~UINT64_C(0)}) {
    MethodUnderTest m(&rng_init_xorgens);
    EXPECT_EQ(m.seed64(seed), 2);
    PublishedXorgens ref(seed);
    EXPECT_EQ(m.as<XorgensState>()->i, 63u);
    EXPECT_EQ(m.as<XorgensState>()->w, ref.w);
    EXPECT_EQ(std::memcmp(m.as<XorgensState>()->x, ref.x, sizeof ref.x), 0);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(m.next64(), ref.next()) << i;
    // Seeding again starts the same sequence.
    m.seed64(seed);
    PublishedXorgens again(seed);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(m.next64(), again.next());
  }
}

TEST_F(Xorshift, SeedSlotsAndAutomaticSeeds) {
  set_option("wqbug.RNGSEED", "4242");
  for (RngConstructor c : {&rng_init_xor64, &rng_init_xor128, &rng_init_xor1024, &rng_init_xor4096,
                           &rng_init_xorgens}) {
    MethodUnderTest a(c), b(c);
    EXPECT_EQ(a.seed32(77), 1);
    EXPECT_EQ(b.seed64(77), 2);
    EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name;
    EXPECT_EQ(a.seed_double(77.0), 1);
    EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name;
    // Zero, missing and negative seeds take the automatic (here the debug) seed.
    b.seed64(4242);
    for (double x : {0.0, -3.0, missing::ordinary()}) {
      std::memset(a.area, 0, sizeof a.area);
      a.seed_double(x);
      EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name << " " << x;
    }
    std::memset(a.area, 0, sizeof a.area);
    a.seed32(0);
    EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name;
    std::memset(a.area, 0, sizeof a.area);
    a.seed64(0);
    EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name;
    // A fractional seed is mapped by its mantissa: 5.5 gives the same state
    // as 2.75 (a factor of two apart).
    a.seed_double(5.5);
    b.seed_double(2.75);
    EXPECT_EQ(a.state_bytes(528), b.state_bytes(528)) << a.d.name;
    // No key and no counter.
    const std::string before = a.state_bytes(528);
    EXPECT_EQ(a.key32(5), 0);
    EXPECT_EQ(a.key64(5), 0);
    EXPECT_EQ(a.key_double(5.0), 0);
    EXPECT_EQ(a.counter32(5), 0);
    EXPECT_EQ(a.counter64(5), 0);
    EXPECT_EQ(a.state_bytes(528), before);
  }
}

TEST_F(Xorshift, ByteSeedingFillsTheWordsAndLeavesTheIndex) {
  MethodUnderTest m(&rng_init_xor1024);
  m.seed64(9);
  m.next64();
  m.next64();
  uint8_t bytes[12];
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(m.seed_bytes(bytes, 12), 4);
  uint64_t w0;
  std::memcpy(&w0, bytes, 8);
  EXPECT_EQ(m.word64(0), w0);
  EXPECT_EQ(m.word64(1), fmix64(w0));  // word 1 overwritten by the fill
  EXPECT_EQ(m.word64(15), fmix64(m.word64(14)));
  EXPECT_EQ(m.as<Xor1024State>()->p, 2u);

  MethodUnderTest x128(&rng_init_xor128);
  uint8_t sixteen[20];
  for (int i = 0; i < 20; ++i) sixteen[i] = static_cast<uint8_t>(0xa0 + i);
  EXPECT_EQ(x128.seed_bytes(sixteen, 20), 2);
  EXPECT_EQ(x128.state_bytes(16), std::string(reinterpret_cast<char*>(sixteen), 16));

  MethodUnderTest gens(&rng_init_xorgens);
  gens.seed64(3);
  const std::string before = gens.state_bytes(528);
  EXPECT_EQ(gens.seed_bytes(bytes, 12), -1);
  EXPECT_EQ(gens.seed_bytes(bytes, 0), 0);
  EXPECT_EQ(gens.state_bytes(528), before);
}

TEST_F(Xorshift, DumpsShowTheStateAsWordsUpToItsSize) {
  MethodUnderTest m(&rng_init_xor64);
  m.set_word64(0, 0x0123456789abcdefull);
  m.dump64(1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0:  123456789abcdef"}));
  session().clear_kernel_messages();
  m.dump64(5);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0:  123456789abcdef",
                                                 "        Further elements omitted."}));
  session().clear_kernel_messages();
  m.dump64(0);
  EXPECT_TRUE(printed().empty());
  m.dump32(2);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0: 89abcdef    1:  1234567"}));

  // XOR1024: 17 64-bit words (the index in the low half of the last).
  session().clear_kernel_messages();
  MethodUnderTest big(&rng_init_xor1024);
  big.seed64(1);
  big.next64();
  big.dump64(100);
  auto lines = printed();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "    16:                1");
  EXPECT_EQ(lines[5], "        Further elements omitted.");
  session().clear_kernel_messages();
  big.dump32(34);
  EXPECT_EQ(printed().size(), 9u);  // 8 rows of four and one of two, nothing omitted
}

}  // namespace
