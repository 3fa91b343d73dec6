// The diagnostics handler (handler slot 1), the surface placeholder (slot 3)
// and the observation statistics pass: one pass over the model's input data
// that writes, for every usable observation, its prediction, residual,
// leverage, RSTUDENT, Cook's D and limits into the observation data
// "PhantomObs", sorts it into outlier and leverage groups, and leaves the fit
// statistics of the model in the builder's second dynamics list.
#include <algorithm>
#include <cmath>
#include <vector>

#include "design/design.h"
#include "design/observation_pass.h"
#include "diagplots/diag_support.h"
#include "diagplots/fit_diagnostics.h"
#include "diagplots/fit_plot_handlers.h"
#include "effectplot/plot_builder.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/kernel/vector.h"
#include "host/missing.h"
#include "numeric/t_f_chisq.h"

namespace {

using diag::message;
using diag::text;

constexpr double kTinySum = 1.110223024625157e-16;
constexpr int32_t kPassReadStart = 66;
// Request bits of the pass: limits of the mean and of a prediction, the
// leverage, RSTUDENT and DFFITS.
constexpr uint8_t kPassRequest1 = 0xE8;
constexpr uint8_t kPassRequest2 = 0x34;

const double kDot = missing::ordinary();
bool absent(double x) { return missing::is_missing(x); }

// The computed statistics other than the weight and frequency inputs.
void clear_row_statistics(ObsStatistics* s) {
  s->observed = s->predicted = s->residual = s->leverage = s->lclm = s->uclm = s->lcl = s->ucl =
      s->press = s->cooksd = s->student = s->rstudent = kDot;
}

// The text of each classification variable of a side (role flag), at its
// current level, blank-separated, into `out` (width bytes). False when a
// level was not found (the text is then blank).
bool write_level_texts(const ModelDescription* m, const int32_t* roles, int32_t C,
                       const int32_t* levels, int32_t flag, char* out, int32_t width) {
  std::fill(out, out + width, ' ');
  int32_t pos = 0;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    if (roles[C + i] != flag) continue;
    const ModelVariable& v = m->class_vars[i];
    const int32_t level = levels[i];
    if (level < 0 || level >= v.level_count) {
      std::fill(out, out + width, ' ');
      return false;
    }
    const char* t = v.level_texts[level];
    const int32_t n = std::min(text_trimmed_length(t, v.format_width), width - pos);
    if (n > 0) std::copy(t, t + n, out + pos);
    pos += std::max(n, 0) + 1;
    if (pos >= width) break;
  }
  return true;
}

// Advances the level indices of a side as an odometer, the last variable
// fastest. False when the side is finished.
bool advance_levels(const ModelDescription* m, const int32_t* roles, int32_t C, int32_t* levels,
                    int32_t flag) {
  for (int32_t i = m->class_var_count - 1; i >= 0; --i) {
    if (roles[C + i] != flag) continue;
    if (++levels[i] < m->class_vars[i].level_count) return true;
    levels[i] = 0;
  }
  return false;
}

// The ID value, ID text or observation number into a label buffer.
void put_label(PhantomRowRecord* row, char* label, double obsnum) {
  if (row->first_width > 0 && row->first_type == kVarNumeric && row->id_row != nullptr) {
    std::memcpy(label, row->id_row, sizeof(double));
  } else if (row->first_width > 0 && row->id_row != nullptr) {
    std::memcpy(label, row->id_row, static_cast<size_t>(row->first_width));
  } else {
    std::memcpy(label, &obsnum, sizeof obsnum);
  }
}

// Missing for a numeric (or absent) first ID variable, blanks for a
// character one.
void clear_label(const PhantomRowRecord* row, char* label) {
  if (label == nullptr) return;
  if (row->first_width == 0 || row->first_type == kVarNumeric) {
    std::memcpy(label, &kDot, sizeof kDot);
  } else {
    std::fill(label, label + row->first_width, ' ');
  }
}

