/*
 * Runs a TEST statement: it builds Type I, II and III hypothesis rows for the model effects and
 * writes their coefficient tables and joint tests. test_run_statement reads the options,
 * prepare_rows makes the rows of the wanted types, and the table writers turn them into output.
 * The rows come from the item pool and stay in the analysis state, where a later statement finds
 * them, while the work pool ends with the statement. hypothesis_off marks the types that cannot be
 * built. A multinomial model's description is reshaped only while rows are built and is restored
 * before the tables are written.
 */
#include "inference/test_statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/store_records.h"
#include "inference/estimate_tables.h"
#include "inference/hypothesis_rows.h"
#include "inference/inference_kernel.h"
#include "inference/lrows.h"
#include "inference/statement_entries.h"
#include "lsmeans/coef_table.h"
#include "numeric/cholesky.h"
#include "store/analysis_state.h"
#include "store/by_groups.h"

namespace {

// Labels and titles of group 505.
constexpr int32_t kLabelLMatrix = 100;
constexpr int32_t kLabelEffect = 102;
constexpr int32_t kLabelRow = 103;
constexpr int32_t kLabelStmtNo = 109;
constexpr int32_t kTitleCoefficients = 264;
constexpr int32_t kLabelParameter = 266;
constexpr int32_t kTitleTests[3] = {474, 475, 476};

constexpr int32_t kTolTypeIDiagonal = 7;
constexpr int32_t kWorkPoolFlags = 0x5006;
constexpr int32_t kTypeCount = 3;

void warn(EngineContext* ctx) {
  raise_worst(ctx, 4);
  ctx->by_group_noted = 1;
}

// Size of the lower triangle of order n stored by rows, and so also the index where row n starts:
// element (i, j) with j <= i is at packed_size(i) + j, for example (2, 1) at 3 + 1 = 4.
inline int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }

// The text is borrowed from the effect, not copied, and length rather than a terminator marks its
// end.
struct Name {
  int32_t length;
  const char* text;
};

Name effect_name(const ModelEffect& e) {
  if (e.name == nullptr) return {0, ""};
  const auto n = static_cast<int32_t>(safe_strlen(e.name));
  return {text_trimmed_length(e.name, n), e.name};
}

// The shape of an intercept: an effect without class, continuous or constructed members. The level
// shifts look for the shape alone, while is_intercept also asks for the name.
bool memberless(const ModelEffect& e) {
  return e.class_count == 0 && e.cont_member_count == 0 && e.constructed_count == 0;
}

bool is_intercept(const ModelEffect& e) {
  const Name n = effect_name(e);
  return memberless(e) && n.length == 9 && std::memcmp(n.text, "Intercept", 9) == 0;
}

bool has_intercept(const ModelDescription* md) {
  return (md->coding_flags & kCodingNoIntercept) == 0;
}

double tolerance(const EngineContext* ctx, int32_t index, double fallback) {
  return ctx->model != nullptr ? ctx->model->tolerances[index] : fallback;
}

bool held(const AnalysisState* as, int32_t flag) {
  return as->available != nullptr && as->available[flag] != 0;
}

bool caller_is_durant(const EngineContext* ctx) {
  const CallerInfo* c = ctx->caller;
  return c != nullptr && c->procedure_name_length == 6 &&
         wqTextCompare(c->procedure_name, "DURANT", 6) == 0;
}

// The reshaping of a multinomial model around the building of rows.
struct Reshape {
  EngineContext* ctx;
  ModelDescription* model;
  int32_t k = 1;
  int32_t kind = 0;
  bool active = false;
  uint8_t saved[9] = {};
  // Does nothing unless the fit is multinomial. The shift is made for response_levels - 1
  // functions, 2 for a response of 3 levels, and the flags that a cumulative model overwrites are
  // kept in saved.
  void begin() {
    AnalysisState* as = ctx->analysis;
    if (ctx->distribution != distribution::kMultinomial) return;
    k = std::max(1, as->response_levels - 1);
    kind = as->response_kind;
    shift_term_levels(model, k, kind, saved);
    active = true;
  }
  // Must run before the model is read in its ordinary layout again; the builders call it
  // unconditionally, as it does nothing when begin did not activate the reshaping.
  void end() {
    if (!active) return;
    unshift_term_levels(model, k, kind, saved);
    active = false;
  }
};

// --- options -------------------------------------------------------------------

const double* slot_numbers(const StatementNode* node, int32_t k, int32_t* count) {
  const StatementOptionSlot* slot = stmt_slot(node, k);
  *count = 0;
  // An absent or unset slot gives null with a count of 0, so the callers' loops simply do not run.
  if (slot == nullptr || slot->present == 0 || slot->list == nullptr) return nullptr;
  *count = slot->count;
  return static_cast<const double*>(slot->list);
}

void read_options(EngineContext* ctx, TestWork* w, const ModelDescription* md) {
  const StatementNode* node = w->statement_node;
  w->e1 = stmt_bit(node, test_opt::kE1) ? 1 : 0;
  w->e2 = stmt_bit(node, test_opt::kE2) ? 1 : 0;
  w->e3 = stmt_bit(node, test_opt::kE3) ? 1 : 0;
  w->e_all = stmt_bit(node, test_opt::kE) ? 1 : 0;
  w->test_intercept = stmt_bit(node, test_opt::kIntercept) ? 1 : 0;
  w->add_chisq = stmt_bit(node, test_opt::kChisq) || ctx->asymptotic != 0 ? 1 : 0;
  int32_t count = 0;
  const double* types = slot_numbers(node, test_opt::kHtypeSlot, &count);
  for (int32_t i = 0; i < count; ++i) {
    // Types are matched exactly as 1, 2 or 3, and another value is passed over with a warning,
    // leaving the valid ones in force.
    const double t = types[i];
    if (t == 1.0) {
      w->htype1 = 1;
    } else if (t == 2.0) {
      w->htype2 = 1;
    } else if (t == 3.0) {
      w->htype3 = 1;
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgTypeIgnored);
      warn(ctx);
    }
  }
  // The default applies after the loop, so a list with nothing but invalid types also ends as Type
  // III.
  if (w->htype1 == 0 && w->htype2 == 0 && w->htype3 == 0) w->htype3 = 1;
  w->lmatrix1 = w->e_all != 0 || w->e1 != 0 ? 1 : 0;
  w->lmatrix2 = w->e_all != 0 || w->e2 != 0 ? 1 : 0;
  w->lmatrix3 = w->e_all != 0 || w->e3 != 0 ? 1 : 0;
  // The intercept is tested only when the model has one and the procedure
  // keeps it among the effects (its intercepts not set apart).
  if (w->test_intercept != 0 && (!has_intercept(md) || ctx->separate_intercepts != 0)) {
    wqMessageIssue(kMessageGroupEngine, kMsgInterceptNotTestable);
    ctx->by_group_noted = 1;
    w->test_intercept = 0;
  }
}

