// Levelization: level tables against R's factor() and table() for every ORDER
// code, serially and on forced numbers of worker threads; the threaded
// reading equal to the serial one; weights, raw values, reference levels,
// orthogonal codings against R; worker and set-up failures reported with
// nothing left behind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/message_numbers.h"
#include "modelbuild/driver.h"
#include "qorhost/build_services.h"
#include "qorhost/pools.h"
#include "qorhost/threads.h"
#include "tests/modelbuild/levelize_fixture.h"

namespace levelize_test {
namespace {

class LevelTables : public LevelizeFixture {
 protected:
  void reference_data() {
    data_file(reference_path("levelize_data.csv"));
    format("x", "5.1");
  }
  std::vector<ClassSpec> specs(const ExpectedOrder& e) {
    std::vector<ClassSpec> s{{"g"}, {"h"}, {"x"}};
    for (auto& c : s) {
      if (c.name == e.var) {
        c.order = e.order;
        c.descending = e.descending;
      }
    }
    return s;
  }
};

// The ordering has one build for every processor: the orders are checked
// under both processor-feature words.
TEST_F(LevelTables, EveryOrderMatchesRFactorAndTableSeriallyAndOnThreads) {
  reference_data();
  const auto expected = read_orders();
  ASSERT_EQ(expected.size(), 38u);
  const uint32_t features = session().host()->system->processor_features;
  for (int32_t workers : {0, 1, 3, 8, -1}) {
    // -1: serial once more, under the other processor-feature word.
    session().host()->system->processor_features =
        workers < 0 ? features ^ kProcessorAvx : features;
    for (const ExpectedOrder& e : expected) {
      SCOPED_TRACE(e.var + " order " + e.order + (e.descending ? " descending" : "") + " on " +
                   std::to_string(workers) + " workers");
      model(specs(e));
      levelize(std::max(workers, 0), 5);
      if (workers > 0) {
        EXPECT_EQ(setup_result_, 1);
      }
      const int32_t j = e.var == "g" ? 0 : (e.var == "h" ? 1 : 2);
      const LevelTable t = table(j);
      EXPECT_EQ(t.texts, e.levels);
      EXPECT_EQ(t.frequencies, e.counts);
      finish();
    }
  }
  session().host()->system->processor_features = features;
}

// Workers that read whole records take the ranges of the continuous values
// from their blocks in the order the blocks were handed over: the smallest
// and largest values are the plain pass's to the sign of a zero (-0 before 0
// in the data for the minimum of x, 0 before -0 for the maximum of z), and so
// are the levels, counts and raw values (0 and -0 of n format alike).
TEST_F(LevelTables, WorkersReadingRecordsGiveThePlainRangesToTheSignOfZero) {
  std::string csv = "g,n,x,z,f\n";
  for (int i = 0; i < 60; ++i) {
    const std::string xs =
        i == 7 || i == 45 ? "-0" : (i == 30 || i == 52 ? "0" : std::to_string(1 + i % 9));
    const std::string zs = i == 9 ? "0" : (i == 20 || i == 33 ? "-0" : std::to_string(-1 - i % 4));
    csv += std::string(1, "abc"[i % 3]) + "," + (i % 5 == 0 ? "-0" : std::to_string(i % 4)) + "," +
           xs + "," + zs + "," + std::to_string(1 + i % 3) + "\n";
  }
  data(csv);
  const std::vector<ClassSpec> cls{{"g", 'D'}, {"n", 'F'}};
  const auto snapshot = [&]() {
    std::vector<LevelTable> tables{table(0), table(1)};
    std::vector<uint64_t> ranges;
    for (const double v :
         {context_->minima[0], context_->maxima[0], context_->minima[1], context_->maxima[1]}) {
      uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      ranges.push_back(bits);
    }
    return std::make_pair(tables, ranges);
  };
  model(cls, {"x", "z"}, "f");
  levelize(0);
  const auto plain = snapshot();
  finish();
  ASSERT_EQ(plain.second.size(), 4u);
  EXPECT_EQ(plain.second[0], 0x8000000000000000ull);  // -0
  EXPECT_EQ(plain.second[3], 0u);                     // +0
  records_ = true;
  for (const int32_t workers : {2, 5, 8}) {
    for (const int32_t rows : {1, 3, 20}) {
      rows_move_ = workers == 5;
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(rows) + " rows a block" +
                   (rows_move_ ? ", records copied on reading" : ""));
      model(cls, {"x", "z"}, "f");
      levelize(workers, rows);
      ASSERT_EQ(setup_result_, 1);
      const auto threaded = snapshot();
      EXPECT_EQ(threads_->status, 0);
      expect_same_levels(threaded.first, plain.first);
      EXPECT_EQ(threaded.second, plain.second);
      finish();
    }
  }
}

TEST_F(LevelTables, ThreadedReadingEqualsThePlainPassOnAnyThreadCountAndBlockSize) {
  reference_data();
  auto snapshot = [&]() {
    std::vector<LevelTable> tables;
    for (int32_t j = 0; j < 3; ++j) tables.push_back(table(j));
    std::vector<double> ranges{context_->minima[0], context_->maxima[0]};
    return std::make_pair(tables, ranges);
  };
  const std::vector<ClassSpec> cls{{"g", 'D'}, {"h", 'Y'}, {"x", 'I'}};
  model(cls, {"f"});
  levelize(0);
  const auto plain = snapshot();
  finish();
  EXPECT_EQ(plain.second, (std::vector<double>{0.5, 3.9}));
  for (int32_t workers = 1; workers <= 8; ++workers) {
    for (int32_t rows : {1, 2, 7, 1000}) {
      // The workers read packed rows of raw values, or whole records, which
      // they copy from the rows kept by address or the reading thread
      // copies.
      records_ = rows % 2 == 1 || workers % 3 == 0;
      rows_move_ = records_ && workers % 2 == 0;
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(rows) + " rows a block" +
                   (records_ ? ", records" : "") + (rows_move_ ? " copied on reading" : ""));
      model(cls, {"f"});
      levelize(workers, rows);
      ASSERT_EQ(setup_result_, 1);
      const auto threaded = snapshot();
      EXPECT_EQ(threads_->status, 0);
      expect_same_levels(threaded.first, plain.first);
      EXPECT_EQ(threaded.second, plain.second);
      finish();
    }
  }
  EXPECT_EQ(qor::build_host().live_trees.load(), 0);
  EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
  EXPECT_EQ(qor::thread_host().live_events.load(), 0);
}

