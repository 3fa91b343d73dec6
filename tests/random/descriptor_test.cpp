// What every method does the same way: uniform conversions, seeding from
// bytes, state dumps and the constructor's first steps.
#include <cmath>
#include <cstring>
#include <deque>

#include "random/descriptor.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;

// A scripted generator: its outputs come from a queue; an empty queue gives 0.
std::deque<uint64_t> g_outputs;
// Counts the calls made on an empty queue too, which is how the tests see where a redrawing
// conversion gives up.
int g_draws = 0;
// The state pointer is ignored, so draw can pass a null one to the conversions.
uint64_t scripted64(void*) {
  ++g_draws;
  if (g_outputs.empty()) return 0;
  const uint64_t v = g_outputs.front();
  g_outputs.pop_front();
  return v;
}
// Uses up one whole queue entry per call and keeps its low 32 bits.
uint32_t scripted32(void* s) { return static_cast<uint32_t>(scripted64(s)); }

// Refills the queue and zeroes the count before the single conversion, so outputs left over from
// one check never reach the next and g_draws afterwards belongs to this call alone.
double draw(double (*fn)(void*), std::initializer_list<uint64_t> outputs) {
  g_outputs.assign(outputs.begin(), outputs.end());
  g_draws = 0;
  return fn(nullptr);
}

TEST(UniformConversions, EdgeValues) {
  // Doubles just below 2^64 are 2048 apart, so 2^64 - 1024 lies halfway and rounds to even, up to
  // 2^64. It is the smallest word that becomes 1.0 when scaled; top - 1 rounds down to 2^64 - 2048
  // and gives 1 - 2^-53.
  const uint64_t top = 0xFFFFFFFFFFFFFC00ull;
  EXPECT_EQ(draw(&rng_uniform64_oo_fast<scripted64>, {~0ull}), 1023.0 / 1024.0);
  // The kind that excludes 1.0 turns that rounding into 0.0, while the closed kind on the next
  // line keeps 1.0.
  EXPECT_EQ(draw(&rng_uniform64_co<scripted64>, {top}), 0.0);
  EXPECT_EQ(draw(&rng_uniform64_cc<scripted64>, {top}), 1.0);
  EXPECT_EQ(draw(&rng_uniform64_oc<scripted64>, {0}), 0x1p-64);
  EXPECT_EQ(draw(&rng_uniform64_co<scripted64>, {top - 1}), 1.0 - 0x1p-53);
  // The 53-bit kinds use the word shifted right by 11. The closed one must reach both ends: 2^53 -
  // 1 gives 1.0, 1 gives 2 * 2^-53, and 0 stays 0.0.
  EXPECT_EQ(draw(&rng_uniform53_cc<scripted64>, {((1ull << 53) - 1) << 11}), 1.0);
  EXPECT_EQ(draw(&rng_uniform53_cc<scripted64>, {1ull << 11}), 0x1p-52);
  EXPECT_EQ(draw(&rng_uniform53_cc<scripted64>, {0}), 0.0);
  EXPECT_EQ(draw(&rng_uniform53_oo_fast<scripted64>, {0}), 0x1p-53);
  EXPECT_EQ(draw(&rng_uniform53_oc<scripted64>, {~0ull}), 1.0);
  // A zero word gives half a unit of 2^-32, so this kind avoids 0 without drawing again.
  EXPECT_EQ(draw(&rng_uniform32_oo_fast<scripted32>, {0}), 0x1p-33);
  EXPECT_EQ(draw(&rng_uniform32_oc<scripted32>, {0xffffffffu}), 1.0);
  EXPECT_EQ(draw(&rng_uniform32_cc<scripted32>, {0xffffffffu}), 1.0);
  EXPECT_EQ(draw(&rng_uniform32_cc<scripted32>, {1}), 0x1p-31);
  EXPECT_EQ(draw(&rng_uniform32_co<scripted32>, {0}), 0.0);
}

