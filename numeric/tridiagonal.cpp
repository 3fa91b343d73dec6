/*
 * Computes selected eigenvalues of a symmetric tridiagonal matrix by bisection, their eigenvectors
 * by inverse iteration, and orthogonal replacements for the vectors of near-equal eigenvalues. The
 * steps share W: the diagonal d in the first n entries, then e, where e[i] couples rows i-1 and i,
 * then the squares e2. Bisection zeroes e2 where the matrix splits into blocks and leaves an order
 * flag in e2[0]. Inverse iteration reads both and recounts the blocks to match ind, so it must
 * follow bisection on the same W. The cluster step then works in place on the vectors, which are
 * rows of Z.
 */
#include "numeric/tridiagonal.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/kernel/vector.h"
#include "numeric/kernel_builds.h"
#include "numeric/vector_kernels.h"

namespace {

// kEps is 2^-53 and kUlp is 2^-52, the gap between 1 and the next double.
constexpr double kEps = 1.110223024625157e-16;
constexpr double kUlp = 2.220446049250314e-16;

bool all_finite(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      return false;
    }
  }
  return true;
}

// The last row of the diagonal block that starts at row p.
int32_t block_end(const double* e2, int32_t p, int32_t n) {
  int32_t q = p;
  // A zero in e2 marks the first row of the next block, so p must itself be a block start. An
  // uncoupled row gives q == p.
  while (q < n - 1 && e2[q + 1] != 0.0) {
    ++q;
  }
  return q;
}

// --- bisection ---------------------------------------------------------------

struct Tridiagonal {
  const double* d;
  const double* e;
  const double* e2;

  // The number of eigenvalues of rows a..b below x, counted from s0: the
  // negative pivots of the LDL' factorisation of T - x I.
  int32_t sturm_count(double x, int32_t a, int32_t b, int32_t s0) const {
    // Starting at 1 leaves the first row without a correction, because e2[a] is 0 at a block
    // start. Starting the count at the block's first row p keeps the indices of different blocks
    // apart in rv.
    double u = 1.0;
    int32_t s = s0;
    for (int32_t i = a; i <= b; ++i) {
      // A zero pivot is treated as a tiny positive one. With d = {2, 2}, e[1] = 1 and x = 2 the
      // first pivot is 0, the second becomes hugely negative and the count is 1: of the
      // eigenvalues 1 and 3, one lies below 2.
      const double v = u != 0.0 ? e2[i] / u : std::fabs(e[i]) / kEps;
      u = d[i] - x - v;
      if (u < 0.0) {
        ++s;
      }
    }
    return s;
  }
};

// Bisects [a, b] for a point where count equals target: returns that point,
// or the last midpoint, marked stalled, once the midpoint no longer lies
// strictly inside the bracket.
struct BoundSearch {
  double point;
  bool stalled;
};

template <class Count>
BoundSearch bisect_bound(double a, double b, int32_t target, Count count) {
  for (;;) {
    const double x = (a + b) / 2.0;
    // This fails once a and b are neighbouring doubles. Equal eigenvalues make the count jump past
    // the target, so without this exit the loop would not end.
    if (!(a < x && x < b)) {
      return {x, true};
    }
    const int32_t c = count(x);
    if (c < target) {
      a = x;
    } else if (c > target) {
      b = x;
    } else {
      return {x, false};
    }
  }
}

}  // namespace