struct PassState {
  PlotBuilder* b;
  DesignState* ds;
  ModelDescription* m;
  diag::Dims d;
  PhantomRowRecord* row;
  ObsStatistics* stats;
  double* x;
  double obsnum = 0;
  bool leverage_groups = false;
};

void leverage_group_and_labels(PassState& p) {
  PlotBuilder* b = p.b;
  PhantomRowRecord* row = p.row;
  ObsStatistics* s = p.stats;
  int32_t g = !absent(s->rstudent) && std::fabs(s->rstudent) > row->rstudent_threshold ? 2 : 1;
  if (!absent(s->leverage) && s->leverage > row->leverage_threshold) g += 2;
  if (b->option_k != 0 && b->option_g == 0) {
    static constexpr int32_t kLabels[5] = {0, 0, kMsgDiagOutlier, kMsgDiagHighLeverage,
                                           kMsgDiagOutlierAndLeverage};
    row->leverage_group = g;
    row->leverage_group_label = g > 1 ? message(kLabels[g]) : nullptr;
  }
  if (b->option_m == 0) return;
  clear_label(row, row->cooksd_label);
  clear_label(row, row->leverage_label);
  if (g > 1) put_label(row, row->leverage_label, p.obsnum);
  if (!absent(s->cooksd) && s->cooksd > row->cooksd_threshold) {
    put_label(row, row->cooksd_label, p.obsnum);
  }
}

void write_completion(PassState& p, OutputObject* data) {
  PlotBuilder* b = p.b;
  FitPlotDesign* fd = b->design;
  PhantomRowRecord* row = p.row;
  std::fill(p.x, p.x + p.d.row_length(), kDot);
  clear_row_statistics(p.stats);
  p.obsnum = kDot;
  if (row->obsnum_values != nullptr) *row->obsnum_values = kDot;
  bool x_side = fd != nullptr && fd->x_text_width > 0;
  bool group_side = fd != nullptr && fd->sliceby_text_width > 0;
  const ModelDescription* m = p.m;
  if (x_side || group_side) std::fill(fd->levels, fd->levels + p.d.K, 0);
  if (fd != nullptr) {
    if (group_side) {
      std::fill(fd->sliceby_text, fd->sliceby_text + fd->sliceby_text_width, ' ');
      fd->sliceby_index = 0;
    } else {
      fd->sliceby_index = kNoGroupIndex;
    }
    if (x_side) std::fill(fd->x_text, fd->x_text + fd->x_text_width, ' ');
  }
  if (b->option_m != 0) {
    clear_label(row, row->id_row);
    clear_label(row, row->cooksd_label);
    clear_label(row, row->leverage_label);
  }
  int32_t state = 0;
  if (p.leverage_groups) {
    row->leverage_group = 1.0;
    row->leverage_group_label = nullptr;
    state = 1;
  }
  while (x_side || group_side || state != 0) {
    if (x_side) {
      write_level_texts(m, fd->roles, p.d.C, fd->levels, kRoleX, fd->x_text, fd->x_text_width);
    }
    if (group_side) {
      write_level_texts(m, fd->roles, p.d.C, fd->levels, kRoleGroup, fd->sliceby_text,
                        fd->sliceby_text_width);
      fd->sliceby_index += 1;
    }
    if (state != 0) {
      static constexpr int32_t kGroupLabels[4] = {0, kMsgDiagOutlier, kMsgDiagHighLeverage,
                                                  kMsgDiagOutlierAndLeverage};
      row->leverage_group = state + 1.0;
      row->leverage_group_label = message(kGroupLabels[state]);
      state = state == 3 ? 0 : state + 1;
    }
    diag::emit_row(data);
    if (state == 0) {
      row->leverage_group = 1.0;
      row->leverage_group_label = nullptr;
    }
    if (x_side) x_side = advance_levels(m, fd->roles, p.d.C, fd->levels, kRoleX);
    if (group_side) group_side = advance_levels(m, fd->roles, p.d.C, fd->levels, kRoleGroup);
  }
  p.obsnum = 0;
  if (row->obsnum_values != nullptr) *row->obsnum_values = 0;
}

