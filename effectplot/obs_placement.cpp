// Where an observation of an effect plot is drawn: the view ends of a
// binomial response, its position on the plotted Y scale, its distance from
// the current cell, its jitter and its cell number in a mosaic plot.
#include <cmath>
#include <cstring>

#include "effectplot/effectplot_data.h"
#include "host/missing.h"
#include "host/services.h"
#include "numeric/exp_pow.h"
#include "numeric/links.h"
#include "numeric/vector_kernels.h"
#include "random/variates.h"

namespace {

using namespace effectplot_opt;

// A distance below this counts as zero, so that rounding doesn't hide an observation lying on the
// cell.
constexpr double kDistanceZero = 1.110223024625157e-16;

double dot() { return missing::ordinary(); }
bool miss(double x) { return missing::is_missing(x); }

// Takes the model's singularity tolerance, and the constant when there is no context or model or
// when the stored value is missing or not positive. The callers can therefore take its logarithm.
double link_tolerance(const EngineContext* ctx) {
  const double t =
      ctx != nullptr && ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
  return t > 0.0 && !miss(t) ? t : 1.110223024625157e-12;
}

int32_t design_kind(const PlotBuilder* b) { return b->design != nullptr ? b->design->kind : 0; }

// Whether variable j (continuous first) takes part in the distance.
bool distance_selected(const EffectPlotState* st, int32_t j) {
  // Normally the variables of roles 1 and 4 count. With an offset and no rate request only AT
  // variables with more than one value do.
  const int32_t r = st->roles[j];
  if (st->has_offset == 0 || st->spec->rate != 0) return r == 1 || r == 4;
  const AtValues* a = st->spec->at_values;
  return r == 1 && a != nullptr && a[j].count > 1;
}

// One coded column isn't treated as a row; such a variable is compared by its level, like an
// uncoded one.
bool coded_row(const EffectPlotState* st, int32_t j) {
  const AtValues* a = st->spec->at_values;
  return a != nullptr && a[j].coded != 0 && a[j].columns > 1;
}

// Draws d = z w / 2 until |d| <= w.
double truncated_jitter(RngStream* stream, double w) {
  // w must be positive: for a negative w each draw would fail the test and the loop would never
  // end. A draw is kept when |z| <= 2, so the number of variates taken from the stream varies from
  // call to call.
  double d;
  do {
    d = rng_normal_variates(stream) * 0.5 * w;
  } while (std::fabs(d) > w);
  return d;
}

// Cell number with the first counted variable changing fastest: level counts 3 and 4 with levels
// (2,1) give 2 + 1 * 3 = 5. `skip` is the classification variable to leave out; -1 leaves out
// none.
int32_t mosaic_index(const EffectPlotState* st, const ModelDescription* m, const int32_t* levels,
                     int32_t skip) {
  const int32_t nc = m->cont_var_count;
  int32_t index = 0;
  int32_t multiplier = 1;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (j == skip) continue;
    const int32_t r = st->roles[nc + j];
    // AT variables split the cells only when there are several AT combinations and the observed
    // values are used.
    const bool part = r == 2 || r == 6 || r == 8 ||
                      (r == 1 && st->cell_count > 1 && st->spec->use_obs_values != 0);
    if (!part) continue;
    index += multiplier * levels[j];
    multiplier *= m->class_vars[j].level_count;
  }
  return index;
}

