// BY groups of the item stores: the BY value buffer, the stored BY values,
// the BY line as a title line, and the step to the next BY group.
#include "store/by_groups.h"
#include "host/message_numbers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "design/design_records.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "host/binding.h"
#include "host/services.h"
#include "store/item_store_handle.h"
#include "store/store_io.h"

namespace {

// Moves a model's input and output item stores from one BY group to the next, with the BY values
// of the current group held in one buffer on the engine context. The input step opens the next
// numbered directory, has its stored values read into the buffer, applies the caller's filter and
// puts the BY line among the titles. The output step fills the buffer from the data set and writes
// a new group directory from it. Both rely on the offset and width arrays, which must be laid out
// before a value is read or written. Label widths and the BY line as a string are read separately.
constexpr int32_t kLineWidthOption = 4246;
constexpr int32_t kMethodTitlesChanged = 435;

// Rounds a width up to a multiple of 8 and takes a negative one as 0: 5 gives 8, 8 stays 8, 12
// gives 16. Slots sized this way keep each offset in the BY buffer a multiple of 8.
int32_t raise8(int32_t w) { return (std::max(w, 0) + 7) / 8 * 8; }

void* engine_alloc(EngineContext* ctx, int64_t bytes, int32_t flags) {
  void* p = pool_alloc(ctx->engine_pool, bytes, flags);
  ctx->last_allocation = p;
  if (p == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgEngineOutOfMemory, 0, 0);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  return p;
}

HostTask* task() { return host_current_task(); }

// Saves the host's title lines once, before the first BY line is placed.
void save_titles(EngineContext* ctx, ItemStoreHandle* h) {
  // A set title_list marks the titles as saved. Later groups must not save again, because by then
  // the list already holds a BY line.
  if (ctx->title_list != nullptr) return;
  HostTask* t = task();
  if (t == nullptr || t->task_pool == nullptr) return;
  int32_t count = 0;
  wqLineListCount(t->task_pool, &count, h->scratch, -1, 0);
  ctx->title_list = t->task_pool->title_lines;
  // A negative count is kept as 0; then no arrays are allocated and the loop below does not run.
  ctx->saved_title_count = std::max(count, 0);
  if (ctx->saved_title_count > 0) {
    ctx->saved_title_texts = static_cast<char**>(engine_alloc(
        ctx, static_cast<int64_t>(ctx->saved_title_count) * sizeof(char*), kAllocZeroed));
    ctx->saved_title_lengths = static_cast<int32_t*>(
        engine_alloc(ctx, static_cast<int64_t>(ctx->saved_title_count) * 4, kAllocZeroed));
  }
  for (int32_t j = 1; j <= ctx->saved_title_count; ++j) {
    int32_t length = 0;
    // The first call passes no buffer and only fetches the length; the second copies the text into
    // a block of exactly that size. Title lines count from 1, the saved arrays from 0.
    wqLineListGet(ctx->title_list, j, nullptr, &length);
    ctx->saved_title_lengths[j - 1] = length;
    if (length > 0) {
      ctx->saved_title_texts[j - 1] = static_cast<char*>(engine_alloc(ctx, length, kAllocUninit));
      wqLineListGet(ctx->title_list, j, ctx->saved_title_texts[j - 1], &length);
    }
  }
  // The line number is fixed once from the saved count, so the BY line of each group replaces that
  // of the group before instead of moving down the page.
  ctx->byline_title_number = byline_title_line(ctx->saved_title_count);
}

// Builds the BY line in a temporary buffer as wide as the title line, sets it as the title line
// chosen by save_titles, and then tells the caller's output object, if there is one, that the
// titles changed. It needs title_list and byline_title_number to be set already.
void place_byline(EngineContext* ctx, const char* text, int32_t length) {
  const int32_t width = wqOptionIntByNumber(kLineWidthOption);
  // Two columns go to the blanks around the text, so a width of 2 or less has no room for a single
  // character and the titles stay as they are.
  if (width <= 2) return;
  HostInterface* host = host_required("store_next_by_group");
  auto* line = static_cast<char*>(pool_alloc(host->default_pool, width, kAllocUninit));
  if (line == nullptr) {
    // A group without its BY line would print under the previous group's:
    // the step ends, naming the line it could not place.
    wqMessageIssue(kMessageGroupEngine, kMsgByLineOutOfMemory, length, text);
    wqErrorRaise(kHostErrorOutOfMemory, 0);
  }
  byline_place(line, width, text, length);
  wqLineListSet(ctx->title_list, ctx->byline_title_number, line, width);
  pool_free(host->default_pool, line);
  if (ctx->caller != nullptr && ctx->caller->output != nullptr) {
    object_call_method(ctx->caller->output, nullptr, kMethodTitlesChanged, 0, nullptr);
  }
}

// Reads NPass of the input store's BY-group directory (1 when absent); 0,
// or 6 after a failing close.
int32_t read_npass(ItemStoreHandle* in) {
  StoreItem* item = nullptr;
  if (wqItemStoreOpen(in->by_dir, &item, "NPass", 5, nullptr, kStoreKindItem, kStoreAccessRead,
                      nullptr) != 0) {
    in->pass_count = 1;
    return 0;
  }
  // An NPass that opens but cannot be read counts as 1, just like an absent one; only a failing
  // close makes the function return 6.
  if (wqItemStoreRead(item, "i", &in->pass_count) != 0) in->pass_count = 1;
  const int32_t s = wqItemStoreClose(item, kStoreCloseItem);
  if (s != 0) {
    store_status_rule(in, s);
    return 6;
  }
  return 0;
}

// The input part of the step to the next BY group.
int32_t next_input_group(EngineContext* ctx, ItemStoreHandle* in) {
  // The read pool belongs to the group being left, so it goes before anything of the next group is
  // opened.
  if (in->read_pool != nullptr) {
    wqPoolDestroy(in->read_pool);
    in->read_pool = nullptr;
  }
  int32_t close_status = 0;
  // Without BY variables the whole store is the one group. The first call makes by_dir stand for
  // the root; the next call finds by_dir set, closes it and ends the input. Both branches return
  // here, so the code further down runs only for stores with BY variables.
  if (in->by_var_count <= 0) {
    if (in->by_dir == nullptr) {
      in->by_number = 0;
      in->model_instance = 1;
      in->group_instance = in->group_number != 0 ? -1 : 0;
      in->pass_instance = in->pass_number != 0 ? -1 : 0;
      in->by_dir = in->root;
      return in->by_dir != nullptr ? read_npass(in) : 0;
    } else {
      close_status = wqItemStoreClose(in->by_dir, kStoreCloseKeep);
      // by_dir and root were the same directory, so the one close ends both and both pointers must
      // be cleared with it. On a further call root is null, by_dir stays null and 0 is returned.
      in->by_dir = nullptr;
      in->root = nullptr;
      in->model_dir = nullptr;
      if (close_status != 0) {
        store_status_rule(in, close_status);
        return 6;
      }
      return 0;
    }
  } else {
    if (in->by_number >= 1 && in->by_dir != nullptr) {
      close_status = wqItemStoreClose(in->by_dir, kStoreCloseItem);
      if (close_status != 0) store_status_rule(in, close_status);
      in->by_dir = nullptr;
      in->model_dir = nullptr;
    }
    // Without a root there is no further group. by_dir is left null, which is how the end of the
    // input shows, since the return value is 0 there as well.
    if (in->root == nullptr) return close_status != 0 ? 6 : 0;
    ++in->by_number;
    in->model_instance = 1;
    const int32_t n = wqTextFormat(in->scratch, in->scratch_size, "By.%d", in->by_number);
    // Groups are numbered without gaps from 1: after By.1 and By.2, a By.3 that does not open ends
    // the input. by_dir is then null, while by_number has already moved on to 3.
    if (wqItemStoreOpen(in->root, &in->by_dir, in->scratch, n, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr) != 0) {
      in->by_dir = nullptr;
      return close_status != 0 ? 6 : 0;
    }
  }
  if (const int32_t r = read_npass(in); r != 0) return r;
  StoreItem* item = nullptr;
  if (const int32_t m = wqItemStoreOpen(in->by_dir, &in->model_dir, "Model", 5, &in->model_instance,
                                        kStoreKindDirectory, kStoreAccessRead, nullptr);
      m != 0) {
    in->model_dir = nullptr;
    // A group without the model another group holds is damage, whichever
    // statement reads it: passed over with a note, its results would be
    // lost while the step ended as if it had none to give.
    st_require_as_in_other_groups(ctx, in, m, "Model");
  }
  // This must come before the filter, which is evaluated on the BY buffer that the call fills.
  if (const int32_t r = store_read_by_values(ctx); r != 0) return r;
  if (ctx->by_filter != nullptr && ctx->by_buffer != nullptr &&
      wqFilterEvaluate(static_cast<RowFilter*>(ctx->by_filter), ctx->by_buffer, in->scratch) == 0) {
    // The rejected group stays open as the current one, and its BY line has not touched the
    // titles. The next step closes it in the usual way.
    return 7;
  }
  // A quiet handle ends its step here: the values are read and filtered, but no title is changed
  // and no BY line compared.
  if (in->quiet != 0) return 0;
  save_titles(ctx, in);
  if (const int32_t b = wqItemStoreOpen(in->by_dir, &item, "Byline", 6, nullptr, kStoreKindItem,
                                        kStoreAccessRead, nullptr);
      b != 0) {
    st_require_as_in_other_groups(ctx, in, b, "Byline");
    return 0;
  }
  int32_t length = 0;
  int32_t s = wqItemStoreRead(item, "i", &length);
  // A stored length is outside input: the BY line is cut to the scratch buffer.
  if (s == 0) {
    length = std::clamp(length, 0, in->scratch_size);
    if (length > 0) s = wqItemStoreRead(item, "*c", length, in->scratch);
  }
  const int32_t c = wqItemStoreClose(item, kStoreCloseItem);
  // A wrong type or an early end of the item means that the stored text itself is damaged, so it
  // is named as such. Other failures go through the status rule below.
  if (s == kStoreStatusWrongType || s == kStoreStatusEndOfItem) {
    store_damaged(in, "Byline", st_damage_problem(s));
  }
  // The close status counts only when the reads went well, so the first failure is the one
  // reported.
  if (s == 0) s = c;
  if (s != 0) {
    store_status_rule(in, s);
    return 6;
  }
  if (ctx->title_list != nullptr) place_byline(ctx, in->scratch, length);
  if (in->data_set != nullptr) {
    const char* text = nullptr;
    const int32_t l2 = wqDataSetByLine(static_cast<HostDataSet*>(in->data_set), &text);
    // The lengths are compared first, so memcmp runs only when both texts have the same length and
    // cannot read past the shorter one.
    if (l2 != 0 && text != nullptr &&
        (l2 != length || std::memcmp(text, in->scratch, static_cast<size_t>(length)) != 0)) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoredByLineDiffers, in->name_length, in->full_name,
                     length, in->scratch, l2, text);
      ctx->by_group_noted = 1;
    }
  }
  return 0;
}

