// The host's item stores on SQLite. A store root LIBRARY.MEMBER is one
// database file <library dir>/<member>.qis; its directories and items are rows
// of the table "entry", the records of an item rows of "record", and the
// store's kind tag lives in "store_info" (README.md, "Item stores", gives the
// schema). One transaction per root open: closing the root with keep commits
// it; a discard, the end of a step with the root still open, or a killed
// process rolls it back, so a store is never half-written. What a killed
// writer left beside a store -- a journal SQLite finds nothing to play back
// in, or the empty file of a store whose first writer never committed -- the
// next open removes when no writer holds the store.
//
// A step of a program writes each store in one transaction (step
// transactions): a root it closes with keep is not committed at once, every
// later open of the same file in the step works inside that transaction, and
// the step's end commits it when the step ended without an error and rolls it
// back otherwise. A store the step created and did not keep leaves no file.
// SQLite's transaction is the only undo: nothing copies a store file.
//
// Another process writing the same store is waited for (a busy timeout) and
// then refused with a clear message; the file is not touched. A reader waits
// for a writer's commit in the same way and then says the store is being
// written.
//
// Everything read from a file is checked before it is used: the schema, the
// kind tag, the tree of its entries (each below the root through entries that
// exist), every record's signature against its bytes, every name's length.
// A damaged or foreign file gives a failure status and a message naming the
// file, never a read outside a buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/item_store.h"

namespace qor {

class Session;

// Message group of the host's item-store messages, and their numbers.
inline constexpr int32_t kGroupHostStore = 4;
enum StoreMessage : int32_t {
  kMsgStoreBadName = 1,  // name, problem
  kMsgStoreForeign = 2,  // store, file, problem
  kMsgStoreDamaged = 3,  // store, file, problem
  kMsgStoreFailed = 4,   // store, file, problem
  kMsgStoreNotKept = 5,  // store
};

namespace store {

// One field of a signature: its letter (i, l, d, c, b), its element count
// (1 for a plain letter) and whether it is a counted array ("*b") or a fixed
// array written with a count ("9c").
struct SignatureField {
  char letter = 'i';
  int64_t count = 1;
  bool counted = false;
  bool fixed = false;
};

// Parses a signature; false when it is not one.
bool parse_signature(std::string_view signature, std::vector<SignatureField>* fields);

// The bytes of one element of a letter's type (4, 8 or 1), and its class:
// i and l are both int32 ('i'), c and b both single bytes ('c').
int element_size(char letter);
char element_class(char letter);

// A run of elements of one class in a stored record's bytes.
struct RecordRun {
  char cls;
  int64_t count;
  size_t offset;
};

// Splits a stored record into runs of elements from its signature; false
// when the signature is not one or does not describe exactly the bytes.
bool decode_record(std::string_view signature, const uint8_t* data, size_t size,
                   std::vector<RecordRun>* runs);

// The file `file` of the library directory `dir` as a store may use it: its
// path with every symbolic link resolved, which lies in the library's
// directory. Empty (and the problem) when the file, or its journal, is a
// symbolic link that leads out of the library or cannot be followed there.
std::string file_in_library(const std::string& dir, const std::string& file, std::string* problem);

// Whether a store file and its folder may be written: 0, or the error
// access(2) gives (EACCES, EROFS, ...). Writing a store writes its file and
// makes, then removes, a journal file beside it in the folder.
struct WriteAccess {
  int file = 0;
  int folder = 0;
  bool file_missing = false;  // a store to be made
};
WriteAccess write_access(const std::string& path);

// The cause of SQLite's failure `code` (an extended result code) on the
// store file at `path`, as a message says it, when the cause is that the
// file or its folder cannot be written (access): the file or folder, named,
// cannot be written and why; with a journal a stopped writer left beside the
// file (journal_left), that the journal could not be played back (the file
// cannot be written) or removed (the folder cannot be written). Empty when
// the failure is none of these.
std::string write_refusal_problem(int code, const std::string& path, const WriteAccess& access,
                                  bool journal_left);

// Finds the file of a store root: 0 and the path, or a failure status
// (after a message) when the name is not LIBRARY.MEMBER of checked names or
// its library is not assigned.
using PathResolver = std::function<int32_t(std::string_view name, std::string* path)>;

// Issues a host message with three texts; may be empty (no message).
using MessageSink = std::function<void(int32_t number, const std::string& a, const std::string& b,
                                       const std::string& c)>;

struct Root;
struct Node;

// The open stores of a session.
class ItemStoreHost {
 public:
  ItemStoreHost(PathResolver resolve, MessageSink messages);
  ~ItemStoreHost();
  ItemStoreHost(const ItemStoreHost&) = delete;
  ItemStoreHost& operator=(const ItemStoreHost&) = delete;

