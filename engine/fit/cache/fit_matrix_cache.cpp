// The fit-matrix cache: a list of typed matrices of one design state, each
// formed on its first request and kept until the cache is cleared.
#include "engine/fit/cache/fit_matrix_cache.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"
#include "numeric/kernel_builds.h"
#include "numeric/sweep.h"

namespace {

// Relative pivot tolerance of the sweep and of the root inversion.
constexpr double kRelativePivot = 1.110223024625157e-9;
// Bounds the relative tolerance from above; it takes effect once a diagonal element exceeds about
// 90072.
constexpr double kAbsolutePivotCap = 1e-4;
constexpr double kEstimabilityTolerance = 1e-8;

int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }
// Packed offset of element (i, i): 0, 2, 5, 9 for i = 0 to 3.
int64_t diag(int64_t i) { return i * (i + 1) / 2 + i; }

HostPool* state_pool(DesignState* s) { return s->source->pool; }

int32_t columns(const DesignState* s) { return s->crossprod.column_count; }
int32_t responses(const DesignState* s) { return s->crossprod.role_count; }

// Returns a reference so that append and clear can change the list head stored in the design
// state.
FitMatrixNode*& head(DesignState* s) {
  return reinterpret_cast<FitMatrixNode*&>(s->fit_matrix_cache);
}

// A type has at most one node, since nodes are added only after a search for that type has failed.
// A node found here may still hold null data.
FitMatrixNode* find(DesignState* s, int32_t type) {
  for (FitMatrixNode* n = head(s); n != nullptr; n = n->next) {
    if (n->type == type) return n;
  }
  return nullptr;
}

FitMatrixNode* append(DesignState* s, int32_t type, void* data) {
  auto* node =
      static_cast<FitMatrixNode*>(design_alloc(state_pool(s), sizeof(FitMatrixNode), true));
  node->type = type;
  node->data = data;
  FitMatrixNode** link = &head(s);
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return node;
}

// The basis owns two arrays that must be freed before the struct that points to them; its model is
// only borrowed. All blocks go back to the state's pool, so a block given to kFitPut must come
// from there.
void free_block(DesignState* s, int32_t type, void* block) {
  if (block == nullptr) return;
  if (type == kFitBasis) {
    auto* basis = static_cast<EstimabilityBasis*>(block);
    if (basis->hermite != nullptr) pool_free(state_pool(s), basis->hermite);
    if (basis->swept != nullptr) pool_free(state_pool(s), basis->swept);
  }
  pool_free(state_pool(s), block);
}

using Builder = double* (*)(DesignState*);
using HypothesisFn = HypothesisTestResult* (*)(DesignState*, const LBlock*, int32_t, const char*);

void* run_builder(DesignState* s, int32_t slot) {
  auto fn = reinterpret_cast<Builder>(s->crossprod.callbacks[slot]);
  return fn != nullptr ? fn(s) : nullptr;
}

// The types that reach the builders from fit_matrix_get all have a slot here, so the -1 is never
// used there as an index.
int32_t builder_slot(int32_t type) {
  switch (type) {
    case kFitCrossproducts:
      return kCrossprodBuilder;
    case kFitCholesky:
      return kCholeskyBuilder;
    case kFitCoefficients:
      return kCoefficientBuilder;
    case kFitResidualSscp:
      return kResidualBuilder;
    case kFitResponseSscp:
      return kResponseBuilder;
    default:
      return -1;
  }
}

// The answer of a node: the matrix, or the row or diagonal element of b.
void* address(const DesignState* s, const FitMatrixNode* node, int32_t b) {
  if (node->data == nullptr) return nullptr;
  auto* data = static_cast<double*>(node->data);
  switch (node->type) {
    case kFitCoefficients:
      return data + static_cast<int64_t>(b) * columns(s);
    case kFitResidualSscp:
    case kFitResponseSscp:
    case kFitModelSscp:
      return data + diag(b);
    default:
      return node->data;
  }
}

