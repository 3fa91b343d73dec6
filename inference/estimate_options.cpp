#include "inference/estimate_options.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimate_pending.h"
#include "inference/sample_plot_options.h"

namespace {


// Messages of group 505.
constexpr int32_t kMsgProcAlphaOutside = 735;
constexpr int32_t kMsgAlphaOutside = 389;
constexpr int32_t kMsgDfWithSamples = 737;
constexpr int32_t kMsgDfAsymptoticProc = 467;
constexpr int32_t kMsgDfAsymptotic = 468;
constexpr int32_t kMsgTestValuesSamples = 706;
constexpr int32_t kMsgTestValuesMultinomial = 707;
constexpr int32_t kMsgAdjustWithSamples = 279;
constexpr int32_t kMsgStepdownDdf = 80;
constexpr int32_t kMsgAdjdfeAsymptoticProc = 733;
constexpr int32_t kMsgAdjdfeAsymptotic = 734;
constexpr int32_t kMsgAdjdfeMethod = 386;
constexpr int32_t kMsgStepdownLimits = 85;
constexpr int32_t kMsgJointWithSamples = 281;
constexpr int32_t kMsgBoundsOneSided = 314;
constexpr int32_t kMsgCategorySingle = 309;
constexpr int32_t kMsgCategoryNoLevel = 310;
constexpr int32_t kMsgCategoryMissing = 311;
constexpr int32_t kMsgSamplePlotsNoSamples = 327;
constexpr int32_t kMsgPlotsGraphicsOff = 622;
constexpr int32_t kMsgTailsTwo = 234;
constexpr int32_t kMsgTailsLower = 120;
constexpr int32_t kMsgTailsUpper = 121;

bool given(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  return s != nullptr && s->present != 0;
}

// The value of slot k truncated to an integer; fallback when the slot is
// absent or its value missing or out of the integers' range.
int32_t truncated_slot(const StatementNode* node, int32_t k, int32_t fallback) {
  if (!given(node, k)) return fallback;
  const double v = stmt_slot_value(node, k);
  if (missing::is_missing(v) || !(v > -2147483648.0 && v < 2147483648.0)) return fallback;
  return static_cast<int32_t>(v);
}

const double* double_list(const StatementNode* node, int32_t k, int32_t* count) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  *count = s != nullptr && s->present != 0 ? s->count : 0;
  return *count > 0 ? static_cast<const double*>(s->list) : nullptr;
}

const char* statement_literal(int32_t kind) {
  switch (kind) {
    case kKindLsmeans:
      return "LSMEANS";
    case kKindLsmestimate:
      return "LSMESTIMATE";
    case kKindSlice:
      return "SLICE";
    default:
      return "ESTIMATE";
  }
}

// The calling procedure's name upper-cased into the label buffer; its length.
int32_t procedure_name_upper(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  const CallerInfo* c = ctx->caller;
  const int32_t n = int_min(c->procedure_name_length, as->label_buffer_size);
  std::memcpy(as->label_buffer, c->procedure_name, static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const char ch = as->label_buffer[i];
    if (ch >= 'a' && ch <= 'z') as->label_buffer[i] = static_cast<char>(ch - 'a' + 'A');
  }
  return n;
}

bool multinomial(const AnalysisState* as) {
  return as->response_kind == 1 || as->response_kind == 2;
}

// A zeroed block from the statement pool (the out-of-memory path when the
// pool has none).
void* pool_block(HostPool* pool, int64_t size, int32_t flags) {
  void* p = pool_alloc(pool, size, flags);
  if (p == nullptr) engine_out_of_memory_without_context();
  return p;
}

double* pool_doubles(EngineContext* ctx, EstimateWork* work, int32_t n) {
  return static_cast<double*>(
      engine_alloc(ctx, work->pool, static_cast<int64_t>(n) * sizeof(double), kAllocZeroedShort));
}

}  // namespace

int32_t estimate_sides_of(const StatementNode* node) {
  const bool upper = stmt_bit(node, 1, 3);
  const bool lower = stmt_bit(node, 1, 4);
  if (upper == lower) return 0;
  return upper ? 1 : -1;
}

