// The distributions of the extension: the multivariate t (and normal) maximum
// by a randomized lattice rule (the comparisons reordered so the narrowest
// conditional intervals come first, separation of variables after a Cholesky
// factor, a Korobov lattice chosen by its figure of merit, shifted at random
// and periodized, the spread over the shifts as the error estimate), and the
// studentized maximum modulus by quadrature over the scale.
#define MATHLIB_STANDALONE 1
#include <Rmath.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "numeric/eigen.h"
#include "numeric/gamma_functions.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/mclsm/panel_quadrature.h"
#include "qorhost/mclsm/scale_rules.h"

namespace qor::mclsm {

namespace {

constexpr int32_t kShifts = 12;
constexpr int64_t kMaxPoints = 1 << 20;
constexpr int64_t kMaxPointsSingular = 1 << 14;
// A conditional variance at or below this is a comparison the earlier ones
// determine.
constexpr double kPivotFloor = 1e-12;
// The error stated for the one-factor quadrature (its tolerance is far
// below).
constexpr double kFactorError = 1e-10;

bool infinite_df(double df) { return !std::isfinite(df) || df > 1e300; }

// The order of integration: the comparisons whose intervals are narrowest
// given the earlier ones go first (each earlier variable set to its expected
// value inside its interval), which makes the integrand of the later,
// conditional variables nearly flat. Limits are [-c, c] (or (-inf, c]) at the
// rule's reference value c.
std::vector<int32_t> integration_order(const std::vector<double>& r, int32_t m, double c,
                                       bool two_sided) {
  std::vector<int32_t> order(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) order[static_cast<size_t>(i)] = i;
  // Cholesky columns of the chosen variables, against every variable.
  std::vector<double> l(static_cast<size_t>(m) * m, 0.0);
  std::vector<double> y(static_cast<size_t>(m), 0.0);
  std::vector<bool> used(static_cast<size_t>(m), false);
  auto at = [&](int32_t i, int32_t j) { return l[static_cast<size_t>(i) * m + j]; };
  for (int32_t step = 0; step < m; ++step) {
    int32_t best = -1;
    double best_width = HUGE_VAL;
    for (int32_t j = 0; j < m; ++j) {
      if (used[static_cast<size_t>(j)]) continue;
      double v = r[static_cast<size_t>(j) * m + j];
      double mu = 0.0;
      for (int32_t p = 0; p < step; ++p) {
        v -= at(j, p) * at(j, p);
        mu += at(j, p) * y[static_cast<size_t>(p)];
      }
      const double sd = v > kPivotFloor ? std::sqrt(v) : 0.0;
      double width;
      if (sd == 0.0) {
        width = 2.0;  // determined by the earlier ones: last
      } else {
        const double hi = pnorm((c - mu) / sd, 0.0, 1.0, 1, 0);
        const double lo = two_sided ? pnorm((-c - mu) / sd, 0.0, 1.0, 1, 0) : 0.0;
        width = hi - lo;
      }
      if (width < best_width) {
        best_width = width;
        best = j;
      }
    }
    used[static_cast<size_t>(best)] = true;
    order[static_cast<size_t>(step)] = best;
    // Its Cholesky column.
    double d = r[static_cast<size_t>(best) * m + best];
    for (int32_t p = 0; p < step; ++p) d -= at(best, p) * at(best, p);
    const double pivot = d > kPivotFloor ? std::sqrt(d) : 0.0;
    for (int32_t i = 0; i < m; ++i) {
      if (used[static_cast<size_t>(i)] && i != best) continue;
      double s = r[static_cast<size_t>(i) * m + best];
      for (int32_t p = 0; p < step; ++p) s -= at(i, p) * at(best, p);
      l[static_cast<size_t>(i) * m + step] = pivot > 0.0 ? (i == best ? pivot : s / pivot) : 0.0;
    }
    // The expected value of the standardized variable in its interval.
    double mu = 0.0;
    for (int32_t p = 0; p < step; ++p) mu += at(best, p) * y[static_cast<size_t>(p)];
    if (pivot > 0.0) {
      const double b = (c - mu) / pivot;
      const double a = two_sided ? (-c - mu) / pivot : -HUGE_VAL;
      const double mass = pnorm(b, 0.0, 1.0, 1, 0) - (two_sided ? pnorm(a, 0.0, 1.0, 1, 0) : 0.0);
      const double da = two_sided ? dnorm(a, 0.0, 1.0, 0) : 0.0;
      y[static_cast<size_t>(step)] = mass > 1e-300 ? (da - dnorm(b, 0.0, 1.0, 0)) / mass : 0.0;
    }
  }
  return order;
}

// Lower Cholesky factor of the m x m correlation (row-major); a column with
// no positive pivot left is set to zero (a redundant comparison).
std::vector<double> cholesky(const std::vector<double>& r, int32_t m) {
  std::vector<double> l(static_cast<size_t>(m) * m, 0.0);
  for (int32_t j = 0; j < m; ++j) {
    double d = r[static_cast<size_t>(j) * m + j];
    for (int32_t p = 0; p < j; ++p)
      d -= l[static_cast<size_t>(j) * m + p] * l[static_cast<size_t>(j) * m + p];
    const double pivot = d > kPivotFloor ? std::sqrt(d) : 0.0;
    l[static_cast<size_t>(j) * m + j] = pivot;
    for (int32_t i = j + 1; i < m; ++i) {
      double s = r[static_cast<size_t>(i) * m + j];
      for (int32_t p = 0; p < j; ++p)
        s -= l[static_cast<size_t>(i) * m + p] * l[static_cast<size_t>(j) * m + p];
      l[static_cast<size_t>(i) * m + j] = pivot > 0.0 ? s / pivot : 0.0;
    }
  }
  return l;
}

// The lattices are extensible: the point set of 2^m points is
// {k z / 2^m mod 1 : k < 2^m} for one generating vector z of odd entries
// mod 2^kLogMostPoints, and its even k are the set of 2^(m-1) points. A rule
// that doubles its points keeps the sums over the points it has and adds
// only the new half, and one generator serves every size.
constexpr int32_t kLogMostPoints = 20;

// The weight of lattice dimension d in the figure of merit: the integrands
// here take their variables in order of importance (the scale, then the
// most constrained variable first), so the projections on the first
// dimensions matter most. Unweighted, the merit of twelve dimensions is ruled
// by the interactions of all of them and can pick a lattice poor in the first
// few: on the studentized range of seven to twelve means the weighted choice
// is a tenth as far off at the same points.
constexpr double kDimensionWeight = 0.6;

// The search of a generator for a rule that grows up to 2^m points:
// kCandidates odd multipliers, drawn at random (their low bits, which rule
// the small sets, must vary as much as their high ones: multipliers spread
// evenly share their low bits and are poor at every size below the
// largest), ranked by the sum of the logs of their figures of merit at the
// small sizes kFirstSizes (log2 of the points); of the kFinalists best, the
// one with the smallest figure of merit at 2^m, the size where a rule that
// does not reach its error ends. Its weighted figure of merit at 2^16, 2^17
// and 2^18 points is about that of the best of the 40 multipliers a prime
// lattice of the size was chosen from (0.2 to 1.35 times, in two to nine
// dimensions); one multiplier for every size was up to 1.6 times worse,
// and 64 multipliers spread evenly up to 330 times.
constexpr int32_t kCandidates = 256;
constexpr int32_t kFinalists = 16;
constexpr int32_t kFirstSizes[] = {10, 11, 12, 13, 14};

// The weights of the figure of merit, 2 pi^2 kDimensionWeight^d.
std::vector<double> merit_weights(int32_t dims) {
  std::vector<double> weight(static_cast<size_t>(dims));
  for (int32_t d = 0; d < dims; ++d) {
    weight[static_cast<size_t>(d)] = 2.0 * M_PI * M_PI * std::pow(kDimensionWeight, d);
  }
  return weight;
}

// (1, a, a^2, ...) mod n, dims of them.
std::vector<int64_t> korobov_powers(int64_t a, int32_t dims, int64_t n) {
  std::vector<int64_t> z(static_cast<size_t>(dims));
  int64_t v = 1;
  for (int32_t d = 0; d < dims; ++d) {
    z[static_cast<size_t>(d)] = v;
    v = (v * a) % n;
  }
  return z;
}

// The weighted P2 figure of merit (the worst-case error for periodic
// integrands of smoothness 2, dimension d weighted by kDimensionWeight^d) of
// the lattice of n points with generating vector z (taken mod n).
double lattice_merit(const std::vector<int64_t>& z, int64_t n, const std::vector<double>& weight) {
  const auto dims = static_cast<int32_t>(z.size());
  const double inv_n = 1.0 / static_cast<double>(n);
  std::vector<int64_t> step(static_cast<size_t>(dims));
  for (int32_t d = 0; d < dims; ++d) step[static_cast<size_t>(d)] = z[static_cast<size_t>(d)] % n;
  std::vector<int64_t> x(static_cast<size_t>(dims), 0);
  double merit = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    double prod = 1.0;
    for (int32_t d = 0; d < dims; ++d) {
      const double u = static_cast<double>(x[static_cast<size_t>(d)]) * inv_n;
      prod *= 1.0 + weight[static_cast<size_t>(d)] * (u * u - u + 1.0 / 6.0);
      x[static_cast<size_t>(d)] += step[static_cast<size_t>(d)];
      if (x[static_cast<size_t>(d)] >= n) x[static_cast<size_t>(d)] -= n;
    }
    merit += prod;
  }
  return merit * inv_n - 1.0;
}

// The generator kept under key in kept (guarded by lock), made by make()
// the first time.
template <class Key, class Make>
std::vector<int64_t> kept_generator(std::mutex& lock, std::map<Key, std::vector<int64_t>>& kept,
                                    const Key& key, const Make& make) {
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = kept.find(key);
    if (it != kept.end()) return it->second;
  }
  std::vector<int64_t> made = make();
  std::lock_guard<std::mutex> hold(lock);
  kept[key] = made;
  return made;
}

