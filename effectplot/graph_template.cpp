// The graph template of an effect plot and the dynamics it reads: the limits
// and response texts, titles and labels by distribution and plot kind, axis
// labels, panel count, transparency, view range, title texts, missing-level
// flags, the dynamics of each kind, the graph's name and template, and its
// emission (one graph, a combined box plot, or a sequence of panels).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "effectplot/effectplot_state.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "host/message_numbers.h"
#include "host/services.h"

namespace {

using namespace effectplot_opt;

// Titles longer than this are cut to kTitleKept characters and "...".
constexpr int32_t kTitleLimit = 256;
// 253 bytes and three dots make 256, so a shortened title is itself within kTitleLimit.
constexpr int32_t kTitleKept = 253;

HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}

HostString* msg(int32_t number) { return wqStringFromMessage(kMessageGroupEngine, number); }

template <class... A>
HostString* msg(int32_t number, A... args) {
  return wqStringFromMessageArgs(kMessageGroupEngine, number, args...);
}

// The length is passed beside the text because descriptor names and labels are stored with a
// length.
HostString* padded(const char* s, int32_t length) { return wqStringFormat("%*s", -1, length, s); }

HostString* effect_name(const ModelEffect* e) {
  return e != nullptr ? padded(e->name, static_cast<int32_t>(safe_strlen(e->name))) : nullptr;
}

// Infinities count as missing as well as NaN.
bool is_missing(double v) { return !std::isfinite(v); }

// Cuts a title of more than 256 bytes to its first 253 and "...". The cut
// moves back to the start of a UTF-8 character so that no character is split.
HostString* shortened(EngineContext* ctx, HostPool* pool, HostString* t) {
  const int32_t n = wqStringLength(t);
  if (n <= kTitleLimit) return t;
  // The extra zeroed byte terminates the copy, which is later read as C text.
  auto* whole = static_cast<char*>(engine_alloc(ctx, pool, n + 1, kAllocZeroed));
  wqStringCopyOut(t, whole, n);
  // If a three-byte character fills bytes 252 to 254, whole[253] is a continuation byte, so keep
  // drops to 252 and the result is 252 + 3 = 255 bytes long.
  int32_t keep = kTitleKept;
  while (keep > 0 && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80) --keep;
  // Covers the kept bytes, three dots and the terminator: 257 for a cut at 253.
  const int32_t size = keep + 4;
  auto* cut = static_cast<char*>(engine_alloc(ctx, pool, size + 1, kAllocZeroed));
  wqFormatToText(cut, size + 1, "%*s...", keep, whole);
  HostString* result = padded(cut, static_cast<int32_t>(std::strlen(cut)));
  pool_free(pool, cut);
  pool_free(pool, whole);
  return result;
}

// Working state for one effect plot. run() calls the methods in a fixed order, and the fields with
// defaults carry results from the early steps to the methods of each plot kind. The object is
// built by aggregate initialization from the first six fields, so their order must match the
// initializer in effectplot_choose_template.
struct Chooser {
  EngineContext* ctx;
  PlotBuilder* b;
  EffectPlotState* st;
  EffectPlotSpec* sp;
  FitPlotDesign* d;
  int32_t kind;
  const VariableDescriptor* response = nullptr;
  HostString* limits = nullptr;
  HostString* response_label = nullptr;
  HostString* response_name = nullptr;
  HostString* x_name = nullptr;
  HostString* y_name = nullptr;
  // Null means not chosen yet. response_texts may take it from the title list, by_distribution may
  // then fill it, and response_axis supplies the last fallback; a value already present is kept.
  HostString* axis = nullptr;        // o
  HostString* short_axis = nullptr;  // the short response-axis label
  // The response as it is worded in titles and descriptions. by_distribution may set it;
  // label_message falls back to response_name.
  HostString* response_text = nullptr;
  HostString* title = nullptr;
  HostString* extras = nullptr;  // e
  // Confidence level in percent, replaced by limits_text.
  double p = 95;
  double transparency = 0.5;
  int32_t panels = 1;
  // Set by by_distribution and read by interaction_plot, which then draws bars with a zero lower
  // offset.
  bool poly_bar = false;
  // Becomes true only when a cluster method gets past its early returns. connect_value reads it,
  // so clustering has to be settled first.
  bool clusters = false;

  void add(const char* name, HostString* value) { plot_dyn_add_object(b, text(name), value); }
  void add(const char* name, const char* value) { add(name, text(value)); }
  void num(const char* name, double value) { plot_dyn_add_number(b, text(name), value); }

  bool has_weight() const {
    const DesignState* ds = st->design_state;
    return ds != nullptr && ds->weight_count > 0 && ds->weight_vars != nullptr;
  }
  bool has_freq() const {
    return st->design_state != nullptr && st->design_state->freq_var != nullptr;
  }
  // True when the model has an offset and no rate is requested. Box plots and clustered
  // interaction plots then use the observed columns in some roles.
  bool offset_shown() const { return st->has_offset != 0 && sp->rate == 0; }
  bool contour_or_mosaic() const { return kind == kPlotContour || kind == kPlotMosaic; }

  void response_texts() {
    const DesignState* ds = st->design_state;
    const int32_t r = b->response_index < 0 ? 0 : b->response_index;
    if (ds != nullptr && ds->responses != nullptr && r < ds->response_count) {
      response = ds->responses[r].descriptor;
    }
    // Texts set on the builder win over the variable's own. Without them the label falls back to
    // the variable name when its length is 0, and both texts stay null if there is no response
    // descriptor.
    if (b->response_var_label != nullptr) {
      response_label = b->response_var_label;
    } else if (response != nullptr) {
      response_label = response->label_length != 0 ? padded(response->label, response->label_length)
                                                   : padded(response->name, response->name_length);
    }
    if (b->response_label != nullptr) {
      response_name = b->response_label;
    } else if (response != nullptr) {
      response_name = padded(response->name, response->name_length);
    }
    x_name = effect_name(sp->x_effect);
    y_name = effect_name(sp->y_effect);
    // The first entry of the title list, when present, becomes the response axis label and takes
    // precedence over the labels chosen later.
    if (sp->title_texts != nullptr && sp->title_texts->list != nullptr) {
      int32_t n = 0;
      const char* t = wqTextListItem(sp->title_texts->list, 0, &n);
      if (t != nullptr) axis = padded(t, n);
    }
  }

