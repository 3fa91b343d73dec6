/*
 * Runs the one host session a process may have: it builds the table of pointers through which
 * loaded modules reach the host, and brackets each step with begin_step and end_step. Messages go
 * from the catalogue through issue_message_va, which either logs them or holds them until the file
 * they speak of is settled by finish_held. Pools, thunks, handles and strings made during a step
 * are recorded in the session, so end_step can count and release what was left behind. Host
 * callbacks that carry no session pointer find it through Session::current, so a session must
 * exist before such a callback runs.
 */
#include "qorhost/session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/binding.h"
#include "host/item_store.h"
#include "host/status.h"
#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/build_services.h"
#include "qorhost/code_services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/platform_query.h"
#include "qorhost/scoring_services.h"
#include "qorhost/store/item_store_host.h"
#include "qorhost/threads.h"
#include "qorhost/whole_file.h"

namespace qor {

namespace {

// Set by the constructor and cleared at the end of the destructor; current() hands it to callbacks
// that receive only a host object, such as the named pool slots.
Session* g_current = nullptr;

// Case table: ASCII letters and the Latin-1 letters that have a single upper
// case in the same range.
void fill_case_table(uint8_t* table) {
  for (int c = 0; c < 256; ++c) {
    int u = c;
    // Subtracting 32 maps 'a' (0x61) to 'A' (0x41) and 0xE9 to 0xC9. 0xF7 is the division sign,
    // which would turn into the multiplication sign 0xD7, and 0xFF has its upper case outside
    // Latin-1, so both map to themselves.
    if (c >= 'a' && c <= 'z') {
      u = c - 32;
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      u = c - 32;
    }
    table[c] = static_cast<uint8_t>(u);
  }
}

}  // namespace

// Character-class bits of the host's class table.
inline constexpr uint8_t kClassUpper = 0x01;
inline constexpr uint8_t kClassLower = 0x02;
inline constexpr uint8_t kClassDigit = 0x04;
inline constexpr uint8_t kClassSpace = 0x08;
inline constexpr uint8_t kClassPunct = 0x10;
inline constexpr uint8_t kClassHex = 0x20;

namespace {
// Bits add up for a character in several classes: 'A' gets 0x01 + 0x20 = 0x21, '7' gets 0x04 +
// 0x20 = 0x24, and the blank gets 0x08 + 0x10 = 0x18. Tested against 0x37 the blank therefore
// passes through its 0x10 bit, while a tab, with only 0x08, fails.
void fill_class_table(uint8_t* table) {
  for (int c = 0; c < 128; ++c) {
    uint8_t m = 0;
    if (std::isupper(c)) m |= kClassUpper;
    if (std::islower(c)) m |= kClassLower;
    if (std::isdigit(c)) m |= kClassDigit;
    if (std::isspace(c)) m |= kClassSpace;
    // The blank counts with the punctuation as printable text (the classes
    // 0x37 of a quoted literal); the other spaces do not.
    if (std::ispunct(c) || c == ' ') m |= kClassPunct;
    if (std::isxdigit(c)) m |= kClassHex;
    table[c] = m;
  }
  for (int c = 0xC0; c <= 0xFF; ++c) {
    // The multiplication and division signs sit among the Latin-1 letters but are not letters, so
    // no class is written for them.
    if (c == 0xD7 || c == 0xF7) {
      continue;
    }
    table[c] = c < 0xE0 ? kClassUpper : kClassLower;
  }
}
}  // namespace

// The session is published in g_current before anything else is built, so that code called from
// here can already use current(). The default pool must exist before host_ takes its header, and
// host_bind comes last so that the linked code is bound to a filled table.
Session::Session() {
  if (g_current != nullptr) {
    std::fprintf(stderr, "qor: a second host session was started in one process\n");
    std::abort();
  }
  g_current = this;
  output_ = std::make_unique<output::OutputSystem>(*this);
  {
    // Runs that were killed left their WORK folders.
    std::error_code ec;
    // Cleaning up is a courtesy: when the system names no temporary folder, the session starts
    // without it.
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (!ec) remove_dead_work_folders(temp.string());
  }

  fill_case_table(case_table_);
  fill_class_table(class_table_);
  system_.processor_features = query_processor_features();

  // This pool belongs to the session, not to a step: end_step destroys the task pool and the named
  // pools but leaves this one alone.
  default_pool_ = pools_.create("default pool", 1024, 0, nullptr);
  // There is no task pool until begin_step creates one, so the record starts without an allocator;
  // end_step puts it back to this state.
  task_pool_record_.allocator = nullptr;
  task_pool_record_.title_lines = &titles_;
  task_pool_record_.symbols = &symbols_;
  statements_.name_length_limit = 20;
  main_task_.task_pool = &task_pool_record_;
  main_task_.statements = &statements_;

  install_services();
  install_kernel_services();

  // The table holds addresses of this session's own members, so the session must stay at one
  // address for as long as a module or the binding can use host_.
  host_.services = &groups_;
  host_.used = used_;
  host_.no_task = 0;
  host_.alternate_task_cell = 0;
  host_.main_task_cell = 1;
  host_.main_task = &main_task_;
  host_.case_table = case_table_;
  host_.class_table = class_table_;
  host_.locale = &locale_;
  host_.default_pool = &default_pool_->header;
  host_.system = &system_;
  host_.kernel = &kernel_;
  // The module's code the host links (the numerical library, model design and
  // model building, the service wrappers) reaches the host through its own
  // copy of the binding: bind it to this session.
  host_bind(&host_, nullptr);
}

// An open step is ended first, while the modules are still loaded and current() still works.
// Libraries are closed only after the pools are gone, and g_current is cleared last because the
// destroy slot of a named pool goes through current().
Session::~Session() {
  if (in_step()) {
    end_step();
  }
  // Works on a copy of the set, because destroy_named_pool erases from named_pools_ and would
  // invalidate the iterator of a loop over the set itself.
  for (HostPool* p : std::vector<HostPool*>(named_pools_.begin(), named_pools_.end())) {
    destroy_named_pool(p);
  }
  for (auto& [name, m] : modules_) {
    // Modules registered with register_static_module have no library handle and nothing to close.
    if (m->dl_handle != nullptr) {
      dlclose(m->dl_handle);
    }
  }
  // The binding is released only if it still points at this session's table; a binding made to
  // another table since then is left as it is.
  if (host_interface() == &host_) {
    host_bind(nullptr, nullptr);
  }
  g_current = nullptr;
}

Session& Session::current() {
  if (g_current == nullptr) {
    std::fprintf(stderr, "qor: a host service was called with no host session\n");
    std::abort();
  }
  return *g_current;
}

bool Session::active() { return g_current != nullptr; }

// --- log -------------------------------------------------------------------

namespace {

// The record of a catalogue message with its arguments formatted.
MessageRecord message_record(int32_t group, int32_t number, va_list* args) {
  MessageRecord rec;
  rec.group = group;
  rec.number = number;
  const CatalogueEntry* entry = catalogue_find(group, number);
  if (entry == nullptr) {
    rec.severity = Severity::Error;
    rec.text = format_args(catalogue_find(kGroupHost, kMsgNotInCatalogue)->text, number, group);
  } else {
    rec.severity = entry->severity;
    rec.text = format_va(entry->text, -1, args, &rec.args);
  }
  return rec;
}

}  // namespace

void Session::note_when_written(const std::string& name, int32_t group, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  MessageRecord rec = message_record(group, number, &ap);
  va_end(ap);
  outputs_.note_when_written(name, std::move(rec));
}

// Decides between three outcomes: dropped, held or logged. A message listed in said_for_step_ is
// dropped until begin_step clears that set, and the notes about saved stores and scoring code are
// held only under the conditions below; the rest is logged straight away.
void Session::issue_message_va(int32_t group, int32_t number, va_list* args) {
  if (said_for_step_.count({group, number}) != 0) return;
  MessageRecord rec = message_record(group, number, args);
  // The engine says a model was saved when it closes the store; the step's
  // end commits it, unless the step committed it before its statements ran.
  if (group == kMessageGroupEngine &&
      (number == kMsgStoreSavedByProcedure || number == kMsgStoreSaved) &&
      item_stores_in_step(*this) && !item_stores_committed_early(*this)) {
    hold_store_note(std::move(rec));
    return;
  }
  // The engine says where it wrote scoring code before the step's end puts
  // the file in place: the note waits for the file it names (the last text
  // of the message), and is said only once the file is there.
  // The note that says where scoring code goes comes as the CODE statement
  // begins to write it: it waits for the file to be finished, and is said
  // only once that is in place too.
  const bool written_note =
      number == kMsgCodeWrittenToFile || number == kMsgCodeWrittenToEntry;
  const bool begun_note =
      number == kMsgCodeToFile || number == kMsgCodeToFileref || number == kMsgCodeToEntry;
  if (group == kMessageGroupEngine && (written_note || begun_note) && in_step()) {
    std::string name;
    // Each text argument overwrites the one before, so the last one wins: for the texts "CODE" and
    // "score.txt" the name is "score.txt". It is a separate copy and stays valid when the record
    // is moved below.
    for (const MessageArg& a : rec.args) {
      if (a.kind == MessageArg::Kind::Text) name = a.text;
    }
    if (written_note) {
      outputs_.note_when_written(name, std::move(rec));
    } else {
      outputs_.note_when_held(name, std::move(rec));
    }
    return;
  }
  add_to_log(std::move(rec));
}

// Adds a finished record without the filtering and holding of issue_message_va, which is why
// released notes come through here: sent the other way, they could be held again. The echo is
// flushed line by line, so it keeps up with the log even if the process dies soon after.
void Session::add_to_log(MessageRecord rec) {
  log_.add(std::move(rec));
  if (log_echo_ != nullptr) {
    std::fprintf(log_echo_, "%s\n", log_.last_line().c_str());
    std::fflush(log_echo_);
  }
}

// The log's running error count is passed at both ends of a statement, which lets the outputs tell
// errors raised within it from earlier ones.
void Session::statement_begins(const StatementNode* node) {
  outputs_.statement_begins(node, log_.error_count());
}

void Session::statement_ends(const StatementNode* node) {
  outputs_.statement_ends(node, log_.error_count());
}

bool Session::statement_aborted() { return outputs_.statement_aborted(log_.error_count()); }

void Session::report_failed_statements() {
  for (const StatementName& failed : outputs_.failed_statements()) {
    issue_message(kGroupHost, kMsgStatementFailed, failed.keyword.c_str(), failed.line);
  }
}

// The file is tied to the statement running at the time of the call, so this must be called while
// the statement that produces the file is still running.
void Session::hold_file(std::unique_ptr<WholeFile> file, std::string what, std::string alias) {
  outputs_.hold_file(std::move(file), outputs_.running(), std::move(what), std::move(alias));
}

// Settles what take_decided returns. An output that is not kept has its file discarded and, if it
// has a description, is reported with the reason. One that is kept is committed first and its
// notes are logged after that. The result is false only when a commit failed; outputs dropped by
// decision do not change it.
bool Session::finish_held(bool keep_procedure, bool ended_early) {
  bool all = true;
  for (StepOutputs::Held& held : outputs_.take_decided(keep_procedure, ended_early)) {
    if (!held.kept) {
      if (held.file != nullptr) held.file->discard();
      if (!held.what.empty()) {
        issue_message(kGroupHost, kMsgOutputNotWritten, held.what.c_str(), held.why_not.c_str());
      }
      continue;
    }
    // A failed commit also drops the notes of that output, so the log never says a file was
    // written when it was not. The loop goes on, and the other outputs still get their turn.
    if (held.file != nullptr && !held.file->commit()) {
      issue_message(kGroupHost, kMsgFileNotWritten, held.file->target().c_str());
      all = false;
      continue;
    }
    for (MessageRecord& note : held.notes) add_to_log(std::move(note));
  }
  return all;
}

void Session::issue_message(int32_t group, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  issue_message_va(group, number, &ap);
  va_end(ap);
}

// With a level the text becomes a record carrying that severity; without one it is a bare line.
// Either way it goes directly to the log, so it is neither dropped by said_for_step_ nor held for
// a file.
void Session::log_line(std::optional<Severity> level, std::string text) {
  if (level) {
    MessageRecord rec;
    rec.group = kGroupHost;
    rec.number = kMsgLogLine;
    rec.severity = *level;
    rec.text = std::move(text);
    log_.add(std::move(rec));
  } else {
    log_.add_line(std::move(text));
  }
  if (log_echo_ != nullptr) {
    std::fprintf(log_echo_, "%s\n", log_.last_line().c_str());
    std::fflush(log_echo_);
  }
}

void Session::internal_error(const std::string& text) {
  issue_message(kGroupHost, kMsgInternalError, text.c_str());
}

namespace {

// A host status word in the user's words.
std::string status_words(int32_t status) {
  if (status > 0) return "An operation of the host ended with a warning.";
  if (host_status_tolerated(status)) return "An operation of the host failed and was passed over.";
  switch (status) {
    case kStoreStatusNoMember:
      return "An item store, or a part of one, does not exist.";
    case kStoreStatusNoInstance:
      return "An item store does not hold the part asked for.";
    case kStoreStatusBadName:
      return "An item store name is not valid.";
    case kStoreStatusNotAStore:
      return "A file is not an item store of this system.";
    case kStoreStatusDamaged:
      return "An item store is damaged.";
    case kStoreStatusReadOnly:
      return "An item store open for reading only cannot be written.";
    case kStoreStatusFileFailed:
      return "An item store file could not be read or written.";
    default:
      break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
  return std::string("An operation of the host failed (status ") + code + ").";
}

}  // namespace

// The log receives every status, zero included, but the user sees a message only for a nonzero one
// that was not already explained. The explained mark is cleared on every call, so it covers just
// the next report, and it silences failures only, not warnings.
void Session::report_status(int32_t status) {
  log_.report_status(status);
  const bool explained = status < 0 && status_explained_;
  status_explained_ = false;
  if (status == 0 || explained) return;
  issue_message(kGroupHost, kMsgStatusReport, status_words(status).c_str());
}

// --- steps -----------------------------------------------------------------

void Session::begin_step() {
  // A step still open is ended here, since the resets below would otherwise wipe state that its
  // end still needs.
  if (in_step()) {
    end_step();
  }
  statements_.first = nullptr;
  statements_.count = 0;
  status_explained_ = false;
  said_for_step_.clear();
  outputs_.begin_step(log_.error_count());
  std::memset(used_, 0, sizeof used_);
  pools_.reset_failed_bytes();
  output_->begin_document();
  // A failure armed for this step: pool creations count from the task pool's.
  const StepFailure armed = armed_failure_;
  // An armed failure serves one step: it moves to step_failure_, where end_step looks at it, and
  // the following step starts with nothing armed unless arm_step_failure is called again.
  armed_failure_ = {};
  step_failure_ = armed;
  // Pool creation has to be armed before the task pool is made, so that a count of 1 hits the task
  // pool itself. The other kinds are armed after it, which keeps the work of creating the task
  // pool out of their counts.
  if (armed.point == FailurePoint::PoolCreation) {
    pools_.fail_pool_creation_at(armed.at);
  }
  task_pool_ = pools_.create("task pool", 1024, 0, nullptr);
  if (task_pool_ == nullptr) {
    // Nothing of the step can run without its pool.
    task_pool_record_.allocator = nullptr;
    throw boundary::StepAbort{kHostErrorOutOfMemory};
  }
  task_pool_record_.allocator = &task_pool_->header;
  switch (armed.point) {
    case FailurePoint::Allocation:
      pools_.fail_allocation_at(armed.at);
      break;
    case FailurePoint::Event:
      thread_host().fail_event_at = armed.at;
      break;
    case FailurePoint::Post:
      thread_host().fail_post_at = armed.at;
      break;
    case FailurePoint::ThreadStart:
      thread_host().fail_thread_at = armed.at;
      break;
    default:
      break;
  }
}

// Takes effect at the next begin_step, not in a step already running. A count of zero or less
// disarms.
void Session::arm_step_failure(FailurePoint point, int64_t at) {
  armed_failure_ = at > 0 ? StepFailure{point, at} : StepFailure{};
}

bool Session::step_failure_reached() const { return step_failure_reached_; }

// Splits the text at the first '=' and compares the kind without regard to case: "pool=2" arms the
// second pool creation. A missing count, a count below 1 or trailing characters, as in "event=2x",
// leave the session unchanged, fill in error and return false.
bool arm_step_failure_option(Session& session, const std::string& text, std::string* error) {
  static const std::pair<const char*, Session::FailurePoint> kKinds[] = {
      {"ALLOCATION", Session::FailurePoint::Allocation},
      {"POOL", Session::FailurePoint::PoolCreation},
      {"EVENT", Session::FailurePoint::Event},
      {"POST", Session::FailurePoint::Post},
      {"THREAD", Session::FailurePoint::ThreadStart},
  };
  const size_t eq = text.find('=');
  const std::string kind = upper_case(text.substr(0, eq));
  const std::string count = eq == std::string::npos ? std::string() : text.substr(eq + 1);
  char* end = nullptr;
  const long long n = std::strtoll(count.c_str(), &end, 10);
  for (const auto& [name, point] : kKinds) {
    if (kind == name && !count.empty() && *end == '\0' && n >= 1) {
      session.arm_step_failure(point, n);
      return true;
    }
  }
  *error =
      "--fail-at needs KIND=N with KIND one of allocation, pool, event, post, thread and "
      "N a count from 1, not '" +
      text + "'";
  return false;
}

// --- WORK folders ---------------------------------------------------------

namespace {

constexpr const char* kWorkFolderPrefix = "qorwork-";
constexpr size_t kWorkFolderSuffix = 6;  // the characters mkdtemp fills in

// The process number of a WORK folder's name, or 0 when the name is not one
// a run makes.
pid_t work_folder_owner(const std::string& name) {
  const size_t prefix = std::strlen(kWorkFolderPrefix);
  if (name.compare(0, prefix, kWorkFolderPrefix) != 0) return 0;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || dash - prefix > 9 ||
      name.size() != dash + 1 + kWorkFolderSuffix) {
    return 0;
  }
  pid_t pid = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return 0;
  }
  return pid;
}

}  // namespace

