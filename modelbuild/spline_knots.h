// Knot vectors of B-spline constructed effects: boundary knots just outside
// each member's data range, interior knots by the definition's knot method
// (equal spacing, given values, fractions of the range, percentiles of the
// member's sorted values, or a whole given vector).
#pragma once

#include <cstdint>

#include "design/design_records.h"

// The sorted scratch files of member values that the data pass collects for
// percentile knots.
struct SortedValueFiles {
  int32_t status;           // of the last file operation
  int32_t count;            // collected variables
  int32_t* slot_variables;  // per slot: its continuous-variable index
  int32_t* variable_slots;  // per continuous variable: its slot (-1 none)
  void** values_files;      // per slot
  void** sorted_files;      // per slot: 8-byte values, or (value, frequency) records
  double observations;      // N
  double frequency_sum;     // W; 0 when no frequency variable was used
};

// Places the knots of every member of the spline effect; 0, or 1 after a
// given knot list left the member's data range (message issued, worst status
// at least 112) or after a sorted file could not be read (its status is then
// in files->status, no message).
int32_t ce_spline_knots(ConstructedEffectVar* effect, ModelDescription* model, HostPool* pool,
                        SortedValueFiles* files);

// The percentile rule on a sorted file: knot p of `size` values (or of the
// frequency-weighted records when weighted). A seek or read that fails puts
// its (nonzero) status into *status and the knot is then not to be used.
double percentile_knot(void* sorted_file, double p, double size, bool weighted, int32_t* status);
