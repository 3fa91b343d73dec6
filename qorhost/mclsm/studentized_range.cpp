// The upper tail of the studentized range, P(Q >= q), Q = R / s with R the
// range of k independent standard normals and df s^2 an independent
// chi-square(df).
//
// Method. The tail is integrated as a tail, never as 1 - P(Q < q):
//   P(R >= w) = k int phi(x) [Phic(x)^(k-1) - (Phic(x) - Phic(x+w))^(k-1)] dx,
// x the smallest of the k normals, Phic the upper normal tail. The bracket is
// Phic(x)^(k-1) (1 - (1 - e^d)^(k-1)), d = ln(Phic(x+w)/Phic(x)), formed
// from the log tails with log1p/expm1 so that nothing cancels; the integrand
// is positive, scaled by its peak and integrated by adaptive Gauss-Kronrod
// (21 points) over [-w - 14, 14], outside of which it is below 1e-40 of the
// integral. Then, in t = ln s,
//   P(Q >= q) = int exp(c - (df/2)(e^(2t) - 1 - 2t) + ln P(R >= q e^t)) dt,
//   c = ln 2 + (df/2) ln(df/2) - lnGamma(df/2) - df/2
// (c from Stirling's series for large df, the bracket by its series for
// small t, so that no large terms cancel), around the peak (a scan and a
// golden-section search) out to where the integrand is below e^-60 of it, by
// the same rule. A family shares k and mostly df: ln P(R >= w) is kept as
// Chebyshev series on unit pieces of w in [0, 64) (past 64 it is below
// -1000), and ln P(Q >= q) for the df last asked as Chebyshev series on
// pieces of width 1/4 in z = ln(1 + q); a piece is made from 24 values when
// first needed, so a family of 19,900 pairs costs a few hundred integrals
// and then a series per pair.
//
// Source: the integrals are those of the range and of the studentized range
// (Hartley, Biometrika 33, 1944; Copenhaver and Holland, J. Statist. Comput.
// Simul. 30, 1988), here over the smallest normal and written for the upper
// tail.
//
// Accuracy: against 25-digit values (tests/reference/multcomp/
// studentized_range_tail.csv, from make_studentized_range_tail.py) for k from
// 2 to 200, df 3, 20, 1000 and infinite and P from 0.05 down to 1e-12: within
// 1e-9 relative, direct or through the tables. A tail below the double range
// gives the smallest normal double.
#include "qorhost/mclsm/studentized_range.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "numeric/gamma_functions.h"
#include "qorhost/mclsm/panel_quadrature.h"

