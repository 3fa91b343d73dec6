// Every generator method of the library: its descriptor, the wiring of its
// output and uniform slots to its own outputs, and streams opened on it by
// name with seeds, keys and sub-streams.
#include <cstring>
#include <string>

#include "random/hardware.h"
#include "random/mersenne_twister.h"
#include "random/mh3.h"
#include "random/mthybrid.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/pcg.h"
#include "random/ranuni.h"
#include "random/subtract_key.h"
#include "random/threefry.h"
#include "random/xorshift.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::RngFixture;
using rng_test::StreamBlock;

// Checks the generator methods at two levels. A table of expected descriptor values drives the
// first tests, which construct each method on a bare state area and compare its fields, filled
// slots and uniform conversions with that table and with its own raw outputs. The stream tests
// open a method by name and then rebuild the expected state by hand through the same slots, so
// they pin which setters the opening calls, in what order and with what packed values. State is
// compared before the first draw, since drawing changes it.
constexpr uint64_t k64 = ~uint64_t{0};
constexpr uint64_t k32 = 0xffffffffu;

// Expected descriptor values of one method. The state can be larger than the seedable part: MT64
// has 2504 state bytes but 2496 seed bytes, and the remaining 8 hold its position.
struct MethodRow {
  RngConstructor construct;
  const char* name;
  const char* description;
  int32_t state_bytes;
  uint64_t seed_bytes;
  int32_t output_bits;
  uint64_t capabilities;
  uint64_t largest_seed;
  uint64_t largest_key;
};

const MethodRow kMethods[] = {
    {&rng_init_xor64, "XOR64", "64-bit XORSHIFT64*", 8, 8, 64, 0x1017, k64, 0},
    {&rng_init_xor128, "XOR128", "64-bit XORSHIFT128+", 16, 16, 64, 0x1017, k64, 0},
    {&rng_init_xor1024, "XOR1024", "64-bit XORSHIFT1024*", 136, 128, 64, 0x1017, k64, 0},
    {&rng_init_xor4096, "XOR4096", "64-bit XORSHIFT4096*", 520, 512, 64, 0x1017, k64, 0},
    {&rng_init_xorgens, "XORGENS", "64-bit XORGENS*", 528, 0, 64, 0x1013, k64, 0},
    {&rng_init_fry2x64, "FRY2X64", "64-bit Random123 2x64-bit Threefry", 56, 16, 64, 0x1557, k64,
     k64},
    {&rng_init_fry2x32, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 28, 8, 32, 0xaaf, k32,
     k32},
    {&rng_init_fry4x64, "FRY4X64", "64-bit Random123 4x64-bit Threefry", 104, 32, 64, 0x1557, k64,
     k64},
    {&rng_init_rdrand, "RDRAND", "Intel RDRAND", 0, 0, 0, 0x3801, 0, 0},
    {&rng_init_subkey32, "SUBKEY32", "32-bit Subtract Key", 8, 4, 32, 0x82f, k32, k32},
    {&rng_init_subkey64, "SUBKEY64", "64-bit Subtract Key", 16, 8, 64, 0x1057, k64, k64},
    {&rng_init_ranuni, "RANUNI", "", 4, 0, 31, 0x80a, k32, 0},
    {&rng_init_pcg32i, "PCG32I", "32-bit PCG32i", 8, 4, 32, 0x82f, k32, 0x7fffffff},
    {&rng_init_pcg64i, "PCG64I", "64-bit PCG64i", 16, 8, 64, 0x1057, k64, k64 >> 1},
    {&rng_init_mh3, "MH3", "64-bit Murmur Hash 3", 8, 8, 64, 0x1017, k64, 0},
    {&rng_init_mt64, "MT64", "64-bit Mersenne Twister", 2504, 2496, 64, 0x1157, k64, k64},
    {&rng_init_mt1998, "MT1998", "1998 32-bit Mersenne Twister", 2500, 2496, 32, 0x28af, k32, k32},
    {&rng_init_mt32, "MT32", "2002 32-bit Mersenne Twister", 2500, 2496, 32, 0x28af, k32, k32},
    {&rng_init_mthybrid, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 2500, 2496, 32,
     0x28af, k32, k32},
};

