// Writes pcg_rxs_m_xs.txt: outputs of the published PCG generators with the
// RXS M XS permutation and equal state and output widths (pcg-cpp's
// setseq_rxs_m_xs_32_32 and setseq_rxs_m_xs_64_64, from Debian's
// libpcg-cpp-dev), each loaded through its stream operator with the
// multiplier, increment and state that the library's PCG32I or PCG64I holds
// after seeding with v and keying with k: increment 2k + 1, state v + 1 + 2k.
// The published engines output the permutation of the state before they
// advance; each row lists their outputs 1 to 9 and their output 1001.
//
// Build and run: see make_pcg.sh next to this file.
#include <pcg_random.hpp>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

template <class Engine, class W>
void row(FILE* f, int bits, W v, W k) {
  const W inc = static_cast<W>(2 * k + 1);
  const W state = static_cast<W>(v + 1 + 2 * k);
  Engine e;
  // The engine's own multiplier, as its stream operator writes it first.
  std::stringstream own;
  own << e;
  std::string multiplier;
  own >> multiplier;
  std::stringstream ss;
  ss << multiplier << ' ' << +inc << ' ' << +state;
  ss >> e;
  std::fprintf(f, "%d %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 ":", bits,
               static_cast<uint64_t>(v), static_cast<uint64_t>(k), static_cast<uint64_t>(inc),
               static_cast<uint64_t>(state));
  for (int i = 1; i <= 1001; ++i) {
    const W o = e();
    if (i <= 9 || i == 1001) std::fprintf(f, " %" PRIu64, static_cast<uint64_t>(o));
  }
  std::fprintf(f, "\n");
}

int main() {
  FILE* f = std::fopen("pcg_rxs_m_xs.txt", "w");
  std::fprintf(f, "# bits seed key increment state: published outputs 1..9 and 1001 (pcg-cpp)\n");
  using E32 = pcg_engines::setseq_rxs_m_xs_32_32;
  using E64 = pcg_engines::setseq_rxs_m_xs_64_64;
  for (uint32_t v : {1u, 42u, 0xfffffffeu}) {
    for (uint32_t k : {0u, 5u, 0x7fffffffu}) row<E32, uint32_t>(f, 32, v, k);
  }
  for (uint64_t v : {UINT64_C(1), UINT64_C(42), UINT64_C(0xfffffffffffffffe)}) {
    for (uint64_t k : {UINT64_C(0), UINT64_C(5), UINT64_C(0x7fffffffffffffff)}) {
      row<E64, uint64_t>(f, 64, v, k);
    }
  }
  std::fclose(f);
  return 0;
}