// The generating vector (1, a, a^2, ...) mod 2^kLogMostPoints of an
// extensible Korobov lattice in dims dimensions for a rule that grows up to
// 2^log_most points (see kCandidates). Searched once per dims and size.
std::vector<int64_t> korobov_generator(int32_t dims, int32_t log_most) {
  static std::mutex lock;
  static std::map<std::pair<int32_t, int32_t>, std::vector<int64_t>> kept;
  return kept_generator(lock, kept, std::pair{dims, log_most}, [&] {
    const int64_t modulus = int64_t{1} << kLogMostPoints;
    if (dims <= 1) return korobov_powers(1, dims, modulus);
    const std::vector<double> weight = merit_weights(dims);
    std::mt19937_64 engine(0x6a09e667f3bcc909u);
    std::vector<std::pair<double, std::vector<int64_t>>> ranked;
    for (int32_t c = 0; c < kCandidates; ++c) {
      const auto a = static_cast<int64_t>(engine() & static_cast<uint64_t>(modulus - 1)) | 1;
      std::vector<int64_t> z = korobov_powers(a, dims, modulus);
      double merit = 0.0;
      for (const int32_t log_n : kFirstSizes) {
        merit += std::log(lattice_merit(z, int64_t{1} << std::min(log_n, log_most), weight));
      }
      ranked.emplace_back(merit, std::move(z));
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<int64_t> best;
    double best_merit = HUGE_VAL;
    for (int32_t c = 0; c < kFinalists; ++c) {
      const std::vector<int64_t>& z = ranked[static_cast<size_t>(c)].second;
      const double merit = lattice_merit(z, int64_t{1} << log_most, weight);
      if (merit < best_merit) {
        best_merit = merit;
        best = z;
      }
    }
    return best;
  });
}

// One fixed randomized point set: 2^m points of an extensible Korobov
// lattice and its random shifts.
struct Lattice {
  int32_t dims = 0;
  int64_t points = 0;          // a power of 2, at most 2^kLogMostPoints
  std::vector<int64_t> gen;    // mod 2^kLogMostPoints
  std::vector<double> shifts;  // kShifts x dims
};

// The smallest power of 2 at least n (and at most 2^kLogMostPoints).
int64_t power_of_two_at_least(int64_t n) {
  int64_t p = 1;
  while (p < n && p < (int64_t{1} << kLogMostPoints)) p *= 2;
  return p;
}

// The first `points` (a power of 2 at least that) of the lattice of a rule
// that grows up to `most` points.
Lattice make_lattice(int32_t dims, int64_t points, int64_t most) {
  Lattice lat;
  lat.dims = dims;
  lat.points = power_of_two_at_least(points);
  lat.gen = korobov_generator(
      dims,
      std::countr_zero(static_cast<uint64_t>(power_of_two_at_least(std::max(most, lat.points)))));
  std::mt19937_64 engine(0x5eed1234u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  lat.shifts.resize(static_cast<size_t>(kShifts) * dims);
  for (double& s : lat.shifts) s = u(engine);
  return lat;
}

// Adds f over the points k = first, first + step, ... (count of them) of the
// lattice, shifted and periodized by the baker's transform into [0, 1]^dims,
// to the sums of each shift: f(w, out) writes `width` values, and shift s
// sums value v into sums[s * width + v].
template <class F>
void add_points(const Lattice& lat, const F& f, int32_t width, int64_t first, int64_t step,
                int64_t count, std::vector<double>& sums) {
  const int64_t mask = lat.points - 1;
  const double inv_n = 1.0 / static_cast<double>(lat.points);
  const auto dims = static_cast<size_t>(lat.dims);
  std::vector<int64_t> start(dims);
  std::vector<int64_t> stride(dims);
  for (size_t d = 0; d < dims; ++d) {
    const int64_t g = lat.gen[d] & mask;
    start[d] = (first * g) & mask;
    stride[d] = (step * g) & mask;
  }
  std::vector<double> w(dims);
  std::vector<int64_t> x(dims);
  std::vector<double> out(static_cast<size_t>(width));
  for (int32_t s = 0; s < kShifts; ++s) {
    const double* shift = &lat.shifts[static_cast<size_t>(s) * dims];
    std::copy(start.begin(), start.end(), x.begin());
    double* into = &sums[static_cast<size_t>(s) * static_cast<size_t>(width)];
    for (int64_t n = 0; n < count; ++n) {
      for (size_t d = 0; d < dims; ++d) {
        double u = static_cast<double>(x[d]) * inv_n + shift[d];
        if (u >= 1.0) u -= 1.0;
        w[d] = std::fabs(2.0 * u - 1.0);
        x[d] = (x[d] + stride[d]) & mask;
      }
      f(w.data(), out.data());
      for (int32_t v = 0; v < width; ++v) into[v] += out[static_cast<size_t>(v)];
    }
  }
}

// The mean over the shifts of value v of the sums over n points, and in
// *error (when not null) 3 standard errors of the shifts' spread.
double shift_mean(const std::vector<double>& sums, int32_t width, int32_t v, int64_t n,
                  double* error) {
  const double inv_n = 1.0 / static_cast<double>(n);
  double sum = 0.0;
  double sum2 = 0.0;
  for (int32_t s = 0; s < kShifts; ++s) {
    const double mean =
        sums[static_cast<size_t>(s) * static_cast<size_t>(width) + static_cast<size_t>(v)] * inv_n;
    sum += mean;
    sum2 += mean * mean;
  }
  const double mean = sum / kShifts;
  const double var = std::max(0.0, (sum2 / kShifts - mean * mean) / (kShifts - 1.0));
  if (error != nullptr) *error = 3.0 * std::sqrt(var);
  return mean;
}

// A point set grown by doubling, from `first` points, until done(mean,
// error, points) of the first of the `width` values of f holds or it has `most`
// points: each doubling adds only the new points to the sums kept. The
// lattice reached, with its sums in *sums (as add_points keeps them).
template <class F, class Done>
Lattice grow_lattice(int32_t dims, int64_t first, int64_t most, int32_t width, const F& f,
                     const Done& done, std::vector<double>* sums) {
  const int64_t cap = power_of_two_at_least(most);
  Lattice lat = make_lattice(dims, first, cap);
  sums->assign(static_cast<size_t>(kShifts) * static_cast<size_t>(width), 0.0);
  add_points(lat, f, width, 0, 1, lat.points, *sums);
  for (;;) {
    double error = 0.0;
    const double mean = shift_mean(*sums, width, 0, lat.points, &error);
    if (done(mean, error, lat.points) || lat.points >= cap) return lat;
    // The new points of the doubled set: its odd k.
    lat.points *= 2;
    add_points(lat, f, width, 1, 2, lat.points / 2, *sums);
  }
}

// The last size of a tail that does not reach its error is a prime Korobov
// lattice: the size and generator the tail's accuracy is stated for.
bool is_prime(int64_t n) {
  if (n < 2) return false;
  for (int64_t q = 2; q * q <= n; ++q) {
    if (n % q == 0) return false;
  }
  return true;
}
int64_t prime_at_least(int64_t n) {
  while (!is_prime(n)) ++n;
  return n;
}

// The generating vector (1, a, a^2, ...) mod N of a Korobov lattice of N
// points (N prime) in dims dimensions: the a among 40 spread over 2 .. N/2
// with the smallest weighted figure of merit. Kept per (N, dims).
std::vector<int64_t> prime_korobov_generator(int64_t n, int32_t dims) {
  static std::mutex lock;
  static std::map<std::pair<int64_t, int32_t>, std::vector<int64_t>> kept;
  return kept_generator(lock, kept, std::pair{n, dims}, [&] {
    std::vector<int64_t> best = korobov_powers(1, dims, n);
    if (dims <= 1 || n <= 3) return best;
    const std::vector<double> weight = merit_weights(dims);
    double best_merit = HUGE_VAL;
    constexpr int32_t kPrimeCandidates = 40;
    for (int32_t c = 0; c < kPrimeCandidates; ++c) {
      // a and N - a give the same lattice.
      const int64_t a = 2 + (static_cast<int64_t>(c) * (n / 2 - 2)) / kPrimeCandidates;
      std::vector<int64_t> z = korobov_powers(a, dims, n);
      const double merit = lattice_merit(z, n, weight);
      if (merit < best_merit) {
        best_merit = merit;
        best = std::move(z);
      }
    }
    return best;
  });
}

// The mean of f over the prime Korobov lattice of n points (with the shifts
// of make_lattice) and its error (3 standard errors over the shifts).
double prime_lattice_mean(int32_t dims, int64_t n, const auto& f, double* error) {
  const Lattice shifted = make_lattice(dims, 1, 1);
  const std::vector<int64_t> gen = prime_korobov_generator(n, dims);
  std::vector<double> w(static_cast<size_t>(dims));
  std::vector<int64_t> x(static_cast<size_t>(dims));
  const double inv_n = 1.0 / static_cast<double>(n);
  std::vector<double> sums(static_cast<size_t>(kShifts), 0.0);
  for (int32_t s = 0; s < kShifts; ++s) {
    const double* shift = &shifted.shifts[static_cast<size_t>(s) * static_cast<size_t>(dims)];
    std::fill(x.begin(), x.end(), 0);
    double total = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      for (int32_t d = 0; d < dims; ++d) {
        double u = static_cast<double>(x[static_cast<size_t>(d)]) * inv_n + shift[d];
        if (u >= 1.0) u -= 1.0;
        w[static_cast<size_t>(d)] = std::fabs(2.0 * u - 1.0);
        x[static_cast<size_t>(d)] += gen[static_cast<size_t>(d)];
        if (x[static_cast<size_t>(d)] >= n) x[static_cast<size_t>(d)] -= n;
      }
      total += f(w.data());
    }
    sums[static_cast<size_t>(s)] = total;
  }
  return shift_mean(sums, 1, 0, n, error);
}

// The rule's problem: the Cholesky factor of the comparisons' correlation in
// integration order, the df and the sides. A singular correlation: the
// comparisons past the rank are sums of the
// earlier variables; each is attached to the last free variable it holds and
// its limits narrow that variable's interval (the integrand stays continuous
// and the lattice has only the rank's dimensions).
struct Problem {
  int32_t m;
  std::vector<double> chol;
  double df;
  bool two_sided;
  int32_t rank = 0;                            // the free variables come first
  std::vector<std::vector<int32_t>> attached;  // per free variable
};

// The error of Stirling's form of log Gamma(a): log Gamma(a) - (a - 1/2)
// log a + a - log(2 pi) / 2, by its series for large a (which the difference
// would lose to cancellation).
double stirling_error(double a) {
  if (a >= 15.0) return stirling_correction(a);
  return lgammafn(a) - (a - 0.5) * std::log(a) + a - 0.5 * std::log(2.0 * M_PI);
}

// The chi-square(nu) variable x by the Wilson-Hilferty map of a normal z
// (an exact change of variable, under which an integrand over the scale is
// nearly the normal density): the scale s = sqrt(x / nu) at z and the
// density of z, the chi-square's density times dx/dz; 0 where the map
// leaves x > 0. With x = nu (1 + d)^3 = nu (1 + t), d = z sqrt(2 / (9 nu)) -
// 2 / (9 nu), the density of z is
//   exp(nu / 2 (log(1 + t) - t) - log(1 + d) - e(nu / 2)) / sqrt(2 pi),
// e Stirling's error, every term formed from d without cancellation:
// log(1 + t) - t by its own series near t = 0 (where the two cancel at large
// df), as 3 log(1 + d) - t near x = 0 (where 1 + t, formed from t, would
// lose its digits). The chi-square's density taken at x itself would move by
// x's rounding times its slope, relative errors near z sqrt(nu) 1e-16 (3e-13
// at nu = 1e6), which a few quadrature nodes do not average out.
}  // namespace

double wilson_hilferty(double nu, double z, double* s) {
  const double d = z * std::sqrt(2.0 / (9.0 * nu)) - 2.0 / (9.0 * nu);
  if (d <= -1.0) return 0.0;
  const double t = d * (3.0 + d * (3.0 + d));
  const double log1p_d = std::log1p(d);
  const double log1pmx_t = t < -0.5 ? 3.0 * log1p_d - t : log1pmx(t);
  *s = (1.0 + d) * std::sqrt(1.0 + d);
  return std::exp(0.5 * nu * log1pmx_t - log1p_d - stirling_error(0.5 * nu)) /
         std::sqrt(2.0 * M_PI);
}

// The z below which the map leaves x > 0.
double wilson_hilferty_floor(double nu) {
  return -(1.0 - 2.0 / (9.0 * nu)) / std::sqrt(2.0 / (9.0 * nu));
}

namespace {

// The scale s = sqrt(chi-square / df) at u in (0, 1) and the weight of the
// point; false where the map leaves the chi-square's range (weight 0).
// The chi-square value by the Wilson-Hilferty map of u's normal quantile,
// weighted by the density of that quantile over the normal's: exact, much
// cheaper than the chi-square quantile at every point, and formed without
// the cancellation of the chi-square's density at large df (whose rounding
// noise an adaptive rule at a tight tolerance would chase for ever).
bool scale_point(const Problem& p, double u, double* s, double* weight) {
  const double z = qnorm(std::min(std::max(u, 1e-16), 1.0 - 1e-16), 0.0, 1.0, 1, 0);
  const double density = wilson_hilferty(p.df, z, s);
  if (!(density > 0.0)) return false;
  *weight = density / dnorm(z, 0.0, 1.0, 0);
  return true;
}

// The interval of free variable i (standardized) given the earlier ones in
// y, at the comparisons' limit: its own limits and those of the comparisons
// attached to it. Empty when *hi <= *lo. With dy, the derivatives of its
// ends in c too, from the earlier variables' derivatives in dy and the
// limit's, d_limit (the scale s).
void free_interval_slope(const Problem& p, int32_t i, double limit, double d_limit, const double* y,
                         const double* dy, double* lo, double* hi, double* d_lo, double* d_hi) {
  const int32_t m = p.m;
  const auto shift_of = [&](int32_t k, double* d_shift) {
    double shift = 0.0;
    *d_shift = 0.0;
    for (int32_t j = 0; j < i; ++j) {
      shift += p.chol[static_cast<size_t>(k) * m + j] * y[j];
      if (dy != nullptr) *d_shift += p.chol[static_cast<size_t>(k) * m + j] * dy[j];
    }
    return shift;
  };
  double d_shift = 0.0;
  const double shift = shift_of(i, &d_shift);
  const double pivot = p.chol[static_cast<size_t>(i) * m + i];
  double y_hi = (limit - shift) / pivot;
  double dy_hi = (d_limit - d_shift) / pivot;
  double y_lo = p.two_sided ? (-limit - shift) / pivot : -HUGE_VAL;
  double dy_lo = p.two_sided ? (-d_limit - d_shift) / pivot : 0.0;
  for (const int32_t k : p.attached[static_cast<size_t>(i)]) {
    double d_sk = 0.0;
    const double sk = shift_of(k, &d_sk);
    const double coef = p.chol[static_cast<size_t>(k) * m + i];
    const double up = (limit - sk) / coef;
    const double d_up = (d_limit - d_sk) / coef;
    const double down = p.two_sided ? (-limit - sk) / coef : (coef > 0.0 ? -HUGE_VAL : HUGE_VAL);
    const double d_down = p.two_sided ? (-d_limit - d_sk) / coef : 0.0;
    const bool up_high = up >= down;
    const double top = up_high ? up : down;
    const double bottom = up_high ? down : up;
    if (top < y_hi) {
      y_hi = top;
      dy_hi = up_high ? d_up : d_down;
    }
    if (bottom > y_lo) {
      y_lo = bottom;
      dy_lo = up_high ? d_down : d_up;
    }
  }
  *lo = y_lo;
  *hi = y_hi;
  *d_lo = dy_lo;
  *d_hi = dy_hi;
}

void free_interval(const Problem& p, int32_t i, double limit, const double* y, double* lo,
                   double* hi) {
  double d_lo = 0.0;
  double d_hi = 0.0;
  free_interval_slope(p, i, limit, 0.0, y, nullptr, lo, hi, &d_lo, &d_hi);
}

// The integrand at w (dims values in [0,1)): the product of the conditional
// interval probabilities after the scale variable in w[0] (t only). With
// kSlope, *slope gets its derivative in c at the same point: the product
// differentiated through each interval's ends and through the earlier
// variables, which move with their intervals (y_i = Phi^-1(lo + w (hi -
// lo)), their derivatives in dy). The mean of the slopes over the points is
// the derivative of the rule's probability, so one pass gives the
// probability and its slope for a Newton step of the quantile.
template <bool kSlope>
double rule_integrand(const Problem& p, double c, const double* w, std::vector<double>& y,
                      std::vector<double>* dy, double* slope) {
  if (kSlope) *slope = 0.0;
  double s = 1.0;
  double scale_weight = 1.0;
  int32_t first = 0;
  if (!infinite_df(p.df)) {
    if (!scale_point(p, w[0], &s, &scale_weight)) return 0.0;
    first = 1;
  }
  const double limit = c * s;
  double product = scale_weight;
  double log_slope = 0.0;
  for (int32_t i = 0; i < p.rank; ++i) {
    double y_lo = 0.0;
    double y_hi = 0.0;
    double dy_lo = 0.0;
    double dy_hi = 0.0;
    free_interval_slope(p, i, limit, s, y.data(), kSlope ? dy->data() : nullptr, &y_lo, &y_hi,
                        &dy_lo, &dy_hi);
    if (!(y_hi > y_lo)) return 0.0;
    const double hi = pnorm(y_hi, 0.0, 1.0, 1, 0);
    const double lo = y_lo == -HUGE_VAL ? 0.0 : pnorm(y_lo, 0.0, 1.0, 1, 0);
    const double width = hi - lo;
    if (width <= 0.0) return 0.0;
    product *= width;
    double d_hi = 0.0;
    double d_lo = 0.0;
    if (kSlope) {
      d_hi = y_hi == HUGE_VAL ? 0.0 : dnorm(y_hi, 0.0, 1.0, 0) * dy_hi;
      d_lo = y_lo == -HUGE_VAL ? 0.0 : dnorm(y_lo, 0.0, 1.0, 0) * dy_lo;
      log_slope += (d_hi - d_lo) / width;
    }
    if (i + 1 < p.rank) {
      const double raw = lo + w[first + i] * width;
      const double v = std::min(std::max(raw, 1e-300), 1.0 - 1e-16);
      const double yi = qnorm(v, 0.0, 1.0, 1, 0);
      y[static_cast<size_t>(i)] = yi;
      if (kSlope) {
        const double density = dnorm(yi, 0.0, 1.0, 0);
        (*dy)[static_cast<size_t>(i)] =
            v == raw && density > 0.0 ? (d_lo + w[first + i] * (d_hi - d_lo)) / density : 0.0;
      }
    }
  }
  if (kSlope) *slope = product * log_slope;
  return product;
}

double integrand(const Problem& p, double c, const double* w, std::vector<double>& y) {
  return rule_integrand<false>(p, c, w, y, nullptr, nullptr);
}

double integrand_slope(const Problem& p, double c, const double* w, std::vector<double>& y,
                       std::vector<double>& dy, double* slope) {
  return rule_integrand<true>(p, c, w, y, &dy, slope);
}

// The mean of f over the point set and its error (3 standard errors over
// the shifts): f(w) with w the lattice point, shifted and periodized by the
// baker's transform, in [0, 1]^dims.
double lattice_mean(const Lattice& lat, const auto& f, double* error) {
  std::vector<double> sums(static_cast<size_t>(kShifts), 0.0);
  add_points(
      lat, [&](const double* w, double* out) { out[0] = f(w); }, 1, 0, 1, lat.points, sums);
  return shift_mean(sums, 1, 0, lat.points, error);
}

// The probability and its error on the point set.
double lattice_estimate(const Problem& p, const Lattice& lat, double c, double* error) {
  std::vector<double> y(static_cast<size_t>(p.m));
  return lattice_mean(
      lat, [&](const double* w) { return integrand(p, c, w, y); }, error);
}

// The problem with its variables in integration order (at the reference
// value c0 of the limits).
Problem make_problem(const std::vector<double>& corr, int32_t m, double df, bool two_sided,
                     double c0) {
  const std::vector<int32_t> order = integration_order(corr, m, c0, two_sided);
  std::vector<double> sorted(static_cast<size_t>(m) * m);
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < m; ++j) {
      sorted[static_cast<size_t>(i) * m + j] =
          corr[static_cast<size_t>(order[static_cast<size_t>(i)]) * m +
               order[static_cast<size_t>(j)]];
    }
  }
  Problem p{m, cholesky(sorted, m), df, two_sided, 0, {}};
  // The free variables lead (a variable with no pivot left is chosen last);
  // each later one is attached to its last nonzero column.
  while (p.rank < m && p.chol[static_cast<size_t>(p.rank) * m + p.rank] > 0.0) ++p.rank;
  p.attached.assign(static_cast<size_t>(std::max(p.rank, 1)), {});
  for (int32_t k = p.rank; k < m; ++k) {
    int32_t last = -1;
    for (int32_t j = 0; j < p.rank; ++j) {
      if (std::fabs(p.chol[static_cast<size_t>(k) * m + j]) > 1e-12) last = j;
    }
    if (last >= 0) p.attached[static_cast<size_t>(last)].push_back(k);
  }
  return p;
}

