#include "qorhost/store/item_store_host.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

namespace qor::store {

namespace {

// What a store file says it is, in its store_info table.
constexpr const char* kFormatName = "kelvorin item store";
constexpr int64_t kFormatVersion = 1;
// The longest signature and kind tag a file may hold, and the most bytes one
// write may append.
constexpr size_t kSignatureMax = 256;
constexpr size_t kTagMax = 64;
constexpr int64_t kRecordBytesMax = int64_t{1} << 30;
// How long an open waits for a lock another connection holds (a writer for
// another writer, a reader for a writer's commit), how long a commit waits
// for the readers of the old store, and how often a writer opens a file again
// that was replaced while it waited.
constexpr int kOpenWaitMs = 5000;
constexpr int kCommitWaitMs = 60000;
constexpr int kMovedRetries = 3;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS store_info ("
    " key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS entry ("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER REFERENCES entry(id),"
    " name TEXT NOT NULL,"
    " instance INTEGER NOT NULL,"
    " kind INTEGER NOT NULL,"
    " created REAL NOT NULL,"
    " UNIQUE (parent, name, instance));"
    "CREATE TABLE IF NOT EXISTS record ("
    " entry INTEGER NOT NULL REFERENCES entry(id),"
    " seq INTEGER NOT NULL,"
    " signature TEXT NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (entry, seq)) WITHOUT ROWID;";

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A prepared statement that finalizes itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_; }
  Stmt& bind(int i, int64_t v) {
    if (s_ != nullptr) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& bind(int i, double v) {
    if (s_ != nullptr) sqlite3_bind_double(s_, i, v);
    return *this;
  }
  Stmt& bind_text(int i, std::string_view v) {
    if (s_ != nullptr) {
      sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Stmt& bind_blob(int i, const void* p, size_t n) {
    if (s_ != nullptr) {
      // A zero-length blob is stored as an empty blob, not NULL.
      static const uint8_t kNone = 0;
      sqlite3_bind_blob(s_, i, n == 0 ? &kNone : p, static_cast<int>(n), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return s_ == nullptr ? SQLITE_ERROR : sqlite3_step(s_); }
  int64_t int_at(int i) const { return sqlite3_column_int64(s_, i); }
  int type_at(int i) const { return sqlite3_column_type(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

// --- signatures -------------------------------------------------------------------------

int element_size(char letter) {
  switch (letter) {
    case 'i':
    case 'l':
      return 4;
    case 'd':
      return 8;
    default:
      return 1;
  }
}

char element_class(char letter) {
  switch (letter) {
    case 'i':
    case 'l':
      return 'i';
    case 'd':
      return 'd';
    default:
      return 'c';
  }
}

bool parse_signature(std::string_view sig, std::vector<SignatureField>* fields) {
  fields->clear();
  if (sig.empty() || sig.size() > kSignatureMax) return false;
  size_t i = 0;
  while (i < sig.size()) {
    SignatureField f;
    if (sig[i] == '*') {
      f.counted = true;
      ++i;
    } else if (sig[i] >= '0' && sig[i] <= '9') {
      int64_t n = 0;
      while (i < sig.size() && sig[i] >= '0' && sig[i] <= '9') {
        n = n * 10 + (sig[i] - '0');
        if (n > std::numeric_limits<int32_t>::max()) return false;
        ++i;
      }
      f.fixed = true;
      f.count = n;
    }
    if (i >= sig.size()) return false;
    const char c = sig[i++];
    if (c != 'i' && c != 'l' && c != 'd' && c != 'c' && c != 'b') return false;
    f.letter = c;
    fields->push_back(f);
  }
  return true;
}

namespace {

void add_run(std::vector<RecordRun>* runs, char cls, int64_t count, size_t offset) {
  if (count == 0) return;
  if (!runs->empty() && runs->back().cls == cls) {
    runs->back().count += count;
    return;
  }
  runs->push_back({cls, count, offset});
}

}  // namespace

bool decode_record(std::string_view signature, const uint8_t* data, size_t size,
                   std::vector<RecordRun>* runs) {
  runs->clear();
  std::vector<SignatureField> fields;
  if (!parse_signature(signature, &fields)) return false;
  size_t at = 0;
  for (const SignatureField& f : fields) {
    int64_t count = f.count;
    if (f.counted) {
      if (size - at < 4) return false;
      int32_t n = 0;
      std::memcpy(&n, data + at, 4);
      if (n < 0) return false;
      add_run(runs, 'i', 1, at);
      at += 4;
      count = n;
    }
    const auto bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(element_size(f.letter));
    if (bytes > size - at) return false;
    add_run(runs, element_class(f.letter), count, at);
    at += static_cast<size_t>(bytes);
  }
  return at == size;
}

// --- open stores ------------------------------------------------------------------------

struct Root {
  sqlite3* db = nullptr;
  std::string name;  // LIBRARY.MEMBER as asked
  std::string path;
  // The open in progress may write.
  bool writable = false;
  // The connection holds a write transaction, begun by its first open.
  bool write_transaction = false;
  // The file held no page when the write transaction began: the store is
  // made by it, and removed when it is not kept.
  bool created_file = false;
  // An open of the transaction was closed with keep; under step
  // transactions the connection then waits, with no open root, for the end
  // of the step (held).
  bool kept = false;
  bool held = false;
  // What the step wrote was committed before the step's end (commit_now):
  // the end of the step no longer takes it back.
  bool committed_early = false;
  std::vector<uint8_t> tag;
  int32_t word = 0;
  int64_t root_id = 0;
  Node* node = nullptr;
  bool damaged_reported = false;
};

struct Node {
  int32_t kind = kStoreKindItem;
  int32_t access = kStoreAccessRead;
  Root* root = nullptr;
  int64_t id = 0;
  // Items written: the sequence number of the next record.
  int64_t next_seq = 0;
  // Items read: the record being read, its runs and the next unread element.
  bool have_record = false;
  int64_t seq = -1;
  std::string signature;
  std::vector<uint8_t> data;
  std::vector<RecordRun> runs;
  size_t run = 0;
  int64_t element = 0;
  // Directories listed: the id of the last entry given.
  int64_t listed = 0;
};

ItemStoreHost::ItemStoreHost(PathResolver resolve, MessageSink messages)
    : resolve_(std::move(resolve)), messages_(std::move(messages)) {}

ItemStoreHost::~ItemStoreHost() { discard_all(); }

Node* ItemStoreHost::live(void* handle) const {
  auto it = nodes_.find(handle);
  return it == nodes_.end() ? nullptr : it->second.get();
}

void ItemStoreHost::report(int32_t number, const Root& root, const std::string& problem) {
  if (messages_) messages_(number, root.name, root.path, problem);
}

namespace {

// Whether the open database holds the three tables of a store (and nothing
// posing as them), with this system's format name and a known version.
// Empty when so, else the problem.
std::string check_schema(sqlite3* db) {
  Stmt tables(db,
              "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
              "name IN ('store_info', 'entry', 'record')");
  if (!tables.ok()) return "the file is not an SQLite database";
  if (tables.step() != SQLITE_ROW) return "the file is not an SQLite database";
  if (tables.int_at(0) != 3) return "the tables of an item store are missing";
  Stmt format(db, "SELECT value FROM store_info WHERE key = 'format'");
  if (!format.ok() || format.step() != SQLITE_ROW) return "it names no store format";
  const auto* text = sqlite3_column_blob(format.get(), 0);
  const int n = sqlite3_column_bytes(format.get(), 0);
  if (text == nullptr || static_cast<size_t>(n) != std::strlen(kFormatName) ||
      std::memcmp(text, kFormatName, static_cast<size_t>(n)) != 0) {
    return "it is the file of another format";
  }
  Stmt version(db, "SELECT value FROM store_info WHERE key = 'version'");
  if (!version.ok() || version.step() != SQLITE_ROW || version.type_at(0) != SQLITE_INTEGER ||
      version.int_at(0) != kFormatVersion) {
    return "its format version is not one this host reads";
  }
  return std::string();
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What a failure `code` of SQLite on the store file at path says: that the
// file or its folder cannot be written, when that is its cause, else
// `otherwise` (SQLite's own words, as the caller frames them).
std::string failure_problem(int code, const std::string& path, const std::string& otherwise) {
  const std::string refusal =
      write_refusal_problem(code, path, write_access(path), file_exists(path + "-journal"));
  return refusal.empty() ? otherwise : refusal;
}

// The same for the connection's last failure.
std::string last_failure(sqlite3* db, const std::string& path, const std::string& otherwise) {
  return failure_problem(sqlite3_extended_errcode(db), path, otherwise);
}

// The first failure of a run of statements: its code and SQLite's words,
// taken when it happens (a later statement's preparation clears them).
struct FirstFailure {
  int code = SQLITE_OK;
  std::string text;
  // Passes `ok` through, noting the connection's failure when it is false.
  bool check(sqlite3* db, bool ok) {
    if (!ok && code == SQLITE_OK) {
      code = sqlite3_extended_errcode(db);
      text = sqlite3_errmsg(db);
    }
    return ok;
  }
};

// Whether the last failure of the connection was a lock another connection
// held for longer than the busy timeout.
bool busy(sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

constexpr const char* kBeingWritten = "the store is being written";

// Why a commit of the connection failed.
std::string commit_failure(sqlite3* db, const std::string& path) {
  if (busy(db)) return "the store could not be committed: it is being read elsewhere";
  return last_failure(db, path,
                      std::string("the store could not be committed (") + sqlite3_errmsg(db) + ")");
}

// Whether a journal holds nothing to play back, by SQLite's own rule: it is
// empty or its first byte is 0 (a header its writer never finished).
bool journal_not_hot(const std::string& journal) {
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char first = 0;
  const ssize_t n = ::read(fd, &first, 1);
  ::close(fd);
  return n == 0 || (n == 1 && first == 0);
}

enum class Leftovers { kNone, kFileMoved, kEmptyFileRemoved };

// What a killed writer left beside a store, as an open finds it. SQLite
// plays a hot journal back when a connection takes its first lock on the
// file, but it leaves a journal that is not hot, and a store whose first
// writer was killed stays an empty file. Both go here when the write lock is
// free at once, which shows that no writer is at work (a writer's own
// journal and the empty file of a store being made stay, and the open goes
// on as before): the journal after SQLite played back what it holds, the
// empty file when the open does not make the store (a create takes it over).
Leftovers clear_leftovers(sqlite3* db, const std::string& path, int32_t access) {
  const std::string journal = path + "-journal";
  struct stat st {};
  const bool remove_empty =
      access != kStoreAccessCreate && ::stat(path.c_str(), &st) == 0 && st.st_size == 0;
  if (!remove_empty && !file_exists(journal)) return Leftovers::kNone;
  sqlite3_busy_timeout(db, 0);
  const bool locked = exec(db, "BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db, kOpenWaitMs);
  if (!locked) return Leftovers::kNone;
  // The lock is on the file the connection opened: it must still be the one
  // the path names.
  int moved = 0;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  Leftovers found = Leftovers::kNone;
  if (moved != 0) {
    found = Leftovers::kFileMoved;
  } else {
    if (journal_not_hot(journal)) ::unlink(journal.c_str());
    if (remove_empty && ::stat(path.c_str(), &st) == 0 && st.st_size == 0 &&
        ::unlink(path.c_str()) == 0) {
      found = Leftovers::kEmptyFileRemoved;
    }
  }
  exec(db, "ROLLBACK");
  return found;
}

// The path of an entry below the root, as the members are named
// ("Model/Effects/supp.1/Sizes", an instance other than 1 in brackets). It
// goes up the parents as far as there are entries and none repeats: a path
// that does not reach the root is the part that is there.
std::string entry_path(sqlite3* db, int64_t id, int64_t root_id) {
  std::string path;
  std::set<int64_t> met;
  while (id != root_id && met.insert(id).second) {
    Stmt q(db, "SELECT name, instance, parent FROM entry WHERE id = ?1");
    q.bind(1, id);
    if (q.step() != SQLITE_ROW) break;
    const auto* text = sqlite3_column_text(q.get(), 0);
    std::string name = text != nullptr
                           ? std::string(reinterpret_cast<const char*>(text),
                                         std::min<size_t>(sqlite3_column_bytes(q.get(), 0),
                                                          static_cast<size_t>(kStoreEntryNameMax)))
                           : std::string();
    if (q.int_at(1) != 1) name += "[" + std::to_string(q.int_at(1)) + "]";
    path = path.empty() ? name : name + "/" + path;
    if (q.type_at(2) != SQLITE_INTEGER) break;
    id = q.int_at(2);
  }
  return path;
}

// Steps a query of the entry checks to its first row: true when there is
// one; an error leaves its text in *error.
bool first_row(sqlite3* db, Stmt& q, std::string* error) {
  const int rc = q.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) *error = sqlite3_errmsg(db);
  return rc == SQLITE_ROW;
}

// Whether the entries of a store form its tree: every entry but the root
// lies below the root through entries that exist, below a directory or the
// root, with a kind and an instance the store writes, and every record
// belongs to an item. Empty when so, else the problem, naming the member.
std::string check_entries(sqlite3* db, int64_t root_id) {
  const auto member = [&](int64_t id) { return "its member " + entry_path(db, id, root_id); };
  std::string error;
  Stmt apart(db,
             "WITH RECURSIVE below(id) AS (SELECT ?1 UNION "
             "SELECT e.id FROM entry e JOIN below ON e.parent = below.id) "
             "SELECT id, parent, EXISTS (SELECT 1 FROM entry p WHERE p.id = entry.parent) "
             "FROM entry WHERE id NOT IN below ORDER BY id LIMIT 1");
  apart.bind(1, root_id);
  if (first_row(db, apart, &error)) {
    if (apart.int_at(2) == 0) {
      return member(apart.int_at(0)) + " names a parent (entry " + std::to_string(apart.int_at(1)) +
             ") that is no entry of the store";
    }
    return member(apart.int_at(0)) + " lies below no root: its parents form a loop";
  }
  if (!error.empty()) return error;
  Stmt odd(db,
           "SELECT c.id, c.kind, c.instance, p.kind FROM entry c JOIN entry p ON c.parent = p.id "
           "WHERE c.kind NOT IN (4, 16) OR typeof(c.instance) != 'integer' OR c.instance < 1 OR "
           "c.instance > 2147483647 OR p.kind NOT IN (1, 4) ORDER BY c.id LIMIT 1");
  if (first_row(db, odd, &error)) {
    const int64_t kind = odd.int_at(1);
    if (kind != kStoreKindDirectory && kind != kStoreKindItem) {
      return member(odd.int_at(0)) + " has a kind (" + std::to_string(kind) +
             ") the store does not write";
    }
    if (odd.int_at(3) != kStoreKindRoot && odd.int_at(3) != kStoreKindDirectory) {
      return member(odd.int_at(0)) + " lies below an item";
    }
    return member(odd.int_at(0)) + " has an instance (" + std::to_string(odd.int_at(2)) +
           ") the store does not write";
  }
  if (!error.empty()) return error;
  Stmt stray(db,
             "SELECT r.entry, EXISTS (SELECT 1 FROM entry e WHERE e.id = r.entry) FROM record r "
             "WHERE NOT EXISTS (SELECT 1 FROM entry e WHERE e.id = r.entry AND e.kind = 16) "
             "LIMIT 1");
  if (first_row(db, stray, &error)) {
    if (stray.int_at(1) == 0) {
      return "a record names an item (entry " + std::to_string(stray.int_at(0)) +
             ") that is no entry of the store";
    }
    return member(stray.int_at(0)) + " holds records but is no item";
  }
  return error;
}

}  // namespace

WriteAccess write_access(const std::string& path) {
  const auto error_of = [](const std::string& p) {
    return ::access(p.c_str(), W_OK) == 0 ? 0 : (errno != 0 ? errno : EACCES);
  };
  WriteAccess a;
  a.file = error_of(path);
  if (a.file == ENOENT) {
    a.file = 0;  // a store to be made: its folder tells
    a.file_missing = true;
  }
  const size_t slash = path.find_last_of('/');
  a.folder = error_of(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  return a;
}

namespace {

// Why a file or folder cannot be written, from the error of access(2).
std::string access_reason(int error) {
  if (error == EACCES || error == EPERM) return "permission denied";
  if (error == EROFS) return "the file system is read-only";
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string write_refusal_problem(int code, const std::string& path, const WriteAccess& access,
                                  bool journal_left) {
  const int primary = code & 0xFF;
  const bool refused = primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ||
                       primary == SQLITE_PERM || primary == SQLITE_IOERR;
  if (!refused || (access.file == 0 && access.folder == 0)) return std::string();
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string file_refused =
      "the file " + path + " cannot be written (" + access_reason(access.file) + ")";
  const std::string folder_refused =
      "its folder " + folder + " cannot be written (" + access_reason(access.folder) + ")";
  if (journal_left) {
    // SQLite plays the journal back into the file, then removes it.
    return "a writer that was stopped left the journal " + path + "-journal, which could not be " +
           (access.file != 0 ? "played back: " + file_refused
                             : "removed: " + folder_refused +
                                   "; a user who may write the folder can open the store, which "
                                   "removes the journal");
  }
  if (access.file != 0 && access.folder != 0) {
    return "the file " + path + " (" + access_reason(access.file) + ") and its folder " + folder +
           " (" + access_reason(access.folder) + ") cannot be written";
  }
  if (access.file != 0) return file_refused;
  return folder_refused + (access.file_missing
                               ? ", so the store's file cannot be made there"
                               : ", where writing the store makes its journal file");
}

std::string file_in_library(const std::string& dir, const std::string& file, std::string* problem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path library = fs::canonical(dir, ec);
  if (ec) {
    *problem = "its library's directory cannot be reached";
    return std::string();
  }
  fs::path path = library / file;
  if (is_symlink(path.string())) {
    // A link is followed only to a file of the same directory; a link that
    // leads nowhere is not followed, so that no open makes a file elsewhere.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec || target.parent_path() != library || is_symlink(target.string()) ||
        !file_exists(target.string())) {
      *problem = "the file is a symbolic link that leads out of its library or to no file";
      return std::string();
    }
    path = target;
  }
  // SQLite writes the journal beside the file, under the file's name.
  if (is_symlink(path.string() + "-journal")) {
    *problem = "its journal file is a symbolic link";
    return std::string();
  }
  // SQLite would call a folder in either place a disk I/O error (or, when
  // it reads, the store no database): the message says what the path is.
  if (is_folder(path.string())) {
    *problem = "the path is a folder, not a store file";
    return std::string();
  }
  if (is_folder(path.string() + "-journal")) {
    *problem = "its journal path " + path.string() + "-journal is a folder, not a file";
    return std::string();
  }
  return path.string();
}

Root* ItemStoreHost::held_root(const std::string& path) const {
  for (const auto& [r, owned] : roots_) {
    if (r->held && r->path == path) return r;
  }
  return nullptr;
}

// Opens the root's connection and begins its transaction: a writing open
// waits for the write lock, a reading open takes its lock at the first read.
int32_t ItemStoreHost::open_connection(Root* root, int32_t access) {
  const bool writing = access != kStoreAccessRead;
  // The path names no symbolic link (file_in_library): none may appear there.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (access == kStoreAccessCreate) flags |= SQLITE_OPEN_CREATE;
  auto fail = [&](sqlite3* db, const std::string& problem) {
    report(kMsgStoreFailed, *root, problem);
    sqlite3_close_v2(db);
    return kStoreStatusFileFailed;
  };
  for (int attempt = 0;; ++attempt) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(root->path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK && !writing) {
      // A store the process may not write is still read.
      sqlite3_close_v2(db);
      db = nullptr;
      rc = sqlite3_open_v2(root->path.c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
    }
    if (rc != SQLITE_OK) {
      return fail(db, failure_problem(
                          db != nullptr ? sqlite3_extended_errcode(db) : rc, root->path,
                          std::string("the file cannot be opened (") + sqlite3_errstr(rc) + ")"));
    }
    // A file is outside input: no schema code runs on its behalf.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    exec(db, "PRAGMA synchronous = FULL");
    exec(db, "PRAGMA journal_mode = DELETE");
    sqlite3_busy_timeout(db, kOpenWaitMs);
    const Leftovers left = clear_leftovers(db, root->path, access);
    if (left == Leftovers::kEmptyFileRemoved) {
      // No store: its first writer never ended.
      sqlite3_close_v2(db);
      return kStoreStatusNoMember;
    }
    if (left == Leftovers::kFileMoved) {
      sqlite3_close_v2(db);
      if (attempt == kMovedRetries)
        return fail(nullptr, "the file was replaced while it was opened");
      if (access != kStoreAccessCreate && !file_exists(root->path)) return kStoreStatusNoMember;
      continue;
    }
    const bool begun = exec(db, writing ? "BEGIN IMMEDIATE" : "BEGIN");
    // The file may have been removed or replaced while this open waited for
    // the lock (a writer that made it did not keep it): then the file there
    // now is opened.
    int moved = 0;
    if (writing) sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    if (!begun && moved == 0) {
      const int code = sqlite3_extended_errcode(db);
      if ((code & 0xFF) == SQLITE_NOTADB) {
        report(kMsgStoreForeign, *root, "the file is not an SQLite database");
        sqlite3_close_v2(db);
        return kStoreStatusNotAStore;
      }
      if (busy(db)) return fail(db, "the store is open for writing elsewhere");
      return fail(
          db, last_failure(db, root->path,
                           std::string("the store cannot be opened (") + sqlite3_errmsg(db) + ")"));
    }
    if (moved == 0) {
      root->db = db;
      break;
    }
    exec(db, "ROLLBACK");
    sqlite3_close_v2(db);
    if (attempt == kMovedRetries) return fail(nullptr, "the file was replaced while it was opened");
    if (access != kStoreAccessCreate && !file_exists(root->path)) return kStoreStatusNoMember;
  }
  root->write_transaction = writing;
  if (writing && access == kStoreAccessCreate) {
    // The write lock is held and the path names the file the connection
    // has: nothing else writes the file now.
    struct stat st {};
    root->created_file = ::stat(root->path.c_str(), &st) == 0 && st.st_size == 0;
  }
  return 0;
}

int32_t ItemStoreHost::open_root(std::string_view name, int32_t access, StoreOpenInfo* info,
                                 void** handle) {
  if (access != kStoreAccessRead && access != kStoreAccessUpdate && access != kStoreAccessCreate) {
    return kStoreStatusBadArgument;
  }
  std::string path;
  if (!resolve_) return kStoreStatusBadName;
  const int32_t resolved = resolve_(name, &path);
  if (resolved != 0) return resolved;

  // A store the step has written and kept is opened again inside its
  // transaction; any other open has a connection of its own.
  Root* root = held_root(path);
  std::unique_ptr<Root> fresh;
  if (root == nullptr) {
    fresh = std::make_unique<Root>();
    fresh->name = std::string(name);
    fresh->path = path;
    if (access != kStoreAccessRead) {
      for (const auto& [r, owned] : roots_) {
        if (r->path == path && r->writable) {
          report(kMsgStoreFailed, *fresh, "the store is already open for writing");
          return kStoreStatusFileFailed;
        }
      }
    }
    if (!file_exists(path) && access != kStoreAccessCreate) return kStoreStatusNoMember;
    const int32_t opened = open_connection(fresh.get(), access);
    if (opened != 0) return opened;
    root = fresh.get();
  }
  root->name = std::string(name);
  const int32_t begun = begin_root(root, access, info, fresh != nullptr);
  if (begun != 0) return begun;

  root->held = false;
  auto node = std::make_unique<Node>();
  node->kind = kStoreKindRoot;
  node->access = access == kStoreAccessCreate ? kStoreAccessWrite : access;
  node->root = root;
  node->id = root->root_id;
  root->node = node.get();
  if (info != nullptr && access != kStoreAccessCreate) {
    info->tag = root->tag.empty() ? nullptr : root->tag.data();
    info->tag_length = static_cast<int32_t>(root->tag.size());
    info->word = root->word;
  }
  *handle = node.get();
  nodes_[node.get()] = std::move(node);
  if (fresh != nullptr) roots_[root] = std::move(fresh);
  return 0;
}

// Makes the file a new store (a create) or checks that it is one, in the
// open's own savepoint when the open writes. A failure undoes the open: a
// held root goes back to waiting for the end of the step, any other root's
// connection is closed.
int32_t ItemStoreHost::begin_root(Root* root, int32_t access, StoreOpenInfo* info,
                                  bool check_file) {
  sqlite3* db = root->db;
  root->writable = access != kStoreAccessRead;
  root->damaged_reported = false;
  auto fail = [&](int32_t number, int32_t status, const std::string& problem) {
    report(number, *root, problem);
    if (root->writable) {
      exec(db, "ROLLBACK TO root_open");
      exec(db, "RELEASE root_open");
      root->writable = false;
    }
    if (root->kept) {
      root->held = true;
    } else {
      finish_root(root, false);
    }
    return status;
  };
  if (root->writable && !exec(db, "SAVEPOINT root_open")) {
    root->writable = false;
    return fail(
        kMsgStoreFailed, kStoreStatusFileFailed,
        last_failure(db, root->path,
                     std::string("the store cannot be opened (") + sqlite3_errmsg(db) + ")"));
  }

  if (access == kStoreAccessCreate) {
    // An existing file is taken over only when it is a store of this
    // system or an empty database; anything else is someone's data.
    int64_t tables = -1;
    {
      Stmt any(db, "SELECT count(*) FROM sqlite_master");
      if (any.ok() && any.step() == SQLITE_ROW) tables = any.int_at(0);
    }
    if (tables < 0) {
      return fail(kMsgStoreForeign, kStoreStatusNotAStore, "the file is not an SQLite database");
    }
    if (tables != 0) {
      const std::string problem = check_schema(db);
      if (!problem.empty()) {
        return fail(kMsgStoreForeign, kStoreStatusNotAStore, problem + "; it is not replaced");
      }
    }
    std::vector<uint8_t> tag(kStoreKindTag, kStoreKindTag + sizeof kStoreKindTag);
    int32_t word = kStoreTagWord;
    if (info != nullptr) {
      if (info->tag_length < 0 || static_cast<size_t>(info->tag_length) > kTagMax ||
          (info->tag == nullptr && info->tag_length > 0)) {
        return fail(kMsgStoreFailed, kStoreStatusBadArgument, "the kind tag is not valid");
      }
      tag.assign(info->tag, info->tag + info->tag_length);
      word = info->word;
    }
    // A file that cannot be written fails the first statement that writes.
    FirstFailure first;
    bool ok = first.check(db, exec(db, kSchema)) &&
              first.check(db, exec(db, "DELETE FROM record")) &&
              first.check(db, exec(db, "DELETE FROM entry")) &&
              first.check(db, exec(db, "DELETE FROM store_info"));
    {
      Stmt meta(db, "INSERT INTO store_info (key, value) VALUES (?1, ?2)");
      ok = ok && first.check(db, meta.ok());
      if (ok) {
        meta.bind_text(1, "format");
        meta.bind_text(2, kFormatName);
        ok = first.check(db, meta.step() == SQLITE_DONE);
      }
    }
    auto put = [&](const char* key, const auto& bind_value) {
      Stmt s(db, "INSERT INTO store_info (key, value) VALUES (?1, ?2)");
      if (!first.check(db, s.ok())) return false;
      s.bind_text(1, key);
      bind_value(s);
      return first.check(db, s.step() == SQLITE_DONE);
    };
    ok = ok && put("version", [](Stmt& s) { s.bind(2, kFormatVersion); });
    ok = ok && put("kind_tag", [&](Stmt& s) { s.bind_blob(2, tag.data(), tag.size()); });
    ok = ok && put("tag_word", [&](Stmt& s) { s.bind(2, static_cast<int64_t>(word)); });
    if (ok) {
      Stmt r(db,
             "INSERT INTO entry (parent, name, instance, kind, created) "
             "VALUES (NULL, ?1, 1, 1, ?2)");
      ok = first.check(db, r.ok());
      if (ok) {
        r.bind_text(1, root->name).bind(2, now_seconds());
        ok = first.check(db, r.step() == SQLITE_DONE);
      }
    }
    if (!ok) {
      return fail(kMsgStoreFailed, kStoreStatusFileFailed,
                  failure_problem(first.code, root->path, first.text));
    }
    root->tag = tag;
    root->word = word;
  } else {
    const std::string problem = check_schema(db);
    if (!problem.empty()) {
      // A lock held past the wait is a store being written; a file whose
      // pages SQLite finds broken is a damaged store; one that reads well but
      // holds something else is foreign.
      if (busy(db)) return fail(kMsgStoreFailed, kStoreStatusFileFailed, kBeingWritten);
      // A file SQLite cannot read because it may not write it or its folder
      // (a journal a stopped writer left, which it plays back and removes
      // first) is a store it could not use, not one of another kind.
      const std::string refusal = last_failure(db, root->path, std::string());
      if (!refusal.empty()) return fail(kMsgStoreFailed, kStoreStatusFileFailed, refusal);
      if ((sqlite3_errcode(db) & 0xFF) == SQLITE_CORRUPT) {
        return fail(kMsgStoreDamaged, kStoreStatusDamaged,
                    "the database file is damaged or truncated");
      }
      // An empty file is a store whose first writer has not committed.
      struct stat st {};
      if (::stat(root->path.c_str(), &st) == 0 && st.st_size == 0) {
        return fail(kMsgStoreFailed, kStoreStatusFileFailed,
                    "the file is empty: the store is being written or its writing never ended");
      }
      return fail(kMsgStoreForeign, kStoreStatusNotAStore, problem);
    }
    // The whole file is checked once, when it is opened: a truncated or
    // overwritten store is refused here rather than met half-way through a
    // model.
    bool sound = !check_file;
    if (check_file) {
      Stmt check(db, "PRAGMA quick_check(1)");
      const int step = check.step();
      const auto* verdict = step == SQLITE_ROW ? sqlite3_column_text(check.get(), 0) : nullptr;
      sound = verdict != nullptr && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0;
    }
    if (!sound) {
      return fail(kMsgStoreDamaged, kStoreStatusDamaged,
                  "the database file is damaged or truncated");
    }
    size_t tag_bytes = 0;
    root->tag.clear();
    {
      Stmt tag(db, "SELECT value FROM store_info WHERE key = 'kind_tag'");
      if (tag.ok() && tag.step() == SQLITE_ROW && tag.type_at(0) == SQLITE_BLOB) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(tag.get(), 0));
        tag_bytes = static_cast<size_t>(sqlite3_column_bytes(tag.get(), 0));
        if (p != nullptr && tag_bytes <= kTagMax) root->tag.assign(p, p + tag_bytes);
      }
    }
    if (tag_bytes > kTagMax) {
      return fail(kMsgStoreDamaged, kStoreStatusDamaged, "its kind tag is too long");
    }
    root->word = 0;
    {
      Stmt word(db, "SELECT value FROM store_info WHERE key = 'tag_word'");
      if (word.ok() && word.step() == SQLITE_ROW && word.type_at(0) == SQLITE_INTEGER) {
        const int64_t w = word.int_at(0);
        root->word =
            w >= std::numeric_limits<int32_t>::min() && w <= std::numeric_limits<int32_t>::max()
                ? static_cast<int32_t>(w)
                : 0;
      }
    }
  }

  // The root entry: exactly one entry without a parent, of kind root.
  int found = 0;
  {
    Stmt top(db, "SELECT id, kind FROM entry WHERE parent IS NULL");
    while (top.ok() && top.step() == SQLITE_ROW) {
      if (++found == 1) {
        root->root_id = top.int_at(0);
        if (top.int_at(1) != kStoreKindRoot) found = 2;
      }
    }
  }
  if (found != 1) return fail(kMsgStoreDamaged, kStoreStatusDamaged, "it has no single root entry");
  // An entry that points nowhere would be read as a member the store lacks:
  // the tree is checked with the file.
  if (check_file && access != kStoreAccessCreate) {
    const std::string problem = check_entries(db, root->root_id);
    if (!problem.empty()) return fail(kMsgStoreDamaged, kStoreStatusDamaged, problem);
  }
  return 0;
}

namespace {

// Removes an entry's records and everything below it (the entry itself stays).
bool clear_subtree(sqlite3* db, int64_t id) {
  Stmt recs(db,
            "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
            "SELECT e.id FROM entry e JOIN sub ON e.parent = sub.id) "
            "DELETE FROM record WHERE entry IN sub");
  recs.bind(1, id);
  if (recs.step() != SQLITE_DONE) return false;
  Stmt ents(db,
            "WITH RECURSIVE sub(id) AS (SELECT e.id FROM entry e WHERE e.parent = ?1 "
            "UNION ALL SELECT e.id FROM entry e JOIN sub ON e.parent = sub.id) "
            "DELETE FROM entry WHERE id IN sub");
  ents.bind(1, id);
  return ents.step() == SQLITE_DONE;
}

}  // namespace

int32_t ItemStoreHost::open(void* parent, void** handle, const char* name, int32_t name_length,
                            int32_t* instance, int32_t kind, int32_t access, StoreOpenInfo* info) {
  if (handle == nullptr) return kStoreStatusBadArgument;
  *handle = nullptr;
  if (name == nullptr || name_length <= 0 || name_length > kStoreEntryNameMax) {
    return kStoreStatusBadName;
  }
  const std::string_view nm(name, static_cast<size_t>(name_length));
  if (parent == nullptr) {
    if (kind != kStoreKindRoot) return kStoreStatusBadArgument;
    return open_root(nm, access, info, handle);
  }
  Node* p = live(parent);
  if (p == nullptr) return kStoreStatusBadHandle;
  if (p->kind == kStoreKindItem) return kStoreStatusBadArgument;
  if (kind != kStoreKindDirectory && kind != kStoreKindItem) return kStoreStatusBadArgument;
  if (access != kStoreAccessRead && access != kStoreAccessWrite && access != kStoreAccessUpdate) {
    return kStoreStatusBadArgument;
  }
  Root* root = p->root;
  sqlite3* db = root->db;
  if (access != kStoreAccessRead && !root->writable) return kStoreStatusReadOnly;

  int32_t want = instance != nullptr ? *instance : 1;
  if (want == 0) want = 1;
  if (want < kStoreNewInstance) return kStoreStatusBadArgument;
  if (want == kStoreNewInstance && access == kStoreAccessRead) return kStoreStatusBadArgument;

  int64_t id = 0;
  int64_t found_kind = 0;
  if (want != kStoreNewInstance) {
    Stmt q(db, "SELECT id, kind FROM entry WHERE parent = ?1 AND name = ?2 AND instance = ?3");
    q.bind(1, p->id).bind_text(2, nm).bind(3, static_cast<int64_t>(want));
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
      id = q.int_at(0);
      found_kind = q.int_at(1);
    } else if (rc != SQLITE_DONE) {
      report(kMsgStoreDamaged, *root, sqlite3_errmsg(db));
      return kStoreStatusDamaged;
    }
  }

  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->access = access;
  node->root = root;

  auto insert = [&](int32_t inst) -> bool {
    Stmt ins(db,
             "INSERT INTO entry (parent, name, instance, kind, created) "
             "VALUES (?1, ?2, ?3, ?4, ?5)");
    ins.bind(1, p->id).bind_text(2, nm).bind(3, static_cast<int64_t>(inst));
    ins.bind(4, static_cast<int64_t>(kind)).bind(5, now_seconds());
    if (ins.step() != SQLITE_DONE) return false;
    id = sqlite3_last_insert_rowid(db);
    want = inst;
    return true;
  };
  auto new_instance = [&]() -> bool {
    Stmt q(db, "SELECT coalesce(max(instance), 0) FROM entry WHERE parent = ?1 AND name = ?2");
    q.bind(1, p->id).bind_text(2, nm);
    if (q.step() != SQLITE_ROW) return false;
    const int64_t top = q.int_at(0);
    if (top >= std::numeric_limits<int32_t>::max() || top < 0) return false;
    return insert(static_cast<int32_t>(top + 1));
  };
  auto replace = [&]() -> bool {
    if (!clear_subtree(db, id)) return false;
    Stmt u(db, "UPDATE entry SET kind = ?2, created = ?3 WHERE id = ?1");
    u.bind(1, id).bind(2, static_cast<int64_t>(kind)).bind(3, now_seconds());
    return u.step() == SQLITE_DONE;
  };
  auto failed = [&]() {
    report(kMsgStoreFailed, *root, last_failure(db, root->path, sqlite3_errmsg(db)));
    return kStoreStatusFileFailed;
  };

  if (access == kStoreAccessRead) {
    if (id == 0 || found_kind != kind) {
      if (instance != nullptr && id == 0) {
        Stmt any(db, "SELECT 1 FROM entry WHERE parent = ?1 AND name = ?2 LIMIT 1");
        any.bind(1, p->id).bind_text(2, nm);
        if (any.step() == SQLITE_ROW) return kStoreStatusNoInstance;
      }
      return kStoreStatusNoMember;
    }
  } else if (want == kStoreNewInstance) {
    if (!new_instance()) return failed();
  } else if (id == 0) {
    // Update of an explicit instance that is not there: the caller asks for
    // a new one if it wants one.
    if (access == kStoreAccessUpdate && instance != nullptr) return kStoreStatusNoInstance;
    if (!insert(want)) return failed();
  } else if (access == kStoreAccessWrite || found_kind != kind) {
    if (!replace()) return failed();
  } else if (kind == kStoreKindItem) {
    Stmt q(db, "SELECT coalesce(max(seq), -1) FROM record WHERE entry = ?1");
    q.bind(1, id);
    if (q.step() != SQLITE_ROW) return failed();
    node->next_seq = q.int_at(0) + 1;
  }
  node->id = id;
  if (instance != nullptr) *instance = want;
  *handle = node.get();
  nodes_[node.get()] = std::move(node);
  return 0;
}

int32_t ItemStoreHost::write(void* item, const char* signature, va_list* args) {
  Node* n = live(item);
  if (n == nullptr) return kStoreStatusBadHandle;
  if (n->kind != kStoreKindItem) return kStoreStatusBadArgument;
  if (n->access == kStoreAccessRead || !n->root->writable) return kStoreStatusReadOnly;
  if (signature == nullptr) return kStoreStatusBadSignature;
  const std::string_view sig(signature, strnlen(signature, kSignatureMax + 1));
  std::vector<SignatureField> fields;
  if (!parse_signature(sig, &fields)) return kStoreStatusBadSignature;

  std::vector<uint8_t> data;
  auto append = [&](const void* p, size_t bytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + bytes);
  };
  for (const SignatureField& f : fields) {
    const int size = element_size(f.letter);
    if (f.counted || f.fixed) {
      int64_t count = f.count;
      if (f.counted) {
        const int32_t c = va_arg(*args, int32_t);
        if (c < 0) return kStoreStatusBadArgument;
        append(&c, 4);
        count = c;
      }
      const void* p = va_arg(*args, const void*);
      const int64_t bytes = count * size;
      if (static_cast<int64_t>(data.size()) + bytes > kRecordBytesMax) {
        return kStoreStatusBadArgument;
      }
      if (bytes > 0 && p == nullptr) return kStoreStatusBadArgument;
      if (bytes > 0) append(p, static_cast<size_t>(bytes));
    } else if (f.letter == 'd') {
      const double v = va_arg(*args, double);
      append(&v, 8);
    } else if (size == 4) {
      const int32_t v = va_arg(*args, int32_t);
      append(&v, 4);
    } else {
      const auto v = static_cast<uint8_t>(va_arg(*args, int));
      append(&v, 1);
    }
  }
  sqlite3* db = n->root->db;
  Stmt ins(db, "INSERT INTO record (entry, seq, signature, data) VALUES (?1, ?2, ?3, ?4)");
  ins.bind(1, n->id).bind(2, n->next_seq).bind_text(3, sig).bind_blob(4, data.data(), data.size());
  if (ins.step() != SQLITE_DONE) {
    report(kMsgStoreFailed, *n->root, last_failure(db, n->root->path, sqlite3_errmsg(db)));
    return kStoreStatusFileFailed;
  }
  ++n->next_seq;
  return 0;
}

namespace {

// Loads the record after the node's current one. 0, the end of the item, or
// damage.
int32_t load_next(Node* n, std::string* problem) {
  Stmt q(n->root->db,
         "SELECT seq, signature, data FROM record WHERE entry = ?1 AND seq > ?2 "
         "ORDER BY seq LIMIT 1");
  q.bind(1, n->id).bind(2, n->seq);
  const int rc = q.step();
  n->have_record = false;
  if (rc == SQLITE_DONE) return kStoreStatusEndOfItem;
  if (rc != SQLITE_ROW) {
    *problem = sqlite3_errmsg(n->root->db);
    return kStoreStatusDamaged;
  }
  n->seq = q.int_at(0);
  if (q.type_at(1) != SQLITE_TEXT || q.type_at(2) != SQLITE_BLOB) {
    *problem = "a record is not of the types the store writes";
    return kStoreStatusDamaged;
  }
  const auto* sig = sqlite3_column_text(q.get(), 1);
  const auto sig_n = static_cast<size_t>(sqlite3_column_bytes(q.get(), 1));
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 2));
  const auto blob_n = static_cast<size_t>(sqlite3_column_bytes(q.get(), 2));
  n->signature.assign(reinterpret_cast<const char*>(sig), sig_n);
  n->data.assign(blob, blob + blob_n);
  if (!decode_record(n->signature, n->data.data(), n->data.size(), &n->runs)) {
    *problem = "a record's bytes do not match its signature '" +
               n->signature.substr(0, kSignatureMax) + "'";
    return kStoreStatusDamaged;
  }
  n->have_record = true;
  n->run = 0;
  n->element = 0;
  return 0;
}

// Moves past runs that are used up; true while an unread element remains.
bool settle(Node* n) {
  while (n->run < n->runs.size() && n->element >= n->runs[n->run].count) {
    ++n->run;
    n->element = 0;
  }
  return n->run < n->runs.size();
}

}  // namespace

int32_t ItemStoreHost::read(void* item, const char* signature, va_list* args) {
  Node* n = live(item);
  if (n == nullptr) return kStoreStatusBadHandle;
  if (signature == nullptr) return kStoreStatusBadSignature;
  if (std::strcmp(signature, "D") == 0) {
    if (n->kind == kStoreKindItem) return kStoreStatusBadArgument;
    return list_next(n, va_arg(*args, StoreDirEntry*));
  }
  if (n->kind != kStoreKindItem) return kStoreStatusBadArgument;
  const std::string_view sig(signature, strnlen(signature, kSignatureMax + 1));
  std::vector<SignatureField> fields;
  if (!parse_signature(sig, &fields)) return kStoreStatusBadSignature;

  std::string problem;
  auto damaged = [&](int32_t status) {
    if (status == kStoreStatusDamaged && !n->root->damaged_reported) {
      n->root->damaged_reported = true;
      report(kMsgStoreDamaged, *n->root, problem);
    }
    return status;
  };
  // The record to read from: the current one while it has unread elements;
  // a read whose first field has another type than the next unread element
  // skips the rest of that record.
  if (!n->have_record || !settle(n)) {
    const int32_t s = load_next(n, &problem);
    if (s != 0) return damaged(s);
  }
  const char first = element_class(fields.front().letter);
  if (!settle(n) || n->runs[n->run].cls != first) {
    const int32_t s = load_next(n, &problem);
    if (s != 0) return damaged(s);
    if (!settle(n) || n->runs[n->run].cls != first) return kStoreStatusWrongType;
  }
  for (const SignatureField& f : fields) {
    int64_t count = f.count;
    if (f.counted) {
      count = va_arg(*args, int32_t);
      if (count < 0) return kStoreStatusBadArgument;
    }
    auto* out = static_cast<uint8_t*>(va_arg(*args, void*));
    const char cls = element_class(f.letter);
    const int size = element_size(f.letter);
    if (count > 0 && out == nullptr) return kStoreStatusBadArgument;
    while (count > 0) {
      if (!settle(n) || n->runs[n->run].cls != cls) return kStoreStatusWrongType;
      const RecordRun& r = n->runs[n->run];
      const int64_t take = std::min(count, r.count - n->element);
      const size_t from = r.offset + static_cast<size_t>(n->element * size);
      const size_t bytes = static_cast<size_t>(take * size);
      std::memcpy(out, n->data.data() + from, bytes);
      out += bytes;
      n->element += take;
      count -= take;
    }
  }
  return 0;
}

int32_t ItemStoreHost::list_next(Node* dir, StoreDirEntry* entry) {
  if (entry == nullptr) return kStoreStatusBadArgument;
  Root* root = dir->root;
  Stmt q(root->db,
         "SELECT id, name, instance, kind, created FROM entry WHERE parent = ?1 AND id > ?2 "
         "ORDER BY id LIMIT 1");
  q.bind(1, dir->id).bind(2, dir->listed);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return kStoreStatusEndOfDirectory;
  auto damaged = [&](const std::string& problem) {
    if (!root->damaged_reported) {
      root->damaged_reported = true;
      report(kMsgStoreDamaged, *root, problem);
    }
    return kStoreStatusDamaged;
  };
  if (rc != SQLITE_ROW) return damaged(sqlite3_errmsg(root->db));
  dir->listed = q.int_at(0);
  const int64_t kind = q.int_at(3);
  const int64_t inst = q.int_at(2);
  const auto* text = sqlite3_column_text(q.get(), 1);
  const auto len = static_cast<size_t>(sqlite3_column_bytes(q.get(), 1));
  if (text == nullptr || len == 0 || len > static_cast<size_t>(kStoreEntryNameMax)) {
    return damaged("an entry name is empty or too long");
  }
  if ((kind != kStoreKindDirectory && kind != kStoreKindItem) || inst < 1 ||
      inst > std::numeric_limits<int32_t>::max()) {
    return damaged("an entry has a kind or instance the store does not write");
  }
  std::memset(entry, 0, sizeof *entry);
  entry->kind = static_cast<uint16_t>(kind);
  entry->name_length = static_cast<uint16_t>(len);
  entry->instance = static_cast<int32_t>(inst);
  entry->time_stamp = sqlite3_column_double(q.get(), 4);
  std::memcpy(entry->name, text, len);
  return 0;
}

int32_t ItemStoreHost::close_root(Root* root, int32_t disposition) {
  // Handles below the root end with it.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->second->root == root && it->second.get() != root->node) {
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  nodes_.erase(root->node);
  root->node = nullptr;
  int32_t status = 0;
  if (root->writable) {
    sqlite3* db = root->db;
    bool keep = disposition == kStoreCloseKeep;
    if (keep && !exec(db, "RELEASE root_open")) {
      report(kMsgStoreFailed, *root,
             last_failure(
                 db, root->path,
                 std::string("the store could not be committed (") + sqlite3_errmsg(db) + ")"));
      status = kStoreStatusFileFailed;
      keep = false;
    }
    if (!keep) {
      exec(db, "ROLLBACK TO root_open");
      exec(db, "RELEASE root_open");
    }
    root->kept = root->kept || keep;
    root->writable = false;
  }
  if (root->kept && step_transactions_) {
    root->held = true;
    return status;
  }
  if (!finish_root(root, root->kept)) status = kStoreStatusFileFailed;
  roots_.erase(root);
  return status;
}

// Ends the root's transaction, committing it or rolling it back, and closes
// its connection. False when the commit failed (after a message).
bool ItemStoreHost::finish_root(Root* root, bool commit) {
  sqlite3* db = root->db;
  if (db == nullptr) return true;
  if (sqlite3_get_autocommit(db) != 0) {
    // No transaction is open (a commit_now that could not begin the next
    // one): there is nothing to commit or roll back.
    sqlite3_close_v2(db);
    root->db = nullptr;
    return true;
  }
  bool committed = false;
  if (commit) {
    // Readers of the old store hold it until their reads end.
    sqlite3_busy_timeout(db, kCommitWaitMs);
    committed = exec(db, "COMMIT");
    if (!committed) report(kMsgStoreFailed, *root, commit_failure(db, root->path));
  }
  if (!committed) {
    // A store the transaction made leaves no file behind. The file goes
    // while the transaction still holds the write lock, so no other writer
    // has begun on it (one that waits for it opens the file anew).
    if (root->write_transaction && root->created_file) ::unlink(root->path.c_str());
    exec(db, "ROLLBACK");
  }
  sqlite3_close_v2(db);
  root->db = nullptr;
  return !commit || committed;
}

int32_t ItemStoreHost::close(void* handle, int32_t disposition) {
  Node* n = live(handle);
  if (n == nullptr) return kStoreStatusBadHandle;
  if (n->kind == kStoreKindRoot) return close_root(n->root, disposition);
  nodes_.erase(handle);
  return 0;
}

void ItemStoreHost::begin_step_transactions() { step_transactions_ = true; }

bool ItemStoreHost::committed_early() const {
  for (const auto& [root, owned] : roots_) {
    if (root->committed_early) return true;
  }
  return false;
}

bool ItemStoreHost::commit_now() {
  bool ok = true;
  for (const auto& [root, owned] : roots_) {
    sqlite3* db = root->db;
    if (db == nullptr || !root->write_transaction || (!root->writable && !root->kept)) continue;
    sqlite3_busy_timeout(db, kCommitWaitMs);
    if ((root->writable && !exec(db, "RELEASE root_open")) || !exec(db, "COMMIT")) {
      report(kMsgStoreFailed, *root, commit_failure(db, root->path));
      // The end of the step rolls back the whole transaction.
      if (root->writable) exec(db, "SAVEPOINT root_open");
      ok = false;
      continue;
    }
    // The file now holds the committed store: nothing takes it back.
    root->created_file = false;
    root->committed_early = true;
    // What the step writes after this waits for its end, as before; when the
    // next transaction cannot begin (another writer took the file), the
    // connection goes on without one, and neither the close of the open root
    // nor the step's end has anything to commit or roll back.
    sqlite3_busy_timeout(db, kOpenWaitMs);
    if (!exec(db, "BEGIN IMMEDIATE")) {
      root->writable = false;
    } else if (root->writable) {
      exec(db, "SAVEPOINT root_open");
    }
  }
  return ok;
}

bool ItemStoreHost::end_step(bool keep) {
  // The roots the step closed with keep; then every open root is discarded,
  // which lets go of the files the commits need.
  std::vector<Root*> closed;
  std::vector<Root*> open;
  for (const auto& [r, owned] : roots_) (r->held ? closed : open).push_back(r);
  for (Root* r : open) close_root(r, kStoreCloseDiscard);
  bool ok = true;
  while (!roots_.empty()) {
    Root* r = roots_.begin()->first;
    if (!keep && !r->committed_early &&
        std::find(closed.begin(), closed.end(), r) != closed.end() && messages_) {
      messages_(kMsgStoreNotKept, r->name, r->path, std::string());
    }
    ok = finish_root(r, keep && r->kept) && ok;
    roots_.erase(r);
  }
  nodes_.clear();
  step_transactions_ = false;
  return ok;
}

}  // namespace qor::store