// Looks the listed effects up; false, after naming each one not found, when
// any is not in the model: the statement then ends with its error and
// writes no table, as the other statements do.
bool find_listed_effects(EngineContext* ctx, TestWork* w, const ModelDescription* md) {
  int32_t count = 0;
  w->effect_specs = stmt_slot_effect_specs(w->statement_node, test_opt::kEffectsSlot, &count);
  w->effect_count = w->effect_specs != nullptr ? count : 0;
  if (w->effect_count == 0) return true;
  w->listed_effects = static_cast<int32_t*>(
      engine_alloc(ctx, w->work_pool, 4 * static_cast<int64_t>(w->effect_count), kAllocZeroed));
  w->listed_terms = static_cast<int32_t*>(
      engine_alloc(ctx, w->work_pool, 4 * static_cast<int64_t>(w->effect_count), kAllocZeroed));
  int32_t found = 0;
  for (int32_t i = 0; i < w->effect_count; ++i) {
    int32_t e = -1;
    int32_t run = 0;
    const EffectSpec* spec = w->effect_specs[i];
    if (spec == nullptr || effect_find_by_spec(spec, md, nullptr, &e, &run) == 0) e = -1;
    // Unfound effects keep -1, and the loop goes on so that one run names them all.
    w->listed_effects[i] = e;
    if (e >= 0) {
      // Remembers that the spec names a single term, which keeps tests_table_write from extending
      // it over the terms that follow.
      w->listed_terms[i] = effect_spec_names_term(spec, md, e) ? 1 : 0;
      ++found;
      continue;
    }
    const char* text = spec != nullptr && spec->name != nullptr ? spec->name : "";
    const int32_t length = spec != nullptr && spec->name_length > 0
                               ? spec->name_length
                               : static_cast<int32_t>(safe_strlen(text));
    wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModel, text_trimmed_length(text, length),
                   text, "TEST");
    ctx->by_group_noted = 1;
  }
  return found == w->effect_count;
}

// The statement's denominator df, kept for the BY group in the effect df
// record as well.
void read_den_df(EngineContext* ctx, TestWork* w, const ModelDescription* md) {
  AnalysisState* as = ctx->analysis;
  const int32_t effects = md->effect_count;
  w->den_df = static_cast<double*>(
      engine_alloc(ctx, w->work_pool, 8 * static_cast<int64_t>(std::max(effects, 1)), 0));
  for (int32_t e = 0; e < effects; ++e) w->den_df[e] = missing::ordinary();
  int32_t count = 0;
  const double* values = slot_numbers(w->statement_node, test_opt::kDdfSlot, &count);
  // A df must be above 0 to count; 0 or less is stored as missing, so tests_row does not take it
  // for a df given by the statement. The copy in effect_df outlives this statement.
  auto store = [&](int32_t e, double v) {
    if (e < 0 || e >= effects) return;
    const double d = v > 0.0 ? v : missing::ordinary();
    w->den_df[e] = d;
    if (as->effect_df != nullptr && as->effect_df->den_df != nullptr) as->effect_df->den_df[e] = d;
  };
  if (w->effect_count == 0) {
    // Without an effect list the values go by position, past an intercept that is not tested: with
    // 10, missing, 20 and an intercept, effect 1 gets 10, effect 2 stays missing and effect 3 gets
    // 20.
    const int32_t start = has_intercept(md) && w->test_intercept == 0 ? 1 : 0;
    for (int32_t m = 0; m < count && start + m < effects; ++m) {
      if (missing::is_missing(values[m])) continue;
      store(start + m, values[m]);
    }
  } else {
    // Here value m belongs to listed effect m, with no place kept for the intercept; surplus
    // values are ignored.
    for (int32_t m = 0; m < count && m < w->effect_count; ++m) {
      if (missing::is_missing(values[m])) continue;
      store(w->listed_effects[m], values[m]);
    }
  }
}

// --- hypothesis rows ---------------------------------------------------------------

LBlock** new_array(EngineContext* ctx, int32_t effects) {
  // Zeroed, so an effect without rows stays null, and taken from the item pool because the rows
  // must outlive the statement's work pool.
  return static_cast<LBlock**>(
      engine_alloc(ctx, ctx->item_pool,
                   static_cast<int64_t>(sizeof(LBlock*)) * std::max(effects, 1), kAllocZeroed));
}

void set_num_df(AnalysisState* as, int32_t e, double df) {
  if (as->effect_df != nullptr && as->effect_df->effect_values != nullptr) {
    as->effect_df->effect_values[e] = df;
  }
}

