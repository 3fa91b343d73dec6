// SPLINE definitions from EFFECT statements.
#include "modelbuild/spline.h"

#include <algorithm>
#include <cstring>

#include "design/design.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"

namespace {

// EFFECT statement slots and option bits of a spline.
enum : int32_t {
  // Slot numbers index the statement's options array; an absent slot falls back to the default
  // that its reader supplies, such as degree 3.
  kSlotDegree = 5,
  kSlotLower = 6,
  kSlotUpper = 7,
  // With knot method 5 this slot carries either a number of percentiles or the list of percentiles
  // itself; the slot's present value tells which.
  kSlotKnotCount = 8,
  kSlotKnots = 9,
  // 0 or an absent slot leaves the choice to spline_define: the truncated basis (2) for a natural
  // spline, otherwise the B-spline basis (1).
  kSlotBasis = 10,
  kSlotFirstScale = 11,
  kSlotLastScale = 12,
  // Methods: 1 equally spaced knots, 2 a range of scales with 2^s knots each, 3 a list of knots, 4
  // a list of fractions of the data range, 5 percentiles, 6 a list that includes the boundary
  // knots.
  kSlotKnotMethod = 13,
};
// These are bit positions for bit(), not masks: position 5 is mask 0x20 of byte 0.
enum : int32_t {
  kBitRepeatedBoundary = 0,
  kBitNoPolynomial = 1,
  kBitNoIntercept = 2,
  kBitSplitColumns = 4,
  kBitSeparate = 5,
  kBitNatural = 6,
};

bool bit(const StatementNode* node, int32_t b) {
  return ((node->option_bits[b / 8] >> (b % 8)) & 1) != 0;
}
// Treats a missing options array, an index past slot_count and an option that was not given alike,
// so callers need only one null test.
const StatementOptionSlot* slot(const StatementNode* node, int32_t k) {
  return node->options != nullptr && k < node->slot_count && node->options[k].present != 0
             ? &node->options[k]
             : nullptr;
}
// The slot holds a double, and the cast drops any fraction.
int32_t number(const StatementNode* node, int32_t k, int32_t fallback) {
  const StatementOptionSlot* s = slot(node, k);
  return s != nullptr ? static_cast<int32_t>(s->value) : fallback;
}
// The status only rises, so a later warning (4) cannot hide an earlier error (1012).
void raise(ModelDescription* m, int32_t status) {
  m->worst_status = std::max(m->worst_status, status);
}

HostPool* default_pool() { return host_interface()->default_pool; }

// An absent slot or one of another kind gives count 0 and a null pointer. The result is a copy, so
// sorting it leaves the statement's own list unchanged.
double* copy_list(const StatementOptionSlot* s, int32_t* count) {
  *count = s != nullptr && s->kind == kSlotNumberList ? s->count : 0;
  if (*count <= 0) return nullptr;
  auto* out =
      static_cast<double*>(design_alloc(default_pool(), 8 * static_cast<int64_t>(*count), false));
  std::memcpy(out, s->list, 8 * static_cast<size_t>(*count));
  return out;
}

// Sorts and cleans a knot or percentile list, with message 174/62.
int32_t clean(ModelDescription* m, double* values, int32_t count, int32_t degree, const char* name,
              int32_t length) {
  bool removed = false;
  // A knot may occur degree + 1 times, so a cubic spline keeps up to four equal knots. A null list
  // with count 0 is fine here, since no element is touched.
  const int32_t n = spline_sort_and_clean(values, count, degree + 1, &removed);
  if (removed) {
    wqMessageIssue(kMessageGroupModelBuild, kMsgSplineKnotsRepeated, length, name, degree + 1);
    raise(m, 4);
  }
  return n;
}

}  // namespace

// Works in place. For 5 values the starting gap is 8, whose pass does nothing, and gaps 4, 2 and 1
// do the sorting. *removed is never reset, so the caller must set it to false first.
int32_t spline_sort_and_clean(double* v, int32_t count, int32_t keep, bool* removed) {
  int32_t gap = 1;
  while (gap < count) gap *= 2;
  for (; gap >= 1; gap /= 2) {
    for (int32_t i = gap; i < count; ++i) {
      const double x = v[i];
      int32_t j = i;
      for (; j >= gap && v[j - gap] > x; j -= gap) v[j] = v[j - gap];
      v[j] = x;
    }
  }
  int32_t n = 0;
  int32_t run = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The comparison is with the last kept value, which a dropped copy equals, so the run keeps
    // growing. With keep 2, the values 1 1 1 2 give runs 1, 2, 3, 1 and leave 1 1 2.
    run = (n > 0 && v[i] == v[n - 1]) ? run + 1 : 1;
    if (run > keep) {
      *removed = true;
      continue;
    }
    // n never exceeds i, so this write cannot overwrite a value still to be read.
    v[n++] = v[i];
  }
  return n;
}

