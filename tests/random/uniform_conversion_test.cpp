// The conversion of 64-bit draws to doubles without a branch on the top bit:
// the same double as the processor's conversion of the unsigned value, at the
// rounding ties and carries of the high values and for a million random ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "random/descriptor.h"

namespace {

TEST(UniformConversion, SameDoubleAsTheUnsignedConversion) {
  const uint64_t edges[] = {0,
                            1,
                            0xffffffffull,
                            0x100000000ull,
                            (1ull << 53) + 1,
                            (1ull << 63) - 1,
                            1ull << 63,
                            (1ull << 63) + (1ull << 10),  // a tie, rounds to even
                            (1ull << 63) + (3ull << 10),  // a tie, rounds up
                            (1ull << 63) + (1ull << 10) + 1,
                            0xfffffffffffffbffull,
                            0xfffffffffffffc00ull,  // rounds up to 2^64
                            ~0ull,
                            0x80000000ffffffffull,
                            0xffffffff00000000ull};
  for (uint64_t w : edges) {
    EXPECT_EQ(rng_u64_to_double(w), static_cast<double>(w)) << std::hex << w;
  }
  uint64_t s = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 1000000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    ASSERT_EQ(rng_u64_to_double(s), static_cast<double>(s)) << std::hex << s;
    const uint64_t v = s >> 11;
    ASSERT_EQ(rng_u63_to_double(v), static_cast<double>(v)) << std::hex << v;
  }
}

// The open uniform's rejection, made on the integer, at its edges.
uint64_t g_script[3];
int g_next = 0;
uint64_t scripted(void*) { return g_script[g_next++]; }

TEST(UniformConversion, TheOpenUniformRejectsExactlyZeroAndWhatRoundsToOne) {
  struct Case {
    uint64_t first, second;
    double expect;
  };
  const Case cases[] = {
      {0, 5, 5 * 0x1p-64}, {kRngTop64, 7, 7 * 0x1p-64},
      {~0ull, 1, 0x1p-64}, {kRngTop64 - 1, 3, static_cast<double>(kRngTop64 - 1) * 0x1p-64},
      {1, 3, 0x1p-64},
  };
  for (const Case& c : cases) {
    g_script[0] = c.first;
    g_script[1] = c.second;
    g_next = 0;
    const double r = rng_uniform64_oo<&scripted>(nullptr);
    EXPECT_EQ(r, c.expect) << std::hex << c.first;
    EXPECT_LT(r, 1.0);
    EXPECT_GT(r, 0.0);
    // The rule as the definition states it: 0 and a product of 1.0 draw again.
    const double product = static_cast<double>(c.first) * 0x1p-64;
    EXPECT_EQ(g_next, c.first == 0 || product == 1.0 ? 2 : 1) << std::hex << c.first;
  }
}

// The open uniform's own path from 2^55 on, where half of w with its last
// bit folded in is converted: the same double as the unsigned conversion of
// w times 2^-64, at the switch (2^55, where the rounding drops three bits),
// at ties and their neighbours in each binade, and for a million random draws.
TEST(UniformConversion, TheOpenUniformsFirstDrawRoundsAsTheUnsignedConversion) {
  std::vector<uint64_t> edges;
  for (int e = 53; e <= 63; ++e) {
    const uint64_t base = 1ull << e;
    const uint64_t half_ulp = 1ull << (e - 53);  // half a unit of the 53-bit result
    for (uint64_t m : {base, base + base / 3, kRngTop64 - base / 2}) {
      if (m < base || m >= kRngTop64) {
        continue;
      }
      const uint64_t tie = (m & ~(2 * half_ulp - 1)) + half_ulp;
      for (uint64_t d : {0ull, 1ull, 2ull, 3ull}) {
        edges.push_back(tie + d);
        edges.push_back(tie - d);
      }
      edges.push_back(m - 1);
      edges.push_back(m);
      edges.push_back(m + 1);
    }
  }
  edges.push_back(kRngTop64 - 1);
  uint64_t s = 0x2545f4914f6cdd1dull;
  for (int i = 0; i < 1000000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    edges.push_back(s);
  }
  for (uint64_t w : edges) {
    if (w == 0 || w >= kRngTop64) {
      continue;
    }
    g_script[0] = w;
    g_next = 0;
    ASSERT_EQ(rng_uniform64_oo<&scripted>(nullptr), static_cast<double>(w) * 0x1p-64)
        << std::hex << w;
    ASSERT_EQ(g_next, 1);
  }
}

}  // namespace
