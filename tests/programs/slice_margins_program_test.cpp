// tests/programs/slice_margins.qor through the JSON document of qor: the
// means of SLICE c*d in a model with a spline, BY groups that differ, with
// OM, OM= another data set and no margins in the fitting step and OM= the
// fit's data set and another from the store, against R's L b and
// sqrt(L V L') (tests/reference/lsmeans/make_slice_margins.R,
// slice_margins.csv). Under margins the spline's columns stay at their means
// over the group's data while the levels of m1 take their observed
// frequencies; once the margins' column sums were scaled by the columns'
// means a second time and every mean under margins was "Non-est".
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "tests/support/json_tables.h"
#include "tests/support/program_suite.h"

namespace {

using kelvorin_test::JsonTableView;
using kelvorin_test::trimmed;

class SliceMargins : public kelvorin_test::ProgramSuite<SliceMargins> {
 protected:
  static void SetUpTestSuite() { run_program_suite("slice_margins", "lsmeans/slice_margins.csv"); }
};

// A mean: the step, the statement, the group and the levels of c and d, all
// numbered from 1 as the fixture numbers them (the step from 0).
using Key = std::tuple<int, int, int, int, int>;

int level_number(const std::string& level, const char* levels) {
  const size_t at = std::string(levels).find(level);
  return level.size() == 1 && at != std::string::npos ? static_cast<int>(at) + 1 : 0;
}

TEST_F(SliceMargins, MeansUnderMarginsAreRs) {
  ASSERT_EQ(expected_->rows.size(), 80u);
  std::map<Key, std::pair<double, double>> means;
  for (int step = 0; step < 2; ++step) {
    for (const JsonTableView& t : tables(static_cast<size_t>(step), "Slices")) {
      for (size_t i = 0; i < t.row_count(); ++i) {
        // The slice names the level of the other variable ("d p").
        const std::string slice = trimmed(t.text(i, "Slice"));
        const std::string c = t.has_column("c") ? trimmed(t.text(i, "c")) : slice.substr(2);
        const std::string d = t.has_column("d") ? trimmed(t.text(i, "d")) : slice.substr(2);
        const Key key{step, static_cast<int>(t.number(i, "StmtNo")),
                      level_number(trimmed(t.text(i, "g")), "ABC"), level_number(c, "uvw"),
                      level_number(d, "pq")};
        means[key] = {t.number(i, "Estimate"), t.number(i, "StdErr")};
      }
    }
  }
  ASSERT_EQ(means.size(), expected_->rows.size()) << *output_;
  for (const auto& row : expected_->rows) {
    const Key key{static_cast<int>(cell(row, "step")), static_cast<int>(cell(row, "stmt")),
                  static_cast<int>(cell(row, "g")), static_cast<int>(cell(row, "c")),
                  static_cast<int>(cell(row, "d"))};
    SCOPED_TRACE(testing::Message()
                 << "step " << std::get<0>(key) << " statement " << std::get<1>(key) << " group "
                 << std::get<2>(key) << " c " << std::get<3>(key) << " d " << std::get<4>(key));
    const auto found = means.find(key);
    ASSERT_NE(found, means.end());
    const double estimate = cell(row, "estimate");
    const double std_err = cell(row, "stderr");
    EXPECT_NEAR(found->second.first, estimate, 1e-9 * std::fabs(estimate));
    EXPECT_NEAR(found->second.second, std_err, 1e-9 * std_err);
  }
}

}  // namespace
