// The EFFECTPLOT statement: decides whether the statement can run, brings the
// plot's distribution and link into the form the plots use, reads the
// options, assigns the plot roles, then loops over the responses, the PLOTBY
// groups and the cells of the plot, emits each graph when it is complete,
// and releases everything at the end.
#include "effectplot/effectplot_statement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/design.h"
#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "effectplot/plot_builder.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/store_records.h"
#include "random/statement_seed.h"
#include "random/variates.h"
#include "store/analysis_state.h"

namespace {

// The most levels a plot draws as separate groups (SLICEBY=) and along an
// axis; more are refused with a note.
constexpr int32_t kMaxGroupLevels = 20;
constexpr int32_t kMaxAxisLevels = 1000;

using namespace effectplot_opt;

constexpr double kLargest = 1.7976931348623157e308;

// The display-suppression word (output off, no print, the graphics option)
// with the grouped-effects byte masked out.
bool display_suppressed(const EngineContext* ctx) {
  return ctx->output_off != 0 || ctx->noprint != 0 || ctx->graphics_option != 0;
}

// A response is a classification response when its value slot lies in the
// DesignState's array of current classification levels.
bool classification_response(const DesignState* ds) {
  if (ds->response_level_slots == nullptr || ds->levels == nullptr) return false;
  const int32_t* first = ds->levels;
  const int32_t* end = first + ds->model->class_var_count;
  for (int32_t r = 0; r < ds->response_count; ++r) {
    const int32_t* slot = ds->response_level_slots[r];
    if (slot >= first && slot < end) return true;
  }
  return false;
}

// The message of a negative role-assignment result; null for the codes that
// end the statement silently. No role assignment gives -3 or -11 (the Y=
// rows); they stay for a caller that does.
void report_role_code(EngineContext* ctx, const PlotBuilder* b, int32_t r) {
  switch (r) {
    case kRolesNoClassificationY:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotNoClassificationLeft, "Y=");
      break;
    case kRolesNoClassificationX:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotNoClassificationLeft, "X=");
      break;
    case kRolesNoClassificationSliceBy:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotNoClassificationLeft, "SLICEBY=");
      break;
    case kRolesVariablesMissing:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotVariablesMissing);
      break;
    case kRolesBoxWeighted:
      wqMessageIssue(kMessageGroupEngine, kMsgBoxPlotWeighted);
      break;
    case kRolesNoneFits:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotNoneFits);
      break;
    case kRolesTooManyYLevels:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotTooManyLevels, b->max_axis_levels, "Y=");
      break;
    case kRolesTooManyXLevels:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotTooManyLevels, b->max_axis_levels, "X=");
      break;
    case kRolesTooManySliceLevels:
      wqMessageIssue(kMessageGroupEngine, kMsgPlotTooManyLevels, b->max_group_levels, "SLICEBY=");
      break;
    default:
      return;
  }
  effectplot_raise_worst(ctx, kHostErrorStoreOrOption);
}

// The plot an EFFECTPLOT statement asks for, in its own type word.
const char* plot_words(const StatementNode* stmt) {
  const StatementOptionSlot* type = stmt_slot(stmt, kTypeSlot);
  switch (type != nullptr && type->present != 0 ? static_cast<int32_t>(type->value) : 0) {
    case kPlotFit:
      return "FIT plot";
    case kPlotContour:
      return "CONTOUR plot";
    case kPlotSliceFit:
      return "SLICEFIT plot";
    case kPlotBox:
      return "BOX plot";
    case kPlotInteraction:
      return "INTERACTION plot";
    case kPlotMosaic:
      return "MOSAIC plot";
    default:
      return "plot";
  }
}

// kStatusKindOff switches EFFECTPLOT off for the rest of the BY group: a
// note names each later EFFECTPLOT statement, which is not drawn.
void note_later_statements_not_run(const StatementNode* refused) {
  for (const StatementNode* n = refused->next; n != nullptr; n = n->next) {
    if (!stmt_has_stamp(n) || std::memcmp(n->keyword, "EFFECTPLOT", 10) != 0) continue;
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotNotRun, plot_words(n), n->line,
                   refused->line);
  }
}

