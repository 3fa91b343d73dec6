/*
 * Decomposes a symmetric matrix held as the packed rows of its lower triangle. The reduction turns
 * A into a tridiagonal form in W and leaves its reflections in A, so A must stay untouched until
 * the back-transformation has read them. Eigenvalues come from the QL iteration, or from bisection
 * on a saved copy of the form when QL gives up. Vectors are first found for the tridiagonal form,
 * then carried back to the coordinates of A, and given their signs last.
 */
#include "numeric/eigen.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/kernel/vector.h"
#include "numeric/kernel_builds.h"
#include "numeric/tridiagonal.h"
#include "numeric/vector_kernels.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr double kSmall = 1.491668147e-154;
constexpr double kTiny = 2.225073858507202e-308;
constexpr double kSignTolerance = 1.053671212772351e-8;

// Row i holds i + 1 elements, so row 3 starts at 6 and its diagonal is at 9. The 64-bit argument
// keeps the product from overflowing for large orders.
inline int64_t row_start(int64_t i) { return i * (i + 1) / 2; }

template <class K>
[[gnu::always_inline]] inline void tridiagonalise_body(int32_t n, double* A, double* W) {
  double* d = W;
  double* e = W + n;
  double* e2 = W + 2 * int64_t{n};
  // Step i changes only rows before i after storing its reflection, so going downwards leaves the
  // finished rows intact.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t l = i;
    double* row = A + row_start(i);
    double h = 0.0;
    double scale = 0.0;
    if (l < 1) {
      e[i] = 0.0;
      e2[i] = 0.0;
    } else {
      std::memcpy(d, row, static_cast<size_t>(l) * sizeof(double));
      scale = vec_sum_abs(d, l);
      if (scale <= kTiny) {
        e[i] = 0.0;
        e2[i] = 0.0;
        h = 0.0;
      } else {
        // Dividing by the sum of magnitudes keeps the squares in h from overflowing.
        for (int32_t k = 0; k < l; ++k) {
          d[k] /= scale;
        }
        h = vec_dot(d, d, l);
        e2[i] = scale * scale * h;
        double f = d[l - 1];
        // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. For a row
        // starting 3, 4: scale = 7, g = -5/7, e[i] = -5, the row keeps 3, 9 and h becomes 45/49.
        const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        d[l - 1] = f - g;
        row[l - 1] = scale * d[l - 1];
        // With l = 1 the reflection is only a change of sign, which leaves the leading 1 by 1
        // block as it is.
        if (l > 1) {
          f = 0.0;
          for (int32_t j = 0; j < l; ++j) {
            e[j] = K::row_dot(A + row_start(j), j, d, l) / h;
            f += e[j] * d[j];
          }
          const double hh = f / (h + h);
          // Subtracts the symmetric rank-two update from the lower triangle. Row j needs only
          // e[0..j], all corrected by then, so correction and update share one loop.
          for (int32_t j = 0; j < l; ++j) {
            e[j] -= hh * d[j];
            double* rj = A + row_start(j);
            vec_axpy(rj, e, j + 1, -d[j]);
            vec_axpy(rj, d, j + 1, -e[j]);
          }
        }
      }
    }
    // The diagonal must be read before the next line replaces it with the reflection's scale; a
    // skipped step stores 0 there.
    d[i] = row[i];
    row[i] = scale * std::sqrt(h);
  }
}

template <class K>
[[gnu::always_inline]] inline void signs_body(int32_t n, int32_t m, double* V) {
  const double negligible = n * 1.110223024625157e-14;
  for (int32_t k = 0; k < m; ++k) {
    double* v = V + int64_t{k} * n;
    for (int32_t j = 0; j < n; ++j) {
      if (std::fabs(v[j]) <= negligible) {
        v[j] = 0.0;
      }
    }
    double s = K::sum(v, n);
    if (std::fabs(s) < kSignTolerance) {
      double b = 0.0;
      for (int32_t j = 0; j < n; ++j) {
        // The margin lets the earlier of two nearly equal magnitudes win, so rounding does not
        // decide the sign: (-0.7071, 0.7071) is turned round.
        if (std::fabs(v[j]) > std::fabs(b) + kSignTolerance) {
          b = v[j];
        }
      }
      s = b;
    }
    if (s < 0.0) {
      K::scale(v, v, n, -1.0);
    }
  }
}

bool any_not_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      return true;
    }
  }
  return false;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

