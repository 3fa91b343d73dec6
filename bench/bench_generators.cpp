// Every generator method of the library in one run: 64-bit draws per second
// (slot next_u64) and uniform doubles per second (the uniform a stream opened
// on the method draws from: its native uniform where it has one, else its
// default), each called through the descriptor as a stream calls it; beside
// them std::mt19937_64 and Random123's Threefry-4x64-20 called directly.
// Items per second are the figure to compare.
#include <benchmark/benchmark.h>

#include <Random123/threefry.h>

#include <random>
#include <string>

#include "engine/module.h"
#include "qorhost/session.h"
#include "random/descriptor.h"
#include "random/rdrand.h"
#include "random/registry.h"
#include "random/stream.h"

namespace {

constexpr int kBatch = 1024;

const char* const kMethodNames[] = {
    "XOR64",   "XOR128",  "XOR1024", "XOR4096", "XORGENS", "FRY2X64",  "FRY2X32",
    "FRY4X64", "RDRAND",  "SUBKEY32", "SUBKEY64", "RANUNI", "PCG32I",  "PCG64I",
    "MH3",     "MT64",    "MT1998",  "MT32",    "MTHYBRID"};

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
    return d.slots[kSlotUniformNative] != nullptr
               ? rng_slot<RngUniformFn>(&d, kSlotUniformNative)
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
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += uniform(m.state);
    benchmark::DoNotOptimize(acc);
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
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += static_cast<double>(g() >> 11) * 0x1p-53;
    benchmark::DoNotOptimize(acc);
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
  for (auto _ : state) {
    uint64_t acc = 0;
    double dacc = 0;
    for (int i = 0; i < kBatch; i += 4) {
      const Cipher::ctr_type r = cipher(ctr, key);
      ++ctr[0];
      for (int j = 0; j < 4; ++j) {
        if constexpr (Uniform) {
          dacc += static_cast<double>(r[j]) * 0x1p-64;
        } else {
          acc += r[j];
        }
      }
    }
    benchmark::DoNotOptimize(acc);
    benchmark::DoNotOptimize(dacc);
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
  benchmark::RegisterBenchmark("uniform/direct Random123 threefry4x64",
                               direct_threefry4x64<true>);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
