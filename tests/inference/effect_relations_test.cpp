// Relations of name lists and containment of ordinary effects; the
// estimability test, the multinomial layout, covariate values and effect
// descriptors on small records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/name_list.h"
#include "engine/kernel/name_lists.h"
#include "host/binding.h"
#include "host/missing.h"
#include "host/parsed_names.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/lrows.h"
#include "store/analysis_state.h"
#include "tests/support/host_fixture.h"

namespace {

using List = std::vector<int32_t>;

// The trailing 4 is the width of a record in bytes, the size of an int32_t, while the lengths
// count entries. The answer reads from a to b: kRelationContained means that a lies within b, so
// swapping the arguments swaps contained and contains.
int32_t set_rel(const List& a, const List& b) {
  return name_set_relation(a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size()), 4);
}
int32_t multi_rel(const List& a, const List& b) {
  return name_multiset_relation(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                static_cast<int32_t>(b.size()), 4);
}

// Repeated entries are where the two relations part. {1, 1, 2} against {1, 2} is equal as a set
// but unrelated as a multiset. The set relation does not ignore repeats altogether, though: {1}
// against {1, 1} is expected as contained, not equal.
TEST(NameListRelations, SetAndMultisetRelations) {
  struct Case {
    List a, b;
    int32_t set, multiset;
  } cases[] = {
      {{1, 2}, {2, 1, 3}, kRelationContained, kRelationContained},
      {{1, 2}, {1}, kRelationContains, kRelationContains},
      {{1}, {1, 1}, kRelationContained, kRelationUnrelated},
      {{1, 2}, {2, 1}, kRelationEqual, kRelationEqual},
      {{1, 2}, {3, 4}, kRelationUnrelated, kRelationUnrelated},
      {{}, {}, kRelationEqual, kRelationEqual},
      {{}, {7}, kRelationContained, kRelationContained},
      {{1, 1, 2}, {1, 2}, kRelationEqual, kRelationUnrelated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_rel(c.a, c.b), c.set)
        << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
    EXPECT_EQ(multi_rel(c.a, c.b), c.multiset)
        << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
  }
}

TEST(NameListRelations, FindCountAndPairs) {
  const List five = {4, 8, 15, 16, 23};
  const int32_t absent = 42;
  const int32_t present = 15;
  // An absent entry is reported as the entry count, here 5, not as a negative index, so callers
  // must compare the result with the count before using it.
  EXPECT_EQ(name_list_find(five.data(), 5, &absent, 4), 5);
  EXPECT_EQ(name_list_find(five.data(), 5, &present, 4), 2);
  const List repeated = {3, 1, 3, 3};
  const int32_t three = 3;
  EXPECT_EQ(name_list_count(repeated.data(), 4, &three, 4), 3);
  EXPECT_EQ(name_list_count(repeated.data(), 4, &absent, 4), 0);
  // Wider records compare every byte.
  const char names[] = "AB  AC  AB  ";
  // The 12 characters are three records of 4 bytes, blanks included. The count of 3 keeps the
  // string's terminating zero out of the comparison.
  EXPECT_EQ(name_list_count(names, 3, "AB  ", 4), 2);
  EXPECT_EQ(name_list_find(names, 3, "AC  ", 4), 1);
}

