// SCORE on a store that keeps several models per BY group, each in its own
// group directory with a label: every run of the scored data is scored once
// per stored model of its BY group, and _GROUP_ says which model scored the
// row. The store is written through the engine's method table the way a
// fitting procedure writes one model after another (item set, Variables
// section, members, commit); its members are R's (tests/reference/score/
// make_score_groups.R: mpg ~ wt + hp on mtcars by am, one model per vs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/output/item_set.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/item_store.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "host/store_records.h"
#include "qorhost/data/data_host.h"
#include "qorhost/messages.h"
#include "qorhost/program.h"
#include "scoring/score_by_groups.h"
#include "store/by_groups.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"
#include "tests/support/reference_data.h"
#include "tests/support/store_file.h"
#include "tests/support/stored_model.h"

namespace {

namespace fs = std::filesystem;

// The store section that writes the model's identification (its group
// directory) to the output store.
constexpr int32_t kSectionWriteVariables = 14;

// One stored model of the reference: am (its BY value), vs, R's members.
struct StoredFit {
  double vs = 0;
  kelvorin_test::LinearGroup fit;
};

// by_am_vs.ref in store order: am 0 vs 0, am 0 vs 1, am 1 vs 0, am 1 vs 1.
std::vector<StoredFit> read_fits() {
  const auto rows = kelvorin_test::read_reference_rows("score/by_am_vs.ref");
  std::vector<StoredFit> out;
  if (rows.size() != 28) {
    ADD_FAILURE() << "by_am_vs.ref has " << rows.size() << " rows";
    return out;
  }
  for (size_t g = 0; g < 4; ++g) {
    const auto* r = &rows[g * 7];
    out.push_back({r[0][1], {r[0][0], r[1][0], r[2][0], r[3][0], r[4], r[5], r[6]}});
  }
  return out;
}

// How a stored model identifies itself: the group column's name and value,
// and a label (which, when present, is the model's label).
struct GroupIdentity {
  const char* col_name;
  const char* col_entry;
  const char* label;
};

// One model of a BY group: its fit and how it identifies itself.
struct StoredModel {
  const StoredFit* fit;
  GroupIdentity id;
};

// Stores mpg ~ wt + hp in LIBRARY.MEMBER with BY am, one BY group per entry
// of by_groups (am 0, 1, ...) and in it one model per entry, each in its own
// group directory (the Variables section writes it before the members).
// Without by, the models of by_groups[0] are stored without BY groups.
void store_grouped_model(qor::Session& session, const std::string& library,
                         const std::string& library_dir, const std::string& member,
                         const std::vector<std::vector<StoredModel>>& by_groups, bool by = true) {
  std::vector<double> am;
  for (size_t b = 0; b < by_groups.size(); ++b) am.push_back(static_cast<double>(b));
  // The inputs enter the design as they are (as the host's fits code them).
  kelvorin_test::store_model_by_am(
      session, library, library_dir, member, am, by, kCodingNoStandardize,
      [&](EngineContext* ctx, size_t b) {
        EngineMethodTable* m = ctx->methods;
        for (const StoredModel& stored : by_groups[b]) {
          ASSERT_EQ(m->begin_item_set(ctx, 0), 0);
          ItemSet* set = ctx->item_set;
          ASSERT_NE(set, nullptr);
          const GroupIdentity& id = stored.id;
          if (id.col_name != nullptr) {
            std::strncpy(set->col_name, id.col_name, sizeof set->col_name - 1);
            set->col_entry = const_cast<char*>(id.col_entry);
            set->col_entry_length = static_cast<int32_t>(std::strlen(id.col_entry));
          }
          if (id.label != nullptr) {
            set->label = const_cast<char*>(id.label);
            set->label_length = static_cast<int32_t>(std::strlen(id.label));
          }
          ASSERT_EQ(m->store_section(ctx, kSectionWriteVariables), 0);
          kelvorin_test::put_linear_members(ctx, stored.fit->fit);
        }
      });
}

// The identities of the reference's two models of a BY group: the first by
// its group column, the second by its label (over its group column).
constexpr GroupIdentity kVs0{"vs", "0", nullptr};
constexpr GroupIdentity kVs1{"vs", "1", "straight engines"};

// What a run made of the reference rows of one stored model: the rows of
// BY group am scored by the model whose _GROUP_ is group.
enum class Fate {
  kScored,   // as R scored them
  kMissing,  // written with every statistic missing
  kAbsent,   // not written
};
struct RowFate {
  std::string am;
  std::string group;
  Fate fate;
  const char* label = nullptr;  // the _GROUP_ written, when not group
};

// Checks OUT= (scp.csv of dir) against score_groups_score.csv: the
// reference rows in their order, each scored as R scored it (1e-9) unless
// fates says otherwise. With identified unset the store keeps one unlabelled
// model per BY group (the "vs=0" fit): the rows of that model and the
// unmatched row are expected, without _GROUP_.
void expect_reference_rows(const std::string& dir, const std::vector<RowFate>& fates,
                           bool identified = true) {
  const kelvorin_test::TextTable ref = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/score/score_groups_score.csv");
  ASSERT_EQ(ref.rows.size(), 13u);
  const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir + "/scp.csv");
  ASSERT_EQ(t.column("_GROUP_") >= 0, identified);
  const auto cell = [](const auto& table, size_t i, const char* column) {
    return table.rows[i][static_cast<size_t>(table.column(column))];
  };
  size_t row = 0;
  for (size_t i = 0; i < ref.rows.size(); ++i) {
    const std::string& group = cell(ref, i, "Group");
    if (!identified && group != "vs=0" && !group.empty()) continue;
    RowFate fate{cell(ref, i, "am"), group, Fate::kScored};
    for (const RowFate& f : fates) {
      if (f.am == fate.am && f.group == fate.group) fate = f;
    }
    if (fate.fate == Fate::kAbsent) continue;
    SCOPED_TRACE("reference row " + std::to_string(i));
    ASSERT_LT(row, t.rows.size());
    EXPECT_EQ(cell(t, row, "car"), cell(ref, i, "car"));
    if (identified) {
      EXPECT_EQ(cell(t, row, "_GROUP_"), fate.label != nullptr ? fate.label : group);
    }
    for (const char* column : {"Predicted", "LCLM", "UCLM"}) {
      const std::string& text = cell(ref, i, column);
      const double got = t.number(row, column);
      if (text == "NA" || fate.fate == Fate::kMissing) {
        EXPECT_TRUE(std::isnan(got)) << column;
      } else {
        const double value = std::stod(text);
        EXPECT_LE(std::fabs(got - value), 1e-9 * std::max(1.0, std::fabs(value))) << column;
      }
    }
    ++row;
  }
  EXPECT_EQ(row, t.rows.size());
}

