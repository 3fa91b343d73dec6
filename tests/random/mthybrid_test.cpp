// MTHYBRID against the published MT19937: std::mt19937 loaded with the same
// state, the published outputs of the 1998 and 2002 seedings, and states
// mixed with keys and sub-streams by the published MurmurHash3.
#include <bit>
#include <cstring>
#include <random>
#include <sstream>

#include "host/missing.h"
#include "engine/module.h"
#include "qorhost/platform_query.h"
#include "random/descriptor.h"
#include "random/mt32_core.h"
#include "random/mthybrid.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::reference_lines;
using rng_test::RngFixture;

// Runs each test once with the AVX bit in the processor-feature word and once with the word
// cleared, so both builds must meet the same expectations. SetUp writes the word, runs the module
// entry and then fills the descriptor; the tests call the descriptor's slots on the fixture's
// single state. Expected values come from a standard generator loaded with that state, from the
// shared seeding functions, from fixed numbers or from a reference table. TearDown puts the real
// feature word back.
class MtHybrid : public RngFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    RngFixture::SetUp();
    const bool avx = GetParam();
    // The AVX build cannot run on such a processor. The skip returns from SetUp and drops the test
    // body, but TearDown still runs.
    if (avx && qor::query_processor_features() == 0) {
      GTEST_SKIP() << "the processor has no AVX";
    }
    // The build is chosen from the processor-feature word the module keeps.
    session().host()->system->processor_features = avx ? kProcessorAvx : 0;
    // Has to follow the change of the feature word, because the module keeps its own record of it,
    // and has to precede the construction of the descriptor.
    mcn_main(session().host(), this);
    rng_init_mthybrid(&d_, 0);
  }
  void TearDown() override {
    // Restores the detected features and runs the module entry again, so that later tests do not
    // inherit the forced build.
    session().host()->system->processor_features = qor::query_processor_features();
    mcn_main(session().host(), this);
    RngFixture::TearDown();
  }

  int32_t seed32(uint32_t v) { return rng_slot<RngSetU32Fn>(&d_, kSlotSeedU32)(&st_, v); }
  uint32_t next() { return rng_slot<RngNextU32Fn>(&d_, kSlotNextU32)(&st_); }
  double slot(int32_t i) { return rng_slot<RngUniformFn>(&d_, i)(&st_); }

  // std::mt19937 loaded with the current state (position 624).
  std::mt19937 reference() const { return rng_test::mt19937_loaded(st_); }

  RngDescriptor d_{};
  Mt32State st_{};
};

TEST_P(MtHybrid, DescriptorFields) {
  EXPECT_STREQ(d_.name, "MTHYBRID");
  EXPECT_STREQ(d_.description, "Hybrid 1998/2002 32-bit Mersenne Twister");
  EXPECT_EQ(std::u16string(d_.wide_name), u"MTHYBRID");
  // 624 words of 4 bytes are 2496 bytes, or 19968 bits; the position word is not part of the seed.
  EXPECT_EQ(d_.seed_bytes, 2496u);
  EXPECT_EQ(d_.seed_bits, 19968);
  EXPECT_EQ(d_.output_bits, 32);
  EXPECT_EQ(d_.capabilities, 0x28afu);
  EXPECT_EQ(d_.largest_seed, 0xffffffffu);
  EXPECT_EQ(d_.largest_key, 0xffffffffu);
  // Empty are the two position slots (12 and 13), the reserved slot 19 and the uniforms of the
  // 64-bit methods (25 to 35).
  for (int i : {12, 13, 19, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}) {
    EXPECT_EQ(d_.slots[i], nullptr) << i;
  }
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24}) {
    EXPECT_NE(d_.slots[i], nullptr) << i;
  }
}

TEST_P(MtHybrid, StateSizeIsReportedAsInformation) {
  set_option("OSENV.QOR_RNG_MESSAGES", "INFO");
  // The 2496 generator bytes plus the 4-byte index.
  EXPECT_EQ(rng_slot<RngStateSizeFn>(&d_, kSlotStateSize)(&st_), 2500);
  ASSERT_EQ(issued(kRngInfoStateSize), 1u);
  EXPECT_EQ(issued_list(kRngInfoStateSize)[0].args[0].text, "MTHYBRID");
  EXPECT_EQ(issued_list(kRngInfoStateSize)[0].args[1].integer, 2500);
}

