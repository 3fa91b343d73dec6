// The maximum of comparisons that are independent given a few shared normal
// variables: the factors of a covariance that is diagonal plus low rank,
// found on the estimates' covariance, and the tail of the maximum as an
// integral over them (and over the scale of the t) of products of
// one-dimensional normal probabilities.
#define MATHLIB_STANDALONE 1
#include <Rmath.h>

#include "qorhost/mclsm/low_rank.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "numeric/eigen.h"
#include "numeric/packed_kernels.h"
#include "qorhost/mclsm/panel_quadrature.h"
#include "qorhost/mclsm/scale_rules.h"

namespace qor::mclsm {

namespace {

bool infinite_df(double df) { return !std::isfinite(df) || df > 1e300; }

// The singular values and vectors of the p x n matrix x (column j at
// x[j p]) by one-sided Jacobi rotations, which keep small singular values to
// their relative accuracy: on return the columns of x are u_j sigma_j and v
// (n x n, column j at v[j n]) holds the right vectors; the order is by
// descending sigma in *order.
void jacobi_svd(int32_t p, int32_t n, std::vector<double>& x, std::vector<double>& v,
                std::vector<double>* sigma, std::vector<int32_t>* order) {
  v.assign(static_cast<size_t>(n) * n, 0.0);
  for (int32_t j = 0; j < n; ++j) v[static_cast<size_t>(j) * n + j] = 1.0;
  const auto col = [&](std::vector<double>& a, int32_t j, int32_t len) {
    return a.data() + static_cast<size_t>(j) * len;
  };
  for (int32_t sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t l = j + 1; l < n; ++l) {
        double* a = col(x, j, p);
        double* b = col(x, l, p);
        double alpha = 0.0;
        double beta = 0.0;
        double gamma = 0.0;
        for (int32_t i = 0; i < p; ++i) {
          alpha += a[i] * a[i];
          beta += b[i] * b[i];
          gamma += a[i] * b[i];
        }
        if (!(std::fabs(gamma) > 1e-15 * std::sqrt(alpha * beta))) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::hypot(1.0, zeta));
        const double cs = 1.0 / std::sqrt(1.0 + t * t);
        const double sn = cs * t;
        for (int32_t i = 0; i < p; ++i) {
          const double y = a[i];
          const double z = b[i];
          a[i] = cs * y - sn * z;
          b[i] = sn * y + cs * z;
        }
        double* va = col(v, j, n);
        double* vb = col(v, l, n);
        for (int32_t i = 0; i < n; ++i) {
          const double y = va[i];
          const double z = vb[i];
          va[i] = cs * y - sn * z;
          vb[i] = sn * y + cs * z;
        }
      }
    }
    if (!rotated) break;
  }
  sigma->assign(static_cast<size_t>(n), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    const double* a = col(x, j, p);
    (*sigma)[static_cast<size_t>(j)] = std::sqrt(std::inner_product(a, a + p, a, 0.0));
  }
  order->resize(static_cast<size_t>(n));
  std::iota(order->begin(), order->end(), 0);
  std::stable_sort(order->begin(), order->end(), [&](int32_t a, int32_t b) {
    return (*sigma)[static_cast<size_t>(a)] > (*sigma)[static_cast<size_t>(b)];
  });
}

