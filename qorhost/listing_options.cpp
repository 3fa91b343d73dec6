/*
 * Turns the session's option text into checked numbers through one shared parser; a bad value
 * yields the fallback in one caller and an error in the other.
 */
#include "qorhost/listing_options.h"

#include <cerrno>
#include <cstdlib>

#include "qorhost/ascii.h"
#include "qorhost/output/output_system.h"
#include "qorhost/session.h"

namespace qor {

bool read_listing_option(const ListingOption& option, const std::string& text, int32_t* value,
                         std::string* error) {
  const std::string digits = trim(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // value.
  errno = 0;
  const long long n = std::strtoll(digits.c_str(), &end, 10);
  // Text such as '80x' stops short of the end and fails; the range test on 64 bits keeps the later
  // cast exact.
  if (digits.empty() || end != digits.c_str() + digits.size() || errno == ERANGE ||
      n < option.least || n > option.most) {
    if (error != nullptr) {
      *error = std::string(option.name) + " needs a whole number from " +
               std::to_string(option.least) + " to " + std::to_string(option.most) + ", not '" +
               text + "'";
    }
    // *value stays untouched, which listing_option relies on.
    return false;
  }
  *value = static_cast<int32_t>(n);
  return true;
}

int32_t listing_option(const Session& session, const ListingOption& option) {
  int32_t value = option.fallback;
  if (const auto text = session.option(option.name)) {
    read_listing_option(option, *text, &value, nullptr);  // a value not valid leaves the fallback
  }
  return value;
}

bool apply_listing_options(Session& session, std::string* error) {
  int32_t width = kLineSizeOption.fallback;
  int32_t rows = kPageSizeOption.fallback;
  for (const auto& [option, value] :
       {std::pair{&kLineSizeOption, &width}, std::pair{&kPageSizeOption, &rows}}) {
    const auto text = session.option(option->name);
    if (text && !read_listing_option(*option, *text, value, error)) return false;
  }
  // Set only after both options parse, so a bad PAGESIZE leaves the old line width.
  session.output().set_line_width(width);
  session.output().set_page_rows(rows);
  return true;
}

}  // namespace qor