  // The confidence level and the texts of the limits.
  void limits_text() {
    // The setter comes first because the percentage is computed from b->alpha, the builder's
    // value, and not from the spec. An alpha of 0.05 gives p = 95.
    b->setters->set_alpha(b, sp->alpha);
    p = (1 - b->alpha) * 100;
    const bool clm = b->clm != 0;
    const bool cli = b->cli != 0;
    // With samples, mean limits take precedence when both flags are on and no combined text is
    // used. Without samples, both flags give one text for both limits. If neither flag is on,
    // limits stays null and the descriptions leave it out.
    if (st->use_samples != 0) {
      if (clm) {
        limits = msg(kMsgLabelSampleLimits, p);
      } else if (cli) {
        limits = msg(kMsgLabelPredictionLimits, p);
      }
    } else if (clm) {
      limits = msg(cli ? kMsgLabelBothLimits : kMsgLabelConfidenceLimits, p);
    } else if (cli) {
      limits = msg(kMsgLabelPredictionLimits, p);
    }
  }

  // The dynamics every kind shares: response, labels, weights.
  void common_dynamics() {
    add("_RESPONSELABEL", response_label);
    add("_RESPONSENAME", response_name);
    // Contour plots choose between two observation-label dynamics themselves, in contour_plot.
    if (!contour_or_mosaic() && sp->obs_labels != 0) add("_OBSLABEL", "_OBSNUM");
    if (has_weight()) {
      num("_doWeight", 1);
      add("_WEIGHT", "_WEIGHT");
    } else {
      num("_doWeight", 0);
    }
    if (has_freq()) add("_FREQ", "_FREQUENCY");
    if (sp->show_freq != 0 && kind != kPlotBox) add("_SHOWFREQ", "_FREQUENCY");
    num("_doOffset", offset_shown() ? 1 : 0);
    // At most one of three observation flags is set. Fringe comes first; a slice-by effect with a
    // continuous member selects the ungrouped flag; all else uses _doShowobs.
    if (sp->obs_mode != 0) {
      const ModelEffect* s = sp->sliceby_effect;
      if (sp->fringe != 0) {
        num("_doFringe", 1);
      } else if (s != nullptr && s->cont_member_count > 0) {
        num("_doShowobsNogroup", sp->obs_mode);
      } else {
        num("_doShowobs", sp->obs_mode);
      }
      // A depth of 4 gives 1 - 1/4 = 0.75. Depth 0 is skipped, which also avoids dividing by zero.
      if (sp->obs_depth != 0) num("_DEPTH", 1 - 1.0 / sp->obs_depth);
    }
    add("_PREDICTED_OBS", "_PREDICTED_OBS");
    if (!is_missing(st->view_hi_used)) num("_YMAXREF", st->view_hi_used);
    if (!is_missing(st->view_lo_used)) num("_YMINREF", st->view_lo_used);
  }

  // The level text of level i of the classification response.
  HostString* level_text(int32_t i) const {
    const ModelDescription* m = st->model;
    // Null is returned when there is no model, no classification response, or no such level, so
    // callers can pass an index without checking it first.
    if (m == nullptr || st->resp_class_index < 0 || st->resp_class_index >= m->class_var_count) {
      return nullptr;
    }
    const ModelVariable& v = m->class_vars[st->resp_class_index];
    if (i < 0 || i >= v.level_count || v.level_texts == nullptr) return nullptr;
    return padded(v.level_texts[i], text_trimmed_length(v.level_texts[i], v.format_width));
  }

  // Builds a title from message m, with two exceptions: a user-supplied axis text on a contour or
  // mosaic plot is named in the title, and mosaic mode 2 uses the fit title.
  HostString* T(HostString* x, int32_t m) const {
    if (axis != nullptr && contour_or_mosaic()) return msg(kMsgTitleAxisFor, axis, x);
    if (kind == kPlotMosaic && sp->mosaic_mode == 2) return msg(kMsgTitleFitFor, x);
    return msg(m, x);
  }
  HostString* N(HostString* x) const {
    if (axis != nullptr && contour_or_mosaic()) return msg(kMsgTitleAxisFor, axis, x);
    return msg(kMsgTitleFitFor, x);
  }

  // The response axis and title by distribution and link.
  void by_distribution() {
    // Sets response_text, title, axis and short_axis only where the distribution calls for special
    // wording. What stays null is filled by label_message and response_axis, which must therefore
    // run afterwards.
    const bool ilink = sp->ilink != 0;
    const int32_t dist = st->distribution;
    const uint32_t link = effectplot_link(st);
    const bool in_plotby = st->resp_in_plotby != 0;
    const ModelDescription* m = st->model;
    const ModelVariable* rv =
        m != nullptr && st->resp_class_index >= 0 && st->resp_class_index < m->class_var_count
            ? &m->class_vars[st->resp_class_index]
            : nullptr;
    HostString* cur = nullptr;
    // The current level is known only when the response is one of the plot-by variables; otherwise
    // cur stays null and the titles below do not use it.
    if (in_plotby && rv != nullptr && st->levels != nullptr) {
      cur = level_text(st->levels[st->resp_class_index]);
    }
    const int32_t ref = rv != nullptr ? rv->reference_level : 0;
    if (dist == distribution::kBinomial) {
      const DesignState* ds = st->design_state;
      const VariableDescriptor* first =
          ds != nullptr && ds->responses != nullptr && ds->response_count > 0
              ? ds->responses[0].descriptor
              : nullptr;
      // The binomial wording is based on the first response in the list, whatever response_index
      // says.
      HostString* x =
          first != nullptr ? wqStringFromText(first->name, first->name_length) : nullptr;
      HostString* first_name = x;
      // With a trials variable, x becomes the events-over-trials text. The probability label below
      // still uses the events name alone.
      if (ds != nullptr && ds->trials_var != nullptr && ds->trials_var->descriptor != nullptr) {
        const VariableDescriptor* t = ds->trials_var->descriptor;
        x = msg(kMsgTextEventsOverTrials, first_name, padded(t->name, t->name_length));
      }
      if (!ilink) {
        response_text = x;
      } else {
        title = T(x, kMsgTitlePredictedProbabilities);
        response_text = msg(kMsgLabelProbabilityOf, first_name);
      }
    } else if (dist == distribution::kBinary) {
      // The response has two levels, so 1 - ref is the level that is not the reference: reference
      // 0 names level 1, and reference 1 names level 0.
      HostString* x = msg(kMsgTextLevelEquals, response_name, level_text(1 - ref));
      if (!ilink) {
        response_text = x;
      } else {
        title = T(x, kMsgTitlePredictedProbabilities);
        response_text = msg(kMsgLabelProbabilityOf, x);
      }
    } else if (dist == distribution::kMultinomial && link >= kLinkCumulativeProbit &&
               link <= kLinkLogInverseOnly) {
      const bool mean = sp->category_probs_mean != 0;
      // Links up to kLinkCumulativeLoglog describe cumulative probabilities, worded as "at most" a
      // level. Asking for category means, or using a later link, changes the wording to a single
      // level.
      const int32_t level_msg =
          link <= kLinkCumulativeLoglog && !mean ? kMsgTextLevelAtMost : kMsgTextLevelEquals;
      if (ilink) {
        // The level is named only in a single plot (layout 0) split by the response. Other layouts
        // use the response name alone.
        HostString* x =
            !in_plotby || st->layout != 0 ? response_name : msg(level_msg, response_name, cur);
        const bool cumulative = link <= kLinkCumulativeLoglog && !mean;
        title =
            T(x, cumulative ? kMsgTitleCumulativeProbabilities : kMsgTitlePredictedProbabilities);
        response_text =
            msg(cumulative ? kMsgLabelCumulativeProbabilityOf : kMsgLabelProbabilityOf, x);
      } else if (link == kLinkLogInverseOnly) {
        // For this link the single-plot title compares the current level with the reference level.
        if (!in_plotby || st->layout != 0) {
          title = N(response_name);
        } else {
          title = N(msg(kMsgTextLevelVersus, response_name, cur, level_text(ref)));
        }
      } else if (in_plotby) {
        if (!mean) {
          title =
              st->layout != 0 ? N(response_name) : N(msg(kMsgTextLevelAtMost, response_name, cur));
        } else {
          title =
              st->layout == 0 ? N(msg(kMsgTextLevelEquals, response_name, cur)) : N(response_name);
        }
      }
    } else if (dist == distribution::kPoisson && sp->rate != 0) {
      const int32_t axis_msg = ilink ? kMsgLabelRate : kMsgLabelLogRate;
      // This test must precede the default axis set below. Once the default is in place, a
      // non-null axis no longer shows that the user supplied the text, and every contour or mosaic
      // plot would take this title.
      if (axis != nullptr && contour_or_mosaic()) {
        title = msg(kMsgTitleAxisFor, axis, response_name);
      } else {
        if (axis == nullptr) axis = msg(axis_msg);
        if (kind == kPlotMosaic && sp->mosaic_mode == 2) {
          title = msg(kMsgTitleFitFor, response_name);
        } else if (contour_or_mosaic()) {
          title = msg(ilink ? kMsgTitlePredictedRate : kMsgTitlePredictedLogRate, response_name);
        }
      }
      short_axis = msg(axis_msg);
    }
    // Comes after the titles for the same reason: T and N read a non-null axis as the user's own
    // text. The short label is set even when the user supplied the long one.
    if (ilink && effectplot_mean_is_probability(dist)) {
      if (axis == nullptr) axis = msg(kMsgLabelProbability);
      short_axis = msg(kMsgLabelProb);
      if (dist == distribution::kMultinomial && link >= kLinkCumulativeProbit &&
          link <= kLinkLogInverseOnly && st->resp_role_slot != 0 && sp->category_probs != 0) {
        // Stacked category bars need a multinomial response with a role slot, category
        // probabilities on the mean scale, and an interaction plot.
        poly_bar = kind == kPlotInteraction;
      }
    }
  }

