// L rows from the coefficient lists of ESTIMATE statements, on the models
// KORVEL fits and on the same models read back by QPO: positional and
// bracketed forms, the messages of bad input, repeated effects, containment
// fill (checked against R's design matrix), several rows, and the option
// slots left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "numeric/sweep.h"
#include "tests/inference/lrow_models.h"
#include "tests/support/reference_csv.h"

namespace {

using lrows_test::BoundModel;
using lrows_test::RowsOutcome;
using Messages = std::vector<std::vector<std::string>>;
using Row = std::vector<double>;

// warpbreaks with `class wool tension;`: Intercept 0, wool 1-2, tension 3-5
// (levels H L M), wool*tension 6-11 (wool varying slowest).
constexpr const char* kWarpbreaks = "class wool tension; model breaks = wool tension wool*tension;";
// The same with tension in the order of the data (L M H).
constexpr const char* kDataOrder =
    "class wool tension(order=data); model breaks = wool tension wool*tension;";

Row row_of(std::map<int, double> entries, int columns = 12) {
  Row r(static_cast<size_t>(columns), 0.0);
  for (const auto& [c, v] : entries) r[static_cast<size_t>(c)] = v;
  return r;
}

void expect_rows_near(const std::vector<Row>& got, const std::vector<Row>& want, double tol,
                      const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << where;
    for (size_t j = 0; j < got[i].size(); ++j) {
      EXPECT_NEAR(got[i][j], want[i][j], tol) << where << " row " << i << " column " << j;
    }
  }
}

class LRows : public lrows_test::LRowModels {};

struct RowCase {
  const char* name;
  const char* estimate;
  bool made;
  std::vector<Row> rows;
  Messages messages;
};

