// A program of tests/programs run once for a test suite: qor with the library
// REF at the reference programs' data, writing its JSON document; the output
// (listing and log together), the documents of its steps and the values R
// gave for the program (a fixture of one row under tests/reference).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {

// Suite is the fixture that derives from it (each suite keeps its own run);
// its SetUpTestSuite calls run_program_suite.
template <class Suite>
class ProgramSuite : public ::testing::Test {
 protected:
  // Runs tests/programs/<program>.qor and reads the fixture; a run that
  // fails leaves no documents.
  static void run_program_suite(const std::string& program, const std::string& fixture) {
    expected_ = new ReferenceTable(read_reference_csv(fixture));
    const std::string json_path = fresh_directory(program) + "/doc.json";
    const auto result =
        run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                    "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
                    "/tests/programs/" + program + ".qor 2>&1");
    output_ = new std::string(result.output);
    steps_ = new nlohmann::json(result.status == 0 ? read_json_documents(json_path)
                                                   : nlohmann::json::array());
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete output_;
    delete steps_;
    expected_ = nullptr;
    output_ = nullptr;
    steps_ = nullptr;
  }
  // R's value of that name.
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  // The value of column `name` in a row of the fixture of many rows.
  static double cell(const std::vector<double>& row, const char* name) {
    const int c = expected_->column(name);
    EXPECT_GE(c, 0) << name;
    return c < 0 ? NAN : row[static_cast<size_t>(c)];
  }
  // Every table of that name in the document of a step.
  static std::vector<JsonTableView> tables(size_t step, const std::string& name) {
    if (step >= steps_->size()) return {};
    return JsonDocumentView(&(*steps_)[step]).tables(name);
  }

  static inline ReferenceTable* expected_ = nullptr;
  static inline std::string* output_ = nullptr;
  static inline nlohmann::json* steps_ = nullptr;
};

}  // namespace kelvorin_test