void build_type1(EngineContext* ctx, Reshape& reshape) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const int32_t n = as->parm_count;
  HostPool* dp = host_required("test_run_statement")->default_pool;
  double* root = nullptr;
  bool own = false;
  if (held(as, kFitXpXChol) && as->xpx_chol != nullptr) {
    root = as->xpx_chol;
  } else {
    const double* source = held(as, kFitXpX)       ? as->xpx
                           : held(as, kFitHessian) ? as->hessian
                                                   : nullptr;
    if (source == nullptr) {
      as->hypothesis_off[0] = 1;
      return;
    }
    // Factored in a copy, since the factoring works in place and the Hessian may be read again for
    // Type II.
    root = static_cast<double*>(engine_alloc(ctx, dp, 8 * packed_size(n), 0));
    std::memcpy(root, source, sizeof(double) * static_cast<size_t>(packed_size(n)));
    own = true;
    const double pivot_tol = tolerance(ctx, kTolSingular, 1.110223024625157e-12);
    for (int32_t k = 0; k < n; ++k) {
      // The pivot tolerance is relative to the diagonal read just before row k is factored: a
      // diagonal of 400 with a tolerance of 1e-12 gives 4e-10. A zero diagonal takes the tolerance
      // itself.
      const double d = root[packed_size(k) + k];
      packed_cholesky(k, root, d != 0.0 ? pivot_tol * std::fabs(d) : pivot_tol);
    }
  }
  LBlock** array = new_array(ctx, md->effect_count);
  reshape.begin();
  const double threshold = tolerance(ctx, kTolTypeIDiagonal, 1.110223024625157e-12);
  for (int32_t e = 0; e < md->effect_count; ++e) {
    array[e] = type1_hypothesis_rows(md, e, root, threshold, ctx->item_pool);
    set_num_df(as, e, array[e]->rows);
  }
  reshape.end();
  if (own) pool_free(dp, root);
  as->hypothesis_rows[0] = array;
}

struct RowsSetup {
  HypothesisRowsState state{};
  int32_t n = 0;
};

// The packed generalized inverse for the Type II sweeps: XpXI, or the
// Hessian swept on every pivot.
void type2_matrix(EngineContext* ctx, double* matrix, int32_t n) {
  AnalysisState* as = ctx->analysis;
  const int64_t size = packed_size(n);
  if (held(as, kFitXpXI) && as->xpxi != nullptr) {
    std::memcpy(matrix, as->xpxi, sizeof(double) * static_cast<size_t>(size));
    return;
  }
  std::memcpy(matrix, as->hessian, sizeof(double) * static_cast<size_t>(size));
  HostPool* dp = host_required("test_run_statement")->default_pool;
  auto* marks = static_cast<char*>(engine_alloc(ctx, dp, int64_t{n} + 1, kAllocZeroed));
  auto* d = static_cast<double*>(engine_alloc(ctx, dp, 8 * int64_t{std::max(n, 1)}, 0));
  auto* work = static_cast<double*>(engine_alloc(ctx, dp, 8 * int64_t{std::max(n, 1)}, 0));
  const double pivot_tol = tolerance(ctx, kTolSingular, 1.110223024625157e-12);
  for (int32_t k = 0; k < n; ++k) {
    marks[k] = '0';
    // The diagonals are saved before any sweep because sweeping changes them, and the tolerance is
    // to be relative to the original values.
    d[k] = matrix[packed_size(k) + k];
  }
  for (int32_t k = 0; k < n; ++k) {
    wqSweepPacked(matrix, k, n, marks, work, d[k] != 0.0 ? std::fabs(d[k]) * pivot_tol : pivot_tol);
    // A pivot that was not swept belongs to a dependent parameter. Its row and column are cleared,
    // as a generalized inverse with that parameter at zero needs; for n = 3 and k = 1 these are
    // the packed elements 1, 2 and 4.
    if (marks[k] != '1') {
      for (int32_t j = 0; j <= k; ++j) matrix[packed_size(k) + j] = 0.0;
      for (int32_t i = k + 1; i < n; ++i) matrix[packed_size(i) + k] = 0.0;
    }
  }
  pool_free(dp, work);
  pool_free(dp, d);
  pool_free(dp, marks);
}

// The state of the Type II or Type III rows: an n x n work matrix and n
// flags from the statement's work pool.
HypothesisRowsState rows_state(EngineContext* ctx, TestWork* w) {
  const int32_t n = ctx->analysis->parm_count;
  HypothesisRowsState s{};
  s.model = ctx->analysis->model_description;
  s.hypothesis_tolerance = tolerance(ctx, kTolLCoefficient, 1e-8);
  s.work_matrix = static_cast<double*>(
      engine_alloc(ctx, w->work_pool, 8 * std::max<int64_t>(int64_t{n} * n, 1), kAllocZeroed));
  s.row_flags = static_cast<int32_t*>(
      engine_alloc(ctx, w->work_pool, 4 * int64_t{std::max(n, 1)}, kAllocZeroed));
  return s;
}

void build_type2(EngineContext* ctx, TestWork* w, Reshape& reshape) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const int32_t n = as->parm_count;
  const EstimabilityBasis* basis = as->estimability;
  LBlock** array = new_array(ctx, md->effect_count);
  reshape.begin();
  HypothesisRowsState s = rows_state(ctx, w);
  type2_matrix(ctx, s.work_matrix, n);
  for (int32_t i = 0; i < n; ++i) s.row_flags[i] = basis->swept[i];
  // For a parameter that was not swept the packed row takes column i of the Hermite form in place
  // of its inverse elements; swept rows keep the inverse. The Hermite matrix is full and stored by
  // rows, so element (j, i) is at j * n + i.
  for (int32_t i = 1; i < n; ++i) {
    if (s.row_flags[i] != 0) continue;
    for (int32_t j = 0; j < i; ++j) {
      s.work_matrix[packed_size(i) + j] = basis->hermite[static_cast<int64_t>(j) * n + i];
    }
  }
  // The calls with -1 and with effect_count bracket those for the effects and work on the same
  // state, so their order matters; only the effects' rows come from the item pool.
  type_hypothesis_rows(kHypothesisTypeII, -1, &s, w->work_pool);
  for (int32_t e = 0; e < md->effect_count; ++e) {
    // The intercept's entry stays null here, and type2_with_intercept records that, so that
    // prepare_rows can rebuild the rows for a statement that tests it.
    if (w->test_intercept == 0 && is_intercept(md->effects[e])) {
      set_num_df(as, e, 1.0);
      continue;
    }
    array[e] = type_hypothesis_rows(kHypothesisTypeII, e, &s, ctx->item_pool);
    set_num_df(as, e, array[e]->rows);
  }
  type_hypothesis_rows(kHypothesisTypeII, md->effect_count, &s, w->work_pool);
  pool_free(w->work_pool, s.row_flags);
  pool_free(w->work_pool, s.work_matrix);
  reshape.end();
  as->hypothesis_rows[1] = array;
  as->type2_with_intercept = w->test_intercept;
}

