// The name of the adjustment of a Diffs table, over the adjustments,
// families, step-down settings and exact kinds; the exponential rule of the
// odds-ratio columns; the special missing value ._.
#include <gtest/gtest.h>

#include <cmath>

#include "host/message_numbers.h"
#include "host/missing.h"
#include "inference/adjustment.h"
#include "lsmeans/diffs.h"

namespace {

using A = Adjustment;

struct MessageCase {
  Adjustment method;
  int32_t family;
  int32_t stepdown_type;
  int32_t exact_kind;
  uint8_t stepdown;
  uint8_t limits;
  int32_t message;
};

TEST(DiffsAdjustMessage, ChoosesTheTitleOfEachAdjustment) {
  const MessageCase cases[] = {
      // The family's own method: all pairs by exact kind, step-down and its
      // second type.
      {A::FamilyDefault, -1, 1, 0, 0, 0, 165},
      {A::FamilyDefault, -1, 1, 0, 1, 0, 164},
      {A::FamilyDefault, -1, 2, 0, 1, 0, 216},
      {A::FamilyDefault, -1, 1, 0, 1, 1, 197},
      {A::FamilyDefault, -1, 2, 0, 1, 1, 218},
      {A::FamilyDefault, -1, 1, 3, 0, 0, 168},
      {A::FamilyDefault, -1, 1, 3, 1, 0, 167},
      {A::FamilyDefault, -1, 2, 3, 1, 0, 217},
      {A::FamilyDefault, -1, 1, 3, 1, 1, 199},
      {A::FamilyDefault, -1, 2, 3, 1, 1, 219},
      // Against a control (Dunnett) and the analysis of means (Nelson).
      {A::FamilyDefault, -2, 1, 2, 0, 0, 170},
      {A::FamilyDefault, -3, 1, 2, 1, 0, 169},
      {A::FamilyDefault, -4, 1, 2, 1, 1, 221},
      {A::FamilyDefault, -2, 1, 1, 0, 0, 172},
      {A::FamilyDefault, -2, 1, 1, 1, 0, 171},
      {A::FamilyDefault, -2, 1, 1, 1, 1, 200},
      {A::FamilyDefault, -5, 1, 0, 0, 0, 173},
      {A::FamilyDefault, -5, 1, 1, 1, 0, 174},
      {A::FamilyDefault, -5, 1, 0, 1, 1, 173},
      // The named methods, control and other families.
      {A::Bonferroni, -2, 1, 0, 0, 0, 178},
      {A::Bonferroni, -2, 1, 0, 1, 0, 175},
      {A::Bonferroni, -2, 1, 0, 1, 1, 201},
      {A::Bonferroni, -1, 2, 0, 1, 0, 176},
      {A::Bonferroni, -1, 1, 0, 1, 0, 177},
      {A::Bonferroni, -1, 2, 0, 1, 1, 202},
      {A::Bonferroni, -1, 1, 0, 1, 1, 203},
      {A::Sidak, -1, 1, 0, 0, 0, 182},
      {A::Sidak, -4, 1, 0, 1, 0, 179},
      {A::Sidak, -1, 2, 0, 1, 1, 205},
      {A::Scheffe, -3, 1, 0, 1, 1, 207},
      {A::Scheffe, -1, 1, 0, 1, 0, 185},
      {A::Smm, -1, 2, 0, 1, 0, 188},
      {A::Smm, -2, 1, 0, 1, 1, 210},
      {A::Simulate, -1, 1, 0, 0, 0, 194},
      {A::Simulate, -2, 1, 0, 1, 0, 191},
      {A::Simulate, -2, 1, 0, 1, 1, 213},
      {A::Simulate, -1, 2, 0, 1, 0, 192},
      {A::Simulate, -1, 1, 0, 1, 1, 215},
      // T and NONE adjust nothing: "None", whatever the family and the
      // step-down settings.
      {A::None, -1, 1, 0, 0, 0, 220},
      {A::None, -2, 1, 0, 1, 1, 220},
      {A::None, -5, 2, 1, 1, 1, 220},
      // The family's own method over the rows of an estimate statement.
      {A::FamilyDefault, -6, 1, 0, 0, 0, 195},
  };
  for (const MessageCase& c : cases) {
    AdjustmentFamily f;
    f.family = c.family;
    f.exact_kind = c.exact_kind;
    f.stepdown = c.stepdown != 0;
    f.stepdown_type2 = c.stepdown_type == 2;
    f.conf_limits = c.limits != 0;
    const AdjustmentLabel name = adjustment_label(c.method, AdjustmentUse::Table, f);
    const auto say = [&] {
      return ::testing::Message() << "method " << static_cast<int>(c.method) << " family "
                                  << c.family << " type " << c.stepdown_type << " exact "
                                  << c.exact_kind << " sd " << int(c.stepdown) << " cl "
                                  << int(c.limits);
    };
    EXPECT_EQ(name.group, kMessageGroupEngine) << say();
    EXPECT_EQ(name.number, c.message) << say();
  }
}

TEST(DiffExp, GuardsTheExponential) {
  EXPECT_TRUE(missing::is_missing(diff_exp(710.0)));
  EXPECT_EQ(missing::code(diff_exp(710.0)), missing::code(missing::letter('I')));
  EXPECT_EQ(diff_exp(-709.0), 0.0);
  EXPECT_EQ(missing::code(diff_exp(missing::underscore())), 2);  // "."
  EXPECT_DOUBLE_EQ(diff_exp(1.0), std::exp(1.0));
  EXPECT_NEAR(diff_exp(709.0) / std::exp(709.0), 1.0, 1e-13);
  EXPECT_EQ(missing::bits_of(missing_underscore()), missing::kUnderscoreBits);
}

}  // namespace
