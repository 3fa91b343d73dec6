#include "qorhost/max_t_simulation.h"

#include <Random123/threefry.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "numeric/normal.h"
#include "numeric/simulation_size.h"
#include "numeric/t_f_chisq.h"
#include "qorhost/mclsm/mclsm.h"

namespace qor {

namespace {

using Cipher = r123::Threefry4x64_R<20>;

// Blocks of a sample's counter space: normals from block 0 up, the
// chi-square's draws from kGammaBlock up.
constexpr uint64_t kGammaBlock = uint64_t{1} << 32;
// The gamma shape from which the acceptance test is formed without
// cancellation.
constexpr double kStableShape = 1e6;

// The four 64-bit words of block b of sample s of a stream: stream 0 is the
// samples of the maximum; the tails of subsets draw from streams of their own.
Cipher::ctr_type draw(uint64_t seed, int64_t s, uint64_t b, uint64_t stream = 0) {
  const Cipher::ctr_type ctr = {{static_cast<uint64_t>(s), b, stream, 0}};
  const Cipher::key_type key = {{seed, 0, 0, 0}};
  return Cipher()(ctr, key);
}

// A uniform strictly between 0 and 1 from 53 bits of the word.
double uniform(uint64_t w) { return (static_cast<double>(w >> 11) + 0.5) * 0x1.0p-53; }

// Two standard normals from two words (Box-Muller).
void normal_pair(uint64_t a, uint64_t b, double* z0, double* z1) {
  const double r = std::sqrt(-2.0 * std::log(uniform(a)));
  const double t = 2.0 * M_PI * uniform(b);
  *z0 = r * std::cos(t);
  *z1 = r * std::sin(t);
}

// d (1 - v + ln v) of the acceptance test below, for v = (1 + y)^3. From
// shape kStableShape on, where d - d v + d ln v would lose all of its digits
// (d eps is no longer small beside it), it is formed from w = v - 1 =
// y (3 + y (3 + y)) as d (ln(1 + w) - w), by its series for a small w.
double acceptance_term(double d, double y, double v) {
  if (d < kStableShape) return d - d * v + d * std::log(v);
  const double w = y * (3.0 + y * (3.0 + y));
  const double excess = std::fabs(w) < 1e-4
                            ? w * w * (-0.5 + w * (1.0 / 3.0 + w * (-0.25 + w * 0.2)))
                            : std::log1p(w) - w;
  return d * excess;
}

// A chi-square variate with df degrees of freedom over df (Marsaglia and
// Tsang's gamma method; a shape below 1 is raised by 1 and scaled back).
double chisq_over_df(uint64_t seed, int64_t s, double df, uint64_t stream = 0) {
  const double shape = df / 2.0;
  const double a = shape < 1.0 ? shape + 1.0 : shape;
  const double d = a - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (uint64_t attempt = 0;; ++attempt) {
    const Cipher::ctr_type w = draw(seed, s, kGammaBlock + attempt, stream);
    double x = 0.0;
    double unused = 0.0;
    normal_pair(w[0], w[1], &x, &unused);
    const double v1 = 1.0 + c * x;
    if (v1 <= 0.0) continue;
    const double v = v1 * v1 * v1;
    const double u = uniform(w[2]);
    if (std::log(u) < 0.5 * x * x + acceptance_term(d, c * x, v)) {
      double g = d * v;
      if (shape < 1.0) g *= std::pow(uniform(w[3]), 1.0 / shape);
      return 2.0 * g / df;
    }
  }
}

// The lower Cholesky root of the correlation (row-major); a pivot that is
// not above 1e-12 leaves its column 0, so a singular correlation works.
std::vector<double> cholesky(const std::vector<double>& R, int32_t k) {
  std::vector<double> L(static_cast<size_t>(k) * k, 0.0);
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double s = R[i * k + j];
      for (int32_t m = 0; m < j; ++m) s -= L[i * k + m] * L[j * k + m];
      if (i == j) {
        L[i * k + i] = s > 1e-12 ? std::sqrt(s) : 0.0;
      } else {
        L[i * k + j] = L[j * k + j] > 0.0 ? s / L[j * k + j] : 0.0;
      }
    }
  }
  return L;
}

// The rank of a symmetric positive semidefinite matrix (n x n, row-major,
// overwritten): the pivots of a Cholesky factorization with diagonal
// pivoting that stay above tol times the largest diagonal element.
int32_t semidefinite_rank(std::vector<double> a, int32_t n, double tol) {
  double top = 0.0;
  for (int32_t i = 0; i < n; ++i) top = std::max(top, a[static_cast<size_t>(i) * n + i]);
  const double floor = tol * top;
  std::vector<bool> done(static_cast<size_t>(n), false);
  int32_t rank = 0;
  for (; rank < n; ++rank) {
    int32_t p = -1;
    double best = floor;
    for (int32_t i = 0; i < n; ++i) {
      const double d = a[static_cast<size_t>(i) * n + i];
      if (!done[static_cast<size_t>(i)] && d > best) {
        best = d;
        p = i;
      }
    }
    if (p < 0) break;
    done[static_cast<size_t>(p)] = true;
    for (int32_t i = 0; i < n; ++i) {
      if (done[static_cast<size_t>(i)]) continue;
      const double f = a[static_cast<size_t>(i) * n + p] / best;
      for (int32_t j = 0; j < n; ++j) {
        if (!done[static_cast<size_t>(j)])
          a[static_cast<size_t>(i) * n + j] -= f * a[static_cast<size_t>(p) * n + j];
      }
    }
  }
  return rank;
}

