// The design rows of a BY group read on threads. The group's rows are cut
// into blocks; each thread reads the blocks it takes with its own copy of
// everything the design's fetch changes as it reads a row (the record
// buffers and readers, the current levels, inputs and formatted values, the
// effects' per-row entries, the constructed effects' values and scratch),
// and the blocks are joined in row order, so the rows are those the serial
// walk reads, bit for bit.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "design/design.h"
#include "qorhost/procs/korvel_design.h"

namespace qor {

// The data set's columns of the response, the weight and the frequency
// (none where the model has no such variable).
struct KorvelRoleColumns {
  const DataColumn* response;
  const DataColumn* weight;
  const DataColumn* freq;
};
KorvelRoleColumns korvel_role_columns(const DataSetObject* ds, const KorvelModelSpec& spec);

// Room in rows for usable observations: one non-zero column per effect of
// each (a classification or continuous effect has one), so that the arrays
// are not copied as they grow.
template <class Rows>
void korvel_reserve_rows(Rows& rows, size_t usable, bool weight, bool freq, int32_t effect_count) {
  rows.start.reserve(usable + 1);
  rows.value_start.reserve(usable + 1);
  rows.y.reserve(usable);
  if (weight) rows.w.reserve(usable);
  if (freq) rows.f.reserve(usable);
  rows.index.reserve(usable * static_cast<size_t>(std::max(effect_count, 1)));
  rows.value.reserve(usable);
}

// Appends the non-zero values of the design row x to index and value: a
// value of 1 as its column alone, another one as -(column + 1) in index and
// the value in value. Most columns of a row are 0: of each block of 8 only
// the columns whose bits are not all 0 are looked at.
template <class IndexVector, class ValueVector>
void korvel_keep_value(int32_t c, double v, IndexVector& index, ValueVector& value) {
  if (v == 1.0) {
    index.push_back(c);
  } else if (v != 0.0) {
    index.push_back(-c - 1);
    value.push_back(v);
  }
}

template <class IndexVector, class ValueVector>
void korvel_keep_row(const double* x, int32_t columns, IndexVector& index, ValueVector& value) {
  int32_t c = 0;
  for (; c + 8 <= columns; c += 8) {
    uint32_t set = 0;
    for (int32_t k = 0; k < 8; ++k) {
      uint64_t b;
      std::memcpy(&b, &x[c + k], sizeof b);
      set |= static_cast<uint32_t>(b != 0) << k;
    }
    for (; set != 0; set &= set - 1) {
      const int32_t at = c + std::countr_zero(set);
      korvel_keep_value(at, x[at], index, value);
    }
  }
  for (; c < columns; ++c) korvel_keep_value(c, x[c], index, value);
}

// The design row of the observation the state's fetch read, kept as
// korvel_keep_row keeps it: filled whole and kept (in x, of the design's
// columns), or, where the design sets one column per effect
// (design_row_by_level_index, by_level_index), taken from the effects' level
// indexes and products.
template <class IndexVector, class ValueVector>
void korvel_keep_design_row(DesignState* s, bool by_level_index, double* x, IndexVector& index,
                            ValueVector& value) {
  const ModelDescription* m = s->model;
  if (!by_level_index) {
    design_fill_row(s, s->inputs, s->levels, x);
    korvel_keep_row(x, m->column_count, index, value);
    return;
  }
  const ModelUsageMask* mask = m->usage_mask;
  for (int32_t j = 0; j < m->effect_count; ++j) {
    if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
    const ModelEffect& e = m->effects[j];
    const int32_t i = m->effect_state[j].level_index;
    if (i < 0 || i >= e.column_count) continue;
    korvel_keep_value(e.first_column + i, m->effect_state[j].product, index, value);
  }
}

// The group's rows read on `threads` threads (at least 2), blocks of
// block_rows rows at a time. The caller has checked korvel_rows_threadable.
KorvelRows korvel_threaded_rows(const KorvelDesign& design, DataSetObject* ds,
                                const KorvelModelSpec& spec, const std::vector<char>& used,
                                int32_t threads, int64_t block_rows);

}  // namespace qor