// SHOW PARAMETERS of the step, one table per BY group that showed its
// estimates: each gives the estimates of the model expected.
void expect_shown(qor::Session& session, const std::vector<const StoredFit*>& models) {
  const auto doc = kelvorin_test::captured_document(session);
  const auto tables = doc.tables("ParameterEstimates");
  ASSERT_EQ(tables.size(), models.size());
  for (size_t b = 0; b < models.size(); ++b) {
    const std::vector<double> shown = tables[b].numbers("Estimate");
    const std::vector<double>& want = models[b]->fit.estimate;
    ASSERT_EQ(shown.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_NEAR(shown[k], want[k], 1e-12 * std::fabs(want[k])) << "table " << b;
    }
  }
}

class ScoreByGroups : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qor::register_builtin_procedures();
    dir_ = kelvorin_test::fresh_directory(
        std::string("score_groups_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qor::assign_library(session(), "SLIB", dir_), "");
    fs::copy_file(std::string(KELVORIN_REFERENCE_DIR) + "/score/score_groups_data.csv",
                  dir_ + "/scored.csv", fs::copy_options::overwrite_existing);
  }
  // Scores the data with the store SLIB.member into SLIB.SCP (predictions
  // and confidence limits), then shows the estimates: the step's status.
  int score_with(const std::string& member) {
    return qor::run_program(session(), "proc qpo instore=slib." + member +
                                           ";\n"
                                           "  score data=slib.scored out=slib.scp predicted "
                                           "lclm uclm;\n  show parameters;\nrun;");
  }
  std::string dir_;
};

