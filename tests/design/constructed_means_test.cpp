// Column labels and member-level maps of constructed effects, effect means
// (against numpy's weighted average, tests/reference/constructed/), observed
// levels, column factors at given inputs and the release of the buffers of
// statement processing.
#include <gtest/gtest.h>

#include <string>

#include "tests/design/constructed_fixture.h"
#include "tests/support/reference_data.h"

namespace design_test {
namespace {

// Builds small models by hand, gives them constructed effects and checks what the ce_ and design_
// routines write into labels, level maps, means and column buffers. constructed_columns_ has to be
// set before model, which multiplies those counts into each effect's width, and model has to run
// before attach because it replaces the whole model_. The means tests fetch no observation:
// levels, inputs or the sums S are written directly, so the expected numbers can be worked out by
// hand. One test compares with reference rows from a file instead.
class ConstructedLabels : public ConstructedFixture {
 protected:
  // Copies the labels by pointer and length, so a label needs no terminator and a wrong stored
  // length shows up as a wrong string. A null label still yields an entry, which keeps positions
  // equal to column numbers.
  std::vector<std::string> labels(int32_t i) {
    std::vector<std::string> out;
    const ConstructedEffectVar& c = ce(i);
    for (int32_t k = 0; k < c.columnCount; ++k) {
      out.emplace_back(c.labels[k] != nullptr ? c.labels[k] : "",
                       static_cast<size_t>(c.labelLengths[k]));
    }
    return out;
  }
};

TEST_F(ConstructedLabels, CollectionSplineAndLagColumnsAreLabelled) {
  data("x,x1,x2,g,h,y,p\n1,1,1,a,1,lo,1\n");
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(std::to_string(i));
  model({ClassVar("g", {"a", "b", "c"}), ClassVar("h", twelve, {}, kParamOrthPolynomial),
         ClassVar("y", {"lo", "hi"}), ClassVar("p", {"1", "2"})},
        {ContVar("x"), ContVar("x1"), ContVar("x2")}, {}, 0);
  attach({collection({0}, {0}, 4), collection({}, {1}, 12), spline({0}, {{0, 1}}, 3, 7, 0),
          spline({1, 2}, {{0, 1}}, 1, 3, 1), lag(3, 2, 3, 1, 2, {{0, 0}}), polynomial({0}, 2)});
  // A count of 0 with a null list labels every constructed effect, here all six; the last call of
  // this test passes a count and a list of indices instead.
  ce_column_labels(&state_, 0, nullptr);
  EXPECT_EQ(labels(0), (std::vector<std::string>{"x", "g:a", "g:b", "g:c"}));
  const auto opoly = labels(1);
  EXPECT_EQ(opoly.front(), "h:OPOLY1");
  EXPECT_EQ(opoly.back(), "h:OPOLY12");
  // h:OPOLY12 has 9 characters and h:OPOLY1 has 8, so the width comes from the longest label, not
  // from the first.
  EXPECT_EQ(ce(1).labelWidth, 9);
  EXPECT_EQ(labels(2), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(labels(3), (std::vector<std::string>{"x1:1", "x1:2", "x1:3", "x2:1", "x2:2", "x2:3"}));
  EXPECT_EQ(labels(4), (std::vector<std::string>{"lo", "hi"}));
  EXPECT_EQ(labels(5), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(ce(0).labelWidth, 3);

  // Labels are made once: a second call under full-rank coding keeps them.
  char* first = ce(0).labels[1];
  model_.coding_flags = kCodingFullRank;
  ce_column_labels(&state_, 0, nullptr);
  EXPECT_EQ(ce(0).labels[1], first);
  EXPECT_EQ(labels(0), (std::vector<std::string>{"x", "g:a", "g:b", "g:c"}));

  // A fresh effect under full-rank coding drops each member's last level.
  ConstructedEffectVar fresh = collection({0}, {0}, 3);
  // The new record replaces the one whose labels were kept, so there is nothing to reuse. Its 3
  // columns are x and 2 of g's 3 levels, which has to agree with the coding flag set above.
  model_.constructed[0] = fresh;
  const int32_t only[] = {0};
  ce_column_labels(&state_, 1, only);
  EXPECT_EQ(labels(0), (std::vector<std::string>{"x", "g:a", "g:b"}));
}

TEST_F(ConstructedLabels, MemberLevelMapsGiveEachColumnsLevels) {
  model({ClassVar("", {"a", "b", "c"}), ClassVar("", {"a", "b", "c"}), ClassVar("", {"u", "v"})},
        {ContVar("")}, {}, 0);
  attach({mm({0, 1}, {{0, 1, 2}, {0, 1, 3}}, 4), collection({0}, {0, 2}, 6)});
  ASSERT_EQ(ce_member_level_maps(nullptr, &model_), 0);
  // The map has one row of 4 columns per member and holds the level that lands on each column, or
  // -1. The second member sends level 2 to column 3, so its row reads 0, 1, -1, 2.
  EXPECT_EQ(std::vector<int32_t>(ce(0).mmColumnLevels, ce(0).mmColumnLevels + 8),
            (std::vector<int32_t>{0, 1, 2, -1, 0, 1, -1, 2}));
  // Only the 5 classification columns are mapped; x's column is left out. Two members give 10
  // entries: g has levels 0 to 2 on the first three columns, h levels 0 and 1 on the last two.
  EXPECT_EQ(std::vector<int32_t>(ce(1).collectionColumnLevels, ce(1).collectionColumnLevels + 10),
            (std::vector<int32_t>{0, 1, 2, -1, -1, -1, -1, -1, 0, 1}));

  // Under full-rank coding each classification member's block loses its last
  // (reference) level: g's block is 2 columns and h's 1, and h's block starts
  // after g's shorter one.
  model_.coding_flags = kCodingFullRank;
  attach({collection({0}, {0, 2}, 4)});
  ASSERT_EQ(ce_member_level_maps(nullptr, &model_), 0);
  EXPECT_EQ(std::vector<int32_t>(ce(0).collectionColumnLevels, ce(0).collectionColumnLevels + 6),
            (std::vector<int32_t>{0, 1, -1, -1, -1, 0}));
  model_.coding_flags = 0;

  // Two levels of one member on one column: the higher level wins.
  attach({mm({0}, {{1, 1, 0}}, 2)});
  ASSERT_EQ(ce_member_level_maps(nullptr, &model_), 0);
  // Levels 0 and 1 both go to column 1, which keeps 1; level 2 goes to column 0.
  EXPECT_EQ(std::vector<int32_t>(ce(0).mmColumnLevels, ce(0).mmColumnLevels + 2),
            (std::vector<int32_t>{2, 1}));

  // An MM effect without columns stops the routine before later effects.
  attach({mm({0}, {{0, 0, 0}}, 0), collection({0}, {0}, 4)});
  EXPECT_EQ(ce_member_level_maps(nullptr, &model_), 1);
  EXPECT_EQ(ce(1).collectionColumnLevels, nullptr);
}

TEST_F(ConstructedLabels, ColumnMemberLevelsReadTheMapsBack) {
  // Effect A * MM(b1 b2 over 3 columns): column 2 x 2 + 1 stands for MM
  // column 2 and A's level 1.
  constructed_columns_ = {3};
  model({ClassVar("", {"a1", "a2"}), ClassVar("", {"x", "y", "z"}), ClassVar("", {"x", "y", "z"})},
        {}, {E({0}, {}, {}, {0})}, 0);
  attach({mm({1, 2}, {{0, 1, 2}, {2, 1, 0}}, 3)});
  ASSERT_EQ(design_column_levels(&state_, 0, nullptr), 0);
  ASSERT_EQ(ce_member_level_maps(nullptr, &model_), 0);
  int32_t out[3] = {};
  EXPECT_EQ(ce_column_member_levels(&model_.effects[0], 5, out), 1);
  // b1 sends its level 2 to MM column 2 and b2 its level 0, giving 2 and 0; A's own level 1 comes
  // after the MM members.
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{2, 0, 1}));
}

// --- effect means -------------------------------------------------------------------

class ConstructedMeans : public ConstructedFixture {};

TEST_F(ConstructedMeans, EffectMeansMatchNumpyWeightedAverages) {
  // POLYNOMIAL(x, 2) * g, COLLECTION(x, x2, g), SPLINE(x; degree 1, knot
  // 0.5, powers) * g: the data and effects of make_means.py.
  constructed_columns_ = {2, 4, 2};
  model({ClassVar("", {"0", "1"})}, {ContVar(""), ContVar("")},
        {E({0}, {}, {}, {0}), E({}, {}, {}, {1}), E({0}, {}, {}, {2})}, 0);
  attach({polynomial({0}, 2), collection({0, 1}, {0}, 4), spline({0}, {{0.5}}, 1, 2, 0, 0, 1)});
  ASSERT_EQ(design_column_levels(&state_, 0, nullptr), 0);
  const double data[][4] = {
      {0.25, 3.0, 0, 1.0}, {1.5, -1.0, 1, 2.0}, {-0.75, 0.5, 1, 0.5},
      {0.9, 2.25, 0, 3.0}, {2.0, 0.4, 1, 1.5},
  };
  std::vector<double> S(12, 0.0);
  double total = 0.0;
  for (const auto& d : data) {
    inputs({d[0], d[1]});
    levels({static_cast<int32_t>(d[2])});
    for (int32_t j = 0; j < 3; ++j) {
      // No observation is fetched, so each effect's state is written by hand once the levels are
      // set. For g = 1 the index is 1 in the effects crossed with g and 0 in the one without
      // classification members.
      model_.effect_state[j] = {1.0, design_level_index(&model_.effects[j], state_.levels), 0};
    }
    std::vector<double> x(12, 0.0);
    for (int32_t j = 0; j < 3; ++j) design_fill_effect(&state_, j, x.data());
    // S collects weight times column value. The weights 1, 2, 0.5, 3 and 1.5 add up to 8, so the
    // factor passed on below is 0.125.
    for (size_t i = 0; i < 12; ++i) S[i] += d[3] * x[i];
    total += d[3];
  }
  std::vector<double> M(3, 0.0);
  design_effect_means(&state_, S.data(), M.data(), nullptr, 1.0 / total);
  const auto ref = kelvorin_test::read_reference_rows("constructed/means.txt");
  ASSERT_EQ(ref.size(), 4u);
  // Entry 0 of each reference row is skipped. Row 0 then has the three effect means, and row j + 1
  // the four column values of effect j.
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(M[static_cast<size_t>(j)], ref[0][static_cast<size_t>(j + 1)], 1e-14) << j;
    const double* B = model_.effects[j].column_values;
    ASSERT_NE(B, nullptr) << j;
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(B[i], ref[static_cast<size_t>(j + 1)][i + 1], 1e-14);
  }
  // A divisor divides the mean; a zero or missing one leaves it.
  const double divisors[] = {2.0, 0.0, missing::ordinary()};
  std::vector<double> Md(3, 0.0);
  design_effect_means(&state_, S.data(), Md.data(), divisors, 1.0 / total);
  EXPECT_NEAR(Md[0], M[0] / 2, 1e-15);
  EXPECT_EQ(Md[1], M[1]);
  EXPECT_EQ(Md[2], M[2]);
}

TEST_F(ConstructedMeans, BlocksOfCrossedCollectionAndPolynomialEffects) {
  // E0: A * COLLECTION(x, g): the numeric member's block is A's 2 columns,
  // g's block 2 x 2 columns; each column takes its block's sum times a t
  // (t = 2 members). E1: A * B * POLYNOMIAL(x, 1): one block of the 4
  // classification columns, its sum times a, divided by K = 2 members.
  constructed_columns_ = {3, 1};
  model({ClassVar("", {"a1", "a2"}), ClassVar("", {"b1", "b2"}), ClassVar("", {"u", "v"})},
        {ContVar("")}, {E({0}, {}, {}, {0}), E({0, 1}, {}, {}, {1})}, 0);
  attach({collection({0}, {2}, 3), polynomial({0}, 1)});
  const double S[] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4};
  double M[2] = {};
  design_effect_means(&state_, S, M, nullptr, 0.5);
  // All six sums of E0 add up to 21, and 21 x 0.5 = 10.5.
  EXPECT_EQ(M[0], 10.5);
  // The numeric block sums to 1 + 2 = 3 and g's block to 3 + 4 + 5 + 6 = 18; the factor 0.5 x 2
  // leaves both unchanged.
  EXPECT_EQ(
      std::vector<double>(model_.effects[0].column_values, model_.effects[0].column_values + 6),
      (std::vector<double>{3, 3, 18, 18, 18, 18}));
  // 1 + 2 + 3 + 4 = 10, times 0.5 is 5, divided by 2 is 2.5 in each column.
  EXPECT_EQ(
      std::vector<double>(model_.effects[1].column_values, model_.effects[1].column_values + 4),
      (std::vector<double>{2.5, 2.5, 2.5, 2.5}));
}

