// Design rows fetched with the observation fetch callbacks and accumulated into
// packed crossproducts, dense (full-rank coding) and sparse (one column per
// level combination), against R's model.matrix and crossprod
// (tests/reference/modelbuild/make_design_crossproducts.R).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "modelbuild/design_rows.h"
#include "numeric/packed_kernels.h"
#include "tests/design/design_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using design_test::ClassVar;
using design_test::ContVar;
using design_test::E;

std::string reference_csv() {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/modelbuild/design_data.csv");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ReadControl g_read{};
void rewind_data(DesignState* s) {
  g_read = ReadControl{s->source->data_set, nullptr, nullptr, 0, 0};
  wqDataSetReadStart(s->source->data_set, kReadStartCode);
}
int32_t next_row(DesignState*) { return wqCursorRead(&g_read, kReadOpNext) == 0 ? 1 : 0; }

class DesignRowsTest : public design_test::DesignFixture {
 protected:
  // Intercept, A, B, A*B, x, A*x, B(A), with y as the response and w as weight.
  void bind(uint8_t coding) {
    data(reference_csv());
    model({ClassVar("A", {"a", "b", "c"}), ClassVar("B", {"p", "q"})}, {ContVar("x")},
          {E(), E({0}), E({1}), E({0, 1}), E({}, {}, {0}), E({0}, {}, {0}), E({1}, {0})}, coding);
    response_ = ModelVariable{};
    response_.descriptor = describe("y");
    weight_ = ModelVariable{};
    weight_.descriptor = describe("w");
    state_.responses = &response_;
    state_.response_count = 1;
    state_.weight_vars = &weight_;
    state_.weight_count = 1;
  }

  // Makes observation i current.
  void position(int64_t i) {
    ReadControl rc{ds_, nullptr, nullptr, 0, 0};
    ASSERT_EQ(wqDataSetReadStart(ds_, kReadStartCode), 0);
    for (int64_t k = 0; k <= i; ++k) ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  }

  std::vector<double> accumulate(int64_t rows) {
    const int32_t q = model_.column_count + 1;
    std::vector<double> P(static_cast<size_t>(q) * (q + 1) / 2, 0.0);
    for (int64_t i = 0; i < rows; ++i) {
      position(i);
      double w = 0.0;
      double y = 0.0;
      EXPECT_EQ(design_fetch_with_weight(&state_, &w), 1) << i;
      EXPECT_EQ(design_fetch_with_responses(&state_, &y), 1) << i;
      EXPECT_EQ(design_row_accumulate(&state_, P.data(), w, 1, &y), 1) << i;
    }
    return P;
  }

  void expect_reference(int32_t code, const std::vector<double>& P) {
    for (const auto& r :
         kelvorin_test::read_reference_rows("modelbuild/design_crossproducts.txt")) {
      if (static_cast<int32_t>(r[0]) != code) continue;
      ASSERT_EQ(r.size() - 1, P.size());
      for (size_t i = 0; i < P.size(); ++i) {
        EXPECT_NEAR(P[i], r[i + 1], 1e-12 * std::max(1.0, std::fabs(r[i + 1]))) << "element " << i;
      }
      return;
    }
    ADD_FAILURE() << "no reference row " << code;
  }

  ModelVariable response_{};
  ModelVariable weight_{};
};

TEST_F(DesignRowsTest, DenseRowsOfReferenceCodingAccumulateToRCrossproducts) {
  bind(kCodingFullRank);
  ASSERT_EQ(model_.column_count, 1 + 2 + 1 + 2 + 1 + 2 + 3);
  expect_reference(1, accumulate(12));
}

TEST_F(DesignRowsTest, SparseRowsOfIndicatorCodingAccumulateToRCrossproducts) {
  bind(0);
  ASSERT_EQ(model_.column_count, 1 + 3 + 2 + 6 + 1 + 3 + 6);
  expect_reference(2, accumulate(12));
}

TEST_F(DesignRowsTest, BoundCallbacksBuildTheCrossproductsOfR) {
  // The fit-matrix cache reads the data through the bound fetch callbacks.
  bind(kCodingFullRank);
  state_.data_rewind = &rewind_data;
  state_.data_next = &next_row;
  design_bind_fit_callbacks(&state_);
  ASSERT_NE(state_.row_fetch_entries[0], nullptr);
  ASSERT_NE(state_.row_fetch_entries[1], nullptr);
  EXPECT_EQ(state_.crossprod.role_count, 1);
  auto* P = static_cast<double*>(fit_matrix_get(&state_, kFitCrossproducts));
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(state_.observations_used, 12);
  const int32_t q = model_.column_count + 1;
  expect_reference(1, std::vector<double>(P, P + static_cast<size_t>(q) * (q + 1) / 2));
}

TEST_F(DesignRowsTest, FetchRefusesUnusableObservations) {
  // Row 2: a level of A no model knows; row 3: missing y; row 4: weight 0;
  // row 5: negative weight; row 6: missing x.
  data("A,B,x,y,w\na,p,1,2,1\nz,p,1,2,1\na,q,1,.,1\nb,p,1,2,0\nb,q,1,2,-1\nc,p,.,2,1\n");
  model({ClassVar("A", {"a", "b", "c"}), ClassVar("B", {"p", "q"})}, {ContVar("x")},
        {E(), E({0}), E({}, {}, {0})}, 0);
  ModelVariable y{};
  y.descriptor = describe("y");
  ModelVariable w{};
  w.descriptor = describe("w");
  state_.responses = &y;
  state_.response_count = 1;
  state_.weight_vars = &w;
  state_.weight_count = 1;
  struct Case {
    int64_t row;
    int32_t with_responses;
    int32_t with_weight;
  };
  for (const Case c :
       {Case{0, 1, 1}, Case{1, 0, 0}, Case{2, 0, 1}, Case{3, 1, 0}, Case{4, 1, 0}, Case{5, 0, 0}}) {
    position(c.row);
    double value = 0.0;
    EXPECT_EQ(design_fetch_with_responses(&state_, &value), c.with_responses) << c.row;
    EXPECT_EQ(design_fetch_with_weight(&state_, &value), c.with_weight) << c.row;
  }
  // A zero weight is usable when the model accepts zero weights.
  model_.weight_flags |= kWeightZeroUsable;
  position(3);
  double value = 0.0;
  EXPECT_EQ(design_fetch_with_weight(&state_, &value), 1);
}

TEST_F(DesignRowsTest, ZeroWeightSkipsTheDenseRowButNotTheSparseOne) {
  bind(kCodingFullRank);
  position(0);
  double y = 0.0;
  ASSERT_EQ(design_fetch_with_responses(&state_, &y), 1);
  const int32_t q = model_.column_count + 1;
  std::vector<double> P(static_cast<size_t>(q) * (q + 1) / 2, 0.0);
  EXPECT_EQ(design_row_accumulate(&state_, P.data(), 0.0, 1, &y), 0);
  for (double v : P) EXPECT_EQ(v, 0.0);
  bind(0);
  position(0);
  ASSERT_EQ(design_fetch_with_responses(&state_, &y), 1);
  const int32_t q2 = model_.column_count + 1;
  std::vector<double> P2(static_cast<size_t>(q2) * (q2 + 1) / 2, 0.0);
  EXPECT_EQ(design_row_accumulate(&state_, P2.data(), 0.0, 1, &y), 1);
  for (double v : P2) EXPECT_EQ(v, 0.0);
}

TEST_F(DesignRowsTest, SparseEntryValueIsSquaredTimesTheWeight) {
  // One effect of one column whose entry value is 2, weight 0.5: P(p, p) += 2.
  data("x\n2\n");
  model({}, {ContVar("x")}, {E({}, {}, {0})}, 0);
  model_.effect_state[0].product = 2.0;
  model_.effect_state[0].level_index = 0;
  double P[1] = {1.0};
  EXPECT_EQ(design_row_accumulate(&state_, P, 0.5, 0, nullptr), 1);
  EXPECT_EQ(P[0], 3.0);
}

TEST_F(DesignRowsTest, EffectOfTwoConstructedMembersIsTheirKroneckerProduct) {
  // A = COLLECTION(x1, x2) and B = COLLECTION(z1, z2, z3); the effect A B has
  // the six columns A0 B0, A0 B1, A0 B2, A1 B0, A1 B1, A1 B2.
  data("x1,x2,z1,z2,z3\n2,3,5,7,11\n");
  constructed_columns_ = {2, 3};
  model({}, {ContVar("x1"), ContVar("x2"), ContVar("z1"), ContVar("z2"), ContVar("z3")},
        {E({}, {}, {}, {0, 1})}, kCodingFullRank);
  int32_t a[] = {0, 1};
  int32_t b[] = {2, 3, 4};
  double va[2] = {};
  double vb[3] = {};
  std::vector<ConstructedEffectVar> ce(2);
  ce[0].kind = ce[1].kind = kConstructedCollection;
  ce[0].numericCount = 2;
  ce[0].numericMembers = a;
  ce[0].columnCount = ce[0].valueCount = 2;
  ce[0].values = va;
  ce[1].numericCount = 3;
  ce[1].numericMembers = b;
  ce[1].columnCount = ce[1].valueCount = 3;
  ce[1].values = vb;
  model_.constructed = ce.data();
  model_.constructed_count = 2;
  ASSERT_EQ(model_.column_count, 6);
  position(0);
  ASSERT_EQ(design_fetch_with_responses(&state_, nullptr), 1);
  double P[21] = {};
  EXPECT_EQ(design_row_accumulate(&state_, P, 1.0, 0, nullptr), 1);
  const double x[6] = {2 * 5, 2 * 7, 2 * 11, 3 * 5, 3 * 7, 3 * 11};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) EXPECT_EQ(P[i * (i + 1) / 2 + j], x[i] * x[j]) << i << " " << j;
  }
}

