// Fault injection over whole steps: the pools' failure switch at every
// allocation and pool creation a representative program reaches, and the
// event, post and thread-start switches on a threaded step. Each failure
// must end its step with the out-of-memory report or the step's own error --
// never a crash, a hang or a success -- release everything, and leave the
// next step to run normally.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/module.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "numeric/puddles.h"
#include "numeric/sweep.h"
#include "numeric/thread_pool.h"
#include "qorhost/code_services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "qorhost/threads.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace {

using Point = qor::Session::FailurePoint;

// The host calls the module entry through a pointer of the type the module
// declares it with; a call through any other function type is undefined.
static_assert(std::is_same_v<qor::ModuleMainFn, decltype(&mcn_main)>);

// --- the threaded steps: a packed sweep above the threading order on the
// processors of "host.cpucount", alone or followed by a batch of the main
// thread pool ---------------------------------------------------------------------

struct PoolItem {
  int64_t next = 0;
  double sum = 0.0;
};

void pool_next(void* p, int32_t* code, int32_t /*worker*/) {
  auto* item = static_cast<PoolItem*>(p);
  *code = ++item->next >= 3 ? kWorkLast : kWorkGiven;
}
int32_t pool_work(void* p) {
  static_cast<PoolItem*>(p)->sum += 1.0;
  return 0;
}
void pool_finish(void* /*p*/) {}

void sweep_step(qor::StepRun& run) {
  constexpr int32_t n = 260;  // above the order from which the sweep threads
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int32_t i = 0, at = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j, ++at) {
      a[at] = i == j ? n + 1.0 : 1.0 / (1.0 + i + j);
    }
  }
  std::vector<char> state(static_cast<size_t>(n) + 1, '\0');
  std::vector<double> ref(static_cast<size_t>(n)), work(static_cast<size_t>(n));
  const int32_t swept = sweep_packed_stepwise(a.data(), 0, 3, n, state.data(), ref.data(),
                                              work.data(), 1e-12, nullptr, "0d", nullptr, -1);
  if (swept != 4) {
    run.session.internal_error("the sweep swept " + std::to_string(swept) + " pivots");
    run.failed = true;
  }
}

void threaded_step(qor::StepRun& run) {
  sweep_step(run);
  std::vector<PoolItem> items(2);
  std::vector<void*> pointers{&items[0], &items[1]};
  ThreadBatch batch{};
  batch.count = 2;
  batch.items = pointers.data();
  batch.next_work = &pool_next;
  batch.work = &pool_work;
  batch.finish = &pool_finish;
  const int32_t status = thread_pool_run(&batch);
  if (status != kPoolOk) {
    run.session.internal_error("the thread pool ended with status " + std::to_string(status));
    run.failed = true;
  }
}

