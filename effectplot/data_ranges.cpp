// The observation pass of an effect plot and its data ranges: before the
// graphs of a response are built, one pass over the usable observations and
// one evaluation of every cell's fit grid fix the response-axis range, the
// per-cell prediction ranges, the observed level combinations, the observed
// X range of each cell and the jitter amounts.
#include <cmath>
#include <initializer_list>

#include "design/design.h"
#include "effectplot/effectplot_data.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "host/missing.h"
#include "host/services.h"
#include "numeric/links.h"
#include "store/analysis_state.h"

namespace {

using namespace effectplot_opt;

// The largest finite double marks an unset minimum and its negative an unset maximum. Later tests
// compare with it exactly, so arrays must be filled with this very constant.
constexpr double kLargest = 1.7976931348623157e308;

bool miss(double x) { return missing::is_missing(x); }

// The number n of range cells. The per-cell arrays hold 2n values: cell c has its lower value at c
// and its upper one at n + c.
int32_t cell_total(const EffectPlotState* st) {
  return st->cell_count * st->plotby_count * st->sliceby_count;
}

// The cell index of the current DesignState levels over the classification
// variables of roles 1, 4 and 3 (the range cell index).
int32_t current_cell(const EffectPlotState* st) {
  return effectplot_range_cell_index(st, st->model, st->design_state->levels);
}

// A variable with zero scale gets a half width of 0.5, so that its axis still has a length.
double half_range(const ModelVariable& v) { return v.scale == 0.0 ? 0.5 : v.scale; }

// The first continuous member of an effect, or -1.
int32_t first_continuous(const ModelEffect* e) {
  return e != nullptr && e->cont_member_count > 0 ? e->cont_members[0] : -1;
}

}  // namespace

// Gives the start, the step and the interval count k of an axis; a caller that visits both ends
// makes k + 1 points. Without a variable, only k is set.
GridAxis effectplot_grid_axis(EngineContext* ctx, EffectPlotState* st, int32_t v, int32_t n,
                              bool degenerate_rule) {
  GridAxis g;
  g.k = n;
  if (v < 0) return g;
  const ModelVariable& var = st->model->cont_vars[v];
  const double f = st->spec->x_extend;
  if (f >= 0) {
    // The half range is widened by the fraction f on both sides. Centre 10, scale 4 and f 0.25
    // with n 20 give a start of 5, a width of 10 and a step of 0.5.
    const double w = half_range(var);
    g.start = var.centre - w - f * w;
    g.step = n > 0 ? 2.0 * (w + f * w) / n : 0.0;
  } else {
    double start = var.centre - half_range(var);
    double width = 2.0 * half_range(var);
    // The defaults must be set before this call, which leaves them alone when the cell has no
    // ranges to offer.
    effectplot_cell_x_range(ctx, st, v, &start, &width);
    // A cell with a single X gets exactly this width from effectplot_cell_x_range. The same
    // expression is computed there, so the exact comparison holds, and 3 points are enough for so
    // short an axis.
    if (degenerate_rule && width == 2.0 * var.scale / 100.0) g.k = 2;
    g.start = start;
    g.step = g.k > 0 ? width / g.k : 0.0;
  }
  return g;
}

// Without the restriction or without a map of cells, no cell counts as unobserved.
bool effectplot_cell_unobserved(const EffectPlotState* st) {
  return st->spec->observed_only != 0 && st->observed_cells != nullptr &&
         st->observed_cells[effectplot_observed_cell_index(st->model, st->levels, st->roles)] ==
             '0';
}

