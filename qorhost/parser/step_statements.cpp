#include "qorhost/parser/step_statements.h"

#include "host/statements.h"
#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/statement_table.h"

namespace qor {

namespace {

std::string counted_text(const void* ref) {
  const auto* c = static_cast<const CountedText*>(ref);
  return c == nullptr ? std::string() : std::string(c->text, static_cast<size_t>(c->length));
}

// What a name written with points (yrs.service) is called in the data set
// of the procedure's DATA= option, whose reading made it a valid name
// (yrs_service); empty when it is no such name.
std::string renamed_in_data(Session& session, const StatementOption* options,
                            const std::string& dotted) {
  for (const StatementOption* o = options; o != nullptr && !dotted.empty(); o = o->next) {
    if (upper_case(trim(std::string(o->name, sizeof o->name))) != "DATA" || o->values == nullptr) {
      continue;
    }
    const auto renames =
        data_host(session).header_renames(counted_text(o->values->entry[kOptionEntryLibrary].ref),
                                          counted_text(o->values->entry[kOptionEntryMember].ref));
    for (const auto& [written, made] : renames) {
      if (upper_case(written) == upper_case(dotted)) return made;
    }
  }
  return std::string();
}

[[noreturn]] void syntax_error(Session& session, const parser::SyntaxError& e,
                               const StatementOption* options = nullptr) {
  // A name another program wrote with points, which the data set's reading
  // made valid: the error says what it is called here.
  if (const std::string made = renamed_in_data(session, options, e.dotted_name); !made.empty()) {
    session.issue_message(kGroupHost, kMsgStatementDottedName, e.statement.c_str(), e.line,
                          e.dotted_name.c_str(), e.dotted_name.c_str(), made.c_str());
  } else {
    session.issue_message(kGroupHost, kMsgStatementSyntax, e.statement.c_str(), e.line,
                          e.token.c_str(), e.expected.c_str());
  }
  throw boundary::StepAbort{kHostErrorStatement};
}

}  // namespace

void install_step_statements(Session& session, const ProcStep& step) {
  const parser::ZeroedAllocator allocate = [&session](size_t bytes) {
    return session.task_pool()->allocate(static_cast<int64_t>(bytes), kAllocZeroed);
  };
  HostTask* task = session.main_task();
  task->procedure_options = nullptr;
  StatementList* list = task->statements;
  list->first = nullptr;
  list->count = 0;

  parser::ProcedureOptionsOutcome options =
      parser::parse_procedure_options(step.name, step.options, step.line, allocate);
  if (options.out_of_memory) throw boundary::StepAbort{kHostErrorOutOfMemory};
  if (options.failed) syntax_error(session, options.error);

  StatementNode** tail = &list->first;
  for (const RawStatement& st : step.statements) {
    // A statement the table does not declare (the data-set statements a
    // procedure reads itself, FORMAT and LABEL) stays with its procedure.
    if (parser::find_statement(st.keyword) == nullptr) continue;
    parser::ParseOutcome out = parser::parse_statement(st.keyword, st.text, st.line, allocate);
    if (out.out_of_memory) throw boundary::StepAbort{kHostErrorOutOfMemory};
    if (!out.ok()) syntax_error(session, out.error, options.first);
    *tail = out.node;
    tail = &out.node->next;
    ++list->count;
  }
  task->procedure_options = options.first;
}

}  // namespace qor
