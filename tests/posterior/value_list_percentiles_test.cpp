// Percentiles of value lists: definitions, the mode, normal-theory limits
// against R's noncentral t quantiles and rank intervals against pbinom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/missing.h"
#include "posterior/value_list_percentiles.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;

// A linked list of (value, frequency, weight) nodes.
struct List {
  // The nodes point at each other and into weights, so neither vector may be resized after
  // construction, and a copied List would still link to the original's nodes.
  std::vector<ValueListNode> nodes;
  std::vector<double> weights;
  List(std::vector<double> values, std::vector<int32_t> freq, std::vector<double> w = {}) {
    nodes.resize(values.size());
    // Without explicit weights each node weighs 1. The frequencies, and any weights given, must be
    // at least as many as the values.
    weights = w.empty() ? std::vector<double>(values.size(), 1.0) : w;
    for (size_t i = 0; i < values.size(); ++i) {
      nodes[i].value = values[i];
      nodes[i].frequency = freq[i];
      nodes[i].weight = &weights[i];
      nodes[i].next = i + 1 < values.size() ? &nodes[i + 1] : nullptr;
      // A deliberately invalid, non-null address: the code under test has to overwrite it before
      // following it, and a link left unset shows up in the checks on previous.
      nodes[i].previous = reinterpret_cast<ValueListNode*>(0x1);
    }
  }
  // Needs at least one value, since it takes the address of the first node.
  ValueListNode* head() { return &nodes[0]; }
};

// Owns the output arrays of a request. The -1 filling makes a slot that was never written differ
// from the results expected here.
struct Out {
  std::vector<double> values, lo, up, rlv, ruv, rl, ru, cov;
  explicit Out(int n)
      : values(n, -1),
        lo(n, -1),
        up(n, -1),
        rlv(n, -1),
        ruv(n, -1),
        rl(n, -1),
        ru(n, -1),
        cov(n, -1) {}
  // The request receives bare pointers, so this object must outlive its use and n must be no
  // smaller than the request's count.
  void bind(PercentileLimitRequest& r) {
    r.values = values.data();
    r.normal_lower = lo.data();
    r.normal_upper = up.data();
    r.rank_lower_value = rlv.data();
    r.rank_upper_value = ruv.data();
    r.rank_lower = rl.data();
    r.rank_upper = ru.data();
    r.coverage = cov.data();
  }
};

TEST(ValueListPercentiles, DefinitionsAndTheBackwardLinks) {
  // Values 1..5 with frequencies 2, 1, 3, 1, 3 (n = 10): sorted sample
  // 1 1 2 3 3 3 4 5 5 5.
  List list({1, 2, 3, 4, 5}, {2, 1, 3, 1, 3});
  // In order: the number of observations, the mean, the standard deviation and the total weight.
  // The mean agrees with the list: (2 + 2 + 9 + 4 + 15) / 10 = 3.2.
  const ValueListSummary s{10, 3.2, 1.5, 0};
  const double fractions[3] = {0.25, 0.5, 0.9};
  struct Case {
    int def;
    double expected[3];
  };
  // The fraction 0.25 separates the definitions, as x(2) = 1 and x(3) = 2. Definition 1
  // interpolates halfway to 1.5 and definition 4 three quarters of the way to 1.75; at np = 2.5
  // definition 2 settles the tie on position 2, while 3 and 5 move up to position 3.
  const Case cases[] = {{1, {1.5, 3, 5}},   // np = 2.5, 5, 9
                        {2, {1, 3, 5}},     // positions 2, 5, 9
                        {3, {2, 3, 5}},     // x(3), x(5), x(9)
                        {4, {1.75, 3, 5}},  // (n+1)p = 2.75, 5.5, 9.9
                        {5, {2, 3, 5}}};    // x(3), (x5+x6)/2, (x9+x10)/2
  for (const auto& c : cases) {
    PercentileLimitRequest r{};
    r.count = 3;
    r.fractions = fractions;
    r.want_mode = 1;
    Out o(3);
    o.bind(r);
    ASSERT_EQ(valueListPercentiles(c.def, &s, list.head(), &r), 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(o.values[k], c.expected[k]) << "definition " << c.def << " slot " << k;
    }
    EXPECT_EQ(r.distinct_count, 5);
    EXPECT_EQ(r.max_frequency, 3);
    // Values 3 and 5 both occur three times, so two modes are counted though only one is reported.
    EXPECT_EQ(r.mode_count, 2);
    EXPECT_EQ(r.mode, 3.0) << "the smallest value of the largest frequency";
    EXPECT_EQ(r.last_node, &list.nodes[4]);
    // The call itself builds the backward links and records the tail: the first node's link
    // becomes null in place of the invalid address.
    EXPECT_EQ(list.nodes[0].previous, nullptr);
    EXPECT_EQ(list.nodes[3].previous, &list.nodes[2]);
  }
}

