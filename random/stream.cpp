/*
 * Brings a random stream from its caller-set fields to readiness for drawing. The order is fixed:
 * the method fills the descriptor, seed and key are checked against that descriptor's capabilities
 * and limits, a note may be issued, and the settings go into the generator through the
 * descriptor's slots. Problems are reported and recorded in the status, but only a null stream
 * ends the opening early. apply_stream_settings can also run alone to restart an opened stream
 * with a changed seed, key or sub-stream.
 */
#include "random/stream.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/kernel_requests.h"
#include "host/missing.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/registry.h"
#include "random/seed.h"

namespace {

// Keeps the first status found; later findings still send their message but do not replace it.
void set_status(RngStream* s, uint32_t status) {
  if (s->status == 0) {
    s->status = status;
  }
}

// True when at least one of the bits is present, so kRngSeed32 | kRngSeed64 asks for either width.
bool takes(const RngDescriptor* d, uint64_t bits) { return (d->capabilities & bits) != 0; }

// An empty slot is skipped and the setter's return value is dropped. Fn must be the function type
// stored in that slot, since the call is made through it.
template <class Fn, class... A>
void call_slot(const RngDescriptor* d, int32_t slot, void* state, A... args) {
  if (d->slots[slot] != nullptr) {
    rng_slot<Fn>(d, slot)(state, args...);
  }
}

uint32_t open_stream(RngStream* s, bool native_uniform) {
  if (s == nullptr) {
    return kKernelNullArgument;
  }
  // Read before the method is selected, so the width of an automatic seed follows the previous
  // descriptor. A zeroed descriptor reads as 0 bits and leads to auto_seed32, even if the method
  // then chosen is wider.
  const int32_t early_width = s->descriptor != nullptr ? s->descriptor->output_bits : 0;
  s->magic = kRngStreamMagic;
  s->status = 0;
  if (s->message_service == nullptr) {
    s->message_service = kernel_message_service();
  }
  if (s->descriptor == nullptr) {
    s->descriptor = &s->embedded;
  }
  RngDescriptor* d = s->descriptor;

  // Method.
  if (s->method_request != static_cast<const void*>(d->name)) {
    // The test compares addresses, not text: a caller asks for another method by storing a new
    // pointer, and equal text at another address also selects again.
    const void* request = s->method_request;
    s->method_request = d->name;
    if (request != nullptr) {
      s->flags |= kStreamNoteDue;
      s->flags &= ~kStreamNoteIssued;
    }
    s->status = rng_select_method(request, -1, d, s->flags);
    s->uniform = rng_slot<RngUniformFn>(d, kSlotUniform);
    const RngStateSizeFn size = rng_slot<RngStateSizeFn>(d, kSlotStateSize);
    s->state_size = size != nullptr ? static_cast<uint64_t>(size(s->state)) : 0;
    std::memcpy(s->method_name, d->wide_name, sizeof s->method_name);
    s->ready = 0;
  }

  // Seed.
  if (missing::has_missing_tag(s->seed_option)) {
    s->seed_option = 0.0;
  }
  const double seed_option = s->seed_option;
  if (takes(d, kRngSeed32 | kRngSeed64)) {
    // A nonzero option overrides the seed field; a negative one maps to 0 and so ends in an
    // automatic seed.
    if (seed_option != 0.0) {
      s->seed = rng_double_to_u64(seed_from_double(seed_option, d->largest_seed));
    }
    if (s->seed == 0) {
      // The 32-bit seed is widened with its sign: a debug seed of 4294967295 comes back as -1 and
      // fills all 64 bits.
      s->seed = early_width > 32 ? auto_seed64()
                                 : static_cast<uint64_t>(static_cast<int64_t>(auto_seed32()));
    } else if (seed_option != 0.0 && static_cast<double>(s->seed) != seed_option) {
      rng_message(3, kRngSeedReplaced, seed_option,
                  static_cast<unsigned long long>(d->largest_seed), s->method_name,
                  static_cast<unsigned long long>(s->seed),
                  static_cast<unsigned long long>(s->seed));
    }
  } else if (seed_option != 0.0 || s->seed != 0) {
    set_status(s, kRngSeedNotTaken);
    rng_message(3, kRngSeedIgnored, seed_option != 0.0 ? seed_option : static_cast<double>(s->seed),
                s->method_name);
  }

  // Key: the option is only validated; the key field is what the generator gets.
  if (missing::has_missing_tag(s->key_option)) {
    s->key_option = 0.0;
  }
  const double key_option = s->key_option;
  if (takes(d, kRngKey32 | kRngKey64)) {
    // The comparison with floor also turns away NaN, which passes both range tests but is unequal
    // to itself.
    if (key_option < 0.0 || key_option > static_cast<double>(d->largest_key) ||
        key_option != std::floor(key_option)) {
      set_status(s, kRngKeyRange);
      rng_message(4, kRngKeyOptionInvalid, key_option,
                  static_cast<unsigned long long>(d->largest_key), s->method_name);
    } else if (s->key > d->largest_key) {
      set_status(s, kRngKeyRange);
      rng_message(4, kRngKeyOutOfRange, static_cast<unsigned long long>(s->key),
                  static_cast<unsigned long long>(d->largest_key), s->method_name);
    }
  } else if (key_option != 0.0 || s->key != 0) {
    set_status(s, kRngKeyNotTaken);
    rng_message(3, kRngKeyIgnored, key_option != 0.0 ? key_option : static_cast<double>(s->key),
                s->method_name);
  }

  // The opening note, once per named method.
  if ((s->flags & kStreamNoteDue) != 0 && (s->flags & kStreamNoteIssued) == 0) {
    s->flags |= kStreamNoteIssued;
    const char* label = takes(d, kRngHasDescription) ? d->description : d->name;
    const auto seed = static_cast<unsigned long long>(s->seed);
    if (s->key != 0) {
      const auto key = static_cast<unsigned long long>(s->key);
      rng_message(2, kRngNoteMethodSeedKey, label, seed, seed, key, key);
    } else if (s->seed != 0) {
      rng_message(2, kRngNoteMethodSeed, label, seed, seed);
    } else {
      rng_message(2, kRngNoteMethod, label);
    }
  }

  apply_stream_settings(s);

  s->seed_used = s->seed;
  s->seed_hash = d->output_bits > 32 ? static_cast<uint32_t>(fmix64(s->seed))
                                     : fmix32(static_cast<uint32_t>(s->seed));
  // Must follow the method selection, which installs the default uniform and would otherwise
  // overwrite this one.
  if (native_uniform && d->slots[kSlotUniformNative] != nullptr) {
    s->uniform = rng_slot<RngUniformFn>(d, kSlotUniformNative);
  }
  return s->status;
}

}  // namespace

