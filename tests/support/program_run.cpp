/*
 * Runs one qor program in a directory of its own and keeps what it left for the test to query.
 * run_program prepares the directory, runs the command and loads the JSON; tables and plot_data
 * then look into one step of it by index.
 */
#include "tests/support/program_run.h"

#include <filesystem>

#include "tests/support/command.h"

namespace kelvorin_test {

// After a failed run steps is an empty array, so this returns an empty list whatever the index.
std::vector<JsonTableView> ProgramRun::tables(size_t step, const std::string& name) const {
  if (step >= steps.size()) return {};
  return JsonDocumentView(&steps[step]).tables(name);
}

std::vector<JsonTableView> ProgramRun::plot_data(size_t step, const std::string& name) const {
  if (step >= steps.size()) return {};
  return JsonDocumentView(&steps[step]).plot_data(name);
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& copies) {
  ProgramRun run;
  run.dir = fresh_directory(program);
  const std::filesystem::path reference(KELVORIN_REFERENCE_DIR);
  for (const std::string& c : copies) {
    // Only the last part of the path is kept: a/b.x becomes b.x in the run's directory. copy_file
    // throws when that name is already there.
    const std::filesystem::path from = reference / c;
    std::filesystem::copy_file(from, std::filesystem::path(run.dir) / from.filename());
  }
  const std::string json = run.dir + "/doc.json";
  std::filesystem::create_directories(run.dir + "/csv");
  const auto r = run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                             "/korvel/programs --library OUT=" + run.dir + " --json " + json +
                             " --csv " + run.dir + "/csv " + KELVORIN_SOURCE_DIR +
                             "/tests/programs/" + program + ".qor 2>&1");
  run.status = r.status;
  run.output = r.output;
  if (r.status == 0) run.steps = read_json_documents(json);
  return run;
}

}  // namespace kelvorin_test
