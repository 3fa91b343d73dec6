// Variates per second of the library's normal, gamma, beta, Poisson and
// binomial routines on a stream of the default method (MTHYBRID, native
// uniform), beside the C++ standard library's distributions driven by the
// same generator (the same MTHYBRID state through its 32-bit output), and,
// where the build found it, numpy's distribution routines (libnpyrandom)
// driven by a PCG64 generator as numpy's Generator uses by default.
//
// The standard library has no beta distribution; its beta is X / (X + Y)
// with X and Y from std::gamma_distribution, as is usual.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "engine/module.h"
#include "qorhost/platform_query.h"
#include "qorhost/session.h"
#include "random/descriptor.h"
#include "random/stream.h"
#include "random/variates.h"

#ifdef KELVORIN_BENCH_NUMPY
extern "C" {
struct NumpyBitGen {
  void* state;
  uint64_t (*next_uint64)(void* st);
  uint32_t (*next_uint32)(void* st);
  double (*next_double)(void* st);
  uint64_t (*next_raw)(void* st);
};
struct NumpyBinomial {
  int has_binomial;
  double psave;
  int64_t nsave;
  double r, q, fm;
  int64_t m;
  double p1, xm, xl, xr, c, laml, lamr, p2, p3, p4;
};
double random_standard_normal(NumpyBitGen* g);
double random_standard_gamma(NumpyBitGen* g, double shape);
double random_beta(NumpyBitGen* g, double a, double b);
int64_t random_poisson(NumpyBitGen* g, double lam);
int64_t random_binomial(NumpyBitGen* g, double p, int64_t n, NumpyBinomial* binomial);
}
#endif

