// The levelization context and the serial reading: create the context for a
// model, read every observation through the context's callbacks, and enter
// each usable observation's formatted classification values into the
// variables' level indexes.
#include "modelbuild/levelize.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "design/design.h"
#include "engine/kernel/memory.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "modelbuild/reader_setup.h"

namespace {

// Collects the distinct formatted values of each classification variable with frequencies,
// first-seen order and a representative raw value, and the ranges of continuous variables.
// levelize_context_create sets up a pool, the value buffers and replaceable callbacks;
// levelize_read_data then tries the threaded road if workers are set and otherwise, or after its
// failure, reads serially. Per observation, levelize_observation binds values into the context's
// buffers, filters, and looks each raw value up in a value index before turning to the slower
// level index. Indexes and nodes live in the context's pool, so levelize_context_destroy ends them
// all.
constexpr double kWeightLimit = 9223372036854775807.0;

// Null when there is no current task; the result is passed on to wqThunkCreate as it is.
HostTaskPool* task_pool() {
  HostTask* task = host_current_task();
  return task != nullptr ? task->task_pool : nullptr;
}

// The entry belongs to the caller. For those stored in the context, levelize_context_destroy gives
// them back.
void* make_entry(void* function) {
  void* entry = nullptr;
  wqThunkCreate(function, &entry, task_pool(), host_module_handle());
  return entry;
}

bool is_numeric(const ModelVariable& v) {
  return v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
}

// The formatted width a variable's setting asks for: 0 means 16, -1 the
// format width (or the length without a format).
int32_t resolve_width(const ModelVariable& v) {
  if (v.format_width == 0) {
    return 16;
  }
  // Any negative setting takes this road. A variable with a format of width 8 gives 8, an
  // unformatted character variable of length 20 gives 20, and one without a descriptor falls back
  // to 16.
  if (v.format_width < 0) {
    if (v.descriptor == nullptr) {
      return 16;
    }
    return descriptor_has_format(*v.descriptor) ? v.descriptor->format_width : v.descriptor->length;
  }
  return v.format_width;
}

// The weight of an observation from its frequency value.
int64_t weight_of(const ModelDescription* model) {
  if (model->freq_var == nullptr) {
    return 1;
  }
  const double f = model->current_freq;
  if (levelize_number_missing(f) || !(f >= 1.0) || f > kWeightLimit) {
    return 0;
  }
  return static_cast<int64_t>(f);
}

}  // namespace

