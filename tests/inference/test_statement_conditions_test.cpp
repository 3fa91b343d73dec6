// The conditions of the TEST statement on what the fit holds and what the
// procedure keeps apart: the intercept test refused when the procedure sets
// its intercepts apart; the Type I and Type II rows of a multinomial fit from
// its Hessian alone (against the sequential Wald tests of R's fit,
// tests/reference/test/make_type1_hessian.R); the intercept taken as swept
// whatever a stored sweep says; and the warnings of a stored model that
// holds no matrix a type needs (505/718, 505/719, 505/720, 505/391).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host/item_records.h"
#include "host/message_numbers.h"
#include "qorhost/step.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"
#include "tests/support/stored_model.h"

namespace {

using kelvorin_test::PostfitFit;

class TestStatementConditions : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("testc_");
  }
  size_t said(int number) const { return log().count(kMessageGroupEngine, number); }

  // Stores mpg ~ wt + hp (R's fit of the am = 0 cars) in LAB.member with
  // the parameters, covariance and fit information, and: its Hermite form
  // (the identity of a full-rank model) and the sweep's marks when marks is
  // not empty, its X'X when xpx is set.
  void store(const std::string& member, const std::string& marks, bool xpx) {
    if (!session().in_step()) session().begin_step();
    const kelvorin_test::LinearGroup g = kelvorin_test::read_by_am_reference().at(0);
    kelvorin_test::store_model_by_am(
        session(), "LAB", dir_, member, {g.am}, false, 0, [&](EngineContext* ctx, size_t) {
          EngineMethodTable* m = ctx->methods;
          ASSERT_EQ(m->begin_item_set(ctx, 0), 0);
          std::vector<double> estimate = g.estimate;
          std::vector<double> cov = kelvorin_test::packed_lower(g.cov, 3);
          std::vector<double> cross = kelvorin_test::packed_lower(g.xpx, 3);
          std::vector<double> hermite{1, 0, 0, 0, 1, 0, 0, 0, 1};
          std::string sweep = marks;
          ASSERT_EQ(m->put_item(ctx, kMemberParameters, estimate.data(), 1), 0);
          ASSERT_EQ(m->put_item(ctx, kMemberCovariance, cov.data(), 1), 0);
          if (xpx) {
            ASSERT_EQ(m->put_item(ctx, kMemberXpX, cross.data(), 1), 0);
          }
          if (!marks.empty()) {
            ASSERT_EQ(m->put_item(ctx, kMemberHermite, hermite.data(), 1), 0);
            ASSERT_EQ(m->put_item(ctx, kMemberSweepDf, sweep.data(), 1), 0);
          }
          FitInfoRecord fit{};
          m->reset_fit_info(ctx, &fit);
          fit.values[0] = g.mse;
          fit.values[kFitInfoScale] = g.mse;
          fit.values[2] = fit.values[3] = g.nobs;
          fit.values[4] = g.df_error;
          ASSERT_EQ(m->put_item(ctx, kMemberFitInfo, &fit, 1), 0);
          ASSERT_EQ(m->commit_items(ctx), 0);
        });
    session().end_step();
    session().begin_step();
  }
  int qpo(const std::string& member, const std::string& statements) {
    return qor::run_program(session(),
                            "proc qpo instore=lab." + member + "; " + statements + " run;");
  }
};

// With the intercept option the intercept is tested, unless the procedure
// sets its intercepts apart from the effects: then 505/390 and the option
// is dropped.
TEST_F(TestStatementConditions, InterceptIsTestedOnlyWhenKeptAmongTheEffects) {
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kMixedDenDF);
  for (const uint8_t apart : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(apart));
    const size_t before = said(390);
    kelvorin_test::BuildRequest request;
    request.statements = "test / intercept htype=3;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(session(), f, request,
                                                [&](EngineContext* ctx) {
                                                  ctx->separate_intercepts = apart;
                                                  ctx->methods->run_statements(ctx, nullptr);
                                                }),
              0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    EXPECT_EQ(said(390) - before, apart);
    const std::vector<std::string> effects = apart != 0
                                                 ? std::vector<std::string>{"Days"}
                                                 : std::vector<std::string>{"Intercept", "Days"};
    EXPECT_EQ(t.texts("Effect"), effects);
  }
}

// A multinomial fit hands its Hessian and no X'X: its Type I rows come
// from the Cholesky root of that Hessian, so the tests split the Wald
// statistic of R's fit sequentially; no X'X is made from the data. A
// procedure that does not say so gets rows from the X'X of the data.
TEST_F(TestStatementConditions, MultinomialTypeOneRowsComeFromTheHessianOnly) {
  const auto ref = kelvorin_test::read_reference_csv("test/type1_hessian.csv");
  ASSERT_EQ(ref.rows.size(), 3u);
  const auto f = kelvorin_test::load_fitted_model(PostfitFit::kCumulativeLogit);
  std::vector<std::vector<double>> chisq;
  for (const uint8_t hessian_only : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(hessian_only));
    kelvorin_test::BuildRequest request;
    request.statements = "test infl type cont / htype=1 chisq;";
    bool crossproducts = true;
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, request,
                  [&](EngineContext* ctx) {
                    EXPECT_EQ(ctx->hessian_only, 1);  // the builder's setting
                    ctx->hessian_only = hessian_only;
                    ctx->methods->run_statements(ctx, nullptr);
                    // The fitted model's X'X slot (member 7, the first).
                    const ItemRecord* xpx = ctx->model->items[0];
                    crossproducts = xpx != nullptr && xpx->data != nullptr;
                  }),
              0);
    EXPECT_EQ(crossproducts, hessian_only == 0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests1");
    ASSERT_EQ(t.row_count(), 3u);
    chisq.push_back(t.numbers("ChiSq"));
    if (hessian_only == 0) continue;
    for (size_t i = 0; i < 3; ++i) {
      const double e = ref.rows[i][static_cast<size_t>(ref.column("chisq"))];
      EXPECT_EQ(t.number(i, "NumDF"), ref.rows[i][static_cast<size_t>(ref.column("df"))]) << i;
      EXPECT_NEAR(t.number(i, "ChiSq"), e, 1e-6 * e) << i;
    }
  }
  EXPECT_NE(chisq[0], chisq[1]);
}

