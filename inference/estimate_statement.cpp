/*
 * Carries an ESTIMATE statement from its option slots to its output tables. The statement's
 * coefficient lists become a block of L rows, which are checked for estimability, divided by their
 * divisors and then evaluated one at a time, with the family results (covariance, adjustment,
 * joint test) worked out around them. EstimateWork holds the state of one statement and owns a
 * pool for its arrays, while the InferenceRecord is borrowed from the context and points into that
 * pool. The finishing step therefore has to run after every outcome, success or failure, to undo
 * changes to the shared model and drop those pointers before the pool goes. Multinomial responses
 * add passes over the response functions, either as separate families or as one.
 */
#include "inference/estimate_statement.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_options.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_preconditions.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/lrows.h"
#include "inference/result_scales.h"
#include "inference/statement_entries.h"
#include "inference/test_statement.h"
#include "lsmeans/coef_table.h"
#include "lsmeans/family_covariance.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kPoolStatement = 0x5006;
constexpr int32_t kErrorDfInfo = 4;

// Elements in one triangle of a symmetric n by n matrix, diagonal included: n = 3 gives 6. The
// 64-bit argument keeps the product from overflowing for large row counts.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// A slot that exists but was not given reads as null too, so callers need a single test.
const StatementOptionSlot* present_slot(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  return s != nullptr && s->present != 0 ? s : nullptr;
}

// The cast is unchecked: the caller has to name the element type the slot really holds.
template <class T>
T* list_of(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = present_slot(node, k);
  return s != nullptr ? static_cast<T*>(s->list) : nullptr;
}

int32_t keyword_length(const AnalysisState* as) { return as->stmt_name_len; }

// Divisors of the rows: 0, or 11 after 505/233.
int32_t read_divisors(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const StatementNode* node = work->stmt;
  const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
  auto too_small = [&](double d) {
    // A missing value passes, because it is read as 1 further down. The sign does not matter, only
    // the distance from zero.
    if (missing::is_missing(d) || std::fabs(d) >= tol) return false;
    wqMessageIssue(kMessageGroupEngine, kMsgDivisorTooSmall, keyword_length(as), as->stmt_name);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
    return true;
  };
  const int32_t n = work->n_rows;
  for (int32_t i = 0; i < n; ++i) work->divisors[i] = 1.0;
  const StatementOptionSlot* list = present_slot(node, estimate_opt::kDivisorSlot);
  if (list != nullptr && list->count > 0) {
    const auto* d = static_cast<const double*>(list->list);
    const int32_t c = list->count;
    // The whole list is tested, including values past the last row, before any of them is stored.
    for (int32_t i = 0; i < c; ++i) {
      if (too_small(d[i])) return 11;
    }
    // A list shorter than the rows repeats its last value: 2, 4 for four rows gives 2, 4, 4, 4. If
    // that last value is missing, the remaining rows get 1.
    const double last = missing::is_missing(d[c - 1]) ? 1.0 : d[c - 1];
    for (int32_t i = 0; i < n; ++i) {
      const double v = i < c ? d[i] : last;
      work->divisors[i] = missing::is_missing(v) ? 1.0 : v;
    }
  }
  const double* inrow = list_of<double>(node, estimate_opt::kRowDivisorSlot);
  const StatementOptionSlot* ends = present_slot(node, estimate_opt::kRowDivisorEndsSlot);
  if (inrow != nullptr && ends != nullptr) {
    const auto* e = static_cast<const int32_t*>(ends->list);
    // The ends are cumulative, so a row has a divisor of its own only when its end has moved on.
    // Ends 1, 1, 2 give the first value to row 0, nothing to row 1 and the second value to row 2.
    int32_t previous = 0;
    for (int32_t i = 0; i < n && i < ends->count; ++i) {
      if (e[i] > previous) {
        const double v = inrow[previous];
        if (too_small(v)) return 11;
        // Multiplies the value from the list instead of replacing it: 2 from the list and 3 in the
        // row divide by 6.
        work->divisors[i] *= missing::is_missing(v) ? 1.0 : v;
      }
      previous = e[i];
    }
  }
  return 0;
}

// Marks the rows that give their effects no coefficient (no number and no
// bracket after any effect of the row) in row_empty; returns their count.
int32_t mark_rows_without_coefficients(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  const int32_t n = work->n_rows;
  const int32_t* row_ends = list_of<int32_t>(node, estimate_opt::kRowEndsSlot);
  const int32_t* value_ends = list_of<int32_t>(node, estimate_opt::kCoefficientEndsSlot);
  const int32_t* bracket_ends = list_of<int32_t>(node, estimate_opt::kBracketEndsSlot);
  // The lists are cumulative per occurrence: what the occurrences up to
  // occurrence o (none for o < 0) gave.
  const auto given_to = [&](int32_t o) {
    // The first row asks about occurrence -1, which stands for nothing given yet.
    if (o < 0) return 0;
    return (value_ends != nullptr ? value_ends[o] : 0) +
           (bracket_ends != nullptr ? bracket_ends[o] : 0);
  };
  int32_t count = 0;
  std::vector<int32_t> empty(static_cast<size_t>(std::max(n, 0)), 0);
  for (int32_t i = 0; i < n && row_ends != nullptr; ++i) {
    // A row is empty when the running total does not grow over its occurrences. With row ends 2, 3
    // and value ends 3, 3, 3, row 0 goes from 0 to 3, while row 1 stays at 3 and is marked.
    const int32_t first = i > 0 ? row_ends[i - 1] : 0;
    if (given_to(row_ends[i] - 1) == given_to(first - 1)) {
      empty[static_cast<size_t>(i)] = 1;
      ++count;
    }
  }
  // The array is made only when some row is empty, so a null row_empty means that each row has
  // coefficients; later code tests for exactly that.
  if (count > 0) {
    work->row_empty = engine_pool_array<int32_t>(ctx, work->pool, n);
    std::copy(empty.begin(), empty.end(), work->row_empty);
  }
  return count;
}

}  // namespace

