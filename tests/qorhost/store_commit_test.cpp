// When a fitting step's store is committed: with the last BY group's model,
// before the post-fit statements are bound and run. At that moment the store
// is whole on disk and its journal gone, so that a process killed during a
// statement leaves the new store; before it (the statements of an earlier BY
// group) the store is not yet written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/procs/engine_procedure.h"
#include "qorhost/program.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

// The store file as another process finds it at one moment.
struct OnDisk {
  bool journal = false;    // a journal lies beside it
  int64_t by_groups = -1;  // its "By.n" directories; -1: no store can be read
};

OnDisk look_at(const std::string& path) {
  OnDisk seen;
  seen.journal = fs::exists(path + "-journal");
  sqlite3* db = nullptr;
  if (fs::exists(path) && fs::file_size(path) > 0 &&
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entry WHERE name LIKE 'By.%' AND kind = 4", -1,
                           &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      seen.by_groups = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close_v2(db);
  return seen;
}

class StoreCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::register_builtin_procedures();
    kelvorin_test::start_static_module(session_);
    dir_ = kelvorin_test::fresh_directory(
        std::string("store_commit_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::copy_file(std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/warpbreaks_lm.csv",
                  dir_ + "/warpbreaks.csv");
    ASSERT_EQ(qor::assign_library(session_, "D", dir_), "");
    // What another process finds each time the statements of a BY group
    // are bound, just before they run.
    qor::set_binding_observer([this](const StatementNode*, const ModelDescription*) {
      seen_.push_back(look_at(store_));
    });
  }
  void TearDown() override { qor::set_binding_observer(nullptr); }

  bool run(const std::string& program) {
    const auto items = qor::parse_program(program);
    EXPECT_EQ(items.size(), 1u);
    return !qor::run_step(session_, std::get<qor::ProcStep>(items.front())).failed;
  }

  qor::Session session_;
  std::string dir_;
  std::string store_ = "";
  std::vector<OnDisk> seen_;
};

TEST_F(StoreCommit, TheStoreIsWholeOnDiskBeforeTheLastGroupsStatementsRun) {
  store_ = dir_ + "/w.qis";
  // One group, then two: the second group's statements find both groups'
  // models committed, the first group's no store at all (the step may still
  // fail in a later group's fit).
  ASSERT_TRUE(
      run("proc korvel data=d.warpbreaks store=d.w; class tension;"
          " model breaks = tension; lsmeans tension; run;"));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_FALSE(seen_[0].journal);
  EXPECT_EQ(seen_[0].by_groups, 0);  // a model without BY groups lies in the root
  fs::remove(store_);
  seen_.clear();
  ASSERT_TRUE(
      run("proc korvel data=d.warpbreaks store=d.w; by wool; class tension;"
          " model breaks = tension; lsmeans tension; run;"));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].by_groups, -1);
  EXPECT_FALSE(seen_[1].journal);
  EXPECT_EQ(seen_[1].by_groups, 2);
  EXPECT_EQ(look_at(store_).by_groups, 2);
}

// A statement that fails after the commit does not undo it, and its end
// leaves no journal: the store is the new one whole.
TEST_F(StoreCommit, AFailingStatementAfterTheCommitKeepsTheStore) {
  store_ = dir_ + "/w.qis";
  ASSERT_FALSE(
      run("proc korvel data=d.warpbreaks store=d.w; by wool; class tension;"
          " model breaks = tension; estimate 'bad' tension [1, 4]; run;"));
  const OnDisk after = look_at(store_);
  EXPECT_FALSE(after.journal);
  EXPECT_EQ(after.by_groups, 2);
}

}  // namespace
