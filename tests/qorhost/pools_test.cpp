// The host's pools: trees, blocks, fill, figures and the failure switch.
#include <gtest/gtest.h>

#include <cstring>

#include "qorhost/pools.h"

namespace {

TEST(HostPools, DestroyingAPoolTakesItsChildrenAndBlocks) {
  qor::PoolManager pools;
  qor::Pool* root = pools.create("task", 1024, 0, nullptr);
  qor::Pool* a = pools.create("a", 1024, 0x4004, root);
  qor::Pool* b = pools.create("b", 1024, 0x4004, a);
  ASSERT_NE(a->allocate(100, 0x2006), nullptr);
  ASSERT_NE(b->allocate(50, 0x2004), nullptr);
  EXPECT_EQ(pools.live_pools(), 3u);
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

TEST(HostPools, FreeGivesOneBlockBackAndRefusesForeignBlocks) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  qor::Pool* q = pools.create("q", 1024, 0, nullptr);
  void* x = p->allocate(10, 0x2006);
  void* y = p->allocate(20, 0x2006);
  EXPECT_FALSE(q->free_block(x));
  EXPECT_TRUE(p->free_block(x));
  EXPECT_EQ(p->live_blocks(), 1u);
  EXPECT_EQ(pools.live_bytes(), 20);
  EXPECT_TRUE(p->header.table->free(&p->header, y, -1, 4) == 0);
  EXPECT_EQ(pools.live_blocks(), 0u);
}

TEST(HostPools, FailureSwitchFailsTheNthAllocationOnceAndCountsItsBytes) {
  qor::PoolManager pools;
  qor::Pool* p = pools.create("p", 1024, 0, nullptr);
  pools.fail_allocation_at(3);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
  EXPECT_EQ(p->allocate(5000, 0x2006), nullptr);
  EXPECT_EQ(pools.failed_bytes(), 5000);
  EXPECT_NE(p->allocate(8, 0x2006), nullptr);
}

TEST(HostPools, FailureSwitchForPoolCreation) {
  qor::PoolManager pools;
  pools.fail_pool_creation_at(2);
  EXPECT_NE(pools.create("a", 1024, 0, nullptr), nullptr);
  EXPECT_EQ(pools.create("b", 1024, 0, nullptr), nullptr);
  EXPECT_NE(pools.create("c", 1024, 0, nullptr), nullptr);
}

}  // namespace
