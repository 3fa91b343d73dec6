// The coefficient rows L of the Type I, Type II and Type III hypotheses of one
// model effect.
//
// Type I rows come from the lower Cholesky root of the crossproducts: the
// columns of the root that belong to the effect, each divided by its
// diagonal. Type II rows come from reversible sweeps of the generalized
// inverse of the crossproducts: for each effect, the effects that contain it
// and its own columns are unswept and the others swept, and the effect's rows
// are read off the pivot matrix. Type III rows come from the Hermite form H
// of the estimable functions: Gauss-Jordan elimination over the columns of
// the effects that do not contain the effect, then projection of its rows
// out of the rows that remain for the other effects. The projection can run
// on the threads of a thread puddle (models of at least 300 columns).
//
// Packed matrices hold the lower triangle by rows (element (i, j), j <= i, at
// i(i+1)/2 + j).
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/interface.h"
#include "numeric/row_projection.h"

// Modes of type_hypothesis_rows and lrows_reduce.
inline constexpr int32_t kHypothesisTypeII = 2;
inline constexpr int32_t kHypothesisTypeIII = 3;
inline constexpr int32_t kReduceEliminate = 0;
inline constexpr int32_t kReduceProject = 3;

// The fewest model columns for which the Type III projection uses threads.
inline constexpr int32_t kEliminationMinRows = 300;

// What the caller sets up for one hypothesis type, alive across all its
// calls.
struct HypothesisRowsState {
  ModelDescription* model;  // n = its column count, E = its effect count
  // Type II: the packed pivot matrix, changed from effect to effect. Type
  // III: the n rows of H (row-major), restored by the caller before each
  // effect.
  double* work_matrix;
  // Type II: the basis flags (1: the parameter's pivot is non-singular).
  // Type III: per row, nonzero while the row is active.
  int32_t* row_flags;
  double hypothesis_tolerance;
  // Type II only (prepare to finish): the current state of every pivot (-1
  // swept, +1 not), the target states, and a work vector of n doubles.
  double* sweep_state;
  char* pivot_marks;  // '1' swept, '0' not
};

// The puddle of the Type III projection: present only with THREADS on and
// CPUCOUNT at least 2.
struct EliminationThreads {
  RowProjectionContext projection;  // the puddle, the shared block and the ranges
  int32_t thread_count;
  int32_t min_rows;  // the model's columns from which the puddle is used
  uint8_t force;     // use the puddle whatever the size
};

struct RowEliminationJob;

// One model effect as the elimination sees it.
struct EliminationEffect {
  // Selector 1: first column; 0: column count; else 0.
  int32_t (*columns)(const EliminationEffect* entry, int32_t selector);
  const char* (*name)(const EliminationEffect* entry);
  ModelEffect* effect;
};

// The job of one Type III effect. lrows_reduce reads it only through its
// accessors, each a host-callable entry made when the job is built.
struct RowEliminationJob {
  int32_t* (*flags)(const RowEliminationJob* job);
  double (*tolerance)(const RowEliminationJob* job);
  HypothesisRowsState* state;
  double** rows;  // n pointers into the rows of the work matrix
  EliminationEffect* effects;
  // Selector 1: the model's columns; 0: its effects; else 0.
  int32_t (*model_size)(const RowEliminationJob* job, int32_t selector);
  // Selector 2: 1 when the model has no intercept; else 0.
  int32_t (*model_flag)(const RowEliminationJob* job, int32_t selector);
  // The relation of effect i to effect j (1: i contains j).
  int32_t (*contains)(const RowEliminationJob* job, int32_t i, int32_t j);
  ModelDescription* model;
  EliminationThreads* threads;  // or null
};

// The relation of effect i to effect j of the model (1: i contains j), from
// the pairwise table of their association when there is one (computed with
// effect_compare_containment on the first request and kept, the reverse
// pair with it), else computed every time.
int32_t effect_relation_cached(const ModelDescription* model, int32_t i, int32_t j);

// Type I: the rows of effect e of the model from the packed lower root L of
// order n = the model's column count: one row per column m of the effect
// whose L(m, m) is at least threshold, zeros before m and L(j, m) / L(m, m)
// from m on. The block and its coefficients come from pool; null only when
// memory runs out.
LBlock* type1_hypothesis_rows(const ModelDescription* model, int32_t e, const double* root,
                              double threshold, HostPool* pool);

// Type II (mode 2) and Type III (mode 3) rows of effect `effect`, from pool.
// Mode 2 is called with effect -1 first (prepare), then for every effect in
// model order, then with the effect count (finish); the prepare and finish
// calls return null. Null also when memory runs out.
LBlock* type_hypothesis_rows(int32_t mode, int32_t effect, HypothesisRowsState* state,
                             HostPool* pool);

// Mode 0 eliminates the columns of the effects that do not contain `effect`
// from the job's rows; mode 3 projects the effect's rows out of the other
// rows that remain. Other modes do nothing. In place on the rows and flags.
void lrows_reduce(int32_t mode, RowEliminationJob* job, int32_t effect);
