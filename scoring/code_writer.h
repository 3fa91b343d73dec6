// The pieces of the scoring program: the declarations of the generated
// variables, the design variables of the classification inputs (coded,
// indicator, and the bisection lookup) and the linear-predictor terms of
// each effect. Each routine has an AVX and a generic build that write the
// same text; the plain name picks one by the processor.
#pragma once

#include <cstdint>

#include "host/engine_records.h"
#include "scoring/code_records.h"

struct ModelDescription;

// Declarations: skip, target and unnormalized labels, warning and flag
// variables, the generated names and labels, the response-level order and
// index code of a multinomial response. 0, or 1 when the names cannot be made.
int32_t code_write_declarations(EngineContext* ctx, CodeWriterWork* work);
int32_t code_write_declarations_generic(EngineContext* ctx, CodeWriterWork* work);
int32_t code_write_declarations_avx(EngineContext* ctx, CodeWriterWork* work);

// Design variables of the main and of the zero-inflation model: 0, or the
// nonzero status of a classification variable whose lookup could not be
// written (the program must not go on).
int32_t code_write_design_vars(EngineContext* ctx, CodeWriterWork* work);
int32_t code_write_zi_design_vars(EngineContext* ctx, CodeWriterWork* work);
// Coded design variables of classification variable v: 0, 1 when the value
// buffer cannot be allocated, or the status of zipcod.
int32_t code_write_class_coding(EngineContext* ctx, CodeWriterWork* work, int32_t v, int32_t zi);
// 0/1 indicator design variables (mode 1: named as coded ones, 2: "n"
// indicator members): 0, or the status of zipcod.
int32_t code_write_class_indicators(EngineContext* ctx, CodeWriterWork* work, int32_t v,
                                    int32_t mode, int32_t zi);

// What the bisection lookup needs of its caller.
struct CodeLookupContext {
  const char* value_name;  // the formatted-value temporary
  int32_t value_name_length;
  int32_t width;               // the literals' width
  const uint8_t* empty_flags;  // empty-cell variable flags, or null
  int32_t empty_flag_count;
};
// The level lookup of classification variable v as a bisection over its
// sorted formatted levels. indicator: 0 coded (first the prefix text), 1
// indicator (first the letter, second the prefix). 0; 1016 when the sorted
// table cannot be made or the sort runs out of memory; 9999 when the sort
// fails otherwise or the walk goes wrong.
int32_t zipcod(EngineContext* ctx, CodeWriterWork* work, const CodeLookupContext* lookup, int32_t v,
               int32_t indicator, const char* first, const char* second, double* values);

// One effect's terms of the f linear predictors, coefficients ordered by
// column and within a column by linear predictor: 0.
int32_t code_write_effect_terms(EngineContext* ctx, CodeWriterWork* work, int32_t zi,
                                int32_t effect, int32_t f, const double* coefficients);

// The predicted values: inverse links, level probabilities, the most likely
// level, the zero-inflation probability, residual and error; then the
// classification outputs of a multinomial response. Uses up the
// predicted-value names (the option record's array is cleared): 0.
int32_t code_write_predictions(EngineContext* ctx, CodeWriterWork* work);
// The classification outputs of a multinomial response of K levels: the
// most likely level (formatted and unformatted), the missing outputs of
// unusable observations, residuals per level and the error.
void code_write_class_outputs(EngineContext* ctx, CodeWriterWork* work, int32_t K);

// The whole program of one CODE statement into the route the statement
// opened: 0; 5 passed on; 11 on a bridge failure or a refused input; a
// status of 1012 or more when the response means cannot be made available.
int32_t code_write_program(EngineContext* ctx, CodeWriterWork* work);
int32_t code_write_program_generic(EngineContext* ctx, CodeWriterWork* work);
int32_t code_write_program_avx(EngineContext* ctx, CodeWriterWork* work);

// Whether the main model is indicator-coded: its full-rank coding flag is
// clear and no classification variable of its effects (directly or inside
// constructed effects) has a nonzero parameterization type.
bool code_indicator_coding(const ModelDescription* model);
// The main model and the zero-inflation model of the context (null when none).
ModelDescription* code_main_model(EngineContext* ctx);
ModelDescription* code_zi_model(EngineContext* ctx);
// The put format of a variable (formatted_length: the width of a formatted
// value without a format) into buffer (256 bytes): its length.
int32_t code_put_format(const VariableDescriptor* d, int32_t formatted_length, char* buffer);
// The width of a classification variable's level texts.
int32_t code_level_width(const struct ModelVariable* v);