int64_t packed_index(int64_t i, int64_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// The root U (n x r, row-major) of a packed covariance V = U U', by Cholesky
// with diagonal pivoting of V scaled to unit diagonal; the factor ends at the
// first pivot not above 1e-12 (an estimate of no variance has a zero row).
// False for a diagonal element that is negative or not a number.
bool covariance_root(const std::vector<double>& packed, int32_t n, std::vector<double>* u,
                     int32_t* rank) {
  std::vector<double> scale(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const double d = packed[static_cast<size_t>(packed_index(i, i))];
    if (!(d >= 0.0)) return false;
    scale[static_cast<size_t>(i)] = std::sqrt(d);
  }
  // The scaled matrix, full; its columns of L fill in as the pivots are taken.
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const double si = scale[static_cast<size_t>(i)];
      const double sj = scale[static_cast<size_t>(j)];
      const double v =
          si > 0.0 && sj > 0.0 ? packed[static_cast<size_t>(packed_index(i, j))] / (si * sj) : 0.0;
      a[static_cast<size_t>(i) * n + j] = v;
      a[static_cast<size_t>(j) * n + i] = v;
    }
  }
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::vector<double> diag(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) diag[static_cast<size_t>(i)] = a[static_cast<size_t>(i) * n + i];
  // l holds the factor's columns, row i of the original order: l[i * n + j].
  std::vector<double> l(static_cast<size_t>(n) * n, 0.0);
  int32_t r = 0;
  for (; r < n; ++r) {
    int32_t p = -1;
    double best = 1e-12;
    for (int32_t m = r; m < n; ++m) {
      const double d = diag[static_cast<size_t>(order[static_cast<size_t>(m)])];
      if (d > best) {
        best = d;
        p = m;
      }
    }
    if (p < 0) break;
    std::swap(order[static_cast<size_t>(r)], order[static_cast<size_t>(p)]);
    const int32_t piv = order[static_cast<size_t>(r)];
    const double root = std::sqrt(best);
    l[static_cast<size_t>(piv) * n + r] = root;
    diag[static_cast<size_t>(piv)] = 0.0;
    for (int32_t m = r + 1; m < n; ++m) {
      const int32_t i = order[static_cast<size_t>(m)];
      double v = a[static_cast<size_t>(i) * n + piv];
      for (int32_t j = 0; j < r; ++j)
        v -= l[static_cast<size_t>(i) * n + j] * l[static_cast<size_t>(piv) * n + j];
      v /= root;
      l[static_cast<size_t>(i) * n + r] = v;
      diag[static_cast<size_t>(i)] -= v * v;
    }
  }
  u->assign(static_cast<size_t>(n) * std::max(r, 1), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < r; ++j) {
      (*u)[static_cast<size_t>(i) * r + j] =
          l[static_cast<size_t>(i) * n + j] * scale[static_cast<size_t>(i)];
    }
  }
  *rank = r;
  return true;
}

// The upper p-quantile of t (of the normal for infinite df), p taken as
// itself so that a tiny p keeps its quantile.
bool t_upper(double p, double df, bool normal, double* q) {
  if (normal) {
    *q = -prob_normal_quantile(p);
    return std::isfinite(*q);
  }
  return prob_t_upper_quantile(p, df, q) == 0;
}