// The diagonal of the rank-r part M of the correlation r (k x k, row-major)
// at i, from its off-diagonal entries alone: with the other estimates split
// into two sets A and B (alternately by the weight of their off-diagonal
// entries, so that both hold strong ones), M_AB = U_A U_B' has rank r, and
// M_ii = M_iB pinv(M_AB) M_Ai with the pseudo-inverse of rank r. NaN where
// M_AB has no r-th singular value worth the name.
double factor_diagonal(const std::vector<double>& r, int32_t k, int32_t rank, int32_t i) {
  const auto at = [&](int32_t a, int32_t b) { return r[static_cast<size_t>(a) * k + b]; };
  std::vector<int32_t> others;
  std::vector<double> weight(static_cast<size_t>(k), 0.0);
  for (int32_t j = 0; j < k; ++j) {
    if (j == i) continue;
    others.push_back(j);
    for (int32_t l = 0; l < k; ++l) {
      if (l != j && l != i) weight[static_cast<size_t>(j)] += at(j, l) * at(j, l);
    }
  }
  std::stable_sort(others.begin(), others.end(), [&](int32_t a, int32_t b) {
    return weight[static_cast<size_t>(a)] > weight[static_cast<size_t>(b)];
  });
  std::vector<int32_t> a_set;
  std::vector<int32_t> b_set;
  for (size_t x = 0; x < others.size(); ++x) (x % 2 == 0 ? a_set : b_set).push_back(others[x]);
  const auto p = static_cast<int32_t>(a_set.size());
  const auto n = static_cast<int32_t>(b_set.size());
  if (p < rank || n < rank) return NAN;
  std::vector<double> x(static_cast<size_t>(p) * n);
  for (int32_t c = 0; c < n; ++c) {
    for (int32_t row = 0; row < p; ++row) {
      x[static_cast<size_t>(c) * p + row] =
          at(a_set[static_cast<size_t>(row)], b_set[static_cast<size_t>(c)]);
    }
  }
  std::vector<double> v;
  std::vector<double> sigma;
  std::vector<int32_t> order;
  jacobi_svd(p, n, x, v, &sigma, &order);
  const double top = sigma[static_cast<size_t>(order[0])];
  const double last = sigma[static_cast<size_t>(order[static_cast<size_t>(rank) - 1])];
  if (!(top > 0.0) || !(last > 1e-7 * top)) return NAN;
  double d = 0.0;
  for (int32_t q = 0; q < rank; ++q) {
    const int32_t j = order[static_cast<size_t>(q)];
    const double s = sigma[static_cast<size_t>(j)];
    // (M_iB v_j) (u_j' M_Ai) / s_j, with u_j s_j the j-th column of x.
    double left = 0.0;
    for (int32_t c = 0; c < n; ++c) {
      left += at(i, b_set[static_cast<size_t>(c)]) * v[static_cast<size_t>(j) * n + c];
    }
    double right = 0.0;
    for (int32_t row = 0; row < p; ++row) {
      right += x[static_cast<size_t>(j) * p + row] * at(a_set[static_cast<size_t>(row)], i);
    }
    d += left * right / (s * s);
  }
  return d;
}

}  // namespace

