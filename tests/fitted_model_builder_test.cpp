// The fitted-model builder hands the engine R's fits through the method
// table: every member comes back bit for bit, from the engine that holds it
// (its item slots and the fit quantities statements read) and from the item
// store it wrote, read back by a reading procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fit/fit_quantities.h"
#include "host/item_records.h"
#include "host/services.h"
#include "posterior/mcmc_summary.h"
#include "qorhost/data/data_host.h"
#include "qorhost/procs/engine_procedure.h"
#include "store/analysis_state.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "store/store_io.h"
#include "tests/store/store_test_support.h"
#include "tests/support/command.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::FittedModelFixture;
using kelvorin_test::PostfitFit;

// Whether n doubles at p have the bits of the vector.
::testing::AssertionResult same_bits(const double* p, int64_t n, const std::vector<double>& want) {
  if (p == nullptr) return ::testing::AssertionFailure() << "no data";
  if (n != static_cast<int64_t>(want.size())) {
    return ::testing::AssertionFailure() << n << " values, " << want.size() << " handed";
  }
  for (int64_t i = 0; i < n; ++i) {
    if (std::memcmp(&p[i], &want[static_cast<size_t>(i)], sizeof(double)) != 0) {
      return ::testing::AssertionFailure()
             << "value " << i << ": " << p[i] << " against " << want[static_cast<size_t>(i)];
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_record(const ItemRecord* r, const std::vector<double>& want) {
  if (r == nullptr) return ::testing::AssertionFailure() << "no record";
  return same_bits(r->data, r->count, want);
}

// The KRSatInfo record holds the fixture's data: sizes, method, W, the first
// and second derivatives, and the covariance block in front of the work
// areas.
void expect_krsat(const KRSatInfo* kr, const kelvorin_test::KRSatFixture& want) {
  ASSERT_NE(kr, nullptr);
  EXPECT_EQ(kr->method, want.method);
  EXPECT_EQ(kr->work_dim, want.fixed_count);
  EXPECT_EQ(kr->vector_length, want.vector_length());
  ASSERT_EQ(kr->param_count, want.param_count());
  const int32_t n = kr->param_count;
  const int32_t k = kr->vector_length;
  EXPECT_TRUE(same_bits(kr->wij, n * (n + 1) / 2, want.wij));
  ASSERT_NE(kr->first_der, nullptr);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(same_bits(kr->first_der[i], k, want.first_der[static_cast<size_t>(i)])) << i;
  }
  ASSERT_NE(kr->second_der, nullptr);
  for (int32_t i = 0; i < n * (n + 1) / 2; ++i) {
    EXPECT_TRUE(same_bits(kr->second_der[i], k, want.second_der[static_cast<size_t>(i)])) << i;
  }
  EXPECT_TRUE(same_bits(kr->triple_vector, k, want.phi));
}

int32_t expected_kind(const FittedModelFixture& f) {
  if (!f.multi_response()) return 0;
  return f.link == 14 ? 2 : 1;
}

class FittedModelBuilder : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = kelvorin_test::fresh_directory(
        std::string("fitted_model_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qor::assign_library(session(), "SLIB", dir_), "");
  }
  std::string dir_;
};

// Held by the engine: the item slots keep the handed blocks' values, and the
// fit quantities a statement reads are those values under the response
// layout the procedure's settings give (parameter count, response kind).
// Posterior samples stand in for the parameters and covariance: their
// moments are R's.
TEST_F(FittedModelBuilder, TheEngineHoldsEveryMemberAsHanded) {
  for (const PostfitFit which : kelvorin_test::all_postfit_fits()) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(which));
    const FittedModelFixture f = kelvorin_test::load_fitted_model(which);
    bool ready = false;
    const int failed = kelvorin_test::build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
      ready = true;
      const FittedModel* fm = ctx->model;
      const bool sampled = !f.samples.empty();
      if (!sampled) {
        EXPECT_TRUE(same_record(item_slot_for_kind(ctx, kMemberParameters), f.parameters));
        EXPECT_TRUE(same_record(item_slot_for_kind(ctx, kMemberCovariance), f.covariance));
      }
      if (!f.den_df.empty()) {
        EXPECT_TRUE(same_record(item_slot_for_kind(ctx, kMemberDenDF), f.den_df));
      }
      EXPECT_EQ(fm->fit_info->values[2], f.nobs);
      if (!std::isnan(f.mse)) {
        EXPECT_EQ(fm->fit_info->values[0], f.mse);
      }

      ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
      const AnalysisState* as = ctx->analysis;
      ASSERT_NE(as, nullptr);
      // Preparing the model leaves the statement buffers made, in their own
      // pool: the fit quantities below are fetched into them with no
      // statement begun.
      ASSERT_NE(as->pool, nullptr);
      ASSERT_NE(as->available, nullptr);
      EXPECT_EQ(as->response_kind, expected_kind(f));
      EXPECT_EQ(as->response_levels, f.multi_response() ? 3 : 1);
      const size_t n = sampled ? f.samples[0].size() : f.parameters.size();
      ASSERT_EQ(as->parm_count, static_cast<int32_t>(n));
      ASSERT_EQ(fit_quantity_ensure(ctx, kCodeParameters, false), 0);
      ASSERT_EQ(fit_quantity_ensure(ctx, kCodeCovariance, false), 0);
      if (!sampled) {
        EXPECT_TRUE(same_bits(as->parameters, as->parm_count, f.parameters));
        EXPECT_TRUE(
            same_bits(as->covariance, as->parm_count * (as->parm_count + 1) / 2, f.covariance));
      } else {
        const std::vector<double>& mean = f.reference.at("reference_mean");
        const std::vector<double>& cov = f.reference.at("reference_covariance");
        for (size_t i = 0; i < mean.size(); ++i) {
          EXPECT_NEAR(as->parameters[i], mean[i], 1e-13 * std::fabs(mean[i])) << i;
        }
        for (size_t i = 0; i < cov.size(); ++i) {
          EXPECT_NEAR(as->covariance[i], cov[i], 1e-11 * std::fabs(cov[i])) << i;
        }
        ASSERT_NE(fm->sample_summary, nullptr);
        const McmcPercentileRequest* p = fm->sample_summary->percentiles;
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(same_bits(p->probabilities, p->qlen, f.percentiles));
      }
      if (!f.den_df.empty()) {
        ASSERT_EQ(fit_quantity_ensure(ctx, kCodeDenDF, false), 0);
        EXPECT_NE(as->available[kFitDenDF], 0);
      }
      if (f.kr) {
        ASSERT_EQ(fit_quantity_ensure(ctx, kCodeKRSatInfo, false), 0);
        EXPECT_EQ(as->krsat_info, fm->kr_sat_info);
        EXPECT_EQ(fm->kr_sat_info->engine_copy, 1);
        expect_krsat(as->krsat_info, *f.kr);
      }
      if (f.zi) {
        EXPECT_EQ(ctx->zero_inflated, 1);
        ASSERT_NE(fm->zi_model, nullptr);
        EXPECT_EQ(fm->zi_model->zi_description->column_count,
                  static_cast<int32_t>(f.zi->gamma.size()));
      }
    });
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(ready);
  }
}

