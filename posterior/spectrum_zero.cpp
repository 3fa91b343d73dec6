/*
 * Estimates spectral density at zero in one call to spectrum_at_zero, which reuses two work
 * arrays. work1 holds the batch means, is transformed, and is then overwritten with the covariate.
 * work2 receives the periodogram. A SpectrumFit on the stack points at both arrays and is handed
 * to the optimizer as a void pointer. The three callbacks read the current parameters from that
 * record and write the objective, gradient and Hessian back into it. cumulative_sums stands apart
 * from this path.
 */
#include "posterior/spectrum_zero.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/numeric_constants.h"
#include "engine/kernel/vector.h"
#include "host/missing.h"
#include "host/services.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "posterior/fft.h"

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

}  // namespace

void cumulative_sums(const double* in, double* out, int32_t count) {
  out[0] = in[0];
  for (int32_t i = 1; i < count; ++i) {
    out[i] = out[i - 1] + in[i];
  }
}

double spectrum_gamma_objective(void* problem) {
  auto* fit = static_cast<SpectrumFit*>(problem);
  const double b0 = fit->parameters[0];
  const double b1 = fit->parameters[1];
  const double nu = fit->parameters[2];
  // The logarithm and gamma functions need a positive shape, so such a point gets a value no
  // finite objective can beat.
  if (nu <= 0.0) {
    fit->objective = kLargestDouble;
    return fit->objective;
  }
  const int32_t m = fit->count;
  double sum = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    const double g = b0 + b1 * fit->covariate[j];
    const double q = fit->ordinates[j];
    // Each term compares the ordinate q with its fitted mean exp(g). It is smallest, at nu, when
    // the two agree, so a perfect fit adds nu per ordinate.
    sum += nu * (g - std::log(q) + std::exp(-g) * q);
  }
  fit->objective = m * (log_gamma(nu) - nu * std::log(nu)) + sum;
  return fit->objective;
}

int32_t spectrum_gamma_derivatives(void* problem) {
  auto* fit = static_cast<SpectrumFit*>(problem);
  const double b0 = fit->parameters[0];
  const double b1 = fit->parameters[1];
  const double nu = fit->parameters[2];
  const int32_t m = fit->count;
  double s1 = 0.0, su1 = 0.0, sf = 0.0, sfu = 0.0, sfu2 = 0.0, snu = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    const double u = fit->covariate[j];
    const double q = fit->ordinates[j];
    const double g = b0 + b1 * u;
    // f is the ordinate over its fitted mean; the gradient and Hessian are built from sums of f
    // and 1 - f.
    const double f = exp_checked(-g) * q;
    s1 += 1.0 - f;
    su1 += u * (1.0 - f);
    sf += f;
    sfu += f * u;
    sfu2 += f * u * u;
    snu += f - std::log(q) + g;
  }
  double psi = 0.0;
  digamma(nu, &psi);
  int32_t pole = 0;
  const double psi1 = trigamma(nu, &pole);
  fit->gradient[0] = nu * s1;
  fit->gradient[1] = nu * su1;
  fit->gradient[2] = m * (psi - 1.0 - std::log(nu)) + snu;
  // Packed as the lower triangle by rows: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), with nu as the
  // last parameter.
  fit->hessian[0] = nu * sf;
  fit->hessian[1] = nu * sfu;
  fit->hessian[2] = nu * sfu2;
  fit->hessian[3] = s1;
  fit->hessian[4] = su1;
  fit->hessian[5] = m * (psi1 - 1.0 / nu);
  return 0;
}

int32_t spectrum_gamma_converged(void* problem) {
  auto* fit = static_cast<SpectrumFit*>(problem);
  fit->calls += 1;
  const double* saved = fit->work->saved;
  for (int32_t i = 2; i >= 0; --i) {
    const double c = fit->parameters[i];
    const double c0 = saved[i];
    // Small parameters use the absolute change, which also keeps a zero out of the divisor. A move
    // from 2 to 2.0001 is about 5e-5 relative and counts as still.
    const bool moved = std::fabs(c) < 0.0078125 ? std::fabs(c - c0) > 1e-4
                                                : std::fabs(c - c0) / std::fabs(c) > 1e-4;
    if (moved) {
      return 1;
    }
  }
  return 0;
}

