// Design variables of the classification inputs and the linear-predictor
// terms of the effects, written as scoring code.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

// Largest number of coded columns whose values fit on the stack in code_write_class_coding; a
// variable with 33 or more columns takes its value buffer from the pool instead.
constexpr int32_t kSmallValueBuffer = 32;
constexpr int32_t kFormatBufferSize = 256;
constexpr int32_t kNameBufferSize = 64;
constexpr int32_t kAllocFlags = 0x3004;
constexpr int32_t kStatusOutOfMemory = 1016;
constexpr int32_t kStatusLookupFault = 9999;
constexpr int32_t kLookupStackDepth = 32;

struct Name {
  const char* text;
  int32_t length;
};

// A missing descriptor or name gives an empty text with length 0, never a null pointer, so the
// result can go straight to the print calls.
Name variable_name(const ModelVariable& v) {
  if (v.descriptor == nullptr || v.descriptor->name == nullptr) return {"", 0};
  return {v.descriptor->name, v.descriptor->name_length};
}

// For these parameterizations make_target takes the last level as the one without a column. The
// coded columns then carry the numbers 0 to L - 2 without a gap.
bool skips_no_reference(int32_t type) {
  return type == kParamOrthEffect || type == kParamOrthReference || type == kParamPolynomial ||
         type == kParamOrthPolynomial || type == kParamOrthThermometer ||
         type == kParamOrthPlusMinus;
}

// The lines that mark an unknown level: the averages switch marks the
// observation; without it the observation jumps to the skip label.
void write_unknown_level(CodeOptions* o, const char* warn_name) {
  // The second character of the warning variable stands for an unknown level; write_missing_block
  // uses the first one for a missing value, so the two marks do not overwrite each other.
  if (o->averages != 0) {
    wqLinePrintf("substr(%s,2,1) = 'U';", warn_name);
    wqLinePrintf("_PQT_IMPUTE = 1;");
  } else {
    wqLinePrintf("_PQT_BAD=1;");
    wqLinePrintf("goto %w%*v%w;", static_cast<int32_t>(o->skip_label_length), o->skip_label);
    // Records that the written code now holds a goto to the label, so the label itself has to be
    // written as well.
    o->skip_label_used = 1;
  }
}

// The longest text a variable holds.
constexpr int32_t kLongestText = 32767;

// One classification variable being written.
struct ClassTarget {
  const ModelVariable* var;
  int32_t v;           // its position
  const char* prefix;  // "z" for the zero-inflation model
  // The columns are named after levels and this one is left out, so a column number and a level
  // number differ from here on; column_level converts between them.
  int32_t r;           // the level without a column (coded)
  int32_t columns;     // coded columns (L - 1)
  // Literals are written at this width. It lies between 1 and the width of the stored level texts.
  int32_t width;       // literal width
  int32_t text_width;  // the length of the formatted-value temporary
  char temp[16];       // the formatted-value temporary
  int32_t temp_length;
  char format[kFormatBufferSize];
  int32_t format_length;
  // Set by write_missing_block and read by close_missing_block, so the "else do;" and its "end;"
  // are written together or not at all.
  bool opened_missing;
};

// Maps a coded column to the level that names it by stepping over r. With four levels and r = 1,
// the columns 0, 1, 2 belong to the levels 0, 2, 3.
int32_t column_level(const ClassTarget& t, int32_t k) { return k < t.r ? k : k + 1; }

// A variable without level texts yields an empty text for each level; the level number itself is
// not checked against level_count.
const char* level_text(const ModelVariable& v, int32_t level) {
  return v.level_texts != nullptr ? v.level_texts[level] : "";
}

// The values of level j of a coded variable.
void write_coded_values(CodeOptions* o, const ClassTarget& t, int32_t j, bool select_form,
                        double* values) {
  const int32_t type = t.var->param_type;
  // The level r writes nothing here: code_write_class_coding has already set the columns to 0, and
  // that is the complete coding of the reference level.
  if (type == kParamReference) {
    if (j != t.r) wqLinePrintf("_%s%i_%i = 1;", t.prefix, t.v, j);
    return;
  }
  // A level with a column sets just that column to 1 and relies on the zeros written earlier. The
  // level r sets all columns to -1: with three levels and r = 2, the columns named 0 and 1 both
  // become -1.
  if (type == kParamEffect) {
    if (j != t.r) {
      wqLinePrintf("_%s%i_%i = 1;", t.prefix, t.v, j);
      return;
    }
    for (int32_t k = 0; k < t.columns; ++k) {
      // Both forms assign the same values. The select form puts one assignment on a line; the
      // other gathers them on one line, which the wqLineEnd after the loop finishes.
      if (select_form) {
        wqLinePrintf("_%s%i_%i = -1;", t.prefix, t.v, column_level(t, k));
      } else {
        wqTextPrintf("_%s%i_%i= -1; ", t.prefix, t.v, column_level(t, k));
      }
    }
    if (!select_form) wqLineEnd(nullptr);
    return;
  }
  // The other parameterizations have no fixed pattern, so the row of level j is computed into the
  // caller's buffer, which must hold t.columns doubles. Each column is then written, so these
  // types need no zeros beforehand.
  design_code_level(t.var, values, j, t.columns, 1.0);
  for (int32_t k = 0; k < t.columns; ++k) {
    wqLinePrintf("_%s%i_%i = %-*.*f;", t.prefix, t.v, column_level(t, k), o->number_width,
                 o->format_code, values[k]);
  }
}

