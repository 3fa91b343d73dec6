// The association data the containment tests of constructed effects use,
// attached to every effect with constructed members that has none yet, from
// a packed crossproduct matrix (X'X or the Hessian) of order n: one record
// they share, made from the pool given (the host's default pool when none);
// with_member_maps builds the member-level maps of the constructed effects
// then too.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// 0 on success (also when no effect has constructed members); 1 when an
// allocation or the member maps fail, or the order is 0: no effect then gets
// the record.
int32_t effect_attach_crossproducts(ModelDescription* model, const double* crossproducts, int32_t n,
                                    int32_t with_member_maps, HostPool* pool);
