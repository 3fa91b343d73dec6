// The model description built from parsed CLASS, MODEL and EFFECT statements
// bound to a data set: variables, model effects, constructed effects of every
// kind and the messages for bad input.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/binding.h"
#include "host/message_numbers.h"
#include "modelbuild/driver.h"
#include "qorhost/parser/model_binding.h"
#include "qorhost/parser/statement_parser.h"
#include "tests/design/design_fixture.h"

namespace {

using Statements = std::vector<std::pair<std::string, std::string>>;

// y, A, B, C classification candidates; x, z, w1, w2 numeric; s, t character.
constexpr const char* kData =
    "y,A,B,C,x,z,w1,w2,s,t,id,per\n"
    "1,a,p,u,0.5,1,0.2,0.8,k,m,1,1\n"
    "2,b,q,v,1.5,2,0.4,0.6,l,n,1,2\n";

// Takes statement text through the whole chain that builds a model description and then inspects
// model_. SetUp loads the shared data set, install parses and binds the statements and hands them
// to the current task, and define calls ce_define_effects on the bound slots. run does all of this
// on a fresh model_. Tests that need an old model_, an edit or another argument call install and
// define themselves, in that order, because define reads the MODEL node that install stored.
class EffectDefinitionsTest : public design_test::DesignFixture {
 protected:
  void SetUp() override {
    DesignFixture::SetUp();
    data(kData);
  }
  void TearDown() override {
    HostTask* task = host_current_task();
    // The task's list points at nodes stored in blocks_, which dies with the test object. Emptying
    // the list before the base teardown keeps the task from holding pointers to freed nodes.
    if (task != nullptr && task->statements != nullptr) task->statements->first = nullptr;
    DesignFixture::TearDown();
  }

  // Parses the statements, binds them to the data set and makes them the
  // task's statement list; edit may change the parsed records first.
  StatementNode* install(const Statements& statements,
                         const std::function<void(StatementNode*)>& edit = {}) {
    // Each request gets its own zero-filled vector, so later requests never move earlier blocks.
    // Nothing clears blocks_ during a test, so nodes from an earlier install stay valid when a
    // test installs a second list.
    const qor::parser::ZeroedAllocator allocate = [this](size_t bytes) {
      blocks_.emplace_back(bytes, 0);
      return static_cast<void*>(blocks_.back().data());
    };
    StatementNode* first = nullptr;
    // tail holds the address of the link to fill next: first initially, then the next field of the
    // latest node. The first node therefore needs no special case, and a statement that fails to
    // parse is skipped without breaking the chain.
    StatementNode** tail = &first;
    for (const auto& [keyword, text] : statements) {
      auto out = qor::parser::parse_statement(keyword, text, 1, allocate);
      EXPECT_TRUE(out.ok()) << keyword << " " << text << ": " << out.error.expected;
      if (!out.ok()) continue;
      *tail = out.node;
      tail = &out.node->next;
    }
    // Binding starts from the head of the finished list, since a MODEL statement can name effects
    // that EFFECT statements define. An error here fails the test but does not stop it, so tests
    // that expect a binding error call the binder directly.
    const qor::ModelBinding b = qor::bind_model_statements(first, ds_, allocate);
    EXPECT_EQ(b.error, "");
    // The edit runs after binding, so the binder has seen only the unedited records, and before
    // the task gets the list, so define sees only the edited ones.
    if (edit) edit(first);
    model_node_ = b.model;
    HostTask* task = host_current_task();
    EXPECT_NE(task, nullptr);
    if (task != nullptr) task->statements->first = first;
    return first;
  }

  // Builds the description from the installed statements.
  int32_t define(int32_t no_intercept = 0) {
    // The slot constants tell the builder where the binder put the continuous, classification and
    // effect lists. With no MODEL statement, the options are null and the effects slot is -1,
    // meaning there is no such list.
    return ce_define_effects(&model_, ds_, qor::kBoundContinuousSlot, qor::kBoundClassSlot,
                             model_node_ != nullptr ? model_node_->options : nullptr,
                             model_node_ != nullptr ? qor::kBoundEffectsSlot : -1, no_intercept, 0);
  }