// Places the continuous values and the levels of the current combination
// in the DesignState, as the grid pass does for each point.
void effectplot_place_combination(EffectPlotState* st, int32_t plotby_counter) {
  DesignState* ds = st->design_state;
  const ModelDescription* m = st->model;
  const EffectPlotSpec* spec = st->spec;
  const int32_t nc = m->cont_var_count;
  for (int32_t v = 0; v < nc; ++v) {
    const int32_t r = st->roles[v];
    // Variables of roles 0 and 7 are held at zero.
    if (r == 0 || r == 7) {
      ds->inputs[v] = 0.0;
    } else if (r == 4 && st->plotby_values != nullptr && plotby_counter >= 1) {
      // The counter is one-based: 1 picks the first value. These values go before any AT values of
      // the variable.
      ds->inputs[v] = st->plotby_values[plotby_counter - 1];
    } else if (spec->at_values != nullptr && spec->at_values[v].values != nullptr &&
               spec->at_values[v].count > 0) {
      const AtValues& a = spec->at_values[v];
      // A variable that fits none of the branches keeps its present input; the grid loops set X
      // and Y themselves afterwards.
      ds->inputs[v] = a.values[a.current];
    }
  }
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const int32_t r = st->roles[nc + j];
    ds->levels[j] = r == 0 || r == 7 ? 0 : st->levels[j];
  }
}

namespace {

// The running range that the observation pass and the grid pass widen together. Low and high start
// crossed, so the first prediction sets both, and a range still crossed at the end shows that
// nothing was found.
struct RangePass {
  EngineContext* ctx;
  PlotBuilder* b;
  EffectPlotState* st;
  double low = kLargest;
  double high = -kLargest;
  bool with_limits = false;
  bool cell_ranges = false;

  // Predicts the current point and widens the range; true when a prediction
  // was made.
  bool predict_and_widen() {
    // The inputs and levels must be in the DesignState before this call, and the result is left in
    // obs_stats. The range is widened even if the prediction is missing, since limits may still
    // count.
    effectplot_predict_point(ctx, b, st);
    effectplot_widen_range(st->obs_stats, &low, &high, with_limits ? 1 : 0);
    return !miss(st->obs_stats->predicted);
  }

  void accumulate(double predicted) {
    if (st->range_acc == nullptr) return;
    const int32_t n = cell_total(st);
    // The cell comes from the DesignState levels, not from st->levels, so sync_levels must have
    // run for the current step.
    const int32_t c = current_cell(st);
    st->range_acc[c] = std::fmin(predicted, st->range_acc[c]);
    st->range_acc[n + c] = std::fmax(predicted, st->range_acc[n + c]);
  }

