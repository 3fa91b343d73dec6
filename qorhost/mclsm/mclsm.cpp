// The extension "wqmclsm": the object made from a copy of the parameter
// block, its queries, prepare, the exact run (single-step and step-down) and
// destroy, and the simulated adjustment (code -5).
#define MATHLIB_STANDALONE 1
#include <Rmath.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/child_session.h"
#include "host/missing.h"
#include "qorhost/max_t_simulation.h"
#include "qorhost/mclsm/low_rank.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/mclsm/panel_quadrature.h"
#include "qorhost/mclsm/studentized_range.h"
#include "qorhost/platform_query.h"
#include "qorhost/session.h"
#include "qorhost/step_outputs.h"

namespace qor::mclsm {

namespace {

// The stated accuracy of the lattice rule's probabilities.
constexpr double kAbsEps = 1e-6;
// Severities the query reports.
constexpr int32_t kSeverityOk = 0;

bool infinite_df(double df) { return missing::is_missing(df) || !std::isfinite(df) || df > 1e300; }

int64_t packed(int64_t i) { return i * (i + 1) / 2; }
double packed_at(const double* v, int64_t i, int64_t j) {
  return i >= j ? v[packed(i) + j] : v[packed(j) + i];
}

// The object's child session: the lines the extension has to say, handed to
// the sink the engine registers when it runs the session.
struct Session {
  ChildSession base{};
  SessionLogSink* sink = nullptr;
  std::vector<std::u16string> pending;
};

int32_t session_run(ChildSession* c) {
  auto* session = reinterpret_cast<Session*>(c);
  if (session->sink != nullptr && session->sink->wide_text != nullptr) {
    for (const std::u16string& line : session->pending) {
      session->sink->wide_text(session->sink, line.data(), static_cast<int64_t>(line.size()), 1);
    }
  }
  session->pending.clear();
  return 0;
}
uint8_t session_has_output(ChildSession* c, ChildSession* /*same*/, int32_t /*flags*/) {
  return reinterpret_cast<Session*>(c)->pending.empty() ? 0 : 1;
}
int32_t session_set_sink(ChildSession* c, int32_t /*mode*/, int32_t /*zero*/, SessionLogSink* sink,
                         int32_t, int32_t, int32_t, int32_t, int32_t) {
  reinterpret_cast<Session*>(c)->sink = sink;
  return 0;
}

struct Object {
  McSimObject header{};
  Session session;
  McSimCallbacks callbacks{};
  McSimParameters copy{};
  // The family.
  Comparisons cmp;
  std::vector<double> d, se, t, df;  // per comparison
  std::vector<uint8_t> usable;
  int32_t used = 0;  // usable comparisons
  // Results.
  int32_t exact_kind = -1;
  int32_t exact_available = 0;
  int32_t severity = kSeverityOk;
  int32_t note = 0;
  double critical = missing::ordinary();
  std::vector<double> criticals;
  std::vector<double> adjusted;
  // The subsets of a step-down adjustment with its report: one row per step.
  struct {
    std::vector<double> t_obs, p_bon;
    std::vector<int32_t> step_tested, membership, step_of_row;
    // A simulated step-down's estimates per subset row.
    std::vector<double> simple, avg_cv, avg_cv2, adj_p, se_adj_p;
    McSubsetRecord record{};
  } subsets;
  bool has_subsets = false;
  // The sets the steps of a step-down adjust over (made once).
  struct StepSet {
    int32_t step;
    int32_t tested;
    std::vector<int32_t> members;
  };
  std::vector<StepSet> sets;
  bool sets_made = false;
  McComparisonResult* results = nullptr;
  // The simulation: the seed and sample size used, whether the coverage
  // took the control variate, and the summary of query 17.
  int32_t seed_used = 0;
  double samples_used = 0;
  int32_t control_variate_used = 0;
  McSimSummary summary{};
  std::vector<McSimMethodRecord> method_records;
  bool has_summary = false;
  // A line for the engine's log, through the child session.
  void say(const std::string& line) { session.pending.emplace_back(line.begin(), line.end()); }
};

Object* self(McSimObject* o) { return reinterpret_cast<Object*>(o); }

template <class T>
void put(void* destination, T value) {
  std::memcpy(destination, &value, sizeof(T));
}

int32_t query(McSimObject* o, int32_t code, void* dest, int32_t /*reserved*/) {
  Object* s = self(o);
  if (dest == nullptr) return -1;
  switch (code) {
    case kMcQueryExactKind:
      put(dest, s->exact_kind);
      break;
    case kMcQueryExactAvailable:
      put(dest, s->exact_available);
      break;
    case kMcQueryComparisonCount:
      put(dest, s->exact_kind < 0 ? 0 : s->cmp.count);
      break;
    case kMcQueryFamily:
      put(dest, s->copy.family);
      break;
    case kMcQueryLColumns:
      put(dest, s->copy.l_columns);
      break;
    case kMcQuerySides:
      put(dest, s->copy.sides);
      break;
    case kMcQuerySeed:
      put(dest, s->seed_used != 0 ? s->seed_used : s->copy.seed);
      break;
    case kMcQueryEps:
      put(dest, s->copy.eps);
      break;
    case kMcQueryAcc:
      put(dest, s->copy.acc);
      break;
    case kMcQueryNsamp:
      put(dest, s->copy.nsamp);
      break;
    case kMcQuerySamplesUsed:
      put(dest, s->samples_used);
      break;
    case kMcQueryCarried:
      put(dest, s->copy.query11_value);
      break;
    case kMcQueryControlVariate:
      put(dest, s->control_variate_used);
      break;
    case kMcQueryCriticalValues:
      put(dest, s->criticals.empty() ? static_cast<double*>(nullptr) : s->criticals.data());
      break;
    case kMcQueryCriticalValue:
      put(dest, s->critical);
      break;
    case kMcQueryAdjustedP:
      put(dest, s->adjusted.empty() ? static_cast<double*>(nullptr) : s->adjusted.data());
      break;
    case kMcQueryParameters:
      put(dest, &s->copy);
      break;
    case kMcQuerySimSummary:
      put(dest, s->has_summary ? static_cast<void*>(&s->summary) : nullptr);
      break;
    case kMcQuerySubsets:
      put(dest, s->has_subsets ? static_cast<void*>(&s->subsets.record) : nullptr);
      break;
    case kMcQuerySeverity:
      put(dest, s->severity);
      break;
    case kMcQueryNoteFlag:
      put(dest, s->note);
      break;
    default:
      return -1;
  }
  return 0;
}

void destroy(McSimObject** o) {
  if (o == nullptr || *o == nullptr) return;
  delete self(*o);
  *o = nullptr;
  mc_host().live_objects.fetch_sub(1);
}

void make_subsets(Object* s);

// The comparisons, their differences, errors, statistics and df, and the
// covariance structure (exact_kind).
uint32_t prepare(McSimObject* o) {
  Object* s = self(o);
  const McSimParameters& b = s->copy;
  const int32_t k = b.estimate_count;
  s->exact_kind = -1;
  if (k <= 0 || b.covariance == nullptr || b.estimates == nullptr ||
      method_of(b.adjust_code) == nullptr) {
    return 0;
  }
  s->cmp = family_comparisons(b.family, k, b.comparison_option, b.sides, b.anom_weights);
  const int32_t m = s->cmp.count;
  if (m <= 0) return 0;
  s->d.assign(static_cast<size_t>(m), missing::ordinary());
  s->se = s->d;
  s->t = s->d;
  s->df.assign(static_cast<size_t>(m), b.df);
  s->usable.assign(static_cast<size_t>(m), 0);
  s->used = 0;
  const Comparisons& cmp = s->cmp;
  for (int32_t r = 0; r < m; ++r) {
    double est = 0.0;
    double var = 0.0;
    bool present = true;
    const int64_t first = cmp.start[static_cast<size_t>(r)];
    const int64_t end = cmp.start[static_cast<size_t>(r) + 1];
    for (int64_t x = first; x < end; ++x) {
      const int32_t i = cmp.index[static_cast<size_t>(x)];
      const double ci = cmp.coefficient[static_cast<size_t>(x)];
      if (missing::is_missing(b.estimates[i])) present = false;
      est += ci * b.estimates[i];
      for (int64_t y = first; y < end; ++y) {
        const int32_t j = cmp.index[static_cast<size_t>(y)];
        var += ci * cmp.coefficient[static_cast<size_t>(y)] * packed_at(b.covariance, i, j);
      }
    }
    if (b.df_each != nullptr) {
      // One df per comparison, in the family's order (for a family of rows
      // one per estimate); a missing one is the common df.
      const double own = b.df_each[r];
      s->df[static_cast<size_t>(r)] = missing::is_missing(own) ? b.df : own;
    }
    if (!present || !(var > 0.0) || !std::isfinite(var)) continue;
    s->d[static_cast<size_t>(r)] = est;
    s->se[static_cast<size_t>(r)] = std::sqrt(var) * (b.scale > 0.0 ? b.scale : 1.0);
    s->t[static_cast<size_t>(r)] = est / s->se[static_cast<size_t>(r)];
    s->usable[static_cast<size_t>(r)] = 1;
    ++s->used;
  }
  // The structure of the estimates' covariance.
  bool correlated = false;
  bool equal = true;
  const double v0 = packed_at(b.covariance, 0, 0);
  for (int32_t i = 0; i < k; ++i) {
    const double vi = packed_at(b.covariance, i, i);
    if (std::fabs(vi - v0) > 1e-10 * std::fabs(v0)) equal = false;
    for (int32_t j = 0; j < i; ++j) {
      if (std::fabs(packed_at(b.covariance, i, j)) > 1e-10 * std::sqrt(std::fabs(vi * v0)))
        correlated = true;
    }
  }
  s->exact_kind = correlated ? 2 : (equal ? 0 : 1);
  if (s->used == 0) s->exact_kind = -1;
  const MethodEntry* entry = method_of(b.adjust_code);
  if (s->exact_kind >= 0 && b.stepdown_type != 0 && b.stepdown_report != 0 && entry->stepdown) {
    make_subsets(s);
  }
  return 0;
}

// The request of the max-t simulation over the usable comparisons listed in
// `which`: the estimates' covariance with the comparisons' rows on them.
MaxTRequest comparisons_request(const Object* s, const std::vector<int32_t>& which) {
  const McSimParameters& b = s->copy;
  const int32_t k = b.estimate_count;
  const Comparisons& cmp = s->cmp;
  MaxTRequest request;
  request.k = static_cast<int32_t>(which.size());
  request.estimates = k;
  request.covariance.assign(b.covariance, b.covariance + int64_t{k} * (k + 1) / 2);
  request.row_start.reserve(which.size() + 1);
  request.row_start.push_back(0);
  for (int32_t r : which) {
    for (int64_t x = cmp.start[static_cast<size_t>(r)]; x < cmp.start[static_cast<size_t>(r) + 1];
         ++x) {
      request.row_index.push_back(cmp.index[static_cast<size_t>(x)]);
      request.row_coefficient.push_back(cmp.coefficient[static_cast<size_t>(x)]);
    }
    request.row_start.push_back(static_cast<int64_t>(request.row_index.size()));
  }
  return request;
}

// The correlation of the usable comparisons listed in `which`.
std::vector<double> correlation(const Object* s, const std::vector<int32_t>& which) {
  const McSimParameters& b = s->copy;
  const Comparisons& cmp = s->cmp;
  const size_t n = which.size();
  auto covariance = [&](int32_t ra, int32_t rc) {
    double v = 0.0;
    for (int64_t x = cmp.start[static_cast<size_t>(ra)]; x < cmp.start[static_cast<size_t>(ra) + 1];
         ++x) {
      const int32_t i = cmp.index[static_cast<size_t>(x)];
      const double ci = cmp.coefficient[static_cast<size_t>(x)];
      for (int64_t y = cmp.start[static_cast<size_t>(rc)];
           y < cmp.start[static_cast<size_t>(rc) + 1]; ++y) {
        v += ci * cmp.coefficient[static_cast<size_t>(y)] *
             packed_at(b.covariance, i, cmp.index[static_cast<size_t>(y)]);
      }
    }
    return v;
  };
  std::vector<double> cov(n * n, 0.0);
  for (size_t a = 0; a < n; ++a) {
    for (size_t c = 0; c <= a; ++c) {
      const double v = covariance(which[a], which[c]);
      cov[a * n + c] = v;
      cov[c * n + a] = v;
    }
  }
  std::vector<double> corr(n * n);
  for (size_t a = 0; a < n; ++a) {
    for (size_t c = 0; c < n; ++c) {
      corr[a * n + c] = cov[a * n + c] / std::sqrt(cov[a * n + a] * cov[c * n + c]);
    }
  }
  return corr;
}

// The rank of the usable comparisons' covariance (Scheffe's r).
int32_t covariance_rank(const Object* s, const std::vector<int32_t>& which) {
  return max_t_comparison_rank(comparisons_request(s, which));
}

// One tail of t (or z) beyond x: P(T > x).
double upper_tail(double x, double df) {
  return infinite_df(df) ? pnorm(x, 0.0, 1.0, 0, 0) : pt(x, df, 0, 0);
}
double t_quantile(double p, double df) {
  return infinite_df(df) ? qnorm(p, 0.0, 1.0, 1, 0) : qt(p, df, 1, 0);
}

// GT-2's adjusted p-value of the statistic x over m comparisons: the tail of
// the studentized maximum modulus (1 - P for a one-sided x below 0, where
// nothing cancels), kept between the comparison's own p-value and
// Bonferroni's, so that a finite statistic's is never 0.
double gt2_p(int32_t m, double df, double x, bool two_sided) {
  if (!two_sided && x < 0.0) return 1.0 - smm_probability(m, df, x, false);
  const double tail = upper_tail(x, df);
  const double own = two_sided ? std::min(1.0, 2.0 * tail) : tail;
  double p = smm_tail(m, df, x, two_sided);
  if (std::isnan(p)) p = 1.0 - smm_probability(m, df, x, two_sided);
  return std::min(std::max(p, own), std::min(1.0, m * own));
}

// The statistic as the tail sees it: larger is more significant.
double oriented(Tail tail, double t) {
  switch (tail) {
    case Tail::Both:
      return std::fabs(t);
    case Tail::Upper:
      return t;
    case Tail::Lower:
      return -t;
  }
  return t;
}

// The computation of one method for a set of m comparisons sharing df:
// the adjusted p of a statistic and the critical value.
struct Method {
  const Object* s;
  Kind kind;
  double df;
  std::vector<int32_t> which;  // the comparisons of the set
  std::vector<double> corr;    // their correlation (multivariate t)
  std::shared_ptr<MvtRule> rule;
  double rule_df;  // the df the rule was made for
  // The upper tail of the studentized range of the family's estimates.
  std::shared_ptr<const StudentizedRange> range = nullptr;
  int32_t m() const { return static_cast<int32_t>(which.size()); }
  bool two_sided() const { return s->cmp.tail == Tail::Both; }
  bool studentized_range() const { return kind == Kind::FamilyDefault && s->copy.family == -1; }

