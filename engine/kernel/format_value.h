// Formatting one value of one variable through the variable's host format
// object, transcoding the format's input and output through host transcoders
// where the format works in another character encoding than the caller.
#pragma once

#include <cstdint>

#include "host/formats.h"
#include "host/interface.h"
#include "host/nls.h"

struct FormatContext;

// What the formatting knows of a set of variables (one set per model, shared
// by the formatting contexts of its threads). format_value reads the encoding,
// the variable count, the output buffer size, the per-variable arrays and the
// transcoder factory; the other fields belong to whoever builds the set.
struct FormatSet {
  int64_t encoding;  // the host character encoding, given to the factory
  int32_t context_count;
  int32_t variable_count;
  int32_t output_size;  // size of the output buffers, in characters
  int32_t raw_size;
  int32_t* kinds;          // per variable: 1 numeric, otherwise character
  int32_t* widths;         // per variable: width for direct formatting
  int32_t* format_widths;  // per variable: width for numeric formatting with transcoding
  int32_t* decimals;       // per variable
  int32_t* numbers;        // per variable: its number in the data set
  void* data_set;
  HostPool* pool;
  void* format_extension;
  NlsService* factory;  // the transcoder factory
  FormatContext* contexts;
  void* formats_object;
};
using FormatContextSet = FormatSet;

// The state of formatting on one thread.
struct FormatContext {
  char* out;            // result text
  int64_t out_len;      // result length (set by every call)
  double value;         // numeric value to format
  const char* in_text;  // character value to format
  int32_t in_len;
  char* work;            // the format's output
  char* in_converted;    // the transcoded character value (2 bytes a character)
  HostFormat** formats;  // one per variable
  FormatSet* format_set;
  HostTranscoder* out_transcoder;  // made on first need
  HostTranscoder* in_transcoder;   // made on first need
};

// Results of format_value.
inline constexpr int32_t kFormatDone = 0;
inline constexpr int32_t kFormatNoSet = 1;  // no set, or a transcoder not made
inline constexpr int32_t kFormatBadIndex = 2;
inline constexpr int32_t kFormatEmpty = 3;         // empty result, or input transcoding failed
inline constexpr int32_t kFormatOutputFailed = 4;  // output transcoding failed

// Formats the value of variable index (ctx->value for a numeric variable,
// ctx->in_text for a character one) into ctx->out and ctx->out_len.
int32_t format_value(FormatContext* ctx, int32_t index);
