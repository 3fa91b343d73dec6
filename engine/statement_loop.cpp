// The statement loop (method 4): begins statement processing for the current
// model, seeds the random-number library when a statement needs random
// numbers and the step has no seed yet, counts the posterior samples, and runs
// the post-fit statements by kind name, in fixed order or in order of
// appearance. The host is told where each statement begins and ends, so that
// what it reports and writes is held as that statement's.
#include <cmath>
#include <cstring>

#include "diagplots/fit_plot_handlers.h"
#include "effectplot/effectplot_statement.h"
#include "effectplot/plot_builder.h"
#include "engine/fit_plots.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/methods.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/adjustment.h"
#include "inference/statement_entries.h"
#include "lsmeans/lsmeans_statement.h"
#include "random/statement_seed.h"
#include "scoring/statement_entries.h"
#include "store/item_store_handle.h"
#include "store/members.h"
#include "store/show/show_statement.h"

namespace {

constexpr int32_t kSeedLimit = 2147483647;

int32_t run_handler(EngineContext* ctx, int32_t kind, StatementNode* node) {
  // The plot builders a statement makes draw the fit diagnostics and fit
  // plots through these, which sit above the effect plots.
  plot_builder_bind_drawing(&plot_run_diagnostics, &plot_run_fit_plots, &plot_run_surface);
  switch (kind) {
    case kKindTest:
      return test_run_statement(ctx, node);
    case kKindLsmeans:
    case kKindSlice:
      return lsmeans_run_statement(ctx, node);
    case kKindLsmestimate:
      return lsmestimate_run_statement(ctx, node);
    case kKindScore:
      return score_run_statement(ctx, node);
    case kKindEstimate:
      return estimate_run_statement(ctx, node);
    case kKindEffectplot:
      return effectplot_run_statement(ctx, node);
    case kKindCode:
      return code_run_statement(ctx, node);
    case kKindShow:
      return show_run_statement(ctx, node);
    default:
      return 0;
  }
}

// A statement that asked for memory it could not have and went on without
// it (the host's figure of memory that could not be had grew while it was
// prepared and ran, from failed_before) left its output incomplete: an error
// names it, so that its step fails rather than end as if all were made.
void report_memory_lost(EngineContext* ctx, const StatementNode* node, int64_t failed_before) {
  if (wqMemFailedBytesGet() == failed_before) return;
  wqMessageIssue(kMessageGroupEngine, kMsgStatementOutOfMemory,
                 text_trimmed_length(node->keyword, sizeof node->keyword), node->keyword,
                 node->line);
  raise_worst(ctx, kHostErrorOutOfMemory);
}

// Whether the model in memory is no longer the BY group's own (the SCORE
// pass over a store's groups could not read it again): the statement is not
// run, and a note names it.
bool model_not_own(const EngineContext* ctx, const AnalysisState* as, const StatementNode* node) {
  if (as->model_not_own == 0) return false;
  const ItemStoreHandle* in = ctx->model != nullptr ? ctx->model->in_store : nullptr;
  wqMessageIssue(kMessageGroupEngine, kMsgStatementNotRunModelLost,
                 text_trimmed_length(node->keyword, sizeof node->keyword), node->keyword,
                 node->line, in != nullptr ? in->by_number : 0);
  return true;
}

bool kind_disallowed(const EngineContext* ctx, int32_t kind) {
  return ((static_cast<uint32_t>(ctx->disallowed_kinds) >> kind) & 1u) != 0;
}

void note_disallowed(EngineContext* ctx, const AnalysisState* as) {
  wqMessageIssue(kMessageGroupEngine, kMsgKindNotAllowed, as->stmt_name_len, as->stmt_name);
  raise_worst(ctx, 4);
}

// The output group of each keyword, in the order the names are tried.
struct KindGroup {
  const char* keyword;
  int32_t length;
  int32_t kind;
  const char* group;  // none for SCORE
  int32_t label;
};
constexpr KindGroup kKindGroups[] = {
    {"LSMEANS", 7, kKindLsmeans, "LSMeans", kMsgLabelLsmeans},
    {"SHOW", 4, kKindShow, "Contents", kMsgLabelContents},
    {"SCORE", 5, kKindScore, nullptr, 0},
    {"SLICE", 5, kKindSlice, "Slices", kMsgLabelSlices},
    {"ESTIMATE", 8, kKindEstimate, "Estimates", kMsgLabelEstimates},
    {"TEST", 4, kKindTest, "Tests", kMsgLabelTests},
    {"LSMESTIMATE", 11, kKindLsmestimate, "LSMEstimates", kMsgLabelLsmestimates},
    {"EFFECTPLOT", 10, kKindEffectplot, "EffectPlots", kMsgLabelEffectPlots},
    {"CODE", 4, kKindCode, "Code", kMsgLabelCode},
};

// The integer value of a slot: a list's element count, a number's integer
// part; 0 when absent.
int32_t slot_integer(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  if (s == nullptr || s->present == 0) return 0;
  if (s->kind == kSlotNumber) {
    return missing::is_missing(s->value) || std::fabs(s->value) >= kSeedLimit
               ? 0
               : static_cast<int32_t>(s->value);
  }
  return s->count;
}

bool slot_missing(const StatementNode* node, int32_t k) {
  return missing::has_missing_tag(stmt_slot_value(node, k));
}

// Whether the statement's ADJUST= (in slot adjust_slot) is SIMULATE.
bool adjust_simulates(const StatementNode* node, int16_t adjust_slot) {
  return adjust_read(node, adjust_slot, false).method == Adjustment::Simulate;
}

// The option slot that holds a statement's seed when it needs random numbers,
// or -1 when it needs none.
int32_t seed_slot(const StatementNode* node, int32_t kind) {
  switch (kind) {
    case kKindLsmeans:
    case kKindSlice:
      if (!slot_missing(node, lsmeans_opt::kSeedSlot)) return lsmeans_opt::kSeedSlot;
      return adjust_simulates(node, lsmeans_opt::kAdjustSlot) ? lsmeans_opt::kSimSeedSlot : -1;
    case kKindEstimate:
    case kKindLsmestimate: {
      const bool upper = stmt_bit(node, estimate_opt::kUpper);
      const bool lower = stmt_bit(node, estimate_opt::kLower);
      const int32_t sides = upper && lower ? 0 : (lower ? -1 : (upper ? 1 : 0));
      // A joint test simulates when it has bounds: from a side, from BOUNDS=,
      // or from a sample size given and not exactly 0 (a missing one counts).
      const StatementOptionSlot* nsamp = stmt_slot(node, estimate_opt::kJointNsampSlot);
      const bool sized = nsamp != nullptr && nsamp->present != 0 &&
                         (missing::is_missing(nsamp->value) || nsamp->value != 0.0);
      const bool joint =
          stmt_bit(node, estimate_opt::kJoint) &&
          (sides != 0 || slot_integer(node, estimate_opt::kJointBoundsSlot) != 0 || sized);
      if (!slot_missing(node, estimate_opt::kSeedSlot)) return estimate_opt::kSeedSlot;
      return adjust_simulates(node, estimate_opt::kAdjustSlot) || joint ? estimate_opt::kSimSeedSlot
                                                                        : -1;
    }
    case kKindEffectplot:
      // Jittered observations draw random numbers; SEED= gives the seed.
      return !slot_missing(node, effectplot_opt::kSeedSlot) ||
                     stmt_bit(node, effectplot_opt::kJitter)
                 ? effectplot_opt::kSeedSlot
                 : -1;
    default:
      return -1;
  }
}

// Takes the seed from the first statement whose seed option holds a value;
// else, when some statement needs random numbers, the model's seed.
void seed_prologue(EngineContext* ctx) {
  bool needed = false;
  bool found = false;
  for (StatementNode* node = stmt_list_first(); node != nullptr; node = node->next) {
    const int32_t kind = stmt_classify(ctx, node, 0, nullptr);
    const int32_t slot = seed_slot(node, kind);
    if (slot < 0) continue;
    needed = true;
    const double v = stmt_slot_value(node, slot);
    if (missing::has_missing_tag(v)) continue;
    found = true;
    ctx->seed_in_effect = std::fabs(v) < kSeedLimit ? static_cast<int32_t>(std::trunc(v))
                                                    : (ctx->seed < 0 ? 0 : ctx->seed);
    break;
  }
  if (!found) {
    if (!needed) return;
    ctx->seed_in_effect = ctx->seed < 0 ? 0 : ctx->seed;
  }
  rng_seed_resolve(&ctx->seed_in_effect, 1);
  wqMessageIssue(kMessageGroupEngine, kMsgSeedInEffect, ctx->seed_in_effect);
  ctx->by_group_noted = 1;
  ctx->seed = ctx->seed_in_effect;
}

// Counts the posterior samples: 0, or 3 when none is usable.
int32_t count_samples(EngineContext* ctx, AnalysisState* as) {
  FittedModel* fm = ctx->model;
  as->samples_valid = 0;
  as->samples_total = 0;
  if (fm->sample_fetch == nullptr) return 0;
  int32_t status = 0;
  const int32_t n = as->parm_count;
  double* buffer = nullptr;
  if (n > 0) {
    buffer = static_cast<double*>(
        engine_alloc(ctx, as->pool, static_cast<int64_t>(n) * sizeof(double), kAllocZeroed));
  }
  if (fm->out_store != nullptr) {
    if (store_write_parm_sample(ctx, buffer) != 0) status = 3;
  } else {
    for (int64_t index = 0; fm->sample_fetch(fm->sample_context, index, buffer) != 0; ++index) {
      ++as->samples_total;
      bool complete = true;
      for (int32_t i = 0; i < n; ++i) {
        if (std::isnan(buffer[i])) {
          complete = false;
          break;
        }
      }
      if (complete) ++as->samples_valid;
    }
  }
  if (buffer != nullptr) pool_free(as->pool, buffer);
  if (as->samples_valid == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgNoCompleteSample);
    ctx->by_group_noted = 1;
    status = 3;
  }
  return status;
}