// The trailing X characters are for mkdtemp to replace. Process 4321 under /tmp gets
// /tmp/qorwork-4321-XXXXXX; a change of this layout must be matched in work_folder_owner, or left
// folders are no longer recognised.
std::string work_folder_template(const std::string& parent) {
  return parent + "/" + kWorkFolderPrefix + std::to_string(::getpid()) + "-" +
         std::string(kWorkFolderSuffix, 'X');
}

int remove_dead_work_folders(const std::string& parent) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  // The error_code forms keep the walk from throwing; an error in opening or advancing the listing
  // ends it with the count reached so far.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!left_by_dead_run(it->path().string(), work_folder_owner(name), true)) continue;
    std::error_code gone;
    // Both tests are needed: on an error remove_all returns the largest unsigned value, which is
    // also above zero. The separate error code lets the walk go on after a folder that could not
    // be removed.
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

// Closes stores, data sets and outputs first, while the pools and handles they may use still
// exist, then counts what the step left open, and only then releases it. The counts must be taken
// before the clearing, or they would all be zero.
ResourceCounts Session::end_step() {
  // A store root the step did not close with keep is discarded.
  item_stores_end_step(*this);
  // An output data set the step left open is never written, nor are the
  // files of a step that did not finish what waited for its end.
  data_host_end_step(*this);
  route_end();
  // The result is ignored on purpose of the call: what is still held is taken out as belonging to
  // a step that ended early, and none of it is committed or announced here.
  outputs_.take_decided(false, true);
  output_->end_document();
  ResourceCounts left;
  left.pools = named_pools_.size();
  left.thunks = thunks_.size();
  // Besides the open handles, this sums what three other clean-up calls return, so those calls
  // both release their objects and add to the count.
  left.handles = handles_.size() + destroy_leftover_puddles() + build_objects_end_step() +
                 scoring_bridges_end_step();
  for (HostPool* p : std::vector<HostPool*>(named_pools_.begin(), named_pools_.end())) {
    destroy_named_pool(p);
  }
  thunks_.clear();
  handles_.clear();
  strings_.clear();
  if (task_pool_ != nullptr) {
    pools_.destroy(task_pool_);
    task_pool_ = nullptr;
  }
  task_pool_record_.allocator = nullptr;
  statements_.first = nullptr;
  statements_.count = 0;
  status_explained_ = false;
  // The failure armed for the step was reached when its count ran out.
  int64_t remaining = 0;
  switch (step_failure_.point) {
    case FailurePoint::Allocation:
      remaining = pools_.allocation_countdown();
      break;
    case FailurePoint::PoolCreation:
      remaining = pools_.pool_creation_countdown();
      break;
    case FailurePoint::Event:
      // The exchange reads the remaining count and disarms it in one operation, so no later event
      // can meet a leftover count. The two pool countdowns are only read here and are disarmed
      // further down.
      remaining = thread_host().fail_event_at.exchange(0);
      break;
    case FailurePoint::Post:
      remaining = thread_host().fail_post_at.exchange(0);
      break;
    case FailurePoint::ThreadStart:
      remaining = thread_host().fail_thread_at.exchange(0);
      break;
    default:
      break;
  }
  // A zero remainder alone proves nothing, because remaining also starts at zero when no failure
  // was armed; hence the test of the point.
  step_failure_reached_ = step_failure_.point != FailurePoint::None && remaining == 0;
  step_failure_ = {};
  pools_.fail_allocation_at(0);
  pools_.fail_pool_creation_at(0);
  return left;
}

