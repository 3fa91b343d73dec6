// Files written whole or not at all: the temporary file and its rename, the
// files of qor (CODE files, the JSON document, CSV tables) on a disk that
// fills up (a file size limit), the store note of KORVEL on such a disk, and
// the temporaries that runs killed while writing left behind, which a later
// run removes -- only its own kind, only of runs that are gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qorhost/data/data_host.h"
#include "qorhost/session.h"
#include "qorhost/whole_file.h"
#include "tests/support/command.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kelvorin_test::read_file;
using kelvorin_test::run_command;

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
  }
  return out;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The number of a process that has ended.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string temporary_of(const std::string& target, pid_t pid) {
  return "." + target + "." + std::to_string(pid) + ".00000000deadbeef.tmp";
}

TEST(WholeFiles, ATargetIsReplacedOnlyByAWholeFile) {
  const std::string dir = kelvorin_test::fresh_directory("whole_file");
  const std::string target = dir + "/t.txt";
  write(target, "old\n");
  ::chmod(target.c_str(), 0640);
  {
    qor::WholeFile file;
    ASSERT_TRUE(file.start(target));
    ASSERT_TRUE(file.append("new, not finished\n"));
    EXPECT_EQ(temporaries(dir).size(), 1u);
    file.discard();
  }
  EXPECT_EQ(read_file(target), "old\n");
  EXPECT_TRUE(temporaries(dir).empty());
  // Appending starts from what the target holds; the finished temporary
  // waits, changes hands and is put in place whole.
  qor::WholeFile file;
  ASSERT_TRUE(file.start(target, true));
  ASSERT_TRUE(file.append("more\n"));
  ASSERT_TRUE(file.finish());
  qor::WholeFile moved = std::move(file);
  ASSERT_TRUE(moved.reopen());
  ASSERT_TRUE(moved.append("last\n"));
  EXPECT_EQ(read_file(target), "old\n");
  ASSERT_TRUE(moved.commit());
  EXPECT_EQ(read_file(target), "old\nmore\nlast\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_TRUE(qor::write_file_whole(target, "all\n"));
  EXPECT_EQ(read_file(target), "all\n");
}

// Only regular files of this user named as a run names its temporaries, of
// processes that no longer exist, are removed.
TEST(WholeFiles, OnlyTheTemporariesOfRunsThatAreGoneAreRemoved) {
  const std::string dir = kelvorin_test::fresh_directory("dead_temporaries");
  const pid_t gone = ended_process();
  const std::string dead = temporary_of("sc.csv", gone);
  write(dir + "/" + dead, "x");
  const std::vector<std::string> kept = {
      temporary_of("sc.csv", ::getpid()),                    // this run's own
      temporary_of("sc.csv", ::getppid()),                   // a run that still runs
      ".sc.csv.00000000deadbeef.tmp",                        // no process number
      temporary_of("sc.csv", gone).substr(1),                // not hidden
      "." + std::to_string(gone) + ".00000000deadbeef.tmp",  // no file's name
      temporary_of("sc.csv", gone) + ".x",                   // not a temporary
  };
  for (const std::string& name : kept) write(dir + "/" + name, "x");
  const std::string link = temporary_of("link.csv", gone);
  fs::create_symlink(dir + "/" + kept[0], dir + "/" + link);
  const std::string folder = temporary_of("dir.csv", gone);
  fs::create_directory(dir + "/" + folder);

  EXPECT_EQ(qor::remove_dead_temporaries(dir), 1);
  EXPECT_FALSE(fs::exists(dir + "/" + dead));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir + "/" + link));
  EXPECT_TRUE(fs::is_directory(dir + "/" + folder));

  // Mapping a library removes those it holds.
  write(dir + "/" + dead, "x");
  qor::Session session;
  EXPECT_EQ(qor::assign_library(session, "L", dir), "");
  EXPECT_FALSE(fs::exists(dir + "/" + dead));
}

