// MTHYBRID 32-bit draws and uniform doubles per second, in its AVX and
// generic builds, beside the standard library's std::mt19937 and
// std::mt19937_64.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/module.h"
#include "qorhost/platform_query.h"
#include "qorhost/session.h"
#include "random/descriptor.h"
#include "random/mt32_core.h"
#include "random/mthybrid.h"

namespace {

// Times batches of 1024 draws, summing them so that the work can't be optimised away, and reports
// draws per second. The MTHYBRID cases take an argument that picks the processor-feature word,
// build a seeded generator for it, and fetch the draw function from the descriptor before the
// timed loop. The standard engines run the same loop through templates, as the yardstick.
constexpr int kBatch = 1024;

// A method descriptor and its state, built for one processor-feature word.
struct Hybrid {
  RngDescriptor d{};
  Mt32State st{};
  explicit Hybrid(bool avx) {
    // One session serves every Hybrid, so each construction overwrites the feature word left by
    // the last. The word is set before the set-up calls below it, which must see the wanted value.
    static qor::Session session;
    session.host()->system->processor_features = avx ? kProcessorAvx : 0;
    mcn_main(session.host(), &session);
    rng_init_mthybrid(&d, 0);
    // The seed goes in through the descriptor's own slot, so the descriptor must be initialised
    // first. The standard engines use 12345 too.
    rng_slot<RngSetU32Fn>(&d, kSlotSeedU32)(&st, 12345);
  }
};

void hybrid_u32(benchmark::State& state) {
  const bool avx = state.range(0) != 0;
  // Only argument 1 needs the processor's support; argument 0 runs anywhere.
  if (avx && qor::query_processor_features() == 0) {
    state.SkipWithError("no AVX on this processor");
    return;
  }
  Hybrid h(avx);
  const auto next = rng_slot<RngNextU32Fn>(&h.d, kSlotNextU32);
  for (auto _ : state) {
    uint32_t acc = 0;
    // The unsigned sum wraps modulo 2^32, which is well defined.
    for (int i = 0; i < kBatch; ++i) acc += next(&h.st);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(avx ? "MTHYBRID next_u32, AVX build" : "MTHYBRID next_u32, generic build");
}

void hybrid_uniform(benchmark::State& state) {
  const bool avx = state.range(0) != 0;
  if (avx && qor::query_processor_features() == 0) {
    state.SkipWithError("no AVX on this processor");
    return;
  }
  Hybrid h(avx);
  const auto uniform = rng_slot<RngUniformFn>(&h.d, kSlotUniformNative);
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) acc += uniform(&h.st);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(avx ? "MTHYBRID native uniform, AVX build"
                     : "MTHYBRID native uniform, generic build");
}

template <class Engine>
void std_u32(benchmark::State& state) {
  Engine g(12345);
  for (auto _ : state) {
    uint32_t acc = 0;
    // The cast keeps the low 32 bits of a 64-bit engine's draw and leaves std::mt19937's values
    // unchanged.
    for (int i = 0; i < kBatch; ++i) acc += static_cast<uint32_t>(g());
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Engine>
void std_uniform(benchmark::State& state) {
  Engine g(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto _ : state) {
    double acc = 0;
    // A double needs 53 random bits, so the 32-bit engine is typically called twice for each
    // uniform and the 64-bit engine once.
    for (int i = 0; i < kBatch; ++i) acc += u(g);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(hybrid_u32)->Arg(0)->Arg(1);
BENCHMARK(std_u32<std::mt19937>)->Name("std::mt19937 draws");
BENCHMARK(std_u32<std::mt19937_64>)->Name("std::mt19937_64 draws (low 32 bits)");
BENCHMARK(hybrid_uniform)->Arg(0)->Arg(1);
BENCHMARK(std_uniform<std::mt19937>)->Name("std::mt19937 uniform_real_distribution");
BENCHMARK(std_uniform<std::mt19937_64>)->Name("std::mt19937_64 uniform_real_distribution");

}  // namespace

BENCHMARK_MAIN();
