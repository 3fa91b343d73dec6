#include "posterior/autocorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernel/cpu.h"
#include "host/missing.h"

double series_safe_ratio(double a, double b) {
  if (std::fabs(b) >= 1.0 || std::fabs(a) < std::fabs(b) * kSeriesRatioLimit) {
    return a / b;
  }
  if (b == 0.0) {
    return missing::ordinary();
  }
  if (a == 0.0) {
    return 0.0;
  }
  return (a < 0.0) != (b < 0.0) ? -kSeriesRatioLimit : kSeriesRatioLimit;
}

namespace {

// Sums x[i] x[i + j] over i < n - j for every lag j = 0..L of a series without
// missing values, into sums[j]. Each lag keeps 16 partial sums (element i
// goes to partial i mod 16, added in ascending i; independent chains keep the
// adder busy) combined pairwise in a fixed order, so the result does not
// depend on the blocking: the lags are taken in chunks and the series in
// blocks that stay in cache while every lag of the chunk passes over them.
constexpr int32_t kPartials = 16;
// Four partial sums of the GNU vector extension: 256-bit registers in the AVX
// build, two 128-bit halves in the generic build; the same arithmetic.
typedef double Quad __attribute__((vector_size(32)));

// Loads four doubles into a vector; a macro keeps the vectors of the loop in
// registers (a function returning one would cross the builds' ABIs).
#define KELVORIN_LOAD_QUAD(q, p) \
  Quad q;                        \
  std::memcpy(&q, (p), sizeof q)

[[gnu::always_inline]] inline void lagged_cross_products_body(const double* x, int32_t n, int32_t L,
                                                              double* sums) {
  constexpr int32_t kLagChunk = 64;
  constexpr int32_t kBlock = 1024;  // a multiple of kPartials
  for (int32_t j0 = 0; j0 <= L; j0 += kLagChunk) {
    const int32_t j1 = std::min(L, j0 + kLagChunk - 1);
    Quad acc[kLagChunk][4] = {};
    for (int32_t b = 0; b < n; b += kBlock) {
      for (int32_t j = j0; j <= j1; ++j) {
        const int32_t end = std::min(b + kBlock, n - j);
        Quad a0 = acc[j - j0][0], a1 = acc[j - j0][1], a2 = acc[j - j0][2], a3 = acc[j - j0][3];
        const double* y = x + j;
        int32_t i = b;
        for (; i + kPartials <= end; i += kPartials) {
          KELVORIN_LOAD_QUAD(x0, x + i);
          KELVORIN_LOAD_QUAD(x1, x + i + 4);
          KELVORIN_LOAD_QUAD(x2, x + i + 8);
          KELVORIN_LOAD_QUAD(x3, x + i + 12);
          KELVORIN_LOAD_QUAD(y0, y + i);
          KELVORIN_LOAD_QUAD(y1, y + i + 4);
          KELVORIN_LOAD_QUAD(y2, y + i + 8);
          KELVORIN_LOAD_QUAD(y3, y + i + 12);
          a0 += x0 * y0;
          a1 += x1 * y1;
          a2 += x2 * y2;
          a3 += x3 * y3;
        }
        // The last products, each into partial i mod 16.
        double t[kPartials];
        const Quad parts[4] = {a0, a1, a2, a3};
        std::memcpy(t, parts, sizeof t);
        for (; i < end; ++i) {
          t[i % kPartials] += x[i] * y[i];
        }
        std::memcpy(acc[j - j0], t, sizeof t);
      }
    }
    for (int32_t j = j0; j <= j1; ++j) {
      const Quad* q = acc[j - j0];
      const Quad h = (q[0] + q[2]) + (q[1] + q[3]);
      sums[j] = (h[0] + h[2]) + (h[1] + h[3]);
    }
  }
}

#undef KELVORIN_LOAD_QUAD

// The two builds compile the same body and give the same sums.
void lagged_cross_products_generic(const double* x, int32_t n, int32_t L, double* sums) {
  lagged_cross_products_body(x, n, L, sums);
}
__attribute__((target("avx"))) void lagged_cross_products_avx(const double* x, int32_t n, int32_t L,
                                                              double* sums) {
  lagged_cross_products_body(x, n, L, sums);
}
void lagged_cross_products(const double* x, int32_t n, int32_t L, double* sums) {
  if (cpu_use_avx()) {
    lagged_cross_products_avx(x, n, L, sums);
  } else {
    lagged_cross_products_generic(x, n, L, sums);
  }
}

}  // namespace

