// LS-mean differences and the Diffs (SliceDiffs) table.
#include "lsmeans/diffs.h"

#include "engine/kernel/memory.h"
#include "host/statement_options.h"
#include "lsmeans/condition_columns.h"
#include "lsmeans/lsm_rows.h"
#include "lsmeans/lsmeans_statement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/not_available.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "engine/statements/statements.h"
#include "host/datasets.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/result_scales.h"
#include "inference/sample_estimates.h"
#include "numeric/exp_pow.h"
#include "posterior/mcmc_summary.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kDiffsUtilFlags = 0x4000008;

// The two LS-means of comparison j of the family (b = -1: the ANOM centre),
// in the order the differences are formed: first minus second.
struct Pair {
  int32_t first;
  int32_t second;
};

// The order of the pairs is a contract with adjust_block, which matches records to the family's
// results by position alone. Four LS-means give (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) when all
// pairs are compared; a single LS-mean gives no pair.
std::vector<Pair> family_pairs(const EstimateWork* work, int32_t k, int32_t anom) {
  std::vector<Pair> pairs;
  if (anom != 0) {
    for (int32_t j = 0; j < k; ++j) pairs.push_back({j, -1});
  } else if (work->control_diffs != 0) {
    const int32_t c = work->control_index;
    for (int32_t j = 1; j < k; ++j) {
      // Steps over the control: with k = 4 and c = 2, j = 1, 2 and 3 yield LS-means 0, 1 and 3.
      const int32_t other = j <= c ? j - 1 : j;
      // For kDiffControlL the control comes first, so the difference has the opposite sign to the
      // other control types. adjust_block allows for this when it takes over the adjusted limits.
      if (work->diff_type == lsmeans_opt::kDiffControlL) {
        pairs.push_back({c, other});
      } else {
        pairs.push_back({other, c});
      }
    }
  } else {
    for (int32_t i = 0; i + 1 < k; ++i) {
      for (int32_t j = i + 1; j < k; ++j) pairs.push_back({i, j});
    }
  }
  return pairs;
}

// Opens the context's differences file, or empties the one it holds (the
// host's seek to -2.0), and positions it at its start: false on failure.
bool rewind_diffs_file(EngineContext* ctx, EstimateWork* work) {
  // The handle is kept in the context and reused by later calls. The records of the previous
  // family are lost here, so whatever needs them must have read them before.
  if (ctx->sample_diff_file != nullptr) {
    if (wqUtilFileSeek(ctx->sample_diff_file, -2.0) < 0) return false;
  } else {
    HostMemberRecord m{};
    std::memcpy(m.library, "WORK    ", 8);
    m.name_length_plus_one = 7;
    std::memcpy(m.name, "UTLSMD  ", 8);
    std::memcpy(m.type, "UTILITY ", 8);
    m.flags = kDiffsUtilFlags;
    static_assert(sizeof(m) <= kUtilMemberSize);
    std::memcpy(work->util_member, &m, sizeof(m));
    if (wqUtilFileOpen(&ctx->sample_diff_file, &m) != 0 || ctx->sample_diff_file == nullptr) {
      // Cleared so that the next call tries to open the file again instead of seeking on a handle
      // that was not made.
      ctx->sample_diff_file = nullptr;
      return false;
    }
  }
  work->diff_table = ctx->sample_diff_file;
  return wqUtilFileSeek(ctx->sample_diff_file, 0.0) >= 0;
}

// Loads a record into work->diff_record, the buffer the table's statistic columns point to, so
// reading a record also prepares its table row. The byte offset is formed in double, which keeps a
// large index from overflowing an int32_t.
bool read_record(EngineContext* ctx, EstimateWork* work, int32_t index) {
  return wqUtilFileSeek(ctx->sample_diff_file, static_cast<double>(index) * work->record_size) >=
             0 &&
         wqUtilFileRead(ctx->sample_diff_file, work->diff_record, work->record_size) >= 0;
}

// Seeks again before writing because a preceding read_record leaves the position behind the
// record; without the seek an update would land on the following one.
bool write_record_at(EngineContext* ctx, EstimateWork* work, int32_t index) {
  return wqUtilFileSeek(ctx->sample_diff_file, static_cast<double>(index) * work->record_size) >=
             0 &&
         wqUtilFileWrite(ctx->sample_diff_file, work->diff_record, work->record_size) >= 0;
}

// The common df of the adjusted family: the statement's df rule for one
// estimate (the DenDF of the effect, else the error df).
double family_df(EngineContext* ctx, EstimateWork* work) {
  InferenceRecord* r = work->infer;
  // compute_difference sets up the same choice. The two must change together, or the df of the
  // family and those of the single comparisons would follow different rules.
  InferenceDfChoice choice;
  choice.statement_df = work->fixed_df;
  choice.effect_den_df = ctx->analysis->ddf_method == 3 ? work->effect_ddf : -1.0;
  choice.computed_df_off = work->no_row_ddf;
  // The df is wanted for a single estimate, whatever number of rows the record holds, so row_count
  // is 1 during the call and put back afterwards.
  const int32_t keep_rows = r->row_count;
  r->row_count = 1;
  infer_set_reference(ctx, r, choice);
  r->row_count = keep_rows;
  return r->df_den;
}

