// Writes the reference tables of the random-number tests from outside
// implementations: MurmurHash3 from Debian's libmurmurhash (a build of the
// published MurmurHash3 source) and MT19937 from the C++ standard library's
// std::mt19937, loaded with a state through its stream operator.
//
// Build and run: see make_reference.sh next to this file.
#include <murmurhash.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

static uint64_t fmix64(uint64_t z) {
  z ^= z >> 33;
  z *= 0xff51afd7ed558ccdull;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ull;
  z ^= z >> 33;
  return z;
}

static void hex(FILE* f, const std::vector<uint8_t>& b) {
  if (b.empty()) {
    std::fputs("-", f);
  }
  for (uint8_t c : b) {
    std::fprintf(f, "%02x", c);
  }
}

int main() {
  std::mt19937_64 pick(20240601);  // fixed inputs, reproducible

  // MurmurHash3 x86_32: data (hex), seed, hash.
  FILE* f = std::fopen("murmur3_x86_32.txt", "w");
  std::fprintf(f, "# data(hex, - for none) seed hash  (libmurmurhash lmmh_x86_32)\n");
  for (int len = 0; len <= 40; ++len) {
    for (uint32_t seed : {0u, 1u, 0x9747b28cu, 0xffffffffu, static_cast<uint32_t>(pick())}) {
      std::vector<uint8_t> b(len);
      for (auto& c : b) c = static_cast<uint8_t>(pick());
      uint32_t h[1];
      lmmh_x86_32(b.data(), static_cast<unsigned>(len), seed, h);
      hex(f, b);
      std::fprintf(f, " %u %u\n", seed, h[0]);
    }
  }
  std::fclose(f);

  // MurmurHash3 x64_128 over whole 64-bit words with a 32-bit seed; an odd
  // count is extended by fmix64(seed): words (hex), count, seed, h1, h2.
  f = std::fopen("murmur3_x64_128.txt", "w");
  std::fprintf(f, "# count seed words... h1 h2  (libmurmurhash lmmh_x64_128)\n");
  for (int count = 0; count <= 9; ++count) {
    for (uint32_t seed : {0u, 1u, 0xdeadbeefu, static_cast<uint32_t>(pick())}) {
      std::vector<uint64_t> w(count);
      for (auto& x : w) x = pick();
      std::vector<uint64_t> data = w;
      if (count % 2 == 1) data.push_back(fmix64(seed));
      uint64_t h[2];
      lmmh_x64_128(data.data(), static_cast<unsigned>(8 * data.size()), seed, h);
      std::fprintf(f, "%d %u", count, seed);
      for (uint64_t x : w) std::fprintf(f, " %" PRIu64, x);
      std::fprintf(f, " %" PRIu64 " %" PRIu64 "\n", h[0], h[1]);
    }
  }
  std::fclose(f);

  // MT19937 from a seeded and mixed state: the 1998 rule (word i = s 69069^i)
  // or the 2002 rule (std::mt19937's own seeding), then the sub-stream and
  // the key mixed into each word i as MurmurHash3 x86_32 of (i, 255, sub)
  // and (i, 15, key) seeded with the word; outputs of std::mt19937 loaded
  // with that state (position 624): the first 8 and the 1000th.
  f = std::fopen("mt19937_mixed.txt", "w");
  std::fprintf(f, "# rule seed substream key out1..out8 out1000  (std::mt19937, lmmh_x86_32)\n");
  struct Case {
    int rule;
    uint32_t seed, sub, key;
  };
  const Case cases[] = {{1998, 1, 0, 0},
                        {1998, 4357, 0, 0},
                        {1998, 12345, 0, 0},
                        {2002, 8192, 0, 0},
                        {2002, 5489, 0, 0},
                        {2002, 0, 0, 0},
                        {1998, 12345, 0, 7},
                        {1998, 12345, 9, 0},
                        {1998, 12345, 9, 7},
                        {2002, 16384, 3, 99},
                        {1998, 4294967295u, 1, 4294967295u}};
  for (const Case& c : cases) {
    uint32_t w[624];
    if (c.rule == 1998) {
      w[0] = c.seed;
      for (int i = 1; i < 624; ++i) w[i] = 69069u * w[i - 1];
    } else {
      std::mt19937 g(c.seed);
      std::stringstream ss;
      ss << g;
      for (auto& x : w) ss >> x;
    }
    for (uint32_t tag : {255u, 15u}) {
      const uint32_t v = tag == 255u ? c.sub : c.key;
      if (v == 0) continue;
      for (uint32_t i = 0; i < 624; ++i) {
        const uint32_t rec[3] = {i, tag, v};
        uint32_t h[1];
        lmmh_x86_32(rec, 12, w[i], h);
        w[i] = h[0];
      }
    }
    std::stringstream ss;
    for (uint32_t x : w) ss << x << ' ';
    ss << 624;
    std::mt19937 g;
    ss >> g;
    std::fprintf(f, "%d %u %u %u", c.rule, c.seed, c.sub, c.key);
    uint32_t last = 0;
    for (int i = 1; i <= 1000; ++i) {
      last = static_cast<uint32_t>(g());
      if (i <= 8) std::fprintf(f, " %u", last);
    }
    std::fprintf(f, " %u\n", last);
  }
  std::fclose(f);
  return 0;
}