// Starts the next BY group directory of the output store. On the first call with a data set it
// describes the BY variables and builds a reader that fills the BY buffer; each call then settles
// the BY line and the group number, and writes Byline and ByValues. Returns 0, or 6 after a failed
// store call. A store without BY variables has nothing to do here.
int32_t next_output_group(EngineContext* ctx, ItemStoreHandle* out) {
  if (out->by_var_count <= 0) return 0;
  auto* ds = static_cast<HostDataSet*>(out->data_set);
  const int32_t n = out->by_var_count;
  if (ctx->by_reader == nullptr && ds != nullptr) {
    ctx->by_var_count = n;
    ctx->by_vars = static_cast<VariableDescriptor**>(
        engine_alloc(ctx, static_cast<int64_t>(n) * sizeof(VariableDescriptor*), kAllocZeroed));
    for (int32_t i = 0; i < n; ++i) {
      // The stored variable numbers can be negative; the describe, request and reader calls are
      // given the number without its sign.
      const int32_t number = std::abs(out->by_var_numbers[i]);
      auto* d = static_cast<VariableDescriptor*>(
          engine_alloc(ctx, static_cast<int64_t>(sizeof(VariableDescriptor)), kAllocZeroed));
      if (wqVarDescribe(ds, number, d) == 0) {
        wqVarsRequest(ds, kRequestFormatted, &number, 1);
        // A variable that cannot be described leaves a null at its place instead of closing the
        // gap, so variable i keeps slots 2i and 2i + 1 throughout.
        ctx->by_vars[i] = d;
      }
    }
    // The reader entries below take their offsets and widths from these arrays, and the arrays are
    // sized from by_vars, so the call has to stand between the two.
    store_alloc_by_buffers(ctx);
    DataSetReader* reader = nullptr;
    // Each BY variable is read twice, raw and formatted, which makes 2n entries.
    if (wqReaderCreate(ds, 2 * n, &reader) == 0 && reader != nullptr) {
      ctx->by_reader = reader;
      for (int32_t i = 0; i < n; ++i) {
        if (ctx->by_vars[i] == nullptr) continue;
        const int32_t number = std::abs(out->by_var_numbers[i]);
        wqReaderAddVar(reader, number, ctx->by_value_offsets[2 * i], 0, ctx->by_value_widths[2 * i],
                       kReaderRaw, nullptr, nullptr);
        wqReaderAddVar(reader, number, ctx->by_value_offsets[2 * i + 1], 0,
                       ctx->by_value_widths[2 * i + 1], kReaderFormatted, nullptr, nullptr);
      }
      wqReaderEnd(reader);
    }
  }
  FittedModel* model = ctx->model;
  const char* byline = "";
  int32_t byline_length = 0;
  int32_t group = 0;
  if (model->by_group_callback != nullptr) {
    // The callback decides the group number, and the handle's scratch buffer is then taken as its
    // BY line, so the buffer is looked at only after the call.
    group = model->by_group_callback(ctx);
    if (out->scratch != nullptr) {
      byline = out->scratch;
      // The search for the terminating zero stops at scratch_size, so a scratch buffer filled to
      // its end is still measured within its bounds.
      byline_length = static_cast<int32_t>(strnlen(out->scratch, out->scratch_size));
    }
  } else if (ds != nullptr) {
    if (ctx->by_reader != nullptr && ctx->by_buffer != nullptr) {
      wqReaderFill(static_cast<DataSetReader*>(ctx->by_reader), ctx->by_buffer);
    }
    const char* text = nullptr;
    byline_length = wqDataSetByLine(ds, &text);
    // A missing text becomes an empty string, so the write of Byline below always has a valid
    // pointer.
    byline = text != nullptr ? text : "";
    if (byline_length < 0) byline_length = 0;
  }
  int32_t s = 0;
  StoreItem* dir = nullptr;
  StoreItem* item = nullptr;
  StoreItem* values = nullptr;
  StoreItem* var_dir = nullptr;
  // Closes what is still open, inner items before the directories that hold them. This works
  // because each pointer is set to null as soon as its item has been closed on the normal path.
  // The group directory is not in the list: out->by_dir keeps it.
  auto fail = [&](int32_t status) {
    store_status_rule(out, status);
    for (StoreItem* open : {item, var_dir, values}) {
      if (open != nullptr) wqItemStoreClose(open, kStoreCloseKeep);
    }
    wqMessageIssue(kMessageGroupEngine, kMsgStoreByGroupWriteFailed, out->name_length,
                   out->full_name);
    ctx->by_group_noted = 1;
    wqErrorRaise(kHostErrorStoreMismatch, 0);
    return 6;
  };
  if (out->open_mode == kStoreModeRead) {
    // A store opened only for reading is opened again for update before the new group is written.
    s = store_open(out, kStoreModeUpdate);
    if (s != 0) return fail(s);
  }
  // by_dir can stand for the root itself, which must stay open because the new group directory is
  // created below it.
  if (out->by_number != -1 && out->by_dir != nullptr && out->by_dir != out->root) {
    wqItemStoreClose(out->by_dir, kStoreCloseKeep);
  }
  out->model_dir = nullptr;
  // Both -1 and 0 lead to group 1; after that the number grows by one for each group. A callback's
  // own group number replaces this count.
  out->by_number = out->by_number == -1 ? 1 : out->by_number + 1;
  if (model->by_group_callback != nullptr) out->by_number = group;
  out->model_instance = -1;
  out->group_instance = -1;
  out->by_dir = nullptr;
  out->group_number = 0;
  out->pass_count = 0;
  // The longest name is "By." with an 11-character negative number, 14 characters and a
  // terminating zero, which fits in 16.
  char name[16];
  const int32_t nl = wqTextFormat(name, static_cast<int32_t>(sizeof name), "By.%d", out->by_number);
  s = wqItemStoreOpen(out->root, &dir, name, nl, nullptr, kStoreKindDirectory, kStoreAccessWrite,
                      nullptr);
  if (s != 0) return fail(s);
  out->by_dir = dir;
  s = wqItemStoreOpen(dir, &item, "Byline", 6, nullptr, kStoreKindItem, kStoreAccessWrite, nullptr);
  if (s != 0) return fail(s);
  // The "*c" form puts the length before the characters; the input step reads it back as an "i"
  // and then the text.
  s = wqItemStoreWrite(item, "*c", byline_length, byline);
  if (s != 0) return fail(s);
  s = wqItemStoreClose(item, kStoreCloseItem);
  item = nullptr;
  if (s != 0) return fail(s);
  s = wqItemStoreOpen(dir, &values, "ByValues", 8, nullptr, kStoreKindDirectory, kStoreAccessWrite,
                      nullptr);
  if (s != 0) return fail(s);
  for (int32_t i = 0; i < ctx->by_var_count && ctx->by_vars != nullptr; ++i) {
    const VariableDescriptor* d = ctx->by_vars[i];
    // A variable that was not described, or has no name, gets no entry, since its name is the key
    // under which store_read_by_values finds it again.
    if (d == nullptr || d->name == nullptr || ctx->by_buffer == nullptr) continue;
    s = wqItemStoreOpen(values, &var_dir, d->name, d->name_length, nullptr, kStoreKindDirectory,
                        kStoreAccessWrite, nullptr);
    if (s != 0) return fail(s);
    s = wqItemStoreOpen(var_dir, &item, "Values", 6, nullptr, kStoreKindItem, kStoreAccessWrite,
                        nullptr);
    if (s == 0) {
      // The raw value goes first and the formatted text second, each at its full slot width. The
      // reader fills slots 2i and 2i + 1 in this same order, so the order is part of the store's
      // layout.
      s = wqItemStoreWrite(item, "*b", ctx->by_value_widths[2 * i],
                           ctx->by_buffer + ctx->by_value_offsets[2 * i]);
    }
    if (s == 0) {
      s = wqItemStoreWrite(item, "*b", ctx->by_value_widths[2 * i + 1],
                           ctx->by_buffer + ctx->by_value_offsets[2 * i + 1]);
    }
    if (s != 0) return fail(s);
    s = wqItemStoreClose(item, kStoreCloseItem);
    item = nullptr;
    if (s != 0) return fail(s);
    s = wqItemStoreClose(var_dir, kStoreCloseItem);
    var_dir = nullptr;
    if (s != 0) return fail(s);
  }
  s = wqItemStoreClose(values, kStoreCloseItem);
  values = nullptr;
  if (s != 0) return fail(s);
  return 0;
}

}  // namespace