// A parsed text list of two chunks: "ab", "" and "abc", then "AB".
TEST(NameListRelations, TextFindInAParsedList) {
  // The packed names lie in the bytes after the struct, so each chunk is built in a larger buffer
  // aligned for the struct. Zero filling leaves the tail's next pointer null, which ends the
  // chain.
  alignas(ParsedNameList) unsigned char second[sizeof(ParsedNameList) + 8] = {};
  alignas(ParsedNameList) unsigned char first[sizeof(ParsedNameList) + 16] = {};
  auto* tail = reinterpret_cast<ParsedNameList*>(second);
  // last_index counts through the whole list, not within the chunk: the tail holds one name, and
  // it is entry 3 because the head holds entries 0 to 2.
  tail->last_index = 3;
  // A name is a length byte followed by its characters, without a terminator. The literal is split
  // because A and B are hex digits and would otherwise be read as part of the \x escape.
  std::memcpy(tail->names,
              "\x02"
              "AB",
              3);
  auto* head = reinterpret_cast<ParsedNameList*>(first);
  head->next = tail;
  head->last_index = 2;
  // Three names packed without gaps: length 2 "ab", length 0, length 3 "abc". A reader finds the
  // next name only by stepping over the length byte and that many characters, so an empty name
  // still takes one byte.
  const unsigned char names[] = {2, 'a', 'b', 0, 3, 'a', 'b', 'c'};
  std::memcpy(head->names, names, sizeof names);
  EXPECT_EQ(name_text_find(head, 4, "abc", 3), 2);
  EXPECT_EQ(name_text_find(head, 4, "AB", 2), 3);  // case counts
  EXPECT_EQ(name_text_find(head, 4, "", 0), 1);
  // With length 1 the text sought is "a", which no entry equals, so the result is the count, 4.
  EXPECT_EQ(name_text_find(head, 4, "ab", 1), 4);  // the length counts too
  // "AB" is entry 3, outside the first three, so this 3 is the count and means not found. The same
  // number two checks above was a real index.
  EXPECT_EQ(name_text_find(head, 3, "AB", 2), 3);  // only the first count entries
}

// Ordinary effects over classification variables A (0), B (1) and
// continuous variables x (0), z (1).
struct Effects {
  // The effects below point into these arrays, so an Effects object must outlive its effects and
  // any copies of them. Copying a whole Effects object would leave the copy's pointers in the
  // original.
  int32_t a[1] = {0};
  int32_t b[1] = {1};
  int32_t ab[2] = {0, 1};
  int32_t x[1] = {0};
  int32_t z[1] = {1};
  ModelEffect intercept{}, A{}, B{}, AB{}, xA{}, zA{}, X{};
  Effects() {
    // These effects have no nested members, so the crossed list is the entire classification list
    // and both fields can share one array.
    const auto set = [](ModelEffect& e, int32_t* cls, int32_t nc, int32_t* cont, int32_t nx) {
      e.class_members = cls;
      e.class_count = nc;
      e.crossed_members = cls;
      e.crossed_count = nc;
      e.cont_members = cont;
      e.cont_member_count = nx;
    };
    set(A, a, 1, nullptr, 0);
    set(B, b, 1, nullptr, 0);
    set(AB, ab, 2, nullptr, 0);
    set(xA, a, 1, x, 1);
    set(zA, a, 1, z, 1);
    set(X, nullptr, 0, x, 1);
  }
};

// In these cases containment needs the same continuous members on both sides, with the
// classification members deciding the direction. So x lies in x*A, but A and x*A are unrelated
// because only one has x. The intercept, with no members at all, lies in A.
TEST(EffectContainment, OrdinaryEffects) {
  Effects e;
  struct Case {
    const char* name;
    const ModelEffect* a;
    const ModelEffect* b;
    int32_t relation;
  } cases[] = {
      {"A in A*B", &e.A, &e.AB, kRelationContained},
      {"A*B contains A", &e.AB, &e.A, kRelationContains},
      {"A and B", &e.A, &e.B, kRelationUnrelated},
      {"the same effect", &e.AB, &e.AB, kRelationEqual},
      {"x*A and z*A", &e.xA, &e.zA, kRelationUnrelated},
      {"x in x*A", &e.X, &e.xA, kRelationContained},
      {"A and x*A", &e.A, &e.xA, kRelationUnrelated},
      {"the intercept in A", &e.intercept, &e.A, kRelationContained},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effect_compare_containment(c.a, c.b), c.relation) << c.name;
  }
  // Their member relations agree; without classification members two
  // different effects are unrelated in the classification mode.
  EXPECT_EQ(effect_member_relation(&e.A, &e.AB), kRelationContained);
  // X and x*A share the continuous list {x}, and X's empty classification list lies within {A}. In
  // the next check the parts disagree: x*A has x, which A*B lacks, while A*B has B, which x*A
  // lacks.
  EXPECT_EQ(effect_member_relation(&e.X, &e.xA), kRelationContained);
  EXPECT_EQ(effect_member_relation(&e.xA, &e.AB), kRelationUnrelated);  // opposite directions
  // Both effects have an empty classification list, so comparing the lists alone would call them
  // equal. Only an effect compared with itself is expected to be equal here.
  EXPECT_EQ(effect_member_relation_class(&e.intercept, &e.X), kRelationUnrelated);
  EXPECT_EQ(effect_member_relation_class(&e.intercept, &e.intercept), kRelationEqual);
  EXPECT_EQ(effect_member_relation_class(&e.A, &e.AB), kRelationContained);
}

