// A random stream: one running generator with the method chosen through its
// embedded descriptor, the seed, key and sub-stream it was started with, its
// state, the uniform routine every variate draws from and the caches of the
// variate routines. The layout is fixed: the simulation code hands a stream,
// its 2512-byte state area and its sampler table whole to a host extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/interface.h"
#include "random/descriptor.h"

inline constexpr uint64_t kRngStreamMagic = 123456789;
inline constexpr size_t kRngStateAreaBytes = 2512;

// Stream flags.
inline constexpr uint64_t kStreamNameWide = 0x1;  // the method request is 16-bit text
inline constexpr uint64_t kStreamNoteIssued = 0x2;
inline constexpr uint64_t kStreamNoteDue = 0x4;  // a method name was given

struct RngStream {
  uint64_t magic;
  uint8_t reserved0[8];
  char16_t method_name[16];
  uint64_t seed;
  uint64_t key;
  uint64_t substream;
  uint64_t flags;
  uint64_t count;
  double* output;
  uint64_t sampler_count;
  double* sampler_output;
  uint32_t status;
  uint8_t ready;
  uint8_t reserved1[3];
  uint64_t state_size;
  void* state;
  void* state_area[2];
  RngUniformFn uniform;
  RngDescriptor* descriptor;
  WqMessageService* message_service;
  double beta_cache[10];
  double gamma_cache[8];
  int32_t gamma_integer;
  uint8_t reserved2[4];
  double binomial_cache[6];
  int32_t binomial_trials;
  uint8_t binomial_underflow_reported;
  uint8_t reserved3[3];
  double poisson_cache[7];
  int32_t poisson_mode;
  uint8_t reserved4[4];
  uint8_t normal_cached;
  uint8_t reserved5[7];
  double cached_normal;
  uint8_t reserved6[24];
  uint64_t seed_used;
  uint32_t seed_hash;
  uint8_t reserved7[4];
  void* allocator;
  const void* method_request;
  double seed_option;
  double key_option;
  RngDescriptor embedded;
};
static_assert(sizeof(RngStream) == 1000);
static_assert(offsetof(RngStream, method_name) == 16);
static_assert(offsetof(RngStream, seed) == 48);
static_assert(offsetof(RngStream, flags) == 72);
static_assert(offsetof(RngStream, status) == 112);
static_assert(offsetof(RngStream, ready) == 116);
static_assert(offsetof(RngStream, state) == 128);
static_assert(offsetof(RngStream, uniform) == 152);
static_assert(offsetof(RngStream, message_service) == 168);
static_assert(offsetof(RngStream, beta_cache) == 176);
static_assert(offsetof(RngStream, gamma_cache) == 256);
static_assert(offsetof(RngStream, gamma_integer) == 320);
static_assert(offsetof(RngStream, binomial_cache) == 328);
static_assert(offsetof(RngStream, binomial_trials) == 376);
static_assert(offsetof(RngStream, binomial_underflow_reported) == 380);
static_assert(offsetof(RngStream, poisson_cache) == 384);
static_assert(offsetof(RngStream, poisson_mode) == 440);
static_assert(offsetof(RngStream, normal_cached) == 448);
static_assert(offsetof(RngStream, cached_normal) == 456);
static_assert(offsetof(RngStream, seed_used) == 488);
static_assert(offsetof(RngStream, seed_hash) == 496);
static_assert(offsetof(RngStream, allocator) == 504);
static_assert(offsetof(RngStream, method_request) == 512);
static_assert(offsetof(RngStream, seed_option) == 520);
static_assert(offsetof(RngStream, key_option) == 528);
static_assert(offsetof(RngStream, embedded) == 536);

// The mark of an empty variate cache: the double whose bits are
// 0xc00921fb54442d18 (minus pi); the binomial trials cache is empty at
// 0x80000001.
inline constexpr double kRngCacheEmpty = -3.141592653589793;
inline constexpr int32_t kRngTrialsEmpty = static_cast<int32_t>(0x80000001u);

// Opens or reopens the stream: selects the method when the method request
// changed, checks seed and key against the method, reports what was ignored
// or out of range, announces a named method once, applies the settings and
// installs the method's native uniform when it has one. Returns the first
// status found (0 when none); the stream is usable whatever it returns. A
// null stream returns 0x803fc002.
uint32_t open_random_stream(RngStream* s);

// The same, keeping the method's default uniform.
uint32_t open_random_stream_keep_uniform(RngStream* s);

// Applies seed, sub-stream and key to the state, marks the variate caches
// empty and the stream ready; returns the stream's status (0x803fc002 for a
// null stream).
uint32_t apply_stream_settings(RngStream* s);
