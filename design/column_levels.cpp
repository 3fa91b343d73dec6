// Column level tables: the full-rank level tuples of an effect, the tuple of
// every design column, the lookup of an observation's level tuple and the
// comparison of int tuples.
#include <algorithm>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/pool.h"

namespace {

// Works out which levels each design column of an effect stands for, and finds the table row of an
// observation's levels. Under full-rank coding the reduced tables come first, because the column
// step then takes its classification levels from them. Effects with constructed members get tuples
// of their own; the others point at the table in use. The observation lookup reads the ordinary
// level table under either coding and depends on its rows being sorted by nested levels before
// crossed ones.
bool full_rank(const ModelDescription* m) { return (m->coding_flags & kCodingFullRank) != 0; }

const int32_t* table_in_use(const ModelDescription* m, const ModelEffect* e) {
  return full_rank(m) ? e->full_rank_table : e->level_table;
}

// Compares row r of the level table with the observation's levels: nesting
// entries first, then crossed entries. Negative when the row orders first.
int compare_row(const ModelEffect* e, int32_t r, const int32_t* levels) {
  const int32_t* row = e->level_table + static_cast<int64_t>(r) * e->class_count;
  // A row is indexed by the member's position in the effect, levels by the model's classification
  // variable.
  const auto entry = [&](int32_t k) {
    const int32_t want = levels[e->class_members[k]];
    return row[k] < want ? -1 : (row[k] > want ? 1 : 0);
  };
  for (int32_t k = e->crossed_count; k < e->class_count; ++k) {
    if (const int c = entry(k); c != 0) return c;
  }
  for (int32_t k = 0; k < e->crossed_count; ++k) {
    if (const int c = entry(k); c != 0) return c;
  }
  return 0;
}

// Reads each column number as a mixed-radix number, the classification row varying fastest and the
// first constructed member slowest. With members of 3 and 4 columns and 2 classification rows,
// radix is {8, 2}: column 13 gives member columns 13 / 8 = 1 and 13 / 2 % 4 = 2, and row 13 % 2 =
// 1. The effect needs at least one constructed member, and radix one int for each.
void fill_column_levels(ModelDescription* m, ModelEffect* e, int32_t* radix, HostPool* pool) {
  const int32_t nc = e->constructed_count;
  const int32_t class_rows = std::max(e->class_rows, 1);
  radix[nc - 1] = class_rows;
  for (int32_t k = nc - 2; k >= 0; --k) {
    radix[k] = radix[k + 1] * m->constructed[e->constructed_members[k + 1]].columnCount;
  }
  e->tuple_width = nc + e->class_count;
  const int64_t n = static_cast<int64_t>(e->column_count) * e->tuple_width;
  if (n == 0) return;
  e->column_levels = static_cast<int32_t*>(design_alloc(pool, 4 * n, false));
  const int32_t* table = table_in_use(m, e);
  for (int32_t c = 0; c < e->column_count; ++c) {
    int32_t* row = e->column_levels + static_cast<int64_t>(c) * e->tuple_width;
    for (int32_t k = 0; k < nc; ++k) {
      const int32_t cols = m->constructed[e->constructed_members[k]].columnCount;
      row[k] = cols > 0 ? (c / radix[k]) % cols : 0;
    }
    if (e->class_count > 0 && table != nullptr) {
      std::memcpy(row + nc, table + static_cast<int64_t>(c % class_rows) * e->class_count,
                  4 * static_cast<size_t>(e->class_count));
    }
  }
}

}  // namespace

bool design_skips_reference(int32_t param_type) {
  return param_type == kParamEffect || param_type == kParamReference ||
         param_type == kParamThermometer;
}