  // The first point of a cell whose range_acc2 entry is still unset.
  void first_point(bool* flag, double x, double predicted) {
    if (!*flag || st->range_acc2 == nullptr) return;
    const int32_t n = cell_total(st);
    const int32_t c = current_cell(st);
    // An entry that is already filled stays, whether an observation or an earlier grid point set
    // it.
    if (st->range_acc2[c] != kLargest) return;
    // This array holds a point, not a range: X in the first half and its prediction in the second.
    st->range_acc2[c] = x;
    st->range_acc2[n + c] = predicted;
    *flag = false;
  }
};

// effectplot_place_combination runs before the inner level loops, so each inner step has to copy
// the new levels again. Otherwise current_cell would keep naming the cell of an earlier step.
void sync_levels(EffectPlotState* st) {
  const int32_t nc = st->model->cont_var_count;
  for (int32_t j = 0; j < st->model->class_var_count; ++j) {
    const int32_t r = st->roles[nc + j];
    st->design_state->levels[j] = r == 0 || r == 7 ? 0 : st->levels[j];
  }
}

// Steps through the role 4 combinations, then role 1, then the roles that the plot kind adds, and
// predicts at each grid point. Each counter starts at 0, and a loop ends when
// effectplot_next_levels returns 0.
void grid_pass(RangePass& pass, int32_t kind, int32_t n) {
  EffectPlotState* st = pass.st;
  EngineContext* ctx = pass.ctx;
  DesignState* ds = st->design_state;
  const EffectPlotSpec* spec = st->spec;
  const int32_t xv = first_continuous(spec->x_effect);
  const int32_t yv = first_continuous(spec->y_effect);
  // The AT weights of the classification variables are lent to the DesignState for this pass only;
  // the end of the function takes them back.
  if (st->class_at_values != nullptr) ds->level_weights = st->class_at_values;
  int32_t plotby = 0;
  while (effectplot_next_levels(st, st->roles, st->levels, &plotby, 4) != 0) {
    int32_t fixed = 0;
    while (effectplot_next_levels(st, st->roles, st->levels, &fixed, 1) != 0) {
      // This must come before the axis is made, because an axis from observed ranges looks up the
      // cell of the current levels.
      effectplot_place_combination(st, plotby);
      switch (kind) {
        case kPlotFit: {
          const GridAxis g = effectplot_grid_axis(ctx, st, xv, n, true);
          double x = g.start;
          // The bound is g.k and not n, since a cell with a single X shortens the axis to 2
          // intervals.
          for (int32_t j = 0; j <= g.k; ++j, x += g.step) {
            if (xv >= 0) ds->inputs[xv] = x;
            pass.predict_and_widen();
          }
          break;
        }
        case kPlotContour: {
          // The short-axis rule is off here because both loops run to n; a smaller k would give a
          // step that overshoots. The grid makes (n + 1) squared predictions.
          const GridAxis gx = effectplot_grid_axis(ctx, st, xv, n, false);
          const GridAxis gy = effectplot_grid_axis(ctx, st, yv, n, false);
          double x = gx.start;
          for (int32_t i = 0; i <= n; ++i, x += gx.step) {
            double y = gy.start;
            for (int32_t j = 0; j <= n; ++j, y += gy.step) {
              if (xv >= 0) ds->inputs[xv] = x;
              if (yv >= 0) ds->inputs[yv] = y;
              pass.predict_and_widen();
            }
          }
          break;
        }
        case kPlotSliceFit: {
          // With an extension of zero or more, one axis serves all slices. A negative one means
          // observed ranges, which differ by cell, so the axis is made again inside the loop after
          // the levels are set.
          GridAxis g =
              spec->x_extend >= 0 ? effectplot_grid_axis(ctx, st, xv, n, true) : GridAxis{};
          int32_t slice = 0;
          while (effectplot_next_levels(st, st->roles, st->levels, &slice, 3) != 0) {
            sync_levels(st);
            if (effectplot_cell_unobserved(st)) continue;
            if (spec->x_extend < 0) g = effectplot_grid_axis(ctx, st, xv, n, true);
            // The grid supplies the first point only for a fixed axis; with observed ranges, the
            // observation pass records the point of the smallest X.
            bool flag = st->range_acc2 != nullptr && spec->x_extend >= 0;
            double x = g.start;
            for (int32_t j = 0; j <= g.k; ++j, x += g.step) {
              if (xv >= 0) ds->inputs[xv] = x;
              if (pass.predict_and_widen() && pass.cell_ranges) {
                pass.accumulate(st->obs_stats->predicted);
                pass.first_point(&flag, x, st->obs_stats->predicted);
              }
            }
          }
          break;
        }
        // A box plot only widens the overall range and leaves the per-cell arrays alone.
        case kPlotBox: {
          int32_t level = 0;
          while (effectplot_next_levels(st, st->roles, st->levels, &level, 2) != 0) {
            sync_levels(st);
            if (effectplot_cell_unobserved(st)) continue;
            pass.predict_and_widen();
          }
          break;
        }
        case kPlotInteraction: {
          int32_t slice = 0;
          while (effectplot_next_levels(st, st->roles, st->levels, &slice, 3) != 0) {
            // The flag is set anew for each slice, so a slice records its first prediction over
            // the levels.
            bool flag = st->range_acc2 != nullptr && spec->x_extend >= 0;
            int32_t level = 0;
            while (effectplot_next_levels(st, st->roles, st->levels, &level, 2) != 0) {
              sync_levels(st);
              if (effectplot_cell_unobserved(st)) continue;
              if (pass.predict_and_widen() && pass.cell_ranges) {
                const double p = st->obs_stats->predicted;
                pass.accumulate(p);
                // There is no numeric X here, so the prediction goes into both halves.
                pass.first_point(&flag, p, p);
              }
            }
          }
          break;
        }
        default:
          break;
      }
    }
  }
  ds->level_weights = nullptr;
}

// Reads the data once. For each usable observation it marks the cell as observed, collects the X
// ranges, predicts, and widens both the overall and the per-cell ranges. It must run before
// grid_pass, which uses the observed cells and X ranges.
void observation_pass(RangePass& pass, bool obs_y_range, double* obs_low, double* obs_high) {
  EffectPlotState* st = pass.st;
  EngineContext* ctx = pass.ctx;
  DesignState* ds = st->design_state;
  EffectPlotSpec* spec = st->spec;
  ObsStatistics* o = st->obs_stats;
  const int32_t xv = first_continuous(spec->x_effect);
  const int32_t n = cell_total(st);
  ds->data_rewind(ds);
  while (ds->data_next(ds) != 0) {
    const uint32_t flags = design_fetch_observation(ds, st->resp_work, &o->weight, &o->in_fit);
    // The ranges and the recorded X are in data units, so the inputs are converted before anything
    // reads them.
    effectplot_unscale_inputs(ds);
    if (!effectplot_observation_usable(st, flags)) continue;
    if (spec->observed_only != 0 && st->observed_cells != nullptr) {
      st->observed_cells[effectplot_observed_cell_index(st->model, ds->levels, st->roles)] = '1';
    }
    if (spec->x_extend == -1) effectplot_collect_cell_x_ranges(ctx, st);
    effectplot_predict_point(ctx, pass.b, st);
    if (obs_y_range) {
      // The observed response is taken before the test for a missing prediction, so it counts even
      // where the model predicts nothing.
      const double y = st->resp_work[pass.b->response_index];
      if (!miss(y)) {
        // A side fixed by the view needs no observed bound.
        if (miss(spec->yview_min)) *obs_low = std::fmin(*obs_low, y);
        if (miss(spec->yview_max)) *obs_high = std::fmax(*obs_high, y);
      }
    }
    const double p = o->predicted;
    if (miss(p)) continue;
    effectplot_widen_range(o, &pass.low, &pass.high, pass.with_limits ? 1 : 0);
    if (st->range_acc != nullptr) {
      const int32_t c = current_cell(st);
      st->range_acc[c] = std::fmin(p, st->range_acc[c]);
      st->range_acc[n + c] = std::fmax(p, st->range_acc[n + c]);
      // Keeps the smallest X of the cell and the prediction there. The strict comparison lets the
      // first of equal X values stay.
      if (st->range_acc2 != nullptr && spec->x_extend < 0 && xv >= 0 &&
          ds->inputs[xv] < st->range_acc2[c]) {
        st->range_acc2[c] = ds->inputs[xv];
        st->range_acc2[n + c] = p;
      }
    }
  }
  // The value -2 stops further collecting but is still negative, so effectplot_grid_axis goes on
  // using the collected ranges.
  if (spec->x_extend == -1) spec->x_extend = -2;
  if (spec->observed_only == 1) spec->observed_only = 2;
}

// The multinomial cells whose accumulators met no point take resp_max.
void fill_multinomial_cells(EffectPlotState* st) {
  const int32_t n = cell_total(st);
  // Without a classification variable for the response there is no such cell to fill.
  if (st->resp_class_index < 0) return;
  const auto fill = [&] {
    // The level loops step over st->levels, so the reference level is put back before the cell is
    // looked up.
    st->levels[st->resp_class_index] = st->resp_ref_level;
    const int32_t c = effectplot_range_cell_index(st, st->model, st->levels);
    // Both halves must still hold their starting values; a cell that met a prediction is left
    // alone.
    if (st->range_acc != nullptr && st->range_acc[c] == kLargest &&
        st->range_acc[n + c] == -kLargest) {
      st->range_acc[c] = st->range_acc[n + c] = st->resp_max;
    }
    if (st->range_acc2 != nullptr && st->range_acc2[c] == kLargest) {
      st->range_acc2[c] = st->range_acc2[n + c] = st->resp_max;
    }
  };
  const auto slices = [&] {
    // When the response has its own role slot, setting its level is enough and the slices are not
    // stepped.
    if (st->resp_role_slot != 0) {
      fill();
      return;
    }
    int32_t slice = 0;
    while (effectplot_next_levels(st, st->roles, st->levels, &slice, 3) != 0) fill();
  };
  const auto fixed = [&] {
    int32_t counter = 0;
    while (effectplot_next_levels(st, st->roles, st->levels, &counter, 1) != 0) slices();
  };
  // With the response among the plot-by variables, the outer loop is left out and the plot-by
  // levels stay as they are.
  if (st->resp_in_plotby != 0) {
    fixed();
    return;
  }
  int32_t plotby = 0;
  while (effectplot_next_levels(st, st->roles, st->levels, &plotby, 4) != 0) fixed();
}

// A bound of the observed response on the linear-predictor scale.
double linear_bound(const EngineContext* ctx, const EffectPlotState* st, double value) {
  const uint32_t link = static_cast<uint32_t>(st->link);
  const double power = ctx->link_power;
  const double tol = ctx->model != nullptr && ctx->model->tolerances[kTolSingular] > 0
                         ? ctx->model->tolerances[kTolSingular]
                         : 1.110223024625157e-12;
  // An observed proportion of 0 or 1 has no finite logit, so binomial bounds stop at -20 and 20.
  // Under the logit link a value of 1 lies above the inverse of 20, about 0.999999998, and gives
  // 20.
  if (st->distribution == distribution::kBinomial) {
    if (value > link_inverse(link, 20.0, power, tol)) return 20.0;
    if (value < link_inverse(link, -20.0, power, tol)) return -20.0;
  }
  return link_apply(link, value, power, tol);
}

}  // namespace

