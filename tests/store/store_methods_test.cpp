// The store methods of the method table: store-section requests one by one,
// commit items, save full model; and a model stored through the method table
// from members R computed, read back by a QPO step whose SHOW statement
// describes the store.
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "host/datasets.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/host_objects.h"
#include "qorhost/output/output_system.h"
#include "qorhost/parser/statement_parser.h"
#include "qorhost/step.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "store/show/show_work.h"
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
  EXPECT_EQ(program.column("Descr").width, 60);  // no SHOW statement gives a width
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
  EXPECT_NEAR(std::stod(rows["Error Variance"]), first.mse, 5e-6 * first.mse);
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
  ItemStoreHandle* in = store_test::open_input_store(ctx, "SLIB.FIT", 1);
  ASSERT_NE(in, nullptr);
  VariableDescriptor am{};
  am.name = "am";
  am.name_length = 2;
  am.type = kVarNumeric;
  am.length = 8;
  am.display_width = 12;
  VariableDescriptor* vars[1] = {&am};
  ctx->by_var_count = 1;
  ctx->by_vars = vars;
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

// A model whose store would hold neither the Hermite basis nor anything to
// derive it from gets the basis from the fit-quantity provider, swept from
// the crossproducts the procedure handed over without giving them away.
TEST_F(StoreMethods, CommitItemsStoresTheHermiteBasisWhenTheStoreCouldNotDeriveIt) {
  set_options("store=slib.hermite");
  EngineContext* ctx = start_engine();
  store_test::bind_model(ctx, 2);
  std::vector<double> xpx = {4, 1, 3};  // packed lower triangle, full rank
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpX, xpx.data(), 0), 0);
  EXPECT_EQ(ctx->methods->commit_items(ctx), 0);
  EXPECT_FALSE(holds(ctx, kMemberXpX));  // the procedure's own block
  ASSERT_TRUE(holds(ctx, kMemberHermite));
  ItemRequest load{};
  load.op = kItemOpLoad;
  load.code = kMemberHermite;
  ASSERT_EQ(ctx->methods->item_request(ctx, &load), 0);
  const ItemRecord* r = item_slot_for_kind(ctx, kMemberHermite);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->count, 4);
  // Of a full-rank X'X the basis is the identity.
  EXPECT_EQ(std::vector<double>(r->data, r->data + 4), (std::vector<double>{1, 0, 0, 1}));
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

// A store of BY groups without models, from a data set whose one BY
// variable takes the values given, in that order.
// With more BY variables given, every one takes the group's value.
void write_by_store(StoreMethods* t, EngineContext* ctx, const fs::path& dir,
                    const std::vector<std::string>& values,
                    const std::vector<std::string>& by = {"name"}) {
  {
    std::ofstream csv(dir / "names.csv");
    for (size_t k = 0; k < by.size(); ++k) csv << (k > 0 ? "," : "") << by[k];
    csv << "\n";
    for (const std::string& v : values) {
      for (size_t k = 0; k < by.size(); ++k) csv << (k > 0 ? "," : "") << v;
      csv << "\n";
    }
  }
  HostDataSet* ds = nullptr;
  ASSERT_EQ(wqDataSetOpen(&ds, "SLIB", 4, "NAMES", 5, 0), 0);
  qor::set_by_variables(reinterpret_cast<qor::DataSetObject*>(ds), by);
  for (auto* o = static_cast<StatementOption*>(host_main_task()->procedure_options); o != nullptr;
       o = o->next) {
    if (std::memcmp(o->name, "DATA ", 5) == 0) o->values->entry[1].data_set = ds;
  }
  ASSERT_EQ(ctx->methods->open_stores(ctx, 1, 0), 0);
  ReadControl control{ds, nullptr, nullptr, 0, kReadOpStart};
  ASSERT_EQ(qor::data_cursor_control(&control), 0);
  for (size_t g = 0; g < values.size(); ++g) {
    if (g > 0) {
      control.operation = kReadOpGoOn;
      ASSERT_EQ(qor::data_cursor_control(&control), 0);
    }
    control.operation = kReadOpNext;
    ASSERT_EQ(qor::data_cursor_read(&control), 0);
    ASSERT_EQ(ctx->methods->next_by_group(ctx), 0);
    ctx->model->out_store->any_committed = 1;
  }
  ASSERT_EQ(store_close(ctx->model->out_store, kStoreKeep), 0);
  ctx->model->out_store = nullptr;
  (void)t;
}

