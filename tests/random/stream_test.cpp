// Random streams: opening, reopening, seeds and keys against the method,
// the opening note, the settings applied to the state and the seed hash.
#include <bit>
#include <cstring>
#include <random>
#include <sstream>

#include "host/missing.h"
#include "random/mt32_core.h"
#include "random/murmur3.h"
#include "random/options.h"
#include "random/stream.h"
#include "tests/random/rng_fixture.h"

namespace {

using rng_test::RngFixture;
using rng_test::StreamBlock;

// Opens random streams and checks what the opening leaves behind: the chosen method, the seed
// actually used and its hash, the key and sub-stream mixed into the state, the messages and the
// returned status. The first tests run real methods and compare draws with std::mt19937, loaded
// here with the 1998 initialisation, or with stored values. The later ones put a fake descriptor
// under the stream whose setters log their calls, which shows their order, width and arguments.
// Openings write back into the stream, so tests that reopen one reset the fields they depend on.
std::mt19937 mt19937_1998(uint32_t seed) {
  Mt32State st;
  mt32_init_1998(&st, seed);
  return rng_test::mt19937_loaded(st);
}

// The largest double below 2^-32, written as bits because it differs from 0x1p-32 only in the last
// place. The native uniform scales by this value and the default uniform by 2^-32 itself, so the
// two must not be swapped in the expectations.
const double kNativeScale = std::bit_cast<double>(0x3defffffffffffffull);

class Streams : public RngFixture {};

TEST_F(Streams, DefaultMethodOpensFromASeedDrawsAndReopens) {
  StreamBlock block;
  RngStream* s = block.stream();
  s->seed = 12345;
  // Set beforehand so that the 0 checked below has to come from the opening; a value kept from
  // before would not belong to the new seed.
  s->normal_cached = 1;
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(s->magic, 123456789u);
  EXPECT_EQ(s->descriptor, &s->embedded);
  // After an opening the request points at the descriptor's own name. A stream in this condition
  // counts as already on its method, which StreamSettings::on_method relies on.
  EXPECT_EQ(s->method_request, static_cast<const void*>(s->embedded.name));
  EXPECT_EQ(std::u16string(s->method_name), u"MTHYBRID");
  EXPECT_EQ(s->state_size, 2500u);
  EXPECT_EQ(s->ready, 1);
  EXPECT_EQ(s->seed_used, 12345u);
  EXPECT_EQ(s->seed_hash, 1011272156u);  // fmix32(12345)
  EXPECT_EQ(s->uniform, rng_slot<RngUniformFn>(s->descriptor, kSlotUniformNative));
  EXPECT_EQ(s->message_service, session().kernel()->message_service);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->gamma_cache[0]), 0xc00921fb54442d18ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->binomial_cache[0]), 0xc00921fb54442d18ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(s->poisson_cache[0]), 0xc00921fb54442d18ull);
  EXPECT_EQ(s->binomial_trials, -2147483647);
  EXPECT_EQ(s->normal_cached, 0);

  std::mt19937 ref = mt19937_1998(12345);  // 12345 has low bits set: the 1998 seeding
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(s->uniform(s->state), ref() * kNativeScale) << i;
  }

  // Reopened with a new seed: same method, new state; no second selection.
  session().clear_kernel_messages();
  set_option("OSENV.QOR_RNG_MESSAGES", "ALL");
  s->seed = 8192;
  s->normal_cached = 1;
  EXPECT_EQ(open_random_stream(s), 0u);
  // With messages set to ALL a fresh selection would be reported, so the zero counts show that the
  // reopening went straight to seeding.
  EXPECT_EQ(issued(kRngInfoMethod), 0u);
  EXPECT_EQ(issued(kRngNoteMethodSeed), 0u);
  EXPECT_EQ(s->normal_cached, 0);
  EXPECT_EQ(s->seed_hash, fmix32(8192));
  std::mt19937 own(8192);  // a multiple of 8192: the 2002 seeding
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(s->uniform(s->state), own() * kNativeScale) << i;
  }
}

TEST_F(Streams, KeepUniformOpeningDrawsWithTheDefaultUniform) {
  StreamBlock block;
  RngStream* s = block.stream();
  s->seed = 4357;
  EXPECT_EQ(open_random_stream_keep_uniform(s), 0u);
  EXPECT_EQ(s->uniform, rng_slot<RngUniformFn>(s->descriptor, kSlotUniform));
  // The seed 4357 is no multiple of 8192, so it takes the 1998 seeding. The state is the same as
  // after an ordinary opening; only the slot behind s->uniform differs, hence the plain 2^-32
  // scale.
  for (uint32_t v : {3510405877u, 4290933890u, 2191955339u}) {
    EXPECT_EQ(s->uniform(s->state), v * 0x1p-32);
  }
}