int32_t run_in_order(EngineContext* ctx, AnalysisState* as) {
  std::memset(as->stmt_count, 0, sizeof(as->stmt_count));
  uint8_t once1 = 0;
  uint8_t once2 = 0;
  uint8_t once3 = 0;
  int32_t status = 0;
  for (StatementNode* node = stmt_list_first(); node != nullptr; node = node->next) {
    uint8_t* kind_off = nullptr;
    const int32_t kind = stmt_classify(ctx, node, 1, &kind_off);
    if (kind == kKindNone) continue;
    if (kind_disallowed(ctx, kind)) {
      note_disallowed(ctx, as);
      continue;
    }
    if (stmt_check(ctx, node, kind, &once1, &once2, &once3) != 0) continue;
    if (model_not_own(ctx, as, node)) continue;
    const int64_t failed_before = wqMemFailedBytesGet();
    wqStatementMark(node, svc::kStatementMarkBegins);
    status = stmt_prepare_kind(ctx, kind);
    if (status == 0) status = run_handler(ctx, kind, node);
    report_memory_lost(ctx, node, failed_before);
    wqStatementMark(node, svc::kStatementMarkEnds);
    if (status == kStatusKindOff && kind_off != nullptr) *kind_off = 1;
  }
  return status;
}

constexpr const char* kFixedOrder[] = {"SHOW",     "TEST",  "LSMEANS",    "SLICE", "LSMESTIMATE",
                                       "ESTIMATE", "SCORE", "EFFECTPLOT", "CODE"};

}  // namespace

