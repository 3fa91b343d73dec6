// Design rows: the columns of every effect for the current observation, with
// classification levels coded by indicator, full-rank or weighted coding.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/constructed.h"
#include "host/missing.h"
#include "numeric/vector_kernels.h"

namespace {

bool not_finite(double v) { return missing::is_missing(v); }

// Under the no-intercept rule the first crossed member of the model's first
// effect keeps all its levels.
bool keeps_all_levels(const ModelDescription* m, int32_t effect, int32_t crossed_k) {
  return (m->coding_flags & kCodingNoIntercept) != 0 && effect == 0 && crossed_k == 0;
}

// Each column starts at the effect's product and takes one factor per classification member: its
// weight where the variable has weights, otherwise a 0/1 match for nested members or a design code
// for crossed ones. A column's tuple lists constructed members first, then crossed, then nested,
// which is why q is offset. The return value is 1 however many columns are written.
int32_t weighted_columns(DesignState* s, int32_t j, double* d) {
  const ModelDescription* m = s->model;
  const ModelEffect& e = m->effects[j];
  const double p = m->effect_state[j].product;
  for (int32_t c = 0; c < e.column_count; ++c) d[c] = p;
  const auto entry = [&](int32_t c, int32_t q) {
    return e.column_levels[static_cast<int64_t>(c) * e.tuple_width + q];
  };
  const auto apply_weights = [&](const double* wv, int32_t q) {
    for (int32_t c = 0; c < e.column_count; ++c) {
      const double wq = wv[entry(c, q)];
      // A missing value on either side becomes the ordinary missing value, whichever kind came in.
      d[c] = (not_finite(d[c]) || not_finite(wq)) ? missing::ordinary() : d[c] * wq;
    }
  };
  for (int32_t k = e.nested_count - 1; k >= 0; --k) {
    const int32_t var = e.nested_members[k];
    const int32_t q = e.constructed_count + e.crossed_count + k;
    if (s->level_weights[var] != nullptr) {
      apply_weights(s->level_weights[var], q);
      continue;
    }
    for (int32_t c = 0; c < e.column_count; ++c) {
      // The zero also replaces a product that is already missing, but a missing weight applied
      // later makes the column missing again.
      if (entry(c, q) != s->levels[var]) d[c] = 0.0;
    }
  }
  for (int32_t k = 0; k < e.crossed_count; ++k) {
    const int32_t var = e.crossed_members[k];
    const int32_t q = e.constructed_count + k;
    if (s->level_weights[var] != nullptr) {
      apply_weights(s->level_weights[var], q);
      continue;
    }
    const ModelVariable& v = m->class_vars[var];
    const int32_t level = s->levels[var];
    const int32_t n = keeps_all_levels(m, j, k) ? v.level_count : v.level_count - 1;
    for (int32_t c = 0; c < e.column_count; ++c) {
      if (entry(c, q) != level) {
        d[c] = 0.0;
        continue;
      }
      // design_code_level clears only n entries, while the read below may be entry n: with 3
      // levels and n = 2, level 2 reads entry 2, which must be zero here.
      std::memset(s->coding_scratch, 0,
                  sizeof(double) * static_cast<size_t>(s->coding_scratch_size));
      design_code_level(&v, s->coding_scratch, level, n, 1.0);
      const double code = level >= 0 ? s->coding_scratch[level] : 0.0;
      d[c] =
          (not_finite(d[c]) || level < 0 || not_finite(code)) ? missing::ordinary() : code * d[c];
    }
  }
  return 1;
}

// The nested levels select one block of W columns and the crossed codes fill it as a Kronecker
// product. Only that block is written, so the caller must have zeroed the others, as
// design_fill_row does.
int32_t full_rank_columns(DesignState* s, int32_t j, double* d) {
  const ModelDescription* m = s->model;
  const ModelEffect& e = m->effects[j];
  const double p = m->effect_state[j].product;
  int64_t o = 0;
  for (int32_t k = 0; k < e.nested_count; ++k) {
    const int32_t var = e.nested_members[k];
    // Mixed radix with the first nested member most significant: level counts 3 and 4 with levels
    // 1 and 2 give 1 * 4 + 2 = 6.
    o = o * m->class_vars[var].level_count + s->levels[var];
  }
  if (e.crossed_count == 0) {
    d[o] = p;
    return 1;
  }
  int64_t W = 1;
  for (int32_t k = 0; k < e.crossed_count; ++k) {
    const ModelVariable& v = m->class_vars[e.crossed_members[k]];
    W *= keeps_all_levels(m, j, k) ? v.level_count : v.level_count - 1;
  }
  // A crossed variable with a single level has no columns under L - 1 coding, so the whole effect
  // is empty.
  if (W == 0) return 0;
  double* b = d + o * W;
  const int32_t first = e.crossed_members[0];
  const ModelVariable& v0 = m->class_vars[first];
  if (keeps_all_levels(m, j, 0)) {
    // With all levels kept the member is a plain indicator, and its param_type is not consulted.
    b[s->levels[first]] = p;
  } else {
    design_code_level(&v0, b, s->levels[first], v0.level_count - 1, p);
  }
  int64_t w0 = keeps_all_levels(m, j, 0) ? v0.level_count : v0.level_count - 1;
  for (int32_t k = 1; k < e.crossed_count; ++k) {
    const int32_t var = e.crossed_members[k];
    const ModelVariable& v = m->class_vars[var];
    const int32_t n = v.level_count - 1;
    std::memset(s->coding_scratch, 0, sizeof(double) * static_cast<size_t>(s->coding_scratch_size));
    design_code_level(&v, s->coding_scratch, s->levels[var], n, 1.0);
    // The block expands in place, so it must run from the back. With w0 = 2 and n = 3, b[1]
    // spreads to entries 3 to 5 before b[0] spreads to 0 to 2; going forward would overwrite b[1]
    // before it is read.
    for (int64_t c = w0 - 1; c >= 0; --c) {
      const double old = b[c];
      for (int32_t l = n - 1; l >= 0; --l) b[c * n + l] = old * s->coding_scratch[l];
    }
    w0 *= n;
  }
  return static_cast<int32_t>(W);
}

}  // namespace