void estimate_read_common_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  work->ilink = stmt_bit(node, 0, 0) ? 1 : 0;
  work->exp_scale = stmt_bit(node, 0, 1) ? 1 : 0;
  work->show_corr = stmt_bit(node, 0, 2) ? 1 : 0;
  work->show_cov = stmt_bit(node, 0, 3) ? 1 : 0;
  work->no_row_ddf = stmt_bit(node, 0, 4) ? 1 : 0;
  work->conf_limits = stmt_bit(node, 0, 5) ? 1 : 0;
  work->show_coef = stmt_bit(node, 0, 6) ? 1 : 0;

  work->sing_tol = given(node, 2)
                       ? stmt_slot_value(node, 2)
                       : (ctx->model != nullptr ? ctx->model->tolerances[kTolEstimate] : 1e-4);
  work->fixed_df = given(node, 3) ? stmt_slot_value(node, 3) : missing::ordinary();
  if (!missing::is_missing(work->fixed_df)) {
    if (work->bayes != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgDfWithSamples, statement_literal(work->kind));
      as->note_given = 1;
    } else if (ctx->asymptotic != 0) {
      if (ctx->caller != nullptr) {
        const int32_t n = procedure_name_upper(ctx);
        wqMessageIssue(kMessageGroupEngine, kMsgDfAsymptoticProc, as->stmt_name_len, as->stmt_name,
                       n, as->label_buffer);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgDfAsymptotic, as->stmt_name_len, as->stmt_name);
      }
      work->fixed_df = missing::ordinary();
    }
  }

  work->alpha = missing::is_missing(ctx->alpha) ? 0.05 : ctx->alpha;
  const double slot4 = given(node, 4) ? stmt_slot_value(node, 4) : -1.0;
  if (slot4 != -1.0) {
    work->alpha_given = 1;
    work->alpha = slot4;
    if (missing::is_missing(slot4) || slot4 <= 0.0 || slot4 >= 1.0) {
      wqMessageIssue(kMessageGroupEngine, kMsgAlphaOutside, as->stmt_name_len, as->stmt_name);
      ctx->by_group_noted = 1;
      work->alpha = 0.05;
    }
    if (!missing::is_missing(slot4) && slot4 >= 0.0 && slot4 <= 1.0) work->conf_limits = 1;
  } else if (!missing::is_missing(ctx->alpha)) {
    work->alpha_given = 1;
    if (ctx->alpha <= 0.0 || ctx->alpha >= 1.0) {
      wqMessageIssue(kMessageGroupEngine, kMsgProcAlphaOutside);
      ctx->alpha = 0.05;
      work->alpha = 0.05;
      ctx->by_group_noted = 1;
    }
  }
}