// The lower view end of a response plotted on the scale of the log link
// (a count of 0 under a Poisson fit): a mean of 0, or one below the link
// tolerance, has no finite logarithm (the link's tangent line puts it near
// ln(tol) - 1, far below every other value). Such an observation is placed
// below every finite value the link gives, at lo_ext, and the graph draws it
// at the lower end of the fitted range, as it draws the 0/1 observations of a
// binomial response. The end is ln(tol), or the fitted range's low end when
// that lies lower; lo_ext lies 2% of the span up to the fitted range's top
// below it.
void log_scale_lower_end(const EngineContext* ctx, EffectPlotState* st, ObsViewEnds* e) {
  const uint32_t link = static_cast<uint32_t>(st->link);
  const double tol = link_tolerance(ctx);
  const double power = ctx != nullptr ? ctx->link_power : 0.0;
  // A power link whose power is practically 0 is handled as the log link.
  const bool log_link = link == kLinkLog || (link == kLinkPower && std::fabs(power) < tol);
  if (!log_link || st->distribution == distribution::kBinary ||
      st->distribution == distribution::kMultinomial) {
    return;
  }
  const double given = st->spec->yview_min;
  // With a tolerance of 1e-12 and no fitted minimum, lo is about -27.63; if resp_max is 3, the
  // span is 30.63 and lo_ext comes out at about -28.24.
  const double lo = !miss(given)         ? given
                    : miss(st->resp_min) ? std::log(tol)
                                         : std::fmin(std::log(tol), st->resp_min);
  // A missing top, or one not above lo, is replaced so that the span stays positive and lo_ext
  // lies strictly below lo.
  const double top = miss(st->resp_max) || st->resp_max <= lo ? lo + 1.0 : st->resp_max;
  e->lower_end_only = 1;
  e->lo_data = tol;
  st->view_lo_used = lo;
  e->lo_ext = lo - 0.02 * (top - lo);
}

}  // namespace

// Prepares the ends that effectplot_obs_y_position relies on, so it has to run first. It resets
// the records and flags, then sets the ends on two scales: lo_data and hi_data as means, to
// compare observations with, and lo_ext and hi_ext on the link scale, to place them at.
void effectplot_obs_view_ends(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st,
                              ObsViewEnds* e) {
  const EffectPlotSpec* spec = st->spec;
  st->view_lo_used = st->view_hi_used = dot();
  e->placed_at_end = 0;
  e->lower_end_only = 0;
  e->lo_recorded = e->hi_recorded = dot();
  e->lo_ext = e->hi_ext = 0.0;
  if (spec->ilink != 0 || spec->plot_type == kPlotMosaic || design_kind(b) == kPlotMosaic) return;
  if (st->distribution != distribution::kBinomial) {
    log_scale_lower_end(ctx, st, e);
    return;
  }
  // A given view limit wins. Otherwise the view reaches at least from -20 to 20 and is widened by
  // the fitted range. The -1 that stands in for a missing fitted end can never win against -20 in
  // fmin or 20 in fmax.
  double lo = !miss(spec->yview_min) ? spec->yview_min
                                     : std::fmin(-20.0, miss(st->resp_min) ? -1.0 : st->resp_min);
  double hi = !miss(spec->yview_max) ? spec->yview_max
                                     : std::fmax(20.0, miss(st->resp_max) ? -1.0 : st->resp_max);
  if (spec->no_fit == 0 && design_kind(b) == kPlotContour &&
      (st->plotby_count > 1 || spec->obs_display == 1 || spec->obs_display == 3)) {
    // Makes the view symmetric about 0: -20 and 35 become -35 and 35.
    const double m = std::fmax(std::fabs(lo), std::fabs(hi));
    lo = -m;
    hi = m;
  }
  const uint32_t link = static_cast<uint32_t>(st->link);
  const double power = ctx != nullptr ? ctx->link_power : 0.0;
  // Under a logit link, lo = -20 corresponds to a proportion of about 2e-9, so practically only
  // observed proportions of 0 fall at or below it.
  e->lo_data = link_inverse(link, lo, power, link_tolerance(ctx));
  e->hi_data = link_inverse(link, hi, power, link_tolerance(ctx));
  st->view_hi_used = hi;
  st->view_lo_used = lo;
  // The ends lie 2% of the span outside the view: for -20 to 20 they are -20.8 and 20.8.
  e->lo_ext = lo - 0.02 * (hi - lo);
  e->hi_ext = hi + 0.02 * (hi - lo);
}

// Saves the position of the current cell. Call it while the design inputs still hold the cell's
// values: effectplot_obs_distance reads the same inputs array as the observation's values and
// compares it with what was saved here.
void effectplot_obs_distance_refs(EffectPlotState* st) {
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  for (int32_t v = 0; v < nc; ++v) {
    if (distance_selected(st, v)) st->distance_ref[v] = st->design_state->inputs[v];
  }
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (!distance_selected(st, nc + j)) continue;
    // A coded row has no single level to compare with; effectplot_obs_distance uses the row
    // itself, and the 0 only fills the slot.
    st->distance_ref[nc + j] = coded_row(st, nc + j) ? 0.0 : static_cast<double>(st->levels[j]);
  }
}

