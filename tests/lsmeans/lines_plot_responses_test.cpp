// The lines plot of a multinomial response, on the builder's housing fits
// (sat = infl type cont, sat coded 1, 2, 3): a cumulative response gets one "_LevMean<c>"
// column per response level but the last, each the mean's category
// estimate (inverse-linked on the mean scale), named by "_LevName<c>"; a
// generalized logit's pass gets "_LevMean1", the request's estimate, named
// by the pass's category. The width counts the response levels of a
// cumulative response with 275 in place of 325.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/fit/fit_quantities.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/services.h"
#include "inference/estimate_work.h"
#include "inference/inference_record.h"
#include "lsmeans/lines_plot.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;

class LinesPlotResponses : public kelvorin_test::HostFixture {};

// Finds an effect by its exact name. The length-limited compare accepts a longer name that starts
// the same way, so the terminator check is what keeps "c" from matching "cont"; it is evaluated
// after the characters before it have matched. Gives the first match, or null when there is none,
// so callers test the result before using it.
const ModelEffect* effect_named(const ModelDescription* md, const char* name) {
  for (int32_t i = 0; i < md->effect_count; ++i) {
    if (std::strncmp(md->effects[i].name, name, std::strlen(name)) == 0 &&
        md->effects[i].name[std::strlen(name)] == '\0') {
      return &md->effects[i];
    }
  }
  return nullptr;
}

// Inverse of the logit link, for working out the expected mean-scale columns by hand: 0.1 becomes
// about 0.525 and -0.5 about 0.378.
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// One fit with what the plot should show for it. The outer index of level_means is the sorted row
// and the inner one the level column, so level_means[0] belongs to the mean with the largest
// estimate, input 1.
struct Case {
  PostfitFit fit;
  uint8_t ilink;
  int32_t category;  // the generalized logit's pass category, -1 none
  std::vector<std::string> level_names;
  std::vector<std::vector<double>> level_means;  // by sorted row, each column
  int32_t width;
};