void estimate_read_adjust_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  work->sides = estimate_sides_of(node);

  int32_t tv_count = 0;
  const double* tv = double_list(node, 39, &tv_count);
  if (tv_count > 0 && (work->kind == kKindEstimate || work->kind == kKindLsmestimate)) {
    if (work->bayes != 0 || multinomial(as)) {
      if (work->bayes != 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgTestValuesSamples, as->stmt_name_len,
                       as->stmt_name);
      }
      if (multinomial(as)) {
        wqMessageIssue(kMessageGroupEngine, kMsgTestValuesMultinomial, as->stmt_name_len,
                       as->stmt_name);
      }
      as->note_given = 1;
    } else if (work->n_rows > 0) {
      work->test_values = pool_doubles(ctx, work, work->n_rows);
      const double last = tv[tv_count - 1];
      const double fill = missing::is_missing(last) ? 0.0 : last;
      for (int32_t i = 0; i < work->n_rows; ++i) {
        const double v = i < tv_count ? tv[i] : fill;
        work->test_values[i] = i < tv_count && missing::is_missing(v) ? 0.0 : v;
      }
    }
  }

  work->adjdfe_active = 0;
  const bool stepdown_bit = stmt_bit(node, 2, 5);
  int32_t code = 0;
  const bool method_given = given(node, 21);
  if (!method_given && !stepdown_bit) return;
  if (work->bayes != 0) {
    // Posterior samples are summarised, never adjusted.
    wqMessageIssue(kMessageGroupEngine, kMsgAdjustWithSamples);
    as->note_given = 1;
    work->adjusted = 0;
    work->stepdown = 0;
    return;
  }
  if (method_given) {
    if (!stmt_slot_first_int(node, 21, &code)) code = 0;
    work->adjust_code = code == -8 ? -6 : code;
  } else {
    work->adjust_code = -1;
  }
  const bool adjdfe_bit = stmt_bit(node, 1, 0);
  if (stepdown_bit && as->ddf_method >= kDdfFromDfData && !adjdfe_bit) {
    wqMessageIssue(kMessageGroupEngine, kMsgStepdownDdf);
    as->note_given = 1;
    work->stepdown = 0;
    return;
  }
  work->adjusted = 1;
  work->stepdown = stepdown_bit ? 1 : 0;
  if (work->stepdown != 0) work->stepdown_type2 = stmt_bit(node, 2, 4) ? 1 : 0;

  if (adjdfe_bit) {
    if (ctx->asymptotic != 0) {
      if (ctx->caller != nullptr) {
        const int32_t n = procedure_name_upper(ctx);
        wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeAsymptoticProc, "ADJDFE=", as->stmt_name_len,
                       as->stmt_name, n, as->label_buffer);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeAsymptotic, "ADJDFE=", as->stmt_name_len,
                       as->stmt_name);
      }
      as->note_given = 1;
    } else if (as->ddf_method >= kDdfFromDfData) {
      work->adjdfe_active = 1;
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeMethod);
      as->note_given = 1;
    }
  }

  MultCompRequest* mc = work->mcreq;
  mc->pool = work->pool;
  mc->adjust_code = work->adjust_code;
  mc->family = -6;
  mc->comparison_option = 0;
  mc->df_each = nullptr;
  mc->scale = 1.0;
  mc->output_object = as->out_table != nullptr ? as->out_table->parent : nullptr;
  mc->sim_report = stmt_bit(node, 3, 7) ? 1 : 0;
  mc->control_variate = 0;
  mc->alpha = work->alpha;
  if (work->stepdown != 0) {
    mc->stepdown_type = stmt_bit(node, 2, 4) ? 2 : 1;
    mc->stepdown_report = stmt_bit(node, 2, 2) ? 1 : 0;
    mc->stepdown_int1 = given(node, 22) ? static_cast<int32_t>(stmt_slot_value(node, 22)) : -1;
    mc->stepdown_flag2 = stmt_bit(node, 2, 1) ? 1 : 0;
    mc->stepdown_flag3 = stmt_bit(node, 2, 3) ? 1 : 0;
    mc->stepdown_int2 = given(node, 23) ? static_cast<int32_t>(stmt_slot_value(node, 23)) : 60;
    if (work->conf_limits != 0 && as->stepdown_limits_noted == 0) {
      as->stepdown_limits_noted = 1;
      wqMessageIssue(kMessageGroupEngine, kMsgStepdownLimits);
      as->note_given = 1;
    }
  }
}

void estimate_read_joint_options(AnalysisState* as, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  work->joint_label = nullptr;
  work->joint_label_len = 0;
  const char* name = work->kind == kKindLsmestimate ? "LSMESTIMATE" : "ESTIMATE";
  const bool joint = stmt_bit(node, 2, 6);
  if (stmt_bit(node, 2, 7) && !joint && work->bayes != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgJointWithSamples, "CHISQ", name);
    as->note_given = 1;
  }
  if (!joint) return;
  if (work->bayes != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgJointWithSamples, "JOINT", name);
    as->note_given = 1;
    work->joint_test = 0;
    work->joint_only = 0;
    return;
  }
  work->joint_test = 1;
  work->joint_only = stmt_bit(node, 3, 4) ? 1 : 0;
  work->chisq = stmt_bit(node, 2, 7) ? 1 : 0;
  work->joint_setting = given(node, 32) ? stmt_slot_value(node, 32) : 0.0;
  work->joint_acc = given(node, 33) ? stmt_slot_value(node, 33) : 0.005;
  work->joint_eps = given(node, 34) ? stmt_slot_value(node, 34) : 0.001;
  const StatementOptionSlot* label = stmt_slot(node, 24);
  if (stmt_bit(node, 2, 0) || (label != nullptr && label->present != 0)) {
    if (label != nullptr && label->present != 0 && label->list != nullptr && label->count > 0) {
      work->joint_label = static_cast<char*>(label->list);
      work->joint_label_len = label->count - 1;
    }
  }

  int32_t nb = 0;
  const double* bounds = double_list(node, 30, &nb);
  const double setting = work->joint_setting;
  const bool setting_nonzero = missing::is_missing(setting) || setting != 0.0;
  if (nb == 0 && !setting_nonzero && work->sides == 0) return;
  const int32_t n = work->n_rows;
  auto* jb = static_cast<JointBounds*>(pool_block(work->pool, sizeof(JointBounds), kAllocZeroedShort));
  auto* block = static_cast<double*>(pool_block(
      work->pool, static_cast<int64_t>(2 * int_max(n, 1)) * sizeof(double), kAllocZeroedShort));
  jb->lower = block;
  jb->upper = block + int_max(n, 1);
  for (int32_t i = 0; i < n; ++i) {
    jb->lower[i] = work->sides == 1 ? 0.0 : -DBL_MAX;
    jb->upper[i] = work->sides == -1 ? 0.0 : DBL_MAX;
  }
  if (work->sides == 0) {
    for (int32_t i = 0; i < nb && i < n; ++i) {
      const double b = bounds[i];
      if (missing::has_missing_tag(b)) continue;
      if (b > 0.0) {
        jb->upper[i] = b;
        jb->lower[i] = 0.0;
      } else {
        jb->lower[i] = b;
        jb->upper[i] = 0.0;
      }
    }
  } else if (nb > 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgBoundsOneSided, as->stmt_name_len, as->stmt_name);
    as->note_given = 1;
  }
  work->joint_bounds = jb;
}

