// tests/programs/joint_test_values.qor through the JSON document of qor: joint
// tests with TESTVALUE= of the tension differences L-M, M-H and L-H, of which
// the third is the sum of the first two. Test values that break that sum
// leave the joint test missing with a warning that names the statement and
// its line (LSMESTIMATE and ESTIMATE, F and chi-square forms) while each row
// keeps its own test; values that keep it give the joint test of the two
// independent rows with their values. The numbers are R's
// (tests/reference/lsmestimate/make_joint_test_values.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;

class JointTestValuesProgram : public kelvorin_test::ProgramSuite<JointTestValuesProgram> {
 protected:
  static void SetUpTestSuite() {
    run_program_suite("joint_test_values", "lsmestimate/joint_test_values.csv");
  }
  // The Contrasts table (joint test) of the program's statement k, in
  // program order.
  static JsonTableView joint(size_t k) {
    const auto all = tables(0, "Contrasts");
    EXPECT_EQ(all.size(), 8u) << *output_;
    return k < all.size() ? all[k] : JsonTableView(nullptr);
  }
};

std::string warning(const std::string& keyword, int line) {
  return "WARNING: The joint test of the " + keyword + " statement at line " +
         std::to_string(line) +
         " is not computed: its rows are linearly dependent and their test values cannot all "
         "hold.";
}

TEST_F(JointTestValuesProgram, ValuesThatCannotHoldLeaveTheJointTestMissing) {
  ASSERT_EQ(steps_->size(), 2u) << *output_;
  struct Case {
    size_t statement;  // the Contrasts table
    const char* keyword;
    int line;
    bool chisq;
  };
  const Case cases[] = {{0, "LSMESTIMATE", 10, false},  // 0 0 5
                        {2, "LSMESTIMATE", 12, true},   // 0 0 5, JOINT(CHISQ)
                        {3, "LSMESTIMATE", 13, false},  // 1 2 3.001
                        {5, "ESTIMATE", 15, false}};    // 0 0 5
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kelvorin_test::count_of(*output_, warning(c.keyword, c.line)), 1u) << *output_;
    const JsonTableView t = joint(c.statement);
    ASSERT_EQ(t.row_count(), 1u);
    EXPECT_TRUE(std::isnan(t.number(0, "FValue")));
    EXPECT_TRUE(std::isnan(t.number(0, "ProbF")));
    EXPECT_EQ(t.has_column("ChiSq"), c.chisq);
    if (c.chisq) {
      EXPECT_TRUE(std::isnan(t.number(0, "ChiSq")));
      EXPECT_TRUE(std::isnan(t.number(0, "ProbChiSq")));
    }
  }
  // The values that hold (1 2 3; 0.1 0.2 0.3; the row without coefficients
  // left out) draw no warning.
  EXPECT_EQ(kelvorin_test::count_of(*output_, "WARNING: The joint test"), 4u) << *output_;
}

// Rows whose test values cannot all hold keep their own tests.
TEST_F(JointTestValuesProgram, EachRowKeepsItsOwnTest) {
  for (const char* name : {"LSMEstimates", "Estimates"}) {
    SCOPED_TRACE(name);
    const auto all = tables(0, name);
    ASSERT_FALSE(all.empty()) << *output_;
    const JsonTableView& t = all[0];
    ASSERT_EQ(t.row_count(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const std::string k = "row" + std::to_string(i + 1);
      SCOPED_TRACE(k);
      EXPECT_NEAR(t.number(i, "Estimate"), ref(k + "_est"), 1e-9);
      EXPECT_NEAR(t.number(i, "StdErr"), ref(k + "_se"), 1e-9);
      EXPECT_EQ(t.number(i, "DF"), ref("df"));
      EXPECT_NEAR(t.number(i, "tValue"), ref(k + "_t"), 1e-9);
      EXPECT_NEAR(t.number(i, "Probt"), ref(k + "_p"), 1e-9 * ref(k + "_p"));
    }
  }
}

// Values that keep L-H = L-M + M-H test the two independent rows: the same F
// whichever rows the statement gives them in, with the rank as NumDF.
TEST_F(JointTestValuesProgram, ValuesThatHoldTestTheIndependentRows) {
  struct Case {
    size_t statement;
    const char* what;
    const char* key;
    bool chisq;
  };
  const Case cases[] = {{1, "LSMESTIMATE 1 2 3", "j123", false},
                        {4, "LSMESTIMATE 0.1 0.2 0.3", "j01", false},
                        {6, "ESTIMATE 1 2 3, JOINT(CHISQ)", "j123", true},
                        {7, "ESTIMATE L-M and L-H, 1 3", "j123", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const JsonTableView t = joint(c.statement);
    ASSERT_EQ(t.row_count(), 1u);
    const std::string k = c.key;
    EXPECT_EQ(t.number(0, "NumDF"), 2.0);
    EXPECT_EQ(t.number(0, "DenDF"), ref("df"));
    EXPECT_NEAR(t.number(0, "FValue"), ref(k + "_f"), 1e-9 * ref(k + "_f"));
    EXPECT_NEAR(t.number(0, "ProbF"), ref(k + "_p"), 1e-9 * ref(k + "_p"));
    if (c.chisq) {
      EXPECT_NEAR(t.number(0, "ChiSq"), ref(k + "_chisq"), 1e-9 * ref(k + "_chisq"));
      EXPECT_NEAR(t.number(0, "ProbChiSq"), ref(k + "_pchisq"), 1e-9 * ref(k + "_pchisq"));
    }
  }
}

// The Bonferroni p-values of L-M and L-H, beside a row without
// coefficients, are twice the rows' own p-values, each tested against its own
// test value (1 and 3, not the value 9 of the row left out).
TEST_F(JointTestValuesProgram, AdjustedRowsTakeTheirOwnTestValues) {
  const auto est = tables(1, "Estimates");
  ASSERT_EQ(est.size(), 1u) << *output_;
  const JsonTableView& t = est[0];
  ASSERT_EQ(t.row_count(), 2u);
  const double values[] = {1.0, 3.0};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(t.text(i, "Label"));
    EXPECT_EQ(t.number(i, "TestValue"), values[i]);
    EXPECT_NEAR(t.number(i, "tValue"),
                (t.number(i, "Estimate") - values[i]) / t.number(i, "StdErr"), 1e-12);
    EXPECT_NEAR(t.number(i, "Adjp"), std::min(1.0, 2.0 * t.number(i, "Probt")),
                1e-12 * t.number(i, "Probt"));
  }
}

}  // namespace
