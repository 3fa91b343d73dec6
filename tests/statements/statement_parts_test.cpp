// Classification and checks of parsed statements, begin statement processing,
// insert effect and the row labels of parameters and levels.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "qorhost/output/output_system.h"
#include "tests/statements/statement_model.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;
using kelvorin_test::StatementModel;

// Holds the fitted model by value, so the design pointer given to the engine stays valid for the
// whole test body. Tests that alter model_ do so before begin(), because the parameter count and
// buffer sizes are worked out from the model at that point.
class StatementParts : public HostFixture {
 protected:
  // The design must be attached before stmt_processing_begin, which returns 3 without a model. The
  // check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  EngineContext* begin(const char* procedure = "TESTPROC") {
    EngineContext* ctx = start_engine();
    kelvorin_test::name_caller(ctx, procedure);
    ctx->model->design = &model_.ds;
    EXPECT_EQ(stmt_processing_begin(ctx, 0), 0);
    return ctx;
  }
  // A statement node as the parser leaves it: keyword, slots, stamp in slot 1.
  StatementNode* node(const char* keyword, bool stamped = true) {
    // Both blocks come zeroed from the task pool, so option bits and slot values start clear and a
    // test sets just the bits it is about. Nothing here frees them.
    auto* n = static_cast<StatementNode*>(
        session().task_pool()->allocate(sizeof(StatementNode), kAllocZeroed));
    auto* slots = static_cast<StatementOptionSlot*>(
        session().task_pool()->allocate(4 * sizeof(StatementOptionSlot), kAllocZeroed));
    // The keyword field is blank-padded and carries no terminator. The copy below is unchecked, so
    // a test keyword must not be longer than the field.
    std::memset(n->keyword, ' ', sizeof(n->keyword));
    std::memcpy(n->keyword, keyword, std::strlen(keyword));
    n->options = slots;
    n->slot_count = 4;
    // Slot 1 decides whether a statement counts as stamped; the unstamped form is an ordinary
    // missing value, not zero.
    slots[1].value = stamped ? 13165.0 : missing::ordinary();
    return n;
  }
  StatementModel model_;
};

// --- classification -----------------------------------------------------------------

struct ClassifyCase {
  const char* keyword;
  bool stamped;
  int32_t kind;
  int32_t counted_kind;  // the kind whose counter moves, 0 for none
  // Length of the part of the keyword that matched, not of the keyword given: TESTING matches as
  // TEST and gives 4, LSMEAN gives 6. It is 0 when nothing in the table matches.
  int32_t name_length;
};

// Matching a keyword and accepting the statement are separate results. An ESTIMATE without a stamp
// still moves its counter, reports its switch and leaves the length 8, but returns no kind and a
// blank name. EFFECT is too short to match EFFECTPLOT, so it moves no counter at all.
TEST_F(StatementParts, ClassificationComparesKeywordPrefixesInTableOrder) {
  const ClassifyCase cases[] = {
      {"TEST", true, kKindTest, kKindTest, 4},
      {"TESTING", true, kKindTest, kKindTest, 4},
      {"LSMEANS", true, kKindLsmeans, kKindLsmeans, 7},
      {"LSMEAN", true, kKindLsmeans, kKindLsmeans, 6},
      {"LSMESTIMATE", true, kKindLsmestimate, kKindLsmestimate, 11},
      {"ESTIMATE", true, kKindEstimate, kKindEstimate, 8},
      {"ESTIMATE", false, kKindNone, kKindEstimate, 8},
      {"SLICE", true, kKindSlice, kKindSlice, 5},
      {"SCORE", true, kKindScore, kKindScore, 5},
      {"EFFECTPLOT", true, kKindEffectplot, kKindEffectplot, 10},
      {"CODE", true, kKindCode, kKindCode, 4},
      {"SHOW", true, kKindShow, kKindShow, 4},
      {"EFFECT", true, kKindNone, kKindNone, 0},
      {"PERFORMANCE", false, kKindNone, kKindNone, 0},
  };
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + (c.stamped ? " stamped" : " unstamped"));
    // All cases share one analysis state, so the counters and the name length are cleared before
    // each case; otherwise the second TEST case would find a count of 2.
    std::memset(as->stmt_count, 0, sizeof(as->stmt_count));
    as->stmt_name_len = 0;
    uint8_t* flag = nullptr;
    EXPECT_EQ(stmt_classify(ctx, node(c.keyword, c.stamped), 1, &flag), c.kind);
    // Every counter is looked at, so a keyword that moved the counter of a second kind would show
    // up as well. Counters are reached through kStmtCountIndex, since a kind number is not itself
    // a position in the array.
    for (int32_t k = 1; k <= kKindCount; ++k) {
      EXPECT_EQ(as->stmt_count[kStmtCountIndex[k]], k == c.counted_kind ? 1 : 0) << "kind " << k;
    }
    EXPECT_EQ(as->stmt_name_len, c.name_length);
    // The switch is reported for any matched keyword, even when the returned kind is none. Where
    // nothing matches, the pointer is left unchecked.
    if (c.counted_kind != kKindNone) {
      EXPECT_EQ(flag, &as->kind_off[kKindOffIndex[c.counted_kind]]);
    }
    // The name field has a fixed width and is filled with blanks, so the string is built with an
    // explicit size and compared over the full width, padding included.
    const std::string name(as->stmt_name, kStmtNameSize);
    const std::string expected =
        c.kind != kKindNone ? std::string(c.keyword).substr(0, c.name_length) : "";
    EXPECT_EQ(name, expected + std::string(kStmtNameSize - expected.size(), ' '));
  }
}

