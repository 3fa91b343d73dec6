// The host's item stores: record semantics (fixed and counted arrays, split
// reads, a read of another type skipping the rest of a record), directory
// listing, instances, one transaction per root, checked names, damaged and
// foreign files, a store surviving a process killed while it writes, other
// connections' locks, step transactions and symbolic links.
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "qorhost/store/item_store_host.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

class ItemStoreTest : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::temp_directory_path() /
           ("qorstore-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }

  static int32_t open_root(const std::string& name, int32_t access, void** root,
                           StoreOpenInfo* info = nullptr) {
    return wqItemStoreOpen(nullptr, root, name.data(), static_cast<int32_t>(name.size()), nullptr,
                           kStoreKindRoot, access, info);
  }
  static int32_t open(void* parent, const std::string& name, int32_t kind, int32_t access,
                      void** out, int32_t* instance = nullptr) {
    return wqItemStoreOpen(parent, out, name.data(), static_cast<int32_t>(name.size()), instance,
                           kind, access, nullptr);
  }
  // A store SLIB.<member> with one item "Numbers" holding the records the
  // function writes; committed.
  template <class F>
  void make_store(const std::string& member, F&& write_records) {
    void* root = nullptr;
    ASSERT_EQ(open_root("SLIB." + member, kStoreAccessCreate, &root), 0);
    void* item = nullptr;
    ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessWrite, &item), 0);
    write_records(item);
    ASSERT_EQ(wqItemStoreClose(item, kStoreCloseItem), 0);
    ASSERT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);
  }
  // Opens SLIB.<member> for reading and its item "Numbers".
  void open_numbers(const std::string& member, void** root, void** item) {
    ASSERT_EQ(open_root("SLIB." + member, kStoreAccessRead, root), 0);
    ASSERT_EQ(open(*root, "Numbers", kStoreKindItem, kStoreAccessRead, item), 0);
  }
  std::string path(const std::string& member) const { return (dir_ / (member + ".qis")).string(); }

  fs::path dir_;
};

TEST_F(ItemStoreTest, ReadsSplitARecordAndAReadOfAnotherTypeSkipsTheRestOfIt) {
  const std::array<int32_t, 14> fourteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const std::array<int32_t, 11> eleven = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  make_store("split", [&](void* item) {
    // 11 int32 and 2 chars, read back as "i" and then "iiiiiiiiiicc".
    ASSERT_EQ(wqItemStoreWrite(item, "11icc", eleven.data(), 'x', 'y'), 0);
    // 14 int32, of which 12 are read; the next read "9ccc" takes the record after.
    ASSERT_EQ(wqItemStoreWrite(item, "14i", fourteen.data()), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "9ccc", "ABCDEFGHI", 'J', 'K'), 0);
  });
  void* root = nullptr;
  void* item = nullptr;
  open_numbers("split", &root, &item);
  int32_t first = 0;
  std::array<int32_t, 10> ten{};
  char c1 = 0;
  char c2 = 0;
  ASSERT_EQ(wqItemStoreRead(item, "i", &first), 0);
  ASSERT_EQ(wqItemStoreRead(item, "10icc", ten.data(), &c1, &c2), 0);
  EXPECT_EQ(first, 21);
  EXPECT_EQ(ten.front(), 22);
  EXPECT_EQ(ten.back(), 31);
  EXPECT_EQ(c1, 'x');
  EXPECT_EQ(c2, 'y');
  std::array<int32_t, 12> twelve{};
  ASSERT_EQ(wqItemStoreRead(item, "12i", twelve.data()), 0);
  EXPECT_EQ(twelve.back(), 12);
  char nine[9] = {};
  char j = 0;
  char k = 0;
  ASSERT_EQ(wqItemStoreRead(item, "9ccc", nine, &j, &k), 0);
  EXPECT_EQ(std::string(nine, 9), "ABCDEFGHI");
  EXPECT_EQ(j, 'J');
  EXPECT_EQ(k, 'K');
  EXPECT_EQ(wqItemStoreRead(item, "i", &first), kStoreStatusEndOfItem);
  EXPECT_EQ(wqItemStoreClose(item, kStoreCloseItem), 0);
  EXPECT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);
}

