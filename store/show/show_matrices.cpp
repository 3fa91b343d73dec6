// The matrix tables of SHOW: the crossproduct matrix and the matrices derived
// from it (XpX, XpXI, Hermite, Hessian, XpXChol), and the covariance and
// correlation matrices of the estimates. Rows are labelled like the
// parameter table; the intercepts of a model fitted with separate intercepts
// are left out.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/fit/cache/fit_matrix_cache.h"
#include "engine/kernel/cpu.h"
#include "engine/output/item_set.h"
#include "engine/statements/row_labels.h"
#include "host/missing.h"
#include "host/services.h"
#include "store/show/show_internal.h"

namespace {

double packed(const double* v, int32_t r, int32_t c) {
  if (c > r) std::swap(r, c);
  return v[static_cast<int64_t>(r) * (r + 1) / 2 + c];
}

struct MatrixKind {
  int32_t code;
  const char* name;
  int32_t label;
  int32_t flag;
  int32_t note;
  bool xpx;  // order column_count, no VarID column
};

constexpr MatrixKind kMatrices[] = {
    {kShowCodeXpX, "XpX", kMsgShowXpX, 0, kMsgShowNoXpX, true},
    {kShowCodeXpXI, "XpXI", kMsgShowXpXI, 11, kMsgShowNoXpXI, true},
    {kShowCodeHermite, "Hermite", kMsgShowHermite, 3, kMsgShowNoHermite, false},
    {kShowCodeHessian, "Hessian", kMsgShowHessian, 13, kMsgShowNoHessian, false},
    {kShowCodeXpXChol, "XpXChol", kMsgShowXpXChol, 14, kMsgShowNoXpXChol, false},
};

// The matrix of a member code as the analysis state holds it; the Hermite
// matrix is that of the estimability basis.
const double* matrix_of(const AnalysisState* as, int32_t code) {
  switch (code) {
    case kShowCodeXpX:
      return as->xpx;
    case kShowCodeXpXI:
      return as->xpxi;
    case kShowCodeHermite:
      return as->estimability != nullptr ? as->estimability->hermite : nullptr;
    case kShowCodeHessian:
      return as->hessian;
    case kShowCodeXpXChol:
      return as->xpx_chol;
    default:
      return nullptr;
  }
}

// The common layout: label columns, the Row column and one column per matrix
// column that is not an intercept position.
void define_columns(EngineContext* ctx, ShowWork* w, int32_t n, bool xpx, bool varid, int32_t* row,
                    const char* word) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  show_detail::add_label_columns(ctx, w, varid);
  const auto width = static_cast<int32_t>(std::floor(std::log10(as->parm_count + 1.0))) + 1;
  outtab_add_count_column(t, row, kMsgShowRow, "Row", width);
  int32_t k = 0;
  for (int32_t c = 0; c < n; ++c) {
    if (show_detail::intercept_position(ctx, as, c, xpx)) continue;
    ++k;
    char name[32];
    std::memset(name, ' ', sizeof(name));
    const int32_t name_length = wqTextFormat(name, sizeof(name), "Col%d", k);
    name[std::clamp(name_length, 0, 31)] = '\0';
    char header[256];
    const int32_t h = show_detail::parm_header(as, c, name, header, sizeof(header));
    outtab_add_double_column_templated(t, &w->row_values[c], header, h, 0, h, name, "Col");
  }
  outtab_end_columns(t);
  show_detail::set_template(ctx, word);
}

// Row labels of the tables of order parm_count; p is the running parameter
// index of the label walk.
struct RowLabeler {
  AnalysisState* as;
  const ModelDescription* md = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0;
  int32_t columns = 0;
  int32_t p = 0;

