// The information tables of an item store: InStoreInfo and OutStoreInfo, a
// description and a value per row, collected into a row list in a pool of
// the handle and then written as one table; and ByVarInfo, one row per
// stored BY group with its BY values.
#include "store/store_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/item_set.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "host/missing.h"
#include "store/by_groups.h"
#include "store/store_io.h"

namespace {

// Messages of the rows, the table labels and the column labels.
enum InfoMessage : int32_t {
  kMsgStoreName = 8,
  kMsgCreatedBy = 9,
  kMsgDateCreated = 10,
  kMsgClassVariable = 11,
  kMsgParameterCount = 12,
  kMsgLowerBoundCount = 13,
  kMsgCovarianceSize = 14,
  kMsgUpperBoundCount = 17,
  kMsgCreatedFrom = 30,
  kMsgLevelCount = 31,
  kMsgLevels = 32,
  kMsgCrossproductSize = 33,
  kMsgEffects = 34,
  kMsgModelColumns = 35,
  kMsgByVariables = 56,
  kMsgInStoreInfo = 64,
  kMsgOutStoreInfo = 65,
  kMsgDescr = 66,
  kMsgValue = 67,
  kMsgCholeskySize = 873,
  kMsgNoByVariables = 819,
  kMsgByVarInfo = 820,
  kMsgByIndex = 821,
};

// A value text stops before passing this many characters, "..." ending it.
constexpr int32_t kValueLimit = 100;
// Display widths of the two columns are capped at this.
constexpr int32_t kShownWidthCap = 41;
constexpr int32_t kDatetimeWidth = 18;
// The host format code of a format looked up by name for a value.
constexpr int32_t kFormatLookupCode = 70;

// The text without its leading and trailing blanks.
std::string trimmed(const char* text, int32_t length) {
  int32_t begin = 0;
  int32_t end = std::max(length, 0);
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return std::string(text + begin, static_cast<size_t>(end - begin));
}

// Host string to std::string.
std::string host_text(HostString* s) {
  if (s == nullptr) return {};
  const int32_t n = std::max(wqStringLength(s), 0);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) wqStringCopyOut(s, out.data(), n);
  return out;
}

// The unformatted text of message 505/number.
std::string message_text(int32_t number) {
  return host_text(wqStringFromMessage(kMessageGroupEngine, number));
}

// The message text as a row description: the unformatted text up to its
// first conversion, without the blanks and colon before it.
std::string message_descr(int32_t number) {
  std::string t = message_text(number);
  if (const size_t p = t.find('%'); p != std::string::npos) t.resize(p);
  while (!t.empty() && (t.back() == ' ' || t.back() == ':')) t.pop_back();
  return t;
}

// The value of a row whose message reads "description: value" once
// formatted: the formatted text after its description.
std::string message_value(const std::string& descr, std::string formatted) {
  if (!descr.empty() && formatted.compare(0, descr.size(), descr) == 0) {
    size_t p = descr.size();
    while (p < formatted.size() && (formatted[p] == ':' || formatted[p] == ' ')) ++p;
    formatted.erase(0, p);
  }
  return formatted;
}

template <class... A>
std::string message_format(int32_t number, A... args) {
  return host_text(wqStringFromMessageArgs(kMessageGroupEngine, number, args...));
}

// Appends "text " to the list value unless that would pass the limit, when
// "..." ends it instead. False once the list is ended.
bool append_listed(std::string* value, const std::string& text, int32_t limit) {
  if (static_cast<int32_t>(value->size() + text.size() + 1) > limit) {
    *value += "...";
    return false;
  }
  *value += text;
  *value += ' ';
  return true;
}

// The row list under construction: rows are copies in the handle's
// info_pool.
class RowList {
 public:
  RowList(EngineContext* ctx, ItemStoreHandle* h) : ctx_(ctx), h_(h) {}