  // The title when the distribution made none; returns the label message.
  HostString* label_message() {
    // The fallback is stored back because the description methods of the plot kinds read
    // response_text later.
    HostString* rt = response_text != nullptr ? response_text : response_name;
    response_text = rt;
    if (title == nullptr) {
      title = contour_or_mosaic() && axis != nullptr ? msg(kMsgTitleAxisFor, axis, rt)
                                                     : msg(kMsgTitleFitFor, rt);
    }
    // Layout 0 picks the single-plot wording and any other layout the panel wording. Box plots
    // have one wording for both.
    const bool first = st->layout == 0;
    switch (kind) {
      case kPlotFit:
        return msg(first ? kMsgTitleFitPlot : kMsgTitleFitPanel);
      case kPlotContour:
        return msg(first ? kMsgTitleContourPlot : kMsgTitleContourPanel);
      case kPlotSliceFit:
        return msg(first ? kMsgTitleSlicedFitPlot : kMsgTitleSlicedFitPanel);
      case kPlotBox:
        return msg(kMsgTitleBoxPlot);
      case kPlotInteraction:
        return msg(first ? kMsgTitleInteractionPlot : kMsgTitleInteractionPanel);
      default:
        return msg(first ? kMsgTitleMosaicPlot : kMsgTitleMosaicPanel);
    }
  }

  // The response axis label when none is set yet.
  void response_axis() {
    if (axis == nullptr) {
      // In these cases the fit is labelled with the response itself. With any other link it is on
      // the linear predictor scale and is labelled so.
      if (sp->ilink != 0 || effectplot_link(st) == kLinkIdentity || ctx->linear_model != 0) {
        axis = response_label;
        // The label serves as the short text only when it is shorter than the name. A label length
        // of 0 also passes, but response_label then already holds the name unless the builder
        // supplied its own text.
        const bool short_label =
            response != nullptr && response->label_length < response->name_length;
        short_axis = short_label ? response_label : response_name;
      } else {
        axis = msg(kMsgLabelLinearPredictor);
        short_axis = msg(kMsgLabelLinPred);
      }
    }
    add("_YLABEL", axis);
    add("_SHORTYLABEL", short_axis);
  }

  // The number of panels from ROWS and COLUMNS.
  void panel_count() {
    // A zero or negative divisor gives 0 panels, and then emit draws none.
    const auto ceil_div = [](double a, double b) {
      return b > 0 ? static_cast<int32_t>(std::ceil(a / b)) : 0;
    };
    const int32_t rc = sp->rows * sp->columns;
    switch (st->layout) {
      case 1:
      case 2:
      case 3:
        // All cells of all plot-by levels fill the panels one after another. With 5 cells, 3
        // plot-by cells and a 2 by 2 panel, 15 / 4 rounds up to 4 panels.
        panels = ceil_div(static_cast<double>(st->cell_count) * st->plotby_cells, rc);
        break;
      case 4:
        // Layout 4 counts only the cells; plotby_cells does not enter.
        panels = ceil_div(st->cell_count, rc);
        break;
      case 5:
        // Plot-by cells run across the columns and cells down the rows, and each direction is
        // rounded up by itself. With 5 plot-by cells, 3 cells and a 2 by 2 panel this gives 3 * 2
        // = 6 panels, where 15 / 4 would give only 4.
        panels = ceil_div(st->plotby_cells, sp->columns) * ceil_div(st->cell_count, sp->rows);
        break;
      case 6:
        // The same as layout 5 with rows and columns exchanged, matching _ROWVAR and _COLVAR in
        // emit.
        panels = ceil_div(st->plotby_cells, sp->rows) * ceil_div(st->cell_count, sp->columns);
        break;
      default:
        // For layout 0 this product is not used, since emit returns before its panel loop.
        panels = st->cell_count * st->plotby_cells;
        break;
    }
  }

