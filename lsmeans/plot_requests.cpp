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
#include "host/statement_options.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/estimate_options.h"
#include "inference/inference_record.h"
#include "inference/lrows.h"
#include "inference/multcomp.h"
#include "inference/sample_plot_options.h"
#include "lsmeans/diffs.h"
#include "lsmeans/lsm_plots.h"
#include "numeric/links.h"
#include "store/analysis_state.h"

namespace {

namespace po = lsmeans_plot_opt;

// Messages this file shares with the ESTIMATE plots and the LSMEANS
// statement, which name them too.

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

// The mean plot's slice and panel effects (SLICEBY=, PLOTBY=) into the
// options record; false when the record is dropped.
bool read_mean_plot_effects(EngineContext* ctx, EstimateWork* work, MeanPlotOptions* o) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  EffectSpec* a = first_written(node, po::kSliceBySlot);
  EffectSpec* b = first_written(node, po::kPlotBySlot);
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
      auto* t =
          static_cast<int32_t*>(engine_alloc(ctx, pool, 4 * int64_t{n} * w + 4, kAllocZeroedShort));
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

// Issues an engine note and marks the BY group as noted.
template <class... A>
void note(EngineContext* ctx, int32_t group, int32_t number, A... args) {
  wqMessageIssue(group, number, args...);
  ctx->by_group_noted = 1;
}

// The sample plots' records of DISTPLOT and BOXPLOT (or ALL, or the
// procedure's every-plot default).
void read_sample_plot_options(EngineContext* ctx, EstimateWork* work, bool all) {
  const StatementNode* node = work->stmt;
  if (stmt_bit(node, po::kDistPlot) || all) {
    auto* o = record<SampleDistPlotOptions>(ctx, work->pool);
    o->histogram = stmt_bit(node, po::kNoHistogram) ? 0 : 1;
    o->normal_density = stmt_bit(node, po::kNormal) ? 1 : 0;
    o->kernel_density = stmt_bit(node, po::kNoKernel) ? 0 : 1;
    o->single_plot = stmt_bit(node, po::kUnpack) || ctx->sample_plot_defaults[1] != 0 ? 1 : 0;
    o->box = stmt_bit(node, po::kNoBox) ? 0 : 1;
    o->rows = slot_int(node, po::kNRowsSlot, 0);
    o->columns = slot_int(node, po::kNColsSlot, 0);
    work->dist_plot = o;
  }
  if (stmt_bit(node, po::kBoxPlot) || all) {
    auto* o = record<SampleBoxPlotOptions>(ctx, work->pool);
    o->group_count = slot_int(node, po::kGroupsSlot, 0);
    o->horizontal =
        slot_int(node, po::kOrientSlot, po::kOrientVertical) == po::kOrientHorizontal ? 1 : 0;
    work->box_plot = o;
  }
}

// The four LS-means graphs asked for, which are not drawn from posterior
// samples: one note naming them.
void note_graphs_not_on_samples(EngineContext* ctx, const StatementNode* node) {
  const char* names[4] = {"Anomplot", "Controlplot", "Diffogram", "Meanplot"};
  const bool asked[4] = {stmt_bit(node, po::kAnomPlot), stmt_bit(node, po::kControlPlot),
                         stmt_bit(node, po::kDiffPlot), stmt_bit(node, po::kMeanPlot)};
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
  if (count == 1) note(ctx, kMessageGroupEngine, kMsgLsmPlotNotOnSamples, names[only]);
  if (count > 1) note(ctx, kMessageGroupEngine, kMsgLsmPlotsNotOnSamples, length, list);
}

// The LS-means graphs the statement names, or asks for with ALL (its own or
// the procedure's every-plot default).
uint8_t graphs_asked(const StatementNode* node, bool all) {
  uint8_t asked = 0;
  if (all || stmt_bit(node, po::kMeanPlot)) asked |= kAskedMeanPlot;
  if (all || stmt_bit(node, po::kDiffPlot)) asked |= kAskedDiffogram;
  if (all || stmt_bit(node, po::kControlPlot)) asked |= kAskedControlPlot;
  if (all || stmt_bit(node, po::kAnomPlot)) asked |= kAskedAnomPlot;
  return asked;
}

// The comparison graphs without posterior samples: the refusals of those the
// statement's differences do not allow, then the diffogram, control and
// analysis-of-means records and the differences they need. True when one of
// them is drawn.
bool read_difference_graphs(EngineContext* ctx, EstimateWork* work, bool all) {
  const StatementNode* node = work->stmt;
  const bool control_asked = stmt_bit(node, po::kControlPlot);
  const bool diffogram_asked = stmt_bit(node, po::kDiffPlot);
  const bool anom_asked = stmt_bit(node, po::kAnomPlot);
  int32_t d = work->diff_type;
  if (d != 0) {
    if (diffogram_asked && d != lsmeans_opt::kDiffAll) {
      note(ctx, kMessageGroupEngine, kMsgDiffogramType, diff_type_word(d));
      work->plots_asked &= static_cast<uint8_t>(~kAskedDiffogram);
    }
    if (control_asked && work->control_diffs == 0) {
      note(ctx, kMessageGroupEngine, kMsgControlPlotType, diff_type_word(d));
      work->plots_asked &= static_cast<uint8_t>(~kAskedControlPlot);
    }
    if (anom_asked && d != lsmeans_opt::kDiffAnom) {
      note(ctx, kMessageGroupEngine, kMsgAnomPlotType, diff_type_word(d));
      work->plots_asked &= static_cast<uint8_t>(~kAskedAnomPlot);
    }
  }
  const bool diffs = work->diffs != 0;
  const bool adjust = work->adjusted != 0;
  const bool neither = !diffs && !adjust;
  bool difference_plot = false;
  if ((neither && d == 0 && (diffogram_asked || all)) || (!neither && d == lsmeans_opt::kDiffAll)) {
    d = lsmeans_opt::kDiffAll;
    auto* o = record<DiffPlotOptions>(ctx, work->pool);
    o->abs_order = stmt_bit(node, po::kNoAbs) ? 0 : 1;
    o->centre_points = stmt_bit(node, po::kCenter) ? 1 : 0;
    o->no_segments = stmt_bit(node, po::kNoLines) ? 1 : 0;
    work->plot_opts = o;
    difference_plot = true;
    // Step-down adjusted differences have no confidence limits, which the
    // diffogram's segments are made of: said here, once, in the statement's
    // words, and the graph is then left out without a further note.
    if (work->stepdown != 0 && (work->plots_asked & kAskedDiffogram) != 0) {
      note(ctx, kMessageGroupEngine, kMsgDiffogramStepdown, ctx->analysis->stmt_name_len,
           ctx->analysis->stmt_name);
      work->plots_asked &= static_cast<uint8_t>(~kAskedDiffogram);
    }
  }
  const char* limitless = nullptr;  // the plot drawn without decision limits
  if ((!neither && work->control_diffs != 0) || (neither && d == 0 && (control_asked || all))) {
    work->plot_diffs = 1;
    work->control_diffs = 1;
    if (d == 0) d = lsmeans_opt::kDiffControl;
    difference_plot = true;
    limitless = "CONTROLPLOT";
  }
  if ((!neither && d == lsmeans_opt::kDiffAnom) || (neither && d == 0 && (anom_asked || all))) {
    work->plot_anom = 1;
    work->anom = 1;
    d = lsmeans_opt::kDiffAnom;
    difference_plot = true;
    limitless = "ANOMPLOT";
  }
  // Step-down adjusted differences have no decision limits: the control and
  // analysis-of-means plots show the means and the reference alone.
  if (work->stepdown != 0 && limitless != nullptr) {
    note(ctx, kMessageGroupEngine, kMsgReferencePlotStepdown, limitless,
         ctx->analysis->stmt_name_len, ctx->analysis->stmt_name);
  }
  work->diff_type = d;
  return difference_plot;
}

// The mean plot's record: limits, band, joined means, the order of the
// levels and its slice and panel effects.
void read_mean_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  auto* o = record<MeanPlotOptions>(ctx, work->pool);
  o->show_band = stmt_bit(node, po::kClBand) ? 1 : 0;
  o->show_limits = stmt_bit(node, po::kCl) || (work->conf_limits != 0 && o->show_band == 0) ? 1 : 0;
  o->join_means = stmt_bit(node, po::kJoin) ? 1 : 0;
  o->order_mode = stmt_bit(node, po::kAscending) ? 1 : (stmt_bit(node, po::kDescending) ? 2 : 0);
  work->plot_flag = stmt_bit(node, po::kIlink) ? 1 : 0;
  work->plot_graph_opts = read_mean_plot_effects(ctx, work, o) ? o : nullptr;
}

