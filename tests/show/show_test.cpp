// The SHOW statement: its tables on a linear model whose numbers come from R
// (tests/reference/show), the order of the tables, missing quantities, the
// posterior-sample counts, the two builds of the correlation rows and the
// wrapping of long program lines.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/methods.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "store/analysis_state.h"
#include "store/item_store_handle.h"
#include "store/show/show_statement.h"
#include "tests/statements/statement_model.h"
#include "tests/store/store_test_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_data.h"
#include "tests/support/stored_model.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::HostFixture;
using kelvorin_test::TableView;

using kelvorin_test::LinearModel;

// The rows of show_lm.ref, in the order make_reference.R writes them.
enum Ref {
  // The enumerators index ref_ directly, so their order is the file's row order; a row added on
  // one side needs its enumerator at the same place and a new count in load, which expects 12
  // rows.
  kEstimate,
  kStdErr,
  kCov,
  kCorr,
  kXpX,
  kXpXI,
  // The same factor is held twice: load packs kCholUpper as SHOW's input, and kCholRows is what
  // the rows of the XpXChol table are compared with.
  kCholUpper,
  kCholRows,
  kMse,
  kRmse,
  kDf,
  kNobs
};

// Entry (r, c) with c <= r lands at r(r+1)/2 + c. For n = 3 the six values are (0,0), (1,0),
// (1,1), (2,0), (2,1), (2,2), so index 2 is the second variance. The upper triangle of full is
// ignored.
std::vector<double> packed_lower(const std::vector<double>& full, int n) {
  std::vector<double> p;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c) p.push_back(full[static_cast<size_t>(r * n + c)]);
  }
  return p;
}

// The tolerance is relative for |want| above 1 and absolute below it: with rel 1e-14 a wanted
// 0.0038 may be off by 1e-14. A rel of 0.0 demands the exact value, used where SHOW passes a
// stored number through unchanged.
void expect_close(double got, double want, double rel) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << "want " << want;
}

// Fixture for SHOW on a design of Intercept, wt and hp. begin must come before load, because load
// fills the analysis state that statement processing sets up. That state then points into the
// fixture's vectors, so a test can change cov_ after load and SHOW reads the change.
class Show : public HostFixture {
 protected:
  EngineContext* begin() {
    EngineContext* ctx = start_engine();
    kelvorin_test::name_caller(ctx, "QPO");
    ctx->caller->output = session().output().procedure_object();
    // The prefix is copied without a terminator; the length set on the next line is what delimits
    // it.
    std::memcpy(ctx->caller->path_prefix, "QPO", 3);
    ctx->caller->path_prefix_length = 3;
    // The design must be in place before statement processing begins, which takes the parameter
    // count from it. Tests that alter model_.md therefore do so before they call begin.
    ctx->model->design = &model_.ds;
    EXPECT_EQ(stmt_processing_begin(ctx, 0), 0);
    return ctx;
  }
  // The R model's quantities in the analysis state, each marked available.
  void load(EngineContext* ctx) {
    ref_ = kelvorin_test::read_reference_rows("show/show_lm.ref");
    ASSERT_EQ(ref_.size(), 12u);
    AnalysisState* as = ctx->analysis;
    cov_ = packed_lower(ref_[kCov], 3);
    xpx_ = packed_lower(ref_[kXpX], 3);
    xpxi_ = packed_lower(ref_[kXpXI], 3);
    chol_ = packed_lower(ref_[kCholUpper], 3);  // t(R) by rows is R by columns
    // The analysis state gets bare pointers into ref_ and the packed vectors. These must keep
    // their storage until the statement has run; a second load refills them and sets the pointers
    // of the new context.
    as->parameters = ref_[kEstimate].data();
    as->covariance = cov_.data();
    as->xpx = xpx_.data();
    as->xpxi = xpxi_.data();
    as->xpx_chol = chol_.data();
    // Flag 0 stands for XpX, 1 for the parameters, 2 for the covariance, 11 for XpXI and 14 for
    // the Cholesky root. SHOW goes by the flag, not the pointer: clearing flag 0 hides XpX
    // although as->xpx is still set.
    for (int f : {0, 1, 2, 11, 14}) as->available[f] = 1;
  }
  // Runs the first installed statement only. The tests expect 0 when nothing asked for by name is
  // missing, 10 when a requested quantity is missing, and 5 when SHOW refuses to run.
  int32_t show(EngineContext* ctx, const std::string& statement) {
    kelvorin_test::install_statements(session(), statement);
    return show_run_statement(ctx, stmt_list_first());
  }
  // Each message becomes its arguments with a bar after each, such as "WORK.M|" or "20|22|".
  // Messages of the session accumulate over several calls of show, so a test that loops compares
  // counts before and after.
  std::vector<std::string> notes(int number) const {
    std::vector<std::string> out;
    for (const auto& args : message_args(kMessageGroupEngine, number)) {
      std::string s;
      for (const auto& a : args) s += a + "|";
      out.push_back(s);
    }
    return out;
  }
  // Table rows count from 0 but columns from Col1, so element c of the result is column c + 1. n
  // must be the number of columns left in the table once intercepts have been dropped.
  std::vector<double> row(const TableView& t, size_t r, int n) const {
    std::vector<double> out;
    for (int c = 1; c <= n; ++c) out.push_back(t.number(r, "Col" + std::to_string(c)));
    return out;
  }

  LinearModel model_;
  std::vector<std::vector<double>> ref_;
  std::vector<double> cov_, xpx_, xpxi_, chol_;
};

