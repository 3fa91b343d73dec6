// The model core, effects, constructed effects of every kind and the
// classification and continuous variables round-trip through a store into a
// fresh model; damaged sections give clear failures.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/ztree.h"
#include "engine/methods.h"
#include "engine/output/object_call.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "store/analysis_state.h"
#include "store/store_io.h"
#include "tests/store/store_test_support.h"

namespace {

using kelvorin_test::HostFixture;
using store_test::Arena;

// Makes a descriptor whose name length is counted from the text, so callers pass plain literals.
// The stored length follows the type: 8 bytes for a numeric variable, 4 for anything else. The
// display width is 4 in both cases, and the blank-padded level texts of A below have the same
// width.
VariableDescriptor* describe(Arena& a, const char* name, uint8_t type) {
  auto* d = a.make<VariableDescriptor>();
  d->name = a.text(name);
  d->name_length = static_cast<int16_t>(std::strlen(name));
  d->type = type;
  d->length = type == kVarNumeric ? 8 : 4;
  d->display_width = 4;
  return d;
}

// A model of every effect kind: Intercept, A, X, A*X, and one effect for each
// constructed effect (MM, COLLECTION, SPLINE, POLYNOMIAL split in two, LAG).
ModelDescription* every_kind_model(Arena& a) {
  // The tests rely on fields left unset here being zero or null. The first four effects, for
  // example, are expected to have a constructed_count of 0, and the second standardization record
  // to have no centered sums.
  auto* m = a.make<ModelDescription>();
  // The integers and widths set here all differ from one another, so a section that writes or
  // reads two of them in swapped places shows up in a comparison. The load check tests later
  // change default_level_order and zlevmod_int_4 to provoke one refusal each.
  m->zlevmod_int_1 = 11;
  m->default_level_order = 'F';
  m->zlevmod_int_4 = 4;
  m->zlevmod_int_5 = 5;
  m->zlevmod_int_6 = 6;
  m->zlevmod_int_7 = 7;
  m->level_text_width = 8;
  m->label_text_width = 20;
  m->zlevmod_int_10 = 10;
  m->zlevmod_int_13 = 13;
  // Two bytes away from the front are set, and the round trip compares nine bytes, so a shifted or
  // shortened copy of the flags fails. Byte 0 stays clear here because kCodingNoIntercept lives in
  // it: this model has an intercept.
  m->model_flags[1] = 0x08;
  m->model_flags[5] = 0x55;
  m->make_parm_names = 1;

  // Classification variables: A (character, 2 levels, effect coding) and B
  // (numeric, 3 levels, orthogonal coding with its matrix).
  m->class_var_count = 2;
  // The position in this array is what the other parts refer to: member 0 is A and member 1 is B
  // in the class member lists of the effects, the constructed effects and the lag's key.
  // Reordering the two variables would change the meaning of those lists.
  m->class_vars = a.make<ModelVariable>(2);
  ModelVariable& va = m->class_vars[0];
  va.descriptor = describe(a, "A", kVarCharacter);
  va.descriptor->label = a.text("Group A");
  va.descriptor->label_length = 7;
  va.level_count = 2;
  va.format_width = 4;
  // The texts stand in level order and are padded with blanks to the format width of 4. They are
  // deliberately not in sorting order: level 0 is "b" and level 1 is "a".
  va.level_texts = a.make<char*>(2);
  va.level_texts[0] = a.text("b   ");
  va.level_texts[1] = a.text("a   ");
  // Sorted position to level number. Position 0 holds level 1, so the first sorted text must be
  // level_texts[1], which is "a   ". An order of {0, 1} would hide a reader that ignores the
  // stored order and falls back to the identity.
  va.sorted_levels = a.array<int32_t>({1, 0});
  // The values are held a second time without padding, with a length of 1 beside each text. The
  // reading test compares exactly that many characters, so nothing depends on a terminator.
  va.level_values = a.make<LevelText>(2);
  va.level_values[0].text = a.text("b");
  va.level_values[0].length = 1;
  va.level_values[1].text = a.text("a");
  va.level_values[1].length = 1;
  ModelVariable& vb = m->class_vars[1];
  vb.descriptor = describe(a, "B", kVarNumeric);
  // B is given no sorted_levels, unlike A. That makes it the case in which no order is stored and
  // the reader has to supply 0, 1, 2 itself.
  vb.level_count = 3;
  vb.format_width = 2;
  vb.level_texts = a.make<char*>(3);
  vb.level_texts[0] = a.text(" 1");
  vb.level_texts[1] = a.text(" 2");
  vb.level_texts[2] = a.text(" 3");
  vb.level_values = a.make<LevelText>(3);
  // A numeric variable keeps its level values as numbers, here 1.0, 2.0 and 3.0, where A keeps
  // text. Both forms of the value have to survive the store.
  for (int l = 0; l < 3; ++l) vb.level_values[l].number = l + 1.0;
  vb.param_type = kParamOrthEffect;
  // Six values, enough for three levels with two coded columns. The entry at position 3, -0.8,
  // occurs once in the matrix, which makes it a good probe for a shifted read.
  vb.coding_matrix = a.array<double>({0.7, 0.4, 0.0, -0.8, -0.7, 0.4});

  m->cont_var_count = 1;
  m->cont_vars = a.make<ModelVariable>(1);
  m->cont_vars[0].descriptor = describe(a, "X", kVarNumeric);
  m->cont_vars[0].centre = 2.5;
  m->cont_vars[0].scale = 1.5;

  // The two standardization records fill opposite parts: this one has the centered vectors but no
  // std_ints, and the weighted one has std_ints but no centered vectors. Together they show that a
  // vector which was absent on writing comes back as null instead of as an empty or foreign array.
  auto* std_info = a.make<StandardizationInfo>();
  std_info->sum_freqs = 10;
  std_info->obs_count = 9;
  std_info->sum_weights = 8.5;
  std_info->std_count = 3;
  // The vectors hold one element because the model has one continuous variable.
  std_info->centered_sums = a.array<double>({0.125});
  std_info->centered_squares = a.array<double>({4.75});
  m->standardization = std_info;
  auto* weighted = a.make<StandardizationInfo>();
  weighted->sum_weights = 2.0;
  weighted->std_ints = a.array<int32_t>({42});
  m->standardization_weighted = weighted;

  // Constructed effects.
  m->constructed_count = 6;
  // The elements are referred to by position. Effects 4 to 9 of the model name constructed effects
  // 0 to 5, so the order here has to stay in step with the effect names further down.
  m->constructed = a.make<ConstructedEffectVar>(6);
  ConstructedEffectVar* c = m->constructed;
  c[0].name = a.text("mm");
  c[0].nameLength = 2;
  c[0].kind = kConstructedMM;
  c[0].classCount = 1;
  c[0].classMembers = a.array<int32_t>({0});
  c[0].levelCount = 2;
  c[0].valueCount = 2;
  // One map for the one classification member, with an entry for both levels of A. It swaps them,
  // level 0 to 1 and level 1 to 0, so a reader that rebuilt the map as the identity would fail the
  // check that entry [0][0] is 1.
  c[0].mmMap = a.make<int32_t*>(1);
  c[0].mmMap[0] = a.array<int32_t>({1, 0});
  // Two label slots, of which the second is left null with a stored length of 0. The reader must
  // bring back the first and keep the second null.
  c[0].labels = a.make<char*>(2);
  c[0].labels[0] = a.text("first");
  c[0].labelLengths = a.array<int32_t>({5, 0});
  c[0].sumToOne = 1;
  c[1].name = a.text("coll");
  c[1].nameLength = 4;
  c[1].kind = kConstructedCollection;
  c[1].numericCount = 1;
  c[1].numericMembers = a.array<int32_t>({0});
  c[1].levelCount = 1;
  c[1].isGroupHead = 1;  // no primaryName item: reads back with its own name
  c[2].name = a.text("spl");
  c[2].nameLength = 3;
  c[2].kind = kConstructedSpline;
  c[2].numericCount = 1;
  c[2].numericMembers = a.array<int32_t>({0});
  c[2].levelCount = 4;
  c[2].valueCount = 4;
  c[2].primaryName = a.text("splineX");
  c[2].primaryNameLength = 7;
  // The knots appear in two forms, as the list given (knotValList with knotListCount) and as the
  // knots for the member (knots with knotCounts). The first is checked right after the model core
  // is read, the second after the effects are read.
  auto* sp = a.make<SplineDefinition>();
  sp->basis = 1;
  sp->degree = 3;
  sp->columnsPerMember = 4;
  // A B-spline's knot value count is the total of the knots placed around
  // the list of two.
  sp->knotValueCount = 8;
  sp->knotValList = a.array<double>({1.0, 2.0});
  sp->knotListCount = 2;
  sp->multiLevel = a.array<int32_t>({3});
  sp->knotCounts = a.array<int32_t>({2});
  sp->knots = a.make<double*>(1);
  sp->knots[0] = a.array<double>({1.0, 2.0});
  sp->storedReal1 = -1.5;
  sp->storedReal2 = 7.25;
  sp->firstLevel = 1;
  sp->lastLevel = 3;
  c[2].spline = sp;
  // A polynomial split in a lead and one continuation.
  auto* poly = a.make<PolynomialDefinition>();
  // One variable up to degree 2 gives two terms, x and x*x. degreeEnds {0, 1, 2} holds running
  // ends: the terms of degree 1 end at 1 and those of degree 2 at 2. termVariables lists the
  // factors of the terms one after the other, one for x and two for x*x, which makes three
  // entries.
  poly->variableCount = 1;
  poly->degree = 2;
  poly->shownCount = 2;
  poly->termCount = 2;
  // Kind 3 stands for centring and scaling together, so both vectors below must be present. Kinds
  // 1 and 2, with one vector each, have a test of their own.
  poly->standardize = 3;
  poly->standardizeMethod = 2;
  poly->storedVector = a.array<int32_t>({1, 1});
  poly->degreeEnds = a.array<int32_t>({0, 1, 2});
  poly->startTerms = a.array<int32_t>({0, 0});
  poly->termVariables = a.array<int32_t>({0, 0, 0});
  poly->centres = a.array<double>({2.5});
  poly->scales = a.array<double>({1.5});
  c[3].name = a.text("p");
  c[3].nameLength = 1;
  c[3].kind = kConstructedPolynomial;
  c[3].split = 1;
  c[3].isGroupHead = 1;
  c[3].numericCount = 1;
  c[3].numericMembers = a.array<int32_t>({0});
  c[3].levelCount = 1;
  // Lead and continuation point at one definition, and its ownership field stays 0. After reading,
  // the two must again share a single object, so a change made through c[3] is also seen through
  // c[4].
  c[3].polynomial = poly;
  c[4].name = a.text("p");
  c[4].nameLength = 1;
  c[4].kind = kConstructedPolynomial;
  c[4].split = 1;
  c[4].sharesHead = 1;
  // Two numeric members because the continuation stands for the degree 2 term, x*x, whose factors
  // are both variable 0. The lead stands for x and has one member.
  c[4].numericCount = 2;
  c[4].numericMembers = a.array<int32_t>({0, 0});
  c[4].levelCount = 1;
  c[4].polynomial = poly;
  // A lag with two subjects keyed by (A, B) and an alternate table.
  auto* lag = a.make<LagDefinition>();
  lag->lag = 1;
  lag->keyCount = 2;
  lag->keyVariables = a.array<int32_t>({0, 1});
  lag->laggedVariable = 0;
  lag->periodVariable = 1;
  lag->periodCount = 3;
  lag->tableSelector = -1;
  lag->currentLevel = -1;
  lag->table.subjectCount = 2;
  // Two subjects by three periods make six entries. Taken subject by subject they are {1, 2, 0}
  // and {2, 1, 1}, so position 4 is the second period of the second subject, 1*3 + 1. The length
  // must stay subjectCount times periodCount.
  lag->table.levels = a.array<int32_t>({1, 2, 0, 2, 1, 1});
  for (int s = 0; s < 2; ++s) {
    // A node is 40 bytes: the first 24 are left to the tree for its own part, bytes 24 to 31 hold
    // two values and bytes 32 to 39 the two-part key. The test that walks the tree reads the row
    // back from offset 24, so the offsets must change together.
    char* node = a.make<char>(40);
    const int32_t values[2] = {s, 10 + s};
    // The keys go in against their order: subject 0 has key (1,0) and subject 1 has key (0,1). A
    // walk in key order therefore gives row 1 before row 0, which a plain list kept in insertion
    // order would not do.
    const int32_t key[2] = {1 - s, s};
    std::memcpy(node + 24, values, 8);
    std::memcpy(node + 32, key, 8);
    // The 8 and 32 are the length and the offset of the key within the node. They are handed on to
    // the comparison, which looks at those bytes alone and leaves the rest of the node out of the
    // order.
    ztrebld(&lag->table.root, reinterpret_cast<ZtreeNode*>(node), 8, 32,
            [](const void* r, const void* n, int32_t len, int32_t off) {
              // Gives -1, 1 or 0 by comparing raw bytes. For the key parts 0 and 1 that agrees
              // with numeric order, but in little-endian storage it would not hold in general: 256
              // starts with a zero byte and would sort before 1.
              return std::memcmp(static_cast<const char*>(r) + off,
                                 static_cast<const char*>(n) + off, static_cast<size_t>(len)) < 0
                         ? -1
                         : std::memcmp(static_cast<const char*>(r) + off,
                                       static_cast<const char*>(n) + off,
                                       static_cast<size_t>(len)) > 0;
            });
  }
  c[5].name = a.text("lagA");
  c[5].nameLength = 4;
  c[5].kind = kConstructedLag;
  c[5].classCount = 2;
  c[5].classMembers = a.array<int32_t>({0, 1});
  c[5].levelCount = 2;
  c[5].lag = lag;

  // Effects.
  const char* names[] = {"Intercept", "A", "X", "A*X", "mm", "coll", "spl", "p", "p2", "lagA"};
  m->effect_count = 10;
  m->effects = a.make<ModelEffect>(10);
  int32_t column = 0;
  // Columns are handed out without gaps, and first_column is the sum of the counts so far. The
  // counts 1, 2, 1, 2, 2, 1, 4, 1, 1, 2 give first columns 0, 1, 3, 4, 6, 8, 9, 13, 14, 15 and a
  // total of 17. Tests size their vectors by that total.
  for (int32_t i = 0; i < 10; ++i) {
    ModelEffect& e = m->effects[i];
    e.name = a.text(names[i]);
    e.first_column = column;
    e.column_count = i == 1 || i == 3 || i == 4 || i == 9 ? 2 : (i == 6 ? 4 : 1);
    column += e.column_count;
    e.column_values = a.make<double>(e.column_count);
    // The value carries both the effect and the column within it, in quarters that are exact in
    // binary. Effect 6, column 3 gets 6 + 3/4 = 6.75, which lets the tests compare with plain
    // equality.
    for (int32_t k = 0; k < e.column_count; ++k) e.column_values[k] = i + k / 4.0;
  }
  m->column_count = column;
  ModelEffect& ea = m->effects[1];
  ea.class_count = 1;
  ea.class_members = a.array<int32_t>({0});
  ea.level_count = 2;
  ea.class_rows = 2;
  ea.level_table = a.array<int32_t>({0, 1});
  ea.full_member_count = 1;
  ModelEffect& ex = m->effects[2];
  ex.cont_member_count = 1;
  ex.cont_members = a.array<int32_t>({0});
  ModelEffect& eax = m->effects[3];
  eax.class_count = 1;
  eax.class_members = a.array<int32_t>({0});
  eax.cont_member_count = 1;
  eax.cont_members = a.array<int32_t>({0});
  eax.level_count = 2;
  eax.level_table = a.array<int32_t>({0, 1});
  // A*X is the one effect given a specification, so after reading, the other nine slots must be
  // null. Its name is left unset here on purpose of no test: the name expected after the read is
  // that of the effect.
  eax.spec = a.make<EffectSpec>();
  effect_spec_count(*eax.spec, 0) = 1;
  effect_spec_list(*eax.spec, 0) = a.array<int32_t>({0});
  effect_spec_count(*eax.spec, 1) = 1;
  effect_spec_list(*eax.spec, 1) = a.array<int32_t>({0});
  // The carried value is set while the count of carried values stays 0. The round trip expects
  // both back, so the values must not be cut to the count.
  eax.spec->carried_values[2] = 77;
  for (int32_t i = 4; i < 10; ++i) {
    ModelEffect& e = m->effects[i];
    e.constructed_count = 1;
    // Effect i refers to constructed effect i - 4: effect 4 (mm) to 0, up to effect 9 (lagA) to 5.
    e.constructed_members = a.array<int32_t>({i - 4});
    e.base_name = a.text(names[i]);
    e.tuple_width = 1;
    e.column_levels = a.make<int32_t>(e.column_count);
    // The column levels run 0, 1, 2 and so on within the effect. For mm, effect 4, column 1 has
    // level 1, which is checked after the level tables are read.
    for (int32_t k = 0; k < e.column_count; ++k) e.column_levels[k] = k;
  }
  // Effect 8 is the continuation of the split polynomial that effect 7 begins. It is named "p2" as
  // an effect, while both constructed elements are named "p".
  m->effects[8].run_continues = 1;
  m->effects[9].carried_flag = 1;
  m->effects[9].carried_count = 5;
  return m;
}

// A fresh model to read into: the variables named as the calling procedure
// names them, nothing else.
ModelDescription* fresh_model_with_variables(Arena& a) {
  // Level counts, texts, centre and scale are left unset, so whatever the tests find there
  // afterwards was put there by the reader. The names are needed beforehand, since the stored
  // entries are matched by them.
  auto* m = a.make<ModelDescription>();
  m->class_var_count = 2;
  m->class_vars = a.make<ModelVariable>(2);
  m->class_vars[0].descriptor = describe(a, "A", kVarCharacter);
  m->class_vars[1].descriptor = describe(a, "B", kVarNumeric);
  m->cont_var_count = 1;
  m->cont_vars = a.make<ModelVariable>(1);
  m->cont_vars[0].descriptor = describe(a, "X", kVarNumeric);
  return m;
}

// Base of the tests below. A test builds a model from the arena, writes it with store_model,
// reopens the store for reading, puts another model into the design and reads. The model in use is
// found through ctx, so the assignment to design->model decides what is written and what is
// filled.
class ModelSections : public HostFixture {
 protected:
  void SetUp() override {
    // The base class comes first because the engine is started on the host session it prepares.
    // The arena then needs the engine's pool, and the design state needs the arena, so the four
    // steps cannot be exchanged.
    HostFixture::SetUp();
    ctx = start_engine();
    arena = std::make_unique<Arena>(ctx->engine_pool);
    ctx->model->design = arena->make<DesignState>();
  }
  // Writes the model core, the classification and the continuous variables.
  ItemStoreHandle* store_model(ModelDescription* m, const char* name) {
    // The write requests carry no model of their own; they go through ctx, so the model has to be
    // in place before the first one.
    ctx->model->design->model = m;
    ItemStoreHandle* h = store_test::create_store(ctx, name);
    for (int32_t code : {kMemberClassVars, kMemberContVars, kMemberModelCore}) {
      ItemRequest w{};
      w.op = kItemOpWrite;
      w.code = static_cast<uint32_t>(code);
      // A failed write is recorded with its member code but does not stop the loop, and the handle
      // is still returned. The store is left open for writing, which lets a test add members or
      // damage an item before it reopens the store.
      EXPECT_EQ(store_write_member(ctx, &w), 0) << code;
    }
    return h;
  }
  EngineContext* ctx = nullptr;
  std::unique_ptr<Arena> arena;
};

TEST_F(ModelSections, ModelCoreEffectsAndConstructedEffectsRoundTrip) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.EVERYKIND");
  store_test::reopen_for_reading(ctx, h);
  // A second model is essential here. With the written one still in place, the comparisons below
  // would hold the model against itself.
  ctx->model->design->model = fresh_model_with_variables(*arena);
  ASSERT_EQ(store_read_model_core(ctx, nullptr), 0);
  ModelDescription* r = ctx->model->design->model;

