// The member writer, reader and query: every matrix member code round-trips
// through an item store, named members, selection bits, partial reads, the
// size limit and damaged records.
#include <cmath>
#include <vector>

#include "engine/methods.h"
#include "store/store_io.h"
#include "tests/store/store_test_support.h"

namespace {

using kelvorin_test::HostFixture;
using store_test::bind_model;

// Binds a model of 3 parameters, 2 effects and 2 continuous variables for every test, so parameter
// vectors have 3 elements and packed triangles 3*4/2 = 6. The tests share one pattern:
// create_store gives an output store, members are written to it, and reopen_for_reading must be
// called on the same handle before anything is loaded or queried.
class MemberIo : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx = start_engine();
    model = bind_model(ctx, 3, 2, 2);
  }
  // Distinct values for every element of every member.
  static std::vector<double> values(int32_t code, int32_t count) {
    std::vector<double> v(static_cast<size_t>(count));
    // Element 2 of code 6 becomes 6*100 + 2 + 0.25 = 602.25. The counts here stay far below 100,
    // so no two members share a value and a mixed-up member shows. A fraction of 0.25 is exact in
    // binary, which allows comparison with ==.
    for (int32_t i = 0; i < count; ++i) v[static_cast<size_t>(i)] = code * 100.0 + i + 0.25;
    return v;
  }
  EngineContext* ctx = nullptr;
  ModelDescription* model = nullptr;
};

// These are the codes to which item_element_count gives a non-zero count. The lower bounds aren't
// among them, because their count comes from the caller, so the test writes them separately.
constexpr int32_t kMatrixCodes[] = {3, 6, 7, 8, 9, 11, 13, 14, 15, 16, 18, 22, 24, 25};

TEST_F(MemberIo, EveryMatrixMemberRoundTripsThroughTheStore) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.MATRICES");
  std::vector<std::vector<double>> written;
  std::vector<uint8_t> marks = {0, 1, 0};
  for (int32_t code : kMatrixCodes) {
    ItemRequest r{};
    // Fills in code, count and elem_size, which leaves only the operation and the data to set.
    item_element_count(code, model, code == kMemberYMean ? 1 : 3, &r);
    r.op = kItemOpWrite;
    // An entry is added for SweepDf too, although its marks are written instead. Without it the
    // index k of the reading loop would no longer match the codes.
    written.push_back(values(code, r.count));
    r.data = code == kMemberSweepDf ? static_cast<void*>(marks.data()) : written.back().data();
    ASSERT_EQ(ctx->methods->item_request(ctx, &r), 0) << "code " << code;
  }
  // Bounds are kept with the caller's count.
  std::vector<double> lower = {-1.0, -2.0};
  ItemRequest lb{};
  lb.op = kItemOpWrite;
  lb.code = kMemberLowerBounds;
  lb.count = 2;
  lb.elem_size = 0;  // stored with element size 8
  lb.data = lower.data();
  ASSERT_EQ(ctx->methods->item_request(ctx, &lb), 0);

  store_test::reopen_for_reading(ctx, h);
  size_t k = 0;
  for (int32_t code : kMatrixCodes) {
    ItemRequest q{};
    q.op = kItemOpQuery;
    q.code = static_cast<uint32_t>(code);
    ASSERT_EQ(ctx->methods->item_request(ctx, &q), 0) << "code " << code;
    EXPECT_EQ(q.found, 1);
    EXPECT_EQ(q.elem_size, code == kMemberSweepDf ? 1 : 8);

    // No count and no block are given, so the reader takes the stored count, allocates the block
    // itself and links it in the member's slot.
    ItemRequest r{};
    r.op = kItemOpLoad;
    r.code = static_cast<uint32_t>(code);
    ASSERT_EQ(ctx->methods->item_request(ctx, &r), 0) << "code " << code;
    ItemRecord* rec = item_slot_for_kind(ctx, code);
    ASSERT_NE(rec, nullptr);
    if (code == kMemberSweepDf) {
      ASSERT_EQ(rec->count, 3);
      EXPECT_EQ(std::vector<uint8_t>(rec->byte_data, rec->byte_data + 3), marks);
    } else {
      const std::vector<double>& w = written[k];
      ASSERT_EQ(rec->count, static_cast<int32_t>(w.size())) << "code " << code;
      EXPECT_EQ(std::vector<double>(rec->data, rec->data + rec->count), w) << "code " << code;
      EXPECT_EQ(rec->owned, 1);  // the reader allocated the block
    }
    EXPECT_TRUE(store_member_selected(h, code));
    ++k;
  }
  ItemRequest r{};
  r.op = kItemOpQuery;
  r.code = kMemberLowerBounds;
  ASSERT_EQ(store_query_member(ctx, &r), 0);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.elem_size, 8);
}

