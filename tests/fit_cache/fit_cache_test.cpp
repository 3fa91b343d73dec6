// The fit-matrix cache and its crossproduct callbacks on a weighted fit of two
// responses, checked against R (tests/reference/fit_cache/make_fit_cache.R):
// crossproducts, Cholesky root and the inverse of its leading block,
// coefficients, residual, total and model sums of squares and crossproducts,
// and a hypothesis test; then the cache's own rules (one node per type, the
// sweep in place, the Hermite basis of a dependent column, put and clear).
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/message_numbers.h"
#include "tests/design/design_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using design_test::ClassVar;
using design_test::ContVar;
using design_test::E;

ReadControl g_read{};

void rewind_data(DesignState* s) {
  g_read = ReadControl{s->source->data_set, nullptr, nullptr, 0, 0};
  wqDataSetReadStart(s->source->data_set, kReadStartCode);
}
int32_t next_row(DesignState*) { return wqCursorRead(&g_read, kReadOpNext) == 0 ? 1 : 0; }

std::string reference_data() {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/fit_cache/fit_cache_data.csv");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FitCacheTest : public design_test::DesignFixture {
 protected:
  // y1, y2 ~ Intercept + A + x, A in reference coding against its last level,
  // weighted by w; extra continuous variables add further columns.
  void bind(const std::string& csv, std::vector<ContVar> cont = {ContVar("x")}) {
    data(csv);
    std::vector<design_test::EffectMembers> effects{E(), E({0})};
    for (int32_t i = 0; i < static_cast<int32_t>(cont.size()); ++i) {
      effects.push_back(E({}, {}, {i}));
    }
    model({ClassVar("A", {"a", "b", "c"})}, cont, effects, kCodingFullRank);
    responses_.clear();
    for (const char* name : {"y1", "y2"}) {
      ModelVariable v{};
      v.descriptor = describe(name);
      responses_.push_back(v);
    }
    ModelVariable w{};
    w.descriptor = describe("w");
    weight_ = w;
    state_.responses = responses_.data();
    state_.response_count = 2;
    state_.weight_vars = &weight_;
    state_.weight_count = 1;
    state_.data_rewind = &rewind_data;
    state_.data_next = &next_row;
    state_.crossprod.role_count = 2;
    state_.crossprod.role_values = role_values_;
    ASSERT_EQ(crossprod_callbacks_bind(&state_), 0);
  }

  std::vector<double> expected(int32_t code) {
    for (const auto& r : kelvorin_test::read_reference_rows("fit_cache/fit_cache.txt")) {
      if (static_cast<int32_t>(r[0]) == code) return {r.begin() + 1, r.end()};
    }
    ADD_FAILURE() << "no reference row " << code;
    return {};
  }

  static void expect_near_all(const double* got, const std::vector<double>& want, double tol,
                              const char* what) {
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i])))
          << what << " element " << i;
    }
  }

  std::vector<ModelVariable> responses_;
  ModelVariable weight_{};
  double role_values_[2] = {0, 0};
};

TEST_F(FitCacheTest, MatricesOfAWeightedTwoResponseFitMatchR) {
  bind(reference_data());
  auto* xpx = static_cast<double*>(fit_matrix_get(&state_, kFitCrossproducts));
  ASSERT_NE(xpx, nullptr);
  EXPECT_EQ(state_.crossprod.column_count, 4);
  EXPECT_EQ(state_.observations_used, 12);
  expect_near_all(xpx, expected(0), 1e-13, "crossproducts");
  expect_near_all(static_cast<double*>(fit_matrix_get(&state_, kFitCholesky)), expected(4), 1e-12,
                  "Cholesky root");
  expect_near_all(static_cast<double*>(fit_matrix_get(&state_, kFitCholeskyInverse)), expected(5),
                  1e-11, "inverse of the root's leading block");
  expect_near_all(static_cast<double*>(fit_matrix_get(&state_, kFitCoefficients, 0)), expected(2),
                  1e-11, "coefficient rows");
  const auto diag = [&](int32_t type, int32_t b) {
    return static_cast<double*>(fit_matrix_get(&state_, type, b));
  };
  expect_near_all(diag(kFitResidualSscp, 0), expected(6), 1e-11, "residual SSCP");
  expect_near_all(diag(kFitResponseSscp, -1), expected(7), 1e-13, "response SSCP");
  expect_near_all(diag(kFitModelSscp, 0), expected(8), 1e-11, "model SSCP");
  // The row and diagonal addressing: row 1 of the coefficients, element (1, 1).
  EXPECT_EQ(static_cast<double*>(fit_matrix_get(&state_, kFitCoefficients, 1)),
            static_cast<double*>(fit_matrix_get(&state_, kFitCoefficients, 0)) + 4);
  EXPECT_EQ(diag(kFitResidualSscp, 1), diag(kFitResidualSscp, 0) + 2);
  EXPECT_NEAR(*diag(kFitResidualSscp, 1), expected(6)[2], 1e-11 * expected(6)[2]);
}

