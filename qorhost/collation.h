// The host locale's collation: the order in which the host's locale sorts
// texts when its collation is active.
#pragma once

#include <cstdint>

namespace qor {

// Compares two counted texts as the locale sorts them: letters without regard
// to case or accent (the accented letters of Latin-1 sort with their base
// letter), every other byte by its value, the shorter text padded with
// blanks. 0 when equal, else plus or minus the 1-based position of the first
// difference, negative when a sorts first. The service wqCollateCompare.
int32_t collate_compare(const char* a, int32_t a_length, const char* b, int32_t b_length,
                        int32_t flags);

}  // namespace qor
