// The options of an EFFECTPLOT statement read into its plot settings:
// statements parsed and bound by the host's parser against a small model
// (continuous wt and hp, classification am and cyl), then read by the
// options reader. The refusals, notes and defaults of the options, the plot
// variables and the AT values; the slice values and the fixed values at MIN,
// MAX and MIDRANGE against R's range(mtcars$wt)
// (tests/reference/effectplot/mtcars_wt_range.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "effectplot/effectplot_state.h"
#include "effectplot/effectplot_statement.h"
#include "effectplot/plot_builder.h"
#include "engine/kernel/pool.h"
#include "engine/output/output_table.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/output/document.h"
#include "qorhost/output/output_system.h"
#include "qorhost/parser/postfit_binding.h"
#include "random/statement_seed.h"
#include "random/variates.h"
#include "store/analysis_state.h"
#include "tests/parser/parsed_node.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::HostFixture;

// range(mtcars$wt): the model's midrange and half range of wt come from it.
constexpr double kWtMin = 1.513;
constexpr double kWtMax = 5.424;

// R's values (tests/reference/effectplot/mtcars_wt_range.R).
double wt_reference(const char* column) {
  const auto table = kelvorin_test::read_reference_csv("effectplot/mtcars_wt_range.csv");
  const int c = table.column(column);
  EXPECT_GE(c, 0) << column;
  return c >= 0 && !table.rows.empty() ? table.rows[0][static_cast<size_t>(c)] : NAN;
}

VariableDescriptor descriptor(const char* name, int32_t number) {
  VariableDescriptor d{};
  d.name = name;
  d.name_length = static_cast<int16_t>(std::strlen(name));
  d.var_number = number;
  d.type = kVarNumeric;
  return d;
}

// The model: effects wt, am, cyl, hp (in that order).
struct SmallModel {
  VariableDescriptor wt = descriptor("wt", 2);
  VariableDescriptor hp = descriptor("hp", 3);
  VariableDescriptor am = descriptor("am", 4);
  VariableDescriptor cyl = descriptor("cyl", 5);
  VariableDescriptor mpg = descriptor("mpg", 1);
  ModelVariable response{};
  char* am_levels[2] = {const_cast<char*>("0 "), const_cast<char*>("1 ")};
  char* cyl_levels[3] = {const_cast<char*>("c4"), const_cast<char*>("c6"), const_cast<char*>("c8")};
  ModelVariable cont[2]{};
  ModelVariable cls[2]{};
  int32_t members[4] = {0, 0, 1, 1};
  ModelEffect effects[4]{};
  ModelDescription model{};
  ObservationSource source{};
  DesignState design{};
  FittedModel fitted{};
  AnalysisState analysis{};
  // The current values, levels and effect work records a prediction reads.
  double inputs[2]{};
  int32_t levels[2]{};
  EffectObsState effect_state[4]{};

  SmallModel() {
    cont[0].descriptor = &wt;
    cont[0].centre = (kWtMin + kWtMax) / 2;
    cont[0].scale = (kWtMax - kWtMin) / 2;
    cont[1].descriptor = &hp;
    cont[1].centre = 198.5;
    cont[1].scale = 136.5;
    cls[0].descriptor = &am;
    cls[0].level_count = 2;
    cls[0].level_texts = am_levels;
    cls[0].format_width = 2;
    cls[0].reference_level = 1;
    cls[1].descriptor = &cyl;
    cls[1].level_count = 3;
    cls[1].level_texts = cyl_levels;
    cls[1].format_width = 2;
    cls[1].reference_level = 2;
    const char* names[4] = {"wt", "am", "cyl", "hp"};
    for (int e = 0; e < 4; ++e) effects[e].name = const_cast<char*>(names[e]);
    effects[0].cont_member_count = 1;
    effects[0].cont_members = &members[0];
    effects[1].class_count = effects[1].crossed_count = 1;
    effects[1].class_members = effects[1].crossed_members = &members[1];
    effects[2].class_count = effects[2].crossed_count = 1;
    effects[2].class_members = effects[2].crossed_members = &members[2];
    effects[3].cont_member_count = 1;
    effects[3].cont_members = &members[3];
    model.cont_var_count = 2;
    model.cont_vars = cont;
    model.class_var_count = 2;
    model.class_vars = cls;
    model.effect_count = 4;
    model.effects = effects;
    model.column_count = 6;
    source.data_set = reinterpret_cast<HostDataSet*>(&source);  // any non-null data set
    design.source = &source;
    design.model = &model;
    design.inputs = inputs;
    design.levels = levels;
    model.effect_state = effect_state;
    design.response_count = 1;
    response.descriptor = &mpg;
    design.responses = &response;
    fitted.design = &design;
    analysis.parm_count = 6;
    analysis.response_var = -1;
  }
};