// Tag 'C' writes a member straight to the output store and keeps nothing; a
// set request writes what it sets when there is an output store.
TEST_F(MemberIo, PutItemWithTagCWritesStraightToTheStore) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.TAGC");
  std::vector<double> b = {1.25, 2.5, 3.75};
  EXPECT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b.data(), 'C'), 0);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters), nullptr);
  std::vector<double> cov(6, 0.5);
  ItemRequest set{};
  set.op = kItemOpSet;
  set.code = kMemberCovariance;
  set.count = 6;
  set.data = cov.data();
  EXPECT_EQ(ctx->methods->item_request(ctx, &set), 1);
  // Unlike tag 'C', a set request both keeps the record and writes it; the written mark records
  // that the store already has it.
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberCovariance)->written, 1);
  store_test::reopen_for_reading(ctx, h);
  for (int32_t code : {kMemberParameters, kMemberCovariance}) {
    ItemRequest q{};
    q.op = kItemOpQuery;
    q.code = static_cast<uint32_t>(code);
    EXPECT_EQ(ctx->methods->item_request(ctx, &q), 0) << code;
    // Neither count was read from a slot: the query takes them from the store, 3 for the
    // parameters and 3*4/2 = 6 for the covariance.
    EXPECT_EQ(q.count, code == kMemberParameters ? 3 : 6);
  }
}

// A read of fewer elements than stored takes the leading ones. A read of
// more is refused (status 2, count 0) and, since a model asks for what its
// store must hold, the member is named as damaged (505/15) with the store's
// worst status at 1020; the caller still decides whether the step goes on.
TEST_F(MemberIo, PartialReadsTakeTheLeadingElementsAndLongerOnesFail) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.PARTIAL");
  std::vector<double> b = {1, 2, 3};
  ItemRequest w{};
  w.op = kItemOpWrite;
  w.code = kMemberParameters;
  w.count = 3;
  w.elem_size = 8;
  w.data = b.data();
  ASSERT_EQ(store_write_member(ctx, &w), 0);
  store_test::reopen_for_reading(ctx, h);

  double two[2] = {};
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberParameters;
  r.count = 2;
  r.elem_size = 8;
  // With a block of its own the caller gets the elements there, and count limits how many are
  // copied: 2 of the 3 stored.
  r.data = two;
  ASSERT_EQ(store_read_member(ctx, &r), 0);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(two[0], 1.0);
  EXPECT_EQ(two[1], 2.0);

  double four[4] = {};
  ItemRequest longer{};
  longer.op = kItemOpLoad;
  longer.code = kMemberParameters;
  longer.count = 4;
  longer.elem_size = 8;
  longer.data = four;
  // The shorter read before raised no message, so the single one found afterwards belongs to the
  // read of 4 elements from a member of 3.
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).empty());
  EXPECT_EQ(store_read_member(ctx, &longer), 2);
  EXPECT_EQ(longer.count, 0);
  EXPECT_EQ(four[3], 0.0);
  const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
  ASSERT_EQ(damaged.size(), 1u);
  ASSERT_GE(damaged[0].size(), 2u);
  EXPECT_EQ(damaged[0][0], "WORK.PARTIAL");
  EXPECT_EQ(damaged[0][1], "Model/FitInfo/Parameters");
  EXPECT_EQ(h->worst_status, kHostErrorStoreOrFile);
}

