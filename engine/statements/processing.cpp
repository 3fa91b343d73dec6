// Beginning and ending statement processing: the analysis state of the current
// model with its response layout, parameter count and coding test, the
// statement pool with the buffers the row labels and the statement handlers
// share, the constructed effects' labels and maps, and the output-table state.
#include <algorithm>
#include <cstring>
#include <vector>

#include "design/constructed.h"
#include "design/design.h"
#include "engine/fit/thread_work.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/name_lists.h"
#include "engine/kernel/pool.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/item_records.h"
#include "host/services.h"
#include "numeric/links.h"
#include "store/item_store_handle.h"
#include "store/members.h"

namespace {

// A block from the statement pool (zeroed or not); none for a size of 0.
template <class T>
T* pool_block(EngineContext* ctx, HostPool* pool, int64_t count, bool zeroed) {
  // Callers rely on null for an empty count: a model without classification variables gets no
  // class_values block, and later code tests the pointer instead of the count.
  if (count <= 0) return nullptr;
  // The byte size is computed in 64 bits, so a large count times the element size does not wrap as
  // it could in 32-bit arithmetic.
  return static_cast<T*>(engine_alloc(ctx, pool, count * static_cast<int64_t>(sizeof(T)),
                                      zeroed ? kAllocZeroed : kAllocUninit));
}

// Whether some classification variable an effect uses has a coding other
// than the default (type 0), or the model is coded full rank.
bool model_has_default_coding(const ModelDescription* md) {
  // The result is true when no member in use departs from the default. Full-rank coding makes each
  // classification member non-default, but it is noticed only through a member: a full-rank model
  // whose effects use no classification variable, directly or through a constructed effect, still
  // gives true.
  const bool full_rank = (md->coding_flags & kCodingFullRank) != 0;
  auto non_default = [&](int32_t v) {
    return full_rank || (v >= 0 && v < md->class_var_count && md->class_vars[v].param_type != 0);
  };
  for (int32_t e = 0; e < md->effect_count; ++e) {
    const ModelEffect& effect = md->effects[e];
    // Classification variables can also enter an effect through its constructed members, so each
    // member's own class list is checked before the effect's direct list. Indices outside the
    // model are passed over and do not decide the result.
    for (int32_t i = 0; i < effect.constructed_count; ++i) {
      const int32_t c = effect.constructed_members[i];
      if (c < 0 || c >= md->constructed_count) continue;
      const ConstructedEffectVar& ce = md->constructed[c];
      for (int32_t j = 0; j < ce.classCount; ++j) {
        if (non_default(ce.classMembers[j])) return false;
      }
    }
    for (int32_t i = 0; i < effect.class_count; ++i) {
      if (non_default(effect.class_members[i])) return false;
    }
  }
  return true;
}

// The classification variable that is the first dependent variable (same type,
// name length and name); leaves the response unchanged without a match.
void search_response(AnalysisState* as, const DesignState* ds, const ModelDescription* md) {
  // Each early return leaves response_var and response_levels as the caller set them, which is why
  // set_response stores its defaults of -1 and 1 before it searches.
  if (ds->response_count <= 0 || ds->responses == nullptr) return;
  const VariableDescriptor* dep = ds->responses[0].descriptor;
  if (dep == nullptr) return;
  for (int32_t k = 0; k < md->class_var_count; ++k) {
    const VariableDescriptor* v = md->class_vars[k].descriptor;
    // With equal name lengths established here, the text comparison below can use one length for
    // both names. Type is part of the match, so a numeric and a character variable of the same
    // name stay distinct.
    if (v == nullptr || v->type != dep->type || v->name_length != dep->name_length) continue;
    if (wqTextCompare(v->name, dep->name, v->name_length) != 0) continue;
    as->response_var = k;
    as->response_levels = md->class_vars[k].level_count;
    return;
  }
}

// The index of the level-index array element the response-level cell points
// at, or -1 when there is no cell or it points outside the array.
int32_t response_cell_index(const DesignState* ds, const ModelDescription* md) {
  if (ds->response_level_slots == nullptr || ds->response_level_slots[0] == nullptr ||
      ds->levels == nullptr) {
    return -1;
  }
  // The cell holds a pointer into the level-index array, and that array has one element per
  // classification variable, so the pointer difference is the variable's index: a cell equal to
  // &levels[2] gives 2.
  const std::ptrdiff_t k = ds->response_level_slots[0] - ds->levels;
  return k >= 0 && k < md->class_var_count ? static_cast<int32_t>(k) : -1;
}

// Decides which classification variable is the response, how many levels it has and how the
// parameters repeat over those levels. A model from an input store takes this from the store;
// otherwise it comes from the design's response cell, the distribution and the link. It must run
// before parameter_count, which depends on all of it.
void set_response(EngineContext* ctx, AnalysisState* as, DesignState* ds,
                  const ModelDescription* md, int32_t* status) {
  const bool multinomial =
      ctx->distribution == distribution::kBinary || ctx->distribution == distribution::kMultinomial;
  if (ctx->model->in_store != nullptr) {
    // The defaults go in before the store is read, so whatever the read leaves alone describes a
    // model with no response variable and a single parameter set. This branch returns without
    // deriving response_kind from distribution and link.
    as->response_var = -1;
    as->response_levels = 1;
    as->response_kind = kResponseOneSet;
    if (store_read_qpo_info(ctx) != 0) {
      *status = 3;
      return;
    }
    // The stored index designates a classification variable of this model;
    // one outside the model is not used.
    if (as->response_var >= md->class_var_count) {
      as->response_var = -1;
      as->response_levels = 1;
    }
    // The design's response cell is pointed at the chosen variable's element of the level-index
    // array, so code that reads the current response level through the cell sees the same variable
    // as the analysis state.
    if (as->response_var >= 0 && ds->levels != nullptr && ds->response_level_slots != nullptr) {
      ds->response_level_slots[0] = &ds->levels[as->response_var];
    } else if (multinomial) {
      search_response(as, ds, md);
    }
    return;
  }
  // A fresh fit trusts the design's cell first and searches by name only for binary and
  // multinomial distributions. Other distributions without a cell keep response_var at -1, which
  // later code reads as no response variable.
  const int32_t k = response_cell_index(ds, md);
  if (k >= 0) {
    as->response_var = k;
    as->response_levels = md->class_vars[k].level_count;
  } else {
    as->response_var = -1;
    as->response_levels = 1;
    if (multinomial) search_response(as, ds, md);
  }
  // Only the multinomial distribution repeats parameters over response levels. A binary model may
  // have a response variable, yet it keeps one parameter set.
  as->response_kind = ctx->distribution != distribution::kMultinomial ? kResponseOneSet
                      : ctx->link == kLinkGeneralizedLogit            ? kResponseGeneralizedLogit
                                                                      : kResponseCumulative;
}

// Counts parameters from the design columns. With 10 columns and 4 response levels, a cumulative
// model has 10 + 4 - 2 = 12, because three intercepts take the place of one; a generalized logit
// has (4 - 1) * 10 = 30, a full set for each non-reference level; any other kind has 10.
int32_t parameter_count(const AnalysisState* as, const ModelDescription* md) {
  switch (as->response_kind) {
    case kResponseCumulative:
      return md->column_count + as->response_levels - 2;
    case kResponseGeneralizedLogit:
      return (as->response_levels - 1) * md->column_count;
    default:
      return md->column_count;
  }
}

// Defining constructed effects is not enough: at least one model effect must use one. This decides
// whether the label and map work of prepare_constructed is done at all.
bool model_has_ce_members(const ModelDescription* md) {
  if (md->constructed_count <= 0) return false;
  for (int32_t e = 0; e < md->effect_count; ++e) {
    if (md->effects[e].constructed_count > 0) return true;
  }
  return false;
}

// Completes what the constructed effects need for row labels and adds their text area to
// class_text. It runs after create_statement_buffers has sized the classification part, because
// that size becomes the offset of the constructed part.
void prepare_constructed(EngineContext* ctx, AnalysisState* as, DesignState* ds,
                         ModelDescription* md) {
  as->ce_label_width = 0;
  as->ce_label_widths = pool_block<int32_t>(ctx, as->pool, md->constructed_count, true);
  bool labels_missing = false;
  bool map_missing = false;
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    const ConstructedEffectVar& ce = md->constructed[i];
    // A split polynomial may stay without labels and does not trigger the label build. For the
    // other constructed effects, a null label array does.
    if (ce.labels == nullptr && !(ce.kind == kConstructedPolynomial && ce.split != 0)) {
      labels_missing = true;
    }
    if (ce.kind == kConstructedMM && ce.mmColumnLevels == nullptr &&
        (ce.levelCount != 0 || ce.classCount != 0)) {
      map_missing = true;
    }
    if (ce.kind == kConstructedCollection && ce.collectionColumnLevels == nullptr &&
        ce.levelCount > ce.numericCount) {
      map_missing = true;
    }
  }
  bool column_table_missing = false;
  for (int32_t e = 0; e < md->effect_count; ++e) {
    if (md->effects[e].constructed_count > 0 && md->effects[e].column_levels == nullptr) {
      column_table_missing = true;
    }
  }
  // One loan covers both builds, so labels and column tables land in the input store's read pool
  // when there is one. The scope ends right after them, which gives the design its own data source
  // and pool back before the statement buffers are allocated.
  if (labels_missing || column_table_missing) {
    const DesignStoreLoan loan(ctx, ds);
    if (labels_missing) ce_column_labels(ds, 0, nullptr);
    if (column_table_missing) design_column_levels(ds, 0, nullptr);
  }
  // Widths are gathered after the label build, so that labels just made are counted. The largest
  // one becomes the common slot width, which lets constructed effect i be found at i *
  // ce_label_width.
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    as->ce_label_widths[i] = std::max(as->ce_label_widths[i], md->constructed[i].labelWidth);
    as->ce_label_width = std::max(as->ce_label_width, as->ce_label_widths[i]);
  }
  // The constructed texts follow the classification texts in the same block. With 3 variables of
  // width 8 the old size is 25; two constructed effects of label width 12 raise it to 49, and
  // ce_text starts at offset 25. The old block is released and not copied, since no row has been
  // written yet.
  const int32_t old_size = as->class_text_size;
  // A model read from a store was checked to have widths of at most
  // kStoreValueWidthMax and at most kStoreLabelledMax variables and
  // constructed effects: the size fits.
  as->class_text_size = static_cast<int32_t>(old_size + static_cast<int64_t>(as->ce_label_width) *
                                                            md->constructed_count);
  if (as->class_text != nullptr) pool_free(as->pool, as->class_text);
  as->class_text = pool_block<char>(ctx, as->pool, as->class_text_size, false);
  as->ce_text = as->class_text != nullptr ? as->class_text + old_size : nullptr;
  // Member level maps are built only under default coding. They come from the statement pool
  // although the model description holds them, so the ownership flag tells stmt_processing_end to
  // detach them before that pool is destroyed.
  if (as->default_coding != 0 && map_missing) {
    ce_member_level_maps(as->pool, md);
    as->ce_buffers_owned = 1;
  } else {
    as->ce_buffers_owned = 0;
  }
}

