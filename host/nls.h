// The host's national-language service, reached through the KernelInterface:
// case mapping and character classes of 16-bit characters (code units of
// UTF-16), the national-language extension that answers the class tests, and
// the factory of transcoders between the host's character encodings and the
// 16-bit form.
#pragma once

#include <cstdint>

// Character-class bits of 16-bit characters. A class test is asked with a
// mask of them and answers whether the character has any class of the mask.
inline constexpr uint32_t kWcUpper = 0x001;
inline constexpr uint32_t kWcLower = 0x002;
inline constexpr uint32_t kWcDigit = 0x004;  // decimal digits
inline constexpr uint32_t kWcSpace = 0x008;  // white space
inline constexpr uint32_t kWcPunct = 0x010;  // punctuation
inline constexpr uint32_t kWcHex = 0x020;    // hexadecimal digits
inline constexpr uint32_t kWcLetter = 0x040;
inline constexpr uint32_t kWcPrint = 0x080;  // printable, blanks included
inline constexpr uint32_t kWcGraph = 0x100;  // printable, blanks excluded
inline constexpr uint32_t kWcAlnum = kWcLetter | kWcDigit;

// The name of the national-language extension that answers class tests.
inline constexpr char kNlsExtensionName[] = "wqnlsudb";

// Character encodings of the host, as the transcoder factory knows them.
inline constexpr int64_t kEncodingLatin1 = 1;
inline constexpr int64_t kEncodingUtf8 = 20;

// Transcoder statuses: 0 success; kTranscodePartial when the destination
// could not take everything, or a character has no form in the destination
// encoding (it becomes '?'): what was converted is there; kTranscodeInvalid
// when the source is not valid in its encoding.
inline constexpr int32_t kTranscodePartial = static_cast<int32_t>(0x803FE807u);
inline constexpr int32_t kTranscodeInvalid = static_cast<int32_t>(0x803FE801u);

// A transcoder between one encoding and 16-bit characters, made by the
// factory. Called with (transcoder, source, source bytes, destination,
// destination size in bytes, address of the result length in bytes, 0).
struct HostTranscoder {
  int32_t (*transcode)(HostTranscoder* self, const void* source, int64_t source_bytes,
                       void* destination, int64_t destination_size, int64_t* result_length,
                       int32_t flags);
  void (*destroy)(HostTranscoder* self);
};

struct NlsService {
  // Upper- and lower-case of one character (flags 1).
  uint16_t (*to_upper)(NlsService* service, uint16_t c, int32_t flags);
  uint16_t (*to_lower)(NlsService* service, uint16_t c, int32_t flags);
  // 1 when c has a class of mask, else 0; answers once the national-language
  // extension is loaded.
  int32_t (*char_class)(NlsService* service, uint32_t c, uint32_t mask);
  // Loads an extension by name and keeps it in `extension`; returns it, or
  // null when it cannot be loaded.
  void* (*extension_load)(NlsService* service, const char* name);
  void* extension;
  // The transcoder factory: from 16-bit characters to the encoding (output),
  // and from the encoding to 16-bit characters (input); each called with
  // (factory, encoding code, 0, 0); null when the encoding is not known.
  HostTranscoder* (*output_transcoder_create)(NlsService* factory, int64_t encoding,
                                              int32_t reserved_a, int32_t reserved_b);
  HostTranscoder* (*input_transcoder_create)(NlsService* factory, int64_t encoding,
                                             int32_t reserved_a, int32_t reserved_b);
};