class EffectPlotOptions : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx_ = new_context();
    ctx_->model = &m_.fitted;
    ctx_->analysis = &m_.analysis;
    ctx_->alpha = 0.05;
    ctx_->distribution = 1;
    ctx_->link = 1;
    ctx_->linear_model = 1;
    ctx_->seed_in_effect = 12345;
    builder_ = plot_builder_create(wqStringFromText("T", 1));
    ASSERT_NE(builder_, nullptr);
  }
  void TearDown() override {
    if (state_.jitter_stream != nullptr) rng_stream_free(state_.jitter_stream);
    effectplot_restore_effects(&state_);
    plot_builder_destroy(builder_);
    HostFixture::TearDown();
  }

  StatementNode* statement(const std::string& text) {
    const auto out = parser_test::parse(arena_, "EFFECTPLOT", text.c_str());
    EXPECT_TRUE(out.ok()) << text << ": " << out.error.expected;
    if (!out.ok()) return nullptr;
    EXPECT_TRUE(qor::bind_postfit_statements(out.node, &m_.model, nullptr, arena_.allocator()));
    return out.node;
  }

  // Reads the options of the statement; the host error that ended the step,
  // or 0 (the reader's result in *result).
  int read(const std::string& text, int32_t* result = nullptr) {
    StatementNode* node = statement(text);
    if (node == nullptr) return -1;
    state_ = EffectPlotState{};
    state_.pool = builder_->pool;
    state_.builder = builder_;
    state_.design_state = &m_.design;
    state_.model = &m_.model;
    state_.spec = static_cast<EffectPlotSpec*>(
        pool_alloc(builder_->pool, sizeof(EffectPlotSpec), kAllocZeroed));
    state_.distribution = ctx_->distribution;
    state_.link = ctx_->link;
    state_.resp_class_index = -1;
    int32_t r = -1;
    const int error =
        step_error([&] { r = effectplot_read_options(ctx_, node, builder_, &state_); });
    if (result != nullptr) *result = r;
    return error;
  }

  const EffectPlotSpec& spec() const { return *state_.spec; }
  size_t count(int number) const { return message_args(505, number).size(); }

  SmallModel m_;
  parser_test::Arena arena_;
  EngineContext* ctx_ = nullptr;
  PlotBuilder* builder_ = nullptr;
  EffectPlotState state_{};
};

// ALPHA= not strictly between 0 and 1 gives 389 and 0.05, whatever the
// procedure's level; a level inside but beyond what the limits can be
// computed at is clamped with its note.
TEST_F(EffectPlotOptions, AlphaOutsideTheOpenIntervalWarnsAndExtremesAreClamped) {
  struct C {
    const char* options;
    double ctx_alpha;
    double alpha;
    int note;  // 0: none
  };
  const C cases[] = {
      {"alpha=0", 0.05, 0.05, 389},
      {"alpha=1", 0.05, 0.05, 389},
      {"alpha=-0.1", 0.1, 0.05, 389},
      {"alpha=1.5", 0.1, 0.05, 389},
      {"alpha=1e-9", 0.05, 1.053671212772351e-08, 510},
      {"alpha=0.99999999999", 0.05, 0.9999999894632878, 511},
      {"alpha=0.5", 0.05, 0.5, 0},
      {"", 0.1, 0.1, 0},
      {"", missing::ordinary(), 0.05, 0},
  };
  for (const C& c : cases) {
    ctx_->alpha = c.ctx_alpha;
    const size_t before389 = count(389), before510 = count(510), before511 = count(511);
    ASSERT_EQ(read(std::string("fit(x=wt) / ") + c.options), 0) << c.options;
    EXPECT_EQ(spec().alpha, c.alpha) << c.options;
    EXPECT_EQ(state_.sample_summary.pred_alpha, c.alpha);
    EXPECT_EQ(count(389) - before389, c.note == 389 ? 1u : 0u) << c.options;
    EXPECT_EQ(count(510) - before510, c.note == 510 ? 1u : 0u) << c.options;
    EXPECT_EQ(count(511) - before511, c.note == 511 ? 1u : 0u) << c.options;
  }
}