TEST_F(MemberIo, UnselectedMembersAreNeitherWrittenNorRead) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.UNSELECTED");
  // The selection is a bit array with the highest bit first: code c is in byte c / 8 under the
  // mask 0x80 >> (c % 8). Code 11, for example, is byte 1, mask 0x80 >> 3 = 0x10.
  h->selected[kMemberCovariance / 8] &= static_cast<uint8_t>(~(0x80 >> (kMemberCovariance % 8)));
  std::vector<double> v(6, 1.0);
  ItemRequest w{};
  w.op = kItemOpWrite;
  w.code = kMemberCovariance;
  w.count = 6;
  w.data = v.data();
  // Skipping an unselected member counts as success, so a return of 0 doesn't prove that anything
  // was stored.
  EXPECT_EQ(store_write_member(ctx, &w), 0);
  // Nothing to write: count 0.
  ItemRequest empty{};
  empty.op = kItemOpWrite;
  empty.code = kMemberXpX;
  empty.data = v.data();
  EXPECT_EQ(store_write_member(ctx, &empty), 0);
  store_test::reopen_for_reading(ctx, h);
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberCovariance;
  EXPECT_EQ(store_read_member(ctx, &r), 2);
  // The member is selected again before the query, so found 0 can only mean that the write really
  // left it out, not that the query skipped an unselected code.
  h->selected[kMemberCovariance / 8] |= static_cast<uint8_t>(0x80 >> (kMemberCovariance % 8));
  ItemRequest q{};
  q.op = kItemOpQuery;
  q.code = kMemberCovariance;
  EXPECT_EQ(store_query_member(ctx, &q), 0);
  EXPECT_EQ(q.found, 0);
  ItemRequest x{};
  x.op = kItemOpQuery;
  x.code = kMemberXpX;
  EXPECT_EQ(store_query_member(ctx, &x), 0);
  EXPECT_EQ(x.found, 0);
  // Codes the query does not answer.
  for (int32_t code : {0, 2, 10, 12, 17, 19, 20, 21, 23, 26}) {
    ItemRequest u{};
    u.code = static_cast<uint32_t>(code);
    EXPECT_EQ(store_query_member(ctx, &u), 0);
    EXPECT_EQ(u.found, 0) << code;
  }
}

TEST_F(MemberIo, NamedItemsAndDirectoriesBypassTheMemberCode) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NAMED");
  std::vector<double> v = {3.5, 4.5};
  ItemRequest w{};
  w.op = kItemOpWrite;
  // The code stays 0 and the name alone decides where the item goes. The name's length is passed
  // beside it and has to match, 8 for this one.
  w.name = "MyMatrix";
  w.name_length = 8;
  w.count = 2;
  w.data = v.data();
  ASSERT_EQ(store_write_member(ctx, &w), 0);
  ItemRequest d{};
  d.op = kItemOpWrite;
  d.name = "MyDir";
  d.name_length = 5;
  d.is_directory = 1;
  ASSERT_EQ(store_write_member(ctx, &d), 0);
  store_test::reopen_for_reading(ctx, h);
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.name = "MyMatrix";
  r.name_length = 8;
  ASSERT_EQ(store_read_member(ctx, &r), 0);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(static_cast<double*>(r.data)[1], 4.5);
  // Code -2 asks for an item of that name and -3 for a directory. The kind has to match as well as
  // the name: MyDir exists, yet asking for it as an item finds nothing.
  for (auto [code, name, found] : {std::tuple{-2, "MyMatrix", 1}, std::tuple{-3, "MyDir", 1},
                                   std::tuple{-2, "MyDir", 0}, std::tuple{-3, "Nothing", 0}}) {
    ItemRequest q{};
    q.code = static_cast<uint32_t>(code);
    q.name = name;
    q.name_length = static_cast<uint32_t>(std::strlen(name));
    store_query_member(ctx, &q);
    EXPECT_EQ(q.found, found) << code << " " << name;
  }
}

TEST_F(MemberIo, GroupedMembersFallBackOnTheUngroupedPath) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.GROUPS");
  std::vector<double> xpx(6, 2.0);
  ItemRequest w{};
  w.op = kItemOpWrite;
  w.code = kMemberXpX;
  w.count = 6;
  w.data = xpx.data();
  ASSERT_EQ(store_write_member(ctx, &w), 0);  // ungrouped
  // The group number on the handle decides where later writes go. XpX was written before it was
  // set and so lies outside any group, while the parameters land in the second group.
  h->group_number = 2;
  std::vector<double> b = {9, 8, 7};
  ItemRequest g{};
  g.op = kItemOpWrite;
  g.code = kMemberParameters;
  g.count = 3;
  g.data = b.data();
  ASSERT_EQ(store_write_member(ctx, &g), 0);  // in Group2
  store_test::reopen_for_reading(ctx, h);
  auto* item_set = store_test::Arena(ctx->engine_pool).make<ItemSet>();
  // Every flag starts at '0', so a '1' after a read can only come from that read. The reader sets
  // it for a member found in the group itself, not for one reached by the fallback.
  std::memset(item_set->present, '0', sizeof item_set->present);
  ctx->item_set = item_set;
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberXpX;
  ASSERT_EQ(store_read_member(ctx, &r), 0);
  EXPECT_EQ(r.count, 6);
  EXPECT_EQ(item_set->present[kMemberXpX], '0');  // found outside the group
  ItemRequest p{};
  p.op = kItemOpLoad;
  p.code = kMemberParameters;
  ASSERT_EQ(store_read_member(ctx, &p), 0);
  EXPECT_EQ(static_cast<double*>(p.data)[2], 7.0);
  EXPECT_EQ(item_set->present[kMemberParameters], '1');  // found in the group
}