// Writes the n codes of one level, each scaled by a. The row is cleared first, so the cases store
// only nonzero codes. Effect and reference coding skip the reference level, moving later levels
// down one place: with reference 1, level 3 sets y[2].
void design_code_level(const ModelVariable* v, double* y, int32_t level, int32_t n, double a) {
  if (n <= 0) return;
  std::memset(y, 0, sizeof(double) * static_cast<size_t>(n));
  const int32_t r = v->reference_level;
  switch (v->param_type) {
    case kParamEffect:
      if (level < r) {
        y[level] = a;
      } else if (level == r) {
        for (int32_t i = 0; i < n; ++i) y[i] = -a;
      } else {
        y[level - 1] = a;
      }
      return;
    case kParamReference:
      if (level < r) {
        y[level] = a;
      } else if (level > r) {
        y[level - 1] = a;
      }
      return;
    case kParamPolynomial: {
      const bool character = v->descriptor != nullptr && v->descriptor->type != kVarNumeric;
      // Numeric variables use the level's own value and others its 1-based position; a missing
      // descriptor counts as numeric. For t = 3, n = 2 and a = 1 the codes are 3 and 9.
      const double t = (character || v->level_values == nullptr) ? static_cast<double>(level + 1)
                                                                 : v->level_values[level].number;
      // Every positive power of zero is zero, so the cleared row already stands, whatever a holds.
      if (t == 0.0) return;
      for (int32_t i = 0; i < n; ++i) y[i] = std::pow(t, i + 1) * a;
      return;
    }
    case kParamThermometer:
      // Level 2 with n = 3 gives a, a, 0, and level 0 leaves the row at zero.
      for (int32_t i = 0; i < level && i < n; ++i) y[i] = a;
      return;
    case kParamPlusMinus: {
      const double m = n + 1.0;
      // For n = 2, m is 3 and the factor is sqrt(4.5 / 8) = 0.75, so level 1 is coded 0.75a,
      // -0.75a. Since n is at least 1 here, the divisor cannot be zero.
      const double g = a * std::sqrt(1.5 * m / (m * m - 1.0));
      for (int32_t i = 0; i < n; ++i) y[i] = i < level ? g : -g;
      return;
    }
    default: {
      if (v->coding_matrix == nullptr) return;
      // The stored matrix has L - 1 columns; a caller that asks for all L
      // codes gets the stored ones and a zero last code.
      const int32_t stored = v->level_count - 1;
      const int32_t width = n > stored ? stored : n;
      if (width > 0) vec_scale(y, v->coding_matrix + static_cast<int64_t>(level) * width, width, a);
      return;
    }
  }
}

