// The messages of the EFFECTPLOT options (group 505): a refusal raises the
// worst status to 3000 and ends the step, a fatal refusal the same with 1012,
// a note is issued and the statement goes on.
#pragma once

#include <cstdint>

#include "engine/kernel/memory.h"
#include "host/engine_records.h"
#include "host/message_numbers.h"
#include "host/services.h"

// The worst status of a warning.
inline constexpr int32_t kEffectPlotWarning = 4;

// Raises the step's worst status and marks the BY group as noted.
inline void effectplot_raise_worst(EngineContext* ctx, int32_t status) {
  raise_worst(ctx, status);
  ctx->by_group_noted = 1;
}

template <class... A>
[[noreturn]] void effectplot_end_step(EngineContext* ctx, int32_t code, int32_t number, A... args) {
  effectplot_raise_worst(ctx, code);
  wqMessageIssue(kMessageGroupEngine, number, args...);
  wqErrorRaise(code, 0);
}

template <class... A>
[[noreturn]] void effectplot_refuse(EngineContext* ctx, int32_t number, A... args) {
  effectplot_end_step(ctx, kHostErrorStatement, number, args...);
}

template <class... A>
[[noreturn]] void effectplot_fatal(EngineContext* ctx, int32_t number, A... args) {
  effectplot_end_step(ctx, kHostErrorStoreOrOption, number, args...);
}

template <class... A>
void effectplot_note(EngineContext*, int32_t number, A... args) {
  wqMessageIssue(kMessageGroupEngine, number, args...);
}
