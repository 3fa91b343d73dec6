/*
 * Turns the parsed options of an ESTIMATE or LSMESTIMATE statement into settings in its
 * EstimateWork and, when the tests are adjusted, in the MultCompRequest that hangs from it. The
 * readers build on one another: the common options come before the adjustment options, which use
 * alpha and the limits flag, and the joint options come after both because they need the sides
 * stored there. The work record must already hold the statement, kind, row count, pool and sample
 * flag. An option that conflicts with the analysis usually draws a message and is ignored or
 * replaced, with a flag raised in the analysis state or context. Only an unmatched category text
 * or a failed preparation step is reported to the caller as a status.
 */
#include "inference/estimate_options.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/output_table.h"
#include "engine/statements/prepare_kind.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/adjustment.h"
#include "inference/estimate_pending.h"
#include "inference/multcomp.h"
#include "inference/sample_plot_options.h"

namespace {

// Messages of group 505.

bool given(const StatementNode* node, int32_t k) {
  // A slot can exist without having been specified, so both the pointer and its present flag are
  // tested.
  const StatementOptionSlot* s = stmt_slot(node, k);
  return s != nullptr && s->present != 0;
}

// The value of slot k truncated to an integer; fallback when the slot is
// absent or its value missing or out of the integers' range.
int32_t truncated_slot(const StatementNode* node, int32_t k, int32_t fallback) {
  if (!given(node, k)) return fallback;
  const double v = stmt_slot_value(node, k);
  // The range test is written in the negative so that a NaN also fails it and takes the fallback.
  // Both bounds are exclusive, which keeps the cast below defined; -2147483648 itself therefore
  // yields the fallback.
  if (missing::is_missing(v) || !(v > -2147483648.0 && v < 2147483648.0)) return fallback;
  return static_cast<int32_t>(v);
}

const double* double_list(const StatementNode* node, int32_t k, int32_t* count) {
  // An absent slot and an empty list look the same to the caller: count 0 and a null pointer. The
  // array returned still belongs to the slot and must not be freed.
  const StatementOptionSlot* s = stmt_slot(node, k);
  *count = s != nullptr && s->present != 0 ? s->count : 0;
  return *count > 0 ? static_cast<const double*>(s->list) : nullptr;
}

// Fixed spelling for messages, chosen by kind and independent of the name stored in the analysis
// state. Kinds without a case of their own come out as ESTIMATE.
const char* statement_literal(int32_t kind) {
  switch (kind) {
    case kKindLsmeans:
      return "LSMEANS";
    case kKindLsmestimate:
      return "LSMESTIMATE";
    case kKindSlice:
      return "SLICE";
    default:
      return "ESTIMATE";
  }
}

// The calling procedure's name upper-cased into the label buffer; its length.
int32_t procedure_name_upper(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  const CallerInfo* c = ctx->caller;
  // A name longer than the shared label buffer is cut to fit. No terminator is written, so callers
  // must pass the returned length along with the buffer, and must use the text before something
  // else fills the buffer. The caller record must not be null here.
  const int32_t n = int_min(c->procedure_name_length, as->label_buffer_size);
  std::memcpy(as->label_buffer, c->procedure_name, static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const char ch = as->label_buffer[i];
    if (ch >= 'a' && ch <= 'z') as->label_buffer[i] = static_cast<char>(ch - 'a' + 'A');
  }
  return n;
}

bool multinomial(const AnalysisState* as) {
  // These two kinds have several response functions, so a row needs a category to say which one it
  // means. The readers below use this test to accept category options and to refuse test values.
  return as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
}

// A zeroed block from the statement pool (the out-of-memory path when the
// pool has none).
void* pool_block(HostPool* pool, int64_t size, int32_t flags) {
  // Serves the readers that receive only the AnalysisState and so have no EngineContext to give to
  // engine_alloc.
  void* p = pool_alloc(pool, size, flags);
  if (p == nullptr) engine_out_of_memory_without_context();
  return p;
}

double* pool_doubles(EngineContext* ctx, EstimateWork* work, int32_t n) {
  // The count is widened before the multiplication so that the byte size is computed in 64 bits.
  return static_cast<double*>(
      engine_alloc(ctx, work->pool, static_cast<int64_t>(n) * sizeof(double), kAllocZeroedShort));
}

// The STEPDOWN(...) options of ESTIMATE and LSMESTIMATE.
constexpr StepdownOptionNames kEstimateStepdown{
    estimate_opt::kStepdownLogical,  estimate_opt::kStepdownReport,
    estimate_opt::kStepdownFlag2,    true,
    estimate_opt::kStepdownFlag3,    estimate_opt::kStepdownLogicalSlot,
    estimate_opt::kStepdownInt2Slot, false};

}  // namespace

