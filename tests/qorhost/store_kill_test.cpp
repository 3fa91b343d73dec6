// qor killed with SIGKILL while it writes a store, at each point where it
// changes the store's files: opening them, the first and last write of each
// run of writes, every sync, truncation and removal (a preloaded library,
// tests/preload/store_io_kill.cpp, counts those calls and kills the process
// just before the chosen one). The next run that opens the store finds it as
// a killed writer must leave it: a first store either whole or not there at
// all (no empty file that later steps call being written), a rewritten store
// either the old one byte for byte or the new one whole, and beside either no
// journal, since SQLite played back what a killed writer's journal held and
// the open removed what it did not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::CommandResult;
using kelvorin_test::read_file;
using kelvorin_test::run_command;

class StoreKill : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kelvorin_test::fresh_directory(
        std::string("store_kill_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Two data sets of a price on a size and a class of five levels, told
    // apart by their estimates.
    for (const char* name : {"a", "b"}) {
      std::ofstream out(dir_ + "/" + name + ".csv");
      out << "y,x,g\n";
      const double shift = name[0] == 'a' ? 0.0 : 3.0;
      for (int i = 0; i < 300; ++i) {
        out << shift + 0.5 * i + std::sin(i) << "," << i << ",g" << i % 5 << "\n";
      }
    }
  }
  std::string path(const std::string& store) const { return dir_ + "/" + store + ".qis"; }
  std::string journal(const std::string& store) const { return path(store) + "-journal"; }
  // KORVEL fits data set `data` and stores the model as LAB.<store>; env
  // comes before the command.
  CommandResult store(const std::string& data, const std::string& store, const std::string& env) {
    return fit("proc korvel data=lab." + data + " store=lab." + store +
                   " noprint; class g; model y = x g; run;",
               env);
  }
  // Runs the program of a fitting step; env comes before the command.
  CommandResult fit(const std::string& program, const std::string& env) {
    const std::string file = dir_ + "/fit.qor";
    std::ofstream(file) << program << "\n";
    return run_command(env + std::string(QOR_BINARY) + " --library LAB=" + dir_ + " " + file);
  }
  // The estimates of the stored model as QPO lists them; empty (and the
  // step's log in *log) when the store cannot be read.
  std::string estimates(const std::string& store, std::string* log = nullptr) {
    return read(store, "show parameters;", "Parameter Estimates", log);
  }
  // What QPO lists from the stored model with the statements, from the
  // first line that holds `from`; empty (and the step's log in *log) when
  // the store cannot be read.
  std::string read(const std::string& store, const std::string& statements, const char* first,
                   std::string* log = nullptr) {
    const std::string file = dir_ + "/read.qor";
    std::ofstream(file) << "proc qpo instore=lab." << store << "; " << statements << " run;\n";
    const CommandResult r =
        run_command(std::string(QOR_BINARY) + " --library LAB=" + dir_ + " " + file);
    if (log != nullptr) *log = r.output;
    const size_t from = r.output.find(first);
    const size_t to = r.output.find("NOTE: PROCEDURE QPO");
    if (r.status != 0 || from == std::string::npos || to == std::string::npos) return "";
    return r.output.substr(from, to - from);
  }
  // The calls that change the store's files as writing LAB.<store> from
  // `data` makes them, one letter each (store_io_kill.cpp).
  std::string calls(const std::string& data, const std::string& store) {
    return calls_of([&](const std::string& env) { return this->store(data, store, env); });
  }
  template <class Run>
  std::string calls_of(Run run) {
    const std::string log = dir_ + "/calls.txt";
    fs::remove(log);
    const CommandResult r = run(preload() + "STORE_IO_LOG=" + log + " ");
    EXPECT_EQ(r.status, 0) << r.output;
    return read_file(log);
  }
  // The environment that preloads the library; under the address sanitizer
  // the library comes before its runtime.
  static std::string preload() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string("LD_PRELOAD=") + STORE_IO_KILL_LIBRARY +
           " ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) +
           "verify_asan_link_order=0 ";
  }
  // Writes LAB.<store> from `data` and kills the run just before call n.
  void store_killed_at(const std::string& data, const std::string& store, size_t n) {
    expect_killed(this->store(data, store, kill_at(n)));
  }
  static std::string kill_at(size_t n) {
    return preload() + "STORE_IO_KILL_AT=" + std::to_string(n) + " ";
  }
  static void expect_killed(const CommandResult& r) {
    // The shell says 137 for a command killed by SIGKILL.
    EXPECT_TRUE(r.status == 137 || r.status == -1) << "not killed: " << r.status << r.output;
  }

  std::string dir_;
};

// The calls to kill at (1 the first): every call but a write, and the first
// and last of each run of writes to one file.
std::vector<size_t> kill_points(const std::string& calls) {
  std::set<size_t> points;
  for (size_t i = 0; i < calls.size(); ++i) {
    const char c = calls[i];
    const bool write = c == 'W' || c == 'w';
    const bool run_starts = i == 0 || calls[i - 1] != c;
    const bool run_ends = i + 1 == calls.size() || calls[i + 1] != c;
    if (!write || run_starts || run_ends) points.insert(i + 1);
  }
  return {points.begin(), points.end()};
}