void write_missing_block(CodeOptions* o, ClassTarget& t, const Name& name) {
  // Missing values get a branch of their own only when the averages switch is on and missing does
  // not count as a level. In the other cases a missing value goes through the lookup like any
  // other value.
  t.opened_missing = o->averages != 0 && t.var->missing_is_level == 0;
  if (!t.opened_missing) return;
  wqTextPrintf("if missing( %*v )", name.length, name.text);
  wqLinePrintf(" then do;");
  zcodind(o, 3);
  wqLinePrintf("substr(_WARN_,1,1) = 'M';");
  wqLinePrintf("_PQT_IMPUTE = 1;");
  zcodind(o, -3);
  wqLinePrintf("end;");
  wqLinePrintf("else do;");
  // The "else do;" stays open with the indentation raised. What the callers write next, the
  // temporary and the lookup, therefore lies inside it until close_missing_block ends it.
  zcodind(o, 3);
}

// Writes the statements that put the formatted value into the temporary, which the lookup compares
// with the level literals. The text must be made the same way as the levels were: through dmnorm
// when the model's levels are normalised, otherwise trimmed and left-aligned.
void write_temporary(const ModelDescription* m, const ClassTarget& t, const Name& name) {
  wqLinePrintf("length %*v $ %i; drop %*v;", t.temp_length, t.temp, t.text_width, t.temp_length,
               t.temp);
  if ((m->weight_flags & kWeightLevelsNormalised) != 0) {
    wqLinePrintf("%*v = put(%w%*v%w, %*s);", t.temp_length, t.temp, name.length, name.text,
                 t.format_length, t.format);
    wqLinePrintf("call dmnorm(%*v, %i);", t.temp_length, t.temp, t.text_width);
  } else {
    wqLinePrintf("%*v = left(trim(put (%w%*v%w, %*s)));", t.temp_length, t.temp, name.length,
                 name.text, t.format_length, t.format);
  }
}

// Undoes the indentation of write_missing_block before its "end;". It must come after the whole
// lookup, since the lookup belongs to the "else do;" branch.
void close_missing_block(CodeOptions* o, const ClassTarget& t) {
  if (t.opened_missing) {
    zcodind(o, -3);
    wqLinePrintf("end;");
  }
  wqLineEnd(nullptr);
}

// An explicit choice in the options wins. In automatic mode, four levels still give a chain of
// comparisons, and five or more give the bisection, which needs fewer comparisons for each
// observation.
int32_t lookup_method(const CodeOptions* o, int32_t levels) {
  if (o->lookup_method != kLookupAutomatic) return o->lookup_method;
  return levels < 5 ? kLookupChain : kLookupBisection;
}

// The result can be null when the context has no such model. write_design_vars tests for that
// before it calls the writers, which use the model without a test of their own.
ModelDescription* model_of(EngineContext* ctx, int32_t zi) {
  return zi != 0 ? code_zi_model(ctx) : code_main_model(ctx);
}

// Collects what the class writers and zipcod need to know about one variable. Both build it from
// the same model and position, so the column names and widths agree. The target points into the
// model and must not outlive it; v must be a valid position.
ClassTarget make_target(const ModelDescription* m, int32_t v, int32_t zi) {
  ClassTarget t{};
  t.var = &m->class_vars[v];
  t.v = v;
  t.prefix = zi != 0 ? "z" : "";
  const int32_t L = t.var->level_count;
  // A variable without levels gets 0 columns rather than -1, so the column loops simply do not
  // run.
  t.columns = std::max(L - 1, 0);
  t.r = skips_no_reference(t.var->param_type) ? L - 1 : t.var->reference_level;
  const int32_t level_width = code_level_width(t.var);
  const int32_t formatted =
      t.var->descriptor != nullptr ? t.var->descriptor->formatted_length : level_width;
  // A formatted length of 0 or less is replaced by the level width, and a longer one is cut to it.
  // For example, lengths 12 and 8 give 8, while lengths 0 and 16 give 16.
  t.width = std::max(1, std::min(formatted > 0 ? formatted : level_width, level_width));
  // A text value is formatted one character wider than the levels: a value
  // longer than they are then equals none of them, rather than the level its
  // first characters spell. A number's format fixes its text, which is never
  // longer than the format's width.
  const VariableDescriptor* d = t.var->descriptor;
  const bool text = d == nullptr || d->type != kVarNumeric;
  // With a width of 8, a text value gets a temporary of 9 characters and a numeric one of 8. The
  // upper bound also keeps the width within the 16-bit format_width assigned below.
  t.text_width = text ? std::min(t.width + 1, kLongestText) : t.width;
  // The width is part of the name, as in "_st9", so variables with the same text width share one
  // temporary and its length statement agrees each time. The longest name, "_st32767", fits the
  // array.
  t.temp_length = wqTextFormat(t.temp, sizeof t.temp, "_st%i", t.text_width);
  if (d == nullptr) {
    t.format_length = wqTextFormat(t.format, kFormatBufferSize, "$%i.", t.text_width);
  } else if (text) {
    VariableDescriptor wider = *d;
    // The width is raised on a copy, so the descriptor of the model stays as it is. A format that
    // is already wider keeps its width, and one with width 0 receives an explicit one.
    wider.format_width = static_cast<int16_t>(std::max<int32_t>(wider.format_width, t.text_width));
    t.format_length = code_put_format(&wider, t.text_width, t.format);
  } else {
    t.format_length = code_put_format(d, t.width, t.format);
  }
  return t;
}