// The counter and the reported switch do not depend on whether the kind is still on; only the
// returned kind does. Callers can therefore tell how many statements appeared even after the first
// one switched its kind off.
TEST_F(StatementParts, ASwitchedOffKindIsCountedButClassifiesAsNone) {
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  as->kind_off[kKindOffIndex[kKindEstimate]] = 1;
  uint8_t* flag = nullptr;
  EXPECT_EQ(stmt_classify(ctx, node("ESTIMATE"), 1, &flag), kKindNone);
  EXPECT_EQ(flag, &as->kind_off[kKindOffIndex[kKindEstimate]]);
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindEstimate]], 1);
  // With 0 as the third argument the statement is classified without being counted, and a null
  // pointer is accepted in place of the switch address.
  EXPECT_EQ(stmt_classify(ctx, node("TEST"), 0, nullptr), kKindTest);
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindTest]], 0);
}

TEST_F(StatementParts, StampNeedsTheIntegerPart13165) {
  // The fraction is cut off before the comparison, so 13165.75 passes, while the sign matters and
  // -13165 fails. A missing value must be refused too.
  const std::pair<double, bool> cases[] = {{13165.0, true},  {13165.75, true},
                                           {13166.0, false}, {-13165.0, false},
                                           {0.0, false},     {missing::ordinary(), false}};
  for (const auto& [value, stamped] : cases) {
    StatementNode* n = node("TEST");
    n->options[1].value = value;
    EXPECT_EQ(stmt_has_stamp(n), stamped) << value;
  }
  // The stamp is still in memory in slot 1, but a slot count of 1 covers slot 0 alone. The count
  // has to be tested before the slot is read.
  StatementNode* no_slots = node("TEST");
  no_slots->slot_count = 1;
  EXPECT_FALSE(stmt_has_stamp(no_slots));
}

// --- checks -----------------------------------------------------------------------------

TEST_F(StatementParts, UnderQpoWithNoprintOnlyScoreAndCodeRunSilently) {
  // stmt_check returns 0 when the statement may run and 1 when it is to be skipped. The procedure
  // name matters here, so begin() is given QPO instead of the default name.
  EngineContext* ctx = begin("QPO");
  ctx->noprint = 1;
  uint8_t o1 = 0, o2 = 0, o3 = 0;
  for (int32_t kind = 1; kind <= kKindCount; ++kind) {
    const int32_t expected = kind == kKindScore || kind == kKindCode ? 0 : 1;
    EXPECT_EQ(stmt_check(ctx, node("X"), kind, &o1, &o2, &o3), expected) << kind;
  }
  // The same context is used again with the option cleared: the earlier refusals must leave
  // nothing behind that blocks EFFECTPLOT. The message search covers the whole test, so it also
  // shows that the refusal in the loop was silent.
  ctx->noprint = 0;
  EXPECT_EQ(stmt_check(ctx, node("X"), kKindEffectplot, &o1, &o2, &o3), 0);
  EXPECT_EQ(log().find(kMessageGroupEngine, kMsgEffectPlotNoPrint).size(), 0u);
}

TEST_F(StatementParts, NoprintSkipsAllButScoreAndCodeWithOneNoteEach) {
  EngineContext* ctx = begin();
  ctx->noprint = 1;
  uint8_t o1 = 0, o2 = 0, o3 = 0;
  // LSMEANS gets the graphics note because its plot bit is set, whereas EFFECTPLOT has a note of
  // its own and needs no bit. Each of the two is checked twice, and the single message found for
  // each at the end shows that the repeats are refused without another note.
  StatementNode* plots = node("LSMEANS");
  plots->option_bits[2] = 0x02;  // plots asked for
  EXPECT_EQ(stmt_check(ctx, plots, kKindLsmeans, &o1, &o2, &o3), 1);
  EXPECT_EQ(stmt_check(ctx, plots, kKindLsmeans, &o1, &o2, &o3), 1);
  EXPECT_EQ(stmt_check(ctx, node("EFFECTPLOT"), kKindEffectplot, &o1, &o2, &o3), 1);
  EXPECT_EQ(stmt_check(ctx, node("EFFECTPLOT"), kKindEffectplot, &o1, &o2, &o3), 1);
  EXPECT_EQ(stmt_check(ctx, node("SCORE"), kKindScore, &o1, &o2, &o3), 0);
  EXPECT_EQ(stmt_check(ctx, node("CODE"), kKindCode, &o1, &o2, &o3), 0);
  EXPECT_EQ(stmt_check(ctx, node("SHOW"), kKindShow, &o1, &o2, &o3), 1);
  EXPECT_EQ(log().find(kMessageGroupThreads, kMsgGraphicsWithNoPrint).size(), 1u);
  EXPECT_EQ(log().find(kMessageGroupEngine, kMsgEffectPlotNoPrint).size(), 1u);
}