void estimate_note(EngineContext* ctx, OptionNotes notes) {
  // The two moments raise different flags: note_given in the analysis state at statement end,
  // by_group_noted in the context otherwise. A caller that passes the wrong value marks the wrong
  // one.
  if (notes == OptionNotes::kAtStatementEnd) {
    ctx->analysis->note_given = 1;
  } else {
    ctx->by_group_noted = 1;
  }
}

void estimate_note_sample_plots_without_samples(EngineContext* ctx, bool dist, bool box,
                                                OptionNotes notes) {
  if (!dist && !box) return;
  const AnalysisState* as = ctx->analysis;
  // A single message covers both plots when both were asked for, so the name list is built before
  // the call.
  const char* names = dist && box ? "BOXPLOT and DISTPLOT" : (box ? "BOXPLOT" : "DISTPLOT");
  wqMessageIssue(kMessageGroupEngine, kMsgSamplePlotsNoSamples,
                 static_cast<int32_t>(std::strlen(names)), names, as->stmt_name_len, as->stmt_name);
  estimate_note(ctx, notes);
}

// True only when inference is not asymptotic and the DDF method is kDdfFromDfData or a later one.
// Each refusal issues one message and raises the flag that belongs to notes, so the caller has
// only to leave the row-wise df off.
bool estimate_adjdfe_row_applies(EngineContext* ctx, OptionNotes notes) {
  AnalysisState* as = ctx->analysis;
  if (ctx->asymptotic != 0) {
    const CallerInfo* c = ctx->caller;
    const bool at_end = notes == OptionNotes::kAtStatementEnd;
    // At statement end the procedure name is shown in upper case from the label buffer. At other
    // times it is shown as spelled, and an empty name selects the message that has no procedure in
    // it.
    if (c != nullptr && (at_end || c->procedure_name_length > 0)) {
      const int32_t n = at_end ? procedure_name_upper(ctx) : c->procedure_name_length;
      const char* name = at_end ? as->label_buffer : c->procedure_name;
      wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeAsymptoticProc, "ADJDFE=", as->stmt_name_len,
                     as->stmt_name, n, name);
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeAsymptoticNoProc, "ADJDFE=", as->stmt_name_len,
                     as->stmt_name);
    }
  } else if (as->ddf_method >= kDdfFromDfData) {
    return true;
  } else {
    wqMessageIssue(kMessageGroupEngine, kMsgAdjdfeMethod);
  }
  estimate_note(ctx, notes);
  return false;
}

void estimate_read_stepdown(const StatementNode* node, const StepdownOptionNames& names,
                            MultCompRequest* mc) {
  // Statements differ in how an omitted number shows itself: in some the slot's value is missing,
  // in others the slot is not marked present. The names table says which test holds, so one reader
  // can serve both.
  const auto integer_or = [&](int16_t slot, int32_t fallback) {
    const double v = stmt_slot_value(node, slot);
    const bool absent = names.missing_is_absent ? missing::is_missing(v) : !given(node, slot);
    return absent ? fallback : static_cast<int32_t>(v);
  };
  // Type 2 is the logical form and type 1 the plain one. The two integers fall back to -1 and 60
  // when they were not given.
  mc->stepdown_type = stmt_bit(node, names.logical) ? 2 : 1;
  mc->stepdown_report = stmt_bit(node, names.report) ? 1 : 0;
  mc->stepdown_int1 = integer_or(names.logical_slot, -1);
  mc->stepdown_flag2 = stmt_bit(node, names.flag2) ? 1 : 0;
  mc->stepdown_flag3 = names.has_flag3 && stmt_bit(node, names.flag3) ? 1 : 0;
  mc->stepdown_int2 = integer_or(names.int2_slot, 60);
}

