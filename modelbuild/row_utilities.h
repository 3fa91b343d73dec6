// Small routines of the model builder: in-place Kronecker expansions of a
// design row, the note on single-level classification variables, and a
// comparison of texts inside records.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// The first a values u of the row become the leading values of a blocks of
// width w, each block u[k] times data: row[k w + j] = u[k] data[j]. Nothing
// when a or w is 0.
void row_spread_kronecker(double* row, int32_t a, const double* data, int32_t w);
// The first w values x of the row become v (x) x: block k (w values at k w)
// is v[k] x. Nothing when m or w is 0.
void row_kronecker_in_place(double* row, int32_t w, const double* v, int32_t m);
// Message 172/398 for every classification variable of the model with
// exactly one level; returns 0.
int32_t report_single_level_class_vars(DesignState* state);
// Compares the zero-terminated texts at offset inside two records, the
// shorter as if blank-padded: -1, 0 or 1.
int32_t compare_text_at_offset(const void* a, const void* b, int32_t ignored, int32_t offset);

// Releases parts of a design state by flag bits, in this order: 0x1 the
// design tables, 0x2 the observation buffers, 0x4 the host-callable entries
// (released), 0x8 the entries and crossproduct callbacks (cleared only), 0x10
// the record buffers and readers of the observation source, 0x20 the
// observation source's pool, 0x40 the levelization threads. An absent state
// is accepted; returns 0.
int32_t design_state_release(DesignState* state, uint32_t flags);