// The two COLLECTION members of the test above, whose values are the inputs
// x1 x2 and z1 z2 z3, as one effect of six columns under the given coding.
class ConstructedRowsTest : public DesignRowsTest {
 protected:
  void build(uint8_t coding) {
    data("x1,x2,z1,z2,z3\n2,3,5,7,11\n");
    constructed_columns_ = {2, 3};
    model({}, {ContVar("x1"), ContVar("x2"), ContVar("z1"), ContVar("z2"), ContVar("z3")},
          {E({}, {}, {}, {0, 1})}, coding);
    for (int k = 0; k < 2; ++k) {
      ce_[k].kind = kConstructedCollection;
      ce_[k].numericCount = k == 0 ? 2 : 3;
      ce_[k].numericMembers = k == 0 ? a_ : b_;
      ce_[k].columnCount = ce_[k].valueCount = ce_[k].numericCount;
      ce_[k].values = k == 0 ? va_ : vb_;
    }
    model_.constructed = ce_;
    model_.constructed_count = 2;
    position(0);
    ASSERT_EQ(design_fetch_with_responses(&state_, nullptr), 1);
  }

  // The packed outer product w x x' of the row the design builds, added in
  // full (every product, zeros too).
  std::vector<double> whole_row_product(double w) {
    std::vector<double> x(static_cast<size_t>(model_.column_count));
    design_fill_row(&state_, nullptr, nullptr, x.data());
    std::vector<double> P(x.size() * (x.size() + 1) / 2, 0.0);
    packed_rank1_update(x.data(), static_cast<int32_t>(x.size()), w, P.data());
    return P;
  }