void build_type3(EngineContext* ctx, TestWork* w, Reshape& reshape) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const int32_t n = as->parm_count;
  const EstimabilityBasis* basis = as->estimability;
  LBlock** array = new_array(ctx, md->effect_count);
  reshape.begin();
  uint8_t flags_saved[9];
  // A reshaped model of kind 2 is built with the no-intercept flag set. The flag bytes are put
  // back before reshape.end(), so the changes are undone in the reverse order of their making.
  const bool no_intercept_while_built = reshape.active && reshape.kind == 2;
  if (no_intercept_while_built) {
    std::memcpy(flags_saved, md->model_flags, sizeof flags_saved);
    md->coding_flags |= kCodingNoIntercept;
  }
  HypothesisRowsState s = rows_state(ctx, w);
  const int64_t square = int64_t{n} * n;
  for (int32_t e = 0; e < md->effect_count; ++e) {
    // Matrix and flags are filled anew for each effect, so an effect's rows cannot depend on what
    // the call for the one before left in them.
    std::memcpy(s.work_matrix, basis->hermite, sizeof(double) * static_cast<size_t>(square));
    for (int32_t i = 0; i < n; ++i) s.row_flags[i] = basis->swept[i];
    array[e] = type_hypothesis_rows(kHypothesisTypeIII, e, &s, ctx->item_pool);
    set_num_df(as, e, array[e]->rows);
  }
  pool_free(w->work_pool, s.row_flags);
  pool_free(w->work_pool, s.work_matrix);
  if (no_intercept_while_built) std::memcpy(md->model_flags, flags_saved, sizeof flags_saved);
  reshape.end();
  as->hypothesis_rows[2] = array;
}

// Makes the fit quantities and the rows of the types asked.
void prepare_rows(EngineContext* ctx, TestWork* w) {
  AnalysisState* as = ctx->analysis;
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  const bool data = design != nullptr && design->source != nullptr;
  Reshape reshape{ctx, as->model_description};
  // A crossproducts matrix is asked for unless the caller makes none (DURANT)
  // or a multinomial fit's rows come from its Hessian only.
  const bool crossproducts =
      !caller_is_durant(ctx) &&
      !(ctx->distribution == distribution::kMultinomial && ctx->hessian_only != 0);

  if (as->hypothesis_off[0] == 0 && (w->e1 || w->htype1 || w->lmatrix1)) {
    fit_quantity_ensure(ctx, kCodeXpXChol, data);
    if (!held(as, kFitXpXChol)) {
      if (crossproducts) fit_quantity_ensure(ctx, kCodeXpX, data);
      if (!held(as, kFitXpX)) fit_quantity_ensure(ctx, kCodeHessian, data);
    }
    if (!held(as, kFitXpX) && !held(as, kFitHessian) && !held(as, kFitXpXChol)) {
      as->hypothesis_off[0] = 1;
      if (w->e1 || w->htype1) {
        wqMessageIssue(kMessageGroupEngine, kMsgNoTypeI);
        warn(ctx);
      }
    }
    // The flag is read again because the block above may have set it, and rows left by an earlier
    // statement are kept.
    if (as->hypothesis_off[0] == 0 && as->hypothesis_rows[0] == nullptr) build_type1(ctx, reshape);
  }

  // Type II rows built without the intercept have no intercept entry: a
  // statement that tests the intercept rebuilds them.
  if (as->hypothesis_rows[1] != nullptr && w->test_intercept != 0 &&
      as->type2_with_intercept == 0) {
    // Dropping the pointer is enough to let the build below run; the old rows stay with the item
    // pool.
    as->hypothesis_rows[1] = nullptr;
  }
  const bool want2 = as->hypothesis_off[1] == 0 && (w->htype2 || w->lmatrix2);
  const bool want3 = as->hypothesis_off[2] == 0 && (w->htype3 || w->lmatrix3);
  if (!want2 && !want3) return;
  fit_quantity_ensure(ctx, kCodeHermite, data);
  if (!held(as, kFitHermite) || as->estimability == nullptr) {
    const ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
    if (in != nullptr) {
      wqMessageIssue(kMessageGroupEngine, kMsgStoreNoHermite, in->name_length, in->full_name);
      warn(ctx);
    }
    if (w->e2 || w->htype2) {
      wqMessageIssue(kMessageGroupEngine, kMsgNoHermiteForType, "II");
      warn(ctx);
    }
    if (w->e3 || w->htype3) {
      wqMessageIssue(kMessageGroupEngine, kMsgNoHermiteForType, "III");
      warn(ctx);
    }
    as->hypothesis_off[1] = 1;
    as->hypothesis_off[2] = 1;
    return;
  }
  fit_quantity_ensure(ctx, kCodeSweepDf, data);
  const EffectDfRecord* df = as->effect_df;
  if (!held(as, kFitSweepDf) || df == nullptr || df->parm_marks == nullptr) {
    as->hypothesis_off[1] = 1;
    as->hypothesis_off[2] = 1;
    return;
  }
  EstimabilityBasis* basis = as->estimability;
  // The swept flags are set before either build, as both copy them. Parameter 0 of a model with an
  // intercept counts as swept whatever its mark says.
  for (int32_t i = 0; i < as->parm_count; ++i) basis->swept[i] = df->parm_marks[i] == '1' ? 1 : 0;
  if (has_intercept(as->model_description) && as->parm_count > 0) basis->swept[0] = 1;

  if (want2 && as->hypothesis_rows[1] == nullptr) {
    if (crossproducts) fit_quantity_ensure(ctx, kCodeXpXI, data);
    if (!held(as, kFitXpXI)) fit_quantity_ensure(ctx, kCodeHessian, data);
    if (!held(as, kFitXpXI) && !held(as, kFitHessian)) {
      as->hypothesis_off[1] = 1;
      if (w->e2 || w->htype2) {
        wqMessageIssue(kMessageGroupEngine, kMsgNoTypeII);
        warn(ctx);
      }
    } else {
      build_type2(ctx, w, reshape);
    }
  }
  if (want3 && as->hypothesis_rows[2] == nullptr) build_type3(ctx, w, reshape);
}

