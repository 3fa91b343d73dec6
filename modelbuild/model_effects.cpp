// The model's effects from written effects. Memory comes from the host's
// default pool.
#include "modelbuild/model_effects.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"

namespace {

HostPool* default_pool() { return host_interface()->default_pool; }

// The size is raised to at least one byte, so a list with no entries, such as the expansion
// factors of an empty effect list, still makes a nonzero request.
void* alloc(int64_t bytes) {
  return design_alloc(default_pool(), std::max<int64_t>(bytes, 1), true);
}

// An empty or negative count gives null instead of an empty block, so callers must pair the
// pointer with its count. The result is separate storage, which lets the member lists be rewritten
// later without changing the written effect.
int32_t* copy_ints(const int32_t* from, int32_t count) {
  if (count <= 0) return nullptr;
  auto* out = static_cast<int32_t*>(alloc(4 * static_cast<int64_t>(count)));
  std::memcpy(out, from, 4 * static_cast<size_t>(count));
  return out;
}

char* copy_text(const std::string& s) {
  auto* out = static_cast<char*>(alloc(static_cast<int64_t>(s.size()) + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

bool is_intercept(const char* name, int32_t length) {
  static constexpr char kIntercept[] = "Intercept";
  if (name == nullptr) return false;
  // Exact length is tried first. A longer name passes only if its trimmed length is 9, and since
  // both comparisons start at the first character, a name with leading padding does not match.
  if (length == 9 && text_compare_nocase(name, 9, kIntercept, 9, 0) == 0) return true;
  return text_trimmed_length(name, length) == 9 &&
         text_compare_nocase(name, 9, kIntercept, 9, 0) == 0;
}

// A variable without a descriptor or name yields an empty string, and a negative stored length
// counts as zero, so name building carries on with an empty part.
std::string variable_name(const ModelVariable& v) {
  if (v.descriptor == nullptr || v.descriptor->name == nullptr) return {};
  return std::string(v.descriptor->name,
                     static_cast<size_t>(std::max<int16_t>(v.descriptor->name_length, 0)));
}

// The level members: the classification members of the constructed members not
// already placed or among the effect's own members, then all members.
void level_members(ModelDescription* m, ModelEffect* e) {
  int32_t extra = 0;
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    extra += m->constructed[e->constructed_members[k]].classCount;
  }
  // With nothing to add, the full list is the same array as class_members, not a copy. Changing or
  // freeing one affects the other.
  if (extra == 0) {
    e->full_member_count = e->class_count;
    e->full_members = e->class_members;
    return;
  }
  // This is an upper bound, as repeats are dropped below. Constructed members {3,5} and {5,7} with
  // own member {7} give capacity 5 but the list 3, 5, 7, so n is 3 and the last two places stay
  // -1.
  const int32_t capacity = extra + e->class_count;
  auto* list = static_cast<int32_t*>(alloc(4 * static_cast<int64_t>(capacity)));
  std::fill(list, list + capacity, -1);
  int32_t n = 0;
  const auto contains = [](const int32_t* l, int32_t count, int32_t v) {
    return std::find(l, l + count, v) != l + count;
  };
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    const ConstructedEffectVar& ce = m->constructed[e->constructed_members[k]];
    for (int32_t i = 0; i < ce.classCount; ++i) {
      const int32_t v = ce.classMembers[i];
      if (!contains(list, n, v) && !contains(e->class_members, e->class_count, v)) list[n++] = v;
    }
  }
  // The effect's own members go last in their own order. They need no check against the list
  // because the loop above left them out.
  for (int32_t i = 0; i < e->class_count; ++i) list[n++] = e->class_members[i];
  e->full_member_count = n;
  e->full_members = list;
}

// The written effects of the effects slot, in order: the slot's list holds
// one reference per written effect.
std::vector<EffectSpec*> given_effect_list(const StatementOptions* options, int32_t slot) {
  std::vector<EffectSpec*> given_effects;
  const StatementOptionSlot& s = options[slot];
  if (s.list == nullptr) return given_effects;
  auto* const* refs = static_cast<EffectSpec* const*>(s.list);
  for (int32_t i = 0; i < s.count; ++i) {
    // Null references are dropped, so positions in the result, which also index the expansion
    // factors, can differ from positions in the slot's list.
    if (refs[i] != nullptr) given_effects.push_back(refs[i]);
  }
  return given_effects;
}

// The records made by an EFFECT statement and the family size of its first.
int32_t records_made(const ModelDescription* m, int32_t statement) {
  if (m->statement_constructed_made == nullptr) return 1;
  return m->statement_constructed_made[statement];
}

}  // namespace

// Crossed and nested members share one array, crossed first, and the two member pointers are views
// into it. Code that removes entries must keep this order and then set both pointers again.
void effect_from_spec_plain(ModelEffect* e, EffectSpec* given) {
  e->spec = given;
  e->cont_member_count = given->cont_count;
  e->cont_members = copy_ints(given->cont, given->cont_count);
  const int32_t crossed = given->crossed_count;
  const int32_t nested = given->nested_count;
  e->class_count = crossed + nested;
  if (e->class_count > 0) {
    e->class_members = static_cast<int32_t*>(alloc(4 * static_cast<int64_t>(e->class_count)));
    if (crossed > 0)
      std::memcpy(e->class_members, given->crossed, 4 * static_cast<size_t>(crossed));
    if (nested > 0) {
      std::memcpy(e->class_members + crossed, given->nested, 4 * static_cast<size_t>(nested));
    }
  }
  e->crossed_count = crossed;
  e->crossed_members = e->class_members;
  e->nested_count = nested;
  e->nested_members = e->class_members != nullptr ? e->class_members + crossed : nullptr;
  const int32_t length = std::max(given->name_length, 0);
  auto* name = static_cast<char*>(alloc(length + 1));
  // A match implies a length of at least 9, so the buffer of length + 1 bytes holds the fixed
  // spelling and its terminator.
  if (is_intercept(given->name, length)) {
    std::memcpy(name, "Intercept", 9);
    name[9] = '\0';
  } else {
    if (length > 0) std::memcpy(name, given->name, static_cast<size_t>(length));
    name[length] = '\0';
  }
  e->name = name;
}

// Each part is added with a trailing "*". The last one is removed before the nested part, and the
// last one inside the parentheses is overwritten by ")". Continuous x, crossed A and nested B go
// from "x*A*" to "x*A" to "x*A(B*" to "x*A(B)".
void effect_name_build(ModelDescription* m, ModelEffect* e) {
  std::string name;
  for (int32_t k = 0; k < e->cont_member_count; ++k) {
    name += variable_name(m->cont_vars[e->cont_members[k]]) + "*";
  }
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    const ConstructedEffectVar& ce = m->constructed[e->constructed_members[k]];
    name.append(ce.name != nullptr ? ce.name : "", static_cast<size_t>(std::max(ce.nameLength, 0)));
    name += "*";
  }
  for (int32_t k = 0; k < e->crossed_count; ++k) {
    name += variable_name(m->class_vars[e->crossed_members[k]]) + "*";
  }
  if (!name.empty()) name.pop_back();
  if (e->nested_count > 0) {
    name += "(";
    for (int32_t k = 0; k < e->nested_count; ++k) {
      name += variable_name(m->class_vars[e->nested_members[k]]) + "*";
    }
    name.back() = ')';
  }
  // A limit that is not positive means 20. The cut is made on the finished text, so a long nested
  // name can lose its closing parenthesis.
  const int32_t limit = m->name_length_limit > 0 ? m->name_length_limit : 20;
  if (static_cast<int32_t>(name.size()) > limit) name.resize(static_cast<size_t>(limit));
  e->name = copy_text(name);
}

