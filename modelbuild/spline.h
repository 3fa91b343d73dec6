// SPLINE constructed effects: the definition read from an EFFECT statement's
// options (conflicting options settled, knot lists sorted and cleaned), the
// checks of the first pass over the statements, the number of basis columns
// of one variable and the names of split records.
#pragma once

#include <cstdint>
#include <string>

#include "design/design_records.h"
#include "host/statements.h"

// Fills the zeroed definition from the statement's options for n distinct
// variables. 0 when defined; 1 after 174/61 or 174/90; 3 after 174/96.
// Warnings raise the description's worst status to at least 4, errors to at
// least 1012. percentiles_reported: the first pass already reported an empty
// percentile list (174/95).
int32_t spline_define(ModelDescription* model, SplineDefinition* spline, int32_t n,
                      const StatementNode* node, const char* name, int32_t name_length,
                      bool percentiles_reported = false);
// The first pass's checks of one SPLINE statement: scales in order (174/81),
// a percentile list in range (174/96), sorted and cleaned in the statement's
// own options (174/62, 174/95), natural splines with fewer than three knots
// (174/86) and a positive column count (174/73). 0, or 1 after an error.
// *percentiles_reported tells whether 174/95 was issued.
int32_t spline_first_pass(ModelDescription* model, StatementNode* node, const char* name,
                          int32_t name_length, bool* percentiles_reported);
// The basis columns of one variable (knot method 2: the sum over the scales).
int32_t spline_column_count(const SplineDefinition* spline);
// The basis columns of one scale s of knot method 2: 2^s + d' + 1.
int32_t spline_scale_columns(const SplineDefinition* spline, int32_t scale);
// The name of a split record: the effect name, then "_" and the variable's
// name when there are two variables or more, "_S" and the scale when the
// statement has two scales or more, ":" and the column (from 1) when the group
// has two columns or more.
std::string spline_record_name(const std::string& effect, const std::string& variable,
                               int32_t variables, int32_t scale, int32_t scales, int32_t column,
                               int32_t columns);
// Sorts the values ascending (Shell sort, gaps from the smallest power of two
// not below the count, halving) and keeps at most keep copies of every
// value; returns the new count and sets *removed when any copy was removed.
int32_t spline_sort_and_clean(double* values, int32_t count, int32_t keep, bool* removed);

// The number of records a SPLINE statement of n variables makes: one when it
// is not separate or constructed effects are kept whole, else per variable one
// record per scale, or one per basis column with split columns.
int32_t spline_record_count(const ModelDescription* model, const SplineDefinition* spline,
                            int32_t n);
// Writes the records of a SPLINE statement into the model's constructed
// effects from index first on (as many as spline_record_count gives): kind,
// continuous members, split, family size, group start, continuation and
// statement-head bytes, names, and the definition (the first record keeps the
// one given; every other gets its own copy with one-element knot counts and
// knot vectors, and with a range of scales its record scale). members are the
// n variables' continuous indices. Returns the number of records written.
int32_t spline_make_records(ModelDescription* model, int32_t first, SplineDefinition* spline,
                            int32_t n, const int32_t* members, const char* name,
                            int32_t name_length, HostPool* pool);