// Lower limits can only pull the low end down and upper limits only push the high end up. Each is
// tested for itself, so one missing limit does not hide the others.
void effectplot_widen_range(const ObsStatistics* point, double* low, double* high,
                            int32_t with_limits) {
  if (!miss(point->predicted)) {
    *low = std::fmin(point->predicted, *low);
    *high = std::fmax(point->predicted, *high);
  }
  if (with_limits == 0) return;
  for (double v : {point->lcl, point->lclm}) {
    if (!miss(v)) *low = std::fmin(v, *low);
  }
  for (double v : {point->ucl, point->uclm}) {
    if (!miss(v)) *high = std::fmax(v, *high);
  }
}

void effectplot_cell_x_range(EngineContext*, EffectPlotState* st, int32_t v, double* start,
                             double* width) {
  // Start and width stay untouched on these early returns, so the caller's defaults hold.
  if (st->cell_x_ranges == nullptr || st->cell_x_ranges[v] == nullptr) return;
  const int32_t r = st->roles[v];
  if (r == 0 || r == 7) return;
  const int32_t n = cell_total(st);
  const int32_t c = current_cell(st);
  const ModelVariable& var = st->model->cont_vars[v];
  double lo = st->cell_x_ranges[v][c];
  double hi = st->cell_x_ranges[v][n + c];
  // A side that no observation reached still has its starting value and falls back to the centre
  // plus or minus the scale.
  if (hi == -kLargest) hi = var.centre + var.scale;
  if (lo == kLargest) lo = var.centre - var.scale;
  *start = lo;
  *width = std::fabs(hi - lo);
  // A single X would give an axis of no length. It gets a hundredth of the scale on both sides: X
  // 5 with scale 4 runs from 4.96 to 5.04.
  if (hi == *start) {
    *start = (hi + lo) / 2.0 - var.scale / 100.0;
    *width = 2.0 * var.scale / 100.0;
  }
}