class Methods : public RngFixture {};

TEST_F(Methods, DescriptorsAndTheirInformationReports) {
  // Must precede the loop, because constructing a method already issues its information report,
  // which is counted below.
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  for (const MethodRow& row : kMethods) {
    // Messages accumulate over the session, so without this the counts of 1 would fail from the
    // second row on.
    session().clear_kernel_messages();
    MethodUnderTest m(row.construct);
    const RngDescriptor& d = m.d;
    EXPECT_EQ(d.name_capacity, 16);
    EXPECT_EQ(d.description_capacity, 64);
    EXPECT_STREQ(d.name, row.name);
    EXPECT_STREQ(d.description, row.description);
    // The expected wide name is the narrow one with each character widened, which is enough
    // because the names in the table are plain ASCII.
    EXPECT_EQ(std::u16string(d.wide_name),
              std::u16string(row.name, row.name + std::strlen(row.name)));
    EXPECT_EQ(d.seed_bytes, row.seed_bytes) << row.name;
    EXPECT_EQ(d.seed_bits, static_cast<int32_t>(8 * row.seed_bytes)) << row.name;
    EXPECT_EQ(d.output_bits, row.output_bits) << row.name;
    EXPECT_EQ(d.capabilities, row.capabilities) << row.name;
    EXPECT_EQ(d.largest_seed, row.largest_seed) << row.name;
    EXPECT_EQ(d.largest_key, row.largest_key) << row.name;
    ASSERT_EQ(issued(kRngInfoMethod), 1u) << row.name;
    // RANUNI has an empty description, so its report is expected to carry the name instead.
    EXPECT_EQ(issued_list(kRngInfoMethod)[0].args[0].text,
              row.description[0] != '\0' ? row.description : row.name);
    EXPECT_EQ(m.state_size(), row.state_bytes) << row.name;
    ASSERT_EQ(issued(kRngInfoStateSize), 1u) << row.name;
    EXPECT_EQ(issued_list(kRngInfoStateSize)[0].args[0].text, row.name);
    EXPECT_EQ(issued_list(kRngInfoStateSize)[0].args[1].integer, row.state_bytes);
    EXPECT_LE(row.state_bytes, static_cast<int32_t>(kRngStateAreaBytes));

    // Every setter, output and dump slot is filled; the reserved slot is
    // empty; the uniform groups follow the native width (RDRAND has both).
    for (int32_t slot = 0; slot <= 18; ++slot) {
      // These three slots depend on the method and are checked separately below.
      if (slot == kSlotPositionU32 || slot == kSlotPositionU64 || slot == kSlotUniformNative) {
        continue;
      }
      EXPECT_TRUE(m.has(slot)) << row.name << " slot " << slot;
    }
    EXPECT_FALSE(m.has(19)) << row.name;
    // The 31-bit RANUNI counts as a 32-bit method here. RDRAND, with 0 output bits, satisfies both
    // conditions.
    const bool has32 = row.output_bits != 64;
    const bool has64 = row.output_bits == 64 || row.output_bits == 0;
    for (int32_t slot = 20; slot <= 24; ++slot) EXPECT_EQ(m.has(slot), has32) << row.name;
    for (int32_t slot = 25; slot <= 35; ++slot) EXPECT_EQ(m.has(slot), has64) << row.name;
    // Bit 0x200 announces the 32-bit position slot and 0x400 the 64-bit one: FRY2X32's 0xaaf
    // contains 0x200 and FRY2X64's 0x1557 contains 0x400. A method without the bit must leave the
    // slot null.
    EXPECT_EQ(m.has(kSlotPositionU32), (row.capabilities & 0x200) != 0) << row.name;
    EXPECT_EQ(m.has(kSlotPositionU64), (row.capabilities & 0x400) != 0) << row.name;
    // Capabilities 0x28af are shared by MT1998, MT32 and MTHYBRID; RANUNI is the one further
    // method with a native uniform.
    const bool native = row.capabilities == 0x28af || std::strcmp(row.name, "RANUNI") == 0;
    EXPECT_EQ(m.has(kSlotUniformNative), native) << row.name;
  }
}