int32_t estimate_read_categories(AnalysisState* as, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  const StatementOptionSlot* texts = stmt_slot(node, 31);
  const bool have_texts = texts != nullptr && texts->present != 0 && texts->list != nullptr;
  const bool mode2 = stmt_bit(node, 3, 2);
  const bool mode1 = stmt_bit(node, 3, 3);
  const int32_t k = estimate_kind_index(work->kind);
  if (!have_texts) {
    if (mode1 || mode2) {
      if (multinomial(as)) {
        work->category_mode = mode2 ? 2 : 1;
        return 1;
      }
      wqMessageIssue(kMessageGroupEngine, kMsgCategorySingle);
      as->note_given = 1;
      return 1;
    }
    if (!multinomial(as)) return 1;
    if (as->categories_noted[k] == 0) {
      as->categories_noted[k] = 1;
      const ModelVariable& rv = as->model_description->class_vars[as->response_var];
      const char* rname = rv.descriptor != nullptr ? rv.descriptor->name : "";
      const int32_t rlen =
          rv.descriptor != nullptr ? text_trimmed_length(rname, rv.descriptor->name_length) : 0;
      wqMessageIssue(kMessageGroupEngine, kMsgCategoryMissing, as->stmt_name_len, as->stmt_name,
                     rlen, rname);
      as->note_given = 1;
    }
    work->category_mode = 0;
    return 1;
  }
  if (!multinomial(as)) {
    wqMessageIssue(kMessageGroupEngine, kMsgCategorySingle);
    as->note_given = 1;
    return 1;
  }
  const int32_t n = work->n_rows;
  work->category_names =
      static_cast<char**>(pool_block(work->pool, int_max(n, 1) * sizeof(char*), kAllocZeroedShort));
  auto* ints = static_cast<int32_t*>(
      pool_block(work->pool, 2 * int_max(n, 1) * sizeof(int32_t), kAllocZeroedShort));
  work->category_name_lens = ints;
  work->category_index = ints + int_max(n, 1);
  work->n_category_names = wqTextListCount(texts->list);
  work->category_mode = 0;
  const ModelVariable& rv = as->model_description->class_vars[as->response_var];
  const char* rname = rv.descriptor != nullptr ? rv.descriptor->name : "";
  const int32_t rlen =
      rv.descriptor != nullptr ? text_trimmed_length(rname, rv.descriptor->name_length) : 0;
  int32_t result = 1;
  for (int32_t i = 0; i < n; ++i) {
    if (i >= work->n_category_names) {
      work->category_names[i] = work->category_names[i - 1];
      work->category_name_lens[i] = work->category_name_lens[i - 1];
      work->category_index[i] = work->category_index[i - 1];
      continue;
    }
    int32_t len = 0;
    char* text = const_cast<char*>(wqTextListItem(texts->list, i, &len));
    text_justify(text, len, 'L', nullptr, nullptr);
    work->category_names[i] = text;
    work->category_name_lens[i] = len;
    work->category_index[i] = -1;
    for (int32_t lv = 0; lv < rv.level_count; ++lv) {
      if (lv == rv.reference_level) continue;
      if (text_compare_trimmed(text, len, rv.level_texts[lv], rv.format_width) == 0) {
        work->category_index[i] = lv;
        break;
      }
    }
    if (work->category_index[i] < 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgCategoryNoLevel, len, text, rlen, rname,
                     as->stmt_name_len, as->stmt_name);
      as->note_given = 1;
      result = 0;
    }
  }
  if (result == 0) return 0;
  bool same = true;
  for (int32_t i = 1; i < n; ++i) same = same && work->category_index[i] == work->category_index[0];
  if (same) work->n_category_names = 1;
  return 1;
}