  void next(int32_t index) { param_row_next(as, index, &md, &effect, &column, &columns); }
  void label(int32_t r) {
    const int32_t c0 = std::max(1, as->response_levels - 1);
    const int32_t rv = as->response_var;
    if (as->response_kind == kResponseCumulative) {
      if (r == 0) {
        next(p++);
        row_set_class_value(as, rv, 0);
      } else if (r < c0) {
        row_set_class_value(as, rv, r);
      } else {
        next(p++);
        row_set_class_value(as, rv, -1);
      }
    } else if (as->response_kind == kResponseGeneralizedLogit) {
      const int32_t k = r % c0;
      if (k == 0) next(p++);
      row_set_class_value(as, rv, k);
    } else {
      next(r);
    }
  }
};

}  // namespace

int32_t show_matrix_table(EngineContext* ctx, ShowWork* w, int32_t code) {
  AnalysisState* as = ctx->analysis;
  show_quantity_ensure(ctx, code, w->data_flag);
  const MatrixKind* kind = nullptr;
  for (const MatrixKind& m : kMatrices) {
    if (m.code == code) kind = &m;
  }
  const int32_t missing_status = w->all != 0 ? 0 : kShowMissing;
  if (kind == nullptr) return missing_status;
  const double* m = matrix_of(as, code);
  const ModelDescription* md = as->model_description;
  if (as->available == nullptr || as->available[kind->flag] == 0 || m == nullptr || md == nullptr) {
    if (ctx->model->in_store != nullptr && w->all == 0) {
      show_detail::note_with_store(ctx, kind->note);
    }
    return missing_status;
  }
  const int32_t n = kind->xpx ? md->column_count : as->parm_count;
  OutputTable* t = as->out_table;
  outtab_define(t, nullptr, nullptr, kind->label, kind->name, 0);
  int32_t row = 0;
  define_columns(ctx, w, n, kind->xpx, !kind->xpx, &row, "XpX");
  RowLabeler labels{as};
  for (int32_t r = 0; r < n; ++r) {
    if (kind->xpx) {
      labels.next(r);
    } else {
      labels.label(r);
    }
    for (int32_t c = 0; c < n; ++c) {
      double x;
      if (code == kShowCodeHermite) {
        x = m[static_cast<int64_t>(r) * n + c];
      } else if (code == kShowCodeXpXChol) {
        // Row r of L': zeros left of the diagonal, then L(c, r).
        x = c < r ? 0.0 : packed(m, c, r);
      } else {
        x = packed(m, r, c);
      }
      w->row_values[c] = x;
    }
    if (show_detail::intercept_position(ctx, as, r, kind->xpx)) continue;
    ++row;
    outtab_emit_row(t);
  }
  outtab_close(t);
  return 0;
}

namespace show_detail {

void corr_row_generic(double* values, const double* d, int32_t n, int32_t r, double tol) {
  if (missing::is_missing(d[r])) {
    for (int32_t c = 0; c < n; ++c) values[c] = missing::ordinary();
    return;
  }
  // A parameter of variance 0 (aliased, or below the tolerance) has no
  // correlation with itself: "." on the diagonal, 0 elsewhere in its row.
  if (d[r] == 0.0) {
    for (int32_t c = 0; c < n; ++c) values[c] = c == r ? missing::ordinary() : 0.0;
    return;
  }
  for (int32_t c = 0; c < n; ++c) {
    if (missing::is_missing(d[c])) {
      values[c] = missing::ordinary();
    } else if (c == r) {
      values[c] = 1.0;
    } else {
      const double s = std::sqrt(d[r] * d[c]);
      values[c] = s > tol ? values[c] / s : 0.0;
    }
  }
}

// Four columns at a time: sqrt and division are exact to the last bit in
// both builds, so the results are the same; the missing variances and the
// diagonal are set afterwards, as in the generic build.
__attribute__((target("avx"))) void corr_row_avx(double* values, const double* d, int32_t n,
                                                 int32_t r, double tol) {
  if (missing::is_missing(d[r]) || d[r] == 0.0) {
    corr_row_generic(values, d, n, r, tol);
    return;
  }
  const __m256d dr = _mm256_set1_pd(d[r]);
  const __m256d vtol = _mm256_set1_pd(tol);
  const __m256d zero = _mm256_setzero_pd();
  int32_t c = 0;
  for (; c + 4 <= n; c += 4) {
    const __m256d s = _mm256_sqrt_pd(_mm256_mul_pd(dr, _mm256_loadu_pd(d + c)));
    const __m256d q = _mm256_div_pd(_mm256_loadu_pd(values + c), s);
    const __m256d keep = _mm256_cmp_pd(s, vtol, _CMP_GT_OQ);
    _mm256_storeu_pd(values + c, _mm256_blendv_pd(zero, q, keep));
  }
  for (; c < n; ++c) {
    const double s = std::sqrt(d[r] * d[c]);
    values[c] = s > tol ? values[c] / s : 0.0;
  }
  for (int32_t k = 0; k < n; ++k) {
    if (missing::is_missing(d[k])) values[k] = missing::ordinary();
  }
  values[r] = 1.0;
}

void corr_row(double* values, const double* d, int32_t n, int32_t r, double tol) {
  if (cpu_use_avx()) {
    corr_row_avx(values, d, n, r, tol);
  } else {
    corr_row_generic(values, d, n, r, tol);
  }
}

}  // namespace show_detail

