/*
 * Runs one LSMEANS or SLICE statement from its parsed node to its tables. lsmeans_run_statement
 * creates the work record, and run_statement settles the effects, the plot names, the slice
 * entries and then the options, because each step reads what the earlier ones left in the record.
 * It then sizes the shared arrays and loops over the effects: lsmeans_effect_rows builds the
 * coefficient rows and their estimability flags, and lsmeans_compute turns them into estimates,
 * tables, tests and differences, while a slice hands its rows to lsmeans_slices_run. The table
 * columns are bound to addresses in the inference record, so a row is written by filling that
 * record and then emitting.
 */
#include "lsmeans/lsmeans_statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "design/constructed.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/effect_relations.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_options.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_preconditions.h"
#include "inference/estimate_statement.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/lrows.h"
#include "inference/result_scales.h"
#include "lsmeans/anom_weights.h"
#include "lsmeans/coef_table.h"
#include "lsmeans/condition_columns.h"
#include "lsmeans/diffs.h"
#include "lsmeans/family_covariance.h"
#include "lsmeans/lines_table.h"
#include "lsmeans/lsm_plots.h"
#include "lsmeans/lsm_rows.h"
#include "lsmeans/lsmeans_samples.h"
#include "lsmeans/slices.h"
#include "lsmeans/tests_equality.h"
#include "numeric/kernel_builds.h"
#include "numeric/links.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kPoolStatement = 0x5006;
constexpr int32_t kErrorDfInfo = 4;

// Links whose differences give odds ratios: logit, cumulative logit and the
// generalized logit's link (the log link whose inverse alone the engine uses).
constexpr int32_t kOddsRatioLinks[] = {static_cast<int32_t>(kLinkLogit),
                                       static_cast<int32_t>(kLinkCumulativeLogit),
                                       static_cast<int32_t>(kLinkLogInverseOnly)};

// Goes with a message the caller has just issued: it marks the BY group as noted and hands 4 to
// raise_worst. Plain notes set by_group_noted themselves and leave the worst status alone.
void warn(EngineContext* ctx) {
  ctx->by_group_noted = 1;
  raise_worst(ctx, 4);
}

int32_t keyword_length(const AnalysisState* as) { return as->stmt_name_len; }

const char* keyword_word(const EstimateWork* w) { return w->is_slice != 0 ? "SLICE" : "LSMEANS"; }

// The name must not be null and must end in a zero byte, because strlen reads it before the
// trimming. The result serves as a message length and, through max_effect_name, as a column width.
int32_t name_length(const char* name) {
  return text_trimmed_length(name, static_cast<int32_t>(std::strlen(name)));
}

// An effect that can carry LS-means.
bool effect_qualifies(const ModelDescription* md, int32_t e) {
  const ModelEffect& effect = md->effects[e];
  // With constructed members the answer rests on effect_lsmeans_unsupported alone, and the member
  // and level counts tested below are not looked at. Without them one continuous member is enough
  // to rule the effect out.
  if (effect.constructed_count > 0) return effect_lsmeans_unsupported(md, e) == 0;
  return effect.cont_member_count == 0 && effect.class_count > 0 && effect.level_count > 0;
}

// The effects of the statement: 0, or 11. A listed name the model does not
// have is an error: every such name is named, and the statement ends before
// any table, as the other statements do.
int32_t resolve_effects(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  int32_t count = 0;
  EffectSpec* const* specs = stmt_slot_effect_specs(work->stmt, lsmeans_opt::kEffectsSlot, &count);
  // Either path below may fill the list: the listed names, where a repeated name is appended
  // again, or the whole model. With 3 names listed and 5 model effects it holds 5; with 7 names
  // listed it holds 7.
  work->effect_list =
      engine_pool_array<int32_t>(ctx, work->pool, std::max(count, md->effect_count));
  const auto append = [&](int32_t e) {
    work->effect_list[work->n_effects++] = e;
    // The largest column count is kept because make_work_arrays sizes row_nonest by it, and that
    // one array serves each effect of the statement in turn.
    work->max_effect_levels = std::max(work->max_effect_levels, md->effects[e].column_count);
  };
  const char* word = keyword_word(work);
  bool unknown = false;
  // The model effect of listed name k; -1 after 505/74 when there is none.
  const auto find = [&](int32_t k) {
    int32_t e = -1;
    int32_t run = 0;
    // A nonzero return means the name was found and e holds the model effect. Otherwise the name
    // is reported and unknown is set, so callers can go on to the next name and still end the
    // statement.
    if (effect_find_by_spec(specs[k], md, as->effect_groups, &e, &run) != 0) return e;
    const int32_t len = specs[k]->name_length > 0 ? specs[k]->name_length : 0;
    wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModel, len, specs[k]->name, word);
    ctx->by_group_noted = 1;
    unknown = true;
    return -1;
  };
  if (work->is_slice != 0) {
    if (count == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgEffectNotInModel, 0, "", word);
      ctx->by_group_noted = 1;
      return 11;
    }
    // The statement slices its first effect; a later name it does not know
    // is an error all the same.
    const int32_t e = find(0);
    // Called for its message alone: the returned index is dropped, but an unknown later name still
    // sets unknown and so ends the statement.
    for (int32_t k = 1; k < count; ++k) find(k);
    // This test also covers e being -1 for an unknown first name, so the index into effects just
    // below depends on it coming first.
    if (unknown) return 11;
    const ModelEffect& effect = md->effects[e];
    // A plain effect needs two classification members to be sliced, one more than effect_qualifies
    // asks: A*B passes and A alone is refused. An effect with constructed members is judged as it
    // is for LSMEANS.
    const bool ok =
        effect.constructed_count > 0
            ? effect_lsmeans_unsupported(md, e) == 0
            : effect.cont_member_count == 0 && effect.class_count >= 2 && effect.level_count > 0;
    if (!ok) {
      const int32_t len = specs[0]->name_length > 0 ? specs[0]->name_length : 0;
      wqMessageIssue(kMessageGroupEngine, kMsgNotLsmEffect, len, specs[0]->name, word, word);
      warn(ctx);
      return 11;
    }
    append(e);
    return 0;
  }
  if (count > 0) {
    for (int32_t k = 0; k < count; ++k) {
      const int32_t e = find(k);
      if (e < 0) continue;
      if (!effect_qualifies(md, e)) {
        const char* name = md->effects[e].name;
        wqMessageIssue(kMessageGroupEngine, kMsgNotLsmEffect, name_length(name), name, word, word);
        warn(ctx);
        // A known effect that cannot carry LS-means costs a warning and is dropped, while the
        // remaining names are still processed. An unknown name differs: it ends the statement
        // after the loop.
        continue;
      }
      append(e);
    }
    // Listing A and a continuous x leaves one effect and returns 0. Listing A and a name the model
    // lacks returns 11 although A was appended, and a list whose names were all dropped returns 11
    // as well.
    return work->n_effects > 0 && !unknown ? 0 : 11;
  }
  // With no names listed, the qualifying effects are taken in model order. Those that do not
  // qualify are passed over without a message, since nobody asked for them by name.
  for (int32_t e = 0; e < md->effect_count; ++e) {
    if (effect_qualifies(md, e)) append(e);
  }
  if (work->n_effects == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgNoEffectQualifies);
    ctx->by_group_noted = 1;
    return 11;
  }
  return 0;
}

// A data set's name as the margins messages take it: the name and an
// (empty) second name part, each with its length.
struct SetName {
  int32_t length;
  const char* text;
};
// A data set without a name gives length 0 and an empty text rather than null, so the message
// calls below can pass both parts without a test.
SetName set_name(const HostDataSet* ds) {
  const char* name = dataset_name_ref(ds);
  return name != nullptr ? SetName{static_cast<int32_t>(std::strlen(name)), name} : SetName{0, ""};
}

}  // namespace