// Every refusal: the host error, the message and its arguments as texts (a
// counted text shows as its text).
TEST_F(EffectPlotOptions, RefusalsEndTheStepWithTheirMessage) {
  struct C {
    const char* text;
    int error;
    int message;
    std::vector<std::string> args;
  };
  const C cases[] = {
      {"fit(x=am)", 3000, 625, {"X="}},
      {"fit(x=wt*hp)", 3000, 625, {"X="}},
      // A name the model does not know is named as such, whatever the plot takes.
      {"fit(x=zz)", 3000, 502, {"X=", "zz"}},
      {"box(x=wt)", 3000, 504, {"X="}},
      {"box(x=zz)", 3000, 502, {"X=", "zz"}},
      {"fit(x=wt sliceby=am)", 3000, 505, {"SLICEBY="}},
      {"fit(x=wt y=hp)", 3000, 505, {"Y="}},
      {"slicefit(x=wt sliceby=wt)", 3000, 507, {"wt", "X=", "SLICEBY="}},
      {"slicefit(x=hp sliceby=wt*am)", 3000, 612, {"SLICEBY="}},
      {"slicefit(x=wt sliceby=zz)", 3000, 502, {"SLICEBY=", "zz"}},
      {"slicefit(x=wt plotby=zz)", 3000, 502, {"PLOTBY=", "zz"}},
      {"slicefit(x=wt sliceby=am plotby=am)", 3000, 507, {"am", "SLICEBY=", "PLOTBY="}},
      {"slicefit(x=wt plotby=am=1 2)", 3000, 630, {}},
      {"slicefit(x=wt sliceby=hp plotby=hp)", 3000, 507, {"hp", "SLICEBY=", "PLOTBY="}},
      {"contour(x=wt y=wt)", 3000, 507, {"wt", "X=", "Y="}},
      {"contour(x=wt y=am)", 3000, 625, {"Y="}},
      {"interaction(x=am plotby=am)", 3000, 507, {"am", "X=", "PLOTBY="}},
      {"mosaic(x=(am cyl am))", 3000, 508, {"am"}},
      {"mosaic(x=(am cyl cyl))", 3000, 508, {"cyl"}},
      {"fit(x=wt) / rate", 3000, 616, {}},
      {"fit(x=wt) / probs", 3000, 629, {}},
      {"fit(x=wt) / probsmean", 3000, 633, {}},
      {"fit(x=wt at(zz=1))", 3000, 514, {"zz"}},
      {"fit(x=wt at(cyl='c4' cyl='c6'))", 3000, 515, {}},
      {"fit(x=wt at(wt='c4'))", 3000, 517, {}},
      {"fit(x=wt at(cyl=min))", 3000, 518, {"MIN"}},
      {"fit(x=wt at(cyl=midrange))", 3000, 518, {"MIDRANGE"}},
      {"fit(x=wt at(wt=all))", 3000, 519, {"ALL"}},
      {"fit(x=wt at(wt=ref))", 3000, 519, {"REF"}},
      {"fit(x=wt at(cyl='c5'))", 3000, 520, {"c5", "cyl"}},
      {"fit(x=wt at(cyl=1))", 3000, 651, {"cyl", "cyl"}},
      {"fit(x=wt at(cyl=coded(1 0 0 1)))", 3000, 606, {"4", "cyl", "3"}},
  };
  for (const C& c : cases) {
    const size_t before = count(c.message);
    ASSERT_EQ(read(c.text), c.error) << c.text;
    EXPECT_EQ(ctx_->worst_status, c.error) << c.text;
    ASSERT_EQ(count(c.message), before + 1) << c.text;
    EXPECT_EQ(message_args(505, c.message).back(), c.args) << c.text;
    ctx_->worst_status = 0;
  }
}

// A classification variable of one level has no design column under the
// full-rank coding: its coded rows are refused before any division.
TEST_F(EffectPlotOptions, CodedRowsOfAOneLevelVariableAreRefused) {
  m_.cls[0].level_count = 1;
  m_.model.coding_flags = kCodingFullRank;
  ASSERT_EQ(read("fit(x=wt at(am=coded(1 0)))"), 3000);
  EXPECT_EQ(message_args(505, 606).back(), (std::vector<std::string>{"2", "am", "0"}));
}