namespace {

// Makes the per-cell arrays on first use; false when there is nothing to fill.
bool ensure_cell_x_ranges(EngineContext* ctx, EffectPlotState* st) {
  const ModelDescription* m = st->model;
  const int32_t n = cell_total(st);
  if (st->cell_x_ranges == nullptr) {
    st->cell_x_ranges = static_cast<double**>(engine_alloc(
        ctx, st->pool, int64_t{m->cont_var_count} * int64_t{sizeof(double*)}, kAllocZeroed));
  }
  if (st->cell_x_ranges == nullptr || n <= 0) return false;
  for (int32_t v = 0; v < m->cont_var_count; ++v) {
    const int32_t r = st->roles[v];
    // Only roles 2 and 6 get an array. One that exists is kept, so the ranges build up over the
    // observations.
    if ((r != 2 && r != 6) || st->cell_x_ranges[v] != nullptr) continue;
    double* a = static_cast<double*>(engine_alloc(ctx, st->pool, int64_t{2} * n * 8, 0));
    // The block is not requested zeroed, and zero would be a wrong start anyway: these crossed
    // values let the first X set both ends.
    for (int32_t i = 0; i < n; ++i) {
      a[i] = kLargest;
      a[n + i] = -kLargest;
    }
    st->cell_x_ranges[v] = a;
  }
  return true;
}

// The walk shared by both variants, which pass in only the update of one pair. It does nothing
// unless x_extend is -1, and it expects the DesignState to hold the current observation in data
// units.
template <typename Update>
void collect(EngineContext* ctx, EffectPlotState* st, Update update) {
  if (st->spec->x_extend != -1 || !ensure_cell_x_ranges(ctx, st)) return;
  const int32_t n = cell_total(st);
  const int32_t c = current_cell(st);
  const DesignState* ds = st->design_state;
  for (int32_t v = 0; v < st->model->cont_var_count; ++v) {
    double* a = st->cell_x_ranges[v];
    const double x = ds->inputs[v];
    // A missing X stays out of the ranges.
    if (a == nullptr || miss(x)) continue;
    update(a + c, a + n + c, x);
  }
}

}  // namespace