int32_t spectrum_at_zero(double* x, int32_t n, int32_t quiet, double* work1, double* work2,
                         double* result) {
  // This test comes before the length test, so a short series holding a NaN gives code 1, while an
  // empty one gives code 2.
  if (n > 0 && vec_any_nan(x, n) != 0) {
    if (quiet == 0) {
      wqMessageIssue(kMessageGroupPosterior, kMsgMcmcSpectrumMissing);
    }
    *result = missing::ordinary();
    return 1;
  }
  if (n < 8) {
    if (quiet == 0) {
      wqMessageIssue(kMessageGroupPosterior, kMsgMcmcSpectrumShort);
    }
    *result = missing::ordinary();
    return 2;
  }
  int32_t batch = 1;
  int32_t len = n;
  if (n <= 200) {
    if (work1 != x) {
      std::memcpy(work1, x, sizeof(double) * static_cast<size_t>(n));
    }
  } else {
    // Rounding the batch size up keeps len within 200, and leftover draws at the end are dropped:
    // n = 401 gives batch 3 and len 133, leaving out 2 draws.
    batch = (n + 199) / 200;
    len = n / batch;
    for (int32_t i = 0; i < len; ++i) {
      double s = 0.0;
      for (int32_t k = 0; k < batch; ++k) {
        s += x[i * batch + k];
      }
      work1[i] = s / batch;
    }
  }
  const int32_t half = len / 2;
  // A zero return leaves real parts at j and imaginary parts at half + j. The fallback reads work1
  // as the series again, so it depends on a failed transform leaving the data in place.
  if (fftFactored(work1, work2, len, 1) == 0) {
    work2[0] = work1[0] * work1[0] / len;
    for (int32_t j = 1; j <= (len + 1) / 2 - 1; ++j) {
      const double re = work1[j];
      const double im = work1[half + j];
      work2[j] = (re * re + im * im) / len;
    }
    // For even len the loop stops at half - 1, because the last ordinate has no imaginary part;
    // for odd len it already reaches half.
    if (len % 2 == 0) {
      work2[half] = work1[half] * work1[half] / len;
    }
  } else {
    // Direct sum by Horner's rule with the rotation written as 1 + k.
    for (int32_t j = 0; j <= half; ++j) {
      const double h = j * (6.283185307179586 / len);
      const double sh = std::sin(0.5 * h);
      // This is cos(h) - 1 taken from the half angle, which avoids the cancellation of a direct
      // subtraction when h is small.
      const double k = -2.0 * sh * sh;
      const double s = std::sin(h);
      double v = work1[len - 1];
      double w = 0.0;
      for (int32_t t = len - 2; t >= 0; --t) {
        const double v2 = v + k * v - s * w + work1[t];
        const double w2 = w + s * v + k * w;
        v = v2;
        w = w2;
      }
      work2[j] = (v * v + w * w) / len;
    }
  }
  const int32_t m = half;
  double s1 = 0.0;
  double s2 = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    // Maps the frequencies onto (-sqrt 3, sqrt 3], so that frequency zero falls at -sqrt 3. With
    // len = 200 the first value is about -1.697 and the last is sqrt 3.
    work1[j] = kSqrt3 * (4.0 * (j + 1) - len) / len;
    const double p = work2[j + 1];
    s1 += p;
    s2 += p * p;
    // The floor keeps log(q) finite in the fit; the sums for the flatness test use the value
    // before flooring.
    if (work2[j + 1] < 1e-10) {
      work2[j + 1] = 1e-10;
    }
  }
  if (1e-20 * m > s2 - s1 * s1 / m) {
    *result = 0.0;
    return 0;
  }
  const double* q = work2 + 1;
  const double* u = work1;
  SpectrumFit fit{};
  fit.ordinates = q;
  fit.covariate = u;
  fit.count = m;
  double e = 0.0, g = 0.0, s = 0.0, r = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    const double lq = std::log(q[j]);
    e += u[j];
    g += u[j] * u[j];
    s += lq;
    r += u[j] * lq;
  }
  const double h = m;
  // Starting values come from the least-squares line of log(q) on u, solved by its normal
  // equations.
  const double det = g * h - e * e;
  if (det > 0.0) {
    const double b0 = (g * s - e * r) / det;
    const double b1 = (h * r - e * s) / det;
    double dev = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      const double ratio = q[j] / std::exp(b0 + b1 * u[j]);
      dev += 2.0 * (ratio - 1.0 - std::log(ratio));
    }
    fit.parameters[0] = b0;
    fit.parameters[1] = b1;
    // The starting shape is the count over the gamma deviance of that line; the lower bound on dev
    // avoids dividing by zero when the line fits exactly.
    fit.parameters[2] = m / (dev > 1e-4 ? dev : 1e-4);
  } else {
    fit.parameters[2] = 1.0;
  }
  double area[21] = {};
  double scratch[3];
  double saved[3];
  OptimizerWork work{};
  work.area = area;
  // The optimizer shares the record's own arrays, so what the callbacks store there is what it
  // works from.
  work.hessian = fit.hessian;
  work.gradient = fit.gradient;
  work.scratch = scratch;
  work.saved = saved;
  work.x = fit.parameters;
  fit.work = &work;
  OptimizerSettings settings{};
  settings.n = 3;
  settings.max_iterations = 50;
  settings.final_derivatives = 0;
  settings.no_expand = 1;
  settings.tol = 1e-6;
  settings.ridge_max = 4096.0;
  settings.ridge_init = 0.0625;
  settings.ridge_factor = 16.0;
  const int32_t code =
      optimizeBounded(&fit, &work, &settings, &fit.ridge, &spectrum_gamma_objective,
                      &spectrum_gamma_derivatives, &spectrum_gamma_converged);
  if (code != 0) {
    if (quiet == 0) {
      wqMessageIssue(kMessageGroupPosterior, kMsgMcmcSpectrumNotConverged);
    }
    *result = missing::ordinary();
    return 4;
  }
  const double v = fit.parameters[0] - kSqrt3 * fit.parameters[1];
  // An estimate whose logarithm reaches the overflow threshold is reported
  // as a failed fit rather than as an infinite success.
  if (!(v < 709.782712893384)) {
    if (quiet == 0) {
      wqMessageIssue(kMessageGroupPosterior, kMsgMcmcSpectrumNotConverged);
    }
    *result = missing::ordinary();
    return 4;
  }
  const double est = batch * exp_checked(v);
  // The batch factor can still overflow a value that passed the test above: exp(709) is finite,
  // but five times it is not.
  if (!std::isfinite(est)) {
    if (quiet == 0) {
      wqMessageIssue(kMessageGroupPosterior, kMsgMcmcSpectrumNotConverged);
    }
    *result = missing::ordinary();
    return 4;
  }
  *result = est;
  return 0;
}