void estimate_read_simulate(const StatementNode* node, const SimulateOptionNames& names,
                            MultCompRequest* mc) {
  const auto value_or = [&](int16_t slot, double fallback) {
    const double v = stmt_slot_value(node, slot);
    const bool absent = names.missing_is_absent ? missing::is_missing(v) : !given(node, slot);
    return absent ? fallback : v;
  };
  // Defaults that apply when nothing is specified: 0.005 for acc, 0.01 for eps, 30 for sim_int and
  // 0 for nsamp. The third is read as a double and then truncated.
  mc->acc = value_or(names.acc_slot, 0.005);
  mc->eps = value_or(names.eps_slot, 0.01);
  mc->sim_int = static_cast<int32_t>(value_or(names.int_slot, 30.0));
  mc->nsamp = value_or(names.nsamp_slot, 0.0);
  // The conditional covers the whole "or". A statement whose table has no simulate bit therefore
  // always asks for simulation, while the others ask only when the bit is set.
  mc->simulate = !names.has_simulate_bit || stmt_bit(node, names.simulate) ? 1 : 0;
  mc->threads = stmt_bit(node, names.threads) ? 1 : 0;
  // Comes after the line that sets threads so that the negative option wins when both are given.
  if (stmt_bit(node, names.no_threads)) mc->threads = 0;
}

void estimate_note_stepdown_limits(EngineContext* ctx, OptionNotes notes) {
  AnalysisState* as = ctx->analysis;
  // The flag lives in the analysis state, so the message appears once for as long as that state
  // keeps it, however many statements ask for limits together with step-down.
  if (as->stepdown_limits_noted != 0) return;
  as->stepdown_limits_noted = 1;
  wqMessageIssue(kMessageGroupEngine, kMsgStepdownLimits);
  estimate_note(ctx, notes);
}

int32_t estimate_sides_of(const StatementNode* node) {
  const bool upper = stmt_bit(node, estimate_opt::kUpper);
  const bool lower = stmt_bit(node, estimate_opt::kLower);
  // Asking for both tails is the same as asking for neither: a two-sided test, 0. Otherwise 1
  // stands for upper and -1 for lower, the coding that the joint bounds and the tails check rely
  // on.
  if (upper == lower) return 0;
  return upper ? 1 : -1;
}

void estimate_read_common_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  work->ilink = stmt_bit(node, estimate_opt::kIlink) ? 1 : 0;
  work->exp_scale = stmt_bit(node, estimate_opt::kExp) ? 1 : 0;
  work->show_corr = stmt_bit(node, estimate_opt::kCorr) ? 1 : 0;
  work->show_cov = stmt_bit(node, estimate_opt::kCov) ? 1 : 0;
  work->no_row_ddf = stmt_bit(node, estimate_opt::kNoRowDf) ? 1 : 0;
  work->conf_limits = stmt_bit(node, estimate_opt::kCl) ? 1 : 0;
  work->show_coef = stmt_bit(node, estimate_opt::kE) ? 1 : 0;

  // The tolerance comes from the statement first, then from the model, and is 1e-4 when there is
  // no model.
  work->sing_tol = given(node, estimate_opt::kSingularSlot)
                       ? stmt_slot_value(node, estimate_opt::kSingularSlot)
                       : (ctx->model != nullptr ? ctx->model->tolerances[kTolEstimate] : 1e-4);
  // A missing fixed_df means that the statement sets no df, which lets estimate_set_reference move
  // on to the effect's or the error df.
  work->fixed_df = given(node, estimate_opt::kDfSlot) ? stmt_slot_value(node, estimate_opt::kDfSlot)
                                                      : missing::ordinary();
  if (!missing::is_missing(work->fixed_df)) {
    // With samples the option is only noted and its value stays in fixed_df. Under asymptotic
    // inference the value is also cleared.
    if (work->bayes != 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgDfWithSamples, statement_literal(work->kind));
      as->note_given = 1;
    } else if (ctx->asymptotic != 0) {
      if (ctx->caller != nullptr) {
        const int32_t n = procedure_name_upper(ctx);
        wqMessageIssue(kMessageGroupEngine, kMsgFixedDfAsymptoticProc, as->stmt_name_len,
                       as->stmt_name, n, as->label_buffer);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgFixedDfAsymptotic, as->stmt_name_len,
                       as->stmt_name);
      }
      work->fixed_df = missing::ordinary();
    }
  }

  // Starting value before the statement's own ALPHA= is looked at: the procedure's alpha, or 0.05
  // if that is missing.
  work->alpha = missing::is_missing(ctx->alpha) ? 0.05 : ctx->alpha;
  if (given(node, estimate_opt::kAlphaSlot)) {
    // ALPHA= asks for limits whatever its value; one that is not strictly
    // between 0 and 1 draws a warning, and the limits are at 95%.
    const double alpha = stmt_slot_value(node, estimate_opt::kAlphaSlot);
    work->alpha_given = 1;
    work->alpha = alpha;
    // ALPHA=1.5 warns, falls back to 0.05 and still turns the limits on. A missing value warns and
    // falls back in the same way, but the last test of this branch leaves conf_limits as the CL
    // option set it.
    if (missing::is_missing(alpha) || alpha <= 0.0 || alpha >= 1.0) {
      wqMessageIssue(kMessageGroupEngine, kMsgAlphaOutside, as->stmt_name_len, as->stmt_name);
      ctx->by_group_noted = 1;
      work->alpha = 0.05;
    }
    if (!missing::is_missing(alpha)) work->conf_limits = 1;
  } else if (!missing::is_missing(ctx->alpha)) {
    // The procedure's alpha counts as given but, unlike the statement's, does not switch the
    // limits on.
    work->alpha_given = 1;
    if (ctx->alpha <= 0.0 || ctx->alpha >= 1.0) {
      wqMessageIssue(kMessageGroupEngine, kMsgProcAlphaOutside);
      // The context's value is replaced too, so the next statement finds a valid 0.05 and does not
      // repeat the warning.
      ctx->alpha = 0.05;
      work->alpha = 0.05;
      ctx->by_group_noted = 1;
    }
  }
}

