/*
 * Computes percentiles, the mode and confidence limits from a linked list of distinct values with
 * frequencies or weights. valueListPercentiles makes one forward pass, keeping a running count or
 * weight while it links the nodes backwards and tallies the mode. Because the pass cannot go back,
 * the fractions must be visited in ascending order and the list must hold at least one node.
 * Normal-theory limits are filled in during the pass; distribution-free limits follow it, with
 * percentileRankInterval choosing ranks from binomial probabilities and observation_at turning
 * them into values.
 */
#include "posterior/value_list_percentiles.h"

#include <algorithm>
#include <cmath>

#include "host/missing.h"
#include "numeric/beta_gamma.h"
#include "numeric/noncentral_t.h"
#include "numeric/normal.h"
#include "posterior/percentile_definitions.h"

namespace {

// Slack for ranks and cumulative counts held as doubles; kOneLess is 1 minus this slack, used to
// test for rank 1.
constexpr double kFuzz = 1.110223024625157e-13;
constexpr double kOneLess = 0.999999999999889;

double dot() { return missing::ordinary(); }

// P(B <= k) for B binomial(n, p): I_{1-p}(n - k, k + 1); 0 below 0, 1 from n.
bool binomial_cdf(double k, double n, double p, double* out) {
  if (k < 0.0) {
    *out = 0.0;
    return true;
  }
  if (k >= n) {
    *out = 1.0;
    return true;
  }
  double log_term = 0.0;
  // The two guards above leave both beta parameters positive here.
  return incomplete_beta(1.0 - p, n - k, k + 1.0, out, &log_term) == 0;
}

struct Interval {
  double lower = 0, upper = 0, coverage = 0;
};

// Coverage F(u - 1) - F(l - 1) of the interval between ranks l and u.
bool coverage_of(double l, double u, double n, double p, double* c) {
  // The p-quantile lies between the two order statistics when l to u - 1 observations fall below
  // it. For n = 5, p = 0.5, l = 1, u = 5 this gives 31/32 - 1/32 = 0.9375.
  double fu = 0.0;
  double fl = 0.0;
  if (!binomial_cdf(u - 1.0, n, p, &fu) || !binomial_cdf(l - 1.0, n, p, &fl)) {
    return false;
  }
  *c = fu - fl;
  return true;
}

// The noncentral t quantile, by the plain routine or else by the request.
bool nct_quantile(double P, double df, double delta, double* q) {
  if (prob_nct_quantile(P, df, delta, q) == 0 && !missing::is_missing(*q)) {
    return true;
  }
  NoncentralTRequest r{};
  r.flags = 4;
  r.df = df;
  r.delta = delta;
  r.p = P;
  r.tolerance = 1e-14;
  if (prob_nct_eval(&r) != 0 || missing::is_missing(r.x)) {
    return false;
  }
  *q = r.x;
  return true;
}

void mode_start(PercentileLimitRequest* r, const ValueListNode* node) {
  r->distinct_count = 1;
  r->max_frequency = node->frequency;
  r->mode_count = 1;
  r->mode = node->value;
}

void mode_add(PercentileLimitRequest* r, const ValueListNode* node) {
  r->distinct_count += 1;
  // The strict comparison keeps the earliest value on a tie: frequencies 2, 3, 3 give the second
  // value as mode and a mode_count of 2.
  if (node->frequency > r->max_frequency) {
    r->max_frequency = node->frequency;
    r->mode = node->value;
    r->mode_count = 1;
  } else if (node->frequency == r->max_frequency) {
    r->mode_count += 1;
  }
}

void mode_finish(PercentileLimitRequest* r) {
  // When no value repeats there is no mode, but a list with a single observation keeps its value.
  if (r->max_frequency == 1 && r->distinct_count > 1) {
    r->mode_count = 0;
    r->mode = dot();
  }
}

// The observation at 1-based rank within the list; "." beyond its end.
double observation_at(const ValueListNode* head, double rank) {
  double cum = 0.0;
  for (const ValueListNode* node = head; node != nullptr; node = node->next) {
    cum += node->frequency;
    // With frequencies 2 and 3, rank 2 finds the first value and rank 3 the second.
    if (rank <= cum + kFuzz) {
      return node->value;
    }
  }
  return dot();
}

void normal_limits(const ValueListSummary* s, PercentileLimitRequest* r, double t, int32_t slot) {
  const double n = s->count;
  const double df = n - 1.0;
  const double root = std::sqrt(n);
  const int32_t kind = r->normal_limit_kind;
  // Two-sided limits split alpha between the tails; kinds 1 and 2 spend it all on one side.
  const double F = kind == 3 ? r->normal_alpha / 2.0 : r->normal_alpha;
  const bool low_half = t < 0.5;
  // Percentiles below the median are handled by reflection: delta uses 1 - t, the tail
  // probabilities swap, and the term is subtracted from the mean. A limit whose quantile fails
  // leaves its slot untouched.
  const double delta = low_half ? root * prob_normal_quantile(1.0 - t)
                                : (t == 0.5 ? 0.0 : root * prob_normal_quantile(t));
  double q = 0.0;
  if (kind == 1 || kind == 3) {
    if (nct_quantile(low_half ? 1.0 - F : F, df, delta, &q)) {
      r->normal_lower[slot] =
          low_half ? s->mean - (q / root) * s->std_dev : s->mean + (q / root) * s->std_dev;
    }
  }
  if (kind == 2 || kind == 3) {
    if (nct_quantile(low_half ? F : 1.0 - F, df, delta, &q)) {
      r->normal_upper[slot] =
          low_half ? s->mean - (q / root) * s->std_dev : s->mean + (q / root) * s->std_dev;
    }
  }
}

}  // namespace