TEST(EffectContainment, LsmeansNeedClassificationEffects) {
  Effects e;
  // The effects are copied by value, but their member pointers still lead into e, which has to
  // stay alive. The position in this array is the effect index passed below: 1 is A, 2 is A*B, 3
  // is x*A.
  ModelEffect effects[] = {e.intercept, e.A, e.AB, e.xA};
  ModelDescription m{};
  m.effects = effects;
  m.effect_count = 4;
  // The result is 1 when LS-means are not supported and 0 when they are. An index outside 0 to
  // effect_count - 1 also gives 1, so 4 is the first one past the end.
  EXPECT_EQ(effect_lsmeans_unsupported(&m, 1), 0);
  EXPECT_EQ(effect_lsmeans_unsupported(&m, 2), 0);
  EXPECT_EQ(effect_lsmeans_unsupported(&m, 3), 1);  // a continuous member
  EXPECT_EQ(effect_lsmeans_unsupported(&m, 4), 1);  // no such effect
  EXPECT_EQ(effect_lsmeans_unsupported(&m, -1), 1);
}

class EffectHierarchyTest : public kelvorin_test::HostFixture {};

// Names are compared through the host's case table.
TEST_F(EffectHierarchyTest, UnusedClassVariables) {
  Effects e;
  ModelEffect effects[] = {e.intercept, e.A, e.AB};
  VariableDescriptor da{}, db{}, dc{};
  da.name = "A";
  da.name_length = 1;
  db.name = "B";
  db.name_length = 1;
  dc.name = "C";
  dc.name_length = 1;
  ModelVariable classes[3]{};
  classes[0].descriptor = &da;
  classes[1].descriptor = &db;
  classes[2].descriptor = &dc;
  ModelDescription m{};
  m.effects = effects;
  m.effect_count = 3;
  m.class_vars = classes;
  m.class_var_count = 3;
  // The names differ from the model's in case, and C is given twice, to show that matching ignores
  // case and that repeats are not merged.
  const char* names[] = {"c", "a", "d", "C"};
  const int32_t lengths[] = {1, 1, 1, 1};
  int32_t out[4] = {-1, -1, -1, -1};
  // C is a classification variable of no effect; D is none of the model's.
  EXPECT_EQ(model_unused_class_vars(&m, names, lengths, 4, out), 2);
  // The output holds positions in the names passed in, not indexes of classification variables:
  // "c" is at 0 and "C" at 3. As each name can be reported, the array needs room for as many
  // entries as there are names.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 3);
}

