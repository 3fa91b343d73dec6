// Every generator method of the library in one run: 64-bit draws per second
// (slot next_u64) and uniform doubles per second (the uniform a stream opened
// on the method draws from: its native uniform where it has one, else its
// default), each called through the descriptor as a stream calls it. Beside
// them, the direct calls:
//   - "direct": the generator written out in the loop that draws (its state
//     in registers), for the xorshift family and PCG64I, and
//     std::mt19937_64 and Random123's Threefry-4x64-20 called directly; the
//     uniform of a direct call is the usual (w >> 11) 2^-53;
//   - "direct-default": the same generators with the method's default
//     uniform written out in the loop (w 2^-64, drawn again for 0 and 1),
//     the work the slot's definition asks for;
//   - "bare slot call": a step that only adds 1 to a state word, called
//     through slot 15: the floor of a draw through the table, whose state
//     stays in the stream's state area from one call to the next;
//   - "step": the method's own step function called directly, not through
//     the descriptor (a call per draw with the state in memory, which the
//     descriptor's table of operations on a state implies);
//   - the bare RDRAND instruction.
// Each direct generator is first checked to give the method's outputs.
// Items per second are the figure to compare. Uniforms are written to an
// array, as a fill of the stream's output array does: a sum of them would
// keep its double in memory across every call through the table (no vector
// register survives a call), a chain of stores and loads that a loop without
// calls does not have.
#include <benchmark/benchmark.h>

#include <Random123/threefry.h>

#include <cpuid.h>

#include <random>
#include <string>

#include "engine/module.h"
#include "qorhost/session.h"
#include "random/descriptor.h"
#include "random/mersenne_twister.h"
#include "random/pcg.h"
#include "random/rdrand.h"
#include "random/registry.h"
#include "random/stream.h"
#include "random/threefry.h"
#include "random/xorshift.h"

#include <cstring>