// The adjustment of one block's records: the family's estimates and
// covariance to the request, the run, and the adjusted columns back into
// the records (first: the block's first record; n: its records; df_each:
// the block's per-comparison df, or null).
void adjust_block(EngineContext* ctx, EstimateWork* work, int32_t b, int32_t first, int32_t n,
                  bool limits, double* df_each) {
  AnalysisState* as = ctx->analysis;
  MultCompRequest* mc = work->mcreq;
  // LS-means with a missing coefficient leave the family altogether: its size drops to
  // n_estimable, and the records that involve them (status 2) are passed over below.
  const bool compact = work->row_missing != nullptr;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t k_all = block->rows;
  const int32_t k = compact ? work->n_estimable : k_all;
  double* est = engine_pool_array<double>(ctx, work->pool, k);
  // The covariance is a packed triangle with its diagonal, so k = 4 needs 10 elements.
  double* cov = engine_pool_array<double>(ctx, work->pool, int64_t{k} * (k + 1) / 2);
  // The response block reaches infer_family_estimates through category_mode and glogit_block. Both
  // are set for this block, and the statement's own mode is put back right after the call;
  // glogit_block is left as set here.
  const uint32_t keep_mode = work->category_mode;
  work->glogit_block = 0;
  if (as->response_kind == kResponseCumulative) work->category_mode = 0;
  if (as->response_kind == kResponseGeneralizedLogit) {
    work->category_mode = 1;
    work->glogit_block = b;
  }
  int32_t count = 0;
  double* rows = infer_family_estimates(ctx, work, est, cov, 0, &count, compact ? 1 : 0);
  work->category_mode = keep_mode;

  mc->comparison_option = work->control_index;
  mc->estimate_count = count;
  mc->family = work->diff_type;
  mc->adjust_code = work->adjust_code;
  mc->df = family_df(ctx, work);
  mc->df_each = df_each;
  mc->pool = work->pool;
  mc->covariance = cov;
  mc->alpha = work->alpha;
  mc->scale = 1.0;
  mc->estimates = est;
  mc->output_object = as->out_table != nullptr ? as->out_table->parent : nullptr;
  mc->by_context = as->out_table != nullptr ? as->out_table->by_context : nullptr;
  // Step-down tests work from the L rows themselves. Except for kResponseOneSet these are as wide
  // as the parameter vector, not as the model's columns.
  if (work->stepdown != 0) {
    mc->l_rows = rows;
    mc->l_columns =
        as->response_kind != kResponseOneSet ? as->parm_count : block->model->column_count;
  }
  // The seed goes in here and is taken back after the run, so that the next block or family
  // carries on with the random stream instead of starting from the same seed again.
  if (work->adjust_code == Adjustment::Simulate) mc->seed = ctx->seed_in_effect;
  if (work->anom != 0) {
    mc->anom_option = 0;
    mc->anom_weights = work->anom_weights;
  }
  mc->sides = work->sides == 0 ? 'B' : (work->sides == -1 ? 'U' : 'L');
  const bool anom_family = mc->family == lsmeans_opt::kDiffAnom;
  // The control types are recognised as a range of codes, so no other type may get a code between
  // the two ends. For k = 4 the family has 4 results against the centre, 3 against a control and 6
  // for all pairs.
  const bool control_family =
      mc->family <= lsmeans_opt::kDiffControl && mc->family >= lsmeans_opt::kDiffControlL;
  const int32_t n_results = anom_family ? k : (control_family ? k - 1 : k * (k - 1) / 2);
  mc->results = engine_pool_array<McComparisonResult>(ctx, work->pool, n_results);
  // Cleared before the run so that what is found afterwards comes from this block: a null
  // adjusted_p or a zero comparison_count is one way to recognise a run without results.
  mc->reserved_result = 0;
  mc->adjusted_p = nullptr;
  mc->comparison_count = 0;
  multcomp_run(mc);
  // The array belongs to the caller, which frees it after the last block, so the request must not
  // keep the pointer.
  mc->df_each = nullptr;
  if (mc->status > ctx->worst_status) ctx->worst_status = mc->status;
  // The rows can be the block's own coefficients, which are still needed; any other array was
  // taken from the pool for this call and goes back.
  if (rows != nullptr && rows != block->coefficients) pool_free(work->pool, rows);
  if (work->adjust_code == Adjustment::Simulate) ctx->seed_in_effect = mc->seed;
  // With df per comparison each comparison has its own critical value; a
  // missing or infinite one leaves its limits ".".
  const bool per_df = df_each != nullptr;
  auto critical_of = [&](int32_t i) {
    if (!per_df) return mc->critical_value;
    const double c = mc->critical_values != nullptr && i < mc->comparison_count
                         ? mc->critical_values[i]
                         : missing::ordinary();
    return std::isfinite(c) ? c : missing::ordinary();
  };

  // A run that gave no results leaves the adjusted columns ".".
  const bool ran = mc->adjusted_p != nullptr && mc->exact_kind >= 0 && mc->comparison_count > 0;
  const double dot = missing::ordinary();
  // index counts members of the family while i counts records. With four LS-means, all pairs
  // compared and LS-mean 1 missing, records 0, 3 and 4 have status 2 and are passed over, so
  // records 1, 2 and 5 take results 0, 1 and 2. A difference that is not estimable (status 1) does
  // use up a result, but its adjusted columns stay ".".
  int32_t index = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!read_record(ctx, work, first + i)) break;
    double* rec = work->diff_record;
    const double status = rec[kDiffStatus];
    if (compact && status == 2.0) continue;
    double p = dot;
    double lower = dot;
    double upper = dot;
    if (ran && status == 0.0 && index < n_results) {
      p = mc->adjusted_p[index];
      // Adjusted limits need both a standard error and a critical value; the adjusted p-value is
      // kept without them.
      if (limits && !missing::is_missing(rec[kDiffStdErr]) &&
          !missing::is_missing(critical_of(index))) {
        const double* e = mc->results[index].element;
        lower = e[kMcResultLower];
        upper = e[kMcResultUpper];
        // This record holds control minus other, so the limits change sign and swap ends: an upper
        // limit of -1.5 from the family becomes a lower limit of 1.5 here.
        if (work->diff_type == lsmeans_opt::kDiffControlL) lower = -e[kMcResultUpper];
        // Both one-sided types are bounded below only, which makes the upper limit infinite
        // whatever the run returned.
        if (work->diff_type == lsmeans_opt::kDiffControlU ||
            work->diff_type == lsmeans_opt::kDiffControlL) {
          upper = missing_infinity();
        }
      }
    }
    ++index;
    rec[kDiffAdjP] = p;
    if (limits) {
      rec[kDiffAdjLower] = lower;
      rec[kDiffAdjUpper] = upper;
      // The exponential is increasing, so the transformed limits keep their order and are the
      // adjusted limits on the ratio scale. A "." stays ".".
      if (work->odds_ratio != 0) {
        rec[kDiffAdjLowerOR] = diff_exp(lower);
        rec[kDiffAdjUpperOR] = diff_exp(upper);
      }
      if (work->exp_scale != 0) {
        rec[kDiffAdjLowerExp] = diff_exp(lower);
        rec[kDiffAdjUpperExp] = diff_exp(upper);
      }
    }
    write_record_at(ctx, work, first + i);
  }
  pool_free(work->pool, est);
  pool_free(work->pool, cov);
}

// A copy of a classification variable's descriptor named "_" and its name,
// for the second LS-mean's level columns.
VariableDescriptor* second_set_descriptor(EngineContext* ctx, EstimateWork* work,
                                          const VariableDescriptor* v) {
  // The model's own descriptor has to keep its name for the first LS-mean's column, so a copy is
  // renamed: a variable TRT gets a second column _TRT. Name and label share one pool buffer, and a
  // name longer than 255 characters is cut before the underscore is put in front.
  auto* copy = engine_pool_array<VariableDescriptor>(ctx, work->pool, 1);
  *copy = *v;
  const int32_t n = std::min<int32_t>(v->name_length, 255);
  char* name = engine_pool_array<char>(ctx, work->pool, n + 2);
  name[0] = '_';
  std::memcpy(name + 1, v->name, static_cast<size_t>(n));
  copy->name = name;
  copy->name_length = static_cast<int16_t>(n + 1);
  copy->label = name;
  copy->label_length = static_cast<int16_t>(n + 1);
  return copy;
}

}  // namespace

double missing_underscore() { return missing::underscore(); }

// Keeps the exponential inside the range of a double: above kLogLargest the result is
// missing_infinity(), below kLogSmallestNormal it is 0. A missing argument of whatever kind
// becomes the ordinary missing value. A difference of 0 gives a ratio of 1.
double diff_exp(double x) {
  if (missing::is_missing(x)) return missing::ordinary();
  if (x > kLogLargest) return missing_infinity();
  if (x < kLogSmallestNormal) return 0.0;
  return exp_checked(x);
}

