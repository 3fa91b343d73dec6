// The store methods of the method table: store-section requests one by one,
// commit items, save full model; and a model stored through the method table
// from members R computed, read back by a QPO step whose SHOW statement
// describes the store.
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/step.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "tests/store/store_test_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/stored_model.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::captured_document;
using kelvorin_test::TableView;

class StoreMethods : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::temp_directory_path() /
           ("kvmeth-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "slib", dir_.string()), "");
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  // Sets the procedure statement's options from text, as the host parser
  // makes them.
  void set_options(const std::string& text) {
    auto out = qor::parser::parse_procedure_options("korvel", text, 1, [this](size_t n) {
      return session().task_pool()->allocate(static_cast<int64_t>(n), kAllocZeroed);
    });
    ASSERT_FALSE(out.failed) << out.error.token << " " << out.error.expected;
    host_main_task()->procedure_options = out.first;
  }
  // Whether the output store holds the member: an item-request query.
  static bool holds(EngineContext* ctx, int32_t code) {
    ItemRequest query{};
    query.op = kItemOpQuery;
    query.code = static_cast<uint32_t>(code);
    return ctx->methods->item_request(ctx, &query) == 0;
  }

  fs::path dir_;
};

// Descr -> Value of a store information table.
std::map<std::string, std::string> info_rows(const TableView& t) {
  std::map<std::string, std::string> out;
  for (size_t r = 0; r < t.row_count(); ++r) out[t.text(r, "Descr")] = t.text(r, "Value");
  return out;
}

TEST_F(StoreMethods, AQpoStepDescribesAModelStoredThroughTheMethodTable) {
  const auto groups = kelvorin_test::read_by_am_reference();
  ASSERT_EQ(groups.size(), 2u);
  kelvorin_test::store_linear_model(session(), "SLIB", dir_.string(), "FIT", groups, true);
  ASSERT_TRUE(fs::exists(dir_ / "fit.qis"));
  qor::register_builtin_procedures();
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.fit; show all; run;"), 0);
  const auto doc = captured_document(session());

  // The program that made the store, one row per stored line.
  const TableView program = doc.table("Program");
  EXPECT_EQ(program.texts("Descr"),
            (std::vector<std::string>{"proc korvel data=SLIB.cars store=SLIB.FIT;",
                                      "   model mpg = wt hp;", "   by am;", "run;"}));

  // The stored BY groups, one row each.
  const TableView by = doc.table("ByVarInfo");
  EXPECT_EQ(by.column_names(), (std::vector<std::string>{"Index", "am"}));
  EXPECT_EQ(by.numbers("Index"), (std::vector<double>{1, 2}));
  EXPECT_EQ(by.numbers("am"), (std::vector<double>{groups[0].am, groups[1].am}));

  // The store's description, with the first group's model and fit
  // statistics (R's, shown with six significant digits).
  auto rows = info_rows(doc.table("InStoreInfo"));
  EXPECT_EQ(rows["Item Store"], "SLIB.FIT");
  EXPECT_EQ(rows["Data Set Created From"], "SLIB.CARS");
  EXPECT_EQ(rows["Created By"], "PROC KORVEL");
  EXPECT_EQ(rows["Date Created"].size(), 18u) << rows["Date Created"];
  EXPECT_EQ(rows["BY Variables"], "am");
  EXPECT_EQ(rows["Model Effects"], "wt hp");  // never the intercept
  EXPECT_EQ(rows["Number of Model Columns"], "3");
  EXPECT_EQ(rows["Number of Parameters"], "3");
  EXPECT_EQ(rows["Covariance Matrix"], "6 elements");
  EXPECT_EQ(rows["X'X Matrix"], "6 elements");
  EXPECT_EQ(rows.count("Cholesky Root of X'X"), 0u);
  const kelvorin_test::LinearGroup& first = groups[0];
  EXPECT_NEAR(std::stod(rows["Error Mean Square"]), first.mse, 5e-6 * first.mse);
  EXPECT_NEAR(std::stod(rows["Root Mean Square Error"]), std::sqrt(first.mse), 5e-6);
  EXPECT_EQ(std::stod(rows["Number of Observations Used"]), first.nobs);
  EXPECT_EQ(std::stod(rows["Error Degrees of Freedom"]), first.df_error);
  // Statistics never set (element 5 and 12) give no row.
  EXPECT_EQ(rows.count("Fit Statistic 5"), 0u);
  EXPECT_EQ(rows.count("Fit Statistic 12"), 0u);
}