// How a sweep checks its points. With a store file given, a failed step
// must leave it byte for byte as it was. A step that may recover (a set-up
// of worker threads that cannot be made falls back to one thread) may also
// end without any error when its listing is that of a normal run: a step
// that left out some of its output ends with an error. With a stride above 1
// only every stride-th point is failed, and the last few; the full sweeps run
// every one.
struct Sweep {
  std::string store_file;
  int64_t stride = 1;
  bool may_recover = false;
  int64_t first = 1;  // the first point failed
  // Called before each run with a failure, and after it with whether the
  // step failed and what it logged: checks of the sweep's own.
  std::function<void()> before{};
  std::function<void(bool failed, const std::string& log)> after{};
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    qor::register_procedure("THREADED", [] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{{}, {"PERFORMANCE"}}, &threaded_step);
    });
    qor::register_procedure("SWEEP", [] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{{}, {"PERFORMANCE"}}, &sweep_step);
    });
    kelvorin_test::start_static_module(session_);
    qor::set_thread_option(session_, "host.cpucount", "4", nullptr);
  }
  void TearDown() override { qor::thread_host().reset_switches(); }

  qor::ProcStep step_of(const std::string& program) {
    const auto items = qor::parse_program(program);
    EXPECT_EQ(items.size(), 1u);
    return std::get<qor::ProcStep>(items.front());
  }

  // The step's report of the injected failure: the lines it logged.
  std::string lines_since(size_t first) const {
    std::string text;
    const auto& lines = session_.log().lines();
    for (size_t i = first; i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  }

  // Fails the step at each reachable point of the kind in turn, checking each
  // failed step's report with `reported`; returns how many points it reached.
  int64_t fail_each_point(const qor::ProcStep& step, Point point,
                          bool (*reported)(const std::string& log), const Sweep& how = {}) {
    // A first run settles what the step keeps for the session (the module's
    // own start-up); it and every run after must succeed.
    run_normally(step);
    const std::string normal_listing = last_listing();
    // What a normal run keeps in the session's own pools (KORVEL keeps its
    // model descriptions in the default pool): a failed run keeps no more.
    const qor::ResourceCounts first = session_.resources();
    run_normally(step);
    growth_ = session_.resources().blocks - first.blocks;
    constexpr int64_t kLimit = 20000;
    int64_t stride = how.stride;
    int64_t reached = how.first - 1;
    int64_t recovered = 0;
    for (int64_t at = how.first; at <= kLimit;) {
      if (::testing::Test::HasFailure()) {
        return reached;
      }
      const qor::ResourceCounts before = session_.resources();
      const size_t errors = session_.log().error_count();
      const size_t first_line = session_.log().lines().size();
      const std::string stored =
          how.store_file.empty() ? "" : kelvorin_test::read_file(how.store_file);
      if (how.before) how.before();
      session_.arm_step_failure(point, at);
      const qor::StepOutcome out = qor::run_step(session_, step);
      if (!session_.step_failure_reached()) {
        EXPECT_FALSE(out.failed) << "no failure was injected at " << at;
        if (at > reached + 1) {
          at = reached + 1;  // the points after the last one failed
          stride = 1;
          continue;
        }
        return reached;
      }
      reached = at;
      SCOPED_TRACE("failure at " + std::to_string(at));
      const std::string log = lines_since(first_line);
      if (how.may_recover && !out.failed) {
        ++recovered;
        EXPECT_EQ(session_.log().error_count(), errors) << log;
        EXPECT_EQ(last_listing(), normal_listing) << log;
      } else {
        EXPECT_TRUE(out.failed) << log;
        EXPECT_GT(session_.log().error_count(), errors) << log;
        EXPECT_TRUE(reported(log)) << log;
        if (!how.store_file.empty()) {
          EXPECT_TRUE(kelvorin_test::read_file(how.store_file) == stored) << "the store changed\n"
                                                                          << log;
        }
      }
      if (how.after) how.after(out.failed, log);
      expect_released(before);
      const qor::ResourceCounts after_failure = session_.resources();
      run_normally(step);
      expect_released(after_failure);
      at += stride;
    }
    ADD_FAILURE() << "more than " << kLimit << " points";
    return kLimit;
  }

  // The number of points of the kind a step reaches: the largest at whose
  // failure is reached (a failure at a later point never is).
  int64_t points_of(const qor::ProcStep& step, Point point) {
    const auto reached = [&](int64_t at) {
      session_.arm_step_failure(point, at);
      const qor::StepOutcome out = qor::run_step(session_, step);
      static_cast<void>(out);
      return session_.step_failure_reached();
    };
    int64_t lo = 0, hi = 1;
    while (reached(hi)) {
      lo = hi;
      hi *= 2;
    }
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (reached(mid) ? lo : hi) = mid;
    }
    return lo;
  }

  // The listing of the last step.
  std::string last_listing() {
    const auto& documents = session_.output().documents();
    return documents.empty() ? "" : qor::output::render_listing(*documents.back(), 120);
  }

  void run_normally(const qor::ProcStep& step) {
    const size_t errors = session_.log().error_count();
    EXPECT_FALSE(qor::run_step(session_, step).failed);
    EXPECT_EQ(session_.log().error_count(), errors);
  }

  void expect_released(const qor::ResourceCounts& before) {
    qor::ResourceCounts now = session_.resources();
    EXPECT_LE(now.blocks, before.blocks + growth_);
    now.blocks = before.blocks;
    EXPECT_EQ(now, before);
    EXPECT_EQ(qor::thread_host().live_threads.load(), 0);
    EXPECT_EQ(qor::thread_host().live_events.load(), 0);
    EXPECT_EQ(qor::thread_host().live_puddles.load(), 0);
    EXPECT_EQ(qor::thread_host().extension_loads.load(),
              qor::thread_host().extension_unloads.load());
  }

  qor::Session session_;
  size_t growth_ = 0;  // blocks a normal run of the swept step keeps
};

