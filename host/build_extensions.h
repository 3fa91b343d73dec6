// Host extensions the model-building routines load through the kernel's
// extension loader: the ordered trees "wqeavl" (host/engine_records.h), the
// text-to-index maps "wqeaa" and the formats extension "wqefmt".
#pragma once

#include <cstdint>

// The names the extensions are loaded by (16-bit text).
inline constexpr char16_t kAvlExtensionName[] = u"wqeavl";
inline constexpr char16_t kTextMapExtensionName[] = u"wqeaa";
inline constexpr char16_t kFormatExtensionName[] = u"wqefmt";

// --- text-to-index maps ("wqeaa") ---------------------------------------------------
// The 56-byte attribute record of a map: zero but for 4 at 12, the text width
// at 16, 12 at 20, 2 at 24, 5 at 28 and the host's memory figure in kilobytes
// at 32.
struct TextMapAttributes {
  int32_t zero0[3];
  int32_t four;
  int32_t width;
  int32_t twelve;
  int32_t two;
  int32_t five;
  int64_t memory_kb;
  int64_t zero1[2];
};
static_assert(sizeof(TextMapAttributes) == 56);

struct TextMap;
struct TextMapOps {
  // Enters text (width bytes) with its index: 0, or nonzero when it cannot.
  int32_t (*insert)(TextMap* map, int32_t index, const char* text, int32_t width);
  // The index of text (width bytes), or -1.
  int32_t (*lookup)(TextMap* map, const char* text, int32_t width);
  void (*destroy)(TextMap* map);
};
struct TextMap {
  const TextMapOps* ops;
};
struct TextMapExtension;
struct TextMapExtensionOps {
  TextMap* (*create)(TextMapExtension* extension, const TextMapAttributes* attributes);
  void (*unload)(TextMapExtension* extension);
};
struct TextMapExtension {
  const TextMapExtensionOps* ops;
};

// --- formats ("wqefmt") ----------------------------------------------------------------
// The extension makes a formats object bound to the host's national-language
// object; format instances of variables are made against it.
struct FormatExtension;
struct FormatExtensionOps {
  void* (*formats_create)(FormatExtension* extension, void* nls_object);
  void (*formats_destroy)(FormatExtension* extension, void* formats);
  void (*unload)(FormatExtension* extension);
};
struct FormatExtension {
  const FormatExtensionOps* ops;
};