// Returns the flags held by the options, not a copy. Without an empty-cell record the result is
// null with a count of 0, which flagged accepts.
const uint8_t* empty_variable_flags(const CodeOptions* o, int32_t* count) {
  if (o->empty_cells == nullptr) {
    *count = 0;
    return nullptr;
  }
  *count = o->empty_cells->variable_count;
  return o->empty_cells->variable_flags;
}

// Positions outside the flag array count as not flagged, so callers can pass a null array or one
// shorter than the variable list.
bool flagged(const uint8_t* flags, int32_t count, int32_t v) {
  return flags != nullptr && v >= 0 && v < count && flags[v] != 0;
}

// --- the bisection lookup ---------------------------------------------------------------

struct LookupRecordTable {
  // Each record is a 4-byte level number followed by the level's padded text. Sorting moves both
  // together, so the original level can be read back from a sorted position.
  char* records;
  int32_t record_length;
  int32_t text_width;
  int32_t level_of(int64_t k) const {
    int32_t j = 0;
    // The number is copied out of the character buffer rather than read through a cast pointer,
    // which avoids questions of alignment and aliasing.
    std::memcpy(&j, records + k * record_length, 4);
    return j;
  }
  const char* text_of(int64_t k) const { return records + k * record_length + 4; }
};

// What the tree writer needs to fill a leaf. In indicator mode the names come from first and
// second, and values may be null; in coded mode the target and the values buffer are used instead.
struct LookupWriter {
  CodeOptions* o;
  const CodeLookupContext* lookup;
  const ClassTarget* target;  // coded mode
  int32_t v;
  bool indicator;
  const char* first;
  const char* second;
  double* values;
  bool flag;

  void literal(const LookupRecordTable& table, int64_t k) const {
    // The literal is limited to the width of the temporary's levels and also to the text stored in
    // a record, so reading never runs past the record's text.
    zcodqs(o, table.text_of(k), std::min(lookup->width, table.text_width), kQuoteTrim);
  }
  void level_values(int32_t j) const {
    if (indicator) {
      wqLinePrintf("_%s%s%i_%i = 1;", first, second, v, j);
      // A flagged variable also gets the level number itself in a variable with two leading
      // underscores, as in "__3 = 2;" for level 2 of variable 3.
      if (flag) wqLinePrintf("__%i = %i;", v, j);
    } else {
      write_coded_values(o, *target, j, false, values);
    }
  }
};

// Writes the tests for the records lo to hi of the sorted table without
// recursion: each range once, its "if" on entry and its "end;" lines on the
// way back, with an explicit stack of ranges.
int32_t write_lookup_tree(const LookupWriter& w, const LookupRecordTable& table, int64_t count) {
  // One range of sorted records whose tests are being written. The phase tells which part of the
  // range comes next when the loop returns to it, in place of a return address.
  struct Frame {
    int64_t lo;
    int64_t hi;
    char mark;  // 'T' the whole table, 'L' a left part, 'R' a right part
    int32_t phase;
  };
  // The larger part of a range holds half its records, rounded up, so 32 frames are enough for any
  // count that fits in 32 bits.
  Frame stack[kLookupStackDepth];
  int32_t depth = 0;
  stack[depth++] = {0, count - 1, 'T', 0};
  // Every range is entered once and left once; a range of three or more
  // records is visited a third time between its two parts.
  const int64_t step_limit = 6 * count + 6;
  int64_t steps = 0;
  CodeOptions* o = w.o;
  while (depth > 0) {
    if (++steps > step_limit) {
      wqInternalError("zipcod too many times");
      return kStatusLookupFault;
    }
    // The reference stays valid after the pop and after a push: the stack is a fixed array, and a
    // new frame goes into the next slot. The check at the end of the loop relies on this when it
    // reads the mark of a frame already popped.
    Frame& f = stack[depth - 1];
    const int64_t mid = f.lo + (f.hi - f.lo) / 2;
    Frame child{};
    bool push = false;
    // This holds for ranges of one or two records, where halving is over and equality is tested.
    // Five records, for example, split into 0 to 2 and 3 to 4; the first splits again into 0 to 1
    // and 2.
    if (f.lo == mid) {
      if (f.phase == 0) {
        wqTextPrintf("if %w%*v%w = ", w.lookup->value_name_length, w.lookup->value_name);
        w.literal(table, mid);
        wqLinePrintf(" then do;");
        zcodind(o, 3);
        w.level_values(table.level_of(mid));
        // Only an equality test sets the flag. The "<=" tests merely narrow the range, so a value
        // lying between two levels passes through them and is still reported as not found.
        wqLinePrintf("_dm_find = 1;");
        zcodind(o, -3);
        wqLinePrintf("end;");
        // In a range of two, the second record is tested in the "else" of the first, as a range of
        // one. Phase 1 brings the loop back here to write the closing "end;".
        if (f.hi > f.lo) {
          wqLinePrintf("else do;");
          zcodind(o, 3);
          f.phase = 1;
          child = {f.hi, f.hi, 'R', 0};
          push = true;
        } else {
          --depth;
        }
      } else {
        zcodind(o, -3);
        wqLinePrintf("end;");
        --depth;
      }
    } else if (f.phase == 0) {
      wqTextPrintf("if %w%*v%w <= ", w.lookup->value_name_length, w.lookup->value_name);
      w.literal(table, mid);
      wqLinePrintf(" then do;");
      zcodind(o, 3);
      f.phase = 1;
      // The middle record stays in the left part because the test is "<=". The right part begins
      // at mid + 1, so no record is tested twice or lost.
      child = {f.lo, mid, 'L', 0};
      push = true;
    } else if (f.phase == 1) {
      zcodind(o, -3);
      wqLinePrintf("end;");
      wqLinePrintf("else do;");
      zcodind(o, 3);
      f.phase = 2;
      child = {mid + 1, f.hi, 'R', 0};
      push = true;
    } else {
      zcodind(o, -3);
      wqLinePrintf("end;");
      --depth;
    }
    if (push) {
      if (depth >= kLookupStackDepth) {
        // Stops before a frame would be written past the end of the stack; the caller receives the
        // fault status and must not use the text written so far as a complete lookup.
        wqInternalError("zipcod stack=%i rest=%c", depth, static_cast<int>(child.mark));
        return kStatusLookupFault;
      }
      stack[depth++] = child;
    } else if (depth == 0 && f.mark != 'T') {
      // The frame that empties the stack must be the whole table. A part ending up there would
      // mean that pushes and pops do not match and that the "end;" lines are unbalanced.
      wqInternalError("zipcod stack=%i rest=%c", depth, static_cast<int>(f.mark));
      return kStatusLookupFault;
    }
  }
  return 0;
}

}  // namespace

