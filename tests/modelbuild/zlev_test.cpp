// The levelization driver over a data set of a test library: levels,
// centres, level combinations, column layout and the crossproducts built
// through the callbacks it binds, against R's model.matrix and crossprod
// (tests/reference/modelbuild/make_design_crossproducts.R); serial and
// threaded levelization; the statuses of the driver.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "design/class_value_memo.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "host/step_abort.h"
#include "modelbuild/driver.h"
#include "modelbuild/row_utilities.h"
#include "modelbuild/zlev_internal.h"
#include "tests/modelbuild/levelize_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using levelize_test::ClassSpec;

std::string reference_csv(int32_t rows) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/modelbuild/design_data.csv");
  std::string out;
  std::string line;
  for (int32_t i = 0; i <= rows && std::getline(in, line); ++i) out += line + "\n";
  return out;
}

struct Effect {
  std::vector<int32_t> crossed = {};
  std::vector<int32_t> nested = {};
  std::vector<int32_t> cont = {};
};

class ZlevTest : public levelize_test::LevelizeFixture {
 protected:
  void TearDown() override {
    if (state_.levelize_threads != nullptr && state_.levelize_threads != threads_.get()) {
      levelize_threads_teardown(state_.levelize_threads, &model_, 1);
    }
    LevelizeFixture::TearDown();
  }

