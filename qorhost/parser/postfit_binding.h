// Binds the effect lists of post-fit statements to the effects of a model.
//
// The parser leaves every effect list of a post-fit statement (TEST, LSMEANS,
// SLICE, ESTIMATE, LSMESTIMATE, EFFECTPLOT) as the texts written. Before the
// engine runs the statements, the procedure turns each such list into a list
// of EffectSpec references numbered as the model's own effects are: a
// continuous member by its place among the model's continuous variables, a
// classification member by its place among the classification variables, a
// constructed effect k as kEffectRefConstructedBase - k. An effect written
// with its members in another order than the model's (tension*wool for the
// model's wool*tension) takes the model effect's EffectSpec. A text that
// names something the model does not have gives an EffectSpec that matches
// no model effect and keeps the text as its name, so that the statement can
// say which effect it did not find.
#pragma once

#include "design/design_records.h"
#include "host/statements.h"
#include "qorhost/parser/statement_parser.h"

namespace qor {

// The EffectSpec of one written effect ("A*B(C)", "Intercept") against a
// model; the records come from allocate. Null only when allocate fails. A
// model read from a store keeps its effects' EffectSpecs apart from the
// effects (stored_specs, one per effect, null where none was stored; null for
// a model whose effects carry their own): an EffectSpec bound to such an
// effect carries the effect's name, by which the statements find it.
EffectSpec* bind_effect_text(const std::string& text, const ModelDescription* model,
                             EffectSpec* const* stored_specs,
                             const parser::ZeroedAllocator& allocate);

// Turns the effect-list slots of every post-fit statement of the chain into
// EffectSpec lists (slot kind kSlotEffectSpecs: the count, then one EffectSpec
// reference per effect, in the order written). Slots already bound are left
// as they are, so a procedure may call this once per model. The memory comes
// from allocate, so the statements may rewrite their slots. False when memory
// ran out (the slots bound so far stay bound).
bool bind_postfit_statements(StatementNode* first, const ModelDescription* model,
                             EffectSpec* const* stored_specs,
                             const parser::ZeroedAllocator& allocate);

}  // namespace qor
