// The plot requests of an LSMEANS or SLICE statement: the plot records read
// from its options before any LS-means are computed, and after the results
// the requests of the graphs, one per response group, with the comparison
// limits written to WORK.UTDIFF.
#include <algorithm>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/datasets.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/inference_record.h"
#include "inference/multcomp.h"
#include "inference/sample_plot_options.h"
#include "lsmeans/diffs.h"
#include "lsmeans/lsm_plots.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kPlotPoolFlags = 0x5006;
constexpr int32_t kUtdiffFlags = 0x4000008;
constexpr int32_t kMsgPlotsGraphicsOff = 622;
constexpr int32_t kMsgSamplePlotsNoSamples = 327;
constexpr int32_t kMsgPlotNotDrawn = 740;
constexpr int32_t kMsgPlotsNotDrawn = 741;
constexpr int32_t kMsgDiffogramType = 90;
constexpr int32_t kMsgControlPlotType = 91;
constexpr int32_t kMsgAnomPlotType = 92;
constexpr int32_t kMsgSliceContinuous = 93;
constexpr int32_t kMsgPanelContinuous = 94;
constexpr int32_t kMsgEffectsShare = 95;
constexpr int32_t kMsgPanelIsSlice = 96;
constexpr int32_t kMsgPanelWithoutSlice = 137;
constexpr int32_t kMsgSamplesLines = 283;
constexpr int32_t kMsgLinesNotAllPairs = 25;

template <class T>
T* record(EngineContext* ctx, HostPool* pool) {
  return static_cast<T*>(engine_alloc(ctx, pool, sizeof(T), kAllocZeroedShort));
}

int32_t slot_int(const StatementNode* node, int32_t k, int32_t fallback) {
  if (stmt_slot(node, k) == nullptr) return fallback;
  const double v = stmt_slot_value(node, k);
  if (missing::is_missing(v) || !(v > -2147483648.0 && v < 2147483648.0)) return fallback;
  return static_cast<int32_t>(v);
}

double slot_or(const StatementNode* node, int32_t k, double fallback) {
  if (stmt_slot(node, k) == nullptr) return fallback;
  const double v = stmt_slot_value(node, k);
  return missing::is_missing(v) ? fallback : v;
}

EffectSpec* first_written(const StatementNode* node, int32_t k) {
  int32_t count = 0;
  EffectSpec* const* written = stmt_slot_effect_specs(node, k, &count);
  return count > 0 && written != nullptr ? written[0] : nullptr;
}

int32_t written_name_length(const EffectSpec* s) { return s->name_length > 0 ? s->name_length : 0; }

bool lists_share(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  for (int32_t i = 0; i < na; ++i) {
    for (int32_t j = 0; j < nb; ++j) {
      if (a[i] == b[j]) return true;
    }
  }
  return false;
}

// The mean-plot effects of slots 21 (slice) and 22 (panel) into the options
// record; false when the record is dropped.
bool read_mean_plot_effects(EngineContext* ctx, EstimateWork* work, MeanPlotOptions* o) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  EffectSpec* a = first_written(node, 21);
  EffectSpec* b = first_written(node, 22);
  auto note = [&](int32_t number, auto... args) {
    wqMessageIssue(kMessageGroupEngine, number, args...);
    ctx->by_group_noted = 1;
  };
  if (a != nullptr && a->cont_count > 0) {
    note(kMsgSliceContinuous, written_name_length(a), a->name);
    return false;
  }
  if (b != nullptr && b->cont_count > 0) {
    note(kMsgPanelContinuous, written_name_length(b), b->name);
    if (a == nullptr) note(kMsgPanelWithoutSlice);
    return false;
  }
  if (b != nullptr && a == nullptr) {
    note(kMsgPanelWithoutSlice);
    return true;
  }
  if (a == nullptr) return true;
  if (b != nullptr && (lists_share(a->crossed, a->crossed_count, b->crossed, b->crossed_count) ||
                       lists_share(a->nested, a->nested_count, b->nested, b->nested_count))) {
    note(kMsgEffectsShare, written_name_length(b), b->name, written_name_length(a), a->name);
    return false;
  }
  o->slice_by = record<ModelEffect>(ctx, work->pool);
  effect_copy_descriptor(o->slice_by, a, work->pool);
  if (b == nullptr) return true;
  o->plot_by = record<ModelEffect>(ctx, work->pool);
  effect_copy_descriptor(o->plot_by, b, work->pool);
  const bool first = as->stmt_count[kStmtCountIndex[work->kind]] == 1;
  if (first && effect_association_prepare(ctx) != 0) return true;
  if (effect_compare_containment(o->plot_by, o->slice_by) == 0) {
    note(kMsgPanelIsSlice, written_name_length(b), b->name);
    o->plot_by = nullptr;
  }
  return true;
}

