// The messages of the ESTIMATE statement and its options, each with the
// case that issues it and what the statement then does: an effect the model
// lacks (505/74), a cumulative model without intercept (505/275), rows that
// cannot be formed (505/226, after the message of what is wrong); DF= over posterior samples
// (505/737) or under asymptotic inference (505/467 naming the procedure, 505/468 without one);
// TESTVALUE= over posterior samples (505/706) or with a multinomial response
// (505/707); CATEGORY= of a single response (505/309), a category the
// response lacks (505/310), a multinomial response without CATEGORY=
// (505/311, once per BY group).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/message_numbers.h"
#include "qorhost/step.h"
#include "store/analysis_state.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::PostfitFit;

class EstimateMessages : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("estmsg_");
  }
  size_t said(int number) const { return log().count(kMessageGroupEngine, number); }
};

struct MessageCase {
  const char* what;
  PostfitFit fit;
  const char* statements;
  int message;
  size_t times;                       // new messages of that number
  size_t estimate_tables;             // Estimates tables written
  bool no_intercept = false;          // the model's no-intercept flag set
  bool asymptotic_no_caller = false;  // asymptotic inference, no calling procedure
};

TEST_F(EstimateMessages, EachMessageWithItsCase) {
  const MessageCase cases[] = {
      {"effect not in the model", PostfitFit::kOatsKRSat,
       "estimate 'x' nosuch 1; estimate 'y' nitro 1;", 74, 1, 1},
      {"cumulative model without intercept", PostfitFit::kCumulativeLogit,
       "estimate 'x' infl 1 -1 0;", 275, 1, 0, true},
      {"DF= over posterior samples", PostfitFit::kGibbsSamples, "estimate 'x' x 1 / df=5;", 737, 1,
       1},
      // (A context without a calling procedure has no output tables.)
      {"DF= under asymptotic inference without a procedure", PostfitFit::kOatsKRSat,
       "estimate 'x' nitro 1 / df=5;", 468, 1, 0, false, true},
      {"TESTVALUE= over posterior samples", PostfitFit::kGibbsSamples,
       "estimate 'x' x 1 / testvalue=2;", 706, 1, 1},
      {"TESTVALUE= of a multinomial response", PostfitFit::kCumulativeLogit,
       "estimate 'x' infl 1 -1 0 / testvalue=1;", 707, 1, 1},
      {"CATEGORY= of a single response", PostfitFit::kOatsKRSat,
       "estimate 'x' nitro 1 / category=all;", 309, 1, 1},
      {"CATEGORY= naming no category", PostfitFit::kCumulativeLogit,
       "estimate 'x' infl 1 -1 0 / category=('9');", 310, 1, 0},
      {"multinomial without CATEGORY=", PostfitFit::kCumulativeLogit,
       "estimate 'x' infl 1 -1 0; estimate 'y' infl 1 0 -1;", 311, 1, 2},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = said(c.message);
    kelvorin_test::BuildRequest request;
    request.statements = c.statements;
    kelvorin_test::build_fitted_model(session(), kelvorin_test::load_fitted_model(c.fit), request,
                                      [&](EngineContext* ctx) {
                                        ModelDescription* md = ctx->model->design->model;
                                        const uint8_t flags = md->coding_flags;
                                        if (c.no_intercept) md->coding_flags |= kCodingNoIntercept;
                                        if (c.asymptotic_no_caller) {
                                          ctx->asymptotic = 1;
                                          ctx->caller = nullptr;
                                        }
                                        ctx->methods->run_statements(ctx, nullptr);
                                        md->coding_flags = flags;
                                      });
    EXPECT_EQ(said(c.message) - before, c.times);
    EXPECT_EQ(kelvorin_test::captured_document(session()).tables("Estimates").size(),
              c.estimate_tables);
  }
}

// The messages' arguments name what they are about.
TEST_F(EstimateMessages, ArgumentsNameTheStatementAndWhatIsWrong) {
  const auto oats = kelvorin_test::load_fitted_model(PostfitFit::kOatsKRSat);
  // An effect the model does not have is an error: its step ends with it.
  kelvorin_test::BuildRequest request;
  request.statements = "estimate 'x' nosuch 1;";
  int32_t status = -1;
  EXPECT_EQ(kelvorin_test::build_fitted_model(
                session(), oats, request,
                [&](EngineContext* ctx) { status = ctx->methods->run_statements(ctx, nullptr); }),
            1);
  ASSERT_EQ(status, 11);
  ASSERT_FALSE(message_args(kMessageGroupEngine, 74).empty());
  EXPECT_EQ(message_args(kMessageGroupEngine, 74).back(),
            (std::vector<std::string>{"nosuch", "ESTIMATE"}));

  const auto polr = kelvorin_test::load_fitted_model(PostfitFit::kCumulativeLogit);
  kelvorin_test::run_statements_on_fit(session(), polr,
                                       "estimate 'x' infl 1 -1 0 / category=('9');");
  ASSERT_FALSE(message_args(kMessageGroupEngine, 310).empty());
  EXPECT_EQ(message_args(kMessageGroupEngine, 310).back(),
            (std::vector<std::string>{"9", "sat", "ESTIMATE"}));
  kelvorin_test::run_statements_on_fit(session(), polr, "estimate 'x' infl 1 -1 0;");
  ASSERT_FALSE(message_args(kMessageGroupEngine, 311).empty());
  EXPECT_EQ(message_args(kMessageGroupEngine, 311).back(),
            (std::vector<std::string>{"ESTIMATE", "sat"}));
}

// Rows that cannot be formed: a bracket of wool*tension with one level
// value where two are needed. The statement ends with 505/226 and switches
// ESTIMATE off for the BY group; the other statements run.
TEST_F(EstimateMessages, RowsThatCannotBeFormedEndTheStatement) {
  const size_t before = said(226);
  qor::run_program(session(),
                   "proc korvel data=ref.warpbreaks_lm;\n"
                   "  class wool tension;\n"
                   "  model breaks = wool tension wool*tension;\n"
                   "  estimate 'x' wool*tension [1, 1] [-1, 2];\n"
                   "  estimate 'A-B' wool 1 -1;\n"
                   "  lsmeans wool;\n"
                   "run;\n");
  EXPECT_EQ(said(226) - before, 1u);
  const auto doc = kelvorin_test::captured_document(session());
  EXPECT_FALSE(doc.has_table("Estimates"));
  EXPECT_TRUE(doc.has_table("LSMeans"));
}

// DF= under the asymptotic inference of KORVEL's Poisson fit: 505/467 names
// the statement and the procedure, and the statement keeps its z test.
TEST_F(EstimateMessages, DfUnderAsymptoticInferenceNamesTheProcedure) {
  const size_t before = said(467);
  EXPECT_EQ(qor::run_program(session(),
                             "proc korvel data=ref.insectsprays_poisson;\n"
                             "  class spray;\n"
                             "  model count = spray / dist=poisson;\n"
                             "  estimate 'A-B' spray 1 -1 0 0 0 0 / df=5;\n"
                             "run;\n"),
            0);
  ASSERT_EQ(said(467) - before, 1u);
  EXPECT_EQ(message_args(kMessageGroupEngine, 467).back(),
            (std::vector<std::string>{"ESTIMATE", "KORVEL"}));
  const auto t = kelvorin_test::captured_document(session()).table("Estimates");
  EXPECT_TRUE(t.has_column("zValue"));
  EXPECT_FALSE(t.has_column("DF"));
}

}  // namespace
