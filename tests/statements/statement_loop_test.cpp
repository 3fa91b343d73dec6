// The statement loop: its three modes, the worst-status rule, kinds switched
// off for the rest of the BY group, the seed prologue and the sample count.
#include <cmath>
#include <string>
#include <vector>

#include "diagplots/fit_plot_handlers.h"
#include "effectplot/plot_builder.h"
#include "engine/methods.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "store/analysis_state.h"
#include "store/item_store_handle.h"
#include "tests/statements/statement_model.h"
#include "tests/store/store_test_support.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::HostFixture;
using kelvorin_test::StatementModel;

class StatementLoop : public HostFixture {
 protected:
  EngineContext* start(const char* procedure = "TESTPROC") {
    EngineContext* ctx = start_engine();
    kelvorin_test::name_caller(ctx, procedure);
    ctx->model->design = &model_.ds;
    // The fitting procedure hands over its estimates and their covariance,
    // which the preparation of the statements needs.
    const int32_t n = model_.md.column_count;
    parameters_.assign(static_cast<size_t>(n), 0.5);
    covariance_.assign(static_cast<size_t>(n * (n + 1) / 2), 0.0);
    ctx->methods->put_item(ctx, kMemberParameters, parameters_.data(), 0);
    ctx->methods->put_item(ctx, kMemberCovariance, covariance_.data(), 0);
    return ctx;
  }
  void statements(const std::string& text) { kelvorin_test::install_statements(session(), text); }
  // The keywords of the "not available yet" notes, in order.
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const auto& args : message_args(kMessageGroupEngine, kMsgStatementNotAvailable)) {
      out.push_back(args.back());
    }
    return out;
  }
  StatementModel model_;
  std::vector<double> parameters_, covariance_;
};

using Keywords = std::vector<std::string>;

TEST_F(StatementLoop, WithoutAModelNothingRuns) {
  EngineContext* ctx = start_engine();
  statements("show all; test x;");
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 7);
  EXPECT_EQ(ctx->analysis, nullptr);
  EXPECT_TRUE(notes().empty());
}

TEST_F(StatementLoop, OrderOfAppearanceRunsEachStatementAndStatus5SwitchesItsKindOff) {
  EngineContext* ctx = start();
  statements("show all; test x; estimate 'a' x 1 -1; test g; show fitstats; score;");
  // SHOW refuses silently with 5 (the procedure has no output path), so the
  // second SHOW is skipped. TEST finds no Hermite form: it warns once that
  // Type III tests are not made and returns 0, so the second TEST runs (and
  // skips Type III without a new warning). ESTIMATE runs and returns 5
  // without a note: this hand-made model has no estimability basis and no
  // store to name. SCORE, without the data of the fit in this hand-made
  // model, says its statement is not available yet and returns 5; the last
  // status (SCORE) stays.
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 5);
  EXPECT_EQ(notes(), (Keywords{"SCORE"}));
  EXPECT_EQ(message_args(kMessageGroupEngine, 719).size(), 1u);
  const AnalysisState* as = ctx->analysis;
  ASSERT_NE(as, nullptr);
  EXPECT_EQ(as->kind_off[kKindOffIndex[kKindEstimate]], 1);
  // A switched-off statement is still counted when it is classified.
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindTest]], 2);
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindShow]], 2);
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindEstimate]], 1);
  EXPECT_EQ(as->kind_off[kKindOffIndex[kKindTest]], 0);
  EXPECT_EQ(as->kind_off[kKindOffIndex[kKindShow]], 1);
  EXPECT_EQ(as->kind_off[kKindOffIndex[kKindLsmeans]], 0);
  // Statement processing is ended: the pool is gone, the switches stay.
  EXPECT_EQ(as->pool, nullptr);
  EXPECT_EQ(ctx->worst_status, 4);  // the TEST warning
}

