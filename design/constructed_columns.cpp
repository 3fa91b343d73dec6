// Basis columns of constructed effects for the current observation (MM,
// COLLECTION, SPLINE in its B-spline, truncated-power and natural cubic
// forms, POLYNOMIAL, LAG), and the design columns of effects with constructed
// members as the Kronecker product of the members' values with the effect's
// classification and continuous part, the first member varying slowest.
//
// Every routine has two builds: the generic one and one for processors with
// AVX. They differ only in the scaling kernel they use (the Kronecker blocks
// and the MM normalisation), which multiplies element by element, so both
// builds give the same bits.
//
// The stored model gives the counts these routines index with (knot counts,
// column maps, subject tables). Every write stays inside the effect's value
// array and every table read inside its table: a count that does not fit
// leaves the columns concerned missing or unfilled instead of reaching past
// an array.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/constructed.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/power.h"
#include "engine/kernel/ztree.h"
#include "host/missing.h"
#include "numeric/bspline.h"
#include "numeric/vector_kernels.h"

namespace {

// The first knot's power is decided against this value (no knot equals it).
constexpr double kNoPreviousKnot = 1.7976931348623157e308;
// MM weights that add up to no more than this are treated as adding to 0.
constexpr double kSumToOneFloor = 1.110223024625157e-12;

bool not_finite(double v) { return missing::is_missing(v); }
bool full_rank(const ModelDescription* m) { return (m->coding_flags & kCodingFullRank) != 0; }

struct GenericBuild {
  static void scale(double* dst, const double* x, int32_t n, double a) {
    vec_scale_generic(dst, x, n, a);
  }
};
struct AvxBuild {
  static void scale(double* dst, const double* x, int32_t n, double a) {
    vec_scale_avx(dst, x, n, a);
  }
};

// Appends values to a block of limit doubles; values past its end are dropped.
struct Appender {
  double* block;
  int32_t limit;
  int32_t next = 0;
  void put(double v) {
    if (next < limit) block[next] = v;
    ++next;
  }
};

const double* level_weights_of(const DesignState* s, int32_t var) {
  return s->level_weights != nullptr ? s->level_weights[var] : nullptr;
}

// The block of one classification variable (of a COLLECTION member or a LAG
// effect) taken from its level-weight vector: all L weights, or under
// full-rank coding the weights of the L - 1 levels other than the reference
// level, in level order.
void weights_block(const ModelVariable& v, bool fr, const double* weights, double* block) {
  const int32_t L = v.level_count;
  if (!fr) {
    std::memcpy(block, weights, sizeof(double) * static_cast<size_t>(L));
    return;
  }
  int32_t c = 0;
  for (int32_t l = 0; l < L && c < L - 1; ++l) {
    if (l != v.reference_level) block[c++] = weights[l];
  }
}

// The power of each knot of a truncated-power basis of degree d: d for a knot
// that differs from the one before it, one less than the previous knot's
// power (but not below 0) for a repeated knot.
struct KnotPower {
  int32_t degree;
  double previous = kNoPreviousKnot;
  int32_t power = 0;
  int32_t next(double knot) {
    power = knot != previous ? degree : std::max(power - 1, 0);
    previous = knot;
    return power;
  }
};

double truncated_power(double x, double knot, int32_t power) {
  const double diff = x - knot;
  if (!(diff > 0)) return 0.0;
  int32_t status = 0;
  return pow_with_status(diff, power, &status);
}

double cube_plus(double x, double u) {
  const double diff = x - u;
  return diff > 0 ? diff * diff * diff : 0.0;
}

template <class B>
void fill_mm(DesignState* s, ConstructedEffectVar* t) {
  const ModelDescription* m = s->model;
  double sum = 0.0;
  for (int32_t k = 0; k < t->classCount; ++k) {
    const int32_t v = t->classMembers[k];
    const int32_t l = s->levels[v];
    if (l < 0 || l >= m->class_vars[v].level_count || t->mmMap == nullptr ||
        t->mmMap[k] == nullptr) {
      continue;
    }
    const int32_t column = t->mmMap[k][l];
    if (column < 0 || column >= t->valueCount) continue;
    const double w =
        (t->numericCount != 0 && k < t->numericCount) ? s->inputs[t->numericMembers[k]] : 1.0;
    t->values[column] += w;
    sum += w;
  }
  t->weightSum = sum;
  if (t->sumToOne != 0 && sum != 0.0) {  // a NaN sum is not 0
    if (std::fabs(sum) > kSumToOneFloor) {
      B::scale(t->values, t->values, t->valueCount, 1.0 / sum);
    } else {
      std::memset(t->values, 0, sizeof(double) * static_cast<size_t>(t->valueCount));
    }
  }
}

void fill_collection(DesignState* s, ConstructedEffectVar* t) {
  const ModelDescription* m = s->model;
  const bool fr = full_rank(m);
  Appender out{t->values, t->valueCount};
  for (int32_t k = 0; k < t->numericCount; ++k) out.put(s->inputs[t->numericMembers[k]]);
  for (int32_t k = 0; k < t->classCount; ++k) {
    const int32_t var = t->classMembers[k];
    const ModelVariable& v = m->class_vars[var];
    const int32_t width = fr ? v.level_count - 1 : v.level_count;
    if (width <= 0) continue;
    if (out.next + width > t->valueCount) return;
    double* block = t->values + out.next;
    const double* weights = level_weights_of(s, var);
    const int32_t l = s->levels[var];
    if (weights != nullptr) {
      weights_block(v, fr, weights, block);
    } else if (l >= 0 && l < v.level_count) {
      if (!fr) {
        block[l] = 1.0;
      } else {
        design_code_level(&v, block, l, width, 1.0);
      }
    }
    out.next += width;
  }
}

void fill_spline(DesignState* s, ConstructedEffectVar* t) {
  SplineDefinition* S = t->spline;
  if (S == nullptr) return;
  const int32_t per = S->columnsPerMember;
  const int32_t d = S->degree;
  for (int32_t k = 0; k < t->numericCount; ++k) {
    const int64_t base = static_cast<int64_t>(k) * per;
    if (per <= 0 || base + per > t->valueCount) return;
    double* block = t->values + base;
    const double x = s->inputs[t->numericMembers[k]];
    const int32_t list = S->sharedKnots != 0 ? 0 : k;
    const double* knots = S->knots != nullptr ? S->knots[list] : nullptr;
    const int32_t m = S->knotCounts != nullptr ? S->knotCounts[list] : 0;
    if (S->basis == 1) {
      int32_t pos = d;
      // Degree 0 takes no work arrays: the fit and a store read leave none.
      const int32_t status =
          knots == nullptr || S->basisOut == nullptr || (d > 0 && S->work == nullptr)
              ? kBsplineInvalid
              : bspline_basis(x, d, m, &pos, knots, S->basisOut, S->work, S->work + d);
      if (status == kBsplineInvalid || pos >= per) {
        // Knots and block width that do not fit together: no value is known.
        for (int32_t c = 0; c < per; ++c) block[c] = missing::ordinary();
        continue;
      }
      std::memcpy(block + pos - d, S->basisOut, sizeof(double) * static_cast<size_t>(d + 1));
      continue;
    }
    Appender out{block, per};
    const int32_t P = S->polynomialTerms;
    if (S->natural == 0) {
      if (P >= 2) out.put(1.0);
      if (P >= 1 && d > 0) {
        double p = x;
        for (int32_t i = 1; i <= d; ++i, p *= x) out.put(p);
      }
      KnotPower power{d};
      for (int32_t j = 0; j < m && knots != nullptr; ++j) {
        out.put(truncated_power(x, knots[j], power.next(knots[j])));
      }
      continue;
    }
    if (P >= 2) out.put(1.0);
    if (P >= 1) out.put(x);
    if (m < 3 || knots == nullptr) continue;
    const double last = knots[m - 1];
    const double prev = knots[m - 2];
    const double c_last = cube_plus(x, last);
    const double g = (cube_plus(x, prev) - c_last) / (last - prev);
    KnotPower power{3};
    for (int32_t j = 0; j < m - 2; ++j) {
      const double a = truncated_power(x, knots[j], power.next(knots[j]));
      out.put((a - c_last) / (last - knots[j]) - g);
    }
  }
}

// The values a record fills: a split polynomial's first record computes
// every term of its group (each record holds one, in one shared block).
int32_t filled_count(const ConstructedEffectVar* t) {
  if (t->kind == kConstructedPolynomial && t->split != 0 && t->isGroupHead != 0) {
    return std::max(t->valueCount, t->groupSize);
  }
  return t->valueCount;
}

void fill_polynomial(DesignState* s, ConstructedEffectVar* t) {
  PolynomialDefinition* P = t->polynomial;
  if (P == nullptr) return;
  const int32_t n = t->inputCount;
  const auto z = [&](int32_t i) {
    const double x = s->inputs[t->numericMembers[i]];
    switch (P->standardize) {
      case 1:
        return x - P->centres[i];
      case 2:
        return x / P->scales[i];
      case 3:
        return (x - P->centres[i]) / P->scales[i];
      default:
        return x;
    }
  };
  const int32_t count = filled_count(t);
  Appender out{t->values, count};
  for (int32_t i = 0; i < n; ++i) {
    const double zi = z(i);
    if (P->standardize != 0 && P->standardized != nullptr) P->standardized[i] = zi;
    out.put(zi);
  }
  for (int32_t k = 1; k < P->degree && P->startTerms != nullptr && P->degreeEnds != nullptr; ++k) {
    for (int32_t i = 0; i < n; ++i) {
      const double zi =
          (P->standardize != 0 && P->standardized != nullptr) ? P->standardized[i] : z(i);
      const int32_t end = std::min(P->degreeEnds[k], out.next);
      for (int32_t q = std::max(P->startTerms[(k - 1) * n + i], 0); q < end; ++q) {
        const double term = (q < count) ? t->values[q] : missing::ordinary();
        out.put(not_finite(zi) || not_finite(term) ? missing::ordinary() : term * zi);
      }
    }
  }
}

void fill_lag(DesignState* s, ConstructedEffectVar* t) {
  LagDefinition* G = t->lag;
  if (G == nullptr) return;
  const ModelDescription* m = s->model;
  const ModelVariable& v = m->class_vars[G->laggedVariable];
  const bool fr = full_rank(m);
  const int32_t width = std::min(fr ? v.level_count - 1 : v.level_count, t->valueCount);
  int32_t a = G->currentLevel;
  if (a == -1) {
    a = ce_lag_lookup(s, G);
    G->currentLevel = a;
  }
  const double* weights = level_weights_of(s, G->laggedVariable);
  const int32_t period = s->levels[G->periodVariable];
  if (weights != nullptr) {
    if (width == (fr ? v.level_count - 1 : v.level_count)) weights_block(v, fr, weights, t->values);
  } else if (period < G->lag) {
    // Before the first lagged period every column stays 0.
  } else if (a >= 0 && a < v.level_count) {
    if (!fr) {
      if (a < width) t->values[a] = 1.0;
    } else if (width == v.level_count - 1) {
      design_code_level(&v, t->values, a, width, 1.0);
    }
  } else {
    for (int32_t c = 0; c < width; ++c) t->values[c] = missing::ordinary();
  }
  G->currentLevel = -1;
}

ConstructedEffectVar* group_head(ModelDescription* m, ConstructedEffectVar* e) {
  if ((e->sharesHead != 0 || (e->split != 0 && e->isGroupHead == 0)) && e->groupHead >= 0 &&
      e->groupHead < m->constructed_count) {
    return &m->constructed[e->groupHead];
  }
  return e;
}

template <class B>
void fill_columns(DesignState* s, ConstructedEffectVar* e) {
  ModelDescription* m = s->model;
  ConstructedEffectVar* t = e;
  if (e->sharesHead != 0) {
    t = group_head(m, e);
    if (t->computed != 0) return;
  }
  if (t->values != nullptr && filled_count(t) > 0) {
    std::memset(t->values, 0, sizeof(double) * static_cast<size_t>(filled_count(t)));
  }
  if (t->values != nullptr) {
    switch (t->kind) {
      case kConstructedMM:
        fill_mm<B>(s, t);
        break;
      case kConstructedCollection:
        fill_collection(s, t);
        break;
      case kConstructedSpline:
        fill_spline(s, t);
        break;
      case kConstructedPolynomial:
        fill_polynomial(s, t);
        break;
      case kConstructedLag:
        fill_lag(s, t);
        break;
      default:
        break;
    }
  }
  if (e->sharesHead != 0) t->computed = 1;
}

// An effect's columns past its base: the base block, then the Kronecker
// product with the members, from the last member to the first. xf is the
// effect's first column.
template <class B>
void kronecker_columns(DesignState* s, int32_t j, double* xf) {
  const ModelDescription* m = s->model;
  const ModelEffect& e = m->effects[j];
  const int64_t c = e.column_count;
  int32_t remaining = e.constructed_count;
  int64_t w = 0;
  if (e.cont_member_count > 0 || e.class_count > 0 || e.constructed_count == 0) {
    design_effect_class_columns(s, j, xf);
    w = e.class_count > 0 ? e.class_rows : std::max(e.class_rows, 1);
  } else {
    const ConstructedEffectVar& last = m->constructed[e.constructed_members[remaining - 1]];
    w = std::min<int64_t>(last.columnCount, c);
    if (w > 0) std::memcpy(xf, last.values, sizeof(double) * static_cast<size_t>(w));
    --remaining;
  }
  for (int32_t k = remaining - 1; k >= 0; --k) {
    const ConstructedEffectVar& ce = m->constructed[e.constructed_members[k]];
    const int64_t b = ce.columnCount;
    if (b > 0 && w > 0) {
      if (b * w > c) return;  // counts that do not fit the effect's columns
      for (int64_t l = b - 1; l >= 0; --l) {
        B::scale(xf + l * w, xf, static_cast<int32_t>(w), ce.values[l]);
      }
    }
    w *= b;
  }
}

template <class B>
int32_t fill_effect(DesignState* s, int32_t j, double* x) {
  ModelDescription* m = s->model;
  const ModelEffect& e = m->effects[j];
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    group_head(m, &m->constructed[e.constructed_members[k]])->computed = 0;
  }
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    fill_columns<B>(s, &m->constructed[e.constructed_members[k]]);
  }
  double* xf = x + e.first_column;
  if (e.column_count > 0) {
    std::memset(xf, 0, sizeof(double) * static_cast<size_t>(e.column_count));
  }
  kronecker_columns<B>(s, j, xf);
  return e.column_count;
}

