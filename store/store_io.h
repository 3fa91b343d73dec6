// Small helpers every member and section routine of the store shares: opening
// and closing items and directories by name, formatted signatures in the
// handle's scratch buffer, and the status rule.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/services.h"
#include "host/status.h"
#include "store/members.h"
#include "store/var_info.h"

// Opens the member name below parent. The instance, when given, is passed in
// and out.
inline int32_t st_open(StoreItem* parent, StoreItem** out, const char* name, int32_t kind,
                       int32_t access, int32_t* instance = nullptr) {
  *out = nullptr;
  return wqItemStoreOpen(parent, out, name, static_cast<int32_t>(std::strlen(name)), instance, kind,
                         access, nullptr);
}
inline int32_t st_open_n(StoreItem* parent, StoreItem** out, const char* name, int32_t length,
                         int32_t kind, int32_t access, int32_t* instance = nullptr) {
  *out = nullptr;
  return wqItemStoreOpen(parent, out, name, length, instance, kind, access, nullptr);
}

// Closes an open item or directory (no-op on null) and clears the handle.
inline int32_t st_close(StoreItem*& item, int32_t disposition) {
  if (item == nullptr) {
    return 0;
  }
  const int32_t status = wqItemStoreClose(item, disposition);
  item = nullptr;
  return status;
}

// A signature with a count ("%dd", "%di", "%db", "%dc") in the handle's scratch.
const char* st_signature(ItemStoreHandle* handle, int64_t count, char letter);

// The directory of a per-object entry: "%*s.%d" of the name and the index,
// formatted in the handle's scratch buffer after its first 512 bytes.
const char* st_entry_name(ItemStoreHandle* handle, const char* name, int32_t length, int32_t index);

// Length of a text up to its terminating zero (0 for none).
inline int32_t st_text_length(const char* text) {
  return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// Makes sure the handle is open in the mode (1 read, 8 update); a failure is
// put through the status rule. Returns the status.
int32_t st_ensure_mode(ItemStoreHandle* handle, int32_t mode);

// Allocates from a store allocator (a pool); zero bytes give null. A failed
// allocation takes the out-of-memory path.
void* st_alloc(StoreAllocator* allocator, int64_t bytes, bool zeroed);
template <class T>
T* st_alloc_array(StoreAllocator* allocator, int64_t count, bool zeroed = true) {
  return count > 0
             ? static_cast<T*>(st_alloc(allocator, count * static_cast<int64_t>(sizeof(T)), zeroed))
             : nullptr;
}
// A counted text read as "i" then "*c" into length + 1 bytes of the
// allocator, terminated with 0. A length of -1 (or 0) gives no text.
int32_t st_read_text(ItemStoreHandle* handle, StoreItem* item, StoreAllocator* allocator,
                     char** text, int32_t* length);

// A list written as "*i" (count, entries), or as "i" 0 when it is empty.
int32_t st_write_list(StoreItem* item, const int32_t* entries, int32_t count);
// A list read as "i" (count) and, when the count is above 0, "*i" into count
// int32 of the allocator. A negative count is refused as damaged.
int32_t st_read_list(StoreItem* item, StoreAllocator* allocator, int32_t** entries, int32_t* count);
// One record of count int32 ("%di") or doubles ("%dd") or bytes ("%db").
int32_t st_write_ints(ItemStoreHandle* handle, StoreItem* item, const int32_t* v, int64_t count);
int32_t st_write_doubles(ItemStoreHandle* handle, StoreItem* item, const double* v, int64_t count);
int32_t st_read_ints(ItemStoreHandle* handle, StoreItem* item, int32_t* v, int64_t count);
int32_t st_read_doubles(ItemStoreHandle* handle, StoreItem* item, double* v, int64_t count);
// Reads count elements of one letter ('i', 'd' or 'b', elem_size bytes
// each) into a new block of the allocator, *out. The count was read from the
// store, so it is not trusted to size the block: the elements are read in
// bounded runs into a block that grows with what the item holds, and a
// count beyond the record ends with the failing read, having allocated
// no more than about twice what the record holds. *out is null for a count
// of 0 and on failure.
int32_t st_read_new(StoreItem* item, StoreAllocator* allocator, int64_t count, char letter,
                    int32_t elem_size, void** out);
template <class T>
int32_t st_read_new_array(StoreItem* item, StoreAllocator* allocator, int64_t count, T** out) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 1);
  const char letter = sizeof(T) == 4 ? 'i' : sizeof(T) == 8 ? 'd' : 'b';
  void* block = nullptr;
  const int32_t s =
      st_read_new(item, allocator, count, letter, static_cast<int32_t>(sizeof(T)), &block);
  *out = static_cast<T*>(block);
  return s;
}
// Makes room for element `index` of an array of pointers or records whose
// stored count is not trusted: the block grows geometrically (up to `count`
// elements) as the records that fill it are read. *room is the block's size.
void* st_grow(StoreAllocator* allocator, void* block, int64_t index, int64_t count,
              int32_t elem_size, int64_t* room);
