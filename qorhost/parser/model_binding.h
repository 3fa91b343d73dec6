// Binds the parsed statements of a procedure that builds its model from
// data to the variables of its data set: the variable names of CLASS and
// EFFECT statements become variable numbers, and the effects of the MODEL
// statement become written effects whose members are indices into the
// continuous and classification lists. The model builder reads the results
// from the option slots named here.
#pragma once

#include <cstdint>
#include <string>

#include "host/datasets.h"
#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"

namespace qor {

// Slots of the first statement node: the continuous variables (those the
// MODEL effects name that are neither classification variables nor EFFECT
// names, in order of first mention) and the classification variables (CLASS,
// repeated names once), both as lists of variable numbers.
inline constexpr int32_t kBoundContinuousSlot = 62;
inline constexpr int32_t kBoundClassSlot = 63;
// Slot of the MODEL node: one EffectSpec reference per written effect.
inline constexpr int32_t kBoundEffectsSlot = 61;

struct ModelBinding {
  StatementNode* model = nullptr;  // the MODEL statement; null when there is none
  std::string error;               // empty when every name was bound
};

// Binds the statements in place. EFFECT slots 3, 4, 23, 24 and 25 become
// lists of variable numbers. An effect naming an EFFECT statement refers to
// it as a constructed effect (crossed member -10000000 - its number among the
// EFFECT statements). A name that is no variable of the data set, a nesting
// member that is not a classification variable, or an EFFECT name nested or
// repeated gives an error text; the records come from allocate.
ModelBinding bind_model_statements(StatementNode* first, HostDataSet* data_set,
                                   const parser::ZeroedAllocator& allocate);

}  // namespace qor