uint32_t open_random_stream(RngStream* s) { return open_stream(s, true); }

uint32_t open_random_stream_keep_uniform(RngStream* s) { return open_stream(s, false); }

uint32_t apply_stream_settings(RngStream* s) {
  if (s == nullptr) {
    return kKernelNullArgument;
  }
  const RngDescriptor* d = s->descriptor;
  if (d != nullptr) {
    const bool narrow = d->output_bits <= 32;
    void* st = s->state;
    if (takes(d, kRngSeed32 | kRngSeed64)) {
      if (narrow) {
        call_slot<RngSetU32Fn>(d, kSlotSeedU32, st, static_cast<uint32_t>(s->seed));
      } else {
        call_slot<RngSetU64Fn>(d, kSlotSeedU64, st, s->seed);
      }
    }
    if (takes(d, kRngCounter32 | kRngCounter64)) {
      if (narrow) {
        call_slot<RngSetU32Fn>(d, kSlotCounterU32, st, static_cast<uint32_t>(s->substream));
        if (takes(d, kRngKey32 | kRngKey64)) {
          call_slot<RngSetU32Fn>(d, kSlotKeyU32, st, static_cast<uint32_t>(s->key));
        }
      } else {
        call_slot<RngSetU64Fn>(d, kSlotCounterU64, st, s->substream);
        call_slot<RngSetU64Fn>(d, kSlotKeyU64, st, s->key);
      }
    } else if (takes(d, kRngKey32 | kRngKey64)) {
      // Key-only methods: the key and the sub-stream packed into one value.
      const uint64_t limit = narrow ? 1023 : 0xfffff;
      // The key sits above the sub-stream: 10 bits from bit 21, or 20 bits from bit 43, with the
      // top bit left clear. In the narrow form key 3 and sub-stream 5 give 3 * 2097152 + 5 =
      // 6291461. The sub-stream must stay below 2^21 or 2^43, or its bits mix with the key's.
      const uint64_t packed =
          narrow ? (s->key << 21) | s->substream : (s->key << 43) | s->substream;
      // Tighter than the check made while opening: SUBKEY32, for one, declares a largest key of
      // 0xffffffff but has only 10 key bits here.
      if (s->key > limit) {
        set_status(s, kRngKeyRange);
        rng_message(4, kRngKeyOutOfRange, static_cast<unsigned long long>(s->key),
                    static_cast<unsigned long long>(limit), s->method_name);
      }
      if (narrow) {
        call_slot<RngSetU32Fn>(d, kSlotKeyU32, st, static_cast<uint32_t>(packed));
      } else {
        call_slot<RngSetU64Fn>(d, kSlotKeyU64, st, packed);
      }
    }
  }
  // Marks these caches empty so that nothing kept from before the restart, such as a spare normal,
  // enters the new sequence.
  s->gamma_cache[0] = kRngCacheEmpty;
  s->binomial_cache[0] = kRngCacheEmpty;
  s->poisson_cache[0] = kRngCacheEmpty;
  s->binomial_trials = kRngTrialsEmpty;
  s->binomial_underflow_reported = 0;
  s->normal_cached = 0;
  s->ready = 1;
  return s->status;
}