// The stored models of each BY group are told apart by their group
// directories: the first by its group column ("vs=0"), the second by its
// label ("straight engines", which wins over its group column). The scored
// data come in runs of am (0 0 | 1 1 1 | 2 | 0): each run is scored with the
// first model of its BY group, then again with each further one; the am = 2
// row matches no stored group and is written once with every statistic
// missing and a blank _GROUP_. Predictions and limits agree with R's
// predict(lm(mpg ~ wt + hp, subset = am == a & vs == v), interval =
// "confidence") to 1e-9. After the pass the store is back on the model the
// step is on: SHOW gives the first model of each BY group.
TEST_F(ScoreByGroups, EachRunIsScoredOncePerStoredModelOfItsByGroup) {
  const std::vector<StoredFit> fits = read_fits();
  ASSERT_EQ(fits.size(), 4u);
  const struct {
    const char* name;
    std::vector<std::vector<StoredModel>> by_groups;
    // Reference rows (am, group label) the layout has no model for.
    std::vector<std::pair<std::string, std::string>> absent;
  } cases[] = {
      {"two models in each BY group",
       {{{&fits[0], kVs0}, {&fits[1], kVs1}}, {{&fits[2], kVs0}, {&fits[3], kVs1}}},
       {}},
      // am 1 keeps one model: its run is read once, and the next run starts
      // again at the first model of its own BY group.
      {"two models, then one",
       {{{&fits[0], kVs0}, {&fits[1], kVs1}}, {{&fits[2], kVs0}}},
       {{"1", "straight engines"}}},
  };
  int store = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string member = "GRP" + std::to_string(++store);
    if (!session().in_step()) session().begin_step();
    store_grouped_model(session(), "SLIB", dir_, member, c.by_groups);
    session().end_step();
    session().begin_step();
    ASSERT_EQ(score_with(member), 0);
    std::vector<RowFate> fates;
    for (const auto& [am, group] : c.absent) fates.push_back({am, group, Fate::kAbsent});
    expect_reference_rows(dir_, fates);
    // SHOW after the pass: the first model of BY group am 0, then of am 1.
    expect_shown(session(), {c.by_groups[0][0].fit, c.by_groups[1][0].fit});
  }
}

// A store of two BY groups (am 0, am 1) of which parts were removed, scored
// as the first test scores the whole one.
struct DamagedStore {
  const char* name;
  bool identified;  // two labelled models per BY group, else one unlabelled
  std::vector<const char*> removed;
  std::vector<RowFate> fates;
  // Messages of the step: 505/70 (no estimates), 505/71 (no covariance),
  // 505/378 (cannot be scored), and whether the store reports a part that
  // does not exist.
  size_t no_estimates, no_covariance, cannot_score;
  bool part_missing;
  std::vector<size_t> shown;  // the fits SHOW gives, BY group by BY group
};

class ScoreDamagedByGroups : public ScoreByGroups {
 protected:
  void check(const std::vector<DamagedStore>& cases) {
    const std::vector<StoredFit> fits = read_fits();
    ASSERT_EQ(fits.size(), 4u);
    int store = 0;
    for (const DamagedStore& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string member = "dmg" + std::to_string(++store);
      if (!session().in_step()) session().begin_step();
      if (c.identified) {
        store_grouped_model(
            session(), "SLIB", dir_, member,
            {{{&fits[0], kVs0}, {&fits[1], kVs1}}, {{&fits[2], kVs0}, {&fits[3], kVs1}}});
      } else {
        constexpr GroupIdentity kNone{nullptr, nullptr, nullptr};
        store_grouped_model(session(), "SLIB", dir_, member,
                            {{{&fits[0], kNone}}, {{&fits[2], kNone}}});
      }
      session().end_step();
      for (const char* path : c.removed)
        kelvorin_test::remove_store_entry(dir_ + "/" + member + ".qis", path);
      const auto count = [&](int group, int number) { return message_args(group, number).size(); };
      const size_t estimates = count(kMessageGroupEngine, kMsgParametersMissing);
      const size_t covariance = count(kMessageGroupEngine, kMsgCovarianceMissing);
      const size_t unscored = count(kMessageGroupEngine, 378);
      const size_t statuses = count(qor::kGroupHost, qor::kMsgStatusReport);
      const size_t errors = log().error_count();
      session().begin_step();
      ASSERT_EQ(score_with(member), 0);
      EXPECT_EQ(log().error_count(), errors);
      EXPECT_EQ(count(kMessageGroupEngine, kMsgParametersMissing) - estimates, c.no_estimates);
      EXPECT_EQ(count(kMessageGroupEngine, kMsgCovarianceMissing) - covariance, c.no_covariance);
      EXPECT_EQ(count(kMessageGroupEngine, 378) - unscored, c.cannot_score);
      EXPECT_EQ(count(qor::kGroupHost, qor::kMsgStatusReport) > statuses, c.part_missing);
      expect_reference_rows(dir_, c.fates, c.identified);
      std::vector<const StoredFit*> shown;
      for (size_t f : c.shown) shown.push_back(&fits[f]);
      expect_shown(session(), shown);
    }
  }
};

