/*
 * Turns model columns into the texts of a parameter row: effect name or stored label,
 * classification values and constructed-effect labels. A walk over the effects supplies one column
 * at a time; param_labels_prepare makes it once to measure widths, and param_row_next makes it
 * step by step for a caller. Both use param_row_fill, which decodes the column's level tuple into
 * fixed-width slots. The rows share the buffers of the analysis state, so a row must be used
 * before the next one is built. Texts are padded with blanks and not terminated, and their lengths
 * are kept separately.
 */
#include "engine/statements/row_labels.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/text.h"
#include "host/missing.h"

namespace {

// The size a label buffer must have. The routines here blank that many characters whatever the
// label's length, so a buffer passed in by a caller needs the full size too.
int32_t label_limit(const ModelDescription* md) { return md->label_text_width + 1024; }

int32_t name_length(const char* name) {
  return name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0;
}

// Copies up to `room` characters; returns the number copied.
int32_t copy_bounded(char* to, const char* from, int32_t length, int32_t room) {
  // A negative length or room counts as 0, and nothing is then copied, so a null source is
  // accepted together with a length of 0.
  const int32_t n = std::max(0, std::min(length, room));
  if (n > 0) std::memcpy(to, from, static_cast<size_t>(n));
  return n;
}

// The classification part of the level tuple of `column`, or null when the
// column has none.
const int32_t* class_tuple(const ModelEffect* effect, int32_t column) {
  if (effect == nullptr || column < 0) return nullptr;
  // Tuples in column_levels start with the constructed members, which are skipped here. For column
  // 2, width 3 and one constructed member, the classification part starts at 2 * 3 + 1 = 7. The
  // level_table used otherwise has only classification entries, so it needs no such offset.
  if (effect->column_levels != nullptr && effect->tuple_width > 0) {
    if (column >= effect->column_count) return nullptr;
    return effect->column_levels + static_cast<int64_t>(column) * effect->tuple_width +
           effect->constructed_count;
  }
  if (effect->level_table != nullptr && effect->class_count > 0 && column < effect->level_count) {
    return effect->level_table + static_cast<int64_t>(column) * effect->class_count;
  }
  return nullptr;
}

// The full tuple of `column` (constructed members first), or null.
const int32_t* full_tuple(const ModelEffect* effect, int32_t column) {
  // Only column_levels carries constructed members, so there is no fallback to level_table: an
  // effect without the column table has no constructed levels to show.
  if (effect == nullptr || column < 0 || effect->column_levels == nullptr ||
      effect->tuple_width <= 0 || column >= effect->column_count) {
    return nullptr;
  }
  return effect->column_levels + static_cast<int64_t>(column) * effect->tuple_width;
}

// The formatted level text of a classification variable, trimmed.
int32_t formatted_text(const ModelVariable& var, int32_t level, const char** text) {
  // A level out of range, or one without a text, gives a null text of length 0, which copy_bounded
  // accepts.
  if (var.level_texts == nullptr || level < 0 || level >= var.level_count ||
      var.level_texts[level] == nullptr) {
    *text = nullptr;
    return 0;
  }
  *text = var.level_texts[level];
  return text_trimmed_length(*text, var.format_width);
}

// A value as shown in a row. The text points into the model's own storage and is not terminated,
// so length must go with it. The number has meaning only when numeric is set.
struct ValueText {
  const char* text = nullptr;
  int32_t length = 0;
  bool numeric = false;
  double value = 0.0;
};

// The value text of variable v at level l: a numeric variable shows its
// formatted text and carries its raw value; a character variable shows its raw
// text when it has raw level records, else its formatted text.
ValueText value_text(const ModelVariable& var, int32_t level) {
  ValueText out;
  const bool numeric = var.descriptor != nullptr && var.descriptor->type == kVarNumeric;
  const bool in_range = level >= 0 && level < var.level_count;
  if (numeric) {
    out.numeric = true;
    out.length = formatted_text(var, level, &out.text);
    // A level without a raw value yields the special missing value, so a numeric variable does not
    // carry a number left from another row.
    out.value = var.level_values != nullptr && in_range ? var.level_values[level].number
                                                        : missing::underscore();
    return out;
  }
  if (var.level_values != nullptr && in_range && var.level_values[level].text != nullptr) {
    out.text = var.level_values[level].text;
    out.length = text_trimmed_length(out.text, std::max(var.level_values[level].length, 0));
    return out;
  }
  out.length = formatted_text(var, level, &out.text);
  return out;
}

// Recognises an effect with no members of any sort, the form an intercept has.
bool is_member_free(const ModelEffect& e) {
  return e.cont_member_count == 0 && e.class_count == 0 && e.constructed_count == 0;
}

// The next column of the parameter walk: the next column of the effect, else
// the first column of the next effect that has columns. False past the last
// effect.
bool advance(const ModelDescription* md, const ModelEffect** effect, int32_t* column,
             int32_t* columns) {
  // Starting from column -1 makes the first step land on column 0. It also handles an empty first
  // effect: with 0 columns, -1 < -1 is false, so the walk moves on to the next effect that has
  // columns. At the end the caller's position stays unchanged.
  if (*column < *columns - 1) {
    ++*column;
    return true;
  }
  const ModelEffect* end = md->effects + md->effect_count;
  const ModelEffect* e = *effect;
  do {
    ++e;
    if (e >= end) return false;
  } while (e->column_count <= 0);
  *effect = e;
  *column = 0;
  *columns = e->column_count;
  return true;
}

}  // namespace