TEST_F(EffectPlotOptions, DefaultSliceValuesRunFromMinimumToMaximum) {
  ASSERT_EQ(read("slicefit(x=hp sliceby=wt)"), 0);
  EXPECT_EQ(wt_reference("min"), kWtMin);
  EXPECT_EQ(wt_reference("max"), kWtMax);
  const double expected[] = {wt_reference("s1"), wt_reference("s2"), wt_reference("s3"),
                             wt_reference("s4"), wt_reference("s5")};
  ASSERT_EQ(state_.sliceby_value_count, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(state_.sliceby_values[i], expected[i], 1e-15 * std::fabs(expected[i])) << i;
  }
  EXPECT_EQ(state_.sliceby_value_width, 5);
  EXPECT_EQ(spec().sliceby_values_state, 2);
  EXPECT_EQ(spec().sliceby_effect, &m_.effects[0]);
  EXPECT_EQ(m_.effects[0].level_count, 5);
  // The model's effect is put back as it was.
  effectplot_restore_effects(&state_);
  EXPECT_EQ(m_.effects[0].level_count, 0);
  EXPECT_EQ(m_.effects[0].column_values, nullptr);
  EXPECT_EQ(spec().sliceby_values_state, 0);
}

TEST_F(EffectPlotOptions, SliceValuesOfTheStatement) {
  ASSERT_EQ(read("slicefit(x=hp sliceby=wt=1 3 plotby=cyl)"), 0);
  ASSERT_EQ(state_.sliceby_value_count, 2);
  EXPECT_EQ(state_.sliceby_values[0], 1.0);
  EXPECT_EQ(state_.sliceby_values[1], 3.0);
  EXPECT_EQ(state_.sliceby_value_width, 12);
  EXPECT_EQ(spec().sliceby_values_state, 1);
  EXPECT_EQ(spec().plotby_effect, &m_.effects[2]);
  EXPECT_EQ(state_.sliceby_label_length, 2);
}

TEST_F(EffectPlotOptions, FixedValuesOfContinuousVariables) {
  struct C {
    const char* at;
    std::vector<double> values;
  };
  const C cases[] = {
      {"wt=min max midrange", {wt_reference("min"), wt_reference("max"), wt_reference("midrange")}},
      {"wt=mean", {kAtMeanMarker}},
      {"wt=1 3", {1, 3}},
      {"wt=1 3 WT=5", {1, 3, 5}},  // names match ignoring case; values accumulate
  };
  for (const C& c : cases) {
    ASSERT_EQ(read(std::string("slicefit(x=hp at(") + c.at + "))"), 0) << c.at;
    const AtValues& at = spec().at_values[0];
    ASSERT_EQ(at.count, static_cast<int32_t>(c.values.size())) << c.at;
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_NEAR(at.values[i], c.values[i], 1e-15 * std::fabs(c.values[i])) << c.at << " " << i;
    }
  }
}

TEST_F(EffectPlotOptions, FixedLevelsOfClassificationVariables) {
  struct C {
    const char* at;
    bool full_rank;
    int32_t count;
    std::vector<double> values;
    int32_t columns;  // coded rows: values per row
  };
  const C cases[] = {
      {"cyl='c6'", false, 1, {1}, 0},
      {"cyl='c8' 'c4'", false, 2, {2, 0}, 0},
      {"cyl=all", false, 3, {0, 1, 2}, 0},
      {"cyl=ref", false, 1, {2}, 0},
      // Three columns a row, widened by the reference column.
      {"cyl=coded(1 0 0, 0 1 0)", false, 2, {1, 0, 0, 0, 0, 1, 0, 0}, 4},
      // Two columns a row under the full-rank coding, widened at the reference (2).
      {"cyl=coded(1 0, 0 1)", true, 2, {1, 0, 0, 0, 1, 0}, 3},
  };
  for (const C& c : cases) {
    m_.model.coding_flags = c.full_rank ? kCodingFullRank : 0;
    ASSERT_EQ(read(std::string("fit(x=wt at(") + c.at + "))"), 0) << c.at;
    const AtValues& at = spec().at_values[m_.model.cont_var_count + 1];
    EXPECT_EQ(at.count, c.count) << c.at;
    EXPECT_EQ(at.coded, c.columns != 0 ? 1 : 0) << c.at;
    if (c.columns != 0) {
      EXPECT_EQ(at.columns, c.columns) << c.at;
    }
    ASSERT_EQ(c.values.size(), static_cast<size_t>(c.columns != 0 ? c.count * c.columns : c.count));
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(at.values[i], c.values[i]) << c.at;
  }
}