TEST(ValueListPercentiles, ModeCases) {
  const double half[1] = {0.5};
  struct Case {
    std::vector<double> values;
    std::vector<int32_t> freq;
    int32_t mode_count;
    double mode;  // NaN: missing
  };
  // A single value is its own mode whatever its frequency; several values that each occur once
  // have none, so the count is 0 and the mode missing; on a tie between 2 and 3 the smaller is
  // taken.
  const Case cases[] = {
      {{7}, {5}, 1, 7}, {{1, 2, 3}, {1, 1, 1}, 0, NAN}, {{1, 2, 3}, {1, 2, 2}, 2, 2}};
  for (const auto& c : cases) {
    List list(c.values, c.freq);
    int n = 0;
    for (int f : c.freq) {
      n += f;
    }
    const ValueListSummary s{static_cast<double>(n), 0, 0, 0};
    PercentileLimitRequest r{};
    r.count = 1;
    r.fractions = half;
    r.want_mode = 1;
    Out o(1);
    o.bind(r);
    valueListPercentiles(5, &s, list.head(), &r);
    EXPECT_EQ(r.mode_count, c.mode_count);
    if (std::isnan(c.mode)) {
      EXPECT_TRUE(missing::is_missing(r.mode));
    } else {
      EXPECT_EQ(r.mode, c.mode);
    }
  }
}

TEST(ValueListPercentiles, WeightedDefinition) {
  // Half the total weight of 2 is 1, reached exactly at value 1, which calls for averaging with
  // the following value. Value 2 has zero weight and must be passed over: (1 + 3) / 2 = 2, where
  // using it would give 1.5.
  List list({1, 2, 3}, {1, 1, 1}, {1, 0, 1});
  const double half[1] = {0.5};
  ValueListSummary s{3, 0, 0, 2.0};
  PercentileLimitRequest r{};
  r.count = 1;
  r.fractions = half;
  r.want_mode = 1;
  Out o(1);
  o.bind(r);
  valueListPercentiles(6, &s, list.head(), &r);
  EXPECT_EQ(o.values[0], 2.0) << "the mean of 1 and the next value with weight, 3";
  s.total_weight = missing::ordinary();
  // A new marker, unlike both the earlier result 2 and the initial -1, proves that the second call
  // leaves the slot alone.
  o.values[0] = -7;
  valueListPercentiles(6, &s, list.head(), &r);
  EXPECT_EQ(o.values[0], -7) << "no percentile without a total weight";
  EXPECT_EQ(r.distinct_count, 3) << "the mode is still reported";
}

