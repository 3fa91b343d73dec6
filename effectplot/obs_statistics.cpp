/*
 * Computes the residual, leverage, confidence limits and influence statistics of one observation
 * from its fit, without refitting the model. The caller stores the inputs in groups through
 * obs_stats_set_input and then calls obs_stats_compute, both working on the same ObsStatistics.
 * The request bits have to be closed before that, as many results are built from others. The
 * computation goes from the simple results to those with the observation deleted and returns when
 * a needed input is absent, which leaves the remaining results missing.
 */
#include "effectplot/obs_statistics.h"

#include <cmath>

#include "host/missing.h"
#include "numeric/exp_pow.h"
#include "numeric/t_f_chisq.h"

namespace {

constexpr double kLeverageRoom = 1e-12;  // 1 - h at or below this counts as h = 1
constexpr double kDeletedVarianceFloor = 1.110223024625157e-14;

// The 18 results, residual to rstudent_p.
constexpr double ObsStatistics::*kResults[] = {
    &ObsStatistics::residual, &ObsStatistics::leverage,   &ObsStatistics::one_minus_h,
    &ObsStatistics::stdp,     &ObsStatistics::lclm,       &ObsStatistics::uclm,
    &ObsStatistics::stdi,     &ObsStatistics::lcl,        &ObsStatistics::ucl,
    &ObsStatistics::press,    &ObsStatistics::cooksd,     &ObsStatistics::stdr,
    &ObsStatistics::student,  &ObsStatistics::spare_stat, &ObsStatistics::rstudent,
    &ObsStatistics::dffits,   &ObsStatistics::covratio,   &ObsStatistics::rstudent_p};

bool absent(double x) { return missing::is_missing(x); }

// A result as stored: a value that did not come out as a number (an input
// that was missing or out of range reached it) is ".".
double result(double x) { return std::isfinite(x) ? x : missing::ordinary(); }

}  // namespace

// The meaning of a, b and c depends on the mode; closing the requests ignores them.
void obs_stats_set_input(int32_t mode, ObsStatistics* s, double a, double b, double c) {
  switch (mode) {
    // Adds the requests that the requested results depend on. The steps run once, in this order,
    // so a bit added by one step is seen by the later ones but not by the earlier ones.
    case kObsCloseRequests: {
      uint8_t r1 = s->request;
      uint8_t r2 = s->request2;
      const uint8_t r3 = s->request3;
      r1 |= 0xc0;
      if ((r1 & (kObsMean2 | kObsMean10 | kObsMean)) != 0) {
        r1 |= 0x32;
        r2 |= kObsLeverage;
      }
      if ((r2 & kObsPrediction80) != 0 || (r1 & (kObsPrediction | kObsPrediction4)) != 0) {
        r1 |= 0x0c;
        r2 |= 0x90;
      }
      if ((r2 & 0x68) != 0 || (r1 & kObsResidualGroup) != 0) {
        r1 |= kObsResidualGroup;
        r2 |= 0x78;
      }
      if ((r2 & (kObsDeletion2 | kObsRstudent)) != 0 || (r3 & kObsRstudentP) != 0) {
        r2 |= 0x16;
      }
      if ((r2 & kObsCovratio) != 0) {
        r2 |= kObsLeverage;
      }
      s->request = r1;
      s->request2 = r2;
      break;
    }
    case kObsInputModel:
      s->t_value = a;
      s->df_error = b;
      s->rank = c;
      break;
    case kObsInputPoint:
      s->xvx = a;
      s->weight = b;
      // A value of 0 or less is stored as missing, so obs_stats_compute needs just one test to
      // tell whether the observation took part in the fit.
      s->in_fit = !absent(c) && c <= 0 ? missing::ordinary() : c;
      break;
    case kObsInputPrediction:
      s->observed = a;
      s->predicted = b;
      s->mse = c;
      break;
    default:
      break;
  }
}

