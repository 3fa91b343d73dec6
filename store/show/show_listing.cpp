// The program listing of a stored model: its line width from the step's SHOW
// statements, and the entry the store-section request calls.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/statements/statements.h"
#include "host/services.h"
#include "store/show/show_work.h"

int32_t show_program_width() {
  int32_t width = 0;
  for (const StatementNode* s = stmt_list_first(); s != nullptr; s = s->next) {
    if (std::memcmp(s->keyword, "SHOW", 4) != 0) continue;
    const StatementOptionSlot* slot = stmt_slot(s, 3);
    if (slot == nullptr || slot->present == 0) continue;
    width = std::max(width, static_cast<int32_t>(std::trunc(slot->value)));
  }
  return width == 0 ? 60 : width;
}

// Reading the member "Program" needs the item store's read services, which
// the store layer does not offer yet: the listing says so instead of
// pretending there is nothing to list.
int32_t show_emit_store_info(EngineContext* ctx, OutputTable*, ShowWork*) {
  if (ctx->model == nullptr || ctx->model->in_store == nullptr) return 0;
  wqMessageIssue(kMessageGroupEngine, kMsgRoutineNotAvailable,
                 "The program listing of an item store");
  ctx->by_group_noted = 1;
  return 0;
}
