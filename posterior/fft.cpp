// Mixed-radix transform by decimation in frequency: one pass per entry of the
// factor list, each combining the p elements spaced span/p apart with a
// p-point transform and multiplying output j of group k by the twiddle
// exp(s 2 pi i j k / span); the twiddles run along k by a renormalised
// recurrence from two sine evaluations per pass. The result lies in digit-
// reversed order and is permuted to natural order in place by following the
// cycles of the permutation.
#include "posterior/fft.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Position, after the passes, of frequency k: its digits in the mixed radix of
// the factor list read in reverse order of weight.
int32_t dif_position(int32_t k, const int32_t* factors, int32_t nf, int32_t n) {
  int32_t pos = 0;
  int32_t weight = n;
  for (int32_t i = 0; i < nf; ++i) {
    weight /= factors[i];
    pos += (k % factors[i]) * weight;
    k /= factors[i];
  }
  return pos;
}

// Moves element pos(k) to place k for every k, cycle by cycle; a cycle is
// rotated once, from its smallest index.
void permute_to_natural(double* re, double* im, const int32_t* factors, int32_t nf, int32_t n) {
  for (int32_t start = 1; start < n; ++start) {
    int32_t j = dif_position(start, factors, nf, n);
    if (j == start) {
      continue;
    }
    bool leader = true;
    while (j != start) {
      if (j < start) {
        leader = false;
        break;
      }
      j = dif_position(j, factors, nf, n);
    }
    if (!leader) {
      continue;
    }
    const double tr = re[start];
    const double ti = im[start];
    int32_t cur = start;
    for (;;) {
      const int32_t next = dif_position(cur, factors, nf, n);
      if (next == start) {
        re[cur] = tr;
        im[cur] = ti;
        break;
      }
      re[cur] = re[next];
      im[cur] = im[next];
      cur = next;
    }
  }
}

// Cosines and sines of 2 pi j / p (sine signed by the transform's sign) for
// j = 1..p-1, from one combined evaluation and the product recurrence.
void build_root_table(int32_t p, int32_t sign, double* ck, double* sk) {
  const double c1 = std::cos(kTwoPi / p);
  const double s1 = sign * std::sin(kTwoPi / p);
  ck[p] = 1.0;
  sk[p] = 0.0;
  for (int32_t j = 1, k = p; j < k; ++j, --k) {
    ck[j] = ck[k] * c1 + sk[k] * s1;
    sk[j] = ck[k] * s1 - sk[k] * c1;
    ck[k - 1] = ck[j];
    sk[k - 1] = -sk[j];
  }
}

}  // namespace

void fftFactorLength(int32_t* list, int32_t length, int32_t* nf, int32_t* kt, int32_t* factor_limit,
                     int32_t* product_limit) {
  const int32_t flimit = *factor_limit;
  const int32_t plimit = *product_limit;
  int32_t count = 0;
  int32_t rem = length;
  int32_t largest = 1;
  *nf = 0;
  *kt = 0;
  auto push = [&](int32_t f) {
    if (count >= kFftMaxFactors) {
      return false;
    }
    list[count++] = f;
    if (f > largest) {
      largest = f;
    }
    return true;
  };
  while (rem > 0 && rem % 16 == 0) {
    if (!push(4)) {
      return;
    }
    rem /= 16;
  }
  for (int32_t j = 3; rem > 0 && j <= (rem % 2 != 0 ? rem / 3 : rem / 2); j += 2) {
    while (rem % (j * j) == 0) {
      if (j > flimit || !push(j)) {
        return;
      }
      rem /= j * j;
    }
  }
  int32_t squares = 0;
  int32_t product = 1;
  if (rem >= 4) {
    if (rem % 4 == 0) {
      if (!push(2)) {
        return;
      }
      rem /= 4;
    }
    squares = count;
    for (int32_t j = 2; rem > 1 && j <= (rem % 2 != 0 ? rem / 3 : rem / 2);
         j = (j == 2 ? 3 : j + 2)) {
      if (rem % j == 0) {
        product *= j;
        if (j > flimit || product > plimit || !push(j)) {
          return;
        }
        rem /= j;
      }
    }
    if (rem != 1) {
      product *= rem;
      if (rem > flimit || product > plimit || !push(rem)) {
        return;
      }
    }
  } else {
    squares = count;
    if (rem != 1) {
      if (rem > flimit || !push(rem)) {
        return;
      }
    }
  }
  if (count + squares > kFftMaxFactors) {
    return;
  }
  for (int32_t j = squares - 1; j >= 0; --j) {
    list[count++] = list[j];
  }
  *nf = count;
  *kt = squares;
  *factor_limit = largest;
  *product_limit = product;
}