// The out-of-memory report: the engine's (505/18) or the host's (1016).
bool out_of_memory(const std::string& log) {
  return log.find("ERROR: Out of memory") != std::string::npos;
}
// A pool the engine cannot make is also reported as its start failing.
bool out_of_memory_or_no_start(const std::string& log) {
  return out_of_memory(log) || log.find("could not start its engine") != std::string::npos;
}
// The step's own error.
bool any_error(const std::string& log) { return log.find("ERROR: ") != std::string::npos; }

TEST_F(FaultInjection, EveryPoolFailureOfAnEngineStepEndsItCleanly) {
  const qor::ProcStep step = step_of("proc qpo; performance threads cpucount=2; run;");
  EXPECT_GE(fail_each_point(step, Point::Allocation, &out_of_memory), 4);
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &out_of_memory_or_no_start), 2);
}

TEST_F(FaultInjection, EveryFailureOfAThreadedStepEndsItCleanly) {
  const qor::ProcStep step = step_of("proc threaded; performance threads; run;");
  // What the thread pool cannot set up it reports by its status (56), which
  // the step gives as its error.
  const auto out_of_memory_or_pool_status = [](const std::string& log) {
    return out_of_memory(log) || log.find("thread pool ended with status 56") != std::string::npos;
  };
  EXPECT_GE(fail_each_point(step, Point::Allocation, out_of_memory_or_pool_status), 2);
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, out_of_memory_or_pool_status), 1);
  EXPECT_GE(fail_each_point(step, Point::Event, &any_error), 4);
  EXPECT_GE(fail_each_point(step, Point::ThreadStart, &any_error), 2);
  // Event posts: the threaded sweep hands its steps to a crew of puddle jobs
  // without posting events; the thread pool posts its wake and main events,
  // and the host the threads' end events. A lost wake post at the shutdown
  // or a lost end post must not leave a thread waiting.
  EXPECT_GE(fail_each_point(step, Point::Post, &any_error), 4);
}

// A step whose own task pool cannot be made ends with the out-of-memory
// report instead of running without it.
TEST_F(FaultInjection, NoTaskPoolEndsTheStepOutOfMemory) {
  const qor::ProcStep step = step_of("proc qpo; performance threads; run;");
  session_.arm_step_failure(Point::PoolCreation, 1);
  const qor::StepOutcome out = qor::run_step(session_, step);
  EXPECT_TRUE(session_.step_failure_reached());
  EXPECT_TRUE(out.failed);
  EXPECT_EQ(out.error_code, 1016);
  EXPECT_FALSE(session_.in_step());
  EXPECT_FALSE(qor::run_step(session_, step).failed);
}

// --- KORVEL and QPO steps on a stored model --------------------------------------

constexpr const char* kKorvelStep =
    "proc korvel data=d.warpbreaks store=s.keep; class wool tension;"
    " model breaks = wool tension; run;";

// Every reachable point of a sweep, or every stride-th one: the full sweeps
// of the larger steps take minutes and run in the sanitizer builds (or with
// KELVORIN_FULL_FAULT_SWEEP set); the other builds sample them.
int64_t sweep_stride(int64_t sampled) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 1;
#else
  return std::getenv("KELVORIN_FULL_FAULT_SWEEP") != nullptr ? 1 : sampled;