// The mosaic checks; true when one of them refused the plot.
bool mosaic_refused(EngineContext* ctx, const EffectPlotState* st) {
  const EffectPlotSpec* spec = st->spec;
  const ModelVariable* resp =
      st->resp_class_index >= 0 && st->resp_class_index < st->model->class_var_count
          ? &st->model->class_vars[st->resp_class_index]
          : nullptr;
  const char* name = resp != nullptr && resp->descriptor != nullptr ? resp->descriptor->name : "";
  const int32_t length =
      resp != nullptr && resp->descriptor != nullptr ? resp->descriptor->name_length : 0;
  if (st->distribution == distribution::kMultinomial && st->resp_in_plotby != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgMosaicResponseInPlotBy, length, name, length, name);
  } else if (st->distribution == distribution::kMultinomial && st->resp_role_slot == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgMosaicNeedsResponse, length, name, length, name);
  } else if (st->model->cont_var_count > 0 && spec->mosaic_mode == 2) {
    wqMessageIssue(kMessageGroupEngine, kMsgMosaicResidualsContinuous);
  } else if (spec->mosaic_mode == 1 && st->distribution != distribution::kBinary &&
             st->distribution != distribution::kBinomial &&
             st->distribution != distribution::kMultinomial) {
    wqMessageIssue(kMessageGroupEngine, kMsgMosaicDistribution);
  } else if (st->has_offset != 0 && spec->rate == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgMosaicOffsetNeedsRate);
  } else {
    return false;
  }
  effectplot_raise_worst(ctx, kHostErrorStatement);
  return true;
}

void log_blank_lines(int32_t n) {
  wqOutputSelect(nullptr, -1);
  for (int32_t i = 0; i < n; ++i) wqLineEndAlt();
  wqOutputSelect(nullptr, 0);
}

double* alloc_doubles(EngineContext* ctx, HostPool* pool, int64_t n) {
  if (n <= 0) return nullptr;
  return static_cast<double*>(engine_alloc(ctx, pool, n * 8, kAllocZeroed));
}

// Keeps the builder and the jitter stream of a statement: a refusal that
// ends the step on the way still releases both.
struct StatementGuard {
  PlotBuilder* builder = nullptr;
  EffectPlotState* state = nullptr;
  ~StatementGuard() {
    if (state != nullptr && state->jitter_stream != nullptr) {
      rng_stream_free(state->jitter_stream);
      state->jitter_stream = nullptr;
    }
    if (state != nullptr) effectplot_restore_effects(state);
    if (builder != nullptr) plot_builder_destroy(builder);
  }
};

// Clears the builder's data object of cell c before its data are written:
// the writers set it only when they wrote data, and the object an earlier
// graph left there must not stand for a cell that has none.
void forget_cell(PlotBuilder* b, int32_t c) {
  if (c >= 0 && c < b->cell_object_capacity) b->cell_objects[c] = nullptr;
}

// The values that name the current cell, as its graph's title names them
// (PLOTBY, AT and fixed values), after " at "; empty when there are none.
HostString* cell_values(const EffectPlotState* st) {
  HostString* e = nullptr;
  for (HostString* t : {st->plotby_label, st->at_title, st->fixed_title}) {
    if (t != nullptr) e = e == nullptr ? t : wqStringFormat("%k %k", -1, e, t);
  }
  return e != nullptr ? wqStringFormat(" at %k", -1, e) : wqStringFromText("", 0);
}

// The note of a cell whose plot is not drawn: no observation lies in it, or
// no point of the fit can be evaluated at its values (a warning, as the
// graph asked for is missing).
void note_cell_not_drawn(EngineContext* ctx, const EffectPlotState* st, int32_t number) {
  wqMessageIssue(kMessageGroupEngine, number, cell_values(st));
  if (number == kMsgEffectPlotCellNoFit) effectplot_raise_worst(ctx, kEffectPlotWarning);
  ctx->by_group_noted = 1;
}

// The output group of response y when the statement plots several.
void open_response_group(PlotBuilder* b, const DesignState* ds, int32_t y, OutputObject** group) {
  HostString* label = b->response_label;
  if (label == nullptr) {
    const VariableDescriptor* d = ds->responses[y].descriptor;
    label = wqStringFormat("%*s", 3, d != nullptr ? int32_t{d->name_length} : 0,
                           d != nullptr ? d->name : "");
  }
  b->setters->open_subgroup(b, group, label, label);
}