// --- shared helpers ------------------------------------------------------------------------

ModelDescription* code_main_model(EngineContext* ctx) {
  // The description held by the analysis takes precedence; the design of the fitted model is used
  // only when there is none. The result is null if neither exists.
  if (ctx->analysis != nullptr && ctx->analysis->model_description != nullptr) {
    return ctx->analysis->model_description;
  }
  if (ctx->model != nullptr && ctx->model->design != nullptr) return ctx->model->design->model;
  return nullptr;
}

ModelDescription* code_zi_model(EngineContext* ctx) {
  if (ctx->model == nullptr || ctx->model->zi_model == nullptr) return nullptr;
  return ctx->model->zi_model->zi_description;
}

// A positive format width is used as it is, and 0 stands for 16. A negative one defers to the
// formatted width of the descriptor, or to 16 without a descriptor.
int32_t code_level_width(const ModelVariable* v) {
  if (v->format_width > 0) return v->format_width;
  if (v->format_width == 0) return 16;
  return v->descriptor != nullptr ? descriptor_formatted_width(*v->descriptor) : 16;
}

// Writes the format for a put call and returns the text length; the buffer must hold
// kFormatBufferSize characters. A named format F with width 8 and 2 decimals gives "F8.2", or "F."
// if both are 0. Without a name, a number gives "8.2", or "BEST12." for a formatted length of 12,
// and a text gives "$9." for a length of 9.
int32_t code_put_format(const VariableDescriptor* d, int32_t formatted_length, char* buffer) {
  const int32_t name_length = d->format_name != nullptr && d->format_name_length != 0
                                  ? text_trimmed_length(d->format_name, kCodeNameCapacity)
                                  : 0;
  const bool sized = d->format_width != 0 || d->format_decimals != 0;
  if (name_length > 0) {
    if (sized) {
      return wqTextFormat(buffer, kFormatBufferSize, "%*s%i.%i", name_length, d->format_name,
                          static_cast<int32_t>(d->format_width),
                          static_cast<int32_t>(d->format_decimals));
    }
    return wqTextFormat(buffer, kFormatBufferSize, "%*s.", name_length, d->format_name);
  }
  if (d->type == kVarNumeric) {
    if (sized) {
      return wqTextFormat(buffer, kFormatBufferSize, "%i.%i", static_cast<int32_t>(d->format_width),
                          static_cast<int32_t>(d->format_decimals));
    }
    return wqTextFormat(buffer, kFormatBufferSize, "BEST%i.", formatted_length);
  }
  return wqTextFormat(buffer, kFormatBufferSize, "$%i.", formatted_length);
}

// Searches the effects for a class variable with a parameterization other than kParamEffect,
// either as a direct member or inside a constructed effect. The first one found makes the answer
// false, as does a null model or the full-rank flag. A model without class members answers true.
bool code_indicator_coding(const ModelDescription* m) {
  if (m == nullptr || (m->coding_flags & kCodingFullRank) != 0) return false;
  const auto coded = [&](int32_t v) {
    // Member numbers outside the variable list are passed over: they count as not coded and do not
    // decide the answer.
    return v >= 0 && v < m->class_var_count && m->class_vars[v].param_type != kParamEffect;
  };
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    for (int32_t k = 0; k < effect.class_count; ++k) {
      if (coded(effect.class_members[k])) return false;
    }
    for (int32_t k = 0; k < effect.constructed_count; ++k) {
      const int32_t c = effect.constructed_members[k];
      if (c < 0 || c >= m->constructed_count) continue;
      const ConstructedEffectVar& ce = m->constructed[c];
      for (int32_t i = 0; i < ce.classCount; ++i) {
        if (coded(ce.classMembers[i])) return false;
      }
    }
  }
  return true;
}

// --- the routines -------------------------------------------------------------------------

