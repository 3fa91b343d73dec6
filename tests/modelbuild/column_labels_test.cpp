// The member part of design-column labels and the member levels of a column.
#include <cstring>
#include <string>
#include <vector>

#include "modelbuild/column_labels.h"
#include "tests/design/design_fixture.h"

namespace {

using design_test::ClassVar;

// The second argument counts from zero and is printed one higher, so index 0 gives OEFF1 and index
// 9 gives the two-digit OREF10.
TEST(CodingNames, PrefixesAndDigits) {
  EXPECT_EQ(coding_name(kParamOrthEffect, 0), "OEFF1");
  EXPECT_EQ(coding_name(kParamOrthReference, 9), "OREF10");
  EXPECT_EQ(coding_name(kParamPolynomial, 1), "POLY2");
  EXPECT_EQ(coding_name(kParamOrthPolynomial, 2), "OPOLY3");
  EXPECT_EQ(coding_name(kParamOrthThermometer, 3), "OORD4");
  EXPECT_EQ(coding_name(kParamOrthPlusMinus, 4), "OBATH5");
  // These coding types have no name of their own; the empty string is what lets a label fall back
  // to the level's text.
  for (int32_t t : {0, 2, 6, 7, 9, 11}) EXPECT_EQ(coding_name(t, 0), "") << t;
  // The values sit on both sides of the powers of ten, where the digit count changes: 9 has one
  // digit and 10 has two. All are positive, so std::to_string adds no sign to its size.
  for (int32_t v : {1, 9, 10, 99, 100, 12345}) {
    EXPECT_EQ(level_number_digits(v), static_cast<int32_t>(std::to_string(v).size())) << v;
  }
}

class ColumnLabelsTest : public design_test::DesignFixture {};

TEST_F(ColumnLabelsTest, SuffixesWriteCodingNamesLevelTextsAndSeparators) {
  data("A,B\na,qq\n");
  model({ClassVar("A", {"a1", "a2", "a3"}, {}, kParamOrthEffect), ClassVar("B", {"p", "qq"})}, {},
        {}, 0);
  // A separator other than the blank keeps it apart from the blank that leads the suffix.
  model_.class_label_separator = '*';
  int32_t members[] = {0, 1};
  ModelEffect e{};
  e.class_count = 2;
  e.class_members = members;
  // Runs column_label_suffix twice: with a null output it only returns the length, then it fills a
  // string of that size. column_label_suffix_length must agree on every tuple tried here. The '?'
  // fill makes a character that was counted but not written show up in the comparison.
  const auto suffix = [&](std::vector<int32_t> tuple) {
    std::string out(static_cast<size_t>(column_label_suffix(&model_, &e, nullptr, tuple.data())),
                    '?');
    column_label_suffix(&model_, &e, out.data(), tuple.data());
    EXPECT_EQ(column_label_suffix_length(&model_, &e, tuple.data()),
              static_cast<int32_t>(out.size()));
    return out;
  };
  // A is coded by orthogonal effects, so level 0 is written as OEFF1 and not as its text a1. B has
  // no coding name, so level 1 gives its text qq.
  EXPECT_EQ(suffix({0, 1}), " OEFF1*qq");
  EXPECT_EQ(suffix({2, 0}), " OEFF3*p");
  // A hidden first member: the second is preceded by the separator.
  model_.class_vars[0].hidden_in_labels = 1;
  EXPECT_EQ(suffix({2, 1}), "*qq");
  model_.class_vars[0].hidden_in_labels = 0;
  // A constructed member with labels, and one without: the length counts one
  // more for the one without.
  std::vector<ConstructedEffectVar> ce(2);
  char lab0[] = "x:1";
  char lab1[] = "x:2";
  char* labels[] = {lab0, lab1};
  int32_t lengths[] = {3, 3};
  ce[0].labels = labels;
  ce[0].labelLengths = lengths;
  ce[0].labelWidth = 3;
  model_.constructed = ce.data();
  model_.constructed_count = 2;
  int32_t constructed[] = {0, 1};
  e.constructed_count = 2;
  e.constructed_members = constructed;
  // Positions of constructed members come before those of class members: column 1 of the first
  // gives x:2, the second has no labels and writes nothing, then A at level 0 and B at level 1
  // follow.
  int32_t tuple[] = {1, 0, 0, 1};
  std::string out(32, '?');
  const int32_t n = column_label_suffix(&model_, &e, out.data(), tuple);
  EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), " x:2 OEFF1*qq");
  // The text has 1 + 3 + 1 + 5 + 1 + 2 = 13 characters and the length function says 14, so it is
  // an upper bound here and not the exact size.
  EXPECT_EQ(column_label_suffix_length(&model_, &e, tuple), n + 1);
}

