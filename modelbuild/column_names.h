// The two builds of the names and labels of one effect's design columns:
// one for processors with AVX and a generic one, giving the same bytes.
// effect_column_names (modelbuild/driver.h) chooses between them.
#pragma once

#include <cstdint>

#include "design/design_records.h"

void effect_column_names_generic(ModelDescription* model, HostPool* pool, int32_t effect,
                                 int32_t m);
void effect_column_names_avx(ModelDescription* model, HostPool* pool, int32_t effect, int32_t m);