  EXPECT_EQ(r->zlevmod_int_1, 11);
  EXPECT_EQ(r->default_level_order, 'F');
  EXPECT_EQ(r->label_text_width, 20);
  EXPECT_EQ(r->zlevmod_int_13, 13);
  // Compares all nine flag bytes, the zero ones included, so a stray bit set by the reader is
  // found as well.
  EXPECT_EQ(std::memcmp(r->model_flags, m->model_flags, 9), 0);
  EXPECT_EQ(r->make_parm_names, 1);
  ASSERT_NE(r->standardization, nullptr);
  EXPECT_EQ(r->standardization->sum_weights, 8.5);
  EXPECT_EQ(r->standardization->centered_squares[0], 4.75);
  EXPECT_EQ(r->standardization->std_ints, nullptr);
  ASSERT_NE(r->standardization_weighted, nullptr);
  EXPECT_EQ(r->standardization_weighted->centered_sums, nullptr);
  EXPECT_EQ(r->standardization_weighted->std_ints[0], 42);

  // Stops the test if the count is wrong, because the loop below indexes ten effects and would run
  // past the end of a shorter array.
  ASSERT_EQ(r->effect_count, 10);
  for (int32_t i = 0; i < 10; ++i) {
    const ModelEffect& w = m->effects[i];
    const ModelEffect& e = r->effects[i];
    EXPECT_EQ(e.first_column, w.first_column) << i;
    EXPECT_EQ(e.column_count, w.column_count) << i;
    EXPECT_EQ(e.class_count, w.class_count) << i;
    EXPECT_EQ(e.cont_member_count, w.cont_member_count) << i;
    EXPECT_EQ(e.constructed_count, w.constructed_count) << i;
    EXPECT_EQ(e.run_continues, w.run_continues) << i;
    EXPECT_EQ(e.carried_flag, w.carried_flag) << i;
    EXPECT_EQ(e.carried_count, w.carried_count) << i;
    // The effects must point back at the model they were read into, not at the model that was
    // written.
    EXPECT_EQ(e.model, r);
    if (w.constructed_count != 0) {
      EXPECT_EQ(e.constructed_members[0], w.constructed_members[0]) << i;
      EXPECT_STREQ(e.base_name, w.base_name);
    }
  }
  EXPECT_EQ(r->effects[3].cont_members[0], 0);
  EXPECT_EQ(r->effects[3].class_members[0], 0);
  // Statement definitions by slot: only A*X has one.
  ASSERT_NE(h->model_specs, nullptr);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(h->model_specs[i] != nullptr, i == 3) << i;
  // The specification had no name when it was written, so the name here has to come from its
  // effect.
  EXPECT_STREQ(h->model_specs[3]->name, "A*X");
  EXPECT_EQ(h->model_specs[3]->crossed_count, 1);
  EXPECT_EQ(h->model_specs[3]->carried_count, 0);
  EXPECT_EQ(h->model_specs[3]->carried_values[2], 77);