  StoreInfoRow* append(const std::string& descr, const std::string& value) {
    auto* row = engine_alloc_record<StoreInfoRow>(ctx_, h_->info_pool, kAllocZeroed);
    row->descr = copy(descr);
    row->descr_length = static_cast<int32_t>(descr.size());
    row->value = copy(value);
    row->value_length = static_cast<int32_t>(value.size());
    link(row);
    return row;
  }
  // The first row's value is the handle's own full name.
  void append_name(const std::string& descr) {
    auto* row = engine_alloc_record<StoreInfoRow>(ctx_, h_->info_pool, kAllocZeroed);
    row->descr = copy(descr);
    row->descr_length = static_cast<int32_t>(descr.size());
    row->value = h_->full_name;
    row->value_length = std::clamp(h_->name_length, 0, int32_t{sizeof h_->full_name});
    link(row);
  }
  void set_value(StoreInfoRow* row, const std::string& value) {
    row->value = copy(value);
    row->value_length = static_cast<int32_t>(value.size());
  }

 private:
  char* copy(const std::string& s) {
    auto* p = static_cast<char*>(
        engine_alloc(ctx_, h_->info_pool, static_cast<int64_t>(s.size()) + 1, kAllocUninit));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
  }
  void link(StoreInfoRow* row) {
    if (last_ == nullptr) {
      h_->info_rows = row;
    } else {
      last_->next = row;
    }
    last_ = row;
  }

  EngineContext* ctx_;
  ItemStoreHandle* h_;
  StoreInfoRow* last_ = nullptr;
};

// A counted text of a root item ("i" n, "*b" n bytes), when it reads and
// fits the handle's scratch buffer.
bool read_root_text(ItemStoreHandle* h, const char* name, std::string* out) {
  StoreItem* item = nullptr;
  if (st_open(h->root, &item, name, kStoreKindItem, kStoreAccessRead) != 0) return false;
  int32_t n = -1;
  bool ok = wqItemStoreRead(item, "i", &n) == 0 && n >= 0 && n <= h->scratch_size;
  if (ok && n > 0) ok = wqItemStoreRead(item, "*b", n, h->scratch) == 0;
  if (ok) out->assign(h->scratch, static_cast<size_t>(n));
  st_close(item, 0);
  return ok;
}

bool entry_is(const StoreDirEntry& e, const char* name) {
  return e.name_length == std::strlen(name) && std::memcmp(e.name, name, e.name_length) == 0;
}

// When the store's root members were made: the time stamp of its first
// CreatedBy or CreatedDS entry, shown with the host's DATETIME format.
void append_date(RowList* rows, ItemStoreHandle* h) {
  StoreDirEntry e{};
  while (wqItemStoreRead(h->root, "D", &e) == 0) {
    if (e.kind != kStoreKindItem || !(entry_is(e, "CreatedBy") || entry_is(e, "CreatedDS"))) {
      continue;
    }
    int32_t format = 0;
    char text[kDatetimeWidth + 1] = {};
    if (wqFormatLookup("DATETIME", 8, kFormatLookupCode, &format) == 0 &&
        wqNumberFormat(e.time_stamp, kDatetimeWidth, format, text) == 0) {
      rows->append(message_descr(kMsgDateCreated), trimmed(text, kDatetimeWidth));
    }
    return;
  }
}