void effectplot_collect_cell_x_ranges_generic(EngineContext* ctx, EffectPlotState* st) {
  collect(ctx, st, [](double* lo, double* hi, double x) {
    *lo = *lo < x ? *lo : x;
    *hi = *hi > x ? *hi : x;
  });
}

// Makes the same comparisons as the generic variant, so the ranges agree. It may run only where
// the processor has AVX, which the dispatcher below checks.
__attribute__((target("avx"))) void effectplot_collect_cell_x_ranges_avx(EngineContext* ctx,
                                                                         EffectPlotState* st) {
  collect(
      ctx, st, [](double* lo, double* hi, double x) __attribute__((target("avx"))) {
        *lo = *lo < x ? *lo : x;
        *hi = *hi > x ? *hi : x;
      });
}

void effectplot_collect_cell_x_ranges(EngineContext* ctx, EffectPlotState* st) {
  if (cpu_use_avx()) {
    effectplot_collect_cell_x_ranges_avx(ctx, st);
  } else {
    effectplot_collect_cell_x_ranges_generic(ctx, st);
  }
}

// Turns standardized inputs back in place: -0.5 with scale 4 and centre 10 becomes 8. It must run
// once per fetched observation, as a second call would scale again. Missing inputs and variables
// without a positive scale stay as they are.
void effectplot_unscale_inputs(DesignState* ds) {
  const ModelDescription* m = ds->model;
  if ((m->coding_flags & kCodingNoStandardize) != 0) return;
  for (int32_t v = 0; v < m->cont_var_count; ++v) {
    const ModelVariable& var = m->cont_vars[v];
    double& x = ds->inputs[v];
    if (!miss(x) && var.scale > 0) x = x * var.scale + var.centre;
  }
}