  ASSERT_EQ(r->constructed_count, 6);
  const ConstructedEffectVar* c = r->constructed;
  EXPECT_EQ(std::string(c[0].name, 2), "mm");
  EXPECT_EQ(c[0].sumToOne, 1);
  ASSERT_NE(c[0].labels, nullptr);
  EXPECT_EQ(std::string(c[0].labels[0], 5), "first");
  EXPECT_EQ(c[0].labels[1], nullptr);  // a label of length 0 reads back as none
  // The collection was written without a primary name and gets its own name in its place. The
  // spline next to it had one, and keeps "splineX" instead of its own name "spl".
  EXPECT_EQ(std::string(c[1].primaryName, 4), "coll");
  EXPECT_EQ(std::string(c[2].primaryName, 7), "splineX");
  ASSERT_NE(c[2].spline, nullptr);
  EXPECT_EQ(c[2].spline->degree, 3);
  EXPECT_EQ(c[2].spline->knotListCount, 2);
  EXPECT_EQ(c[2].spline->knotValList[1], 2.0);
  EXPECT_EQ(c[2].spline->knotValueCount, 8);
  EXPECT_EQ(*c[2].spline->multiLevel, 3);
  EXPECT_EQ(c[2].spline->storedReal2, 7.25);
  // The split polynomial: the continuation shares the lead's definition and
  // takes its terms from the definition's term list.
  ASSERT_NE(c[3].polynomial, nullptr);
  EXPECT_EQ(c[4].polynomial, c[3].polynomial);
  EXPECT_EQ(c[3].polynomial->standardize, 3);
  EXPECT_EQ(c[3].polynomial->centres[0], 2.5);
  EXPECT_EQ(c[3].polynomial->scales[0], 1.5);
  EXPECT_EQ(c[3].polynomial->degreeEnds[2], 2);
  // Compares addresses, not contents. Entry 0 of the term list belongs to the lead's term x, so
  // the factors of x*x begin at entry 1, and the continuation must point into the list instead of
  // holding a copy.
  EXPECT_EQ(c[4].numericMembers, c[3].polynomial->termVariables + 1);
  // The values of the two parts lie in one buffer: the lead uses the first place and the
  // continuation starts right behind it.
  EXPECT_EQ(c[4].values, c[3].values + 1);
  // The lag and its subject tree, rebuilt in key order.
  ASSERT_NE(c[5].lag, nullptr);
  const LagDefinition& lag = *c[5].lag;
  EXPECT_EQ(lag.periodCount, 3);
  EXPECT_EQ(lag.table.levels[4], 1);
  // The lag was written with no alternate set, so the reader must leave it null.
  EXPECT_EQ(lag.alternate, nullptr);
  ASSERT_NE(lag.table.root, nullptr);
  std::vector<int32_t> rows;
  // ZTREORD is called with the same root until it returns null and hands out one node a call. The
  // row sits at offset 24, where the builder put the subject number.
  for (ZtreeNode* n = ZTREORD(lag.table.root); n != nullptr; n = ZTREORD(lag.table.root)) {
    int32_t row = 0;
    std::memcpy(&row, reinterpret_cast<char*>(n) + 24, 4);
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 0}));  // keys (0,1) then (1,0)
}

// An unsplit polynomial owns its definition and keeps its own variable list
// in the store (a split one takes its terms from the lead's term list).
TEST_F(ModelSections, UnsplitPolynomialsKeepTheirVariableLists) {
  ModelDescription* m = every_kind_model(*arena);
  ConstructedEffectVar* c = m->constructed;
  // A copy of the structure, not of its vectors: the two definitions made from it still point at
  // the same centres, scales and term lists. That is enough here, since the test looks at whether
  // the reader makes separate objects.
  const PolynomialDefinition shared = *c[3].polynomial;
  for (int k : {3, 4}) {
    auto* own = arena->make<PolynomialDefinition>();
    *own = shared;
    // Marks the definition as belonging to its effect. The split flags are cleared along with it,
    // and both elements become group heads, so neither leans on the other when stored.
    own->ownership = 1;
    c[k].polynomial = own;
    c[k].split = 0;
    c[k].sharesHead = 0;
    c[k].isGroupHead = 1;
  }
  c[4].numericMembers = arena->array<int32_t>({0, 0});
  ItemStoreHandle* h = store_model(m, "WORK.UNSPLIT");
  store_test::reopen_for_reading(ctx, h);
  ctx->model->design->model = fresh_model_with_variables(*arena);
  ASSERT_EQ(store_read_model_core(ctx, nullptr), 0);
  const ConstructedEffectVar* r = ctx->model->design->model->constructed;
  for (int k : {3, 4}) {
    SCOPED_TRACE(k);
    ASSERT_NE(r[k].polynomial, nullptr);
    EXPECT_NE(r[k].polynomial->ownership, 0);
    // The count must hold before the next line builds a vector from it, as a wrong count would
    // read beyond the member list.
    ASSERT_EQ(r[k].numericCount, c[k].numericCount);
    EXPECT_EQ(std::vector<int32_t>(r[k].numericMembers, r[k].numericMembers + r[k].numericCount),
              std::vector<int32_t>(c[k].numericMembers, c[k].numericMembers + c[k].numericCount));
    EXPECT_EQ(r[k].polynomial->centres[0], 2.5);
  }
  EXPECT_NE(r[4].polynomial, r[3].polynomial);
  // The values {0, 0} are the same whether they come from the effect's own list or from the lead's
  // terms. The address tells them apart: it must not be the place inside the lead's list that a
  // split polynomial would use.
  EXPECT_NE(r[4].numericMembers, r[3].polynomial->termVariables + 1);
}

