// Step-down adjusted p-values of the extension "wqmclsm" and the tail they
// take from the estimates (estimates_tail): the tail against known answers
// (the studentized range of balanced independent means, the exact
// two-dimensional form of a one-factor control family), each later step's
// own tail (before the bounds of the step-down) against R, and a table of
// families of 3 to 12 levels whose step-down p-values must lie between the
// raw and the single-step ones, rise along the steps and begin at the
// single-step tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "numeric/t_f_chisq.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/mclsm/studentized_range.h"
#include "tests/support/mclsm_block.h"
#include "tests/support/reference_csv.h"

namespace {

using qor::mclsm::Comparisons;

std::vector<int32_t> every_row(const Comparisons& cmp) {
  std::vector<int32_t> which(static_cast<size_t>(cmp.count));
  std::iota(which.begin(), which.end(), 0);
  return which;
}

// Independent estimates with the given variances, packed.
std::vector<double> diagonal(const std::vector<double>& variance) {
  const size_t k = variance.size();
  std::vector<double> cov(k * (k + 1) / 2, 0.0);
  for (size_t i = 0; i < k; ++i) cov[i * (i + 1) / 2 + i] = variance[i];
  return cov;
}

// The limit q at which a tail falling in q equals p, by bisection.
double limit_of_tail(double p, const auto& tail) {
  double lo = 0.0;
  double hi = 40.0;
  for (int it = 0; it < 80; ++it) {
    const double mid = 0.5 * (lo + hi);
    (tail(mid) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The tail of every pair among k balanced independent means at the
// studentized range's q of tail p: the value got, its stated error and the
// range's own tail.
struct RangeCheck {
  double got = 0.0;
  double error = 0.0;
  double want = 0.0;
};
RangeCheck all_pairs_tail(int32_t k, double df, double p) {
  const auto range_tail = [&](double q) { return qor::mclsm::studentized_range_upper(q, k, df); };
  const double q = limit_of_tail(p, range_tail);
  RangeCheck out;
  out.want = range_tail(q);
  const std::vector<double> cov = diagonal(std::vector<double>(static_cast<size_t>(k), 0.5));
  const Comparisons cmp = qor::mclsm::family_comparisons(-1, k, 0, 'B', nullptr);
  out.got = qor::mclsm::estimates_tail(cov.data(), cmp, every_row(cmp), df, q / M_SQRT2, true,
                                       &out.error);
  return out;
}

// All pairs of k balanced independent means: the tail of the largest |t|
// is the studentized range's, P(Q >= sqrt(2) x), from 0.5 down to 1e-8, to
// five significant digits, and the stated error says so. Five and six means
// reach five digits within the lattice's bound only on the differences from
// a reference mean (their common level no variable).
TEST(EstimatesTail, AllPairsOfBalancedMeansAreTheStudentizedRange) {
  struct Case {
    int32_t k;
    double df;
    double p;
  };
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {3, inf, 0.5}, {3, inf, 1e-4}, {3, inf, 1e-10}, {3, 20, 0.5}, {3, 20, 1e-3},
      {3, 20, 1e-8}, {4, inf, 0.3},  {5, 20, 1e-3},   {6, 20, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " df " << c.df << " p " << c.p);
    const RangeCheck r = all_pairs_tail(c.k, c.df, c.p);
    EXPECT_LE(r.error, 5e-6 * r.want);
    EXPECT_NEAR(r.got, r.want, 5e-6 * r.want);
  }
}

// Seven and twelve means: the lattice stops at its most points before five
// digits, but its stated error holds and the value is within a few parts in
// 1e5 (seven) and 1e4 (twelve) of the range. A lattice chosen by the
// unweighted figure of merit was ten times further off (5e-4 at seven means,
// up to 1.6e-3 at twelve).
TEST(EstimatesTail, AllPairsOfSevenAndTwelveMeansAreNearTheStudentizedRange) {
  struct Case {
    int32_t k;
    double df;
    double p;
    double within;  // relative
  };
  const Case cases[] = {
      {7, 20, 1e-4, 5e-5},
      {12, 33, 0.5, 5e-4},
      {12, 33, 0.01, 5e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << " df " << c.df << " p " << c.p);
    const RangeCheck r = all_pairs_tail(c.k, c.df, c.p);
    EXPECT_NEAR(r.got, r.want, c.within * r.want);
    EXPECT_NEAR(r.got, r.want, r.error);
  }
}

// Pairs within separate groups of balanced independent means (the last sets
// of a step-down split so): with the normal scale, the tail is one minus the
// product of each group's studentized range probability. Each group's
// common level is no variable, so the integral has one variable per mean
// but one per group, and reaches five digits; with one reference mean for
// all groups it had two more variables and was 1e-4 off.
TEST(EstimatesTail, PairsInSeparateGroupsAreTheProductOfTheirRanges) {
  struct Case {
    std::vector<int32_t> groups;  // the number of means of each
    double p;
  };
  const Case cases[] = {
      {{3, 3, 3}, 0.01},
      {{3, 3, 3}, 1e-4},
      {{4, 3}, 1e-4},
  };
  const double inf = HUGE_VAL;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "groups " << c.groups.size() << " p " << c.p);
    const auto tail = [&](double q) {
      double inside = 1.0;
      for (const int32_t k : c.groups)
        inside *= 1.0 - qor::mclsm::studentized_range_upper(q, k, inf);
      return 1.0 - inside;
    };
    const double q = limit_of_tail(c.p, tail);
    const double want = tail(q);
    const int32_t k = std::accumulate(c.groups.begin(), c.groups.end(), 0);
    std::vector<int32_t> group_of;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      group_of.insert(group_of.end(), static_cast<size_t>(c.groups[g]), static_cast<int32_t>(g));
    }
    const std::vector<double> cov = diagonal(std::vector<double>(static_cast<size_t>(k), 0.5));
    const Comparisons cmp = qor::mclsm::family_comparisons(-1, k, 0, 'B', nullptr);
    std::vector<int32_t> within;
    for (int32_t r = 0; r < cmp.count; ++r) {
      const auto at = static_cast<size_t>(cmp.start[static_cast<size_t>(r)]);
      if (group_of[static_cast<size_t>(cmp.index[at])] ==
          group_of[static_cast<size_t>(cmp.index[at + 1])]) {
        within.push_back(r);
      }
    }
    double error = 1.0;
    const double got =
        qor::mclsm::estimates_tail(cov.data(), cmp, within, inf, q / M_SQRT2, true, &error);
    EXPECT_LE(error, 5e-6 * want);
    EXPECT_NEAR(got, want, 5e-6 * want);
  }
}