TEST_F(Show, TablesOfALinearModelAgreeWithR) {
  EngineContext* ctx = begin();
  load(ctx);
  // Options in any order: the tables come in SHOW's own order.
  EXPECT_EQ(show(ctx, "show xpxi cholesky xpx correlation covariance parameters;"), 0);
  const auto doc = captured_document(session());
  EXPECT_EQ(doc.table_names(), (std::vector<std::string>{"ParameterEstimates", "Cov", "Corr",
                                                         "XpXChol", "XpX", "XpXI"}));
  const TableView pe = doc.table("ParameterEstimates");
  EXPECT_EQ(pe.texts("Effect"), (std::vector<std::string>{"Intercept", "wt", "hp"}));
  for (size_t i = 0; i < 3; ++i) {
    // Estimates are copied from the analysis state and must match exactly, while the standard
    // error is computed by SHOW and may differ from R in the last bits.
    expect_close(pe.number(i, "Estimate"), ref_[kEstimate][i], 0.0);
    // sqrt of the variance against summary(lm)'s standard error.
    expect_close(pe.number(i, "StdErr"), ref_[kStdErr][i], 1e-14);
  }
  const TableView cov = doc.table("Cov");
  const TableView corr = doc.table("Corr");
  const TableView chol = doc.table("XpXChol");
  const TableView xpxi = doc.table("XpXI");
  ASSERT_EQ(corr.row_count(), 3u);
  for (size_t r = 0; r < 3; ++r) {
    const auto cv = row(cov, r, 3);
    const auto cr = row(corr, r, 3);
    const auto ch = row(chol, r, 3);
    const auto xi = row(xpxi, r, 3);
    for (size_t c = 0; c < 3; ++c) {
      expect_close(cv[c], ref_[kCov][r * 3 + c], 0.0);
      expect_close(cr[c], ref_[kCorr][r * 3 + c], 1e-14);  // cov2cor
      expect_close(ch[c], ref_[kCholRows][r * 3 + c], 0.0);
      // The full symmetric row from the packed lower triangle.
      expect_close(xi[c], ref_[kXpXI][std::max(r, c) * 3 + std::min(r, c)], 0.0);
    }
    EXPECT_EQ(cov.number(r, "Row"), static_cast<double>(r + 1));
  }
  EXPECT_EQ(chol.number(2, "Col1"), 0.0);  // zeros left of the diagonal
  EXPECT_EQ(chol.number(2, "Col2"), 0.0);
  EXPECT_EQ(cov.column("Col2").label, "Col2");
  EXPECT_EQ(cov.texts("Effect"), pe.texts("Effect"));
}

TEST_F(Show, AllWritesFitStatisticsParametersCovAndXpXAndNeverAsksForMore) {
  EngineContext* ctx = begin();
  load(ctx);
  ItemStoreHandle store{};
  std::strcpy(store.full_name, "WORK.M");
  ctx->model->in_store = &store;
  // Value 0 of the fit record is the error mean square and value 3 the number of observations
  // read. The other values stay at their reset state and so give no row in the table.
  ctx->model->fit_info->values[0] = ref_[kMse][0];
  ctx->model->fit_info->values[3] = ref_[kNobs][0];
  ctx->analysis->available[0] = 0;  // no XpX: all stays silent
  EXPECT_EQ(show(ctx, "show all;"), 0);
  const auto doc = captured_document(session());
  // The Cholesky root and XpXI are marked available and still not listed: all covers just the four
  // quantities in the test's name, and the others have to be asked for by name.
  EXPECT_EQ(doc.table_names(),
            (std::vector<std::string>{"FitStatistics", "ParameterEstimates", "Cov"}));
  const TableView fit = doc.table("FitStatistics");
  EXPECT_EQ(fit.texts("Descr"),
            (std::vector<std::string>{"Error Mean Square", "Number of Observations Read"}));
  EXPECT_EQ(fit.numbers("Value"), (std::vector<double>{ref_[kMse][0], 32.0}));
  EXPECT_TRUE(notes(kMsgShowNoXpX).empty());
  EXPECT_EQ(ctx->worst_status, 0);
}

TEST_F(Show, MissingQuantitiesOfAStoredModelAreNotedAndGive10) {
  EngineContext* ctx = begin();
  // A store that holds none of them: the provider finds nothing to load.
  ItemStoreHandle* store = store_test::create_store(ctx, "WORK.M");
  store_test::reopen_for_reading(ctx, store);
  store->pass_instance = 0;
  EXPECT_EQ(show(ctx, "show parameters hessian correlation;"), 10);
  EXPECT_TRUE(captured_document(session()).table_names().empty());
  EXPECT_EQ(notes(kMsgShowNoParameters), (std::vector<std::string>{"WORK.M|"}));
  EXPECT_EQ(notes(kMsgShowNoCorr).size(), 1u);
  EXPECT_EQ(notes(kMsgShowNoHessian).size(), 1u);
  // The return value and the worst status are separate. SHOW gives 10 for a missing quantity of
  // any severity; the status rises to 4 here, while a missing XpX alone is only noted and leaves
  // it at 0.
  EXPECT_EQ(ctx->worst_status, 4);
  EXPECT_EQ(ctx->by_group_noted, 1);
}

TEST_F(Show, WithoutAnOutputPathOrOnPosteriorSamplesShowRefuses) {
  // This engine is started without begin, since begin would supply the output object and the path
  // prefix whose absence is tested.
  EngineContext* ctx = start_engine();
  ctx->model->design = &model_.ds;
  ASSERT_EQ(stmt_processing_begin(ctx, 0), 0);
  EXPECT_EQ(show(ctx, "show parameters;"), 5);  // no output object, no path
  EngineContext* ctx2 = begin();
  // Only this flag differs from a usable context. Nothing was loaded either, so the expected 5
  // rather than 10 shows that the refusal comes before SHOW looks for the parameters.
  ctx2->sample_based = 1;
  EXPECT_EQ(show(ctx2, "show parameters;"), 5);
}