// Sets up the output-table record when the caller takes output. The record exists even if the path
// prefix or procedure name is empty; its parent, path and BY context then stay zero.
void prepare_output_table(EngineContext* ctx, AnalysisState* as) {
  CallerInfo* caller = ctx->caller;
  if (caller == nullptr || caller->output == nullptr) return;
  as->out_table = pool_block<OutputTable>(ctx, as->pool, 1, true);
  if (caller->path_prefix_length <= 0 || caller->procedure_name_length <= 0) return;
  OutputTable* t = as->out_table;
  t->parent = caller->output;
  HostString* prefix = wqStringFormat("%*s", 3, caller->path_prefix_length, caller->path_prefix);
  HostString* name =
      wqStringFormat("%*s", 3, caller->procedure_name_length, caller->procedure_name);
  t->path = wqStringFormat("%k.%k", -1, prefix, name);
  const ItemStoreHandle* in = ctx->model->in_store;
  if (in != nullptr && in->by_var_count > 0) t->by_context = ctx;
}

// Creates the statement pool and the buffers sized from the model: 0, or 1
// when the pool could not be created.
int32_t create_statement_buffers(EngineContext* ctx, AnalysisState* as, DesignState* ds,
                                 ModelDescription* md) {
  HostTask* task = host_current_task();
  HostTaskPool* parent = task != nullptr ? task->task_pool : nullptr;
  if (wqPoolCreate(&as->pool, nullptr, 1024, kPoolEngine, parent) != 0 || as->pool == nullptr) {
    as->pool = nullptr;
    // With BY groups the message names the group: the later groups run.
    const FittedModel* fm = ctx->model;
    // The input store is preferred over the output store as the source of the BY group number.
    // With neither, the number follows from the groups already finished: after 2 of them the
    // message names group 3.
    const ItemStoreHandle* store =
        fm == nullptr ? nullptr : (fm->in_store != nullptr ? fm->in_store : fm->out_store);
    if (ctx->by_var_count > 0) {
      const int32_t group = store != nullptr ? store->by_number : ctx->by_groups_done + 1;
      wqMessageIssue(kMessageGroupEngine, kMsgStatementPoolFailedByGroup, group);
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgStatementPoolFailed);
    }
    ctx->by_group_noted = 1;
    raise_worst(ctx, 4);
    return 1;
  }
  HostPool* pool = as->pool;
  as->available = pool_block<uint8_t>(ctx, pool, kAvailableFlagCount, true);
  as->row_label_width = 0;
  // One slot width serves all classification variables, so it must cover the longest level text as
  // well as each variable's own length. The row label routines find variable v at v *
  // class_value_width.
  int32_t width = md->level_text_width;
  for (int32_t v = 0; v < md->class_var_count; ++v) {
    const VariableDescriptor* d = md->class_vars[v].descriptor;
    if (d != nullptr) width = std::max(width, d->length);
  }
  as->class_value_width = std::max(width, 0);
  as->stmt_name = pool_block<char>(ctx, pool, kStmtNameSize, false);
  std::memset(as->stmt_name, ' ', kStmtNameSize);
  // The extra 1024 characters must agree with label_limit in the row label code, which blanks the
  // buffer to that full size without looking at label_buffer_size.
  as->label_buffer_size = md->label_text_width + 1024;
  as->label_buffer = pool_block<char>(ctx, pool, as->label_buffer_size, false);
  const int32_t n_class = md->class_var_count;
  // One block holds two arrays of n_class entries: the current row's text lengths first, then the
  // largest length seen for each variable.
  as->class_text_len = pool_block<int32_t>(ctx, pool, 2 * static_cast<int64_t>(n_class), true);
  as->class_text_max = as->class_text_len != nullptr ? as->class_text_len + n_class : nullptr;
  as->class_values = pool_block<double>(ctx, pool, n_class, true);
  // The added 1 keeps the block from being empty when there are no classification variables, since
  // pool_block returns null for 0. Constructed texts can then still be placed behind it.
  as->class_text_size =
      static_cast<int32_t>(static_cast<int64_t>(n_class) * as->class_value_width + 1);
  as->class_text = pool_block<char>(ctx, pool, as->class_text_size, false);
  as->ce_text = nullptr;
  as->effect_df = pool_block<EffectDfRecord>(ctx, pool, 1, true);
  as->effect_df->effect_values = pool_block<double>(ctx, pool, md->effect_count, true);
  as->effect_df->den_df = pool_block<double>(ctx, pool, md->effect_count, true);
  // The marks hold one character per parameter, so parm_count must already be set for this model
  // when the buffers are made.
  as->effect_df->parm_marks = pool_block<char>(ctx, pool, as->parm_count, false);
  if (as->has_ce_members != 0) prepare_constructed(ctx, as, ds, md);
  prepare_output_table(ctx, as);
  return 0;
}

