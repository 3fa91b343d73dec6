// The method lookup of output objects over hand-built classes: the parent
// chain, the most derived class first, bucket collisions, and a chain without
// the method.
#include "engine/output/object_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/status.h"

namespace {

// Every handler records (which handler, operation, count) and returns a
// status that tells the handlers apart.
struct Call {
  int handler;
  int32_t operation;
  int64_t count;
};
// The handlers are reached as plain function pointers and can carry no test state, so their record
// is global. SetUp empties it before each test of the fixture.
std::vector<Call> g_calls;

int32_t handler_a(OutputObject*, void* ctx, int32_t op, int64_t n, OutputAttribute*) {
  g_calls.push_back({1, op, n});
  // The sum identifies both the handler and the context it got: 101 is handler_a with ctx1, 202 is
  // handler_b with ctx2. The context must point to a live int.
  return 100 + *static_cast<int*>(ctx);
}
int32_t handler_b(OutputObject*, void* ctx, int32_t op, int64_t n, OutputAttribute*) {
  g_calls.push_back({2, op, n});
  return 200 + *static_cast<int*>(ctx);
}

// The mask is the bucket count less one. With 7, method & kMask yields 0 to 7, so a class needs
// exactly eight buckets.
constexpr int32_t kMask = 7;

// A class built by hand. The bucket array holds bare pointers to entries that the entries vector
// owns, and cls points into the bucket storage, so the buckets must not be resized after
// construction.
struct TestClass {
  OutputObjectClass cls{};
  std::vector<const OutputMethodEntry*> buckets = std::vector<const OutputMethodEntry*>(kMask + 1);
  std::vector<std::unique_ptr<OutputMethodEntry>> entries;

  // The parent is kept by address. Declare the base before the derived class in a test, so that it
  // is destroyed later.
  explicit TestClass(const OutputObjectClass* parent) {
    cls.parent = parent;
    cls.buckets = buckets.data();
    cls.mask = kMask;
  }
  void add(int32_t method, const OutputHandlerRecord* record, int* ctx) {
    // The old bucket head becomes the first field of the new entry, which then takes its place:
    // the entry added last comes first in its bucket.
    auto e = std::make_unique<OutputMethodEntry>(
        OutputMethodEntry{buckets[method & kMask], ctx, record, method});
    // The raw pointer is stored before the move below. Moving the unique_ptr leaves the entry at
    // the same heap address.
    buckets[method & kMask] = e.get();
    entries.push_back(std::move(e));
  }
};

class ObjectCallTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  int ctx1 = 1, ctx2 = 2, ctx3 = 3;
  OutputHandlerRecord rec_a{&handler_a, 77};
  OutputHandlerRecord rec_b{&handler_b, 88};
};

TEST_F(ObjectCallTest, MethodOfTheBaseClassIsFoundThroughTheParentChain) {
  TestClass base(nullptr);
  TestClass derived(&base.cls);
  base.add(298, &rec_a, &ctx1);
  OutputObject obj{&derived.cls};
  // 298 & 7 is 2, and bucket 2 of the derived class is empty, so the search has to go on to the
  // base. 101 shows handler_a ran with ctx1.
  EXPECT_EQ(object_call_method(&obj, nullptr, 298, 3, nullptr), 101);
  ASSERT_EQ(g_calls.size(), 1u);
  // The handler gets the record's operation code and the count as given.
  EXPECT_EQ(g_calls[0].operation, 77);
  EXPECT_EQ(g_calls[0].count, 3);
}

TEST_F(ObjectCallTest, MostDerivedDefinitionWins) {
  TestClass base(nullptr);
  TestClass derived(&base.cls);
  base.add(329, &rec_a, &ctx1);
  derived.add(329, &rec_b, &ctx2);
  OutputObject obj{&derived.cls};
  EXPECT_EQ(object_call_method(&obj, nullptr, 329, 0, nullptr), 202);
  // Starting at the base class skips the derived one.
  EXPECT_EQ(object_call_method(&obj, &base.cls, 329, 0, nullptr), 101);
}