bool effectplot_observation_usable(const EffectPlotState* st, uint32_t flags) {
  if ((flags & (kObsNoDesignRow | kObsResponseUnusable | kObsWeightUnusable)) != 0) return false;
  // The fit counts an observation by the integer part of its frequency: one
  // below 1 is left out there, so it is left out here too.
  const DesignState* ds = st->design_state;
  // A frequency of 0.7 has the integer part 0 and is left out, while 2.9 stays in. Without a
  // frequency variable the test is skipped.
  if (ds != nullptr && ds->freq_var != nullptr && st->obs_stats != nullptr &&
      std::floor(st->obs_stats->in_fit) < 1.0) {
    return false;
  }
  if (st->distribution != distribution::kBinomial) return true;
  const double events = st->resp_work[0];
  if (miss(events)) return false;
  const ModelVariable* trials = st->design_state->trials_var;
  // Without a trials variable, a response that is not missing is enough.
  if (trials == nullptr) return true;
  const double t = trials->value;
  // Events must lie within the trials: 3 of 5 is usable, but 6 of 5 or any count of 0 trials is
  // not.
  return !miss(t) && events >= 0 && t > 0 && events <= t;
}

void effectplot_adjust_range(EffectPlotState* st, int32_t kind) {
  const EffectPlotSpec* spec = st->spec;
  const int32_t d = st->distribution;
  if (kind == kPlotContour && spec->no_fit == 0 && effectplot_mean_is_probability(d)) {
    // On the linear scale the range is made symmetric about 0: -1 to 3 becomes -3 to 3.
    if (spec->ilink == 0) {
      st->resp_max = std::fmax(std::fabs(st->resp_max), std::fabs(st->resp_min));
      st->resp_min = -st->resp_max;
    } else {
      // On the probability scale the range is made symmetric about 0.5: 0.2 to 0.6 becomes 0.2 to
      // 0.8. The minimum is derived from the new maximum, so the order of these two lines matters.
      st->resp_max = std::fmax(st->resp_max, 1.0 - st->resp_min);
      st->resp_min = 1.0 - st->resp_max;
    }
  } else if (spec->ilink == 0 && d == distribution::kBinomial && st->resp_max > 0 &&
             0 > st->resp_min) {
    // The shorter side of zero is drawn out to at least a quarter of the longer one: -1 to 8
    // becomes -2 to 8. A side fixed by the view is not moved.
    if (st->resp_max > -4.0 * st->resp_min && miss(spec->yview_min)) {
      st->resp_min = -0.25 * st->resp_max;
    } else if (st->resp_min < -4.0 * st->resp_max && miss(spec->yview_max)) {
      st->resp_max = -0.25 * st->resp_min;
    }
  }
}

