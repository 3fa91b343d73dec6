// The host extension "wqmclsm" on its own: the families' comparisons, the
// parameter copy and its life, the queries, and the adjusted values of each
// method against R (tests/reference/multcomp/make_multcomp.R: ptukey/qtukey,
// mvtnorm's pmvt/qmvt, the studentized maximum modulus by integrate).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/child_session.h"
#include "host/missing.h"
#include "numeric/t_f_chisq.h"
#include "qorhost/max_t_simulation.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/mclsm/studentized_range.h"
#include "tests/qorhost/all_pairs_request.h"
#include "tests/support/mclsm_block.h"
#include "tests/support/reference_csv.h"

namespace {

using qor::mclsm::Comparisons;
using qor::mclsm::Tail;

// The four independent means of tests/reference/multcomp/westfall.csv
// (make_westfall.R) with their variances (packed), and its named values.
struct WestfallFamily {
  kelvorin_test::ReferenceTable ref = kelvorin_test::read_reference_csv("multcomp/westfall.csv");
  double est[4] = {};
  double cov[10] = {};
  WestfallFamily() {
    for (int i = 0; i < 4; ++i) {
      est[i] = (*this)("mean" + std::to_string(i + 1));
      cov[i * (i + 1) / 2 + i] = (*this)("var" + std::to_string(i + 1));
    }
  }
  double operator()(const std::string& key) const {
    const int c = ref.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : ref.rows[0][static_cast<size_t>(c)];
  }
};

class Mclsm : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::mclsm::mc_host().reset_switches();
    ref_ = kelvorin_test::read_reference_csv("multcomp/extension_expected.csv");
  }
  double ref(const std::string& key) const {
    const int c = ref_.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : ref_.rows[0][static_cast<size_t>(c)];
  }
  // Runs the extension over a block; the object stays until finish().
  McSimObject* start(const McSimParameters& block, McComparisonResult* results = nullptr) {
    entry_ = qor::mclsm::mclsm_load();
    EXPECT_NE(entry_, nullptr);
    McSimObject* o = entry_->table.create(entry_, &block, 0, results);
    EXPECT_NE(o, nullptr);
    EXPECT_EQ(o->methods->prepare(o), 0u);
    return o;
  }
  void finish(McSimObject* o) {
    o->methods->destroy(&o);
    EXPECT_EQ(o, nullptr);
    entry_->table.unload(entry_);
  }
  template <class T>
  T q(McSimObject* o, int32_t code) {
    T v{};
    EXPECT_EQ(o->methods->query(o, code, &v, 0), 0) << code;
    return v;
  }
  static McSimParameters block(int32_t family, int32_t code, int32_t k, double* est, double* cov,
                               double df) {
    return kelvorin_test::mclsm_block(family, code, k, est, cov, df);
  }

  template <class Family>
  static McSimParameters simulated(Family& f) {
    McSimParameters b = block(-1, -5, f.k, f.est.data(), f.cov.data(), f.df);
    b.simulate = 1;
    b.seed = 20261216;
    b.acc = 0.005;
    b.eps = 0.01;
    return b;
  }

  kelvorin_test::ReferenceTable ref_;
  McSimEntry* entry_ = nullptr;
};

TEST_F(Mclsm, FamiliesOrderAndOrientTheComparisons) {
  struct Case {
    int32_t family;
    int32_t control;
    uint8_t sides;
    int32_t count;
    Tail tail;
    std::vector<double> first;  // coefficients of the first comparison
    std::vector<double> last;
  };
  const double w[3] = {1.0, 1.0, 2.0};
  const Case cases[] = {
      {-1, 0, 'B', 3, Tail::Both, {1, -1, 0}, {0, 1, -1}},
      {-1, 0, 'L', 3, Tail::Upper, {1, -1, 0}, {0, 1, -1}},
      {-2, 1, 'B', 2, Tail::Both, {1, -1, 0}, {0, -1, 1}},
      {-3, 0, 'B', 2, Tail::Upper, {-1, 1, 0}, {-1, 0, 1}},
      {-4, 2, 'B', 2, Tail::Lower, {1, 0, -1}, {0, 1, -1}},
      {-5, 0, 'B', 3, Tail::Both, {0.75, -0.25, -0.5}, {-0.25, -0.25, 0.5}},
      {-6, 0, 'U', 3, Tail::Lower, {1, 0, 0}, {0, 0, 1}},
      {-2, 3, 'B', 0, Tail::Both, {}, {}},  // control outside the family
      {-7, 0, 'B', 0, Tail::Both, {}, {}},
  };
  for (const Case& c : cases) {
    const Comparisons got = qor::mclsm::family_comparisons(c.family, 3, c.control, c.sides, w);
    ASSERT_EQ(got.count, c.count) << c.family;
    if (c.count == 0) continue;
    EXPECT_EQ(got.tail, c.tail) << c.family;
    EXPECT_EQ(got.dense_row(0, 3), c.first) << c.family;
    EXPECT_EQ(got.dense_row(got.count - 1, 3), c.last) << c.family;
  }
}

TEST_F(Mclsm, OneMethodTableServesEveryCode) {
  for (int32_t code : {0, -1, -2, -3, -4, -5, -6, -8}) {
    EXPECT_NE(qor::mclsm::method_of(code), nullptr) << code;
  }
  EXPECT_EQ(qor::mclsm::method_of(-7), nullptr);
  EXPECT_FALSE(qor::mclsm::method_of(-3)->stepdown);  // Scheffe stays single-step
  EXPECT_FALSE(qor::mclsm::method_of(-8)->stepdown);
}

TEST_F(Mclsm, CopyOfTheBlockLivesUntilDestroy) {
  double est[3] = {1, 2, 3};
  double cov[6] = {1, 0, 1, 0, 0, 1};
  McSimParameters b = block(-1, -1, 3, est, cov, 10);
  b.seed = 77;
  b.query11_value = 5;
  McSimObject* o = start(b);
  b.family = -6;  // the caller's block changes afterwards
  auto* copy = q<McSimParameters*>(o, kMcQueryParameters);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &b);
  EXPECT_EQ(copy->family, -1);
  EXPECT_EQ(q<int32_t>(o, kMcQueryFamily), -1);
  EXPECT_EQ(q<int32_t>(o, kMcQuerySeed), 77);
  EXPECT_EQ(q<int32_t>(o, kMcQueryCarried), 5);
  EXPECT_EQ(q<uint8_t>(o, kMcQuerySides), 'B');
  EXPECT_EQ(q<int32_t>(o, kMcQueryExactKind), 0);
  EXPECT_EQ(o->methods->run_exact(o), 0u);
  EXPECT_EQ(q<int32_t>(o, kMcQueryComparisonCount), 3);
  EXPECT_EQ(q<int32_t>(o, kMcQueryExactAvailable), 1);
  EXPECT_EQ(q<int32_t>(o, kMcQuerySeverity), 0);
  EXPECT_EQ(q<void*>(o, kMcQuerySubsets), nullptr);
  EXPECT_EQ(q<McSimParameters*>(o, kMcQueryParameters), copy);
  int32_t unknown = 0;
  EXPECT_NE(o->methods->query(o, 99, &unknown, 0), 0);
  EXPECT_EQ(qor::mclsm::mc_host().live_objects.load(), 1);
  finish(o);
  EXPECT_EQ(qor::mclsm::mc_host().live_objects.load(), 0);
}