// Differences with a control of unequal independent means have a one-factor
// correlation: the tail from the estimates is its exact two-dimensional
// form's, two-sided and upper-tailed (normal: the scale is checked above).
TEST(EstimatesTail, ControlFamilyIsTheOneFactorForm) {
  const std::vector<double> variance = {1.0 / 10, 1.0 / 5, 1.0 / 8, 1.0 / 12};
  const std::vector<double> cov = diagonal(variance);
  // The correlation of e_i - e_0: v_i v_j, v_i = sqrt(var_i / (var_i + var_0)).
  std::vector<double> corr(9);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      const double a = variance[i + 1] + variance[0];
      const double b = variance[j + 1] + variance[0];
      corr[i * 3 + j] = i == j ? 1.0 : variance[0] / std::sqrt(a * b);
    }
  }
  for (const bool two_sided : {true, false}) {
    const Comparisons cmp = qor::mclsm::family_comparisons(two_sided ? -2 : -3, 4, 0, 'B', nullptr);
    for (const double x : {1.2, 4.5}) {
      SCOPED_TRACE(testing::Message() << "two-sided " << two_sided << " x " << x);
      const double want = qor::mclsm::mvt_tail(corr, 3, HUGE_VAL, x, two_sided);
      double error = 1.0;
      const double got = qor::mclsm::estimates_tail(cov.data(), cmp, every_row(cmp), HUGE_VAL, x,
                                                    two_sided, &error);
      EXPECT_LE(error, 5e-6 * want);
      EXPECT_NEAR(got, want, 5e-6 * want);
    }
  }
}

