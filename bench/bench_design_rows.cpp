// Building design rows and accumulating X'X for 1e6 observations of the model
// y = A B A*B C x spline(x) (A 5, B 4, C 3 levels; the spline a cubic
// B-spline of x with three equally spaced interior knots, 7 columns): the
// dense path (full-rank reference coding, 30 columns) and the sparse path
// (one column per level combination, 41 columns), with the response as one
// extra value. The observations' levels and values come from memory (the data
// set is not read), and the spline's knots are placed once before the timing
// (the levelization's data pass places them), so the figures are the cost of
// forming and adding the rows. R's crossprod(model.matrix(...)) on the same
// model, timed once, is in bench/reference/design_rows_timing.txt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "design/design.h"
#include "host/binding.h"
#include "modelbuild/design_rows.h"
#include "modelbuild/spline_knots.h"

namespace {

constexpr int64_t kRows = 1000000;
constexpr int32_t kLevels[3] = {5, 4, 3};
constexpr int32_t kSplineKnots = 3;
constexpr int32_t kSplineDegree = 3;

double x_of(int64_t i) { return std::sin(static_cast<double>(i)); }

struct Model {
  std::vector<ModelVariable> cls{3};
  std::vector<ModelVariable> cont{1};
  std::vector<ModelEffect> effects;
  std::vector<EffectObsState> state;
  std::vector<int32_t> members{0, 1, 0, 1, 2};  // A | B | A B | C
  std::vector<int32_t> cont_member{0};
  std::vector<int32_t> spline_member{0};
  SplineDefinition spline{};
  std::vector<ConstructedEffectVar> constructed{1};
  std::vector<double> spline_values;
  std::vector<double> xs = std::vector<double>(kRows);  // x of every row, as R holds it
  std::vector<double> scratch = std::vector<double>(8);
  std::vector<int32_t> levels = std::vector<int32_t>(3);
  std::vector<double> inputs = std::vector<double>(1);
  ModelDescription m{};
  DesignState s{};
  ObservationSource src{};

  explicit Model(bool full_rank) {
    for (int i = 0; i < 3; ++i) {
      cls[i].level_count = kLevels[i];
      cls[i].param_type = kParamReference;
      cls[i].reference_level = kLevels[i] - 1;
    }
    cont[0].scale = 1.0;
    const auto effect = [&](int32_t first, int32_t count, bool with_x) -> ModelEffect& {
      ModelEffect e{};
      e.class_count = e.crossed_count = count;
      e.class_members = e.crossed_members = count > 0 ? &members[first] : nullptr;
      e.cont_member_count = with_x ? 1 : 0;
      e.cont_members = with_x ? cont_member.data() : nullptr;
      int32_t cols = 1;
      for (int32_t k = 0; k < count; ++k) {
        cols *= kLevels[members[first + k]] - (full_rank ? 1 : 0);
      }
      e.class_rows = e.column_count = cols;
      e.model = &m;
      effects.push_back(e);
      return effects.back();
    };
    effect(0, 0, false);  // Intercept
    effect(0, 1, false);  // A
    effect(1, 1, false);  // B
    effect(2, 2, false);  // A*B
    effect(4, 1, false);  // C
    effect(0, 0, true);   // x
    ModelEffect& spline_effect = effect(0, 0, false);
    spline_effect.constructed_count = 1;
    spline_effect.constructed_members = spline_member.data();
    spline_effect.class_rows = 0;
    spline_effect.column_count = spline_columns();
    int32_t column = 0;
    for (auto& e : effects) {
      e.first_column = column;
      column += e.column_count;
    }
    state.resize(effects.size());
    m.coding_flags = full_rank ? kCodingFullRank : 0;
    m.column_count = column;
    m.class_var_count = 3;
    m.class_vars = cls.data();
    m.cont_var_count = 1;
    m.cont_vars = cont.data();
    m.effect_count = static_cast<int32_t>(effects.size());
    m.effects = effects.data();
    m.effect_state = state.data();
    m.constructed_count = 1;
    m.constructed = constructed.data();
    s.source = &src;
    s.model = &m;
    s.levels = levels.data();
    s.inputs = inputs.data();
    s.coding_scratch = scratch.data();
    s.coding_scratch_size = 8;
  }

  // The spline's knots from the range of x over the rows, as the
  // levelization places them: its columns.
  int32_t spline_columns() {
    for (int64_t i = 0; i < kRows; ++i) xs[static_cast<size_t>(i)] = x_of(i);
    const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    cont[0].centre = 0.5 * (*lo + *hi);
    cont[0].scale = 0.5 * (*hi - *lo);
    cont[0].smallest = *lo;
    cont[0].largest = *hi;
    spline.basis = 1;
    spline.knotOption = 1;  // equally spaced
    spline.storedCount = kSplineKnots;
    spline.degree = kSplineDegree;
    spline.sharedKnots = 1;
    spline.storedReal1 = spline.storedReal2 = std::nan("");
    ConstructedEffectVar& ce = constructed[0];
    ce.kind = kConstructedSpline;
    ce.numericCount = 1;
    ce.numericMembers = spline_member.data();
    ce.spline = &spline;
    m.cont_vars = cont.data();
    m.cont_var_count = 1;
    if (ce_spline_knots(&ce, &m, host_interface()->default_pool, nullptr) != 0) std::abort();
    spline_values.assign(static_cast<size_t>(ce.columnCount), 0.0);
    ce.values = spline_values.data();
    ce.valueCount = ce.columnCount;
    return ce.columnCount;
  }

  // The current observation i, as the fetch leaves it.
  void observe(int64_t i) {
    levels[0] = static_cast<int32_t>(i % 5);
    levels[1] = static_cast<int32_t>((i / 5) % 4);
    levels[2] = static_cast<int32_t>((i / 7) % 3);
    inputs[0] = xs[static_cast<size_t>(i)];
    const int32_t index[7] = {0, levels[0], levels[1], levels[0] * 4 + levels[1], levels[2], 0, 0};
    for (int j = 0; j < 7; ++j) {
      state[j].level_index = index[j];
      state[j].product = j == 5 ? inputs[0] : 1.0;
    }
  }
};

void run(benchmark::State& st, bool full_rank) {
  bench::session();
  Model model(full_rank);
  const int32_t q = model.m.column_count + 1;
  std::vector<double> P(static_cast<size_t>(q) * (q + 1) / 2);
  for (auto _ : st) {
    std::fill(P.begin(), P.end(), 0.0);
    for (int64_t i = 0; i < kRows; ++i) {
      model.observe(i);
      const double y = model.inputs[0] + 0.5 * model.levels[0];
      design_row_accumulate(&model.s, P.data(), 1.0, 1, &y);
    }
    benchmark::DoNotOptimize(P.data());
  }
  st.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * st.iterations(), benchmark::Counter::kIsRate);
  st.counters["columns"] = model.m.column_count;
}

void BM_DesignRowsDense(benchmark::State& st) { run(st, true); }
void BM_DesignRowsSparse(benchmark::State& st) { run(st, false); }
BENCHMARK(BM_DesignRowsDense)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DesignRowsSparse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
