// The studentized maximum modulus of k independent t statistics sharing one
// variance estimate (ADJUST=SMM and GT2, and the GT-2 row of a simulation's
// table of conservative critical values) against R's integrals over the
// chi-square of tests/reference/multcomp/make_smm.R (smm.csv): tails P(max >
// q), probabilities P(max <= q) and 0.95 and 0.99 quantiles at df 2 to 1e7
// and k 2 to 10, two- and one-sided, and the normal limit (df Inf) in closed
// form. At df above about 1800 the former quadrature over the chi-square
// never settled (a quantile at df 1e6 took minutes), and its tails had
// relative errors up to 2e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qorhost/max_t_simulation.h"
#include "qorhost/mclsm/mclsm.h"
#include "tests/support/reference_csv.h"

namespace {

// One row of smm.csv.
struct Case {
  double df;
  int32_t k;
  bool two_sided;
  int kind;  // 0 tail at x, 1 probability at x, 2 quantile at level x
  double x;
  double value;
};

std::vector<Case> cases() {
  const auto table = kelvorin_test::read_reference_csv("multcomp/smm.csv");
  std::vector<Case> out;
  for (const auto& row : table.rows) {
    const auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    out.push_back({at("df"), static_cast<int32_t>(at("k")), at("sides") == 0,
                   static_cast<int>(at("kind")), at("x"), at("value")});
  }
  return out;
}

// The routine of a row's kind at its own df or another.
double computed(const Case& c, double df) {
  switch (c.kind) {
    case 0:
      return qor::mclsm::smm_tail(c.k, df, c.x, c.two_sided);
    case 1:
      return qor::mclsm::smm_probability(c.k, df, c.x, c.two_sided);
    default:
      return qor::mclsm::smm_quantile(c.k, df, c.x, c.two_sided);
  }
}

std::string describe(const Case& c, double df) {
  const char* kinds[] = {"tail", "probability", "quantile"};
  std::ostringstream out;
  out << kinds[c.kind] << " df " << df << " k " << c.k
      << (c.two_sided ? " two-sided" : " one-sided") << " at " << c.x;
  return out.str();
}

// Relative tolerances by kind: R's own integrals hold about 1e-13.
constexpr double kTolerance[3] = {1e-11, 1e-11, 1e-12};

TEST(StudentizedMaximumModulus, AgreesWithRAtEveryDf) {
  const std::vector<Case> all = cases();
  std::map<double, int> per_df;
  for (const Case& c : all) {
    if (std::isinf(c.df)) continue;
    ++per_df[c.df];
    EXPECT_NEAR(computed(c, c.df), c.value, kTolerance[c.kind] * std::fabs(c.value))
        << describe(c, c.df);
  }
  // Ten dfs (2 to 1e7) of 189 rows each.
  EXPECT_EQ(per_df.size(), 10u);
  for (const auto& [df, rows] : per_df) EXPECT_EQ(rows, 189) << df;
}

// Far beyond the table the values are the normal limit's, to within the
// first term in 1 / df (below 2e-13 here), with no switch to the limit that
// leaves a step behind; and the normal limit itself (an infinite df).
TEST(StudentizedMaximumModulus, TendsToTheNormalLimit) {
  int limits = 0;
  for (const Case& c : cases()) {
    if (!std::isinf(c.df)) continue;
    ++limits;
    for (const double df : {1e15, 1e20, 1e100, 1e300, HUGE_VAL}) {
      EXPECT_NEAR(computed(c, df), c.value, kTolerance[c.kind] * std::fabs(c.value))
          << describe(c, df);
    }
  }
  // As many as each df has.
  EXPECT_EQ(limits, 189);
}

// GT-2 among a simulation's conservative critical values is the same
// quantile, to R's digits at every df (its Simpson's rule over s lost digits
// above df 1e5 and fell back to the unadjusted t at df 1e9).
TEST(StudentizedMaximumModulus, SimulationsGt2IsTheQuantile) {
  int quantiles = 0;
  for (const Case& c : cases()) {
    if (c.kind != 2) continue;
    ++quantiles;
    qor::ConservativeCriticalValues v;
    ASSERT_TRUE(
        qor::conservative_critical_values(c.k, c.df, c.two_sided ? 'B' : 'U', 1.0 - c.x, c.k, &v))
        << describe(c, c.df);
    EXPECT_NEAR(v.gt2, c.value, kTolerance[2] * c.value) << describe(c, c.df);
    // Between the single comparison's and Sidak's critical values.
    EXPECT_GT(v.gt2, v.t) << describe(c, c.df);
    EXPECT_LE(v.gt2, v.sidak * (1 + 1e-12)) << describe(c, c.df);
  }
  // Two levels, two sides, nine k, eleven dfs (the normal limit the last).
  EXPECT_EQ(quantiles, 2 * 2 * 9 * 11);
}

}  // namespace