TEST_F(Show, StandardErrorOfAZeroVariance) {
  // Variance 0: StdErr 0 for a swept parameter whose estimate is not below
  // the tolerance; "." otherwise, and always when the fit has no error df.
  struct Case {
    double estimate;
    char mark;
    double df_error;
    bool zero;
  };
  const Case cases[] = {{2.0, '1', 29.0, true},
                        {2.0, '0', 29.0, false},
                        {1e-12, '1', 29.0, false},
                        {2.0, '1', 0.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.estimate) + " " + c.mark + " " + std::to_string(c.df_error));
    EngineContext* ctx = begin();
    // Loading again for each case restores cov_, which the case before has overwritten with zeros.
    load(ctx);
    ctx->linear_model = 1;
    // With 1e-9 as the tolerance an estimate of 1e-12 counts as zero, so the third case gives a
    // missing standard error although its parameter was swept.
    ctx->model->tolerances[kTolSingular] = 1e-9;
    // Value 4 is the error degrees of freedom; flag 6, set below, marks the fit record as
    // available.
    ctx->model->fit_info->values[4] = c.df_error;
    ctx->analysis->available[6] = 1;
    std::vector<double> b = ref_[kEstimate];
    b[1] = c.estimate;
    ctx->analysis->parameters = b.data();
    cov_[2] = 0.0;  // V(1, 1)
    // In the packed order 1 is (1,0) and 4 is (2,1), so the covariances of wt vanish along with
    // its variance and the matrix stays consistent.
    cov_[1] = cov_[4] = 0.0;
    uint8_t marks[3] = {'1', static_cast<uint8_t>(c.mark), '1'};
    ItemRecord sweep{};
    sweep.byte_data = marks;
    sweep.count = 3;
    ctx->model->items[kItemSlotSweepDf] = &sweep;
    show(ctx, "show parameters;");
    const auto tables = captured_document(session()).tables("ParameterEstimates");
    ASSERT_FALSE(tables.empty());
    // The document keeps the tables of the earlier cases, so the last one belongs to this case.
    // Row 1 is wt, the parameter whose estimate, mark and variance were changed.
    const auto& v = tables.back().value(1, "StdErr");
    if (c.zero) {
      // The kind is checked as well as the number, because a zero standard error and a missing one
      // are different results here.
      EXPECT_EQ(v.kind, qor::output::Value::Kind::Number);
      EXPECT_EQ(v.number, 0.0);
    } else {
      EXPECT_EQ(v.kind, qor::output::Value::Kind::Missing);
    }
    // The record and its marks are locals of this iteration, so the slot must not keep pointing at
    // them.
    ctx->model->items[kItemSlotSweepDf] = nullptr;
  }
}

// Posterior samples: sample i holds i + 1 in every parameter.
int32_t fetch_sample(void* context, int64_t index, double* buffer) {
  // The context is the address of the case's total. The answer is 1 when the buffer was filled and
  // 0 once index is past the last sample, with the buffer left untouched.
  const auto total = *static_cast<int64_t*>(context);
  if (index >= total) return 0;
  for (int k = 0; k < 3; ++k) buffer[k] = static_cast<double>(index + 1);
  return 1;
}

TEST_F(Show, ParameterSampleCounts) {
  struct Case {
    int64_t total;
    int64_t valid;
    const char* statement;
    size_t rows;
    bool note;
    std::string label;
  };
  // The default limit of 20 is tested against the valid samples, but rows and label count the
  // total: 22 valid of 25 are cut to 20 with a note, 18 valid of 25 give all 25 rows. With n= the
  // user has chosen the count, so 7 of 30 gives no note, and n=100 is cut to the 30 that exist.
  const Case cases[] = {
      {25, 22, "show parameters;", 20, true,
       "The First 20 of 25 Posterior Samples of the Parameters"},
      {25, 18, "show parameters;", 25, false, "Posterior Samples of the Parameters"},
      {30, 30, "show parameters(n=100);", 30, false, "Posterior Samples of the Parameters"},
      {30, 30, "show parameters(n=7);", 7, false,
       "The First 7 of 30 Posterior Samples of the Parameters"},
  };
  size_t notes_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement + std::to_string(c.valid));
    EngineContext* ctx = begin();
    // A local copy that is not const, because sample_context takes a pointer to it; it has to live
    // until show has fetched the samples.
    int64_t total = c.total;
    ctx->model->sample_fetch = &fetch_sample;
    ctx->model->sample_context = &total;
    ctx->analysis->samples_total = c.total;
    ctx->analysis->samples_valid = c.valid;
    EXPECT_EQ(show(ctx, c.statement), 0);
    const auto notes_now = notes(kMsgShowSamplesLimited);
    EXPECT_EQ(notes_now.size() - notes_before, c.note ? 1u : 0u);
    if (c.note) {
      // The arguments are the limit and the number of valid samples, not the total of 25.
      EXPECT_EQ(notes_now.back(), "20|22|");
    }
    notes_before = notes_now.size();
    const TableView t = captured_document(session()).tables("ParameterSample").back();
    EXPECT_EQ(t.row_count(), c.rows);
    EXPECT_EQ(t.label(), c.label);
    // The width follows shown + 1: 7 rows need the one digit of 8, while 9 rows would already need
    // the two digits of 10.
    EXPECT_EQ(t.column("Row").format_width, c.rows < 9 ? 1 : 2);  // digits of shown + 1
    EXPECT_EQ(t.number(c.rows - 1, "Row"), static_cast<double>(c.rows));
    // Sample index rows - 1 holds the value rows, so this shows that the last row came from the
    // right sample and not merely that the row count is right.
    EXPECT_EQ(t.number(c.rows - 1, "Parm3"), static_cast<double>(c.rows));
  }
}