int32_t byline_title_line(int32_t saved_title_count) {
  return saved_title_count < 9 ? saved_title_count + 2 : 9;
}

void byline_place(char* line, int32_t width, const char* text, int32_t length) {
  std::memset(line, ' ', static_cast<size_t>(width));
  // A BY line longer than the title line leaves room for its two blanks.
  length = std::clamp(length, 0, std::max(width - 2, 0));
  // For width 80 and length 10, o is 34: dashes in columns 0 to 33, a blank at 34, the text from
  // 35 to 44, a blank at 45 and dashes from 46 to 79. When the free space is odd, the extra dash
  // falls on the right.
  const int32_t o = (width - length) / 2 - 1;
  if (o > 0) std::memset(line, '-', static_cast<size_t>(o));
  // At full length, width - 2, o is 0: no dashes are drawn, and the text starts at column 1 with
  // one blank on each side.
  const int32_t at = std::max(o, 0) + 1;
  if (length > 0) std::memcpy(line + at, text, static_cast<size_t>(length));
  for (int32_t i = o + length + 2; i < width; ++i) line[i] = '-';
}

// A number without a format takes 8 and 12 bytes, a number with format width 6 takes 8 and 6, and
// a text of length 20 without a format takes 20 and 20. Rounding to multiples of 8 is left to the
// caller.
ByValueWidths by_value_widths(const VariableDescriptor& d) {
  ByValueWidths w{d.type == kVarNumeric ? 8 : d.length, 12};
  if (descriptor_has_format(d)) {
    w.formatted = d.format_width;
  } else if (d.type == kVarCharacter) {
    w.formatted = d.length;
  }
  return w;
}