int32_t zipcod(EngineContext* ctx, CodeWriterWork* work, const CodeLookupContext* lookup, int32_t v,
               int32_t indicator, const char* first, const char* second, double* values) {
  // Builds a table of the level texts, sorts it and writes a tree of comparisons for the value
  // named in lookup, followed by a block for values that match no level. The caller must already
  // have written the assignment of that value.
  CodeOptions* o = work->options;
  // The model prefix is the first name text of the coded mode and the second
  // of the indicator mode: "z" names the zero-inflation model.
  const char* prefix = indicator != 0 ? second : first;
  const int32_t zi = prefix != nullptr && prefix[0] == 'z' ? 1 : 0;
  const ModelDescription* m = model_of(ctx, zi);
  const ClassTarget target = make_target(m, v, zi);
  const ModelVariable& var = *target.var;
  const int32_t L = var.level_count;
  const int32_t t = code_level_width(&var);
  LookupRecordTable table{};
  table.text_width = t;
  // Rounds t + 7 up to a multiple of 8, which leaves room for the 4-byte number and the text. A
  // width of 8 gives 16 bytes, and a width of 10 gives 24.
  table.record_length = (t + 7 + 7) / 8 * 8;
  // At least one record is requested, so a variable without levels does not ask for zero bytes and
  // have the result mistaken for a lack of memory.
  table.records = static_cast<char*>(pool_alloc(
      work->pool, static_cast<int64_t>(table.record_length) * std::max(L, 1), kAllocFlags));
  if (table.records == nullptr) return kStatusOutOfMemory;
  for (int32_t j = 0; j < L; ++j) {
    char* record = table.records + static_cast<int64_t>(j) * table.record_length;
    std::memcpy(record, &j, 4);
    text_copy_padded(level_text(var, j), t, record + 4, table.record_length - 4);
  }
  // The tree halves the table with "<=" tests on the texts, so the records must be in text order;
  // the level number in front of each text is only carried along.
  const SortKeyDescription key{4, 0};
  const int32_t sorted = wqRecordsSort(table.records, table.record_length, L, t, &key, 0);
  if (sorted != 0) {
    pool_free(work->pool, table.records);
    // The sort's own codes are reduced to the two statuses of this routine, and the table is
    // released before leaving.
    return sorted == kSortOutOfMemory ? kStatusOutOfMemory : kStatusLookupFault;
  }
  // The flag is reset for each observation and each lookup. Several variables use the same flag in
  // turn, and a hit left over from an earlier one would hide an unknown level.
  wqLinePrintf("_dm_find = 0; drop _dm_find;");
  LookupWriter w{o,
                 lookup,
                 &target,
                 v,
                 indicator != 0,
                 first != nullptr ? first : "",
                 second != nullptr ? second : "",
                 values,
                 flagged(lookup->empty_flags, lookup->empty_flag_count, v)};
  int32_t status = L > 0 ? write_lookup_tree(w, table, L) : 0;
  if (status == 0) {
    wqTextPrintf("if not _dm_find");
    wqLinePrintf(" then do;");
    zcodind(o, 3);
    if (w.indicator) {
      for (int32_t j = 0; j < L; ++j) wqLinePrintf("_%s%s%i_%i = .;", w.first, w.second, v, j);
      if (w.flag) wqLinePrintf("__%i = .;", v);
    } else {
      // Values the leaves did not match get missing design variables instead of the zeros set
      // before the lookup, which would otherwise look like a valid coding.
      for (int32_t k = 0; k < target.columns; ++k) {
        wqLinePrintf("_%s%i_%i = .;", target.prefix, v, column_level(target, k));
      }
    }
    write_unknown_level(o, "_warn_");
    zcodind(o, -3);
    wqLinePrintf("end;");
  }
  // Reached after success as well as after a fault in the tree, so the table is released in both
  // cases.
  pool_free(work->pool, table.records);
  return status;
}

