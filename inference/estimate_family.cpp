/*
 * Turns the L rows of an estimate statement into a family of estimates with covariances, then
 * adjusts the family for multiple testing or tests it jointly. infer_family_estimates is the
 * common step: it drops or marks rows, spreads them over the response functions and computes
 * estimates and packed covariance. adjust_family passes the result to multcomp_run, and
 * contrast_test_row passes the rows to infer_compute_contrast and writes the table. Both borrow
 * fields of the shared InferenceRecord and must put back or clear what they lend it. The
 * estimability flags must be set beforehand, and simulations hand the random seed on through the
 * context.
 */
#include "inference/estimate_family.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/chibarsq_simulate.h"
#include "inference/estimate_options.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/inference_values.h"
#include "inference/sim_progress_time.h"
#include "numeric/packed_products.h"
#include "numeric/simulation_size.h"
#include "store/analysis_state.h"

namespace {

// The size of a lower triangle of order n, and also the offset at which row n starts: element (i,
// j) with j <= i lies at packed(i) + j. For example, packed(3) is 6, and element (2, 1) lies at 3
// + 1 = 4.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// A run of the joint test's simulation reports its progress each time this
// many seconds have passed.
constexpr double kJointProgressSeconds = 10.0;

// The joint test draws at most as many vectors as a simulated adjustment
// does: a larger NSAMP= (or ACC= and EPS= that ask for more) ends the step
// with an ERROR that names it. Its vectors are counted, not kept, so the
// machine's memory sets it no bound of its own.
void joint_samples_bounded(const ChiBarSqRequest& request) {
  // The computed size can be fractional, so it is rounded up before it is compared. A count equal
  // to the limit is still accepted; a missing count fails the comparison and ends in the error.
  const double count =
      std::ceil(chibarsq_sample_size(request.sample_size, request.alpha, request.eps, request.acc));
  if (count <= kMostSimulationSamples) return;
  char subject[160];
  // A positive sample size is what the message names; otherwise the size followed from the
  // accuracy settings, and the message names those.
  if (request.sample_size > 0.0) {
    wqTextFormat(subject, sizeof subject, "NSAMP=%.15g asks", request.sample_size);
  } else {
    wqTextFormat(subject, sizeof subject, "ACC=%.15g and EPS=%.15g ask", request.acc, request.eps);
  }
  wqMessageIssue(kMessageGroupEngine, kMsgJointTooManySamples, subject, count,
                 kMostSimulationSamples);
  wqErrorRaise(kHostErrorStoreOrOption, 0);
}

// A size of 0 still asks for 8 bytes, so an empty family gets a real pointer. Callers use the
// result without testing it, because running out of memory is handled here.
void* pool_block(HostPool* pool, int64_t size) {
  void* p = pool_alloc(pool, size > 0 ? size : 8, kAllocZeroedShort);
  if (p == nullptr) engine_out_of_memory_without_context();
  return p;
}

// The initializers are positional and must follow the order in which SimulateOptionNames declares
// its fields.
constexpr SimulateOptionNames kEstimateSimulate{false,
                                                {},
                                                estimate_opt::kSimThreads,
                                                estimate_opt::kSimNoThreads,
                                                estimate_opt::kSimAccSlot,
                                                estimate_opt::kSimEpsSlot,
                                                estimate_opt::kSimIntSlot,
                                                estimate_opt::kSimNsampSlot,
                                                false};

}  // namespace

// Gives the response function that row i belongs to, 0 when the rows carry no categories.
int32_t estimate_row_function(const AnalysisState* as, const EstimateWork* work, int32_t i) {
  if (work->category_index == nullptr) return 0;
  int32_t c = work->category_index[i];
  if (as->response_kind == kResponseGeneralizedLogit && c > 0 && as->response_var >= 0) {
    const int32_t ref = as->model_description->class_vars[as->response_var].reference_level;
    // The reference level has no function of its own, so the indexes from reference_level on move
    // down by one. With reference_level 2, index 0 stays 0, 2 becomes 1 and 3 becomes 2. Index 0
    // is kept out by the test above, so the result cannot turn negative here.
    if (c >= ref) --c;
  }
  return c;
}

