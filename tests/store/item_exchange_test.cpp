// Item records and the item exchange without a store: what put item, item
// request, release item and reset items keep, copy, refer to and answer.
#include <vector>

#include "engine/methods.h"
#include "engine/output/item_set.h"
#include "host/missing.h"
#include "store/analysis_state.h"
#include "tests/store/store_test_support.h"

namespace {

using kelvorin_test::HostFixture;
using store_test::bind_model;

// Starts the engine but binds no model: each test calls bind_model with the sizes it needs, and
// RefusalsGiveStatusThree relies on the gap to call put_item before any model exists.
// HostFixture::SetUp has to run before start_engine.
class ItemExchange : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx = start_engine();
  }
  EngineContext* ctx = nullptr;
};

// The element counts of every member code for a model of n parameters, 3
// effects and 2 continuous variables.
TEST_F(ItemExchange, ElementCountsFollowTheMemberTable) {
  ModelDescription* m = bind_model(ctx, 4, 3, 2);
  struct Case {
    int32_t code;
    int32_t count;
    int32_t elem;
  };
  // With 4 parameters a packed triangle holds 4*5/2 = 10 elements, one of order 5 holds 5*6/2 = 15
  // and a full square 4*4 = 16. Codes without a count give 0 but still report element size 8; only
  // code 11 has one-byte elements.
  const Case cases[] = {
      {3, 4, 8},   {6, 10, 8}, {7, 10, 8}, {8, 15, 8},  {9, 16, 8}, {11, 4, 1},
      {13, 3, 8},  {14, 2, 8}, {15, 2, 8}, {16, 10, 8}, {18, 3, 8}, {22, 10, 8},
      {24, 10, 8}, {25, 4, 8}, {1, 0, 8},  {2, 0, 8},   {4, 0, 8},  {5, 0, 8},
      {10, 0, 8},  {17, 0, 8}, {19, 0, 8}, {23, 0, 8},  {26, 0, 8},
  };
  for (const Case& c : cases) {
    ItemRequest r{};
    item_element_count(c.code, m, 4, &r);
    EXPECT_EQ(r.code, static_cast<uint32_t>(c.code));
    EXPECT_EQ(r.count, c.count) << "code " << c.code;
    EXPECT_EQ(r.elem_size, c.elem) << "code " << c.code;
  }
}

TEST_F(ItemExchange, PutItemCopiesWithTagOneAndRefersOtherwise) {
  bind_model(ctx, 3);
  // put_item takes no length: it works out the count from the bound model, so the caller's block
  // must be at least that long. Here 3 parameters give 3 elements.
  std::vector<double> b = {1.5, -2.0, 3.25};
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b.data(), 1), 0);
  ItemRecord* r = item_slot_for_kind(ctx, kMemberParameters);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->data, b.data());
  EXPECT_EQ(r->owned, 1);
  EXPECT_EQ(r->count, 3);
  b[0] = 99.0;  // the copy is the engine's
  EXPECT_EQ(r->data[0], 1.5);
  EXPECT_EQ(r->data[2], 3.25);

  // A covariance for 3 parameters is a packed triangle, 3*4/2 = 6 elements, and is marked with
  // layout 0.
  std::vector<double> v(6, 0.5);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberCovariance, v.data(), 0), 0);
  ItemRecord* cov = item_slot_for_kind(ctx, kMemberCovariance);
  EXPECT_EQ(cov->data, v.data());
  EXPECT_EQ(cov->owned, 0);
  EXPECT_EQ(cov->layout, 0);
  EXPECT_EQ(cov->count, 6);

  // The Hermite member is a full square, 3*3 = 9 elements, which layout 1 tells apart from the
  // packed triangles.
  std::vector<double> hermite(9, 0.0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberHermite, hermite.data(), 0), 0);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberHermite)->layout, 1);
}

TEST_F(ItemExchange, RefusalsGiveStatusThree) {
  double x[4] = {};
  // No model bound yet.
  EXPECT_EQ(ctx->methods->put_item(ctx, kMemberParameters, x, 1), 3);
  bind_model(ctx, 2);
  // Tag 'C' without an output store keeps nothing.
  EXPECT_EQ(ctx->methods->put_item(ctx, kMemberParameters, x, 'C'), 3);
  // The slot is null because neither refused call linked a record; a slot appears with the first
  // item that is kept.
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters), nullptr);
  // Codes with no element count.
  for (int32_t code : {4, 5, 19, 23, 26}) {
    EXPECT_EQ(ctx->methods->put_item(ctx, code, x, 1), 3) << code;
  }
}

