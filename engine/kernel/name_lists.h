// Lists of fixed-width records (names, indices) compared record by record.
#pragma once

#include <cstdint>

// Counts the pairs (j, k), j over list a in order and k over list b in order,
// whose width-byte records are equal; writes j and k of each pair to the next
// position of positions_a and positions_b when those are given. Returns the
// number of pairs.
int32_t name_list_match_pairs(const void* a, int32_t count_a, int32_t* positions_a, const void* b,
                              int32_t count_b, int32_t* positions_b, int32_t width);