// The margins data set against the model's: 0 or 11.
int32_t lsm_resolve_margins(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const StatementNode* node = work->stmt;
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  // The model's own data set is reached through model, design and source, and own is null when a
  // link of that chain is missing. It is the set the margins are compared with and the default
  // when none is given.
  HostDataSet* own =
      design != nullptr && design->source != nullptr ? design->source->data_set : nullptr;
  HostDataSet* given = stmt_slot_data_set(node, lsmeans_opt::kOmDataSlot);
  if (own == nullptr && given == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgNoMarginsData, keyword_length(as), as->stmt_name);
    ctx->by_group_noted = 1;
    return 11;
  }
  // The data set of the statement is taken up under the OM bit alone. With BYLEVEL and no OM,
  // margins_data stays null here and falls back to the model's own set below.
  if (stmt_bit(node, lsmeans_opt::kOm)) {
    work->obs_margins = 1;
    work->margins_data = given;
  }
  if (stmt_bit(node, lsmeans_opt::kByLevel)) work->by_level = 1;
  if (work->margins_data == nullptr) work->margins_data = own;
  HostDataSet* m = work->margins_data;
  if (m != own) {
    auto* link = static_cast<DataReaderLink*>(ctx->reader_links);
    // Each statement opens its own handle: the same set is found by its name.
    const char* name = dataset_name_ref(m);
    // Pointer equality is tried first, then equality of the names. Two sets without names match
    // only when they are the same object.
    const auto same = [&](const HostDataSet* d) {
      const char* other = dataset_name_ref(d);
      return d == m || (name != nullptr && other != nullptr && std::strcmp(name, other) == 0);
    };
    while (link != nullptr && !same(link->data_set)) link = link->next;
    if (link != nullptr) {
      if (link->code == kDataSetMissesVariable) {
        // Refused before: refused again, with the same message.
        wqMessageIssue(kMessageGroupEngine, kMsgOmDataMisfit, set_name(m).length, set_name(m).text,
                       0, "", set_name(own).length, set_name(own).text, 0, "", keyword_length(as),
                       as->stmt_name);
        warn(ctx);
        return 11;
      }
      // Other positive codes left by an earlier statement refuse the set without a message. A code
      // of 0 falls through and the set is used.
      if (link->code > 0) return 11;
    } else {
      // The link comes from the engine's pool and not from the statement's, because it is put on
      // ctx->reader_links, where later statements search for it.
      link = static_cast<DataReaderLink*>(
          engine_alloc(ctx, ctx->engine_pool, sizeof(DataReaderLink), kAllocZeroedShort));
      link->data_set = m;
      // Without a model data set there is nothing to compare, so the presence of BY variables
      // decides: 2 when there are some and 0 when there are none.
      link->code = own != nullptr ? wqDataSetCompare(own, m) : (ctx->by_var_count > 0 ? 2 : 0);
      // Codes above 2 mean the set does not fit either.
      if (link->code > kDataSetOther) link->code = kDataSetMissesVariable;
      // The link is put on the list before its code is acted on. A set refused just below is
      // therefore remembered, and the next statement that names it gets the refusal without a new
      // comparison.
      auto** head = reinterpret_cast<DataReaderLink**>(&ctx->reader_links);
      link->next = *head;
      *head = link;
      if (link->code == kDataSetMissesVariable) {
        wqMessageIssue(kMessageGroupEngine, kMsgOmDataMisfit, set_name(m).length, set_name(m).text,
                       0, "", set_name(own).length, set_name(own).text, 0, "", keyword_length(as),
                       as->stmt_name);
        warn(ctx);
        return 11;
      }
      if (link->code == kDataSetOther) {
        if (own != nullptr) {
          wqMessageIssue(kMessageGroupEngine, kMsgOmDataOther, set_name(m).length, set_name(m).text,
                         0, "", set_name(own).length, set_name(own).text, 0, "");
        } else {
          const char* proc = ctx->caller != nullptr ? ctx->caller->procedure_name : "";
          const int32_t plen = ctx->caller != nullptr ? ctx->caller->procedure_name_length : 0;
          wqMessageIssue(kMessageGroupEngine, kMsgOmDataNoModelData, set_name(m).length,
                         set_name(m).text, 0, "", keyword_length(as), as->stmt_name, plen, proc);
        }
        ctx->by_group_noted = 1;
        // Back at 0, the code lets this statement go on with the set, and a later statement that
        // finds the link uses the set without repeating the note.
        link->code = 0;
      }
    }
  }
  // BYLEVEL without OM reaches this line too, so from here on both count as observed margins.
  work->obs_margins = 1;
  // The field is blanked first because it carries no terminator: lsm_margins_texts later finds the
  // end of the library name by trimming blanks over 8 characters.
  std::memset(work->margins_libref, ' ', sizeof work->margins_libref);
  wqDataSetAttr(m, kAttrLibraryName, work->margins_libref);
  DataSetMemberName member{};
  wqDataSetAttr(m, kAttrMemberNameCounted, &member);
  // The counted length is held to 0 through 32 before it is used as an allocation size and as a
  // copy length.
  work->margins_member_len = std::clamp<int16_t>(member.length, 0, 32);
  work->margins_member = engine_pool_array<char>(ctx, work->pool, work->margins_member_len + 1);
  std::memcpy(work->margins_member, member.text, static_cast<size_t>(work->margins_member_len));
  return 0;
}

namespace {

// The AT names that are no variable of the model: an error names each, as
// an effect the model does not have is; true when there was one.
bool at_names_unknown(EngineContext* ctx, const StatementOptionSlot* names) {
  const AnalysisState* as = ctx->analysis;
  // An AT option without a name list has nothing to check and counts as having no unknown name, so
  // the caller goes on to its own handling of an empty list.
  if (names == nullptr || names->present == 0 || names->list == nullptr) return false;
  const auto* list = static_cast<const ParsedNameList*>(names->list);
  bool unknown = false;
  for (int32_t k = 0; k < wqTextListCount(names->list); ++k) {
    const char* text = nullptr;
    int32_t len = 0;
    option_string_at(list, k, &text, &len);
    if (design_has_variable(as->model_description, len, text)) continue;
    wqMessageIssue(kMessageGroupEngine, kMsgAtNotInModel, len, text, keyword_length(as),
                   as->stmt_name);
    ctx->by_group_noted = 1;
    unknown = true;
  }
  return unknown;
}

}  // namespace

// AT values: 0 or 11.
int32_t lsm_resolve_at(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const StatementNode* node = work->stmt;
  const ModelDescription* md = as->model_description;
  // This comes before the tests that make AT ignored, so an unknown name ends the statement even
  // under BYLEVEL or in a model without continuous variables.
  if (at_names_unknown(ctx, stmt_slot(node, lsmeans_opt::kAtNameSlot))) return 11;
  // Being ignored is recorded and not returned at once, because the name and value counts are
  // still compared below: a mismatch is an error even for an AT option that would have had no
  // effect.
  bool ignored = false;
  if (work->by_level != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgAtByLevel);
    warn(ctx);
    ignored = true;
  } else if (md->cont_var_count == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgAtNotContinuous);
    warn(ctx);
    ignored = true;
  }
  const StatementOptionSlot* names = stmt_slot(node, lsmeans_opt::kAtNameSlot);
  const int32_t n_names = names != nullptr && names->present != 0 && names->list != nullptr
                              ? wqTextListCount(names->list)
                              : 0;
  const int32_t n_values = stmt_slot_count(node, lsmeans_opt::kAtValueSlot);
  // Values are paired with names by position, so the counts must agree. Two names with one value
  // give the message with 2 and 1, hand 3000 to raise_worst and end the statement.
  if (n_names != n_values) {
    wqMessageIssue(kMessageGroupEngine, kMsgAtCount, n_names, n_values);
    ctx->by_group_noted = 1;
    raise_worst(ctx, 3000);
    return 11;
  }
  if (ignored) return 0;
  // The counts are equal here, so no names also means no values. AT is then active with n_at at 0,
  // and no variable is given a value of its own.
  if (n_names == 0) {
    work->at_active = 1;
    return 0;
  }
  const auto* values = static_cast<const double*>(stmt_slot(node, lsmeans_opt::kAtValueSlot)->list);
  // Both arrays have room for each listed name, but n_at counts the entries in use, so readers
  // must stop at n_at and not at the length of the list.
  work->at_vars = engine_pool_array<int32_t>(ctx, work->pool, n_names);
  work->at_values = engine_pool_array<double>(ctx, work->pool, n_names);
  bool all_found = true;
  bool failed = false;
  for (int32_t k = 0; k < n_names; ++k) {
    const char* text = nullptr;
    int32_t len = 0;
    option_string_at(static_cast<const ParsedNameList*>(names->list), k, &text, &len);
    int32_t index = 0;
    // The sign of the result tells three cases apart: negative for a name not found, 0 for a
    // variable that is not continuous, and positive for the number stored in at_vars.
    const int32_t number = design_find_variable(md, len, text, &index);
    if (number < 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgAtUnknown, len, text, keyword_length(as),
                     as->stmt_name);
      warn(ctx);
      failed = true;
      all_found = false;
    } else if (number == 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgAtNotContinuous);
      warn(ctx);
      all_found = false;
    } else {
      work->at_vars[work->n_at] = number;
      // The value is picked by list position k while the slot is n_at. For a classification
      // variable followed by x with values 1 and 2, slot 0 holds x with the value 2.
      work->at_values[work->n_at] = values[k];
      ++work->n_at;
    }
  }
  // One name that is not continuous keeps AT inactive for the whole statement, though the function
  // returns 0 and the statement goes on. A name that was not found returns 11 instead.
  if (all_found) work->at_active = 1;
  return failed ? 11 : 0;
}

