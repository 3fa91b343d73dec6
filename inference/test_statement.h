// The TEST statement: Wald F tests (and on request chi-square tests) of the
// model's effects with Type I, Type II and Type III hypotheses, one Tests
// table per type and, on request, the coefficient tables of the hypotheses.
//
// The hypothesis rows are built once per model and BY group and kept in the
// analysis state, so that later TEST statements of the BY group reuse them.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "host/statements.h"
#include "inference/inference_record.h"

// The work record of one TEST statement (zeroed from the item pool, freed at
// its end).
struct TestWork {
  uint8_t e1;  // show the Type I coefficients
  uint8_t e2;
  uint8_t e3;
  uint8_t e_all;  // show the coefficients of every type tested
  uint8_t htype1;
  uint8_t lmatrix1;
  uint8_t htype2;
  uint8_t lmatrix2;
  uint8_t htype3;
  uint8_t lmatrix3;
  uint8_t test_intercept;
  uint8_t add_chisq;
  double* den_df;        // per model effect: the statement's denominator df, or "."
  int32_t effect_count;  // listed effects (0: every model effect)
  int32_t marks_capacity;
  HostPool* work_pool;
  EffectSpec* const* effect_specs;
  int32_t* listed_effects;  // per listed effect: the model effect, or -1
  int32_t* listed_terms;    // per listed effect: 1 when it names one term of a split
                            // polynomial (that effect alone), else 0
  InferenceRecord* inference_record;
  StatementNode* statement_node;
  char* effect_label;  // the Effect column's text
  int32_t effect_label_width;
  // Whether the fit's error sum of squares is rounding noise (the tests then
  // have no statistic), and whether the statement said so (once a statement
  // and BY group).
  uint8_t error_at_rounding;
  uint8_t rounding_noted;
};

// The handler itself, test_run_statement, is declared with the other
// statement entries (inference/statement_entries.h): 0 when the statement
// ran (also after warnings); 5 when it cannot run, or when every hypothesis
// type is unavailable for the model and BY group; 11, with no table, when a
// listed effect is not in the model (each such effect named).

// The Tests table of hypothesis type 1, 2 or 3.
void tests_table_write(EngineContext* ctx, TestWork* work, int32_t type);
// The coefficient tables of the hypothesis rows of kind 4, 5 or 6 (Type I,
// II, III).
void lmatrix_table_write(EngineContext* ctx, TestWork* work, int32_t kind);

// Lays the effect column ranges out per response function for a model of k
// response functions, and undoes it. Kind 1 (one intercept per response
// function, shared slopes): the effect without members gets k columns, the
// later effects move up by k - 1 and the model is marked as having no
// intercept; returns whether such an effect was found. Kind 2 (a full
// parameter set per response function): every range is multiplied by k;
// returns the new column count. Other kinds: nothing, 0. saved_flags holds
// the model's nine flag bytes between the two calls.
int32_t shift_term_levels(ModelDescription* model, int32_t k, int32_t response_kind,
                          uint8_t* saved_flags);
int32_t unshift_term_levels(ModelDescription* model, int32_t k, int32_t response_kind,
                            const uint8_t* saved_flags);