TEST_F(ConstructedMeans, ClassificationEffectMeanIsOneAndItsBufferUntouched) {
  model({ClassVar("", {"a", "b", "c", "d"})}, {}, {E({0})}, 0);
  const double S[] = {0.5, 1.0, 1.5, 1.0};  // weights of the observations at each level
  double M = 0.0;
  design_effect_means(&state_, S, &M, nullptr, 1.0 / 4.0);
  // Each observation has one level, so the level weights add up to the total weight 4, and the
  // mean is 4 x 0.25 = 1.
  EXPECT_DOUBLE_EQ(M, 1.0);
  EXPECT_EQ(model_.effects[0].column_values, nullptr);
}

TEST_F(ConstructedMeans, SplitPolynomialEffectsTakeTheirOwnMean) {
  constructed_columns_ = {1, 1};
  model({}, {ContVar("")}, {E({}, {}, {}, {0}), E({}, {}, {}, {1})}, 0);
  ConstructedEffectVar head = polynomial({0}, 2);
  head.split = 1;
  head.columnCount = 1;
  ConstructedEffectVar part = head;
  part.isGroupHead = 0;
  part.sharesHead = 1;
  part.groupHead = 0;
  // The part has no values of its own: it points at the second value in the head's array, so the
  // head's storage has to outlive it.
  part.values = head.values + 1;
  attach({head, part});
  const double S[] = {3.0, 7.0};
  double M[2] = {};
  design_effect_means(&state_, S, M, nullptr, 0.5);
  EXPECT_EQ(M[0], 1.5);
  EXPECT_EQ(model_.effects[0].column_values[0], 1.5);
  EXPECT_EQ(model_.effects[1].column_values[0], 3.5);
}

