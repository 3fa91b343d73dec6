// A BY group none of whose observations can be used
// (tests/programs/korvel_unusable_group.qor on
// tests/reference/korvel/programs/by_unusable_group.csv): the step ends at
// that group with one error that names the group and, where one reason holds
// for all its observations, the reason (the variables missing in every one,
// a FREQ value below 1 or a weight of 0 in every one). The groups before it
// were fitted and printed, so the error says only that nothing was stored;
// the store of the step is not written and no later group is fitted.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::JsonDocumentView;

struct UnusableCase {
  const char* what;
  const char* error;  // the step's one ERROR line
};

// One case per step of the program, in its order.
const UnusableCase kCases[] = {
    {"a covariate missing in every observation",
     "ERROR: No observation of g=G2 can be used for the fit: x2 is missing in every one. Nothing "
     "was stored."},
    {"two covariates missing in every observation",
     "ERROR: No observation of g=G2 can be used for the fit: x2 and x4 are missing in every one. "
     "Nothing was stored."},
    {"FREQ below 1 in every observation",
     "ERROR: No observation of g=G2 can be used for the fit: the FREQ variable f is below 1 in "
     "every one. Nothing was stored."},
    {"WEIGHT 0 in every observation",
     "ERROR: No observation of g=G2 can be used for the fit: the WEIGHT variable w is 0 in every "
     "one. Nothing was stored."},
    {"observations left out for different reasons",
     "ERROR: No observation of g=G2 can be used for the fit. Nothing was stored."},
};

// The ERROR lines of a log.
std::vector<std::string> errors(const std::string& log) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find("ERROR:", at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    out.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? log.size() : end;
  }
  return out;
}

TEST(KorvelUnusableGroup, TheErrorNamesTheGroupAndWhyAndTheGroupsBeforeItStand) {
  const std::string out_dir = kelvorin_test::fresh_directory("korvel_unusable_group");
  const std::string json_path = out_dir + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + out_dir + " --json " + json_path + " " +
      KELVORIN_SOURCE_DIR + "/tests/programs/korvel_unusable_group.qor 2>&1");
  EXPECT_NE(run.status, 0) << run.output;
  const std::vector<std::string> logs = kelvorin_test::step_logs(run.output);
  const Json steps = kelvorin_test::read_json_documents(json_path);
  constexpr size_t kSteps = std::size(kCases);
  ASSERT_EQ(logs.size(), kSteps) << run.output;
  ASSERT_EQ(steps.size(), kSteps) << run.output;
  for (size_t k = 0; k < kSteps; ++k) {
    SCOPED_TRACE(kCases[k].what);
    const std::vector<std::string> said = errors(logs[k]);
    ASSERT_EQ(said.size(), 1u) << logs[k];
    EXPECT_EQ(said[0], kCases[k].error) << logs[k];
    // g=G1 was fitted and printed; neither g=G2 nor g=G3 was.
    const JsonDocumentView doc(&steps[k]);
    const std::vector<kelvorin_test::JsonTableView> estimates = doc.tables("ParameterEstimates");
    ASSERT_EQ(estimates.size(), 1u);
    for (const std::string& g : estimates[0].texts("g")) EXPECT_EQ(g, "G1");
  }
  // The first step's LS-means of g=G1 were printed before the error; its
  // store was not written.
  const std::vector<kelvorin_test::JsonTableView> means =
      JsonDocumentView(&steps[0]).tables("LSMeans");
  ASSERT_EQ(means.size(), 1u);
  EXPECT_EQ(means[0].row_count(), 3u);
  for (const std::string& g : means[0].texts("g")) EXPECT_EQ(g, "G1");
  for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
    EXPECT_EQ(entry.path().filename().string().find("unusable"), std::string::npos) << entry.path();
  }
}

}  // namespace