namespace {

void finish_diffs_table(EngineContext* ctx, EstimateWork* work, int32_t elen);
void add_sample_diff_columns(OutputTable* t, EstimateWork* work, bool limits);

}  // namespace

void lsmeans_diffs_define_table(EngineContext* ctx, EstimateWork* work,
                                const DiffsSecondSet& second, bool limits) {
  // The columns are bound to addresses in diff_record, in second and in the work area, so these
  // buffers must exist before the call and stay in place until the table is closed.
  // emit_diffs_rows then refreshes their contents row by row: it reads a record, fills both sets
  // of levels and emits.
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  const bool slice = work->is_slice != 0;
  const bool asymptotic = ctx->asymptotic != 0;
  const int32_t elen = text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)));
  const double* rec = work->diff_record;
  MultCompRequest* mc = work->mcreq;

  work->adj_label_msg = -1;
  // Allocated once and blanked for each table, so that the label of an earlier table cannot carry
  // over.
  if (work->adj_label == nullptr) {
    work->adj_label_size = 64;
    work->adj_label = engine_pool_array<char>(ctx, work->pool, work->adj_label_size + 1);
  }
  if (work->adj_label != nullptr) std::memset(work->adj_label, ' ', work->adj_label_size);
  // With an adjustment to name, the title is joined from three messages; it is then passed as the
  // Title dynamic and the definition itself gets none. Otherwise a single message serves as the
  // title, chosen by slice and by whether the statistics come from posterior samples.
  if (estimate_names_adjustment(work)) {
    AdjustmentFamily f;
    f.family = work->diff_type;
    f.exact_kind = mc->exact_kind;
    f.stepdown = work->stepdown != 0;
    f.stepdown_type2 = mc->stepdown_type == 2;
    f.conf_limits = work->conf_limits != 0;
    const AdjustmentLabel name = estimate_adjustment_name(work, f);
    HostString* title = wqStringFormat(
        "%k;%k %k", -1,
        wqStringFromMessageArgs(kMessageGroupEngine, slice ? 151 : 152, elen, e->name),
        wqStringFromMessage(kMessageGroupEngine, kMsgDiffsAdjustmentHeading),
        wqStringFromMessage(name.group, name.number));
    outtab_define(t, nullptr, nullptr, slice ? -155 : -156, slice ? "SliceDiffs" : "Diffs", 0);
    outtab_set_dynamic_object(t, "Title", title);
  } else {
    const int32_t msg = work->bayes != 0 ? (slice ? 305 : 306) : (slice ? 151 : 152);
    outtab_define(t, wqStringFromMessageArgs(kMessageGroupEngine, msg, elen, e->name), nullptr, msg,
                  slice ? "SliceDiffs" : "Diffs", 0);
  }
  lsmeans_fixed_effects_note(ctx, work, kNotedDiffs);
  outtab_add_int_column(t, &as->stmt_count[kStmtCountIndex[work->kind]], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  if (as->response_kind == kResponseGeneralizedLogit) outtab_add_varid_column(as);
  outtab_add_char_column(t, std::max(work->max_effect_name, elen), e->name, 102, "Effect");
  // A nonzero mark is both the width of a variable's level column and the sign that the variable
  // has one. The marks drive the columns of the first and of the second LS-mean, so they are
  // rebuilt from zero for the current effect.
  std::fill(work->var_marks, work->var_marks + md->class_var_count, 0);
  if (slice && work->slice_label != nullptr) {
    outtab_add_char_column(t, work->slice_label_len, work->slice_label, 101, "Slice");
  }
  for (int32_t m = 0; m < e->class_count; ++m) {
    // Slice-by members are constant within a slice, so both LS-means of a pair share them and they
    // get no level columns.
    if (slice && work->slice_var_mark != nullptr && work->slice_var_mark[m] == -1) continue;
    const int32_t v = e->class_members[m];
    if (v >= 0 && v < md->class_var_count) work->var_marks[v] = as->class_text_max[v];
  }
  if (slice) {
    outtab_add_class_columns(as, work->var_marks, as->class_text, as->class_values);
  } else {
    outtab_add_class_columns_flagged(as, work->var_marks, nullptr, as->class_text,
                                     as->class_values);
  }
  // The second LS-mean shows the same variables under their underscore names. The addresses must
  // agree with what emit_diffs_rows fills: values[v] for a numeric variable, and otherwise slot v
  // of the texts, where a slot is class_value_width characters wide.
  for (int32_t v = 0; v < md->class_var_count; ++v) {
    if (work->var_marks[v] == 0 || md->class_vars[v].descriptor == nullptr) continue;
    const VariableDescriptor* d = second_set_descriptor(ctx, work, md->class_vars[v].descriptor);
    if (d->type == kVarNumeric) {
      outtab_add_var_column(t, &second.values[v], d, work->var_marks[v], "_NumVar",
                            work->var_marks[v]);
    } else {
      outtab_add_var_column(t, second.texts + static_cast<int64_t>(v) * as->class_value_width, d,
                            work->var_marks[v], "_Var", work->var_marks[v]);
    }
  }
  lsmeans_add_condition_columns(ctx, work, true);
  // Posterior summaries have no df, t or p-value, so they take their own set of columns and return
  // early. finish_diffs_table has to run on both paths, since it ends the columns.
  if (work->bayes != 0) {
    add_sample_diff_columns(t, work, limits);
    finish_diffs_table(ctx, work, elen);
    return;
  }
  // One-sided by the difference type in effect (the statistics follow it).
  const bool one_sided = work->diff_type == lsmeans_opt::kDiffControlU ||
                         work->diff_type == lsmeans_opt::kDiffControlL;
  EstimateColumnValues v{&rec[kDiffEstimate], &rec[kDiffStdErr], &rec[kDiffDf],
                         &rec[kDiffT],        &rec[kDiffP],      &rec[kDiffAlpha],
                         &rec[kDiffLower],    &rec[kDiffUpper]};
  v.sides = one_sided ? 1 : 0;
  estimate_add_statistic_columns(t, asymptotic, v, limits);
  // An adjustment can be named while no adjusted values are in effect; a null pointer then goes in
  // place of the three addresses.
  if (estimate_names_adjustment(work)) {
    const int32_t len =
        work->adj_label != nullptr
            ? text_trimmed_length(work->adj_label,
                                  static_cast<int32_t>(std::strlen(work->adj_label)))
            : 0;
    const AdjustedColumnValues adj{&rec[kDiffAdjP], &rec[kDiffAdjLower], &rec[kDiffAdjUpper]};
    estimate_add_adjusted_columns(t, len, work->adj_label, work->adjusted != 0 ? &adj : nullptr,
                                  limits);
  }
  if (work->odds_ratio != 0) {
    outtab_add_double_column(t, &rec[kDiffOddsRatio], 272, "OddsRatio");
    if (limits) {
      outtab_add_double_column(t, &rec[kDiffLowerOR], 270, "LowerOR");
      outtab_add_double_column(t, &rec[kDiffUpperOR], 271, "UpperOR");
      // These limits are filled by adjust_block, which runs only when adjusted is set, so the
      // columns depend on the same flag.
      if (work->adjusted != 0) {
        outtab_add_double_column(t, &rec[kDiffAdjLowerOR], 273, "AdjLowerOR");
        outtab_add_double_column(t, &rec[kDiffAdjUpperOR], 274, "AdjUpperOR");
      }
    }
  }
  if (work->exp_scale != 0) {
    outtab_add_double_column(t, &rec[kDiffExpEstimate], 284, "ExpEstimate");
    if (limits) {
      outtab_add_double_column(t, &rec[kDiffLowerExp], 285, "LowerExp");
      outtab_add_double_column(t, &rec[kDiffUpperExp], 286, "UpperExp");
      if (work->adjusted != 0) {
        outtab_add_double_column(t, &rec[kDiffAdjLowerExp], 287, "AdjLowerExp");
        outtab_add_double_column(t, &rec[kDiffAdjUpperExp], 288, "AdjUpperExp");
      }
    }
  }
  finish_diffs_table(ctx, work, elen);
}