TEST_F(Show, SeparateInterceptsLeaveOutTheInterceptRowsAndColumns) {
  EngineContext* ctx = begin();
  load(ctx);
  ctx->separate_intercepts = 1;
  EXPECT_EQ(show(ctx, "show parameters xpx;"), 0);
  const auto doc = captured_document(session());
  const TableView pe = doc.table("ParameterEstimates");
  EXPECT_EQ(pe.texts("Effect"), (std::vector<std::string>{"wt", "hp"}));
  EXPECT_EQ(pe.numbers("Estimate"), (std::vector<double>{ref_[kEstimate][1], ref_[kEstimate][2]}));
  const TableView xpx = doc.table("XpX");
  ASSERT_EQ(xpx.row_count(), 2u);
  EXPECT_FALSE(xpx.has_column("Col3"));
  // Col1 is the column of parameter 1.
  EXPECT_EQ(xpx.number(0, "Col1"), ref_[kXpX][4]);
  EXPECT_EQ(xpx.number(1, "Col2"), ref_[kXpX][8]);
  // Rows are renumbered after the intercept is dropped: the row of wt, parameter 1, is row 1 of
  // the table. Indexes 4 and 8 of the full 3 x 3 reference are the diagonal entries of wt and hp.
  EXPECT_EQ(xpx.number(0, "Row"), 1.0);
}

// A cumulative model has one intercept per response level but one
// intercept column in X'X: with separate intercepts XpX leaves out its
// first column only, the covariance matrix all K - 1 intercepts.
TEST_F(Show, SeparateInterceptsOfACumulativeModelLeaveOneXpXColumnOut) {
  EngineContext* ctx = begin();
  load(ctx);
  ctx->separate_intercepts = 1;
  ctx->analysis->response_kind = 1;
  // Three levels make two intercepts, so the loaded 3 x 3 covariance keeps 3 - 2 = 1 row while XpX
  // keeps 3 - 1 = 2.
  ctx->analysis->response_levels = 3;
  EXPECT_EQ(show(ctx, "show xpx cov;"), 0);
  const auto doc = captured_document(session());
  const TableView xpx = doc.table("XpX");
  ASSERT_EQ(xpx.row_count(), 2u);
  EXPECT_EQ(xpx.number(0, "Col1"), ref_[kXpX][4]);
  const TableView cov = doc.table("Cov");
  EXPECT_EQ(cov.row_count(), 1u);
}

TEST_F(Show, AnalysisInfoListsWhatTheStoredModelSupports) {
  EngineContext* ctx = begin();
  load(ctx);
  ItemStoreHandle store{};
  std::strcpy(store.full_name, "WORK.M");
  ctx->model->in_store = &store;
  ctx->analysis->default_coding = 1;
  EXPECT_EQ(show(ctx, "show statements;"), 0);
  const TableView t = captured_document(session()).table("AnalysisInfo");
  const std::string supported = "Supported.";
  const std::string no_data =
      "Runs; OM and BYLEVEL need the input data, which is not reachable, or a margins data set "
      "(OM=data-set).";
  // The entries come as pairs of a statement row and a blank row, the blank Stmt and Info texts
  // separating one statement from the next; no blank row follows the last.
  EXPECT_EQ(t.texts("Stmt"),
            (std::vector<std::string>{"TEST", "", "LSMEANS, SLICE", "", "LSMESTIMATE", "", "SCORE",
                                      "", "ESTIMATE"}));
  EXPECT_EQ(t.texts("Info"),
            (std::vector<std::string>{supported, "", no_data, "", no_data, "",
                                      "Needs an input data set to score.", "", supported}));
  EXPECT_EQ(t.label(), "Statements Supported by the Item Store WORK.M");
  // The probe marked the Hermite basis on a copy: the real flags are as before.
  EXPECT_EQ(ctx->analysis->available[3], 0);
  EXPECT_EQ(ctx->analysis->query_only, 0);
  // Without parameters the lists name what is missing.
  ctx->analysis->available[1] = 0;
  // XpX has to go as well, since the Hermite basis can be derived from it and its line would then
  // not appear.
  ctx->analysis->available[0] = 0;
  show(ctx, "show statements;");
  const TableView u = captured_document(session()).tables("AnalysisInfo").back();
  EXPECT_EQ(u.text(0, "Info"), "No parameter estimates are stored.");
  EXPECT_EQ(u.text(1, "Info"), "No Hermite matrix, Hessian or singularity marks are stored.");
}

TEST_F(Show, FitStatisticsShowEveryValueButTheUnderscoreMissing) {
  EngineContext* ctx = begin();
  ctx->analysis->available[6] = 1;
  // A reset record: no table.
  EXPECT_EQ(show(ctx, "show fitstats;"), 0);
  EXPECT_FALSE(captured_document(session()).has_table("FitStatistics"));
  FitInfoRecord* fi = ctx->model->fit_info;
  fi->values[3] = 32.0;
  // An ordinary missing value is a result and gets a row showing ".", unlike the underscore
  // missing of a statistic that was not set. Rows follow the index of the value: 1, 3, 17.
  fi->values[1] = missing::ordinary();
  fi->values[17] = 1.5;
  show(ctx, "show fitstats;");
  TableView t = captured_document(session()).table("FitStatistics");
  EXPECT_EQ(t.texts("Descr"),
            (std::vector<std::string>{"Error Variance", "Number of Observations Read",
                                      "Fit Statistic 17"}));
  EXPECT_EQ(t.value(0, "Value").kind, qor::output::Value::Kind::Missing);
  EXPECT_EQ(t.number(1, "Value"), 32.0);
  // A multinomial model describes statistic 17 by its own text.
  ctx->analysis->response_kind = 2;
  show(ctx, "show fitstats;");
  t = captured_document(session()).tables("FitStatistics").back();
  EXPECT_EQ(t.text(2, "Descr"), "Fit Statistic 17 of the Multinomial Response");
}