TEST_F(Methods, UniformSlotsConvertTheMethodsOwnOutputs) {
  for (const MethodRow& row : kMethods) {
    if (row.output_bits == 0) {
      continue;  // RDRAND: its own test
    }
    MethodUnderTest m(row.construct);
    // Return codes are not checked, since the same two calls go to methods that take no key. The
    // key matters for SUBKEY32, which without one repeats a single output, so the rounds would
    // compare the same value again and again.
    m.seed64(0x5eed5eedull);
    m.key32(3);
    // Draws from a full copy of descriptor and state, so m stays where it is and its next slot
    // call consumes the very output returned here.
    auto next_of_copy = [&](bool wide) {
      MethodUnderTest copy = m;
      return wide ? copy.next64() : uint64_t{copy.next32()};
    };
    for (int round = 0; round < 50; ++round) {
      if (row.output_bits == 64) {
        uint64_t w = next_of_copy(true);
        // The conversion to double rounds w to 53 significant bits before scaling; for example, w
        // = 2^62 gives 0.25.
        ASSERT_EQ(m.uniform(kSlotUniformScaled), static_cast<double>(w) * 0x1p-64) << row.name;
        w = next_of_copy(true);
        ASSERT_EQ(m.uniform(kSlotUniform64Oc), (static_cast<double>(w) + 1) * 0x1p-64);
        w = next_of_copy(true);
        // Here the 1 is added to the integer, which holds at most 53 bits, so nothing is rounded:
        // w = 0 gives 2^-53, and a w of all ones gives 2^53 * 2^-53 = 1.
        ASSERT_EQ(m.uniform(kSlotUniform53Oc), static_cast<double>((w >> 11) + 1) * 0x1p-53);
        w = next_of_copy(true);
        ASSERT_EQ(m.next32(), static_cast<uint32_t>(w >> 32)) << row.name;
        w = next_of_copy(true);
        const double u = m.uniform(kSlotUniform);
        ASSERT_TRUE(u > 0.0 && u < 1.0) << row.name;
        // A zero output would scale to 0, which the open interval excludes, so in that case just
        // the range is checked.
        if (w != 0) {
          ASSERT_EQ(u, static_cast<double>(w) * 0x1p-64);
        }
      } else {
        uint64_t x = next_of_copy(false);
        // Adding to a 32-bit value is exact in double: x = 0 gives 2^-32 and x = 2^32 - 1 gives
        // exactly 1.
        ASSERT_EQ(m.uniform(kSlotUniform32Oc), (x + 1.0) * 0x1p-32) << row.name;
        x = next_of_copy(false);
        ASSERT_EQ(m.uniform(kSlotUniform32OoFast), (x + 0.5) * 0x1p-32) << row.name;
        x = next_of_copy(false);
        ASSERT_EQ(m.uniform(kSlotUniformScaled), x * 0x1p-32) << row.name;
        MethodUnderTest copy = m;
        // The first draw needs a statement of its own, because C++ leaves the evaluation order of
        // the operands of | open. Draws of 1 and then 2 must give 0x100000002.
        const uint64_t hi = copy.next32();
        ASSERT_EQ(m.next64(), (hi << 32) | copy.next32()) << row.name;
      }
    }
  }
}

// ---- streams ----

class MethodStreams : public RngFixture {
 protected:
  // Fills the request in the fixture's own block and keeps the opening status in status_. A test
  // that needs a second stream brings its own StreamBlock.
  RngStream* open(const char* method, uint64_t seed, uint64_t key = 0, uint64_t sub = 0) {
    RngStream* s = block_.stream();
    s->method_request = method;
    s->seed = seed;
    s->key = key;
    s->substream = sub;
    status_ = open_random_stream(s);
    return s;
  }
  StreamBlock block_;
  uint32_t status_ = 0;
};

