// The options of the ESTIMATE statement (most shared with LSMESTIMATE, the
// common ones with LSMEANS and SLICE), read from the statement's option bits
// and slots into its EstimateWork, and the check that makes every table of
// a kind show the Tails column when one statement of the kind is one-sided.
// Messages name the statement by the keyword the analysis state holds.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "host/statement_options.h"
#include "inference/estimate_work.h"
#include "inference/multcomp.h"
#include "store/analysis_state.h"

// Scale and column flags, sing_tol, fixed_df, alpha (505/737, 467, 468,
// 389, 735).
void estimate_read_common_options(EngineContext* ctx, EstimateWork* work);
// sides, test_values, the adjustment method and the MultCompRequest
// settings (505/706, 707, 279, 80, 733, 734, 386, 85). Needs n_rows.
void estimate_read_adjust_options(EngineContext* ctx, EstimateWork* work);
// The joint test and its bounds (505/281, 314). Needs n_rows and sides.
void estimate_read_joint_options(AnalysisState* as, EstimateWork* work);
// category_mode and the category of each row (505/309, 310, 311): 0 when a
// category text names no response level, else 1.
int32_t estimate_read_categories(AnalysisState* as, EstimateWork* work);
// Posterior-sample plots (505/327, 622).
void estimate_read_plot_options(EngineContext* ctx, EstimateWork* work);
// Sides agreement over the step's statements of the kind: 0, or for
// LSMESTIMATE 5 when the association matrices cannot be prepared.
int32_t check_estimate_options(EngineContext* ctx, EstimateWork* work);

// The ADJUST=, STEPDOWN and ADJDFE= readers ESTIMATE, LSMESTIMATE, LSMEANS
// and SLICE share. The two families of statements differ in how they say
// what they refuse: ESTIMATE and LSMESTIMATE keep their notes for the end of
// the statement (AnalysisState::note_given) and name the calling procedure
// upper-cased; LSMEANS and SLICE mark the BY group at once and name the
// procedure as written, when it has a name.
enum class OptionNotes : uint8_t { kAtStatementEnd, kAtOnce };
void estimate_note(EngineContext* ctx, OptionNotes notes);
// The note of posterior-sample plots (DISTPLOT, BOXPLOT) asked for on a fit
// without posterior samples: the plots by their PLOTS= names and the
// statement (505/327). Nothing when neither is asked.
void estimate_note_sample_plots_without_samples(EngineContext* ctx, bool dist, bool box,
                                                OptionNotes notes);

// ADJDFE=ROW: whether the rows' own denominator degrees of freedom apply.
// They do not under asymptotic inference (505/733 naming the procedure, 734
// without it) nor when the analysis has no denominator degrees of freedom of
// its own (505/386).
bool estimate_adjdfe_row_applies(EngineContext* ctx, OptionNotes notes);

// Where a statement keeps the options of STEPDOWN(...).
struct StepdownOptionNames {
  OptionBit logical;
  OptionBit report;
  OptionBit flag2;
  bool has_flag3;
  OptionBit flag3;
  int16_t logical_slot;
  int16_t int2_slot;
  // A slot holding the missing value reads as not given (LSMEANS and SLICE);
  // else a given slot's value is taken as it is.
  bool missing_is_absent;
};
// The step-down settings of the request.
void estimate_read_stepdown(const StatementNode* node, const StepdownOptionNames& names,
                            MultCompRequest* mc);
// Where a statement keeps the options of ADJUST=SIMULATE(...).
struct SimulateOptionNames {
  // The SIMULATE bit, when the statement has one (LSMEANS and SLICE); without
  // it the adjustment code alone says the simulation is asked for.
  bool has_simulate_bit;
  OptionBit simulate;
  OptionBit threads;
  OptionBit no_threads;
  int16_t acc_slot;
  int16_t eps_slot;
  int16_t int_slot;
  int16_t nsamp_slot;
  // As in StepdownOptionNames.
  bool missing_is_absent;
};
// The simulation settings of the request: ACC= (0.005), EPS= (0.01), INT=
// (30), NSAMP= (0: from ACC and EPS), the simulation flag and the threads.
void estimate_read_simulate(const StatementNode* node, const SimulateOptionNames& names,
                            MultCompRequest* mc);
// 505/85 once per analysis: step-down p-values come without confidence
// limits.
void estimate_note_stepdown_limits(EngineContext* ctx, OptionNotes notes);

// The sides bits of a statement: 1 upper-tailed, -1 lower-tailed, 0 both or
// neither.
int32_t estimate_sides_of(const StatementNode* node);
// Index of the kind's per-BY-group fields: 1 LSMESTIMATE, 0 the others.
inline int32_t estimate_kind_index(int32_t kind) { return kind == kKindLsmestimate ? 1 : 0; }
