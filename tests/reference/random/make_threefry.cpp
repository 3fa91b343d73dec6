// Writes threefry_kat.txt: blocks of the Threefry-2x64-20, Threefry-2x32-20
// and Threefry-4x64-20 ciphers computed by Debian's librandom123-dev (the
// Random123 library's own headers), for the library's published known-answer
// inputs (zeros, all ones, the hexadecimal digits of pi) and for inputs drawn
// from a fixed std::mt19937_64.
//
// Build and run: see make_threefry.sh next to this file.
#include <Random123/threefry.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

int main() {
  FILE* f = std::fopen("threefry_kat.txt", "w");
  std::fprintf(
      f, "# kind counter-words key-words -> block-words (hex), Random123 Threefry, 20 rounds\n");
  std::mt19937_64 pick(20240602);
  const uint64_t pi[8] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                          0x082efa98ec4e6c89ull, 0x452821e638d01377ull, 0xbe5466cf34e90c6cull,
                          0xc0ac29b7c97c50ddull, 0x3f84d5b5b5470917ull};
  for (int row = 0; row < 8; ++row) {
    auto value = [&](int i) -> uint64_t {
      if (row == 0) return 0;
      if (row == 1) return ~uint64_t{0};
      if (row == 2) return pi[i];
      return pick();
    };
    uint64_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = value(i);
    {
      r123::Threefry2x64_R<20>::ctr_type c = {{v[0], v[1]}};
      r123::Threefry2x64_R<20>::key_type k = {{v[2], v[3]}};
      auto r = r123::Threefry2x64_R<20>()(c, k);
      std::fprintf(f,
                   "2x64 %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64
                   " %016" PRIx64 "\n",
                   v[0], v[1], v[2], v[3], r[0], r[1]);
    }
    {
      uint32_t w[4];
      for (int i = 0; i < 4; ++i)
        w[i] = static_cast<uint32_t>(row == 2 ? v[i / 2] >> (32 * (1 - i % 2)) : v[i]);
      r123::Threefry2x32_R<20>::ctr_type c = {{w[0], w[1]}};
      r123::Threefry2x32_R<20>::key_type k = {{w[2], w[3]}};
      auto r = r123::Threefry2x32_R<20>()(c, k);
      std::fprintf(f, "2x32 %08x %08x %08x %08x %08x %08x\n", w[0], w[1], w[2], w[3], r[0], r[1]);
    }
    {
      r123::Threefry4x64_R<20>::ctr_type c = {{v[0], v[1], v[2], v[3]}};
      r123::Threefry4x64_R<20>::key_type k = {{v[4], v[5], v[6], v[7]}};
      auto r = r123::Threefry4x64_R<20>()(c, k);
      std::fprintf(f, "4x64");
      for (int i = 0; i < 8; ++i) std::fprintf(f, " %016" PRIx64, v[i]);
      for (int i = 0; i < 4; ++i) std::fprintf(f, " %016" PRIx64, r[i]);
      std::fprintf(f, "\n");
    }
  }
  std::fclose(f);
  return 0;
}
