// LS-means and their differences over posterior samples.
#include "lsmeans/lsmeans_samples.h"

#include <algorithm>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/output/output_table.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_tables.h"
#include "inference/inference_record.h"
#include "lsmeans/diffs.h"
#include "lsmeans/family_covariance.h"
#include "lsmeans/lsm_plots.h"
#include "lsmeans/lsmeans_statement.h"
#include "engine/kernel/memory.h"
#include "store/analysis_state.h"

namespace {

const LBlock* rows_of(const EstimateWork* work) {
  return work->is_slice != 0 ? work->slice_lblock : work->lblock;
}

int32_t blocks_of(const AnalysisState* as) { return response_blocks(as); }

bool anom_ready(const EstimateWork* work) {
  return work->anom != 0 && work->anom_centre != nullptr;
}

// A plot of the differences is asked for, with tables and graphics on.
bool diff_plot_wanted(const EngineContext* ctx, const EstimateWork* work) {
  return (work->plot_anom != 0 || work->plot_diffs != 0 || work->plot_opts != nullptr) &&
         estimate_table_wanted(ctx) && ctx->graphics != 0;
}

// Differences are formed when asked for (directly, for the lines or for a
// difference plot) and there is something to compare.
bool diffs_wanted(const EngineContext* ctx, const EstimateWork* work, int32_t rows) {
  const bool asked = work->diffs != 0 || work->lines != 0 || diff_plot_wanted(ctx, work);
  return asked && (rows > 1 || (anom_ready(work) && rows > 0));
}

// The LSMeans (Slices) rows over the samples.
void emit_sample_means(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const LBlock* block = rows_of(work);
  if (work->show_cov != 0 || work->show_corr != 0) {
    double* area = engine_pool_array<double>(ctx, work->pool, 2 * int64_t{work->n_rows_all});
    work->cov_rows = area;
    work->corr_rows = area + work->n_rows_all;
  }
  if (work->show_cov != 0) estimate_family_covariance(ctx, work, block, 0);
  if (work->show_corr != 0) estimate_family_covariance(ctx, work, block, 1);
  lsmeans_define_table(ctx, work);
  // The mean plot's means on the mean scale (its ILINK) and its limits are
  // kept row by row; the plot requests follow the table and sample plots.
  double* plot_means = lsmeans_plot_means(ctx, work, blocks_of(as) * block->rows);
  sample_emit_rows(ctx, work, block, blocks_of(as), SampleInterval::kEqualTail, plot_means);
  if (estimate_table_wanted(ctx)) outtab_close(as->out_table);
  sample_draw_plots(ctx, work);
  lsmeans_mean_plot(ctx, work, plot_means);
}

}  // namespace

int32_t lsmeans_sample_tables(EngineContext* ctx, EstimateWork* work) {
  const AnalysisState* as = ctx->analysis;
  LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t R = block->rows;
  const bool wanted = diffs_wanted(ctx, work, R);
  const bool some_nonest = work->n_nonestimable > 0;
  bool write_means = true;
  if (work->means_off != 0) {
    if (!wanted) {
      sample_summary_release(ctx, work);
      return 1;
    }
    if (some_nonest) write_means = false;
  }
  int32_t status = 0;
  if (write_means) {
    status = sample_write_estimates_table(ctx, work, block, blocks_of(as), anom_ready(work));
    if (status == 0) status = sample_summary_setup(ctx, work);
  }
  if (status == 0 && wanted && (some_nonest || work->sample_table == nullptr)) {
    status = sample_table_diffs(ctx, work, block);
  }
  if (status != 0) {
    sample_summary_release(ctx, work);
    return status;
  }
  return 0;
}

int32_t lsmeans_sample_estimates(EngineContext* ctx, EstimateWork* work) {
  InferenceRecord* r = work->infer;
  const LBlock* block = rows_of(work);
  if (work->means_off == 0) emit_sample_means(ctx, work);
  if (diffs_wanted(ctx, work, block->rows)) {
    // One record per difference: the 24 fixed positions, then the
    // percentiles of the difference, of its odds ratio and of its
    // exponential.
    const int32_t q = r->quantile_count;
    const int32_t blocks = 1 + (work->odds_ratio != 0 ? 1 : 0) + (work->exp_scale != 0 ? 1 : 0);
    work->record_size = (kDiffRecordDoubles + q * blocks) * 8;
    work->diff_record = engine_pool_array<double>(ctx, work->pool, work->record_size / 8);
    r->row_count = 1;
    work->diffs_running = 1;
    const int32_t status = lsmeans_diffs_compute(ctx, work, nullptr, anom_ready(work) ? 1 : 0);
    if (status == 0 && diff_plot_wanted(ctx, work)) lsmeans_plot_requests(ctx, work);
    work->diffs_running = 0;
    pool_free(work->pool, work->diff_record);
    work->diff_record = nullptr;
  }
  sample_summary_release(ctx, work);
  return 0;
}