// The continuous model variable that response y is, if any. A response that
// is not a continuous variable of the model leaves no index: an index left
// at its start value would keep that model variable's AT values from being
// stepped. A model whose procedure named no response (a binomial model
// still has its one pass) has none to find.
void find_continuous_response(EffectPlotState* st, int32_t y) {
  st->resp_cont_index = -1;
  const DesignState* ds = st->design_state;
  if (ds->responses == nullptr || y >= ds->response_count) return;
  const VariableDescriptor* d = ds->responses[y].descriptor;
  for (int32_t v = 0; d != nullptr && v < st->model->cont_var_count; ++v) {
    const VariableDescriptor* c = st->model->cont_vars[v].descriptor;
    if (c != nullptr && c->var_number == d->var_number) {
      st->resp_cont_index = v;
      break;
    }
  }
}

// Whether the observations are scanned for the response range before the
// cells are written (a mosaic plot never scans them).
bool observations_scanned(const EffectPlotSpec* spec, const EffectPlotState* st) {
  return spec->obs_mode != 0 || spec->x_extend == kExtendData || spec->observed_only != 0 ||
         spec->obs_ranges != 0 ||
         (spec->no_fit == 0 &&
          (st->plotby_cells > 1 || spec->obs_display == 1 || spec->obs_display == 3));
}

// The range accumulators of the range options and the scan of the
// observations for the response range.
void scan_response_range(EngineContext* ctx, EffectPlotState* st, bool multinomial_or_binary) {
  const EffectPlotSpec* spec = st->spec;
  if (spec->range_mode != 0 && multinomial_or_binary) {
    const int64_t n = int64_t{st->cell_count} * st->plotby_count * st->sliceby_count;
    if (spec->range_mode >= 4 && n > 0) {
      st->range_acc = alloc_doubles(ctx, st->pool, 2 * n);
      std::fill(st->range_acc, st->range_acc + n, kLargest);
      std::fill(st->range_acc + n, st->range_acc + 2 * n, -kLargest);
    }
    if (spec->range_mode == 7 && n > 0) {
      st->range_acc2 = alloc_doubles(ctx, st->pool, 2 * n);
      std::fill(st->range_acc2, st->range_acc2 + 2 * n, kLargest);
    }
  }
  st->phase = 2;
  effectplot_scan_observations(ctx, st->builder, st);
}

// 1 when each cell writes its observation data, else 0.
int32_t observation_data_wanted(EngineContext* ctx, EffectPlotState* st, int32_t kind) {
  EffectPlotSpec* spec = st->spec;
  const DesignState* ds = st->design_state;
  int32_t w = spec->obs_mode != 0 || spec->smooth != 0 || spec->observed_only != 0 ? 1
              : kind == kPlotBox                                                   ? 1
                                                                                   : 0;
  if (kind == kPlotMosaic) {
    const bool source = ds->source != nullptr && ds->source->data_set != nullptr;
    const bool stored = ctx->model->in_store != nullptr;
    w = source && !stored ? 1 : 0;
    if (w == 0) {
      // A stored model keeps no observations: each cell counts once, which
      // the statement says unless NOOBS asked for it.
      if (stored && spec->no_obs == 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgMosaicCellsCountOnce);
        ctx->by_group_noted = 1;
      }
      spec->no_obs = 1;
    }
  }
  return w;
}

// Whether every residual count of the mosaic cell is missing.
bool mosaic_residuals_missing(const EffectPlotState* st) {
  int64_t n = st->mosaic_cells;
  if (st->distribution == distribution::kMultinomial && st->resp_in_plotby != 0) {
    n *= st->resp_level_count;
  }
  bool all_missing = true;
  for (int64_t i = 0; i < n && all_missing; ++i) {
    all_missing = missing::is_missing(st->mosaic_counts2[i]);
  }
  return all_missing;
}

// The graph of one PLOTBY group, in its own output group.
void plotby_group_graph(EngineContext* ctx, StatementNode* stmt, EffectPlotState* st) {
  PlotBuilder* b = st->builder;
  OutputObject* group = nullptr;
  HostString* name = wqStringFromText("PLOTBY", 6);
  HostString* label = st->plotby_group_label != nullptr ? st->plotby_group_label : name;
  b->setters->open_subgroup(b, &group, name, label);
  effectplot_choose_template(ctx, stmt, b, st);
  st->distance_zero_seen = 0;
  plot_group_close(b, &group);
}