void estimate_read_adjust_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  // Stored ahead of the early returns below because the joint options and their bounds need the
  // sides even when nothing is adjusted.
  work->sides = estimate_sides_of(node);

  int32_t tv_count = 0;
  const double* tv = double_list(node, estimate_opt::kTestValueSlot, &tv_count);
  if (tv_count > 0 && (work->kind == kKindEstimate || work->kind == kKindLsmestimate)) {
    // Samples and a multinomial response each rule out test values. When both hold, both messages
    // are issued, and test_values is not set in either case.
    if (work->bayes != 0 || multinomial(as)) {
      if (work->bayes != 0) {
        wqMessageIssue(kMessageGroupEngine, kMsgTestValuesSamples, as->stmt_name_len,
                       as->stmt_name);
      }
      if (multinomial(as)) {
        wqMessageIssue(kMessageGroupEngine, kMsgTestValuesMultinomial, as->stmt_name_len,
                       as->stmt_name);
      }
      as->note_given = 1;
    } else if (work->n_rows > 0) {
      work->test_values = pool_doubles(ctx, work, work->n_rows);
      // A short list is extended with its last value, and a missing value counts as 0. With four
      // rows, the list 1 2 becomes 1 2 2 2; with three rows, 1 followed by a missing value becomes
      // 1 0 0. Values beyond the row count are ignored.
      const double last = tv[tv_count - 1];
      const double fill = missing::is_missing(last) ? 0.0 : last;
      for (int32_t i = 0; i < work->n_rows; ++i) {
        const double v = i < tv_count ? tv[i] : fill;
        work->test_values[i] = i < tv_count && missing::is_missing(v) ? 0.0 : v;
      }
    }
  }

  work->adjdfe_active = 0;
  const bool stepdown_bit = stmt_bit(node, estimate_opt::kStepdown);
  const bool method_given = given(node, estimate_opt::kAdjustSlot);
  // Step-down alone is enough to go on, since it implies an adjustment even when no method is
  // named. Without either option the request in mcreq is left untouched.
  if (!method_given && !stepdown_bit) return;
  if (work->bayes != 0) {
    // Posterior samples are summarised, never adjusted.
    wqMessageIssue(kMessageGroupEngine, kMsgAdjustWithSamples);
    as->note_given = 1;
    work->adjusted = 0;
    work->stepdown = 0;
    return;
  }
  // The step-down bit is passed along because the method slot may be empty at this point.
  work->adjust_code = adjust_read(node, estimate_opt::kAdjustSlot, stepdown_bit).method;
  if (work->adjust_code == Adjustment::None) {
    // T and NONE: the rows' own tests, which the table names; no step-down
    // of nothing.
    work->none_named = 1;
    work->stepdown = 0;
    return;
  }
  const bool adjdfe_bit = stmt_bit(node, estimate_opt::kAdjdfeRow);
  // Step-down under these DDF methods needs the row-wise df option. Without it the function
  // returns before adjusted is set and before the request is filled, so the adjustment is dropped
  // together with the step-down.
  if (stepdown_bit && as->ddf_method >= kDdfFromDfData && !adjdfe_bit) {
    wqMessageIssue(kMessageGroupEngine, kMsgStepdownDdf);
    as->note_given = 1;
    work->stepdown = 0;
    return;
  }
  // From here on the adjustment stands. The check that follows can withdraw only the step-down
  // part.
  work->adjusted = 1;
  work->stepdown = stepdown_bit ? 1 : 0;
  if (work->stepdown != 0 && !adjustment_steps_down(work->adjust_code)) {
    // Scheffe's: the single-step values, said and named so.
    wqMessageIssue(kMessageGroupEngine, kMsgStepdownNoForm);
    as->note_given = 1;
    work->stepdown = 0;
  }
  if (work->stepdown != 0)
    work->stepdown_type2 = stmt_bit(node, estimate_opt::kStepdownLogical) ? 1 : 0;

  // The order of the operands matters: estimate_adjdfe_row_applies issues messages, so it must run
  // only when the option was really given.
  if (adjdfe_bit && estimate_adjdfe_row_applies(ctx, OptionNotes::kAtStatementEnd)) {
    work->adjdfe_active = 1;
  }

  // The request must already be allocated, since only its fields are filled here. Everything that
  // could cancel the adjustment has been settled above.
  MultCompRequest* mc = work->mcreq;
  mc->pool = work->pool;
  mc->adjust_code = work->adjust_code;
  mc->family = lsmeans_opt::kDiffRows;
  mc->comparison_option = 0;
  mc->df_each = nullptr;
  mc->scale = 1.0;
  mc->output_object = as->out_table != nullptr ? as->out_table->parent : nullptr;
  mc->by_context = as->out_table != nullptr ? as->out_table->by_context : nullptr;
  mc->sim_report = stmt_bit(node, estimate_opt::kSimReport) ? 1 : 0;
  mc->control_variate = 0;
  // A copy of the level settled by estimate_read_common_options. Reading the options in the other
  // order would hand the adjustment a stale alpha.
  mc->alpha = work->alpha;
  if (work->stepdown != 0) {
    estimate_read_stepdown(node, kEstimateStepdown, mc);
    // conf_limits can have been switched on by CL or by ALPHA=, and both are already resolved at
    // this point.
    if (work->conf_limits != 0) estimate_note_stepdown_limits(ctx, OptionNotes::kAtStatementEnd);
  }
}

