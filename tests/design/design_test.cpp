// The model design: coding of single levels, full-rank and indicator rows,
// Kronecker products with constructed members, column level tables, the
// observation reader, the fetch flags and the effect usability test.
#include <cmath>

#include "host/missing.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

std::vector<double> code(int type, int L, int ref, int level, bool character = false,
                         std::vector<double> raw = {}) {
  VariableDescriptor d{};
  d.type = character ? kVarCharacter : kVarNumeric;
  std::vector<LevelText> values(static_cast<size_t>(L));
  for (size_t i = 0; i < raw.size(); ++i) values[i].number = raw[i];
  ModelVariable v{};
  v.descriptor = &d;
  v.level_count = L;
  v.param_type = type;
  v.reference_level = ref;
  v.level_values = values.data();
  std::vector<double> y(static_cast<size_t>(L - 1), 99.0);
  design_code_level(&v, y.data(), level, L - 1, 1.0);
  return y;
}

TEST(DesignCodeLevel, CodesOfSingleLevels) {
  struct Case {
    const char* what;
    std::vector<double> got;
    std::vector<double> want;
  } cases[] = {
      {"effect r=2, level 0", code(0, 3, 2, 0), {1, 0}},
      {"effect r=2, level 1", code(0, 3, 2, 1), {0, 1}},
      {"effect r=2, level 2", code(0, 3, 2, 2), {-1, -1}},
      {"effect r=0, level 2", code(0, 3, 0, 2), {0, 1}},
      {"reference r=0, level 0", code(2, 3, 0, 0), {0, 0}},
      {"reference r=0, level 1", code(2, 3, 0, 1), {1, 0}},
      {"reference r=0, level 2", code(2, 3, 0, 2), {0, 1}},
      {"polynomial numeric, level 1", code(4, 3, 0, 1, false, {10, 20, 30}), {20, 400}},
      {"polynomial character, level 1", code(4, 3, 0, 1, true), {2, 4}},
      {"polynomial at 0", code(4, 3, 0, 0, false, {0, 1, 2}), {0, 0}},
      {"thermometer, level 0", code(7, 4, 0, 0), {0, 0, 0}},
      {"thermometer, level 2", code(7, 4, 0, 2), {1, 1, 0}},
      {"thermometer, level 3", code(7, 4, 0, 3), {1, 1, 1}},
      {"plus-minus, level 0", code(9, 3, 0, 0), {-0.75, -0.75}},
      {"plus-minus, level 1", code(9, 3, 0, 1), {0.75, -0.75}},
      {"plus-minus, level 2", code(9, 3, 0, 2), {0.75, 0.75}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // n = 0 writes nothing; the scale multiplies every code.
  ModelVariable v{};
  v.level_count = 1;
  double y = 7.0;
  design_code_level(&v, &y, 0, 0, 1.0);
  EXPECT_EQ(y, 7.0);
  std::vector<double> m = {0.5, -0.5, 0.25, 0.75, -1, 2};  // 3 x 2
  v.level_count = 3;
  v.param_type = kParamGivenMatrix;
  v.coding_matrix = m.data();
  double z[2];
  design_code_level(&v, z, 2, 2, 2.0);
  EXPECT_EQ(z[0], -2.0);
  EXPECT_EQ(z[1], 4.0);
  // Asking for all L codes of a stored matrix reads within its L - 1 columns.
  double all[3] = {9, 9, 9};
  design_code_level(&v, all, 1, 3, 1.0);
  EXPECT_EQ(all[0], 0.25);
  EXPECT_EQ(all[1], 0.75);
  EXPECT_EQ(all[2], 0.0);
}

TEST(DesignColumnTables, CompareIntArrays) {
  const int32_t a[] = {5, 1, 2, 3};
  const int32_t b[] = {9, 1, 2, 4};
  EXPECT_EQ(compare_int_arrays(a, b, 8, 4), 0);
  EXPECT_EQ(compare_int_arrays(a, b, 12, 4), -1);
  EXPECT_EQ(compare_int_arrays(b, a, 12, 4), 1);
  EXPECT_EQ(compare_int_arrays(a, b, 6, 4), 0);  // length 6 compares one value
  EXPECT_EQ(compare_int_arrays(a, b, 6, 0), -1);
  EXPECT_EQ(compare_int_arrays(a, b, 3, 0), 0);
  const int32_t n[] = {-1};
  const int32_t p[] = {1};
  EXPECT_EQ(compare_int_arrays(n, p, 4, 0), -1);
}

class Design : public DesignFixture {
 protected:
  void abc_data() { data("a,b,x,y,w1,w2,f\n1,0,5,1,2,4,1\n2,1,3,2,2,.,0\n0,9,.,.,0,-1,-1\n"); }
};

TEST_F(Design, FullRankRowsAndTheNoInterceptRule) {
  abc_data();
  // A (3 levels) * B (2 levels), both reference coding with the last level.
  model({{"a", {"0", "1", "2"}}, {"b", {"0", "1"}}}, {}, {E({0, 1})}, kCodingFullRank);
  design_column_levels(&state_, 0, nullptr);
  ASSERT_EQ(fetch(0), 0u);  // a = 1, b = 0
  EXPECT_EQ(row(), (std::vector<double>{0, 1}));
  // Without intercept the first effect A keeps its three levels.
  model({{"a", {"0", "1", "2"}}}, {{"x"}}, {E({0}, {}, {0})},
        kCodingFullRank | kCodingNoIntercept | kCodingNoStandardize);
  ASSERT_EQ(fetch(1), 0u);  // a = 2, x = 3
  EXPECT_EQ(row(), (std::vector<double>{0, 0, 3}));
}

TEST_F(Design, FullRankTablesOfNestedAndSingleLevelMembers) {
  abc_data();
  model({{"a", {"0", "1", "2"}, {}, kParamReference, 2}, {"b", {"0", "1"}}}, {}, {E({0}, {1})},
        kCodingFullRank);
  ModelEffect* e = &model_.effects[0];
  ASSERT_EQ(design_full_rank_levels(&model_, source_.pool, e, nullptr), 0);
  EXPECT_EQ(std::vector<int32_t>(e->full_rank_table, e->full_rank_table + 8),
            (std::vector<int32_t>{0, 0, 1, 0, 0, 1, 1, 1}));
  model({{"a", {"0", "1", "2"}, {}, kParamReference, 0}, {"b", {"0", "1"}}}, {}, {E({0}, {1})},
        kCodingFullRank);
  e = &model_.effects[0];
  design_full_rank_levels(&model_, source_.pool, e, nullptr);
  EXPECT_EQ(std::vector<int32_t>(e->full_rank_table, e->full_rank_table + 8),
            (std::vector<int32_t>{1, 0, 2, 0, 1, 1, 2, 1}));
  // A crossed member of one level: no full-rank table, no columns.
  model({{"a", {"0"}}, {"b", {"0", "1"}}}, {}, {E({0, 1})}, kCodingFullRank);
  design_full_rank_levels(&model_, source_.pool, &model_.effects[0], nullptr);
  EXPECT_EQ(model_.effects[0].full_rank_table, nullptr);
  EXPECT_EQ(model_.effects[0].column_count, 0);
}

TEST_F(Design, IndicatorRowsAndLevelIndexLookup) {
  abc_data();
  model({{"a", {"0", "1", "2"}}, {"b", {"0", "1"}}}, {}, {E(), E({0}), E({0, 1})}, 0);
  ASSERT_EQ(fetch(1), 0u);  // a = 2, b = 1
  EXPECT_EQ(row(), (std::vector<double>{1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  // A table of observed tuples (a subset of the factorial): found below its
  // stride position by halving; an absent tuple gives level_count.
  ModelEffect& e = model_.effects[2];
  std::vector<int32_t> table = {0, 0, 0, 1, 1, 1, 2, 0, 2, 1};
  e.level_table = table.data();
  e.level_count = 5;
  const struct {
    std::vector<int32_t> levels;
    int32_t row;
  } cases[] = {{{0, 0}, 0}, {{0, 1}, 1}, {{1, 1}, 2}, {{2, 0}, 3}, {{2, 1}, 4}, {{1, 0}, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(design_level_index(&e, c.levels.data()), c.row) << c.levels[0] << "," << c.levels[1];
  }
  e.strides = nullptr;
  for (const auto& c : cases) EXPECT_EQ(design_level_index(&e, c.levels.data()), c.row);
  EXPECT_EQ(design_level_index(&model_.effects[0], state_.levels), 0);
}

TEST_F(Design, KroneckerColumnsOfConstructedMembers) {
  abc_data();
  constructed_columns_ = {3, 2, 3};
  model({{"b", {"0", "1"}}}, {}, {E({0}, {}, {}, {0}), E({}, {}, {}, {1, 2})}, 0);
  std::vector<ConstructedEffectVar> ce(3);
  double v0[] = {0.5, 0.25, 0.25};
  double v1[] = {1, 2};
  double v2[] = {3, 4, 5};
  double* vals[] = {v0, v1, v2};
  for (int k = 0; k < 3; ++k) {
    ce[static_cast<size_t>(k)].kind = kConstructedCollection;
    ce[static_cast<size_t>(k)].columnCount = constructed_columns_[static_cast<size_t>(k)];
    ce[static_cast<size_t>(k)].values = vals[k];
  }
  model_.constructed = ce.data();
  model_.constructed_count = 3;
  // The constructed effects' own columns are not computed here: the mask
  // keeps their basis values as set.
  char effects[] = "11";
  char constructed[] = "000";
  char cls[] = "1";
  ModelUsageMask mask{'1', effects, constructed, nullptr, cls};
  model_.usage_mask = &mask;
  ASSERT_EQ(fetch(0), 0u);  // b = 0: part (1, 0)
  const std::vector<double> x = row();
  EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 6),
            (std::vector<double>{0.5, 0, 0.25, 0, 0.25, 0}));
  EXPECT_EQ(std::vector<double>(x.begin() + 6, x.end()), (std::vector<double>{3, 4, 5, 6, 8, 10}));
  // Column tables: M1 (2 columns) x M2 (3 columns) x 2 classification rows.
  constructed_columns_ = {2, 3};
  model({{"b", {"0", "1"}}}, {}, {E({0}, {}, {}, {0, 1})}, 0);
  std::vector<ConstructedEffectVar> ce2(2);
  ce2[0].columnCount = 2;
  ce2[1].columnCount = 3;
  model_.constructed = ce2.data();
  model_.constructed_count = 2;
  ASSERT_EQ(model_.effects[0].column_count, 12);
  design_column_levels(&state_, 0, nullptr);
  const ModelEffect& e = model_.effects[0];
  ASSERT_EQ(e.tuple_width, 3);
  EXPECT_EQ(std::vector<int32_t>(e.column_levels + 7 * 3, e.column_levels + 8 * 3),
            (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(Design, ConstructedEffectInUseIsNotASilentZeroRow) {
  abc_data();
  constructed_columns_ = {2};
  model({{"b", {"0", "1"}}}, {}, {E({0}, {}, {}, {0})}, 0);
  // An MM effect over b itself (level l goes to column l), crossed with b:
  // its columns are computed, not left at zero.
  int32_t members[] = {0};
  int32_t map0[] = {0, 1};
  int32_t* map[] = {map0};
  double values[2] = {};
  ConstructedEffectVar ce{};
  ce.kind = kConstructedMM;
  ce.columnCount = ce.valueCount = 2;
  ce.classCount = 1;
  ce.classMembers = members;
  ce.mmMap = map;
  ce.values = values;
  model_.constructed = &ce;
  model_.constructed_count = 1;
  ASSERT_EQ(fetch(0), 0u);  // b = 0
  EXPECT_EQ(row(), (std::vector<double>{1, 0, 0, 0}));
}

TEST_F(Design, FetchStandardizesAndFlagsMissingValues) {
  abc_data();
  struct Case {
    uint8_t flags;
    double scale;
    int64_t obs;
    double want_x;
    uint32_t want_flags;
  } cases[] = {
      {0, 2.0, 0, 1.0, 0},                     // (5 - 3) / 2
      {0, 0.0, 0, 0.0, 0},                     // scale 0 gives 0
      {kCodingNoStandardize, 2.0, 0, 5.0, 0},  // used as read
      // A missing value also leaves its effect's product missing.
      {0, 2.0, 2, 0.0, kObsMissingContinuous | kObsNoDesignRow | kObsEffectUnusable},
  };
  for (const auto& c : cases) {
    model({}, {{"x", 3.0, c.scale}}, {E({}, {}, {0})}, c.flags);
    const uint32_t flags = fetch(c.obs);
    EXPECT_EQ(flags, c.want_flags);
    if (c.want_flags == 0) {
      EXPECT_EQ(state_.inputs[0], c.want_x);
      EXPECT_EQ(model_.effect_state[0].product, c.want_x);
    }
  }
}

TEST_F(Design, FetchFlagsOfWeightsFrequenciesAndResponses) {
  abc_data();
  ModelVariable w1{}, w2{}, f{}, y{};
  struct Case {
    int64_t obs;
    bool two_weights;
    bool zero_ok;
    double want_weight;  // NaN: missing
    uint32_t want;
  } cases[] = {
      {0, true, false, 3.0, 0},                    // (2 + 4) / 2
      {1, true, false, NAN, kObsWeightUnusable},   // second weight missing
      {1, false, false, 2.0, kObsWeightUnusable},  // frequency 0
      {1, false, true, 2.0, 0},                    // zero accepted
      {2, false, true, 0.0,
       kObsWeightUnusable | kObsResponseUnusable | kObsMissingContinuous | kObsNoDesignRow |
           kObsEffectUnusable},  // frequency -1
  };
  for (const auto& c : cases) {
    model({}, {{"x", 0.0, 1.0}}, {E({}, {}, {0})}, 0);
    model_.weight_flags = c.zero_ok ? kWeightZeroUsable : 0;
    w1.descriptor = describe("w1");
    w2.descriptor = describe("w2");
    f.descriptor = describe("f");
    y.descriptor = describe("y");
    ModelVariable ws[2] = {w1, w2};
    state_.weight_vars = ws;
    state_.weight_count = c.two_weights ? 2 : 1;
    state_.freq_var = &f;
    state_.responses = &y;
    state_.response_count = 1;
    double resp = 0, weight = -7, freq = -7;
    const uint32_t flags = fetch(c.obs, &resp, &weight, &freq);
    EXPECT_EQ(flags, c.want) << "observation " << c.obs;
    if (std::isnan(c.want_weight)) {
      EXPECT_EQ(missing::code(weight), 2);
    } else {
      EXPECT_EQ(weight, c.want_weight);
    }
  }
  // Without weight variables the weight destination is left as it was, and
  // a fetch without c binds only the plain record, which still reserves one
  // weight slot: x, weight, frequency.
  model({{"a", {"0", "1", "2"}}}, {{"x", 0.0, 1.0}}, {E({}, {}, {0})}, 0);
  fetch(0);
  source_ = ObservationSource{};
  source_.data_set = ds_;
  source_.pool = &session().task_pool()->header;
  double weight = -7;
  double x = 0;
  EXPECT_EQ(fetch_observation_fields(&state_, "zw", &x, &weight), 1);
  EXPECT_EQ(weight, -7);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(source_.class_reader, nullptr);
  EXPECT_EQ(source_.plain_record_width, 8 + 8 + 8 + 8);  // and the raw value of a
}

TEST_F(Design, UnmatchedValuesAndResponseLevels) {
  data("a,b,r\n1,0,1\n7,0,1\n1,0,9\n");
  // An unmatched a that no effect uses: 0x8 and 0x2 without constructed
  // effects; 0x8 alone with them.
  model({{"a", {"0", "1"}}, {"b", {"0", "1"}}}, {}, {E({1})}, 0);
  EXPECT_EQ(fetch(1), kObsUnmatchedClass | kObsNoDesignRow);
  EXPECT_EQ(state_.levels[0], -1);
  ConstructedEffectVar ce{};
  ce.kind = kConstructedCollection;
  model_.constructed = &ce;
  model_.constructed_count = 1;
  EXPECT_EQ(fetch(1), kObsUnmatchedClass);
  // In full-rank coding a used variable's unmatched value makes the effect
  // unusable.
  model({{"a", {"0", "1"}}, {"b", {"0", "1"}}}, {}, {E({0})}, kCodingFullRank);
  EXPECT_EQ(fetch(1), kObsUnmatchedClass | kObsNoDesignRow | kObsEffectUnusable);
  ASSERT_NE(model_.usage_mask, nullptr);
  EXPECT_EQ(model_.usage_mask->active, '0');
  EXPECT_EQ(std::string(model_.usage_mask->classification, 2), "10");
  // An unmatched classification response sets only 0x4.
  model({{"a", {"0", "1"}}, {"r", {"1"}}}, {}, {E({0})}, 0);
  int32_t* slot = &state_.levels[1];
  state_.response_level_slots = &slot;
  state_.response_count = 1;
  ModelVariable resp{};
  state_.responses = &resp;
  EXPECT_EQ(fetch(2), kObsResponseUnusable);
  // A relevance callback that ignores the variable clears the flags.
  model({{"a", {"0", "1"}}, {"b", {"0", "1"}}}, {}, {E({1})}, 0);
  state_.class_relevance = [](int32_t* relevance, uint64_t) {
    relevance[0] = 0;
    relevance[1] = 1;
  };
  EXPECT_EQ(fetch(1), 0u);
}

TEST_F(Design, LevelLookupJustifiesAndHalves) {
  std::string csv = "v,s\n";
  std::vector<std::string> levels;
  for (int i = 0; i < 100; ++i) levels.push_back(std::to_string(1000 + 7 * i));
  for (int i = 0; i < 100; i += 9) csv += levels[static_cast<size_t>(i)] + ",x\n";
  data(csv);
  model({{"v", levels}}, {}, {E({0})}, 0);
  for (int k = 0; k < 12; ++k) {
    ASSERT_EQ(fetch(k), 0u);
    EXPECT_EQ(state_.levels[0], 9 * k);
  }
  // Leading blanks: matched after left-justifying, unless compared as stored.
  ModelVariable& v = model_.class_vars[0];
  char text[12];
  std::memcpy(text, "      1063  ", 12);
  EXPECT_EQ(level_find_sorted(&source_, &v, text), 9);
  std::memcpy(text, "      1063  ", 12);
  v.texts_as_stored = 1;
  EXPECT_EQ(level_find_sorted(&source_, &v, text), -1);
  std::memcpy(text, "1064        ", 12);
  v.texts_as_stored = 0;
  EXPECT_EQ(level_find_sorted(&source_, &v, text), -1);
}

TEST_F(Design, WidthWarningOnceAndFormattedValuesCut) {
  data("name,y\nlongvalue12,1\nshort,2\n");
  model({{"name", {"longvalu", "short"}}}, {}, {E({0})}, 0);
  model_.class_vars[0].format_width = 8;  // the format needs 11
  ASSERT_EQ(fetch(0), 0u);
  EXPECT_EQ(state_.levels[0], 0);
  ASSERT_EQ(fetch(1), 0u);
  EXPECT_EQ(state_.levels[0], 1);
  const auto args = message_args(172, 14);
  ASSERT_EQ(args.size(), 1u);
  ASSERT_EQ(args[0].size(), 2u);
  EXPECT_EQ(args[0][0], "name");
  EXPECT_EQ(args[0][1], "8");
  EXPECT_EQ(model_.class_vars[0].width_warned, 1);
}

TEST_F(Design, CharacterResponseSlotStaysZero) {
  data("r,x\nabc,1\n");
  model({}, {{"x"}}, {E({}, {}, {0})}, kCodingNoStandardize);
  ModelVariable r{};
  r.descriptor = describe("r");
  state_.responses = &r;
  state_.response_count = 1;
  double resp = -1;
  fetch(0, &resp);
  EXPECT_EQ(resp, 0.0);
}

struct UsableCase {
  const char* what;
  std::vector<int32_t> levels;
  std::vector<double> weights;  // empty: no weights
  uint8_t zero_if_all_missing;
  uint8_t sum_to_one;
  int32_t want;
  uint32_t want_flags;
};

TEST_F(Design, MultimemberAndOtherUsability) {
  abc_data();
  constructed_columns_ = {2};
  const double dot = missing::ordinary();
  const UsableCase cases[] = {
      {"all missing, zero columns kept", {-1, -1, -1}, {}, 1, 0, 1, kObsMembersAllMissing},
      {"all missing", {-1, -1, -1}, {}, 0, 0, 0, kObsEffectUnusable | kObsNoDesignRow},
      {"missing weight of an absent member", {0, -1, -1}, {0.5, dot, 1}, 0, 0, 1, 0},
      {"missing weight of a present member",
       {0, 1, -1},
       {0.5, dot, 1},
       0,
       0,
       0,
       kObsEffectUnusable | kObsNoDesignRow},
      {"weights summing to 0",
       {0, 1, -1},
       {0.5, -0.5, 1},
       0,
       1,
       0,
       kObsEffectUnusable | kObsNoDesignRow},
      {"weights summing to 0, not standardized", {0, 1, -1}, {0.5, -0.5, 1}, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    model({{"", {"0", "1"}}, {"", {"0", "1"}}, {"", {"0", "1"}}}, {{""}, {""}, {""}},
          {E({}, {}, {}, {0})}, 0);
    ConstructedEffectVar mm{};
    mm.kind = kConstructedMM;
    int32_t members[] = {0, 1, 2};
    mm.classCount = 3;
    mm.classMembers = members;
    mm.numericCount = c.weights.empty() ? 0 : 3;
    mm.numericMembers = members;
    mm.zeroIfAllMissing = c.zero_if_all_missing;
    mm.sumToOne = c.sum_to_one;
    model_.constructed = &mm;
    model_.constructed_count = 1;
    for (int k = 0; k < 3; ++k) {
      state_.levels[k] = c.levels[static_cast<size_t>(k)];
      if (!c.weights.empty()) state_.inputs[k] = c.weights[static_cast<size_t>(k)];
    }
    uint32_t flags = 0;
    EXPECT_EQ(design_effect_usable(&flags, &state_, &model_, 0), c.want) << c.what;
    EXPECT_EQ(flags, c.want_flags) << c.what;
    EXPECT_EQ(model_.effects[0].members_all_missing, c.want_flags == kObsMembersAllMissing)
        << c.what;
  }
  // Flags holding 0x20 already: 0 at once. A polynomial with a missing input.
  uint32_t flags = kObsEffectUnusable;
  EXPECT_EQ(design_effect_usable(&flags, &state_, &model_, 0), 0);
  EXPECT_EQ(flags, kObsEffectUnusable);
  ConstructedEffectVar poly{};
  poly.kind = kConstructedPolynomial;
  int32_t inputs[] = {1};
  poly.numericCount = 1;
  poly.numericMembers = inputs;
  model_.constructed = &poly;
  state_.inputs[1] = missing::letter('A');
  flags = 0;
  EXPECT_EQ(design_effect_usable(&flags, &state_, &model_, 0), 0);
  EXPECT_EQ(flags, kObsEffectUnusable | kObsNoDesignRow);
  // A COLLECTION needs every member: a classification member without a
  // matched level, or a missing numeric member, makes the effect unusable;
  // unlike a multimember effect, one member present is not enough.
  struct CollectionCase {
    const char* what;
    std::vector<int32_t> levels;
    double input;
    int32_t want;
  };
  const CollectionCase collection_cases[] = {
      {"every member present", {0, 1, 0}, 2.0, 1},
      {"the second classification member unmatched", {0, -1, 0}, 2.0, 0},
      {"the first classification member unmatched", {-1, 1, 1}, 2.0, 0},
      {"the numeric member missing", {0, 1, 0}, missing::ordinary(), 0},
  };
  ConstructedEffectVar collection{};
  collection.kind = kConstructedCollection;
  int32_t class_members[] = {0, 1};
  collection.classCount = 2;
  collection.classMembers = class_members;
  collection.numericCount = 1;
  collection.numericMembers = inputs;
  model_.constructed = &collection;
  for (const auto& c : collection_cases) {
    for (int k = 0; k < 3; ++k) state_.levels[k] = c.levels[static_cast<size_t>(k)];
    state_.inputs[1] = c.input;
    flags = 0;
    EXPECT_EQ(design_effect_usable(&flags, &state_, &model_, 0), c.want) << c.what;
    EXPECT_EQ(flags, c.want != 0 ? 0u : kObsEffectUnusable | kObsNoDesignRow) << c.what;
  }
  model_.constructed = nullptr;  // the effects above live in this test only
}

TEST_F(Design, LagLevelsFromTheSubjectTable) {
  data("s,p,l\n0,0,0\n0,1,1\n1,2,0\n1,0,1\n");
  constructed_columns_ = {2};
  model({{"s", {"0", "1"}}, {"p", {"0", "1", "2"}}, {"l", {"0", "1"}}}, {}, {E({2}, {}, {}, {0})},
        0);
  // Subject rows by the level of s; periods 0..2; entries level + 1.
  std::vector<int32_t> table = {1, 2, 0, 2, 0, 1};
  int32_t keys[] = {0};
  LagDefinition lag{};
  lag.lag = 1;
  lag.keyCount = 1;
  lag.keyVariables = keys;
  lag.laggedVariable = 2;
  lag.periodVariable = 1;
  lag.periodCount = 3;
  lag.table.subjectCount = 2;
  lag.table.levels = table.data();
  ConstructedEffectVar ce{};
  ce.kind = kConstructedLag;
  ce.lag = &lag;
  model_.constructed = &ce;
  model_.constructed_count = 1;
  model_.has_lag = 1;
  const struct {
    int64_t obs;
    int32_t level;
    uint32_t flags;
  } cases[] = {
      {0, -2, 0},  // period 0 is before the lag: no lagged observation, no flag
      {1, 0, 0},   // subject 0, period 1: the level at period 0
      {2, -1, kObsNoDesignRow | kObsEffectUnusable},  // subject 1 had nothing at period 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch(c.obs), c.flags) << c.obs;
    EXPECT_EQ(lag.currentLevel, c.level) << c.obs;
  }
  lag.disabled = 1;
  fetch(1);
  EXPECT_EQ(lag.currentLevel, -1);
}

}  // namespace
}  // namespace design_test

namespace design_test {
namespace {

TEST_F(Design, WeightedCodingOfLevelWeights) {
  abc_data();
  model({{"a", {"0", "1", "2"}}, {"b", {"0", "1"}}}, {}, {E({0, 1})}, 0);
  design_column_levels(&state_, 0, nullptr);
  std::vector<double> wa = {0.2, 0.3, 0.5};
  std::vector<double*> weights = {wa.data(), nullptr};
  state_.level_weights = weights.data();
  ASSERT_EQ(fetch(0), 0u);  // b = 0: the columns of b level 0 carry a's weights
  EXPECT_EQ(row(), (std::vector<double>{0.2, 0, 0.3, 0, 0.5, 0}));
  ASSERT_EQ(fetch(1), 0u);  // b = 1, the reference level: its code is 0
  EXPECT_EQ(row(), (std::vector<double>(6, 0.0)));
  wa[1] = missing::ordinary();
  ASSERT_EQ(fetch(0), 0u);
  const std::vector<double> x = row();
  EXPECT_EQ(missing::code(x[2]), 2);
  EXPECT_EQ(x[0], 0.2);
}

TEST_F(Design, RawClassificationValuesAndRepeatedLetters) {
  data("n,c,w\n7,xy,5\n");
  model({{"n", {"7"}, {7}}, {"c", {"xy"}}}, {{"w"}}, {E({0})}, 0);
  fetch(0);
  double u[1] = {0};
  char text[2] = {0, 0};
  struct Entry {
    char* dest;
    int64_t reserved;
  } b[1] = {{text, 0}};
  double first = 0, second = 0;
  // u takes the numeric raw values, b the character ones; a repeated letter
  // takes the later pointer.
  EXPECT_EQ(fetch_observation_fields(&state_, "ubzz", u, b, &first, &second), 1);
  EXPECT_EQ(u[0], 7.0);
  EXPECT_EQ(std::string(text, 2), "xy");
  EXPECT_EQ(first, 0.0);
  EXPECT_EQ(second, 5.0);
}

}  // namespace
}  // namespace design_test
