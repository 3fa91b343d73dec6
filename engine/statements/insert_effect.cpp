// Insert effect: the engine never changes the caller's model description. It
// installs a copy with one more effect (the given one or the intercept) and
// begins statement processing again, so that every buffer sized from the
// model is rebuilt. The description in place before the first insertion is
// kept in the analysis state for store-section request 4.
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/statements/statements.h"

namespace {

// The size of one entry of a model's effect work array: a double and an int32.
constexpr int64_t kEffectWorkEntry = 16;

char* intercept_text(EngineContext* ctx) {
  static constexpr char kIntercept[] = "Intercept";
  auto* text =
      static_cast<char*>(engine_alloc(ctx, ctx->item_pool, sizeof(kIntercept), kAllocZeroed));
  std::memcpy(text, kIntercept, sizeof(kIntercept));
  return text;
}

// The name table of the copy: old_count entries of the old table placed
// around the new effect's columns.
char** shifted_names(EngineContext* ctx, char** old, int32_t old_count, int32_t new_count,
                     const ModelEffect* given, int32_t position, int32_t effect_count,
                     int32_t first, int32_t span) {
  auto** names = static_cast<char**>(engine_alloc(
      ctx, ctx->item_pool, static_cast<int64_t>(new_count) * sizeof(char*), kAllocZeroed));
  if (given == nullptr) {
    names[0] = intercept_text(ctx);
    for (int32_t j = 0; j < old_count; ++j) names[j + 1] = old[j];
  } else if (position <= 0) {
    for (int32_t j = 0; j < old_count; ++j) names[j + 1] = old[j];
  } else if (position > effect_count) {
    for (int32_t j = 0; j < old_count; ++j) names[j] = old[j];
  } else {
    const int32_t f = first < 0 ? 0 : (first > old_count ? old_count : first);
    for (int32_t j = 0; j < f; ++j) names[j] = old[j];
    for (int32_t j = f; j < old_count; ++j) names[j + span] = old[j];
  }
  return names;
}

}  // namespace

int32_t engine_insert_effect(EngineContext* ctx, ModelEffect* effect, int32_t position,
                             int32_t with_names) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr || fm->design == nullptr || fm->design->model == nullptr) return 3;
  DesignState* ds = fm->design;
  ModelDescription* old = ds->model;
  AnalysisState* as = ctx->analysis;
  ModelDescription* remembered = as == nullptr || as->saved_description == nullptr ? old : nullptr;

  auto* copy = engine_alloc_record<ModelDescription>(ctx, ctx->item_pool, kAllocUninit);
  std::memcpy(copy, old, sizeof(ModelDescription));
  const int32_t n = old->effect_count;
  copy->effect_count = n + 1;
  copy->effects = static_cast<ModelEffect*>(engine_alloc(
      ctx, ctx->item_pool, static_cast<int64_t>(n + 1) * sizeof(ModelEffect), kAllocZeroed));
  copy->effect_work = engine_alloc(ctx, ctx->item_pool,
                                   static_cast<int64_t>(n + 1) * kEffectWorkEntry, kAllocZeroed);

  const int32_t p = position <= 0 ? 0 : (position > n ? n : position);
  for (int32_t i = 0; i < n; ++i) {
    copy->effects[i < p ? i : i + 1] = old->effects[i];
  }
  ModelEffect& added = copy->effects[p];
  if (effect != nullptr) {
    added = *effect;
  } else {
    added.name = intercept_text(ctx);
    added.column_count = 1;
    added.level_count = 1;
  }

  if (position > n) {
    const ModelEffect* last = n > 0 ? &old->effects[n - 1] : nullptr;
    added.first_column = last != nullptr ? last->first_column + last->column_count : 0;
  } else {
    // A position below 0 places the effect first, as position 0 does: the
    // new effect keeps its own first column and those after it move up.
    const int32_t from = position < 0 ? 0 : position;
    for (int32_t i = from + 1; i <= n; ++i) copy->effects[i].first_column += added.column_count;
  }
  const int32_t old_columns = old->column_count;
  copy->column_count = old_columns + added.column_count;

  if (with_names != 0) {
    if (old->parm_names != nullptr) {
      copy->parm_names = shifted_names(ctx, old->parm_names, old_columns, copy->column_count,
                                       effect, position, n, added.first_column, added.column_count);
    }
    if (old->parm_labels != nullptr) {
      copy->parm_labels =
          shifted_names(ctx, old->parm_labels, old_columns, copy->column_count, effect, position, n,
                        added.first_column, added.column_count);
    }
  } else {
    // The old tables no longer match the columns (and are shorter than them):
    // the copy has no names, so rows are labelled by their effects.
    copy->parm_names = nullptr;
    copy->parm_labels = nullptr;
  }

  ds->model = copy;
  if (as != nullptr) stmt_processing_end(ctx);
  const int32_t status = stmt_processing_begin(ctx, 0);
  if (remembered != nullptr && ctx->analysis != nullptr) {
    ctx->analysis->saved_description = remembered;
  }
  return status;
}