int32_t dims_of(int32_t m, double df) { return std::max(1, m - 1 + (infinite_df(df) ? 0 : 1)); }

// The most points of the rule of a problem. A singular correlation leaves
// kinks where the attached comparisons' limits take over: the error falls
// slower, and a smaller lattice is the most that pays.
int64_t most_points(const Problem& p) { return p.rank < p.m ? kMaxPointsSingular : kMaxPoints; }

// A point set large enough for abseps at c: the lattice doubles until its
// error is small enough. With slopes, the sums hold the probability and its
// derivative in c at each shift (integrand_slope), else the probability.
constexpr int64_t kFirstPoints = 256;
// The points of the quantile's first root search.
constexpr int64_t kCoarsePoints = 4096;
Lattice fit_lattice(const Problem& p, double c, double abseps, bool slopes,
                    std::vector<double>* sums) {
  const int64_t most = most_points(p);
  std::vector<double> y(static_cast<size_t>(p.m));
  std::vector<double> dy(static_cast<size_t>(p.m));
  const auto done = [&](double, double error, int64_t) { return error <= abseps; };
  if (slopes) {
    return grow_lattice(
        dims_of(p.rank, p.df), kFirstPoints, most, 2,
        [&](const double* w, double* out) { out[0] = integrand_slope(p, c, w, y, dy, &out[1]); },
        done, sums);
  }
  return grow_lattice(
      dims_of(p.rank, p.df), kFirstPoints, most, 1,
      [&](const double* w, double* out) { out[0] = integrand(p, c, w, y); }, done, sums);
}

}  // namespace

namespace {

// A one-factor correlation: R_ij = v_i v_j off the diagonal with |v_i| <= 1
// (many-to-one differences: v_i = sqrt(n_i / (n_i + n_0)) for a control).
// Then Z_i = v_i X + sqrt(1 - v_i^2) E_i with X and the E_i independent
// normals, and P(max |T_i| < c) is a two-dimensional integral over X and
// the scale of the t.
// A correlation near that form (many-to-one differences of LS-means with
// covariates or other effects in the model: their estimates add small terms
// G_ij = r_ij - v_i v_j) takes the first-order term in G: the derivative of
// the probability in r_ij is the mixed second derivative of the product of
// the conditional interval probabilities p_k in the shifts of comparisons i
// and j, so the integrand becomes prod p_k (1 + sum_{i<j} G_ij g_i g_j) with
// g_i = p_i' / p_i. The second-order term, estimated the same way, is the
// stated error of that form.
struct Factor {
  struct Term {
    double v;
    double sd;  // sqrt(1 - v^2)
    int32_t count;
  };
  std::vector<Term> terms;
  double bound = 0.0;  // the probability's bound for the departure from the form
  // The departure G (m x m, zero diagonal) when it is corrected for; then
  // terms hold one comparison each, in the comparisons' order.
  std::vector<double> gap;
  int32_t size() const {
    int32_t n = 0;
    for (const Term& t : terms) n += t.count;
    return n;
  }
};
bool one_factor(const std::vector<double>& corr, int32_t m, double abseps, Factor* out);
double factor_probability(const Factor& f, double df, double c, bool two_sided);
double factor_quantile(const Factor& f, double df, double level, bool two_sided);
// The stated error of the probability at c: the quadrature's, the bound of an
// uncorrected departure, or twice the second-order term of a corrected one.
double factor_error(const Factor& f, double df, double c, bool two_sided);
// The second-order term is small enough for abseps at the limits a rule
// will use (c_lo .. c_hi).
bool factor_departure_fits(const Factor& f, double df, bool two_sided, double c_lo, double c_hi,
                           double abseps);

// A singular correlation whose integrand has at most two variables (three
// means compared with their centre, say): the attached comparisons' limits
// put kinks into the integrand that a lattice of the allowed size resolves
// only to about 1e-4, so it is integrated by nested adaptive quadrature.
constexpr double kQuadratureError = 1e-10;
bool by_quadrature(const Problem& p) { return p.rank < p.m && dims_of(p.rank, p.df) <= 2; }
double quadrature_estimate(const Problem& p, double c);
double quadrature_quantile(const Problem& p, double level, double lo, double hi);

// The relative error of five significant digits, which a tail is sized for.
constexpr double kTailRelative = 5e-6;

// The upper tail P(max >= c) formed as a tail, never as 1 - P(max < c),
// so that a small adjusted p-value keeps its digits: by the one-factor form
// (NaN with a departure from it), or by separation of variables, with nested
// adaptive quadrature when at most three variables are free and by the
// randomized lattice rule on the tail's own integrand when more are.
double factor_tail(const Factor& f, double df, double c, bool two_sided);
double problem_tail(const Problem& p, double c);
bool tail_by_quadrature(const Problem& p) { return p.rank >= 1 && p.rank <= 3; }

}  // namespace

double mvt_probability(const std::vector<double>& corr, int32_t m, double df, double c,
                       bool two_sided, double abseps, double* error) {
  if (m <= 0) return 1.0;
  if (!(c > 0.0) && two_sided) return 0.0;
  if (m == 1) return MvtRule(corr, m, df, two_sided, 0.95, abseps).probability(c, error);
  Factor factor;
  if (one_factor(corr, m, abseps, &factor) &&
      factor_departure_fits(factor, df, two_sided, c, c, abseps)) {
    if (error != nullptr) *error = factor_error(factor, df, c, two_sided);
    return factor_probability(factor, df, c, two_sided);
  }
  const Problem p = make_problem(corr, m, df, two_sided, c);
  if (by_quadrature(p)) {
    if (error != nullptr) *error = kQuadratureError;
    return quadrature_estimate(p, c);
  }
  std::vector<double> sums;
  const Lattice lat = fit_lattice(p, c, abseps, false, &sums);
  return shift_mean(sums, 1, 0, lat.points, error);
}

// The rule's point set is sized at its first use: at the quantile's root
// when the quantile asks first (its last sizing pass is then the root's
// first Newton pass), else at the Bonferroni critical value; a rule whose
// probabilities nothing asks for sizes nothing.
struct MvtRule::Impl {
  bool by_factor = false;
  bool by_quadrature = false;
  Factor factor;
  Problem p;
  double c_bon = 0.0;
  double abseps = 0.0;
  mutable std::mutex lock;
  mutable bool sized = false;
  mutable Lattice lat;
  // The lattice, sized at c_bon when no use has sized it yet.
  const Lattice& lattice() const {
    std::lock_guard<std::mutex> hold(lock);
    if (!sized) {
      std::vector<double> sums;
      lat = fit_lattice(p, c_bon, abseps, false, &sums);
      sized = true;
    }
    return lat;
  }
};

MvtRule::MvtRule(const std::vector<double>& corr, int32_t m, double df, bool two_sided,
                 double level, double abseps)
    : m_(m), df_(df), two_sided_(two_sided) {
  if (m <= 1) return;
  const double alpha = 1.0 - level;
  const double bon = two_sided ? 1.0 - alpha / (2.0 * m) : 1.0 - alpha / m;
  const double c_bon = infinite_df(df) ? qnorm(bon, 0.0, 1.0, 1, 0) : qt(bon, df, 1, 0);
  auto impl = std::make_shared<Impl>();
  const double c_one = infinite_df(df)
                           ? qnorm(two_sided ? 1.0 - alpha / 2.0 : level, 0.0, 1.0, 1, 0)
                           : qt(two_sided ? 1.0 - alpha / 2.0 : level, df, 1, 0);
  if (one_factor(corr, m, abseps, &impl->factor) &&
      factor_departure_fits(impl->factor, df, two_sided, c_one, c_bon, abseps)) {
    impl->by_factor = true;
    impl_ = std::move(impl);
    return;
  }
  impl->p = make_problem(corr, m, df, two_sided, c_bon);
  impl->by_quadrature = by_quadrature(impl->p);
  impl->c_bon = c_bon;
  impl->abseps = abseps;
  impl_ = std::move(impl);
}

double MvtRule::probability(double c, double* error) const {
  if (!(c > 0.0) && two_sided_) return 0.0;
  if (impl_ == nullptr) {
    if (error != nullptr) *error = 0.0;
    if (m_ <= 0) return 1.0;
    const double tail = infinite_df(df_) ? pnorm(c, 0.0, 1.0, 0, 0) : pt(c, df_, 0, 0);
    return two_sided_ ? 1.0 - 2.0 * tail : 1.0 - tail;
  }
  if (impl_->by_factor) {
    if (error != nullptr) *error = factor_error(impl_->factor, df_, c, two_sided_);
    return factor_probability(impl_->factor, df_, c, two_sided_);
  }
  if (impl_->by_quadrature) {
    if (error != nullptr) *error = kQuadratureError;
    return quadrature_estimate(impl_->p, c);
  }
  return lattice_estimate(impl_->p, impl_->lattice(), c, error);
}

bool MvtRule::approximate() const {
  return impl_ != nullptr && impl_->by_factor && !impl_->factor.gap.empty();
}

double MvtRule::tail(double c) const {
  if (impl_ == nullptr) {
    if (m_ <= 0) return 0.0;
    const double tail = infinite_df(df_) ? pnorm(c, 0.0, 1.0, 0, 0) : pt(c, df_, 0, 0);
    return two_sided_ ? std::min(1.0, 2.0 * tail) : tail;
  }
  if (impl_->by_factor) return factor_tail(impl_->factor, df_, c, two_sided_);
  return problem_tail(impl_->p, c);
}

double mvt_tail(const std::vector<double>& corr, int32_t m, double df, double c, bool two_sided) {
  if (m <= 1) return MvtRule(corr, m, df, two_sided, 0.95, 1e-6).tail(c);
  // The one-factor form where it holds exactly; a correlation only near it
  // takes the exact tail (the first-order form has no tail of its own).
  Factor factor;
  if (one_factor(corr, m, 1e-6, &factor) && factor.gap.empty()) {
    return factor_tail(factor, df, c, two_sided);
  }
  return problem_tail(make_problem(corr, m, df, two_sided, c), c);
}

double mvt_quantile(const std::vector<double>& corr, int32_t m, double df, double level,
                    bool two_sided, double abseps, double* error) {
  return MvtRule(corr, m, df, two_sided, level, abseps).quantile(level, error);
}

