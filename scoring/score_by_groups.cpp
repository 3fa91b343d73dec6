// SCORE with a model stored per BY group: the tree of the stored groups by
// their BY values, the one pass that matches every observation to its group,
// the loading of a group's model and the _GROUP_ identification.
#include "scoring/score_by_groups.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/output/item_set.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/item_store.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/store_records.h"
#include "inference/inference_kernel.h"
#include "scoring/score_binding.h"
#include "scoring/score_statement.h"
#include "store/analysis_state.h"
#include "store/by_groups.h"
#include "store/members.h"

namespace {

constexpr int32_t kPoolNodes = 0x10000001;
constexpr int32_t kNodesPerBlock = 50;
constexpr int32_t kRequestFormattedVars = 70;

// A BY group's model that cannot be read.
constexpr int32_t kGroupUnreadable = 12;

HostPool* statement_pool(EngineContext* ctx) {
  return ctx->score_pool != nullptr ? ctx->score_pool : ctx->engine_pool;
}

int32_t raise8(int32_t n) { return (std::max(n, 0) + 7) / 8 * 8; }

int32_t& node_group(char* node) { return *reinterpret_cast<int32_t*>(node + kScoreByGroupOffset); }

void release_tree(ScoreStatementIo* io) {
  ScoreByTree* t = io->by_tree;
  if (t == nullptr) return;
  if (t->tree != nullptr) t->tree->ops->destroy(t->tree);
  if (t->nodes != nullptr) wqPoolDestroy(t->nodes);
  io->by_tree = nullptr;
}

// Which of a BY variable's two value slots the keys are made of: the raw
// value, or the formatted one when the procedure matches formatted BY
// values.
int32_t key_slot(const EngineContext* ctx) { return ctx->formatted_by_keys != 0 ? 1 : 0; }

// The tree of the stored BY groups, made again for this run.
ScoreByTree* tree_begin(EngineContext* ctx, ScoreStatementIo* io) {
  if (ctx->avl_extension == nullptr) {
    KernelInterface* kernel = module_kernel();
    if (kernel == nullptr || kernel->extension_load == nullptr) return nullptr;
    ctx->avl_extension =
        static_cast<AvlTreeExtension*>(kernel->extension_load(kernel, kAvlExtensionName, 6));
    if (ctx->avl_extension == nullptr) return nullptr;
  }
  release_tree(io);
  const int32_t k = key_slot(ctx);
  int32_t key_length = 0;
  for (int32_t i = 0; i < ctx->by_var_count; ++i) key_length += ctx->by_value_widths[2 * i + k];
  auto* t = engine_alloc_record<ScoreByTree>(ctx, ctx->engine_pool, kAllocZeroedShort);
  t->key_length = key_length;
  t->node_size = (key_length + 47) & ~7;
  t->nodes_per_block = kNodesPerBlock;
  const AvlTreeAttributes attributes{key_length, kScoreByKeyOffset, kAvlElementBytes, 1};
  t->tree = ctx->avl_extension->ops->create(ctx->avl_extension, &attributes, nullptr);
  if (t->tree == nullptr ||
      wqPoolCreate(&t->nodes, nullptr, t->node_size * kNodesPerBlock, kPoolNodes, nullptr) != 0 ||
      t->nodes == nullptr) {
    if (t->tree != nullptr) t->tree->ops->destroy(t->tree);
    t->tree = nullptr;
    t->nodes = nullptr;
    return nullptr;
  }
  t->key = static_cast<char*>(engine_alloc(ctx, ctx->engine_pool, t->node_size, kAllocZeroedShort));
  t->block_used = kNodesPerBlock;
  io->by_tree = t;
  return t;
}

char* new_node(EngineContext* ctx, ScoreByTree* t) {
  if (t->block_used >= t->nodes_per_block) {
    t->block = static_cast<char*>(engine_alloc(
        ctx, t->nodes, static_cast<int64_t>(t->node_size) * t->nodes_per_block, kAllocZeroedShort));
    t->block_used = 0;
  }
  char* node = t->block + static_cast<int64_t>(t->node_size) * t->block_used;
  ++t->block_used;
  return node;
}

// The stored BY values of the input store's current group laid end to end:
// the key of that group.
void stored_key(const EngineContext* ctx, char* key) {
  const int32_t k = key_slot(ctx);
  int32_t at = 0;
  for (int32_t i = 0; i < ctx->by_var_count; ++i) {
    const int32_t width = ctx->by_value_widths[2 * i + k];
    std::memcpy(key + at, ctx->by_buffer + ctx->by_value_offsets[2 * i + k], width);
    at += width;
  }
}

// Builds the tree from the "By.%d" directories of the input store; the
// first group of equal BY values keeps them. 0, 5 or 12.
int32_t tree_build(EngineContext* ctx, ScoreStatementIo* io, ItemStoreHandle* in,
                   ScoreByTree** out) {
  ScoreByTree* t = tree_begin(ctx, io);
  if (t == nullptr) return 5;
  *out = t;
  for (int32_t n = 1;; ++n) {
    char name[24];
    const int32_t length = wqTextFormat(name, static_cast<int32_t>(sizeof name), "By.%d", n);
    StoreItem* dir = nullptr;
    if (wqItemStoreOpen(in->root, &dir, name, length, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr) != 0 ||
        dir == nullptr) {
      break;
    }
    in->by_dir = dir;
    in->by_number = n;
    const int32_t read = store_read_by_values(ctx);
    wqItemStoreClose(dir, kStoreCloseItem);
    in->by_dir = nullptr;
    if (read != 0) return kGroupUnreadable;
    char* node = new_node(ctx, t);
    if (node == nullptr) return 1;
    node_group(node) = n;
    char* key = node + kScoreByKeyOffset;
    *reinterpret_cast<char**>(node + kScoreByKeyPointerOffset) = key;
    stored_key(ctx, key);
    t->tree->ops->insert(t->tree, node);
  }
  return 0;
}

// Opens the BY directory of group g and its model directory.
int32_t open_group(ItemStoreHandle* in, int32_t g) {
  char name[24];
  const int32_t length = wqTextFormat(name, static_cast<int32_t>(sizeof name), "By.%d", g);
  in->by_number = g;
  in->model_instance = 1;
  if (wqItemStoreOpen(in->root, &in->by_dir, name, length, nullptr, kStoreKindDirectory,
                      kStoreAccessRead, nullptr) != 0) {
    in->by_dir = nullptr;
    return kGroupUnreadable;
  }
  if (wqItemStoreOpen(in->by_dir, &in->model_dir, "Model", 5, &in->model_instance,
                      kStoreKindDirectory, kStoreAccessRead, nullptr) != 0) {
    in->model_dir = nullptr;
  }
  return 0;
}

// Closes the open BY directory; a store without BY groups is its own BY
// directory, and its root stays open.
void close_group(ItemStoreHandle* in) {
  if (in->by_dir == nullptr || in->by_dir == in->root) return;
  wqItemStoreClose(in->by_dir, kStoreCloseItem);
  in->by_dir = nullptr;
  in->model_dir = nullptr;
}

// The current observation's BY values as the engine lays them out (raw and
// formatted slot of each BY variable, blank-filled), and its key (the raw or
// the formatted values end to end, as the stored groups' keys). False when
// a value of the key is longer than the stored group's slot and so matches
// none.
bool observation_key(const EngineContext* ctx, const ScoreStatementIo* io, char* values,
                     char* key) {
  std::memset(values, ' ', static_cast<size_t>(ctx->by_buffer_size));
  const int32_t key_k = key_slot(ctx);
  bool fits = true;
  int32_t at = 0;
  for (int32_t i = 0; i < ctx->by_var_count; ++i) {
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t width = ctx->by_value_widths[2 * i + k];
      const int32_t have = io->slot_lengths[2 * i + k];
      const char* from = io->record + io->slot_offsets[2 * i + k];
      std::memcpy(values + ctx->by_value_offsets[2 * i + k], from,
                  static_cast<size_t>(std::min(width, have)));
      for (int32_t b = width; k == key_k && b < have; ++b) fits = fits && from[b] == ' ';
    }
    const int32_t width = ctx->by_value_widths[2 * i + key_k];
    std::memcpy(key + at, values + ctx->by_value_offsets[2 * i + key_k],
                static_cast<size_t>(width));
    at += width;
  }
  return fits;
}

}  // namespace