TEST_F(ColumnLabelsTest, MemberValuesTakeCodingNamesOrRawLevels) {
  data("A,B,C\na,qq,1\n");
  model({ClassVar("A", {"a1", "a2", "a3"}, {}, kParamOrthEffect), ClassVar("B", {"p", "qq"}),
         ClassVar("C", {"1", "2"}, {1.5, 2.5})},
        {}, {}, 0);
  const char* raw_b[] = {"p", "qq"};
  // Only level 1 gets a raw text, because the tuple below picks that level for B.
  model_.class_vars[1].level_values[1].text = raw_b[1];
  model_.class_vars[1].level_values[1].length = 2;
  int32_t members[] = {0, 1, 2};
  ModelEffect e{};
  e.class_count = 3;
  e.class_members = members;
  char a[40] = {};
  char b[40] = {};
  char c[40] = {};
  char* texts[] = {a, b, c};
  double values[3] = {0, 0, 0};
  int32_t tuple[] = {2, 1, 1};
  column_member_values(&model_, &e, tuple, texts, values);
  EXPECT_STREQ(a, "OEFF3");
  // Two characters are compared, so nothing is asked about what follows the raw text in the
  // buffer.
  EXPECT_EQ(std::string(b, 2), "qq");
  // Outputs are indexed by member position: C is the third member and its level 1 has the value
  // 2.5.
  EXPECT_EQ(values[2], 2.5);
}

TEST_F(ColumnLabelsTest, SplineAndCollectionLabelsAreMadeOnce) {
  data("x,z,w,g\n1,2,3,a\n");
  model({ClassVar("g", {"a", "b"})},
        {design_test::ContVar("x"), design_test::ContVar("z"), design_test::ContVar("w")}, {},
        kCodingFullRank);
  SplineDefinition S{};
  S.columnsPerMember = 4;
  int32_t xz[] = {0, 1};
  int32_t w[] = {2};
  int32_t g[] = {0};
  std::vector<ConstructedEffectVar> ce(2);
  ce[0].kind = kConstructedSpline;
  ce[0].spline = &S;
  ce[0].numericCount = 2;
  ce[0].numericMembers = xz;
  // Two members, x and z, with columnsPerMember of 4 each make 8.
  ce[0].columnCount = 8;
  ce[1].kind = kConstructedCollection;
  ce[1].numericCount = 1;
  ce[1].numericMembers = w;
  ce[1].classCount = 1;
  ce[1].classMembers = g;
  // One column for w and one for g, whose two levels give a single column under full rank.
  ce[1].columnCount = 2;
  model_.constructed = ce.data();
  model_.constructed_count = 2;
  const auto labels = [](const ConstructedEffectVar& e) {
    std::vector<std::string> out;
    for (int32_t c = 0; c < e.columnCount; ++c) {
      // Each label is read by its stored length, without relying on a terminator.
      out.emplace_back(e.labels[c], static_cast<size_t>(e.labelLengths[c]));
    }
    return out;
  };
  ce_make_column_labels(&state_, &ce[0]);
  ce_make_column_labels(&state_, &ce[1]);
  // The number after the colon counts from 1 within each member, so it starts again at z.
  EXPECT_EQ(labels(ce[0]),
            (std::vector<std::string>{"x:1", "x:2", "x:3", "x:4", "z:1", "z:2", "z:3", "z:4"}));
  EXPECT_EQ(labels(ce[1]), (std::vector<std::string>{"w", "g:a"}));
  EXPECT_EQ(ce[1].labelWidth, 3);
  char** first = ce[0].labels;
  ce_make_column_labels(&state_, &ce[0]);
  // The array must be the very same one, so that pointers taken after the first call still hold.
  EXPECT_EQ(ce[0].labels, first);
}

}  // namespace