// Builds the texts that describe the margins. It reads margins_libref and margins_member, so
// lsm_resolve_margins must have run before it whenever OM or BYLEVEL is given; without either
// option it creates nothing.
void lsm_margins_texts(EngineContext* ctx, EstimateWork* work) {
  HostPool* pool = work->pool;
  if (work->obs_margins != 0 || work->by_level != 0) {
    const int32_t lib = text_trimmed_length(work->margins_libref, 8);
    // The size counts the trimmed library name, the dot, the member name and the closing zero.
    // WORK and OBS give 4 + 2 + 3 = 9 bytes, which hold "WORK.OBS" and its terminator.
    const int32_t size = lib + 2 + work->margins_member_len;
    work->margins_name = engine_pool_array<char>(ctx, pool, size);
    std::memset(work->margins_name, ' ', static_cast<size_t>(size - 1));
    std::memcpy(work->margins_name, work->margins_libref, static_cast<size_t>(lib));
    work->margins_name[lib] = '.';
    std::memcpy(work->margins_name + lib + 1, work->margins_member,
                static_cast<size_t>(work->margins_member_len));
    work->margins_name[size - 1] = '\0';
  }
  if (work->by_level != 0) {
    const char* text = nullptr;
    int32_t len = 0;
    // When the message text cannot be fetched, the length falls to 0 and by_level_text becomes an
    // empty string, not null.
    if (wqMessageTextGet(kMessageGroupEngine, kMsgByLevelText, &text, &len) != 0 ||
        text == nullptr) {
      len = 0;
    }
    work->by_level_text = engine_pool_array<char>(ctx, pool, len + 1);
    if (len > 0) std::memcpy(work->by_level_text, text, static_cast<size_t>(len));
    work->by_level_text[len] = '\0';
  }
}

namespace {

// The STEPDOWN(...) options of LSMEANS and SLICE.
constexpr StepdownOptionNames kLsmeansStepdown{lsmeans_opt::kStepdownLogical,
                                               lsmeans_opt::kStepdownReport,
                                               lsmeans_opt::kStepdownFlag2,
                                               false,
                                               {},
                                               lsmeans_opt::kStepdownLogicalSlot,
                                               lsmeans_opt::kStepdownInt2Slot,
                                               true};

constexpr SimulateOptionNames kLsmeansSimulate{true,
                                               lsmeans_opt::kSimulate,
                                               lsmeans_opt::kSimThreads,
                                               lsmeans_opt::kSimNoThreads,
                                               lsmeans_opt::kSimAccSlot,
                                               lsmeans_opt::kSimEpsSlot,
                                               lsmeans_opt::kSimIntSlot,
                                               lsmeans_opt::kSimNsampSlot,
                                               true};

// What the statement asks of ADJUST= and STEPDOWN.
struct AdjustAsk {
  // The request as adjust_read returned it, kept until difference_family needs its word and
  // resolve_differences its method.
  AdjustRequest adjust;
  bool stepdown_asked = false;
  // Set when the degrees-of-freedom rule refused the step-down. It makes difference_family ignore
  // DIFF= and choose the family from the adjustment alone.
  bool stepdown_rejected = false;
};

// Differences, asked or implied by ADJUST=, and the step-down, which a
// missing ADJDFE=ROW under the analysis's own denominator degrees of freedom
// refuses (a method without a step-down form is settled once the family is
// known: settle_stepdown_method). ADJUST=T and NONE give the
// differences their own tests: nothing is adjusted or stepped down, and the
// Diffs table says "None".
AdjustAsk read_differences_and_stepdown(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const StatementNode* node = work->stmt;
  AdjustAsk ask;
  ask.stepdown_asked = stmt_bit(node, lsmeans_opt::kStepdown);
  ask.adjust = adjust_read(node, lsmeans_opt::kAdjustSlot, ask.stepdown_asked);
  const bool none = ask.adjust.method == Adjustment::None;
  if (ask.adjust.given) {
    // ADJUST= implies the differences even without DIFF. ADJUST=T or NONE also lands here, with
    // adjusted at 0 and none_named at 1, so the pairs are formed but no comparison request is
    // read.
    work->diffs = 1;
    work->adjusted = none ? 0 : 1;
    work->none_named = none ? 1 : 0;
  } else {
    work->diffs = stmt_bit(node, lsmeans_opt::kDiff) ? 1 : 0;
  }
  if (ask.stepdown_asked && !none) {
    work->stepdown = 1;
    // A step-down is accepted when the method lies below kDdfFromDfData or ADJDFE=ROW is given. It
    // then forces the differences and the adjustment on, so STEPDOWN alone is enough to get
    // adjusted differences.
    if (as->ddf_method < kDdfFromDfData || stmt_bit(node, lsmeans_opt::kAdjdfeRow)) {
      work->stepdown = work->diffs = work->adjusted = 1;
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgStepdownDdf);
      warn(ctx);
      // The refusal takes the adjustment away together with the step-down but leaves diffs as
      // ADJUST= or DIFF set it. A statement with STEPDOWN alone is therefore left without
      // differences.
      work->stepdown = work->adjusted = 0;
      ask.stepdown_rejected = true;
    }
  }
  return ask;
}

// The joint test: SLICE tests unless NOJOINT, LSMEANS when JOINT asks.
void read_joint_test(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  const bool joint_asked = stmt_bit(node, lsmeans_opt::kJoint);
  work->joint_test = work->is_slice != 0 ? !stmt_bit(node, lsmeans_opt::kNoJoint) : joint_asked;
  // The pairwise form needs JOINT itself: a SLICE statement that is tested by default, without the
  // word, keeps test_flag at 0.
  work->test_flag =
      work->joint_test != 0 && joint_asked && stmt_bit(node, lsmeans_opt::kJointPairwise) ? 1 : 0;
  // An asymptotic analysis takes the chi-square form whatever the statement says. Otherwise the
  // CHISQ option decides, and without a joint test the flag stays 0.
  work->chisq = work->joint_test == 0
                    ? 0
                    : (ctx->asymptotic != 0 ? 1 : stmt_bit(node, lsmeans_opt::kJointChisq));
  work->category_mode = 2;
}

// Posterior samples are summarised: neither adjusted nor jointly tested.
void drop_what_samples_refuse(EngineContext* ctx, EstimateWork* work) {
  if (work->bayes == 0) return;
  if (work->adjusted != 0 || work->none_named != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgAdjustWithSamples);
    ctx->by_group_noted = 1;
    // Clearing none_named as well makes the later steps see a statement that named no adjustment.
    // The differences themselves stay on and are summarised over the samples.
    work->adjusted = work->stepdown = work->none_named = 0;
  }
  if (work->joint_test != 0) {
    // The message is given when JOINT was written out. The test a SLICE has by default is dropped
    // silently, since the statement did not ask for it.
    if (stmt_bit(work->stmt, lsmeans_opt::kJoint)) {
      wqMessageIssue(kMessageGroupEngine, kMsgJointWithSamples, "JOINT", keyword_word(work));
      ctx->by_group_noted = 1;
    }
    work->joint_test = 0;
  }
}

// The table of the means, and without it no covariance or correlation.
void read_means_table(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  if (work->is_slice == 0 && ctx->lsmeans_test_default == 0) {
    // MEANS outranks NOMEANS when both are given. With neither, an LSMEANS statement under this
    // default shows its means.
    work->means_off =
        stmt_bit(node, lsmeans_opt::kMeans) ? 0 : (stmt_bit(node, lsmeans_opt::kNoMeans) ? 1 : 0);
  } else {
    work->means_off = stmt_bit(node, lsmeans_opt::kMeans) ? 0 : 1;
    // With neither the means nor a joint test there would be nothing to show, so the differences
    // are turned on. A plain SLICE over samples takes this path: its joint test was dropped just
    // before, so this routine must run after drop_what_samples_refuse.
    if (work->means_off != 0 && work->joint_test == 0) work->diffs = 1;
  }
  // Covariances and correlations are columns of the means table, so without that table they are
  // switched off, each with its own note.
  if (work->means_off == 0) return;
  if (work->show_cov != 0) {
    work->show_cov = 0;
    wqMessageIssue(kMessageGroupEngine, kMsgCovDropped);
    ctx->by_group_noted = 1;
  }
  if (work->show_corr != 0) {
    work->show_corr = 0;
    wqMessageIssue(kMessageGroupEngine, kMsgCorrDropped);
    ctx->by_group_noted = 1;
  }
}

// The warning that the adjustment replaces the family of differences the
// statement asked for (its DIFF= word).
void warn_family_replaced(EngineContext* ctx, int32_t number, int32_t asked) {
  wqMessageIssue(kMessageGroupEngine, number, diff_type_word(asked));
  warn(ctx);
}