void estimate_read_joint_options(AnalysisState* as, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  work->joint_label = nullptr;
  work->joint_label_len = 0;
  const char* name = work->kind == kKindLsmestimate ? "LSMESTIMATE" : "ESTIMATE";
  const bool joint = stmt_bit(node, estimate_opt::kJoint);
  // Handles CHISQ given without JOINT. When both are present with samples, only the JOINT message
  // further down is issued, so the user is not told twice.
  if (stmt_bit(node, estimate_opt::kJointChisq) && !joint && work->bayes != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgJointWithSamples, "CHISQ", name);
    as->note_given = 1;
  }
  if (!joint) return;
  if (work->bayes != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgJointWithSamples, "JOINT", name);
    as->note_given = 1;
    work->joint_test = 0;
    work->joint_only = 0;
    return;
  }
  work->joint_test = 1;
  work->joint_only = stmt_bit(node, estimate_opt::kJointOnly) ? 1 : 0;
  work->chisq = stmt_bit(node, estimate_opt::kJointChisq) ? 1 : 0;
  // Values used when the slots are not given: 0 for the setting, 0.005 for acc and 0.001 for eps.
  // A nonzero setting also causes bounds to be built below.
  work->joint_setting = given(node, estimate_opt::kJointNsampSlot)
                            ? stmt_slot_value(node, estimate_opt::kJointNsampSlot)
                            : 0.0;
  work->joint_acc = given(node, estimate_opt::kJointAccSlot)
                        ? stmt_slot_value(node, estimate_opt::kJointAccSlot)
                        : 0.005;
  work->joint_eps = given(node, estimate_opt::kJointEpsSlot)
                        ? stmt_slot_value(node, estimate_opt::kJointEpsSlot)
                        : 0.001;
  const StatementOptionSlot* label = stmt_slot(node, estimate_opt::kJointLabelSlot);
  if (stmt_bit(node, estimate_opt::kJointLabel) || (label != nullptr && label->present != 0)) {
    // The label is not copied; joint_label points into the slot's own text and lives only as long
    // as the statement. Its length is one less than the slot's count. If the label option came
    // without text, the pointer stays null and the length 0.
    if (label != nullptr && label->present != 0 && label->list != nullptr && label->count > 0) {
      work->joint_label = static_cast<char*>(label->list);
      work->joint_label_len = label->count - 1;
    }
  }

  int32_t nb = 0;
  const double* bounds = double_list(node, estimate_opt::kJointBoundsSlot, &nb);
  const double setting = work->joint_setting;
  // A missing setting counts as nonzero, so it too leads to a bounds record.
  const bool setting_nonzero = missing::is_missing(setting) || setting != 0.0;
  // A two-sided joint test with no bounds and a zero setting needs no record, and joint_bounds is
  // left as it was.
  if (nb == 0 && !setting_nonzero && work->sides == 0) return;
  const int32_t n = work->n_rows;
  auto* jb =
      static_cast<JointBounds*>(pool_block(work->pool, sizeof(JointBounds), kAllocZeroedShort));
  // One allocation holds both arrays, lower in the first half and upper in the second, so upper
  // must not be freed separately. At least one element each is requested, so the size is never
  // zero when there are no rows.
  auto* block = static_cast<double*>(pool_block(
      work->pool, static_cast<int64_t>(2 * int_max(n, 1)) * sizeof(double), kAllocZeroedShort));
  jb->lower = block;
  jb->upper = block + int_max(n, 1);
  for (int32_t i = 0; i < n; ++i) {
    // Starting intervals: 0 to DBL_MAX for upper-sided tests, -DBL_MAX to 0 for lower-sided ones
    // and the whole range for two-sided ones.
    jb->lower[i] = work->sides == 1 ? 0.0 : -DBL_MAX;
    jb->upper[i] = work->sides == -1 ? 0.0 : DBL_MAX;
  }
  if (work->sides == 0) {
    for (int32_t i = 0; i < nb && i < n; ++i) {
      const double b = bounds[i];
      // A missing bound leaves its row unbounded on both sides, as does a list that ends before
      // the row is reached.
      if (missing::has_missing_tag(b)) continue;
      // Each number sets one end of the interval and zero becomes the other. A bound of 2.5 gives
      // 0 to 2.5, -1 gives -1 to 0, and 0 gives the single point 0.
      if (b > 0.0) {
        jb->upper[i] = b;
        jb->lower[i] = 0.0;
      } else {
        jb->lower[i] = b;
        jb->upper[i] = 0.0;
      }
    }
  } else if (nb > 0) {
    // One-sided options take precedence: the intervals set from sides stay, and the listed bounds
    // are reported and ignored.
    wqMessageIssue(kMessageGroupEngine, kMsgBoundsOneSided, as->stmt_name_len, as->stmt_name);
    as->note_given = 1;
  }
  work->joint_bounds = jb;
}