TEST_F(StatementLoop, KindsStaySwitchedOffForTheBYGroupAcrossCalls) {
  EngineContext* ctx = start();
  statements("score; score;");
  engine_run_statements(ctx, nullptr);
  // The first statement switches the kind off: the second is skipped.
  EXPECT_EQ(notes(), (Keywords{"SCORE"}));
  // A second run in the same BY group finds the kind off.
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 0);
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(StatementLoop, NamedKindRunsOnlyItsStatementsAndLeavesProcessingOpen) {
  EngineContext* ctx = start();
  ctx->caller->output = session().output().procedure_object();
  std::memcpy(ctx->caller->path_prefix, "TESTPROC", 8);
  ctx->caller->path_prefix_length = 8;
  statements("test x; score; estimate 'a' x 1 -1; score;");
  EXPECT_EQ(engine_run_statements(ctx, "SCORE"), 5);
  EXPECT_EQ(notes(), (Keywords{"SCORE"}));
  AnalysisState* as = ctx->analysis;
  EXPECT_NE(as->pool, nullptr);  // the caller may run further kinds
  // The tables' output path: the caller's prefix and procedure name.
  ASSERT_NE(as->out_table, nullptr);
  EXPECT_EQ(as->out_table->parent, ctx->caller->output);
  char path[64] = {};
  wqStringCopyOut(as->out_table->path, path, sizeof(path) - 1);
  EXPECT_STREQ(path, "TESTPROC.TESTPROC");
  EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindScore]], 1);
  // A prefix of a keyword is enough; an unknown name gives 9.
  // ESTIMATE runs and returns 5 (no estimability basis), switching its kind
  // off.
  EXPECT_EQ(engine_run_statements(ctx, "EST"), 5);
  EXPECT_EQ(notes(), (Keywords{"SCORE"}));
  EXPECT_EQ(as->kind_off[kKindOffIndex[kKindEstimate]], 1);
  EXPECT_EQ(engine_run_statements(ctx, "NOSUCH"), 9);
  EXPECT_EQ(stmt_run_kind(ctx, as, "SCO"), 0);  // SCORE is off now: nothing runs
  stmt_processing_end(ctx);
  EXPECT_EQ(as->pool, nullptr);
}

TEST_F(StatementLoop, NamedKindOpensItsOutputGroupOnlyWhenAStatementRuns) {
  EngineContext* ctx = start();
  ctx->caller->output = session().output().procedure_object();
  std::memcpy(ctx->caller->path_prefix, "TESTPROC", 8);
  ctx->caller->path_prefix_length = 8;
  statements("test x; show all;");
  engine_run_statements(ctx, "ESTIMATE");  // no ESTIMATE statement: no group
  engine_run_statements(ctx, "TEST");
  const auto& doc = kelvorin_test::captured_document(session()).document();
  std::vector<std::string> groups;
  for (const auto& child : doc.root.children) groups.push_back(child->name);
  EXPECT_EQ(groups, (Keywords{"Tests"}));
}

TEST_F(StatementLoop, FixedOrderRunsTheKindsInItsOwnOrderAndReturnsTheLargestStatus) {
  EngineContext* ctx = start();
  ctx->fixed_statement_order = 1;
  statements("test x; score; show all;");
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 5);
  EXPECT_EQ(notes(), (Keywords{"SCORE"}));
  EXPECT_EQ(ctx->analysis->pool, nullptr);
}

TEST_F(StatementLoop, FixedOrderWithNoStatementsGivesNineEmptyRuns) {
  EngineContext* ctx = start();
  ctx->fixed_statement_order = 1;
  statements("");
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 0);
  EXPECT_TRUE(notes().empty());
}

TEST_F(StatementLoop, ADisallowedKindIsSkippedWithAWarning) {
  EngineContext* ctx = start();
  ctx->disallowed_kinds = 1 << kKindTest;
  statements("test x; show all;");
  // SHOW runs and refuses (5: no output path); TEST never runs.
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 5);
  EXPECT_TRUE(notes().empty());
  const auto refused = message_args(kMessageGroupEngine, kMsgKindNotAllowed);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].back(), "TEST");
  EXPECT_EQ(ctx->worst_status, 4);
}

