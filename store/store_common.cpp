// The helpers the store's member and section routines share.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/message_numbers.h"
#include "store/store_io.h"

// The engine's own read_store wins; after it come the model's input store and then its output
// store. The result is null when there is no model or neither store is set, so callers must test
// it.
ItemStoreHandle* store_for_reading(EngineContext* ctx) {
  if (ctx->read_store != nullptr) {
    return ctx->read_store;
  }
  if (ctx->model == nullptr) {
    return nullptr;
  }
  return ctx->model->in_store != nullptr ? ctx->model->in_store : ctx->model->out_store;
}

// Count 12 with letter 'd' gives "12d". The text sits at the start of the handle's scratch buffer,
// so it holds only until scratch is next written, and data passed along with it must not lie in
// those first 32 bytes.
const char* st_signature(ItemStoreHandle* handle, int64_t count, char letter) {
  std::snprintf(handle->scratch, 32, "%lld%c", static_cast<long long>(count), letter);
  return handle->scratch;
}

// Builds "name.index", so a name of length 1, "A", with index 3 gives "A.3". It is placed 512
// bytes into scratch, where st_signature does not overwrite it, which requires scratch_size to be
// above 512. The length is clamped at 0 because printf takes a negative precision as none and
// would read on to a NUL.
const char* st_entry_name(ItemStoreHandle* handle, const char* name, int32_t length,
                          int32_t index) {
  char* out = handle->scratch + 512;
  const int32_t room = handle->scratch_size - 512;
  std::snprintf(out, static_cast<size_t>(room), "%.*s.%d", std::max(0, length), name, index);
  return out;
}

int32_t st_ensure_mode(ItemStoreHandle* handle, int32_t mode) {
  // A matching mode is not enough: without a root directory the store still has to be opened.
  if (handle->open_mode == mode && handle->root != nullptr) {
    return 0;
  }
  const int32_t status = store_open(handle, mode);
  return status != 0 ? store_status_rule(handle, status) : 0;
}

// Null comes back only for a size of zero or less. A failed allocation goes to the out-of-memory
// handler, and the callers here do not test for it.
void* st_alloc(StoreAllocator* allocator, int64_t bytes, bool zeroed) {
  if (bytes <= 0) {
    return nullptr;
  }
  void* block = pool_alloc(allocator, bytes, zeroed ? kAllocZeroed : kAllocUninit);
  if (block == nullptr) {
    engine_out_of_memory_without_context();
  }
  return block;
}

// Reads a length and then that many characters. The length is handed out before the characters are
// read, so both outputs count only when the status is 0.
int32_t st_read_text(ItemStoreHandle* handle, StoreItem* item, StoreAllocator* allocator,
                     char** text, int32_t* length) {
  (void)handle;
  int32_t n = 0;
  int32_t status = wqItemStoreRead(item, "i", &n);
  if (status != 0) {
    return status;
  }
  if (length != nullptr) {
    *length = n;
  }
  if (n <= 0) {
    // -1 stands for no text; a stored 0 is an empty text.
    *text = nullptr;
    if (n < 0 && length != nullptr) {
      *length = 0;
    }
    if (n == 0) {
      char empty = 0;
      (void)empty;
    }
    return 0;
  }
  // A stored length is outside input: one beyond any text this system
  // stores is a damaged record, refused before anything is allocated.
  if (n > kStoreTextMax) return kStoreDamaged;
  char* buffer = static_cast<char*>(st_alloc(allocator, static_cast<int64_t>(n) + 1, false));
  status = wqItemStoreRead(item, "*c", n, buffer);
  // The block starts uninitialised, so after a failed read the terminator goes into its first byte
  // and the buffer reads as an empty string.
  buffer[status == 0 ? n : 0] = 0;
  *text = buffer;
  return status;
}