  // Comparisons independent given the few factors of a covariance that is
  // diagonal plus low rank (a control's differences under covariates).
  std::shared_ptr<const LowRankFamily> low = nullptr;

  // Takes the low-rank form where the family has it.
  bool use_low_rank() {
    low = LowRankFamily::make(s->copy.covariance, s->copy.estimate_count, s->cmp, which);
    return low != nullptr;
  }

  void set_up() {
    if (studentized_range()) range = std::make_shared<StudentizedRange>(s->copy.estimate_count);
    if (kind == Kind::FamilyDefault && !studentized_range()) {
      corr = correlation(s, which);
      if (use_low_rank()) return;
      rule_df = df;
      rule = std::make_shared<MvtRule>(corr, m(), df, two_sided(), 1.0 - s->copy.alpha, kAbsEps);
    }
  }
  // The multivariate t's adjusted p-value, formed as a tail by the exact
  // forms of mvt_tail where they hold, else from the estimates
  // (estimates_tail), single-step or at a step-down's later set. The
  // factor-analytic approximation of a correlation only near the one-factor
  // form keeps its rule's 1 - P(max < x), as does a set whose estimates have
  // a singular covariance; that absolute error leaves no digits in the far
  // tail, where (the error above a hundredth of the value) Bonferroni's
  // bound stands in, which the tail nears from above as it falls. Each is
  // kept between the comparison's own p-value and Bonferroni's, so that a
  // finite statistic's is never 0.
  double multivariate_t_p(double x) const {
    const bool own_rule = rule != nullptr && rule_df == df;
    const double own = raw_p(x);
    const double bonferroni = std::min(1.0, m() * own);
    if (low != nullptr) {
      const double p = low->tail(x, df, nullptr);
      if (!std::isnan(p)) return std::min(std::max(p, own), bonferroni);
    }
    double p = own_rule ? rule->tail(x) : mvt_tail(corr, m(), df, x, two_sided());
    if (std::isnan(p) && !(own_rule && rule->approximate())) {
      p = estimates_tail(s->copy.covariance, s->cmp, which, df, x, two_sided(), nullptr);
    }
    if (std::isnan(p)) {
      double error = 0.0;
      p = 1.0 - (own_rule ? rule->probability(x, &error)
                          : mvt_probability(corr, m(), df, x, two_sided(), kAbsEps, &error));
      if (!(error <= 0.01 * p)) p = bonferroni;
    }
    return std::min(std::max(p, own), bonferroni);
  }
  double raw_p(double x) const {
    const double tail = upper_tail(x, df);
    return two_sided() ? std::min(1.0, 2.0 * tail) : tail;
  }
  double adjusted_p(double x) const {
    const int32_t n = m();
    switch (kind) {
      case Kind::Bonferroni:
        return std::min(1.0, n * raw_p(x));
      case Kind::Sidak:
        return -std::expm1(n * std::log1p(-raw_p(x)));
      case Kind::Scheffe: {
        const int32_t r = covariance_rank(s, which);
        const double f = x * x / r;
        return infinite_df(df) ? pchisq(x * x, r, 0, 0) : pf(f, r, df, 0, 0);
      }
      case Kind::Gt2:
        return gt2_p(n, df, x, two_sided());
      case Kind::FamilyDefault:
        if (studentized_range()) {
          const double q = std::fabs(x) * M_SQRT2;
          const double nu = infinite_df(df) ? HUGE_VAL : df;
          return range != nullptr ? range->upper(q, nu)
                                  : studentized_range_upper(q, s->copy.estimate_count, nu);
        }
        return multivariate_t_p(x);
      case Kind::Unadjusted:
      case Kind::Simulation:
        return raw_p(x);
    }
    return missing::ordinary();
  }
  double critical() const {
    const double a = s->copy.alpha;
    const int32_t n = m();
    const double side = two_sided() ? 2.0 : 1.0;
    switch (kind) {
      case Kind::Bonferroni:
        return t_quantile(1.0 - a / (side * n), df);
      case Kind::Sidak:
        return t_quantile(1.0 - (1.0 - std::pow(1.0 - a, 1.0 / n)) / side, df);
      case Kind::Scheffe: {
        const int32_t r = covariance_rank(s, which);
        return infinite_df(df) ? std::sqrt(qchisq(1.0 - a, r, 1, 0))
                               : std::sqrt(r * qf(1.0 - a, r, df, 1, 0));
      }
      case Kind::Gt2:
        return smm_quantile(n, df, 1.0 - a, two_sided());
      case Kind::FamilyDefault:
        if (studentized_range()) {
          return qtukey(1.0 - a, 1.0, s->copy.estimate_count, infinite_df(df) ? 1e10 : df, 1, 0) /
                 M_SQRT2;
        }
        if (low != nullptr) {
          const double c = low->quantile(1.0 - a, df, nullptr);
          if (!std::isnan(c)) return c;
        }
        if (rule != nullptr && rule_df == df) return rule->quantile(1.0 - a, nullptr);
        return mvt_quantile(corr, n, df, 1.0 - a, two_sided(), kAbsEps, nullptr);
      case Kind::Unadjusted:
      case Kind::Simulation:
        return t_quantile(1.0 - a / side, df);
    }
    return missing::ordinary();
  }
};

std::vector<int32_t> usable_list(const Object* s) {
  std::vector<int32_t> w;
  for (int32_t r = 0; r < s->cmp.count; ++r) {
    if (s->usable[static_cast<size_t>(r)] != 0) w.push_back(r);
  }
  return w;
}

// Fills the result record r from the critical value.
void fill_record(Object* s, int32_t r, double c) {
  if (s->results == nullptr) return;
  double* e = s->results[r].element;
  const double dot = missing::ordinary();
  const bool ok = s->usable[static_cast<size_t>(r)] != 0 && !missing::is_missing(c);
  e[0] = s->d[static_cast<size_t>(r)];
  e[2] = s->se[static_cast<size_t>(r)];
  e[3] = s->t[static_cast<size_t>(r)];
  e[5] = c;
  e[6] = s->adjusted.empty() ? dot : s->adjusted[static_cast<size_t>(r)];
  e[8] = s->df[static_cast<size_t>(r)];
  e[1] = ok ? e[0] - c * e[2] : dot;
  e[4] = ok ? e[0] + c * e[2] : dot;
  if (s->cmp.tail == Tail::Upper) e[4] = missing::overflow();
  if (s->cmp.tail == Tail::Lower) e[1] = missing::negative_overflow();
}

// Fills every result record from its critical value (one per comparison
// with df per comparison).
void fill_records(Object* s) {
  const bool per_df = s->copy.df_each != nullptr;
  for (int32_t r = 0; r < s->cmp.count; ++r) {
    fill_record(s, r, per_df ? s->criticals[static_cast<size_t>(r)] : s->critical);
  }
}

// The single-step critical value of the method over all usable
// comparisons (one per comparison with df per comparison), and with
// with_p the single-step adjusted p-values; the records get their limits.
void single_step(Object* s, Kind kind, bool with_p) {
  const int32_t m = s->cmp.count;
  const std::vector<int32_t> which = usable_list(s);
  if (with_p) s->adjusted.assign(static_cast<size_t>(m), missing::ordinary());
  const bool per_df = s->copy.df_each != nullptr;
  if (per_df) s->criticals.assign(static_cast<size_t>(m), missing::ordinary());
  Method common{s, kind, s->copy.df, which, {}, nullptr, 0.0};
  common.set_up();
  if (!per_df) s->critical = common.critical();
  for (int32_t r : which) {
    const double x = oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]);
    if (!per_df) {
      if (with_p) s->adjusted[static_cast<size_t>(r)] = common.adjusted_p(x);
      continue;
    }
    Method own = common;
    own.df = s->df[static_cast<size_t>(r)];
    s->criticals[static_cast<size_t>(r)] = own.critical();
    if (with_p) s->adjusted[static_cast<size_t>(r)] = own.adjusted_p(x);
  }
  fill_records(s);
}