// Returns 0, 5 for a cumulative model without intercepts, or 1 when the pool cannot be made. On
// failure work->infer is still null, which the finishing step has to cope with.
int32_t estimate_statement_begin(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  if (as->response_kind == kResponseCumulative && (md->coding_flags & kCodingNoIntercept) != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgOrdinalNoIntercept, keyword_length(as), as->stmt_name);
    ctx->by_group_noted = 1;
    return 5;
  }
  HostTask* task = host_current_task();
  // The statement's pool hangs under the task's pool when there is a current task, else it has no
  // parent.
  HostTaskPool* parent = task != nullptr ? task->task_pool : nullptr;
  if (wqPoolCreate(&work->pool, nullptr, 1024, kPoolStatement, parent) != 0 ||
      work->pool == nullptr) {
    // Whatever the failed call left here is cleared, since the finishing step destroys any pool
    // that is not null.
    work->pool = nullptr;
    return 1;
  }
  // The record belongs to the context and outlives the statement; the multiple-comparison request
  // lives in the statement's pool and goes with it.
  work->infer = ctx->inference;
  work->mcreq = engine_pool_array<MultCompRequest>(ctx, work->pool, 1);
  infer_init_from_fit(ctx, work->infer);
  if (as->row_label_width == 0) param_labels_prepare(ctx);
  return 0;
}

// The titles are lent to the shared output table for this statement only;
// estimate_finish_statement sets them back to null.
void estimate_apply_caller_titles(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  if (ctx->caller == nullptr || as->out_table == nullptr) return;
  if (ctx->caller->title != nullptr) as->out_table->title = ctx->caller->title;
  if (ctx->caller->title2 != nullptr) as->out_table->title2 = ctx->caller->title2;
}

// When the fit offers no denominator degrees of freedom per effect but the array for them exists,
// every effect gets the error degrees of freedom, or a missing value if there is no fit
// information.
void estimate_default_effect_den_df(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  const FittedModel* fm = ctx->model;
  const double error_df = fm != nullptr && fm->fit_info != nullptr
                              ? fm->fit_info->values[kErrorDfInfo]
                              : missing::ordinary();
  if ((as->available == nullptr || as->available[kFitDenDF] == 0) && as->effect_df != nullptr &&
      as->effect_df->den_df != nullptr) {
    for (int32_t e = 0; e < as->model_description->effect_count; ++e) {
      as->effect_df->den_df[e] = error_df;
    }
  }
}

// The opening steps ESTIMATE and LSMESTIMATE share (see the header).
int32_t estimate_statement_open(EngineContext* ctx, EstimateWork* work, int32_t kind) {
  AnalysisState* as = ctx->analysis;
  work->kind = kind;
  const int32_t begun = estimate_statement_begin(ctx, work);
  if (begun != 0) return begun;
  estimate_default_effect_den_df(ctx);
  // The check covers all statements of the kind in the step, so it runs only while the kind's
  // count stands at 1. Any failure of it is reported as 5.
  if (as->stmt_count[kStmtCountIndex[kind]] == 1 && check_estimate_options(ctx, work) != 0) {
    return 5;
  }
  estimate_apply_caller_titles(ctx);
  work->bayes = ctx->sample_based != 0 ? 1 : 0;
  return 0;
}

namespace {

// Every effect the rows name is in the model: 0, or 11 after 505/74.
int32_t check_effects_in_model(EngineContext* ctx, EffectSpec* const* specs, int32_t occurrences) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  for (int32_t k = 0; k < occurrences; ++k) {
    int32_t number = -1;
    int32_t run = 0;
    // Stops at the first name that is not in the model. The number and run found here are
    // discarded; the request for the rows looks the effects up again.
    if (effect_find_by_spec(specs[k], md, as->effect_groups, &number, &run) == 0) {
      const int32_t len = specs[k]->name_length > 0 ? specs[k]->name_length : 0;
      wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModel, len, specs[k]->name, "ESTIMATE");
      ctx->by_group_noted = 1;
      return 11;
    }
  }
  return 0;
}