// A member whose header claims more than the size limit ends the step with
// message 505/21 and host error 1016, before anything is allocated.
TEST_F(MemberIo, AMemberAboveTheSizeLimitEndsTheStep) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.HUGE");
  void* model_dir = nullptr;
  void* fitinfo = nullptr;
  void* item = nullptr;
  int32_t instance = -1;
  ASSERT_EQ(
      wqItemStoreOpen(h->root, &model_dir, "Model", 5, &instance, kStoreKindDirectory, 8, nullptr),
      0);
  ASSERT_EQ(
      wqItemStoreOpen(model_dir, &fitinfo, "FitInfo", 7, nullptr, kStoreKindDirectory, 8, nullptr),
      0);
  ASSERT_EQ(wqItemStoreOpen(fitinfo, &item, "XpXI", 4, nullptr, kStoreKindItem, 2, nullptr), 0);
  // The header is two integers, element size and count. The bytes claimed still fit in a signed
  // 32-bit integer (limit 2,147,483,647), so the refusal comes from the size limit and not from an
  // overflow.
  ASSERT_EQ(wqItemStoreWrite(item, "ll", 8, 263066748), 0);  // 2,104,533,984 bytes
  // Only one element follows the header, so the refusal has to rest on the claimed count alone.
  ASSERT_EQ(wqItemStoreWrite(item, "8b", "12345678"), 0);
  wqItemStoreClose(item, 0);
  wqItemStoreClose(fitinfo, 0);
  wqItemStoreClose(model_dir, 0);
  store_test::reopen_for_reading(ctx, h);
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberXpXI;
  EXPECT_EQ(step_error([&] { store_read_member(ctx, &r); }), kHostErrorOutOfMemory);
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgMemberTooLarge).size(), 1u);
}

// A header whose element size does not match the request (a damaged or
// foreign file) is refused without writing into the caller's block.
TEST_F(MemberIo, AWrongElementSizeIsRefusedAsDamaged) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.DAMAGED");
  void* model_dir = nullptr;
  void* fitinfo = nullptr;
  void* item = nullptr;
  int32_t instance = -1;
  ASSERT_EQ(
      wqItemStoreOpen(h->root, &model_dir, "Model", 5, &instance, kStoreKindDirectory, 8, nullptr),
      0);
  ASSERT_EQ(
      wqItemStoreOpen(model_dir, &fitinfo, "FitInfo", 7, nullptr, kStoreKindDirectory, 8, nullptr),
      0);
  ASSERT_EQ(wqItemStoreOpen(fitinfo, &item, "SweepDf", 7, nullptr, kStoreKindItem, 2, nullptr), 0);
  const double wide[3] = {1, 2, 3};
  // The record agrees with itself: 3 elements of 8 bytes are the 24 bytes written next, and the
  // count equals the 3 requested. Only the element size, 8 against the 1 requested, gives it away.
  ASSERT_EQ(wqItemStoreWrite(item, "ll", 8, 3), 0);  // SweepDf holds bytes, not doubles
  ASSERT_EQ(wqItemStoreWrite(item, "24b", wide), 0);
  wqItemStoreClose(item, 0);
  wqItemStoreClose(fitinfo, 0);
  wqItemStoreClose(model_dir, 0);
  store_test::reopen_for_reading(ctx, h);
  h->quiet = 1;
  // The fill pattern makes any write visible. Copying the stored 24 bytes would overrun this
  // 4-byte block, and the fourth byte, beyond the 3 requested, would be among the first to change.
  uint8_t marks[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  ItemRequest r{};
  r.op = kItemOpLoad;
  r.code = kMemberSweepDf;
  r.count = 3;
  r.elem_size = 1;
  r.data = marks;
  EXPECT_EQ(store_read_member(ctx, &r), 2);
  EXPECT_EQ(marks[3], 0xAA);
  EXPECT_EQ(marks[0], 0xAA);
}

}  // namespace