void run_single_step(Object* s, Kind kind) { single_step(s, kind, true); }

// The span of a set of rows, kept as an orthonormal basis: a row lies in it
// when what is left of the row after its projection onto the basis is below
// 1e-9 of the row's length.
class OrthonormalSpan {
 public:
  explicit OrthonormalSpan(size_t width) : width_(width), left_(width) {}
  size_t rank() const { return rank_; }
  const double* basis_row(size_t b) const { return &basis_[b * width_]; }
  void clear() { rank_ = 0; }
  bool contains(const double* x) {
    std::copy(x, x + width_, left_.begin());
    // Projected twice: the second pass takes off what rounding left.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t b = 0; b < rank_; ++b) {
        const double* q = basis_row(b);
        const double along = std::inner_product(q, q + width_, left_.begin(), 0.0);
        for (size_t c = 0; c < width_; ++c) left_[c] -= along * q[c];
      }
    }
    const double length = std::inner_product(x, x + width_, x, 0.0);
    const double rest = std::inner_product(left_.begin(), left_.end(), left_.begin(), 0.0);
    return rest <= 1e-18 * length;
  }
  // Adds x to the span unless it lies in it already.
  void add(const double* x) {
    if (contains(x)) return;
    const double norm =
        std::sqrt(std::inner_product(left_.begin(), left_.end(), left_.begin(), 0.0));
    if (basis_.size() < (rank_ + 1) * width_) basis_.resize((rank_ + 1) * width_);
    for (size_t c = 0; c < width_; ++c) basis_[rank_ * width_ + c] = left_[c] / norm;
    ++rank_;
  }

 private:
  size_t width_;
  size_t rank_ = 0;
  std::vector<double> basis_;
  std::vector<double> left_;
};