// Writes the L - 1 coded columns of one variable in a fixed order: drop list, missing-value
// branch, temporary, zeros, lookup, closing lines. The lookup reads the temporary and overwrites
// the zeros, so neither may move behind it. A failure returns a nonzero status and leaves the text
// unfinished.
int32_t code_write_class_coding(EngineContext* ctx, CodeWriterWork* work, int32_t v, int32_t zi) {
  CodeOptions* o = work->options;
  const ModelDescription* m = model_of(ctx, zi);
  ClassTarget t = make_target(m, v, zi);
  const ModelVariable& var = *t.var;
  const int32_t L = var.level_count;
  double small[kSmallValueBuffer];
  double* values = small;
  // Only a buffer from the pool has to be released; the comparison with small near the end tells
  // the two cases apart.
  if (t.columns > kSmallValueBuffer) {
    values = static_cast<double*>(
        pool_alloc(work->pool, 8 * static_cast<int64_t>(t.columns), kAllocFlags));
    if (values == nullptr) return 1;
  }
  const int32_t method = lookup_method(o, L);
  const Name name = variable_name(var);
  wqLinePrintf("*** Generate design variables for %w%*v%w;", name.length, name.text);
  if (o->keep_design == 0) {
    wqTextPrintf("drop ");
    for (int32_t k = 0; k < t.columns; ++k) {
      wqTextPrintf("%w_%s%i_%i ", t.prefix, v, column_level(t, k));
    }
    wqLinePrintf(";");
  }
  write_missing_block(o, t, name);
  write_temporary(m, t, name);
  const int32_t type = var.param_type;
  // Just these two types write fewer columns than they have for some levels and need zeros as a
  // start. The others assign each column for each level.
  if (type == kParamEffect || type == kParamReference) {
    for (int32_t j = 0; j < L; ++j) {
      if (j != t.r) wqTextPrintf("_%s%i_%i= 0; ", t.prefix, v, j);
    }
    wqLineEnd(nullptr);
  }
  int32_t status = 0;
  if (method == kLookupBisection) {
    const CodeLookupContext lookup{t.temp, t.temp_length, t.width, nullptr, 0};
    // In coded mode the first name text is the model prefix, and zipcod derives the model from it.
    // Passing the prefix second would make it look up the variable in the main model.
    status = zipcod(ctx, work, &lookup, v, 0, t.prefix, "", values);
  } else if (method == kLookupSelect) {
    wqLinePrintf("select (%*v);", t.temp_length, t.temp);
    zcodind(o, 3);
    for (int32_t j = 0; j < L; ++j) {
      wqTextPrintf("when (");
      zcodqs(o, level_text(var, j), t.width, kQuoteTrim);
      wqLinePrintf(") ");
      wqLinePrintf("do;");
      zcodind(o, 3);
      write_coded_values(o, t, j, true, values);
      zcodind(o, -3);
      wqLinePrintf("end;");
    }
    wqTextPrintf("otherwise ");
    wqLinePrintf("do;");
    zcodind(o, 3);
    for (int32_t k = 0; k < t.columns; ++k) {
      // The column names skip the level r here too, so exactly the variables in the drop list are
      // set to missing.
      wqLinePrintf("_%s%i_%i = .;", t.prefix, v, column_level(t, k));
    }
    wqLinePrintf("_PQT_BAD=1;");
    wqLinePrintf("goto %w%*v%w;", static_cast<int32_t>(o->skip_label_length), o->skip_label);
    o->skip_label_used = 1;
    zcodind(o, -3);
    wqLinePrintf("end;");
    zcodind(o, -3);
    wqLinePrintf("end;");
  } else {
    for (int32_t j = 0; j < L; ++j) {
      wqTextPrintf("%s %*v = ", j == 0 ? "if" : "else if", t.temp_length, t.temp);
      zcodqs(o, level_text(var, j), t.width, kQuoteTrim);
      wqLinePrintf(" then do;");
      zcodind(o, 3);
      write_coded_values(o, t, j, false, values);
      zcodind(o, -3);
      wqLinePrintf("end;");
    }
    wqLinePrintf("else do;");
    zcodind(o, 3);
    for (int32_t k = 0; k < t.columns; ++k) {
      wqLinePrintf("_%s%i_%i = .;", t.prefix, v, column_level(t, k));
    }
    write_unknown_level(o, "_WARN_");
    zcodind(o, -3);
    wqLinePrintf("end;");
  }
  // Released before the status is examined, so a failed bisection does not keep the buffer.
  if (values != small) pool_free(work->pool, values);
  if (status != 0) return status;
  close_missing_block(o, t);
  return 0;
}

// Writes one 0/1 variable for each of the L levels, with no level left out. Mode 2 puts an "n"
// into the names, which keeps them apart from the coded columns of the same variable: "_n3_1"
// beside "_3_1", or "_nz3_1" in the zero-inflation model.
int32_t code_write_class_indicators(EngineContext* ctx, CodeWriterWork* work, int32_t v,
                                    int32_t mode, int32_t zi) {
  CodeOptions* o = work->options;
  const ModelDescription* m = model_of(ctx, zi);
  ClassTarget t = make_target(m, v, zi);
  const ModelVariable& var = *t.var;
  const int32_t L = var.level_count;
  const char* letter = mode == 2 ? "n" : "";
  int32_t flag_count = 0;
  const uint8_t* flags = empty_variable_flags(o, &flag_count);
  const bool flag = flagged(flags, flag_count, v);
  const int32_t method = lookup_method(o, L);
  const Name name = variable_name(var);
  wqLinePrintf("*** Generate design variables for %w%*v%w;", name.length, name.text);
  if (o->keep_design == 0) {
    wqTextPrintf("drop ");
    for (int32_t j = 0; j < L; ++j) wqTextPrintf("%w_%s%s%i_%i ", letter, t.prefix, v, j);
    wqLinePrintf(";");
  }
  // The zeros are written before the missing-value branch is opened, so an observation that takes
  // that branch keeps 0 in all indicators.
  for (int32_t j = 0; j < L; ++j) wqLinePrintf("_%s%s%i_%i= 0;", letter, t.prefix, v, j);
  write_missing_block(o, t, name);
  write_temporary(m, t, name);
  // Shared by the select and the chain form. The bisection does not use it, since zipcod writes
  // the equivalent block itself.
  const auto not_found = [&]() {
    for (int32_t j = 0; j < L; ++j) wqLinePrintf("_%s%s%i_%i = .;", letter, t.prefix, v, j);
    if (flag) wqLinePrintf("__%i = .;", v);
    write_unknown_level(o, "_warn_");
  };
  if (method == kLookupBisection) {
    const CodeLookupContext lookup{t.temp, t.temp_length, t.width, flags, flag_count};
    // In indicator mode the prefix is the second name text, after the letter. No values buffer is
    // needed because a match only writes a 1.
    const int32_t status = zipcod(ctx, work, &lookup, v, 1, letter, t.prefix, nullptr);
    if (status != 0) return status;
  } else if (method == kLookupSelect) {
    wqLinePrintf("select ( %*v );", t.temp_length, t.temp);
    zcodind(o, 3);
    for (int32_t j = 0; j < L; ++j) {
      wqTextPrintf("when (");
      zcodqs(o, level_text(var, j), t.width, kQuoteTrim);
      wqTextPrintf(") ");
      wqLinePrintf("do;");
      zcodind(o, 3);
      wqLinePrintf("_%s%s%i_%i = 1;", letter, t.prefix, v, j);
      if (flag) wqLinePrintf("__%i = %i;", v, j);
      zcodind(o, -3);
      wqLinePrintf("end;");
    }
    wqTextPrintf("otherwise ");
    wqLinePrintf("do;");
    zcodind(o, 3);
    not_found();
    zcodind(o, -3);
    wqLinePrintf("end;");
    zcodind(o, -3);
    wqLinePrintf("end;");
  } else {
    for (int32_t j = 0; j < L; ++j) {
      wqTextPrintf(j == 0 ? "if %*v = " : "else if %*v = ", t.temp_length, t.temp);
      zcodqs(o, level_text(var, j), t.width, kQuoteTrim);
      wqLinePrintf(" then do;");
      zcodind(o, 3);
      wqLinePrintf("_%s%s%i_%i = 1;", letter, t.prefix, v, j);
      if (flag) wqLinePrintf("__%i=%i;", v, j);
      zcodind(o, -3);
      wqLinePrintf("end;");
    }
    wqLinePrintf("else do;");
    zcodind(o, 3);
    not_found();
    zcodind(o, -3);
    wqLinePrintf("end;");
  }
  close_missing_block(o, t);
  return 0;
}

