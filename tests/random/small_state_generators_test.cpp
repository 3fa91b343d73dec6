// SUBKEY32, SUBKEY64, MH3 and RANUNI: their worked examples and their
// recurrences computed here independently (the Lehmer step in exact integer
// arithmetic, the published MurmurHash3 finaliser).
#include "host/missing.h"
#include "random/mh3.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/ranuni.h"
#include "random/subtract_key.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::RngFixture;

class SmallStates : public RngFixture {};

TEST_F(SmallStates, Subkey32StepsDownByTheKey) {
  MethodUnderTest m(&rng_init_subkey32);
  EXPECT_EQ(m.seed32(10), 2);
  EXPECT_EQ(m.key32(3), 2);
  for (uint32_t v : {7u, 4u, 1u, 4294967294u, 4294967291u}) EXPECT_EQ(m.next32(), v);
  m.seed32(10);
  EXPECT_EQ(m.next64(), (7ull << 32) | 4u);
  EXPECT_EQ(m.word32(0), 4u);
  // uniform32_oo steps again past 0.
  m.set_word32(0, 5);
  m.set_word32(1, 5);
  EXPECT_EQ(m.uniform(kSlotUniform32Oo), (4294967296.0 - 5) * 0x1p-32);
  EXPECT_EQ(m.uniform(kSlotUniform), (4294967296.0 - 10) * 0x1p-32);
  // Keys: zero changes nothing; a double of 2^32 sets 0 and returns 1; a
  // 64-bit key keeps its low half.
  EXPECT_EQ(m.key32(0), 0);
  EXPECT_EQ(m.key64(0), 0);
  EXPECT_EQ(m.word32(1), 5u);
  EXPECT_EQ(m.key_double(4294967296.0), 1);
  EXPECT_EQ(m.word32(1), 0u);
  EXPECT_EQ(m.key64((7ull << 32) | 9u), 1);
  EXPECT_EQ(m.word32(1), 9u);
  EXPECT_EQ(m.key64(7ull << 32), 1);
  EXPECT_EQ(m.word32(1), 0u);
  EXPECT_EQ(m.key_double(-1.0), 1);
  EXPECT_EQ(m.word32(1), 0xffffffffu);
  EXPECT_EQ(m.key_double(missing::ordinary()), 0);
  EXPECT_EQ(m.counter32(4), 0);
  // Seeding sets x only.
  EXPECT_EQ(m.seed64((5ull << 32) | 7u), 1);
  EXPECT_EQ(m.word32(0), 2u);
  EXPECT_EQ(m.word32(1), 0xffffffffu);
  EXPECT_EQ(m.seed_double(123.0), 1);
  EXPECT_EQ(m.word32(0), 123u);
}