// A stored model that lacks a quantity the statement needs (its estimates,
// or its covariance while limits are asked for) makes its load return 11:
// with several models per BY group the choice is made again, with the next
// stored group of the BY group, and that model's rows are not written (the
// step says why: 505/70 or 505/71, then 505/378, at each load). This holds
// for a further model of a run (the run is read again only for a model that
// loads, also at the end of the data: am 0's last run) and for the first
// model of a new run (am 1 starts with its second model). When no stored
// group of a BY group loads, the search ends with the groups the store
// holds and the run is written once with missing statistics and a blank
// _GROUP_. With one unlabelled model per BY group nothing is chosen: its
// rows are written with missing statistics. The other groups are scored as
// R scores them; after the pass the step is back on its own BY group (SHOW).
TEST_F(ScoreDamagedByGroups, AModelLackingAQuantityIsPassedOverForTheNextStoredGroup) {
  check({
      {"am 0's second model has no estimates",
       true,
       {"By.1/Model/Group2/FitInfo/Parameters"},
       {{"0", "straight engines", Fate::kAbsent}},
       2,
       0,
       2,
       false,
       {0, 2}},
      {"am 1's first model has no covariance",
       true,
       {"By.2/Model/Group1/FitInfo/Covariance"},
       {{"1", "vs=0", Fate::kAbsent}},
       0,
       1,
       1,
       false,
       {0, 2}},
      // SHOW has no estimates to show for am 1 either.
      {"no model of am 1 has estimates",
       true,
       {"By.2/Model/Group1/FitInfo/Parameters", "By.2/Model/Group2/FitInfo/Parameters"},
       {{"1", "vs=0", Fate::kMissing, ""}, {"1", "straight engines", Fate::kAbsent}},
       2,
       0,
       2,
       false,
       {0}},
      // The step's run in BY group am 0 fails on the missing estimates; its
      // run in am 1 makes the pass, which loads am 0 once per run of it.
      {"am 0's one model has no estimates",
       false,
       {"By.1/Model/Group1/FitInfo/Parameters"},
       {{"0", "vs=0", Fate::kMissing}},
       3,
       0,
       3,
       false,
       {2}},
  });
}

// A stored BY group whose model cannot be read (its "Model" directory is
// gone): each of its stored groups is still tried, and the rows of each are
// written with missing statistics under that group's _GROUP_; the store
// warns that a part of it does not exist, the step ends without an error,
// every other BY group is scored as R scores it, and the step is back on
// its own BY group after the pass (SHOW; a BY group without a model shows
// nothing). Whether the unreadable group is the step's own or another.
TEST_F(ScoreDamagedByGroups, AByGroupWhoseModelCannotBeReadIsWrittenWithMissingStatistics) {
  check({
      // The step's run in am 0 has no model and runs no statement: the pass
      // is made in am 1.
      {"am 0 has no model",
       true,
       {"By.1/Model"},
       {{"0", "vs=0", Fate::kMissing}, {"0", "straight engines", Fate::kMissing}},
       0,
       0,
       0,
       true,
       {2}},
      {"am 1 has no model",
       true,
       {"By.2/Model"},
       {{"1", "vs=0", Fate::kMissing}, {"1", "straight engines", Fate::kMissing}},
       0,
       0,
       0,
       true,
       {0}},
      {"am 1's one model cannot be read",
       false,
       {"By.2/Model"},
       {{"1", "vs=0", Fate::kMissing}},
       0,
       0,
       0,
       true,
       {0}},
  });
}