namespace {

constexpr int kBatch = 1024;

const char* const kMethodNames[] = {"XOR64",    "XOR128",  "XOR1024", "XOR4096", "XORGENS",
                                    "FRY2X64",  "FRY2X32", "FRY4X64", "RDRAND",  "SUBKEY32",
                                    "SUBKEY64", "RANUNI",  "PCG32I",  "PCG64I",  "MH3",
                                    "MT64",     "MT1998",  "MT32",    "MTHYBRID"};

qor::Session& session() {
  static qor::Session s;
  static bool bound = [] {
    mcn_main(s.host(), &s);
    return true;
  }();
  (void)bound;
  return s;
}

// A method selected by name, seeded, with a key where it takes one.
struct Method {
  RngDescriptor d{};
  alignas(16) uint8_t state[kRngStateAreaBytes] = {};
  bool ok = false;
  explicit Method(const char* name) {
    session();
    ok = rng_select_method(name, -1, &d, 0) == 0;
    if (d.output_bits > 32) {
      rng_slot<RngSetU64Fn>(&d, kSlotSeedU64)(state, 0x123456789abcdefull);
    } else {
      rng_slot<RngSetU32Fn>(&d, kSlotSeedU32)(state, 12345);
    }
    if ((d.capabilities & 0x60) != 0) {
      rng_slot<RngSetU32Fn>(&d, kSlotKeyU32)(state, 7);
    }
  }
  RngUniformFn uniform() const {
    return d.slots[kSlotUniformNative] != nullptr ? rng_slot<RngUniformFn>(&d, kSlotUniformNative)
                                                  : rng_slot<RngUniformFn>(&d, kSlotUniform);
  }
};

void method_u64(benchmark::State& state, const char* name) {
  Method m(name);
  if (!m.ok) {
    state.SkipWithError("method not available on this processor");
    return;
  }
  const auto next = rng_slot<RngNextU64Fn>(&m.d, kSlotNextU64);
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += next(m.state);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void method_uniform(benchmark::State& state, const char* name) {
  Method m(name);
  if (!m.ok) {
    state.SkipWithError("method not available on this processor");
    return;
  }
  const auto uniform = m.uniform();
  alignas(64) double out[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) out[i] = uniform(m.state);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void direct_mt19937_64_u64(benchmark::State& state) {
  std::mt19937_64 g(12345);
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += g();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void direct_mt19937_64_uniform(benchmark::State& state) {
  std::mt19937_64 g(12345);
  alignas(64) double out[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) out[i] = static_cast<double>(g() >> 11) * 0x1p-53;
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Random123 in counter mode: one block of four words per counter value.
template <bool Uniform>
void direct_threefry4x64(benchmark::State& state) {
  using Cipher = r123::Threefry4x64_R<20>;
  Cipher cipher;
  Cipher::ctr_type ctr = {{1, 0, 0, 0}};
  const Cipher::key_type key = {{12345, 1, 2, 3}};
  alignas(64) double out[kBatch];
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; i += 4) {
      const Cipher::ctr_type r = cipher(ctr, key);
      ++ctr[0];
      for (int j = 0; j < 4; ++j) {
        if constexpr (Uniform) {
          out[i + j] = static_cast<double>(r[j]) * 0x1p-64;
        } else {
          acc += r[j];
        }
      }
    }
    benchmark::DoNotOptimize(acc);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- the generators written out ----------------------------------------------

struct DirectXor64 {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545f4914f6cdd1dull;
  }
};

struct DirectXor128 {
  uint64_t s0, s1;
  uint64_t next() {
    const uint64_t a = s0, b = s1;
    const uint64_t t = a ^ (a << 23);
    s0 = b;
    s1 = b + (t ^ b ^ (t >> 17) ^ (b >> 26));
    return s1;
  }
};

template <int Words, int A, int B, int C, uint64_t M>
struct DirectXorStar {
  uint64_t s[Words];
  uint32_t p;
  uint64_t next() {
    const uint64_t a = s[p];
    p = (p + 1) & (Words - 1);
    uint64_t b = s[p];
    b ^= b << A;
    s[p] = a ^ (a >> B) ^ b ^ (b >> C);
    return s[p] * M;
  }
};
using DirectXor1024 = DirectXorStar<16, 31, 30, 11, 0x106689d45497fdb5ull>;
using DirectXor4096 = DirectXorStar<64, 25, 49, 3, 0x74321163eec4a005ull>;

struct DirectXorgens {
  uint64_t x[64];
  uint64_t w;
  uint32_t i;
  uint64_t next() {
    i = (i + 1) & 63;
    uint64_t t = x[i];
    uint64_t v = x[(i + 11) & 63];
    t ^= t << 33;
    v ^= v << 27;
    x[i] = v ^ (v >> 29) ^ t ^ (t >> 26);
    w += 0x61c8864680b583ebull;
    return x[i] + (w ^ (w >> 27));
  }
};

struct DirectPcg64 {
  uint64_t s, inc;
  uint64_t next() {
    s = s * 6364136223846793005ull + inc;
    uint64_t x = s;
    x ^= x >> ((x >> 59) + 5);
    x *= 0xaef17502108ef2d9ull;
    x ^= x >> 43;
    return x;
  }
};

// The direct generator starts from the method's seeded state (the same
// bytes) and must give the same outputs.
template <class Direct>
bool load_direct(const Method& m, Direct* g) {
  std::memcpy(static_cast<void*>(g), m.state, sizeof(Direct));
  Direct copy = *g;
  alignas(16) uint8_t state[kRngStateAreaBytes];
  std::memcpy(state, m.state, sizeof state);
  const auto next = rng_slot<RngNextU64Fn>(&m.d, kSlotNextU64);
  for (int i = 0; i < 1000; ++i) {
    if (copy.next() != next(state)) {
      return false;
    }
  }
  return true;
}

// The uniform of a direct call: the usual (w >> 11) 2^-53, or (Kind
// kDefault) the method's default uniform written out in the loop, w 2^-64 with
// w drawn again for 0 and for the values from kRngTop64 up, which round to 1,
// converted as the slot converts it.
enum class Kind { kRaw, kUsual, kDefault };

template <class Direct, Kind K>
void direct_generator(benchmark::State& state, const char* name) {
  Method m(name);
  Direct g;
  if (!m.ok || !load_direct(m, &g)) {
    state.SkipWithError("the direct generator does not give the method's outputs");
    return;
  }
  alignas(64) double out[kBatch];
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (K == Kind::kUsual) {
        out[i] = static_cast<double>(g.next() >> 11) * 0x1p-53;
      } else if constexpr (K == Kind::kDefault) {
        uint64_t w;
        do {
          w = g.next();
        } while (w - 1 >= kRngTop64 - 1);
        // The slot's conversion: from 2^55 on, half of w with the last bit
        // folded in rounds to half the double w rounds to.
        out[i] = w >= kRngTwo55 ? rng_u63_to_double((w >> 1) | (w & 1u)) * 0x1p-63
                                : rng_u63_to_double(w) * 0x1p-64;
      } else {
        acc += g.next();
      }
    }
    benchmark::DoNotOptimize(acc);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The method's own step function called directly; its uniform is the
// method's default one (w 2^-64, drawn again for 0 and 1) written here.
template <uint64_t (*Step)(void*), bool Uniform>
void step_call(benchmark::State& state, const char* name) {
  Method m(name);
  if (!m.ok) {
    state.SkipWithError("method not available");
    return;
  }
  alignas(64) double out[kBatch];
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      if constexpr (Uniform) {
        uint64_t w;
        double r;
        do {
          w = Step(m.state);
          r = rng_u64_to_double(w) * 0x1p-64;
        } while (w == 0 || r == 1.0);
        out[i] = r;
      } else {
        acc += Step(m.state);
      }
    }
    benchmark::DoNotOptimize(acc);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <uint64_t (*Step)(void*)>
void register_step(const char* method) {
  benchmark::RegisterBenchmark((std::string("u64/step ") + method).c_str(), step_call<Step, false>,
                               method);
  benchmark::RegisterBenchmark((std::string("uniform/step ") + method).c_str(),
                               step_call<Step, true>, method);
}

// The bare instruction, repeated until it has a value.
__attribute__((target("rdrnd"))) void bare_rdrand(benchmark::State& state) {
  uint32_t regs[4] = {};
  __cpuid_count(1, 0, regs[0], regs[1], regs[2], regs[3]);
  if ((regs[2] & (1u << 30)) == 0) {
    state.SkipWithError("no RDRAND on this processor");
    return;
  }
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      unsigned long long v;
      while (__builtin_ia32_rdrand64_step(&v) == 0) {
      }
      acc += v;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Direct>
void register_direct(const char* name, const char* method) {
  benchmark::RegisterBenchmark((std::string("u64/direct ") + name).c_str(),
                               direct_generator<Direct, Kind::kRaw>, method);
  benchmark::RegisterBenchmark((std::string("uniform/direct ") + name).c_str(),
                               direct_generator<Direct, Kind::kUsual>, method);
  benchmark::RegisterBenchmark((std::string("uniform/direct-default ") + name).c_str(),
                               direct_generator<Direct, Kind::kDefault>, method);
}

// The floor of a call through the table: a step that adds 1 to a 64-bit
// state word, called through a descriptor's slot 15 with the state in the
// stream's state area, as every method's draw is.
uint64_t counter_step(void* s) { return ++*static_cast<uint64_t*>(s); }

void bare_slot_call(benchmark::State& state) {
  RngDescriptor d{};
  rng_set_slot(&d, kSlotNextU64, &counter_step);
  alignas(16) uint8_t area[kRngStateAreaBytes] = {};
  // Through a volatile read, so that the call stays indirect.
  RngDescriptor* volatile dp = &d;
  const auto next = rng_slot<RngNextU64Fn>(dp, kSlotNextU64);
  for (auto _ : state) {
    uint64_t acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += next(area);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kMethodNames) {
    benchmark::RegisterBenchmark((std::string("u64/") + name).c_str(), method_u64, name);
    benchmark::RegisterBenchmark((std::string("uniform/") + name).c_str(), method_uniform, name);
  }
  benchmark::RegisterBenchmark("u64/direct std::mt19937_64", direct_mt19937_64_u64);
  benchmark::RegisterBenchmark("uniform/direct std::mt19937_64", direct_mt19937_64_uniform);
  benchmark::RegisterBenchmark("u64/direct Random123 threefry4x64", direct_threefry4x64<false>);
  benchmark::RegisterBenchmark("uniform/direct Random123 threefry4x64", direct_threefry4x64<true>);
  register_direct<DirectXor64>("xorshift64*", "XOR64");
  register_direct<DirectXor128>("xorshift128+", "XOR128");
  register_direct<DirectXor1024>("xorshift1024*", "XOR1024");
  register_direct<DirectXor4096>("xorshift4096*", "XOR4096");
  register_direct<DirectXorgens>("xorgens", "XORGENS");
  register_direct<DirectPcg64>("pcg64i", "PCG64I");
  register_step<&xor64_next>("XOR64");
  register_step<&xor128_next>("XOR128");
  register_step<&xor1024_next>("XOR1024");
  register_step<&xor4096_next>("XOR4096");
  register_step<&xorgens_next>("XORGENS");
  register_step<&pcg64i_next>("PCG64I");
  register_step<&mt64_next>("MT64");
  register_step<&fry4x64_next>("FRY4X64");
  benchmark::RegisterBenchmark("u64/bare RDRAND instruction", bare_rdrand);
  benchmark::RegisterBenchmark("u64/bare slot call", bare_slot_call);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
