#include "qorhost/step.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/output/output_system.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/parser/step_statements.h"
#include "qorhost/store/item_store_host.h"

namespace qor {

namespace {

std::map<std::string, ProcedureFactory>& registry() {
  static std::map<std::string, ProcedureFactory> procedures;
  return procedures;
}

// The keyword of an option word: "STORE=work.m" gives "STORE".
std::string option_keyword(const std::string& word) {
  return upper_case(word.substr(0, word.find('=')));
}

bool listed(const std::vector<std::string>& list, const std::string& keyword) {
  return std::find(list.begin(), list.end(), keyword) != list.end();
}

// Refuses options and statements the procedure does not accept. Raises host
// error 3000 through the same path as the module would.
void check_syntax(Session& session, const ProcStep& step, const ProcedureSyntax& syntax) {
  // Words inside an option's parentheses (PLOTS=(FIT RESIDUALS)) belong to
  // it: the option parser reads them.
  int depth = 0;
  for (const std::string& word : split_words(step.options)) {
    const int inside = depth;
    char quote = 0;
    for (char c : word) {
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else {
        depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
      }
    }
    if (inside > 0) continue;
    if (!listed(syntax.options, option_keyword(word))) {
      session.issue_message(kGroupHost, kMsgOptionNotValid, word.c_str(), step.line,
                            step.name.c_str());
      throw boundary::StepAbort{kHostErrorStatement};
    }
  }
  for (const RawStatement& st : step.statements) {
    if (!listed(syntax.statements, parser::canonical_keyword(st.keyword))) {
      session.issue_message(kGroupHost, kMsgStatementNotValid, st.keyword.c_str(), st.line,
                            step.name.c_str());
      throw boundary::StepAbort{kHostErrorStatement};
    }
  }
}

const char* fp_kind_name(uint32_t kind) {
  switch (kind) {
    case boundary::kFpOverflow:
      return "overflow";
    case boundary::kFpDivideByZero:
      return "divide-by-zero";
    case boundary::kFpInvalid:
      return "invalid-operation";
    case boundary::kFpDomain:
      return "domain";
    default:
      return "unknown";
  }
}

}  // namespace

void register_procedure(const std::string& name, ProcedureFactory factory) {
  registry()[upper_case(name)] = std::move(factory);
}

std::vector<std::string> procedure_names() {
  std::vector<std::string> names;
  for (const auto& [name, factory] : registry()) names.push_back(name);
  return names;
}

std::unique_ptr<Procedure> make_procedure(const std::string& name) {
  auto it = registry().find(upper_case(name));
  return it == registry().end() ? nullptr : it->second();
}

StepOutcome run_step(Session& session, const ProcStep& step) {
  StepOutcome outcome;
  std::unique_ptr<Procedure> procedure = make_procedure(step.name);
  if (procedure == nullptr) {
    session.issue_message(kGroupHost, kMsgUnknownProcedure, step.name.c_str());
    outcome.failed = true;
    return outcome;
  }

  const size_t errors_before = session.log().error_count();
  StepRun run{session, step};
  bool ended_early = false;
  try {
    session.begin_step();
    item_stores_begin_step(session);
    session.output().name_document(step.name);
    check_syntax(session, step, procedure->syntax());
    install_step_statements(session, step);
    procedure->run(run);
  } catch (const boundary::StepAbort& abort) {
    ended_early = true;
    outcome.error_code = abort.code;
    // One message per problem: the error code's own text only when the step
    // has not already said in an error message what ended it.
    if (session.log().error_count() == errors_before) {
      const CatalogueEntry* e = catalogue_find(kGroupHostError, abort.code);
      session.issue_message(kGroupHost, kMsgStepErrorCode,
                            e != nullptr ? e->text : "A host error ended the step.", abort.code);
    }
    session.statement_aborted();
  } catch (const boundary::PlatformFpException& fp) {
    ended_early = true;
    session.issue_message(kGroupHost, kMsgFpException, fp_kind_name(fp.kind), fp.kind);
    session.statement_aborted();
  }
  // The step's store writes are kept when the procedure reported no error
  // (a post-fit statement's error does not undo the model committed before
  // the statements ran); so are the files of the statements that finished,
  // which wait for its stores. The files of a statement that failed are not.
  const bool keep = session.procedure_whole(ended_early, run.failed);
  session.report_failed_statements();
  const size_t errors_then = session.log().error_count();
  item_stores_finish_step(session, keep);
  session.finish_held(keep && session.log().error_count() == errors_then, ended_early);
  const ResourceCounts left = session.end_step();
  if (!ended_early && (left.pools != 0 || left.thunks != 0 || left.handles != 0)) {
    session.issue_message(kGroupHost, kMsgStepLeaked, static_cast<int>(left.pools),
                          static_cast<int>(left.thunks), static_cast<int>(left.handles));
  }

  outcome.failed = ended_early || run.failed || session.log().error_count() > errors_before;
  session.issue_message(kGroupHost, outcome.failed ? kMsgStepEndedWithErrors : kMsgStepEnded,
                        step.name.c_str());
  return outcome;
}

int run_program(Session& session, const std::string& text) {
  int failures = 0;
  for (const ProgramItem& item : parse_program(text)) {
    if (const auto* step = std::get_if<ProcStep>(&item)) {
      failures += run_step(session, *step).failed ? 1 : 0;
    } else {
      const auto& e = std::get<ProgramError>(item);
      if (e.kind == ProgramError::Kind::OutsideStep) {
        session.issue_message(kGroupHost, kMsgStatementOutsideStep, e.token.c_str(), e.line);
      } else {
        const std::string what = e.message + " (" + e.token + ")";
        session.issue_message(kGroupHost, kMsgSyntaxError, e.line, what.c_str());
      }
      ++failures;
    }
  }
  return failures;
}

}  // namespace qor