// The number of subsets the searches of the logical constraints examine per
// second of their bound (stepdown_int2): the bound is counted in subsets, not
// read from a clock, so where a search stops, and with it every adjusted
// p-value, depends on the program alone, never on the machine's speed, its
// load or the build.
constexpr int64_t kSubsetsPerSecond = 100000;

// The logical constraints of the comparisons (type 2 step-down): the
// largest number of hypotheses that can be true together while the rejected
// ones are false. A set of true hypotheses holds every comparison in the span
// of its rows; the subsets of the remaining comparisons are searched within
// the bound (stepdown_int2 seconds at kSubsetsPerSecond, shared by the
// steps); past it, or with more than 20 remaining, the count of the
// remaining ones (Holm's) is used.
struct Constraints {
  // Per comparison, its row in the coordinates of an orthonormal basis of
  // the span of every comparison's row on the parameters (width of them).
  std::vector<double> rows;
  size_t width = 0;
  // The subsets the searches may still examine.
  mutable int64_t subsets_left = 0;
  int32_t seconds = 60;
  // The span of the subset examined.
  mutable OrthonormalSpan span{0};
  // Whether some step counted the remaining comparisons instead of searching.
  mutable bool cut = false;

  Constraints(const Object* s) {
    const McSimParameters& b = s->copy;
    const int32_t k = b.estimate_count;
    std::vector<std::vector<double>> on_parameters;
    for (int32_t r = 0; r < s->cmp.count; ++r) {
      std::vector<double> c = s->cmp.dense_row(r, k);
      if (b.l_rows != nullptr && b.l_columns > 0) {
        std::vector<double> row(static_cast<size_t>(b.l_columns), 0.0);
        for (int32_t i = 0; i < k; ++i) {
          if (c[static_cast<size_t>(i)] == 0.0) continue;
          for (int32_t x = 0; x < b.l_columns; ++x)
            row[static_cast<size_t>(x)] +=
                c[static_cast<size_t>(i)] * b.l_rows[static_cast<size_t>(i) * b.l_columns + x];
        }
        on_parameters.push_back(std::move(row));
      } else {
        on_parameters.push_back(std::move(c));
      }
    }
    const size_t columns = on_parameters.empty() ? 0 : on_parameters.front().size();
    OrthonormalSpan all(columns);
    for (const std::vector<double>& row : on_parameters) all.add(row.data());
    width = all.rank();
    for (const std::vector<double>& row : on_parameters) {
      for (size_t q = 0; q < width; ++q) {
        const double* basis = all.basis_row(q);
        rows.push_back(std::inner_product(basis, basis + columns, row.begin(), 0.0));
      }
    }
    span = OrthonormalSpan(width);
    seconds = b.stepdown_int2 > 0 ? b.stepdown_int2 : 60;
    subsets_left = static_cast<int64_t>(seconds) * kSubsetsPerSecond;
  }
  const double* row(int32_t r) const { return rows.data() + static_cast<size_t>(r) * width; }
  // Takes one subset off the bound; false when none is left.
  bool take_subset() const {
    // A test's stand-in for a slow machine: a stall that must not change
    // the answer.
    if (const int32_t ms = mc_host().search_stall_ms.exchange(0); ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (subsets_left <= 0) return false;
    --subsets_left;
    return true;
  }
  // The count, and in *members the comparisons of the set found.
  int32_t largest_true(const std::vector<int32_t>& remaining, const std::vector<int32_t>& rejected,
                       std::vector<int32_t>* members) const {
    const int32_t n = static_cast<int32_t>(remaining.size());
    *members = remaining;
    if (n > 20) {
      cut = true;
      return n;
    }
    int32_t best = 0;
    // The sets from the largest size down (each size in the order of Gosper's
    // next-combination step): the closure of a set is at least as large as
    // the set, so no smaller size can beat a set found.
    for (int32_t size = n; size >= 1 && size > best; --size) {
      const uint32_t last = (1u << n) - 1u;
      for (uint32_t mask = (1u << size) - 1u; mask != 0 && mask <= last;) {
        if (!take_subset()) {
          cut = true;
          *members = remaining;
          return n;
        }
        const uint32_t current = mask;
        const uint32_t low = mask & (~mask + 1u);
        const uint32_t ripple = mask + low;
        mask = ripple == 0 ? 0 : (((ripple ^ mask) >> 2) / low) | ripple;
        std::vector<int32_t> closed;
        const int32_t found = closed_set(current, remaining, rejected, &closed);
        if (found > best) {
          best = found;
          *members = std::move(closed);
        }
      }
    }
    return std::max(best, 1);
  }
  // The closed set of a mask of the remaining comparisons (the remaining
  // ones in its span) into *closed, and its size; 0 when a rejected
  // comparison lies in its span.
  int32_t closed_set(uint32_t mask, const std::vector<int32_t>& remaining,
                     const std::vector<int32_t>& rejected, std::vector<int32_t>* closed) const {
    const int32_t n = static_cast<int32_t>(remaining.size());
    span.clear();
    for (int32_t i = 0; i < n; ++i) {
      if ((mask >> i) & 1u) span.add(row(remaining[static_cast<size_t>(i)]));
    }
    for (int32_t r : rejected) {
      if (span.contains(row(r))) return 0;
    }
    for (int32_t r : remaining) {
      if (span.contains(row(r))) closed->push_back(r);
    }
    return static_cast<int32_t>(closed->size());
  }
  // Every largest set of the remaining comparisons that can be true together
  // while the rejected ones are false: the sets closed over the remaining
  // comparisons in their span, with no rejected one in it, that no other such
  // set contains. Past the time allowed, or with more than 20 remaining, the
  // remaining ones as one set.
  std::vector<std::vector<int32_t>> maximal_sets(const std::vector<int32_t>& remaining,
                                                 const std::vector<int32_t>& rejected) const {
    const int32_t n = static_cast<int32_t>(remaining.size());
    if (n > 20) {
      cut = true;
      return {remaining};
    }
    std::vector<uint32_t> closed_sets;
    for (uint32_t mask = 1; mask < (1u << n); ++mask) {
      if (!take_subset()) {
        cut = true;
        return {remaining};
      }
      std::vector<int32_t> members;
      if (closed_set(mask, remaining, rejected, &members) == 0) continue;
      uint32_t closed = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (std::find(members.begin(), members.end(), remaining[static_cast<size_t>(i)]) !=
            members.end())
          closed |= 1u << i;
      }
      if (closed == mask) closed_sets.push_back(mask);
    }
    std::vector<std::vector<int32_t>> sets;
    for (uint32_t a : closed_sets) {
      bool inside_another = false;
      for (uint32_t b : closed_sets) {
        if (a != b && (a & b) == a) {
          inside_another = true;
          break;
        }
      }
      if (inside_another) continue;
      std::vector<int32_t> set;
      for (int32_t i = 0; i < n; ++i) {
        if ((a >> i) & 1u) set.push_back(remaining[static_cast<size_t>(i)]);
      }
      sets.push_back(std::move(set));
    }
    if (sets.empty()) sets.push_back({remaining.front()});
    return sets;
  }
};

// A step that counted the remaining comparisons rather than search their
// logical constraints says so in the log: its adjustment is the larger one.
void report_cut(Object* s, const Constraints& c) {
  if (!c.cut) return;
  s->say("%1zThe logical constraints of more than 20 comparisons, or past the search's bound of " +
         std::to_string(c.seconds) +
         " seconds, are not used: every remaining comparison is counted.");
}

// The comparisons from the most significant on.
std::vector<int32_t> step_order(const Object* s) {
  std::vector<int32_t> order = usable_list(s);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return oriented(s->cmp.tail, s->t[static_cast<size_t>(a)]) >
           oriented(s->cmp.tail, s->t[static_cast<size_t>(b)]);
  });
  return order;
}