namespace {

constexpr int kBatch = 1024;

// A host session with the module started on this processor's build.
qor::Session& session() {
  static qor::Session s;
  static const bool started = [] {
    s.host()->system->processor_features = qor::query_processor_features();
    mcn_main(s.host(), &s);
    return true;
  }();
  (void)started;
  return s;
}

// A stream of the default method with a fixed seed.
struct Stream {
  alignas(16) uint8_t bytes[1000 + kRngStateAreaBytes] = {};
  RngStream* s = reinterpret_cast<RngStream*>(bytes);
  Stream() {
    session();
    s->state = bytes + 1000;
    s->state_area[0] = s->state_area[1] = s->state;
    s->count = 1;
    s->seed = 12345;
    open_random_stream(s);
  }
};

// The stream's generator as a uniform random bit generator for <random>.
struct SameGenerator {
  using result_type = uint32_t;
  RngNextU32Fn next;
  void* state;
  explicit SameGenerator(RngStream* s)
      : next(rng_slot<RngNextU32Fn>(s->descriptor, kSlotNextU32)), state(s->state) {}
  static constexpr uint32_t min() { return 0; }
  static constexpr uint32_t max() { return 0xffffffffu; }
  uint32_t operator()() { return next(state); }
};

enum Kind { kNormal, kGamma, kBeta, kPoisson, kBinomial };

struct Params {
  Kind kind;
  double a, b;
  const char* label;
};

// The cases, by benchmark argument.
const Params kCases[] = {
    {kNormal, 0, 0, "normal"},
    {kGamma, 0.5, 0, "gamma(0.5)"},
    {kGamma, 3.0, 0, "gamma(3)"},
    {kBeta, 0.5, 0.5, "beta(0.5, 0.5)"},
    {kBeta, 2.0, 3.0, "beta(2, 3)"},
    {kBeta, 0.5, 3.0, "beta(0.5, 3)"},
    {kPoisson, 4.0, 0, "Poisson(4)"},
    {kPoisson, 40.0, 0, "Poisson(40)"},
    {kPoisson, 200.0, 0, "Poisson(200)"},
    {kBinomial, 20, 0.3, "binomial(20, 0.3)"},
    {kBinomial, 1000, 0.4, "binomial(1000, 0.4)"},
    {kBinomial, 1000, 0.002, "binomial(1000, 0.002)"},
};
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

void library(benchmark::State& state) {
  const Params& p = kCases[state.range(0)];
  Stream st;
  RngStream* s = st.s;
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      switch (p.kind) {
        case kNormal:
          acc += rng_normal_variates(s);
          break;
        case kGamma:
          acc += rng_gamma_variate(p.a, s);
          break;
        case kBeta:
          acc += rng_beta_variate(p.a, p.b, s);
          break;
        case kPoisson:
          acc += rng_poisson_variate(p.a, s);
          break;
        case kBinomial:
          acc += rng_binomial_variate(static_cast<uint64_t>(p.a), p.b, s);
          break;
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(std::string(p.label) + ", library on MTHYBRID");
}

void standard(benchmark::State& state) {
  const Params& p = kCases[state.range(0)];
  Stream st;
  SameGenerator g(st.s);
  std::normal_distribution<double> normal;
  std::gamma_distribution<double> gamma_a(p.a), gamma_b(p.b > 0 ? p.b : 1.0);
  std::poisson_distribution<int64_t> poisson(p.kind == kPoisson ? p.a : 1.0);
  std::binomial_distribution<int64_t> binomial(static_cast<int64_t>(p.kind == kBinomial ? p.a : 1),
                                               p.kind == kBinomial ? p.b : 0.5);
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      switch (p.kind) {
        case kNormal:
          acc += normal(g);
          break;
        case kGamma:
          acc += gamma_a(g);
          break;
        case kBeta: {
          const double x = gamma_a(g);
          acc += x / (x + gamma_b(g));
          break;
        }
        case kPoisson:
          acc += static_cast<double>(poisson(g));
          break;
        case kBinomial:
          acc += static_cast<double>(binomial(g));
          break;
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(std::string(p.label) + ", <random> on MTHYBRID");
}

#ifdef KELVORIN_BENCH_NUMPY
// PCG64 as numpy's Generator uses it: a 128-bit LCG with the XSL RR output.
struct Pcg64 {
  unsigned __int128 state, inc;
  explicit Pcg64(uint64_t seed) {
    inc = (static_cast<unsigned __int128>(0xda3e39cb94b95bdbULL) << 1) | 1;
    state = 0;
    step();
    state += seed;
    step();
  }
  void step() {
    const unsigned __int128 mult =
        (static_cast<unsigned __int128>(2549297995355413924ULL) << 64) + 4865540595714422341ULL;
    state = state * mult + inc;
  }
  uint64_t next() {
    step();
    const uint64_t hi = static_cast<uint64_t>(state >> 64);
    const uint64_t lo = static_cast<uint64_t>(state);
    const unsigned rot = static_cast<unsigned>(hi >> 58);
    const uint64_t x = hi ^ lo;
    return (x >> rot) | (x << ((64 - rot) & 63));
  }
  static uint64_t u64(void* st) { return static_cast<Pcg64*>(st)->next(); }
  static uint32_t u32(void* st) { return static_cast<uint32_t>(static_cast<Pcg64*>(st)->next()); }
  static double dbl(void* st) { return (static_cast<Pcg64*>(st)->next() >> 11) * 0x1p-53; }
};

void numpy(benchmark::State& state) {
  const Params& p = kCases[state.range(0)];
  Pcg64 pcg(12345);
  NumpyBitGen g{&pcg, &Pcg64::u64, &Pcg64::u32, &Pcg64::dbl, &Pcg64::u64};
  NumpyBinomial bin{};
  for (auto _ : state) {
    double acc = 0;
    for (int i = 0; i < kBatch; ++i) {
      switch (p.kind) {
        case kNormal:
          acc += random_standard_normal(&g);
          break;
        case kGamma:
          acc += random_standard_gamma(&g, p.a);
          break;
        case kBeta:
          acc += random_beta(&g, p.a, p.b);
          break;
        case kPoisson:
          acc += static_cast<double>(random_poisson(&g, p.a));
          break;
        case kBinomial:
          acc += static_cast<double>(random_binomial(&g, p.b, static_cast<int64_t>(p.a), &bin));
          break;
      }
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(std::string(p.label) + ", numpy on PCG64");
}
BENCHMARK(numpy)->DenseRange(0, kCaseCount - 1);
#endif

BENCHMARK(library)->DenseRange(0, kCaseCount - 1);
BENCHMARK(standard)->DenseRange(0, kCaseCount - 1);

}  // namespace

BENCHMARK_MAIN();