// Writes one row and returns the length of the effect name placed in label. With keep_values set,
// the texts and values of variables outside this effect stay from earlier calls, which lets a row
// be put together from several effects; column -1 clears them regardless. A caller's own
// class_texts needs class_var_count * class_value_width characters.
int32_t param_row_fill(AnalysisState* as, char* label, char* class_texts, int32_t* text_lens,
                       double* values, const ModelDescription* md, const ModelEffect* effect,
                       int32_t column, int32_t keep_values) {
  const int32_t limit = label_limit(md);
  int32_t length = 0;
  if (label != nullptr) {
    std::memset(label, ' ', static_cast<size_t>(limit));
    if (effect != nullptr)
      length = copy_bounded(label, effect->name, name_length(effect->name), limit);
  }
  // The state's own area also holds the constructed texts behind the classification slots, so
  // clearing it by its full size blanks both. A caller's area has only the classification slots,
  // and the constructed texts must then be blanked separately.
  const bool own_area = class_texts == as->class_text;
  const int32_t width = as->class_value_width;
  const int32_t n_class = md->class_var_count;
  bool cleared = false;
  if (keep_values == 0 || column == -1) {
    if (class_texts != nullptr) {
      const int32_t size = own_area ? as->class_text_size : n_class * width;
      std::memset(class_texts, ' ', static_cast<size_t>(std::max(size, 0)));
    }
    for (int32_t v = 0; v < n_class; ++v) {
      if (text_lens != nullptr) text_lens[v] = 0;
      if (values != nullptr) values[v] = missing::underscore();
    }
    cleared = own_area;
  }
  if (effect == nullptr) return length;
  const int32_t* tuple = class_tuple(effect, column);
  // Without text_lens the classification texts and values are skipped altogether, even if the
  // other buffers are given.
  if (effect->class_count > 0 && tuple != nullptr && text_lens != nullptr) {
    for (int32_t i = 0; i < effect->class_count; ++i) {
      const int32_t v = effect->class_members[i];
      if (v < 0 || v >= n_class) continue;
      char* slot = class_texts != nullptr ? class_texts + static_cast<int64_t>(v) * width : nullptr;
      if (slot != nullptr) std::memset(slot, ' ', static_cast<size_t>(width));
      const ValueText t = value_text(md->class_vars[v], tuple[i]);
      text_lens[v] = t.length;
      if (slot != nullptr && t.text != nullptr) copy_bounded(slot, t.text, t.length, width);
      // A character variable leaves its number untouched, so after clearing it remains the missing
      // value.
      if (t.numeric && values != nullptr) values[v] = t.value;
    }
  }
  // Constructed texts go to the state's own area even when the classification texts go to a
  // caller's buffer.
  if (effect->constructed_count > 0 && as->ce_text != nullptr && as->ce_label_width > 0) {
    if (!cleared) {
      std::memset(as->ce_text, ' ',
                  static_cast<size_t>(as->ce_label_width) * std::max(md->constructed_count, 0));
    }
    const int32_t* full = full_tuple(effect, column);
    for (int32_t i = 0; full != nullptr && i < effect->constructed_count; ++i) {
      const int32_t e = effect->constructed_members[i];
      if (e < 0 || e >= md->constructed_count) continue;
      const ConstructedEffectVar& ce = md->constructed[e];
      const int32_t l = full[i];
      // A constructed effect without a label for this level keeps its blank slot, so the other
      // slots stay in position.
      if (l < 0 || l >= ce.levelCount || ce.labels == nullptr || ce.labelLengths == nullptr ||
          ce.labels[l] == nullptr) {
        continue;
      }
      copy_bounded(as->ce_text + static_cast<int64_t>(e) * as->ce_label_width, ce.labels[l],
                   ce.labelLengths[l], as->ce_label_width);
    }
  }
  return length;
}

