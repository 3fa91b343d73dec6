// Tests of equality of LS-means.
#include "lsmeans/tests_equality.h"

#include "engine/kernel/memory.h"
#include "lsmeans/condition_columns.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "store/analysis_state.h"

namespace {

// Sets up the table once, before the loop over response blocks. Later rows are emitted with
// nothing but the table pointer, so a column given a pointer here, such as the one for StmtNo,
// needs storage that stays valid until the table is closed.
void define_table(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  InferenceRecord* r = work->infer;
  const bool slice = work->is_slice != 0;
  const bool asymptotic = ctx->asymptotic != 0;
  const char* ename = work->cur_effect->name;
  const int32_t elen = text_trimmed_length(ename, static_cast<int32_t>(std::strlen(ename)));
  // The title depends on both the kind of test and the kind of table: a slice takes 477 in an
  // asymptotic run and 128 otherwise, LS-means take 478 or 129.
  const int32_t title_msg = asymptotic ? (slice ? 477 : 478) : (slice ? 128 : 129);
  outtab_define(t, wqStringFromMessageArgs(kMessageGroupEngine, title_msg, elen, ename), nullptr,
                title_msg, slice ? "SliceTests" : "LSMeansTests", 0);
  outtab_add_char_column(t, as->stmt_name_len, as->stmt_name, 259, "StmtName");
  outtab_add_int_column(t, &as->stmt_count[kStmtCountIndex[work->kind]], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  // The column is as wide as the longest effect name recorded for the statement, but never
  // narrower than the current name.
  outtab_add_char_column(t, std::max(work->max_effect_name, elen), ename, 102, "Effect");
  if (as->response_kind == kResponseGeneralizedLogit) outtab_add_varid_column(as);
  if (slice && work->slice_label != nullptr) {
    outtab_add_char_column(t, work->slice_label_len, work->slice_label, 101, "Slice");
  }
  lsmeans_add_condition_columns(ctx, work, false);
  estimate_add_ftest_columns(t, r, asymptotic, work->chisq != 0);
  outtab_set_label2(
      t, wqStringFromMessageArgs(kMessageGroupEngine, asymptotic ? 479 : 136, elen, ename));
  outtab_end_columns(t);
  outtab_set_dynamic_int(t, "printeffect", 0);
  outtab_set_template(t, nullptr,
                      wqStringFormat("%k.%k", -1, t->path, wqStringFromText("FTest", 5)));
}

// The df settings every test of the statement takes.
void set_reference(EngineContext* ctx, EstimateWork* work) {
  InferenceRecord* r = work->infer;
  // Limits are off while infer_set_reference picks the reference distribution, and are switched on
  // with their alpha only afterwards.
  r->want_limits = 0;
  r->also_chisq = work->chisq;
  InferenceDfChoice choice;
  choice.statement_df = work->fixed_df;
  // The effect's own denominator df is offered only under ddf_method 3; otherwise -1.0 is passed
  // in its place.
  choice.effect_den_df = ctx->analysis->ddf_method == 3 ? work->effect_ddf : -1.0;
  choice.computed_df_off = work->no_row_ddf;
  infer_set_reference(ctx, r, choice);
  if (work->conf_limits != 0) {
    r->want_limits = 1;
    r->alpha = work->alpha;
  }
  // Cleared after infer_set_reference, so that no t or z choice made there carries over into the
  // joint test.
  r->use_t = 0;
  r->use_z = 0;
}

// Build is not used in the body; it only gives each caller its own instantiation. Forced inlining
// places the body inside the caller, so it is compiled with that caller's target, AVX or generic.
template <class Build>
[[gnu::always_inline]] inline int32_t equality_body(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const FittedModel* fm = ctx->model;
  const bool table = estimate_table_wanted(ctx);
  const bool slice = work->is_slice != 0;
  LBlock* block = slice ? work->slice_lblock : work->lblock;
  const int32_t* nonest = slice ? work->row_flags : work->row_nonest;
  const int32_t k = block->rows;
  const int32_t model_p = block->model->column_count;
  const bool expanded = as->response_kind != kResponseOneSet;
  // p is the length of a hypothesis row. With one response set it equals the model's columns, so
  // the block's rows can be read directly; otherwise rows are first widened to the full parameter
  // vector.
  const int32_t p = expanded ? as->parm_count : model_p;
  // A generalized logit model with 4 response levels has 3 blocks, each with its own test; other
  // models have one.
  const int32_t blocks = as->response_kind == kResponseGeneralizedLogit && as->response_levels >= 2
                             ? as->response_levels - 1
                             : 1;

  infer_set_f_adjustment(ctx, r);
  if (table) define_table(ctx, work);

  // The largest number of hypothesis rows: for k = 4 that is 6 with all pairs and 3 against a
  // reference. The product is formed in 64 bits. With pairs and k = 1 it is 0, and the allocation
  // below still leaves room for the one row that case copies.
  const int64_t m = work->test_flag != 0 ? int64_t{k} * (k - 1) / 2 : (k > 1 ? k - 1 : 1);
  double* hyp = engine_pool_array<double>(ctx, work->pool, (m > 0 ? m : 1) * p);
  double* rows = expanded ? engine_pool_array<double>(ctx, work->pool, int64_t{k} * p) : nullptr;
  int32_t flag = 0;
  // The loop points the inference record at temporary arrays, so the caller's pointers and row
  // count are kept here and put back.
  double* const saved_coefficients = block->coefficients;
  const int32_t saved_columns = block->model->column_count;
  double* const saved_estimates = r->estimate_vec;
  double* const saved_variance = r->variance_packed;
  const int32_t saved_row_count = r->row_count;
  // The kernel sweeps the rows' covariance in r->work (2 values a row); the
  // statement sized it for its own rows, so more hypothesis rows get their
  // own area for the rest of the call.
  double* const saved_work = r->work;
  bool work_replaced = false;

  // One difference row, kept when it is estimable.
  auto estimable = [&](const double* row) {
    // Wraps the row as a block of one row so that the block-wise check can judge it alone. p is
    // passed separately because a widened row is longer than the model's column count.
    LBlock one{block->model, 1, 0, const_cast<double*>(row)};
    return lmat_check_estimability_columns(&one, p, as->estimability, work->sing_tol, &flag) == 0;
  };
  auto missing_row = [&](int32_t i) {
    return work->row_missing != nullptr && work->row_missing[i] != 0;
  };

  for (int32_t b = 0; b < blocks; ++b) {
    std::fill(hyp, hyp + m * p, 0.0);
    const double* base = saved_coefficients;
    if (expanded) {
      for (int32_t i = 0; i < k; ++i) {
        estimate_expand_row(as, saved_coefficients + int64_t{i} * model_p, model_p, p, b,
                            rows + int64_t{i} * p);
      }
      base = rows;
    }
    auto row_of = [&](int32_t i) { return base + int64_t{i} * p; };
    int32_t count = 0;
    if (k == 1) {
      // The only row is used as it stands, so its stored non-estimable flag replaces the check
      // made on differences. If it is not used, count stays 0.
      if (!slice && (nonest == nullptr || nonest[0] == 0) && !missing_row(0)) {
        std::copy(row_of(0), row_of(0) + p, hyp);
        count = 1;
      }
    } else if (work->test_flag != 0) {
      // Later minus earlier: three rows give 1-0, 2-0 and 2-1.
      for (int32_t j = 1; j < k; ++j) {
        for (int32_t i = 0; i < j; ++i) {
          if (missing_row(i) || missing_row(j)) continue;
          double* h = hyp + int64_t{count} * p;
          for (int32_t c = 0; c < p; ++c) h[c] = row_of(j)[c] - row_of(i)[c];
          // A row that fails is not counted, so the next difference overwrites it and the kept
          // rows stay contiguous.
          if (estimable(h)) ++count;
        }
      }
    } else {
      int32_t ref = -1;
      for (int32_t i = 0; i < k && ref < 0; ++i) {
        if (!missing_row(i)) ref = i;
      }
      // Prefers an estimable reference. If row 0 is missing, row 1 non-estimable and row 2
      // estimable, ref moves from 1 to 2. If no later row qualifies, the first non-missing row
      // stays, since its differences may still be estimable.
      if (ref >= 0 && work->n_nonestimable != 0 && nonest != nullptr && nonest[ref] != 0) {
        for (int32_t i = ref + 1; i < k; ++i) {
          if (!missing_row(i) && nonest[i] == 0) {
            ref = i;
            break;
          }
        }
      }
      for (int32_t i = 0; ref >= 0 && i < k; ++i) {
        if (i == ref || missing_row(i)) continue;
        double* h = hyp + int64_t{count} * p;
        for (int32_t c = 0; c < p; ++c) h[c] = row_of(ref)[c] - row_of(i)[c];
        if (estimable(h)) ++count;
      }
    }
    if (as->response_kind == kResponseGeneralizedLogit && table) {
      row_set_class_value(as, as->response_var, row_response_level(as, b));
    }
    r->row_count = count;
    if (count > work->n_rows && !work_replaced) {
      // Sized for m rather than count, so one replacement is enough for all later blocks.
      r->work = engine_pool_array<double>(ctx, work->pool, 2 * m);
      work_replaced = true;
    }
    set_reference(ctx, work);
    r->df_num = count;
    if (count > 0) {
      r->l_rows = hyp;
      r->estimate_vec = engine_pool_array<double>(ctx, work->pool, count);
      // Packed triangle of the covariance: 3 rows need 6 values.
      r->variance_packed =
          engine_pool_array<double>(ctx, work->pool, int64_t{count} * (count + 1) / 2);
      r->singular_marks = engine_pool_array<uint8_t>(ctx, work->pool, count);
      infer_compute_contrast(r);
      pool_free(work->pool, r->estimate_vec);
      pool_free(work->pool, r->variance_packed);
      pool_free(work->pool, r->singular_marks);
      r->singular_marks = nullptr;
      r->l_rows = nullptr;
      // The temporary arrays have just been freed, so the record must point to the caller's again
      // before anything else uses it.
      r->estimate_vec = saved_estimates;
      r->variance_packed = saved_variance;
    } else {
      // With nothing to test the block can still write a row, so results of an earlier block must
      // not remain in the record.
      infer_reset_results(r);
    }
    bool emit = table;
    if (emit && fm != nullptr && fm->row_filter != nullptr) {
      // The filter reads the inference record, so it can run only after the block's results are in
      // place.
      emit = wqFilterEvaluate(static_cast<RowFilter*>(fm->row_filter), r, nullptr) != 0;
    }
    if (emit) outtab_emit_row(as->out_table);
    if (as->response_kind == kResponseGeneralizedLogit && table)
      row_set_class_value(as, as->response_var, -1);
  }
  block->coefficients = saved_coefficients;
  block->model->column_count = saved_columns;
  if (work_replaced) {
    pool_free(work->pool, r->work);
    r->work = saved_work;
  }
  r->row_count = saved_row_count;
  pool_free(work->pool, hyp);
  if (rows != nullptr) pool_free(work->pool, rows);
  if (table) outtab_close(as->out_table);
  return 0;
}

int32_t equality_generic(EngineContext* ctx, EstimateWork* work) {
  return equality_body<void>(ctx, work);
}
// May run only on a processor with AVX; lsmeans_tests_equality_build does not check this when avx
// is nonzero.
__attribute__((target("avx"))) int32_t equality_avx(EngineContext* ctx, EstimateWork* work) {
  return equality_body<int>(ctx, work);
}

}  // namespace

int32_t lsmeans_tests_equality_build(EngineContext* ctx, EstimateWork* work, int32_t avx) {
  return avx != 0 ? equality_avx(ctx, work) : equality_generic(ctx, work);
}

int32_t lsmeans_tests_equality(EngineContext* ctx, EstimateWork* work) {
  return lsmeans_tests_equality_build(ctx, work, cpu_use_avx() ? 1 : 0);
}
