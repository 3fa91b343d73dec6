// The AT values of an EFFECTPLOT statement: the named variables matched to
// the model, and their entries (numbers, MAX, MIN, MEAN, MIDRANGE for
// continuous variables; level texts, ALL, REF or coded design-column rows for
// classification variables) into one AtValues record per variable.
#include <cstring>

#include "design/constructed.h"
#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "engine/statements/statements.h"

namespace {

// An int32 element of a list slot, 0 when absent.
int32_t int_at(const StatementNode* stmt, int32_t slot, int32_t i) {
  const StatementOptionSlot* s = stmt_slot(stmt, slot);
  if (s == nullptr || s->present == 0 || i < 0 || i >= s->count) return 0;
  return static_cast<const int32_t*>(s->list)[i];
}

// The numbers of the whole statement lie in one flat list shared by its numbers codes;
// next_numbers cuts out the share of one code. The result is null when the slot is absent.
const double* numbers(const StatementNode* stmt) {
  const StatementOptionSlot* s = stmt_slot(stmt, kPlotAtNumberSlot);
  return s != nullptr && s->present != 0 ? static_cast<const double*>(s->list) : nullptr;
}

// One reader serves one statement. It keeps a cursor over the numbers codes and another over the
// text codes, so the entries have to be read in statement order.
class AtReader {
 public:
  AtReader(EngineContext* ctx, const StatementNode* stmt, EffectPlotState* st, bool class_only)
      : ctx_(ctx), stmt_(stmt), st_(st), model_(st->model), class_only_(class_only) {}

  void run() {
    const int32_t names = stmt_slot_count(stmt_, kPlotAtNameSlot);
    const StatementOptionSlot* name_slot = stmt_slot(stmt_, kPlotAtNameSlot);
    auto* vars = static_cast<int32_t*>(
        engine_alloc(ctx_, st_->pool, 4 * (int64_t{names} + 1), kAllocZeroed));
    for (int32_t i = 0; i < names; ++i) {
      const char* t = nullptr;
      int32_t n = 0;
      option_string_at(static_cast<const ParsedNameList*>(name_slot->list), i, &t, &n);
      vars[i] = match(t, n);
      for (int32_t j = 0; j < i; ++j) {
        // Only a classification variable is refused on a second mention, because its entries
        // replace the record. A continuous variable named twice just appends more values to the
        // same list.
        if (vars[j] == vars[i] && vars[i] >= model_->cont_var_count) {
          effectplot_refuse(ctx_, kMsgAtClassificationTwice);
        }
      }
    }
    // The ends are cumulative: an entry covers the codes from the previous end up to, but not
    // including, its own. With ends 2 and 5 the first name takes codes 0 and 1, the second takes 2
    // to 4.
    int32_t code = 0;
    for (int32_t i = 0; i < names; ++i) {
      const int32_t end = int_at(stmt_, kPlotAtCodeEndsSlot, i);
      read_entry(vars[i], code, end);
      code = end;
    }
  }

 private:
  bool continuous(int32_t var) const { return var < model_->cont_var_count; }

  // Record indexes run through the continuous variables first: with 3 of them, index 4 is
  // class_vars[1].
  const ModelVariable& variable(int32_t var) const {
    return continuous(var) ? model_->cont_vars[var]
                           : model_->class_vars[var - model_->cont_var_count];
  }

  void name_of(int32_t var, const char** text, int32_t* length) const {
    const VariableDescriptor* d = variable(var).descriptor;
    *text = d != nullptr ? d->name : "";
    *length = d != nullptr ? d->name_length : 0;
  }

  static bool names_match(const char* t, int32_t n, const VariableDescriptor* d) {
    return design_variable_named(d, n, t);
  }

