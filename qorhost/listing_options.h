// The host options of the listing: LINESIZE, the places of its lines, and
// PAGESIZE, the rows of a table between repeated column headers. A value is
// a whole number within the option's range; qor refuses any other before a
// step runs.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

class Session;

struct ListingOption {
  const char* name;
  int32_t least;
  int32_t most;
  int32_t fallback;  // when the option is not set
};

inline constexpr ListingOption kLineSizeOption{"LINESIZE", 20, 400, 100};
inline constexpr ListingOption kPageSizeOption{"PAGESIZE", 1, 1000000, 50};

// The value of a listing option given as text: a whole number from its least
// to its most (blanks around it do not count). False, with *error naming the
// option and its range, for any other text.
bool read_listing_option(const ListingOption& option, const std::string& text, int32_t* value,
                         std::string* error);

// The value of the option in the session: its fallback when it is not set
// or not valid.
int32_t listing_option(const Session& session, const ListingOption& option);

// Sets the listing's line width and page rows from the session's options
// (their fallbacks where not set). False, with *error, when a value is not
// valid: nothing is set then.
bool apply_listing_options(Session& session, std::string* error);

}  // namespace qor