TEST_F(FitCacheTest, HypothesisTestMatchesTheSscpOfR) {
  bind(reference_data());
  double rows[8] = {0, 1, 0, 0, 0, 0, 1, 0};
  LBlock L{&model_, 2, 0, rows};
  const auto want = expected(9);
  auto* r = static_cast<HypothesisTestResult*>(
      fit_matrix_get(&state_, kFitHypothesisTest, &L, -1, "sdev"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rank, 2);
  EXPECT_EQ(r->count, 2);
  expect_near_all(r->sums, {want.begin(), want.begin() + 3}, 1e-10, "hypothesis SSCP");
  expect_near_all(r->estimates, {want.begin() + 3, want.begin() + 7}, 1e-11, "estimates LB");
  expect_near_all(r->lgl, {want.begin() + 7, want.end()}, 1e-11, "L G L'");
  // One response: e = 1, its hypothesis sum is the first diagonal element.
  auto* one =
      static_cast<HypothesisTestResult*>(fit_matrix_get(&state_, kFitHypothesisTest, &L, 0, "s"));
  ASSERT_NE(one, nullptr);
  EXPECT_NEAR(one->sums[0], want[0], 1e-10 * want[0]);
  EXPECT_EQ(one->estimates, nullptr);
  // Two equal rows: rank 1, the same sums as the single row.
  double twice[8] = {0, 1, 0, 0, 0, 1, 0, 0};
  double single[4] = {0, 1, 0, 0};
  LBlock L2{&model_, 2, 0, twice};
  LBlock L1{&model_, 1, 0, single};
  auto* r2 = static_cast<HypothesisTestResult*>(
      fit_matrix_get(&state_, kFitHypothesisTest, &L2, -1, "ds"));
  auto* r1 = static_cast<HypothesisTestResult*>(
      fit_matrix_get(&state_, kFitHypothesisTest, &L1, -1, "ds"));
  EXPECT_EQ(r2->rank, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r2->sums[i], r1->sums[i], 1e-10 * std::fabs(r1->sums[0]));
}

TEST_F(FitCacheTest, DependentColumnIsLeftUnsweptAndRecordedInTheBasis) {
  // x2 = 2x - 1: a column that depends on the intercept and x.
  std::string csv = "A,x,x2,y1,y2,w\n";
  std::istringstream in(reference_data());
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string cell; std::getline(ls, cell, ',');) f.push_back(cell);
    std::ostringstream row;
    row << f[0] << ',' << f[1] << ',' << 2 * std::stod(f[1]) - 1 << ',' << f[2] << ',' << f[3]
        << ',' << f[4] << '\n';
    csv += row.str();
  }
  bind(csv, {ContVar("x"), ContVar("x2")});
  ASSERT_EQ(model_.column_count, 5);
  auto* basis = static_cast<EstimabilityBasis*>(fit_matrix_get(&state_, kFitBasis));
  ASSERT_NE(basis, nullptr);
  const int32_t d = 7;
  EXPECT_EQ(basis->tolerance, 1e-8);
  const int32_t pivots[7] = {1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < d; ++i) EXPECT_EQ(basis->swept[i], pivots[i]) << i;
  // Column 4 = 2 x - 1: the Hermite column of pivot 4 holds -1 (intercept) and 2 (x).
  EXPECT_NEAR(basis->hermite[0 * d + 4], -1.0, 1e-9);
  EXPECT_NEAR(basis->hermite[3 * d + 4], 2.0, 1e-9);
  EXPECT_NEAR(basis->hermite[1 * d + 4], 0.0, 1e-9);
  // The coefficients of x2 are 0 and the others and the residual SSCP are
  // those of the model without x2.
  auto* coef = static_cast<double*>(fit_matrix_get(&state_, kFitCoefficients, 0));
  const auto b = expected(2);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(coef[r * 5 + c], b[r * 4 + c], 1e-9) << r << c;
    EXPECT_EQ(coef[r * 5 + 4], 0.0);
  }
  expect_near_all(static_cast<double*>(fit_matrix_get(&state_, kFitResidualSscp, 0)), expected(6),
                  1e-9, "residual SSCP");
  // The same node answers again; the basis came with the swept matrix.
  EXPECT_EQ(fit_matrix_get(&state_, kFitBasis), basis);
}

