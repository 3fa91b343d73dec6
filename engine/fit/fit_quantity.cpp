// The fit-quantity provider (see fit_quantities.h): the fitted model's own
// members first, then the read store through the engine's item-request
// method, then a derivation from other quantities (through the provider
// itself) or a pass over the input data. What it makes goes to the fitted
// model through the put-item method, so that an open output store gets it too.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/fit/data_pass.h"
#include "engine/fit/fit_quantities.h"
#include "engine/fit/sweep_ginverse.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/output/item_set.h"
#include "host/binding.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "numeric/packed_kernels.h"
#include "numeric/packed_products.h"
#include "numeric/sweep.h"
#include "numeric/vector_kernels.h"
#include "store/fit_store_io.h"

namespace {

// Member codes of the fitted model's item slots, in slot order.
constexpr int32_t kSlotCodes[kItemSlotCount] = {7, 8, 3, 6, 9, 16, 22, 24, 13, 14, 15, 25, 18, 11};

// Tag put_item gets with a block allocated here from the item pool. XpX aliased onto XpXY carries
// it only when the XpXY record is marked owned, and 0 otherwise.
constexpr char kTagTakeOver = 'L';

// Begins statement processing when the provider finds no analysis state.
FitAnalysisBegin g_begin = nullptr;

// What one provider call works with, built on the stack after the analysis state is known to
// exist. compute already has no_data_pass folded in, store may be null, and n is the parameter
// count, the order of the packed matrices. A nested request builds its own.
struct Frame {
  EngineContext* ctx;
  AnalysisState* as;
  ItemStoreHandle* store;
  bool compute;
  int32_t n;
};

// Walks kSlotCodes, whose order must match the model's items array. The result is null without a
// fitted model and for codes that have no item slot, such as 12, 21 and 26, so callers test it.
ItemRecord* item_slot(EngineContext* ctx, int32_t code) {
  if (ctx->model == nullptr) return nullptr;
  for (int i = 0; i < kItemSlotCount; ++i) {
    if (kSlotCodes[i] == code) return ctx->model->items[i];
  }
  return nullptr;
}

// The fitted model's own design wins over the description of the statement being processed; the
// result can be null, which expected_count turns into a count of 0.
ModelDescription* design_model(const Frame& f) {
  DesignState* design = f.ctx->model != nullptr ? f.ctx->model->design : nullptr;
  return design != nullptr && design->model != nullptr ? design->model : f.as->model_description;
}

// Length of a triangle stored by rows, with diagonal k at k(k+1)/2 + k: n = 3 gives 6 elements
// with diagonals at 0, 2 and 5. The 64-bit argument keeps n(n+1) from overflowing; at n = 50000 it
// already exceeds 32 bits.
int64_t packed(int64_t n) { return n * (n + 1) / 2; }

// The count a member must have to be accepted: from_cache and the store query treat another size
// as absent, so a member of a different model is not picked up. Codes without a counted block give
// 0.
int64_t expected_count(const Frame& f, int32_t code) {
  const int64_t n = f.n;
  ModelDescription* m = design_model(f);
  switch (code) {
    case kCodeParameters:
    case kCodeSweepDf:
      return n;
    case kCodeCovariance:
    case kCodeXpX:
    case kCodeXpXI:
    case kCodeHessian:
    case kCodeXpXChol:
      return packed(n);
    case kCodeXpXY:
      // The response adds one last row to the triangle: for n = 3 there are 10 elements, the first
      // 6 of which are X'WX. The XpX branch of provide relies on this layout.
      return packed(n + 1);
    case kCodeHermite:
      return n * n;
    case kCodeEffectMeans:
    case kCodeDenDF:
      return m != nullptr ? m->effect_count : 0;
    case kCodeContMeans:
    case kCodeContMeansNM:
      return m != nullptr ? m->cont_var_count : 0;
    case kCodeYMean: {
      const int32_t r = f.as->response_var;
      // A class response has one mean per level; an index outside the class variables, negative
      // ones included, means a single mean.
      if (m != nullptr && r >= 0 && r < m->class_var_count) return m->class_vars[r].level_count;
      return 1;
    }
    default:
      return 0;
  }
}

// Covers each code that passes the filter in fit_quantity_ensure, so the -1 never becomes an index
// into the flag array. A new code has to be added here as well as to that filter.
int32_t flag_of(int32_t code) {
  switch (code) {
    case kCodeXpX:
      return kFitXpX;
    case kCodeParameters:
      return kFitParameters;
    case kCodeCovariance:
      return kFitCovariance;
    case kCodeHermite:
      return kFitHermite;
    case kCodeSweepDf:
      return kFitSweepDf;
    case kCodeDenDF:
      return kFitDenDF;
    case kCodeFitInfo:
      return kFitFitInfo;
    case kCodeEffectMeans:
      return kFitEffectMeans;
    case kCodeContMeans:
      return kFitContMeans;
    case kCodeContMeansNM:
      return kFitContMeansNM;
    case kCodeYMean:
      return kFitYMean;
    case kCodeXpXI:
      return kFitXpXI;
    case kCodeXpXY:
      return kFitXpXY;
    case kCodeHessian:
      return kFitHessian;
    case kCodeXpXChol:
      return kFitXpXChol;
    case kCodeKRSatInfo:
      return kFitKRSatInfo;
    case kCodeZeroInflation:
      return kFitZeroInflation;
    default:
      return -1;
  }
}

// The slot of a code whose quantity is a block of doubles.
double** slot_of(AnalysisState* as, int32_t code) {
  // Returns the address of the slot so that callers can repoint it. It is null for quantities kept
  // elsewhere, such as the Hermite basis and the SweepDf marks, and for DenDF while there is no
  // effect df record.
  switch (code) {
    case kCodeParameters:
      return &as->parameters;
    case kCodeCovariance:
      return &as->covariance;
    case kCodeXpX:
      return &as->xpx;
    case kCodeXpXY:
      return &as->xpxy;
    case kCodeEffectMeans:
      return &as->effect_means;
    case kCodeContMeans:
      return &as->cont_means;
    case kCodeContMeansNM:
      return &as->cont_means_nm;
    case kCodeXpXI:
      return &as->xpxi;
    case kCodeDenDF:
      return as->effect_df != nullptr ? &as->effect_df->den_df : nullptr;
    case kCodeHessian:
      return &as->hessian;
    case kCodeXpXChol:
      return &as->xpx_chol;
    case kCodeYMean:
      return &as->ymean;
    default:
      return nullptr;
  }
}

// The per-parameter marks of the effect df record (SweepDf), or none.
char* parm_marks(AnalysisState* as) {
  return as->effect_df != nullptr ? as->effect_df->parm_marks : nullptr;
}

bool is_set(const Frame& f, int32_t flag) { return f.as->available[flag] != 0; }
void set_flag(const Frame& f, int32_t flag) { f.as->available[flag] = 1; }

// Without a fitted model the same constant serves for every index.
double tolerance(const Frame& f, int index) {
  return f.ctx->model != nullptr ? f.ctx->model->tolerances[index] : 1.110223024625157e-12;
}

// The block comes zeroed, which callers depend on: sample_moments accumulates into it, and a
// covariance without a scale is left as it comes. A count of 0 gives null, hence the length tests
// before the copies.
double* item_alloc(const Frame& f, int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<double*>(engine_alloc(f.ctx, f.ctx->item_pool, 8 * count, kAllocZeroed));
}
// Working storage from the host's default pool, not the item pool; it must go back through
// scratch_free, while item_alloc blocks are released to ctx->item_pool.
void* scratch_alloc(const Frame& f, int64_t bytes) {
  return engine_alloc(f.ctx, host_required("fit_quantity_ensure")->default_pool, bytes,
                      kAllocZeroed);
}
void scratch_free(void* block) {
  if (block != nullptr) pool_free(host_required("fit_quantity_ensure")->default_pool, block);
}

// Without a put-item method the quantity simply stays in its analysis slot.
void put(const Frame& f, int32_t code, void* data, int32_t tag) {
  EngineMethodTable* m = f.ctx->methods;
  if (m != nullptr && m->put_item != nullptr) m->put_item(f.ctx, code, data, tag);
}
void mark_owning(const Frame& f, int32_t code) {
  if (ItemRecord* r = item_slot(f.ctx, code); r != nullptr) r->owned = 1;
}

// One request through the engine's item-request method (entry 2); -1 when
// the context has none.
int32_t request(const Frame& f, int32_t code, uint32_t op, void* block, int64_t count,
                ItemRequest* out) {
  // SweepDf is the one member of single bytes, so its element size is 1 where the others have 8.
  // The request is copied back through out so that a query can read found and count.
  ItemRequest r{};
  r.op = op;
  r.code = static_cast<uint32_t>(code);
  r.count = static_cast<int32_t>(count);
  r.elem_size = code == kCodeSweepDf ? 1 : 8;
  r.data = block;
  // The request carries no fit-information record of its own: a load of
  // FitInfo reads into a fresh record that the fitted model takes only when
  // the read succeeded, so a store without it leaves the model's as it is.
  EngineMethodTable* m = f.ctx->methods;
  const int32_t status =
      m != nullptr && m->item_request != nullptr ? m->item_request(f.ctx, &r) : -1;
  if (out != nullptr) *out = r;
  return status;
}

// Cache: the fitted model holds the member with the expected count.
bool from_cache(const Frame& f, int32_t code) {
  // The count has to match exactly. A member expected to be empty is accepted with a null block: a
  // model with no continuous variables wants 0 means, and a record of count 0 satisfies that.
  ItemRecord* r = item_slot(f.ctx, code);
  const int64_t want = expected_count(f, code);
  if (r == nullptr || r->count != want) return false;
  if (code == kCodeSweepDf) {
    if (r->byte_data == nullptr) return false;
    // The marks are copied, not pointed to, because they live inside the effect df record; the
    // other slots are made to refer to the model's block.
    if (char* marks = parm_marks(f.as); marks != nullptr) std::memcpy(marks, r->byte_data, want);
    return true;
  }
  if (r->data == nullptr && want > 0) return false;
  if (code == kCodeHermite) {
    if (f.as->estimability != nullptr) f.as->estimability->hermite = r->data;
  } else if (double** slot = slot_of(f.as, code); slot != nullptr) {
    // The per-effect df array keeps its place; the preparation of
    // statements copies the member's values into it.
    if (code != kCodeDenDF || *slot == nullptr) *slot = r->data;
  }
  return true;
}

// The slot takes the fitted model's data of the code, when it holds some.
bool take_model_data(const Frame& f, int32_t code) {
  // Used after a load, when the model's record may have received the data. It reports whether the
  // record holds a block and, unlike from_cache, does not compare counts.
  ItemRecord* r = item_slot(f.ctx, code);
  if (r == nullptr || r->data == nullptr) return false;
  if (double** slot = slot_of(f.as, code);
      slot != nullptr && (code != kCodeDenDF || *slot == nullptr)) {
    *slot = r->data;
  }
  return true;
}

// Store, direct form: one request with the code's operation.
bool from_store_direct(const Frame& f, int32_t code) {
  if (f.store == nullptr) return false;
  double** slot = slot_of(f.as, code);
  // Under query_only the store is merely asked about the member; otherwise the current slot,
  // possibly null, goes along as the destination.
  const uint32_t op = f.as->query_only ? kItemOpQuery : kItemOpLoad;
  if (request(f, code, op, slot != nullptr ? *slot : nullptr, expected_count(f, code), nullptr) !=
      0) {
    return false;
  }
  const bool held = take_model_data(f, code);
  // For these two a successful request is not enough: the model must hold a block afterwards, else
  // the caller goes on to its next source. For other codes the status decides.
  if (code == kCodeEffectMeans || code == kCodeYMean) return held;
  return true;
}

// Store, query-then-load form.
bool from_store_query_load(const Frame& f, int32_t code, void* block) {
  if (f.store == nullptr) return false;
  const int64_t want = expected_count(f, code);
  ItemRequest q{};
  // Asking first means that a member of the wrong size is turned down before anything is read into
  // block.
  if (request(f, code, kItemOpQuery, nullptr, want, &q) != 0 || q.found == 0 || q.count != want) {
    return false;
  }
  // XpXY is loaded even under query_only; the XpX branch of provide points XpX at its block
  // without testing query_only.
  if (f.as->query_only && code != kCodeXpXY) return true;
  if (request(f, code, kItemOpLoad, block, want, nullptr) != 0) return false;
  // The SweepDf bytes were requested straight into the marks, and Hermite has no slot of its own,
  // so neither goes through take_model_data.
  if (code != kCodeSweepDf && code != kCodeHermite) take_model_data(f, code);
  if (code == kCodeHermite && f.as->estimability != nullptr) {
    if (ItemRecord* r = item_slot(f.ctx, code); r != nullptr && r->data != nullptr) {
      f.as->estimability->hermite = r->data;
    }
  }
  return true;
}

// Nested requests go through the public entry, so each intermediate result gets its own flag and
// is not derived twice. The chain must stay free of cycles: SweepDf asks for the covariance, that
// for XpXI, that for XpX, and that for XpXY.
int32_t ensure(const Frame& f, int32_t code, bool compute) {
  return fit_quantity_ensure(f.ctx, code, compute);
}

// Code 9: the Hermite basis, by sweeping XpX (or the Hessian) when no member
// holds it; XpXI comes as a by-product of sweeping XpX.
bool provide_hermite(const Frame& f) {
  AnalysisState* as = f.as;
  const int32_t n = f.n;
  // The basis record has to exist before the cache and the store are tried, because both put the
  // Hermite pointer into it. Under query_only it may stay null, so the code up to the query_only
  // return tests it before use.
  if (!as->query_only && as->estimability == nullptr) {
    auto* basis = static_cast<EstimabilityBasis*>(
        engine_alloc(f.ctx, as->pool != nullptr ? as->pool : f.ctx->item_pool,
                     sizeof(EstimabilityBasis), kAllocZeroed));
    if (n > 0) {
      basis->swept = static_cast<int32_t*>(engine_alloc(
          f.ctx, as->pool != nullptr ? as->pool : f.ctx->item_pool, 4 * int64_t{n}, kAllocZeroed));
    }
    basis->model = as->model_description;
    basis->tolerance = tolerance(f, kTolLCoefficient);
    as->estimability = basis;
  }
  if (from_cache(f, kCodeHermite)) return true;
  if (from_store_query_load(f, kCodeHermite,
                            as->estimability != nullptr ? as->estimability->hermite : nullptr)) {
    return true;
  }
  // For a multinomial response the data pass is ruled out here, so XpX counts only if it can be
  // had without one; the Hessian is the second choice.
  const bool xpx =
      ensure(f, kCodeXpX, f.ctx->distribution == distribution::kMultinomial ? false : f.compute) ==
      0;
  const bool hessian = !xpx && ensure(f, kCodeHessian, false) == 0;
  if (!xpx && !hessian) return false;
  // A sweep would yield the parameter marks too, so both quantities are reported as available.
  // Returning here also keeps a null basis from being dereferenced below.
  if (as->query_only) {
    set_flag(f, kFitSweepDf);
    return true;
  }
  EstimabilityBasis* basis = as->estimability;
  if (basis->hermite == nullptr) basis->hermite = item_alloc(f, int64_t{n} * n);
  const int64_t length = packed(n);
  // Sweeping XpX gives its generalized inverse in place, so M is taken from the item pool and kept
  // as XpXI when that is still lacking. When XpXI exists already, or the Hessian is swept, M is
  // scratch and dropped.
  const bool makes_xpxi = xpx && !is_set(f, kFitXpXI);
  double* M = makes_xpxi ? item_alloc(f, length)
                         : static_cast<double*>(scratch_alloc(f, 8 * std::max<int64_t>(length, 1)));
  // The sweep overwrites its matrix, so it works on a copy and leaves XpX or the Hessian intact
  // for later requests.
  if (length > 0) std::memcpy(M, xpx ? as->xpx : as->hessian, sizeof(double) * length);
  // Two arrays of n doubles in one block: the original diagonal in the first half, the sweep's
  // work space in the second.
  auto* scratch = static_cast<double*>(scratch_alloc(f, 16 * std::max(n, 1)));
  // The diagonal is saved before the first pivot because sweeping changes the later diagonal
  // elements, and the tolerances refer to the original ones.
  for (int64_t k = 0; k < n; ++k) scratch[k] = M[k * (k + 1) / 2 + k];
  char* marks = parm_marks(as);
  char* own_marks = nullptr;
  if (marks == nullptr) marks = own_marks = static_cast<char*>(scratch_alloc(f, std::max(n, 1)));
  // Marks are characters: '0' here is the digit, not a zero byte.
  std::memset(marks, '0', static_cast<size_t>(n));
  // The Hermite row width is the column count of the basis's model, which
  // reports n columns while the pivots are swept.
  int32_t width = n;
  ModelDescription* model = basis->model;
  const int32_t saved_columns = model != nullptr ? model->column_count : 0;
  if (model != nullptr) model->column_count = n;
  SweptMatrix target{model != nullptr ? static_cast<const void*>(model) : &width, basis->hermite};
  const double tol6 = tolerance(f, kTolSingular);
  for (int32_t k = 0; k < n; ++k) {
    // The tolerance is relative to the original diagonal when that exceeds it, else absolute. With
    // 1e-12, a diagonal of 400 gives 4e-10 and a diagonal of 0 gives 1e-12, so a zero column still
    // has a positive threshold.
    double t = tol6;
    if (t < scratch[k]) t *= scratch[k];
    const int32_t swept = sweep_pivot_ginv(M, k, n, marks, scratch + n, t, &target);
    if (basis->swept != nullptr) basis->swept[k] = swept;
  }
  // The description is shared with the analysis state, so its real column count must be back
  // before anything else reads it.
  if (model != nullptr) model->column_count = saved_columns;
  scratch_free(own_marks);
  scratch_free(scratch);
  if (makes_xpxi) {
    as->xpxi = M;
    set_flag(f, kFitXpXI);
    put(f, kCodeXpXI, M, kTagTakeOver);
  } else {
    scratch_free(M);
  }
  put(f, kCodeHermite, basis->hermite, kTagTakeOver);
  // The marks were set during the sweep, so a later SweepDf request ends at its flag.
  set_flag(f, kFitSweepDf);
  return true;
}

// Code 6 without a member: from the samples, the Hessian, or XpXI and the
// scale.
bool provide_covariance(const Frame& f) {
  AnalysisState* as = f.as;
  const int64_t length = packed(f.n);
  // Posterior samples take precedence over both other ways. sample_moments sets the flag itself
  // and leaves it unset when fewer than two samples are usable.
  if (f.ctx->model != nullptr && f.ctx->model->sample_fetch != nullptr) {
    if (as->query_only) return true;
    sample_moments(f.ctx, kCodeCovariance);
    return is_set(f, kFitCovariance);
  }
  // Outside the linear model the covariance is the generalized inverse of the Hessian, formed in a
  // copy, with no scale applied.
  if (!f.ctx->linear_model) {
    if (ensure(f, kCodeHessian, f.compute) != 0) return false;
    if (as->query_only) return true;
    if (as->covariance == nullptr) as->covariance = item_alloc(f, length);
    if (length > 0) std::memcpy(as->covariance, as->hessian, sizeof(double) * length);
    sweep_ginverse(as->covariance, f.n, tolerance(f, kTolSingular));
    put(f, kCodeCovariance, as->covariance, kTagTakeOver);
    mark_owning(f, kCodeCovariance);
    return true;
  }
  // The return value is of no use here, as a FitInfo request succeeds even when no record was
  // found. A missing record shows up below as a NaN scale.
  if (!is_set(f, kFitFitInfo)) ensure(f, kCodeFitInfo, f.compute);
  FitInfoRecord* info = f.ctx->model != nullptr ? f.ctx->model->fit_info : nullptr;
  const double scale = info != nullptr ? info->values[kFitInfoScale] : std::nan("");
  if (std::isnan(scale)) {
    // With no scale the covariance is a block of zeros that still counts as available;
    // cov_scale_missing is what tells it from a computed one.
    as->cov_scale_missing = 1;
    as->covariance = item_alloc(f, length);
    put(f, kCodeCovariance, as->covariance, kTagTakeOver);
    mark_owning(f, kCodeCovariance);
    return true;
  }
  bool available = false;
  if (ensure(f, kCodeXpXI, f.compute) == 0) {
    available = true;
    if (!as->query_only) {
      as->covariance = item_alloc(f, length);
      // Covariance = scale times XpXI, element by element: a scale of 2.5 and an inverse element
      // of 0.4 give 1.0.
      if (length > 0) vec_scale(as->covariance, as->xpxi, static_cast<int32_t>(length), scale);
      put(f, kCodeCovariance, as->covariance, kTagTakeOver);
      mark_owning(f, kCodeCovariance);
    }
  }
  as->cov_scale_missing = 0;
  return available;
}

// Tries the sources of one code in order of cost and returns whether the quantity is available;
// the caller sets the flag. Under query_only, true can mean that it could be made, with no block
// behind it.
bool provide(const Frame& f, int32_t code) {
  AnalysisState* as = f.as;
  switch (code) {
    case kCodeParameters:
      if (from_cache(f, code) || from_store_direct(f, code)) return true;
      if (f.ctx->model != nullptr && f.ctx->model->sample_fetch != nullptr) {
        if (as->query_only) return true;
        sample_moments(f.ctx, kCodeParameters);
        return is_set(f, kFitParameters);
      }
      return false;
    case kCodeCovariance:
      if (from_cache(f, code) || from_store_direct(f, code)) return true;
      return provide_covariance(f);
    case kCodeXpX:
      if (from_cache(f, code)) return true;
      if (ensure(f, kCodeXpXY, f.compute) == 0) {
        // XpX becomes an alias for the leading part of XpXY, not a copy, so the two share one
        // block and must not be released separately.
        as->xpx = as->xpxy;
        set_flag(f, kFitXpX);
        ItemRecord* r = item_slot(f.ctx, kCodeXpXY);
        put(f, kCodeXpX, as->xpx, r != nullptr && r->owned ? kTagTakeOver : 0);
        return true;
      }
      // When there is a store its answer is final for XpX: a miss does not lead on to the pass for
      // code 7.
      if (f.store != nullptr) return from_store_query_load(f, code, as->xpx);
      if (!f.compute) return false;
      return as->query_only || fit_data_pass(f.ctx, kCodeXpX) == 0;
    case kCodeXpXY:
      if (from_cache(f, code) || from_store_query_load(f, code, as->xpxy)) return true;
      if (!f.compute) return false;
      return as->query_only || fit_data_pass(f.ctx, kCodeXpXY) == 0;
    case kCodeHermite:
      return provide_hermite(f);
    case kCodeSweepDf: {
      char* marks = parm_marks(as);
      if (marks != nullptr) std::memset(marks, '0', static_cast<size_t>(f.n));
      if (from_cache(f, code) || from_store_query_load(f, code, marks)) return true;
      if (ensure(f, kCodeCovariance, f.compute) != 0) return false;
      if (!as->query_only && marks != nullptr) {
        const double tol6 = tolerance(f, kTolSingular);
        for (int64_t i = 0; i < f.n; ++i) {
          // A variance below the tolerance marks a parameter without a degree of freedom: with
          // 1e-12, a diagonal of 0 gives '0' and 0.04 gives '1'. The absolute value lets a tiny
          // negative rounding result count as zero.
          marks[i] = std::fabs(as->covariance[i * (i + 1) / 2 + i]) < tol6 ? '0' : '1';
        }
      }
      return true;
    }
    case kCodeEffectMeans:
      if (from_cache(f, code) || from_store_direct(f, code)) return true;
      if (f.compute) {
        if (as->query_only) return true;
        if (fit_data_pass(f.ctx, kCodeEffectMeans) == 0) return true;
      }
      // The fallback fills as->effect_means, yet the result stays false: the flag remains unset
      // and the caller gets 10, so a later request looks for real means again.
      if (!as->query_only) effect_means_fallback(f.ctx);
      return false;
    case kCodeContMeans:
    case kCodeContMeansNM:
      if (from_cache(f, code)) return true;
      // A store that does not hold them (the output store of the fitting
      // step, say) leaves them to the data, when there is some.
      if (from_store_direct(f, code)) return true;
      if (!f.compute) return false;
      return as->query_only || fit_data_pass(f.ctx, code) == 0;
    case kCodeXpXI:
      if (from_cache(f, code) || from_store_query_load(f, code, as->xpxi)) return true;
      if (ensure(f, kCodeXpX, f.compute) != 0) return false;
      if (!as->query_only) {
        const int64_t length = packed(f.n);
        if (as->xpxi == nullptr) as->xpxi = item_alloc(f, length);
        if (length > 0) std::memcpy(as->xpxi, as->xpx, sizeof(double) * length);
        // The copy is swept in place, so XpX survives.
        sweep_ginverse(as->xpxi, f.n, tolerance(f, kTolSingular));
        put(f, kCodeXpXI, as->xpxi, kTagTakeOver);
      }
      return true;
    case kCodeDenDF:
      return from_cache(f, code) || from_store_direct(f, code);
    case kCodeKRSatInfo:
      if (f.ctx->model != nullptr && f.ctx->model->kr_sat_info != nullptr) {
        as->krsat_info = f.ctx->model->kr_sat_info;
        return true;
      }
      if (f.store != nullptr && store_io_krsat_info(f.ctx, 1) == 0) {
        if (f.ctx->model != nullptr) as->krsat_info = f.ctx->model->kr_sat_info;
        return true;
      }
      return false;
    case kCodeHessian:
    case kCodeXpXChol:
      // Both codes have a slot unconditionally, so the pointer can be dereferenced. Neither is
      // derived here: without a member or a store copy they are unavailable.
      return from_cache(f, code) || from_store_query_load(f, code, *slot_of(as, code));
    case kCodeYMean:
      // Any block the model holds is taken, without the count comparison of from_cache.
      if (ItemRecord* r = item_slot(f.ctx, code); r != nullptr && r->data != nullptr) {
        as->ymean = r->data;
        return true;
      }
      return from_store_direct(f, code);
    case kCodeZeroInflation:
      if (f.ctx->model != nullptr && f.ctx->model->zi_model != nullptr) return true;
      return f.store != nullptr && store_io_zero_inflation(f.ctx, 1) == 0;
    default:
      return false;
  }
}

void mark_present(EngineContext* ctx, int32_t code) {
  if (ctx->item_set != nullptr && code >= 0 && code < kItemSetMemberCodes) {
    ctx->item_set->present[code] = '1';
  }
}

}  // namespace

