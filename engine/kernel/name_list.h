// Lookup in a list of fixed-width name records.
#pragma once

#include <cstdint>

// The index of the first of the count records (each width bytes, one after
// the other) whose first width bytes equal key; count when none does.
int32_t name_list_find(const void* records, int32_t count, const void* key, int32_t width);
