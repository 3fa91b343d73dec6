// Binds the parsed statements of a procedure that builds its model from
// data to the variables of its data set: the variable names of CLASS and
// EFFECT statements become variable numbers, and the effects of the MODEL
// statement become written effects whose members are indices into the
// continuous and classification lists. The model builder reads the results
// from the option slots named here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "design/design_records.h"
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

// The level settings of one classification variable, as its CLASS statement
// gives them (the options after the slash, overridden by those in
// parentheses after the variable).
struct ClassLevelSettings {
  int32_t coding = 0;               // coding type (0 with GLM coding)
  bool glm = true;                  // PARAM=GLM, given or by default
  int32_t order = 0;                // ORDER letter; 0 when not given
  int32_t descending = 0;           // 1 when DESCENDING is given
  int32_t reference_code = 0;       // -1 first, -2 last, -3 by text; 0 when not given
  const char* reference_text = "";  // the quoted level (NUL-terminated) for -3
  std::string param;                // the coding as written (its code), for messages
};

struct ModelBinding {
  StatementNode* model = nullptr;  // the MODEL statement; null when there is none
  std::string error;               // empty when every name was bound
  // One entry per classification variable, in the order of kBoundClassSlot.
  std::vector<ClassLevelSettings> classes;
  // Some variable has a coding other than GLM: the model is coded at full
  // rank (then every variable has one).
  bool full_rank = false;
};

// Gives the classification variables of a model description made from the
// bound statements (ce_define_effects) their ORDER letter, descending flag,
// reference level and coding type, where the CLASS statements give them.
void apply_class_settings(ModelDescription* model, const ModelBinding& binding);

// Binds the statements in place. EFFECT slots 3, 4, 23, 24 and 25 become
// lists of variable numbers. An effect naming an EFFECT statement refers to
// it as a constructed effect (crossed member -10000000 - its number among the
// EFFECT statements). A name that is no variable of the data set, a nesting
// member that is not a classification variable, or an EFFECT name nested or
// repeated gives an error text; the records come from allocate.
ModelBinding bind_model_statements(StatementNode* first, HostDataSet* data_set,
                                   const parser::ZeroedAllocator& allocate);

}  // namespace qor