// Returns 0 only when a listed category matches no usable level, and 1 in all other cases,
// including those where the options are noted and ignored. category_mode becomes 2 for all
// categories, 1 for separate ones, and 0 when each row has its own named category or none was
// given.
int32_t estimate_read_categories(AnalysisState* as, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  const StatementOptionSlot* texts = stmt_slot(node, estimate_opt::kCategorySlot);
  const bool have_texts = texts != nullptr && texts->present != 0 && texts->list != nullptr;
  const bool mode2 = stmt_bit(node, estimate_opt::kCategoryAll);
  const bool mode1 = stmt_bit(node, estimate_opt::kCategorySeparate);
  const int32_t k = estimate_kind_index(work->kind);
  if (!have_texts) {
    if (mode1 || mode2) {
      if (multinomial(as)) {
        // When both options are present, the one for all categories wins.
        work->category_mode = mode2 ? 2 : 1;
        return 1;
      }
      wqMessageIssue(kMessageGroupEngine, kMsgCategorySingle);
      as->note_given = 1;
      return 1;
    }
    if (!multinomial(as)) return 1;
    // The reminder is given once per statement kind, as k selects the flag. The mode is set below
    // whether or not the message was issued.
    if (as->categories_noted[k] == 0) {
      as->categories_noted[k] = 1;
      const ModelVariable& rv = as->model_description->class_vars[as->response_var];
      const char* rname = rv.descriptor != nullptr ? rv.descriptor->name : "";
      const int32_t rlen =
          rv.descriptor != nullptr ? text_trimmed_length(rname, rv.descriptor->name_length) : 0;
      wqMessageIssue(kMessageGroupEngine, kMsgCategoryMissing, as->stmt_name_len, as->stmt_name,
                     rlen, rname);
      as->note_given = 1;
    }
    // Mode 0 without names makes estimate_row_function return 0, so the rows refer to the first
    // response function.
    work->category_mode = 0;
    return 1;
  }
  if (!multinomial(as)) {
    wqMessageIssue(kMessageGroupEngine, kMsgCategorySingle);
    as->note_given = 1;
    return 1;
  }
  const int32_t n = work->n_rows;
  work->category_names =
      static_cast<char**>(pool_block(work->pool, int_max(n, 1) * sizeof(char*), kAllocZeroedShort));
  // A single block again: the first half holds the text lengths, the second half the level
  // indexes.
  auto* ints = static_cast<int32_t*>(
      pool_block(work->pool, 2 * int_max(n, 1) * sizeof(int32_t), kAllocZeroedShort));
  work->category_name_lens = ints;
  work->category_index = ints + int_max(n, 1);
  work->n_category_names = wqTextListCount(texts->list);
  work->category_mode = 0;
  const ModelVariable& rv = as->model_description->class_vars[as->response_var];
  const char* rname = rv.descriptor != nullptr ? rv.descriptor->name : "";
  const int32_t rlen =
      rv.descriptor != nullptr ? text_trimmed_length(rname, rv.descriptor->name_length) : 0;
  int32_t result = 1;
  for (int32_t i = 0; i < n; ++i) {
    // Rows past the end of the list repeat the category of the row before. With three rows and the
    // texts A B, the rows get A, B and B. Only pointers are copied, so such rows share one text.
    if (i >= work->n_category_names) {
      work->category_names[i] = work->category_names[i - 1];
      work->category_name_lens[i] = work->category_name_lens[i - 1];
      work->category_index[i] = work->category_index[i - 1];
      continue;
    }
    int32_t len = 0;
    // The const is cast away because the justification works on the list's own text in place;
    // leading blanks would otherwise spoil the comparison with the level texts.
    char* text = const_cast<char*>(wqTextListItem(texts->list, i, &len));
    text_justify(text, len, 'L', nullptr, nullptr);
    work->category_names[i] = text;
    work->category_name_lens[i] = len;
    work->category_index[i] = -1;
    for (int32_t lv = 0; lv < rv.level_count; ++lv) {
      // The reference level is passed over, so naming it ends in the same message as naming a
      // level that does not exist.
      if (lv == rv.reference_level) continue;
      if (text_compare_trimmed(text, len, rv.level_texts[lv], rv.format_width) == 0) {
        work->category_index[i] = lv;
        break;
      }
    }
    if (work->category_index[i] < 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgCategoryNoLevel, len, text, rlen, rname,
                     as->stmt_name_len, as->stmt_name);
      as->note_given = 1;
      // The loop goes on after a failure so that each listed text without a match gets its message
      // before the statement is given up.
      result = 0;
    }
  }
  if (result == 0) return 0;
  // When all rows point to the same level, the list is treated as a single category. For example,
  // texts A A for two rows reduce the count to 1, while the arrays per row stay filled.
  bool same = true;
  for (int32_t i = 1; i < n; ++i) same = same && work->category_index[i] == work->category_index[0];
  if (same) work->n_category_names = 1;
  return 1;
}