TEST_F(EffectHierarchyTest, ContainersAndContained) {
  Effects e;
  ModelEffect effects[] = {e.intercept, e.A, e.B, e.AB};
  ModelDescription m{};
  m.effects = effects;
  m.effect_count = 4;
  EffectHierarchy h{};
  ASSERT_EQ(effect_hierarchy_lists(&m, 0, host_required("test")->default_pool, &h), 0);
  const auto list = [](const int32_t* v, int32_t n) { return List(v, v + n); };
  // Both kinds of list hold effect indexes, in ascending order here. containers[1] lists the
  // effects that contain A, which is only A*B at 3; contained[3] lists what A*B contains: the
  // intercept, A and B.
  EXPECT_EQ(list(h.containers[1], h.container_counts[1]), (List{3}));
  EXPECT_EQ(list(h.contained[3], h.contained_counts[3]), (List{0, 1, 2}));
  EXPECT_EQ(list(h.containers[0], h.container_counts[0]), (List{1, 2, 3}));
  // In the classification mode the intercept is still contained in the
  // effects with classification members.
  ASSERT_EQ(effect_hierarchy_lists(&m, 1, host_required("test")->default_pool, &h), 0);
  EXPECT_EQ(list(h.containers[0], h.container_counts[0]), (List{1, 2, 3}));
}

// --- estimability on a basis of three columns: the third is the sum of the
// first two (H has row 2 = (1, 1, 0) in its upper triangle's column 2) ---
struct Basis3 {
  // By rows, H says that the third coefficient of an estimable row must equal the sum of the first
  // two: (1, 2, 3) passes because 1 + 2 = 3, and (1, 0, 0) fails because 1 + 0 is not 0.
  double h[9] = {1, 0, 1,  //
                 0, 1, 1,  //
                 0, 0, 0};
  ModelDescription model{};
  // The basis keeps pointers to the members above, so column_count can still be set in the
  // constructor body. A copied Basis3 would point into the object it was copied from.
  EstimabilityBasis basis{&model, h, nullptr, 1e-4};
  Basis3() { model.column_count = 3; }
};

TEST(Estimability, RowsAgainstTheBasis) {
  Basis3 b;
  const double nan = missing::ordinary();
  // The tolerance scales with the row: for {100, 0, 100.005} the difference of 0.005 is below
  // about 100 * 1e-4 = 0.01, while 0.02 in the next case is above it. With tolerance 0 even a
  // difference of about 4e-15 counts, and a missing coefficient makes the row not estimable.
  struct Case {
    const char* name;
    std::vector<double> row;
    double tolerance;
    int32_t flag;
  } cases[] = {
      {"a row of zeros", {0, 0, 0}, 1e-4, 0},
      {"in the row space", {1, 2, 3}, 1e-4, 0},
      {"outside the row space", {1, 0, 0}, 1e-4, 1},
      {"within the tolerance, scaled by the largest coefficient", {100, 0, 100.005}, 1e-4, 0},
      {"just outside it", {100, 0, 100.02}, 1e-4, 1},
      {"tolerance 0: any difference", {1, 1, 2 + 1e-15 * 4}, 0.0, 1},
      {"a missing coefficient", {1, nan, 1}, 1e-4, 1},
  };
  for (const Case& c : cases) {
    std::vector<double> row = c.row;
    LBlock block{&b.model, 1, 0, row.data()};
    int32_t flag = -1;
    // The function returns how many rows are not estimable and sets one flag per row. With a
    // single row both numbers agree, so one expected value serves for both; the -1 shows up a flag
    // that was never written.
    EXPECT_EQ(lmat_check_estimability(&block, &b.basis, c.tolerance, &flag), c.flag) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
  }
  // Without a basis every row counts as not estimable.
  double rows[6] = {0, 0, 0, 1, 2, 3};
  LBlock two{&b.model, 2, 0, rows};
  int32_t flags[2] = {-1, -1};
  // The first row is all zeros, which passes against a basis, yet it is counted here too, hence 2.
  EXPECT_EQ(lmat_check_estimability(&two, nullptr, 1e-4, flags), 2);
  EXPECT_EQ(flags[1], 1);
  // No columns: estimable.
  ModelDescription none{};
  LBlock empty{&none, 1, 0, rows};
  EXPECT_EQ(lmat_check_estimability(&empty, &b.basis, 1e-4, flags), 0);
}

