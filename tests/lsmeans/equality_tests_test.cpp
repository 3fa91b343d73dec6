// The joint tests of equality of LS-means where an LS-mean is not
// estimable: the warpbreaks layout without the cell wool A, tension H, so
// that the H mean of tension (averaged over both wool cells, and first in
// the formatted order H, L, M) is not estimable while L and M are. The reference of the equality test moves to
// the first estimable LS-mean, and a slice holding a single LS-mean has
// nothing to test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

class EqualityTests : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("eqtests_");
    // warpbreaks without the cell A, H.
    std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/warpbreaks_lm.csv");
    std::ofstream out(member_path("wb_nocell"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(",A,H") == std::string::npos) out << line << "\n";
    }
  }
  kelvorin_test::DocumentView run(const std::string& statements) {
    EXPECT_EQ(qor::run_program(session(),
                               "proc korvel data=lab.wb_nocell;\n"
                               "  class wool tension;\n"
                               "  model breaks = wool tension wool*tension;\n" +
                                   statements + "\nrun;\n"),
              0);
    return kelvorin_test::captured_document(session());
  }
};

// The first LS-mean of tension (H) is not estimable: the test compares L
// with the others, which leaves L - M (L - H is not estimable): a 1 df test
// whose F is the square of that difference's t.
TEST_F(EqualityTests, ReferenceMovesPastANonEstimableFirstLsmean) {
  const auto doc = run("lsmeans tension / diff joint;");
  const auto means = doc.table("LSMeans");
  ASSERT_EQ(means.row_count(), 3u);
  EXPECT_EQ(means.value(0, "Estimate").kind, qor::output::Value::Kind::Missing);
  EXPECT_NE(means.value(1, "Estimate").kind, qor::output::Value::Kind::Missing);
  const auto diffs = doc.table("Diffs");
  ASSERT_EQ(diffs.row_count(), 3u);  // H-L, H-M, L-M
  const double t = diffs.number(2, "tValue");
  ASSERT_FALSE(std::isnan(t));
  const auto tests = doc.table("LSMeansTests");
  ASSERT_EQ(tests.row_count(), 1u);
  EXPECT_EQ(tests.number(0, "NumDF"), 1.0);
  EXPECT_NEAR(tests.number(0, "FValue"), t * t, 1e-9 * t * t);
  EXPECT_NEAR(tests.number(0, "ProbF"), diffs.number(2, "Probt"), 1e-9);
}

// Sliced by tension, the slice H holds the single LS-mean of wool B: a
// slice tests nothing then (its row is missing), where the slices L and M
// test their two wool means.
TEST_F(EqualityTests, SliceWithASingleLsmeanTestsNothing) {
  const auto doc = run("slice wool*tension / sliceby=tension;");
  const auto tests = doc.tables("SliceTests");
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[0].text(0, "Slice"), "tension H");
  for (const char* column : {"NumDF", "FValue", "ProbF"}) {
    EXPECT_TRUE(std::isnan(tests[0].number(0, column)) || tests[0].number(0, column) == 0)
        << column;
  }
  EXPECT_EQ(tests[0].value(0, "FValue").kind, qor::output::Value::Kind::Missing);
  for (size_t s = 1; s < 3; ++s) {
    EXPECT_EQ(tests[s].number(0, "NumDF"), 1.0) << s;
    EXPECT_FALSE(std::isnan(tests[s].number(0, "FValue"))) << s;
  }
}

}  // namespace