  // Resetting model_ also clears constructed_built, so the constructed effects are built anew on
  // each run. Without the reset, a second call would skip them, as ConstructedEffectsAreBuiltOnce
  // shows. The weight flags must be set before define because they can change how polynomials are
  // split into records.
  int32_t run(const Statements& statements, uint8_t weight_flags = 0) {
    model_ = ModelDescription{};
    model_.weight_flags = weight_flags;
    model_.formatted_width_setting = -1;
    install(statements);
    return define();
  }

  static std::string name_of(const ModelVariable& v) {
    // Descriptor names are read by their stored length, as are constructed effect names, whereas
    // model effect names are read as zero-terminated strings in effect_names.
    return std::string(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length));
  }
  std::vector<std::string> class_names() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < model_.class_var_count; ++i)
      out.push_back(name_of(model_.class_vars[i]));
    return out;
  }
  std::vector<std::string> cont_names() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < model_.cont_var_count; ++i) out.push_back(name_of(model_.cont_vars[i]));
    return out;
  }
  std::vector<std::string> effect_names() const {
    std::vector<std::string> out;
    for (int32_t j = 0; j < model_.effect_count; ++j) out.emplace_back(model_.effects[j].name);
    return out;
  }
  std::vector<std::string> constructed_names() const {
    std::vector<std::string> out;
    for (int32_t c = 0; c < model_.constructed_count; ++c) {
      const ConstructedEffectVar& e = model_.constructed[c];
      out.emplace_back(e.name, static_cast<size_t>(e.nameLength));
    }
    return out;
  }
  static std::vector<int32_t> ints(const int32_t* p, int32_t n) {
    // A null pointer gives an empty vector whatever n is, so an index list that was never
    // allocated shows up as a failed comparison instead of a crash.
    return p == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(p, p + n);
  }

  // Owns the memory of every parsed node and binding record of the test.
  std::deque<std::vector<char>> blocks_;
  StatementNode* model_node_ = nullptr;
};

using V = std::vector<std::string>;
using I = std::vector<int32_t>;

TEST_F(EffectDefinitionsTest, PlainModelFromClassAndModelStatements) {
  // A is listed twice in CLASS but must yield one variable. The indices checked below follow from
  // this: A is class variable 0, B is 1, and x and z are continuous variables 0 and 1.
  ASSERT_EQ(run({{"CLASS", "A B A"}, {"MODEL", "y = A B A*B x B(A) x*A z"}}), 0);
  EXPECT_EQ(model_.worst_status, 0);
  EXPECT_EQ(class_names(), (V{"A", "B"}));
  EXPECT_EQ(cont_names(), (V{"x", "z"}));
  // Every classification variable starts from the description's defaults,
  // its formatted value placed after the ones before it.
  EXPECT_EQ(model_.default_level_order, 'M');
  for (int32_t i = 0; i < 2; ++i) {
    const ModelVariable& v = model_.class_vars[i];
    EXPECT_EQ(v.order_code, 'U');
    EXPECT_EQ(v.reference_code, -2);
    EXPECT_EQ(v.param_type, 0);
    EXPECT_EQ(v.definition_setting_a, -1);
    EXPECT_EQ(v.definition_setting_b, -1);
    // Variable numbers count from 1 in data set order: y is 1, so A is 2 and B is 3.
    EXPECT_EQ(v.descriptor->var_number, i == 0 ? 2 : 3);
  }
  // The formatted values lie end to end: B starts where A ends, and the total is the sum of both
  // widths.
  EXPECT_EQ(model_.class_vars[1].formatted_offset, model_.class_vars[0].format_width);
  EXPECT_EQ(model_.total_formatted_width,
            model_.class_vars[0].format_width + model_.class_vars[1].format_width);
  EXPECT_EQ(effect_names(), (V{"Intercept", "A", "B", "A*B", "x", "B(A)", "x*A", "z"}));
  // Effect 5 is B(A), with the intercept as effect 0. B (index 1) is the crossed member and A
  // (index 0) the nesting one, and the two go into separate lists.
  const ModelEffect& nested = model_.effects[5];
  EXPECT_EQ(ints(nested.crossed_members, nested.crossed_count), (I{1}));
  EXPECT_EQ(ints(nested.nested_members, nested.nested_count), (I{0}));
  // In x*A both members have index 0, but in different lists: x counts among the continuous
  // variables and A among the classification variables.
  const ModelEffect& mixed = model_.effects[6];
  EXPECT_EQ(ints(mixed.cont_members, mixed.cont_member_count), (I{0}));
  EXPECT_EQ(ints(mixed.class_members, mixed.class_count), (I{0}));
  EXPECT_EQ(ints(model_.effects[7].cont_members, 1), (I{1}));
  EXPECT_EQ(model_.constructed_count, 0);
  EXPECT_EQ(model_.constructed_built, 1);
  EXPECT_EQ(model_.coding_flags & kCodingNoIntercept, 0);
  EXPECT_EQ(model_.name_length_limit, 20);
}