class EstimateWorkTest : public kelvorin_test::HostFixture {
 protected:
  HostPool* pool() { return host_required("test")->default_pool; }
};

// K = 3 and two base rows of two coefficients: four rows of P = 4, response
// function 0 first, each from its own base row.
TEST_F(EstimateWorkTest, MultinomialExpansionOrder) {
  ModelDescription m{};
  m.column_count = 2;
  AnalysisState as{};
  as.response_kind = 2;
  as.response_levels = 3;
  as.parm_count = 4;
  EngineContext ctx{};
  ctx.analysis = &as;
  EstimateWork work{};
  work.pool = pool();
  double base[4] = {1, 2, 3, 4};
  LBlock rows{&m, 2, 0, base};
  // Coefficient j of a base row for response function f goes to column j * (K - 1) + f. With K =
  // 3, the row (3, 4) for f = 1 puts 3 in column 1 and 4 in column 3, giving 0 3 0 4. P = 4 is two
  // columns times two functions.
  const double* out = expand_multinomial_rows(&ctx, &work, &rows);
  ASSERT_NE(out, nullptr);
  const std::vector<double> want = {1, 0, 2, 0,   // f 0, row 1
                                    3, 0, 4, 0,   // f 0, row 2
                                    0, 1, 0, 2,   // f 1, row 1
                                    0, 3, 0, 4};  // f 1, row 2
  EXPECT_EQ(std::vector<double>(out, out + 16), want);
}