int32_t autocovariances(double* series, int32_t n, int32_t L, double* mean, double* autocov,
                        int32_t* pairs) {
  int32_t m = 0;
  if (mean != nullptr) {
    if (n <= 0) {
      return n;
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      if (!missing::is_missing(series[i])) {
        sum += series[i];
        ++m;
      }
    }
    if (m < 2) {
      return m;
    }
    const double mu = sum / m;
    *mean = mu;
    for (int32_t i = 0; i < n; ++i) {
      if (!missing::is_missing(series[i])) {
        series[i] -= mu;
      }
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      m += missing::is_missing(series[i]) ? 0 : 1;
    }
  }
  if (m == n && n > 0) {
    // No missing value: every pair is complete.
    const int32_t full = std::min(L, n - 1);
    lagged_cross_products(series, n, full, autocov);
    for (int32_t j = 0; j <= L; ++j) {
      if (j <= full) {
        autocov[j] /= n;
        pairs[j] = n - j;
      } else {
        autocov[j] = missing::ordinary();
        pairs[j] = 0;
      }
    }
    return m;
  }
  for (int32_t j = 0; j <= L; ++j) {
    const int32_t candidates = n - j;
    if (candidates <= 0) {
      autocov[j] = missing::ordinary();
      pairs[j] = 0;
      continue;
    }
    double sum = 0.0;
    int32_t complete = 0;
    for (int32_t i = 0; i < candidates; ++i) {
      const double a = series[i];
      const double b = series[i + j];
      if (!missing::is_missing(a) && !missing::is_missing(b)) {
        sum += a * b;
        ++complete;
      }
    }
    if (complete == 0) {
      autocov[j] = missing::ordinary();
      pairs[j] = 0;
    } else if (complete == candidates) {
      autocov[j] = sum / n;
      pairs[j] = candidates;
    } else {
      autocov[j] = sum / complete;
      pairs[j] = complete;
    }
  }
  return missing::is_missing(autocov[0]) ? 0 : m;
}

void bartlett_standard_errors(const double* acf, int32_t L, int32_t n, double* se) {
  const double root_n = std::sqrt(static_cast<double>(n));
  se[1] = 1.0 / root_n;
  double s = 1.0;
  for (int32_t i = 1; i <= L - 1; ++i) {
    if (!missing::is_missing(acf[i])) {
      s += 2.0 * acf[i] * acf[i];
    }
    if (!missing::is_missing(acf[i + 1])) {
      se[i + 1] = s <= kSeriesTinyVariance ? 0.0 : std::sqrt(s) / root_n;
    }
  }
}

int32_t autocorrelations(double* series, int32_t n, int32_t L, double* mean, double* autocov,
                         int32_t* pairs, double* acf, double* se) {
  const int32_t m = autocovariances(series, n, L, mean, autocov, pairs);
  if (m <= 0 || (mean != nullptr && m < 2)) {
    return -10;
  }
  acf[0] = 1.0;
  if (se != nullptr) {
    se[0] = 0.0;
  }
  const double c0 = autocov[0];
  if (c0 < kSeriesTinyVariance) {
    return -12;
  }
  for (int32_t j = 1; j <= L; ++j) {
    acf[j] =
        missing::is_missing(autocov[j]) ? missing::ordinary() : series_safe_ratio(autocov[j], c0);
  }
  if (se != nullptr) {
    bartlett_standard_errors(acf, L, n, se);
  }
  return 0;
}