TEST_F(EffectDefinitionsTest, NoInterceptLeavesTheInterceptOut) {
  model_ = ModelDescription{};
  install({{"CLASS", "A"}, {"MODEL", "y = A x / noint"}});
  // The intercept is switched off through the argument of define, and the result shows twice: in
  // the effect list and in the coding flag.
  ASSERT_EQ(define(1), 0);
  EXPECT_EQ(effect_names(), (V{"A", "x"}));
  EXPECT_NE(model_.coding_flags & kCodingNoIntercept, 0);
}

TEST_F(EffectDefinitionsTest, ConstructedEffectsAreBuiltOnce) {
  ASSERT_EQ(run({{"CLASS", "A B"}, {"MODEL", "y = A"}}), 0);
  // A later call with an EFFECT statement redoes variables and effects only.
  install({{"CLASS", "A B"}, {"EFFECT", "m = MM(A B)"}, {"MODEL", "y = B"}});
  // model_ is deliberately not reset here, so constructed_built is still 1 from the first call,
  // although that call had no EFFECT statement. The MM statement is therefore passed over, while
  // the MODEL change from A to B takes effect.
  ASSERT_EQ(define(), 0);
  EXPECT_EQ(model_.constructed_count, 0);
  EXPECT_EQ(effect_names(), (V{"Intercept", "B"}));
}

TEST_F(EffectDefinitionsTest, MultimemberAndCollectionEffects) {
  ASSERT_EQ(run({{"CLASS", "A B C"},
                 {"EFFECT", "m = MM(A B A / weight=(w1 w2) stdize noeffect)"},
                 {"EFFECT", "c = COLLECTION(x C z)"},
                 {"MODEL", "y = m c x*c"}}),
            0);
  ASSERT_EQ(model_.constructed_count, 2);
  const ConstructedEffectVar& m = model_.constructed[0];
  EXPECT_EQ(m.kind, kConstructedMM);
  // A appears twice in MM(A B A) but is kept once, so the members are A (0) and B (1).
  EXPECT_EQ(ints(m.classMembers, m.classCount), (I{0, 1}));
  EXPECT_EQ(m.sumToOne, 1);
  EXPECT_EQ(m.crossingBarred, 1);
  EXPECT_EQ(m.numericCount, 2);
  // Membership in the MM effect marks A, while C, which belongs only to the collection, stays
  // unmarked.
  EXPECT_EQ(model_.class_vars[0].missing_is_ignored, 1);
  EXPECT_EQ(model_.class_vars[2].missing_is_ignored, 0);
  EXPECT_NE(m.mmMap, nullptr);
  const ConstructedEffectVar& c = model_.constructed[1];
  EXPECT_EQ(c.kind, kConstructedCollection);
  EXPECT_EQ(ints(c.classMembers, c.classCount), (I{2}));
  // x is the model's own continuous variable; w1, w2 and z are appended.
  EXPECT_EQ(cont_names(), (V{"x", "w1", "w2", "z"}));
  // The members index the description's continuous list, not the statement's own: x is 0 because
  // the MODEL statement uses it, and z is 3 because w1 and w2 of the earlier effect were appended
  // before it.
  EXPECT_EQ(ints(c.numericMembers, c.numericCount), (I{0, 3}));
  EXPECT_EQ(std::string(c.primaryName, static_cast<size_t>(c.primaryNameLength)), "c");
  EXPECT_EQ(c.isGroupHead, 1);
  EXPECT_EQ(c.storedCount, 1);
  EXPECT_EQ(effect_names(), (V{"Intercept", "m", "c", "x*c"}));
  // Constructed members index the constructed records, so effect 1 (m) refers to record 0. In x*c,
  // the continuous member is x at index 0.
  EXPECT_EQ(ints(model_.effects[1].constructed_members, 1), (I{0}));
  EXPECT_EQ(ints(model_.effects[3].cont_members, 1), (I{0}));
  // The level members of m are its classification members.
  EXPECT_EQ(ints(model_.effects[1].full_members, model_.effects[1].full_member_count), (I{0, 1}));
}