// --- pools -----------------------------------------------------------------

namespace {
// Destruction through the host table goes by way of the session, so that the pool also leaves
// named_pools_; destroying it directly would leave a dangling entry for end_step to destroy again.
void named_pool_destroy_slot(HostPool* p) { Session::current().destroy_named_pool(p); }
void* named_pool_allocate_slot(HostPool* p, int64_t size, int32_t flags) {
  return Pool::from_host(p)->allocate(size, flags);
}
int32_t named_pool_free_slot(HostPool* p, void* block, int32_t, int32_t) {
  return Pool::from_host(p)->free_block(block) ? 0 : -1;
}
const HostPoolTable kNamedPoolTable = {&named_pool_allocate_slot, &named_pool_free_slot,
                                       &named_pool_destroy_slot};
}  // namespace

// Returns the header, not the Pool: modules work through the header's table, and Pool::from_host
// leads back from it. Null means the pool could not be created. The caller may destroy the pool;
// otherwise end_step does so and counts it as left over.
NamedPool* Session::create_named_pool(const std::string& name) {
  Pool* p = pools_.create(name, 1024, 0, nullptr);
  if (p == nullptr) {
    return nullptr;
  }
  p->header.table = &kNamedPoolTable;
  named_pools_.insert(&p->header);
  return &p->header;
}

