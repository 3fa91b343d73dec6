/*
 * Decides how two model effects stand to each other: equal, one containing the other, or
 * unrelated. Results read from the first argument, so contained means that a lies within b.
 * effect_compare_containment goes by the member lists where they settle the question and otherwise
 * sweeps the association matrix to see whether one effect's columns span the other's.
 * effect_member_relation uses member lists alone, and effect_hierarchy_lists applies it, or its
 * class variant, to the ordered pairs of a model's effects. Smaller helpers search lists and check
 * effects for LS-means and classification variables for use.
 */
#include "inference/effect_relations.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/name_list.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "numeric/packed_kernels.h"

namespace {

// Members are int32_t indices, which the list functions compare as raw records of this many bytes.
constexpr int32_t kWidth = 4;
// Residual below which a column counts as lying in the span of others.
constexpr double kSpanTolerance = 1.110223024625157e-9;

// The relation of two counts of shared records: n of na records of the
// first list are matched, the second has nb.
int32_t relation_from_count(int32_t n, int32_t na, int32_t nb) {
  // With na = 2 and nb = 3, n = 2 gives contained; with na = 3 and nb = 2, n = 2 gives contains; n
  // = 1 is unrelated in both cases. Two empty lists are equal, and an empty first list is
  // contained in a non-empty second.
  if (n >= na) return n < nb ? kRelationContained : kRelationEqual;
  return n < nb ? kRelationUnrelated : kRelationContains;
}

int32_t multiset(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return name_multiset_relation(a, na, b, nb, kWidth);
}

bool same_multiset(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return multiset(a, na, b, nb) == kRelationEqual;
}

bool within(int32_t r) { return r == kRelationEqual || r == kRelationContained; }

// The member list holds indices into the model's table of constructed effects, so e->model must
// not be null; callers check that first.
const ConstructedEffectVar& member(const ModelEffect* e, int32_t k) {
  return e->model->constructed[e->constructed_members[k]];
}

// The numeric test with the association given.
int32_t numeric(const ModelEffect* a, const ModelEffect* b, const EffectAssociation* r) {
  const int32_t first = effect_span_contains(a, b, r);
  if (first == kRelationEqual || first == kRelationContains) return first;
  // The span test only tells whether its first argument covers its second, so the other direction
  // needs a second call with the arguments swapped, and its "contains" is turned round to read
  // from a.
  const int32_t second = effect_span_contains(b, a, r);
  return second == kRelationContains ? kRelationContained : second;
}

// Whether x may contain y by its members: equal continuous members, y's
// classification members among x's, y's constructed members a proper part
// of x's.
bool candidate(const ModelEffect* x, const ModelEffect* y) {
  return same_multiset(x->cont_members, x->cont_member_count, y->cont_members,
                       y->cont_member_count) &&
         within(multiset(y->class_members, y->class_count, x->class_members, x->class_count)) &&
         multiset(y->constructed_members, y->constructed_count, x->constructed_members,
                  x->constructed_count) == kRelationContained;
}

// Equal continuous and constructed members leave the decision to the classification members.
// Otherwise one effect must qualify as the container c of the other, d, by its member lists; if
// neither does, or a model is absent, the numeric test decides.
int32_t both_constructed(const ModelEffect* a, const ModelEffect* b) {
  if (same_multiset(a->cont_members, a->cont_member_count, b->cont_members, b->cont_member_count) &&
      same_multiset(a->constructed_members, a->constructed_count, b->constructed_members,
                    b->constructed_count)) {
    return name_set_relation(a->class_members, a->class_count, b->class_members, b->class_count,
                             kWidth);
  }
  if (a->model == nullptr || b->model == nullptr) return numeric(a, b, a->association);
  const ModelEffect* c = nullptr;
  const ModelEffect* d = nullptr;
  if (candidate(b, a)) {
    c = b;
    d = a;
  } else if (candidate(a, b)) {
    c = a;
    d = b;
  } else {
    return numeric(a, b, a->association);
  }
  // Only the members that c has beyond d matter. With {3, 5} against {3}, member 3 is skipped, and
  // member 5 must be a collection without numeric variables for the lists to settle it.
  for (int32_t k = 0; k < c->constructed_count; ++k) {
    const int32_t m = c->constructed_members[k];
    if (name_list_find(d->constructed_members, d->constructed_count, &m, kWidth) <
        d->constructed_count) {
      continue;
    }
    const ConstructedEffectVar& ce = member(c, k);
    if (ce.kind != kConstructedCollection || ce.numericCount > 0) {
      return numeric(a, b, a->association);
    }
  }
  return c == b ? kRelationContained : kRelationContains;
}

// Whether x, with one constructed member, contains y without any: 1 yes,
// 0 no (999), -1 undecided (numeric test).
int32_t one_member(const ModelEffect* x, const ModelEffect* y) {
  const ConstructedEffectVar& m = member(x, 0);
  const bool y_cont = y->cont_member_count > 0;
  const bool y_class = y->class_count > 0;
  // The continuous members of y must match either the numeric variables of the constructed member
  // or x's own continuous members; matching neither rules containment out.
  if (y_cont &&
      !same_multiset(y->cont_members, y->cont_member_count, m.numericMembers, m.numericCount) &&
      !same_multiset(y->cont_members, y->cont_member_count, x->cont_members,
                     x->cont_member_count)) {
    return 0;
  }
  // Here y has no members of any sort, since the caller passes as y the effect without constructed
  // ones. The kind of x's member then decides, or leaves it to the numeric test.
  if (!y_cont && !y_class) {
    const bool contains =
        (m.kind == kConstructedCollection && m.classCount > 0) ||
        (m.kind == kConstructedMM && m.classCount == 1) || m.kind == kConstructedLag ||
        (m.kind == kConstructedSpline && m.spline != nullptr && m.spline->basis == 1);
    return contains ? 1 : -1;
  }
  if (!y_cont && m.classCount == 0 && x->class_count == 0) return 0;
  // Both effects have the same classification members, and x's constructed member adds
  // classification variables only, so y is contained without a numeric test.
  if (!y_cont && x->class_count > 0 && x->cont_member_count == 0 && m.classCount > 0 &&
      m.numericCount == 0 &&
      same_multiset(x->class_members, x->class_count, y->class_members, y->class_count)) {
    return 1;
  }
  if (y_cont && !y_class && m.numericCount == 0 && x->cont_member_count == 0) return 0;
  if (y_cont && !y_class && x->cont_member_count > 0 && m.kind == kConstructedCollection &&
      m.classCount > 0 && m.numericCount == 0 &&
      same_multiset(x->cont_members, x->cont_member_count, y->cont_members, y->cont_member_count)) {
    return 1;
  }
  return -1;
}

// The same for x with several constructed members.
int32_t several_members(const ModelEffect* x, const ModelEffect* y) {
  // Totals over the members take the place of the single member's counts in one_member. One member
  // with numeric variables makes s_num positive, which closes both ways to a 1 below and leaves
  // such an x to a 0 or the numeric test.
  int32_t s_num = 0;
  int32_t s_class = 0;
  int32_t collections = 0;
  for (int32_t k = 0; k < x->constructed_count; ++k) {
    const ConstructedEffectVar& m = member(x, k);
    s_num += m.numericCount;
    s_class += m.classCount;
    if (m.kind == kConstructedCollection) ++collections;
  }
  const bool y_cont = y->cont_member_count > 0;
  if (s_class == 0 && !y_cont && y->class_count > 0 && x->class_count == 0) return 0;
  if (s_num == 0 && !y_cont && y->class_count > 0 && x->class_count > 0 &&
      x->cont_member_count == 0 &&
      same_multiset(x->class_members, x->class_count, y->class_members, y->class_count)) {
    return 1;
  }
  if (s_num == 0 && collections == x->constructed_count && y_cont && x->cont_member_count > 0 &&
      same_multiset(y->cont_members, y->cont_member_count, x->cont_members, x->cont_member_count) &&
      within(multiset(y->class_members, y->class_count, x->class_members, x->class_count))) {
    return 1;
  }
  return -1;
}

// Expects constructed members in exactly one of the effects and calls that one x. The helpers
// answer from x's side, so a 1 is turned round when x is b; numeric keeps the order a, b and needs
// no turning.
int32_t one_constructed(const ModelEffect* a, const ModelEffect* b) {
  const bool x_is_a = a->constructed_count > 0;
  const ModelEffect* x = x_is_a ? a : b;
  const ModelEffect* y = x_is_a ? b : a;
  if (x->constructed_table == nullptr || x->model == nullptr) return kRelationUnrelated;
  const int32_t r = x->constructed_count == 1 ? one_member(x, y) : several_members(x, y);
  if (r == 0) return kRelationUnrelated;
  if (r == 1) return x_is_a ? kRelationContains : kRelationContained;
  return numeric(a, b, x->association);
}

// Index of column i of the pair (a's columns, then b's) in the model.
int32_t pair_column(const ModelEffect* a, const ModelEffect* b, int32_t i) {
  // If a has 3 columns from 10 and b has 2 from 20, i = 0 to 4 gives 10, 11, 12, 20, 21.
  return i < a->column_count ? a->first_column + i : b->first_column + i - a->column_count;
}

// The expanded members of an effect: continuous members with the variables
// of its polynomial members, the other constructed members.
struct Expanded {
  std::vector<int32_t> cont;
  std::vector<int32_t> constructed;
};

Expanded expand(const ModelEffect* e) {
  Expanded out;
  out.cont.assign(e->cont_members, e->cont_members + e->cont_member_count);
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    // Without a model the kind of a member cannot be looked up, so a polynomial one then stays
    // among the constructed members.
    const ConstructedEffectVar* ce = e->model != nullptr ? &member(e, k) : nullptr;
    if (ce != nullptr && ce->kind == kConstructedPolynomial) {
      out.cont.insert(out.cont.end(), ce->numericMembers, ce->numericMembers + ce->numericCount);
    } else {
      out.constructed.push_back(e->constructed_members[k]);
    }
  }
  return out;
}