void obs_stats_compute(ObsStatistics* s) {
  const double dot = missing::ordinary();
  // Clears old results first, since the early returns below skip whatever they don't reach.
  for (double ObsStatistics::*field : kResults) {
    s->*field = dot;
  }
  const double y = s->observed;
  const double yhat = s->predicted;
  const double w = s->weight;
  const double s2 = s->mse;
  const double v = s->xvx;
  const double t = s->t_value;
  const double df = s->df_error;
  const double p = s->rank;
  const bool fitted = !absent(s->in_fit);

  if (absent(yhat)) return;
  if (!absent(y)) s->residual = result(y - yhat);
  const double r = s->residual;
  if ((s->request2 & kObsLeverage) == 0) return;

  if (!absent(w) && w >= 0 && !absent(v)) {
    s->leverage = result(v * w);
    s->one_minus_h = result(1 - s->leverage);
  }
  const double h = s->leverage;
  const double omh = s->one_minus_h;

  if (!absent(s2) && s2 >= 0 && !absent(v) && v >= 0) {
    if ((s->request & kObsMean) != 0) {
      s->stdp = result(std::sqrt(v * s2));
      if (!absent(t)) {
        s->lclm = result(yhat - s->stdp * t);
        s->uclm = result(yhat + s->stdp * t);
      }
    }
    if (absent(w) || w <= 0) return;
    if ((s->request & kObsPrediction) != 0) {
      s->stdi = result(std::sqrt((h + 1) * s2 / w));
      if (!absent(t)) {
        s->lcl = result(yhat - s->stdi * t);
        s->ucl = result(yhat + s->stdi * t);
      }
    }
    if (absent(y)) return;
  }

  // Guards the divisions by 1 - h below. A missing leverage also means no room.
  const bool room = !absent(omh) && omh > kLeverageRoom;
  if ((s->request & kObsResidualGroup) != 0) {
    if (!absent(y) && fitted && room && !absent(w) && w > 0) {
      // Residual with the observation left out of the fit: r = 2 and h = 0.2 give 2 / 0.8 = 2.5.
      s->press = result(r / omh);
    }
    if (absent(s2) || s2 <= 0) return;
    // For an observation outside the fit the prediction variance adds to its own; for one in the
    // fit it is subtracted. With w = 1, h = 0.2 and s2 = 4 the variances are 4.8 and 3.2.
    if (!fitted) {
      s->stdr = result(std::sqrt((1 / w + h) * s2));
    } else if (room) {
      s->stdr = result(std::sqrt(s2 * omh / w));
    }
    if (!absent(y) && fitted && room) {
      // Uses the press value from above, so it has to stay after it.
      s->cooksd = result(w * h * s->press * s->press / (p * s2));
    }
    if (!absent(y) && !absent(s->stdr)) {
      s->student = result(r / s->stdr);
    }
  }

  // df must exceed 1, because the deleted variance is divided by df - 1.
  if (!room || absent(df) || df <= 1) return;
  if ((s->request2 & (kObsCovratio | kObsRstudent)) == 0 && (s->request3 & kObsRstudentP) == 0) {
    return;
  }
  if (absent(w) || w <= 0) return;
  // Error variance without this observation. With s2 = 4, df = 10, r = 2, w = 1 and h = 0.2 it is
  // (40 - 5) / 9 = 3.89.
  const double s2i = (s2 * df - w * r * r / omh) / (df - 1);
  if (!(s2i >= kDeletedVarianceFloor)) return;  // also stops on a missing input
  if ((s->request2 & kObsRstudent) != 0 && fitted) {
    s->rstudent = result(r * std::sqrt(w / (omh * s2i)));
    s->dffits = result(std::sqrt(h / omh) * s->rstudent);
  }
  if ((s->request3 & kObsRstudentP) != 0 && !absent(s->rstudent)) {
    const double prob =
        prob_t_two_sided(s->rstudent * s->rstudent, static_cast<int32_t>(std::trunc(df)) - 1);
    // A negative probability is stored as missing.
    s->rstudent_p = prob < 0 ? dot : prob;
  }
  if ((s->request2 & kObsCovratio) != 0 && fitted) {
    s->covratio = result(pow_checked(s2i / s2, p) / omh);
  }
}
