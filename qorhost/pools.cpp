#include "qorhost/pools.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qor {

// Every block carries a header that links it into its pool, so that a pool
// can free each block on its own and destroy them all at once.
struct Pool::Block {
  Block* prev;
  Block* next;
  Pool* pool;
  int64_t size;
  uint64_t magic;
  uint64_t pad;  // keeps the payload 16-byte aligned
};
static_assert(sizeof(Pool::Block) % 16 == 0);

namespace {
constexpr uint64_t kBlockMagic = 0x6B76706F6F6C6221ull;
constexpr unsigned char kUninitFill = 0xA5;

// Blocks from 2 MiB up are mapped from the system on their own, in huge
// pages where the system gives them: fresh mappings are zero, so neither a
// zeroed nor an uninitialised block of that size is written before its
// first use, and a pass that fills a large buffer faults in a few huge
// pages instead of thousands of small ones. Smaller blocks come from the
// heap and are filled (zero, or a pattern that shows a reader relying on
// zeroes in tests).
constexpr size_t kMappedBlockBytes = size_t{2} << 20;

size_t block_bytes(size_t payload) { return (sizeof(Pool::Block) + payload + 15) / 16 * 16; }

bool mapped(size_t payload) { return payload >= kMappedBlockBytes; }

void* take_memory(size_t payload) {
  const size_t bytes = block_bytes(payload);
  if (!mapped(payload)) return std::aligned_alloc(16, bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void give_back(Pool::Block* b, size_t payload) {
  if (mapped(payload)) {
    munmap(b, block_bytes(payload));
  } else {
    std::free(b);
  }
}

void* table_allocate(HostPool* p, int64_t size, int32_t flags) {
  return Pool::from_host(p)->allocate(size, flags);
}
int32_t table_free(HostPool* p, void* block, int32_t, int32_t) {
  return Pool::from_host(p)->free_block(block) ? 0 : -1;
}
void table_destroy(HostPool* p) {
  Pool* pool = Pool::from_host(p);
  delete pool;
}
}  // namespace

const HostPoolTable PoolManager::kTable = {&table_allocate, &table_free, &table_destroy};

Pool::Pool(PoolManager* owner, std::string name, int32_t block_size, int32_t flags, Pool* parent)
    : header{&PoolManager::kTable},
      owner_(owner),
      name_(std::move(name)),
      block_size_(block_size),
      flags_(flags),
      parent_(parent) {
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
  }
  owner_->pools_.push_back(this);
}

Pool::~Pool() {
  while (!children_.empty()) {
    delete children_.back();
  }
  while (blocks_ != nullptr) {
    Block* b = blocks_;
    blocks_ = b->next;
    owner_->live_bytes_ -= b->size;
    owner_->live_blocks_ -= 1;
    b->magic = 0;
    give_back(b, static_cast<size_t>(b->size));
  }
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  auto& all = owner_->pools_;
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void* Pool::allocate(int64_t size, int32_t flags) {
  std::unique_lock<std::mutex> hold(owner_->block_lock_);
  if (size < 0 || owner_->next_allocation_fails()) {
    // Every request that fails counts, an empty one as a byte.
    owner_->failed_bytes_ += std::max<int64_t>(size, 1);
    return nullptr;
  }
  const size_t payload = static_cast<size_t>(size);
  void* raw = take_memory(payload);
  if (raw == nullptr) {
    owner_->failed_bytes_ += size;
    return nullptr;
  }
  auto* b = static_cast<Block*>(raw);
  b->prev = nullptr;
  b->next = blocks_;
  b->pool = this;
  b->size = size;
  b->magic = kBlockMagic;
  if (blocks_ != nullptr) {
    blocks_->prev = b;
  }
  blocks_ = b;
  live_blocks_ += 1;
  live_bytes_ += size;
  owner_->live_blocks_ += 1;
  owner_->live_bytes_ += size;
  hold.unlock();
  void* data = b + 1;
  // Bit 0x2 asks for zeroed memory; otherwise the block is filled with a
  // pattern, so that a reader relying on zeroes shows up in tests. A mapped
  // block is zero already.
  if (!mapped(payload)) std::memset(data, (flags & 0x2) != 0 ? 0 : kUninitFill, payload);
  return data;
}

bool Pool::free_block(void* block) {
  if (block == nullptr) {
    return true;
  }
  Block* b = static_cast<Block*>(block) - 1;
  std::lock_guard<std::mutex> hold(owner_->block_lock_);
  if (b->magic != kBlockMagic || b->pool != this) {
    return false;
  }
  if (b->prev != nullptr) {
    b->prev->next = b->next;
  } else {
    blocks_ = b->next;
  }
  if (b->next != nullptr) {
    b->next->prev = b->prev;
  }
  live_blocks_ -= 1;
  live_bytes_ -= b->size;
  owner_->live_blocks_ -= 1;
  owner_->live_bytes_ -= b->size;
  b->magic = 0;
  give_back(b, static_cast<size_t>(b->size));
  return true;
}

PoolManager::PoolManager() = default;

PoolManager::~PoolManager() {
  // Root pools take their children with them.
  while (!pools_.empty()) {
    Pool* p = pools_.front();
    while (p->parent() != nullptr) {
      p = p->parent();
    }
    delete p;
  }
}

bool PoolManager::next_allocation_fails() {
  if (alloc_countdown_ > 0 && --alloc_countdown_ == 0) {
    return true;
  }
  return false;
}

Pool* PoolManager::create(const std::string& name, int32_t block_size, int32_t flags,
                          Pool* parent) {
  if (create_countdown_ > 0 && --create_countdown_ == 0) {
    // The pool's first block is memory that could not be had.
    std::lock_guard<std::mutex> hold(block_lock_);
    failed_bytes_ += std::max(block_size, 1);
    return nullptr;
  }
  return new Pool(this, name, block_size, flags, parent);
}

void PoolManager::destroy(Pool* pool) { delete pool; }

bool PoolManager::owns(const HostPool* pool) const {
  return std::find(pools_.begin(), pools_.end(), reinterpret_cast<const Pool*>(pool)) !=
         pools_.end();
}

}  // namespace qor