  // The band transparency of grouped fits.
  void transparency_value() {
    if (sp->sliceby_effect == nullptr) return;
    const int32_t g = d->group_count != 0 ? d->group_count : st->slice_count;
    // More groups give more transparent bands, so overlapping ones stay readable: 1 group gives
    // 0.1, 3 groups give 0.7. A count of zero falls back to 0.5 and is not divided by.
    transparency = g != 0 ? 1 - 0.9 / g : 0.5;
  }

  // The Y view range and its ticks.
  void view_range() {
    double lo = sp->yview_min;
    double hi = sp->yview_max;
    int32_t lo_tick = 0;
    int32_t hi_tick = 0;
    const int32_t dist = st->distribution;
    const bool probability = effectplot_mean_is_probability(dist);
    // On the probability scale a bound the user left out becomes 0 or 1 and asks for a tick there.
    // With vertical jitter this is done only if the jittered points lie inside that bound; a
    // y_jitter_min of -0.02, for example, leaves the lower bound open.
    if (sp->ilink != 0 && !contour_or_mosaic() && sp->obs_ranges == 0 && probability) {
      if (is_missing(lo) && (sp->jitter_y == 0 || st->y_jitter_min > 0)) {
        lo = 0;
        lo_tick = 1;
      }
      if (is_missing(hi) && (sp->jitter_y == 0 || st->y_jitter_max < 1)) {
        hi = 1;
        hi_tick = 1;
      }
    }
    // A user bound or the 0 set above wins. Failing that, the observed minimum is used if
    // obs_ranges is on, without a tick request. Otherwise no _VIEWMIN is sent.
    if (!is_missing(lo)) {
      num("_VIEWMIN", lo);
      num("_VIEWMINTICK", lo_tick);
    } else if (sp->obs_ranges != 0 && !is_missing(st->resp_min)) {
      num("_VIEWMIN", st->resp_min);
      num("_VIEWMINTICK", 0);
    }
    if (!is_missing(hi)) {
      num("_VIEWMAX", hi);
      num("_VIEWMAXTICK", hi_tick);
    } else if (sp->obs_ranges != 0 && !is_missing(st->resp_max)) {
      num("_VIEWMAX", st->resp_max);
      num("_VIEWMAXTICK", 0);
    }
  }

  // The fixed-at and other titles.
  void titles() {
    if (st->fixed_title_width != 0) {
      // Only the dynamic is shortened; make_extras puts the full title into the graph description.
      add("_FIXEDATTITLE", shortened(ctx, b->pool, st->fixed_title));
      num("_doFixedAtTitle", 1);
    }
    if (st->at_title_width != 0) {
      add("_ATTITLE", shortened(ctx, b->pool, st->at_title));
      // The text is supplied in every layout, but only a single plot switches it on here.
      if (st->layout == 0) num("_doAtTitle", 1);
    }
    // A single plot split by the response gets no plot-by title here; for multinomial responses
    // by_distribution can already name the level in the main title.
    if (st->plotby_group_label != nullptr && (st->resp_in_plotby == 0 || st->layout != 0)) {
      add("_PLOTBYTITLE", st->plotby_group_label);
      if (st->layout == 0 || st->layout == 4) num("_doPlotbyTitle", 1);
    }
    if (st->distance_on != 0) add("_DISTANCE", "_DISTANCE");
  }

  // Whether missing X, group and panel levels are shown.
  void missing_levels() {
    const ModelDescription* m = st->model;
    bool x = false;
    bool g = false;
    bool p_flag = false;
    const int32_t ncont = m != nullptr ? m->cont_var_count : 0;
    const int32_t ncls = m != nullptr ? m->class_var_count : 0;
    for (int32_t j = 0; j < ncls && st->roles != nullptr; ++j) {
      if (m->class_vars[j].missing_is_level == 0) continue;
      // roles lists the continuous variables first, so class variable j is found at ncont + j.
      switch (st->roles[ncont + j]) {
        case 2:
        case 6:
        case 8:
          num("_DISPLAYMISSINGX", 1);
          x = true;
          break;
        case 3:
          // Group and panel flags are raised only when the matching count exceeds one; the X flag
          // has no such condition.
          if (st->sliceby_count > 1) {
            num("_DISPLAYMISSINGG", 1);
            g = true;
          }
          break;
        case 4:
          if (st->plotby_count > 1) {
            num("_DISPLAYMISSINGP", 1);
            p_flag = true;
          }
          break;
        case 1:
          if (st->cell_count > 1) {
            num("_DISPLAYMISSINGP", 1);
            p_flag = true;
          }
          break;
        default:
          break;
      }
    }
    // A flag that was not raised is sent as 0, so the template receives a value for each of the
    // three.
    if (!x) num("_DISPLAYMISSINGX", 0);
    if (!g) num("_DISPLAYMISSINGG", 0);
    if (!p_flag) num("_DISPLAYMISSINGP", 0);
  }

  // --- the variable dynamics of each kind ----------------------------------

  void x_block() {
    add("_XVAR_OBS", "_X_OBS1");
    // Jitter changes only the display column. _XVAR_OBS keeps the unjittered values, and y_block
    // treats the response the same way.
    add("_XVAR_OBS_DISPLAY", sp->jitter_x != 0 ? "_X_OBS1_JITTER" : "_X_OBS1");
    add("_XVAR", "_XCONT1");
  }
  void y_block() {
    add("_YVAR", "_PREDICTED");
    add("_YVAR_OBS", "_Y_OBS");
    add("_YVAR_OBS_DISPLAY", sp->jitter_y != 0 ? "_Y_OBS_JITTER" : "_Y_OBS");
    add("_YVAR_OBS_VALUE", "_YVAR_OBS_VALUE");
    add("_PREDICTED", "_PREDICTED");
    add("_OBSNUM", "_OBSNUM");
  }
  void limits_block() {
    if (b->cli != 0) {
      add("_UCL", "_UCL");
      add("_LCL", "_LCL");
      add("_PREDLABEL", msg(kMsgLabelPredictionLimits, p));
    }
    if (b->clm != 0) {
      add("_UCLM", "_UCLM");
      add("_LCLM", "_LCLM");
      add("_CONFLABEL",
          msg(st->use_samples != 0 ? kMsgLabelSampleLimits : kMsgLabelConfidenceLimits, p));
    }
    // The second title is left out for sliced fits and interaction plots in layout 4. Both the
    // limits text and its flag depend on this test.
    if ((b->cli != 0 || b->clm != 0) &&
        !((kind == kPlotSliceFit || kind == kPlotInteraction) && st->layout == 4)) {
      add("_TITLE2", limits);
      num("_doTitle2", 1);
    }
  }
  void make_extras() {
    HostString* e = nullptr;
    // Joins up to three texts with spaces, in the order plot-by, at, fixed, and stays null if
    // there are none. Box plots include the plot-by label in every layout. It has to run before
    // the plot kinds, whose descriptions read extras.
    if (kind == kPlotBox || st->layout == 0 || st->layout == 4) e = st->plotby_group_label;
    if (st->layout == 0 && st->at_title_width != 0) {
      e = e != nullptr ? wqStringFormat("%k %k", -1, e, st->at_title) : st->at_title;
    }
    if (st->fixed_title_width != 0) {
      e = e != nullptr ? wqStringFormat("%k %k", -1, e, st->fixed_title) : st->fixed_title;
    }
    extras = e;
  }
  // Sets the description d = M, with the extras and, when asked, the limits.
  void describe(HostString* m, bool with_limits) {
    // The wrapping order matters: the fixed values are attached to the main text first, and the
    // limits are then attached to that result.
    HostString* desc = m;
    if (extras != nullptr) desc = msg(kMsgTextAt, desc, extras);
    if (with_limits && limits != nullptr) desc = msg(kMsgTextWith, desc, limits);
    b->setters->set_graph_label(b, desc);
  }
  void set_title() { b->setters->set_graph_title(b, title); }
  bool grouped() const {
    // Two groups in either count are enough; a slice-by effect with one group is treated as
    // ungrouped.
    return sp->sliceby_effect != nullptr && (d->group_count >= 2 || st->slice_count >= 2);
  }
  double connect_value() const {
    // Mode 1 gives 1 and mode -1 gives 0. Mode 0 connects the means unless the plot is clustered,
    // and any other mode gives -2.
    const int32_t c = sp->connect_mode;
    const int32_t dflt = c != 0 ? -2 : clusters ? 0 : 1;
    return c == 1 ? 1 : c == -1 ? 0 : dflt;
  }
  void group_entries() {
    num("_doGroup", 1);
    add("_LEGENDTITLE", d->sliceby_label);
    add("_LEGENDTITLELABEL", st->sliceby_names);
    add("_INDEX", "_INDEX");
    add("_GROUP", "_GROUP");
  }

