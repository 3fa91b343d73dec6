// The message naming the adjustment of a Diffs table, over the adjustment
// codes, families, step-down settings and exact kinds; the exponential rule
// of the odds-ratio columns; the special missing value ._.
#include <gtest/gtest.h>

#include <cmath>

#include "host/missing.h"
#include "lsmeans/diffs.h"

namespace {

struct MessageCase {
  int32_t code;
  int32_t family;
  int32_t stepdown_type;
  int32_t exact_kind;
  uint8_t stepdown;
  uint8_t limits;
  int32_t message;
  int32_t middle;
};

TEST(DiffsAdjustMessage, ChoosesTheTitleOfEachAdjustment) {
  const MessageCase cases[] = {
      // Code 0: all pairs by exact kind, step-down and its second type.
      {0, -1, 1, 0, 0, 0, 165, 154},
      {0, -1, 1, 0, 1, 0, 164, 154},
      {0, -1, 2, 0, 1, 0, 216, 154},
      {0, -1, 1, 0, 1, 1, 197, 153},
      {0, -1, 2, 0, 1, 1, 218, 153},
      {0, -1, 1, 3, 0, 0, 168, 154},
      {0, -1, 1, 3, 1, 0, 167, 154},
      {0, -1, 2, 3, 1, 0, 217, 154},
      {0, -1, 1, 3, 1, 1, 199, 153},
      {0, -1, 2, 3, 1, 1, 219, 153},
      // Code 0 against a control (Dunnett) and ANOM.
      {0, -2, 1, 2, 0, 0, 170, 154},
      {0, -3, 1, 2, 1, 0, 169, 154},
      {0, -4, 1, 2, 1, 1, 221, 153},
      {0, -2, 1, 1, 0, 0, 172, 154},
      {0, -2, 1, 1, 1, 0, 171, 154},
      {0, -2, 1, 1, 1, 1, 200, 153},
      {0, -5, 1, 0, 0, 0, 173, 154},
      {0, -5, 1, 1, 1, 0, 174, 154},
      {0, -5, 1, 0, 1, 1, 173, 153},
      // Codes -1 .. -5, control and other families.
      {-1, -2, 1, 0, 0, 0, 178, 154},
      {-1, -2, 1, 0, 1, 0, 175, 154},
      {-1, -2, 1, 0, 1, 1, 201, 153},
      {-1, -1, 2, 0, 1, 0, 176, 154},
      {-1, -1, 1, 0, 1, 0, 177, 154},
      {-1, -1, 2, 0, 1, 1, 202, 153},
      {-1, -1, 1, 0, 1, 1, 203, 153},
      {-2, -1, 1, 0, 0, 0, 182, 154},
      {-2, -4, 1, 0, 1, 0, 179, 154},
      {-2, -1, 2, 0, 1, 1, 205, 153},
      {-3, -3, 1, 0, 1, 1, 207, 153},
      {-3, -1, 1, 0, 1, 0, 185, 154},
      {-4, -1, 2, 0, 1, 0, 188, 154},
      {-4, -2, 1, 0, 1, 1, 210, 153},
      {-5, -1, 1, 0, 0, 0, 194, 154},
      {-5, -2, 1, 0, 1, 0, 191, 154},
      {-5, -2, 1, 0, 1, 1, 213, 153},
      {-5, -1, 2, 0, 1, 0, 192, 154},
      {-5, -1, 1, 0, 1, 1, 215, 153},
      // Outside -5 .. 0 (T and NONE keep their Adjustment column).
      {-8, -1, 1, 0, 0, 0, 195, 154},
      {-8, -2, 1, 0, 1, 1, 195, 153},
      {3, -1, 1, 0, 0, 0, 195, 154},
  };
  for (const MessageCase& c : cases) {
    int32_t middle = 0;
    EXPECT_EQ(diffs_adjust_message(c.code, c.family, c.stepdown_type, c.exact_kind, c.stepdown,
                                   c.limits, &middle),
              c.message)
        << "code " << c.code << " family " << c.family << " type " << c.stepdown_type << " exact "
        << c.exact_kind << " sd " << int(c.stepdown) << " cl " << int(c.limits);
    EXPECT_EQ(middle, c.middle) << "code " << c.code;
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
