// The options of an EFFECTPLOT statement into its plot settings: the
// option bits and slots with the procedure's defaults, the refusals of
// combinations the model cannot support, the plot variables, the AT values
// and the random stream that jitters observed points.
#include <algorithm>
#include <cstring>

#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "random/statement_seed.h"
#include "store/analysis_state.h"

namespace {

constexpr double kAlphaLow = 1.053671212772351e-08;
constexpr double kAlphaHigh = 0.9999999894632878;

bool given(const StatementNode* stmt, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(stmt, k);
  return s != nullptr && s->present != 0;
}

double number_or(const StatementNode* stmt, int32_t k, double otherwise) {
  return given(stmt, k) ? stmt_slot(stmt, k)->value : otherwise;
}

int32_t int_or(const StatementNode* stmt, int32_t k, int32_t otherwise) {
  return given(stmt, k) ? static_cast<int32_t>(stmt_slot(stmt, k)->value) : otherwise;
}

// Slots 26 and 27 count as given when their second byte is set.
bool view_given(const StatementNode* stmt, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(stmt, k);
  return s != nullptr && s->kind != 0;
}

uint8_t bit(const StatementNode* stmt, int32_t byte, int32_t k) {
  return stmt_bit(stmt, byte, k) ? 1 : 0;
}

const StatementOptionSlot* list_slot(const StatementNode* stmt, int32_t k) {
  return given(stmt, k) ? stmt_slot(stmt, k) : nullptr;
}

// Whether an effect of the model was written with a reference to a
// constructed effect among its classification members.
bool model_refers_to_constructed(const ModelDescription* model) {
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const EffectSpec* spec = model->effects[e].spec;
    if (spec == nullptr) continue;
    for (int32_t i = 0; i < spec->crossed_count; ++i) {
      if (spec->crossed[i] < kEffectRefRelativeLow) return true;
    }
    for (int32_t i = 0; i < spec->nested_count; ++i) {
      if (spec->nested[i] < kEffectRefRelativeLow) return true;
    }
  }
  return false;
}

// The word of slot 54 as the parser stored it: 1, 0, or -1 for any other word.
int32_t cluster_grid_word(const StatementNode* stmt) {
  const StatementOptionSlot* s = stmt_slot(stmt, 54);
  if (s == nullptr || s->present == 0 || s->kind != 2) return -1;
  const auto starts = [&](const char* w) {
    const size_t n = std::strlen(w);
    return std::memcmp(s->name, w, n) == 0;
  };
  int32_t v = -1;
  if (starts("TRUE") || starts("YES") || starts("ON")) v = 1;
  if (starts("FALSE") || starts("NO") || starts("OFF")) v = 0;
  return v;
}

}  // namespace

