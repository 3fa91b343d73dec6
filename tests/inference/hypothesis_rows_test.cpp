// The hypothesis rows of the TEST statement on small hand-made models: Type I
// rows from a Cholesky root, Type III rows from a Hermite form (whose
// intercept hypothesis is the mean of the cell means), the cached relation
// of two effects, and the per-response-function layout of the effect
// column ranges and its undoing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/binding.h"
#include "inference/effect_relations.h"
#include "inference/hypothesis_rows.h"
#include "inference/test_statement.h"
#include "tests/support/host_fixture.h"

namespace {

using Rows = std::vector<std::vector<double>>;

Rows rows_of(const LBlock* block, int32_t n) {
  Rows out;
  for (int32_t r = 0; r < block->rows; ++r) {
    out.emplace_back(block->coefficients + static_cast<int64_t>(r) * n,
                     block->coefficients + static_cast<int64_t>(r + 1) * n);
  }
  return out;
}

// The intercept and one classification effect A of `levels` columns.
struct OneWay {
  int32_t a[1] = {0};
  ModelEffect effects[2]{};
  ModelDescription model{};
  explicit OneWay(int32_t levels) {
    effects[0].name = const_cast<char*>("Intercept");
    effects[0].first_column = 0;
    effects[0].column_count = 1;
    effects[1].name = const_cast<char*>("A");
    effects[1].first_column = 1;
    effects[1].column_count = levels;
    effects[1].class_members = a;
    effects[1].class_count = 1;
    effects[1].crossed_members = a;
    effects[1].crossed_count = 1;
    model.effects = effects;
    model.effect_count = 2;
    model.column_count = 1 + levels;
  }
};

class HypothesisRows : public kelvorin_test::HostFixture {
 protected:
  HostPool* pool() { return host_required("test")->default_pool; }
};

// Column m of the root divided by its diagonal, from m on; a column whose
// diagonal is below the threshold gives no row.
TEST_F(HypothesisRows, TypeOneRowsAreRootColumnsOverTheirDiagonal) {
  OneWay m(2);
  // Packed lower root of order 3: L = [2; 1 4; 3 0.5 d22].
  struct Case {
    double d22;
    Rows intercept;
    Rows a;
  } cases[] = {
      {5.0, {{1.0, 0.5, 1.5}}, {{0.0, 1.0, 0.125}, {0.0, 0.0, 1.0}}},
      {0.0, {{1.0, 0.5, 1.5}}, {{0.0, 1.0, 0.125}}},  // the aliased last column
  };
  for (const Case& c : cases) {
    const double root[] = {2.0, 1.0, 4.0, 3.0, 0.5, c.d22};
    LBlock* i = type1_hypothesis_rows(&m.model, 0, root, 1.110223024625157e-12, pool());
    LBlock* a = type1_hypothesis_rows(&m.model, 1, root, 1.110223024625157e-12, pool());
    EXPECT_EQ(rows_of(i, 3), c.intercept) << c.d22;
    EXPECT_EQ(rows_of(a, 3), c.a) << c.d22;
  }
}

// One-way layout, GLM coding of 3 levels: H has rows e0 + e3, e1 - e3,
// e2 - e3 and a zero row for the aliased last level. Type III of A is the
// two differences with the last level; of the intercept, the mean of the
// three cell means.
TEST_F(HypothesisRows, TypeThreeRowsOfAOneWayLayout) {
  OneWay m(3);
  const int32_t n = 4;
  const std::vector<double> hermite = {1, 0, 0, 1, 0, 1, 0, -1, 0, 0, 1, -1, 0, 0, 0, 0};
  const std::vector<int32_t> swept = {1, 1, 1, 0};
  std::vector<double> work(hermite);
  std::vector<int32_t> flags(swept);
  HypothesisRowsState s{};
  s.model = &m.model;
  s.work_matrix = work.data();
  s.row_flags = flags.data();
  s.hypothesis_tolerance = 1e-8;
  LBlock* a = type_hypothesis_rows(kHypothesisTypeIII, 1, &s, pool());
  EXPECT_EQ(rows_of(a, n), (Rows{{0, 1, 0, -1}, {0, 0, 1, -1}}));
  work = hermite;
  flags = swept;
  LBlock* intercept = type_hypothesis_rows(kHypothesisTypeIII, 0, &s, pool());
  ASSERT_EQ(intercept->rows, 1);
  const double third = 1.0 / 3.0;
  const Rows expected = {{1, third, third, third}};
  const Rows got = rows_of(intercept, n);
  for (int32_t j = 0; j < n; ++j) EXPECT_NEAR(got[0][j], expected[0][j], 1e-15) << j;
  // An effect whose one column is aliased and has no replacement pivot.
  OneWay single(1);
  const std::vector<double> h1 = {1, 1, 0, 0};
  std::vector<double> w1(h1);
  std::vector<int32_t> f1 = {1, 0};
  HypothesisRowsState s1{};
  s1.model = &single.model;
  s1.work_matrix = w1.data();
  s1.row_flags = f1.data();
  s1.hypothesis_tolerance = 1e-8;
  LBlock* none = type_hypothesis_rows(kHypothesisTypeIII, 1, &s1, pool());
  EXPECT_EQ(none->rows, 0);
  EXPECT_EQ(none->coefficients, nullptr);
}

// A relation asked once is kept for the pair, the reverse with it.
TEST_F(HypothesisRows, RelationsAreCachedBothWays) {
  OneWay m(2);
  int32_t row0[2] = {-99, -99};
  int32_t row1[2] = {-99, -99};
  int32_t* table[2] = {row0, row1};
  EffectAssociation association{};
  association.rows = table;
  m.effects[1].association = &association;
  EXPECT_EQ(effect_relation_cached(&m.model, 1, 0), kRelationContains);
  EXPECT_EQ(row1[0], kRelationContains);
  EXPECT_EQ(row0[1], kRelationContained);
  // A stored relation is read, not computed again.
  row0[1] = kRelationUnrelated;
  EXPECT_EQ(effect_relation_cached(&m.model, 0, 1), kRelationUnrelated);
}

// The column ranges per response function, and back: the intercept gets k
// columns (kind 1), or every range is multiplied by k (kind 2).
TEST(TermLevels, ShiftAndUnshiftRestoreTheModel) {
  struct Case {
    int32_t kind;
    int32_t k;
    std::vector<int32_t> firsts;
    std::vector<int32_t> counts;
    int32_t columns;
  } cases[] = {
      {1, 2, {0, 2}, {2, 3}, 5},
      {1, 1, {0, 1}, {1, 3}, 4},
      {2, 3, {0, 3}, {3, 9}, 12},
      {0, 3, {0, 1}, {1, 3}, 4},
  };
  for (const Case& c : cases) {
    OneWay m(3);
    uint8_t saved[9] = {};
    shift_term_levels(&m.model, c.k, c.kind, saved);
    EXPECT_EQ(m.model.column_count, c.columns) << c.kind << " " << c.k;
    for (int32_t e = 0; e < 2; ++e) {
      EXPECT_EQ(m.effects[e].first_column, c.firsts[e]) << c.kind << " effect " << e;
      EXPECT_EQ(m.effects[e].column_count, c.counts[e]) << c.kind << " effect " << e;
    }
    if (c.kind == 1) {
      EXPECT_NE(m.model.coding_flags & kCodingNoIntercept, 0);
    }
    unshift_term_levels(&m.model, c.k, c.kind, saved);
    OneWay fresh(3);
    EXPECT_EQ(m.model.column_count, 4);
    EXPECT_EQ(std::memcmp(m.model.model_flags, fresh.model.model_flags, 9), 0);
    for (int32_t e = 0; e < 2; ++e) {
      EXPECT_EQ(m.effects[e].first_column, fresh.effects[e].first_column);
      EXPECT_EQ(m.effects[e].column_count, fresh.effects[e].column_count);
    }
  }
}

}  // namespace