bool low_rank_covariance(const double* packed, int32_t k, int32_t most_rank,
                         LowRankCovariance* out) {
  if (packed == nullptr || k < 1) return false;
  std::vector<double> sd(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) {
    const double v = packed_sym_at(packed, i, i);
    if (!(v > 0.0) || !std::isfinite(v)) return false;
    sd[static_cast<size_t>(i)] = std::sqrt(v);
  }
  std::vector<double> r(static_cast<size_t>(k) * k);
  double largest = 0.0;
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = 0; j < k; ++j) {
      const double x =
          packed_sym_at(packed, i, j) / (sd[static_cast<size_t>(i)] * sd[static_cast<size_t>(j)]);
      if (!std::isfinite(x)) return false;
      r[static_cast<size_t>(i) * k + j] = x;
      if (i != j) largest = std::max(largest, std::fabs(x));
    }
  }
  LowRankCovariance result;
  result.k = k;
  if (largest <= kLowRankResidual) {
    result.residual = largest;
    result.diagonal.assign(packed, packed);
    for (int32_t i = 0; i < k; ++i) result.diagonal.push_back(packed_sym_at(packed, i, i));
    *out = std::move(result);
    return true;
  }
  for (int32_t rank = 1; rank <= most_rank && k >= 2 * rank + 1; ++rank) {
    // The rank-r part with its diagonal from the off-diagonal entries.
    std::vector<double> m(static_cast<size_t>(k) * (k + 1) / 2);
    bool found = true;
    for (int32_t i = 0; i < k && found; ++i) {
      const double d = factor_diagonal(r, k, rank, i);
      if (!std::isfinite(d)) found = false;
      for (int32_t j = 0; j < i; ++j) {
        m[static_cast<size_t>(i) * (i + 1) / 2 + j] = r[static_cast<size_t>(i) * k + j];
      }
      m[static_cast<size_t>(i) * (i + 1) / 2 + i] = d;
    }
    if (!found) continue;
    std::vector<double> lambda(static_cast<size_t>(k));
    std::vector<double> vectors(static_cast<size_t>(rank) * k);
    std::vector<double> work(static_cast<size_t>(9) * k);
    if (packed_eigen(k, m.data(), lambda.data(), rank, vectors.data(), work.data()) >=
        kEigenDependentCluster) {
      continue;
    }
    if (!(lambda[static_cast<size_t>(rank) - 1] > 0.0)) continue;
    std::vector<double> u(static_cast<size_t>(k) * rank);
    for (int32_t q = 0; q < rank; ++q) {
      const double root = std::sqrt(lambda[static_cast<size_t>(q)]);
      for (int32_t i = 0; i < k; ++i) {
        u[static_cast<size_t>(i) * rank + q] = vectors[static_cast<size_t>(q) * k + i] * root;
      }
    }
    double residual = 0.0;
    bool own_left = true;
    for (int32_t i = 0; i < k && own_left; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        double uu = 0.0;
        for (int32_t q = 0; q < rank; ++q) {
          uu += u[static_cast<size_t>(i) * rank + q] * u[static_cast<size_t>(j) * rank + q];
        }
        if (i == j) {
          if (!(1.0 - uu >= kLowRankLeastOwn)) own_left = false;
        } else {
          residual = std::max(residual, std::fabs(r[static_cast<size_t>(i) * k + j] - uu));
        }
      }
    }
    if (!own_left || !(residual <= kLowRankResidual)) continue;
    result.rank = rank;
    result.residual = residual;
    result.diagonal.resize(static_cast<size_t>(k));
    result.loadings.resize(static_cast<size_t>(k) * rank);
    for (int32_t i = 0; i < k; ++i) {
      double uu = 0.0;
      for (int32_t q = 0; q < rank; ++q) {
        const double x = u[static_cast<size_t>(i) * rank + q];
        uu += x * x;
        result.loadings[static_cast<size_t>(i) * rank + q] = x * sd[static_cast<size_t>(i)];
      }
      result.diagonal[static_cast<size_t>(i)] = (1.0 - uu) * packed_sym_at(packed, i, i);
    }
    *out = std::move(result);
    return true;
  }
  return false;
}

// --- the family ---------------------------------------------------------------

namespace {

// A variable on which some comparison's tail mass is narrower than this (in
// the variable's own units) takes the trapezoid rule; the others take
// Gauss-Hermite.
constexpr double kTrapezoidBelow = 0.75;
// The trapezoid's step over the narrowest width at the first level, and the
// range it covers (the normal density beyond is below 1e-20).
constexpr double kTrapezoidStep = 0.67;
constexpr double kTrapezoidRange = 9.5;
// Gauss-Hermite orders of the other variables and of the scale at the first
// level; each level multiplies the variables' orders (and divides their
// step) by 1.5.
constexpr int32_t kHermiteOrder = 10;
constexpr int32_t kScaleOrder = 16;
constexpr double kLevelGrowth = 1.5;
// The scale's rule converges faster: each level multiplies its order by this.
constexpr double kScaleGrowth = 1.25;
// Gauss-Hermite over the scale needs this many widths of room above the
// floor of the map's range; nearer the floor the scale is taken in log s by
// panels of the Kronrod rule.
constexpr double kHermiteRoom = 8.0;
// In log s: the bump's range ends where it has fallen by e^-kLogDrop, and a
// panel of the first level spans kPanelSpreads of its widths.
constexpr double kLogDrop = 42.0;
constexpr double kPanelSpreads = 4.0;
constexpr int32_t kMostLevel = 4;
// The most weight the product rule's lightest nodes may share and be left
// out: a tail of 1e-10 moves by at most 1e-8 of itself.
constexpr double kDroppedWeight = 1e-18;
// Two levels agree when their tails differ by at most this share.
constexpr double kLowRankAgree = 3e-7;
// The largest tail the body's rule is checked at.
constexpr double kBodyTail = 0.9;
// The stated error: this many times the largest difference at the check
// points (the error moves with the statistic between them).
constexpr double kStatedMargin = 3.0;
// The most shared variables: three factors and a control.
constexpr int32_t kLowRankMostShared = 4;

}  // namespace

