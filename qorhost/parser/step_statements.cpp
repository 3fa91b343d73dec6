#include "qorhost/parser/step_statements.h"

#include "host/step_abort.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/statement_table.h"

namespace qor {

namespace {

[[noreturn]] void syntax_error(Session& session, const parser::SyntaxError& e) {
  session.issue_message(kGroupHost, kMsgStatementSyntax, e.statement.c_str(), e.line,
                        e.token.c_str(), e.expected.c_str());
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
    if (!out.ok()) syntax_error(session, out.error);
    *tail = out.node;
    tail = &out.node->next;
    ++list->count;
  }
  task->procedure_options = options.first;
}

}  // namespace qor