TEST_F(Show, TheCallersTitlesHoldForTheStatementOnly) {
  EngineContext* ctx = begin();
  load(ctx);
  ctx->caller->title = wqStringFromText("Stored model", 12);
  show(ctx, "show parameters;");
  // SHOW takes the titles off the output table again when it ends; otherwise the tables of a later
  // statement would carry them.
  EXPECT_EQ(ctx->analysis->out_table->title, nullptr);
  EXPECT_EQ(ctx->analysis->out_table->title2, nullptr);
}

TEST_F(Show, CumulativeInterceptsShownAsDifferencesFromTheFirst) {
  // Two intercepts, wt and hp; the second intercept is shown as its
  // difference from the first, with the covariance A V A' (R reference).
  const auto ref = kelvorin_test::read_reference_rows("show/intercept_differences.ref");
  ASSERT_EQ(ref.size(), 5u);
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  as->response_kind = 1;
  as->response_levels = 3;
  // The design has a single intercept column, so the count of 3 that begin derived is replaced:
  // two intercepts for three response levels, then wt and hp.
  as->parm_count = 4;
  ctx->intercept_differences = 1;
  std::vector<double> b = ref[0];
  // Row 1 of the reference is V itself, row 0 the estimates; rows 2, 3 and 4 are the expected
  // estimates, covariance and correlation after the differences are taken.
  std::vector<double> v = packed_lower(ref[1], 4);
  as->parameters = b.data();
  as->covariance = v.data();
  as->available[1] = as->available[2] = 1;
  EXPECT_EQ(show(ctx, "show parameters covariance correlation;"), 0);
  const auto doc = captured_document(session());
  const TableView pe = doc.table("ParameterEstimates");
  EXPECT_EQ(pe.texts("Effect"), (std::vector<std::string>{"Intercept", "Intercept", "wt", "hp"}));
  const TableView cov = doc.table("Cov");
  const TableView corr = doc.table("Corr");
  ASSERT_EQ(cov.row_count(), 4u);
  for (size_t r = 0; r < 4; ++r) {
    expect_close(pe.number(r, "Estimate"), ref[2][r], 1e-15);
    // Index r * 5 walks the diagonal of a 4 x 4 matrix. For r = 1 it is the variance of the
    // difference, V(1,1) + V(0,0) - 2 V(1,0), not the variance of the second intercept.
    expect_close(pe.number(r, "StdErr"), std::sqrt(ref[3][r * 5]), 1e-14);
    const auto cv = row(cov, r, 4);
    const auto cr = row(corr, r, 4);
    for (size_t c = 0; c < 4; ++c) {
      expect_close(cv[c], ref[3][r * 4 + c], 1e-14);
      expect_close(cr[c], ref[4][r * 4 + c], 1e-14);
    }
  }
}

TEST_F(Show, GeneralizedLogitRowsLeaveOutTheReferenceLevel) {
  // Response R with levels 1, 2, 3 and reference level index 2: every
  // parameter has the rows of levels 1 and 2, in the order of the estimates.
  VariableDescriptor r_desc{};
  r_desc.name = "R";
  r_desc.name_length = 1;
  r_desc.type = kVarNumeric;
  r_desc.length = 8;
  char text[3][9] = {"1       ", "2       ", "3       "};
  char* texts[3] = {text[0], text[1], text[2]};
  LevelText raw[3]{};
  for (int k = 0; k < 3; ++k) raw[k].number = k + 1.0;
  ModelVariable response{};
  response.descriptor = &r_desc;
  response.level_count = 3;
  response.level_texts = texts;
  response.format_width = 8;
  response.level_values = raw;
  // The reference level is an index from 0, so 2 means level 3.
  response.reference_level = 2;
  model_.md.class_var_count = 1;
  model_.md.class_vars = &response;
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  as->response_kind = 2;
  as->response_levels = 3;
  as->response_var = 0;
  // Three design columns times the two levels that are not the reference give six estimates, with
  // the level running fastest: b[2] is wt for level 1 and b[3] wt for level 2.
  as->parm_count = 6;
  std::vector<double> b = {1, 2, 3, 4, 5, 6};
  as->parameters = b.data();
  as->available[1] = 1;
  EXPECT_EQ(show(ctx, "show parameters;"), 0);
  const TableView pe = captured_document(session()).table("ParameterEstimates");
  EXPECT_EQ(pe.numbers("Estimate"), b);
  EXPECT_EQ(pe.texts("Effect"),
            (std::vector<std::string>{"Intercept", "Intercept", "wt", "wt", "hp", "hp"}));
  // The level column is named after the response variable and holds the numeric level values, not
  // their texts.
  EXPECT_EQ(pe.numbers("R"), (std::vector<double>{1, 2, 1, 2, 1, 2}));
  EXPECT_FALSE(pe.has_column("StdErr"));  // no covariance
}