// Enough distinct values that every worker's value index grows and is filled
// again several times, character values longer than 8 bytes (kept in the
// index by reference) and frequencies: the threaded levels, counts, order and
// raw values stay the plain pass's.
TEST_F(LevelTables, ManyDistinctValuesAndLongTextsGiveThePlainLevelsOnThreads) {
  std::string csv = "g,n,f\n";
  uint64_t x = 2463534242ull;
  for (int i = 0; i < 4000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    char line[64];
    std::snprintf(line, sizeof line, "level-%06d,%d,%d\n", static_cast<int>(x % 900),
                  static_cast<int>((x >> 20) % 700), static_cast<int>((x >> 40) % 3 + 1));
    csv += line;
  }
  data(csv);
  auto snapshot = [&]() {
    std::vector<LevelTable> tables;
    for (int32_t j = 0; j < 2; ++j) tables.push_back(table(j));
    return tables;
  };
  const std::vector<ClassSpec> cls{{"g", 'F'}, {"n", 'D'}};
  model(cls, {}, "f");
  levelize(0);
  const auto plain = snapshot();
  finish();
  ASSERT_GT(plain[0].texts.size(), 800u);
  ASSERT_GT(plain[1].texts.size(), 600u);
  for (int32_t workers : {2, 3, 5}) {
    for (int32_t rows : {7, 1000}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(rows) + " rows a block");
      model(cls, {}, "f");
      levelize(workers, rows);
      ASSERT_EQ(setup_result_, 1);
      const auto threaded = snapshot();
      EXPECT_EQ(threads_->status, 0);
      expect_same_levels(threaded, plain);
      finish();
    }
  }
  EXPECT_EQ(qor::build_host().live_trees.load(), 0);
  EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
}

