// The levels of the classification values the observation fetch has met
// (design/class_value_memo.h).
#include "design/class_value_memo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "design/design.h"
#include "engine/kernel/pool.h"

namespace {

// A slot whose level is this holds no value.
constexpr int32_t kFreeSlot = INT32_MIN;
// Slots per variable: four per level, at least 16; a variable's table takes
// at most this many bytes (but always 16 slots).
constexpr int64_t kFewestSlots = 16;
constexpr int64_t kTableBytes = int64_t{1} << 20;

int64_t pad8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// One variable's table. A slot holds the level (int32), the raw value
// (key_length bytes), the formatted value as the reader gave it and the text
// after the level lookup (format_width bytes each).
struct MemoVariable {
  // What the entries were found with.
  const char* const* sorted_texts;
  const int32_t* sorted_levels;
  int32_t level_count;
  int32_t format_width;
  uint8_t texts_as_stored;
  uint8_t reserved[3];
  int32_t key_length;  // 0: the variable has no descriptor
  int32_t raw_offset;  // of the raw value in the plain record
  int32_t slots;       // a power of 2
  int32_t held;
  int32_t stride;  // bytes of a slot
  char* table;
};

}  // namespace

struct ClassValueMemo {
  // The reading the entries hold for.
  const ObservationSource* source;
  const HostDataSet* data_set;
  const DataSetReader* plain_reader;
  // Whether longer values named no level (their entries hold -1 then).
  uint8_t longer_values_unmatched;
  // The model builder's fetch of the code that made the memo. The module
  // and the host each link a copy of the model builder, so a state made by
  // one copy and read by the other's observation fetch holds the other
  // copy's address of the same fetch.
  const void* builder_fetch;
  int32_t variables;
  // Set when a value was met that a full table could not take: values are
  // then read as without a memo, since most observations bring new ones.
  int32_t gave_up;
  MemoVariable* vars;
};

namespace {

char* slot_at(const MemoVariable& v, int64_t i) { return v.table + i * v.stride; }
int32_t slot_level(const char* slot) {
  int32_t level = 0;
  std::memcpy(&level, slot, 4);
  return level;
}
char* slot_key(char* slot) { return slot + 4; }
char* slot_read_text(char* slot, const MemoVariable& v) { return slot + 4 + v.key_length; }
char* slot_found_text(char* slot, const MemoVariable& v) {
  return slot + 4 + v.key_length + v.format_width;
}

void clear_variable(MemoVariable& v) {
  for (int64_t i = 0; i < v.slots; ++i) std::memcpy(slot_at(v, i), &kFreeSlot, 4);
  v.held = 0;
}

// Whether the variable's level table is the one the entries were found
// with; when it is not, the entries are dropped and the table taken.
void check_levels(MemoVariable& memo, const ModelVariable& v) {
  if (memo.sorted_texts == v.sorted_texts && memo.sorted_levels == v.sorted_levels &&
      memo.level_count == v.level_count && memo.format_width == v.format_width &&
      memo.texts_as_stored == v.texts_as_stored) {
    return;
  }
  if (memo.held > 0) clear_variable(memo);
  memo.sorted_texts = v.sorted_texts;
  memo.sorted_levels = v.sorted_levels;
  memo.level_count = v.level_count;
  memo.format_width = v.format_width;
  memo.texts_as_stored = v.texts_as_stored;
}

// The bytes of a variable's raw value: its key.
int32_t key_length_of(const VariableDescriptor* d) {
  if (d == nullptr) return 0;
  return d->type == kVarNumeric ? 8 : std::max(d->length, 0);
}

// The memo's entries hold for the state's reading; when they do not they are
// dropped and the raw values' places in the plain record found again. False
// when a raw value has no place there, or is not as long as the memo's keys
// (the data set read is not the one the memo was made for: a value that
// agrees with another in its first bytes would take that one's level).
bool check_reading(DesignState* s, ClassValueMemo* memo) {
  const ObservationSource* src = s->source;
  if (memo->source == src && memo->data_set == src->data_set &&
      memo->plain_reader == src->plain_reader &&
      memo->longer_values_unmatched == s->longer_values_unmatched) {
    return true;
  }
  class_value_memo_clear(memo);
  memo->source = src;
  memo->data_set = src->data_set;
  memo->plain_reader = src->plain_reader;
  memo->longer_values_unmatched = s->longer_values_unmatched;
  std::vector<int32_t> offsets(static_cast<size_t>(memo->variables));
  observation_raw_offsets(s, offsets.data());
  for (int32_t j = 0; j < memo->variables; ++j) {
    MemoVariable& v = memo->vars[j];
    if (key_length_of(s->model->class_vars[j].descriptor) != v.key_length) {
      memo->plain_reader = nullptr;
      return false;
    }
    if (v.key_length == 0) continue;
    if (offsets[static_cast<size_t>(j)] < 0 ||
        offsets[static_cast<size_t>(j)] + v.key_length > src->plain_record_width) {
      memo->plain_reader = nullptr;
      return false;
    }
    v.raw_offset = offsets[static_cast<size_t>(j)];
  }
  return true;
}

// The slot of a raw value: the one that holds it, else the free slot it
// would take.
char* find_slot(const MemoVariable& v, const char* raw, uint64_t hash) {
  const uint64_t mask = static_cast<uint64_t>(v.slots) - 1;
  for (uint64_t i = (hash >> 32) & mask;; i = (i + 1) & mask) {
    char* slot = slot_at(v, static_cast<int64_t>(i));
    if (slot_level(slot) == kFreeSlot || raw_value_equal(slot_key(slot), raw, v.key_length)) {
      return slot;
    }
  }
}

}  // namespace