// A positive m asks for the m largest eigenvalues, returned in descending order; a negative m asks
// for the |m| smallest, ascending. ind receives the 1-based block number of each, and rv needs 2n
// doubles. The result is the number of eigenvalues in the final interval, which can exceed the |m|
// stored when they tie at its edge; 0 means bad arguments, input that is not finite, overflow or
// an empty interval.
int32_t tridiagonal_bisection(int32_t n, int32_t m, double eps1, double* W, double* w, int32_t* ind,
                              double* rv) {
  const int32_t wanted = std::abs(m);
  if (n < 1 || wanted > n) {
    return 0;
  }
  double* d = W;
  double* e = W + n;
  double* e2 = W + 2 * int64_t{n};
  // Sturm counts of a matrix that is not finite are meaningless, and its
  // bisections never meet their stopping test.
  if (!all_finite(d, n) || !all_finite(e + 1, n - 1) || !all_finite(e2 + 1, n - 1)) {
    return 0;
  }
  const Tridiagonal t{d, e, e2};
  auto neighbour = [e, n](int32_t i) { return i >= 1 && i < n ? std::fabs(e[i]) : 0.0; };

  // 1. Splits.
  e2[0] = 0.0;
  for (int32_t i = 1; i < n; ++i) {
    // A coupling lost in the rounding of its two diagonal entries is dropped by zeroing e2 only; e
    // keeps its value.
    if ((std::fabs(d[i - 1]) + std::fabs(d[i])) * kEps >= std::fabs(e[i])) {
      e2[i] = 0.0;
    }
  }
  // 2. Interval of all eigenvalues (Gerschgorin), widened.
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  for (int32_t i = 0; i < n; ++i) {
    const double r = neighbour(i) + neighbour(i + 1);
    lo = std::fmin(lo, d[i] - r);
    hi = std::fmax(hi, d[i] + r);
  }
  const double x1 = n * kEps * std::fmax(std::fabs(lo), std::fabs(hi));
  double t1 = lo - x1;
  double t2 = hi + x1;
  // Finite but huge entries can still overflow in the sums above.
  if (!std::isfinite(t1) || !std::isfinite(t2) || !std::isfinite(x1)) {
    return 0;
  }
  auto whole_count = [&t, n](double x) { return t.sturm_count(x, 0, n - 1, 0); };

  // 3.-5. Index bounds and the interval that encloses them.
  const int32_t m11 = m > 0 ? n - m + 1 : 1;
  int32_t m22 = m11 + wanted - 1;
  int32_t m1 = m11;
  if (m11 > 1) {
    const BoundSearch b = bisect_bound(t1, t2, m11 - 1, whole_count);
    if (b.stalled) {
      // No point separates the wanted eigenvalues from their ties, so the bound steps back and the
      // first index is counted again. For the diagonal matrix 1, 2, 2 with m = 1, the count jumps
      // from 1 to 3 at 2, m1 drops from 3 to 2, and the function returns 2 although one value is
      // stored.
      t1 = b.point - x1;
      m1 = whole_count(t1) + 1;
    } else {
      t1 = b.point;
    }
  }
  if (m22 < n) {
    const BoundSearch b = bisect_bound(t1, t2, m22, whole_count);
    if (b.stalled) {
      t2 = b.point + x1;
      m22 = whole_count(t2);
    } else {
      t2 = b.point;
    }
  }
  const int32_t r = m22 - m1 + 1;
  if (r < 1) {
    return 0;
  }

  // 7. Block by block; lo_k = rv[k-1], hi_k = rv[n+k-1] for the block-local
  // indices k (p-based, 1..n).
  double* lo_k = rv - 1;
  double* hi_k = rv + n - 1;
  const int32_t limit = r < wanted ? r : wanted;
  int32_t placed = 0;
  int32_t tag = 0;
  // Insertion keeps w ascending across blocks and moves ind along with it. Equal values stay in
  // block order.
  auto place = [&](double value, int32_t block) {
    int32_t j = placed;
    while (j > 0 && w[j - 1] > value) {
      w[j] = w[j - 1];
      ind[j] = ind[j - 1];
      --j;
    }
    w[j] = value;
    ind[j] = block;
    ++placed;
  };
  for (int32_t p = 0; p < n && placed < limit;) {
    const int32_t q = block_end(e2, p, n);
    // The tag advances even for a block with no eigenvalue in the interval, since inverse
    // iteration numbers the blocks by the same count.
    ++tag;
    double blo = HUGE_VAL;
    double bhi = -HUGE_VAL;
    for (int32_t i = p; i <= q; ++i) {
      const double rad = (i == p ? 0.0 : neighbour(i)) + neighbour(i + 1);
      blo = std::fmin(blo, d[i] - rad);
      bhi = std::fmax(bhi, d[i] + rad);
    }
    const double h = kEps * std::fmax(std::fabs(blo), std::fabs(bhi));
    const double tol = eps1 > 0.0 ? eps1 : h;
    if (p == q) {
      if (t1 <= d[p] && d[p] <= t2) {
        place(d[p], tag);
      }
      p = q + 1;
      continue;
    }
    const double widen = h * (q - p + 1);
    const double lb = std::fmax(t1, blo - widen);
    const double ub = std::fmin(t2, bhi + widen);
    // Both counts start from p, so k1 and k2 index the block's eigenvalues from p + 1 to q + 1 and
    // use their own part of rv.
    const int32_t k1 = t.sturm_count(lb, p, q, p) + 1;
    const int32_t k2 = t.sturm_count(ub, p, q, p);
    if (k1 <= k2) {
      for (int32_t k = k1; k <= k2; ++k) {
        lo_k[k] = lb;
        hi_k[k] = ub;
      }
      double x0 = ub;
      // Going from the largest down lets each search start from the upper end of the one before.
      // Lower bounds recorded for smaller eigenvalues also hold for this one.
      for (int32_t k = k2; k >= k1; --k) {
        double xu = lb;
        for (int32_t i = k; i >= k1; --i) {
          if (lo_k[i] > lb) {
            xu = lo_k[i];
            break;
          }
        }
        x0 = std::fmin(x0, hi_k[k]);
        double x;
        for (;;) {
          x = (xu + x0) / 2.0;
          // The midpoint that no longer lies strictly inside also ends the
          // search: the bracket cannot shrink any further.
          if (x0 - xu <= kUlp * (std::fabs(xu) + std::fabs(x0)) + std::fabs(tol) ||
              !(xu < x && x < x0)) {
            break;
          }
          const int32_t s = t.sturm_count(x, p, q, p);
          if (s < k) {
            xu = x;
            if (s < k1) {
              lo_k[k1] = x;
            } else {
              // A count of s puts eigenvalue s below x and eigenvalue s + 1 at or above it. If the
              // search for k = 5 counts 3, x becomes the lower bound of 4 and an upper bound of 3,
              // which saves later steps.
              lo_k[s + 1] = x;
              hi_k[s] = std::fmin(hi_k[s], x);
            }
          } else {
            x0 = x;
          }
        }
        // A final bracket around zero yields exactly 0. The slot hi_k[k] now holds the eigenvalue
        // itself, as later searches need just the bounds of smaller k.
        hi_k[k] = (xu < 0.0 && 0.0 < x0) ? 0.0 : x;
      }
      for (int32_t k = k1; k <= k2 && placed < limit; ++k) {
        place(hi_k[k], tag);
      }
    }
    p = q + 1;
  }
  // 8. Descending order for the largest eigenvalues.
  if (m > 0) {
    for (int32_t i = 0, j = placed - 1; i < j; ++i, --j) {
      std::swap(w[i], w[j]);
      std::swap(ind[i], ind[j]);
    }
    // Inverse iteration computes 1 - e2[0], so 2 tells it that w descends, and the 0 stored at the
    // start that it ascends.
    e2[0] = 2.0;
  }
  return r;
}

