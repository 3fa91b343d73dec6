// The plot roles and kind of an EFFECTPLOT statement, its AT values, cells,
// panel layout, labels and widths, the AT duplicate checks and the level
// stepper. Statements are parsed and bound by the host's parser against
// small models, read by the options reader, then given their roles. The
// fixed values MEAN, MIN, MAX and MIDRANGE are checked against R
// (tests/reference/effectplot/mtcars_at_defaults.R); the value texts
// against the C library's snprintf("%-*g").
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effectplot/effectplot_state.h"
#include "effectplot/plot_builder.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/build_services.h"
#include "qorhost/parser/postfit_binding.h"
#include "store/analysis_state.h"
#include "tests/effectplot/plot_model_support.h"
#include "tests/parser/parsed_node.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::HostFixture;
using kelvorin_test::PlotEffect;
using kelvorin_test::PlotModel;
using kelvorin_test::PlotVar;

// Numbers start at 0, so levels(3, "b") gives b0, b1 and b2. The stepper tests expect exactly
// these texts.
std::vector<std::string> levels(int n, const char* prefix = "L") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// mtcars: wt, hp (ranges from R) and cyl (3 levels), effects wt, hp, cyl.
std::unique_ptr<PlotModel> mtcars() {
  // The columns are found by name, but the rows by position: row 0 has to be wt and row 1 hp, the
  // order in which the two variables are listed below.
  const auto table = kelvorin_test::read_reference_csv("effectplot/mtcars_at_defaults.csv");
  const int lo = table.column("min");
  const int hi = table.column("max");
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"wt", {}, table.rows[0][lo], table.rows[0][hi]},
                           {"hp", {}, table.rows[1][lo], table.rows[1][hi]}},
      std::vector<PlotVar>{{"cyl", {"4", "6", "8"}}},
      std::vector<PlotEffect>{{"wt", {0}, {}}, {"hp", {1}, {}}, {"cyl", {}, {0}}});
}

// x and g (n levels), effects x and g.
std::unique_ptr<PlotModel> one_each(int n, double lo = 0.0, double hi = 10.0) {
  // Equal values for lo and hi give x a scale of 0, which is how the test of a zero half range
  // builds its model.
  return std::make_unique<PlotModel>(std::vector<PlotVar>{{"x", {}, lo, hi}},
                                     std::vector<PlotVar>{{"g", levels(n)}},
                                     std::vector<PlotEffect>{{"x", {0}, {}}, {"g", {}, {0}}});
}

// A, B and A*B.
std::unique_ptr<PlotModel> two_way() {
  // The level counts 2 and 3 give the effects 2, 3 and 6 combinations. The limits in the class
  // chooser test are picked to fall between these numbers.
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{}, std::vector<PlotVar>{{"A", levels(2, "a")}, {"B", levels(3, "b")}},
      std::vector<PlotEffect>{{"A", {}, {0}}, {"B", {}, {1}}, {"A*B", {}, {0, 1}}});
}

// A and B(A): the classification list of B(A) is B, then A.
std::unique_ptr<PlotModel> nested() {
  // B is variable 0 and A is variable 1, so role arrays for this model read B first: {3, 2} means
  // A on the X axis and B as SLICEBY.
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{}, std::vector<PlotVar>{{"B", levels(2, "b")}, {"A", levels(3, "a")}},
      std::vector<PlotEffect>{{"A", {}, {1}}, {"B(A)", {}, {0, 1}, 1}});
}

// An ordinal response y (classification variable 0, n levels) and x.
std::unique_ptr<PlotModel> ordinal(int n) {
  // The response is listed among the classification variables but has no effect of its own, so it
  // can only get a role by being the response.
  return std::make_unique<PlotModel>(std::vector<PlotVar>{{"x", {}, 0.0, 4.0}},
                                     std::vector<PlotVar>{{"y", levels(n, "y")}},
                                     std::vector<PlotEffect>{{"x", {0}, {}}});
}

// x1, x2 (and x3), each its own effect.
std::unique_ptr<PlotModel> two_continuous() {
  return std::make_unique<PlotModel>(std::vector<PlotVar>{{"x1", {}, 0, 1}, {"x2", {}, 0, 2}},
                                     std::vector<PlotVar>{},
                                     std::vector<PlotEffect>{{"x1", {0}, {}}, {"x2", {1}, {}}});
}
std::unique_ptr<PlotModel> three_continuous() {
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"x1", {}, 0, 1}, {"x2", {}, 0, 2}, {"x3", {}, 0, 3}},
      std::vector<PlotVar>{},
      std::vector<PlotEffect>{{"x1", {0}, {}}, {"x2", {1}, {}}, {"x3", {2}, {}}});
}

// An ordinal response y and the classification variables g and h.
std::unique_ptr<PlotModel> ordinal_two() {
  // The response has to come first among the classification variables, since multinomial() names
  // variable 0 as the response. That makes g and h variables 1 and 2 in the effects.
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"x", {}, 0, 4}},
      std::vector<PlotVar>{{"y", levels(3, "y")}, {"g", levels(2)}, {"h", levels(2)}},
      std::vector<PlotEffect>{{"x", {0}, {}}, {"g", {}, {1}}, {"h", {}, {2}}});
}
// An ordinal response y and the classification effects a, b, c.
std::unique_ptr<PlotModel> mosaic_model() {
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{},
      std::vector<PlotVar>{
          {"y", levels(3, "y")}, {"a", levels(2)}, {"b", levels(2)}, {"c", levels(2)}},
      std::vector<PlotEffect>{{"a", {}, {1}}, {"b", {}, {2}}, {"c", {}, {3}}});
}