TEST_F(Mclsm, CovarianceStructureGivesExactKind) {
  struct Case {
    std::vector<double> cov;
    int32_t kind;
  };
  const Case cases[] = {
      {{2, 0, 2, 0, 0, 2}, 0},
      {{2, 0, 1, 0, 0, 2}, 1},
      {{2, 0.5, 2, 0, 0, 2}, 2},
  };
  double est[3] = {0, 1, 2};
  for (Case c : cases) {
    McSimObject* o = start(block(-1, 0, 3, est, c.cov.data(), 10));
    EXPECT_EQ(q<int32_t>(o, kMcQueryExactKind), c.kind);
    finish(o);
  }
}

// The studentized range: 4 independent estimates with variance 0.5 (so the
// pairs' standard error is 1), df 20 and infinite.
TEST_F(Mclsm, StudentizedRangeAgreesWithR) {
  double est[4] = {0, 1, 2.5, 4};
  double cov[10] = {0.5, 0, 0.5, 0, 0, 0.5, 0, 0, 0, 0.5};
  std::vector<McComparisonResult> res(6);
  McSimObject* o = start(block(-1, 0, 4, est, cov, 20), res.data());
  ASSERT_EQ(o->methods->run_exact(o), 0u);
  const double c = q<double>(o, kMcQueryCriticalValue);
  EXPECT_NEAR(c, ref("tukey_c"), 1e-12);
  const double* p = q<double*>(o, kMcQueryAdjustedP);
  for (int j = 0; j < 6; ++j) {
    // R's ptukey holds about 10 digits here (3.8e-11 off the 25-digit value
    // at the second pair); the tail's own precision is checked against the
    // 25-digit fixture (studentized_range_test.cpp).
    const double want = ref("tukey_p" + std::to_string(j + 1));
    EXPECT_NEAR(p[j], want, 1e-10 * want) << j;
    EXPECT_NEAR(res[static_cast<size_t>(j)].element[kMcResultLower],
                res[static_cast<size_t>(j)].element[0] - c, 1e-12);
  }
  finish(o);
  McSimObject* inf = start(block(-1, 0, 4, est, cov, missing::overflow()));
  ASSERT_EQ(inf->methods->run_exact(inf), 0u);
  EXPECT_NEAR(q<double>(inf, kMcQueryCriticalValue), ref("tukey_c_inf"), 1e-6);
  finish(inf);
}

// Tukey's p-values are the studentized range's upper tail itself: pairs far
// apart keep their digits (no 1 - P(Q < q), which ran out of digits near
// 1e-14 and gave exactly 0 past t = 9), and they fall as the statistic grows.
// Sidak's p-value is 1 - (1 - p)^m formed without cancellation: m times a
// tiny unadjusted p, never 0.
TEST_F(Mclsm, SmallAdjustedPValuesKeepTheirDigits) {
  // Four means 0, 3, 9.5, 12.3 with variance 1/2: the pairs' t are the
  // differences.
  double est[4] = {0, 3, 9.5, 12.3};
  double cov[10] = {0.5, 0, 0.5, 0, 0, 0.5, 0, 0, 0, 0.5};
  McSimObject* o = start(block(-1, 0, 4, est, cov, 40));
  ASSERT_EQ(o->methods->run_exact(o), 0u);
  const double* p = q<double*>(o, kMcQueryAdjustedP);
  // Pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3): |t| 3, 9.5, 12.3, 6.5, 9.3, 2.8.
  const double t[6] = {3, 9.5, 12.3, 6.5, 9.3, 2.8};
  for (int j = 0; j < 6; ++j) {
    EXPECT_GT(p[j], 0.0) << j;
    EXPECT_NEAR(p[j], qor::mclsm::studentized_range_upper(t[j] * M_SQRT2, 4, 40), 1e-12 * p[j])
        << j;
  }
  EXPECT_LT(p[2], p[1]);
  EXPECT_LT(p[1], 1e-9);
  finish(o);

  McSimObject* s = start(block(-1, -2, 4, est, cov, 1000));
  ASSERT_EQ(s->methods->run_exact(s), 0u);
  const double* ps = q<double*>(s, kMcQueryAdjustedP);
  // t = 12.3 with 1000 df: the unadjusted two-sided p is about 1.5e-32.
  const double raw = prob_f_upper(12.3 * 12.3, 1, 1000);
  EXPECT_GT(ps[2], 0.0);
  EXPECT_NEAR(ps[2], -std::expm1(6 * std::log1p(-raw)), 1e-12 * ps[2]);
  EXPECT_NEAR(ps[2], 6 * raw, 1e-12 * ps[2]);
  finish(s);
}

// Many-to-one against the first estimate with unequal variances: the
// multivariate t of the comparisons' correlation (within 3 times the stated
// errors: R's and this rule's, 1e-6 each).
TEST_F(Mclsm, ManyToOneByMultivariateTAgreesWithR) {
  double est[4] = {0, 2, 3, -1.5};
  double cov[10] = {1, 0, 1, 0, 0, 2, 0, 0, 0, 0.5};
  const double tol = 3 * 2e-6;
  struct Case {
    int32_t family;
    double df;
    const char* c_key;
    const char* p_key;  // null: no p-values checked
    double c_tol;
  };
  const Case cases[] = {
      {-2, 15, "dunnett_c", "dunnett_p", 1e-4},
      {-3, 15, "dunnett_upper_c", "dunnett_upper_p", 1e-4},
      {-2, missing::overflow(), "dunnett_normal_c", nullptr, 1e-4},
  };
  for (const Case& c : cases) {
    McSimParameters b = block(c.family, 0, 4, est, cov, c.df);
    b.comparison_option = 0;
    std::vector<McComparisonResult> res(3);
    McSimObject* o = start(b, res.data());
    ASSERT_EQ(o->methods->run_exact(o), 0u);
    EXPECT_NEAR(q<double>(o, kMcQueryCriticalValue), ref(c.c_key), c.c_tol) << c.c_key;
    if (c.p_key != nullptr) {
      const double* p = q<double*>(o, kMcQueryAdjustedP);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p[i], ref(std::string(c.p_key) + std::to_string(i + 1)), tol) << c.p_key << i;
      }
    }
    if (c.family == -3) {
      // Upper-tailed: lower limits only.
      EXPECT_TRUE(missing::is_missing(res[0].element[kMcResultUpper]));
      EXPECT_FALSE(missing::is_missing(res[0].element[kMcResultLower]));
    }
    finish(o);
  }
}

TEST_F(Mclsm, StepDownByMultivariateTAgreesWithR) {
  double est[4] = {0, 2, 3, -1.5};
  double cov[10] = {1, 0, 1, 0, 0, 2, 0, 0, 0, 0.5};
  McSimParameters b = block(-2, 0, 4, est, cov, 15);
  b.stepdown_type = 1;
  std::vector<McComparisonResult> res(3);
  McSimObject* o = start(b, res.data());
  ASSERT_EQ(o->methods->run_exact(o), 0u);
  const double* p = q<double*>(o, kMcQueryAdjustedP);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], ref("free_p" + std::to_string(i + 1)), 6e-6) << i;
  // The step-down has no limits of its own: they are the single-step
  // method's (a step-down used to leave them missing).
  const double c = q<double>(o, kMcQueryCriticalValue);
  const double lower = res[0].element[kMcResultLower];
  finish(o);
  b.stepdown_type = 0;
  std::vector<McComparisonResult> single(3);
  McSimObject* s = start(b, single.data());
  ASSERT_EQ(s->methods->run_exact(s), 0u);
  EXPECT_EQ(c, q<double>(s, kMcQueryCriticalValue));
  EXPECT_EQ(lower, single[0].element[kMcResultLower]);
  EXPECT_FALSE(missing::is_missing(lower));
  finish(s);
}

