// The random stream of one statement: made from the task's allocator, opened
// on the default method and published in "SYSRANDOM" and "SYSRANEND".
#include <cstdio>
#include <string>

#include "qorhost/pools.h"
#include "random/murmur3.h"
#include "random/statement_seed.h"
#include "random/stream.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;

// Checks the random stream that a statement creates, from its one pool block to the two session
// symbols it publishes. The tests call rng_stream_create, compare the stream's seed and seed hash
// with "SYSRANDOM" and "SYSRANEND", and free the stream again; the pool's live block count shows
// whether creation and freeing balance. Expected symbol texts are built here right-aligned in 20
// characters, the same width for the seed and its hash.
std::string field20(long long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%20lld", v);
  return text;
}

class StatementStream : public RngFixture {
 protected:
  qor::Pool* allocator() {
    return qor::Pool::from_host(session().main_task()->task_pool->allocator);
  }
};

TEST_F(StatementStream, CreatedOpenedPublishedAndFreed) {
  const size_t blocks = allocator()->live_blocks();
  RngStream* s = rng_stream_create(12345);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(allocator()->live_blocks(), blocks + 1);
  EXPECT_EQ(s->seed, 12345u);
  EXPECT_EQ(s->seed_used, 12345u);
  EXPECT_EQ(s->key, 0u);
  EXPECT_EQ(s->count, 1u);
  EXPECT_EQ(s->output, nullptr);
  // The generator state sits in the same block as the stream, 1000 bytes from its start, so a
  // single block is counted and a single free releases both.
  void* area = reinterpret_cast<uint8_t*>(s) + 1000;
  EXPECT_EQ(s->state, area);
  EXPECT_EQ(s->state_area[0], area);
  EXPECT_EQ(s->state_area[1], area);
  EXPECT_EQ(s->descriptor, &s->embedded);
  EXPECT_EQ(s->allocator, static_cast<void*>(&allocator()->header));
  EXPECT_EQ(s->ready, 1);
  EXPECT_STREQ(s->embedded.name, "MTHYBRID");
  EXPECT_EQ(s->uniform, rng_slot<RngUniformFn>(s->descriptor, kSlotUniformNative));

  EXPECT_EQ(session().symbol("SYSRANDOM"), std::string(15, ' ') + "12345");
  EXPECT_EQ(session().symbol("SYSRANEND"), field20(fmix32(12345)));
  EXPECT_EQ(session().symbol("SYSRANEND")->size(), 20u);

  rng_stream_free(s);
  EXPECT_EQ(allocator()->live_blocks(), blocks);
}

TEST_F(StatementStream, PublishedSeedsAndHashesFollowTheMethodAndTheOpening) {
  const struct {
    const char* method;  // "OSENV.QOR_RNG_METHOD", empty for the default
    const char* debug;   // "wqbug.RNGSEED", empty for none
    int64_t seed;
    uint64_t seed_used;
    bool wide;  // the method's seeds are wider than 32 bits
  } cases[] = {
      {"", "", 77, 77, false},
      {"", "", -5, 0xfffffffffffffffbull, false},  // shown as -5, hashed by its low bits
      {"", "4242", 0, 4242, false},                // the automatic seed is shown, not 0
      {"MT64", "", 12345, 12345, true},            // the 64-bit finaliser
      {"MT64", "4294967303", 0, 7, true},          // first opening: a 32-bit automatic seed
      {"FRY4X64", "", 99, 99, true},
  };
  for (const auto& c : cases) {
    // Options outlive a row, and an empty entry sets nothing, so both are erased first; otherwise
    // a row would run with the settings of the row before.
    session().erase_option("OSENV.QOR_RNG_METHOD");
    session().erase_option("wqbug.RNGSEED");
    if (*c.method) set_option("OSENV.QOR_RNG_METHOD", c.method);
    if (*c.debug) set_option("wqbug.RNGSEED", c.debug);
    RngStream* s = rng_stream_create(c.seed);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->seed, c.seed_used) << c.method << " " << c.seed;
    // For the seed -5 the narrow branch hashes 0xfffffffb, while the symbol is made from all 64
    // bits and reads -5.
    const uint32_t hash = c.wide ? static_cast<uint32_t>(fmix64(c.seed_used))
                                 : fmix32(static_cast<uint32_t>(c.seed_used));
    EXPECT_EQ(s->seed_hash, hash);
    EXPECT_EQ(session().symbol("SYSRANDOM"), field20(static_cast<long long>(c.seed_used)))
        << c.method << " " << c.seed;
    EXPECT_EQ(session().symbol("SYSRANEND"), field20(hash)) << c.method << " " << c.seed;
    rng_stream_free(s);
  }
}

TEST_F(StatementStream, AFailedAllocationGivesNoStreamAndSetsNothing) {
  session().pools().fail_allocation_at(1);
  // Publication depends on a stream having been made: after a failed allocation the symbols are
  // absent, not empty or zero.
  EXPECT_EQ(rng_stream_create(12345), nullptr);
  EXPECT_FALSE(session().symbol("SYSRANDOM").has_value());
  EXPECT_FALSE(session().symbol("SYSRANEND").has_value());
  rng_stream_free(nullptr);  // nothing to give back
}

}  // namespace
