// Routines of the constructed effects that statement processing calls: the
// column labels, the column-to-member-level maps and their release.
//
// PENDING(constructed effects): declared here until the constructed-effect
// routines land; each body then replaces its stand-in in pending_design.cpp.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// Makes the labels of the constructed effects list[0 .. count - 1], or of all
// of them when count is 0.
void ce_column_labels(DesignState* state, int32_t count, const int32_t* list);
// Builds the member-level maps of the MM and COLLECTION effects from the pool;
// 0 when every map was made, 1 otherwise.
int32_t ce_member_level_maps(HostPool* pool, ModelDescription* model);
// Frees the two member-level maps of every constructed effect and clears them.
void ce_free_column_buffers(HostPool* pool, ModelDescription* model);
// Frees the maps and every effect's association record; returns the number of
// effects of the model.
int32_t design_free_buffers(ModelDescription* model);