KELVORIN_TWO_BUILDS(void, packed_tridiagonalise, tridiagonalise_body,
                    (int32_t n, double* A, double* W), (n, A, W))

KELVORIN_TWO_BUILDS(void, eigenvector_signs, signs_body, (int32_t n, int32_t m, double* V),
                    (n, m, V))

namespace {

constexpr int32_t kQlSweeps = 50;

int32_t ql_eigenvalues(int32_t n, double* W, double* lambda, int32_t* ind, double* rv,
                       int32_t sweeps) {
  if (n < 1) {
    return 0;
  }
  const double* d = W;
  const double* e = W + n;
  double* e2 = W + 2 * int64_t{n};
  lambda[0] = d[0];
  for (int32_t i = 1; i < n; ++i) {
    // lambda and rv are working copies, so d and e in W survive the iteration. rv[i] couples
    // entries i and i + 1, one place below e.
    lambda[i] = d[i];
    rv[i - 1] = e[i];
  }
  rv[n - 1] = 0.0;
  e2[0] = 0.0;
  int32_t tag = 0;
  int32_t k = -1;  // end of the last block found
  // A block that ends at m gets the next tag and its split mark.
  auto close_block = [&](int32_t m) {
    // The same end is found again on later sweeps; only an end beyond k opens a new tag.
    if (m > k) {
      if (m < n - 1) {
        e2[m + 1] = 0.0;
      }
      k = m;
      ++tag;
    }
  };
  for (int32_t l = 0; l < n; ++l) {
    int32_t its = 0;
    for (;;) {
      // Look for a negligible subdiagonal element at or after l.
      int32_t m = l;
      bool marked_end = false;
      for (; m < n - 1; ++m) {
        const double off = std::fabs(rv[m]);
        if ((std::fabs(lambda[m]) + std::fabs(lambda[m + 1])) * kEps >= off || off <= kSmall) {
          break;
        }
        if (e2[m + 1] == 0.0) {
          marked_end = true;
          break;
        }
      }
      if (marked_end) {
        k = m;
        ++tag;
      } else {
        close_block(m);
      }
      if (m == l) {
        break;
      }
      if (++its > sweeps) {
        // The complement keeps a failure at index 0 (-1) apart from success (0).
        return ~l;
      }
      // One implicit QL sweep from m up to l with Wilkinson's shift.
      double p = lambda[l];
      double g = (lambda[l + 1] - p) / (2.0 * rv[l]);
      // For large g this form avoids an infinite root: g = 1e200 gives r = 1e200.
      double r = std::fabs(g) > 1.0 ? std::fabs(g) * std::sqrt(1.0 + 1.0 / (g * g))
                                    : std::sqrt(g * g + 1.0);
      // r joins g with the same sign, so the divisor is at least 1 in magnitude. For diagonal 2, 2
      // and off-diagonal 1, g starts at 1 and a single sweep gives 1 and 3.
      g = g >= 0.0 ? lambda[m] - p + rv[l] / (g + r) : lambda[m] - p + rv[l] / (g - r);
      double s = 1.0, c = 1.0;
      p = 0.0;
      for (int32_t i = m - 1; i >= l; --i) {
        const double f = s * rv[i];
        const double b = c * rv[i];
        // Dividing the smaller by the larger keeps t within 1; the kTiny tests avoid 0/0.
        if (std::fabs(f) >= std::fabs(g)) {
          const double t = std::fabs(f) <= kTiny ? 0.0 : g / f;
          const double w = std::sqrt(t * t + 1.0);
          rv[i + 1] = f * w;
          s = 1.0 / w;
          c = t * s;
        } else {
          const double t = std::fabs(g) <= kTiny ? 0.0 : f / g;
          const double w = std::sqrt(t * t + 1.0);
          rv[i + 1] = g * w;
          c = 1.0 / w;
          s = t * c;
        }
        g = lambda[i + 1] - p;
        r = (lambda[i] - g) * s + 2.0 * c * b;
        p = s * r;
        lambda[i + 1] = g + p;
        g = c * r - b;
      }
      // A sweep that moved neither lambda[l] nor rv[l] ends the iteration: the value is accepted
      // if rv[l] is negligible, otherwise reported as failed before the sweeps run out.
      const bool stagnated = std::fabs(p) <= kTiny && std::fabs(rv[l] - g) <= kTiny;
      lambda[l] -= p;
      rv[l] = g;
      rv[m] = 0.0;
      if (!stagnated) {
        continue;
      }
      const double lam = std::fabs(lambda[l]);
      const double off = std::fabs(rv[l]);
      if (off <= kSmall || (lam <= kEps && off <= kSignTolerance * lam)) {
        close_block(l);
        break;
      }
      return ~l;
    }
    // Insert the converged value so that lambda[0..l] stays descending; an
    // equal entry stays before it.
    const double p = lambda[l];
    int32_t i = l;
    // Only slots up to l move, so entries still to be iterated keep their matrix order; each tag
    // travels with its value.
    while (i > 0 && lambda[i - 1] < p) {
      lambda[i] = lambda[i - 1];
      ind[i] = ind[i - 1];
      --i;
    }
    lambda[i] = p;
    ind[i] = tag;
    e2[0] = 2.0;
  }
  return 0;
}

}  // namespace