TEST_F(Streams, SubStreamAndKeyAreMixedIntoTheState) {
  StreamBlock block;
  RngStream* s = block.stream();
  s->seed = 12345;
  s->substream = 9;
  s->key = 7;
  EXPECT_EQ(open_random_stream(s), 0u);
  // The reference table's row for this seed, sub-stream and key.
  for (const auto& line : rng_test::reference_lines("mt19937_mixed.txt")) {
    if (line.rfind("1998 12345 9 7 ", 0) == 0) {
      // The prefix is 15 characters long with its last space, so the rest of the row starts at the
      // first output. The row gives the sub-stream, 9, ahead of the key, 7.
      std::istringstream in(line.substr(15));
      for (int i = 0; i < 8; ++i) {
        uint32_t v;
        in >> v;
        EXPECT_EQ(s->uniform(s->state), v * kNativeScale);
      }
    }
  }
}

TEST_F(Streams, ANamedMethodIsAnnouncedOnce) {
  set_option("OSENV.QOR_RNG_MESSAGES", "NOTE");
  StreamBlock block;
  RngStream* s = block.stream();
  s->method_request = "mthybrid";
  s->seed = 99;
  EXPECT_EQ(open_random_stream(s), 0u);
  ASSERT_EQ(issued(kRngNoteMethodSeed), 1u);
  const auto note = issued_list(kRngNoteMethodSeed)[0];
  EXPECT_EQ(note.level, 2);
  EXPECT_EQ(note.args[0].text, "Hybrid 1998/2002 32-bit Mersenne Twister");
  EXPECT_EQ(note.args[1].integer, 99);
  EXPECT_EQ(s->flags & (kStreamNoteDue | kStreamNoteIssued), kStreamNoteDue | kStreamNoteIssued);
  // Only the seed changes and the request stays the same, so the note is not repeated even though
  // it would now show another seed.
  s->seed = 100;
  open_random_stream(s);
  EXPECT_EQ(issued(kRngNoteMethodSeed), 1u);

  // A new request selects again and announces again, with the key.
  s->method_request = u"MTHYBRID";
  // The request is an untyped pointer, so this flag has to accompany a char16_t name; the narrow
  // name used earlier needed no flag.
  s->flags |= kStreamNameWide;
  s->key = 5;
  EXPECT_EQ(open_random_stream(s), 0u);
  ASSERT_EQ(issued(kRngNoteMethodSeedKey), 1u);
  EXPECT_EQ(issued_list(kRngNoteMethodSeedKey)[0].args[3].integer, 5);
}

TEST_F(Streams, AnUnknownMethodRunsOnMthybrid) {
  StreamBlock block;
  RngStream* s = block.stream();
  s->method_request = "NOPE";
  s->seed = 1;
  // The status reports the unknown name, but the opening still completes: the stream is ready on
  // the fallback method, so a nonzero return does not mean that it cannot be drawn from.
  EXPECT_EQ(open_random_stream(s), kRngMethodUnknown);
  EXPECT_EQ(s->status, kRngMethodUnknown);
  EXPECT_EQ(std::u16string(s->method_name), u"MTHYBRID");
  EXPECT_EQ(s->ready, 1);
  // Reopening keeps the method and clears the status.
  EXPECT_EQ(open_random_stream(s), 0u);
}

