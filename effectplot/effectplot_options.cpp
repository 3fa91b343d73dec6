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

using namespace effectplot_opt;

// The keyword the messages of the statement name.
constexpr const char* kKeyword = "EFFECTPLOT";
// Passed ahead of kKeyword in the ALPHA= message, so it must stay equal to the number of
// characters in that text: EFFECTPLOT has 10.
constexpr int32_t kKeywordLength = 10;
// The smallest and largest ALPHA the limits can be computed at.
constexpr double kAlphaLow = 1.053671212772351e-08;
// Mirror of the lower bound: 1 - 1.053671212772351e-08 gives this value, so confidence_level()
// holds alpha equally far from 0 and from 1.
constexpr double kAlphaHigh = 0.9999999894632878;

// A slot that stmt_slot() does not find counts as not given, so callers may dereference the slot
// once this has returned true.
bool given(const StatementNode* stmt, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(stmt, k);
  return s != nullptr && s->present != 0;
}

// The fallback applies only when the slot is absent; a missing value that was given is handed
// through as it is. Callers pass a marker such as -1.0 or -3.0 as the fallback, and a given value
// equal to the marker then reads as not given.
double number_or(const StatementNode* stmt, int32_t k, double otherwise) {
  return given(stmt, k) ? stmt_slot(stmt, k)->value : otherwise;
}

// The slot holds a double and the cast drops its fraction, so 2.9 is read as 2.
int32_t int_or(const StatementNode* stmt, int32_t k, int32_t otherwise) {
  return given(stmt, k) ? static_cast<int32_t>(stmt_slot(stmt, k)->value) : otherwise;
}

// The two YVIEW= slots count as given when their second byte is set.
bool view_given(const StatementNode* stmt, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(stmt, k);
  return s != nullptr && s->kind != 0;
}

uint8_t bit(const StatementNode* stmt, OptionBit b) { return stmt_bit(stmt, b) ? 1 : 0; }

// Hands out the slot itself and not a copy, so the title and label fields of the spec point at
// what the statement holds; null stands for not given.
const StatementOptionSlot* list_slot(const StatementNode* stmt, int32_t k) {
  return given(stmt, k) ? stmt_slot(stmt, k) : nullptr;
}