// True when all exponent bits are set, which covers every NaN and both infinities. Testing the
// bits avoids depending on how NaN compares.
bool levelize_number_missing(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// A text of length 0 counts as missing. Blanks are the one accepted filler here; a null byte makes
// the text present.
bool levelize_text_missing(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

// Null if the pool cannot be created. The context itself lies in its own pool. The variables'
// settings are resolved in place, so the model is changed too: widths, offsets, totals and
// reference codes.
LevelizeContext* levelize_context_create(void* subject, ModelDescription* model) {
  HostPool* pool = nullptr;
  if (wqPoolCreateSized(&pool, 0, 1024, 0x1006) != 0 || pool == nullptr) {
    return nullptr;
  }
  auto* c = static_cast<LevelizeContext*>(design_alloc(pool, sizeof(LevelizeContext), true));
  c->pool = pool;
  c->key_offset = kLevelKeyOffset;
  const int32_t nc = model->class_var_count;
  const int32_t nn = model->cont_var_count;
  // A count of zero gives a null pointer, so these arrays may be touched just within their counts.
  auto alloc = [&](int64_t bytes) { return bytes > 0 ? design_alloc(pool, bytes, true) : nullptr; };
  c->level_counts = static_cast<int32_t*>(alloc(4 * int64_t{nc}));
  c->level_indexes = static_cast<LevelIndexNode**>(alloc(8 * int64_t{nc}));
  c->inclusion = static_cast<int32_t*>(alloc(4 * int64_t{nc}));
  c->formatted = static_cast<char**>(alloc(8 * int64_t{nc}));
  c->continuous_values = static_cast<double*>(alloc(8 * int64_t{nn}));
  c->minima = static_cast<double*>(alloc(8 * int64_t{nn}));
  c->maxima = static_cast<double*>(alloc(8 * int64_t{nn}));
  // The range starts inside out, so the first value that is not missing becomes both minimum and
  // maximum.
  for (int32_t j = 0; j < nn; ++j) {
    c->minima[j] = kLevelizeRangeStart;
    c->maxima[j] = -kLevelizeRangeStart;
  }
  // A first pass counts the kinds so that the lists can be sized; the second pass below fills
  // them. Both rely on the counts starting at zero.
  for (int32_t j = 0; j < nc; ++j) {
    if (is_numeric(model->class_vars[j])) {
      ++c->numeric_count;
    } else {
      ++c->character_count;
    }
  }
  c->numeric_list = static_cast<int32_t*>(alloc(4 * int64_t{c->numeric_count}));
  c->raw_numeric = static_cast<double*>(alloc(8 * int64_t{c->numeric_count}));
  c->character_list = static_cast<int32_t*>(alloc(4 * int64_t{c->character_count}));
  c->raw_character = static_cast<RawTextSlot*>(alloc(16 * int64_t{c->character_count}));
  c->value_index =
      static_cast<RawValueIndex*>(alloc(static_cast<int64_t>(sizeof(RawValueIndex)) * nc));

  model->total_formatted_width = 0;
  model->largest_formatted_width = 0;
  int32_t numeric = 0;
  int32_t character = 0;
  for (int32_t j = 0; j < nc; ++j) {
    ModelVariable& v = model->class_vars[j];
    // The setting is overwritten by the actual width. Every later step reads format_width as a
    // number of bytes.
    v.format_width = resolve_width(v);
    // Offsets are running sums: widths 8, 16 and 4 give offsets 0, 8 and 24 and a total of 28.
    v.formatted_offset = model->total_formatted_width;
    model->total_formatted_width += v.format_width;
    if (v.format_width > model->largest_formatted_width) {
      model->largest_formatted_width = v.format_width;
    }
    c->formatted[j] = static_cast<char*>(design_alloc(pool, v.format_width, true));
    if (is_numeric(v)) {
      c->numeric_list[numeric++] = j;
    } else {
      const int32_t length = v.descriptor != nullptr ? v.descriptor->length : 0;
      // Entry k of character_list names the variable whose raw text is in raw_character[k];
      // numeric_list pairs with raw_numeric in the same way.
      c->character_list[character] = j;
      c->raw_character[character].length = static_cast<uint32_t>(length);
      c->raw_character[character].buffer =
          static_cast<char*>(design_alloc(pool, length > 0 ? length : 1, true));
      ++character;
    }
    c->inclusion[j] = 1;
    // Zero is read as "not set" and becomes the last level. The first level is asked for with -1.
    if (v.reference_code == 0) {
      v.reference_code = -2;
    }
  }
  // One size, fitted to the widest variable, serves all, which lets a node left over from one
  // variable be used for the next.
  c->node_size = static_cast<uint32_t>(model->largest_formatted_width + 63);
  // The format entry is not set here. While it stays null, the bind step is expected to deliver
  // the formatted values as well.
  c->start = make_entry(reinterpret_cast<void*>(&levelize_start_default));
  c->read_next = make_entry(reinterpret_cast<void*>(&levelize_read_next_default));
  c->bind = make_entry(reinterpret_cast<void*>(&levelize_bind_default));
  c->subject = subject;
  return c;
}

void levelize_context_destroy(LevelizeContext* context) {
  if (context == nullptr) {
    return;
  }
  // The entries are released before the pool, because the context holding their pointers lies in
  // that pool. Entries installed later in place of the defaults are released here too.
  for (void** entry : {&context->start, &context->read_next, &context->bind, &context->format}) {
    if (*entry != nullptr) {
      wqThunkFree(*entry);
      *entry = nullptr;
    }
  }
  wqPoolDestroy(context->pool);
}

// The formatted values are requested before the read starts. Returns 0 on success and 1 if the
// read cannot be started.
int32_t levelize_start_default(LevelizeContext* context, ModelDescription* model) {
  auto* ds = static_cast<HostDataSet*>(context->subject);
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    const VariableDescriptor* d = model->class_vars[j].descriptor;
    if (d != nullptr && d->var_number > 0) {
      wqVarsRequest(ds, kRequestFormatted, &d->var_number, 1);
    }
  }
  return wqDataSetReadStart(ds, kReadStartCode) != 0 ? 1 : 0;
}

int32_t levelize_read_next_default(LevelizeContext* context, ModelDescription* /*model*/) {
  return data_set_read_next_direct(static_cast<HostDataSet*>(context->subject));
}

// Moves the current observation's values into the context's buffers, overwriting those of the one
// before. Anything that must outlive the observation has to be copied out by then.
int32_t levelize_bind_default(LevelizeContext* context, ModelDescription* model) {
  auto* ds = static_cast<HostDataSet*>(context->subject);
  for (int32_t j = 0; j < model->cont_var_count; ++j) {
    const VariableDescriptor* d = model->cont_vars[j].descriptor;
    if (d != nullptr) {
      wqVarValueNumber(ds, d->var_number, &context->continuous_values[j]);
    }
  }
  // Raw values go to two separate arrays, each counted in variable order: for numeric, character,
  // numeric the slots are raw_numeric[0], raw_character[0], raw_numeric[1].
  int32_t numeric = 0;
  int32_t character = 0;
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    ModelVariable& v = model->class_vars[j];
    const VariableDescriptor* d = v.descriptor;
    if (d == nullptr) {
      continue;
    }
    const int32_t needed = descriptor_has_format(*d) ? d->format_width : d->length;
    // A format of width 20 cut to 16 draws the message once per variable, not once per
    // observation. A variable may bring its own message; if its group or number is 0 the general
    // one is used.
    if (v.width_warned == 0 && needed > v.format_width) {
      int32_t group = v.width_message_group;
      int32_t number = v.width_message_number;
      if (group == 0 || number == 0) {
        group = kMessageGroupDesign;
        number = kMsgFormattedValuesCut;
      }
      wqMessageIssue(group, number, static_cast<int32_t>(d->name_length), d->name, v.format_width);
      v.width_warned = 1;
    }
    wqVarValueFormatted(ds, d->var_number, v.format_width, context->formatted[j]);
    if (d->type == kVarNumeric) {
      wqVarValueNumber(ds, d->var_number, &context->raw_numeric[numeric++]);
    } else {
      RawTextSlot& slot = context->raw_character[character++];
      wqVarValueChar(ds, d->var_number, static_cast<int32_t>(slot.length), slot.buffer);
    }
  }
  if (model->freq_var != nullptr && model->freq_var->descriptor != nullptr) {
    // Read on every observation, as weight_of takes the frequency from the model and not from the
    // data set.
    wqVarValueNumber(ds, model->freq_var->descriptor->var_number, &model->current_freq);
  }
  return 1;
}

