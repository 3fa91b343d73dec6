// Allocation through a host pool's own slots.
#include <gtest/gtest.h>

#include "engine/kernel/pool.h"
#include "tests/support/host_fixture.h"

namespace {

class PoolAlloc : public kelvorin_test::HostFixture {};

TEST_F(PoolAlloc, CallsThePoolsSlotsAndPassesFailureBack) {
  HostPool* pool = session().host()->default_pool;
  const size_t blocks = session().resources().blocks;
  auto* zeroed = static_cast<unsigned char*>(pool_alloc(pool, 64, kAllocZeroed));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  EXPECT_EQ(session().resources().blocks, blocks + 1);
  EXPECT_EQ(pool_free(pool, zeroed), 0);
  EXPECT_EQ(pool_free(pool, nullptr), 0);  // nothing to give back
  EXPECT_EQ(session().resources().blocks, blocks);

  // A failing allocation comes back as NULL; pool_alloc itself reports
  // nothing (the out-of-memory path belongs to its callers).
  session().pools().fail_allocation_at(1);
  EXPECT_EQ(pool_alloc(pool, 64, kAllocUninit), nullptr);
  EXPECT_EQ(log().messages().size(), 0u);
}

}  // namespace
