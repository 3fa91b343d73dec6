// MurmurHash3, the RANUNI step, the RDRAND shims and the name transcoder,
// against the published hash, exact integer arithmetic and the host kernel.
#include <cstring>
#include <sstream>

#include "random/murmur3.h"
#include "random/ranuni.h"
#include "random/rdrand.h"
#include "random/transcode.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::reference_lines;
using rng_test::RngFixture;

// Two hex digits make one byte, so "0aff" gives 10 and 255. A single "-" stands for no bytes,
// because an empty field could not be read from a line split at blanks.
std::vector<uint8_t> from_hex(const std::string& h) {
  std::vector<uint8_t> out;
  if (h == "-") return out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Murmur3, X86_32MatchesThePublishedHash) {
  const auto lines = reference_lines("murmur3_x86_32.txt");
  // Without this check an empty reference list would let the loop below pass without comparing
  // anything.
  ASSERT_GT(lines.size(), 200u);
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::string data;
    uint32_t seed = 0, expected = 0;
    in >> data >> seed >> expected;
    const auto bytes = from_hex(data);
    EXPECT_EQ(murmur3_32(bytes.data(), static_cast<int32_t>(bytes.size()), seed), expected) << line;
  }
}

TEST(Murmur3, X86_32PublishedVerificationValueAndKnownHashes) {
  // The verification value of the hash's published test suite: hashes of the
  // keys {}, {0}, {0,1}, ... with seeds 256 - length, hashed once more.
  uint8_t key[256];
  uint8_t hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    // Only the first i bytes are hashed, so key[i], just written, first counts in the next round.
    // The seeds run from 256 for the empty key down to 1 for the key of 255 bytes.
    const uint32_t h = murmur3_32(key, i, static_cast<uint32_t>(256 - i));
    std::memcpy(hashes + 4 * i, &h, 4);
  }
  EXPECT_EQ(murmur3_32(hashes, sizeof hashes, 0), 0xB0F57EE3u);
  EXPECT_EQ(murmur3_32("abc", 3, 0), 0xb3dd93fau);  // a tail of three bytes, no block
  EXPECT_EQ(murmur3_32("", 0, 1), 0x514e28b7u);
  EXPECT_EQ(murmur3_32("Hello, world!", 13, 0x9747b28cu), 0x24884cbau);
  EXPECT_EQ(murmur3_32("abc", -5, 0), murmur3_32("", 0, 0));  // no bytes for a negative length
}

TEST(Murmur3, Folded128MatchesThePublishedHashPaddedToWholeBlocks) {
  const auto lines = reference_lines("murmur3_x64_128.txt");
  ASSERT_EQ(lines.size(), 40u);
  for (const auto& line : lines) {
    std::istringstream in(line);
    int count = 0;
    uint32_t seed = 0;
    in >> count >> seed;
    // A line holds the word count, the seed, that many words and then the two halves of the hash,
    // so the count must be read before the words.
    std::vector<uint64_t> words(static_cast<size_t>(count));
    for (auto& w : words) in >> w;
    uint64_t h1 = 0, h2 = 0;
    in >> h1 >> h2;
    uint64_t pair[2];
    murmur3_128_pair(words.data(), count, seed, pair);
    EXPECT_EQ(pair[0], h1) << line;
    EXPECT_EQ(pair[1], h2) << line;
    // The folded form is the exclusive or of the two halves that the pair function returns.
    EXPECT_EQ(murmur3_128_folded(words.data(), count, seed), h1 ^ h2) << line;
  }
}

TEST(Murmur3, Finalisers) {
  EXPECT_EQ(fmix64(1), 0xb456bcfc34c2cb2cull);
  EXPECT_EQ(fmix32(12345), 1011272156u);
  // Zero is a fixed point of both finalisers, whose steps are shifts, exclusive ors and
  // multiplications.
  EXPECT_EQ(fmix32(0), 0u);
  EXPECT_EQ(fmix64(0), 0u);
}

