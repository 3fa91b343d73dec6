// The program listing of a stored model: its line width from the step's SHOW
// statements, and the entry the store-section request calls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "store/item_store_handle.h"
#include "store/show/show_work.h"
#include "store/store_io.h"

int32_t show_program_width() {
  int32_t width = 0;
  for (const StatementNode* s = stmt_list_first(); s != nullptr; s = s->next) {
    if (std::memcmp(s->keyword, "SHOW", 4) != 0) continue;
    const StatementOptionSlot* slot = stmt_slot(s, show_opt::kProgramWidthSlot);
    if (slot == nullptr || slot->present == 0) continue;
    width = std::max(width, static_cast<int32_t>(std::trunc(slot->value)));
  }
  return width == 0 ? 60 : width;
}

namespace {

// No source line the host keeps is longer: a longer stored length is damage.
constexpr int32_t kLongestStoredLine = 32767;

// Reads the stored lines of an open Program item: N, the longest length m,
// then per line its length and bytes; *longest is the longest line read.
// A count or length no program has, a line longer than m or fewer lines
// than N is damage: the problem is returned (null for a sound member).
const char* read_program(StoreItem* item, std::vector<std::string>* lines, int32_t* longest) {
  int32_t n = 0;
  int32_t m = 0;
  if (wqItemStoreRead(item, "i", &n) != 0 || wqItemStoreRead(item, "i", &m) != 0) {
    return "holds no line count or longest length";
  }
  if (n < 0 || m < 0 || m > kLongestStoredLine) {
    return "gives a line count or longest length no program has";
  }
  *longest = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t h = 0;
    if (wqItemStoreRead(item, "i", &h) != 0) return "holds fewer lines than it counts";
    if (h < 0 || h > m) return "holds a line longer than its longest length";
    *longest = std::max(*longest, h);
    std::string line(static_cast<size_t>(h), ' ');
    if (h > 0 && wqItemStoreRead(item, "*b", h, line.data()) != 0) {
      return "holds fewer lines than it counts";
    }
    lines->push_back(std::move(line));
  }
  return nullptr;
}

}  // namespace

int32_t show_emit_store_info(EngineContext* ctx, OutputTable* table, ShowWork* work) {
  ItemStoreHandle* store = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  if (store == nullptr) return 0;
  HostPool* pool = nullptr;
  HostTask* task = host_current_task();
  if (wqPoolCreate(&pool, nullptr, 1024, kPoolEngine,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      pool == nullptr) {
    return 1;
  }
  if (work == nullptr) {
    work = engine_alloc_record<ShowWork>(ctx, pool, kAllocZeroed);
    work->all = 1;
    work->program_width = show_program_width();
  }
  // A width the rows cannot be cut to is taken as the narrowest that holds
  // the "..." of a cut row.
  const int32_t width = std::max(work->program_width, 3);
  if (table == nullptr) {
    table = engine_alloc_record<OutputTable>(ctx, pool, kAllocZeroed);
    const CallerInfo* caller = ctx->caller;
    if (caller != nullptr && caller->output != nullptr && caller->path_prefix_length > 0 &&
        caller->procedure_name_length > 0) {
      table->parent = caller->output;
      HostString* prefix =
          wqStringFormat("%*s", 3, caller->path_prefix_length, caller->path_prefix);
      HostString* name =
          wqStringFormat("%*s", 3, caller->procedure_name_length, caller->procedure_name);
      table->path = wqStringFormat("%k.%k", -1, prefix, name);
      if (store->by_var_count > 0) table->by_context = ctx;
    }
  }
  int32_t result = 0;
  StoreItem* item = nullptr;
  if (store->open_mode != kStoreModeRead && store_open(store, kStoreModeRead) != 0) {
    result = 3;
  } else if (wqItemStoreOpen(store->root, &item, "Program", 7, nullptr, kStoreKindItem,
                             kStoreAccessRead, nullptr) != 0) {
    item = nullptr;
    if (work->all == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgShowNoProgram, store->name_length, store->full_name);
      ctx->by_group_noted = 1;
    }
  } else {
    std::vector<std::string> lines;
    int32_t longest = 0;
    if (const char* problem = read_program(item, &lines, &longest); problem != nullptr) {
      // The member is closed and the listing's pool released before the
      // damage ends the step.
      wqItemStoreClose(item, kStoreCloseKeep);
      wqPoolDestroy(pool);
      store_damaged(store, "Program", problem);
    } else {
      // The row holds a prefix and the longest line, and is blanked to the
      // listing width; the copy a wrapped row is cut from holds the same.
      const size_t size = static_cast<size_t>(std::max(longest + 4, width)) + 1;
      std::vector<char> row(size, ' ');
      std::vector<char> copy(size, ' ');
      outtab_define(table, wqStringFromMessage(kMessageGroupEngine, kMsgShowProgram), nullptr, 0,
                    "Program", 0);
      outtab_add_char_column(table, width, row.data(), kMsgShowDescr, "Descr");
      outtab_end_columns(table);
      if (table->path != nullptr) {
        outtab_set_template(
            table, nullptr,
            wqStringFormat("%k.%k", -1, table->path, wqStringFromText("StoreInfo", 9)));
      }
      std::vector<const char*> texts;
      std::vector<int32_t> lengths;
      for (const std::string& l : lines) {
        texts.push_back(l.data());
        lengths.push_back(static_cast<int32_t>(l.size()));
      }
      show_program_rows(table, row.data(), copy.data(), texts.data(), lengths.data(),
                        static_cast<int32_t>(lines.size()), width);
      outtab_close(table);
    }
  }
  if (item != nullptr) wqItemStoreClose(item, kStoreCloseKeep);
  wqPoolDestroy(pool);
  return result;
}
