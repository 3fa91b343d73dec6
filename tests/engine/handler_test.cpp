// The module handler: pools, method table, fitted model, tolerances, caller
// record, and the out-of-memory path.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "host/missing.h"
#include "engine/methods.h"
#include "engine/module.h"
#include "host/step_abort.h"
#include "inference/inference_record.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;

// These cases run engine_module_handler against the session that the fixture supplies. Tests that
// use start_engine begin from a context that is already filled, while the two failure suites take
// a bare new_context, arm a fault by its ordinal and then call the handler themselves. What they
// share is the EngineContext and the session's counts of pools, bytes and thunks, so a fault must
// be armed before the call it is meant for. The parameter lists of the failure suites also fix the
// order in which the handler makes its pools and blocks.
class Handler : public HostFixture {};

// Missing values are NaN patterns, and a NaN is unequal even to itself under ==, so such doubles
// are compared as integers.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST_F(Handler, MakesPoolsUnderTheTaskPoolAndTheNamedPool) {
  // Taken before the start, so the later check counts only what the start added, whatever the
  // session already held.
  const size_t pools_before = session().pools().live_pools();
  EngineContext* ctx = start_engine();
  for (HostPool* p : {ctx->engine_pool, ctx->item_pool, ctx->store_pool}) {
    ASSERT_NE(p, nullptr);
    qor::Pool* pool = qor::Pool::from_host(p);
    EXPECT_EQ(pool->parent(), session().task_pool());
    EXPECT_EQ(pool->block_size(), 1024);
    EXPECT_EQ(pool->flags(), 0x4004);
  }
  ASSERT_NE(ctx->named_pool, nullptr);
  EXPECT_EQ(qor::Pool::from_host(ctx->named_pool)->name(), "PQT WQ pool");
  EXPECT_EQ(session().pools().live_pools(), pools_before + 4);
  EXPECT_EQ(ctx->names_pool, nullptr);
  EXPECT_EQ(ctx->score_pool, nullptr);
}

TEST_F(Handler, FillsTheSeventeenEntriesInOrder) {
  EngineContext* ctx = start_engine();
  ASSERT_NE(ctx->methods, nullptr);
  const EngineMethodTable& m = *ctx->methods;
  // The table is compared by position, so this list must follow the member order of
  // EngineMethodTable. Swapping two members of the same signature would still compile, but fails
  // here.
  const void* expected[kMethodCount] = {
      reinterpret_cast<void*>(&engine_terminate),
      reinterpret_cast<void*>(&engine_open_stores),
      reinterpret_cast<void*>(&engine_item_request),
      reinterpret_cast<void*>(&engine_store_section),
      reinterpret_cast<void*>(&engine_run_statements),
      reinterpret_cast<void*>(&engine_put_item),
      reinterpret_cast<void*>(&engine_release_item),
      reinterpret_cast<void*>(&engine_return_zero),
      reinterpret_cast<void*>(&engine_next_by_group),
      reinterpret_cast<void*>(&engine_commit_items),
      reinterpret_cast<void*>(&engine_insert_effect),
      reinterpret_cast<void*>(&engine_var_attributes),
      reinterpret_cast<void*>(&engine_reset_fit_info),
      reinterpret_cast<void*>(&engine_reset_items),
      reinterpret_cast<void*>(&engine_begin_item_set),
      reinterpret_cast<void*>(&engine_prepare_model),
      reinterpret_cast<void*>(&engine_save_full_model),
  };
  void* entries[kMethodCount];
  // Copying the bytes into an array lets the loop walk the entries by index. This needs the table
  // to be plain pointers without padding, at least kMethodCount of them.
  std::memcpy(entries, &m, sizeof entries);
  for (int i = 0; i < kMethodCount; ++i) {
    EXPECT_EQ(entries[i], expected[i]) << "entry " << i;
  }
  // One thunk is counted for each entry, which is why the pool failure suite can read a count of 0
  // as "no entry was made".
  EXPECT_EQ(session().resources().thunks, static_cast<size_t>(kMethodCount));
  EXPECT_EQ(m.return_zero(ctx), 0);
}