// The product rule of one level: its nodes' weights and, per node, each
// comparison's mean a' g over its own standard deviation.
struct LowRankFamily::Grid {
  std::vector<double> weight;
  std::vector<double> mean;  // nodes x m
};

std::shared_ptr<const LowRankFamily> LowRankFamily::make(const double* packed_cov, int32_t k,
                                                         const Comparisons& cmp,
                                                         const std::vector<int32_t>& which) {
  const auto m = static_cast<int32_t>(which.size());
  if (m < 2 || packed_cov == nullptr) return nullptr;
  LowRankCovariance cov;
  if (!low_rank_covariance(packed_cov, k, 3, &cov) || cov.rank == 0) return nullptr;
  // The estimates several comparisons hold.
  std::map<int32_t, int32_t> uses;
  for (const int32_t r : which) {
    for (int64_t x = cmp.start[static_cast<size_t>(r)]; x < cmp.start[static_cast<size_t>(r) + 1];
         ++x) {
      ++uses[cmp.index[static_cast<size_t>(x)]];
    }
  }
  std::vector<int32_t> shared;
  for (const auto& [e, count] : uses) {
    if (count > 1) shared.push_back(e);
  }
  const int32_t rank = cov.rank;
  const auto q0 = static_cast<int32_t>(rank + shared.size());
  if (shared.size() > 1 || q0 > kLowRankMostShared) return nullptr;
  std::vector<double> a(static_cast<size_t>(m) * q0, 0.0);
  std::vector<double> own(static_cast<size_t>(m));
  for (int32_t row = 0; row < m; ++row) {
    const auto r = static_cast<size_t>(which[static_cast<size_t>(row)]);
    double* ar = &a[static_cast<size_t>(row) * q0];
    double private_var = 0.0;
    for (int64_t x = cmp.start[r]; x < cmp.start[r + 1]; ++x) {
      const int32_t e = cmp.index[static_cast<size_t>(x)];
      const double c = cmp.coefficient[static_cast<size_t>(x)];
      for (int32_t q = 0; q < rank; ++q)
        ar[q] += c * cov.loadings[static_cast<size_t>(e) * rank + q];
      const double d = cov.diagonal[static_cast<size_t>(e)];
      if (!shared.empty() && e == shared.front()) {
        ar[rank] += c * std::sqrt(d);
      } else {
        private_var += c * c * d;
      }
    }
    double var = private_var;
    for (int32_t q = 0; q < q0; ++q) var += ar[q] * ar[q];
    if (!(var > 0.0) || !(private_var > kLowRankLeastOwn * var)) return nullptr;
    const double sd = std::sqrt(var);
    for (int32_t q = 0; q < q0; ++q) ar[q] /= sd;
    own[static_cast<size_t>(row)] = std::sqrt(private_var) / sd;
  }
  // The shared variables rotated to the principal axes of the loadings, the
  // heaviest first; axes that no comparison loads on are dropped.
  std::vector<double> gram(static_cast<size_t>(q0) * (q0 + 1) / 2, 0.0);
  for (int32_t i = 0; i < q0; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int32_t row = 0; row < m; ++row) {
        s += a[static_cast<size_t>(row) * q0 + i] * a[static_cast<size_t>(row) * q0 + j];
      }
      gram[static_cast<size_t>(i) * (i + 1) / 2 + j] = s;
    }
  }
  std::vector<double> lambda(static_cast<size_t>(q0));
  std::vector<double> axes(static_cast<size_t>(q0) * q0);
  std::vector<double> work(static_cast<size_t>(9) * q0);
  if (packed_eigen(q0, gram.data(), lambda.data(), q0, axes.data(), work.data()) >=
      kEigenDependentCluster) {
    return nullptr;
  }
  int32_t q = 0;
  while (q < q0 && lambda[static_cast<size_t>(q)] > 1e-14 * lambda[0]) ++q;
  std::shared_ptr<LowRankFamily> family(new LowRankFamily());
  family->m_ = m;
  family->q_ = q;
  family->two_sided_ = cmp.tail == Tail::Both;
  family->own_ = own;
  family->loading_.assign(static_cast<size_t>(m) * q, 0.0);
  family->width_.assign(static_cast<size_t>(q), 1.0);
  for (int32_t row = 0; row < m; ++row) {
    const double b = own[static_cast<size_t>(row)];
    for (int32_t j = 0; j < q; ++j) {
      double s = 0.0;
      for (int32_t i = 0; i < q0; ++i) {
        s += a[static_cast<size_t>(row) * q0 + i] * axes[static_cast<size_t>(j) * q0 + i];
      }
      family->loading_[static_cast<size_t>(row) * q + j] = s;
      // The tail's mass along this variable: a normal density times the
      // comparison's tail, of width b / sqrt(b^2 + s^2).
      family->width_[static_cast<size_t>(j)] =
          std::min(family->width_[static_cast<size_t>(j)], b / std::sqrt(b * b + s * s));
    }
  }
  return family;
}

