// Running a command line in tests: its exit status and what it wrote to
// standard output and standard error together.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvorin_test {

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command did not exit normally
  std::string output;
};

CommandResult run_command(const std::string& command);

// An empty directory under the test directory whose name ends with this
// process's number and `name`: suites run side by side, and a store an
// earlier run left behind would read as one this run made.
std::string fresh_directory(const std::string& name);

// The whole content of a file, as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// How many times `what` occurs in `text` (a log, a file), overlaps counted.
size_t count_of(const std::string& text, const std::string& what);

// A log split into its steps: each step's lines up to and with its
// "NOTE: PROCEDURE ... ended" line.
std::vector<std::string> step_logs(const std::string& log);

// qor run on tests/programs/<program>.qor with the library REF at the
// reference programs' data, writing its JSON document into a fresh
// directory named after the program: the command's result and the JSON text
// (empty when qor wrote none).
struct ProgramResult : CommandResult {
  std::string json;
};
ProgramResult run_test_program(const std::string& program);

}  // namespace kelvorin_test