// The commit: the store's journal removed after the store's pages are written.
size_t commit_call(const std::string& calls) { return calls.rfind('d') + 1; }

TEST_F(StoreKill, AKilledFirstStoreIsWholeOrLeavesNoFile) {
  const std::string list = calls("a", "first");
  ASSERT_NE(list.find('d'), std::string::npos) << list;
  const std::string whole = estimates("first");
  ASSERT_FALSE(whole.empty());
  const size_t commit = commit_call(list);
  for (const size_t n : kill_points(list)) {
    SCOPED_TRACE("killed before call " + std::to_string(n) + " of " + list);
    fs::remove(path("first"));
    fs::remove(journal("first"));
    store_killed_at("a", "first", n);
    std::string log;
    const std::string read = estimates("first", &log);
    if (n > commit) {
      EXPECT_EQ(read, whole) << log;
    } else {
      EXPECT_TRUE(read.empty()) << read;
      EXPECT_EQ(log.find("the file is empty"), std::string::npos) << log;
      EXPECT_FALSE(fs::exists(path("first"))) << fs::file_size(path("first")) << " bytes";
    }
    EXPECT_FALSE(fs::exists(journal("first")));
  }
  // After the last kill a step stores the model whole.
  ASSERT_EQ(store("a", "first", "").status, 0);
  EXPECT_EQ(estimates("first"), whole);
}

TEST_F(StoreKill, AKilledRewriteLeavesTheOldStoreOrTheNewOneAndNoJournal) {
  ASSERT_EQ(store("a", "re", "").status, 0);
  const std::string old_bytes = read_file(path("re"));
  const std::string old_estimates = estimates("re");
  const std::string list = calls("b", "re");
  ASSERT_NE(list.find('d'), std::string::npos) << list;
  const std::string new_estimates = estimates("re");
  ASSERT_FALSE(old_estimates.empty());
  ASSERT_NE(new_estimates, old_estimates);
  const size_t commit = commit_call(list);
  bool journal_left = false;
  for (const size_t n : kill_points(list)) {
    SCOPED_TRACE("killed before call " + std::to_string(n) + " of " + list);
    fs::remove(journal("re"));
    std::ofstream(path("re"), std::ios::binary | std::ios::trunc) << old_bytes;
    store_killed_at("b", "re", n);
    journal_left = journal_left || fs::exists(journal("re"));
    std::string log;
    const std::string read = estimates("re", &log);
    if (n > commit) {
      EXPECT_EQ(read, new_estimates) << log;
    } else {
      EXPECT_EQ(read, old_estimates) << log;
      EXPECT_TRUE(read_file(path("re")) == old_bytes) << "the old store's bytes changed";
    }
    EXPECT_FALSE(fs::exists(journal("re")));
  }
  // Some kills left a journal for the next open to deal with.
  EXPECT_TRUE(journal_left);
}

// With BY groups the store is committed once the last group's model is
// stored, before that group's statements; what those statements write to the
// store afterwards (the estimability basis an LSMEANS sweeps) waits for the
// step's end. A process killed in between leaves the committed store, whose
// last group lacks what the earlier groups' statements wrote: it reads, and
// gives what the whole store gives.
TEST_F(StoreKill, AKillDuringTheLastGroupsStatementsLeavesAStoreThatReads) {
  {
    std::ofstream out(dir_ + "/by.csv");
    out << "s,y,x,g\n";
    for (int i = 0; i < 60; ++i) {
      out << (i < 30 ? "p" : "q") << "," << 0.5 * i + std::sin(i) << "," << i % 13 << ",g" << i % 3
          << "\n";
    }
  }
  const std::string program =
      "proc korvel data=lab.by store=lab.grouped noprint; by s; class g; model y = x g;"
      " lsmeans g; run;";
  const std::string statements = "lsmeans g / diff; estimate 'x' x 1;";
  const std::string list = calls_of([&](const std::string& env) { return fit(program, env); });
  const size_t first_commit = list.find('d') + 1;
  ASSERT_GT(first_commit, 0u) << list;
  ASSERT_LT(first_commit, commit_call(list)) << "no write after the first commit: " << list;
  const std::string whole = read("grouped", statements, "Least Squares Means");
  ASSERT_FALSE(whole.empty());
  for (const size_t n : kill_points(list)) {
    if (n <= first_commit) continue;
    SCOPED_TRACE("killed before call " + std::to_string(n) + " of " + list);
    fs::remove(path("grouped"));
    fs::remove(journal("grouped"));
    expect_killed(fit(program, kill_at(n)));
    std::string log;
    EXPECT_EQ(read("grouped", statements, "Least Squares Means", &log), whole) << log;
    EXPECT_FALSE(fs::exists(journal("grouped")));
  }
}

}  // namespace