// One combination of the two switches, with the message, the worst status and the state of
// ctx->graphics expected after the check.
struct GraphicsCase {
  uint8_t output_off;
  uint8_t graphics_option;
  int32_t message_group;  // 0: no message
  int32_t message;
  int32_t worst;
  uint8_t graphics_after;
};

// The statement itself runs in every case; what changes is whether ctx->graphics survives. With
// output_off set, a graphics_option of 1 keeps the plots and 0 drops them with a warning (worst
// status 4). With output_off clear, a graphics_option of 1 drops them with a note that leaves the
// status at 0.
TEST_F(StatementParts, GraphicsOffOrSuppressedRunTheStatementWithoutPlots) {
  const GraphicsCase cases[] = {
      {0, 0, 0, 0, 0, 1},
      {1, 1, 0, 0, 0, 1},
      {1, 0, kMessageGroupThreads, kMsgGraphicsOff, 4, 0},
      {0, 1, kMessageGroupEngine, kMsgPlotsSuppressed, 0, 0},
  };
  for (const GraphicsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.output_off) << int(c.graphics_option));
    EngineContext* ctx = begin();
    // The caller has no output object here, so the value set by hand stands in for the host's
    // setting.
    ctx->output_off = c.output_off;
    ctx->graphics_option = c.graphics_option;
    ctx->graphics = 1;
    uint8_t o1 = 0, o2 = 0, o3 = 0;
    StatementNode* est = node("ESTIMATE");
    est->option_bits[3] = 0x02;  // plots asked for
    // Messages are counted as a difference from this point, so anything logged by an earlier case
    // does not matter.
    const size_t before = c.message_group != 0 ? log().find(c.message_group, c.message).size() : 0;
    EXPECT_EQ(stmt_check(ctx, est, kKindEstimate, &o1, &o2, &o3), 0);
    // The second check must not log again: the count below grows by one for the two calls
    // together.
    EXPECT_EQ(stmt_check(ctx, est, kKindEstimate, &o1, &o2, &o3), 0);
    if (c.message_group != 0) {
      EXPECT_EQ(log().find(c.message_group, c.message).size(), before + 1);
    }
    EXPECT_EQ(ctx->worst_status, c.worst);
    EXPECT_EQ(ctx->graphics, c.graphics_after);
  }
}

TEST_F(StatementParts, TheHostsGraphicsSettingIsAskedOfTheOutputObject) {
  EngineContext* ctx = begin();
  // With an output object present, stmt_check fills ctx->output_off from the host's setting
  // itself, so this test never sets that field.
  ctx->caller->output = session().output().procedure_object();
  ctx->graphics = 1;
  uint8_t o1 = 0, o2 = 0, o3 = 0;
  StatementNode* est = node("ESTIMATE");
  est->option_bits[3] = 0x02;  // plots asked for
  EXPECT_EQ(stmt_check(ctx, est, kKindEstimate, &o1, &o2, &o3), 0);
  EXPECT_EQ(ctx->output_off, 0);
  EXPECT_EQ(ctx->graphics, 1);
  // The setting is changed between two checks on the same context. The second check has to ask
  // again; a value kept from the first would leave output_off at 0 and the plots on.
  session().set_option("GRAPHICS", "off");
  EXPECT_EQ(stmt_check(ctx, est, kKindEstimate, &o1, &o2, &o3), 0);
  EXPECT_EQ(ctx->output_off, 1);
  EXPECT_EQ(ctx->graphics, 0);
  EXPECT_EQ(log().find(kMessageGroupThreads, kMsgGraphicsOff).size(), 1u);
  EXPECT_EQ(ctx->worst_status, 4);
}

// The same bit has different meanings for different kinds: 0x02 in byte 3 asks for plots on
// ESTIMATE but means PLOTS=NONE on LSMEANS and SLICE. The kind passed in, not the keyword of the
// node, selects the layout, which is why an LSMEANS node can be tested as SLICE.
TEST_F(StatementParts, PlotsNoneMeansNoGraphicsAskedFor) {
  StatementNode* est = node("ESTIMATE");
  est->option_bits[3] = 0x02;
  EXPECT_TRUE(stmt_asks_graphics(est, kKindEstimate));
  est->option_bits[5] = 0x04;  // PLOTS=NONE
  EXPECT_FALSE(stmt_asks_graphics(est, kKindEstimate));
  StatementNode* lsm = node("LSMEANS");
  lsm->option_bits[2] = 0x02;
  EXPECT_TRUE(stmt_asks_graphics(lsm, kKindSlice));
  lsm->option_bits[3] = 0x02;  // PLOTS=NONE
  EXPECT_FALSE(stmt_asks_graphics(lsm, kKindSlice));
  // No option bit is set on either node: EFFECTPLOT asks for graphics by its kind alone, and a
  // bare SHOW does not.
  EXPECT_TRUE(stmt_asks_graphics(node("EFFECTPLOT"), kKindEffectplot));
  EXPECT_FALSE(stmt_asks_graphics(node("SHOW"), kKindShow));
}

