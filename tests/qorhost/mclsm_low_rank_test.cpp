// Families whose estimates' covariance is a diagonal plus a matrix of low
// rank r, against exact integrals in R (tests/reference/multcomp/
// make_low_rank_control.R): the LS-means of three fitted models (one-way
// with one covariate, 8 groups; with two covariates, 12 groups; Poisson
// a(6) + b(3), LS-means of a, infinite df) with their covariance from
// emmeans, compared with a control (first, in the middle; two-sided, upper
// and lower) or taken themselves as the rows, r = 1 to 3. Given the r
// factors and the t's scale the comparisons are independent, so the tail is
// an (r + 1)-dimensional integral that R forms as a tail down to 1e-10. Each
// case runs the extension on every set of statistics of its table (the
// adjusted p-values from 0.9 down to 1e-10) and checks each adjusted p and
// the 0.95 critical value within 1e-6 relative, and the statistic of each
// comparison against R's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "host/multcomp_extension.h"
#include "qorhost/mclsm/mclsm.h"
#include "tests/support/mclsm_block.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::ReferenceTable;

// A column of a reference table by name (a test failure when missing).
int column(const ReferenceTable& t, const char* name) {
  const int c = t.column(name);
  EXPECT_GE(c, 0) << name;
  return c;
}
double cell(const ReferenceTable& t, const std::vector<double>& row, const char* name) {
  const int c = column(t, name);
  return c < 0 ? NAN : row[static_cast<size_t>(c)];
}

struct LowRankCase {
  int32_t id;
  const char* name;
};
void PrintTo(const LowRankCase& c, std::ostream* os) { *os << "case " << c.id; }

class LowRankFamily : public ::testing::TestWithParam<LowRankCase> {
 protected:
  void SetUp() override { qor::mclsm::mc_host().reset_switches(); }
};

TEST_P(LowRankFamily, AgreesWithTheExactTail) {
  const int32_t id = GetParam().id;
  const ReferenceTable cases =
      kelvorin_test::read_reference_csv("multcomp/low_rank_control_cases.csv");
  const ReferenceTable covariance =
      kelvorin_test::read_reference_csv("multcomp/low_rank_control_covariance.csv");
  const ReferenceTable table = kelvorin_test::read_reference_csv("multcomp/low_rank_control_p.csv");
  ASSERT_EQ(cases.rows.size(), 8u);

  const auto found = std::find_if(cases.rows.begin(), cases.rows.end(),
                                  [&](const auto& row) { return cell(cases, row, "case") == id; });
  ASSERT_NE(found, cases.rows.end());
  const std::vector<double>& c = *found;
  const auto k = static_cast<int32_t>(cell(cases, c, "k"));
  const auto family = static_cast<int32_t>(cell(cases, c, "family"));
  const auto control = static_cast<int32_t>(cell(cases, c, "control"));
  const double model = cell(cases, c, "model");
  const double df_value = cell(cases, c, "df");
  const double df = std::isfinite(df_value) ? df_value : missing::overflow();
  const double critical = cell(cases, c, "critical");

  // The model's covariance of the k estimates, packed lower triangle by rows.
  std::vector<double> cov(static_cast<size_t>(k) * (k + 1) / 2, NAN);
  size_t filled = 0;
  for (const auto& row : covariance.rows) {
    if (cell(covariance, row, "model") != model) continue;
    const auto i = static_cast<size_t>(cell(covariance, row, "index"));
    ASSERT_LT(i, cov.size());
    cov[i] = cell(covariance, row, "covariance");
    ++filled;
  }
  ASSERT_EQ(filled, cov.size());

  // The sets of statistics: each set's estimates by group, with R's
  // statistic and adjusted p of the comparison ending at the group (none
  // for the control).
  struct Group {
    double estimate, t, p;
  };
  std::map<int32_t, std::vector<Group>> sets;
  for (const auto& row : table.rows) {
    if (cell(table, row, "case") != id) continue;
    std::vector<Group>& set = sets[static_cast<int32_t>(cell(table, row, "set"))];
    const auto g = static_cast<size_t>(cell(table, row, "group"));
    ASSERT_EQ(g, set.size());
    set.push_back({cell(table, row, "estimate"), cell(table, row, "t"), cell(table, row, "p")});
  }
  ASSERT_FALSE(sets.empty());

  McSimEntry* entry = qor::mclsm::mclsm_load();
  ASSERT_NE(entry, nullptr);
  for (auto& [set_id, groups] : sets) {
    ASSERT_EQ(groups.size(), static_cast<size_t>(k));
    std::vector<double> est;
    for (const Group& g : groups) est.push_back(g.estimate);
    McSimParameters b = kelvorin_test::mclsm_block(family, 0, k, est.data(), cov.data(), df);
    b.comparison_option = control;
    const int32_t m = family == -6 ? k : k - 1;
    std::vector<McComparisonResult> res(static_cast<size_t>(m));
    McSimObject* o = entry->table.create(entry, &b, 0, res.data());
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->methods->prepare(o), 0u);
    ASSERT_EQ(o->methods->run_exact(o), 0u);
    int32_t count = 0;
    ASSERT_EQ(o->methods->query(o, kMcQueryComparisonCount, &count, 0), 0);
    ASSERT_EQ(count, m);
    double c_got = NAN;
    ASSERT_EQ(o->methods->query(o, kMcQueryCriticalValue, &c_got, 0), 0);
    double* p = nullptr;
    ASSERT_EQ(o->methods->query(o, kMcQueryAdjustedP, &p, 0), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(c_got, critical, 1e-6 * critical) << "set " << set_id;
    int32_t j = 0;
    for (const Group& g : groups) {
      if (std::isnan(g.p)) continue;  // the control
      SCOPED_TRACE(testing::Message() << "set " << set_id << " comparison " << j << " t " << g.t);
      EXPECT_NEAR(res[static_cast<size_t>(j)].element[3], g.t, 1e-12 * std::fabs(g.t));
      EXPECT_NEAR(p[j], g.p, 1e-6 * g.p);
      ++j;
    }
    EXPECT_EQ(j, m);
    o->methods->destroy(&o);
  }
  entry->table.unload(entry);
}

// The families of low_rank_control_cases.csv: model, family, control, and
// the rank of the comparisons' covariance beyond its diagonal.
INSTANTIATE_TEST_SUITE_P(Cases, LowRankFamily,
                         ::testing::Values(LowRankCase{1, "OneCovariateControlFirstTwoSided"},
                                           LowRankCase{2, "OneCovariateControlFirstUpper"},
                                           LowRankCase{3, "OneCovariateControlFirstLower"},
                                           LowRankCase{4, "TwoCovariatesControlInMiddleTwoSided"},
                                           LowRankCase{5, "PoissonControlFirstUpper"},
                                           LowRankCase{6, "PoissonControlInMiddleTwoSided"},
                                           LowRankCase{7, "PoissonControlInMiddleLower"},
                                           LowRankCase{8, "OneCovariateLsMeansThemselves"}),
                         [](const testing::TestParamInfo<LowRankCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