// Weights come from the frequency value truncated; 0.5, missing and values
// below 1 count 0 but still make their level.
TEST_F(LevelTables, FrequencyValuesAreTruncatedAndZeroWeightsStillMakeLevels) {
  data("c,f\na,0.5\nb,3.9\nb,2\nc,.\na,1\nd,-4\n");
  for (int32_t workers : {0, 2}) {
    model({{"c", 'M'}}, {}, "f");
    levelize(workers, 1);
    const LevelTable t = table(0);
    EXPECT_EQ(t.texts, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(t.frequencies, (std::vector<int64_t>{1, 5, 0, 0}));
    finish();
  }
}

// Values that format alike form one level, which keeps the smaller raw value
// (the lower raw text) whichever worker saw which value first.
TEST_F(LevelTables, ALevelKeepsItsSmallestRawValueOnEveryRoad) {
  std::string csv = "x,c\n";
  for (int i = 0; i < 40; ++i) {
    csv += std::to_string(1.04 - 0.001 * i) + "," + (i % 2 == 0 ? "zb" : "za") + "\n";
    csv += std::to_string(2.04 - 0.001 * i) + "," + (i % 2 == 0 ? "yb" : "ya") + "\n";
  }
  data(csv);
  format("x", "4.1");
  format("c", "$1.");
  for (int32_t workers : {0, 1, 4, 8}) {
    SCOPED_TRACE(workers);
    model({{"x", 'I'}, {"c", 'I'}});
    levelize(workers, 3);
    const LevelTable x = table(0);
    EXPECT_EQ(x.texts, (std::vector<std::string>{"1.0", "2.0"}));
    ASSERT_EQ(x.numbers.size(), 2u);
    EXPECT_NEAR(x.numbers[0], 1.04 - 0.039, 1e-12);
    EXPECT_NEAR(x.numbers[1], 2.04 - 0.039, 1e-12);
    const LevelTable c = table(1);
    EXPECT_EQ(c.texts, (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(c.raws, (std::vector<std::string>{"ya", "za"}));
    finish();
  }
}

// An incomplete observation is dropped whole, continuous range included,
// unless missing is a level of the variable.
TEST_F(LevelTables, MissingValuesDropTheObservationUnlessMissingIsALevel) {
  data("c,n,z\na,1,10\n,2,20\nb,.,30\nb,3,.\nc,4,1\n");
  model({{"c"}, {"n"}}, {"z"});
  levelize();
  EXPECT_EQ(table(0).texts, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(context_->minima[0], 1.0);
  EXPECT_EQ(context_->maxima[0], 10.0);
  finish();
  ClassSpec c{"c"};
  c.missing_is_level = 1;
  ClassSpec n{"n", 'I'};
  n.missing_is_level = 1;
  model({c, n}, {"z"});
  levelize();
  EXPECT_EQ(table(0).texts, (std::vector<std::string>{"", "a", "b", "c"}));
  const LevelTable nt = table(1);
  ASSERT_EQ(nt.numbers.size(), 4u);
  EXPECT_TRUE(std::isnan(nt.numbers[0]));  // missing sorts first under I
  EXPECT_EQ(nt.texts[1], "1");
  EXPECT_EQ(context_->maxima[0], 30.0);
  finish();
}

// The reference level moves to the end, unless the variable keeps it in
// place; given by text it is found with or without leading blanks; an
// unknown text ends the step.
TEST_F(LevelTables, ReferenceLevelsByPositionAndByText) {
  data("c\nb\na\nd\nc\n");
  struct Case {
    int32_t code;
    std::string text;
    std::vector<std::string> levels;
    int32_t keep = 0;
    int32_t reference = 3;
  };
  const std::vector<Case> cases{
      {-1, "", {"b", "c", "d", "a"}},       {-2, "", {"a", "b", "c", "d"}},
      {1, "", {"a", "c", "d", "b"}},        {-3, "c", {"a", "b", "d", "c"}},
      {-3, "  c", {"a", "b", "d", "c"}},    {1, "", {"a", "b", "c", "d"}, 1, 1},
      {-1, "", {"a", "b", "c", "d"}, 1, 0}, {-3, " c", {"a", "b", "c", "d"}, 1, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.code) + (k.keep != 0 ? " kept in place" : ""));
    ClassSpec s{"c"};
    s.reference_code = k.code;
    s.reference_text = k.text;
    s.keep_reference_in_place = k.keep;
    model({s});
    levelize();
    const LevelTable t = table(0);
    EXPECT_EQ(t.texts, k.levels);
    EXPECT_EQ(t.reference, k.reference);
    finish();
  }
  ClassSpec s{"c"};
  s.reference_code = -3;
  s.reference_text = "e";
  model({s});
  levelize();
  char** texts = nullptr;
  EXPECT_EQ(step_error([&] {
              build_level_table(&session().task_pool()->header, context_, &model_, 0, &texts);
            }),
            kHostErrorStatement);
  EXPECT_EQ(message_args(kMessageGroupDesign, kMsgReferenceLevelUnknown).size(), 1u);
  finish();
}

// Orthogonal codings against R: qr.Q of the centred base matrix times
// sqrt(n), contr.poly for the polynomial coding; columns up to their signs.
TEST_F(LevelTables, OrthogonalCodingsMatchRUpToColumnSigns) {
  std::ifstream in(reference_path("codings.txt"));
  std::string line;
  int cases = 0;
  const double scores[] = {1, 2, 4, 8, 9};
  while (std::getline(in, line)) {
    std::istringstream row(line);
    int type = 0;
    int n = 0;
    int numeric = 0;
    row >> type >> n >> numeric;
    std::vector<double> expected;
    for (double v; row >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), static_cast<size_t>(n * (n - 1)));
    std::string csv = "v\n";
    for (int k = 0; k < n; ++k) {
      csv += numeric ? std::to_string(static_cast<int>(scores[k]))
                     : std::string(1, static_cast<char>('a' + k));
      csv += "\n";
    }
    if (ds_ != nullptr) {
      wqDataSetClose(ds_, 0);
      ds_ = nullptr;
    }
    data(csv);
    ClassSpec s{"v", 'I'};
    s.coding = type;
    model({s});
    levelize();
    const LevelTable t = table(0);
    ASSERT_EQ(t.coding.size(), expected.size()) << line;
    for (int c = 0; c < n - 1; ++c) {
      // The sign from the column's largest expected entry.
      size_t big = static_cast<size_t>(c);
      for (int k = 0; k < n; ++k) {
        const size_t at = static_cast<size_t>(k * (n - 1) + c);
        if (std::fabs(expected[at]) > std::fabs(expected[big])) big = at;
      }
      const double sign = t.coding[big] * expected[big] < 0 ? -1.0 : 1.0;
      for (int k = 0; k < n; ++k) {
        const size_t at = static_cast<size_t>(k * (n - 1) + c);
        EXPECT_NEAR(sign * t.coding[at], expected[at], 1e-13)
            << "type " << type << " n " << n << " row " << k << " column " << c;
      }
    }
    finish();
    ++cases;
  }
  EXPECT_EQ(cases, 18);
}

TEST_F(LevelTables, NonOrthogonalCodingsAndSingleLevelsGetNoMatrix) {
  data("v\na\na\n");
  for (int32_t type : {kParamEffect, kParamReference, kParamOrthEffect, kParamOrthPolynomial}) {
    ClassSpec s{"v"};
    s.coding = type;
    model({s});
    levelize();
    EXPECT_TRUE(table(0).coding.empty()) << type;
    finish();
  }
}

TEST_F(LevelTables, ContinuousMidrange) {
  data("c,z,w,u\na,1,5,.\nb,3,5,.\n");
  model({{"c"}}, {"z", "w"});
  levelize();
  double out[2] = {-1, -1};
  EXPECT_EQ(numeric_midrange(nullptr, context_, &model_, 0, out), 2);
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(numeric_midrange(nullptr, context_, &model_, 1, out), 1);
  EXPECT_EQ(out[0], 5.0);
  EXPECT_EQ(out[1], 0.0);
  finish();
  // A variable missing in every observation is never seen (tolerant mode
  // keeps the observations).
  model({{"c"}}, {"u"});
  model_.weight_flags = kWeightTolerant;
  levelize();
  out[0] = 7;
  EXPECT_EQ(numeric_midrange(nullptr, context_, &model_, 0, out), 0);
  EXPECT_EQ(out[0], 7.0);
  finish();
}

TEST_F(LevelTables, EmptyDataSetGivesNoLevelsOnEveryRoad) {
  data("c,z\n");
  for (int32_t workers : {0, 4}) {
    model({{"c"}}, {"z"});
    levelize(workers, 2);
    EXPECT_EQ(context_->level_counts[0], 0);
    EXPECT_TRUE(table(0).texts.empty());
    finish();
  }
}

// A worker that runs out of memory: status 56, messages 174/56 and 174/66,
// the worst status at least 1012, and the levels found again serially;
// nothing of the threads is left.
TEST_F(LevelTables, AWorkerOutOfMemoryIsReportedAndTheLevelsComeFromTheSerialPass) {
  std::string csv = "x\n";
  for (int i = 0; i < 300; ++i) csv += std::to_string(i % 97) + "\n";
  data(csv);
  model({{"x", 'I'}});
  levelize(0);
  const LevelTable plain = table(0);
  finish();
  ASSERT_EQ(plain.texts.size(), 97u);

  model({{"x", 'I'}});
  context_ = levelize_context_create(ds_, &model_);
  threads_ = std::make_unique<LevelizeThreads>();
  threads_->workers = 2;
  threads_->rows_per_block = 10;
  source_.data_set = ds_;
  source_.pool = &session().task_pool()->header;
  state_.source = &source_;
  state_.model = &model_;
  state_.threads = 1;
  state_.levelize_threads = threads_.get();
  ASSERT_EQ(levelize_threads_setup(&state_, context_), 1);
  session().pools().fail_allocation_at(1);  // a worker's next node chunk
  levelize_read_data(ds_, context_, &model_);
  session().pools().fail_allocation_at(0);
  EXPECT_EQ(threads_->status, kThreadStatusOutOfMemory);
  EXPECT_EQ(threads_->workers, 0);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kThreadStatusOutOfMemory).size(), 1u);
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgWorkerFailed).size(), 1u);
  EXPECT_GE(model_.worst_status, kHostErrorStoreOrOption);
  const LevelTable t = table(0);
  EXPECT_EQ(t.texts, plain.texts);
  EXPECT_EQ(t.frequencies, plain.frequencies);
  finish();
  EXPECT_EQ(qor::build_host().live_trees.load(), 0);
  EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
  EXPECT_EQ(qor::thread_host().live_events.load(), 0);
}