// The per-response loops of a statement whose roles are assigned. A cell
// whose plot cannot be drawn is noted at once; a response without any point
// of the fit sets *empty_range.
int32_t run_responses(EngineContext* ctx, StatementNode* stmt, EffectPlotState* st,
                      int32_t response_passes, int32_t kind, bool* empty_range) {
  PlotBuilder* b = st->builder;
  EffectPlotSpec* spec = st->spec;
  FitPlotDesign* design = b->design;
  DesignState* ds = st->design_state;
  int32_t status = 0;
  for (int32_t y = 0; y < response_passes; ++y) {
    OutputObject* response_group = nullptr;
    b->setters->set_response_index(b, y);
    if (response_passes > 1) open_response_group(b, ds, y, &response_group);
    if (st->resp_class_index == -1) find_continuous_response(st, y);
    status = 0;
    int32_t c = 0;
    bool has_data = false;
    bool overflow = false;
    st->resp_min = st->resp_max = missing::ordinary();
    const bool fit_wanted = st->has_offset == 0 || spec->rate != 0;
    st->graph_count = 0;
    const bool multinomial_or_binary =
        st->distribution == distribution::kBinary || st->distribution == distribution::kMultinomial;
    if (kind != kPlotMosaic && observations_scanned(spec, st)) {
      scan_response_range(ctx, st, multinomial_or_binary);
      if (!(st->resp_min <= st->resp_max)) {
        *empty_range = true;
        if (response_group != nullptr) plot_group_close(b, &response_group);
        continue;
      }
    }
    std::fill(st->levels, st->levels + st->model->class_var_count, 0);
    design->plotby_cursor = 0;
    const int32_t w = observation_data_wanted(ctx, st, kind);
    while (effectplot_next_levels(st, st->roles, st->levels, &design->plotby_cursor, 4) != 0) {
      status = 0;
      int32_t counter = 0;
      while (effectplot_next_levels(st, st->roles, st->levels, &counter, 1) != 0) {
        int32_t s = 0;
        bool skip = false;
        bool noted = false;  // the cell's plot is said not to be drawn
        if (w != 0) {
          st->phase = 0;
          double count = 0.0;
          forget_cell(b, c);
          s = effectplot_write_obs_data(ctx, stmt, b, st, c, &count);
          if (kind != kPlotMosaic) {
            if (spec->x_extend == kExtendData) spec->x_extend = -2;
            if (spec->observed_only != 0) {
              spec->observed_only = 2;
              if (count == 0.0 ||
                  ((kind == kPlotFit || kind == kPlotContour) && st->observed_cells != nullptr &&
                   st->observed_cells[effectplot_observed_cell_index(st->model, st->levels,
                                                                     st->roles)] == '0')) {
                skip = true;
              }
            }
            if (!skip && st->full_level_coding != 0 && count == 0.0) {
              skip = true;
              if (s >= 0) note_cell_not_drawn(ctx, st, kMsgEffectPlotCellNoObservation);
            }
            if (!skip) {
              if (c < b->cell_object_count && b->cell_objects[c] != nullptr) {
                ++c;
                if (!fit_wanted) has_data = true;
              } else {
                overflow = true;
                if (count == 0.0 && s >= 0) {
                  note_cell_not_drawn(ctx, st, kMsgEffectPlotCellNoObservation);
                  noted = true;
                }
              }
            }
          } else if (spec->mosaic_mode == 2 && st->mosaic_counts2 != nullptr) {
            skip = mosaic_residuals_missing(st);
          }
        }
        if (skip) {
          status = s;
          continue;
        }
        if (s < 0) {
          status = s;
          break;
        }
        if (fit_wanted) {
          st->phase = 1;
          if (st->class_at_values != nullptr) ds->level_weights = st->class_at_values;
          // A mosaic cell's observation data stand at the same index.
          if (kind != kPlotMosaic) forget_cell(b, c);
          s = effectplot_write_fit_data(ctx, stmt, b, st, c);
          ds->level_weights = nullptr;
          if (c < b->cell_object_count && b->cell_objects[c] != nullptr) {
            ++c;
            has_data = true;
          } else {
            // Without a cell object the cell wrote no row: no point of the
            // fit could be evaluated at its values.
            overflow = true;
            if (s >= 0 && !noted) note_cell_not_drawn(ctx, st, kMsgEffectPlotCellNoFit);
          }
          if (spec->trace_level == 2) log_blank_lines(1);
        }
        status = s;
        if (st->layout == 0) {
          if (s >= 0 && c > 0 && has_data && !overflow) {
            ++st->graph_count;
            effectplot_choose_template(ctx, stmt, b, st);
            status = 0;
            st->distance_zero_seen = 0;
            c = 0;
          }
          has_data = overflow = false;
        }
        if (s < 0) break;
      }
      if (st->layout == 4) {
        if (status >= 0 && has_data && !overflow) {
          plotby_group_graph(ctx, stmt, st);
          status = 0;
          c = 0;
        }
        has_data = overflow = false;
        if (status < 0) break;
      }
    }
    if (spec->trace_level == 2) log_blank_lines(2);
    if (st->layout != 0 && st->layout != 4 && has_data && !overflow && status >= 0) {
      effectplot_choose_template(ctx, stmt, b, st);
      status = 0;
      st->distance_zero_seen = 0;
    }
    if (response_group != nullptr) plot_group_close(b, &response_group);
    if (spec->obs_mode != 0 && multinomial_or_binary) {
      st->range_acc = nullptr;
      st->range_acc2 = nullptr;
    }
    plot_dyn_clear(b);
  }
  return status;
}

}  // namespace