namespace {

// Whether the observation is complete enough to be levelized (tolerant mode
// keeps incomplete ones).
}  // namespace

// A missing class value rejects the whole observation unless the variable treats missing as a
// level or ignores it. A missing continuous value rejects it in any case. In tolerant mode nothing
// is rejected here and levelize_observation skips single values instead.
bool levelize_observation_usable(const LevelizeContext* c, const ModelDescription* model) {
  if ((model->weight_flags & kWeightTolerant) != 0) {
    return true;
  }
  for (int32_t k = 0; k < c->character_count; ++k) {
    const ModelVariable& v = model->class_vars[c->character_list[k]];
    if (v.missing_is_level == 0 && v.missing_is_ignored == 0 &&
        levelize_text_missing(c->raw_character[k].buffer,
                              static_cast<int32_t>(c->raw_character[k].length))) {
      return false;
    }
  }
  for (int32_t k = 0; k < c->numeric_count; ++k) {
    const ModelVariable& v = model->class_vars[c->numeric_list[k]];
    if (v.missing_is_level == 0 && v.missing_is_ignored == 0 &&
        levelize_number_missing(c->raw_numeric[k])) {
      return false;
    }
  }
  for (int32_t j = 0; j < model->cont_var_count; ++j) {
    if (levelize_number_missing(c->continuous_values[j])) {
      return false;
    }
  }
  return true;
}

namespace {

// Decides whether a missing value is passed over for this variable alone, the observation still
// counting for the others. missing_is_ignored wins even when missing_is_level is set too.
bool value_required(const ModelDescription* model, const ModelVariable& v) {
  return ((model->weight_flags & kWeightTolerant) != 0 && v.missing_is_level == 0) ||
         v.missing_is_ignored != 0;
}

}  // namespace

// Missing values can get this far in tolerant mode and are passed over, so they do not disturb the
// range. Frequencies play no part.
void levelize_update_ranges(LevelizeContext* c, const ModelDescription* model) {
  for (int32_t j = 0; j < model->cont_var_count; ++j) {
    const double x = c->continuous_values[j];
    if (levelize_number_missing(x)) {
      continue;
    }
    if (levelize_number_missing(c->minima[j]) || x < c->minima[j]) c->minima[j] = x;
    if (levelize_number_missing(c->maxima[j]) || x > c->maxima[j]) c->maxima[j] = x;
  }
}