const LowRankFamily::Grid& LowRankFamily::grid(int32_t level) const {
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = grids_.find(level);
    if (it != grids_.end()) return *it->second;
  }
  const double growth = std::pow(kLevelGrowth, level);
  // The one-dimensional rules.
  std::vector<std::vector<double>> nodes(static_cast<size_t>(q_));
  std::vector<std::vector<double>> weights(static_cast<size_t>(q_));
  for (int32_t j = 0; j < q_; ++j) {
    const double width = width_[static_cast<size_t>(j)];
    if (width < kTrapezoidBelow) {
      const double h = kTrapezoidStep * width / growth;
      const auto half = static_cast<int32_t>(std::ceil(kTrapezoidRange / h));
      for (int32_t i = -half; i <= half; ++i) {
        const double x = i * h;
        nodes[static_cast<size_t>(j)].push_back(x);
        weights[static_cast<size_t>(j)].push_back(h * normal_density(x));
      }
    } else {
      const HermiteRule& rule =
          hermite_rule(static_cast<int32_t>(std::lround(kHermiteOrder * growth)));
      nodes[static_cast<size_t>(j)] = rule.x;
      weights[static_cast<size_t>(j)] = rule.w;
    }
  }
  // A two-sided tail is the same at g and -g, and every rule is symmetric:
  // the nodes with a positive first variable count twice, those with a
  // negative one not at all.
  auto g = std::make_shared<Grid>();
  std::vector<double> weight;
  std::vector<double> points;  // nodes x q
  std::vector<size_t> at(static_cast<size_t>(q_), 0);
  std::vector<double> point(static_cast<size_t>(q_));
  for (bool more = q_ > 0; more;) {
    double w = 1.0;
    for (int32_t j = 0; j < q_; ++j) {
      point[static_cast<size_t>(j)] = nodes[static_cast<size_t>(j)][at[static_cast<size_t>(j)]];
      w *= weights[static_cast<size_t>(j)][at[static_cast<size_t>(j)]];
    }
    if (two_sided_) {
      if (point[0] < -1e-12) w = 0.0;
      if (point[0] > 1e-12) w *= 2.0;
    }
    if (w > 0.0) {
      weight.push_back(w);
      points.insert(points.end(), point.begin(), point.end());
    }
    more = false;
    for (int32_t j = q_ - 1; j >= 0; --j) {
      if (++at[static_cast<size_t>(j)] < nodes[static_cast<size_t>(j)].size()) {
        more = true;
        break;
      }
      at[static_cast<size_t>(j)] = 0;
    }
  }
  // The lightest nodes go while their weights add up to at most
  // kDroppedWeight: the tail at a node is at most 1, so they could add no
  // more than that to any tail.
  std::vector<size_t> by_weight(weight.size());
  std::iota(by_weight.begin(), by_weight.end(), size_t{0});
  std::sort(by_weight.begin(), by_weight.end(),
            [&](size_t a, size_t b) { return weight[a] < weight[b]; });
  std::vector<char> kept(weight.size(), 1);
  double dropped = 0.0;
  for (const size_t n : by_weight) {
    if (dropped + weight[n] > kDroppedWeight) break;
    dropped += weight[n];
    kept[n] = 0;
  }
  for (size_t n = 0; n < weight.size(); ++n) {
    if (kept[n] == 0) continue;
    g->weight.push_back(weight[n]);
    const double* at_node = &points[n * static_cast<size_t>(q_)];
    for (int32_t row = 0; row < m_; ++row) {
      const double* l = &loading_[static_cast<size_t>(row) * q_];
      double mean = 0.0;
      for (int32_t j = 0; j < q_; ++j) mean += l[j] * at_node[j];
      g->mean.push_back(mean / own_[static_cast<size_t>(row)]);
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  auto& slot = grids_[level];
  if (slot == nullptr) slot = std::move(g);
  return *slot;
}

namespace {

// The normal maximum's tail at `limit` on a grid: over the nodes, the sum
// over comparisons of the earlier ones' inside-probabilities times this
// one's outside-probability, each outside-probability from the normal
// tails, so that a far tail keeps its digits; with slope, its derivative in
// the limit (of 1 - prod (1 - q_r): sum_r q_r' prod_{j != r} (1 - q_j)).
double grid_tail(const LowRankFamily::Grid& g, int32_t m, const std::vector<double>& own,
                 bool two_sided, double limit, double* slope) {
  std::vector<double> inside(static_cast<size_t>(m));
  std::vector<double> rate(static_cast<size_t>(m));
  std::vector<double> scaled(static_cast<size_t>(m));
  std::vector<double> suffix(static_cast<size_t>(m) + 1);
  for (int32_t r = 0; r < m; ++r)
    scaled[static_cast<size_t>(r)] = limit / own[static_cast<size_t>(r)];
  double total = 0.0;
  double total_slope = 0.0;
  const size_t nodes = g.weight.size();
  for (size_t n = 0; n < nodes; ++n) {
    const double* mean = &g.mean[n * static_cast<size_t>(m)];
    double before = 1.0;
    double tail = 0.0;
    for (int32_t r = 0; r < m; ++r) {
      const double hi = scaled[static_cast<size_t>(r)] - mean[r];
      double q = normal_cdf(-hi);
      double lo = 0.0;
      if (two_sided) {
        lo = -scaled[static_cast<size_t>(r)] - mean[r];
        q += normal_cdf(lo);
      }
      tail += before * q;
      before *= 1.0 - q;
      if (slope != nullptr) {
        inside[static_cast<size_t>(r)] = 1.0 - q;
        double d = normal_density(hi);
        if (two_sided) d += normal_density(lo);
        rate[static_cast<size_t>(r)] = d / own[static_cast<size_t>(r)];
      }
    }
    total += g.weight[n] * tail;
    if (slope != nullptr) {
      // The others' inside-probabilities: the product before r times the
      // product after it.
      suffix[static_cast<size_t>(m)] = 1.0;
      for (int32_t r = m - 1; r >= 0; --r) {
        suffix[static_cast<size_t>(r)] =
            suffix[static_cast<size_t>(r) + 1] * inside[static_cast<size_t>(r)];
      }
      double left = 1.0;
      double s = 0.0;
      for (int32_t r = 0; r < m; ++r) {
        s += rate[static_cast<size_t>(r)] * left * suffix[static_cast<size_t>(r) + 1];
        left *= inside[static_cast<size_t>(r)];
      }
      total_slope += g.weight[n] * s;
    }
  }
  if (slope != nullptr) *slope = -total_slope;
  return total;
}

}  // namespace

double LowRankFamily::tail_at(int32_t level, double c, double df, double* slope) const {
  const Grid& g = grid(level);
  if (infinite_df(df)) return grid_tail(g, m_, own_, two_sided_, c, slope);
  // Over the scale s = sqrt(chi-square / df) through the Wilson-Hilferty
  // normal z of the chi-square, about the peak of the single comparison's
  // tail integrand, whose shape the maximum's shares: by Gauss-Hermite where
  // the integrand is nearly a normal density there, and by panels of the
  // 21-point Kronrod rule from the floor of the map's range where that floor
  // is near (a few degrees of freedom).
  double width = 1.0;
  const double peak = tail_peak(df, c, &width);
  const double growth = std::pow(kScaleGrowth, level);
  double total = 0.0;
  double total_slope = 0.0;
  // A node of the scale's rule: the scale s there and its weight (the
  // rule's times the density of its variable).
  const auto add_scale = [&](double s, double w) {
    if (!(w > 0.0)) return;
    double d = 0.0;
    total += w * grid_tail(g, m_, own_, two_sided_, c * s, slope != nullptr ? &d : nullptr);
    total_slope += w * s * d;
  };
  const auto add = [&](double z, double w) {
    double s = 0.0;
    const double density = wilson_hilferty(df, z, &s);
    add_scale(s, w * density);
  };
  const double floor = wilson_hilferty_floor(df);
  if (peak - kHermiteRoom * width > floor) {
    const HermiteRule& rule = hermite_rule(static_cast<int32_t>(std::lround(kScaleOrder * growth)));
    for (size_t n = 0; n < rule.x.size(); ++n) {
      add(peak + width * rule.x[n], rule.w[n] * width / normal_density(rule.x[n]));
    }
  } else {
    // Near the floor the map squeezes a far tail's mass (at small s) into
    // a sliver: there the variable is u = log s, in which the density of
    // the scale times the single comparison's tail is a smooth bump.
    const double lg = lgammafn(0.5 * df);
    const auto log_density = [&](double u) {  // of u = log s
      const double x = df * std::exp(2.0 * u);
      return 0.5 * df * std::log(0.5 * x) - 0.5 * x - lg + M_LN2;
    };
    const auto log_proxy = [&](double u) {
      return log_density(u) + pnorm(c * std::exp(u), 0.0, 1.0, 0, 1);
    };
    double top = -HUGE_VAL;
    double at = 0.0;
    for (double u = -40.0; u <= 3.0; u += 0.125) {
      if (const double v = log_proxy(u); v > top) {
        top = v;
        at = u;
      }
    }
    const double h = 0.125;
    const double bend = (log_proxy(at + h) - 2.0 * top + log_proxy(at - h)) / (h * h);
    const double spread = bend < 0.0 && std::isfinite(bend) ? 1.0 / std::sqrt(-bend) : 1.0;
    // The range where the bump is within e^-kLogDrop of its top (its
    // lower side falls only like s^df).
    double a = at;
    while (a > -60.0 && log_proxy(a) > top - kLogDrop) a -= 0.25 * spread;
    double b = at;
    while (b < 6.0 && log_proxy(b) > top - kLogDrop) b += 0.25 * spread;
    const auto panels =
        static_cast<int32_t>(std::lround(std::ceil((b - a) / (kPanelSpreads * spread)) * growth));
    const double half = 0.5 * (b - a) / panels;
    const auto add_log = [&](double u, double w) {
      add_scale(std::exp(u), w * std::exp(log_density(u)));
    };
    for (int32_t p = 0; p < panels; ++p) {
      const double mid = a + (2 * p + 1) * half;
      for (int32_t j = 0; j < 10; ++j) {
        add_log(mid - half * quadrature::kNode[j], half * quadrature::kKronrod[j]);
        add_log(mid + half * quadrature::kNode[j], half * quadrature::kKronrod[j]);
      }
      add_log(mid, half * quadrature::kKronrod[10]);
    }
  }
  if (slope != nullptr) *slope = total_slope;
  return total;
}

LowRankFamily::Settled LowRankFamily::settle(double df, bool body) const {
  const std::pair<double, bool> key{infinite_df(df) ? HUGE_VAL : df, body};
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = settled_.find(key);
    if (it != settled_.end()) return it->second;
  }
  // The tails: the statistics where Bonferroni's bound is 0.1 and 1e-10,
  // which the critical values and small adjusted p-values run through; the
  // body: the statistic where Sidak's bound is 0.9 (the family's tail is at
  // most that), where the comparisons' joint window is narrower and a coarse
  // rule shows it first.
  std::vector<double> checks;
  if (body) {
    const double single = -std::expm1(std::log(1.0 - kBodyTail) / m_);
    checks.push_back(bonferroni_statistic(single * m_, df));
  } else {
    for (const double bound : {0.1, 1e-10}) checks.push_back(bonferroni_statistic(bound, df));
  }
  Settled settled{-1, HUGE_VAL};
  std::vector<double> last;
  for (const double c : checks) last.push_back(tail_at(0, c, df, nullptr));
  for (int32_t level = 1; level <= kMostLevel; ++level) {
    double worst = 0.0;
    std::vector<double> next;
    for (size_t i = 0; i < checks.size(); ++i) {
      next.push_back(tail_at(level, checks[i], df, nullptr));
      const double v = next.back();
      const double diff = std::fabs(v - last[i]);
      worst = std::max(worst, v > 0.0 ? diff / v : (diff > 0.0 ? HUGE_VAL : 0.0));
    }
    if (worst <= kLowRankAgree) {
      settled = Settled{level - 1, kStatedMargin * worst};
      break;
    }
    last = std::move(next);
  }
  std::lock_guard<std::mutex> hold(lock_);
  settled_[key] = settled;
  return settled;
}

