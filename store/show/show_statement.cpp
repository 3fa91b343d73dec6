// The SHOW statement: reads its options into a work record, sizes the label
// columns and the row buffer, and writes the tables asked for in a fixed
// order: AnalysisInfo, constructed-effect information, FitStatistics, the
// parameter table, Cov, Corr, Hessian, XpXChol, XpX, XpXI, Hermite.
#include "store/show/show_statement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/services.h"
#include "store/show/show_work.h"

namespace {

// The value of option slot k truncated to an integer, or `absent`.
int32_t slot_int(const StatementNode* node, int32_t k, int32_t absent) {
  // The fraction is cut toward zero, so 2.9 gives 2 and -0.5 gives 0.
  const StatementOptionSlot* s = stmt_slot(node, k);
  if (s == nullptr || s->present == 0) return absent;
  return static_cast<int32_t>(std::trunc(s->value));
}

// The flags of the label columns of the parameter and matrix tables.
void column_flags(EngineContext* ctx, ShowWork* w, const AnalysisState* as) {
  const ModelDescription* md = as->model_description;
  if (md == nullptr) return;
  if (md->constructed_count > 0) {
    const int32_t n = md->constructed_count;
    // One zeroed block serves two arrays of n: the first half is ce_flags, the second ce_prt.
    w->ce_flags = static_cast<int32_t*>(
        engine_alloc(ctx, w->pool, 2 * n * static_cast<int64_t>(sizeof(int32_t)), kAllocZeroed));
    w->ce_prt = w->ce_flags + n;
    for (int32_t e = 0; e < md->effect_count; ++e) {
      const ModelEffect& eff = md->effects[e];
      for (int32_t k = 0; k < eff.constructed_count; ++k) {
        const int32_t m = eff.constructed_members[k];
        if (m >= 0 && m < n && as->ce_label_widths != nullptr) {
          // The flag is the label width itself. A constructed effect that no model effect uses
          // keeps its 0.
          w->ce_flags[m] = as->ce_label_widths[m];
        }
      }
    }
  }
  if (md->class_var_count > 0) {
    const int32_t n = md->class_var_count;
    w->class_flags = static_cast<int32_t*>(
        engine_alloc(ctx, w->pool, 2 * n * static_cast<int64_t>(sizeof(int32_t)), kAllocZeroed));
    w->class_prt = w->class_flags + n;
    const bool coded_only = (md->model_flags[0] & 0x10) != 0;
    for (int32_t e = 0; e < md->effect_count; ++e) {
      const ModelEffect& eff = md->effects[e];
      // An effect without columns adds no flags, so a class variable found in no other effect
      // stays at 0.
      if (eff.column_count < 1) continue;
      for (int32_t k = 0; k < eff.class_count; ++k) {
        const int32_t v = eff.class_members[k];
        if (v < 0 || v >= n || as->class_text_max == nullptr) continue;
        const int32_t type = md->class_vars[v].param_type;
        // With this model flag set, class variables of parameter types other than 0, 2 and 7 get
        // no flag from any effect.
        if (coded_only && type != 0 && type != 2 && type != 7) continue;
        w->class_flags[v] = as->class_text_max[v];
      }
    }
  }
}

// The information tables of the constructed effects, each effect's
// details asked for while they are written and put back after.
void emit_ce_info(EngineContext* ctx) {
  ModelDescription* md = ctx->analysis->model_description;
  if (md == nullptr || md->constructed_count <= 0 || md->constructed == nullptr) return;
  // The details settings can differ between effects, so each is saved separately and the model
  // description is left as it was found.
  std::vector<uint8_t> kept(static_cast<size_t>(md->constructed_count));
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    kept[static_cast<size_t>(i)] = md->constructed[i].details;
    md->constructed[i].details = 1;
  }
  ce_emit_info_tables(ctx->analysis->out_table->parent, md, ctx->analysis->out_table->by_context);
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    md->constructed[i].details = kept[static_cast<size_t>(i)];
  }
}

}  // namespace

