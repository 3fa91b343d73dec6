// What a step makes and whether its end keeps it. The model a procedure fits
// or reads is the procedure's; each post-fit statement makes its own outputs
// (CODE files, SCORE's OUT= data sets). They are written whole to temporary
// files (qorhost/whole_file.h) that wait here for the end of the step, which
// puts them in place or removes them:
//
// - An error reported outside the post-fit statements (reading the data,
//   fitting, writing the item store), or an early end of the step outside
//   them, is the procedure's: nothing of the step is kept.
// - An error reported while a post-fit statement runs is that statement's:
//   its own outputs are not kept; the model, committed before the statements
//   ran, and the outputs of the statements that finished are.
// - A statement that ends the step early fails as well; the statements that
//   finished before it in the last BY group keep their outputs (a statement
//   that ran only for earlier BY groups did not finish). An early end before
//   the last BY group's statements leaves the model incomplete: nothing is
//   kept.
//
// The engine says where each post-fit statement begins and ends
// (wqStatementMark), in every BY group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/statements.h"
#include "qorhost/messages.h"
#include "qorhost/whole_file.h"

namespace qor {

// A post-fit statement of the step as the log names it.
struct StatementName {
  std::string keyword;
  int32_t line = 0;
};
// The name of a statement: its keyword without the padding spaces, and its
// line.
StatementName statement_name(const StatementNode* node);

class StepOutputs {
 public:
  // --- the statements; errors_now is the log's count of errors ---
  // Starts a step: no statement has run, none failed.
  void begin_step(size_t errors_now);
  void statement_begins(const StatementNode* node, size_t errors_now);
  void statement_ends(const StatementNode* node, size_t errors_now);
  // The step ends early: the statement that runs now, if any, fails. True
  // when one was running.
  bool statement_aborted(size_t errors_now);
  bool statement_running() const { return running_ != nullptr; }
  // The statement that runs now, or null.
  const StatementNode* running() const { return running_; }
  // The procedure runs the statements of its last BY group (or of its only
  // one): every model of the step is in place.
  void last_group_begins() { last_group_ = true; }
  // The errors of the step reported outside its post-fit statements.
  size_t procedure_errors(size_t errors_now) const;
  // Whether the end of the step keeps the model and what the statements
  // made (each statement's own outputs aside): no error of the procedure,
  // and an early end, if any, inside a statement of the last BY group.
  bool procedure_whole(bool ended_early, bool run_failed, size_t errors_now) const;
  // The statements that failed, in the order of their lines.
  std::vector<StatementName> failed_statements() const;

  // --- what waits for the end of the step ---
  // A finished file that a statement (owner; null: the procedure) made;
  // what names it when it is not written ("The file c.txt"), alias another
  // name it goes by (the fileref or catalog entry it was written through).
  // A file held for a target another one already waits for replaces it:
  // the text that names the replaced one's maker ("the SCORE statement
  // (line 5)", "the procedure"), empty when it replaces none (or only an
  // output a statement never wrote). The replaced one, with its notes, is
  // put in place instead when this one's statement fails and its own
  // finished; otherwise it is removed and its notes dropped.
  std::string hold_file(std::unique_ptr<WholeFile> file, const StatementNode* owner,
                        std::string what, std::string alias = {});
  // An output a statement was to make and never began (or could not
  // finish: target names it, so that a note about it is dropped with it).
  // An output named by what for a target another output already waits for
  // adds nothing: what the log says of that one is true of the target.
  void hold_unwritten(const StatementNode* owner, std::string what, std::string target = {});
  // Takes back the file held for target (to append to it), or null; its
  // notes wait for the file held for that target next.
  std::unique_ptr<WholeFile> take_held_file(const std::string& target);
  // A note said once a file named name (its target or alias) is held later
  // in the step and then put in place; dropped when none is (the note that
  // says where a statement begins to write a file).
  void note_when_held(const std::string& name, MessageRecord note);
  // A note said once the output named name (its target or alias) is in
  // place; when no output of that name waits, a note of the procedure's.
  void note_when_written(const std::string& name, MessageRecord note);
  // A note of the procedure's (the model saved in an item store), said when
  // the procedure's results are kept.
  void hold_note(MessageRecord note);

  // One output as the end of the step deals with it: its file (null: none
  // was begun, or a note of the procedure's), the notes said when it is in
  // place, and whether it is kept; when it is not, why.
  struct Held {
    std::unique_ptr<WholeFile> file;
    std::string target;
    std::string what;
    std::string alias;
    std::vector<MessageRecord> notes;
    const StatementNode* owner = nullptr;
    bool kept = false;
    std::string why_not;
    // The output of the same target this one replaced, if any.
    std::unique_ptr<Held> previous;
  };
  // Hands over everything that waits, in the order it was held, each
  // decided (keep_procedure: procedure_whole and its stores committed).
  std::vector<Held> take_decided(bool keep_procedure, bool ended_early);

 private:
  struct Run {
    StatementName name;
    bool failed = false;
    bool ended_in_last_group = false;
  };
  Run& run_of(const StatementNode* node);
  // Whether the end of the step keeps an output, and why not.
  void decide(Held* held, bool keep_procedure, bool ended_early);
  void charge_running(size_t errors_now);

  std::map<const StatementNode*, Run> runs_;
  const StatementNode* running_ = nullptr;
  size_t errors_at_begin_ = 0;
  size_t errors_at_step_ = 0;
  size_t statement_errors_ = 0;
  bool last_group_ = false;
  bool aborted_in_statement_ = false;
  std::vector<Held> held_;
  struct Pending {
    std::string name;
    MessageRecord note;
  };
  std::vector<Pending> pending_;
};

}  // namespace qor