// Kind 1 grows a symmetric interval, 2 pins one end at an extreme rank, 3 gives a lower limit and
// 4 an upper one. Returns 0 when the target coverage is reached, 1 when it is not, 2 for bad
// arguments or no positive coverage, and 3 when a binomial probability fails. The outputs stay
// missing unless an interval is returned.
int32_t percentileRankInterval(int32_t kind, double n, double alpha, double p, double* lower,
                               double* upper, double* coverage) {
  *lower = *upper = *coverage = dot();
  if (kind < 1 || kind > 4 || !(n >= 2.0) || !(alpha > 0.0) || alpha > 0.5 || !(p > 0.0) ||
      !(p < 1.0)) {
    return 2;
  }
  const double target = 1.0 - alpha;
  // The slack stops a whole product from being floored one too low: 100 * 0.29 is stored just
  // under 29 but still gives d = 29.
  const double d = std::floor(n * p + kFuzz);
  const double f = n * p - d;
  double L0, U0;
  if (f <= kFuzz) {
    L0 = d;
    U0 = d + 1.0;
  } else if (std::fabs(f - 0.5) <= kFuzz) {
    // With n = 9 and p = 0.5, n * p is 4.5 and both ends start at rank 5, the sample median.
    if (kind == 1) {
      L0 = U0 = d + 1.0;
    } else {
      L0 = std::min(d + 1.0, n - 1.0);
      U0 = std::max(2.0, d + 1.0);
    }
  } else if (f < 0.5) {
    if (kind == 1) {
      L0 = d;
      U0 = d + 1.0;
    } else {
      L0 = std::max(1.0, d);
      U0 = L0 + 1.0;
    }
  } else {
    if (kind == 1) {
      L0 = d + 1.0;
      U0 = d + 2.0;
    } else {
      L0 = std::min(n - 1.0, d + 1.0);
      U0 = L0 + 1.0;
    }
  }
  auto result = [&](double l, double u, double c, int32_t code) {
    *lower = l;
    *upper = u;
    *coverage = c;
    return code;
  };
  double c = 0.0;
  double fk = 0.0;
  if (kind == 3) {
    // Coverage of ranks l to n is 1 - F(l - 1), and l moves down until it suffices. For n = 10, p
    // = 0.5, alpha = 0.05 the search starts at l = 6 and stops at l = 2 with 0.989.
    const double S = std::min(L0 + 1.0, n);
    for (double r = 0.0;; r += 1.0) {
      const double k = S - 1.0 - r;
      if (!binomial_cdf(k, n, p, &fk)) {
        return 3;
      }
      c = 1.0 - fk;
      if (c >= target) {
        return result(S - r, n, c, 0);
      }
      if (k < kOneLess) {
        return result(1.0, n, c, 1);
      }
    }
  }
  if (kind == 4) {
    // Mirror of the lower limit: coverage of ranks 1 to u is F(u - 1), and u climbs. The same
    // example starts at 5 and stops at 9.
    const double R = std::max(U0 - 1.0, 1.0);
    for (double r = 0.0;; r += 1.0) {
      if (!binomial_cdf(R - 1.0 + r, n, p, &c)) {
        return 3;
      }
      if (c >= target) {
        return result(1.0, R + r, c, 0);
      }
      if (R + 1.0 + r > n + kFuzz) {
        return result(1.0, n, c, 1);
      }
    }
  }
  if (kind == 2) {
    // The pinned end is the one nearer the percentile, so only the other end has room to grow.
    if (p > 0.5) {
      for (double r = 0.0;; r += 1.0) {
        if (!coverage_of(L0 - r, n, n, p, &c)) {
          return 3;
        }
        if (c >= target) {
          return result(L0 - r, n, c, 0);
        }
        if (!(L0 - 1.0 - r >= kOneLess)) {
          return result(1.0, n, c, 1);
        }
      }
    }
    for (double r = 0.0;; r += 1.0) {
      if (!coverage_of(1.0, U0 + r, n, p, &c)) {
        return 3;
      }
      if (c >= target) {
        return result(1.0, U0 + r, c, 0);
      }
      if (!(U0 + 1.0 + r <= n + kFuzz)) {
        return result(1.0, n, c, 1);
      }
    }
  }
  // Kind 1: symmetric growth with one-sided extensions.
  if (L0 < 1.0 || U0 > n) {
    return 1;
  }
  for (double v = 0.0;; v += 1.0) {
    Interval cand[3];
    // The base interval always fits, because the loop goes on only when both one-step extensions
    // fitted in the previous round.
    bool formed[3] = {true, U0 + 1.0 + v <= n + kFuzz, L0 - 1.0 - v >= kOneLess};
    cand[0] = {L0 - v, U0 + v, 0.0};
    cand[1] = {L0 - v, U0 + 1.0 + v, 0.0};
    cand[2] = {L0 - 1.0 - v, U0 + v, 0.0};
    for (int i = 0; i < 3; ++i) {
      if (formed[i] && !coverage_of(cand[i].lower, cand[i].upper, n, p, &cand[i].coverage)) {
        return 3;
      }
    }
    int chosen = -1;
    // Takes the smallest coverage that meets the target, preferring the earlier candidate on a
    // near tie. For n = 10, p = 0.5, alpha = 0.05 the search settles on ranks 2 and 9, with 0.979.
    for (int i = 0; i < 3; ++i) {
      if (formed[i] && cand[i].coverage >= target &&
          (chosen < 0 || cand[i].coverage < cand[chosen].coverage - kFuzz)) {
        chosen = i;
      }
    }
    if (chosen >= 0) {
      return result(cand[chosen].lower, cand[chosen].upper, cand[chosen].coverage, 0);
    }
    if (formed[1] && formed[2]) {
      continue;
    }
    // One side has run out of ranks, so growth stops here and the candidate with the largest
    // coverage is returned as falling short.
    int widest = -1;
    for (int i = 0; i < 3; ++i) {
      if (formed[i] && cand[i].coverage > 0.0 &&
          (widest < 0 || cand[i].coverage > cand[widest].coverage)) {
        widest = i;
      }
    }
    if (widest < 0) {
      return 2;
    }
    return result(cand[widest].lower, cand[widest].upper, cand[widest].coverage, 1);
  }
}