  int32_t open(void* parent, void** handle, const char* name, int32_t name_length,
               int32_t* instance, int32_t kind, int32_t access, StoreOpenInfo* info);
  int32_t write(void* item, const char* signature, va_list* args);
  int32_t read(void* item, const char* signature, va_list* args);
  int32_t close(void* handle, int32_t disposition);

  // Starts step transactions for the step that begins.
  void begin_step_transactions();
  // Ends the step: every open root is discarded, then the writes the step
  // kept are committed when keep is true and rolled back otherwise (a note
  // names each store that was closed with keep and is not kept). False when
  // a commit failed, after its message. Step transactions end with it.
  bool end_step(bool keep);
  bool in_step_transactions() const { return step_transactions_; }
  // Commits what the step has written to its stores so far (each file whole
  // on disk, its journal gone), so that no later failure or kill takes it
  // back; the stores' writes after this wait for the end of the step as
  // before. False when a commit failed, after its message: the end of the
  // step then rolls the store back.
  bool commit_now();
  // Whether commit_now committed a store of the step.
  bool committed_early() const;
  // Closes every open root with discard and rolls back what the step kept.
  void discard_all() { end_step(false); }
  // Handles open (roots, directories and items).
  size_t open_count() const { return nodes_.size(); }

 private:
  Node* live(void* handle) const;
  int32_t open_root(std::string_view name, int32_t access, StoreOpenInfo* info, void** handle);
  int32_t list_next(Node* dir, StoreDirEntry* entry);
  int32_t open_connection(Root* root, int32_t access);
  int32_t begin_root(Root* root, int32_t access, StoreOpenInfo* info, bool check_file);
  Root* held_root(const std::string& path) const;
  int32_t close_root(Root* root, int32_t disposition);
  bool finish_root(Root* root, bool commit);
  void report(int32_t number, const Root& root, const std::string& problem);

  PathResolver resolve_;
  MessageSink messages_;
  std::map<void*, std::unique_ptr<Node>> nodes_;
  std::map<Root*, std::unique_ptr<Root>> roots_;
  bool step_transactions_ = false;
};

}  // namespace store

// The item-store host of a session (made on first use); the start of a
// program step's store transactions; the end of a program step, which keeps
// its store writes only when keep is true (false when a commit failed); and
// the end-of-step discard of whatever is still open.
store::ItemStoreHost& item_store_host(Session& session);
void item_stores_begin_step(Session& session);
bool item_stores_finish_step(Session& session, bool keep);
// Commits the step's store writes so far (ItemStoreHost::commit_now), and
// whether that was done in this step.
bool item_stores_commit_now(Session& session);
bool item_stores_committed_early(Session& session);
void item_stores_end_step(Session& session);
// Whether the step's store writes wait for the end of a program step.
bool item_stores_in_step(Session& session);

// The file a store name LIBRARY.MEMBER (or MEMBER, in WORK) stands for:
// <library directory>/<member in lower case>.qis. With a name that is not
// valid or a library that is not assigned, file is empty and problem says
// why. No message is issued and the file is not looked at.
struct ItemStoreFile {
  std::string library;      // upper case
  std::string directory;    // the library's directory
  std::string member_file;  // "<member>.qis"
  std::string file;         // directory + "/" + member_file
  std::string problem;
};
ItemStoreFile item_store_file(Session& session, std::string_view name);

// Installs the item-store services in the session's slot storage.
void install_item_store_services(std::map<int, std::vector<void*>>& storage);

}  // namespace qor