// Replaces the observed value in place by its position on the plotted scale, so it must run once
// for each freshly loaded observation; a second call would transform the result again. `levels`
// are those of the observation, st->levels those of the current cell.
void effectplot_obs_y_position(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st,
                               const int32_t* levels, ObsViewEnds* e) {
  const EffectPlotSpec* spec = st->spec;
  ObsStatistics* o = st->obs_stats;
  const int32_t kind = design_kind(b);
  const int32_t d = st->distribution;
  double lo = spec->yview_min;
  double hi = spec->yview_max;
  // Probabilities on the inverse link scale get the full axis from 0 to 1 wherever no limit was
  // given.
  if (spec->ilink != 0 && kind != kPlotContour && kind != kPlotMosaic && spec->obs_ranges == 0 &&
      effectplot_mean_is_probability(d)) {
    if (miss(lo)) lo = 0.0;
    if (miss(hi)) hi = 1.0;
  }
  const double top = miss(hi) ? st->resp_max : hi;
  const double bottom = miss(lo) ? st->resp_min : lo;
  const double range = miss(top) || miss(bottom) ? dot() : top - bottom;
  const int32_t level = st->resp_class_index >= 0 ? levels[st->resp_class_index] : -1;
  // Done before the test for a missing response, so the level text is filled in for such
  // observations too.
  if (st->resp_text != nullptr) {
    std::memset(st->resp_text, ' ', static_cast<size_t>(st->resp_text_width));
    const ModelDescription* m = st->model;
    if (level >= 0 && st->resp_class_index >= 0) {
      const ModelVariable& v = m->class_vars[st->resp_class_index];
      const char* t = v.level_texts[level];
      int32_t len = v.format_width;
      while (len > 0 && t[len - 1] == ' ') --len;
      if (len > st->resp_text_width) len = st->resp_text_width;
      std::memcpy(st->resp_text, t, static_cast<size_t>(len));
    }
  }
  const uint32_t link = static_cast<uint32_t>(st->link);
  const double power = ctx != nullptr ? ctx->link_power : 0.0;
  const double tol = link_tolerance(ctx);
  double& y = o->observed;
  if (miss(y)) return;
  if (d == distribution::kBinary) {
    // Events at the top of the view, non-events at the bottom.
    const auto at_end = [&](double given, double resp_end, double extended) {
      // Order of preference: the given limit, the unchanged 0/1 value on the inverse link scale,
      // the end of the fitted range, and last the extended end, the only case that sets
      // placed_at_end.
      if (!miss(given)) return given;
      if (spec->ilink != 0) return y;
      if (!miss(resp_end)) return resp_end;
      e->placed_at_end = 1;
      return extended;
    };
    y = y != 0 ? at_end(hi, st->resp_max, e->hi_ext) : at_end(lo, st->resp_min, e->lo_ext);
    return;
  }
  if (d == distribution::kMultinomial && st->resp_in_plotby != 0) {
    const int32_t current = st->resp_class_index >= 0 ? st->levels[st->resp_class_index] : -1;
    if (st->resp_level_groups == 0 || spec->category_probs_mean != 0) {
      if (st->drop_last_level != 0) {
        // The panel's own level goes to the top, the reference level to the bottom and the others
        // halfway: on a 0 to 1 range that is 1, 0 and 0.5.
        y = level == current ? top : level == st->resp_ref_level ? bottom : (top + bottom) / 2.0;
      } else {
        y = bottom;
      }
    } else {
      // Matches the "<=" label of plotby_texts: in the panel of level 1, observations of levels 0
      // and 1 are drawn at the top and those of level 2 at the bottom.
      y = current < level ? bottom : top;
    }
    return;
  }
  if (d == distribution::kMultinomial && st->resp_role_slot != 0 &&
      (kind == kPlotSliceFit || kind == kPlotInteraction)) {
    const int32_t L = st->slice_count;
    const double s = spec->level_offset;
    // Number of cells, and also the distance between the two halves of the range accumulators,
    // which are read at c and at c + n.
    const int32_t n = st->cell_count * st->plotby_count * st->sliceby_count;
    switch (spec->range_mode) {
      case 0:
        y = o->predicted;
        if (spec->ilink == 0 && level == st->resp_ref_level) y = top;
        break;
      case 1:
        // Spreads the levels evenly: with L = 4, bottom 0 and range 3, level 2 lies at 2. A single
        // level goes to the bottom, which also avoids dividing by 0.
        y = miss(range) ? dot() : L == 1 ? bottom : bottom + level * range / (L - 1);
        break;
      case 2:
        // Stacks the levels upwards in steps of s times the range: for range 10 and s = 0.05,
        // level 2 lies 1 above the bottom.
        y = miss(range) ? dot() : bottom + level * range * s;
        break;
      case 3:
        // Stacks downwards from the top, where the last level lies. With L = 3, range 10 and s =
        // 0.05, level 0 is 1 below it.
        y = miss(range) ? dot() : L == 1 ? top : top - range * s * (L - level - 1);
        break;
      case 4:
      case 5:
      case 6:
      case 7: {
        const int32_t c = effectplot_range_cell_index(st, st->model, levels);
        if (spec->range_mode == 7) {
          if (st->range_acc2 != nullptr) y = st->range_acc2[c + n];
        } else if (st->range_acc != nullptr) {
          // Mode 4 takes the entry of the first half, mode 5 that of the second half and mode 6
          // their midpoint.
          y = spec->range_mode == 4   ? st->range_acc[c]
              : spec->range_mode == 5 ? st->range_acc[c + n]
                                      : (st->range_acc[c] + st->range_acc[c + n]) / 2.0;
        }
        break;
      }
      default:
        break;
    }
    return;
  }
  if (d == distribution::kBinomial) {
    if (spec->ilink != 0) return;
    // Proportions at or beyond the ends are not sent through the link, which has no finite value
    // at 0 or 1 for links such as the logit. They go to the given limit, or to the extended end
    // with placed_at_end set.
    if (y <= e->lo_data) {
      if (!miss(lo)) {
        y = lo;
      } else {
        y = e->lo_recorded = e->lo_ext;
        e->placed_at_end = 1;
      }
    } else if (y >= e->hi_data) {
      if (!miss(hi)) {
        y = hi;
      } else {
        y = e->hi_recorded = e->hi_ext;
        e->placed_at_end = 1;
      }
    } else {
      y = link_apply(link, y, power, tol);
    }
    return;
  }
  if (e->lower_end_only != 0 && y >= 0.0 && y <= e->lo_data) {
    // No finite linear predictor: at the given view minimum, else below the
    // lower view end.
    if (!miss(lo)) {
      y = lo;
    } else {
      y = e->lo_recorded = e->lo_ext;
      e->placed_at_end = 1;
    }
    return;
  }
  double& response = st->resp_work[b->response_index];
  // Turns a count into a rate under a log link. With offset ln(1000) = 6.908 a count of 5 becomes
  // 0.005 on the inverse link scale, and on the link scale 1.609 - 6.908 = -5.299, the logarithm
  // of the same rate. The working response is shifted along with it.
  if (spec->rate != 0 && st->design_state->offset_var != nullptr) {
    const double offset = st->design_state->offset_var->value;
    if (spec->ilink != 0) {
      const double f = exp_checked(-offset);
      y *= f;
      if (!miss(response)) response *= f;
    } else {
      y = link_apply(link, y, power, tol);
      if (!miss(y)) y -= offset;
      if (!miss(response)) response -= offset;
    }
    return;
  }
  if (spec->ilink == 0) y = link_apply(link, y, power, tol);
}

