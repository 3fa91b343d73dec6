/*
 * Makes seeds, either with no input or from a double the caller gives. The automatic routines try
 * the debug option, then the processor, then the clock, moving on when a source yields 0. The
 * clock branches wait for the clock to move before they mix its reading. Doubles become integers
 * through two truncating helpers.
 */
#include "random/seed.h"

#include <cmath>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/kernel_requests.h"
#include "host/missing.h"
#include "host/binding.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/rdrand.h"

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr char16_t kDebugSeedKey[] = u"wqbug.RNGSEED";

// Reads the clock once as t0, then until it moves (NaN counts as moved), at
// most 10,000,000 further reads. Returns the last reading; *t0 the first.
double wait_for_clock(double* t0) {
  *t0 = kernel_clock_seconds();
  double t = *t0;
  for (int32_t i = 0; i < 10000000; ++i) {
    t = kernel_clock_seconds();
    if (!(t == *t0)) {
      break;
    }
  }
  return t;
}

// The truncation of a finite double within the signed 64-bit range; 0 else.
int64_t truncate_to_i64(double x) {
  // Written so that NaN fails the test as well; casting NaN or an out-of-range double is undefined
  // in C++.
  if (!(x > -kTwo63 - 1.0 && x < kTwo63)) {
    return 0;
  }
  return static_cast<int64_t>(x);
}

}  // namespace

uint64_t rng_double_to_u64(double x) {
  if (x >= kTwo63) {
    if (!(x < kTwo64)) {
      return 0;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(x - kTwo63)) | (uint64_t{1} << 63);
  }
  return static_cast<uint64_t>(truncate_to_i64(x));
}

uint64_t clock_seed64() {
  double t0 = 0.0;
  const double t = wait_for_clock(&t0);
  KernelInfoRecord info{};
  kernel_info_record(&info);
  KernelInterface* k = module_kernel();
  const KernelTaskObject* task =
      k != nullptr && k->current_task != nullptr ? k->current_task(k) : nullptr;
  const uint64_t task_word = task != nullptr ? task->identity : 0;
  const uint64_t z = rng_double_to_u64(t * 1e9) + info.words[5] + 2 * task_word + 1;
  return fmix64(z);
}

uint32_t clock_seed32() {
  double t0 = 0.0;
  double t = wait_for_clock(&t0);
  const double dt = t - t0;
  // A clock that never moved leaves dt at 0, and the division is skipped.
  if (dt != 0.0) {
    t = t * 1.0000000000000009 / dt;
  }
  const double r = std::fmod(t, 4294967296.0);
  auto a = static_cast<uint32_t>(truncate_to_i64(r));
  return a == 0 ? 1u : a;
}

uint64_t auto_seed64() {
  const uint64_t debug = rng_double_to_u64(wqnrdget(kDebugSeedKey, 13, 0.0));
  if (debug != 0) {
    return debug;
  }
  if (rdrand_available() != 0) {
    const uint64_t r = rdrand64();
    if (r != 0) {
      // The shift leaves 53 bits, which a double holds exactly. Values up to 2048 stay whole
      // because shifting one below 2048 would give 0, which the stream opener reads as no seed.
      return r <= 2048 ? r : r >> 11;
    }
  }
  const uint64_t z = clock_seed64();
  return z <= 2048 ? z : z >> 11;
}

int32_t auto_seed32() {
  const int64_t debug = truncate_to_i64(wqnrdget(kDebugSeedKey, 13, 0.0));
  // Only the low 32 bits decide whether the option counts as set: 4294967296 is treated like 0.
  if (static_cast<uint32_t>(debug) != 0) {
    return static_cast<int32_t>(static_cast<uint32_t>(debug));
  }
  uint32_t a = 0;
  if (rdrand_available() != 0) {
    a = rdrand32();
  }
  if (a == 0) {
    a = clock_seed32();
  }
  a &= 0x7fffffffu;
  if (a == 0x7fffffffu) {
    a = 1;
  }
  return static_cast<int32_t>(a);
}

double seed_from_double(double x, uint64_t largest) {
  if (missing::has_missing_tag(x) || x <= 0.0) {
    return 0.0;
  }
  // The 2^64 test must come first: rng_double_to_u64 gives 0 beyond that range, and 0 would pass
  // the comparison with largest.
  if (x < kTwo64 && x == std::floor(x) && rng_double_to_u64(x) <= largest) {
    return x;
  }
  int32_t e = 0;
  const double m = frexp_fast(x, &e);
  uint64_t limit = largest;
  if (static_cast<double>(largest) > 9007199254740992.0) {
    limit = uint64_t{1} << 53;
  }
  // Only the mantissa counts, so 1.25 and 2.5 give the same seed. With m = 0.625 and limit =
  // 2147483646 the result is floor(0.25 * 2147483644 + 1) = 536870912.
  const double r = std::floor(2.0 * (m - 0.5) * static_cast<double>(limit - 2) + 1.0);
  if (r < 1.0 || r > static_cast<double>(limit)) {
    rng_message(4, kRngSeedMapOutOfRange, x, static_cast<unsigned long long>(limit), r);
  }
  return r;
}
