// Levelization of 1e6 and 1e7 observations of three classification variables
// with 10, 100 and 10000 levels (two numeric in BEST12., one character in
// $8.): the plain pass and the threaded pass on 2, 4 and 8 workers, reading
// and level tables. The observations come from memory through the context's
// own callbacks, so the figures are those of the levelization, not of a data
// set reader. R's factor() on the same data is timed by
// bench/reference/levelize_factor.R (figures in bench/reference/).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "design/design.h"
#include "host/binding.h"
#include "host/services.h"
#include "modelbuild/levelize.h"
#include "qorhost/data/data_host.h"

namespace {

constexpr int32_t kLevels[3] = {10, 100, 10000};

// The cursor and the columns sit in one global because the callbacks get only the context and the
// model, neither of which carries this data. The columns hold level numbers, not values: 9999, the
// largest, fits in 16 bits and also serves as the index into the two text tables.
struct Data {
  int64_t rows = 0;
  std::vector<uint16_t> a, b, c;
  std::vector<std::string> numeric_text;  // BEST12. of 0 .. 9999
  std::vector<std::string> character;     // "L0000" .. "L9999", 8 bytes
  int64_t next = 0;
};
Data g_data;

// Fills the columns only when the row count changes, so runs of the same size share one set. The
// text tables depend on the level number alone and are built once.
const Data& data(int64_t rows) {
  if (g_data.rows != rows) {
    g_data.rows = rows;
    g_data.a.resize(static_cast<size_t>(rows));
    g_data.b.resize(static_cast<size_t>(rows));
    g_data.c.resize(static_cast<size_t>(rows));
    // The xorshift state must not be zero, since shifts and exclusive-ors would then yield zero
    // for ever. The fixed seed gives the same columns whenever a size is generated again.
    uint64_t s = 88172645463325252ull;
    auto next = [&s]() {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return s;
    };
    for (int64_t i = 0; i < rows; ++i) {
      g_data.a[static_cast<size_t>(i)] = static_cast<uint16_t>(next() % kLevels[0]);
      g_data.b[static_cast<size_t>(i)] = static_cast<uint16_t>(next() % kLevels[1]);
      g_data.c[static_cast<size_t>(i)] = static_cast<uint16_t>(next() % kLevels[2]);
    }
    if (g_data.numeric_text.empty()) {
      char buf[32];
      for (int k = 0; k < 10000; ++k) {
        std::snprintf(buf, sizeof buf, "%12d", k);
        g_data.numeric_text.emplace_back(buf);
        // One letter, four digits and three blanks make exactly the 8 bytes stored: level 7 is
        // L0007 and three blanks.
        std::snprintf(buf, sizeof buf, "L%04d   ", k);
        g_data.character.emplace_back(buf, 8);
      }
    }
  }
  return g_data;
}

int32_t start_rows(LevelizeContext* /*c*/, ModelDescription* /*m*/) {
  g_data.next = 0;
  return 0;
}
int32_t next_row(LevelizeContext* /*c*/, ModelDescription* /*m*/) {
  if (g_data.next >= g_data.rows) return 0;
  ++g_data.next;
  return 1;
}
int32_t bind_row(LevelizeContext* c, ModelDescription* /*m*/) {
  // next_row has already moved the cursor on, so the current row is one behind it. Binding before
  // the first next_row would index outside the columns.
  const auto i = static_cast<size_t>(g_data.next - 1);
  const uint16_t a = g_data.a[i];
  const uint16_t b = g_data.b[i];
  const uint16_t k = g_data.c[i];
  c->raw_numeric[0] = a;
  c->raw_numeric[1] = b;
  // Raw character values are numbered apart from the numeric ones: c is the third variable but
  // character value 0, while its formatted text goes to position 2.
  std::memcpy(c->raw_character[0].buffer, g_data.character[k].data(), 8);
  if (c->formatted_wanted != 0) {
    std::memcpy(c->formatted[0], g_data.numeric_text[a].data(), 12);
    std::memcpy(c->formatted[1], g_data.numeric_text[b].data(), 12);
    std::memcpy(c->formatted[2], g_data.character[k].data(), 8);
  }
  return 1;
}

// The data set that gives the variables their descriptors and formats.
HostDataSet* descriptor_data_set() {
  // Made once per process and shared by the runs. Its single row only settles that a and b are
  // numeric and c is character; the observations come from the callbacks.
  static HostDataSet* ds = [] {
    qor::Session& s = bench::session();
    const auto dir =
        std::filesystem::temp_directory_path() / ("qorbenchlev-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "d.csv") << "a,b,c\n1,2,L0001\n";
    qor::assign_library(s, "B", dir.string());
    HostDataSet* out = nullptr;
    wqDataSetOpen(&out, "B", 1, "d", 1, 0);
    qor::DataSetObject* obj = qor::data_host(s).live(out);
    obj->set_format(3, "$8.");
    return out;
  }();
  return ds;
}

// The old thunk is freed first because the new one is created in the same slot.
void replace_entry(void** slot, void* function) {
  wqThunkFree(*slot);
  wqThunkCreate(function, slot, host_current_task()->task_pool, host_module_handle());
}

void BM_Levelize(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const auto workers = static_cast<int32_t>(state.range(1));
  data(rows);
  HostDataSet* ds = descriptor_data_set();
  std::vector<VariableDescriptor> d(3);
  for (int32_t n = 1; n <= 3; ++n) wqVarDescribe(ds, n, &d[static_cast<size_t>(n - 1)]);
  int64_t levels = 0;
  for (auto _ : state) {
    // Built afresh for each iteration, so that nothing a pass writes into the variables or the
    // model reaches the next one.
    std::vector<ModelVariable> vars(3);
    for (size_t j = 0; j < 3; ++j) {
      vars[j].descriptor = &d[j];
      vars[j].format_width = -1;
      vars[j].order_code = 'M';
      vars[j].reference_code = -2;
    }
    ModelDescription model{};
    model.class_var_count = 3;
    model.class_vars = vars.data();
    model.default_level_order = 'M';
    model.formatted_width_setting = -1;
    LevelizeContext* c = levelize_context_create(ds, &model);
    // The callbacks have to be in place before the threads are set up and the data is read.
    replace_entry(&c->start, reinterpret_cast<void*>(&start_rows));
    replace_entry(&c->read_next, reinterpret_cast<void*>(&next_row));
    replace_entry(&c->bind, reinterpret_cast<void*>(&bind_row));
    LevelizeThreads threads{};
    ObservationSource source{};
    DesignState design{};
    // With 0 workers no thread setup is made for the context, which gives the plain pass.
    if (workers > 0) {
      threads.workers = workers;
      threads.rows_per_block = 16384;
      source.data_set = ds;
      source.pool = &bench::session().task_pool()->header;
      design.source = &source;
      design.model = &model;
      design.threads = 1;
      design.levelize_threads = &threads;
      if (levelize_threads_setup(&design, c) != 1) {
        state.SkipWithError("no threads");
        break;
      }
    }
    levelize_read_data(ds, c, &model);
    // Reset in each iteration, so that the check below sees one pass and not the sum of two.
    levels = 0;
    for (int32_t j = 0; j < 3; ++j) {
      char** texts = nullptr;
      levels += build_level_table(c->pool, c, &model, j, &texts);
    }
    levelize_context_destroy(c);
  }
  // The sum must be 10110. Even at 1e6 rows each of the 10000 levels of c is expected about 100
  // times, so a level missing by chance is practically ruled out.
  if (levels != kLevels[0] + kLevels[1] + kLevels[2]) state.SkipWithError("wrong level count");
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["levels"] = static_cast<double>(levels);
}
// Real time is used because the CPU time of the calling thread would leave out the work done on
// the workers.
BENCHMARK(BM_Levelize)
    ->ArgsProduct({{1000000, 10000000}, {0, 2, 4, 8}})
    ->ArgNames({"rows", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
