// Link functions. Two guarded building blocks keep every link finite near the
// edges of its domain:
//   L(v) = ln v for v > tol, else ln(tol) + (v - tol)/tol, the tangent line of
//          ln at tol: a finite, increasing value down to v = 0 and below;
//   E(v) = .I for v above ln of the largest double, 0 below -708.3964185, else
//          exp_checked(v); so the overflow exception is never raised from here.
// Means outside the domain of a link that is bounded there (below 0 or above 1
// for the binary-response links, below 0 for the log link) are not moved onto
// the tangent line: they give ".".
// The complementary log-log link forms ln(1 - mu) and 1 - e^-t through
// log_one_plus and exp_minus_one, so small means keep their digits both ways.
#include "numeric/links.h"

#include <cmath>

#include "host/missing.h"
#include "engine/kernel/power.h"
#include "engine/kernel/vector.h"
#include "numeric/exp_pow.h"
#include "numeric/normal.h"

namespace {

constexpr double kOneOverSqrtTwoPi = 0.3989422804014327;

double dot() { return missing::ordinary(); }

// A special missing value: the top 16 bits all ones.
bool special_missing(double x) { return vec_any_missing(&x, 1) != 0; }

bool same_bits(double a, double b) { return missing::bits_of(a) == missing::bits_of(b); }

double guarded_log(double v, double tol) {
  return v > tol ? std::log(v) : std::log(tol) + (v - tol) / tol;
}

// L(1 - mu), with ln(1 - mu) formed without cancellation for small mu.
double guarded_log_one_minus(double mu, double tol) {
  const double v = 1.0 - mu;
  return v > tol ? log_one_plus(-mu) : guarded_log(v, tol);
}

double guarded_exp(double v) {
  if (std::isnan(v)) {
    return dot();
  }
  if (v > kLogLargest) {
    return missing::overflow();
  }
  if (v < kLogSmallestNormal) {
    return 0.0;
  }
  return exp_checked(v);
}

// e^v for v at most ln of the largest double: 0 below -708.3964185.
double exp_or_zero(double v) { return v < kLogSmallestNormal ? 0.0 : exp_checked(v); }

double power_or_dot(double x, double y) {
  int32_t status = 0;
  const double r = pow_with_status(x, y, &status);
  return status == 0 ? r : dot();
}

// The mean lies outside the closed domain of a link bounded there.
bool outside_domain(uint32_t link, double mu, double power, double tol) {
  switch (link) {
    case kLinkLogit:
    case kLinkCumulativeLogit:
    case kLinkProbit:
    case kLinkCumulativeProbit:
    case kLinkCloglog:
    case kLinkCumulativeCloglog:
    case kLinkLoglog:
    case kLinkCumulativeLoglog:
      return !(mu >= 0.0 && mu <= 1.0);
    case kLinkLog:
      return !(mu >= 0.0);
    case kLinkPower:
      return !special_missing(power) && std::fabs(power) < tol && !(mu >= 0.0);
    default:
      return false;
  }
}

// Inverse of the log link (codes 4, 14, and 9 with p near 0).
double log_inverse(double eta, bool minus, bool plus) {
  if (minus) {
    return 0.0;
  }
  if (plus || eta > kLogLargest) {
    return missing::overflow();
  }
  return exp_or_zero(eta);
}

}  // namespace

double link_apply(uint32_t link, double mu, double power, double tol) {
  if (special_missing(mu) || outside_domain(link, mu, power, tol)) {
    return dot();
  }
  switch (link) {
    case kLinkIdentity:
      return mu;
    case kLinkLogit:
    case kLinkCumulativeLogit:
      if (std::fabs(mu) <= tol || mu == 1.0) {
        return dot();
      }
      return guarded_log(mu / (1.0 - mu), tol);
    case kLinkProbit:
    case kLinkCumulativeProbit:
      return prob_normal_quantile(mu);
    case kLinkLog:
      return guarded_log(mu, tol);
    case kLinkCloglog:
    case kLinkCumulativeCloglog:
      return guarded_log(-guarded_log_one_minus(mu, tol), tol);
    case kLinkLoglog:
    case kLinkCumulativeLoglog:
      return -guarded_log(-guarded_log(mu, tol), tol);
    case kLinkReciprocal:
      return std::fabs(mu) > tol ? 1.0 / mu : dot();
    case kLinkPowerMinusTwo: {
      // A mean of 0 (or one whose square underflows) is outside the link's domain.
      const double eta = 1.0 / mu / mu;
      return std::isfinite(eta) ? eta : dot();
    }
    case kLinkPower:
      if (special_missing(power)) {
        return dot();
      }
      if (std::fabs(power) < tol) {
        return guarded_log(mu, tol);
      }
      return power_or_dot(mu, power);
    default:
      return mu;
  }
}