int32_t valueListPercentiles(int32_t definition, const ValueListSummary* s, ValueListNode* first,
                             PercentileLimitRequest* r) {
  ValueListNode* node = first;
  node->previous = nullptr;
  const bool want_mode = r->want_mode != 0;
  if (want_mode) {
    mode_start(r, node);
  }
  auto step = [&]() {
    ValueListNode* next = node->next;
    next->previous = node;
    node = next;
    if (want_mode) {
      mode_add(r, node);
    }
  };
  // Walks the rest of the list so that every node has its previous link and is in the mode tally;
  // last_node is set only here.
  auto finish_mode = [&]() {
    while (node->next != nullptr) {
      step();
    }
    r->last_node = node;
    mode_finish(r);
  };
  const double n = s->count;
  if (definition == 6) {
    const double W = s->total_weight;
    if (missing::is_missing(W)) {
      if (want_mode) {
        finish_mode();
      }
      return 0;
    }
    const double eps = std::min(1e-6, kFuzz * W);
    double D = *node->weight;
    bool past_end = false;
    for (int32_t k = 0; k < r->count; ++k) {
      const int32_t slot = r->order != nullptr ? r->order[k] : k;
      if (past_end) {
        r->values[slot] = node->value;
        continue;
      }
      const double tW = r->fractions[slot] * W;
      // D is the weight up to and including node, and the walk stops once it reaches the target
      // within eps.
      while (tW - eps > D && node->next != nullptr) {
        step();
        D += *node->weight;
      }
      if (node->next != nullptr) {
        // Landing on a boundary averages with the next value of positive weight. Weights 1, 1, 2
        // with fraction 0.5 give a target of 2, so the second and third values are averaged.
        if (D <= tW + eps) {
          const ValueListNode* after = node->next;
          while (after->next != nullptr && !(*after->weight > 0.0)) {
            after = after->next;
          }
          r->values[slot] = 0.5 * (node->value + after->value);
        } else {
          r->values[slot] = node->value;
        }
      } else {
        r->values[slot] = node->value;
        past_end = tW - eps > D;
      }
    }
    if (want_mode) {
      finish_mode();
    }
    return 0;
  }
  double C = node->frequency;
  for (int32_t k = 0; k < r->count; ++k) {
    const int32_t slot = r->order != nullptr ? r->order[k] : k;
    const double t = r->fractions[slot];
    double lo = 0.0;
    double hi = 0.0;
    const double w = percentilePosition(definition, n, t, &lo, &hi);
    // lo and hi act as zero-based positions. With frequencies 2 and 3, lo = 1 and hi = 2 straddle
    // the first two nodes and blend their values by w; hi may reach no further than the next node.
    while (lo >= C && node->next != nullptr) {
      step();
      C += node->frequency;
    }
    r->values[slot] = hi < C || node->next == nullptr
                          ? node->value
                          : (1.0 - w) * node->value + w * node->next->value;
    if (r->normal_limit_kind != 0 && n > 1.0) {
      // Limits are stored in reverse: of five fractions, the first visited fills slot 4. The test
      // on n keeps the degrees of freedom positive.
      normal_limits(s, r, t, r->count - 1 - k);
    }
  }
  if (!want_mode) {
    return 0;
  }
  finish_mode();
  if (r->rank_limit_kind == 0 || !(n > 1.0)) {
    return 0;
  }
  for (int32_t k = 0; k < r->count; ++k) {
    const int32_t code = r->rank_limit_kind;
    const int32_t kind = code == 1 ? 3 : code == 2 ? 4 : 1;
    const bool look_lower = code == 1 || code == 4 || code == 5;
    const bool look_upper = code == 2 || code == 4 || code == 5;
    double lo = 0.0, up = 0.0, cov = 0.0;
    int32_t res = percentileRankInterval(kind, n, r->rank_alpha, r->fractions[k], &lo, &up, &cov);
    // Code 5 falls back to an interval pinned at one end when the symmetric one falls short or
    // cannot start.
    if (code == 5 && res == 1) {
      res = percentileRankInterval(2, n, r->rank_alpha, r->fractions[k], &lo, &up, &cov);
    }
    // An interval that falls short is still reported with its actual coverage; one with missing
    // coverage leaves its slots as they were.
    if ((res == 0 || res == 1) && !missing::is_missing(cov)) {
      const int32_t slot = r->count - 1 - k;
      r->rank_lower[slot] = lo;
      r->rank_upper[slot] = up;
      r->coverage[slot] = 100.0 * cov;
      r->rank_lower_value[slot] = look_lower ? observation_at(first, lo) : dot();
      r->rank_upper_value[slot] = look_upper ? observation_at(first, up) : dot();
    }
  }
  return 0;
}