TEST_F(Show, StoredParameterNamesLabelRowsAndHeadColumns) {
  char n0[] = "b0";
  char n1[] = "";  // an empty name keeps the column's own name
  char n2[] = "b_hp";
  char* names[3] = {n0, n1, n2};
  model_.md.parm_names = names;
  EngineContext* ctx = begin();
  load(ctx);
  ctx->analysis->use_parm_names = 1;
  EXPECT_EQ(show(ctx, "show parameters covariance;"), 0);
  const auto doc = captured_document(session());
  const TableView pe = doc.table("ParameterEstimates");
  EXPECT_TRUE(pe.has_column("Parameter"));
  EXPECT_FALSE(pe.has_column("Effect"));
  EXPECT_EQ(pe.text(0, "Parameter"), "b0");
  EXPECT_EQ(pe.text(2, "Parameter"), "b_hp");
  const TableView cov = doc.table("Cov");
  EXPECT_EQ(cov.column("Col1").label, "b0");
  // The stored names replace labels only; the columns are still called Col1 to Col3, and the empty
  // name leaves the label equal to the column name.
  EXPECT_EQ(cov.column("Col2").label, "Col2");
  EXPECT_EQ(cov.column("Col3").label, "b_hp");
}

TEST_F(Show, ValuesBelowTheToleranceShowAsZero) {
  // With tolerance 1e-3: Cov(wt, hp) = -0.0038 stays, Cov(Intercept, hp) =
  // 0.00015 and Var(hp) = 8.2e-5 show as 0; hp's variance counts as 0 in
  // Corr, whose hp row is then "." on the diagonal and 0 elsewhere.
  EngineContext* ctx = begin();
  load(ctx);
  ctx->model->tolerances[kTolSingular] = 1e-3;
  EXPECT_EQ(show(ctx, "show covariance correlation;"), 0);
  const auto doc = captured_document(session());
  const TableView cov = doc.table("Cov");
  EXPECT_EQ(cov.number(0, "Col3"), 0.0);
  EXPECT_EQ(cov.number(2, "Col3"), 0.0);
  EXPECT_EQ(cov.number(1, "Col3"), ref_[kCov][5]);
  const TableView corr = doc.table("Corr");
  EXPECT_EQ(corr.number(2, "Col1"), 0.0);
  EXPECT_EQ(corr.number(2, "Col2"), 0.0);
  EXPECT_TRUE(missing::is_missing(corr.number(2, "Col3")));
  EXPECT_EQ(corr.number(1, "Col3"), 0.0);  // its column: s below the tolerance
  // Zeroing the variance of hp leaves the correlation of the other two parameters as it was.
  expect_close(corr.number(0, "Col2"), ref_[kCorr][1], 1e-14);
}

TEST_F(Show, HessianOfACumulativeModelShowsItsFullRowsWithoutDifferences) {
  const auto ref = kelvorin_test::read_reference_rows("show/intercept_differences.ref");
  ASSERT_EQ(ref.size(), 5u);
  EngineContext* ctx = begin();
  AnalysisState* as = ctx->analysis;
  as->response_kind = 1;
  as->response_levels = 3;
  as->parm_count = 4;
  ctx->intercept_differences = 1;
  std::vector<double> h = packed_lower(ref[1], 4);
  as->hessian = h.data();
  // Flag 13 stands for the Hessian.
  as->available[13] = 1;
  // A missing quantity does not stop the statement: the Hessian table is written although the
  // result is 10.
  EXPECT_EQ(show(ctx, "show hessian cholesky;"), 10);  // no Cholesky root
  const TableView t = captured_document(session()).table("Hessian");
  ASSERT_EQ(t.row_count(), 4u);
  // The second intercept row keeps the label of the first.
  EXPECT_EQ(t.texts("Effect"), (std::vector<std::string>{"Intercept", "Intercept", "wt", "hp"}));
  for (size_t r = 0; r < 4; ++r) {
    const auto got = row(t, r, 4);
    // Exact equality with the undifferenced reference row shows that the intercept_differences
    // setting does not touch the Hessian.
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(got[c], ref[1][r * 4 + c]);
  }
  // With all, the missing Cholesky root is silent.
  ItemStoreHandle* store = store_test::create_store(ctx, "WORK.M");
  store_test::reopen_for_reading(ctx, store);
  store->pass_instance = 0;
  EXPECT_EQ(show(ctx, "show all cholesky;"), 0);
  // Messages accumulate, so this also covers the first call above, which gave 10 without a message
  // because the model had no input store then.
  EXPECT_TRUE(notes(kMsgShowNoXpXChol).empty());
  // Without XpX the Hermite basis comes from the Hessian (XpXI is not made
  // on the way); it is idempotent.
  EXPECT_EQ(show(ctx, "show hermite;"), 0);
  EXPECT_EQ(as->available[11], 0);
  const TableView hermite = captured_document(session()).table("Hermite");
  std::vector<double> H;
  for (size_t r = 0; r < 4; ++r) {
    const auto got = row(hermite, r, 4);
    H.insert(H.end(), got.begin(), got.end());
  }
  // Idempotence, H * H = H, is the property tested, so no reference matrix is needed.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double hh = 0;
      for (int k = 0; k < 4; ++k) hh += H[i * 4 + k] * H[k * 4 + j];
      EXPECT_NEAR(hh, H[i * 4 + j], 1e-12) << i << "," << j;
    }
  }
}