TEST_P(MtHybrid, PublishedOutputsOfBothSeedings) {
  // Low 13 bits set: the 1998 seeding (seed 4357 is its published example).
  EXPECT_EQ(seed32(4357), 2);
  // In the 1998 seeding each word is 69069 times the one before, modulo 2^32.
  EXPECT_EQ(st_.words[1], 4357u * 69069u);
  for (uint32_t v : {3510405877u, 4290933890u, 2191955339u, 564929546u, 152112058u}) {
    EXPECT_EQ(next(), v);
  }
  EXPECT_EQ(seed32(1), 2);
  EXPECT_EQ(st_.words[1], 69069u);
  // The 2002 seeding's published sequence (seed 5489) from the shared core.
  mt32_init_2002(&st_, 5489);
  // The core was called directly because seed32(5489) would choose the 1998 seeding: 5489 is below
  // 8192, so its low 13 bits are not all clear.
  for (uint32_t v : {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u}) {
    EXPECT_EQ(next(), v);
  }
  // Five outputs are already drawn and this loop draws 9994 more, which makes the next one the
  // 10000th.
  for (int i = 6; i < 10000; ++i) next();
  EXPECT_EQ(next(), 4123659995u);  // the 10000th
}

TEST_P(MtHybrid, EqualsStdMt19937LoadedWithTheSameState) {
  for (uint32_t seed : {1u, 5489u, 8192u, 123456789u, 0x80000000u, 0xffffffffu}) {
    seed32(seed);
    // An index of 624 means the block is used up, so the first draw regenerates it. The reference
    // generator is loaded at this position too.
    EXPECT_EQ(st_.index, 624u);
    std::mt19937 ref = reference();
    // 3000 draws reach into the fifth block of 624, so the comparison covers several regenerations
    // as well as the steps between them.
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(next(), ref()) << "seed " << seed << " draw " << i;
    }
  }
  // Seeds that are multiples of 8192 take the 2002 seeding: std::mt19937's own.
  seed32(8192);
  std::mt19937 own(8192);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(next(), own());
}

TEST_P(MtHybrid, TheLow13BitsOfTheSeedChooseTheSeeding) {
  // Any of the low 13 bits set: the 1998 seeding; all 13 clear: the 2002 one.
  const struct {
    uint32_t seed;
    int rule;
  } cases[] = {{4096, 1998},        {1, 1998},           {8191, 1998},
               {4096 + 8192, 1998}, {0xfffff000u, 1998}, {8192, 2002},
               {3 * 8192, 2002},    {0x80000000u, 2002}, {0xffffe000u, 2002}};
  // The cases sit on both sides of the mask 0x1fff: 0xfffff000 still has bit 12 set and takes the
  // 1998 seeding, while 0xffffe000 has the 13 bits clear and takes the 2002 one.
  for (const auto& c : cases) {
    Mt32State expected{};
    if (c.rule == 1998) {
      mt32_init_1998(&expected, c.seed);
    } else {
      mt32_init_2002(&expected, c.seed);
    }
    seed32(c.seed);
    // Compares the generator words alone, without the index.
    EXPECT_EQ(std::memcmp(st_.words, expected.words, sizeof st_.words), 0)
        << "seed " << c.seed << " should take the " << c.rule << " seeding";
  }
}