// Restores the effect's level table that a slice's mean plot replaced, on
// every way out of the requests.
struct LevelTableGuard {
  ModelEffect* effect = nullptr;
  int32_t level_count = 0;
  int32_t* level_table = nullptr;
  int32_t column_count = 0;
  int32_t* column_levels = nullptr;
  void replace(ModelEffect* e, int32_t n, const int32_t* rows, HostPool* pool, EngineContext* ctx) {
    effect = e;
    level_count = e->level_count;
    level_table = e->level_table;
    column_count = e->column_count;
    column_levels = e->column_levels;
    // Row k of a new table is the row of the level that estimate k stands for.
    auto pick = [&](const int32_t* table, int32_t w) {
      auto* t = static_cast<int32_t*>(engine_alloc(ctx, pool, 4 * int64_t{n} * w + 4, kAllocZeroedShort));
      for (int32_t k = 0; k < n; ++k) {
        std::memcpy(t + int64_t{k} * w, table + int64_t{rows[k]} * w, 4 * size_t(w));
      }
      return t;
    };
    if (e->level_table != nullptr && e->class_count > 0) {
      e->level_table = pick(level_table, e->class_count);
      e->level_count = n;
    }
    if (e->column_levels != nullptr && e->tuple_width > 0) {
      e->column_levels = pick(column_levels, e->tuple_width);
      e->column_count = n;
    }
  }
  ~LevelTableGuard() {
    if (effect == nullptr) return;
    effect->level_count = level_count;
    effect->level_table = level_table;
    effect->column_count = column_count;
    effect->column_levels = column_levels;
  }
};

}  // namespace

