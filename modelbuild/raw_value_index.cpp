// The hash index of raw classification values and their levels that the
// levelization's readings keep per variable (modelbuild/levelize.h).
#include <cstring>

#include "design/class_value_memo.h"
#include "engine/kernel/pool.h"
#include "modelbuild/levelize.h"

namespace {

constexpr int32_t kNoFail = static_cast<int32_t>(0x80000000u);
// Must be a power of two: slots - 1 serves as a mask, and growth by doubling keeps it so.
constexpr int32_t kIndexFirstSlots = 256;

// The key of a raw value in the index: its bytes when they fit in 8, else
// the address of the same bytes kept elsewhere (given by `kept`).
uint64_t index_key(const char* raw, int32_t length, const char* kept) {
  uint64_t key = 0;
  if (length <= 8) {
    std::memcpy(&key, raw, static_cast<size_t>(length));
  } else {
    std::memcpy(&key, &kept, sizeof kept);
  }
  return key;
}

// Entries hold no length, so one index may only hold values of one length. Up to 8 bytes the
// zero-filled key is compared as a whole, longer values through the kept address.
bool key_matches(const ValueIndexEntry& e, const char* raw, int32_t length) {
  if (length <= 8) {
    uint64_t key = 0;
    std::memcpy(&key, raw, static_cast<size_t>(length));
    return e.key == key;
  }
  const char* kept = nullptr;
  std::memcpy(&kept, &e.key, sizeof kept);
  return raw_value_equal(kept, raw, length);
}

uint64_t entry_hash(const ValueIndexEntry& e, int32_t length) {
  if (length <= 8) return raw_value_hash(reinterpret_cast<const char*>(&e.key), length);
  const char* kept = nullptr;
  std::memcpy(&kept, &e.key, sizeof kept);
  return raw_value_hash(kept, length);
}

// Linear probing from the high half of the hash. A free slot must exist or the loop would not end;
// equal values are not looked for.
void index_place(ValueIndexEntry* table, int32_t slots, uint64_t hash, const ValueIndexEntry& e) {
  const uint64_t mask = static_cast<uint64_t>(slots - 1);
  uint64_t i = (hash >> 32) & mask;
  while (table[i].level != nullptr) i = (i + 1) & mask;
  table[i] = e;
}

}  // namespace

// A null level marks an empty slot and ends the search, so a stored level must not be null. The
// returned pointer is good only until the index grows.
ValueIndexEntry* raw_index_find(const RawValueIndex& index, uint64_t hash, const char* raw,
                                int32_t length) {
  if (index.slots == 0) return nullptr;
  const uint64_t mask = static_cast<uint64_t>(index.slots - 1);
  for (uint64_t i = (hash >> 32) & mask;; i = (i + 1) & mask) {
    ValueIndexEntry& e = index.entries[i];
    if (e.level == nullptr) return nullptr;
    if (key_matches(e, raw, length)) return &e;
  }
}

bool raw_index_full(const RawValueIndex& index, int32_t most_slots) {
  return index.slots >= most_slots && index.held + 1 > index.slots / 2;
}

// At most half the slots are filled: 256 take 128 values, and the 129th doubles the table. At the
// size limit true is returned without storing the value; false means that the allocation failed,
// with the old table untouched.
bool raw_index_keep(RawValueIndex& index, HostPool* pool, int32_t most_slots, uint64_t hash,
                    const char* kept, int32_t length, void* level) {
  if (index.slots == 0 || index.held + 1 > index.slots / 2) {
    if (index.slots >= most_slots) return true;
    const int32_t grown = index.slots == 0 ? kIndexFirstSlots : 2 * index.slots;
    auto* table = static_cast<ValueIndexEntry*>(
        pool_alloc(pool, int64_t{sizeof(ValueIndexEntry)} * grown, kAllocZeroedShort | kNoFail));
    if (table == nullptr) return false;
    for (int32_t i = 0; i < index.slots; ++i) {
      const ValueIndexEntry& old = index.entries[i];
      // Hashes are not stored but computed again here, so the caller's hash must be raw_value_hash
      // of the same bytes.
      if (old.level != nullptr) index_place(table, grown, entry_hash(old, length), old);
    }
    if (index.slots > 0) pool_free(pool, index.entries);
    index.entries = table;
    index.slots = grown;
  }
  index_place(index.entries, index.slots, hash,
              ValueIndexEntry{index_key(kept, length, kept), level, 0});
  ++index.held;
  return true;
}
