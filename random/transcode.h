// Conversion of a narrow method name to the 16-bit text the method registry
// compares with its keywords, through the kernel's name transcoder.
#pragma once

#include <cstdint>

// Converts length narrow characters into out (room for 2 x length bytes,
// no terminator written); returns the number of 16-bit units written. A
// conversion failure is issued at level 4 through the kernel's message
// service and the count is still returned.
int32_t transcode_method_name(const char* text, char16_t* out, int32_t length);