int32_t effectplot_default_grid_points(int32_t kind, bool use_samples, int64_t samples) {
  const int32_t cap = kind == kPlotContour ? 50 : 200;
  if (!use_samples) return cap;
  if (samples <= 0) return 20;
  const int64_t n = std::max<int64_t>(20, 500000 / samples);
  return static_cast<int32_t>(std::min<int64_t>(cap, n));
}

void effectplot_remap_distribution(int32_t d, int32_t g, int32_t levels, int32_t parms,
                                   int32_t columns, int32_t response_kind, int32_t* distribution,
                                   int32_t* link, int32_t* kind) {
  *distribution = *link = *kind = 0;
  if ((d == distribution::kBinary && levels <= 2) ||
      (d == distribution::kMultinomial && levels > 2)) {
    *distribution = d;
    *link = g;
    *kind = response_kind;
  } else if (d == distribution::kBinary) {
    *distribution = distribution::kMultinomial;
    switch (g) {
      case kLinkProbit:
        *link = kLinkCumulativeProbit;
        break;
      case kLinkCloglog:
        *link = kLinkCumulativeCloglog;
        break;
      case kLinkLoglog:
        *link = kLinkCumulativeLoglog;
        break;
      case kLinkLogit:
        if (parms == columns + levels - 2) {
          *link = kLinkCumulativeLogit;
          *kind = kResponseCumulative;
        } else {
          *link = kLinkLogInverseOnly;
          *kind = kResponseGeneralizedLogit;
        }
        break;
      default:
        break;
    }
  } else if (d == distribution::kMultinomial) {
    *distribution = distribution::kBinary;
    switch (g) {
      case kLinkLogInverseOnly:
      case kLinkCumulativeLogit:
        *link = kLinkLogit;
        break;
      case kLinkCumulativeProbit:
        *link = kLinkProbit;
        break;
      case kLinkCumulativeCloglog:
        *link = kLinkCloglog;
        break;
      case kLinkCumulativeLoglog:
        *link = kLinkLoglog;
        break;
      default:
        break;
    }
  }
}