  // Whether the variable is a classification member of a model effect or of
  // a constructed effect (with but_multimember, one that is not multimember).
  bool class_member_anywhere(int32_t c, bool but_multimember = false) const {
    for (int32_t e = 0; e < model_->effect_count; ++e) {
      const ModelEffect& effect = model_->effects[e];
      for (int32_t k = 0; k < effect.class_count; ++k) {
        if (effect.class_members[k] == c) return true;
      }
    }
    for (int32_t k = 0; model_->constructed != nullptr && k < model_->constructed_count; ++k) {
      const ConstructedEffectVar& ce = model_->constructed[k];
      // A multimember effect is only passed over; the search goes on, and an ordinary effect found
      // above has already counted.
      if (but_multimember && ce.kind == kConstructedMM) continue;
      for (int32_t i = 0; i < ce.classCount; ++i) {
        if (ce.classMembers[i] == c) return true;
      }
    }
    return false;
  }

  // The record index of the named variable (continuous variables first).
  int32_t match(const char* t, int32_t n) const {
    // The continuous variables are tried first, so a name found in both lists means the continuous
    // one.
    for (int32_t v = 0; v < model_->cont_var_count; ++v) {
      if (names_match(t, n, model_->cont_vars[v].descriptor)) return v;
    }
    for (int32_t c = 0; c < model_->class_var_count; ++c) {
      if (names_match(t, n, model_->class_vars[c].descriptor)) {
        // A classification variable that no effect uses ends the search and is refused like an
        // unknown name.
        if (!class_member_anywhere(c)) break;
        return model_->cont_var_count + c;
      }
    }
    effectplot_refuse(ctx_, kMsgAtVariableUnknown, n, t);
  }

  // Grows the list by one through a new pool block and a copy, so the cost is quadratic in the
  // number of values and pointers taken earlier to at->values go stale. The copy is skipped for an
  // empty list, whose pointer may be null.
  void append(AtValues* at, double value) {
    auto* values = static_cast<double*>(
        engine_alloc(ctx_, st_->pool, 8 * (int64_t{at->count} + 1), kAllocZeroed));
    if (at->count > 0) std::memcpy(values, at->values, 8 * static_cast<size_t>(at->count));
    values[at->count] = value;
    at->values = values;
    ++at->count;
  }

  // The numbers of the next numbers code.
  const double* next_numbers(int32_t* count) {
    // The number ends are cumulative over the whole statement, not per variable. With ends 3 and 7
    // the second call gives the address of element 3 and a count of 4.
    const int32_t from =
        number_code_ > 0 ? int_at(stmt_, kPlotAtNumberEndsSlot, number_code_ - 1) : 0;
    const int32_t to = int_at(stmt_, kPlotAtNumberEndsSlot, number_code_);
    ++number_code_;
    *count = to - from;
    const double* all = numbers(stmt_);
    return all != nullptr ? all + from : nullptr;
  }

