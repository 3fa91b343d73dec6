// qor: runs a program of procedure steps from a file or standard input.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qorhost/code_services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/listing_options.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "qorhost/platform_query.h"
#include "qorhost/render/painter.h"
#include "qorhost/session.h"
#include "qorhost/statement_reference.h"
#include "qorhost/step.h"
#include "qorhost/threads.h"
#include "qorhost/whole_file.h"

// Present when the BLAS is OpenBLAS.
extern "C" {
// Weak declarations are null when no loaded library defines them, so the program also links and
// starts with another BLAS. Each must be tested against null before it is called.
void openblas_set_num_threads(int) __attribute__((weak));
void blas_thread_shutdown_() __attribute__((weak));
}

namespace {

// The engine runs its BLAS kernels on the calling thread (fp_guard). OpenBLAS
// starts a pool of worker threads when it is loaded, and they spin while a
// step runs, taking processor time from it: one thread is set and the pool
// ended before anything runs.
void blas_pool_end() {
  // In this order: setting the count after the pool ended starts it again.
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
  if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

// Why the run's output files could not be written where the options put
// them, found before the first step runs (a step commits its item stores and
// data sets, and a long run is not to end with nothing written): the folder
// of the JSON document must exist and take files; the folders of the CSV
// tables and the graphs are made now, as writing them would make them.
// Empty when every destination can be written.
std::string output_destination_problem(const std::string& json_path,
                                       const std::vector<std::string>& dirs) {
  namespace fs = std::filesystem;
  // The overloads that take an error code are used so that a file system failure comes back as a
  // message and does not throw.
  std::error_code ec;
  // Making a file in a folder needs both write and search permission on it.
  const auto writable = [](const fs::path& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; };
  if (!json_path.empty()) {
    const fs::path target(json_path);
    // A bare name such as "out.json" has no parent path and goes to the current folder.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string where = "cannot write the JSON document " + json_path + ": ";
    // The checks run from the target outwards to its folder, and existence comes before kind, so
    // that each failure gets its own message.
    if (fs::is_directory(target, ec)) return where + "it is a folder";
    if (!fs::exists(folder, ec)) return where + "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folder, ec)) return where + folder.string() + " is not a folder";
    if (!writable(folder)) return where + "the folder " + folder.string() + " cannot be written";
  }
  for (const std::string& dir : dirs) {
    // An empty entry stands for an option that was not given.
    if (dir.empty()) continue;
    // Missing parents are made too. The call returns false for a folder that is already there, so
    // the error code is tested and not the result.
    fs::create_directories(dir, ec);
    if (ec) return "cannot make the folder " + dir + ": " + ec.message();
    if (!fs::is_directory(dir, ec)) return "cannot write into " + dir + ": it is not a folder";
    if (!writable(dir)) return "cannot write into the folder " + dir;
  }
  return std::string();
}

// Printed to standard output for --help and to standard error after an unknown option. The options
// are listed by hand: a branch added to the loop in main needs its line here.
constexpr const char kUsage[] =
    "usage: qor [options] [PROGRAM | -]\n"
    "Runs the procedure steps of PROGRAM (standard input when it is '-' or absent).\n"
    "\n"
    "options:\n"
    "  --module-dir DIR     where libkelvorin.so is found (default: next to qor)\n"
    "  --option KEY=VALUE   sets a host option (THREADS, CPUCOUNT, host.cpucount,\n"
    "                       OSENV.name, ...); the environment's variables are the\n"
    "                       options OSENV.name\n"
    "  --symbol NAME=VALUE  sets a macro variable (for example _testthread=0)\n"
    "  --json FILE          writes the output of every step to FILE as JSON\n"
    "  --csv DIR            writes each output table to DIR as a CSV file\n"
    "  --svg DIR            draws each graph into DIR as an SVG file\n"
    "  --png DIR            draws each graph into DIR as a PNG image\n"
    "  --library NAME=DIR   maps the library NAME (at most 8 characters) to the\n"
    "                       directory DIR; data set NAME.MEMBER is DIR/member.csv\n"
    "  --fileref NAME=PATH  assigns the fileref NAME (at most 8 characters) to the\n"
    "                       file PATH (CODE FILE=NAME and RUNCODE CODE=NAME write\n"
    "                       and read it)\n"
    "  --fail-at KIND=N     makes the N-th allocation, pool creation, event\n"
    "                       creation, event post or thread start (KIND allocation,\n"
    "                       pool, event, post, thread) of the first step fail\n"
    "  --version            prints the version of the engine module and exits\n"
    "  --statements         prints the reference of the procedures, statements and\n"
    "                       options qor reads (also in docs/statements.md) and exits\n"
    "  --help               prints this text and exits\n"
    "\n"
    "The procedures, their statements and every option: docs/statements.md.\n"
    "\n"
    "The listing goes to standard output (option LINESIZE sets its width, 20\n"
    "to 400, 100 by default; PAGESIZE the rows between repeated column\n"
    "headers, 1 to 1000000, 50 by default), the log to standard error. The\n"
    "exit status is 0 only when every step ended without error.\n";

// Reads the record as 8-byte slots, so word 4 is the pointer at bytes 32 to 39. The copy avoids
// reading a pointer through a byte array that may not be aligned for it. A null pointer gives an
// empty text, which printf can take.
const char* version_text(const unsigned char* record, int word) {
  const char* p = nullptr;
  std::memcpy(&p, record + 8 * word, sizeof p);
  return p != nullptr ? p : "";
}

int print_version(const std::string& module_dir) {
  const std::string path = module_dir + "/libkelvorin.so";
  // RTLD_NOW resolves the module's functions at once, so a missing dependency is reported here and
  // not at a later call; RTLD_LOCAL keeps its symbols out of the lookup of other libraries.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    std::fprintf(stderr, "qor: cannot load %s: %s\n", path.c_str(), dlerror());
    return 2;
  }
  // The cast sets the signature by hand; the compiler cannot check it against the module.
  auto version = reinterpret_cast<int32_t (*)(void*)>(dlsym(dl, "wqbldtg1"));
  if (version == nullptr) {
    std::fprintf(stderr, "qor: %s has no version record\n", path.c_str());
    dlclose(dl);
    return 2;
  }
  // The call fills the record. The furthest slot read below is word 16, which ends at byte 136,
  // inside the 208.
  unsigned char record[208];
  version(record);
  uint64_t build_time = 0;
  std::memcpy(&build_time, record + 24, sizeof build_time);
  std::printf("qor host 0.1.0\n");
  std::printf("%s %s\n", version_text(record, 4), version_text(record, 0));
  std::printf("platform %s, built %s (%llu)\n", version_text(record, 15), version_text(record, 16),
              static_cast<unsigned long long>(build_time));
  // Closed only after printing, as the record's texts may lie in the module's own memory.
  dlclose(dl);
  return 0;
}

}  // namespace