// The sub-stream goes into the counter setter and the key into the key setter, in that order. The
// lower-case name also shows that the method lookup ignores case, and THREEFRY is accepted for
// FRY4X64.
TEST_F(MethodStreams, CounterMethodsTakeSubStreamThenKey) {
  RngStream* s = open("fry2x64", 1234, 5, 9);
  EXPECT_EQ(status_, 0u);
  MethodUnderTest m(&rng_init_fry2x64);
  m.seed64(1234);
  m.counter64(9);
  m.key64(5);
  EXPECT_EQ(std::memcmp(s->state, m.area, 56), 0);
  // Comes after the state comparison, as both sides advance here.
  EXPECT_EQ(s->uniform(s->state), m.uniform(kSlotUniform));

  StreamBlock b4;
  RngStream* t = b4.stream();
  t->method_request = "THREEFRY";
  t->seed = 77;
  t->key = 3;
  t->substream = 4;
  EXPECT_EQ(open_random_stream(t), 0u);
  MethodUnderTest f(&rng_init_fry4x64);
  f.seed64(77);
  f.counter64(4);
  f.key64(3);
  EXPECT_EQ(std::memcmp(t->state, f.area, 104), 0);
  EXPECT_EQ(t->seed_hash, static_cast<uint32_t>(fmix64(77)));
}

// Methods without a counter get key and sub-stream packed into one key. With 64 bits the
// sub-stream takes the low 43 bits, which leaves 20 of the 63 key bits for the key; with 32 bits
// it takes 21, which leaves 10 of 31.
TEST_F(MethodStreams, KeyOnlyMethodsTakeThePackedKey) {
  RngStream* s = open("PCG64I", 42, 5, 9);
  EXPECT_EQ(status_, 0u);
  MethodUnderTest m(&rng_init_pcg64i);
  m.seed64(42);
  m.key64((5ull << 43) | 9);
  EXPECT_EQ(std::memcmp(s->state, m.area, 16), 0);

  StreamBlock b32;
  RngStream* t = b32.stream();
  t->method_request = "PCG32I";
  t->seed = 42;
  t->key = 1024;
  t->substream = 3;
  // Key 1024 is one above the 10-bit limit of 1023. It is reported but still applied: 1024 << 21
  // is 2^31, so the packed key is 0x80000003.
  EXPECT_EQ(open_random_stream(t), kRngKeyRange);
  ASSERT_EQ(issued(kRngKeyOutOfRange), 1u);
  EXPECT_EQ(issued_list(kRngKeyOutOfRange)[0].args[1].integer, 1023);
  MethodUnderTest p(&rng_init_pcg32i);
  p.seed32(42);
  p.key32(static_cast<uint32_t>((1024ull << 21) | 3));
  EXPECT_EQ(std::memcmp(t->state, p.area, 8), 0);
}

TEST_F(MethodStreams, SubtractKeyStreamWithoutKeyRepeatsItsSeed) {
  // The seed is 2^30, and 2^30 / 2^32 = 0.25. With no key to subtract, the draws all return that
  // value.
  RngStream* s = open("SUBKEY32", 0x40000000u);
  EXPECT_EQ(status_, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->uniform(s->state), 0.25);
}

