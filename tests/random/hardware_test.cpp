// RDRAND: every slot with the instruction (values scripted through the test
// seam) and without it.
#include "random/hardware.h"
#include "random/options.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::RngFixture;

class Hardware : public RngFixture {};

TEST_F(Hardware, DescriptorAndSetters) {
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  MethodUnderTest m(&rng_init_rdrand);
  EXPECT_STREQ(m.d.description, "Intel RDRAND");
  EXPECT_EQ(m.d.capabilities, 0x3801u);
  // There is no state to hold, so below the dumps print nothing and every seed, key and counter
  // setter returns 0.
  EXPECT_EQ(m.state_size(), 0);
  ASSERT_EQ(issued(kRngInfoStateSize), 1u);
  EXPECT_EQ(issued_list(kRngInfoStateSize)[0].args[0].text, "RDRAND");
  session().clear_kernel_messages();
  m.dump32(5);
  m.dump64(5);
  EXPECT_TRUE(printed().empty());
  // A value is made ready so that a setter which read the instruction would show up in the count
  // of reads below.
  script_rdrand({7});
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(m.seed_bytes(b, 4), 0);
  EXPECT_EQ(m.seed32(5), 0);
  EXPECT_EQ(m.seed64(5), 0);
  EXPECT_EQ(m.seed_double(5.0), 0);
  EXPECT_EQ(m.key32(5), 0);
  EXPECT_EQ(m.key64(5), 0);
  EXPECT_EQ(m.key_double(5.0), 0);
  EXPECT_EQ(m.counter32(5), 0);
  EXPECT_EQ(m.counter64(5), 0);
  EXPECT_EQ(rdrand_reads(), 0u);
  EXPECT_EQ(m.d.slots[kSlotUniformNative], nullptr);
  EXPECT_EQ(m.d.slots[kSlotPositionU64], nullptr);
}

TEST_F(Hardware, WithTheInstruction) {
  MethodUnderTest m(&rng_init_rdrand);
  // The top bit is set, so the full-resolution kind needs no further word to fill leading zeros.
  // The shift gives v = 2^52 + 3 and the low half gives x = 0x1801. As a double w rounds to 2^63 +
  // 6144, so adding 1 is lost in the 64-bit kinds but visible in the 32-bit and 53-bit ones.
  const uint64_t w = 0x8000000000001801ull;  // v = w >> 11 is odd
  const uint64_t v = w >> 11;
  const uint32_t x = static_cast<uint32_t>(w);
  const struct {
    int32_t slot;
    double expected;
  } cases[] = {
      {kSlotUniformScaled, w * 0x1p-64},
      {kSlotUniform64Cc, w * 0x1p-64},
      {kSlotUniform64Oc, (static_cast<double>(w) + 1) * 0x1p-64},
      {kSlotUniform64Co, w * 0x1p-64},
      {kSlotUniform64OoFast, (w | 1) * 0x1p-64},
      {kSlotUniform32Oo, x * 0x1p-32},
      {kSlotUniform32OoFast, (x + 0.5) * 0x1p-32},
      {kSlotUniform32Oc, (x + 1.0) * 0x1p-32},
      {kSlotUniform32Co, x * 0x1p-32},
      {kSlotUniform32Cc, (x + 1.0) * 0x1p-32},
      {kSlotUniform53Oo, v * 0x1p-53},
      {kSlotUniform53OoFast, v * 0x1p-53},
      {kSlotUniform53Oc, (v + 1.0) * 0x1p-53},
      {kSlotUniform53Co, v * 0x1p-53},
      {kSlotUniform53Cc, (v + 1.0) * 0x1p-53},
  };
  // This word is acceptable to each kind in the table, so exactly one read is expected even from
  // the open kinds.
  for (const auto& c : cases) {
    script_rdrand({w});
    EXPECT_EQ(m.uniform(c.slot), c.expected) << c.slot;
    EXPECT_EQ(rdrand_reads(), 1u) << c.slot;
  }
  // The open kinds draw again past 0 (and the 64-bit one past 1.0).
  script_rdrand({0, 0, w});
  EXPECT_EQ(m.uniform(kSlotUniform), w * 0x1p-64);
  EXPECT_EQ(rdrand_reads(), 3u);
  // All ones rounds to 2^64, which would scale to 1.0, so the open kind takes the next word.
  script_rdrand({~uint64_t{0}, w});
  EXPECT_EQ(m.uniform(kSlotUniform64Oo), w * 0x1p-64);
  script_rdrand({0x100000000ull, w});  // low half 0: the 32-bit kind draws again
  EXPECT_EQ(m.uniform(kSlotUniform32Oo), x * 0x1p-32);
  script_rdrand({0x7ff, w});  // v = 0
  EXPECT_EQ(m.uniform(kSlotUniform53Oo), v * 0x1p-53);
  // Full resolution: a zero word lowers the exponent by 64.
  script_rdrand({0, w});
  // The skipped zero word accounts for 2^-64 and the scaling of w for another 2^-64.
  EXPECT_EQ(m.uniform(kSlotUniformFull), (w | 1) * 0x1p-128);
  script_rdrand({w});
  EXPECT_EQ(m.next64(), w);
  script_rdrand({w});
  EXPECT_EQ(m.next32(), x);
}

TEST_F(Hardware, WithoutTheInstruction) {
  MethodUnderTest m(&rng_init_rdrand);
  // The instruction is withdrawn after the method was set up, so the slots themselves have to cope
  // with its absence.
  no_rdrand();
  // Each value is what the kind makes of a zero word: half a unit for the fast open 32-bit kind,
  // one unit for those that set the low bit or add 1, and 0.0 for the rest, including the open
  // kinds that would otherwise draw again.
  const struct {
    int32_t slot;
    double expected;
  } cases[] = {
      {kSlotUniform, 0.0},
      {kSlotUniformScaled, 0.0},
      {kSlotUniform32Oo, 0.0},
      {kSlotUniform32OoFast, 0x1p-33},
      {kSlotUniform32Oc, 0x1p-32},
      {kSlotUniform32Co, 0.0},
      {kSlotUniform32Cc, 0.0},
      {kSlotUniform53Oo, 0.0},
      {kSlotUniform53OoFast, 0x1p-53},
      {kSlotUniform53Oc, 0x1p-53},
      {kSlotUniform53Co, 0.0},
      {kSlotUniform53Cc, 0.0},
      {kSlotUniform64Oo, 0.0},
      {kSlotUniform64OoFast, 0x1p-64},
      {kSlotUniform64Oc, 0x1p-64},
      {kSlotUniform64Co, 0.0},
      {kSlotUniform64Cc, 0.0},
      {kSlotUniformFull, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(m.uniform(c.slot), c.expected) << c.slot;
  EXPECT_EQ(m.next32(), 0u);
  EXPECT_EQ(m.next64(), 0u);
  EXPECT_EQ(rdrand_reads(), 0u);  // the instruction is never executed
}

}  // namespace
