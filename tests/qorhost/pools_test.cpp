// The host's pools: trees, blocks, fill, figures and the failure switch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qorhost/pools.h"

namespace {

// Only a is passed to destroy, yet b goes too because it was created under a. The counts fall from
// three pools to one (root) and from 150 bytes to 0, and root must also drop a from its child
// list.
TEST(HostPools, DestroyingAPoolTakesItsChildrenAndBlocks) {
  qor::PoolManager pools;
  qor::Pool* root = pools.create("task", 1024, 0, nullptr);
  qor::Pool* a = pools.create("a", 1024, 0x4004, root);
  qor::Pool* b = pools.create("b", 1024, 0x4004, a);
  ASSERT_NE(a->allocate(100, 0x2006), nullptr);
  ASSERT_NE(b->allocate(50, 0x2004), nullptr);
  EXPECT_EQ(pools.live_pools(), 3u);
  // The figure is the sum of the sizes asked for, 100 + 50, with no rounding or per-block overhead
  // added.
  EXPECT_EQ(pools.live_bytes(), 150);
  pools.destroy(a);
  EXPECT_EQ(pools.live_pools(), 1u);
  EXPECT_EQ(pools.live_bytes(), 0);
  EXPECT_TRUE(root->children().empty());
  EXPECT_FALSE(pools.owns(&b->header));
}

TEST(HostPools, ZeroedAndUninitialisedBlocks) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  auto* z = static_cast<unsigned char*>(p->allocate(64, 0x3006));
  auto* u = static_cast<unsigned char*>(p->allocate(64, 0x3004));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(z[i], 0);
    EXPECT_NE(u[i], 0);  // filled with a pattern, never silently zero
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
}

// Blocks from 2 MiB up are mapped on their own: zero whether or not zeroing
// was asked, aligned, written through, counted, freed one by one and with
// their pool.
TEST(HostPools, LargeBlocksAreMappedZeroAndGivenBack) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  // One byte below the 2 MiB limit, exactly on it, and an odd size well above it: 2097151, 2097152
  // and 9437187 bytes.
  const int64_t sizes[] = {(int64_t{2} << 20) - 1, int64_t{2} << 20, (int64_t{9} << 20) + 3};
  std::vector<unsigned char*> blocks;
  for (const int64_t n : sizes) {
    for (const int32_t flags : {0x3006, 0x3004}) {
      auto* b = static_cast<unsigned char*>(p->allocate(n, flags));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
      // Below the limit the flags decide, so 2097151 bytes with 0x3004 must come back non-zero.
      // From the limit up both flag values must give zero.
      const bool zero = flags == 0x3006 || n >= (int64_t{2} << 20);
      for (const int64_t i : {int64_t{0}, n / 2, n - 1}) {
        EXPECT_EQ(b[i] == 0, zero) << n << " " << flags << " " << i;
      }
      // Writing all n bytes shows that the whole block is usable. It has to follow the zero
      // checks, since it overwrites what they read.
      std::memset(b, 7, static_cast<size_t>(n));
      blocks.push_back(b);
    }
  }
  // Each size was allocated twice, once for each flag value: 2 * 13631490 = 27262980 bytes.
  const int64_t total = 2 * (sizes[0] + sizes[1] + sizes[2]);
  EXPECT_EQ(pools.live_bytes(), total);
  // Blocks were pushed size by size with the flags inside, so index 2 is the first 2 MiB block and
  // index 1 the second one just below it. One block from each side of the limit is freed singly;
  // the other four go with the pool.
  EXPECT_TRUE(p->free_block(blocks[2]));
  EXPECT_TRUE(p->free_block(blocks[1]));
  EXPECT_EQ(pools.live_bytes(), total - sizes[1] - sizes[0]);
  pools.destroy(p);
  EXPECT_EQ(pools.live_bytes(), 0);
  EXPECT_EQ(pools.live_blocks(), 0u);
}

TEST(HostPools, FreeGivesOneBlockBackAndRefusesForeignBlocks) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  qor::Pool* q = pools.create("q", 1024, 0, nullptr);
  void* x = p->allocate(10, 0x2006);
  void* y = p->allocate(20, 0x2006);
  // The refusal must leave x untouched, because its own pool p still has to free it on the next
  // line.
  EXPECT_FALSE(q->free_block(x));
  EXPECT_TRUE(p->free_block(x));
  EXPECT_EQ(p->live_blocks(), 1u);
  EXPECT_EQ(pools.live_bytes(), 20);
  // This frees through the function table in the pool's header instead of the method; 0 means
  // success, and the manager's count must drop just the same.
  EXPECT_TRUE(p->header.table->free(&p->header, y, -1, 4) == 0);
  EXPECT_EQ(pools.live_blocks(), 0u);
}

TEST(HostPools, FailureSwitchFailsTheNthAllocationOnceAndCountsItsBytes) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  pools.fail_allocation_at(3);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
  // The third allocation is the one to fail. Its size differs from the others, so 5000 in
  // failed_bytes can only come from this request.
  EXPECT_EQ(p->allocate(5000, 0x2006), nullptr);
  EXPECT_EQ(pools.failed_bytes(), 5000);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
}

TEST(HostPools, FailureSwitchForPoolCreation) {
  qor::PoolManager pools;
  pools.fail_pool_creation_at(2);
  EXPECT_NE(pools.create("a", 1024, 0, nullptr), nullptr);
  EXPECT_EQ(pools.create("b", 1024, 0, nullptr), nullptr);
  // The switch fires once: after the second creation fails, the third succeeds without any reset.
  EXPECT_NE(pools.create("c", 1024, 0, nullptr), nullptr);
}

}  // namespace