void estimate_read_plot_options(EngineContext* ctx, EstimateWork* work) {
  const StatementNode* node = work->stmt;
  AnalysisState* as = ctx->analysis;
  if (ctx->output_off != 0 || ctx->noprint != 0) return;
  const bool plots_off = stmt_bit(node, estimate_plot_opt::kNone);
  if (ctx->graphics == 0) {
    const int32_t count = as->stmt_count[kStmtCountIndex[work->kind]];
    // Only the first statement of its kind reports that graphics are off, and only if it asked for
    // plots without also turning them off.
    if (count == 1 && stmt_bit(node, estimate_opt::kPlots) && !plots_off) {
      wqMessageIssue(kMessageGroupEngine, kMsgPlotsGraphicsOff, as->stmt_name_len, as->stmt_name);
    }
    return;
  }
  if (plots_off) return;
  const bool dist = stmt_bit(node, estimate_plot_opt::kDistPlot);
  const bool box = stmt_bit(node, estimate_plot_opt::kBoxPlot);
  const bool both = stmt_bit(node, estimate_plot_opt::kAll);
  // The procedure's two defaults of the sample plots: every plot, and one
  // graph per estimate.
  const bool all_plots = ctx->sample_plot_defaults[0] != 0;
  const bool single_default = ctx->sample_plot_defaults[1] != 0;
  // Both kinds of plot display posterior samples, so their option records are built only here;
  // without samples the most that follows is a note.
  if (work->bayes != 0) {
    if (dist || both || all_plots) {
      auto* d = static_cast<SampleDistPlotOptions*>(
          engine_alloc(ctx, work->pool, sizeof(SampleDistPlotOptions), kAllocZeroedShort));
      // The histogram, the kernel density and the box are on unless suppressed, whereas the normal
      // density must be asked for.
      d->histogram = stmt_bit(node, estimate_plot_opt::kNoHistogram) ? 0 : 1;
      d->normal_density = stmt_bit(node, estimate_plot_opt::kNormal) ? 1 : 0;
      d->kernel_density = stmt_bit(node, estimate_plot_opt::kNoKernel) ? 0 : 1;
      d->single_plot = stmt_bit(node, estimate_plot_opt::kUnpack) || single_default ? 1 : 0;
      d->box = stmt_bit(node, estimate_plot_opt::kNoBox) ? 0 : 1;
      d->rows = truncated_slot(node, estimate_plot_opt::kNRowsSlot, 0);
      d->columns = truncated_slot(node, estimate_plot_opt::kNColsSlot, 0);
      work->dist_plot = d;
    }
    // Tested independently of the distribution plot, so one statement can get both records.
    if (box || both || all_plots) {
      auto* b = static_cast<SampleBoxPlotOptions*>(
          engine_alloc(ctx, work->pool, sizeof(SampleBoxPlotOptions), kAllocZeroedShort));
      b->group_count = truncated_slot(node, estimate_plot_opt::kGroupsSlot, 0);
      // Vertical is the fallback for an absent, missing or out-of-range value, and any code other
      // than the horizontal one also gives 0.
      b->horizontal =
          truncated_slot(node, estimate_plot_opt::kOrientSlot,
                         estimate_plot_opt::kOrientVertical) == estimate_plot_opt::kOrientHorizontal
              ? 1
              : 0;
      work->box_plot = b;
    }
    return;
  }
  // If the procedure asks for every plot by default, the note is held back even when the statement
  // names a plot itself.
  if (!all_plots) {
    estimate_note_sample_plots_without_samples(ctx, dist || both, box || both,
                                               OptionNotes::kAtStatementEnd);
  }
}