// --- begin statement processing ------------------------------------------------------------

TEST_F(StatementParts, BeginSizesTheBuffersFromTheModel) {
  EngineContext* ctx = begin();
  const AnalysisState* as = ctx->analysis;
  // One column for the intercept, two each for X and G and four for X*G.
  EXPECT_EQ(as->parm_count, 9);
  // The response cell of the model is null, so no classification variable is the response and the
  // response counts as having one level.
  EXPECT_EQ(as->response_var, -1);
  EXPECT_EQ(as->response_levels, 1);
  EXPECT_EQ(as->default_coding, 1);
  EXPECT_EQ(as->class_value_width, 12);  // G is stored 12 bytes wide
  // One slot of 12 bytes for each of the two classification variables plus one further byte, 25 in
  // all.
  EXPECT_EQ(as->class_text_size, 2 * 12 + 1);
  EXPECT_EQ(as->label_buffer_size, 16 + 1024);
  EXPECT_NE(as->label_buffer, nullptr);
  EXPECT_NE(as->effect_df, nullptr);
  EXPECT_NE(as->effect_df->den_df, nullptr);
  // The lengths and their maxima are two arrays of one entry per classification variable, laid end
  // to end in one block; with two variables the maxima begin two entries in.
  EXPECT_EQ(as->class_text_max, as->class_text_len + 2);
  EXPECT_EQ(as->out_table, nullptr);  // the caller has no output object
}

TEST_F(StatementParts, ParameterCountFollowsTheResponseLayout) {
  struct Case {
    int32_t distribution, link, kind, parms;
  };
  // Four response levels (the response cell designates X, given four levels)
  // and nine design columns.
  const Case cases[] = {{1, 1, 0, 9}, {11, 2, 1, 9 + 4 - 2}, {11, 14, 2, 3 * 9}};
  // Kind 0 has one parameter per design column, 9. Kind 1 adds the response levels and takes off
  // 2, giving 9 + 4 - 2 = 11. Kind 2 repeats all columns for each level but one, giving 3 * 9 =
  // 27.
  for (const Case& c : cases) {
    StatementModel model;
    // Only the count is raised; the level texts of X still have two entries, so this model must
    // not be used to label rows of the further levels.
    model.vars[0].level_count = 4;
    // The response is recognised by where its cell points within the level array: the address of
    // element 0 designates variable 0, which is X.
    model.response_cell[0] = &model.levels[0];
    EngineContext* ctx = start_engine();
    ctx->model->design = &model.ds;
    ctx->distribution = c.distribution;
    ctx->link = c.link;
    ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
    EXPECT_EQ(ctx->analysis->response_var, 0);
    EXPECT_EQ(ctx->analysis->response_levels, 4);
    EXPECT_EQ(ctx->analysis->response_kind, c.kind);
    EXPECT_EQ(ctx->analysis->parm_count, c.parms);
  }
}

TEST_F(StatementParts, TheResponseIsFoundByNameForMultinomialModels) {
  StatementModel model;
  // The response cell stays null, so the name is the only link: the dependent variable now has the
  // name of the second classification variable, which gives index 1 and the two levels of G.
  model.y_desc.name = "G";
  model.y_desc.type = kVarCharacter;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ctx->distribution = 4;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  EXPECT_EQ(ctx->analysis->response_var, 1);
  EXPECT_EQ(ctx->analysis->response_levels, 2);
}

TEST_F(StatementParts, AResponseCellOutsideTheLevelArrayDesignatesNoResponse) {
  StatementModel model;
  // A valid address, but not one inside model.levels. It must not be turned into a variable index;
  // the result is the same as for a null cell.
  int32_t elsewhere = 0;
  model.response_cell[0] = &elsewhere;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  EXPECT_EQ(ctx->analysis->response_var, -1);
  EXPECT_EQ(ctx->analysis->response_levels, 1);
  EXPECT_EQ(ctx->analysis->parm_count, 9);
}

// A response that cannot be found is not an error: begin still returns 0. The single level then
// enters the usual count for this layout, 9 + 1 - 2 = 8 parameters.
TEST_F(StatementParts, AMultinomialResponseNotFoundAmongTheVariablesIsNone) {
  StatementModel model;  // the dependent variable Y is no classification variable
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ctx->distribution = 11;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  EXPECT_EQ(ctx->analysis->response_var, -1);
  EXPECT_EQ(ctx->analysis->response_levels, 1);
  EXPECT_EQ(ctx->analysis->parm_count, 9 + 1 - 2);
}