TEST_F(ObjectCallTest, MethodsSharingABucketAreToldApartByNumber) {
  TestClass cls(nullptr);
  // 147, 299 and 3 all fall into bucket 3 of an 8-bucket class.
  ASSERT_EQ(147 & kMask, 299 & kMask);
  cls.add(147, &rec_a, &ctx1);
  cls.add(299, &rec_b, &ctx2);
  // Bucket 3 now holds 3, 299 and 147 in that order, so finding 147 means passing two entries with
  // other numbers.
  cls.add(3, &rec_a, &ctx3);
  OutputObject obj{&cls.cls};
  EXPECT_EQ(object_call_method(&obj, nullptr, 147, 0, nullptr), 101);
  EXPECT_EQ(object_call_method(&obj, nullptr, 299, 0, nullptr), 202);
  EXPECT_EQ(object_call_method(&obj, nullptr, 3, 0, nullptr), 103);
  // Same bucket, no such number: not found.
  EXPECT_EQ(object_call_method(&obj, nullptr, 11, 0, nullptr), kStatusMethodNotFound);
}

TEST_F(ObjectCallTest, ChainWithoutTheMethodCallsNothing) {
  TestClass base(nullptr);
  TestClass derived(&base.cls);
  base.add(300, &rec_a, &ctx1);
  derived.add(316, &rec_b, &ctx2);
  OutputObject obj{&derived.cls};
  // 435 & 7 is 3, while 300 and 316 both lie in bucket 4. The status is written as a number, which
  // pins its value independently of the named constant.
  EXPECT_EQ(object_call_method(&obj, nullptr, 435, 0, nullptr), static_cast<int32_t>(0x80008001u));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ObjectCallTest, GenericEntriesPassTheirOperation) {
  TestClass cls(nullptr);
  // These entries sit in the class itself, not in a bucket. The buckets stay empty here, yet both
  // calls find their handler.
  cls.cls.set_entry = {&rec_a, &ctx1};
  cls.cls.end_entry = {&rec_b, &ctx2};
  OutputObject obj{&cls.cls};
  OutputAttribute attrs[2] = {outattr::integer(kKeyTableOption332, 1),
                              outattr::integer(kKeyTableOption333, 5)};
  EXPECT_EQ(object_set_attributes(&obj, 2, attrs), 101);
  EXPECT_EQ(object_end(&obj), 202);
  // No query entry: not found, nothing called.
  EXPECT_EQ(object_query_attributes(&obj, 0, nullptr), kStatusMethodNotFound);
  ASSERT_EQ(g_calls.size(), 2u);
  // The generic calls pass their own operation code, not the 77 or 88 of the record. The count is
  // the number of attributes for a set and 0 for an end.
  EXPECT_EQ(g_calls[0].operation, kOutputOpSet);
  EXPECT_EQ(g_calls[0].count, 2);
  EXPECT_EQ(g_calls[1].operation, kOutputOpEnd);
  EXPECT_EQ(g_calls[1].count, 0);
}

TEST(OutputAttributeRecord, ValuesLieAtTheirBytes) {
  const char* text = "rvt";
  const OutputAttribute t = outattr::text(kKeyCategory, text, 3);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
  // The fields are copied out with memcpy, because the test checks fixed byte offsets of the
  // record and not its member names.
  int64_t length;
  const char* pointer;
  std::memcpy(&length, bytes + 16, 8);
  std::memcpy(&pointer, bytes + 24, 8);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(pointer, text);
  EXPECT_EQ(bytes[2], kAttrText);
  // The bytes between the type and offset 8 must be zero, not left with stray contents.
  for (int i = 3; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // The second integer of a pair lies at offset 12, ahead of the length that a text keeps at 16.
  const OutputAttribute p = outattr::pair(kKeyGroupOption, 7, 9);
  int32_t second;
  std::memcpy(&second, reinterpret_cast<const uint8_t*>(&p) + 12, 4);
  EXPECT_EQ(second, 9);
  uint16_t key;
  std::memcpy(&key, &p, 2);
  EXPECT_EQ(key, 435);
}

}  // namespace
