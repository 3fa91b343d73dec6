/*
 * Runs a statement that estimates linear combinations of the LS-means of one model effect.
 * Options, divisors, the effect and its coefficients are read into one EstimateWork record, which
 * nearly every step here reads or fills. The coefficients, divided by their row's divisor, are
 * multiplied by the effect's LS-means rows to give L rows over the model columns. Those rows pass
 * an estimability check and go on to the shared estimate code that handles the rows of a
 * statement. The order matters: row counts and divisors must be known before the work arrays are
 * sized and the product is formed.
 */
#include "inference/lsmestimate_statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_options.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_preconditions.h"
#include "inference/estimate_statement.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/lrows.h"
#include "inference/statement_entries.h"
#include "lsmeans/lsm_rows.h"
#include "lsmeans/lsmeans_statement.h"
#include "store/analysis_state.h"

namespace {

const char kKeyword[] = "LSMESTIMATE";

// Number of elements in one triangle, diagonal included, of a symmetric n by n matrix: n = 3 gives
// 6. The 64-bit argument keeps the product from overflowing for large row counts.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// Marks the BY group as noted and raises the step's worst status to at least a warning. Callers
// issue their message first and choose their own return status.
void warn(EngineContext* ctx) {
  ctx->by_group_noted = 1;
  raise_worst(ctx, 4);
}

// Length without trailing blanks, for messages and column widths; a null name counts as length 0,
// so callers need no check of their own.
int32_t name_length(const char* name) {
  return name != nullptr ? text_trimmed_length(name, static_cast<int32_t>(std::strlen(name))) : 0;
}

// An effect that can carry LS-means.
bool effect_qualifies(const ModelDescription* md, int32_t e) {
  // An effect with constructed members is decided by effect_lsmeans_unsupported alone. Any other
  // must consist purely of classification members and have at least one level, so an effect
  // crossed with a continuous variable is refused here.
  const ModelEffect& effect = md->effects[e];
  if (effect.constructed_count > 0) return effect_lsmeans_unsupported(md, e) == 0;
  return effect.cont_member_count == 0 && effect.class_count > 0 && effect.level_count > 0;
}

// The one effect of the statement: its number, or -1 after a
// warning.
int32_t resolve_effect(EngineContext* ctx, EstimateWork* work) {
  const AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  const bool labelled = work->joint_label_len != 0;
  int32_t count = 0;
  EffectSpec* const* specs = stmt_slot_effect_specs(work->stmt, estimate_opt::kEffectsSlot, &count);
  // Zero effects and several effects are refused alike, so specs[0] is read only when exactly one
  // entry exists.
  if (count != 1) {
    wqMessageIssue(kMessageGroupEngine, labelled ? kMsgOneEffectLabelled : kMsgOneEffect);
    warn(ctx);
    return -1;
  }
  int32_t e = -1;
  int32_t run = 0;
  // A negative stored length is clamped to 0 because the value is passed to the message as the
  // length of the name.
  const int32_t len = specs[0]->name_length > 0 ? specs[0]->name_length : 0;
  if (effect_find_by_spec(specs[0], md, as->effect_groups, &e, &run) == 0 || e < 0) {
    if (labelled) {
      wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModelLabelled, len, specs[0]->name,
                     kKeyword, work->joint_label_len, work->joint_label);
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModel, len, specs[0]->name, kKeyword);
    }
    warn(ctx);
    return -1;
  }
  if (!effect_qualifies(md, e)) {
    const char* name = md->effects[e].name;
    wqMessageIssue(kMessageGroupEngine, kMsgNotLsmEffect, name_length(name), name, kKeyword,
                   kKeyword);
    warn(ctx);
    return -1;
  }
  return e;
}