// The sets the steps of a step-down adjust over, from the most significant
// comparison on (one or more per step): free combinations, the comparisons
// not yet rejected; with logical constraints (type 2) the largest set that
// can still be true, or, with every_maximal, each largest set that can
// still be true and holds the comparison tested (the simulated step-down
// takes the largest p over them, as the multivariate t does). With
// report_search a step that could not search the constraints says so.
std::vector<Object::StepSet> step_sets(Object* s, bool every_maximal, bool report_search) {
  const std::vector<int32_t> order = step_order(s);
  const bool logical = s->copy.stepdown_type == 2;
  std::unique_ptr<Constraints> constraints;
  if (logical) constraints = std::make_unique<Constraints>(s);
  std::vector<Object::StepSet> out;
  for (size_t step = 0; step < order.size(); ++step) {
    const int32_t r = order[step];
    const auto at = static_cast<int32_t>(step);
    std::vector<int32_t> remaining(order.begin() + static_cast<std::ptrdiff_t>(step), order.end());
    if (!logical) {
      out.push_back({at, r, std::move(remaining)});
      continue;
    }
    const std::vector<int32_t> rejected(order.begin(),
                                        order.begin() + static_cast<std::ptrdiff_t>(step));
    if (!every_maximal) {
      std::vector<int32_t> members;
      constraints->largest_true(remaining, rejected, &members);
      out.push_back({at, r, std::move(members)});
      continue;
    }
    bool any = false;
    for (std::vector<int32_t>& set : constraints->maximal_sets(remaining, rejected)) {
      if (std::find(set.begin(), set.end(), r) == set.end()) continue;
      out.push_back({at, r, std::move(set)});
      any = true;
    }
    if (!any) out.push_back({at, r, {r}});
  }
  if (report_search && constraints != nullptr) report_cut(s, *constraints);
  return out;
}

// The sets of a simulated step-down, or of the report of another method.
void make_step_sets(Object* s) {
  if (s->sets_made) return;
  const MethodEntry* entry = method_of(s->copy.adjust_code);
  const bool simulated = entry != nullptr && entry->kind == Kind::Simulation;
  s->sets = step_sets(s, simulated, simulated);
  s->sets_made = true;
}

// Points the record at the subset arrays (the simulated estimates only once
// they are filled).
void point_record(Object* s) {
  auto& sub = s->subsets;
  McSubsetRecord& rec = sub.record;
  rec.t_obs = sub.t_obs.data();
  rec.step_tested = sub.step_tested.data();
  rec.row_count = static_cast<int32_t>(sub.t_obs.size());
  rec.membership = sub.membership.data();
  rec.step_of_row = sub.step_of_row.data();
  rec.p_bon = sub.p_bon.data();
  auto filled = [&](std::vector<double>& v) {
    return v.size() == sub.t_obs.size() && !v.empty() ? v.data() : nullptr;
  };
  rec.simple = filled(sub.simple);
  rec.avg_cv = filled(sub.avg_cv);
  rec.avg_cv2 = filled(sub.avg_cv2);
  rec.adj_p = filled(sub.adj_p);
  rec.se_adj_p = filled(sub.se_adj_p);
}

// The subsets of the report, made at prepare (the engine writes them before
// the run): a row per set a step adjusts over, with the comparison tested,
// the observed statistic and the Bonferroni p over the set.
void make_subsets(Object* s) {
  const int32_t m = s->cmp.count;
  make_step_sets(s);
  auto& sub = s->subsets;
  for (const Object::StepSet& set : s->sets) {
    const int32_t r = set.tested;
    if (sub.step_tested.size() <= static_cast<size_t>(set.step)) sub.step_tested.push_back(r);
    const double x = oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]);
    Method one{s, Kind::Unadjusted, s->df[static_cast<size_t>(r)], {r}, {}, nullptr, 0.0};
    sub.step_of_row.push_back(set.step);
    sub.t_obs.push_back(x);
    sub.p_bon.push_back(std::min(1.0, static_cast<double>(set.members.size()) * one.raw_p(x)));
    const size_t at = sub.membership.size();
    sub.membership.resize(at + static_cast<size_t>(m), 0);
    for (int32_t j : set.members) sub.membership[at + static_cast<size_t>(j)] = 1;
  }
  point_record(s);
  s->has_subsets = !s->sets.empty();
}

// A bound of the multivariate t tail over the comparisons order[step ..]
// at x that costs no integral of their correlation: the tail of as many
// independent statistics sharing the scale (the studentized maximum
// modulus), which is never below it two-sided (conditionally on the scale,
// the probability that every |Z_i| stays inside its limit is at least the
// product of theirs) and one-sided when no two of the comparisons are
// negatively correlated; else 1.
double independent_bound(const Object* s, const std::vector<int32_t>& order, size_t step,
                         double x) {
  const std::vector<int32_t> set(order.begin() + static_cast<std::ptrdiff_t>(step), order.end());
  const bool two_sided = s->cmp.tail == Tail::Both;
  if (!two_sided) {
    const std::vector<double> corr = correlation(s, set);
    for (const double v : corr) {
      if (v < 0.0) return 1.0;
    }
  }
  const double df = s->df[static_cast<size_t>(order[step])];
  const double bound =
      smm_tail(static_cast<int32_t>(set.size()), infinite_df(df) ? HUGE_VAL : df, x, two_sided);
  return std::isnan(bound) ? 1.0 : bound;
}

// Step-down (free combinations): the comparisons from the most significant
// on, each adjusted over the set not yet rejected, made monotone. Each
// step's p-value is formed as a tail (multivariate_t_p, gt2_p), never as
// 1 - P, so that it keeps its digits far out and is never below the
// comparison's own p-value.
void run_step_down(Object* s, Kind kind) {
  const int32_t m = s->cmp.count;
  std::vector<int32_t> order = usable_list(s);
  s->adjusted.assign(static_cast<size_t>(m), missing::ordinary());
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return oriented(s->cmp.tail, s->t[static_cast<size_t>(a)]) >
           oriented(s->cmp.tail, s->t[static_cast<size_t>(b)]);
  });
  double running = 0.0;
  const bool logical = s->copy.stepdown_type == 2;
  std::unique_ptr<Constraints> constraints;
  if (logical) constraints = std::make_unique<Constraints>(s);
  // The single-step p-values of the method, which bound every step's.
  std::vector<double> single_p;
  if (!logical) {
    single_step(s, kind, true);
    single_p = s->adjusted;
    s->adjusted.assign(static_cast<size_t>(m), missing::ordinary());
  }
  for (size_t step = 0; step < order.size(); ++step) {
    const int32_t r = order[step];
    if (logical) {
      // Shaffer: Bonferroni (or Sidak) over the largest set that can still
      // be true.
      const std::vector<int32_t> remaining(order.begin() + static_cast<std::ptrdiff_t>(step),
                                           order.end());
      const std::vector<int32_t> rejected(order.begin(),
                                          order.begin() + static_cast<std::ptrdiff_t>(step));
      const double x = oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]);
      const double df = s->df[static_cast<size_t>(r)];
      if (kind == Kind::FamilyDefault) {
        // The multivariate t over every largest set that can still be true
        // and holds the comparison tested (truncated closed testing: it is
        // rejected when every intersection holding it is): the largest of
        // their p-values.
        std::vector<std::vector<int32_t>> sets;
        for (std::vector<int32_t>& set : constraints->maximal_sets(remaining, rejected)) {
          if (std::find(set.begin(), set.end(), r) != set.end()) sets.push_back(std::move(set));
        }
        if (sets.empty()) sets.push_back({r});
        double p = 0.0;
        for (const std::vector<int32_t>& set : sets) {
          Method over{s, Kind::FamilyDefault, df, set, {}, nullptr, 0.0};
          over.corr = correlation(s, set);
          over.rule_df = df;
          if (!over.use_low_rank()) {
            over.rule = std::make_shared<MvtRule>(over.corr, over.m(), df, over.two_sided(),
                                                  1.0 - s->copy.alpha, kAbsEps);
          }
          p = std::max(p, over.multivariate_t_p(x));
        }
        running = std::max(running, std::min(1.0, p));
        s->adjusted[static_cast<size_t>(r)] = running;
        continue;
      }
      std::vector<int32_t> members;
      const int32_t count = constraints->largest_true(remaining, rejected, &members);
      Method one{s, Kind::Unadjusted, df, {r}, {}, nullptr, 0.0};
      const double raw = one.raw_p(x);
      double p = std::min(1.0, count * raw);
      if (kind == Kind::Sidak) p = -std::expm1(count * std::log1p(-raw));
      if (kind == Kind::Gt2) {
        // Identity correlation: only the size of the largest set counts.
        p = gt2_p(count, df, x, s->cmp.tail == Tail::Both);
      }
      running = std::max(running, p);
      s->adjusted[static_cast<size_t>(r)] = running;
      continue;
    }
    // The first step adjusts over the whole family: its p-value is the
    // single-step one (for all pairs the studentized range's tail). A later
    // step's set is a part of the family, so its tail is never above the
    // single-step p-value of the comparison tested, nor above the tail of
    // as many independent statistics (independent_bound); where either
    // bound is already at or below the p-value of an earlier step, the step
    // cannot raise the running maximum and its tail is not needed.
    const double x = oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]);
    const double single = single_p[static_cast<size_t>(r)];
    const double bound = step > 0 && single > running && kind == Kind::FamilyDefault
                             ? std::min(single, independent_bound(s, order, step, x))
                             : single;
    double p = bound;
    if (step > 0 && bound > running) {
      Method set{
          s,
          kind,
          s->df[static_cast<size_t>(r)],
          std::vector<int32_t>(order.begin() + static_cast<std::ptrdiff_t>(step), order.end()),
          {},
          nullptr,
          0.0};
      // The family default steps down by the multivariate t of the set,
      // formed as a tail (the pairs' too: the studentized range is the tail
      // of all of them only).
      if (kind == Kind::FamilyDefault) {
        set.corr = correlation(s, set.which);
        set.use_low_rank();
      }
      p = std::min(single,
                   kind == Kind::FamilyDefault ? set.multivariate_t_p(x) : set.adjusted_p(x));
    }
    running = std::max(running, p);
    s->adjusted[static_cast<size_t>(r)] = std::min(1.0, running);
  }
  if (constraints != nullptr) report_cut(s, *constraints);
  // Step-down has no limits of its own: the limits are the method's
  // single-step ones, as the tables' titles say (made above with the
  // single-step p-values for free combinations).
  if (logical) {
    single_step(s, kind, false);
  } else {
    fill_records(s);
  }
}