// A polynomial standardized by centring only (kind 1) or by scaling only
// (kind 2) keeps just that vector, and reads it back as written, the other
// one absent.
TEST_F(ModelSections, PolynomialCentresOrScalesAloneRoundTrip) {
  for (const int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    ModelDescription* m = every_kind_model(*arena);
    // The definition is shared with the continuation, so changing it through element 3 covers both
    // parts.
    PolynomialDefinition* poly = m->constructed[3].polynomial;
    poly->standardize = static_cast<uint8_t>(kind);
    if (kind == 1) poly->scales = nullptr;
    if (kind == 2) poly->centres = nullptr;
    // A store name for each pass, so that the second kind is not read from the store written for
    // the first.
    ItemStoreHandle* h = store_model(m, kind == 1 ? "WORK.CENTRED" : "WORK.SCALED");
    store_test::reopen_for_reading(ctx, h);
    ctx->model->design->model = fresh_model_with_variables(*arena);
    ASSERT_EQ(store_read_model_core(ctx, nullptr), 0);
    const PolynomialDefinition* r = ctx->model->design->model->constructed[3].polynomial;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->standardize, kind);
    if (kind == 1) {
      ASSERT_NE(r->centres, nullptr);
      EXPECT_EQ(r->centres[0], 2.5);
      EXPECT_EQ(r->scales, nullptr);
    } else {
      ASSERT_NE(r->scales, nullptr);
      EXPECT_EQ(r->scales[0], 1.5);
      EXPECT_EQ(r->centres, nullptr);
    }
    // The buffer for the standardized values is needed as soon as there is centring or scaling, so
    // it must exist for both kinds.
    EXPECT_NE(r->standardized, nullptr);
  }
}

TEST_F(ModelSections, VariablesAndLevelTablesRoundTripPerByGroup) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.VARIABLES");
  store_test::reopen_for_reading(ctx, h);
  ModelDescription* r = fresh_model_with_variables(*arena);
  ctx->model->design->model = r;
  h->level_order_flag = 1;
  // The order is core, then variables, then effects. The core gives the effects and constructed
  // effects, the variable entries give the levels, and the last call fills in what builds on both:
  // level tables, means, maps and knots.
  ASSERT_EQ(store_read_model_core(ctx, nullptr), 0);
  for (int32_t code : {kMemberClassVars, kMemberContVars}) {
    ItemRequest q{};
    q.op = kItemOpLoad;
    q.code = static_cast<uint32_t>(code);
    ASSERT_EQ(store_read_member(ctx, &q), 0) << code;
  }
  ASSERT_EQ(store_read_model_effects(ctx), 0);
  const ModelVariable& a = r->class_vars[0];
  ASSERT_EQ(a.level_count, 2);
  EXPECT_EQ(std::string(a.level_texts[0], 4), "b   ");
  EXPECT_EQ(a.sorted_levels[0], 1);
  // Checks the address: the sorted texts point into the level texts instead of holding copies.
  // Sorted position 0 is level 1, so it must be the text "a   ".
  EXPECT_EQ(a.sorted_texts[0], a.level_texts[1]);
  EXPECT_EQ(std::string(a.level_values[1].text, 1), "a");
  const ModelVariable& b = r->class_vars[1];
  ASSERT_EQ(b.level_count, 3);
  EXPECT_EQ(b.level_values[2].number, 3.0);
  ASSERT_NE(b.coding_matrix, nullptr);
  EXPECT_EQ(b.coding_matrix[3], -0.8);
  EXPECT_EQ(b.sorted_levels[2], 2);  // no Index: the identity order
  EXPECT_EQ(r->cont_vars[0].centre, 2.5);
  EXPECT_EQ(r->cont_vars[0].scale, 1.5);
  // Level tables and means of the effects; the totals.
  EXPECT_EQ(r->column_count, m->column_count);
  EXPECT_EQ(r->effects[1].level_table[1], 1);
  EXPECT_EQ(r->effects[6].column_values[3], 6.75);
  EXPECT_EQ(r->effects[0].column_levels, nullptr);  // intercept: no level table
  // For a plain classification effect the column levels are the level table itself, so the two
  // pointers must be equal. A constructed effect such as effect 4 brings its own stored list.
  EXPECT_EQ(r->effects[1].column_levels, r->effects[1].level_table);
  EXPECT_EQ(r->effects[4].column_levels[1], 1);
  EXPECT_EQ(ctx->model->design->coding_scratch_size, 3);
  // Constructed buffers and maps.
  EXPECT_EQ(r->constructed[0].mmMap[0][0], 1);
  EXPECT_NE(r->constructed[2].spline->knots, nullptr);
  EXPECT_EQ(r->constructed[2].spline->knots[0][1], 2.0);
  // Neither model builder sets has_lag, so a 1 here can come from nowhere but the reading of the
  // lag effect.
  EXPECT_EQ(r->has_lag, 1);
}

TEST_F(ModelSections, LoadChecksTheStoredModelAgainstTheCallersModel) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.LOADCHECK");
  store_test::reopen_for_reading(ctx, h);
  // The same model loads and takes the stored level tables.
  ModelDescription* same = every_kind_model(*arena);
  // Takes the tables away from the caller's model first. Otherwise the check below would see the
  // value put there by every_kind_model and prove nothing about the load.
  for (int32_t i = 0; i < same->effect_count; ++i) same->effects[i].level_table = nullptr;
  ctx->model->design->model = same;
  ItemRequest load{};
  load.op = kItemOpLoad;
  load.code = kMemberModelCore;
  ASSERT_EQ(store_read_member(ctx, &load), 0);
  EXPECT_EQ(same->effects[3].level_table[1], 1);
  // The check returns 1 when the stored model fits the caller's and 0 when it does not. The
  // differing model further down gives the 0.
  EXPECT_EQ(store_check_model(ctx->model->design, h), 1);

  // A different level order is refused by name and ends the step.
  ModelDescription* other = every_kind_model(*arena);
  other->default_level_order = 'I';
  ctx->model->design->model = other;
  // The handle may still hold the model directory from the load before. It is cleared so that the
  // second check does not start from it.
  h->model_dir = nullptr;
  EXPECT_EQ(store_check_model(ctx->model->design, h), 0);
  // The direct check reports the difference by its return value, while a load that runs into the
  // same difference ends the step. step_error turns that end into a code the test can compare.
  EXPECT_EQ(step_error([&] { store_read_member(ctx, &load); }), kHostErrorStoreOrOption);
  EXPECT_FALSE(message_args(kMessageGroupEngine, kMsgStoredLevelOrder).empty());
}

TEST_F(ModelSections, EffectsStoredOutOfOrderAreNamed) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.ORDER");
  store_test::reopen_for_reading(ctx, h);
  ModelDescription* swapped = every_kind_model(*arena);
  // Exchanges the names and nothing else, so the caller's list begins Intercept, X, A while the
  // store has Intercept, A, X. The names are the same set; the difference in their order alone
  // must make the check fail.
  std::swap(swapped->effects[1].name, swapped->effects[2].name);
  ctx->model->design->model = swapped;
  EXPECT_EQ(store_check_model(ctx->model->design, h), 0);
  EXPECT_FALSE(message_args(kMessageGroupEngine, kMsgStoredEffectMissing).empty());
}

TEST_F(ModelSections, MissingVariableEntriesAreNamed) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.MISSINGVARS");
  store_test::reopen_for_reading(ctx, h);
  ModelDescription* r = fresh_model_with_variables(*arena);
  // The store has entries for A and B, and the caller now asks for A and C. C has no entry, so the
  // read returns 2 with one message for the variable and one more for the incomplete set.
  r->class_vars[1].descriptor = describe(*arena, "C", kVarNumeric);
  ctx->model->design->model = r;
  EXPECT_EQ(store_io_class_vars(h, h->by_dir, r, kStoreModeRead, nullptr, ctx->item_pool), 2);
  ASSERT_EQ(message_args(kMessageGroupEngine, kMsgClassVarMissing).size(), 1u);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgClassVarsIncomplete).size(), 1u);
}