// An empty or null list is stored as a single 0, which st_read_list takes as its count, so both
// forms read back the same way.
int32_t st_write_list(StoreItem* item, const int32_t* entries, int32_t count) {
  if (count > 0 && entries != nullptr) {
    return wqItemStoreWrite(item, "*i", count, entries);
  }
  return wqItemStoreWrite(item, "i", 0);
}

int32_t st_read_list(StoreItem* item, StoreAllocator* allocator, int32_t** entries,
                     int32_t* count) {
  int32_t n = 0;
  int32_t status = wqItemStoreRead(item, "i", &n);
  if (status != 0) return status;
  if (n < 0) return kStoreDamaged;
  *count = n;
  if (n == 0) {
    *entries = nullptr;
    return 0;
  }
  // The count is the counted array's own, but an "i" read may take it from
  // another record: the entries are read in runs that find the record's end.
  return st_read_new_array(item, allocator, n, entries);
}

// These four transfers store no count of their own: the reader must ask for the number of elements
// that was written, known from elsewhere in the store.
int32_t st_write_ints(ItemStoreHandle* handle, StoreItem* item, const int32_t* v, int64_t count) {
  return wqItemStoreWrite(item, st_signature(handle, count, 'i'), v);
}
int32_t st_write_doubles(ItemStoreHandle* handle, StoreItem* item, const double* v, int64_t count) {
  return wqItemStoreWrite(item, st_signature(handle, count, 'd'), v);
}
int32_t st_read_ints(ItemStoreHandle* handle, StoreItem* item, int32_t* v, int64_t count) {
  return wqItemStoreRead(item, st_signature(handle, count, 'i'), v);
}
int32_t st_read_doubles(ItemStoreHandle* handle, StoreItem* item, double* v, int64_t count) {
  return wqItemStoreRead(item, st_signature(handle, count, 'd'), v);
}

// Reads count elements into a new block that grows run by run; out stays null unless all of them
// arrive. For 300000 doubles a run is 131072 elements: the reads take 131072, 131072 and 37856,
// while the room grows from 131072 to 262144 and then to 300000, capped by the count.
int32_t st_read_new(StoreItem* item, StoreAllocator* allocator, int64_t count, char letter,
                    int32_t elem_size, void** out) {
  *out = nullptr;
  if (count <= 0) return 0;
  // Elements read per run (1 MB): a count beyond the record costs at most
  // one run of memory before the read that finds the record's end fails.
  const int64_t run = std::max<int64_t>(1, (int64_t{1} << 20) / elem_size);
  int64_t room = 0;
  void* block = nullptr;
  for (int64_t done = 0; done < count;) {
    const int64_t take = std::min(count - done, run);
    if (done + take > room) {
      block = st_grow(allocator, block, done + take - 1, count, elem_size, &room);
    }
    char signature[32];
    std::snprintf(signature, sizeof signature, "%lld%c", static_cast<long long>(take), letter);
    const int32_t s =
        wqItemStoreRead(item, signature, static_cast<char*>(block) + done * elem_size);
    if (s != 0) {
      pool_free(allocator, block);
      // Fewer elements than the count: the count is not the record's.
      return s == kStoreStatusWrongType || s == kStoreStatusEndOfItem ? kStoreDamaged : s;
    }
    done += take;
  }
  *out = block;
  return 0;
}

// Returns the block unchanged if index fits, else moves it to a larger one and frees the old, so
// callers must keep the returned pointer. The room at least doubles, with a minimum of 16 and
// count as the cap: room 16, index 16 and count 20 give 20. The index must be below count, or the
// cap leaves it outside the block. Elements past the old room are zero.
void* st_grow(StoreAllocator* allocator, void* block, int64_t index, int64_t count,
              int32_t elem_size, int64_t* room) {
  if (block != nullptr && index < *room) return block;
  const int64_t old_room = block != nullptr ? *room : 0;
  const int64_t grown = std::min(count, std::max({index + 1, old_room * 2, int64_t{16}}));
  void* bigger = st_alloc(allocator, grown * elem_size, true);
  if (block != nullptr) {
    std::memcpy(bigger, block, static_cast<size_t>(old_room * elem_size));
    pool_free(allocator, block);
  }
  *room = grown;
  return bigger;
}