// Ordinal rows are tested in the layout of the fit: the first coefficient at
// the first of the K - 1 intercepts, the others after them.
TEST_F(EstimateWorkTest, OrdinalRowsAreTestedInTheFitsLayout) {
  ModelDescription m{};
  m.column_count = 2;  // intercept, x
  // P = 3: two intercepts and x; the basis accepts (1, 0, c) and (0, 1, c).
  double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // This basis accepts nothing that uses the second intercept. The block's rows (1, 2) and (0, 1)
  // are tested as (1, 0, 2) and (0, 0, 1), so both still pass.
  double h_first_only[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
  EstimabilityBasis basis{&m, h, nullptr, 1e-4};
  AnalysisState as{};
  as.response_kind = 1;
  as.response_levels = 3;
  as.parm_count = 3;
  as.estimability = &basis;
  EngineContext ctx{};
  ctx.analysis = &as;
  double rows[4] = {1, 2, 0, 1};
  LBlock block{&m, 2, 0, rows};
  int32_t flags[2] = {-1, -1};
  EstimateWork work{};
  work.pool = pool();
  work.lblock = &block;
  work.row_nonest = flags;
  work.sing_tol = 1e-4;
  // The last argument picks the rows and where their flags go: 0 tests lblock into row_nonest, 1
  // tests slice_lblock into row_flags.
  check_row_estimability(&ctx, &work, 0);
  EXPECT_EQ(work.n_nonestimable, 0);
  basis.hermite = h_first_only;
  check_row_estimability(&ctx, &work, 0);
  EXPECT_EQ(work.n_nonestimable, 0);  // the second intercept is never used
  // A slice's rows go to row_flags.
  int32_t slice_flags[2] = {-1, -1};
  double h_none[9] = {0};
  basis.hermite = h_none;
  work.slice_lblock = &block;
  work.row_flags = slice_flags;
  check_row_estimability(&ctx, &work, 1);
  EXPECT_EQ(work.n_nonestimable, 2);
  EXPECT_EQ(slice_flags[0], 1);
  // The ordinary flags keep the 0 of the earlier call, which shows that the slice call did not
  // write to them.
  EXPECT_EQ(flags[0], 0);
}

// AT values: an effect of two continuous members at 2 and 3 gets 6; an AT
// list naming no model variable leaves the effect values as they were.
TEST_F(EstimateWorkTest, CovariateValuesFromMeansAndAtValues) {
  VariableDescriptor dx{}, dz{};
  dx.var_number = 4;
  dz.var_number = -7;
  ModelVariable conts[2]{};
  conts[0].descriptor = &dx;
  conts[1].descriptor = &dz;
  int32_t xz[2] = {0, 1};
  ModelEffect effects[2]{};
  effects[1].cont_members = xz;
  effects[1].cont_member_count = 2;
  ModelDescription m{};
  m.cont_vars = conts;
  m.cont_var_count = 2;
  m.effects = effects;
  m.effect_count = 2;
  double means[2] = {10, 20};
  double means_nm[2] = {11, 21};
  AnalysisState as{};
  as.model_description = &m;
  as.cont_means = means;
  as.cont_means_nm = means_nm;
  EngineContext ctx{};
  ctx.analysis = &as;
  // The three calls below share these arrays, so each check sees what earlier calls left. The -1
  // in effect_values marks entries that no call has written.
  double var_values[2] = {0, 0};
  double effect_values[2] = {-1, -1};
  EstimateWork work{};
  work.var_values = var_values;
  work.effect_values = effect_values;

  estimate_copy_at_values(&ctx, &work);  // no AT: the means without missing values
  EXPECT_EQ(var_values[0], 11);
  EXPECT_EQ(effect_values[1], -1);

  int32_t unknown[1] = {99};
  double at_unknown[1] = {5};
  work.at_active = 1;
  work.n_at = 1;
  work.at_vars = unknown;
  work.at_values = at_unknown;
  estimate_copy_at_values(&ctx, &work);
  // Once AT is active, a variable without an AT value takes its mean from cont_means (20), not
  // from cont_means_nm (21) as in the call without AT.
  EXPECT_EQ(var_values[1], 20);
  EXPECT_EQ(effect_values[1], -1);

  // The AT list names z as 7 while its descriptor holds -7, so numbers have to match without
  // regard to sign.
  int32_t at_vars[2] = {4, 7};  // z's number is signed in the model
  double at_values[2] = {2, 3};
  work.n_at = 2;
  work.at_vars = at_vars;
  work.at_values = at_values;
  estimate_copy_at_values(&ctx, &work);
  EXPECT_EQ(var_values[0], 2);
  EXPECT_EQ(var_values[1], 3);
  EXPECT_EQ(effect_values[1], 6);
  // Effect 0 has no continuous members, so its value is left alone even when AT values apply.
  EXPECT_EQ(effect_values[0], -1);
}

// INTERCEPT in any case, with or without trailing blanks, becomes "Intercept"; a longer word such
// as INTERCEPTS is kept as written. The length passed includes the blanks.
TEST_F(EstimateWorkTest, EffectDescriptorsCopyTheWrittenEffect) {
  struct Case {
    const char* written;
    const char* name;
  } cases[] = {
      {"INTERCEPT", "Intercept"},
      {"intercept  ", "Intercept"},
      {"INTERCEPTS", "INTERCEPTS"},
      {"wool*tension", "wool*tension"},
  };
  int32_t cont[1] = {3};
  int32_t crossed[2] = {0, -10000002};
  int32_t nested[1] = {4};
  for (const Case& c : cases) {
    EffectSpec spec{};
    spec.name = c.written;
    spec.name_length = static_cast<int32_t>(std::strlen(c.written));
    spec.cont = cont;
    spec.cont_count = 1;
    spec.crossed = crossed;
    spec.crossed_count = 2;
    spec.nested = nested;
    spec.nested_count = 1;
    ModelEffect d{};
    effect_copy_descriptor(&d, &spec, pool());
    EXPECT_STREQ(d.name, c.name) << c.written;
    // The spec is kept by pointer, so it must live as long as the descriptor is used, whereas the
    // member lists are copied into memory of the descriptor's own.
    EXPECT_EQ(d.spec, &spec);
    ASSERT_EQ(d.cont_member_count, 1);
    EXPECT_NE(d.cont_members, cont);
    EXPECT_EQ(d.cont_members[0], 3);
    ASSERT_EQ(d.class_count, 3);
    // The crossed members come first and the nested ones follow in a single array, so
    // nested_members is a pointer into it, at offset 2 here, and not a separate list.
    EXPECT_EQ(List(d.class_members, d.class_members + 3), (List{0, -10000002, 4}));
    EXPECT_EQ(d.nested_members, d.class_members + 2);
  }
  EffectSpec unnamed{};
  // A length of -1 stands for no name and gives a null name, not an empty string. Empty member
  // lists likewise give null pointers, so readers must go by the counts.
  unnamed.name_length = -1;
  ModelEffect d{};
  effect_copy_descriptor(&d, &unnamed, pool());
  EXPECT_EQ(d.name, nullptr);
  EXPECT_EQ(d.cont_members, nullptr);
  EXPECT_EQ(d.class_members, nullptr);
}

}  // namespace