int32_t store_alloc_by_buffers(EngineContext* ctx) {
  // The layout is built once. Both the input and the output step call this function, and whichever
  // comes second finds the arrays in place.
  if (ctx->by_value_offsets != nullptr) return 0;
  const int32_t n = ctx->by_var_count;
  if (n <= 0 || ctx->by_vars == nullptr) {
    if (ctx->by_buffer == nullptr) {
      // Without BY variables the buffer is a single zero byte, so by_buffer is not null, while
      // by_value_offsets stays null and a later call can still build the real layout.
      ctx->by_buffer = static_cast<char*>(engine_alloc(ctx, 1, kAllocZeroed));
    }
    return 0;
  }
  ctx->by_value_offsets = static_cast<int32_t*>(engine_alloc(ctx, 8LL * n, kAllocZeroed));
  // One block holds two arrays: 2n widths, then the n map entries, 3n values of 4 bytes each.
  ctx->by_value_widths = static_cast<int32_t*>(engine_alloc(ctx, 12LL * n, kAllocZeroed));
  ctx->by_var_map = ctx->by_value_widths + 2 * n;
  ctx->by_value_lengths = static_cast<int32_t*>(engine_alloc(ctx, 8LL * n, kAllocZeroed));
  // A stored ByValues entry maps to no BY variable until its name matches one.
  for (int32_t i = 0; i < n; ++i) ctx->by_var_map[i] = -1;
  int32_t offset = 0;
  for (int32_t k = 0; k < n; ++k) {
    const VariableDescriptor* d = ctx->by_vars[k];
    // A BY variable without a description still gets slots of default size, so the slot numbers of
    // the variables after it do not shift.
    int32_t raw = 8;
    int32_t formatted = 12;
    if (d != nullptr) {
      const ByValueWidths w = by_value_widths(*d);
      raw = w.raw;
      formatted = w.formatted;
    }
    ctx->by_value_widths[2 * k] = raw;
    ctx->by_value_widths[2 * k + 1] = formatted;
    // Example: a number and then a text of length 5, both without a format. The number's raw value
    // is at 0 and its text at 8 (12 rounded to 16); the second variable's are at 24 and 32. The
    // size is 40, and 41 bytes are allocated for the closing zero.
    ctx->by_value_offsets[2 * k] = offset;
    offset += raise8(raw);
    ctx->by_value_offsets[2 * k + 1] = offset;
    offset += raise8(formatted);
  }
  ctx->by_buffer_size = offset;
  ctx->by_buffer = static_cast<char*>(engine_alloc(ctx, offset + 1, kAllocZeroed));
  ctx->by_buffer[offset] = 0;
  return 0;
}