// The cases of one model, each run on KORVEL's model and on QPO's.
TEST_F(LRows, CoefficientListsGiveTheRowsAndMessagesOnKorvelAndQpoModels) {
  const double third = 1.0 / 3.0;
  const double sixth = 1.0 / 6.0;
  const std::vector<RowCase> cases = {
      {"positional, trailing zeros",
       "estimate tension 1 -1 / nofill;",
       true,
       {row_of({{3, 1}, {4, -1}})},
       {}},
      {"a surplus value without brackets",
       "estimate tension 1 -1 0 5 / nofill;",
       true,
       {row_of({{3, 1}, {4, -1}})},
       {{"172/236", "tension", "3"}}},
      {"a surplus value in a statement with brackets",
       "estimate tension 1 -1 0 5 wool*tension [1, 1 1] / nofill;",
       true,
       {row_of({{3, 1}, {4, -1}, {6, 1}})},
       {{"174/37", "tension"}}},
      {"one bracket on A*B at levels 2 and 3",
       "estimate wool*tension [1, 2 3] / nofill;",
       true,
       {row_of({{11, 1}})},
       {}},
      {"the same column positionally",
       "estimate wool*tension 0 0 0 0 0 1 / nofill;",
       true,
       {row_of({{11, 1}})},
       {}},
      {"a bracket coefficient scales the column",
       "estimate wool*tension [2.5, 1 2] / nofill;",
       true,
       {row_of({{7, 2.5}})},
       {}},
      {"several brackets add",
       "estimate tension [1, 1] [-1, 2] [3, 1] / nofill;",
       true,
       {row_of({{3, 4}, {4, -1}})},
       {}},
      {"level 0", "estimate wool*tension [1, 0 3];", false, {}, {{"174/39", "0", "wool", "2"}}},
      {"level above the levels",
       "estimate wool*tension [1, 2 4];",
       false,
       {},
       {{"174/39", "4", "tension", "3"}}},
      {"a level that is no whole number",
       "estimate wool*tension [1, 2.5 1];",
       false,
       {},
       {{"174/41", "2.5"}}},
      {"too few values for the bracket",
       "estimate wool*tension [1, 2];",
       false,
       {},
       {{"174/36", "wool*tension", "3"}}},
      {"a repeated effect overwrites and warns",
       "estimate tension 1 0 0 tension 0 1 0 / nofill;",
       true,
       {row_of({{4, 1}})},
       {{"505/1040", "tension", "1"}}},
      {"a repeated bracket adds to the brackets before and warns",
       "estimate tension [1, 1] tension [1, 2] / nofill;",
       true,
       {row_of({{3, 1}, {4, 1}})},
       {{"505/1040", "tension", "1"}}},
      {"values after brackets replace them, trailing zeros too",
       "estimate tension [1, 3] tension 1 / nofill;",
       true,
       {row_of({{3, 1}})},
       {{"505/1040", "tension", "1"}}},
      {"fewer values replace the values before",
       "estimate tension 0 1 tension 1 / nofill;",
       true,
       {row_of({{3, 1}})},
       {{"505/1040", "tension", "1"}}},
      {"fill: A 1 -1 spreads over A*B",
       "estimate tension 1 -1;",
       true,
       {row_of({{3, 1}, {4, -1}, {6, 0.5}, {7, -0.5}, {9, 0.5}, {10, -0.5}})},
       {}},
      {"fill: the other main effect",
       "estimate wool 1 -1;",
       true,
       {row_of({{1, 1},
                {2, -1},
                {6, third},
                {7, third},
                {8, third},
                {9, -third},
                {10, -third},
                {11, -third}})},
       {}},
      {"fill: the intercept spreads over every classification effect",
       "estimate intercept 1;",
       true,
       {row_of({{0, 1},
                {1, 0.5},
                {2, 0.5},
                {3, third},
                {4, third},
                {5, third},
                {6, sixth},
                {7, sixth},
                {8, sixth},
                {9, sixth},
                {10, sixth},
                {11, sixth}})},
       {}},
      {"fill: a named container is not filled again",
       "estimate tension 1 -1 wool*tension 1;",
       true,
       {row_of({{3, 1}, {4, -1}, {6, 1}})},
       {}},
      {"an effect the model does not have", "estimate nosuch 1;", false, {}, {}},
      {"several rows take their occurrences in order",
       "estimate 'a' tension 1 -1, 'b' wool 1 -1 wool 0 1 / nofill;",
       true,
       {row_of({{3, 1}, {4, -1}}), row_of({{2, 1}})},
       {{"505/1040", "wool", "2"}}},
  };
  std::string statements;
  for (const RowCase& c : cases) statements += std::string(c.estimate) + "\n";
  const std::vector<BoundModel> bound = run_both("warpbreaks_lm", kWarpbreaks, statements);
  ASSERT_EQ(bound.size(), 2u) << "KORVEL and QPO each bind once";
  for (size_t m = 0; m < bound.size(); ++m) {
    const BoundModel& b = bound[m];
    ASSERT_EQ(b.columns, 12);
    ASSERT_EQ(b.first_columns, (std::vector<int32_t>{0, 1, 3, 6}));
    ASSERT_EQ(b.estimates.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const RowCase& c = cases[i];
      const RowsOutcome& o = b.estimates[i];
      const std::string where = std::string(m == 0 ? "KORVEL: " : "QPO: ") + c.name;
      EXPECT_EQ(o.made, c.made) << where;
      expect_rows_near(o.rows, c.rows, 1e-15, where);
      EXPECT_EQ(o.messages, c.messages) << where;
      EXPECT_TRUE(o.slots_unchanged) << where;
    }
  }
}

// Rows after the last occurrence stay zero, a row without occurrences too;
// the caller's row ends end up as the count of each row.
TEST_F(LRows, RowsAfterTheLastOccurrenceAreZero) {
  edit = [](CoefListRequest& r, std::vector<int32_t>& ends) {
    ends.push_back(ends.back());
    r.rows = static_cast<int32_t>(ends.size());
  };
  const auto bound =
      run_both("warpbreaks_lm", kWarpbreaks, "estimate 'a' tension 1 -1, 'b' wool 1 -1 / nofill;");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.estimates.size(), 1u);
    const RowsOutcome& o = b.estimates[0];
    ASSERT_TRUE(o.made);
    expect_rows_near(o.rows, {row_of({{3, 1}, {4, -1}}), row_of({{1, 1}, {2, -1}}), row_of({})},
                     0.0, "three rows");
    EXPECT_EQ(o.row_ends_after, (std::vector<int32_t>{1, 1, 0}));
    EXPECT_TRUE(o.slots_unchanged);
  }
}

