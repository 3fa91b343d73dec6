// The adjustment of a family of comparisons for multiplicity: one value per
// method, with one for no adjustment at all. ADJUST= is read into it in one
// place for the estimate statements and LSMEANS (and SLICE), the extension's
// code is made from it in one place, and one routine names it wherever a
// table, a plot or the lines show it.
#pragma once

#include <cstdint>

#include "host/interface.h"

enum class Adjustment : int32_t {
  FamilyDefault,  // the family's own method: Tukey(-Kramer) for all pairs, Dunnett(-Hsu)
                  // against a control, Nelson for the analysis of means, the multivariate
                  // t over the rows of ESTIMATE and LSMESTIMATE
  Bonferroni,
  Sidak,
  Scheffe,
  Smm,       // the studentized maximum modulus (SMM, GT2)
  Simulate,  // the simulated maximum statistic
  None,      // T and NONE: the comparisons' own t tests, nothing adjusted
};

// What a statement's ADJUST= (or a STEPDOWN without it) asks.
struct AdjustRequest {
  bool given = false;  // ADJUST= is present
  // The word's code as the slot holds it (host/statement_options.h kAdjust*):
  // LSMEANS takes a difference family from TUKEY, DUNNETT and NELSON. Without
  // ADJUST=: kAdjustBon with a step-down, else kAdjustNotGiven.
  int32_t word = 0;
  Adjustment method = Adjustment::FamilyDefault;
};
// No ADJUST= and no step-down: the word of AdjustRequest.
inline constexpr int32_t kAdjustNotGiven = 1;

// ADJUST= in slot `slot` of the statement: the method its word names
// (TUKEY, DEFAULT, DUNNETT and NELSON the family's own method, T and NONE
// none); without ADJUST=, a step-down is Bonferroni's and anything else the
// family's own method.
AdjustRequest adjust_read(const StatementNode* node, int16_t slot, bool stepdown);

// The method's code in the extension's parameter block.
int32_t adjustment_request_code(Adjustment a);

// Whether the method has a step-down form. Scheffe's has none (nor has no
// adjustment): a STEPDOWN with it gives the single-step values, and the
// statement says so and names the method so.
bool adjustment_steps_down(Adjustment a);

// Where an adjustment is named.
enum class AdjustmentUse {
  Table,      // the title and the Adjustment column of Diffs, SliceDiffs, Estimates and
              // LSMEstimates, and the method of the lines (group 505)
  PlotTitle,  // the titles and labels of the diffogram, control and analysis-of-means plots
              // (group 183); number 0: the plot is titled as unadjusted
  LinesPlot,  // the comparison the lines plot names (group 172)
};
// The family and the settings a name depends on.
struct AdjustmentFamily {
  int32_t family = 0;      // a lsmeans_opt::kDiff* code (kDiffRows: ESTIMATE and LSMESTIMATE rows)
  int32_t exact_kind = 0;  // the covariance structure the extension found (0 equal
                           // variances, 1 unequal, 2 correlated)
  bool stepdown = false;   // step-down adjusted p-values
  bool stepdown_type2 = false;  // the step-down of the logical constraints
  bool conf_limits = false;     // confidence limits shown
};
struct AdjustmentLabel {
  int32_t group = 0;
  int32_t number = 0;  // 0: no name (a step-down with limits: the name says they are
                       // single-step)
};
AdjustmentLabel adjustment_label(Adjustment a, AdjustmentUse use, const AdjustmentFamily& f);
