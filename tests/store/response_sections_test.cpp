// The response layout (QPOInfo) with the parameter names and labels, the
// posterior parameter samples (ParmSample), and what releasing a member makes
// statement processing forget.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/fit/fit_quantities.h"
#include "engine/methods.h"
#include "host/missing.h"
#include "store/analysis_state.h"
#include "store/store_io.h"
#include "tests/store/store_test_support.h"

namespace {

using kelvorin_test::HostFixture;
using store_test::Arena;
using store_test::bind_model;

class ResponseSections : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ctx = start_engine();
    arena = std::make_unique<Arena>(ctx->engine_pool);
    model = bind_model(ctx, 4, 2);
  }
  AnalysisState* new_analysis() {
    auto* as = arena->make<AnalysisState>();
    as->available = arena->make<uint8_t>(kAvailableFlagCount);
    as->model_description = model;
    as->parm_count = model->column_count;
    as->response_var = -1;
    as->response_levels = 1;
    ctx->analysis = as;
    return as;
  }
  char** texts(const std::vector<const char*>& v) {
    char** out = arena->make<char*>(static_cast<int64_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) out[i] = v[i] != nullptr ? arena->text(v[i]) : nullptr;
    return out;
  }
  static std::vector<std::string> strings(char** v, int32_t n) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(v[i] != nullptr ? v[i] : "<none>");
    return out;
  }
  // Writes one item with the given records into the BY-group directory.
  template <class Body>
  void write_raw(ItemStoreHandle* h, const char* name, Body body) {
    ASSERT_EQ(write_item(h->by_dir, name, body), 0) << name;
  }
  EngineContext* ctx = nullptr;
  std::unique_ptr<Arena> arena;
  ModelDescription* model = nullptr;
};

TEST_F(ResponseSections, ResponseLayoutNamesAndLabelsRoundTrip) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.QPOINFO");
  AnalysisState* as = new_analysis();
  as->response_var = 1;
  as->response_levels = 3;
  as->response_kind = 1;
  ctx->store_parm_names = 1;
  model->parm_names = texts({"Intercept", "A a1", nullptr, "x"});
  model->parm_labels = texts({"Int", "Level one", "", "Slope"});
  ASSERT_EQ(store_write_qpo_info(ctx), 0);

  store_test::reopen_for_reading(ctx, h);
  model->parm_names = model->parm_labels = nullptr;
  AnalysisState* back = new_analysis();
  back->response_var = 7;
  ASSERT_EQ(store_read_qpo_info(ctx), 0);
  EXPECT_EQ(ctx->read_store, h);
  EXPECT_EQ(back->response_var, 1);
  EXPECT_EQ(back->response_levels, 3);
  EXPECT_EQ(back->response_kind, 1);
  ASSERT_NE(model->parm_names, nullptr);
  ASSERT_NE(model->parm_labels, nullptr);
  // A missing name and an empty label are both stored with length 0 and read
  // back as missing.
  EXPECT_EQ(strings(model->parm_names, 4),
            (std::vector<std::string>{"Intercept", "A a1", "<none>", "x"}));
  EXPECT_EQ(strings(model->parm_labels, 4),
            (std::vector<std::string>{"Int", "Level one", "<none>", "Slope"}));
  EXPECT_EQ(back->stored_name_width, 9);
  EXPECT_EQ(back->use_parm_labels, 1);  // stored labels win over stored names
  EXPECT_EQ(back->use_parm_names, 0);
}

// Without stored names the names are made from message 505/408 for 1..n; they
// do not count as stored, so neither flag is set.
TEST_F(ResponseSections, MissingNamesAreMadeFromTheParameterNumbers) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.NONAMES");
  new_analysis();
  ASSERT_EQ(store_write_qpo_info(ctx), 0);  // names not asked for: none written
  store_test::reopen_for_reading(ctx, h);
  AnalysisState* as = new_analysis();
  ASSERT_EQ(store_read_qpo_info(ctx), 0);
  ASSERT_NE(model->parm_names, nullptr);
  EXPECT_EQ(strings(model->parm_names, 4),
            (std::vector<std::string>{"Parm1", "Parm2", "Parm3", "Parm4"}));
  EXPECT_EQ(model->parm_labels, nullptr);
  EXPECT_EQ(as->stored_name_width, 5);
  EXPECT_EQ(as->use_parm_names, 0);
  EXPECT_EQ(as->use_parm_labels, 0);
}

