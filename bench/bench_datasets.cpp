// Reading a CSV data set of 1e6 rows and 10 columns (8 numeric, 2 text), and
// one data pass through the observation reader, in rows per second, beside a
// bare libcsv parse of the same text; a header of many columns and a data set
// with one very wide value.
#include <benchmark/benchmark.h>
#include <csv.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "design/design.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"

namespace {

constexpr int64_t kRows = 1000000;

const std::string& csv_text() {
  static const std::string text = [] {
    std::string t = "g,h,x1,x2,x3,x4,x5,x6,x7,x8\n";
    t.reserve(static_cast<size_t>(kRows) * 64);
    char buf[64];
    for (int64_t i = 0; i < kRows; ++i) {
      t += (i % 3 == 0) ? "alpha," : (i % 3 == 1 ? "beta," : "gamma,");
      t += static_cast<char>('a' + i % 7);
      for (int k = 0; k < 8; ++k) {
        std::snprintf(buf, sizeof buf, ",%.6g", bench::next_value() * 1000);
        t += buf;
      }
      t += '\n';
    }
    return t;
  }();
  return text;
}

void count_field(void*, size_t, void* data) { ++*static_cast<int64_t*>(data); }
void count_row(int, void*) {}

void BM_BareLibcsvParse(benchmark::State& state) {
  const std::string& text = csv_text();
  for (auto _ : state) {
    csv_parser p;
    csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
    int64_t fields = 0;
    csv_parse(&p, text.data(), text.size(), count_field, count_row, &fields);
    csv_fini(&p, count_field, count_row, &fields);
    csv_free(&p);
    benchmark::DoNotOptimize(fields);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareLibcsvParse)->Unit(benchmark::kMillisecond);

void BM_ReadCsvDataSet(benchmark::State& state) {
  const std::string& text = csv_text();
  for (auto _ : state) {
    std::unique_ptr<qor::DataSetObject> ds;
    const std::string problem = qor::read_csv_checked(text, "bench.csv", &ds);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(ds);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadCsvDataSet)->Unit(benchmark::kMillisecond);

// The same text read as one chunk and in 8 chunks on threads.
void BM_ReadCsvDataSetInChunks(benchmark::State& state) {
  const std::string& text = csv_text();
  const auto chunks = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::unique_ptr<qor::DataSetObject> ds;
    const std::string problem = qor::read_csv_checked(text, "bench.csv", &ds, chunks);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(ds);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadCsvDataSetInChunks)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// A header of range(0) names and one row: the names are checked for
// repeats with one look-up each, so the time grows with the columns, not
// their square (1e5 columns once took minutes).
void BM_ReadWideHeader(benchmark::State& state) {
  const auto columns = state.range(0);
  std::string text;
  for (int64_t j = 0; j < columns; ++j) text += (j ? ",v" : "v") + std::to_string(j);
  text += "\n";
  for (int64_t j = 0; j < columns; ++j) text += j ? ",1" : "1";
  text += "\n";
  for (auto _ : state) {
    std::unique_ptr<qor::DataSetObject> ds;
    const std::string problem = qor::read_csv_checked(text, "bench.csv", &ds);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(ds);
  }
  state.SetItemsProcessed(state.iterations() * columns);
}
BENCHMARK(BM_ReadWideHeader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// 50,000 rows with one value of 32,000 characters: the bytes the data set
// holds (counter "bytes"), which follow the texts' own lengths rather than
// rows x the widest value (1.6 GB).
void BM_ReadOneWideValue(benchmark::State& state) {
  constexpr int64_t kWideRows = 50000;
  std::string text = "y,s\n";
  for (int64_t i = 0; i < kWideRows; ++i) {
    text += std::to_string(i) + "," + (i == 5 ? std::string(32000, 'x') : "abc") + "\n";
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<qor::DataSetObject> ds;
    const std::string problem = qor::read_csv_checked(text, "bench.csv", &ds);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    bytes = ds->rows.size() + ds->texts.size();
    benchmark::DoNotOptimize(ds);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kWideRows);
}
BENCHMARK(BM_ReadOneWideValue)->Unit(benchmark::kMillisecond);

// One pass of design_fetch_observation over the data set: 8 continuous
// variables and the two text variables as classification variables.
void BM_ObservationReaderPass(benchmark::State& state) {
  qor::Session& s = bench::session();
  const auto dir = std::filesystem::temp_directory_path() / "qorbench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "big.csv", std::ios::binary) << csv_text();
  qor::assign_library(s, "B", dir.string());
  HostDataSet* ds = nullptr;
  wqDataSetOpen(&ds, "B", 1, "big", 3, 0);
  std::vector<VariableDescriptor> desc(10);
  for (int32_t i = 0; i < 10; ++i) wqVarDescribe(ds, i + 1, &desc[static_cast<size_t>(i)]);
  // Levels: g alpha beta gamma (width 5); h a..g (width 1).
  std::vector<std::string> g = {"alpha", "beta ", "gamma"};
  std::vector<std::string> h = {"a", "b", "c", "d", "e", "f", "g"};
  std::vector<char*> gt, ht;
  for (auto& t : g) gt.push_back(t.data());
  for (auto& t : h) ht.push_back(t.data());
  std::vector<int32_t> gi = {0, 1, 2}, hi = {0, 1, 2, 3, 4, 5, 6};
  ModelVariable cls[2] = {};
  cls[0].descriptor = &desc[0];
  cls[0].level_count = 3;
  cls[0].level_texts = gt.data();
  cls[0].sorted_texts = gt.data();
  cls[0].sorted_levels = gi.data();
  cls[0].format_width = 5;
  cls[1].descriptor = &desc[1];
  cls[1].level_count = 7;
  cls[1].level_texts = ht.data();
  cls[1].sorted_texts = ht.data();
  cls[1].sorted_levels = hi.data();
  cls[1].format_width = 1;
  ModelVariable cont[8] = {};
  for (int k = 0; k < 8; ++k) {
    cont[k].descriptor = &desc[static_cast<size_t>(2 + k)];
    cont[k].scale = 1.0;
  }
  std::vector<int32_t> members = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
  ModelEffect effects[2] = {};
  effects[0].class_count = 2;
  effects[0].crossed_count = 2;
  effects[0].class_members = members.data();
  effects[0].crossed_members = members.data();
  effects[0].column_count = 0;
  effects[1].cont_member_count = 8;
  effects[1].cont_members = members.data() + 2;
  effects[1].column_count = 0;
  EffectObsState es[2] = {};
  ModelDescription m{};
  m.class_var_count = 2;
  m.class_vars = cls;
  m.cont_var_count = 8;
  m.cont_vars = cont;
  m.effect_count = 2;
  m.effects = effects;
  m.effect_state = es;
  ObservationSource src{};
  src.data_set = ds;
  src.pool = &s.task_pool()->header;
  int32_t levels[2];
  double inputs[8];
  char gbuf[5], hbuf[1];
  char* texts[2] = {gbuf, hbuf};
  double scratch[8];
  DesignState d{};
  d.source = &src;
  d.model = &m;
  d.levels = levels;
  d.inputs = inputs;
  d.class_texts = texts;
  d.coding_scratch = scratch;
  d.coding_scratch_size = 8;
  for (auto _ : state) {
    wqDataSetReadStart(ds, kReadStartCode);
    ReadControl rc{ds, nullptr, nullptr, 0, 0};
    uint32_t any = 0;
    while (wqCursorRead(&rc, kReadOpNext) == 0)
      any |= design_fetch_observation(&d, nullptr, nullptr, nullptr);
    if (any != 0) state.SkipWithError("an observation did not read");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  wqDataSetClose(ds, 0);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ObservationReaderPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