TEST_F(Streams, SeedOptions) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN");
  set_option("wqbug.RNGSEED", "4242");
  StreamBlock block;
  RngStream* s = block.stream();
  // A whole number within the method's range is taken as it is, ahead of the debug seed 4242, and
  // without a message.
  s->seed_option = 77;
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(s->seed, 77u);
  EXPECT_EQ(issued(kRngSeedReplaced), 0u);

  s->seed_option = 77.5;  // fraction of 77.5 is 0.60546875
  open_random_stream(s);
  // 77.5 is 0.60546875 * 2^7. Twice the excess over 0.5 is 0.2109375, and floor(0.2109375 *
  // 4294967293 + 1) is 905969664. As such a fraction lies from 0.5 up to but below 1, the result
  // stays within 1 to 4294967293 and cannot become 0, which would ask for an automatic seed.
  const double mapped = std::floor(2 * (77.5 / 128 - 0.5) * 4294967293.0 + 1);
  EXPECT_EQ(s->seed, static_cast<uint64_t>(mapped));
  ASSERT_EQ(issued(kRngSeedReplaced), 1u);
  const auto w = issued_list(kRngSeedReplaced)[0];
  EXPECT_EQ(w.level, 3);
  EXPECT_EQ(w.args[0].real, 77.5);
  EXPECT_EQ(w.args[1].integer, 0xffffffffll);
  EXPECT_EQ(w.args[2].text, "MTHYBRID");
  EXPECT_EQ(w.args[3].integer, static_cast<int64_t>(mapped));

  s->seed_option = -3;  // no seed from the option: the automatic one, quietly
  // The previous opening stored its seed in this field. It must be cleared, or that number would
  // count as a seed given by the caller.
  s->seed = 0;
  open_random_stream(s);
  EXPECT_EQ(s->seed, 4242u);
  EXPECT_EQ(issued(kRngSeedReplaced), 1u);

  s->seed_option = missing::ordinary();  // counts as no option: the field stays
  s->seed = 31;
  open_random_stream(s);
  EXPECT_EQ(s->seed, 31u);
  // The missing option is also rewritten as 0, the value that stands for no option, so the next
  // opening does not meet it again.
  EXPECT_EQ(s->seed_option, 0.0);
}

TEST_F(Streams, AutomaticSeedsAreSignWidened32BitOnesAtTheFirstOpening) {
  set_option("wqbug.RNGSEED", "-5");
  StreamBlock block;
  RngStream* s = block.stream();
  EXPECT_EQ(open_random_stream(s), 0u);
  // -5 is 0xfffffffb in 32 bits, and widening it with its sign fills the high half with ones. The
  // hash below uses just the low half, so the widening does not affect it.
  EXPECT_EQ(s->seed, 0xfffffffffffffffbull);
  EXPECT_EQ(s->seed_hash, fmix32(0xfffffffbu));
}

TEST_F(Streams, AutomaticSeedsTakeTheWidthTheStreamHadBeforeItsMethodWasSelected) {
  // A debug seed whose 32-bit automatic form (its low half, 7) differs from
  // its 64-bit form.
  set_option("wqbug.RNGSEED", "4294967303");
  StreamBlock block;
  RngStream* s = block.stream();
  s->method_request = "MT64";
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_STREQ(s->embedded.name, "MT64");
  EXPECT_EQ(s->seed, 7u);  // the new stream's descriptor was empty: 32 bits
  EXPECT_EQ(s->seed_hash, static_cast<uint32_t>(fmix64(7)));  // hashed at the method's width

  s->seed = 0;  // reopened: the method's own width
  EXPECT_EQ(open_random_stream(s), 0u);
  // 4294967303 is 2^32 + 7. The descriptor now says MT64 when the opening begins, so the high half
  // survives, where the first opening kept 7.
  EXPECT_EQ(s->seed, 4294967303u);
  EXPECT_EQ(s->seed_hash, static_cast<uint32_t>(fmix64(4294967303u)));

  // The same stream reopened on a 32-bit method takes the 64-bit automatic
  // seed once more (its descriptor still says 64 bits when the opening
  // begins), and seeds and hashes its low 32 bits.
  s->seed = 0;
  s->method_request = "MTHYBRID";
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_STREQ(s->embedded.name, "MTHYBRID");
  EXPECT_EQ(s->seed, 4294967303u);
  EXPECT_EQ(s->seed_hash, fmix32(7));
}