TEST(ShowCorrelation, BothBuildsGiveTheSameRows) {
  // Variances with a zero and a missing one, covariance rows with values of
  // every size; the two builds agree to the bit.
  const double dot = missing::ordinary();
  // The list mixes ordinary variances with a zero, a missing one and 1e-300, far below the
  // tolerance of 1e-12. Seven values are not a multiple of the four doubles an AVX register holds,
  // so a remainder is covered too.
  const std::vector<double> d = {4.0, 0.0, 2.25, dot, 1e-300, 9.0, 0.5};
  const int n = static_cast<int>(d.size());
  for (int r = 0; r < n; ++r) {
    std::vector<double> a(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) a[static_cast<size_t>(c)] = std::sin(r * 7.0 + c) * 3.0;
    // Both builds overwrite the covariance row with correlations in place, so each needs its own
    // copy.
    std::vector<double> b = a;
    show_detail::corr_row_generic(a.data(), d.data(), n, r, 1e-12);
    show_detail::corr_row_avx(b.data(), d.data(), n, r, 1e-12);
    for (int c = 0; c < n; ++c) {
      // Bytes are compared because == would treat 0.0 and -0.0 as equal and would never match two
      // NaN values.
      EXPECT_EQ(std::memcmp(&a[c], &b[c], sizeof(double)), 0) << r << "," << c;
    }
    if (r == 1) {  // variance 0: "." on the diagonal, 0 elsewhere
      for (int c = 0; c < n; ++c) {
        if (c == 1) {
          EXPECT_TRUE(missing::is_missing(a[c]));
        } else {
          EXPECT_EQ(a[c], 0.0);
        }
      }
    }
    if (r == 3) {
      for (int c = 0; c < n; ++c) EXPECT_TRUE(missing::is_missing(a[c]));
    } else if (r != 1) {  // a row of variance 0 has 0 there
      // A missing variance makes its column missing in the other rows, but zero variance takes
      // precedence, which is why row 1 is left out. Row 4 with variance 1e-300 is included: being
      // below the tolerance does not turn this entry into 0.
      EXPECT_TRUE(missing::is_missing(a[3]));
    }
  }
}

// Fixture for the listing of stored program lines. The table's one column is bound to a caller's
// row buffer, which the wrapping code fills before it writes a row; the buffer must therefore
// outlive the table until outtab_close. Results are read back from the captured document.
class ProgramWrap : public Show {
 protected:
  // Defines the one-column listing table "Program" (60 wide) bound to row.
  static void program_table(OutputTable* t, char* row) {
    outtab_define(t, nullptr, "Program", 7, "Program", 0);
    outtab_add_char_column(t, 60, row, kMsgShowDescr, "Descr");
    outtab_end_columns(t);
    outtab_set_template(t, "QPO.QPO.StoreInfo", nullptr);
  }
  // The rows program_line_wrap writes for `text` at width 60.
  std::vector<std::string> wrap(const std::string& text, int32_t brk, int32_t level,
                                int32_t indent) {
    EngineContext* ctx = begin();
    OutputTable* t = ctx->analysis->out_table;
    std::vector<char> row(200, ' ');
    outtab_define(t, nullptr, "Program", 7, "Program", 0);
    outtab_add_char_column(t, 60, row.data(), kMsgShowDescr, "Descr");
    outtab_end_columns(t);
    outtab_set_template(t, "QPO.QPO.StoreInfo", nullptr);
    const int err = step_error([&] {
      EXPECT_EQ(program_line_wrap(t, row.data(), text.data(), static_cast<int32_t>(text.size()), 60,
                                  brk, level, indent, 0),
                0);
      outtab_close(t);
    });
    EXPECT_EQ(err, 0);
    // Tests call wrap more than once in one session, and each call adds a Program table, so the
    // last one is taken.
    return captured_document(session()).tables("Program").back().texts("Descr");
  }
};

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(ProgramWrap, ALongEstimateLineBreaksAtItsLastSlashThenItsLastComma) {
  // "  ESTIMATE" as the listing row of a middle line, 132 characters.
  std::string line = "  ESTIMATE";
  while (line.size() < 132) line += 'x';
  line[30] = '/';
  line[50] = '/';
  line[90] = '/';
  line[115] = '/';
  auto rows = wrap(line, '/', 2, 5);
  // The first row ends at the "/" at 50, the last within 60. A continuation has 55 columns after
  // its indent, reaching 105, so the second row ends at 90 and holds 40 characters. The remaining
  // 41 plus 5 fit the width, so the "/" at 115 is not used.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], line.substr(0, 51));
  EXPECT_EQ(rows[1], "     " + line.substr(51, 40));
  EXPECT_EQ(rows[2], "     " + line.substr(91));
  // Without a slash: the last comma within the width.
  for (int p : {30, 50, 90, 115}) line[p] = 'x';
  line[20] = ',';
  line[45] = ',';
  rows = wrap(line, '/', 2, 5);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], line.substr(0, 46));
  EXPECT_EQ(rtrim(rows[1]).substr(0, 5), "     ");
}