int32_t stmt_run_kind(EngineContext* ctx, AnalysisState* as, const char* kind_name) {
  if (as->stmt_name != nullptr) std::memset(as->stmt_name, ' ', kStmtNameSize);
  as->stmt_name_len = 0;
  const auto f = kind_name != nullptr ? static_cast<int32_t>(std::strlen(kind_name)) : 0;
  const KindGroup* g = nullptr;
  int32_t compared = 0;
  for (const KindGroup& candidate : kKindGroups) {
    compared = f < candidate.length ? f : candidate.length;
    if (wqTextCompare(candidate.keyword, kind_name, compared) == 0) {
      g = &candidate;
      break;
    }
  }
  if (g == nullptr) return 9;
  const int32_t wanted = g->kind;
  as->stmt_name_len = compared;
  if (as->stmt_name != nullptr && compared > 0) {
    std::memcpy(as->stmt_name, kind_name, static_cast<size_t>(compared));
  }
  int32_t& count = as->stmt_count[kStmtCountIndex[wanted]];
  count = 0;
  uint8_t once1 = 0;
  uint8_t once2 = 0;
  uint8_t once3 = 0;
  OutputObject* group = nullptr;
  bool group_open = false;
  int32_t status = 0;
  for (StatementNode* node = stmt_list_first(); node != nullptr; node = node->next) {
    if (stmt_classify(ctx, node, 0, nullptr) != wanted) continue;
    if (kind_disallowed(ctx, wanted)) {
      note_disallowed(ctx, as);
      continue;
    }
    if (stmt_check(ctx, node, wanted, &once1, &once2, &once3) != 0) continue;
    if (model_not_own(ctx, as, node)) continue;
    ++count;
    const int64_t failed_before = wqMemFailedBytesGet();
    wqStatementMark(node, svc::kStatementMarkBegins);
    status = stmt_prepare_kind(ctx, wanted);
    if (status == 0) {
      if (!group_open && g->group != nullptr && as->out_table != nullptr) {
        outtab_group_begin(as->out_table, &group, g->group, g->label);
        group_open = true;
      }
      status = run_handler(ctx, wanted, node);
    }
    report_memory_lost(ctx, node, failed_before);
    wqStatementMark(node, svc::kStatementMarkEnds);
    if (status == kStatusKindOff) {
      as->kind_off[kKindOffIndex[wanted]] = 1;
      break;
    }
  }
  if (group_open) outtab_group_end(as->out_table, group);
  return status;
}