// The lines plot: all pairwise differences without posterior samples.
void read_lines_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  work->lines_plot = nullptr;
  if (!stmt_bit(node, po::kLinesPlot)) return;
  if (work->diff_type == lsmeans_opt::kDiffAll && work->bayes == 0) {
    work->lines = 1;
    auto* o = record<LinesPlotOptions>(ctx, work->pool);
    o->width_factor = slot_or(node, po::kWidthSlot, -1.0);
    o->height_factor = slot_or(node, po::kHeightSlot, -1.0);
    work->lines_plot = o;
    return;
  }
  if (work->bayes != 0) {
    note(ctx, kMessageGroupEngine, kMsgSamplesLines);
  } else {
    note(ctx, kMessageGroupDesign, kMsgLinesNotAllPairs);
  }
  work->lines = 0;
}

}  // namespace

const char* diff_type_word(int32_t d) {
  switch (d) {
    case lsmeans_opt::kDiffAll:
      return "ALL";
    case lsmeans_opt::kDiffControl:
      return "CONTROL";
    case lsmeans_opt::kDiffControlU:
      return "CONTROLU";
    case lsmeans_opt::kDiffControlL:
      return "CONTROLL";
    case lsmeans_opt::kDiffAnom:
      return "ANOM";
    default:
      return "";
  }
}