// Runs one statement at a time against one model. Call use() first, then change the context,
// resp_class_, full_ or the model's records, then call assign(), which leaves its outcome in
// result_, st_ and the builder's design. Neither use() nor assign() resets resp_class_, full_ or
// the distribution and link, so a value set for one case lasts into the next case of the same
// test.
class PlotRoles : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx_ = new_context();
    ctx_->alpha = 0.05;
    ctx_->distribution = 1;
    ctx_->link = 1;
    ctx_->linear_model = 1;
  }
  // The builder goes before the base class tears its own part down, the reverse of the order of
  // creation. The null check covers a test that ended before use() made a builder.
  void TearDown() override {
    if (builder_ != nullptr) plot_builder_destroy(builder_);
    HostFixture::TearDown();
  }

  void use(std::unique_ptr<PlotModel> m) {
    if (builder_ != nullptr) plot_builder_destroy(builder_);
    // The assignment frees the former model, so the context is pointed at the new one straight
    // away. Pointers taken earlier from m_, and those still held in st_, are stale until the next
    // assign().
    m_ = std::move(m);
    ctx_->model = &m_->fitted;
    ctx_->analysis = &m_->analysis;
    builder_ = plot_builder_create(wqStringFromText("T", 1));
    ASSERT_NE(builder_, nullptr);
    // With at most 20 group levels, a classification variable of 20 levels can still be SLICEBY
    // and one of 21 cannot. The first two cases of the kind test sit on either side of this limit.
    builder_->max_group_levels = 20;
    builder_->max_axis_levels = 1000;
  }

  // The response is classification variable 0 under distribution d, link g.
  void multinomial(int32_t d, int32_t g) {
    // Needs a model whose first classification variable is the response. The setting stays in
    // force until a test puts resp_class_, the distribution and the link back by hand.
    resp_class_ = 0;
    ctx_->distribution = d;
    ctx_->link = g;
    ctx_->linear_model = 0;
  }

  // Reads the statement's options and assigns the roles: the host error
  // that ended the step, or 0 with the routine's result in result_.
  int assign(const std::string& text) {
    // A statement that does not parse gives -1, which differs from 0 and from the host errors the
    // tests expect, so it cannot pass for a finished step.
    const auto out = parser_test::parse(arena_, "EFFECTPLOT", text.c_str());
    EXPECT_TRUE(out.ok()) << text << ": " << out.error.expected;
    if (!out.ok()) return -1;
    EXPECT_TRUE(qor::bind_postfit_statements(out.node, &m_->model, nullptr, arena_.allocator()));
    // Starting from an empty state lets a test call assign() several times after one use():
    // nothing chosen for the former statement is left in st_. The builder is shared by those
    // calls, however.
    st_ = EffectPlotState{};
    st_.pool = builder_->pool;
    st_.builder = builder_;
    st_.design_state = &m_->design;
    st_.model = &m_->model;
    st_.full_level_coding = full_;
    st_.spec = static_cast<EffectPlotSpec*>(
        pool_alloc(builder_->pool, sizeof(EffectPlotSpec), kAllocZeroed));
    st_.distribution = ctx_->distribution;
    st_.link = ctx_->link;
    st_.resp_class_index = resp_class_;
    st_.resp_cont_index = -1;
    // Without a classification response the index is -1, so the count is set to 0 and the class
    // array is not read.
    st_.resp_level_count = resp_class_ >= 0 ? m_->model.class_vars[resp_class_].level_count : 0;
    result_ = 0;
    // The routines run inside step_error because a host error can end the step before they return.
    // In that case result_ keeps the 0 set above, and the caller has to look at the returned error
    // instead.
    return step_error([&] {
      if (effectplot_read_options(ctx_, out.node, builder_, &st_) != 0) {
        // The value 99 is neither a plot kind nor a refusal used here, so a failure to read the
        // options cannot be mistaken for a result of the role assignment.
        result_ = 99;
        return;
      }
      result_ = effectplot_assign_roles(ctx_, builder_, &st_, out.node);
      // A positive result is a plot kind: 1 fit, 2 contour, 3 slice-fit, 4 box, 6 interaction.
      // Only then are the design's role and level arrays handed to st_, where the level stepper
      // looks for them. After a refusal the stepper must not be called.
      if (result_ > 0) {
        st_.roles = builder_->design->roles;
        st_.levels = builder_->design->levels;
      }
    });
  }

  // Gives one entry per variable, continuous ones first. The values used in these tests are 1 for
  // a fixed variable, 2 for X, 3 for SLICEBY, 4 for PLOTBY and 6 for Y. For mtcars, {2, 1, 3}
  // would be wt on X, hp fixed and cyl as SLICEBY.
  std::vector<int32_t> roles() const {
    const int32_t n = m_->model.cont_var_count + m_->model.class_var_count;
    return std::vector<int32_t>(builder_->design->roles, builder_->design->roles + n);
  }
  std::string text(const HostString* s) const {
    if (s == nullptr) return "<none>";
    std::string out(static_cast<size_t>(wqStringLength(s)) + 1, '\0');
    wqStringCopyOut(s, out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(wqStringLength(s)));
    return out;
  }
  // Counts the messages issued so far in the whole test. A test with several cases therefore takes
  // the count before a statement and compares the difference.
  size_t count(int number) const { return message_args(505, number).size(); }
  // The index counts over all variables, continuous ones first, as in the role array: for mtcars 0
  // is wt, 1 is hp and 2 is cyl.
  const AtValues& at(int v) const { return st_.spec->at_values[v]; }

  std::unique_ptr<PlotModel> m_;
  parser_test::Arena arena_;
  EngineContext* ctx_ = nullptr;
  PlotBuilder* builder_ = nullptr;
  EffectPlotState st_{};
  int32_t resp_class_ = -1;
  uint8_t full_ = 0;
  int32_t result_ = 0;
};

// --- roles and kind -------------------------------------------------------------------

using ModelMaker = std::unique_ptr<PlotModel> (*)();

// A positive result is the plot kind and a negative one a refusal. In the plain A, B, A*B case A
// goes to X and B to SLICEBY, giving {2, 3}. The box plot puts the whole effect A*B on X, giving
// {2, 2}, so no variable is left to slice by.
TEST_F(PlotRoles, KindAndRolesFromTheModelAndTheStatement) {
  struct C {
    const char* what;
    ModelMaker model;
    const char* statement;
    int32_t result;
    std::vector<int32_t> roles;  // continuous variables first
    int message;                 // a message issued, 0 none
  };
  const C cases[] = {
      {"x and a 20-level g: slice-fit", [] { return one_each(20); }, "", 3, {2, 3}, 0},
      {"21 levels are too many to slice by", [] { return one_each(21); }, "", -1, {}, 0},
      {"A, B, A*B: interaction", two_way, "", 6, {2, 3}, 0},
      {"box: X is A*B, no SLICEBY left", two_way, "box", 4, {2, 2}, 0},
      {"nested with data: box", nested, "", 4, {3, 2}, 0},
      {"contour with one continuous variable", [] { return one_each(3); }, "contour", -7, {}, 0},
      {"half range 0: no message", [] { return one_each(3, 2.0, 2.0); }, "fit", -5, {}, 0},
      {"interaction without a classification X",
       [] { return one_each(3); },
       "interaction(x=g) / noslice",
       6,
       {1, 2},
       0},
      {"box with no classification variable", two_continuous, "box", -7, {}, 0},
      {"contour: X and Y chosen in order", three_continuous, "contour", 2, {2, 6, 1}, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.model());
    const size_t before = c.message != 0 ? count(c.message) : 0;
    ASSERT_EQ(assign(std::string(c.statement)), 0);
    EXPECT_EQ(result_, c.result);
    // Roles are compared only when a plot was accepted, so the refused cases leave their lists
    // empty.
    if (c.result > 0) {
      EXPECT_EQ(roles(), c.roles);
    }
    if (c.message != 0) {
      EXPECT_EQ(count(c.message), before + 1);
    }
  }
}