// Rewrites one item of a stored model with the given records (a damaged or
// foreign store).
template <class Write>
void overwrite(ItemStoreHandle* h, std::vector<const char*> path, const char* item_name,
               Write write, bool in_model) {
  void* dir = h->root;
  std::vector<void*> opened;
  if (in_model) {
    void* model_dir = nullptr;
    // The model directory is opened by name and instance number; these tests write one model, so
    // it is instance 1. The directories below it are found by name alone and pass null instead.
    int32_t instance = 1;
    ASSERT_EQ(wqItemStoreOpen(dir, &model_dir, "Model", 5, &instance, kStoreKindDirectory,
                              kStoreAccessUpdate, nullptr),
              0);
    opened.push_back(model_dir);
    dir = model_dir;
  }
  for (const char* name : path) {
    void* next = nullptr;
    ASSERT_EQ(wqItemStoreOpen(dir, &next, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                              kStoreKindDirectory, kStoreAccessUpdate, nullptr),
              0)
        << name;
    opened.push_back(next);
    dir = next;
  }
  void* item = nullptr;
  ASSERT_EQ(wqItemStoreOpen(dir, &item, item_name, static_cast<int32_t>(std::strlen(item_name)),
                            nullptr, kStoreKindItem, kStoreAccessWrite, nullptr),
            0);
  // The callback writes the new record with a format of its own choosing, and its result is not
  // looked at here. The checks of the test that follows show whether the damage took effect.
  write(item);
  wqItemStoreClose(item, 0);
  // Directories are closed in the reverse of the order they were opened, so a parent stays open
  // until its child is closed.
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) wqItemStoreClose(*it, 0);
}

TEST_F(ModelSections, AnEffectIndexOutsideTheModelIsRefusedAsDamaged) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.BADINDEX");
  overwrite(
      h, {"Effects", "A.1"}, "Sizes",
      [](void* item) {
        // Eleven integers and two characters. The first integer is the effect's index; 99 lies far
        // outside the ten effects 0 to 9. Used unchecked, it would lead to a write beyond the
        // effect array.
        wqItemStoreWrite(item, "iiiiiiiiiiicc", 99, 0, 2, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0);
      },
      true);
  store_test::reopen_for_reading(ctx, h);
  ctx->model->design->model = fresh_model_with_variables(*arena);
  // The step ends, naming the store and the effect's entry.
  EXPECT_EQ(step_error([&] { store_read_model_core(ctx, nullptr); }), kHostErrorStoreOrFile);
  const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
  ASSERT_EQ(damaged.size(), 1u);
  // The second argument is the path of the entry. "A.1" is the effect's name followed by its index
  // when it was stored, which is unaffected by the 99 inside the record.
  EXPECT_EQ(damaged[0][1], "Model/Effects/A.1");
}

TEST_F(ModelSections, ALevelOrderThatIsNoPermutationIsRefusedAsDamaged) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.BADORDER");
  overwrite(
      h, {"Classvars", "A.0"}, "Index",
      [](void* item) {
        // A has two levels, so an order may hold 0 and 1, once each. The 5 is out of range and
        // would index past the level texts.
        const int32_t order[2] = {5, 0};
        wqItemStoreWrite(item, "2i", order);
      },
      false);
  store_test::reopen_for_reading(ctx, h);
  h->quiet = 1;
  ModelDescription* r = fresh_model_with_variables(*arena);
  // Called directly, the reader of the variables reports the damage by returning 2. The effect
  // tests, which go through store_read_model_core, see the step end instead.
  EXPECT_EQ(store_io_class_vars(h, h->by_dir, r, kStoreModeRead, nullptr, ctx->item_pool), 2);
}

TEST_F(ModelSections, ANegativeMemberCountIsRefusedAsDamaged) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.BADLIST");
  overwrite(
      h, {"Effects", "A.1"}, "varLists", [](void* item) { wqItemStoreWrite(item, "i", -4); }, true);
  store_test::reopen_for_reading(ctx, h);
  ctx->model->design->model = fresh_model_with_variables(*arena);
  EXPECT_EQ(step_error([&] { store_read_model_core(ctx, nullptr); }), kHostErrorStoreOrFile);
  const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0][1], "Model/Effects/A.1");
}

// The store queries about a stored model: effect and classification entry
// counts, design columns, the model's intercept, its ZLEVMOD and CreatedBy.
TEST_F(ModelSections, QueriesAnswerFromTheStoredModel) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.QUERIES");
  store_test::reopen_for_reading(ctx, h);
  struct Case {
    int32_t code;
    int32_t count;
    uint8_t found;
  };
  // Count and found are separate answers. Codes -6 and -5 are found with a count of 0, so a zero
  // count does not mean absence. Something not found is no error either: the query still returns
  // 0, as the rows -1 and 27 show.
  const Case cases[] = {
      {-9, m->column_count, 1},  // design columns of all stored effects
      {-8, 2, 1},                // classification entries
      {-7, 10, 1},               // effect entries
      {-6, 0, 1},                // ZLEVMOD exists
      {-5, 0, 1},                // the stored model has an intercept
      {-4, 10, 1},
      {-1, 0, 0},  // B is not coded by effects: not found
      {1, 2, 1},
      {27, 0, 0},  // no CreatedBy in this store
  };
  for (const Case& c : cases) {
    ItemRequest q{};
    q.code = static_cast<uint32_t>(c.code);
    EXPECT_EQ(store_query_member(ctx, &q), 0) << c.code;
    EXPECT_EQ(q.count, c.count) << c.code;
    EXPECT_EQ(q.found, c.found) << c.code;
  }
}

// With a pass number the effect entries lie in the pass directory below
// "Effects", and NPass is written in the BY group's directory.
TEST_F(ModelSections, EffectsWithAPassNumberLieInThePassDirectory) {
  ModelDescription* m = every_kind_model(*arena);
  // Does not use store_model, because the pass number has to be on the handle before the first
  // member is written, and the model core is sufficient here.
  ctx->model->design->model = m;
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.PASSES");
  h->pass_number = 2;
  h->pass_count = 3;
  ItemRequest w{};
  w.op = kItemOpWrite;
  w.code = kMemberModelCore;
  ASSERT_EQ(store_write_member(ctx, &w), 0);
  store_test::reopen_for_reading(ctx, h);
  // The pass number is set again after the reopening so that the reads look in the directory of
  // pass 2.
  h->pass_number = 2;
  ItemRequest npass{};
  npass.code = static_cast<uint32_t>(-2);
  npass.name = "NPass";
  npass.name_length = 5;
  // Asks for an item by name. NPass lies outside the pass directory, and it must be found while a
  // pass number is set.
  store_query_member(ctx, &npass);
  EXPECT_EQ(npass.found, 1);
  ItemRequest q{};
  q.code = static_cast<uint32_t>(-7);
  store_query_member(ctx, &q);
  EXPECT_EQ(q.count, 10);
  h->pass_number = 0;  // without the pass level the entries are not there
  h->model_dir = nullptr;
  ItemRequest none{};
  none.code = static_cast<uint32_t>(-7);
  store_query_member(ctx, &none);
  EXPECT_EQ(none.count, 1);  // only the directory Pass2
}

TEST_F(ModelSections, FormatsOfTheHostNeedNoSavingAndAStoreWithoutThemReadsAsNone) {
  ModelDescription* m = every_kind_model(*arena);
  // The format belongs to the host, so a variable that uses it gives the writer nothing to save.
  ASSERT_EQ(wqFormatLookup("BEST", 4, 70, &m->class_vars[1].descriptor->format_number), 0);
  m->class_vars[1].descriptor->format_flag = 1;
  ItemStoreHandle* h = store_model(m, "WORK.FORMATS");
  // Without an output object there is nothing to save formats with.
  EXPECT_EQ(store_io_formats(ctx, m, kStoreModeWrite), 0);
  ctx->caller->output = session().output().procedure_object();
  EXPECT_EQ(store_io_formats(ctx, m, kStoreModeWrite), 0);
  // The formats count as written once there is an output object, even though no directory was
  // made. The query at the end confirms that "_formats_" does not exist.
  EXPECT_EQ(ctx->formats_written, 1);
  store_test::reopen_for_reading(ctx, h);
  // A store without the directory is a normal case for the reader: it returns 0 and loads nothing.
  EXPECT_EQ(store_io_formats(ctx, nullptr, kStoreModeRead), 0);
  ItemRequest q{};
  q.code = static_cast<uint32_t>(-3);
  q.name = "_formats_";
  q.name_length = 9;
  store_query_member(ctx, &q);
  EXPECT_EQ(q.found, 0);
}

// A format stream of the procedure's output object, as the formats directory
// makes one.
OutputObject* format_stream(OutputObject* parent) {
  // The third attribute goes in as a null object and comes back holding the new stream, so the
  // result is taken from a[2] after the call. The caller has to end the stream with object_end.
  OutputAttribute a[] = {outattr::text(kKeyCategory, "Format", 6),
                         outattr::text(kKeyKind, "Stream", 6), outattr::object(kKeyChild, nullptr)};
  EXPECT_EQ(object_call_method(parent, nullptr, kMethodCreate, 3, a), 0);
  return static_cast<OutputObject*>(outattr::pointer_value(a[2]));
}

