#include "qorhost/step_outputs.h"

#include <algorithm>
#include <cstring>

#include "qorhost/ascii.h"

namespace qor {

void StepOutputs::begin_step(size_t errors_now) {
  runs_.clear();
  running_ = nullptr;
  errors_at_begin_ = errors_now;
  errors_at_step_ = errors_now;
  statement_errors_ = 0;
  last_group_ = false;
  aborted_in_statement_ = false;
  held_.clear();
  pending_.clear();
}

namespace {

// Whether an output is the one a note names: by its target, or by the name
// (fileref, catalog entry) it was written through.
bool names_output(const StepOutputs::Held& held, const std::string& name) {
  return (!held.target.empty() && held.target == name) ||
         (!held.alias.empty() && upper_case(held.alias) == upper_case(name));
}

}  // namespace

StatementName statement_name(const StatementNode* node) {
  StatementName name;
  name.keyword = std::string(node->keyword, strnlen(node->keyword, sizeof node->keyword));
  name.keyword.erase(name.keyword.find_last_not_of(' ') + 1);
  name.line = node->line;
  return name;
}

StepOutputs::Run& StepOutputs::run_of(const StatementNode* node) {
  Run& run = runs_[node];
  if (run.name.keyword.empty()) run.name = statement_name(node);
  return run;
}

// The errors reported since the running statement began are its own.
void StepOutputs::charge_running(size_t errors_now) {
  if (running_ == nullptr) return;
  const size_t errors = errors_now > errors_at_begin_ ? errors_now - errors_at_begin_ : 0;
  statement_errors_ += errors;
  Run& run = run_of(running_);
  run.failed = run.failed || errors > 0;
  running_ = nullptr;
}

void StepOutputs::statement_begins(const StatementNode* node, size_t errors_now) {
  charge_running(errors_now);
  if (node == nullptr) return;
  run_of(node);
  running_ = node;
  errors_at_begin_ = errors_now;
}

void StepOutputs::statement_ends(const StatementNode* node, size_t errors_now) {
  if (node == nullptr || node != running_) return;
  charge_running(errors_now);
  Run& run = run_of(node);
  if (last_group_) run.ended_in_last_group = true;
}

bool StepOutputs::statement_aborted(size_t errors_now) {
  if (running_ == nullptr) return false;
  Run& run = run_of(running_);
  run.failed = true;
  charge_running(errors_now);
  aborted_in_statement_ = true;
  return true;
}

size_t StepOutputs::procedure_errors(size_t errors_now) const {
  size_t charged = statement_errors_;
  if (running_ != nullptr && errors_now > errors_at_begin_)
    charged += errors_now - errors_at_begin_;
  const size_t step = errors_now > errors_at_step_ ? errors_now - errors_at_step_ : 0;
  return step > charged ? step - charged : 0;
}

bool StepOutputs::procedure_whole(bool ended_early, bool run_failed, size_t errors_now) const {
  if (run_failed || procedure_errors(errors_now) != 0) return false;
  return !ended_early || (aborted_in_statement_ && last_group_);
}

std::vector<StatementName> StepOutputs::failed_statements() const {
  std::vector<StatementName> failed;
  for (const auto& [node, run] : runs_) {
    if (run.failed) failed.push_back(run.name);
  }
  std::stable_sort(failed.begin(), failed.end(),
                   [](const StatementName& a, const StatementName& b) { return a.line < b.line; });
  return failed;
}

std::string StepOutputs::hold_file(std::unique_ptr<WholeFile> file, const StatementNode* owner,
                                   std::string what, std::string alias) {
  Held fresh;
  fresh.target = file->target();
  fresh.file = std::move(file);
  fresh.owner = owner;
  fresh.what = std::move(what);
  fresh.alias = std::move(alias);
  Held* into = nullptr;
  std::string replaced;
  for (Held& held : held_) {
    if (held.target.empty() || held.target != fresh.target) continue;
    if (fresh.what.empty()) fresh.what = held.what;
    if (fresh.alias.empty()) fresh.alias = held.alias;
    if (held.file != nullptr) {
      // The output this one replaces waits behind it, with its notes: it is
      // put in place when this one's statement fails and its own did not.
      replaced = held.owner != nullptr
                     ? "the " + run_of(held.owner).name.keyword + " statement (line " +
                           std::to_string(run_of(held.owner).name.line) + ")"
                     : "the procedure";
      fresh.previous = std::make_unique<Held>(std::move(held));
    } else {
      // An output an earlier statement never wrote: this one is the one
      // there, and the only one the log speaks of.
      fresh.previous = std::move(held.previous);
    }
    held = std::move(fresh);
    into = &held;
    break;
  }
  if (into == nullptr) {
    held_.push_back(std::move(fresh));
    into = &held_.back();
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!names_output(*into, it->name)) {
      ++it;
      continue;
    }
    into->notes.push_back(std::move(it->note));
    it = pending_.erase(it);
  }
  return replaced;
}