// The family of differences: DIFF= as given, set right where the adjustment
// names another family (Nelson: ANOM; Tukey: all pairs; Dunnett: a control);
// DEFAULT names none: it is the own method of whichever family DIFF= gives.
int32_t difference_family(EngineContext* ctx, const StatementNode* node, const AdjustAsk& ask,
                          int32_t c, bool* has_type) {
  int32_t given_type = 0;
  *has_type = stmt_slot_first_int(node, lsmeans_opt::kDiffTypeSlot, &given_type);
  // After a refused step-down the DIFF= type is not consulted and no replacement warning is given:
  // Nelson takes ANOM, Dunnett takes CONTROL and the rest take all pairs. has_type still reports
  // whether DIFF= gave a type.
  if (ask.stepdown_rejected) {
    return c == kAdjustNelson
               ? lsmeans_opt::kDiffAnom
               : (c == kAdjustDunnett ? lsmeans_opt::kDiffControl : lsmeans_opt::kDiffAll);
  }
  if (!*has_type) {
    // DIFF alone asks for every pair, which Nelson's and Dunnett's
    // adjustments do not fit: the family they take is said as for DIFF=ALL.
    // Without DIFF the adjustment names the family.
    const bool pairs_asked = stmt_bit(node, lsmeans_opt::kDiff);
    if (c == kAdjustDunnett) {
      if (pairs_asked) warn_family_replaced(ctx, kMsgTypeControl, lsmeans_opt::kDiffAll);
      return lsmeans_opt::kDiffControl;
    }
    if (c == kAdjustNelson) {
      if (pairs_asked) warn_family_replaced(ctx, kMsgTypeAnom, lsmeans_opt::kDiffAll);
      return lsmeans_opt::kDiffAnom;
    }
    return lsmeans_opt::kDiffAll;
  }
  int32_t type = given_type;
  // The given family yields to the adjustment, with a warning that shows the family as it was
  // asked. DIFF=CONTROL with ADJUST=NELSON becomes ANOM, and with ADJUST=TUKEY it becomes all
  // pairs.
  if (c == kAdjustNelson && type != lsmeans_opt::kDiffAnom) {
    warn_family_replaced(ctx, kMsgTypeAnom, type);
    type = lsmeans_opt::kDiffAnom;
  } else if (c == kAdjustTukey && type != lsmeans_opt::kDiffAll) {
    // TUKEY names all pairs; DEFAULT takes the family DIFF= gives.
    warn_family_replaced(ctx, kMsgTypeAllPairs, type);
    type = lsmeans_opt::kDiffAll;
  }
  // Only all pairs and ANOM are replaced here, so a one-sided control type given with
  // ADJUST=DUNNETT passes through unchanged.
  if (c == kAdjustDunnett && (type == lsmeans_opt::kDiffAll || type == lsmeans_opt::kDiffAnom)) {
    warn_family_replaced(ctx, kMsgTypeControl, type);
    type = lsmeans_opt::kDiffControl;
  }
  return type;
}

// Lines need all pairwise differences and no samples; refused, the LINES
// and LINESTABLE bits are cleared for the plots that read them.
void resolve_lines_of_differences(EngineContext* ctx, EstimateWork* work, int32_t type) {
  StatementNode* node = work->stmt;
  if (type == lsmeans_opt::kDiffAll && work->bayes == 0) {
    work->lines = 1;
    return;
  }
  // The samples are given as the reason when the family was right. With another family that is the
  // reason named, even if samples are in use too.
  wqMessageIssue(type == lsmeans_opt::kDiffAll ? kMessageGroupEngine : kMessageGroupDesign,
                 type == lsmeans_opt::kDiffAll ? kMsgSamplesLines : kMsgLinesNotAllPairs);
  ctx->by_group_noted = 1;
  work->lines = 0;
  // This changes the parsed statement itself. resolve_options tests the LINESTABLE bit after this
  // routine, so clearing it also keeps resolve_lines_table from turning the lines back on.
  node->option_bits[lsmeans_opt::kLines.byte] &= static_cast<uint8_t>(~lsmeans_opt::kLines.mask());
  node->option_bits[lsmeans_opt::kLinesTable.byte] &=
      static_cast<uint8_t>(~lsmeans_opt::kLinesTable.mask());
}

// The difference family and the adjustment, or the lines without
// differences.
void resolve_differences(EngineContext* ctx, EstimateWork* work, const AdjustAsk& ask) {
  const StatementNode* node = work->stmt;
  const bool lines_asked =
      stmt_bit(node, lsmeans_opt::kLines) || stmt_bit(node, lsmeans_opt::kLinesTable);
  if (work->diffs == 0) {
    if (!lines_asked) return;
    if (work->bayes != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgSamplesLines);
      ctx->by_group_noted = 1;
    } else {
      // The lines need all pairs computed although no differences were asked for. diffs stays 0,
      // and lsmeans_compute runs the differences because lines is set.
      work->lines = 1;
      work->diff_type = lsmeans_opt::kDiffAll;
    }
    return;
  }
  // A step-down without ADJUST= is Bonferroni's.
  const int32_t c = ask.adjust.word;
  bool has_type = false;
  const int32_t type = difference_family(ctx, node, ask, c, &has_type);
  work->diff_type = type;
  const bool tested = ask.stepdown_rejected || has_type;
  // Over samples, an ANOM family named by DIFF= drops the differences with a note. The return
  // comes before adjust_code and anom are set, so the later steps see no analysis of means.
  if (work->bayes != 0 && tested && type == lsmeans_opt::kDiffAnom) {
    wqMessageIssue(kMessageGroupEngine, kMsgSamplesAnom, type);
    ctx->by_group_noted = 1;
    work->diffs = 0;
    return;
  }
  // Nelson and Dunnett are families, not adjustments of their own.
  work->adjust_code = ask.adjust.method;
  work->anom = type == lsmeans_opt::kDiffAnom ? 1 : 0;
  if (lines_asked) resolve_lines_of_differences(ctx, work, type);
}

// A step-down of a method that has none: Nelson's analysis of means
// (NELSON, or DEFAULT with DIFF=ANOM) warns, Scheffe's notes; either keeps
// its single-step adjusted p-values and limits, titled as single-step.
void settle_stepdown_method(EngineContext* ctx, EstimateWork* work) {
  // Must follow resolve_differences, which sets the adjust_code and diff_type read here. Nothing
  // is done when the step-down was refused earlier or nothing is adjusted.
  if (work->stepdown == 0 || work->adjusted == 0) return;
  if (work->adjust_code == Adjustment::FamilyDefault && work->diff_type == lsmeans_opt::kDiffAnom) {
    wqMessageIssue(kMessageGroupEngine, kMsgStepdownNelson);
    warn(ctx);
    work->stepdown = 0;
  } else if (!adjustment_steps_down(work->adjust_code)) {
    wqMessageIssue(kMessageGroupEngine, kMsgStepdownNoForm);
    ctx->by_group_noted = 1;
    work->stepdown = 0;
  }
}

// The multiple-comparison request of the adjusted differences.
void read_comparison_request(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  MultCompRequest* mc = work->mcreq;
  // The request takes the settled method and family, so it is filled after any replacement of
  // DIFF= and after a step-down without a form has been dropped. resolve_options calls this for
  // adjusted differences alone.
  mc->adjust_code = work->adjust_code;
  mc->family = work->diff_type;
  work->adjdfe_active = 0;
  // The option bit is tested first because the second call can issue notes, which must not appear
  // when ADJDFE=ROW was not given.
  if (stmt_bit(node, lsmeans_opt::kAdjdfeRow) &&
      estimate_adjdfe_row_applies(ctx, OptionNotes::kAtOnce)) {
    work->adjdfe_active = 1;
  }
  if (work->stepdown != 0) estimate_read_stepdown(node, kLsmeansStepdown, mc);
  if (mc->adjust_code == Adjustment::Simulate) {
    estimate_read_simulate(node, kLsmeansSimulate, mc);
  }
  mc->sim_report = stmt_bit(node, lsmeans_opt::kSimReport) ? 1 : 0;
}

// Control differences are refused for an effect with a collection member.
void check_control_collections(EngineContext* ctx, EstimateWork* work) {
  const ModelDescription* md = ctx->analysis->model_description;
  for (int32_t k = 0; k < work->n_effects; ++k) {
    const ModelEffect& e = md->effects[work->effect_list[k]];
    bool collection = false;
    for (int32_t m = 0; m < e.constructed_count; ++m) {
      collection |= md->constructed[e.constructed_members[m]].kind == kConstructedCollection;
    }
    if (collection) {
      wqMessageIssue(kMessageGroupEngine, kMsgControlCollection);
      ctx->by_group_noted = 1;
      // One effect with a collection member turns the differences off for the whole statement, not
      // just for that effect. The loop stops there, so the message appears once.
      work->control_diffs = work->diffs = 0;
      break;
    }
  }
}

// LINESTABLE: the lines of all pairwise differences (or of no differences).
void resolve_lines_table(EngineContext* ctx, EstimateWork* work) {
  // A diff_type of 0 means no family was settled, as when no differences or lines were asked for.
  // The lines then set it to all pairs themselves.
  if (work->diff_type == lsmeans_opt::kDiffAll || work->diff_type == 0) {
    if (work->bayes != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgSamplesLines);
      ctx->by_group_noted = 1;
      work->lines = 0;
    } else {
      work->lines = 1;
      if (work->diffs == 0) work->diff_type = lsmeans_opt::kDiffAll;
    }
  } else {
    wqMessageIssue(kMessageGroupDesign, kMsgLinesNotAllPairs);
    ctx->by_group_noted = 1;
    work->lines = 0;
  }
  // Records that the option was given even when the lines were refused. lsmeans_compute tests
  // lines, not this flag, before it calls the lines table.
  work->lines_table = 1;
}

// ODDSRATIO: differences give odds ratios under the logit links only; a
// statement without differences has none to show, and says so.
void resolve_odds_ratios(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const bool allowed = std::find(std::begin(kOddsRatioLinks), std::end(kOddsRatioLinks),
                                 ctx->link) != std::end(kOddsRatioLinks);
  work->odds_ratio = allowed ? 1 : 0;
  // The note about the link is given once for the analysis: categories_noted[1] outlives the
  // statement, so a second ODDSRATIO under the same link is turned off silently.
  if (!allowed && as->categories_noted[1] == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgOddsRatioLink);
    ctx->by_group_noted = 1;
    as->categories_noted[1] = 1;
  }
  // odds_ratio stays 1 here, and the note merely tells the user that no differences exist to carry
  // the ratios.
  if (allowed && work->diffs == 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgOddsRatioNeedsDiff, keyword_word(work));
    ctx->by_group_noted = 1;
  }
}