// Selects a format on the stream and then saves it under the path. The save works on the format
// selected last, so a failed selection is returned at once; saving after it could act on an
// earlier selection.
int32_t select_and_save(OutputObject* stream, StoreItem* root, const char* name,
                        const std::string& path) {
  OutputAttribute select[] = {
      outattr::text(kKeyName, name, static_cast<int64_t>(std::strlen(name)))};
  const int32_t s = object_call_method(stream, nullptr, kMethodFormatSelect, 1, select);
  if (s != 0) return s;
  OutputAttribute save[] = {
      outattr::object(kKeyStoreHandle, root),
      outattr::text(kKeyName, path.data(), static_cast<int64_t>(path.size()))};
  return object_call_method(stream, nullptr, kMethodFormatSave, 2, save);
}

// Formats saved into "_formats_" by their streams are loaded back by the
// reading side, each with its note naming the format and the store.
TEST_F(ModelSections, AStoredFormatSetLoadsBack) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.FORMATSET");
  ctx->caller->output = session().output().procedure_object();
  OutputObject* stream = format_stream(ctx->caller->output);
  EXPECT_EQ(select_and_save(stream, h->root, "BEST", "_formats_\\BEST"), 0);
  // Selected in lower case but stored under the upper-case name, so the selection must take no
  // notice of case. The note after loading names it "DATETIME".
  EXPECT_EQ(select_and_save(stream, h->root, "datetime", "_formats_\\DATETIME"), 0);
  // Saved again: the entry is replaced, not doubled.
  EXPECT_EQ(select_and_save(stream, h->root, "BEST", "_formats_\\BEST"), 0);
  EXPECT_EQ(object_end(stream), 0);
  store_test::reopen_for_reading(ctx, h);
  EXPECT_EQ(store_io_formats(ctx, nullptr, kStoreModeRead), 0);
  const auto notes = message_args(kMessageGroupEngine, kMsgFormatLoaded);
  // Two notes for three saves, since BEST was saved twice into the same entry. The count must be
  // right before the loop takes the arguments apart.
  ASSERT_EQ(notes.size(), 2u);
  std::vector<std::string> loaded;
  for (const auto& args : notes) {
    ASSERT_EQ(args.size(), 2u);  // each counted text is one argument
    loaded.push_back(args[0]);
    EXPECT_EQ(args[1], "WORK.FORMATSET");
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{"BEST", "DATETIME"}));
  EXPECT_EQ(log().count(qor::kGroupHost, qor::kMsgInternalError), 0u);
}

// The path of a save names the selected format directly below "_formats_"
// and nothing else.
TEST_F(ModelSections, AFormatSavePathMustNameTheSelectedFormat) {
  ItemStoreHandle* h = store_model(every_kind_model(*arena), "WORK.FORMATPATH");
  OutputObject* stream = format_stream(session().output().procedure_object());
  // The six paths are: another format than the selected one, a step to the parent, a wrong
  // directory, a level too deep, an empty name, and the format without its directory.
  for (const char* path : {"_formats_\\DATETIME", "_formats_\\..\\BEST", "formats\\BEST",
                           "_formats_\\BEST\\X", "_formats_\\", "BEST"}) {
    EXPECT_EQ(select_and_save(stream, h->root, "BEST", path), kOutputBadValue) << path;
  }
  ItemRequest q{};
  q.code = static_cast<uint32_t>(-3);
  q.name = "_formats_";
  q.name_length = 9;
  store_query_member(ctx, &q);
  // The refused saves must leave no trace. Not even the "_formats_" directory may have been
  // created by them.
  EXPECT_EQ(q.found, 0);
  object_end(stream);
}