TEST_P(MtHybrid, MixedStatesMatchTheReferenceTable) {
  const auto lines = reference_lines("mt19937_mixed.txt");
  ASSERT_EQ(lines.size(), 11u);
  for (const auto& line : lines) {
    // A line holds the seeding rule, seed, sub-stream and key, followed by nine outputs: the first
    // eight and the 1000th.
    std::istringstream in(line);
    uint32_t rule = 0, seed = 0, sub = 0, key = 0;
    in >> rule >> seed >> sub >> key;
    // True when the seed's low 13 bits select the very seeding the line asks for, so the line can
    // go through the public slot. Other lines call the core directly, as does seed 0, which the
    // slot would replace with an automatic seed.
    const bool hybrid_rule = (seed & 0x1fffu) != 0 ? rule == 1998 : rule == 2002;
    if (hybrid_rule && seed != 0) {
      seed32(seed);
    } else if (rule == 1998) {
      mt32_init_1998(&st_, seed);
    } else {
      mt32_init_2002(&st_, seed);
    }
    // The sub-stream is mixed before the key; both rewrite the same words, so swapping the calls
    // would give another state.
    EXPECT_EQ(rng_slot<RngSetU32Fn>(&d_, kSlotCounterU32)(&st_, sub), 2);
    EXPECT_EQ(rng_slot<RngSetU32Fn>(&d_, kSlotKeyU32)(&st_, key), key != 0 ? 2 : 0);
    for (int i = 1; i <= 1000; ++i) {
      const uint32_t u = next();
      // Outputs 9 to 999 are drawn just to advance the state.
      if (i <= 8 || i == 1000) {
        uint32_t expected = 0;
        in >> expected;
        ASSERT_EQ(u, expected) << line << " output " << i;
      }
    }
  }
}

TEST_P(MtHybrid, OutputsAndUniformsOfOneDraw) {
  seed32(12345);
  std::mt19937 ref = reference();
  // The double directly below 2^-32, whose bits are 0x3df0000000000000. It is written as bits
  // because the last place matters to the exact comparison.
  const double native_scale = std::bit_cast<double>(0x3defffffffffffffull);
  for (int i = 0; i < 200; ++i) {
    // Each uniform draws one output of its own.
    for (int32_t i : {kSlotUniform, kSlotUniformScaled, kSlotUniform32Oo, kSlotUniform32Co}) {
      // Each slot call must be matched by one reference draw, or every later comparison in the
      // test is shifted.
      const double u = ref();
      ASSERT_EQ(slot(i), u * 0x1p-32);
    }
    const double u = ref();
    ASSERT_EQ(slot(kSlotUniformNative), u * native_scale);
    const double u2 = ref();
    // The half step keeps both ends open: output 0 gives 2^-33 and 2^32 - 1 gives 1 - 2^-33.
    ASSERT_EQ(slot(kSlotUniform32OoFast), (u2 + 0.5) * 0x1p-32);
    const double u3 = ref();
    ASSERT_EQ(slot(kSlotUniform32Oc), (u3 + 1) * 0x1p-32);
    const uint32_t u4 = ref();
    ASSERT_EQ(slot(kSlotUniform32Cc), (u4 + (u4 & 1u)) * 0x1p-32);
    const uint64_t a = ref();
    const uint64_t b = ref();
    ASSERT_EQ(rng_slot<RngNextU64Fn>(&d_, kSlotNextU64)(&st_), (a << 32) | b);
  }
}

TEST_P(MtHybrid, SeedingOperations) {
  // 64 bits: folded halves; equal halves give 0 and the 2002 seeding.
  EXPECT_EQ(rng_slot<RngSetU64Fn>(&d_, kSlotSeedU64)(&st_, 4294967297ull), 1);
  // 4294967297 has 1 in both halves, and 1 ^ 1 = 0. The folded zero is used as a seed and does not
  // ask for an automatic one. In the 2002 recurrence it gives word 1 = 0 + 1 and word 2 =
  // 1812433253 * 1 + 2.
  EXPECT_EQ(st_.words[0], 0u);
  EXPECT_EQ(st_.words[1], 1u);
  EXPECT_EQ(st_.words[2], 1812433253u + 2u);
  rng_slot<RngSetU64Fn>(&d_, kSlotSeedU64)(&st_, (5ull << 32) | 12345u);
  Mt32State folded = st_;
  seed32(12345u ^ 5u);
  EXPECT_EQ(std::memcmp(&folded, &st_, sizeof st_), 0);
  // A double seed: whole numbers as the 32-bit seed.
  EXPECT_EQ(rng_slot<RngSetDoubleFn>(&d_, kSlotSeedDouble)(&st_, 12345.0), 1);
  Mt32State from_double = st_;
  seed32(12345);
  EXPECT_EQ(std::memcmp(&from_double, &st_, sizeof st_), 0);
  // Missing, negative and zero seeds take an automatic seed (here the debug seed).
  set_option("wqbug.RNGSEED", "99");
  // The explicit seed 99 provides the state that the automatic seeds below must reproduce.
  seed32(99);
  const Mt32State auto_state = st_;
  for (double x : {-3.0, 0.0, missing::ordinary()}) {
    // Clears the state left by the previous round, so that a setter that did nothing could not
    // pass.
    std::memset(&st_, 0, sizeof st_);
    rng_slot<RngSetDoubleFn>(&d_, kSlotSeedDouble)(&st_, x);
    EXPECT_EQ(std::memcmp(&auto_state, &st_, sizeof st_), 0) << x;
  }
  std::memset(&st_, 0, sizeof st_);
  seed32(0);
  EXPECT_EQ(std::memcmp(&auto_state, &st_, sizeof st_), 0);
}