  int32_t a_[2] = {0, 1};
  int32_t b_[3] = {2, 3, 4};
  double va_[2] = {};
  double vb_[3] = {};
  ConstructedEffectVar ce_[2] = {};
};

TEST_F(ConstructedRowsTest, RowsWithConstructedColumnsAddEveryProductUnderEitherCoding) {
  // Without full-rank coding an effect with constructed members still has
  // one column per basis value, not one per level combination: the whole
  // row is added. Rows with zeros give the same bits as the full outer
  // product; a row with a value that is not finite (whose products with the
  // zero columns are not numbers) raises the floating-point exception the
  // full outer product raises.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    double inputs[5];
    bool raises;
  } rows[] = {
      {"the data's row", {2, 3, 5, 7, 11}, false},
      {"zeros", {0, 3, 0, 7, 0}, false},
      {"an infinite value", {2, 3, inf, 0, 7}, true},
  };
  for (uint8_t coding : {uint8_t{0}, kCodingFullRank}) {
    for (const auto& r : rows) {
      build(coding);
      std::copy(r.inputs, r.inputs + 5, state_.inputs);
      const size_t size = 21;
      if (r.raises) {
        EXPECT_ANY_THROW(whole_row_product(0.5)) << r.name;
        std::vector<double> P(size, 0.0);
        EXPECT_ANY_THROW(design_row_accumulate(&state_, P.data(), 0.5, 0, nullptr))
            << r.name << ", coding " << int{coding};
        continue;
      }
      const std::vector<double> expected = whole_row_product(0.5);
      ASSERT_EQ(expected.size(), size);
      std::vector<double> P(size, 0.0);
      EXPECT_EQ(design_row_accumulate(&state_, P.data(), 0.5, 0, nullptr), 1) << r.name;
      for (size_t i = 0; i < size; ++i) {
        EXPECT_EQ(std::memcmp(&P[i], &expected[i], sizeof(double)), 0)
            << r.name << ", coding " << int{coding} << ", element " << i << ": " << P[i]
            << " against " << expected[i];
      }
    }
  }
}

}  // namespace