TEST(Ranuni, StepIsTheLehmerGeneratorModuloTwoTo31Minus1) {
  for (const auto& line : reference_lines("ranuni.txt")) {
    std::istringstream in(line);
    uint64_t x = 0, next = 0;
    in >> x >> next;
    uint32_t cell = static_cast<uint32_t>(x);
    // The step replaces the cell with the next state and returns that new state divided by 2^31 -
    // 1.
    const double u = ranuni_step(&cell);
    EXPECT_EQ(cell, next) << "x = " << x;
    EXPECT_EQ(u, next / 2147483647.0);
  }
  // Starting from 1, the first state is the multiplier itself, 397204094; the later ones are its
  // successive powers modulo 2^31 - 1.
  uint32_t x = 1;
  const uint32_t seq[] = {397204094u, 2083249653u, 858616159u, 557054349u, 1979126465u};
  for (uint32_t v : seq) {
    ranuni_step(&x);
    EXPECT_EQ(x, v);
  }
  // Multiplying -1 by the multiplier gives its negative, which is the modulus minus the
  // multiplier; this checks the reduction at the largest state.
  x = 2147483646;  // -1 modulo the modulus
  ranuni_step(&x);
  EXPECT_EQ(x, 2147483647u - 397204094u);
}

class RandomShims : public RngFixture {};

TEST_F(RandomShims, RdrandAvailabilityComesFromTheProcessorEntry) {
  session().set_rdrand_offered(false);
  EXPECT_EQ(rdrand_available(), 0);
  session().set_rdrand_offered(true);
  EXPECT_EQ(rdrand_available(), 1);
  // With no override the answer must come from the processor: CPUID leaf 1 reports RDRAND in bit
  // 30 of ECX, here regs[2].
  session().set_rdrand_offered(std::nullopt);
  uint32_t regs[4];
  platform_cpuid(1, regs);
  EXPECT_EQ(rdrand_available(), (regs[2] >> 30) & 1u);
}

TEST_F(RandomShims, ScriptedRdrandValuesAndTheUniform) {
  // Each call takes one scripted word, the 32-bit read included, so the order of the calls below
  // matters.
  script_rdrand({0x123456789abcdef0ull, 0, ~0ull, 1ull << 63});
  EXPECT_EQ(rdrand64(), 0x123456789abcdef0ull);
  EXPECT_EQ(rdrand32(), 0u);
  EXPECT_EQ(rdrand_uniform(), 1.0);  // 2^64 - 1 rounds to 2^64
  EXPECT_EQ(rdrand_uniform(), 0.5);
}

TEST_F(RandomShims, TheInstructionItselfGivesValues) {
  // Removing the scripted source lets the real instruction run, so the processor has to be asked
  // first: where RDRAND is missing, executing it raises an invalid-opcode fault.
  platform_rdrand_source(nullptr, nullptr);
  uint32_t regs[4];
  platform_cpuid(1, regs);
  if ((regs[2] & kCpuidEcxRdrand) == 0) {
    GTEST_SKIP() << "the processor has no RDRAND";
  }
  // Two 64-bit reads agree with probability 2^-64.
  EXPECT_NE(rdrand64(), rdrand64());
}

TEST_F(RandomShims, TranscodesNamesAndReportsFailures) {
  char16_t out[16];
  EXPECT_EQ(transcode_method_name("MTHYBRID", out, 8), 8);
  // The text is read back by its length, without relying on a terminator.
  EXPECT_EQ(std::u16string(out, 8), u"MTHYBRID");
  // The byte 0xE9 opens a three-byte sequence, but y cannot continue it. The name still comes out
  // as three units, with that byte carried over as U+00E9, and one message is issued.
  EXPECT_EQ(transcode_method_name("x\xe9y", out, 3), 3);  // invalid UTF-8: counted, reported
  EXPECT_EQ(out[1], u'\xe9');
  ASSERT_EQ(issued(0x803fc0a4u), 1u);
  EXPECT_EQ(issued_list(0x803fc0a4u)[0].level, 4);
  EXPECT_EQ(transcode_method_name("caf\xc3\xa9", out, 5), 4);  // UTF-8: 5 bytes, 4 units
  EXPECT_EQ(out[3], u'\xe9');
}

}  // namespace
