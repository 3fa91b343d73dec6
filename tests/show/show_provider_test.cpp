// SHOW obtains its matrices through the fit-quantity provider: from a stored
// model that holds only some of them, the others are derived in the
// provider's order (XpX from the augmented crossproducts, XpXI and the
// Hermite basis by sweeping XpX; never XpX from its inverse). Numbers from R
// (tests/reference/show/make_provider.R).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fit/fit_quantities.h"
#include "engine/methods.h"
#include "engine/statements/statements.h"
#include "host/item_records.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "store/show/show_statement.h"
#include "tests/statements/statement_model.h"
#include "tests/store/store_test_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::TableView;

// A model of an intercept and k continuous effects, one column each, on the
// mtcars variables of the reference script.
struct ContinuousModel {
  static constexpr int kMax = 4;
  VariableDescriptor desc[kMax]{};
  ModelVariable cont[kMax]{};
  int32_t member[kMax]{};
  std::string names[kMax + 1];
  ModelEffect effects[kMax + 1]{};
  ModelDescription md{};
  DesignState ds{};

  explicit ContinuousModel(const std::vector<std::string>& vars) {
    const int k = static_cast<int>(vars.size());
    names[0] = "Intercept";
    for (int i = 0; i < k; ++i) {
      names[i + 1] = vars[static_cast<size_t>(i)];
      desc[i].name = names[i + 1].c_str();
      desc[i].name_length = static_cast<int32_t>(names[i + 1].size());
      desc[i].type = kVarNumeric;
      cont[i].descriptor = &desc[i];
      member[i] = i;
    }
    for (int i = 0; i <= k; ++i) {
      effects[i].name = names[i].data();
      effects[i].first_column = i;
      effects[i].column_count = 1;
      effects[i].level_count = 1;
      if (i > 0) {
        effects[i].cont_member_count = 1;
        effects[i].cont_members = &member[i - 1];
      }
    }
    md.column_count = k + 1;
    md.cont_var_count = k;
    md.cont_vars = cont;
    md.effect_count = k + 1;
    md.effects = effects;
    md.level_text_width = 9;
    md.label_text_width = 16;
    ds.model = &md;
  }
};

// The rows of provider.ref, in the order make_provider.R writes them.
enum Ref { kXpXYPacked, kXpX, kXpXI, kSingularXpXPacked, kSingularAlias };

class ShowProvider : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ref_ = kelvorin_test::read_reference_rows("show/provider.ref");
    ASSERT_EQ(ref_.size(), 5u);
  }
  // An engine whose model was stored with the given members (code, values)
  // and is now read back from that store.
  EngineContext* stored(ContinuousModel& m,
                        const std::vector<std::pair<int32_t, std::vector<double>>>& members) {
    EngineContext* ctx = start_engine();
    kelvorin_test::name_caller(ctx, "QPO");
    ctx->caller->output = session().output().procedure_object();
    std::memcpy(ctx->caller->path_prefix, "QPO", 3);
    ctx->caller->path_prefix_length = 3;
    ctx->model->design = &m.ds;
    EXPECT_EQ(stmt_processing_begin(ctx, 0), 0);
    ItemStoreHandle* h = store_test::create_store(ctx, "WORK.STORED");
    for (const auto& [code, values] : members) {
      ItemRequest r{};
      r.op = kItemOpWrite;
      r.code = static_cast<uint32_t>(code);
      r.count = static_cast<int32_t>(values.size());
      r.elem_size = 8;
      r.data = const_cast<double*>(values.data());
      EXPECT_EQ(ctx->methods->item_request(ctx, &r), 0) << code;
    }
    // The store becomes the model's input store, as for a procedure that
    // reads it.
    store_test::reopen_for_reading(ctx, h);
    h->pass_instance = 0;  // as the next BY group sets it for a store without passes
    return ctx;
  }
  int32_t show(EngineContext* ctx, const std::string& statement) {
    kelvorin_test::install_statements(session(), statement);
    return show_run_statement(ctx, stmt_list_first());
  }
  // The n x n matrix a table shows, row-major.
  static std::vector<double> matrix(const TableView& t, int n) {
    std::vector<double> out;
    for (int r = 0; r < n; ++r) {
      for (int c = 1; c <= n; ++c)
        out.push_back(t.number(static_cast<size_t>(r), "Col" + std::to_string(c)));
    }
    return out;
  }
  static std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b,
                                     int n) {
    std::vector<double> p(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) p[i * n + j] += a[i * n + k] * b[k * n + j];
    return p;
  }
  std::vector<std::vector<double>> ref_;
};