// Per effect, the size of the group of following effects that continue its
// run of split constructed members.
void group_effects(EngineContext* ctx, ModelDescription* md) {
  AnalysisState* as = ctx->analysis;
  if (md->constructed_count <= 0) {
    as->effect_groups = nullptr;
    return;
  }
  // The groups live in the engine pool and so outlast the statement pool; stmt_processing_end
  // leaves the pointer in place. A later begin therefore has to release the old array here before
  // it allocates another.
  if (as->effect_groups != nullptr) pool_free(ctx->engine_pool, as->effect_groups);
  as->effect_groups = pool_block<int32_t>(ctx, ctx->engine_pool, md->effect_count, true);
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  auto member = [&](int32_t c) -> const ConstructedEffectVar* {
    return c >= 0 && c < md->constructed_count ? &md->constructed[c] : nullptr;
  };
  for (int32_t m = 0; m < md->effect_count; ++m) {
    const ModelEffect& em = md->effects[m];
    if (em.constructed_count <= 0) continue;
    a.clear();
    for (int32_t i = 0; i < em.constructed_count; ++i) {
      const ConstructedEffectVar* ce = member(em.constructed_members[i]);
      if (ce == nullptr) continue;
      // The list holds group heads in both cases. An effect that continues a run reaches the head
      // through its split members, while an effect that starts one holds the head itself,
      // recognised by a group size above 1.
      if (em.run_continues != 0) {
        if (ce->split != 0) a.push_back(ce->groupHead);
      } else if (ce->groupSize > 1) {
        a.push_back(em.constructed_members[i]);
      }
    }
    // An effect counts itself. If effect 0 holds head 2 and effects 1 and 2 continue it with split
    // members of the same head, the sizes become 3, 2 and 1.
    as->effect_groups[m] = 1;
    for (int32_t k = m + 1; k < md->effect_count; ++k) {
      const ModelEffect& ek = md->effects[k];
      // The scan stops at the first effect that has a different number of constructed members or
      // does not continue a run. One that passes here but fails the head match is just not
      // counted, and the scan goes on.
      if (ek.constructed_count != em.constructed_count || ek.run_continues == 0) break;
      b.clear();
      for (int32_t i = 0; i < ek.constructed_count; ++i) {
        const ConstructedEffectVar* ce = member(ek.constructed_members[i]);
        if (ce != nullptr && ce->split != 0) b.push_back(ce->groupHead);
      }
      const auto na = static_cast<int32_t>(a.size());
      if (name_list_match_pairs(a.data(), na, nullptr, b.data(), static_cast<int32_t>(b.size()),
                                nullptr, 4) == na) {
        ++as->effect_groups[m];
      }
    }
  }
}

}  // namespace