int32_t fftComplex(double* re, double* im, int32_t total, int32_t length, int32_t span,
                   int32_t sign) {
  if (length < 2 || total != length || span != length || (sign != 1 && sign != -1)) {
    return 1;
  }
  const int32_t n = length;
  int32_t factors[kFftMaxFactors];
  int32_t nf = 0;
  int32_t kt = 0;
  int32_t flimit = kFftFactorLimit;
  int32_t plimit = kFftProductLimit;
  fftFactorLength(factors, n, &nf, &kt, &flimit, &plimit);
  if (nf == 0) {
    return 1;
  }
  double ck[kFftFactorLimit + 1];
  double sk[kFftFactorLimit + 1];
  double xr[kFftFactorLimit];
  double xi[kFftFactorLimit];
  int32_t table_for = 0;
  int32_t cur_span = n;
  for (int32_t f = 0; f < nf; ++f) {
    const int32_t p = factors[f];
    const int32_t sp = cur_span / p;
    const double theta = sign * kTwoPi / cur_span;
    const double half = std::sin(0.5 * theta);
    const double cd = 2.0 * half * half;
    const double sd = std::sin(theta);
    if (p % 2 != 0 && p != table_for) {
      build_root_table(p, sign, ck, sk);
      table_for = p;
    }
    double c = 1.0;
    double s = 0.0;
    for (int32_t k = 0; k < sp; ++k) {
      for (int32_t b = 0; b < n; b += cur_span) {
        const int32_t base = b + k;
        for (int32_t j = 0; j < p; ++j) {
          xr[j] = re[base + j * sp];
          xi[j] = im[base + j * sp];
        }
        double yr[kFftFactorLimit];
        double yi[kFftFactorLimit];
        if (p == 2) {
          yr[0] = xr[0] + xr[1];
          yi[0] = xi[0] + xi[1];
          yr[1] = xr[0] - xr[1];
          yi[1] = xi[0] - xi[1];
        } else if (p == 4) {
          const double ar = xr[0] + xr[2], ai = xi[0] + xi[2];
          const double br = xr[0] - xr[2], bi = xi[0] - xi[2];
          const double cr = xr[1] + xr[3], ci = xi[1] + xi[3];
          // (x1 - x3) times i^sign
          const double dr = -sign * (xi[1] - xi[3]), di = sign * (xr[1] - xr[3]);
          yr[0] = ar + cr;
          yi[0] = ai + ci;
          yr[2] = ar - cr;
          yi[2] = ai - ci;
          yr[1] = br + dr;
          yi[1] = bi + di;
          yr[3] = br - dr;
          yi[3] = bi - di;
        } else {
          const int32_t h = (p - 1) / 2;
          double sr = xr[0], si = xi[0];
          for (int32_t j = 1; j <= h; ++j) {
            sr += xr[j] + xr[p - j];
            si += xi[j] + xi[p - j];
          }
          yr[0] = sr;
          yi[0] = si;
          for (int32_t m = 1; m <= h; ++m) {
            double aa_r = xr[0], aa_i = xi[0], bb_r = 0.0, bb_i = 0.0;
            for (int32_t j = 1; j <= h; ++j) {
              const int32_t idx = (j * m) % p;
              const double cc = ck[idx];
              const double ss = sk[idx];
              aa_r += (xr[j] + xr[p - j]) * cc;
              aa_i += (xi[j] + xi[p - j]) * cc;
              bb_r -= (xi[j] - xi[p - j]) * ss;
              bb_i += (xr[j] - xr[p - j]) * ss;
            }
            yr[m] = aa_r + bb_r;
            yi[m] = aa_i + bb_i;
            yr[p - m] = aa_r - bb_r;
            yi[p - m] = aa_i - bb_i;
          }
        }
        // Twiddles (c + i s)^j for the outputs of group k.
        double tc = 1.0, ts = 0.0;
        for (int32_t j = 0; j < p; ++j) {
          if (j > 0 && k > 0) {
            const double t = tc * c - ts * s;
            ts = tc * s + ts * c;
            tc = t;
            const double r = yr[j] * tc - yi[j] * ts;
            yi[j] = yr[j] * ts + yi[j] * tc;
            yr[j] = r;
          }
          re[base + j * sp] = yr[j];
          im[base + j * sp] = yi[j];
        }
      }
      // Next twiddle along k, renormalised to unit length.
      const double c2 = c - (cd * c + sd * s);
      const double s2 = (sd * c - cd * s) + s;
      const double q = 0.5 / (c2 * c2 + s2 * s2) + 0.5;
      c = q * c2;
      s = q * s2;
    }
    cur_span = sp;
  }
  permute_to_natural(re, im, factors, nf, n);
  return 0;
}