// Walks the entries of the group's ByValues directory, finds the BY variable for each and copies
// its raw and formatted value into that variable's two slots. It needs by_dir to be the open group
// directory; with no input store, group or BY variables it returns 0 and reads nothing.
int32_t store_read_by_values(EngineContext* ctx) {
  FittedModel* model = ctx->model;
  ItemStoreHandle* in = model != nullptr ? model->in_store : nullptr;
  if (in == nullptr || ctx->by_var_count <= 0 || in->by_dir == nullptr) return 0;
  store_alloc_by_buffers(ctx);
  if (ctx->by_value_offsets == nullptr) return 0;
  StoreItem* values = nullptr;
  StoreItem* entry = nullptr;
  StoreItem* item = nullptr;
  StoreDirEntry e{};
  // A group whose values are missing or hold less than they count is
  // damaged: named, and the step ends, rather than scored without its BY
  // values.
  auto fail = [&](int32_t status) {
    for (StoreItem* open : {item, entry, values}) {
      if (open != nullptr) wqItemStoreClose(open, kStoreCloseItem);
    }
    if (store_not_found(status) || status == kStoreStatusWrongType ||
        status == kStoreStatusEndOfItem) {
      // A null values pointer means that ByValues itself did not open. Otherwise the entry is
      // named, and a non-null entry shows that the failure lies in its Values item or beyond.
      if (values == nullptr) store_damaged(in, "ByValues", kStoreMissingForModel);
      store_damaged_entry(in, "ByValues", e.name, e.name_length,
                          entry != nullptr ? "Values" : nullptr, st_damage_problem(status));
    }
    store_status_rule(in, status);
    return 6;
  };
  int32_t s = wqItemStoreOpen(in->by_dir, &values, "ByValues", 8, nullptr, kStoreKindDirectory,
                              kStoreAccessRead, nullptr);
  if (s != 0) {
    values = nullptr;
    return fail(s);
  }
  // Clears the previous group's values. A stored text shorter than its slot is thereby padded with
  // blanks.
  std::memset(ctx->by_buffer, ' ', static_cast<size_t>(ctx->by_buffer_size));
  const int32_t n = ctx->by_var_count;
  std::vector<char> filled(static_cast<size_t>(n), 0);
  for (int32_t i = 0;; ++i) {
    s = wqItemStoreListNext(values, &e);
    if (s == kStatusNoFurtherEntry) break;
    if (s != 0) return fail(s);
    s = wqItemStoreOpen(values, &entry, e.name, e.name_length, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr);
    if (s != 0) {
      entry = nullptr;
      return fail(s);
    }
    auto by_name = [&]() {
      for (int32_t k = 0; k < n; ++k) {
        const VariableDescriptor* v = ctx->by_vars != nullptr ? ctx->by_vars[k] : nullptr;
        if (v != nullptr && v->name != nullptr && v->name_length == e.name_length &&
            std::memcmp(v->name, e.name, e.name_length) == 0) {
          return k;
        }
      }
      return int32_t{-1};
    };
    // The map is fixed while the first group is read. An entry that names no
    // BY variable maps to none (it fills no slot), and entries beyond the
    // map's n places are matched by name each time.
    if (i < n && in->by_number == 1) ctx->by_var_map[i] = by_name();
    const int32_t d = i < n ? ctx->by_var_map[i] : by_name();
    if (d >= 0 && d < n) {
      s = wqItemStoreOpen(entry, &item, "Values", 6, nullptr, kStoreKindItem, kStoreAccessRead,
                          nullptr);
      if (s != 0) {
        item = nullptr;
        return fail(s);
      }
      for (int32_t slot = 2 * d; slot <= 2 * d + 1; ++slot) {
        int32_t length = 0;
        s = wqItemStoreRead(item, "i", &length);
        // A stored value longer than its slot is cut to the slot.
        const int32_t take = std::clamp(length, 0, ctx->by_value_widths[slot]);
        if (s == 0 && take > 0) {
          s = wqItemStoreRead(item, "*b", take, ctx->by_buffer + ctx->by_value_offsets[slot]);
        }
        if (s != 0) return fail(s);
        ctx->by_value_lengths[slot] = take;
      }
      // The formatted text was stored at full slot width, so its length is taken again without the
      // padding. The raw value keeps the length that was read.
      ctx->by_value_lengths[2 * d + 1] = text_trimmed_length(
          ctx->by_buffer + ctx->by_value_offsets[2 * d + 1], ctx->by_value_lengths[2 * d + 1]);
      filled[static_cast<size_t>(d)] = 1;
      s = wqItemStoreClose(item, kStoreCloseItem);
      item = nullptr;
      if (s != 0) return fail(s);
    }
    s = wqItemStoreClose(entry, kStoreCloseItem);
    entry = nullptr;
    if (s != 0) return fail(s);
  }
  s = wqItemStoreClose(values, kStoreCloseItem);
  if (s != 0) {
    values = nullptr;
    return fail(s);
  }
  // The loop above checks only entries that exist. This one finds the named BY variables for which
  // the group had no entry.
  for (int32_t k = 0; k < n; ++k) {
    const VariableDescriptor* v = ctx->by_vars != nullptr ? ctx->by_vars[k] : nullptr;
    if (filled[static_cast<size_t>(k)] == 0 && v != nullptr && v->name != nullptr) {
      store_damaged_entry(in, "ByValues", v->name, v->name_length, nullptr, kStoreMissingForModel);
    }
  }
  return 0;
}

