// Least squares and iteratively reweighted least squares for KORVEL.
//
// Each pass over the rows forms, for the current means mu, the working weight
// ww = w f (dmu/deta)^2 / V(mu) and the working response
// z = eta + (y - mu) / (dmu/deta), and accumulates the packed crossproducts
// of [X z] weighted by ww (for the normal distribution with the identity link
// ww = w f and z = y, one pass gives the least-squares system). The system is
// scaled to unit diagonal and swept pivot by pivot in column order; a pivot
// whose remaining diagonal falls below the singularity share is aliased (its
// column depends on the columns before it): its estimate is 0 and its row and
// column of the generalized inverse are 0. The swept block holds the inverse
// of the kept block; the z row holds the estimates.
//
// The iteration is Fisher scoring (Newton's method for canonical links): the
// means start at the response (moved inside the distribution's range as
// usual: (w y + 1/2)/(w + 1) for the binomial, y + 0.1 for the Poisson), and
// it stops when the relative change of the deviance,
// |D - D_old| / (|D| + 0.1), falls below its criterion and the relative
// change of every estimate below its own. Fisher scoring converges only
// linearly for a non-canonical link, and the deviance is flat at its
// minimum: its change alone ends such an iteration while the estimates are
// still about the square root of its criterion away, and each further step
// shrinks the distance to the estimates by a constant factor only (about
// 0.45 for a gamma fit with the log link of 33 rows), too slowly for the
// estimates' criterion within the iteration limit. So once the deviance's
// change is below its criterion, the steps are Newton's: the working weights
// of the observed information, w f ((dmu/deta)^2 / V - (y - mu) (mu'' / V -
// (dmu/deta)^2 V' / V^2)) with mu'' = d2mu/deta2, which converge
// quadratically to the same estimates. A Newton system that is not positive
// definite where Fisher's is (it aliases other columns), or a Newton step
// that raises the deviance, returns the iteration to Fisher scoring for
// good. The covariance takes the expected information (Fisher's weights) at
// the final estimates in any case. An offset is added to
// every linear predictor; the working response is that of the design's part
// of it. Events/trials data enter as the proportion events/trials with the
// trials as a factor of the weight. A step
// whose deviance cannot be formed (means outside the range) is halved until
// it can. The covariance is dispersion x inverse at the final estimates; the
// dispersion is 1 for the Poisson and binomial, the Pearson chi-square over
// the error degrees of freedom for the gamma and inverse Gaussian, and the
// residual sum of squares over the error degrees of freedom for the normal.
// The log-likelihood takes the maximum-likelihood scale (deviance over the
// summed weights) where a scale is estimated.
#include "qorhost/procs/korvel_fit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "numeric/gamma_functions.h"
#include "numeric/links.h"
#include "numeric/sweep.h"