// Every stored BY group is a row; a column is as wide as the longest value
// of any group (not only the last one read).
TEST_F(StoreMethods, ByVarInfoListsEveryStoredGroupInColumnsWideEnoughForEachValue) {
  set_options("data=slib.names store=slib.bynames");
  EngineContext* ctx = start_engine();
  write_by_store(this, ctx, dir_, {"Alexandrina", "Bo", "Cy"});
  session().end_step();
  session().begin_step();
  qor::register_builtin_procedures();
  EXPECT_EQ(qor::run_program(session(), "proc qpo instore=slib.bynames; show; run;"), 0);
  const auto doc = captured_document(session());
  const TableView by = doc.table("ByVarInfo");
  EXPECT_EQ(by.numbers("Index"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(by.texts("name"), (std::vector<std::string>{"Alexandrina", "Bo", "Cy"}));
  EXPECT_GE(by.column("name").width, 11);
  // Every group lacks a model: noted once each, after the table.
  EXPECT_EQ(log().find(kMessageGroupEngine, 431).size(), 3u);
}

TEST_F(StoreMethods, ByVarInfoOfAStoreWithoutByVariablesIsANote) {
  const auto groups = kelvorin_test::read_by_am_reference();
  ASSERT_EQ(groups.size(), 2u);
  kelvorin_test::store_linear_model(session(), "SLIB", dir_.string(), "PLAIN", groups, false);
  session().end_step();
  session().begin_step();
  qor::register_builtin_procedures();
  EXPECT_EQ(qor::run_program(session(),
                             "proc qpo instore=slib.plain; show program(width=40); "
                             "show program(width=80); run;"),
            0);
  const auto doc = captured_document(session());
  EXPECT_FALSE(doc.has_table("ByVarInfo"));
  // The widest listing any SHOW statement asks for.
  EXPECT_EQ(doc.table("Program").column("Descr").width, 80);
  EXPECT_EQ(doc.table("Program").texts("Descr").back(), "run;");
  auto rows = info_rows(doc.table("InStoreInfo"));
  EXPECT_EQ(rows.count("BY Variables"), 0u);
  EXPECT_EQ(rows["Model Effects"], "wt hp");

  // Asked for directly, the BY-variable table of that store is a note.
  session().begin_step();
  EngineContext* ctx = start_engine();
  ctx->caller->output = session().output().procedure_object();
  store_test::Arena a(ctx->engine_pool);
  auto* in = a.make<ItemStoreHandle>();
  std::strcpy(in->full_name, "SLIB.PLAIN");
  in->name_length = 10;
  in->scratch = a.make<char>(1024);
  in->scratch_size = 1024;
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  ctx->model->in_store = in;
  EXPECT_EQ(ctx->methods->store_section(ctx, 10), 0);
  ASSERT_EQ(message_args(kMessageGroupEngine, 819).size(), 1u);
  EXPECT_EQ(message_args(kMessageGroupEngine, 819)[0][0], "SLIB.PLAIN");
  EXPECT_EQ(ctx->by_group_noted, 1);
  store_close(in, kStoreKeep);
  ctx->model->in_store = nullptr;
}

// Thirty BY variables of eight characters: the list stops after eleven names.
TEST_F(StoreMethods, InStoreInfoCutsALongListOfByVariables) {
  set_options("data=slib.names store=slib.manyby");
  EngineContext* ctx = start_engine();
  std::vector<std::string> by;
  for (int k = 1; k <= 30; ++k)
    by.push_back("byvar_" + std::string(k < 10 ? "0" : "") + std::to_string(k));
  write_by_store(this, ctx, dir_, {"1"}, by);
  ctx->caller->output = session().output().procedure_object();
  store_test::Arena a(ctx->engine_pool);
  auto* in = a.make<ItemStoreHandle>();
  std::strcpy(in->full_name, "SLIB.MANYBY");
  in->name_length = 11;
  in->scratch = a.make<char>(1024);
  in->scratch_size = 1024;
  ASSERT_EQ(store_open(in, kStoreModeRead), 0);
  ctx->model->in_store = in;
  EXPECT_EQ(ctx->methods->store_section(ctx, 1), 0);
  std::string want;
  for (int k = 0; k < 11; ++k) want += by[static_cast<size_t>(k)] + " ";
  want += "...";
  EXPECT_EQ(info_rows(captured_document(session()).table("InStoreInfo"))["BY Variables"], want);
  store_close(in, kStoreKeep);
  ctx->model->in_store = nullptr;
}

// A fitting procedure describes the store it writes.
TEST_F(StoreMethods, OutStoreInfoDescribesTheStoreBeingWritten) {
  set_options("store=slib.out");
  EngineContext* ctx = start_engine();
  ctx->caller->output = session().output().procedure_object();
  store_test::bind_model(ctx, 2);
  std::vector<double> b = {1.5, -2.0};
  ASSERT_EQ(ctx->methods->open_stores(ctx, -1, 0), 0);
  ASSERT_EQ(ctx->methods->put_item(ctx, kMemberParameters, b.data(), 1), 0);
  EXPECT_EQ(ctx->methods->store_section(ctx, 2), 0);
  auto rows = info_rows(captured_document(session()).table("OutStoreInfo"));
  EXPECT_EQ(rows["Item Store"], "SLIB.OUT");
  EXPECT_EQ(rows.count("Data Set Created From"), 0u);
}

// Classification variables are described with their levels; a list longer
// than 100 characters ends in "...", and the table shows at most 41
// characters of a column.
TEST_F(StoreMethods, InStoreInfoListsClassificationVariablesWithTheirLevels) {
  EngineContext* ctx = start_engine();
  ctx->caller->output = session().output().procedure_object();
  store_test::Arena a(ctx->engine_pool);
  auto* m = a.make<ModelDescription>();
  m->class_var_count = 2;
  m->class_vars = a.make<ModelVariable>(2);
  const std::vector<std::vector<std::string>> levels = {
      {"x", "yy", "z"}, [] {
        std::vector<std::string> v;
        for (int i = 1; i <= 20; ++i)
          v.push_back("level0" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        return v;
      }()};
  const char* names[2] = {"A", "B"};
  for (int k = 0; k < 2; ++k) {
    ModelVariable& v = m->class_vars[k];
    auto* d = a.make<VariableDescriptor>();
    d->name = names[k];
    d->name_length = 1;
    d->type = kVarCharacter;
    d->length = 8;
    d->display_width = 8;
    v.descriptor = d;
    v.level_count = static_cast<int32_t>(levels[k].size());
    v.format_width = 8;
    v.level_texts = a.make<char*>(v.level_count);
    for (int32_t l = 0; l < v.level_count; ++l) {
      v.level_texts[l] = a.make<char>(8);
      std::memset(v.level_texts[l], ' ', 8);
      std::memcpy(v.level_texts[l], levels[k][static_cast<size_t>(l)].data(),
                  levels[k][static_cast<size_t>(l)].size());
    }
  }
  auto* design = a.make<DesignState>();
  design->model = m;
  ctx->model->design = design;
  ItemStoreHandle* h = store_test::create_store(ctx, "SLIB.CLASSES");
  ItemRequest w{};
  w.op = kItemOpWrite;
  w.code = kMemberClassVars;
  ASSERT_EQ(store_write_member(ctx, &w), 0);
  store_test::reopen_for_reading(ctx, h);
  EXPECT_EQ(ctx->methods->store_section(ctx, 1), 0);
  const TableView t = captured_document(session()).table("InStoreInfo");
  std::vector<std::pair<std::string, std::string>> rows;
  for (size_t r = 0; r < t.row_count(); ++r)
    rows.emplace_back(t.text(r, "Descr"), t.text(r, "Value"));
  // The levels row's description is indented under the variable's value.
  const std::string levels_descr = std::string(13, ' ') + "Levels";
  std::string b_levels;
  for (int i = 1; i <= 11; ++i) b_levels += levels[1][static_cast<size_t>(i - 1)] + " ";
  b_levels += "...";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Item Store", "SLIB.CLASSES"},
      {"Classification Variable A", "3 levels of A"},
      {levels_descr, "x yy z"},
      {"Classification Variable B", "20 levels of B"},
      {levels_descr, b_levels}};
  ASSERT_EQ(rows.size(), want.size());
  for (size_t r = 0; r < want.size(); ++r) {
    // Values are shown without their trailing blank.
    EXPECT_EQ(rows[r].first, want[r].first) << r;
    EXPECT_EQ(rows[r].second.substr(0, want[r].second.size()), want[r].second) << r;
  }
  // The columns are shown as wide as their longest text, up to 41
  // characters: the descriptions' 25; the values' at the cap, B's levels
  // being longer.
  ASSERT_GT(b_levels.size(), 41u);
  ASSERT_NE(t.dynamic("leftwidth"), nullptr);
  ASSERT_NE(t.dynamic("rightwidth"), nullptr);
  EXPECT_EQ(t.dynamic("leftwidth")->as_number(), 25);
  EXPECT_EQ(t.dynamic("rightwidth")->as_number(), 41);
  store_close(h, kStoreKeep);
  ctx->model->in_store = nullptr;
  ctx->read_store = nullptr;
}

// A Program member whose counts the records do not bear out ends the step
// (1020) with 505/15 naming the store and "Program", and lists nothing (the
// listing used to stop silently at the first line past the stored longest
// length, so a damaged store read as a shorter program); a sound member
// lists its lines; a store without the member lists nothing, with a note
// only when the caller did not ask for all.
TEST_F(StoreMethods, ProgramListingOfADamagedOrMissingProgramMember) {
  EngineContext* ctx = start_engine();
  ctx->caller->output = session().output().procedure_object();
  std::memcpy(ctx->caller->path_prefix, "QPO", 3);
  ctx->caller->path_prefix_length = 3;
  std::memcpy(ctx->caller->procedure_name, "QPO", 3);
  ctx->caller->procedure_name_length = 3;
  store_test::bind_model(ctx, 1);
  const std::string long_line(40, 'x');
  struct Case {
    const char* store;
    int32_t count, longest;
    std::vector<std::string> lines;
    bool sound;
  };
  const std::vector<Case> cases{
      {"SLIB.PROG", 3, 40, {" abc", long_line, "run;"}, true},
      {"SLIB.LONGER", 3, 5, {" abc", long_line, "run;"}, false},  // longest 5, a line of 40
      {"SLIB.FEWER", 1000000, 4, {" abc", "run;"}, false},
      {"SLIB.NEGATIVE", -1, 4, {" abc"}, false},
      {"SLIB.PASTANY", 1, 40000, {" abc"}, false},
  };
  size_t tables_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    ItemStoreHandle* h = store_test::create_store(ctx, c.store);
    void* item = nullptr;
    ASSERT_EQ(wqItemStoreOpen(h->root, &item, "Program", 7, nullptr, kStoreKindItem,
                              kStoreAccessWrite, nullptr),
              0);
    EXPECT_EQ(wqItemStoreWrite(item, "i", c.count), 0);
    EXPECT_EQ(wqItemStoreWrite(item, "i", c.longest), 0);
    for (const std::string& line : c.lines) {
      EXPECT_EQ(wqItemStoreWrite(item, "*b", static_cast<int32_t>(line.size()), line.data()), 0);
    }
    EXPECT_EQ(wqItemStoreClose(item, kStoreCloseItem), 0);
    store_test::reopen_for_reading(ctx, h);
    const size_t damaged_before = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged).size();
    const int error = step_error([&] { ctx->methods->store_section(ctx, 13); });
    const auto tables = captured_document(session()).tables("Program");
    if (c.sound) {
      EXPECT_EQ(error, 0);
      ASSERT_EQ(tables.size(), tables_before + 1);
      EXPECT_EQ(tables.back().texts("Descr").front(), "proc abc");
    } else {
      EXPECT_EQ(error, kHostErrorStoreOrFile);
      EXPECT_EQ(tables.size(), tables_before);
      const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
      ASSERT_EQ(damaged.size(), damaged_before + 1);
      EXPECT_EQ(damaged.back()[0], c.store);
      EXPECT_EQ(damaged.back()[1], "Program");
    }
    tables_before = tables.size();
    store_close(h, kStoreKeep);
    ctx->model->in_store = nullptr;
    ctx->read_store = nullptr;
  }

  ItemStoreHandle* h = store_test::create_store(ctx, "SLIB.NOPROG");
  store_test::reopen_for_reading(ctx, h);
  EXPECT_EQ(ctx->methods->store_section(ctx, 13), 0);
  ShowWork work{};
  work.program_width = 60;
  EXPECT_EQ(show_emit_store_info(ctx, nullptr, &work), 0);
  EXPECT_EQ(captured_document(session()).tables("Program").size(), tables_before);  // none more
  // Only the call without all notes the missing member.
  ASSERT_EQ(message_args(kMessageGroupEngine, 429).size(), 1u);
  EXPECT_EQ(message_args(kMessageGroupEngine, 429)[0][0], "SLIB.NOPROG");
  store_close(h, kStoreKeep);
  ctx->model->in_store = nullptr;
  ctx->read_store = nullptr;
}

}  // namespace