ClassValueMemo* class_value_memo_create(const DesignState* s, HostPool* pool) {
  const ModelDescription* m = s->model;
  if (m == nullptr || m->class_var_count <= 0 || pool == nullptr) return nullptr;
  auto* memo = static_cast<ClassValueMemo*>(design_alloc(pool, sizeof(ClassValueMemo), true));
  memo->builder_fetch = reinterpret_cast<const void*>(&fetch_observation_fields);
  memo->variables = m->class_var_count;
  memo->vars = static_cast<MemoVariable*>(
      design_alloc(pool, static_cast<int64_t>(sizeof(MemoVariable)) * m->class_var_count, true));
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const ModelVariable& mv = m->class_vars[j];
    MemoVariable& v = memo->vars[j];
    const VariableDescriptor* d = mv.descriptor;
    if (d == nullptr) continue;
    v.key_length = key_length_of(d);
    v.format_width = std::max(mv.format_width, 0);
    v.stride = static_cast<int32_t>(pad8(4 + int64_t{v.key_length} + 2 * int64_t{v.format_width}));
    int64_t slots = kFewestSlots;
    while (slots < 4 * int64_t{mv.level_count} && 2 * slots * v.stride <= kTableBytes) slots *= 2;
    v.slots = static_cast<int32_t>(slots);
    v.table = static_cast<char*>(design_alloc(pool, slots * v.stride, false));
    clear_variable(v);
    // The level table is taken at the first fetch.
    v.level_count = -1;
  }
  return memo;
}

void class_value_memo_free(HostPool* pool, ClassValueMemo* memo) {
  if (memo == nullptr) return;
  for (int32_t j = 0; j < memo->variables; ++j) {
    if (memo->vars[j].table != nullptr) pool_free(pool, memo->vars[j].table);
  }
  pool_free(pool, memo->vars);
  pool_free(pool, memo);
}

void class_value_memo_clear(ClassValueMemo* memo) {
  if (memo == nullptr) return;
  memo->gave_up = 0;
  for (int32_t j = 0; j < memo->variables; ++j) {
    if (memo->vars[j].held > 0) clear_variable(memo->vars[j]);
  }
}