// Has to be called before the first request on a context without an analysis state; until then
// such a request returns 10.
void fit_quantity_bind_begin(FitAnalysisBegin begin) { g_begin = begin; }

int32_t fit_quantity_ensure(EngineContext* ctx, int32_t code, bool compute) {
  if (ctx->analysis == nullptr) {
    // Success of the begin function is not taken on its own: the state must really be there, since
    // everything below dereferences it.
    if (g_begin == nullptr || g_begin(ctx, 0) != 0 || ctx->analysis == nullptr) return 10;
  }
  AnalysisState* as = ctx->analysis;
  Frame f{ctx, as, nullptr, compute && !ctx->no_data_pass, as->parm_count};
  if (ctx->model != nullptr) {
    // The input store is preferred, with the output store as substitute. read_store is set on each
    // call, nested ones included, and becomes null when there is neither.
    f.store = ctx->model->in_store != nullptr ? ctx->model->in_store : ctx->model->out_store;
  }
  ctx->read_store = f.store;
  if (code < kCodeParameters || code > kCodeZeroInflation) return 0;
  switch (code) {
    case 4:
    case 5:
    case 10:
    case 17:
    case 19:
    case 20:
    case 23:
      return 0;
    default:
      break;
  }
  // Statement processing without its pool has no flags to keep.
  if (as->available == nullptr) return 10;
  const int32_t flag = flag_of(code);
  // A set flag ends the search whatever compute says. Failures leave no trace, so a request
  // refused with compute off can succeed later with it on.
  if (is_set(f, flag)) return 0;
  if (code == kCodeFitInfo) {
    // One load whatever query_only says; the record is there in every case.
    if (f.store != nullptr) request(f, kCodeFitInfo, kItemOpLoad, nullptr, 1, nullptr);
    set_flag(f, kFitFitInfo);
    mark_present(ctx, code);
    return 0;
  }
  if (provide(f, code)) set_flag(f, flag);
  // The flag decides, not the result of provide, because some branches and sample_moments set it
  // themselves.
  if (!is_set(f, flag)) return 10;
  // Under query_only the quantity may merely be obtainable, so it is not listed as present.
  if (!as->query_only) mark_present(ctx, code);
  return 0;
}