// Compares continuous, classification and constructed members separately and merges the three
// results. One unrelated part, or parts pointing in opposite directions, make the effects
// unrelated; otherwise the first part that is not equal decides, so equal, contains, equal gives
// contains.
int32_t combine(const ModelEffect* a, const ModelEffect* b) {
  const Expanded ea = expand(a);
  const Expanded eb = expand(b);
  const int32_t parts[3] = {
      multiset(ea.cont.data(), static_cast<int32_t>(ea.cont.size()), eb.cont.data(),
               static_cast<int32_t>(eb.cont.size())),
      name_set_relation(a->class_members, a->class_count, b->class_members, b->class_count, kWidth),
      multiset(ea.constructed.data(), static_cast<int32_t>(ea.constructed.size()),
               eb.constructed.data(), static_cast<int32_t>(eb.constructed.size()))};
  bool up = false;
  bool down = false;
  int32_t first = kRelationEqual;
  for (int32_t r : parts) {
    if (r == kRelationUnrelated) return kRelationUnrelated;
    up = up || r == kRelationContains;
    down = down || r == kRelationContained;
    if (first == kRelationEqual) first = r;
  }
  return up && down ? kRelationUnrelated : first;
}

}  // namespace

// Counts the records of a that occur in b, whatever their number there. The result reads as a set
// relation as long as neither list repeats a record.
int32_t name_set_relation(const void* a, int32_t na, const void* b, int32_t nb, int32_t width) {
  const auto* ra = static_cast<const unsigned char*>(a);
  int32_t n = 0;
  for (int32_t i = 0; i < na; ++i) {
    if (name_list_find(b, nb, ra + static_cast<int64_t>(i) * width, width) < nb) ++n;
  }
  return relation_from_count(n, na, nb);
}

