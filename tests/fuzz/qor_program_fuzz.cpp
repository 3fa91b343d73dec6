// Fuzz target for qor programs and their command lines. The first line of an
// input holds command-line settings as qor takes them (--option KEY=VALUE,
// --symbol NAME=VALUE, --fail-at KIND=N, --library NAME=DIR, separated by
// blanks); the rest is the program, run step by step in a host session with
// the engine linked in. A library's DIR is a folder of the source tree (a
// relative path without ".."); the program gets a copy of it, so that what
// it writes there goes with the copy.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/module.h"
#include "qorhost/data/data_host.h"
#include "qorhost/listing_options.h"
#include "qorhost/program.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "qorhost/threads.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

// The copies of source folders an input's libraries map, removed with it.
class LibraryCopies {
 public:
  LibraryCopies() = default;
  LibraryCopies(const LibraryCopies&) = delete;
  LibraryCopies& operator=(const LibraryCopies&) = delete;
  ~LibraryCopies() {
    std::error_code ec;
    for (const fs::path& dir : made_) fs::remove_all(dir, ec);
  }

  // A fresh copy of the source tree's folder `relative` (its files), or an
  // empty path when it names none.
  fs::path copy(const std::string& relative) {
    const fs::path rel(relative);
    if (relative.empty() || rel.is_absolute()) return {};
    for (const fs::path& part : rel) {
      if (part == "..") return {};
    }
    std::error_code ec;
    const fs::path from = fs::path(KELVORIN_SOURCE_DIR) / rel;
    if (!fs::is_directory(from, ec)) return {};
    static std::atomic<int> made{0};
    const fs::path to =
        fs::temp_directory_path(ec) / ("kelvorin-fuzz-lib-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(made.fetch_add(1)));
    fs::remove_all(to, ec);
    if (!fs::create_directories(to, ec)) return {};
    made_.push_back(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
      if (e.is_regular_file(ec)) fs::copy_file(e.path(), to / e.path().filename(), ec);
    }
    return to;
  }

 private:
  std::vector<fs::path> made_;
};

// Applies the settings of the first line; false where qor would refuse them.
bool apply_settings(qor::Session& session, const std::string& line, LibraryCopies* copies) {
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
    if (flag == "--library") {
      const fs::path dir = copies->copy(value);
      if (dir.empty() || !qor::assign_library(session, key, dir.string()).empty()) return false;
    } else if (flag == "--symbol") {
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
  std::string problem;
  return qor::apply_listing_options(session, &problem);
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

  LibraryCopies copies;
  {
    qor::Session session;
    session.register_static_module("kelvorin", &mcn_main, &wqbldtg1);
    if (apply_settings(session, line, &copies)) {
      qor::run_program(session, program);
    }
  }
  qor::thread_host().reset_switches();
  return 0;
}