// Weights on any member take precedence over the full-rank flag. weighted_columns indexes
// level_weights without testing the array itself, relying on the test made here.
int32_t design_effect_class_columns(DesignState* s, int32_t j, double* d) {
  const ModelDescription* m = s->model;
  const ModelEffect& e = m->effects[j];
  if (s->level_weights != nullptr) {
    for (int32_t k = 0; k < e.class_count; ++k) {
      if (s->level_weights[e.class_members[k]] != nullptr) return weighted_columns(s, j, d);
    }
  }
  if ((m->coding_flags & kCodingFullRank) != 0) return full_rank_columns(s, j, d);
  const int32_t i = m->effect_state[j].level_index;
  // A level index outside the effect's columns writes nothing, so the effect's part of the row
  // stays as the caller left it.
  if (i < 0 || i >= e.column_count) return 0;
  d[i] = m->effect_state[j].product;
  return 1;
}

// Null inputs or levels mean that the values already in the state are used. Passing the state's
// own buffers is also allowed and skips the copy.
void design_fill_row(DesignState* s, const double* inputs, const int32_t* levels, double* x) {
  ModelDescription* m = s->model;
  if (inputs != nullptr && inputs != s->inputs) {
    std::memcpy(s->inputs, inputs, sizeof(double) * static_cast<size_t>(m->cont_var_count));
  }
  if (levels != nullptr && levels != s->levels) {
    std::memcpy(s->levels, levels, sizeof(int32_t) * static_cast<size_t>(m->class_var_count));
  }
  const ModelUsageMask* mask = m->usage_mask;
  // All marks are cleared before the first fill, those of masked-out constructed effects included,
  // so none survives from the previous observation.
  for (int32_t c = 0; c < m->constructed_count; ++c) m->constructed[c].computed = 0;
  for (int32_t c = 0; c < m->constructed_count; ++c) {
    if (design_in_use(mask, mask ? mask->constructed : nullptr, c)) {
      ce_fill_columns(s, &m->constructed[c]);
    }
  }
  // The hook sees the filled constructed columns, and its changes to the state reach the effects
  // below. x is cleared only afterwards.
  if (s->row_hook != nullptr) s->row_hook(s);
  std::memset(x, 0, sizeof(double) * static_cast<size_t>(m->column_count));
  for (int32_t j = 0; j < m->effect_count; ++j) {
    // A masked-out effect keeps its place as zeros, because first_column fixes where the others
    // go.
    if (!design_in_use(mask, mask ? mask->effects : nullptr, j)) continue;
    design_kronecker_columns(s, j, x + m->effects[j].first_column);
  }
}

// Lends zeroed buffers for whichever pointers are null and leaves the rest alone. A non-empty
// vector is the destructor's only sign that a buffer was lent, hence the minimum size of 1 even
// when the model has no such variables.
DesignBufferLoan::DesignBufferLoan(DesignState* state) : state_(state) {
  if (state == nullptr || state->model == nullptr) return;
  ModelDescription* m = state->model;
  coding_size_ = state->coding_scratch_size;
  if (state->levels == nullptr) {
    levels_.assign(static_cast<size_t>(std::max(m->class_var_count, 1)), 0);
    state->levels = levels_.data();
  }
  if (state->inputs == nullptr) {
    inputs_.assign(static_cast<size_t>(std::max(m->cont_var_count, 1)), 0.0);
    state->inputs = inputs_.data();
  }
  if (state->coding_scratch == nullptr) {
    // As long as the largest level count, whatever size the record gives.
    int32_t most = std::max(coding_size_, 1);
    for (int32_t v = 0; v < m->class_var_count; ++v) {
      most = std::max(most, m->class_vars[v].level_count);
    }
    coding_.assign(static_cast<size_t>(most) + 1, 0.0);
    state->coding_scratch = coding_.data();
    state->coding_scratch_size = most;
  }
  if (m->effect_state == nullptr) {
    effects_.assign(static_cast<size_t>(std::max(m->effect_count, 1)), EffectObsState{});
    m->effect_state = effects_.data();
  }
}

// Takes back only what was lent, and restores the scratch size with its pointer. The state and its
// model must still exist at this point.
DesignBufferLoan::~DesignBufferLoan() {
  if (state_ == nullptr || state_->model == nullptr) return;
  if (!levels_.empty()) state_->levels = nullptr;
  if (!inputs_.empty()) state_->inputs = nullptr;
  if (!coding_.empty()) {
    state_->coding_scratch = nullptr;
    state_->coding_scratch_size = coding_size_;
  }
  if (!effects_.empty()) state_->model->effect_state = nullptr;
}

// True when every effect takes the indicator path of design_effect_class_columns and nothing else
// alters the row. A level_weights array rules this out even if all its entries are null.
bool design_row_by_level_index(const DesignState* s) {
  const ModelDescription* m = s->model;
  return (m->coding_flags & kCodingFullRank) == 0 && m->constructed_count == 0 &&
         s->level_weights == nullptr && s->row_hook == nullptr;
}