// Euclidean distance between the observation and the saved cell, over the variables picked by
// distance_selected. It needs effectplot_obs_distance_refs to have run for this cell.
void effectplot_obs_distance(EffectPlotState* st, const int32_t* levels) {
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  double sum = 0.0;
  for (int32_t v = 0; v < nc; ++v) {
    if (!distance_selected(st, v)) continue;
    const double h = m->cont_vars[v].scale;
    // A difference of 2h adds 1, as much as a differing class level does below. The scale h must
    // not be 0.
    const double t = std::fabs(st->distance_ref[v] - st->design_state->inputs[v]) / (2.0 * h);
    sum += t * t;
  }
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (!distance_selected(st, nc + j)) continue;
    if (coded_row(st, nc + j)) {
      const AtValues& a = st->spec->at_values[nc + j];
      const double* w = a.values + int64_t{a.columns} * a.current;
      // The row is scaled by its absolute sum and compared with the indicator of the observed
      // level. Row (1,1,0) has s = 2; an observation at level 0 adds 0.25 + 0.25 + 0 = 0.5. A row
      // of zeros adds nothing, as it would divide by 0.
      const double s = vec_sum_abs(w, a.columns);
      if (s == 0.0) continue;
      for (int32_t l = 0; l < a.columns; ++l) {
        const double t = (l == levels[j] ? 1.0 : 0.0) - w[l] / s;
        sum += t * t;
      }
    } else if (static_cast<double>(levels[j]) != st->distance_ref[nc + j]) {
      sum += 1.0;
    }
  }
  st->distance = std::sqrt(std::fabs(sum));
  // Tested before the distance is capped. The fmin below also turns a NaN distance into
  // distance_max.
  if (st->distance < kDistanceZero) st->distance_zero_seen = 1;
  st->distance = std::fmin(st->distance_max, st->distance);
}

