// Binding a model's variables to the data set a SCORE run scores, and the
// test whether a data-set variable fits a model variable.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "scoring/score_records.h"

// Results of compare_variable_attributes.
inline constexpr int32_t kAttributesFit = 0;
inline constexpr int32_t kAttributesFormatDiffers = 4;
inline constexpr int32_t kAttributesTypeDiffers = 1008;

// Whether the data-set variable d fits the model variable m: 1008 after
// message 183/291 for another type; with type_only nothing more. Then the
// formats: a variable without a format in the data set takes the model's
// (d is changed; data_set may be null); a format the model does not have, or
// another one, gives its warning and 4.
int32_t compare_variable_attributes(const VariableDescriptor* m, VariableDescriptor* d,
                                    bool type_only, HostDataSet* data_set);

// Mode 0 binds every variable the model reads to work->scored: 0, -1 when
// some variable is absent (variables_missing is set), 1008 for a type that
// differs. A format that differs warns and binds the variable with the
// model's format, so that its levels are found as they were fitted. The
// response's classification variable is bound when the data set has it with
// the response's type, and is left unread otherwise. The variables of a
// zero-inflation model are bound too: those the main model does not read
// get the zero part's own reader over work->scored; when only the main
// model's variables are not all there and PZero is written, zi_only is set
// and the zero part reads all of its variables itself. Mode 1 puts the
// model's own descriptors and role variables back and closes the zero
// part's reader.
int32_t score_bind_variables(EngineContext* ctx, ScoreWork* work, DesignState* design,
                             int32_t mode);
