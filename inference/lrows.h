// L rows from the coefficient lists of an ESTIMATE statement, and the
// lookups the other statements share: the model effect of an effect written
// in a statement, and the columns and selecting values of an effect.
//
// Each row is a sequence of effect occurrences, each followed by numbers:
// positional (the coefficients of the effect's columns in column order) or
// bracketed (each coefficient with the values that select one design column
// of the effect: a value per continuous member, a 1-based level number per
// classification member, then the inputs and level numbers of the
// constructed members; the coefficient multiplies the effect's design row at
// that setting). With containment fill, the coefficients of the effects a
// row names are carried over into the model effects that contain them and
// that the row does not name.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/interface.h"

// The input of lrows_from_coefficients, filled from the statement's option
// slots. The lists are the parser's cumulative ones; they are the same after
// the call as before, on every path.
struct CoefListRequest {
  HostPool* pool;  // pool of the result and of all scratch arrays
  int32_t rows;    // number of L rows (option slot 19 count)
  ModelDescription* model;
  int32_t occurrences;           // effect occurrences of all rows (option slot 6 count)
  int32_t* occurrence_effects;   // model effect of each occurrence, -1 for none
  int32_t* occurrence_terms;     // per occurrence: 1 when it names one term of a split
                                 // polynomial (that effect alone), else 0; or null
  int32_t* value_ends;           // slot 11: per occurrence, cumulative value count
  int32_t value_end_count;       // slot 11 count
  double* values;                // slot 10: the numbers of every occurrence, in order
  double* bracket_coefficients;  // slot 12: the coefficient of every bracket; null without
  int32_t* bracket_ends;         // slot 13: per occurrence, cumulative bracket count
  int32_t* row_ends;  // copy of slot 19: per row, cumulative occurrence count; null for one
                      // row. Rebased as the rows are made: afterwards each entry is the
                      // number of occurrences of its row.
  int32_t* bracket_value_ends;  // slot 14: per bracket, cumulative end of its values
  int32_t fill;                 // containment fill on
  DesignState* scratch;         // scratch design state while the rows are made
  int32_t* run_lengths;         // per model effect, the effects continuing its run; or null
  // Per occurrence, the effect as the statement wrote it (the messages name
  // it so); or null.
  EffectSpec* const* occurrence_specs;
};

// The L rows of the request from its pool, or null after an error (the
// messages are issued here; the caller reports the failure). An effect named
// again in a row replaces the coefficients given it before, unless both
// occurrences are given in brackets: then they add. Either way a warning
// names the effect as written (505/1040).
LBlock* lrows_from_coefficients(CoefListRequest* request);

// One occurrence of model effect `effect_number` into row: positional (no
// brackets) or bracketed (bracket_count coefficients, bracket_values[j]
// values each, values_per_bracket of them select a column; 0: computed
// here). offset 1: row is a whole L row; 0: row holds the effect's columns
// only. run: the number of effects of a run of split parts the occurrence
// stands for (0: as its constructed members say). Returns 1, or 0 when a
// selecting value was rejected (after a message).
int32_t lrow_effect_columns(DesignState* scratch, const ModelEffect* effect, const double* values,
                            int32_t value_count, const double* bracket_coefficients,
                            const int32_t* bracket_values, int32_t bracket_count,
                            int32_t values_per_bracket, int32_t effect_number, double* row,
                            int32_t offset, int32_t run);

// The value count of each of `count` brackets from the parser's list of
// where each bracket's selecting values end (absolute positions in the
// statement's values list): the first bracket starts at first_value, the
// position where the values of its occurrence (ESTIMATE) or row
// (LSMESTIMATE) start; each later one where the one before it ends. Without
// the list every bracket takes values_per_bracket values.
void bracket_value_counts(const int32_t* bracket_value_ends, int32_t first_bracket, int32_t count,
                          int32_t first_value, int32_t values_per_bracket, int32_t* out);

// The model effect an EffectSpec names: an effect with its own EffectSpec
// matches by its member lists, one without by its name; an EffectSpec that
// names one term of a split polynomial (effect_spec_names_term) matches that
// effect alone. Returns 1 with the effect number and the count of
// consecutive matching effects up to it, or 0 with -1 and 0.
int32_t effect_find_by_spec(const EffectSpec* spec, const ModelDescription* model,
                            const int32_t* run_lengths, int32_t* effect_number, int32_t* count);

// Whether the EffectSpec names model effect `effect`, one that a split
// polynomial's terms make (one term, or a term crossed with other members),
// by that effect's own name, the name the parameter table gives it: the
// EffectSpec carries that name and lists the effect's members, its
// polynomial part as the reference of its own record. Such an EffectSpec
// stands for that effect alone, not for the terms that follow it.
bool effect_spec_names_term(const EffectSpec* spec, const ModelDescription* model, int32_t effect);

// Whether an EffectSpec names nothing of the model: no effect matches it and
// it has no members, or one of its member references is no variable and no
// constructed effect of the model (a name the model does not know). A spec
// made of variables of the model that form no effect of it names something.
bool effect_spec_names_nothing(const EffectSpec* spec, const ModelDescription* model);

// Fills request->occurrence_effects and request->occurrence_terms from the
// pool, one entry per occurrence (null when there is none), and points
// request->occurrence_specs at the specs.
void effect_indexes_from_specs(CoefListRequest* request, EffectSpec* const* specs);

// The number of values that select one column of the effect in the
// bracketed form.
int32_t effect_selector_count(const ModelEffect* effect);

// The effect's columns times its run length when that is positive; else
// its columns times the size of each split group it is a part of.
int32_t effect_run_column_count(const DesignState* scratch, const ModelEffect* effect,
                                int32_t run_length);