// Shifts the plotted position at random, X first and then Y. Both draw from the same stream, so
// swapping them would change the results for a given seed.
void effectplot_jitter_observation(EffectPlotState* st, PlotBuilder* b) {
  const EffectPlotSpec* spec = st->spec;
  const DesignState* ds = st->design_state;
  // A width that is not positive and finite draws nothing, so that the
  // redraw loop always ends.
  const auto drawable = [](double w) { return std::isfinite(w) && w > 0.0; };
  const double wx = spec->jitter_x;
  if (wx != 0) {
    const ModelEffect* xe = spec->x_effect;
    if (xe == nullptr || xe->cont_member_count == 0) return;
    const double x = ds->inputs[xe->cont_members[0]];
    if (miss(x)) return;
    if (drawable(wx)) st->x_jitter_value = x + truncated_jitter(st->jitter_stream, wx);
  }
  const double wy = spec->jitter_y;
  if (wy == 0) return;
  double base;
  // On a contour plot the Y axis is a continuous variable, so its value is jittered; elsewhere it
  // is the observed value, which effectplot_obs_y_position must have put on the plotted scale
  // before.
  if (design_kind(b) == kPlotContour) {
    const ModelEffect* ye = spec->y_effect;
    if (ye == nullptr || ye->cont_member_count == 0) return;
    base = ds->inputs[ye->cont_members[0]];
  } else {
    base = st->obs_stats->observed;
  }
  if (miss(base) || !drawable(wy)) return;
  st->y_jitter_value = base + truncated_jitter(st->jitter_stream, wy);
  // Keeps the running extremes over all observations so far; fmin and fmax ignore a NaN, so the
  // extremes may start as one.
  st->y_jitter_min = std::fmin(st->y_jitter_min, st->y_jitter_value);
  st->y_jitter_max = std::fmax(st->y_jitter_max, st->y_jitter_value);
}

int32_t effectplot_mosaic_cell_index(const EffectPlotState* st, const ModelDescription* m,
                                     const int32_t* levels) {
  return mosaic_index(st, m, levels, -1);
}

// Leaves the response out, so observations that differ only in their response level get the same
// number. Without a classification response the index is negative, and the result equals that of
// effectplot_mosaic_cell_index.
int32_t effectplot_mosaic_cell_index_no_response(const EffectPlotState* st,
                                                 const ModelDescription* m, const int32_t* levels) {
  return mosaic_index(st, m, levels, st->resp_class_index);
}