// A record of a matches only if it occurs equally often in both lists. {1, 1} is contained in {1,
// 1, 2}, but {1} and {1, 1} are unrelated, because the counts 1 and 2 differ.
int32_t name_multiset_relation(const void* a, int32_t na, const void* b, int32_t nb,
                               int32_t width) {
  const auto* ra = static_cast<const unsigned char*>(a);
  int32_t m = 0;
  for (int32_t i = 0; i < na; ++i) {
    const unsigned char* key = ra + static_cast<int64_t>(i) * width;
    if (name_list_count(a, na, key, width) == name_list_count(b, nb, key, width)) ++m;
  }
  return relation_from_count(m, na, nb);
}

int32_t name_list_count(const void* records, int32_t count, const void* key, int32_t width) {
  const auto* r = static_cast<const unsigned char*>(records);
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (std::memcmp(r + static_cast<int64_t>(i) * width, key, static_cast<size_t>(width)) == 0) {
      ++n;
    }
  }
  return n;
}

// Returns the index of the first name with exactly the key's bytes, case included, or count if
// there is none. The search ends at the first entry that cannot be read; an empty key matches an
// empty name without a memcmp.
int32_t name_text_find(const void* list, int32_t count, const char* key, int32_t key_length) {
  const auto* names = static_cast<const ParsedNameList*>(list);
  for (int32_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    int32_t length = 0;
    if (option_string_at(names, i, &text, &length) != 0) break;
    if (length == key_length &&
        (length == 0 || std::memcmp(text, key, static_cast<size_t>(length)) == 0)) {
      return i;
    }
  }
  return count;
}