namespace {

// The dynamics, secondary label and template that close the Diffs
// definition.
void finish_diffs_table(EngineContext* ctx, EstimateWork* work, int32_t elen) {
  OutputTable* t = ctx->analysis->out_table;
  const ModelEffect* e = work->cur_effect;
  outtab_set_dynamic_int(t, "printeffect", 0);
  outtab_set_dynamic_int(t, "printatvar", work->at_active != 0 ? 1 : 0);
  outtab_set_label2(t, wqStringFromMessageArgs(kMessageGroupEngine, 222, elen, e->name));
  outtab_end_columns(t);
  const CallerInfo* caller = ctx->caller;
  // TORQA and KORVEL print their differences with the template they share
  // with their other tables, so that a step's listing reads as one; every
  // other caller takes the engine's own. Each name is matched whole, at its
  // own length.
  const bool pqt = caller != nullptr && ((caller->procedure_name_length == 5 &&
                                          std::memcmp(caller->procedure_name, "TORQA", 5) == 0) ||
                                         (caller->procedure_name_length == 6 &&
                                          std::memcmp(caller->procedure_name, "KORVEL", 6) == 0));
  if (pqt) {
    outtab_set_template(t, "Stat.PQT.Diffs", nullptr);
  } else {
    outtab_set_template(t, nullptr,
                        wqStringFormat("%k.%k", -1, t->path, wqStringFromText("Diffs", 5)));
  }
}

// The record of one difference summarised over the posterior samples: the
// values from UTDSAMP (row `index`), else from the LS-means' columns of
// UTSAMP in response block b (column b x R + row), else evaluated over the
// samples. A failed summary leaves every value missing; the record still
// counts as tested.
void sample_diff_record(EngineContext* ctx, EstimateWork* work, int32_t b, const Pair& pair,
                        int32_t index) {
  InferenceRecord* r = work->infer;
  double* rec = work->diff_record;
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t R = block->rows;
  const int32_t room = work->summary != nullptr ? work->summary->nsample : 0;
  std::vector<double> values(static_cast<size_t>(std::max(room, 1)), missing::ordinary());
  int32_t n = 0;
  const UtilityTableHandle* d = work->diff_sample_table;
  const UtilityTableHandle* u = work->sample_table;
  // A difference can be estimable although neither of its LS-means is, and the sampled LS-means
  // are then no basis for it. The flags send such pairs to the evaluation over the samples.
  const int32_t* flags = work->is_slice != 0 ? work->row_flags : work->row_nonest;
  auto flagged = [&](int32_t i) { return i >= 0 && flags != nullptr && flags[i] != 0; };
  // index runs on through the response blocks: in families of 6, row 8 is pair 2 of block 1.
  if (d != nullptr && d->file != nullptr && index < d->rows) {
    if (wqUtilFileSeek(d->file, static_cast<double>(index) * d->row_bytes) >= 0 &&
        wqUtilFileRead(d->file, d->row, d->row_bytes) >= 0) {
      n = std::min(room, d->row_bytes / 8);
      std::copy(d->row, d->row + n, values.begin());
    }
  } else if (u != nullptr && u->rows > 0 && !flagged(pair.first) && !flagged(pair.second)) {
    // The number of blocks is worked out from the width of a stored row. With R = 3, two blocks
    // and the centre's extra column, a row holds 7 doubles and (7 - 1) / 3 = 2. The centre is then
    // column 6, and pair (0, 2) of block 1 reads columns 3 and 5.
    const int32_t blocks = std::max(1, (u->row_bytes / 8 - (work->anom != 0 ? 1 : 0)) / R);
    const int32_t minus = pair.second < 0 ? R * blocks : b * R + pair.second;
    n = sample_read_column(work, b * R + pair.first, minus, values.data(), room);
  } else {
    n = diff_over_data(ctx, work, pair.first, pair.second, block->coefficients, values.data(), b);
  }
  const bool limits = work->conf_limits != 0;
  const bool exp_on = work->odds_ratio != 0 || work->exp_scale != 0;
  // Both ratio scales are exponentials of the same difference, so one set of quantiles serves
  // both; the odds ratio decides which array holds it when both are asked for.
  double* exp_quantiles = work->odds_ratio != 0 ? r->quantiles_aux : r->quantiles_exp;
  const char* what = "LS-mean differences";
  const SampleScales scales{what, what, what, false, exp_on, exp_quantiles};
  if (work->summary == nullptr ||
      !sample_summarise_scales(ctx, work, values.data(), n, SampleInterval::kEqualTail, scales)) {
    const double status = rec[kDiffStatus];
    for (int32_t i = 0; i < work->record_size / 8; ++i) rec[i] = missing::ordinary();
    rec[kDiffStatus] = status;
    return;
  }
  const int32_t q = r->quantile_count;
  rec[kDiffEstimate] = r->estimate;
  rec[kDiffStdErr] = r->std_err;
  if (limits) {
    rec[kDiffAlpha] = work->alpha;
    rec[kDiffLower] = r->lower;
    rec[kDiffUpper] = r->upper;
  }
  // The percentiles follow the kDiffRecordDoubles fixed values: q for the difference, then q for
  // the odds ratio if asked for, then q for the exponentiated estimate if asked for. With q = 3
  // and both scales on they start at tail offsets 0, 3 and 6. record_size must leave room for
  // them.
  double* tail = rec + kDiffRecordDoubles;
  for (int32_t i = 0; i < q; ++i)
    tail[i] = r->quantiles != nullptr ? r->quantiles[i] : missing::ordinary();
  int32_t at = q;
  auto exp_block = [&](int32_t estimate, int32_t sd, int32_t lower, int32_t upper) {
    rec[estimate] = r->exp_estimate;
    rec[sd] = r->std_err_exp;
    if (limits) {
      rec[lower] = r->lower_exp;
      rec[upper] = r->upper_exp;
    }
    for (int32_t i = 0; i < q; ++i) {
      tail[at + i] = exp_quantiles != nullptr ? exp_quantiles[i] : missing::ordinary();
    }
    at += q;
  };
  if (work->odds_ratio != 0)
    exp_block(kDiffOddsRatio, kDiffStdErrOddsRatio, kDiffLowerOR, kDiffUpperOR);
  if (work->exp_scale != 0)
    exp_block(kDiffExpEstimate, kDiffStdErrExp, kDiffLowerExp, kDiffUpperExp);
}

// The Diffs columns of differences summarised over posterior samples, bound
// to the record.
void add_sample_diff_columns(OutputTable* t, EstimateWork* work, bool limits) {
  const double* rec = work->diff_record;
  const int32_t q = work->infer->quantile_count;
  // In the LS-means' table a row is a sample, so its row count is the number of samples. In the
  // differences' table a row is a comparison and the samples lie along it, 8 bytes each.
  const int32_t rows = work->sample_table != nullptr        ? work->sample_table->rows
                       : work->diff_sample_table != nullptr ? work->diff_sample_table->row_bytes / 8
                                                            : 0;
  sample_add_count_column(t, &work->samples_used, rows);
  outtab_add_double_column(t, &rec[kDiffEstimate], 112, "Estimate");
  outtab_add_double_column(t, &rec[kDiffStdErr], 297, "StdErr");
  if (limits) {
    outtab_add_double_column(t, &work->alpha, 119, "Alpha");
    outtab_add_double_column(t, &rec[kDiffLower], 295, "Lower");
    outtab_add_double_column(t, &rec[kDiffUpper], 296, "Upper");
  }
  const double* tail = rec + kDiffRecordDoubles;
  sample_add_percentile_columns(t, work->summary, tail, "", "", "Quantile", "FirstQuant",
                                "LastQuant");
  // Follows the tail as sample_diff_record lays it out, so the two must change together. A scale
  // that is off takes no room: with q = 3 the exponentiated percentiles start at 3 without the
  // odds ratio and at 6 with it.
  int32_t at = q;
  if (work->odds_ratio != 0) {
    outtab_add_double_column(t, &rec[kDiffOddsRatio], 272, "OddsRatio");
    outtab_add_double_column(t, &rec[kDiffStdErrOddsRatio], 290, "StdErrOddsRatio");
    if (limits) {
      outtab_add_double_column(t, &rec[kDiffLowerOR], 300, "LowerOR");
      outtab_add_double_column(t, &rec[kDiffUpperOR], 301, "UpperOR");
    }
    sample_add_percentile_columns(t, work->summary, tail + at, "OR_", " of Odds Ratio",
                                  "QuantileOdds", "FirstQuantOdds", "LastQuantOdds");
    at += q;
  }
  if (work->exp_scale != 0) {
    outtab_add_double_column(t, &rec[kDiffExpEstimate], 284, "ExpEstimate");
    outtab_add_double_column(t, &rec[kDiffStdErrExp], 289, "StdErrExp");
    if (limits) {
      outtab_add_double_column(t, &rec[kDiffLowerExp], 291, "LowerExp");
      outtab_add_double_column(t, &rec[kDiffUpperExp], 292, "UpperExp");
    }
    sample_add_percentile_columns(t, work->summary, tail + at, "Exp_", " of Exponentiated",
                                  "QuantileExp", "FirstQuantExp", "LastQuantExp");
  }
}

// What the differences of two estimable LS-means take from the LS-means
// themselves: their estimability (a difference of estimable functions is
// estimable) and, for an ordinary response, their covariance V, from which a
// difference's variance is V_ii + V_jj - 2 V_ij rather than a quadratic form
// over all parameters.
struct LsmeanPairs {
  const int32_t* nonest = nullptr;  // per LS-mean, nonzero when not estimable; null: unknown
  int32_t count = 0;
  bool all_estimable = false;      // every LS-mean (the ANOM centre's rows) estimable
  std::vector<double> covariance;  // packed; empty when not made

