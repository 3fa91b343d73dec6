// Effect means from the weighted column sums of a data pass, the levels of
// MM, COLLECTION and LAG effects an observation takes, the column factors of
// effects at given input values, and the release of the buffers that
// statement processing attaches to the model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "numeric/vector_kernels.h"

namespace {

// Only the missing test counts here. The caller uses it to keep a missing divisor out of the
// effect mean.
bool not_finite(double v) { return missing::is_missing(v); }

// The width of an effect's classification and continuous part: the number
// of level tuples that carry columns (one without classification members).
int64_t class_part_width(const ModelEffect& e) {
  return e.class_count > 0 ? e.class_rows : std::max(e.class_rows, 1);
}

// The table is row-major, one row of tuple_width entries per column of the effect. The first
// constructed_count entries of a row, in the order of constructed_members, index each member's own
// values.
const int32_t* column_tuple(const ModelEffect& e, int64_t column) {
  return e.column_levels + column * e.tuple_width;
}

void fill(double* b, int64_t n, double v) { std::fill(b, b + n, v); }

void scale_all(double* b, int64_t n, double a) {
  for (int64_t i = 0; i < n; ++i) b[i] *= a;
}

// Every column of a block takes the sum of the column sums over the block.
void block_sums(const double* S, double* B, int64_t begin, int64_t end) {
  double sum = 0.0;
  for (int64_t i = begin; i < end; ++i) sum += S[i];
  fill(B + begin, end - begin, sum);
}

// Whether columns x and y of the effect stand for the same basis column: the
// same column of each of its constructed members (a SPLINE crossed with a
// POLYNOMIAL has a basis column for each pair of their columns), so that
// they differ in the classification part only.
bool same_basis_column(const ModelEffect& e, int64_t x, int64_t y) {
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    if (column_tuple(e, x)[k] != column_tuple(e, y)[k]) return false;
  }
  return true;
}

// The members of an effect that give it a column-value buffer, counted.
struct BufferMembers {
  int32_t splines = 0, multi_scale = 0, collections = 0, polynomials = 0, split = 0;
  const ConstructedEffectVar* collection = nullptr;
};

// A COLLECTION without numeric members is not counted, so on its own it gives an effect no buffer.
// The collection pointer keeps the last one counted, which is unambiguous only when the effect has
// a single constructed member.
BufferMembers buffer_members(const ModelDescription* m, const ModelEffect& e) {
  BufferMembers b;
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    const ConstructedEffectVar& ce = m->constructed[e.constructed_members[k]];
    if (ce.kind == kConstructedSpline) {
      ++b.splines;
      if (ce.spline != nullptr && ce.spline->multiScale != 0) ++b.multi_scale;
    } else if (ce.kind == kConstructedCollection && ce.numericCount > 0) {
      ++b.collections;
      b.collection = &ce;
    } else if (ce.kind == kConstructedPolynomial) {
      ++b.polynomials;
      if (ce.split != 0) ++b.split;
    }
  }
  return b;
}

// Whether the effect means average the column sums of an effect with SPLINE
// members over the columns that share a basis column.
bool averages_basis_columns(const ModelEffect& e, const BufferMembers& b) {
  // A lone SPLINE without classification members has nothing to average. Otherwise at least one
  // SPLINE must not be multi-scale, and the column tuples must exist, since they are what gets
  // compared.
  return b.splines > 0 && !(e.constructed_count == 1 && e.class_count == 0) &&
         b.multi_scale < b.splines && e.column_levels != nullptr;
}

}  // namespace