double MvtRule::quantile(double level, double* error) const {
  const int32_t m = m_;
  const double df = df_;
  const bool two_sided = two_sided_;
  const double alpha = 1.0 - level;
  const double bon = two_sided ? 1.0 - alpha / (2.0 * m) : 1.0 - alpha / m;
  const double c_bon = infinite_df(df) ? qnorm(bon, 0.0, 1.0, 1, 0) : qt(bon, df, 1, 0);
  if (impl_ == nullptr) {
    if (error != nullptr) *error = 0.0;
    return c_bon;
  }
  if (impl_->by_factor) {
    if (error != nullptr) *error = 0.0;
    return factor_quantile(impl_->factor, df, level, two_sided);
  }
  const Problem& p = impl_->p;
  if (impl_->by_quadrature) {
    const double one = two_sided ? 1.0 - alpha / 2.0 : 1.0 - alpha;
    const double lo = infinite_df(df) ? qnorm(one, 0.0, 1.0, 1, 0) : qt(one, df, 1, 0);
    const double c = quadrature_quantile(p, level, lo, c_bon * 1.05 + 1e-3);
    if (error != nullptr) {
      const double h = 1e-4;
      const double slope =
          (quadrature_estimate(p, c + h) - quadrature_estimate(p, c - h)) / (2 * h);
      *error = slope > 0.0 ? kQuadratureError / slope : 0.0;
    }
    return c;
  }
  // The probability on a fixed point set is smooth and increasing in c, and
  // each pass over the points gives its derivative too (integrand_slope):
  // Newton steps, kept inside a bracket they narrow, on the first
  // kCoarsePoints points (a lattice of their own) find the root nearly; the
  // full set is sized there, its last sizing pass being the first Newton
  // step on all the points, and one more pass (rarely two) finishes.
  const double one = two_sided ? 1.0 - alpha / 2.0 : 1.0 - alpha;
  const double c_one = infinite_df(df) ? qnorm(one, 0.0, 1.0, 1, 0) : qt(one, df, 1, 0);
  std::vector<double> y(static_cast<size_t>(p.m));
  std::vector<double> dy(static_cast<size_t>(p.m));
  const auto slopes = [&](double c) {
    return
        [&, c](const double* w, double* out) { out[0] = integrand_slope(p, c, w, y, dy, &out[1]); };
  };
  // The probability less the level, its slope and error from sums.
  struct Pass {
    double f, slope, error;
  };
  const auto read = [&](const std::vector<double>& sums, int64_t points) {
    Pass r{};
    r.f = shift_mean(sums, 2, 0, points, &r.error) - level;
    r.slope = shift_mean(sums, 2, 1, points, nullptr);
    return r;
  };
  const auto pass = [&](const Lattice& lat, double c) {
    std::vector<double> sums(static_cast<size_t>(kShifts) * 2, 0.0);
    add_points(lat, slopes(c), 2, 0, 1, lat.points, sums);
    return read(sums, lat.points);
  };
  double lo = c_one;
  double hi = c_bon * 1.05 + 1e-3;
  // Newton from c (with its pass r) on lat until a step is below tol or
  // `passes` more passes are made; the last point reached, its pass in *last.
  const auto newton = [&](const Lattice& lat, double c, Pass r, double tol, int32_t passes,
                          Pass* last) {
    for (int32_t it = 0;; ++it) {
      (r.f < 0.0 ? lo : hi) = c;
      double next = c - r.f / r.slope;
      if (!(r.slope > 0.0) || !(next > lo && next < hi)) next = 0.5 * (lo + hi);
      const bool settled = std::fabs(next - c) <= tol;
      *last = r;
      if (settled || it >= passes || hi - lo <= tol) return next;
      c = next;
      r = pass(lat, c);
    }
  };
  const Lattice coarse = make_lattice(dims_of(p.rank, p.df), kCoarsePoints, most_points(p));
  Pass r = pass(coarse, lo);
  double c = newton(coarse, lo, r, 1e-9, 60, &r);
  // Sized at the coarse root unless a use sized the rule already.
  Lattice full;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (!impl_->sized) {
      std::vector<double> sums;
      impl_->lat = fit_lattice(p, c, impl_->abseps, true, &sums);
      impl_->sized = true;
      full = impl_->lat;
      r = read(sums, full.points);
    } else {
      full = impl_->lat;
      r = pass(full, c);
    }
  }
  // The coarse bracket need not hold the full set's root.
  lo = c_one;
  hi = c_bon * 1.05 + 1e-3;
  // A step below 1e-6 leaves an error near its square times the
  // probability's curvature over its slope: it ends the search.
  c = newton(full, c, r, 1e-6, 8, &r);
  if (error != nullptr) *error = r.slope > 0.0 ? r.error / r.slope : 0.0;
  return c;
}

namespace {

// The root of an increasing g within [lo, hi] (g(lo) = f_lo < 0 < f_hi =
// g(hi)), by regula falsi in the Illinois form, to rel_tol of hi.
double increasing_root(const auto& g, double lo, double hi, double f_lo, double f_hi,
                       double rel_tol) {
  int side = 0;
  double c = hi;
  for (int32_t it = 0; it < 100 && hi - lo > rel_tol * hi; ++it) {
    c = (lo * f_hi - hi * f_lo) / (f_hi - f_lo);
    if (!(c > lo && c < hi)) c = 0.5 * (lo + hi);
    const double fc = g(c);
    if (fc == 0.0) break;
    if (fc < 0.0) {
      lo = c;
      f_lo = fc;
      if (side == -1) f_hi *= 0.5;
      side = -1;
    } else {
      hi = c;
      f_hi = fc;
      if (side == 1) f_lo *= 0.5;
      side = 1;
    }
  }
  return c;
}

// The integrand over its one or two variables in [0, 1], inner variable by
// variable (an absolute tolerance well below the stated error).
// With two free variables the second one's limits are lines in the first,
// y0: (+-limit - L_k0 y0) / L_k1 for its own comparison and each attached
// one. The integrand has its kinks where two such lines cross; the points of
// the first variable's integration variable there, in (0, 1), sorted.
std::vector<double> kinks_of(const Problem& p, double limit) {
  const int32_t m = p.m;
  std::vector<double> cuts = {0.0, 1.0};
  if (p.rank != 2) return cuts;
  struct Line {
    double a, b;
  };
  std::vector<Line> lines;
  std::vector<int32_t> rows = {1};
  rows.insert(rows.end(), p.attached[1].begin(), p.attached[1].end());
  for (const int32_t k : rows) {
    const double l0 = p.chol[static_cast<size_t>(k) * m];
    const double l1 = p.chol[static_cast<size_t>(k) * m + 1];
    lines.push_back({limit / l1, -l0 / l1});
    if (p.two_sided) lines.push_back({-limit / l1, -l0 / l1});
  }
  // The first variable's interval, as the integrand takes it.
  double y_lo = 0.0;
  double y_hi = 0.0;
  free_interval(p, 0, limit, nullptr, &y_lo, &y_hi);
  const double hi = pnorm(y_hi, 0.0, 1.0, 1, 0);
  const double lo = y_lo == -HUGE_VAL ? 0.0 : pnorm(y_lo, 0.0, 1.0, 1, 0);
  if (!(hi > lo)) return cuts;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (lines[i].b == lines[j].b) continue;
      const double y0 = (lines[j].a - lines[i].a) / (lines[i].b - lines[j].b);
      const double u = (pnorm(y0, 0.0, 1.0, 1, 0) - lo) / (hi - lo);
      if (u > 0.0 && u < 1.0) cuts.push_back(u);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// The integrand over its one or two variables in [0, 1]: the inner one
// interval by interval between its kinks, where it is smooth.
double quadrature_estimate(const Problem& p, double c) {
  std::vector<double> y(static_cast<size_t>(p.m));
  const bool scaled = !infinite_df(p.df);
  double w[2] = {0.5, 0.5};
  // The free variables' part at the scale u (1 without a scale).
  const auto at_scale = [&](double u) {
    double s = 1.0;
    double weight = 1.0;
    if (scaled && !scale_point(p, u, &s, &weight)) return 0.0;
    if (scaled) w[0] = u;
    if (dims_of(p.rank, p.df) == (scaled ? 1 : 0)) return integrand(p, c, w, y);
    const std::vector<double> cuts = kinks_of(p, c * s);
    double total = 0.0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      if (!(cuts[k + 1] > cuts[k])) continue;
      total += quadrature::adaptive(
          [&](double v) {
            w[scaled ? 1 : 0] = v;
            return integrand(p, c, w, y);
          },
          cuts[k], cuts[k + 1], 1e-12);
    }
    return total;
  };
  if (!scaled) return at_scale(0.5);
  // The scale's variable through its normal quantile z (u = Phi(z)), where
  // the integrand is smooth and falls off like the normal density; beyond
  // |z| = 8.5 lies less than 1e-16 of the mass.
  const auto in_z = [&](double z) {
    return at_scale(pnorm(z, 0.0, 1.0, 1, 0)) * dnorm(z, 0.0, 1.0, 0);
  };
  const double cuts[] = {-8.5, -3.0, 0.0, 3.0, 8.5};
  double total = 0.0;
  for (int i = 0; i + 1 < 5; ++i) total += quadrature::adaptive(in_z, cuts[i], cuts[i + 1], 1e-12);
  return total;
}

// The c in [lo, hi] where the probability reaches level: regula falsi
// (Illinois form) on the smooth, increasing probability; the bracket grows
// when it does not hold the root.
double quadrature_quantile(const Problem& p, double level, double lo, double hi) {
  double f_lo = quadrature_estimate(p, lo) - level;
  double f_hi = quadrature_estimate(p, hi) - level;
  for (int32_t it = 0; it < 60 && f_lo > 0.0; ++it) {
    lo *= 0.5;
    f_lo = quadrature_estimate(p, lo) - level;
  }
  for (int32_t it = 0; it < 60 && f_hi < 0.0; ++it) {
    hi *= 2.0;
    f_hi = quadrature_estimate(p, hi) - level;
  }
  return increasing_root([&](double c) { return quadrature_estimate(p, c) - level; }, lo, hi, f_lo,
                         f_hi, 1e-11);
}


// The x range of the factor inside which the density counts (its mass
// outside is below 1e-17).
constexpr double kFactorRange = 8.5;
// A comparison with less own variance than this is the factor itself.
constexpr double kFactorDegenerate = 1e-7;

// The departures that the first-order form takes: larger ones go to the
// lattice.
constexpr double kMaxGap = 1e-3;

// A correlation near the one-factor form: the loadings v refined by
// principal-axis iterations (the diagonal of R replaced by v_i^2, v from the
// leading eigenvector by power iteration), then the departure G kept when
// every |G_ij| is at most kMaxGap.
bool near_factor(const std::vector<double>& corr, int32_t m, std::vector<double> v, Factor* out) {
  const auto r = [&](int32_t i, int32_t j) {
    return corr[static_cast<size_t>(i) * static_cast<size_t>(m) + static_cast<size_t>(j)];
  };
  std::vector<double> u(static_cast<size_t>(m));
  std::vector<double> w(static_cast<size_t>(m));
  double norm_v = 0.0;
  for (const double x : v) norm_v += x * x;
  if (!(norm_v > 0.0)) return false;
  for (int32_t outer = 0; outer < 200; ++outer) {
    // Power iteration on H = R - diag(1 - v^2) from the present loadings.
    const std::vector<double> h = v;
    double lambda = 0.0;
    for (int32_t i = 0; i < m; ++i) u[static_cast<size_t>(i)] = v[static_cast<size_t>(i)];
    for (int32_t it = 0; it < 8; ++it) {
      double norm = 0.0;
      for (const double x : u) norm += x * x;
      norm = std::sqrt(norm);
      for (double& x : u) x /= norm;
      lambda = 0.0;
      for (int32_t i = 0; i < m; ++i) {
        double s =
            h[static_cast<size_t>(i)] * h[static_cast<size_t>(i)] * u[static_cast<size_t>(i)];
        for (int32_t j = 0; j < m; ++j) {
          if (j != i) s += r(i, j) * u[static_cast<size_t>(j)];
        }
        w[static_cast<size_t>(i)] = s;
        lambda += s * u[static_cast<size_t>(i)];
      }
      u.swap(w);
    }
    if (!(lambda > 0.0)) return false;
    double norm = 0.0;
    for (const double x : u) norm += x * x;
    norm = std::sqrt(norm);
    double change = 0.0;
    for (int32_t i = 0; i < m; ++i) {
      const double x = std::sqrt(lambda) * u[static_cast<size_t>(i)] / norm;
      change = std::max(change, std::fabs(x - v[static_cast<size_t>(i)]));
      v[static_cast<size_t>(i)] = x;
    }
    if (change < 1e-15) break;
  }
  out->gap.assign(static_cast<size_t>(m) * m, 0.0);
  out->terms.clear();
  for (int32_t i = 0; i < m; ++i) {
    const double vi = v[static_cast<size_t>(i)];
    // A comparison that is nearly the factor itself leaves no room for the
    // first-order form.
    if (1.0 - vi * vi < 1e-6) return false;
    out->terms.push_back(Factor::Term{vi, std::sqrt(1.0 - vi * vi), 1});
    for (int32_t j = 0; j < m; ++j) {
      if (j == i) continue;
      const double g = r(i, j) - vi * v[static_cast<size_t>(j)];
      if (std::fabs(g) > kMaxGap) return false;
      out->gap[static_cast<size_t>(i) * m + j] = g;
    }
  }
  out->bound = 0.0;
  return true;
}

bool one_factor(const std::vector<double>& corr, int32_t m, double abseps, Factor* out) {
  if (m < 2) return false;
  const auto r = [&](int32_t i, int32_t j) {
    return corr[static_cast<size_t>(i) * static_cast<size_t>(m) + static_cast<size_t>(j)];
  };
  std::vector<double> v(static_cast<size_t>(m), 0.0);
  // The largest off-diagonal entry (a, b) and the third comparison that best
  // fixes v_a^2 = r_ab r_ac / r_bc.
  int32_t a = 0;
  int32_t b = 1;
  double big = -1.0;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = i + 1; j < m; ++j) {
      if (std::fabs(r(i, j)) > big) {
        big = std::fabs(r(i, j));
        a = i;
        b = j;
      }
    }
  }
  double va2 = std::fabs(r(a, b));
  int32_t third = -1;
  double best = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    if (k == a || k == b) continue;
    const double w = std::fabs(r(a, k) * r(b, k));
    if (w > best) {
      best = w;
      third = k;
    }
  }
  if (third >= 0 && best > 1e-12) {
    va2 = r(a, b) * r(a, third) / r(b, third);
    // Negative: the off-diagonal is -u_i u_j (analysis of means), which has
    // no real factor.
    if (va2 < 0.0) return false;
  }
  const double va = std::sqrt(va2);
  if (va > 0.0) {
    for (int32_t i = 0; i < m; ++i) v[static_cast<size_t>(i)] = i == a ? va : r(a, i) / va;
  }
  // Accepted as it is when the departure from the factor form moves the
  // probability by less than abseps / 10: the derivative of a box
  // probability in r_ij is at most 4 phi2 <= 2 / (pi sqrt(1 - r_ij^2)).
  double bound = 0.0;
  for (int32_t i = 0; i < m && bound <= abseps / 10.0; ++i) {
    if (std::fabs(v[static_cast<size_t>(i)]) > 1.0 + 1e-9) return false;
    for (int32_t j = i + 1; j < m; ++j) {
      const double rij = r(i, j);
      const double gap = std::fabs(rij - v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)]);
      const double room = std::max(1e-300, 1.0 - rij * rij);
      bound += gap * 2.0 / (M_PI * std::sqrt(room));
    }
  }
  out->gap.clear();
  if (bound > abseps / 10.0) return near_factor(corr, m, std::move(v), out);
  for (double& x : v) x = std::min(1.0, std::max(-1.0, x));
  // Equal loadings share one factor of the product.
  std::sort(v.begin(), v.end());
  out->terms.clear();
  for (const double x : v) {
    if (!out->terms.empty() && std::fabs(out->terms.back().v - x) <= 1e-14) {
      ++out->terms.back().count;
    } else {
      out->terms.push_back(Factor::Term{x, std::sqrt(std::max(0.0, 1.0 - x * x)), 1});
    }
  }
  out->bound = bound;
  return true;
}