void Session::destroy_named_pool(HostPool* pool) {
  // Erasing doubles as the check that the pool is live. It compares the pointer without following
  // it, so a pool destroyed twice is reported rather than touched.
  if (named_pools_.erase(pool) == 0) {
    internal_error("a named pool that is not live was destroyed");
    return;
  }
  pools_.destroy(Pool::from_host(pool));
}

// --- strings, thunks, handles ------------------------------------------------

HostString* Session::make_string(std::string text) {
  strings_.push_back(std::make_unique<HostString>(HostString{std::move(text)}));
  return strings_.back().get();
}

void Session::create_thunk(void* function, void** entry) {
  // A host-callable entry for a module function: on this platform the
  // function's own address serves.
  *entry = function;
  thunks_.insert(function);
}

// The entry is the function's own address, as create_thunk gave it out. False means that no such
// thunk is on record.
bool Session::free_thunk(void* entry) {
  auto it = thunks_.find(entry);
  if (it == thunks_.end()) {
    return false;
  }
  thunks_.erase(it);
  return true;
}

// The handle's heap address is its key, read before ownership moves into the map; it stays valid
// until close_handle or end_step.
void* Session::open_handle(HandleKind kind, std::string label) {
  auto h = std::make_unique<Handle>(Handle{kind, std::move(label)});
  void* key = h.get();
  handles_.emplace(key, std::move(h));
  return key;
}