// Until the stores, BY groups and statements are built, the method entries
// answer what their methods answer when there is nothing to do: never 0 where
// 0 reads as "found" or "done".
TEST_F(Handler, EntriesNotYetBuiltAnswerNothingToDo) {
  EngineContext* ctx = start_engine();
  const EngineMethodTable& m = *ctx->methods;
  EXPECT_EQ(m.item_request(ctx, nullptr), 1);
  for (int32_t code : {1, 2, 8, 18}) {
    EXPECT_EQ(m.store_section(ctx, code), 2) << "section " << code;
  }
  EXPECT_EQ(m.run_statements(ctx, nullptr), 7);
  EXPECT_EQ(m.commit_items(ctx), 3);
  EXPECT_EQ(m.insert_effect(ctx, nullptr, 0, 0), 3);
  EXPECT_EQ(m.save_full_model(ctx, nullptr), 3);
  // Here 0 is the right answer, so there is no common idle code for the whole table: item_request
  // gives 1, store_section 2, run_statements 7.
  EXPECT_EQ(m.open_stores(ctx, -1, 0), 0);
}

TEST_F(Handler, SetsToleranceDefaultsFitInfoAndMissingValues) {
  EngineContext* ctx = start_engine();
  const FittedModel& model = *ctx->model;
  // Bit patterns leave no slack: a default that is off in its last place fails. The square root is
  // about 1.34e154 and the logarithm about 709.78.
  const uint64_t expected_bits[kToleranceCount] = {
      bits(1e-13),
      bits(std::sqrt(1.7976931348623157e308)),
      bits(-1e20),
      bits(std::log(1.7976931348623157e308)),
      bits(-708.3964185),
      0x3D73880000000002ull,
      0x3D73880000000002ull,
      0x3D73880000000002ull,
      0x3D73880000000002ull,
      bits(1e-8),
      bits(1e-4),
  };
  for (int i = 0; i < kToleranceCount; ++i) {
    EXPECT_EQ(bits(model.tolerances[i]), expected_bits[i]) << "tolerance " << i;
  }
  ASSERT_NE(model.fit_info, nullptr);
  // Stops one short because the last statistic starts at 1.0 and not at a missing value.
  for (int i = 0; i < kFitInfoCount - 1; ++i) {
    EXPECT_EQ(bits(model.fit_info->values[i]), 0xFFFFD20000000000ull) << "statistic " << i;
  }
  EXPECT_EQ(model.fit_info->values[kFitInfoCount - 1], 1.0);
  // These two carry a different missing pattern from the statistics (D1 against D2 in the third
  // byte), so a plain is-missing test would not notice a mix-up.
  EXPECT_EQ(bits(ctx->link_power), 0xFFFFD10000000000ull);
  EXPECT_EQ(bits(ctx->alpha), 0xFFFFD10000000000ull);
  ASSERT_NE(ctx->caller, nullptr);
  EXPECT_EQ(ctx->caller->procedure_name_length, 0);
  ASSERT_NE(ctx->inference, nullptr);
  EXPECT_EQ(ctx->inference->row_count, 0);
}

TEST_F(Handler, ResetFitInfoResetsAnyRecord) {
  EngineContext* ctx = start_engine();
  FitInfoRecord record;
  // An ordinary number goes in first, so a value that the reset skips would still show as 42.
  for (double& v : record.values) v = 42.0;
  EXPECT_EQ(ctx->methods->reset_fit_info(ctx, &record), 0);
  EXPECT_TRUE(missing::is_missing(record.values[0]));
  EXPECT_EQ(missing::code(record.values[23]), 1);
  EXPECT_EQ(record.values[24], 1.0);
}

TEST_F(Handler, SecondCallKeepsCallerAndToleranceButRenewsPoolsAndInference) {
  EngineContext* ctx = start_engine();
  // The context is marked with values that a start does not give. The name and tolerance 10 (0.5
  // in place of 1e-4) must survive the second call, while the label counter and length must return
  // to 0.
  std::memcpy(ctx->caller->procedure_name, "KORVEL", 6);
  ctx->caller->procedure_name_length = 6;
  ctx->model->tolerances[10] = 0.5;
  ctx->code_label_counter = 7;
  ctx->code_label_lengths[1] = 3;
  EngineMethodTable* methods = ctx->methods;
  FittedModel* model = ctx->model;
  CallerInfo* caller = ctx->caller;
  InferenceRecord* inference = ctx->inference;
  HostPool* engine_pool = ctx->engine_pool;

  ASSERT_EQ(engine_module_handler(ctx), 0);
  EXPECT_EQ(ctx->methods, methods);
  EXPECT_EQ(ctx->model, model);
  EXPECT_EQ(ctx->caller, caller);
  // The six characters were copied without a terminator, so the read is bounded by an explicit
  // length.
  EXPECT_EQ(std::string(ctx->caller->procedure_name, 6), "KORVEL");
  EXPECT_EQ(ctx->model->tolerances[10], 0.5);
  // Renewal is judged by address, so this check and the next need the new object to lie elsewhere
  // than the old one.
  EXPECT_NE(ctx->inference, inference);
  EXPECT_NE(ctx->engine_pool, engine_pool);
  EXPECT_EQ(ctx->code_label_counter, 0);
  EXPECT_EQ(ctx->code_label_lengths[1], 0);
}

