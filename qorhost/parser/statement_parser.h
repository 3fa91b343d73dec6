// The host's statement parser: statement text -> StatementNode with its
// option bits and option slots, as the statement table declares them; and
// the procedure statement's options -> the StatementOption chain.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/statements.h"

namespace qor::parser {

// What went wrong: the statement, the token where it went wrong and what
// was expected there; when that token is a point inside a name written with
// points (yrs.service), that name.
struct SyntaxError {
  std::string statement;
  std::string token;
  std::string expected;
  int line = 0;
  std::string dotted_name;
};

// Where the parsed records live: a source of zeroed memory that lives as long
// as the statements (the step's task pool in the host). It returns null when
// it has no memory left.
using ZeroedAllocator = std::function<void*(size_t bytes)>;

// The outcome of a parse: the records, or the error (records then null).
struct ParseOutcome {
  StatementNode* node = nullptr;
  bool out_of_memory = false;
  SyntaxError error;
  bool ok() const { return node != nullptr; }
};

// Parses one statement: its keyword as written and the text after it (up to,
// not including, its semicolon).
ParseOutcome parse_statement(std::string_view keyword, std::string_view text, int line,
                             const ZeroedAllocator& allocate);

struct ProcedureOptionsOutcome {
  StatementOption* first = nullptr;  // null when there are no options
  bool failed = false;
  bool out_of_memory = false;
  SyntaxError error;
};

// Parses the options of a procedure statement ("DATA=LIB.NAME STORE=M ...").
ProcedureOptionsOutcome parse_procedure_options(std::string_view procedure, std::string_view text,
                                                int line, const ZeroedAllocator& allocate);

// The canonical keyword of a written statement keyword (LSMEAN -> LSMEANS),
// or the written keyword upper-cased when the table does not know it.
std::string canonical_keyword(std::string_view written);

}  // namespace qor::parser
