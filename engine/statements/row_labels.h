// Row labels of the tables with one row per parameter, LS-mean or level
// combination: the label text of a row (the effect name, or the parameter's
// stored name or label), the value text and numeric value of every
// classification variable in the row, and the member texts of the constructed
// effects, all in the label fields of the analysis state; the widths of the
// label columns, sized once per model; and the one-line labels that name each
// variable and its level, or the effect and its levels.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "store/analysis_state.h"

// Fills the label and value fields for design column `column` of `effect`;
// returns the length of the effect name. With keep_values set (and a column
// other than -1) the other variables' values stay.
int32_t param_row_fill(AnalysisState* as, char* label, char* class_texts, int32_t* text_lens,
                       double* values, const ModelDescription* md, const ModelEffect* effect,
                       int32_t column, int32_t keep_values);
// Steps to parameter `index` (0, 1, 2, ... in order) and fills its row; the
// four out-parameters carry the walk between calls. Returns the label length
// (0 past the last parameter).
int32_t param_row_next(AnalysisState* as, int32_t index, const ModelDescription** md,
                       const ModelEffect** effect, int32_t* column, int32_t* columns);
// Sets classification variable var to a level (or clears it when level < 0);
// returns the text length (0 when nothing was set).
int32_t row_set_class_value(AnalysisState* as, int32_t var, int32_t level);
// The level of the response variable that response function f stands for:
// a generalized logit has no function for its reference level, so the
// functions from the reference on show the next level; f otherwise.
int32_t row_response_level(const AnalysisState* as, int32_t f);
// Sizes row_label_width, stored_name_width and class_text_max for the current
// model; returns row_label_width.
int32_t param_labels_prepare(EngineContext* ctx);
// "name level name level ..." of the classification members of `effect` at
// `column` (members whose flag is not positive left out when flags are
// given); returns the length.
int32_t label_var_levels(char* buf, const ModelDescription* md, const ModelEffect* effect,
                         const int32_t* member_flags, int32_t column);
// The effect name (or as many blanks when omit_name is set), then the
// constructed members' and the classification members' level texts at
// `column`; returns the length.
int32_t label_effect_levels(char* buf, const ModelDescription* md, const ModelEffect* effect,
                            int32_t column, int32_t omit_name);