int32_t score_by_reader_setup(EngineContext* ctx, ScoreWork* w) {
  ScoreStatementIo* io = w->io;
  const int32_t n = ctx->by_var_count;
  HostPool* pool = statement_pool(ctx);
  io->by_descriptors =
      static_cast<VariableDescriptor**>(engine_alloc(ctx, pool, int64_t{8} * n, kAllocZeroedShort));
  io->slot_lengths =
      static_cast<int32_t*>(engine_alloc(ctx, pool, int64_t{8} * n, kAllocZeroedShort));
  io->slot_offsets =
      static_cast<uint32_t*>(engine_alloc(ctx, pool, int64_t{8} * n, kAllocZeroedShort));
  bool matched = true;
  auto* numbers =
      static_cast<int32_t*>(engine_alloc(ctx, w->pool, int64_t{4} * n, kAllocZeroedShort));
  uint32_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VariableDescriptor* by = ctx->by_vars != nullptr ? ctx->by_vars[i] : nullptr;
    if (by == nullptr) {
      matched = false;
      continue;
    }
    int32_t number = 0;
    if (wqVarFind(w->scored, by->name, by->name_length, &number, 0) != 0 || number == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgScoreByVariableAbsent,
                     static_cast<int32_t>(by->name_length), by->name, w->scored_name);
      ctx->by_group_noted = 1;
      matched = false;
      continue;
    }
    auto* d = engine_alloc_record<VariableDescriptor>(ctx, pool, kAllocZeroedShort);
    if (wqVarDescribe(w->scored, number, d) != 0) {
      matched = false;
      continue;
    }
    // Another type cannot match; a format that differs is reported (4) and
    // the values are still compared raw.
    const int32_t r = compare_variable_attributes(by, d, false, w->scored);
    if (r == kAttributesTypeDiffers) {
      matched = false;
      continue;
    }
    if (r == kAttributesFormatDiffers) raise_worst(ctx, 4);
    wqVarsRequest(w->scored, kRequestFormattedVars, &number, 1);
    io->by_descriptors[i] = d;
    numbers[i] = number;
    const ByValueWidths widths = by_value_widths(*d);
    const int32_t raw = widths.raw;
    const int32_t formatted = widths.formatted;
    io->slot_lengths[2 * i] = raw;
    io->slot_offsets[2 * i] = offset;
    offset += static_cast<uint32_t>(raise8(raw));
    io->slot_lengths[2 * i + 1] = formatted;
    io->slot_offsets[2 * i + 1] = offset;
    offset += static_cast<uint32_t>(raise8(formatted));
  }
  DataSetReader* reader = nullptr;
  if (matched) {
    io->record_size = offset;
    io->record =
        static_cast<char*>(engine_alloc(ctx, pool, int64_t{offset} + 8, kAllocZeroedShort));
    if (wqReaderCreate(w->scored, 2 * n, &reader) != 0 || reader == nullptr) matched = false;
  }
  if (!matched) {
    io->failed = 1;
    wqMessageIssue(kMessageGroupEngine, kMsgScoreByUnmatched, w->scored_name);
    raise_worst(ctx, kAttributesTypeDiffers);
    ctx->by_group_noted = 1;
    return 11;
  }
  for (int32_t i = 0; i < n; ++i) {
    wqReaderAddVar(reader, numbers[i], static_cast<int32_t>(io->slot_offsets[2 * i]), 0,
                   io->slot_lengths[2 * i], kReaderRaw, nullptr, nullptr);
    wqReaderAddVar(reader, numbers[i], static_cast<int32_t>(io->slot_offsets[2 * i + 1]), 0,
                   io->slot_lengths[2 * i + 1], kReaderFormatted, nullptr, nullptr);
  }
  wqReaderEnd(reader);
  io->by_reader = reader;
  return 0;
}