// Stored and read back: a fitting procedure's step stores the model (and its
// samples, which the statement loop writes), and a reading procedure's
// engine loads every member from the store.
TEST_F(FittedModelBuilder, TheStoreGivesEveryMemberBackAsHanded) {
  for (const PostfitFit which : kelvorin_test::all_postfit_fits()) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(which));
    const FittedModelFixture f = kelvorin_test::load_fitted_model(which);
    kelvorin_test::BuildRequest request;
    request.store = "SLIB." + f.name;
    const int failed = kelvorin_test::build_fitted_model(
        session(), f, request,
        [](EngineContext* ctx) { EXPECT_EQ(ctx->methods->run_statements(ctx, nullptr), 0); });
    ASSERT_EQ(failed, 0);

    // The reading procedure's step.
    session().begin_step();
    EngineContext* ctx = start_engine();
    store_test::Arena a(ctx->engine_pool);
    ItemStoreHandle* in = store_test::open_input_store(ctx, "SLIB." + f.name, 0);
    ASSERT_NE(in, nullptr);
    EngineMethodTable* m = ctx->methods;
    ASSERT_EQ(m->next_by_group(ctx), 0);
    ASSERT_EQ(m->store_section(ctx, 6), 0);  // environment
    ASSERT_EQ(m->store_section(ctx, 8), 0);  // model core
    // The reading procedure names the stored classification variables to the
    // engine before the effects are read, as QPO does: the effects' members
    // are checked against them.
    void* classes = nullptr;
    if (wqItemStoreOpen(in->by_dir, &classes, "Classvars", 9, nullptr, 4, 1, nullptr) == 0) {
      std::vector<std::pair<int32_t, std::string>> names;  // "NAME.i": position i
      StoreDirEntry e;
      while (wqItemStoreListNext(classes, &e) == 0) {
        const std::string entry(e.name, static_cast<size_t>(e.name_length));
        const size_t dot = entry.rfind('.');
        names.emplace_back(std::stoi(entry.substr(dot + 1)), entry.substr(0, dot));
      }
      wqItemStoreClose(classes, 0);
      std::sort(names.begin(), names.end());
      const auto n = static_cast<int32_t>(names.size());
      ModelDescription* md = ctx->model->design->model;
      md->class_var_count = n;
      md->class_vars = a.make<ModelVariable>(n);
      for (int32_t i = 0; i < n; ++i) {
        auto* d = a.make<VariableDescriptor>();
        char* text = a.make<char>(static_cast<int64_t>(names[i].second.size()) + 1);
        std::memcpy(text, names[i].second.data(), names[i].second.size());
        d->name = text;
        d->name_length = static_cast<int16_t>(names[i].second.size());
        md->class_vars[i].descriptor = d;
      }
    }
    ASSERT_EQ(m->store_section(ctx, 9), 0);  // model effects

    // Matrix members: what the store gives the item request.
    auto load = [&](int32_t code, const std::vector<double>& want) {
      ItemRequest r{};
      r.op = kItemOpLoad;
      r.code = static_cast<uint32_t>(code);
      ASSERT_EQ(m->item_request(ctx, &r), 0) << code;
      EXPECT_TRUE(same_bits(static_cast<const double*>(r.data), r.count, want)) << code;
    };
    if (f.samples.empty()) {
      load(kMemberParameters, f.parameters);
      load(kMemberCovariance, f.covariance);
    }
    if (!f.den_df.empty()) load(kMemberDenDF, f.den_df);

    ItemRequest fit{};
    fit.op = kItemOpLoad;
    fit.code = kMemberFitInfo;
    ASSERT_EQ(m->item_request(ctx, &fit), 0);
    EXPECT_EQ(ctx->model->fit_info->values[2], f.nobs);
    if (!std::isnan(f.mse)) {
      EXPECT_EQ(ctx->model->fit_info->values[0], f.mse);
    }

    if (f.kr) {
      ItemRequest kr{};
      kr.op = kItemOpLoad;
      kr.code = kMemberKRSatInfo;
      ASSERT_EQ(m->item_request(ctx, &kr), 0);
      expect_krsat(ctx->model->kr_sat_info, *f.kr);
    }

    if (f.zi) {
      ASSERT_EQ(store_io_zero_inflation(ctx, kStoreModeRead), 0);
      const ZeroInflationModel* zi = ctx->model->zi_model;
      ASSERT_NE(zi, nullptr);
      const ModelDescription* zd = zi->zi_description;
      ASSERT_EQ(zd->column_count, static_cast<int32_t>(f.zi->gamma.size()));
      EXPECT_EQ(zi->zi_link, f.zi->link);
      EXPECT_TRUE(same_bits(zi->zi_gamma, zd->column_count, f.zi->gamma));
      const int32_t p = static_cast<int32_t>(std::lround(
          (std::sqrt(8.0 * static_cast<double>(f.covariance.size()) + 1.0) - 1.0) / 2.0));
      const int32_t k = zd->column_count;
      EXPECT_TRUE(same_bits(zi->zi_cov, k * p + k * (k + 1) / 2, f.zi->cov));
      // The intercept, then one effect per fixture effect (or variable),
      // named by its members.
      std::vector<std::string> names = {"Intercept"};
      for (const std::string& v : f.zi->variables) names.push_back(v);
      if (!f.zi->effects.empty()) names.resize(1);
      for (const auto& members : f.zi->effects) {
        std::string name;
        for (const std::string& part : members) name += (name.empty() ? "" : "*") + part;
        names.push_back(name);
      }
      ASSERT_EQ(zd->effect_count, static_cast<int32_t>(names.size()));
      for (size_t e = 0; e < names.size(); ++e) {
        EXPECT_STREQ(zd->effects[e].name, names[e].c_str());
      }
    }

    if (!f.samples.empty()) {
      ItemRequest pct{};
      pct.op = kItemOpLoad;
      pct.code = kMemberPercentiles;
      ASSERT_EQ(m->item_request(ctx, &pct), 0);
      EXPECT_TRUE(same_bits(ctx->model->percentiles, ctx->model->percentile_count, f.percentiles));
      // ParmSample: the count, then one record per sample.
      StoreItem* item = nullptr;
      ASSERT_EQ(st_open(in->by_dir, &item, "ParmSample", kStoreKindItem, kStoreAccessRead), 0);
      int32_t count = -1;
      EXPECT_EQ(wqItemStoreRead(item, "l", &count), 0);
      EXPECT_EQ(count, static_cast<int32_t>(f.samples.size()));
      std::vector<double> sample(f.samples[0].size());
      for (size_t i = 0; i < f.samples.size() && !HasFailure(); ++i) {
        ASSERT_EQ(st_read_doubles(in, item, sample.data(), static_cast<int64_t>(sample.size())), 0);
        EXPECT_TRUE(same_bits(sample.data(), static_cast<int64_t>(sample.size()), f.samples[i]))
            << "sample " << i;
      }
      st_close(item, 0);
    }
    m->next_by_group(ctx);
    m->terminate(ctx, 0);
    session().end_step();
  }
}