TEST_F(Mclsm, StudentizedMaximumModulusAgreesWithR) {
  EXPECT_NEAR(qor::mclsm::smm_quantile(3, 10, 0.95, true), ref("smm_c"), 1e-9);
  EXPECT_NEAR(1 - qor::mclsm::smm_probability(3, 10, 2.5, true), ref("smm_p"), 1e-9);
  // One comparison: the t distribution itself.
  EXPECT_NEAR(qor::mclsm::smm_quantile(1, 10, 0.95, true), 2.2281388519649385, 1e-9);
}

// The simulated adjustment (code -5) over the rows of family -6 whose
// estimates are the statistics and whose covariance is their correlation,
// against mvtnorm (tests/reference/simulate/max_t_cases.csv, script
// make_max_t.R): critical value and adjusted p within 3 x acc, the same
// figures with 1 and 4 workers, the seed handed back.
TEST_F(Mclsm, SimulationAgreesWithMultivariateT) {
  const auto table = kelvorin_test::read_reference_csv("simulate/max_t_cases.csv");
  constexpr double kAcc = 0.002;
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const int32_t k = static_cast<int32_t>(at("k"));
    SCOPED_TRACE(testing::Message() << "k " << k << " df " << at("df") << " sides " << at("sides"));
    std::vector<double> est(static_cast<size_t>(k));
    const char* tn[3] = {"t1", "t2", "t3"};
    for (int32_t i = 0; i < k; ++i) est[static_cast<size_t>(i)] = at(tn[i]);
    const double r21 = at("r21");
    std::vector<double> cov = k == 2 ? std::vector<double>{1, r21, 1}
                                     : std::vector<double>{1, r21, 1, at("r31"), at("r32"), 1};
    std::vector<double> first;
    for (int32_t workers : {1, 4}) {
      // A one-sided row is the upper-tailed test: upper limits are 'L'.
      McSimParameters b =
          block(-6, -5, k, est.data(), cov.data(), std::isfinite(at("df")) ? at("df") : NAN);
      if (!std::isfinite(at("df"))) b.df = missing::ordinary();
      b.sides = at("sides") == 0 ? 'B' : 'L';
      b.simulate = 1;
      b.seed = 5;
      b.nsamp = 200000;
      b.threads = workers;
      McSimObject* o = start(b);
      ASSERT_EQ(o->methods->run_simulation(o), 0u);
      EXPECT_EQ(q<int32_t>(o, kMcQuerySeed), 5);
      EXPECT_EQ(q<double>(o, kMcQuerySamplesUsed), 200000.0);
      const double c = q<double>(o, kMcQueryCriticalValue);
      EXPECT_NEAR(c, at("c_ref"), 3 * kAcc * 5);  // a quantile: acc on p, over the density
      const double* p = q<double*>(o, kMcQueryAdjustedP);
      ASSERT_NE(p, nullptr);
      const char* pn[3] = {"p1", "p2", "p3"};
      std::vector<double> got{c};
      for (int32_t i = 0; i < k; ++i) {
        EXPECT_NEAR(p[i], at(pn[i]), 3 * kAcc) << i;
        got.push_back(p[i]);
      }
      const auto* summary = q<McSimSummary*>(o, kMcQuerySimSummary);
      ASSERT_NE(summary, nullptr);
      EXPECT_EQ(summary->critical, c);
      EXPECT_NEAR(summary->coverage, 0.95, 3 * std::sqrt(summary->variance) + 1e-4);
      if (workers == 1) {
        first = got;
      } else {
        EXPECT_EQ(got, first);
      }
      finish(o);
    }
  }
}

// All pairs of k one-way means (means 0.12 i + 0.5 sin(1.7 i), n_i = 4 + 7i
// mod 9, or n_i = 10 when balanced; error variance 2.5, df = N - k), and the
// max-t request of the samples that their simulated adjustment (seed
// 20261216, the default sample size) draws.
struct OneWayPairs {
  int32_t k;
  std::vector<double> est, cov;
  double df = 0;
  OneWayPairs(int32_t levels, bool balanced) : k(levels) {
    est.resize(static_cast<size_t>(k));
    cov.assign(static_cast<size_t>(k * (k + 1) / 2), 0.0);
    double total = 0;
    for (int32_t i = 0; i < k; ++i) {
      const double n = balanced ? 10 : 4 + (7 * i) % 9;
      total += n;
      est[static_cast<size_t>(i)] = 0.12 * i + 0.5 * std::sin(1.7 * i);
      cov[static_cast<size_t>(i * (i + 1) / 2 + i)] = 2.5 / n;
    }
    df = total - k;
  }
  qor::MaxTRequest request() const {
    qor::MaxTRequest r = kelvorin_test::all_pairs_request(k, cov);
    r.df = df;
    r.samples = qor::max_t_sample_size(0, 0.05, 0.01, 0.005);
    r.seed = 20261216;
    return r;
  }
};

// The simulated adjustment of all pairs of 20 and of 50 means now draws the
// means (k of them) rather than the pairs (190 and 1225): the samples differ,
// so the answers agree with those of the pairs' own draws (recorded below,
// same seed and sample size 12605) within the simulation's stated accuracy:
// the recorded critical value's coverage in the new sample within 2 acc
// (each run states acc = 0.005 at 99%) of 95%, each adjusted p within 4
// standard errors of the difference of two independent estimates.
TEST_F(Mclsm, SimulatedPairsKeepTheirAnswersWithinTheStatedAccuracy) {
  struct Recorded {
    int32_t k;
    double critical;
    std::vector<std::pair<int32_t, double>> p;  // comparison, adjusted p
  };
  const Recorded recorded[] = {
      {20,
       3.6131740293441217,
       {{69, 0.048552161840539468},
        {53, 0.052518841729472431},
        {111, 0.10955969853232844},
        {36, 0.21293137643792145},
        {50, 0.27219357397857991},
        {18, 0.29353431178103928},
        {65, 0.43855612852042841},
        {49, 0.51098770329234433},
        {15, 0.61562871876239589},
        {14, 0.82435541451804839},
        {11, 0.90456168187227293}}},
      {50,
       4.0143978680906915,
       {{232, 0.00071400238000793336},
        {393, 0.012772709242364141},
        {469, 0.010392701309004363},
        {442, 0.039270130900436337},
        {1085, 0.26640222134073782},
        {579, 0.30043633478778264},
        {653, 0.389289964299881},
        {834, 0.47790559301864338},
        {110, 0.67378024593415309},
        {744, 0.73090043633478774},
        {209, 0.92859976199920669}}},
  };
  for (const Recorded& rec : recorded) {
    SCOPED_TRACE(rec.k);
    OneWayPairs family(rec.k, false);
    McSimObject* o = start(simulated(family));
    ASSERT_EQ(o->methods->run_simulation(o), 0u);
    const double n = q<double>(o, kMcQuerySamplesUsed);
    EXPECT_EQ(n, 12605.0);
    const double* p = q<double*>(o, kMcQueryAdjustedP);
    ASSERT_NE(p, nullptr);
    for (const auto& [j, old] : rec.p) {
      EXPECT_NEAR(p[j], old, 4 * std::sqrt(2 * old * (1 - old) / n) + 1 / n) << j;
    }
    const double c = q<double>(o, kMcQueryCriticalValue);
    finish(o);
    // The same samples through the max-t simulation: the means are drawn.
    const qor::MaxTRequest r = family.request();
    EXPECT_EQ(qor::max_t_draw_dimension(r), rec.k);
    qor::MaxTSample sample;
    ASSERT_TRUE(qor::simulate_max_t(r, &sample));
    EXPECT_EQ(sample.quantile(0.05), c);
    EXPECT_NEAR(sample.coverage(rec.critical), 0.95, 2 * 0.005);
  }
}