TEST(UniformConversions, OpenKindsRedrawAndGiveUpAfterNinetyNineDraws) {
  // The two zeros are rejected and the third output, 5, is scaled by 2^-32.
  EXPECT_EQ(draw(&rng_uniform32_oo<scripted32>, {0, 0, 5}), 5 * 0x1p-32);
  EXPECT_EQ(g_draws, 3);
  EXPECT_EQ(draw(&rng_uniform32_oo<scripted32>, {}), 0.0);
  EXPECT_EQ(g_draws, 99);
  // 0x7ff is not zero, but its upper 53 bits are, so it is rejected; 1 << 11 then gives the value
  // 1 in units of 2^-53.
  EXPECT_EQ(draw(&rng_uniform53_oo<scripted64>, {0x7ff, 1ull << 11}), 0x1p-53);
  EXPECT_EQ(g_draws, 2);
  EXPECT_EQ(draw(&rng_uniform53_oo<scripted64>, {}), 0.0);
  EXPECT_EQ(g_draws, 99);
  // 64 bits: also drawn again when the product rounds to 1.0.
  EXPECT_EQ(draw(&rng_uniform64_oo<scripted64>, {0, ~0ull, 1ull << 63}), 0.5);
  EXPECT_EQ(g_draws, 3);
  // A generator stuck at 0 (or at the top) ends with 0.0 instead of looping.
  EXPECT_EQ(draw(&rng_uniform64_oo<scripted64>, {}), 0.0);
  EXPECT_EQ(g_draws, 99);
}

TEST(UniformConversions, FullResolution) {
  EXPECT_EQ(draw(&rng_uniform_full<scripted64>, {1ull << 63}), 0.5);
  // One leading zero word, then 63 leading zero bits filled from one more output.
  EXPECT_EQ(draw(&rng_uniform_full<scripted64>, {0, 1, 1ull << 63}),
            std::ldexp(static_cast<double>((1ull << 63) | (1ull << 62) | 1), -128 - 63));
  // The zero word and the 63 leading zeros of the word 1 make 127 zero bits. The word 1 moves up
  // to bit 63, the third output shifted right by one supplies bit 62, and the lowest bit is set;
  // scaling by 2^-191 puts the leading bit at 2^-128.
  EXPECT_EQ(g_draws, 3);
  EXPECT_EQ(draw(&rng_uniform_full<scripted64>, {~0ull}), 1.0);
  // Fifteen zero words lower the exponent by 15 * 64 = 960, and the sixteenth output supplies the
  // 0.5.
  std::initializer_list<uint64_t> fifteen_zeros = {0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 1ull << 63};
  EXPECT_EQ(draw(&rng_uniform_full<scripted64>, fifteen_zeros), std::ldexp(0.5, -960));
  EXPECT_EQ(draw(&rng_uniform_full<scripted64>, {}), 0.0);
  // Sixteen outputs are the limit: when all of them are zero the result is 0.0.
  EXPECT_EQ(g_draws, 16);
}

// The return value tells how the state was filled: 4 for a short seed extended by mixing or zeros,
// 3 for a repeated seed, 2 for a seed cut to the state's size, 1 for a plain copy that leaves the
// rest alone, and 0 when nothing was written.
TEST(SeedFromBytes, TheTemplate) {
  uint8_t bytes[200];
  // The bytes run from 1 to 200, all different and none zero, so a misplaced byte and a zeroed one
  // both show.
  for (int i = 0; i < 200; ++i) bytes[i] = static_cast<uint8_t>(i + 1);

  uint64_t w[16];
  // The 0xAA pattern makes bytes that the call did not write recognisable.
  std::memset(w, 0xAA, sizeof w);
  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, 12, 0), 4);
  uint64_t w0;
  std::memcpy(&w0, bytes, 8);
  EXPECT_EQ(w[0], w0);
  // Each word is the mix of the one before it, starting from the first 8 seed bytes; bytes 9 to 12
  // do not show in the state.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(w[i], fmix64(w[i - 1])) << i;

  std::memset(w, 0xAA, sizeof w);
  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, 3, 0x2), 3);
  const auto* b = reinterpret_cast<const uint8_t*>(w);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(b[i], bytes[i % 3]) << i;  // 42 copies and 2 bytes

  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, 200, 0), 2);
  EXPECT_EQ(std::memcmp(w, bytes, 128), 0);

  std::memset(w, 0xAA, sizeof w);
  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, 5, 0x1), 1);
  EXPECT_EQ(std::memcmp(w, bytes, 5), 0);
  EXPECT_EQ(b[5], 0xAA);
  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, 0, 0), 0);
  EXPECT_EQ(rng_seed_from_bytes(w, 128, bytes, -4, 0), 0);
  // The first byte is still the 1 copied by the call with flag 0x1, so a zero or negative length
  // left the state alone.
  EXPECT_EQ(b[0], 1);

  // Small materials: the rest of the first unit is zeroed.
  uint32_t four = 0xAAAAAAAAu;
  EXPECT_EQ(rng_seed_from_bytes(&four, 4, bytes, 3, 0), 4);
  EXPECT_EQ(four, 0x00030201u);
  uint64_t eight = ~0ull;
  EXPECT_EQ(rng_seed_from_bytes(&eight, 8, bytes, 5, 0), 4);
  EXPECT_EQ(eight, 0x0504030201ull);
}

