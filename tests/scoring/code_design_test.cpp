// Design variables of classification inputs and linear-predictor terms as
// scoring code: texts against the hand-made templates under
// tests/reference/scoring/, the codings the written code computes against
// R's contr.sum and contr.treatment, and the bisection lookup followed for
// every level and for texts between the levels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

#include "qorhost/scoring_services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "tests/scoring/code_model_support.h"
#include "tests/scoring/code_test_support.h"
#include "tests/support/reference_csv.h"

namespace kelvorin_test {
namespace {

// Checks the scoring code written for class codings, level indicators and effect terms in two
// ways. Some tests compare the text with templates or literal lines; others hand it to
// LookupEvaluator, which follows the code for a given level text and returns the variables set and
// whether the not-found block was reached. The second way lets the lookup methods be held to the
// same results although their texts differ. A test builds a CodeModel, picks a lookup method in
// options, calls one writer and drains its lines before the next call.
class CodeDesign : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    // These tests do not run the declarations writer, so the skip label it would leave in options
    // is set by hand.
    const std::string skip = "SKIP_000";
    std::memcpy(options.skip_label, skip.data(), skip.size());
    options.skip_label_length = static_cast<int16_t>(skip.size());
  }
  void TearDown() override {
    qor::scoring_host().reset_switches();
    CodeFixture::TearDown();
  }
  // Writes the coding of class variable v alone and drains it, so the returned text holds just
  // this call's lines. The lookup method stays set in options afterwards.
  std::string coding_text(CodeModel& m, int32_t v, int32_t method) {
    options.lookup_method = method;
    EXPECT_EQ(code_write_class_coding(&m.ctx, &work, v, 0), 0);
    return joined(take_lines());
  }
  CodeModel tension_model(int32_t type, int32_t reference) {
    CodeModel m;
    m.add_class("tension", {"L", "M", "H"}, 1, type, reference);
    return m;
  }
};

TEST_F(CodeDesign, ReferenceCodingInAnIfChain) {
  CodeModel m = tension_model(kParamReference, 2);
  EXPECT_EQ(coding_text(m, 0, kLookupAutomatic), read_reference_text("coding_reference_chain.txt"));
}

TEST_F(CodeDesign, EffectCodingInASelect) {
  CodeModel m = tension_model(kParamEffect, 2);
  EXPECT_EQ(coding_text(m, 0, kLookupSelect), read_reference_text("coding_effect_select.txt"));
}

TEST_F(CodeDesign, AveragesKeepDesignAndIndicatorSelect) {
  CodeModel m = tension_model(kParamEffect, 2);
  options.averages = 1;
  options.keep_design = 1;
  options.lookup_method = kLookupSelect;
  EXPECT_EQ(code_write_class_indicators(&m.ctx, &work, 0, 2, 0), 0);
  EXPECT_EQ(joined(take_lines()), read_reference_text("indicators_select_averages.txt"));
}

TEST_F(CodeDesign, BisectionOverFiveLevels) {
  CodeModel m;
  // Sorted, the texts a, b, c, d, e are levels 3, 1, 4, 2, 0. The lookup compares in sorted order
  // but must set the columns of the original level numbers.
  m.add_class("grade", {"e", "b", "d", "a", "c"}, 1, kParamReference, 4);
  EXPECT_EQ(coding_text(m, 0, kLookupAutomatic), read_reference_text("coding_bisection_5.txt"));
}

TEST_F(CodeDesign, FourLevelsChainFiveLevelsBisection) {
  for (const int32_t L : {4, 5}) {
    CodeModel m;
    std::vector<std::string> levels;
    for (int32_t l = 0; l < L; ++l) levels.push_back(std::string(1, static_cast<char>('a' + l)));
    m.add_class("g", levels, 1, kParamReference, L - 1);
    const std::string text = coding_text(m, 0, kLookupAutomatic);
    // The text _dm_find marks a bisection and an else-if on _st2 marks a chain, so the automatic
    // choice is pinned on both sides of its switch between 4 and 5 levels.
    EXPECT_EQ(text.find("_dm_find") != std::string::npos, L == 5) << L;
    EXPECT_EQ(text.find("else if _st2 = ") != std::string::npos, L == 4) << L;
  }
}

