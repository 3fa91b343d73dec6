// The fit data "PhantomFit" of the fit plots: one row per point of a grid
// over the used continuous predictors, or per combination of classification
// levels, with the model's prediction there and, when the builder computes
// statistics itself, the limits of the mean and of a prediction. For a model
// with one continuous predictor it also leaves the overall F test in the
// plot design, for the inset of the box plots.
#include <algorithm>
#include <cmath>
#include <vector>

#include "design/design.h"
#include "diagplots/diag_support.h"
#include "diagplots/fit_data.h"
#include "diagplots/fit_diagnostics.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/vector.h"
#include "host/missing.h"
#include "numeric/t_f_chisq.h"

namespace {

// Sums of squares below this bound are set to 0 in buildPhantomFit, so rounding residue of an
// exact fit gives mse 0 instead of a huge F.
constexpr double kTinySum = 1.110223024625157e-16;
// Starting value for the fitted range: the minimum starts at plus this and the maximum at minus
// this, so the first present prediction replaces both. With no present prediction the range stays
// inverted.
constexpr double kLargest = 1.7976931348623157e308;
const double kDot = missing::ordinary();
bool absent(double x) { return missing::is_missing(x); }

// Request bits of the statistics of a fit point.
constexpr uint8_t kFitRequest1 = 0xbe;
constexpr uint8_t kFitRequest2 = 0x90;
constexpr uint8_t kPredictionRequest1 = 0x0c;
constexpr uint8_t kMeanRequest1 = 0x30;
constexpr uint8_t kLimitRequest2 = 0x10;

// The swept matrix and coefficients of the fit as the points read them.
struct FitMatrices {
  // Both pointers stay null when the builder computes no statistics; fit_point_predict then
  // returns before it needs them.
  const double* swept = nullptr;
  const double* coef = nullptr;
  int32_t columns = 0;  // columns of the crossproducts (before any column map)
};

// Sets the current continuous value of variable i and the fit-row value k.
void set_value(DesignState* ds, FitPlotDesign* fd, int32_t i, int32_t k, double v) {
  // Both copies are needed: fit_point_predict may rescale ds->inputs in place, while fit_row_x
  // keeps the value in the predictor's own units.
  ds->inputs[i] = v;
  fd->fit_row_x[k] = v;
}

// The indices of the used continuous variables, in model order.
std::vector<int32_t> used_continuous(const ModelDescription* m, const FitPlotDesign* fd) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    if (fd->roles[i] != kRoleUnused) out.push_back(i);
  }
  return out;
}

// Writes the level texts of one side (role flag) at the design's current
// levels, blank-separated.
void write_side_text(const ModelDescription* m, const FitPlotDesign* fd, int32_t flag, char* out,
                     int32_t width) {
  // The field is blank-padded to its full width and gets no terminating zero.
  std::fill(out, out + width, ' ');
  const int32_t C = m->cont_var_count;
  int32_t pos = 0;
  for (int32_t i = 0; i < m->class_var_count && pos < width; ++i) {
    // The roles array holds the continuous variables first, so class variable i stands at C + i.
    if (fd->roles[C + i] != flag) continue;
    const ModelVariable& v = m->class_vars[i];
    const char* t = v.level_texts[fd->levels[i]];
    // Trailing blanks are dropped and the text is cut at the field's end: levels "A" and "High" in
    // a width of 5 give "A Hig".
    const int32_t n = std::min(text_trimmed_length(t, v.format_width), width - pos);
    if (n > 0) std::copy(t, t + n, out + pos);
    pos += std::max(n, 0) + 1;
  }
}

// The next level combination of a side as an odometer, the last variable
// fastest; false when the first variable carries.
bool next_combination(const ModelDescription* m, FitPlotDesign* fd, int32_t flag) {
  const int32_t C = m->cont_var_count;
  // With two variables of 2 and 3 levels the order is (0,0), (0,1), (0,2), (1,0) and so on. After
  // the last combination all levels of the side are 0 again, so a nested loop can start over
  // without a reset. A side without variables returns false at once, which makes a do loop run
  // once.
  for (int32_t i = m->class_var_count - 1; i >= 0; --i) {
    if (fd->roles[C + i] != flag) continue;
    if (++fd->levels[i] < m->class_vars[i].level_count) return true;
    fd->levels[i] = 0;
  }
  return false;
}

bool has_side(const ModelDescription* m, const FitPlotDesign* fd, int32_t flag) {
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    if (fd->roles[m->cont_var_count + i] == flag) return true;
  }
  return false;
}