// An error raised on the reading thread while the workers hold level and
// value trees (or before the reading began) unwinds past the reading; the
// release of the design state's threads then stops the workers and leaves
// no tree, thread or event behind.
int32_t g_rows_before_error = 0;
int32_t read_next_then_fail(LevelizeContext* c, ModelDescription* m) {
  if (g_rows_before_error-- == 0) wqErrorRaise(kHostErrorOutOfMemory, 0);
  return levelize_read_next_default(c, m);
}

TEST_F(LevelTables, AnErrorRaisedWhileTheThreadsReadLeavesNothingOnceReleased) {
  std::string csv = "x,y\n";
  for (int i = 0; i < 300; ++i) {
    csv += std::to_string(i % 97) + "," + std::to_string(i % 13) + "\n";
  }
  data(csv);
  struct Case {
    const char* what;
    int32_t rows;  // read before the error; -1: the reading never starts
  };
  for (const Case& k : std::vector<Case>{{"before the first row", 0},
                                         {"after some blocks", 55},
                                         {"the reading never starts", -1}}) {
    SCOPED_TRACE(k.what);
    model({{"x", 'I'}, {"y", 'I'}});
    set_up(3, 10);
    ASSERT_EQ(setup_result_, 1);
    ASSERT_GT(qor::build_host().live_trees.load(), 0);
    if (k.rows >= 0) {
      g_rows_before_error = k.rows;
      context_->read_next = reinterpret_cast<void*>(&read_next_then_fail);
      EXPECT_EQ(step_error([&] { levelize_read_data(ds_, context_, &model_); }),
                kHostErrorOutOfMemory);
    }
    free_thread_level_tables(&state_);
    levelize_context_destroy(context_);
    context_ = nullptr;
    EXPECT_EQ(qor::build_host().live_trees.load(), 0);
    EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    threads_.reset();
  }
}