// Natural splines count as cubic whatever the stored degree. For degree 3, scale 0 gives 1 + 3 + 1
// = 5 columns and scale 3 gives 12.
int32_t spline_scale_columns(const SplineDefinition* S, int32_t scale) {
  const int32_t d = S->natural != 0 ? 3 : S->degree;
  return (1 << scale) + d + 1;
}

// Reads the knot count, scales, basis and polynomial terms, so these must be settled first. Three
// interior knots of degree 3 give 3 + 3 + 1 = 7 columns.
int32_t spline_column_count(const SplineDefinition* S) {
  const int32_t d = S->natural != 0 ? 3 : S->degree;
  const int32_t K = S->knotValueCount;
  if (S->knotOption == 2) {
    int32_t c = 0;
    for (int32_t s = S->firstLevel; s <= S->lastLevel; ++s) c += spline_scale_columns(S, s);
    return c;
  }
  // Here K already includes the boundary knots, d at each end, so 8 listed knots of degree 3 leave
  // 8 - 3 + 1 = 6 columns.
  if (S->basis == 1 && S->knotOption == 6) return d == 0 ? K : K - d + 1;
  if (S->basis == 2) {
    // A natural spline loses two knot columns and has only a linear term besides the intercept: 5
    // knots give 3 + 1 + 1 = 5. Otherwise each knot has a column, joined by the powers up to the
    // degree and the intercept.
    int32_t c = S->natural != 0 ? std::max(K - 2, 0) : K;
    if (S->polynomialTerms >= 1) c += S->natural != 0 ? 1 : S->degree;
    if (S->polynomialTerms == 2) c += 1;
    return c;
  }
  return K + d + 1;
}

// For example effect spl, variable x, scale 2 and column 3 give spl_x_S2:3 when all three parts
// are needed.
std::string spline_record_name(const std::string& effect, const std::string& variable,
                               int32_t variables, int32_t scale, int32_t scales, int32_t column,
                               int32_t columns) {
  std::string name = effect;
  if (variables >= 2) name += "_" + variable;
  if (scales >= 2) name += "_S" + std::to_string(scale);
  if (columns >= 2) name += ":" + std::to_string(column);
  return name;
}