void estimate_read_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  if (ctx->output_off != 0 || ctx->noprint != 0) return;
  const bool plots_off = stmt_bit(node, 5, 2);
  if (ctx->graphics == 0) {
    const int32_t count = as->stmt_count[kStmtCountIndex[work->kind]];
    if (count == 1 && stmt_bit(node, 3, 1) && !plots_off) {
      wqMessageIssue(kMessageGroupEngine, kMsgPlotsGraphicsOff, as->stmt_name_len, as->stmt_name);
    }
    return;
  }
  if (plots_off) return;
  const bool dist = stmt_bit(node, 3, 0);
  const bool box = stmt_bit(node, 5, 1);
  const bool both = stmt_bit(node, 5, 3);
  // The procedure's two defaults of the sample plots: every plot, and one
  // graph per estimate.
  const bool all_plots = ctx->sample_plot_defaults[0] != 0;
  const bool single_default = ctx->sample_plot_defaults[1] != 0;
  if (work->bayes != 0) {
    if (dist || both || all_plots) {
      auto* d = static_cast<SampleDistPlotOptions*>(
          engine_alloc(ctx, work->pool, sizeof(SampleDistPlotOptions), kAllocZeroedShort));
      d->histogram = stmt_bit(node, 4, 5) ? 0 : 1;
      d->normal_density = stmt_bit(node, 4, 4) ? 1 : 0;
      d->kernel_density = stmt_bit(node, 4, 1) ? 0 : 1;
      d->single_plot = stmt_bit(node, 4, 0) || single_default ? 1 : 0;
      d->box = stmt_bit(node, 6, 6) ? 0 : 1;
      d->rows = truncated_slot(node, 35, 0);
      d->columns = truncated_slot(node, 36, 0);
      work->dist_plot = d;
    }
    if (box || both || all_plots) {
      auto* b = static_cast<SampleBoxPlotOptions*>(
          engine_alloc(ctx, work->pool, sizeof(SampleBoxPlotOptions), kAllocZeroedShort));
      b->group_count = truncated_slot(node, 38, 0);
      b->horizontal = truncated_slot(node, 37, 1) == 2 ? 1 : 0;
      work->box_plot = b;
    }
    return;
  }
  if ((dist || box || both) && !all_plots) {
    wqMessageIssue(kMessageGroupEngine, kMsgSamplePlotsNoSamples);
    as->note_given = 1;
  }
}

int32_t check_estimate_options(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const int32_t k = estimate_kind_index(work->kind);
  as->tails_wanted[k] = 0;
  bool first = true;
  int32_t first_sides = 0;
  for (const StatementNode* s = stmt_list_first(); s != nullptr; s = s->next) {
    const bool match = k == 0 ? std::memcmp(s->keyword, "ESTIMATE", 8) == 0
                              : std::memcmp(s->keyword, "LSMEST", 6) == 0;
    if (!match) continue;
    const int32_t sides = estimate_sides_of(s);
    if (first) {
      first = false;
      first_sides = sides;
    }
    if (sides != first_sides || sides != 0) {
      as->tails_wanted[k] = 1;
      break;
    }
  }
  if (as->tails_wanted[k] != 0) {
    int32_t size = 0;
    for (const int32_t m : {kMsgTailsTwo, kMsgTailsLower, kMsgTailsUpper}) {
      const char* text = nullptr;
      int32_t n = 0;
      if (wqMessageTextGet(kMessageGroupEngine, m, &text, &n) == 0) size = int_max(size, n);
    }
    as->tails_size[k] = size;
    as->tails_text[k] =
        static_cast<char*>(engine_alloc(ctx, ctx->item_pool, size + 1, kAllocZeroedShort));
  }
  if (work->kind == kKindLsmestimate && effect_association_prepare(ctx) != 0) return 5;
  return 0;
}