TEST_F(ShowProvider, XpXComesFromTheStoredAugmentedCrossproductsAndXpXIBySweeping) {
  ContinuousModel m({"wt", "hp"});
  EngineContext* ctx = stored(m, {{kCodeXpXY, ref_[kXpXYPacked]}});
  EXPECT_EQ(show(ctx, "show xpx xpxi hermite;"), 0);
  const auto doc = captured_document(session());
  ASSERT_EQ(doc.table_names(), (std::vector<std::string>{"XpX", "XpXI", "Hermite"}));
  // crossprod(model.matrix(fit)), exactly: the leading block of X'X augmented.
  EXPECT_EQ(matrix(doc.table("XpX"), 3), ref_[kXpX]);
  const auto xpxi = matrix(doc.table("XpXI"), 3);
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(xpxi[i], ref_[kXpXI][i], 1e-9 * std::fabs(ref_[kXpXI][i])) << i;
  }
  // A full-rank design: the Hermite basis is the identity.
  const auto h = matrix(doc.table("Hermite"), 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(h[i * 3 + j], i == j ? 1.0 : 0.0, 1e-12);
  // XpX shares the loaded XpXY block and is handed to the fitted model.
  const AnalysisState* as = ctx->analysis;
  EXPECT_EQ(as->xpx, as->xpxy);
  ASSERT_NE(item_slot_for_kind(ctx, kCodeXpX), nullptr);
  EXPECT_EQ(item_slot_for_kind(ctx, kCodeXpX)->data, as->xpxy);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgShowNoXpX).empty());
  EXPECT_EQ(ctx->worst_status, 0);
}

TEST_F(ShowProvider, AStoredInverseAloneGivesNoXpX) {
  ContinuousModel m({"wt", "hp"});
  std::vector<double> xpxi;  // packed by rows from the full matrix
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c <= r; ++c) xpxi.push_back(ref_[kXpXI][static_cast<size_t>(r * 3 + c)]);
  EngineContext* ctx = stored(m, {{kCodeXpXI, xpxi}});
  EXPECT_EQ(show(ctx, "show xpxi xpx;"), 10);
  const auto doc = captured_document(session());
  EXPECT_EQ(doc.table_names(), (std::vector<std::string>{"XpXI"}));
  // The stored lower triangle, shown as full symmetric rows.
  const auto shown = matrix(doc.table("XpXI"), 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(shown[r * 3 + c], ref_[kXpXI][std::max(r, c) * 3 + std::min(r, c)]) << r << c;
  EXPECT_EQ(message_args(kMessageGroupEngine, kMsgShowNoXpX),
            (std::vector<std::vector<std::string>>{{"WORK.STORED"}}));
  EXPECT_EQ(ctx->worst_status, 0) << "a missing matrix only notes";
}

// mpg ~ wt + hp + s with s = wt + hp: 4 columns of rank 3. SHOW HERMITE
// sweeps the stored X'X: H is idempotent, its column of s holds the
// dependency alias() reports, and XpXI, made on the way, is a generalized
// inverse.
TEST_F(ShowProvider, HermiteBasisOfASingularStoredDesign) {
  ContinuousModel m({"wt", "hp", "s"});
  EngineContext* ctx = stored(m, {{kCodeXpX, ref_[kSingularXpXPacked]}});
  EXPECT_EQ(show(ctx, "show hermite xpxi;"), 0);
  const auto doc = captured_document(session());
  const int n = 4;
  const auto H = matrix(doc.table("Hermite"), n);
  const auto HH = product(H, H, n);
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(HH[i], H[i], 1e-9) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(H[i * n + 3], ref_[kSingularAlias][i], 1e-9) << i;
  for (int j = 0; j < n; ++j) EXPECT_EQ(H[3 * n + j], 0.0) << "the row of the dependent column";
  EXPECT_EQ(std::string(ctx->analysis->effect_df->parm_marks, 4), "1110");
  // A G A = A with G the XpXI table and A the stored X'X.
  std::vector<double> A(16);
  const auto& a = ref_[kSingularXpXPacked];
  for (int r = 0, k = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c, ++k) A[r * n + c] = A[c * n + r] = a[static_cast<size_t>(k)];
  const auto G = matrix(doc.table("XpXI"), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(G[i * n + j], G[j * n + i]);
  const auto AGA = product(product(A, G, n), A, n);
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(AGA[i], A[i], 1e-9 * 867582.0) << i;
}

}  // namespace