int32_t score_load_by_group_model(EngineContext* ctx, ScoreWork* w, int32_t g) {
  FittedModel* fm = ctx->model;
  ItemStoreHandle* in = fm != nullptr ? fm->in_store : nullptr;
  AnalysisState* as = ctx->analysis;
  if (in == nullptr || as == nullptr || fm->design == nullptr) return kGroupUnreadable;
  DesignState* s = fm->design;
  ModelDescription* m = s->model;
  // 1. The model's own descriptors back while its levels are read.
  if (w != nullptr && w->bound != 0) score_bind_variables(ctx, w, s, 1);
  close_group(in);
  // 2.
  int32_t status = open_group(in, g);
  // 3. The previous group's members.
  if (status == 0) {
    const struct {
      int32_t code;
      int32_t flag;
    } members[] = {{kCodeParameters, kFitParameters},
                   {kCodeCovariance, kFitCovariance},
                   {kCodeXpXI, kFitXpXI},
                   {kCodeXpX, kFitXpX}};
    for (const auto& member : members) {
      if (as->available != nullptr && as->available[member.flag] != 0) {
        ctx->methods->release_item(ctx, member.code);
      }
    }
    ctx->methods->release_item(ctx, kCodeFitInfo);
  }
  // 4 to 6. The group's levels, level tables and columns; every group of
  // one model statement has the same effects and variables.
  if (status == 0 && store_read_model_effects(ctx) != 0) status = kGroupUnreadable;
  if (status == 0) {
    const int32_t columns = m->column_count;
    const int32_t levels = as->response_levels;
    if (as->response_kind == kResponseCumulative) {
      as->parm_count = columns + levels - 2;
    } else if (as->response_kind == kResponseGeneralizedLogit) {
      as->parm_count = (levels - 1) * columns;
    } else {
      as->parm_count = columns;
    }
  }
  if (status == 0 && w != nullptr) {
    const int32_t p = std::max(as->parm_count, 1);
    const int32_t columns = std::max(m->column_count, 1);
    score_allocate_rows(ctx, w, columns, p);
    s->coding_scratch = static_cast<double*>(
        engine_alloc(ctx, w->pool, int64_t{8} * (s->coding_scratch_size + 1), kAllocZeroedShort));
    score_order_levels(ctx, w, s);
  }
  // 7.
  if (status == 0) status = score_ensure_quantities(ctx, w);
  if (status == 0 && w != nullptr) {
    score_prepare_inference(ctx, w);
    const int32_t b = score_bind_variables(ctx, w, s, 0);
    if (b == 1 || b == kAttributesTypeDiffers) {
      raise_worst(ctx, 1);
      status = 1;
    }
  }
  // 8.
  if (status != 0 && w != nullptr) infer_reset_results(w->infer);
  return status;
}