TEST_F(EffectPlotOptions, JitterAmountsAndTheirStream) {
  struct C {
    const char* options;
    double x, y, factor;
    bool stream;
  };
  const C cases[] = {
      {"obs jitter(y=0.2)", 0, 0.2, 0.01, true}, {"obs jitter(x=0.5)", 0.5, 0, 0.01, true},
      {"obs jitter(y=0)", 0, 0, 0.01, false},    {"obs jitter=2", -1, -1, 2, true},
      {"obs jitter", -1, -1, 0.01, true},        {"obs", 0, 0, 0, false},
  };
  for (const C& c : cases) {
    ASSERT_EQ(read(std::string("fit(x=wt) / ") + c.options), 0) << c.options;
    EXPECT_EQ(spec().jitter_x, c.x) << c.options;
    EXPECT_EQ(spec().jitter_y, c.y) << c.options;
    EXPECT_EQ(spec().jitter_factor, c.factor) << c.options;
    EXPECT_EQ(state_.jitter_stream != nullptr, c.stream) << c.options;
    if (state_.jitter_stream != nullptr) rng_stream_free(state_.jitter_stream);
    state_.jitter_stream = nullptr;
  }
}

TEST_F(EffectPlotOptions, SettingsWithTheirDefaults) {
  struct C {
    const char* text;
    int32_t cluster;
    double cluster_width;
    uint8_t cluster_grid;
    int32_t layout;
    int note;  // expected once more, 0: none
  };
  const C cases[] = {
      {"fit(x=wt)", -1, 0, 1, -1, 0},
      {"slicefit(x=wt sliceby=am) / cluster=0.05", 1, 0.1, 1, -1, 635},
      {"slicefit(x=wt sliceby=am) / cluster=0.3", 1, 0.3, 1, -1, 0},
      {"slicefit(x=wt sliceby=am) / cluster=off", 0, 0, 1, -1, 0},
      {"slicefit(x=wt sliceby=am) / cluster=on", 1, 0, 1, -1, 0},
      {"slicefit(x=wt sliceby=hp) / cluster=on", 0, 0, 1, -1, 634},
      {"fit(x=wt) / clustergrid=YES", -1, 0, 1, -1, 0},
      {"fit(x=wt) / clustergrid=OFF", -1, 0, 0, -1, 0},
      {"fit(x=wt) / clustergrid=MAYBE", -1, 0, 1, -1, 0},
      {"fit(x=wt) / layout=3", -1, 0, 1, 3, 0},
      {"box(x=am) / layout=3", -1, 0, 1, 0, 0},
      {"box(x=am) / noobs layout=3", -1, 0, 1, 0, 623},
  };
  for (const C& c : cases) {
    const size_t before = c.note != 0 ? count(c.note) : 0;
    ASSERT_EQ(read(c.text), 0) << c.text;
    EXPECT_EQ(spec().cluster, c.cluster) << c.text;
    EXPECT_EQ(spec().cluster_width, c.cluster_width) << c.text;
    EXPECT_EQ(spec().cluster_grid, c.cluster_grid) << c.text;
    EXPECT_EQ(state_.layout, c.layout) << c.text;
    if (c.note != 0) {
      EXPECT_EQ(count(c.note), before + 1) << c.text;
    }
  }
  EXPECT_EQ(spec().obs_mode, 1);  // the box plot shows observations whatever NOOBS says
}

TEST_F(EffectPlotOptions, ResponseViewBounds) {
  ASSERT_EQ(read("fit(x=wt) / yview=(10 10)"), 0);
  EXPECT_EQ(count(512), 1u);
  EXPECT_TRUE(missing::is_missing(spec().yview_min));
  EXPECT_TRUE(missing::is_missing(spec().yview_max));
  ASSERT_EQ(read("fit(x=wt) / yview=(1 10)"), 0);
  EXPECT_EQ(spec().yview_min, 1.0);
  EXPECT_EQ(spec().yview_max, 10.0);
  ASSERT_EQ(read("fit(x=wt) / yview=(10 10) obsrange"), 0);
  EXPECT_EQ(count(512), 1u);
  EXPECT_TRUE(missing::is_missing(spec().yview_min));
}