// Refusals that switch the statement off (status 5 in the driver) and the
// messages issued with them.
TEST_F(PlotRoles, RefusedKinds) {
  // Each case expects one new message, whose leading arguments contain the listed texts. A worst
  // status of 0 in the table means that the status is not compared, not that it has to be 0.
  struct C {
    const char* what;
    ModelMaker model;
    int32_t distribution;
    int32_t link;
    const char* statement;
    int32_t result;
    int message;
    std::vector<std::string> args;
    int32_t worst;
  };
  const C cases[] = {
      {"box plot of a two-level response",
       [] { return one_each(3); },
       4,
       3,
       "box",
       -8,
       534,
       {"4"},
       1012},
      {"mosaic: X, Y and Z name other variables than the response",
       mosaic_model,
       11,
       10,
       "mosaic(x=(a b c))",
       -8,
       639,
       {"y", "y"},
       0},
      {"ordinal response with SLICEBY= and PLOTBY=",
       ordinal_two,
       11,
       10,
       "slicefit(x=x sliceby=g plotby=h)",
       -8,
       533,
       {"y"},
       1012},
      {"contour of an ordinal response with PLOTBY=",
       ordinal_two,
       11,
       10,
       "contour(plotby=h)",
       -8,
       602,
       {"y"},
       1012},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.model());
    // The context outlives the cases, so the status is cleared here. Otherwise the 1012 of the
    // first case would still be there to satisfy a later one.
    ctx_->worst_status = 0;
    if (c.distribution == 11) {
      multinomial(11, c.link);
    } else {
      // Takes back the response index, so that g is not read as a classification response in a
      // case that has none.
      resp_class_ = -1;
      ctx_->distribution = c.distribution;
      ctx_->link = c.link;
    }
    const size_t before = count(c.message);
    ASSERT_EQ(assign(c.statement), 0);
    EXPECT_EQ(result_, c.result);
    ASSERT_EQ(count(c.message), before + 1);
    const auto args = message_args(505, c.message).back();
    // Searching within the argument, instead of comparing it whole, accepts padding or other text
    // around the expected name.
    for (size_t i = 0; i < c.args.size(); ++i)
      EXPECT_NE(args.at(i).find(c.args[i]), std::string::npos);
    if (c.worst != 0) {
      EXPECT_EQ(ctx_->worst_status, c.worst);
    }
  }
}

TEST_F(PlotRoles, BoxPlotWithAWeightVariable) {
  use(one_each(3));
  // The state points at the model's own design record, so setting the weight after use() and
  // before assign() is enough for the roles to see it.
  m_->design.weight_count = 1;
  ASSERT_EQ(assign("box(x=g)"), 0);
  EXPECT_EQ(result_, -6);
}

// PROBS with the response placed in PLOTBY ends the step (505/627, 3000).
TEST_F(PlotRoles, CategoryProbabilitiesWithTheResponseInPlotby) {
  // The statement uses up X with x and SLICEBY with g, so PLOTBY is the place left for the
  // response y. The error is returned by assign() itself here and result_ is not looked at.
  use(ordinal_two());
  multinomial(11, 10);
  EXPECT_EQ(assign("slicefit(x=x sliceby=g) / probs"), 3000);
  EXPECT_EQ(count(627), 1u);
}

// An ordinal response: SLICEBY of a slice-fit plot; with NOSLICE and a fit
// plot it is PLOTBY and the kind stays fit.
TEST_F(PlotRoles, OrdinalResponsePlacement) {
  struct C {
    const char* statement;
    int32_t kind;
    int32_t response_role;
    uint8_t in_plotby;
    int32_t role_slot;
  };
  // Role 3 goes with slot 1 and role 4 with slot 0 and the PLOTBY flag. A plain "fit" is turned
  // into kind 3, because the response levels become slices; NOSLICE prevents that and sends the
  // response to PLOTBY.
  const C cases[] = {{"", 3, 3, 0, 1}, {"fit / noslice", 1, 4, 1, 0}, {"fit", 3, 3, 0, 1}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(ordinal(3));
    multinomial(11, 10);
    ASSERT_EQ(assign(c.statement), 0);
    EXPECT_EQ(result_, c.kind);
    // Entry 0 is the continuous x, so the response, the first classification variable, is entry 1.
    EXPECT_EQ(roles().at(1), c.response_role);
    EXPECT_EQ(st_.resp_in_plotby, c.in_plotby);
    EXPECT_EQ(st_.resp_role_slot, c.role_slot);
    EXPECT_EQ(builder_->design->class_used, 1);
  }
}

}  // namespace