#endif
}

class StoredModelFaults : public FaultInjection {
 protected:
  void SetUp() override {
    FaultInjection::SetUp();
    dir_ = kelvorin_test::fresh_directory(
        std::string("fault_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::copy_file(
        std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/warpbreaks_lm.csv",
        dir_ + "/warpbreaks.csv");
    ASSERT_EQ(qor::assign_library(session_, "D", dir_), "");
    ASSERT_EQ(qor::assign_library(session_, "S", dir_), "");
    store_ = dir_ + "/keep.qis";
  }
  void threads(bool on) { session_.set_option("THREADS", on ? "1" : "0"); }

  std::string dir_;
  std::string store_;
};

// Without threads every allocation of KORVEL, of the engine and of the
// model-building routines it calls is checked: the step ends out of memory,
// or with its own error, and leaves the store as it was.
TEST_F(StoredModelFaults, EveryAllocationOfASerialKorvelStepEndsItCleanly) {
  threads(false);
  const qor::ProcStep step = step_of(kKorvelStep);
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, {store_}), 50);
}

// With threads on, a failure at any point of a worker (its events, posts,
// thread, pools) ends the step with an error and the store is not kept.
TEST_F(StoredModelFaults, EveryFailureOfAThreadedKorvelStepEndsItCleanly) {
  threads(true);
  const qor::ProcStep step = step_of(kKorvelStep);
  EXPECT_GE(fail_each_point(step, Point::Event, &any_error, {store_, sweep_stride(5), true}), 4);
  EXPECT_GE(fail_each_point(step, Point::Post, &any_error, {store_, sweep_stride(5), true}), 4);
  EXPECT_GE(fail_each_point(step, Point::ThreadStart, &any_error, {store_, 1, true}), 2);
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, {store_, 1, true}), 10);
}

// The same for every allocation of the threaded step (a test of its own:
// the full sweep under the sanitizers takes minutes).
TEST_F(StoredModelFaults, EveryAllocationOfAThreadedKorvelStepEndsItCleanly) {
  threads(true);
  const qor::ProcStep step = step_of(kKorvelStep);
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, {store_, sweep_stride(25), true}),
            50);
}

// An EFFECTPLOT statement: every allocation after those of the same step
// without it (the fit's) ends the step with its error -- the engine's
// out-of-memory report, never a crash or a success -- and releases what the
// statement's builder and jitter stream held; so does every pool creation
// of the step (or it is recovered with the listing of a normal run).
TEST_F(StoredModelFaults, EveryFailureOfAnEffectPlotEndsItsStepCleanly) {
  threads(false);
  const std::string fit =
      "proc korvel data=d.warpbreaks; class wool tension; model breaks = wool tension;";
  const qor::ProcStep plain = step_of(fit + " run;");
  const qor::ProcStep plot = step_of(
      fit + " effectplot interaction(x=tension sliceby=wool) / clm obs jitter seed=7; run;");
  const int64_t before = points_of(plain, Point::Allocation);
  const int64_t total = points_of(plot, Point::Allocation);
  EXPECT_GE(total - before, 4);
  Sweep how;
  how.first = before + 1;
  EXPECT_EQ(fail_each_point(plot, Point::Allocation, &out_of_memory, how), total);
  // A step without its statement pool runs no statement and says so in an
  // error.
  Sweep pools;
  pools.may_recover = true;
  EXPECT_GE(fail_each_point(plot, Point::PoolCreation, &any_error, pools), 6);
}

