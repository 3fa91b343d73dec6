// Basis columns of constructed effects and the columns of effects that have
// them: spline and polynomial columns against R (splines::bs, splines::ns,
// truncated power functions and stats::poly written out, in
// tests/reference/constructed/), MM, COLLECTION and LAG columns against
// values worked out by hand, and the Kronecker order of the effect columns.
#include <gtest/gtest.h>

#include "engine/kernel/cpu.h"
#include "tests/design/constructed_fixture.h"
#include "tests/support/reference_data.h"

namespace design_test {
namespace {

const double kDot = missing::ordinary();

class ConstructedColumns : public ConstructedFixture {};

// The expected value picks the comparison: a missing value must agree bit for bit, so that another
// kind of missing value fails, a tolerance of 0 asks for equality, and otherwise the tolerance is
// relative with a floor of 1. A wrong size ends the check before any element is read.
void expect_columns(const std::vector<double>& got, const std::vector<double>& want,
                    const std::string& what, double tol = 0.0) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    if (missing::is_missing(want[i])) {
      EXPECT_TRUE(same_bits(got[i], want[i])) << what << " column " << i << " got " << got[i];
    } else if (tol == 0.0) {
      EXPECT_EQ(got[i], want[i]) << what << " column " << i;
    } else {
      EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i])))
          << what << " column " << i;
    }
  }
}

// --- MM ------------------------------------------------------------------------