  // The effects of the model, then the design state reading the data set
  // with y as its response and w as its weight (when given).
  void effects(const std::vector<Effect>& list, uint8_t coding_flags,
               const std::string& response = "y", const std::string& weight = "w") {
    model_.coding_flags = coding_flags;
    effects_.assign(list.size(), ModelEffect{});
    members_.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      ModelEffect& e = effects_[i];
      auto& members = members_.emplace_back(list[i].crossed);
      members.insert(members.end(), list[i].nested.begin(), list[i].nested.end());
      auto& cont = members_.emplace_back(list[i].cont);
      e.class_count = static_cast<int32_t>(members.size());
      e.class_members = members.empty() ? nullptr : members.data();
      e.crossed_count = static_cast<int32_t>(list[i].crossed.size());
      e.crossed_members = e.class_members;
      e.nested_count = static_cast<int32_t>(list[i].nested.size());
      e.nested_members = e.class_members != nullptr ? e.class_members + e.crossed_count : nullptr;
      e.cont_member_count = static_cast<int32_t>(cont.size());
      e.cont_members = cont.empty() ? nullptr : cont.data();
      e.model = &model_;
    }
    model_.effect_count = static_cast<int32_t>(effects_.size());
    model_.effects = effects_.data();
    effect_state_.assign(list.size(), EffectObsState{});
    model_.effect_state = effect_state_.data();
    source_ = ObservationSource{};
    source_.data_set = ds_;
    source_.pool = &session().task_pool()->header;
    state_ = DesignState{};
    state_.source = &source_;
    state_.model = &model_;
    if (!response.empty()) {
      response_ = ModelVariable{};
      response_.descriptor = describe(response);
      state_.responses = &response_;
      state_.response_count = 1;
    }
    if (!weight.empty()) {
      weight_ = ModelVariable{};
      weight_.descriptor = describe(weight);
      state_.weight_vars = &weight_;
      state_.weight_count = 1;
    }
  }

  // Intercept, A, B, A*B, x, A*x, B(A) over the reference data.
  void reference_model(uint8_t coding_flags, int32_t rows = 12) {
    data(reference_csv(rows));
    ClassSpec a("A");
    ClassSpec b("B");
    a.coding = b.coding = kParamReference;
    model({a, b}, {"x"});
    effects({{}, {{0}}, {{1}}, {{0, 1}}, {{}, {}, {0}}, {{0}, {}, {0}}, {{1}, {0}}}, coding_flags);
  }

  std::vector<double> crossproducts() {
    auto* P = static_cast<double*>(fit_matrix_get(&state_, kFitCrossproducts));
    EXPECT_NE(P, nullptr);
    if (P == nullptr) return {};
    const int32_t q = model_.column_count + state_.response_count;
    return std::vector<double>(P, P + static_cast<size_t>(q) * (q + 1) / 2);
  }

  static void expect_reference(int32_t code, const std::vector<double>& P) {
    for (const auto& r :
         kelvorin_test::read_reference_rows("modelbuild/design_crossproducts.txt")) {
      if (static_cast<int32_t>(r[0]) != code) continue;
      ASSERT_EQ(r.size() - 1, P.size()) << "reference " << code;
      for (size_t i = 0; i < P.size(); ++i) {
        EXPECT_NEAR(P[i], r[i + 1], 1e-12 * std::max(1.0, std::fabs(r[i + 1])))
            << "reference " << code << " element " << i;
      }
      return;
    }
    ADD_FAILURE() << "no reference row " << code;
  }

  std::vector<int32_t> layout() const {
    std::vector<int32_t> columns;
    for (const ModelEffect& e : effects_) columns.push_back(e.column_count);
    return columns;
  }
  std::vector<int32_t> combinations(int32_t e) const {
    const ModelEffect& effect = effects_[static_cast<size_t>(e)];
    return std::vector<int32_t>(effect.level_table,
                                effect.level_table + effect.class_count * effect.level_count);
  }

  // What the fetch leaves of one observation: its flags, the levels and
  // formatted values of the classification variables, and each effect's
  // level index and product (its bits).
  struct Fetched {
    uint32_t flags = 0;
    std::vector<int32_t> levels;
    std::vector<std::string> texts;
    std::vector<int64_t> effects;
    bool operator==(const Fetched&) const = default;
  };
  // Every observation of the data set through the design state's fetch.
  std::vector<Fetched> fetch_all() {
    using EntryFn = int32_t (*)(DesignState*, ...);
    reinterpret_cast<EntryFn>(state_.start_entry)(&state_);
    const auto next = reinterpret_cast<EntryFn>(state_.next_record_entry);
    std::vector<Fetched> out;
    while (next(&state_) != 0) {
      double y = 0.0;
      double w = 0.0;
      Fetched f;
      f.flags = design_fetch_observation(&state_, &y, &w, nullptr);
      for (int32_t j = 0; j < model_.class_var_count; ++j) {
        f.levels.push_back(state_.levels[j]);
        f.texts.emplace_back(state_.class_texts[j],
                             static_cast<size_t>(model_.class_vars[j].format_width));
      }
      for (int32_t e = 0; e < model_.effect_count; ++e) {
        int64_t bits = 0;
        std::memcpy(&bits, &model_.effect_state[e].product, sizeof bits);
        f.effects.push_back(model_.effect_state[e].level_index);
        f.effects.push_back(bits);
      }
      out.push_back(f);
    }
    return out;
  }
  // The same, with the state's memo set aside.
  std::vector<Fetched> fetch_all_without_memo() {
    ClassValueMemo* memo = state_.class_value_memo;
    state_.class_value_memo = nullptr;
    auto out = fetch_all();
    state_.class_value_memo = memo;
    return out;
  }

  std::vector<ModelEffect> effects_;
  std::deque<std::vector<int32_t>> members_;
  std::vector<EffectObsState> effect_state_;
  ModelVariable response_{};
  ModelVariable weight_{};
  ModelVariable freq_{};
};

TEST_F(ZlevTest, ReferenceCodingBuildsTheCrossproductsOfR) {
  reference_model(kCodingFullRank | kCodingNoStandardize);
  // Numbers of role variables are found again by name.
  const int32_t y_number = response_.descriptor->var_number;
  response_.descriptor->var_number = weight_.descriptor->var_number;
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(response_.descriptor->var_number, y_number);
  EXPECT_EQ(model_.class_vars[0].level_count, 3);
  EXPECT_EQ(model_.class_vars[1].level_count, 2);
  EXPECT_EQ(layout(), (std::vector<int32_t>{1, 2, 1, 2, 1, 2, 3}));
  EXPECT_EQ(model_.column_count, 12);
  EXPECT_EQ(effects_[6].first_column, 9);
  expect_reference(1, crossproducts());
  EXPECT_EQ(state_.observations_used, 12);
  // Every pass read to the end of the data, which is not a status to report.
  EXPECT_TRUE(log().statuses().empty());
}

TEST_F(ZlevTest, ReadingThroughTheCursorBuildsTheSameCrossproducts) {
  reference_model(kCodingFullRank | kCodingNoStandardize | kCodingReadThroughCursor);
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(model_.class_vars[0].level_count, 3);
  expect_reference(1, crossproducts());
  EXPECT_EQ(state_.observations_used, 12);
}