// The k-th pool the handler creates fails: it returns 1 and fills no entry.
class HandlerPoolFailure : public HostFixture, public ::testing::WithParamInterface<int> {};

// All pools come before the method table, the model and the thunks, so a failed pool leaves those
// untouched. It is reported by the return value, unlike a failed allocation, which throws.
TEST_P(HandlerPoolFailure, ReturnsOneAndFillsNoEntry) {
  EngineContext* ctx = new_context();
  session().pools().fail_pool_creation_at(GetParam());
  EXPECT_EQ(engine_module_handler(ctx), 1);
  EXPECT_EQ(ctx->methods, nullptr);
  EXPECT_EQ(ctx->model, nullptr);
  EXPECT_EQ(session().resources().thunks, 0u);
  // Pools made before the failure stay (the task pool takes them at the end).
  EXPECT_EQ(ctx->engine_pool != nullptr, GetParam() > 1);
  // With parameter 3 the engine and item pools are set and store_pool is null; with 4 all three
  // are set.
  EXPECT_EQ(ctx->item_pool != nullptr, GetParam() > 2);
  EXPECT_EQ(ctx->store_pool != nullptr, GetParam() > 3);
}

// 1 engine, 2 item, 3 store, 4 the named pool.
INSTANTIATE_TEST_SUITE_P(EachPool, HandlerPoolFailure, ::testing::Values(1, 2, 3, 4));

// The n-th allocation of the handler fails: message 505/18 with the failed
// kilobytes and the memory figure in kilobytes, then host error 1016.
class HandlerOutOfMemory : public HostFixture, public ::testing::WithParamInterface<int> {};

TEST_P(HandlerOutOfMemory, Issues505Slash18ThenError1016) {
  EngineContext* ctx = new_context();
  session().pools().fail_allocation_at(GetParam());
  // Starting at 0 makes the test fail if the handler returns normally instead of throwing.
  int code = 0;
  try {
    engine_module_handler(ctx);
  } catch (const boundary::StepAbort& abort) {
    code = abort.code;
  }
  EXPECT_EQ(code, 1016);
  // Adding 1023 before dividing rounds up, so 1 byte and 1024 bytes both count as 1 kilobyte.
  const auto failed_kb = static_cast<int>((session().pools().failed_bytes() + 1023) / 1024);
  const auto total_kb = static_cast<int>((session().pools().live_bytes() + 1023) / 1024);
  EXPECT_GE(failed_kb, 1);
  EXPECT_EQ(ctx->mem_failed_kb, failed_kb);
  EXPECT_EQ(ctx->mem_total_kb, total_kb);
  // Must not keep the block of an earlier request; with parameter 5, four requests succeeded
  // first.
  EXPECT_EQ(ctx->last_allocation, nullptr);
  const auto args = message_args(505, 18);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0],
            (std::vector<std::string>{std::to_string(failed_kb), std::to_string(total_kb)}));
}

// 1 method table, 2 fitted model, 3 fit information, 4 caller, 5 inference.
INSTANTIATE_TEST_SUITE_P(EachAllocation, HandlerOutOfMemory, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(Handler, KilobyteFiguresRoundUp) {
  EngineContext* ctx = start_engine();
  // A request of 1025 bytes fails: 2 kilobytes.
  session().pools().fail_allocation_at(1);
  // The ordinal counts from the arming, not from the start, so 1 picks this request. (1025 + 1023)
  // / 1024 gives 2.
  EXPECT_THROW(engine_alloc(ctx, ctx->engine_pool, 1025, kAllocZeroed), boundary::StepAbort);
  EXPECT_EQ(ctx->mem_failed_kb, 2);
  EXPECT_EQ(ctx->mem_total_kb, static_cast<int>((session().pools().live_bytes() + 1023) / 1024));
}

}  // namespace