// The analysis of means of six balanced means (each against the mean of
// the six: a singular correlation with no one-factor form) is taken on the
// comparisons themselves. cake's temperatures (df 238, row t = -1.0703):
// mvtnorm's pmvnorm as a sum of disjoint events over the scale gives 0.8301773
// (tests/reference/stepdown_families, case 7); the lattice of the
// comparisons' own correlation gave 0.8301802.
TEST(EstimatesTail, AnalysisOfMeansOfSixMeansIsTheMultivariateT) {
  const auto table = kelvorin_test::read_reference_csv("stepdown_families/stepdown_families.csv");
  const auto at = [&](size_t row, const char* name) {
    return table.rows[row][static_cast<size_t>(table.column(name))];
  };
  bool found = false;
  for (size_t row = 0; row < table.rows.size(); ++row) {
    if (at(row, "case") != 7 || at(row, "row") != 3) continue;
    found = true;
    const std::vector<double> cov = diagonal(std::vector<double>(6, 1.0));
    const Comparisons cmp = qor::mclsm::family_comparisons(-5, 6, 0, 'B', nullptr);
    double error = 1.0;
    const double got = qor::mclsm::estimates_tail(cov.data(), cmp, every_row(cmp), at(row, "df"),
                                                  std::fabs(at(row, "t")), true, &error);
    const double want = at(row, "single_p");
    EXPECT_LE(error, 5e-6 * want);
    EXPECT_NEAR(got, want, error + 2 * at(row, "single_error"));
  }
  EXPECT_TRUE(found);
}

