// Transcoding between the host's character encodings (Latin-1, UTF-8) and
// 16-bit characters (UTF-16 in the machine's byte order), and the transcoder
// objects the national-language service's factory makes.
#pragma once

#include <cstdint>

#include "host/nls.h"

namespace qor {

// From the encoding to 16-bit characters: source_bytes bytes of source into
// at most destination_size bytes of destination; *result_length receives the
// bytes written. Returns 0, kTranscodePartial (the destination was too small:
// what fits, in whole characters, is written) or kTranscodeInvalid (the source
// is not valid UTF-8; nothing past the fault is written).
int32_t transcode_to_wide(int64_t encoding, const void* source, int64_t source_bytes,
                          void* destination, int64_t destination_size, int64_t* result_length);

// From 16-bit characters (source_bytes / 2 of them) to the encoding. A
// character with no form in the encoding becomes '?' and the status is
// kTranscodePartial, as it is when the destination is too small.
int32_t transcode_from_wide(int64_t encoding, const void* source, int64_t source_bytes,
                            void* destination, int64_t destination_size, int64_t* result_length);

// A transcoder object for one encoding and direction; null for an encoding
// the host does not know. Released through its destroy entry.
HostTranscoder* transcoder_create(int64_t encoding, bool to_wide);

// Transcoder objects alive now, for tests that look for leaks.
int64_t transcoders_alive();

}  // namespace qor