double LowRankFamily::bonferroni_statistic(double bound, double df) const {
  const double p = bound / ((two_sided_ ? 2.0 : 1.0) * m_);
  return infinite_df(df) ? qnorm(p, 0.0, 1.0, 0, 0) : qt(p, df, 0, 0);
}

LowRankFamily::Settled LowRankFamily::rule_at(double c, double df) const {
  const Settled tails = settle(df, false);
  if (tails.level < 0 || c >= bonferroni_statistic(0.1, df)) return tails;
  // Below the tails' range the body's rule too, whichever is finer.
  const Settled body = settle(df, true);
  if (body.level < 0) return body;
  return Settled{std::max(tails.level, body.level), std::max(tails.error, body.error)};
}

double LowRankFamily::tail(double c, double df, double* error) const {
  if (error != nullptr) *error = 0.0;
  if (!(c > 0.0) && two_sided_) return 1.0;
  const Settled rule = rule_at(c, df);
  if (rule.level < 0) return NAN;
  const double t = std::min(1.0, tail_at(rule.level, c, df, nullptr));
  if (error != nullptr) *error = rule.error * t;
  return t;
}

double LowRankFamily::quantile(double level, double df, double* error) const {
  if (error != nullptr) *error = 0.0;
  if (!(level > 0.0 && level < 1.0)) return NAN;
  const double alpha = 1.0 - level;
  // One rule for the whole search, so that the tail is one smooth function
  // of c: the tails' where the root lies in their range.
  const Settled settled = rule_at(bonferroni_statistic(std::min(alpha, 1.0), df), df);
  const int32_t rule = settled.level;
  if (rule < 0) return NAN;
  const double side = two_sided_ ? 2.0 : 1.0;
  const auto upper = [&](double p) {
    return infinite_df(df) ? qnorm(p, 0.0, 1.0, 0, 0) : qt(p, df, 0, 0);
  };
  // The single comparison's quantile lies at or below the root,
  // Bonferroni's at or above it; Newton's method on log tail - log alpha,
  // which is nearly linear in c, from Bonferroni's.
  double lo = upper(alpha / side);
  double hi = upper(alpha / (side * m_));
  double c = hi;
  double slope = 0.0;
  double t = tail_at(rule, c, df, &slope);
  for (int32_t it = 0; it < 50; ++it) {
    const double g = std::log(t) - std::log(alpha);
    if (g > 0.0) {
      lo = std::max(lo, c);
    } else {
      hi = std::min(hi, c);
    }
    const double step = slope < 0.0 ? g * t / slope : NAN;
    if (std::fabs(step) <= 1e-12 * c || hi - lo <= 1e-13 * hi) break;
    double next = c - step;
    if (!std::isfinite(next) || !(next > lo && next < hi)) next = 0.5 * (lo + hi);
    c = next;
    t = tail_at(rule, c, df, &slope);
  }
  if (error != nullptr) *error = slope < 0.0 ? settled.error * t / -slope : 0.0;
  return c;
}

}  // namespace qor::mclsm
