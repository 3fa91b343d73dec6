// Support routines of the constructed-effect definitions and the model-effect
// builder: a capped binomial coefficient, lookups and appends of model
// variables, list cleaning, a comparison of written effects and the
// check of which constructed effects may appear together in one effect.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// The largest count the definitions compute.
inline constexpr int32_t kCountCap = 2147483647;

// C(a, k), at most kCountCap.
int32_t binomial_capped(int32_t a, int32_t k);
// The index of the first classification variable carrying the variable
// number, or -1.
int32_t class_var_index(const ModelDescription* model, int32_t number);
// 1 when any of the numbers is that of a classification variable.
int32_t class_var_any(const ModelDescription* model, int32_t count, const int32_t* numbers);
// Appends the variable to the classification variables unless its number is 0
// or less or already present; the new record takes the description's
// formatted-width setting, offset and running total.
void class_var_append(HostDataSet* data_set, ModelDescription* model, int32_t count,
                      const int32_t* number);
// Maps the numbers to continuous-variable indices, appending the absent ones
// (numbers of 0 or less write no index). A number found or appended as numeric
// becomes 0; returns 1 when an appended variable is not numeric (its number
// stays), else 0.
int32_t cont_vars_append(HostDataSet* data_set, ModelDescription* model, int32_t count,
                         int32_t* numbers, int32_t* indices);
// Removes repeated values (and -1) in place, keeping first occurrences in
// order; returns the new count.
int32_t int_list_dedupe(int32_t* list, int32_t count);
// 1 when b is present and both have equal counts and entries in all four lists.
int32_t effect_spec_equal(const EffectSpec* a, const EffectSpec* b);
// 1 when some effect combines constructed effects in a way not allowed
// (messages 839/793-795, 174/40 unless quiet); 0 at once with skip set.
int32_t ce_interaction_check(ModelDescription* model, int32_t quiet, int32_t skip);

// The formatted width of a classification variable by the description's
// setting: -1 from the variable (its format's width, a character variable's
// length, else 12), 0 gives 16, else the setting.
int32_t definition_formatted_width(const ModelDescription* model,
                                   const VariableDescriptor& descriptor);