TEST_F(EffectPlotOptions, MeanScaleOption) {
  ctx_->link = 2;
  ctx_->distribution = 4;
  ASSERT_EQ(read("fit(x=wt) / ilink"), 0);
  EXPECT_EQ(spec().ilink, 1);
  ASSERT_EQ(read("fit(x=wt) / noilink"), 0);
  EXPECT_EQ(spec().ilink, 0);
  ASSERT_EQ(read("mosaic(x=am)"), 0);
  EXPECT_EQ(spec().ilink, 1);
  EXPECT_EQ(read("mosaic(x=am) / noilink"), 3000);
  EXPECT_EQ(count(638), 1u);
  // The identity link plots on its one scale.
  ctx_->link = 1;
  ctx_->distribution = 1;
  ASSERT_EQ(read("fit(x=wt) / ilink"), 0);
  EXPECT_EQ(spec().ilink, 0);
}

TEST_F(EffectPlotOptions, WithoutObservations) {
  m_.design.source = nullptr;
  ASSERT_EQ(read("fit(x=wt) / obs"), 0);
  EXPECT_EQ(count(509), 1u);
  EXPECT_EQ(spec().obs_mode, 0);
  EXPECT_EQ(ctx_->worst_status, 4);
  EXPECT_EQ(read("box(x=am)"), 1012);
  EXPECT_EQ(count(535), 1u);
  // A stored model: the box plot is given up, result 4, with the warning
  // that names the statement's line.
  FittedModel stored = m_.fitted;
  stored.in_store = reinterpret_cast<ItemStoreHandle*>(&stored);
  ctx_->model = &stored;
  int32_t result = 0;
  ASSERT_EQ(read("box(x=am)", &result), 0);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(count(kMsgEffectPlotBoxStored), 1u);
  EXPECT_EQ(count(607), 0u);
}

// The display-suppression word: output off, no print and the graphics option
// pass the statement over (0); the grouped-effects byte under the mask does
// not, so that statement goes on and finds no output table (5).
TEST_F(EffectPlotOptions, SuppressedDisplayPassesTheStatementOver) {
  StatementNode* node = statement("fit(x=wt)");
  struct C {
    uint8_t EngineContext::*byte;
    int32_t result;
  };
  const C cases[] = {{&EngineContext::output_off, 0},
                     {&EngineContext::noprint, 0},
                     {&EngineContext::graphics_option, 0},
                     {&EngineContext::sample_based, 0},
                     {&EngineContext::grouped_effects, 5}};
  for (const C& c : cases) {
    ctx_->*c.byte = 1;
    EXPECT_EQ(effectplot_run_statement(ctx_, node), c.result);
    ctx_->*c.byte = 0;
  }
  EXPECT_EQ(ctx_->worst_status, 0);
}

// A LAG effect anywhere in the model: 505/610 and status 5 before any
// output group is opened.
TEST_F(EffectPlotOptions, LagEffectEndsTheStatement) {
  ConstructedEffectVar lag{};
  lag.kind = kConstructedLag;
  int32_t member = 0;
  m_.effects[3].constructed_count = 1;
  m_.effects[3].constructed_members = &member;
  m_.model.constructed_count = 1;
  m_.model.constructed = &lag;
  OutputTable table{};
  table.parent = reinterpret_cast<OutputObject*>(&table);
  table.path = wqStringFromText("T", 1);
  m_.analysis.out_table = &table;
  StatementNode* node = statement("fit(x=wt)");
  EXPECT_EQ(effectplot_run_statement(ctx_, node), 5);
  EXPECT_EQ(count(610), 1u);
  EXPECT_EQ(ctx_->worst_status, 1012);
  EXPECT_EQ(ctx_->by_group_noted, 1);
}

// The driver with its roles assigned: the loops run into the plot data
// writers, which are not built yet (they give -1, no graph, and the
// statement's result is theirs): the statement's group and what the
// statement leaves behind.
constexpr int32_t kWriterNotBuilt = -1;
// The driver's result once the plot data are written.
constexpr int32_t kDataWritten = 0;
class EffectPlotDriver : public EffectPlotOptions {
 protected:
  void SetUp() override {
    EffectPlotOptions::SetUp();
    table_.parent = session().output().procedure_object();
    table_.path = wqStringFromText("Korvel", 6);
    m_.analysis.out_table = &table_;
    m_.analysis.stmt_count[kStmtCountIndex[kKindEffectplot]] = 2;
  }
  std::vector<std::pair<std::string, std::string>> groups() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto* n : session().output().current()->nodes(qor::output::Node::Kind::Group)) {
      out.emplace_back(n->name, n->label);
    }
    return out;
  }
  OutputTable table_{};
};