int32_t engine_run_statements(EngineContext* ctx, const char* kind_name) {
  FittedModel* fm = ctx->model;
  if (fm == nullptr || fm->design == nullptr) return 7;
  int32_t status = stmt_processing_begin(ctx, 0);
  AnalysisState* as = ctx->analysis;
  if (status == 0) {
    if (ctx->seed_in_effect > 0) {
      if (ctx->seed == 0) ctx->seed = ctx->seed_in_effect;
    } else {
      seed_prologue(ctx);
    }
    status = count_samples(ctx, as);
  }
  // The procedure's own fit diagnostics and fit plots come before the
  // output of its statements.
  if (status == 0 && kind_name == nullptr) fit_plots_draw(ctx);
  if (status == 0) {
    if (kind_name != nullptr) {
      status = stmt_run_kind(ctx, as, kind_name);
    } else if (ctx->fixed_statement_order != 0) {
      status = 0;
      for (const char* name : kFixedOrder) {
        const int32_t s = stmt_run_kind(ctx, as, name);
        if (s > status) status = s;
      }
    } else {
      status = run_in_order(ctx, as);
    }
  }
  if (as != nullptr && as->kinds_note_given != 0) raise_worst(ctx, 4);
  if (kind_name == nullptr) stmt_processing_end(ctx);
  if (fm->out_store != nullptr && fm->out_store->worst_status == kHostErrorStoreOrOption) {
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  return status;
}