// The observation's group index: 1 + sum of level(v) times the level counts
// of the later group variables; none when a level was not found.
int32_t group_index(const ModelDescription* m, const int32_t* roles, int32_t C,
                    const int32_t* levels) {
  int64_t index = 1;
  int64_t stride = 1;
  for (int32_t i = m->class_var_count - 1; i >= 0; --i) {
    if (roles[C + i] != kRoleGroup) continue;
    if (levels[i] < 0) return kNoGroupIndex;
    index += levels[i] * stride;
    stride *= m->class_vars[i].level_count;
  }
  return static_cast<int32_t>(index);
}

// The estimate x'b and the variance factor x'Gx of a design row, over its
// nonzero columns only (nonzero: room for p indices); G packed lower by rows.
[[gnu::always_inline]] inline void row_kernel_body(const double* x, int32_t p, const double* b,
                                                   const double* G, int32_t* nonzero,
                                                   double* estimate, double* factor) {
  int32_t nz = 0;
  for (int32_t c = 0; c < p; ++c) {
    if (x[c] != 0) nonzero[nz++] = c;
  }
  double e = 0;
  double f = 0;
  for (int32_t a = 0; a < nz; ++a) {
    const int64_t i = nonzero[a];
    const double xi = x[i];
    e += xi * b[i];
    const double* gi = G + i * (i + 1) / 2;
    double inner = 0;
    for (int32_t k = 0; k < a; ++k) inner += gi[nonzero[k]] * x[nonzero[k]];
    f += xi * (2 * inner + gi[i] * xi);
  }
  *estimate = e;
  *factor = f;
}

void row_kernel_generic(const double* x, int32_t p, const double* b, const double* G,
                        int32_t* nonzero, double* estimate, double* factor) {
  row_kernel_body(x, p, b, G, nonzero, estimate, factor);
}

__attribute__((target("avx"))) void row_kernel_avx(const double* x, int32_t p, const double* b,
                                                   const double* G, int32_t* nonzero,
                                                   double* estimate, double* factor) {
  row_kernel_body(x, p, b, G, nonzero, estimate, factor);
}

}  // namespace

void diagnostic_row_kernel(bool avx, const double* x, int32_t p, const double* b, const double* G,
                           int32_t* nonzero, double* estimate, double* factor) {
  (avx ? &row_kernel_avx : &row_kernel_generic)(x, p, b, G, nonzero, estimate, factor);
}

FitStatistics fit_statistics(double n, double p, double sse, double sst, double edf) {
  FitStatistics f{};
  const double q = sst > 0 ? sse / sst : kDot;
  const double sigma = sst > 0 && n > p ? q / (n - p) : 0;
  const double mse = edf > 0 && sse / edf >= 0 ? sse / edf : 0;
  const double L = n * std::log(sse / n);
  f.edf = edf;
  f.mse = mse;
  f.rsquare = sst > 0 && q <= 1 ? 1 - q : kDot;
  f.adjrsq = n > p && !absent(f.rsquare) ? 1 - (n - 1) * q / (n - p) : 0;
  f.aic = sse > 0 ? L + 2 * p : kDot;
  if (sse > 0 && !absent(q) && q > 0) {
    const double u = n * sigma / q;
    f.bic = L + 2 * (p + 2 - u) * u;
  } else {
    f.bic = kDot;
  }
  f.cp = sigma != 0 ? q / sigma - n + 2 * p : kDot;
  f.sp = n - 1 > p ? mse / (n - 1 - p) : kDot;
  f.gmsep = n - 1 > p ? (n + 1) * (n - 2) * f.sp / n : kDot;
  f.jp = n > p ? mse * (n + p) / n : kDot;
  f.pc = n > p && !absent(q) ? (n + p) * q / (n - p) : kDot;
  f.rmse = n > p ? std::sqrt(mse) : 0;
  f.sbc = sse > 0 ? L + p * std::log(n) : kDot;
  f.sigmafull = sigma;
  f.sst = sst;
  return f;
}