TEST_F(ItemStoreTest, CountedArraysAndDoublesReadBackAsWritten) {
  const std::array<double, 3> xs = {1.5, -2.25, 1e300};
  make_store("counted", [&](void* item) {
    ASSERT_EQ(wqItemStoreWrite(item, "*b", 5, "hello"), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "*c", 0, ""), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "ll", 8, 3), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "3d", xs.data()), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "dddiccc", 0.5, 1.0, 2.0, 7, 'a', 'b', 'c'), 0);
  });
  void* root = nullptr;
  void* item = nullptr;
  open_numbers("counted", &root, &item);
  int32_t n = 0;
  char text[8] = {};
  ASSERT_EQ(wqItemStoreRead(item, "i", &n), 0);
  ASSERT_EQ(n, 5);
  ASSERT_EQ(wqItemStoreRead(item, "*b", n, text), 0);
  EXPECT_EQ(std::string(text, 5), "hello");
  ASSERT_EQ(wqItemStoreRead(item, "i", &n), 0);
  EXPECT_EQ(n, 0);
  int32_t size = 0;
  int32_t count = 0;
  ASSERT_EQ(wqItemStoreRead(item, "ll", &size, &count), 0);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(count, 3);
  std::array<double, 3> back{};
  ASSERT_EQ(wqItemStoreRead(item, "3d", back.data()), 0);
  EXPECT_EQ(back, xs);
  double a = 0, b = 0, c = 0;
  int32_t i = 0;
  char s[3] = {};
  ASSERT_EQ(wqItemStoreRead(item, "dddiccc", &a, &b, &c, &i, &s[0], &s[1], &s[2]), 0);
  EXPECT_EQ(a, 0.5);
  EXPECT_EQ(c, 2.0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(std::string(s, 3), "abc");
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, AReadThatRunsPastItsRecordOrMeetsAnotherTypeFailsWithoutCopyingPast) {
  make_store("short", [&](void* item) {
    ASSERT_EQ(wqItemStoreWrite(item, "*b", 3, "abc"), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "ii", 1, 2), 0);
  });
  void* root = nullptr;
  void* item = nullptr;
  open_numbers("short", &root, &item);
  int32_t n = 0;
  ASSERT_EQ(wqItemStoreRead(item, "i", &n), 0);
  // Asking for more bytes than the record holds: the guard byte stays.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(wqItemStoreRead(item, "*b", 7, buf), kStoreStatusWrongType);
  EXPECT_EQ(std::string(buf, 4), "abc#");
  // A record of ints read as two doubles: the first field's type differs
  // from both records on offer.
  void* again = nullptr;
  ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessRead, &again), 0);
  double d = 0;
  EXPECT_EQ(wqItemStoreRead(again, "i", &n), 0);
  EXPECT_EQ(wqItemStoreRead(again, "dd", &d, &d), kStoreStatusWrongType);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, ADirectoryListsItsEntriesInOrderThenSaysThereIsNoFurtherEntry) {
  void* root = nullptr;
  ASSERT_EQ(open_root("SLIB.list", kStoreAccessCreate, &root), 0);
  void* h = nullptr;
  ASSERT_EQ(open(root, "CreatedBy", kStoreKindItem, kStoreAccessWrite, &h), 0);
  wqItemStoreClose(h, 0);
  ASSERT_EQ(open(root, "ByVars", kStoreKindDirectory, kStoreAccessWrite, &h), 0);
  wqItemStoreClose(h, 0);
  int32_t inst = kStoreNewInstance;
  ASSERT_EQ(open(root, "Model", kStoreKindDirectory, kStoreAccessWrite, &h, &inst), 0);
  EXPECT_EQ(inst, 1);
  wqItemStoreClose(h, 0);
  inst = kStoreNewInstance;
  ASSERT_EQ(open(root, "Model", kStoreKindDirectory, kStoreAccessWrite, &h, &inst), 0);
  EXPECT_EQ(inst, 2);
  wqItemStoreClose(h, 0);

  struct Want {
    const char* name;
    uint16_t kind;
    int32_t instance;
  };
  const Want want[] = {{"CreatedBy", 16, 1}, {"ByVars", 4, 1}, {"Model", 4, 1}, {"Model", 4, 2}};
  for (const Want& w : want) {
    StoreDirEntry e;
    std::memset(&e, 0x5A, sizeof e);
    ASSERT_EQ(wqItemStoreListNext(root, &e), 0) << w.name;
    EXPECT_EQ(std::string(e.name, e.name_length), w.name);
    EXPECT_EQ(e.kind, w.kind);
    EXPECT_EQ(e.instance, w.instance);
    EXPECT_GT(e.time_stamp, 1.7e9);  // seconds since 1970: made this century
  }
  StoreDirEntry e{};
  EXPECT_EQ(wqItemStoreRead(root, "D", &e), kStoreStatusEndOfDirectory);
  EXPECT_EQ(wqItemStoreRead(root, "D", &e), kStoreStatusEndOfDirectory);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, InstancesAndTheRetryWithANewOne) {
  void* root = nullptr;
  ASSERT_EQ(open_root("SLIB.inst", kStoreAccessCreate, &root), 0);
  for (int k = 1; k <= 2; ++k) {
    void* item = nullptr;
    int32_t inst = kStoreNewInstance;
    ASSERT_EQ(open(root, "FitStat", kStoreKindItem, kStoreAccessWrite, &item, &inst), 0);
    EXPECT_EQ(inst, k);
    ASSERT_EQ(wqItemStoreWrite(item, "d", 10.0 * k), 0);
    wqItemStoreClose(item, 0);
  }
  ASSERT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);

  ASSERT_EQ(open_root("SLIB.inst", kStoreAccessUpdate, &root), 0);
  void* item = nullptr;
  int32_t inst = 2;
  ASSERT_EQ(open(root, "FitStat", kStoreKindItem, kStoreAccessRead, &item, &inst), 0);
  double v = 0;
  ASSERT_EQ(wqItemStoreRead(item, "d", &v), 0);
  EXPECT_EQ(v, 20.0);
  wqItemStoreClose(item, 0);
  inst = 3;
  EXPECT_EQ(open(root, "FitStat", kStoreKindItem, kStoreAccessRead, &item, &inst),
            kStoreStatusNoInstance);
  EXPECT_EQ(open(root, "Absent", kStoreKindItem, kStoreAccessRead, &item), kStoreStatusNoMember);
  // Update of a Model instance 1 that is not there, then the retry with -1.
  inst = 1;
  EXPECT_EQ(open(root, "Model", kStoreKindDirectory, kStoreAccessUpdate, &item, &inst),
            kStoreStatusNoInstance);
  EXPECT_EQ(item, nullptr);
  inst = kStoreNewInstance;
  ASSERT_EQ(open(root, "Model", kStoreKindDirectory, kStoreAccessUpdate, &item, &inst), 0);
  EXPECT_EQ(inst, 1);
  wqItemStoreClose(item, 0);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, WriteReplacesAnItemAndUpdateAppendsToIt) {
  make_store("replace", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 1), 0); });
  void* root = nullptr;
  ASSERT_EQ(open_root("SLIB.replace", kStoreAccessUpdate, &root), 0);
  void* item = nullptr;
  ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessUpdate, &item), 0);
  ASSERT_EQ(wqItemStoreWrite(item, "i", 2), 0);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessRead, &item), 0);
  int32_t a = 0, b = 0;
  ASSERT_EQ(wqItemStoreRead(item, "i", &a), 0);
  ASSERT_EQ(wqItemStoreRead(item, "i", &b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessWrite, &item), 0);
  ASSERT_EQ(wqItemStoreWrite(item, "i", 3), 0);
  wqItemStoreClose(item, 0);
  ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessRead, &item), 0);
  ASSERT_EQ(wqItemStoreRead(item, "i", &a), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(wqItemStoreRead(item, "i", &a), kStoreStatusEndOfItem);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, KeepCommitsAndDiscardOrTheEndOfTheStepLeavesTheLastCommittedStore) {
  make_store("tx", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  auto value = [&]() {
    void* root = nullptr;
    void* item = nullptr;
    open_numbers("tx", &root, &item);
    int32_t v = 0;
    EXPECT_EQ(wqItemStoreRead(item, "i", &v), 0);
    wqItemStoreClose(root, kStoreCloseKeep);
    return v;
  };
  auto rewrite = [&](int32_t access, int32_t v, int32_t disposition) {
    void* root = nullptr;
    ASSERT_EQ(open_root("SLIB.tx", access, &root), 0);
    void* item = nullptr;
    ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessWrite, &item), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "i", v), 0);
    if (disposition >= 0) wqItemStoreClose(root, disposition);
  };
  rewrite(kStoreAccessUpdate, 8, kStoreCloseDiscard);
  EXPECT_EQ(value(), 7);
  // A create over the store that is then discarded leaves the old store.
  rewrite(kStoreAccessCreate, 9, kStoreCloseDiscard);
  EXPECT_EQ(value(), 7);
  rewrite(kStoreAccessUpdate, 10, kStoreCloseKeep);
  EXPECT_EQ(value(), 10);
  // A root still open when the step ends is discarded.
  rewrite(kStoreAccessUpdate, 11, -1);
  session().end_step();
  session().begin_step();
  EXPECT_EQ(value(), 10);
  // A new store that is discarded leaves no file.
  void* root = nullptr;
  ASSERT_EQ(open_root("SLIB.fresh", kStoreAccessCreate, &root), 0);
  EXPECT_TRUE(fs::exists(path("fresh")));
  wqItemStoreClose(root, kStoreCloseDiscard);
  EXPECT_FALSE(fs::exists(path("fresh")));
}