// Makes the mean and, for code 6, the covariance in one run over the samples. A covariance request
// also fills the parameters if they are still lacking, but leaves existing estimates alone.
void sample_moments(EngineContext* ctx, int32_t code) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->available == nullptr) return;
  if ((code == kCodeCovariance && as->available[kFitCovariance] != 0) ||
      (code == kCodeParameters && as->available[kFitParameters] != 0)) {
    return;
  }
  if (ctx->model == nullptr || ctx->model->sample_fetch == nullptr) return;
  Frame f{ctx, as, nullptr, false, as->parm_count};
  const int32_t n = as->parm_count;
  const int64_t length = packed(n);
  auto* s = item_alloc(f, std::max(n, 1));
  // The sum of the kept samples, in a block of its own: the second moments
  // are taken about the samples' own mean, whatever estimates the model holds.
  auto* sum = static_cast<double*>(scratch_alloc(f, 8 * std::max<int64_t>(n, 1)));
  double* cov = nullptr;
  if (code == kCodeCovariance) {
    cov = item_alloc(f, length);
    as->covariance = cov;
    as->available[kFitCovariance] = 0;
  }
  const bool make_parameters = as->available[kFitParameters] == 0;
  if (make_parameters) as->parameters = item_alloc(f, n);
  int64_t kept = 0;
  for (int64_t j = 0;; ++j) {
    if (ctx->model->sample_fetch(ctx->model->sample_context, j, s) == 0) break;
    bool missing = false;
    for (int32_t i = 0; i < n && !missing; ++i) missing = std::isnan(s[i]);
    // One NaN drops the whole sample, so the sum, the cross products and the count k all refer to
    // the same samples.
    if (missing) continue;
    if (cov != nullptr) packed_rank1_update(s, n, 1.0, cov);
    vec_add(sum, sum, s, n);
    ++kept;
  }
  if (kept > 0) {
    const double k = static_cast<double>(kept);
    if (cov != nullptr) {
      // S S' / k removed: the moments about the mean S / k.
      packed_rank1_add_scaled(sum, n, -1.0 / k, cov);
    }
    if (make_parameters) {
      vec_scale(as->parameters, sum, n, 1.0 / k);
      as->available[kFitParameters] = 1;
      put(f, kCodeParameters, as->parameters, kTagTakeOver);
    }
    if (cov != nullptr) {
      // A single sample has no spread, so its covariance is withdrawn and the slot cleared, while
      // the parameters made from it stay.
      if (kept == 1) {
        pool_free(ctx->item_pool, cov);
        as->covariance = nullptr;
      } else {
        // The divisor is k, not k - 1. For one parameter with samples 1, 2 and 3 the squares sum
        // to 14, removing 6*6/3 = 12 leaves 2, and the variance is 2/3.
        vec_scale(cov, cov, static_cast<int32_t>(length), 1.0 / k);
        as->available[kFitCovariance] = 1;
        put(f, kCodeCovariance, cov, kTagTakeOver);
      }
    }
  } else if (cov != nullptr) {
    pool_free(ctx->item_pool, cov);
    as->covariance = nullptr;
  }
  scratch_free(sum);
  pool_free(ctx->item_pool, s);
}