namespace {

// Effects with an EffectSpec match by their member lists, effects without
// one by their name; a run of effects is found at its first effect.
TEST(EffectFindBySpec, ListsNamesAndRuns) {
  int32_t wool[1] = {0};
  int32_t part[1] = {kEffectRefConstructedBase - 2};
  EffectSpec wool_spec{};
  wool_spec.crossed = wool;
  wool_spec.crossed_count = 1;
  EffectSpec part_spec{};
  part_spec.crossed = part;
  part_spec.crossed_count = 1;
  ModelEffect effects[5]{};
  char intercept[] = "Intercept";
  char named[] = "wool";
  effects[0].name = intercept;
  effects[1].name = named;
  effects[1].spec = &wool_spec;
  // Effects 2 to 4 share one spec. The run_continues marks on 3 and 4 make them continuations of
  // effect 2, so that a search reports 2 and does not count the others as further matches.
  for (int e = 2; e < 5; ++e) effects[e].spec = &part_spec;
  effects[3].run_continues = 1;
  effects[4].run_continues = 1;
  ModelDescription m{};
  m.effects = effects;
  m.effect_count = 5;

  EffectSpec by_name{};
  by_name.name = "Intercept";
  by_name.name_length = 9;
  EffectSpec other_name = by_name;
  // A prefix of "Intercept" with its own length, to show that the lengths must agree as well as
  // the characters.
  other_name.name = "Intercep";
  other_name.name_length = 8;
  EffectSpec unknown{};
  int32_t nothing[1] = {-1};
  unknown.crossed = nothing;
  unknown.crossed_count = 1;
  struct Case {
    const char* name;
    const EffectSpec* spec;
    const int32_t* runs;
    int32_t effect, count;
  };
  // Entry 2 holds 3, the number of effects in the run that begins there. The expected count for
  // that run is still 1: a run is one match, however many effects it has.
  const int32_t runs[5] = {0, 0, 3, 0, 0};
  const int32_t split_runs[5] = {0, 0, 1, 2, 0};
  const Case cases[] = {
      {"by name", &by_name, nullptr, 0, 1},
      {"a name of another length", &other_name, nullptr, -1, 0},
      {"by member lists", &wool_spec, nullptr, 1, 1},
      {"a run at its first effect", &part_spec, runs, 2, 1},
      {"a continuation with a run of its own is a second match", &part_spec, split_runs, 2, 1},
      {"no such effect", &unknown, nullptr, -1, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at a value the function does not give, because they must be written even
    // when nothing matches: the effect becomes -1 and the count 0, and the return value is 0.
    int32_t effect = -7;
    int32_t count = -7;
    EXPECT_EQ(effect_find_by_spec(c.spec, &m, c.runs, &effect, &count), c.effect >= 0 ? 1 : 0)
        << c.name;
    EXPECT_EQ(effect, c.effect) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
}

}  // namespace