namespace {

// The crossed classification members of an effect. An effect read back
// from an item store keeps one list of classification members and does not
// tell crossed from nested ones: they are all crossed.
struct CrossedMembers {
  const int32_t* members;
  int32_t count;
};
// A list that is null in the fallback case gets the count 0, so callers can loop over the result
// without testing the pointer.
CrossedMembers crossed_of(const ModelEffect& e) {
  if (e.crossed_members == nullptr && e.nested_members == nullptr) {
    return {e.class_members, e.class_members != nullptr ? e.class_count : 0};
  }
  return {e.crossed_members, e.crossed_count};
}

// The design variables of one model: indicator members first, then the
// coded members (as indicators when the main model is indicator-coded).
int32_t write_design_vars(EngineContext* ctx, CodeWriterWork* work, int32_t zi) {
  CodeOptions* o = work->options;
  const ModelDescription* m = model_of(ctx, zi);
  // A missing model or one without class variables counts as success with nothing written.
  if (m == nullptr || m->class_var_count <= 0) return 0;
  const int32_t nv = m->class_var_count;
  // One allocation holds both flag arrays: the first nv bytes are for coded and the next nv for
  // indicated. It is released through coded alone.
  auto* coded = static_cast<uint8_t*>(
      engine_alloc(ctx, work->pool, 2 * static_cast<int64_t>(nv), kAllocZeroedShort));
  uint8_t* indicated = coded + nv;
  std::memset(coded, 0, 2 * static_cast<size_t>(nv));
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    // The used flags are indexed by the effects of the main model, so they are not applied to the
    // zero-inflation model, where each effect with columns counts.
    const bool used = zi != 0 || o->used_flags == nullptr || o->used_flags[e] != 0;
    if (!used || effect.column_count <= 0) continue;
    const CrossedMembers crossed = crossed_of(effect);
    // A variable may be crossed in one effect and nested in another. It then carries both marks
    // and is written twice, under names that differ by the "n".
    for (int32_t k = 0; k < crossed.count; ++k) coded[crossed.members[k]] = 1;
    for (int32_t k = 0; k < effect.nested_count; ++k) indicated[effect.nested_members[k]] = 1;
  }
  int32_t flag_count = 0;
  const uint8_t* empty = empty_variable_flags(o, &flag_count);
  // The main model decides the form for both models, even when the zero-inflation variables are
  // being written.
  const bool indicator_coding = code_indicator_coding(code_main_model(ctx));
  int32_t status = 0;
  for (int32_t v = 0; v < nv && status == 0; ++v) {
    if (indicated[v] == 0) continue;
    o->skip_label_used = 1;
    status = code_write_class_indicators(ctx, work, v, 2, zi);
  }
  for (int32_t v = 0; v < nv && status == 0; ++v) {
    if (indicator_coding) {
      // A flagged variable is written even if no used effect crosses it, because the lookup also
      // sets its level number variable.
      if (coded[v] == 0 && !flagged(empty, flag_count, v)) continue;
      o->skip_label_used = 1;
      status = code_write_class_indicators(ctx, work, v, 1, zi);
    } else if (coded[v] != 0) {
      o->skip_label_used = 1;
      status = code_write_class_coding(ctx, work, v, zi);
    }
  }
  pool_free(work->pool, coded);
  return status;
}

}  // namespace

int32_t code_write_design_vars(EngineContext* ctx, CodeWriterWork* work) {
  return write_design_vars(ctx, work, 0);
}

int32_t code_write_zi_design_vars(EngineContext* ctx, CodeWriterWork* work) {
  return write_design_vars(ctx, work, 1);
}

