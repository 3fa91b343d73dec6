// POLYNOMIAL terms against Python's itertools enumeration with the power
// limit (tests/reference/modelbuild/make_polynomial_terms.py); the first-term
// tables regenerate every term of the next degree; term names.
#include <string>
#include <vector>

#include "modelbuild/polynomial.h"
#include "tests/design/design_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using design_test::ContVar;

// Builds polynomial terms, names them and turns them into effect records, checking the results
// against enumerated reference terms and small cases worked by hand. Each test calls data() and
// then model() before it uses a builder. poly_terms_build fills a definition whose termVariables
// lists the terms end to end, degree by degree, while storedVector and degreeEnds tell where one
// degree stops and the next begins. The naming and record tests read their variable numbers from
// that list, so their expected names depend on the same term order.
class PolynomialTest : public design_test::DesignFixture {
 protected:
  HostPool* pool() { return source_.pool; }
};

TEST_F(PolynomialTest, TermsMatchTheEnumerationWithThePowerLimit) {
  data("x\n1\n");
  // The model can stay empty because poly_terms_build takes plain variable numbers and no model,
  // so n may exceed the single column of the data.
  model({}, {}, {}, 0);
  const auto rows = kelvorin_test::read_reference_rows("modelbuild/polynomial_terms.txt");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    // A reference row holds n, d, m and the term count, then the variable numbers of the terms end
    // to end from r[4] on.
    const auto n = static_cast<int32_t>(r[0]);
    const auto d = static_cast<int32_t>(r[1]);
    const auto m = static_cast<int32_t>(r[2]);
    const auto count = static_cast<int32_t>(r[3]);
    SCOPED_TRACE(testing::Message() << "n " << n << " d " << d << " m " << m);
    std::vector<int32_t> vars(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) vars[j] = j;
    PolynomialDefinition P{};
    ASSERT_EQ(poly_terms_build(&P, n, vars.data(), d, m, pool()), 0);
    ASSERT_EQ(P.termCount, count);
    int64_t entries = 0;
    for (int32_t k = 1; k <= d; ++k) {
      EXPECT_EQ(P.degreeEnds[k] - P.degreeEnds[k - 1], P.storedVector[k - 1]);
      // A term of degree k takes k entries. Three variables with d 2 and m 1 give 3 terms of one
      // entry and 3 of two, 9 entries in all.
      entries += static_cast<int64_t>(k) * P.storedVector[k - 1];
    }
    // This has to stop the test on a mismatch, since the next loop indexes the reference row by
    // the built definition's entry count.
    ASSERT_EQ(static_cast<size_t>(entries), r.size() - 4);
    for (int64_t e = 0; e < entries; ++e) EXPECT_EQ(P.termVariables[e], r[4 + e]) << e;
    // Offsets of each term's entries.
    std::vector<int64_t> offset;
    // Terms differ in length, so no fixed stride finds them. For two variables with d 2 and m 2
    // the offsets are 0, 1, 2, 4, 6.
    int64_t at = 0;
    for (int32_t k = 1; k <= d; ++k) {
      for (int32_t i = 0; i < P.storedVector[k - 1]; ++i) {
        offset.push_back(at);
        at += k;
      }
    }
    // Every degree-k term is x_j times a degree k-1 term from the table's
    // entry j to the end of degree k-1, in the stored order.
    for (int32_t k = 2; k <= d; ++k) {
      // t is not reset for each j: the products of x_0, x_1 and so on must follow one another
      // without a gap in the stored order of degree k.
      int32_t t = P.degreeEnds[k - 1];
      for (int32_t j = 0; j < n; ++j) {
        // The table has one row of n starts per degree, beginning with degree 1, hence k - 2. A
        // start equal to degreeEnds[k - 1] means that x_j adds no term.
        for (int32_t q = P.startTerms[(k - 2) * n + j]; q < P.degreeEnds[k - 1]; ++q) {
          // Stops before t leaves degree k; for the last degree, offset[t] would otherwise lie
          // past the end of the vector.
          ASSERT_LT(t, P.degreeEnds[k]);
          std::vector<int32_t> want{j};
          for (int32_t e = 0; e < k - 1; ++e) want.push_back(P.termVariables[offset[q] + e]);
          for (int32_t e = 0; e < k; ++e) {
            EXPECT_EQ(P.termVariables[offset[t] + e], want[e]) << "term " << t;
          }
          ++t;
        }
      }
      // Reaching the end exactly shows that the table leaves out none of the stored terms.
      EXPECT_EQ(t, P.degreeEnds[k]) << "degree " << k;
    }
  }
}

