// What the levelization driver's plain and threaded combination passes share:
// the scratch of the pass and the insertion of one level combination.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/kernel/ztree.h"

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