namespace {

// The load result that repeats the choice of the model: the group's model
// lacks a quantity the statement needs (score_ensure_quantities: no
// Parameters, 505/70; no Covariance while a standard error or limits are
// defined, 505/71; no zero-inflation member, 505/885). Its messages are
// issued and the next stored group of the BY group is tried.
constexpr int32_t kLoadLacksQuantities = 11;

// Where the pass stands: the stored model in memory (its BY group and group
// counter, and whether it loaded), the data's current run of equal BY values
// and the stored BY group it matched, whether no stored group of that BY
// group could be loaded (its observations are written with missing
// statistics and a blank _GROUP_), and whether _GROUP_ holds the label of
// the model in memory.
struct PassState {
  int32_t loaded_by;
  int32_t loaded_group;
  bool loaded = true;
  int32_t run_by = 0;  // 0: no observation of the run matched a stored group
  int32_t counter = 1;
  bool none_left = false;
  bool label_valid = false;
};

// Loads stored BY group g with the store's group counter set to group; the
// label follows the model when groups are identified, also when the load
// fails, so that the rows written with missing statistics say which stored
// model they stand for. The load's result.
int32_t load_model(EngineContext* ctx, ScoreWork* w, ItemStoreHandle* in, PassState& p, int32_t g,
                   int32_t group, bool identify) {
  in->group_number = group;
  const int32_t status = score_load_by_group_model(ctx, w, g);
  p.loaded_by = g;
  p.loaded = status == 0;
  p.loaded_group = group;
  p.none_left = false;
  p.label_valid = false;
  if (identify) p.label_valid = fill_by_group_labels(w->io, ctx->item_set, in) == 0;
  return status;
}

// Loads the models of BY group g from group counter first on until one
// loads or fails otherwise than for lacking a quantity (a load result of 11
// makes the choice again with the next group). A group is tried only when
// its label can be read (its "Group%d" directory exists), the first one too
// when first_by_label is set; counters only grow, so the search ends with
// the groups the store holds. False when no group was left: when a load was
// tried, no stored group of g can score the run (none_left).
bool load_first_usable(EngineContext* ctx, ScoreWork* w, ItemStoreHandle* in, PassState& p,
                       int32_t g, int32_t first, bool first_by_label) {
  for (int32_t c = first;; ++c) {
    if (c > first || first_by_label) {
      in->group_number = c;
      if (fill_by_group_labels(w->io, ctx->item_set, in) != 0) {
        // The label buffer is blank now.
        in->group_number = p.loaded_group;
        p.none_left = c > first;
        p.label_valid = p.none_left;
        return false;
      }
    }
    p.counter = c;
    if (load_model(ctx, w, in, p, g, c, true) != kLoadLacksQuantities) return true;
  }
}

// The end of a run of the data (the host's BY group) or of the data: with
// groups identified and a next stored group of the run's BY group that has
// a label, that group's model is loaded and the run is read again (cursor
// operation 2); otherwise reading goes on with the next run (operation 7).
// The operations act on a second control block, a copy of the reading one.
// False at the end of the data.
bool next_run(EngineContext* ctx, ScoreWork* w, ItemStoreHandle* in, PassState& p,
              const ReadControl& control, bool identify) {
  ReadControl second = control;
  if (identify && p.run_by > 0 && p.loaded_by == p.run_by && !p.none_left) {
    if (load_first_usable(ctx, w, in, p, p.run_by, p.counter + 1, true)) {
      second.operation = kReadOpByGroupStart;
      if (wqCursorControl(&second) == 0) return true;
      in->group_number = p.loaded_group;
      p.label_valid = false;
    }
  }
  p.counter = 1;
  p.run_by = 0;
  second.operation = kReadOpGoOn;
  return wqCursorControl(&second) == 0;
}

}  // namespace