// All 19,900 pairs of 200 balanced means: the simulation draws the 200 means
// (the pairs' covariance has rank 199) and finishes; its critical value is
// Tukey's within the stated accuracy (the exact tail at it within 2 acc of
// 5%).
TEST_F(Mclsm, SimulatedPairsOfTwoHundredMeansFinish) {
  OneWayPairs family(200, true);
  const qor::MaxTRequest r = family.request();
  EXPECT_EQ(r.k, 19900);
  EXPECT_EQ(qor::max_t_draw_dimension(r), 200);
  EXPECT_EQ(qor::max_t_comparison_rank(r), 199);
  std::vector<McComparisonResult> results(19900);
  McSimObject* o = start(simulated(family), results.data());
  ASSERT_EQ(o->methods->run_simulation(o), 0u);
  const double c = q<double>(o, kMcQueryCriticalValue);
  EXPECT_NEAR(qor::mclsm::studentized_range_upper(c * M_SQRT2, 200, family.df), 0.05, 2 * 0.005);
  const auto* summary = q<McSimSummary*>(o, kMcQuerySimSummary);
  ASSERT_NE(summary, nullptr);
  // Scheffe's rank is the pairs' 199.
  qor::ConservativeCriticalValues cons;
  ASSERT_TRUE(qor::conservative_critical_values(19900, family.df, 'B', 0.05, 199, &cons));
  EXPECT_DOUBLE_EQ(summary->methods[19900 + 5].critical, cons.scheffe);
  finish(o);
}

// The summary's method records: the conservative critical values of
// max_t_simulation, each with its simulated coverage; family -6 has no exact
// method. A seed of 0 takes one from the clock and hands it back, and that
// seed repeats the run. A threaded run hands back its elapsed seconds in the
// parameter copy (shown by SimDetails); any other leaves the figure alone.
TEST_F(Mclsm, SimulationSummaryAndSeed) {
  double est[3] = {2.1, 1.2, 3.0};
  double cov[6] = {1, 0.5, 1, -0.5, 0.5, 1};
  McSimParameters b = block(-6, -5, 3, est, cov, 48);
  b.simulate = 1;
  b.nsamp = 20000;
  McSimObject* o = start(b);
  ASSERT_EQ(o->methods->run_simulation(o), 0u);
  const int32_t seed = q<int32_t>(o, kMcQuerySeed);
  EXPECT_GT(seed, 0);
  const auto* summary = q<McSimSummary*>(o, kMcQuerySimSummary);
  ASSERT_NE(summary, nullptr);
  const McSimMethodRecord* rec = summary->methods + 3;
  EXPECT_TRUE(missing::is_missing(rec[0].critical));  // no exact method for rows
  qor::ConservativeCriticalValues cons;
  // This correlation is singular (row 3 = row 2 - row 1): Scheffe's rank 2.
  ASSERT_TRUE(qor::conservative_critical_values(3, 48, 'B', 0.05, 2, &cons));
  const double want[5] = {cons.t, cons.bonferroni, cons.sidak, cons.gt2, cons.scheffe};
  for (int32_t m = 1; m <= 5; ++m) {
    EXPECT_DOUBLE_EQ(rec[m].critical, want[m - 1]) << m;
    EXPECT_GT(rec[m].coverage, 0.0) << m;
    EXPECT_GT(rec[m].variance, 0.0) << m;
  }
  // Bonferroni and Scheffe are conservative: coverage at least 0.95.
  EXPECT_GT(rec[2].coverage, 0.95 - 3 * std::sqrt(rec[2].variance));
  EXPECT_GT(rec[5].coverage, 0.95);
  const std::vector<double> p(q<double*>(o, kMcQueryAdjustedP),
                              q<double*>(o, kMcQueryAdjustedP) + 3);
  // Not threaded: the elapsed figure of the copy stays as given.
  EXPECT_EQ(q<McSimParameters*>(o, kMcQueryParameters)->elapsed_figure, 0.0);
  finish(o);
  // Threaded: the copy hands back the seconds the run took (given ".").
  b.threads = 1;
  b.elapsed_figure = missing::ordinary();
  o = start(b);
  ASSERT_EQ(o->methods->run_simulation(o), 0u);
  const double took = q<McSimParameters*>(o, kMcQueryParameters)->elapsed_figure;
  EXPECT_FALSE(missing::is_missing(took));
  EXPECT_GE(took, 0.0);
  finish(o);
  b.threads = 0;
  b.seed = seed;
  o = start(b);
  ASSERT_EQ(o->methods->run_simulation(o), 0u);
  const double* again = q<double*>(o, kMcQueryAdjustedP);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(again[i], p[static_cast<size_t>(i)]) << i;
  finish(o);
}

// Simulated step-down (free combinations) against the fixture of
// make_max_t.R (stepdown_cases.csv) within 3 x acc.
TEST_F(Mclsm, SimulatedStepDownAgreesWithR) {
  const auto table = kelvorin_test::read_reference_csv("simulate/stepdown_cases.csv");
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const int32_t k = static_cast<int32_t>(at("k"));
    std::vector<double> est(static_cast<size_t>(k));
    const char* tn[3] = {"t1", "t2", "t3"};
    for (int32_t i = 0; i < k; ++i) est[static_cast<size_t>(i)] = at(tn[i]);
    std::vector<double> cov = k == 2
                                  ? std::vector<double>{1, at("r21"), 1}
                                  : std::vector<double>{1, at("r21"), 1, at("r31"), at("r32"), 1};
    McSimParameters b = block(-6, -5, k, est.data(), cov.data(), at("df"));
    if (!std::isfinite(at("df"))) b.df = missing::ordinary();
    b.simulate = 1;
    b.seed = 11;
    b.nsamp = 200000;
    b.stepdown_type = 1;
    McSimObject* o = start(b);
    ASSERT_EQ(o->methods->run_simulation(o), 0u);
    // The limits are the single-step ones of the simulated quantile.
    EXPECT_FALSE(missing::is_missing(q<double>(o, kMcQueryCriticalValue)));
    const double* p = q<double*>(o, kMcQueryAdjustedP);
    const char* pn[3] = {"p1", "p2", "p3"};
    for (int32_t i = 0; i < k; ++i) EXPECT_NEAR(p[i], at(pn[i]), 3 * 0.002) << k << " " << i;
    finish(o);
  }
}

