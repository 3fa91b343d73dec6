// Satterthwaite and Kenward-Roger denominator degrees of freedom.
#include "inference/inference_df.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/missing.h"
#include "inference/inference_values.h"
#include "numeric/eigen.h"
#include "numeric/packed_products.h"

namespace {

// Eigenvalues of L V L' at most this size count as 0.
constexpr double kZeroEigenvalue = 1.110223024625157e-12;
// The value of rho that stands for an infinite one.
constexpr double kHugeRho = 1e20;

int64_t packed_count(int64_t n) { return n * (n + 1) / 2; }

bool has_df_data(const InferenceRecord* r) {
  return r->kr_w != nullptr && r->kr_first_der != nullptr && r->kr_cov_param_count > 0 &&
         r->param_count > 0 && r->kr_packed_size == packed_count(r->param_count);
}

// v(x) = g' W g with g_k = x' G_k x; g goes to the m-vector g.
double variance_of_variance(const InferenceRecord* r, const double* x, double* g) {
  const int32_t m = r->kr_cov_param_count;
  for (int32_t k = 0; k < m; ++k) {
    g[k] = packed_quad_form(x, r->kr_first_der[k], r->param_count, 1);
  }
  return packed_quad_form(g, r->kr_w, m, 1);
}

// The clamp of a computed df: 0 (and a df that is not a number) stays the
// degenerate 0; above df_max it is df_max; otherwise below 1 it is 1.
double clamp_df(double df, double df_max) {
  if (std::isnan(df) || df == 0.0) return 0.0;
  if (!missing::is_missing(df_max) && df > df_max) return df_max;
  return df < 1.0 ? 1.0 : df;
}

// The m-vector of the common step: the record's kr_work_vec, or scratch.
double* m_vector(const InferenceRecord* r, std::vector<double>& scratch) {
  if (r->kr_work_vec != nullptr) return r->kr_work_vec;
  scratch.assign(static_cast<size_t>(r->kr_cov_param_count), 0.0);
  return scratch.data();
}

}  // namespace

double infer_df_satterthwaite(const InferenceRecord* r) {
  const int32_t q = r->row_count;
  const int32_t p = r->param_count;
  if (!has_df_data(r) || q < 1 || r->l_rows == nullptr || r->variance_packed == nullptr) {
    return 0.0;
  }
  std::vector<double> g_scratch;
  double* g = m_vector(r, g_scratch);
  double df = 0.0;
  if (q == 1) {
    const double v = variance_of_variance(r, r->l_rows, g);
    const double c = r->variance_packed[0];
    df = v == 0.0 ? 0.0 : 2.0 * c * c / v;
    return clamp_df(df, r->df_max);
  }
  // One block: the packed copy of C, the eigenvalues, the eigenvectors (row
  // i the vector of eigenvalue i) and the transformed rows with the eigen
  // work (q x max(9, p) values).
  const int64_t packed = packed_count(q);
  const int64_t wide = static_cast<int64_t>(q) * std::max(9, p);
  std::vector<double> block(static_cast<size_t>(packed + q + int64_t{q} * q + wide), 0.0);
  double* c = block.data();
  double* lambda = c + packed;
  double* vectors = lambda + q;
  double* work = vectors + int64_t{q} * q;
  std::memcpy(c, r->variance_packed, sizeof(double) * static_cast<size_t>(packed));
  if (packed_eigen(q, c, lambda, q, vectors, work) >= kEigenDependentCluster) return 0.0;
  int32_t rank = 0;
  for (int32_t i = 0; i < q; ++i) {
    if (std::fabs(lambda[i]) <= kZeroEigenvalue) {
      lambda[i] = 0.0;
    } else {
      ++rank;
    }
  }
  double e = 0.0;
  double* u = work;  // p values
  for (int32_t i = 0; i < q; ++i) {
    mat_multiply(vectors + int64_t{i} * q, r->l_rows, u, 1, q, p);
    const double v = variance_of_variance(r, u, g);
    const double nu = v == 0.0 ? 0.0 : 2.0 * lambda[i] * lambda[i] / v;
    if (nu - 2.0 >= r->tolerance) e += nu / (nu - 2.0);
  }
  df = e > rank ? 2.0 * e / (e - rank) : 0.0;
  return clamp_df(df, r->df_max);
}