// A stored entry that is no format of this host (it has no user formats), a
// damaged definition or an entry name that is no format name is refused: the
// step ends with an error naming the entry.
TEST_F(ModelSections, AStoredFormatTheHostCannotLoadIsRefused) {
  struct Case {
    const char* entry;
    const char* definition;  // null: a record of another type
  };
  // In order: an entry the host has no format for, an entry whose definition names a different
  // format, a record holding a number where text belongs, and an entry name that cannot be a
  // format name although its definition is valid.
  const Case cases[] = {
      {"MYFMT", "MYFMT"}, {"BEST", "DATETIME"}, {"BEST", nullptr}, {"a/b", "BEST"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string name = "WORK.BADFORMAT" + std::to_string(n++);
    // The store of the pass before was closed at the end of the loop body, so ctx must let go of
    // it before the next store is made.
    ctx->read_store = nullptr;
    ctx->model->in_store = nullptr;
    ItemStoreHandle* h = store_model(every_kind_model(*arena), name.c_str());
    StoreItem* dir = nullptr;
    ASSERT_EQ(st_open(h->root, &dir, "_formats_", kStoreKindDirectory, kStoreAccessWrite), 0);
    ASSERT_EQ(write_item(dir, c.entry,
                         [&](StoreItem* item) {
                           return c.definition != nullptr
                                      ? st_write_text(item, c.definition,
                                                      st_text_length(c.definition))
                                      : wqItemStoreWrite(item, "d", 1.0);
                         }),
              0);
    st_close(dir, 0);
    store_test::reopen_for_reading(ctx, h);
    ctx->caller->output = session().output().procedure_object();
    // The log keeps the messages of the earlier passes. Counting from here shows that this entry
    // adds exactly one error.
    const size_t before = log().find(qor::kGroupHost, qor::kMsgProcedureError).size();
    EXPECT_NE(step_error([&] { store_io_formats(ctx, nullptr, kStoreModeRead); }), 0);
    const auto errors = log().find(qor::kGroupHost, qor::kMsgProcedureError);
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_NE(qor::arg_text(errors.back().args[0]).find(c.entry), std::string::npos);
    // The refused read leaves the store open, so the loop closes it. The root is then set to null,
    // which keeps anything that still holds the handle from using or closing it again.
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// Hands out three samples and returns 0 from index 3 on to end the series. Sample 1 is filled with
// NAN and must not count, so two valid ones remain. Sample 2 of a model with n parameters is 20,
// 21, 22 and so on.
int32_t fetch_two_samples(void* context, int64_t index, double* buffer) {
  const int32_t n = *static_cast<const int32_t*>(context);
  if (index >= 3) return 0;
  for (int32_t j = 0; j < n; ++j) buffer[j] = index == 1 ? NAN : index * 10.0 + j;
  return 1;
}

// One store with every member and section a fitted model has: the model core
// with its variables, effects and constructed effects, every matrix member,
// the Environment with percentiles, the fit information, the
// degrees-of-freedom data, the full model, the zero-inflation model, the
// response layout with names and labels, the posterior samples and the
// formats directory. Everything reads back from the one store. With
// KELVORIN_WRITE_FUZZ_SEEDS set to a directory, the store file is copied
// there as a seed of the store reader's fuzz corpus.
TEST_F(ModelSections, AStoreWithEverySectionReadsBackWhole) {
  ModelDescription* m = every_kind_model(*arena);
  m->parm_names = arena->make<char*>(m->column_count);
  for (int32_t j = 0; j < m->column_count; ++j) {
    m->parm_names[j] = arena->text("P" + std::to_string(j));
  }
  ItemStoreHandle* h = store_model(m, "WORK.EVERYSECTION");
  const int32_t n = m->column_count;
  // Every matrix member.
  constexpr int32_t kCodes[] = {3, 6, 7, 8, 9, 11, 13, 14, 15, 16, 18, 22, 24, 25};
  std::vector<std::vector<double>> written;
  std::vector<uint8_t> marks(static_cast<size_t>(n), 1);
  for (int32_t code : kCodes) {
    ItemRequest r{};
    // Works out how many elements the member has for n columns, and the count sizes the vector
    // below. The mean of Y is asked for with 1 in place of n.
    item_element_count(code, m, code == kMemberYMean ? 1 : n, &r);
    r.op = kItemOpWrite;
    std::vector<double> v(static_cast<size_t>(r.count));
    // The whole part is the member's code and the fraction its position: code 7 at position 4
    // gives 7.5. Members written or read in each other's place therefore differ, and eighths are
    // exact in binary.
    for (int32_t i = 0; i < r.count; ++i) v[static_cast<size_t>(i)] = code + i / 8.0;
    // A vector is kept for the sweep member too, although its data are the byte marks. That keeps
    // written in step with kCodes, so the reading loop can use one running index.
    written.push_back(v);
    r.data = code == kMemberSweepDf ? static_cast<void*>(marks.data()) : written.back().data();
    ASSERT_EQ(ctx->methods->item_request(ctx, &r), 0) << code;
  }
  // Environment with percentiles, fit information, degrees-of-freedom data.
  std::vector<double> pct = {0.05, 0.5, 0.95};
  ctx->model->percentiles = pct.data();
  ctx->model->percentile_count = 3;
  ctx->seed = 4242;
  ASSERT_EQ(store_write_environment(ctx), 0);
  FitInfoRecord fit{};
  for (int i = 0; i < kFitInfoCount; ++i) fit.values[i] = 1.5 * i;
  ASSERT_EQ(store_io_fit_info(ctx, &fit, kStoreModeWrite), 0);
  // Two covariance parameters; derivative vectors packed over the n
  // parameters.
  const int32_t packed_n = n * (n + 1) / 2;
  double wij[3] = {1, 2, 3};
  std::vector<double> d0(static_cast<size_t>(packed_n), 4.0), d1(d0.size(), 6.0);
  // One differing element marks the second vector. second[1] is d1, so the value 7.0 must come
  // back at second_der[1][1] and would not if the vectors were mixed up.
  d1[1] = 7.0;
  double* first[2] = {d0.data(), d1.data()};
  // Two parameters have three pairs, 2*3/2, so there are three second derivative vectors, three
  // values in wij and three packed vectors behind one another in triple.
  double* second[3] = {d0.data(), d1.data(), d0.data()};
  std::vector<double> triple(3 * d0.size(), 8.0);
  KRSatInfo kr{};
  kr.method = 5;
  kr.param_count = 2;
  kr.vector_length = packed_n;
  kr.work_dim = n;
  kr.wij = wij;
  kr.first_der = first;
  kr.second_der = second;
  kr.triple_vector = triple.data();
  // Points at an object on the stack, as zi_model, percentiles and the sample context do later.
  // They are good for writing within this test and are taken out again before the reading.
  ctx->model->kr_sat_info = &kr;
  ASSERT_EQ(store_io_krsat_info(ctx, kStoreModeWrite), 0);
  // The full model (of every kind) and an intercept-only zero-inflation model.
  ctx->model->full_model = m;
  ASSERT_EQ(store_write_full_model(ctx), 0);
  auto* zd = arena->make<ModelDescription>();
  zd->column_count = 1;
  zd->effect_count = 1;
  zd->effects = arena->make<ModelEffect>(1);
  zd->effects[0].name = arena->text("Intercept");
  zd->effects[0].column_count = 1;
  zd->effects[0].spec = arena->make<EffectSpec>();
  zd->effects[0].spec->name = arena->text("INTERCEPT");
  zd->effects[0].spec->name_length = 9;
  ZeroInflationModel zi{};
  zi.zi_description = zd;
  zi.zi_link = 2;
  std::vector<double> gamma = {0.5};
  // One row of the joint covariance: n values against the model's columns and 1*2/2 = 1 value for
  // the intercept of the zero part, n + 1 together.
  std::vector<double> zcov(static_cast<size_t>(n + 1), 0.25);
  zi.zi_gamma = gamma.data();
  zi.zi_cov = zcov.data();
  ctx->model->zi_model = &zi;
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeWrite), 0);
  // Response layout, names, samples.
  auto* as = arena->make<AnalysisState>();
  as->response_var = 0;
  as->response_levels = 2;
  as->model_description = m;
  as->parm_count = n;
  ctx->analysis = as;
  ctx->store_parm_names = 1;
  ASSERT_EQ(store_write_qpo_info(ctx), 0);
  int32_t sample_n = n;
  ctx->model->sample_fetch = &fetch_two_samples;
  ctx->model->sample_context = &sample_n;
  // Calls fetch_two_samples with rising index until it returns 0. The context is the address of
  // sample_n, which must stay alive through this call.
  ASSERT_EQ(store_write_parm_sample(ctx, nullptr), 0);
  EXPECT_EQ(as->samples_valid, 2);
  ctx->model->sample_fetch = nullptr;
  // A formats directory.
  OutputObject* stream = format_stream(session().output().procedure_object());
  EXPECT_EQ(select_and_save(stream, h->root, "BEST", "_formats_\\BEST"), 0);
  object_end(stream);
  // The handle keeps the worst status met so far, so this one check covers the writes above,
  // including trouble that a call did not report itself.
  EXPECT_EQ(h->worst_status, 0);

  if (const char* dir = std::getenv("KELVORIN_WRITE_FUZZ_SEEDS")) {
    // The store is closed before the copy so that the file is complete on disk. Afterwards it is
    // opened again for update and put back into the handle as root and as BY group directory,
    // since the reading part expects an open store.
    EXPECT_EQ(wqItemStoreClose(h->root, kStoreCloseKeep), 0);
    const auto work = qor::data_host(session()).directory("WORK");
    ASSERT_TRUE(work.has_value());
    std::filesystem::copy_file(*work + "/everysection.qis", std::string(dir) + "/every_section.qis",
                               std::filesystem::copy_options::overwrite_existing);
    StoreOpenInfo info{};
    void* root = nullptr;
    ASSERT_EQ(wqItemStoreOpen(nullptr, &root, h->full_name, h->name_length, nullptr, kStoreKindRoot,
                              kStoreAccessUpdate, &info),
              0);
    h->root = h->by_dir = root;
  }

  store_test::reopen_for_reading(ctx, h);
  // Empties what was just written from ctx. The values found below then come from the store and
  // not from the objects still lying in memory.
  ctx->model->full_model = nullptr;
  ctx->model->zi_model = nullptr;
  ctx->model->kr_sat_info = nullptr;
  ctx->model->percentiles = nullptr;
  ctx->model->percentile_count = 0;
  ctx->seed = 0;
  ctx->model->design->model = fresh_model_with_variables(*arena);
  ASSERT_EQ(store_read_model_core(ctx, nullptr), 0);
  ModelDescription* r = ctx->model->design->model;
  ASSERT_EQ(r->effect_count, 10);
  // The effects span the model's columns; the count is the reading model's.
  EXPECT_EQ(r->effects[9].first_column + r->effects[9].column_count, n);
  r->column_count = n;
  EXPECT_EQ(r->constructed_count, 6);
  size_t k = 0;
  for (int32_t code : kCodes) {
    ItemRequest q{};
    q.op = kItemOpLoad;
    q.code = static_cast<uint32_t>(code);
    ASSERT_EQ(ctx->methods->item_request(ctx, &q), 0) << code;
    const ItemRecord* rec = item_slot_for_kind(ctx, code);
    if (code == kMemberSweepDf) {
      EXPECT_EQ(std::vector<uint8_t>(rec->byte_data, rec->byte_data + n), marks);
    } else {
      EXPECT_EQ(std::vector<double>(rec->data, rec->data + rec->count), written[k]) << code;
    }
    ++k;
  }
  ASSERT_EQ(store_read_environment(ctx), 0);
  EXPECT_EQ(ctx->seed, 4242);
  ASSERT_EQ(ctx->model->percentile_count, 3);
  EXPECT_EQ(ctx->model->percentiles[2], 0.95);
  FitInfoRecord fit_back{};
  ASSERT_EQ(store_io_fit_info(ctx, &fit_back, kStoreModeRead), 0);
  EXPECT_EQ(fit_back.values[24], fit.values[24]);
  EXPECT_EQ(fit_back.values[7], fit.values[7]);
  ASSERT_EQ(store_io_krsat_info(ctx, kStoreModeRead), 0);
  EXPECT_EQ(ctx->model->kr_sat_info->method, 5);
  EXPECT_EQ(ctx->model->kr_sat_info->second_der[1][1], 7.0);
  ASSERT_EQ(store_read_full_model(ctx), 0);
  EXPECT_EQ(ctx->model->full_model->effect_count, 10);
  EXPECT_EQ(ctx->model->full_model->constructed_count, 6);
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeRead), 0);
  EXPECT_EQ(ctx->model->zi_model->zi_link, 2);
  EXPECT_EQ(ctx->model->zi_model->zi_description->column_count, 1);
  EXPECT_EQ(ctx->model->zi_model->zi_cov[3], 0.25);
  // The names are read into the design's model, so the model read earlier is put back as the
  // current one, and the analysis state is pointed at it too.
  ctx->model->design->model = r;
  as->model_description = r;
  ASSERT_EQ(store_read_qpo_info(ctx), 0);
  EXPECT_EQ(as->response_levels, 2);
  ASSERT_NE(r->parm_names, nullptr);
  EXPECT_STREQ(r->parm_names[n - 1], ("P" + std::to_string(n - 1)).c_str());
  EXPECT_EQ(as->use_parm_names, 1);
  ctx->caller->output = session().output().procedure_object();
  EXPECT_EQ(store_io_formats(ctx, nullptr, kStoreModeRead), 0);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgFormatLoaded).size(), 1u);
  ctx->analysis = nullptr;
}

