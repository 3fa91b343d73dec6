#include "modelbuild/spline_knots.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "design/design.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "numeric/bspline.h"

namespace {

constexpr double kStep = 1.110223024625157e-13;
constexpr double kLogSmallest = -708.3964185322641;
constexpr double kLogStep = -29.829045290694964;

// The first step of a sentinel: small, but large enough that its 2d-th power
// stays above the smallest normal double.
double first_step(int32_t d) {
  double e = kStep;
  if (d != 0) {
    const double limit = kLogSmallest / (2.0 * d);
    if (limit > kLogStep) {
      while (std::log(e) < limit) e *= 100.0;
    }
  }
  return e;
}

bool no_bound(double b) { return std::isnan(b) || std::isinf(b); }

// Keeps the first failing status of a file operation.
void note_status(int32_t* status, int32_t s) {
  if (s != 0 && *status == 0) *status = s;
}

// Reads the value at 0-based position k of an unweighted sorted file.
double value_at(void* file, int64_t k, int32_t* status) {
  double v = std::numeric_limits<double>::quiet_NaN();
  int32_t s = wqUtilFileSeek(file, 8.0 * static_cast<double>(k));
  if (s == 0) s = wqUtilFileRead(file, &v, 8);
  note_status(status, s);
  return v;
}

// The percentile knot: t = p size, r = floor(t); exact: the mean of the
// values at positions r and r + 1, else the value at r + 1 (positions
// clamped to 1 .. size).
template <class At>
double knot_by_rule(double p, double size, At&& at) {
  const double t = p * size;
  const double r = std::floor(t + kStep);
  const bool exact = std::fabs(t - r) <= kStep;
  auto clamp = [&](double m) { return std::min(std::max(m, 1.0), size); };
  if (exact) {
    const double a = at(clamp(r));
    const double b = at(clamp(r + 1));
    return (a + b) / 2.0;
  }
  return at(clamp(r + 1));
}

// Appends to `out` the labels (prefix and number, from 1) of the columns of
// the basis of degree d on the a knots t that are 0 over the data's range
// [lo, hi]. Column j is positive between its knots t[j - 1] and t[j + d]
// (the first without a lower knot, the last without an upper one: the basis
// takes the values beyond the basic interval at its ends) and 0 outside
// them; at the data's ends its value follows the evaluator's conventions
// (closed on the left, limits from the left at the upper end of the basic
// interval), so the basis is evaluated there.
void add_zero_columns(const double* t, int32_t a, int32_t d, int32_t count, double lo, double hi,
                      const std::string& prefix, std::string* out) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<char> used(static_cast<size_t>(count), 0);
  for (int32_t j = 0; j < count; ++j) {
    const double lower = j >= 1 ? t[j - 1] : -kInf;
    const double upper = j + d < a ? t[j + d] : kInf;
    if (lower < upper && std::max(lower, lo) < std::min(upper, hi)) {
      used[static_cast<size_t>(j)] = 1;
    }
  }
  std::vector<double> b(static_cast<size_t>(d) + 1), work(2 * static_cast<size_t>(d) + 1);
  for (const double x : {lo, hi}) {
    int32_t pos = d;
    if (bspline_basis(x, d, a, &pos, t, b.data(), work.data(), work.data() + d) ==
        kBsplineInvalid) {
      return;
    }
    for (int32_t r = 0; r <= d; ++r) {
      if (b[static_cast<size_t>(r)] != 0.0 && pos - d + r < count) {
        used[static_cast<size_t>(pos - d + r)] = 1;
      }
    }
  }
  for (int32_t j = 0; j < count; ++j) {
    if (used[static_cast<size_t>(j)] != 0) continue;
    if (!out->empty()) *out += ' ';
    *out += prefix + std::to_string(j + 1);
  }
}

}  // namespace

// The value at 1-based position m of the data in which each (value,
// frequency) record counts its frequency times. The records are read forward
// from where the last position was found; only a position in an earlier
// record rewinds the file. Reading past the records is a failure like any
// other: the frequencies add up to the size, so every position asked for
// lies within the file.
double PercentileKnotReader::weighted_at(double m) {
  if (!started_ || m <= run_start_) {
    note_status(status_, wqGroup48Slot8(file_, 0));
    started_ = true;
    ended_ = false;
    total_ = 0.0;
    run_start_ = 0.0;
    current_ = std::numeric_limits<double>::quiet_NaN();
  }
  while (total_ < m && !ended_) {
    double record[2] = {0.0, 0.0};
    const int32_t s = wqUtilFileRead(file_, record, 16);
    if (s != 0) {
      note_status(status_, s);
      ended_ = true;
      break;
    }
    run_start_ = total_;
    current_ = record[0];
    total_ += record[1];
  }
  return current_;
}