// Writes one row of big_p values for function f. f must lie within 0 to km1 - 1, as out[f] is
// written without a bound test, and a cumulative row needs at least one coefficient.
void estimate_expand_row(const AnalysisState* as, const double* x, int32_t p, int32_t big_p,
                         int32_t f, double* out) {
  std::memset(out, 0, static_cast<size_t>(big_p) * sizeof(double));
  const int32_t km1 = as->response_levels - 1 > 0 ? as->response_levels - 1 : 1;
  if (as->response_kind == kResponseCumulative) {
    out[f] = x[0];
    // The cumulative layout has km1 intercepts followed by one shared set of slopes. With 4
    // levels, f = 1 and x = (a, b, c), the row is (0, a, 0, b, c).
    for (int32_t k = 1; k < p && km1 - 1 + k < big_p; ++k) out[km1 - 1 + k] = x[k];
  } else {
    for (int32_t k = 0; k < p; ++k) {
      // Here each coefficient has km1 neighbouring places, one per function. With 3 levels, f = 1
      // and x = (a, b), the row is (0, a, 0, b), the same layout that expand_multinomial_rows
      // writes.
      const int64_t at = f + static_cast<int64_t>(k) * km1;
      if (at < big_p) out[at] = x[k];
    }
  }
}

// Collects the statement's sources of the denominator df; which of them applies is settled in
// infer_set_reference. adjust_family calls this again for each estimable row when rows have their
// own df.
void estimate_set_reference(EngineContext* ctx, EstimateWork* work) {
  InferenceDfChoice choice;
  choice.statement_df = work->fixed_df;
  choice.effect_den_df = work->effect_ddf;
  choice.computed_df_off = work->no_row_ddf;
  infer_set_reference(ctx, work->infer, choice);
}