void fftRealFinish(double* re, double* im, int32_t h) {
  const double d = 3.141592653589793 / (2.0 * h);
  const double sind = std::sin(d);
  const double cd = 2.0 * sind * sind;
  const double sd = std::sin(2.0 * d);
  re[h] = re[0];
  im[h] = im[0];
  double cn = 1.0;
  double sn = 0.0;
  for (int32_t j = 0; j < (h + 2) / 2; ++j) {
    const int32_t k = h - j;
    const double g = re[j];
    const double e = im[j];
    const double m = re[k];
    const double l = im[k];
    const double o = (l + e) * sn - (g - m) * cn;
    im[k] = o - (e - l);
    im[j] = o + (e - l);
    const double w = cn * (l + e) + sn * (g - m);
    re[k] = g + m - w;
    re[j] = g + m + w;
    const double c2 = cn - (cd * cn + sd * sn);
    const double s2 = (sd * cn - cd * sn) + sn;
    const double q = 0.5 / (c2 * c2 + s2 * s2) + 0.5;
    cn = q * c2;
    sn = q * s2;
  }
}

int32_t fftFactored(double* data, double* work, int32_t n, int32_t sign) {
  if (n < 2) {
    return 1;
  }
  std::memset(work, 0, sizeof(double) * static_cast<size_t>(n));
  const int32_t h = n / 2;
  int32_t factors[kFftMaxFactors];
  int32_t nf = 0;
  int32_t kt = 0;
  int32_t flimit = kFftFactorLimit;
  int32_t plimit = kFftProductLimit;
  if (h >= 2) {
    fftFactorLength(factors, h, &nf, &kt, &flimit, &plimit);
  }
  if (n % 2 != 0 || nf == 0) {
    if (fftComplex(data, work, n, n, n, sign) != 0) {
      return 1;
    }
  } else {
    for (int32_t t = 0; t < h; ++t) {
      const double odd = data[2 * t + 1];
      data[t] = data[2 * t];
      work[t] = odd;
    }
    if (fftComplex(data, work, h, h, h, 1) != 0) {
      return 1;
    }
    fftRealFinish(data, work, h);
    for (int32_t k = 0; k <= h; ++k) {
      data[k] *= 0.5;
      work[k] *= 0.5 * sign;
    }
  }
  // Imaginary parts behind the real parts: data[h + k] = Im X[k], k = 1..h-1.
  std::memmove(data + h + 1, work + 1, sizeof(double) * static_cast<size_t>(n - h - 1));
  return 0;
}
