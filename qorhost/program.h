// Reading a program: procedure steps "PROC name [options]; statements... RUN;"
// with /* */ comments, quoted texts and case-insensitive keywords.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace qor {

// One statement as written: its keyword (upper-cased), the rest of its text
// and the line it starts on.
struct RawStatement {
  std::string keyword;
  std::string text;
  int line = 0;
};

// A procedure step: the PROC statement's name and options, then the step's
// statements up to RUN (or QUIT, or the next PROC, or the end of the program).
struct ProcStep {
  std::string name;
  std::string options;
  int line = 0;
  std::vector<RawStatement> statements;
};

// Something in the program that is not part of any step.
struct ProgramError {
  enum class Kind { Syntax, OutsideStep };
  Kind kind = Kind::Syntax;
  int line = 0;
  std::string message;
  std::string token;
};

using ProgramItem = std::variant<ProcStep, ProgramError>;

// Splits a program into its steps and errors, in the order they appear.
std::vector<ProgramItem> parse_program(const std::string& text);

// The text with its ASCII letters in upper case.
std::string upper_case(std::string s);

// The text without the white space at either end.
std::string trim(const std::string& s);

// The words of an option or statement text, split at blanks outside quotes.
std::vector<std::string> split_words(const std::string& text);

}  // namespace qor