int32_t model_effects_from_specs(ModelDescription* m, void* /*unused*/,
                                 const StatementOptions* options, int32_t effects_slot,
                                 int32_t listed_cont, int32_t no_intercept, int32_t full_rank) {
  // Without an effects slot or options, the effects already in the model are kept and only their
  // level members are built at the end.
  if (effects_slot >= 0 && options != nullptr) {
    const std::vector<EffectSpec*> given_effects = given_effect_list(options, effects_slot);
    const auto count = static_cast<int32_t>(given_effects.size());
    // Expansion factors.
    m->effect_list_count = count;
    m->expansion_factors = static_cast<int32_t*>(alloc(4 * static_cast<int64_t>(count)));
    int32_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
      // The factor is the product of the record counts of the crossed EFFECT statements: two that
      // made 3 and 2 records turn one written effect into 6. An effect without such members keeps
      // 1.
      int32_t f = 1;
      for (int32_t k = 0; k < given_effects[i]->crossed_count; ++k) {
        const int32_t entry = given_effects[i]->crossed[k];
        if (entry <= kEffectRefConstructedBase) f *= records_made(m, kEffectRefConstructedBase - entry);
      }
      m->expansion_factors[i] = f;
      total += f;
    }
    // One element more than the total is allocated so that the intercept can sit in front of the
    // written effects without moving them.
    auto* array =
        static_cast<ModelEffect*>(alloc(static_cast<int64_t>(sizeof(ModelEffect)) * (total + 1)));
    ModelEffect* next = array + 1;
    const bool extra_cont = m->extra_cont_count > 0;
    for (int32_t i = 0; i < count; ++i) {
      ModelEffect* e = next;
      effect_from_spec_plain(e, given_effects[i]);
      e->model = m;
      if (extra_cont) {
        for (int32_t* list : {e->cont_members, e->class_members}) {
          const int32_t n = list == e->cont_members ? e->cont_member_count : e->class_count;
          for (int32_t k = 0; k < n; ++k) {
            // Entries from -2 down to just above the constructed base stand for extra continuous
            // variables placed after the listed ones: -2 becomes listed_cont and -3 becomes
            // listed_cont + 1. Lower entries are left for the constructed pass below.
            if (list[k] <= -2 && list[k] > kEffectRefConstructedBase) {
              list[k] = listed_cont + (-list[k] - 2);
            }
          }
        }
      }
      // Constructed members out of the all-members array.
      std::vector<int32_t> constructed;
      int32_t kept = 0;
      // The array is compacted in place. The write position never passes the read position, so the
      // remaining members keep their order.
      for (int32_t k = 0; k < e->class_count; ++k) {
        const int32_t entry = e->class_members[k];
        if (entry <= kEffectRefConstructedBase) {
          constructed.push_back(kEffectRefConstructedBase - entry);
          continue;
        }
        e->class_members[kept++] = entry;
      }
      const auto removed = static_cast<int32_t>(constructed.size());
      e->crossed_count -= removed;
      e->class_count -= removed;
      if (e->class_count == 0) {
        // The crossed and nested pointers still refer to this array, so they must be set again
        // after it is freed or compacted.
        if (e->class_members != nullptr) pool_free(default_pool(), e->class_members);
        e->class_members = nullptr;
      }
      e->crossed_members = e->class_members;
      e->nested_members =
          e->class_members != nullptr ? e->class_members + e->crossed_count : nullptr;
      for (int32_t& c : constructed) {
        // A statement number becomes the index of that statement's first record in m->constructed.
        // Without the table, the number is used as the index directly.
        c = m->statement_first_constructed != nullptr ? m->statement_first_constructed[c] : c;
      }
      e->constructed_count = removed;
      e->constructed_members = copy_ints(constructed.data(), removed);
      e->constructed_table = &m->constructed_count;
      // The name as written is kept here, since the name field may be rebuilt from the members
      // below. Expanded copies inherit it.
      e->base_name = e->name;
      const int32_t f = m->expansion_factors[i];
      if (f == 1) {
        if (removed > 0) effect_name_build(m, e);
      } else {
        e->name = nullptr;
        std::vector<int32_t> R(static_cast<size_t>(removed));
        for (int32_t k = 0; k < removed; ++k) {
          // A group size below 1 is taken as 1, which keeps the modulo and division below defined.
          R[k] = std::max(m->constructed[constructed[k]].groupSize, 1);
        }
        for (int32_t c = 0; c < f; ++c) {
          ModelEffect* copy = e + c;
          if (c > 0) {
            *copy = *e;
            // The structure copy shares the other member arrays with the first effect. This list
            // needs its own storage because each copy writes different record indexes into it.
            copy->constructed_members = copy_ints(constructed.data(), removed);
            copy->expanded_copy = 1;
          }
          int32_t S = 1;
          // The copy number is read as mixed-radix digits, with the last member varying fastest.
          // For sizes {2,3}, copy 4 gives 4 % 3 = 1 for the last member and (4 / 3) % 2 = 1 for
          // the first, each added to that member's first record.
          for (int32_t k = removed - 1; k >= 0; --k) {
            copy->constructed_members[k] = constructed[k] + (c / S) % R[k];
            S *= R[k];
          }
          effect_name_build(m, copy);
        }
      }
      next += f;
    }
    // Both bits are cleared before being set from the arguments, so earlier settings do not linger
    // and the other coding flags survive.
    m->coding_flags = static_cast<uint8_t>(
        (m->coding_flags & ~(kCodingNoIntercept | kCodingFullRank)) |
        (no_intercept != 0 ? kCodingNoIntercept : 0) | (full_rank != 0 ? kCodingFullRank : 0));
    // Without an intercept, effects points one element past the start of the allocation, so it is
    // not a pointer that can be handed back to the pool.
    m->effects = array + 1;
    m->effect_count = total;
    if (no_intercept == 0) {
      array[0].name = copy_text("Intercept");
      array[0].model = m;
      array[0].constructed_table = &m->constructed_count;
      m->effects = array;
      ++m->effect_count;
    }
    // The states are allocated only now because the count must already include the intercept.
    m->effect_state = static_cast<EffectObsState*>(
        alloc(static_cast<int64_t>(sizeof(EffectObsState)) * m->effect_count));
  }
  // This runs after expansion because each copy may refer to different constructed records, and so
  // to different classification members.
  for (int32_t j = 0; j < m->effect_count; ++j) level_members(m, &m->effects[j]);
  return 0;
}