// Types 1 and 12: the sweep of the crossproducts on the design pivots.
void* form_sweep(DesignState* s, int32_t type) {
  FitMatrixNode* cross = find(s, kFitCrossproducts);
  auto* xpx = static_cast<double*>(fit_matrix_get(s, kFitCrossproducts));
  if (xpx == nullptr) return nullptr;
  // The request above may have created the node, so it is looked up again; the in-place branch
  // needs the node itself, not just its data.
  if (cross == nullptr) cross = find(s, kFitCrossproducts);
  const int32_t p = columns(s);
  const int32_t d = p + responses(s);
  const int64_t size = packed_size(d);
  HostPool* pool = state_pool(s);
  HostPool* scratch_pool = host_interface()->default_pool;

  // The pivot tolerances come from the diagonal before sweeping.
  auto* tol = static_cast<double*>(design_alloc(scratch_pool, 8 * std::max(p, 1), false));
  for (int32_t i = 0; i < p; ++i) {
    // A diagonal of 1000 gives about 1.11e-6, while 1e6 would give 1.11e-3 and is cut to 1e-4. The
    // floor is applied last, so it wins even over the cap.
    tol[i] = std::min(kAbsolutePivotCap, kRelativePivot * xpx[diag(i)]);
    if (s->tolerance_floor_applies != 0) tol[i] = std::max(tol[i], s->tolerance_floor);
  }

  double* swept = nullptr;
  double* scratch_copy = nullptr;
  // A swept node can already exist when only the basis is missing, for instance after kFitPut.
  // That matrix must stay as it is, so the sweep then runs on a copy just to form the basis.
  FitMatrixNode* swept_node = find(s, kFitSwept);
  if (s->sweep_in_place != 0 && swept_node == nullptr) {
    // The crossproducts node becomes the swept node; a later request for
    // type 0 builds the crossproducts again.
    swept = xpx;
    // Only the type changes; the node keeps its place in the list and its storage.
    cross->type = kFitSwept;
    swept_node = cross;
  } else {
    // A copy; only scratch when a swept matrix is cached already.
    swept = static_cast<double*>(design_alloc(pool, 8 * std::max<int64_t>(size, 1), false));
    std::memcpy(swept, xpx, static_cast<size_t>(8 * size));
    if (swept_node == nullptr) {
      swept_node = append(s, kFitSwept, swept);
    } else {
      scratch_copy = swept;
    }
  }

  FitMatrixNode* basis_node = find(s, kFitBasis);
  auto* basis = basis_node != nullptr ? static_cast<EstimabilityBasis*>(basis_node->data) : nullptr;
  if (basis_node == nullptr) {
    basis = static_cast<EstimabilityBasis*>(design_alloc(pool, sizeof(EstimabilityBasis), true));
    basis->model = s->model;
    // Both arrays cover the full order d, though only the first p entries of swept can become 1.
    basis->hermite = static_cast<double*>(
        design_alloc(pool, 8 * std::max<int64_t>(static_cast<int64_t>(d) * d, 1), true));
    basis->swept = static_cast<int32_t*>(design_alloc(pool, 4 * std::max(d, 1), true));
    basis->tolerance = kEstimabilityTolerance;
    basis_node = append(s, kFitBasis, basis);
  }

  auto* marks = static_cast<char*>(design_alloc(scratch_pool, d + 1, false));
  std::memset(marks, '0', static_cast<size_t>(d));
  marks[d] = '\0';
  auto* work = static_cast<double*>(design_alloc(scratch_pool, 8 * std::max(d, 1), false));
  int32_t order = d;
  SweptMatrix target{&order, basis->hermite};
  // Only design pivots are swept. The response rows then hold the coefficients and the response
  // block the residual SSCP, which the builders of types 2 and 6 copy out.
  for (int32_t i = 0; i < p; ++i) {
    if (sweep_pivot_ginv(swept, i, d, marks, work, tol[i], &target) == 1) basis->swept[i] = 1;
  }
  pool_free(scratch_pool, work);
  pool_free(scratch_pool, marks);
  pool_free(scratch_pool, tol);
  if (scratch_copy != nullptr) pool_free(pool, scratch_copy);
  if (type == kFitBasis) return basis;
  // When a copy was swept, this is the matrix that was cached before, not the copy just freed.
  return swept_node->data;
}

// Inverts the leading p x p block of a packed lower-triangular root in place;
// a diagonal element not above the tolerance in magnitude leaves a zero
// column below it.
template <class K>
[[gnu::always_inline]] inline void invert_root_block_body(double* L, int32_t p) {
  // Gauss-Jordan in place: until row k is reached, its elements hold the negated partial sums of
  // the inverse. For rows (2) and (1, 4), step 0 leaves 0.5 and 0.5, and step 1 turns the second
  // row into -0.125 and 0.25.
  for (int32_t i = 0; i < p; ++i) {
    double* row_i = L + packed_size(i);
    const double w = row_i[i];
    if (std::fabs(w) <= kRelativePivot) {
      for (int32_t k = i + 1; k < p; ++k) L[packed_size(k) + i] = 0.0;
      continue;
    }
    for (int32_t k = i + 1; k < p; ++k) {
      double* row_k = L + packed_size(k);
      const double f = row_k[i] / w;
      // Uses row i before it is scaled below; scaling it first would give the later rows wrong
      // values.
      for (int32_t j = 0; j < i; ++j) row_k[j] -= f * row_i[j];
    }
    const double r = -1.0 / w;
    for (int32_t j = 0; j < i; ++j) row_i[j] *= r;
    row_i[i] = 1.0 / w;
    for (int32_t k = i + 1; k < p; ++k) L[packed_size(k) + i] /= w;
  }
}

