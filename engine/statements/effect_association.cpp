// The association record of the effects with constructed members: one record
// shared by all of them, holding a copy of the model's packed crossproducts
// (from which the containment tests of the estimate statements sweep the
// columns of two effects) and, per effect, a row of relations already
// decided (-99 while not yet computed).
#include "engine/statements/effect_association.h"

#include <cstring>

#include "design/constructed.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"

namespace {

constexpr int32_t kRelationUnknown = -99;

// Gives back what a failed attachment allocated.
void release(HostPool* pool, EffectAssociation* a, int32_t effects) {
  if (a == nullptr) return;
  if (a->rows != nullptr) {
    for (int32_t j = 0; j < effects; ++j) {
      if (a->rows[j] != nullptr) pool_free(pool, a->rows[j]);
    }
    pool_free(pool, a->rows);
  }
  if (a->data != nullptr) pool_free(pool, a->data);
  pool_free(pool, a);
}

// The shared record: the crossproducts copied, every relation unknown.
EffectAssociation* make_record(ModelDescription* model, const double* crossproducts, int32_t n,
                               HostPool* pool) {
  auto* a =
      static_cast<EffectAssociation*>(pool_alloc(pool, sizeof(EffectAssociation), kAllocZeroed));
  if (a == nullptr) return nullptr;
  a->pool = pool;
  const int64_t length = int64_t{n} * (n + 1) / 2;
  a->data = static_cast<double*>(pool_alloc(pool, 8 * length, kAllocUninit));
  const int32_t effects = model->effect_count;
  a->rows = static_cast<int32_t**>(
      pool_alloc(pool, static_cast<int64_t>(sizeof(int32_t*)) * effects, kAllocZeroed));
  if (a->data == nullptr || a->rows == nullptr) {
    release(pool, a, effects);
    return nullptr;
  }
  std::memcpy(a->data, crossproducts, sizeof(double) * static_cast<size_t>(length));
  for (int32_t j = 0; j < effects; ++j) {
    a->rows[j] = static_cast<int32_t*>(pool_alloc(pool, 4 * int64_t{effects}, kAllocUninit));
    if (a->rows[j] == nullptr) {
      release(pool, a, effects);
      return nullptr;
    }
    for (int32_t k = 0; k < effects; ++k) a->rows[j][k] = kRelationUnknown;
  }
  return a;
}

}  // namespace

int32_t effect_attach_crossproducts(ModelDescription* model, const double* crossproducts, int32_t n,
                                    int32_t with_member_maps, HostPool* pool) {
  if (model == nullptr) return 0;
  if (pool == nullptr) pool = host_required("effect_attach_crossproducts")->default_pool;
  EffectAssociation* shared = nullptr;
  for (int32_t e = 0; e < model->effect_count; ++e) {
    ModelEffect& effect = model->effects[e];
    if (effect.constructed_count <= 0 || effect.association != nullptr) continue;
    if (shared == nullptr) {
      if (n <= 0 || crossproducts == nullptr) return 1;
      shared = make_record(model, crossproducts, n, pool);
      if (shared == nullptr) return 1;
      if (with_member_maps != 0 && ce_member_level_maps(pool, model) != 0) {
        release(pool, shared, model->effect_count);
        return 1;
      }
    }
  }
  if (shared == nullptr) return 0;
  for (int32_t e = 0; e < model->effect_count; ++e) {
    ModelEffect& effect = model->effects[e];
    if (effect.constructed_count <= 0 || effect.association != nullptr) continue;
    effect.association = shared;
    effect.association_allocator = pool;
  }
  return 0;
}