// The returned rows are the L block's own coefficients when nothing had to be copied, and a new
// pool block otherwise, so callers compare pointers before they free. est and cov may be null to
// skip that part; est needs count values and cov packed(count). A response kind other than 0, 1 or
// 2 gives a count of 0 and null rows.
double* infer_family_estimates(EngineContext* ctx, EstimateWork* work, double* est, double* cov,
                               int32_t f, int32_t* count_out, uint8_t compact) {
  const AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t* flags = work->is_slice != 0 ? work->row_flags : work->row_nonest;
  const int32_t n = block != nullptr ? block->rows : 0;
  const int32_t p = block != nullptr && block->model != nullptr ? block->model->column_count : 0;
  // Rows marked in row_missing are either left out of the family (compact) or kept in place with
  // missing results. The choice changes the count, so callers must size est and cov to match.
  const bool compacting = compact != 0 && work->row_missing != nullptr;

  // Kept rows and their estimability marks.
  std::vector<int32_t> kept;
  std::vector<int32_t> marks;
  for (int32_t i = 0; i < n; ++i) {
    if (compacting && work->row_missing[i] != 0) continue;
    kept.push_back(i);
    marks.push_back(flags != nullptr ? flags[i] : 0);
  }
  const int32_t rows_kept = static_cast<int32_t>(kept.size());
  const int32_t kind = as->response_kind;
  double* rows = nullptr;
  int32_t count = 0;
  int32_t width = p;
  std::vector<int32_t> row_base;  // base row of each family row
  if (kind == 0) {
    count = rows_kept;
    // A copy is needed just when a row was really dropped; otherwise the block's own coefficients
    // serve as they are.
    if (compacting && rows_kept != n) {
      rows = static_cast<double*>(pool_block(work->pool, static_cast<int64_t>(count) * p * 8));
      for (int32_t j = 0; j < count; ++j) {
        std::memcpy(rows + static_cast<int64_t>(j) * p,
                    block->coefficients + static_cast<int64_t>(kept[j]) * p,
                    static_cast<size_t>(p) * sizeof(double));
      }
    } else {
      rows = block != nullptr ? block->coefficients : nullptr;
    }
    row_base = kept;
  } else if (kind == 1 || kind == 2) {
    width = as->parm_count;
    const int32_t km1 = as->response_levels - 1 > 0 ? as->response_levels - 1 : 1;
    // Mode 2 repeats the kept rows once for each response function; the other modes use one
    // function per row.
    const int32_t blocks = work->category_mode == 2 ? km1 : 1;
    count = blocks * rows_kept;
    rows = static_cast<double*>(pool_block(work->pool, static_cast<int64_t>(count) * width * 8));
    // A negative f asks for the function the statement is working on.
    const int32_t fn = f >= 0 ? f : work->glogit_block;
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t j = 0; j < rows_kept; ++j) {
        const int32_t i = kept[j];
        int32_t func = b;
        // Mode 1 uses the same function for the whole family, mode 0 the row's own category, and
        // mode 2 keeps the block number b.
        if (work->category_mode == 1) func = fn;
        if (work->category_mode == 0) func = estimate_row_function(as, work, i);
        // The family is ordered by function, then by kept row: with 3 kept rows, row 2 of block 1
        // becomes family row 5. row_base, the marks and the test values rely on this order.
        estimate_expand_row(as, block->coefficients + static_cast<int64_t>(i) * p, p, width, func,
                            rows + static_cast<int64_t>(b * rows_kept + j) * width);
        row_base.push_back(i);
      }
    }
    if (blocks > 1) {
      // The marks are repeated so that there is one for each family row. The copy is needed
      // because a vector must not be given a range of its own elements to insert.
      const std::vector<int32_t> one = marks;
      for (int32_t b = 1; b < blocks; ++b) marks.insert(marks.end(), one.begin(), one.end());
    }
  }
  const bool per_row_missing = !compacting && work->row_missing != nullptr;
  auto row_is_missing = [&](int32_t j) {
    // The family index is taken back to the base row first, since row_missing has one entry per
    // base row and not per function.
    return per_row_missing && work->row_missing[row_base[static_cast<size_t>(j)]] != 0;
  };
  if (est != nullptr) {
    for (int32_t j = 0; j < count; ++j) {
      if (row_is_missing(j)) {
        est[j] = missing::ordinary();
        continue;
      }
      double s = 0.0;
      const double* x = rows + static_cast<int64_t>(j) * width;
      for (int32_t k = 0; k < width; ++k) s += x[k] * r->estimates[k];
      est[j] = s;
    }
  }
  if (cov != nullptr && count > 0 && r->covariance != nullptr) {
    if (!per_row_missing) {
      // With no missing rows in the family, the whole packed L V L' is computed in one go;
      // otherwise the pairs are handled one at a time, so that a missing row spoils just its own
      // row and column.
      packed_sandwich_sparse(rows, r->covariance, cov, count, width, 0);
    } else {
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          cov[packed(i) + j] = row_is_missing(i) || row_is_missing(j)
                                   ? missing::ordinary()
                                   : packed_bilinear_form(rows + static_cast<int64_t>(i) * width,
                                                          rows + static_cast<int64_t>(j) * width,
                                                          r->covariance, width);
        }
      }
    }
    for (int32_t i = 0; i < count; ++i) {
      // A row that is not estimable gets zero variance and covariances, which also replaces
      // missing values set above; its estimate is left as computed. With 3 rows and row 1 marked,
      // the cells 1, 2 and 4 become 0, while 0, 3 and 5 stay.
      if (marks[static_cast<size_t>(i)] == 0) continue;
      for (int32_t j = 0; j <= i; ++j) cov[packed(i) + j] = 0.0;
      for (int32_t j = i + 1; j < count; ++j) cov[packed(j) + i] = 0.0;
    }
  }
  if (count_out != nullptr) *count_out = count;
  return rows;
}