KELVORIN_TWO_BUILDS(void, invert_root_block, invert_root_block_body, (double* L, int32_t p), (L, p))

void* form_root_inverse(DesignState* s) {
  auto* root = static_cast<double*>(fit_matrix_get(s, kFitCholesky));
  if (root == nullptr) return nullptr;
  const int32_t d = columns(s) + responses(s);
  const int64_t size = packed_size(d);
  auto* copy =
      static_cast<double*>(design_alloc(state_pool(s), 8 * std::max<int64_t>(size, 1), false));
  std::memcpy(copy, root, static_cast<size_t>(8 * size));
  invert_root_block(copy, columns(s));
  append(s, kFitCholeskyInverse, copy);
  return copy;
}

void* form_model_sscp(DesignState* s) {
  // An index of -1 is read as 0, and the diagonal element (0, 0) is the start of the packed array,
  // so both pointers cover the whole matrix.
  auto* residual = static_cast<double*>(fit_matrix_get(s, kFitResidualSscp, -1));
  auto* total = static_cast<double*>(fit_matrix_get(s, kFitResponseSscp, -1));
  if (residual == nullptr || total == nullptr) return nullptr;
  const int64_t size = packed_size(responses(s));
  auto* model =
      static_cast<double*>(design_alloc(state_pool(s), 8 * std::max<int64_t>(size, 1), false));
  for (int64_t i = 0; i < size; ++i) model[i] = total[i] - residual[i];
  append(s, kFitModelSscp, model);
  return model;
}

void clear(DesignState* s) {
  FitMatrixNode* node = head(s);
  while (node != nullptr) {
    // Read before the node is freed, since the link lives inside it.
    FitMatrixNode* next = node->next;
    free_block(s, node->type, node->data);
    pool_free(state_pool(s), node);
    node = next;
  }
  head(s) = nullptr;
}

// The cache takes ownership of the block and frees the one it replaces, unless both are the same
// pointer. Matrices already derived from the old block are not formed again; they stay until
// replaced or cleared.
void* put(DesignState* s, int32_t code, void* block) {
  FitMatrixNode* node = find(s, code);
  if (node == nullptr) {
    append(s, code, block);
    return block;
  }
  if (node->data != block) free_block(s, code, node->data);
  node->data = block;
  return block;
}

}  // namespace

void* fit_matrix_get(DesignState* s, int32_t type, ...) {
  va_list args;
  va_start(args, type);
  int32_t b = 0;
  // The index is read only for the types whose callers pass one, as reading an absent variadic
  // argument is undefined.
  if (type == kFitCoefficients || type == kFitResidualSscp || type == kFitResponseSscp ||
      type == kFitModelSscp) {
    const int32_t a = va_arg(args, int32_t);
    b = a >= 1 ? a : 0;
  }
  if (type == kFitClear) {
    va_end(args);
    clear(s);
    return nullptr;
  }
  if (type == kFitPut) {
    const int32_t code = va_arg(args, int32_t);
    void* block = va_arg(args, void*);
    va_end(args);
    return put(s, code, block);
  }
  if (type == kFitHypothesisTest) {
    const auto* rows = va_arg(args, const LBlock*);
    const int32_t response = va_arg(args, int32_t);
    const auto* letters = va_arg(args, const char*);
    va_end(args);
    // Tests depend on their arguments, so their results are never stored in the list; each request
    // runs the callback again.
    auto fn = reinterpret_cast<HypothesisFn>(s->crossprod.callbacks[kHypothesisTest]);
    return fn != nullptr ? fn(s, rows, response, letters) : nullptr;
  }
  va_end(args);

  switch (type) {
    case kFitCrossproducts:
    case kFitSwept:
    case kFitCoefficients:
    case kFitCholesky:
    case kFitCholeskyInverse:
    case kFitResidualSscp:
    case kFitResponseSscp:
    case kFitModelSscp:
    case kFitBasis:
      break;
    default:
      return nullptr;
  }
  if (FitMatrixNode* node = find(s, type)) return address(s, node, b);

  switch (type) {
    case kFitSwept:
    case kFitBasis:
      return form_sweep(s, type);
    case kFitCholeskyInverse:
      return form_root_inverse(s);
    case kFitModelSscp: {
      auto* data = static_cast<double*>(form_model_sscp(s));
      // form_model_sscp returns the start of the matrix, so the requested diagonal offset is added
      // here; later requests get it from address.
      return data != nullptr ? data + diag(b) : nullptr;
    }
    default: {
      // The node is added before the builder runs, and the builder may append the matrices it
      // needs behind it. If the builder returns null, the node stays with null data, and later
      // requests return null without another try until the cache is cleared or a block is put.
      FitMatrixNode* node = append(s, type, nullptr);
      node->data = run_builder(s, builder_slot(type));
      return address(s, node, b);
    }
  }
}