// Which flag the stored names and labels set: only when neither was set by
// the procedure's options.
TEST_F(ResponseSections, StoredNamesAndLabelsSetTheUseFlagsOnlyWhenNoneIsSet) {
  struct Case {
    bool names;
    bool labels;
    uint8_t preset_names;
    uint8_t preset_labels;
    uint8_t use_names;
    uint8_t use_labels;
  };
  const Case cases[] = {
      {true, false, 0, 0, 1, 0}, {true, true, 0, 0, 0, 1},  {false, true, 0, 0, 0, 1},
      {true, true, 1, 0, 1, 0},  {true, false, 0, 1, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "WORK.FLAGS" + std::to_string(n++);
    ctx->model->in_store = nullptr;
    ctx->read_store = nullptr;
    ItemStoreHandle* h = store_test::create_store(ctx, name.c_str());
    new_analysis();
    ctx->store_parm_names = 1;
    model->parm_names = c.names ? texts({"a", "b", "c", "d"}) : nullptr;
    model->parm_labels = c.labels ? texts({"A", "B", "C", "D"}) : nullptr;
    ASSERT_EQ(store_write_qpo_info(ctx), 0);
    store_test::reopen_for_reading(ctx, h);
    AnalysisState* as = new_analysis();
    as->use_parm_names = c.preset_names;
    as->use_parm_labels = c.preset_labels;
    ASSERT_EQ(store_read_qpo_info(ctx), 0);
    EXPECT_EQ(as->use_parm_names, c.use_names);
    EXPECT_EQ(as->use_parm_labels, c.use_labels);
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// A store without QPOInfo, or with a layout the writer cannot have made, is
// refused: 2, the layout left at its preset and the store's worst status
// raised.
TEST_F(ResponseSections, AMissingOrImpossibleResponseLayoutIsRefused) {
  struct Case {
    bool write;
    int32_t var, levels, kind;
  };
  const Case cases[] = {{false, 0, 0, 0}, {true, 1, 0, 0}, {true, 1, 2, 3}, {true, -2, 2, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "WORK.BADQPO" + std::to_string(n++);
    ctx->model->in_store = nullptr;
    ctx->read_store = nullptr;
    ItemStoreHandle* h = store_test::create_store(ctx, name.c_str());
    if (c.write) {
      write_raw(h, "QPOInfo", [&](StoreItem* item) {
        return wqItemStoreWrite(item, "iii", c.var, c.levels, c.kind);
      });
    }
    store_test::reopen_for_reading(ctx, h);
    h->quiet = 1;  // no status report; the result still says it
    AnalysisState* as = new_analysis();
    as->response_kind = 2;
    EXPECT_EQ(store_read_qpo_info(ctx), 2);
    EXPECT_EQ(as->response_var, -1);
    EXPECT_EQ(as->response_levels, 1);
    EXPECT_EQ(as->response_kind, 0);
    h->quiet = 0;
    h->worst_status = 0;
    // A layout no model has, or none at all, ends the step, naming the store
    // and QPOInfo: every group of a stored model keeps its layout.
    EXPECT_EQ(step_error([&] { store_read_qpo_info(ctx); }), kHostErrorStoreOrFile);
    const auto damaged = message_args(kMessageGroupEngine, kMsgStoredMemberDamaged);
    ASSERT_FALSE(damaged.empty());
    EXPECT_EQ(damaged.back()[1], "QPOInfo");
    EXPECT_GE(h->worst_status, kHostErrorStoreOrOption);
    ctx->worst_status = 0;
    wqItemStoreClose(h->root, kStoreCloseKeep);
    h->root = nullptr;
  }
}

// A stored name length below 0 is refused as damaged: the names are dropped
// and the labels not read.
TEST_F(ResponseSections, ANegativeOrHugeNameLengthDropsTheNames) {
  for (const int32_t length : {-5, int32_t{1} << 30}) {
    SCOPED_TRACE(length);
    ItemStoreHandle* h =
        store_test::create_store(ctx, length < 0 ? "WORK.NEGNAME" : "WORK.HUGENAME");
    write_raw(h, "QPOInfo",
              [](StoreItem* item) { return wqItemStoreWrite(item, "iii", -1, 1, 0); });
    write_raw(h, "ParmNames", [length](StoreItem* item) {
      int32_t s = wqItemStoreWrite(item, "*c", 1, "a");
      if (s == 0) s = wqItemStoreWrite(item, "i", length);
      return s;
    });
    write_raw(h, "ParmLabels",
              [](StoreItem* item) { return wqItemStoreWrite(item, "*c", 1, "L"); });
    store_test::reopen_for_reading(ctx, h);
    AnalysisState* as = new_analysis();
    ASSERT_EQ(store_read_qpo_info(ctx), 0);
    EXPECT_EQ(model->parm_names, nullptr);
    EXPECT_EQ(model->parm_labels, nullptr);
    EXPECT_EQ(ctx->names_pool, nullptr);
    EXPECT_EQ(as->use_parm_names, 0);
    EXPECT_EQ(as->use_parm_labels, 0);
  }
}

// --- ParmSample ----------------------------------------------------------------

struct Samples {
  std::vector<std::vector<double>> rows;
  int64_t fetches = 0;
};

int32_t fetch_sample(void* context, int64_t index, double* buffer) {
  auto* s = static_cast<Samples*>(context);
  ++s->fetches;
  if (index < 0 || index >= static_cast<int64_t>(s->rows.size())) return 0;
  std::copy(s->rows[index].begin(), s->rows[index].end(), buffer);
  return 1;
}

// Reads ParmSample back: the stored count and every record of n doubles.
std::vector<std::vector<double>> read_samples(ItemStoreHandle* h, int32_t n, int32_t* count) {
  std::vector<std::vector<double>> out;
  StoreItem* item = nullptr;
  EXPECT_EQ(st_open(h->by_dir, &item, "ParmSample", kStoreKindItem, kStoreAccessRead), 0);
  EXPECT_EQ(wqItemStoreRead(item, "l", count), 0);
  std::vector<double> row(static_cast<size_t>(n));
  while (st_read_doubles(h, item, row.data(), n) == 0) out.push_back(row);
  st_close(item, 0);
  return out;
}

// 10 samples of which 3 hold a missing value: 7 counted, 7 stored. For a
// cumulative response (5 parameters on 4 columns) every record holds the 5
// values a sample has.
TEST_F(ResponseSections, SamplesWithoutMissingValuesAreCountedAndStored) {
  struct Case {
    int32_t response_kind;
    int32_t levels;
    int32_t parm_count;
  };
  for (const Case& c : {Case{0, 1, 4}, Case{1, 3, 5}, Case{2, 3, 8}}) {
    SCOPED_TRACE(c.response_kind);
    const std::string name = "WORK.SAMPLES" + std::to_string(c.response_kind);
    ItemStoreHandle* h = store_test::create_store(ctx, name.c_str());
    AnalysisState* as = new_analysis();
    as->response_kind = c.response_kind;
    as->response_levels = c.levels;
    as->parm_count = c.parm_count;
    Samples s;
    for (int i = 0; i < 10; ++i) {
      std::vector<double> row;
      for (int j = 0; j < c.parm_count; ++j) row.push_back(i + 0.125 * j);
      s.rows.push_back(row);
    }
    // Missing values in the first, a middle and the last parameter.
    s.rows[2][0] = missing::ordinary();
    s.rows[5][c.parm_count / 2] = missing::letter('B');
    s.rows[9][c.parm_count - 1] = std::numeric_limits<double>::quiet_NaN();
    ctx->model->sample_fetch = &fetch_sample;
    ctx->model->sample_context = &s;
    ASSERT_EQ(store_write_parm_sample(ctx, nullptr), 0);
    EXPECT_EQ(as->samples_total, 10);
    EXPECT_EQ(as->samples_valid, 7);
    int32_t count = 0;
    const auto stored = read_samples(h, c.parm_count, &count);
    EXPECT_EQ(count, 7);
    std::vector<std::vector<double>> expected;
    for (int i : {0, 1, 3, 4, 6, 7, 8}) expected.push_back(s.rows[i]);
    EXPECT_EQ(stored, expected);
    ctx->model->out_store = nullptr;
    wqItemStoreClose(h->root, kStoreCloseKeep);
  }
  ctx->model->sample_fetch = nullptr;
}

// A count already made is not made again; a callback that then delivers more
// samples than were counted makes the stored count wrong and is refused with
// 5 and the worst status 1012. A count beyond the stored int32 is refused too.
TEST_F(ResponseSections, SampleCountsThatCannotBeStoredTrulyAreRefused) {
  ItemStoreHandle* h = store_test::create_store(ctx, "WORK.SAMPLECOUNT");
  AnalysisState* as = new_analysis();
  Samples s;
  for (int i = 0; i < 4; ++i) s.rows.push_back({1.0 * i, 2, 3, 4});
  ctx->model->sample_fetch = &fetch_sample;
  ctx->model->sample_context = &s;
  as->samples_total = 4;
  as->samples_valid = 4;
  ASSERT_EQ(store_write_parm_sample(ctx, nullptr), 0);
  EXPECT_EQ(s.fetches, 5);  // one pass only

  as->samples_total = 2;
  as->samples_valid = 2;
  EXPECT_EQ(store_write_parm_sample(ctx, nullptr), 5);
  EXPECT_EQ(h->worst_status, kHostErrorStoreOrOption);

  h->worst_status = 0;
  as->samples_total = 4;
  as->samples_valid = int64_t{1} << 32;
  EXPECT_EQ(store_write_parm_sample(ctx, nullptr), 5);
  EXPECT_EQ(h->worst_status, kHostErrorStoreOrOption);
  h->worst_status = 0;
  ctx->model->sample_fetch = nullptr;
}

// --- release item ------------------------------------------------------------

// Releasing a member clears its availability flag and its slot in the
// analysis state; other quantities stay.
TEST_F(ResponseSections, ReleasingAMemberMakesStatementProcessingForgetIt) {
  struct Case {
    int32_t code;
    int32_t flag;
    double* AnalysisState::*slot;
  };
  const Case cases[] = {
      {kMemberParameters, kFitParameters, &AnalysisState::parameters},
      {kMemberCovariance, kFitCovariance, &AnalysisState::covariance},
      {kMemberEffectMeans, kFitEffectMeans, &AnalysisState::effect_means},
      {kMemberContMeans, kFitContMeans, &AnalysisState::cont_means},
      {kMemberContMeansNM, kFitContMeansNM, &AnalysisState::cont_means_nm},
      {kMemberXpXI, kFitXpXI, &AnalysisState::xpxi},
      {kMemberHessian, kFitHessian, &AnalysisState::hessian},
      {kMemberXpXChol, kFitXpXChol, &AnalysisState::xpx_chol},
      {kMemberYMean, kFitYMean, &AnalysisState::ymean},
      {kMemberHermite, kFitHermite, nullptr},
      {kMemberFitInfo, kFitFitInfo, nullptr},
  };
  AnalysisState* as = new_analysis();
  double block[16] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::fill(as->available, as->available + kAvailableFlagCount, 1);
    for (const Case& d : cases) {
      if (d.slot != nullptr) as->*d.slot = block;
    }
    EXPECT_EQ(ctx->methods->release_item(ctx, c.code), 0);
    for (int32_t f = 0; f < kAvailableFlagCount; ++f) {
      EXPECT_EQ(as->available[f], f == c.flag ? 0 : 1) << "flag " << f;
    }
    for (const Case& d : cases) {
      if (d.slot != nullptr) {
        EXPECT_EQ(as->*d.slot == nullptr, d.code == c.code) << d.code;
      }
    }
  }
  // The per-parameter marks and the per-effect df are statement processing's
  // own arrays, which its preparation fills again: only their flags go. The
  // degrees-of-freedom data is forgotten.
  auto* df = arena->make<EffectDfRecord>();
  char marks[4] = {'1', '1', '1', '1'};
  df->parm_marks = marks;
  df->den_df = block;
  as->effect_df = df;
  KRSatInfo krsat{};
  as->krsat_info = &krsat;
  std::fill(as->available, as->available + kAvailableFlagCount, 1);
  ctx->methods->release_item(ctx, kMemberSweepDf);
  EXPECT_EQ(df->parm_marks, marks);
  EXPECT_EQ(df->den_df, block);
  EXPECT_EQ(as->available[kFitSweepDf], 0);
  ctx->methods->release_item(ctx, kMemberDenDF);
  EXPECT_EQ(df->den_df, block);
  EXPECT_EQ(as->available[kFitDenDF], 0);
  ctx->methods->release_item(ctx, kMemberKRSatInfo);
  EXPECT_EQ(as->krsat_info, nullptr);
  EXPECT_EQ(as->available[kFitKRSatInfo], 0);
  EXPECT_EQ(as->available[kFitXpX], 1);
}

// XpX and XpXY sharing one block: releasing either frees nothing and clears
// both flags and both slots; without sharing only the released one goes.
TEST_F(ResponseSections, ReleasingSharedCrossproductsForgetsBoth) {
  AnalysisState* as = new_analysis();
  std::vector<double> xpxy(15, 2.0);
  std::vector<double> other(10, 1.0);
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpXY, xpxy.data(), 0), 0);
    ASSERT_EQ(ctx->methods->put_item(ctx, kMemberXpX, shared ? xpxy.data() : other.data(), 0), 0);
    as->available[kFitXpX] = as->available[kFitXpXY] = 1;
    as->xpx = shared ? xpxy.data() : other.data();
    as->xpxy = xpxy.data();
    EXPECT_EQ(ctx->methods->release_item(ctx, kMemberXpX), 0);
    EXPECT_EQ(as->available[kFitXpX], 0);
    EXPECT_EQ(as->xpx, nullptr);
    EXPECT_EQ(as->available[kFitXpXY], shared ? 0 : 1);
    EXPECT_EQ(as->xpxy == nullptr, shared);
    // The member that keeps the block still refers to it.
    EXPECT_EQ(item_slot_for_kind(ctx, kMemberXpXY)->data, xpxy.data());
    ctx->methods->release_item(ctx, kMemberXpXY);
  }
}

}  // namespace