namespace {

// The response the plots draw, with the distribution and link they draw it
// with: a classification response is drawn as its levels' probabilities.
void set_response(const EngineContext* ctx, const AnalysisState* as, const DesignState* ds,
                  EffectPlotState* st) {
  const ModelDescription* model = ds->model;
  if (!classification_response(ds)) {
    st->resp_class_index = -1;
    st->resp_cont_index = 1;
    st->distribution = ctx->distribution;
    st->link = ctx->link;
    st->response_kind = as->response_kind;
    return;
  }
  st->resp_class_index = as->response_var;
  st->resp_cont_index = -1;
  st->resp_level_count = as->response_levels;
  if (st->resp_class_index < 0) {
    st->distribution = ctx->distribution;
    st->link = ctx->link;
    st->response_kind = as->response_kind;
    return;
  }
  st->resp_ref_level = model->class_vars[st->resp_class_index].reference_level;
  effectplot_remap_distribution(ctx->distribution, ctx->link, st->resp_level_count, as->parm_count,
                                model->column_count, as->response_kind, &st->distribution,
                                &st->link, &st->response_kind);
}

// The store a stored model was read from, when it keeps the continuous
// variables' ranges of its last BY group only; else null.
ItemStoreHandle* store_of_last_group_ranges(const EngineContext* ctx) {
  ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  return in != nullptr && in->ranges_of_last_group != 0 ? in : nullptr;
}

// Roles that make no plot: the statement says why. A variable of one value
// has no range to span; in a store that keeps its last group's ranges only,
// that is the last group's value, which the note says.
void report_roles_refused(EngineContext* ctx, const PlotBuilder* b, const StatementNode* stmt,
                          int32_t r) {
  if (r < 0) report_role_code(ctx, b, r);
  if (r != kRolesOneValue) return;
  if (const ItemStoreHandle* in = store_of_last_group_ranges(ctx)) {
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotOneValueLastGroup, plot_words(stmt),
                   stmt->line, in->name_length, in->full_name);
  } else {
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotOneValue, plot_words(stmt), stmt->line);
  }
}

// The builder's group of the statement's plots, its design and limits, and
// the work arrays of the state.
void open_plots(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st) {
  AnalysisState* as = ctx->analysis;
  DesignState* ds = st->design_state;
  b->setters->set_parent(b, as->out_table->parent);
  const int32_t ordinal = as->stmt_count[kStmtCountIndex[kKindEffectplot]];
  HostString* group_name = wqStringFromText("EffectPlots", 11);
  HostString* group_label = wqStringFromMessageArgs(
      kMessageGroupEngine,
      ctx->fixed_statement_order != 0 ? kMsgLabelEffectPlotNumber : kMsgLabelEffectPlotsOfStatement,
      ordinal);
  b->setters->open_group_labeled(b, group_name, group_label);
  b->setters->set_design_state(b, ds);
  b->setters->set_max_group_levels(b, kMaxGroupLevels);
  b->setters->set_max_axis_levels(b, kMaxAxisLevels);
  st->obs_stats = engine_alloc_record<ObsStatistics>(ctx, st->pool, kAllocZeroed);
  st->row_work =
      alloc_doubles(ctx, st->pool, int64_t{st->model->column_count} + ds->response_count + 2);
  if (st->distribution == distribution::kMultinomial) {
    st->ord_param_work = alloc_doubles(ctx, st->pool, as->parm_count);
    st->ord_level_work = alloc_doubles(ctx, st->pool, st->resp_level_count);
  }
  st->resp_work = alloc_doubles(ctx, st->pool, int64_t{ds->response_count} + 1);
}

// The plots of the statement: the roles of the model's variables, then each
// response's plots. The statement's status.
int32_t draw_plots(EngineContext* ctx, StatementNode* stmt, PlotBuilder* b, EffectPlotState* st,
                   bool* empty_range) {
  open_plots(ctx, b, st);
  const int32_t r = effectplot_assign_roles(ctx, b, st, stmt);
  if (r < 0 || b->design == nullptr || b->design->kind < 0) {
    report_roles_refused(ctx, b, stmt, r);
    return kStatusKindOff;
  }
  EffectPlotSpec* spec = st->spec;
  if (spec->plot_type == kPlotMosaic && mosaic_refused(ctx, st)) return kStatusKindOff;
  if (ItemStoreHandle* in = store_of_last_group_ranges(ctx); in != nullptr && !in->ranges_noted) {
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotLastGroupRanges, in->name_length,
                   in->full_name);
    in->ranges_noted = 1;
  }
  const int32_t kind = b->design->kind;
  st->roles = b->design->roles;
  st->levels = b->design->levels;
  st->distance_zero_seen = 0;
  if (spec->clm != 0) b->setters->request_limits(b, 1);
  if (spec->cli != 0) b->setters->request_limits(b, 2);
  const int32_t n = spec->grid_points != 0
                        ? spec->grid_points
                        : effectplot_default_grid_points(kind, st->use_samples != 0,
                                                         ctx->analysis->samples_valid);
  b->setters->set_grid_intervals(b, n - 1);
  if (kind == kPlotContour) b->setters->set_contour_display(b, spec->obs_display);
  if (kind == kPlotBox) {
    b->setters->set_box_flag(b);
    b->setters->set_box_mode(b, spec->box_mode);
  }
  const int32_t passes =
      st->distribution == distribution::kBinomial ? 1 : st->design_state->response_count;
  return run_responses(ctx, stmt, st, passes, kind, empty_range);
}