namespace {

// Releasing XpX, which shares its block with XpXY, clears both quantities
// of the analysis state; the provider then looks for them again and loads
// them from the store.
TEST_F(ShowProvider, ReleasedMembersAreLookedForAgain) {
  ContinuousModel m({"wt", "hp"});
  EngineContext* ctx = stored(m, {{kCodeXpXY, ref_[kXpXYPacked]}});
  ASSERT_EQ(fit_quantity_ensure(ctx, kCodeXpX, false), 0);
  AnalysisState* as = ctx->analysis;
  ASSERT_EQ(as->available[kFitXpXY], 1);
  ctx->methods->release_item(ctx, kCodeXpX);
  EXPECT_EQ(as->available[kFitXpX], 0);
  EXPECT_EQ(as->available[kFitXpXY], 0);
  EXPECT_EQ(as->xpx, nullptr);
  EXPECT_EQ(as->xpxy, nullptr);
  EXPECT_EQ(show(ctx, "show xpx;"), 0);
  EXPECT_EQ(matrix(captured_document(session()).table("XpX"), 3), ref_[kXpX]);
  // The singularity marks and the per-effect degrees of freedom are
  // statement processing's own arrays, which the preparation of statements
  // fills again: releasing their members clears the flags and keeps them.
  as->available[kFitSweepDf] = as->available[kFitDenDF] = 1;
  EffectDfRecord* df = as->effect_df;
  char* marks = df->parm_marks;
  double* den_df = df->den_df;
  ctx->methods->release_item(ctx, kCodeSweepDf);
  ctx->methods->release_item(ctx, kCodeDenDF);
  EXPECT_EQ(as->available[kFitSweepDf], 0);
  EXPECT_EQ(as->available[kFitDenDF], 0);
  EXPECT_EQ(df->parm_marks, marks);
  EXPECT_EQ(df->den_df, den_df);
  ASSERT_NE(den_df, nullptr);
}

// The survey of what a stored model supports asks the provider with
// query_only on a copy of the flags: nothing it finds marks the real flags,
// but XpX is still derived from the stored XpXY and handed to the model.
TEST_F(ShowProvider, TheSurveyOnlyQueriesButDerivesXpXFromAStoredXpXY) {
  ContinuousModel m({"wt", "hp"});
  EngineContext* ctx = stored(m, {{kCodeXpXY, ref_[kXpXYPacked]}});
  EXPECT_EQ(show(ctx, "show statements;"), 0);
  const AnalysisState* as = ctx->analysis;
  EXPECT_EQ(as->query_only, 0);
  for (int f = 0; f < kFitFlagCount; ++f) EXPECT_EQ(as->available[f], 0) << f;
  ASSERT_NE(item_slot_for_kind(ctx, kCodeXpX), nullptr);
  EXPECT_EQ(item_slot_for_kind(ctx, kCodeXpX)->count, 6);
  // Its lines: estimates and covariance are missing, the Hermite basis could
  // be had (from X'X).
  const TableView t = captured_document(session()).table("AnalysisInfo");
  const auto info = t.texts("Info");
  EXPECT_EQ(info[0], "No parameter estimates are stored.");
  for (const auto& line : info) {
    EXPECT_NE(line, "No Hermite matrix, Hessian or singularity marks are stored.");
  }
}

// Asked before any statement has run, the provider begins statement
// processing itself; without a model it cannot and answers 10.
TEST_F(ShowProvider, TheProviderBeginsStatementProcessingWhenNoneHasBegun) {
  EngineContext* ctx = start_engine();
  EXPECT_EQ(fit_quantity_ensure(ctx, kCodeXpX, false), 10);
  EXPECT_EQ(ctx->analysis, nullptr);
  ContinuousModel m({"wt", "hp"});
  ctx->model->design = &m.ds;
  EXPECT_EQ(fit_quantity_ensure(ctx, kCodeXpX, false), 10) << "no data, no store";
  ASSERT_NE(ctx->analysis, nullptr);
  EXPECT_EQ(ctx->analysis->parm_count, 3);
  ASSERT_NE(ctx->analysis->available, nullptr);
  EXPECT_EQ(fit_quantity_ensure(ctx, kCodeFitInfo, false), 0);
  EXPECT_EQ(ctx->analysis->available[kFitFitInfo], 1);
}

}  // namespace