// One "EffectPlots" group per statement, labelled with the statement's
// ordinal: "Effect Plot n" in the fixed statement order (inside the kind's
// own group), "Effect Plots of Statement n" in the order of appearance.
TEST_F(EffectPlotDriver, GroupLabelByStatementOrder) {
  const std::pair<uint8_t, const char*> cases[] = {{0, "Effect Plots of Statement 2"},
                                                   {1, "Effect Plot 2"}};
  size_t seen = 0;
  for (const auto& [fixed, label] : cases) {
    ctx_->fixed_statement_order = fixed;
    EXPECT_EQ(effectplot_run_statement(ctx_, statement("fit(x=wt)")), kDataWritten);
    const auto g = groups();
    ASSERT_EQ(g.size(), ++seen);
    EXPECT_EQ(g.back(), std::make_pair(std::string("EffectPlots"), std::string(label)));
  }
  // The data writers are built (no "not available" note); the model has no
  // estimates, so each statement's one cell made no graph, which it reports
  // with 505/653 naming the cell by its fixed values.
  EXPECT_EQ(message_args(505, 991).size(), 0u);
  EXPECT_EQ(message_args(505, 653),
            (std::vector<std::vector<std::string>>(2, {" at hp=198.5 am=1 cyl=c8"})));
  EXPECT_EQ(count(626), 0u);
  EXPECT_EQ(ctx_->worst_status, 4);
}

// The jitter stream gives the next statements their seed: floor(u x 1e9)
// for the stream's next uniform u, in both seed fields.
TEST_F(EffectPlotDriver, JitterStreamLeavesTheNextSeed) {
  RngStream* twin = rng_stream_create(ctx_->seed_in_effect);
  ASSERT_NE(twin, nullptr);
  const double u = rng_uniform_variates(twin);
  rng_stream_free(twin);
  EXPECT_EQ(effectplot_run_statement(ctx_, statement("fit(x=wt) / obs jitter")), 0);
  EXPECT_EQ(ctx_->seed_in_effect, static_cast<int32_t>(std::floor(u * 1e9)));
  EXPECT_EQ(ctx_->seed, ctx_->seed_in_effect);
}

// Slice values the options installed in a model effect are gone after the
// statement, whether it ended with a status or a refusal ended the step.
TEST_F(EffectPlotDriver, SliceValuesAreRemovedFromTheModel) {
  EXPECT_EQ(effectplot_run_statement(ctx_, statement("slicefit(x=hp sliceby=wt)")), kDataWritten);
  EXPECT_EQ(m_.effects[0].level_count, 0);
  EXPECT_EQ(m_.effects[0].column_values, nullptr);
  StatementNode* refused = statement("slicefit(x=hp sliceby=wt plotby=wt)");
  EXPECT_EQ(step_error([&] { effectplot_run_statement(ctx_, refused); }), 3000);
  EXPECT_EQ(m_.effects[0].level_count, 0);
  EXPECT_EQ(m_.effects[0].column_values, nullptr);
}

// The driver's own work row of the DesignState is gone after the statement.
TEST_F(EffectPlotDriver, WorkRowIsReleased) {
  m_.design.coding_scratch_size = 4;
  EXPECT_EQ(effectplot_run_statement(ctx_, statement("fit(x=wt)")), kDataWritten);
  EXPECT_EQ(m_.design.coding_scratch, nullptr);
  double own[4] = {};
  m_.design.coding_scratch = own;
  EXPECT_EQ(effectplot_run_statement(ctx_, statement("fit(x=wt)")), kDataWritten);
  EXPECT_EQ(m_.design.coding_scratch, own);
}

// Distribution 3 draws its plots once however many responses the model
// has; another distribution draws them per response, each in a group named
// after its response. Without estimates the fit has no point, so each
// response's plot is reported as not drawn with 505/653.
TEST_F(EffectPlotDriver, BinomialResponsesAreDrawnOnce) {
  VariableDescriptor trials = descriptor("trials", 9);
  ModelVariable responses[2] = {m_.response, m_.response};
  responses[1].descriptor = &trials;
  m_.design.responses = responses;
  m_.design.response_count = 2;
  struct C {
    int32_t distribution;
    std::vector<std::string> groups;
    size_t not_drawn;
  };
  const C cases[] = {{3, {"EffectPlots"}, 1}, {1, {"EffectPlots", "mpg", "trials"}, 2}};
  size_t seen = 0;
  for (const C& c : cases) {
    SCOPED_TRACE(c.distribution);
    ctx_->distribution = c.distribution;
    const size_t warnings = count(653);
    EXPECT_EQ(effectplot_run_statement(ctx_, statement("fit(x=wt)")), kDataWritten);
    std::vector<std::string> names;
    const auto g = groups();
    for (size_t i = seen; i < g.size(); ++i) names.push_back(g[i].first);
    seen = g.size();
    EXPECT_EQ(names, c.groups);
    EXPECT_EQ(count(653), warnings + c.not_drawn);
  }
  m_.design.responses = &m_.response;
  m_.design.response_count = 1;
}