// Without BY groups the step reads the store's first model ("Group1") and
// scores every row with it; _GROUP_ is that model's identification, given
// once for the pass. Against R's predictions of the am 0, vs 0 fit, 1e-9.
TEST_F(ScoreByGroups, WithoutByGroupsTheFirstStoredModelScoresEveryRow) {
  const std::vector<StoredFit> fits = read_fits();
  ASSERT_EQ(fits.size(), 4u);
  store_grouped_model(session(), "SLIB", dir_, "FLATG", {{{&fits[0], kVs0}, {&fits[1], kVs1}}},
                      false);
  session().end_step();
  session().begin_step();
  ASSERT_EQ(qor::run_program(session(),
                             "proc qpo instore=slib.flatg;\n"
                             "  score data=slib.scored out=slib.flp predicted lclm uclm;\nrun;"),
            0);
  const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(dir_ + "/flp.csv");
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/score_groups_flat.csv");
  ASSERT_EQ(ref.rows.size(), 7u);
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  ASSERT_GE(t.column("_GROUP_"), 0);
  for (size_t i = 0; i < ref.rows.size(); ++i) {
    EXPECT_EQ(t.rows[i][static_cast<size_t>(t.column("_GROUP_"))], "vs=0") << "row " << i;
    for (const char* column : {"Predicted", "LCLM", "UCLM"}) {
      const double want = ref.rows[i][static_cast<size_t>(ref.column(column))];
      EXPECT_LE(std::fabs(t.number(i, column) - want), 1e-9 * std::max(1.0, std::fabs(want)))
          << column << " row " << i;
    }
  }
}

// The _GROUP_ value: from the store, a model's "Label", else its "ColName"
// "=" "ColEntry", blank when its group directory holds neither, 10 when the
// group or BY directory does not exist; from the item set (no store), its
// group column's name "=" value, else its label. Blank-filled and cut to
// the buffer; without a buffer nothing is touched. The room the output gives
// _GROUP_ is the longest stored label.
TEST_F(ScoreByGroups, GroupLabelsFromTheStoreOrTheItemSet) {
  const std::vector<StoredFit> fits = read_fits();
  ASSERT_EQ(fits.size(), 4u);
  constexpr GroupIdentity kNone{nullptr, nullptr, nullptr};
  store_grouped_model(
      session(), "SLIB", dir_, "LBL",
      {{{&fits[0], kVs0}, {&fits[1], kVs1}, {&fits[1], kNone}}, {{&fits[2], kVs0}}});
  session().end_step();
  session().begin_step();
  StoreItem* root = nullptr;
  StoreOpenInfo info{};
  ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.LBL", 8, nullptr, kStoreKindRoot,
                            kStoreAccessRead, &info),
            0);
  char scratch[256];
  ItemStoreHandle in{};
  in.root = root;
  in.scratch = scratch;
  in.scratch_size = sizeof scratch;
  in.by_var_count = 1;
  EXPECT_EQ(store_read_group_label_length(&in), 16);  // "straight engines"

  char buffer[24];
  const auto fill = [&](int32_t width, const ItemSet* set, ItemStoreHandle* store) {
    std::memset(buffer, '#', sizeof buffer);
    ScoreStatementIo io{};
    io.group_text = buffer;
    io.group_length = width;
    const int32_t status = fill_by_group_labels(&io, set, store);
    return std::make_pair(status, std::string(buffer, static_cast<size_t>(width)));
  };
  const auto padded = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  const struct {
    int32_t by, group, width, status;
    const char* text;
  } stored[] = {
      {1, 1, 20, 0, "vs=0"},    {1, 2, 20, 0, "straight engines"},
      {1, 3, 20, 0, ""},        {1, 4, 20, 10, ""},
      {2, 1, 20, 0, "vs=0"},    {3, 1, 20, 10, ""},
      {1, 2, 8, 0, "straight"},
  };
  for (const auto& c : stored) {
    SCOPED_TRACE("By." + std::to_string(c.by) + " Group" + std::to_string(c.group));
    in.by_number = c.by;
    in.group_number = c.group;
    const auto [status, text] = fill(c.width, nullptr, &in);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, padded(c.text, static_cast<size_t>(c.width)));
    EXPECT_EQ(in.by_dir, nullptr);  // what it opened it closed
  }
  wqItemStoreClose(root, kStoreCloseItem);

  char entry[] = "M1";
  char label[] = "first fit";
  const struct {
    const char* col_name;
    char* col_entry;
    char* label;
    const char* text;
  } sets[] = {
      {"Model", entry, nullptr, "Model=M1"},
      {nullptr, nullptr, label, "first fit"},
      {"Model", entry, label, "Model=M1"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : sets) {
    SCOPED_TRACE(c.text);
    ItemSet set{};
    if (c.col_name != nullptr) {
      std::strncpy(set.col_name, c.col_name, sizeof set.col_name - 1);
      set.col_entry = c.col_entry;
      set.col_entry_length = static_cast<int32_t>(std::strlen(c.col_entry));
    }
    if (c.label != nullptr) {
      set.label = c.label;
      set.label_length = static_cast<int32_t>(std::strlen(c.label));
    }
    EXPECT_EQ(fill(12, &set, nullptr), std::make_pair(0, padded(c.text, 12)));
  }
  // No buffer: nothing to fill.
  ScoreStatementIo io{};
  EXPECT_EQ(fill_by_group_labels(&io, nullptr, nullptr), 0);
}