int32_t store_next_by_group(EngineContext* ctx) {
  FittedModel* model = ctx->model;
  if (model == nullptr) return 0;
  ItemStoreHandle* in = model->in_store;
  ItemStoreHandle* out = model->out_store;
  ItemStoreHandle* first = in != nullptr ? in : out;
  if (first == nullptr) return 0;
  // The handle's worst status is carried over to the context and then cleared, so the handle
  // collects afresh for the new group.
  ctx->worst_status = std::max(ctx->worst_status, first->worst_status);
  first->worst_status = 0;
  int32_t result = 0;
  if (in != nullptr) result = next_input_group(ctx, in);
  if (out == nullptr) return result;
  // The output step runs whatever the input step returned. Its own failure comes first; otherwise
  // the caller gets the input's 0, 6 or 7.
  if (const int32_t r = next_output_group(ctx, out); r != 0) return r;
  return result;
}

namespace {

// The length of a stored text item below dir ("i", then its characters),
// at most kGroupLabelTextMax; -1 when the item does not open or read.
int32_t stored_text_length(StoreItem* dir, const char* name) {
  StoreItem* item = nullptr;
  if (wqItemStoreOpen(dir, &item, name, static_cast<int32_t>(std::strlen(name)), nullptr,
                      kStoreKindItem, kStoreAccessRead, nullptr) != 0) {
    return -1;
  }
  int32_t n = 0;
  // Only the count in front of the text is read, which is enough for a length and leaves the
  // characters alone.
  const int32_t s = wqItemStoreRead(item, "i", &n);
  wqItemStoreClose(item, kStoreCloseItem);
  return s == 0 ? std::clamp(n, 0, kGroupLabelTextMax) : -1;
}

// The longest group label of the "Group%d" directories below dir.
int32_t longest_group_label(ItemStoreHandle* in, StoreItem* dir) {
  int32_t longest = 0;
  // Groups are numbered from 1, and the first number that does not open ends the search.
  for (int32_t g = 1;; ++g) {
    const int32_t n = wqTextFormat(in->scratch, in->scratch_size, "Group%d", g);
    StoreItem* group = nullptr;
    if (wqItemStoreOpen(dir, &group, in->scratch, n, nullptr, kStoreKindDirectory, kStoreAccessRead,
                        nullptr) != 0) {
      break;
    }
    int32_t length = stored_text_length(group, "Label");
    // Only a Label that cannot be read leads to the column texts; an empty one counts as 0. For a
    // ColName of 3 characters and a ColEntry of 1 the result is 3 + 1 + 1 = 5, the middle 1 being
    // the "=" sign.
    if (length < 0) {
      const int32_t name = stored_text_length(group, "ColName");
      const int32_t entry = stored_text_length(group, "ColEntry");
      length = name >= 0 ? name + 1 + std::max(entry, 0) : 0;
    }
    longest = std::max(longest, length);
    wqItemStoreClose(group, kStoreCloseItem);
  }
  return longest;
}

}  // namespace