// QPO reading the stored model: every failure ends the step with an error
// (or is recovered with the listing of a normal run); the store it reads does
// not change.
TEST_F(StoredModelFaults, EveryFailureOfAQpoStepEndsItCleanly) {
  threads(true);
  run_normally(step_of(kKorvelStep));
  const qor::ProcStep step =
      step_of("proc qpo instore=s.keep; show parameters fitstats; performance threads; run;");
  const Sweep how{store_, 1, true};
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, how), 20);
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, how), 2);
  EXPECT_GE(fail_each_point(step, Point::Event, &any_error, how), 0);
  EXPECT_GE(fail_each_point(step, Point::Post, &any_error, how), 0);
  EXPECT_GE(fail_each_point(step, Point::ThreadStart, &any_error, how), 0);
}

// --- BY groups ---------------------------------------------------------------------

// A fit of two BY groups (wool A, then B), each with its LS-means.
constexpr const char* kByGroupFit =
    "proc korvel data=d.warpbreaks store=s.w; by wool; class tension;"
    " model breaks = tension; lsmeans tension; run;";

// Whether the log names a failure between BY groups (a group's pools, or
// its BY line).
bool names_a_by_group_failure(const std::string& log) {
  return log.find("the memory pools of BY group ") != std::string::npos ||
         log.find("ERROR: Out of memory: the BY line \"wool=") != std::string::npos;
}

// The group whose pools a failure between BY groups could not make, as the
// log names it (0: none named), and the group of the last BY line of the
// listing (wool=A is group 1, wool=B group 2; 0: none).
struct PoolFailureGroups {
  int named = 0;
  int shown = 0;
};
PoolFailureGroups pool_failure_groups(const std::string& log, const std::string& listing) {
  PoolFailureGroups g;
  const std::string named = "the memory pools of BY group ";
  if (const size_t at = log.find(named); at != std::string::npos) {
    g.named = std::atoi(log.c_str() + at + named.size());
  }
  if (const size_t at = listing.rfind("wool=");
      at != std::string::npos && at + 5 < listing.size()) {
    g.shown = listing[at + 5] - 'A' + 1;
  }
  return g;
}

// Every pool creation of a BY-group fit fails in turn: the step ends with an
// error or gives the listing of a normal run. A failed step that does not
// say it saved the model (a statement's error keeps it) leaves the store as
// it was. A pool of the second group that cannot be made ends the step
// naming it, never running that group's fit and statements on the first
// group's freed members (LS-means "Non-est").
TEST_F(StoredModelFaults, EveryPoolFailureOfAByGroupFitEndsItCleanly) {
  threads(false);
  const qor::ProcStep step = step_of(kByGroupFit);
  const std::string store = dir_ + "/w.qis";
  int named = 0;
  std::string stored;
  Sweep how;
  how.may_recover = true;
  how.before = [&] { stored = kelvorin_test::read_file(store); };
  how.after = [&](bool failed, const std::string& log) {
    if (!failed) return;
    if (names_a_by_group_failure(log)) ++named;
    if (log.find("saved its model") == std::string::npos) {
      EXPECT_TRUE(kelvorin_test::read_file(store) == stored) << "the store changed\n" << log;
    }
  };
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, how), 20);
  EXPECT_GE(named, 1);
}

// A group's memory pools that cannot be made, in the fit of two BY groups or
// in a QPO step on its store: the error names the group whose BY line the
// listing shows last, with nothing under it (the first group too, where
// there is no group before it), never "the next BY group"; a step without
// BY groups names the model's pools. Each group is named by some failure.
TEST_F(StoredModelFaults, APoolFailureBetweenByGroupsNamesTheGroupOfTheLastByLine) {
  threads(false);
  run_normally(step_of(kByGroupFit));
  run_normally(step_of(kKorvelStep));
  const struct {
    const char* program;
    bool by_groups;
  } steps[] = {{kByGroupFit, true},
               {"proc qpo instore=s.w; lsmeans tension; run;", true},
               {"proc qpo instore=s.keep; lsmeans tension; run;", false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.program);
    std::set<int> named;
    Sweep how;
    how.may_recover = true;
    how.after = [&](bool failed, const std::string& log) {
      EXPECT_EQ(log.find("next BY group"), std::string::npos) << log;
      if (!failed) return;
      const PoolFailureGroups g = pool_failure_groups(log, last_listing());
      if (!step.by_groups) {
        EXPECT_EQ(g.named, 0) << log;
        EXPECT_EQ(log.find("BY group"), std::string::npos) << log;
        return;
      }
      if (g.named == 0) return;
      EXPECT_EQ(g.named, g.shown) << log << last_listing();
      named.insert(g.named);
    };
    EXPECT_GE(fail_each_point(step_of(step.program), Point::PoolCreation, &any_error, how), 2);
    if (step.by_groups) {
      EXPECT_EQ(named, (std::set<int>{1, 2}));
    }
  }
}

