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
// in files->status, no message). The data's range is the members' smallest
// and largest values as read. Columns that are 0 over a member's range (knots
// at or beyond its ends) are named in a note.
int32_t ce_spline_knots(ConstructedEffectVar* effect, ModelDescription* model, HostPool* pool,
                        SortedValueFiles* files);

// The percentile rule on a sorted file: t = p size, r = floor(t); when t is
// a whole number the knot is the mean of the values at positions r and
// r + 1, else the value at r + 1 (positions from 1, clamped to 1 .. size).
// Weighted files hold (value, frequency) records and a record counts its
// frequency times. One reader serves the knots of one member in increasing
// order: the records are read forward once over all of them (a smaller
// percentile after a larger one rewinds the file). A seek or read that fails
// puts its (nonzero) status into *status and the knot is then not to be used.
class PercentileKnotReader {
 public:
  PercentileKnotReader(void* sorted_file, double size, bool weighted, int32_t* status)
      : file_(sorted_file), size_(size), weighted_(weighted), status_(status) {}
  // False when no sorted file was collected for the member.
  bool valid() const { return file_ != nullptr; }
  double knot(double p);

 private:
  double weighted_at(double position);

  void* file_;
  double size_;
  bool weighted_;
  int32_t* status_;
  bool started_ = false;
  bool ended_ = false;
  double total_ = 0.0;      // frequencies read so far
  double run_start_ = 0.0;  // frequencies before the current record
  double current_ = 0.0;
};

// The reader of continuous variable `var`'s sorted file (invalid when none
// was collected): N values, or W frequencies when a frequency variable was
// used.
PercentileKnotReader member_percentiles(const SortedValueFiles* files, int32_t var,
                                        int32_t* status);

// One knot by the rule above, read afresh.
double percentile_knot(void* sorted_file, double p, double size, bool weighted, int32_t* status);
