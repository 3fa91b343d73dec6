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
void korvel_keep_row(const double* x, int32_t columns, IndexVector& index, ValueVector& value) {
  const auto keep = [&](int32_t c) {
    if (x[c] == 1.0) {
      index.push_back(c);
    } else if (x[c] != 0.0) {
      index.push_back(-c - 1);
      value.push_back(x[c]);
    }
  };
  int32_t c = 0;
  for (; c + 8 <= columns; c += 8) {
    uint32_t set = 0;
    for (int32_t k = 0; k < 8; ++k) {
      uint64_t b;
      std::memcpy(&b, &x[c + k], sizeof b);
      set |= static_cast<uint32_t>(b != 0) << k;
    }
    for (; set != 0; set &= set - 1) keep(c + std::countr_zero(set));
  }
  for (; c < columns; ++c) keep(c);
}

// The group's rows read on `threads` threads (at least 2), blocks of
// block_rows rows at a time. The caller has checked korvel_rows_threadable.
KorvelRows korvel_threaded_rows(const KorvelDesign& design, DataSetObject* ds,
                                const KorvelModelSpec& spec, const std::vector<char>& used,
                                int32_t threads, int64_t block_rows);

}  // namespace qor