// The coding the written code computes for every level, by lookup method,
// against R's contrast matrices.
TEST_F(CodeDesign, WrittenCodingsEqualRContrasts) {
  const ReferenceTable ref = read_reference_csv("scoring/codings.csv");
  const int c_type = ref.column("type");
  const int c_levels = ref.column("levels");
  const int c_base = ref.column("base");
  const int c_level = ref.column("level");
  const int c_column = ref.column("column");
  const int c_value = ref.column("value");
  int checked = 0;
  for (const int32_t method : {kLookupSelect, kLookupChain, kLookupBisection}) {
    // The inner loop advances row through one block of equal type, levels and base, so the rows of
    // a block must be adjacent in the table. Its first test compares a row with itself, which is
    // what moves the outer loop forward.
    for (size_t row = 0; row < ref.rows.size();) {
      const std::vector<double>& first = ref.rows[row];
      const auto type = static_cast<int32_t>(first[c_type]);
      const auto L = static_cast<int32_t>(first[c_levels]);
      const auto base = static_cast<int32_t>(first[c_base]);
      CodeModel m;
      std::vector<std::string> levels;
      for (int32_t l = 0; l < L; ++l) levels.push_back("v" + std::to_string(l));
      // The table counts the base from 1, add_class counts the reference from 0.
      m.add_class("x", levels, 2, type, base - 1);
      LookupEvaluator code(coding_text(m, 0, method));
      for (; row < ref.rows.size() && ref.rows[row][c_type] == type &&
             ref.rows[row][c_levels] == L && ref.rows[row][c_base] == base;
           ++row) {
        const auto level = static_cast<int32_t>(ref.rows[row][c_level]);
        const auto column = static_cast<int32_t>(ref.rows[row][c_column]);
        // Column k carries level k below the reference and k + 1 above it.
        const int32_t named = column < base - 1 ? column : column + 1;
        bool not_found = true;
        auto vars = code.run(levels[static_cast<size_t>(level)], &not_found);
        EXPECT_FALSE(not_found);
        const std::string var = "_0_" + std::to_string(named);
        // The presence test must come first: indexing the map with an unknown name would insert an
        // empty string, which std::stod rejects with an exception.
        ASSERT_TRUE(vars.count(var)) << type << " " << L << " " << var;
        EXPECT_EQ(std::stod(vars[var]), ref.rows[row][c_value])
            << "type " << type << " L=" << L << " base=" << base << " level=" << level << " method "
            << method;
        ++checked;
      }
    }
  }
  // The three methods must each cover the table's 420 rows, so an empty or shortened table cannot
  // pass unnoticed.
  EXPECT_EQ(checked, 3 * 420);
}

TEST_F(CodeDesign, OtherTypesTakeTheirValuesFromTheLevelCoding) {
  CodeModel m = tension_model(kParamPolynomial, 2);
  // Polynomial coding of a character variable: level l gets (l+1)^k.
  LookupEvaluator code(coding_text(m, 0, kLookupChain));
  // Level 'H' has l = 2, so its two columns are 3 and 3 squared, 9.
  const double expected[3][2] = {{1, 1}, {2, 4}, {3, 9}};
  const char* levels[3] = {"L", "M", "H"};
  for (int l = 0; l < 3; ++l) {
    auto vars = code.run(levels[l], nullptr);
    EXPECT_EQ(std::stod(vars["_0_0"]), expected[l][0]);
    EXPECT_EQ(std::stod(vars["_0_1"]), expected[l][1]);
  }
}

