// The Threefry methods: the block functions against Random123's known-answer
// blocks, and the counter, key, sub-stream and position rules of FRY2X64,
// FRY2X32 and FRY4X64.
#include <cmath>
#include <sstream>

#include "host/missing.h"
#include "random/murmur3.h"
#include "random/threefry.h"
#include "tests/random/method_under_test.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::MethodUnderTest;
using rng_test::reference_lines;
using rng_test::RngFixture;

// Checks the Threefry block functions against known answers, then uses those functions to predict
// what the three generators must return. The generator tests seed a method, rebuild its key and
// counter words with fmix32 or fmix64, compute the expected block and compare it with the outputs
// in order. The remaining tests cover keys, sub-streams, positions, counter carries, conversions
// to doubles, dumps and byte seeding, partly by writing into the state directly. The parser here
// reads the hexadecimal words of a known-answer row.
std::vector<uint64_t> hex_words(std::istringstream& in, int n) {
  std::vector<uint64_t> v(n);
  for (auto& w : v) in >> std::hex >> w;
  return v;
}

TEST(ThreefryBlocks, MatchRandom123KnownAnswers) {
  const auto lines = reference_lines("threefry_kat.txt");
  ASSERT_EQ(lines.size(), 24u);
  int kinds[3] = {0, 0, 0};
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "4x64") {
      // A row lists the counter, the key and the expected block: four words each here, and two
      // each in the 2x64 and 2x32 rows.
      const auto v = hex_words(in, 12);
      uint64_t out[4];
      threefry4x64_block(&v[0], &v[4], out);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(out[j], v[8 + j]) << line;
      ++kinds[2];
    } else if (kind == "2x64") {
      const auto v = hex_words(in, 6);
      uint64_t out[2];
      threefry2x64_block(&v[0], &v[2], out);
      EXPECT_EQ(out[0], v[4]) << line;
      EXPECT_EQ(out[1], v[5]) << line;
      ++kinds[0];
    } else {
      // An unknown kind ends the test instead of being skipped, so a row cannot go unchecked.
      ASSERT_EQ(kind, "2x32");
      const auto v = hex_words(in, 6);
      const uint32_t c[2] = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1])};
      const uint32_t k[2] = {static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3])};
      uint32_t out[2];
      threefry2x32_block(c, k, out);
      EXPECT_EQ(out[0], v[4]) << line;
      EXPECT_EQ(out[1], v[5]) << line;
      ++kinds[1];
    }
  }
  // The line count alone would also accept 24 rows of one kind; these counts make sure that the
  // three block functions each had their share.
  EXPECT_EQ(kinds[0], 8);
  EXPECT_EQ(kinds[1], 8);
  EXPECT_EQ(kinds[2], 8);
  // The published zero-input answers, stated once more by value.
  const uint64_t z[2] = {0, 0};
  uint64_t o[2];
  threefry2x64_block(z, z, o);
  EXPECT_EQ(o[0], 0xc2b6e3a8c2c69865ull);
  EXPECT_EQ(o[1], 0x6f81ed42f350084dull);
}

class Threefry : public RngFixture {};