namespace {

// The choosers on a given role array: a role the statement gave is checked,
// a free variable is chosen, limits refuse candidates.
TEST_F(PlotRoles, ChoosersOnAGivenRoleArray) {
  use(three_continuous());
  // This call is made for its side effect: it gives st_ a model and a spec for the chooser to work
  // with. The roles it assigns are not used, as each case passes its own array.
  ASSERT_EQ(assign("contour"), 0);
  ModelEffect given{};
  struct C {
    const char* what;
    std::vector<int32_t> roles;
    bool statement_gave;
    int32_t role;
    int32_t result;
    std::vector<int32_t> after;
  };
  // An entry of 1 is free to be chosen, 2 and 6 are taken by X and Y, and 0 is no candidate. So
  // {6, 1, 1} turns into {6, 2, 1}, the first free entry, while {2, 6, 0} has none left, gives -4
  // and stays as it was.
  const C cases[] = {
      {"two continuous in X=: the second goes back", {2, 2, 1}, true, 2, 1, {2, 1, 1}},
      {"one continuous in X=", {1, 2, 1}, true, 2, 0, {1, 2, 1}},
      {"first free variable", {6, 1, 1}, false, 2, 0, {6, 2, 1}},
      {"none free", {2, 6, 0}, false, 6, -4, {2, 6, 0}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    // The chooser writes into the array it is given, so it gets a copy of the constant table
    // entry.
    std::vector<int32_t> r = c.roles;
    st_.spec->x_effect = c.statement_gave ? &given : nullptr;
    st_.spec->y_effect = nullptr;
    EXPECT_EQ(effectplot_assign_continuous_role(&st_, r.data(), builder_->pool, c.role), c.result);
    EXPECT_EQ(r, c.after);
  }
}

TEST_F(PlotRoles, ClassChooserLimits) {
  use(two_way());
  ASSERT_EQ(assign(""), 0);
  struct C {
    const char* what;
    int32_t limit;
    int32_t want;
    int32_t result;
    std::vector<int32_t> after;
  };
  // The effects A, B and A*B have 2, 3 and 6 combinations, and a limit of 0 sets no bound. Wanting
  // two variables picks A*B, but a limit of 5 rules out its 6 combinations and A is taken alone. A
  // limit of 1 rules out all three effects, which gives 3 and leaves the roles alone.
  const C cases[] = {
      {"want 2: A*B", 0, 2, 0, {2, 2}},
      {"want 2 over the limit: A by itself", 5, 2, 0, {2, 1}},
      {"every candidate over the limit", 1, 0, 3, {1, 1}},
      {"first effect of fixed members", 0, 0, 0, {2, 1}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> r{1, 1};
    st_.spec->x_effect = nullptr;
    EXPECT_EQ(effectplot_assign_class_role(&st_, r.data(), builder_->pool, 2, c.limit, c.want),
              c.result);
    EXPECT_EQ(r, c.after);
  }
  // With no free entry the result is 1. The last call has X and Y name the same effect, and asking
  // for the Y role then gives 2.
  std::vector<int32_t> none{0, 0};
  st_.spec->x_effect = nullptr;
  EXPECT_EQ(effectplot_assign_class_role(&st_, none.data(), builder_->pool, 2, 0, 0), 1);
  st_.spec->y_effect = st_.spec->x_effect = &m_->model.effects[0];
  EXPECT_EQ(effectplot_assign_class_role(&st_, none.data(), builder_->pool, 6, 0, 0), 2);
}

}  // namespace

namespace {

// --- panel layout -----------------------------------------------------------------------

TEST(EffectPlotLayout, RulesAndExamples) {
  struct C {
    const char* what;
    int32_t p, c, kind;
    EffectPlotLayout given;  // layout, rows, columns, unpack
    EffectPlotLayout want;
  };
  // A layout of -1 asks for an automatic choice, and 0 rows or columns means that none were given.
  // Five cells need 2 by 3, because 2 by 2 holds only four. A given column count of 10 for seven
  // cells is cut to 7, while given rows and columns are kept even when 2 by 3 cannot hold all
  // seven. Box plots and mosaics come out as one cell whatever was asked.
  const C cases[] = {
      {"automatic, P 1, C 5: 2 x 3", 1, 5, 1, {-1, 0, 0, 0}, {2, 2, 3, 0}},
      {"automatic, P 1, C 4: 2 x 2", 1, 4, 1, {-1, 0, 0, 0}, {2, 2, 2, 0}},
      {"automatic, P 1, C 2: 1 x 2", 1, 2, 1, {-1, 0, 0, 0}, {2, 1, 2, 0}},
      {"automatic, P 3, C 5: layout 5, 3 x 3", 3, 5, 1, {-1, 0, 0, 0}, {5, 3, 3, 0}},
      {"automatic, P 2, C 2: layout 6, 2 x 2", 2, 2, 1, {-1, 0, 0, 0}, {6, 2, 2, 0}},
      {"automatic, P 4, C 1: layout 1, 2 x 2", 4, 1, 1, {-1, 0, 0, 0}, {1, 2, 2, 0}},
      {"automatic, P 4, C 3: layout 4, 2 x 2", 4, 3, 1, {-1, 0, 0, 0}, {4, 2, 2, 0}},
      {"columns 2, P 1, C 7: rows 2", 1, 7, 1, {-1, 0, 2, 0}, {2, 2, 2, 0}},
      {"columns 10, P 1, C 7: one row of 7", 1, 7, 1, {-1, 0, 10, 0}, {2, 1, 7, 0}},
      {"rows 2 columns 3 given, P 1, C 7", 1, 7, 1, {-1, 2, 3, 0}, {2, 2, 3, 0}},
      {"both given, columns = P = 3", 3, 2, 1, {-1, 2, 3, 0}, {5, 2, 3, 0}},
      {"one cell", 1, 1, 1, {-1, 0, 0, 0}, {0, 1, 1, 0}},
      {"box", 2, 4, 4, {-1, 0, 0, 0}, {0, 1, 1, 0}},
      {"mosaic", 2, 4, 7, {3, 2, 2, 0}, {0, 1, 1, 0}},
      {"unpack", 2, 4, 1, {-1, 0, 0, 1}, {0, 1, 1, 1}},
      {"layout 4 with one cell: unpacked", 3, 1, 1, {4, 0, 0, 0}, {0, 1, 1, 1}},
      {"layout 4, P 1: layout 2", 1, 5, 1, {4, 0, 0, 0}, {2, 2, 3, 0}},
      {"layout 5: G2 columns, two rows", 5, 4, 1, {5, 0, 0, 0}, {5, 2, 3, 0}},
      {"layout 6: G2 both", 2, 6, 1, {6, 0, 0, 0}, {6, 2, 3, 0}},
      {"layout 1, P 1 C 3", 1, 3, 1, {1, 0, 0, 0}, {2, 2, 2, 0}},
      {"layout 3 keeps the statement's sizes", 2, 3, 1, {3, 1, 4, 0}, {3, 1, 4, 0}},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    // The same record carries the request in and the answer out, so the function works on a copy.
    EffectPlotLayout l = c.given;
    effectplot_resolve_layout(c.p, c.c, c.kind, &l);
    EXPECT_EQ(l.layout, c.want.layout);
    EXPECT_EQ(l.rows, c.want.rows);
    EXPECT_EQ(l.columns, c.want.columns);
    EXPECT_EQ(l.unpack, c.want.unpack);
  }
}

// --- AT values and cells ---------------------------------------------------------------

double reference(int row, const char* column) {
  // Row 0 is wt and row 1 is hp. The checked access makes a row that is not there fail with an
  // exception instead of reading past the table.
  const auto table = kelvorin_test::read_reference_csv("effectplot/mtcars_at_defaults.csv");
  return table.rows.at(static_cast<size_t>(row)).at(static_cast<size_t>(table.column(column)));
}

// hp is fixed while wt is on the X axis: its value by FIXCONT=, the mean
// from the means member when it is there (else 505/513 and the midrange).
TEST_F(PlotRoles, FixedValuesOfContinuousVariables) {
  struct C {
    const char* statement;
    bool means;
    const char* column;
    bool note_513;
  };
  // The mean is wanted both by default and by AT(hp=mean), and both fall back to the midrange when
  // no means are there. The other FIXCONT= choices need only the range of the data. FIXCONT= is
  // given without any AT value for hp, so it alone decides.
  const C cases[] = {
      {"fit(x=wt)", true, "mean", false},
      {"fit(x=wt) / fixcont=max", true, "max", false},
      {"fit(x=wt) / fixcont=min", true, "min", false},
      {"fit(x=wt) / fixcont=midrange", true, "midrange", false},
      {"fit(x=wt)", false, "midrange", true},
      {"fit(x=wt at(hp=mean))", false, "midrange", true},
      {"fit(x=wt at(hp=mean))", true, "mean", false},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + (c.means ? " with means" : " without means"));
    use(mtcars());
    uint8_t available[kAvailableFlagCount] = {};
    double means[2] = {reference(0, "mean"), reference(1, "mean")};
    if (c.means) {
      // The flag announces the array, so the two are set together, and before assign(), which is
      // where the fixed values are worked out. The array is indexed by continuous variable: hp is
      // entry 1.
      available[kFitContMeansNM] = 1;
      m_->analysis.available = available;
      m_->analysis.cont_means_nm = means;
    }
    const size_t before = count(513);
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    ASSERT_EQ(at(1).count, 1);
    const double want = reference(1, c.column);
    // The mean may differ from the reference by one part in a thousand million. The other three
    // values come from the ends of the range and have to be equal to the last bit.
    if (std::strcmp(c.column, "mean") == 0) {
      EXPECT_NEAR(at(1).values[0], want, 1e-9 * want);
    } else {
      EXPECT_EQ(at(1).values[0], want);
    }
    EXPECT_EQ(count(513), before + (c.note_513 ? 1 : 0));
    m_->analysis.available = nullptr;
  }
}

TEST_F(PlotRoles, RepeatsOrderAndCells) {
  struct C {
    const char* statement;
    std::vector<double> hp;
    int32_t cells;
  };
  // Repeats are dropped and the first occurrence keeps its place, so 5 5 3 becomes 5, 3 unless
  // ATORDER= sorts it. The cells are the product of the value counts: two values of hp and two
  // levels of cyl make 4, and a variable that is not named counts as 1.
  const C cases[] = {
      {"fit(x=wt at(hp=5 5 3))", {5, 3}, 2},
      {"fit(x=wt at(hp=5 5 3)) / atorder=ascending", {3, 5}, 2},
      {"fit(x=wt at(hp=3 5 4)) / atorder=descending", {5, 4, 3}, 3},
      {"fit(x=wt at(hp=1 2 cyl='4' '8'))", {1, 2}, 4},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(mtcars());
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    EXPECT_EQ(std::vector<double>(at(1).values, at(1).values + at(1).count), c.hp);
    EXPECT_EQ(st_.cell_count, c.cells);
  }
}

// A fixed four-level variable: all levels with FIXCLASS=ALL, else the
// reference level, or the last level under the full-level coding.
TEST_F(PlotRoles, FixedLevelsOfAClassificationVariable) {
  struct C {
    const char* statement;
    uint8_t full;
    std::vector<double> values;
  };
  // The values are level indexes from 0. The model below names level 1 as the reference, so a
  // plain "fit" gives 1, while the full coding gives 3, the last of the four levels.
  const C cases[] = {{"fit / fixclass=all", 0, {0, 1, 2, 3}}, {"fit", 0, {1}}, {"fit", 1, {3}}};
  for (const C& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + (c.full ? " full" : ""));
    use(std::make_unique<PlotModel>(
        std::vector<PlotVar>{{"x", {}, 0, 1}},
        std::vector<PlotVar>{{"g", {"one", "two", "three", "four"}, 0, 1, "", 1}},
        std::vector<PlotEffect>{{"x", {0}, {}}, {"g", {}, {0}}}));
    // Has to be set before assign(), which copies it into the state.
    full_ = c.full;
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    EXPECT_EQ(std::vector<double>(at(1).values, at(1).values + at(1).count), c.values);
    // The model pads all four texts to the five characters of "three", yet the length expected for
    // "one" is 3: the lengths leave out the trailing blanks.
    if (c.values.size() == 4) {
      ASSERT_NE(at(1).text_lengths, nullptr);
      EXPECT_EQ(at(1).text_lengths[2], 5);
      EXPECT_EQ(at(1).text_lengths[0], 3);
    }
  }
}

// W: 5 when "%-5g" tells the values apart, wider when only more places do,
// 257 when no width does (six significant digits).
TEST_F(PlotRoles, AtValueWidth) {
  struct C {
    const char* statement;
    int32_t width;
  };
  // With six significant digits 0.1 and 0.10000001 both print as 0.1, and 1.000001 and 1.000002
  // both print as 1. More width adds only blanks, so no width can separate either pair.
  const C cases[] = {{"fit(x=wt at(hp=1.5 2.5))", 5},
                     {"fit(x=wt at(hp=100.25 100.5))", 6},
                     {"fit(x=wt at(hp=0.1 0.10000001))", 257},
                     {"fit(x=wt at(hp=1.000001 1.000002))", 257}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(mtcars());
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    EXPECT_EQ(at(1).count, 2);
    EXPECT_EQ(st_.at_value_width, c.width);
  }
}

TEST_F(PlotRoles, ExtensionDefaultByKind) {
  struct C {
    const char* statement;
    double extend;
  };
  // Neither statement asks for an extension, so these are the defaults: a contour plot gets 0.05
  // and a fit plot none.
  const C cases[] = {{"contour", 0.05}, {"fit(x=wt)", 0.0}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(mtcars());
    ASSERT_EQ(assign(c.statement), 0);
    EXPECT_EQ(st_.spec->x_extend, c.extend);
  }
}

// The level offset of RANGE=2 keeps the slices within one unit.
TEST_F(PlotRoles, LevelOffsetForManySlices) {
  struct C {
    int levels;
    double offset;
  };
  // The offset is the smaller of 0.03 and one divided by the gaps between slices. For 41 levels
  // the 40 gaps allow 1/40 = 0.025, which is the smaller. For 21 levels 1/20 = 0.05 would fit, so
  // 0.03 stays and the slices span 20 * 0.03 = 0.6.
  const C cases[] = {{41, 1.0 / 40}, {21, 0.03}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.levels);
    use(ordinal(c.levels));
    multinomial(11, 10);
    ASSERT_EQ(assign("slicefit / obs range=2"), 0);
    ASSERT_EQ(result_, 3);
    EXPECT_EQ(st_.slice_count, c.levels);
    EXPECT_EQ(st_.spec->range_mode, 2);
    EXPECT_EQ(st_.spec->level_offset, c.offset);
  }
}