  void read_entry(int32_t var, int32_t from, int32_t to) {
    AtValues* at = &st_->spec->at_values[var];
    const ModelVariable& v = variable(var);
    const char* name = nullptr;
    int32_t name_length = 0;
    name_of(var, &name, &name_length);
    bool after_coded = false;
    for (int32_t j = from; j < to; ++j) {
      const int32_t code = int_at(stmt_, kPlotAtCodeSlot, j);
      if (code == kAtCoded) {
        // The coded word brings no values itself; it only changes how the next code is read.
        after_coded = true;
        continue;
      }
      if (class_only_ && code >= kAtMidrange && code <= kAtNumbers) {
        if (code == kAtNumbers) {
          int32_t skipped = 0;
          // The share is taken and dropped, so that the cursor still moves one step for each
          // numbers code.
          next_numbers(&skipped);
        }
        continue;
      }
      switch (code) {
        case kAtNumbers: {
          int32_t m = 0;
          const double* list = next_numbers(&m);
          // A continuous variable takes the numbers with or without the coded word. A
          // classification variable needs the word, since bare numbers do not name levels.
          if (continuous(var)) {
            for (int32_t i = 0; i < m; ++i) append(at, list[i]);
          } else if (!after_coded) {
            effectplot_refuse(ctx_, kMsgAtNumbersForClassification, name_length, name, name_length,
                              name);
          } else {
            coded_rows(at, var - model_->cont_var_count, list, m, name, name_length);
          }
          break;
        }
        case kAtMax:
        case kAtMin:
        case kAtMean:
        case kAtMidrange: {
          if (!continuous(var)) {
            static const char* const kWords[] = {"MAX", "MIN", "MEAN", "MIDRANGE"};
            // The message names the entry's first word if that is one of the four, otherwise the
            // current one. The table is indexed by the distance below kAtMax, so the four codes
            // must run down without gaps in the order of the words.
            const int32_t first = int_at(stmt_, kPlotAtCodeSlot, from);
            effectplot_refuse(
                ctx_, 518,
                kWords[kAtMax - (first <= kAtMax && first >= kAtMidrange ? first : code)]);
          }
          // The scale serves as half the range: centre 10 and scale 4 give MAX 14, MIN 6 and
          // MIDRANGE 10. MEAN is stored as a marker, not as a value.
          const double m = v.centre;
          const double h = v.scale;
          append(at, code == kAtMax    ? m + h
                     : code == kAtMin  ? m - h
                     : code == kAtMean ? kAtMeanMarker
                                       : m);
          break;
        }
        case kAtTexts:
          if (continuous(var)) effectplot_refuse(ctx_, kMsgAtLevelsForContinuous);
          if (after_coded)
            effectplot_refuse(ctx_, kMsgAtNumbersForClassification, name_length, name, name_length,
                              name);
          level_texts(at, v, name, name_length);
          break;
        case kAtAll:
          if (continuous(var)) effectplot_refuse(ctx_, kMsgAtWordForContinuous, "ALL");
          all_levels(at, v);
          break;
        case kAtRef:
          if (continuous(var)) effectplot_refuse(ctx_, kMsgAtWordForContinuous, "REF");
          reference_level(at, v);
          break;
        default:
          break;
      }
      // The coded word reaches one handled code only; a later list of numbers in the entry needs
      // its own.
      after_coded = false;
    }
  }

  // Starts the record afresh, so the last code of a classification entry wins over earlier ones.
  // The three arrays run in parallel, and the extra element keeps their sizes above zero for a
  // count of 0.
  void replace(AtValues* at, int32_t count) {
    at->count = count;
    at->coded = 0;
    at->values =
        static_cast<double*>(engine_alloc(ctx_, st_->pool, 8 * (int64_t{count} + 1), kAllocZeroed));
    at->texts = static_cast<const char**>(
        engine_alloc(ctx_, st_->pool, 8 * (int64_t{count} + 1), kAllocZeroed));
    at->text_lengths = static_cast<int32_t*>(
        engine_alloc(ctx_, st_->pool, 4 * (int64_t{count} + 1), kAllocZeroed));
  }

  void level_texts(AtValues* at, const ModelVariable& v, const char* name, int32_t name_length) {
    const int32_t from = text_code_ > 0 ? int_at(stmt_, kPlotAtTextEndsSlot, text_code_ - 1) : 0;
    const int32_t to = int_at(stmt_, kPlotAtTextEndsSlot, text_code_);
    ++text_code_;
    const void* list = stmt_slot(stmt_, kPlotAtTextSlot)->list;
    replace(at, to - from);
    for (int32_t i = 0; i < to - from; ++i) {
      int32_t n = 0;
      const char* t = wqTextListItem(list, from + i, &n);
      int32_t level = -1;
      // The search stops at the first level that compares equal, because level is then no longer
      // negative.
      for (int32_t l = 0; l < v.level_count && level < 0; ++l) {
        if (text_compare_padded(t, n, v.level_texts[l], v.format_width) == 0) level = l;
      }
      if (level < 0) effectplot_refuse(ctx_, kMsgAtLevelUnknown, n, t, name_length, name);
      // The value is the zero-based level index held as a double. The text is kept by pointer, not
      // copied.
      at->values[i] = level;
      at->texts[i] = t;
      at->text_lengths[i] = n;
    }
  }

  void all_levels(AtValues* at, const ModelVariable& v) {
    replace(at, v.level_count);
    for (int32_t l = 0; l < v.level_count; ++l) {
      at->values[l] = l;
      at->texts[l] = v.level_texts[l];
      at->text_lengths[l] = text_trimmed_length(v.level_texts[l], v.format_width);
    }
  }