// A stored sweep that marks the intercept unswept still has it swept: the
// Type III tests (the intercept's too) are those of the marks "111", each
// the square of the coefficient over its variance (R's fit, 1 df).
TEST_F(TestStatementConditions, InterceptCountsAsSweptWhateverTheStoredMarks) {
  const kelvorin_test::LinearGroup g = kelvorin_test::read_by_am_reference().at(0);
  store("swept", "111", false);
  store("unswept", "011", false);
  std::vector<std::vector<double>> p;
  for (const char* member : {"swept", "unswept"}) {
    SCOPED_TRACE(member);
    ASSERT_EQ(qpo(member, "test / intercept htype=3;"), 0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    ASSERT_EQ(t.row_count(), 3u);
    EXPECT_EQ(t.texts("Effect"), (std::vector<std::string>{"Intercept", "wt", "hp"}));
    for (size_t i = 0; i < 3; ++i) {
      const double b = g.estimate[i];
      const double v = g.cov[i * 3 + i];
      EXPECT_EQ(t.number(i, "NumDF"), 1.0) << i;
      EXPECT_EQ(t.number(i, "DenDF"), g.df_error) << i;
      EXPECT_NEAR(t.number(i, "FValue"), b * b / v, 1e-9 * b * b / v) << i;
    }
    p.push_back(t.numbers("ProbF"));
  }
  EXPECT_EQ(p[0], p[1]);
}

// The warnings of the TEST statements of a step, counted by number.
struct Warnings {
  size_t m718 = 0, m719 = 0, m720 = 0, m391 = 0;
  bool operator==(const Warnings&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Warnings& w) {
  return o << "718: " << w.m718 << ", 719: " << w.m719 << ", 720: " << w.m720
           << ", 391: " << w.m391;
}

// What a stored model without X'X, Hessian, Cholesky root or Hermite form
// says. Type I is unavailable (505/718 when asked for); the store is named
// (505/391) and Types II and III are unavailable (505/719 for each asked),
// after which TEST is off for the BY group. The coefficient option alone
// (E) switches a type off without its warning.
TEST_F(TestStatementConditions, StoreWithoutMatricesWarnsOfEachTypeAsked) {
  const auto counts = [&] { return Warnings{said(718), said(719), said(720), said(391)}; };
  const auto added = [&](const Warnings& before) {
    const Warnings now = counts();
    return Warnings{now.m718 - before.m718, now.m719 - before.m719, now.m720 - before.m720,
                    now.m391 - before.m391};
  };
  store("bare", "", false);
  Warnings before = counts();
  EXPECT_EQ(qpo("bare", "test wt / htype=1 2 3; test wt / htype=3;"), 0);
  EXPECT_EQ(added(before), (Warnings{1, 2, 0, 1}));
  const auto m719 = message_args(kMessageGroupEngine, 719);
  ASSERT_EQ(m719.size(), before.m719 + 2);
  EXPECT_EQ(m719[before.m719], std::vector<std::string>{"II"});
  EXPECT_EQ(m719[before.m719 + 1], std::vector<std::string>{"III"});
  const auto m391 = message_args(kMessageGroupEngine, 391);
  ASSERT_FALSE(m391.empty());
  EXPECT_NE(m391.back().back().find("LAB.BARE"), std::string::npos) << m391.back().back();
  const auto doc = kelvorin_test::captured_document(session());
  for (const char* name : {"Tests1", "Tests2", "Tests3"}) EXPECT_FALSE(doc.has_table(name));

  // Coefficients only: Type III is asked by default.
  before = counts();
  EXPECT_EQ(qpo("bare", "test wt / e;"), 0);
  EXPECT_EQ(added(before), (Warnings{0, 1, 0, 1}));
  EXPECT_EQ(message_args(kMessageGroupEngine, 719).back(), std::vector<std::string>{"III"});
}

// With the Hermite form and the sweep but no X'X inverse or Hessian, Type
// II is unavailable (505/720) while Type III is tested; with the
// coefficient option alone Type II is off without the warning.
TEST_F(TestStatementConditions, StoreWithoutInverseOrHessianWarnsOfTypeTwo) {
  const auto counts = [&] { return Warnings{said(718), said(719), said(720), said(391)}; };
  store("hermite", "111", false);
  Warnings before = counts();
  EXPECT_EQ(qpo("hermite", "test wt / htype=2 3;"), 0);
  Warnings now = counts();
  EXPECT_EQ(now.m720 - before.m720, 1u);
  EXPECT_EQ(now.m718 + now.m719 + now.m391, before.m718 + before.m719 + before.m391);
  auto doc = kelvorin_test::captured_document(session());
  EXPECT_FALSE(doc.has_table("Tests2"));
  ASSERT_TRUE(doc.has_table("Tests3"));
  EXPECT_EQ(doc.table("Tests3").texts("Effect"), std::vector<std::string>{"wt"});

  before = counts();
  EXPECT_EQ(qpo("hermite", "test wt / e;"), 0);
  EXPECT_EQ(counts(), before);
  doc = kelvorin_test::captured_document(session());
  EXPECT_EQ(doc.tables("Coef").size(), 1u);  // Type III's
  EXPECT_TRUE(doc.has_table("Tests3"));
}

}  // namespace
