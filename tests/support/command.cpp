/*
 * Runs the built program from tests and gathers its exit status, output text and JSON document.
 * run_test_program ties the helpers together: it gets an emptied directory, runs qor through
 * run_command and loads the document with read_file. count_of and step_logs then take a captured
 * log apart.
 */
#include "tests/support/command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelvorin_test {

// The status keeps its initial -1 when popen fails or a signal ended the shell.
CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string fresh_directory(const std::string& name) {
  const std::string dir = ::testing::TempDir() + name + "_" + std::to_string(::getpid());
  // A second call with the same name in one process empties the first call's directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> step_logs(const std::string& log) {
  std::vector<std::string> steps;
  std::istringstream lines(log);
  std::string step;
  for (std::string line; std::getline(lines, line);) {
    step += line + "\n";
    if (line.rfind("NOTE: PROCEDURE ", 0) == 0) {
      steps.push_back(step);
      step.clear();
    }
  }
  // Lines after the last closing note belong to no finished step and are dropped.
  return steps;
}

ProgramResult run_test_program(const std::string& program) {
  const std::string json = fresh_directory(program) + "/doc.json";
  ProgramResult r;
  static_cast<CommandResult&>(r) =
      run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                  "/korvel/programs --json " + json + " " + KELVORIN_SOURCE_DIR +
                  "/tests/programs/" + program + ".qor");
  r.json = read_file(json);
  return r;
}

}  // namespace kelvorin_test