int32_t lsmeans_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  if (ctx->output_off != 0 || ctx->noprint != 0 || ctx->graphics_option != 0) return 0;
  auto note = [&](int32_t group, int32_t number, auto... args) {
    wqMessageIssue(group, number, args...);
    ctx->by_group_noted = 1;
  };
  auto bit = [&](int32_t byte, int32_t mask_bit) { return stmt_bit(node, byte, mask_bit); };
  if (ctx->graphics == 0) {
    // Graphics off: one note for the first statement of its kind in the BY
    // group that asked for plots.
    if (as->stmt_count[kStmtCountIndex[work->kind]] == 1 && bit(2, 1) && !bit(3, 1)) {
      note(kMessageGroupEngine, kMsgPlotsGraphicsOff, as->stmt_name_len, as->stmt_name);
    }
    return 0;
  }
  if (bit(3, 1)) return 0;
  const bool all_flag = ctx->sample_plot_defaults[0] != 0;
  const bool all = bit(3, 0) || all_flag;
  const bool mean_asked = bit(3, 2);
  const bool control_asked = bit(3, 3);
  const bool diffogram_asked = bit(3, 4);
  const bool anom_asked = bit(3, 5);
  int32_t d = work->diff_type;

  if (work->bayes != 0) {
    if (bit(5, 6) || all) {
      auto* o = record<SampleDistPlotOptions>(ctx, work->pool);
      o->histogram = bit(5, 2) ? 0 : 1;
      o->normal_density = bit(5, 1) ? 1 : 0;
      o->kernel_density = bit(6, 6) ? 0 : 1;
      o->single_plot = bit(5, 4) || ctx->sample_plot_defaults[1] != 0 ? 1 : 0;
      o->box = bit(7, 3) ? 0 : 1;
      o->rows = slot_int(node, 23, 0);
      o->columns = slot_int(node, 24, 0);
      work->dist_plot = o;
    }
    if (bit(6, 1) || all) {
      auto* o = record<SampleBoxPlotOptions>(ctx, work->pool);
      o->group_count = slot_int(node, 26, 0);
      o->horizontal = slot_int(node, 25, 1) == 2 ? 1 : 0;
      work->box_plot = o;
    }
    // None of the four LS-means graphs is drawn from posterior samples.
    const char* names[4] = {"Anomplot", "Controlplot", "Diffogram", "Meanplot"};
    const bool asked[4] = {anom_asked, control_asked, diffogram_asked, mean_asked};
    int32_t count = 0;
    char list[64];
    int32_t length = 0;
    int32_t only = -1;
    for (int32_t i = 0; i < 4; ++i) {
      if (!asked[i]) continue;
      ++count;
      only = i;
      if (length > 0) {
        std::memcpy(list + length, ", ", 2);
        length += 2;
      }
      const int32_t nl = static_cast<int32_t>(std::strlen(names[i]));
      std::memcpy(list + length, names[i], static_cast<size_t>(nl));
      length += nl;
    }
    if (count == 1) note(kMessageGroupEngine, kMsgPlotNotDrawn, names[only]);
    if (count > 1) note(kMessageGroupEngine, kMsgPlotsNotDrawn, length, list);
  } else {
    if ((bit(5, 6) || bit(6, 1) || bit(3, 0)) && !all_flag) {
      note(kMessageGroupEngine, kMsgSamplePlotsNoSamples);
    }
    if (d != 0) {
      if (diffogram_asked && d != -1) note(kMessageGroupEngine, kMsgDiffogramType, d);
      if (control_asked && work->control_diffs == 0) {
        note(kMessageGroupEngine, kMsgControlPlotType);
      }
      if (anom_asked && d != -5) note(kMessageGroupEngine, kMsgAnomPlotType, d);
    }
    const bool diffs = work->diffs != 0;
    const bool adjust = work->adjusted != 0;
    const bool neither = !diffs && !adjust;
    bool difference_plot = false;
    if ((neither && d == 0 && (diffogram_asked || all)) || (!neither && d == -1)) {
      d = -1;
      auto* o = record<DiffPlotOptions>(ctx, work->pool);
      o->abs_order = bit(4, 6) ? 0 : 1;
      o->centre_points = bit(4, 5) ? 1 : 0;
      o->no_segments = bit(4, 4) ? 1 : 0;
      work->plot_opts = o;
      difference_plot = true;
    }
    if ((!neither && work->control_diffs != 0) || (neither && d == 0 && (control_asked || all))) {
      work->plot_diffs = 1;
      work->control_diffs = 1;
      if (d == 0) d = -2;
      difference_plot = true;
    }
    if ((!neither && d == -5) || (neither && d == 0 && (anom_asked || all))) {
      work->plot_anom = 1;
      work->anom = 1;
      d = -5;
      difference_plot = true;
    }
    work->diff_type = d;
    if (mean_asked || all || !difference_plot) {
      auto* o = record<MeanPlotOptions>(ctx, work->pool);
      o->show_band = bit(4, 2) ? 1 : 0;
      o->show_limits = bit(4, 3) || (work->conf_limits != 0 && o->show_band == 0) ? 1 : 0;
      o->join_means = bit(4, 1) ? 1 : 0;
      o->order_mode = bit(4, 0) ? 1 : (bit(5, 7) ? 2 : 0);
      work->plot_flag = bit(8, 7) ? 1 : 0;
      work->plot_graph_opts = read_mean_plot_effects(ctx, work, o) ? o : nullptr;
    }
  }
  // The lines plot: all pairwise differences without posterior samples.
  work->lines_plot = nullptr;
  if (bit(8, 5)) {
    if (work->diff_type == -1 && work->bayes == 0) {
      work->lines = 1;
      auto* o = record<LinesPlotOptions>(ctx, work->pool);
      o->width_factor = slot_or(node, 31, -1.0);
      o->height_factor = slot_or(node, 32, -1.0);
      work->lines_plot = o;
    } else {
      if (work->bayes != 0) {
        note(kMessageGroupEngine, kMsgSamplesLines);
      } else {
        note(kMessageGroupDesign, kMsgLinesNotAllPairs);
      }
      work->lines = 0;
    }
  }
  return 0;
}