TEST_F(FitCacheTest, SweepInPlaceTurnsTheCrossproductsNodeIntoTheSweptOne) {
  bind(reference_data());
  state_.sweep_in_place = 1;
  auto* xpx = static_cast<double*>(fit_matrix_get(&state_, kFitCrossproducts));
  const double first = xpx[0];
  auto* swept = static_cast<double*>(fit_matrix_get(&state_, kFitSwept));
  EXPECT_EQ(swept, xpx);
  // A later request builds the crossproducts again.
  auto* again = static_cast<double*>(fit_matrix_get(&state_, kFitCrossproducts));
  EXPECT_NE(again, xpx);
  EXPECT_EQ(again[0], first);
  int nodes = 0;
  for (auto* n = static_cast<FitMatrixNode*>(state_.fit_matrix_cache); n != nullptr; n = n->next) {
    ++nodes;
  }
  EXPECT_EQ(nodes, 3);  // swept (was the crossproducts), basis, crossproducts
}

TEST_F(FitCacheTest, PutReplacesABlockAndClearEmptiesTheCache) {
  bind(reference_data());
  auto* block = static_cast<double*>(design_alloc(source_.pool, 8 * 3, true));
  block[0] = 42.0;
  EXPECT_EQ(fit_matrix_get(&state_, kFitPut, kFitResidualSscp, block), block);
  EXPECT_EQ(*static_cast<double*>(fit_matrix_get(&state_, kFitResidualSscp, 0)), 42.0);
  auto* other = static_cast<double*>(design_alloc(source_.pool, 8 * 3, true));
  EXPECT_EQ(fit_matrix_get(&state_, kFitPut, kFitResidualSscp, other), other);
  EXPECT_EQ(fit_matrix_get(&state_, kFitResidualSscp, 0), other);
  EXPECT_EQ(fit_matrix_get(&state_, kFitClear), nullptr);
  EXPECT_EQ(state_.fit_matrix_cache, nullptr);
  EXPECT_EQ(fit_matrix_get(&state_, 11), nullptr);
  // After clearing, the residual SSCP is formed from the data again.
  expect_near_all(static_cast<double*>(fit_matrix_get(&state_, kFitResidualSscp, 0)), expected(6),
                  1e-11, "residual SSCP");
}

// A pivot is swept when what remains of it exceeds its tolerance, 1.11e-9
// of its diagonal but never above 1e-4: of two columns with diagonal 1e6,
// the second all but the first, a remainder of 1e-3 (below 1.11e-3 but above
// the cap) is swept and one of 5e-5 is not.
TEST_F(FitCacheTest, LargeDiagonalsHaveTheirPivotToleranceCapped) {
  struct Case {
    double remainder;
    int32_t swept;
  };
  for (const Case c : {Case{1e-3, 1}, Case{5e-5, 0}}) {
    bind(reference_data());
    const int32_t d = 6;  // 4 columns and 2 responses
    auto* xpx = static_cast<double*>(design_alloc(source_.pool, 8 * d * (d + 1) / 2, true));
    auto at = [&](int32_t i, int32_t j) -> double& { return xpx[i * (i + 1) / 2 + j]; };
    const double D = 1e6;
    at(0, 0) = at(1, 1) = at(4, 4) = at(5, 5) = 1.0;
    at(2, 2) = at(3, 3) = D;
    at(3, 2) = std::sqrt(D * (D - c.remainder));
    // The data's crossproducts first (they set the layout), then ours.
    ASSERT_NE(fit_matrix_get(&state_, kFitCrossproducts), nullptr);
    ASSERT_EQ(state_.crossprod.column_count, 4);
    ASSERT_EQ(fit_matrix_get(&state_, kFitPut, kFitCrossproducts, xpx), xpx);
    auto* basis = static_cast<EstimabilityBasis*>(fit_matrix_get(&state_, kFitBasis));
    ASSERT_NE(basis, nullptr);
    EXPECT_EQ(basis->swept[2], 1) << c.remainder;
    EXPECT_EQ(basis->swept[3], c.swept) << c.remainder;
    fit_matrix_get(&state_, kFitClear);
  }
}

TEST_F(FitCacheTest, CrossproductsAboveTheSizeLimitEndTheStep) {
  bind(reference_data());
  // d = 4 + 23000: 4 d (d + 1) bytes is above the limit of 2104533974.06.
  state_.crossprod.role_count = 23000;
  EXPECT_EQ(step_error([&] { fit_matrix_get(&state_, kFitCrossproducts); }), 1012);
  const auto args = message_args(kMessageGroupDesign, kMsgMatrixTooLarge);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0][0], "2116828080");
}

}  // namespace
