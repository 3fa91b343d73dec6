/*
 * Turns a method name into a filled descriptor. The name is trimmed and brought to 16-bit text in
 * the descriptor's own buffer, or read from the option store when nothing is left of it, then
 * looked up in the keyword table of its first letter. The constructor found there fills the
 * descriptor, and only afterwards is the need for RDRAND tested, because the test reads a slot the
 * constructor sets. Every failure goes through one fallback, so a descriptor that is not null is
 * always built.
 */
#include "random/registry.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/text.h"
#include "engine/kernel/wide_text.h"
#include "random/descriptor.h"
#include "random/hardware.h"
#include "random/mersenne_twister.h"
#include "random/mh3.h"
#include "random/mthybrid.h"
#include "random/options.h"
#include "random/pcg.h"
#include "random/ranuni.h"
#include "random/rdrand.h"
#include "random/subtract_key.h"
#include "random/threefry.h"
#include "random/transcode.h"
#include "random/xorshift.h"

namespace {

struct MethodKeyword {
  const char16_t* keyword;
  RngConstructor construct;
};

// The keywords in comparison order, by first letter.
constexpr MethodKeyword kX[] = {{u"XOR64", &rng_init_xor64},
                                {u"XOR128", &rng_init_xor128},
                                {u"XOR1024", &rng_init_xor1024},
                                {u"XOR4096", &rng_init_xor4096},
                                {u"XORGENS", &rng_init_xorgens}};
// Keywords are grouped by their own first letter, not by the method they build: TRNG stands here
// although it builds the RDRAND method. TF, TF4, THREEFRY and THREEFRY4X64 share one constructor.
constexpr MethodKeyword kT[] = {
    {u"TF", &rng_init_fry4x64},           {u"TF2", &rng_init_fry2x64},
    {u"TF4", &rng_init_fry4x64},          {u"THREEFRY", &rng_init_fry4x64},
    {u"THREEFRY2X32", &rng_init_fry2x32}, {u"THREEFRY2X64", &rng_init_fry2x64},
    {u"THREEFRY4X64", &rng_init_fry4x64}, {u"TRNG", &rng_init_rdrand}};
constexpr MethodKeyword kS[] = {{u"SUBKEY32", &rng_init_subkey32},
                                {u"SUBKEY64", &rng_init_subkey64}};
constexpr MethodKeyword kR[] = {{u"RANUNI", &rng_init_ranuni}, {u"RDRAND", &rng_init_rdrand}};
constexpr MethodKeyword kP[] = {
    {u"PCG", &rng_init_pcg64i}, {u"PCG32I", &rng_init_pcg32i}, {u"PCG64I", &rng_init_pcg64i}};
// MT builds the same method as MT64, and MT2002 the same as MT32.
constexpr MethodKeyword kM[] = {{u"MH3", &rng_init_mh3},          {u"MT", &rng_init_mt64},
                                {u"MT1998", &rng_init_mt1998},    {u"MT2002", &rng_init_mt32},
                                {u"MT32", &rng_init_mt32},        {u"MT64", &rng_init_mt64},
                                {u"MTHYBRID", &rng_init_mthybrid}};
constexpr MethodKeyword kH[] = {{u"HARD", &rng_init_rdrand}, {u"HARDWARE", &rng_init_rdrand}};
constexpr MethodKeyword kF[] = {{u"FRY2X32", &rng_init_fry2x32},
                                {u"FRY2X64", &rng_init_fry2x64},
                                {u"FRY4X64", &rng_init_fry4x64}};

struct Letter {
  char16_t letter;
  const MethodKeyword* keywords;
  int32_t count;
};

// Taking the array by reference lets the count follow from its type, so adding a keyword needs no
// second edit.
template <size_t N>
constexpr Letter letter(char16_t c, const MethodKeyword (&k)[N]) {
  return {c, k, static_cast<int32_t>(N)};
}

constexpr Letter kLetters[] = {letter(u'X', kX), letter(u'T', kT), letter(u'S', kS),
                               letter(u'R', kR), letter(u'P', kP), letter(u'M', kM),
                               letter(u'H', kH), letter(u'F', kF)};

// The caller passes the status: 0 when no method was named at all, an error code when the named
// one could not be used.
uint32_t fall_back(RngDescriptor* d, uint64_t flags, uint32_t status) {
  rng_init_mthybrid(d, flags);
  return status;
}

}  // namespace

uint32_t rng_select_method(const void* name, int32_t length, RngDescriptor* d, uint64_t flags) {
  if (d == nullptr) {
    return 0;
  }
  char16_t* buf = d->wide_name;
  int32_t n = 0;
  if (name != nullptr && (flags & kRngNameWide) != 0) {
    const auto* w = static_cast<const char16_t*>(name);
    int32_t end = length < 0 ? wcslen_or_zero(w) : length;
    // For two blanks, mt64 and one blank, end goes from 7 to 6 and start to 2, leaving n = 4. An
    // all-blank name gives n = 0 and so leads to the option.
    while (end > 0 && w[end - 1] == u' ') {
      --end;
    }
    int32_t start = 0;
    while (start < end && w[start] == u' ') {
      ++start;
    }
    n = end - start;
    // At most 15 units fit beside the terminating zero. A longer name is refused rather than cut,
    // so it cannot match a keyword by its beginning.
    if (n >= 16) {
      return fall_back(d, flags, kRngMethodUnknown);
    }
    // memmove allows the name to lie in this same buffer already.
    std::memmove(buf, w + start, static_cast<size_t>(n) * 2);
    buf[n] = 0;
  } else if (name != nullptr) {
    const auto* t = static_cast<const char*>(name);
    int32_t end = length < 0 ? strlen_or_zero(t) : length;
    while (end > 0 && t[end - 1] == ' ') {
      --end;
    }
    int32_t start = 0;
    while (start < end && t[start] == ' ') {
      ++start;
    }
    if (end - start >= 16) {
      return fall_back(d, flags, kRngMethodUnknown);
    }
    if (end > start) {
      // The cap keeps the terminator at index 15 or below, whatever count the conversion returns.
      n = std::min(transcode_method_name(t + start, buf, end - start), 15);
    }
    buf[n] = 0;
  }
  if (n == 0) {
    // The capacity includes the terminating zero, so at most 14 units arrive. An option text that
    // matches no keyword ends in the same status as an unknown name.
    n = wqnrtget(u"OSENV.QOR_RNG_METHOD", -1, buf, 15);
    if (n == 0) {
      return fall_back(d, flags, 0);
    }
  }
  const char16_t first = buf[0] >= u'a' && buf[0] <= u'z' ? buf[0] - (u'a' - u'A') : buf[0];
  RngConstructor construct = nullptr;
  for (const Letter& l : kLetters) {
    if (l.letter != first) {
      continue;
    }
    for (int32_t i = 0; i < l.count && construct == nullptr; ++i) {
      const MethodKeyword& k = l.keywords[i];
      if (wtext_equal_nocase(buf, n, k.keyword, wcslen_or_zero(k.keyword)) != 0) {
        construct = k.construct;
      }
    }
  }
  if (construct == nullptr) {
    return fall_back(d, flags, kRngMethodUnknown);
  }
  construct(d, flags);
  // A filled seed_bytes slot marks a method that works without RDRAND, and the kernel is asked
  // only when the slot is null. A method that refuses byte seeds must therefore install a refusing
  // function, as RANUNI does, or it would be taken for a hardware method.
  if (d->seed_bytes != 0 || rdrand_available() != 0) {
    return 0;
  }
  return fall_back(d, flags, kRngMethodNeedsRdrand);
}
