// LS-means coefficient rows on small hand-made designs: the averaging of
// lsm_coef_rows through the model views, over equal weights and over
// observed column frequencies, and the agreement of columns with a level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lsmeans/lsm_rows.h"

namespace {

// One classification effect: its members (crossed then nested) and its
// level tuples, one row per column.
struct EffectDef {
  std::string name;
  std::vector<int32_t> crossed;
  std::vector<int32_t> nested;
  // Each tuple gives one column's levels in member order, crossed before nested, so in B(A) the
  // tuple {1, 0} is the second level of B inside the first level of A.
  std::vector<std::vector<int32_t>> tuples;  // empty: the intercept
};

// A model of classification effects laid out column after column.
class Design {
 public:
  // Builds the model description by hand. Each effect takes the next block of columns, so
  // Intercept, A and B with 1, 3 and 2 columns start at columns 0, 1 and 4 and make a model of 6.
  Design(const std::vector<EffectDef>& defs, bool no_intercept) {
    model_.coding_flags = no_intercept ? kCodingNoIntercept : 0;
    model_.constructed_count = 0;
    members_.resize(defs.size());
    tables_.resize(defs.size());
    effects_.resize(defs.size());
    int32_t column = 0;
    for (size_t j = 0; j < defs.size(); ++j) {
      const EffectDef& d = defs[j];
      ModelEffect& e = effects_[j];
      members_[j] = d.crossed;
      // Both vectors of this effect are filled before their data pointers are taken below, because
      // a later insert could move the storage those pointers refer to.
      members_[j].insert(members_[j].end(), d.nested.begin(), d.nested.end());
      for (const auto& t : d.tuples) tables_[j].insert(tables_[j].end(), t.begin(), t.end());
      e.name = const_cast<char*>(d.name.c_str());
      e.first_column = column;
      // An effect without tuples still owns one column and one level, which is how the intercept
      // gets its place in the row.
      e.column_count = d.tuples.empty() ? 1 : static_cast<int32_t>(d.tuples.size());
      e.class_count = static_cast<int32_t>(members_[j].size());
      e.class_members = members_[j].empty() ? nullptr : members_[j].data();
      e.crossed_count = static_cast<int32_t>(d.crossed.size());
      // The crossed members open the member list, so they share its start and the nested ones
      // follow crossed_count entries later. For B(A) the list is {1, 0} and the nested part is the
      // 0.
      e.crossed_members = e.class_members;
      e.nested_count = static_cast<int32_t>(d.nested.size());
      e.nested_members = e.class_members != nullptr ? e.class_members + e.crossed_count : nullptr;
      e.level_count = d.tuples.empty() ? 1 : e.column_count;
      e.level_table = tables_[j].empty() ? nullptr : tables_[j].data();
      e.model = &model_;
      column += e.column_count;
    }
    model_.effect_count = static_cast<int32_t>(effects_.size());
    // The model points into this object's own vectors and each effect points back to model_, so a
    // member-by-member copy of a Design would still refer to the original.
    model_.effects = effects_.data();
    model_.column_count = column;
  }
  // The rows of effect e (multipliers 1), with column sums or null.
  std::vector<double> rows(int32_t e, const std::vector<double>* sums = nullptr) {
    std::vector<LsmEffectView> views(effects_.size());
    LsmModelView view{};
    lsm_make_views(&model_, &view, views.data());
    std::vector<double> mult(effects_.size(), 1.0);
    // One row per column of effect e, stored row after row at the full model width: A with 3
    // levels in a 6-column model needs 18 values.
    std::vector<double> out(static_cast<size_t>(effects_[e].column_count * model_.column_count));
    lsm_coef_rows(out.data(), &view, e, mult.data(), sums != nullptr ? sums->data() : nullptr,
                  &lsm_columns_agree);
    return out;
  }
  int32_t columns() const { return model_.column_count; }