TEST_F(StatementLoop, ModelWithoutDefaultCodingRefusesTheLSMeansKindsWithOneNote) {
  for (const char* procedure : {"TESTPROC", "SIGMAR"}) {
    SCOPED_TRACE(procedure);
    StatementModel model;
    model.vars[1].param_type = kParamReference;
    EngineContext* ctx = start(procedure);
    ctx->model->design = &model.ds;
    statements("test x; lsmeans g; estimate 'a' x 1 -1; slice x*g; lsmestimate x 'b' 1 -1;");
    const size_t before = notes().size();
    engine_run_statements(ctx, nullptr);
    const Keywords all = notes();
    const Keywords ran(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Only ESTIMATE is classified and runs (silently: no estimability
    // basis in this hand-made model).
    EXPECT_TRUE(ran.empty());
    const AnalysisState* as = ctx->analysis;
    EXPECT_EQ(as->stmt_count[kStmtCountIndex[kKindEstimate]], 1);
    for (const int32_t kind : {kKindTest, kKindLsmeans, kKindSlice, kKindLsmestimate}) {
      EXPECT_EQ(as->stmt_count[kStmtCountIndex[kind]], 0) << kind;
    }
    const int32_t note = std::string(procedure) == "SIGMAR" ? kMsgKindsNeedDefaultCodingSigmar
                                                            : kMsgKindsNeedDefaultCoding;
    EXPECT_EQ(message_args(kMessageGroupEngine, note).size(), 1u);
    EXPECT_EQ(ctx->worst_status, 4);
  }
}

// --- preparation of the statements' fit quantities ------------------------------------

// A model read from a store that holds neither its estimates' covariance
// nor anything to derive it from: each TEST gets note 505/71 naming the
// store and the missing-quantity status. Without BY variables that is 5,
// which switches TEST off for the BY group (the second TEST does not run);
// with BY variables it is 11 and every TEST tries. The option to keep quiet
// about missing quantities keeps the notes back, not the status.
TEST_F(StatementLoop, MissingQuantitiesOfAStoredModelAreNotedPerStatement) {
  struct Case {
    int32_t by_vars;
    uint8_t quiet;
    int32_t status;
    size_t notes;
  };
  const Case cases[] = {{0, 0, 5, 1}, {2, 0, 11, 2}, {0, 1, 5, 0}};
  size_t before = 0;
  int32_t run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.by_vars) + " " + std::to_string(c.quiet));
    EngineContext* ctx = start_engine();
    kelvorin_test::name_caller(ctx, "QPO");
    ctx->model->design = &model_.ds;
    parameters_.assign(9, 0.5);
    ctx->methods->put_item(ctx, kMemberParameters, parameters_.data(), 0);
    ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
    const std::string name = "WORK.M" + std::to_string(run++);
    ItemStoreHandle* store = store_test::create_store(ctx, name.c_str());
    store_test::reopen_for_reading(ctx, store);
    store->pass_instance = 0;
    store->by_var_count = c.by_vars;
    ctx->no_missing_quantities = c.quiet;
    statements("test x; test g;");
    EXPECT_EQ(stmt_run_kind(ctx, ctx->analysis, "TEST"), c.status);
    const auto notes71 = message_args(kMessageGroupEngine, kMsgCovarianceMissing);
    ASSERT_EQ(notes71.size() - before, c.notes);
    if (c.notes > 0) {
      EXPECT_EQ(notes71.back(), (std::vector<std::string>{name}));
    }
    before = notes71.size();
    EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgParametersMissing).empty());
    EXPECT_EQ(ctx->analysis->kind_off[kKindOffIndex[kKindTest]], c.status == 5 ? 1 : 0);
    EXPECT_EQ(ctx->worst_status, c.quiet ? 0 : 4);
    EXPECT_TRUE(notes().empty()) << "the TEST handler never ran";
  }
}

// A stored model without estimates: TEST notes both (505/70 and 505/71),
// CODE only the estimates; each kind is switched off after its first try.
TEST_F(StatementLoop, MissingEstimatesOfAStoredModelAreNotedByEveryKindThatNeedsThem) {
  EngineContext* ctx = start_engine();
  kelvorin_test::name_caller(ctx, "QPO");
  ctx->model->design = &model_.ds;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  ItemStoreHandle* store = store_test::create_store(ctx, "WORK.NOEST");
  store_test::reopen_for_reading(ctx, store);
  store->pass_instance = 0;
  statements("test x; code file='c'; code file='d';");
  EXPECT_EQ(stmt_run_kind(ctx, ctx->analysis, "TEST"), 5);
  EXPECT_EQ(stmt_run_kind(ctx, ctx->analysis, "CODE"), 5);
  const std::vector<std::vector<std::string>> store_name = {{"WORK.NOEST"}};
  const std::vector<std::vector<std::string>> twice = {{"WORK.NOEST"}, {"WORK.NOEST"}};
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgParametersMissing), twice);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgCovarianceMissing), store_name);
  EXPECT_EQ(ctx->analysis->kind_off[kKindOffIndex[kKindCode]], 1);
  EXPECT_EQ(ctx->by_group_noted, 1);
  EXPECT_TRUE(notes().empty());
}