// A second begin must not allocate again, since callers may already hold pointers into the pool.
// Ending releases the pool and clears the pointers into it, but keeps the analysis state itself.
// The table exists because there is an output object, yet it gets neither parent nor path while
// the caller's prefix is empty.
TEST_F(StatementParts, BeginTwiceKeepsThePoolAndAnOutputObjectWithoutPrefixGivesNoPath) {
  StatementModel model;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ctx->caller->output = session().output().procedure_object();
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  AnalysisState* as = ctx->analysis;
  HostPool* pool = as->pool;
  char* labels = as->label_buffer;
  ASSERT_NE(as->out_table, nullptr);
  EXPECT_EQ(as->out_table->parent, nullptr);
  EXPECT_EQ(as->out_table->path, nullptr);
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  EXPECT_EQ(as->pool, pool);
  EXPECT_EQ(as->label_buffer, labels);
  EXPECT_EQ(stmt_processing_end(ctx), 0);
  EXPECT_EQ(as->pool, nullptr);
  EXPECT_EQ(as->effect_df, nullptr);
  EXPECT_EQ(ctx->analysis, as);
}

// Status 3 is a plain return value, so callers have to test it before they use the analysis state.
TEST_F(StatementParts, WithoutAModelBeginGives3) {
  EngineContext* ctx = start_engine();
  EXPECT_EQ(stmt_processing_begin(ctx, 0), 3);
  EXPECT_EQ(stmt_processing_restart(ctx), 3);
}

// --- insert effect ----------------------------------------------------------------------------

TEST_F(StatementParts, InsertingTheInterceptShiftsEveryEffectAndName) {
  StatementModel model;
  // A (columns 0-1) and B (columns 2-4), with names.
  model.md.effect_count = 2;
  // The order of these copies matters: X is taken from position 1 before that position is
  // overwritten with the copy of X*G.
  model.effects[0] = model.effects[1];
  model.effects[0].first_column = 0;
  model.effects[1] = model.effects[3];
  model.effects[1].first_column = 2;
  model.effects[1].column_count = 3;
  model.md.column_count = 5;
  char n0[] = "A1", n1[] = "A2", n2[] = "B1", n3[] = "B2", n4[] = "B3";
  char* names[] = {n0, n1, n2, n3, n4};
  model.md.parm_names = names;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  // A null effect stands for the intercept, and the last argument asks for the parameter names to
  // be carried along. Statement processing was not begun before this call, yet the analysis state
  // is there afterwards.
  ASSERT_EQ(engine_insert_effect(ctx, nullptr, 0, 1), 0);
  const ModelDescription* md = model.ds.model;
  // The design state now points to a new description, so a pointer to the old one taken before the
  // insertion no longer describes the current model.
  ASSERT_NE(md, &model.md);
  EXPECT_EQ(md->effect_count, 3);
  EXPECT_EQ(md->column_count, 6);
  EXPECT_STREQ(md->effects[0].name, "Intercept");
  EXPECT_EQ(md->effects[0].first_column, 0);
  EXPECT_EQ(md->effects[0].column_count, 1);
  EXPECT_EQ(md->effects[1].first_column, 1);
  EXPECT_EQ(md->effects[2].first_column, 3);
  std::vector<std::string> got;
  for (int j = 0; j < 6; ++j) got.emplace_back(md->parm_names[j]);
  EXPECT_EQ(got, (std::vector<std::string>{"Intercept", "A1", "A2", "B1", "B2", "B3"}));
  EXPECT_EQ(md->parm_labels, nullptr);
  // The caller's description is unchanged and remembered.
  EXPECT_EQ(model.md.effect_count, 2);
  EXPECT_EQ(model.effects[1].first_column, 2);
  EXPECT_EQ(ctx->analysis->saved_description, &model.md);
  EXPECT_EQ(ctx->analysis->parm_count, 6);
  // A second insertion keeps the first description; restart puts it back.
  ModelEffect extra{};
  // The new effect has no first column and position 99 lies past the end, so it is appended: it
  // becomes effect 3 and starts at column 6, the former column count. It brings no names, hence
  // the null entry there.
  extra.column_count = 2;
  ASSERT_EQ(engine_insert_effect(ctx, &extra, 99, 1), 0);
  EXPECT_EQ(model.ds.model->effect_count, 4);
  EXPECT_EQ(model.ds.model->effects[3].first_column, 6);
  EXPECT_EQ(model.ds.model->parm_names[5], std::string("B3"));
  EXPECT_EQ(model.ds.model->parm_names[6], nullptr);
  EXPECT_EQ(ctx->analysis->saved_description, &model.md);
  // Restart goes back across both insertions at once, because the second one did not replace the
  // remembered description. The parameter count is worked out again from it, 5 instead of 8.
  EXPECT_EQ(stmt_processing_restart(ctx), 0);
  EXPECT_EQ(model.ds.model, &model.md);
  EXPECT_EQ(ctx->analysis->parm_count, 5);
}