// Generic closes a handle of any kind; another kind must match the one it was opened with. On a
// mismatch the handle stays open and the result is false.
bool Session::close_handle(void* handle, HandleKind kind) {
  auto it = handles_.find(handle);
  if (it == handles_.end() || (kind != HandleKind::Generic && it->second->kind != kind)) {
    return false;
  }
  handles_.erase(it);
  return true;
}

// A snapshot that releases nothing. Its figures differ from those of end_step: pools come from the
// pool system's live count rather than the named pools alone, and handles leave out the puddles,
// build objects and scoring bridges.
ResourceCounts Session::resources() const {
  ResourceCounts c;
  c.pools = pools_.live_pools();
  c.blocks = pools_.live_blocks();
  c.thunks = thunks_.size();
  c.strings = strings_.size();
  c.handles = handles_.size();
  return c;
}

// --- symbols, options, clock ---------------------------------------------------

std::optional<std::string> Session::symbol(const std::string& name) const {
  auto it = symbols_.values.find(upper_case(name));
  if (it == symbols_.values.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Stores the value as text and marks it as coming from outside; set_option_value stores type and
// mark as the caller gives them.
void Session::set_option(const std::string& key, const std::string& value) {
  OptionValue v;
  v.type = kOptionTypeText;
  v.text = value;
  v.from_outside = true;
  options_[upper_case(key)] = std::move(v);
}

std::optional<std::string> Session::option(const std::string& key) const {
  auto it = options_.find(upper_case(key));
  if (it == options_.end()) {
    return std::nullopt;
  }
  return option_text(it->second);
}

std::optional<Session::OptionValue> Session::option_value(const std::string& key) const {
  auto it = options_.find(upper_case(key));
  if (it == options_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void Session::set_option_value(const std::string& key, OptionValue value) {
  options_[upper_case(key)] = std::move(value);
}

void Session::erase_option(const std::string& key) { options_.erase(upper_case(key)); }

// With a fixed clock, each call moves it on by clock_step_, even though the method is const: from
// 100 with a step of 0.5, successive calls return 100, 100.5 and 101. Extra calls therefore change
// the times later callers see.
double Session::clock_seconds() const {
  if (fixed_clock_) {
    const double t = *fixed_clock_;
    *fixed_clock_ += clock_step_;
    return t;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

// --- modules -------------------------------------------------------------------

void Session::register_static_module(const std::string& name, ModuleMainFn main,
                                     VersionFn version) {
  // Registering a name again replaces the earlier entry, but a module already loaded under that
  // name stays in use, since load_module looks at modules_ first.
  static_modules_[name] = StaticModule{main, version};
}

namespace {

// The text has 22 characters, so the array ends in two zero bytes. The comparison in check_image
// covers all 24, right up to the signature at offset 24.
constexpr char kImageTag[24] = "QOR_Image_Information=";
constexpr uint32_t kKindSignature = 0xB0BDEBEDu;

// Copies the bytes instead of casting the pointer, so the offset need not be aligned for T. T must
// be a type that can be copied bytewise.
template <class T>
T read_at(const uint8_t* base, size_t offset) {
  T v;
  std::memcpy(&v, base + offset, sizeof v);
  return v;
}

// Checks the image record and finds the named module's handler in its module
// list. Returns an empty text on success, else what is wrong.
std::string check_image(const uint8_t* image, const std::string& name, ModuleHandlerFn* handler) {
  if (image == nullptr) {
    return "the module entry returned no image record";
  }
  if (std::memcmp(image, kImageTag, sizeof kImageTag) != 0) {
    return "the image record does not start with its tag";
  }
  if (read_at<uint32_t>(image, 24) != kKindSignature) {
    return "the image record has the wrong kind signature";
  }
  const auto* const* list = read_at<const uint8_t* const*>(image, 88);
  if (list == nullptr) {
    return "the image record has no module list";
  }
  // The list ends with a null pointer. A record holds its name in eight bytes at offset 12, not
  // necessarily terminated, so it is copied into nine zeroed bytes; a name longer than eight
  // characters can never match.
  for (; *list != nullptr; ++list) {
    const uint8_t* record = *list;
    char record_name[9] = {};
    std::memcpy(record_name, record + 12, 8);
    if (name == record_name) {
      *handler = read_at<ModuleHandlerFn>(record, 24);
      return *handler != nullptr ? "" : "the module record has no handler";
    }
  }
  return "the module list holds no module named " + name;
}

}  // namespace

// Looks first among loaded modules, then static ones, then for a library file. A module is
// recorded only once its image has been checked, so a failed load can be tried again and runs the
// module's entry anew. On failure the result is null and error says why; on success error is not
// written.
LoadedModule* Session::load_module(const std::string& name, std::string* error) {
  if (auto it = modules_.find(name); it != modules_.end()) {
    return it->second.get();
  }
  auto m = std::make_unique<LoadedModule>();
  m->name = name;
  ModuleMainFn main = nullptr;
  if (auto it = static_modules_.find(name); it != static_modules_.end()) {
    main = it->second.main;
    m->version = it->second.version;
  } else {
    // With no module directory set, a module named abc is sought as ./libabc.so. The slash in the
    // path makes dlopen take that very file instead of searching the library path.
    const std::string path =
        (module_dir_.empty() ? std::string(".") : module_dir_) + "/lib" + name + ".so";
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a step. RTLD_LOCAL
    // keeps one module's exports out of the others' symbol lookup, as they all use the same entry
    // names.
    m->dl_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m->dl_handle == nullptr) {
      *error = dlerror();
      return nullptr;
    }
    main = reinterpret_cast<ModuleMainFn>(dlsym(m->dl_handle, "mcn_main"));
    m->version = reinterpret_cast<VersionFn>(dlsym(m->dl_handle, "wqbldtg1"));
    // Only the entry is required; a library without wqbldtg1 still loads, with a null version
    // function.
    if (main == nullptr) {
      *error = "the module exports no mcn_main";
      dlclose(m->dl_handle);
      return nullptr;
    }
  }
  // A static module has no library handle, so the address of its LoadedModule stands in as a
  // distinct, non-null one. That address survives the move into modules_, which transfers only the
  // ownership.
  void* module_handle = m->dl_handle != nullptr ? m->dl_handle : m.get();
  m->image = reinterpret_cast<const uint8_t*>(main(&host_, module_handle));
  const std::string problem = check_image(m->image, name, &m->handler);
  if (!problem.empty()) {
    *error = problem;
    if (m->dl_handle != nullptr) {
      dlclose(m->dl_handle);
    }
    return nullptr;
  }
  LoadedModule* out = m.get();
  modules_[name] = std::move(m);
  return out;
}

}  // namespace qor