// Leaves the family without results (exact_kind -1) with the note flag set.
void mark_unavailable(Object* s) {
  s->exact_kind = -1;
  s->note = 1;
}

// Step-down with logical constraints (type 2) exists for Bonferroni
// (Shaffer), Sidak, GT-2, the multivariate t of the family default and the
// simulation; any other method is refused with the note rather than run the
// free form in its place.
bool logical_step_down_supported(Kind kind) {
  return kind == Kind::Bonferroni || kind == Kind::Sidak || kind == Kind::Gt2 ||
         kind == Kind::FamilyDefault || kind == Kind::Simulation;
}

// The post-fit statement that runs the extension as the log names it ("The
// LSMEANS statement at line 5: "), so that a WARNING of the run says which
// statement it concerns; empty outside a statement (the extension called
// directly, with no host session or none of its statements running).
std::string running_statement_lead() {
  if (!qor::Session::active()) return {};
  const StatementNode* node = qor::Session::current().running_statement();
  if (node == nullptr) return {};
  const StatementName name = statement_name(node);
  return "The " + name.keyword + " statement at line " + std::to_string(name.line) + ": ";
}

// An integral of the run that its bound on panels stopped short of its
// tolerance (an integrand noisy at the tolerance) says so in a WARNING that
// names the statement running it, with the error it reached (severity 3: the
// statement's status is a warning's).
void report_shortfall(Object* s) {
  const quadrature::Shortfall& got = quadrature::shortfall();
  if (got.stopped == 0) return;
  const int64_t bound = quadrature::adaptive_most_panels();
  char text[400];
  std::snprintf(text, sizeof text,
                "%lld integral%s of the multiple-comparison adjustment stopped at the bound of "
                "%lld panel%s with an estimated error of %.3g, above %s tolerance of %.3g: the "
                "adjusted p-values and critical value may be less accurate than stated.",
                static_cast<long long>(got.stopped), got.stopped == 1 ? "" : "s",
                static_cast<long long>(bound), bound == 1 ? "" : "s", got.error,
                got.stopped == 1 ? "its" : "the largest's", got.tolerance);
  s->say("%2z" + running_statement_lead() + text);
  s->severity = std::max(s->severity, 3);
}

uint32_t run_exact(McSimObject* o) {
  Object* s = self(o);
  if (s->exact_kind < 0) return 1;
  const MethodEntry* entry = method_of(s->copy.adjust_code);
  if (entry == nullptr || entry->kind == Kind::Simulation) return 1;
  s->exact_available = s->exact_kind == 0 ? 1 : 0;
  const bool step_down = s->copy.stepdown_type != 0 && entry->stepdown;
  if (step_down && s->copy.stepdown_type == 2 && !logical_step_down_supported(entry->kind)) {
    mark_unavailable(s);
    return 1;
  }
  quadrature::shortfall() = {};
  if (step_down) {
    run_step_down(s, entry->kind);
  } else {
    run_single_step(s, entry->kind);
  }
  report_shortfall(s);
  return 0;
}

// The simulated step-down over the sets of each step: per set the share of
// samples whose maximum over the set reaches the statistic tested (Simple)
// and its two control-variate estimates (AvgCV, AvgCV2); a step's p is the
// largest over its sets (the control-variate estimate at the fitted
// coefficient when the control variate is asked for, else the share, and
// where fewer than kTailFewestSamples samples reach the statistic the set's
// tail by subset_tails), made non-decreasing along the steps. The report's
// SubsetSim table is written through the callback once the estimates are
// known.
bool simulated_step_down(McSimObject* o, const MaxTRequest& request,
                         const std::vector<int32_t>& which) {
  Object* s = self(o);
  make_step_sets(s);
  std::vector<int32_t> position(static_cast<size_t>(s->cmp.count), -1);
  for (size_t i = 0; i < which.size(); ++i)
    position[static_cast<size_t>(which[i])] = static_cast<int32_t>(i);
  std::vector<std::vector<int32_t>> subsets;
  std::vector<double> thresholds;
  for (const Object::StepSet& set : s->sets) {
    std::vector<int32_t> members;
    for (int32_t j : set.members) members.push_back(position[static_cast<size_t>(j)]);
    subsets.push_back(std::move(members));
    thresholds.push_back(oriented(s->cmp.tail, s->t[static_cast<size_t>(set.tested)]));
  }
  std::vector<SubsetExceedance> x;
  if (!subset_exceedances(request, subsets, thresholds, &x)) return false;
  const bool cv = s->copy.control_variate != 0;
  auto& sub = s->subsets;
  const size_t rows = s->sets.size();
  sub.simple.assign(rows, 0.0);
  sub.avg_cv = sub.simple;
  sub.avg_cv2 = sub.simple;
  sub.adj_p = sub.simple;
  sub.se_adj_p = sub.simple;
  // A set whose share rests on few samples takes its tail instead, the
  // most significant steps first.
  std::vector<std::span<const int32_t>> far_sets;
  std::vector<double> far_thresholds;
  std::vector<int64_t> far_reached;
  std::vector<size_t> far_rows;
  for (size_t i = 0; i < rows; ++i) {
    sub.simple[i] = x[i].simple;
    sub.avg_cv[i] = x[i].avg_cv;
    sub.avg_cv2[i] = x[i].avg_cv2;
    sub.adj_p[i] = std::clamp(cv ? x[i].avg_cv2 : x[i].simple, 0.0, 1.0);
    sub.se_adj_p[i] = std::sqrt(cv ? x[i].avg_cv2_variance : x[i].simple_variance);
    const int64_t reached = std::llround(x[i].simple * static_cast<double>(request.samples));
    if (reached < kTailFewestSamples && thresholds[i] > 0.0) {
      far_sets.emplace_back(subsets[i]);
      far_thresholds.push_back(thresholds[i]);
      far_reached.push_back(reached);
      far_rows.push_back(i);
    }
  }
  std::vector<SubsetTail> tails;
  if (!far_sets.empty() && subset_tails(request, far_sets, far_thresholds, far_reached, &tails)) {
    for (size_t f = 0; f < far_rows.size(); ++f) {
      sub.adj_p[far_rows[f]] = tails[f].p;
      sub.se_adj_p[far_rows[f]] = std::sqrt(tails[f].variance);
    }
  }
  // A set's share below the p-value of the comparison it tests is the
  // samples' noise: the set's maximum reaches the statistic at least as often.
  for (size_t i = 0; i < rows; ++i) {
    sub.adj_p[i] = std::max(sub.adj_p[i], single_tail(request, thresholds[i]));
  }
  double running = 0.0;
  for (size_t i = 0; i < rows;) {
    const int32_t step = s->sets[i].step;
    double p = 0.0;
    size_t j = i;
    for (; j < rows && s->sets[j].step == step; ++j) p = std::max(p, sub.adj_p[j]);
    running = std::max(running, p);
    s->adjusted[static_cast<size_t>(s->sets[i].tested)] = std::min(1.0, running);
    i = j;
  }
  if (s->has_subsets) {
    point_record(s);
    if (s->callbacks.subset_sim != nullptr) s->callbacks.subset_sim(o);
  }
  return true;
}