// A simulation that cannot run (a sample size below 2) leaves the family
// without results and says so with a warning's severity, not the note that
// results may be less accurate.
TEST_F(Mclsm, SimulationThatCannotRunLeavesNoResults) {
  double est[3] = {1, 2, 3};
  double cov[6] = {1, 0, 1, 0, 0, 1};
  McSimParameters b = block(-6, -5, 3, est, cov, 10);
  b.simulate = 1;
  b.nsamp = 1;
  McSimObject* o = start(b);
  EXPECT_NE(o->methods->run_simulation(o), 0u);
  EXPECT_LT(q<int32_t>(o, kMcQueryExactKind), 0);
  EXPECT_EQ(q<int32_t>(o, kMcQueryComparisonCount), 0);
  EXPECT_EQ(q<int32_t>(o, kMcQueryNoteFlag), 0);
  EXPECT_EQ(q<int32_t>(o, kMcQuerySeverity), 3);
  EXPECT_EQ(q<double*>(o, kMcQueryAdjustedP), nullptr);
  EXPECT_EQ(q<McSimSummary*>(o, kMcQuerySimSummary), nullptr);
  finish(o);
}

// Step-down with logical constraints (type 2): Sidak over the largest set
// that can still be true (tests/reference/multcomp/make_logical_sidak.R);
// the multivariate t, GT-2 and the simulation have no logical form here and
// are refused with the note, never run as the free step-down instead.
TEST_F(Mclsm, LogicalStepDownIsSidakOrRefused) {
  const auto ref = kelvorin_test::read_reference_csv("multcomp/logical_sidak.csv");
  double est[3] = {0, 1, 3};
  double cov[6] = {1, 0, 1, 0, 0, 1};
  McSimParameters b = block(-1, -2, 3, est, cov, 20);
  b.stepdown_type = 2;
  McSimObject* o = start(b);
  ASSERT_EQ(o->methods->run_exact(o), 0u);
  const double* p = q<double*>(o, kMcQueryAdjustedP);
  ASSERT_NE(p, nullptr);
  const char* names[3] = {"p12", "p13", "p23"};
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_NEAR(p[i], ref.rows[0][static_cast<size_t>(ref.column(names[i]))], 1e-12) << i;
  finish(o);
  // The simulation has its logical form too (SimulatedLogicalStepDownAgreesWithR):
  // it runs, with no note.
  b = block(-1, -5, 3, est, cov, 20);
  b.stepdown_type = 2;
  b.nsamp = 1000;
  b.seed = 3;
  o = start(b);
  EXPECT_EQ(o->methods->run_simulation(o), 0u);
  EXPECT_EQ(q<int32_t>(o, kMcQueryNoteFlag), 0);
  EXPECT_EQ(q<int32_t>(o, kMcQueryComparisonCount), 3);
  EXPECT_NE(q<double*>(o, kMcQueryAdjustedP), nullptr);
  finish(o);
}

// The simulated step-down with logical constraints over all pairs of four
// independent means: at each step the largest share over every largest set
// that can still be true and holds the comparison tested, against
// multcomp's adjusted("Westfall"), and the free form against
// adjusted("free") (tests/reference/multcomp/make_westfall.R), within 4
// binomial standard errors and 3 times R's stated error; the same figures
// with 1 and 4 workers.
TEST_F(Mclsm, SimulatedLogicalStepDownAgreesWithR) {
  WestfallFamily r;
  double* est = r.est;
  double* cov = r.cov;
  constexpr double kSamples = 100000;
  const struct {
    int32_t type;
    const char* key;
  } cases[] = {{2, "westfall"}, {1, "free"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<double> first;
    for (int32_t workers : {1, 4}) {
      McSimParameters b = block(-1, -5, 4, est, cov, r("df"));
      b.simulate = 1;
      b.seed = 17;
      b.nsamp = kSamples;
      b.stepdown_type = c.type;
      b.threads = workers;
      McSimObject* o = start(b);
      ASSERT_EQ(o->methods->run_simulation(o), 0u);
      EXPECT_EQ(q<int32_t>(o, kMcQueryNoteFlag), 0);
      const double* p = q<double*>(o, kMcQueryAdjustedP);
      ASSERT_NE(p, nullptr);
      for (int i = 0; i < 6; ++i) {
        const double want = r(std::string(c.key) + "_p" + std::to_string(i + 1));
        EXPECT_NEAR(p[i], want, 4 * std::sqrt(want * (1 - want) / kSamples) + 3 * r("error")) << i;
      }
      if (workers == 1) {
        first.assign(p, p + 6);
      } else {
        EXPECT_EQ(std::vector<double>(p, p + 6), first);
      }
      finish(o);
    }
  }
}

// The SubsetSim rows of a simulated step-down with the report (free
// combinations: per step the rows not yet rejected), against mvtnorm
// (tests/reference/simulate/make_subset_sim.R): the record made at prepare
// holds the subsets without estimates; after the run the share (Simple) and
// the two control-variate estimates (AvgCV, AvgCV2) of each subset's p lie
// within 4 standard errors of the share of R's; a one-row subset's
// control-variate estimates are exact (the count is the indicator); AdjP is
// the share, or AvgCV2 with the control variate, with its standard error;
// the SubsetSim callback runs once, after the estimates are filled; a seed
// repeats the figures, and 4 workers give those of 1.
TEST_F(Mclsm, SimulatedStepDownReportsItsSubsetEstimates) {
  const auto ref = kelvorin_test::read_reference_csv("simulate/subset_sim.csv");
  ASSERT_EQ(ref.rows.size(), 3u);
  auto at = [&](size_t row, const char* name) {
    return ref.rows[row][static_cast<size_t>(ref.column(name))];
  };
  double est[3] = {-1.9, 2.7, 2.1};
  double cov[6] = {1, 0.3, 1, -0.2, 0.6, 1};
  constexpr double kSamples = 100000;
  static int32_t calls = 0;
  static bool filled_when_called = false;
  for (int32_t cv : {0, 1}) {
    std::vector<double> first;
    for (int32_t workers : {1, 4, 1}) {
      SCOPED_TRACE(testing::Message() << "cv " << cv << " workers " << workers);
      McSimParameters b = block(-6, -5, 3, est, cov, 20);
      b.simulate = 1;
      b.seed = 21;
      b.nsamp = kSamples;
      b.stepdown_type = 1;
      b.stepdown_report = 1;
      b.control_variate = cv;
      b.threads = workers;
      McSimObject* o = start(b);
      auto* rec = q<McSubsetRecord*>(o, kMcQuerySubsets);
      ASSERT_NE(rec, nullptr);
      ASSERT_EQ(rec->row_count, 3);
      EXPECT_EQ(rec->simple, nullptr);
      calls = 0;
      filled_when_called = false;
      o->callbacks->subset_sim = [](McSimObject* self) {
        ++calls;
        McSubsetRecord* r = nullptr;
        self->methods->query(self, kMcQuerySubsets, &r, 0);
        filled_when_called = r != nullptr && r->simple != nullptr && r->adj_p != nullptr;
        return 0;
      };
      ASSERT_EQ(o->methods->run_simulation(o), 0u);
      EXPECT_EQ(calls, 1);
      EXPECT_TRUE(filled_when_called);
      rec = q<McSubsetRecord*>(o, kMcQuerySubsets);
      ASSERT_NE(rec->simple, nullptr);
      ASSERT_NE(rec->avg_cv, nullptr);
      ASSERT_NE(rec->avg_cv2, nullptr);
      ASSERT_NE(rec->se_adj_p, nullptr);
      std::vector<double> got;
      for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec->step_of_row[i], static_cast<int32_t>(at(i, "step")) - 1);
        for (int j = 0; j < 3; ++j) {
          EXPECT_EQ(rec->membership[i * 3 + j], at(i, ("m" + std::to_string(j + 1)).c_str()));
        }
        EXPECT_DOUBLE_EQ(rec->t_obs[i], at(i, "threshold"));
        const double p = at(i, "p");
        const double se = std::sqrt(p * (1 - p) / kSamples);
        EXPECT_NEAR(rec->simple[i], p, 4 * se);
        EXPECT_NEAR(rec->avg_cv[i], p, 4 * se);
        EXPECT_NEAR(rec->avg_cv2[i], p, 4 * se);
        EXPECT_DOUBLE_EQ(rec->adj_p[i], cv != 0 ? rec->avg_cv2[i] : rec->simple[i]);
        if (cv == 0) {
          EXPECT_NEAR(rec->se_adj_p[i], std::sqrt(rec->simple[i] * (1 - rec->simple[i]) / kSamples),
                      1e-15);
        } else {
          EXPECT_LE(rec->se_adj_p[i], se * 1.05);  // the control variate helps
        }
        got.insert(got.end(), {rec->simple[i], rec->avg_cv[i], rec->avg_cv2[i]});
      }
      // One row: the count is the indicator, so both control-variate
      // estimates are the Bonferroni p, which is then exact.
      EXPECT_NEAR(rec->avg_cv[2], rec->p_bon[2], 1e-15);
      EXPECT_NEAR(rec->avg_cv2[2], rec->p_bon[2], 1e-15);
      EXPECT_NEAR(rec->p_bon[2], at(2, "p"), 1e-12);
      // The adjusted p-values: the steps' AdjP made non-decreasing.
      const double* adjusted = q<double*>(o, kMcQueryAdjustedP);
      ASSERT_NE(adjusted, nullptr);
      EXPECT_DOUBLE_EQ(adjusted[1], rec->adj_p[0]);
      EXPECT_DOUBLE_EQ(adjusted[2], std::max(rec->adj_p[0], rec->adj_p[1]));
      EXPECT_DOUBLE_EQ(adjusted[0], std::max({rec->adj_p[0], rec->adj_p[1], rec->adj_p[2]}));
      if (first.empty()) {
        first = got;
      } else {
        EXPECT_EQ(got, first);
      }
      o->callbacks->subset_sim = nullptr;
      finish(o);
    }
  }
}