// The members of every stored group read back through the store sections and
// item requests of a reading procedure are R's, to the last bit.
TEST_F(StoreMethods, StoredMembersReadBackPerByGroupAsRComputedThem) {
  const auto groups = kelvorin_test::read_by_am_reference();
  ASSERT_EQ(groups.size(), 2u);
  kelvorin_test::store_linear_model(session(), "SLIB", dir_.string(), "FIT", groups, true);
  session().end_step();
  session().begin_step();
  EngineContext* ctx = start_engine();
  store_test::Arena a(ctx->engine_pool);
  auto* in = a.make<ItemStoreHandle>();
  std::strcpy(in->full_name, "SLIB.FIT");
  in->name_length = 8;
  in->scratch = a.make<char>(1024);
  in->scratch_size = 1024;
  in->by_var_count = 1;
  in->model_instance = 1;
  std::memset(in->selected, 0xFF, sizeof in->selected);
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  VariableDescriptor am{};
  am.name = "am";
  am.name_length = 2;
  am.type = kVarNumeric;
  am.length = 8;
  am.display_width = 12;
  VariableDescriptor* vars[1] = {&am};
  ctx->by_var_count = 1;
  ctx->by_vars = vars;
  ctx->model->in_store = in;
  ctx->model->design = a.make<DesignState>();
  EngineMethodTable* m = ctx->methods;
  for (const kelvorin_test::LinearGroup& g : groups) {
    SCOPED_TRACE(g.am);
    ASSERT_EQ(m->next_by_group(ctx), 0);
    for (const int32_t section : {6, 8, 9, 15}) EXPECT_EQ(m->store_section(ctx, section), 0);
    double by_value = -1;
    std::memcpy(&by_value, ctx->by_buffer + ctx->by_value_offsets[0], 8);
    EXPECT_EQ(by_value, g.am);
    ASSERT_NE(ctx->model->design->model, nullptr);
    EXPECT_EQ(ctx->model->design->model->column_count, 3);
    struct Member {
      int32_t code;
      std::vector<double> want;
    };
    const Member members[] = {{kMemberParameters, g.estimate},
                              {kMemberCovariance, kelvorin_test::packed_lower(g.cov, 3)},
                              {kMemberXpX, kelvorin_test::packed_lower(g.xpx, 3)}};
    for (const Member& mem : members) {
      ItemRequest load{};
      load.op = kItemOpLoad;
      load.code = static_cast<uint32_t>(mem.code);
      ASSERT_EQ(m->item_request(ctx, &load), 0) << mem.code;
      const ItemRecord* r = item_slot_for_kind(ctx, mem.code);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->count, static_cast<int32_t>(mem.want.size()));
      EXPECT_EQ(std::vector<double>(r->data, r->data + r->count), mem.want) << mem.code;
    }
    ItemRequest fit{};
    fit.op = kItemOpLoad;
    fit.code = kMemberFitInfo;
    ASSERT_EQ(m->item_request(ctx, &fit), 0);
    EXPECT_EQ(ctx->model->fit_info->values[0], g.mse);
    EXPECT_EQ(ctx->model->fit_info->values[4], g.df_error);
  }
  store_close(in, kStoreKeep);
  ctx->by_vars = nullptr;
}

// Store-section requests on an engine without stores: the status of each
// code, and what each leaves behind.
TEST_F(StoreMethods, StoreSectionStatusesWithoutStores) {
  EngineContext* ctx = start_engine();
  store_test::bind_model(ctx, 2);
  struct Case {
    int32_t code;
    int32_t status;
  };
  // Outside 1..18: 2. Codes that read the input store: 2 without one. 2
  // (OutStoreInfo) without a store option: 2; 14 (write the Variables
  // section) without one writes nothing and gives 0. 4 (restart) without
  // statement processing: 3.
  const Case cases[] = {{0, 2},  {19, 2}, {-1, 2}, {1, 2},  {2, 2},  {3, 0},  {4, 3},
                        {5, 2},  {6, 2},  {7, 2},  {8, 2},  {9, 2},  {10, 2}, {11, 2},
                        {12, 2}, {13, 0}, {14, 0}, {15, 2}, {17, 0}, {18, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ctx->methods->store_section(ctx, c.code), c.status) << "code " << c.code;
  }
  EXPECT_EQ(ctx->model->out_store, nullptr);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StoreMethods, StoreSectionSeventeenResetsTheFitInformationWithoutAnyStore) {
  EngineContext* ctx = start_engine();
  FitInfoRecord* fit = ctx->model->fit_info;
  for (double& v : fit->values) v = 7.0;
  EXPECT_EQ(ctx->methods->store_section(ctx, 17), 0);
  EXPECT_TRUE(missing::is_missing(fit->values[0]));
  EXPECT_TRUE(missing::is_missing(fit->values[23]));
  EXPECT_EQ(fit->values[24], 1.0);
  // Without a fitted model: 2.
  EngineContext bare{};
  EXPECT_EQ(engine_store_section(&bare, 17), 2);
}