// The order matters: basis, then conflicts among method and bounds, then the degree are settled
// before the knot lists are cleaned and the columns counted. After an error return
// columnsPerMember is not set.
int32_t spline_define(ModelDescription* m, SplineDefinition* S, int32_t n,
                      const StatementNode* node, const char* name, int32_t length,
                      bool percentiles_reported) {
  const auto warn = [&](int32_t number) {
    wqMessageIssue(kMessageGroupModelBuild, number);
    raise(m, 4);
  };
  S->natural = bit(node, kBitNatural) ? 1 : 0;
  S->splitColumns =
      (bit(node, kBitSplitColumns) || (m->weight_flags & kWeightSplineColumnsSplit) != 0) ? 1 : 0;
  // A value of 1 means that each variable gets records of its own; 0 puts all variables into one
  // record. Splitting columns implies separate records.
  S->sharedKnots = (bit(node, kBitSeparate) || S->splitColumns != 0) ? 1 : 0;
  S->degree = number(node, kSlotDegree, 3);
  int32_t basis = number(node, kSlotBasis, 0);
  const StatementOptionSlot* lower = slot(node, kSlotLower);
  const StatementOptionSlot* upper = slot(node, kSlotUpper);
  S->storedReal1 = lower != nullptr ? lower->value : missing::ordinary();
  S->storedReal2 = upper != nullptr ? upper->value : missing::ordinary();
  int32_t method = number(node, kSlotKnotMethod, 1);
  if (basis == 1 && S->natural != 0) {
    wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNaturalBSpline, length, name);
    raise(m, 4);
    basis = 2;
  }
  if (basis == 0) basis = S->natural != 0 ? 2 : 1;
  S->basis = static_cast<uint8_t>(basis);
  S->polynomialTerms = 2;
  if (bit(node, kBitNoIntercept)) S->polynomialTerms = 1;
  // Tested last so that it overrides the previous option: leaving out the polynomial also leaves
  // out the intercept.
  if (bit(node, kBitNoPolynomial)) S->polynomialTerms = 0;
  S->storedOption = bit(node, kBitRepeatedBoundary) ? 1 : 0;
  // Evaluated at each call from the stored bounds, so once drop_bounds has run, the later check
  // for method 6 does not warn again.
  const auto bound_given = [&] {
    return !missing::is_missing(S->storedReal1) || !missing::is_missing(S->storedReal2);
  };
  const auto drop_bounds = [&] { S->storedReal1 = S->storedReal2 = missing::ordinary(); };
  if (basis == 2) {
    if (method == 2) {
      warn(kMsgSplineTruncatedScales);
      method = 1;
    }
    if (bound_given()) warn(kMsgSplineTruncatedBounds);
    if (S->storedOption != 0) warn(kMsgSplineTruncatedRepeated);
    if (method == 6) {
      warn(kMsgSplineTruncatedBoundaryList);
      method = 3;
    }
  } else if (S->storedOption != 0 && bound_given()) {
    warn(kMsgSplineRepeatedBounds);
    drop_bounds();
  }
  if (method == 6 && bound_given()) {
    warn(kMsgSplineBoundaryListBounds);
    drop_bounds();
  }
  if (S->natural != 0 && S->degree != 3) {
    wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNaturalDegree, length, name);
    raise(m, 4);
    S->degree = 3;
  }
  S->knotOption = static_cast<uint8_t>(method);
  // A definition with separate records holds the knots of one variable; otherwise it needs a count
  // and a knot vector for each of the n variables.
  const int32_t per = n == 0 ? 0 : (S->sharedKnots != 0 ? 1 : n);
  if (per > 0) {
    S->knotCounts = static_cast<int32_t*>(design_alloc(default_pool(), 4 * per, true));
    S->knots = static_cast<double**>(design_alloc(default_pool(), 8 * per, true));
  }
  switch (method) {
    case 1:
      S->knotValueCount = number(node, kSlotKnotCount, 3);
      break;
    case 2:
      S->firstLevel = number(node, kSlotFirstScale, 0);
      S->lastLevel = number(node, kSlotLastScale, 7);
      // A range of scales always asks for separate records, because each record carries one scale.
      S->sharedKnots = 1;
      break;
    case 3:
    case 4:
    case 6: {
      int32_t count = 0;
      S->knotValList = copy_list(slot(node, kSlotKnots), &count);
      S->knotValueCount = clean(m, S->knotValList, count, S->degree, name, length);
      S->knotListCount = S->knotValueCount;
      // Tested after cleaning, so removed copies do not count. Degree 3 needs at least 6 knots,
      // three for each boundary; degree 0 still needs one.
      const int32_t least = std::max(2 * S->degree, 1);
      if (method == 6 && basis == 1 && least > S->knotValueCount) {
        wqMessageIssue(kMessageGroupModelBuild, kMsgSplineBoundaryListShort, S->degree, least);
        raise(m, 1012);
        return 1;
      }
      break;
    }
    case 5: {
      const StatementOptionSlot* p = slot(node, kSlotKnotCount);
      S->percentileForm = p != nullptr ? p->present : 0;
      // A single number only sets the count; the percentiles are derived from it when the knots
      // are computed.
      if (S->percentileForm == kSlotPresentSingle) {
        S->knotValueCount = static_cast<int32_t>(p->value);
        break;
      }
      int32_t count = 0;
      S->percents = copy_list(p, &count);
      for (int32_t i = 0; i < count; ++i) {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(S->percents[i] >= 0.0 && S->percents[i] <= 100.0)) {
          wqMessageIssue(kMessageGroupModelBuild, kMsgSplinePercentileRange, S->percents[i]);
          raise(m, 1012);
          return 3;
        }
      }
      S->percentCount = clean(m, S->percents, count, S->degree, name, length);
      S->knotValueCount = S->percentCount;
      // An absent or empty list falls back to a count of 3. The warning is skipped if the first
      // pass already issued it.
      if (count == 0) {
        S->percentileForm = kSlotPresentSingle;
        S->knotValueCount = 3;
        if (!percentiles_reported) warn(kMsgSplinePercentilesEmpty);
      }
      break;
    }
    default:
      break;
  }
  if (S->natural != 0 && (method == 3 || method == 4 || method == 6)) {
    // Cleaning still allows repeated knots, but a natural spline accepts none. The list is sorted,
    // so comparing neighbours finds each repeat: 1 2 2 5 fails at i = 2.
    for (int32_t i = 1; i < S->knotValueCount; ++i) {
      if (S->knotValList[i] == S->knotValList[i - 1]) {
        wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNaturalEqualKnots, length, name);
        raise(m, 1012);
        return 1;
      }
    }
  }
  S->columnsPerMember = spline_column_count(S);
  return 0;
}