// One note for each way a plot goes missing: 505/626 once per statement
// for a response range the observation pass left empty (the response is
// passed over, no writer runs), 505/653 for a cell that made no graph.
TEST_F(EffectPlotDriver, EmptyRangeAndCellsWithoutGraph) {
  struct C {
    const char* statement;
    int32_t result;
    const char* not_built;  // the routine that said so
    size_t empty_range, cells;
  };
  // The model has no estimates: the observation pass predicts nothing and
  // leaves the range empty (null: no routine said "not available").
  const C cases[] = {{"fit(x=wt) / obs", 0, nullptr, 1, 0},
                     {"fit(x=wt)", kDataWritten, nullptr, 0, 1}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    const size_t warnings = count(626);
    const size_t cells = count(653);
    const size_t said = message_args(505, 991).size();
    EXPECT_EQ(effectplot_run_statement(ctx_, statement(c.statement)), c.result);
    EXPECT_EQ(count(626), warnings + c.empty_range);
    EXPECT_EQ(count(653), cells + c.cells);
    EXPECT_EQ(ctx_->worst_status, 4);
    const auto notes = message_args(505, 991);
    ASSERT_EQ(notes.size(), said + (c.not_built != nullptr ? 1 : 0));
    if (c.not_built != nullptr) {
      EXPECT_NE(notes.back().at(0).find(c.not_built), std::string::npos);
    }
  }
}

TEST(EffectPlotGrid, DefaultGridPoints) {
  struct C {
    int32_t kind;
    bool samples;
    int64_t count;
    int32_t points;
  };
  const C cases[] = {
      {1, false, 0, 200},   {2, false, 0, 50},    {1, true, 0, 20},
      {2, true, 0, 20},     {1, true, 1000, 200}, {2, true, 1000, 50},
      {1, true, 10000, 50}, {2, true, 10000, 50}, {1, true, 100000, 20},
  };
  for (const C& c : cases) {
    EXPECT_EQ(effectplot_default_grid_points(c.kind, c.samples, c.count), c.points)
        << c.kind << " " << c.count;
  }
}

// The plot's distribution and link for a classification response.
TEST(EffectPlotDistribution, RemapByLevels) {
  struct C {
    int32_t d, g, levels, parms, columns;
    int32_t distribution, link, kind;
  };
  const C cases[] = {
      {4, 2, 2, 3, 3, 4, 2, 0},    // binary logit stays
      {4, 2, 3, 4, 3, 11, 11, 1},  // parameters = columns + levels - 2: cumulative
      {4, 2, 3, 6, 3, 11, 14, 2},  // otherwise generalized logit
      {4, 3, 3, 4, 3, 11, 10, 0}, {4, 5, 3, 4, 3, 11, 12, 0},   {4, 6, 3, 4, 3, 11, 13, 0},
      {4, 7, 3, 4, 3, 11, 0, 0},  {11, 14, 2, 3, 3, 4, 2, 0},   {11, 11, 2, 3, 3, 4, 2, 0},
      {11, 10, 2, 3, 3, 4, 3, 0}, {11, 12, 2, 3, 3, 4, 5, 0},   {11, 13, 2, 3, 3, 4, 6, 0},
      {11, 9, 2, 3, 3, 4, 0, 0},  {11, 11, 3, 4, 3, 11, 11, 1}, {1, 1, 3, 4, 3, 0, 0, 0},
  };
  for (const C& c : cases) {
    int32_t d = -1, g = -1, k = -1;
    effectplot_remap_distribution(c.d, c.g, c.levels, c.parms, c.columns, c.kind, &d, &g, &k);
    EXPECT_EQ(d, c.distribution) << c.d << "/" << c.g << "/" << c.levels;
    EXPECT_EQ(g, c.link) << c.d << "/" << c.g << "/" << c.levels;
    EXPECT_EQ(k, c.kind) << c.d << "/" << c.g << "/" << c.levels;
  }
}

}  // namespace