int32_t check_estimate_options(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  const int32_t k = estimate_kind_index(work->kind);
  as->tails_wanted[k] = 0;
  bool first = true;
  int32_t first_sides = 0;
  // Looks at the whole statement list and not just the current statement, because the decision is
  // stored per kind and has to suit each statement of that kind.
  for (const StatementNode* s = stmt_list_first(); s != nullptr; s = s->next) {
    const bool match = k == 0 ? std::memcmp(s->keyword, "ESTIMATE", 8) == 0
                              : std::memcmp(s->keyword, "LSMEST", 6) == 0;
    if (!match) continue;
    const int32_t sides = estimate_sides_of(s);
    if (first) {
      first = false;
      first_sides = sides;
    }
    // One one-sided statement settles the matter, so the scan can stop there. If the first is
    // two-sided and the third upper, tails_wanted becomes 1 for the kind as a whole, including its
    // two-sided statements.
    if (sides != first_sides || sides != 0) {
      as->tails_wanted[k] = 1;
      break;
    }
  }
  if (as->tails_wanted[k] != 0) {
    int32_t size = 0;
    for (const int32_t m : {kMsgTailsTwo, kMsgTailsLower, kMsgTailsUpper}) {
      const char* text = nullptr;
      int32_t n = 0;
      // A text that cannot be fetched is left out of the maximum. Lengths of 9, 12 and 11 give a
      // size of 12 and a buffer of 13 bytes, the extra zeroed byte leaving room for a terminator.
      if (wqMessageTextGet(kMessageGroupEngine, m, &text, &n) == 0) size = int_max(size, n);
    }
    as->tails_size[k] = size;
    // The analysis state keeps this buffer, and it is taken from the item pool, not from the
    // statement's own pool.
    as->tails_text[k] =
        static_cast<char*>(engine_alloc(ctx, ctx->item_pool, size + 1, kAllocZeroedShort));
  }
  // Only LSMESTIMATE needs this preparation; its failure is the one case with a nonzero return, 5.
  if (work->kind == kKindLsmestimate && effect_association_prepare(ctx) != 0) return 5;
  return 0;
}
