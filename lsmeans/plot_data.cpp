// Plot data objects of the LS-means graphs (create, define columns, register)
// and the level routines of an effect: strides over chosen members, the
// position of a level in their grid and the label of a level.
#include <cstring>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "lsmeans/lsm_plots.h"

namespace {

// Builds plot data objects through attribute-list method calls, and numbers and labels the levels
// of an effect. For a plot, creation stores the object in the context, column definitions follow,
// and registration stores the resulting handle; the last two do nothing while the context has no
// data object. For levels, a mask marks the chosen members with non-negative entries, the stride
// routine overwrites those entries with strides, and the position routine multiplies them with a
// level's row. Labels use the same mask only to pick members. Each level routine has a plain and
// an AVX entry over one shared body.
constexpr int32_t kTextColumn = 6;
constexpr int32_t kIntColumn = 3;
constexpr int32_t kDoubleColumn = 5;

HostString* text_string(const char* text) {
  return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
}

// Any failing status goes to the abort check here, so callers read results back from the attribute
// array without testing a status themselves. The count n must match the entries filled in a.
void call(OutputObject* object, int32_t method, OutputAttribute* a, int64_t n) {
  status_check_or_abort(object_call_method(object, nullptr, method, n, a));
}

// The classification entries of the level's row, and the row itself (its
// constructed entries first) when the effect has the extended table.
struct LevelRow {
  // Null when the effect has only the plain level table; both pointers stay null when the level
  // has no row at all.
  const int32_t* full = nullptr;
  const int32_t* cls = nullptr;
};

inline LevelRow level_row(const ModelEffect* e, int32_t level) {
  LevelRow r;
  if (e == nullptr || level < 0) return r;
  // The extended table wins when present, and a level beyond its columns yields no row rather than
  // falling back to the plain table. With tuple_width 3, constructed_count 1 and level 2, full
  // starts at entry 6 and cls at entry 7.
  if (e->column_levels != nullptr && e->tuple_width > 0) {
    if (level >= e->column_count) return r;
    r.full = e->column_levels + static_cast<int64_t>(level) * e->tuple_width;
    r.cls = r.full + e->constructed_count;
    return r;
  }
  if (e->level_table != nullptr && e->class_count > 0 && level < e->level_count) {
    r.cls = e->level_table + static_cast<int64_t>(level) * e->class_count;
  }
  return r;
}

inline int32_t member_levels(const ModelDescription* md, const ModelEffect* e, int32_t i) {
  const int32_t v = e->class_members[i];
  // An unresolvable variable counts as one level, which leaves a stride product unchanged.
  if (md == nullptr || v < 0 || v >= md->class_var_count) return 1;
  return md->class_vars[v].level_count;
}

// The bodies, compiled once plainly and once for AVX. Members are taken four
// at a time with a scalar tail.
template <int kTag>
inline void strides_body(const ModelDescription* md, const ModelEffect* e, int32_t* mask) {
  // Strides follow the variable index, not the order of members in the effect, so the member with
  // the highest index varies fastest. Members 0, 1, 2 with 2, 3, 4 levels and mask {0, -1, 0} give
  // {4, -1, 1}.
  const int32_t m = e->class_count;
  for (int32_t i = 0; i < m; ++i) {
    if (mask[i] < 0) continue;
    const int32_t vi = e->class_members[i];
    int32_t product = 1;
    int32_t j = 0;
    for (; j + 4 <= m; j += 4) {
      for (int32_t q = 0; q < 4; ++q) {
        // The mask is rewritten while it is still being read. That works because only the sign of
        // an entry is tested here, and entries already replaced stay positive.
        const bool take = mask[j + q] >= 0 && e->class_members[j + q] > vi;
        product *= take ? member_levels(md, e, j + q) : 1;
      }
    }
    for (; j < m; ++j) {
      if (mask[j] >= 0 && e->class_members[j] > vi) product *= member_levels(md, e, j);
    }
    // A variable with zero levels would make the product 0; the floor of 1 keeps every chosen
    // entry a positive stride.
    mask[i] = product < 1 ? 1 : product;
  }
}

// Sums stride times level index over the chosen members, so the mask must already hold strides.
// With mask {4, -1, 1} and row {1, 2, 3} the position is 1*4 + 3*1 = 7. A level without a row also
// returns 0, the same value as the first cell. The tag is not read; it only gives each entry its
// own instantiation.
template <int kTag>
inline int32_t position_body(int32_t level, const ModelEffect* e, const int32_t* mask,
                             int32_t* out) {
  const LevelRow r = level_row(e, level);
  // Written before the early return, so a caller passing out gets a value even for an invalid
  // level: the first constructed entry, or 0.
  if (out != nullptr) *out = r.full != nullptr && e->constructed_count > 0 ? r.full[0] : 0;
  if (r.cls == nullptr) return 0;
  const int32_t m = e->class_count;
  int32_t sum = 0;
  int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (int32_t q = 0; q < 4; ++q) sum += mask[i + q] >= 0 ? mask[i + q] * r.cls[i + q] : 0;
  }
  for (; i < m; ++i) sum += mask[i] >= 0 ? mask[i] * r.cls[i] : 0;
  return sum;
}