int32_t effectplot_read_options(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                EffectPlotState* st) {
  EffectPlotSpec* spec = st->spec;
  const DesignState* ds = st->design_state;
  const ModelDescription* model = st->model;
  const AnalysisState* as = ctx->analysis;
  const bool obs_available = ds->source != nullptr && ds->source->data_set != nullptr &&
                             (ctx->model == nullptr || ctx->model->in_store == nullptr);
  st->has_offset = ds->offset_var != nullptr ? 1 : 0;

  // Rates, the plot type, mosaic models, the mean scale.
  spec->rate = bit(stmt, 2, 1);
  if (spec->rate != 0 && !(st->distribution == 2 && st->link == 4 && st->has_offset != 0)) {
    effectplot_refuse(ctx, 616);
  }
  spec->plot_type = int_or(stmt, 2, 0);
  builder->requested_plot_type = spec->plot_type;
  if (spec->plot_type == 7 && effectplot_model_has_constructed(model, kConstructedMM)) {
    effectplot_fatal(ctx, 650);
  }
  const int32_t asked_ilink = int_or(stmt, 28, ctx->effectplot_mean_scale);
  spec->ilink = st->link == 1 ? 0 : asked_ilink;
  if (spec->ilink == 2) spec->ilink = 0;
  st->sample_summary.use_ilink = static_cast<uint8_t>(spec->ilink);
  spec->title_texts = list_slot(stmt, 42);
  spec->x_labels = list_slot(stmt, 44);
  spec->y_labels = list_slot(stmt, 45);
  spec->z_labels = list_slot(stmt, 48);
  spec->at_label_style = bit(stmt, 3, 6);
  spec->data_labels = bit(stmt, 3, 1);
  st->use_samples = ctx->model != nullptr && ctx->model->sample_fetch != nullptr ? 1 : 0;

  // Category probabilities.
  spec->category_probs = bit(stmt, 1, 0);
  if (spec->category_probs != 0 && st->distribution != 11) effectplot_refuse(ctx, 629);
  spec->category_probs_mean = bit(stmt, 1, 2);
  if (spec->category_probs_mean != 0) {
    if (spec->ilink == 0 || st->distribution != 11) effectplot_refuse(ctx, 633);
    if (spec->category_probs == 0 && st->response_kind != 1) effectplot_refuse(ctx, 566);
  }
  spec->no_sliceby = bit(stmt, 1, 4);
  if (spec->no_sliceby != 0 && spec->category_probs != 0) effectplot_refuse(ctx, 627);
  spec->freq_expand = bit(stmt, 3, 3);
  spec->show_freq = bit(stmt, 3, 2);
  if (spec->freq_expand != 0 && spec->show_freq != 0) spec->freq_expand = 0;
  spec->trace_level = int_or(stmt, 25, 0);
  spec->check_estimable = 0;
  if (given(stmt, 43)) {
    const int32_t v = int_or(stmt, 43, 0);
    if (v == 1) spec->check_estimable = 1;
    if (v == 2) spec->check_estimable = 0;
  }

  // Limits.
  spec->no_clm = bit(stmt, 0, 3);
  spec->no_cli = bit(stmt, 0, 2);
  spec->clm = bit(stmt, 0, 5);
  spec->cli = bit(stmt, 0, 4);
  if (spec->plot_type == 2 ||
      (ctx->linear_model == 0 && !(st->link == 1 && st->distribution == 1))) {
    if (spec->cli != 0) effectplot_note(ctx, 500);
    spec->cli = 0;
    spec->no_cli = 1;
  }
  if (spec->category_probs_mean != 0 && st->response_kind == 1) {
    if (spec->cli != 0 || spec->clm != 0) effectplot_note(ctx, 628);
    spec->cli = spec->clm = 0;
    spec->no_cli = spec->no_clm = 1;
  }
  spec->box_mode = int_or(stmt, 24, 0);
  if (spec->plot_type == 0 || spec->plot_type == 2) {
    spec->no_fit = bit(stmt, 1, 5);
    if (st->has_offset != 0 && spec->rate == 0) spec->no_fit = 1;
  }
  if (spec->no_fit == 0) spec->show_legend = bit(stmt, 2, 0);
  spec->range_mode = -1;
  spec->obs_display = 6;
  if (st->has_offset != 0 && spec->rate == 0 && !obs_available) effectplot_fatal(ctx, 614);

  // Observations.
  const uint8_t asked = bit(stmt, 2, 4);
  spec->obs_mode = asked != 0 || ctx->effectplot_show_obs != 0 || spec->no_fit != 0 ? 1 : 0;
  spec->obs_mode_default = ctx->effectplot_show_obs != 0 && asked == 0 ? 1 : 0;
  spec->obs_mode_asked = asked;
  if (given(stmt, 34)) spec->obs_mode = int_or(stmt, 34, 0);
  if (spec->plot_type == 4 || spec->plot_type == 7) spec->obs_mode = 1;
  if (bit(stmt, 2, 3) != 0 || spec->category_probs != 0) spec->obs_mode = 0;
  if (spec->obs_mode == 0) {
    if (spec->plot_type == 4) {
      spec->obs_mode = 1;
      effectplot_note(ctx, 623);
    }
  }
  if (spec->obs_mode != 0 && !obs_available) {
    if (spec->plot_type == 4 && ctx->model != nullptr && ctx->model->in_store != nullptr) {
      effectplot_note(ctx, 607);
      effectplot_raise_worst(ctx, 4);
      return 4;
    }
    if (spec->plot_type == 4) effectplot_fatal(ctx, 535);
    effectplot_note(ctx, 509);
    effectplot_raise_worst(ctx, 4);
    spec->obs_mode = 0;
  } else if (spec->obs_mode != 0) {
    spec->use_obs_values = bit(stmt, 1, 7);
    spec->observed_only = st->full_level_coding != 0 ? 0 : bit(stmt, 0, 0);
    spec->obs_labels = bit(stmt, 1, 6);
    spec->show_distance = bit(stmt, 2, 6);
    spec->obs_depth = int_or(stmt, 37, 0);
    spec->fringe = bit(stmt, 2, 5);
    spec->range_mode = int_or(stmt, 32, -1);
    if (bit(stmt, 2, 2) != 0) {
      spec->jitter_factor = number_or(stmt, 41, -1.0);
      if (spec->jitter_factor == -1.0) {
        spec->jitter_factor = 0.01;
        spec->jitter_x = number_or(stmt, 38, -1.0);
        spec->jitter_y = number_or(stmt, 39, -1.0);
        if (spec->jitter_x == -1.0 && spec->jitter_y >= 0.0) {
          spec->jitter_x = 0.0;
        } else if (spec->jitter_y == -1.0 && spec->jitter_x >= 0.0) {
          spec->jitter_y = 0.0;
        }
      } else {
        spec->jitter_x = spec->jitter_y = -1.0;
      }
    }
    if (spec->plot_type == 0 || spec->plot_type == 2) {
      if (spec->no_fit == 0) {
        spec->obs_display = spec->obs_mode == 2 ? 3 : spec->obs_mode == 3 ? 5 : 1;
      } else {
        if (spec->ilink == 0 &&
            (st->distribution == 3 || st->distribution == 4 || st->distribution == 11)) {
          effectplot_refuse(ctx, 536);
        }
        spec->obs_display = spec->obs_mode == 2 ? 4 : spec->obs_mode == 3 ? 5 : 2;
        if (st->distribution == 11) {
          spec->obs_mode = 3;
          spec->obs_display = 5;
        }
      }
    }
    // A missing amount is not 0 either (NaN compares unequal).
    if (spec->jitter_x != 0.0 || spec->jitter_y != 0.0) {
      st->jitter_stream = rng_stream_create(ctx->seed_in_effect);
      if (st->jitter_stream == nullptr) wqErrorRaise(1016, 0);
    }
  }
  if (st->has_offset != 0 && spec->rate == 0) {
    spec->observed_only = 1;
    spec->range_mode = -1;
  }

  // Mosaic plots.
  if (spec->plot_type == 7) {
    spec->residual_cutoff_on = bit(stmt, 3, 7);
    spec->no_obs = bit(stmt, 3, 5);
    spec->no_border = bit(stmt, 3, 4);
    spec->mosaic_mode = int_or(stmt, 49, 0);
    spec->residual_cutoff = int_or(stmt, 50, 0);
    spec->mosaic_add = number_or(stmt, 51, 0.0);
    if (spec->mosaic_add == -1.0) spec->mosaic_add = 0.5;
    if (asked_ilink == 2) effectplot_refuse(ctx, 638);
    spec->ilink = 1;
  }

  // The plot variables.
  int32_t* work = nullptr;
  if (model->constructed_count != -1) {
    work = static_cast<int32_t*>(
        engine_alloc(ctx, st->pool, 4 * (int64_t{model->constructed_count} + 1), kAllocZeroed));
  }
  effectplot_plot_variables(ctx, stmt, st, work);

  spec->box_width = number_or(stmt, 53, -1.0);
  const double cluster = number_or(stmt, 46, -3.0);
  if (cluster == -3.0) {
    spec->cluster = -1;
  } else if (cluster == -1.0) {
    spec->cluster = 1;
    spec->cluster_width = 0.0;
  } else if (cluster == -2.0) {
    spec->cluster = 0;
    spec->cluster_width = 0.0;
  } else {
    spec->cluster = 1;
    spec->cluster_width = cluster;
    if (cluster >= 0.0 && cluster < 0.1) {
      spec->cluster_width = 0.1;
      effectplot_note(ctx, 635);
    }
  }
  if (spec->cluster == 1 && spec->sliceby_effect != nullptr &&
      spec->sliceby_effect->cont_member_count > 0) {
    spec->cluster = 0;
    spec->cluster_width = 0.0;
    effectplot_note(ctx, 634);
  }
  spec->cluster_grid = 1;
  const int32_t grid_word = cluster_grid_word(stmt);
  if (grid_word >= 0) spec->cluster_grid = static_cast<uint8_t>(grid_word);

  spec->smooth = bit(stmt, 1, 3);
  if (spec->smooth != 0) {
    const int32_t why = !obs_available                                    ? 567
                        : spec->plot_type != 1                            ? 568
                        : st->distribution == 4 || st->distribution == 11 ? 569
                                                                          : 0;
    if (why != 0) {
      spec->smooth = 0;
      effectplot_note(ctx, why);
    }
  }
  if (as != nullptr && as->parm_count > 0) {
    st->quad_work = static_cast<double*>(
        engine_alloc(ctx, st->pool, 8 * int64_t{as->parm_count}, kAllocZeroed));
    st->quad_index = static_cast<int32_t*>(
        engine_alloc(ctx, st->pool, 4 * int64_t{as->parm_count}, kAllocZeroed));
    st->quad_index_room = st->quad_index != nullptr ? as->parm_count : 0;
  }

  // Alpha.
  double alpha = ctx->alpha;
  if (missing::is_missing(alpha)) alpha = 0.05;
  if (given(stmt, 21)) alpha = stmt_slot(stmt, 21)->value;
  if (alpha < kAlphaLow) {
    alpha = kAlphaLow;
    effectplot_note(ctx, 510, alpha);
  } else if (alpha > kAlphaHigh) {
    alpha = kAlphaHigh;
    effectplot_note(ctx, 511, alpha);
  }
  spec->alpha = alpha;
  st->sample_summary.pred_alpha = alpha;

  // The X range.
  spec->x_extend = spec->smooth != 0 ? 0.0 : number_or(stmt, 22, -3.0);
  if (spec->x_extend == -1.0 && !obs_available) {
    effectplot_note(ctx, 613);
    spec->x_extend = -3.0;
  }
  if ((spec->x_extend > 0.0 || spec->x_extend == -3.0) && model_refers_to_constructed(model)) {
    if (spec->x_extend != -3.0) effectplot_note(ctx, 588);
    spec->x_extend = (!given(stmt, 22) || spec->x_extend == -3.0) && obs_available ? -1.0 : 0.0;
  }
  spec->grid_points = int_or(stmt, 23, 0);
  spec->box_mode = int_or(stmt, 24, 0);
  st->layout = int_or(stmt, 9, -1);
  if ((spec->plot_type == 4 || spec->plot_type == 7) && st->layout >= 0) st->layout = 0;
  spec->rows = int_or(stmt, 29, 0);
  spec->columns = int_or(stmt, 30, 0);
  spec->unpack = bit(stmt, 1, 1) != 0 ? 1 : ctx->effectplot_unpack;
  spec->connect_mode = int_or(stmt, 47, 0);

  // The response axis.
  spec->obs_ranges = bit(stmt, 2, 7);
  spec->yview_min = spec->yview_max = missing::ordinary();
  if (spec->obs_ranges == 0) {
    if (view_given(stmt, 26)) spec->yview_min = stmt_slot(stmt, 26)->value;
    if (view_given(stmt, 27)) spec->yview_max = stmt_slot(stmt, 27)->value;
    if (!missing::is_missing(spec->yview_min) && !missing::is_missing(spec->yview_max) &&
        spec->yview_max <= spec->yview_min) {
      effectplot_note(ctx, 512, "YVIEW=");
      spec->yview_min = spec->yview_max = missing::ordinary();
    }
  }
  spec->plotby_label_max = int_or(stmt, 31, 256);

  // AT values.
  spec->at_given = bit(stmt, 0, 1);
  const int64_t records = int64_t{model->cont_var_count} + model->class_var_count;
  if (records > 0) {
    spec->at_values = static_cast<AtValues*>(engine_alloc(
        ctx, st->pool, records * static_cast<int64_t>(sizeof(AtValues)), kAllocZeroed));
  }
  spec->at_label_length = int_or(stmt, 12, -1);
  if (spec->at_label_length < 0) {
    spec->at_label_min = 5;
    spec->at_label_max = 256;
  } else {
    spec->at_label_min = spec->at_label_max = spec->at_label_length;
  }
  const bool rates = st->distribution == 2 && st->link == 4 && spec->rate != 0;
  bool class_only = false;
  if (st->has_offset != 0 && spec->use_obs_values == 0 && !rates) {
    if (spec->at_given != 0) {
      effectplot_note(ctx, st->distribution == 2 && st->link == 4 ? 620 : 621);
    }
    spec->at_given = 0;
    st->fixed_title_width = 0;
    spec->at_label_max = spec->at_label_min = spec->at_label_length = 0;
  } else if (spec->at_given != 0 && st->has_offset != 0 && spec->use_obs_values != 0 && !rates) {
    class_only = true;
  }
  if (spec->at_given != 0) effectplot_at_values(ctx, stmt, st, class_only);
  if (work != nullptr) pool_free(st->pool, work);
  return 0;
}

bool effectplot_model_has_constructed(const ModelDescription* model, int32_t kind) {
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const ModelEffect& effect = model->effects[e];
    for (int32_t k = 0; k < effect.constructed_count; ++k) {
      const int32_t c = effect.constructed_members[k];
      if (model->constructed != nullptr && c >= 0 && c < model->constructed_count &&
          model->constructed[c].kind == kind) {
        return true;
      }
    }
  }
  return false;
}