int32_t store_read_group_label_length(ItemStoreHandle* in) {
  if (in == nullptr || in->root == nullptr || in->scratch == nullptr) return 0;
  if (in->by_var_count <= 0) return longest_group_label(in, in->root);
  int32_t longest = 0;
  for (int32_t b = 1;; ++b) {
    // The directory names are built in the handle's scratch buffer, so text that a caller left
    // there is lost after this call.
    const int32_t n = wqTextFormat(in->scratch, in->scratch_size, "By.%d", b);
    StoreItem* dir = nullptr;
    if (wqItemStoreOpen(in->root, &dir, in->scratch, n, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr) != 0) {
      break;
    }
    longest = std::max(longest, longest_group_label(in, dir));
    wqItemStoreClose(dir, kStoreCloseItem);
  }
  return longest;
}

std::string current_by_line(EngineContext* ctx) {
  const FittedModel* model = ctx != nullptr ? ctx->model : nullptr;
  if (model == nullptr) return std::string();
  ItemStoreHandle* in = model->in_store;
  // The stored line is preferred when the input store stands on a BY group. Its item is opened and
  // closed here, apart from the handle's own directories.
  if (in != nullptr && in->by_var_count > 0 && in->by_dir != nullptr) {
    StoreItem* item = nullptr;
    if (wqItemStoreOpen(in->by_dir, &item, "Byline", 6, nullptr, kStoreKindItem, kStoreAccessRead,
                        nullptr) != 0) {
      return std::string();
    }
    int32_t length = 0;
    std::string text;
    if (wqItemStoreRead(item, "i", &length) == 0 && length > 0) {
      // A stored length is outside input: the text is cut to the scratch
      // buffer's room, as the BY line of the listing is.
      text.resize(static_cast<size_t>(std::clamp(length, 0, in->scratch_size)));
      if (wqItemStoreRead(item, "*c", static_cast<int32_t>(text.size()), text.data()) != 0) {
        text.clear();
      }
    }
    wqItemStoreClose(item, kStoreCloseItem);
    return text;
  }
  const DesignState* design = model->design;
  HostDataSet* ds =
      design != nullptr && design->source != nullptr ? design->source->data_set : nullptr;
  if (ds == nullptr) return std::string();
  const char* text = nullptr;
  const int32_t length = wqDataSetByLine(ds, &text);
  // A negative or zero length and a missing text all give an empty string.
  return length > 0 && text != nullptr ? std::string(text, static_cast<size_t>(length))
                                       : std::string();
}