const char* st_damage_problem(int32_t status) {
  if (status == kStoreDamaged) return kStoreDamagedProblem;
  if (store_not_found(status)) return "lacks an item its counts call for";
  if (status == kStoreStatusWrongType || status == kStoreStatusEndOfItem) {
    return "holds fewer or other records than its counts call for";
  }
  return "could not be read";
}

// Issues the message and returns. The maximum keeps a worse status recorded earlier.
void store_damage_report(ItemStoreHandle* handle, const char* member, const char* problem) {
  wqMessageIssue(kMessageGroupEngine, kMsgStoredMemberDamaged, handle->name_length,
                 handle->full_name, st_text_length(member), member, st_text_length(problem),
                 problem);
  handle->worst_status = std::max(handle->worst_status, kHostErrorStoreOrFile);
}

// Reports as store_damage_report does, then also raises the error.
void store_damaged(ItemStoreHandle* handle, const char* member, const char* problem) {
  store_damage_report(handle, member, problem);
  wqErrorRaise(kHostErrorStoreOrFile, 0);
}

// Joins the parts into a path such as "Effects/A.3/Sizes"; a null item leaves out the last part.
// The entry name is bounded by its length, so it needs no terminator.
void store_damaged_entry(ItemStoreHandle* handle, const char* directory, const char* entry,
                         int32_t entry_length, const char* item, const char* problem) {
  char member[kStoreEntryNameMax + 96];
  std::snprintf(member, sizeof member, "%s/%.*s%s%s", directory, std::max(0, entry_length), entry,
                item != nullptr ? "/" : "", item != nullptr ? item : "");
  store_damaged(handle, member, problem);
}

// Picks the BY group to compare the current one with: group 1 is held against group 2, every later
// group against group 1. 0 means there is nothing to compare.
int32_t st_compared_group(const ItemStoreHandle* handle) {
  if (handle->by_var_count <= 0 || handle->by_number < 1 || handle->root == nullptr) return 0;
  return handle->by_number == 1 ? 2 : 1;
}

// Walks the path one part at a time from the directory By.<group>, closing each parent once its
// child has been tried. For "Model/Group1" in group 2 it opens By.2, Model and Group1; every part
// but the last must be a directory.
bool st_group_holds(ItemStoreHandle* handle, int32_t group, const char* path) {
  char name[24];
  std::snprintf(name, sizeof name, "By.%d", group);
  StoreItem* at = nullptr;
  if (group < 1 || st_open(handle->root, &at, name, kStoreKindDirectory, kStoreAccessRead) != 0) {
    return false;
  }
  bool held = true;
  for (const char* part = path; held && *part != '\0';) {
    const char* end = std::strchr(part, '/');
    const auto length = static_cast<int32_t>(end != nullptr ? end - part : std::strlen(part));
    StoreItem* next = nullptr;
    // The last part may be an item or a directory.
    held = st_open_n(at, &next, part, length, kStoreKindDirectory, kStoreAccessRead) == 0 ||
           (end == nullptr &&
            st_open_n(at, &next, part, length, kStoreKindItem, kStoreAccessRead) == 0);
    st_close(at, 0);
    at = next;
    part = end != nullptr ? end + 1 : part + length;
  }
  st_close(at, 0);
  return held;
}

// The current group is tried first, and the compared group only if that finds no Group1.
bool st_several_models(ItemStoreHandle* handle) {
  StoreItem* group = nullptr;
  const bool here =
      handle->model_dir != nullptr &&
      st_open(handle->model_dir, &group, "Group1", kStoreKindDirectory, kStoreAccessRead) == 0;
  st_close(group, 0);
  const int32_t other = st_compared_group(handle);
  return here || (other > 0 && st_group_holds(handle, other, "Model/Group1"));
}