// The step-down multivariate t with logical constraints over all pairs of
// four independent means (truncated closed testing: at each step the largest
// of the p-values over every largest set of hypotheses that can still be
// true) against multcomp's adjusted("Westfall"), within 3 times the stated
// errors (R's, recorded in the fixture, and this rule's 1e-6); the free form against
// adjusted("free"). GT-2's logical form depends on the largest set's size
// only: with one set it is the free one.
TEST_F(Mclsm, LogicalStepDownByMultivariateTAgreesWithR) {
  WestfallFamily r;
  double* est = r.est;
  double* cov = r.cov;
  const struct {
    int32_t type;
    const char* key;
  } cases[] = {{2, "westfall"}, {1, "free"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    McSimParameters b = block(-1, 0, 4, est, cov, r("df"));
    b.stepdown_type = c.type;
    McSimObject* o = start(b);
    ASSERT_EQ(o->methods->run_exact(o), 0u);
    const double* p = q<double*>(o, kMcQueryAdjustedP);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(p[i], r(std::string(c.key) + "_p" + std::to_string(i + 1)),
                  3 * (r("error") + 1e-6))
          << i;
    }
    finish(o);
  }
}

// More than 20 comparisons (21 independent rows): the first step does not
// search the logical constraints but counts every remaining comparison, and
// the extension's child session says so; independent rows have no
// constraints, so the logical form is Holm's throughout.
TEST_F(Mclsm, LogicalStepDownPastTwentyComparisonsSaysSo) {
  std::vector<double> est(21), cov(21 * 22 / 2, 0.0);
  for (int i = 0; i < 21; ++i) {
    est[static_cast<size_t>(i)] = 0.2 * i;
    cov[static_cast<size_t>(i * (i + 1) / 2 + i)] = 1;
  }
  std::vector<double> p_free;
  for (int32_t type : {1, 2}) {
    McSimParameters b = block(-6, -1, 21, est.data(), cov.data(), 30);
    b.stepdown_type = type;
    McSimObject* o = start(b);
    ASSERT_EQ(o->methods->run_exact(o), 0u);
    const double* p = q<double*>(o, kMcQueryAdjustedP);
    ASSERT_NE(p, nullptr);
    auto* session = static_cast<ChildSession*>(o->child_session);
    ASSERT_NE(session, nullptr);
    if (type == 1) {
      p_free.assign(p, p + 21);
      EXPECT_EQ(session->has_output(session, session, 1), 0);
    } else {
      for (size_t i = 0; i < 21; ++i) EXPECT_DOUBLE_EQ(p[i], p_free[i]) << i;
      ASSERT_NE(session->has_output(session, session, 1), 0);
      struct Sink {
        SessionLogSink sink{};
        std::vector<std::u16string> lines;
      } sink;
      sink.sink.wide_text = [](SessionLogSink* s, const char16_t* text, int64_t n, int32_t) {
        reinterpret_cast<Sink*>(s)->lines.emplace_back(text, static_cast<size_t>(n));
        return 0;
      };
      ASSERT_EQ(session->set_sink(session, kSessionSinkMode, 0, &sink.sink, 0, 0, 0, 0, 0), 0);
      session->run(session);
      ASSERT_EQ(sink.lines.size(), 1u);
      EXPECT_NE(std::string(sink.lines[0].begin(), sink.lines[0].end()).find("20 comparisons"),
                std::string::npos);
      EXPECT_EQ(session->has_output(session, session, 1), 0);
    }
    finish(o);
  }
}

// The search of the logical constraints is bounded by a count of subsets,
// not by a clock: over all pairs of four means, a search that the machine
// stalls for longer than its bound's one second (INT2=1) still finds
// Shaffer's sets, with no note, so its Bonferroni p-values are those of the
// search that ran at full speed, and not Holm's (the free form).
TEST_F(Mclsm, AStalledLogicalSearchKeepsItsAnswer) {
  WestfallFamily r;
  auto adjusted = [&](int32_t type, int32_t stall_ms, bool* noted) {
    McSimParameters b = block(-1, -1, 4, r.est, r.cov, r("df"));
    b.stepdown_type = type;
    b.stepdown_int2 = 1;
    McSimObject* o = start(b);
    qor::mclsm::mc_host().search_stall_ms = stall_ms;
    EXPECT_EQ(o->methods->run_exact(o), 0u);
    const double* p = q<double*>(o, kMcQueryAdjustedP);
    std::vector<double> out;
    if (p != nullptr) out.assign(p, p + 6);
    auto* session = static_cast<ChildSession*>(o->child_session);
    *noted = session != nullptr && session->has_output(session, session, 1) != 0;
    finish(o);
    return out;
  };
  bool noted = true;
  const std::vector<double> holm = adjusted(1, 0, &noted);
  const std::vector<double> shaffer = adjusted(2, 0, &noted);
  EXPECT_FALSE(noted);
  ASSERT_EQ(shaffer.size(), 6u);
  EXPECT_NE(shaffer, holm);
  const std::vector<double> stalled = adjusted(2, 1500, &noted);
  EXPECT_FALSE(noted);
  EXPECT_EQ(stalled, shaffer);
  EXPECT_EQ(qor::mclsm::mc_host().search_stall_ms.load(), 0);
}