// The tail of each later step of a step-down, before it is bounded by the
// single-step p-value and the earlier steps: estimates_tail over the
// comparisons from that step on, at the step's statistic, against the
// step's own tail of tests/reference/stepdown_families (pmvnorm's sum of
// disjoint events over the scale, or pmvt's 1 - P where that keeps three
// digits).
// The one-way LS-means of michelson, cake's temperatures and Soils'
// Contour*Depth cells are balanced (their covariance a multiple of the
// identity, for pairs); the nine levels' have variances one over their
// sizes. Each tail is within twice R's stated error and its own (three
// standard errors), and its own is at most what the lattice reaches for the
// family's size: five digits up to five estimates, 5e-4 of the far tails of
// six, 1e-3 for the eight differences with a control, a few parts in 1e3 for
// nine and twelve means (the figures of bench/reference/stepdown_accuracy.txt).
TEST(EstimatesTail, LaterStepsAgreeWithR) {
  const auto table = kelvorin_test::read_reference_csv("stepdown_families/stepdown_families.csv");
  const auto at = [&](size_t row, const char* name) {
    return table.rows[row][static_cast<size_t>(table.column(name))];
  };
  const std::vector<double> nine_sizes = {7, 4, 11, 5, 9, 3, 8, 6, 10};
  std::vector<double> nine_variances;
  for (const double n : nine_sizes) nine_variances.push_back(1.0 / n);
  struct Case {
    int reference;                 // the case of the fixture
    int32_t family;                // -1 all pairs, -2 / -3 with the last level as control
    std::vector<double> variance;  // of the LS-means
    double claimed;                // the stated error at most, relative
    std::vector<double> steps;     // the steps checked: tails from 1e-10 to 0.99
  };
  const Case cases[] = {
      {1, -1, std::vector<double>(5, 1.0), 5e-6, {2, 5, 8}},      // michelson, 10 pairs
      {2, -1, std::vector<double>(6, 1.0), 5e-4, {2, 9}},         // cake, 15 pairs
      {4, -2, nine_variances, 1e-3, {2}},                         // nine levels, Dunnett
      {5, -3, nine_variances, 1e-3, {2}},                         // upper-tailed
      {3, -1, nine_variances, 3e-3, {27, 31}},                    // nine levels, 36 pairs
      {6, -1, std::vector<double>(12, 1.0), 1e-2, {29, 37, 46}},  // Soils, 66 pairs
  };
  for (const Case& c : cases) {
    const auto k = static_cast<int32_t>(c.variance.size());
    const bool two_sided = c.family != -3;
    std::vector<size_t> rows;
    for (size_t row = 0; row < table.rows.size(); ++row) {
      if (at(row, "case") == c.reference) rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty()) << c.reference;
    const Comparisons cmp = qor::mclsm::family_comparisons(c.family, k, k - 1, 'B', nullptr);
    ASSERT_EQ(static_cast<size_t>(cmp.count), rows.size());
    // The comparison of the levels (numbered from 1) of a row.
    const auto comparison_of = [&](size_t row) {
      for (int32_t r = 0; r < cmp.count; ++r) {
        const auto x = static_cast<size_t>(cmp.start[static_cast<size_t>(r)]);
        const int32_t a = cmp.index[x] + 1;
        const int32_t b = cmp.index[x + 1] + 1;
        if (std::min(a, b) == at(row, "level1") && std::max(a, b) == at(row, "level2")) return r;
      }
      return int32_t{-1};
    };
    const std::vector<double> cov = diagonal(c.variance);
    size_t checked = 0;
    for (const size_t tested : rows) {
      const double step = at(tested, "step");
      const double want = at(tested, "step_tail");
      if (std::isnan(want)) continue;
      if (std::find(c.steps.begin(), c.steps.end(), step) == c.steps.end()) continue;
      SCOPED_TRACE(testing::Message() << "case " << c.reference << " step " << step);
      std::vector<int32_t> set;
      for (const size_t row : rows) {
        if (at(row, "step") < step) continue;
        set.push_back(comparison_of(row));
        ASSERT_GE(set.back(), 0);
      }
      const double t = at(tested, "t");
      double error = 1.0;
      const double got = qor::mclsm::estimates_tail(
          cov.data(), cmp, set, at(tested, "df"), two_sided ? std::fabs(t) : t, two_sided, &error);
      EXPECT_LE(error, c.claimed * want);
      EXPECT_NEAR(got, want, 2 * at(tested, "step_error") + error + 1e-9 * want);
      ++checked;
    }
    EXPECT_EQ(checked, c.steps.size()) << c.reference;
  }
}

// A covariance whose estimates are not all free (one the mean of two
// others) has no tail from the estimates: NaN, and the caller keeps 1 - P.
TEST(EstimatesTail, SingularEstimatesHaveNoTail) {
  // e_2 = (e_0 + e_1) / 2 with var e_0 = var e_1 = 1.
  const std::vector<double> cov = {1.0, 0.0, 1.0, 0.5, 0.5, 0.5};
  const Comparisons cmp = qor::mclsm::family_comparisons(-1, 3, 0, 'B', nullptr);
  EXPECT_TRUE(std::isnan(
      qor::mclsm::estimates_tail(cov.data(), cmp, every_row(cmp), 20, 2.0, true, nullptr)));
}