// The seed of a simulation: the block's when positive, else one from the
// clock (query 6 then hands it back, so the run can be repeated).
int32_t simulation_seed(int32_t given) {
  if (given > 0) return given;
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  const int32_t seed = static_cast<int32_t>(static_cast<uint64_t>(now) % 2147483647u);
  return seed > 0 ? seed : 1;
}

char max_t_sides(Tail tail) {
  switch (tail) {
    case Tail::Both:
      return 'B';
    case Tail::Upper:
      return 'U';
    case Tail::Lower:
      return 'L';
  }
  return 'B';
}

// Whether the samples the block asks for can be drawn: at most
// kMaxTMostSamples, their arrays within the machine's memory (out_of_memory:
// an allocation has already failed). Else the ERROR that names NSAMP (or ACC
// and EPS, which set the size without it) and the memory the samples would
// need.
bool samples_fit(Object* s, bool out_of_memory) {
  const McSimParameters& b = s->copy;
  const double count = max_t_sample_count(b.nsamp, b.alpha, b.eps, b.acc);
  const double need = max_t_sample_bytes(count, b.control_variate != 0);
  const double have = static_cast<double>(physical_memory_kilobytes()) * 1024;
  const bool beyond_memory = out_of_memory || (have > 0 && need > have);
  if (count <= kMaxTMostSamples && !beyond_memory) return true;
  char text[512];
  char subject[160];
  if (b.nsamp > 0.0) {
    std::snprintf(subject, sizeof subject, "NSAMP=%.15g asks", b.nsamp);
  } else {
    std::snprintf(subject, sizeof subject, "ACC=%.15g and EPS=%.15g ask", b.acc, b.eps);
  }
  char memory[96] = "";
  if (have > 0 && need > have) {
    std::snprintf(memory, sizeof memory, ", more than the %.1f GB of this machine", have / 1e9);
  } else if (out_of_memory) {
    std::snprintf(memory, sizeof memory, ", more than the machine could give");
  }
  std::snprintf(text, sizeof text,
                "%s for %.0f samples of the simulated adjustment: they would need %.1f GB of "
                "memory%s. NSAMP= is at most %.0f and its samples must fit in the machine's "
                "memory. The step ends.",
                subject, count, need / 1e9, memory, kMaxTMostSamples);
  s->say(std::string("%3z") + text);
  return false;
}

uint32_t simulate(McSimObject* o);

// Fewer than two samples give no quantile and no share worth the name: the
// family is left without adjusted results (exact_kind -1), and a WARNING
// says which and why (severity 3: the statement's status is a warning's).
void too_few_samples(Object* s, int64_t samples) {
  char text[320];
  std::snprintf(text, sizeof text,
                "NSAMP=%.15g gives %lld sample%s of the simulated adjustment, too few: at least 2 "
                "are needed. Its adjusted p-values and adjusted limits are missing.",
                s->copy.nsamp, static_cast<long long>(samples), samples == 1 ? "" : "s");
  s->say(std::string("%2z") + text);
  s->exact_kind = -1;
  s->severity = std::max(s->severity, 3);
}

// The simulated adjustment (code -5); a sample size beyond its bound, or
// one whose arrays the machine cannot give, ends the step with an ERROR
// that names it.
uint32_t run_simulation(McSimObject* o) {
  Object* s = self(o);
  if (s->exact_kind < 0) return 1;
  if (!samples_fit(s, false)) return kMcStoppedFatal;
  try {
    quadrature::shortfall() = {};
    const uint32_t status = simulate(o);
    report_shortfall(s);
    return status;
  } catch (const std::bad_alloc&) {
    samples_fit(s, true);
    return kMcStoppedFatal;
  }
}