// --- tables ----------------------------------------------------------------------

// Graphics off in the host (the output_off byte) leaves the tables on.
bool tables_on(const EngineContext* ctx) {
  (void)ctx;
  return true;
}

bool table_usable(const OutputTable* t) {
  return t != nullptr && t->parent != nullptr && t->path != nullptr;
}

void set_template(OutputTable* t, const char* word) {
  HostString* s = wqStringFromText(word, static_cast<int32_t>(std::strlen(word)));
  outtab_set_template(t, nullptr, wqStringFormat("%k.%k", -1, t->path, s));
}

// The model effects of the rows of a table, in order (-1 for none).
int32_t table_effects(const TestWork* w, const ModelDescription* md, bool intercept_row,
                      int32_t* out) {
  // The caller provides room for the model's effects, the listed ones and one more. Without a list
  // the result is 0, 1, 2 and so on; with effects 3 and 5 listed and the intercept tested it is 0,
  // 3, 5, or -1, 3, 5 when effect 0 is not the intercept.
  int32_t m = 0;
  if (w->effect_count == 0) {
    for (int32_t e = 0; e < md->effect_count; ++e) out[m++] = e;
    return m;
  }
  if (intercept_row && w->test_intercept != 0) {
    out[m++] = md->effect_count > 0 && is_intercept(md->effects[0]) ? 0 : -1;
  }
  for (int32_t i = 0; i < w->effect_count; ++i) out[m++] = w->listed_effects[i];
  return m;
}

void copy_effect_label(TestWork* w, const ModelEffect& e) {
  // The column is bound to this buffer, so it is blanked first: otherwise a short name would keep
  // the tail of the longer one before it.
  std::memset(w->effect_label, ' ', static_cast<size_t>(w->effect_label_width));
  const Name n = effect_name(e);
  std::memcpy(w->effect_label, n.text,
              static_cast<size_t>(std::min(n.length, w->effect_label_width)));
}

// One row of a Tests table: the joint test of effect e's hypothesis rows.
void tests_row(EngineContext* ctx, TestWork* w, LBlock* const* blocks, int32_t e, bool on) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  OutputTable* t = as->out_table;
  InferenceRecord* r = w->inference_record;
  const ModelEffect& effect = md->effects[e];
  copy_effect_label(w, effect);
  if (is_intercept(effect) && w->test_intercept == 0) return;
  if (effect.column_count == 0) return;
  const LBlock* block = blocks[e];
  const int32_t rows = block != nullptr ? block->rows : 0;
  if (rows > w->marks_capacity) {
    // One mark per row. The array only grows, and the outgrown one stays in the work pool until
    // the statement ends.
    r->singular_marks = static_cast<uint8_t*>(engine_alloc(ctx, w->work_pool, rows, kAllocZeroed));
    w->marks_capacity = rows;
  }
  // The record serves one effect after another, so old results go before the new rows are set.
  infer_reset_results(r);
  r->row_count = rows;
  r->l_rows = block != nullptr ? block->coefficients : nullptr;
  r->also_chisq = w->add_chisq;
  r->df_num = rows;
  InferenceDfChoice choice;
  const double own = w->den_df[e];
  // A positive df from the statement wins and switches the computed df off; a missing one leaves
  // the choice to infer_set_reference, which is also given the effect's df from the shared record.
  choice.statement_df = !missing::is_missing(own) && own > 0.0 ? own : missing::ordinary();
  choice.effect_den_df = as->effect_df != nullptr && as->effect_df->den_df != nullptr
                             ? as->effect_df->den_df[e]
                             : missing::ordinary();
  choice.computed_df_off = missing::is_missing(choice.statement_df) ? 0 : 1;
  infer_set_reference(ctx, r, choice);
  r->use_t = 0;
  r->use_z = 0;
  infer_set_f_adjustment(ctx, r);
  infer_compute_contrast(r);
  // The F statistic of an exact fit divides rounding noise by rounding
  // noise: none is shown, as its LS-means show no t.
  if (w->error_at_rounding != 0) {
    // Cleared after the computation, so that the row itself can still be written; the note comes
    // once per statement, as rounding_noted lives in its work record.
    infer_clear_statistics(r);
    if (w->rounding_noted == 0) {
      const std::string group = current_by_line(ctx);
      const std::string of_group = group.empty() ? std::string() : " of " + group;
      wqMessageIssue(kMessageGroupEngine, kMsgTestsErrorAtRounding, of_group.c_str());
      ctx->by_group_noted = 1;
      w->rounding_noted = 1;
    }
  }
  // Keeps the df that was used for later readers of the shared record, even when the filter below
  // drops the row.
  if (r->df_method != 0 && as->effect_df != nullptr && as->effect_df->den_df != nullptr) {
    as->effect_df->den_df[e] = r->df_den;
  }
  void* filter = ctx->model != nullptr ? ctx->model->row_filter : nullptr;
  // The filter sees the finished record; a result of 0 drops the row.
  if (filter != nullptr && wqFilterEvaluate(static_cast<RowFilter*>(filter), r, nullptr) == 0) {
    return;
  }
  if (on) outtab_emit_row(t);
}