template <class B>
int32_t fill_effect_run(DesignState* s, int32_t j, int32_t r, double* x) {
  ModelDescription* m = s->model;
  const ModelEffect& first = m->effects[j];
  int32_t d = r;
  if (r == 0) {
    d = 1;
    while (j + d < m->effect_count &&
           m->effects[j + d].constructed_count == first.constructed_count &&
           m->effects[j + d].run_continues != 0) {
      ++d;
    }
  }
  d = std::min(d, m->effect_count - j);
  for (int32_t c = 0; c < m->constructed_count; ++c) m->constructed[c].computed = 0;
  int64_t n = 0;
  for (int32_t i = 0; i < d; ++i) {
    const ModelEffect& e = m->effects[j + i];
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      ConstructedEffectVar* member = &m->constructed[e.constructed_members[k]];
      fill_columns<B>(s, member->split != 0 ? group_head(m, member) : member);
    }
    n += e.column_count;
  }
  if (n > 0) std::memset(x + first.first_column, 0, sizeof(double) * static_cast<size_t>(n));
  for (int32_t i = 0; i < d; ++i) {
    if (i >= 1) m->effect_state[j + i] = m->effect_state[j];
    kronecker_columns<B>(s, j + i, x + m->effects[j + i].first_column);
  }
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t ce_lag_lookup(const DesignState* s, const LagDefinition* lag) {
  if (lag->disabled != 0) return -1;
  const LagSubjectTable* table = &lag->table;
  if (lag->override_table != nullptr) {
    table = lag->override_table;
  } else if (lag->alternate != nullptr) {
    const double chooser = s->inputs[lag->tableSelector];
    if (not_finite(chooser)) return -1;
    table = chooser == 0.0 ? lag->alternate : &lag->table;
  }
  int32_t row = -1;
  if (table->root != nullptr) {
    if (lag->probe == nullptr) return -1;
    auto* key = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(lag->probe) + 32);
    for (int32_t k = 0; k < lag->keyCount; ++k) {
      const int32_t level = s->levels[lag->keyVariables[k]];
      if (level < 0) return -1;
      key[k] = level;
    }
    ZtreeNode* root = table->root;
    const ZtreeNode* node =
        ztree_find(&root, lag->probe, 4 * lag->keyCount, 32, &compare_int_arrays);
    if (node == nullptr) return -1;
    std::memcpy(&row, reinterpret_cast<const char*>(node) + 24, sizeof row);
  } else {
    if (lag->keyCount < 1) return -1;
    row = s->levels[lag->keyVariables[0]];
  }
  if (row < 0 || row >= table->subjectCount || table->levels == nullptr) return -1;
  const int32_t period = s->levels[lag->periodVariable];
  if (period < 0) return -1;
  if (period < lag->lag) return -2;
  if (period - lag->lag >= lag->periodCount) return -1;
  return table->levels[static_cast<int64_t>(row) * lag->periodCount + period - lag->lag] - 1;
}