// The statement's options: 0 when a category text names no response level,
// else 1.
int32_t read_options(EngineContext* ctx, StatementNode* node, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  estimate_read_common_options(ctx, work);
  work->no_fill = stmt_bit(node, estimate_opt::kNoFill) ? 1 : 0;
  // The number of rows is the number of row ends. It has to be set before the adjustment and joint
  // readers, which depend on it, and the joint reader also needs the sides that the adjustment
  // reader sets.
  work->n_rows = stmt_slot_count(node, estimate_opt::kRowEndsSlot);
  estimate_read_adjust_options(ctx, work);
  estimate_read_joint_options(as, work);
  if (ctx->asymptotic != 0) work->chisq = 1;
  const int32_t categories_ok = estimate_read_categories(as, work);
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  // With category mode 2 all response functions form one family: 3 rows and 4 response levels give
  // 3 * 3 = 9 family rows. In the other modes the family is as large as the statement.
  work->n_rows_all = multinomial && work->category_mode == 2 ? work->n_rows * km1 : work->n_rows;
  estimate_read_plot_options(ctx, work);
  return categories_ok;
}

// The arrays of the rows: labels, divisors, the estimates and their
// covariance, the kernel's work and the covariance and correlation columns.
void allocate_row_arrays(EngineContext* ctx, EstimateWork* work, int32_t km1) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const int32_t n = work->n_rows;
  const int32_t n_all = work->n_rows_all;
  if (estimate_names_adjustment(work)) {
    // The array is one byte longer than the size that is recorded.
    work->adj_label_size = static_cast<uint32_t>(as->label_buffer_size);
    work->adj_label = engine_pool_array<char>(ctx, work->pool, work->adj_label_size + 1);
  }
  work->row_labels = engine_pool_array<char*>(ctx, work->pool, n);
  work->row_label_lens = engine_pool_array<int32_t>(ctx, work->pool, n);
  work->divisors = engine_pool_array<double>(ctx, work->pool, n);
  // Only an adjustment or a joint test needs all estimates and their covariance together.
  // Otherwise rows are handled one by one, and two numbers, an estimate and its variance, are
  // enough.
  if (work->adjusted != 0 || work->joint_test != 0) {
    r->estimate_vec = engine_pool_array<double>(ctx, work->pool, n_all);
    r->variance_packed = engine_pool_array<double>(ctx, work->pool, packed(n_all));
  } else {
    double* two = engine_pool_array<double>(ctx, work->pool, 2);
    r->estimate_vec = two;
    r->variance_packed = two + 1;
  }
  // The work area takes the largest need. With 3 rows, 10 parameters and 3 logit functions the
  // candidates are 6, 20 and 30, so 30 numbers are taken.
  const int32_t p = as->parm_count;
  const int64_t work_size = std::max<int64_t>(
      {2LL * n, 2LL * p, as->response_kind == kResponseGeneralizedLogit ? int64_t{km1} * p : 0});
  r->work = engine_pool_array<double>(ctx, work->pool, work_size);
  if (work->show_cov != 0 || work->show_corr != 0) {
    // One allocation serves both columns: covariances first, correlations after them, or at the
    // start when covariances are not shown. The two must not be freed separately.
    const int64_t blocks = (work->show_cov != 0 ? 1 : 0) + (work->show_corr != 0 ? 1 : 0);
    double* block = engine_pool_array<double>(ctx, work->pool, blocks * n_all);
    if (work->show_cov != 0) {
      work->cov_rows = block;
      block += n_all;
    }
    if (work->show_corr != 0) work->corr_rows = block;
  }
}

// The request that turns the statement's coefficient lists into rows.
CoefListRequest* coefficient_request(EngineContext* ctx, StatementNode* node, EstimateWork* work,
                                     EffectSpec* const* specs, int32_t occurrences) {
  AnalysisState* as = ctx->analysis;
  FittedModel* fm = ctx->model;
  ModelDescription* md = as->model_description;
  const int32_t n = work->n_rows;
  CoefListRequest* req = work->coef_spec;
  req->pool = work->pool;
  req->rows = n;
  req->model = md;
  req->occurrences = occurrences;
  req->values = list_of<double>(node, estimate_opt::kCoefficientSlot);
  req->value_ends = list_of<int32_t>(node, estimate_opt::kCoefficientEndsSlot);
  const StatementOptionSlot* coefficient_ends =
      present_slot(node, estimate_opt::kCoefficientEndsSlot);
  req->value_end_count = coefficient_ends != nullptr ? coefficient_ends->count : 0;
  req->bracket_coefficients = list_of<double>(node, estimate_opt::kBracketSlot);
  req->bracket_ends = list_of<int32_t>(node, estimate_opt::kBracketEndsSlot);
  req->bracket_value_ends = list_of<int32_t>(node, estimate_opt::kBracketValueEndsSlot);
  // The request gets its own copy of the row ends, so work on the request leaves the statement's
  // slot as it was. A single row has no boundaries to pass on.
  if (n > 1) {
    req->row_ends = engine_pool_array<int32_t>(ctx, work->pool, n);
    std::memcpy(req->row_ends, list_of<int32_t>(node, estimate_opt::kRowEndsSlot),
                static_cast<size_t>(n) * sizeof(int32_t));
  }
  // Filling is the default; the statement can only switch it off.
  req->fill = work->no_fill == 0 ? 1 : 0;
  req->run_lengths = as->effect_groups;
  req->scratch = fm != nullptr ? fm->design : nullptr;
  effect_indexes_from_specs(req, specs);
  return req;
}

