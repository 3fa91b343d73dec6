/*
 * Secures the fit quantities a statement needs before its rows are tested, and finds which
 * classification variables the LSMEANS statements show. The first entry point asks for each
 * quantity in turn and looks in the analysis state to see whether it arrived; what is lacking
 * becomes a message and a status, and the first non-zero status is the one returned. The second
 * walks the statement list and leaves its marks in an array that hangs on the analysis state.
 */
#include "inference/estimate_preconditions.h"

#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "host/store_records.h"
#include "inference/lrows.h"

namespace {

// Compares only the first length bytes, so a short word matches every keyword that begins with it:
// "LSMEAN" with 6 matches LSMEANS. The length must not exceed the keyword field.
bool keyword_is(const StatementNode* node, const char* word, size_t length) {
  return std::memcmp(node->keyword, word, length) == 0;
}

// Marks the classification members of effect e not yet marked; returns the
// number of new marks.
int32_t mark_effect(const ModelDescription* m, const ModelEffect& e, int32_t* marks) {
  // A mark doubles as the test for "already seen", so it must not be zero: a width of 0 or less is
  // stored as 1. Members outside the model's variables are passed over, and a variable shared by
  // two effects is counted once.
  int32_t added = 0;
  for (int32_t k = 0; k < e.class_count; ++k) {
    const int32_t v = e.class_members[k];
    if (v < 0 || v >= m->class_var_count || marks[v] != 0) continue;
    const int32_t width = m->class_vars[v].format_width;
    marks[v] = width > 0 ? width : 1;
    ++added;
  }
  return added;
}

}  // namespace

int32_t estimate_preconditions(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  const int32_t kind = work->kind;
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  // True only when the whole chain down to a data set exists; otherwise the request for the
  // Hermite basis says that there is no data to compute it from.
  const bool with_data =
      design != nullptr && design->source != nullptr && design->source->data_set != nullptr;
  fit_quantity_ensure(ctx, kCodeHermite, with_data);

  const int32_t keyword_length = text_trimmed_length(node->keyword, sizeof node->keyword);
  AnalysisState* as = ctx->analysis;
  int32_t status = 0;
  // The availability flag decides, not the return value of the request above. The message needs an
  // input store to name, but the status is set with or without it.
  if (as == nullptr || as->available == nullptr || as->available[kFitHermite] == 0) {
    const ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
    if (in != nullptr && ctx->no_missing_quantities == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgNoEstimabilityBasis, keyword_length, node->keyword,
                     in->name_length, in->full_name);
    }
    status = ctx->item_set != nullptr ? 11 : 5;
  }
  const ModelDescription* m = as != nullptr ? as->model_description : nullptr;
  if (kind != kKindEstimate) {
    if (m != nullptr && m->cont_var_count > 0 && work->at_active != 0) {
      fit_quantity_ensure(ctx, kCodeContMeansNM, true);
      // Missing covariate means matter only when AT leaves some covariate without a value. With 3
      // covariates and 3 AT values the statement goes on; with 2 it gets the message.
      if (fit_quantity_ensure(ctx, kCodeContMeans, true) != 0 && work->n_at != m->cont_var_count) {
        wqMessageIssue(kMessageGroupEngine, kMsgNoCovariateMeans, keyword_length, node->keyword);
        // An earlier 5 or 11 from the Hermite check is kept, so the caller sees the first failure.
        if (status == 0) status = 11;
      }
    }
    fit_quantity_ensure(ctx, kCodeEffectMeans, true);
    // Without the effect means (a stored model that does not hold them, and
    // no data to take them from) a covariate has no value to be held at,
    // unless AT gives every one.
    if (m != nullptr && as->effect_means == nullptr && status == 0 &&
        !(work->at_active != 0 && work->n_at == m->cont_var_count)) {
      // One effect with a continuous member is enough. The status is still 0 on this path, so the
      // covariate message cannot come out twice.
      bool covariate = false;
      for (int32_t e = 0; e < m->effect_count; ++e) {
        covariate |= m->effects[e].cont_member_count > 0;
      }
      if (covariate) {
        wqMessageIssue(kMessageGroupEngine, kMsgNoCovariateMeans, keyword_length, node->keyword);
        status = 11;
      }
    }
  }
  // The result is not looked at: lacking denominator degrees of freedom do not stop the statement.
  if (kind == kKindLsmestimate || kind == kKindEstimate) {
    fit_quantity_ensure(ctx, kCodeDenDF, true);
  }
  return status;
}

void lsmeans_collect_class_variables(EngineContext* ctx, AnalysisState* as) {
  const ModelDescription* m = as->model_description;
  const int32_t n = m != nullptr ? m->class_var_count : 0;
  as->class_var_marks = nullptr;
  // Without classification variables the marks stay null, so a reader of class_var_marks has to
  // allow for null.
  if (n <= 0) return;
  as->class_var_marks =
      static_cast<int32_t*>(engine_alloc(ctx, ctx->engine_pool, 4 * int64_t{n}, kAllocZeroed));
  // Counts distinct variables marked so far. Once it reaches n nothing is left to find, and all
  // the loops below stop on it.
  int32_t marked = 0;
  for (StatementNode* node = stmt_list_first(); node != nullptr && marked < n; node = node->next) {
    if (!keyword_is(node, "LSMEAN", 6)) continue;
    int32_t count = 0;
    EffectSpec* const* specs = stmt_slot_effect_specs(node, lsmeans_opt::kEffectsSlot, &count);
    if (count > 0) {
      for (int32_t i = 0; i < count && marked < n; ++i) {
        int32_t e = -1;
        int32_t run = 0;
        // A name that matches no model effect is skipped without a message here.
        if (effect_find_by_spec(specs[i], m, nullptr, &e, &run) == 0) continue;
        const ModelEffect& effect = m->effects[e];
        // Effects with a continuous member are left out even when the statement names them.
        if (effect.cont_member_count == 0 && effect.class_count > 0) {
          marked += mark_effect(m, effect, as->class_var_marks);
        }
      }
      continue;
    }
    // A statement that lists no effects stands for every model effect built from classification
    // variables alone, so constructed effects are excluded here as well.
    for (int32_t e = 0; e < m->effect_count && marked < n; ++e) {
      const ModelEffect& effect = m->effects[e];
      if (effect.constructed_count == 0 && effect.class_count > 0 &&
          effect.cont_member_count == 0) {
        marked += mark_effect(m, effect, as->class_var_marks);
      }
    }
  }
}