class StepDownTable : public ::testing::Test {
 protected:
  void SetUp() override { qor::mclsm::mc_host().reset_switches(); }
  void TearDown() override { qor::mclsm::mc_host().reset_switches(); }
  struct Run {
    std::vector<double> t, p;
  };
  // The adjusted p-values (and statistics) of one family.
  static Run run(int32_t family, int32_t code, bool stepdown, std::vector<double>& est,
                 std::vector<double>& cov, double df) {
    McSimEntry* entry = qor::mclsm::mclsm_load();
    McSimParameters b = kelvorin_test::mclsm_block(family, code, static_cast<int32_t>(est.size()),
                                                   est.data(), cov.data(), df);
    b.stepdown_type = stepdown ? 1 : 0;
    b.comparison_option = static_cast<int32_t>(est.size()) - 1;  // the last level as control
    const Comparisons cmp =
        qor::mclsm::family_comparisons(family, b.estimate_count, b.comparison_option, 'B', nullptr);
    std::vector<McComparisonResult> res(static_cast<size_t>(cmp.count));
    McSimObject* o = entry->table.create(entry, &b, 0, res.data());
    EXPECT_EQ(o->methods->prepare(o), 0u);
    EXPECT_EQ(o->methods->run_exact(o), 0u);
    double* p = nullptr;
    EXPECT_EQ(o->methods->query(o, kMcQueryAdjustedP, &p, 0), 0);
    Run out;
    for (int32_t r = 0; r < cmp.count; ++r) {
      out.t.push_back(res[static_cast<size_t>(r)].element[3]);
      out.p.push_back(p[r]);
    }
    o->methods->destroy(&o);
    entry->table.unload(entry);
    return out;
  }
};

// Families of 3 to 12 levels (up to 66 pairs), balanced and unbalanced, of
// all pairs and of the differences with the last level (two-sided and
// upper-tailed: DIFF=CONTROLU), by the family's own method and Bonferroni's:
// every step-down p-value lies between the comparison's raw p-value and its
// single-step one, rises along the steps (in the order of the statistics),
// and at the first step is the single-step tail itself. These hold at any
// accuracy of a step's tail, so the test bounds the lattice's points.
TEST_F(StepDownTable, StepsLieBetweenRawAndSingleStepAndRise) {
  qor::mclsm::mc_host().tail_most_points = 1;  // the first lattice only
  struct Method {
    int32_t family;
    int32_t code;
  };
  const Method methods[] = {{-1, 0}, {-2, 0}, {-3, 0}, {-1, -1}};
  for (const int32_t k : {3, 4, 5, 6, 8, 10, 12}) {
    for (const bool balanced : {true, false}) {
      std::vector<double> est;
      std::vector<double> variance;
      for (int32_t i = 0; i < k; ++i) {
        // Means spread so that the statistics run from about 0 to 8.
        est.push_back(0.55 * i + 0.2 * std::sin(3.0 * i));
        variance.push_back(balanced ? 0.05 : 1.0 / (3 + (5 * i) % 9));
      }
      std::vector<double> cov = diagonal(variance);
      for (const Method& m : methods) {
        SCOPED_TRACE(testing::Message() << "k " << k << " balanced " << balanced << " family "
                                        << m.family << " code " << m.code);
        const double df = 4.0 * k;
        const Run single = run(m.family, m.code, false, est, cov, df);
        const Run step = run(m.family, m.code, true, est, cov, df);
        const bool two_sided = m.family != -3;
        const size_t count = single.p.size();
        ASSERT_EQ(step.p.size(), count);
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        const auto x = [&](size_t r) { return two_sided ? std::fabs(step.t[r]) : step.t[r]; };
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return x(a) > x(b); });
        for (size_t s = 0; s < count; ++s) {
          const size_t r = order[s];
          // The raw p-value: P(|T| >= |t|), or P(T >= t) upper-tailed.
          const double both = prob_f_upper(step.t[r] * step.t[r], 1, df);
          const double raw = two_sided ? both : (step.t[r] > 0 ? 0.5 * both : 1.0 - 0.5 * both);
          EXPECT_GE(step.p[r], raw * (1 - 1e-12)) << s;
          EXPECT_LE(step.p[r], single.p[r] * (1 + 1e-12)) << s;
          if (s == 0) {
            EXPECT_EQ(step.p[r], single.p[r]);
          }
          if (s > 0) {
            EXPECT_GE(step.p[r], step.p[order[s - 1]]) << s;
          }
        }
      }
    }
  }
}

}  // namespace