// The denominator degrees of freedom of the last effect the rows name, when
// the fit has them per effect.
void set_effect_ddf(const AnalysisState* as, EstimateWork* work, const CoefListRequest* req,
                    int32_t occurrences) {
  const ModelDescription* md = as->model_description;
  // INT_MAX and -1 mark that no effect supplied degrees of freedom.
  work->effect_index = INT_MAX;
  work->effect_ddf = -1.0;
  if (as->available[kFitDenDF] != 0 && occurrences > 0 && as->effect_df != nullptr &&
      as->effect_df->den_df != nullptr) {
    // The last occurrence over all rows decides, so the one value serves the whole statement and
    // not a single row.
    const int32_t e = req->occurrence_effects[occurrences - 1];
    if (e >= 0) {
      work->effect_index = std::min(e, md->effect_count - 1);
      work->effect_ddf = as->effect_df->den_df[work->effect_index];
    }
  }
}

// Estimability of the rows (of each response function under a generalized
// logit model): 0, or 5 when the preconditions fail.
int32_t check_rows_estimable(EngineContext* ctx, EstimateWork* work, CoefListRequest* req,
                             int32_t km1) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  LBlock* block = work->lblock;
  const int32_t n = work->n_rows;
  // Also serves as the flag that the block and the model have been switched to the expanded layout
  // and must be switched back.
  double* plain_rows = nullptr;
  int32_t plain_columns = md->column_count;
  if (as->response_kind == kResponseGeneralizedLogit) {
    plain_rows = block->coefficients;
    // Each row becomes one row per response function, and the columns are repeated as often: 2
    // rows of 5 columns with 3 functions become 6 rows of 15. The shared model's column count is
    // changed to match, so every way out has to restore it.
    double* expanded = expand_multinomial_rows(ctx, work, block);
    if (expanded != nullptr) {
      block->coefficients = expanded;
      block->rows = km1 * n;
      req->rows = km1 * n;
      md->column_count = plain_columns * km1;
    }
  }
  if (n > 0) {
    const int32_t st = estimate_preconditions(ctx, work);
    if (st != 0) {
      // The model outlives this statement, so its column count is put back on failure as well.
      if (plain_rows != nullptr) {
        md->column_count = plain_columns;
        block->coefficients = plain_rows;
        block->rows = n;
      }
      return 5;
    }
    // One flag per row of the block as it stands now, which under a generalized logit model is the
    // expanded count.
    work->row_nonest = engine_pool_array<int32_t>(
        ctx, work->alt_pool != nullptr ? work->alt_pool : work->pool, block->rows);
    check_row_estimability(ctx, work, 0);
    // A row without coefficients estimates nothing: every path that passes
    // over rows that are not estimable passes over it too.
    for (int32_t i = 0; work->row_empty != nullptr && i < block->rows; ++i) {
      // The remainder leads from an expanded row back to its statement row: with n = 2, row 5
      // belongs to statement row 1. Rows already flagged are left alone so that none is counted
      // twice.
      if (work->row_empty[i % n] != 0 && work->row_nonest[i] == 0) {
        work->row_nonest[i] = 1;
        ++work->n_nonestimable;
      }
    }
  } else {
    work->n_nonestimable = 0;
  }
  // From here on the block has its plain rows again; the flags keep the length of the expanded
  // block.
  if (plain_rows != nullptr) {
    block->rows = n;
    req->rows = n;
    md->column_count = plain_columns;
    block->coefficients = plain_rows;
  }
  return 0;
}

// Each row divided by its divisor.
void apply_divisors(EstimateWork* work, int32_t cols) {
  LBlock* block = work->lblock;
  const int32_t n = work->n_rows;
  for (int32_t i = 0; i < n; ++i) {
    // Expects read_divisors to have filled the array, with missing values turned to 1 and values
    // too close to zero refused.
    if (work->divisors[i] == 1.0) continue;
    double* row = block->coefficients + static_cast<int64_t>(i) * cols;
    const double s = 1.0 / work->divisors[i];
    for (int32_t j = 0; j < cols; ++j) row[j] *= s;
  }
}