// The Coef table of the statement: one row per level of the
// effect, one column per estimate row with the divided coefficients.
void write_coef_table(EngineContext* ctx, EstimateWork* work) {
  // The coefficients are stored by estimate row, but the table is written by level, so the loops
  // below transpose them. Columns are bound to the addresses in values, which is refilled before
  // each emitted row and therefore must outlive the table. Called after the divisors were applied,
  // so the divided coefficients are shown.
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  const int32_t levels = e->column_count;
  const int32_t n = work->n_rows;
  double* values = engine_pool_array<double>(ctx, work->pool, n);
  // Incremented before its address is bound as the LMatrix column, so that all rows of this table
  // carry its own number.
  ++as->coef_tables;
  outtab_define(t, nullptr, nullptr, kMsgCoefTitle, "Coef", 0);
  outtab_add_int_column(t, &as->coef_tables, 100, "LMatrix", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  const int32_t elen = name_length(e->name);
  outtab_add_char_column(t, elen, e->name, 102, "Effect");
  // Indexed by classification variable number, not by position in the effect: an effect with
  // members 0 and 3 fills widths[0] and widths[3] only.
  int32_t* widths = engine_pool_array<int32_t>(ctx, work->pool, md->class_var_count);
  for (int32_t m = 0; m < e->class_count; ++m) {
    const int32_t v = e->class_members[m];
    if (v >= 0 && v < md->class_var_count && as->class_text_max != nullptr) {
      widths[v] = as->class_text_max[v];
    }
  }
  outtab_add_class_columns(as, widths, as->class_text, as->class_values);
  for (int32_t i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Row%d", i + 1);
    outtab_add_double_column_templated(t, &values[i], nullptr, 103, i + 1, 0, name, "Row");
  }
  outtab_end_columns(t);
  outtab_set_dynamic_int(t, "printeffect", 1);
  outtab_set_template(t, nullptr,
                      wqStringFormat("%k.%k", -1, t->path, wqStringFromText("Coef", 4)));
  const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolLCoefficient] : 1e-8;
  for (int32_t l = 0; l < levels; ++l) {
    param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md, e, l, 0);
    for (int32_t i = 0; i < n; ++i) {
      // Row i, level l sits at i * levels + l: with 3 levels, the second estimate row's first
      // coefficient is element 3. Values smaller than the tolerance print as 0, while a missing
      // coefficient is kept as missing.
      const double c = work->lsm_coefficients[static_cast<int64_t>(i) * levels + l];
      values[i] = !missing::is_missing(c) && std::fabs(c) < tol ? 0.0 : c;
    }
    outtab_emit_row(t);
  }
  outtab_close(t);
  param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md, nullptr, -1,
                 0);
}

// The work arrays of the rows.
void make_work_arrays(EngineContext* ctx, EstimateWork* work) {
  // Sizes depend on n_rows, n_rows_all and the effect, so these must be final before this runs.
  // Everything comes from the statement's pool.
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  HostPool* pool = work->pool;
  InferenceRecord* r = work->infer;
  const int32_t n = work->n_rows;
  const int32_t n_all = work->n_rows_all;
  if (estimate_names_adjustment(work)) {
    work->adj_label_size = static_cast<uint32_t>(as->label_buffer_size);
    work->adj_label = engine_pool_array<char>(ctx, pool, work->adj_label_size + 1);
  }
  work->effect_values = engine_pool_array<double>(ctx, pool, md->effect_count);
  estimate_stored_multipliers(as, work->effect_index, work->effect_values);
  if (work->at_active != 0)
    work->var_values = engine_pool_array<double>(ctx, pool, md->cont_var_count);
  lsm_margins_texts(ctx, work);
  // Adjustment and a joint test need all estimates with their packed covariance together.
  // Otherwise a single estimate and its variance are held at a time, in two adjacent doubles.
  if (work->adjusted != 0 || work->joint_test != 0) {
    r->estimate_vec = engine_pool_array<double>(ctx, pool, n_all);
    r->variance_packed = engine_pool_array<double>(ctx, pool, packed(n_all));
  } else {
    double* two = engine_pool_array<double>(ctx, pool, 2);
    r->estimate_vec = two;
    r->variance_packed = two + 1;
  }
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  const int64_t p = as->parm_count;
  // One work array serves several uses, so it takes the largest need: two values per row or two
  // per parameter, and for a generalized logit km1 times the parameter count. With 4 response
  // levels and p = 10 that last need is 30, above the 20 of 2 * p.
  int64_t size = std::max<int64_t>(2LL * n_all, 2 * p);
  if (as->response_kind == kResponseGeneralizedLogit) size = std::max<int64_t>(size, km1 * p);
  r->work = engine_pool_array<double>(ctx, pool, size);
  work->lsme_rows = engine_pool_array<double>(ctx, pool, int64_t{n} * md->column_count);
  work->row_nonest = engine_pool_array<int32_t>(ctx, pool, n);
  if (work->show_cov != 0 || work->show_corr != 0) {
    // Covariance and correlation rows share one allocation: covariance first, correlation after
    // it, or at the start when it is the only one asked for.
    const int64_t blocks = (work->show_cov != 0 ? 1 : 0) + (work->show_corr != 0 ? 1 : 0);
    double* block = engine_pool_array<double>(ctx, pool, blocks * n_all);
    if (work->show_cov != 0) {
      work->cov_rows = block;
      block += n_all;
    }
    if (work->show_corr != 0) work->corr_rows = block;
  }
}