int32_t lsmeans_plot_names_known(EngineContext* ctx, const EstimateWork* work,
                                 const char* keyword) {
  const ModelDescription* md = ctx->analysis->model_description;
  struct Option {
    int32_t slot;
    const char* words;
  };
  int32_t status = 0;
  for (const Option o : {Option{po::kSliceBySlot, "MEANPLOT SLICEBY="},
                         Option{po::kPlotBySlot, "MEANPLOT PLOTBY="}}) {
    const EffectSpec* written = first_written(work->stmt, o.slot);
    if (written == nullptr || !effect_spec_names_nothing(written, md)) continue;
    note(ctx, kMessageGroupEngine, kMsgNamedEffectNotInModel, o.words, written_name_length(written),
         written->name, keyword);
    status = 11;
  }
  return status;
}

int32_t lsmeans_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  if (ctx->output_off != 0 || ctx->noprint != 0 || ctx->graphics_option != 0) return 0;
  if (ctx->graphics == 0) {
    // Graphics off: one note for the first statement of its kind in the BY
    // group that asked for plots.
    if (as->stmt_count[kStmtCountIndex[work->kind]] == 1 && stmt_bit(node, lsmeans_opt::kPlots) &&
        !stmt_bit(node, po::kNone)) {
      note(ctx, kMessageGroupEngine, kMsgPlotsGraphicsOff, as->stmt_name_len, as->stmt_name);
    }
    return 0;
  }
  if (stmt_bit(node, po::kNone)) return 0;
  const bool all_flag = ctx->sample_plot_defaults[0] != 0;
  const bool all = stmt_bit(node, po::kAll) || all_flag;
  if (work->bayes != 0) {
    read_sample_plot_options(ctx, work, all);
    note_graphs_not_on_samples(ctx, node);
  } else {
    if (!all_flag) {
      estimate_note_sample_plots_without_samples(
          ctx, stmt_bit(node, po::kDistPlot) || stmt_bit(node, po::kAll),
          stmt_bit(node, po::kBoxPlot) || stmt_bit(node, po::kAll), OptionNotes::kAtOnce);
    }
    work->plots_asked = graphs_asked(node, all);
    const bool difference_plot = read_difference_graphs(ctx, work, all);
    if (stmt_bit(node, po::kMeanPlot) || all || !difference_plot) {
      read_mean_plot_options(ctx, work);
    }
  }
  read_lines_plot_options(ctx, work);
  return 0;
}