TEST_F(LinesPlotResponses, LevelColumnsByResponseKind) {
  // Three means of infl, estimates 0.3, 0.9, -0.2 (sorted: 1, 0, 2); the
  // cumulative category estimates are two blocks of three, block c at 3c.
  const std::vector<double> estimates = {0.3, 0.9, -0.2};
  // Input mean i has its value for block c at 3c + i. Sorted row 0 is input 1, so it reads entries
  // 1 and 4, giving the 0.1 and 2.0 expected first below.
  const std::vector<double> categories = {-0.5, 0.1, -1.0, 1.5, 2.0, 1.2};
  // Expected widths: one level variable, two lines and three response levels give 25 * 6 + 275 =
  // 425 for the cumulative fits; the generalized logit has 25 * 3 + 325 = 400. Category 2 counts
  // from zero, so its name is "3", and its means are the request's estimates in sorted order
  // rather than the category values.
  const Case cases[] = {
      {PostfitFit::kCumulativeLogit,
       0,
       -1,
       {"1", "2"},
       {{0.1, 2.0}, {-0.5, 1.5}, {-1.0, 1.2}},
       25 * (1 + 2 + 3) + 275},
      {PostfitFit::kCumulativeLogit,
       1,
       -1,
       {"1", "2"},
       {{logistic(0.1), logistic(2.0)},
        {logistic(-0.5), logistic(1.5)},
        {logistic(-1.0), logistic(1.2)}},
       25 * (1 + 2 + 3) + 275},
      {PostfitFit::kGeneralizedLogit, 0, 2, {"3"}, {{0.9}, {0.3}, {-0.2}}, 25 * (1 + 2) + 325},
  };
  for (const Case& c : cases) {
    // Combines both settings into a distinct trace number for each case: -10, -9 and 20.
    SCOPED_TRACE(static_cast<int>(c.ilink) + 10 * c.category);
    const kelvorin_test::FittedModelFixture f = kelvorin_test::load_fitted_model(c.fit);
    // The plot call runs inside the callback, while the fitted context exists. A failed ASSERT
    // there leaves the callback but not the test body, so the build status is asserted separately.
    ASSERT_EQ(kelvorin_test::build_fitted_model(
                  session(), f, {},
                  [&](EngineContext* ctx) {
                    fit_quantity_ensure(ctx, kCodeHermite, true);
                    AnalysisState* as = ctx->analysis;
                    ASSERT_NE(as, nullptr);
                    ModelDescription* md = as->model_description;
                    const ModelEffect* e = effect_named(md, "infl");
                    ASSERT_NE(e, nullptr);
                    ASSERT_GE(as->response_var, 0);
                    const ModelVariable& sat = md->class_vars[as->response_var];
                    ASSERT_EQ(sat.level_count, 3);
                    OutputTable table{};
                    table.parent = ctx->caller->output;
                    table.path = wqStringFromText("Stat.Test", 9);
                    OutputTable* saved = as->out_table;
                    // The output table is local to the callback, so the saved pointer has to go
                    // back before the callback ends. The ASSERTs all come before this swap, and
                    // the plot call is checked with EXPECT, so a failed check cannot skip the
                    // restore.
                    as->out_table = &table;

                    // The request, display and work structures take raw pointers into these local
                    // vectors, which therefore have to stay alive and unresized until the plot
                    // call returns.
                    std::vector<double> est = estimates;
                    std::vector<int32_t> kept = {0, 1, 2};
                    // At alpha 0.05 only inputs 0 and 2 do not differ, which is what the hand-made
                    // lines below say too. With no disagreement there is no note, and so no note
                    // column adding 25 to the expected width.
                    std::vector<double> p = {0.01, 0.30, 0.01};  // (0,1) (0,2) (1,2)
                    MultCompRequest mc{};
                    mc.estimate_count = 3;
                    mc.comparison_count = 3;
                    mc.family = -1;
                    mc.alpha = 0.05;
                    mc.estimates = est.data();
                    mc.kept_index = kept.data();
                    mc.adjusted_p = p.data();
                    // Sorted 1, 0, 2: 1 alone, 0 and 2 share a line.
                    std::vector<int32_t> order = {1, 0, 2};
                    // Indexed by sorted position: the last position that shares a line with it.
                    // Position 0 reaches only itself, while positions 1 and 2 both reach 2,
                    // matching the segments 0-0 and 1-2.
                    std::vector<int32_t> reach = {0, 2, 2};
                    std::vector<LineSegment> segments = {{1, 0, 0, 'A'}, {2, 1, 2, 'B'}};
                    LinesDisplay d{};
                    d.column_count = 2;
                    d.order = order.data();
                    d.reach = reach.data();
                    d.segments = segments.data();
                    d.segment_count = 2;
                    std::vector<double> vec = categories;
                    // Three rows of coefficients, one per mean, all left at zero. The nonzero
                    // values expected in the plot therefore have to come from the request's
                    // estimates or the category estimates, not from these rows.
                    std::vector<double> rows(static_cast<size_t>(3 * md->column_count), 0.0);
                    LBlock block{md, 3, 0, rows.data()};
                    InferenceRecord record{};
                    // Set for the generalized logit too, whose expected column differs from these
                    // values, so that case also shows that the request's estimates are used
                    // instead.
                    record.estimate_vec = vec.data();
                    EstimateWork work{};
                    work.kind = kKindLsmeans;
                    work.alpha = 0.05;
                    work.ilink = c.ilink;
                    work.infer = &record;
                    work.lblock = &block;
                    // Tukey's adjusted pairs: the plot names the comparison.
                    work.adjusted = 1;
                    work.adjust_code = Adjustment::FamilyDefault;
                    EXPECT_EQ(lsmeans_lines_plot(ctx, &work, &mc, &d, e, c.category), 0);
                    as->out_table = saved;
                  }),
              0);
    const kelvorin_test::DocumentView doc = kelvorin_test::captured_document(session());
    const kelvorin_test::TableView t = doc.table("LSMLinePhantom");
    ASSERT_EQ(t.row_count(), 3u);
    // The level columns replace the single mean column for both kinds of response.
    EXPECT_FALSE(t.has_column("_LSMean"));
    for (size_t col = 0; col < c.level_names.size(); ++col) {
      const std::string n = std::to_string(col + 1);
      const qor::output::Value* name = t.dynamic("_LevName" + n);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->as_text(), c.level_names[col]);
      for (size_t r = 0; r < 3; ++r) {
        EXPECT_NEAR(t.number(r, "_LevMean" + n), c.level_means[r][col], 1e-15) << r;
      }
    }
    // The column after the last expected one must be absent: "_LevMean3" for the cumulative fits,
    // where three levels have two functions, and "_LevMean2" for a generalized logit pass.
    EXPECT_FALSE(t.has_column("_LevMean" + std::to_string(c.level_names.size() + 1)));
    // Mean numbers count from one in input order, so input 1, first after sorting, shows 2.
    EXPECT_EQ(t.number(0, "_LSMeanNumber"), 2.0);
    EXPECT_EQ(t.text(0, "_Class1"), "Low") << "infl levels High, Low, Medium";
    const qor::output::Value* width = t.dynamic("_Width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->as_number(), c.width);
    const qor::output::Value* comp = t.dynamic("comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->as_text(), "Tukey");
  }
}

// A constructed effect marked for the lines (collection(tension) on
// warpbreaks): its "_Class1" column (template "Var", dynamic "le->printeft"
// 1 for a member of the effect) holds the effect's text of each mean, in
// sorted order, and "_ClassName1" its name. A pair that differs but shares a
// line is listed in "Note1" after the text saying so.
TEST_F(LinesPlotResponses, ConstructedEffectColumns) {
  kelvorin_test::FittedModelFixture f;
  f.name = "lines_collection";
  f.data = "warpbreaks_data";
  // With order=data the levels follow their first appearance, L, M, H, so input means 0, 1 and 2
  // are those levels. Alphabetical order would give H, L, M and break the texts expected at the
  // end.
  f.statements = "class tension(order=data); effect c = collection(tension); model breaks = c;";
  f.linear_model = 1;
  f.sample_based = 1;
  f.mse = std::nan("");
  f.nobs = 54;
  f.samples = kelvorin_test::read_reference_csv("sampleplots/tension_samples.csv").rows;
  f.percentiles = {0.025, 0.5, 0.975};
  // Declared outside the callback because the row checks at the end of the test use the estimates
  // and the order again.
  std::vector<double> est = {20.0, 30.0, 25.0};
  std::vector<int32_t> order = {1, 2, 0};
  ASSERT_EQ(kelvorin_test::build_fitted_model(
                session(), f, {},
                [&](EngineContext* ctx) {
                  // Comes before the reads below, which check that the constructed effect, its
                  // text and the output table are in place. Unlike the test above, this one writes
                  // to the table already set in the analysis state; the matching end call follows
                  // the plot.
                  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
                  AnalysisState* as = ctx->analysis;
                  ModelDescription* md = as->model_description;
                  ASSERT_EQ(md->constructed_count, 1);
                  ASSERT_NE(as->ce_text, nullptr);
                  ASSERT_NE(as->out_table, nullptr);
                  const ModelEffect* e = effect_named(md, "c");
                  ASSERT_NE(e, nullptr);
                  std::vector<int32_t> kept = {0, 1, 2};
                  // (1,2) differs although 1 and 2 share a line: the one pair of Note1.
                  std::vector<double> p = {0.01, 0.01, 0.02};  // (0,1) (0,2) (1,2)
                  MultCompRequest mc{};
                  mc.estimate_count = 3;
                  mc.comparison_count = 3;
                  mc.family = -1;
                  mc.alpha = 0.05;
                  mc.estimates = est.data();
                  mc.kept_index = kept.data();
                  mc.adjusted_p = p.data();
                  // Sorted 1, 2, 0: 1 and 2 share a line, 0 alone.
                  std::vector<int32_t> reach = {1, 1, 2};
                  std::vector<LineSegment> segments = {{1, 0, 1, 'A'}, {2, 2, 2, 'B'}};
                  LinesDisplay d{};
                  d.column_count = 2;
                  d.order = order.data();
                  d.reach = reach.data();
                  d.segments = segments.data();
                  d.segment_count = 2;
                  std::vector<int32_t> maps = {1, 1};  // lines, this effect
                  InferenceRecord record{};
                  EstimateWork work{};
                  work.kind = kKindLsmeans;
                  work.alpha = 0.05;
                  work.infer = &record;
                  work.level_map_lines = &maps[0];
                  work.level_map_4 = &maps[1];
                  EXPECT_EQ(lsmeans_lines_plot(ctx, &work, &mc, &d, e, -1), 0);
                  stmt_processing_end(ctx);
                }),
            0);
  const kelvorin_test::DocumentView doc = kelvorin_test::captured_document(session());
  const kelvorin_test::TableView t = doc.table("LSMLinePhantom");
  ASSERT_EQ(t.row_count(), 3u);
  const qor::output::Value* npair1 = t.dynamic("npair1");
  ASSERT_NE(npair1, nullptr);
  // The one disagreeing pair is inputs 1 and 2, listed from one as (2,3). No pair is without a
  // common line yet not different, so there is no second note.
  EXPECT_EQ(npair1->as_number(), 1.0);
  const qor::output::Value* note = t.dynamic("Note1");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->as_text(), "These pairs share a line although they differ significantly: (2,3)");
  EXPECT_EQ(t.dynamic("Note2"), nullptr);
  const qor::output::Value* name = t.dynamic("_ClassName1");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->as_text(), "c");
  const qor::output::Column& col = t.column("_Class1");
  EXPECT_EQ(col.template_name, "Var");
  // Starts false so that a column lacking the dynamic fails the check, just as one with a value
  // other than 1 does.
  bool member = false;
  for (const qor::output::Dynamic& dy : col.dynamics) {
    if (dy.name == "le->printeft") member = dy.value.as_number() == 1.0;
  }
  EXPECT_TRUE(member);
  // The level letters in sorted order 1, 2, 0. They are searched for within the cell because the
  // effect's text may hold more than the level.
  const char* texts[] = {"M", "H", "L"};
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_NE(t.text(r, "_Class1").find(texts[r]), std::string::npos) << t.text(r, "_Class1");
    // Goes from sorted row to input mean through order, so the rows should read 30, 25, 20.
    EXPECT_EQ(t.number(r, "_LSMean"), est[static_cast<size_t>(order[r])]);
  }
}

}  // namespace
