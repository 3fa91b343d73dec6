// Stores written by steps of qor programs: a step's store is kept only when
// the step ends without an error and is otherwise left byte for byte as it
// was (no file when the step made it) -- with two writers racing, after a
// writer killed in its transaction, with WORK on another file system, with
// readers polling while a step writes -- and the WORK folders of runs that
// were killed are removed when a run starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorhost/session.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::CommandResult;
using kelvorin_test::read_file;
using kelvorin_test::run_command;

class StoreSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kelvorin_test::fresh_directory(
        std::string("store_steps_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Three models of y on x, told apart by their estimates.
    write_data("a", 1.0, 2.0, 4);
    write_data("b", 5.0, 3.0, 5);
    write_data("c", -2.0, 0.5, 6);
    // Two BY groups; the second has one level of g, which ends the step
    // after the first group was fitted and stored.
    std::ofstream(dir_ + "/groups.csv") << "b,g,y,x\n"
                                           "1,u,1.5,1\n"
                                           "1,v,2.5,2\n"
                                           "1,u,3.0,3\n"
                                           "1,v,3.5,4\n"
                                           "2,u,4.5,4\n"
                                           "2,u,5.5,5\n";
  }
  // y = a + b x plus a small wobble, for x = 1..n.
  void write_data(const std::string& name, double a, double b, int n) {
    std::ofstream out(dir_ + "/" + name + ".csv");
    out << "y,x\n";
    for (int x = 1; x <= n; ++x) out << a + b * x + (x % 2 == 0 ? 0.25 : -0.25) << "," << x << "\n";
  }
  std::string qor(const std::string& program, const std::string& env = "") {
    const std::string file = dir_ + "/prog" + std::to_string(++programs_) + ".qor";
    std::ofstream(file) << program << "\n";
    return env + std::string(QOR_BINARY) + " --library LAB=" + dir_ + " " + file;
  }
  CommandResult run(const std::string& program, const std::string& env = "") {
    return run_command(qor(program, env));
  }
  // Fits data set `data` and stores the model as LAB.<store>.
  std::string fit(const std::string& data, const std::string& store) {
    return "proc korvel data=lab." + data + " store=lab." + store + "; model y = x; run;";
  }
  // The estimates of the model stored as LAB.<store>, as QPO prints them;
  // empty when it cannot be read.
  std::string estimates(const std::string& store) {
    const CommandResult r = run("proc qpo instore=lab." + store + "; show parameters; run;");
    const size_t from = r.output.find("Parameter Estimates");
    const size_t to = r.output.find("NOTE: PROCEDURE QPO");
    if (r.status != 0 || from == std::string::npos || to == std::string::npos) return "";
    return r.output.substr(from, to - from);
  }
  std::string path(const std::string& store) const { return dir_ + "/" + store + ".qis"; }

  std::string dir_;
  int programs_ = 0;
};

// Runs two commands at the same time.
std::pair<CommandResult, CommandResult> at_once(const std::string& one, const std::string& two) {
  std::pair<CommandResult, CommandResult> r;
  std::thread first([&] { r.first = run_command(one); });
  r.second = run_command(two);
  first.join();
  return r;
}

// The failing steps: a BY group that cannot be fitted after one that was,
// and a step that fails before it fits anything.
const char* const kFailingSteps[] = {
    "proc korvel data=lab.groups store=lab.fit; class g; by b; model y = g x; run;",
    "proc korvel data=lab.a store=lab.fit; model y = nosuch; run;",
};

TEST_F(StoreSteps, AFailingStepLeavesNoNewStoreFileAndAnOldOneByteForByte) {
  for (const char* step : kFailingSteps) {
    SCOPED_TRACE(step);
    // No store before: none after, not even an empty file or a journal.
    fs::remove(path("fit"));
    EXPECT_NE(run(step).status, 0);
    EXPECT_FALSE(fs::exists(path("fit")));
    EXPECT_FALSE(fs::exists(path("fit") + "-journal"));
    // An empty file a killed run left: a failing step that began to write
    // the store takes it away.
    if (step == kFailingSteps[0]) {
      std::ofstream(path("fit")).close();
      EXPECT_NE(run(step).status, 0);
      EXPECT_FALSE(fs::exists(path("fit")));
    }
    // A store: the same bytes after.
    ASSERT_EQ(run(fit("a", "fit")).status, 0);
    const std::string before = read_file(path("fit"));
    EXPECT_NE(run(step).status, 0);
    EXPECT_TRUE(read_file(path("fit")) == before) << "the bytes of the store changed";
    EXPECT_FALSE(fs::exists(path("fit") + "-journal"));
  }
}