// Without constructed members the continuous ones must agree, repeats included, and the
// classification ones then decide: {0} against {0, 1} gives contained.
int32_t effect_compare_containment(const ModelEffect* a, const ModelEffect* b) {
  if (a == b) return kRelationEqual;
  const bool ca = a->constructed_count > 0;
  const bool cb = b->constructed_count > 0;
  if (!ca && !cb) {
    if (!same_multiset(a->cont_members, a->cont_member_count, b->cont_members,
                       b->cont_member_count)) {
      return kRelationUnrelated;
    }
    return name_set_relation(a->class_members, a->class_count, b->class_members, b->class_count,
                             kWidth);
  }
  if (ca && cb) return both_constructed(a, b);
  return one_constructed(a, b);
}

// Tells whether the columns of a span those of b, by sweeping a's columns out of the pair's part
// of the association matrix and looking at what is left on b's diagonal. A yes is equal when the
// column counts agree, else contains. No association, no columns or a failed allocation gives
// unrelated.
int32_t effect_span_contains(const ModelEffect* a, const ModelEffect* b,
                             const EffectAssociation* association) {
  if (association == nullptr || association->data == nullptr) return kRelationUnrelated;
  const int32_t na = a->column_count;
  const int32_t m = na + b->column_count;
  if (m <= 0) return kRelationUnrelated;
  HostPool* pool = host_required("effect_span_contains")->default_pool;
  const int64_t length = int64_t{m} * (m + 1) / 2;
  auto* s = static_cast<double*>(pool_alloc(pool, 8 * length, kAllocUninit));
  auto* d = static_cast<double*>(pool_alloc(pool, 8 * int64_t{m}, kAllocUninit));
  auto* work = static_cast<double*>(pool_alloc(pool, 8 * int64_t{m}, kAllocZeroed));
  auto* marks = static_cast<char*>(pool_alloc(pool, m + 1, kAllocZeroed));
  int32_t result = kRelationUnrelated;
  if (s != nullptr && d != nullptr && work != nullptr && marks != nullptr) {
    for (int32_t i = 0; i < m; ++i) {
      const int32_t ci = pair_column(a, b, i);
      for (int32_t j = 0; j <= i; ++j) {
        // Row i of the packed lower triangle starts at i(i + 1)/2, so element (2, 1) is at 4. The
        // symmetric lookup is needed because b's columns may come before a's in the model, which
        // puts the pair above the diagonal.
        s[int64_t{i} * (i + 1) / 2 + j] =
            packed_sym_at(association->data, ci, pair_column(a, b, j));
      }
      // Kept aside because the sweeps change the diagonal, while the tolerance of each sweep is
      // scaled by the original value.
      d[i] = s[int64_t{i} * (i + 1) / 2 + i];
      marks[i] = '0';
    }
    result = na != b->column_count ? kRelationContains : kRelationEqual;
    for (int32_t k = 0; k < m; ++k) {
      if (k < na) {
        // The tolerance follows the column's size, 1.11e-7 for a diagonal of 100, but a diagonal
        // at or below kSpanTolerance uses the constant itself, so it never shrinks to 0.
        const double dk = std::fabs(d[k]);
        wqSweepPacked(s, k, m, marks, work,
                      dk > kSpanTolerance ? dk * kSpanTolerance : kSpanTolerance);
      } else if (std::fabs(s[int64_t{k} * (k + 1) / 2 + k]) > kSpanTolerance) {
        // One column of b with something left over settles the matter; the break still passes
        // through the releases below.
        result = kRelationUnrelated;
        break;
      }
    }
  }
  pool_free(pool, marks);
  pool_free(pool, work);
  pool_free(pool, d);
  pool_free(pool, s);
  return result;
}