// The end of the statement, however it ended: the step's seed after the
// jitter, the notes of plots left out, the group closed and the effects put
// back. The statement's status.
int32_t finish_statement(EngineContext* ctx, StatementNode* stmt, PlotBuilder* b,
                         EffectPlotState* st, int32_t status, bool empty_range) {
  if (st->jitter_stream != nullptr) {
    const double u = rng_uniform_variates(st->jitter_stream);
    const auto seed = static_cast<int32_t>(std::floor(u * 1000000000.0));
    ctx->seed_in_effect = seed;
    ctx->seed = seed;
    rng_stream_free(st->jitter_stream);
    st->jitter_stream = nullptr;
  }
  if (st->warn_608 != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotsIncomplete);
    effectplot_raise_worst(ctx, kEffectPlotWarning);
  }
  if (empty_range) {
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotNoFitAnywhere);
    effectplot_raise_worst(ctx, kEffectPlotWarning);
  }
  st->design_state->level_weights = nullptr;
  if (b->group != nullptr) {
    const int32_t end = object_end(b->group);
    b->group = nullptr;
    if (end < 0) {
      status_check_or_abort(end);
      status = end;
    }
  }
  if (st->spec != nullptr && st->spec->observed_only != 0) st->observed_cells = nullptr;
  st->mosaic_counts = st->mosaic_counts2 = st->mosaic_counts3 = nullptr;
  effectplot_restore_effects(st);
  if (status == kStatusKindOff) note_later_statements_not_run(stmt);
  return status;
}

}  // namespace

int32_t effectplot_run_statement(EngineContext* ctx, StatementNode* stmt) {
  if (display_suppressed(ctx) || ctx->sample_based != 0) return 0;
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->out_table == nullptr || as->out_table->parent == nullptr ||
      as->out_table->path == nullptr || ctx->model == nullptr || ctx->model->design == nullptr ||
      ctx->model->design->model == nullptr) {
    return kStatusKindOff;
  }
  DesignState* ds = ctx->model->design;
  ModelDescription* model = ds->model;

  EffectPlotState state{};
  EffectPlotState* st = &state;
  set_response(ctx, as, ds, st);
  if (effectplot_model_has_constructed(model, kConstructedLag)) {
    effectplot_raise_worst(ctx, kHostErrorStoreOrOption);
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotLagEffects);
    note_later_statements_not_run(stmt);
    return kStatusKindOff;
  }
  PlotBuilder* b = plot_builder_create(plot_template_root(ctx->caller));
  if (b == nullptr) {
    // Without a pool for its builder the statement draws nothing: it says so
    // rather than leaving its plots out in silence.
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotNotDrawn);
    return 1;
  }

  StatementGuard guard;
  guard.builder = b;
  guard.state = st;
  st->pool = b->pool;
  st->builder = b;
  st->design_state = ds;
  st->model = model;
  st->full_level_coding = as->default_coding;
  st->spec = engine_alloc_record<EffectPlotSpec>(ctx, st->pool, kAllocZeroed);
  // A model read from a store has no reading buffers: the statement lends
  // its design record some.
  const DesignBufferLoan buffers(ds);

  int32_t status = 0;
  bool empty_range = false;
  if (const int32_t read = effectplot_read_options(ctx, stmt, b, st); read != 0) {
    // This statement alone cannot be drawn (it said why); nothing the later
    // EFFECTPLOT statements use was touched, so they still run.
    status = read;
  } else if (st->distribution != distribution::kBinomial && ds->response_count == 0) {
    // A model read back from a store whose procedure named no response
    // keeps none: there is no response to draw, which the statement says.
    wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotNoResponse, stmt->line);
    effectplot_raise_worst(ctx, kEffectPlotWarning);
  } else {
    status = draw_plots(ctx, stmt, b, st, &empty_range);
  }
  return finish_statement(ctx, stmt, b, st, status, empty_range);
}