TEST_F(ItemExchange, FitInformationIsCopiedIntoTheModelsOwnRecord) {
  bind_model(ctx, 2);
  FitInfoRecord given{};
  // Each value is 1.5 times its index, so element 7 must read 7*1.5 = 10.5 and element 24 must
  // read 24*1.5 = 36.0.
  for (int i = 0; i < kFitInfoCount; ++i) given.values[i] = i * 1.5;
  // Tag 0 makes other members refer to the caller's block, but fit information is copied even
  // then: the model keeps its own record and only the values move.
  EXPECT_EQ(ctx->methods->put_item(ctx, kMemberFitInfo, &given, 0), 0);
  EXPECT_NE(ctx->model->fit_info, &given);
  EXPECT_EQ(ctx->model->fit_info->values[7], 10.5);
  EXPECT_EQ(ctx->model->fit_info->values[24], 36.0);
  // Releasing it resets it: 24 statistics "._" and the last 1.0.
  EXPECT_EQ(ctx->methods->release_item(ctx, kMemberFitInfo), 0);
  EXPECT_TRUE(missing::is_missing(ctx->model->fit_info->values[0]));
  EXPECT_EQ(ctx->model->fit_info->values[24], 1.0);
}

TEST_F(ItemExchange, DegreesOfFreedomRecordIsDeepCopiedWithANonzeroTag) {
  bind_model(ctx, 2);
  // The sizes follow from param_count 2 and vector_length 2: wij holds 2*3/2 = 3 elements,
  // first_der 2 vectors and second_der 3 vectors, each vector 2 long.
  double wij[3] = {1, 2, 3};
  double d0[2] = {0.1, 0.2};
  double d1[2] = {0.3, 0.4};
  double* first[2] = {d0, d1};
  double s0[2] = {5, 6}, s1[2] = {7, 8}, s2[2] = {9, 10};
  double* second[3] = {s0, s1, s2};
  double triple[6] = {11, 12, 13, 14, 15, 16};
  KRSatInfo given{};
  given.method = 5;
  given.param_count = 2;
  given.vector_length = 2;
  given.work_dim = 3;
  given.wij = wij;
  given.first_der = first;
  given.second_der = second;
  given.triple_vector = triple;
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberKRSatInfo, &given, 1), 0);
  KRSatInfo* kr = ctx->model->kr_sat_info;
  ASSERT_NE(kr, &given);
  EXPECT_EQ(kr->engine_copy, 1);
  EXPECT_NE(kr->wij, wij);
  EXPECT_EQ(kr->wij[2], 3.0);
  // The derivative members are arrays of pointers, so a deep copy has to follow each row; reading
  // the last row of each shows that the rows arrived whole.
  EXPECT_EQ(kr->first_der[1][1], 0.4);
  EXPECT_EQ(kr->second_der[2][0], 9.0);
  EXPECT_EQ(kr->triple_vector[1], 12.0);
  // The caller left both work blocks null, so non-null pointers here mean that the engine made
  // them for its own copy.
  EXPECT_NE(kr->work_matrix, nullptr);
  EXPECT_NE(kr->work_vector, nullptr);
  // Tag 0 refers to the caller's record.
  ASSERT_EQ(ctx->methods->release_item(ctx, kMemberKRSatInfo), 0);
  EXPECT_EQ(ctx->model->kr_sat_info, nullptr);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberKRSatInfo, &given, 0), 0);
  EXPECT_EQ(ctx->model->kr_sat_info, &given);
}

TEST_F(ItemExchange, SetRequestRefersUnlessCopyIsAskedAndAnswersOne) {
  bind_model(ctx, 2);
  double b[2] = {4.0, 5.0};
  ItemRequest r{};
  r.op = kItemOpSet;
  r.code = kMemberParameters;
  r.count = 2;
  r.elem_size = 8;
  r.data = b;
  // A set request answers 1 when it has taken the item, whereas write, load and query answer 0 on
  // success. Callers can't test all operations for the same value.
  EXPECT_EQ(ctx->methods->item_request(ctx, &r), 1);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters)->data, b);

  double p[3] = {0.05, 0.5, 0.95};
  ItemRequest q{};
  q.op = kItemOpSet;
  q.code = kMemberPercentiles;
  q.count = 3;
  q.copy = 1;
  q.data = p;
  EXPECT_EQ(ctx->methods->item_request(ctx, &q), 1);
  EXPECT_EQ(ctx->model->percentile_count, 3);
  EXPECT_NE(ctx->model->percentiles, p);
  EXPECT_EQ(ctx->model->percentiles[2], 0.95);

  // An alternate block takes the place of the data.
  double alt[1] = {7.0};
  // The request is reused with its old data and count of 2 still in place, so the slot shows which
  // pair wins: the alternate block and its count of 1.
  r.alt_data = alt;
  r.alt_count = 1;
  EXPECT_EQ(ctx->methods->item_request(ctx, &r), 1);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters)->data, alt);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters)->count, 1);
}