// The L rows and the estimate flow. The status.
int32_t run_rows(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const FittedModel* fm = ctx->model;
  make_work_arrays(ctx, work);
  if (work->at_active != 0) estimate_copy_at_values(ctx, work);
  // The effect's df: the DenDF member whenever the fit has one, whatever the
  // DDF method.
  work->effect_ddf = -1.0;
  // The value stays at -1 when the fit holds no denominator df for the effect; each pointer is
  // tested before the array is indexed.
  if (as->available != nullptr && as->available[kFitDenDF] != 0 && as->effect_df != nullptr &&
      as->effect_df->den_df != nullptr && work->effect_index < md->effect_count) {
    work->effect_ddf = as->effect_df->den_df[work->effect_index];
  }
  DesignState* design = fm != nullptr ? fm->design : nullptr;
  // Gives one row per level of the effect over the model columns. The margins data are passed only
  // when observed margins or by-level rows were requested; otherwise null goes in. A null result,
  // including the case of no design, ends the statement.
  const LBlock* lsm =
      design != nullptr
          ? lmat_lsmeans_rows(
                design, work->effect_index, work->pool, work->effect_values,
                work->obs_margins != 0 || work->by_level != 0 ? work->margins_data : nullptr, 1,
                work->by_level)
          : nullptr;
  if (lsm == nullptr) {
    raise_worst(ctx, 1012);
    return 1;
  }
  const int32_t n = work->n_rows;
  const int32_t levels = work->cur_effect->column_count;
  const int32_t p = md->column_count;
  const double coef_tol = fm != nullptr ? fm->tolerances[kTolLCoefficient] : 1e-8;
  // Divided coefficients, then the product with the LS-means rows.
  for (int32_t i = 0; i < n; ++i) {
    // Done in place, so it must happen once only and before both the product and the coefficient
    // table. Coefficients 1 1 -2 with divisor 2 become 0.5 0.5 -1. Missing coefficients are left
    // untouched so that the product still recognizes them.
    if (work->divisors[i] == 1.0) continue;
    double* row = work->lsm_coefficients + static_cast<int64_t>(i) * levels;
    const double s = 1.0 / work->divisors[i];
    for (int32_t l = 0; l < levels; ++l) {
      if (!missing::is_missing(row[l])) row[l] *= s;
    }
  }
  const int32_t missing_rows =
      lsme_rows_product(work->lsm_coefficients, n, std::min(levels, lsm->rows), lsm->coefficients,
                        p, coef_tol, work->lsme_rows);
  LBlock* block = engine_pool_array<LBlock>(ctx, work->pool, 1);
  block->model = md;
  block->rows = n;
  block->coefficients = work->lsme_rows;
  work->lblock = block;
  work->row_missing = nullptr;
  // Starts as all rows and is lowered by the rows that have a missing L coefficient; row_missing
  // stays null when there are none.
  work->n_estimable = n;
  if (missing_rows > 0) {
    work->row_missing = engine_pool_array<int32_t>(ctx, work->pool, n);
    for (int32_t i = 0; i < n; ++i) {
      const double* row = work->lsme_rows + static_cast<int64_t>(i) * p;
      work->row_missing[i] =
          std::any_of(row, row + p, [](double x) { return missing::is_missing(x); }) ? 1 : 0;
    }
    work->n_estimable = n - missing_rows;
    const char* name = work->cur_effect->name;
    wqMessageIssue(kMessageGroupEngine, kMsgRowMissingCoefficient, name_length(name), name);
    ctx->by_group_noted = 1;
  }
  // A generalized-logit response: estimability over the expanded rows, with
  // the model's column count as the fit's parameter count meanwhile.
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  double* plain_rows = nullptr;
  const int32_t plain_columns = md->column_count;
  // The block and the model description are changed temporarily: the block holds km1 rows per
  // statement row, and column_count becomes the parameter count. row_nonest is allocated again
  // because it now needs one flag per expanded row. If the expansion returns null, the plain rows
  // are checked instead.
  if (as->response_kind == kResponseGeneralizedLogit) {
    double* expanded = expand_multinomial_rows(ctx, work, block);
    if (expanded != nullptr) {
      plain_rows = block->coefficients;
      block->coefficients = expanded;
      block->rows = km1 * n;
      md->column_count = as->parm_count;
      work->row_nonest = engine_pool_array<int32_t>(ctx, work->pool, block->rows);
    }
  }
  check_row_estimability(ctx, work, 0);
  if (work->by_level != 0) {
    for (int32_t i = 0; i < block->rows; ++i) {
      // The test reads the plain rows, so the expanded row number is folded back with i % n: with
      // n = 2, expanded rows 0, 2 and 4 all look at plain row 0. A row of nothing but zeros and
      // missing values counts as nonestimable.
      const double* row = work->lsme_rows + static_cast<int64_t>(i % n) * p;
      const bool empty = p == 0 || std::all_of(row, row + p, [](double x) {
                           return missing::is_missing(x) || x == 0.0;
                         });
      // Rows already flagged by the check are skipped, so none is counted twice.
      if (empty && work->row_nonest[i] == 0) {
        work->row_nonest[i] = 1;
        ++work->n_nonestimable;
      }
    }
  }
  // The plain rows, row count and column count must be back before any later step or return, since
  // the model description is shared beyond this statement. row_nonest keeps its expanded length.
  if (plain_rows != nullptr) {
    pool_free(work->pool, block->coefficients);
    block->coefficients = plain_rows;
    block->rows = n;
    md->column_count = plain_columns;
  }
  if (work->bayes != 0) {
    // A nonzero status ends the statement before the coefficient table and the estimates are
    // produced.
    const int32_t st = sample_table_estimates(ctx, work, block);
    if (st != 0) return st;
  }
  if (work->lsme_coef != 0 && estimate_table_wanted(ctx)) write_coef_table(ctx, work);
  estimate_run_rows(ctx, work);
  return 0;
}

