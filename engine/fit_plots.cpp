// The fit diagnostics and fit plots of a procedure's PLOTS= option: one plot
// builder per model (per BY group), bound to the model and driven through
// its handler slots 1 and 2, and the odds-ratio plot of a binomial fit.
#include "engine/fit_plots.h"

#include <cstdio>

#include "diagplots/fit_diagnostics.h"
#include "diagplots/fit_plot_handlers.h"
#include "effectplot/plot_builder.h"
#include "engine/fit/fit_quantities.h"
#include "engine/fit_odds_ratios.h"
#include "engine/kernel/vector.h"
#include "host/item_records.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "numeric/links.h"
#include "store/members.h"

namespace {

constexpr double kDefaultAlpha = 0.05;
constexpr double kDefaultLinkTolerance = 1.110223024625157e-12;

void note(EngineContext* ctx, int32_t number) {
  wqMessageIssue(kMessageGroupEngine, number);
  ctx->by_group_noted = 1;
}

// The fit of a model that is not a least-squares fit: its estimates over the
// design columns and its link. The builder holds it as its user data.
struct GivenFit {
  const double* estimates;
  int32_t columns;
  uint32_t link;
  double power;
  double tolerance;
};

// The prediction of the builder's model at a design row: the mean g^-1(x'b),
// with the observation's offset added to x'b and, for events out of trials,
// times its trials (the mean of the response as the model reads it). The
// grid of the fit plot is drawn only for models without either.
int32_t predict_mean(PlotBuilder* b, int32_t, const double*, const int32_t*, const double* row) {
  const auto* g = static_cast<const GivenFit*>(b->user_data);
  const DesignState* ds = b->design_state;
  double eta = vec_dot(g->estimates, row, g->columns);
  if (ds->offset_var != nullptr) eta += ds->offset_var->value;
  double mu = link_inverse(g->link, eta, g->power, g->tolerance);
  if (ds->trials_var != nullptr && !missing::is_missing(mu)) mu *= ds->trials_var->value;
  ObsStatistics* s = b->row_access->plot_obs_statistics(b);
  s->predicted = mu;
  return missing::is_missing(mu) ? 1 : 0;
}

// The rank of the model: its columns the fit did not alias (the marks of
// its SweepDf member, '0' or 0 for an aliased column), else all of them.
int32_t model_rank(EngineContext* ctx, int32_t columns) {
  const ItemRecord* marks = item_slot_for_kind(ctx, kMemberSweepDf);
  if (marks == nullptr || marks->byte_data == nullptr) return columns;
  int32_t rank = 0;
  for (int32_t j = 0; j < marks->count && j < columns; ++j) {
    rank += marks->byte_data[j] != 0 && marks->byte_data[j] != '0' ? 1 : 0;
  }
  return rank;
}

// Why the fit plot of a model of design class `cls` (negative) is not drawn.
void note_no_shape(EngineContext* ctx, const PlotBuilder* b, int32_t cls) {
  char reason[160];
  switch (cls) {
    case kFitGroupsOverLimit:
      std::snprintf(reason, sizeof reason,
                    "its grouping classification variables have more than %d combinations "
                    "of levels",
                    b->max_group_levels);
      break;
    case kFitXOverLimit:
      std::snprintf(reason, sizeof reason,
                    "its classification predictors have more than %d combinations of levels",
                    b->max_axis_levels);
      break;
    case kFitZeroScale:
      std::snprintf(reason, sizeof reason, "a continuous predictor of the model does not vary");
      break;
    default:
      std::snprintf(reason, sizeof reason,
                    "the model's effects have no shape that a fit plot shows (one or two "
                    "predictors)");
      break;
  }
  wqMessageIssue(kMessageGroupEngine, kMsgFitPlotNoShape, reason);
  ctx->by_group_noted = 1;
}

void draw_fit_plot(EngineContext* ctx, PlotBuilder* b, const GivenFit* given) {
  const DesignState* ds = b->design_state;
  if (given != nullptr && (ds->offset_var != nullptr || ds->trials_var != nullptr)) {
    note(ctx, kMsgFitPlotPerObservation);
    return;
  }
  const int32_t cls = b->design != nullptr ? b->design->design_class : classify_fit_plot(b);
  if (cls < 0 || b->design == nullptr) {
    note_no_shape(ctx, b, cls);
    return;
  }
  // A mean through a link other than the identity is no straight line in
  // the predictors: its curve is drawn through the whole grid.
  if (given != nullptr && given->link != kLinkIdentity) b->design->straight_line = 0;
  b->handlers->plot_run_fit_plots(b);
}

}  // namespace

