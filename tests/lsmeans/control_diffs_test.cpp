// One-sided differences against a control level under an adjustment, run in
// a real session on the warpbreaks two-way fit (tension in the order L, M,
// H), against R's emmeans (tests/reference/lsmeans/make_lsm_diffs.R).
// CONTROLL shows the control minus each level: its adjusted p-value is the
// lower-tailed one of the level minus the control, its adjusted lower limit
// minus that difference's upper limit, and it has no upper limit (".I").
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::TableView;

class ControlDiffs : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("ctldiffs_");
  }
};

TEST_F(ControlDiffs, LowerControlUnderBonferroniAgreesWithR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lsm_diffs_expected.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  const auto value = [&](const std::string& key) {
    const int c = ref.column(key);
    EXPECT_GE(c, 0) << key;
    return c >= 0 ? ref.rows[0][static_cast<size_t>(c)] : NAN;
  };
  qor::run_program(session(),
                   "proc korvel data=ref.warpbreaks_lm; class wool tension(order=data);"
                   " model breaks = wool tension wool*tension;"
                   " lsmeans tension / diff=controll('L') adjust=bon cl; run;");
  const TableView t = captured_document(session()).table("Diffs");
  ASSERT_EQ(t.row_count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string row = std::to_string(i + 1);
    const std::string plain = "d_ctll" + row + "_";
    const std::string adjusted = "d_ctll_bon" + row + "_";
    SCOPED_TRACE(adjusted);
    for (const auto& [column, key] : {std::pair<const char*, const char*>{"Estimate", "est"},
                                      {"StdErr", "se"},
                                      {"tValue", "t"},
                                      {"Probt", "p"},
                                      {"Lower", "lower"}}) {
      const double want = value(plain + key);
      EXPECT_NEAR(t.number(i, column), want, 1e-9 * std::max(1.0, std::fabs(want))) << column;
    }
    const double p = value(adjusted + "p");
    const double lower = value(adjusted + "lower");
    EXPECT_NEAR(t.number(i, "Adjp"), p, 1e-9 * std::max(1.0, p));
    EXPECT_NEAR(t.number(i, "AdjLower"), lower, 1e-9 * std::max(1.0, std::fabs(lower)));
    // No upper limit: the missing value of an infinite bound, ".I".
    EXPECT_EQ(t.value(i, "AdjUpper").text, ".I");
  }
}

}  // namespace
