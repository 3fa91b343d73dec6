// A program of tests/programs run with the library REF at the reference
// programs' data and OUT at a fresh directory, writing its JSON document and
// its tables as CSV files (<dir>/csv): the directory, the command's status
// and output, and the documents of its steps.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/json_tables.h"

namespace kelvorin_test {

struct ProgramRun {
  std::string dir;
  int status = -1;
  std::string output;
  nlohmann::json steps = nlohmann::json::array();

  std::vector<JsonTableView> tables(size_t step, const std::string& name) const;
  std::vector<JsonTableView> plot_data(size_t step, const std::string& name) const;
};

// Runs tests/programs/<program>.qor. The files of tests/reference named in
// `copies` (paths below it) are copied into OUT first, under their own
// names: stores written earlier that the program reads. A run that fails
// leaves no documents.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& copies = {});

}  // namespace kelvorin_test