  // False means unknown as well as not estimable, and the caller then tests the difference's own
  // row. A needless false therefore costs time, whereas a wrong true would let a difference
  // through untested.
  bool estimable(int32_t i, int32_t j) const {
    if (nonest == nullptr || i < 0 || i >= count) return false;
    if (j < 0) return all_estimable;
    return j < count && nonest[i] == 0 && nonest[j] == 0;
  }
  // The variance of LS-mean i minus LS-mean j (false: compute it from the row).
  bool variance(int32_t i, int32_t j, double* v) const {
    if (covariance.empty() || j < 0 || !estimable(i, j)) return false;
    // The packed lower triangle can be read in either order: (2,1) and (1,2) both come from
    // element 2 x 3 / 2 + 1 = 4.
    auto at = [&](int64_t a, int64_t b) {
      return a >= b ? covariance[static_cast<size_t>(a * (a + 1) / 2 + b)]
                    : covariance[static_cast<size_t>(b * (b + 1) / 2 + a)];
    };
    const double vi = at(i, i);
    const double vj = at(j, j);
    // With variances 4 and 4 and covariance 3.999999, d is 0.000002, which is under the bound of
    // 0.000008, so the row is used. The test is phrased so that a NaN is turned down as well.
    const double d = vi + vj - 2.0 * at(i, j);
    // Most of the digits cancelled: the row's own quadratic form is the safer.
    if (!(d > 1e-6 * (vi + vj))) return false;
    *v = d;
    return true;
  }
};

LsmeanPairs known_pairs(EngineContext* ctx, EstimateWork* work, int32_t k) {
  const AnalysisState* as = ctx->analysis;
  LsmeanPairs known;
  // An empty result is a valid answer: nonest is null, so estimable and variance return false and
  // the differences are tested and computed from their own rows.
  if (as->response_kind != kResponseOneSet || k < 2) return known;
  known.nonest = work->is_slice != 0 ? work->row_flags : work->row_nonest;
  known.count = k;
  if (known.nonest == nullptr) return known;
  // The centre is a weighted sum of the LS-means' rows, so a comparison with it can skip its own
  // test only if all LS-means are estimable and none has a missing coefficient.
  known.all_estimable = work->row_missing == nullptr;
  for (int32_t i = 0; i < k && known.all_estimable; ++i) known.all_estimable = known.nonest[i] == 0;
  // Posterior differences take their spread from the samples, so for them the estimability flags
  // are enough.
  if (work->bayes != 0 || work->infer->covariance == nullptr) return known;
  known.covariance.assign(static_cast<size_t>(int64_t{k} * (k + 1) / 2), 0.0);
  int32_t count = 0;
  // The family is asked for uncompacted, so that element (i, j) belongs to LS-means i and j. A
  // count other than k would mean that the indices no longer match; the matrix is then dropped and
  // the variances come from the rows.
  infer_family_estimates(ctx, work, nullptr, known.covariance.data(), 0, &count, 0);
  if (count != k) known.covariance.clear();
  return known;
}

}  // namespace