// Borrows text owned by the model description; the length decides how much is copied, so no
// terminator is needed.
struct LabelPart {
  const char* text;
  int32_t length;
};

template <int kTag>
inline void label_body(const ModelDescription* md, PlotLevelEntry* entry, int32_t level,
                       const ModelEffect* e, const int32_t* mask, int32_t with_constructed,
                       HostPool* pool) {
  // Cleared first, so that the early return below leaves an empty label instead of an old one.
  entry->label_length = 0;
  entry->label = nullptr;
  const LevelRow r = level_row(e, level);
  int32_t total = 0;
  int32_t parts = 0;
  // Two walks: the lengths first, then the copy.
  auto walk = [&](auto&& take) {
    if (with_constructed != 0 && r.full != nullptr) {
      for (int32_t i = 0; i < e->constructed_count; ++i) {
        const int32_t c = e->constructed_members[i];
        LabelPart p{nullptr, 0};
        if (md != nullptr && c >= 0 && c < md->constructed_count) {
          const ConstructedEffectVar& ce = md->constructed[c];
          const int32_t l = r.full[i];
          if (l >= 0 && l < ce.levelCount && ce.labels != nullptr) {
            p.text = ce.labels[l];
            // Without a length table the text counts as empty; it is not measured here.
            p.length = ce.labelLengths != nullptr ? ce.labelLengths[l] : 0;
          }
        }
        take(p);
      }
    }
    if (r.cls != nullptr && md != nullptr) {
      for (int32_t i = 0; i < e->class_count; ++i) {
        // A null mask takes every classification member. Constructed members are governed by
        // with_constructed alone, not by the mask.
        if (mask != nullptr && mask[i] < 0) continue;
        const int32_t v = e->class_members[i];
        LabelPart p{nullptr, 0};
        if (v >= 0 && v < md->class_var_count) {
          const ModelVariable& var = md->class_vars[v];
          const int32_t l = r.cls[i];
          if (var.level_texts != nullptr && l >= 0 && l < var.level_count &&
              var.level_texts[l] != nullptr) {
            p.text = var.level_texts[l];
            p.length = text_trimmed_length(p.text, var.format_width);
          }
        }
        take(p);
      }
    }
  };
  // Each part is counted with one separator and the surplus one is removed afterwards: "A" and
  // "10" give 2 + 3 - 1 = 4, for "A 10". Both walks share one lambda so that they select the same
  // parts; a difference could overrun the buffer.
  walk([&](const LabelPart& p) {
    total += p.length + 1;
    ++parts;
  });
  if (parts > 0) --total;
  if (total <= 0) return;
  // The buffer has no room for a terminator, so readers must go by label_length. It belongs to the
  // caller's pool.
  auto* text = static_cast<char*>(pool_alloc(pool, total, 0));
  if (text == nullptr) engine_out_of_memory_without_context();
  int32_t at = 0;
  walk([&](const LabelPart& p) {
    if (at > 0) text[at++] = ' ';
    if (p.length > 0) std::memcpy(text + at, p.text, static_cast<size_t>(p.length));
    at += p.length;
  });
  entry->label = text;
  entry->label_length = total;
}

}  // namespace

void plotdata_create(PhantomDataContext* context, int32_t label_message, const char* name) {
  HostString* label = wqStringFromMessage(kMessageGroupLevelTexts, label_message);
  OutputAttribute a[] = {
      outattr::text(kKeyCategory, "rvt", 3),        outattr::text(kKeyKind, "data", 4),
      outattr::object(kKeyChild, nullptr),          outattr::integer(kKeyCreateFlag, -1),
      outattr::string(kKeyName, text_string(name)), outattr::string(kKeyLabel, label),
  };
  call(context->output, kMethodCreate, a, 6);
  // The create call returns the new object through the child attribute, so this index must follow
  // any reordering of the array.
  context->data = static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  if (context->data == nullptr) return;
  OutputAttribute t[] = {outattr::string(kKeyDynamicName, text_string("Title")),
                         outattr::string(kKeyValue, label)};
  call(context->data, kMethodSetDynamics, t, 2);
}

