// Globally adaptive Gauss-Kronrod quadrature of a positive integrand: the
// 10-21 point pair on panels, the panel of largest error halved until the
// errors add up to a given share of the integral. The extension's tails (the
// studentized range's, the multivariate t maximum's) are integrated with it:
// its cost is bounded, and an inner integral's last digits, which move
// unevenly with an outer variable, never drive an outer one into endless
// halving.
// And the locally adaptive 7-15 rule of the extension's probabilities, whose
// halving is bounded by a count of panels: where the bound stops it, the
// error it reached is kept for the extension to report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qorhost/mclsm/mclsm.h"

namespace qor::mclsm::quadrature {

// The Gauss-Kronrod pair of 10 and 21 points on [-1, 1]: the Kronrod nodes
// from 1 down to 0 (the odd ones are the Gauss nodes), their weights and the
// Gauss weights.
inline constexpr double kNode[11] = {0.995657163025808080735527280689003,
                                     0.973906528517171720077964012084452,
                                     0.930157491355708226001207180059508,
                                     0.865063366688984510732096688423493,
                                     0.780817726586416897063717578345042,
                                     0.679409568299024406234327365114874,
                                     0.562757134668604683339000099272694,
                                     0.433395394129247190799265943165784,
                                     0.294392862701460198131126603103866,
                                     0.148874338981631210884826001129720,
                                     0.0};
inline constexpr double kKronrod[11] = {
    0.011694638867371874278064396062192, 0.032558162307964727478818972459390,
    0.054755896574351996031381300244580, 0.075039674810919952767043140916190,
    0.093125454583697605535065465083366, 0.109387158802297641899210590325805,
    0.123491976262065851077208980222269, 0.134709217311473325928054001771707,
    0.142775938577060080797094273138717, 0.147739104901338491374841515972068,
    0.149445554002916905664936468389821};
inline constexpr double kGauss[5] = {
    0.066671344308688137593568809893332, 0.149451349150580593145776339657697,
    0.219086362515982043995534934228163, 0.269266719309996355091226921569469,
    0.295524224714752870173892994651338};

struct Panel {
  double a;
  double b;
  double value;
  double error;
};

template <class F>
Panel gk21(const F& f, double a, double b) {
  const double mid = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  double kronrod = f(mid) * kKronrod[10];
  double gauss = 0.0;
  for (int32_t j = 0; j < 10; ++j) {
    const double pair = f(mid - half * kNode[j]) + f(mid + half * kNode[j]);
    kronrod += kKronrod[j] * pair;
    if (j % 2 == 1) gauss += kGauss[j / 2] * pair;
  }
  return {a, b, kronrod * half, std::fabs((kronrod - gauss) * half)};
}

// The integral of a positive f over the panels between consecutive cuts,
// bisecting the panel of largest error until the errors add up to less than
// rel_tol of the total (or 200 panels).
template <class F>
double integrate(const F& f, const std::vector<double>& cuts, double rel_tol) {
  std::vector<Panel> panels;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (cuts[i + 1] > cuts[i]) panels.push_back(gk21(f, cuts[i], cuts[i + 1]));
  }
  for (;;) {
    double total = 0.0;
    double error = 0.0;
    size_t worst = 0;
    for (size_t i = 0; i < panels.size(); ++i) {
      total += panels[i].value;
      error += panels[i].error;
      if (panels[i].error > panels[worst].error) worst = i;
    }
    if (panels.empty() || error <= rel_tol * total || panels.size() >= 200) return total;
    const Panel p = panels[worst];
    const double mid = 0.5 * (p.a + p.b);
    panels[worst] = gk21(f, p.a, mid);
    panels.push_back(gk21(f, mid, p.b));
  }
}

// The most panels one locally adaptive integral takes, its inner integrals
// (an integrand that integrates again) included: an integrand noisy at the
// tolerance, which halving never satisfies, stops here rather than after
// 2^40 panels. The probabilities of the extension take a few hundred.
inline constexpr int64_t kAdaptiveMostPanels = int64_t{1} << 15;

