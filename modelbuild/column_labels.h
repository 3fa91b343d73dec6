// The member part of design-column labels: classification levels written as
// their level texts or, for the orthogonal and polynomial codings, as coding
// names ("OEFF3"), and the member levels of one column.
#pragma once

#include <cstdint>
#include <string>

#include "design/constructed.h"
#include "design/design_records.h"

// Builds the column labels of one constructed effect once (nothing when they
// exist): COLLECTION members' names and levels, SPLINE basis columns ("x:1"),
// LAG levels; none for MM and POLYNOMIAL effects. The labels are the
// constructed-effect labels of the model design.
void ce_make_column_labels(DesignState* state, ConstructedEffectVar* effect);

// The decimal digits of a level number v: floor(log10(v + 0.5)) + 1.
int32_t level_number_digits(int32_t v);

// Writes the member part of the label of the column with the level tuple
// (constructed members' entries first, then the classification members'):
// for each labelled constructed member a blank and its column label, for each
// classification member not hidden the separator (a blank for the first
// member, else the model's separator character) and its level. Returns the
// number of characters written.
int32_t column_label_suffix(const ModelDescription* model, const ModelEffect* effect, char* out,
                            const int32_t* tuple);
// The length a buffer for that text needs: one more than written for each
// constructed member without labels.
int32_t column_label_suffix_length(const ModelDescription* model, const ModelEffect* effect,
                                   const int32_t* tuple);
// The member levels of the column: per classification member (hidden ones
// too) a coding name (zero-terminated, at most 32 characters) into the text
// buffer of its variable, else its raw level: a number into the variable's
// double, a character value (its stored length, no terminator) into its text
// buffer.
void column_member_values(const ModelDescription* model, const ModelEffect* effect,
                          const int32_t* tuple, char** texts, double* values);