// Works on the raw statement before a definition exists, so it repeats the defaults of
// spline_define (degree 3, method 1, three knots, scales 0 to 7); the two must agree.
int32_t spline_first_pass(ModelDescription* m, StatementNode* node, const char* name,
                          int32_t length, bool* percentiles_reported) {
  *percentiles_reported = false;
  const bool natural = bit(node, kBitNatural);
  const int32_t degree = number(node, kSlotDegree, 3);
  const int32_t method = number(node, kSlotKnotMethod, 1);
  int32_t K = 0;
  if (method == 1) K = number(node, kSlotKnotCount, 3);
  if (method == 3 || method == 4 || method == 6) {
    const StatementOptionSlot* s = slot(node, kSlotKnots);
    K = s != nullptr && s->kind == kSlotNumberList ? s->count : 0;
  }
  if (method == 2) {
    const int32_t first = number(node, kSlotFirstScale, 0);
    const int32_t last = number(node, kSlotLastScale, 7);
    if (first > last) {
      wqMessageIssue(kMessageGroupModelBuild, kMsgSplineScalesOrder, first, last, length, name);
      raise(m, 1012);
      return 1;
    }
  }
  if (method == 5) {
    // Addressed directly rather than through slot(), which returns a const pointer, because the
    // list and its count are changed here.
    StatementOptionSlot* p = node->options != nullptr && kSlotKnotCount < node->slot_count
                                 ? &node->options[kSlotKnotCount]
                                 : nullptr;
    if (p != nullptr && p->present != 0 && p->present != kSlotPresentSingle) {
      auto* values = static_cast<double*>(p->list);
      for (int32_t i = 0; i < p->count; ++i) {
        if (!(values[i] >= 0.0 && values[i] <= 100.0)) {
          wqMessageIssue(kMessageGroupModelBuild, kMsgSplinePercentileRange, values[i]);
          raise(m, 1012);
          return 1;
        }
      }
      if (p->count == 0) {
        wqMessageIssue(kMessageGroupModelBuild, kMsgSplinePercentilesEmpty);
        raise(m, 4);
        *percentiles_reported = true;
        K = 3;
      } else {
        // Storing the cleaned count in the statement means that spline_define, using the same
        // degree, finds nothing more to remove and does not repeat the message.
        p->count = clean(m, values, p->count, degree, name, length);
        K = p->count;
      }
    } else {
      K = p != nullptr && p->present != 0 ? static_cast<int32_t>(p->value) : 3;
    }
  }
  if (natural && K < 3) wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNaturalFewKnots);
  int32_t check = natural ? std::max(K, 2) : degree + K + 1;
  if (natural && K < 3) check = 2;
  if (bit(node, kBitNoPolynomial)) {
    check -= degree + 1;
  } else if (bit(node, kBitNoIntercept)) {
    check -= 1;
  }
  // With no knots and degree 3 the count is 0 + 3 + 1 = 4; dropping the polynomial takes away 4
  // and leaves 0, an error, while dropping only the intercept leaves 3.
  if (check <= 0) {
    wqMessageIssue(kMessageGroupModelBuild, kMsgSplineNoColumns, length, name);
    raise(m, 1012);
    return 1;
  }
  return 0;
}

namespace {

// The model-wide flag outranks the statement's request for separate records.
bool one_record(const ModelDescription* m, const SplineDefinition* S) {
  return S->sharedKnots == 0 || (m->weight_flags & kWeightConstructedWhole) != 0;
}

// The scales of the statement (one for other knot methods).
int32_t scale_count(const SplineDefinition* S) {
  // A reversed range counts as no scales instead of a negative number.
  return S->knotOption == 2 ? std::max(S->lastLevel - S->firstLevel + 1, 0) : 1;
}

// With method 2 the columns of just this scale are counted, since spline_column_count would sum
// over the whole range.
int32_t group_columns(const SplineDefinition* S, int32_t scale) {
  if (S->splitColumns == 0) return 1;
  return S->knotOption == 2 ? spline_scale_columns(S, scale) : spline_column_count(S);
}

}  // namespace