TEST_F(SmallStates, Subkey64) {
  MethodUnderTest m(&rng_init_subkey64);
  EXPECT_EQ(m.seed64(1), 2);
  EXPECT_EQ(m.key64(3), 2);
  EXPECT_EQ(m.next64(), ~uint64_t{0} - 1);
  EXPECT_EQ(m.next32(), 0xffffffffu);  // high half of 2^64 - 5
  EXPECT_EQ(m.word64(0), ~uint64_t{0} - 4);
  // With k = 0 every output is the seed.
  MethodUnderTest z(&rng_init_subkey64);
  EXPECT_EQ(z.seed32(99), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(z.next64(), 99u);
  EXPECT_EQ(z.key32(2), 1);
  EXPECT_EQ(z.key_double(4.0), 1);
  EXPECT_EQ(z.word64(1), 4u);
  EXPECT_EQ(z.seed_double(50.0), 1);
  EXPECT_EQ(z.word64(1), 4u);
  EXPECT_EQ(z.uniform(kSlotUniform53Co), static_cast<double>(46 >> 11) * 0x1p-53);
}

TEST_F(SmallStates, Mh3IteratesTheFinaliser) {
  MethodUnderTest m(&rng_init_mh3);
  EXPECT_EQ(m.seed64(1), 2);
  const uint64_t f1 = fmix64(1);
  EXPECT_EQ(m.next64(), f1);
  EXPECT_EQ(m.next64(), fmix64(f1));
  m.seed64(1);
  EXPECT_EQ(m.next32(), static_cast<uint32_t>(f1 >> 32));
  // The finaliser written out from its published constants.
  uint64_t z = 0x9e3779b97f4a7c15ull;
  m.seed64(z);
  for (int i = 0; i < 1000; ++i) {
    z ^= z >> 33;
    z *= 0xff51afd7ed558ccdull;
    z ^= z >> 33;
    z *= 0xc4ceb9fe1a85ec53ull;
    z ^= z >> 33;
    ASSERT_EQ(m.next64(), z);
  }
  const std::string before = m.state_bytes(8);
  EXPECT_EQ(m.key64(5), 0);
  EXPECT_EQ(m.counter64(5), 0);
  EXPECT_EQ(m.key_double(5.0), 0);
  EXPECT_EQ(m.state_bytes(8), before);
  EXPECT_EQ(m.seed32(77), 1);
  EXPECT_EQ(m.word64(0), 77u);
  EXPECT_EQ(m.seed_double(78.0), 1);
  EXPECT_EQ(m.word64(0), 78u);
  // A zero word (only byte seeding reaches one) stays zero; the bounded
  // uniforms end with 0.0.
  const uint8_t zeros[8] = {};
  EXPECT_EQ(m.seed_bytes(zeros, 8), 2);
  EXPECT_EQ(m.next64(), 0u);
  EXPECT_EQ(m.uniform(kSlotUniform53Oo), 0.0);
  EXPECT_EQ(m.uniform(kSlotUniformFull), 0.0);
}

TEST_F(SmallStates, RanuniIsTheLehmerGenerator) {
  MethodUnderTest m(&rng_init_ranuni);
  EXPECT_EQ(m.seed32(1), 2);
  EXPECT_EQ(m.next32(), 397204094u);
  m.seed32(1);
  EXPECT_EQ(m.uniform(kSlotUniformNative), 397204094 / 2147483647.0);
  // The recurrence in exact integer arithmetic.
  uint64_t x = 4294967295u;
  EXPECT_EQ(m.seed32(4294967295u), 2);
  EXPECT_EQ(m.word32(0), 4294967295u);
  for (int i = 0; i < 10000; ++i) {
    x = (397204094u * x) % 2147483647u;
    ASSERT_EQ(m.next32(), x) << i;
  }
  // Uniform conversions of one step each.
  m.seed32(1);
  EXPECT_EQ(m.uniform(kSlotUniform32Co), 397204094 * 0x1p-32);
  const uint64_t second = (397204094ull * 397204094ull) % 2147483647u;
  EXPECT_EQ(m.uniform(kSlotUniform32Oc), (second + 1.0) * 0x1p-32);
  // The default uniform scales the 31-bit value by 2^-31.
  m.seed32(1);
  EXPECT_EQ(m.uniform(kSlotUniform), 397204094 * 0x1p-31);
  // next_u64 pairs two steps.
  m.seed32(1);
  EXPECT_EQ(m.next64(), (397204094ull << 32) | second);
  // Zero is a fixed point: a multiple of 2^31 - 1 as seed.
  m.seed32(2147483647u);
  EXPECT_EQ(m.next32(), 0u);
  EXPECT_EQ(m.uniform(kSlotUniform32Oo), 0.0);
  EXPECT_EQ(m.uniform(kSlotUniform), 0.0);
  // Seeds from 64 bits and doubles; no bytes, key or counter.
  EXPECT_EQ(m.seed64((5ull << 32) | 7u), 1);
  EXPECT_EQ(m.word32(0), 2u);
  EXPECT_EQ(m.seed_double(4294967295.0), 1);
  EXPECT_EQ(m.word32(0), 4294967295u);
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(m.seed_bytes(b, 2), -1);
  EXPECT_EQ(m.word32(0), 4294967295u);
  EXPECT_EQ(m.key32(3), 0);
  EXPECT_EQ(m.key_double(3.0), 0);
}

TEST_F(SmallStates, RanuniDescriptorAndDumps) {
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  MethodUnderTest m(&rng_init_ranuni);
  ASSERT_EQ(issued(kRngInfoMethod), 1u);
  EXPECT_EQ(issued_list(kRngInfoMethod)[0].args[0].text, "RANUNI");  // no description
  EXPECT_EQ(m.d.description[0], '\0');
  EXPECT_EQ(m.state_size(), 4);
  m.seed32(0xabc);
  session().clear_kernel_messages();
  m.dump64(1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"        Further elements omitted."}));
  session().clear_kernel_messages();
  m.dump32(1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0:      abc"}));
}

}  // namespace