// The integral over the factor x of phi(x) times the product of the
// conditional probabilities of the comparisons' limits at `limit`.
// Gauss-Hermite nodes and weights for the standard normal density: the
// eigenvalues of the Jacobi matrix (off-diagonal sqrt(j)) and the squared
// first elements of its eigenvectors. Kept per order; empty if the
// decomposition fails.
}  // namespace

const HermiteRule& hermite_rule(int32_t n) {
  static std::mutex lock;
  static std::map<int32_t, std::unique_ptr<HermiteRule>> kept;
  std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<HermiteRule>& slot = kept[n];
  if (slot != nullptr) return *slot;
  slot = std::make_unique<HermiteRule>();
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  for (int32_t i = 1; i < n; ++i) {
    a[static_cast<size_t>(i) * (i + 1) / 2 + static_cast<size_t>(i - 1)] =
        std::sqrt(static_cast<double>(i));
  }
  std::vector<double> lambda(static_cast<size_t>(n));
  std::vector<double> vectors(static_cast<size_t>(n) * n);
  std::vector<double> work(static_cast<size_t>(9) * n);
  if (packed_eigen(n, a.data(), lambda.data(), n, vectors.data(), work.data()) >=
      kEigenDependentCluster) {
    return *slot;
  }
  double sum = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const double first = vectors[static_cast<size_t>(k) * n];
    slot->x.push_back(lambda[static_cast<size_t>(k)]);
    slot->w.push_back(first * first);
    sum += first * first;
  }
  for (double& w : slot->w) w /= sum;
  return *slot;
}

namespace {

// The integral of phi(x) h(x) by Gauss-Hermite rules of the orders given,
// ending when two in a row agree within tol (relative to the sum with
// `relative`); NaN when none do.
double hermite_sequence(const auto& h, std::initializer_list<int32_t> orders, double tol,
                        bool relative = false) {
  double last = HUGE_VAL;
  for (const int32_t n : orders) {
    const HermiteRule& rule = hermite_rule(n);
    if (rule.x.empty()) break;
    double sum = 0.0;
    for (size_t k = 0; k < rule.x.size(); ++k) sum += rule.w[k] * h(rule.x[k]);
    if (std::fabs(sum - last) <= tol * (relative ? std::fabs(sum) : 1.0)) return sum;
    last = sum;
  }
  return NAN;
}

// With a departure G: `term` 0 gives the first-order value, 1 the
// second-order term.
// [*lo, *hi] narrowed to the factor's values inside the limits of the
// comparisons that are the factor itself (or its negative).
void factor_range(const Factor& f, double limit, bool two_sided, double* lo, double* hi) {
  for (const Factor::Term& t : f.terms) {
    if (t.sd > kFactorDegenerate) continue;
    const double edge = limit / std::fabs(t.v);
    if (two_sided) {
      *lo = std::max(*lo, -edge);
      *hi = std::min(*hi, edge);
    } else if (t.v > 0.0) {
      *hi = std::min(*hi, edge);
    } else {
      *lo = std::max(*lo, -edge);
    }
  }
}

double factor_inner(const Factor& f, double limit, bool two_sided, int term) {
  double lo = -kFactorRange;
  double hi = kFactorRange;
  factor_range(f, limit, two_sided, &lo, &hi);
  if (!(hi > lo)) return 0.0;
  const int32_t m = f.gap.empty() ? 0 : f.size();
  std::vector<double> slope(static_cast<size_t>(m));
  std::vector<double> curve(static_cast<size_t>(m));
  // The product and the log-derivatives g_i, h_i = p_i'' / p_i of each
  // comparison's probability in its shift.
  const auto corrected = [&](double x) {
    double product = normal_density(x);
    for (int32_t i = 0; i < m; ++i) {
      const Factor::Term& t = f.terms[static_cast<size_t>(i)];
      const double mid = t.v * x;
      const double a_hi = (limit - mid) / t.sd;
      const double up = normal_cdf(a_hi);
      const double d_hi = normal_density(a_hi);
      double p = up;
      double d1 = -d_hi;
      double d2 = -a_hi * d_hi;
      if (two_sided) {
        const double a_lo = (-limit - mid) / t.sd;
        const double d_lo = normal_density(a_lo);
        p -= normal_cdf(a_lo);
        d1 += d_lo;
        d2 += a_lo * d_lo;
      }
      if (p <= 0.0) return 0.0;
      product *= p;
      slope[static_cast<size_t>(i)] = d1 / (t.sd * p);
      curve[static_cast<size_t>(i)] = d2 / (t.sd * t.sd * p);
    }
    if (product == 0.0) return 0.0;
    double half = 0.0;  // g' G g / 2 = sum_{i<j} G_ij g_i g_j
    double own = 0.0;   // sum_i (h_i - g_i^2) (G g)_i^2
    for (int32_t i = 0; i < m; ++i) {
      const double* row = &f.gap[static_cast<size_t>(i) * m];
      double u = 0.0;
      for (int32_t j = 0; j < m; ++j) u += row[j] * slope[static_cast<size_t>(j)];
      half += 0.5 * slope[static_cast<size_t>(i)] * u;
      if (term == 1) {
        const double gi = slope[static_cast<size_t>(i)];
        own += (curve[static_cast<size_t>(i)] - gi * gi) * u * u;
      }
    }
    return term == 0 ? product * (1.0 + half) : 0.5 * product * (half * half + own);
  };
  const auto g = [&](double x) {
    if (m > 0) return corrected(x);
    double product = normal_density(x);
    for (const Factor::Term& t : f.terms) {
      if (t.sd <= kFactorDegenerate) continue;
      const double mid = t.v * x;
      const double up = normal_cdf((limit - mid) / t.sd);
      const double p = two_sided ? up - normal_cdf((-limit - mid) / t.sd) : up;
      if (p <= 0.0) return 0.0;
      product *= t.count == 1 ? p : std::pow(p, t.count);
    }
    return product;
  };
  const double tol = m > 0 ? 1e-10 : 1e-13;
  if (lo == -kFactorRange && hi == kFactorRange) {
    // The trapezoid rule, exponentially convergent on a smooth integrand
    // that decays like the normal density, halving its step (each step
    // keeping the points of the last) until two agree; else the adaptive
    // rule.
    double step = 0.5;
    double sum = 0.0;
    for (double x = -kFactorRange + 0.25; x < kFactorRange; x += step) sum += g(x);
    double last = sum * step;
    for (int32_t halving = 0; halving < 4; ++halving) {
      step *= 0.5;
      for (double x = -kFactorRange + 0.25 + step; x < kFactorRange; x += 2.0 * step) sum += g(x);
      const double next = sum * step;
      if (std::fabs(next - last) <= tol) return next;
      last = next;
    }
  }
  double total = 0.0;
  constexpr int kPanels = 4;
  for (int i = 0; i < kPanels; ++i) {
    const double x0 = lo + (hi - lo) * i / kPanels;
    const double x1 = lo + (hi - lo) * (i + 1) / kPanels;
    total += quadrature::adaptive(g, x0, x1, tol);
  }
  return total;
}

double factor_probability(const Factor& f, double df, double c, bool two_sided, int term) {
  if (!(c > 0.0) && two_sided) return 0.0;
  const auto clip = [&](double v) { return term == 0 ? std::min(1.0, v) : v; };
  if (infinite_df(df)) return clip(factor_inner(f, c, two_sided, term));
  const double nu = df;
  const auto outer = [&](double z) {
    double s = 0.0;
    const double weight = wilson_hilferty(nu, z, &s);
    return weight > 0.0 ? weight * factor_inner(f, c * s, two_sided, term) : 0.0;
  };
  const double z0 = std::max(-kFactorRange, wilson_hilferty_floor(nu));
  const double z1 = kFactorRange;
  // Nearly the normal density in z: Gauss-Hermite rules of rising order
  // until two agree within the tolerance (few nodes at large df), else the
  // adaptive rule.
  const double tol = f.gap.empty() ? 1e-12 : 1e-10;
  const double sum =
      hermite_sequence([&](double z) { return z <= z0 ? 0.0 : outer(z) / dnorm(z, 0.0, 1.0, 0); },
                       {4, 8, 16, 32, 64}, tol);
  if (!std::isnan(sum)) return clip(sum);
  double total = 0.0;
  constexpr int kPanels = 4;
  for (int i = 0; i < kPanels; ++i) {
    const double a = z0 + (z1 - z0) * i / kPanels;
    const double b = z0 + (z1 - z0) * (i + 1) / kPanels;
    total += quadrature::adaptive(outer, a, b, tol);
  }
  return clip(total);
}

double factor_probability(const Factor& f, double df, double c, bool two_sided) {
  return factor_probability(f, df, c, two_sided, 0);
}

double factor_error(const Factor& f, double df, double c, bool two_sided) {
  if (f.gap.empty()) return kFactorError + f.bound;
  return kFactorError + 2.0 * std::fabs(factor_probability(f, df, c, two_sided, 1));
}

bool factor_departure_fits(const Factor& f, double df, bool two_sided, double c_lo, double c_hi,
                           double abseps) {
  if (f.gap.empty()) return true;
  // The second-order term peaks between the single comparison's and
  // Bonferroni's critical values; checked there and at their ends.
  const int32_t points = c_hi > c_lo ? 3 : 1;
  for (int32_t i = 0; i < points; ++i) {
    const double c = points == 1 ? c_lo : c_lo + (c_hi - c_lo) * i / (points - 1);
    if (factor_error(f, df, c, two_sided) > abseps / 10.0) return false;
  }
  return true;
}

double factor_quantile(const Factor& f, double df, double level, bool two_sided) {
  const int32_t m = f.size();
  const double alpha = 1.0 - level;
  const auto quantile = [&](double p) {
    return infinite_df(df) ? qnorm(p, 0.0, 1.0, 1, 0) : qt(p, df, 1, 0);
  };
  // The single comparison's quantile lies at or below the root, Bonferroni's
  // at or above it.
  double lo = quantile(two_sided ? 1.0 - alpha / 2.0 : level);
  double hi = quantile(two_sided ? 1.0 - alpha / (2.0 * m) : 1.0 - alpha / m) + 1e-9;
  double f_lo = factor_probability(f, df, lo, two_sided) - level;
  double f_hi = factor_probability(f, df, hi, two_sided) - level;
  if (f_lo >= 0.0) return lo;
  if (f_hi <= 0.0) return hi;
  return increasing_root([&](double c) { return factor_probability(f, df, c, two_sided) - level; },
                         lo, hi, f_lo, f_hi, 1e-12);
}

// --- the upper tail ---------------------------------------------------------------------

// The relative tolerances of the tail's quadratures: the scale's, and the
// normal tail's inside it.
constexpr double kTailTolerance = 1e-9;
constexpr double kInnerTolerance = 1e-11;
// The relative tolerance of the studentized maximum modulus' tail and
// probability (R's integrals at rel.tol 1e-12 agree to about 1e-13).
constexpr double kSmmTolerance = 1e-13;

// P(Z < lo) + P(Z > hi) for a standard normal Z, each from its own tail.
double outside(double lo, double hi) {
  const double below = lo == -HUGE_VAL ? 0.0 : pnorm(lo, 0.0, 1.0, 1, 0);
  const double above = hi == HUGE_VAL ? 0.0 : pnorm(hi, 0.0, 1.0, 0, 0);
  return below + above;
}

// The integral of a positive f over [a, b], split first at the cuts inside
// it (the panel quadrature: its cost bounded, its tolerance relative).
double integrate_between(const auto& f, double a, double b, std::vector<double> cuts,
                         double rel_tol) {
  std::vector<double> at = {a, b};
  for (const double c : cuts) {
    if (c > a && c < b) at.push_back(c);
  }
  std::sort(at.begin(), at.end());
  return quadrature::integrate(f, at, rel_tol);
}

// The peak over z >= z0 of an integrand given by its log, scanned in steps
// of 0.25 up to z = 8.5, and in *width the width of the normal density of the
// same curvature there (1 where the curvature is not that of a peak).
double peak_of(const auto& log_f, double z0, double* width) {
  double peak = 0.0;
  double top = log_f(0.0);
  for (double z = std::max(z0, -37.5); z <= 8.5; z += 0.25) {
    if (const double v = log_f(z); v > top) {
      top = v;
      peak = z;
    }
  }
  const double bend = (log_f(peak + 0.25) - 2.0 * top + log_f(peak - 0.25)) / 0.0625;
  *width = bend < 0.0 && std::isfinite(bend) ? 1.0 / std::sqrt(-bend) : 1.0;
  return peak;
}

// The peak, in the Wilson-Hilferty normal z of the chi-square(nu), of the
// integrand of a t tail at c over the scale, and in *width the width of the
// normal density of the same curvature there. Found on the single
// comparison's tail, whose integrand has the shape of a maximum's.
}  // namespace

double tail_peak(double nu, double c, double* width) {
  const auto proxy = [&](double z) {
    double s = 0.0;
    const double weight = wilson_hilferty(nu, z, &s);
    return weight > 0.0 ? std::log(weight) + pnorm(c * s, 0.0, 1.0, 0, 1) : -HUGE_VAL;
  };
  return peak_of(proxy, std::max(-38.0, wilson_hilferty_floor(nu)), width);
}