namespace {

// The statistics of the difference of one pair, from its row (or from the
// LS-means' covariance when it holds the pair's variance).
void compute_difference(EngineContext* ctx, EstimateWork* work, const LsmeanPairs& known,
                        const Pair& pair, const double* row, bool limits) {
  const AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const double dot = missing::ordinary();
  // The record borrows the row for this call only. The pointer is cleared at the end because the
  // caller's buffer is overwritten by the next pair.
  r->l_rows = const_cast<double*>(row);
  r->row_count = 1;
  r->df_num = 1.0;
  r->test_value = 0.0;
  r->want_limits = limits ? 1 : 0;
  r->alpha = limits ? work->alpha : dot;
  InferenceDfChoice choice;
  choice.statement_df = work->fixed_df;
  choice.effect_den_df = as->ddf_method == 3 ? work->effect_ddf : -1.0;
  choice.computed_df_off = work->no_row_ddf;
  infer_set_reference(ctx, r, choice);
  r->sides =
      work->diff_type == lsmeans_opt::kDiffControlU || work->diff_type == lsmeans_opt::kDiffControlL
          ? 1
          : 0;
  // No variance is known for comparisons with the centre, for responses other than kResponseOneSet
  // or after heavy cancellation; the contrast is then computed from the row alone.
  double variance = 0.0;
  if (known.variance(pair.first, pair.second, &variance)) {
    infer_compute_contrast_with_variance(r, variance);
  } else {
    infer_compute_contrast(r);
  }
  r->l_rows = nullptr;
}

// The statistics of one computed difference into its record.
void fill_diff_record(EngineContext* ctx, EstimateWork* work, bool limits) {
  InferenceRecord* r = work->infer;
  double* rec = work->diff_record;
  rec[kDiffEstimate] = r->estimate;
  rec[kDiffStdErr] = r->std_err;
  rec[kDiffDf] = r->df_den;
  rec[kDiffT] = r->t_value;
  rec[kDiffP] = r->p_t;
  if (limits) {
    // Set in the inference record and not just in the file's record, so that infer_exp_scale,
    // which is handed r further down, works from the infinite limit too.
    if (work->diff_type == lsmeans_opt::kDiffControlU ||
        work->diff_type == lsmeans_opt::kDiffControlL) {
      r->upper = missing_infinity();
    }
    rec[kDiffAlpha] = r->alpha;
    rec[kDiffLower] = r->lower;
    rec[kDiffUpper] = r->upper;
  }
  if (work->odds_ratio != 0) {
    rec[kDiffOddsRatio] = diff_exp(rec[kDiffEstimate]);
    if (limits) {
      rec[kDiffLowerOR] = diff_exp(rec[kDiffLower]);
      rec[kDiffUpperOR] = diff_exp(rec[kDiffUpper]);
    }
  }
  if (work->exp_scale != 0) {
    infer_exp_scale(ctx, r, 0);
    rec[kDiffExpEstimate] = r->exp_estimate;
    if (limits) {
      rec[kDiffLowerExp] = r->lower_exp;
      rec[kDiffUpperExp] = r->upper_exp;
    }
  }
}

// The p-values the lines read: adjusted when adjusted, one per comparison
// of the LS-means taking part.
void collect_lines_pvalues(EngineContext* ctx, EstimateWork* work, int32_t k, int32_t blocks,
                           bool compact) {
  AnalysisState* as = ctx->analysis;
  const double* rec = work->diff_record;
  const double dot = missing::ordinary();
  MultCompRequest* mc = work->mcreq;
  const int32_t m = compact ? work->n_estimable : k;
  // One p-value per pair, in the order of the family and block after block: four LS-means in two
  // response blocks give 12. This supposes a family of all pairs.
  const int64_t count = int64_t{m} * (m - 1) / 2 * blocks;
  double* kept = engine_pool_array<double>(ctx, work->pool, count);
  int64_t at = 0;
  for (int32_t i = 0; i < work->n_records && at < count; ++i) {
    if (!read_record(ctx, work, i)) break;
    // Passes over the same records as adjust_block does; otherwise the p-values would slide onto
    // other pairs.
    if (compact && rec[kDiffStatus] == 2.0) continue;
    double p = work->adjusted != 0 ? rec[kDiffAdjP] : rec[kDiffP];
    // A difference that is not estimable keeps its place with a missing p-value, so that the
    // positions after it still match their pairs.
    if (rec[kDiffStatus] > 0.0) p = dot;
    kept[at++] = p;
  }
  // Fills the places left when a read failed or the file holds fewer records, so that no p-value
  // is left unset.
  for (; at < count; ++at) kept[at] = dot;
  // Takes the place of the array from the last adjustment run, which covers a single block.
  // comparison_count stays the number per block, and a generalized logit gets the p-values of all
  // its blocks through lines_pvalues.
  mc->adjusted_p = kept;
  mc->comparison_count = static_cast<int32_t>(count / blocks);
  if (as->response_kind == kResponseGeneralizedLogit) work->lines_pvalues = kept;
}

// The Diffs table: a row per record, with the levels of both LS-means.
void emit_diffs_rows(EngineContext* ctx, EstimateWork* work, const std::vector<Pair>& pairs,
                     bool table) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const ModelDescription* md = as->model_description;
  const double* rec = work->diff_record;
  const int32_t per_block = static_cast<int32_t>(pairs.size());
  const int32_t n_class = md->class_var_count;
  DiffsSecondSet second{engine_pool_array<double>(ctx, work->pool, n_class),
                        engine_pool_array<char>(
                            ctx, work->pool, int64_t{n_class} * std::max(as->class_value_width, 1)),
                        engine_pool_array<int32_t>(ctx, work->pool, n_class)};
  const double underscore = missing::underscore();
  if (table) lsmeans_diffs_define_table(ctx, work, second, work->conf_limits != 0);
  const FittedModel* fm = ctx->model;
  for (int32_t i = 0; i < work->n_records; ++i) {
    if (!read_record(ctx, work, i)) break;
    // Records were written block by block in the order of the pairs, so the quotient gives the
    // block and the remainder the pair: with 6 pairs, record 8 is pair 2 of block 1.
    const int32_t b = i / std::max(per_block, 1);
    const Pair& pair = pairs[static_cast<size_t>(i % std::max(per_block, 1))];
    // In a slice a pair holds row numbers within the slice, while param_row_fill needs levels of
    // the whole effect.
    auto level = [&](int32_t row) {
      return work->is_slice != 0 && work->slice_rows != nullptr ? work->slice_rows[row] : row;
    };
    if (table) {
      // The second set first: the constructed-member texts are the first's.
      if (pair.second >= 0) {
        param_row_fill(as, nullptr, second.texts, second.lengths, second.values, md,
                       work->cur_effect, level(pair.second), 0);
      } else {
        // The centre has no levels of its own: its numeric columns show the underscore missing
        // value and its text columns blanks.
        for (int32_t v = 0; v < n_class; ++v) second.values[v] = underscore;
        std::memset(second.texts, ' ',
                    static_cast<size_t>(n_class) * std::max(as->class_value_width, 1));
      }
      param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md,
                     work->cur_effect, level(pair.first), 0);
      if (as->response_kind == kResponseGeneralizedLogit) {
        row_set_class_value(as, as->response_var, row_response_level(as, b));
      }
    }
    bool emit = table;
    // The filter is evaluated on the inference record, which at this point does not hold the
    // difference being printed, so the values are copied back from the file's record first. A new
    // statistic that filters should see has to be copied here as well. A row the filter rejects is
    // left out of the table but stays in the file.
    if (emit && fm != nullptr && fm->row_filter != nullptr) {
      r->estimate = rec[kDiffEstimate];
      r->std_err = rec[kDiffStdErr];
      r->t_value = rec[kDiffT];
      r->p_t = rec[kDiffP];
      r->lower = rec[kDiffLower];
      r->upper = rec[kDiffUpper];
      r->exp_estimate = rec[kDiffExpEstimate];
      r->lower_exp = rec[kDiffLowerExp];
      r->upper_exp = rec[kDiffUpperExp];
      r->adj_p = rec[kDiffAdjP];
      r->adj_lower = rec[kDiffAdjLower];
      r->adj_upper = rec[kDiffAdjUpper];
      emit = wqFilterEvaluate(static_cast<RowFilter*>(fm->row_filter), r, nullptr) != 0;
    }
    if (emit) outtab_emit_row(as->out_table);
  }
  if (table) outtab_close(as->out_table);
}

}  // namespace