// Effects before the position keep their columns and those after it move up by the two new
// columns: G from 3 to 5 and X*G from 5 to 7, 11 columns in all. Names move with their columns,
// and the two new columns get null entries, shown here as "-".
TEST_F(StatementParts, InsertPlacesAnEffectBetweenOthers) {
  StatementModel model;  // Intercept 0, X 1-2, G 3-4, X*G 5-8
  char* names[9];
  char texts[9][4];
  for (int j = 0; j < 9; ++j) {
    std::snprintf(texts[j], sizeof(texts[j]), "p%d", j);
    names[j] = texts[j];
  }
  model.md.parm_names = names;
  ModelEffect z{};
  z.column_count = 2;
  z.first_column = 3;  // the caller places it where G began
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ASSERT_EQ(engine_insert_effect(ctx, &z, 2, 1), 0);
  const ModelDescription* md = model.ds.model;
  std::vector<int32_t> firsts;
  for (int i = 0; i < md->effect_count; ++i) firsts.push_back(md->effects[i].first_column);
  EXPECT_EQ(firsts, (std::vector<int32_t>{0, 1, 3, 5, 7}));
  EXPECT_EQ(md->column_count, 11);
  std::vector<std::string> got;
  for (int j = 0; j < 11; ++j) got.emplace_back(md->parm_names[j] ? md->parm_names[j] : "-");
  EXPECT_EQ(got, (std::vector<std::string>{"p0", "p1", "p2", "-", "-", "p3", "p4", "p5", "p6", "p7",
                                           "p8"}));
}

// Position 5 is beyond the empty list and the caller's first column 7 is not taken over: with no
// effect before it, the new one has to start at 0.
TEST_F(StatementParts, AppendingToAModelWithoutEffectsStartsAtColumn0) {
  StatementModel model;
  model.md.effect_count = 0;
  model.md.column_count = 0;
  ModelEffect e{};
  e.first_column = 7;
  e.column_count = 3;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ASSERT_EQ(engine_insert_effect(ctx, &e, 5, 0), 0);
  EXPECT_EQ(model.ds.model->effects[0].first_column, 0);
  EXPECT_EQ(model.ds.model->column_count, 3);
}

TEST_F(StatementParts, ANegativePositionPlacesTheInterceptFirstWithoutOverlap) {
  StatementModel model;
  model.md.effect_count = 3;
  // Copying upwards from the lowest position reads each effect before it is overwritten. X, G and
  // X*G are left, with 2 + 2 + 4 = 8 columns.
  for (int i = 0; i < 3; ++i) model.effects[i] = model.effects[i + 1];
  model.effects[0].first_column = 0;
  model.effects[1].first_column = 2;
  model.effects[2].first_column = 4;
  model.md.column_count = 8;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  // Position -1 acts like 0. The first columns 0, 2 and 4 each move up by one to make room for the
  // intercept in column 0.
  ASSERT_EQ(engine_insert_effect(ctx, nullptr, -1, 1), 0);
  std::vector<int32_t> firsts;
  for (int i = 0; i < 4; ++i) firsts.push_back(model.ds.model->effects[i].first_column);
  EXPECT_EQ(firsts, (std::vector<int32_t>{0, 1, 3, 5}));
}

TEST_F(StatementParts, InsertWithoutNamesLeavesNoNamesThatNoLongerFitTheColumns) {
  StatementModel model;
  char* names[9] = {};
  model.md.parm_names = names;
  model.md.parm_labels = names;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model.ds;
  ctx->store_parm_names = 1;
  // With 0 as the last argument the names are not carried along. The old tables have nine entries
  // and the model now has ten columns, so both are dropped rather than left to be read past their
  // end.
  ASSERT_EQ(engine_insert_effect(ctx, nullptr, 0, 0), 0);
  EXPECT_EQ(model.ds.model->parm_names, nullptr);
  EXPECT_EQ(model.ds.model->parm_labels, nullptr);
  // The labels then come from the effects, for all ten columns.
  EXPECT_EQ(param_labels_prepare(ctx), 9);
  EXPECT_EQ(ctx->analysis->use_parm_names, 0);
}

// As with begin, there is no description to copy, so the status is 3.
TEST_F(StatementParts, InsertWithoutAModelGives3) {
  EngineContext* ctx = start_engine();
  EXPECT_EQ(engine_insert_effect(ctx, nullptr, 0, 1), 3);
}

// --- row labels -------------------------------------------------------------------------------

std::string slot_text(const AnalysisState* as, int32_t v) {
  // All variables share one text block. The slot of variable v starts at v times the slot width
  // and is padded with blanks, so it is read by width and not up to a terminator.
  return std::string(as->class_text + v * as->class_value_width,
                     static_cast<size_t>(as->class_value_width));
}