int32_t lsmeans_plot_requests(EngineContext* ctx, EstimateWork* work) {
  if (ctx->sample_based != 0) return 0;
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  if (t == nullptr || t->parent == nullptr || t->path == nullptr) return 8;
  ModelDescription* md = as->model_description;
  ModelEffect* effect = work->cur_effect;
  const bool slice = work->is_slice != 0;
  const LBlock* block = slice ? work->slice_lblock : work->lblock;
  if (block == nullptr || effect == nullptr) return 4;
  const int32_t n = block->rows;
  const bool mean = work->diffs_running == 0;
  const bool anom = !mean && work->anom != 0;
  const bool diffogram = !mean && !anom && work->plot_opts != nullptr;
  MultCompRequest* mc = work->adjusted != 0 ? work->mcreq : nullptr;
  const int32_t categories = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  const int32_t G = as->response_kind == 2 || (as->response_kind == 1 && mean) ? categories : 1;
  const int32_t D = work->n_comparisons / G;
  // Differences that were not made (their routine is not available, or they
  // failed with their own report) leave nothing to compare.
  if (!mean && (work->diff_table == nullptr || work->n_records == 0)) return 0;

  HostTask* task = host_current_task();
  HostPool* pool = nullptr;
  if (wqPoolCreate(&pool, nullptr, 1024, kPlotPoolFlags,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      pool == nullptr) {
    return 1;
  }
  auto* q = record<LsmPlotRequest>(ctx, pool);
  auto* estimates = static_cast<double*>(engine_alloc(ctx, pool, 8 * int64_t{n} + 8, kAllocZeroedShort));
  q->alpha = work->alpha;
  const int32_t elen =
      text_trimmed_length(effect->name, static_cast<int32_t>(std::strlen(effect->name)));
  int32_t status = 0;
  void* utdiff = nullptr;
  {
    LevelTableGuard guard;
    if (mean && slice && work->slice_rows != nullptr) {
      guard.replace(effect, n, work->slice_rows, pool, ctx);
    }
    if (!mean) {
      HostMemberRecord m{};
      std::memcpy(m.library, "WORK    ", 8);
      m.name_length_plus_one = 7;
      std::memcpy(m.name, "UTDIFF  ", 8);
      std::memcpy(m.type, "UTILITY ", 8);
      m.flags = kUtdiffFlags;
      const int32_t opened = wqUtilFileOpen(&utdiff, &m);
      if (opened != 0 || utdiff == nullptr) {
        wqStatusReport(nullptr, opened != 0 ? opened : -1);
        utdiff = nullptr;
        status = 5;
      }
    }
    const double* all = work->infer != nullptr ? work->infer->estimate_vec : nullptr;
    const int32_t* nonest = slice ? work->row_flags : work->row_nonest;
    auto* labels = static_cast<PlotLevelLabel*>(
        engine_alloc(ctx, pool, int64_t{n} * int64_t{sizeof(PlotLevelLabel)} + 8, kAllocZeroedShort));
    const int32_t record_size = work->record_size;
    auto* rec = static_cast<double*>(engine_alloc(ctx, pool, record_size + 8, kAllocZeroedShort));
    const int32_t limit_at = (mc != nullptr ? kDiffAdjLower : kDiffLower);
    for (int32_t j = 0; status == 0 && j < G && all != nullptr; ++j) {
      bool any = false;
      for (int32_t k = 0; k < n; ++k) {
        double e = mean ? all[int64_t{n} * j + k] : all[j + int64_t{k} * G];
        if (nonest != nullptr && nonest[k] != 0) e = missing::ordinary();
        estimates[k] = e;
        const bool counts = !(!mean && !anom && !diffogram && k == work->control_index);
        if (counts && !missing::is_missing(e)) any = true;
      }
      q->estimates = estimates;
      if (!mean) {
        for (int32_t k = 0; k < n; ++k) {
          const int32_t level = slice && work->slice_rows != nullptr ? work->slice_rows[k] : k;
          const int32_t total = label_effect_levels(as->label_buffer, md, effect, level, 1);
          const int32_t skip = std::min(total, elen + 1);
          const int32_t len = total - skip;
          char* text = static_cast<char*>(engine_alloc(ctx, pool, len + 1, kAllocZeroedShort));
          if (len > 0) std::memcpy(text, as->label_buffer + skip, static_cast<size_t>(len));
          labels[k] = {len, text};
        }
        q->level_labels = labels;
        bool written =
            wqUtilFileSeek(utdiff, 0.0) >= 0 && wqUtilFileWrite(utdiff, estimates, 8 * n) >= 0 &&
            work->diff_table != nullptr &&
            wqUtilFileSeek(work->diff_table, static_cast<double>(D) * j * record_size) >= 0;
        for (int32_t i = 0; written && i < D; ++i) {
          written = wqUtilFileRead(work->diff_table, rec, record_size) >= 0 &&
                    wqUtilFileWrite(utdiff, rec + limit_at, 16) >= 0;
        }
        if (!written) {
          // A failed positioning, read or write ends the groups, reported.
          wqStatusReport(nullptr, -1);
          status = 5;
          break;
        }
        q->utility_table = utdiff;
      }
      q->template_root = wqStringFormat("%k.Graphics", -1, t->path);
      q->adjust_code = mc != nullptr ? mc->adjust_code : -6;
      q->method_variant = mc != nullptr && mc->exact_kind > 0 ? mc->exact_kind : 0;
      q->count = n;
      q->effect_name = effect->name;
      q->effect_name_length = elen;
      // A slice's plots name the slice after the effect, so that the plots
      // of different slices tell which one they show.
      const int32_t slen = slice && work->slice_label != nullptr
                               ? text_trimmed_length(work->slice_label, work->slice_label_len)
                               : 0;
      if (slen > 0) {
        const int32_t total = elen + slen + 3;
        auto* named = static_cast<char*>(engine_alloc(ctx, pool, total + 1, kAllocZeroedShort));
        std::memcpy(named, effect->name, static_cast<size_t>(elen));
        std::memcpy(named + elen, " (", 2);
        std::memcpy(named + elen + 2, work->slice_label, static_cast<size_t>(slen));
        named[total - 1] = ')';
        q->effect_name = named;
        q->effect_name_length = total;
      }
      q->output = t->parent;
      q->output_group = nullptr;
      // The response texts, with the category of a multinomial response.
      const DesignState* ds = ctx->model != nullptr ? ctx->model->design : nullptr;
      const VariableDescriptor* rv =
          ds != nullptr && ds->responses != nullptr && ds->response_count > 0
              ? ds->responses[0].descriptor
              : nullptr;
      const char* rname = rv != nullptr ? rv->name : "";
      const int32_t rnl = rv != nullptr ? text_trimmed_length(rv->name, rv->name_length) : 0;
      const bool has_label = rv != nullptr && rv->label_length > 0;
      const char* cat = nullptr;
      int32_t cat_len = 0;
      if (G >= 2 && as->response_var >= 0 && as->response_var < md->class_var_count) {
        const ModelVariable& v = md->class_vars[as->response_var];
        if (v.level_texts != nullptr && j < v.level_count) {
          cat = v.level_texts[j];
          cat_len = text_trimmed_length(cat, v.format_width);
        }
      }
      auto compose = [&](const char* text, int32_t length, int32_t* out_len) -> const char* {
        const int32_t size = length + cat_len + 96;
        auto* buf = static_cast<char*>(engine_alloc(ctx, pool, size, kAllocZeroedShort));
        int32_t used = 0;
        if (mean && work->plot_flag != 0) {
          used = std::clamp(wqMessageFormat(buf, size, kMessageGroupEngine, 127, length, text), 0,
                            size - 1);
        } else if (length > 0) {
          std::memcpy(buf, text, static_cast<size_t>(length));
          used = length;
        }
        if (cat != nullptr && used + 2 + cat_len < size) {
          std::memcpy(buf + used, ": ", 2);
          std::memcpy(buf + used + 2, cat, static_cast<size_t>(cat_len));
          used += 2 + cat_len;
        }
        *out_len = used;
        return buf;
      };
      q->response_name = compose(rname, rnl, &q->response_name_length);
      q->response_label = nullptr;
      q->response_label_length = 0;
      if (has_label) {
        q->response_label = compose(rv->label, text_trimmed_length(rv->label, rv->label_length),
                                    &q->response_label_length);
      }
      // A group without an LS-mean to show draws nothing, and says so.
      const auto skipped = [&] {
        lsm_plot_note_not_drawn(q);
        ctx->by_group_noted = 1;
      };
      if (anom) {
        if (!any) {
          skipped();
          continue;
        }
        q->family = mc != nullptr ? mc->family : -5;
        q->anom_centre = work->plot_anom != 0 ? &work->control_estimate : nullptr;
      } else if (mean) {
        if (!any) {
          skipped();
          continue;
        }
        q->family = 3;
        auto* o = static_cast<MeanPlotOptions*>(work->plot_graph_opts);
        o->effect = effect;
        o->model = md;
        o->lenient_members = 1;
        q->mean_options = o;
        q->limit_pairs =
            work->plot_limits != nullptr ? work->plot_limits + 2 * int64_t{n} * j : nullptr;
      } else if (diffogram) {
        q->family = mc != nullptr ? mc->family : -1;
        const auto* o = static_cast<const DiffPlotOptions*>(work->plot_opts);
        q->abs_order = o->abs_order;
        q->no_segments = o->no_segments;
        q->centre_points = o->no_segments != 0 ? 1 : o->centre_points;
      } else {
        if (!any) {
          skipped();
          continue;
        }
        q->family = mc != nullptr ? mc->family : work->diff_type;
        q->control_index = work->control_index;
      }
      status = lsmeans_plot(q);
    }
  }
  wqPoolDestroy(pool);
  if (utdiff != nullptr) wqUtilFileClose(utdiff, 1);
  return status;
}