// Both length and offset are in bytes: length 8 with offset 32 compares the ints at bytes 32 and
// 36. Bytes after the last whole int are ignored.
int32_t compare_int_arrays(const void* a, const void* b, int32_t length, int32_t offset) {
  const char* pa = static_cast<const char*>(a) + offset;
  const char* pb = static_cast<const char*>(b) + offset;
  for (int32_t i = 0; i < length / 4; ++i) {
    int32_t x = 0;
    int32_t y = 0;
    std::memcpy(&x, pa + 4 * i, 4);
    std::memcpy(&y, pb + 4 * i, 4);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Within each nested combination the crossed levels run with the last member fastest, yet a row
// stores crossed levels before nested ones. A caller's work array must hold three ints per
// classification variable of the model; for null the routine allocates and frees its own.
int32_t design_full_rank_levels(ModelDescription* m, HostPool* pool, ModelEffect* e,
                                int32_t* work) {
  const int32_t nv = m->class_var_count;
  int32_t* w = work;
  if (w == nullptr && nv > 0) {
    w = static_cast<int32_t*>(design_alloc(pool, 12 * static_cast<int64_t>(nv), true));
  }
  int32_t* crossed_radix = w;
  int32_t* nested_radix = w + nv;
  int32_t* nested_tuple = w + 2 * nv;
  int64_t P = 1;
  int64_t Q = 1;
  // Without an intercept, the first crossed member of the first effect keeps
  // all its levels, as the effect's column count gives it: one row a column.
  const bool all_levels = (m->coding_flags & kCodingNoIntercept) != 0 && e == m->effects;
  for (int32_t k = 0; k < e->crossed_count; ++k) {
    crossed_radix[k] = m->class_vars[e->crossed_members[k]].level_count - 1;
    if (all_levels && k == 0) ++crossed_radix[k];
    P *= std::max(crossed_radix[k], 0);
  }
  for (int32_t k = 0; k < e->nested_count; ++k) {
    nested_radix[k] = m->class_vars[e->nested_members[k]].level_count;
    Q *= nested_radix[k];
  }
  // A crossed variable that loses its only level makes P zero, and then no table is made.
  if (e->class_count * P * Q != 0) {
    e->full_rank_table =
        static_cast<int32_t*>(design_alloc(pool, 4 * e->class_count * P * Q, true));
    int32_t* row = e->full_rank_table;
    for (int64_t t2 = 0; t2 < Q; ++t2) {
      int64_t t = t2;
      for (int32_t k = e->nested_count - 1; k >= 0; --k) {
        nested_tuple[k] = static_cast<int32_t>(t % nested_radix[k]);
        t /= nested_radix[k];
      }
      for (int64_t t1 = 0; t1 < P; ++t1) {
        int64_t u = t1;
        for (int32_t k = e->crossed_count - 1; k >= 0; --k) {
          const ModelVariable& v = m->class_vars[e->crossed_members[k]];
          int32_t number = static_cast<int32_t>(u % crossed_radix[k]);
          u /= crossed_radix[k];
          const bool whole = all_levels && k == 0;
          // The numbers count kept levels, so those from the reference on move up by one: with 3
          // levels and reference 1, numbers 0 and 1 become levels 0 and 2.
          if (!whole && design_skips_reference(v.param_type) && number >= v.reference_level)
            ++number;
          row[k] = number;
        }
        std::memcpy(row + e->crossed_count, nested_tuple, 4 * static_cast<size_t>(e->nested_count));
        row += e->class_count;
      }
    }
  }
  if (work == nullptr && w != nullptr) pool_free(pool, w);
  return 0;
}

int32_t design_effect_column_levels(DesignState* state, ModelEffect* e, int32_t* work,
                                    HostPool* pool) {
  ModelDescription* m = state->model;
  if (full_rank(m) && e->full_rank_table == nullptr) {
    design_full_rank_levels(m, pool, e, nullptr);
  }
  if (m->constructed_count > 0 && e->constructed_count > 0) {
    fill_column_levels(m, e, work, pool);
  } else {
    // This is the table itself, not a copy: changing or releasing column_levels here affects the
    // table too, unlike the separate array made for constructed members.
    e->column_levels = const_cast<int32_t*>(table_in_use(m, e));
    e->tuple_width = e->class_count;
  }
  return 0;
}

// For count 0 every effect of the model is taken and the effects list is not read.
int32_t design_column_levels(DesignState* state, int32_t count, const int32_t* effects) {
  ModelDescription* m = state->model;
  HostPool* pool = state->source->pool;
  const int32_t n = count == 0 ? m->effect_count : count;
  const auto effect_at = [&](int32_t i) { return &m->effects[count == 0 ? i : effects[i]]; };
  if (full_rank(m)) {
    int32_t* work = nullptr;
    if (m->class_var_count > 0) {
      work = static_cast<int32_t*>(
          design_alloc(pool, 12 * static_cast<int64_t>(m->class_var_count), true));
    }
    for (int32_t i = 0; i < n; ++i) {
      ModelEffect* e = effect_at(i);
      if (e->class_count > 0) design_full_rank_levels(m, pool, e, work);
    }
    if (work != nullptr) pool_free(pool, work);
  }
  if (m->constructed_count > 0) {
    // One scratch array, sized for the effect with the most constructed members, serves them all
    // in turn.
    int32_t longest = 0;
    for (int32_t i = 0; i < n; ++i) longest = std::max(longest, effect_at(i)->constructed_count);
    int32_t* work =
        longest > 0 ? static_cast<int32_t*>(design_alloc(pool, 4 * longest, false)) : nullptr;
    for (int32_t i = 0; i < n; ++i) design_effect_column_levels(state, effect_at(i), work, pool);
    if (work != nullptr) pool_free(pool, work);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      ModelEffect* e = effect_at(i);
      e->column_levels = const_cast<int32_t*>(table_in_use(m, e));
      e->tuple_width = e->class_count;
    }
  }
  return 0;
}

// Returns the matching row, level_count when no row matches, or -1 without a table. An effect with
// no classification members has the single index 0.
int32_t design_level_index(const ModelEffect* e, const int32_t* levels) {
  if (e->class_count == 0) return 0;
  if (e->level_table == nullptr) return -1;
  if (e->level_count <= 0) return e->level_count;
  int32_t hi = e->level_count - 1;
  // The strides give the tuple's row in a table of all combinations; absent combinations can only
  // move it down, so the result bounds the search from above. With strides 2 and 1, levels (1, 1)
  // give 3, but the row is 2 if (0, 1) is absent.
  if (e->strides != nullptr) {
    int64_t candidate = 0;
    for (int32_t k = 0; k < e->class_count; ++k) {
      candidate += static_cast<int64_t>(e->strides[k]) * levels[e->class_members[k]];
      candidate = std::min<int64_t>(candidate, hi);
    }
    hi = static_cast<int32_t>(std::min<int64_t>(hi, candidate));
    if (hi < 0) hi = 0;
  }
  if (compare_row(e, hi, levels) == 0) return hi;
  if (compare_row(e, 0, levels) == 0) return 0;
  // Both ends have been compared already, so a match can lie only strictly between lo and hi, and
  // the search stops once they are neighbours.
  int32_t lo = 0;
  while (lo < hi - 1) {
    const int32_t mid = (lo + hi) / 2;
    const int c = compare_row(e, mid, levels);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid;
    else
      hi = mid;
  }
  return e->level_count;
}
