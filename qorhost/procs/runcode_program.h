// The scoring-code runner's reader and interpreter: the DATA-step subset that
// the CODE statement writes, read into a list of instructions and run once a
// row.
//
// The subset: comments (/* */ anywhere, `*...;` as a statement); LENGTH,
// LABEL, FORMAT and DROP; assignment and `substr(v, p, n) = ...`; IF/ELSE,
// DO/END, SELECT/WHEN/OTHERWISE, GOTO and labels; + - * / **, comparisons,
// IN (...), NOT/AND/OR, `||`; the functions exp log sqrt abs probnorm missing
// nmiss put left trim; numbers, ".", quoted, hexadecimal ('..'x) and name
// ('..'n) literals. `call dmnorm` is refused: no fit of this host provides
// what it needs.
//
// Values: a numeric result that is not a finite number (log(0), overflow, a
// missing operand) is the missing value "."; missing values order below
// every number ("._", ".", then .A to .Z); a true value is a number other than
// 0 and missing. A character variable holds exactly its length, padded with
// blanks; texts of different lengths compare as if the shorter were padded.
// Types are fixed as the program is read: a variable takes the type (and, for
// a text, the length) of its LENGTH statement or of its first assignment; a
// variable first met in an expression is numeric.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::runcode {

enum class Type : uint8_t { Numeric, Character };

struct Value {
  double number = 0.0;
  std::string text;
};

// A variable of the data set the program runs on.
struct InputVariable {
  std::string name;
  Type type = Type::Numeric;
  int32_t length = 8;
};

struct Variable {
  std::string name;  // as first written
  Type type = Type::Numeric;
  int32_t length = 8;
  bool typed = false;
  bool dropped = false;
  bool created = false;  // named by a statement other than DROP
  bool hidden = false;   // the runner's own (a SELECT's value)
  int32_t input = -1;    // the input variable it is, or -1
  std::string label;
  std::string format;
};

// Where reading stopped: the line, the token and the problem.
struct ReadError {
  int line = 0;
  std::string token;
  std::string problem;
};

struct Expr;
struct Instruction;
class Program;

// Reads program text for a data set with the given variables. Null, with
// *error filled, for text outside the subset.
std::unique_ptr<Program> read_program(std::string_view text,
                                      const std::vector<InputVariable>& inputs, ReadError* error);

class Program {
 public:
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::vector<Variable>& variables() const { return variables_; }
  // The variables the program makes and keeps, in the order they first
  // appear: not input variables, not dropped.
  std::vector<int32_t> kept() const;
  // Values for a new row: every variable missing (numbers) or blank (texts);
  // the caller then sets the input variables.
  std::vector<Value> fresh_row() const;
  // Runs the program on one row. False when it did not end within
  // kStepLimit instructions (a GOTO loop).
  bool run_row(std::vector<Value>& values) const;

  static constexpr int64_t kStepLimit = 1000000;

 private:
  friend class Reader;
  friend std::unique_ptr<Program> read_program(std::string_view text,
                                               const std::vector<InputVariable>& inputs,
                                               ReadError* error);
  std::vector<Variable> variables_;
  std::vector<std::unique_ptr<Expr>> exprs_;
  std::vector<Instruction> code_;
};

}  // namespace qor::runcode