  void fit_plot() {
    add("_XLABEL", d->x_label);
    add("_SHORTXLABEL", d->x_name);
    add("_LONGXLABEL", st->x_class_names);
    num("_doGroup", 0);
    num("_doLegend", 0);
    x_block();
    set_title();
    describe(
        msg(st->layout == 0 ? kMsgTitleFitPlotFor : kMsgTitleFitPanelFor, response_text, d->x_name),
        true);
    y_block();
    // Smoothing is set on the builder and as a dynamic. The weighted and unweighted smooths read
    // different dynamics, so just one of the two is supplied.
    if (sp->smooth != 0) {
      b->setters->set_smooth(b, 1);
      num("_doSmooth", 1);
      add(has_weight() ? "_SMOOTH_WEIGHT_OBS" : "_SMOOTH_OBS", "_Y_OBS");
    }
    limits_block();
    num("_TRANSPARENCY", transparency);
  }

  HostString* variable_label(const ModelVariable& v, HostString* fallback) const {
    const VariableDescriptor* desc = v.descriptor;
    return desc != nullptr && desc->label_length != 0 ? padded(desc->label, desc->label_length)
                                                      : fallback;
  }
  HostString* short_label(const ModelVariable& v, HostString* label, HostString* name) const {
    const VariableDescriptor* desc = v.descriptor;
    // Uses the label only if it is not empty and is shorter than the name. With an 8-byte name, a
    // 5-byte label is used and a 12-byte label is not.
    const bool use_label =
        desc != nullptr && desc->label_length > 0 && desc->label_length < desc->name_length;
    return use_label ? label : name;
  }

  void contour_plot() {
    const ModelDescription* m = st->model;
    const int32_t ncont = m != nullptr ? m->cont_var_count : 0;
    // Only continuous variables can be contour axes: role 2 supplies the first axis and role 6 the
    // second.
    for (int32_t i = 0; i < ncont && st->roles != nullptr; ++i) {
      const ModelVariable& v = m->cont_vars[i];
      if (st->roles[i] == 2) {
        HostString* xl = variable_label(v, x_name);
        add("_XVAR_OBS1_DISPLAY", sp->jitter_x != 0 ? "_X_OBS1_JITTER" : "_X_OBS1");
        add("_XVAR_OBS1", "_X_OBS1");
        add("_XVAR1", "_XCONT1");
        // The design's label wins; the variable's label, or its name, is the fallback.
        add("_XLABEL1", d->x_label != nullptr ? d->x_label : xl);
        add("_SHORTXLABEL1", short_label(v, xl, x_name));
      } else if (st->roles[i] == 6) {
        HostString* yl = variable_label(v, y_name);
        add("_XVAR_OBS2_DISPLAY", sp->jitter_y != 0 ? "_X_OBS2_JITTER" : "_X_OBS2");
        add("_XVAR_OBS2", "_X_OBS2");
        add("_XVAR2", "_XCONT2");
        add("_XLABEL2", d->y_label != nullptr ? d->y_label : yl);
        add("_SHORTXLABEL2", short_label(v, yl, y_name));
      }
    }
    set_title();
    describe(msg(st->layout == 0 ? kMsgTitleContourPlotFor : kMsgTitleContourPanelFor,
                 response_text, y_name, x_name),
             false);

    const int32_t code = sp->obs_display;
    // Outside 1 to 6 no observation markers are set up, and the plot gets only the observation
    // number.
    if (code < 1 || code > 6) {
      add("_OBSNUM", "_OBSNUM");
      return;
    }
    const bool no_fit = sp->no_fit != 0;
    // The code is split into independent marker properties. Code 3 is a gradient marker without
    // outline on observed values. Code 5 is an outline without gradient, and it shows residuals
    // only if no_fit is set.
    const bool resid = code == 2 || code == 4 || (code >= 5 && no_fit);
    const bool outline = code == 1 || code == 2 || code == 5;
    const bool gradient = code <= 4;
    num("_SHOWRESID", resid ? 1 : 0);
    if (!resid && sp->show_legend != 0) {
      num("_SHOWLEGEND", 1);
      add("_LEGENDTITLE", axis);
    }
    num("_OUTLINEMARKER", outline ? 1 : 0);
    num("_GRADIENTMARKER", gradient ? 1 : 0);
    if (resid) {
      add("_RESIDUAL", "_RESIDUAL");
      add("_PREDICTED", "_PREDICTED");
      // The axis legend title above is added only when residuals are not shown, so the two do not
      // compete.
      add("_LEGENDTITLE", msg(kMsgLegendResidual));
    }
    add("_ZVAR", "_PREDICTED");
    if (!resid) {
      add("_ZVAR_OBS", "_Y_OBS");
    } else if (!(code == 5 && st->distribution == distribution::kMultinomial)) {
      // For code 5 with a multinomial response, residual markers get no _ZVAR_OBS at all.
      add("_ZVAR_OBS", "_RESIDUAL");
    }
    // Codes 1, 2 and 5 are the outlined markers and take the "O" label dynamic; code 6 has no
    // labels.
    if (code != 6 && sp->obs_labels != 0)
      add(code <= 2 || code == 5 ? "_OBSLABELO" : "_OBSLABEL", "_OBSNUM");
    add("_OBSNUM", "_OBSNUM");
  }