// An intercept coefficient is spread over a classification main effect but
// not into the effects with a continuous member. Brackets set continuous
// values.
TEST_F(LRows, TheInterceptIsNotSpreadIntoContinuousEffects) {
  const auto bound = run_both("mtcars_wlm", "class cyl; model mpg = cyl wt cyl*wt; weight w;",
                              "estimate intercept 1;\n"
                              "estimate intercept [1] wt [2, 3.5] cyl*wt [1, 3.5 2] / nofill;");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.columns, 8);  // Intercept, cyl (3), wt, cyl*wt (3)
    ASSERT_EQ(b.estimates.size(), 2u);
    const double third = 1.0 / 3.0;
    expect_rows_near(b.estimates[0].rows, {row_of({{0, 1}, {1, third}, {2, third}, {3, third}}, 8)},
                     1e-15, "intercept 1");
    EXPECT_TRUE(b.estimates[0].messages.empty());
    // Brackets of effects with continuous members: the value of the member,
    // continuous values before level numbers.
    expect_rows_near(b.estimates[1].rows, {row_of({{0, 1}, {4, 7}, {6, 3.5}}, 8)}, 0.0, "brackets");
  }
}

// A bracket whose levels are no level combination of the effect (the empty
// cell B, H of warpbreaks_nobh) makes no rows and says why.
TEST_F(LRows, AnAbsentLevelCombinationIsAnnounced) {
  const auto bound = run_both("warpbreaks_nobh", kDataOrder,
                              "estimate wool*tension [1, 2 3];\nestimate wool*tension [1, 2 2];");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.estimates.size(), 2u);
    EXPECT_FALSE(b.estimates[0].made);
    EXPECT_EQ(b.estimates[0].messages, (Messages{{"505/1041", "wool*tension", "2 3"}}));
    EXPECT_TRUE(b.estimates[0].slots_unchanged);
    ASSERT_TRUE(b.estimates[1].made);
    // B M is the last of the five cells.
    expect_rows_near(b.estimates[1].rows, {row_of({{10, 1}}, 11)}, 0.0, "cell B M");
  }
}

// Fill against R: with tension in the order of the data (L M H), the row
// "tension 1 0 -1" is the L-minus-H difference of the cell rows of the
// full-indicator design averaged over wool; without fill the wool*tension
// columns stay 0.
TEST_F(LRows, FillMatchesTheCellAverageOfR) {
  const auto want = kelvorin_test::read_reference_csv("lrows/fill_warpbreaks.csv");
  ASSERT_EQ(want.rows.size(), 1u);
  const auto bound = run_both("warpbreaks_lm", kDataOrder,
                              "estimate tension 1 0 -1;\nestimate tension 1 0 -1 / nofill;");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.estimates.size(), 2u);
    expect_rows_near(b.estimates[0].rows, {want.rows[0]}, 1e-12, "fill");
    expect_rows_near(b.estimates[1].rows, {row_of({{3, 1}, {5, -1}})}, 0.0, "no fill");
  }
}

// X'X of design rows, packed by rows.
std::vector<double> crossproducts(const std::vector<Row>& rows) {
  const auto n = static_cast<int32_t>(rows[0].size());
  std::vector<double> xpx(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (const Row& r : rows) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j <= i; ++j) xpx[static_cast<size_t>(i) * (i + 1) / 2 + j] += r[i] * r[j];
    }
  }
  return xpx;
}