TEST_F(PolynomialTest, FirstTermTableOfThreeVariablesWithPowerOne) {
  data("x\n1\n");
  model({}, {}, {}, 0);
  const int32_t vars[] = {0, 1, 2};
  PolynomialDefinition P{};
  ASSERT_EQ(poly_terms_build(&P, 3, vars, 2, 1, pool()), 0);
  // Terms 0, 1, 2 are the variables themselves. With power one x_0 may multiply only terms 1 and
  // 2, and x_1 only term 2; the start 3 for x_2 is already the end of degree 1, so it multiplies
  // nothing.
  EXPECT_EQ(P.startTerms[0], 1);
  EXPECT_EQ(P.startTerms[1], 2);
  EXPECT_EQ(P.startTerms[2], 3);
}

TEST_F(PolynomialTest, TermNamesByTheNamingOptions) {
  data("x,y,z\n1,2,3\n");
  model({}, {ContVar("x"), ContVar("y")}, {}, 0);
  struct Case {
    std::vector<int32_t> entries;
    const char* prefix;
    const char* separator;
    bool products;
    std::string want;
  };
  // Entries are variable numbers, with a repeat standing for a power: {0, 0, 1} is x^2*y, or x*x*y
  // when products are written out. The prefix goes before each factor, not once before the term.
  // Ten repeats check an exponent of two digits.
  const std::vector<Case> cases{
      {{0}, "", "*", false, "x"},
      {{0, 0}, "", "*", false, "x^2"},
      {{0, 1}, "", "*", false, "x*y"},
      {{0, 0, 1}, "", "*", false, "x^2*y"},
      {{0, 0, 1}, "s_", "*", false, "s_x^2*s_y"},
      {{0, 0, 1}, "", "*", true, "x*x*y"},
      {{0, 1}, "", "", true, "xy"},
      {{0, 0}, "", "", true, "xx"},
      {std::vector<int32_t>(10, 0), "", "*", false, "x^10"},
  };
  for (const auto& c : cases) {
    PolynomialNaming naming{c.prefix,
                            static_cast<int32_t>(std::strlen(c.prefix)),
                            "^",
                            1,
                            c.separator,
                            static_cast<int32_t>(std::strlen(c.separator)),
                            static_cast<uint8_t>(c.products ? 1 : 0),
                            0,
                            {}};
    const auto k = static_cast<int32_t>(c.entries.size());
    // The first call has no output buffer and only returns the length; the second writes into a
    // string of just that size. A '?' left in the result would show a character that was not
    // written.
    std::string out(
        static_cast<size_t>(poly_term_text(&model_, &naming, k, c.entries.data(), nullptr)), '?');
    EXPECT_EQ(poly_term_text(&model_, &naming, k, c.entries.data(), out.data()),
              static_cast<int32_t>(c.want.size()));
    EXPECT_EQ(out, c.want);
  }
}

