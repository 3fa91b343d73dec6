// tests/programs/simulate_nsamp.qor: a sample size of the simulated
// adjustment beyond its bound (more than 2147483647 samples, or more than
// the machine's memory holds at 8 bytes a sample) ends its step with an
// ERROR that names NSAMP and the memory the samples would need, and exit 1,
// in LSMEANS, ESTIMATE and LSMESTIMATE; qor is not aborted by the
// allocation. The step's statement leaves no adjusted results; a later step
// with a size within the bound runs.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

TEST(SimulateNsamp, ASampleSizeBeyondTheBoundEndsTheStepWithAnErrorNamingIt) {
  const std::string json_path = kelvorin_test::fresh_directory("simulate_nsamp") + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/simulate_nsamp.qor 2>&1");
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
  // 10^12 samples: 8000.0 GB, more than any machine this runs on has.
  EXPECT_NE(run.output.find("ERROR: NSAMP=1000000000000 asks for 1000000000000 samples of the "
                            "simulated adjustment: they would need 8000.0 GB of memory, more "
                            "than the "),
            std::string::npos)
      << run.output;
  // 2^31 samples (ESTIMATE, then LSMESTIMATE): beyond the count whatever the
  // memory.
  EXPECT_EQ(kelvorin_test::count_of(run.output,
                                    "ERROR: NSAMP=2147483648 asks for 2147483648 samples of the "
                                    "simulated adjustment: they would need 17.2 GB of memory"),
            2u)
      << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output,
                                    "NSAMP= is at most 2147483647 and its samples "
                                    "must fit in the machine's memory. The step "
                                    "ends."),
            3u)
      << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "NOTE: PROCEDURE QPO ended with errors"), 3u)
      << run.output;

  const nlohmann::json docs = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(docs.size(), 5u) << run.output;
  // No adjusted results where the simulation could not run.
  EXPECT_TRUE(JsonDocumentView(&docs[1]).tables("Diffs").empty());
  EXPECT_TRUE(JsonDocumentView(&docs[2]).tables("Estimates").empty());
  EXPECT_TRUE(JsonDocumentView(&docs[3]).tables("LSMEstimates").empty());
  // 2000 samples run: every difference has its simulated p-value.
  const auto diffs = JsonDocumentView(&docs[4]).tables("Diffs");
  ASSERT_EQ(diffs.size(), 1u) << run.output;
  ASSERT_EQ(diffs[0].row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const double p = diffs[0].number(i, "Adjp");
    EXPECT_TRUE(p > 0.0 && p <= 1.0) << i << " " << p;
  }
}

// JOINT(NSAMP=) of ESTIMATE beyond the bound ends its step with an ERROR
// that names it, before any vector is drawn (1e12 would take days); a size
// within the bound gives the simulated joint test.
TEST(SimulateNsamp, AJointSampleSizeBeyondTheBoundEndsTheStepWithAnError) {
  const std::string json_path = kelvorin_test::fresh_directory("joint_nsamp") + "/doc.json";
  const auto run = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/joint_nsamp.qor 2>&1");
  ASSERT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output,
                                    "ERROR: NSAMP=1000000000000 asks for 1000000000000 samples of "
                                    "the simulated joint test: JOINT(NSAMP=) is at most "
                                    "2147483647, as the simulated adjustment's NSAMP= is. The "
                                    "step ends."),
            1u)
      << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "NOTE: PROCEDURE QPO ended with errors"), 1u)
      << run.output;
  const nlohmann::json docs = kelvorin_test::read_json_documents(json_path);
  ASSERT_EQ(docs.size(), 3u) << run.output;
  EXPECT_TRUE(JsonDocumentView(&docs[1]).tables("Contrasts").empty());
  const auto joint = JsonDocumentView(&docs[2]).tables("Contrasts");
  ASSERT_EQ(joint.size(), 1u) << run.output;
  const double p = joint[0].number(0, "ProbChiBarSq");
  EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
}

}  // namespace