namespace {

// The largest value index of a variable on the serial road: past 32768
// distinct raw values, new ones are found through the level index alone.
constexpr int32_t kSerialIndexMostSlots = 1 << 16;

// Another observation of an existing level: numeric, a missing raw value
// replaces the stored one, a stored missing value stays against a number,
// otherwise the smaller number stays; character, a raw text that compares
// lower replaces the stored one. The frequency grows by the weight.
void count_for_level(LevelIndexNode* held, const LevelizeContext* c, bool is_num, int32_t slot,
                     int64_t weight) {
  if (is_num) {
    // If 5.2 and 4.9 both format as "5", the level keeps 4.9 whichever came first. Keeping the
    // smallest number makes the stored value independent of the reading order.
    const double x = c->raw_numeric[slot];
    if (levelize_number_missing(x)) {
      held->raw.number = x;
    } else if (!levelize_number_missing(held->raw.number) && x < held->raw.number) {
      held->raw.number = x;
    }
  } else {
    const RawTextSlot& raw = c->raw_character[slot];
    // Lengths match because one variable's raw texts all have its slot's length, so the stored
    // text can be overwritten in place.
    if (raw.length > 0 && held->raw.text != nullptr &&
        std::memcmp(raw.buffer, held->raw.text, raw.length) < 0) {
      std::memcpy(held->raw.text, raw.buffer, raw.length);
    }
  }
  held->frequency += weight;
}

}  // namespace

// Returns 1 if the observation was entered and 0 if it was filtered out or unusable. last, when
// given, is overwritten for each variable and ends as the level of the last one entered. spare
// carries an unused node from call to call, so the caller must start it at null and keep it
// between observations.
int32_t levelize_observation(void* /*subject*/, LevelizeContext* c, ModelDescription* model,
                             LevelIndexNode** last, LevelIndexNode** spare) {
  if (c->bind != nullptr) {
    // Binding comes first, since the filter, the usability test and the weight all work on the
    // bound values.
    reinterpret_cast<LevelizeBindFn>(c->bind)(c, model);
  } else {
    levelize_bind_default(c, model);
  }
  if (c->filter != nullptr && reinterpret_cast<LevelizeFilterFn>(c->filter)(c) == 0) {
    return 0;
  }
  if (!levelize_observation_usable(c, model)) {
    return 0;
  }
  const int64_t weight = weight_of(model);
  // The formatted values are there when the bind step delivered them; else
  // they are fetched for the first value not met before.
  bool formatted = c->formatted_wanted != 0 || c->format == nullptr;
  int32_t numeric = 0;
  int32_t character = 0;
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    ModelVariable& v = model->class_vars[j];
    const bool is_num = is_numeric(v);
    // The slot is counted before any skip below; otherwise an excluded variable would shift the
    // raw values of all those after it.
    const int32_t slot = is_num ? numeric++ : character++;
    if (c->inclusion[j] == 0) {
      continue;
    }
    const bool missing =
        is_num ? levelize_number_missing(c->raw_numeric[slot])
               : levelize_text_missing(c->raw_character[slot].buffer,
                                       static_cast<int32_t>(c->raw_character[slot].length));
    if (missing && value_required(model, v)) {
      continue;
    }
    // Numbers are keyed by their 8 bytes. Values that differ in bits, such as 0.0 and -0.0, get
    // separate entries in the value index, yet share a level if they format alike.
    const char* raw = is_num ? reinterpret_cast<const char*>(&c->raw_numeric[slot])
                             : c->raw_character[slot].buffer;
    const int32_t raw_length = is_num ? 8 : static_cast<int32_t>(c->raw_character[slot].length);
    const uint64_t hash = raw_value_hash(raw, raw_length);
    RawValueIndex& index = c->value_index[j];
    if (const ValueIndexEntry* met = raw_index_find(index, hash, raw, raw_length)) {
      // The same raw value gives the same formatted value, so the same level.
      auto* held = static_cast<LevelIndexNode*>(met->level);
      // Known raw values end here, without formatting and without a search of the level index.
      count_for_level(held, c, is_num, slot, weight);
      if (last != nullptr) *last = held;
      continue;
    }
    if (!formatted) {
      // A full index meets new values at every observation: the bind step
      // delivers the formatted values from now on.
      if (raw_index_full(index, kSerialIndexMostSlots)) c->formatted_wanted = 1;
      // Runs at most once per observation, for all variables together, and not at all if every raw
      // value is already known.
      reinterpret_cast<LevelizeBindFn>(c->format)(c, model);
      formatted = true;
    }
    // A new node is taken just when the last one went into an index, so an observation that meets
    // existing levels does not use up memory.
    if (*spare == nullptr) {
      *spare = static_cast<LevelIndexNode*>(design_alloc(c->pool, c->node_size, true));
    }
    LevelIndexNode* node = *spare;
    // A reused node may hold older bytes behind this width, but the index compares format_width
    // bytes and does not see them.
    std::memcpy(node->formatted, c->formatted[j], static_cast<size_t>(v.format_width));
    auto* held = static_cast<LevelIndexNode*>(wqIndexInsert(
        reinterpret_cast<void**>(&c->level_indexes[j]), node, v.format_width, kLevelKeyOffset));
    // The insert hands back the node that now holds the key. If it is ours, the level is new and
    // still needs its raw value, frequency and order; otherwise the text was there already.
    if (held == node) {
      if (is_num) {
        node->raw.number = c->raw_numeric[slot];
      } else {
        const RawTextSlot& raw_text = c->raw_character[slot];
        node->raw_length = static_cast<int32_t>(raw_text.length);
        node->raw.text = nullptr;
        if (raw_text.length > 0) {
          // The slot's buffer is overwritten by the next observation, so the level needs its own
          // copy of the raw text.
          node->raw.text = static_cast<char*>(design_alloc(c->pool, raw_text.length, false));
          std::memcpy(node->raw.text, raw_text.buffer, raw_text.length);
        }
      }
      node->frequency = weight;
      // The number of levels seen so far, so the first level of a variable gets 0, the next 1; the
      // data order sorts by this.
      node->data_order = c->level_counts[j];
      ++c->level_counts[j];
      *spare = nullptr;
    } else {
      count_for_level(held, c, is_num, slot, weight);
    }
    // The value's bytes stay in the context's pool while the index keys them
    // (a full index takes no more).
    const char* kept = raw;
    // raw points into a buffer that the next bind overwrites, so a longer key has to be copied
    // before the index may hold on to it.
    if (raw_length > 8 && !raw_index_full(index, kSerialIndexMostSlots)) {
      char* copy = static_cast<char*>(design_alloc(c->pool, raw_length, false));
      std::memcpy(copy, raw, static_cast<size_t>(raw_length));
      kept = copy;
    }
    // Ties the raw value to its level, so its next occurrence takes the short way above. A failure
    // here is handled as lack of memory.
    if (!raw_index_keep(index, c->pool, kSerialIndexMostSlots, hash, kept, raw_length, held)) {
      engine_out_of_memory_without_context();
    }
    if (last != nullptr) *last = held;
  }
  // Reached just for observations that passed the filter and the usability test, so rejected ones
  // do not widen the ranges.
  levelize_update_ranges(c, model);
  return 1;
}