// Whether an effect of the model was written with a reference to a
// constructed effect among its classification members.
bool model_refers_to_constructed(const ModelDescription* model) {
  // Both the crossed and the nested references of an effect are searched, and one reference below
  // kEffectRefRelativeLow settles the answer. Effects without a spec are passed over.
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

// The word of CLUSTERGRID= as the parser stored it: 1, 0, or -1 for any other word.
int32_t cluster_grid_word(const StatementNode* stmt) {
  const StatementOptionSlot* s = stmt_slot(stmt, kClusterGridSlot);
  if (s == nullptr || s->present == 0 || s->kind != 2) return -1;
  // Only the leading characters are compared, so whatever follows the word in the name field has
  // no influence: ON followed by blanks still gives 1.
  const auto starts = [&](const char* w) {
    const size_t n = std::strlen(w);
    return std::memcmp(s->name, w, n) == 0;
  };
  int32_t v = -1;
  if (starts("TRUE") || starts("YES") || starts("ON")) v = 1;
  if (starts("FALSE") || starts("NO") || starts("OFF")) v = 0;
  return v;
}

// The reader of one statement's options into its plot settings, stage by
// stage in the order the settings depend on each other.
struct OptionsReader {
  EngineContext* ctx;
  StatementNode* stmt;
  PlotBuilder* builder;
  EffectPlotState* st;
  EffectPlotSpec* spec;
  const ModelDescription* model;
  const AnalysisState* as;
  bool obs_available;
  // The scale as requested, before plot_type_and_scale() folds kIlinkOff and the identity link
  // into 0; mosaic() needs the unfolded value.
  int32_t asked_ilink = 0;
  int32_t* work = nullptr;  // the column levels of statement effects

  // The state must already carry its spec, model and design_state, since all three are read here.
  // Observations count as available only when the design source has a data set and the model, if
  // there is one, does not come from a store. st->has_offset is also settled here, because the
  // first stage already tests it.
  OptionsReader(EngineContext* c, StatementNode* s, PlotBuilder* b, EffectPlotState* state)
      : ctx(c),
        stmt(s),
        builder(b),
        st(state),
        spec(state->spec),
        model(state->model),
        as(c->analysis) {
    const DesignState* ds = st->design_state;
    obs_available = ds->source != nullptr && ds->source->data_set != nullptr &&
                    (ctx->model == nullptr || ctx->model->in_store == nullptr);
    st->has_offset = ds->offset_var != nullptr ? 1 : 0;
  }

  // Rates, the plot type, mosaic models, the mean scale.
  void plot_type_and_scale() {
    spec->rate = bit(stmt, kRate);
    // Needs both conditions at once. The refusal does not return, so later stages may take a
    // nonzero rate to imply an offset variable.
    if (spec->rate != 0 && !(effectplot_poisson_log(st) && st->has_offset != 0)) {
      effectplot_refuse(ctx, kMsgRateNeedsPoissonLog);
    }
    spec->plot_type = int_or(stmt, kTypeSlot, 0);
    // Keeps the type as the statement gave it, so that a later change of spec->plot_type leaves
    // the request readable.
    builder->requested_plot_type = spec->plot_type;
    if (spec->plot_type == kPlotMosaic && effectplot_model_has_constructed(model, kConstructedMM)) {
      effectplot_fatal(ctx, kMsgMosaicMultimember);
    }
    // The statement's own setting comes first, then the procedure's default. An identity link
    // gives 0 whatever was asked, as the linear and the mean scale coincide there.
    asked_ilink = int_or(stmt, kIlinkSlot, ctx->effectplot_mean_scale);
    spec->ilink = effectplot_link(st) == kLinkIdentity ? 0 : asked_ilink;
    if (spec->ilink == kIlinkOff) spec->ilink = 0;
    st->sample_summary.use_ilink = static_cast<uint8_t>(spec->ilink);
    spec->title_texts = list_slot(stmt, kTitlesSlot);
    spec->x_labels = list_slot(stmt, kXLabelsSlot);
    spec->y_labels = list_slot(stmt, kYLabelsSlot);
    spec->z_labels = list_slot(stmt, kZLabelsSlot);
    spec->at_label_style = bit(stmt, kVarLabel);
    spec->data_labels = bit(stmt, kDataLabels);
    st->use_samples = ctx->model != nullptr && ctx->model->sample_fetch != nullptr ? 1 : 0;
  }

  // Reads spec->ilink and so must follow plot_type_and_scale(). Each combination the model cannot
  // support ends the step here, before any observation setting is derived from category_probs.
  void category_probabilities() {
    spec->category_probs = bit(stmt, kProbs);
    if (spec->category_probs != 0 && st->distribution != distribution::kMultinomial) {
      effectplot_refuse(ctx, kMsgProbsNeedMultinomial);
    }
    spec->category_probs_mean = bit(stmt, kProbsMean);
    if (spec->category_probs_mean != 0) {
      if (spec->ilink == 0 || st->distribution != distribution::kMultinomial) {
        effectplot_refuse(ctx, kMsgProbsMeanNeedsMeanScale);
      }
      // Beyond the mean scale and a multinomial response, one of two things must hold:
      // category_probs is on, or the response is cumulative.
      if (spec->category_probs == 0 && st->response_kind != kResponseCumulative) {
        effectplot_refuse(ctx, kMsgProbsMeanNeedsCumulative);
      }
    }
    spec->no_sliceby = bit(stmt, kNoSlice);
    if (spec->no_sliceby != 0 && spec->category_probs != 0)
      effectplot_refuse(ctx, kMsgProbsResponseInPlotBy);
    spec->freq_expand = bit(stmt, kFreqExpand);
    spec->show_freq = bit(stmt, kFreq);
    // When both are asked for, showing the frequency wins and the expansion is dropped.
    if (spec->freq_expand != 0 && spec->show_freq != 0) spec->freq_expand = 0;
    spec->trace_level = int_or(stmt, kTraceSlot, 0);
    // Stays 0 unless the slot holds kEstCheckOn; a given value that is neither of the two words
    // also leaves it at 0.
    spec->check_estimable = 0;
    if (given(stmt, kEstCheckSlot)) {
      const int32_t v = int_or(stmt, kEstCheckSlot, 0);
      if (v == kEstCheckOn) spec->check_estimable = 1;
      if (v == kEstCheckOff) spec->check_estimable = 0;
    }
  }

  // Confidence and prediction limits, the fit and the legend.
  void limits() {
    spec->no_clm = bit(stmt, kNoClm);
    spec->no_cli = bit(stmt, kNoCli);
    spec->clm = bit(stmt, kClm);
    spec->cli = bit(stmt, kCli);
    // Prediction limits are kept only for a plot other than a contour plot, and only with
    // linear_model set or a normal response with identity link. The note appears only if the
    // statement asked for them; no_cli is set in either case, so that no default can bring them
    // back.
    if (spec->plot_type == kPlotContour ||
        (ctx->linear_model == 0 && !effectplot_normal_identity(st))) {
      if (spec->cli != 0) effectplot_note(ctx, kMsgPlotPredictionLimitsUnavailable);
      spec->cli = 0;
      spec->no_cli = 1;
    }
    // Here both kinds of limits go, but one note covers them, and it is issued only if one of them
    // is still on after the step above.
    if (spec->category_probs_mean != 0 && st->response_kind == kResponseCumulative) {
      if (spec->cli != 0 || spec->clm != 0) effectplot_note(ctx, kMsgProbsMeanNoLimits);
      spec->cli = spec->clm = 0;
      spec->no_cli = spec->no_clm = 1;
    }
    spec->box_mode = int_or(stmt, kBoxModeSlot, 0);
    if (spec->plot_type == kPlotAutomatic || spec->plot_type == kPlotContour) {
      spec->no_fit = bit(stmt, kNoFit);
      // With an offset and no rates the fit is dropped even if not asked, and observations() then
      // turns the observations on because no_fit is set.
      if (st->has_offset != 0 && spec->rate == 0) spec->no_fit = 1;
    }
    if (spec->no_fit == 0) spec->show_legend = bit(stmt, kLegend);
    // Starting values for range_mode and obs_display. They stand when observations() ends up
    // showing none, and obs_display keeps 6 for plot types that observation_display() does not
    // handle.
    spec->range_mode = -1;
    spec->obs_display = 6;
    if (st->has_offset != 0 && spec->rate == 0 && !obs_available)
      effectplot_fatal(ctx, kMsgOffsetNeedsObservations);
  }

  // Whether and how observations are shown; false when the statement cannot
  // be drawn (reported).
  bool observations() {
    const uint8_t asked = bit(stmt, kObs);
    // The lines from here to the box plot rule override one another, so their order decides. A box
    // plot with kNoObs is set to 1 by its type, to 0 by the option, and back to 1 with a note; a
    // mosaic plot with kNoObs stays at 0.
    spec->obs_mode = asked != 0 || ctx->effectplot_show_obs != 0 || spec->no_fit != 0 ? 1 : 0;
    spec->obs_mode_default = ctx->effectplot_show_obs != 0 && asked == 0 ? 1 : 0;
    spec->obs_mode_asked = asked;
    if (given(stmt, kObsModeSlot)) spec->obs_mode = int_or(stmt, kObsModeSlot, 0);
    if (spec->plot_type == kPlotBox || spec->plot_type == kPlotMosaic) spec->obs_mode = 1;
    if (bit(stmt, kNoObs) != 0 || spec->category_probs != 0) spec->obs_mode = 0;
    if (spec->obs_mode == 0) {
      if (spec->plot_type == kPlotBox) {
        spec->obs_mode = 1;
        effectplot_note(ctx, kMsgBoxPlotNoObsIgnored);
      }
    }
    if (spec->obs_mode != 0 && !obs_available) {
      // A box plot consists of observations, so it cannot go on without them. For a stored model
      // only this statement is given up, with status 4; otherwise the step ends. Other plot types
      // go on below with obs_mode 0.
      if (spec->plot_type == kPlotBox && ctx->model != nullptr && ctx->model->in_store != nullptr) {
        effectplot_note(ctx, kMsgEffectPlotBoxStored, stmt->line);
        effectplot_raise_worst(ctx, 4);
        return false;
      }
      if (spec->plot_type == kPlotBox) effectplot_fatal(ctx, kMsgBoxPlotNeedsObservations);
      effectplot_note(ctx, kMsgPlotObservationsUnavailable);
      effectplot_raise_worst(ctx, 4);
      spec->obs_mode = 0;
    } else if (spec->obs_mode != 0) {
      spec->use_obs_values = bit(stmt, kUseObs);
      // With full_level_coding set the option is not even read, and the restriction to observed
      // cells stays off.
      spec->observed_only = st->full_level_coding != 0 ? 0 : bit(stmt, kObsCells);
      spec->obs_labels = bit(stmt, kObsLabel);
      spec->show_distance = bit(stmt, kDistance);
      spec->obs_depth = int_or(stmt, kObsDepthSlot, 0);
      spec->fringe = bit(stmt, kFringe);
      spec->range_mode = int_or(stmt, kRangeSlot, -1);
      jitter_amounts();
      observation_display();
      // A missing amount is not 0 either (NaN compares unequal).
      if (spec->jitter_x != 0.0 || spec->jitter_y != 0.0) {
        // An amount of -1.0 from jitter_amounts() also differs from 0, so plain jitter without
        // amounts gets its stream here. With both amounts 0 no stream is created.
        st->jitter_stream = rng_stream_create(ctx->seed_in_effect);
        if (st->jitter_stream == nullptr) wqErrorRaise(kHostErrorOutOfMemory, 0);
      }
    }
    // Must come after the block above, which writes both fields: with an offset and no rates,
    // these values replace whatever the statement gave. It also applies when obs_mode is 0.
    if (st->has_offset != 0 && spec->rate == 0) {
      spec->observed_only = 1;
      spec->range_mode = -1;
    }
    return true;
  }

  // In the amounts -1.0 means not given. A factor of 0.05 leaves both amounts at -1.0; no factor
  // and no amounts gives factor 0.01 and both amounts -1.0. Without the jitter bit nothing is
  // written.
  void jitter_amounts() {
    if (bit(stmt, kJitter) != 0) {
      spec->jitter_factor = number_or(stmt, kJitterFactorSlot, -1.0);
      if (spec->jitter_factor == -1.0) {
        spec->jitter_factor = 0.01;
        spec->jitter_x = number_or(stmt, kJitterXSlot, -1.0);
        spec->jitter_y = number_or(stmt, kJitterYSlot, -1.0);
        // Giving one direction alone turns the other off: an X amount of 0.2 without a Y amount
        // makes jitter_y 0.0. A missing amount fails the >= 0.0 test, so the other one then stays
        // at -1.0.
        if (spec->jitter_x == -1.0 && spec->jitter_y >= 0.0) {
          spec->jitter_x = 0.0;
        } else if (spec->jitter_y == -1.0 && spec->jitter_x >= 0.0) {
          spec->jitter_y = 0.0;
        }
      } else {
        spec->jitter_x = spec->jitter_y = -1.0;
      }
    }
  }

  // Turns obs_mode into a display code that also depends on the fit. With a fit, modes 1, 2 and 3
  // give 1, 3 and 5; without one they give 2, 4 and 5. It therefore needs no_fit from limits() and
  // the final obs_mode.
  void observation_display() {
    if (spec->plot_type == kPlotAutomatic || spec->plot_type == kPlotContour) {
      if (spec->no_fit == 0) {
        spec->obs_display = spec->obs_mode == 2 ? 3 : spec->obs_mode == 3 ? 5 : 1;
      } else {
        // Without a fit the plot holds observations alone, and for a distribution whose mean is a
        // probability these are refused on the linear scale.
        if (spec->ilink == 0 && effectplot_mean_is_probability(st->distribution)) {
          effectplot_refuse(ctx, kMsgObservationsOnlyMeanScale);
        }
        spec->obs_display = spec->obs_mode == 2 ? 4 : spec->obs_mode == 3 ? 5 : 2;
        // A multinomial response without a fit has only this one display, so the requested mode is
        // replaced as well to keep the two fields in step.
        if (st->distribution == distribution::kMultinomial) {
          spec->obs_mode = 3;
          spec->obs_display = 5;
        }
      }
    }
  }

  void mosaic() {
    if (spec->plot_type == kPlotMosaic) {
      spec->residual_cutoff_on = bit(stmt, kResidCutoff);
      spec->no_obs = bit(stmt, kNoCounts);
      spec->no_border = bit(stmt, kNoBorder);
      spec->mosaic_mode = int_or(stmt, kMosaicStatSlot, 0);
      spec->residual_cutoff = int_or(stmt, kResidCutoffSlot, 0);
      spec->mosaic_add = number_or(stmt, kMosaicAddSlot, 0.0);
      // -1.0 stands for the option without a usable amount of its own and becomes 0.5; when the
      // slot is absent the amount is 0.0.
      if (spec->mosaic_add == -1.0) spec->mosaic_add = 0.5;
      // Tests the request and not spec->ilink, where kIlinkOff has already become 0 and looks the
      // same as an identity link. Past this test the mean scale is forced, even for an identity
      // link.
      if (asked_ilink == kIlinkOff) effectplot_refuse(ctx, kMsgMosaicLinearScale);
      spec->ilink = 1;
    }
  }

  void plot_variables() {
    // One zeroed 32-bit entry per constructed effect plus one, so a count of 0 still gets 4 bytes.
    // A count of -1 would make the size 0; then work stays null and is passed on as such.
    if (model->constructed_count != -1) {
      work = static_cast<int32_t*>(
          engine_alloc(ctx, st->pool, 4 * (int64_t{model->constructed_count} + 1), kAllocZeroed));
    }
    effectplot_plot_variables(ctx, stmt, st, work);
  }

  void clusters() {
    spec->box_width = number_or(stmt, kBoxWidthSlot, -1.0);
    const double cluster = number_or(stmt, kClusterSlot, -3.0);
    // -3.0 is the mark for an absent option and leaves cluster at -1, distinct from an explicit
    // off, which is 0. A number turns clustering on with that width: 0.3 is kept, while 0.05
    // becomes 0.1 with a note.
    if (cluster == -3.0) {
      spec->cluster = -1;
    } else if (cluster == kClusterOn) {
      spec->cluster = 1;
      spec->cluster_width = 0.0;
    } else if (cluster == kClusterOff) {
      spec->cluster = 0;
      spec->cluster_width = 0.0;
    } else {
      spec->cluster = 1;
      spec->cluster_width = cluster;
      if (cluster >= 0.0 && cluster < 0.1) {
        spec->cluster_width = 0.1;
        effectplot_note(ctx, kMsgClusterWidthRaised);
      }
    }
    // Clustering needs separate slice levels, which a slice effect with continuous members does
    // not have. Only cluster == 1 is undone and noted; an undecided -1 passes unchanged.
    if (spec->cluster == 1 && spec->sliceby_effect != nullptr &&
        spec->sliceby_effect->cont_member_count > 0) {
      spec->cluster = 0;
      spec->cluster_width = 0.0;
      effectplot_note(ctx, kMsgClusterContinuousSliceBy);
    }
    spec->cluster_grid = 1;
    const int32_t grid_word = cluster_grid_word(stmt);
    // An absent or unknown word comes back as -1 and leaves the default of 1 in place.
    if (grid_word >= 0) spec->cluster_grid = static_cast<uint8_t>(grid_word);
  }

  void smooth() {
    spec->smooth = bit(stmt, kSmooth);
    if (spec->smooth != 0) {
      // The reasons are tried in this order and only the first that applies is reported. The stage
      // must precede x_range(), which fixes the extension at 0.0 while smooth is still on.
      const int32_t why = !obs_available                ? kMsgSmoothNoObservations
                          : spec->plot_type != kPlotFit ? kMsgSmoothFitPlotsOnly
                          : st->distribution == distribution::kBinary ||
                                  st->distribution == distribution::kMultinomial
                              ? kMsgSmoothCategoricalResponse
                              : 0;
      if (why != 0) {
        spec->smooth = 0;
        effectplot_note(ctx, why);
      }
    }
  }

  // Work space with one double and one index per parameter, taken from the state's pool.
  // quad_index_room tells how many indexes fit, and is 0 if that allocation gave null.
  void quadrature_work() {
    if (as != nullptr && as->parm_count > 0) {
      st->quad_work = static_cast<double*>(
          engine_alloc(ctx, st->pool, 8 * int64_t{as->parm_count}, kAllocZeroed));
      st->quad_index = static_cast<int32_t*>(
          engine_alloc(ctx, st->pool, 4 * int64_t{as->parm_count}, kAllocZeroed));
      st->quad_index_room = st->quad_index != nullptr ? as->parm_count : 0;
    }
  }

  // The level of the limits: the statement's ALPHA= (one not strictly
  // between 0 and 1 draws a warning and 0.05 is used, as in every statement
  // that takes ALPHA=), else the procedure's, else 0.05; then held to the
  // range the limits can be computed at.
  void confidence_level() {
    double alpha = ctx->alpha;
    if (missing::is_missing(alpha)) alpha = 0.05;
    if (given(stmt, kAlphaSlot)) {
      alpha = stmt_slot(stmt, kAlphaSlot)->value;
      // Written as a negated range test so that a missing value, which compares false with
      // everything, is also caught and replaced by 0.05.
      if (!(alpha > 0.0 && alpha < 1.0)) {
        effectplot_note(ctx, kMsgStatementAlphaOutside, kKeywordLength, kKeyword);
        alpha = 0.05;
      }
    }
    // alpha is replaced before the note, so the message shows the value in use: 1e-9 passes the
    // test above, is raised to kAlphaLow and is reported as that.
    if (alpha < kAlphaLow) {
      alpha = kAlphaLow;
      effectplot_note(ctx, kMsgPlotAlphaRaised, alpha);
    } else if (alpha > kAlphaHigh) {
      alpha = kAlphaHigh;
      effectplot_note(ctx, kMsgPlotAlphaLowered, alpha);
    }
    spec->alpha = alpha;
    st->sample_summary.pred_alpha = alpha;
  }

  void x_range() {
    spec->x_extend = spec->smooth != 0 ? 0.0 : number_or(stmt, kExtendSlot, -3.0);
    // Without observations there are no data ranges to extend to, so the request is treated as if
    // the option were absent.
    if (spec->x_extend == kExtendData && !obs_available) {
      effectplot_note(ctx, kMsgExtendDataNoObservations);
      spec->x_extend = -3.0;
    }
    if ((spec->x_extend > 0.0 || spec->x_extend == -3.0) && model_refers_to_constructed(model)) {
      if (spec->x_extend != -3.0) effectplot_note(ctx, kMsgExtendConstructedEffects);
      // For a model that refers to constructed effects, X is not extended past the data. Without
      // the option and with observations the result is -1.0, the per-cell ranges; an extension of
      // 0.1 is noted and becomes 0.0, as does any case without observations.
      spec->x_extend =
          (!given(stmt, kExtendSlot) || spec->x_extend == -3.0) && obs_available ? -1.0 : 0.0;
    }
  }

  void grid_and_layout() {
    spec->grid_points = int_or(stmt, kGridSizeSlot, 0);
    spec->box_mode = int_or(stmt, kBoxModeSlot, 0);
    st->layout = int_or(stmt, kLayoutSlot, -1);
    // Box and mosaic plots accept no layout but 0, while the -1 of an absent option is kept so
    // that it can still be told apart.
    if ((spec->plot_type == kPlotBox || spec->plot_type == kPlotMosaic) && st->layout >= 0) {
      st->layout = 0;
    }
    spec->rows = int_or(stmt, kRowsSlot, 0);
    spec->columns = int_or(stmt, kColumnsSlot, 0);
    spec->unpack = bit(stmt, kUnpack) != 0 ? 1 : ctx->effectplot_unpack;
    spec->connect_mode = int_or(stmt, kConnectSlot, 0);
  }

  void response_axis() {
    spec->obs_ranges = bit(stmt, kObsRange);
    // Both ends start as missing, which means no bound. With obs_ranges set they stay that way and
    // the YVIEW= slots are not read.
    spec->yview_min = spec->yview_max = missing::ordinary();
    if (spec->obs_ranges == 0) {
      if (view_given(stmt, kYViewMinSlot)) spec->yview_min = stmt_slot(stmt, kYViewMinSlot)->value;
      if (view_given(stmt, kYViewMaxSlot)) spec->yview_max = stmt_slot(stmt, kYViewMaxSlot)->value;
      // Ends are compared only when both are present, so a single bound is kept as it is. Equal
      // ends count as reversed: 5 and 5 are both dropped with the note.
      if (!missing::is_missing(spec->yview_min) && !missing::is_missing(spec->yview_max) &&
          spec->yview_max <= spec->yview_min) {
        effectplot_note(ctx, kMsgPlotViewEndsReversed, "YVIEW=");
        spec->yview_min = spec->yview_max = missing::ordinary();
      }
    }
    spec->plotby_label_max = int_or(stmt, kPlotByLengthSlot, 256);
  }

  void at_values() {
    spec->at_given = bit(stmt, kAt);
    // Room for one zeroed record per continuous and per classification variable of the model;
    // at_values is not assigned when the model has neither.
    const int64_t records = int64_t{model->cont_var_count} + model->class_var_count;
    if (records > 0) {
      spec->at_values = static_cast<AtValues*>(engine_alloc(
          ctx, st->pool, records * static_cast<int64_t>(sizeof(AtValues)), kAllocZeroed));
    }
    spec->at_label_length = int_or(stmt, kAtLengthSlot, -1);
    // A negative length, the default, lets labels range from 5 to 256; a given 12 sets both bounds
    // to 12.
    if (spec->at_label_length < 0) {
      spec->at_label_min = 5;
      spec->at_label_max = 256;
    } else {
      spec->at_label_min = spec->at_label_max = spec->at_label_length;
    }
    const bool rates = effectplot_poisson_log(st) && spec->rate != 0;
    bool class_only = false;
    // With an offset, no rates and no use of observed values, AT values cannot apply. They are
    // switched off, with a note only if they were given, and the label lengths go to 0 so that no
    // room is kept for them.
    if (st->has_offset != 0 && spec->use_obs_values == 0 && !rates) {
      if (spec->at_given != 0) {
        effectplot_note(
            ctx, effectplot_poisson_log(st) ? kMsgAtIgnoredPoissonOffset : kMsgAtIgnoredOffset);
      }
      spec->at_given = 0;
      st->fixed_title_width = 0;
      spec->at_label_max = spec->at_label_min = spec->at_label_length = 0;
    } else if (spec->at_given != 0 && st->has_offset != 0 && spec->use_obs_values != 0 && !rates) {
      // When observed values are used with an offset, AT is still read, but effectplot_at_values()
      // is told to restrict itself by class_only.
      class_only = true;
    }
    if (spec->at_given != 0) effectplot_at_values(ctx, stmt, st, class_only);
  }
};

}  // namespace