// Set-up failures leave no threads running and the reading serial.
TEST_F(LevelTables, SetUpFailuresFallBackToSerialReadingWithNothingLeft) {
  data("c\nb\na\nb\n");
  struct Case {
    const char* what;
    std::function<void()> arm;
  };
  const std::vector<Case> cases{
      {"second thread does not start", [] { qor::thread_host().fail_thread_at = 2; }},
      {"an event cannot be made", [] { qor::thread_host().fail_event_at = 6; }},
      {"no tree extension", [] { qor::build_host().avl_extension_present = false; }},
      {"a tree cannot be made", [] { qor::build_host().fail_tree_create_at = 3; }},
      {"a format instance cannot be made", [] { qor::build_host().fail_format_instance_at = 2; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.arm();
    model({{"c", 'D'}});
    levelize(3, 1);
    EXPECT_EQ(setup_result_, 0);
    EXPECT_EQ(state_.threads, 0);
    EXPECT_EQ(threads_->status, 1);
    EXPECT_EQ(threads_->workers, 0);
    EXPECT_EQ(table(0).texts, (std::vector<std::string>{"b", "a"}));
    finish();
    qor::thread_host().reset_switches();
    qor::build_host().reset_switches();
    EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    EXPECT_EQ(qor::build_host().live_trees.load(), 0);
  }
}

}  // namespace
}  // namespace levelize_test