TEST_F(Streams, KeyOptionsAreOnlyValidated) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN");
  StreamBlock block;
  RngStream* s = block.stream();
  s->seed = 1;
  s->key_option = 2.5;
  EXPECT_EQ(open_random_stream(s), kRngKeyRange);
  ASSERT_EQ(issued(kRngKeyOptionInvalid), 1u);
  EXPECT_EQ(issued_list(kRngKeyOptionInvalid)[0].level, 4);
  // Together with 2.5 above, these mark the limits of a key option: a whole number from 0 to 2^32
  // - 1. NaN fails as well. Each refusal issues its own message, so the count reaches 1 + 3 = 4.
  for (double bad : {-1.0, 4294967296.0, std::nan("")}) {
    s->key_option = bad;
    EXPECT_EQ(open_random_stream(s), kRngKeyRange) << bad;
  }
  EXPECT_EQ(issued(kRngKeyOptionInvalid), 4u);

  s->key_option = 2;
  s->key = 7;  // the field is what the generator gets
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(issued(kRngKeyOptionInvalid), 4u);
  // Built by hand with the field's key 7, not the option's 2. Seed 1 is no multiple of 8192, so
  // the 1998 initialisation applies, and the key must be mixed in after it. The whole state is
  // compared, not a few draws.
  Mt32State expected;
  mt32_init_1998(&expected, 1);
  mt_key_u32(&expected, 7);
  EXPECT_EQ(std::memcmp(s->state, &expected, sizeof expected), 0);

  s->key_option = 0;
  // The field is 64 bits wide, so it can hold the first value past a 32-bit key. This is reported
  // under a different message from a bad option, with the same status.
  s->key = 1ull << 32;
  EXPECT_EQ(open_random_stream(s), kRngKeyRange);
  ASSERT_EQ(issued(kRngKeyOutOfRange), 1u);
  EXPECT_EQ(issued_list(kRngKeyOutOfRange)[0].args[0].integer, int64_t{1} << 32);
}

TEST_F(Streams, NullStreams) {
  EXPECT_EQ(open_random_stream(nullptr), 0x803fc002u);
  EXPECT_EQ(open_random_stream_keep_uniform(nullptr), 0x803fc002u);
  EXPECT_EQ(apply_stream_settings(nullptr), 0x803fc002u);
}

// ---- the settings on methods of other kinds, through a descriptor that logs ----

std::vector<std::string> g_calls;
// The slot functions receive just the state and a value, so the log is a global rather than a
// fixture member; on_method empties it. Calls are appended in order, which lets a test check
// sequence and arguments in one comparison.
int32_t log_u32(const char* what, uint32_t v) {
  g_calls.push_back(std::string(what) + " " + std::to_string(v));
  return 0;
}
int32_t log_u64(const char* what, uint64_t v) {
  g_calls.push_back(std::string(what) + " " + std::to_string(v));
  return 0;
}
// The logged name includes the width, so a test can tell a value passed to the 32-bit setter from
// the same value passed to the 64-bit one.
int32_t seed32(void*, uint32_t v) { return log_u32("seed_u32", v); }
int32_t seed64(void*, uint64_t v) { return log_u64("seed_u64", v); }
int32_t key32(void*, uint32_t v) { return log_u32("key_u32", v); }
int32_t key64(void*, uint64_t v) { return log_u64("key_u64", v); }
int32_t counter32(void*, uint32_t v) { return log_u32("counter_u32", v); }
int32_t counter64(void*, uint64_t v) { return log_u64("counter_u64", v); }
// A constant makes the default uniform recognisable by its result once a stream has been opened.
double half(void*) { return 0.5; }

// Runs the opening against a descriptor made up by the test, so capability bits, output width and
// key limit can be combined freely and the setter calls read back from g_calls.
class StreamSettings : public RngFixture {
 protected:
  // A stream already on the given method: its request names the descriptor.
  RngStream* on_method(uint64_t caps, int32_t bits, uint64_t largest_key) {
    RngDescriptor& d = fake_;
    // A test may call on_method twice on the same descriptor. Clearing it also leaves the slots
    // not filled below null, among them the native uniform.
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.name, "FAKE");
    // Eight bytes are the four UTF-16 units without a terminator; the cleared descriptor supplies
    // the zero after them.
    std::memcpy(d.wide_name, u"FAKE", 8);
    d.capabilities = caps;
    d.output_bits = bits;
    d.largest_seed = ~0ull;
    d.largest_key = largest_key;
    rng_set_slot(&d, kSlotSeedU32, &seed32);
    rng_set_slot(&d, kSlotSeedU64, &seed64);
    rng_set_slot(&d, kSlotKeyU32, &key32);
    rng_set_slot(&d, kSlotKeyU64, &key64);
    rng_set_slot(&d, kSlotCounterU32, &counter32);
    rng_set_slot(&d, kSlotCounterU64, &counter64);
    rng_set_slot(&d, kSlotUniform, &half);
    RngStream* s = block_.stream();
    s->descriptor = &d;
    // Pointing the request at the descriptor's own name makes the opening treat the method as
    // already selected. With another request it would select a real method and replace the fake
    // one.
    s->method_request = d.name;
    s->uniform = &half;
    std::memcpy(s->method_name, u"FAKE", 8);
    g_calls.clear();
    return s;
  }
  // The stream in block_ points at this descriptor. Being declared first, it is destroyed after
  // the block.
  RngDescriptor fake_{};
  StreamBlock block_;
};