// Ready for run statements: a SHOW statement of the builder's step lists the
// handed estimates in the order of the response layout (per-level intercepts
// first for a cumulative model; each design column's non-reference levels
// for generalized logits).
TEST_F(FittedModelBuilder, ShowListsTheHandedEstimatesForEveryResponseKind) {
  // The step's statements are bound to the model before they run.
  int bound = 0;
  qor::set_binding_observer([&bound](const StatementNode* first, const ModelDescription* model) {
    EXPECT_NE(first, nullptr);
    EXPECT_NE(model, nullptr);
    ++bound;
  });
  for (const PostfitFit which : {PostfitFit::kMixedDenDF, PostfitFit::kCumulativeLogit,
                                 PostfitFit::kGeneralizedLogit, PostfitFit::kZeroInflated}) {
    SCOPED_TRACE(kelvorin_test::postfit_fit_name(which));
    const FittedModelFixture f = kelvorin_test::load_fitted_model(which);
    kelvorin_test::BuildRequest request;
    request.statements = "show parameters;";
    const int failed = kelvorin_test::build_fitted_model(
        session(), f, request,
        [](EngineContext* ctx) { EXPECT_EQ(ctx->methods->run_statements(ctx, nullptr), 0); });
    ASSERT_EQ(failed, 0);
    const auto tables = kelvorin_test::captured_document(session()).tables("ParameterEstimates");
    ASSERT_FALSE(tables.empty());
    const std::vector<double> shown = tables.back().numbers("Estimate");
    ASSERT_EQ(shown.size(), f.parameters.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], f.parameters[i]) << i;
  }
  EXPECT_EQ(bound, 4);
  qor::set_binding_observer(nullptr);
}

}  // namespace