TEST_F(ItemStoreTest, ARootIsCreatedWithItsKindTagAndReadBackWithIt) {
  StoreOpenInfo info{};
  info.tag = kStoreKindTag;
  info.tag_length = 6;
  info.word = kStoreTagWord;
  void* root = nullptr;
  ASSERT_EQ(open_root("SLIB.tagged", kStoreAccessCreate, &root, &info), 0);
  wqItemStoreClose(root, kStoreCloseKeep);
  StoreOpenInfo back{};
  ASSERT_EQ(open_root("slib.TAGGED", kStoreAccessRead, &root, &back), 0);
  ASSERT_EQ(back.tag_length, 6);
  EXPECT_EQ(std::memcmp(back.tag, kStoreKindTag, 6), 0);
  EXPECT_EQ(back.word, kStoreTagWord);
  wqItemStoreClose(root, kStoreCloseKeep);
}

TEST_F(ItemStoreTest, NamesThatCouldLeaveTheLibraryOrAreNotNamesAreRefused) {
  const char* bad[] = {"SLIB.../x",
                       "SLIB.a/b",
                       "SLIB.",
                       "SLIB.1abc",
                       "NINECHARS.M",
                       "../SLIB.M",
                       "SLIB.a\\b",
                       "SLIB.x.y",
                       "NOLIB.M",
                       "SLIB.M\nN",
                       "SLIB.ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"};
  for (const char* name : bad) {
    void* root = reinterpret_cast<void*>(1);
    EXPECT_EQ(open_root(name, kStoreAccessCreate, &root), kStoreStatusBadName) << name;
    EXPECT_EQ(root, nullptr);
  }
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreBadName).size(), std::size(bad));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.qis"));
  // An absent store is not found, and opening it makes no file.
  void* root = nullptr;
  EXPECT_EQ(open_root("SLIB.absent", kStoreAccessRead, &root), kStoreStatusNoMember);
  EXPECT_EQ(open_root("SLIB.absent", kStoreAccessUpdate, &root), kStoreStatusNoMember);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ItemStoreTest, AStoreOpenForReadingIsNotWritten) {
  make_store("ro", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 1), 0); });
  void* root = nullptr;
  void* item = nullptr;
  open_numbers("ro", &root, &item);
  EXPECT_EQ(wqItemStoreWrite(item, "i", 2), kStoreStatusReadOnly);
  void* other = nullptr;
  EXPECT_EQ(open(root, "New", kStoreKindItem, kStoreAccessWrite, &other), kStoreStatusReadOnly);
  wqItemStoreClose(root, kStoreCloseKeep);
  // A handle of a closed root is no longer live.
  EXPECT_EQ(wqItemStoreRead(item, "i", &root), kStoreStatusBadHandle);
  EXPECT_EQ(wqItemStoreClose(item, 0), kStoreStatusBadHandle);
}