void effect_means_fallback(EngineContext* ctx) {
  // compute is false, so no data pass is started from here. The call may create the analysis
  // state, which is why ctx->analysis is read after it.
  const bool have = fit_quantity_ensure(ctx, kCodeContMeansNM, false) == 0;
  AnalysisState* as = ctx->analysis;
  if (as == nullptr) return;
  ModelDescription* model = as->model_description;
  if (model == nullptr || !have) return;
  Frame f{ctx, as, nullptr, false, as->parm_count};
  as->effect_means = item_alloc(f, model->effect_count);
  for (int32_t e = 0; e < model->effect_count; ++e) {
    const ModelEffect& effect = model->effects[e];
    as->effect_means[e] = 1.0;
    // With a mean of 3.2 for x, the effect x gets 3.2, while an effect with two continuous
    // members, or with none, keeps 1.0.
    if (effect.constructed_count == 0 && effect.cont_member_count == 1 &&
        as->cont_means_nm != nullptr) {
      as->effect_means[e] = as->cont_means_nm[effect.cont_members[0]];
    }
  }
}

bool fit_error_at_rounding(EngineContext* ctx, bool compute) {
  if (ctx == nullptr || ctx->linear_model == 0 || ctx->model == nullptr) return false;
  // A FitInfo request returns 0 even without a record, and under query_only a flag may have no
  // block behind it, so the pointers are tested again below.
  for (const int32_t code : {kCodeFitInfo, kCodeParameters, kCodeXpX}) {
    if (fit_quantity_ensure(ctx, code, compute) != 0) return false;
  }
  const AnalysisState* as = ctx->analysis;
  const FitInfoRecord* info = ctx->model->fit_info;
  if (as == nullptr || info == nullptr || as->available == nullptr || as->available[kFitXpX] == 0 ||
      as->xpx == nullptr || as->parameters == nullptr) {
    return false;
  }
  const double scale = info->values[kFitInfoScale];
  const double df = info->values[kFitInfoErrorDf];
  // The negated comparisons also turn away a NaN, for which a plain scale < 0.0 would be false.
  if (missing::is_missing(scale) || missing::is_missing(df) || !(scale >= 0.0) || !(df > 0.0)) {
    return false;
  }
  // An aliased column's estimate (missing, or 0) adds nothing to the fit.
  const int32_t n = as->parm_count;
  std::vector<double> b(static_cast<size_t>(std::max(n, 0)));
  for (int32_t j = 0; j < n; ++j) {
    b[j] = missing::is_missing(as->parameters[j]) ? 0.0 : as->parameters[j];
  }
  // The scale is the error mean square, so multiplying by its degrees of freedom restores the sum
  // of squares: 0.5 with 20 df gives 10.
  const double error = scale * df;
  const double total = packed_quad_form(b.data(), as->xpx, n, 1) + error;
  constexpr double kUnits = 64.0 * std::numeric_limits<double>::epsilon();
  // The squared bound is about 2.0e-28, so a total of 1e6 lets an error of up to about 2.0e-22
  // pass as noise. Without the finiteness test an overflowed total would accept any error; an
  // all-zero response fitted exactly gives 0 <= 0, which is true.
  return std::isfinite(total) && error <= kUnits * kUnits * total;
}