TEST_F(ItemExchange, RequestsWithoutAStoreFindNothing) {
  bind_model(ctx, 2);
  for (uint32_t op : {kItemOpWrite, kItemOpLoad, kItemOpQuery, 7u}) {
    ItemRequest r{};
    r.op = op;
    r.code = kMemberParameters;
    // Zero is the success answer of these operations, so without a store each must return
    // something else and leave found at 0.
    EXPECT_NE(ctx->methods->item_request(ctx, &r), 0) << "op " << op;
    EXPECT_EQ(r.found, 0);
  }
}

TEST_F(ItemExchange, ReleasingXpXThatSharesItsBlockWithXpXYFreesNothing) {
  bind_model(ctx, 2);
  auto* item_set = store_test::Arena(ctx->engine_pool).make<ItemSet>();
  // The presence flags are the characters '1' and '0', not the numbers. Starting with every flag
  // at '1' shows that the release clears the flag of XpX alone.
  std::memset(item_set->present, '1', sizeof item_set->present);
  ctx->item_set = item_set;
  auto* block = static_cast<double*>(
      ctx->item_pool->table->allocate(ctx->item_pool, 6 * sizeof(double), kAllocZeroed));
  block[0] = 42.0;
  // Tag 'L' keeps the block's address without copying it, so both records point to the same
  // memory. Freeing it with XpX would leave XpXY with a dangling pointer.
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpXY, block, 'L'), 0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpX, block, 'L'), 0);
  EXPECT_EQ(ctx->methods->release_item(ctx, kMemberXpX), 0);
  // XpXY still holds the block and may read it.
  ItemRecord* xpxy = item_slot_for_kind(ctx, kMemberXpXY);
  EXPECT_EQ(xpxy->data, block);
  EXPECT_EQ(xpxy->data[0], 42.0);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberXpX)->data, nullptr);
  EXPECT_EQ(item_set->present[kMemberXpX], '0');
  EXPECT_EQ(item_set->present[kMemberXpXY], '1');
}

TEST_F(ItemExchange, ResetItemsMakesTheItemPoolAgainAndClearsEveryRecord) {
  bind_model(ctx, 2);
  double b[2] = {1, 2};
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b, 1), 0);
  // SweepDf elements are single bytes, so only the first 2 bytes of b are taken. They are kept
  // under byte_data, which is why the checks read that field and not data.
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberSweepDf, b, 1), 0);
  HostPool* old_pool = ctx->item_pool;
  EXPECT_EQ(ctx->methods->reset_items(ctx), 0);
  EXPECT_NE(ctx->item_pool, nullptr);
  // The new pool may be given the address of the old one. The old pointer may therefore still be
  // owned, but only if it is also the current item pool.
  EXPECT_FALSE(session().pools().owns(old_pool) && old_pool != ctx->item_pool);
  ItemRecord* r = item_slot_for_kind(ctx, kMemberParameters);
  ASSERT_NE(r, nullptr);  // the record stays linked, zeroed
  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberSweepDf)->byte_data, nullptr);
}

// With statement processing under way, reset items ends it first: its
// statement pool, made under the task's pool, does not outlive the reset.
TEST_F(ItemExchange, ResetItemsEndsStatementProcessing) {
  bind_model(ctx, 2);
  auto* as = static_cast<AnalysisState*>(
      ctx->item_pool->table->allocate(ctx->item_pool, sizeof(AnalysisState), kAllocZeroed));
  // The statement pool hangs under the task's pool, so remaking the item pool wouldn't end it. Its
  // handle sits in the AnalysisState, which lives in the item pool, so it must be ended before
  // that memory goes.
  ASSERT_EQ(wqPoolCreate(&as->pool, nullptr, 1024, kPoolEngine, host_current_task()->task_pool), 0);
  ctx->analysis = as;
  // Counted with the statement pool already live. The item pool is dropped and made again, a net
  // change of 0, so the count falls by exactly 1.
  const size_t pools = session().pools().live_pools();
  EXPECT_EQ(ctx->methods->reset_items(ctx), 0);
  EXPECT_EQ(ctx->analysis, nullptr);
  EXPECT_EQ(session().pools().live_pools(), pools - 1);  // the item pool is made again
}

TEST_F(ItemExchange, NextByGroupClearsTheMembersOfTheGroupBefore) {
  // The member records lived in the item pool, which the next BY group makes
  // again: no slot may still point into the old one.
  bind_model(ctx, 2);
  double b[2] = {1, 2};
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b, 1), 0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberSweepDf, b, 1), 0);
  // Proves that the slot was filled; otherwise the null checks after next_by_group would also pass
  // for an item that was never kept.
  ASSERT_NE(item_slot_for_kind(ctx, kMemberParameters)->data, nullptr);
  EXPECT_EQ(ctx->methods->next_by_group(ctx), 0);
  ItemRecord* r = item_slot_for_kind(ctx, kMemberParameters);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->data, nullptr);
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberSweepDf)->byte_data, nullptr);
}

}  // namespace