// Option resolution: 0 or 11.
int32_t resolve_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  // The order of the calls below is part of the logic. bayes must be known before the samples'
  // restrictions, the joint test before the means table, and the means table before the
  // differences, since it may switch them on.
  const AdjustAsk ask = read_differences_and_stepdown(ctx, work);
  work->bayes = ctx->sample_based != 0 ? 1 : 0;
  estimate_read_common_options(ctx, work);
  read_joint_test(ctx, work);
  drop_what_samples_refuse(ctx, work);
  read_means_table(ctx, work);
  resolve_differences(ctx, work, ask);
  settle_stepdown_method(ctx, work);
  if (work->adjusted != 0) read_comparison_request(ctx, work);
  if (work->stepdown != 0 && work->conf_limits != 0) {
    estimate_note_stepdown_limits(ctx, OptionNotes::kAtOnce);
  }
  if (stmt_bit(node, lsmeans_opt::kOm) || stmt_bit(node, lsmeans_opt::kByLevel)) {
    if (lsm_resolve_margins(ctx, work) != 0) return 11;
  }
  if (stmt_bit(node, lsmeans_opt::kAt)) {
    if (lsm_resolve_at(ctx, work) != 0) return 11;
  }
  // The control family and its one-sided forms occupy a range of codes from kDiffControlL to
  // kDiffControl, so one range test covers them all.
  work->control_diffs =
      work->diff_type <= lsmeans_opt::kDiffControl && work->diff_type >= lsmeans_opt::kDiffControlL
          ? 1
          : 0;
  if (stmt_slot_count(node, kControlTextSlot) > 0 && work->control_diffs != 0) {
    check_control_collections(ctx, work);
  }
  if (stmt_bit(node, lsmeans_opt::kLinesTable)) resolve_lines_table(ctx, work);
  // With graphics on every statement gets its default graph.
  lsmeans_plot_options(ctx, work);
  if (stmt_bit(node, lsmeans_opt::kOddsRatio)) resolve_odds_ratios(ctx, work);
  return 0;
}

// The work arrays of the statement.
void make_work_arrays(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  HostPool* pool = work->pool;
  // Sized for the largest effect and used again for each one. lsmeans_effect_rows clears it to its
  // full length before it fills the flags of the next effect.
  work->row_nonest = engine_pool_array<int32_t>(ctx, pool, work->max_effect_levels);
  work->effect_values = engine_pool_array<double>(ctx, pool, md->effect_count);
  lsm_margins_texts(ctx, work);
  if (work->at_active != 0)
    work->var_values = engine_pool_array<double>(ctx, pool, md->cont_var_count);
  work->var_marks = engine_pool_array<int32_t>(ctx, pool, md->class_var_count);
  if (md->constructed_count > 0) {
    // One allocation holds four maps of constructed_count entries each. With 3 constructed effects
    // they start at 0, 3, 6 and 9, so level_maps owns the memory and the other three pointers must
    // not be freed.
    work->level_maps = engine_pool_array<int32_t>(ctx, pool, 4 * int64_t{md->constructed_count});
    work->level_map_diff = work->level_maps + md->constructed_count;
    work->level_map_lines = work->level_maps + 2 * md->constructed_count;
    work->level_map_4 = work->level_maps + 3 * md->constructed_count;
  }
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  const int64_t p = as->parm_count;
  // The work area takes the largest need: two parameter vectors, K - 1 of them for a multinomial
  // response, or two values per response level for ILINK. With 4 levels and 5 parameters a
  // cumulative model gets max(10, 15) = 15.
  int64_t size = 2 * p;
  if (as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit)
    size = std::max(size, km1 * p);
  if (work->ilink != 0) size = std::max<int64_t>(size, 2 * as->response_levels);
  work->infer->work = engine_pool_array<double>(ctx, pool, size);
  // The widest effect name is found before the loop over effects, so the Effect column has one
  // width in all tables of the statement.
  for (int32_t k = 0; k < work->n_effects; ++k) {
    const char* name = md->effects[work->effect_list[k]].name;
    work->max_effect_name = std::max(work->max_effect_name, name_length(name));
  }
}

// Resolves the options, then the effects, margins and AT values, and writes
// the rows of each effect.
int32_t run_statement(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const int32_t begun = estimate_statement_begin(ctx, work);
  if (begun != 0) return begun;
  // The marks belong to the analysis, so they are collected once and a later LSMEANS statement
  // finds them ready. SLICE does not ask for them.
  if (work->is_slice == 0 && as->class_var_marks == nullptr) {
    lsmeans_collect_class_variables(ctx, as);
  }
  estimate_default_effect_den_df(ctx);
  // The association data are prepared when the statement count stands at 1. A failure ends the
  // statement with 5 before any effect is resolved.
  if (as->stmt_count[kStmtCountIndex[kKindLsmeans]] == 1 && effect_association_prepare(ctx) != 0) {
    return 5;
  }
  estimate_apply_caller_titles(ctx);
  if (resolve_effects(ctx, work) != 0) return 11;
  if (lsmeans_plot_names_known(ctx, work, keyword_word(work)) != 0) return 11;
  if (work->is_slice != 0 && lsmeans_slice_entries(ctx, work) != 0) return 11;
  if (resolve_options(ctx, work) != 0) return 11;
  if (const int32_t st = estimate_preconditions(ctx, work); st != 0) return st;
  // Comes after the options and the preconditions because the sizes depend on the chosen effects,
  // AT, ILINK and the margins names.
  make_work_arrays(ctx, work);

  int32_t status = 0;
  // The loop counter is a field of the work record because lsmeans_effect_rows reads it to find
  // its effect and to tell the first pass from the later ones.
  for (work->effect_pos = 0; work->effect_pos < work->n_effects; ++work->effect_pos) {
    // An effect whose rows cannot be built is skipped after its own message, and the remaining
    // effects are still processed.
    if (lsmeans_effect_rows(ctx, work) != 0) continue;
    if (work->is_slice != 0) {
      lsmeans_slices_run(ctx, work);
    } else {
      status = lsmeans_compute(ctx, work);
    }
  }
  return status;
}

// The row of LS-mean k for response block b in the layout of the fit: the
// row itself for a single response, else expanded into scratch.
const double* place_row(const AnalysisState* as, const double* row, int32_t p, int32_t b,
                        double* scratch) {
  // The returned pointer is either the caller's row or scratch, so it must be read before the next
  // call with the same scratch and must not be freed. For a single response nothing is copied.
  if (as->response_kind == kResponseOneSet) return row;
  estimate_expand_row(as, row, p, as->parm_count, b, scratch);
  return scratch;
}

// A generalized logit's LS-mean row is estimable when it is so for every
// response function: the rows are laid out over each function's parameters
// (every K - 1-th, from the function's position) and checked there.
void glogit_row_estimability(EngineContext* ctx, EstimateWork* work) {
  const AnalysisState* as = ctx->analysis;
  const LBlock* rows = work->lblock;
  const int32_t n = rows->rows;
  const int32_t km1 = std::max(as->response_levels - 1, 1);
  double* expanded = expand_multinomial_rows(ctx, work, rows);
  // Without expanded rows the ordinary check on the unexpanded rows is used, so row_nonest is
  // filled on both paths.
  if (expanded == nullptr) {
    check_row_estimability(ctx, work, 0);
    return;
  }
  int32_t* flags = engine_pool_array<int32_t>(ctx, work->pool, int64_t{km1} * n);
  const LBlock all{rows->model, km1 * n, 0, expanded};
  lmat_check_estimability_columns(&all, as->parm_count, as->estimability, work->sing_tol, flags);
  int32_t count = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t any = 0;
    // The expanded rows run function after function. With 2 functions and 2 LS-means, the flags of
    // LS-mean 1 are at 1 and 3, and one set flag marks that LS-mean as not estimable.
    for (int32_t f = 0; f < km1; ++f) any |= flags[int64_t{f} * n + k] != 0 ? 1 : 0;
    work->row_nonest[k] = any;
    count += any;
  }
  // Counts LS-means and not expanded rows, so one that fails for both of two response functions
  // adds 1.
  work->n_nonestimable = count;
  pool_free(work->pool, flags);
  pool_free(work->pool, expanded);
}

