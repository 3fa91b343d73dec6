// Student's t, F and chi-square probabilities and the t quantile, in ns per
// call, beside the same calls of Boost.Math on the same arguments and, when it
// is installed, of R's standalone math library (r-mathlib). The peers serve
// this comparison only; the engine does not use them.
#include <benchmark/benchmark.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <vector>

#include "numeric/t_f_chisq.h"

#ifdef KELVORIN_HAVE_RMATH
#define MATHLIB_STANDALONE
#include <Rmath.h>
#endif

namespace {

struct Point {
  double x, df, df2;
};

// A fixed spread of statistics, degrees of freedom and probabilities.
std::vector<Point> points(double x_from, double x_to) {
  std::vector<Point> v;
  const double dfs[] = {1.0, 2.5, 5.0, 12.0, 30.0, 100.0, 1000.0, 1e5};
  for (int i = 0; i < 128; ++i) {
    const double x = x_from + (x_to - x_from) * (i + 0.5) / 128;
    v.push_back({x, dfs[i % 8], dfs[(i / 8) % 8]});
  }
  return v;
}

const std::vector<Point> kT = points(0.05, 6.0);
const std::vector<Point> kF = points(0.1, 8.0);
const std::vector<Point> kP = points(0.0005, 0.9995);
// Chi-square: x from 0.05 to 60 with whole df (every fourth one odd).
const std::vector<Point> kC = [] {
  std::vector<Point> v;
  const double dfs[] = {1.0, 2.0, 3.0, 4.0, 5.0, 10.0, 30.0, 100.0};
  for (int i = 0; i < 128; ++i) {
    v.push_back({0.05 + 60.0 * (i + 0.5) / 128, dfs[i % 8], 0.0});
  }
  return v;
}();

template <typename F>
void run(benchmark::State& state, const std::vector<Point>& pts, F f) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(pts[i]));
    i = (i + 1 == pts.size()) ? 0 : i + 1;
  }
}

// Two-sided P(|T| >= t): the engine's routine takes t^2 and an integer df.
void TTwoSided(benchmark::State& s) {
  run(s, kT,
      [](const Point& p) { return prob_t_two_sided(p.x * p.x, static_cast<int32_t>(p.df)); });
}
void BoostTTwoSided(benchmark::State& s) {
  run(s, kT, [](const Point& p) {
    const boost::math::students_t_distribution<double> t(std::trunc(p.df));
    return 2.0 * boost::math::cdf(boost::math::complement(t, p.x));
  });
}
void FUpper(benchmark::State& s) {
  run(s, kF, [](const Point& p) { return prob_f_upper(p.x, p.df, p.df2); });
}
void BoostFUpper(benchmark::State& s) {
  run(s, kF, [](const Point& p) {
    const boost::math::fisher_f_distribution<double> f(p.df, p.df2);
    return boost::math::cdf(boost::math::complement(f, p.x));
  });
}
void TQuantile(benchmark::State& s) {
  run(s, kP, [](const Point& p) {
    double q = 0;
    prob_t_quantile(p.x, p.df, &q);
    return q;
  });
}
void BoostTQuantile(benchmark::State& s) {
  run(s, kP, [](const Point& p) {
    const boost::math::students_t_distribution<double> t(p.df);
    return boost::math::quantile(t, p.x);
  });
}

void ChisqUpper(benchmark::State& s) {
  run(s, kC, [](const Point& p) { return prob_chisq_upper(p.x, static_cast<int32_t>(p.df)); });
}
void BoostChisqUpper(benchmark::State& s) {
  run(s, kC, [](const Point& p) {
    const boost::math::chi_squared_distribution<double> c(p.df);
    return boost::math::cdf(boost::math::complement(c, p.x));
  });
}

#ifdef KELVORIN_HAVE_RMATH
void RTTwoSided(benchmark::State& s) {
  run(s, kT, [](const Point& p) { return 2.0 * pt(p.x, std::trunc(p.df), 0, 0); });
}
void RFUpper(benchmark::State& s) {
  run(s, kF, [](const Point& p) { return pf(p.x, p.df, p.df2, 0, 0); });
}
void RTQuantile(benchmark::State& s) {
  run(s, kP, [](const Point& p) { return qt(p.x, p.df, 1, 0); });
}
void RChisqUpper(benchmark::State& s) {
  run(s, kC, [](const Point& p) { return pchisq(p.x, p.df, 0, 0); });
}
BENCHMARK(RTTwoSided);
BENCHMARK(RFUpper);
BENCHMARK(RTQuantile);
BENCHMARK(RChisqUpper);
#endif

BENCHMARK(ChisqUpper);
BENCHMARK(BoostChisqUpper);
BENCHMARK(TTwoSided);
BENCHMARK(BoostTTwoSided);
BENCHMARK(FUpper);
BENCHMARK(BoostFUpper);
BENCHMARK(TQuantile);
BENCHMARK(BoostTQuantile);

}  // namespace

BENCHMARK_MAIN();