  void slice_fit_plot() {
    add("_XLABEL", d->x_label);
    add("_SHORTXLABEL", d->x_name);
    add("_LONGXLABEL", st->x_class_names);
    x_block();
    set_title();
    // Without a slice-by effect the group stays null, and the grouping dynamics below are reduced
    // to _doGroup 0.
    HostString* group = sp->sliceby_effect != nullptr ? d->sliceby_name : nullptr;
    describe(msg(st->layout == 0 ? kMsgTitleSlicedFitPlotFor : kMsgTitleSlicedFitPanelFor,
                 response_text, d->x_name, group),
             true);
    add("_LEGENDTITLE", sp->sliceby_effect != nullptr ? d->sliceby_label : nullptr);
    add("_LEGENDTITLELABEL", st->sliceby_names);
    if (sp->sliceby_effect != nullptr) {
      num("_doGroup", 1);
      add("_INDEX", "_INDEX");
      add("_GROUP", "_GROUP");
    } else {
      num("_doGroup", 0);
    }
    // The tip shows the observed value column only when the response has no role slot;
    // interaction_plot applies the same rule.
    if (st->resp_role_slot == 0) add("_TIP_Y", "_YVAR_OBS_VALUE");
    y_block();
    limits_block();
    num("_TRANSPARENCY", transparency);
  }

  // Callers pass true only after checking that d->sliceby_name is not null, since the grouped
  // message takes it as an argument.
  HostString* group_description(bool with_group) const {
    const bool first = st->layout == 0;
    if (!with_group)
      return msg(first ? kMsgTitleInteractionPlotFor : kMsgTitleInteractionPanelFor, response_text,
                 x_name);
    return msg(first ? kMsgTitleInteractionPlotForGroups : kMsgTitleInteractionPanelForGroups,
               response_text, x_name, d->sliceby_name);
  }

  void box_clusters() {
    // Falls back to the slice count when the design has fewer than two groups. Returning early
    // leaves clusters false, so the means stay connected by default.
    int32_t g = d->group_count;
    if (g < 2) g = st->slice_count;
    if (g < 2) return;
    const double w = sp->cluster_width;
    double width = 0;
    // A width of -3 clusters only if mean limits are drawn and the connect mode is not 1. Three
    // slices then give 3 / 5 = 0.6.
    if (w == -3) {
      if (!(b->clm != 0 && sp->connect_mode != 1)) return;
      width = static_cast<double>(st->slice_count) / (st->slice_count + 2);
    } else if (w == 0) {
      // Two groups give 2 / 4 = 0.5, while 30 groups give 0.9375, which the clamp below lowers to
      // 0.9.
      width = static_cast<double>(g) / (g + 2);
    } else {
      width = w;
    }
    // A positive width from the user is kept as it is. A negative width other than -3 arrives here
    // unchanged and becomes 0.5.
    if (w <= 0) width = std::clamp(width, 0.5, 0.9);
    add("_YVAR_GOBS", "_Y_OBS");
    num("_doCluster", 1);
    num("_CLUSTERWIDTH", width);
    add("_CLUSTER", "CLUSTER");
    clusters = true;
    if (sp->cluster > 0 && sp->cluster_grid != 0) add("_CLUSTERGRID", "_XCLAS_OBS");
  }

  void box_plot() {
    num("_TRANSPARENCY", transparency);
    add("_XVAR", offset_shown() ? "_XCLAS_OBS" : "_XCLAS");
    add("_XVAR_OBS", "_XCLAS_OBS");
    // grouped_box sends the plot through effectplot_emit_graph, which also reads group_dynamic.
    // effectplot_choose_template resets the flag after emission.
    if (b->box_mode != 0) {
      b->group_dynamic = text("_XCLAS_OBS");
      b->grouped_box = 1;
    }
    add("_XLABEL", d->x_label);
    add("_SHORTXLABEL", d->x_name);
    add("_LONGXLABEL", st->x_class_names);
    set_title();
    const bool is_grouped = grouped();
    HostString* m = group_description(is_grouped && d->sliceby_name != nullptr);
    // The description: "M with the observations at each level of X", then
    // the fixed values ("at ...") and the limits ("with ...").
    HostString* desc = msg(kMsgTitleBoxPlotFor, m, d->x_name);
    if (extras != nullptr) desc = msg(kMsgTextAt, desc, extras);
    if (limits != nullptr) desc = msg(kMsgTextWith, desc, limits);
    b->setters->set_graph_label(b, desc);
    if (is_grouped) {
      group_entries();
      // Must come before connect_value below, which depends on whether clustering took effect.
      if (sp->cluster != 0) box_clusters();
    } else {
      num("_doGroup", 0);
    }
    // The box template asks the opposite question, so the value is inverted: connected, 1, becomes
    // 0.
    num("_NOCONNECT", 1 - connect_value());
    if (sp->data_labels == 0) add("_DATALABEL", b->id_count > 0 ? "_ID1" : "_OBSNUM");
    add("_YVAR", offset_shown() ? "_PREDICTED_OBS" : "_PREDICTED");
    add("_YVAR_OBS", "_Y_OBS");
    add("_OBSNUM", "_OBSNUM");
    if (b->no_inset == 0) {
      num("_SHOWINSET", 1);
      // An overall_f of -1 means there is no statistic, so neither the F value nor its p-value is
      // sent.
      if (d->overall_f != -1) {
        num("_OVERALLF", d->overall_f);
        num("_OVERALLP", d->overall_p);
      }
    } else {
      num("_SHOWINSET", 0);
    }
  }

  void interaction_clusters() {
    if (!(d->group_count >= 2 || st->slice_count >= 2)) return;
    // Counts the level combinations that effectplot_next_levels steps through for role 2. Columns
    // multiply the count because panels side by side leave each cluster less room.
    int32_t n = 0;
    int32_t counter = 0;
    while (effectplot_next_levels(st, st->roles, st->levels, &counter, 2) != 0) ++n;
    if (sp->columns > 1) n *= sp->columns;
    const double w = sp->cluster_width;
    double width = 0;
    if (w == -3) {
      if (!(b->clm != 0 && sp->connect_mode != 1)) return;
      // With 4 combinations and 3 slices the width is 4 * 0.025 * 3 = 0.3; two columns double it
      // to 0.6.
      width = n * 0.025 * st->slice_count;
    } else if (w > 0) {
      width = w;
    } else {
      // Every width that is neither positive nor -3 is computed here, so a negative width is
      // treated like 0, unlike in box_clusters.
      width = n * 0.025 * (d->group_count > 1 ? d->group_count : st->slice_count);
    }
    // Computed widths stay within 0.1 and 0.9; a positive width from the user is not limited.
    if (w <= 0) width = std::clamp(width, 0.1, 0.9);
    add("_CLUSTER", "CLUSTER");
    num("_CLUSTERWIDTH", width);
    clusters = true;
    if (sp->cluster > 0 && sp->cluster_grid != 0) {
      add("_CLUSTERGRID", offset_shown() ? "_XCLAS_OBS" : "_XCLAS");
    }
  }