// The seeds of the store reader's fuzz corpus, read by the engine's section
// readers: the whole store reads; each damaged copy is refused where its
// fault lies.
TEST_F(ModelSections, TheCorpusStoresWithEverySectionAreReadOrRefused) {
  enum class Expect { Reads, LayoutRefused, NamesDropped, FormatRefused };
  struct Case {
    const char* file;
    Expect expect;
  };
  const Case cases[] = {{"every_section", Expect::Reads},
                        {"every_section_qpo_short", Expect::LayoutRefused},
                        {"every_section_name_negative", Expect::NamesDropped},
                        {"every_section_format_foreign", Expect::FormatRefused}};
  const auto work = qor::data_host(session()).directory("WORK");
  ASSERT_TRUE(work.has_value());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string member = "CORPUS" + std::to_string(n++);
    // The member name and the file name must carry the same number. n was raised when the name was
    // made, so the file uses n - 1: the first pass gives "CORPUS0" and "corpus0.qis".
    std::filesystem::copy_file(
        std::string(KELVORIN_SOURCE_DIR) + "/tests/fuzz/corpus/item_store/" + c.file + ".qis",
        *work + "/corpus" + std::to_string(n - 1) + ".qis",
        std::filesystem::copy_options::overwrite_existing);
    ModelDescription* m = every_kind_model(*arena);
    ctx->model->design->model = m;
    // The handle is made by hand with a name and a scratch buffer but no root. The first reader
    // has to open the store by that name, and the root it leaves is closed at the end of the pass.
    auto* h = arena->make<ItemStoreHandle>();
    h->scratch = arena->make<char>(1024);
    h->scratch_size = 1024;
    std::snprintf(h->full_name, sizeof h->full_name, "WORK.%s", member.c_str());
    h->name_length = static_cast<int32_t>(std::strlen(h->full_name));
    ctx->model->out_store = nullptr;
    ctx->model->in_store = h;
    ctx->read_store = h;
    h->quiet = 1;
    auto* as = arena->make<AnalysisState>();
    ctx->analysis = as;
    const int32_t qpo = store_read_qpo_info(ctx);
    // A return of 2 is expected for the short layout alone. The store with the damaged name still
    // returns 0 and merely leaves the names out, and the one with the foreign format is not
    // refused until its formats are read.
    EXPECT_EQ(qpo, c.expect == Expect::LayoutRefused ? 2 : 0);
    if (c.expect == Expect::Reads) {
      EXPECT_EQ(as->response_levels, 2);
      ASSERT_NE(m->parm_names, nullptr);
      EXPECT_STREQ(m->parm_names[0], "P0");
    }
    if (c.expect == Expect::NamesDropped) {
      EXPECT_EQ(m->parm_names, nullptr);
    }
    ctx->caller->output = session().output().procedure_object();
    // Run for the four stores alike, also after a refused layout. The fault in one section must
    // not keep the formats of that store from loading.
    const int error = step_error([&] { store_io_formats(ctx, nullptr, kStoreModeRead); });
    EXPECT_EQ(error != 0, c.expect == Expect::FormatRefused);
    ctx->analysis = nullptr;
    wqItemStoreClose(h->root, kStoreCloseKeep);
    ctx->model->in_store = nullptr;
    ctx->read_store = nullptr;
  }
}

TEST_F(ModelSections, EntryNamesGiveTheirIndexAndName) {
  struct Case {
    const char* name;
    int32_t index;
  };
  // The index is the number behind the last dot, so "a.b.3" gives 3. A name without a dot gives 0,
  // the same as "X.0", so the result alone does not tell the two apart.
  for (const Case& c : {Case{"A.12", 12}, Case{"Var", 0}, Case{"a.b.3", 3}, Case{"X.0", 0}}) {
    EXPECT_EQ(store_entry_index(c.name, static_cast<int32_t>(std::strlen(c.name))), c.index)
        << c.name;
  }
}

}  // namespace

namespace {

// A zero-inflation model of every effect kind, its variables stored without
// formats, reads back with its effects, variables and constructed effects'
// counts (a variable without a stored format has no format to look up).
TEST_F(ModelSections, AZeroInflationModelOfEveryKindReadsBack) {
  ModelDescription* m = every_kind_model(*arena);
  ItemStoreHandle* h = store_model(m, "WORK.ZIEVERY");
  ZeroInflationModel zi{};
  // A second model of its own, so the zero part shares no effects or variables with the model
  // already in the store.
  zi.zi_description = every_kind_model(*arena);
  zi.zi_link = 2;
  const int32_t k = zi.zi_description->column_count;
  std::vector<double> gamma(static_cast<size_t>(k));
  for (int32_t j = 0; j < k; ++j) gamma[static_cast<size_t>(j)] = 0.5 + j;
  // The last k rows of the joint covariance: k by the model's p columns,
  // then the k(k+1)/2 of the zero part.
  const int32_t p = m->column_count;
  // Both parts have 17 columns, so the size is 17*17 + 17*18/2 = 289 + 153 = 442. The
  // intercept-only case of the earlier test follows the same rule with k = 1 and gives 18.
  std::vector<double> zcov(static_cast<size_t>(k * p + k * (k + 1) / 2), 0.25);
  zi.zi_gamma = gamma.data();
  zi.zi_cov = zcov.data();
  ctx->model->zi_model = &zi;
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeWrite), 0);
  store_test::reopen_for_reading(ctx, h);
  ctx->model->zi_model = nullptr;
  ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeRead), 0);
  const ZeroInflationModel* back = ctx->model->zi_model;
  ASSERT_NE(back, nullptr);
  const ModelDescription* d = back->zi_description;
  const ModelDescription* w = zi.zi_description;
  EXPECT_EQ(d->effect_count, w->effect_count);
  EXPECT_EQ(d->constructed_count, w->constructed_count);
  EXPECT_EQ(d->column_count, k);
  // The counts are asserted before the loop, which indexes the variables of both models with the
  // same i.
  ASSERT_EQ(d->class_var_count, w->class_var_count);
  ASSERT_EQ(d->cont_var_count, w->cont_var_count);
  for (int32_t i = 0; i < d->class_var_count; ++i) {
    EXPECT_STREQ(d->class_vars[i].descriptor->name, w->class_vars[i].descriptor->name);
    EXPECT_EQ(d->class_vars[i].level_count, w->class_vars[i].level_count);
  }
  EXPECT_EQ(std::vector<double>(back->zi_gamma, back->zi_gamma + k), gamma);
}

// The check of a stored model against the caller's names what differs, one
// message each and in this order: an intercept only in the store (505/24)
// or only in the model (505/25), another level order (505/26) or setting
// (505/27); a stored effect the model does not have (505/29, its name) and
// then the count of stored effects with the number the model reached
// (505/28); an effect whose entry holds another index (505/23, both places).
TEST_F(ModelSections, TheLoadCheckNamesWhatDiffers) {
  // stored changes the model before it is written, caller changes the one it is checked against;
  // an empty function leaves that side as built. numbers is the complete list of engine messages
  // in order, and last_args holds the arguments of the last one.
  struct Case {
    const char* store;
    void (*stored)(ModelDescription*);
    void (*caller)(ModelDescription*);
    bool reindex;  // A's entry (effect 1) says it is effect 2
    std::vector<int32_t> numbers;
    std::vector<std::string> last_args;
  };
  const Case cases[] = {
      {"WORK.CHKA",
       [](ModelDescription*) {},
       [](ModelDescription* m) { m->model_flags[0] |= kCodingNoIntercept; },
       false,
       {kMsgStoredHasIntercept},
       {"WORK.CHKA"}},
      {"WORK.CHKB",
       [](ModelDescription* m) { m->model_flags[0] |= kCodingNoIntercept; },
       [](ModelDescription*) {},
       false,
       {kMsgStoredHasNoIntercept},
       {"WORK.CHKB"}},
      {"WORK.CHKC",
       [](ModelDescription*) {},
       [](ModelDescription* m) { m->default_level_order = 'I'; },
       false,
       {kMsgStoredLevelOrder},
       {"WORK.CHKC"}},
      {"WORK.CHKD",
       [](ModelDescription*) {},
       [](ModelDescription* m) { m->zlevmod_int_4 = 3; },
       false,
       {kMsgStoredSetting},
       {"WORK.CHKD"}},
      {"WORK.CHKE",
       [](ModelDescription*) {},
       [](ModelDescription* m) { m->effect_count = 9; },
       false,
       {kMsgStoredEffectUnknown, kMsgStoredEffectCount},
       {"9", "WORK.CHKE", "8"}},
      {"WORK.CHKF",
       [](ModelDescription*) {},
       [](ModelDescription*) {},
       true,
       {kMsgStoredEffectOrder},
       {"WORK.CHKF", "A", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    ModelDescription* m = every_kind_model(*arena);
    c.stored(m);
    ItemStoreHandle* h = store_model(m, c.store);
    if (c.reindex) {
      overwrite(
          h, {"Effects", "A.1"}, "Sizes",
          [](void* item) {
            // The first integer, the index, says 2 although the entry is A at position 1. Both
            // numbers must appear in the message, as "1" and "2".
            wqItemStoreWrite(item, "iiiiiiiiiiicc", 2, 0, 2, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0);
          },
          true);
    }
    store_test::reopen_for_reading(ctx, h);
    ModelDescription* other = every_kind_model(*arena);
    c.caller(other);
    ctx->model->design->model = other;
    // Messages of earlier cases stay in the log, so the collection starts here. Messages of other
    // groups are passed over, and the comparison then catches extra, missing and reordered ones.
    const size_t before = log().messages().size();
    EXPECT_EQ(store_check_model(ctx->model->design, h), 0);
    std::vector<int32_t> numbers;
    for (size_t i = before; i < log().messages().size(); ++i) {
      if (log().messages()[i].group == kMessageGroupEngine) {
        numbers.push_back(log().messages()[i].number);
      }
    }
    EXPECT_EQ(numbers, c.numbers);
    const auto args = message_args(kMessageGroupEngine, c.numbers.back());
    ASSERT_FALSE(args.empty());
    // message_args searches the whole log, which is why the last match is taken: it belongs to the
    // current case.
    EXPECT_EQ(args.back(), c.last_args);
    if (c.numbers.front() == kMsgStoredEffectUnknown) {
      // The last comparison covered the count message, so the message before it is checked
      // separately. The caller's model stops at nine effects, and the tenth stored one, lagA, must
      // be named.
      EXPECT_EQ(message_args(kMessageGroupEngine, kMsgStoredEffectUnknown).back(),
                (std::vector<std::string>{"lagA", "WORK.CHKE"}));
    }
  }
}

}  // namespace
