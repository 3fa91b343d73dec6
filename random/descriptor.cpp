/*
 * Prepares the record that describes one random-number method, turns caller bytes into seed
 * material and prints generator state as hexadecimal rows. rng_descriptor_begin must run before
 * slots and sizes are set, since it zeroes the whole record. Seeding and dumping work only on the
 * memory and counts passed in.
 */
#include "random/descriptor.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/kernel_requests.h"
#include "engine/kernel/text.h"
#include "engine/kernel/wide_text.h"
#include "random/murmur3.h"
#include "random/options.h"

void rng_descriptor_begin(RngDescriptor* d, uint64_t capabilities, const char* name,
                          const char16_t* wide_name, const char* description) {
  std::memset(d, 0, sizeof *d);
  d->name_capacity = 16;
  d->description_capacity = 64;
  d->capabilities |= capabilities;
  // At most 15 of the 16 characters are copied, so the zeroing above leaves a terminator.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(strlen_or_zero(name), 15));
  std::memcpy(d->name, name, static_cast<size_t>(n));
  // The wide name is also cut to the copied narrow length: a 3-character name admits at most 3
  // units.
  const int32_t wn = static_cast<int32_t>(std::min<int64_t>(wcslen_or_zero(wide_name), n));
  std::memcpy(d->wide_name, wide_name, static_cast<size_t>(wn) * 2);
  const int32_t dn = static_cast<int32_t>(std::min<int64_t>(strlen_or_zero(description), 63));
  std::memcpy(d->description, description, static_cast<size_t>(dn));
  rng_message(1, kRngInfoMethod, dn > 0 ? d->description : d->name);
}

int32_t rng_report_state_size(const char* name, int32_t bytes) {
  rng_message(1, kRngInfoStateSize, name, bytes);
  return bytes;
}

int32_t rng_seed_from_bytes(void* material, uint64_t n, const uint8_t* bytes, int32_t length,
                            uint64_t mode) {
  auto* m = static_cast<uint8_t*>(material);
  if (length <= 0) {
    return 0;
  }
  const auto len = static_cast<uint64_t>(length);
  if (len >= n) {
    std::memcpy(m, bytes, n);
    return 2;
  }
  // Repetition wins when both mode bits are set. With len 3 and n 8, copies start at 0, 3 and 6,
  // the last cut to 2 bytes.
  if ((mode & 0x2) != 0) {
    for (uint64_t at = 0; at < n; at += len) {
      std::memcpy(m + at, bytes, std::min(len, n - at));
    }
    return 3;
  }
  std::memcpy(m, bytes, len);
  if ((mode & 0x1) != 0) {
    return 1;
  }
  const uint64_t unit = n == 4 ? 4 : 8;
  if (len < unit) {
    std::memset(m + len, 0, unit - len);
  }
  // The source word k places back may itself be derived, so the loop must run upward. With n 32
  // and 16 bytes given, k is 2: word 2 comes from word 0, word 3 from word 1. With 12 bytes k is
  // 1, and word 1, including the 4 bytes copied there, is overwritten.
  if (n > 8) {
    const uint64_t k = std::max<uint64_t>(len / 8, 1);
    for (uint64_t i = k; i < n / 8; ++i) {
      uint64_t w;
      std::memcpy(&w, m + 8 * (i - k), 8);
      w = fmix64(w);
      std::memcpy(m + 8 * i, &w, 8);
    }
  }
  return 4;
}

namespace {

// Row formats by the number of elements in the row.
constexpr const char16_t* kRows32[4] = {
    u"   %3i: %8x",
    u"   %3i: %8x  %3i: %8x",
    u"   %3i: %8x  %3i: %8x  %3i: %8x",
    u"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x",
};
constexpr const char16_t* kRows64[4] = {
    u"   %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx  %3i: %16llx",
    u"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx",
};
constexpr char16_t kOmitted[] = u"        Further elements omitted.";

template <class Word, class Arg>
void dump_words(const Word* words, int32_t elements, int32_t count, RngDumpOmission rule,
                const char16_t* const* rows) {
  WqMessageService* ms = kernel_message_service();
  if (ms == nullptr) {
    return;
  }
  const int32_t n = std::max(0, std::min(count, elements));
  for (int32_t i = 0; i < n; i += 4) {
    const int32_t in_row = std::min(4, n - i);
    // The bound is tested before words is read, so a short last row stays inside the array.
    auto v = [&](int32_t j) { return static_cast<Arg>(j < in_row ? words[i + j] : 0); };
    // Extra arguments past a shorter row's format are never read.
    msgsvc_print(ms, 0, rows[in_row - 1], 0, i, v(0), i + 1, v(1), i + 2, v(2), i + 3, v(3));
  }
  // Tests the count as asked for, not the clamped n; equal counts print no omission line under
  // either rule.
  const bool omitted =
      rule == RngDumpOmission::kCountAboveElements ? count > elements : count < elements;
  if (omitted) {
    msgsvc_print(ms, 0, kOmitted, 0);
  }
}

}  // namespace

void rng_dump_words32(const uint32_t* words, int32_t elements, int32_t count,
                      RngDumpOmission rule) {
  dump_words<uint32_t, unsigned int>(words, elements, count, rule, kRows32);
}

void rng_dump_words64(const uint64_t* words, int32_t elements, int32_t count,
                      RngDumpOmission rule) {
  dump_words<uint64_t, unsigned long long>(words, elements, count, rule, kRows64);
}