// Works in stages over the differences file: write a record per pair and response block, adjust
// the records block by block, gather the p-values for the lines, then print. A later stage reads
// what the earlier ones left in the file, so their order matters. Returns 0 when done, 8 when
// output is on but no table is wanted, and 1 when the file cannot be prepared.
int32_t lsmeans_diffs_compute(EngineContext* ctx, EstimateWork* work, const double* estimates,
                              int32_t anom) {
  (void)estimates;
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const bool table = estimate_table_wanted(ctx);
  if (ctx->output_off == 0 && !table) return 8;
  LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t k = block->rows;
  // K is the width of the LS-means' rows, and P the width of the rows that the statistics are
  // computed from. Except for kResponseOneSet, estimate_expand_row turns a K-wide difference into
  // the P-wide row of one response block.
  const int32_t K = block->model->column_count;
  const int32_t P = as->response_kind != kResponseOneSet ? as->parm_count : K;
  const int32_t blocks = as->response_kind == kResponseGeneralizedLogit && as->response_levels >= 2
                             ? as->response_levels - 1
                             : 1;
  // The analysis of means compares with the centre its weights made.
  if (anom != 0 && work->anom_centre == nullptr) anom = 0;
  // When there is no centre, the family falls back on the control comparisons or on all pairs.
  const std::vector<Pair> pairs = family_pairs(work, k, anom);
  const int32_t per_block = static_cast<int32_t>(pairs.size());
  work->n_comparisons = per_block * blocks;
  // The records carry limits when they are shown and when the comparison
  // plots draw them; the table shows them only when they are asked for.
  const bool plot_limits =
      (work->plot_anom != 0 || work->plot_diffs != 0 || work->plot_opts != nullptr) &&
      ctx->graphics != 0;
  const bool limits = work->conf_limits != 0 || plot_limits;

  infer_reset_results(r);
  work->n_records = 0;
  work->n_nonest_diffs = 0;
  if (!rewind_diffs_file(ctx, work)) return 1;
  // Raised before the buffer is sized from it. A larger size that is already set is kept, because
  // posterior percentiles follow the fixed values.
  if (work->record_size < kDiffRecordDoubles * 8) work->record_size = kDiffRecordDoubles * 8;
  if (work->diff_record == nullptr) {
    work->diff_record = engine_pool_array<double>(ctx, work->pool, work->record_size / 8);
  }
  double* rec = work->diff_record;
  // The estimates of the single differences go to a local variable, so the vector that the record
  // points to stays as it was. The pointer must be put back before this function returns, since
  // the local ends with it.
  double* const saved_estimate_vec = r->estimate_vec;
  double local_estimate = 0.0;
  r->estimate_vec = &local_estimate;
  double* diff = engine_pool_array<double>(ctx, work->pool, K);
  double* full = engine_pool_array<double>(ctx, work->pool, P);
  const double dot = missing::ordinary();
  for (int32_t i = 0; i < kDiffRecordDoubles; ++i) rec[i] = dot;

  auto missing_row = [&](int32_t i) {
    return i >= 0 && work->row_missing != nullptr && work->row_missing[i] != 0;
  };
  // The LS-means' covariance, for the differences of two estimable LS-means.
  const LsmeanPairs known = known_pairs(ctx, work, k);
  auto row_of = [&](int32_t i) {
    return i < 0 ? work->anom_centre : block->coefficients + static_cast<int64_t>(i) * K;
  };
  // With df per comparison (not over posterior samples) each adjusted
  // comparison keeps its own df, in the family's order, one block of the
  // family's size per response block; a comparison that involves an
  // LS-mean with a missing coefficient is not in the family. Entries no
  // comparison fills stay "." (the family's common df).
  const bool compact = work->row_missing != nullptr;
  double* df_each = nullptr;
  double common_df = dot;
  if (work->adjusted != 0 && work->adjdfe_active != 0 && work->bayes == 0) {
    const int64_t size = std::max<int64_t>(int64_t{per_block} * blocks, 1);
    df_each = engine_pool_array<double>(ctx, work->pool, size);
    std::fill(df_each, df_each + size, dot);
    common_df = family_df(ctx, work);
  }

  for (int32_t b = 0; b < blocks; ++b) {
    // Starting at the block's own offset keeps the blocks apart even when missing LS-means leave
    // one of them short; its unused entries then lie at its end.
    int32_t df_at = b * per_block;
    for (const Pair& pair : pairs) {
      // Values that this pair does not fill must read ".", not the previous pair's numbers.
      for (int32_t i = 0; i < work->record_size / 8; ++i) rec[i] = dot;
      const bool with_missing = missing_row(pair.first) || missing_row(pair.second);
      int32_t status = 0;
      // Status 2 marks a pair with a missing coefficient, 1 a difference that is not estimable and
      // 0 one to be computed. Adjustment and lines choose their records by these codes.
      if (with_missing) {
        status = 2;
      } else {
        const double* a = row_of(pair.first);
        const double* c = row_of(pair.second);
        for (int32_t j = 0; j < K; ++j) diff[j] = a[j] - c[j];
        const double* row = diff;
        if (as->response_kind != kResponseOneSet) {
          estimate_expand_row(as, diff, K, P, b, full);
          row = full;
        }
        int32_t flag = 0;
        LBlock one{block->model, 1, 0, const_cast<double*>(row)};
        // Two estimable LS-means spare the test on the row. The other pairs are tested, because
        // the difference can be estimable even when its LS-means are not.
        if (!known.estimable(pair.first, pair.second) &&
            lmat_check_estimability_columns(&one, P, as->estimability, work->sing_tol, &flag) !=
                0) {
          status = 1;
        } else if (work->bayes != 0) {
          sample_diff_record(ctx, work, b, pair,
                             static_cast<int32_t>(&pair - pairs.data()) + b * per_block);
        } else {
          compute_difference(ctx, work, known, pair, row, limits);
        }
      }
      // Status 2 is counted here as well, so n_nonest_diffs is the number of differences with a
      // nonzero status.
      if (status != 0) {
        infer_reset_results(r);
        ++work->n_nonest_diffs;
      }
      rec[kDiffStatus] = status;
      if (status == 0 && work->bayes == 0) fill_diff_record(ctx, work, limits);
      if (wqUtilFileWrite(ctx->sample_diff_file, rec, work->record_size) < 0) break;
      ++work->n_records;
      // A status 2 pair takes no entry, in step with the compacted family that adjust_block sets
      // up. A missing df gives way to the family's common df, except under df method 1, where it
      // stays missing.
      if (df_each != nullptr && !(compact && status == 2)) {
        double d = status == 0 ? rec[kDiffDf] : dot;
        if (missing::is_missing(d) && as->ddf_method != 1) d = common_df;
        df_each[df_at++] = d;
      }
    }
  }
  r->estimate_vec = saved_estimate_vec;
  if (work->bayes != 0) sample_draw_plots(ctx, work);

  // Each response block is a family of its own, so the adjustment allows for the comparisons
  // within a block and not across blocks.
  if (work->adjusted != 0) {
    for (int32_t b = 0; b < blocks; ++b) {
      adjust_block(ctx, work, b, b * per_block, per_block, limits,
                   df_each != nullptr ? df_each + int64_t{b} * per_block : nullptr);
    }
  }
  if (df_each != nullptr) pool_free(work->pool, df_each);

  // Has to follow the adjustment, since the lines take the adjusted p-values from the file when
  // adjusted is set.
  if (work->lines != 0 && work->mcreq != nullptr) {
    collect_lines_pvalues(ctx, work, k, blocks, compact);
  }

  if (work->diffs != 0) emit_diffs_rows(ctx, work, pairs, table);
  pool_free(work->pool, diff);
  pool_free(work->pool, full);
  return 0;
}

