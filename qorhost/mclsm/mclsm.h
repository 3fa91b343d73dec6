// The host extension "wqmclsm": multiple-comparison critical values,
// adjusted p-values and adjusted limits of a family of estimates. The engine
// loads it through the kernel's extension loader, creates an object from its
// parameter block (which the object copies), queries it, runs it and destroys
// it (host/multcomp_extension.h).
//
// The comparisons of a family, in the engine's order and orientation:
//   -1 all pairs (0,1), (0,2), ..., (k-2,k-1): e_i - e_j;
//   -2, -3, -4 every other estimate minus the control (+0x50), ascending;
//      -3 is upper-tailed (lower limits only), -4 lower-tailed (upper limits
//      only);
//   -5 analysis of means: e_j - sum w e with the supplied weights;
//   -6 the rows themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/multcomp_extension.h"

namespace qor::mclsm {

// How a method computes, for the method table below.
enum class Kind {
  FamilyDefault,  // pairs: studentized range; else multivariate t
  Bonferroni,
  Sidak,
  Scheffe,     // sqrt(r F(r, df)), r the rank of the comparisons' covariance
  Gt2,         // multivariate t with identity correlation
  Unadjusted,  // t
  Simulation,  // the simulated maximum statistic (qorhost/max_t_simulation.h)
};

// The one method table: adjustment code -> kind, with whether a step-down
// form exists (type 1, free combinations).
struct MethodEntry {
  int32_t code;
  Kind kind;
  bool stepdown;
  const char* name;
};
inline constexpr MethodEntry kMethods[] = {
    {0, Kind::FamilyDefault, true, "family default"},
    {-1, Kind::Bonferroni, true, "Bonferroni"},
    {-2, Kind::Sidak, true, "Sidak"},
    {-3, Kind::Scheffe, false, "Scheffe"},
    {-4, Kind::Gt2, true, "GT-2"},
    {-5, Kind::Simulation, true, "simulation"},
    {-6, Kind::Unadjusted, false, "t"},
    {-8, Kind::Unadjusted, false, "t"},
};
// The entry of a code, or null for an unknown code.
const MethodEntry* method_of(int32_t code);

// One tail of the family's test: 'B' two-sided, 'U' upper (upper-tailed
// test, lower limits), 'L' lower (lower-tailed test, upper limits).
enum class Tail { Both, Upper, Lower };

// The comparisons of a family: coefficient rows on the k estimates, kept
// compressed (row r's nonzero coefficients are entries start[r] ..
// start[r + 1] - 1 of index, ascending, and coefficient), with the family's
// tail. All pairs of k estimates keep 2 entries per row, not k.
struct Comparisons {
  int32_t count = 0;
  std::vector<int64_t> start{0};
  std::vector<int32_t> index;
  std::vector<double> coefficient;
  Tail tail = Tail::Both;
  // Row r written out over the k estimates.
  std::vector<double> dense_row(int32_t r, int32_t k) const;
};
// The comparisons of family `family` with k estimates; an empty set (count 0)
// for an unknown family or a control outside 0..k-1.
Comparisons family_comparisons(int32_t family, int32_t k, int32_t control, uint8_t sides,
                               const double* anom_weights);

// The studentized-range and multivariate-t computations.
// P(max over the m comparisons of |T| < c) (or the one-sided max) for the
// correlation R (m x m, row-major) and df (infinite: normal), by the
// randomized lattice rule; *error gets the error estimate (3 standard errors
// of the randomization).
double mvt_probability(const std::vector<double>& corr, int32_t m, double df, double c,
                       bool two_sided, double abseps, double* error);
// One fixed randomized point set for a family, sized for abseps at its first
// use (at the quantile's root when the quantile asks first, else at the
// family's Bonferroni critical value of `level`), then used for every
// probability and for the quantile (Newton steps on the same points, so the
// probability is a smooth function of c, with its derivative from the same
// pass).
class MvtRule {
 public:
  MvtRule(const std::vector<double>& corr, int32_t m, double df, bool two_sided, double level,
          double abseps);
  double probability(double c, double* error) const;
  double quantile(double level, double* error) const;
  // P(max >= c) formed as a tail (see mvt_tail) by the one-factor form or
  // nested quadrature; NaN where the rule has neither (more than three free
  // comparisons, or the first-order form of a correlation near the
  // one-factor form).
  double tail(double c) const;
  // Whether the rule is the first-order form of a correlation only near the
  // one-factor form (the factor-analytic approximation).
  bool approximate() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
  int32_t m_;
  double df_;
  bool two_sided_;
};
// P(max over the m comparisons of |T| >= c) (or the one-sided max) formed as
// a tail, never as 1 - P(max < c), so that a small adjusted p-value keeps
// its digits: by the one-factor form where the correlation has it exactly, or
// by nested quadrature when at most three comparisons are free (the others
// sums of them, as in the analysis of four means), both with a relative
// error near 1e-12 down to p = 1e-12 and below. NaN for other correlations
// (estimates_tail forms those from the estimates).
double mvt_tail(const std::vector<double>& corr, int32_t m, double df, double c, bool two_sided);
// P(max over the comparisons `which` of cmp of |T| >= c) (or the one-sided
// max) formed as a tail from the k estimates the comparisons are linear
// functions of (covariance packed, lower triangle by rows), never from the
// comparisons' own correlation, which is singular for pairs, differences
// with a control's or with a mean: each comparison ends at its last estimate
// after a Cholesky factor of the estimates' correlation, whose independent
// standard normals are integrated one by one inside the intervals the
// comparisons ending at them leave, by the randomized lattice rule, with the
// scale of the t as one more variable. Differences of two estimates are
// taken on the differences of the estimates from one of them, other
// comparisons on the first of them that are linearly independent.
// Sized for five significant digits (3 standard errors within 5e-6 of the
// tail, in *error) within 260089 points, fewer for more than five estimates;
// NaN where the covariance of the estimates used is singular.
double estimates_tail(const double* packed_covariance, const Comparisons& cmp,
                      const std::vector<int32_t>& which, double df, double c, bool two_sided,
                      double* error);
// The c with mvt_probability = level, by root search on one fixed point set.
double mvt_quantile(const std::vector<double>& corr, int32_t m, double df, double level,
                    bool two_sided, double abseps, double* error);
// P(max |T_i| < c) of m independent t-statistics sharing one variance
// estimate with df degrees of freedom (studentized maximum modulus), and its
// one-sided form; by quadrature over s = sqrt(chi-square(df)/df) through the
// Wilson-Hilferty normal z of the chi-square, whose width does not shrink
// with df: the same few nodes serve df 2 and df 1e7, and the value tends to
// the normal limit (2 Phi(c) - 1)^m (Phi(c)^m) as df grows. Relative error
// near 1e-13.
double smm_probability(int32_t m, double df, double c, bool two_sided);
// P(max |T_i| >= c) (or the one-sided max) of the same m statistics formed
// as a tail, never as 1 - P, so that it keeps its digits far out (relative
// error near 1e-13 down to p = 1e-12 and below); NaN for c <= 0.
double smm_tail(int32_t m, double df, double c, bool two_sided);
// The c with P(max < c) = level, as the root of log smm_tail(c) = log(1 -
// level) between the single statistic's and Bonferroni's quantiles; NaN for
// m < 1 or a level outside (0, 1).
double smm_quantile(int32_t m, double df, double level, bool two_sided);

// Counters and switches of the tests.
struct McHost {
  std::atomic<int64_t> loads{0};
  std::atomic<int64_t> unloads{0};
  std::atomic<int64_t> live_objects{0};
  std::atomic<bool> present{true};
  std::atomic<bool> create_fails{false};
  // Milliseconds the next subset of a logical-constraints search waits.
  std::atomic<int32_t> search_stall_ms{0};
  // When above 0, the most lattice points estimates_tail grows to (a test of
  // properties that hold at any accuracy keeps to seconds).
  std::atomic<int64_t> tail_most_points{0};
  // When above 0, the most panels an adaptive integral of the extension
  // takes (below its own bound: a test of the report of an integral the
  // bound stops).
  std::atomic<int64_t> adaptive_most_panels{0};
  void reset_switches() {
    present = true;
    create_fails = false;
    search_stall_ms = 0;
    tail_most_points = 0;
    adaptive_most_panels = 0;
  }
};
McHost& mc_host();

// The extension's entry, or null when the present switch is off.
McSimEntry* mclsm_load();

}  // namespace qor::mclsm