static __attribute__((target("avx"))) void kronecker_avx(DesignState* s, int32_t e, double* xf) {
  kronecker_columns<AvxBuild>(s, e, xf);
}

void ce_fill_columns_generic(DesignState* s, ConstructedEffectVar* e) {
  fill_columns<GenericBuild>(s, e);
}
__attribute__((target("avx"))) void ce_fill_columns_avx(DesignState* s, ConstructedEffectVar* e) {
  fill_columns<AvxBuild>(s, e);
}
int32_t design_fill_effect_generic(DesignState* s, int32_t e, double* x) {
  return fill_effect<GenericBuild>(s, e, x);
}
__attribute__((target("avx"))) int32_t design_fill_effect_avx(DesignState* s, int32_t e,
                                                              double* x) {
  return fill_effect<AvxBuild>(s, e, x);
}
int32_t design_fill_effect_run_generic(DesignState* s, int32_t e, int32_t r, double* x) {
  return fill_effect_run<GenericBuild>(s, e, r, x);
}
__attribute__((target("avx"))) int32_t design_fill_effect_run_avx(DesignState* s, int32_t e,
                                                                  int32_t r, double* x) {
  return fill_effect_run<AvxBuild>(s, e, r, x);
}

void design_kronecker_columns(DesignState* s, int32_t e, double* xf) {
  cpu_use_avx() ? kronecker_avx(s, e, xf) : kronecker_columns<GenericBuild>(s, e, xf);
}

void ce_fill_columns(DesignState* s, ConstructedEffectVar* e) {
  cpu_use_avx() ? ce_fill_columns_avx(s, e) : ce_fill_columns_generic(s, e);
}
int32_t design_fill_effect(DesignState* s, int32_t e, double* x) {
  return cpu_use_avx() ? design_fill_effect_avx(s, e, x) : design_fill_effect_generic(s, e, x);
}
int32_t design_fill_effect_run(DesignState* s, int32_t e, int32_t r, double* x) {
  return cpu_use_avx() ? design_fill_effect_run_avx(s, e, r, x)
                       : design_fill_effect_run_generic(s, e, r, x);
}