// Returns 0 when the settings are complete and 4 when observations() gave the statement up; a
// refusal does not return. The stages share the spec and must keep their order, for example
// limits() before observations() for no_fit, and smooth() before x_range().
int32_t effectplot_read_options(EngineContext* ctx, StatementNode* stmt, PlotBuilder* builder,
                                EffectPlotState* st) {
  OptionsReader r(ctx, stmt, builder, st);
  r.plot_type_and_scale();
  r.category_probabilities();
  r.limits();
  if (!r.observations()) return 4;
  r.mosaic();
  r.plot_variables();
  r.clusters();
  r.smooth();
  r.quadrature_work();
  r.confidence_level();
  r.x_range();
  r.grid_and_layout();
  r.response_axis();
  r.at_values();
  // work is set only in plot_variables(), so the early return above has nothing to give back.
  if (r.work != nullptr) pool_free(st->pool, r.work);
  return 0;
}

bool effectplot_model_has_constructed(const ModelDescription* model, int32_t kind) {
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const ModelEffect& effect = model->effects[e];
    for (int32_t k = 0; k < effect.constructed_count; ++k) {
      const int32_t c = effect.constructed_members[k];
      // A member index outside the constructed table, or a model without that table, counts as no
      // match and the search goes on.
      if (model->constructed != nullptr && c >= 0 && c < model->constructed_count &&
          model->constructed[c].kind == kind) {
        return true;
      }
    }
  }
  return false;
}