TEST_F(PlotRoles, RangeWithoutAMultinomialResponse) {
  use(mtcars());
  // The status becomes 3000 but the step goes on, so assign() returns 0 and the refusal shows in
  // result_. The PROBS test differs: there 3000 is the error that ends the step.
  ASSERT_EQ(assign("slicefit(x=wt sliceby=cyl) / obs range=2"), 0);
  EXPECT_EQ(result_, -8);
  EXPECT_EQ(count(589), 1u);
  EXPECT_EQ(ctx_->worst_status, 3000);
}

}  // namespace

namespace {

// --- AT-value duplicate checks ---------------------------------------------------------

class DuplicateChecks : public HostFixture {
 protected:
  // The tree is kept in as_ from one check to the next, so it is unloaded once here. The presence
  // flag belongs to the host shared by the tests and has to be true again, or later tests would
  // run without the extension.
  void TearDown() override {
    if (as_.slice_avl != nullptr) as_.slice_avl->ops->unload(as_.slice_avl);
    qor::build_host().avl_extension_present = true;
    HostFixture::TearDown();
  }
  // Whether the rows repeat at width w.
  int32_t rows(std::vector<double> values, int32_t columns, int32_t w) {
    // The values are laid out row after row, so six values in three columns are two rows. The
    // local records hold just one AT entry, index 0, and are pointed to only during the call.
    AtValues at{};
    at.count = static_cast<int32_t>(values.size()) / columns;
    at.values = values.data();
    at.columns = columns;
    EffectPlotSpec spec{};
    spec.at_values = &at;
    EffectPlotState st{};
    st.spec = &spec;
    return effectplot_dup_at_values(&as_, &st, 0, w, columns);
  }
  AnalysisState as_{};
};

TEST_F(DuplicateChecks, AtValues) {
  struct C {
    const char* what;
    std::vector<double> values;
    int32_t columns;
    std::vector<int32_t> widths;
    int32_t result;
  };
  // A repeat means that whole rows print alike: {1, 0, 0} and {1, 0, 1} differ in one column and
  // are distinct. A result that comes from the six significant digits is the same at every width
  // up to 256.
  const C cases[] = {
      {"one row", {3.25}, 1, {5}, 0},
      {"six significant digits hide the difference", {1.000001, 1.000002}, 1, {5, 12, 40, 256}, 1},
      {"1.5 and 2.5 at width 5", {1.5, 2.5}, 1, {5}, 0},
      {"coded rows differing in column 2", {1, 0, 0, 1, 0, 1}, 3, {5}, 0},
      {"equal coded rows", {0.5, 0.5, 0.5, 0.5}, 2, {5}, 1},
      {"100.25 and 100.5 are apart only at width 6", {100.25, 100.5}, 1, {5}, 1},
      {"100.25 and 100.5 at width 6", {100.25, 100.5}, 1, {6}, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int32_t w : c.widths) EXPECT_EQ(rows(c.values, c.columns, w), c.result) << w;
  }
  qor::build_host().avl_extension_present = false;
  // The tree left by the cases above has to go first. While as_ still holds it, the check would
  // have no need to load the extension, and its absence would not show as -1.
  if (as_.slice_avl != nullptr) as_.slice_avl->ops->unload(as_.slice_avl);
  as_.slice_avl = nullptr;
  EXPECT_EQ(rows({1.0, 2.0}, 1, 5), -1);
}

TEST_F(DuplicateChecks, LevelTexts) {
  char a[] = "Treatment A";
  char b[] = "Treatment B";
  char* texts[] = {a, b};
  ModelVariable v{};
  v.level_count = 2;
  v.level_texts = texts;
  v.format_width = 11;
  // The first nine characters of both texts are "Treatment", so they agree at that width. All
  // eleven reach the final A and B and tell them apart. A single level has nothing to agree with.
  EXPECT_EQ(effectplot_dup_level_texts(&as_, &v, 9), 1);
  EXPECT_EQ(effectplot_dup_level_texts(&as_, &v, 11), 0);
  v.level_count = 1;
  EXPECT_EQ(effectplot_dup_level_texts(&as_, &v, 9), 0);
}

// --- labels and widths -------------------------------------------------------------------

TEST_F(PlotRoles, NamesLabelsAndWidths) {
  use(std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"w", {}, 0, 1, "Weight"}, {"x", {}, 0, 1}},
      std::vector<PlotVar>{{"A", {"aaaaa", "a"}}, {"B", {"bbb", "b"}}, {"C", {"c1", "c2"}}},
      std::vector<PlotEffect>{{"w", {0}, {}},
                              {"x", {1}, {}},
                              {"A", {}, {0}},
                              {"B", {}, {1}},
                              {"C", {}, {2}},
                              {"A*B", {}, {0, 1}}}));
  ASSERT_EQ(assign("slicefit(x=w sliceby=A*B plotby=C at(x=1 2))"), 0);
  ASSERT_EQ(result_, 3);
  const FitPlotDesign* d = builder_->design;
  EXPECT_EQ(text(d->x_name), "w");
  EXPECT_EQ(text(d->x_label), "Weight");
  EXPECT_EQ(text(d->sliceby_name), "A*B");
  EXPECT_EQ(text(st_.sliceby_names), "A B");
  // The width 9 is the 5 characters of A's longest level, a blank, and the 3 of B's. The AT title
  // needs 7: two for "x=" and five for the value. The PLOTBY label needs 4: a level of C takes
  // two, its name one and the equals sign one.
  EXPECT_EQ(d->sliceby_text_width, 9);
  EXPECT_EQ(st_.at_title_width, 7);
  EXPECT_EQ(st_.plotby_label_width, 2 + 1 + 1);

  // The same model and builder serve a second and a third statement, so the design is read again
  // from the builder. The effect A*B has no label to show, and XLABELS= takes the place of the
  // label "Weight".
  ASSERT_EQ(assign("box(x=A*B)"), 0);
  EXPECT_EQ(text(st_.x_class_names), "A B");
  EXPECT_EQ(text(builder_->design->x_label), "<none>");
  ASSERT_EQ(assign("fit(x=w) / xlabels='Mass'"), 0);
  EXPECT_EQ(text(builder_->design->x_label), "Mass");
}