  // With a column for every level the reference level is the last one (the
  // levels are ordered so); otherwise it is the variable's own, which a
  // stored model reads back with its levels.
  void reference_level(AtValues* at, const ModelVariable& v) {
    const int32_t r = st_->full_level_coding != 0 ? v.level_count - 1 : v.reference_level;
    replace(at, 1);
    at->ref_marker = 0;
    at->values[0] = r;
    // The text stays null when the model has no level texts or the index is negative, so a user of
    // the record must allow for that. The length is the full format width, not trimmed as in
    // all_levels.
    at->texts[0] = v.level_texts != nullptr && r >= 0 ? v.level_texts[r] : nullptr;
    at->text_lengths[0] = v.format_width;
  }

  bool nested_member(int32_t c) const {
    for (int32_t e = 0; e < model_->effect_count; ++e) {
      const ModelEffect& effect = model_->effects[e];
      for (int32_t k = 0; k < effect.nested_count; ++k) {
        if (effect.nested_members[k] == c) return true;
      }
    }
    return false;
  }

  void coded_rows(AtValues* at, int32_t c, const double* list, int32_t m, const char* name,
                  int32_t name_length) {
    const ModelVariable& v = model_->class_vars[c];
    int32_t columns = v.level_count;
    // One column per level, less one under the full-rank coding unless some effect nests the
    // variable. Three levels then take 2 numbers a row, and 6 numbers make 3 rows.
    if ((model_->coding_flags & kCodingFullRank) != 0 && !nested_member(c)) columns -= 1;
    // A variable used only through multimember effects gets a note, and its record stays as it
    // was.
    if (!class_member_anywhere(c, true)) {
      effectplot_note(ctx_, kMsgAtCodedMultimemberOnly, name_length, name);
      effectplot_raise_worst(ctx_, 4);
      return;
    }
    // A variable of one level has no columns under the full-rank coding: no
    // number of values fills a row of it.
    if (columns <= 0 || m % columns != 0) {
      // The test for no columns must come first, or the remainder would divide by zero. Five
      // numbers for 2 columns leave one over and are refused.
      effectplot_refuse(ctx_, kMsgAtCodedRowsIncomplete, m, name_length, name, columns);
    }
    const int32_t rows = m / columns;
    at->count = rows;
    at->coded = 1;
    at->columns = columns;
    at->texts = nullptr;
    at->text_lengths = nullptr;
    if (st_->full_level_coding != 0) {
      at->values =
          static_cast<double*>(engine_alloc(ctx_, st_->pool, 8 * int64_t{m}, kAllocZeroed));
      std::memcpy(at->values, list, 8 * static_cast<size_t>(m));
      return;
    }
    // The statement gives no number for the reference level here, so the stored rows are one
    // column wider, with a zero in that place.
    at->ref_column = v.reference_level;
    const int32_t wide = columns + 1;
    at->columns = wide;
    at->values =
        static_cast<double*>(engine_alloc(ctx_, st_->pool, 8 * int64_t{rows} * wide, kAllocZeroed));
    for (int32_t r = 0; r < rows; ++r) {
      double* out = at->values + int64_t{r} * wide;
      const double* in = list + int64_t{r} * columns;
      // The input index moves only on the other columns. With reference column 1 the input 5, 6
      // becomes 5, 0, 6. The reference must lie within 0 to columns, or i would run past the row.
      for (int32_t k = 0, i = 0; k < wide; ++k) out[k] = k == at->ref_column ? 0.0 : in[i++];
    }
  }

  EngineContext* ctx_;
  const StatementNode* stmt_;
  EffectPlotState* st_;
  const ModelDescription* model_;
  bool class_only_;
  // Counts the numbers codes taken so far; next_numbers alone moves it.
  int32_t number_code_ = 0;
  int32_t text_code_ = 0;
};

}  // namespace

// The spec's at_values array must already hold a record for each variable, continuous ones first.
// The new arrays come from the state's pool and live as long as it does.
void effectplot_at_values(EngineContext* ctx, const StatementNode* stmt, EffectPlotState* state,
                          bool class_only) {
  AtReader(ctx, stmt, state, class_only).run();
}