// A text one short of the width is one row; one of exactly the width is
// wrapped. The break characters are tried in the cascade's order, "(" then
// "=" then " ": a "(" beyond the width is passed over for the last "=", even
// with a blank after it.
TEST_F(ProgramWrap, WrapsFromTheWidthOnAndTriesBreaksInTheCascadesOrder) {
  struct Case {
    std::string text;
    std::vector<size_t> row_ends;  // where each row's text ends in `text`
  };
  std::string fits(59, 'a'), exact(60, 'a'), cascade(100, 'a');
  fits[10] = exact[10] = '(';
  cascade[70] = '(';
  cascade[20] = '=';
  cascade[40] = ' ';
  // The exact text breaks after its "(" at 10, leaving 49 characters that fit. In the cascade text
  // the second row starts at 21 and could reach the "(" at 70, yet it ends at the blank at 40:
  // once the cascade has moved on it does not return to an earlier break character.
  const Case cases[] = {{fits, {59}}, {exact, {11, 60}}, {cascade, {21, 41}}};
  for (const Case& c : cases) {
    const auto rows = wrap(c.text, '(', 0, 5);
    SCOPED_TRACE(c.text.size());
    // Only the rows listed in the case are checked; the tail of the cascade text may give more.
    ASSERT_GE(rows.size(), c.row_ends.size());
    size_t start = 0;
    for (size_t r = 0; r < c.row_ends.size(); ++r) {
      const std::string indent = r == 0 ? "" : "     ";
      EXPECT_EQ(rtrim(rows[r]), rtrim(indent + c.text.substr(start, c.row_ends[r] - start))) << r;
      start = c.row_ends[r];
    }
  }
  // A listing line of exactly the width is written as it stands.
  EngineContext* ctx = begin();
  OutputTable* t = ctx->analysis->out_table;
  // With "proc" in front the 56 characters make exactly 60. show_program_rows leaves a line of
  // that length alone, whereas program_line_wrap called directly would already wrap it.
  const std::string line(56, 'w');
  const char* lines[1] = {line.data()};
  const int32_t lengths[1] = {56};
  std::vector<char> row(200, ' '), copy(200, ' ');
  EXPECT_EQ(step_error([&] {
              program_table(t, row.data());
              show_program_rows(t, row.data(), copy.data(), lines, lengths, 1, 60);
              outtab_close(t);
            }),
            0);
  EXPECT_EQ(captured_document(session()).tables("Program").back().texts("Descr"),
            (std::vector<std::string>{"proc" + line}));
}

TEST_F(ProgramWrap, ALineWithoutBreakCharactersIsCutWithDots) {
  const std::string line(130, 'q');
  const auto rows = wrap(line, '(', 0, 5);
  ASSERT_EQ(rows.size(), 1u);
  // 57 characters and three dots fill the width of 60; the other 73 characters are dropped, not
  // continued on another row.
  EXPECT_EQ(rows[0], std::string(57, 'q') + "...");
}

TEST_F(ProgramWrap, AStoredProgramListsProcThenIndentedLinesThenTheLast) {
  EngineContext* ctx = begin();
  OutputTable* t = ctx->analysis->out_table;
  const std::string l1(20, 'a'), l2(30, 'b'), l3(4, 'c');
  const char* lines[3] = {l1.data(), l2.data(), l3.data()};
  const int32_t lengths[3] = {20, 30, 4};
  std::vector<char> row(200, ' '), copy(200, ' ');
  const int err = step_error([&] {
    outtab_define(t, nullptr, "Program", 7, "Program", 0);
    outtab_add_char_column(t, 60, row.data(), kMsgShowDescr, "Descr");
    outtab_end_columns(t);
    outtab_set_template(t, "QPO.QPO.StoreInfo", nullptr);
    show_program_rows(t, row.data(), copy.data(), lines, lengths, 3, 60);
    outtab_close(t);
  });
  EXPECT_EQ(err, 0);
  // The first line gets "proc" in front, a middle line two blanks, and the last line nothing. The
  // lines are passed with their lengths, so they need no terminator.
  EXPECT_EQ(captured_document(session()).table("Program").texts("Descr"),
            (std::vector<std::string>{"proc" + l1, "  " + l2, l3}));
}

TEST_F(ProgramWrap, AMiddleEstimateLineWrapsAtSlashesIndentedBy5) {
  EngineContext* ctx = begin();
  OutputTable* t = ctx->analysis->out_table;
  // A middle line of 130 characters beginning " ESTIMATE".
  std::string mid = " ESTIMATE ";
  while (mid.size() < 130) mid += 'x';
  // The listing puts two blanks before a middle line, so this "/" stands at 42 and the "," below
  // at 72 of the listed row.
  mid[40] = '/';
  mid[70] = ',';
  const std::string first = "qpo", last = ";";
  const char* lines[3] = {first.data(), mid.data(), last.data()};
  const int32_t lengths[3] = {3, 130, 1};
  std::vector<char> row(200, ' '), copy(200, ' ');
  step_error([&] {
    outtab_define(t, nullptr, "Program", 7, "Program", 0);
    outtab_add_char_column(t, 60, row.data(), kMsgShowDescr, "Descr");
    outtab_end_columns(t);
    outtab_set_template(t, "QPO.QPO.StoreInfo", nullptr);
    show_program_rows(t, row.data(), copy.data(), lines, lengths, 3, 60);
    outtab_close(t);
  });
  const auto rows = captured_document(session()).table("Program").texts("Descr");
  ASSERT_GE(rows.size(), 4u);
  const std::string listed = "  " + mid;
  EXPECT_EQ(rows[1], listed.substr(0, 43));  // through the "/" at 42
  // The rest has no "/" within reach: the "," (level 2) is next.
  EXPECT_EQ(rows[2], "     " + listed.substr(43, 30));
  EXPECT_EQ(rows.back(), ";");
}

TEST_F(Show, TheListingWidthIsTheLargestShowWidth) {
  begin();
  kelvorin_test::install_statements(session(), "show program(width=40); show program(width=80);");
  // The width is the maximum over the installed SHOW statements, not the first or the last one
  // given.
  EXPECT_EQ(show_program_width(), 80);
  kelvorin_test::install_statements(session(), "show program; show all;");
  // Installing new statements replaces the old ones, so the 80 is gone and the default of 60
  // applies when no statement gives a width.
  EXPECT_EQ(show_program_width(), 60);
}

}  // namespace