TEST_F(Mclsm, SwitchesMakeLoadAndCreateFail) {
  qor::mclsm::mc_host().present = false;
  EXPECT_EQ(qor::mclsm::mclsm_load(), nullptr);
  qor::mclsm::mc_host().reset_switches();
  qor::mclsm::mc_host().create_fails = true;
  McSimEntry* e = qor::mclsm::mclsm_load();
  McSimParameters b{};
  EXPECT_EQ(e->table.create(e, &b, 0, nullptr), nullptr);
  e->table.unload(e);
  qor::mclsm::mc_host().reset_switches();
}

}  // namespace

namespace {

// The correlation of k - 1 comparisons with a control of n0 (l_i l_j,
// l_i = sqrt(n_i / (n_i + n0))) or of k differences from the weighted mean
// of k group means (singular), as make_factor.R builds them.
std::vector<double> control_correlation(double n0, const std::vector<double>& n) {
  const size_t m = n.size();
  std::vector<double> r(m * m, 1.0);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j) {
      if (i != j) r[i * m + j] = std::sqrt(n[i] / (n[i] + n0) * n[j] / (n[j] + n0));
    }
  }
  return r;
}
std::vector<double> mean_correlation(const std::vector<double>& n, const std::vector<double>& w) {
  const size_t k = n.size();
  double total = 0.0;
  for (double x : w) total += x;
  // cov(Y_i - M, Y_j - M) with M = sum w_l Y_l / total, var Y_l = 1 / n_l.
  std::vector<double> s(k * k);
  double var_m = 0.0;
  for (size_t l = 0; l < k; ++l) var_m += (w[l] / total) * (w[l] / total) / n[l];
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j) {
      s[i * k + j] =
          (i == j ? 1.0 / n[i] : 0.0) - (w[i] / total) / n[i] - (w[j] / total) / n[j] + var_m;
    }
  }
  std::vector<double> r(k * k);
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j)
      r[i * k + j] = s[i * k + j] / std::sqrt(s[i * k + i] * s[j * k + j]);
  }
  return r;
}

// Differences of 6 group means from a control's (group 0) when a covariate
// is in the model: var of mean l = 1 / n_l, plus tau (x_i - x_0)(x_j - x_0)
// from the slope.
std::vector<double> covariate_control_correlation(const std::vector<double>& n,
                                                  const std::vector<double>& xbar, double tau) {
  const size_t m = n.size() - 1;
  std::vector<double> s(m * m);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j) {
      s[i * m + j] = 1.0 / n[0] + (i == j ? 1.0 / n[i + 1] : 0.0) +
                     tau * (xbar[i + 1] - xbar[0]) * (xbar[j + 1] - xbar[0]);
    }
  }
  std::vector<double> r(m * m);
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = 0; j < m; ++j)
      r[i * m + j] = s[i * m + j] / std::sqrt(s[i * m + i] * s[j * m + j]);
  }
  return r;
}

}  // namespace

// Correlations near the one-factor form (many-to-one with a covariate: the
// departures up to 9e-4) against mvtnorm (tests/reference/multcomp/
// near_factor.csv, script make_near_factor.R): the first-order form states
// an error within 1e-8 and agrees within 3 times the two stated errors; the
// 0.95 quantiles within 2e-5 (R's root rests on probabilities within 1e-7).
TEST_F(Mclsm, NearOneFactorCorrelationsAgreeWithR) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/near_factor.csv");
  const std::vector<double> n = {12, 5, 8, 10, 7, 9, 6};
  const std::vector<double> xbar = {0.3, -0.5, 0.9, 0.1, -0.2, 0.6, -0.8};
  const std::vector<std::vector<double>> corr = {
      {},
      covariate_control_correlation(n, xbar, 1e-4),
      covariate_control_correlation(n, xbar, 3e-4),
  };
  ASSERT_EQ(table.rows.size(), 24u);
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const int32_t id = static_cast<int32_t>(at("case"));
    const std::vector<double>& r = corr[static_cast<size_t>(id)];
    const int32_t m = 6;
    const double df = at("df");
    const bool two_sided = at("tail") == 0;
    SCOPED_TRACE(testing::Message()
                 << "case " << id << " df " << df << " tail " << at("tail") << " c " << at("c"));
    constexpr double kAbseps = 1e-8;
    if (at("kind") == 0) {
      double err = 0.0;
      const double p = qor::mclsm::mvt_probability(r, m, df, at("c"), two_sided, kAbseps, &err);
      EXPECT_LE(err, kAbseps);
      EXPECT_NEAR(p, at("value"), 3 * (at("error") + err) + 1e-12);
      // The same through a rule made for the family.
      const qor::mclsm::MvtRule rule(r, m, df, two_sided, 0.95, kAbseps);
      EXPECT_NEAR(rule.probability(at("c"), nullptr), p, 1e-10);
    } else {
      const double c = qor::mclsm::mvt_quantile(r, m, df, 0.95, two_sided, kAbseps, nullptr);
      EXPECT_NEAR(c, at("value"), 2e-5);
    }
  }
}

// Many-to-one (one-factor) and analysis-of-means (singular) correlations
// against mvtnorm (tests/reference/multcomp/factor.csv, script
// make_factor.R): probabilities within 3 times R's stated error plus this
// side's (1e-10 by the factor's quadrature, 1e-5 by the lattice on the
// singular cases), 0.95 quantiles within 1e-4.
TEST_F(Mclsm, OneFactorAndSingularCorrelationsAgreeWithR) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/factor.csv");
  std::vector<double> three_to_fourteen;
  for (int i = 3; i <= 14; ++i) three_to_fourteen.push_back(i);
  const std::vector<std::vector<double>> corr = {
      {},
      control_correlation(10, {5, 8, 12, 20, 7}),
      control_correlation(6, three_to_fourteen),
      {1, -0.4, -0.4, 1},
      mean_correlation({4, 6, 9}, {4, 6, 9}),
      mean_correlation({5, 5, 8, 3}, {1, 1, 1, 1}),
  };
  ASSERT_GE(table.rows.size(), 20u);
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const int32_t id = static_cast<int32_t>(at("case"));
    const bool singular = id >= 4;
    const std::vector<double>& r = corr[static_cast<size_t>(id)];
    const int32_t m = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(r.size()))));
    const double df = at("df");
    const bool two_sided = at("tail") == 0;
    SCOPED_TRACE(testing::Message()
                 << "case " << id << " df " << df << " tail " << at("tail") << " c " << at("c"));
    const double r_err = std::isnan(at("error")) ? 1e-8 : at("error");
    const double abseps = singular ? 1e-5 : 1e-8;
    if (at("kind") == 0) {
      double err = 0.0;
      const double p = qor::mclsm::mvt_probability(r, m, df, at("c"), two_sided, abseps, &err);
      EXPECT_LE(err, abseps);
      EXPECT_NEAR(p, at("value"), 3 * (r_err + err) + 1e-12);
    } else {
      const double c = qor::mclsm::mvt_quantile(r, m, df, 0.95, two_sided, abseps, nullptr);
      // R's root rests on its probabilities (errors up to 3e-5 on the
      // 12-comparison case): 1e-4 on the quantile.
      EXPECT_NEAR(c, at("value"), 1e-4);
    }
  }
}