TEST_F(StreamSettings, CounterMethodsSeedThenCounterThenKey) {
  RngStream* s = on_method(0x1557, 64, ~0ull);
  s->seed = 11;
  s->key = 5;
  s->substream = 9;
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"seed_u64 11", "counter_u64 9", "key_u64 5"}));
  EXPECT_EQ(s->seed_hash, static_cast<uint32_t>(fmix64(11)));
  EXPECT_EQ(s->uniform(s->state), 0.5);  // no native uniform: the default stays

  // The 32-bit variant: 2^32 + 11 and 2^32 + 9 reach the setters as 11 and 9, and the seed hash
  // also uses the low half alone.
  s = on_method(0xaaf, 32, 0xffffffffu);
  s->seed = (1ull << 32) | 11;
  s->key = 5;
  s->substream = (1ull << 32) | 9;
  open_random_stream(s);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"seed_u32 11", "counter_u32 9", "key_u32 5"}));
  EXPECT_EQ(s->seed_hash, fmix32(11));
}

TEST_F(StreamSettings, KeyOnlyMethodsPackKeyAndSubStream) {
  // Without a counter the sub-stream has to share the key word. A 63-bit key leaves the low 43
  // bits to the sub-stream and 20 bits above them to the key, so 5 and 9 become 5 * 2^43 + 9.
  RngStream* s = on_method(0x1057, 64, (1ull << 63) - 1);  // key, no counter
  s->seed = 3;
  s->key = 5;
  s->substream = 9;
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"seed_u64 3",
                                               "key_u64 " + std::to_string((5ull << 43) | 9)}));

  set_option("OSENV.QOR_RNG_MESSAGES", "ERROR");
  s = on_method(0x82f, 32, (1ull << 31) - 1);
  s->seed = 3;
  // With a 31-bit key the shift is 21, which leaves 10 bits for the key, hence the limit 1023.
  // 1024 << 21 is 2^31, and with sub-stream 9 the setter receives 2147483657.
  s->key = 1024;  // above 1023: reported, passed anyway
  s->substream = 9;
  EXPECT_EQ(open_random_stream(s), kRngKeyRange);
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{
                "seed_u32 3", "key_u32 " + std::to_string(((1024ull << 21) | 9) & 0xffffffffu)}));
  ASSERT_EQ(issued(kRngKeyOutOfRange), 1u);
  EXPECT_EQ(issued_list(kRngKeyOutOfRange)[0].args[1].integer, 1023);
}

TEST_F(StreamSettings, SeedsAndKeysForMethodsThatTakeNone) {
  set_option("OSENV.QOR_RNG_MESSAGES", "WARN");
  RngStream* s = on_method(0x3801, 0, 0);  // no seed, no key
  s->seed_option = 5;
  s->key = 3;
  // Seed and key are both refused and both reported, but the returned status is the seed's. The
  // second half of the test clears the seed and its option to bring out the key's status.
  EXPECT_EQ(open_random_stream(s), kRngSeedNotTaken);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(issued(kRngSeedIgnored), 1u);
  EXPECT_EQ(issued_list(kRngSeedIgnored)[0].args[0].real, 5.0);
  ASSERT_EQ(issued(kRngKeyIgnored), 1u);
  EXPECT_EQ(issued_list(kRngKeyIgnored)[0].args[0].real, 3.0);
  EXPECT_EQ(s->seed, 0u);
  EXPECT_EQ(s->ready, 1);

  s->seed_option = 0;
  s->seed = 0;
  s->key = 0;
  s->key_option = 4;
  EXPECT_EQ(open_random_stream(s), kRngKeyNotTaken);
}

TEST_F(StreamSettings, AReopeningTakesTheAutomaticSeedOfTheMethodsWidth) {
  set_option("wqbug.RNGSEED", "4294967296");  // the 32-bit seed would skip it
  RngStream* s = on_method(0x1557, 64, ~0ull);
  // If the debug seed were passed over, the scripted 77 would be there to be drawn, so a wrong
  // choice shows up as a definite number.
  script_rdrand({77});
  EXPECT_EQ(open_random_stream(s), 0u);
  EXPECT_EQ(s->seed, 4294967296u);
  EXPECT_EQ(g_calls[0], "seed_u64 4294967296");
}

}  // namespace