  void interaction_plot() {
    add("_XVAR_OBS", "_XCLAS_OBS");
    add("_XVAR", "_XCLAS");
    add("_XLABEL", d->x_label);
    add("_SHORTXLABEL", x_name);
    add("_LONGXLABEL", st->x_class_names);
    set_title();
    const bool is_grouped = grouped();
    describe(group_description(is_grouped && d->sliceby_name != nullptr), true);
    if (is_grouped) {
      group_entries();
      // Has to run before _CONNECT is set and before the offsets below, as both depend on
      // clusters.
      if (sp->cluster != 0) interaction_clusters();
    } else {
      num("_doGroup", 0);
    }
    num("_CONNECT", connect_value());
    // Bars start at the axis, so the lower Y offset is 0; other interaction plots leave a margin
    // of 0.03.
    if (poly_bar) {
      num("_doPolyBar", 1);
      num("_YOFFMIN", 0);
      if (b->clm != 0 || sp->category_probs_mean != 0) add("_CLUSTER", "CLUSTER");
    } else {
      num("_YOFFMIN", 0.03);
      // The side margins are added only when the markers are not clustered and the graph is a
      // single plot or has one column.
      if (!clusters && (st->layout == 0 || sp->columns == 1)) {
        num("_XOFFMIN", 0.05);
        num("_XOFFMAX", 0.05);
      }
      if (!clusters) add("_YGRIDDISPLAY", "auto_on");
    }
    add("_YVAR", "_PREDICTED");
    if (st->resp_role_slot == 0) add("_TIP_Y", "_YVAR_OBS_VALUE");
    add("_YVAR_OBS_DISPLAY", sp->jitter_y != 0 ? "_Y_OBS_JITTER" : "_Y_OBS");
    add("_YVAR_OBS", "_Y_OBS");
    add("_YVAR_OBS_VALUE", "_YVAR_OBS_VALUE");
    add("_OBSNUM", "_OBSNUM");
    num("_TRANSPARENCY", transparency);
    limits_block();
  }

  HostString* variable_display(const ModelVariable* v) const {
    // A null variable or a variable without a descriptor gives null, which the mosaic legend
    // treats as not available.
    const VariableDescriptor* desc = v != nullptr ? v->descriptor : nullptr;
    if (desc == nullptr) return nullptr;
    return desc->label_length != 0 ? padded(desc->label, desc->label_length)
                                   : padded(desc->name, desc->name_length);
  }

  void mosaic_plot() {
    add("_XVAR", "_XCLAS");
    add("_XLABEL", d->x_label);
    add("_SHORTXLABEL", d->x_name);
    add("_YVAR", "_YCLAS");
    // response_axis has already added _YLABEL and _SHORTYLABEL; these later entries carry the Y
    // effect's labels instead.
    add("_YLABEL", d->y_label);
    add("_SHORTYLABEL", d->y_name);
    add("_X2VAR", "_X2CLAS");
    add("_X2LABEL", d->z_label);
    add("_SHORTX2LABEL", d->z_name);
    add("_WEIGHT", "_WEIGHT");
    // The tile size comes from a constant column when observations are off, from the predictions
    // in mode 1, and from the weights otherwise.
    add("_COUNT", sp->no_obs != 0 ? "_ONE" : sp->mosaic_mode == 1 ? "_PREDICTED" : "_WEIGHT");
    if (sp->no_border != 0) num("_NOBORDER", 1);
    set_title();
    describe(msg(st->layout == 0 ? kMsgTitleMosaicPlotFor : kMsgTitleMosaicPanelFor, response_name),
             false);
    const int32_t dist = st->distribution;
    // The mode decides what colours the tiles: predictions in mode 0, weights in mode 1, Pearson
    // residuals in mode 2. Any other mode adds no colour dynamics.
    switch (sp->mosaic_mode) {
      case 0:
        add("_ZVAR", "_PREDICTED");
        if (sp->ilink != 0 && effectplot_mean_is_probability(dist)) {
          add("_LEGENDTITLE", msg(kMsgLabelProbability));
          add("_LEGENDTYPE", sp->residual_cutoff_on != 0 ? "DPROB" : "GPROB");
          add("_COLOR", "MosaicRamp");
        } else {
          add("_LEGENDTITLE", msg(kMsgLabelPredicted));
          add("_LEGENDTYPE", "DEFAULT");
          add("_COLOR", "ThreeColorRamp");
        }
        break;
      case 1: {
        add("_ZVAR", "_WEIGHT");
        const DesignState* ds = st->design_state;
        // has_weight also guarantees that ds and its weight list are not null, so the access is
        // made only when it holds.
        HostString* w = has_weight() ? variable_display(&ds->weight_vars[0]) : nullptr;
        HostString* f = has_freq() ? variable_display(ds->freq_var) : nullptr;
        HostString* legend = nullptr;
        // With both variables the legend reads as a product, "weight * frequency". With one it is
        // that variable's text, and with neither it is the count label.
        if (w != nullptr && f != nullptr) {
          legend = wqStringFormat("%k * %k", -1, w, f);
        } else if (w != nullptr || f != nullptr) {
          legend = w != nullptr ? w : f;
        } else {
          legend = msg(kMsgLabelCount);
        }
        add("_LEGENDTITLE", legend);
        add("_LEGENDTYPE", "DEFAULT");
        add("_COLOR", "ThreeColorRamp");
        break;
      }
      case 2:
        add("_LEGENDTITLE", msg(kMsgLabelPearsonResidual));
        add("_ZVAR", "_RESIDUAL");
        add("_LEGENDTYPE", sp->residual_cutoff_on != 0 ? "DSYMM" : "GSYMM");
        add("_COLOR", "MosaicRamp");
        break;
      default:
        break;
    }
  }