// PLOTBY levels cut to PLOTBYLEN: 505/564 once when two cut texts agree.
TEST_F(PlotRoles, CutPlotbyLevelsWarnOnce) {
  struct C {
    const char* statement;
    size_t warnings;
  };
  // Cut to nine characters both levels read "Treatment", which gives one warning and status 4.
  // Eleven characters, or no cut at all, keep the last letter and the status stays 0.
  const C cases[] = {{"fit(x=x plotby=g) / plotbylen=9", 1},
                     {"fit(x=x plotby=g) / plotbylen=11", 0},
                     {"fit(x=x plotby=g)", 0}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(std::make_unique<PlotModel>(std::vector<PlotVar>{{"x", {}, 0, 1}},
                                    std::vector<PlotVar>{{"g", {"Treatment A", "Treatment B"}}},
                                    std::vector<PlotEffect>{{"x", {0}, {}}, {"g", {}, {0}}}));
    ctx_->worst_status = 0;
    const size_t before = count(564);
    ASSERT_EQ(assign(c.statement), 0);
    EXPECT_EQ(count(564), before + c.warnings);
    EXPECT_EQ(ctx_->worst_status, c.warnings != 0 ? 4 : 0);
  }
}

}  // namespace

namespace {

// --- the level stepper -------------------------------------------------------------------

std::string left_g(double v, int width) {
  // The blanks that fill the field on the right are part of the result: left_g(7, 5) is a 7 and
  // four blanks. Expected titles are built with it because the titles keep those blanks. The
  // buffer has room for the widest field, 257.
  char buffer[300];
  std::snprintf(buffer, sizeof buffer, "%-*g", width, v);
  return buffer;
}

std::unique_ptr<PlotModel> fixed_pair() {
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"x", {}, 0, 1}, {"a", {}, 0, 5}, {"b", {}, 0, 50}},
      std::vector<PlotVar>{},
      std::vector<PlotEffect>{{"x", {0}, {}}, {"a", {1}, {}}, {"b", {2}, {}}});
}