int32_t tridiagonal_eigenvalues(int32_t n, double* W, double* lambda, int32_t* ind, double* rv) {
  return ql_eigenvalues(n, W, lambda, ind, rv, kQlSweeps);
}

// Reflections are applied in ascending i, the reverse of the reduction, because the last one made
// must be undone first.
void packed_back_transform(int32_t n, int32_t m, const double* A, double* V) {
  for (int32_t i = 1; i < n; ++i) {
    const double* row = A + row_start(i);
    const double h = row[i];
    // Skips steps that made no reflection, and a NaN as well.
    if (!(std::fabs(h) > kSmall)) {
      continue;
    }
    for (int32_t k = 0; k < m; ++k) {
      double* z = V + int64_t{k} * n;
      // Dividing twice avoids forming h * h, which could underflow. In the 3, 4 example h is the
      // root of 45, so the dot product is divided by -45.
      const double s = vec_dot(row, z, i) / (-h) / h;
      vec_axpy_into(z, z, row, i, s);
    }
  }
}

int32_t packed_eigen(int32_t n, double* A, double* lambda, int32_t m, double* V, double* W) {
  return packed_eigen_sweep_limit(n, A, lambda, m, V, W, kQlSweeps);
}

int32_t packed_eigen_sweep_limit(int32_t n, double* A, double* lambda, int32_t m, double* V,
                                 double* W, int32_t sweeps) {
  if (n < 1 || m < 0 || m > n || A == nullptr || lambda == nullptr || W == nullptr ||
      (m > 0 && V == nullptr)) {
    return kEigenInvalidArguments;
  }
  const int64_t order = n;
  const bool want_vectors = m > 0;
  auto fail_not_finite = [&](bool values_too) {
    if (values_too) {
      vec_fill(kNaN, lambda, order);
    }
    if (want_vectors) {
      vec_fill(kNaN, V, int64_t{m} * order);
    }
    return kEigenNotFinite;
  };
  // A matrix with a NaN or an infinity has no eigen-decomposition; its
  // reduction would trap in the BLAS and its bisection never stop.
  if (any_not_finite(A, row_start(order))) {
    return fail_not_finite(true);
  }
  packed_tridiagonalise(n, A, W);
  // QL writes split marks into e2, so bisection needs this earlier copy.
  std::memcpy(W + 5 * order, W, static_cast<size_t>(3 * order) * sizeof(double));
  int32_t* ind = reinterpret_cast<int32_t*>(W + 3 * order);
  int32_t code = 0;
  if (ql_eigenvalues(n, W, lambda, ind, W + 4 * order, sweeps) != 0) {
    std::memcpy(W, W + 5 * order, static_cast<size_t>(3 * order) * sizeof(double));
    if (tridiagonal_bisection(n, n, 0.0, W, lambda, ind, W + 4 * order) != n) {
      return fail_not_finite(true);
    }
    code = kEigenBisectionUsed;
  }
  if (!want_vectors) {
    return code;
  }
  const int32_t iteration = tridiagonal_inverse_iteration(n, m, W, lambda, ind, V, W + 4 * order);
  // The eigenvalues are already valid here, so only V is filled with NaN.
  if (iteration == kEigenvectorFailed) {
    return fail_not_finite(false);
  }
  code += iteration;
  packed_back_transform(n, m, A, V);
  if (m > 1 && eigen_cluster_basis(n, m, W, lambda, V, W + 4 * order) != 0) {
    return kEigenDependentCluster;
  }
  eigenvector_signs(n, m, V);
  return code;
}
