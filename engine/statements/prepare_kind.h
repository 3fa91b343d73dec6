// Per-kind preparation of the fit quantities a statement needs, between its
// checks and its handler: parameters, covariance, fit information, and the
// per-effect denominator degrees of freedom the inference routines read; and
// the constructed-effect associations the containment tests use.
#pragma once

#include <cstdint>

#include "engine/fit/fit_quantities.h"

// DDF methods of the context.
inline constexpr int32_t kDdfInfinite = 1;
inline constexpr int32_t kDdfFromDenDF = 3;
inline constexpr int32_t kDdfFromDfData = 4;
inline constexpr int32_t kDdfFromDfDataSecondOrder = 5;

// 0 ready; the missing-quantity status (11 when the context has an item set
// or the input store has BY variables, else 5, which switches the kind off
// for the BY group); 5 for TEST on posterior samples. Kinds as the statement
// loop numbers them (1 TEST ... 9 SHOW).
int32_t stmt_prepare_kind(EngineContext* ctx, int32_t kind);

// 0 ready (or no effect with constructed members), 5 failed.
int32_t effect_association_prepare(EngineContext* ctx);