double link_inverse(uint32_t link, double eta, double power, double tol) {
  bool minus = false;
  bool plus = false;
  if (special_missing(eta)) {
    minus = same_bits(eta, missing::negative_overflow());
    plus = same_bits(eta, missing::overflow());
    if (!minus && !plus) {
      return dot();
    }
  }
  const bool known = link >= kLinkLogit && link <= kLinkLogInverseOnly;
  if (!known) {
    return eta;
  }
  // A NaN that is no special missing value has no mean on any link but the
  // identity.
  if (!minus && !plus && std::isnan(eta)) {
    return dot();
  }
  switch (link) {
    case kLinkLogit:
    case kLinkCumulativeLogit: {
      if (minus) {
        return 0.0;
      }
      if (plus) {
        return 1.0;
      }
      if (eta > 0) {
        const double e = exp_or_zero(-eta);
        return 1.0 / (1.0 + e);
      }
      const double e = exp_or_zero(eta);
      return e / (1.0 + e);
    }
    case kLinkProbit:
    case kLinkCumulativeProbit:
      if (minus) {
        return 0.0;
      }
      if (plus) {
        return 1.0;
      }
      return prob_normal_cdf(eta);
    case kLinkLog:
    case kLinkLogInverseOnly:
      return log_inverse(eta, minus, plus);
    case kLinkCloglog:
    case kLinkCumulativeCloglog: {
      if (minus) {
        return 0.0;
      }
      if (plus) {
        return 1.0;
      }
      const double t = guarded_exp(eta);
      if (special_missing(t)) {
        return dot();
      }
      // 1 - E(-t), formed as -(e^-t - 1) so that small means keep their digits.
      return -t < kLogSmallestNormal ? 1.0 : -exp_minus_one(-t);
    }
    case kLinkLoglog:
    case kLinkCumulativeLoglog: {
      if (minus) {
        return 0.0;
      }
      if (plus) {
        return 1.0;
      }
      if (eta < 0) {
        const double t = exp_or_zero(eta);
        const double v = -1.0 / t;
        return exp_or_zero(v);
      }
      const double t = exp_or_zero(-eta);
      return exp_or_zero(-t);
    }
    case kLinkReciprocal:
      if (minus || plus) {
        return 0.0;
      }
      return std::fabs(eta) > tol ? 1.0 / eta : dot();
    case kLinkPowerMinusTwo: {
      if (minus) {
        return dot();
      }
      if (plus) {
        return 0.0;
      }
      if (!(eta > 0)) {
        return dot();
      }
      const double s = std::sqrt(eta);
      return s > tol ? 1.0 / s : 1.0 / tol - (s - tol) / (tol * tol);
    }
    case kLinkPower: {
      if (special_missing(power)) {
        return dot();
      }
      if (std::fabs(power) < tol) {
        return log_inverse(eta, minus, plus);
      }
      if (!minus && !plus) {
        return power_or_dot(eta, 1.0 / power);
      }
      // The limit at minus or plus infinity, found through a proxy base of -10
      // or +10.
      int32_t status = 0;
      const double r = pow_with_status(minus ? -10.0 : 10.0, 1.0 / power, &status);
      if (status != 0) {
        return dot();
      }
      if (r > 1.0) {
        return missing::overflow();
      }
      if (r < -1.0) {
        return missing::negative_overflow();
      }
      if (r > -1.0 && r < 1.0) {
        return 0.0;
      }
      return r;
    }
    default:
      return eta;
  }
}

double link_derivative(uint32_t link, double mu, double power, double tol) {
  if (special_missing(mu) || outside_domain(link, mu, power, tol)) {
    return dot();
  }
  double d;
  switch (link) {
    case kLinkLogit:
    case kLinkCumulativeLogit:
      d = mu * (1.0 - mu);
      break;
    case kLinkProbit:
    case kLinkCumulativeProbit: {
      const double z = prob_normal_quantile(mu);
      const double e = guarded_exp(-z * z / 2.0);
      if (special_missing(e)) {
        return e;
      }
      d = kOneOverSqrtTwoPi * e;
      break;
    }
    case kLinkLog:
      d = mu;
      break;
    case kLinkCloglog:
    case kLinkCumulativeCloglog: {
      d = (1.0 - mu) * -guarded_log_one_minus(mu, tol);
      break;
    }
    case kLinkLoglog:
    case kLinkCumulativeLoglog: {
      const double e = guarded_exp(guarded_log(-guarded_log(mu, tol), tol));
      if (special_missing(e)) {
        return e;
      }
      d = mu * e;
      break;
    }
    case kLinkReciprocal:
      d = mu * mu;
      break;
    case kLinkPowerMinusTwo:
      d = 0.5 * std::fabs(mu) * mu * mu;
      break;
    case kLinkPower:
      if (special_missing(power)) {
        return dot();
      }
      if (std::fabs(power) < tol) {
        d = mu;
        break;
      }
      d = power_or_dot(mu, 1.0 - power);
      if (special_missing(d)) {
        return d;
      }
      d /= power;
      break;
    default:
      return 1.0;
  }
  return d < 0 ? -d : d;
}