// --- damaged and foreign files ------------------------------------------------

void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void sql(const std::string& p, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(ItemStoreTest, AFileThatIsNotAStoreOrIsDamagedGivesAClearFailure) {
  std::string padding(20000, 'p');
  make_store("good", [&](void* item) {
    ASSERT_EQ(wqItemStoreWrite(item, "*b", static_cast<int32_t>(padding.size()), padding.data()),
              0);
    ASSERT_EQ(wqItemStoreWrite(item, "i", 5), 0);
  });
  const std::string good = read_file(path("good"));
  struct Case {
    const char* member;
    std::function<void(const std::string&)> damage;
    int32_t open_status;  // the root open; 0 when the damage shows in a read
    int32_t message;
  };
  const Case cases[] = {
      {"text", [](const std::string& p) { write_file(p, "DATA=SLIB.X;\nnot a store\n"); },
       kStoreStatusNotAStore, qor::kMsgStoreForeign},
      {"truncated", [&](const std::string& p) { write_file(p, good.substr(0, good.size() / 2)); },
       kStoreStatusDamaged, qor::kMsgStoreDamaged},
      {"header", [&](const std::string& p) { write_file(p, good.substr(0, 100)); },
       kStoreStatusDamaged, qor::kMsgStoreDamaged},
      {"foreign",
       [](const std::string& p) { sql(p, "CREATE TABLE t (x); INSERT INTO t VALUES (1);"); },
       kStoreStatusNotAStore, qor::kMsgStoreForeign},
      {"format",
       [&](const std::string& p) {
         write_file(p, good);
         sql(p, "UPDATE store_info SET value = 'another format' WHERE key = 'format'");
       },
       kStoreStatusNotAStore, qor::kMsgStoreForeign},
      {"length",
       [&](const std::string& p) {
         write_file(p, good);
         sql(p, "UPDATE record SET data = substr(data, 1, 10) WHERE seq = 0");
       },
       0, qor::kMsgStoreDamaged},
      {"signature",
       [&](const std::string& p) {
         write_file(p, good);
         sql(p, "UPDATE record SET signature = '99999d' WHERE seq = 0");
       },
       0, qor::kMsgStoreDamaged},
      {"count",
       [&](const std::string& p) {
         write_file(p, good);
         // The stored count of the counted array says more than the bytes hold.
         sql(p, "UPDATE record SET data = x'FFFFFF7F' || substr(data, 5) WHERE seq = 0");
       },
       0, qor::kMsgStoreDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const size_t before = log().find(qor::kGroupHostStore, c.message).size();
    c.damage(path(c.member));
    void* root = nullptr;
    const int32_t status = open_root(std::string("SLIB.") + c.member, kStoreAccessRead, &root);
    EXPECT_EQ(status, c.open_status);
    if (status == 0) {
      void* item = nullptr;
      ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessRead, &item), 0);
      int32_t n = 0;
      EXPECT_EQ(wqItemStoreRead(item, "i", &n), kStoreStatusDamaged);
      wqItemStoreClose(root, kStoreCloseKeep);
    } else {
      EXPECT_EQ(root, nullptr);
    }
    EXPECT_EQ(log().find(qor::kGroupHostStore, c.message).size(), before + 1);
  }
  // A file that is not a store is not replaced by a create either.
  const std::string text = read_file(path("text"));
  void* root = nullptr;
  EXPECT_EQ(open_root("SLIB.text", kStoreAccessCreate, &root), kStoreStatusNotAStore);
  EXPECT_EQ(read_file(path("text")), text);
}

// --- a process killed while it writes -----------------------------------------