// The estimable-function basis the engine makes: the Hermite matrix of
// sweeping X'X pivot by pivot in column order.
std::vector<double> hermite_of(const std::vector<Row>& x) {
  const auto n = static_cast<int32_t>(x[0].size());
  std::vector<double> xpx = crossproducts(x);
  std::vector<double> h(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> work(static_cast<size_t>(n), 0.0);
  std::string marks(static_cast<size_t>(n), '0');
  std::vector<double> d(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) d[k] = xpx[static_cast<size_t>(k) * (k + 1) / 2 + k];
  int32_t width = n;
  SweptMatrix target{&width, h.data()};
  for (int32_t k = 0; k < n; ++k) {
    sweep_pivot_ginv(xpx.data(), k, n, marks.data(), work.data(), 1e-12 * std::max(d[k], 1.0),
                     &target);
  }
  return h;
}

// Estimability against estimability::is.estble on warpbreaks without its
// (B, H) cell: the rows the statements make are R's rows, and the rows the
// basis flags are those R finds not estimable.
TEST_F(LRows, EstimabilityMatchesROnAnEmptyCell) {
  const auto want = kelvorin_test::read_reference_csv("lrows/estimability_nobh.csv");
  const auto x = kelvorin_test::read_reference_csv("lrows/xfull_nobh.csv");
  ASSERT_EQ(want.rows.size(), 9u);
  ASSERT_EQ(x.rows.size(), 45u);
  const char* rows =
      "estimate 'cell A L' intercept 1 wool 1 0 tension 1 0 0 wool*tension 1 0 0 0 0,"
      " 'cell B M' intercept 1 wool 0 1 tension 0 1 0 wool*tension 0 0 0 0 1,"
      " 'B H by main effects' intercept 1 wool 0 1 tension 0 0 1,"
      " 'wool without cells' wool 1 -1,"
      " 'L-M within A' tension 1 -1 0 wool*tension 1 -1 0 0 0,"
      " 'L-H within A' tension 1 0 -1 wool*tension 1 0 -1 0 0,"
      " 'interaction' wool*tension 1 -1 0 -1 1,"
      " 'intercept alone' intercept 1,"
      " 'zero row' intercept 0 / nofill;";
  const auto bound = run_both("warpbreaks_nobh", kDataOrder, rows);
  ASSERT_EQ(bound.size(), 2u);
  std::vector<double> h = hermite_of(x.rows);
  ModelDescription model{};
  model.column_count = 11;
  EstimabilityBasis basis{&model, h.data(), nullptr, 1e-4};
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.estimates.size(), 1u);
    const RowsOutcome& o = b.estimates[0];
    ASSERT_TRUE(o.made);
    std::vector<Row> r_rows;
    for (const auto& w : want.rows) r_rows.emplace_back(w.begin(), w.begin() + 11);
    expect_rows_near(o.rows, r_rows, 0.0, "rows");
    std::vector<double> flat;
    for (const Row& r : o.rows) flat.insert(flat.end(), r.begin(), r.end());
    LBlock block{&model, 9, 0, flat.data()};
    std::vector<int32_t> flags(9, -1);
    int32_t expected_count = 0;
    for (const auto& w : want.rows) expected_count += w[11] == 0.0 ? 1 : 0;
    EXPECT_EQ(lmat_check_estimability(&block, &basis, 1e-4, flags.data()), expected_count);
    for (size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(flags[i], want.rows[i][11] == 0.0 ? 1 : 0) << "row " << i + 1;
    }
  }
}

// Span containment of constructed effects against R's rank test. The rows
// "intercept 1 <effects at observation i>" without fill are the design rows
// of the model, from which the crossproducts of the association come.
std::vector<double> column_of_csv(const std::string& path, const std::string& column) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string cell; std::getline(header, cell, ',');) names.push_back(cell);
  const auto at =
      static_cast<size_t>(std::find(names.begin(), names.end(), column) - names.begin());
  std::vector<double> out;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string cell;
    for (size_t k = 0; k <= at; ++k) std::getline(s, cell, ',');
    out.push_back(std::stod(cell));
  }
  return out;
}

