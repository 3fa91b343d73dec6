// The host session: one per process at a time. It owns the host interface the
// module is given, the main task with its per-step pool tree, the message log,
// macro variables, kernel options, the clock and the modules it has loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/engine_records.h"
#include "host/interface.h"
#include "qorhost/format.h"
#include "qorhost/host_objects.h"
#include "qorhost/messages.h"
#include "qorhost/nls.h"
#include "qorhost/pools.h"
#include "qorhost/step_outputs.h"
#include "qorhost/whole_file.h"

struct ImageRecord;

namespace qor {

namespace output {
class OutputSystem;
}

// The module entry mcn_main, typed as the module declares it.
using ModuleMainFn = const ImageRecord* (*)(HostInterface* host, void* module_handle);
using VersionFn = int32_t (*)(void* buffer);

// A module the session has started: its image record and the handler of its
// module record.
struct LoadedModule {
  std::string name;
  void* dl_handle = nullptr;
  const uint8_t* image = nullptr;
  ModuleHandlerFn handler = nullptr;
  VersionFn version = nullptr;
};

// Kinds of host handles the module may be given and must release.
enum class HandleKind { Reader, UtilityFile, Generic };

// Figures a test compares before and after a step to find leaks.
struct ResourceCounts {
  size_t pools = 0;
  size_t blocks = 0;
  size_t thunks = 0;
  size_t strings = 0;
  size_t handles = 0;
  bool operator==(const ResourceCounts&) const = default;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The live session; the host services reach it through here.
  static Session& current();
  static bool active();

  HostInterface* host() { return &host_; }
  KernelInterface* kernel() { return &kernel_; }

  // --- log and messages ---
  void set_log_echo(FILE* stream) { log_echo_ = stream; }
  MessageLog& log() { return log_; }
  const MessageLog& log() const { return log_; }
  // Issues catalogue message (group, number) with the values of args.
  void issue_message_va(int32_t group, int32_t number, va_list* args);
  void issue_message(int32_t group, int32_t number, ...);
  void internal_error(const std::string& text);
  // A log line that is no catalogue message: with a level, written as a
  // message of that severity; without one, plain.
  void log_line(std::optional<Severity> level, std::string text);
  // Reports a host status word to the log in words; a failure that a host
  // service has already explained in a message of its own (status_explained)
  // is only recorded, so that one problem gives one message.
  void report_status(int32_t status);
  void status_explained() { status_explained_ = true; }
  // The message (group, number) has been said for the whole step: later
  // issues of it in the step are dropped (the engine says some things once
  // per BY group that the host has said once for the step).
  void said_for_step(int32_t group, int32_t number) { said_for_step_.emplace(group, number); }

  // --- the main task and its steps ---
  HostTask* main_task() { return &main_task_; }
  Pool* task_pool() { return task_pool_; }
  // Starts a step: a fresh task pool, the step's statements. When the task
  // pool cannot be made the step cannot run: throws boundary::StepAbort 1016 (out of
  // memory), with no step begun.
  void begin_step();
  // Ends a step: destroys the task pool tree and everything else the step
  // still holds. Returns what the step left behind that it should have
  // released itself (named pools, thunks, handles).
  ResourceCounts end_step();
  bool in_step() const { return task_pool_ != nullptr; }

  // --- the post-fit statements of a step and what waits for its end ---
  // (qorhost/step_outputs.h). The engine says where each post-fit statement
  // begins and ends; an error reported while one runs is its own.
  void statement_begins(const StatementNode* node);
  void statement_ends(const StatementNode* node);
  // The step ends early: the statement that runs now, if any, fails. True
  // when one was running.
  bool statement_aborted();
  bool statement_running() const { return outputs_.statement_running(); }
  // The post-fit statement that runs now, or null.
  const StatementNode* running_statement() const { return outputs_.running(); }
  // The procedure runs the statements of its last (or only) BY group.
  void last_group_begins() { outputs_.last_group_begins(); }
  // The errors of the step reported outside its post-fit statements.
  size_t procedure_errors() const { return outputs_.procedure_errors(log_.error_count()); }
  // Whether the step keeps its model and the outputs of its statements that
  // finished (see StepOutputs::procedure_whole).
  bool procedure_whole(bool ended_early, bool run_failed) const {
    return outputs_.procedure_whole(ended_early, run_failed, log_.error_count());
  }
  // One error per post-fit statement of the step that failed, naming it.
  void report_failed_statements();
  // The output data sets and CODE files a step writes wait, as finished
  // temporaries (qorhost/whole_file.h), for the end of the step: they
  // replace their targets when the step keeps them and are removed
  // otherwise. A file held here belongs to the statement that runs now; what
  // names it when it is not written, alias the fileref or catalog entry it
  // was written through.
  void hold_file(std::unique_ptr<WholeFile> file, std::string what, std::string alias = {});
  // The same for a statement's output written after the statements ran.
  // Returns what names the maker of the output of the same target it
  // replaces, or empty (StepOutputs::hold_file).
  std::string hold_output(std::unique_ptr<WholeFile> file, const StatementNode* owner,
                          std::string what) {
    return outputs_.hold_file(std::move(file), owner, std::move(what));
  }
  // An output a statement was to make and never began (its file target):
  // named when an error leaves it unwritten.
  void hold_unwritten(const StatementNode* owner, std::string what, std::string target) {
    outputs_.hold_unwritten(owner, std::move(what), std::move(target));
  }
  // A file of the statement that runs now that could not be finished (an
  // error names it): a note that claims it is dropped with it.
  void hold_unfinished(const std::string& target) {
    outputs_.hold_unwritten(outputs_.running(), std::string(), target);
  }
  // Takes back the file held for target (to append to it), or null.
  std::unique_ptr<WholeFile> take_held_file(const std::string& target) {
    return outputs_.take_held_file(target);
  }
  // The notes that say a model was saved in an item store wait for the
  // commit of the step's stores.
  void hold_store_note(MessageRecord note) { outputs_.hold_note(std::move(note)); }
  // A catalogue message that waits for the output named name (its file or
  // the name it was written through) to be put in place, and is dropped when
  // it is not (the note that says where a held file was written).
  void note_when_written(const std::string& name, int32_t group, int32_t number, ...);
  // Ends what waits: the files the step keeps (keep_procedure: its model and
  // stores are kept; then each statement's own as it ended) replace their
  // targets and their notes are said; the others are removed, each output
  // named in a note. False when a file could not replace its target, after
  // an error naming it.
  bool finish_held(bool keep_procedure, bool ended_early);