// The state shared by all points of one build. It borrows its pointers; only the two scratch
// vectors are its own, and they must hold at least as many entries as the crossproducts have
// columns.
struct FitPass {
  PlotBuilder* b;
  DesignState* ds;
  ModelDescription* m;
  FitPlotDesign* fd;
  ObsStatistics* stats;
  double* x;
  bool statistics;
  double mse;
  FitMatrices fm;
  OutputObject* data;
  std::vector<int32_t> nonzero;
  std::vector<double> mapped;

  void point() {
    // The odometer advances fd->levels, but the prediction reads ds->levels, so the levels are
    // copied before each point.
    std::copy(fd->levels, fd->levels + m->class_var_count, ds->levels);
    fit_point_predict(b, statistics, stats, diag::response_index(b), fm.swept, fm.coef, fm.columns,
                      x, mse, nonzero.data(), mapped.data());
  }
  void emit() { diag::emit_row(data); }
  void widen_range() {
    // A missing prediction must not enter the comparisons, or it could spoil the range of the
    // remaining points.
    if (absent(stats->predicted)) return;
    fd->fitted_min = std::min(fd->fitted_min, stats->predicted);
    fd->fitted_max = std::max(fd->fitted_max, stats->predicted);
  }
};

// Each row keeps one order: set values and texts, predict, then emit. The emit call gets only the
// data object, so everything the row shows must be in place before it.
void write_fit_rows(FitPass& p, bool clm_shown, bool cli_shown) {
  PlotBuilder* b = p.b;
  DesignState* ds = p.ds;
  ModelDescription* m = p.m;
  FitPlotDesign* fd = p.fd;
  auto predict = [&p] { p.point(); };
  auto emit = [&p] { p.emit(); };
  auto widen = [&p] { p.widen_range(); };
  const std::vector<int32_t> used = used_continuous(m, fd);
  // n counts intervals, so the loops run from 0 to n inclusive and give n + 1 points.
  int32_t n = b->grid_intervals > 0 ? b->grid_intervals : 1;
  // A straight line needs two points unless limits are drawn along it.
  if (fd->straight_line != 0 && !clm_shown && !cli_shown) n = 1;
  // Runs from centre - scale to centre + scale: with centre 10, scale 4 and 4 intervals, k = 0, 1
  // and 4 give 6, 8 and 14.
  auto grid = [&](int32_t k, int32_t v, int32_t intervals) {
    const ModelVariable& mv = m->cont_vars[v];
    return mv.centre - mv.scale + k * 2 * mv.scale / intervals;
  };
  std::fill(fd->levels, fd->levels + m->class_var_count, 0);
  switch (fd->design_class) {
    case 0:
      for (int32_t k = 0; k <= n && !used.empty(); ++k) {
        set_value(ds, fd, used[0], 0, grid(k, used[0], n));
        predict();
        emit();
      }
      break;
    case 1: {
      if (used.size() < 2) break;
      // The two-way grid takes its own interval count, because n may have been cut to 1 for a
      // straight line.
      const int32_t nc = b->grid_intervals > 0 ? b->grid_intervals : 1;
      const int32_t h = used[0], i = used[1];
      const double f = fd->grid_extension;
      fd->fitted_min = kLargest;
      fd->fitted_max = -kLargest;
      // The half-width grows by the fraction f: with centre 10, scale 4 and f = 0.1 it is 4.4, so
      // the grid runs from 5.6 to 14.4.
      auto extended = [&](int32_t k, int32_t v) {
        const ModelVariable& mv = m->cont_vars[v];
        const double half = f * mv.scale + mv.scale;
        return mv.centre - half + k * 2 * half / nc;
      };
      for (int32_t k = 0; k <= nc; ++k) {
        for (int32_t l = 0; l <= nc; ++l) {
          // The outer value is set again for each inner point, since predict may have rescaled
          // ds->inputs in place.
          set_value(ds, fd, h, 0, extended(k, h));
          set_value(ds, fd, i, 1, extended(l, i));
          predict();
          // The prediction goes into the slot right after the used continuous values, so it must
          // be stored between predict and emit.
          fd->fit_row_x[fd->continuous_used] = p.stats->predicted;
          widen();
          emit();
        }
      }
      break;
    }
    case 2: {
      if (used.size() < 2) break;
      const int32_t h = used[0], i = used[1];
      fd->fitted_min = kLargest;
      fd->fitted_max = -kLargest;
      for (int32_t k = 0; k <= n; ++k) {
        // The second predictor takes nine fixed values a quarter of its scale apart: with centre
        // 10 and scale 4 these are 6, 7, up to 14.
        for (int32_t l = 0; l <= 8; ++l) {
          const ModelVariable& mi = m->cont_vars[i];
          set_value(ds, fd, h, 0, grid(k, h, n));
          set_value(ds, fd, i, 1, mi.centre - mi.scale + l * mi.scale / 4);
          predict();
          widen();
          emit();
        }
      }
      break;
    }
    case 3: {
      if (used.empty()) break;
      fd->sliceby_index = 0;
      do {
        write_side_text(m, fd, kRoleGroup, fd->sliceby_text, fd->sliceby_text_width);
        // The index is raised before the rows are written, so groups count from 1 and the final
        // value is the number of groups.
        ++fd->sliceby_index;
        for (int32_t k = 0; k <= n; ++k) {
          set_value(ds, fd, used[0], 0, grid(k, used[0], n));
          predict();
          emit();
        }
      } while (next_combination(m, fd, kRoleGroup));
      fd->group_count = fd->sliceby_index;
      break;
    }
    case 5:
      do {
        write_side_text(m, fd, kRoleX, fd->x_text, fd->x_text_width);
        predict();
        emit();
      } while (next_combination(m, fd, kRoleX));
      break;
    case 6: {
      fd->sliceby_index = 0;
      const bool groups = has_side(m, fd, kRoleGroup);
      do {
        if (groups) write_side_text(m, fd, kRoleGroup, fd->sliceby_text, fd->sliceby_text_width);
        ++fd->sliceby_index;
        // When this inner loop ends, next_combination has put the X levels back to 0, so the next
        // group starts at the first combination.
        do {
          write_side_text(m, fd, kRoleX, fd->x_text, fd->x_text_width);
          predict();
          emit();
        } while (next_combination(m, fd, kRoleX));
      } while (groups && next_combination(m, fd, kRoleGroup));
      fd->group_count = fd->sliceby_index;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void* pool_alloc_zeroed(HostPool* pool, int64_t size) {
  return pool_alloc(pool, size, kAllocZeroedShort);
}

// For model_ss 40, mse 5 and rank 3, ndf is 2, the model mean square 20 and F = 4. A model with
// nothing beyond the intercept returns both values missing.
OverallF overall_f_test(double model_ss, double mse, double rank, double error_df) {
  OverallF f{kDot, kDot};
  // The intercept takes one of the rank's degrees of freedom.
  const double ndf = rank - 1;
  if (ndf < 1) return f;
  const double model_ms = std::max(0.0, model_ss / ndf);
  if (mse != 0) {
    f.f = model_ms / mse;
    f.p = prob_f_upper(f.f, ndf, error_df);
  } else if (model_ms != 0) {
    f.f = missing::letter('I');
    f.p = 0;
  }
  return f;
}

// Predicts at the point held in ds->inputs and ds->levels and leaves the result in stats. After
// the design row is filled, exactly one source is used: the callback, the estimates of the pair
// record, or the fit matrices.
void fit_point_predict(PlotBuilder* b, bool statistics, ObsStatistics* stats, int32_t response,
                       const double* swept, const double* coef, int32_t columns, double* x,
                       double mse, int32_t* nonzero, double* mapped) {
  DesignState* ds = b->design_state;
  ModelDescription* m = ds->model;
  const int32_t P = m->column_count;
  x[0] = 1;
  if (b->option_o != 0) {
    for (int32_t i = 0; i < m->cont_var_count; ++i) {
      const double scale = b->option_value_b[i];
      // Overwrites the input, so the caller has to set it again before the next point. An input of
      // 12 with location 10 and scale 4 becomes 0.5; a scale that is not positive gives 0 and
      // avoids the division.
      ds->inputs[i] = scale > 0 ? (ds->inputs[i] - b->option_value_a[i]) / scale : 0;
    }
  }
  bool missing_point = false;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& eff = m->effects[e];
    // Starting at 1 lets an effect without continuous members keep a neutral factor; a member
    // listed twice enters squared, so 3 gives 9.
    double product = 1;
    for (int32_t i = 0; i < eff.cont_member_count; ++i) product *= ds->inputs[eff.cont_members[i]];
    if (!std::isfinite(product)) {
      product = kDot;
      missing_point = true;
    }
    m->effect_state[e].product = product;
    if ((m->coding_flags & kCodingFullRank) == 0 && eff.class_count > 0) {
      const int32_t index = design_level_index(&eff, ds->levels);
      m->effect_state[e].level_index = index;
      // A level combination the effect does not have makes the whole point missing, so no row is
      // built from an index outside its levels.
      if (index < 0 || index >= eff.level_count) missing_point = true;
    }
  }
  if (missing_point) {
    // Relies on the layout of ObsStatistics: 18 doubles must follow one another from residual on.
    vec_fill(kDot, &stats->residual, 18);
    stats->predicted = kDot;
    return;
  }
  design_fill_row(ds, ds->inputs, ds->levels, x);
  // Clears what the previous point left, so statistics not computed for this one come out missing.
  vec_fill(kDot, &stats->residual, 18);

  if (b->predict_callback != nullptr && b->option_e == 0) {
    if (b->predict_callback(b, response, ds->inputs, ds->levels, x) != 0) {
      vec_fill(kDot, &stats->residual, 18);
      stats->predicted = kDot;
    }
    return;
  }
  if (!statistics) {
    const auto* given = static_cast<const PlotPairRecord*>(b->pair_record);
    const auto* estimates = given != nullptr ? static_cast<const double*>(given->pointer) : nullptr;
    // The record's value is added to the product of estimates and design row; without a record or
    // estimates the prediction is missing.
    stats->predicted = estimates != nullptr ? given->value + vec_dot(estimates, x, P) : kDot;
    return;
  }
  if (swept == nullptr || coef == nullptr) {
    stats->predicted = kDot;
    return;
  }
  // The estimate x'b and the variance factor x'Gx of the row, mapped onto
  // the crossproducts' columns when the fit keeps fewer of them.
  const double* row = x;
  if (ds->column_map != nullptr) {
    std::fill(mapped, mapped + columns, 0.0);
    for (int32_t c = 0; c < P; ++c) {
      // Map entries count from 1, and columns with 0 or less are dropped: map 1, 0, 2 with row 1,
      // 5, 7 gives 1, 7.
      if (ds->column_map[c] > 0) mapped[ds->column_map[c] - 1] += x[c];
    }
    row = mapped;
  }
  double estimate = 0;
  double factor = 0;
  diagnostic_row_kernel(cpu_use_avx(), row, columns, coef, swept, nonzero, &estimate, &factor);
  obs_stats_set_input(kObsInputPoint, stats, factor, 1.0, 1.0);
  obs_stats_set_input(kObsInputPrediction, stats, kDot, estimate, mse);
  obs_stats_compute(stats);
  // Set after the computation, so it holds whatever obs_stats_compute stored there.
  stats->weight = 0;
}

// Returns 0 when there is nothing to build, a negative code from the classification, or the status
// of publishing. The request bits must be complete before the requests are closed, and the model
// input must be set before the first point.
int32_t buildPhantomFit(PlotBuilder* b) {
  DesignState* ds = b->design_state;
  if (ds == nullptr || ds->model == nullptr) return 0;
  if (b->design == nullptr) {
    const int32_t cls = classify_fit_plot(b);
    if (cls < 0) return cls;
    if (b->design == nullptr) return 0;
  }
  FitPlotDesign* fd = b->design;
  if (fd->design_class < 0) return fd->design_class;
  if (b->alpha == 0) b->alpha = 0.05;
  // Statistics are computed here only when no pair record supplies estimates and option_d is off;
  // both kinds of limits are then requested whatever clm and cli say.
  const bool statistics = b->pair_record == nullptr && b->option_d == 0;
  const bool clm_shown = b->clm != 0 || statistics;
  const bool cli_shown = b->cli != 0 || statistics;
  // A filled slot 1 means the data object is already there; the end of this function fills that
  // slot.
  if (b->cell_object_count > 1 && b->cell_objects[1] != nullptr) return 0;
  if (fd->design_class == 4) return 0;

  ModelDescription* m = ds->model;
  const diag::Dims d = diag::dims_of(b);
  const int32_t r = diag::response_index(b);
  auto* x = static_cast<double*>(pool_alloc_zeroed(b->pool, 8 * int64_t{d.R + d.P + 1}));
  if (x == nullptr) engine_out_of_memory_without_context();
  ObsStatistics* stats = b->row_access->plot_obs_statistics(b);

  FitMatrices fm;
  double mse = 0;
  double error_df = 0;
  double rank = 0;
  if (statistics) {
    stats->request |= kFitRequest1;
    stats->request2 |= kFitRequest2;
    auto* cross = static_cast<const double*>(fit_matrix_get(ds, kFitCrossproducts));
    fm.columns = ds->crossprod.column_count;
    auto* basis = static_cast<const EstimabilityBasis*>(fit_matrix_get(ds, kFitBasis));
    // The rank is the number of nonzero entries among the first fm.columns values of the basis.
    for (int32_t i = 0; basis != nullptr && i < fm.columns; ++i) {
      rank += basis->swept[i] != 0 ? 1 : 0;
    }
    const double N = ds->observations_used;
    error_df = N - rank;
    auto* e = static_cast<const double*>(fit_matrix_get(ds, kFitResidualSscp, r));
    double sse = e != nullptr ? *e : 0;
    if (sse < kTinySum) sse = 0;
    // With 10 observations, rank 3 and sse 14, error_df is 7 and mse 2. Without error degrees of
    // freedom mse is 0, which avoids dividing by zero.
    mse = error_df > 0 ? sse / error_df : 0;
    if (fd->design_class == 0) {
      auto* t = static_cast<const double*>(fit_matrix_get(ds, kFitResponseSscp, r));
      double ss = t != nullptr ? *t : 0;
      if (ss < kTinySum) ss = 0;
      double corrected = ss;
      if (cross != nullptr && cross[0] > 0) {
        // The response's total stands in row P + r of the crossproducts
        // (design columns first, then the responses).
        const int64_t k = fm.columns + r;
        // The crossproducts are a packed lower triangle in which row k starts at k(k + 1)/2, and
        // column 0 is the intercept. With 3 columns and r = 0, k is 3 and the total is at index 6.
        const double mean = cross[k * (k + 1) / 2] / cross[0];
        // Removes the mean's share: ss 120, cross[0] 4 and mean 5 leave 120 - 100 = 20.
        corrected = ss - cross[0] * mean * mean;
      }
      const double model_ss = corrected > sse ? corrected - sse : 0;
      const OverallF f = overall_f_test(model_ss, mse, rank, error_df);
      fd->overall_f = f.f;
      fd->overall_p = f.p;
    } else {
      // The value -1 marks that no overall test was made, as distinct from a missing result of the
      // test.
      fd->overall_f = fd->overall_p = -1;
    }
    fm.swept = static_cast<const double*>(fit_matrix_get(ds, kFitSwept));
    fm.coef = static_cast<const double*>(fit_matrix_get(ds, kFitCoefficients, r));
  } else {
    fd->overall_f = fd->overall_p = -1;
  }
  if (cli_shown) {
    stats->request |= kPredictionRequest1;
    stats->request2 |= kLimitRequest2;
  }
  if (clm_shown) {
    stats->request |= kMeanRequest1;
    stats->request2 |= kLimitRequest2;
  }

  OutputObject* data = define_phantom_fit(b);
  int32_t status = 0;
  if (data != nullptr) {
    OutputObject* handle = nullptr;
    void* registration = diag::register_data(b, data, "Phantom.Fit", &handle);
    x[0] = 1;
    if (statistics) {
      obs_stats_set_input(kObsCloseRequests, stats, 0, 0, 0);
      double t = kDot;
      // Two-sided limits put half of alpha in each tail, so alpha 0.05 asks for the 0.975
      // quantile. Without error degrees of freedom, or if the quantile fails, t is missing.
      if (error_df <= 0 || prob_t_quantile(1 - b->alpha / 2, error_df, &t) != 0) t = kDot;
      obs_stats_set_input(kObsInputModel, stats, t, error_df, rank);
    }
    FitPass p{b, ds, m, fd, stats, x, statistics, mse, fm, data, {}, {}};
    // Sized for the larger of the mapped and the full column count, and at least 1 so that the
    // vectors are not empty.
    p.nonzero.resize(static_cast<size_t>(std::max({fm.columns, d.P, 1})));
    p.mapped.resize(p.nonzero.size());
    write_fit_rows(p, clm_shown, cli_shown);
    // The pass still holds this pointer, so no point may be predicted after the release.
    pool_free(b->pool, x);
    diag::close_data(data);
    status = diag::publish(b, registration);
    b->setters->set_cell_object(b, handle, 1);
  } else {
    pool_free(b->pool, x);
  }
  b->dynamics_count = 0;
  return status;
}