// Builds the row for one parameter and returns its label length, or 0 past the end. The caller
// keeps the position in md, effect, column and columns, must start with index 0, which resets
// them, and must then raise index by one per call: the walk moves one step each time, and index is
// also used to look up the stored label.
int32_t param_row_next(AnalysisState* as, int32_t index, const ModelDescription** md,
                       const ModelEffect** effect, int32_t* column, int32_t* columns) {
  if (index == 0) {
    *md = as->model_description;
    *effect = *md != nullptr && (*md)->effect_count > 0 ? (*md)->effects : nullptr;
    *column = -1;
    *columns = *effect != nullptr ? (*effect)->column_count : 0;
  }
  const ModelDescription* m = *md;
  if (m == nullptr || *effect == nullptr || index >= m->column_count) return 0;
  if (!advance(m, effect, column, columns)) return 0;
  const int32_t length = param_row_fill(as, as->label_buffer, as->class_text, as->class_text_len,
                                        as->class_values, m, *effect, *column, 0);
  // Labels win over names when both options are set. A null table or entry leaves the effect name
  // written by param_row_fill as the label.
  char** table = as->use_parm_labels != 0  ? m->parm_labels
                 : as->use_parm_names != 0 ? m->parm_names
                                           : nullptr;
  if (as->use_parm_labels == 0 && as->use_parm_names == 0) return length;
  if (table == nullptr || table[index] == nullptr) return length;
  const int32_t n = name_length(table[index]);
  if (n > 0) {
    const int32_t limit = label_limit(m);
    // The buffer is blanked first because a stored label shorter than the effect name would
    // otherwise be followed by the end of that name.
    std::memset(as->label_buffer, ' ', static_cast<size_t>(limit));
    return copy_bounded(as->label_buffer, table[index], n, limit);
  }
  return 0;
}

// Replaces one variable's text and value in the current row and leaves the other variables alone.
// It serves variables that the row's effect does not contain, such as the response. A negative
// level blanks the slot, sets the value to missing and returns 0.
int32_t row_set_class_value(AnalysisState* as, int32_t var, int32_t level) {
  const ModelDescription* md = as->model_description;
  if (md == nullptr || var < 0 || var >= md->class_var_count || as->class_values == nullptr ||
      as->class_text_len == nullptr) {
    return 0;
  }
  const int32_t width = as->class_value_width;
  char* slot =
      as->class_text != nullptr ? as->class_text + static_cast<int64_t>(var) * width : nullptr;
  if (slot != nullptr) std::memset(slot, ' ', static_cast<size_t>(width));
  if (level < 0) {
    as->class_values[var] = missing::underscore();
    return 0;
  }
  const ValueText t = value_text(md->class_vars[var], level);
  as->class_text_len[var] = t.length;
  if (slot != nullptr && t.text != nullptr) copy_bounded(slot, t.text, t.length, width);
  if (t.numeric) as->class_values[var] = t.value;
  return t.length;
}