int32_t fit_plots_draw(EngineContext* ctx) {
  const uint8_t asked = ctx->fit_plots;
  FittedModel* fm = ctx->model;
  DesignState* ds = fm != nullptr ? fm->design : nullptr;
  if (asked == 0 || ds == nullptr || ds->model == nullptr) return 0;
  if (ctx->graphics == 0) {
    note(ctx, kMsgFitPlotsGraphicsOff);
    return 0;
  }
  // Least squares: a normal model with the identity link whose response is
  // not shifted by an offset (the crossproducts the handlers work from have
  // none).
  const bool least_squares = ctx->linear_model != 0 && ds->offset_var == nullptr;
  GivenFit given{};
  if (!least_squares) {
    const AnalysisState* as = ctx->analysis;
    if (fit_quantity_ensure(ctx, kCodeParameters, false) != 0 || as == nullptr ||
        as->parameters == nullptr || as->parm_count != ds->model->column_count) {
      note(ctx, kMsgFitPlotsNoEstimates);
      return 0;
    }
    const double t = fm->tolerances[kTolSingular];
    given = {as->parameters, as->parm_count, static_cast<uint32_t>(ctx->link), ctx->link_power,
             t > 0 && !missing::is_missing(t) ? t : kDefaultLinkTolerance};
  }

  // The drawing procedures a builder's handler slots get when it is made.
  plot_builder_bind_drawing(&plot_run_diagnostics, &plot_run_fit_plots, &plot_run_surface);
  const CallerInfo* caller = ctx->caller;
  PlotBuilder* b = plot_builder_create(plot_template_root(caller));
  if (b == nullptr) {
    note(ctx, kMsgEffectPlotNotDrawn);
    return 1;
  }
  PlotBuilderSetters* set = b->setters;
  set->set_parent(b, caller != nullptr ? caller->output : nullptr);
  set->set_design_state(b, ds);
  set->set_response_index(b, 0);
  const double alpha = ctx->alpha;
  set->set_alpha(b, !missing::is_missing(alpha) && alpha > 0 && alpha < 1 ? alpha : kDefaultAlpha);
  if (!least_squares) {
    // The prediction record takes the handlers off least squares; the
    // callback puts the predictions on the scale of the response.
    set->set_pair_pointer(b, const_cast<double*>(given.estimates));
    set->set_pair_value(b, 0.0);
    set->set_user_data(b, &given);
    set->set_predict_callback(b, &predict_mean);
    set->set_option_h(b);  // no leverage, RSTUDENT or Cook's D
    set->set_option_g(b);  // no diagnostics panel
    // The number of parameters the graphs show.
    b->row_access->plot_obs_statistics(b)->rank = model_rank(ctx, given.columns);
  }

  const bool diagnostics = (asked & kFitPlotsDiagnostics) != 0;
  const bool residuals = (asked & kFitPlotsResiduals) != 0;
  if (diagnostics && !least_squares) note(ctx, kMsgDiagnosticsNotLeastSquares);
  if (diagnostics || residuals) {
    if (!diagnostics) set->set_option_g(b);
    if (diagnostics && (asked & kFitPlotsUnpack) != 0) set->set_option_k(b);
    // Residual plots asked for are drawn whatever the number of continuous
    // variables.
    if (residuals) {
      set->set_option_b(b, 1);
    } else {
      set->set_option_i(b);
    }
    b->handlers->plot_run_diagnostics(b);
  }
  if ((asked & kFitPlotsFit) != 0) draw_fit_plot(ctx, b, least_squares ? nullptr : &given);
  if ((asked & kFitPlotsOddsRatio) != 0) fit_odds_ratio_plot(ctx, b);
  plot_builder_destroy(b);
  return 0;
}