// The tables and plot data of a step's document, by BY line and name, each
// as its CSV text.
std::multimap<std::pair<std::string, std::string>, std::string> tables_of(
    const qor::output::Document& document) {
  std::multimap<std::pair<std::string, std::string>, std::string> out;
  std::function<void(const qor::output::Node&)> walk = [&](const qor::output::Node& node) {
    if (node.kind == qor::output::Node::Kind::Table) {
      out.emplace(std::make_pair(node.by_line, node.name), qor::output::table_csv(node));
    }
    for (const auto& child : node.children) walk(*child);
  };
  walk(document.root);
  return out;
}

// Every pool creation of a QPO step on a store of two BY groups: a group
// whose model cannot be read, or whose statements cannot start, runs no
// statement, and the error says which group and why (out of memory); the
// other group's LS-means are shown when the step goes on to it, and no
// error says that no statement of the step ran.
TEST_F(StoredModelFaults, APoolFailureInAQpoByGroupNamesTheGroupAndTheCause) {
  threads(false);
  run_normally(step_of(kByGroupFit));
  const qor::ProcStep step = step_of("proc qpo instore=s.w; lsmeans tension; run;");
  std::set<std::string> named;
  Sweep how;
  how.may_recover = true;
  how.after = [&](bool failed, const std::string& log) {
    if (!failed) return;
    std::set<std::string> shown;
    for (const auto& [key, csv] : tables_of(*session_.output().documents().back())) {
      if (key.second == "LSMeans") shown.insert(key.first);
    }
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ERROR", 0) != 0) continue;
      EXPECT_EQ(line.find("no statement"), std::string::npos) << log;
      if (line.find("not run") == std::string::npos) continue;
      const size_t at = line.find("BY group ");
      ASSERT_NE(at, std::string::npos) << log;
      const std::string group = line.substr(at + 9, 1);
      const std::string by_line = group == "1" ? "wool=A" : "wool=B";
      EXPECT_TRUE(line.find("out of memory") != std::string::npos ||
                  line.find("Out of memory") != std::string::npos)
          << log;
      EXPECT_EQ(shown.count(by_line), 0u) << log;
      if (group == "1") {
        EXPECT_EQ(shown.count("wool=B"), 1u) << log;
      }
      named.insert(group);
    }
  };
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, how), 10);
  EXPECT_EQ(named, (std::set<std::string>{"1", "2"}));
}

// The same for every allocation of a QPO step that draws an effect plot of
// each stored BY group: a BY line that cannot be placed in the titles ends
// the step with an error naming it, rather than leave its group's tables and
// graph under the previous group's BY line (or none).
TEST_F(StoredModelFaults, EveryAllocationFailureOfAByGroupPlotKeepsItsByLines) {
  threads(false);
  run_normally(step_of(kByGroupFit));
  const qor::ProcStep step =
      step_of("proc qpo instore=s.w; effectplot interaction(x=tension); run;");
  int named = 0;
  Sweep how{dir_ + "/w.qis", 1, true};
  how.after = [&named](bool failed, const std::string& log) {
    if (failed && names_a_by_group_failure(log)) ++named;
  };
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, how), 50);
  EXPECT_GE(named, 2);  // the BY line of each group
}