int32_t show_cov_corr(EngineContext* ctx, ShowWork* w, int32_t which) {
  AnalysisState* as = ctx->analysis;
  FittedModel* model = ctx->model;
  const double tol = model->tolerances[kTolSingular];
  const int32_t missing_status = w->all != 0 ? 0 : kShowMissing;
  if (show_quantity_ensure(ctx, kShowCodeCovariance, w->data_flag) != 0 ||
      as->covariance == nullptr || as->model_description == nullptr) {
    if (model->in_store != nullptr && w->all == 0) {
      show_detail::note_with_store(ctx, which == 1 ? kMsgShowNoCov : kMsgShowNoCorr);
      ctx->worst_status = std::max(ctx->worst_status, 4);
    }
    return missing_status;
  }
  const bool sampled = model->sample_fetch != nullptr;
  OutputTable* t = as->out_table;
  if (which == 1) {
    outtab_define(t, nullptr, nullptr, sampled ? kMsgShowCovSamples : kMsgShowCov, "Cov", 0);
  } else {
    outtab_define(t, nullptr, nullptr, sampled ? kMsgShowCorrSamples : kMsgShowCorr, "Corr", 0);
  }
  const int32_t n = as->parm_count;
  int32_t row = 0;
  define_columns(ctx, w, n, false, true, &row, "Cov");
  const double* v = as->covariance;
  const int32_t c0 = std::max(1, as->response_levels - 1);
  const bool diffs = ctx->intercept_differences != 0;
  auto is_diff = [&](int32_t k) { return diffs && k >= 1 && k < c0; };
  double* d = w->row_values + n;
  if (which == 0) {
    for (int32_t k = 0; k < n; ++k) {
      d[k] = packed(v, k, k);
      if (is_diff(k)) d[k] = packed(v, k, k) - 2.0 * packed(v, k, 0) + packed(v, 0, 0);
      if (!missing::is_missing(d[k]) && d[k] < tol) d[k] = 0.0;
      if (as->cov_scale_missing != 0) d[k] = missing::ordinary();
    }
  }
  RowLabeler labels{as};
  for (int32_t r = 0; r < n; ++r) {
    labels.label(r);
    for (int32_t c = 0; c < n; ++c) {
      double x = packed(v, r, c);
      if (is_diff(r)) x -= packed(v, 0, c);
      if (is_diff(c)) x -= packed(v, r, 0);
      if (is_diff(r) && is_diff(c)) x += packed(v, 0, 0);
      if (std::fabs(x) < tol) x = 0.0;
      if (as->cov_scale_missing != 0) x = missing::ordinary();
      w->row_values[c] = x;
    }
    if (which == 0) show_detail::corr_row(w->row_values, d, n, r, tol);
    if (show_detail::intercept_position(ctx, as, r, false)) continue;
    ++row;
    outtab_emit_row(t);
  }
  outtab_close(t);
  return 0;
}