TEST_F(Threefry, Fry2x64SeedingStartsAtCounterOne) {
  MethodUnderTest m(&rng_init_fry2x64);
  const uint64_t s = 0x0123456789abcdefull;
  EXPECT_EQ(m.seed64(s), 2);
  const Fry2x64State& st = *m.as<Fry2x64State>();
  EXPECT_EQ(st.k[0], s);
  // A single seed fills both key words: the first is the seed itself, the second the finaliser of
  // seed + 1.
  EXPECT_EQ(st.k[1], fmix64(s + 1));
  EXPECT_EQ(st.c[0], 1u);
  EXPECT_EQ(st.c[1], 0u);
  EXPECT_EQ(st.i, 0u);
  const uint64_t k[2] = {s, fmix64(s + 1)};
  uint64_t b1[2], b2[2];
  const uint64_t c1[2] = {1, 0}, c2[2] = {2, 0};
  threefry2x64_block(c1, k, b1);
  threefry2x64_block(c2, k, b2);
  EXPECT_EQ(m.next64(), b1[0]);
  EXPECT_EQ(m.next64(), b1[1]);
  // A 32-bit output uses up a whole 64-bit word and returns its high half. The low half is
  // dropped, so the next 64-bit output is b2[1].
  EXPECT_EQ(m.next32(), static_cast<uint32_t>(b2[0] >> 32));
  EXPECT_EQ(m.next64(), b2[1]);
  // The 32-bit and double seeds give the same state for the same value.
  MethodUnderTest a(&rng_init_fry2x64), b(&rng_init_fry2x64);
  EXPECT_EQ(a.seed32(12345), 1);
  EXPECT_EQ(b.seed_double(12345.0), 1);
  m.seed64(12345);
  EXPECT_EQ(a.state_bytes(56), m.state_bytes(56));
  EXPECT_EQ(b.state_bytes(56), m.state_bytes(56));
}

TEST_F(Threefry, Fry2x64KeysCountersAndPositions) {
  MethodUnderTest m(&rng_init_fry2x64);
  m.seed64(77);
  const std::string seeded = m.state_bytes(56);
  EXPECT_EQ(m.key64(0), 0);
  EXPECT_EQ(m.key32(0), 0);
  EXPECT_EQ(m.key_double(0.0), 0);
  EXPECT_EQ(m.key_double(missing::ordinary()), 0);
  // The finaliser maps 0 to 0, so sub-stream 0 is the one that seeding leaves in place. The call
  // reports 2, unlike a zero key, yet the bytes stay as they were.
  EXPECT_EQ(m.counter64(0), 2);
  EXPECT_EQ(m.counter32(0), 1);
  EXPECT_EQ(m.state_bytes(56), seeded);

  EXPECT_EQ(m.counter64(9), 2);
  EXPECT_EQ(m.key64(5), 2);
  const Fry2x64State& st = *m.as<Fry2x64State>();
  EXPECT_EQ(st.c[1], fmix64(9));
  // The key is hashed and XORed into word 1, which seeding had set to fmix64(77 + 1). The
  // sub-stream above replaces its counter word instead.
  EXPECT_EQ(st.k[1], fmix64(78) ^ fmix64(5));
  EXPECT_EQ(st.k[0], 77u);
  // A double key is the same key.
  MethodUnderTest d(&rng_init_fry2x64);
  d.seed64(77);
  d.counter32(9);
  EXPECT_EQ(d.key_double(5.0), 1);
  EXPECT_EQ(d.state_bytes(56), m.state_bytes(56));

  // Position q: output q of the sub-stream counted from counter 0.
  const uint64_t k[2] = {st.k[0], st.k[1]};
  const uint64_t c2[2] = {2, st.c[1]};
  uint64_t b2[2];
  threefry2x64_block(c2, k, b2);
  // With two words to a block, position 5 is counter 5 / 2 = 2 and index 5 % 2 = 1. The expected
  // block uses st.c[1], so moving the position must leave the sub-stream alone.
  m.position64(5);
  EXPECT_EQ(st.i, 1u);
  EXPECT_EQ(m.next64(), b2[1]);
  m.position64(4);
  EXPECT_EQ(st.i, 0u);
  EXPECT_EQ(m.next64(), b2[0]);
  EXPECT_EQ(m.next64(), b2[1]);
  // The counter advances as soon as the last word of a block is handed out, not when the next
  // output is asked for.
  EXPECT_EQ(st.c[0], 3u);
  // The state right after seeding stands at position 2.
  MethodUnderTest p(&rng_init_fry2x64), q(&rng_init_fry2x64);
  p.seed64(31);
  q.seed64(31);
  // Position 2 is counter 1, index 0. Positions 0 and 1 belong to counter 0, which seeding skips.
  q.position64(2);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p.next64(), q.next64());
}

