// Globally adaptive Gauss-Kronrod quadrature of a positive integrand: the
// 10-21 point pair on panels, the panel of largest error halved until the
// errors add up to a given share of the integral. The extension's tails (the
// studentized range's, the multivariate t maximum's) are integrated with it:
// its cost is bounded, and an inner integral's last digits, which move
// unevenly with an outer variable, never drive an outer one into endless
// halving.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace qor::mclsm::quadrature