// The statement from its options to its tables; the caller finishes it.
int32_t run_statement(EngineContext* ctx, StatementNode* node, EstimateWork* work) {
  // Returns 0, or the status of the step that failed. It can leave at nearly any step without
  // cleaning up, because estimate_run_statement calls the finishing step whatever comes back.
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  if (const int32_t st = estimate_statement_open(ctx, work, kKindEstimate); st != 0) return st;
  work->coef_spec = engine_pool_array<CoefListRequest>(ctx, work->pool, 1);

  int32_t occurrences = 0;
  EffectSpec* const* specs = stmt_slot_effect_specs(node, estimate_opt::kEffectsSlot, &occurrences);
  work->effect_specs = specs;
  if (check_effects_in_model(ctx, specs, occurrences) != 0) return 11;
  const int32_t categories_ok = read_options(ctx, node, work);
  if (categories_ok == 0) return 11;
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  allocate_row_arrays(ctx, work, km1);
  estimate_row_labels(as, work, estimate_opt::kLabelSlot, estimate_opt::kLabelEndsSlot);
  if (read_divisors(ctx, work) != 0) return 11;
  const int32_t empty_rows = mark_rows_without_coefficients(ctx, work);
  // With no coefficients in any row there is nothing to estimate: the note is given and the
  // statement ends with 0, without building rows or tables.
  if (empty_rows > 0 && empty_rows == work->n_rows) {
    note_rows_without_coefficients(ctx, work);
    return 0;
  }

  // This changes the shared model while the rows are built. The flag records that the change is
  // still in force, so that estimate_finish_statement can undo it if the statement ends early.
  if (as->has_ce_members != 0 && as->response_kind == kResponseCumulative) {
    shift_term_levels(md, km1, 1, work->shift_save);
    work->levels_shifted = 1;
  }
  CoefListRequest* req = coefficient_request(ctx, node, work, specs, occurrences);
  // Clearing the flag keeps the finishing step from undoing the shift a second time.
  auto unshift = [&] {
    if (work->levels_shifted != 0) {
      unshift_term_levels(md, km1, 1, work->shift_save);
      work->levels_shifted = 0;
    }
  };
  if (req->fill != 0) {
    const int32_t st = effect_association_prepare(ctx);
    if (st != 0) {
      unshift();
      return st;
    }
  }

  // Has to come before occurrence_effects is set to null below, since it reads the last effect
  // from that list.
  set_effect_ddf(as, work, req, occurrences);
  work->lblock = lrows_from_coefficients(req);
  req->occurrence_effects = nullptr;
  unshift();
  if (work->lblock == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgNoLRows);
    ctx->by_group_noted = 1;
    raise_worst(ctx, 1012);
    return 5;
  }
  if (check_rows_estimable(ctx, work, req, km1) != 0) return 5;
  // Relies on check_rows_estimable having restored the plain column count; with the expanded one
  // the row stride would be wrong.
  apply_divisors(work, md->column_count);
  work->n_estimable = work->n_rows - work->n_nonestimable;
  if (work->row_empty != nullptr) {
    // The family of estimates (adjustments, the joint test) keeps the rows
    // that have coefficients.
    work->row_missing = work->row_empty;
    work->n_estimable = work->n_rows - empty_rows;
  }

  if (work->bayes != 0) {
    const int32_t st = sample_table_estimates(ctx, work, work->lblock);
    if (st != 0) return st;
  }
  estimate_run_rows(ctx, work);
  return 0;
}

// Statement row i in the layout of the fit for response function f: the
// row itself for a single response, else expanded into scratch.
double* place_row(const AnalysisState* as, EstimateWork* work, double* scratch, int32_t i,
                  int32_t f) {
  // The result points either into the block itself or at scratch. A caller that needs several
  // expanded rows at once must give each its own scratch, as the next call overwrites it.
  const LBlock* block = work->lblock;
  const int32_t p = block->model->column_count;
  double* row = block->coefficients + static_cast<int64_t>(i) * p;
  if (as->response_kind == kResponseOneSet) return row;
  estimate_expand_row(as, row, p, as->parm_count, f, scratch);
  return scratch;
}

// Prepares what has to be known about the family before its rows are written. A negative f stands
// for the whole family, otherwise it is the response function of the pass. per_row_df is the
// number of comparisons that may need their own degrees of freedom.
void family_and_tables(EngineContext* ctx, EstimateWork* work, int32_t f, int32_t per_row_df) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  if (work->show_cov != 0) estimate_family_covariance(ctx, work, work->lblock, 0);
  if (work->show_corr != 0) estimate_family_covariance(ctx, work, work->lblock, 1);
  if (work->adjusted != 0) {
    // The adjustment runs with a tolerance of 0; estimate_run_rows sets the model's own tolerance
    // again before it evaluates rows.
    r->tolerance = 0.0;
    estimate_set_reference(ctx, work);
    if (work->adjdfe_active != 0) {
      work->mcreq->df_each = engine_pool_array<double>(ctx, work->pool, per_row_df);
    }
    adjust_family(ctx, work, f);
  }
  // The rows follow later from run_one_row, and estimate_run_rows closes the table. A statement
  // that wants only the joint test gets neither table.
  if (estimate_table_wanted(ctx) && work->joint_only == 0) {
    if (work->show_coef != 0) lmat_write_coef_table(ctx, work->lblock, work);
    estimate_write_table(ctx, work);
  }
  (void)as;
}

// Frees what one family allocated and clears the pointers, so that with category mode 1 the next
// response function starts afresh and a second call does no harm.
void release_family(EstimateWork* work) {
  if (work->mcreq->df_each != nullptr) {
    pool_free(work->pool, work->mcreq->df_each);
    work->mcreq->df_each = nullptr;
  }
  if (work->family_cov != nullptr) pool_free(work->pool, work->family_cov);
  if (work->family_corr != nullptr) pool_free(work->pool, work->family_corr);
  work->family_cov = nullptr;
  work->family_corr = nullptr;
}