TEST_F(MethodStreams, KeyOptionsAreValidatedOnly) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN");
  RngStream* s = block_.stream();
  s->method_request = "FRY2X64";
  s->seed = 5;
  // A fractional key option is reported and sets the key-range status.
  s->key_option = 2.5;
  EXPECT_EQ(open_random_stream(s), kRngKeyRange);
  EXPECT_EQ(issued(kRngKeyOptionInvalid), 1u);
  StreamBlock other;
  RngStream* t = other.stream();
  t->method_request = "FRY2X64";
  t->seed = 5;
  // A valid option leaves no trace in the state, which must equal plain seeding with 5 followed by
  // key 7.
  t->key_option = 2;
  t->key = 7;
  EXPECT_EQ(open_random_stream(t), 0u);
  MethodUnderTest m(&rng_init_fry2x64);
  m.seed64(5);
  m.key64(7);
  EXPECT_EQ(std::memcmp(t->state, m.area, 56), 0);
  // A key given to a method that takes none is reported and ignored.
  StreamBlock x;
  RngStream* u = x.stream();
  u->method_request = "XOR64";
  u->seed = 5;
  u->key = 3;
  EXPECT_EQ(open_random_stream(u), kRngKeyNotTaken);
  EXPECT_EQ(issued(kRngKeyIgnored), 1u);
  // XOR64's state is the seed itself, so a key mixed in by mistake would show here.
  EXPECT_EQ(*static_cast<uint64_t*>(u->state), 5u);
}

TEST_F(MethodStreams, Mt64TakesTheEarlyWidthsAutomaticSeedFirst) {
  set_option("wqbug.RNGSEED", "-7");  // as a 32-bit seed: sign-widened
  RngStream* s = open("MT64", 0);
  EXPECT_EQ(status_, 0u);
  EXPECT_EQ(s->seed, 0xfffffffffffffff9ull);
  MethodUnderTest m(&rng_init_mt64);
  m.seed64(0xfffffffffffffff9ull);
  EXPECT_EQ(std::memcmp(s->state, m.area, 2504), 0);
  EXPECT_EQ(s->seed_hash, static_cast<uint32_t>(fmix64(0xfffffffffffffff9ull)));
  // Reopened with seed 0: the method's own (64-bit) automatic seed.
  set_option("wqbug.RNGSEED", "1099511627776");
  // The first opening wrote the seed it used back into the stream, so the field must be cleared to
  // ask for an automatic seed again.
  s->seed = 0;
  EXPECT_EQ(open_random_stream(s), 0u);
  // The option is 2^40, whose low 32 bits are 0, so this value can only come from a 64-bit reading
  // of the option.
  EXPECT_EQ(s->seed, 1ull << 40);
}

TEST_F(MethodStreams, HardwareStreamIgnoresItsSeed) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN");
  // The scripted hardware value is 2^62, which the uniform turns into 2^62 / 2^64 = 0.25.
  script_rdrand({0x4000000000000000ull});
  RngStream* s = open("RDRAND", 99);
  EXPECT_EQ(status_, kRngSeedNotTaken);
  EXPECT_EQ(issued(kRngSeedIgnored), 1u);
  EXPECT_EQ(s->state_size, 0u);
  EXPECT_EQ(s->uniform(s->state), 0.25);
  // Without the instruction the opening reports a status and falls back to MTHYBRID rather than
  // leaving the stream without a method.
  no_rdrand();
  StreamBlock b;
  RngStream* t = b.stream();
  t->method_request = "RDRAND";
  EXPECT_EQ(open_random_stream(t), kRngMethodNeedsRdrand);
  EXPECT_STREQ(t->embedded.name, "MTHYBRID");
}

TEST_F(MethodStreams, RanuniDrawsItsOwnUniformOrTheDefault) {
  script_rdrand({1});
  RngStream* s = open("RANUNI", 1);
  EXPECT_EQ(status_, 0u);
  // Seed 1 gives 397204094 as the first value, and RANUNI's own uniform divides it by 2^31 - 1.
  EXPECT_EQ(s->uniform(s->state), 397204094 / 2147483647.0);
  StreamBlock b;
  RngStream* t = b.stream();
  t->method_request = "RANUNI";
  t->seed = 1;
  EXPECT_EQ(open_random_stream_keep_uniform(t), 0u);
  // The default uniform spans (0, 1): the 31-bit value times 2^-31.
  EXPECT_EQ(t->uniform(t->state), 397204094 * 0x1p-31);
}

}  // namespace
