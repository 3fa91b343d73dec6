// What the levelization driver's plain and threaded combination passes share:
// the scratch of the pass, the insertion of one level combination and the
// combinations already met.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "design/design_records.h"
#include "engine/kernel/ztree.h"
#include "modelbuild/own_lines.h"

namespace zlev_detail {

// The scratch of one combination pass: per effect the root of its tree of
// combinations and a spare key record, and the role, weight and frequency
// slots of the observation fetch (null when the pass reads without them).
struct CombinationScratch {
  ModelDescription* model;
  HostPool* pool;
  ZtreeNode** roots;
  ZtreeNode** spares;
  double* roles;
  double* weight;
  double* frequency;
};

enum class CombinationInsert { kNew, kKnown };

// The key of effect e's combination: the levels of the nesting members, then
// those of the crossed members.
void write_combination_key(const ModelEffect& e, const int32_t* levels, int32_t* key);
bool key_has_negative(const int32_t* key, int32_t n);
// Inserts the combination (a key as write_combination_key makes it) into
// effect e's tree; a new one is counted in the effect's distinct count.
CombinationInsert insert_combination(CombinationScratch& cs, int32_t e, const int32_t* key);

// The level combinations a pass has already put in its trees, as one bit per
// combination of each effect whose combinations (levels and -1) are few: a
// combination met again needs no search of the tree. An effect with too many
// combinations for the bits goes to its tree every time.
class alignas(kCacheLine) SeenCombinations {
 public:
  explicit SeenCombinations(const ModelDescription* m) {
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.class_count == 0) continue;
      Effect seen;
      int64_t size = 1;
      const auto radix = [&](int32_t j) {
        const int32_t levels = std::max(m->class_vars[j].level_count, 0);
        seen.counts.push_back(levels);
        size *= int64_t{levels} + 1;
        if (size > kMostBits) size = kMostBits + 1;
      };
      for (int32_t i = 0; i < effect.nested_count; ++i) radix(effect.nested_members[i]);
      for (int32_t i = 0; i < effect.crossed_count; ++i) radix(effect.crossed_members[i]);
      if (size <= kMostBits) seen.bits.assign(static_cast<size_t>((size + 63) / 64), 0);
      effects_.push_back(std::move(seen));
    }
  }

  // Whether the k-th effect with members has met key before; marks it met.
  bool met(int32_t k, const int32_t* key) {
    Effect& e = effects_[static_cast<size_t>(k)];
    if (e.bits.empty()) return false;
    int64_t at = 0;
    for (size_t i = 0; i < e.counts.size(); ++i) {
      const int32_t level = key[i];
      if (level < -1 || level >= e.counts[i]) return false;
      at = at * (int64_t{e.counts[i]} + 1) + (level + 1);
    }
    uint64_t& word = e.bits[static_cast<size_t>(at >> 6)];
    const uint64_t bit = uint64_t{1} << (at & 63);
    if ((word & bit) != 0) return true;
    word |= bit;
    return false;
  }

 private:
  static constexpr int64_t kMostBits = int64_t{1} << 16;
  struct Effect {
    std::vector<int32_t> counts;  // levels of each key member, in key order
    LineVector<uint64_t> bits;    // empty when there are too many combinations
  };
  std::vector<Effect> effects_;
};

// Whether threads other than the reading thread can unpack and test the
// observations' records: the fetch is the model builder's, no level hook
// decides on an observation, and no offset, trials or censor value is kept
// in the variables as a record is unpacked.
bool records_readable(const DesignState* state);

// The threaded pass over the per-thread tables made ready by
// alloc_thread_level_tables; it frees them. False when a worker failed or the
// pass could not be completed: the caller then runs the plain pass.
bool threaded_combination_pass(DesignState* state, CombinationScratch& cs);

// The combinations of every effect into the scratch's trees: on the workers
// when the per-thread tables are ready, and again by the plain pass when
// that fails, else by the plain pass alone.
void collect_combinations(DesignState* state, CombinationScratch& cs, bool tables_ready);

// Makes the model's column names unique: a name met before gets the next
// number of its clash counter appended (A, A2, A3), written over the end of
// the name when the name width leaves no room; sets the names-made-unique
// flag when any name changed.
void make_column_names_unique(DesignState* state);

}  // namespace zlev_detail