namespace {

// Whether level a of the effect agrees with level b on every constructed
// member and on every classification member that is not a slice-by member.
bool same_outside_slice(const EstimateWork* work, const ModelEffect* e, int32_t a, int32_t b) {
  // The constructed members come first in a level's tuple, so the comparison covers entries 0 to
  // constructed_count - 1.
  if (e->constructed_count > 0 && e->column_levels != nullptr && e->tuple_width > 0) {
    const int32_t* fa = e->column_levels + static_cast<int64_t>(a) * e->tuple_width;
    const int32_t* fb = e->column_levels + static_cast<int64_t>(b) * e->tuple_width;
    for (int32_t m = 0; m < e->constructed_count; ++m) {
      if (fa[m] != fb[m]) return false;
    }
  }
  const int32_t* ta = lsm_row_class_levels(e, a);
  const int32_t* tb = lsm_row_class_levels(e, b);
  // Slice-by members are left out because the control level may lie in another slice. Where the
  // levels cannot be looked up, a member that has to be compared counts as a mismatch.
  for (int32_t m = 0; m < e->class_count; ++m) {
    if (work->slice_var_mark != nullptr && work->slice_var_mark[m] == -1) continue;
    if (ta == nullptr || tb == nullptr || ta[m] != tb[m]) return false;
  }
  return true;
}

// The control level (a level of the effect) of the statement's texts: 0
// without texts; -1 after the reasons of lsmeans_control_level.
int32_t control_level_of_texts(EngineContext* ctx, EstimateWork* work, bool* given) {
  AnalysisState* as = ctx->analysis;
  const StatementNode* node = work->stmt;
  const int32_t count = stmt_slot_count(node, kControlTextSlot);
  *given = count > 0;
  if (count == 0) return 0;
  const StatementOptionSlot* texts = stmt_slot(node, kControlTextSlot);
  const StatementOptionSlot* ends = stmt_slot(node, kControlEndsSlot);
  const int32_t n_ends = stmt_slot_count(node, kControlEndsSlot);
  int32_t first = 0;
  int32_t last = count;
  // The list holds the running end of each effect's texts: with ends 2 and 5, the effect at
  // position 1 takes texts 2 to 4. Without it the whole list of texts is used. A position beyond
  // the list gives -1 without a message.
  if (ends != nullptr && n_ends > 0 && ends->list != nullptr) {
    const auto* e = static_cast<const int32_t*>(ends->list);
    if (work->effect_pos >= n_ends) return -1;
    first = work->effect_pos > 0 ? e[work->effect_pos - 1] : 0;
    last = e[work->effect_pos];
  } else if (work->effect_pos >= count) {
    return -1;
  }
  // The texts are the statement's, not the slice's: refused once, they are
  // refused for the effect's other slices without saying so again.
  if (work->control_texts_refused == work->effect_pos + 1) return -1;
  ModelEffect* effect = work->cur_effect;
  const char* name = effect->name;
  const int32_t nlen = text_trimmed_length(name, static_cast<int32_t>(std::strlen(name)));
  // The number of texts must equal the number of values that name a level of the effect. Too few
  // or too many refuse the list with message 150 and raise the status to at least 1012.
  if (last - first != design_level_value_count(effect)) {
    wqMessageIssue(kMessageGroupEngine, 150, nlen, name);
    // Stored with 1 added, so that the effect at position 0 can be told from nothing refused.
    work->control_texts_refused = work->effect_pos + 1;
    if (ctx->worst_status < 1012) ctx->worst_status = 1012;
    ctx->by_group_noted = 1;
    return -1;
  }
  const int32_t level =
      design_level_index_from_texts(last - first, static_cast<const ParsedNameList*>(texts->list),
                                    first, as->model_description, effect);
  if (level < 0) {
    work->control_texts_refused = work->effect_pos + 1;
    return -1;
  }
  return level;
}

}  // namespace

// Settles control_index before the differences are formed, since family_pairs and adjust_block use
// it as a row of the current block. Returns 0 when it is usable or no control is called for, and 3
// with control_index negative when no control was found.
int32_t lsmeans_control_level(EngineContext* ctx, EstimateWork* work) {
  if (work->control_diffs == 0) return 0;
  bool given = false;
  const int32_t level = control_level_of_texts(ctx, work, &given);
  work->control_index = level;
  if (level < 0) return 3;
  // Outside a slice the level of the effect serves directly as the row number; in a slice it has
  // to be translated.
  if (work->is_slice == 0) return 0;
  // A slice: the first of its rows that agrees with the control level
  // outside the slice-by members (without texts its first row).
  const int32_t n = work->slice_lblock != nullptr ? work->slice_lblock->rows : 0;
  work->control_index = -1;
  for (int32_t j = 0; j < n; ++j) {
    // Take A*B with three levels of B varying fastest, sliced by A, and level 1 (first A, second
    // B) as the control. The slice of the second A holds levels 3, 4 and 5; level 4 agrees on B,
    // so the control is row 1 of that slice.
    if (!given || same_outside_slice(work, work->cur_effect, work->slice_rows[j], level)) {
      work->control_index = j;
      return 0;
    }
  }
  const char* name = work->cur_effect->name;
  wqMessageIssue(kMessageGroupEngine, 342,
                 text_trimmed_length(name, static_cast<int32_t>(std::strlen(name))), name);
  // The status is only raised, so a worse one set earlier stays.
  if (ctx->worst_status < 4) ctx->worst_status = 4;
  ctx->by_group_noted = 1;
  return 3;
}