// SCORE on a stored model with classification inputs reads them into a
// record of the host's default pool: a failure at any allocation of the step
// releases it with the rest (expect_released: no block left behind).
TEST_F(StoredModelFaults, EveryAllocationFailureOfAScoreOnAStoreReleasesItsRecords) {
  threads(false);
  run_normally(step_of(kKorvelStep));
  const qor::ProcStep step =
      step_of("proc qpo instore=s.keep; score data=d.warpbreaks out=s.sc predicted; run;");
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, {store_, 1, true}), 20);
}

// --- a BY group's later statements after a failed SCORE ----------------------------

// SCORE on a store of two BY groups scores both groups' rows in the first
// group and then reads that group's model again. Where that read fails, the
// group's later statements must not run on what is in memory -- the first
// group's coefficients on the second group's centre and scale of the
// standardized polynomial, which gave results unlike either fit's -- and
// the log names each statement not run. So every pool creation of the step
// fails in turn: each table the step still shows is that of the run without
// a failure, for the same BY group.
TEST_F(StoredModelFaults, AGroupsLaterStatementsRunOnItsOwnModelOrNotAtAll) {
  threads(false);
  {
    std::ofstream data(dir_ + "/poly.csv");
    data << "g,x,y\n";
    const double a[] = {2, 3, 5, 9, 14, 20};
    for (int i = 0; i < 6; ++i) data << "A," << i + 1 << "," << a[i] << "\n";
    for (int x = 21; x <= 36; ++x)
      data << "B," << x << "," << std::pow(x - 20, 1.5) + x % 3 << "\n";
  }
  run_normally(
      step_of("proc korvel data=d.poly store=s.poly; by g;"
              " effect p = poly(x / degree=2 standardize); model y = p; run;"));
  const qor::ProcStep step = step_of(
      "proc qpo instore=s.poly; score data=d.poly out=s.scored predicted;"
      " estimate 'p at 2' p [1, 2]; effectplot fit(x=x); run;");
  run_normally(step);
  const auto normal = tables_of(*session_.output().documents().back());
  ASSERT_EQ(normal.count({"g=A", "Estimates"}), 1u);
  int not_read_again = 0;
  Sweep how{dir_ + "/poly.qis", 1, true};
  how.after = [&](bool failed, const std::string& log) {
    if (!failed) return;
    for (const auto& [key, csv] : tables_of(*session_.output().documents().back())) {
      bool found = false;
      for (auto [at, end] = normal.equal_range(key); at != end && !found; ++at) {
        found = at->second == csv;
      }
      EXPECT_TRUE(found) << key.first << " " << key.second << " is not the normal run's:\n"
                         << csv << log;
    }
    if (log.find("could not be read again") == std::string::npos) return;
    ++not_read_again;
    EXPECT_NE(log.find("after the SCORE statement at line 1 scored the other groups"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The ESTIMATE statement at line 1 is not run"), std::string::npos) << log;
    EXPECT_NE(log.find("The EFFECTPLOT statement at line 1 is not run"), std::string::npos) << log;
  };
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, how), 10);
  EXPECT_GE(not_read_again, 1);
}

// --- every failure of a QPO step that holds every post-fit statement ----------------

// The stored model: two-way with interaction.
constexpr const char* kInteractionFit =
    "proc korvel data=d.warpbreaks store=s.full; class wool tension;"
    " model breaks = wool tension wool*tension; run;";

// Every post-fit statement on the stored model, SCORE writing OUT= and CODE a
// file; the simulated adjustment runs on threads of its own.
constexpr const char* kEveryStatementStep =
    "proc qpo instore=s.full;"
    " performance threads cpucount=2;"
    " show parameters fitstats;"
    " test wool tension wool*tension;"
    " lsmeans wool*tension / diff adjust=tukey cl;"
    " lsmeans tension / diff adjust=simulate(nsamp=2000 seed=3) lines;"
    " slice wool*tension / sliceby=wool diff;"
    " lsmestimate tension 'L-M' 1 -1 0, 'L-H' 1 0 -1 / adjust=bon joint;"
    " lsmestimate wool [1, 1] [-1, 2];"
    " estimate 'A-B' wool 1 -1 / cl;"
    " score data=d.warpbreaks out=s.sc predicted stderr;"
    " effectplot interaction(x=tension sliceby=wool) / clm;"
    " code file=codef;"
    " run;";