TEST_F(StoreMethods, CommitItemsWritesTheHeldMembersAndXpXYInsteadOfXpX) {
  set_options("store=slib.held");
  EngineContext* ctx = start_engine();
  store_test::bind_model(ctx, 2);
  // Held before the output store exists: copies the engine owns, not written.
  std::vector<double> b = {1.5, -2.0};
  std::vector<double> xpx = {4, 1, 3};
  std::vector<double> xpxy = {4, 1, 3, 7, 2, 9};
  std::vector<double> cov = {0.5, 0.1, 0.25};
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b.data(), 1), 0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpX, xpx.data(), 1), 0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpXY, xpxy.data(), 1), 0);
  // Referred to, not owned: commit leaves it to its owner.
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberCovariance, cov.data(), 0), 0);
  ASSERT_EQ(ctx->model->out_store, nullptr);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters)->written, 0);

  EXPECT_EQ(ctx->methods->commit_items(ctx), 0);
  ItemStoreHandle* out = ctx->model->out_store;
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->group_committed, 1);
  EXPECT_EQ(out->any_committed, 1);
  EXPECT_EQ(item_slot_for_kind(ctx, kMemberParameters)->written, 1);
  EXPECT_EQ(ctx->analysis, nullptr);  // the statement processing it began is ended
  EXPECT_TRUE(holds(ctx, kMemberParameters));
  EXPECT_TRUE(holds(ctx, kMemberXpXY));
  EXPECT_FALSE(holds(ctx, kMemberXpX));
  EXPECT_FALSE(holds(ctx, kMemberCovariance));
}

TEST_F(StoreMethods, CommitItemsOfAReadingProcedureOrWithoutAStoreOption) {
  EngineContext* ctx = start_engine();
  store_test::bind_model(ctx, 2);
  // No store option: no output store can be made.
  EXPECT_EQ(ctx->methods->commit_items(ctx), 3);
  EXPECT_EQ(ctx->model->out_store, nullptr);
  // A procedure that reads a stored model has nothing to commit, and no
  // output store is made for it even with a store option.
  set_options("store=slib.never");
  ItemStoreHandle input{};
  ctx->model->in_store = &input;
  EXPECT_EQ(ctx->methods->commit_items(ctx), 0);
  EXPECT_EQ(ctx->methods->save_full_model(ctx, ctx->model->design->model), 0);
  EXPECT_EQ(ctx->model->out_store, nullptr);
  ctx->model->in_store = nullptr;
  EXPECT_FALSE(fs::exists(dir_ / "never.qis"));
}

TEST_F(StoreMethods, SaveFullModelWritesTheFullModelOnce) {
  set_options("store=slib.full");
  EngineContext* ctx = start_engine();
  ModelDescription* model = store_test::bind_model(ctx, 2);
  EXPECT_EQ(ctx->methods->save_full_model(ctx, nullptr), 3);
  EXPECT_EQ(ctx->full_model_saved, 0);
  ASSERT_NE(ctx->model->out_store, nullptr);
  EXPECT_EQ(ctx->methods->save_full_model(ctx, model), 0);
  EXPECT_EQ(ctx->full_model_saved, 1);
  EXPECT_EQ(ctx->model->full_model, model);
  // The second call is answered by the flag: the model given is not kept.
  EXPECT_EQ(ctx->methods->save_full_model(ctx, nullptr), 0);
  EXPECT_EQ(ctx->model->full_model, model);
}

}  // namespace