// Runs body in a child process that reports through the pipe once it has
// begun writing, kills it with SIGKILL after that, and waits for it.
template <class F>
void kill_while_writing(F&& body) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);  // not reached: the body writes until it is killed
  }
  ::close(fds[1]);
  char ready = 0;
  ASSERT_EQ(::read(fds[0], &ready, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Writes records to item "Numbers" of an open root until killed, telling
// the parent after the first thousand.
void write_forever(void* root, int ready_fd) {
  void* item = nullptr;
  if (wqItemStoreOpen(root, &item, "Numbers", 7, nullptr, kStoreKindItem, kStoreAccessWrite,
                      nullptr) != 0) {
    ::_exit(2);
  }
  std::vector<double> block(512, 3.0);
  for (int64_t i = 0;; ++i) {
    if (wqItemStoreWrite(item, "512d", block.data()) != 0) ::_exit(3);
    if (i == 1000) {
      const char c = 'r';
      if (::write(ready_fd, &c, 1) != 1) ::_exit(4);
    }
  }
}

TEST_F(ItemStoreTest, AStoreSurvivesAProcessKilledWhileWritingAnotherRootOrUpdatingIt) {
  make_store("first", [](void* item) {
    ASSERT_EQ(wqItemStoreWrite(item, "*b", 5, "first"), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "i", 42), 0);
  });
  auto intact = [&]() {
    void* root = nullptr;
    void* item = nullptr;
    open_numbers("first", &root, &item);
    int32_t n = 0;
    char text[5] = {};
    int32_t v = 0;
    EXPECT_EQ(wqItemStoreRead(item, "i", &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(wqItemStoreRead(item, "*b", 5, text), 0);
    EXPECT_EQ(wqItemStoreRead(item, "i", &v), 0);
    EXPECT_EQ(std::string(text, 5), "first");
    EXPECT_EQ(v, 42);
    EXPECT_EQ(wqItemStoreRead(item, "i", &v), kStoreStatusEndOfItem);
    wqItemStoreClose(root, kStoreCloseKeep);
  };
  // Killed while writing a second store root.
  kill_while_writing([&](int fd) {
    void* root = nullptr;
    if (wqItemStoreOpen(nullptr, &root, "SLIB.second", 11, nullptr, kStoreKindRoot,
                        kStoreAccessCreate, nullptr) != 0) {
      ::_exit(1);
    }
    write_forever(root, fd);
  });
  intact();
  // Killed while replacing the first store's item in an update.
  kill_while_writing([&](int fd) {
    void* root = nullptr;
    if (wqItemStoreOpen(nullptr, &root, "SLIB.first", 10, nullptr, kStoreKindRoot,
                        kStoreAccessUpdate, nullptr) != 0) {
      ::_exit(1);
    }
    write_forever(root, fd);
  });
  intact();
  // The second store was never committed: it holds nothing to read.
  void* root = nullptr;
  EXPECT_NE(open_root("SLIB.second", kStoreAccessRead, &root), 0);
}

// --- connections: failed opens, other connections' locks, step transactions ---

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A connection of the test's own to a store file, as another writer or
// reader would hold it.
class OtherConnection {
 public:
  explicit OtherConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~OtherConnection() { sqlite3_close(db_); }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;
  void run(const std::string& statement) {
    EXPECT_EQ(sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << statement << ": " << sqlite3_errmsg(db_);
  }
  // Runs the statement after a while, on another thread.
  std::thread later(const std::string& statement) {
    return std::thread([this, statement] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      run(statement);
    });
  }

 private:
  sqlite3* db_ = nullptr;
};

// The one int32 record of item "Numbers" of a store, read in this process.
int32_t stored_number(const std::string& member) {
  void* root = nullptr;
  void* item = nullptr;
  int32_t v = -1;
  const std::string name = "SLIB." + member;
  if (wqItemStoreOpen(nullptr, &root, name.data(), static_cast<int32_t>(name.size()), nullptr,
                      kStoreKindRoot, kStoreAccessRead, nullptr) != 0) {
    return -1;
  }
  if (wqItemStoreOpen(root, &item, "Numbers", 7, nullptr, kStoreKindItem, kStoreAccessRead,
                      nullptr) == 0) {
    wqItemStoreRead(item, "i", &v);
  }
  wqItemStoreClose(root, kStoreCloseKeep);
  return v;
}

// Opens SLIB.<member> with the access, replaces item "Numbers" by one int32
// and closes the root with the disposition. The status of the root's open.
int32_t store_number(const std::string& member, int32_t access, int32_t v, int32_t disposition) {
  void* root = nullptr;
  const std::string name = "SLIB." + member;
  const int32_t s = wqItemStoreOpen(nullptr, &root, name.data(), static_cast<int32_t>(name.size()),
                                    nullptr, kStoreKindRoot, access, nullptr);
  if (s != 0) return s;
  void* item = nullptr;
  EXPECT_EQ(wqItemStoreOpen(root, &item, "Numbers", 7, nullptr, kStoreKindItem, kStoreAccessWrite,
                            nullptr),
            0);
  EXPECT_EQ(wqItemStoreWrite(item, "i", v), 0);
  EXPECT_EQ(wqItemStoreClose(root, disposition), 0);
  return 0;
}

// The problems (third texts) of the store messages of that number.
std::vector<std::string> problems(const qor::MessageLog& log, int32_t number) {
  std::vector<std::string> out;
  for (const auto& m : log.find(qor::kGroupHostStore, number)) {
    out.push_back(m.args.size() > 2 ? qor::arg_text(m.args[2]) : std::string());
  }
  return out;
}

// --- files and folders the user may not write ---------------------------------

// What a failure to write a store says: which file or folder cannot be
// written and why, and that a journal a stopped writer left could not be
// played back or removed; nothing of its own for other failures or when
// everything may be written (SQLite's words stand).
TEST(StoreWriteRefusal, NamesTheFileOrFolderThatCannotBeWritten) {
  const std::string file = "/lib/m.qis";
  const std::string journal_left =
      "a writer that was stopped left the journal /lib/m.qis-journal, which could not be ";
  const struct {
    int code;
    int file;    // the error access(2) gives for the file, 0 when writable
    int folder;  // the same for its folder
    bool journal_left;
    std::string problem;
    bool file_missing = false;
  } cases[] = {
      {SQLITE_READONLY, EACCES, 0, false,
       "the file /lib/m.qis cannot be written (permission denied)"},
      {SQLITE_CANTOPEN, 0, EACCES, false,
       "its folder /lib cannot be written (permission denied), where writing the store makes its "
       "journal file"},
      {SQLITE_CANTOPEN, 0, EACCES, false,
       "its folder /lib cannot be written (permission denied), so the store's file cannot be "
       "made there",
       true},
      {SQLITE_IOERR_WRITE, EACCES, EACCES, false,
       "the file /lib/m.qis (permission denied) and its folder /lib (permission denied) cannot be "
       "written"},
      {SQLITE_READONLY, EROFS, EROFS, false,
       "the file /lib/m.qis (the file system is read-only) and its folder /lib (the file system "
       "is read-only) cannot be written"},
      {SQLITE_IOERR_DELETE, 0, EACCES, true,
       journal_left +
           "removed: its folder /lib cannot be written (permission denied); a user who may write "
           "the folder can open the store, which removes the journal"},
      {SQLITE_READONLY_ROLLBACK, EACCES, EACCES, true,
       journal_left + "played back: the file /lib/m.qis cannot be written (permission denied)"},
      {SQLITE_NOTADB, EACCES, EACCES, false, ""},  // another cause
      {SQLITE_BUSY, 0, EACCES, true, ""},
      {SQLITE_READONLY, 0, 0, false, ""},  // everything may be written
      {SQLITE_OK, EACCES, EACCES, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(qor::store::write_refusal_problem(c.code, file, {c.file, c.folder, c.file_missing},
                                                c.journal_left),
              c.problem);
  }
}

// Runs body in a child process as a user whom permissions bind: the test's
// own user, or, when the test runs as root (whom they do not bind), the user
// nobody (65534). The text the body returns; nullopt when the child could
// not become such a user, or `dir` may still be written by it.
std::optional<std::string> as_bound_user(const std::string& dir,
                                         const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(fds[0]);
    std::string out = "\x01";  // not bound
    const bool user = ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                                           ::setuid(65534) == 0);
    if (user && ::access(dir.c_str(), W_OK) != 0) out = body();
    const ssize_t n = ::write(fds[1], out.data(), out.size());
    ::_exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out == "\x01") return std::nullopt;
  return out;
}

// A store over which a step writes a new one, in a file or a folder the user
// may not write, and a store beside which a stopped writer left its journal,
// in a folder the user may not write: the message names the file or folder
// and says it cannot be written (and that the journal could not be removed);
// it never calls the store foreign, nor the failure "not an error".
TEST_F(ItemStoreTest, AStoreTheUserMayNotWriteSaysWhichFileOrFolderAndWhy) {
  const struct {
    const char* member;
    bool journal;      // a writer was killed while it updated the store
    mode_t file_mode;  // of the store file, then of its folder
    mode_t folder_mode;
    int32_t access;       // of the open that fails
    const char* problem;  // its start; the file, folder and journal follow
  } cases[] = {
      {"file", false, 0444, 0755, kStoreAccessCreate, "the file "},
      {"folder", false, 0666, 0555, kStoreAccessCreate, "its folder "},
      {"both", false, 0444, 0555, kStoreAccessCreate, "the file "},
      {"journal", true, 0666, 0555, kStoreAccessRead,
       "a writer that was stopped left the journal "},
      {"journalfile", true, 0444, 0555, kStoreAccessRead,
       "a writer that was stopped left the journal "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const fs::path folder = dir_ / c.member;
    fs::create_directories(folder);
    const std::string library = std::string("P") + c.member;
    ASSERT_EQ(qor::assign_library(session(), library.substr(0, 8), folder.string()), "");
    const std::string name = library.substr(0, 8) + ".m";
    const std::string file = (folder / "m.qis").string();
    void* root = nullptr;
    ASSERT_EQ(open_root(name, kStoreAccessCreate, &root), 0);
    void* item = nullptr;
    ASSERT_EQ(open(root, "Numbers", kStoreKindItem, kStoreAccessWrite, &item), 0);
    ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0);
    ASSERT_EQ(wqItemStoreClose(root, kStoreCloseKeep), 0);
    if (c.journal) {
      kill_while_writing([&](int fd) {
        void* r = nullptr;
        if (wqItemStoreOpen(nullptr, &r, name.data(), static_cast<int32_t>(name.size()), nullptr,
                            kStoreKindRoot, kStoreAccessUpdate, nullptr) != 0) {
          ::_exit(1);
        }
        write_forever(r, fd);
      });
      ASSERT_TRUE(fs::exists(file + "-journal"));
    }
    ::chmod(file.c_str(), c.file_mode);
    if (c.journal) ::chmod((file + "-journal").c_str(), 0644);
    ::chmod(folder.c_str(), c.folder_mode);
    ::chmod(dir_.c_str(), 0755);
    const auto said = as_bound_user(folder.string(), [&]() {
      void* r = nullptr;
      if (open_root(name, c.access, &r) == 0) return std::string("opened");
      const auto failed = problems(log(), qor::kMsgStoreFailed);
      const auto foreign = problems(log(), qor::kMsgStoreForeign);
      return failed.empty() ? "foreign: " + (foreign.empty() ? "" : foreign.back()) : failed.back();
    });
    ::chmod(folder.c_str(), 0755);
    if (!said) GTEST_SKIP() << "no user whom the folder's permissions bind";
    EXPECT_EQ(said->rfind(c.problem, 0), 0u) << *said;
    EXPECT_NE(said->find(c.journal             ? file + "-journal"
                         : c.file_mode == 0444 ? file
                                               : folder.string()),
              std::string::npos)
        << *said;
    EXPECT_NE(said->find("permission denied"), std::string::npos) << *said;
    EXPECT_EQ(said->find("not an error"), std::string::npos) << *said;
  }
}

TEST_F(ItemStoreTest, AnOpenThatFailsItsChecksClosesItsConnectionAndDescriptor) {
  std::string padding(20000, 'p');
  make_store("good", [&](void* item) {
    ASSERT_EQ(wqItemStoreWrite(item, "*b", static_cast<int32_t>(padding.size()), padding.data()),
              0);
  });
  const std::string good = read_file(path("good"));
  const struct {
    const char* member;
    const char* damage;  // SQL on a copy of the good store; empty: cut it in half
  } cases[] = {
      {"cut", ""},  // fails the quick check of the whole file
      {"tworoots",
       "INSERT INTO entry (parent, name, instance, kind, created) "
       "VALUES (NULL, 'x', 1, 1, 0)"},
      {"longtag", "UPDATE store_info SET value = zeroblob(100) WHERE key = 'kind_tag'"},
      {"foreign", "DROP TABLE record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    if (*c.damage == '\0') {
      write_file(path(c.member), good.substr(0, good.size() / 2));
    } else {
      write_file(path(c.member), good);
      sql(path(c.member), c.damage);
    }
    const size_t before = open_descriptors();
    for (int32_t access : {kStoreAccessRead, kStoreAccessUpdate}) {
      void* root = nullptr;
      EXPECT_NE(open_root(std::string("SLIB.") + c.member, access, &root), 0);
      EXPECT_EQ(open_descriptors(), before);
    }
  }
}

TEST_F(ItemStoreTest, AReaderWaitsForAWritersCommitAndThenSaysTheStoreIsBeingWritten) {
  make_store("busy", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  OtherConnection writer(path("busy"));
  // The writer commits while the reader waits for it.
  writer.run("BEGIN EXCLUSIVE");
  std::thread commit = writer.later("COMMIT");
  EXPECT_EQ(stored_number("busy"), 7);
  commit.join();
  // A write that goes on past the wait: the reader says so, and does not
  // call the store foreign.
  writer.run("BEGIN EXCLUSIVE");
  void* root = nullptr;
  EXPECT_EQ(open_root("SLIB.busy", kStoreAccessRead, &root), kStoreStatusFileFailed);
  writer.run("ROLLBACK");
  // A store whose first writer has not committed is still an empty file.
  OtherConnection creator(path("new"));
  creator.run("BEGIN IMMEDIATE; CREATE TABLE t (x)");
  EXPECT_EQ(open_root("SLIB.new", kStoreAccessRead, &root), kStoreStatusFileFailed);
  // Its file is the writer's: the open leaves it.
  EXPECT_TRUE(fs::exists(path("new")));
  creator.run("ROLLBACK");
  EXPECT_EQ(problems(log(), qor::kMsgStoreFailed),
            (std::vector<std::string>{
                "the store is being written",
                "the file is empty: the store is being written or its writing never ended"}));
  EXPECT_TRUE(log().find(qor::kGroupHostStore, qor::kMsgStoreForeign).empty());
}

TEST_F(ItemStoreTest, ASecondWriterWaitsAndIsThenRefusedWithoutTouchingTheFile) {
  make_store("taken", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  OtherConnection writer(path("taken"));
  writer.run("BEGIN IMMEDIATE");
  std::thread done = writer.later("ROLLBACK");
  EXPECT_EQ(store_number("taken", kStoreAccessUpdate, 8, kStoreCloseKeep), 0);
  done.join();
  EXPECT_EQ(stored_number("taken"), 8);
  const std::string bytes = read_file(path("taken"));
  writer.run("BEGIN IMMEDIATE");
  for (int32_t access : {kStoreAccessUpdate, kStoreAccessCreate}) {
    EXPECT_EQ(store_number("taken", access, 9, kStoreCloseKeep), kStoreStatusFileFailed);
  }
  writer.run("ROLLBACK");
  EXPECT_EQ(read_file(path("taken")), bytes);
  // A second writing open in this process is refused at once.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(open_root("SLIB.taken", kStoreAccessUpdate, &first), 0);
  EXPECT_EQ(open_root("SLIB.taken", kStoreAccessCreate, &second), kStoreStatusFileFailed);
  wqItemStoreClose(first, kStoreCloseDiscard);
  EXPECT_EQ(problems(log(), qor::kMsgStoreFailed),
            (std::vector<std::string>{"the store is open for writing elsewhere",
                                      "the store is open for writing elsewhere",
                                      "the store is already open for writing"}));
  EXPECT_EQ(read_file(path("taken")), bytes);
}

TEST_F(ItemStoreTest, ACommitWaitsForTheReadersOfTheOldStore) {
  make_store("read", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  OtherConnection reader(path("read"));
  reader.run("BEGIN; SELECT count(*) FROM record");
  std::thread done = reader.later("COMMIT");
  EXPECT_EQ(store_number("read", kStoreAccessUpdate, 8, kStoreCloseKeep), 0);
  done.join();
  EXPECT_EQ(stored_number("read"), 8);
  EXPECT_TRUE(log().find(qor::kGroupHostStore, qor::kMsgStoreFailed).empty());
}

// Under step transactions the stores a step writes are committed together
// when it ends well and rolled back when it does not, however often the step
// closed and opened them again.
TEST_F(ItemStoreTest, AStepKeepsItsStoreWritesOnlyWhenItEndsWithoutAnError) {
  auto& host = qor::item_store_host(session());
  make_store("old", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  const std::string before = read_file(path("old"));
  // A failing step: the store keeps its old bytes, a store the step made
  // leaves no file, and a note says what was not kept.
  host.begin_step_transactions();
  EXPECT_EQ(store_number("old", kStoreAccessUpdate, 8, kStoreCloseKeep), 0);
  EXPECT_EQ(stored_number("old"), 8);  // the step reads what it wrote
  EXPECT_EQ(store_number("old", kStoreAccessCreate, 9, kStoreCloseKeep), 0);
  EXPECT_EQ(store_number("made", kStoreAccessCreate, 1, kStoreCloseKeep), 0);
  EXPECT_EQ(store_number("made", kStoreAccessUpdate, 2, kStoreCloseDiscard), 0);
  EXPECT_EQ(stored_number("made"), 1);
  EXPECT_TRUE(host.end_step(false));
  EXPECT_EQ(read_file(path("old")), before);
  EXPECT_EQ(stored_number("old"), 7);
  EXPECT_FALSE(fs::exists(path("made")));
  EXPECT_FALSE(fs::exists(path("made") + "-journal"));
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreNotKept).size(), 2u);
  // A store made and only discarded leaves no file when the step ends well;
  // what a step closed with keep is kept, what it left open is not.
  host.begin_step_transactions();
  EXPECT_EQ(store_number("old", kStoreAccessUpdate, 10, kStoreCloseKeep), 0);
  EXPECT_EQ(store_number("gone", kStoreAccessCreate, 3, kStoreCloseDiscard), 0);
  EXPECT_EQ(store_number("made", kStoreAccessCreate, 4, kStoreCloseKeep), 0);
  void* open = nullptr;
  ASSERT_EQ(open_root("SLIB.made", kStoreAccessUpdate, &open), 0);
  EXPECT_TRUE(host.end_step(true));
  EXPECT_EQ(stored_number("old"), 10);
  EXPECT_EQ(stored_number("made"), 4);
  EXPECT_FALSE(fs::exists(path("gone")));
  // Without step transactions a keep commits at once.
  EXPECT_EQ(store_number("old", kStoreAccessUpdate, 11, kStoreCloseKeep), 0);
  EXPECT_TRUE(host.end_step(false));
  EXPECT_EQ(stored_number("old"), 11);
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreNotKept).size(), 2u);
}

TEST_F(ItemStoreTest, ASymbolicLinkIsNotFollowedOutOfTheLibrary) {
  const fs::path outside = dir_.string() + "-outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  make_store("inside", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  fs::copy_file(path("inside"), outside / "other.qis");
  const std::string other = read_file((outside / "other.qis").string());
  // A link that leads nowhere makes no store where it leads; a link to a
  // store elsewhere is neither written nor read.
  fs::create_symlink(outside / "made.qis", path("dangling"));
  fs::create_symlink(outside / "other.qis", path("linked"));
  for (int32_t access : {kStoreAccessCreate, kStoreAccessUpdate, kStoreAccessRead}) {
    for (const char* member : {"dangling", "linked"}) {
      SCOPED_TRACE(member);
      void* root = nullptr;
      EXPECT_EQ(open_root(std::string("SLIB.") + member, access, &root), kStoreStatusFileFailed);
      EXPECT_EQ(root, nullptr);
    }
  }
  EXPECT_FALSE(fs::exists(outside / "made.qis"));
  EXPECT_EQ(read_file((outside / "other.qis").string()), other);
  // A link to a store of the library is followed.
  fs::create_symlink("inside.qis", path("alias"));
  EXPECT_EQ(store_number("alias", kStoreAccessUpdate, 8, kStoreCloseKeep), 0);
  EXPECT_EQ(stored_number("inside"), 8);
  EXPECT_TRUE(fs::is_symlink(path("alias")));
  // A journal that is a link is refused: the store's old pages would be
  // written where it leads.
  fs::create_symlink(outside / "journal", path("inside") + "-journal");
  EXPECT_EQ(store_number("inside", kStoreAccessUpdate, 9, kStoreCloseKeep), kStoreStatusFileFailed);
  EXPECT_FALSE(fs::exists(outside / "journal"));
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreFailed).size(), 7u);
  fs::remove_all(outside);
}