int32_t row_response_level(const AnalysisState* as, int32_t f) {
  const ModelDescription* md = as->model_description;
  if (as->response_kind != kResponseGeneralizedLogit || md == nullptr || as->response_var < 0 ||
      as->response_var >= md->class_var_count) {
    return f;
  }
  // A generalized logit has no function for the reference level, so function numbers from that
  // level upward move up by one. With 4 levels and reference level 2, functions 0, 1 and 2 belong
  // to levels 0, 1 and 3.
  return f >= md->class_vars[as->response_var].reference_level ? f + 1 : f;
}

// Walks all parameters once to find the widths that the row columns need, and settles whether
// stored labels or names are used. It overwrites the shared row buffers, so it must not run
// between building a row and using it.
int32_t param_labels_prepare(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->model_description == nullptr) return 0;
  const ModelDescription* md = as->model_description;
  as->row_label_width = 0;
  const bool names_on = as->use_parm_names != 0 && md->parm_names != nullptr;
  const bool labels_on = as->use_parm_labels != 0 && md->parm_labels != nullptr;
  const ModelEffect* effect = md->effect_count > 0 ? md->effects : nullptr;
  int32_t column = -1;
  int32_t columns = effect != nullptr ? effect->column_count : 0;
  for (int32_t j = 0; j < md->column_count && effect != nullptr; ++j) {
    // The walk advances in step with j, so table entry j belongs to the column just filled. The
    // loop also ends if the effects run out of columns before column_count is reached.
    if (!advance(md, &effect, &column, &columns)) break;
    const int32_t len = param_row_fill(as, as->label_buffer, as->class_text, as->class_text_len,
                                       as->class_values, md, effect, column, 0);
    // When intercepts are handled separately, the first column of a model with an intercept does
    // not count toward any width. The effect must also be free of members, so an ordinary first
    // effect is still measured.
    const bool left_out_intercept = ctx->separate_intercepts != 0 && j == 0 &&
                                    (md->coding_flags & kCodingNoIntercept) == 0 &&
                                    is_member_free(*effect);
    if (left_out_intercept) continue;
    as->row_label_width = std::max(as->row_label_width, len);
    for (int32_t v = 0; v < md->class_var_count && as->class_text_max != nullptr; ++v) {
      as->class_text_max[v] = std::max(as->class_text_max[v], as->class_text_len[v]);
    }
    int32_t b = 0;
    char** table = labels_on ? md->parm_labels : names_on ? md->parm_names : nullptr;
    // A parameter without a stored text is shown by its effect name, so that length is measured in
    // its place. An empty stored text counts as 0.
    if (table != nullptr) b = table[j] != nullptr ? name_length(table[j]) : len;
    as->stored_name_width = std::max(as->stored_name_width, b);
  }
  // The response variable need not appear in any effect, so its level texts are measured
  // separately to make its column wide enough.
  if (as->response_var >= 0 && as->response_var < md->class_var_count &&
      as->class_text_max != nullptr) {
    for (int32_t k = 0; k < as->response_levels; ++k) {
      row_set_class_value(as, as->response_var, k);
      as->class_text_max[as->response_var] =
          std::max(as->class_text_max[as->response_var], as->class_text_len[as->response_var]);
    }
  }
  // The options stay on only where the model has the matching table, and labels exclude names in
  // begin. Later rows then use the same source that was measured here.
  as->use_parm_names = names_on ? 1 : 0;
  as->use_parm_labels = labels_on ? 1 : 0;
  return as->row_label_width;
}