// The number of model effects a listed effect stands for: the product of
// the counts its constructed members carry (a split polynomial's terms),
// 1 when that product is 0 or 1.
int32_t listed_effect_span(const ModelDescription* md, const ModelEffect& e) {
  // Members that are not split count as 1: splits of 3 and 2 terms give 6. The product is held in
  // 64 bits and capped at INT32_MAX after each factor, so the conversion at the end fits.
  int64_t v = 1;
  for (int32_t k = 0; k < e.constructed_count && md->constructed != nullptr; ++k) {
    const int32_t c = e.constructed_members[k];
    if (c < 0 || c >= md->constructed_count) continue;
    const ConstructedEffectVar& ce = md->constructed[c];
    if (ce.split != 0) v = std::min<int64_t>(v * std::max(ce.groupSize, 1), INT32_MAX);
  }
  return static_cast<int32_t>(v);
}

}  // namespace

// Lays the effects' columns out as the parameters are. A cumulative model widens the intercept
// only and moves later effects by k - 1; a generalized logit model repeats each column k times.
// With k = 3, an intercept in column 0 and an effect in columns 1 and 2 become columns 0-2 and 3-4
// in the first case, 0-2 and 3-8 in the second.
int32_t shift_term_levels(ModelDescription* model, int32_t k, int32_t response_kind,
                          uint8_t* saved_flags) {
  if (response_kind == kResponseCumulative) {
    std::memcpy(saved_flags, model->model_flags, 9);
    int32_t found = 0;
    for (int32_t e = 0; e < model->effect_count; ++e) {
      ModelEffect& effect = model->effects[e];
      if (found != 0) {
        effect.first_column += k - 1;
      } else if (memberless(effect)) {
        effect.column_count = k;
        found = 1;
      }
    }
    // The total grows even when no memberless effect was found, so a cumulative model must have
    // its intercept; test_run_statement turns others away.
    model->column_count += k - 1;
    model->coding_flags |= kCodingNoIntercept;
    return found;
  }
  if (response_kind == kResponseGeneralizedLogit) {
    int32_t next = 0;
    for (int32_t e = 0; e < model->effect_count; ++e) {
      ModelEffect& effect = model->effects[e];
      effect.column_count *= k;
      effect.first_column = e == 0 ? effect.first_column * k : next;
      next = effect.first_column + effect.column_count;
    }
    model->column_count *= k;
    return model->column_count;
  }
  return 0;
}

// Reverses shift_term_levels and needs the same k and kind. saved_flags is read only for a
// cumulative model.
int32_t unshift_term_levels(ModelDescription* model, int32_t k, int32_t response_kind,
                            const uint8_t* saved_flags) {
  if (response_kind == kResponseCumulative) {
    std::memcpy(model->model_flags, saved_flags, 9);
    int32_t found = 0;
    for (int32_t e = 0; e < model->effect_count; ++e) {
      ModelEffect& effect = model->effects[e];
      if (found != 0) {
        effect.first_column -= k - 1;
      } else if (memberless(effect)) {
        effect.column_count = 1;
        found = 1;
      }
    }
    model->column_count -= k - 1;
    return found;
  }
  if (response_kind == kResponseGeneralizedLogit && k > 0) {
    for (int32_t e = 0; e < model->effect_count; ++e) {
      ModelEffect& effect = model->effects[e];
      effect.column_count /= k;
      effect.first_column /= k;
    }
    model->column_count /= k;
    return model->column_count;
  }
  return 0;
}

void tests_table_write(EngineContext* ctx, TestWork* w, int32_t type) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const bool on = tables_on(ctx);
  if (on && !table_usable(t)) return;
  const ModelDescription* md = as->model_description;
  LBlock** blocks = as->hypothesis_rows[type - 1];
  if (blocks == nullptr) return;
  InferenceRecord* r = w->inference_record;
  const int32_t n = as->parm_count;
  // Made by the first table of the statement and shared by the later ones; finish clears the
  // pointers before the pool goes.
  if (r->estimate_vec == nullptr) {
    r->estimate_vec =
        static_cast<double*>(engine_alloc(ctx, w->work_pool, 8 * int64_t{std::max(n, 1)}, 0));
    r->variance_packed = static_cast<double*>(
        engine_alloc(ctx, w->work_pool, 8 * std::max<int64_t>(packed_size(n), 1), 0));
    r->work =
        static_cast<double*>(engine_alloc(ctx, w->work_pool, 16 * int64_t{std::max(n, 1)}, 0));
  }
  int32_t stmt_no = as->stmt_count[kStmtCountIndex[kKindTest]];
  const bool asymptotic = ctx->asymptotic != 0;
  if (on) {
    char name[16];
    std::snprintf(name, sizeof name, "Tests%d", type);
    outtab_define(t, nullptr, nullptr, kTitleTests[type - 1], name, 0);
    outtab_add_int_column(t, &stmt_no, kLabelStmtNo, "StmtNo", 4);
    if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
    outtab_add_char_column(t, w->effect_label_width, w->effect_label, kLabelEffect, "Effect");
    estimate_add_ftest_columns(t, r, asymptotic, w->add_chisq);
    outtab_set_dynamic_int(t, "printeffect", 1);
    outtab_end_columns(t);
    set_template(t, name);
  }
  auto* effects = static_cast<int32_t*>(engine_alloc(
      ctx, w->work_pool, 4 * int64_t{md->effect_count + w->effect_count + 1}, kAllocZeroed));
  const int32_t count = table_effects(w, md, true, effects);
  // The intercept's row, when tested, comes before the listed ones, so listed_terms is read one
  // place back.
  const int32_t first_listed = w->effect_count > 0 && w->test_intercept != 0 ? 1 : 0;
  for (int32_t u = 0; u < count; ++u) {
    const int32_t e = effects[u];
    if (e < 0) continue;
    // A listed effect with constructed members stands for as many model
    // effects as the product of its members' counts (a split polynomial's
    // terms): its rows continue with the effects that follow it. One term
    // named by its own name stands for itself alone.
    const bool listed = w->effect_count > 0 && u >= first_listed;
    // A listed split effect at model effect 4 with a span of 3 gives rows for effects 4, 5 and 6;
    // the cap keeps the run inside the model.
    const int32_t span =
        listed && w->listed_terms[u - first_listed] == 0
            ? std::min(listed_effect_span(md, md->effects[e]), md->effect_count - e)
            : 1;
    for (int32_t j = e; j < e + span; ++j) tests_row(ctx, w, blocks, j, on);
  }
  pool_free(w->work_pool, effects);
  if (on) outtab_close(t);
}