void adjusted_results(EstimateWork* work, int32_t comparison, bool all_nonestimable) {
  InferenceRecord* r = work->infer;
  const MultCompRequest* mc = work->mcreq;
  const double dot = missing::ordinary();
  // comparison counts the rows that belong to the family, not the statement's rows. An index past
  // the adjusted results gives missing values instead of a read beyond the array.
  const bool results = mc->adjusted_p != nullptr && comparison < mc->comparison_count;
  r->adj_p = !results || (all_nonestimable && work->adjust_code == Adjustment::Simulate)
                 ? dot
                 : mc->adjusted_p[comparison];
  if (work->conf_limits == 0) return;
  double c = mc->critical_value;
  // Degrees of freedom per row mean a critical value per comparison; otherwise one value serves
  // the family.
  if (work->adjdfe_active != 0) {
    c = mc->critical_values != nullptr && results ? mc->critical_values[comparison] : dot;
  }
  const bool usable = results && !missing::is_missing(c) && !missing::is_missing(r->estimate) &&
                      !missing::is_missing(r->std_err);
  // The open side of a one-sided statement is infinite even when the estimate is missing.
  // Two-sided, an estimate of 2 with standard error 0.5 and critical value 2.4 gives 0.8 and 3.2.
  r->adj_lower = work->sides == -1 ? missing::negative_overflow()
                                   : (usable ? r->estimate - r->std_err * c : dot);
  r->adj_upper =
      work->sides == 1 ? missing::overflow() : (usable ? r->estimate + r->std_err * c : dot);
}

}  // namespace

void estimate_warn_limits_beyond_range(EngineContext* ctx, InferenceRecord* r, double alpha) {
  if (r == nullptr || r->limits_beyond_range == 0) return;
  // ALPHA as written: its shortest text (1e-320, not 9.99989e-321).
  char text[32] = {};
  // The last byte of the zeroed buffer is kept out of reach, so the text stays terminated;
  // to_chars adds no terminator itself.
  std::to_chars(text, text + sizeof text - 1, alpha);
  const AnalysisState* as = ctx->analysis;
  wqMessageIssue(kMessageGroupEngine, kMsgLimitsBeyondRange, as->stmt_name_len, as->stmt_name,
                 text);
  ctx->by_group_noted = 1;
  // Cleared so that the same event is not noted again for the next statement that uses this
  // record.
  r->limits_beyond_range = 0;
}

// Must cope with a statement that stopped at any point, so each step tests whether its object
// exists. The pool is destroyed after everything that still reads from it, and the work record is
// freed last because it holds the pool pointer.
void estimate_finish_statement(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  if (as->note_given != 0) ctx->by_group_noted = 1;
  // Still set only when the statement ended between shifting the levels and building the rows.
  if (work->levels_shifted != 0) {
    const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
    unshift_term_levels(as->model_description, km1, 1, work->shift_save);
  }
  // AT values hold for this statement only.
  estimate_restore_constructed_values(ctx, work);
  // The scratch tables are closed and the posterior-summary context freed,
  // or, when borrowed, given back what the statement changed on it.
  if (work->pool != nullptr && work->bayes != 0) sample_summary_release(ctx, work);
  // Null when the statement failed before the record was attached; the warning below accepts that.
  InferenceRecord* r = work->infer;
  estimate_warn_limits_beyond_range(ctx, r, work->alpha);
  if (r != nullptr) {
    // The record keeps the last row's results; the statement's buffers go
    // with its pool.
    r->estimate_vec = nullptr;
    r->variance_packed = nullptr;
    r->work = nullptr;
    r->l_rows = nullptr;
    r->category_probs = nullptr;
    r->category_cov = nullptr;
  }
  if (work->pool != nullptr) wqPoolDestroy(work->pool);
  if (as->out_table != nullptr) {
    as->out_table->title = nullptr;
    as->out_table->title2 = nullptr;
  }
  pool_free(ctx->item_pool, work);
}

int32_t estimate_run_statement(EngineContext* ctx, StatementNode* node) {
  auto* work = engine_alloc_record<EstimateWork>(ctx, ctx->item_pool, kAllocZeroedShort);
  work->stmt = node;
  // The status is kept aside so that the cleanup runs for failures too and does not change what
  // the caller sees.
  const int32_t status = run_statement(ctx, node, work);
  estimate_finish_statement(ctx, work);
  return status;
}