TEST(ValueListPercentiles, NormalLimitsAgreeWithRAndFillSlotsInReverse) {
  // Twenty observations, mean 10, standard deviation 2.
  List list({10}, {20});
  const ValueListSummary s{20, 10, 2, 0};
  const auto ref = read_reference_rows("posterior/normal_limits.txt");
  ASSERT_EQ(ref.size(), 3u);
  const double fractions[3] = {ref[0][0], ref[1][0], ref[2][0]};
  PercentileLimitRequest r{};
  r.count = 3;
  r.fractions = fractions;
  r.normal_limit_kind = 3;
  r.normal_alpha = 0.05;
  Out o(3);
  o.bind(r);
  valueListPercentiles(5, &s, list.head(), &r);
  for (int k = 0; k < 3; ++k) {
    // Limits are stored from the end: fraction 0 goes to slot 2 and fraction 2 to slot 0. The
    // percentile values in the first test keep the order of the fractions instead.
    EXPECT_NEAR(o.lo[2 - k], ref[k][1], 1e-9) << "fraction " << fractions[k];
    EXPECT_NEAR(o.up[2 - k], ref[k][2], 1e-9) << "fraction " << fractions[k];
  }
}

TEST(PercentileRankInterval, RanksAndCoveragesAgreeWithPbinom) {
  for (const auto& row : read_reference_rows("posterior/rank_coverage.txt")) {
    double l, u, c;
    // Columns 0 to 2 of the table are the kind, n and the fraction; 3 to 5 are the expected lower
    // rank, upper rank and coverage. Alpha is 0.05 throughout.
    ASSERT_EQ(
        percentileRankInterval(static_cast<int32_t>(row[0]), row[1], 0.05, row[2], &l, &u, &c), 0)
        << row[0] << " " << row[1] << " " << row[2];
    EXPECT_EQ(l, row[3]);
    EXPECT_EQ(u, row[4]);
    EXPECT_NEAR(c, row[5], 1e-12);
  }
  double l, u, c;
  struct Bad {
    int kind;
    double n, alpha, p;
  };
  // Each entry breaks one condition: n of 1, alpha of 0.6, a fraction of 1, kind 5, alpha of 0.
  // Kind 5 is refused here although a list request accepts it, because the fallback belongs to the
  // list function.
  for (const Bad& b : {Bad{1, 1, 0.05, 0.5}, Bad{1, 10, 0.6, 0.5}, Bad{1, 10, 0.05, 1.0},
                       Bad{5, 10, 0.05, 0.5}, Bad{1, 10, 0.0, 0.5}}) {
    EXPECT_EQ(percentileRankInterval(b.kind, b.n, b.alpha, b.p, &l, &u, &c), 2);
    // Rejected arguments must set all three outputs to missing, so that results of an earlier call
    // do not linger.
    EXPECT_TRUE(missing::is_missing(l) && missing::is_missing(u) && missing::is_missing(c));
  }
  // d = 0 and f < 0.5: no symmetric interval (result 1, outputs missing).
  EXPECT_EQ(percentileRankInterval(1, 5, 0.05, 0.05, &l, &u, &c), 1);
  EXPECT_TRUE(missing::is_missing(c));
}

TEST(ValueListPercentiles, RankLimitsFallBackToTheOneSidedInterval) {
  // Five equal-frequency values 1..5 (n = 5) and p = 0.05: the symmetric
  // interval cannot be formed, kind 5 falls back to kind 2 (lower rank 1).
  List list({1, 2, 3, 4, 5}, {1, 1, 1, 1, 1});
  const ValueListSummary s{5, 3, 1.58, 0};
  const double f[2] = {0.05, 0.5};
  PercentileLimitRequest r{};
  r.count = 2;
  r.fractions = f;
  r.want_mode = 1;
  r.rank_limit_kind = 5;
  r.rank_alpha = 0.05;
  Out o(2);
  o.bind(r);
  valueListPercentiles(5, &s, list.head(), &r);
  EXPECT_EQ(o.rl[1], 1.0) << "fraction 0.05 lands in slot count - 1 - 0";
  // Observation i has the value i in this list, so a rank and the value found at it must be equal.
  EXPECT_EQ(o.rlv[1], 1.0);
  EXPECT_GT(o.cov[1], 0.0);
  EXPECT_EQ(o.ruv[1], o.ru[1]) << "the observation at rank u of the values 1..5";
}

}  // namespace