// The bisection lookup for 1 to 40 levels whose sorted order differs from
// level order: every level finds its own column, texts below, between and
// above the levels reach the not-found block.
TEST_F(CodeDesign, BisectionLeadsEveryLevelToItsColumn) {
  std::mt19937 gen(40);
  for (int32_t L = 1; L <= 40; ++L) {
    std::vector<int32_t> value(static_cast<size_t>(L));
    std::iota(value.begin(), value.end(), 1);
    std::shuffle(value.begin(), value.end(), gen);
    const auto text_of = [](int32_t n) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%03d", n);
      return std::string(buf);
    };
    CodeModel m;
    std::vector<std::string> levels;
    // Spacing the texts by 3 leaves two unused texts between neighbours, such as 004 and 005
    // between 003 and 006. Zero padding makes text order equal number order, and the largest, 120,
    // still fits the width of 3.
    for (const int32_t v : value) levels.push_back(text_of(3 * v));
    m.add_class("x", levels, 3, kParamEffect, L - 1);
    options.lookup_method = kLookupBisection;
    ASSERT_EQ(code_write_class_indicators(&m.ctx, &work, 0, 2, 0), 0);
    LookupEvaluator code(joined(take_lines()));
    for (int32_t l = 0; l < L; ++l) {
      bool not_found = true;
      auto vars = code.run(levels[static_cast<size_t>(l)], &not_found);
      EXPECT_FALSE(not_found) << L << " " << l;
      for (int32_t j = 0; j < L; ++j) {
        EXPECT_EQ(vars["_n0_" + std::to_string(j)], j == l ? "1" : "0") << L << " " << l;
      }
    }
    // n is a multiple of 3 and the offset is 1 or 2, so no probe hits a level. For the single
    // level 003 the probes are 001, 002, 004 and 005, on both sides of it.
    for (int32_t n = 0; n <= 3 * L + 1; n += 3) {
      for (const int32_t off : {1, 2}) {
        if (n + off > 3 * L + 3) continue;
        bool not_found = false;
        auto vars = code.run(text_of(n + off), &not_found);
        EXPECT_TRUE(not_found) << L << " " << n + off;
        // A text that matches no level leaves the indicator missing, not 0.
        EXPECT_EQ(vars["_n0_0"], ".");
      }
    }
    bool not_found = false;
    code.run("000", &not_found);
    EXPECT_TRUE(not_found);
  }
}

// Many levels: each range is written once, with no step limit below the
// level count (a limit of 32767 steps stopped the task near 16k levels).
TEST_F(CodeDesign, BisectionWritesTwentyThousandLevels) {
  const int32_t L = 20000;
  CodeModel m;
  std::vector<std::string> levels;
  for (int32_t l = 0; l < L; ++l) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05d", l);
    levels.emplace_back(buf);
  }
  m.add_class("x", levels, 5, kParamEffect, L - 1);
  options.lookup_method = kLookupBisection;
  ASSERT_EQ(code_write_class_indicators(&m.ctx, &work, 0, 2, 0), 0);
  const std::vector<std::string> lines = take_lines();
  size_t equal_tests = 0;
  for (const std::string& l : lines) {
    // This counts lines, so it relies on the writer putting each equality test on a line of its
    // own. The name _st6 goes with level width 5, as _st2 goes with width 1.
    if (l.find("_st6 = '") != std::string::npos && l.find("if ") != std::string::npos) {
      ++equal_tests;
    }
  }
  EXPECT_EQ(equal_tests, static_cast<size_t>(L));
  EXPECT_EQ(session().abort_requests(), 0);
}

TEST_F(CodeDesign, SortFailuresEndTheLookup) {
  CodeModel m = tension_model(kParamReference, 2);
  m.add_effect("tension", {}, {0}, {}, {{0}, {1}});
  options.lookup_method = kLookupBisection;
  qor::scoring_host().sort_out_of_memory = true;
  // Bisection needs sorted levels, so the forced sort failure hits it. The code 1016 comes back
  // from the writer of one variable and, unchanged, from the writer of the whole design.
  EXPECT_EQ(code_write_class_coding(&m.ctx, &work, 0, 0), 1016);
  EXPECT_EQ(code_write_design_vars(&m.ctx, &work), 1016);
  qor::scoring_host().reset_switches();
  take_lines();
}

