// Constructed-effect columns: both builds of design_fill_effect on an effect
// that crosses two cubic B-spline members of 20 columns each (400 design
// columns: 2 basis evaluations and a 20 x 20 Kronecker product per call), at
// points spread over the knot range. The counter ns/col is the time per
// design column.
#include <benchmark/benchmark.h>

#include <vector>

#include "design/constructed.h"

namespace {

// Owns every array the timed fill routine reads or writes and wires them into one model with a
// single effect of two spline members. The constructor stores pointers to the object's own fields,
// so a copied or moved instance would still point into the old one; build it in place and keep it
// there. Both members share one spline definition, and with it one basis buffer and one work
// buffer, but each has its own 20 values and its own input.
struct SplineEffect {
  static constexpr int32_t kColumns = 20;
  static constexpr int32_t kDegree = 3;
  std::vector<double> knots;
  std::vector<double> basis_out = std::vector<double>(kDegree + 1);
  std::vector<double> work = std::vector<double>(2 * kDegree);
  double* knot_list[1] = {nullptr};
  int32_t knot_count[1] = {0};
  SplineDefinition spline{};
  std::vector<ConstructedEffectVar> ce = std::vector<ConstructedEffectVar>(2);
  std::vector<std::vector<double>> values = {std::vector<double>(kColumns),
                                             std::vector<double>(kColumns)};
  int32_t numeric[2] = {0, 1};
  int32_t members[2] = {0, 1};
  double inputs[2] = {0.0, 0.0};
  ModelEffect effect{};
  EffectObsState obs{1.0, 0, 0};
  ModelDescription model{};
  DesignState state{};
  std::vector<double> x = std::vector<double>(kColumns * kColumns);

  SplineEffect() {
    // Clamped cubic knots: K = kColumns - kDegree - 1 interior knots on (0, 1).
    const int32_t interior = kColumns - kDegree - 1;
    // Each boundary knot is stored three times, not four. With 16 interior knots at i/17 the list
    // holds 3 + 16 + 3 = 22 entries, and 16 + 3 + 1 gives the 20 columns.
    for (int32_t i = 0; i < kDegree; ++i) knots.push_back(0.0);
    for (int32_t i = 1; i <= interior; ++i)
      knots.push_back(static_cast<double>(i) / (interior + 1));
    for (int32_t i = 0; i < kDegree; ++i) knots.push_back(1.0);
    // Taken only after the last push_back, since growing the vector could move its storage.
    knot_list[0] = knots.data();
    knot_count[0] = static_cast<int32_t>(knots.size());
    spline.basis = 1;
    spline.degree = kDegree;
    spline.columnsPerMember = kColumns;
    spline.knots = knot_list;
    spline.knotCounts = knot_count;
    spline.basisOut = basis_out.data();
    spline.work = work.data();
    for (int32_t k = 0; k < 2; ++k) {
      ConstructedEffectVar& c = ce[static_cast<size_t>(k)];
      c.kind = kConstructedSpline;
      c.columnCount = c.valueCount = kColumns;
      c.numericCount = c.inputCount = 1;
      c.numericMembers = &numeric[k];
      c.values = values[static_cast<size_t>(k)].data();
      c.spline = &spline;
      c.isGroupHead = 1;
    }
    effect.column_count = kColumns * kColumns;
    effect.constructed_count = 2;
    effect.constructed_members = members;
    model.constructed_count = 2;
    model.constructed = ce.data();
    model.effect_count = 1;
    model.effects = &effect;
    model.effect_state = &obs;
    model.cont_var_count = 2;
    state.model = &model;
    state.inputs = inputs;
  }
};

template <int32_t (*Fill)(DesignState*, int32_t, double*)>
void BM_SplineCrossSpline(benchmark::State& bench) {
  SplineEffect e;
  int64_t i = 0;
  for (auto _ : bench) {
    // The remainders keep both inputs in [0, 1), short of the upper boundary knot. As 97 and 89
    // are coprime, a pair recurs only after 8633 calls.
    e.inputs[0] = static_cast<double>(i % 97) / 97.0;
    e.inputs[1] = static_cast<double>(i % 89) / 89.0;
    ++i;
    Fill(&e.state, 0, e.x.data());
    benchmark::DoNotOptimize(e.x.data());
  }
  // The inverted rate is seconds / (iterations * 400e-9), which is nanoseconds per column: a 2000
  // ns call gives 5.
  bench.counters["ns/col"] = benchmark::Counter(
      SplineEffect::kColumns * SplineEffect::kColumns * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE(BM_SplineCrossSpline, design_fill_effect_generic);
BENCHMARK_TEMPLATE(BM_SplineCrossSpline, design_fill_effect_avx);

}  // namespace

BENCHMARK_MAIN();
