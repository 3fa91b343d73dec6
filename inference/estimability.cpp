/*
 * Tests whether rows of an L matrix can be estimated from the fit, reports those that cannot, and
 * prepares the covariate values and effect descriptors of estimate statements.
 * check_row_estimability picks the rows, the flag array and the column layout, then passes them
 * down to row_estimable. The flags it leaves in row_nonest are what note_nonestimable_rows reads,
 * so the check comes first. AT values need a pair of calls: estimate_copy_at_values saves the
 * constructed column values before it changes them in the shared model, and
 * estimate_restore_constructed_values must run before another statement uses that model.
 */
#include "inference/estimability.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/statements/row_labels.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "store/analysis_state.h"

namespace {

// Whether row L (p values) lies in the row space H spans.
bool row_estimable(const double* row, int32_t p, const double* h, double tolerance) {
  double m = 0.0;
  for (int32_t k = 0; k < p; ++k) {
    // Missing values must be caught here: fmax ignores a NaN and a comparison with one is false,
    // so the row would otherwise pass the test below.
    if (std::isnan(row[k])) return false;
    m = std::fmax(m, std::fabs(row[k]));
  }
  // A row of zeros gets the plain tolerance as its limit; its products with H are all 0, so it
  // counts as estimable.
  if (m == 0.0) m = 1.0;
  for (int32_t j = 0; j < p; ++j) {
    double lh = 0.0;
    // H is stored by rows, and i stops at j because just its upper triangle is read. With H rows
    // (1,0,1), (0,1,-1), (0,0,0), the row (1,1,0) gives 1, 1, 0 and passes, while (0,1,0) gives -1
    // in the last column where the row has 0, and fails.
    for (int32_t i = 0; i <= j; ++i) lh += row[i] * h[static_cast<int64_t>(i) * p + j];
    if (std::fabs(row[j] - lh) > m * tolerance) return false;
  }
  return true;
}

// An empty or null list gives null, so users of the copy must go by the count that is stored with
// it.
int32_t* copy_ints(HostPool* pool, const int32_t* list, int32_t n) {
  if (n <= 0 || list == nullptr) return nullptr;
  auto* out = static_cast<int32_t*>(design_alloc(pool, 4 * int64_t{n}, false));
  std::memcpy(out, list, 4 * static_cast<size_t>(n));
  return out;
}

}  // namespace

// p is at once the stride of the rows and the order of the Hermite matrix, so the rows must really
// be p values wide. flags needs room for rows->rows entries, and each of them is written,
// estimable or not.
int32_t lmat_check_estimability_columns(const LBlock* rows, int32_t p,
                                        const EstimabilityBasis* basis, double tolerance,
                                        int32_t* flags) {
  const int32_t n = rows->rows;
  int32_t flagged = 0;
  for (int32_t r = 0; r < n; ++r) {
    bool ok = false;
    if (basis != nullptr && basis->hermite != nullptr) {
      // With no columns there is nothing to contradict, so the row passes as long as a basis
      // exists.
      ok = p == 0 || row_estimable(rows->coefficients + static_cast<int64_t>(r) * p, p,
                                   basis->hermite, tolerance);
    }
    flags[r] = ok ? 0 : 1;
    if (!ok) ++flagged;
  }
  return flagged;
}

int32_t lmat_check_estimability(const LBlock* rows, const EstimabilityBasis* basis,
                                double tolerance, int32_t* flags) {
  // A block without a model counts as having no columns: its rows pass when there is a basis and
  // are flagged when there is none.
  const int32_t p = rows->model != nullptr ? rows->model->column_count : 0;
  return lmat_check_estimability_columns(rows, p, basis, tolerance, flags);
}