void write_completion_rows(PlotBuilder* b, OutputObject** data) {
  if (data == nullptr || *data == nullptr || b->diag_inputs == nullptr ||
      b->diag_inputs->x_values == nullptr || b->design_state == nullptr) {
    return;
  }
  PassState p{b,
              b->design_state,
              b->design_state->model,
              diag::dims_of(b),
              b->diag_inputs,
              b->row_access->plot_obs_statistics(b),
              b->diag_inputs->x_values};
  p.leverage_groups = b->option_k != 0 && b->option_g == 0 && b->given_fit == 0;
  write_completion(p, *data);
}

namespace {

// The state of one observation statistics pass.
struct PhantomPass {
  PhantomPass(PlotBuilder* builder, int32_t response, DesignState* design, ModelDescription* model,
              bool with_texts, const diag::Dims& dims, double* row, ObsStatistics* statistics)
      : b(builder),
        r(response),
        ds(design),
        m(model),
        texts(with_texts),
        d(dims),
        x(row),
        stats(statistics) {}

  PlotBuilder* b;
  int32_t r;  // the response
  DesignState* ds;
  ModelDescription* m;
  bool texts;
  diag::Dims d;
  double* x;
  ObsStatistics* stats;
  // A given fit: its coefficients and intercept; computed when none is given.
  const double* given_b = nullptr;
  double given_a0 = 0;
  bool computed = true;
  // The fit's sums and matrices, when the pass computes the fit.
  double sse = 0, mse = 0, sst = 0, edf = 0, p = 0;
  const double* G = nullptr;
  const double* coef = nullptr;
  int32_t Pc = 0;
  double n = 0;  // the observations of the fit
  // The observation number the data's Observation column reads: the
  // builder's, since later rows of the same data (the range padding) read it
  // after the pass has returned.
  double* obsnum_cell = nullptr;
  OutputObject* data = nullptr;
  PhantomRowRecord* row = nullptr;
  FitPlotDesign* fd = nullptr;
  OutputObject* handle = nullptr;
  void* registration = nullptr;
  double weight = 1.0;
  // What the observation loop keeps.
  bool has_freq = false;
  bool contour_texts = false;
  double min_residual = 1.7976931348623157e308, max_residual = -1.7976931348623157e308;
  double min_observed = 1.7976931348623157e308, max_observed = -1.7976931348623157e308;
  double total_freq = 0;
  int64_t used = 0;
  std::vector<int32_t> nonzero;
  std::vector<double> mapped;
};

// The given fit of the prediction record, or the sums and matrices of the
// fit the pass computes from: the corrected total, the rank, the error sums
// and the swept crossproducts with the coefficients.
void take_fit(PhantomPass& f) {
  const auto* prediction = static_cast<const PlotPairRecord*>(f.b->pair_record);
  f.given_b = prediction != nullptr ? static_cast<const double*>(prediction->pointer) : nullptr;
  f.given_a0 = prediction != nullptr ? prediction->value : 0;
  f.computed = prediction == nullptr;
  f.Pc = f.d.P;
  if (f.computed) {
    DesignState* ds = f.ds;
    // Corrected total: the uncorrected sum of squares less the weighted
    // mean's share; the response's sum stands in row Pc + r of the
    // crossproducts (design columns first, then the responses).
    auto* c = static_cast<double*>(fit_matrix_get(ds, kFitCrossproducts));
    f.Pc = ds->crossprod.column_count;
    auto* t = static_cast<double*>(fit_matrix_get(ds, kFitResponseSscp, f.r));
    double total = t != nullptr ? *t : 0;
    if (total < kTinySum) total = 0;
    if (c != nullptr && c[0] > 0) {
      const int64_t k = f.Pc + f.r;
      const double mean = c[k * (k + 1) / 2] / c[0];
      f.sst = total - c[0] * mean * mean;
    }
    auto* basis = static_cast<EstimabilityBasis*>(fit_matrix_get(ds, kFitBasis));
    int32_t rank = 0;
    for (int32_t i = 0; basis != nullptr && i < f.Pc; ++i) rank += basis->swept[i] != 0 ? 1 : 0;
    f.p = rank;
    f.edf = ds->observations_used - rank;
    auto* e = static_cast<double*>(fit_matrix_get(ds, kFitResidualSscp, f.r));
    f.sse = e != nullptr ? *e : 0;
    if (f.sse < kTinySum) f.sse = 0;
    f.mse = f.edf > 0 && f.sse / f.edf >= 0 ? f.sse / f.edf : 0;
    f.G = static_cast<const double*>(fit_matrix_get(ds, kFitSwept));
    f.coef = static_cast<const double*>(fit_matrix_get(ds, kFitCoefficients, f.r));
    f.stats->request |= kPassRequest1;
    f.stats->request2 |= kPassRequest2;
  } else {
    f.b->given_fit = 1;
  }
  // The observations of the fit, counted when its crossproducts were formed.
  f.n = f.ds->observations_used;
}

// The observation data, registered, the input data set opened for reading,
// the quantile of the limits and the thresholds of the groups and labels.
// False when the data could not be defined.
bool open_data(PhantomPass& f) {
  PlotBuilder* b = f.b;
  b->setters->set_diag_column(b, "x", f.x);
  f.obsnum_cell = static_cast<double*>(diag::builder_zeroed(b, 8));
  if (f.obsnum_cell == nullptr) return false;
  b->setters->set_diag_column(b, "obsnum", f.obsnum_cell);
  f.data = define_phantom_obs(b);
  if (f.data == nullptr) return false;
  if (b->design == nullptr) f.texts = false;
  f.row = b->diag_inputs;
  f.fd = b->design;

  f.registration = diag::register_data(b, f.data, "Phantom.Diagnostics", &f.handle);
  f.x[0] = 1.0;
  HostDataSet* input = f.ds->source != nullptr ? f.ds->source->data_set : nullptr;
  if (input != nullptr) wqDataSetReadStart(input, kPassReadStart);

  ObsStatistics* stats = f.stats;
  if (f.computed) {
    obs_stats_set_input(kObsCloseRequests, stats, 0, 0, 0);
    double t = kDot;
    // Without error degrees of freedom there is no quantile: the limits
    // stay missing.
    if (f.edf <= 0 || prob_t_quantile(1 - b->alpha / 2, f.edf, &t) != 0) t = kDot;
    obs_stats_set_input(kObsInputModel, stats, t, f.edf, f.p);
  }
  if (f.row->leverage_threshold == 0) {
    b->setters->set_threshold(b, "LeverageCutoff", 2 * stats->rank / f.n);
  }
  if (f.row->rstudent_threshold == 0) b->setters->set_threshold(b, "RstudentCutoff", 2);
  if (f.row->cooksd_threshold == 0) b->setters->set_threshold(b, "CooksDCutoff", 4 / f.n);
  return true;
}

// The design row of the observation, its continuous values first put on the
// builder's own scale when it has one.
void fill_design_row(PhantomPass& f) {
  PlotBuilder* b = f.b;
  DesignState* ds = f.ds;
  if (b->option_o != 0 && f.d.C > 0) {
    for (int32_t i = 0; i < f.d.C; ++i) {
      const double scale = b->option_value_b[i];
      ds->inputs[i] = scale > 0 ? (ds->inputs[i] - b->option_value_a[i]) / scale : 0;
    }
    for (int32_t e = 0; e < f.d.E; ++e) {
      double product = 1.0;
      const ModelEffect& eff = f.m->effects[e];
      for (int32_t i = 0; i < eff.cont_member_count; ++i)
        product *= ds->inputs[eff.cont_members[i]];
      f.m->effect_state[e].product = product;
    }
  }
  design_fill_row(ds, ds->inputs, ds->levels, f.x);
}

// The observation's prediction: by the caller's callback, by the given fit,
// or computed with its leverage, limits, RSTUDENT and Cook's D.
void predict_observation(PhantomPass& f, PassState& ps, double observed, double freq) {
  PlotBuilder* b = f.b;
  ObsStatistics* stats = f.stats;
  double* x = f.x;
  if (!f.computed || b->predict_callback != nullptr) {
    // A given fit computes nothing from them, but the observation's row
    // shows its weight and is written as often as its frequency says.
    stats->weight = f.weight;
    stats->in_fit = f.has_freq ? freq : 1.0;
  }
  if (b->predict_callback != nullptr) {
    stats->observed = observed;
    if (b->predict_callback(b, f.r, f.ds->inputs, f.ds->levels, x) != 0) stats->predicted = kDot;
    stats->residual =
        absent(observed) || absent(stats->predicted) ? kDot : observed - stats->predicted;
  } else if (!f.computed) {
    stats->observed = observed;
    stats->predicted = f.given_b != nullptr ? vec_dot(f.given_b, x, f.d.P) + f.given_a0 : kDot;
    stats->residual =
        absent(observed) || absent(stats->predicted) ? kDot : observed - stats->predicted;
  } else if (f.G == nullptr || f.coef == nullptr) {
    // The fit's matrices could not be formed: no prediction.
    stats->observed = observed;
    stats->predicted = kDot;
  } else {
    // The estimate and the variance factor x'Gx over the row's nonzero
    // columns only.
    const double* row_x = x;
    if (f.ds->column_map != nullptr) {
      std::fill(f.mapped.begin(), f.mapped.end(), 0.0);
      for (int32_t c = 0; c < f.d.P; ++c) {
        if (f.ds->column_map[c] > 0) {
          f.mapped[static_cast<size_t>(f.ds->column_map[c] - 1)] += x[c];
        }
      }
      row_x = f.mapped.data();
    }
    double estimate = 0;
    double factor = 0;
    diagnostic_row_kernel(cpu_use_avx(), row_x, f.Pc, f.coef, f.G, f.nonzero.data(), &estimate,
                          &factor);
    obs_stats_set_input(kObsInputPoint, stats, factor, f.weight, f.has_freq ? freq : 1.0);
    obs_stats_set_input(kObsInputPrediction, stats, observed, estimate, f.mse);
    // A zero weight computes no leverage or limits; the column still
    // shows the weight.
    if (f.weight == 0) stats->weight = kDot;
    obs_stats_compute(stats);
    stats->weight = f.weight;
    leverage_group_and_labels(ps);
  }
}

// The observation's X and group texts and group index, and the ranges of
// the residuals and observed values a contour plot keeps.
void observation_texts(PhantomPass& f) {
  FitPlotDesign* fd = f.fd;
  const ObsStatistics* stats = f.stats;
  if (f.contour_texts) {
    if (!absent(stats->residual)) {
      f.min_residual = std::min(f.min_residual, stats->residual);
      f.max_residual = std::max(f.max_residual, stats->residual);
    }
    if (!absent(stats->observed)) {
      f.min_observed = std::min(f.min_observed, stats->observed);
      f.max_observed = std::max(f.max_observed, stats->observed);
    }
  }
  if (fd->x_text_width > 0) {
    write_level_texts(f.m, fd->roles, f.d.C, f.ds->levels, kRoleX, fd->x_text, fd->x_text_width);
  }
  if (fd->sliceby_text_width > 0) {
    write_level_texts(f.m, fd->roles, f.d.C, f.ds->levels, kRoleGroup, fd->sliceby_text,
                      fd->sliceby_text_width);
    fd->sliceby_index = group_index(f.m, fd->roles, f.d.C, f.ds->levels);
  }
}

// The raw continuous values after the role values; with the builder's
// option, the single-variable columns and the raw values back on the data's
// scale.
void raw_values(PhantomPass& f) {
  PlotBuilder* b = f.b;
  const ModelDescription* m = f.m;
  double* x = f.x;
  double* raw = x + f.d.P + f.d.R + 1;
  std::copy(f.ds->inputs, f.ds->inputs + f.d.C, raw);
  if (b->option_n != 0) {
    auto unscale = [&](int32_t i, double& v) {
      const bool own = b->option_o != 0;
      const double scale = own ? b->option_value_b[i] : m->cont_vars[i].scale;
      const double centre = own ? b->option_value_a[i] : m->cont_vars[i].centre;
      if (scale != 0) v = v * scale + centre;
    };
    for (int32_t e = 0; e < f.d.E; ++e) {
      const ModelEffect& eff = m->effects[e];
      if (eff.cont_member_count == 1 && eff.class_count == 0) {
        unscale(eff.cont_members[0], x[eff.first_column]);
      }
    }
    for (int32_t i = 0; i < f.d.C; ++i) unscale(i, raw[i]);
  }
}

// The observation's row, written as often as its frequency says (the
// repeats of a box plot without observation number and ID), and the total
// frequency.
void write_observation(PhantomPass& f, double freq) {
  diag::emit_row(f.data);
  if (f.has_freq) {
    const double F = f.computed ? (f.has_freq ? freq : 1.0) : f.stats->in_fit;
    if (!absent(F) && F > 1) {
      const bool box = f.fd != nullptr && f.fd->design_class == 4;
      const double kept = *f.obsnum_cell;
      if (box) {
        *f.obsnum_cell = kDot;
        if (f.b->id_count > 0) clear_label(f.row, f.row->id_row);
      }
      for (double written = 1; F > written; written += 1) diag::emit_row(f.data);
      *f.obsnum_cell = kept;
    }
    if (!absent(F)) f.total_freq += F;
  } else {
    f.total_freq += 1;
  }
}

// One pass over the observations of the model's input data.
void observation_loop(PhantomPass& f, PassState& ps) {
  PlotBuilder* b = f.b;
  DesignState* ds = f.ds;
  ObsStatistics* stats = f.stats;
  const uint32_t skip =
      b->option_e == 0
          ? (kObsWeightUnusable | kObsNoDesignRow | kObsResponseUnusable | kObsUnmatchedClass)
          : (kObsWeightUnusable | kObsUnmatchedClass);
  f.has_freq = ds->freq_var != nullptr;
  f.contour_texts = f.texts && f.fd != nullptr && f.fd->design_class == 1;
  f.nonzero.assign(static_cast<size_t>(std::max(f.Pc, 1)), 0);
  f.mapped.assign(static_cast<size_t>(std::max(f.Pc, 1)), 0.0);
  double* values = f.x + f.d.P + 1;  // the role values

  design_data_restart(ds);
  while (design_data_next(ds) != 0) {
    *f.obsnum_cell += 1;
    ps.obsnum = *f.obsnum_cell;
    double freq = 1.0;
    const uint32_t flags =
        design_fetch_observation(ds, values, &f.weight, f.has_freq ? &freq : nullptr);
    if ((flags & skip) != 0) continue;
    ++f.used;
    if (b->option_e == 0) fill_design_row(f);
    if (b->option_m != 0 || b->id_count > 0) plot_fetch_id_values(b);
    vec_fill(kDot, &stats->residual, 18);
    predict_observation(f, ps, values[f.r], freq);
    if (f.texts && f.fd != nullptr) observation_texts(f);
    raw_values(f);
    write_observation(f, freq);
    // The weight stays with the row until it is written.
    stats->weight = 0;
  }
}

// The closing row of a mirrored contour plot and the observed range, the
// data closed and published, and the fit statistics in the builder's second
// dynamics list. The pass's status.
int32_t close_pass(PhantomPass& f) {
  PlotBuilder* b = f.b;
  ObsStatistics* stats = f.stats;
  if (f.contour_texts) {
    std::fill(f.x, f.x + f.d.row_length(), kDot);
    vec_fill(kDot, &stats->residual, 18);
    stats->observed = stats->predicted = kDot;
    const bool mirror = b->contour_display == 2 || b->contour_display == 4;
    if (mirror && f.max_residual >= f.min_residual) {
      stats->residual = f.max_residual > -f.min_residual ? -f.max_residual : -f.min_residual;
      diag::emit_row(f.data);
    }
    f.fd->observed_min = f.min_observed;
    f.fd->observed_max = f.max_observed;
  }
  diag::close_data(f.data);
  const int32_t status = diag::publish(b, f.registration);
  b->setters->set_cell_object(b, f.handle, 0);

  // A given fit forms no crossproducts, which count the observations of the
  // fit: its observations are those the pass used.
  const double n_obs = f.computed ? f.n : static_cast<double>(f.used);
  plot_numdyn_add(b, text("_NOBS"), n_obs);
  plot_numdyn_add(b, text("_SHOWTOTFREQ"), f.has_freq ? 1 : 0);
  plot_numdyn_add(b, text("_TOTFREQ"), f.has_freq ? f.total_freq : n_obs);
  plot_numdyn_add(b, text("_NPARM"), stats->rank);
  plot_numdyn_add(b, text("_ALPHA"), b->alpha);
  if (f.computed) {
    const FitStatistics fs = fit_statistics(f.n, f.p, f.sse, f.sst, f.edf);
    const double* v = &fs.edf;
    for (int32_t i = 0; i < 15; ++i) plot_numdyn_add(b, text(kFitStatisticNames[i]), v[i]);
  }
  if (f.used == 0) return -1;
  b->dynamics_count = 0;
  return status;
}

}  // namespace

