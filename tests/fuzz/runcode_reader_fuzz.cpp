// Fuzz target: text through the scoring-code runner's reader and, when it
// reads, one row through the program. Any input must give a program or a
// refusal with a line and a token, never a crash, a hang or an out-of-bounds
// access; a program must end its row or stop at the step limit.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qorhost/procs/runcode_program.h"
#include "tests/fuzz/fuzz_target.h"

KELVORIN_FUZZ_TARGET(runcode_reader) {
  using qor::runcode::Type;
  const std::vector<qor::runcode::InputVariable> inputs = {{"x", Type::Numeric, 8},
                                                           {"count", Type::Numeric, 8},
                                                           {"spray", Type::Character, 1},
                                                           {"tension", Type::Character, 3},
                                                           {"grade", Type::Character, 2}};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::runcode::ReadError error;
  const auto program = qor::runcode::read_program(text, inputs, &error);
  if (program == nullptr) {
    // A refusal says where: a line within the text.
    return error.line >= 1 ? 0 : 1;
  }
  std::vector<qor::runcode::Value> row = program->fresh_row();
  row[1].number = 3.0;
  row[2].text = "A";
  row[3].text = "M  ";
  row[4].text = "b ";
  program->run_row(row);
  volatile size_t kept = program->kept().size();
  (void)kept;
  return 0;
}