void check_row_estimability(EngineContext* ctx, EstimateWork* work, uint8_t slice) {
  const AnalysisState* as = ctx->analysis;
  const LBlock* rows = slice != 0 ? work->slice_lblock : work->lblock;
  int32_t* flags = slice != 0 ? work->row_flags : work->row_nonest;
  const EstimabilityBasis* basis = as->estimability;
  const int32_t P = as->parm_count;
  int32_t count = 0;
  if (as->response_kind == kResponseOneSet) {
    count = lmat_check_estimability(rows, basis, work->sing_tol, flags);
  } else if (as->response_kind == kResponseGeneralizedLogit || work->levels_shifted != 0) {
    count = lmat_check_estimability_columns(rows, P, basis, work->sing_tol, flags);
  } else {
    // Ordinal rows in the layout of the fit: K - 1 intercept positions, the
    // first of them taking the row's first coefficient, then the others.
    const int32_t p = rows->model->column_count;
    const int32_t K = as->response_levels;
    const int32_t n = rows->rows;
    // The zeroed block matters: the intercept positions 1 to K - 2 are not written below and have
    // to be 0.
    auto* copy = static_cast<double*>(
        engine_alloc(ctx, work->pool, 8 * int64_t{n} * (P > 0 ? P : 1), kAllocZeroed));
    for (int32_t r = 0; r < n; ++r) {
      const double* from = rows->coefficients + static_cast<int64_t>(r) * p;
      double* to = copy + static_cast<int64_t>(r) * P;
      if (p > 0) to[0] = from[0];
      // Coefficient 0 stays in front and the others move behind the K - 1 intercepts. With K = 4
      // and P = 5, the row (a, b, c) becomes (a, 0, 0, b, c), as k = 1 lands at position 3.
      for (int32_t k = 1; k < p && K - 2 + k < P; ++k) to[K - 2 + k] = from[k];
    }
    const LBlock ordinal{rows->model, n, 0, copy};
    // P is passed explicitly because the model in this temporary block still reports its own
    // column count p, not the width of the copy.
    count = lmat_check_estimability_columns(&ordinal, P, basis, work->sing_tol, flags);
    pool_free(work->pool, copy);
  }
  // Both the slice check and the ordinary check store here, so the count belongs to whichever ran
  // last.
  work->n_nonestimable = count;
}

namespace {

// The labels of the first rows i < n that `flagged` picks (levels of the
// current effect for LSMEANS and SLICE, row labels otherwise), past them only
// their count; *count is how many it picked.
template <class Flagged>
std::string flagged_row_list(EngineContext* ctx, const EstimateWork* work, int32_t n,
                             Flagged flagged, int32_t* count) {
  const bool lsmeans = work->kind == kKindLsmeans || work->kind == kKindSlice;
  const ModelDescription* md = ctx->analysis->model_description;
  const ModelEffect* effect = work->cur_effect;
  // md is read just for LSMEANS and SLICE, and callers must have one for these kinds. The buffer
  // is reused for each label.
  std::vector<char> buf(lsmeans ? static_cast<size_t>(md->label_text_width) + 1024 : 0);
  constexpr int32_t kNamedRows = 10;
  std::string list;
  *count = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!flagged(i)) continue;
    // The count goes up before the limit is tested, so it covers the picked rows that are not
    // named. With 13 picked rows the text holds ten of them and ends in " and 3 more".
    if (++*count > kNamedRows) continue;
    if (!list.empty()) list += ", ";
    if (lsmeans) {
      list.append(buf.data(),
                  static_cast<size_t>(label_var_levels(buf.data(), md, effect, nullptr, i)));
    } else if (work->row_labels != nullptr && work->row_labels[i] != nullptr) {
      list.append(work->row_labels[i], static_cast<size_t>(text_trimmed_length(
                                           work->row_labels[i], work->row_label_lens[i])));
    }
  }
  if (*count > kNamedRows) list += " and " + std::to_string(*count - kNamedRows) + " more";
  return list;
}

const char* estimate_keyword(const EstimateWork* work) {
  return work->kind == kKindLsmestimate ? "LSMESTIMATE" : "ESTIMATE";
}

}  // namespace

void note_nonestimable_rows(EngineContext* ctx, const EstimateWork* work, int32_t n) {
  if (work->row_nonest == nullptr || n <= 0) return;
  const bool lsmeans = work->kind == kKindLsmeans || work->kind == kKindSlice;
  const ModelDescription* md = ctx->analysis->model_description;
  const ModelEffect* effect = work->cur_effect;
  // flagged_row_list reads both the model description and the effect to build level labels, so
  // without either there is no note.
  if (lsmeans && (md == nullptr || effect == nullptr)) return;
  // A row without coefficients has a note of its own.
  int32_t count = 0;
  const std::string list = flagged_row_list(
      ctx, work, n,
      [work](int32_t i) {
        return work->row_nonest[i] != 0 && (work->row_empty == nullptr || work->row_empty[i] == 0);
      },
      &count);
  if (count == 0) return;
  const auto length = static_cast<int32_t>(list.size());
  if (lsmeans) {
    wqMessageIssue(kMessageGroupEngine, kMsgLsmeansNotEstimable,
                   work->kind == kKindSlice ? "SLICE" : "LSMEANS",
                   static_cast<int32_t>(std::strlen(effect->name)), effect->name, count, length,
                   list.data());
  } else {
    wqMessageIssue(kMessageGroupEngine, kMsgRowsNotEstimable, estimate_keyword(work), count, length,
                   list.data());
  }
  // Set after a note was really issued; the early returns above leave it alone.
  ctx->by_group_noted = 1;
}