// A run killed while SCORE writes its OUT= data set leaves the temporary file
// (never a cut target); the next run that maps the library removes it.
TEST(WholeFiles, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  const std::string dir = kelvorin_test::fresh_directory("killed_run");
  {
    std::ofstream data(dir + "/big.csv");
    data << "y,x\n";
    for (int i = 0; i < 400000; ++i) data << (i % 97) << ',' << (i % 13) << '\n';
  }
  write(dir + "/fit.qor", "proc korvel data=lib.big store=lib.m; model y = x; run;\n");
  const auto fit =
      run_command(std::string(QOR_BINARY) + " --library LIB=" + dir + " " + dir + "/fit.qor");
  ASSERT_EQ(fit.status, 0) << fit.output;
  write(dir + "/score.qor",
        "proc qpo instore=lib.m; score data=lib.big out=lib.sc predicted stderr; run;\n");

  const std::string library = "LIB=" + dir;
  const std::string program = dir + "/score.qor";
  std::vector<char*> argv = {const_cast<char*>(QOR_BINARY), const_cast<char*>("--library"),
                             const_cast<char*>(library.c_str()), const_cast<char*>(program.c_str()),
                             nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, QOR_BINARY, &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  bool seen = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    seen = !temporaries(dir).empty();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(seen) << "the run wrote no temporary file";
  if (WIFSIGNALED(status)) {
    EXPECT_FALSE(fs::exists(dir + "/sc.csv"));
    ASSERT_EQ(temporaries(dir).size(), 1u);
  }
  const auto next = run_command("echo 'proc qpo; run;' | " + std::string(QOR_BINARY) +
                                " --library LIB=" + dir + " -");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_TRUE(temporaries(dir).empty());
}

// qor under a file size limit, as on a disk that is full: SIGXFSZ is ignored,
// so a write past the limit fails.
std::string limited(const std::string& dir, int kilobytes, const std::string& arguments) {
  return "cd " + dir + " && bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(kilobytes) + "; " +
         QOR_BINARY + " --library REF=" + KELVORIN_REFERENCE_DIR +
         "/korvel/programs --library OUT=" + dir + " " + arguments + "\"";
}

constexpr const char* kFit =
    "proc korvel data=ref.warpbreaks_lm; class wool tension;"
    " model breaks = wool tension wool*tension; lsmeans wool*tension / diff;";

TEST(WholeFiles, AFullDiskLeavesEveryFileAsItWas) {
  const std::string dir = kelvorin_test::fresh_directory("full_disk");
  write(dir + "/code.qor", std::string(kFit) + " code file='" + dir + "/code.txt'; run;\n");
  write(dir + "/code.txt", "old\n");
  // The scoring code is larger than the limit.
  auto r = run_command(limited(dir, 1, "code.qor"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR: The file " + dir + "/code.txt could not be written whole"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(read_file(dir + "/code.txt"), "old\n");

  write(dir + "/fit.qor", std::string(kFit) + " run;\n");
  write(dir + "/doc.json", "old\n");
  r = run_command(limited(dir, 8, "--json doc.json fit.qor"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot write doc.json"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(dir + "/doc.json"), "old\n");

  // The differences' table is larger than the limit; the tables written
  // before it are whole.
  r = run_command(limited(dir, 1, "--csv tables fit.qor"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
  const auto all = run_command(limited(dir, 100000, "--csv all fit.qor"));
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_FALSE(fs::exists(dir + "/tables/1.KORVEL.LSMeans.Diffs.csv"));
  for (const auto& e : fs::directory_iterator(dir + "/tables")) {
    EXPECT_EQ(read_file(e.path().string()), read_file(dir + "/all/" + e.path().filename().string()))
        << e.path();
  }
  EXPECT_TRUE(temporaries(dir).empty());
  EXPECT_TRUE(temporaries(dir + "/tables").empty());
}

// KORVEL's store on a disk that fills up: the note that the model was saved
// comes only with the store's commit, which fails here.
TEST(WholeFiles, AStoreThatCannotBeCommittedIsNotSaidToBeSaved) {
  const std::string dir = kelvorin_test::fresh_directory("full_disk_store");
  write(dir + "/fit.qor",
        "proc korvel data=ref.warpbreaks_lm store=out.m; class wool tension;"
        " model breaks = wool tension wool*tension; run;\n");
  const auto r = run_command(limited(dir, 16, "fit.qor"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("saved its model"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir + "/m.qis"));
  // Without the limit the note follows the commit.
  const auto ok = run_command(limited(dir, 100000, "fit.qor"));
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("NOTE: The KORVEL procedure saved its model in the item store OUT.M."),
            std::string::npos)
      << ok.output;
}

}  // namespace