double PercentileKnotReader::knot(double p) {
  if (weighted_) {
    return knot_by_rule(p, size_, [&](double m) { return weighted_at(m); });
  }
  return knot_by_rule(
      p, size_, [&](double m) { return value_at(file_, static_cast<int64_t>(m) - 1, status_); });
}

PercentileKnotReader member_percentiles(const SortedValueFiles* files, int32_t var,
                                        int32_t* status) {
  const int32_t slot =
      files != nullptr && files->variable_slots != nullptr ? files->variable_slots[var] : -1;
  if (slot < 0 || slot >= files->count) {
    return PercentileKnotReader(nullptr, 0.0, false, status);
  }
  const bool weighted = files->frequency_sum != 0.0;
  return PercentileKnotReader(files->sorted_files[slot],
                              weighted ? files->frequency_sum : files->observations, weighted,
                              status);
}

double percentile_knot(void* file, double p, double size, bool weighted, int32_t* status) {
  PercentileKnotReader reader(file, size, weighted, status);
  return reader.knot(p);
}

int32_t ce_spline_knots(ConstructedEffectVar* effect, ModelDescription* model, HostPool* pool,
                        SortedValueFiles* files) {
  SplineDefinition* def = effect->spline;
  const int32_t d = def->degree;
  int32_t n = def->storedCount;
  if (def->multiLevel != nullptr) n = 1 << *def->multiLevel;
  const int32_t method = def->knotOption;
  const int32_t U = std::max(d, 1);
  const int32_t K = method == 6 ? n : d + U + n;
  const double* list = def->knotValList;
  const int32_t members = effect->numericCount;
  if (2 * d != 0) {
    def->work = static_cast<double*>(design_alloc(pool, 8 * int64_t{2 * d}, true));
  }
  if (def->knotCounts == nullptr) {
    def->knotCounts =
        static_cast<int32_t*>(design_alloc(pool, 4 * int64_t{std::max(members, 1)}, true));
  }
  if (def->knots == nullptr) {
    def->knots = static_cast<double**>(design_alloc(pool, 8 * int64_t{std::max(members, 1)}, true));
  }
  def->knotValueCount = 0;
  const int32_t per_member = d != 0 ? K + 1 - d : K;
  std::string zero_columns;  // of every member, as the columns' labels name them
  for (int32_t m = 0; m < members; ++m) {
    const int32_t var = effect->numericMembers[m];
    const ModelVariable& v = model->cont_vars[var];
    // The data's own ends: a knot given on one of them lies within the data
    // as the list's rules take it, where centre -/+ scale may miss it by a
    // rounding.
    const double lo_data = v.smallest;
    const double hi_data = v.largest;
    double e = first_step(d);
    double lo = lo_data - e;
    while (!(lo < lo_data)) {
      lo = lo_data - e;
      e *= 10.0;
    }
    e = first_step(d);
    double hi = hi_data + e;
    while (!(hi > hi_data)) {
      hi = hi_data + e;
      e *= 10.0;
    }
    const VariableDescriptor* desc = v.descriptor;
    const int32_t name_length = desc != nullptr ? static_cast<int32_t>(desc->name_length) : 0;
    const char* name = desc != nullptr ? desc->name : "";
    const std::string label =
        members > 1 ? std::string(name, static_cast<size_t>(std::max(name_length, 0))) + ":" : "";
    auto range_error = [&](int32_t number, auto... args) {
      wqMessageIssue(kMessageGroupModelBuild, number, args...);
      model->worst_status = std::max(model->worst_status, kHostErrorStoreMismatch);
      return 1;
    };
    if (method < 1 || method > 6) continue;
    if (method == 6) {
      // The list holds d lower boundary knots, the interior knots and d upper
      // boundary knots (degree 0: one upper boundary knot, the first column
      // taking every value below the first knot). The basis is defined from
      // the last lower to the first upper boundary knot, list[d - 1] to
      // list[n - d], which must enclose the data and differ.
      const int32_t least = std::max(2 * d, 1);
      if (n < least) return range_error(kMsgSplineBoundaryListShort, d, least);
      if (d == 0) {
        if (list[n - 1] < hi_data) {
          return range_error(kMsgKnotListWithBoundaryLast, name_length, name, lo_data, hi_data,
                             list[n - 1]);
        }
      } else if (list[d - 1] > lo_data || list[n - d] < hi_data || !(list[d - 1] < list[n - d])) {
        return range_error(kMsgKnotListWithBoundaryOutside, name_length, name, lo_data, hi_data, d,
                           d, list[d - 1], n - d + 1, list[n - d]);
      }
      def->knotCounts[m] = n;
      def->knots[m] = const_cast<double*>(list);
      def->knotValueCount += n;
      add_zero_columns(list, n, d, per_member, lo_data, hi_data, label, &zero_columns);
      continue;
    }
    if (method == 3 && n > 0 && (lo_data > list[0] || list[n - 1] > hi_data)) {
      return range_error(kMsgKnotListOutside, name_length, name);
    }
    def->knotCounts[m] = K;
    def->knotValueCount += K;
    auto* t = static_cast<double*>(design_alloc(pool, 8 * int64_t{std::max(K, 1)}, true));
    def->knots[m] = t;
    const double a = (hi_data - lo_data) / (n + 1);
    int32_t knot_status = 0;
    PercentileKnotReader percentiles = member_percentiles(files, var, &knot_status);
    const bool equal = method == 1 || method == 2;
    const bool repeated = def->storedOption != 0;
    // Lower boundary knots.
    const double lower = def->storedReal1;
    int32_t at = 0;
    if (d > 0) {
      if (!no_bound(lower) && lower < lo) {
        t[at++] = lower;
        for (int32_t k = 1; k <= d - 1; ++k) t[at++] = lower + k * (lo - lower) / (d - 1);
      } else if (equal && !repeated) {
        for (int32_t k = d - 1; k >= 1; --k) t[at++] = lo_data - k * a;
        t[at++] = lo;
      } else {
        for (int32_t k = 0; k < d; ++k) t[at++] = lo;
      }
    }
    // Interior knots.
    for (int32_t j = 0; j < n; ++j) {
      switch (method) {
        case 1:
        case 2:
          t[at++] = lo_data + (j + 1) * a;
          break;
        case 3:
          t[at++] = list[j];
          break;
        case 4:
          t[at++] = lo_data + list[j] * (hi_data - lo_data);
          break;
        default: {
          const double p =
              def->percentileForm == 2 ? (j + 1.0) / (n + 1.0) : def->percents[j] / 100.0;
          if (!percentiles.valid()) return 1;  // no sorted values were collected
          t[at++] = percentiles.knot(p);
          if (knot_status != 0) {
            files->status = knot_status;
            return 1;
          }
          break;
        }
      }
    }
    // Upper boundary knots.
    const double upper = def->storedReal2;
    if (!no_bound(upper) && upper > hi) {
      if (d >= 2) {
        for (int32_t k = 0; k <= d - 1; ++k) t[at++] = hi + k * (upper - hi) / (d - 1);
      } else {
        t[at++] = upper;
      }
    } else if (equal && !repeated) {
      t[at++] = hi;
      for (int32_t k = 1; k < U; ++k) t[at++] = lo_data + (n + 1 + k) * a;
    } else {
      for (int32_t k = 0; k < U; ++k) t[at++] = hi;
    }
    add_zero_columns(t, K, d, per_member, lo_data, hi_data, label, &zero_columns);
  }
  if (!zero_columns.empty()) {
    // Split columns are effects of their own, "s:1", "s:2", ...: the note
    // names their effect and its column numbers.
    std::string name(effect->name != nullptr ? effect->name : "",
                     effect->name != nullptr ? static_cast<size_t>(effect->nameLength) : 0);
    if (def->splitColumns != 0 && name.rfind(':') != std::string::npos) {
      name.resize(name.rfind(':'));
    }
    wqMessageIssue(kMessageGroupModelBuild, kMsgSplineColumnsZero,
                   static_cast<int32_t>(name.size()), name.c_str(),
                   static_cast<int32_t>(zero_columns.size()), zero_columns.c_str());
  }
  def->columnsPerMember = per_member;
  if (d != -1) {
    def->basisOut = static_cast<double*>(design_alloc(pool, 8 * int64_t{d + 1}, true));
  }
  effect->columnCount = per_member * members;
  return 0;
}