// Returns 5 when the statement cannot run, otherwise the highest status of the parameter and
// matrix tables. A table that reports a missing quantity does not keep the later ones from being
// written.
int32_t show_run_statement(EngineContext* ctx, StatementNode* node) {
  AnalysisState* as = ctx->analysis;
  if (ctx->sample_based != 0) return 5;
  if (as == nullptr || as->out_table == nullptr || as->out_table->parent == nullptr ||
      as->out_table->path == nullptr) {
    return 5;
  }
  OutputTable* out = as->out_table;
  FittedModel* model = ctx->model;
  // The zeroed record makes unset options 0 and unset arrays null. It comes from the item pool,
  // not from the work pool it holds, so the two are released separately.
  auto* w = engine_alloc_record<ShowWork>(ctx, ctx->item_pool, kAllocZeroed);
  HostTask* task = host_current_task();
  HostTaskPool* parent = task != nullptr ? task->task_pool : nullptr;
  if (wqPoolCreate(&w->pool, nullptr, 1024, 0x5004, parent) != 0 || w->pool == nullptr) {
    // Every array of the statement comes from its work pool: without it the
    // statement cannot run in this BY group.
    w->pool = nullptr;
    // Only the record needs releasing here: the titles have not been set yet, so there is nothing
    // to reset on the output table.
    pool_free(ctx->item_pool, w);
    return 5;
  }
  // A width of 0 is taken to mean that the row labels have not been prepared; this comes before
  // the label columns are sized.
  if (as->row_label_width == 0) param_labels_prepare(ctx);
  const DesignState* ds = model != nullptr ? model->design : nullptr;
  w->data_flag = ds != nullptr && ds->source != nullptr && ds->source->data_set != nullptr;
  // A single sample does not count as sample mode; the estimates table is shown for it instead.
  w->sample_mode = model != nullptr && model->sample_fetch != nullptr && as->samples_total > 1;
  if (ctx->caller != nullptr) {
    // The output table borrows the caller's titles for this statement. They are set back to null
    // at the end so that later tables do not pick them up.
    if (ctx->caller->title != nullptr) out->title = ctx->caller->title;
    if (ctx->caller->title2 != nullptr) out->title2 = ctx->caller->title2;
  }

  // Options.
  w->node = node;
  const ModelDescription* md = as->model_description;
  if (stmt_bit(node, show_opt::kParameters) || stmt_bit(node, show_opt::kAll)) {
    w->want_parms = 1;
    w->sample_count = slot_int(node, show_opt::kParametersNSlot, -1);
    // The limit applies only if no count was given: 1000 valid samples are cut to 20 with a
    // message, 15 are left alone, and an explicit count of 500 is kept.
    if (model != nullptr && model->sample_fetch != nullptr && w->sample_count == -1 &&
        as->samples_valid > 20) {
      wqMessageIssue(kMessageGroupEngine, kMsgShowSamplesLimited, 20,
                     static_cast<int32_t>(as->samples_valid));
      ctx->by_group_noted = 1;
      w->sample_count = 20;
    }
  }
  w->want_xpxi = stmt_bit(node, show_opt::kXpXI);
  w->want_xpx = stmt_bit(node, show_opt::kXpX);
  w->want_corr = stmt_bit(node, show_opt::kCorrelation);
  w->want_cov = stmt_bit(node, show_opt::kCovariance);
  w->want_xpx_chol = stmt_bit(node, show_opt::kCholesky);
  w->want_hessian = stmt_bit(node, show_opt::kHessian);
  w->want_program = stmt_bit(node, show_opt::kProgram);
  w->want_analysis_info = stmt_bit(node, show_opt::kStatements);
  w->want_ce_info =
      stmt_bit(node, show_opt::kEffects) && md != nullptr && md->constructed_count > 0;
  w->want_hermite = stmt_bit(node, show_opt::kHermite);
  w->want_fit = stmt_bit(node, show_opt::kFitStats);
  // ALL adds to the options read above. The correlation, XpXI, Hessian, Cholesky and Hermite
  // tables still need their own option. w->all also turns a missing quantity from an error status
  // into a quiet omission.
  if (stmt_bit(node, show_opt::kAll)) {
    w->all = 1;
    w->want_parms = 1;
    w->want_cov = 1;
    w->want_xpx = 1;
    w->want_fit = 1;
    w->want_program = 1;
  }
  if (w->want_program != 0) w->program_width = slot_int(node, show_opt::kProgramWidthSlot, 60);

  column_flags(ctx, w, as);

  // Row buffer: one matrix row, one sample, or (Corr) a row and the variances.
  const int32_t n = as->parm_count;
  // The estimates table writes from two local variables, so the parameter table needs the buffer
  // just in sample mode.
  int32_t t = w->want_parms != 0 && w->sample_mode != 0 ? n : 0;
  if (w->want_hessian || w->want_xpx || w->want_xpx_chol || w->want_xpxi || w->want_hermite) {
    t = std::max(t, n);
  }
  if (w->want_cov || w->want_corr) {
    t = std::max(t, n);
    // Corr keeps its variances in the second half, starting at row_values + n: 6 parameters need
    // 12 elements. The doubling has to follow the maximum with n.
    if (w->want_corr) t *= 2;
  }
  // The crossproduct tables have column_count columns, which a multinomial
  // model's parm_count does not cover.
  if ((w->want_xpx || w->want_xpxi) && md != nullptr) t = std::max(t, md->column_count);
  if (t > 0) {
    // No zeroing is needed for the matrix tables, which fill a whole row before they write it.
    w->row_values = static_cast<double*>(
        engine_alloc(ctx, w->pool, t * static_cast<int64_t>(sizeof(double)), kAllocUninit));
  }

  // The analysis information is shown only for a model that was read from a store.
  if (w->want_analysis_info != 0 && model != nullptr && model->in_store != nullptr) {
    show_analysis_info(ctx, w);
  }
  if (w->want_ce_info != 0) emit_ce_info(ctx);
  if (w->want_fit != 0) show_fit_statistics(ctx, w);
  int32_t status = 0;
  if (w->want_parms != 0) {
    status = w->sample_mode != 0 ? show_parameter_sample(ctx, w) : show_parameter_estimates(ctx, w);
  }
  // The last argument selects the table, 1 for Cov and 0 for Corr. Taking the maximum keeps an
  // earlier, higher status.
  if (w->want_cov) status = std::max(status, show_cov_corr(ctx, w, 1));
  if (w->want_corr) status = std::max(status, show_cov_corr(ctx, w, 0));
  if (w->want_hessian) status = std::max(status, show_matrix_table(ctx, w, kShowCodeHessian));
  if (w->want_xpx_chol) status = std::max(status, show_matrix_table(ctx, w, kShowCodeXpXChol));
  if (w->want_xpx) status = std::max(status, show_matrix_table(ctx, w, kShowCodeXpX));
  if (w->want_xpxi) status = std::max(status, show_matrix_table(ctx, w, kShowCodeXpXI));
  if (w->want_hermite) status = std::max(status, show_matrix_table(ctx, w, kShowCodeHermite));

  // Releases the label flags and the row buffer in one step. It must come before the record is
  // freed, since the record holds the pool pointer.
  wqPoolDestroy(w->pool);
  pool_free(ctx->item_pool, w);
  out->title = nullptr;
  out->title2 = nullptr;
  return status;
}
