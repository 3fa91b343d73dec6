// The reference of what qor reads: its procedures (their options and
// statements) and every statement with its positional part and options, with
// the least abbreviation of each name. It is written from the procedures'
// syntax and the parser's statement table, so it says what the parser
// accepts; docs/statements.md is this text (scripts/gen-statement-reference
// writes it through `qor --statements`).
#pragma once

#include <string>

namespace qor {

// The reference as Markdown. The built-in procedures must be registered.
std::string statement_reference();

}  // namespace qor