TEST_F(StatementParts, ParameterRowsCarryTheEffectNameAndTheLevelsOfTheirVariables) {
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = nullptr;
  const ModelEffect* effect = nullptr;
  // The rows are asked for in ascending order and the same four variables are handed to every
  // call, so they live outside the loop.
  int32_t column = 0, columns = 0;
  struct Row {
    std::string label;
    std::string x, g;  // value texts, trimmed
    double x_value;    // NaN: ._
  };
  const double none = std::nan("");
  // The level table of X*G turns a column into levels: row 6 is column 1 of the effect (6 - 5),
  // whose table entry is 0, 1, the first level of X and the second of G, so the texts are "1" and
  // "bb".
  const Row rows[] = {{"Intercept", "", "", none}, {"X", "1", "", 1.0},    {"X", "2", "", 2.0},
                      {"G", "", "a", none},        {"G", "", "bb", none},  {"X*G", "1", "a", 1.0},
                      {"X*G", "1", "bb", 1.0},     {"X*G", "2", "a", 2.0}, {"X*G", "2", "bb", 2.0}};
  for (int32_t j = 0; j < 9; ++j) {
    SCOPED_TRACE(j);
    const int32_t len = param_row_next(as, j, &md, &effect, &column, &columns);
    EXPECT_EQ(std::string(as->label_buffer, static_cast<size_t>(len)), rows[j].label);
    // The label is followed by a blank, not a terminator, so the returned length is needed to cut
    // it out.
    EXPECT_EQ(as->label_buffer[len], ' ');
    EXPECT_EQ(as->class_text_len[0], static_cast<int32_t>(rows[j].x.size()));
    EXPECT_EQ(as->class_text_len[1], static_cast<int32_t>(rows[j].g.size()));
    EXPECT_EQ(slot_text(as, 0), rows[j].x + std::string(12 - rows[j].x.size(), ' '));
    EXPECT_EQ(slot_text(as, 1), rows[j].g + std::string(12 - rows[j].g.size(), ' '));
    // A NaN marks the rows without a value of X. Such values never compare equal, so the special
    // missing value is checked by its bits.
    if (std::isnan(rows[j].x_value)) {
      EXPECT_EQ(missing::bits_of(as->class_values[0]), missing::kUnderscoreBits);
    } else {
      EXPECT_EQ(as->class_values[0], rows[j].x_value);
    }
    // G is a character variable: it has a text but no number, so its numeric value stays missing
    // even in its own rows.
    EXPECT_EQ(missing::bits_of(as->class_values[1]), missing::kUnderscoreBits);
  }
  // Index 9 is one past the last column, and the walk reports its end with length 0.
  EXPECT_EQ(param_row_next(as, 9, &md, &effect, &column, &columns), 0);
}