// Lends the design a data source whose pool is the input store's read pool, until the destructor
// runs. Without an input store or read pool it changes nothing. A design that has no source gets a
// temporary zeroed one; an existing source keeps its identity and only its pool is exchanged.
DesignStoreLoan::DesignStoreLoan(EngineContext* ctx, DesignState* ds) : ds_(ds) {
  ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  allocator_ = in != nullptr ? in->read_pool : nullptr;
  if (ds_ == nullptr || allocator_ == nullptr) return;
  if (ds_->source == nullptr) {
    lent_ = static_cast<ObservationSource*>(
        engine_alloc(ctx, allocator_, sizeof(ObservationSource), kAllocZeroed));
    if (lent_ == nullptr) return;
    ds_->source = lent_;
  }
  // What the design builds here for the model (labels, column tables) lives
  // as long as the group's levels, in the read pool: never in the pool of
  // the statement whose data source this is, which ends before the model.
  if (ds_->source->pool != allocator_) {
    kept_pool_ = ds_->source->pool;
    ds_->source->pool = allocator_;
    pool_lent_ = true;
  }
}

DesignStoreLoan::~DesignStoreLoan() {
  // The pool is put back through ds_->source, so this must come before the temporary source is
  // detached and freed.
  if (pool_lent_) ds_->source->pool = kept_pool_;
  if (lent_ != nullptr) {
    ds_->source = nullptr;
    pool_free(allocator_, lent_);
  }
}