// A step of a program keeps its stores only when it reports no error, even
// when it goes on to its end after the error.
TEST_F(ItemStoreTest, AProgramStepThatReportsAnErrorKeepsNoStore) {
  make_store("model", [](void* item) { ASSERT_EQ(wqItemStoreWrite(item, "i", 7), 0); });
  const std::string before = read_file(path("model"));
  auto writer = [](bool report_error) {
    return [report_error] {
      return std::make_unique<kelvorin_test::FunctionProcedure>(
          qor::ProcedureSyntax{}, [report_error](qor::StepRun& run) {
            EXPECT_EQ(store_number("model", kStoreAccessUpdate, 8, kStoreCloseKeep), 0);
            EXPECT_EQ(store_number("made", kStoreAccessCreate, 1, kStoreCloseKeep), 0);
            if (report_error) {
              run.session.issue_message(qor::kGroupHost, qor::kMsgProcedureError,
                                        "a worker failed");
            }
          });
    };
  };
  qor::register_procedure("STOREFAIL", writer(true));
  qor::register_procedure("STOREKEEP", writer(false));
  auto step = [](const std::string& program) {
    return std::get<qor::ProcStep>(qor::parse_program(program).front());
  };
  EXPECT_TRUE(qor::run_step(session(), step("proc storefail; run;")).failed);
  EXPECT_EQ(read_file(path("model")), before);
  EXPECT_FALSE(fs::exists(path("made")));
  EXPECT_EQ(log().find(qor::kGroupHostStore, qor::kMsgStoreNotKept).size(), 2u);
  EXPECT_FALSE(qor::run_step(session(), step("proc storekeep; run;")).failed);
  EXPECT_EQ(stored_number("model"), 8);
  EXPECT_EQ(stored_number("made"), 1);
  session().begin_step();
}

TEST(SignatureTest, ParsesTheGrammarAndRefusesEverythingElse) {
  std::vector<qor::store::SignatureField> f;
  ASSERT_TRUE(qor::store::parse_signature("9ccc", &f));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].count, 9);
  EXPECT_TRUE(f[0].fixed);
  ASSERT_TRUE(qor::store::parse_signature("*bi", &f));
  EXPECT_TRUE(f[0].counted);
  EXPECT_EQ(f[1].letter, 'i');
  for (const char* bad : {"", "*", "9", "x", "i*", "**b", "3000000000d", "iD", "*9b"}) {
    EXPECT_FALSE(qor::store::parse_signature(bad, &f)) << bad;
  }
}

}  // namespace