  // The name and the templates of the kind.
  struct Templates {
    // The first two are graph names given to the builder; the other three are template names that
    // graphics() prefixes.
    const char* single_name;
    const char* panel_name;
    const char* single;
    const char* panel;
    const char* matrix;
  };
  Templates templates() const {
    switch (kind) {
      case kPlotFit:
        return {"FitPlot", "FitPanel", "FitPlot", "FitPanel", "FitMatrix"};
      case kPlotContour:
        return {"ContourFitPlot", "ContourFitPanel", "ContourFit", "ContourFitPanel",
                "ContourFitMatrix"};
      case kPlotSliceFit:
        return {"SliceFitPlot", "SliceFitPanel", "SLICEFITPlot", "SLICEFITPanel", "SLICEFITMatrix"};
      case kPlotBox:
        // Box plots have no panel or matrix template. A null name passes through graphics() as
        // null.
        return {"BoxFitPlot", "BoxFitPlot", "BoxFitPlot", nullptr, nullptr};
      case kPlotInteraction:
        return {"InteractionPlot", "InteractionPanel", "IntPlot", "IntPanel", "IntMatrix"};
      default:
        return {"MosaicFitPlot", "MosaicPanel", "MosaicFitPlot", "MosaicFitPanel",
                "MosaicFitMatrix"};
    }
  }
  static HostString* graphics(const char* name) {
    return name != nullptr ? wqStringFormat("Graphics.%s", -1, name) : nullptr;
  }

  void emit_one(HostString* template_name) {
    // Only box plots come through here, since box_plot is what sets grouped_box; the other kinds
    // call the handler directly.
    if (b->grouped_box != 0) {
      effectplot_emit_graph(ctx, b, st, template_name);
    } else {
      b->handlers->plot_emit_graph(b, template_name);
    }
  }

  // Emits the graph: one single or one panel template.
  void emit(HostString* label) {
    const Templates t = templates();
    if (st->layout <= 0) {
      HostString* single = graphics(t.single);
      if (kind == kPlotBox) {
        // The graph names no members: earlier graphs' members would make it
        // a composite of their data.
        b->setters->set_members(b, nullptr, 0);
        // The cell list is saved because it may be replaced by the address of a local variable. It
        // must be restored before that variable goes out of scope.
        OutputObject** saved = b->cell_objects;
        const int32_t saved_count = b->cell_object_count;
        OutputObject* combined = nullptr;
        // One cell already is a single data object, so combining is needed only for two or more.
        if (saved_count > 1) {
          OutputAttribute a[4] = {outattr::string(kKeyName, text("PhantomAll")),
                                  outattr::string(kKeyLabel, text("PhantomAll")),
                                  outattr::array(kKeyGraphArray, kAttrArray, saved_count, saved),
                                  outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &combined)};
          // The new object is returned through &combined, so the status is tested before the
          // pointer is put to use.
          const int32_t status = object_call_method(b->parent, nullptr, kMethodPhantom, 4, a);
          if (status < 0) status_check_or_abort(status);
          b->cell_objects = &combined;
          b->cell_object_count = 1;
        }
        b->setters->set_graph_label2(b, label);
        emit_one(single);
        b->cell_objects = saved;
        b->cell_object_count = saved_count;
        return;
      }
      if (b->cell_object_count > 1) {
        b->setters->set_members(b, b->cell_objects, b->cell_object_count);
        b->setters->set_phantom_name(b, text("PhantomAll"));
        b->setters->set_phantom_label(b, text("PhantomAll"));
      } else {
        // A graph of one cell: its own data, not the members of an earlier graph.
        b->setters->set_members(b, nullptr, 0);
      }
      // The label is numbered with graph_count here; panels below use their own number instead.
      b->setters->set_graph_label2(b, wqStringFormat("%k %d", -1, label, st->graph_count));
      b->handlers->plot_emit_graph(b, single);
      return;
    }
    num("_NROWS", sp->rows);
    num("_NCOLS", sp->columns);
    b->setters->set_members(b, b->cell_objects, b->cell_object_count);
    b->setters->set_phantom_name(b, text("PhantomAll"));
    b->setters->set_phantom_label(b, text("PhantomAll"));
    if (sp->plotby_effect != nullptr) add("_PLOTBY", "_PLOTBY");
    add("_AT", "_AT");
    // Here the rows follow _AT and the columns _PLOTBY, and layout 6 exchanges them. panel_count
    // uses the same assignment, so the two must change together.
    if (st->layout == 5) {
      add("_ROWVAR", "_AT");
      add("_COLVAR", "_PLOTBY");
    } else if (st->layout == 6) {
      add("_ROWVAR", "_PLOTBY");
      add("_COLVAR", "_AT");
    }
    // Layouts 1 to 4 use the panel template, higher ones the matrix template.
    HostString* templ = graphics(st->layout <= 4 ? t.panel : t.matrix);
    for (int32_t i = 1; i <= panels; ++i) {
      // The panel number and label are set before each emission because the graph reads the
      // builder's current state.
      num("_PANELNUMBER", i);
      b->setters->set_graph_label2(b, wqStringFormat("%k %d", -1, label, i));
      b->handlers->plot_emit_graph(b, templ);
    }
  }

  void run() {
    // The order is a chain of dependencies. by_distribution needs the response texts,
    // label_message and response_axis fill what it left null, and the plot kinds need limits,
    // response_text, transparency and extras. The title and dynamics must be complete before emit.
    limits_text();
    response_texts();
    common_dynamics();
    by_distribution();
    HostString* label = label_message();
    response_axis();
    panel_count();
    transparency_value();
    view_range();
    titles();
    missing_levels();
    make_extras();
    switch (kind) {
      case kPlotFit:
        fit_plot();
        break;
      case kPlotContour:
        contour_plot();
        break;
      case kPlotSliceFit:
        slice_fit_plot();
        break;
      case kPlotBox:
        box_plot();
        break;
      case kPlotInteraction:
        interaction_plot();
        break;
      default:
        mosaic_plot();
        break;
    }
    // After the template's own dynamics: the footnote that says why a fit
    // of a model with an offset is not drawn.
    if (effectplot_fit_needing_rate(st, kind) != nullptr) {
      add("_FOOTNOTE", msg(kMsgOffsetNoFitFootnote));
    }
    const Templates t = templates();
    // Layout 0 uses the single-plot name and any other layout the panel name. The name is set
    // before emit so that it applies to each graph emitted there.
    b->setters->set_graph_name(b, text(st->layout == 0 ? t.single_name : t.panel_name));
    emit(label);
  }
};

}  // namespace

int32_t effectplot_choose_template(EngineContext* ctx, StatementNode*, PlotBuilder* builder,
                                   EffectPlotState* state) {
  // builder->design is read for the plot kind without a test, so the design must exist before this
  // call.
  Chooser c{ctx, builder, state, state->spec, builder->design, builder->design->kind};
  c.run();
  // Clearing the dynamics and grouped_box after emission keeps this plot's settings from carrying
  // over to the next graph made with the same builder.
  plot_dyn_clear(builder);
  builder->grouped_box = 0;
  return 0;
}