TEST_P(MtHybrid, KeysOfZeroOrWithAZeroLowHalfChangeNothing) {
  seed32(777);
  const Mt32State before = st_;
  EXPECT_EQ(rng_slot<RngSetU32Fn>(&d_, kSlotKeyU32)(&st_, 0), 0);
  EXPECT_EQ(rng_slot<RngSetU64Fn>(&d_, kSlotKeyU64)(&st_, 0), 0);
  // The low half of 2^32 is 0, so nothing is mixed, yet the code is 1 and not the 0 returned for a
  // key that is 0 as a whole.
  EXPECT_EQ(rng_slot<RngSetU64Fn>(&d_, kSlotKeyU64)(&st_, 1ull << 32), 1);
  EXPECT_EQ(rng_slot<RngSetDoubleFn>(&d_, kSlotKeyDouble)(&st_, missing::ordinary()), 0);
  EXPECT_EQ(rng_slot<RngSetDoubleFn>(&d_, kSlotKeyDouble)(&st_, 0.0), 0);
  EXPECT_EQ(rng_slot<RngSetDoubleFn>(&d_, kSlotKeyDouble)(&st_, 4294967296.0), 1);
  EXPECT_EQ(rng_slot<RngSetU32Fn>(&d_, kSlotCounterU32)(&st_, 0), 2);
  EXPECT_EQ(rng_slot<RngSetU64Fn>(&d_, kSlotCounterU64)(&st_, 7ull << 32), 1);
  // Compares the whole state, index included, after all the calls above.
  EXPECT_EQ(std::memcmp(&before, &st_, sizeof st_), 0);
  // A double key of 2^32 + 7 mixes the key 7; the index is kept.
  next();
  // Taken after one draw, so the index is 1 and a setter that reset it would be noticed.
  Mt32State a = st_;
  rng_slot<RngSetDoubleFn>(&d_, kSlotKeyDouble)(&st_, 4294967303.0);
  rng_slot<RngSetU32Fn>(&d_, kSlotKeyU32)(&a, 7);
  EXPECT_EQ(std::memcmp(&a, &st_, sizeof st_), 0);
  EXPECT_EQ(st_.index, 1u);
  EXPECT_EQ(rng_slot<RngSetU64Fn>(&d_, kSlotKeyU64)(&st_, (9ull << 32) | 7u), 1);
}

