// The host's memory pools: a pool tree per step under the task pool, named
// pools from the kernel, memory figures, and a switch that makes the n-th
// allocation or pool creation fail, for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/interface.h"

namespace qor {

class PoolManager;

// A pool. The HostPool header comes first so the module can call its slots.
class Pool {
 public:
  HostPool header;  // must stay the first member

  Pool(PoolManager* owner, std::string name, int32_t block_size, int32_t flags, Pool* parent);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void* allocate(int64_t size, int32_t flags);
  bool free_block(void* block);
  const std::string& name() const { return name_; }
  int32_t block_size() const { return block_size_; }
  int32_t flags() const { return flags_; }
  Pool* parent() const { return parent_; }
  size_t live_blocks() const { return live_blocks_; }
  int64_t live_bytes() const { return live_bytes_; }
  const std::vector<Pool*>& children() const { return children_; }

  static Pool* from_host(HostPool* p) { return reinterpret_cast<Pool*>(p); }

  struct Block;

 private:
  friend class PoolManager;
  PoolManager* owner_;
  std::string name_;
  int32_t block_size_;
  int32_t flags_;
  Pool* parent_;
  std::vector<Pool*> children_;
  Block* blocks_ = nullptr;
  size_t live_blocks_ = 0;
  int64_t live_bytes_ = 0;
};
static_assert(std::is_standard_layout_v<HostPool>);

class PoolManager {
 public:
  PoolManager();
  ~PoolManager();

  // Creates a pool under parent (none: a root pool). Returns null when the
  // failure switch says this creation fails; its block size then counts as
  // memory that could not be had (failed_bytes).
  Pool* create(const std::string& name, int32_t block_size, int32_t flags, Pool* parent);
  // Destroys a pool, its blocks and every pool under it.
  void destroy(Pool* pool);
  bool owns(const HostPool* pool) const;

  // The failure switch: the n-th allocation (or pool creation) from now
  // fails, once. 0 turns the switch off.
  void fail_allocation_at(int64_t n) { alloc_countdown_ = n; }
  void fail_pool_creation_at(int64_t n) { create_countdown_ = n; }
  // What is left of the switch's count: 0 once it has fired (or when off).
  int64_t allocation_countdown() const { return alloc_countdown_; }
  int64_t pool_creation_countdown() const { return create_countdown_; }

  // Memory figures, in bytes.
  int64_t live_bytes() const { return live_bytes_; }
  int64_t failed_bytes() const { return failed_bytes_; }
  size_t live_pools() const { return pools_.size(); }
  size_t live_blocks() const { return live_blocks_; }
  void reset_failed_bytes() { failed_bytes_ = 0; }
  void set_failed_bytes(int64_t bytes) { failed_bytes_ = bytes; }

  static const HostPoolTable kTable;

 private:
  friend class Pool;
  bool next_allocation_fails();
  std::vector<Pool*> pools_;
  int64_t alloc_countdown_ = 0;
  int64_t create_countdown_ = 0;
  int64_t live_bytes_ = 0;
  int64_t failed_bytes_ = 0;
  size_t live_blocks_ = 0;
  // Held while a block is taken or given back: worker threads allocate from
  // pools of their own at the same time, and the counters are shared.
  std::mutex block_lock_;
};

}  // namespace qor