// A model bound to nothing that holds no estimates: CODE needs the
// parameters (505/70 for a stored model, none here: the status alone), SHOW
// needs nothing and still fills the per-effect degrees of freedom.
TEST_F(StatementLoop, ShowNeedsNoEstimatesAndStillGetsTheDegreesOfFreedom) {
  EngineContext* ctx = start_engine();
  kelvorin_test::name_caller(ctx, "QPO");
  ctx->model->design = &model_.ds;
  ctx->ddf_method = 1;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  statements("code file='c'; show parameters;");
  EXPECT_EQ(stmt_run_kind(ctx, ctx->analysis, "CODE"), 5);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(stmt_run_kind(ctx, ctx->analysis, "SHOW"), 5);  // no output path: SHOW refuses
  const EffectDfRecord* df = ctx->analysis->effect_df;
  for (int32_t e = 0; e < model_.md.effect_count; ++e) {
    EXPECT_EQ(missing::bits_of(df->den_df[e]), missing::bits_of(missing::letter('I'))) << e;
  }
}

// --- seed prologue ---------------------------------------------------------------

struct SeedCase {
  const char* statements;
  int32_t model_seed;
  int32_t expected;  // 0: no seed chosen; -1: a clock seed
};

TEST_F(StatementLoop, SeedPrologueTakesTheFirstGivenSeedElseTheModelsSeed) {
  const SeedCase cases[] = {
      {"lsmeans x / adjust=simulate(seed=12345);", 9, 12345},
      {"lsmeans x / seed=321;", 9, 321},
      {"lsmeans x / adjust=simulate; estimate 'a' x 1 -1 / seed=99;", 9, 99},
      {"lsmeans x / adjust=simulate;", 555, 555},
      {"lsmeans x / adjust=simulate;", 0, -1},
      {"lsmeans x / adjust=simulate;", -5, -1},
      {"estimate 'a' x 1 -1 / adjust=simulate(seed=2222);", 9, 2222},
      {"estimate 'a' x 1 -1 / joint upper;", 444, 444},
      {"estimate 'a' x 1 -1 / joint;", 444, 0},
      {"estimate 'a' x 1 -1 / seed=3000000000;", 77, 77},
      {"estimate 'a' x 1 -1 / seed=-3.7;", 77, -1},
      {"effectplot fit(x=x) / jitter=0.5;", 31, 31},
      {"effectplot fit(x=x) / jitter;", 31, 31},
      {"effectplot fit(x=x) / jitter(y=0.2);", 31, 31},
      {"effectplot fit(x=x) / seed=17;", 31, 17},
      {"effectplot fit(x=x) / clm;", 31, 0},
      {"show all; test x;", 31, 0},
  };
  for (const SeedCase& c : cases) {
    SCOPED_TRACE(c.statements);
    EngineContext* ctx = start();
    ctx->seed = c.model_seed;
    statements(c.statements);
    const size_t before = message_args(kMessageGroupEngine, kMsgSeedInEffect).size();
    engine_run_statements(ctx, nullptr);
    const auto seeds = message_args(kMessageGroupEngine, kMsgSeedInEffect);
    if (c.expected == 0) {
      EXPECT_EQ(seeds.size(), before);
      EXPECT_EQ(ctx->seed_in_effect, 0);
      EXPECT_EQ(ctx->seed, c.model_seed);
      continue;
    }
    ASSERT_EQ(seeds.size(), before + 1);
    if (c.expected > 0) {
      EXPECT_EQ(ctx->seed_in_effect, c.expected);
    } else {
      EXPECT_GE(ctx->seed_in_effect, 1);
      EXPECT_LT(ctx->seed_in_effect, 2147483647);
    }
    EXPECT_EQ(ctx->seed, ctx->seed_in_effect);
    EXPECT_EQ(seeds.back().back(), std::to_string(ctx->seed_in_effect));
    EXPECT_EQ(session().symbol("SYSRANDOM").value_or(""), std::to_string(ctx->seed_in_effect));
    EXPECT_EQ(ctx->by_group_noted, 1);
  }
}

TEST_F(StatementLoop, ASeedInEffectSkipsThePrologue) {
  EngineContext* ctx = start();
  ctx->seed_in_effect = 4242;
  statements("lsmeans x / adjust=simulate(seed=12345);");
  engine_run_statements(ctx, nullptr);
  EXPECT_EQ(ctx->seed_in_effect, 4242);
  EXPECT_EQ(ctx->seed, 4242);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgSeedInEffect).empty());
}

// --- posterior samples -------------------------------------------------------------

struct Samples {
  std::vector<std::vector<double>> draws;
};

int32_t fetch_sample(void* context, int64_t index, double* buffer) {
  const auto* s = static_cast<const Samples*>(context);
  if (index >= static_cast<int64_t>(s->draws.size())) return 0;
  const auto& d = s->draws[static_cast<size_t>(index)];
  std::copy(d.begin(), d.end(), buffer);
  return 1;
}