class EveryStatementFaults : public StoredModelFaults {
 protected:
  void SetUp() override {
    StoredModelFaults::SetUp();
    threads(true);
    session_.symbols().values["_TESTTHREADLSMSIM"] = "1";
    ASSERT_EQ(qor::assign_fileref(session_, "CODEF", dir_ + "/code.txt"), "");
    run_normally(step_of(kInteractionFit));
    full_store_ = dir_ + "/full.qis";
  }

  // What the step leaves: its listing and its two files.
  struct Made {
    std::string listing;
    std::string scores;
    std::string code;
  };
  Made made() {
    return {last_listing(), kelvorin_test::read_file(dir_ + "/sc.csv"),
            kelvorin_test::read_file(dir_ + "/code.txt")};
  }
  void write_old_files() {
    for (const char* name : {"/sc.csv", "/code.txt"}) {
      std::ofstream(dir_ + name, std::ios::binary) << "old\n";
    }
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
    }
    return out;
  }

  // The sweep's checks of each failed step: one that ends without an error
  // made all of its output; one that fails leaves each file as it was or
  // whole; neither leaves a temporary file or a multiple-comparison object.
  Sweep checked(const Made& normal, int64_t stride) {
    Sweep how{full_store_, stride, true};
    how.before = [this] { write_old_files(); };
    how.after = [this, normal](bool failed, const std::string& log) {
      const Made now = made();
      if (!failed) {
        EXPECT_TRUE(now.listing == normal.listing && now.scores == normal.scores &&
                    now.code == normal.code)
            << log;
      } else {
        EXPECT_TRUE(now.scores == "old\n" || now.scores == normal.scores) << log;
        EXPECT_TRUE(now.code == "old\n" || now.code == normal.code) << log;
      }
      EXPECT_TRUE(temporaries().empty()) << log;
      EXPECT_EQ(qor::mclsm::mc_host().live_objects.load(), 0) << log;
      EXPECT_EQ(qor::mclsm::mc_host().loads.load(), qor::mclsm::mc_host().unloads.load()) << log;
    };
    return how;
  }

  std::string full_store_;
};

// The sweep of every kind of failure over the step. The sampled sweep of
// make test fails every 7th allocation and every other point; with
// KELVORIN_FULL_FAULT_SWEEP set every point is failed (minutes).
TEST_F(EveryStatementFaults, EveryFailureEndsInAnErrorOrAWholeResult) {
  const qor::ProcStep step = step_of(kEveryStatementStep);
  write_old_files();
  run_normally(step);
  const Made normal = made();
  ASSERT_NE(normal.scores, "old\n");
  ASSERT_NE(normal.code, "old\n");
  const bool full = std::getenv("KELVORIN_FULL_FAULT_SWEEP") != nullptr;
  EXPECT_GE(fail_each_point(step, Point::Allocation, &any_error, checked(normal, full ? 1 : 7)),
            400);
  EXPECT_GE(fail_each_point(step, Point::PoolCreation, &any_error, checked(normal, 1)), 20);
  // On a model this small the statements do their work on the step's own
  // thread (the simulation's named pool is its only threaded part): these
  // sweeps reach few points or none, and check those they reach.
  EXPECT_GE(fail_each_point(step, Point::Event, &any_error, checked(normal, 1)), 0);
  EXPECT_GE(fail_each_point(step, Point::Post, &any_error, checked(normal, 1)), 0);
  EXPECT_GE(fail_each_point(step, Point::ThreadStart, &any_error, checked(normal, 1)), 0);
}

}  // namespace