// The statement from its options to its rows; the caller finishes it.
int32_t run_statement(EngineContext* ctx, StatementNode* node, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  FittedModel* fm = ctx->model;
  ModelDescription* md = as->model_description;
  if (const int32_t st = estimate_statement_open(ctx, work, kKindLsmestimate); st != 0) return st;
  estimate_read_common_options(ctx, work);
  work->lsme_coef = stmt_bit(node, estimate_opt::kLsmestimateE) ? 1 : 0;
  work->n_rows = stmt_slot_count(node, estimate_opt::kCoefficientEndsSlot);
  estimate_read_adjust_options(ctx, work);
  estimate_read_joint_options(as, work);
  if (ctx->asymptotic != 0) work->chisq = 1;

  // Failures in divisors, effect, coefficients or categories are collected here instead of
  // returning at once, so the remaining options are still read and can report their own messages.
  // The combined result is tested after the plot options.
  bool ok = true;
  const int32_t n = work->n_rows;
  work->divisors = engine_pool_array<double>(ctx, work->pool, n);
  if (n > 0) {
    const double tol = fm != nullptr ? fm->tolerances[kTolSingular] : 0.0;
    if (lsmestimate_read_divisors(ctx, work, tol) != 0) ok = false;
  }
  const int32_t e = resolve_effect(ctx, work);
  if (e < 0) ok = false;
  // Coefficient storage is sized by the effect's column count, so this part needs a resolved
  // effect; it is also skipped after a rejected divisor.
  if (ok) {
    work->effect_index = e;
    work->cur_effect = &md->effects[e];
    work->max_effect_name = name_length(work->cur_effect->name);
    work->lsm_coefficients =
        engine_pool_array<double>(ctx, work->pool, int64_t{work->cur_effect->column_count} * n);
    work->row_labels = engine_pool_array<char*>(ctx, work->pool, n);
    work->row_label_lens = engine_pool_array<int32_t>(ctx, work->pool, n);
    if (contrast_rows_from_spec(ctx, work) != 0) {
      warn(ctx);
      ok = false;
    }
  }
  if (estimate_read_categories(as, work) == 0) ok = false;
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  // Only category mode 2 multiplies the rows: with 4 response levels and 2 statement rows,
  // n_rows_all is 3 * 2 = 6. It is set after the categories are read and before the arrays that
  // use it are made.
  work->n_rows_all = multinomial && work->category_mode == 2 ? std::max(km1, 1) * n : n;
  const int32_t margins = lsmestimate_margins_at(ctx, work);
  estimate_read_plot_options(ctx, work);
  if (margins != 0 || !ok) return 11;
  const int32_t st = estimate_preconditions(ctx, work);
  if (st != 0) return st;
  return run_rows(ctx, work);
}

}  // namespace