// With WORK on another file system nothing of the store goes through WORK:
// a step that fails after the engine wrote its first BY group leaves the old
// store, and a step that succeeds keeps its model.
TEST_F(StoreSteps, WorkOnAnotherFileSystemChangesNothing) {
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string work = "/dev/shm/store_steps_work_" + std::to_string(::getpid());
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string env = "TMPDIR=" + work + " ";
  ASSERT_EQ(run(fit("a", "fit"), env).status, 0);
  const std::string before = read_file(path("fit"));
  const CommandResult failed = run(kFailingSteps[0], env);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(read_file(path("fit")) == before) << "the bytes of the store changed";
  ASSERT_EQ(run(fit("b", "fit"), env).status, 0);
  ASSERT_EQ(run(fit("b", "b"), env).status, 0);
  EXPECT_EQ(estimates("fit"), estimates("b"));
  EXPECT_FALSE(estimates("b").empty());
  // Every run removed its own WORK folder.
  EXPECT_TRUE(fs::is_empty(work));
  fs::remove_all(work);
}

// A writer killed in the middle of its transaction leaves the store with a
// hot journal; a later step that fails after opening the store rolls the
// journal back and leaves the store as it was before the killed writer.
TEST_F(StoreSteps, AFailingStepAfterAKilledWriterLeavesTheStoreSound) {
  ASSERT_EQ(run(fit("a", "fit")).status, 0);
  const std::string before = read_file(path("fit"));
  const std::string a = estimates("fit");
  ASSERT_FALSE(a.empty());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small page cache writes the changed pages into the file before the
    // commit, with the old ones in the journal.
    sqlite3* db = nullptr;
    if (sqlite3_open(path("fit").c_str(), &db) != SQLITE_OK) ::_exit(1);
    const char* writes =
        "PRAGMA cache_size = 2; BEGIN IMMEDIATE;"
        "UPDATE record SET data = randomblob(length(data));"
        "CREATE TABLE filler (x);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
        " INSERT INTO filler SELECT randomblob(1000) FROM n;";
    if (sqlite3_exec(db, writes, nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(2);
    const char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(fs::exists(path("fit") + "-journal"));
  ASSERT_TRUE(read_file(path("fit")) != before) << "the killed writer changed nothing";

  const CommandResult failed = run(kFailingSteps[0]);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(read_file(path("fit")) == before) << "the bytes of the store changed";
  EXPECT_FALSE(fs::exists(path("fit") + "-journal"));
  EXPECT_EQ(estimates("fit"), a);
}

// Two steps writing one store at once: the second waits for the first.
// Whatever the order, every step that says it saved its model did, and the
// store holds the model of a step that saved it -- never the old one, and
// never none.
TEST_F(StoreSteps, TwoWritersRacingLeaveTheModelOfTheOneThatSavedLast) {
  // Larger data sets make each step hold the store for a while.
  write_data("b", 5.0, 3.0, 4000);
  write_data("c", -2.0, 0.5, 4000);
  ASSERT_EQ(run(fit("b", "b")).status, 0);
  ASSERT_EQ(run(fit("c", "c")).status, 0);
  const std::string b = estimates("b");
  const std::string c = estimates("c");
  ASSERT_FALSE(b.empty());
  ASSERT_NE(b, c);
  const std::string writer_b = qor(fit("b", "fit"));
  const std::string writer_c = qor(fit("c", "fit"));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run(fit("a", "fit")).status, 0);
    const auto [rb, rc] = at_once(writer_b, writer_c);
    EXPECT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(rc.status, 0) << rc.output;
    const std::string now = estimates("fit");
    EXPECT_TRUE(now == b || now == c) << now;
  }
  // A step that makes the store and fails, while another waits to write it:
  // the waiting step writes the file that is there when its turn comes.
  const std::string failing = qor(kFailingSteps[0]);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("new store, round " + std::to_string(round));
    fs::remove(path("fit"));
    const auto [rf, rb] = at_once(failing, writer_b);
    EXPECT_EQ(rf.status, 1) << rf.output;
    EXPECT_EQ(rb.status, 0) << rb.output;
    EXPECT_EQ(estimates("fit"), b);
  }
}

// QPO steps read the store again and again while KORVEL steps rewrite it:
// every read sees a whole model (or says the store is being written), and
// no writer fails for the readers.
TEST_F(StoreSteps, ReadersDuringWritesSeeAWholeModelAndWritersCommit) {
  write_data("b", 5.0, 3.0, 3000);
  ASSERT_EQ(run(fit("b", "fit")).status, 0);
  const std::string writer = qor(fit("b", "fit"));
  const std::string reader = qor("proc qpo instore=lab.fit; show parameters; run;");
  std::atomic<bool> writing{true};
  std::vector<CommandResult> reads;
  std::thread readers([&] {
    while (writing) reads.push_back(run_command(reader));
  });
  std::vector<CommandResult> writes;
  for (int i = 0; i < 6; ++i) writes.push_back(run_command(writer));
  writing = false;
  readers.join();
  for (const CommandResult& w : writes) {
    EXPECT_EQ(w.status, 0) << w.output;
    EXPECT_EQ(w.output.find("locked"), std::string::npos) << w.output;
  }
  ASSERT_FALSE(reads.empty());
  for (const CommandResult& r : reads) {
    if (r.status != 0) {
      EXPECT_NE(r.output.find("the store is being written"), std::string::npos) << r.output;
    }
    EXPECT_EQ(r.output.find("not an item store"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("damaged"), std::string::npos) << r.output;
  }
}

// A store name whose file is a symbolic link out of the library is refused:
// a dangling link makes no store where it leads, and a store elsewhere is not
// overwritten.
TEST_F(StoreSteps, AStoreFileThatLinksOutOfTheLibraryIsRefused) {
  const std::string outside = dir_ + "_outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  ASSERT_EQ(run(fit("a", "fit")).status, 0);
  fs::rename(path("fit"), outside + "/fit.qis");
  const std::string other = read_file(outside + "/fit.qis");
  fs::create_symlink(outside + "/fit.qis", path("linked"));
  fs::create_symlink(outside + "/made.qis", path("dangling"));
  for (const char* store : {"linked", "dangling"}) {
    const CommandResult r = run(fit("b", store));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("symbolic link that leads out of its library"), std::string::npos)
        << r.output;
  }
  EXPECT_EQ(read_file(outside + "/fit.qis"), other);
  EXPECT_FALSE(fs::exists(outside + "/made.qis"));
  fs::remove_all(outside);
}