int32_t spline_record_count(const ModelDescription* m, const SplineDefinition* S, int32_t n) {
  if (one_record(m, S)) return 1;
  int32_t per_variable = 0;
  for (int32_t i = 0; i < scale_count(S); ++i) {
    per_variable += group_columns(S, S->knotOption == 2 ? S->firstLevel + i : 0);
  }
  // Two variables with scales 0 and 1 and degree 3 make 2 * 2 = 4 records, or 2 * (5 + 6) = 22
  // with split columns.
  return n * per_variable;
}

// The constructed array must already have room for spline_record_count entries from first on.
// Separate records are written by variable, then scale, then column.
int32_t spline_make_records(ModelDescription* m, int32_t first, SplineDefinition* S, int32_t n,
                            const int32_t* members, const char* name, int32_t length,
                            HostPool* pool) {
  const std::string effect(name, static_cast<size_t>(std::max(length, 0)));
  const auto text = [&](const std::string& t) {
    // The copy brings no terminating zero, so the extra byte must come zeroed from the allocation.
    auto* block = static_cast<char*>(design_alloc(pool, static_cast<int64_t>(t.size()) + 1, true));
    std::memcpy(block, t.data(), t.size());
    return block;
  };
  const auto ints = [&](int32_t count, const int32_t* from) {
    auto* block = static_cast<int32_t*>(design_alloc(pool, 4 * std::max(count, 1), true));
    if (from != nullptr) std::memcpy(block, from, 4 * static_cast<size_t>(count));
    return block;
  };
  // Only the first record receives the input count and the head mark; the loop below visits this
  // record again and adds its remaining fields.
  ConstructedEffectVar& head = m->constructed[first];
  head.kind = kConstructedSpline;
  head.spline = S;
  head.inputCount = n;
  head.isGroupHead = 1;
  if (one_record(m, S)) {
    head.name = text(effect);
    head.nameLength = length;
    head.numericCount = n;
    head.numericMembers = ints(n, members);
    return 1;
  }
  const int32_t scales = scale_count(S);
  const int32_t total = spline_record_count(m, S, n);
  // Both branches equal the total number of records, since unsplit columns make exactly one record
  // per variable and scale.
  const int32_t family = S->splitColumns != 0 ? total : n * scales;
  int32_t r = first;
  for (int32_t v = 0; v < n; ++v) {
    const VariableDescriptor* d = m->cont_vars[members[v]].descriptor;
    const std::string variable = d != nullptr && d->name != nullptr
                                     ? std::string(d->name, static_cast<size_t>(d->name_length))
                                     : std::string();
    for (int32_t i = 0; i < scales; ++i) {
      const int32_t scale = S->knotOption == 2 ? S->firstLevel + i : 0;
      const int32_t columns = group_columns(S, scale);
      const int32_t group_start = r;
      for (int32_t c = 1; c <= columns; ++c, ++r) {
        ConstructedEffectVar& e = m->constructed[r];
        e.kind = kConstructedSpline;
        e.numericCount = 1;
        e.numericMembers = ints(1, &members[v]);
        e.split = 1;
        e.groupSize = family;
        // The index of the first record for this variable and scale; with split columns, later
        // columns point back to it and are marked as sharing it.
        e.groupHead = group_start;
        e.sharesHead = (S->splitColumns != 0 && c > 1) ? 1 : 0;
        const std::string record =
            spline_record_name(effect, variable, n, scale, scales, c, columns);
        e.name = text(record);
        e.nameLength = static_cast<int32_t>(record.size());
        // The first record keeps the given definition, whose knot arrays spline_define allocated,
        // and only needs its scale.
        if (r == first) {
          if (S->knotOption == 2) S->multiLevel = ints(1, &scale);
          continue;
        }
        // The structure copy is shallow: the knot and percentile lists stay shared with the first
        // record's definition and must outlive all copies.
        auto* copy =
            static_cast<SplineDefinition*>(design_alloc(pool, sizeof(SplineDefinition), true));
        *copy = *S;
        // ce_spline_knots writes counts and knot pointers through these arrays, so sharing them
        // would let one record overwrite another's knots.
        copy->knotCounts = ints(1, nullptr);
        copy->knots = static_cast<double**>(design_alloc(pool, 8, true));
        // Without its own value the copy would keep pointing at the first record's scale, from
        // which ce_spline_knots takes the number of interior knots.
        copy->multiLevel = S->knotOption == 2 ? ints(1, &scale) : nullptr;
        e.spline = copy;
      }
    }
  }
  return r - first;
}
