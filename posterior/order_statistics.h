// Order statistics of arrays of doubles, in place and without allocating:
// several order statistics in one selection, a quicksort that moves a
// companion array of 8-byte items along, and its insertion steps.
//
// Comparisons are ordinary double comparisons, so no place is defined for a
// NaN (every special missing value is one): callers remove missing values
// first.
#pragma once

#include <cstdint>

// Finds, for each of the m zero-based ranks (nondecreasing, each at least -1;
// without weights whole numbers not above n - 1), the order statistic at that
// rank (lower) and the one that follows it in sorted order (upper; the same
// value at rank n - 1; both x(0) at rank -1). upper may be null. values,
// weights and records (record_size bytes each, exchanged through scratch)
// are reordered together; their final order is unspecified.
//
// With weights the ranks are positions on the cumulative weight scale, the
// weights scaled to add up to n: target t = rank + 1 lies inside the run of
// value i (lower = upper = x(i)) unless it equals the cumulative weight up to
// x(i) within a relative 2^-42 either way, in which case upper is the next
// value. Whole-number weights thus select as the values repeated that often.
//
// Returns 0; -1 for invalid arguments (nothing written), also for a rank
// that is not a whole number without weights; -2 when the weights sum to at
// most 1e-12 (lower then holds the targets rank + 1).
int32_t selectOrderStats(int32_t n, double* values, double* weights, int32_t m, const double* ranks,
                         double* lower, double* upper, void* records, int32_t record_size,
                         void* scratch);

// The same for element counts held in 64 bits.
int32_t selectOrderStatsWide(int64_t n, double* values, double* weights, int32_t m,
                             const double* ranks, double* lower, double* upper, void* records,
                             int32_t record_size, void* scratch);

// Sorts values[l..r] ascending in place; companion[i] (raw 8-byte items, may
// be null) follows values[i]. Returns 0, or 1 when the stack of 31 pending
// ranges would overflow (the range is then partly sorted). r < l: nothing, 0.
int32_t sortWithCompanion(double* values, uint64_t* companion, int32_t l, int32_t r);

// Straight insertion sort of values[l..r] with the companion following; equal
// values keep their order.
void insertionSortWithCompanion(double* values, uint64_t* companion, int32_t l, int32_t r);

// One insertion step: values[l..j-1] ascending, place j free (it held v);
// moves the greater values up one place and puts v (and c) into the freed
// place.
void insertIntoSortedRun(double* values, uint64_t* companion, int32_t l, int32_t j, double v,
                         uint64_t c);