void StepOutputs::hold_unwritten(const StatementNode* owner, std::string what, std::string target) {
  // An output of a target an earlier statement wrote, or was to write,
  // leaves that one as it is: a note says what became of that one, which
  // is what the target holds.
  if (!what.empty() && !target.empty()) {
    for (const Held& held : held_) {
      if (held.target == target) return;
    }
  }
  Held held;
  held.owner = owner;
  held.what = std::move(what);
  held.target = std::move(target);
  held_.push_back(std::move(held));
}

std::unique_ptr<WholeFile> StepOutputs::take_held_file(const std::string& target) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->file == nullptr || it->target != target) continue;
    std::unique_ptr<WholeFile> file = std::move(it->file);
    for (MessageRecord& note : it->notes) pending_.push_back({target, std::move(note)});
    held_.erase(it);
    return file;
  }
  return nullptr;
}

void StepOutputs::note_when_written(const std::string& name, MessageRecord note) {
  // The latest output of that name: an earlier one of the same target was
  // replaced.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (names_output(*it, name)) {
      it->notes.push_back(std::move(note));
      return;
    }
  }
  hold_note(std::move(note));
}

void StepOutputs::note_when_held(const std::string& name, MessageRecord note) {
  pending_.push_back({name, std::move(note)});
}

void StepOutputs::hold_note(MessageRecord note) {
  Held held;
  held.notes.push_back(std::move(note));
  held_.push_back(std::move(held));
}

std::vector<StepOutputs::Held> StepOutputs::take_decided(bool keep_procedure, bool ended_early) {
  std::vector<Held> waiting = std::move(held_);
  held_.clear();
  // Notes of files that were never held claim nothing that is there.
  pending_.clear();
  std::vector<Held> decided;
  for (Held& held : waiting) {
    decide(&held, keep_procedure, ended_early);
    // An output whose statement failed gives way to the one it replaced,
    // when that one's statement finished: the target holds that one, and
    // the failed one is removed without a word.
    std::unique_ptr<Held> previous = std::move(held.previous);
    while (!held.kept && keep_procedure && previous != nullptr) {
      decide(previous.get(), keep_procedure, ended_early);
      std::unique_ptr<Held> earlier = std::move(previous->previous);
      if (previous->kept) {
        held.what.clear();
        decided.push_back(std::move(held));
        held = std::move(*previous);
      }
      previous = std::move(earlier);
    }
    decided.push_back(std::move(held));
  }
  return decided;
}

void StepOutputs::decide(Held* held, bool keep_procedure, bool ended_early) {
  held->kept = keep_procedure;
  if (held->owner == nullptr || !held->kept) {
    if (!held->kept) held->why_not = "the step ended with an error";
    return;
  }
  const auto it = runs_.find(held->owner);
  if (it != runs_.end() && it->second.failed) {
    held->kept = false;
    held->why_not = "the " + it->second.name.keyword + " statement (line " +
                    std::to_string(it->second.name.line) + ") that makes it ended with an error";
  } else if (ended_early && (it == runs_.end() || !it->second.ended_in_last_group)) {
    // A statement the early end kept from running for every BY group.
    held->kept = false;
    held->why_not = "the step ended with an error before the statement that makes it finished";
  }
}

}  // namespace qor
