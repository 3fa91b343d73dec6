// What the SHOW tables share, and the entry through which SHOW asks for a
// fit quantity.
#include <algorithm>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "host/services.h"
#include "store/item_store_handle.h"
#include "store/show/show_internal.h"

namespace {

// Length of a NUL-terminated name without its trailing blanks.
int32_t trimmed_length(const char* s) {
  if (s == nullptr) return 0;
  auto n = static_cast<int32_t>(std::strlen(s));
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int32_t show_available_flag(int32_t code) {
  switch (code) {
    case 7:
      return 0;
    case 3:
      return 1;
    case 6:
      return 2;
    case 9:
      return 3;
    case 11:
      return 4;
    case 18:
      return 5;
    case 12:
      return 6;
    case 13:
      return 7;
    case 14:
      return 8;
    case 15:
      return 9;
    case 25:
      return 10;
    case 16:
      return 11;
    case 8:
      return 12;
    case 22:
      return 13;
    case 24:
      return 14;
    case 21:
      return 15;
    case 26:
      return 16;
    default:
      return -1;
  }
}

// SHOW obtains its quantities through the fit-quantity provider, which
// looks in the fitted model, then in the store, then derives them (and,
// with data, computes them by a pass over the input data).
int32_t show_quantity_ensure(EngineContext* ctx, int32_t code, int32_t data) {
  return fit_quantity_ensure(ctx, code, data != 0) == 0 ? 0 : kShowMissing;
}

namespace show_detail {

void note_with_store(EngineContext* ctx, int32_t number) {
  const ItemStoreHandle* s = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  if (s == nullptr) return;
  const auto n = static_cast<int32_t>(strnlen(s->full_name, sizeof(s->full_name)));
  wqMessageIssue(kMessageGroupEngine, number, n, s->full_name);
  ctx->by_group_noted = 1;
}

void set_template(EngineContext* ctx, const char* word) {
  OutputTable* t = ctx->analysis->out_table;
  HostString* w = wqStringFromText(word, static_cast<int32_t>(std::strlen(word)));
  outtab_set_template(t, nullptr, wqStringFormat("%k.%k", -1, t->path, w));
}

void add_label_columns(EngineContext* ctx, ShowWork* w, bool varid) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  const bool stored = md != nullptr && ((as->use_parm_names != 0 && md->parm_names != nullptr) ||
                                        (as->use_parm_labels != 0 && md->parm_labels != nullptr));
  if (stored) {
    outtab_add_char_column(t, as->stored_name_width, as->label_buffer, kMsgShowParameter,
                           "Parameter");
  } else {
    outtab_add_char_column(t, as->row_label_width, as->label_buffer, kMsgShowEffect, "Effect");
  }
  if (varid && as->response_kind != kResponseOneSet) outtab_add_varid_column(as);
  if (w->ce_flags != nullptr && md != nullptr) {
    // One column per flagged constructed effect; hidden (print flag 0) when
    // the rows are labelled by stored names.
    for (int32_t i = 0; i < md->constructed_count; ++i) {
      if (w->ce_flags[i] == 0) continue;
      const ConstructedEffectVar& ce = md->constructed[i];
      outtab_add_ce_column(t, as->ce_text + static_cast<int64_t>(i) * as->ce_label_width, ce.name,
                           ce.nameLength, ce.labelWidth, stored ? &w->ce_prt[i] : nullptr);
    }
  }
  if (w->class_flags != nullptr) {
    if (stored) {
      outtab_add_class_columns_flagged(as, w->class_flags, w->class_prt, as->class_text,
                                       as->class_values);
    } else {
      outtab_add_class_columns(as, w->class_flags, as->class_text, as->class_values);
    }
  }
}

int32_t parm_header(const AnalysisState* as, int32_t u, const char* column_name, char* buf,
                    int32_t size) {
  const ModelDescription* md = as->model_description;
  const char* text = column_name;
  // The name tables have column_count entries; a column beyond them keeps
  // its own name.
  const bool in_tables = md != nullptr && u >= 0 && u < md->column_count;
  if (as->use_parm_names != 0 && in_tables) {
    const char* label = md->parm_labels != nullptr ? md->parm_labels[u] : nullptr;
    if (trimmed_length(label) > 0) {
      text = label;
    } else if (md->parm_names != nullptr) {
      const char* name = md->parm_names[u];
      if (trimmed_length(name) > 0) text = name;
    } else if (label != nullptr) {
      text = "";
    }
  }
  const int32_t n = std::min(trimmed_length(text), size);
  if (n > 0) std::memcpy(buf, text, static_cast<size_t>(n));
  return n;
}

bool intercept_position(const EngineContext* ctx, const AnalysisState* as, int32_t k, bool xpx) {
  const ModelDescription* md = as->model_description;
  if (ctx->separate_intercepts == 0 || md == nullptr || (md->model_flags[0] & 0x40) != 0) {
    return false;
  }
  if (k == 0) return true;
  if (xpx) return false;
  const int32_t c0 = std::max(1, as->response_levels - 1);
  return as->response_kind == kResponseCumulative && k < c0;
}

}  // namespace show_detail