// The body of lsmeans_emit_estimates, one build per kernel set.
template <class Kernels>
__attribute__((always_inline)) inline int32_t emit_body(EngineContext* ctx, EstimateWork* work,
                                                        const double* estimates, uint8_t limits) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  // Rows for the mean plot alone make no table.
  const bool table = estimate_table_wanted(ctx) && work->plot_rows_only == 0;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t p = block->model->column_count;
  const int32_t rows = block->rows;
  const int32_t blocks = response_blocks(as);
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  // A slice has its own rows and so its own flags. Both arrays are indexed by the row within the
  // block, whatever the response function.
  const int32_t* nonest = work->is_slice != 0 ? work->row_flags : work->row_nonest;
  if (work->show_cov != 0 || work->show_corr != 0) {
    // One allocation serves both lists: the first half holds the covariances of the current row
    // with the others, the second half its correlations.
    double* area = engine_pool_array<double>(ctx, work->pool, 2 * int64_t{work->n_rows_all});
    work->cov_rows = area;
    work->corr_rows = area + work->n_rows_all;
  }
  if (work->show_cov != 0) estimate_family_covariance(ctx, work, block, 0);
  if (work->show_corr != 0) estimate_family_covariance(ctx, work, block, 1);
  // The Cov and Corr columns are bound to addresses inside that area, so it has to exist before
  // the table is defined.
  if (table) lsmeans_define_table(ctx, work);

  double* scratch = engine_pool_array<double>(ctx, work->pool, as->parm_count);
  const FittedModel* fm = ctx->model;
  // The single-row inference writes each row's L b through estimate_vec; the
  // caller's vector of every LS-mean (read later by the plot data) is kept
  // intact by pointing the record at a scalar of its own meanwhile.
  double* const caller_estimates = r->estimate_vec;
  double row_estimate = 0.0;
  r->estimate_vec = &row_estimate;
  // The mean plot's rows: its limits and, when it shows the mean scale, the
  // means; the mean scale is then computed whether ILINK is asked or not.
  double* const plot_means = lsmeans_plot_means(ctx, work, blocks * rows);
  const bool mean_scale = work->ilink != 0 || plot_means != nullptr;
  // A generalized logit's mean scale: the probability of every response
  // category at the LS-mean, from the rows of all response functions.
  const bool glogit = as->response_kind == kResponseGeneralizedLogit && mean_scale;
  double* glogit_rows = nullptr;
  double* probs = nullptr;
  double* glogit_work = nullptr;
  if (glogit) {
    // Holds the LS-mean's row for each response function one below the other, because a category's
    // probability depends on all the functions and not just the current one.
    glogit_rows = engine_pool_array<double>(ctx, work->pool, int64_t{blocks} * as->parm_count);
    probs = engine_pool_array<double>(ctx, work->pool, 2 * int64_t{blocks});
    glogit_work = engine_pool_array<double>(ctx, work->pool, blocks);
    // A symmetric matrix stored as one triangle: 3 response functions need 3 * 4 / 2 = 6 values.
    r->category_cov =
        engine_pool_array<double>(ctx, work->pool, int64_t{blocks} * (blocks + 1) / 2);
    r->category_probs = probs;
  }
  r->sides = 0;
  r->row_count = 1;
  r->df_num = 1.0;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t shown = row_response_level(as, b);
    if (multinomial) row_set_class_value(as, as->response_var, shown);
    for (int32_t k = 0; k < rows; ++k) {
      // In a slice, row k stands for another column of the effect. slice_rows gives that column,
      // so the printed class levels come from it while coefficients and flags are still read at k.
      const int32_t level =
          work->is_slice != 0 && work->slice_rows != nullptr ? work->slice_rows[k] : k;
      if (table) {
        param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values,
                       as->model_description, work->cur_effect, level, 0);
        // param_row_fill has just been handed class_values, so the response level is written again
        // before the row is emitted.
        if (multinomial) row_set_class_value(as, as->response_var, shown);
      }
      const bool skip = nonest != nullptr && nonest[k] != 0;
      r->want_limits = 0;
      if (limits != 0 || work->conf_limits != 0) {
        r->want_limits = 1;
        r->alpha = work->alpha;
      }
      InferenceDfChoice choice;
      choice.statement_df = work->fixed_df;
      choice.effect_den_df = as->ddf_method == 3 ? work->effect_ddf : -1.0;
      choice.computed_df_off = work->no_row_ddf;
      r->row_count = 1;
      infer_set_reference(ctx, r, choice);
      int32_t glogit_ok = 0;
      if (skip) {
        // A row that is not estimable still goes on to the table and the plot. Its results are
        // reset first, so that nothing of the row before it shows.
        infer_reset_results(r);
      } else {
        const double* row = block->coefficients + static_cast<int64_t>(k) * p;
        if (glogit) {
          for (int32_t f = 0; f < blocks; ++f) {
            place_row(as, row, p, f, glogit_rows + int64_t{f} * as->parm_count);
          }
          r->l_rows = glogit_rows;
          // The probabilities take the rows of all response functions at once. The count goes back
          // to 1 straight after, because the contrast below tests a single row.
          r->row_count = blocks;
          glogit_ok = infer_glogit_probabilities(ctx, r, probs, probs + blocks);
          r->row_count = 1;
        }
        // For a generalized logit the row of function b was already laid out above, so it is
        // picked from that block instead of being expanded again.
        r->l_rows = const_cast<double*>(glogit ? glogit_rows + int64_t{b} * as->parm_count
                                               : place_row(as, row, p, b, scratch));
        r->test_value = 0.0;
        infer_compute_contrast(r);
        // The estimate handed over by the computation (L b) is the one shown.
        const double e = estimates != nullptr ? estimates[b * rows + k] : r->estimate;
        if (!missing::is_missing(e) && !missing::is_missing(r->estimate)) {
          const double shift = e - r->estimate;
          // Only a rounding difference is replaced, so that the table shows the same digits the
          // differences use. For e = 250 the tolerance is 2.5e-10; a larger gap keeps the record's
          // own estimate, as does a missing value on either side.
          if (shift != 0.0 && std::fabs(shift) <= 1e-12 * std::max(1.0, std::fabs(e))) {
            r->estimate = e;
          }
        }
      }
      // Numbers the rows across response functions: with 3 LS-means, row 2 of block 1 is 5. The
      // covariance columns, the estimates and the plot arrays all use this order.
      const int32_t family_row = b * rows + k;
      if (work->show_cov != 0) estimate_store_cov_row(as, work, block, k, family_row, 1);
      if (work->show_corr != 0) estimate_store_cov_row(as, work, block, k, family_row, 0);
      if (glogit) {
        if (skip) glogit_ok = 0;
        infer_glogit_probability_limits(ctx, r, glogit_ok, b, probs, glogit_work);
      } else if (mean_scale) {
        infer_ilink_scale(ctx, r, 1, limits != 0 ? 1 : work->conf_limits);
      }
      if (work->exp_scale != 0) infer_exp_scale(ctx, r, 0);
      bool emit = true;
      // The filter sees the finished record, so it must run after the scale computations. A
      // rejected row is left out of the table, but its values are still kept for the plot.
      if (fm != nullptr && fm->row_filter != nullptr) {
        emit = wqFilterEvaluate(static_cast<RowFilter*>(fm->row_filter), r, nullptr) != 0;
      }
      if (emit && table) outtab_emit_row(as->out_table);
      lsmeans_keep_plot_row(ctx, work, family_row, plot_means, true);
    }
  }
  if (multinomial) row_set_class_value(as, as->response_var, -1);
  // Must happen before the return, since row_estimate is a local of this function and the record
  // outlives it.
  r->estimate_vec = caller_estimates;
  if (table) outtab_close(as->out_table);
  if (glogit) {
    // The record's pointers are dropped because both arrays belong to this call. category_probs
    // points at probs, which is freed just below.
    r->category_cov = nullptr;
    r->category_probs = nullptr;
    pool_free(work->pool, glogit_rows);
    pool_free(work->pool, probs);
    pool_free(work->pool, glogit_work);
  }
  // Comes after the table is closed, when plot_means and the limits hold all rows. It also frees
  // plot_means, which must not be used afterwards.
  lsmeans_mean_plot(ctx, work, plot_means);
  pool_free(work->pool, scratch);
  return 0;
}

int32_t emit_generic(EngineContext* ctx, EstimateWork* work, const double* estimates,
                     uint8_t limits) {
  return emit_body<GenericKernels>(ctx, work, estimates, limits);
}
// Because emit_body is forced inline, its loops are compiled under this function's AVX target. The
// function may run only on a processor with AVX, which the dispatcher below checks.
__attribute__((target("avx"))) int32_t emit_avx(EngineContext* ctx, EstimateWork* work,
                                                const double* estimates, uint8_t limits) {
  return emit_body<AvxKernels>(ctx, work, estimates, limits);
}

}  // namespace

// Returns null unless a mean plot on the mean scale is wanted and there are rows, and callers read
// the null as "no mean scale for the plot". The array is handed back to lsmeans_mean_plot, which
// frees it.
double* lsmeans_plot_means(EngineContext* ctx, EstimateWork* work, int32_t count) {
  const bool plot_rows = work->plot_graph_opts != nullptr && estimate_table_wanted(ctx);
  if (!plot_rows || work->plot_flag == 0 || count <= 0) return nullptr;
  return engine_pool_array<double>(ctx, work->pool, count);
}