namespace qor::mclsm {

namespace {

using quadrature::integrate;

// Terms of each piece's Chebyshev series.
constexpr int32_t kTerms = 24;
// The peak-relative level (ln) below which an integrand's range ends.
constexpr double kNegligible = 60.0;
// ln P(R >= w) is below -1000 from here on.
constexpr double kRangeEnd = 64.0;
// Relative tolerances of the two integrals.
constexpr double kRangeTolerance = 1e-12;
constexpr double kScaleTolerance = 1e-11;
// The df from which the studentized range is the range (see infinite).
constexpr double kRangeLimitDf = 1e25;

// ln P(Z > x), from the C library's erfc (accurate to a few ulps) below 26
// and from Laplace's asymptotic series of the Mills ratio from 26 on (eight
// terms: below 1e-16 there).
double log_upper(double x) {
  if (x < 0.0) return std::log1p(-0.5 * std::erfc(-x * M_SQRT1_2));
  if (x < 26.0) return std::log(0.5 * std::erfc(x * M_SQRT1_2));
  const double y = 1.0 / (x * x);
  double term = 1.0;
  double sum = 1.0;
  for (int32_t n = 1; n <= 8; ++n) {
    term *= -(2.0 * n - 1.0) * y;
    sum += term;
  }
  return -0.5 * x * x - 0.918938533204672741780329736406 - std::log(x) + std::log(sum);
}

// ln(1 - e^a) for a <= 0 (-infinity at a = 0).
double log1mexp(double a) {
  return a > -M_LN2 ? std::log(-std::expm1(a)) : std::log1p(-std::exp(a));
}

// e^x - 1 - x, by its series where the two would cancel.
double exp_excess(double x) {
  if (std::fabs(x) > 0.5) return std::expm1(x) - x;
  double term = 0.5 * x * x;
  double sum = term;
  for (int32_t n = 3; n < 30 && std::fabs(term) > 1e-17 * sum; ++n) {
    term *= x / n;
    sum += term;
  }
  return sum;
}

// The maximum of a unimodal g on [a, b] by golden-section search, to width
// tol: the point and its value.
template <class G>
std::pair<double, double> golden_max(const G& g, double a, double b, double tol) {
  const double r = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = b - r * (b - a);
  double x2 = a + r * (b - a);
  double g1 = g(x1);
  double g2 = g(x2);
  while (b - a > tol) {
    if (g1 < g2) {
      a = x1;
      x1 = x2;
      g1 = g2;
      x2 = a + r * (b - a);
      g2 = g(x2);
    } else {
      b = x2;
      x2 = x1;
      g2 = g1;
      x1 = b - r * (b - a);
      g1 = g(x1);
    }
  }
  return g1 > g2 ? std::make_pair(x1, g1) : std::make_pair(x2, g2);
}

// From kRangeLimitDf on the studentized range is the range itself to double
// precision (the scale's effect on the tail is about q^4/(16 df) relative,
// below 1e-19 out to q = 64, past which the tail is below e^-1000), and the
// integral over a scale of width 1/sqrt(2 df) is not attempted: its peak
// and width are lost to rounding once that width is tiny enough (from about
// df = 1e55 on the tail came out as 1, from 1e80 on its search did not
// end).
bool infinite(double df) { return !(df > 0.0) || !std::isfinite(df) || df > kRangeLimitDf; }

// z = ln(1 + q): the variable of the tail's table, and back.
double to_z(double q) { return std::log1p(q); }
double from_z(double z) { return std::expm1(z); }

}  // namespace

double log_range_upper_tail(double w, int32_t k) {
  if (std::isnan(w) || k < 2) return std::nan("");
  if (w <= 0.0) return 0.0;
  if (std::isinf(w)) return -HUGE_VAL;
  const double km1 = k - 1.0;
  const double log_km1 = std::log(km1);
  // ln of the integrand without the factor k. The bracket's second factor,
  // 1 - (1 - e^d)^(k-1), is (k-1) e^d to 1e-17 once d < -40 - ln(k-1).
  auto h = [&](double x) {
    const double lx = log_upper(x);
    const double d = std::min(0.0, log_upper(x + w) - lx);
    const double log_g = d < -40.0 - log_km1 ? log_km1 + d : log1mexp(km1 * log1mexp(d));
    return -0.5 * x * x - 0.918938533204672741780329736406 + km1 * lx + log_g;
  };
  const double a = -w - 14.0;
  const double b = 14.0;
  const auto [peak, top] = golden_max(h, a, b, 1e-2);
  if (!std::isfinite(top)) return -HUGE_VAL;
  std::vector<double> cuts = {a};
  for (double c : {peak - 6.0, peak - 2.0, peak, peak + 2.0, peak + 6.0}) {
    if (c > cuts.back() && c < b) cuts.push_back(c);
  }
  cuts.push_back(b);
  const double v = integrate([&](double x) { return std::exp(h(x) - top); }, cuts, kRangeTolerance);
  return std::log(static_cast<double>(k)) + top + std::log(v);
}

double log_studentized_range_upper_tail(double q, double df,
                                        const std::function<double(double)>& log_range) {
  if (q <= 0.0) return 0.0;
  if (infinite(df)) return log_range(q);
  const double half = 0.5 * df;
  const double c = half >= 15.0 ? M_LN2 + 0.5 * std::log(half) - 0.918938533204672741780329736406 -
                                      stirling_correction(half)
                                : M_LN2 + half * std::log(half) - log_gamma(half) - half;
  auto H = [&](double t) { return c - half * exp_excess(2.0 * t) + log_range(q * std::exp(t)); };
  // The peak lies at or below t = 0 (the range's tail only falls with t): a
  // scan down by unit steps, then a golden-section search next to the best
  // point, to a tenth of the chi's own width.
  double best_t = 0.0;
  double best = H(0.0);
  for (double t = -1.0; t > -800.0; t -= 1.0) {
    const double v = H(t);
    if (v > best) {
      best = v;
      best_t = t;
    } else if (v < best - kNegligible) {
      break;
    }
  }
  const double sigma0 = 1.0 / std::sqrt(2.0 * df);
  const auto [t_peak, top] = golden_max(H, best_t - 1.0, best_t + 1.0, 0.1 * std::min(1.0, sigma0));
  if (!std::isfinite(top)) return -HUGE_VAL;
  // The peak's width from a second difference over a step it falls by about 1.
  double delta = std::min(1.0, sigma0);
  double down = top - std::max(H(t_peak - delta), H(t_peak + delta));
  while (delta > 1e-9 && !(down <= 2.0)) {
    delta *= 0.25;
    down = top - std::max(H(t_peak - delta), H(t_peak + delta));
  }
  const double curvature = (2.0 * top - H(t_peak - delta) - H(t_peak + delta)) / (delta * delta);
  const double sigma =
      curvature > 0.0 && std::isfinite(curvature) ? 1.0 / std::sqrt(curvature) : delta;
  std::vector<double> cuts = {t_peak};
  for (int32_t side : {-1, 1}) {
    double step = sigma;
    double t = t_peak;
    for (int32_t n = 0; n < 60; ++n) {
      t += side * step;
      cuts.push_back(t);
      if (!(H(t) > top - kNegligible)) break;
      step *= 2.0;
    }
  }
  std::sort(cuts.begin(), cuts.end());
  const double v = integrate([&](double t) { return std::exp(H(t) - top); }, cuts, kScaleTolerance);
  return top + std::log(v);
}

ChebyshevPieces::ChebyshevPieces(double width, double end, std::function<double(double)> f)
    : width_(width), end_(end), f_(std::move(f)) {}

double ChebyshevPieces::operator()(double x) const {
  if (!(x < end_)) return -HUGE_VAL;
  const auto piece = static_cast<size_t>(x / width_);
  if (pieces_.size() <= piece) pieces_.resize(piece + 1);
  std::vector<double>& c = pieces_[piece];
  const double from = static_cast<double>(piece) * width_;
  if (c.empty()) {
    // The series from the values at the Chebyshev points of the first kind.
    double values[kTerms];
    for (int32_t i = 0; i < kTerms; ++i) {
      const double u = std::cos(M_PI * (i + 0.5) / kTerms);
      values[i] = f_(from + 0.5 * width_ * (u + 1.0));
    }
    c.assign(kTerms, 0.0);
    for (int32_t m = 0; m < kTerms; ++m) {
      double s = 0.0;
      for (int32_t i = 0; i < kTerms; ++i) s += values[i] * std::cos(M_PI * m * (i + 0.5) / kTerms);
      c[static_cast<size_t>(m)] = 2.0 * s / kTerms;
    }
  }
  // Clenshaw's recurrence at u in [-1, 1].
  const double u = 2.0 * (x - from) / width_ - 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  for (int32_t m = kTerms - 1; m >= 1; --m) {
    const double b0 = 2.0 * u * b1 - b2 + c[static_cast<size_t>(m)];
    b2 = b1;
    b1 = b0;
  }
  return u * b1 - b2 + 0.5 * c[0];
}

StudentizedRange::StudentizedRange(int32_t k)
    : k_(k), range_(1.0, kRangeEnd, [k](double w) { return log_range_upper_tail(w, k); }) {}

double StudentizedRange::upper(double q, double df) const {
  if (std::isnan(q) || std::isnan(df) || k_ < 2) return std::nan("");
  if (q <= 0.0) return 1.0;
  if (std::isinf(q)) return 0.0;
  const auto range = [this](double w) { return range_(w); };
  double log_p = 0.0;
  if (infinite(df)) {
    log_p = range_(q);
  } else {
    ForDf& entry = by_df_[df];
    if (entry.tail == nullptr && ++entry.calls > 32) {
      // The tail in z, up to q = 1e12.
      entry.tail = std::make_unique<ChebyshevPieces>(0.25, to_z(1e12), [df, range](double z) {
        return log_studentized_range_upper_tail(from_z(z), df, range);
      });
    }
    log_p = entry.tail != nullptr ? (*entry.tail)(to_z(q)) : -HUGE_VAL;
    // Without a table, or past its end: by direct integration.
    if (std::isinf(log_p)) log_p = log_studentized_range_upper_tail(q, df, range);
  }
  if (!(log_p > std::log(DBL_MIN))) return DBL_MIN;
  return std::min(1.0, std::exp(log_p));
}

double studentized_range_upper(double q, int32_t k, double df) {
  if (std::isnan(q) || std::isnan(df) || k < 2) return std::nan("");
  if (q <= 0.0) return 1.0;
  if (std::isinf(q)) return 0.0;
  const double log_p =
      log_studentized_range_upper_tail(q, df, [k](double w) { return log_range_upper_tail(w, k); });
  if (!(log_p > std::log(DBL_MIN))) return DBL_MIN;
  return std::min(1.0, std::exp(log_p));
}

}  // namespace qor::mclsm