TEST_F(ZlevTest, IndicatorCodingHasAColumnPerCombinationFound) {
  reference_model(kCodingNoStandardize);
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(layout(), (std::vector<int32_t>{1, 3, 2, 6, 1, 3, 6}));
  // Rows hold the crossed members' levels first and run the nesting
  // members slowest: A*B as (A, B) and B(A) as (B, A), both A slowest.
  EXPECT_EQ(combinations(3), (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1}));
  EXPECT_EQ(combinations(6), (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 1, 1, 0, 2, 1, 2}));
  EXPECT_EQ(combinations(1), (std::vector<int32_t>{0, 1, 2}));
  expect_reference(2, crossproducts());
}

TEST_F(ZlevTest, ContinuousVariablesAreStandardizedByTheirMidrange) {
  reference_model(kCodingFullRank);
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(model_.cont_vars[0].centre, 0.5);
  EXPECT_EQ(model_.cont_vars[0].scale, 4.0);
  EXPECT_EQ(model_.cont_vars[0].centring_status, 2);
  expect_reference(3, crossproducts());
}

TEST_F(ZlevTest, CombinationsThatNeverOccurGetNoColumn) {
  // Without the last observation the combination (c, p) does not occur.
  reference_model(kCodingNoStandardize, 11);
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(layout(), (std::vector<int32_t>{1, 3, 2, 5, 1, 3, 5}));
  EXPECT_EQ(combinations(3), (std::vector<int32_t>{0, 0, 0, 1, 1, 0, 1, 1, 2, 1}));
  expect_reference(5, crossproducts());
}

