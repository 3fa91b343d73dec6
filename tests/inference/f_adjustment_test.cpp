// The procedure's F-adjustment mode (FADJUST= of PROC KORVEL and PROC QPO)
// over the joint F tests that read it: TEST's Tests tables, the tests of
// equality of LS-means and the joint test of an LSMESTIMATE. Against R
// (tests/reference/lsmeans/make_lsm_diffs.R): the tension test of the
// warpbreaks model and its Hotelling-type conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorhost/step.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

class FAdjustment : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("fadjust_");
  }
  static double ref(const std::string& key) {
    static const kelvorin_test::ReferenceTable t =
        kelvorin_test::read_reference_csv("lsmeans/lsm_diffs_expected.csv");
    const int c = t.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : t.rows.at(0)[static_cast<size_t>(c)];
  }
  // The tension tests of one KORVEL step with the given procedure options:
  // the Type III row, the test of equality of the LS-means and the joint
  // test of two LS-mean contrasts spanning the same hypothesis.
  std::vector<kelvorin_test::TableView> tension_tests(const std::string& options) {
    EXPECT_EQ(qor::run_program(session(),
                               "proc korvel data=ref.warpbreaks_lm" + options +
                                   ";\n"
                                   "  class wool tension(order=data);\n"
                                   "  model breaks = wool tension wool*tension;\n"
                                   "  test tension / htype=3;\n"
                                   "  lsmeans tension / joint;\n"
                                   "  lsmestimate tension 'L-M' 1 -1 0, 'L-H' 1 0 -1 / joint;\n"
                                   "run;\n"),
              0);
    const auto doc = kelvorin_test::captured_document(session());
    return {doc.table("Tests3"), doc.table("LSMeansTests"), doc.table("Contrasts")};
  }
};

// HOTELLING: F (df + 1 - r) / df on df + 1 - r denominator df with its p;
// NONE (and no option) the plain test. The Type III tension test of the
// balanced layout is the test of equality of its LS-means.
TEST_F(FAdjustment, HotellingConvertsEveryJointFTest) {
  struct Case {
    const char* options;
    const char* prefix;
    const char* dendf;
  };
  const Case cases[] = {{"", "wb_t", "wb_t_dendf"},
                        {" fadjust=none", "wb_t", "wb_t_dendf"},
                        {" fadjust=hotelling", "wb_t_hotelling", "wb_t_hotelling_dendf"},
                        {" FADJUST=Hot", "wb_t_hotelling", "wb_t_hotelling_dendf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto tables = tension_tests(c.options);
    for (const auto& t : tables) {
      SCOPED_TRACE(t.name());
      const size_t row = 0;
      ASSERT_EQ(t.row_count(), 1u);
      if (t.name() == "Tests3") {
        ASSERT_EQ(t.text(row, "Effect"), "tension");
      }
      EXPECT_EQ(t.number(row, "NumDF"), ref("wb_t_numdf"));
      EXPECT_EQ(t.number(row, "DenDF"), ref(c.dendf));
      const std::string p = c.prefix;
      EXPECT_NEAR(t.number(row, "FValue"), ref(p + "_f"), 1e-9 * ref(p + "_f"));
      EXPECT_NEAR(t.number(row, "ProbF"), ref(p + "_p"), 1e-9 * ref(p + "_p"));
    }
  }
}

// FACTOR multiplies F by the fit information's F factor (element 24); a
// fit without one (KORVEL's) keeps F. On the builder's fit the factor is
// set: F halves, the denominator df stay.
TEST_F(FAdjustment, FactorScalesFByTheFitsFactor) {
  const auto plain = tension_tests("");
  const auto factor = tension_tests(" fadjust=factor");
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(factor[i].number(0, "FValue"), plain[i].number(0, "FValue")) << i;
    EXPECT_EQ(factor[i].number(0, "DenDF"), plain[i].number(0, "DenDF")) << i;
  }

  // The Kenward-Roger fit: pbkrtest's data and its adjusted covariance.
  auto f = kelvorin_test::load_fitted_model(kelvorin_test::PostfitFit::kOatsKRSat);
  f.covariance = f.reference.at("kr_covariance");
  std::vector<double> fvalue;
  std::vector<double> dendf;
  std::vector<double> p;
  for (const int32_t mode : {kFAdjustNone, kFAdjustFactor}) {
    kelvorin_test::BuildRequest request;
    request.statements = "test Variety / htype=3;";
    ASSERT_EQ(kelvorin_test::build_fitted_model(session(), f, request,
                                                [&](EngineContext* ctx) {
                                                  ctx->f_adjust_mode = mode;
                                                  ctx->model->fit_info->values[24] = 0.5;
                                                  ctx->methods->run_statements(ctx, nullptr);
                                                }),
              0);
    const auto t = kelvorin_test::captured_document(session()).table("Tests3");
    fvalue.push_back(t.number(0, "FValue"));
    dendf.push_back(t.number(0, "DenDF"));
    p.push_back(t.number(0, "ProbF"));
  }
  EXPECT_NEAR(fvalue[1], 0.5 * fvalue[0], 1e-12 * fvalue[0]);
  EXPECT_EQ(dendf[1], dendf[0]);
  // R: pf(0.5 * F, 2, DenDF, lower.tail = FALSE) of the Kenward-Roger test
  // (F 1.3366929721589025 on 2 and 9.9782874191410329 df).
  EXPECT_NEAR(fvalue[0], 1.3366929721589025, 1e-9);
  EXPECT_NEAR(p[1], 0.53407684345666329, 1e-9);
}

// FADJUST= takes one of its words; another is a syntax error naming them.
TEST_F(FAdjustment, UnknownWordIsRefused) {
  EXPECT_EQ(qor::run_program(session(),
                             "proc korvel data=ref.warpbreaks_lm fadjust=double;\n"
                             "  class wool;\n"
                             "  model breaks = wool;\n"
                             "run;\n"),
            1);
  bool named = false;
  for (const auto& m : log().messages()) {
    named = named || m.text.find("NONE, HOTELLING or FACTOR") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

}  // namespace