void lmatrix_table_write(EngineContext* ctx, TestWork* w, int32_t kind) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const bool on = tables_on(ctx);
  if (on && !table_usable(t)) return;
  if (!on) return;
  // Kinds 4, 5 and 6 stand for Types I, II and III.
  const int32_t type = kind - 3;
  ModelDescription* md = as->model_description;
  LBlock** blocks = as->hypothesis_rows[type - 1];
  if (blocks == nullptr) return;
  const double tol = tolerance(ctx, kTolLCoefficient, 1e-8);
  const int32_t k = std::max(1, as->response_levels - 1);
  const bool stored = (as->use_parm_names != 0 && md->parm_names != nullptr) ||
                      (as->use_parm_labels != 0 && md->parm_labels != nullptr);
  // Value columns of the classification variables, the response left out.
  int32_t* class_widths = nullptr;
  if (md->class_var_count > 0 && as->class_text_max != nullptr) {
    class_widths = static_cast<int32_t*>(
        engine_alloc(ctx, w->work_pool, 4 * int64_t{md->class_var_count}, kAllocZeroed));
    for (int32_t e = 0; e < md->effect_count; ++e) {
      const ModelEffect& eff = md->effects[e];
      if (eff.column_count < 1) continue;
      for (int32_t c = 0; c < eff.class_count; ++c) {
        const int32_t v = eff.class_members[c];
        if (v >= 0 && v < md->class_var_count && v != as->response_var) {
          class_widths[v] = as->class_text_max[v];
        }
      }
    }
  }
  auto* effects = static_cast<int32_t*>(engine_alloc(
      ctx, w->work_pool, 4 * int64_t{md->effect_count + w->effect_count + 1}, kAllocZeroed));
  const int32_t count = table_effects(w, md, false, effects);
  HostPool* dp = host_required("lmatrix_table_write")->default_pool;
  for (int32_t u = 0; u < count; ++u) {
    const int32_t e = effects[u];
    if (e < 0) continue;
    const ModelEffect& effect = md->effects[e];
    if (e == 0 && w->test_intercept == 0 && memberless(effect)) continue;
    if (effect.column_count == 0) continue;
    const LBlock* block = blocks[e];
    const int32_t rows = block != nullptr ? block->rows : 0;
    // The numbers run on over the tables of the analysis, not just this statement's.
    int32_t table_no = ++as->coef_tables;
    // One value per hypothesis row. The table is the transpose of the rows: each has its own
    // column, bound to its element here, so the array is freed only after the table is closed.
    auto* values =
        static_cast<double*>(engine_alloc(ctx, dp, 8 * int64_t{std::max(rows, 1)}, kAllocZeroed));
    const Name name = effect_name(effect);
    static const char* const kRoman[] = {"I", "II", "III"};
    const int32_t title_length =
        wqMessageFormat(as->label_buffer, as->label_buffer_size, kMessageGroupEngine,
                        kTitleCoefficients, type, kRoman[type - 1], name.length, name.text);
    outtab_define(t, nullptr, as->label_buffer, std::max(title_length, 0), "Coef", 0);
    int32_t type_value = type;
    outtab_add_int_column(t, &type_value, 0, "Type", 1);
    outtab_add_int_column(t, &table_no, kLabelLMatrix, "LMatrix", 4);
    if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
    if (stored) {
      outtab_add_char_column(t, as->stored_name_width, as->label_buffer, kLabelParameter,
                             "Parameter");
    } else {
      outtab_add_char_column(t, as->row_label_width, as->label_buffer, kLabelEffect, "Effect");
    }
    coef_table_add_ce_columns(as);
    if (as->response_kind != kResponseOneSet) outtab_add_varid_column(as);
    if (class_widths != nullptr) {
      outtab_add_class_columns(as, class_widths, as->class_text, as->class_values);
    }
    for (int32_t q = 0; q < rows; ++q) {
      char column[24];
      std::snprintf(column, sizeof column, "Row%d", q + 1);
      outtab_add_double_column_templated(t, &values[q], nullptr, kLabelRow, q + 1, 0, column,
                                         "Row");
    }
    outtab_set_dynamic_int(t, "printeffect", 1);
    outtab_end_columns(t);
    set_template(t, "Coef");

    const ModelDescription* walk = nullptr;
    const ModelEffect* walk_effect = nullptr;
    int32_t column = 0;
    int32_t columns = 0;
    const int32_t rv = as->response_var;
    const int32_t reference =
        rv >= 0 && rv < md->class_var_count ? md->class_vars[rv].reference_level : -1;
    int32_t position = 0;
    // Writes parameter pos of the hypothesis rows as one table row: with a row width of 5, row 1
    // and position 2 read coefficient 7. Values below the tolerance in size are shown as 0, and
    // with no hypothesis rows block is not touched.
    auto emit = [&](int32_t pos, int32_t row_width) {
      for (int32_t q = 0; q < rows; ++q) {
        const double c = block->coefficients[static_cast<int64_t>(q) * row_width + pos];
        values[q] = std::fabs(c) < tol ? 0.0 : c;
      }
      outtab_emit_row(t);
    };
    // j runs over the model's columns in their ordinary layout, position over the parameters,
    // which can be more in number for a multinomial response.
    for (int32_t j = 0; j < md->column_count; ++j) {
      param_row_next(as, j, &walk, &walk_effect, &column, &columns);
      // Separate intercepts are not listed, but position still moves over them, or the
      // coefficients after them would be read from the wrong place.
      const bool skip = j == 0 && ctx->separate_intercepts != 0 && has_intercept(md) &&
                        walk_effect != nullptr && memberless(*walk_effect);
      if (as->response_kind == kResponseCumulative) {
        // Column 0 stands for k intercepts and the others for one parameter each: with 3 response
        // levels, column 0 covers positions 0 and 1 and column 1 is position 2.
        const int32_t reps = j == 0 ? k : 1;
        for (int32_t q = 0; q < reps; ++q) {
          if (!skip) {
            if (j == 0) row_set_class_value(as, rv, q);
            emit(position, as->parm_count);
          }
          ++position;
        }
        if (j == 0) row_set_class_value(as, rv, -1);
      } else if (as->response_kind == kResponseGeneralizedLogit) {
        // Each column has one parameter per response level except the reference: with 3 levels,
        // column 1 covers positions 2 and 3.
        for (int32_t b = 0; b < as->response_levels; ++b) {
          if (b == reference) continue;
          if (!skip) {
            row_set_class_value(as, rv, b);
            emit(position, as->parm_count);
          }
          ++position;
        }
        row_set_class_value(as, rv, -1);
      } else if (!skip) {
        emit(j, md->column_count);
      }
    }
    outtab_close(t);
    pool_free(dp, values);
  }
  pool_free(w->work_pool, effects);
  pool_free(w->work_pool, class_widths);
}