// Adds one effect to the f linear predictors. The coefficients are stored by column, then by
// predictor: with f = 3, column 2 and predictor 1 use element 7. The terms refer to design
// variables by name, so the code that creates those must run earlier in the written program.
int32_t code_write_effect_terms(EngineContext* ctx, CodeWriterWork* work, int32_t zi,
                                int32_t effect_index, int32_t f, const double* coefficients) {
  CodeOptions* o = work->options;
  const ModelDescription* m = model_of(ctx, zi);
  const ModelEffect& e = m->effects[effect_index];
  const char* p = zi != 0 ? "z" : "";
  // An effect with no columns is still taken to have one row of f coefficients, as the terms
  // without class members need.
  const int64_t count = static_cast<int64_t>(std::max(e.column_count, 1)) * f;
  bool any = false;
  // Written as a negated equality so that a NaN counts as nonzero and is not silently dropped. If
  // all coefficients are 0, not even the heading comment is written.
  for (int64_t k = 0; k < count && !any; ++k) any = !(coefficients[k] == 0.0);
  if (!any) return 0;
  const char* effect_name = e.name != nullptr ? e.name : e.base_name;
  wqLinePrintf("*** Effect: %w%*v%w;", static_cast<int32_t>(safe_strlen(effect_name)),
               effect_name != nullptr ? effect_name : "");
  const int32_t width = o->number_width;
  const int32_t code = o->format_code;
  const bool classes = e.class_count > 0;
  const auto cont = [&](int32_t k) { return variable_name(m->cont_vars[e.cont_members[k]]); };
  bool temp = false;
  if (e.cont_member_count == 1) {
    const Name x = cont(0);
    if (!classes) {
      for (int32_t i = 0; i < f; ++i) {
        wqLinePrintf("_%sLP%i = _%sLP%i + (%-*.*f) * %w%*v%w;", p, i, p, i, width, code,
                     coefficients[i], x.length, x.text);
      }
      return 0;
    }
    // With class members the product of the continuous ones goes into _TEMP once, since it is the
    // same factor in each of the column terms below.
    wqLinePrintf("_TEMP = %w%*v%w;", x.length, x.text);
    temp = true;
  } else if (e.cont_member_count == 2) {
    const Name x = cont(0);
    const Name y = cont(1);
    if (!classes) {
      for (int32_t i = 0; i < f; ++i) {
        wqLinePrintf("_%sLP%i = _%sLP%i + (%-*.*f) * %w%*v%w * %w%*v%w;", p, i, p, i, width, code,
                     coefficients[i], x.length, x.text, y.length, y.text);
      }
      return 0;
    }
    wqLinePrintf("_TEMP = %w%*v%w * %w%*v%w;", x.length, x.text, y.length, y.text);
    temp = true;
  } else if (e.cont_member_count >= 3) {
    // From three continuous members on, the product goes through _TEMP even without class members,
    // which keeps the individual terms short.
    const Name x = cont(0);
    wqTextPrintf("_TEMP = %w%*v%w ", x.length, x.text);
    for (int32_t k = 1; k < e.cont_member_count; ++k) {
      const Name y = cont(k);
      wqTextPrintf(" * %w%*v%w ", y.length, y.text);
    }
    wqLinePrintf(";");
    temp = true;
  } else if (!classes) {
    // An effect without members: its coefficients are constant terms of the
    // model's own linear predictors (the zero-inflation one with "z").
    for (int32_t i = 0; i < f; ++i) {
      wqLinePrintf("_%sLP%i = _%sLP%i + (%-*.*f);", p, i, p, i, width, code, coefficients[i]);
    }
    return 0;
  }
  // Noted in the options because the written code now uses _TEMP; the branches that returned above
  // did not need it.
  if (temp) o->temp_used = 1;
  if (temp && !classes) {
    for (int32_t i = 0; i < f; ++i) {
      wqLinePrintf("_%sLP%i = _%sLP%i + (%-*.*f) * _TEMP;", p, i, p, i, width, code,
                   coefficients[i]);
    }
    return 0;
  }
  const bool full_rank = (m->coding_flags & kCodingFullRank) != 0;
  // Gives the level of each class member for each column. If column_levels is present, its rows
  // are tuple_width long and start with one entry for each constructed member, which the offset
  // skips. Otherwise the rows hold class members only.
  const int32_t* table = e.column_levels;
  int32_t stride = e.tuple_width;
  int32_t offset = e.constructed_count;
  if (table == nullptr) {
    table = full_rank ? e.full_rank_table : e.level_table;
    stride = e.class_count;
    offset = 0;
  }
  const CrossedMembers crossed = crossed_of(e);
  for (int32_t c = 0; c < e.column_count; ++c) {
    // With a stride of 3 and an offset of 1, the tuple of column 2 starts at element 7.
    const int32_t* tuple = table + static_cast<int64_t>(c) * stride + offset;
    for (int32_t j = 0; j < f; ++j) {
      const double b = coefficients[static_cast<int64_t>(c) * f + j];
      // A zero coefficient adds nothing, so its term is left out and the scoring code stays
      // shorter.
      if (b == 0.0) continue;
      wqTextPrintf("_%sLP%i = _%sLP%i + (%-*.*f)", p, j, p, j, width, code, b);
      if (temp) wqTextPrintf(" * _TEMP");
      for (int32_t k = 0; k < crossed.count; ++k) {
        // The name must match the one the class writers produced: member 4 at level 2 is "_4_2",
        // or "_z4_2" in the zero-inflation model.
        wqTextPrintf("%w * _%s%i_%i", p, crossed.members[k], tuple[k]);
      }
      for (int32_t k = 0; k < e.nested_count; ++k) {
        // Nested members use the "n" indicators, and their levels follow those of the crossed
        // members in the tuple. With two crossed members, the first nested level is entry 2.
        wqTextPrintf("%w * _n%s%i_%i", p, e.nested_members[k], tuple[crossed.count + k]);
      }
      wqLinePrintf(";");
    }
  }
  return 0;
}