namespace {

// The state the rows of one pass share: the rows of the generalized logit
// response functions and their probabilities under ILINK, the response
// function of the pass and the count of comparisons so far.
struct RowPass {
  const bool table;
  const bool multinomial;
  const bool all_nonest;
  const int32_t km1;
  // Length of a row in the layout of the fit: the parameter count for a multinomial response, else
  // the model's columns.
  const int32_t big_p;
  double* scratch;
  // Room for km1 rows of big_p numbers. It is null unless a generalized logit model is shown with
  // ILINK, and the row code takes that null as its switch.
  double* glogit_rows = nullptr;
  // Holds two stretches of response_levels numbers each; the second starts at probs +
  // response_levels.
  double* probs = nullptr;
  double* glogit_work = nullptr;
  int32_t c = 0;         // the pass
  int32_t category = 0;  // the response function of the pass
  // Index into the adjusted results. It advances for rows of the family only and starts again at 0
  // for each response function when these are separate families.
  int32_t comparison = 0;
};

// Posterior samples: the tables of the sampled estimates and their plots.
void run_sample_rows(EngineContext* ctx, EstimateWork* work, bool table, int32_t passes) {
  AnalysisState* as = ctx->analysis;
  if (work->show_cov != 0) estimate_family_covariance(ctx, work, work->lblock, 0);
  if (work->show_corr != 0) estimate_family_covariance(ctx, work, work->lblock, 1);
  // With category mode 1 no table is started here, since the results then come per response
  // function; sample_estimates is told the number of passes.
  if (table && work->category_mode != 1 && work->joint_only == 0) {
    if (work->show_coef != 0) lmat_write_coef_table(ctx, work->lblock, work);
    estimate_write_table(ctx, work);
  }
  sample_estimates(ctx, work, passes);
  outtab_close(as->out_table);
  sample_draw_plots(ctx, work);
}

// One row of the pass: its estimate, test, limits and scales, then the
// table row.
void run_one_row(EngineContext* ctx, EstimateWork* work, RowPass& pass, int32_t i) {
  // An empty row leaves no table line and does not advance the comparison index, which keeps the
  // index in step with the family.
  if (work->row_empty != nullptr && work->row_empty[i] != 0) return;
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const FittedModel* fm = ctx->model;
  const bool multinomial = pass.multinomial;
  const bool table = pass.table;
  const bool all_nonest = pass.all_nonest;
  const int32_t km1 = pass.km1;
  const int32_t big_p = pass.big_p;
  const int32_t c = pass.c;
  double* scratch = pass.scratch;
  double* glogit_rows = pass.glogit_rows;
  double* probs = pass.probs;
  double* glogit_work = pass.glogit_work;
  int32_t& comparison = pass.comparison;
  // The label column has a fixed width: a shorter label is padded with blanks, a longer one cut.
  // Without the blanks the end of the previous row's label would show through.
  std::memset(work->label_buf, ' ', static_cast<size_t>(work->max_label_len));
  std::memcpy(work->label_buf, work->row_labels[i],
              static_cast<size_t>(std::min(work->row_label_lens[i], work->max_label_len)));
  int32_t f = pass.category;
  // In mode 0 a row may carry its own response category, so function and displayed level are set
  // per row. In the other modes they follow the pass.
  if (multinomial) {
    if (work->category_mode == 0) {
      f = estimate_row_function(as, work, i);
      if (work->category_index != nullptr) {
        row_set_class_value(as, as->response_var, work->category_index[i]);
      }
    } else {
      f = c;
    }
  }
  r->want_limits = 0;
  const bool nonest = work->row_nonest != nullptr && work->row_nonest[i] != 0;
  // A row that is not estimable keeps its line in the table, but its results are reset so that
  // those of the previous row do not reappear.
  if (nonest) {
    infer_reset_results(r);
  } else {
    r->l_rows = place_row(as, work, scratch, i, f);
    // The probability of one category depends on all the logits, so the rows of every response
    // function are laid out together and handed over as a block of km1 rows.
    if (glogit_rows != nullptr) {
      for (int32_t g = 0; g < km1; ++g) {
        place_row(as, work, glogit_rows + static_cast<int64_t>(g) * big_p, i, g);
      }
      r->l_rows = glogit_rows;
      r->row_count = km1;
    }
  }
  estimate_set_reference(ctx, work);
  int32_t glogit_ok = 0;
  if (!nonest && glogit_rows != nullptr) {
    glogit_ok = infer_glogit_probabilities(ctx, r, probs, probs + as->response_levels);
    // Narrows the record from the whole block back to the row of function f. The reference is set
    // again because the row count has changed from km1 to 1.
    r->l_rows = glogit_rows + static_cast<int64_t>(f) * big_p;
    r->row_count = 1;
    estimate_set_reference(ctx, work);
  }
  if (work->conf_limits != 0) {
    r->want_limits = 1;
    r->alpha = work->alpha;
  }
  r->test_value = work->test_values != nullptr ? work->test_values[i] : 0.0;
  if (!nonest) {
    infer_compute_contrast(r);
    infer_add_back_test_value(r);
  }
  // Mode 2 numbers the family function by function: with 3 rows, row 1 of pass 2 is family row 2 *
  // 3 + 1 = 7.
  const int32_t family_row = work->category_mode == 2 ? c * work->n_rows + i : i;
  if (work->show_cov != 0) estimate_store_cov_row(as, work, work->lblock, i, family_row, 1);
  if (work->show_corr != 0) estimate_store_cov_row(as, work, work->lblock, i, family_row, 0);
  if (work->row_missing == nullptr || work->row_missing[i] == 0) {
    if (work->conf_limits != 0) {
      // The limit on the open side is replaced by an infinite one after the computation, before
      // the results are carried to other scales.
      if (work->sides == -1) r->lower = missing::negative_overflow();
      if (work->sides == 1) r->upper = missing::overflow();
    }
    if (work->adjusted != 0) {
      adjusted_results(work, comparison, all_nonest);
    } else {
      r->adj_lower_mu = missing::ordinary();
      r->adj_upper_mu = missing::ordinary();
    }
    // Counted here and not at the end of the function, so a line dropped by the row filter still
    // uses up its comparison and later rows keep their own adjusted values.
    ++comparison;
  }
  if (work->ilink != 0) {
    if (glogit_rows != nullptr) {
      infer_glogit_probability_limits(ctx, r, glogit_ok, f, probs, glogit_work);
    } else {
      infer_ilink_scale(ctx, r, 1, work->conf_limits);
    }
  }
  if (work->exp_scale != 0) infer_exp_scale(ctx, r, work->adjusted);
  bool emit = true;
  // The filter sees the finished record with all scales filled in. It decides only whether the
  // line is written.
  if (fm != nullptr && fm->row_filter != nullptr) {
    emit = wqFilterEvaluate(static_cast<RowFilter*>(fm->row_filter), r, nullptr) != 0;
  }
  if (emit && table) outtab_emit_row(as->out_table);
}

}  // namespace

