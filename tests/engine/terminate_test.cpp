// The terminate sequence: what it restores and releases in the host, how it
// disposes of the output store, and that it leaves a zeroed context.
#include <cstring>

#include "engine/methods.h"
#include "host/services.h"
#include "store/item_store_handle.h"
#include "tests/support/host_fixture.h"

namespace {

using kelvorin_test::HostFixture;

// These tests run the engine's terminate against a simulated host session and judge it by what the
// session and the test's stubs show afterwards. Typically a test starts an engine through the
// fixture, plants resources straight into the context or its model, terminates, then looks at
// resource counts, callback counters, titles, the log or macro variables. Terminate clears the
// context, so whatever is checked later is held in locals, statics or the session. The fixture
// class supplies an open output store and a caller name, which the parameterized store tests
// combine with different commit states.
class Terminate : public HostFixture {
 protected:
  // An output store handle as open stores leaves it.
  ItemStoreHandle* output_store(EngineContext* ctx, const char* full_name) {
    auto* h = static_cast<ItemStoreHandle*>(
        ctx->engine_pool->table->allocate(ctx->engine_pool, sizeof(ItemStoreHandle), 0x2006));
    h->scratch =
        static_cast<char*>(ctx->engine_pool->table->allocate(ctx->engine_pool, 1024, 0x2004));
    h->scratch_size = 1024;
    // The copy is unbounded, so the name must fit the handle's array with its terminator; the
    // length set next leaves the terminator out, 9 for WORK.FIT1.
    std::strcpy(h->full_name, full_name);
    h->name_length = static_cast<int32_t>(std::strlen(full_name));
    // Open stores leaves the root created and open for update.
    StoreOpenInfo info{};
    info.tag = kStoreKindTag;
    info.tag_length = 6;
    info.word = kStoreTagWord;
    void* root = nullptr;
    // An ASSERT cannot stand here, because it returns void and this method returns a pointer;
    // after a failed open the set-up carries on with whatever root holds.
    EXPECT_EQ(wqItemStoreOpen(nullptr, &root, full_name, h->name_length, nullptr, kStoreKindRoot,
                              kStoreAccessCreate, &info),
              0);
    h->root = root;
    // Both fields hold the same pointer, so there is one opened object behind them, not two.
    h->by_dir = root;
    h->open_mode = 8;
    h->model_instance = -1;
    ctx->model->out_store = h;
    return h;
  }
  void name_caller(EngineContext* ctx, const char* name) {
    // No terminator is copied; the length alone marks the end. An empty name copies nothing and
    // sets length 0, which is how the cases without a procedure are made.
    std::memcpy(ctx->caller->procedure_name, name, std::strlen(name));
    ctx->caller->procedure_name_length = static_cast<int32_t>(std::strlen(name));
  }
};

// Compares raw bytes, padding included, so clearing the members one by one might not be enough to
// pass.
bool all_zero(const EngineContext* ctx) {
  const auto* p = reinterpret_cast<const unsigned char*>(ctx);
  for (size_t i = 0; i < sizeof(EngineContext); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST_F(Terminate, ZeroesTheContextAndLeavesOnlyTheItemPool) {
  const qor::ResourceCounts before = session().resources();
  EngineContext* ctx = start_engine();
  // Saved now because the context no longer holds the pointer once terminate has zeroed it.
  HostPool* item_pool = ctx->item_pool;
  EXPECT_EQ(ctx->methods->terminate(ctx, 0), 0);
  EXPECT_TRUE(all_zero(ctx));
  const qor::ResourceCounts after = session().resources();
  EXPECT_EQ(after.thunks, before.thunks);
  EXPECT_EQ(after.handles, before.handles);
  // The item pool ends with the task pool, not here.
  EXPECT_EQ(after.pools, before.pools + 1);
  EXPECT_TRUE(session().pools().owns(item_pool));
  session().end_step();
  // With N pools before the start, terminate leaves N + 1 and the end of the step takes away two,
  // giving N - 1.
  EXPECT_EQ(session().resources().pools, before.pools - 1);  // the task pool too
  EXPECT_EQ(session().pools().live_blocks(), 0u);
  session().begin_step();
}

TEST_F(Terminate, ReleasesHostHandlesAndCallbacks) {
  EngineContext* ctx = start_engine();
  ctx->by_reader = session().open_handle(qor::HandleKind::Reader, "BY reader");
  ctx->sample_diff_file = session().open_handle(qor::HandleKind::UtilityFile, "UTDIFF");
  ctx->host_handle = session().open_handle(qor::HandleKind::Generic, "caller handle");
  void* fetch = nullptr;
  // The function only gives the thunk a valid target; the test never calls through it.
  session().create_thunk(reinterpret_cast<void*>(&engine_reset_items), &fetch);
  ctx->model->sample_fetch = reinterpret_cast<SampleFetchFn>(fetch);
  // An absolute count: the three handles opened above are the only ones, so starting the engine
  // leaves none open itself.
  EXPECT_EQ(session().resources().handles, 3u);
  engine_terminate(ctx, 0);
  EXPECT_EQ(session().resources().handles, 0u);
  EXPECT_EQ(session().resources().thunks, 0u);
  EXPECT_EQ(log().error_count(), 0u);
}

struct Counters {
  int acquired = 0;
  int released = 0;
  int destroyed = 0;
  int iface_released = 0;
  // Starts non-null so that the later null check passes only if the destroy callback ran and saw a
  // cleared handle.
  void* handle_at_release = reinterpret_cast<void*>(1);
};
// Global because the callbacks are plain function pointers, whose lambdas cannot capture a local.
Counters g_counters;

TEST_F(Terminate, ClosesTheProcedureOutputUnderItsLock) {
  static ProcedureOutputLock lock{[](ProcedureOutputLock*, int32_t mode, int32_t wait) {
                                    EXPECT_EQ(mode, 1);
                                    EXPECT_EQ(wait, 1);
                                    ++g_counters.acquired;
                                    return 0;
                                  },
                                  [](ProcedureOutputLock*) {
                                    ++g_counters.released;
                                    return 0;
                                  }};
  static ProcedureOutputInner inner{&lock, reinterpret_cast<void*>(0x1234),
                                    [](ProcedureOutputInner* in) {
                                      g_counters.handle_at_release = in->handle;
                                      ++g_counters.destroyed;
                                    }};
  static ProcedureOutputInterface iface{
      [](ProcedureOutputInterface*) { ++g_counters.iface_released; }};
  static ProcedureOutput out{&inner, &iface};
  // Statics outlive the test body, so a repeated run in the same process would otherwise add to
  // the old counts.
  g_counters = {};
  EngineContext* ctx = start_engine();
  ctx->procedure_output = &out;
  engine_terminate(ctx, 1);
  EXPECT_EQ(g_counters.acquired, 1);
  EXPECT_EQ(g_counters.released, 1);
  EXPECT_EQ(g_counters.destroyed, 1);
  // The handle was 0x1234, so null here means it is cleared before the destroy callback is called,
  // not after.
  EXPECT_EQ(g_counters.handle_at_release, nullptr);
  EXPECT_EQ(g_counters.iface_released, 1);
  EXPECT_EQ(out.iface, nullptr);
}

TEST_F(Terminate, DestroysCodeTreesAndUnloadsTheTreeExtension) {
  static int destroyed = 0;
  static int unloaded = 0;
  static const AvlTreeOps tree_ops{[](AvlTree*) { ++destroyed; }};
  static const AvlTreeExtensionOps ext_ops{[](AvlTreeExtension*) { ++unloaded; }};
  static AvlTree trees[2] = {{&tree_ops}, {&tree_ops}};
  static AvlTreeExtension ext{&ext_ops};
  destroyed = unloaded = 0;
  EngineContext* ctx = start_engine();
  ctx->code_destinations[0] = &trees[0];
  // Slots 1 and 2 are not set here, so two destructions need a walk that does not stop at the
  // first unused slot.
  ctx->code_destinations[3] = &trees[1];
  ctx->avl_extension = &ext;
  engine_terminate(ctx, 0);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(unloaded, 1);
}

TEST_F(Terminate, RestoresTheSavedTitleLines) {
  EngineContext* ctx = start_engine();
  // A reference into the session, so the final comparison sees what terminate changed.
  auto& titles = session().titles().lines;
  titles = {"First", "Second", "BY line that was placed"};
  static char t1[] = "First";
  static char t2[] = "Second";
  static char* texts[] = {t1, t2};
  static int32_t lengths[] = {5, 6};
  ctx->title_list = &session().titles();
  ctx->saved_title_count = 2;
  ctx->saved_title_texts = texts;
  ctx->saved_title_lengths = lengths;
  // Counted from 1: title 3 is the BY line, which must go while the two saved lines stay.
  ctx->byline_title_number = 3;
  engine_terminate(ctx, 0);
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second"}));
}

// The output store's disposition, its note and the macro variable.
struct StoreCase {
  const char* name;
  // Decides whether an earlier commit counts: with any_committed set, 2 BY variables keep the
  // store (note 494), while 0 discard it (note 497).
  int by_var_count;
  bool any_committed;
  // Enough by itself to keep the store, even without BY variables (note 495).
  bool group_committed;
  // For a discarded store, a name selects note 497 and no name selects 498.
  const char* procedure;  // "" for none
  // Suppresses the note only; the store is still kept or discarded and the macro variable still
  // follows.
  int quiet;
  int expected_note;  // 0 for none
  bool kept;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreCase.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class TerminateStore : public Terminate, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(TerminateStore, DisposesReportsAndSetsTheMacroVariable) {
  const StoreCase& c = GetParam();
  EngineContext* ctx = start_engine();
  ItemStoreHandle* store = output_store(ctx, "WORK.FIT1");
  store->by_var_count = c.by_var_count;
  store->any_committed = c.any_committed ? 1 : 0;
  store->group_committed = c.group_committed ? 1 : 0;
  store->worst_status = 4;
  name_caller(ctx, c.procedure);
  // A stale value makes both outcomes visible: a kept store must replace it and a discarded one
  // must remove it.
  session().symbols().values["PQTISTORELAST"] = "WORK.OLD";

  engine_terminate(ctx, c.quiet);

  // Checking all four notes also catches a second, unexpected one; an expected note of 0 matches
  // none, so each count must be 0.
  for (int n : {494, 495, 497, 498}) {
    EXPECT_EQ(log().count(505, n), n == c.expected_note ? 1u : 0u) << "note 505/" << n;
  }
  if (c.expected_note == 494 || c.expected_note == 497) {
    const auto args = message_args(505, c.expected_note);
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(args.size(), 1u);
    std::string upper = c.procedure;
    // The cast avoids undefined behaviour in toupper for negative char values; kvl becomes KVL.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(args[0][0], upper);
    EXPECT_EQ(args[0][1], "WORK.FIT1");
  }
  if (c.kept) {
    EXPECT_EQ(session().symbol("PQTISTORELAST"), std::optional<std::string>("WORK.FIT1"));
  } else {
    EXPECT_EQ(session().symbol("PQTISTORELAST"), std::nullopt);
  }
}

// The case names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminateStore,
    ::testing::Values(StoreCase{"no_commit_named", 0, false, false, "kvl", 0, 497, false},
                      StoreCase{"no_commit_unnamed", 0, false, false, "", 0, 498, false},
                      StoreCase{"by_groups_moved_past", 2, true, false, "korvel", 0, 494, true},
                      StoreCase{"current_group_committed", 0, false, true, "", 0, 495, true},
                      StoreCase{"committed_without_by_vars", 0, true, false, "qpo", 0, 497, false},
                      StoreCase{"quiet_keep", 1, true, false, "kvl", 1, 0, true},
                      StoreCase{"quiet_discard", 0, false, false, "kvl", 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Differs from a discarded store, where the old value is removed: with no store at all it
// survives.
TEST_F(Terminate, WithoutOutputStoreNoNoteAndTheMacroVariableIsUntouched) {
  EngineContext* ctx = start_engine();
  session().symbols().values["PQTISTORELAST"] = "WORK.OLD";
  engine_terminate(ctx, 0);
  for (int n : {494, 495, 497, 498}) {
    EXPECT_EQ(log().count(505, n), 0u);
  }
  EXPECT_EQ(session().symbol("PQTISTORELAST"), std::optional<std::string>("WORK.OLD"));
}

}  // namespace