namespace {

// The integral over z of at(z), a positive integrand that is nearly a normal
// density about `peak` with this width and 0 below z0: Gauss-Hermite rules
// about the peak; where they do not settle within rel_tol, adaptive panels
// over the mass.
double about_peak(const auto& at, double z0, double peak, double width, double rel_tol) {
  const double by_hermite = hermite_sequence(
      [&](double u) { return at(peak + width * u) * width / dnorm(u, 0.0, 1.0, 0); },
      {16, 24, 32, 48, 64}, rel_tol, true);
  if (std::isfinite(by_hermite)) return by_hermite;
  return integrate_between(
      at, z0, 8.5,
      {peak - 8.0 * width, peak - 3.0 * width, peak, peak + 3.0 * width, peak + 8.0 * width},
      rel_tol);
}

// The t maximum's tail from the normal one's: over the scale s =
// sqrt(chi-square / df) through the Wilson-Hilferty normal z of the
// chi-square, where a small tail's mass sits at small s, far in the lower z.
double over_scale(double df, double c, const auto& normal_tail) {
  if (infinite_df(df)) return normal_tail(c);
  const double nu = df;
  const auto at = [&](double z) {
    double s = 0.0;
    const double weight = wilson_hilferty(nu, z, &s);
    return weight > 0.0 ? weight * normal_tail(c * s) : 0.0;
  };
  const double z0 = std::max(-38.0, wilson_hilferty_floor(nu));
  // The integrand is nearly a normal density in z about its peak.
  double width = 1.0;
  const double peak = tail_peak(nu, c, &width);
  return about_peak(at, z0, peak, width, kTailTolerance);
}

// The normal maximum's tail at `limit` by separation of variables over at
// most three free variables: the first variable outside its interval, or
// inside it and the second outside its (conditional) interval, or both
// inside and the third outside, each integrated over the standard normal
// densities of the earlier variables between the kinks of the intervals'
// ends.
double normal_problem_tail(const Problem& p, double limit) {
  const int32_t m = p.m;
  std::vector<double> y(static_cast<size_t>(m), 0.0);
  double lo0 = 0.0;
  double hi0 = 0.0;
  free_interval(p, 0, limit, y.data(), &lo0, &hi0);
  if (!(hi0 > lo0)) return 1.0;
  double total = outside(lo0, hi0);
  if (p.rank == 1) return total;
  // The points where two ends of a free variable's interval cross, as a
  // value of variable `along` with the earlier ones in y fixed: an end is
  // (+-limit - sum_j L_kj y_j) / L_k,i over the variable's own row and its
  // attached ones.
  const auto crossings = [&](int32_t i, int32_t along) {
    struct End {
      double a, b;  // end = a + b * y_along
    };
    std::vector<End> ends;
    std::vector<int32_t> rows = {i};
    rows.insert(rows.end(), p.attached[static_cast<size_t>(i)].begin(),
                p.attached[static_cast<size_t>(i)].end());
    for (const int32_t k : rows) {
      const double* row = &p.chol[static_cast<size_t>(k) * m];
      double shift = 0.0;
      for (int32_t j = 0; j < along; ++j) shift += row[j] * y[static_cast<size_t>(j)];
      const double b = -row[along] / row[i];
      ends.push_back({(limit - shift) / row[i], b});
      if (p.two_sided) ends.push_back({(-limit - shift) / row[i], b});
    }
    std::vector<double> cuts;
    for (size_t u = 0; u < ends.size(); ++u) {
      for (size_t v = 0; v < u; ++v) {
        if (ends[u].b != ends[v].b)
          cuts.push_back((ends[v].a - ends[u].a) / (ends[u].b - ends[v].b));
      }
    }
    return cuts;
  };
  const auto clip = [](double v) { return std::min(std::max(v, -38.0), 38.0); };
  // Given y0 (and y1): the rest of the tail, weighted by the densities.
  const auto third = [&](double y1) {
    y[1] = y1;
    double lo2 = 0.0;
    double hi2 = 0.0;
    free_interval(p, 2, limit, y.data(), &lo2, &hi2);
    const double q = hi2 > lo2 ? outside(lo2, hi2) : 1.0;
    return dnorm(y1, 0.0, 1.0, 0) * q;
  };
  const auto second = [&](double y0) {
    y[0] = y0;
    double lo1 = 0.0;
    double hi1 = 0.0;
    free_interval(p, 1, limit, y.data(), &lo1, &hi1);
    if (!(hi1 > lo1)) return dnorm(y0, 0.0, 1.0, 0);
    double v = outside(lo1, hi1);
    if (p.rank == 3) {
      v += integrate_between(third, clip(lo1), clip(hi1), crossings(2, 1), kInnerTolerance);
      y[1] = 0.0;
    }
    return dnorm(y0, 0.0, 1.0, 0) * v;
  };
  std::vector<double> cuts = crossings(1, 0);
  if (p.rank == 3) {
    // The third variable's ends crossing at the second's value 0 moves with
    // y0; the second's own ends bound the inner range. Its kinks in y0 are
    // left to the adaptive rule.
    cuts.push_back(0.0);
  }
  if (p.two_sided && lo0 == -hi0) {
    // Every interval is symmetric about 0 in y: the integrand is even.
    for (double& cut : cuts) cut = std::fabs(cut);
    total += 2.0 * integrate_between(second, 0.0, clip(hi0), cuts, kInnerTolerance);
  } else {
    total += integrate_between(second, clip(lo0), clip(hi0), cuts, kInnerTolerance);
  }
  return std::min(total, 1.0);
}

// --- the tail over the estimates -------------------------------------------------------

// The scale of a t maximum's tail drawn where the tail's mass lies: the
// Wilson-Hilferty normal z of the chi-square from a logistic density about
// the peak of the single comparison's tail integrand over z (tail_peak: the
// maximum's tail has nearly the same shape in z), with the peak's width. A
// small tail's mass sits far in the lower z, where a uniform draw of the
// scale almost never goes; drawn so, the weighted integrand is nearly flat
// and smooth in the lattice's variable. The logistic's tails fall slower
// than the integrand's (a normal density's), so the weight stays bounded.
struct ScaleMap {
  double peak = 0.0;
  double scale = 1.0;  // the logistic's scale
  // z at u in (0, 1) and the map's density of z there.
  double at(double u, double* density) const {
    const double v = std::min(std::max(u, 1e-300), 1.0 - 1e-16);
    *density = v * (1.0 - v) / scale;
    return peak + scale * (std::log(v) - std::log1p(-v));
  }
};

// The logistic's scale over that of the normal of the peak's width: the
// maximum's integrand over the scale, at the estimates drawn, peaks at other
// z than the single comparison's; a wider draw keeps the weight flat there
// (measured on five means: 2.5 needs a half to a third of the points of 1).
constexpr double kScaleWiden = 2.5;

ScaleMap scale_map(double nu, double c) {
  ScaleMap map;
  double width = 1.0;
  map.peak = tail_peak(nu, c, &width);
  // The logistic of the normal's variance.
  map.scale = kScaleWiden * width * std::sqrt(3.0) / M_PI;
  return map;
}

// The comparisons as limits on independent standard normals z: with the
// estimates e = D L z (D their standard deviations, L the Cholesky factor of
// their correlation after an ordering), comparison r is
// sum_l (c_r' D L)_l z_l, and its last nonzero term is at its last estimate
// h(r) in that order, with the coefficient c_rh D_h L_hh != 0. Given
// z_1 .. z_{h-1}, its limits are an interval for z_h; the intersection of
// the intervals of the comparisons that end at z_i is z_i's interval
// [a_i, b_i]. With z_i drawn inside its interval (inverse normal of a
// uniform), P(every comparison inside | scale) = E[prod_i p_i], p_i =
// Phi(b_i) - Phi(a_i), and its tail is E[sum_i W_{i-1} (1 - p_i)] with
// W_i = p_1 ... p_i and 1 - p_i = Phi(a_i) + Phi(-b_i) from the normal tails:
// every term non-negative, no cancellation, and no indicator anywhere (the
// integrand is continuous in the lattice's variables), for any family of
// comparisons of the estimates.
struct EstimateProblem {
  int32_t n = 0;  // the estimates the comparisons use
  double df = 0.0;
  bool two_sided = true;
  std::vector<double> chol;  // n x n, row-major, in the chosen order
  // The comparisons ending at variable i: first[i] .. first[i + 1] - 1.
  std::vector<int32_t> first;
  // Per comparison, its terms on the earlier estimates (start .. start of
  // the next), standardized by the comparison's standard deviation (the
  // estimates' standardized values y), and its coefficient on its last one.
  std::vector<int32_t> start;
  std::vector<int32_t> index;
  std::vector<double> coef;
  std::vector<double> own;
  // Per comparison, 1 / (its coefficient on its last variable times that
  // variable's pivot): its limits on the variable are (+-limit - shift) times
  // this.
  std::vector<double> inv_g;
};

// A comparison's terms on the estimates used, standardized.
struct Standardized {
  std::vector<int32_t> at;  // positions among the estimates used
  std::vector<double> coef;
};

// The order of the estimates: the most constrained first. At each
// step the estimate whose interval (from the comparisons it would complete,
// the earlier variables at their expected values inside their intervals at
// the reference limit) is narrowest; among estimates that complete no
// comparison, the one in the most comparisons.
std::vector<int32_t> estimate_order(const std::vector<double>& r, int32_t n,
                                    const std::vector<Standardized>& rows, double limit,
                                    bool two_sided) {
  std::vector<int32_t> order;
  std::vector<int32_t> place(static_cast<size_t>(n), -1);  // step chosen at
  std::vector<double> l(static_cast<size_t>(n) * n, 0.0);  // Cholesky columns by step
  std::vector<double> z(static_cast<size_t>(n), 0.0);      // expected z per step
  std::vector<double> y(static_cast<size_t>(n), 0.0);      // expected y per estimate
  std::vector<int32_t> uses(static_cast<size_t>(n), 0);
  for (const Standardized& row : rows) {
    for (const int32_t j : row.at) ++uses[static_cast<size_t>(j)];
  }
  const auto col = [&](int32_t j, int32_t step) { return l[static_cast<size_t>(j) * n + step]; };
  // Estimate j's variance left after the first `step` variables, and its
  // mean at their expected values.
  const auto conditional = [&](int32_t j, int32_t step, double* mean) {
    double v = r[static_cast<size_t>(j) * n + j];
    *mean = 0.0;
    for (int32_t q = 0; q < step; ++q) {
      v -= col(j, q) * col(j, q);
      *mean += col(j, q) * z[static_cast<size_t>(q)];
    }
    return std::max(v, 0.0);
  };
  for (int32_t step = 0; step < n; ++step) {
    int32_t best = -1;
    double best_width = HUGE_VAL;
    double best_lo = -HUGE_VAL;
    double best_hi = HUGE_VAL;
    for (int32_t j = 0; j < n; ++j) {
      if (place[static_cast<size_t>(j)] >= 0) continue;
      double mean = 0.0;
      const double sd = std::sqrt(conditional(j, step, &mean));
      double lo = -HUGE_VAL;
      double hi = HUGE_VAL;
      for (const Standardized& row : rows) {
        double shift = 0.0;
        double g = 0.0;
        bool complete = true;
        for (size_t x = 0; x < row.at.size() && complete; ++x) {
          const int32_t e = row.at[x];
          if (e == j) {
            g = row.coef[x] * sd;
            shift += row.coef[x] * mean;
          } else if (place[static_cast<size_t>(e)] < 0) {
            complete = false;
          } else {
            shift += row.coef[x] * y[static_cast<size_t>(e)];
          }
        }
        if (!complete || g == 0.0) continue;
        const double up = (limit - shift) / g;
        const double down = two_sided ? (-limit - shift) / g : (g > 0.0 ? -HUGE_VAL : HUGE_VAL);
        lo = std::max(lo, std::min(up, down));
        hi = std::min(hi, std::max(up, down));
      }
      const double width = hi > lo ? pnorm(hi, 0.0, 1.0, 1, 0) - pnorm(lo, 0.0, 1.0, 1, 0) : 0.0;
      // Among equal widths (no comparison completed), the most used first.
      if (width < best_width ||
          (width == best_width && uses[static_cast<size_t>(j)] > uses[static_cast<size_t>(best)])) {
        best_width = width;
        best = j;
        best_lo = lo;
        best_hi = hi;
      }
    }
    place[static_cast<size_t>(best)] = step;
    order.push_back(best);
    double mean = 0.0;
    const double pivot = std::sqrt(conditional(best, step, &mean));
    for (int32_t i = 0; i < n; ++i) {
      if (place[static_cast<size_t>(i)] >= 0 && i != best) continue;
      double s = r[static_cast<size_t>(i) * n + best];
      for (int32_t q = 0; q < step; ++q) s -= col(i, q) * col(best, q);
      l[static_cast<size_t>(i) * n + step] = pivot > 0.0 ? (i == best ? pivot : s / pivot) : 0.0;
    }
    // The expected value of z inside its interval.
    const double mass = pnorm(best_hi, 0.0, 1.0, 1, 0) - pnorm(best_lo, 0.0, 1.0, 1, 0);
    z[static_cast<size_t>(step)] =
        mass > 1e-300 ? (dnorm(best_lo, 0.0, 1.0, 0) - dnorm(best_hi, 0.0, 1.0, 0)) / mass : 0.0;
    y[static_cast<size_t>(best)] = mean + pivot * z[static_cast<size_t>(step)];
  }
  return order;
}

// The estimates' problem of the comparisons `which` at the reference limit
// (ordering only); false where the estimates they use have a singular
// covariance (a pivot of their correlation at or below kEstimatePivot).
constexpr double kEstimatePivot = 1e-10;

bool make_estimate_problem(const double* packed_cov, const Comparisons& cmp,
                           const std::vector<int32_t>& which, double df, bool two_sided,
                           double limit, EstimateProblem* out) {
  const auto cov = [&](int64_t i, int64_t j) {
    return i >= j ? packed_cov[i * (i + 1) / 2 + j] : packed_cov[j * (j + 1) / 2 + i];
  };
  // The estimates used, in index order.
  std::vector<int32_t> used;
  for (const int32_t r : which) {
    for (int64_t x = cmp.start[static_cast<size_t>(r)]; x < cmp.start[static_cast<size_t>(r) + 1];
         ++x) {
      used.push_back(cmp.index[static_cast<size_t>(x)]);
    }
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  const auto n = static_cast<int32_t>(used.size());
  if (n == 0) return false;
  const auto local = [&](int32_t e) {
    return static_cast<int32_t>(std::lower_bound(used.begin(), used.end(), e) - used.begin());
  };
  std::vector<double> sd(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const double v = cov(used[static_cast<size_t>(i)], used[static_cast<size_t>(i)]);
    if (!(v > 0.0)) return false;
    sd[static_cast<size_t>(i)] = std::sqrt(v);
  }
  std::vector<double> r(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      r[static_cast<size_t>(i) * n + j] =
          cov(used[static_cast<size_t>(i)], used[static_cast<size_t>(j)]) /
          (sd[static_cast<size_t>(i)] * sd[static_cast<size_t>(j)]);
    }
  }
  // Each comparison on the standardized estimates, over its own standard
  // deviation.
  std::vector<Standardized> rows;
  for (const int32_t q : which) {
    Standardized row;
    const auto begin = cmp.start[static_cast<size_t>(q)];
    const auto end = cmp.start[static_cast<size_t>(q) + 1];
    double var = 0.0;
    for (int64_t x = begin; x < end; ++x) {
      for (int64_t w = begin; w < end; ++w) {
        var += cmp.coefficient[static_cast<size_t>(x)] * cmp.coefficient[static_cast<size_t>(w)] *
               cov(cmp.index[static_cast<size_t>(x)], cmp.index[static_cast<size_t>(w)]);
      }
    }
    if (!(var > 0.0)) return false;
    for (int64_t x = begin; x < end; ++x) {
      const int32_t at = local(cmp.index[static_cast<size_t>(x)]);
      row.at.push_back(at);
      row.coef.push_back(cmp.coefficient[static_cast<size_t>(x)] * sd[static_cast<size_t>(at)] /
                         std::sqrt(var));
    }
    rows.push_back(std::move(row));
  }
  const std::vector<int32_t> order = estimate_order(r, n, rows, limit, two_sided);
  std::vector<int32_t> place(static_cast<size_t>(n));
  std::vector<double> sorted(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i) {
    place[static_cast<size_t>(order[static_cast<size_t>(i)])] = i;
    for (int32_t j = 0; j < n; ++j) {
      sorted[static_cast<size_t>(i) * n + j] =
          r[static_cast<size_t>(order[static_cast<size_t>(i)]) * n + order[static_cast<size_t>(j)]];
    }
  }
  EstimateProblem p;
  p.n = n;
  p.df = df;
  p.two_sided = two_sided;
  p.chol = cholesky(sorted, n);
  for (int32_t i = 0; i < n; ++i) {
    // cholesky() zeroes a pivot at or below kPivotFloor; a larger one this
    // small still leaves the estimate all but fixed by the earlier ones.
    const double pivot = p.chol[static_cast<size_t>(i) * n + i];
    if (!(pivot * pivot > kEstimatePivot)) return false;
  }
  // The comparisons grouped by their last estimate.
  std::vector<std::vector<int32_t>> ending(static_cast<size_t>(n));
  for (size_t q = 0; q < rows.size(); ++q) {
    int32_t last = -1;
    for (const int32_t at : rows[q].at) last = std::max(last, place[static_cast<size_t>(at)]);
    ending[static_cast<size_t>(last)].push_back(static_cast<int32_t>(q));
  }
  p.first.push_back(0);
  p.start.push_back(0);
  for (int32_t i = 0; i < n; ++i) {
    for (const int32_t q : ending[static_cast<size_t>(i)]) {
      const Standardized& row = rows[static_cast<size_t>(q)];
      double own = 0.0;
      for (size_t x = 0; x < row.at.size(); ++x) {
        const int32_t at = place[static_cast<size_t>(row.at[x])];
        if (at == i) {
          own += row.coef[x];
        } else {
          p.index.push_back(at);
          p.coef.push_back(row.coef[x]);
        }
      }
      p.own.push_back(own);
      p.inv_g.push_back(1.0 / (own * p.chol[static_cast<size_t>(i) * n + i]));
      p.start.push_back(static_cast<int32_t>(p.index.size()));
    }
    p.first.push_back(static_cast<int32_t>(p.own.size()));
  }
  *out = std::move(p);
  return true;
}

// Each variable but the last is drawn inside its interval from a logistic
// density of scale kDrawScale (truncated there, by its closed-form inverse)
// rather than from the normal itself, and weighted by the normal density over
// the draw's: a tail's mass lies where some estimates are far out, which a
// normal draw by the inverse normal of a uniform reaches only in a spike at
// the cube's edge; the logistic's heavier tails spread those points, and its
// weight stays bounded (the normal's tails fall faster).
constexpr double kDrawScale = 1.0;

// The logistic's distribution function and its complement at x (infinite x
// allowed), each from its own side.
double logistic_below(double x) {
  return x == -HUGE_VAL ? 0.0 : 1.0 / (1.0 + std::exp(-x / kDrawScale));
}
double logistic_above(double x) {
  return x == HUGE_VAL ? 0.0 : 1.0 / (1.0 + std::exp(x / kDrawScale));
}

// The normal tail at `limit` at one point w (a value in [0, 1] for each
// variable but the last): sum_i W_{i-1} (1 - p_i), with W the product of the
// weights of the draws; z and y (the standardized estimates) are work space.
double estimate_tail_point(const EstimateProblem& p, double limit, const double* w,
                           std::vector<double>& z, std::vector<double>& y) {
  const int32_t n = p.n;
  double inside = 1.0;
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = &p.chol[static_cast<size_t>(i) * n];
    double partial = 0.0;
    for (int32_t l = 0; l < i; ++l) partial += row[l] * z[static_cast<size_t>(l)];
    const double pivot = row[i];
    double lo = -HUGE_VAL;
    double hi = HUGE_VAL;
    for (int32_t q = p.first[static_cast<size_t>(i)]; q < p.first[static_cast<size_t>(i) + 1];
         ++q) {
      const double a = p.own[static_cast<size_t>(q)];
      double shift = a * partial;
      for (int32_t x = p.start[static_cast<size_t>(q)]; x < p.start[static_cast<size_t>(q) + 1];
           ++x) {
        shift += p.coef[static_cast<size_t>(x)] *
                 y[static_cast<size_t>(p.index[static_cast<size_t>(x)])];
      }
      const double inv_g = p.inv_g[static_cast<size_t>(q)];
      const double up = (limit - shift) * inv_g;
      const double down =
          p.two_sided ? (-limit - shift) * inv_g : (inv_g > 0.0 ? -HUGE_VAL : HUGE_VAL);
      lo = std::max(lo, std::min(up, down));
      hi = std::min(hi, std::max(up, down));
    }
    if (!(hi > lo)) return total + inside;
    // 1 - p_i from the normal's two tails.
    if (lo != -HUGE_VAL) total += inside * normal_cdf(lo);
    if (hi != HUGE_VAL) total += inside * normal_cdf(-hi);
    if (i + 1 == n) break;
    const double below = logistic_below(lo);
    const double above = logistic_above(hi);
    const double mass = 1.0 - below - above;
    if (!(mass > 0.0)) return total;
    // The logistic quantile from the nearer side: with the distribution
    // function's value there q <= 1/2 (or its complement), z = +-scale
    // log(r), r = q / (1 - q), and r is also t = exp(-|z| / scale).
    const double at = below + w[i] * mass;
    const bool low_side = at <= 0.5;
    const double q = low_side ? at : above + (1.0 - w[i]) * mass;
    const double t = q / (1.0 - q);
    const double zi = (low_side ? kDrawScale : -kDrawScale) * std::log(t);
    if (!std::isfinite(zi) || !(t > 0.0)) return total;
    // The normal density over the logistic's.
    inside *= mass * kDrawScale * (1.0 + t) * (1.0 + t) / t * (0.5 * M_2_SQRTPI * M_SQRT1_2) *
              std::exp(-0.5 * zi * zi);
    z[static_cast<size_t>(i)] = zi;
    y[static_cast<size_t>(i)] = partial + pivot * zi;
  }
  return total;
}