int32_t score_by_pass(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* s) {
  FittedModel* fm = ctx->model;
  ItemStoreHandle* in = fm->in_store;
  ScoreStatementIo* io = w->io;
  if (in == nullptr || in->root == nullptr) return 5;
  const int32_t home = in->by_number;
  const int32_t home_group = in->group_number;
  const bool was_open = in->by_dir != nullptr && in->by_dir != in->root;
  close_group(in);
  ScoreByTree* t = nullptr;
  int32_t status = tree_build(ctx, io, in, &t);
  // Back on the group the procedure is on, with its BY values.
  if (was_open) {
    open_group(in, home);
    store_read_by_values(ctx);
  }
  if (status != 0) return status;

  // Several stored models per BY group, told apart by their labels: every
  // run of the data is scored once per stored group of its BY group.
  const bool identify =
      ctx->item_set != nullptr && io->group_text != nullptr && io->group_length > 0;
  const int32_t rows = score_rows_per_observation(as);
  auto* values = static_cast<char*>(
      engine_alloc(ctx, w->pool, int64_t{ctx->by_buffer_size} + 8, kAllocZeroedShort));
  char* key = t->key + kScoreByKeyOffset;
  PassState p{home, home_group};
  ReadControl control{};
  score_read_start(w->scored, &control);
  for (;;) {
    if (score_read_observation(&control) != 0) {
      if (!next_run(ctx, w, in, p, control, identify)) break;
      continue;
    }
    wqReaderFill(io->by_reader, io->record);
    const bool fits = observation_key(ctx, io, values, key);
    if (ctx->by_filter != nullptr &&
        wqFilterEvaluate(static_cast<RowFilter*>(ctx->by_filter), values, nullptr) == 0) {
      continue;
    }
    char* node = fits ? static_cast<char*>(t->tree->ops->find(t->tree, t->key)) : nullptr;
    if (node == nullptr) {
      // No stored group: no model, and no group label.
      if (identify) {
        std::memset(io->group_text, ' ', static_cast<size_t>(io->group_length));
        p.label_valid = false;
      }
      score_write_missing(w, rows);
      ++io->unmatched;
      continue;
    }
    const int32_t g = node_group(node);
    p.run_by = g;
    const int32_t group = identify ? p.counter : home_group;
    if (g != p.loaded_by || group != p.loaded_group) {
      if (!identify) {
        load_model(ctx, w, in, p, g, group, identify);
      } else if (!load_first_usable(ctx, w, in, p, g, group, false)) {
        // Every stored group of g lacks a quantity: the run is written once.
        p.counter = p.loaded_group;
      }
    } else if (identify && !p.label_valid) {
      p.label_valid = p.none_left || fill_by_group_labels(io, ctx->item_set, in) == 0;
    }
    if (p.loaded) {
      score_write_observation(ctx, as, w, s, rows);
    } else {
      score_write_missing(w, rows);
    }
  }

  // The statement's record of the pass: a row filter makes a later run
  // with the same filter return 11; without one the pass scored every group.
  io->row_filter = ctx->by_filter;
  io->filter_set = 1;
  if (ctx->by_filter == nullptr) io->done = 1;
  in->group_number = home_group;
  if ((p.loaded_by != home || p.loaded_group != home_group || !p.loaded) && was_open) {
    score_bind_variables(ctx, w, s, 1);
    const int32_t back = score_load_by_group_model(ctx, nullptr, home);
    store_read_by_values(ctx);
    if (back != 0) {
      // What is in memory is partly another group's model: no later
      // statement of the group may run on it.
      as->model_not_own = 1;
      wqMessageIssue(kMessageGroupEngine, kMsgGroupModelNotReadAgain, home, w->node->line);
      raise_worst(ctx, kHostErrorStoreOrFile);
      ctx->by_group_noted = 1;
    }
  }
  return 0;
}