// Besides the means in M, this builds each column_values buffer that ce_set_inputs later refills.
// That function skips effects whose buffer is null, so this one has to run first. The scale
// factors and averaging used here must stay matched with design_column_value_share and
// ce_set_inputs.
void design_effect_means(DesignState* s, const double* S, double* M, const double* D, double a) {
  if (S == nullptr || M == nullptr) return;
  ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  for (int32_t j = 0; j < m->effect_count; ++j) {
    ModelEffect& e = m->effects[j];
    const int64_t f = e.first_column;
    const int64_t c = e.column_count;
    const int64_t w = class_part_width(e);
    const int32_t K = e.class_count;
    M[j] = a * vec_sum(S + f, static_cast<int32_t>(c));
    // A missing or zero divisor leaves the mean undivided. With a = 0.5, a column sum of 10 and a
    // divisor of 4, the mean is 1.25. The divisor reaches the column buffer only in the branches
    // that fill it with M[j].
    if (D != nullptr && !not_finite(D[j]) && D[j] != 0.0) M[j] /= D[j];

    const BufferMembers kinds = buffer_members(m, e);
    const int32_t splines = kinds.splines;
    const int32_t collections = kinds.collections;
    const int32_t polynomials = kinds.polynomials;
    const int32_t split = kinds.split;
    const ConstructedEffectVar* collection = kinds.collection;
    if (splines + collections + polynomials == 0 || c <= 0) continue;
    // The former buffer goes back to the pool of the observation source, so whatever set it must
    // have allocated it from there.
    if (e.column_values != nullptr) pool_free(pool, e.column_values);
    e.column_values = static_cast<double*>(design_alloc(pool, 8 * c, false));
    double* B = e.column_values;
    const double* Sf = S + f;

    if (polynomials > 0) {
      if (K == 0) {
        for (int64_t i = 0; i < c; ++i) B[i] = a * Sf[i];
      } else if (split == polynomials) {
        fill(B, c, M[j]);
      } else {
        // Each run of w columns belongs to one polynomial column and differs only in the class
        // levels. With w = 3, column sums 1 to 6 become 6, 6, 6, 15, 15, 15.
        for (int64_t b = 0; b < c; b += w) block_sums(Sf, B, b, std::min(c, b + w));
        scale_all(B, c, a);
        // K is the number of classification members, not of levels. design_column_value_share
        // returns the same K for this case, so a change here needs one there.
        if (K > 1) scale_all(B, c, 1.0 / K);
      }
    }
    if (splines == 0 && collections > 0 && e.constructed_count <= 1) {
      const int64_t n = collection->numericCount;
      // The factor is the member count of the COLLECTION, numeric plus classification;
      // ce_set_inputs applies the same one.
      const double t = static_cast<double>(n + collection->classCount);
      if (K == 0) {
        for (int64_t i = 0; i < n && i < c; ++i) B[i] = a * t * Sf[i];
        if (collection->classCount > 0 && n < c) fill(B + n, c - n, t);
      } else {
        int64_t b = 0;
        int32_t r = 0;
        // The first n blocks are w wide, one per numeric member; after them comes one block per
        // classification member, w times its level count wide. With n = 2, w = 3 and one member of
        // 4 levels, the blocks start at 0, 3 and 6, and the last ends at 18.
        while (b < c) {
          int64_t width = w;
          if (b >= n * w) {
            if (r >= collection->classCount) break;
            width = w * m->class_vars[collection->classMembers[r++]].level_count;
          }
          // A block of no width would leave b where it is and the loop would not end.
          if (width <= 0) break;
          block_sums(Sf, B, b, std::min(c, b + width));
          b += width;
        }
        scale_all(B, c, a * t);
      }
    }
    // This comes after the POLYNOMIAL step and writes all c columns in each branch, so for an
    // effect with both kinds the SPLINE result is the one that stays.
    if (splines > 0) {
      if (e.constructed_count == 1 && K == 0) {
        for (int64_t i = 0; i < c; ++i) B[i] = a * Sf[i];
      } else if (averages_basis_columns(e, kinds)) {
        // Columns that stand for the same basis column share one value: the
        // average of their column sums.
        fill(B, c, 1.0);
        std::vector<uint8_t> done(static_cast<size_t>(c), 0);
        std::vector<int64_t> group;
        for (int64_t i = 0; i < c; ++i) {
          if (done[static_cast<size_t>(i)] != 0) continue;
          group.clear();
          double sum = 0.0;
          // The scan starts at i itself, so a group has at least one column and the division below
          // is defined. If columns 0 and 2 share a basis column, sums 2, 4, 8 become 5, 4, 5. The
          // work grows with the square of the column count.
          for (int64_t l = i; l < c; ++l) {
            if (done[static_cast<size_t>(l)] == 0 && same_basis_column(e, i, l)) {
              group.push_back(l);
              done[static_cast<size_t>(l)] = 1;
              sum += Sf[l];
            }
          }
          for (int64_t l : group) B[l] = sum / static_cast<double>(group.size());
        }
        scale_all(B, c, a);
      } else {
        fill(B, c, M[j]);
      }
    }
  }
}