TEST_F(StatementParts, TheParameterWalkPassesOverEffectsWithoutColumns) {
  // Intercept, an effect without columns, X, another without, then G.
  ModelEffect effects[5] = {model_.effects[0], ModelEffect{}, model_.effects[1], ModelEffect{},
                            model_.effects[2]};
  char empty[] = "Empty";
  effects[1].name = empty;
  effects[3].name = empty;
  // The copies keep first columns 0, 1 and 3, which are already consecutive once the effects
  // without columns are left out. The total is 1 + 2 + 2 = 5 because X*G is not used.
  model_.md.effects = effects;
  model_.md.effect_count = 5;
  model_.md.column_count = 5;
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0, columns = 0;
  std::vector<std::string> labels;
  // Row 1 must step over the first empty effect to reach X, and row 3 over the second to reach G;
  // neither may yield a row labelled "Empty".
  for (int32_t j = 0; j < 5; ++j) {
    const int32_t len = param_row_next(as, j, &md, &effect, &column, &columns);
    labels.emplace_back(as->label_buffer, static_cast<size_t>(len));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Intercept", "X", "X", "G", "G"}));
  EXPECT_EQ(param_labels_prepare(ctx), 9);
}

TEST_F(StatementParts, StoredNamesLabelTheRowsAndAnEmptyNameLeavesTheEffectName) {
  char n[9][8] = {"Int", "x1", "x2", "g1", "g2", "", "xg2", "xg3", "xg4"};
  char* names[9];
  for (int j = 0; j < 9; ++j) names[j] = n[j];
  model_.md.parm_names = names;
  EngineContext* ctx = start_engine();
  ctx->model->design = &model_.ds;
  // Set before processing begins, which is why this test does not go through begin().
  ctx->store_parm_names = 1;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0, columns = 0;
  int32_t len = 0;
  // Row 5 is reached by walking from row 0. Its stored name is empty: the returned length is 0,
  // but the buffer holds the effect's name.
  for (int32_t j = 0; j <= 5; ++j) len = param_row_next(as, j, &md, &effect, &column, &columns);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(std::string(as->label_buffer, 4), "X*G ");
  len = param_row_next(as, 6, &md, &effect, &column, &columns);
  EXPECT_EQ(std::string(as->label_buffer, static_cast<size_t>(len)), "xg2");
  // The returned width is still that of the longest effect name, "Intercept"; the longest stored
  // name, 3 characters, is kept apart in stored_name_width.
  EXPECT_EQ(param_labels_prepare(ctx), 9);
  EXPECT_EQ(as->stored_name_width, 3);
  EXPECT_EQ(as->use_parm_names, 1);
}

TEST_F(StatementParts, PrepareSizesTheLabelColumns) {
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  as->use_parm_names = 1;  // no name table: cleared
  EXPECT_EQ(param_labels_prepare(ctx), 9);
  EXPECT_EQ(as->use_parm_names, 0);
  // The widest level text actually present, without its padding: "1" and "2" for X, "bb" for G.
  EXPECT_EQ(as->class_text_max[0], 1);
  EXPECT_EQ(as->class_text_max[1], 2);
  EXPECT_EQ(as->stored_name_width, 0);
  // The intercept row left out when intercepts are shown apart.
  ctx->separate_intercepts = 1;
  // Without "Intercept" the longest effect name is "X*G", 3 characters.
  EXPECT_EQ(param_labels_prepare(ctx), 3);
}

TEST_F(StatementParts, SettingAClassValueAndClearingIt) {
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  // The arguments are the variable and its level, both counted from 0, and the result is the
  // length of the text without padding. The slot is filled to its full width, so a shorter text
  // leaves nothing of a longer one behind.
  EXPECT_EQ(row_set_class_value(as, 0, 1), 1);
  EXPECT_EQ(slot_text(as, 0), "2" + std::string(11, ' '));
  EXPECT_EQ(as->class_values[0], 2.0);
  EXPECT_EQ(row_set_class_value(as, 1, 1), 2);
  EXPECT_EQ(slot_text(as, 1), "bb" + std::string(10, ' '));
  // Level -1 blanks the slot and sets the number to missing. The stored text length is not reset,
  // so it cannot be used to tell whether a slot is empty.
  EXPECT_EQ(row_set_class_value(as, 0, -1), 0);
  EXPECT_EQ(slot_text(as, 0), std::string(12, ' '));
  EXPECT_EQ(missing::bits_of(as->class_values[0]), missing::kUnderscoreBits);
  EXPECT_EQ(as->class_text_len[0], 1);  // untouched
  // The model has variables 0 and 1 only; an index on either side of that range gives 0.
  EXPECT_EQ(row_set_class_value(as, 2, 0), 0);
  EXPECT_EQ(row_set_class_value(as, -1, 0), 0);
}

TEST_F(StatementParts, OneLineLabelsOfVariablesAndLevels) {
  EngineContext* ctx = begin();
  const ModelEffect* xg = &model_.effects[3];
  std::vector<char> buf(16 + 1024);
  // The column counts from the start of the effect, not of the model: column 3 of X*G has the
  // table entry 1, 1, the second level of both variables. A null selection takes all variables of
  // the effect.
  int32_t len = label_var_levels(buf.data(), &model_.md, xg, nullptr, 3);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "X 2 G bb");
  const int32_t only_first[] = {1, 0};
  len = label_var_levels(buf.data(), &model_.md, xg, only_first, 3);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "X 2");
  EXPECT_EQ(label_var_levels(buf.data(), &model_.md, xg, nullptr, 4), 0);  // no such column
  len = label_effect_levels(buf.data(), &model_.md, xg, 1, 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "X*G 1 bb");
  // With the last argument set, the effect's name gives way to as many blanks. "X*G" and its
  // separator become four blanks, so the levels line up below those of a row that shows the name.
  len = label_effect_levels(buf.data(), &model_.md, xg, 1, 1);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "    1 bb");
  (void)ctx;
}

TEST_F(StatementParts, ComposedLabelsStopAtTheBufferLimit) {
  // The buffer limit is the label width plus 1024, so this odd width gives a limit of 4.
  model_.md.label_text_width = -1020;  // room for 4 characters
  EngineContext* ctx = begin();
  const ModelEffect* xg = &model_.effects[3];
  // The bytes after the first four are guard characters; a write beyond the limit would change
  // them.
  std::vector<char> buf(4 + 16, '#');
  // The full label would be "X*G 1 bb". The name takes three of the four characters, so no level
  // fits after it.
  int32_t len = label_effect_levels(buf.data(), &model_.md, xg, 1, 0);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "X*G");
  EXPECT_EQ(std::string(buf.data() + 4, 4), "####");
  // The full text would be "X 1 G bb"; the first variable and its level fit, and the second pair
  // is left out.
  len = label_var_levels(buf.data(), &model_.md, xg, nullptr, 1);
  EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(len)), "X 1");
  EXPECT_EQ(buf[4], '#');
  (void)ctx;
}

}  // namespace