void lsmeans_keep_plot_row(EngineContext* ctx, EstimateWork* work, int32_t family_row,
                           double* plot_means, bool limits_known) {
  if (work->plot_graph_opts == nullptr || !estimate_table_wanted(ctx)) return;
  const InferenceRecord* r = work->infer;
  const bool mean = work->plot_flag != 0;
  if (plot_means != nullptr) plot_means[family_row] = r->mu;
  if (work->plot_limits == nullptr) return;
  // Limits are stored as pairs, lower then upper, so family row 5 uses elements 10 and 11.
  double* pair = work->plot_limits + 2 * int64_t{family_row};
  if (!limits_known) {
    // Unknown limits are stored as missing, so the plot does not pick up the limits the record
    // still holds from something else.
    pair[0] = pair[1] = missing::ordinary();
    return;
  }
  pair[0] = mean ? r->lower_mu : r->lower;
  pair[1] = mean ? r->upper_mu : r->upper;
}

void lsmeans_mean_plot(EngineContext* ctx, EstimateWork* work, double* plot_means) {
  InferenceRecord* r = work->infer;
  if (work->plot_graph_opts != nullptr && estimate_table_wanted(ctx)) {
    double* const caller = r->estimate_vec;
    // The plot routine is given its values through estimate_vec, so the mean-scale values stand in
    // for the estimates during the call and the caller's vector is put back afterwards.
    if (plot_means != nullptr) r->estimate_vec = plot_means;
    lsmeans_plot_requests(ctx, work);
    r->estimate_vec = caller;
  }
  if (plot_means != nullptr) pool_free(work->pool, plot_means);
}

void lsmeans_fixed_effects_note(EngineContext* ctx, const EstimateWork* work,
                                LsmeansNotedTable table) {
  AnalysisState* as = ctx->analysis;
  const CallerInfo* caller = ctx->caller;
  if (as == nullptr || work->kind != kKindLsmeans || caller == nullptr) return;
  // The length is compared first, so memcmp reads six characters only from a name that has six.
  if (caller->procedure_name_length != 6 || std::memcmp(caller->procedure_name, "TASKEN", 6) != 0) {
    return;
  }
  // The note is limited to the statement counted as 1 and, through fixed_effects_noted, to once
  // per table. The table value is also the index into kNames, so the two must keep the same order.
  if (as->stmt_count[kStmtCountIndex[kKindLsmeans]] != 1 || as->fixed_effects_noted[table] != 0) {
    return;
  }
  static const char* const kNames[] = {"Coef", "LSMeans", "Diffs"};
  wqMessageIssue(kMessageGroupEngine, kMsgFixedEffectsOnly, kNames[table]);
  as->fixed_effects_noted[table] = 1;
}

int32_t lsmeans_run_statement(EngineContext* ctx, StatementNode* node) {
  // The steps count on a zeroed record: n_effects and n_at are counted up from 0, and flags such
  // as lines are left untouched when their option is absent.
  auto* work = engine_alloc_record<EstimateWork>(ctx, ctx->item_pool, kAllocZeroedShort);
  work->stmt = node;
  ctx->mc_extension = 1;
  work->is_slice = std::memcmp(node->keyword, "SLICE", 5) == 0 ? 1 : 0;
  work->kind = work->is_slice != 0 ? kKindSlice : kKindLsmeans;
  const int32_t status = run_statement(ctx, work);
  // Runs whatever the status, so a statement that ended early with an error is finished in the
  // same way as a complete one.
  estimate_finish_statement(ctx, work);
  return status;
}

int32_t lsmeans_effect_rows(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  work->effect_index = work->effect_list[work->effect_pos];
  work->cur_effect = &md->effects[work->effect_index];
  // A value of -1 stands for no effect-level denominator degrees of freedom. It is replaced when
  // ddf_method is 3 and the fit holds the value for this effect.
  work->effect_ddf = -1.0;
  if (as->available[kFitDenDF] != 0 && as->ddf_method == 3 && as->effect_df != nullptr &&
      as->effect_df->den_df != nullptr && work->effect_index < md->effect_count) {
    work->effect_ddf = as->effect_df->den_df[work->effect_index];
  }
  estimate_stored_multipliers(as, work->effect_index, work->effect_values);
  // The AT values go in after the stored multipliers, because both are written into the values
  // that lmat_lsmeans_rows reads.
  if (work->at_active != 0) estimate_copy_at_values(ctx, work);
  DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  if (design == nullptr) return 14;
  // The margins set is compared with the model's for the first effect alone, since the statement
  // uses one set for all its effects. Without OM or BYLEVEL null is passed, which gives equal
  // weights.
  work->lblock = lmat_lsmeans_rows(
      design, work->effect_index, work->pool, work->effect_values,
      work->obs_margins != 0 || work->by_level != 0 ? work->margins_data : nullptr,
      work->effect_pos == 0 ? 1 : 0, work->by_level);
  if (work->lblock == nullptr) {
    raise_worst(ctx, 1012);
    return 14;
  }
  LBlock* block = work->lblock;
  const int32_t n = block->rows;
  const int32_t K = md->column_count;
  work->n_rows = n;
  const int32_t km1 = as->response_levels >= 2 ? as->response_levels - 1 : 1;
  // A multinomial response has one row per LS-mean and response function: 3 LS-means with 4
  // response levels give 9. Other responses keep the 3.
  work->n_rows_all =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit
          ? n * km1
          : n;
  // Rows holding a missing coefficient (by level, a level no observation takes).
  work->row_missing = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const double* row = block->coefficients + static_cast<int64_t>(i) * K;
    bool missing_here = false;
    for (int32_t k = 0; k < K && !missing_here; ++k) missing_here = missing::is_missing(row[k]);
    if (missing_here) {
      // The array is created at the first row with a missing coefficient, so a null row_missing
      // means that all rows of this effect are complete.
      if (work->row_missing == nullptr)
        work->row_missing = engine_pool_array<int32_t>(ctx, work->pool, n);
      work->row_missing[i] = 1;
    }
  }
  if (work->row_missing != nullptr) {
    const char* name = work->cur_effect->name;
    wqMessageIssue(kMessageGroupEngine, kMsgRowMissingCoefficient, name_length(name), name);
    ctx->by_group_noted = 1;
  }
  std::fill(work->row_nonest, work->row_nonest + work->max_effect_levels, 0);
  if (as->response_kind == kResponseGeneralizedLogit) {
    glogit_row_estimability(ctx, work);
  } else {
    check_row_estimability(ctx, work, 0);
  }
  note_nonestimable_rows(ctx, work, n);
  return 0;
}

