// Running a command line in tests: its exit status and what it wrote to
// standard output and standard error together.
#pragma once

#include <string>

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

}  // namespace kelvorin_test