TEST_F(EffectDefinitionsTest, SplitSplineExpandsTheEffectsThatCrossIt) {
  ASSERT_EQ(run({{"CLASS", "A"},
                 {"EFFECT",
                  "spl = SPLINE(x z / knotmethod=multiscale(startscale=0 endscale=1) "
                  "split)"},
                 {"MODEL", "y = spl*A"}}),
            0);
  // The expected order is by variable, then by scale, then by column. Each variable gives 5
  // columns at scale 0 and 6 at scale 1, so two variables give 2 * (5 + 6) = 22 records.
  V want;
  for (const char* v : {"x", "z"}) {
    for (int c = 1; c <= 5; ++c)
      want.push_back("spl_" + std::string(v) + "_S0:" + std::to_string(c));
    for (int c = 1; c <= 6; ++c)
      want.push_back("spl_" + std::string(v) + "_S1:" + std::to_string(c));
  }
  EXPECT_EQ(constructed_names(), want);
  ASSERT_EQ(model_.statement_constructed_made[0], 22);
  EXPECT_EQ(model_.constructed[0].storedCount, 22);
  EXPECT_EQ(std::string(model_.constructed[0].primaryName,
                        static_cast<size_t>(model_.constructed[0].primaryNameLength)),
            "spl");
  // One model effect per record, named after it.
  ASSERT_EQ(model_.effect_count, 23);
  // The single term spl*A becomes 22 effects, each with a record's name in place of spl. With the
  // intercept that makes 23, so effect 1 belongs to the first record and effect 22 to the last.
  EXPECT_EQ(std::string(model_.effects[1].name), "spl_x_S0:1*A");
  EXPECT_EQ(std::string(model_.effects[22].name), "spl_z_S1:6*A");
}