// What the bound left short on this thread since the last reset: the
// integrals it stopped and the largest error estimate among them (the sum of
// the errors of the panels left unresolved, against the integral's
// tolerance).
struct Shortfall {
  int64_t stopped = 0;
  double error = 0.0;
  double tolerance = 0.0;
};
inline Shortfall& shortfall() {
  static thread_local Shortfall kept;
  return kept;
}

// The bound in force: kAdaptiveMostPanels, or the tests' switch below it.
inline int64_t adaptive_most_panels() {
  const int64_t bound = mc_host().adaptive_most_panels.load();
  return bound > 0 ? std::min(bound, kAdaptiveMostPanels) : kAdaptiveMostPanels;
}

namespace detail {
struct AdaptiveState {
  int32_t nesting = 0;
  int64_t panels_left = 0;
};
inline AdaptiveState& adaptive_state() {
  static thread_local AdaptiveState state;
  return state;
}

// The Gauss-Kronrod 7-15 pair on [a, b]: the Kronrod value, with the
// difference of the two in *err.
template <class F>
double gk15(const F& f, double a, double b, double* err) {
  static constexpr double xk[8] = {0.991455371120812639, 0.949107912342758525, 0.864864423359769073,
                                   0.741531185599394440, 0.586087235467691130, 0.405845151377397167,
                                   0.207784955007898468, 0.000000000000000000};
  static constexpr double wk[8] = {0.022935322010529225, 0.063092092629978553, 0.104790010322250184,
                                   0.140653259715525919, 0.169004726639267903, 0.190350578064785410,
                                   0.204432940075298892, 0.209482141084727828};
  static constexpr double wg[4] = {0.129484966168869693, 0.279705391489276668, 0.381830050505118945,
                                   0.417959183673469388};
  const double mid = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  const double fc = f(mid);
  double rk = fc * wk[7];
  double rg = fc * wg[3];
  for (int j = 0; j < 7; ++j) {
    const double v1 = f(mid - half * xk[j]);
    const double v2 = f(mid + half * xk[j]);
    rk += wk[j] * (v1 + v2);
    if (j % 2 == 1) rg += wg[j / 2] * (v1 + v2);
  }
  *err = std::fabs((rk - rg) * half);
  return rk * half;
}

// [a, b] halved, each half with half the tolerance, until a panel's error
// is within its tolerance (or 40 halvings deep); past the panels left, a
// panel's error goes into *unresolved instead.
template <class F>
double halve(const F& f, double a, double b, double tol, int depth, double* unresolved) {
  double err = 0.0;
  const double r = gk15(f, a, b, &err);
  AdaptiveState& state = adaptive_state();
  --state.panels_left;
  if (err <= tol || depth > 40) return r;
  if (state.panels_left <= 0) {
    *unresolved += err;
    return r;
  }
  const double mid = 0.5 * (a + b);
  return halve(f, a, mid, tol / 2, depth + 1, unresolved) +
         halve(f, mid, b, tol / 2, depth + 1, unresolved);
}
}  // namespace detail

// The integral of f over [a, b] to the absolute tolerance tol by the
// locally adaptive 7-15 rule, within kAdaptiveMostPanels panels shared with
// the integrals f makes; where the bound stops it, shortfall() records the
// error reached.
template <class F>
double adaptive(const F& f, double a, double b, double tol) {
  detail::AdaptiveState& state = detail::adaptive_state();
  if (state.nesting == 0) state.panels_left = adaptive_most_panels();
  ++state.nesting;
  double unresolved = 0.0;
  const double r = detail::halve(f, a, b, tol, 0, &unresolved);
  --state.nesting;
  if (unresolved > 0.0) {
    Shortfall& kept = shortfall();
    ++kept.stopped;
    if (unresolved > kept.error) {
      kept.error = unresolved;
      kept.tolerance = tol;
    }
  }
  return r;
}

}  // namespace qor::mclsm::quadrature