TEST_F(Threefry, CounterCarriesIntoTheHighWord) {
  MethodUnderTest m(&rng_init_fry2x64);
  m.seed64(1);
  auto* st = m.as<Fry2x64State>();
  // Only the counter is overwritten, not the buffered block. The first output leaves it alone; the
  // second finishes the block, and the step from 2^64 - 1 to 0 carries 41 to 42.
  st->c[0] = ~uint64_t{0};
  st->c[1] = 41;
  m.next64();
  EXPECT_EQ(st->c[0], ~uint64_t{0});
  m.next64();
  EXPECT_EQ(st->c[0], 0u);
  EXPECT_EQ(st->c[1], 42u);

  MethodUnderTest f(&rng_init_fry4x64);
  f.seed64(1);
  auto* s4 = f.as<Fry4x64State>();
  s4->c[0] = ~uint64_t{0};
  s4->c[1] = ~uint64_t{0};
  s4->c[2] = 6;
  // A block has four words here, so three outputs leave the counter unchanged. The fourth makes
  // both low words wrap in one step, and the carry goes through c[1] into c[2].
  for (int i = 0; i < 3; ++i) f.next64();
  EXPECT_EQ(s4->c[0], ~uint64_t{0});
  f.next64();
  EXPECT_EQ(s4->c[0], 0u);
  EXPECT_EQ(s4->c[1], 0u);
  EXPECT_EQ(s4->c[2], 7u);
  EXPECT_EQ(s4->index, 0u);
}

TEST_F(Threefry, Fry2x32) {
  MethodUnderTest m(&rng_init_fry2x32);
  EXPECT_EQ(m.seed32(0xdeadbeef), 2);
  const Fry2x32State& st = *m.as<Fry2x32State>();
  EXPECT_EQ(st.k[1], fmix32(0xdeadbeef + 1));
  const uint32_t k[2] = {st.k[0], st.k[1]};
  const uint32_t c1[2] = {1, 0}, c2[2] = {2, 0};
  uint32_t b1[2], b2[2];
  threefry2x32_block(c1, k, b1);
  threefry2x32_block(c2, k, b2);
  // A 64-bit output takes two 32-bit words, the earlier one as the high half.
  EXPECT_EQ(m.next64(), (uint64_t{b1[0]} << 32) | b1[1]);
  EXPECT_EQ(m.next32(), b2[0]);
  EXPECT_EQ(m.uniform(kSlotUniform32Co), b2[1] * 0x1p-32);
  // A 64-bit seed folds its halves; keys and counters take 32 bits.
  MethodUnderTest a(&rng_init_fry2x32), b(&rng_init_fry2x32);
  // The halves are combined by XOR: 3 ^ 5 is 6, the seed given to b. A sum would be 8.
  EXPECT_EQ(a.seed64((3ull << 32) | 5u), 1);
  b.seed32(6);
  EXPECT_EQ(a.state_bytes(28), b.state_bytes(28));
  EXPECT_EQ(a.key64(1ull << 32), 1);  // low half 0: nothing changes
  EXPECT_EQ(a.key_double(4294967296.0), 1);
  EXPECT_EQ(a.state_bytes(28), b.state_bytes(28));
  EXPECT_EQ(a.key64((1ull << 32) | 7u), 1);
  EXPECT_EQ(b.key32(7), 2);
  EXPECT_EQ(a.counter64((1ull << 32) | 9u), 1);
  EXPECT_EQ(b.counter32(9), 2);
  EXPECT_EQ(a.state_bytes(28), b.state_bytes(28));
  EXPECT_EQ(a.as<Fry2x32State>()->c[1], fmix32(9));
  // Position 3: the second output of counter 1 of this sub-stream.
  const uint32_t kk[2] = {a.as<Fry2x32State>()->k[0], a.as<Fry2x32State>()->k[1]};
  const uint32_t cc[2] = {1, fmix32(9)};
  uint32_t bb[2];
  threefry2x32_block(cc, kk, bb);
  // Position 3 is counter 3 / 2 = 1, index 3 % 2 = 1. The sub-stream word fmix32(9) stays in
  // place.
  a.position32(3);
  EXPECT_EQ(a.next32(), bb[1]);
  // Dumps: at most 7 32-bit words and 3 64-bit words.
  a.dump64(4);
  auto lines = printed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "        Further elements omitted.");
}