// The tail of the t (or normal) maximum at c by the randomized lattice rule
// over the scale (drawn by scale_map) and the variables but the last, the
// lattice doubled until 3 standard errors of its randomization are within
// kTailRelative of the tail (five significant digits), or it reaches the
// most points of its size (the tests' switch may lower them), which bounds
// the time a tail takes: its last size is the first of 503, 1009, 2027, ...
// (each the prime at least twice the one before) at or above them, 260089
// points up to five estimates, 130043 for six and seven, 65011 for eight;
// *error gets that error.
constexpr int64_t kEstimateFirstPoints = 512;
constexpr int64_t kEstimateFirstPrime = 503;
constexpr int64_t kEstimateMostPoints = int64_t{1} << 17;
// The most points of a tail over n estimates: kEstimateMostPoints up to
// kEstimateFullSize estimates, then falling as 1 / n^2 (a point's work grows
// as n^2), to no fewer than kEstimateLeastCap: a step of twelve estimates
// takes about as long as one of five, so that a step-down of 66 pairs ends in
// about a minute rather than in hours, with three or four significant digits
// there.
constexpr int32_t kEstimateFullSize = 5;
constexpr int64_t kEstimateLeastCap = int64_t{1} << 12;

int64_t estimate_most_points(int32_t n) {
  if (n <= kEstimateFullSize) return kEstimateMostPoints;
  const double full = static_cast<double>(kEstimateFullSize) * kEstimateFullSize;
  const double scaled =
      static_cast<double>(kEstimateMostPoints) * full / (static_cast<double>(n) * n);
  return std::max(kEstimateLeastCap, static_cast<int64_t>(scaled));
}

double estimate_lattice_tail(const EstimateProblem& p, double c, double* error) {
  std::vector<double> z(static_cast<size_t>(p.n), 0.0);
  std::vector<double> y(static_cast<size_t>(p.n), 0.0);
  const bool scaled = !infinite_df(p.df);
  const ScaleMap map = scaled ? scale_map(p.df, c) : ScaleMap{};
  const auto f = [&](const double* w) {
    if (!scaled) return estimate_tail_point(p, c, w, z, y);
    double density = 0.0;
    const double at = map.at(w[0], &density);
    double s = 0.0;
    const double weight = wilson_hilferty(p.df, at, &s);
    if (!(weight > 0.0) || !(density > 0.0)) return 0.0;
    return weight / density * estimate_tail_point(p, c * s, w + 1, z, y);
  };
  const int64_t cap = mc_host().tail_most_points.load();
  const int64_t own_most = estimate_most_points(p.n);
  const int64_t most = cap > 0 ? std::min(cap, own_most) : own_most;
  // The last size: the first of 503, then the prime at least twice the
  // last, at or above the most points.
  int64_t last = kEstimateFirstPrime;
  while (last < most) last = prime_at_least(2 * last);
  const int32_t dims = dims_of(p.n, p.df);
  const auto reached = [&](double tail, double error) { return error <= kTailRelative * tail; };
  // The extensible lattice doubles (keeping its sums) while its error may
  // still reach five digits before the last size, at the rate of 1 / N^2
  // (faster than any of these integrands shows); where it cannot, or the next
  // doubling would be the last size, the prime lattice of that size ends it.
  std::vector<double> sums;
  const Lattice lat = grow_lattice(
      dims, kEstimateFirstPoints, last / 2, 1, [&](const double* w, double* out) { out[0] = f(w); },
      [&](double tail, double error, int64_t points) {
        const double ratio = static_cast<double>(points) / static_cast<double>(last);
        return reached(tail, error) || error * ratio * ratio > kTailRelative * tail;
      },
      &sums);
  double err = 0.0;
  double tail = shift_mean(sums, 1, 0, lat.points, &err);
  if (!reached(tail, err)) tail = prime_lattice_mean(dims, last, f, &err);
  if (error != nullptr) *error = err;
  return std::min(1.0, tail);
}

// The tail by nested quadrature when at most three variables are free, else
// NaN.
double problem_tail(const Problem& p, double c) {
  if (!tail_by_quadrature(p)) return NAN;
  if (!(c > 0.0) && p.two_sided) return 1.0;
  return std::min(1.0,
                  over_scale(p.df, c, [&](double limit) { return normal_problem_tail(p, limit); }));
}

// The normal maximum's tail of a one-factor correlation at `limit`: over the
// factor x, 1 - prod_k p_k(x)^n_k formed as the sum over k of the earlier
// products times 1 - p_k^n_k, each 1 - p from the normal tails.
double normal_factor_tail(const Factor& f, double limit, bool two_sided) {
  double lo = -38.0;
  double hi = 38.0;
  factor_range(f, limit, two_sided, &lo, &hi);
  // Each comparison's conditional tail turns where its mean v x reaches a
  // limit.
  std::vector<double> cuts = {0.0};
  for (const Factor::Term& t : f.terms) {
    if (t.sd <= kFactorDegenerate) continue;
    const double edge = limit / std::max(std::fabs(t.v), 1e-300);
    cuts.push_back(edge);
    cuts.push_back(-edge);
  }
  // The factor beyond a degenerate comparison's limit: outside at once.
  double total = (lo > -38.0 ? pnorm(lo, 0.0, 1.0, 1, 0) : 0.0) +
                 (hi < 38.0 ? pnorm(hi, 0.0, 1.0, 0, 0) : 0.0);
  if (!(hi > lo)) return 1.0;
  const auto g = [&](double x) {
    double before = 1.0;
    double sum = 0.0;
    for (const Factor::Term& t : f.terms) {
      if (t.sd <= kFactorDegenerate) continue;
      const double mid = t.v * x;
      const double q = outside(two_sided ? (-limit - mid) / t.sd : -HUGE_VAL, (limit - mid) / t.sd);
      // 1 - (1 - q)^n and (1 - q)^n without cancellation.
      const double miss = t.count == 1 ? q : -std::expm1(t.count * std::log1p(-q));
      sum += before * miss;
      before *= t.count == 1 ? 1.0 - q : std::exp(t.count * std::log1p(-q));
      if (before == 0.0) break;
    }
    return dnorm(x, 0.0, 1.0, 0) * sum;
  };
  total += integrate_between(g, lo, hi, cuts, kInnerTolerance);
  return std::min(total, 1.0);
}

double factor_tail(const Factor& f, double df, double c, bool two_sided) {
  if (!f.gap.empty()) return NAN;
  if (!(c > 0.0) && two_sided) return 1.0;
  return std::min(1.0, over_scale(df, c, [&](double limit) {
                    return normal_factor_tail(f, limit, two_sided);
                  }));
}

