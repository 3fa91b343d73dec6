// The model's effects from the written effects of a model statement:
// member lists copied, "Intercept" in its canonical form, references to the
// caller's extra variables resolved, constructed effects separated and
// expanded over the records of split constructed effects, names built, the
// intercept added, and the level members of every effect listed.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/statements.h"
#include "modelbuild/definitions.h"

// Builds the effects from the written effects in the effects slot of the model
// statement's options (the slot's count is their number; its list holds one
// EffectSpec reference per written effect, in order). With a negative slot
// only the level members are made, over the description's effects. listed_cont
// is the number of listed continuous variables (before the extra ones).
// Returns 0.
int32_t model_effects_from_specs(ModelDescription* model, void* unused,
                                 const StatementOptions* options, int32_t effects_slot,
                                 int32_t listed_cont, int32_t no_intercept, int32_t full_rank);
// The effect's name from its members: continuous, constructed and crossed
// members joined by "*", nesting members in parentheses ("c*A(B)"), cut to the
// description's name-length limit.
void effect_name_build(ModelDescription* model, ModelEffect* effect);
// Copies the three member lists and the name ("Intercept" in its canonical
// form) of the written effect and refers to it; resolves no references.
void effect_from_spec_plain(ModelEffect* effect, EffectSpec* given);