TEST_F(CodeDesign, DesignVariablesByMemberKind) {
  CodeModel m;
  const int32_t a = m.add_class("a", {"x", "y"}, 1, kParamReference, 1);
  const int32_t b = m.add_class("b", {"p", "q"}, 1, kParamReference, 1);
  m.add_class("unused", {"u", "v"}, 1, kParamReference, 1);
  m.add_effect("a", {}, {a}, {}, {{0}});
  // The fourth argument lists the nesting members, and each row gives one column's level per
  // member, with b varying fastest.
  m.add_effect("b(a)", {}, {}, {b, a}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  m.model.coding_flags = kCodingFullRank;
  options.lookup_method = kLookupChain;
  ASSERT_EQ(code_write_design_vars(&m.ctx, &work), 0);
  std::vector<std::string> comments;
  for (const std::string& l : take_lines()) {
    if (l.rfind("***", 0) == 0 || l.rfind("drop", 0) == 0) comments.push_back(l);
  }
  // Nesting members as "n" indicators first, then the coded members.
  EXPECT_EQ(comments,
            (std::vector<std::string>{"*** Generate design variables for a;", "drop _n0_0 _n0_1 ;",
                                      "*** Generate design variables for b;", "drop _n1_0 _n1_1 ;",
                                      "*** Generate design variables for a;", "drop _0_0 ;"}));
  // An effect that is not used names no variable.
  int32_t used[3] = {0, 1, 0};
  options.used_flags = used;
  ASSERT_EQ(code_write_design_vars(&m.ctx, &work), 0);
  size_t coded = 0;
  for (const std::string& l : take_lines()) coded += l == "drop _0_0 ;" ? 1 : 0;
  EXPECT_EQ(coded, 0U);
}

TEST_F(CodeDesign, EffectTermsTable) {
  CodeModel m;
  const int32_t x = m.add_continuous("x");
  const int32_t y = m.add_continuous("y");
  const int32_t z = m.add_continuous("z");
  const int32_t a = m.add_class("a", {"p", "q", "r"}, 1, kParamReference, 2);
  m.add_effect("x", {x}, {}, {}, {});
  m.add_effect("x*y", {x, y}, {}, {}, {});
  m.add_effect("x*y*z", {x, y, z}, {}, {}, {});
  m.add_effect("a", {}, {a}, {}, {{0}, {1}});
  m.add_effect("x*a", {x}, {a}, {}, {{0}, {1}});
  m.add_effect("const", {}, {}, {}, {});
  options.number_width = 6;
  // One call and its expected lines: f is the number of linear predictors, b the coefficients, zi
  // the switch to the zero-inflation model. A zero coefficient of a class effect writes no term,
  // and when both are zero even the heading is left out, while a NaN is kept and written as the
  // missing value '.'.
  struct Case {
    int32_t effect;
    int32_t f;
    std::vector<double> b;
    int32_t zi;
    std::vector<std::string> lines;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {0,
       2,
       {1.5, -2},
       0,
       {"*** Effect: x;", "_LP0 = _LP0 + (1.5   ) * x;", "_LP1 = _LP1 + (-2    ) * x;"}},
      {1, 1, {0.25}, 0, {"*** Effect: 'x*y'n;", "_LP0 = _LP0 + (0.25  ) * x * y;"}},
      {2,
       1,
       {3},
       0,
       {"*** Effect: 'x*y*z'n;", "_TEMP = x  * y  * z ;", "_LP0 = _LP0 + (3     ) * _TEMP;"}},
      {3, 1, {2, 0}, 0, {"*** Effect: a;", "_LP0 = _LP0 + (2     ) * _0_0;"}},
      {3, 1, {0, 0}, 0, {}},
      {3, 1, {0, nan}, 0, {"*** Effect: a;", "_LP0 = _LP0 + (.     ) * _0_1;"}},
      {4,
       1,
       {1, 2},
       0,
       {"*** Effect: 'x*a'n;", "_TEMP = x;", "_LP0 = _LP0 + (1     ) * _TEMP * _0_0;",
        "_LP0 = _LP0 + (2     ) * _TEMP * _0_1;"}},
      {3,
       1,
       {4, 5},
       1,
       {"*** Effect: a;", "_zLP0 = _zLP0 + (4     ) * _z0_0;",
        "_zLP0 = _zLP0 + (5     ) * _z0_1;"}},
      {5,
       2,
       {7, 8},
       0,
       {"*** Effect: const;", "_LP0 = _LP0 + (7     );", "_LP1 = _LP1 + (8     );"}},
      // A member-less effect of the zero-inflation model adds to _zLP0.
      {5, 1, {9}, 1, {"*** Effect: const;", "_zLP0 = _zLP0 + (9     );"}},
  };
  // The zero-inflation model is the same description here.
  ZeroInflationModel zi{};
  // The model record keeps just the address of zi, so zi must live until the loop below is done.
  zi.zi_description = &m.model;
  m.model_record.zi_model = &zi;
  for (const Case& c : cases) {
    // Cleared per case so that the check below sees this call alone. The three-way product and the
    // product of x with a need _TEMP, while x*y is written inline.
    options.temp_used = 0;
    EXPECT_EQ(code_write_effect_terms(&m.ctx, &work, c.zi, c.effect, c.f, c.b.data()), 0);
    EXPECT_EQ(take_lines(), c.lines) << "effect " << c.effect;
    EXPECT_EQ(options.temp_used, c.effect == 2 || c.effect == 4 ? 1 : 0) << c.effect;
  }
}

}  // namespace
}  // namespace kelvorin_test