 private:
  ModelDescription model_{};
  std::vector<ModelEffect> effects_;
  std::vector<std::vector<int32_t>> members_;
  // The tuples of each effect flattened one after another, so B(A) is held as 0, 0, 1, 0, 0, 1.
  std::vector<std::vector<int32_t>> tables_;
};

const EffectDef kIntercept{"Intercept", {}, {}, {}};
const EffectDef kA{"A", {0}, {}, {{0}, {1}, {2}}};
const EffectDef kB{"B", {1}, {}, {{0}, {1}}};

struct RowCase {
  const char* what;
  std::vector<EffectDef> effects;
  bool no_intercept;
  // Index into effects of the effect whose LS-means are formed; it shifts down by one when the
  // intercept is left out.
  int32_t lsm_effect;
  // Zero-based level of that effect, so 1 picks the row of a2.
  int32_t row;
  // Otherwise one frequency per model column, intercept included.
  std::vector<double> sums;  // empty: equal weights
  std::vector<double> expected;
};

class LsmRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(LsmRows, RowAveragesTheOtherEffects) {
  const RowCase& c = GetParam();
  Design d(c.effects, c.no_intercept);
  const std::vector<double> rows = d.rows(c.lsm_effect, c.sums.empty() ? nullptr : &c.sums);
  // Stops the test on a width mismatch, since the loop below indexes expected by model column.
  ASSERT_EQ(static_cast<size_t>(d.columns()), c.expected.size());
  for (int32_t k = 0; k < d.columns(); ++k) {
    // The tolerance leaves room for rounding in weights such as 1/3.
    EXPECT_NEAR(rows[static_cast<size_t>(c.row * d.columns() + k)], c.expected[k], 1e-15)
        << c.what << ", column " << k;
  }
}

// Nested effects: B(A) with two B levels in a1 and one in a2; D(C) with the
// same layout shares no variable with A.
const EffectDef kA2{"A", {0}, {}, {{0}, {1}}};
const EffectDef kBinA{"B(A)", {1}, {0}, {{0, 0}, {1, 0}, {0, 1}}};
const EffectDef kC2{"C", {2}, {}, {{0}, {1}}};
const EffectDef kDinC{"D(C)", {3}, {2}, {{0, 0}, {1, 0}, {0, 1}}};

// The D(C) cases show the two weightings. With equal weights c1's two columns get 1/2 each and
// c2's single column gets 1, and halving for the two nests gives 0.25, 0.25, 0.5. With sums 2, 1,
// 0 each column gets its share of the total 3, so the empty nest takes no weight and the others
// still add up to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LsmRows,
    ::testing::Values(RowCase{"intercept, A and B: the row of a2",
                              {kIntercept, kA, kB},
                              false,
                              1,
                              1,
                              {},
                              {1, 0, 1, 0, 0.5, 0.5}},
                      RowCase{"no intercept: effect 0 is an ordinary effect",
                              {kA, kB},
                              true,
                              0,
                              1,
                              {},
                              {0, 1, 0, 0.5, 0.5}},
                      RowCase{"B(A) in the row of a1 shares equally within a1's nest",
                              {kIntercept, kA2, kBinA},
                              false,
                              1,
                              0,
                              {},
                              {1, 1, 0, 0.5, 0.5, 0}},
                      RowCase{"D(C) unrelated to A: each nest sums to 1, then 1/k each",
                              {kIntercept, kA2, kC2, kDinC},
                              false,
                              1,
                              1,
                              {},
                              {1, 0, 1, 0.5, 0.5, 0.25, 0.25, 0.5}},
                      RowCase{"observed margins: frequencies share B; a level never seen gets 0",
                              {kIntercept, kA, kB},
                              false,
                              1,
                              2,
                              {10, 4, 3, 3, 10, 0},
                              {1, 0, 0, 1, 1, 0}},
                      RowCase{"observed margins: B in proportion 3 to 1",
                              {kIntercept, kA, kB},
                              false,
                              1,
                              0,
                              {8, 4, 2, 2, 6, 2},
                              {1, 1, 0, 0, 0.75, 0.25}},
                      RowCase{"observed margins of a nest all zero: that nest is empty",
                              {kIntercept, kA2, kC2, kDinC},
                              false,
                              1,
                              0,
                              {6, 3, 3, 3, 3, 2, 1, 0},
                              {1, 1, 0, 0.5, 0.5, 2.0 / 3, 1.0 / 3, 0}}));

TEST(LsmColumnsAgree, SharedMembersMustHaveEqualLevels) {
  Design d({kIntercept, kA, kB,
            EffectDef{"A*B", {0, 1}, {}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}}},
           false);
  const std::vector<double> rows = d.rows(1);
  // The row of a3 gives A*B's a3 columns 1/2 each and the others 0.
  const int32_t K = d.columns();
  // Intercept, A and B fill columns 0 to 5, so A*B starts at offset 6 of each row. With K = 12 the
  // slice for the third row covers elements 30 to 35.
  const std::vector<double> ab(rows.begin() + 2 * K + 6, rows.begin() + 3 * K);
  // Exact comparison works here because 0 and 0.5 have exact binary values.
  EXPECT_EQ(ab, (std::vector<double>{0, 0, 0, 0, 0.5, 0.5}));
}

}  // namespace