// The stored BY variables, in the order of their Position items; a variable
// without a Position item comes after those with one, in stored order. A
// Position that does not read, is negative or repeats another is damage:
// named, and the step ends.
void append_by_variables(RowList* rows, ItemStoreHandle* h) {
  StoreItem* dir = nullptr;
  if (st_open(h->root, &dir, "ByVars", kStoreKindDirectory, kStoreAccessRead) != 0) return;
  std::vector<std::pair<int64_t, std::string>> vars;
  std::vector<int32_t> positions;
  std::string damaged;
  StoreDirEntry e{};
  while (damaged.empty() && wqItemStoreRead(dir, "D", &e) == 0) {
    int64_t position = INT32_MAX + static_cast<int64_t>(vars.size());
    StoreItem* var = nullptr;
    if (st_open_n(dir, &var, e.name, e.name_length, kStoreKindDirectory, kStoreAccessRead) == 0) {
      StoreItem* item = nullptr;
      if (st_open(var, &item, "Position", kStoreKindItem, kStoreAccessRead) == 0) {
        int32_t p = -1;
        if (wqItemStoreRead(item, "i", &p) != 0 || p < 0 ||
            std::find(positions.begin(), positions.end(), p) != positions.end()) {
          damaged = "ByVars/" + std::string(e.name, e.name_length) + "/Position";
        }
        positions.push_back(p);
        position = p;
      }
      st_close(item, 0);
      st_close(var, 0);
    }
    vars.emplace_back(position, std::string(e.name, e.name_length));
  }
  st_close(dir, 0);
  if (!damaged.empty())
    store_damaged(h, damaged.c_str(), "gives a position no stored BY variable has");
  std::stable_sort(vars.begin(), vars.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The writer makes the directory for every store: without an entry the
  // store has no BY variables to list.
  if (vars.empty()) return;
  std::string value;
  for (const auto& [position, name] : vars) {
    if (!append_listed(&value, name, kValueLimit)) break;
  }
  rows->append(message_descr(kMsgByVariables), value);
}

// One classification variable: its row, and the row of its levels.
void append_class_variable(RowList* rows, ItemStoreHandle* h, StoreItem* listing,
                           const StoreDirEntry& e, int32_t unformatted_length) {
  StoreItem* entry = nullptr;
  if (st_open_n(listing, &entry, e.name, e.name_length, kStoreKindDirectory, kStoreAccessRead) !=
      0) {
    return;
  }
  StoreItem* item = nullptr;
  VarInfoRecord info{};
  int32_t size = 0;
  const bool have = st_open(entry, &item, "VarInfo", kStoreKindItem, kStoreAccessRead) == 0 &&
                    wqItemStoreRead(item, "i", &size) == 0 && size == kVarInfoSize &&
                    wqItemStoreRead(item, "*b", kVarInfoSize, &info) == 0;
  st_close(item, 0);
  if (have) {
    // The entry is named "<variable>.<index>": the rows name the variable.
    int32_t name_length = e.name_length;
    for (int32_t k = name_length - 1; k > 0; --k) {
      if (e.name[k] == '.') {
        name_length = k;
        break;
      }
      if (e.name[k] < '0' || e.name[k] > '9') break;
    }
    StoreInfoRow* var_row =
        rows->append(message_format(kMsgClassVariable, name_length, e.name),
                     message_format(kMsgLevelCount, info.level_count, name_length, e.name));
    if (st_open(entry, &item, "Levels", kStoreKindItem, kStoreAccessRead) == 0) {
      const int32_t width = info.level_width;
      std::string value;
      int32_t read = 0;
      int32_t stored = 0;
      if (width > 0 && width <= h->scratch_size && wqItemStoreRead(item, "i", &stored) == 0) {
        char signature[16];
        std::snprintf(signature, sizeof signature, "%db", width);
        bool open = true;
        for (int32_t l = 0; l < info.level_count && open; ++l) {
          if (wqItemStoreRead(item, signature, h->scratch) != 0) break;
          if (read++ == 0) {
            rows->append(
                std::string(static_cast<size_t>(std::max(unformatted_length - 3, 0)), ' ') +
                    message_text(kMsgLevels),
                std::string());
          }
          open = append_listed(
              &value,
              std::string(h->scratch, static_cast<size_t>(text_trimmed_length(h->scratch, width))),
              kValueLimit);
        }
      }
      if (read > 0) {
        // The levels row is the last one appended.
        StoreInfoRow* levels_row = var_row->next;
        rows->set_value(levels_row, value);
      } else {
        const int32_t keep = std::clamp(unformatted_length - 6, 0, var_row->value_length);
        var_row->value_length = keep;
        var_row->value[keep] = '\0';
      }
      st_close(item, 0);
    }
  }
  st_close(entry, 0);
}

void append_class_variables(RowList* rows, ItemStoreHandle* h) {
  if (st_open(h->by_dir, &h->classvars_dir, "Classvars", kStoreKindDirectory, kStoreAccessRead) !=
      0) {
    return;
  }
  StoreItem* listing = nullptr;
  if (store_open_pass_dir(h, h->classvars_dir, &listing, kStoreAccessRead) == 0) {
    const auto unformatted_length = static_cast<int32_t>(message_text(kMsgLevelCount).size());
    StoreDirEntry e{};
    while (wqItemStoreRead(listing, "D", &e) == 0) {
      append_class_variable(rows, h, listing, e, unformatted_length);
    }
    if (listing != h->classvars_dir) st_close(listing, 0);
  }
  st_close(h->classvars_dir, 1);
}

// The effects (without the intercept) and the number of model columns.
void append_model(RowList* rows, ItemStoreHandle* h) {
  if (h->model_dir == nullptr && st_open(h->by_dir, &h->model_dir, "Model", kStoreKindDirectory,
                                         kStoreAccessRead, &h->model_instance) != 0) {
    h->model_dir = nullptr;
    return;
  }
  StoreItem* names = nullptr;
  if (st_open(h->model_dir, &names, "Names", kStoreKindItem, kStoreAccessRead) == 0) {
    std::string value;
    int32_t count = 0;
    if (wqItemStoreRead(names, "i", &count) == 0) {
      for (int32_t i = 0; i < count; ++i) {
        int32_t n = 0;
        if (wqItemStoreRead(names, "i", &n) != 0 || n < 0 || n > h->scratch_size) break;
        if (n > 0 && wqItemStoreRead(names, "*c", n, h->scratch) != 0) break;
        const std::string name(h->scratch, static_cast<size_t>(n));
        if (name == "Intercept") continue;
        if (static_cast<int32_t>(value.size() + name.size() + 1) > h->scratch_size - 3) {
          value += "...";
          break;
        }
        if (!value.empty()) value += ' ';
        value += name;
      }
    }
    st_close(names, 0);
    rows->append(message_descr(kMsgEffects), value);

    StoreItem* effects = nullptr;
    if (st_open(h->model_dir, &effects, "Effects", kStoreKindDirectory, kStoreAccessRead) == 0) {
      int64_t columns = 0;
      StoreItem* listing = nullptr;
      if (store_open_pass_dir(h, effects, &listing, kStoreAccessRead) == 0) {
        StoreDirEntry e{};
        while (wqItemStoreRead(listing, "D", &e) == 0) columns += st_effect_column_span(listing, e);
        if (listing != effects) st_close(listing, 0);
      }
      st_close(effects, 0);
      rows->append(message_descr(kMsgModelColumns), std::to_string(columns));
    }
  }
  st_close(h->model_dir, 0);
}

bool is_missing(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// The fit statistics of the store the engine reads, the ones not missing.
void append_fit_statistics(RowList* rows, EngineContext* ctx) {
  if (ctx->read_store == nullptr) return;
  FitInfoRecord record{};
  fit_info_reset(&record);
  if (store_io_fit_info(ctx, &record, kStoreModeRead) != 0) return;
  constexpr std::pair<int, int32_t> kShown[] = {{0, 36}, {1, 37},  {2, 38}, {3, 39},
                                                {4, 40}, {12, 42}, {5, 41}};
  for (const auto& [index, message] : kShown) {
    const double v = record.values[index];
    if (is_missing(v)) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%-6g", v);
    rows->append(message_descr(message), text);
  }
}

// The sizes of the stored parameter and matrix members.
void append_member_sizes(RowList* rows, EngineContext* ctx) {
  constexpr std::pair<int32_t, int32_t> kMembers[] = {
      {kMemberParameters, kMsgParameterCount},   {kMemberLowerBounds, kMsgLowerBoundCount},
      {kMemberUpperBounds, kMsgUpperBoundCount}, {kMemberCovariance, kMsgCovarianceSize},
      {kMemberXpX, kMsgCrossproductSize},        {kMemberXpXChol, kMsgCholeskySize}};
  for (const auto& [code, message] : kMembers) {
    ItemRequest query{};
    query.op = kItemOpQuery;
    query.code = static_cast<uint32_t>(code);
    store_query_member(ctx, &query);
    if (query.found == 0) continue;
    const bool counted =
        code == kMemberParameters || code == kMemberLowerBounds || code == kMemberUpperBounds;
    const std::string descr = message_descr(message);
    rows->append(descr, counted ? std::to_string(query.count)
                                : message_value(descr, message_format(message, query.count)));
  }
}

}  // namespace

int32_t store_collect_info(EngineContext* ctx, ItemStoreHandle* h) {
  if (h == nullptr) return 0;
  HostTask* task = host_current_task();
  h->info_rows = nullptr;
  if (wqPoolCreate(&h->info_pool, nullptr, 1024, kPoolInfo,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      h->info_pool == nullptr) {
    h->info_pool = nullptr;
    return 3;
  }
  RowList rows(ctx, h);
  rows.append_name(message_descr(kMsgStoreName));
  if (h->root == nullptr) return 0;
  std::string text;
  if (read_root_text(h, "CreatedDS", &text)) rows.append(message_descr(kMsgCreatedFrom), text);
  if (read_root_text(h, "CreatedBy", &text)) rows.append(message_descr(kMsgCreatedBy), text);
  append_date(&rows, h);
  append_by_variables(&rows, h);
  if (h->by_dir != nullptr) {
    append_class_variables(&rows, h);
    append_model(&rows, h);
  }
  append_fit_statistics(&rows, ctx);
  append_member_sizes(&rows, ctx);
  return 0;
}

int32_t store_emit_info_table(EngineContext* ctx, ItemStoreHandle* h) {
  FittedModel* fm = ctx->model;
  OutputObject* output = ctx->caller != nullptr ? ctx->caller->output : nullptr;
  if (output == nullptr || fm == nullptr || h == nullptr ||
      (h != fm->in_store && h != fm->out_store)) {
    return 4;
  }
  const bool input = h == fm->in_store;
  // A table whose rows cannot be collected (no pool for them) is not left
  // out in silence: the status says so.
  const int32_t collected = store_collect_info(ctx, h);
  if (collected == 0 && h->info_pool != nullptr) {
    int32_t a = 0;
    int32_t b = 0;
    for (const StoreInfoRow* r = h->info_rows; r != nullptr; r = r->next) {
      a = std::max(a, r->value_length);
      b = std::max(b, r->descr_length);
    }
    auto* buffers = static_cast<char*>(
        engine_alloc(ctx, h->info_pool, static_cast<int64_t>(a) + b + 2, kAllocUninit));
    char* descr = buffers;
    char* value = buffers + b + 1;
    OutputTable table{};
    table.parent = output;
    const int32_t label = input ? kMsgInStoreInfo : kMsgOutStoreInfo;
    outtab_define(&table, nullptr, nullptr, label, input ? "InStoreInfo" : "OutStoreInfo", 0);
    outtab_add_char_column(&table, b, descr, kMsgDescr, "Descr");
    outtab_add_char_column(&table, a, value, kMsgValue, "Value");
    outtab_set_dynamic_int(&table, "leftwidth", std::min(b, kShownWidthCap));
    outtab_set_dynamic_int(&table, "rightwidth", std::min(a, kShownWidthCap));
    outtab_end_columns(&table);
    outtab_set_template(&table, "Stat.PQT.StoreInfo", nullptr);
    for (const StoreInfoRow* r = h->info_rows; r != nullptr; r = r->next) {
      std::memset(descr, ' ', static_cast<size_t>(b));
      std::memset(value, ' ', static_cast<size_t>(a));
      std::memcpy(descr, r->descr, static_cast<size_t>(r->descr_length));
      descr[r->descr_length] = '\0';
      std::memcpy(value, r->value, static_cast<size_t>(r->value_length));
      value[r->value_length] = '\0';
      outtab_emit_row(&table);
    }
    outtab_close(&table);
  }
  if (h->info_pool != nullptr) wqPoolDestroy(h->info_pool);
  h->info_pool = nullptr;
  h->info_rows = nullptr;
  return collected;
}

int32_t store_emit_by_var_table(EngineContext* ctx) {
  ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  OutputObject* output = ctx->caller != nullptr ? ctx->caller->output : nullptr;
  if (in == nullptr || output == nullptr) return 0;
  const int32_t n = ctx->by_var_count;
  if (n == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgNoByVariables, in->name_length, in->full_name);
    ctx->by_group_noted = 1;
    return 0;
  }
  // Closes the current BY-group directory; false after a failure (reported
  // by the status rule, which raises the store's worst status).
  auto close_group = [in]() {
    const int32_t s = st_close(in->by_dir, 1);
    in->by_dir = nullptr;
    if (s != 0) store_status_rule(in, s);
    return s == 0;
  };
  if (in->by_number > 0 && in->by_dir != nullptr) {
    if (!close_group()) {
      in->by_number = 0;
      return 0;
    }
  }
  in->by_dir = nullptr;
  auto open_group = [in](int32_t b) {
    in->by_number = b;
    char name[32];
    std::snprintf(name, sizeof name, "By.%d", b);
    return st_open(in->root, &in->by_dir, name, kStoreKindDirectory, kStoreAccessRead) == 0;
  };
  // First pass: the longest length of every value slot over the groups.
  std::vector<int32_t> widths(static_cast<size_t>(2 * n), 0);
  int32_t status = 0;
  for (int32_t b = 1; open_group(b); ++b) {
    status = store_read_by_values(ctx);
    for (int32_t k = 0; k < 2 * n && ctx->by_value_lengths != nullptr; ++k) {
      const auto shown = static_cast<int32_t>(
          trimmed(ctx->by_buffer + ctx->by_value_offsets[k], ctx->by_value_lengths[k]).size());
      widths[static_cast<size_t>(k)] = std::max(widths[static_cast<size_t>(k)], shown);
    }
    st_close(in->by_dir, 1);
  }
  in->by_dir = nullptr;

  double index = 0;
  OutputTable table{};
  table.parent = output;
  outtab_define(&table, nullptr, nullptr, kMsgByVarInfo, "ByVarInfo", 0);
  if (table.table != nullptr) {
    OutputAttribute a[] = {
        outattr::integer(kKeyColumnType, kColumnDouble),
        outattr::integer(kKeyDecimals, 99),
        outattr::integer(kKeyFormatWidth, 4),
        outattr::address(kKeyValueAddress, &index),
        outattr::string(kKeyLabel, wqStringFromMessage(kMessageGroupEngine, kMsgByIndex)),
        outattr::string(kKeyName, wqStringFromText("Index", 5)),
        outattr::string(kKeyTemplate, wqStringFromText("ByVar", 5)),
    };
    status_check_or_abort(object_call_method(table.table, nullptr, kMethodDefineColumn, 7, a));
  }
  for (int32_t k = 0; k < n && ctx->by_buffer != nullptr; ++k) {
    const VariableDescriptor* v = ctx->by_vars != nullptr ? ctx->by_vars[k] : nullptr;
    if (v == nullptr) continue;
    // The widest value of the slot over every stored group: a column as
    // wide as the last group's value would cut longer ones.
    const int32_t slot = v->type == kVarNumeric ? 2 * k + 1 : 2 * k;
    outtab_add_var_column(&table, ctx->by_buffer + ctx->by_value_offsets[2 * k], v,
                          std::max(widths[static_cast<size_t>(slot)], 1), "ByVar", 0);
  }
  outtab_end_columns(&table);
  outtab_set_template(&table, "Stat.PQT.ByVars", nullptr);
  index = 1.0;
  for (int32_t b = 1; open_group(b); ++b) {
    status = store_read_by_values(ctx);
    outtab_emit_row(&table);
    if (!close_group()) break;
    index += 1.0;
  }
  outtab_close(&table);
  if (in->by_dir != nullptr) st_close(in->by_dir, 1);
  in->by_dir = nullptr;
  in->by_number = 0;
  return status;
}