namespace {

void read_serially(void* subject, LevelizeContext* c, ModelDescription* model) {
  // With a separate format entry the reading begins without formatted values and fetches them on
  // demand, until a full value index switches this on. Without one, every bind delivers them. Set
  // here, so a second reading after a threaded failure begins afresh.
  c->formatted_wanted = c->format != nullptr ? 0 : 1;
  reinterpret_cast<LevelizeStartFn>(c->start)(c, model);
  // Lives across the whole reading, which is what lets an unused node pass from one observation to
  // the next.
  LevelIndexNode* spare = nullptr;
  auto read_next = reinterpret_cast<LevelizeReadNextFn>(c->read_next);
  while (read_next(c, model) != 0) {
    levelize_observation(subject, c, model, nullptr, &spare);
  }
}

}  // namespace

// The threaded road (modelbuild/levelize_threads.cpp): false after a failure,
// when the reading must be done again serially.
bool levelize_read_threaded(LevelizeContext* context, ModelDescription* model);

// Fills the context's indexes, counts and ranges from the whole data set. It takes a context fresh
// from levelize_context_create, as the serial road adds to whatever is already there.
void levelize_read_data(void* subject, LevelizeContext* context, ModelDescription* model) {
  LevelizeThreads* t = context->threads;
  if (t != nullptr && t->workers > 0) {
    if (levelize_read_threaded(context, model)) {
      return;
    }
    // Start over on the serial road: nothing the workers found is kept.
    for (int32_t j = 0; j < model->class_var_count; ++j) {
      // All three are reset together. A value index left filled would point to nodes of the
      // dropped level index, and a count left standing would give wrong data orders. The dropped
      // memory stays in the pool until the context goes.
      context->level_indexes[j] = nullptr;
      context->level_counts[j] = 0;
      context->value_index[j] = RawValueIndex{};
    }
    for (int32_t j = 0; j < model->cont_var_count; ++j) {
      // Back to the inside-out start, or values from the abandoned reading would remain in the
      // ranges.
      context->minima[j] = kLevelizeRangeStart;
      context->maxima[j] = -kLevelizeRangeStart;
    }
  }
  read_serially(subject, context, model);
}