// Reads the arguments, sets up the session, checks the destinations, runs the steps and then
// writes the files. Status 2 means that the arguments, the program file, the module's version or
// the set-up failed before any step; status 1 means that a destination was refused, a step failed
// or an output file could not be written.
int main(int argc, char** argv) {
  // Comes first, so that the pool is gone before any other work starts.
  blas_pool_end();
  std::string module_dir = qor::program_directory();
  std::string program_path;
  bool want_version = false;
  std::string fail_at;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::pair<std::string, std::string>> symbols;
  std::string json_path;  // --json FILE
  std::string csv_dir;    // --csv DIR
  std::string svg_dir;    // --svg DIR
  std::string png_dir;    // --png DIR
  std::vector<std::pair<std::string, std::string>> libraries;
  std::vector<std::pair<std::string, std::string>> filerefs;

  // An option that takes a value is matched only when another argument follows; given last, it
  // falls through to the unknown-option branch and is refused.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--statements") {
      qor::register_builtin_procedures();
      std::fputs(qor::statement_reference().c_str(), stdout);
      return 0;
    }
    if (a == "--version") {
      // Only noted here and acted on after the loop, so that a --module-dir further along the
      // command line still counts.
      want_version = true;
    } else if ((a == "--json" || a == "--csv") && i + 1 < argc) {
      (a == "--json" ? json_path : csv_dir) = argv[++i];
    } else if ((a == "--svg" || a == "--png") && i + 1 < argc) {
      (a == "--svg" ? svg_dir : png_dir) = argv[++i];
    } else if (a == "--fail-at" && i + 1 < argc) {
      fail_at = argv[++i];
    } else if (a == "--module-dir" && i + 1 < argc) {
      module_dir = argv[++i];
    } else if ((a == "--option" || a == "--symbol") && i + 1 < argc) {
      const std::string kv = argv[++i];
      // The first "=" divides the pair: "OSENV.X=a=b" has the key "OSENV.X" and the value "a=b".
      // An empty value is accepted, an empty key is not.
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "qor: %s needs %s=VALUE, not '%s'\n", a.c_str(),
                     a == "--option" ? "KEY" : "NAME", kv.c_str());
        return 2;
      }
      (a == "--option" ? options : symbols).emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if ((a == "--library" || a == "--fileref") && i + 1 < argc) {
      // Only the form NAME=VALUE is checked here; the name and the path are judged by
      // assign_library and assign_fileref once the session exists.
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "qor: %s needs NAME=%s, not '%s'\n", a.c_str(),
                     a == "--library" ? "DIR" : "PATH", kv.c_str());
        return 2;
      }
      (a == "--library" ? libraries : filerefs).emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A single "-" does not come here, as it names standard input.
      std::fprintf(stderr, "qor: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else if (program_path.empty()) {
      program_path = a;
    } else {
      std::fprintf(stderr, "qor: more than one program given\n");
      return 2;
    }
  }

  if (want_version) {
    return print_version(module_dir);
  }

  std::string text;
  if (program_path.empty() || program_path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::ifstream in(program_path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qor: cannot read %s\n", program_path.c_str());
      return 2;
    }
    std::ostringstream ss;
    // An empty file inserts nothing and sets the stream's fail bit, but str() still returns the
    // empty text.
    ss << in.rdbuf();
    text = ss.str();
  }

  // Must come before run_program, whose steps name these procedures.
  qor::register_builtin_procedures();
  qor::Session session;
  session.set_log_echo(stderr);
  session.set_module_dir(module_dir);
  // The environment is imported before the loop below, so the options of the command line are
  // applied last.
  session.import_environment();
  for (const auto& [k, v] : options) {
    std::string problem;
    // True means that the key was a thread option and has been dealt with; a problem text then
    // tells of a bad value. Other keys are stored as plain options.
    if (qor::set_thread_option(session, k, v, &problem)) {
      if (!problem.empty()) {
        std::fprintf(stderr, "qor: %s\n", problem.c_str());
        return 2;
      }
      continue;
    }
    session.set_option(k, v);
  }
  std::string problem;
  // Without --fail-at the empty text short-circuits the test and nothing is armed.
  if (!fail_at.empty() && !qor::arm_step_failure_option(session, fail_at, &problem)) {
    std::fprintf(stderr, "qor: %s\n", problem.c_str());
    return 2;
  }
  for (const auto& [name, value] : symbols) {
    // Names are stored in upper case, so "a=1" followed by "A=2" leaves the one value 2.
    session.symbols().values[qor::upper_case(name)] = value;
  }
  session.output().set_listing(stdout);
  // Needs the complete set of options, so it follows the loop that stores them; a bad value ends
  // the run before any step.
  if (!qor::apply_listing_options(session, &problem)) {
    std::fprintf(stderr, "qor: %s\n", problem.c_str());
    return 2;
  }
  for (const auto& [name, dir] : libraries) {
    // An empty text means success. This local hides the outer problem for the length of the loop
    // body.
    const std::string problem = qor::assign_library(session, name, dir);
    if (!problem.empty()) {
      std::fprintf(stderr, "qor: %s\n", problem.c_str());
      return 2;
    }
  }
  for (const auto& [name, path] : filerefs) {
    const std::string problem = qor::assign_fileref(session, name, path);
    if (!problem.empty()) {
      std::fprintf(stderr, "qor: %s\n", problem.c_str());
      return 2;
    }
  }
  // The last check before the run, when the set-up has succeeded, so a refused option or library
  // leaves no new output folders behind.
  if (const std::string where = output_destination_problem(json_path, {csv_dir, svg_dir, png_dir});
      !where.empty()) {
    std::fprintf(stderr, "qor: %s; no step was run\n", where.c_str());
    return 1;
  }
  // A failed step does not end main: the files below are still written from the documents the
  // session holds, and the count decides the exit status at the end.
  const int failures = qor::run_program(session, text);
  // The JSON document goes first, then the tables, then the graphs. The first failure returns at
  // once, so the later kinds are not written. The reason stays empty when the writer gives none,
  // and the message then ends after the path.
  if (std::string why;
      !json_path.empty() &&
      !qor::write_file_whole(json_path, qor::output::render_json(session.output().documents()),
                             &why)) {
    std::fprintf(stderr, "qor: cannot write %s%s\n", json_path.c_str(),
                 why.empty() ? "" : (": " + why).c_str());
    return 1;
  }
  if (!csv_dir.empty() &&
      !qor::output::write_csv_tables(session.output().documents(), csv_dir, &problem)) {
    std::fprintf(stderr, "qor: %s\n", problem.c_str());
    return 1;
  }
  // SVG before PNG, each skipped when its folder was not given; both are drawn from the same
  // documents.
  for (const auto& [dir, format] : {std::pair{svg_dir, qor::render::ImageFormat::Svg},
                                    std::pair{png_dir, qor::render::ImageFormat::Png}}) {
    if (!dir.empty() &&
        !qor::render::write_graph_files(session.output().documents(), dir, format, &problem)) {
      std::fprintf(stderr, "qor: %s\n", problem.c_str());
      return 1;
    }
  }
  // Reached only when every requested file was written, so 1 here means that steps failed.
  return failures == 0 ? 0 : 1;
}