// The average over the scale s = sqrt(chi-square(df) / df) of normal(c s),
// the probability of a normal form (the m statistics' maximum within or
// beyond its limits at c s), over the Wilson-Hilferty normal z of the
// chi-square: its density keeps a width near 1 at every df (that of s
// narrows like 1 / sqrt(2 df)), the integrand is nearly a normal density in
// z about its own peak, and a few Gauss-Hermite nodes there take it at large
// df; adaptive panels where the rules do not settle (small df, or a far
// tail's mass at small s).
double smm_over_scale(double df, double c, const auto& normal) {
  if (infinite_df(df)) return std::min(1.0, normal(c));
  const double nu = df;
  const auto at = [&](double z) {
    double s = 0.0;
    const double weight = wilson_hilferty(nu, z, &s);
    return weight > 0.0 ? weight * normal(c * s) : 0.0;
  };
  const auto log_at = [&](double z) {
    const double v = at(z);
    return v > 0.0 ? std::log(v) : -HUGE_VAL;
  };
  const double z0 = std::max(-38.0, wilson_hilferty_floor(nu));
  double width = 1.0;
  const double peak = peak_of(log_at, z0, &width);
  return std::min(1.0, about_peak(at, z0, peak, width, kSmmTolerance));
}
}  // namespace

double smm_tail(int32_t m, double df, double c, bool two_sided) {
  if (m <= 0) return 0.0;
  if (!(c > 0.0)) return NAN;
  // m independent normals: 1 - (1 - q)^m from the single tail q, without
  // cancellation.
  return smm_over_scale(df, c, [&](double limit) {
    const double q = (two_sided ? 2.0 : 1.0) * pnorm(limit, 0.0, 1.0, 0, 0);
    return q >= 1.0 ? 1.0 : -std::expm1(m * std::log1p(-q));
  });
}

double smm_probability(int32_t m, double df, double c, bool two_sided) {
  if (m <= 0) return 1.0;
  if (two_sided && !(c > 0.0)) return 0.0;
  // (2 Phi(limit) - 1)^m or Phi(limit)^m through its log, which keeps a
  // small probability (a one-sided maximum below 0) whole.
  return smm_over_scale(df, c, [&](double limit) {
    return std::exp(m * (two_sided ? std::log1p(-2.0 * pnorm(limit, 0.0, 1.0, 0, 0))
                                   : pnorm(limit, 0.0, 1.0, 1, 1)));
  });
}

double smm_quantile(int32_t m, double df, double level, bool two_sided) {
  if (m <= 0 || !(level > 0.0 && level < 1.0)) return NAN;
  const double alpha = 1.0 - level;
  const double side = two_sided ? 2.0 : 1.0;
  const auto upper_quantile = [&](double p) {
    return infinite_df(df) ? qnorm(p, 0.0, 1.0, 0, 0) : qt(p, df, 0, 0);
  };
  // The single statistic's quantile lies at or below the root, Bonferroni's
  // at or above it.
  const double lo = upper_quantile(alpha / side);
  const double hi = upper_quantile(alpha / (side * m));
  if (!(hi > lo)) return lo;
  // The log of the tail against log alpha, increasing in c: the tail keeps
  // its digits where 1 - P would not, and its log is nearly linear in c.
  const auto g = [&](double c) {
    const double tail =
        c > 0.0 ? smm_tail(m, df, c, two_sided) : 1.0 - smm_probability(m, df, c, two_sided);
    return std::log(alpha) - std::log(tail);
  };
  const double f_lo = g(lo);
  const double f_hi = g(hi);
  if (f_lo >= 0.0) return lo;
  if (f_hi <= 0.0) return hi;
  return increasing_root(g, lo, hi, f_lo, f_hi, 1e-14);
}

// Coefficients whose sum is at most this much of their absolute sum (or,
// for two, of the first) sum to zero: their rounding, no more.
constexpr double kZeroSum = 1e-12;

// Comparisons whose coefficients sum to zero (here differences of two
// estimates: pairs, differences with a control) are unchanged by a common
// shift of the estimates they join. The estimates fall into groups, joined
// where a comparison holds both; within each group one estimate is the
// reference (the one in the most of the group's comparisons), and the other
// estimates are written as their differences from it, d_i = e_i - e_ref(i)
// (covariance V_ii' - V_i,ref(i') - V_ref(i),i' + V_ref(i),ref(i')). Each
// comparison keeps its coefficients but its reference's. The common level of
// each group, which none of the comparisons depends on, is then no variable
// of the integral at all: the variables are as many as the comparisons'
// rank (a set of pairs that splits into separate groups, as the last sets
// of a step-down do, has one variable fewer per group), and the first
// variable drawn is already bounded by the comparisons with its reference.
struct Contrasts {
  Comparisons cmp;
  std::vector<int32_t> which;
  std::vector<double> covariance;  // packed, over the differences
};

bool as_contrasts(const double* packed_cov, const Comparisons& cmp,
                  const std::vector<int32_t>& which, Contrasts* out) {
  const auto cov = [&](int64_t i, int64_t j) {
    return i >= j ? packed_cov[i * (i + 1) / 2 + j] : packed_cov[j * (j + 1) / 2 + i];
  };
  std::map<int32_t, int32_t> uses;
  std::map<int32_t, int32_t> group;  // estimate -> an estimate of its group
  const auto root = [&](int32_t e) {
    while (group[e] != e) e = group[e] = group[group[e]];
    return e;
  };
  for (const int32_t r : which) {
    double sum = 0.0;
    double size = 0.0;
    const auto begin = cmp.start[static_cast<size_t>(r)];
    for (int64_t x = begin; x < cmp.start[static_cast<size_t>(r) + 1]; ++x) {
      const int32_t e = cmp.index[static_cast<size_t>(x)];
      sum += cmp.coefficient[static_cast<size_t>(x)];
      size += std::fabs(cmp.coefficient[static_cast<size_t>(x)]);
      ++uses[e];
      if (group.find(e) == group.end()) group[e] = e;
      group[root(e)] = root(cmp.index[static_cast<size_t>(begin)]);
    }
    if (!(std::fabs(sum) <= kZeroSum * size)) return false;
  }
  if (uses.size() < 2) return false;
  // Each group's reference, by its root.
  std::map<int32_t, int32_t> reference;
  for (const auto& [e, count] : uses) {
    const auto [at, fresh] = reference.emplace(root(e), e);
    if (!fresh && count > uses[at->second]) at->second = e;
  }
  const auto ref_of = [&](int32_t e) { return reference[root(e)]; };
  // The other estimates used, numbered 0.. in index order.
  std::vector<int32_t> others;
  for (const auto& [e, count] : uses) {
    if (e != ref_of(e)) others.push_back(e);
  }
  const auto n = static_cast<int64_t>(others.size());
  Contrasts d;
  d.covariance.resize(static_cast<size_t>(n * (n + 1) / 2));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      const int32_t a = others[static_cast<size_t>(i)];
      const int32_t b = others[static_cast<size_t>(j)];
      const int32_t ra = ref_of(a);
      const int32_t rb = ref_of(b);
      d.covariance[static_cast<size_t>(i * (i + 1) / 2 + j)] =
          cov(a, b) - cov(a, rb) - cov(ra, b) + cov(ra, rb);
    }
  }
  for (const int32_t r : which) {
    for (int64_t x = cmp.start[static_cast<size_t>(r)]; x < cmp.start[static_cast<size_t>(r) + 1];
         ++x) {
      const int32_t e = cmp.index[static_cast<size_t>(x)];
      if (e == ref_of(e)) continue;
      d.cmp.index.push_back(
          static_cast<int32_t>(std::lower_bound(others.begin(), others.end(), e) - others.begin()));
      d.cmp.coefficient.push_back(cmp.coefficient[static_cast<size_t>(x)]);
    }
    d.cmp.start.push_back(static_cast<int64_t>(d.cmp.index.size()));
    d.which.push_back(d.cmp.count++);
  }
  d.cmp.tail = cmp.tail;
  *out = std::move(d);
  return true;
}

// Comparisons that are not differences of two estimates (with a mean, or
// rows of their own) each hold many estimates, so that on the estimates they
// all end at the last one and the separation gains nothing. They are taken
// on themselves instead: the first comparisons (in the set's order) that are
// linearly independent are the variables, with their covariance, and each
// other comparison is the combination of them it equals (the rest of a
// singular set, as the analysis of means' last difference with the mean).
// False where the set has no such basis (a comparison of variance 0).
bool as_comparison_basis(const double* packed_cov, const Comparisons& cmp,
                         const std::vector<int32_t>& which, Contrasts* out) {
  const auto cov = [&](int64_t i, int64_t j) {
    return i >= j ? packed_cov[i * (i + 1) / 2 + j] : packed_cov[j * (j + 1) / 2 + i];
  };
  const auto m = static_cast<int32_t>(which.size());
  // The covariance of the comparisons.
  std::vector<double> s(static_cast<size_t>(m) * m);
  for (int32_t a = 0; a < m; ++a) {
    const auto ra = static_cast<size_t>(which[static_cast<size_t>(a)]);
    for (int32_t b = 0; b <= a; ++b) {
      const auto rb = static_cast<size_t>(which[static_cast<size_t>(b)]);
      double v = 0.0;
      for (int64_t x = cmp.start[ra]; x < cmp.start[ra + 1]; ++x) {
        for (int64_t y = cmp.start[rb]; y < cmp.start[rb + 1]; ++y) {
          v += cmp.coefficient[static_cast<size_t>(x)] * cmp.coefficient[static_cast<size_t>(y)] *
               cov(cmp.index[static_cast<size_t>(x)], cmp.index[static_cast<size_t>(y)]);
        }
      }
      s[static_cast<size_t>(a) * m + b] = v;
      s[static_cast<size_t>(b) * m + a] = v;
    }
  }
  // A Cholesky factor over the chosen comparisons, grown one at a time: a
  // comparison is chosen where its variance left after the chosen ones is
  // above kEstimatePivot of its own; else it is their combination, whose
  // coefficients solve the factor's triangles.
  std::vector<int32_t> chosen;
  std::vector<double> l;  // rows of the factor, chosen x chosen, row-major by chosen count
  std::vector<std::vector<double>> rows(static_cast<size_t>(m));
  for (int32_t a = 0; a < m; ++a) {
    const double own = s[static_cast<size_t>(a) * m + a];
    if (!(own > 0.0)) return false;
    const auto n = static_cast<int32_t>(chosen.size());
    // Forward solve L w = s(chosen, a).
    std::vector<double> w(static_cast<size_t>(n));
    double left = own;
    for (int32_t i = 0; i < n; ++i) {
      double v = s[static_cast<size_t>(chosen[static_cast<size_t>(i)]) * m + a];
      for (int32_t j = 0; j < i; ++j)
        v -= l[static_cast<size_t>(i) * m + j] * w[static_cast<size_t>(j)];
      w[static_cast<size_t>(i)] = v / l[static_cast<size_t>(i) * m + i];
      left -= w[static_cast<size_t>(i)] * w[static_cast<size_t>(i)];
    }
    if (left > kEstimatePivot * own) {
      if (l.empty()) l.assign(static_cast<size_t>(m) * m, 0.0);
      for (int32_t j = 0; j < n; ++j) l[static_cast<size_t>(n) * m + j] = w[static_cast<size_t>(j)];
      l[static_cast<size_t>(n) * m + n] = std::sqrt(left);
      chosen.push_back(a);
      std::vector<double> unit(static_cast<size_t>(n) + 1, 0.0);
      unit[static_cast<size_t>(n)] = 1.0;
      rows[static_cast<size_t>(a)] = std::move(unit);
      continue;
    }
    // Back solve L' coef = w.
    std::vector<double> coef(static_cast<size_t>(n));
    for (int32_t i = n - 1; i >= 0; --i) {
      double v = w[static_cast<size_t>(i)];
      for (int32_t j = i + 1; j < n; ++j)
        v -= l[static_cast<size_t>(j) * m + i] * coef[static_cast<size_t>(j)];
      coef[static_cast<size_t>(i)] = v / l[static_cast<size_t>(i) * m + i];
    }
    rows[static_cast<size_t>(a)] = std::move(coef);
  }
  const auto n = static_cast<int64_t>(chosen.size());
  Contrasts d;
  d.covariance.resize(static_cast<size_t>(n * (n + 1) / 2));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j <= i; ++j) {
      d.covariance[static_cast<size_t>(i * (i + 1) / 2 + j)] =
          s[static_cast<size_t>(chosen[static_cast<size_t>(i)]) * m +
            chosen[static_cast<size_t>(j)]];
    }
  }
  for (int32_t a = 0; a < m; ++a) {
    const std::vector<double>& row = rows[static_cast<size_t>(a)];
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == 0.0) continue;
      d.cmp.index.push_back(static_cast<int32_t>(i));
      d.cmp.coefficient.push_back(row[i]);
    }
    d.cmp.start.push_back(static_cast<int64_t>(d.cmp.index.size()));
    d.which.push_back(d.cmp.count++);
  }
  d.cmp.tail = cmp.tail;
  *out = std::move(d);
  return true;
}

// Whether every comparison of the set is the difference of two estimates.
bool differences_only(const Comparisons& cmp, const std::vector<int32_t>& which) {
  for (const int32_t r : which) {
    const auto b = cmp.start[static_cast<size_t>(r)];
    if (cmp.start[static_cast<size_t>(r) + 1] - b != 2) return false;
    const double x = cmp.coefficient[static_cast<size_t>(b)];
    const double y = cmp.coefficient[static_cast<size_t>(b) + 1];
    if (!(std::fabs(x + y) <= kZeroSum * std::fabs(x))) return false;
  }
  return true;
}

double estimates_tail(const double* packed_covariance, const Comparisons& cmp,
                      const std::vector<int32_t>& which, double df, double c, bool two_sided,
                      double* error) {
  if (error != nullptr) *error = 0.0;
  if (!(c > 0.0) && two_sided) return 1.0;
  EstimateProblem p;
  Contrasts d;
  const bool by_contrasts = differences_only(cmp, which)
                                ? as_contrasts(packed_covariance, cmp, which, &d)
                                : as_comparison_basis(packed_covariance, cmp, which, &d);
  if (by_contrasts) {
    if (!make_estimate_problem(d.covariance.data(), d.cmp, d.which, df, two_sided, c, &p)) {
      return NAN;
    }
  } else if (!make_estimate_problem(packed_covariance, cmp, which, df, two_sided, c, &p)) {
    return NAN;
  }
  return estimate_lattice_tail(p, c, error);
}

}  // namespace qor::mclsm