int32_t lsmeans_compute(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  // infer_init_from_fit sets the record up anew, so the work area allocated once for the statement
  // is saved here and put back after the call.
  double* keep = r->work;
  // Limits beyond the double range in an earlier effect or slice of the
  // statement stay noted for its warning.
  const uint8_t beyond = r->limits_beyond_range;
  infer_init_from_fit(ctx, r);
  r->work = keep;
  r->limits_beyond_range = beyond;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t R = block->rows;
  // The analysis-of-means weights; the flag the differences take.
  const int32_t anom = lsmeans_anom_weights(ctx, work);
  // A control level that cannot be settled ends this effect with 3 before anything is written or
  // allocated for its estimates.
  if (lsmeans_control_level(ctx, work) != 0) return 3;
  const int32_t c = response_blocks(as);
  const int32_t p = block->model->column_count;
  work->diffs_running = 0;
  r->row_count = 1;
  r->also_chisq = 0;
  r->aux_flag = 0;
  const bool table = estimate_table_wanted(ctx);
  const bool graph = work->plot_graph_opts != nullptr &&
                     *static_cast<const int16_t*>(work->plot_graph_opts) != 0 && table;
  const bool diff_plot =
      (work->plot_anom != 0 || work->plot_diffs != 0 || work->plot_opts != nullptr) && table &&
      ctx->graphics != 0;
  // Limits are also computed when only a plot needs them. The table still shows limit columns just
  // for conf_limits, so the two flags are kept apart.
  const bool limits = work->conf_limits != 0 || graph || diff_plot;
  // A single LS-mean has no other to be compared with, but in an analysis of means it can be
  // compared with the centre, so one row is then enough.
  const bool diffs_wanted =
      (work->diffs != 0 || work->lines != 0 || diff_plot) && (R > 1 || (anom != 0 && R > 0));

  if (work->show_coef != 0) lmat_write_coef_table(ctx, block, work);
  // The LS-means plot's limits, two per row, filled by the LSMeans rows.
  work->plot_limits =
      graph && work->n_rows_all > 0
          ? engine_pool_array<double>(ctx, work->pool, 2 * int64_t{work->n_rows_all})
          : nullptr;
  const auto free_plot_limits = [work] {
    if (work->plot_limits != nullptr) pool_free(work->pool, work->plot_limits);
    work->plot_limits = nullptr;
  };
  if (work->bayes != 0) {
    // A nonzero return from lsmeans_sample_tables means that nothing more is to be done for this
    // effect and that its tables are already released. It is therefore reported as 0 and not as a
    // failure.
    const int32_t sample_status =
        lsmeans_sample_tables(ctx, work) != 0 ? 0 : lsmeans_sample_estimates(ctx, work);
    free_plot_limits();
    return sample_status;
  }

  // The estimates: block after block, "." for a row with a missing coefficient.
  double* estimates = engine_pool_array<double>(ctx, work->pool, int64_t{R} * c);
  double* scratch = engine_pool_array<double>(ctx, work->pool, as->parm_count);
  for (int32_t b = 0; b < c; ++b) {
    for (int32_t k = 0; k < R; ++k) {
      double& e = estimates[b * R + k];
      if (work->row_missing != nullptr && work->row_missing[k] != 0) {
        e = missing::ordinary();
        continue;
      }
      const double* row =
          place_row(as, block->coefficients + static_cast<int64_t>(k) * p, p, b, scratch);
      // A single response has one coefficient per model column. Otherwise the row was expanded
      // into scratch over the whole parameter vector, so the sum runs to parm_count.
      const int32_t n = as->response_kind == kResponseOneSet ? p : as->parm_count;
      double s = 0.0;
      for (int32_t j = 0; j < n; ++j) s += row[j] * as->parameters[j];
      e = s;
    }
  }
  r->estimate_vec = estimates;
  if (work->adjusted != 0) {
    // The adjustment needs the covariance of all rows together, stored as one triangle: 4 LS-means
    // take 4 * 5 / 2 = 10 values. A generalized logit or a slice counts the rows of all response
    // functions.
    const int64_t n =
        as->response_kind == kResponseGeneralizedLogit || work->is_slice != 0 ? int64_t{R} * c : R;
    r->variance_packed = engine_pool_array<double>(ctx, work->pool, n * (n + 1) / 2);
    r->df_num = static_cast<double>(R) * c;
  } else {
    // Without an adjustment, rows are tested one at a time and need no joint matrix, so scratch,
    // whose expanded rows are no longer needed, serves as the variance area.
    r->variance_packed = scratch;
    r->df_num = 1.0;
  }

  int32_t status = 0;
  if (work->means_off == 0) {
    status = lsmeans_emit_estimates(ctx, work, estimates, limits ? 1 : 0);
  } else if (work->plot_graph_opts != nullptr && (work->plots_asked & kAskedMeanPlot) != 0 &&
             table && ctx->graphics != 0) {
    // A mean plot named in PLOTS= is drawn without the table of the means
    // (SLICE shows none unless asked, LSMEANS none with NOMEANS): the rows
    // are computed for it alone.
    work->plot_rows_only = 1;
    // The same row loop runs with plot_rows_only set, which suppresses the table. The flag is
    // cleared at once so that a later effect is not affected.
    status = lsmeans_emit_estimates(ctx, work, estimates, limits ? 1 : 0);
    work->plot_rows_only = 0;
  }
  if (work->joint_test != 0) lsmeans_tests_equality(ctx, work);
  if (diffs_wanted) {
    work->diffs_running = 1;
    const int32_t diffs_status = lsmeans_diffs_compute(ctx, work, estimates, anom);
    // Both difference plots and mean plots go through lsmeans_plot_requests. diffs_running is
    // still 1 here, which sets this call apart from the one made for the means.
    if (diffs_status == 0 && diff_plot) lsmeans_plot_requests(ctx, work);
    if (work->lines != 0) lsmeans_lines_table(ctx, work);
    work->diffs_running = 0;
  }
  // The record serves later effects too, so it must not go on pointing at arrays made for this
  // one.
  r->estimate_vec = nullptr;
  r->variance_packed = nullptr;
  free_plot_limits();
  return status;
}

void lsmeans_define_table(EngineContext* ctx, EstimateWork* work) {
  if (!estimate_table_wanted(ctx)) return;
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  InferenceRecord* r = work->infer;
  const ModelDescription* md = as->model_description;
  const bool slice = work->is_slice != 0;
  const ModelEffect* e = work->cur_effect;
  const int32_t elen = name_length(e->name);
  const int32_t title_msg = slice ? (work->bayes != 0 ? 304 : 108) : (work->bayes != 0 ? 303 : 107);
  HostString* title = wqStringFromMessageArgs(kMessageGroupEngine, title_msg, elen, e->name);
  lsmeans_fixed_effects_note(ctx, work, kNotedLsmeans);
  outtab_define(t, title, nullptr, title_msg, slice ? "Slices" : "LSMeans", 0);
  outtab_add_int_column(t, &as->stmt_count[kStmtCountIndex[work->kind]], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  outtab_add_char_column(t, work->max_effect_name, e->name, 102, "Effect");
  if (as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit)
    outtab_add_varid_column(as);
  std::fill(work->var_marks, work->var_marks + md->class_var_count, 0);
  for (int32_t k = 0; k < e->class_count; ++k) {
    if (slice && work->slice_var_mark != nullptr && work->slice_var_mark[k] == -1) continue;
    const int32_t v = e->class_members[k];
    if (v >= 0 && v < md->class_var_count && as->class_text_max != nullptr) {
      // The mark is the longest text of the variable, not just a yes, and 0 leaves its column out.
      // Variables marked -1 for the slice are passed over above and so get no column of their own.
      work->var_marks[v] = as->class_text_max[v];
    }
  }
  if (slice && work->slice_label != nullptr) {
    outtab_add_char_column(t, work->slice_label_len, work->slice_label, 101, "Slice");
  }
  if (e->constructed_count > 0 && work->level_map_4 != nullptr) {
    std::vector<uint8_t> flags(static_cast<size_t>(md->constructed_count), 0);
    std::fill(work->level_map_4, work->level_map_4 + md->constructed_count, 0);
    for (int32_t k = 0; k < e->constructed_count; ++k) {
      flags[static_cast<size_t>(e->constructed_members[k])] = 1;
      // level_map_4 records the constructed effects shown for this effect. It is cleared just
      // above because the array is shared by all effects of the statement.
      work->level_map_4[e->constructed_members[k]] = 1;
    }
    for (int32_t i = 0; i < md->constructed_count; ++i) {
      if (flags[static_cast<size_t>(i)] == 0 || as->ce_text == nullptr) continue;
      const ConstructedEffectVar& ce = md->constructed[i];
      outtab_add_ce_column(t, as->ce_text + i * as->ce_label_width, ce.name, ce.nameLength,
                           ce.labelWidth, &work->level_maps[i]);
    }
  }
  outtab_add_class_columns_flagged(as, work->var_marks, nullptr, as->class_text, as->class_values);
  lsmeans_add_condition_columns(ctx, work, true);
  if (work->bayes != 0) {
    sample_add_estimate_columns(t, work);
  } else {
    // The columns keep the addresses of these record fields, not their values. The record must
    // therefore stay in place until the table is closed, and each emitted row shows what the
    // fields hold at that moment.
    const EstimateColumnValues v{&r->estimate, &r->std_err, &r->df_den, &r->t_value,
                                 &r->p_t,      &r->alpha,   &r->lower,  &r->upper};
    estimate_add_statistic_columns(t, ctx->asymptotic != 0, v, work->conf_limits != 0);
    estimate_add_scale_columns(t, r, work, false);
  }
  // Adds one column per row of the family, numbered from 1 and bound to its element: Cov1 reads
  // values[0] and Cov2 reads values[1]. The shared prefix lets one template entry serve them all.
  const auto family = [&](const double* values, int32_t m, int32_t msg, const char* prefix) {
    for (int32_t o = 1; o <= m; ++o) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%d", prefix, o);
      outtab_add_double_column_templated(t, values + (o - 1), nullptr, msg, o, 0, name, prefix);
    }
  };
  if (work->show_cov != 0 && work->cov_rows != nullptr) {
    family(work->cov_rows, work->n_cov_columns, 124, "Cov");
  }
  if (work->show_corr != 0 && work->corr_rows != nullptr) {
    family(work->corr_rows, work->n_corr_columns, 125, "Corr");
  }
  outtab_set_dynamic_int(t, "printeffect", 0);
  outtab_set_dynamic_int(t, "printatvar", work->at_active != 0 ? 1 : 0);
  outtab_set_label2(t, wqStringFromMessageArgs(kMessageGroupEngine, 126, elen, e->name));
  outtab_end_columns(t);
  // TORQA prints the LS-means of a SLICE with the template it shares with
  // its LSMEANS tables; every other caller takes the engine's own.
  if (slice && ctx->caller != nullptr && ctx->caller->procedure_name_length == 5 &&
      std::memcmp(ctx->caller->procedure_name, "TORQA", 5) == 0) {
    outtab_set_template(t, "Stat.PQT.LSMeans", nullptr);
  } else {
    outtab_set_template(t, nullptr,
                        wqStringFormat("%k.%k", -1, t->path, wqStringFromText("LSMeans", 7)));
  }
}

// Takes the build as an argument, so either one can be run on request. A nonzero avx must be
// passed only where the processor supports it, since no check is made here.
int32_t lsmeans_emit_estimates_build(EngineContext* ctx, EstimateWork* work,
                                     const double* estimates, uint8_t limits, int32_t avx) {
  return avx != 0 ? emit_avx(ctx, work, estimates, limits)
                  : emit_generic(ctx, work, estimates, limits);
}

// The entry lsmeans_compute uses: it picks the build from cpu_use_avx. Both builds come from the
// same emit_body, so a change there reaches both.
int32_t lsmeans_emit_estimates(EngineContext* ctx, EstimateWork* work, const double* estimates,
                               uint8_t limits) {
  return lsmeans_emit_estimates_build(ctx, work, estimates, limits, cpu_use_avx() ? 1 : 0);
}