TEST_F(EffectDefinitionsTest, PolynomialRecordsAndTermNames) {
  struct Case {
    std::string options;
    uint8_t weight_flags;
    V names;        // constructed records
    V level_names;  // of a single record
    int32_t standardize;
  };
  // Degree 2 in x and z gives five terms, or three once maxpower=1 drops the squares. When split,
  // each term is a record of its own; with nosplit or kWeightConstructedWhole, there is one record
  // p whose terms become level names. The standardize value is 0 without the option, 3 for the
  // bare option and 1 for standardize=1.
  const std::vector<Case> cases{
      {"degree=2 effectnameprefix", 0, {"p_x", "p_z", "p_x^2", "p_x*z", "p_z^2"}, {}, 0},
      {"degree=2 maxpower=1", 0, {"x", "z", "x*z"}, {}, 0},
      {"degree=2 repeatedproducts noproductsymbol", 0, {"x", "z", "xx", "xz", "zz"}, {}, 0},
      {"degree=2 nosplit standardize", 0, {"p"}, {"s_x", "s_z", "s_x^2", "s_x*s_z", "s_z^2"}, 3},
      {"degree=1 standardize=1 prefix='c_'", kWeightConstructedWhole, {"p"}, {"c_x", "c_z"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run({{"EFFECT", "p = POLYNOMIAL(x z / " + c.options + ")"}, {"MODEL", "y = p"}},
                  c.weight_flags),
              0);
    EXPECT_EQ(constructed_names(), c.names);
    const ConstructedEffectVar& head = model_.constructed[0];
    EXPECT_EQ(std::string(head.primaryName, static_cast<size_t>(head.primaryNameLength)), "p");
    EXPECT_EQ(head.polynomial->standardize, c.standardize);
    V levels;
    // Split records are expected to have no level names, so a null levelNames yields an empty
    // list, which matches the empty level_names of those cases.
    for (int32_t t = 0; head.levelNames != nullptr && t < head.levelCount; ++t) {
      levels.emplace_back(head.levelNames[t], static_cast<size_t>(head.levelNameLengths[t]));
    }
    EXPECT_EQ(levels, c.level_names);
    // Standardized polynomials ask for the unweighted statistics (default
    // source 3 asks for none).
    EXPECT_EQ(model_.standardization, nullptr);
  }
  ASSERT_EQ(run({{"EFFECT", "p = POLY(x / degree=2 standardize scalesource=1)"},
                 {"EFFECT", "q = POLY(z / degree=2 standardize scalesource=2)"},
                 {"MODEL", "y = p q w1"}}),
            0);
  // Between them, scale sources 1 and 2 call for both statistics blocks, the plain and the
  // weighted one.
  ASSERT_NE(model_.standardization, nullptr);
  ASSERT_NE(model_.standardization_weighted, nullptr);
  // Marked: the continuous members of any constructed effect (w1 is not one).
  EXPECT_EQ(cont_names(), (V{"w1", "x", "z"}));
  // w1 comes from the MODEL statement and takes index 0, so the members x and z of the two
  // polynomials are 1 and 2.
  EXPECT_EQ(ints(model_.standardization->std_ints, model_.standardization->std_count), (I{1, 2}));
}

TEST_F(EffectDefinitionsTest, LagEffectAppendsItsPeriodAndKeys) {
  ASSERT_EQ(run({{"CLASS", "A id"},
                 {"EFFECT", "l = LAG(A / nlag=2 within=(id B) period=per select=z details)"},
                 {"MODEL", "y = l"}}),
            0);
  const ConstructedEffectVar& e = model_.constructed[0];
  ASSERT_NE(e.lag, nullptr);
  const LagDefinition& L = *e.lag;
  EXPECT_EQ(L.lag, 2);
  // A and id keep their CLASS positions. The period variable is appended before the missing key,
  // so per is 2 and B is 3, and the keys id and B become {1, 3}.
  EXPECT_EQ(class_names(), (V{"A", "id", "per", "B"}));
  EXPECT_EQ(L.periodVariable, 2);
  EXPECT_EQ(ints(L.keyVariables, L.keyCount), (I{1, 3}));
  // Appended ones get the reference coding; a listed one keeps its settings.
  EXPECT_EQ(model_.class_vars[2].param_type, kParamReference);
  EXPECT_EQ(model_.class_vars[3].param_type, kParamReference);
  EXPECT_EQ(model_.class_vars[1].param_type, 0);
  EXPECT_EQ(L.laggedVariable, 0);
  EXPECT_EQ(ints(e.classMembers, e.classCount), (I{0}));
  EXPECT_EQ(cont_names(), (V{"z"}));
  EXPECT_EQ(L.tableSelector, 0);
  EXPECT_NE(L.alternate, nullptr);
  EXPECT_EQ(L.showLevels, 1);
  ASSERT_EQ(model_.lag_table_count, 1);
  // The table list holds the same pointer as the effect, not a copy, so both see one definition.
  EXPECT_EQ(model_.lag_tables[0], e.lag);
  // One key and no selector: no subject table.
  ASSERT_EQ(
      run({{"CLASS", "A"}, {"EFFECT", "l = LAG(A / within=id period=per)"}, {"MODEL", "y = l"}}),
      0);
  EXPECT_EQ(model_.lag_table_count, 0);
  EXPECT_EQ(model_.constructed[0].lag->tableSelector, -1);
  // Without nlag the lag is 1.
  EXPECT_EQ(model_.constructed[0].lag->lag, 1);
}

TEST_F(EffectDefinitionsTest, SeparatorOfTheStatement) {
  struct Case {
    std::string option;
    char separator;
    int32_t message;  // 0: none
  };
  for (const Case& c : {Case{"", ' ', 0}, Case{"sep='/'", '/', 0}, Case{"sep='ab'", 'a', 64},
                        Case{"sep=''", ' ', 65}}) {
    SCOPED_TRACE(c.option);
    // The log keeps growing over the cases of this loop, so each case compares counts taken before
    // and after its own run.
    const size_t before64 = log().count(kMessageGroupModelBuild, 64);
    const size_t before65 = log().count(kMessageGroupModelBuild, 65);
    ASSERT_EQ(run({{"CLASS", "A"},
                   {"EFFECT", "c = COLLECTION(A x / " + c.option + ")"},
                   {"MODEL", "y = c"}}),
              0);
    // A longer string keeps its first character: 'ab' gives a and message 64. The effect is still
    // built, with result 0 and worst_status 0, so these messages are not errors.
    EXPECT_EQ(model_.constructed[0].levelSeparator, c.separator);
    EXPECT_EQ(model_.constructed[0].separatorGiven, c.option.empty() ? 0 : 1);
    EXPECT_EQ(log().count(kMessageGroupModelBuild, 64) - before64, c.message == 64 ? 1u : 0u);
    EXPECT_EQ(log().count(kMessageGroupModelBuild, 65) - before65, c.message == 65 ? 1u : 0u);
    EXPECT_EQ(model_.worst_status, 0);
  }
  // Every kind takes the separator.
  ASSERT_EQ(run({{"CLASS", "A"},
                 {"EFFECT", "l = LAG(A / within=id period=per sep='-')"},
                 {"EFFECT", "m = MM(A / sep=':')"},
                 {"MODEL", "y = l m"}}),
            0);
  EXPECT_EQ(model_.constructed[0].levelSeparator, '-');
  EXPECT_EQ(model_.constructed[1].levelSeparator, ':');
}

TEST_F(EffectDefinitionsTest, BadStatementsIssueTheirMessage) {
  struct Case {
    Statements statements;
    int32_t message;
    int32_t status;
    int32_t result;
    std::string text;  // a part of the message text
  };
  const std::vector<Case> cases{
      {{{"CLASS", "A B"}, {"EFFECT", "m = MM(A B / weight=w1)"}}, 23, 1012, 1, "effect m"},
      {{{"CLASS", "A"}, {"EFFECT", "m = MM(A x z)"}}, 24, 1012, 1, "variable x of"},
      {{{"CLASS", "A"}, {"EFFECT", "c = COLLECTION(A s)"}}, 25, 1012, 1, "variable s of"},
      // A character variable cannot be a continuous member of any kind.
      {{{"EFFECT", "s = SPLINE(t x)"}}, 25, 1012, 1, "variable t of the effect s"},
      {{{"EFFECT", "p = POLY(x t)"}}, 25, 1012, 1, "variable t of the effect p"},
      {{{"CLASS", "A"}, {"EFFECT", "m = MM(A / weight=s)"}}, 25, 1012, 1, "variable s of"},
      {{{"CLASS", "A"}, {"EFFECT", "l = LAG(A / within=id period=per select=s)"}},
       25,
       1012,
       1,
       "variable s of the effect l"},
      {{{"CLASS", "A"}, {"EFFECT", "p = POLY(x A)"}}, 69, 1012, 1, "effect p"},
      {{{"EFFECT", "p = POLY(x / repeatedproducts usepowersymbol)"}}, 72, 0, 0, "power symbol"},
      {{{"CLASS", "id"}, {"EFFECT", "l = LAG(x / within=id period=per)"}},
       74,
       1012,
       1,
       "variable x of the LAG effect l"},
      {{{"CLASS", "A"}, {"EFFECT", "l = LAG(A / period=per)"}}, 75, 1012, 1, "effect l"},
      {{{"CLASS", "A"}, {"EFFECT", "l = LAG(A / within=id)"}}, 76, 1012, 1, "effect l"},
      {{{"EFFECT", "s = SPLINE(x / degree=0 basis=tpf(nopowers) knotmethod=equal(0))"}},
       73,
       1012,
       1,
       "effect s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t before = log().count(kMessageGroupModelBuild, c.message);
    Statements st = c.statements;
    st.push_back({"MODEL", "y = x"});
    // In this table, result 1 goes with status 1012. Message 72 is the exception: it is issued,
    // yet the definition succeeds with status 0.
    EXPECT_EQ(run(st), c.result);
    const auto found = log().find(kMessageGroupModelBuild, c.message);
    // MM(A x z): one message for each variable that is not a classification
    // variable.
    ASSERT_EQ(found.size() - before, c.message == 24 ? 2u : 1u);
    // Messages of earlier cases stay in the log, so index before is the first one this case added.
    EXPECT_NE(found[before].text.find(c.text), std::string::npos) << found[before].text;
    EXPECT_EQ(model_.worst_status, c.status);
  }
  // Message 24 comes only from the MM(A x z) case, so the log holds exactly two. Their arguments
  // must differ because one is about x and the other about z.
  const auto mm = message_args(kMessageGroupModelBuild, 24);
  ASSERT_EQ(mm.size(), 2u);
  EXPECT_NE(mm[0], mm[1]);
}

TEST_F(EffectDefinitionsTest, FirstPassErrorsComeBeforeAnyDefinition) {
  // The second statement has no variables: 174/67 (status 3000) is reported
  // and the first statement's definition error never is.
  model_ = ModelDescription{};
  install({{"CLASS", "A"},
           {"EFFECT", "m = MM(x)"},
           {"EFFECT", "e = COLLECTION(A)"},
           {"MODEL", "y = A"}},
          [](StatementNode* first) {
            // The list runs CLASS, MM, COLLECTION, MODEL, so two steps from the head reach the
            // COLLECTION statement. Clearing the flag makes its variable list look absent,
            // although the parser and binder accepted the statement with one.
            StatementNode* e = first->next->next;
            e->options[3].present = 0;
          });
  EXPECT_EQ(define(), 1);
  EXPECT_EQ(log().count(kMessageGroupModelBuild, 67), 1u);
  // MM(x) would earn message 24, since x is not a classification variable. Its absence shows that
  // all statements pass the first check before any of them is defined.
  EXPECT_EQ(log().count(kMessageGroupModelBuild, 24), 0u);
  EXPECT_EQ(model_.worst_status, 3000);
  EXPECT_EQ(model_.constructed_count, 0);
}

// The caller's extra variables: the hook describes the variable whose
// number its context holds.
struct ExtraVariable {
  HostDataSet* ds;
  int32_t number;
  // A deque, because each record keeps a pointer to its descriptor and adding at the end of a
  // deque does not move the elements already there.
  std::deque<VariableDescriptor>* descriptors;
};
// One hook serves both kinds of variable: the context, not the hook, says which variable number to
// describe. Each call adds a fresh descriptor, and the lookup result is returned through status.
void describe_extra(void* context, HostDataSet* ds, ModelVariable* record, int32_t* status) {
  auto* extra = static_cast<ExtraVariable*>(context);
  EXPECT_EQ(ds, extra->ds);
  record->descriptor = &extra->descriptors->emplace_back();
  *status = wqVarDescribe(ds, extra->number, record->descriptor);
}

TEST_F(EffectDefinitionsTest, ExtraVariablesOfTheCallerFollowTheListedOnes) {
  int32_t z = 0;
  int32_t c = 0;
  ASSERT_EQ(wqVarFind(ds_, "z", 1, &z, 0), 0);
  ASSERT_EQ(wqVarFind(ds_, "C", 1, &c, 0), 0);
  std::deque<VariableDescriptor> descriptors;
  ExtraVariable cont{ds_, z, &descriptors};
  ExtraVariable cls{ds_, c, &descriptors};
  model_ = ModelDescription{};
  model_.formatted_width_setting = 0;
  model_.extra_cont_count = 1;
  model_.extra_class_count = 1;
  model_.extra_cont_context = &cont;
  model_.extra_class_context = &cls;
  // The hook is stored as an untyped pointer, so the compiler cannot check it. The signature of
  // describe_extra must match the one through which the builder calls it.
  model_.extra_describe = reinterpret_cast<void*>(&describe_extra);
  install({{"CLASS", "A"}, {"MODEL", "y = A x"}});
  ASSERT_EQ(define(), 0);
  EXPECT_EQ(cont_names(), (V{"x", "z"}));
  EXPECT_EQ(class_names(), (V{"A", "C"}));
  // The extra classification variable takes the defaults and its width.
  EXPECT_EQ(model_.class_vars[1].order_code, 'U');
  EXPECT_EQ(model_.class_vars[1].format_width, 16);
  // The offset of C is the width of the variable before it, so A is 16 wide as well and C starts
  // at 16.
  EXPECT_EQ(model_.class_vars[1].formatted_offset, 16);
  EXPECT_EQ(model_.largest_formatted_width, 16);
  // Without lists the hook's variables alone make them.
  ASSERT_EQ(ce_define_effects(&model_, ds_, -1, -1, nullptr, -1, 0, 0), 0);
  EXPECT_EQ(cont_names(), (V{"z"}));
  EXPECT_EQ(class_names(), (V{"C"}));
  // Without lists or extra variables the variables stay as they are.
  model_.extra_cont_count = 0;
  model_.extra_class_count = 0;
  ASSERT_EQ(ce_define_effects(&model_, ds_, -1, -1, nullptr, -1, 0, 0), 0);
  EXPECT_EQ(cont_names(), (V{"z"}));
  EXPECT_EQ(class_names(), (V{"C"}));
  // These are the intercept, A and x from the first define; the calls without an effects slot
  // leave them untouched.
  EXPECT_EQ(model_.effect_count, 3);  // the effects stay too
}

TEST_F(EffectDefinitionsTest, PolynomialWithTooManyTermsIsAnError) {
  // 20 variables of degree 20: C(39, 20) terms of degree 20 alone, beyond
  // 2^31 - 1.
  std::string header;
  std::string row;
  std::string names;
  // Builds y,v1,...,v20 with a single row of ones, plus the names separated by blanks for the POLY
  // statement.
  for (int i = 1; i <= 20; ++i) {
    header += (i > 1 ? "," : "") + ("v" + std::to_string(i));
    row += (i > 1 ? ",1" : "1");
    names += " v" + std::to_string(i);
  }
  // Replaces the data set loaded by SetUp, so it must come before run, which binds the names
  // against ds_.
  data("y," + header + "\n1," + row + "\n");
  // C(39, 20) is 68923264410, far above 2147483647, so the number of terms does not fit a 32-bit
  // count. The build must end with the message and status 1012.
  EXPECT_EQ(run({{"EFFECT", "p = POLY(" + names + " / degree=20)"}, {"MODEL", "y = p"}}), 1);
  EXPECT_EQ(log().count(kMessageGroupModelBuild, kMsgPolynomialTooManyTerms), 1u);
  EXPECT_EQ(model_.worst_status, 1012);
}

TEST_F(EffectDefinitionsTest, BindingRefusesUnknownNames) {
  struct Case {
    Statements statements;
    std::string error;
  };
  // The cases cover an unknown name in each of CLASS, MODEL and EFFECT, the last in an effect the
  // model never uses, then a continuous nesting variable. In the final case m and M clash, so
  // effect names are compared without regard to case.
  const std::vector<Case> cases{
      {{{"CLASS", "A nope"}, {"MODEL", "y = A"}}, "The variable nope is not in the data set."},
      {{{"MODEL", "y = x*q"}}, "The variable q is not in the data set."},
      {{{"EFFECT", "m = MM(A nope)"}, {"MODEL", "y = x"}},
       "The variable nope is not in the data set."},
      {{{"CLASS", "A"}, {"MODEL", "y = A(x)"}},
       "The nesting variable x of the effect A(x) is not a classification variable."},
      {{{"CLASS", "A"},
        {"EFFECT", "m = MM(A)"},
        {"EFFECT", "M = COLLECTION(A)"},
        {"MODEL", "y = m"}},
       "The effect name M is defined twice."},
  };
  for (const Case& c : cases) {
    const qor::parser::ZeroedAllocator allocate = [this](size_t bytes) {
      blocks_.emplace_back(bytes, 0);
      return static_cast<void*>(blocks_.back().data());
    };
    StatementNode* first = nullptr;
    StatementNode** tail = &first;
    for (const auto& [keyword, text] : c.statements) {
      auto out = qor::parser::parse_statement(keyword, text, 1, allocate);
      // Every statement must parse, so the error compared below can only come from binding.
      ASSERT_TRUE(out.ok()) << text;
      *tail = out.node;
      tail = &out.node->next;
    }
    // The binder is called directly because install expects an empty error. The full text is
    // compared, and the description builder is never reached.
    EXPECT_EQ(qor::bind_model_statements(first, ds_, allocate).error, c.error);
  }
}

}  // namespace