// Steps role `role` from the start; the texts of each combination by `made`.
template <class F>
std::vector<std::string> walk(EffectPlotState* st, int32_t role, F made) {
  // A cursor of 0 starts the loop, and the stepper returns 0 once the combinations are used up.
  // The texts are made after each step because the stepper leaves its results in the state and the
  // design. The bound of 100 lets a loop that does not end fail the comparison instead of hanging
  // the test.
  std::vector<std::string> out;
  int32_t cursor = 0;
  while (effectplot_next_levels(st, st->roles, st->levels, &cursor, role) != 0) {
    out.push_back(made());
    if (out.size() > 100) break;
  }
  return out;
}

// Two fixed variables with 2 and 3 AT values: six combinations, the second
// changing fastest; the title lists both with "%-*g" texts.
TEST_F(PlotRoles, FixedCombinationsInOrderWithTheirTitles) {
  use(fixed_pair());
  ASSERT_EQ(assign("fit(x=x at(a=1 2 b=10 20 30))"), 0);
  ASSERT_EQ(result_, 1);
  ASSERT_EQ(st_.cell_count, 6);
  // Taken after assign(), which works out the width, so that the expected texts are padded like
  // the real ones.
  const int w = st_.at_value_width;
  std::vector<std::string> want;
  for (const double a : {1.0, 2.0}) {
    for (const double b : {10.0, 20.0, 30.0}) {
      want.push_back("a=" + left_g(a, w) + " b=" + left_g(b, w) + " | <none> | " +
                     std::to_string(static_cast<int>(m_->design.inputs[2] * 0)));
    }
  }
  const auto got = walk(&st_, 1, [&] {
    return text(st_.at_title) + " | " + text(st_.fixed_title) + " | " +
           std::to_string(static_cast<int>(m_->design.inputs[2] * 0));
  });
  EXPECT_EQ(got, want);
  // The loop starts again from the first combination.
  int32_t cursor = 0;
  ASSERT_EQ(effectplot_next_levels(&st_, st_.roles, st_.levels, &cursor, 1), 1);
  // The inputs are indexed by continuous variable: x is 0, a is 1 and b is 2. A fresh cursor puts
  // both fixed variables back at their first AT value.
  EXPECT_EQ(m_->design.inputs[1], 1.0);
  EXPECT_EQ(m_->design.inputs[2], 10.0);
}

TEST_F(PlotRoles, TitlesOfFixedValues) {
  struct C {
    const char* statement;
    std::string at_title;
    std::string fixed_title;
  };
  // A variable with several AT values goes into the AT title, since it differs between cells, and
  // one with a single value goes into the fixed title. ATLEN=0 leaves both titles out. When a and
  // b both have one value, the AT title is missing and the fixed title lists the two in model
  // order.
  const C cases[] = {
      {"fit(x=x at(a=1 2 b=7))", "a=" + left_g(1, 5), "b=" + left_g(7, 5)},
      {"fit(x=x at(a=1 2 b=7)) / atlen=0", "<none>", "<none>"},
      {"fit(x=x at(a=0.25 b=7))", "<none>", "a=" + left_g(0.25, 5) + " b=" + left_g(7, 5)},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(fixed_pair());
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    int32_t cursor = 0;
    ASSERT_EQ(effectplot_next_levels(&st_, st_.roles, st_.levels, &cursor, 1), 1);
    EXPECT_EQ(text(st_.at_title), c.at_title);
    EXPECT_EQ(text(st_.fixed_title), c.fixed_title);
  }
}

// A coded AT row is named with "(coded)" and shows its values, without the
// reference column unless every level has a column.
TEST_F(PlotRoles, CodedRowTitle) {
  struct C {
    uint8_t full;
    const char* statement;
    std::string title;
  };
  const C cases[] = {
      {0, "fit(x=wt at(cyl=coded(0.25 0.5 0.125)))",
       "cyl(coded)=" + left_g(0.25, 5) + " " + left_g(0.5, 5) + " " + left_g(0.125, 5)},
      {1, "fit(x=wt at(cyl=coded(0.25 0.5 0.25)))",
       "cyl(coded)=" + left_g(0.25, 5) + " " + left_g(0.5, 5) + " " + left_g(0.25, 5)},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.statement);
    use(mtcars());
    full_ = c.full;
    ASSERT_EQ(assign(c.statement), 0);
    ASSERT_EQ(result_, 1);
    EXPECT_EQ(st_.coded_at, 1);
    int32_t cursor = 0;
    ASSERT_EQ(effectplot_next_levels(&st_, st_.roles, st_.levels, &cursor, 1), 1);
    // The continuous hp is fixed as well and comes before cyl in the title, so the comparison
    // starts where the name cyl does.
    EXPECT_EQ(text(st_.fixed_title).substr(text(st_.fixed_title).find("cyl")), c.title);
    ASSERT_NE(st_.class_at_values, nullptr);
    // Compares addresses, not contents: the entry for classification variable 0 has to be the very
    // row stored for cyl, which is variable 2 when wt and hp are counted.
    EXPECT_EQ(st_.class_at_values[0], st_.spec->at_values[2].values);
  }
}

// The cumulative response in PLOTBY: "y<=level", the last level not
// stepped. Without PLOTBY the loop runs once.
TEST_F(PlotRoles, PlotbyLabels) {
  use(ordinal(3));
  multinomial(11, 10);
  // With three levels the last cumulative label would be "y<=y2", which covers every response, so
  // only two PLOTBY cells remain.
  ASSERT_EQ(assign("fit(x=x plotby=y)"), 0);
  ASSERT_EQ(result_, 1);
  EXPECT_EQ(st_.drop_last_level, 1);
  EXPECT_EQ(st_.plotby_cells, 2);
  EXPECT_EQ(walk(&st_, 4, [&] { return text(st_.plotby_label); }),
            (std::vector<std::string>{"y<=y0", "y<=y1"}));

  use(mtcars());
  // Undoes multinomial() by hand. With the index still 0, cyl, the first classification variable
  // of this model, would be taken as the response.
  resp_class_ = -1;
  ctx_->distribution = ctx_->link = 1;
  ASSERT_EQ(assign("fit(x=wt)"), 0);
  EXPECT_EQ(walk(&st_, 4, [&] { return text(st_.plotby_label); }),
            (std::vector<std::string>{"<none>"}));
  ASSERT_EQ(assign("fit(x=wt plotby=cyl)"), 0);
  EXPECT_EQ(walk(&st_, 4, [&] { return text(st_.plotby_label); }),
            (std::vector<std::string>{"cyl=4", "cyl=6", "cyl=8"}));
}