// --- inverse iteration ----------------------------------------------------------

namespace {

// Writes the unit vector for w[r] into row r of Z, zero outside its block. rv needs 5n doubles.
// The result is 0, the lowest of -10, -20 and -30 for vectors accepted with weak growth, or
// kEigenvectorFailed at once, with rows not yet reached left zero.
template <class K>
[[gnu::always_inline]] inline int32_t inverse_iteration_body(int32_t n, int32_t m, const double* W,
                                                             const double* w, int32_t* ind,
                                                             double* Z, double* rv) {
  if (m <= 0) {
    return 0;
  }
  const double* d = W;
  const double* e = W + n;
  const double* e2 = W + 2 * int64_t{n};
  double* rv1 = rv;
  double* rv2 = rv + n;
  double* rv3 = rv + 2 * int64_t{n};
  double* rv4 = rv + 3 * int64_t{n};
  double* rv6 = rv + 4 * int64_t{n};
  vec_fill(0.0, Z, int64_t{m} * n);
  const double order = 1.0 - e2[0];
  if (n == 1) {
    ind[0] = 1;
  }
  int32_t code = 0;
  int32_t tag = 0;
  for (int32_t p = 0; p < n;) {
    const int32_t q = block_end(e2, p, n);
    const int32_t size = q - p + 1;
    ++tag;
    bool first = true;
    double x0 = 0.0, eps2 = 0.0, eps3 = 0.0, eps4 = 0.0, uk = 0.0;
    int32_t s = p;
    int32_t group = 0;
    for (int32_t r = 0; r < m; ++r) {
      if (ind[r] != tag) {
        continue;
      }
      double* zr = Z + int64_t{r} * n;
      double x1 = w[r];
      if (!std::isfinite(x1)) {
        return kEigenvectorFailed;
      }
      if (p == q) {
        zr[p] = 1.0;
        x0 = x1;
        continue;
      }
      if (first) {
        first = false;
        double norm = std::fabs(d[p]);
        for (int32_t i = p + 1; i <= q; ++i) {
          norm += std::fabs(d[i]) + std::fabs(e[i]);
        }
        // These scales hold for the whole block: eps2 is the gap below which vectors are
        // orthogonalised, eps3 separates equal shifts and replaces a zero pivot, and eps4 is the
        // size of a restarted vector.
        eps2 = 1.0e-3 * norm;
        eps3 = kEps * norm;
        eps4 = size * eps3;
        uk = eps4 / std::sqrt(static_cast<double>(size));
        s = p;
        group = 0;
        // A block that is not finite, or so small that its restart value
        // underflows, cannot give a vector: the iteration would never stop.
        if (!std::isfinite(norm) || !(eps4 > 0.0)) {
          return kEigenvectorFailed;
        }
      } else if (std::fabs(x1 - x0) >= eps2) {
        group = 0;
      } else {
        ++group;
        // Equal shifts would produce the same vector again. The shift moves by eps3 in the
        // direction of the sort order, and x0 later keeps the moved value, so a run of equal
        // eigenvalues gets steadily spaced shifts; w is unchanged.
        if (order * (x1 - x0) <= 0.0) {
          x1 = x0 + order * eps3;
        }
      }
      // Factor T - x1 I on rows p..q by elimination with interchanges.
      for (int32_t i = p; i <= q; ++i) {
        rv6[i] = uk;
      }
      double u = d[p] - x1;
      double v = e[p + 1];
      for (int32_t i = p + 1; i <= q; ++i) {
        const double next_e = i < q ? e[i + 1] : 0.0;
        // The larger of e[i] and the current pivot is used, so a zero pivot leads to an
        // interchange. That adds a second superdiagonal, kept in rv3; rv1 and rv2 hold the pivots
        // and the first one, rv4 the multipliers.
        if (std::fabs(e[i]) >= std::fabs(u)) {
          rv4[i] = u / e[i];
          rv1[i - 1] = e[i];
          rv2[i - 1] = d[i] - x1;
          rv3[i - 1] = next_e;
          u = v - rv4[i] * rv2[i - 1];
          v = -rv4[i] * rv3[i - 1];
        } else {
          rv4[i] = e[i] / u;
          rv1[i - 1] = u;
          rv2[i - 1] = v;
          rv3[i - 1] = 0.0;
          u = d[i] - x1 - rv4[i] * v;
          if (i < q) {
            v = next_e;
          }
        }
      }
      // An exact eigenvalue makes the matrix singular, and back substitution divides by this last
      // pivot.
      if (u == 0.0) {
        u = eps3;
      }
      rv1[q] = u;
      rv2[q] = 0.0;
      rv3[q] = 0.0;
      int32_t its = 0;
      for (;;) {
        ++its;
        double back1 = 0.0, back2 = 0.0;
        // The first pass solves with the upper factor alone, taking the uniform start as already
        // eliminated. Later passes apply the elimination at the loop's end first.
        for (int32_t i = q; i >= p; --i) {
          rv6[i] = (rv6[i] - back1 * rv2[i] - back2 * rv3[i]) / rv1[i];
          back2 = back1;
          back1 = rv6[i];
        }
        if (group > 0) {
          int32_t done = 0;
          // Removes the parts along the last group vectors of this block, nearest first. Rows with
          // another tag are skipped because they are zero here.
          for (int32_t j = r - 1; j >= 0 && done < group; --j) {
            if (ind[j] != tag) {
              continue;
            }
            const double* zj = Z + int64_t{j} * n + p;
            const double proj = vec_dot(rv6 + p, zj, size);
            vec_axpy_into(rv6 + p, rv6 + p, zj, size, -proj);
            ++done;
          }
        }
        const double norm1 = vec_sum_abs(rv6 + p, size);
        // The iterate starts tiny, so a sum of 1 shows strong growth and a shift close to an
        // eigenvalue. Weaker growth is accepted later at a price: a sum of 0.05 passes at the
        // third solve with -10, while 0.001 waits for the tenth and gives -20.
        if (norm1 >= 1.0) {
          break;
        }
        if (its >= 3 && norm1 >= 0.01) {
          code = code < -10 ? code : -10;
          break;
        }
        if (its >= 10 && norm1 >= 1.0e-4) {
          code = code < -20 ? code : -20;
          break;
        }
        if (its >= 10 && norm1 > 0.0) {
          code = -30;
          break;
        }
        if (std::isnan(norm1)) {
          return kEigenvectorFailed;
        }
        // Every restart position tried after the tenth solve and still nothing:
        // the solve underflows and would restart for ever.
        if (norm1 == 0.0 && its >= 10 + size) {
          return kEigenvectorFailed;
        }
        if (norm1 == 0.0) {
          // Nothing was left to scale, so a single entry restarts the iteration, at the next row
          // of the block each time.
          rv6[s] = eps4;
          s = s == q ? p : s + 1;
        } else {
          const double f = eps4 / norm1;
          for (int32_t i = p; i <= q; ++i) {
            rv6[i] *= f;
          }
        }
        for (int32_t i = p + 1; i <= q; ++i) {
          // Equality marks an interchange: without one, the stored pivot is strictly larger in
          // magnitude than e[i]. The test depends on rv1 holding an exact copy.
          if (rv1[i - 1] == e[i]) {
            std::swap(rv6[i - 1], rv6[i]);
          }
          rv6[i] -= rv4[i] * rv6[i - 1];
        }
      }
      const double largest = K::max_abs_strided(rv6 + p, 1, size);
      // The dot product below squares the entries, which could overflow; after this division none
      // exceeds 1 in magnitude. An infinite entry turns into NaN and is caught by the finite
      // check.
      if (largest > 1.3407807929943e154 / std::sqrt(static_cast<double>(size))) {
        for (int32_t i = p; i <= q; ++i) {
          rv6[i] /= largest;
        }
      }
      K::scale(rv6 + p, rv6 + p, size, 1.0 / std::sqrt(vec_dot(rv6 + p, rv6 + p, size)));
      if (!all_finite(rv6 + p, size)) {
        return kEigenvectorFailed;
      }
      for (int32_t i = p; i <= q; ++i) {
        zr[i] = rv6[i];
      }
      x0 = x1;
    }
    p = q + 1;
  }
  return code;
}

// --- cluster bases ---------------------------------------------------------------

template <class K>
[[gnu::always_inline]] inline int32_t pivoted_qr_body(int32_t k, int32_t n, const int32_t* rows,
                                                      int32_t* pivots, double tol, double* Z,
                                                      double* qn, double* qr, double* t) {
  auto x = [Z, rows, n](int32_t i, int32_t j) -> double& { return Z[int64_t{rows[i]} * n + j]; };
  // Norm of column j over rows from..k-1.
  auto column_norm = [&x, k](int32_t j, int32_t from) {
    double s = 0.0;
    for (int32_t i = from; i < k; ++i) {
      s += x(i, j) * x(i, j);
    }
    return std::sqrt(s);
  };
  for (int32_t j = 0; j < n; ++j) {
    // qn is the running norm of the rest of a column, qr its value when last computed in full.
    qn[j] = qr[j] = column_norm(j, 0);
  }
  int32_t negligible = 0;
  for (int32_t l = 0; l < k; ++l) {
    int32_t g = l;
    for (int32_t j = l + 1; j < n; ++j) {
      if (qn[j] > qn[g]) {
        g = j;
      }
    }
    pivots[l] = g;
    if (g != l) {
      qn[g] = qn[l];
      qr[g] = qr[l];
      // Rows above l are finished and keep their column order, so row i takes part in interchanges
      // 0 to i only. The loop at the end relies on this.
      for (int32_t i = l; i < k; ++i) {
        std::swap(x(i, g), x(i, l));
      }
    }
    double o = column_norm(l, l);
    if (o <= tol) {
      ++negligible;
      x(l, l) = 0.0;
    } else {
      // Giving o the sign of the diagonal makes the scaled entry nonnegative, so adding 1 cannot
      // cancel. The column (3, 4) has o = 5, becomes (1.6, 0.8), and leaves -5 on the diagonal.
      if (x(l, l) < 0.0) {
        o = -o;
      }
      for (int32_t i = l; i < k; ++i) {
        x(i, l) /= o;
      }
      x(l, l) += 1.0;
      for (int32_t j = l + 1; j < n; ++j) {
        double s = 0.0;
        for (int32_t i = l; i < k; ++i) {
          s += x(i, l) * x(i, j);
        }
        t[j] = -s / x(l, l);
        for (int32_t i = l; i < k; ++i) {
          x(i, j) += t[j] * x(i, l);
        }
      }
      for (int32_t j = l + 1; j < n; ++j) {
        if (qn[j] == 0.0) {
          continue;
        }
        // The reflection keeps column norms, so removing row l shrinks the rest by a known factor:
        // a norm of 5 with 3 in row l leaves 5 * sqrt(0.64) = 4.
        const double ratio = std::fabs(x(l, j)) / qn[j];
        const double a = std::fmax(0.0, 1.0 - ratio * ratio);
        const double growth = qn[j] / qr[j];
        if (1.0 + 0.5 * a * growth * growth != 1.0) {
          qn[j] *= std::sqrt(a);
        } else {
          // Too little of the last full norm remains for the update to be accurate, so it is
          // summed afresh.
          qn[j] = qr[j] = column_norm(j, l + 1);
        }
      }
      x(l, l) = -o;
    }
    for (int32_t i = l + 1; i < k; ++i) {
      x(i, l) = 0.0;
    }
  }
  for (int32_t i = 0; i < k; ++i) {
    // Undoes the interchanges of row i, last one first.
    for (int32_t s = i; s >= 0; --s) {
      std::swap(x(i, pivots[s]), x(i, s));
    }
  }
  return negligible;
}

// Finds runs of neighbouring eigenvalues closer than a threshold relative to the matrix norm and
// rebuilds the vectors of each run. A chain of small gaps forms one cluster even if its ends lie
// further apart. work needs 4n doubles. Returns 1 at the first cluster with dependent vectors, by
// which time earlier clusters are already rewritten.
template <class K>
[[gnu::always_inline]] inline int32_t cluster_basis_body(int32_t n, int32_t m, const double* W,
                                                         const double* w, double* Z, double* work) {
  if (m <= 0) {
    return 0;
  }
  const double* d = W;
  const double* e = W + n;
  double norm = std::fabs(d[0]);
  for (int32_t i = 1; i < n; ++i) {
    norm += std::fabs(d[i]) + std::fabs(e[i]);
  }
  const double threshold = 1.110223024625157e-13 * norm;
  double* qn = work;
  double* qr = work + n;
  // The two integer arrays share the third stretch of n doubles.
  int32_t* rows = reinterpret_cast<int32_t*>(work + 2 * int64_t{n});
  int32_t* pivots = rows + n;
  double* t = work + 3 * int64_t{n};
  int32_t k = 0;
  // The extra pass at j == m closes a cluster that reaches the last eigenvalue. For w = {1, 1, 3},
  // rows 0 and 1 are collected at j = 1 and rebuilt at j = 2.
  for (int32_t j = 1; j <= m; ++j) {
    if (j < m && std::fabs(w[j] - w[j - 1]) < threshold) {
      if (k == 0) {
        rows[k++] = j - 1;
      }
      rows[k++] = j;
      continue;
    }
    if (k >= 2 &&
        pivoted_qr_body<K>(k, n, rows, pivots, 2.2250738585072018e-307, Z, qn, qr, t) != 0) {
      return 1;
    }
    k = 0;
  }
  return 0;
}

}  // namespace

// Each use lists the parameters and then the arguments in the same order; a change to a body's
// signature must be repeated in both.
KELVORIN_TWO_BUILDS(int32_t, tridiagonal_inverse_iteration, inverse_iteration_body,
                    (int32_t n, int32_t m, const double* W, const double* w, int32_t* ind,
                     double* Z, double* rv),
                    (n, m, W, w, ind, Z, rv))

KELVORIN_TWO_BUILDS(int32_t, eigen_cluster_basis, cluster_basis_body,
                    (int32_t n, int32_t m, const double* W, const double* w, double* Z,
                     double* work),
                    (n, m, W, w, Z, work))

KELVORIN_TWO_BUILDS(int32_t, cluster_pivoted_qr, pivoted_qr_body,
                    (int32_t k, int32_t n, const int32_t* rows, int32_t* pivots, double tol,
                     double* Z, double* qn, double* qr, double* t),
                    (k, n, rows, pivots, tol, Z, qn, qr, t))