namespace {

// Reads the BY values of the group whose model is in memory into values,
// two slots per BY variable (raw, formatted) at offsets, each widths bytes:
// those of the group's first observation in the model's own data set, which
// the procedure that fits group by group reads one group at a time. False
// when they cannot be read.
template <typename Offset>
bool read_current_group(EngineContext* ctx, HostDataSet* data, const Offset* offsets,
                        const int32_t* widths, char* values) {
  const int32_t n = ctx->by_var_count;
  DataSetReader* reader = nullptr;
  if (data == nullptr || ctx->by_vars == nullptr || wqReaderCreate(data, 2 * n, &reader) != 0 ||
      reader == nullptr) {
    return false;
  }
  bool found = true;
  for (int32_t i = 0; i < n && found; ++i) {
    const VariableDescriptor* by = ctx->by_vars[i];
    int32_t number = 0;
    found =
        by != nullptr && wqVarFind(data, by->name, by->name_length, &number, 0) == 0 && number != 0;
    if (!found) break;
    wqVarsRequest(data, kRequestFormattedVars, &number, 1);
    wqReaderAddVar(reader, number, static_cast<int32_t>(offsets[2 * i]), 0, widths[2 * i],
                   kReaderRaw, nullptr, nullptr);
    wqReaderAddVar(reader, number, static_cast<int32_t>(offsets[2 * i + 1]), 0, widths[2 * i + 1],
                   kReaderFormatted, nullptr, nullptr);
  }
  if (found) {
    wqReaderEnd(reader);
    ReadControl control{};
    score_read_start(data, &control);
    found = score_read_observation(&control) == 0 && wqReaderFill(reader, values) == 0;
  }
  wqReaderClose(reader);
  return found;
}

// The group in memory's BY values laid out as the statement's record.
bool current_group_values(EngineContext* ctx, ScoreWork* w, char* values) {
  const ScoreStatementIo* io = w->io;
  return read_current_group(ctx, w->saved_source, io->slot_offsets, io->slot_lengths, values);
}

// Whether two records of the statement's layout hold the same BY values, as
// the stored groups' keys compare them (raw, or formatted).
bool same_by_values(const EngineContext* ctx, const ScoreStatementIo* io, const char* a,
                    const char* b) {
  const int32_t k = key_slot(ctx);
  for (int32_t i = 0; i < ctx->by_var_count; ++i) {
    const uint32_t at = io->slot_offsets[2 * i + k];
    if (std::memcmp(a + at, b + at, static_cast<size_t>(io->slot_lengths[2 * i + k])) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t score_by_matching_refused(EngineContext* ctx, ScoreStatementIo* io) {
  if (io->by_noted == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgByMatchingNeedsStore);
    io->by_noted = 1;
  }
  ctx->by_group_noted = 1;
  return 5;
}

bool score_fill_group_by_values(EngineContext* ctx, ScoreWork* w) {
  ScoreStatementIo* io = w->io;
  const int32_t n = ctx->by_var_count;
  if (n <= 0 || ctx->by_vars == nullptr) return false;
  if (io->by_values == nullptr) {
    HostPool* pool = statement_pool(ctx);
    io->by_value_offsets =
        static_cast<int32_t*>(engine_alloc(ctx, pool, int64_t{8} * n, kAllocZeroedShort));
    io->by_value_widths =
        static_cast<int32_t*>(engine_alloc(ctx, pool, int64_t{8} * n, kAllocZeroedShort));
    int32_t size = 0;
    for (int32_t i = 0; i < n; ++i) {
      const VariableDescriptor* d = ctx->by_vars[i];
      const ByValueWidths widths =
          d != nullptr ? by_value_widths(*d) : ByValueWidths{8, 12};
      io->by_value_widths[2 * i] = widths.raw;
      io->by_value_widths[2 * i + 1] = widths.formatted;
      io->by_value_offsets[2 * i] = size;
      size += raise8(widths.raw);
      io->by_value_offsets[2 * i + 1] = size;
      size += raise8(widths.formatted);
    }
    io->by_values = static_cast<char*>(engine_alloc(ctx, pool, size + 8, kAllocZeroedShort));
  }
  // Until the group's values are read: a missing number, a blank text.
  for (int32_t i = 0; i < n; ++i) {
    char* raw = io->by_values + io->by_value_offsets[2 * i];
    const VariableDescriptor* d = ctx->by_vars[i];
    if (d != nullptr && d->type == kVarNumeric) {
      const double missing_value = missing::ordinary();
      std::memcpy(raw, &missing_value, sizeof missing_value);
    } else {
      std::memset(raw, ' ', static_cast<size_t>(io->by_value_widths[2 * i]));
    }
    std::memset(io->by_values + io->by_value_offsets[2 * i + 1], ' ',
                static_cast<size_t>(io->by_value_widths[2 * i + 1]));
  }
  return read_current_group(ctx, w->saved_source, io->by_value_offsets, io->by_value_widths,
                            io->by_values);
}

int32_t score_group_pass(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* s) {
  ScoreStatementIo* io = w->io;
  auto* group = static_cast<char*>(
      engine_alloc(ctx, w->pool, int64_t{io->record_size} + 8, kAllocZeroedShort));
  if (!current_group_values(ctx, w, group)) return score_by_matching_refused(ctx, io);
  // Which observations some group scored, by their place in a pass: made
  // by the first group's pass, for every observation of the data set.
  if (io->group_scored == nullptr) {
    int64_t count = 0;
    wqDataSetAttr(w->scored, kAttrObservations, &count);
    if (count > 0) {
      io->group_scored =
          static_cast<uint8_t*>(engine_alloc(ctx, statement_pool(ctx), count, kAllocZeroedShort));
      io->group_scored_size = count;
    }
  }
  const int32_t rows = score_rows_per_observation(as);
  fill_by_group_labels(io, ctx->item_set, nullptr);
  ReadControl control{};
  int64_t at = 0;
  score_read_start(w->scored, &control);
  for (; score_read_observation(&control) == 0; ++at) {
    wqReaderFill(io->by_reader, io->record);
    if (!same_by_values(ctx, io, io->record, group)) continue;
    score_write_observation(ctx, as, w, s, rows);
    if (at < io->group_scored_size) io->group_scored[at] = 1;
  }
  io->group_pass_read = std::max(io->group_pass_read, at);
  return 0;
}

void score_report_unscored(EngineContext* ctx) {
  auto** table = static_cast<ScoreStatementIo**>(ctx->score_statements);
  for (int32_t i = 0; table != nullptr && i < ctx->score_capacity; ++i) {
    const ScoreStatementIo* io = table[i];
    if (io == nullptr || io->scored == nullptr || io->output == nullptr) continue;
    int64_t unscored = 0;
    if (io->group_scored != nullptr) {
      const int64_t read = std::min(io->group_pass_read, io->group_scored_size);
      for (int64_t k = 0; k < read; ++k) unscored += io->group_scored[k] == 0 ? 1 : 0;
    }
    if (unscored == 0 && io->unmatched == 0) continue;
    char scored[48];
    char output[48];
    score_data_set_name(io->scored, scored, sizeof scored);
    score_data_set_name(io->output, output, sizeof output);
    // A fit's pass leaves them out; a stored model's pass writes them with
    // missing statistics.
    const int64_t count = unscored != 0 ? unscored : io->unmatched;
    const int32_t number =
        unscored != 0 ? (count == 1 ? kMsgScoreNoByGroupOne : kMsgScoreNoByGroup)
                      : (count == 1 ? kMsgScoreNoStoredByGroupOne : kMsgScoreNoStoredByGroup);
    wqMessageIssue(kMessageGroupEngine, number,
                   static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), scored, output);
  }
}

int32_t fill_by_group_labels(ScoreStatementIo* io, const ItemSet* set, ItemStoreHandle* store) {
  if (io == nullptr || io->group_text == nullptr || io->group_length <= 0) return 0;
  const auto size = static_cast<size_t>(io->group_length);
  std::memset(io->group_text, ' ', size);
  size_t at = 0;
  const auto put = [&](const char* text, size_t length) {
    const size_t n = std::min(length, size - at);
    if (n > 0 && text != nullptr) std::memcpy(io->group_text + at, text, n);
    at += n;
  };
  if (store == nullptr) {
    if (set == nullptr) return 0;
    if (set->col_entry != nullptr && set->col_entry_length > 0) {
      put(set->col_name, strnlen(set->col_name, sizeof set->col_name));
      put("=", 1);
      put(set->col_entry, static_cast<size_t>(set->col_entry_length));
    } else if (set->label != nullptr) {
      put(set->label, static_cast<size_t>(std::max(set->label_length, 0)));
    }
    return 0;
  }
  StoreItem* by_dir = store->by_dir;
  const bool opened = by_dir == nullptr;
  if (opened) {
    char name[24];
    const int32_t length =
        wqTextFormat(name, static_cast<int32_t>(sizeof name), "By.%d", store->by_number);
    if (wqItemStoreOpen(store->root, &by_dir, name, length, nullptr, kStoreKindDirectory,
                        kStoreAccessRead, nullptr) != 0) {
      return 10;
    }
  }
  char name[24];
  const int32_t length =
      wqTextFormat(name, static_cast<int32_t>(sizeof name), "Group%d", store->group_number);
  StoreItem* group = nullptr;
  int32_t status = 0;
  if (wqItemStoreOpen(by_dir, &group, name, length, nullptr, kStoreKindDirectory, kStoreAccessRead,
                      nullptr) != 0) {
    status = 10;
  }
  // A stored text: its length, then its characters (cut to the buffer).
  const auto read_text = [&](const char* item_name) {
    StoreItem* item = nullptr;
    if (wqItemStoreOpen(group, &item, item_name, static_cast<int32_t>(std::strlen(item_name)),
                        nullptr, kStoreKindItem, kStoreAccessRead, nullptr) != 0) {
      return false;
    }
    int32_t n = 0;
    char text[kGroupLabelTextMax];
    if (wqItemStoreRead(item, "i", &n) == 0) {
      n = std::clamp(n, 0, static_cast<int32_t>(sizeof text));
      if (n > 0 && wqItemStoreRead(item, "*c", n, text) == 0) put(text, static_cast<size_t>(n));
    }
    wqItemStoreClose(item, kStoreCloseItem);
    return true;
  };
  if (status == 0 && !read_text("Label") && read_text("ColName")) {
    put("=", 1);
    read_text("ColEntry");
  }
  if (group != nullptr) wqItemStoreClose(group, kStoreCloseItem);
  if (opened) wqItemStoreClose(by_dir, kStoreCloseItem);
  return status;
}

VariableDescriptor* score_group_variable(EngineContext* ctx, ScoreWork* w) {
  ScoreStatementIo* io = w->io;
  ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  if (in == nullptr || ctx->item_set == nullptr) return nullptr;
  const int32_t length = store_read_group_label_length(in);
  if (length <= 0) return nullptr;
  io->group_text =
      static_cast<char*>(engine_alloc(ctx, statement_pool(ctx), length, kAllocZeroedShort));
  std::memset(io->group_text, ' ', static_cast<size_t>(length));
  io->group_length = length;
  auto* d = engine_alloc_record<VariableDescriptor>(ctx, w->pool, kAllocZeroedShort);
  d->type = kVarCharacter;
  d->length = length;
  d->name = "_GROUP_";
  d->name_length = 7;
  return d;
}

void score_by_tree_release(EngineContext* ctx) {
  auto** table = static_cast<ScoreStatementIo**>(ctx->score_statements);
  for (int32_t i = 0; table != nullptr && i < ctx->score_capacity; ++i) {
    if (table[i] != nullptr) release_tree(table[i]);
  }
}