  // --- output: the captured document of each step ---
  output::OutputSystem& output() { return *output_; }
  // Fault injection: arms one failure switch for the next step that begins,
  // so that its at-th operation of that kind fails (pool creations count the
  // step's task pool first). The step's end disarms it; at <= 0 disarms.
  enum class FailurePoint { None, Allocation, PoolCreation, Event, Post, ThreadStart };
  void arm_step_failure(FailurePoint point, int64_t at);
  // Whether the failure armed for the last step that ended was reached.
  bool step_failure_reached() const;

  // --- pools ---
  PoolManager& pools() { return pools_; }
  NamedPool* create_named_pool(const std::string& name);
  void destroy_named_pool(HostPool* pool);

  // --- strings, thunks, handles ---
  HostString* make_string(std::string text);
  void create_thunk(void* function, void** entry);
  bool free_thunk(void* entry);
  void* open_handle(HandleKind kind, std::string label);
  bool close_handle(void* handle, HandleKind kind);
  ResourceCounts resources() const;

  // --- symbols, titles, options, locale ---
  HostSymbolTable& symbols() { return symbols_; }
  std::optional<std::string> symbol(const std::string& name) const;
  HostLineList& titles() { return titles_; }
  // Options are kept by upper-case key. set_option keeps a text as given from
  // outside (the command line, the environment); option() gives any value as
  // its text.
  void set_option(const std::string& key, const std::string& value);
  std::optional<std::string> option(const std::string& key) const;
  HostLocale& locale() { return locale_; }
  // Filerefs: upper-case name (at most 8 characters) to the path it stands for.
  std::map<std::string, std::string>& filerefs() { return filerefs_; }
  // The national-language service the kernel offers (kernel()->nls points to
  // it; a test may clear that pointer to run without one).
  NlsHost& nls() { return nls_; }

  // --- clock ---
  // Seconds of the host clock; fixed by tests when set. With a step, each
  // reading of a fixed clock advances it by that many seconds.
  double clock_seconds() const;
  void fix_clock(std::optional<double> seconds, double step = 0.0) {
    fixed_clock_ = seconds;
    clock_step_ = step;
  }

  // --- modules ---
  // A module linked into the process: its entry is called directly.
  void register_static_module(const std::string& name, ModuleMainFn main, VersionFn version);
  void set_module_dir(std::string dir) { module_dir_ = std::move(dir); }
  const std::string& module_dir() const { return module_dir_; }
  // Loads a module by name (once per session), calls its entry and checks its
  // image record. On failure returns null with a message in *error.
  LoadedModule* load_module(const std::string& name, std::string* error);

  // --- kernel: typed options, message service, tasks, system records ---
  // A typed option value of the kernel's option store.
  struct OptionValue {
    int32_t type = kOptionTypeText;  // kOptionTypeDouble, kOptionTypeInteger or kOptionTypeText
    std::string text;                // UTF-8 for a text value
    double real = 0.0;
    int64_t integer = 0;
    bool from_outside = false;  // given as text by the command line or environment
  };
  std::optional<OptionValue> option_value(const std::string& key) const;
  void set_option_value(const std::string& key, OptionValue value);
  void erase_option(const std::string& key);
  // Copies every variable NAME=VALUE of the process environment into the
  // store as the text option "OSENV.NAME".
  void import_environment();

