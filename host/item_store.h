// The host's item stores as the module sees them: the open-information and
// directory-entry records, the kinds, access modes and dispositions of the
// four item-store services, and the statuses they give.
//
// A store is a tree of named directories and typed items. A write appends one
// record of the fields a signature names; a read takes fields in the order
// written. Signature letters: i int32, l int32 (counts), d double, c char,
// b byte. A decimal count before a letter makes a fixed array ("9ccc" is
// char[9], char, char); a star makes a counted array ("*b": a write takes the
// count and the data and stores both; a read takes "i", the count, then "*b"
// with the count and a buffer). A read may split a record; a read whose first
// field has another type than the record's next unread field skips the rest
// of that record and takes the next one. "D" read on a directory gives its
// next entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/status.h"

// Kinds of what wqItemStoreOpen opens.
inline constexpr int32_t kStoreKindRoot = 1;
inline constexpr int32_t kStoreKindDirectory = 4;
inline constexpr int32_t kStoreKindItem = 16;

// Access modes of wqItemStoreOpen. Create is for roots only.
inline constexpr int32_t kStoreAccessRead = 1;
inline constexpr int32_t kStoreAccessWrite = 2;
inline constexpr int32_t kStoreAccessUpdate = 8;
inline constexpr int32_t kStoreAccessCreate = 0x400002;

// The instance to ask for when a new instance of a member is wanted.
inline constexpr int32_t kStoreNewInstance = -1;

// Dispositions of wqItemStoreClose: 0 closes an item or directory, keep
// closes a root and commits what was written, discard closes a root and
// drops everything written since it was opened.
inline constexpr int32_t kStoreCloseItem = 0;
inline constexpr int32_t kStoreCloseKeep = 1;
inline constexpr int32_t kStoreCloseDiscard = 5;

// Statuses: 0 success, negative a failure, positive a warning.
inline constexpr int32_t kStoreStatusNoMember = kStatusNoSuchMember;
inline constexpr int32_t kStoreStatusNoInstance = kStatusNoSuchInstance;
inline constexpr int32_t kStoreStatusEndOfDirectory = kStatusNoFurtherEntry;
// Failures of this host's stores, in the same status class.
inline constexpr int32_t kStoreStatusBadName = static_cast<int32_t>(0x8001F8B0u);
inline constexpr int32_t kStoreStatusNotAStore = static_cast<int32_t>(0x8001F8B1u);
inline constexpr int32_t kStoreStatusDamaged = static_cast<int32_t>(0x8001F8B2u);
inline constexpr int32_t kStoreStatusWrongType = static_cast<int32_t>(0x8001F8B3u);
inline constexpr int32_t kStoreStatusEndOfItem = static_cast<int32_t>(0x8001F8B4u);
inline constexpr int32_t kStoreStatusReadOnly = static_cast<int32_t>(0x8001F8B5u);
inline constexpr int32_t kStoreStatusFileFailed = static_cast<int32_t>(0x8001F8B6u);
inline constexpr int32_t kStoreStatusBadHandle = static_cast<int32_t>(0x8001F8B7u);
inline constexpr int32_t kStoreStatusBadSignature = static_cast<int32_t>(0x8001F8B8u);
inline constexpr int32_t kStoreStatusBadArgument = static_cast<int32_t>(0x8001F8B9u);

// The kind tag of a model store: at create the engine passes these bytes and
// kStoreTagWord; a root read back must have at least 6 tag bytes with byte 2
// equal to 0 and byte 3 equal to 5.
inline constexpr uint8_t kStoreKindTag[6] = {0xF0, 0x0D, 0x00, 0x05, 0x7A, 0x6C};
inline constexpr int32_t kStoreTagWord = 0x7FFF;

// What a root is opened or created with (88 bytes, zero but for the fields
// named). At create the engine gives the tag; at read the service points tag
// at the stored tag (host-owned, valid while the root is open) and fills
// tag_length and word.
struct StoreOpenInfo {
  uint8_t reserved0[8];
  const uint8_t* tag;
  int32_t tag_length;
  uint8_t reserved1[60];
  int32_t word;
  int32_t reserved2;
};
static_assert(offsetof(StoreOpenInfo, tag) == 8);
static_assert(offsetof(StoreOpenInfo, tag_length) == 16);
static_assert(offsetof(StoreOpenInfo, word) == 80);
static_assert(sizeof(StoreOpenInfo) == 88);

// One directory entry, as "D" reads it (552 bytes).
inline constexpr int kStoreEntryNameMax = 516;
struct StoreDirEntry {
  uint16_t kind;         // 16 an item, 4 a directory
  uint16_t name_length;  // bytes of name used
  uint8_t reserved0[4];
  int32_t instance;  // the entry's instance (1 for a member kept once)
  int32_t reserved1;
  double time_stamp;  // when the entry was made: seconds since 1970-01-01 UTC
  uint8_t reserved2[12];
  char name[kStoreEntryNameMax];  // not terminated
};
static_assert(offsetof(StoreDirEntry, kind) == 0);
static_assert(offsetof(StoreDirEntry, name_length) == 2);
static_assert(offsetof(StoreDirEntry, instance) == 8);
static_assert(offsetof(StoreDirEntry, time_stamp) == 16);
static_assert(offsetof(StoreDirEntry, name) == 36);
static_assert(sizeof(StoreDirEntry) == 552);