bool class_value_memo_fetch(DesignState* s, const ModelUsageMask* mask, double* responses,
                            double* weight, double* frequency) {
  ClassValueMemo* memo = s->class_value_memo;
  if (memo == nullptr || memo->gave_up != 0 || s->always_class_record != 0 ||
      s->class_texts == nullptr || s->source == nullptr) {
    return false;
  }
  const auto fetch = reinterpret_cast<const void*>(s->fetch_entry);
  if (fetch != reinterpret_cast<const void*>(&fetch_observation_fields) &&
      fetch != memo->builder_fetch) {
    return false;
  }
  ModelDescription* m = s->model;
  if (memo->variables != m->class_var_count) return false;
  // The plain record: every value but the formatted ones.
  ObservationFields plain;
  plain.z = s->inputs;
  plain.y = responses;
  plain.w = weight;
  plain.want_w = true;
  plain.f = frequency;
  fetch_observation_record(s, false, plain);
  if (!check_reading(s, memo)) return false;
  const char* record = s->source->plain_record;
  bool formatted = false;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    MemoVariable& v = memo->vars[i];
    if (v.key_length == 0) continue;
    ModelVariable* mv = &m->class_vars[i];
    check_levels(v, *mv);
    const bool in_use = design_in_use(mask, mask ? mask->classification : nullptr, i);
    const char* raw = record + v.raw_offset;
    char* slot = find_slot(v, raw, raw_value_hash(raw, v.key_length));
    if (slot_level(slot) != kFreeSlot) {
      std::memcpy(s->class_texts[i], in_use ? slot_found_text(slot, v) : slot_read_text(slot, v),
                  static_cast<size_t>(v.format_width));
      if (in_use) s->levels[i] = slot_level(slot);
      continue;
    }
    // A value not met before: the reader formats the observation's values
    // (once, for every variable), then the value is looked up.
    if (!formatted) {
      ObservationFields texts;
      texts.c = s->class_texts;
      fetch_observation_record(s, true, texts);
      formatted = true;
      // The texts of the variables before this one are theirs again.
      for (int32_t k = 0; k < i; ++k) {
        const MemoVariable& before = memo->vars[k];
        if (before.key_length == 0) continue;
        const char* r = record + before.raw_offset;
        char* held = find_slot(before, r, raw_value_hash(r, before.key_length));
        const bool used = design_in_use(mask, mask ? mask->classification : nullptr, k);
        std::memcpy(s->class_texts[k],
                    used ? slot_found_text(held, before) : slot_read_text(held, before),
                    static_cast<size_t>(before.format_width));
      }
    }
    if (2 * (v.held + 1) > v.slots) {
      // The table is full: the value is looked up as without a memo, and so
      // are the values of the later observations.
      if (in_use) s->levels[i] = observation_level(s, i, s->class_texts[i]);
      memo->gave_up = 1;
      continue;
    }
    std::memcpy(slot_key(slot), raw, static_cast<size_t>(v.key_length));
    char* read_text = slot_read_text(slot, v);
    char* found_text = slot_found_text(slot, v);
    std::memcpy(read_text, s->class_texts[i], static_cast<size_t>(v.format_width));
    std::memcpy(found_text, s->class_texts[i], static_cast<size_t>(v.format_width));
    const int32_t level = observation_level(s, i, found_text);
    std::memcpy(slot, &level, 4);
    ++v.held;
    if (in_use) {
      std::memcpy(s->class_texts[i], found_text, static_cast<size_t>(v.format_width));
      s->levels[i] = level;
    }
  }
  return true;
}

uint64_t raw_value_hash(const char* raw, int32_t length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(length);
  int32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, raw + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (i < length) {
    uint64_t word = 0;
    std::memcpy(&word, raw + i, static_cast<size_t>(length - i));
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h * 0xC4CEB9FE1A85EC53ull;
}

bool raw_value_equal(const char* a, const char* b, int32_t length) {
  int32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