// SLICEBY and X texts and the group number; the cell indexes.
TEST_F(PlotRoles, LevelTextsAndCellIndexes) {
  use(two_way());
  ASSERT_EQ(assign("interaction(x=A sliceby=B)"), 0);
  ASSERT_EQ(result_, 6);
  const FitPlotDesign* d = builder_->design;
  // The text is cut out by its stated width, without relying on an end mark. The group numbers
  // count from 1, although the levels count from 0.
  const auto slices = walk(&st_, 3, [&] {
    return std::string(d->sliceby_text, static_cast<size_t>(d->sliceby_text_width)) + "#" +
           std::to_string(d->sliceby_number);
  });
  EXPECT_EQ(slices, (std::vector<std::string>{"b0#1", "b1#2", "b2#3"}));
  const auto xs = walk(&st_, 2, [&] {
    return std::string(d->x_text, static_cast<size_t>(d->x_text_width)) + "@" +
           std::to_string(effectplot_observed_cell_index(&m_->model, st_.levels, st_.roles));
  });
  // The SLICEBY loop ended with B back at its first level.
  EXPECT_EQ(xs, (std::vector<std::string>{"a0@0", "a1@1"}));
  // The levels are set by hand to A = 1 and B = 2. With three slices the index is B's level, 2,
  // and A adds nothing to it. With a single slice the index is 0 although B is still at level 2.
  st_.sliceby_count = 3;
  st_.levels[0] = 1;
  st_.levels[1] = 2;
  EXPECT_EQ(effectplot_range_cell_index(&st_, &m_->model, st_.levels), 2);
  st_.sliceby_count = 1;
  EXPECT_EQ(effectplot_range_cell_index(&st_, &m_->model, st_.levels), 0);
}

}  // namespace

namespace {

// The stepper leaves the response variable alone; the driver gives a
// response that is not a model variable no index (it kept index 1, which
// left the fixed variable a at its first AT value: three combinations).
TEST_F(PlotRoles, OnlyTheResponseIsLeftAlone) {
  struct C {
    int32_t resp_cont_index;
    size_t combinations;
  };
  // The two values of a and three of b give 6 combinations. Leaving a alone leaves the 3 values of
  // b, and leaving b alone leaves the 2 of a. The index is changed after assign(), which sets it
  // to -1.
  const C cases[] = {{-1, 6}, {1, 3}, {2, 2}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.resp_cont_index);
    use(fixed_pair());
    ASSERT_EQ(assign("fit(x=x at(a=1 2 b=10 20 30))"), 0);
    st_.resp_cont_index = c.resp_cont_index;
    EXPECT_EQ(walk(&st_, 1, [] { return std::string(); }).size(), c.combinations);
  }
}

}  // namespace

namespace {

// ESTCHECK needs the estimability basis: without it 505/605 switches the
// statement off (worst status 1012).
TEST_F(PlotRoles, EstimabilityBasis) {
  struct C {
    bool basis;
    int32_t result;
    size_t messages;
  };
  const C cases[] = {{false, -8, 1}, {true, 1, 0}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.basis);
    use(mtcars());
    uint8_t available[kAvailableFlagCount] = {};
    // The flag for the basis is all that differs between the two cases, so the refusal and its
    // message can come from nothing else.
    available[kFitHermite] = c.basis ? 1 : 0;
    available[kFitContMeansNM] = 1;
    double means[2] = {3.0, 150.0};
    m_->analysis.cont_means_nm = means;
    m_->analysis.available = available;
    m_->analysis.pool = builder_->pool;  // the statement pool
    ctx_->no_data_pass = 1;              // the basis cannot be computed here
    ctx_->worst_status = 0;
    const size_t before = count(605);
    // Without limits no covariance is asked for.
    ASSERT_EQ(assign("fit(x=wt) / estcheck noclm nocli"), 0);
    EXPECT_EQ(result_, c.result);
    EXPECT_EQ(count(605), before + c.messages);
    EXPECT_EQ(ctx_->worst_status, c.messages != 0 ? 1012 : 0);
    m_->analysis.available = nullptr;
  }
}

}  // namespace

namespace {

// factor(cyl) ~ wt of mtcars fitted by R as a cumulative and as a
// generalized logit model (tests/reference/effectplot/mtcars_cyl_ordinal.R):
// the parameter counts map a three-level logit response to the cumulative
// link 11 or the generalized logit link 14, and either response, placed by
// the roles, is the SLICEBY variable of a slice-fit plot of wt.
TEST_F(PlotRoles, OrdinalResponsesFittedInR) {
  const auto table = kelvorin_test::read_reference_csv("effectplot/mtcars_cyl_ordinal.csv");
  ASSERT_EQ(table.rows.size(), 2u);
  // Row 0 of the table has to be the cumulative fit and row 1 the generalized logit. With three
  // levels and one slope variable the first model has two intercepts and one slope, 3 parameters,
  // and the second has two of each, 4. That difference is what lets the counts pick the link.
  const int32_t want_link[] = {11, 14};
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    const auto get = [&](const char* name) {
      return static_cast<int32_t>(row.at(static_cast<size_t>(table.column(name))));
    };
    SCOPED_TRACE(get("kind"));
    int32_t d = 0, g = 0, kind = 0;
    effectplot_remap_distribution(4, 2, get("levels"), get("parameters"), get("columns"), 0, &d, &g,
                                  &kind);
    EXPECT_EQ(d, 11);
    EXPECT_EQ(g, want_link[r]);
    EXPECT_EQ(kind, get("kind"));
    std::vector<std::string> texts;
    for (const char* level : {"level1", "level2", "level3"})
      texts.push_back(std::to_string(get(level)));
    use(std::make_unique<PlotModel>(std::vector<PlotVar>{{"wt", {}, 1.513, 5.424}},
                                    std::vector<PlotVar>{{"cyl", texts}},
                                    std::vector<PlotEffect>{{"wt", {0}, {}}}));
    multinomial(d, g);
    ASSERT_EQ(assign(""), 0);
    EXPECT_EQ(result_, 3);
    EXPECT_EQ(roles(), (std::vector<int32_t>{2, 3}));
    // All three levels are slices for both links. This differs from a cumulative response in
    // PLOTBY, where the last level is dropped.
    EXPECT_EQ(st_.slice_count, 3);
    const FitPlotDesign* des = builder_->design;
    // One character is enough to name a slice, because each of the levels 4, 6 and 8 is a single
    // digit.
    EXPECT_EQ(walk(&st_, 3, [&] { return std::string(des->sliceby_text, 1); }),
              (std::vector<std::string>{"4", "6", "8"}));
  }
}

}  // namespace