TEST_F(Threefry, Fry4x64SeedingAndBlocks) {
  MethodUnderTest m(&rng_init_fry4x64);
  const uint64_t s = 987654321;
  EXPECT_EQ(m.seed64(s), 2);
  const Fry4x64State& st = *m.as<Fry4x64State>();
  // The four key words are the seed and the finaliser of seed + 1, + 2 and + 3. Keys and
  // sub-streams are later XORed into the second and third of these.
  const uint64_t key[4] = {s, fmix64(s + 1), fmix64(s + 2), fmix64(s + 3)};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(st.k[j], key[j]);
  const uint64_t c1[4] = {1, 0, 0, 0}, c2[4] = {2, 0, 0, 0};
  uint64_t b1[4], b2[4];
  threefry4x64_block(c1, key, b1);
  threefry4x64_block(c2, key, b2);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(m.next64(), b1[j]) << j;
  // A 32-bit output spends a whole word.
  EXPECT_EQ(m.next32(), static_cast<uint32_t>(b2[0] >> 32));
  EXPECT_EQ(m.next64(), b2[1]);

  MethodUnderTest a(&rng_init_fry4x64), b(&rng_init_fry4x64);
  EXPECT_EQ(a.seed32(12345), 1);
  EXPECT_EQ(b.seed_double(12345.0), 1);
  m.seed64(12345);
  EXPECT_EQ(a.state_bytes(104), m.state_bytes(104));
  EXPECT_EQ(b.state_bytes(104), m.state_bytes(104));
  // Keys change key word 1 and sub-streams key word 2; twice the same key
  // cancels.
  EXPECT_EQ(a.key64(5), 2);
  EXPECT_EQ(a.as<Fry4x64State>()->k[1], fmix64(12346) ^ fmix64(5));
  // Keys accumulate by XOR, so setting one again does not replace it but removes it. The 32-bit
  // and 64-bit forms of the same key cancel as well.
  EXPECT_EQ(a.key32(5), 1);
  EXPECT_EQ(a.state_bytes(104), m.state_bytes(104));
  EXPECT_EQ(a.key64(0), 0);
  EXPECT_EQ(a.key_double(missing::ordinary()), 0);
  // 2^64 is one past the largest 64-bit key. The call returns 1, but the comparison below finds
  // the state unchanged.
  EXPECT_EQ(a.key_double(18446744073709551616.0), 1);
  EXPECT_EQ(a.counter64(0), 2);
  EXPECT_EQ(a.counter32(0), 1);
  EXPECT_EQ(a.state_bytes(104), m.state_bytes(104));
  EXPECT_EQ(a.counter64(9), 2);
  EXPECT_EQ(a.as<Fry4x64State>()->k[2], fmix64(12347) ^ fmix64(9));
  // A key that is not a number (and no special missing value) is 2^63.
  EXPECT_EQ(b.key_double(std::nan("")), 1);
  EXPECT_EQ(b.as<Fry4x64State>()->k[1], fmix64(12346) ^ fmix64(uint64_t{1} << 63));
}