TEST_P(MtHybrid, SeedingFromBytes) {
  seed32(1);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  auto seed_bytes = [&](uint64_t mode) {
    return rng_slot<RngSeedBytesFn>(&d_, kSlotSeedBytes)(&st_, bytes, 5, mode);
  };
  // An arbitrary position that byte seeding must leave alone.
  st_.index = 17;
  EXPECT_EQ(seed_bytes(0), 4);
  uint64_t w[312];
  std::memcpy(w, st_.words, sizeof w);
  EXPECT_EQ(w[0], 0x0504030201ull);
  // The five bytes form the first 64-bit word, padded with zeros, and each further word is the
  // hash finalizer applied to its predecessor, up to 312 * 8 = 2496 bytes.
  for (int k = 1; k < 312; ++k) ASSERT_EQ(w[k], fmix64(w[k - 1])) << k;
  EXPECT_EQ(st_.index, 17u);

  seed32(1);
  // Mode 1 overwrites just the given bytes. Four fill word 0 and the fifth replaces the low byte
  // of word 1, whose upper three bytes remain from seed 1, where the word was 69069.
  EXPECT_EQ(seed_bytes(0x1), 1);
  EXPECT_EQ(st_.words[0], 0x04030201u);
  EXPECT_EQ(st_.words[1] & 0xffu, 5u);
  EXPECT_EQ(st_.words[1] >> 8, (69069u & 0xffffff00u) >> 8);

  // Mode 2 repeats the bytes through the state: 499 full copies make 2495 bytes, and one more byte
  // completes the 2496.
  EXPECT_EQ(seed_bytes(0x2), 3);
  const auto* b = reinterpret_cast<const uint8_t*>(st_.words);
  for (int i = 0; i < 2496; ++i) ASSERT_EQ(b[i], bytes[i % 5]) << i;  // the last copy is 1 byte
}

TEST_P(MtHybrid, AnAllZeroStateEndsItsDrawsWithZero) {
  const uint8_t zeros[2496] = {};
  rng_slot<RngSeedBytesFn>(&d_, kSlotSeedBytes)(&st_, zeros, 2496, 0);
  // Byte seeding keeps the index, so it is set by hand to make the next draw regenerate the block.
  st_.index = 624;
  EXPECT_EQ(next(), 0u);  // no output exists; the draw ends
  EXPECT_EQ(slot(kSlotUniform), 0.0);
  EXPECT_EQ(slot(kSlotUniformNative), 0.0);
}

TEST_P(MtHybrid, StateDumps) {
  seed32(1);
  rng_slot<RngDumpFn>(&d_, kSlotDump32)(&st_, 10);
  auto lines = printed();
  // Ten words at four to a line take three lines, and the omission line is the fourth.
  ASSERT_EQ(lines.size(), 4u);
  char row0[80];
  std::snprintf(row0, sizeof row0, "     0: %8x    1: %8x    2: %8x    3: %8x", st_.words[0],
                st_.words[1], st_.words[2], st_.words[3]);
  EXPECT_EQ(lines[0], row0);
  char row2[80];
  std::snprintf(row2, sizeof row2, "     8: %8x    9: %8x", st_.words[8], st_.words[9]);
  EXPECT_EQ(lines[2], row2);
  EXPECT_EQ(lines[3], "        Further elements omitted.");
  // Counts beyond the state are cut off at 625 words: 156 lines of four plus one with the index,
  // 0x270 = 624. No omission line follows, since nothing was left out.
  for (int count : {625, 700}) {
    session().clear_kernel_messages();
    rng_slot<RngDumpFn>(&d_, kSlotDump32)(&st_, count);
    lines = printed();
    ASSERT_EQ(lines.size(), 157u);
    EXPECT_EQ(lines.back(), "   624:      270");  // the index word
  }
  session().clear_kernel_messages();
  rng_slot<RngDumpFn>(&d_, kSlotDump32)(&st_, 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"        Further elements omitted."}));
  session().clear_kernel_messages();
  rng_slot<RngDumpFn>(&d_, kSlotDump64)(&st_, 312);
  lines = printed();
  ASSERT_EQ(lines.size(), 78u);
  char row64[80];
  uint64_t w0;
  std::memcpy(&w0, st_.words, 8);
  std::snprintf(row64, sizeof row64, "     0: %16llx", static_cast<unsigned long long>(w0));
  // The first column is 24 characters wide: five blanks, the word number, a colon, a blank and 16
  // hexadecimal digits.
  EXPECT_EQ(lines[0].substr(0, 24), row64);
}

INSTANTIATE_TEST_SUITE_P(Builds, MtHybrid, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Avx" : "Generic"; });

}  // namespace