class Dumps : public RngFixture {};

TEST_F(Dumps, RowsOfFourAndTheOmissionLine) {
  const uint64_t one[1] = {0x123456789abcdef0ull};
  rng_dump_words64(one, 1, 1, RngDumpOmission::kCountAboveElements);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0: 123456789abcdef0"}));
  session().clear_kernel_messages();
  // Five elements are asked for but the array holds one, so one is printed and the omission line
  // follows.
  rng_dump_words64(one, 1, 5, RngDumpOmission::kCountAboveElements);
  EXPECT_EQ(printed(), (std::vector<std::string>{"     0: 123456789abcdef0",
                                                 "        Further elements omitted."}));
  session().clear_kernel_messages();
  rng_dump_words64(one, 1, 0, RngDumpOmission::kCountAboveElements);
  EXPECT_TRUE(printed().empty());

  const uint32_t words[6] = {1, 0xa, 0xffffffffu, 3, 4, 5};
  rng_dump_words32(words, 6, 6, RngDumpOmission::kCountAboveElements);
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "     0:        1    1:        a    2: ffffffff    3:        3",
                           "     4:        4    5:        5"}));

  // The messages are not cleared first: the two rows counted below are those of the previous dump,
  // and the dump made with the service off adds none.
  session().set_kernel_message_service(false);
  rng_dump_words32(words, 6, 6, RngDumpOmission::kCountAboveElements);
  session().set_kernel_message_service(true);
  EXPECT_EQ(printed().size(), 2u);
}

class DescriptorBegin : public RngFixture {};

TEST_F(DescriptorBegin, NamesAreCutAndTheMethodIsAnnounced) {
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  RngDescriptor d;
  // Filling the descriptor with a pattern shows that the zero seed size and the null slots are
  // really written and were not zero by chance.
  std::memset(&d, 0x5A, sizeof d);
  // The 70 characters exceed the capacity of 64, as the 20 letters of the name exceed 16; each
  // text is cut to one less than its capacity, which leaves room for the terminator.
  const std::string long_description(70, 'd');
  rng_descriptor_begin(&d, 0x1017, "ABCDEFGHIJKLMNOPQRST", u"ABCDEFGHIJKLMNOPQRST",
                       long_description.c_str());
  EXPECT_EQ(d.name_capacity, 16);
  EXPECT_EQ(d.description_capacity, 64);
  EXPECT_STREQ(d.name, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::u16string(d.wide_name), u"ABCDEFGHIJKLMNO");
  EXPECT_EQ(std::string(d.description), std::string(63, 'd'));
  EXPECT_EQ(d.capabilities, 0x1017u);
  EXPECT_EQ(d.seed_bytes, 0u);
  for (RngSlot s : d.slots) EXPECT_EQ(s, nullptr);
  ASSERT_EQ(issued(kRngInfoMethod), 1u);
  EXPECT_EQ(issued_list(kRngInfoMethod)[0].args[0].text, std::string(63, 'd'));

  rng_descriptor_begin(&d, 0x80a, "RANUNI", u"RANUNI", "");  // no description: the name
  EXPECT_EQ(issued_list(kRngInfoMethod)[1].args[0].text, "RANUNI");
  EXPECT_EQ(issued_list(kRngInfoMethod)[1].level, 2);  // information shown as a note
}

}  // namespace