// Writes pairs of variable name and level text with one blank between them and returns the length
// without the last blank. Variables A and B at levels 1 and 2 give "A 1 B 2": pos runs 2, 4, 6, 8
// and the result is 7. Null member_flags takes all classification members; otherwise only those
// with a positive flag.
int32_t label_var_levels(char* buf, const ModelDescription* md, const ModelEffect* effect,
                         const int32_t* member_flags, int32_t column) {
  const int32_t limit = label_limit(md);
  std::memset(buf, ' ', static_cast<size_t>(limit));
  const int32_t* tuple = class_tuple(effect, column);
  if (tuple == nullptr) return 0;
  int32_t sum = 0;
  int32_t pos = 0;
  for (int32_t i = 0; i < effect->class_count; ++i) {
    if (member_flags != nullptr && member_flags[i] <= 0) continue;
    const int32_t v = effect->class_members[i];
    if (v < 0 || v >= md->class_var_count) continue;
    const ModelVariable& var = md->class_vars[v];
    const char* name = var.descriptor != nullptr ? var.descriptor->name : nullptr;
    const int32_t nl = var.descriptor != nullptr ? var.descriptor->name_length : 0;
    sum += nl + 1;
    // The running sum includes each separator and is tested before the copy, so a piece is written
    // whole or not at all. If a level text does not fit, its name remains as the last piece.
    if (sum > limit) break;
    copy_bounded(buf + pos, name, nl, limit - pos);
    pos += nl + 1;
    const char* text = nullptr;
    const int32_t t = formatted_text(var, tuple[i], &text);
    sum += t + 1;
    if (sum > limit) break;
    copy_bounded(buf + pos, text, t, limit - pos);
    pos += t + 1;
  }
  return pos > 0 ? pos - 1 : 0;
}

// Writes the effect name followed by the constructed labels and then the classification texts of
// the column. The effect must not be null, since its name is read at once.
int32_t label_effect_levels(char* buf, const ModelDescription* md, const ModelEffect* effect,
                            int32_t column, int32_t omit_name) {
  const int32_t limit = label_limit(md);
  std::memset(buf, ' ', static_cast<size_t>(limit));
  const int32_t nl = std::min(name_length(effect->name), limit - 1);
  if (omit_name == 0) copy_bounded(buf, effect->name, nl, limit);
  // Levels start behind the name even when the name is left out, so they line up with labels that
  // show it, and the returned length includes the blank part. For name "A*B" with levels 1 and 2,
  // pos runs 4, 6, 8 and the result is 7 either way.
  int32_t pos = nl + 1;
  // Appends a text and its blank; false when they do not fit.
  auto append = [&](const char* text, int32_t length) {
    if (pos + length + 1 > limit) return false;
    copy_bounded(buf + pos, text, length, limit - pos);
    pos += length + 1;
    return true;
  };
  bool room = true;
  const int32_t* full = full_tuple(effect, column);
  for (int32_t i = 0; room && i < effect->constructed_count; ++i) {
    const int32_t e = effect->constructed_members[i];
    const int32_t l = full != nullptr ? full[i] : -1;
    const char* text = nullptr;
    int32_t length = 0;
    if (e >= 0 && e < md->constructed_count) {
      const ConstructedEffectVar& ce = md->constructed[e];
      if (l >= 0 && l < ce.levelCount && ce.labels != nullptr) {
        text = ce.labels[l];
        length = ce.labelLengths != nullptr ? ce.labelLengths[l] : 0;
      }
    }
    // A constructed member without a usable label still takes one blank. The first text that does
    // not fit ends both loops, so no later, shorter text can appear out of its place.
    room = append(text, length);
  }
  const int32_t* tuple = class_tuple(effect, column);
  for (int32_t i = 0; room && tuple != nullptr && i < effect->class_count; ++i) {
    const int32_t v = effect->class_members[i];
    if (v < 0 || v >= md->class_var_count) continue;
    const char* text = nullptr;
    const int32_t t = formatted_text(md->class_vars[v], tuple[i], &text);
    room = append(text, t);
  }
  return pos - 1;
}
