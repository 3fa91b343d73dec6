// The association data the containment tests of constructed effects use,
// attached to every effect with constructed members from a packed
// crossproduct matrix (X'X or the Hessian) of order n, from the allocator
// given. It comes with the estimates subsystem; until then it reports that
// it is not available yet and fails.
#pragma once

#include <cstdint>

#include "design/design_records.h"

// 0 on success, nonzero on failure.
int32_t effect_attach_crossproducts(ModelDescription* model, const double* crossproducts, int32_t n,
                                    int32_t with_member_maps, HostPool* pool);
