// Fuzz target for qor programs and their command lines. The first line of an
// input holds command-line settings as qor takes them (--option KEY=VALUE,
// --symbol NAME=VALUE, --fail-at KIND=N, separated by blanks); the rest is the
// program, run step by step in a host session with the engine linked in.
#include <string>
#include <vector>

#include "engine/module.h"
#include "qorhost/program.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "qorhost/threads.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// Applies the settings of the first line; false where qor would refuse them.
bool apply_settings(qor::Session& session, const std::string& line) {
  const std::vector<std::string> words = qor::split_words(line);
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const std::string& flag = words[i];
    const std::string& setting = words[i + 1];
    std::string problem;
    if (flag == "--fail-at") {
      if (!qor::arm_step_failure_option(session, setting, &problem)) return false;
      continue;
    }
    const size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string key = setting.substr(0, eq);
    const std::string value = setting.substr(eq + 1);
    if (flag == "--symbol") {
      session.symbols().values[qor::upper_case(key)] = value;
    } else if (flag == "--option") {
      if (qor::set_thread_option(session, key, value, &problem)) {
        if (!problem.empty()) return false;
      } else {
        session.set_option(key, value);
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

KELVORIN_FUZZ_TARGET(qor_program) {
  if (size > 65536) {
    return 0;
  }
  static const bool registered = [] {
    qor::register_builtin_procedures();
    return true;
  }();
  (void)registered;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string line = input.substr(0, newline);
  const std::string program =
      newline == std::string::npos ? std::string() : input.substr(newline + 1);

  qor::Session session;
  session.register_static_module("kelvorin", &mcn_main, &wqbldtg1);
  if (apply_settings(session, line)) {
    qor::run_program(session, program);
  }
  qor::thread_host().reset_switches();
  return 0;
}