// Returns 0 when at least one type is still on, 5 when no type is left or the setup fails, and 11
// when a listed effect is not in the model.
int32_t test_run_statement(EngineContext* ctx, StatementNode* node) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->model_description == nullptr) return 5;
  if (as->hypothesis_off[0] != 0 && as->hypothesis_off[1] != 0 && as->hypothesis_off[2] != 0) {
    return 5;
  }
  ModelDescription* md = as->model_description;
  auto* w = engine_alloc_record<TestWork>(ctx, ctx->item_pool, kAllocZeroed);
  w->statement_node = node;
  if (as->response_kind == kResponseCumulative && !has_intercept(md)) {
    wqMessageIssue(kMessageGroupEngine, kMsgOrdinalNoIntercept, as->stmt_name_len, as->stmt_name);
    ctx->by_group_noted = 1;
    pool_free(ctx->item_pool, w);
    return 5;
  }
  HostTask* task = host_current_task();
  if (wqPoolCreate(&w->work_pool, nullptr, 1024, kWorkPoolFlags,
                   task != nullptr ? task->task_pool : nullptr) != 0 ||
      w->work_pool == nullptr) {
    pool_free(ctx->item_pool, w);
    return 5;
  }
  // The record belongs to the context and outlives this statement, which is why finish clears the
  // pointers into the work pool.
  w->inference_record = ctx->inference;
  infer_init_from_fit(ctx, w->inference_record);
  if (as->row_label_width == 0) param_labels_prepare(ctx);
  OutputTable* t = as->out_table;
  bool copied_title = false;
  bool copied_title2 = false;
  // Once the pool exists, every return must go through finish. It reads w before freeing it and
  // clears the record's pointers before the pool they point into is destroyed.
  auto finish = [&](int32_t status) {
    if (w->inference_record != nullptr) {
      // The work arrays die with the pool.
      w->inference_record->estimate_vec = nullptr;
      w->inference_record->variance_packed = nullptr;
      w->inference_record->work = nullptr;
      w->inference_record->singular_marks = nullptr;
      w->inference_record->l_rows = nullptr;
    }
    wqPoolDestroy(w->work_pool);
    pool_free(ctx->item_pool, w);
    // The caller's title settings apply to this statement's tables only.
    if (t != nullptr && copied_title) t->title = nullptr;
    if (t != nullptr && copied_title2) t->title2 = nullptr;
    return status;
  };
  // Done with the first TEST statement only; a nonzero result switches the kind off.
  if (as->stmt_count[kStmtCountIndex[kKindTest]] == 1 && effect_association_prepare(ctx) != 0) {
    return finish(5);
  }
  if (ctx->caller != nullptr && t != nullptr) {
    copied_title = ctx->caller->title != nullptr;
    copied_title2 = ctx->caller->title2 != nullptr;
    if (copied_title) t->title = ctx->caller->title;
    if (copied_title2) t->title2 = ctx->caller->title2;
  }
  read_options(ctx, w, md);
  if (!find_listed_effects(ctx, w, md)) return finish(11);
  // Comes after the options and the effect list, since both test_intercept and listed_effects
  // decide where a value goes.
  read_den_df(ctx, w, md);

  int32_t width = 1;
  for (int32_t e = 0; e < md->effect_count; ++e)
    width = std::max(width, effect_name(md->effects[e]).length);
  w->effect_label_width = width;
  w->effect_label = static_cast<char*>(engine_alloc(ctx, w->work_pool, width + 1, kAllocZeroed));

  prepare_rows(ctx, w);
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  w->error_at_rounding =
      fit_error_at_rounding(ctx, design != nullptr && design->source != nullptr) ? 1 : 0;

  // prepare_rows may have set the flags, so they are read after it. A type's coefficients come
  // before its tests.
  if (as->hypothesis_off[0] == 0) {
    if (w->lmatrix1) lmatrix_table_write(ctx, w, 4);
    if (w->htype1) tests_table_write(ctx, w, 1);
  }
  if (as->hypothesis_off[1] == 0) {
    if (w->lmatrix2) lmatrix_table_write(ctx, w, 5);
    if (w->htype2) tests_table_write(ctx, w, 2);
  }
  if (as->hypothesis_off[2] == 0) {
    if (w->lmatrix3) lmatrix_table_write(ctx, w, 6);
    if (w->htype3) tests_table_write(ctx, w, 3);
  }
  // One type not switched off is enough to keep the kind on for later statements.
  const bool all_off =
      as->hypothesis_off[0] != 0 && as->hypothesis_off[1] != 0 && as->hypothesis_off[2] != 0;
  return finish(all_off ? 5 : 0);
}