namespace {

// Levinson-Durbin on 1, f s_1, .., f^m s_m; false as soon as a reflection
// coefficient reaches 1 in magnitude. a and s are scratch of m + 1 each.
bool damped_sequence_passes(const double* r, int32_t m, double f, double* s, double* a,
                            double* a_old) {
  double fk = 1.0;
  for (int32_t k = 1; k <= m; ++k) {
    fk *= f;
    s[k] = fk * r[k];
  }
  double t = 1.0;
  for (int32_t o = 1; o <= m; ++o) {
    double u = s[o];
    for (int32_t l = 1; l < o; ++l) {
      u += a[l] * s[o - l];
    }
    const double kappa = -u / t;
    if (!(std::fabs(kappa) < 1.0)) {
      return false;
    }
    t += kappa * u;
    std::memcpy(a_old + 1, a + 1, sizeof(double) * static_cast<size_t>(o > 1 ? o - 1 : 0));
    for (int32_t l = 1; l < o; ++l) {
      a[l] = a_old[l] + kappa * a_old[o - l];
    }
    a[o] = kappa;
  }
  return true;
}

}  // namespace

double positiveDefiniteDamping(const double* r, int32_t m, double* scratch) {
  if (m < 1) {
    return 1.0;
  }
  double* s = scratch;
  double* a = scratch + m;
  double* a_old = scratch + 2 * m;
  // The arrays are indexed from 1; shift them back by one slot.
  s -= 1;
  a -= 1;
  a_old -= 1;
  double f = 1.0;
  double c = 1.0;
  double d = 0.0;
  for (;;) {
    if (damped_sequence_passes(r, m, f, s, a, a_old)) {
      if (std::fabs(f - c) <= 0.05) {
        return f;
      }
      d = f;
      f = 0.5 * (f + c);
    } else {
      c = f;
      f = 0.5 * (f + d);
    }
  }
}

int32_t partialInverseAutocorrelations(double* acf, int32_t n, int32_t L, double* partial,
                                       double* inverse, double* coef) {
  if (L <= 0) {
    return 0;
  }
  double* phi_a = coef;
  double* phi_b = coef + (L + 1);
  double* r = coef + 2 * (L + 1);
  const double r0 = acf[0];
  for (int32_t k = 1; k <= L; ++k) {
    if (missing::is_missing(acf[k])) {
      acf[k] = 0.0;
      r[k] = 0.0;
    } else {
      r[k] = acf[k] / r0;
    }
  }
  r[0] = 1.0;
  double f = positiveDefiniteDamping(r, L, partial);
  if (f < 1.0) {
    double fk = 1.0;
    for (int32_t k = 1; k <= L; ++k) {
      fk *= f;
      r[k] *= fk;
    }
    f = positiveDefiniteDamping(r, L, partial);
    if (f < 1.0) {
      return 1;
    }
  }
  const int32_t P = L < n / 2 ? L : n / 2;
  double* prev = phi_a;
  double* cur = phi_b;
  prev[1] = r[1];
  partial[1] = r[1];
  auto inverse_from = [&](const double* phi, int32_t order) {
    // c_0 = -1, c_j = phi(order, j); h_k = sum c_j c_{j+k}.
    auto c = [&](int32_t j) { return j == 0 ? -1.0 : phi[j]; };
    double h0 = 0.0;
    for (int32_t j = 0; j <= order; ++j) {
      h0 += c(j) * c(j);
    }
    for (int32_t k = 1; k <= order; ++k) {
      double hk = 0.0;
      for (int32_t j = 0; j <= order - k; ++j) {
        hk += c(j) * c(j + k);
      }
      inverse[k - 1] = hk / h0;
    }
    for (int32_t k = order + 1; k <= L; ++k) {
      inverse[k - 1] = missing::ordinary();
    }
  };
  for (int32_t g = 2; g <= L; ++g) {
    double v = 0.0;
    double w = 0.0;
    for (int32_t j = 1; j <= g - 1; ++j) {
      v += prev[j] * r[g - j];
      w += prev[j] * r[j];
    }
    const double pgg = (r[g] - v) / (1.0 - w);
    cur[g] = pgg;
    for (int32_t j = 1; j < g; ++j) {
      cur[j] = prev[j] - pgg * prev[g - j];
    }
    partial[g] = pgg;
    if (g == P) {
      inverse_from(cur, P);
    }
    double* t = prev;
    prev = cur;
    cur = t;
  }
  return 0;
}