// A store whose path is a folder is neither written nor read: the error names
// the path and says it is a folder, and the folder is left as it was.
TEST_F(StoreSteps, AStorePathThatIsAFolderIsNamedAsOne) {
  fs::create_directories(path("dir") + "/inside");
  const std::string named = "The item store LAB.DIR (file " + path("dir") +
                            ") could not be used: the path is a folder, not a store file.";
  for (const std::string& program :
       {fit("a", "dir"), std::string("proc qpo instore=lab.dir; show parameters; run;")}) {
    const CommandResult r = run(program);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(named), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("disk I/O error"), std::string::npos) << r.output;
  }
  EXPECT_TRUE(fs::is_directory(path("dir") + "/inside"));

  // A folder where the journal of a store goes: the store is not taken for
  // something else, and stays as it was.
  ASSERT_EQ(run(fit("a", "fit")).status, 0);
  const std::string stored = read_file(path("fit"));
  fs::create_directories(path("fit") + "-journal");
  const std::string journal = "The item store LAB.FIT (file " + path("fit") +
                              ") could not be used: its journal path " + path("fit") +
                              "-journal is a folder, not a file.";
  for (const std::string& program :
       {fit("b", "fit"), std::string("proc qpo instore=lab.fit; show parameters; run;")}) {
    const CommandResult r = run(program);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(journal), std::string::npos) << r.output;
  }
  EXPECT_EQ(read_file(path("fit")), stored);
}

// The WORK folders a run finds: only this user's directories named by the
// pattern of a run whose process is gone are removed.
TEST(WorkFolders, OnlyTheFoldersOfRunsThatAreGoneAreRemoved) {
  const std::string parent = kelvorin_test::fresh_directory("work_folders");
  // A process that has ended: a child that exited and was waited for.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  for (const std::string& name :
       std::vector<std::string>{"qorwork-" + dead + "-aB3xYz", "qorwork-" + alive + "-aB3xYz",
                                "qorwork-aB3xYz", "qorwork-" + dead + "-aB3",
                                "qorwork-" + dead + "-aB3x.z", "other-" + dead + "-aB3xYz"}) {
    fs::create_directories(parent + "/" + name + "/inner");
    std::ofstream(parent + "/" + name + "/inner/data.csv") << "x\n1\n";
  }
  // A link named as a dead run's folder is not followed or removed, and a
  // file of that name is not a folder.
  fs::create_directories(parent + "/target");
  fs::create_directory_symlink(parent + "/target", parent + "/qorwork-" + dead + "-linkd0");
  std::ofstream(parent + "/qorwork-" + dead + "-file00") << "x";

  EXPECT_EQ(qor::remove_dead_work_folders(parent), 1);
  EXPECT_FALSE(fs::exists(parent + "/qorwork-" + dead + "-aB3xYz"));
  for (const std::string& name : std::vector<std::string>{
           "qorwork-" + alive + "-aB3xYz", "qorwork-aB3xYz", "qorwork-" + dead + "-aB3",
           "qorwork-" + dead + "-aB3x.z", "other-" + dead + "-aB3xYz", "target",
           "qorwork-" + dead + "-linkd0", "qorwork-" + dead + "-file00"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(parent + "/" + name))) << name;
  }
  // A run started with this temporary directory cleans up, and leaves no
  // folder of its own.
  fs::create_directories(parent + "/qorwork-" + dead + "-zZ9yY8");
  const CommandResult r = run_command("echo 'proc qpo; run;' | TMPDIR=" + parent + " " +
                                      std::string(QOR_BINARY) + " -");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(parent + "/qorwork-" + dead + "-zZ9yY8"));
  size_t runs = 0;
  for (const auto& e : fs::directory_iterator(parent)) {
    runs += e.path().filename().string().rfind("qorwork-", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(runs, 6u);  // the ones kept above
  fs::remove_all(parent);
}

}  // namespace