// Returning leaves the status to the caller, as for a member that is simply optional. Absence
// counts as damage only when the compared group holds the same path: if group 4 lacks it and group
// 1 has it, the step stops with an error naming group 1.
void st_require_as_in_other_groups(const EngineContext* ctx, ItemStoreHandle* handle,
                                   int32_t status, const char* path) {
  // Only a store read as a whole: the output store of a fitting step is
  // read while its later groups are not written yet.
  if (!store_not_found(status) || ctx->model == nullptr || handle != ctx->model->in_store) return;
  const int32_t other = st_compared_group(handle);
  // A store of several models per BY group (Model/Group<g>) lets SCORE pass
  // over a model it cannot read for the next stored one: its groups need
  // not keep the same members.
  if (other > 0 && !st_several_models(handle) && st_group_holds(handle, other, path)) {
    char problem[64];
    std::snprintf(problem, sizeof problem, "is missing, yet BY group %d holds it", other);
    store_damaged(handle, path, problem);
  }
}

// Counting reads through the directory's entries, so its read position is used up afterwards. On
// an error, count holds the entries seen so far.
int32_t st_count_entries(StoreItem* directory, int32_t* count) {
  StoreDirEntry entry{};
  *count = 0;
  for (;;) {
    const int32_t status = wqItemStoreRead(directory, "D", &entry);
    if (status == kStatusNoFurtherEntry) return 0;
    if (status != 0) return status;
    ++*count;
  }
}

// Null text may only come with a length that is not positive, since the "" put in its place has no
// characters to write.
int32_t st_write_text(StoreItem* item, const char* text, int32_t length) {
  return wqItemStoreWrite(item, "*c", length, text != nullptr ? text : "");
}

// Multiplies two counts in 64 bits, so factors in the 32-bit range cannot overflow. 40000 by 50000
// passes as 2000000000, while 50000 by 50000 exceeds INT32_MAX and gives -1. Test for -1 before
// calling st_read_new, which takes it as nothing to read and returns 0.
int64_t st_checked_count(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  const int64_t p = a * b;
  return p > INT32_MAX ? -1 : p;
}

// Made on first use and then kept in the handle, so later reads share one pool. The current task's
// pool, if there is one, is its parent.
HostPool* st_read_pool(ItemStoreHandle* handle) {
  if (handle->read_pool == nullptr) {
    HostTask* task = host_current_task();
    if (wqPoolCreate(&handle->read_pool, nullptr, 1024, kPoolInfo,
                     task != nullptr ? task->task_pool : nullptr) != 0) {
      engine_out_of_memory_without_context();
    }
  }
  return handle->read_pool;
}

// Returns the second of the ten integers in the effect's Sizes item, which append_model adds up as
// model columns. The span is set only once the whole record has read; any failure gives 0, so that
// effect adds nothing to the sum.
int32_t st_effect_column_span(StoreItem* listing, const StoreDirEntry& e) {
  StoreItem* dir = nullptr;
  StoreItem* sizes = nullptr;
  int32_t span = 0;
  if (st_open_n(listing, &dir, e.name, e.name_length, kStoreKindDirectory, kStoreAccessRead) == 0 &&
      st_open(dir, &sizes, "Sizes", kStoreKindItem, kStoreAccessRead) == 0) {
    int32_t f[10] = {};
    char cc[2] = {};
    int32_t index = 0;
    if (wqItemStoreRead(sizes, "i", &index) == 0 &&
        wqItemStoreRead(sizes, "iiiiiiiiiicc", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                        &f[7], &f[8], &f[9], &cc[0], &cc[1]) == 0) {
      span = f[1];
    }
  }
  st_close(sizes, 0);
  st_close(dir, 0);
  return span;
}