TEST_F(ZlevTest, ThreadedLevelizationGivesTheSerialDesign) {
  struct Case {
    uint8_t coding;
    int32_t workers;
    int32_t rows_per_block;
  };
  for (const Case c : {Case{kCodingFullRank, 2, 1}, Case{0, 3, 2}, Case{0, 8, 3}}) {
    reference_model(c.coding);
    ASSERT_EQ(zlev(&state_), 0);
    const std::vector<double> serial = crossproducts();
    const std::vector<int32_t> serial_layout = layout();
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
    reference_model(c.coding);
    threads_ = std::make_unique<LevelizeThreads>();
    *threads_ = LevelizeThreads{};
    threads_->workers = c.workers;
    threads_->rows_per_block = c.rows_per_block;
    state_.levelize_threads = threads_.get();
    state_.threads = 1;
    ASSERT_EQ(zlev(&state_), 0) << c.workers;
    // The levelization ran on the workers and kept its value trees; the
    // threaded combination pass (not run under full-rank coding) used them
    // and released them with its tables.
    const bool combined = (c.coding & kCodingFullRank) == 0;
    EXPECT_EQ(threads_->workers, c.workers);
    EXPECT_EQ(threads_->status, 0);
    EXPECT_EQ(threads_->value_trees_kept, combined ? 0 : 1);
    EXPECT_EQ(threads_->pool == nullptr, combined);
    EXPECT_EQ(state_.threads, 1);
    EXPECT_EQ(layout(), serial_layout) << c.workers;
    EXPECT_EQ(crossproducts(), serial) << c.workers;
    levelize_threads_teardown(threads_.get(), &model_, 1);
    state_.levelize_threads = nullptr;
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, ASecondCallKeepsTheLevelsAndRebuildsTheDesign) {
  reference_model(kCodingNoStandardize);
  ASSERT_EQ(zlev(&state_), 0);
  char** texts = model_.class_vars[0].level_texts;
  const std::vector<double> first = crossproducts();
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(model_.class_vars[0].level_texts, texts);
  EXPECT_EQ(layout(), (std::vector<int32_t>{1, 3, 2, 6, 1, 3, 6}));
  EXPECT_EQ(crossproducts(), first);
}

TEST_F(ZlevTest, ReferenceLevelGivenAsText) {
  struct Case {
    const char* text;
    int32_t status;
    const char* last_level;  // indicator coding moves the reference last
  };
  for (const Case c : {Case{"b", 0, "b"}, Case{"  b", 0, "b"}, Case{"b  ", 0, "b"},
                       Case{"a", 0, "a"}, Case{"zz", 2, ""}, Case{" ", 2, ""}}) {
    data("A,y\nb,1\na,2\nc,3\n");
    ClassSpec a("A");
    a.reference_code = -3;
    a.reference_text = c.text;
    model({a});
    effects({{}, {{0}}}, 0, "y", "");
    const int32_t status = zlev(&state_);
    EXPECT_EQ(status, c.status) << '"' << c.text << '"';
    if (status == 0) {
      const ModelVariable& v = model_.class_vars[0];
      EXPECT_EQ(trim(std::string(v.level_texts[2], static_cast<size_t>(v.format_width))),
                c.last_level);
      EXPECT_EQ(v.reference_level, 2);
    } else {
      EXPECT_GE(model_.worst_status, 112);
      EXPECT_FALSE(message_args(172, 394).empty());
    }
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, VariablesWithoutLevelsOrCentreStopTheModelUnlessTolerant) {
  struct Case {
    const char* csv;
    bool with_class;
    uint8_t weight_flags;
    int32_t status;
  };
  // 1: the class variable has a value only where x is missing, so no
  // observation is usable and it has no level; 2: x is never seen, so it has
  // no centre (a stale centre must not pass); 3 and 4: tolerant mode keeps
  // both models.
  for (const Case c :
       {Case{"A,x,y\n,1,1\na,.,2\n", true, 0, 1}, Case{"x,y\n.,1\n.,2\n", false, 0, 1},
        Case{"A,x,y\n,1,1\na,.,2\n", true, kWeightTolerant, 0},
        Case{"x,y\n.,1\n.,2\n", false, kWeightTolerant, 0}}) {
    data(c.csv);
    if (c.with_class) {
      model({ClassSpec("A")}, {"x"});
      effects({{}, {{0}}, {{}, {}, {0}}}, 0, "y", "");
    } else {
      model({}, {"x"});
      cont_vars_[0].centre = 0.0;  // what a stale centre would be
      effects({{}, {{}, {}, {0}}}, kCodingFullRank, "y", "");
    }
    model_.weight_flags = c.weight_flags;
    EXPECT_EQ(zlev(&state_), c.status) << c.csv;
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, TolerantModeStoresNoCombinationWithAnUnmatchedLevel) {
  // Observation 2 has no level of B (its value is missing); A still counts.
  data("A,B,y\na,p,1\nb,,2\nb,q,3\n");
  model({ClassSpec("A"), ClassSpec("B")});
  effects({{}, {{0}}, {{0, 1}}}, 0, "y", "");
  model_.weight_flags = kWeightTolerant;
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_EQ(layout(), (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(combinations(2), (std::vector<int32_t>{0, 0, 1, 1}));
}

TEST_F(ZlevTest, MultimemberMembersMustAgreeOnMissingLevels) {
  data("A,B,y\na,p,1\nb,q,2\n");
  ClassSpec a("A");
  ClassSpec b("B");
  a.missing_is_level = 1;
  model({a, b});
  effects({{}}, 0, "y", "");
  int32_t members[2] = {0, 1};
  ConstructedEffectVar mm{};
  mm.name = "MMAB";
  mm.nameLength = 4;
  mm.kind = kConstructedMM;
  mm.classCount = 2;
  mm.classMembers = members;
  model_.constructed = &mm;
  model_.constructed_count = 1;
  try {
    zlev(&state_);
    ADD_FAILURE() << "no host error";
  } catch (const boundary::StepAbort& abort) {
    EXPECT_EQ(abort.code, 3000);
  }
  EXPECT_EQ(message_args(174, 85).size(), 1u);
}

TEST_F(ZlevTest, RoleVariablesLinkToTheirClassificationLevels) {
  data("A,B,y\na,p,1\nb,q,2\n");
  model({ClassSpec("A"), ClassSpec("y")});
  effects({{}, {{0}}}, kCodingFullRank, "y", "");
  ASSERT_EQ(zlev(&state_), 0);
  ASSERT_NE(state_.role_level_links, nullptr);
  EXPECT_EQ(state_.role_level_links[0], &state_.levels[1]);
  // A response that is no classification variable has no link.
  response_.descriptor = describe("B");
  bind_role_levels(&state_);
  EXPECT_EQ(state_.role_level_links[0], nullptr);
}

TEST_F(ZlevTest, ColumnNamesAreMadeUnique) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> unique;
  };
  const std::string long_name(32, 'N');
  const std::vector<Case> cases = {
      {{"A", "A", "A"}, {"A", "A2", "A3"}},
      {{"A", "B", "C"}, {"A", "B", "C"}},
      // An existing A2 makes the clash go on counting.
      {{"A", "A2", "A"}, {"A", "A2", "A3"}},
      // Trailing blanks do not count.
      {{"A", "A  "}, {"A", "A2"}},
      // No room after a name of the full width: the digits overwrite its end.
      {{long_name, long_name}, {long_name, long_name.substr(0, 31) + "2"}},
  };
  for (const Case& c : cases) {
    data("y\n1\n");
    model({});
    effects({}, 0, "", "");
    std::vector<std::vector<char>> blocks;
    std::vector<char*> names;
    for (const std::string& n : c.names) {
      auto* block =
          static_cast<char*>(design_alloc(source_.pool, static_cast<int64_t>(n.size()) + 1, false));
      std::memcpy(block, n.c_str(), n.size() + 1);
      names.push_back(block);
    }
    model_.column_names = names.data();
    model_.column_count = static_cast<int32_t>(names.size());
    model_.weight_flags = 0;
    zlev_detail::make_column_names_unique(&state_);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(std::string(model_.column_names[i]), c.unique[i]) << c.names[i];
    }
    EXPECT_EQ((model_.weight_flags & kWeightNamesMadeUnique) != 0, c.names != c.unique);
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, ColumnLayoutOfTheCodings) {
  struct Case {
    const char* label;
    bool with_class;
    uint8_t coding;
    std::vector<int32_t> columns;
  };
  // Over A (levels a b c) and B (p q r s): A, A*B and x; or, without
  // classification variables, an intercept and x.
  for (const Case& c : std::vector<Case>{
           {"indicator", true, 0, {3, 6, 1}},
           {"full rank", true, kCodingFullRank, {2, 6, 1}},
           {"full rank without intercept", true, kCodingFullRank | kCodingNoIntercept, {3, 6, 1}},
           {"no classification variables", false, 0, {1, 1}},
       }) {
    data("A,B,x,y\na,p,1,1\nb,q,2,2\nc,r,3,3\na,s,4,4\nb,p,5,5\nc,q,6,6\n");
    if (c.with_class) {
      model({ClassSpec("A"), ClassSpec("B")}, {"x"});
      effects({{{0}}, {{0, 1}}, {{}, {}, {0}}}, c.coding, "y", "");
    } else {
      model({}, {"x"});
      effects({{}, {{}, {}, {0}}}, c.coding, "y", "");
    }
    ASSERT_EQ(zlev(&state_), 0) << c.label;
    EXPECT_EQ(layout(), c.columns) << c.label;
    int32_t total = 0;
    for (const ModelEffect& e : effects_) {
      EXPECT_EQ(e.first_column, total) << c.label;
      total += e.column_count;
    }
    EXPECT_EQ(model_.column_count, total) << c.label;
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, LabelWidthsOfTheCodings) {
  struct Case {
    int32_t coding;
    int32_t label_width;
  };
  // Eleven levels: the coded types reserve log10(11.5) + 5 or + 6
  // characters; the others the longest level text of a character variable.
  std::string csv = "A,N,y\n";
  for (int i = 0; i < 11; ++i) {
    csv += std::string(static_cast<size_t>(i % 4 + 1), static_cast<char>('a' + i)) + "," +
           std::to_string(i) + ",1\n";
  }
  for (const Case c : {Case{kParamEffect, 4}, Case{kParamReference, 4}, Case{kParamOrthEffect, 6},
                       Case{kParamPolynomial, 6}, Case{kParamOrthThermometer, 6},
                       Case{kParamOrthPolynomial, 7}, Case{kParamOrthPlusMinus, 7}}) {
    data(csv);
    ClassSpec a("A");
    ClassSpec n("N");
    a.coding = n.coding = c.coding;
    model({a, n});
    effects({{}, {{0}}, {{1}}}, kCodingFullRank, "y", "");
    ASSERT_EQ(zlev(&state_), 0);
    EXPECT_EQ(model_.class_vars[0].label_width, c.label_width) << c.coding;
    const bool coded = c.label_width > 4;
    EXPECT_EQ(model_.class_vars[1].label_width, coded ? c.label_width : 0) << c.coding;
    EXPECT_EQ(model_.class_vars[0].longest_level_length, coded ? 0 : 4) << c.coding;
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, TestSwitchTurnsThreadsOnAndOff) {
  auto& symbols = session().symbols().values;
  reference_model(kCodingNoStandardize);
  ASSERT_EQ(zlev(&state_), 0);
  const std::vector<double> serial = crossproducts();
  for (const char* value : {"1", "0"}) {
    symbols["_TESTTHREADZLEV"] = value;
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
    reference_model(kCodingNoStandardize);
    state_.threads = value[0] == '1' ? 0 : 1;
    ASSERT_EQ(zlev(&state_), 0) << value;
    EXPECT_EQ(state_.threads, value[0] == '1' ? 1 : 0) << value;
    EXPECT_EQ(state_.levelize_threads != nullptr, value[0] == '1') << value;
    EXPECT_EQ(crossproducts(), serial) << value;
    if (state_.levelize_threads != nullptr) {
      levelize_threads_teardown(state_.levelize_threads, &model_, 1);
      pool_free(host_interface()->default_pool, state_.levelize_threads);
      state_.levelize_threads = nullptr;
    }
  }
  symbols.erase("_TESTTHREADZLEV");
}

TEST_F(ZlevTest, CombinationsOfUnusableFrequenciesCountOnlyWhenAccepted) {
  struct Case {
    uint8_t weight_flags;
    uint8_t coding_flags;
    int32_t columns;  // of A*B
  };
  // (b, q) occurs only with frequency 0, (a, q) only with frequency -1.
  for (const Case c :
       {Case{0, 0, 2}, Case{kWeightZeroUsable, 0, 3}, Case{0, kCodingCombineWithoutWeights, 4}}) {
    data("A,B,f,y\na,p,1,1\nb,p,2,2\nb,q,0,3\na,q,-1,4\n");
    model({ClassSpec("A"), ClassSpec("B")});
    effects({{}, {{0, 1}}}, c.coding_flags, "y", "");
    freq_ = ModelVariable{};
    freq_.descriptor = describe("f");
    state_.freq_var = &freq_;
    model_.weight_flags = c.weight_flags;
    ASSERT_EQ(zlev(&state_), 0);
    EXPECT_EQ(model_.freq_var, &freq_);
    // Every value is a level, whatever its frequency.
    EXPECT_EQ(model_.class_vars[1].level_count, 2);
    EXPECT_EQ(layout(), (std::vector<int32_t>{1, c.columns}))
        << int(c.weight_flags) << " " << int(c.coding_flags);
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

TEST_F(ZlevTest, ThreadedCombinationsOfUnusableWeightsAndFrequenciesCountOnlyWhenAccepted) {
  // The workers test the observations themselves: a weight or frequency
  // that is missing, zero or negative keeps its combination out as the
  // serial pass does.
  struct Case {
    uint8_t weight_flags;
    uint8_t coding_flags;
    int32_t columns;  // of A*B
  };
  const char* csv =
      "A,B,f,w,y\na,p,1,1,1\nb,p,2,1,2\nb,q,0,1,3\na,q,-1,1,4\nc,p,1,.,5\nc,q,1,0,6\n"
      "a,r,1,1,.\nb,r,1,1,7\n";
  for (const Case c :
       {Case{0, 0, 3}, Case{kWeightZeroUsable, 0, 5}, Case{0, kCodingCombineWithoutWeights, 8}}) {
    for (const bool threaded : {false, true}) {
      data(csv);
      model({ClassSpec("A"), ClassSpec("B")});
      effects({{}, {{0, 1}}}, c.coding_flags, "y", "w");
      freq_ = ModelVariable{};
      freq_.descriptor = describe("f");
      state_.freq_var = &freq_;
      model_.weight_flags = c.weight_flags;
      if (threaded) {
        threads_ = std::make_unique<LevelizeThreads>();
        *threads_ = LevelizeThreads{};
        threads_->workers = 3;
        threads_->rows_per_block = 1;
        state_.levelize_threads = threads_.get();
        state_.threads = 1;
      }
      ASSERT_EQ(zlev(&state_), 0);
      EXPECT_EQ(layout(), (std::vector<int32_t>{1, c.columns}))
          << int(c.weight_flags) << " " << int(c.coding_flags) << " " << threaded;
      if (threaded) {
        EXPECT_EQ(threads_->status, 0);
        EXPECT_EQ(state_.threads, 1);
        levelize_threads_teardown(threads_.get(), &model_, 1);
        state_.levelize_threads = nullptr;
      }
      wqDataSetClose(ds_, 0);
      ds_ = nullptr;
    }
  }
}

int32_t g_hook_calls = 0;
void leave_b_out(int32_t* flags, uint64_t context) {
  ++g_hook_calls;
  EXPECT_EQ(context, 77u);
  flags[1] = 0;
}

TEST_F(ZlevTest, TheLevelHookChoosesTheVariablesToLevelize) {
  // The hook leaves B out of the levelization: B has no level, which is no
  // error with a hook.
  data("A,B,y\na,p,1\nb,q,2\n");
  model({ClassSpec("A"), ClassSpec("B")});
  effects({{}, {{0}}, {{1}}}, 0, "y", "");
  model_.relevance_context = 77;
  state_.class_relevance = &leave_b_out;
  g_hook_calls = 0;
  ASSERT_EQ(zlev(&state_), 0);
  EXPECT_GE(g_hook_calls, 2);
  EXPECT_EQ(model_.class_vars[0].level_count, 2);
  EXPECT_EQ(model_.class_vars[1].level_count, 0);
  EXPECT_EQ(effects_[1].column_count, 2);
}

// The fetch reads each distinct classification value once through the
// design's memo: every observation gets the levels, formatted values, flags
// and effect entries of a fetch that formats and looks up every value, in
// the first pass and the later ones. The data have values that format alike
// (1.01, 1.04 and 0.96 as 1.0), negative and positive zeros, values that are
// no level (A t and N 9.9 come only with a missing x) and a weight of 0; in
// the second case N has so many distinct values that its table fills and
// the fetch reads without the memo from then on.
TEST_F(ZlevTest, TheMemoGivesEveryObservationWhatTheLookUpGives) {
  const char* n_values[] = {"1.01", "1.04", "0.96", "2", "-0", "0", "2.5", "2.54"};
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "many values of N" : "few values of N");
    std::string csv = "A,N,x,y,w\n";
    for (int i = 0; i < 64; ++i) {
      const bool unmatched = i % 13 == 5;
      const std::string n = many ? std::to_string(1.0 + 0.001 * i) : n_values[i % 8];
      csv += std::string(unmatched ? "t" : std::string(1, "pqr"[i % 3])) + "," +
             (unmatched ? "9.9" : n) + "," + (unmatched ? "." : std::to_string(i % 7)) + "," +
             std::to_string(i) + "," + (i % 17 == 4 ? "0" : "1") + "\n";
    }
    data(csv);
    format("N", "4.1");
    model({ClassSpec("A"), ClassSpec("N")}, {"x"});
    effects({{}, {{0}}, {{1}}, {{0, 1}}, {{}, {}, {0}}}, 0);
    ASSERT_EQ(zlev(&state_), 0);
    ASSERT_NE(state_.class_value_memo, nullptr);
    const auto expected = fetch_all_without_memo();
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(expected[5].levels[0], -1);
    EXPECT_EQ(expected[5].levels[1], -1);
    EXPECT_EQ(fetch_all(), expected);
    EXPECT_EQ(fetch_all(), expected);
    // Readers made again: the memo starts over.
    design_state_release(&state_, 0x10);
    EXPECT_EQ(fetch_all(), expected);
    // A level table that changes (the last level of A in byte order taken
    // away) drops what the memo held of the variable.
    ModelVariable& a = model_.class_vars[0];
    std::vector<char*> texts(a.sorted_texts, a.sorted_texts + a.level_count - 1);
    std::vector<int32_t> levels(a.sorted_levels, a.sorted_levels + a.level_count - 1);
    char** const saved_texts = a.sorted_texts;
    int32_t* const saved_levels = a.sorted_levels;
    a.sorted_texts = texts.data();
    a.sorted_levels = levels.data();
    --a.level_count;
    const auto fewer = fetch_all_without_memo();
    EXPECT_NE(fewer, expected);
    EXPECT_EQ(fetch_all(), fewer);
    ++a.level_count;
    a.sorted_texts = saved_texts;
    a.sorted_levels = saved_levels;
    EXPECT_EQ(fetch_all(), expected);
    wqDataSetClose(ds_, 0);
    ds_ = nullptr;
  }
}

// The driver's levelization formats a raw value only when it first meets
// it, serially or on workers that read whole records: the levels of every
// ORDER code are R's factor() and table() levels of the reference data.
TEST_F(ZlevTest, LevelsOfEveryOrderMatchRWhenEachValueIsFormattedOnce) {
  const auto expected = levelize_test::read_orders();
  ASSERT_EQ(expected.size(), 38u);
  for (const int32_t workers : {0, 3}) {
    for (const levelize_test::ExpectedOrder& e : expected) {
      SCOPED_TRACE(e.var + " order " + e.order + (e.descending ? " descending" : "") + " on " +
                   std::to_string(workers) + " workers");
      data_file(levelize_test::reference_path("levelize_data.csv"));
      format("x", "5.1");
      std::vector<ClassSpec> cls{{"g"}, {"h"}, {"x"}};
      int32_t j = 0;
      for (int32_t k = 0; k < 3; ++k) {
        if (cls[static_cast<size_t>(k)].name != e.var) continue;
        cls[static_cast<size_t>(k)].order = e.order;
        cls[static_cast<size_t>(k)].descending = e.descending;
        j = k;
      }
      model(cls);
      effects({{}, {{0}}, {{1}}, {{2}}}, 0, "", "");
      if (workers > 0) {
        threads_ = std::make_unique<LevelizeThreads>();
        *threads_ = LevelizeThreads{};
        threads_->workers = workers;
        threads_->rows_per_block = 2;
        state_.levelize_threads = threads_.get();
        state_.threads = 1;
      }
      ASSERT_EQ(zlev(&state_), 0);
      EXPECT_EQ(state_.threads, workers > 0 ? 1 : 0);
      const ModelVariable& v = model_.class_vars[j];
      std::vector<std::string> texts;
      for (int32_t i = 0; i < v.level_count; ++i) {
        texts.push_back(trim(std::string(v.level_texts[i], static_cast<size_t>(v.format_width))));
      }
      EXPECT_EQ(texts, e.levels);
      if (threads_ != nullptr) levelize_threads_teardown(threads_.get(), &model_, 1);
      state_.levelize_threads = nullptr;
      threads_.reset();
      wqDataSetClose(ds_, 0);
      ds_ = nullptr;
    }
  }
}

// More distinct values than the serial reading keeps (32768 a variable):
// past that, values are formatted with every observation and looked up in
// the level index, while those kept still count for their levels. With ORDER
// Y (frequency, then data order) the values met four times (1000 to 1099,
// kept; 39900 to 39999, not kept) come first, then the others in data order;
// every level's raw value is its own.
TEST_F(ZlevTest, MoreDistinctValuesThanTheSerialReadingKeepsGiveEveryLevel) {
  std::string csv = "N,y\n";
  for (int i = 0; i < 40000; ++i) csv += std::to_string(i) + ",1\n";
  std::vector<int32_t> expected;
  for (int k = 0; k < 3; ++k) {
    for (const int first : {1000, 39900}) {
      for (int i = first; i < first + 100; ++i) {
        csv += std::to_string(i) + ",2\n";
        if (k == 0) expected.push_back(i);
      }
    }
  }
  for (int i = 0; i < 40000; ++i) {
    if ((i < 1000 || i >= 1100) && i < 39900) expected.push_back(i);
  }
  data(csv);
  model({ClassSpec("N", 'Y')});
  effects({{}, {{0}}}, kCodingFullRank | kCodingNoDesignSetup, "y", "");
  ASSERT_EQ(zlev(&state_), 0);
  const ModelVariable& v = model_.class_vars[0];
  ASSERT_EQ(v.level_count, 40000);
  for (int32_t i = 0; i < v.level_count; ++i) {
    const int32_t want = expected[static_cast<size_t>(i)];
    ASSERT_EQ(trim(std::string(v.level_texts[i], static_cast<size_t>(v.format_width))),
              std::to_string(want))
        << i;
    ASSERT_EQ(v.level_values[i].number, want) << i;
  }
}

}  // namespace