namespace {

// The state of the requests of one statement's results: the request filled
// anew for each response group and what the groups share.
struct RequestRun {
  EngineContext* ctx;
  EstimateWork* work;
  AnalysisState* as;
  OutputTable* table;
  ModelDescription* md;
  ModelEffect* effect;
  HostPool* pool;
  LsmPlotRequest* q;
  MultCompRequest* mc;  // the adjusted family, or null
  bool slice;
  bool mean;       // the mean plot, else a comparison graph
  bool anom;       // analysis of means
  bool diffogram;  // all pairwise differences
  int32_t n;       // LS-means
  int32_t groups;  // response groups
  int32_t diffs_per_group;
  int32_t elen;  // the effect's name length
  double* estimates;
  PlotLevelLabel* labels;
  double* record;
  void* utdiff;  // WORK.UTDIFF: the estimates, then the comparison limits
};

// Opens WORK.UTDIFF for the comparison limits; false (reported) when it
// cannot be opened.
bool open_utdiff(RequestRun& r) {
  HostMemberRecord m{};
  std::memcpy(m.library, "WORK    ", 8);
  m.name_length_plus_one = 7;
  std::memcpy(m.name, "UTDIFF  ", 8);
  std::memcpy(m.type, "UTILITY ", 8);
  m.flags = kUtilityFileFlags;
  const int32_t opened = wqUtilFileOpen(&r.utdiff, &m);
  if (opened != 0 || r.utdiff == nullptr) {
    wqStatusReport(nullptr, opened != 0 ? opened : -1);
    r.utdiff = nullptr;
    return false;
  }
  return true;
}

// The estimates of response group j (missing where not estimable); true
// when one of those the graph compares is not missing.
bool group_estimates(RequestRun& r, const double* all, const int32_t* nonest, int32_t j) {
  const EstimateWork* work = r.work;
  bool any = false;
  for (int32_t k = 0; k < r.n; ++k) {
    double e = r.mean ? all[int64_t{r.n} * j + k] : all[j + int64_t{k} * r.groups];
    if (nonest != nullptr && nonest[k] != 0) e = missing::ordinary();
    r.estimates[k] = e;
    const bool counts = !(!r.mean && !r.anom && !r.diffogram && k == work->control_index);
    if (counts && !missing::is_missing(e)) any = true;
  }
  return any;
}

// The label of each level without the effect's name, for the comparison
// graphs.
void comparison_level_labels(RequestRun& r) {
  const EstimateWork* work = r.work;
  for (int32_t k = 0; k < r.n; ++k) {
    const int32_t level = r.slice && work->slice_rows != nullptr ? work->slice_rows[k] : k;
    const int32_t total = label_effect_levels(r.as->label_buffer, r.md, r.effect, level, 1);
    const int32_t skip = std::min(total, r.elen + 1);
    const int32_t len = total - skip;
    char* text = static_cast<char*>(engine_alloc(r.ctx, r.pool, len + 1, kAllocZeroedShort));
    if (len > 0) std::memcpy(text, r.as->label_buffer + skip, static_cast<size_t>(len));
    r.labels[k] = {len, text};
  }
}

// Writes the estimates and the comparison limits of response group j to
// UTDIFF; false when a positioning, read or write fails.
bool write_group_limits(RequestRun& r, int32_t j) {
  EstimateWork* work = r.work;
  const int32_t record_size = work->record_size;
  const int32_t limit_at = r.mc != nullptr ? kDiffAdjLower : kDiffLower;
  bool written = wqUtilFileSeek(r.utdiff, 0.0) >= 0 &&
                 wqUtilFileWrite(r.utdiff, r.estimates, 8 * r.n) >= 0 &&
                 work->diff_table != nullptr &&
                 wqUtilFileSeek(work->diff_table,
                                static_cast<double>(r.diffs_per_group) * j * record_size) >= 0;
  for (int32_t i = 0; written && i < r.diffs_per_group; ++i) {
    written = wqUtilFileRead(work->diff_table, r.record, record_size) >= 0 &&
              wqUtilFileWrite(r.utdiff, r.record + limit_at, 16) >= 0;
  }
  return written;
}

// The request's template root, adjustment and effect name. A slice's plots
// name the slice after the effect, so that the plots of different slices
// tell which one they show.
void name_request(RequestRun& r) {
  LsmPlotRequest* q = r.q;
  const EstimateWork* work = r.work;
  q->template_root = wqStringFormat("%k.Graphics", -1, r.table->path);
  q->adjust_code = r.mc != nullptr ? r.mc->adjust_code : Adjustment::None;
  // A step-down's comparisons have no decision limits: its plots name no
  // method (read_difference_graphs said so).
  q->no_decision_limits = r.mc != nullptr && work->stepdown != 0 ? 1 : 0;
  if (q->no_decision_limits != 0) q->adjust_code = Adjustment::None;
  q->method_variant = r.mc != nullptr && r.mc->exact_kind > 0 ? r.mc->exact_kind : 0;
  q->count = r.n;
  q->effect_name = r.effect->name;
  q->effect_name_length = r.elen;
  const int32_t slen = r.slice && work->slice_label != nullptr
                           ? text_trimmed_length(work->slice_label, work->slice_label_len)
                           : 0;
  if (slen > 0) {
    const int32_t elen = r.elen;
    const int32_t total = elen + slen + 3;
    auto* named = static_cast<char*>(engine_alloc(r.ctx, r.pool, total + 1, kAllocZeroedShort));
    std::memcpy(named, r.effect->name, static_cast<size_t>(elen));
    std::memcpy(named + elen, " (", 2);
    std::memcpy(named + elen + 2, work->slice_label, static_cast<size_t>(slen));
    named[total - 1] = ')';
    q->effect_name = named;
    q->effect_name_length = total;
  }
}

// The response texts of group j, with the category of a multinomial
// response, and the value axis's label by the scale the graph shows. The
// response is named as the effect plots name it: events/trials by both
// variables, the probability of the event by the events. On the link scale
// of a link other than the identity an LS-mean is the linear predictor, and
// the axis says so; on the mean scale (the mean plot with ILINK) it is the
// mean of the response, or the probability of the event for a binomial or
// multinomial response, and that is the axis's label as it stands.
void response_texts(RequestRun& r, int32_t j) {
  EngineContext* ctx = r.ctx;
  LsmPlotRequest* q = r.q;
  const DesignState* ds = ctx->model != nullptr ? ctx->model->design : nullptr;
  const VariableDescriptor* rv = ds != nullptr && ds->responses != nullptr && ds->response_count > 0
                                     ? ds->responses[0].descriptor
                                     : nullptr;
  const VariableDescriptor* trials =
      ds != nullptr && ds->trials_var != nullptr ? ds->trials_var->descriptor : nullptr;
  const char* rname = rv != nullptr ? rv->name : "";
  const int32_t rnl = rv != nullptr ? text_trimmed_length(rv->name, rv->name_length) : 0;
  const bool has_label = rv != nullptr && rv->label_length > 0;
  const char* cat = nullptr;
  int32_t cat_len = 0;
  if (r.groups >= 2 && r.as->response_var >= 0 && r.as->response_var < r.md->class_var_count) {
    const ModelVariable& v = r.md->class_vars[r.as->response_var];
    if (v.level_texts != nullptr && j < v.level_count) {
      cat = v.level_texts[j];
      cat_len = text_trimmed_length(cat, v.format_width);
    }
  }
  const int32_t dist = ctx->distribution;
  const bool probability = dist == distribution::kBinomial || dist == distribution::kBinary ||
                           dist == distribution::kMultinomial;
  const bool mean_scale = r.mean && r.work->plot_flag != 0;
  const auto link = static_cast<uint32_t>(ctx->link);
  const bool link_scale = !mean_scale && ctx->linear_model == 0 && link != kLinkIdentity &&
                          link != kLinkUnset && dist != distribution::kNormal;
  auto string = [](const char* text, int32_t length) {
    return wqStringFromText(text, length > 0 ? length : 0);
  };
  auto compose = [&](const char* text, int32_t length, int32_t* out_len) -> const char* {
    const int32_t size = length + cat_len + 160;
    // The response (events/trials), then its scale's text around it.
    auto* name = static_cast<char*>(engine_alloc(ctx, r.pool, size, kAllocZeroedShort));
    int32_t name_len = std::min(std::max(length, 0), size - 1);
    if (name_len > 0) std::memcpy(name, text, static_cast<size_t>(name_len));
    // The probability of the event names the events alone.
    if (trials != nullptr && !(mean_scale && probability)) {
      name_len = std::clamp(
          wqMessageFormat(name, size, kMessageGroupEngine, kMsgTextEventsOverTrials,
                          string(text, length), string(trials->name, trials->name_length)),
          0, size - 1);
    }
    auto* buf = static_cast<char*>(engine_alloc(ctx, r.pool, size, kAllocZeroedShort));
    int32_t used = name_len;
    if (mean_scale && probability) {
      used = wqMessageFormat(buf, size, kMessageGroupEngine, kMsgLabelProbabilityOf,
                             string(name, name_len));
    } else if (mean_scale) {
      used = wqMessageFormat(buf, size, kMessageGroupEngine, kMsgMeanOfResponse, name_len, name);
    } else if (name_len > 0) {
      std::memcpy(buf, name, static_cast<size_t>(name_len));
    }
    used = std::clamp(used, 0, size - 1);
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
  // The value axis: as the graph composes it on the identity scale; else
  // from the response text (its label when it has one), the short label from
  // its name.
  q->axis_label = nullptr;
  q->short_label = nullptr;
  if (!mean_scale && !link_scale) return;
  const bool use_label = q->response_label != nullptr;
  const char* text = use_label ? q->response_label : q->response_name;
  const int32_t length = use_label ? q->response_label_length : q->response_name_length;
  auto axis = [&](const char* t, int32_t n) {
    return mean_scale
               ? string(t, n)
               : wqStringFromMessageArgs(kMessageGroupLevelTexts, kMsgPlotAxisLinkScale, n, t);
  };
  q->axis_label = axis(text, length);
  q->short_label = use_label && q->response_name_length < q->response_label_length
                       ? axis(q->response_name, q->response_name_length)
                       : q->axis_label;
}

// The graph's family and its own settings for response group j; false when
// the group has no LS-mean to show (noted), and draws nothing.
bool choose_graph(RequestRun& r, bool any, int32_t j) {
  LsmPlotRequest* q = r.q;
  EstimateWork* work = r.work;
  const MultCompRequest* mc = r.mc;
  const uint8_t kind = r.anom        ? kAskedAnomPlot
                       : r.mean      ? kAskedMeanPlot
                       : r.diffogram ? kAskedDiffogram
                                     : kAskedControlPlot;
  q->asked = (work->plots_asked & kind) != 0 ? 1 : 0;
  if (!any && !r.diffogram) {
    q->family = r.anom   ? lsmeans_opt::kDiffAnom
                : r.mean ? kLsmPlotMeans
                         : lsmeans_opt::kDiffControl;
    q->control_index = work->control_index;
    if (q->asked != 0) r.ctx->by_group_noted = 1;
    lsm_plot_note_not_drawn(q);
    return false;
  }
  if (r.anom) {
    q->family = mc != nullptr ? mc->family : lsmeans_opt::kDiffAnom;
    q->anom_centre = work->plot_anom != 0 ? &work->control_estimate : nullptr;
  } else if (r.mean) {
    q->family = kLsmPlotMeans;
    auto* o = static_cast<MeanPlotOptions*>(work->plot_graph_opts);
    o->effect = r.effect;
    o->model = r.md;
    o->lenient_members = 1;
    q->mean_options = o;
    q->limit_pairs =
        work->plot_limits != nullptr ? work->plot_limits + 2 * int64_t{r.n} * j : nullptr;
  } else if (r.diffogram) {
    q->family = mc != nullptr ? mc->family : lsmeans_opt::kDiffAll;
    const auto* o = static_cast<const DiffPlotOptions*>(work->plot_opts);
    q->abs_order = o->abs_order;
    q->no_segments = o->no_segments;
    q->centre_points = o->no_segments != 0 ? 1 : o->centre_points;
  } else {
    q->family = mc != nullptr ? mc->family : work->diff_type;
    q->control_index = work->control_index;
  }
  return true;
}

}  // namespace

int32_t lsmeans_plot_requests(EngineContext* ctx, EstimateWork* work) {
  if (ctx->sample_based != 0) return 0;
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  if (t == nullptr || t->parent == nullptr || t->path == nullptr) return 8;
  RequestRun r{};
  r.ctx = ctx;
  r.work = work;
  r.as = as;
  r.table = t;
  r.md = as->model_description;
  r.effect = work->cur_effect;
  r.slice = work->is_slice != 0;
  const LBlock* block = r.slice ? work->slice_lblock : work->lblock;
  if (block == nullptr || r.effect == nullptr) return 4;
  r.n = block->rows;
  r.mean = work->diffs_running == 0;
  r.anom = !r.mean && work->anom != 0;
  r.diffogram = !r.mean && !r.anom && work->plot_opts != nullptr;
  r.mc = work->adjusted != 0 ? work->mcreq : nullptr;
  const int32_t categories = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  const bool per_category = as->response_kind == kResponseGeneralizedLogit ||
                            (as->response_kind == kResponseCumulative && r.mean);
  r.groups = per_category ? categories : 1;
  r.diffs_per_group = work->n_comparisons / r.groups;
  // Differences that were not made (their routine is not available, or they
  // failed with their own report) leave nothing to compare.
  if (!r.mean && (work->diff_table == nullptr || work->n_records == 0)) return 0;

  HostTask* task = host_current_task();
  if (wqPoolCreate(&r.pool, nullptr, 1024, kPoolInfo,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      r.pool == nullptr) {
    return 1;
  }
  r.q = record<LsmPlotRequest>(ctx, r.pool);
  r.estimates =
      static_cast<double*>(engine_alloc(ctx, r.pool, 8 * int64_t{r.n} + 8, kAllocZeroedShort));
  r.q->alpha = work->alpha;
  r.elen = text_trimmed_length(r.effect->name, static_cast<int32_t>(std::strlen(r.effect->name)));
  int32_t status = 0;
  {
    LevelTableGuard guard;
    if (r.mean && r.slice && work->slice_rows != nullptr) {
      guard.replace(r.effect, r.n, work->slice_rows, r.pool, ctx);
    }
    if (!r.mean && !open_utdiff(r)) status = 5;
    const double* all = work->infer != nullptr ? work->infer->estimate_vec : nullptr;
    const int32_t* nonest = r.slice ? work->row_flags : work->row_nonest;
    r.labels = static_cast<PlotLevelLabel*>(engine_alloc(
        ctx, r.pool, int64_t{r.n} * int64_t{sizeof(PlotLevelLabel)} + 8, kAllocZeroedShort));
    r.record =
        static_cast<double*>(engine_alloc(ctx, r.pool, work->record_size + 8, kAllocZeroedShort));
    for (int32_t j = 0; status == 0 && j < r.groups && all != nullptr; ++j) {
      const bool any = group_estimates(r, all, nonest, j);
      r.q->estimates = r.estimates;
      if (!r.mean) {
        comparison_level_labels(r);
        r.q->level_labels = r.labels;
        if (!write_group_limits(r, j)) {
          // A failed positioning, read or write ends the groups, reported.
          wqStatusReport(nullptr, -1);
          status = 5;
          break;
        }
        r.q->utility_table = r.utdiff;
      }
      name_request(r);
      r.q->output = t->parent;
      r.q->output_group = nullptr;
      response_texts(r, j);
      if (!choose_graph(r, any, j)) continue;
      status = lsmeans_plot(r.q);
    }
  }
  wqPoolDestroy(r.pool);
  if (r.utdiff != nullptr) wqUtilFileClose(r.utdiff, 1);
  return status;
}