// Starts statement processing for the current model. The order matters: coding and response first,
// then the parameter count that depends on the response, then the buffers sized from that count.
// It returns 3 before touching any state when the context has no model, design or description.
int32_t stmt_processing_begin(EngineContext* ctx, int32_t restart) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr || fm->design == nullptr || fm->design->model == nullptr) return 3;
  DesignState* ds = fm->design;
  ModelDescription* md = ds->model;
  // The state record comes from the item pool, not from the statement pool. It therefore survives
  // stmt_processing_end and is reused, with its fields set again, by the next begin.
  if (ctx->analysis == nullptr) {
    ctx->analysis = engine_alloc_record<AnalysisState>(ctx, ctx->item_pool, kAllocZeroed);
  }
  AnalysisState* as = ctx->analysis;
  as->model_description = md;
  as->default_coding = 1;
  as->use_parm_labels = ctx->parm_labels_option;
  // Stored parameter labels take precedence: when the label option is on, stored names are
  // switched off whatever the store says.
  as->use_parm_names = ctx->parm_labels_option != 0 ? 0 : ctx->store_parm_names;
  as->ddf_method = ctx->ddf_method;
  if (!model_has_default_coding(md)) as->default_coding = 0;

  int32_t status = 0;
  set_response(ctx, as, ds, md, &status);
  if (status != 0) return status;
  as->parm_count = parameter_count(as, md);
  if (model_has_ce_members(md)) as->has_ce_members = 1;

  int32_t result = 0;
  // An existing pool means the buffers are in place, so a begin without a preceding end keeps them
  // at their current sizes.
  if (as->pool == nullptr) result = create_statement_buffers(ctx, as, ds, md);
  if (fm->out_store != nullptr && restart == 0) result = store_write_qpo_info(ctx);
  perf_thread_records(ctx);
  if (ctx->grouped_effects != 0) group_effects(ctx, md);
  return result;
}