// Fills one divisor per row, starting from 1 so that an absent or empty list leaves the rows
// undivided. Returns 0, or 11 after a message at the first divisor whose absolute value is below
// the tolerance. The caller must have allocated n_rows entries in divisors.
int32_t lsmestimate_read_divisors(EngineContext* ctx, EstimateWork* work, double tolerance) {
  AnalysisState* as = ctx->analysis;
  const int32_t n = work->n_rows;
  for (int32_t i = 0; i < n; ++i) work->divisors[i] = 1.0;
  const StatementOptionSlot* s = stmt_slot(work->stmt, estimate_opt::kDivisorSlot);
  if (s == nullptr || s->present == 0 || s->count <= 0 || s->list == nullptr) return 0;
  const auto* d = static_cast<const double*>(s->list);
  const int32_t c = s->count;
  // A missing divisor means no division.
  const auto usable = [](double v) { return missing::is_missing(v) ? 1.0 : v; };
  // A short list repeats its last value: 2 3 for four rows gives 2, 3, 3, 3. The repeated value is
  // also tested against the tolerance, because the loop below reaches every listed entry. With
  // more divisors than rows, the extra ones are ignored.
  if (c < n) {
    const double last = usable(d[c - 1]);
    for (int32_t i = 0; i < n; ++i) work->divisors[i] = last;
  }
  for (int32_t i = 0; i < n && i < c; ++i) {
    const double v = usable(d[i]);
    if (std::fabs(v) < tolerance) {
      if (work->joint_label_len != 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgDivisorLabelled, work->joint_label_len,
                       work->joint_label);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgDivisorTooSmall, as->stmt_name_len, as->stmt_name);
      }
      warn(ctx);
      return 11;
    }
    work->divisors[i] = v;
  }
  return 0;
}

// Multiplies the n by levels coefficients by the levels by p LS-means rows into out, which is n by
// p. Returns the number of rows with at least one missing element, not the number of missing
// elements. Sums smaller than the tolerance become exact zeros, which removes rounding residue
// from contrasts that cancel.
int32_t lsme_rows_product(const double* coefficients, int32_t n, int32_t levels,
                          const double* lsm_rows, int32_t p, double tolerance, double* out) {
  int32_t missing_rows = 0;
  const double dot = missing::ordinary();
  for (int32_t i = 0; i < n; ++i) {
    const double* a = coefficients + static_cast<int64_t>(i) * levels;
    double* row = out + static_cast<int64_t>(i) * p;
    bool any_missing = false;
    for (int32_t k = 0; k < p; ++k) {
      double sum = 0.0;
      bool gone = false;
      for (int32_t l = 0; l < levels && !gone; ++l) {
        const double x = a[l];
        const double y = lsm_rows[static_cast<int64_t>(l) * p + k];
        const bool mx = missing::is_missing(x);
        const bool my = missing::is_missing(y);
        // Missing times zero contributes nothing, whichever side is missing; missing times a
        // nonzero or another missing value makes the element missing. For a column holding 1 and
        // missing, coefficients 1 0 give 1, but 1 -1 give missing. This way a level without a
        // usable LS-means row does no harm when its coefficient is zero.
        if (!mx && !my) {
          sum += x * y;
        } else if ((mx && !my && y != 0.0) || (my && !mx && x != 0.0) || (mx && my)) {
          gone = true;
        }
      }
      if (gone) {
        row[k] = dot;
        any_missing = true;
      } else {
        row[k] = std::fabs(sum) < tolerance ? 0.0 : sum;
      }
    }
    if (any_missing) ++missing_rows;
  }
  return missing_rows;
}

// Resolves the margins, needed for observed margins and for by-level rows, and then the AT values.
// Returns 11 as soon as one fails, and 0 when neither is requested.
int32_t lsmestimate_margins_at(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  if (stmt_bit(node, estimate_opt::kOm) || stmt_bit(node, estimate_opt::kByLevel)) {
    if (lsm_resolve_margins(ctx, work) != 0) return 11;
  }
  if (stmt_bit(node, estimate_opt::kAt)) {
    if (lsm_resolve_at(ctx, work) != 0) return 11;
  }
  return 0;
}

// Creates the work record, runs the statement and finishes it. The finishing call is made whatever
// the status, so the early returns in run_statement need no cleanup of their own; the status is
// saved first and returned unchanged.
int32_t lsmestimate_run_statement(EngineContext* ctx, StatementNode* node) {
  auto* work = engine_alloc_record<EstimateWork>(ctx, ctx->item_pool, kAllocZeroedShort);
  work->stmt = node;
  const int32_t status = run_statement(ctx, node, work);
  estimate_finish_statement(ctx, work);
  return status;
}