template <class T>
T* st_grow_array(StoreAllocator* allocator, T* block, int64_t index, int64_t count, int64_t* room) {
  return static_cast<T*>(
      st_grow(allocator, block, index, count, static_cast<int32_t>(sizeof(T)), room));
}
// Reports a member of the store that holds what no sound store holds (a
// count or index the record or the model does not allow): a message naming
// the store, the member (its path below the BY group, as "Model/ZLEVMOD")
// and the problem, then ends the step.
[[noreturn]] void store_damaged(ItemStoreHandle* handle, const char* member, const char* problem);
// The same message without ending the step, for a reader whose caller is
// told of the failure by its return: the handle's worst status becomes 1020.
void store_damage_report(ItemStoreHandle* handle, const char* member, const char* problem);
// The same for a member inside a per-object entry: "<directory>/<entry>/<item>"
// ("<directory>/<entry>" without an item).
[[noreturn]] void store_damaged_entry(ItemStoreHandle* handle, const char* directory,
                                      const char* entry, int32_t entry_length, const char* item,
                                      const char* problem);
// The BY group a group being read is compared with: every group of a model
// keeps the same members, so a later group is compared with the first and
// the first with the second. 0 without BY groups.
int32_t st_compared_group(const ItemStoreHandle* handle);
// Whether BY group `group` holds the member at path (below its group
// directory, as "Model/FitInfo/Covariance").
bool st_group_holds(ItemStoreHandle* handle, int32_t group, const char* path);
// Whether the store keeps several models per BY group (Model/Group<g>):
// SCORE passes over one it cannot read for the next.
bool st_several_models(ItemStoreHandle* handle);
// A member of the group being read from the input store that is missing
// (status) although the group it is compared with holds it: the store is
// damaged, the member named, and the step ends.
void st_require_as_in_other_groups(const EngineContext* ctx, ItemStoreHandle* handle,
                                   int32_t status, const char* path);
// Counts the entries of an open directory ("D" reads until the end status).
int32_t st_count_entries(StoreItem* directory, int32_t* count);
// A counted text written as "*c" (length, text).
int32_t st_write_text(StoreItem* item, const char* text, int32_t length);
// The product of two stored counts as an element count, or -1 when either is
// negative or the product does not fit an int32 (a damaged store).
int64_t st_checked_count(int64_t a, int64_t b);
// The status a reader gives for a store whose records contradict each other.
inline constexpr int32_t kStoreDamaged = -1;
// Whether a classification coding is one of the orthogonal ones, which keep
// their coding matrix in the store (OrthoColMat).
bool store_orthogonal_coding(int32_t coding);
// What the readers say of a member the model needs that the store lacks.
inline constexpr const char* kStoreMissingForModel = "is missing, yet the model refers to it";
// What the readers say of an entry whose records give kStoreDamaged.
inline constexpr const char* kStoreDamagedProblem = "holds a count or index no sound store holds";
// What a reader says of a member whose reading failed with status: one of
// the store's own counts called for what the member does not hold.
const char* st_damage_problem(int32_t status);
// The column span of the stored effect whose entry of the Effects listing
// is e (the Sizes field after the first column); 0 when it cannot be read.
int32_t st_effect_column_span(StoreItem* listing, const StoreDirEntry& e);
// The longest text a stored item holds (16 MB).
inline constexpr int32_t kStoreTextMax = 1 << 24;
// Creates a handle's read pool when it has none.
HostPool* st_read_pool(ItemStoreHandle* handle);

// The member-selection and members-read bits of a handle.
bool store_member_selected(const ItemStoreHandle* handle, int32_t code);
void store_member_read_mark(ItemStoreHandle* handle, int32_t code, bool on);
// The two ZLEVMOD records of a model: 14 (or, for readers of the dimensions
// only, 12) int32 and "9ccc".
int32_t store_write_zlevmod(StoreItem* item, const ModelDescription* model);
int32_t store_read_zlevmod(StoreItem* item, ModelDescription* model, int32_t ints);

// Creates an item under parent, lets body write its records, closes it: the
// first failure.
template <class Body>
int32_t write_item(StoreItem* parent, const char* name, Body body) {
  StoreItem* item = nullptr;
  int32_t s = st_open(parent, &item, name, kStoreKindItem, kStoreAccessWrite);
  if (s != 0) return s;
  s = body(item);
  const int32_t c = st_close(item, 0);
  return s != 0 ? s : c;
}

// Opens a required item for reading, lets body read it, closes it.
template <class Body>
int32_t read_item(StoreItem* parent, const char* name, Body body) {
  StoreItem* item = nullptr;
  int32_t s = st_open(parent, &item, name, kStoreKindItem, kStoreAccessRead);
  if (s != 0) return s;
  s = body(item);
  st_close(item, 0);
  return s;
}

// The same for an optional item: absent is not a failure.
template <class Body>
int32_t read_optional(StoreItem* parent, const char* name, Body body) {
  StoreItem* item = nullptr;
  if (st_open(parent, &item, name, kStoreKindItem, kStoreAccessRead) != 0) return 0;
  const int32_t s = body(item);
  st_close(item, 0);
  return s;
}

// A status that says the member (or the instance asked for) is not there.
inline bool store_not_found(int32_t status) {
  return status == kStatusNoSuchMember || status == kStatusNoSuchInstance;
}