// A store that has no stored BY group ("By.%d") gives an empty tree: on
// data that carry the BY variable every observation is written with every
// statistic missing, and the pass is done. A QPO step never runs statements
// on such a store (it has no group to read): the builder's fit (lmer's
// sleepstudy fixed effects), stored without BY groups, is given that store
// as its input store and Subject as its BY variable.
TEST_F(ScoreByGroups, AStoreWithoutByGroupsMatchesNoObservation) {
  using namespace kelvorin_test;
  const FittedModelFixture f = load_fitted_model(PostfitFit::kMixedDenDF);
  // The model stored without BY groups.
  BuildRequest store_request;
  store_request.store = "slib.flat";
  ASSERT_EQ(build_fitted_model(session(), f, store_request, [](EngineContext*) {}), 0);
  if (!session().in_step()) session().begin_step();
  BuildRequest request;
  request.statements = "score data=pfdata.sleepstudy_data out=slib.none predicted lclm;";
  int status = -1;
  int second = -1;
  const int failed = build_fitted_model(session(), f, request, [&](EngineContext* ctx) {
    StoreItem* root = nullptr;
    StoreOpenInfo info{};
    ASSERT_EQ(wqItemStoreOpen(nullptr, &root, "SLIB.FLAT", 9, nullptr, kStoreKindRoot,
                              kStoreAccessRead, &info),
              0);
    HostDataSet* scored = nullptr;
    ASSERT_EQ(wqDataSetOpen(&scored, "PFDATA", 6, "SLEEPSTUDY_DATA", 15, 0), 0);
    int32_t number = 0;
    ASSERT_EQ(wqVarFind(scored, "Subject", 7, &number, 0), 0);
    VariableDescriptor subject{};
    ASSERT_EQ(wqVarDescribe(scored, number, &subject), 0);
    VariableDescriptor* by[] = {&subject};
    char scratch[256];
    ItemStoreHandle in{};
    in.root = root;
    in.scratch = scratch;
    in.scratch_size = sizeof scratch;
    // Named and selected as a reading procedure makes its handle.
    std::memcpy(in.library, "SLIB    ", 8);
    std::memcpy(in.member, "FLAT", 4);
    in.member_length = 4;
    std::memcpy(in.full_name, "SLIB.FLAT", 9);
    in.name_length = 9;
    std::memset(in.selected, 0xFF, sizeof in.selected);
    in.selected[0] &= 0x7F;
    in.open_mode = kStoreAccessRead;
    in.model_instance = 1;
    in.by_dir = root;  // a store without BY variables is its own BY group
    ctx->by_var_count = 1;
    ctx->by_vars = by;
    store_alloc_by_buffers(ctx);
    ctx->model->in_store = &in;
    status = ctx->methods->run_statements(ctx, nullptr);
    // The pass scored every BY group there is: the next run is skipped.
    second = ctx->methods->run_statements(ctx, nullptr);
    ctx->model->in_store = nullptr;
    ctx->by_var_count = 0;
    ctx->by_vars = nullptr;
    wqDataSetClose(scored, 0);
    wqItemStoreClose(root, kStoreCloseItem);
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(second, 11);
  const CsvTable t = read_csv_table(dir_ + "/none.csv");
  ASSERT_EQ(t.rows.size(), 180u);  // sleepstudy's rows, once each
  for (size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_TRUE(std::isnan(t.number(i, "Predicted"))) << "row " << i;
    EXPECT_TRUE(std::isnan(t.number(i, "LCLM"))) << "row " << i;
  }
}

}  // namespace