// A positive label_message takes precedence over label_text. The width is used for text columns
// only, and any kind other than text or integer is defined as a double column.
void plotdata_define_column(PhantomDataContext* context, int32_t kind, int32_t width, void* value,
                            int32_t label_message, HostString* label_text, const char* name) {
  if (context->data == nullptr) return;
  HostString* label =
      label_message > 0 ? wqStringFromMessage(kMessageGroupLevelTexts, label_message) : label_text;
  // Six entries are exactly what the integer branch needs, five of its own plus the name; another
  // attribute there needs a larger array.
  OutputAttribute a[6];
  int64_t n = 0;
  if (kind == kPlotColumnText) {
    a[n++] = outattr::integer(kKeyColumnType, kTextColumn);
    a[n++] = outattr::integer(kKeyWidth, width);
    a[n++] = outattr::address(kKeyValueAddress, value);
    a[n++] = outattr::string(kKeyLabel, label);
  } else if (kind == kPlotColumnInt) {
    a[n++] = outattr::integer(kKeyColumnType, kIntColumn);
    a[n++] = outattr::address(kKeyValueAddress, value);
    a[n++] = outattr::string(kKeyLabel, label);
    a[n++] = outattr::integer(kKeyFormatWidth, 8);
    a[n++] = outattr::string(kKeyFormat, text_string("BEST"));
  } else {
    a[n++] = outattr::integer(kKeyColumnType, kDoubleColumn);
    a[n++] = outattr::address(kKeyValueAddress, value);
    a[n++] = outattr::string(kKeyLabel, label);
  }
  a[n++] = outattr::string(kKeyName, text_string(name));
  call(context->data, kMethodDefineColumn, a, n);
}

// Registers the data object under a template name and passes slot along as the plot work area.
// Columns should be defined beforehand, as in the create, define, register sequence.
void plotdata_register(PhantomDataContext* context, const char* template_name, void** slot) {
  if (context->data == nullptr) return;
  OutputAttribute a[] = {
      outattr::object(kKeyObject, nullptr),
      outattr::object(kKeyObject, context->data),
      outattr::string(kKeyTemplate, text_string(template_name)),
      outattr::pair(kKeyPhantom, 0, 1),
      outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, slot),
  };
  call(context->output, kMethodRegister, a, 5);
  // The first of the two object attributes goes in null and is read back as the handle; the second
  // carries the data object in.
  context->handle = outattr::pointer_value(a[0]);
}

void level_strides_generic(const ModelDescription* model, const ModelEffect* effect,
                           int32_t* mask) {
  strides_body<0>(model, effect, mask);
}
__attribute__((target("avx"))) void level_strides_avx(const ModelDescription* model,
                                                      const ModelEffect* effect, int32_t* mask) {
  strides_body<1>(model, effect, mask);
}
int32_t level_position_generic(int32_t level, const ModelEffect* effect, const int32_t* mask,
                               int32_t* out) {
  return position_body<0>(level, effect, mask, out);
}
__attribute__((target("avx"))) int32_t level_position_avx(int32_t level, const ModelEffect* effect,
                                                          const int32_t* mask, int32_t* out) {
  return position_body<1>(level, effect, mask, out);
}
void level_label_build_generic(const ModelDescription* model, PlotLevelEntry* entry, int32_t level,
                               const ModelEffect* effect, const int32_t* mask,
                               int32_t with_constructed, HostPool* pool) {
  label_body<0>(model, entry, level, effect, mask, with_constructed, pool);
}
__attribute__((target("avx"))) void level_label_build_avx(
    const ModelDescription* model, PlotLevelEntry* entry, int32_t level, const ModelEffect* effect,
    const int32_t* mask, int32_t with_constructed, HostPool* pool) {
  label_body<1>(model, entry, level, effect, mask, with_constructed, pool);
}

// Replaces the mask's chosen entries in place; run it before level_position on the same mask. The
// effect and mask must not be null, while a null model makes every stride 1.
void level_strides(const ModelDescription* model, const ModelEffect* effect, int32_t* mask) {
  if (cpu_use_avx()) {
    level_strides_avx(model, effect, mask);
  } else {
    level_strides_generic(model, effect, mask);
  }
}
// Both variants do the same integer arithmetic, so the result does not depend on the processor.
int32_t level_position(int32_t level, const ModelEffect* effect, const int32_t* mask,
                       int32_t* out) {
  return cpu_use_avx() ? level_position_avx(level, effect, mask, out)
                       : level_position_generic(level, effect, mask, out);
}
// The entry's label stays null with length 0 when the level has no row or nothing is selected.
void level_label_build(const ModelDescription* model, PlotLevelEntry* entry, int32_t level,
                       const ModelEffect* effect, const int32_t* mask, int32_t with_constructed,
                       HostPool* pool) {
  if (cpu_use_avx()) {
    level_label_build_avx(model, entry, level, effect, mask, with_constructed, pool);
  } else {
    level_label_build_generic(model, entry, level, effect, mask, with_constructed, pool);
  }
}