TEST_F(Threefry, Fry4x64PositionsAndConversionsOfOneWord) {
  MethodUnderTest m(&rng_init_fry4x64);
  m.seed64(3);
  auto* st = m.as<Fry4x64State>();
  st->c[1] = 8;
  const uint64_t c[4] = {2, 8, 0, 0};
  uint64_t b[4];
  threefry4x64_block(c, st->k, b);
  // Four words to a block: 10 / 4 is counter 2 and 10 % 4 is index 2. The sub-stream word c[1] =
  // 8, written above, is kept.
  m.position64(10);  // block 2, word 2
  EXPECT_EQ(st->index, 2u);
  EXPECT_EQ(m.next64(), b[2]);
  EXPECT_EQ(m.next64(), b[3]);
  EXPECT_EQ(st->c[0], 3u);
  m.position64(8);
  EXPECT_EQ(m.next64(), b[0]);

  // Words placed in the block: index 1 hands out b[1] next.
  auto put = [&](uint64_t w) {
    // The word under test comes next, followed by 2^63, which scales to 0.5. A conversion that
    // rejects the first word and draws again is therefore recognised by the result 0.5.
    st->index = 1;
    st->b[1] = w;
    st->b[2] = 0x8000000000000000ull;
  };
  put(100);
  // This conversion keeps the top 53 bits, and 100 >> 11 is 0. The half-open interval may return
  // that 0.0; the open one below has to draw again.
  EXPECT_EQ(m.uniform(kSlotUniform53Co), 0.0);
  put(100);
  EXPECT_EQ(m.uniform(kSlotUniform53Oo), 0x8000000000000000ull * 0x1p-64);  // drew again
  put(0xfffffffffffffc00ull);
  // The word is 2^64 - 1024, halfway between the doubles 2^64 - 2048 and 2^64. The tie rounds to
  // even, up to 2^64, so the scaled value is exactly 1.0, which only a closed interval may return.
  EXPECT_EQ(m.uniform(kSlotUniform64Cc), 1.0);
  put(0xfffffffffffffc00ull);
  EXPECT_EQ(m.uniform(kSlotUniform64Co), 0.0);
  put(0xfffffffffffffc01ull);
  // One step past the tie, this word would also round up to 2^64 in a plain conversion, so the
  // half-open form still has to keep it below 1.0.
  EXPECT_LT(m.uniform(kSlotUniform64Co), 1.0);
  put(0xffffffffffffffffull);
  EXPECT_EQ(m.uniform(kSlotUniform), 0.5);  // drew again
  put(0xffffffffffffffffull);
  EXPECT_EQ(m.uniform(kSlotUniformScaled), 1.0);
  // Without a native uniform, a stream opened on this method keeps the default one.
  EXPECT_EQ(m.d.slots[kSlotUniformNative], nullptr);
}

TEST_F(Threefry, Fry4x64DumpsSayWhenFewerWordsWereShown) {
  MethodUnderTest m(&rng_init_fry4x64);
  m.seed64(1);
  // The state is 104 bytes: 13 words of 64 bits or 26 of 32. At four to a line, 13 words take four
  // lines and 26 take seven. Twelve words take three lines, and the note about the omitted one
  // makes the fourth.
  m.dump64(13);
  EXPECT_EQ(printed().size(), 4u);
  session().clear_kernel_messages();
  m.dump64(12);
  auto lines = printed();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "        Further elements omitted.");
  session().clear_kernel_messages();
  m.dump32(26);
  EXPECT_EQ(printed().size(), 7u);
}

TEST_F(Threefry, ByteSeedingFillsTheCounter) {
  MethodUnderTest m(&rng_init_fry4x64);
  m.seed64(4);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(m.seed_bytes(bytes, 3), 4);
  const Fry4x64State& st = *m.as<Fry4x64State>();
  // The bytes are read with the lowest first, so 1, 2, 3 gives 0x030201. The words they do not
  // reach are filled by a chain in which each is the finaliser of the one before. The key words
  // are not touched.
  EXPECT_EQ(st.c[0], 0x030201u);
  EXPECT_EQ(st.c[1], fmix64(0x030201u));
  EXPECT_EQ(st.c[3], fmix64(st.c[2]));
  EXPECT_EQ(st.k[0], 4u);
  MethodUnderTest f(&rng_init_fry2x64);
  f.seed64(4);
  EXPECT_EQ(f.seed_bytes(bytes, 3, 0x2), 3);
  // With this option the bytes repeat until the word is full, in the order 1 2 3 1 2 3 1 2, lowest
  // byte first.
  EXPECT_EQ(f.as<Fry2x64State>()->c[0], 0x0201030201030201ull);
  EXPECT_EQ(f.as<Fry2x64State>()->k[0], 4u);
}

}  // namespace
