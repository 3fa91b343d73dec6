// A host format object: the host's formatter of one variable's values, driven
// through its fields. The caller sets the width and decimals, the input (an
// 8-byte double for a numeric format, a text for a character one) and the
// output buffer, then calls the format entry with (format object, 0); the
// format writes its text and the result length (0 when it could not format).
//
// A format may work in 16-bit characters on either side: an encoding kind of
// kFormatTranscode means the caller must transcode that side (the input from
// its own encoding to 16-bit characters, the output back); input length,
// output size and result length then count 16-bit characters.
#pragma once

#include <cstdint>

inline constexpr int32_t kFormatNative = 0;
inline constexpr int32_t kFormatTranscode = 2;

struct HostFormat {
  int32_t width;
  int32_t decimals;
  const void* input;
  int64_t input_length;
  void* output;
  int64_t output_size;
  int64_t reserved;       // 0
  int64_t result_length;  // written by the format
  int32_t input_encoding;
  int32_t output_encoding;
  int32_t (*format)(HostFormat* self, int32_t flags, ...);
};