double design_column_value_share(const ModelDescription* m, const ModelEffect& e, int64_t column) {
  const BufferMembers kinds = buffer_members(m, e);
  if (averages_basis_columns(e, kinds)) {
    int64_t n = 0;
    for (int64_t l = 0; l < e.column_count; ++l) n += same_basis_column(e, column, l) ? 1 : 0;
    return static_cast<double>(std::max<int64_t>(n, 1));
  }
  // The conditions mirror the branches of design_effect_means: no SPLINE, at least one POLYNOMIAL
  // that is not split, and more than one classification member.
  if (kinds.splines == 0 && kinds.polynomials > kinds.split && e.class_count > 1) {
    return static_cast<double>(e.class_count);
  }
  return 1.0;
}

// Uses the levels already read for the current observation. For MM, out needs classCount entries
// and work columnCount bytes. Returns the number of entries written, or -1 for a LAG without a
// current level and for kinds that have no such levels.
int32_t ce_observed_levels(DesignState* s, ConstructedEffectVar* e, int32_t* out, uint8_t* work) {
  const ModelDescription* m = s->model;
  switch (e->kind) {
    case kConstructedLag:
      if (e->lag == nullptr || e->lag->currentLevel < 0) return -1;
      out[0] = e->lag->currentLevel;
      return 1;
    case kConstructedMM: {
      std::fill(out, out + e->classCount, 0);
      std::fill(work, work + e->columnCount, uint8_t{0});
      int32_t n = 0;
      for (int32_t k = 0; k < e->classCount; ++k) {
        const int32_t v = e->classMembers[k];
        const int32_t l = s->levels[v];
        if (l < 0 || l >= m->class_vars[v].level_count || e->mmMap == nullptr) continue;
        const int32_t column = e->mmMap[k][l];
        // Members that map to the same column report it once: if two members both lead to column
        // 5, out holds a single 5.
        if (column < 0 || column >= e->columnCount || work[column] != 0) continue;
        work[column] = 1;
        out[n++] = column;
      }
      return n;
    }
    case kConstructedCollection: {
      int32_t n = 0;
      int32_t first = e->numericCount;
      for (int32_t k = 0; k < e->classCount; ++k) {
        const int32_t v = e->classMembers[k];
        const int32_t l = s->levels[v];
        if (l >= 0) out[n++] = first + l;
        // The offset moves on even when the member has no level, or later members would be
        // numbered wrongly. With 2 numeric members and level counts 3 and 4, levels 1 and 2 give
        // columns 3 and 7.
        first += m->class_vars[v].level_count;
      }
      return n;
    }
    default:
      return -1;
  }
}