TEST_F(LRows, SpanContainmentMatchesTheRankTestOfR) {
  const auto span = kelvorin_test::read_reference_csv("lrows/span.csv");
  ASSERT_EQ(span.rows.size(), 8u);
  const std::string data = std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/mtcars_wlm.csv";
  const std::vector<double> wt = column_of_csv(data, "wt");
  const std::vector<double> hp = column_of_csv(data, "hp");
  struct Case {
    const char* name;
    const char* design;
    bool with_hp;        // the effects' selecting values: "[1, wt]" or the polynomials' ones
    int32_t a, b;        // the effects compared
    size_t r_row;        // row of span.csv for (a, b); the next row is (b, a)
    int32_t structural;  // effect_compare_containment(a, b) without an association
  };
  const Case cases[] = {
      {"B-spline and the intercept", "effect s = spline(wt / knotmethod=equal(3)); model mpg = s;",
       false, 1, 0, 0, kRelationContains},
      {"truncated power and the intercept",
       "effect s = spline(wt / basis=tpf knotmethod=equal(3)); model mpg = s;", false, 1, 0, 2,
       kRelationUnrelated},
      {"truncated power without its constant and the intercept",
       "effect s = spline(wt / basis=tpf(noint) knotmethod=equal(3)); model mpg = s;", false, 1, 0,
       4, kRelationUnrelated},
      {"two polynomials",
       "effect p = poly(wt hp / degree=2); effect q = poly(wt / degree=2); model mpg = p q;", true,
       1, 2, 6, kRelationUnrelated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rows = "estimate";
    for (size_t i = 0; i < wt.size(); ++i) {
      std::ostringstream r;
      r.precision(17);
      r << (i == 0 ? " " : ", ") << "intercept 1";
      if (c.with_hp) {
        r << " p [1, " << wt[i] << " " << hp[i] << "] q [1, " << wt[i] << "]";
      } else {
        r << " s [1, " << wt[i] << "]";
      }
      rows += r.str();
    }
    rows += " / nofill;";
    // A polynomial is made of one effect per term, a run of effects whose
    // first stands for the polynomial: p is effects 1 to 5, q 6 and 7. The
    // binding of statements does not name such a run by the polynomial's
    // name, so the request takes the runs' first effects.
    std::vector<int32_t> runs = {0, 5, 0, 0, 0, 0, 2, 0};
    if (c.with_hp) {
      edit = [&runs](CoefListRequest& r, std::vector<int32_t>&) {
        for (int32_t o = 0; o < r.occurrences; ++o) {
          r.occurrence_effects[o] = std::vector<int32_t>{0, 1, 6}[static_cast<size_t>(o % 3)];
        }
        r.run_lengths = runs.data();
      };
    }
    int32_t ab = -2, ba = -2, structural = -2, numeric = -2, identical = -2;
    on_model = [&](ModelDescription* m, const StatementNode*, const BoundModel& b) {
      ASSERT_EQ(b.estimates.size(), 1u);
      ASSERT_TRUE(b.estimates[0].made) << ::testing::PrintToString(b.effect_names)
                                       << ::testing::PrintToString(b.estimates[0].messages);
      std::vector<double> xpx = crossproducts(b.estimates[0].rows);
      EffectAssociation association{xpx.data(), nullptr, nullptr};
      // An effect with its run: the columns of all its terms.
      const auto whole = [&](int32_t e) {
        ModelEffect w = m->effects[e];
        for (int32_t t = 1; t < runs[static_cast<size_t>(e)]; ++t) {
          w.column_count += m->effects[e + t].column_count;
        }
        return w;
      };
      ModelEffect wa = c.with_hp ? whole(c.a) : m->effects[c.a];
      ModelEffect wb = c.with_hp ? whole(c.b) : m->effects[c.b];
      ModelEffect* ea = &wa;
      ModelEffect* eb = &wb;
      if (c.with_hp) {
        // The term wt of both polynomials: identical columns.
        identical = effect_span_contains(&m->effects[1], &m->effects[6], &association);
      }
      ab = effect_span_contains(ea, eb, &association);
      ba = effect_span_contains(eb, ea, &association);
      // Without an association only the members decide; with it, the
      // numeric test decides what they leave open.
      structural = effect_compare_containment(ea, eb);
      EffectAssociation* saved[2] = {ea->association, eb->association};
      ea->association = eb->association = &association;
      numeric = effect_compare_containment(ea, eb);
      ea->association = saved[0];
      eb->association = saved[1];
    };
    run("proc korvel data=ref.mtcars_wlm; " + std::string(c.design) + "\n" + rows + "\nrun;\n");
    on_model = nullptr;
    edit = nullptr;
    const bool r_ab = span.rows[c.r_row][0] == 1.0;
    const bool r_ba = span.rows[c.r_row + 1][0] == 1.0;
    EXPECT_EQ(ab, r_ab ? kRelationContains : kRelationUnrelated);
    EXPECT_EQ(ba, r_ba ? kRelationContains : kRelationUnrelated);
    EXPECT_EQ(structural, c.structural);
    EXPECT_EQ(numeric, r_ab ? kRelationContains : (r_ba ? kRelationContained : kRelationUnrelated));
    if (c.with_hp) {
      EXPECT_EQ(identical, kRelationEqual);
    }
  }
}

}  // namespace