// Expects the rows built, checked and divided. Mode 1 makes a family and a table for each response
// function, mode 2 puts all functions into one, and the other modes need a single pass.
void estimate_run_rows(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const bool table = estimate_table_wanted(ctx);
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  // A response with 4 levels gives 3 passes in modes 1 and 2.
  const int32_t passes = work->category_mode == 1 || work->category_mode == 2 ? km1 : 1;
  r->also_chisq = 0;
  r->sides = work->sides;
  r->row_count = 1;
  estimate_set_reference(ctx, work);
  note_rows_without_coefficients(ctx, work);
  note_nonestimable_rows(ctx, work, work->n_rows);

  if (work->bayes != 0) {
    run_sample_rows(ctx, work, table, passes);
    return;
  }

  const int32_t big_p = multinomial ? as->parm_count : work->lblock->model->column_count;
  RowPass pass{table, multinomial, work->n_nonestimable == work->n_rows,
               km1,   big_p,       engine_pool_array<double>(ctx, work->pool, big_p)};
  if (as->response_kind == kResponseGeneralizedLogit && work->ilink != 0) {
    pass.probs = engine_pool_array<double>(ctx, work->pool, 2 * as->response_levels);
    pass.glogit_rows =
        engine_pool_array<double>(ctx, work->pool, static_cast<int64_t>(km1) * big_p);
    // These arrays belong to the statement's pool although the shared record points at them; the
    // finishing step clears the pointers.
    r->category_cov = engine_pool_array<double>(ctx, work->pool, packed(km1));
    pass.glogit_work = engine_pool_array<double>(ctx, work->pool, km1);
    r->category_probs = pass.probs;
  }

  // A single family is prepared once, ahead of the passes. The row count covers the whole family
  // only during that call and returns to 1 for the rows.
  if (work->category_mode != 1) {
    r->row_count = work->n_rows_all;
    family_and_tables(ctx, work, -1, work->n_rows_all);
    r->row_count = 1;
  }
  for (int32_t c = 0; c < passes; ++c) {
    pass.c = c;
    // Without estimate rows a pass has only the joint test: one per response function in mode 1,
    // otherwise a single one on the first pass.
    if (work->joint_only != 0) {
      if (work->category_mode == 1) {
        work->glogit_block = c;
        contrast_test_row(ctx, work);
      } else if (c == 0) {
        contrast_test_row(ctx, work);
      }
      continue;
    }
    int32_t category = 0;
    if (multinomial) {
      category = work->category_mode != 0
                     ? c
                     : (work->category_index != nullptr ? estimate_row_function(as, work, 0) : 0);
      // In modes 1 and 2 the pass number is a response function and has to be turned into a
      // response level before it can be shown.
      const int32_t level = work->category_mode != 0 ? row_response_level(as, category) : category;
      row_set_class_value(as, as->response_var,
                          work->category_mode == 0 && work->category_index != nullptr
                              ? work->category_index[0]
                              : level);
    }
    pass.category = category;
    if (work->category_mode == 1) {
      work->glogit_block = c;
      // Each function has adjusted results of its own, so the index into them starts over.
      pass.comparison = 0;
      family_and_tables(ctx, work, c, work->n_rows);
    }
    const FittedModel* fm = ctx->model;
    // Set in every pass, because preparing an adjusted family leaves the tolerance at 0.
    r->tolerance = fm != nullptr ? fm->tolerances[kTolInference] : r->tolerance;
    r->row_count = 1;
    r->df_num = 1.0;
    r->sides = work->sides;
    for (int32_t i = 0; i < work->n_rows; ++i) run_one_row(ctx, work, pass, i);
    if (work->category_mode == 1) {
      // The table is closed and the family's arrays are freed before the joint test of this
      // function is run.
      if (table) outtab_close(as->out_table);
      release_family(work);
      if (work->joint_test != 0) contrast_test_row(ctx, work);
    }
  }
  if (work->category_mode != 1) {
    release_family(work);
    if (table && work->joint_only == 0) outtab_close(as->out_table);
    // When only the joint test was asked for, the loop above has already run it, and a second call
    // would repeat it.
    if (work->joint_test != 0 && work->joint_only == 0) contrast_test_row(ctx, work);
  }
  // Takes back the response level set for the passes, so that it does not stay behind in the
  // shared analysis state.
  if (multinomial) row_set_class_value(as, as->response_var, -1);
  r->row_count = 1;
}