// The values array is indexed by continuous variable, like the state's inputs. The call overwrites
// those inputs, and for a COLLECTION the current levels too, so the state no longer describes the
// observation last read.
int32_t ce_set_inputs(DesignState* s, const double* values) {
  ModelDescription* m = s->model;
  // The mark says that a constructed effect is already filled for the current observation; it must
  // be cleared so that the new inputs are used.
  for (int32_t i = 0; i < m->constructed_count; ++i) m->constructed[i].computed = 0;
  const auto take_inputs = [&](const ConstructedEffectVar& ce) {
    for (int32_t i = 0; i < ce.numericCount; ++i) {
      s->inputs[ce.numericMembers[i]] = values[ce.numericMembers[i]];
    }
  };
  for (int32_t j = 0; j < m->effect_count; ++j) {
    ModelEffect& e = m->effects[j];
    double* B = e.column_values;
    const int64_t c = e.column_count;
    if (e.constructed_count == 0 || B == nullptr) continue;
    bool filled = false;
    // The buffer is set to ones only for the first factor, so that crossed SPLINE and POLYNOMIAL
    // members multiply into it instead of replacing each other.
    const auto start = [&] {
      if (!filled) fill(B, c, 1.0);
      filled = true;
    };
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      ConstructedEffectVar* M = &m->constructed[e.constructed_members[k]];
      switch (M->kind) {
        case kConstructedPolynomial: {
          if (M->split != 0) {
            // The values of a split POLYNOMIAL come from its group head, so the inputs of every
            // POLYNOMIAL are set before the columns are filled.
            for (int32_t i = 0; i < m->constructed_count; ++i) {
              if (m->constructed[i].kind == kConstructedPolynomial) take_inputs(m->constructed[i]);
            }
          } else {
            take_inputs(*M);
          }
          ce_fill_columns(s, M);
          start();
          for (int64_t l = 0; l < c; ++l) B[l] *= M->values[column_tuple(e, l)[k]];
          break;
        }
        case kConstructedSpline:
          take_inputs(*M);
          ce_fill_columns(s, M);
          start();
          for (int64_t l = 0; l < c; ++l) B[l] *= M->values[column_tuple(e, l)[k]];
          break;
        case kConstructedCollection: {
          take_inputs(*M);
          std::fill(s->levels, s->levels + m->class_var_count, 0);
          ce_fill_columns(s, M);
          if (M->classCount > 0)
            fill(M->values + M->numericCount, M->valueCount - M->numericCount, 1.0);
          if (e.class_count > 0) {
            const int64_t w = class_part_width(e);
            // Value i covers the w columns from i * w on, and a block that would run past the last
            // column is not written.
            for (int64_t i = 0; i < M->valueCount && (i + 1) * w <= c; ++i) {
              fill(B + i * w, w, M->values[i]);
            }
          } else {
            std::memcpy(B, M->values,
                        sizeof(double) * static_cast<size_t>(std::min<int64_t>(M->columnCount, c)));
          }
          scale_all(B, c, static_cast<double>(M->numericCount + M->classCount));
          filled = true;
          break;
        }
        default:
          break;  // MM and LAG members keep the buffer as it is
      }
    }
    if (filled) {
      for (int32_t k = 0; k < e.cont_member_count; ++k) scale_all(B, c, values[e.cont_members[k]]);
      // The buffer holds what the effect means hold: a SPLINE or POLYNOMIAL
      // factor shared out as they share it over the columns of one basis
      // column.
      for (int64_t l = 0; l < c; ++l) B[l] /= design_column_value_share(m, e, l);
    }
  }
  return m->effect_count;
}

namespace {

HostPool* association_pool(const ModelDescription* m) {
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const EffectAssociation* a = m->effects[j].association;
    if (a != nullptr && a->pool != nullptr) return a->pool;
  }
  return nullptr;
}

}  // namespace

void ce_free_column_buffers(HostPool* pool, ModelDescription* m) {
  // Without a pool from the caller or from an association, nothing is freed and the pointers stay
  // set.
  if (pool == nullptr) pool = association_pool(m);
  if (pool == nullptr) return;
  for (int32_t i = 0; i < m->constructed_count; ++i) {
    ConstructedEffectVar& e = m->constructed[i];
    if (e.mmColumnLevels != nullptr) pool_free(pool, e.mmColumnLevels);
    if (e.collectionColumnLevels != nullptr) pool_free(pool, e.collectionColumnLevels);
    e.mmColumnLevels = nullptr;
    e.collectionColumnLevels = nullptr;
  }
}

int32_t design_free_buffers(ModelDescription* m) {
  // The column buffers go first, while the association record that names their pool still exists.
  if (HostPool* pool = association_pool(m)) ce_free_column_buffers(pool, m);
  EffectAssociation* shared = nullptr;
  // The effects share one record, so the first one found is freed once; freeing it per effect
  // would release it repeatedly.
  for (int32_t j = 0; j < m->effect_count && shared == nullptr; ++j) {
    shared = m->effects[j].association;
  }
  if (shared != nullptr && shared->pool != nullptr) {
    // The pool is copied out because the record holding it is itself returned to that pool last.
    HostPool* pool = shared->pool;
    if (shared->rows != nullptr) {
      for (int32_t j = 0; j < m->effect_count; ++j) {
        if (shared->rows[j] != nullptr) pool_free(pool, shared->rows[j]);
      }
      pool_free(pool, shared->rows);
    }
    if (shared->data != nullptr) pool_free(pool, shared->data);
    pool_free(pool, shared);
  }
  // Every effect's pointer is cleared, since each may refer to the record just freed.
  for (int32_t j = 0; j < m->effect_count; ++j) m->effects[j].association = nullptr;
  return m->effect_count;
}