// Returns 0 for an effect that can have LS-means and 1 otherwise, including a null model or an
// index out of range. A lag member passes whatever its numeric count; a multimember or collection
// member passes only without numeric variables.
int32_t effect_lsmeans_unsupported(const ModelDescription* model, int32_t e) {
  if (model == nullptr || e < 0 || e >= model->effect_count) return 1;
  const ModelEffect& effect = model->effects[e];
  if (effect.cont_member_count > 0 || effect.constructed_count > 1) return 1;
  if (effect.constructed_count == 0) return 0;
  const ConstructedEffectVar& m = model->constructed[effect.constructed_members[0]];
  if (m.kind == kConstructedLag) return 0;
  const bool grouped = m.kind == kConstructedMM || m.kind == kConstructedCollection;
  return grouped && m.numericCount == 0 ? 0 : 1;
}

// Writes to out the positions in names, not the class variable indices, of the variables that no
// effect uses directly or through a constructed member, and returns how many. Names that match no
// class variable are skipped, not reported. out needs room for up to count entries.
int32_t model_unused_class_vars(const ModelDescription* model, const char* const* names,
                                const int32_t* lengths, int32_t count, int32_t* out) {
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v = -1;
    for (int32_t c = 0; c < model->class_var_count && v < 0; ++c) {
      const VariableDescriptor* desc = model->class_vars[c].descriptor;
      if (desc != nullptr &&
          text_compare_nocase(desc->name, desc->name_length, names[i], lengths[i], 0) == 0) {
        v = c;
      }
    }
    if (v < 0) continue;
    bool used = false;
    for (int32_t e = 0; e < model->effect_count && !used; ++e) {
      const ModelEffect& effect = model->effects[e];
      used =
          name_list_find(effect.class_members, effect.class_count, &v, kWidth) < effect.class_count;
      for (int32_t k = 0; k < effect.constructed_count && !used; ++k) {
        const ConstructedEffectVar& ce = model->constructed[effect.constructed_members[k]];
        used = name_list_find(ce.classMembers, ce.classCount, &v, kWidth) < ce.classCount;
      }
    }
    if (!used) out[found++] = i;
  }
  return found;
}

int32_t effect_member_relation(const ModelEffect* a, const ModelEffect* b) { return combine(a, b); }

// Two different effects without classification members are unrelated here, even where their
// continuous members would nest.
int32_t effect_member_relation_class(const ModelEffect* a, const ModelEffect* b) {
  if (a != b && a->class_count == 0 && b->class_count == 0) return kRelationUnrelated;
  return combine(a, b);
}

// Returns 0, or -2 when an allocation fails, with what was allocated so far left in *out, which is
// cleared first. A model without effects gives 0 and null lists.
int32_t effect_hierarchy_lists(const ModelDescription* model, int32_t class_mode, HostPool* pool,
                               EffectHierarchy* out) {
  const int32_t n = model->effect_count;
  std::memset(out, 0, sizeof *out);
  out->effect_count = n;
  if (n <= 0) return 0;
  const auto ints = [pool](int64_t k) {
    return static_cast<int32_t*>(pool_alloc(pool, 4 * (k > 0 ? k : 1), kAllocZeroed));
  };
  const auto lists = [pool](int64_t k) {
    return static_cast<int32_t**>(
        pool_alloc(pool, static_cast<int64_t>(sizeof(int32_t*)) * k, kAllocZeroed));
  };
  out->container_counts = ints(n);
  out->contained_counts = ints(n);
  out->containers = lists(n);
  out->contained = lists(n);
  if (out->container_counts == nullptr || out->contained_counts == nullptr ||
      out->containers == nullptr || out->contained == nullptr) {
    return -2;
  }
  for (int32_t i = 0; i < n; ++i) {
    out->containers[i] = ints(n);
    out->contained[i] = ints(n);
    if (out->containers[i] == nullptr || out->contained[i] == nullptr) return -2;
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const ModelEffect* a = &model->effects[i];
      const ModelEffect* b = &model->effects[j];
      const int32_t r =
          class_mode != 0 ? effect_member_relation_class(a, b) : effect_member_relation(a, b);
      // Each pair is visited in both orders, so each list fills from its own effect's side, in
      // ascending order. If effect 0 lies within effect 1, containers[0] gets 1 and contained[1]
      // gets 0; equal effects enter neither list.
      if (r == kRelationContained) out->containers[i][out->container_counts[i]++] = j;
      if (r == kRelationContains) out->contained[i][out->contained_counts[i]++] = j;
    }
  }
  return 0;
}