// Releases what the statements used but keeps the analysis record. Everything that needs to look
// inside the pool, or to hand memory back to it, comes before the pool is destroyed; the pointers
// into it are cleared afterwards.
int32_t stmt_processing_end(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr) return 0;
  if (as->slice_avl != nullptr) {
    as->slice_avl->ops->unload(as->slice_avl);
    as->slice_avl = nullptr;
  }
  // The sweep item may point at the same parameter marks as effect_df. The comparison has to be
  // made now, because effect_df is itself in the pool and cannot be read once the pool is gone.
  ItemRecord* sweep_df = ctx->model != nullptr ? ctx->model->items[kItemSlotSweepDf] : nullptr;
  const bool marks_shared =
      sweep_df != nullptr && as->effect_df != nullptr && as->effect_df->parm_marks != nullptr &&
      reinterpret_cast<uint8_t*>(as->effect_df->parm_marks) == sweep_df->byte_data;
  DesignState* ds = ctx->model != nullptr ? ctx->model->design : nullptr;
  // These buffers hang off the model description, which outlives the pool. They are released while
  // both the pool and the description are still valid, so the description does not keep pointers
  // into freed memory.
  if (as->ce_buffers_owned != 0 && ds != nullptr && ds->model != nullptr) {
    ce_free_column_buffers(as->pool, ds->model);
    design_free_buffers(ds->model);
    as->ce_buffers_owned = 0;
  }
  // Destroying the pool releases its blocks together, so none of them is freed singly. The null
  // pool is also the signal that makes the next begin create new buffers.
  if (as->pool != nullptr) wqPoolDestroy(as->pool);
  as->pool = nullptr;
  as->estimability = nullptr;
  as->available = nullptr;
  as->parameters = nullptr;
  as->effect_means = nullptr;
  as->cont_means = nullptr;
  as->cont_means_nm = nullptr;
  as->xpx = nullptr;
  as->xpxy = nullptr;
  as->xpxi = nullptr;
  as->class_values = nullptr;
  as->covariance = nullptr;
  as->hessian = nullptr;
  as->xpx_chol = nullptr;
  as->ymean = nullptr;
  as->effect_df = nullptr;
  // The buffers of the pool are gone with it: the label routines find none.
  as->label_buffer = nullptr;
  as->class_text = nullptr;
  as->ce_text = nullptr;
  as->class_text_len = nullptr;
  as->class_text_max = nullptr;
  as->ce_label_widths = nullptr;
  as->stmt_name = nullptr;
  as->out_table = nullptr;
  // The item outlives the pool, so a shared mark array is dropped from it along with its count.
  // Otherwise the item would still offer marks from released memory.
  if (marks_shared) {
    sweep_df->byte_data = nullptr;
    sweep_df->count = 0;
  }
  return 0;
}

// Goes back to the saved model description, or does nothing and returns 0 when none was saved. The
// end must come before the switch, because it releases buffers attached to the description in use
// at that moment. The begin that follows runs in restart mode and does not write the response
// information to the output store again.
int32_t stmt_processing_restart(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr) return 3;
  if (as->saved_description == nullptr) return 0;
  stmt_processing_end(ctx);
  if (ctx->model != nullptr && ctx->model->design != nullptr) {
    ctx->model->design->model = as->saved_description;
  }
  return stmt_processing_begin(ctx, 1);
}