TEST_F(ConstructedMeans, ObservedLevelsOfMultimemberCollectionAndLag) {
  model({ClassVar("", {"a", "b", "c"}), ClassVar("", {"a", "b", "c"}), ClassVar("", {"u", "v"})},
        {ContVar("")}, {}, 0);
  attach({mm({0, 1}, {{0, 1, 2}, {0, 1, 3}}, 4), collection({0}, {0, 2}, 6),
          lag(0, 1, 2, 1, 3, {{1, 2}})});
  int32_t out[4] = {};
  uint8_t work[4] = {};
  levels({1, 1, 0});
  EXPECT_EQ(ce_observed_levels(&state_, &ce(0), out, work), 1) << "one shared column";
  EXPECT_EQ(out[0], 1);
  levels({2, 2, 1});
  EXPECT_EQ(ce_observed_levels(&state_, &ce(0), out, work), 2);
  EXPECT_EQ(std::vector<int32_t>(out, out + 2), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(ce_observed_levels(&state_, &ce(1), out, work), 2);
  // The result counts x's column too: g's level 2 is column 1 + 2 = 3, and h's level 1 is column 1
  // + 3 + 1 = 5.
  EXPECT_EQ(std::vector<int32_t>(out, out + 2), (std::vector<int32_t>{3, 5}));
  levels({-1, 2, -1});
  EXPECT_EQ(ce_observed_levels(&state_, &ce(1), out, work), 0);
  EXPECT_EQ(ce_observed_levels(&state_, &ce(2), out, work), -1) << "no lagged observation";
  // The lagged level is read from the lag record, not from state_.levels, so the test sets it
  // there as a fetch would.
  ce(2).lag->currentLevel = 1;
  EXPECT_EQ(ce_observed_levels(&state_, &ce(2), out, work), 1);
  EXPECT_EQ(out[0], 1);
}

// --- inputs at given values ----------------------------------------------------------

TEST_F(ConstructedMeans, ColumnFactorsAtGivenInputs) {
  // E0: SPLINE(x; linear B-splines on 0 1 2) * z; E1: COLLECTION(x1, x2, g);
  // E2: MM alone (its buffer stays).
  constructed_columns_ = {3, 5, 2};
  model({ClassVar("", {"a", "b", "c"})}, {ContVar(""), ContVar(""), ContVar(""), ContVar("")},
        {E({}, {}, {1}, {0}), E({}, {}, {}, {1}), E({}, {}, {}, {2})}, 0);
  attach({spline({0}, {{0, 1, 2}}, 1, 3, 1), collection({2, 3}, {0}, 5), mm({0}, {{0, 1, 1}}, 2)});
  ASSERT_EQ(design_column_levels(&state_, 0, nullptr), 0);
  for (int32_t j = 0; j < 3; ++j) {
    // The filler -7 shows which columns ce_set_inputs writes. Five doubles cover the widest
    // effect, so all three buffers can have the same size.
    model_.effects[j].column_values = store(std::vector<double>(5, -7.0));
  }
  const double values[] = {0.5, 4.0, 1.5, -2.0};  // x, z, x1, x2
  EXPECT_EQ(ce_set_inputs(&state_, values), 3);
  const auto B = [&](int32_t j, int32_t n) {
    return std::vector<double>(model_.effects[j].column_values,
                               model_.effects[j].column_values + n);
  };
  // At x = 0.5 the linear basis is 0.5, 0.5, 0, and z = 4 turns it into 2, 2, 0.
  EXPECT_EQ(B(0, 3), (std::vector<double>{2, 2, 0}));
  // Each entry is multiplied by the 3 members: 1.5 x 3 = 4.5, -2 x 3 = -6, and 1 x 3 = 3 for each
  // level of g.
  EXPECT_EQ(B(1, 5), (std::vector<double>{4.5, -6, 3, 3, 3}));
  EXPECT_EQ(B(2, 2), (std::vector<double>{-7, -7}));
  EXPECT_EQ(state_.inputs[0], 0.5);
}

TEST_F(ConstructedMeans, CollectionCrossedWithAClassificationAtGivenInputs) {
  // A (2 levels) * COLLECTION(x, g with 2 levels) * z: each collection value
  // fills the block of A's two columns, times the member count 2 and z.
  constructed_columns_ = {3};
  model({ClassVar("", {"a1", "a2"}), ClassVar("", {"u", "v"})}, {ContVar(""), ContVar("")},
        {E({0}, {}, {1}, {0})}, 0);
  attach({collection({0}, {1}, 3)});
  ASSERT_EQ(design_column_levels(&state_, 0, nullptr), 0);
  model_.effects[0].column_values = store(std::vector<double>(6, -7.0));
  const double values[] = {1.5, 10.0};
  ce_set_inputs(&state_, values);
  // x's block takes 1.5 x 2 x 10 = 30 and each of g's two blocks 1 x 2 x 10 = 20.
  EXPECT_EQ(
      std::vector<double>(model_.effects[0].column_values, model_.effects[0].column_values + 6),
      (std::vector<double>{30, 30, 20, 20, 20, 20}));
}

TEST_F(ConstructedMeans, SplitPolynomialGroupAtGivenInputs) {
  constructed_columns_ = {1, 1};
  model({}, {ContVar("")}, {E({}, {}, {}, {0}), E({}, {}, {}, {1})}, 0);
  ConstructedEffectVar head = polynomial({0}, 2);
  head.split = 1;
  head.columnCount = 1;
  ConstructedEffectVar part = head;
  part.isGroupHead = 0;
  part.sharesHead = 1;
  part.groupHead = 0;
  part.values = head.values + 1;
  attach({head, part});
  ASSERT_EQ(design_column_levels(&state_, 0, nullptr), 0);
  model_.effects[0].column_values = store(std::vector<double>{0});
  model_.effects[1].column_values = store(std::vector<double>{0});
  const double values[] = {3.0};
  ce_set_inputs(&state_, values);
  EXPECT_EQ(model_.effects[0].column_values[0], 3.0);
  // The head has 3 to the first power, the part 3 squared.
  EXPECT_EQ(model_.effects[1].column_values[0], 9.0);
}

TEST_F(ConstructedMeans, FreeBuffersReleasesTheMapsAndTheSharedRecordOnce) {
  constructed_columns_ = {2};
  model({ClassVar("", {"a", "b"})}, {}, {E({}, {}, {}, {0}), E({0})}, 0);
  EXPECT_EQ(design_free_buffers(&model_), 2) << "no shared record: nothing to release";
  attach({mm({0}, {{0, 1}}, 2)});
  HostPool* pool = state_.source->pool;
  ASSERT_EQ(ce_member_level_maps(pool, &model_), 0);
  auto* shared =
      static_cast<EffectAssociation*>(design_alloc(pool, sizeof(EffectAssociation), true));
  // design_free_buffers gets only the model, so the record itself has to say which pool it came
  // from.
  shared->pool = pool;
  shared->data = static_cast<double*>(design_alloc(pool, 24, true));
  shared->rows = static_cast<int32_t**>(design_alloc(pool, 16, true));
  shared->rows[0] = static_cast<int32_t*>(design_alloc(pool, 8, true));
  shared->rows[1] = static_cast<int32_t*>(design_alloc(pool, 8, true));
  // Both effects point at one record, so releasing it once per effect would free the same memory
  // twice; it has to go once and leave neither pointer behind.
  model_.effects[0].association = shared;
  model_.effects[1].association = shared;
  EXPECT_EQ(design_free_buffers(&model_), 2);
  EXPECT_EQ(model_.effects[0].association, nullptr);
  EXPECT_EQ(model_.effects[1].association, nullptr);
  EXPECT_EQ(ce(0).mmColumnLevels, nullptr);
  EXPECT_EQ(design_free_buffers(&model_), 2) << "a second call finds nothing";
}

}  // namespace
}  // namespace design_test
