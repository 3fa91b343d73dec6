// The records shared with the naming bridge, the sibling module that checks
// the input variables of generated scoring code and makes the names of the
// variables that code creates; and the key description of the host's record
// sort.
#pragma once

#include <cstddef>
#include <cstdint>

// A text with its area: capacity (bytes of the area), length and the area.
struct CodeTextBuffer {
  int32_t capacity;
  int64_t length;
  char* text;
};
static_assert(sizeof(CodeTextBuffer) == 24);

// One variable asked about: its name and length (the zero words are kept
// zero).
struct InputCheckRequest {
  int64_t zero;
  int64_t name_length;
  const char* name;
  uint8_t zeros[32];
};
static_assert(sizeof(InputCheckRequest) == 56);

// What the writer asks names for, and the slots the bridge fills.
struct NamingRequest {
  int32_t word;  // 2
  uint8_t flag;  // 1
  uint8_t reserved[3];
  InputCheckRequest input;  // the response
  // Single response: the base name and the label argument.
  CodeTextBuffer* base_name;
  CodeTextBuffer* label_argument;
  // Multinomial response: count level texts of width bytes each in level
  // order, and 2 count + 2 slots: 0 the response's label argument, 1 to
  // count the levels' label arguments, count + 1 to 2 count the levels' base
  // names, 2 count + 1 the response's base name.
  const char* level_texts;
  int32_t level_width;
  int32_t level_count;
  CodeTextBuffer** level_slots;
};
static_assert(sizeof(NamingRequest) == 104);

// The bridge record (208 bytes, zeroed by the writer, filled by the bridge's
// entry).
struct NamingBridge {
  void (*finalize)(NamingBridge* bridge);
  // 0 when the variable can be handled.
  int32_t (*input_check)(NamingBridge* bridge, int32_t zero, const InputCheckRequest* request);
  // Makes the names the request asks for: (bridge, 0) for a single response,
  // (bridge, 0, level count) for a multinomial one; 0 on success.
  int32_t (*name_maker)(NamingBridge* bridge, int32_t zero, ...);
  int64_t names_present;  // nonzero when names can be made
  NamingRequest request;
  void* module_handle;
  void* state;  // the bridge's own
  uint8_t reserved[56];
};
static_assert(offsetof(NamingBridge, request) == 32);
static_assert(sizeof(NamingBridge) == 208);

// The entry function of a module: (record, address of a 64-bit word) -> 0.
using NamingBridgeEntry = int32_t (*)(NamingBridge* bridge, int64_t* word);

// The key of a record sort: bytes at offset, compared in unsigned byte order.
struct SortKeyDescription {
  int32_t offset;
  int32_t zero;
};
// The record sort's result when memory runs out.
inline constexpr int32_t kSortOutOfMemory = -3;