namespace korvel {
namespace {

constexpr int64_t kBlockRows = 4096;
// Fixed number of partial sums: blocks of rows are dealt to lanes in turn and
// lanes are added in order, so the result does not depend on the thread count.
constexpr int32_t kLanes = 16;
constexpr double kLinkTol = 1e-300;
constexpr double kProbEps = 10 * std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_binary_link(uint32_t link) {
  return link == kLinkLogit || link == kLinkProbit || link == kLinkCloglog || link == kLinkLoglog;
}

// Links whose mean decreases as the linear predictor grows.
bool decreasing_link(uint32_t link) {
  return link == kLinkReciprocal || link == kLinkPowerMinusTwo;
}

// d2mu/deta2 at the mean mu and the linear predictor eta, for the links
// whose steps may be Newton's; NaN for the others.
double second_derivative(uint32_t link, double mu, double eta) {
  switch (link) {
    case kLinkIdentity:
      return 0.0;
    case kLinkLog:
      return mu;
    case kLinkLogit:
      return mu * (1.0 - mu) * (1.0 - 2.0 * mu);
    case kLinkProbit:
      return -eta * std::exp(-0.5 * eta * eta) / std::sqrt(2.0 * M_PI);
    case kLinkCloglog: {
      const double e = -std::log1p(-mu);  // exp(eta)
      return (1.0 - mu) * e * (1.0 - e);
    }
    case kLinkLoglog: {
      const double e = -std::log(mu);  // exp(-eta)
      return mu * e * (e - 1.0);
    }
    case kLinkReciprocal:
      return 2.0 * mu * mu * mu;
    case kLinkPowerMinusTwo:
      return 0.75 * mu * mu * mu * mu * mu;
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// dV/dmu.
double variance_derivative(int32_t dist, double mu) {
  switch (dist) {
    case kDistPoisson:
      return 1.0;
    case kDistBinomial:
      return 1.0 - 2.0 * mu;
    case kDistGamma:
      return 2.0 * mu;
    case kDistInverseGaussian:
      return 3.0 * mu * mu;
    default:
      return 0.0;
  }
}

double variance(int32_t dist, double mu) {
  switch (dist) {
    case kDistPoisson:
      return mu;
    case kDistBinomial:
      return mu * (1.0 - mu);
    case kDistGamma:
      return mu * mu;
    case kDistInverseGaussian:
      return mu * mu * mu;
    default:
      return 1.0;
  }
}

// y log(y / mu), 0 at y = 0.
double ylog(double y, double mu) { return y > 0 ? y * std::log(y / mu) : 0.0; }

double unit_deviance(int32_t dist, double y, double mu) {
  switch (dist) {
    case kDistPoisson:
      return 2.0 * (ylog(y, mu) - (y - mu));
    case kDistBinomial:
      return 2.0 * (ylog(y, mu) + ylog(1.0 - y, 1.0 - mu));
    case kDistGamma:
      return -2.0 * (std::log(y / mu) - (y - mu) / mu);
    case kDistInverseGaussian:
      return (y - mu) * (y - mu) / (y * mu * mu);
    default:
      return (y - mu) * (y - mu);
  }
}

bool mean_valid(int32_t dist, double mu) {
  if (!std::isfinite(mu)) {
    return false;
  }
  switch (dist) {
    case kDistPoisson:
    case kDistGamma:
    case kDistInverseGaussian:
      return mu > 0;
    case kDistBinomial:
      return mu > 0 && mu < 1;
    default:
      return true;
  }
}

double start_mean(int32_t dist, double y, double w) {
  switch (dist) {
    case kDistPoisson:
      return y + 0.1;
    case kDistBinomial:
      return (w * y + 0.5) / (w + 1.0);
    default:
      return y;
  }
}

struct Pass {
  std::vector<double> cross;  // packed order columns + 1
  double deviance = 0;
  double pearson = 0;
  double observations = 0;
  double sum_weight = 0;
  bool valid = true;
  bool at_bound = false;
};

class Fitter {
 public:
  explicit Fitter(const FitInput& in) : in_(in), p_(in.columns), order_(in.columns + 1) {
    link_ = in.link != kLinkNone ? in.link : canonical_link(in.distribution);
    identity_normal_ = in.distribution == kDistNormal && link_ == kLinkIdentity;
    // A canonical link's observed information is its expected one.
    newton_ = !identity_normal_ && link_ != canonical_link(in.distribution) &&
              !std::isnan(second_derivative(link_, 0.5, 0.0));
  }

  FitResult run();

 private:
  // One pass over the rows at the estimates beta (or at the starting means
  // when beta is null): the weighted crossproducts of [X z] and the deviance;
  // observed: the weights and working response of Newton's step.
  Pass pass(const double* beta, bool want_cross, bool observed = false) const;
  void lane(int32_t lane, const double* beta, bool want_cross, bool observed, Pass* out) const;
  // Sweeps the system; returns the estimates and fills the inverse.
  void solve(const std::vector<double>& cross, std::vector<double>* beta, FitResult* r) const;
  double log_likelihood(const double* beta, const FitResult& r) const;

  // The prior weight, times the trials of events/trials data.
  double weight(int64_t i) const {
    const double w = in_.weight != nullptr ? in_.weight[i] : 1.0;
    return in_.trials != nullptr ? w * in_.trials[i] : w;
  }
  double frequency(int64_t i) const { return in_.frequency != nullptr ? in_.frequency[i] : 1.0; }
  double offset(int64_t i) const { return in_.offset != nullptr ? in_.offset[i] : 0.0; }
  // The response the distribution sees: events/trials as a proportion.
  double response(int64_t i) const {
    return in_.trials != nullptr ? in_.response[i] / in_.trials[i] : in_.response[i];
  }
  bool used(int64_t i) const {
    return (in_.used == nullptr || in_.used[i] != 0) && weight(i) > 0 && frequency(i) > 0;
  }
  double mean_of(double eta) const {
    double mu = link_inverse(link_, eta, 0.0, kLinkTol);
    if (in_.distribution == kDistBinomial) {
      mu = std::clamp(mu, kProbEps, 1.0 - kProbEps);
    }
    return mu;
  }

  const FitInput& in_;
  int32_t p_;
  int32_t order_;
  uint32_t link_;
  bool identity_normal_;
  bool newton_ = false;  // the steps near the estimates may be Newton's
};

void Fitter::lane(int32_t lane_index, const double* beta, bool want_cross, bool observed,
                  Pass* out) const {
  const int64_t size = static_cast<int64_t>(order_) * (order_ + 1) / 2;
  if (want_cross) {
    out->cross.assign(size, 0.0);
  }
  std::vector<int32_t> index(p_ + 1);
  std::vector<double> value(p_ + 1);
  double* a = want_cross ? out->cross.data() : nullptr;
  for (int64_t block = lane_index; block * kBlockRows < in_.rows; block += kLanes) {
    const int64_t end = std::min(in_.rows, (block + 1) * kBlockRows);
    for (int64_t i = block * kBlockRows; i < end; ++i) {
      if (!used(i)) {
        continue;
      }
      const double y = response(i);
      const double w = weight(i);
      const double f = frequency(i);
      const double off = offset(i);
      const int32_t nz = in_.design(i, index.data(), value.data());
      double eta;
      double mu;
      if (beta != nullptr) {
        eta = off;
        for (int32_t k = 0; k < nz; ++k) {
          eta += value[k] * beta[index[k]];
        }
        mu = mean_of(eta);
      } else {
        mu = start_mean(in_.distribution, y, w);
        eta = link_apply(link_, mu, 0.0, kLinkTol);
        if (!std::isfinite(eta)) {
          out->valid = false;
          continue;
        }
      }
      out->observations += f;
      out->sum_weight += w * f;
      if (!mean_valid(in_.distribution, mu)) {
        out->valid = false;
        continue;
      }
      if (in_.distribution == kDistBinomial && (mu <= kProbEps || mu >= 1.0 - kProbEps)) {
        out->at_bound = true;
      }
      const double var = variance(in_.distribution, mu);
      out->deviance += w * f * unit_deviance(in_.distribution, y, mu);
      out->pearson += w * f * (y - mu) * (y - mu) / var;
      if (!want_cross) {
        continue;
      }
      double ww;
      double z;
      double wz = kNaN;  // ww z, the factor of the working response's row
      if (identity_normal_) {
        ww = w * f;
        z = y - off;
      } else {
        double d = link_derivative(link_, mu, 0.0, kLinkTol);
        if (decreasing_link(link_)) {
          d = -d;
        }
        if (!std::isfinite(d) || d == 0.0) {
          continue;
        }
        ww = w * f * d * d / var;
        // The working response of the design's part of the predictor.
        z = eta - off + (y - mu) / d;
        if (observed) {
          // The observed information's weight, which may be negative or 0
          // for a row (a Poisson count of 0 under the identity link): the
          // working response's row takes ww (eta - offset) plus the row's
          // score w f (y - mu) d / V directly, so that every row's score
          // counts.
          const double h = second_derivative(link_, mu, eta) / var -
                           d * d * variance_derivative(in_.distribution, mu) / (var * var);
          ww -= w * f * (y - mu) * h;
          wz = ww * (eta - off) + w * f * (y - mu) * d / var;
          z = ww != 0.0 ? wz / ww : 0.0;
          if (!std::isfinite(ww) || !std::isfinite(wz) || !std::isfinite(z)) {
            continue;
          }
        }
      }
      if (!observed) {
        if (!(ww > 0) || !std::isfinite(ww)) {
          continue;
        }
        wz = ww * z;
      }
      index[nz] = p_;
      value[nz] = z;
      for (int32_t r = 0; r <= nz; ++r) {
        double* row = a + packed_index(index[r], 0);
        const double vr = r == nz ? wz : ww * value[r];
        for (int32_t c = 0; c <= r; ++c) {
          row[index[c]] += vr * value[c];
        }
      }
    }
  }
}

Pass Fitter::pass(const double* beta, bool want_cross, bool observed) const {
  std::vector<Pass> lanes(kLanes);
  const int32_t threads = std::clamp(in_.threads, 1, kLanes);
  if (threads == 1 || in_.rows < 2 * kBlockRows) {
    for (int32_t l = 0; l < kLanes; ++l) {
      lane(l, beta, want_cross, observed, &lanes[l]);
    }
  } else {
    // A thread's failure (memory that runs out) is thrown again on the
    // calling thread once all have ended.
    std::vector<std::exception_ptr> failed(static_cast<size_t>(threads));
    std::vector<std::thread> team;
    for (int32_t t = 0; t < threads; ++t) {
      team.emplace_back([&, t] {
        try {
          for (int32_t l = t; l < kLanes; l += threads) {
            lane(l, beta, want_cross, observed, &lanes[l]);
          }
        } catch (...) {
          failed[static_cast<size_t>(t)] = std::current_exception();
        }
      });
    }
    for (auto& th : team) {
      th.join();
    }
    for (const std::exception_ptr& e : failed) {
      if (e) std::rethrow_exception(e);
    }
  }
  Pass total = std::move(lanes[0]);
  for (int32_t l = 1; l < kLanes; ++l) {
    const Pass& part = lanes[l];
    if (want_cross) {
      for (size_t k = 0; k < total.cross.size(); ++k) {
        total.cross[k] += part.cross[k];
      }
    }
    total.deviance += part.deviance;
    total.pearson += part.pearson;
    total.observations += part.observations;
    total.sum_weight += part.sum_weight;
    total.valid = total.valid && part.valid;
    total.at_bound = total.at_bound || part.at_bound;
  }
  return total;
}

void Fitter::solve(const std::vector<double>& cross, std::vector<double>* beta,
                   FitResult* r) const {
  std::vector<double> a = cross;
  std::vector<double> scale(p_, 1.0);
  for (int32_t j = 0; j < p_; ++j) {
    const double d = a[packed_index(j, j)];
    if (d > 0) {
      scale[j] = 1.0 / std::sqrt(d);
    }
  }
  for (int32_t i = 0; i < order_; ++i) {
    const double si = i < p_ ? scale[i] : 1.0;
    for (int32_t j = 0; j <= i; ++j) {
      a[packed_index(i, j)] *= si * (j < p_ ? scale[j] : 1.0);
    }
  }
  std::string state(order_, '0');
  std::vector<double> work(order_);
  r->aliased.assign(p_, 1);
  r->rank = 0;
  for (int32_t k = 0; k < p_; ++k) {
    const double d = a[packed_index(k, k)];
    if (!(d > in_.singular)) {
      continue;
    }
    sweep_packed_pivot(a.data(), k, order_, state.data(), work.data(), 0.0);
    if (state[k] == '1') {
      r->aliased[k] = 0;
      ++r->rank;
    }
  }
  beta->assign(p_, 0.0);
  r->ginverse.assign(static_cast<size_t>(p_) * (p_ + 1) / 2, 0.0);
  for (int32_t i = 0; i < p_; ++i) {
    if (r->aliased[i]) {
      continue;
    }
    (*beta)[i] = a[packed_index(p_, i)] * scale[i];
    for (int32_t j = 0; j <= i; ++j) {
      if (!r->aliased[j]) {
        r->ginverse[packed_index(i, j)] = a[packed_index(i, j)] * scale[i] * scale[j];
      }
    }
  }
}

double Fitter::log_likelihood(const double* beta, const FitResult& r) const {
  const int32_t dist = in_.distribution;
  const double scale_ml = r.sum_weight > 0 ? r.deviance / r.sum_weight : kNaN;
  if (dist == kDistNormal) {
    double log_w = 0;
    for (int64_t i = 0; i < in_.rows; ++i) {
      if (used(i)) {
        log_w += frequency(i) * std::log(weight(i));
      }
    }
    return -0.5 * r.observations * (std::log(2 * M_PI * r.deviance / r.observations) + 1.0) +
           0.5 * log_w;
  }
  std::vector<int32_t> index(p_);
  std::vector<double> value(p_);
  double ll = 0;
  for (int64_t i = 0; i < in_.rows; ++i) {
    if (!used(i)) {
      continue;
    }
    const int32_t nz = in_.design(i, index.data(), value.data());
    double eta = offset(i);
    for (int32_t k = 0; k < nz; ++k) {
      eta += value[k] * beta[index[k]];
    }
    const double mu = mean_of(eta);
    const double y = response(i);
    const double w = weight(i);
    const double f = frequency(i);
    switch (dist) {
      case kDistPoisson:
        ll += w * f * ((y > 0 ? y * std::log(mu) : 0.0) - mu - log_gamma(y + 1.0));
        break;
      case kDistBinomial: {
        const double m = std::round(w);
        const double k = std::round(w * y);
        ll +=
            f * (log_gamma(m + 1) - log_gamma(k + 1) - log_gamma(m - k + 1) +
                 (k > 0 ? k * std::log(mu) : 0.0) + (m - k > 0 ? (m - k) * std::log1p(-mu) : 0.0));
        break;
      }
      case kDistGamma: {
        const double shape = 1.0 / scale_ml;
        const double theta = mu * scale_ml;
        ll += w * f *
              (-log_gamma(shape) - shape * std::log(theta) + (shape - 1) * std::log(y) - y / theta);
        break;
      }
      case kDistInverseGaussian:
        ll += -0.5 * w * f * (std::log(2 * M_PI * scale_ml) + 1.0 + 3.0 * std::log(y));
        break;
      default:
        break;
    }
  }
  return ll;
}

FitResult Fitter::run() {
  FitResult r;
  if (!link_allowed(in_.distribution, link_)) {
    r.status = FitStatus::kBadFit;
    r.message = "The link function cannot be used with this distribution.";
    return r;
  }
  std::vector<double> beta;
  Pass current = pass(nullptr, true);
  r.observations = current.observations;
  r.sum_weight = current.sum_weight;
  if (current.observations <= 0) {
    r.status = FitStatus::kNoObservations;
    r.message = "No valid observations are available for the fit.";
    return r;
  }
  if (!current.valid) {
    r.status = FitStatus::kBadFit;
    r.message = "The starting means are outside the range of the distribution.";
    return r;
  }
  bool converged = false;
  // observed: current.cross holds Newton's system (the observed information
  // at the current estimates); newton: Newton's steps are still allowed.
  bool observed = false;
  bool newton = newton_;
  double change = std::numeric_limits<double>::infinity();
  std::vector<char> fisher_aliased;
  std::vector<double> column_scale(p_, 0.0);
  // Back to Fisher scoring for good: the system at the current estimates.
  const auto leave_newton = [&]() {
    newton = false;
    observed = false;
    current = pass(beta.data(), true);
  };
  for (int32_t it = 1; it <= std::max(1, in_.max_iterations); ++it) {
    r.iterations = it;
    std::vector<double> next;
    solve(current.cross, &next, &r);
    if (observed && r.aliased != fisher_aliased) {
      leave_newton();
      solve(current.cross, &next, &r);
    }
    if (!observed) {
      fisher_aliased = r.aliased;
      // Each column's scale, 1/sqrt of the diagonal of X'WX.
      for (int32_t j = 0; j < p_; ++j) {
        const double d = current.cross[packed_index(j, j)];
        column_scale[j] = d > 0 ? 1.0 / std::sqrt(d) : 0.0;
      }
    }
    // Newton's system at the new estimates once the deviance has settled.
    const bool observed_next = newton && change < in_.converge;
    // Least squares weighs every row by its prior weight whatever the
    // estimates: the crossproducts of the first pass are those of every
    // later one, so the pass at the estimates forms only the deviance.
    Pass trial = pass(next.data(), !identity_normal_, observed_next);
    if (identity_normal_) trial.cross = current.cross;
    // Step halving while the new means leave the distribution's range.
    for (int32_t half = 0; !trial.valid && !beta.empty() && half < 30; ++half) {
      for (int32_t j = 0; j < p_; ++j) {
        next[j] = 0.5 * (next[j] + beta[j]);
      }
      trial = pass(next.data(), true, observed_next);
    }
    if (!trial.valid) {
      r.status = FitStatus::kBadFit;
      r.message = "The fitted means left the range of the distribution; the fit stopped.";
      return r;
    }
    if (observed &&
        trial.deviance - current.deviance > in_.converge * (std::fabs(current.deviance) + 0.1)) {
      // A Newton step that raised the deviance is not taken.
      leave_newton();
      continue;
    }
    change = std::fabs(trial.deviance - current.deviance) / (std::fabs(trial.deviance) + 0.1);
    // The estimates' change, each relative to its size plus its column's
    // scale (1/sqrt of the diagonal of X'WX): relative for an estimate that
    // stands out from its precision, on the precision's scale for one near 0.
    // The first step starts from the starting means, not from estimates.
    double step = it == 1 ? std::numeric_limits<double>::infinity() : 0.0;
    for (int32_t j = 0; it > 1 && j < p_; ++j) {
      const double size = std::fabs(next[j]) + column_scale[j];
      if (size > 0) step = std::max(step, std::fabs(next[j] - beta[j]) / size);
    }
    beta = std::move(next);
    current = std::move(trial);
    observed = observed_next;
    if (identity_normal_ || (change < in_.converge && step < in_.converge_parameters)) {
      converged = true;
      break;
    }
  }
  // The covariance takes the expected information: Fisher's weights.
  if (observed) current = pass(beta.data(), true);
  // The inverse at the final estimates (the last pass's weights).
  r.xpx.assign(static_cast<size_t>(p_) * (p_ + 1) / 2, 0.0);
  for (int32_t i = 0; i < p_; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      r.xpx[packed_index(i, j)] = current.cross[packed_index(i, j)];
    }
  }
  std::vector<double> unused;
  solve(current.cross, &unused, &r);
  r.estimate = beta;
  r.iterative = !identity_normal_;
  r.converged = converged;
  r.deviance = current.deviance;
  r.pearson = current.pearson;
  r.df_error = r.observations - r.rank;
  switch (in_.distribution) {
    case kDistPoisson:
    case kDistBinomial:
      r.dispersion = 1.0;
      break;
    case kDistNormal:
      r.dispersion = r.df_error > 0 ? r.deviance / r.df_error : kNaN;
      r.dispersion_estimated = true;
      break;
    default:
      r.dispersion = r.df_error > 0 ? r.pearson / r.df_error : kNaN;
      r.dispersion_estimated = true;
      break;
  }
  r.std_error.assign(p_, kNaN);
  r.covariance.assign(r.ginverse.size(), 0.0);
  for (int32_t i = 0; i < p_; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      r.covariance[packed_index(i, j)] = r.dispersion * r.ginverse[packed_index(i, j)];
    }
    if (!r.aliased[i]) {
      r.std_error[i] = std::sqrt(r.covariance[packed_index(i, i)]);
    }
  }
  r.log_likelihood = log_likelihood(beta.data(), r);
  if (current.at_bound) {
    r.status = FitStatus::kSeparated;
    r.message =
        "Fitted probabilities of 0 or 1 occurred: the data may be separated and the estimates "
        "may not exist.";
  } else if (!converged) {
    r.status = FitStatus::kNotConverged;
    r.message = "The iteration did not converge within the iteration limit.";
  }
  return r;
}

}  // namespace

double fit_peak_bytes(int32_t columns) {
  // The lanes' matrices, the sum of the lanes, the working copy of the
  // sweep, the generalized inverse, X'WX and the covariance.
  constexpr double kCopies = kLanes + 5;
  const double order = static_cast<double>(columns) + 1;
  return kCopies * order * (order + 1) / 2 * sizeof(double);
}

uint32_t canonical_link(int32_t distribution) {
  switch (distribution) {
    case kDistNormal:
      return kLinkIdentity;
    case kDistPoisson:
      return kLinkLog;
    case kDistBinomial:
      return kLinkLogit;
    case kDistGamma:
      return kLinkReciprocal;
    case kDistInverseGaussian:
      return kLinkPowerMinusTwo;
    default:
      return 0;
  }
}

bool link_allowed(int32_t distribution, uint32_t link) {
  switch (distribution) {
    case kDistNormal:
      return link == kLinkIdentity || link == kLinkLog;
    case kDistPoisson:
      return link == kLinkLog || link == kLinkIdentity;
    case kDistBinomial:
      return is_binary_link(link);
    case kDistGamma:
    case kDistInverseGaussian:
      return link == kLinkReciprocal || link == kLinkLog || link == kLinkPowerMinusTwo ||
             link == kLinkIdentity;
    default:
      return false;
  }
}

FitResult fit_model(const FitInput& in) {
  Fitter fitter(in);
  return fitter.run();
}

}  // namespace korvel
