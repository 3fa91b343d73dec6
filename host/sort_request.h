// The sort request of the host's record-sort service (group 481): the
// module fills one to have a utility file of fixed-length records sorted by a
// key into another utility file. Offsets are the host's layout.
#pragma once

#include <cstddef>
#include <cstdint>

// What the sort reads: a utility file of `records` records of
// `record_length` bytes, and a work buffer of up to 10000 records.
struct HostSortInput {
  void* file;
  int32_t record_length;
  int32_t reserved;
  int64_t records;
  void* buffer;
};
static_assert(offsetof(HostSortInput, record_length) == 8);
static_assert(offsetof(HostSortInput, records) == 16);
static_assert(offsetof(HostSortInput, buffer) == 24);

// The sort key: `length` bytes at `offset` of each record; `type` 1 a double,
// `direction` 1 ascending.
struct HostSortKey {
  int32_t offset;
  int16_t length;
  int16_t type;
  int16_t direction;
  int16_t reserved;
};
static_assert(offsetof(HostSortKey, length) == 4);
static_assert(offsetof(HostSortKey, type) == 6);
static_assert(offsetof(HostSortKey, direction) == 8);

// The callback signature of a sort request: the request body and three words.
using HostSortCallback = int32_t (*)(void* body, int64_t a, int64_t b, int64_t c);

inline constexpr int32_t kSortFurtherCallbacks = 8;
inline constexpr int32_t kSortBufferRecords = 10000;

// The request (952 bytes, zeroed by the caller before it is filled). The two
// leading callbacks are run by the host through the thunks at 16 and 24; the
// body from 32 on is what the host hands back to them.
struct HostSortRequest {
  void* first_callback;
  void* second_callback;
  void* first_thunk;
  void* second_thunk;
  // --- the body ---
  HostSortInput* input;
  void* output_file;
  uint8_t reserved1[8];
  int32_t options;  // 1
  int32_t reserved2;
  HostSortKey* key;
  uint8_t reserved3[104];
  void* further_callbacks[kSortFurtherCallbacks];
  void* further_thunks[kSortFurtherCallbacks];
  uint8_t reserved4[648];
};
inline constexpr size_t kSortBodyOffset = 32;
static_assert(offsetof(HostSortRequest, input) == kSortBodyOffset);
static_assert(offsetof(HostSortRequest, output_file) == 40);
static_assert(offsetof(HostSortRequest, options) == 56);
static_assert(offsetof(HostSortRequest, key) == 64);
static_assert(offsetof(HostSortRequest, further_callbacks) == 176);
static_assert(offsetof(HostSortRequest, further_thunks) == 240);
static_assert(sizeof(HostSortRequest) == 952);

// The request that holds a body.
inline HostSortRequest* sort_request_of_body(void* body) {
  return reinterpret_cast<HostSortRequest*>(static_cast<char*>(body) - kSortBodyOffset);
}

struct HostDataSet;

// A data-set sort (group 481 slot 4): the rows of `input` written to the
// created data set `output` (which takes the input's variables) in the order
// of the keys, a stable sort. Keys are 1-based variable numbers of the input;
// an entry -1 makes the key after it descending. Missing values come first
// in ascending order; character values compare as blank-padded texts. The
// two flag bytes are set to 1 by the caller.
struct HostDataSetSort {
  HostDataSet* input;
  HostDataSet* output;
  int32_t key_count;
  int32_t reserved;
  const int32_t* keys;
  uint8_t flags[2];
  uint8_t reserved2[6];
};
static_assert(offsetof(HostDataSetSort, key_count) == 16);
static_assert(offsetof(HostDataSetSort, keys) == 24);
static_assert(offsetof(HostDataSetSort, flags) == 32);