double infer_df_kenward_roger(InferenceRecord* r) {
  r->f_scale = 0.0;
  const int32_t q = r->row_count;
  const int32_t p = r->param_count;
  const int32_t m = r->kr_cov_param_count;
  if (!has_df_data(r) || q < 1 || r->l_rows == nullptr || r->kr_covariance == nullptr) {
    return 0.0;
  }
  const int64_t pp = r->kr_packed_size;
  const int64_t qq = packed_count(q);
  std::vector<double> scratch;
  double* work_areas = r->kr_work;
  if (work_areas == nullptr) {
    scratch.assign(static_cast<size_t>(2 * pp), 0.0);
    work_areas = scratch.data();
  }
  std::vector<double> a_scratch;
  double* a = work_areas;
  if (pp < qq) {
    a_scratch.assign(static_cast<size_t>(qq), 0.0);
    a = a_scratch.data();
  }
  packed_sandwich_sparse(r->l_rows, r->kr_covariance, a, q, p, 0);

  std::vector<double> g_scratch;
  double* g = m_vector(r, g_scratch);
  if (q == 1) {
    const double v = variance_of_variance(r, r->l_rows, g);
    const double df = v == 0.0 ? 0.0 : 2.0 * a[0] * a[0] / v;
    return clamp_df(df, r->df_max);
  }

  const int32_t rank = inference_values::sweep_rows(r, a, q);
  if (rank == 0) return clamp_df(0.0, r->df_max);

  // Theta = L' A^- L in the second work area.
  double* theta = work_areas + pp;
  std::vector<double> column_work(static_cast<size_t>(q), 0.0);
  packed_sandwich_cols(r->l_rows, a, theta, q, p, column_work.data(), 0);

  std::vector<double> square_scratch;
  double* square = r->kr_work_square;
  if (square == nullptr) {
    square_scratch.assign(static_cast<size_t>(p) * p, 0.0);
    square = square_scratch.data();
  }
  // t_i = trace(Theta G_i) kept in g; M_i = Theta G_i Theta in the first
  // work area.
  double* mi = work_areas;
  double a1 = 0.0;
  double a2 = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double* gi = r->kr_first_der[i];
    g[i] = packed_trace_product(theta, gi, p);
    std::memcpy(mi, gi, sizeof(double) * static_cast<size_t>(pp));
    packed_sym_triple(theta, mi, p, square);
    for (int32_t j = 0; j <= i; ++j) {
      const double w = r->kr_w[packed_count(i) + j];
      const double trace = packed_trace_product(mi, r->kr_first_der[j], p);
      if (j == i) {
        a1 += g[i] * g[i] * w;
        a2 += w * trace;
      } else {
        a1 += 2.0 * w * g[i] * g[j];
        a2 += 2.0 * w * trace;
      }
    }
  }

  const double tol = r->tolerance;
  const double k = rank;
  const double b = (a1 + 6.0 * a2) / (2.0 * k);
  const double gg =
      a2 == 0.0 ? -3.0 / (k + 2.0) : ((k + 1.0) * a1 - (k + 4.0) * a2) / ((k + 2.0) * a2);
  const double d = 3.0 * k + 2.0 * (1.0 - gg);
  const double c1 = gg / d;
  const double c2 = (k - gg) / d;
  const double c3 = (k + 2.0 - gg) / d;
  const double d1 = 1.0 - a2 / k;
  const double d2 = 1.0 - c2 * b;
  const double d3 = 1.0 - c3 * b;
  double e;
  double rho;
  if (std::fabs(d1) >= tol) {
    e = 1.0 / d1;
    if (std::fabs(d2) < tol || std::fabs(d3) < tol) {
      rho = kHugeRho;
    } else {
      rho = (2.0 * (1.0 + c1 * b) / k / d2 / d2 / d3) * 0.5 / e / e;
    }
  } else {
    e = 0.0;
    if (std::fabs(d2) >= tol) {
      rho = 0.0;
    } else {
      rho = std::fabs(d3) < tol ? kHugeRho : (1.0 + c1 * b) / k / d3;
    }
  }
  const double mm = std::fabs(k * rho - 1.0) >= tol ? 4.0 + (k + 2.0) / (k * rho - 1.0) : 0.0;
  const double df = clamp_df(mm, r->df_max);
  if (q >= 2 && df - 2.0 >= tol && e >= tol) r->f_scale = df / e / (df - 2.0);
  return df;
}