  // One line printed or one status issued through the kernel's message service.
  struct KernelMessage {
    bool issued = false;  // issued status; else a printed line
    int32_t level = 0;
    uint32_t code = 0;
    std::string text;
    std::vector<MessageArg> args;
  };
  const std::vector<KernelMessage>& kernel_messages() const { return kernel_messages_; }
  void clear_kernel_messages() { kernel_messages_.clear(); }
  std::vector<KernelMessage> kernel_issued(uint32_t code) const;
  void record_kernel_message(KernelMessage message);
  // Test switches: take the message service, the current or the default task
  // object away from the kernel interface; say whether the processor offers
  // RDRAND (empty: as CPUID says); make the next name conversions fail.
  void set_kernel_message_service(bool present);
  void set_kernel_tasks(bool current, bool fallback);
  void set_rdrand_offered(std::optional<bool> offered) { rdrand_offered_ = offered; }
  // Answers the kernel's system queries other than the clock.
  int32_t kernel_query(int32_t code, int32_t flags, void* out);
  int64_t abort_requests() const { return abort_requests_; }
  KernelTaskObject* main_task_object() { return &task_object_; }
  // Calls of the main task object's wait entry, with their event counts.
  const std::vector<int32_t>& task_waits() const { return task_waits_; }
  void note_task_wait(int32_t count);

  // --- data sets: the data host of qorhost/data, made on first use ---
  std::shared_ptr<void>& data_state() { return data_state_; }
  // The item stores of the session (qorhost/store/item_store_host.h).
  std::shared_ptr<void>& store_state() { return store_state_; }

 private:
  void install_services();
  void install_kernel_services();
  // Adds a message to the log (and its echo).
  void add_to_log(MessageRecord rec);

  HostInterface host_{};
  ServiceGroupTable groups_{};
  uint8_t used_[kServiceGroupCount] = {};
  KernelInterface kernel_{};
  HostSystemRecord system_{};
  HostLocale locale_{};
  NlsHost nls_;
  EffectTextRecord effect_texts_{};
  HostTask main_task_{nullptr, nullptr, nullptr, nullptr, &effect_texts_};
  HostTaskPool task_pool_record_{};
  StatementList statements_{};
  uint8_t case_table_[256] = {};
  uint8_t class_table_[256] = {};
  std::map<int, std::vector<void*>> slot_storage_;

  PoolManager pools_;
  std::unique_ptr<output::OutputSystem> output_;
  struct StepFailure {
    FailurePoint point = FailurePoint::None;
    int64_t at = 0;
  };
  StepFailure armed_failure_;
  StepFailure step_failure_;
  bool step_failure_reached_ = false;
  Pool* task_pool_ = nullptr;
  Pool* default_pool_ = nullptr;
  std::set<HostPool*> named_pools_;
  MessageLog log_;
  FILE* log_echo_ = nullptr;
  bool status_explained_ = false;
  std::set<std::pair<int32_t, int32_t>> said_for_step_;
  HostSymbolTable symbols_;
  HostLineList titles_;
  std::map<std::string, OptionValue> options_;
  std::map<std::string, std::string> filerefs_;
  mutable std::optional<double> fixed_clock_;
  double clock_step_ = 0.0;
  std::vector<KernelMessage> kernel_messages_;
  WqMessageService message_service_{};
  KernelTaskObject task_object_{};
  KernelNarrowConverter narrow_converter_{};
  KernelNameTranscoder transcoder_{};
  KernelProcessorEntry processor_entry_{};
  std::optional<bool> rdrand_offered_;
  int64_t abort_requests_ = 0;
  std::vector<int32_t> task_waits_;
  std::shared_ptr<void> data_state_;
  std::shared_ptr<void> store_state_;
  StepOutputs outputs_;
  std::vector<std::unique_ptr<HostString>> strings_;
  std::multiset<void*> thunks_;
  struct Handle {
    HandleKind kind;
    std::string label;
  };
  std::map<void*, std::unique_ptr<Handle>> handles_;

  struct StaticModule {
    ModuleMainFn main;
    VersionFn version;
  };
  std::map<std::string, StaticModule> static_modules_;
  std::map<std::string, std::unique_ptr<LoadedModule>> modules_;
  std::string module_dir_;
};

// Arms a failure for the program's first step from the text KIND=N (KIND one
// of allocation, pool, event, post, thread; N from 1), as qor's --fail-at
// gives it. False, with the reason in *error, when the text is not one.
bool arm_step_failure_option(Session& session, const std::string& text, std::string* error);

// The WORK folder of a run: a directory of the temporary directory `parent`
// named qorwork-<process id>-XXXXXX, made by mkdtemp from this template. A
// run that is killed leaves its folder behind.
std::string work_folder_template(const std::string& parent);
// Removes the WORK folders under `parent` that runs now gone left behind:
// directories (not links) of this user, named by the pattern, whose process
// no longer exists. Returns how many it removed. A session does this when it
// starts.
int remove_dead_work_folders(const std::string& parent);

// The text form of an option value: the text itself, an integer in decimal,
// a double with up to 17 significant digits.
std::string option_text(const Session::OptionValue& value);

}  // namespace qor