// Settles the ranges before the graphs are built: the observations, then the grid, then the
// response range and its adjustment, and the jitter last, since that may depend on the final
// range.
int32_t effectplot_scan_observations(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st) {
  EffectPlotSpec* spec = st->spec;
  DesignState* ds = st->design_state;
  ObsStatistics* o = st->obs_stats;
  // Grid points belong to no observation, so weight and frequency start at 1; the observation pass
  // overwrites them with each fetch.
  o->weight = 1.0;
  o->in_fit = 1.0;
  if ((st->model->coding_flags & kCodingNoIntercept) == 0) st->row_work[0] = 1.0;
  const int32_t kind = b->design != nullptr ? b->design->kind : 0;
  const int32_t n = b->grid_intervals;
  if (kind == kPlotMosaic) return 0;

  RangePass pass{ctx, b, st};
  pass.with_limits = (b->clm != 0 || b->cli != 0) && kind != kPlotContour && kind != kPlotBox;
  const bool have_data = ds->source != nullptr && ds->data_next != nullptr &&
                         ds->data_rewind != nullptr &&
                         (ctx->model == nullptr || ctx->model->in_store == nullptr);
  pass.cell_ranges = (st->distribution == distribution::kMultinomial && st->resp_role_slot != 0 &&
                      (kind == kPlotSliceFit || kind == kPlotInteraction)) ||
                     st->range_acc != nullptr || st->range_acc2 != nullptr ||
                     (kind == kPlotContour && spec->no_fit == 0 &&
                      (st->plotby_cells > 1 || spec->obs_display == 1 || spec->obs_display == 3));
  bool need_range = true;
  const bool both_views = !miss(spec->yview_min) && !miss(spec->yview_max);
  // With both ends given, the grid is needed only for per-cell ranges.
  if (both_views) {
    pass.low = spec->yview_min;
    pass.high = spec->yview_max;
    need_range = pass.cell_ranges;
  }
  // The observed response range serves only to derive the Y jitter, so it is skipped when that
  // width is given.
  const bool obs_y_range = !both_views && spec->jitter_y == -1 && spec->obs_mode != 0 &&
                           (kind == kPlotFit || kind == kPlotSliceFit || kind == kPlotInteraction);
  double obs_low = kLargest;
  double obs_high = -kLargest;
  const bool obs_pass =
      pass.cell_ranges || spec->x_extend == -1 || spec->observed_only != 0 || obs_y_range;
  // Without data the grid alone can still settle the range. The data are read only if something
  // needs them.
  if ((need_range || obs_pass) && (need_range || have_data)) {
    if (have_data && obs_pass) observation_pass(pass, obs_y_range, &obs_low, &obs_high);
    if (need_range) grid_pass(pass, kind, n);
  }

  // A view bound wins over the computed one, each side for itself.
  st->resp_min = !miss(spec->yview_min) ? spec->yview_min : pass.low;
  st->resp_max = !miss(spec->yview_max) ? spec->yview_max : pass.high;
  // A crossed range means that no prediction was made, or that a view bound lies beyond the
  // predictions. The jitter requests then stay at -1.
  if (st->resp_min > st->resp_max) return 0;

  // This must come before the multinomial cells are filled, because they take the adjusted
  // maximum.
  effectplot_adjust_range(st, kind);
  if (pass.cell_ranges &&
      ((st->response_kind == kResponseGeneralizedLogit && spec->ilink == 0) ||
       (st->response_kind == kResponseCumulative && spec->category_probs_mean == 0))) {
    fill_multinomial_cells(st);
  }

  const double f = spec->jitter_factor;
  const ModelDescription* m = st->model;
  if (spec->jitter_y == -1) {
    const int32_t yv = first_continuous(spec->y_effect);
    if (kind == kPlotContour) {
      // Twice the scale is the full range of Y, so the width is that fraction f of it: scale 4 and
      // f 0.05 give 0.4.
      spec->jitter_y = yv >= 0 ? 2.0 * f * m->cont_vars[yv].scale : 0.0;
    } else if (obs_y_range) {
      double ylo = !miss(spec->yview_min) ? spec->yview_min : obs_low;
      double yhi = !miss(spec->yview_max) ? spec->yview_max : obs_high;
      if (spec->ilink == 0) {
        // Only bounds taken from the data are moved to the linear scale; a view bound is used as
        // given.
        if (miss(spec->yview_min)) ylo = linear_bound(ctx, st, ylo);
        if (miss(spec->yview_max)) yhi = linear_bound(ctx, st, yhi);
      }
      // The width is |yhi - ylo| f, so that a reversed pair never gives a
      // negative width; a width that is not finite draws nothing.
      const double w = std::fabs(yhi - ylo) * f;
      spec->jitter_y = std::isfinite(w) && !miss(ylo) && !miss(yhi) ? w : 0.0;
    } else {
      spec->jitter_y = (st->resp_max - st->resp_min) * f;
    }
  }
  if (spec->jitter_x == -1) {
    const int32_t xv = first_continuous(spec->x_effect);
    spec->jitter_x = xv >= 0 ? 2.0 * f * m->cont_vars[xv].scale : 0.0;
  }
  if (spec->trace_level == 3 && (spec->jitter_x != 0 || spec->jitter_y != 0)) {
    wqLogPrintf("jitter x=%g y=%g factor=%g", spec->jitter_x, spec->jitter_y, f);
  }
  return 0;
}