// The simulation: the maximum statistic of the usable comparisons with
// their correlation and the common df, simulated N times; its 1 - alpha
// quantile is the critical value and the share of maxima at or above a
// statistic its adjusted p-value (step-down: over the comparisons not yet
// rejected, free combinations). The summary holds the coverage of the
// simulated and of the conservative critical values.
uint32_t simulate(McSimObject* o) {
  Object* s = self(o);
  const McSimParameters& b = s->copy;
  if (b.stepdown_type == 2 && !logical_step_down_supported(Kind::Simulation)) {
    mark_unavailable(s);
    return 1;
  }
  const std::vector<int32_t> which = usable_list(s);
  const int32_t m = s->cmp.count;
  const int32_t n = static_cast<int32_t>(which.size());
  MaxTRequest request = comparisons_request(s, which);
  request.df = infinite_df(b.df) ? 0.0 : b.df;
  request.sides = max_t_sides(s->cmp.tail);
  request.samples = max_t_sample_size(b.nsamp, b.alpha, b.eps, b.acc);
  request.seed = static_cast<uint64_t>(simulation_seed(b.seed));
  request.workers = std::max({1, b.threads, b.workers});
  if (request.samples < 2) {
    too_few_samples(s, request.samples);
    return 1;
  }
  MaxTSample sample;
  const auto started = std::chrono::steady_clock::now();
  if (!simulate_max_t(request, &sample)) {
    mark_unavailable(s);
    return 1;
  }
  s->seed_used = static_cast<int32_t>(request.seed);
  s->samples_used = static_cast<double>(sample.size());
  if (s->callbacks.progress != nullptr) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    s->callbacks.progress(o, elapsed.count(), s->samples_used);
  }
  const double alpha = b.alpha > 0.0 && b.alpha < 1.0 ? b.alpha : 0.05;
  s->critical = sample.quantile(alpha);
  if (b.df_each != nullptr) s->criticals.assign(static_cast<size_t>(m), s->critical);
  s->adjusted.assign(static_cast<size_t>(m), missing::ordinary());
  const bool step_down = b.stepdown_type != 0;
  // The free step-down without a report or control variate needs only the
  // counts along one order; otherwise every set is simulated with its
  // estimates.
  const bool by_sets = b.stepdown_type == 2 || b.stepdown_report != 0 || b.control_variate != 0;
  if (step_down && by_sets) {
    if (!simulated_step_down(o, request, which)) {
      mark_unavailable(s);
      return 1;
    }
  } else if (step_down) {
    std::vector<double> t(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) t[static_cast<size_t>(i)] = s->t[static_cast<size_t>(which[i])];
    std::vector<double> p;
    if (!stepdown_adjusted_p(request, t, &p)) {
      mark_unavailable(s);
      return 1;
    }
    for (int32_t i = 0; i < n; ++i)
      s->adjusted[static_cast<size_t>(which[i])] = p[static_cast<size_t>(i)];
  } else {
    // A share that rests on few samples has no digits: the family's tail at
    // that statistic instead, the largest statistics first.
    std::vector<int32_t> far;
    for (int32_t r : which) {
      const double x = oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]);
      const double share = sample.share_at_or_above(x);
      s->adjusted[static_cast<size_t>(r)] = share;
      if (share * static_cast<double>(sample.size()) < kTailFewestSamples && x > 0.0) {
        far.push_back(r);
      }
    }
    std::stable_sort(far.begin(), far.end(), [&](int32_t a, int32_t c) {
      return oriented(s->cmp.tail, s->t[static_cast<size_t>(a)]) >
             oriented(s->cmp.tail, s->t[static_cast<size_t>(c)]);
    });
    std::vector<int32_t> all(static_cast<size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    const std::vector<std::span<const int32_t>> far_sets(far.size(), all);
    std::vector<double> far_thresholds;
    std::vector<int64_t> far_reached;
    for (int32_t r : far) {
      far_thresholds.push_back(oriented(s->cmp.tail, s->t[static_cast<size_t>(r)]));
      far_reached.push_back(
          std::llround(s->adjusted[static_cast<size_t>(r)] * static_cast<double>(sample.size())));
    }
    std::vector<SubsetTail> tails;
    if (!far.empty() && subset_tails(request, far_sets, far_thresholds, far_reached, &tails)) {
      for (size_t f = 0; f < far.size(); ++f) s->adjusted[static_cast<size_t>(far[f])] = tails[f].p;
    }
    // The family's maximum reaches a statistic at least as often as the
    // comparison alone: a share below its own p-value is the samples' noise.
    for (int32_t r : which) {
      double& p = s->adjusted[static_cast<size_t>(r)];
      p = std::max(p, single_tail(request, oriented(s->cmp.tail, s->t[static_cast<size_t>(r)])));
    }
  }
  // Step-down has no limits of its own: the limits are the single-step ones
  // of the simulated quantile, as the tables' titles say.
  for (int32_t r = 0; r < m; ++r) fill_record(s, r, s->critical);

  // The summary: the simulated critical value's coverage (with the control
  // variate when asked), then one record per method.
  const double c = sample.quantile(alpha);
  // The summary's count is shown as the simulation's seed.
  s->summary.count = s->seed_used;
  s->summary.critical = c;
  if (b.control_variate != 0) {
    ControlledCoverage cv;
    if (controlled_coverage(request, c, &cv)) {
      s->summary.coverage = cv.coverage;
      s->summary.variance = cv.variance;
      s->control_variate_used = 1;
    }
  }
  if (s->control_variate_used == 0) {
    s->summary.coverage = sample.coverage(c);
    s->summary.variance = sample.coverage_variance(c);
  }
  ConservativeCriticalValues cons;
  const bool have_cons = conservative_critical_values(n, request.df, request.sides, alpha,
                                                      covariance_rank(s, which), &cons);
  const double dot = missing::ordinary();
  Method exact{s, Kind::FamilyDefault, b.df, which, {}, nullptr, 0.0};
  const double criticals[6] = {b.family == -6 ? dot : (exact.set_up(), exact.critical()),
                               have_cons ? cons.t : dot,
                               have_cons ? cons.bonferroni : dot,
                               have_cons ? cons.sidak : dot,
                               have_cons ? cons.gt2 : dot,
                               have_cons ? cons.scheffe : dot};
  s->method_records.assign(
      static_cast<size_t>(m) + 6 + static_cast<size_t>(std::max(0, b.extra_quantiles)),
      McSimMethodRecord{});
  for (int32_t i = 0; i < 6; ++i) {
    McSimMethodRecord& rec = s->method_records[static_cast<size_t>(m + i)];
    rec.critical = criticals[i];
    const bool known = !missing::is_missing(criticals[i]);
    rec.coverage = known ? sample.coverage(criticals[i]) : dot;
    rec.variance = known ? sample.coverage_variance(criticals[i]) : dot;
  }
  s->summary.methods = s->method_records.data();
  s->has_summary = true;
  // A threaded run hands back the seconds it took (SimDetails shows them).
  if (b.threads != 0) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    s->copy.elapsed_figure = took.count();
  }
  return 0;
}

const McSimMethods kMethodTable = {&query, &destroy, &run_exact, &run_simulation, &prepare};

McSimObject* create(McSimEntry* /*entry*/, const McSimParameters* block, int32_t /*reserved*/,
                    McComparisonResult* results) {
  if (block == nullptr || mc_host().create_fails.load()) return nullptr;
  auto* s = new Object;
  s->copy = *block;
  s->results = results;
  s->header.callbacks = &s->callbacks;
  s->session.base.run = &session_run;
  s->session.base.has_output = &session_has_output;
  s->session.base.set_sink = &session_set_sink;
  s->header.child_session = &s->session.base;
  s->header.methods = &kMethodTable;
  mc_host().live_objects.fetch_add(1);
  return &s->header;
}

void unload(McSimEntry* /*entry*/) { mc_host().unloads.fetch_add(1); }

McSimEntry g_entry = [] {
  McSimEntry e{};
  e.table.unload = &unload;
  e.table.create = &create;
  return e;
}();

}  // namespace

const MethodEntry* method_of(int32_t code) {
  for (const MethodEntry& e : kMethods) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

std::vector<double> Comparisons::dense_row(int32_t r, int32_t k) const {
  std::vector<double> row(static_cast<size_t>(k), 0.0);
  for (int64_t x = start[static_cast<size_t>(r)]; x < start[static_cast<size_t>(r) + 1]; ++x) {
    row[static_cast<size_t>(index[static_cast<size_t>(x)])] = coefficient[static_cast<size_t>(x)];
  }
  return row;
}

Comparisons family_comparisons(int32_t family, int32_t k, int32_t control, uint8_t sides,
                               const double* anom_weights) {
  Comparisons c;
  // Adds a row of (index, coefficient) pairs given in ascending index.
  auto add = [&](std::initializer_list<std::pair<int32_t, double>> entries) {
    for (const auto& [i, v] : entries) {
      if (v == 0.0) continue;
      c.index.push_back(i);
      c.coefficient.push_back(v);
    }
    c.start.push_back(static_cast<int64_t>(c.index.size()));
    ++c.count;
  };
  c.tail = sides == 'U' ? Tail::Lower : (sides == 'L' ? Tail::Upper : Tail::Both);
  switch (family) {
    case -1: {
      const int64_t rows = int64_t{k} * (k - 1) / 2;
      c.index.reserve(static_cast<size_t>(2 * rows));
      c.coefficient.reserve(static_cast<size_t>(2 * rows));
      c.start.reserve(static_cast<size_t>(rows + 1));
      for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = i + 1; j < k; ++j) add({{i, 1.0}, {j, -1.0}});
      }
      break;
    }
    case -2:
    case -3:
    case -4:
      if (control < 0 || control >= k) return Comparisons{};
      for (int32_t i = 0; i < k; ++i) {
        if (i == control) continue;
        if (i < control) {
          add({{i, 1.0}, {control, -1.0}});
        } else {
          add({{control, -1.0}, {i, 1.0}});
        }
      }
      if (family == -3) c.tail = Tail::Upper;
      if (family == -4) c.tail = Tail::Lower;
      if (family == -2) c.tail = Tail::Both;
      break;
    case -5: {
      double total = 0.0;
      for (int32_t i = 0; i < k; ++i) total += anom_weights != nullptr ? anom_weights[i] : 1.0;
      for (int32_t j = 0; j < k; ++j) {
        for (int32_t i = 0; i < k; ++i) {
          double v = -(anom_weights != nullptr ? anom_weights[i] : 1.0) / total;
          if (i == j) v += 1.0;
          if (v == 0.0) continue;
          c.index.push_back(i);
          c.coefficient.push_back(v);
        }
        c.start.push_back(static_cast<int64_t>(c.index.size()));
        ++c.count;
      }
      break;
    }
    case -6:
      for (int32_t i = 0; i < k; ++i) add({{i, 1.0}});
      break;
    default:
      return Comparisons{};
  }
  return c;
}

McHost& mc_host() {
  static McHost host;
  return host;
}

McSimEntry* mclsm_load() {
  if (!mc_host().present.load()) return nullptr;
  mc_host().loads.fetch_add(1);
  return &g_entry;
}

}  // namespace qor::mclsm