// The test values of a family's count rows: a family that leaves out
// the rows without coefficients (compact, with row_missing) leaves out their
// test values too. Empty when the statement gives none.
std::vector<double> family_test_values(const EstimateWork* work, uint8_t compact, int32_t count) {
  std::vector<double> kept;
  if (work->test_values == nullptr) return kept;
  for (int32_t i = 0; i < work->n_rows; ++i) {
    // compact may be nonzero only when row_missing is set, as it is read here without a test; both
    // callers see to that.
    if (compact != 0 && work->row_missing[i] != 0) continue;
    kept.push_back(work->test_values[i]);
  }
  if (kept.empty()) return kept;
  std::vector<double> values(static_cast<size_t>(count > 0 ? count : 0));
  // The values repeat for each response function, in the order of the family rows: kept values 5
  // and 7 with a count of 4 give 5, 7, 5, 7. The return above keeps the divisor from being 0.
  for (size_t i = 0; i < values.size(); ++i) values[i] = kept[i % kept.size()];
  return values;
}

// Computes the family, lends it to the multiple comparison request, runs the adjustment and gives
// the record its own arrays back. The adjusted results stay in the request.
void adjust_family(EngineContext* ctx, EstimateWork* work, int32_t f) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  MultCompRequest* mc = work->mcreq;
  const int32_t km1 = as->response_levels - 1 > 0 ? as->response_levels - 1 : 1;
  const int32_t blocks = as->response_kind != kResponseOneSet && work->category_mode == 2 ? km1 : 1;
  double* saved_est = r->estimate_vec;
  double* saved_var = r->variance_packed;
  if (work->row_missing != nullptr) {
    // n_estimable must equal the number of rows without a row_missing mark, since
    // infer_family_estimates fills these arrays by that count. They are not freed here, because mc
    // goes on pointing at them.
    const int64_t k = static_cast<int64_t>(blocks) * work->n_estimable;
    r->estimate_vec = static_cast<double*>(pool_block(work->pool, k * 8));
    r->variance_packed = static_cast<double*>(pool_block(work->pool, packed(k) * 8));
  }
  int32_t count = 0;
  double* rows = infer_family_estimates(ctx, work, r->estimate_vec, r->variance_packed, f, &count,
                                        work->row_missing != nullptr ? 1 : 0);
  mc->family = lsmeans_opt::kDiffRows;
  mc->covariance = r->variance_packed;
  mc->estimates = r->estimate_vec;
  mc->estimate_count = count;
  mc->df = r->df_den;
  // Only the step-down method is given the rows themselves. Their width depends on the response:
  // the fit's parameter count for several functions, else the model's column count.
  if (work->stepdown != 0) {
    mc->l_rows = rows;
    mc->l_columns =
        as->response_kind != kResponseOneSet ? as->parm_count : work->lblock->model->column_count;
  }
  // The seed is in place before the simulation options are read below, and the seed the run leaves
  // behind goes back to the context, so the next simulation continues from there.
  if (work->adjust_code == Adjustment::Simulate) mc->seed = ctx->seed_in_effect;
  mc->sides = work->sides == 0 ? 'B' : (work->sides == -1 ? 'U' : 'L');
  if (work->adjust_code == Adjustment::Simulate) {
    mc->read_session_encoding = 0;
    estimate_read_simulate(work->stmt, kEstimateSimulate, mc);
  }
  if (work->adjdfe_active != 0 && mc->df_each != nullptr) {
    // One row at a time, for its own degrees of freedom.
    double one_est = 0.0;
    double one_var = 0.0;
    double* keep_rows = r->l_rows;
    const int32_t keep_count = r->row_count;
    const double keep_df_num = r->df_num;
    // The record now points at two local variables and describes a single row. This has to be
    // undone before the function goes on to multcomp_run.
    r->estimate_vec = &one_est;
    r->variance_packed = &one_var;
    r->row_count = 1;
    r->df_num = 1.0;
    const int32_t width =
        as->response_kind != kResponseOneSet ? as->parm_count : work->lblock->model->column_count;
    const int32_t base_rows = work->lblock->rows;
    int32_t out = 0;
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t j = 0; j < base_rows; ++j) {
        const bool missing_row = work->row_missing != nullptr && work->row_missing[j] != 0;
        // Left-out rows take no place in the family, so out does not advance and stays in step
        // with the compacted rows.
        if (missing_row) continue;
        if (work->row_nonest != nullptr && work->row_nonest[j] != 0) {
          // No contrast is computed for such a row, but it keeps its place in df_each, filled from
          // what the reset leaves in df_den or from the fallback below.
          infer_reset_results(r);
        } else {
          r->l_rows = rows + static_cast<int64_t>(out) * width;
          // The reference is set anew for each row, because the df left in the record belong to
          // the previous one.
          estimate_set_reference(ctx, work);
          r->want_limits = 0;
          infer_compute_contrast(r);
        }
        double d = r->df_den;
        // A row without df of its own takes the df of the whole family, except under ddf_method 1,
        // where it stays missing.
        if (missing::is_missing(d) && as->ddf_method != 1) d = mc->df;
        mc->df_each[out] = d;
        ++out;
      }
    }
    r->l_rows = keep_rows;
    r->row_count = keep_count;
    r->df_num = keep_df_num;
    r->estimate_vec = work->row_missing != nullptr ? r->estimate_vec : saved_est;
    r->variance_packed = work->row_missing != nullptr ? r->variance_packed : saved_var;
    // mc still holds the family's arrays from before the loop, so they are taken from there; the
    // caller's own arrays come back at the very end.
    r->estimate_vec = mc->estimates;
    r->variance_packed = mc->covariance;
  }
  const std::vector<double> test_values =
      family_test_values(work, work->row_missing != nullptr ? 1 : 0, count);
  // multcomp_run is given differences from the test values: an estimate of 5 with test value 3
  // goes in as 2. Since mc->estimates may be the statement's own array, the values are added back
  // right after the run.
  for (size_t i = 0; i < test_values.size(); ++i) mc->estimates[i] -= test_values[i];
  multcomp_run(mc);
  for (size_t i = 0; i < test_values.size(); ++i) mc->estimates[i] += test_values[i];
  // The status only ever rises, so a later family that succeeds does not hide an earlier problem.
  if (mc->status > ctx->worst_status) ctx->worst_status = mc->status;
  if (work->adjust_code == Adjustment::Simulate) ctx->seed_in_effect = mc->seed;
  // Rows that belong to the L block must not be freed. For a step-down run mc->l_rows points at
  // the same memory, so it is not to be read once the block is gone.
  if (rows != nullptr && (work->lblock == nullptr || rows != work->lblock->coefficients)) {
    pool_free(work->pool, rows);
  }
  r->estimate_vec = saved_est;
  r->variance_packed = saved_var;
}