TEST_F(PolynomialTest, RecordNamesPerTermAndLevelNamesOfAWholeRecord) {
  data("x,y\n1,2\n");
  model({}, {ContVar("x"), ContVar("y")}, {}, 0);
  const int32_t vars[] = {0, 1};
  PolynomialDefinition P{};
  ASSERT_EQ(poly_terms_build(&P, 2, vars, 2, 2, pool()), 0);
  // The eighth field is 1 here and the names expected below start with the effect name, as in p_x;
  // the next test passes 0 and expects the bare x.
  PolynomialNaming naming{"", 0, "^", 1, "*", 1, 0, 1, {}};
  // One record per term, named after the effect p.
  std::vector<std::string> names;
  int64_t e = 0;
  for (int32_t k = 1; k <= 2; ++k) {
    for (int32_t i = 0; i < P.storedVector[k - 1]; ++i) {
      ConstructedEffectVar ce{};
      ce.kind = kConstructedPolynomial;
      ce.polynomial = &P;
      ce.split = 1;
      ce.numericCount = k;
      // The members point into the definition's own list, so P must outlive the record. They are
      // set before e moves on: x*y is the fourth term and starts at entry 1 + 1 + 2 = 4.
      ce.numericMembers = P.termVariables + e;
      e += k;
      poly_term_names(&model_, &ce, &naming, "p", 1, pool());
      names.emplace_back(ce.name, static_cast<size_t>(ce.nameLength));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"p_x", "p_y", "p_x^2", "p_x*y", "p_y^2"}));
  // One record holding all terms: the effect's name and the term names.
  ConstructedEffectVar whole{};
  whole.kind = kConstructedPolynomial;
  whole.polynomial = &P;
  poly_term_names(&model_, &whole, &naming, "p", 1, pool());
  // split stays 0 in this record, so its name is the bare "p" and the terms go to levelNames
  // instead.
  ASSERT_EQ(whole.nameLength, 1);
  // The longest term names, such as x^2, have three characters.
  EXPECT_EQ(whole.levelNameWidth, 3);
  EXPECT_EQ(std::string(whole.levelNames[3], static_cast<size_t>(whole.levelNameLengths[3])),
            "x*y");
}

TEST_F(PolynomialTest, RecordsPerTermShareTheDefinitionAndTheTermValues) {
  data("x,y\n1,2\n");
  model({}, {ContVar("x"), ContVar("y")}, {}, 0);
  const int32_t vars[] = {0, 1};
  PolynomialDefinition P{};
  ASSERT_EQ(poly_terms_build(&P, 2, vars, 2, 2, pool()), 0);
  PolynomialNaming naming{"", 0, "^", 1, "*", 1, 0, 0, {}};
  // Two terms of degree 1 and three of degree 2 need five records. The caller provides them and
  // points model_.constructed at them first, because poly_make_records gets only the index 0.
  std::vector<ConstructedEffectVar> ce(5);
  model_.constructed = ce.data();
  ASSERT_EQ(poly_make_records(&model_, 0, &P, vars, &naming, false, "p", 1, pool()), 5);
  std::vector<std::string> names;
  for (const auto& e : ce) {
    names.emplace_back(e.name, static_cast<size_t>(e.nameLength));
    EXPECT_EQ(e.polynomial, &P);
    EXPECT_EQ(e.groupSize, 5);
    EXPECT_EQ(e.columnCount, 1);
    // inputCount is 2 even for the record of x alone: it counts the variables of the whole
    // definition, not those of the term.
    EXPECT_EQ(e.inputCount, 2);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "x^2", "x*y", "y^2"}));
  EXPECT_EQ(ce[0].isGroupHead, 1);
  EXPECT_EQ(ce[1].sharesHead, 1);
  // The records share one block of values, in which term number 3, x*y, lies three places after
  // the head's.
  EXPECT_EQ(ce[3].values, ce[0].values + 3);
  EXPECT_EQ(ce[3].numericCount, 2);
  EXPECT_EQ(ce[3].numericMembers[1], 1);
  std::vector<ConstructedEffectVar> whole(1);
  model_.constructed = whole.data();
  ASSERT_EQ(poly_make_records(&model_, 0, &P, vars, &naming, true, "p", 1, pool()), 1);
  EXPECT_EQ(whole[0].columnCount, 5);
  // For the whole record numericCount is the number of variables, whereas for a single term it was
  // the degree.
  EXPECT_EQ(whole[0].numericCount, 2);
  EXPECT_EQ(std::string(whole[0].levelNames[4], 3), "y^2");
}

}  // namespace