TEST_F(StatementLoop, SamplesWithMissingValuesAreCountedButNotValid) {
  EngineContext* ctx = start();
  Samples samples;
  std::vector<double> draw(9, 0.5);
  samples.draws = {draw, draw, draw};
  samples.draws[1][8] = missing::letter('A');
  samples.draws[2][0] = missing::ordinary();
  ctx->model->sample_fetch = &fetch_sample;
  ctx->model->sample_context = &samples;
  statements("show all;");
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 5);
  EXPECT_EQ(ctx->analysis->samples_total, 3);
  EXPECT_EQ(ctx->analysis->samples_valid, 1);
  EXPECT_EQ(ctx->analysis->stmt_count[kStmtCountIndex[kKindShow]], 1);
}

TEST_F(StatementLoop, NoCompleteSampleRunsNoStatement) {
  EngineContext* ctx = start();
  Samples samples;
  samples.draws = {std::vector<double>(9, missing::ordinary())};
  ctx->model->sample_fetch = &fetch_sample;
  ctx->model->sample_context = &samples;
  statements("show all;");
  EXPECT_EQ(engine_run_statements(ctx, nullptr), 3);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgNoCompleteSample).size(), 1u);
  EXPECT_EQ(ctx->by_group_noted, 1);
}

}  // namespace

namespace {

TEST_F(StatementLoop, EndingProcessingLetsGoOfSweepMarksItShares) {
  EngineContext* ctx = start();
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  ItemRecord record{};
  record.byte_data = reinterpret_cast<uint8_t*>(ctx->analysis->effect_df->parm_marks);
  record.count = 9;
  ItemRecord other{};
  uint8_t own[9] = {};
  other.byte_data = own;
  other.count = 9;
  ctx->model->items[kItemSlotSweepDf] = &record;
  stmt_processing_end(ctx);
  EXPECT_EQ(record.byte_data, nullptr);
  EXPECT_EQ(record.count, 0);
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  ctx->model->items[kItemSlotSweepDf] = &other;
  stmt_processing_end(ctx);
  EXPECT_EQ(other.byte_data, own);
  EXPECT_EQ(other.count, 9);
}

TEST_F(StatementLoop, AnOutputStoreAtWorstStatus1012EndsTheStep) {
  EngineContext* ctx = start();
  // A real store: statement processing writes the response layout to it.
  ItemStoreHandle* store = store_test::create_store(ctx, "WORK.LOOPSTORE");
  statements("show all;");
  EXPECT_EQ(step_error([&] { engine_run_statements(ctx, nullptr); }), 0);
  store->worst_status = kHostErrorStoreOrOption;
  EXPECT_EQ(step_error([&] { engine_run_statements(ctx, nullptr); }), kHostErrorStoreOrOption);
  wqItemStoreClose(store->root, kStoreCloseDiscard);
  ctx->model->out_store = nullptr;
}

// Each statement binds the drawing procedures of the fit diagnostics, which
// sit above the effect plots, into the plot builders it makes.
TEST_F(StatementLoop, StatementsBindTheFitDiagnosticsDrawingIntoPlotBuilders) {
  EngineContext* ctx = start();
  plot_builder_bind_drawing(nullptr, nullptr, nullptr);
  statements("show all;");
  engine_run_statements(ctx, nullptr);
  PlotBuilder* b = plot_builder_create(wqStringFromText("Stat", 4));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->handlers->plot_run_diagnostics, &plot_run_diagnostics);
  EXPECT_EQ(b->handlers->plot_run_fit_plots, &plot_run_fit_plots);
  EXPECT_EQ(b->handlers->plot_run_surface, &plot_run_surface);
  plot_builder_destroy(b);
}

TEST(QpoProgram, RunsItsStatementsThroughTheEngineAndSaysWhenThereIsNoModel) {
  const kelvorin_test::CommandResult r = kelvorin_test::run_command(
      "printf \"proc qpo;\\n show all;\\n test x;\\n lsmean x / adjust=simulate(seed=5);\\nrun;"
      "\\nproc qpo; run;\\n\" | " +
      std::string(QOR_BINARY) + " - 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string note = "The QPO procedure has no model to run its statements on";
  const size_t first = r.output.find(note);
  EXPECT_NE(first, std::string::npos) << r.output;
  // A step without statements has nothing to say.
  EXPECT_EQ(r.output.find(note, first + 1), std::string::npos) << r.output;
}

}  // namespace