// Computes the joint F test of the statement's rows, with a simulated chi-bar-square test when
// bounds are given, and writes one table row. The results stay in the record even when no table is
// wanted.
void contrast_test_row(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const FittedModel* fm = ctx->model;
  r->tolerance = fm != nullptr ? fm->tolerances[kTolSingular] : 1e-12;
  r->also_chisq = work->chisq;
  const char* label = nullptr;
  int32_t label_len = 0;
  if (work->joint_label_len != 0) {
    label = work->joint_label;
    label_len = work->joint_label_len;
  } else if (work->n_rows_all <= 1 && work->first_label_row >= 0 && work->row_labels != nullptr) {
    // The test of a single row is that row's test and takes its label; the
    // joint test of several rows is not the test of any one of them, and its
    // title ("Joint Test of the Estimates") names it.
    label = work->row_labels[work->first_label_row];
    label_len = work->row_label_lens[work->first_label_row];
  }
  bool computed = false;
  uint8_t compact = work->row_missing != nullptr ? 1 : 0;
  int32_t count = 0;
  // One row that is not estimable voids the joint test, unless row_missing is set: then the marked
  // rows are left out and the test covers the rest.
  if (work->n_nonestimable != 0 && work->row_missing == nullptr) {
    infer_reset_results(r);
  } else {
    int32_t f = 0;
    if (work->category_mode == 1) {
      f = work->glogit_block;
    } else if (work->category_mode == 0 && work->category_index != nullptr) {
      f = work->category_index[0];
    }
    auto* bounds = static_cast<JointBounds*>(work->joint_bounds);
    // Estimates and covariance are needed just for the bounded test; the F test is computed from
    // the rows.
    double* rows = infer_family_estimates(ctx, work, bounds != nullptr ? r->estimate_vec : nullptr,
                                          bounds != nullptr ? r->variance_packed : nullptr, f,
                                          &count, compact);
    r->row_count = count;
    r->df_num = count;
    estimate_set_reference(ctx, work);
    // Both are cleared after the reference is set, so that the joint test does not run as a t or z
    // test.
    r->use_t = 0;
    r->use_z = 0;
    r->l_rows = rows;
    std::vector<double> test_values = family_test_values(work, compact, count);
    double* const values = test_values.empty() ? nullptr : test_values.data();
    if (bounds != nullptr) {
      if (values != nullptr) {
        // The simulation sees the estimates less their test values; they are added back below
        // because the array is the record's own.
        for (int32_t i = 0; i < count; ++i) r->estimate_vec[i] -= values[i];
      }
      ChiBarSqRequest request{};
      request.estimates = r->estimate_vec;
      request.covariance = r->variance_packed;
      request.lower = bounds->lower;
      request.upper = bounds->upper;
      request.tolerance = fm != nullptr ? fm->tolerances[kTolSingular] : 1e-12;
      request.alpha = work->alpha;
      request.eps = work->joint_eps;
      request.acc = work->joint_acc;
      request.sample_size = work->joint_setting;
      // The check needs the sample size, alpha, eps and acc of the request, so it comes after they
      // are set and before any vector is drawn.
      joint_samples_bounded(request);
      request.progress = &sim_progress_note;
      request.progress_seconds = kJointProgressSeconds;
      request.seed = ctx->seed_in_effect;
      request.q = count;
      request.threads = ctx->thread_settings != nullptr ? ctx->thread_settings->thread_count : 0;
      const int32_t st = contrast_chibarsq_simulate(&request);
      const int32_t seed = request.seed;
      if (st == 0) {
        r->chibarsq = request.chibarsq;
        r->p_chibarsq = request.p_value;
      } else {
        // Only the simulated test is missing: a reset of the whole record
        // would drop the denominator df the F test below needs.
        r->chibarsq = missing::ordinary();
        r->p_chibarsq = missing::ordinary();
      }
      // The seed moves on even when the simulation failed, so later draws do not repeat the same
      // sequence.
      ctx->seed_in_effect = seed;
      if (values != nullptr) {
        for (int32_t i = 0; i < count; ++i) r->estimate_vec[i] += values[i];
      }
    }
    // values points into a local vector, and the marks below are freed before the return, so both
    // pointers are cleared in the record once the contrast is computed.
    r->test_values = values;
    r->singular_marks = static_cast<uint8_t*>(pool_block(work->pool, count > 0 ? count : 1));
    infer_set_f_adjustment(ctx, r);
    // The simulated results are held back across infer_compute_contrast, which works on the same
    // record, and put back when there were bounds.
    const double keep_chibarsq = r->chibarsq;
    const double keep_p_chibarsq = r->p_chibarsq;
    infer_compute_contrast(r);
    if (bounds != nullptr) {
      r->chibarsq = keep_chibarsq;
      r->p_chibarsq = keep_p_chibarsq;
    }
    // This comes after the simulated results are put back, so that a contradiction overrides them
    // as well.
    if (r->test_values_contradict != 0) {
      // Test values that no parameters meet leave nothing to test, bounded
      // or not.
      r->chibarsq = missing::ordinary();
      r->p_chibarsq = missing::ordinary();
      wqMessageIssue(kMessageGroupEngine, kMsgJointTestValuesContradict, as->stmt_name_len,
                     as->stmt_name, work->stmt != nullptr ? work->stmt->line : 0);
      ctx->by_group_noted = 1;
    }
    pool_free(work->pool, r->singular_marks);
    r->singular_marks = nullptr;
    r->test_values = nullptr;
    if (rows != nullptr && rows != work->lblock->coefficients) pool_free(work->pool, rows);
    // The rows may just have been freed, so the record must not keep pointing at them.
    r->l_rows = nullptr;
    computed = true;
  }
  (void)computed;
  if (!estimate_table_wanted(ctx)) return;

  OutputTable* t = as->out_table;
  const bool asymptotic = ctx->asymptotic != 0;
  const bool several = work->n_rows_all > 1;
  // The title depends on the statement kind, on asymptotic or F-based tests and, for ESTIMATE and
  // LSMESTIMATE, on whether there are several rows. An asymptotic ESTIMATE with three rows, for
  // example, takes 470.
  int32_t title = 0;
  if (work->kind == kKindEstimate) {
    title = asymptotic ? (several ? 470 : 469) : (several ? 241 : 235);
  } else if (work->kind == kKindLsmestimate) {
    title = asymptotic ? (several ? 485 : 484) : (several ? 257 : 316);
  } else {
    title = asymptotic ? 483 : 236;
  }
  outtab_define(t, nullptr, nullptr, title, "Contrasts", 0);
  outtab_add_char_column(t, as->stmt_name_len, as->stmt_name, 259, "StmtName");
  // Any kind other than ESTIMATE is numbered by the LSMESTIMATE counter.
  const int32_t counter = work->kind == kKindEstimate ? kStmtCountIndex[kKindEstimate]
                                                      : kStmtCountIndex[kKindLsmestimate];
  outtab_add_int_column(t, &as->stmt_count[counter], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  if (work->kind != kKindEstimate && work->cur_effect != nullptr) {
    const char* ename = work->cur_effect->name;
    outtab_add_char_column(t, text_trimmed_length(ename, static_cast<int32_t>(std::strlen(ename))),
                           ename, 102, "Effect");
  }
  if (label != nullptr) outtab_add_char_column(t, label_len, label, 256, "Label");
  estimate_add_ftest_columns(t, r, asymptotic, work->chisq != 0);
  // The columns follow the presence of bounds, not the outcome, so a failed simulation shows them
  // with missing values.
  if (work->joint_bounds != nullptr) {
    outtab_add_double_column(t, &r->chibarsq, 312, "ChiBarSq");
    outtab_add_double_column(t, &r->p_chibarsq, 313, "ProbChiBarSq");
  }
  if (work->kind == kKindLsmestimate) {
    // The effect is printed when the joint test has no label of its own.
    outtab_set_dynamic_int(t, "printeffect", work->joint_label_len == 0 ? 1 : 0);
  }
  if (label != nullptr) outtab_set_dynamic_int(t, "printlabel", 1);
  // The second label quotes the test's label when there is one and otherwise falls back on a fixed
  // text.
  HostString* label2 =
      label != nullptr
          ? wqStringFromMessageArgs(kMessageGroupEngine, asymptotic ? 479 : 136, label_len, label)
          : wqStringFromMessage(kMessageGroupEngine, asymptotic ? 483 : 236);
  outtab_set_label2(t, label2);
  outtab_end_columns(t);
  outtab_set_template(t, nullptr,
                      wqStringFormat("%k.%k", -1, t->path, wqStringFromText("FTest", 5)));
  outtab_emit_row(t);
  outtab_close(t);
}