// The upper alpha-quantile of chi-square(r), by bisection on its tail.
double chisq_upper_quantile(double alpha, int32_t r) {
  double lo = 0.0;
  double hi = 1.0;
  while (prob_chisq_upper(hi, r) > alpha) hi *= 2.0;
  for (int i = 0; i < 200 && hi - lo > 1e-15 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (prob_chisq_upper(mid, r) > alpha ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

bool conservative_critical_values(int32_t k, double df, char sides, double alpha, int32_t rank,
                                  ConservativeCriticalValues* out) {
  if (k < 1 || rank < 1 || !(alpha > 0.0 && alpha < 1.0)) return false;
  const bool normal = !(df > 0.0) || !std::isfinite(df);
  const double tails = sides == 'B' ? 2.0 : 1.0;
  const double sidak = -std::expm1(std::log1p(-alpha) / k);
  if (!t_upper(alpha / tails, df, normal, &out->t) ||
      !t_upper(alpha / (tails * k), df, normal, &out->bonferroni) ||
      !t_upper(sidak / tails, df, normal, &out->sidak)) {
    return false;
  }
  // GT-2: the studentized maximum modulus' quantile, as ADJUST=SMM takes it.
  out->gt2 = mclsm::smm_quantile(k, normal ? HUGE_VAL : df, 1.0 - alpha, sides == 'B');
  if (!std::isfinite(out->gt2)) return false;
  double f = 0.0;
  if (normal) {
    f = chisq_upper_quantile(alpha, rank) / rank;
  } else {
    f = prob_f_upper_quantile(alpha, rank, df);
    if (!(f >= 0.0)) return false;
  }
  out->scheffe = std::sqrt(rank * f);
  return true;
}

double MaxTSample::quantile(double alpha) const {
  if (maxima_.empty()) return std::nan("");
  const double n = static_cast<double>(maxima_.size());
  auto r = static_cast<int64_t>(std::ceil((1.0 - alpha) * n));
  r = std::clamp<int64_t>(r, 1, size());
  return maxima_[static_cast<size_t>(r - 1)];
}

double MaxTSample::share_at_or_above(double t) const {
  if (maxima_.empty()) return std::nan("");
  const auto first = std::lower_bound(maxima_.begin(), maxima_.end(), t);
  return static_cast<double>(maxima_.end() - first) / static_cast<double>(maxima_.size());
}

double MaxTSample::coverage(double c) const {
  if (maxima_.empty()) return std::nan("");
  const auto first = std::lower_bound(maxima_.begin(), maxima_.end(), c);
  return static_cast<double>(first - maxima_.begin()) / static_cast<double>(maxima_.size());
}

double MaxTSample::coverage_variance(double c) const {
  const double p = coverage(c);
  return p * (1.0 - p) / static_cast<double>(maxima_.size());
}

namespace {

bool first_form(const MaxTRequest& request) { return !request.correlation.empty(); }

// Whether the second form's rows are whole: k + 1 ascending starts, indices
// within the estimates.
bool rows_usable(const MaxTRequest& request) {
  const int32_t k = request.k;
  const int32_t n = request.estimates;
  if (n < 1 || request.covariance.size() != static_cast<size_t>(int64_t{n} * (n + 1) / 2) ||
      request.row_start.size() != static_cast<size_t>(k) + 1 || request.row_start[0] != 0 ||
      request.row_index.size() != request.row_coefficient.size() ||
      request.row_start[static_cast<size_t>(k)] != static_cast<int64_t>(request.row_index.size())) {
    return false;
  }
  for (int32_t i = 0; i < k; ++i) {
    if (request.row_start[static_cast<size_t>(i) + 1] < request.row_start[static_cast<size_t>(i)])
      return false;
  }
  for (int32_t j : request.row_index) {
    if (j < 0 || j >= n) return false;
  }
  return true;
}

// Whether the request describes its comparisons whole (samples aside).
bool well_formed(const MaxTRequest& request) {
  const int32_t k = request.k;
  if (k < 1) return false;
  if (first_form(request)) {
    return request.correlation.size() == static_cast<size_t>(k) * static_cast<size_t>(k);
  }
  return rows_usable(request);
}

bool usable(const MaxTRequest& request) { return request.samples >= 1 && well_formed(request); }

// c_a' V c_b of two comparisons of the second form.
double row_covariance(const MaxTRequest& request, int32_t a, int32_t b) {
  double v = 0.0;
  for (int64_t x = request.row_start[static_cast<size_t>(a)];
       x < request.row_start[static_cast<size_t>(a) + 1]; ++x) {
    const int32_t i = request.row_index[static_cast<size_t>(x)];
    const double ci = request.row_coefficient[static_cast<size_t>(x)];
    for (int64_t y = request.row_start[static_cast<size_t>(b)];
         y < request.row_start[static_cast<size_t>(b) + 1]; ++y) {
      v += ci * request.row_coefficient[static_cast<size_t>(y)] *
           request.covariance[static_cast<size_t>(
               packed_index(i, request.row_index[static_cast<size_t>(y)]))];
    }
  }
  return v;
}

// The correlation of the second form's comparisons (k x k, row-major).
std::vector<double> row_correlation(const MaxTRequest& request) {
  const int32_t k = request.k;
  std::vector<double> cov(static_cast<size_t>(k) * k);
  for (int32_t a = 0; a < k; ++a) {
    for (int32_t b = 0; b <= a; ++b) {
      const double v = row_covariance(request, a, b);
      cov[static_cast<size_t>(a) * k + b] = v;
      cov[static_cast<size_t>(b) * k + a] = v;
    }
  }
  std::vector<double> corr(static_cast<size_t>(k) * k);
  for (int32_t a = 0; a < k; ++a) {
    for (int32_t b = 0; b < k; ++b) {
      corr[static_cast<size_t>(a) * k + b] =
          cov[static_cast<size_t>(a) * k + b] /
          std::sqrt(cov[static_cast<size_t>(a) * k + a] * cov[static_cast<size_t>(b) * k + b]);
    }
  }
  return corr;
}

// The k statistics of the request's samples: the comparisons drawn from the
// Cholesky root of their correlation (k normals), or the estimates drawn
// from the root of their covariance (r normals) and the comparisons formed
// from them, each over its standard deviation.
class Sampler {
 public:
  explicit Sampler(const MaxTRequest& request) : request_(request) {
    normal_ = !(request.df > 0.0) || !std::isfinite(request.df);
    if (!usable(request)) return;
    const int32_t k = request.k;
    if (first_form(request)) {
      root_ = cholesky(request.correlation, k);
      dimension_ = k;
      ready_ = true;
      return;
    }
    int32_t rank = 0;
    if (!covariance_root(request.covariance, request.estimates, &root_, &rank) || rank < 1) return;
    if (k <= rank) {
      root_ = cholesky(row_correlation(request), k);
      dimension_ = k;
      ready_ = true;
      return;
    }
    by_estimates_ = true;
    rank_ = rank;
    dimension_ = rank;
    // Each comparison over its standard deviation, from the root: |U' c|.
    inverse_sd_.assign(static_cast<size_t>(k), 0.0);
    std::vector<double> w(static_cast<size_t>(rank));
    for (int32_t i = 0; i < k; ++i) {
      std::fill(w.begin(), w.end(), 0.0);
      for (int64_t x = request.row_start[static_cast<size_t>(i)];
           x < request.row_start[static_cast<size_t>(i) + 1]; ++x) {
        const double c = request.row_coefficient[static_cast<size_t>(x)];
        const double* u =
            &root_[static_cast<size_t>(request.row_index[static_cast<size_t>(x)]) * rank];
        for (int32_t j = 0; j < rank; ++j) w[static_cast<size_t>(j)] += c * u[j];
      }
      double ss = 0.0;
      for (double v : w) ss += v * v;
      if (!(ss > 0.0)) return;
      inverse_sd_[static_cast<size_t>(i)] = 1.0 / std::sqrt(ss);
    }
    ready_ = true;
  }
  bool ready() const { return ready_; }
  int32_t dimension() const { return dimension_; }
  // The doubles of work statistics() needs.
  size_t work_size() const {
    return static_cast<size_t>(dimension_) + 4 + (by_estimates_ ? request_.estimates : 0);
  }

  // The k statistics of sample s (sign-adjusted for the sides) into stats.
  void statistics(int64_t s, double* work, double* stats) const {
    normals(s, 0, work);
    const double scale =
        normal_ ? 1.0 : 1.0 / std::sqrt(chisq_over_df(request_.seed, s, request_.df));
    statistics_of(work, scale, work + dimension_ + 4, stats);
  }
  // The d standard normals of sample s of a stream into e (room for d + 4).
  void normals(int64_t s, uint64_t stream, double* e) const {
    for (int32_t b = 0; 4 * b < dimension_; ++b) {
      const Cipher::ctr_type w = draw(request_.seed, s, static_cast<uint64_t>(b), stream);
      normal_pair(w[0], w[1], &e[4 * b], &e[4 * b + 1]);
      normal_pair(w[2], w[3], &e[4 * b + 2], &e[4 * b + 3]);
    }
  }
  // The statistics from the normals e and the scale 1 / sqrt(W); x holds the
  // estimates of the second form's draws.
  void statistics_of(const double* e, double scale, double* x, double* stats) const {
    const MaxTRequest& request = request_;
    const int32_t k = request.k;
    auto orient = [&](double t) {
      return request.sides == 'U' ? t : request.sides == 'L' ? -t : std::fabs(t);
    };
    if (!by_estimates_) {
      for (int32_t i = 0; i < k; ++i) {
        double z = 0.0;
        for (int32_t j = 0; j <= i; ++j) z += root_[static_cast<size_t>(i) * k + j] * e[j];
        stats[i] = orient(z * scale);
      }
      return;
    }
    const int32_t n = request.estimates;
    const int32_t r = rank_;
    for (int32_t m = 0; m < n; ++m) {
      const double* u = &root_[static_cast<size_t>(m) * r];
      double v = 0.0;
      for (int32_t j = 0; j < r; ++j) v += u[j] * e[j];
      x[m] = v;
    }
    for (int32_t i = 0; i < k; ++i) {
      double z = 0.0;
      for (int64_t at = request.row_start[static_cast<size_t>(i)];
           at < request.row_start[static_cast<size_t>(i) + 1]; ++at) {
        z += request.row_coefficient[static_cast<size_t>(at)] *
             x[request.row_index[static_cast<size_t>(at)]];
      }
      stats[i] = orient(z * inverse_sd_[static_cast<size_t>(i)] * scale);
    }
  }
  // The row of comparison i in the space of the normals: its standard normal
  // value is row . e (d values).
  std::vector<double> row_of(int32_t i) const {
    const int32_t d = dimension_;
    std::vector<double> row(static_cast<size_t>(d), 0.0);
    if (!by_estimates_) {
      for (int32_t j = 0; j <= i && j < d; ++j)
        row[static_cast<size_t>(j)] = root_[static_cast<size_t>(i) * request_.k + j];
      return row;
    }
    for (int64_t at = request_.row_start[static_cast<size_t>(i)];
         at < request_.row_start[static_cast<size_t>(i) + 1]; ++at) {
      const double c =
          request_.row_coefficient[static_cast<size_t>(at)] * inverse_sd_[static_cast<size_t>(i)];
      const double* u =
          &root_[static_cast<size_t>(request_.row_index[static_cast<size_t>(at)]) * rank_];
      for (int32_t j = 0; j < d; ++j) row[static_cast<size_t>(j)] += c * u[j];
    }
    return row;
  }
  bool normal() const { return normal_; }

 private:
  const MaxTRequest& request_;
  bool normal_ = false;
  bool ready_ = false;
  bool by_estimates_ = false;
  int32_t dimension_ = 0;
  int32_t rank_ = 0;
  std::vector<double> root_;  // k x k, or n x r
  std::vector<double> inverse_sd_;
};

// Runs body(from, to) over the samples, split among the request's workers.
template <class Body>
void over_samples(const MaxTRequest& request, Body body) {
  const int64_t n = request.samples;
  const auto workers = static_cast<int32_t>(std::clamp<int64_t>(request.workers, 1, n));
  if (workers == 1) {
    body(0, n);
    return;
  }
  std::vector<std::thread> threads;
  for (int32_t w = 0; w < workers; ++w) {
    threads.emplace_back(body, n * w / workers, n * (w + 1) / workers);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

int32_t max_t_draw_dimension(const MaxTRequest& request) {
  const Sampler sampler(request);
  return sampler.ready() ? sampler.dimension() : -1;
}

int32_t max_t_comparison_rank(const MaxTRequest& request) {
  if (!well_formed(request)) return -1;
  const int32_t k = request.k;
  constexpr double kTolerance = 1e-9;
  if (first_form(request)) return semidefinite_rank(request.correlation, k, kTolerance);
  std::vector<double> u;
  int32_t r = 0;
  if (!covariance_root(request.covariance, request.estimates, &u, &r)) return -1;
  if (k <= r) return semidefinite_rank(row_correlation(request), k, kTolerance);
  // The rank of C V C' is that of U' M U, M = sum of c c' over the
  // comparisons, each scaled to unit variance: r x r.
  const int32_t n = request.estimates;
  std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < k; ++i) {
    const double v = row_covariance(request, i, i);
    if (!(v > 0.0)) continue;
    const double f = 1.0 / v;
    for (int64_t a = request.row_start[static_cast<size_t>(i)];
         a < request.row_start[static_cast<size_t>(i) + 1]; ++a) {
      for (int64_t b = request.row_start[static_cast<size_t>(i)];
           b < request.row_start[static_cast<size_t>(i) + 1]; ++b) {
        m[static_cast<size_t>(request.row_index[static_cast<size_t>(a)]) * n +
          request.row_index[static_cast<size_t>(b)]] +=
            f * request.row_coefficient[static_cast<size_t>(a)] *
            request.row_coefficient[static_cast<size_t>(b)];
      }
    }
  }
  std::vector<double> mu(static_cast<size_t>(n) * r, 0.0);  // M U
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t x = 0; x < n; ++x) {
      const double v = m[static_cast<size_t>(i) * n + x];
      if (v == 0.0) continue;
      for (int32_t j = 0; j < r; ++j)
        mu[static_cast<size_t>(i) * r + j] += v * u[static_cast<size_t>(x) * r + j];
    }
  }
  std::vector<double> g(static_cast<size_t>(r) * r, 0.0);  // U' M U
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t a = 0; a < r; ++a) {
      const double ua = u[static_cast<size_t>(i) * r + a];
      if (ua == 0.0) continue;
      for (int32_t b = 0; b < r; ++b)
        g[static_cast<size_t>(a) * r + b] += ua * mu[static_cast<size_t>(i) * r + b];
    }
  }
  return semidefinite_rank(g, r, kTolerance);
}

bool simulate_max_t(const MaxTRequest& request, MaxTSample* out) {
  const Sampler sampler(request);
  if (!sampler.ready()) return false;
  const int32_t k = request.k;
  out->maxima_.assign(static_cast<size_t>(request.samples), 0.0);
  double* maxima = out->maxima_.data();
  over_samples(request, [&](int64_t from, int64_t to) {
    std::vector<double> e(sampler.work_size());
    std::vector<double> stats(static_cast<size_t>(k));
    for (int64_t s = from; s < to; ++s) {
      sampler.statistics(s, e.data(), stats.data());
      maxima[s] = *std::max_element(stats.begin(), stats.end());
    }
  });
  std::sort(out->maxima_.begin(), out->maxima_.end());
  return true;
}

double single_tail(const MaxTRequest& request, double c) {
  const bool normal = !(request.df > 0.0) || !std::isfinite(request.df);
  if (c <= 0.0 && request.sides == 'B') return 1.0;
  const double two =
      normal ? std::erfc(std::fabs(c) / std::sqrt(2.0)) : prob_f_upper(c * c, 1.0, request.df);
  return request.sides == 'B' ? two : (c >= 0.0 ? 0.5 * two : 1.0 - 0.5 * two);
}

bool controlled_coverage(const MaxTRequest& request, double c, ControlledCoverage* out) {
  const Sampler sampler(request);
  if (!sampler.ready()) return false;
  const int32_t k = request.k;
  // The exact share of single statistics at or above c.
  const double expected = k * single_tail(request, c);
  const int64_t n = request.samples;
  std::vector<double> x(static_cast<size_t>(n));
  std::vector<double> y(static_cast<size_t>(n));
  over_samples(request, [&](int64_t from, int64_t to) {
    std::vector<double> e(sampler.work_size());
    std::vector<double> stats(static_cast<size_t>(k));
    for (int64_t s = from; s < to; ++s) {
      sampler.statistics(s, e.data(), stats.data());
      int32_t above = 0;
      for (double v : stats) above += v >= c ? 1 : 0;
      x[s] = above == 0 ? 1.0 : 0.0;
      y[s] = above;
    }
  });
  const double nd = static_cast<double>(n);
  double mx = 0.0;
  double my = 0.0;
  for (int64_t s = 0; s < n; ++s) {
    mx += x[s];
    my += y[s];
  }
  mx /= nd;
  my /= nd;
  double sxy = 0.0;
  double syy = 0.0;
  double sxx = 0.0;
  for (int64_t s = 0; s < n; ++s) {
    sxy += (x[s] - mx) * (y[s] - my);
    syy += (y[s] - my) * (y[s] - my);
    sxx += (x[s] - mx) * (x[s] - mx);
  }
  const double beta = syy > 0.0 ? sxy / syy : 0.0;
  out->coverage = mx - beta * (my - expected);
  out->plain_coverage = mx;
  out->plain_variance = mx * (1.0 - mx) / nd;
  const double residual = std::max(sxx - beta * sxy, 0.0) / (nd > 2 ? nd - 2 : 1.0);
  out->variance = residual / nd;
  return true;
}

bool subset_exceedances(const MaxTRequest& request,
                        const std::vector<std::vector<int32_t>>& subsets,
                        const std::vector<double>& thresholds, std::vector<SubsetExceedance>* out) {
  const Sampler sampler(request);
  if (!sampler.ready() || subsets.size() != thresholds.size()) return false;
  const int32_t k = request.k;
  for (const std::vector<int32_t>& set : subsets) {
    if (set.empty()) return false;
    for (int32_t i : set) {
      if (i < 0 || i >= k) return false;
    }
  }
  const size_t n_sets = subsets.size();
  // Per subset: the sums of I, C, I C and C^2 over the samples.
  struct Sums {
    int64_t i = 0, c = 0, ic = 0, cc = 0;
  };
  std::vector<Sums> sums(n_sets);
  std::mutex lock;
  over_samples(request, [&](int64_t from, int64_t to) {
    std::vector<double> e(sampler.work_size());
    std::vector<double> stats(static_cast<size_t>(k));
    std::vector<Sums> mine(n_sets);
    for (int64_t s = from; s < to; ++s) {
      sampler.statistics(s, e.data(), stats.data());
      for (size_t j = 0; j < n_sets; ++j) {
        int64_t count = 0;
        for (int32_t i : subsets[j])
          count += stats[static_cast<size_t>(i)] >= thresholds[j] ? 1 : 0;
        const int64_t any = count > 0 ? 1 : 0;
        Sums& m = mine[j];
        m.i += any;
        m.c += count;
        m.ic += any * count;
        m.cc += count * count;
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    for (size_t j = 0; j < n_sets; ++j) {
      sums[j].i += mine[j].i;
      sums[j].c += mine[j].c;
      sums[j].ic += mine[j].ic;
      sums[j].cc += mine[j].cc;
    }
  });
  const double n = static_cast<double>(request.samples);
  const double dof = n > 1.0 ? n - 1.0 : 1.0;
  out->assign(n_sets, SubsetExceedance{});
  for (size_t j = 0; j < n_sets; ++j) {
    const Sums& m = sums[j];
    SubsetExceedance& x = (*out)[j];
    const double mi = static_cast<double>(m.i) / n;
    const double mc = static_cast<double>(m.c) / n;
    const double var_i = (static_cast<double>(m.i) - n * mi * mi) / dof;
    const double var_c = std::max(0.0, (static_cast<double>(m.cc) - n * mc * mc) / dof);
    const double cov_ic = (static_cast<double>(m.ic) - n * mi * mc) / dof;
    x.bonferroni = static_cast<double>(subsets[j].size()) * single_tail(request, thresholds[j]);
    x.simple = mi;
    x.simple_variance = mi * (1.0 - mi) / n;
    // The excess count D = C - I: its variance from the sums (I^2 = I).
    const double md = mc - mi;
    const double var_d =
        std::max(0.0, (static_cast<double>(m.cc - 2 * m.ic + m.i) - n * md * md) / dof);
    x.avg_cv = x.bonferroni - md;
    x.avg_cv_variance = var_d / n;
    const double beta = var_c > 0.0 ? cov_ic / var_c : 0.0;
    x.avg_cv2 = mi - beta * (mc - x.bonferroni);
    x.avg_cv2_variance = std::max(0.0, var_i - beta * cov_ic) / n;
  }
  return true;
}

bool subset_tails(const MaxTRequest& request, const std::vector<std::span<const int32_t>>& subsets,
                  const std::vector<double>& thresholds, const std::vector<int64_t>& reached,
                  std::vector<SubsetTail>* out) {
  const Sampler sampler(request);
  if (!sampler.ready() || subsets.size() != thresholds.size() || subsets.size() != reached.size()) {
    return false;
  }
  const int32_t k = request.k;
  const int32_t d = sampler.dimension();
  const int64_t n = request.samples;
  const bool normal = sampler.normal();
  double budget = std::max(static_cast<double>(n) * k, kTailLeastWork);
  out->assign(subsets.size(), SubsetTail{});
  for (size_t j = 0; j < subsets.size(); ++j) {
    const std::span<const int32_t> set = subsets[j];
    const double threshold = thresholds[j];
    if (set.empty() || !(threshold > 0.0)) return false;
    const auto size = static_cast<int32_t>(set.size());
    const double single = single_tail(request, threshold);
    const double bonferroni = size * single;
    const double cost = static_cast<double>(n) * (size + kTailSampleWork);
    if (cost > budget) {
      // What the simulation's own samples say: their share, between the
      // comparison's own p-value and Bonferroni's, or Bonferroni's bound,
      // which the tail nears from above, where none reached the threshold.
      const double share = static_cast<double>(reached[j]) / static_cast<double>(n);
      SubsetTail& r = (*out)[j];
      r.p = reached[j] == 0 ? std::min(1.0, bonferroni)
                            : std::min(std::max(share, single), std::min(1.0, bonferroni));
      r.variance = reached[j] == 0 ? 0.0 : share * (1.0 - share) / static_cast<double>(n);
      continue;
    }
    budget -= cost;
    std::vector<std::vector<double>> rows;
    std::vector<double> lengths;
    for (int32_t i : set) {
      if (i < 0 || i >= k) return false;
      rows.push_back(sampler.row_of(i));
      double ss = 0.0;
      for (double v : rows.back()) ss += v * v;
      if (!(ss > 0.0)) return false;
      lengths.push_back(ss);
    }
    // P(T >= threshold) of one statistic, one-sided: the draws beyond it.
    const double one_sided = single / (request.sides == 'B' ? 2.0 : 1.0);
    // Per worker: the samples by the number of the subset's statistics that
    // reach the threshold (whole numbers, so the sums do not depend on the
    // number of workers).
    std::vector<int64_t> by_count(static_cast<size_t>(size) + 1, 0);
    std::mutex lock;
    const uint64_t stream = j + 1;
    over_samples(request, [&](int64_t from, int64_t to) {
      std::vector<double> e(static_cast<size_t>(d) + 4);
      std::vector<double> x(static_cast<size_t>(request.estimates) + 1);
      std::vector<double> stats(static_cast<size_t>(k));
      std::vector<int64_t> mine(static_cast<size_t>(size) + 1, 0);
      for (int64_t s = from; s < to; ++s) {
        sampler.normals(s, stream, e.data());
        // The comparison beyond the threshold, its side and how far: the
        // first three uniforms of a block past the normals' and the scale's.
        const Cipher::ctr_type w = draw(request.seed, s, kGammaBlock - 1, stream);
        const auto pick = static_cast<size_t>(w[0] % static_cast<uint64_t>(size));
        const double sign =
            request.sides == 'L' ? -1.0 : (request.sides == 'B' && (w[1] >> 63) != 0 ? -1.0 : 1.0);
        double tau = 0.0;
        if (normal) {
          tau = -prob_normal_quantile(uniform(w[2]) * one_sided);
        } else if (prob_t_quantile(uniform(w[2]) * one_sided, request.df, &tau) == 0) {
          tau = -tau;
        } else {
          tau = threshold;
        }
        tau = std::max(tau, threshold);
        // The scale given that statistic: (df + tau^2) W is a chi-square
        // with df + 1 degrees of freedom.
        double root_w = 1.0;
        if (!normal) {
          const double chisq =
              chisq_over_df(request.seed, s, request.df + 1.0, stream) * (request.df + 1.0);
          root_w = std::sqrt(chisq / (request.df + tau * tau));
        }
        // The normals given the comparison's standard normal value z: e moved
        // along the comparison's row until row . e = z.
        const double z = sign * tau * root_w;
        const std::vector<double>& row = rows[pick];
        double along = 0.0;
        for (int32_t c = 0; c < d; ++c) along += row[static_cast<size_t>(c)] * e[c];
        const double shift = (z - along) / lengths[pick];
        for (int32_t c = 0; c < d; ++c) e[c] += shift * row[static_cast<size_t>(c)];
        sampler.statistics_of(e.data(), 1.0 / root_w, x.data(), stats.data());
        int32_t count = 0;
        for (size_t m = 0; m < set.size(); ++m) {
          count += m == pick || stats[static_cast<size_t>(set[m])] >= threshold ? 1 : 0;
        }
        ++mine[static_cast<size_t>(count)];
      }
      std::lock_guard<std::mutex> hold(lock);
      for (size_t c = 0; c < by_count.size(); ++c) by_count[c] += mine[c];
    });
    // P = (sum of the single tails) E[1 / C]; its variance from that of 1 / C.
    double mean = 0.0;
    double square = 0.0;
    for (int32_t c = 1; c <= size; ++c) {
      const double share = static_cast<double>(by_count[static_cast<size_t>(c)]) / n;
      mean += share / c;
      square += share / (static_cast<double>(c) * c);
    }
    const double nd = static_cast<double>(n);
    SubsetTail& r = (*out)[j];
    r.drawn = true;
    r.p = std::min(1.0, bonferroni * mean);
    r.variance =
        bonferroni * bonferroni * std::max(0.0, square - mean * mean) / (nd > 1 ? nd - 1 : 1.0);
  }
  return true;
}

bool stepdown_adjusted_p(const MaxTRequest& request, const std::vector<double>& t,
                         std::vector<double>* p) {
  const Sampler sampler(request);
  if (!sampler.ready() || t.size() != static_cast<size_t>(request.k)) return false;
  const int32_t k = request.k;
  std::vector<double> observed(t);
  for (double& v : observed) {
    v = request.sides == 'U' ? v : request.sides == 'L' ? -v : std::fabs(v);
  }
  // The order of the comparisons, most significant first.
  std::vector<int32_t> order(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return observed[a] > observed[b]; });
  std::vector<int64_t> counts(static_cast<size_t>(k), 0);
  std::mutex lock;
  over_samples(request, [&](int64_t from, int64_t to) {
    std::vector<double> e(sampler.work_size());
    std::vector<double> stats(static_cast<size_t>(k));
    std::vector<int64_t> mine(static_cast<size_t>(k), 0);
    for (int64_t s = from; s < to; ++s) {
      sampler.statistics(s, e.data(), stats.data());
      // The maximum over the comparisons from step j on, from the last step.
      double m = -HUGE_VAL;
      for (int32_t j = k - 1; j >= 0; --j) {
        m = std::max(m, stats[order[j]]);
        if (m >= observed[order[j]]) ++mine[j];
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    for (int32_t j = 0; j < k; ++j) counts[j] += mine[j];
  });
  std::vector<double> step_p(static_cast<size_t>(k));
  for (int32_t j = 0; j < k; ++j) step_p[j] = static_cast<double>(counts[j]) / request.samples;
  // A share that rests on few samples has no digits: the tail of its set,
  // the most significant steps first.
  std::vector<std::span<const int32_t>> sets;
  std::vector<double> thresholds;
  std::vector<int64_t> reached;
  std::vector<int32_t> steps;
  for (int32_t j = 0; j < k; ++j) {
    if (counts[j] >= kTailFewestSamples || !(observed[order[j]] > 0.0)) continue;
    sets.emplace_back(order.data() + j, order.size() - static_cast<size_t>(j));
    thresholds.push_back(observed[order[j]]);
    reached.push_back(counts[j]);
    steps.push_back(j);
  }
  std::vector<SubsetTail> tails;
  if (!sets.empty() && subset_tails(request, sets, thresholds, reached, &tails)) {
    for (size_t i = 0; i < steps.size(); ++i) step_p[steps[i]] = tails[i].p;
  }
  p->assign(static_cast<size_t>(k), 0.0);
  double running = 0.0;
  for (int32_t j = 0; j < k; ++j) {
    // The maximum over a set that holds the comparison is beyond its
    // statistic at least as often as the comparison alone: a share the
    // samples put below the comparison's own p-value is their noise.
    step_p[j] = std::max(step_p[j], single_tail(request, observed[order[j]]));
    running = std::max(running, step_p[j]);
    (*p)[order[j]] = running;
  }
  return true;
}

double max_t_sample_count(double nsamp, double alpha, double eps, double acc) {
  return std::ceil(nsamp > 0.0 ? nsamp : simulation_sample_size(alpha, eps, acc));
}

double max_t_sample_bytes(double samples, bool control_variate) {
  return samples * static_cast<double>(sizeof(double)) * (control_variate ? 3.0 : 1.0);
}

int64_t max_t_sample_size(double nsamp, double alpha, double eps, double acc) {
  const double count = max_t_sample_count(nsamp, alpha, eps, acc);
  return count > 0.0 ? static_cast<int64_t>(std::min(count, kMaxTMostSamples)) : 0;
}

}  // namespace qor