void note_rows_without_coefficients(EngineContext* ctx, const EstimateWork* work) {
  if (work->row_empty == nullptr) return;
  int32_t count = 0;
  const std::string list = flagged_row_list(
      ctx, work, work->n_rows, [work](int32_t i) { return work->row_empty[i] != 0; }, &count);
  if (count == 0) return;
  wqMessageIssue(kMessageGroupEngine, kMsgRowsWithoutCoefficients, estimate_keyword(work), count,
                 static_cast<int32_t>(list.size()), list.data());
  ctx->by_group_noted = 1;
}

// The result is ordered by function first, then by base row. With K = 3, P = 4 and one base row
// (a, b), function 0 gives (a, 0, b, 0) and function 1 gives (0, a, 0, b). The block belongs to
// work->pool.
double* expand_multinomial_rows(EngineContext* ctx, EstimateWork* work, const LBlock* rows) {
  const AnalysisState* as = ctx->analysis;
  const int32_t K = as->response_levels;
  const int32_t P = as->parm_count;
  const int32_t n = rows->rows;
  const int32_t p = rows->model->column_count;
  if (K < 2 || n <= 0 || P <= 0) return nullptr;
  auto* out =
      static_cast<double*>(engine_alloc(ctx, work->pool, 8 * int64_t{K - 1} * n * P, kAllocZeroed));
  for (int32_t f = 0; f < K - 1; ++f) {
    for (int32_t j = 0; j < n; ++j) {
      const double* base = rows->coefficients + static_cast<int64_t>(j) * p;
      double* to = out + (static_cast<int64_t>(f) * n + j) * P;
      for (int32_t k = 0; k < p; ++k) {
        const int64_t at = f + static_cast<int64_t>(k) * (K - 1);
        // Coefficients whose position falls beyond the fit's P parameters are dropped, which keeps
        // the write inside the row.
        if (at < P) to[at] = base[k];
      }
    }
  }
  return out;
}

// values needs one entry per effect of the model.
void estimate_stored_multipliers(const AnalysisState* as, int32_t lsm_effect, double* values) {
  const ModelDescription* m = as->model_description;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    bool mean = effect.cont_member_count > 0;
    // An MM effect qualifies when it is the effect's one constructed member. The LS-means effect
    // itself is left out and keeps the multiplier 1.
    if (!mean && e != lsm_effect && effect.constructed_count == 1 && m->constructed != nullptr) {
      mean = m->constructed[effect.constructed_members[0]].kind == kConstructedMM;
    }
    values[e] = mean && as->effect_means != nullptr ? as->effect_means[e] : 1.0;
  }
}