TEST_F(ConstructedColumns, MultimemberAddsMemberWeightsIntoTheirColumns) {
  // Two members over the same three-level list, four columns; weights w1, w2.
  model({ClassVar("", {"a", "b", "c"}), ClassVar("", {"a", "b", "c"})}, {ContVar(""), ContVar("")},
        {}, 0);
  // Entry l of a member's list is the column its level l adds to. Level c goes to column 2 for the
  // first member and to column 3 for the second, while a and b share their columns.
  const std::vector<std::vector<int32_t>> map{{0, 1, 2}, {0, 1, 3}};
  struct Case {
    const char* what;
    std::vector<int32_t> levels;
    std::vector<double> weights;  // empty: unweighted
    bool sum_to_one;
    std::vector<double> want;
    double weight_sum;
  };
  // The expected weight sum is the one before scaling: two members in the same column scale to 1,
  // yet the sum stays 2. The last two cases mark the edge of the scaling: a tiny sum gives zeros,
  // whereas a sum of exactly 0 leaves 2 and -2 as they are.
  const Case cases[] = {
      {"same column twice", {1, 1}, {}, false, {0, 2, 0, 0}, 2},
      {"same column, scaled to one", {1, 1}, {}, true, {0, 1, 0, 0}, 2},
      {"different columns", {0, 2}, {}, false, {1, 0, 0, 1}, 2},
      {"a missing member is left out", {-1, 2}, {}, true, {0, 0, 0, 1}, 1},
      {"weighted", {0, 2}, {0.25, 1.5}, false, {0.25, 0, 0, 1.5}, 1.75},
      {"weighted, scaled", {0, 2}, {0.25, 0.75}, true, {0.25, 0, 0, 0.75}, 1},
      {"weights adding to 1e-13 give zeros", {0, 1}, {0.6e-13, 0.4e-13}, true, {0, 0, 0, 0}, 1e-13},
      {"weights adding to 0 stay unscaled", {0, 1}, {2, -2}, true, {2, -2, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> w =
        c.weights.empty() ? std::vector<int32_t>{} : std::vector<int32_t>{0, 1};
    attach({mm({0, 1}, map, 4, w, c.sum_to_one)});
    levels(c.levels);
    if (!c.weights.empty()) inputs(c.weights);
    expect_columns(fill(0), c.want, c.what, 1e-15);
    // The tolerance is far below 1e-13, so a tiny weight sum that was flushed to 0 would not pass.
    EXPECT_NEAR(ce(0).weightSum, c.weight_sum, 1e-25) << c.what;
  }
}

TEST_F(ConstructedColumns, MultimemberIgnoresAMapEntryOutsideItsColumns) {
  // A damaged stored map points level 2 past the last column: the member is
  // left out instead of being written past the value array.
  model({ClassVar("", {"a", "b", "c"})}, {}, {}, 0);
  attach({mm({0}, {{0, 1, 7}}, 2)});
  levels({2});
  expect_columns(fill(0), {0, 0}, "level 2 maps outside");
  // The valid entries of the same map must go on working, so leaving the member out does not
  // disable the effect.
  levels({1});
  expect_columns(fill(0), {0, 1}, "level 1");
}

// --- COLLECTION --------------------------------------------------------------------

TEST_F(ConstructedColumns, CollectionLaysOutNumericThenClassificationBlocks) {
  // x, then g (3 levels, effect coding with the last level as reference),
  // then h (2 levels).
  model({ClassVar("", {"a", "b", "c"}, {}, kParamEffect), ClassVar("", {"u", "v"})}, {ContVar("")},
        {}, 0);
  // The six columns are one for x, three for g and two for h.
  attach({collection({0}, {0, 1}, 6)});
  inputs({2.5});
  levels({1, 0});
  expect_columns(fill(0), {2.5, 0, 1, 0, 1, 0}, "indicators");
  levels({-1, 1});
  expect_columns(fill(0), {2.5, 0, 0, 0, 0, 1}, "a missing first member keeps its block 0");

  model_.coding_flags = kCodingFullRank;
  // The column count was set for indicator columns when the effect was attached, so it is adjusted
  // by hand: 1 for x, 2 for g and 1 for h. In effect coding g's reference level is a row of -1.
  ce(0).columnCount = 4;
  levels({2, 0});
  expect_columns(fill(0), {2.5, -1, -1, 1}, "full rank: g's reference row, then h's level 0");
  levels({0, 1});
  expect_columns(fill(0), {2.5, 1, 0, 0}, "full rank: h's reference level codes 0");
}

TEST_F(ConstructedColumns, CollectionAndLagTakeLevelWeightsInPlaceOfTheLevel) {
  model({ClassVar("", {"a", "b", "c"}), ClassVar("", {"s1", "s2"}), ClassVar("", {"p1", "p2"})}, {},
        {}, 0);
  attach({collection({}, {0}, 3), lag(1, 0, 2, 1, 3, {{1, 2}, {3, 0}})});
  // Just the first variable has weights, and it is the one that both effects code. Its own level
  // is set to missing below, so a result built from the level could not pass. The lag table alone
  // would give level a and thus 1, 0, 0.
  double* weights[3] = {store(std::vector<double>{0.2, 0.3, 0.5}), nullptr, nullptr};
  state_.level_weights = weights;
  levels({-1, 0, 1});
  expect_columns(fill(0), {0.2, 0.3, 0.5}, "collection, not full rank");
  expect_columns(fill(1), {0.2, 0.3, 0.5}, "lag, not full rank");
  model_.coding_flags = kCodingFullRank;
  ce(0).columnCount = ce(1).columnCount = 2;
  // The earlier fill left 0.2, 0.3, 0.5 in the array, whose first two values are the ones expected
  // next. Clearing it makes sure they are computed anew.
  std::fill(ce(0).values, ce(0).values + 3, 0.0);
  expect_columns(fill(0), {0.2, 0.3}, "full rank, reference last: the first two weights");
  // Moving the reference to level 0 drops the first weight instead of the last, so the columns
  // follow the reference level and are not simply the leading weights.
  model_.class_vars[0].reference_level = 0;
  expect_columns(fill(0), {0.3, 0.5}, "full rank, reference first: the other levels' weights");
}

// --- SPLINE -----------------------------------------------------------------------

struct SplineReference {
  const char* file;
  std::vector<double> knots;
  int32_t degree;
};

TEST_F(ConstructedColumns, BsplineColumnsMatchRBsWithAnIntercept) {
  // The end knots are repeated as often as the degree says: three times for the cubic basis and
  // twice for the quadratic one.
  const SplineReference refs[] = {
      {"constructed/bspline.txt", {0, 0, 0, 0.2, 0.45, 0.7, 1, 1, 1}, 3},
      {"constructed/bspline_quadratic.txt", {-1, -1, 0.5, 2, 2}, 2},
  };
  model({}, {ContVar("")}, {}, 0);
  for (const SplineReference& r : refs) {
    const auto rows = kelvorin_test::read_reference_rows(r.file);
    ASSERT_FALSE(rows.empty()) << r.file;
    // The first field of a reference row is x, and the remaining ones are the basis columns.
    const auto cols = static_cast<int32_t>(rows[0].size() - 1);
    attach({spline({0}, {r.knots}, r.degree, cols, 1)});
    for (const auto& row : rows) {
      inputs({row[0]});
      const std::vector<double> want(row.begin() + 1, row.end());
      const std::string what = std::string(r.file) + " x=" + std::to_string(row[0]);
      ce_fill_columns_generic(&state_, &ce(0));
      // The values are copied before the second kernel runs, since both write into the same
      // effect.
      const auto generic = values(0);
      expect_columns(generic, want, what + " generic", 1e-14);
      ce_fill_columns_avx(&state_, &ce(0));
      const auto avx = values(0);
      // The two kernels must agree in every bit, not just within the tolerance, so that results do
      // not depend on which one a machine uses.
      for (size_t i = 0; i < avx.size(); ++i) EXPECT_TRUE(same_bits(avx[i], generic[i])) << what;
      // A B-spline basis with its intercept adds up to 1 at each x within the knots, which checks
      // the columns independently of the reference file.
      double sum = 0.0;
      for (double v : generic) sum += v;
      EXPECT_NEAR(sum, 1.0, 1e-14) << what;
    }
  }
}

TEST_F(ConstructedColumns, SplineMembersFillTheirOwnBlocksAndBadKnotsGiveMissingColumns) {
  model({}, {ContVar(""), ContVar("")}, {}, 0);
  // Linear B-splines on 0 1 2 (three columns per member), shared knots.
  attach({spline({0, 1}, {{0, 1, 2}}, 1, 3, 1)});
  // 0.5 lies halfway between the knots 0 and 1 and splits evenly over the first two columns; 1.5
  // does the same for the last two.
  inputs({0.5, 1.5});
  expect_columns(fill(0), {0.5, 0.5, 0, 0, 0.5, 0.5}, "two members, shared knots");
  // A stored block of two columns cannot hold the basis of these knots.
  ce(0).spline->columnsPerMember = 2;
  ce(0).columnCount = 4;
  // At 1.5 the nonzero columns are the second and third, which a block of two cannot hold, so the
  // whole block is missing. At 0.5 the first two are enough, and the second member is unaffected
  // by the first.
  inputs({1.5, 0.5});
  expect_columns(fill(0), {kDot, kDot, 0.5, 0.5}, "the first member's basis needs a third column");
}

TEST_F(ConstructedColumns, TruncatedPowerColumnsMatchTheWrittenOutFunctions) {
  model({}, {ContVar("")}, {}, 0);
  // The eight columns are the powers 0 to 3 of x and one column for each of the four knots, the
  // repeated 0.45 included.
  attach({spline({0}, {{0.2, 0.45, 0.45, 0.7}}, 3, 8, 0, 0, 2)});
  for (const auto& row : kelvorin_test::read_reference_rows("constructed/tpf.txt")) {
    inputs({row[0]});
    expect_columns(fill(0), std::vector<double>(row.begin() + 1, row.end()),
                   "x=" + std::to_string(row[0]), 1e-15);
  }
  // Degree 3, knots 1 1 2, powers of x without the constant, at x = 3.
  attach({spline({0}, {{1, 1, 2}}, 3, 6, 0, 0, 1)});
  // A repeated knot lowers the power by one: the first knot 1 gives 2 cubed, 8, the second gives 2
  // squared, 4, and the knot 2 gives 1.
  inputs({3});
  expect_columns(fill(0), {3, 9, 27, 8, 4, 1}, "knots 1 1 2 at 3");
  // A missing x makes its powers missing, while the knot columns are 0.
  inputs({kDot});
  expect_columns(fill(0), {kDot, kDot, kDot, 0, 0, 0}, "a missing input");
}

TEST_F(ConstructedColumns, NaturalCubicColumnsMatchTheWrittenOutBasis) {
  model({}, {ContVar("")}, {}, 0);
  // Five knots give x and three knot columns, two fewer than there are knots.
  attach({spline({0}, {{0, 0.2, 0.45, 0.7, 1}}, 3, 4, 0, 1, 1)});
  for (const auto& row : kelvorin_test::read_reference_rows("constructed/natural.txt")) {
    inputs({row[0]});
    expect_columns(fill(0), std::vector<double>(row.begin() + 1, row.end()),
                   "x=" + std::to_string(row[0]), 1e-14);
  }
  // With two knots just the constant and x remain, 1 and 0.5.
  attach({spline({0}, {{0, 1}}, 3, 2, 0, 1, 2)});
  inputs({0.5});
  expect_columns(fill(0), {1, 0.5}, "two knots: no knot columns");
}

// --- POLYNOMIAL --------------------------------------------------------------------

TEST_F(ConstructedColumns, PolynomialColumnsMatchRawPolyInGradedOrder) {
  model({}, {ContVar(""), ContVar("")}, {}, 0);
  attach({polynomial({0, 1}, 3, 3, {1, -0.5}, {2, 0.25})});
  for (const auto& row : kelvorin_test::read_reference_rows("constructed/polynomial.txt")) {
    inputs({row[0], row[1]});
    expect_columns(fill(0), std::vector<double>(row.begin() + 2, row.end()),
                   "x=" + std::to_string(row[0]) + "," + std::to_string(row[1]), 1e-14);
  }
  attach({polynomial({0, 1}, 2)});
  inputs({2, 3});
  // The columns go by total degree: x and y first, then x squared, xy and y squared.
  expect_columns(fill(0), {2, 3, 4, 6, 9}, "inputs 2 and 3, degree 2");
  // Columns without the second input keep their values, 2 and 4.
  inputs({2, kDot});
  expect_columns(fill(0), {2, kDot, 4, kDot, kDot}, "a missing input spreads to its products");
}

TEST_F(ConstructedColumns, SplitPolynomialGroupIsComputedOncePerObservation) {
  // One input, degree 3, split into three effects of one column each.
  model({}, {ContVar("")}, {}, 0);
  // The head owns the array of three values and the polynomial, although its own effect shows one
  // column. The parts hold pointers into that array and no polynomial, so they depend on the head
  // being computed first.
  ConstructedEffectVar head = polynomial({0}, 3);
  head.split = 1;
  head.groupSize = 3;
  head.groupHead = 0;
  head.columnCount = 1;
  std::vector<ConstructedEffectVar> group{head};
  for (int32_t j = 1; j < 3; ++j) {
    ConstructedEffectVar part = head;
    part.isGroupHead = 0;
    part.sharesHead = 1;
    part.groupSize = 0;
    part.valueCount = 1;
    part.values = head.values + j;
    part.polynomial = nullptr;
    group.push_back(part);
  }
  attach(group);
  // Asking for the last part computes the head, whose values become 2, 4 and 8, and marks it as
  // computed.
  inputs({2});
  EXPECT_EQ(fill(2), std::vector<double>{8});
  EXPECT_EQ(ce(0).computed, 1);
  inputs({3});  // the head is marked computed: the parts keep this observation's values
  EXPECT_EQ(fill(1), std::vector<double>{4});
  // With the mark cleared the next fill computes the powers of 3, and the second part shows 9.
  // Whoever moves on to a new observation has to clear it.
  ce(0).computed = 0;
  EXPECT_EQ(fill(1), std::vector<double>{9});
}

// --- LAG ---------------------------------------------------------------------------

TEST_F(ConstructedColumns, LagColumnsCodeTheSubjectsLevelLagPeriodsBefore) {
  // Subjects s1 s2 (the subject's level is its row), periods p1 p2 p3, lagged
  // variable y with levels a b c; lag 1. Table entries are level + 1 (0: not
  // seen): s1 saw a, c, b; s2 saw nothing in p1, then b, a.
  model({ClassVar("", {"s1", "s2", "s3"}), ClassVar("", {"a", "b", "c"}),
         ClassVar("", {"p1", "p2", "p3"})},
        {}, {}, 0);
  attach({lag(0, 1, 2, 1, 3, {{1, 3, 2}, {0, 2, 1}})});
  struct Case {
    const char* what;
    std::vector<int32_t> levels;  // subject, y, period
    std::vector<double> want;
  };
  // The current level of y plays no part: s1 in p2 has y at c and still codes a, from p1. A period
  // too early for the lag gives zeros, while an unknown subject or an empty table entry gives
  // missing values.
  const Case cases[] = {
      {"s1 in p2 codes a", {0, 2, 1}, {1, 0, 0}},
      {"s1 in p3 codes c", {0, 0, 2}, {0, 0, 1}},
      {"s2 in p3 codes b", {1, 0, 2}, {0, 1, 0}},
      {"the first period has nothing to lag", {0, 0, 0}, {0, 0, 0}},
      {"a missing period counts as too early", {0, 0, -1}, {0, 0, 0}},
      {"s2 not seen in p1", {1, 0, 1}, {kDot, kDot, kDot}},
      {"a subject without a row", {2, 0, 1}, {kDot, kDot, kDot}},
      {"a missing subject", {-1, 0, 1}, {kDot, kDot, kDot}},
  };
  for (const Case& c : cases) {
    levels(c.levels);
    expect_columns(fill(0), c.want, c.what);
    // The level found in the table must not stay behind in the effect after a fill, where the next
    // observation could pick it up.
    EXPECT_EQ(ce(0).lag->currentLevel, -1) << c.what;
  }
  model_.coding_flags = kCodingFullRank;  // reference coding, the last level c
  ce(0).columnCount = 2;
  levels({0, 0, 1});
  expect_columns(fill(0), {1, 0}, "full rank, a");
  // The reference level also codes as zeros, so at full rank these columns look the same as those
  // of a period too early to lag.
  levels({0, 0, 2});
  expect_columns(fill(0), {0, 0}, "full rank, the reference level c");
}

TEST_F(ConstructedColumns, LagLookupStaysInsideItsSubjectTable) {
  // A stored table whose period count is smaller than the period variable's
  // levels: a period past the table gives no level instead of a read past it.
  model({ClassVar("", {"s1"}), ClassVar("", {"a", "b"}), ClassVar("", {"p1", "p2", "p3"})}, {}, {},
        0);
  attach({lag(0, 1, 2, 1, 2, {{1, 2}})});
  // Period index 1 with lag 1 reads table entry 0, which holds 1, so the level is 0. The lookup
  // returns the level itself, not the stored level + 1.
  levels({0, 0, 1});
  EXPECT_EQ(ce_lag_lookup(&state_, ce(0).lag), 0);
  levels({0, 0, 2});
  EXPECT_EQ(ce_lag_lookup(&state_, ce(0).lag), 1);
  // With one period in the table the lagged index 1 lies past its end, and -1 stands for no level.
  ce(0).lag->periodCount = 1;
  EXPECT_EQ(ce_lag_lookup(&state_, ce(0).lag), -1);
  // Index 0 less the lag of 1 falls before the first period. It gets -2, since this case is coded
  // as zeros and not as missing.
  levels({0, 0, 0});
  EXPECT_EQ(ce_lag_lookup(&state_, ce(0).lag), -2);
  // The same levels gave 0 at the start of the test, so the -1 here comes from the disabled flag
  // alone.
  ce(0).lag->disabled = 1;
  levels({0, 0, 1});
  EXPECT_EQ(ce_lag_lookup(&state_, ce(0).lag), -1);
}

// --- effect columns ---------------------------------------------------------------------

TEST_F(ConstructedColumns, EffectColumnsAreTheKroneckerProductFirstMemberSlowest) {
  // Effect 0: A * COLLECTION(x1 x2 x3); effect 1: COLLECTION(y1 y2) *
  // COLLECTION(z1 z2 z3) without a classification part.
  constructed_columns_ = {3, 2, 3};
  model({ClassVar("", {"a1", "a2"})},
        {ContVar(""), ContVar(""), ContVar(""), ContVar(""), ContVar(""), ContVar(""), ContVar(""),
         ContVar("")},
        {E({0}, {}, {}, {0}), E({}, {}, {}, {1, 2})}, 0);
  attach({collection({0, 1, 2}, {}, 3), collection({3, 4}, {}, 2), collection({5, 6, 7}, {}, 3)});
  inputs({0.5, 0.25, 0.25, 2, 3, 1, 10, 100});
  levels({0});
  model_.effect_state[0] = {1.0, 0, 0};
  model_.effect_state[1] = {1.0, 0, 0};
  // Both kernels write into an array preset to -1, so a column that was skipped or written too far
  // shows.
  for (const bool avx : {false, true}) {
    std::vector<double> x(12, -1.0);
    (avx ? design_fill_effect_avx : design_fill_effect_generic)(&state_, 0, x.data());
    // Each collection value multiplies A's indicators 1 and 0, so A's levels vary fastest: 0.5, 0,
    // then 0.25, 0, and so on.
    expect_columns({x.begin(), x.begin() + 6}, {0.5, 0, 0.25, 0, 0.25, 0}, "A * C");
    EXPECT_EQ(x[6], -1.0) << "the next effect is not touched";
    (avx ? design_fill_effect_avx : design_fill_effect_generic)(&state_, 1, x.data());
    // Among the constructed members the first varies slowest: 2 times 1, 10, 100, then 3 times the
    // same.
    expect_columns({x.begin() + 6, x.end()}, {2, 20, 200, 3, 30, 300}, "C1 * C2");
  }
  std::vector<double> row(12, -1.0);
  // A run of two effects writes them one after the other and returns the total, 6 + 6 columns.
  EXPECT_EQ(design_fill_effect_run(&state_, 0, 2, row.data()), 12);
  expect_columns(row, {0.5, 0, 0.25, 0, 0.25, 0, 2, 20, 200, 3, 30, 300}, "a run of two");
}

TEST_F(ConstructedColumns, RunLengthFollowsTheContinuationFlags) {
  constructed_columns_ = {2};
  model({}, {ContVar(""), ContVar("")},
        {E({}, {}, {}, {0}), E({}, {}, {}, {0}), E({}, {}, {}, {0}), E({}, {}, {}, {0})}, 0);
  attach({collection({0, 1}, {}, 2)});
  inputs({4, 5});
  // The flag joins an effect to the one before it, so the effects form the runs 0 to 1 and 2 to 3.
  // A run length of 0 in the calls below leaves the length to these flags.
  model_.effects[1].run_continues = 1;
  model_.effects[3].run_continues = 1;
  std::vector<double> x(8, -1.0);
  EXPECT_EQ(design_fill_effect_run(&state_, 0, 0, x.data()), 4);
  expect_columns(x, {4, 5, 4, 5, -1, -1, -1, -1}, "effects 0 and 1");
  EXPECT_EQ(design_fill_effect_run(&state_, 2, 0, x.data()), 4);
  // Starting at effect 3 covers that effect alone, two columns: its flag does not pull in the
  // effect before it.
  EXPECT_EQ(design_fill_effect_run(&state_, 3, 0, x.data()), 2);
}

}  // namespace
}  // namespace design_test