namespace {

// A one-input constructed effect: one number after it is the input at which
// the effect is evaluated (the same row as a bracket with coefficient 1);
// two or more are coefficients of its columns, after a note. The same on the
// model read back by QPO, whose constructed effects take their columns from
// the store.
TEST_F(LRows, OneInputConstructedEffects) {
  const auto bound =
      run_both("mtcars_wlm", "effect s = spline(wt / knotmethod=equal(3)); model mpg = s;",
               "estimate s 3.1 / nofill;\nestimate s [1, 3.1] / nofill;\n"
               "estimate s 1 0 0.5 / nofill;");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.columns, 8);  // the intercept and seven B-spline columns
    ASSERT_EQ(b.estimates.size(), 3u);
    ASSERT_TRUE(b.estimates[0].made);
    EXPECT_TRUE(b.estimates[0].messages.empty());
    expect_rows_near(b.estimates[0].rows, b.estimates[1].rows, 0.0, "input and bracket");
    // A B-spline basis sums to 1 at any input.
    double sum = 0.0;
    for (double v : b.estimates[0].rows[0]) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_EQ(b.estimates[2].messages, (Messages{{"174/38", "s"}}));
    expect_rows_near(b.estimates[2].rows, {row_of({{1, 1}, {3, 0.5}}, 8)}, 0.0, "positional");
  }
}

}  // namespace

namespace {

// With reference coding a column of an effect is no level combination of its
// own (the reference levels have none): rather than spread coefficients by
// the wrong count, the containing effects stay unfilled and the statement
// hears of it once.
TEST_F(LRows, ContainersThatCannotBeFilledAreAnnounced) {
  const auto bound = run_both("warpbreaks_lm",
                              "class wool tension / param=ref; "
                              "model breaks = wool tension wool*tension;",
                              "estimate tension 1 -1;\nestimate tension 1 -1 / nofill;");
  ASSERT_EQ(bound.size(), 2u);
  for (const BoundModel& b : bound) {
    ASSERT_EQ(b.estimates.size(), 2u);
    EXPECT_EQ(b.estimates[0].messages, (Messages{{"183/300"}}));
    EXPECT_EQ(b.estimates[0].rows, b.estimates[1].rows);
    EXPECT_TRUE(b.estimates[1].messages.empty());
  }
}

}  // namespace

namespace {

// Too few values for a bracket of a LAG effect name the lag's lagged and
// period variables (174/80); other effects give 174/36.
TEST_F(LRows, TooFewValuesForALagEffect) {
  std::ofstream out(dir_ / "panel.csv");
  out << "s,t,v,x,y\n";
  for (int s = 1; s <= 6; ++s) {
    for (int t = 1; t <= 4; ++t) {
      out << s << "," << t << ","
          << "pqr"[(s * t + s / 3) % 3] << "," << 0.1 * s + 0.2 * t << "," << 0.3 * s * t << "\n";
    }
  }
  out.close();
  const auto bound =
      run("proc korvel data=slib.panel; class s t v; effect l = lag(v / period=t within=s); "
          "model y = l x;\nestimate l [1, 2];\nestimate x [1];\nrun;\n");
  ASSERT_EQ(bound.size(), 1u);
  ASSERT_EQ(bound[0].estimates.size(), 2u);
  EXPECT_FALSE(bound[0].estimates[0].made);
  EXPECT_EQ(bound[0].estimates[0].messages, (Messages{{"174/80", "l", "v", "t"}}));
  EXPECT_FALSE(bound[0].estimates[1].made);
  EXPECT_EQ(bound[0].estimates[1].messages, (Messages{{"174/36", "x", "2"}}));
}

}  // namespace