int32_t build_phantom_diagnostics(PlotBuilder* b) {
  const int32_t r = diag::response_index(b);
  DesignState* ds = b->design_state;
  ModelDescription* m = ds != nullptr ? ds->model : nullptr;
  const bool texts = b->option_f == 0 && m != nullptr;
  if (b->alpha == 0) b->alpha = 0.05;
  if (b->cell_object_count > 0 && b->cell_objects[0] != nullptr) {
    b->dynamics_count = 0;
    return 0;
  }
  // The pass needs the model bound to its data.
  if (m == nullptr) return -1;
  const diag::Dims d = diag::dims_of(b);
  auto* x = static_cast<double*>(diag::builder_zeroed(b, 8 * static_cast<int64_t>(d.row_length())));
  PhantomPass f{b, r, ds, m, texts, d, x, b->row_access->plot_obs_statistics(b)};
  take_fit(f);
  if (!open_data(f)) return -1;

  PassState ps{b, ds, m, d, f.row, f.stats, x};
  ps.leverage_groups = b->option_k != 0 && b->option_g == 0 && f.computed;
  if ((f.fd != nullptr && (f.fd->x_text_width > 0 || f.fd->sliceby_text_width > 0)) ||
      ps.leverage_groups) {
    write_completion(ps, f.data);
  }
  *f.obsnum_cell = 0;
  observation_loop(f, ps);
  return close_pass(f);
}

void plot_run_diagnostics(PlotBuilder* b) {
  const DesignState* ds = b->design_state;
  const bool residuals = ds != nullptr && ds->model != nullptr && b->option_i == 0 &&
                         (ds->model->cont_var_count < 3 || b->option_b != 0 || b->option_c != 0);
  const bool no_panel = b->option_g != 0;
  if (b->cell_object_count == 0 || b->cell_objects[0] == nullptr) {
    if (build_phantom_diagnostics(b) != 0) return;
  }
  if (!no_panel) diagnostics_panel(b);
  if (residuals) residual_plots(b);
}

void plot_run_surface(PlotBuilder* b) {
  if (b->graph_name == nullptr) b->setters->set_graph_name(b, text("Surface"));
  if (b->graph_title == nullptr) b->setters->set_graph_title(b, text("Surface Plot"));
  wqLogPrintf("Not Enabled Yet");
}