void estimate_copy_at_values(EngineContext* ctx, EstimateWork* work) {
  const AnalysisState* as = ctx->analysis;
  const ModelDescription* m = as->model_description;
  const int32_t nv = m->cont_var_count;
  const auto copy_means = [&](const double* means) {
    if (means != nullptr && nv > 0) {
      std::memcpy(work->var_values, means, sizeof(double) * static_cast<size_t>(nv));
    }
  };
  // Without AT values just var_values is filled, from cont_means_nm; effect_values and the
  // constructed effects stay untouched.
  if (work->at_active == 0) {
    copy_means(as->cont_means_nm);
    return;
  }
  // The means are the starting point, so covariates that AT does not mention keep theirs.
  copy_means(as->cont_means);
  bool any = false;
  for (int32_t a = 0; a < work->n_at; ++a) {
    for (int32_t v = 0; v < nv; ++v) {
      const VariableDescriptor* d = m->cont_vars[v].descriptor;
      // The sign of the variable number is ignored. If a variable appears twice in the AT list,
      // its later value wins.
      if (d != nullptr && std::abs(d->var_number) == work->at_vars[a]) {
        work->var_values[v] = work->at_values[a];
        any = true;
        break;
      }
    }
  }
  // When no AT variable is a covariate of the model, the effect values and constructed columns
  // need no change.
  if (!any) return;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    if (effect.cont_member_count == 0) continue;
    double value = 1.0;
    for (int32_t k = 0; k < effect.cont_member_count; ++k) {
      // The product is taken over the single covariate values: with x = 3, an effect x*x gets 9,
      // and with z at its mean 2, x*z gets 6.
      value *= work->var_values[effect.cont_members[k]];
    }
    work->effect_values[e] = value;
  }
  if (as->has_ce_members != 0 && ctx->model != nullptr && ctx->model->design != nullptr) {
    // The column values are the model's, kept for every later statement and
    // for the store: the statement's end puts back what they held before.
    if (work->effect_extra == nullptr) {
      work->effect_extra = engine_pool_array<double*>(ctx, work->pool, m->effect_count);
      for (int32_t e = 0; e < m->effect_count; ++e) {
        const ModelEffect& effect = m->effects[e];
        if (effect.constructed_count == 0 || effect.column_values == nullptr ||
            effect.column_count <= 0) {
          continue;
        }
        work->effect_extra[e] = engine_pool_array<double>(ctx, work->pool, effect.column_count);
        std::memcpy(work->effect_extra[e], effect.column_values,
                    sizeof(double) * static_cast<size_t>(effect.column_count));
      }
    }
    // A model read from an item store has no input buffers of its own.
    const DesignBufferLoan buffers(ctx->model->design);
    // The buffer loan is released at the end of this block, so it has to be taken before this call
    // and in the same scope.
    ce_set_inputs(ctx->model->design, work->var_values);
  }
}

void estimate_restore_constructed_values(EngineContext* ctx, EstimateWork* work) {
  if (work->effect_extra == nullptr) return;
  ModelDescription* m = ctx->analysis->model_description;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    ModelEffect& effect = m->effects[e];
    const double* kept = work->effect_extra[e];
    if (kept == nullptr || effect.column_values == nullptr) continue;
    // column_count must still be what it was when the copy was made, as it sets the length on both
    // sides.
    std::memcpy(effect.column_values, kept,
                sizeof(double) * static_cast<size_t>(effect.column_count));
  }
  // Clearing the pointer makes a second call do nothing and lets the next AT statement take a
  // fresh copy.
  work->effect_extra = nullptr;
}

// The lists and the name are copied, but the spec is kept by pointer and must outlive the
// descriptor. Fields not set here keep what the caller put there.
void effect_copy_descriptor(ModelEffect* d, EffectSpec* s, HostPool* pool) {
  d->spec = s;
  d->cont_member_count = s->cont_count;
  d->cont_members = copy_ints(pool, s->cont, s->cont_count);
  const int32_t joined = s->crossed_count + s->nested_count;
  d->class_count = joined;
  d->crossed_count = s->crossed_count;
  d->nested_count = s->nested_count;
  d->class_members = nullptr;
  d->crossed_members = nullptr;
  d->nested_members = nullptr;
  if (joined > 0) {
    // Crossed and nested members share one block, so class_members can run over both. Crossed {2}
    // and nested {0, 1} give {2, 0, 1}, with nested_members pointing at the second entry; the
    // three pointers are not separate allocations.
    auto* block = static_cast<int32_t*>(design_alloc(pool, 4 * int64_t{joined}, false));
    if (s->crossed_count > 0) {
      std::memcpy(block, s->crossed, 4 * static_cast<size_t>(s->crossed_count));
    }
    if (s->nested_count > 0) {
      std::memcpy(block + s->crossed_count, s->nested, 4 * static_cast<size_t>(s->nested_count));
    }
    d->class_members = block;
    d->crossed_members = block;
    d->nested_members = block + s->crossed_count;
  }
  // A length of -1 marks a spec without a name, and the descriptor's name is left as it was.
  if (s->name_length == -1) return;
  const int32_t length = s->name_length > 0 ? s->name_length : 0;
  auto* name = static_cast<char*>(design_alloc(pool, int64_t{length} + 1, false));
  const int32_t trimmed = text_trimmed_length(s->name, length);
  // Trailing blanks are ignored for this test. A match means length is at least 9, so the ten
  // bytes copied, terminator included, fit the block.
  if (trimmed == 9 && text_compare_nocase(s->name, trimmed, "Intercept", 9, 0) == 0) {
    std::memcpy(name, "Intercept", 10);
  } else {
    if (length > 0) std::memcpy(name, s->name, static_cast<size_t>(length));
    name[length] = '\0';
  }
  d->name = name;
}