// Three means against their weighted centre (a correlation of rank 2) by
// quadrature: P(max |T_i| < 2.2) (or max T_i, upper) and the 0.95 quantile
// against exact integrals in R (tests/reference/multcomp/anom_exact.csv,
// make_anom_exact.R: integrate() at rel.tol 1e-13), equal and unequal group
// sizes, df 48, 20, 1e6 and infinite, within 1e-9. At df 1e6 the values
// differ from the normal limit's in the sixth digit; there the chi-square's
// density, formed with cancellation, once gave the adaptive rule noise that
// it chased for minutes.
TEST_F(Mclsm, ThreeMeansAgainstTheirCentreAgreeWithExactIntegrals) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/anom_exact.csv");
  ASSERT_EQ(table.rows.size(), 16u);
  const std::vector<std::vector<double>> corr = {
      {},
      mean_correlation({1, 1, 1}, {1, 1, 1}),
      mean_correlation({4, 6, 9}, {4, 6, 9}),
  };
  // Each quantile costs a root search: five rows (equal sizes df 48 and
  // two-sided df 1e6; unequal upper df 20, two-sided infinite df and upper
  // df 1e6).
  const size_t quantile_rows[] = {0, 9, 10, 12, 15};
  for (size_t k = 0; k < table.rows.size(); ++k) {
    const auto& row = table.rows[k];
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const std::vector<double>& r = corr[static_cast<size_t>(at("case"))];
    const double df = at("df");
    const bool two_sided = at("tail") == 0;
    SCOPED_TRACE(testing::Message()
                 << "case " << at("case") << " df " << df << " tail " << at("tail"));
    double err = 1.0;
    const double p = qor::mclsm::mvt_probability(r, 3, df, 2.2, two_sided, 1e-6, &err);
    EXPECT_NEAR(p, at("p22"), 1e-9);
    EXPECT_LE(err, 1e-9);
    if (std::find(std::begin(quantile_rows), std::end(quantile_rows), k) ==
        std::end(quantile_rows)) {
      continue;
    }
    const double c = qor::mclsm::mvt_quantile(r, 3, df, 0.95, two_sided, 1e-6, nullptr);
    EXPECT_NEAR(c, at("quantile"), 1e-9);
  }
}

// The analysis of means of balanced groups far into its tail: P(max |T_j|
// >= x) of k = 3 and 4 means against their centre (correlation -1/(k-1),
// rank k-1) formed as a tail, against 30-digit references down to 1e-14
// (tests/reference/multcomp/anom_tail.csv, make_anom_tail.R and .py: the
// two-fold convolution of the truncated normal in closed form), among them
// MASS's oats' four nitrogen levels. Before, 1 - P(max < x) gave 0 at
// p = 1.9e-9 and 22% too little at 7.3e-7.
TEST_F(Mclsm, AnalysisOfMeansTailsKeepTheirDigits) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/anom_tail.csv");
  ASSERT_EQ(table.rows.size(), 20u);
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const auto k = static_cast<int32_t>(at("k"));
    const std::vector<double> r =
        mean_correlation(std::vector<double>(k, 1.0), std::vector<double>(k, 1.0));
    const double df = at("df");
    SCOPED_TRACE(testing::Message() << "k " << k << " df " << df << " x " << at("x"));
    const double p = qor::mclsm::mvt_tail(r, k, df, at("x"), true);
    EXPECT_NEAR(p, at("p"), 1e-10 * at("p"));
  }
}

// Five unbalanced means against their mean have no tail form of their own
// (rank 4, no one factor): the tail is taken on the comparisons themselves
// (the first four the variables, the fifth their combination). Each
// comparison's adjusted p-value lies within the bounds of mvtnorm's TVPACK
// (statistics 2.5 to 14: tests/reference/multcomp/anom_five_bounds.csv,
// make_anom_tail.R), S1 - S2 <= p <= S1 - S2 + S3, to 1e-5 relative:
// never 0, never the comparison's own p-value alone, and (unlike
// 1 - P(max < x), which has no digits that far out) never Bonferroni's S1
// where the bounds lie below it.
TEST_F(Mclsm, AnalysisOfManyMeansFarInTheTailStaysWithinItsBounds) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/anom_five_bounds.csv");
  ASSERT_EQ(table.rows.size(), 5u);
  const double n[5] = {3, 5, 8, 4, 10};
  double est[5] = {};
  double cov[15] = {};
  for (size_t i = 0; i < 5; ++i) {
    est[i] = table.rows[i][static_cast<size_t>(table.column("mean"))];
    cov[i * (i + 1) / 2 + i] = 1.0 / n[i];
  }
  McSimObject* o = start(block(-5, 0, 5, est, cov, 30));
  ASSERT_EQ(o->methods->run_exact(o), 0u);
  const double* p = q<double*>(o, kMcQueryAdjustedP);
  for (size_t i = 0; i < 5; ++i) {
    auto at = [&](const char* name) {
      return table.rows[i][static_cast<size_t>(table.column(name))];
    };
    SCOPED_TRACE(testing::Message() << "x " << at("x"));
    // TVPACK's orthants hold about 1e-16 absolute each; the tail is sized
    // for five significant digits (1e-5 relative).
    const double slack = 1e-15;
    EXPECT_GE(p[i], at("lower") * (1 - 1e-5) - slack);
    EXPECT_LE(p[i], at("upper") * (1 + 1e-5) + slack);
  }
  finish(o);
}

// Three comparisons with a control (groups of 5, 8 and 12 against one of 10:
// a one-factor correlation) far into their tail: P(max |T_i| >= x) formed as
// a tail, against 30-digit references down to 3e-14
// (tests/reference/multcomp/control_tail.csv, make_anom_tail.R and .py,
// checked there against the inclusion-exclusion sum of mvtnorm's TVPACK).
TEST_F(Mclsm, ComparisonsWithAControlKeepTheirTail) {
  const auto table = kelvorin_test::read_reference_csv("multcomp/control_tail.csv");
  ASSERT_EQ(table.rows.size(), 7u);
  std::vector<double> v;
  for (const double n : {5.0, 8.0, 12.0}) v.push_back(std::sqrt(n / (n + 10.0)));
  std::vector<double> r(9);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) r[i * 3 + j] = i == j ? 1.0 : v[i] * v[j];
  }
  for (const auto& row : table.rows) {
    auto at = [&](const char* name) { return row[static_cast<size_t>(table.column(name))]; };
    const double df = at("df");
    SCOPED_TRACE(testing::Message() << "df " << df << " x " << at("x"));
    const double p = qor::mclsm::mvt_tail(r, 3, df, at("x"), true);
    EXPECT_NEAR(p, at("p"), 1e-10 * at("p"));
  }
}
