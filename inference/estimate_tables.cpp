/*
 * Defines the output table of an estimate statement by binding columns to addresses of fields in
 * the InferenceRecord and the EstimateWork, so the values are read later from storage that the row
 * loop refills. The row labels have to be made first, because the Label column takes its width and
 * buffer from them. estimate_write_table then settles the Tails text, the title and the
 * adjustment's name, adds the columns from left to right, closes the column list and sets the
 * template. The smaller column builders take plain pointers, so other tables can use them with
 * their own storage.
 */
#include "inference/estimate_tables.h"

#include <cstdio>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/statements.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/estimate_options.h"
#include "inference/inference_record.h"
#include "inference/multcomp.h"
#include "inference/sample_estimates.h"
#include "store/analysis_state.h"

namespace {

// The labels (group 505) of the estimate columns.
constexpr int32_t kLabelEstimate = 112;
constexpr int32_t kLabelStdErr = 113;
constexpr int32_t kLabelDf = 114;
constexpr int32_t kLabelTValue = 115;
constexpr int32_t kLabelAlpha = 119;
constexpr int32_t kLabelLower = 120;
constexpr int32_t kLabelUpper = 121;
constexpr int32_t kLabelAdjustment = 158;
constexpr int32_t kLabelAdjP = 159;
constexpr int32_t kLabelAdjLower = 160;
constexpr int32_t kLabelAdjUpper = 161;
constexpr int32_t kLabelTails = 231;
// Labels the same t_value field as kLabelTValue does; the asymptotic flag picks between the two.
constexpr int32_t kLabelZValue = 463;
// The labels of the F-test columns.
constexpr int32_t kLabelNumDf = 130;
constexpr int32_t kLabelDenDf = 131;
constexpr int32_t kLabelChiSq = 132;
constexpr int32_t kLabelFValue = 133;
constexpr int32_t kLabelProbChiSq = 134;
constexpr int32_t kLabelProbF = 135;
// The p-value's label: two-sided, upper-tailed, lower-tailed.
constexpr int32_t kLabelProbT[3] = {116, 157, 230};
// Parallel to kLabelProbT, so both arrays must keep the same order of sides: one index serves
// either.
constexpr int32_t kLabelProbZ[3] = {464, 465, 466};

// Title message by kind, samples and several rows.
int32_t title_message(const EstimateWork* work) {
  // The plural titles depend on n_rows_all. An ESTIMATE without samples gets 714 for one row and
  // 227 for three.
  const bool several = work->n_rows_all > 1;
  if (work->kind == kKindLsmestimate) {
    if (work->bayes != 0) return several ? 307 : 471;
    return several ? 252 : 700;
  }
  if (work->bayes != 0) return several ? 472 : 473;
  return several ? 227 : 714;
}

// One templated double column "<prefix>%d" per family member.
void add_family_columns(OutputTable* t, const double* values, int32_t n, int32_t family,
                        int32_t message, const char* prefix, const char* template_name) {
  // Column o reads values[o - 1], so the row loop must write a row's family values into this one
  // array, in place. With n = 3 and prefix Cov the columns are Cov1, Cov2 and Cov3, reading
  // values[0] to values[2]. The last argument is 1 just for the column whose number equals family,
  // and 2 for the others.
  for (int32_t o = 1; o <= n; ++o) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", prefix, o);
    outtab_add_double_column_dynamic(t, values + (o - 1), nullptr, message, o, name, template_name,
                                     "dynglue", family == o ? 1 : 2);
  }
}

// The columns of tested estimates: statistic, p-value, limits, adjustment
// and the mean and exponentiated scales.
void add_test_columns(EngineContext* ctx, OutputTable* t, EstimateWork* work, bool tails,
                      int32_t k) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  // The initializers are positional and must follow the member order of EstimateColumnValues. All
  // eight are pointers to double, so swapping two would still compile and put a value under the
  // wrong heading.
  EstimateColumnValues v{&r->estimate, &r->std_err, &r->df_den, &r->t_value,
                         &r->p_t,      &r->alpha,   &r->lower,  &r->upper};
  // Left null without test values, which makes the builder drop the TestValue column.
  if (work->test_values != nullptr) v.test_value = &r->test_value;
  if (tails) {
    v.tails_text = as->tails_text[k];
    v.tails_size = as->tails_size[k];
  }
  v.sides = r->sides;
  estimate_add_statistic_columns(t, ctx->asymptotic != 0, v, work->conf_limits != 0);
  // With ADJUST=NONE the method is named but nothing was adjusted, so a null is passed in place of
  // adj and the Adjustment column stands alone. The column's width is the length of adj_label up
  // to its NUL, so estimate_adjustment_name must have filled the buffer before this runs.
  if (estimate_names_adjustment(work)) {
    const AdjustedColumnValues adj{&r->adj_p, &r->adj_lower, &r->adj_upper};
    estimate_add_adjusted_columns(t, static_cast<int32_t>(std::strlen(work->adj_label)),
                                  work->adj_label, work->adjusted != 0 ? &adj : nullptr,
                                  work->conf_limits != 0);
  }
  estimate_add_scale_columns(t, r, work, work->adjusted != 0);
}

}  // namespace

void estimate_add_ftest_columns(OutputTable* t, InferenceRecord* r, bool asymptotic, bool chisq) {
  outtab_add_double_column(t, &r->df_num, kLabelNumDf, "NumDF");
  // The asymptotic form returns early and therefore ignores chisq: its chi-square columns are
  // there in any case, and DenDF, FValue and ProbF are not.
  if (asymptotic) {
    outtab_add_double_column(t, &r->chisq_value, kLabelChiSq, "ChiSq");
    outtab_add_double_column(t, &r->p_chisq, kLabelProbChiSq, "ProbChiSq");
    return;
  }
  outtab_add_double_column(t, &r->df_den, kLabelDenDf, "DenDF");
  if (chisq) outtab_add_double_column(t, &r->chisq_value, kLabelChiSq, "ChiSq");
  outtab_add_double_column(t, &r->f_value, kLabelFValue, "FValue");
  if (chisq) outtab_add_double_column(t, &r->p_chisq, kLabelProbChiSq, "ProbChiSq");
  outtab_add_double_column(t, &r->p_f, kLabelProbF, "ProbF");
}

void estimate_add_statistic_columns(OutputTable* t, bool asymptotic, const EstimateColumnValues& v,
                                    bool limits) {
  outtab_add_double_column(t, v.estimate, kLabelEstimate, "Estimate");
  outtab_add_double_column(t, v.std_err, kLabelStdErr, "StdErr");
  // The z form has no DF column. In the t form DF comes ahead of TestValue, which is why the
  // TestValue line stands in both branches.
  if (asymptotic) {
    if (v.test_value != nullptr) outtab_add_double_column(t, v.test_value, 0, "TestValue");
    outtab_add_double_column(t, v.t_value, kLabelZValue, "zValue");
  } else {
    outtab_add_double_column(t, v.df, kLabelDf, "DF");
    if (v.test_value != nullptr) outtab_add_double_column(t, v.test_value, 0, "TestValue");
    outtab_add_double_column(t, v.t_value, kLabelTValue, "tValue");
  }
  if (v.tails_text != nullptr)
    outtab_add_char_column(t, v.tails_size, v.tails_text, kLabelTails, "Tails");
  // Maps sides to an index of the label arrays: 0 stays 0, 1 stays 1, and any other value, such as
  // -1 for lower-tailed, becomes 2. A lower-tailed t test thus gets label 230, a lower-tailed z
  // test 466.
  const int32_t side = v.sides == 0 ? 0 : (v.sides == 1 ? 1 : 2);
  outtab_add_double_column(t, v.p, asymptotic ? kLabelProbZ[side] : kLabelProbT[side],
                           asymptotic ? "Probz" : "Probt");
  if (limits) {
    outtab_add_double_column(t, v.alpha, kLabelAlpha, "Alpha");
    outtab_add_double_column(t, v.lower, kLabelLower, "Lower");
    outtab_add_double_column(t, v.upper, kLabelUpper, "Upper");
  }
}

void estimate_add_adjusted_columns(OutputTable* t, int32_t label_length, const char* label,
                                   const AdjustedColumnValues* values, bool limits) {
  outtab_add_char_column(t, label_length, label, kLabelAdjustment, "Adjustment");
  // The name column is already added at this point, so a null values pointer still leaves the
  // method visible in the table.
  if (values == nullptr) return;
  outtab_add_double_column(t, values->p, kLabelAdjP, "Adjp");
  if (limits) {
    outtab_add_double_column(t, values->lower, kLabelAdjLower, "AdjLower");
    outtab_add_double_column(t, values->upper, kLabelAdjUpper, "AdjUpper");
  }
}

void estimate_add_scale_columns(OutputTable* t, InferenceRecord* r, const EstimateWork* work,
                                bool adjusted) {
  // The adjusted limits are nested under conf_limits here and in the exponentiated block below, so
  // an adjustment without CL adds no column on either scale.
  if (work->ilink != 0) {
    outtab_add_double_column(t, &r->mu, 117, "Mu");
    outtab_add_double_column(t, &r->std_err_mu, 118, "StdErrMu");
    if (work->conf_limits != 0) {
      outtab_add_double_column(t, &r->lower_mu, 122, "LowerMu");
      outtab_add_double_column(t, &r->upper_mu, 123, "UpperMu");
      if (adjusted) {
        outtab_add_double_column(t, &r->adj_lower_mu, 253, "AdjLowerMu");
        outtab_add_double_column(t, &r->adj_upper_mu, 254, "AdjUpperMu");
      }
    }
  }
  if (work->exp_scale != 0) {
    outtab_add_double_column(t, &r->exp_estimate, 284, "ExpEstimate");
    if (work->conf_limits != 0) {
      outtab_add_double_column(t, &r->lower_exp, 285, "LowerExp");
      outtab_add_double_column(t, &r->upper_exp, 286, "UpperExp");
      if (adjusted) {
        outtab_add_double_column(t, &r->adj_lower_exp, 287, "AdjLowerExp");
        outtab_add_double_column(t, &r->adj_upper_exp, 288, "AdjUpperExp");
      }
    }
  }
}

// The graphics-off byte of the context (set when the host's graphics are off)
// takes the plots away, never the tables.
bool estimate_table_wanted(const EngineContext* ctx) {
  // estimate_write_table relies on this check: it uses out_table without testing it again and
  // builds the template name from its path.
  const AnalysisState* as = ctx->analysis;
  return as != nullptr && as->out_table != nullptr && as->out_table->parent != nullptr &&
         as->out_table->path != nullptr;
}

bool estimate_names_adjustment(const EstimateWork* work) {
  return work->adjusted != 0 || work->none_named != 0;
}

AdjustmentLabel estimate_adjustment_name(EstimateWork* work, const AdjustmentFamily& f) {
  // adjust_code counts only when the family is adjusted; otherwise the name is looked up for None,
  // whatever the code holds.
  const Adjustment a = work->adjusted != 0 ? work->adjust_code : Adjustment::None;
  const AdjustmentLabel name = adjustment_label(a, AdjustmentUse::Table, f);
  // Stored ahead of the buffer test, so the message number is known even when there is no text
  // buffer.
  work->adj_label_msg = name.number;
  if (work->adj_label == nullptr) return name;
  std::memset(work->adj_label, ' ', work->adj_label_size);
  const char* text = nullptr;
  int32_t len = 0;
  // A failed lookup gives length 0, which leaves an empty string in the buffer instead of an old
  // name.
  if (wqMessageTextGet(name.group, name.number, &text, &len) != 0 || text == nullptr) len = 0;
  // Cuts the text to the buffer's size. With a size of 8 and a text of 12, eight characters are
  // copied and the NUL goes to index 8, so the buffer needs adj_label_size + 1 bytes. A shorter
  // text ends at its own length, with blanks behind the NUL.
  const int32_t w = int_min(static_cast<int32_t>(work->adj_label_size), len);
  if (w > 0) std::memcpy(work->adj_label, text, static_cast<size_t>(w));
  work->adj_label[w] = '\0';
  return name;
}

void estimate_row_labels(AnalysisState* as, EstimateWork* work, int32_t text_slot,
                         int32_t count_slot) {
  const StatementNode* node = work->stmt;
  // Stays -1 when no row takes a text.
  work->first_label_row = -1;
  const StatementOptionSlot* texts = stmt_slot(node, text_slot);
  const StatementOptionSlot* counts = stmt_slot(node, count_slot);
  const int32_t n_texts = texts != nullptr && texts->present != 0 && texts->list != nullptr
                              ? wqTextListCount(texts->list)
                              : 0;
  const int32_t n_counts = counts != nullptr && counts->present != 0 ? counts->count : 0;
  const auto* cum = n_counts > 0 ? static_cast<const int32_t*>(counts->list) : nullptr;
  int32_t next_text = 0;
  int32_t previous = 0;
  // The counts are cumulative, so a row has a text of its own exactly when its count rises above
  // the row before. With counts 2, 2, 5 and texts A and B, row 0 takes A, row 1 takes none, and
  // row 2 takes B. The loop ends as soon as rows, counts or texts run out.
  for (int32_t j = 0; j < work->n_rows && j < n_counts && next_text < n_texts; ++j) {
    const bool takes = cum[j] > previous;
    previous = cum[j];
    if (!takes) continue;
    int32_t len = 0;
    const char* text = wqTextListItem(texts->list, next_text++, &len);
    // Set before the blank test, so a row whose text is blank still counts as the first labelled
    // row. The blank text is used up too, and later rows keep their own texts.
    if (work->first_label_row < 0) work->first_label_row = j;
    if (text == nullptr || text_trimmed_length(text, len) == 0) continue;
    // The label points into the statement's text list and is not copied, so that list must outlive
    // the labels. Its length is kept separately and should be used instead of a search for a NUL.
    work->row_labels[j] = const_cast<char*>(text);
    work->row_label_lens[j] = len;
    work->max_label_len = int_max(work->max_label_len, len);
  }
  for (int32_t j = 0; j < work->n_rows; ++j) {
    // A null entry marks a row still without a label, so the caller must hand over row_labels with
    // its entries null.
    if (work->row_labels[j] != nullptr) continue;
    const int32_t len = wqMessageFormat(as->label_buffer, as->label_buffer_size,
                                        kMessageGroupEngine, kMsgRowLabel, j + 1);
    if (len < 1) wqErrorRaise(1012, 0);
    // label_buffer is shared and overwritten by the next row's format, so each default label needs
    // its own copy. The copy comes from the statement's pool and lives as long as that pool.
    auto* copy = static_cast<char*>(pool_alloc(work->pool, len + 1, kAllocZeroedShort));
    if (copy == nullptr) engine_out_of_memory_without_context();
    std::memcpy(copy, as->label_buffer, static_cast<size_t>(len));
    work->row_labels[j] = copy;
    work->row_label_lens[j] = len;
    work->max_label_len = int_max(work->max_label_len, len);
  }
  // One buffer as wide as the longest label serves as the Label column's storage for all rows. It
  // has no room for a NUL, so its content is text of fixed width.
  if (work->max_label_len != 0) {
    work->label_buf =
        static_cast<char*>(pool_alloc(work->pool, work->max_label_len, kAllocZeroedShort));
    if (work->label_buf == nullptr) engine_out_of_memory_without_context();
  }
}

void estimate_write_table(EngineContext* ctx, EstimateWork* work) {
  if (!estimate_table_wanted(ctx)) return;
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const bool lsme = work->kind == kKindLsmestimate;
  const int32_t k = estimate_kind_index(work->kind);

  // Tails.
  const bool tails = (as->tails_wanted[k] != 0 || work->sides != 0) && as->tails_text[k] != nullptr;
  // The column appears for a one-sided test even when it was not asked for, and for a two-sided
  // test only on request.
  if (tails) {
    // Blanked first, because the buffer belongs to the analysis state and a shorter text would
    // otherwise leave the end of an earlier one. If the message lookup fails, the column stays
    // blank.
    std::memset(as->tails_text[k], ' ', static_cast<size_t>(as->tails_size[k]));
    const int32_t m =
        work->sides == 0 ? kMsgTailsTwo : (work->sides == 1 ? kMsgTailsUpper : kMsgTailsLower);
    const char* text = nullptr;
    int32_t len = 0;
    if (wqMessageTextGet(kMessageGroupEngine, m, &text, &len) == 0 && text != nullptr) {
      std::memcpy(as->tails_text[k], text, static_cast<size_t>(int_min(len, as->tails_size[k])));
    }
  }

  // Title.
  const int32_t n = title_message(work);
  HostString* title = nullptr;
  // Besides the title, this step fills adj_label, which the Adjustment column measures later; it
  // must stay ahead of the column calls. Without a named adjustment title stays null and the table
  // is defined with message n alone.
  if (estimate_names_adjustment(work)) {
    AdjustmentFamily f;
    f.family = lsmeans_opt::kDiffRows;
    f.stepdown = work->stepdown != 0;
    f.stepdown_type2 = work->stepdown_type2 != 0;
    f.conf_limits = work->conf_limits != 0;
    const AdjustmentLabel name = estimate_adjustment_name(work, f);
    // The head is the message after the title. For LSMESTIMATE those
    // messages are column labels (253 "Adjusted Lower Mean"; 701 another
    // text), so its heads have their own messages. A step-down's limits are
    // single-step: the method's name says so, the head does not repeat it.
    const int32_t head = lsme ? (n == 252 ? 786 : 788) : n + 1;
    title = wqStringFormat("%k %k", -1, wqStringFromMessage(kMessageGroupEngine, head),
                           wqStringFromMessage(name.group, name.number));
  }

  // The length is compared first, so memcmp reads seven bytes only from a name that has seven. The
  // test for a count of 1 keeps the note from being repeated by later ESTIMATE statements.
  if (!lsme && ctx->caller != nullptr && ctx->caller->procedure_name_length == 7 &&
      std::memcmp(ctx->caller->procedure_name, "PLINTOR", 7) == 0 &&
      as->stmt_count[kStmtCountIndex[kKindEstimate]] == 1) {
    wqMessageIssue(kMessageGroupEngine, kMsgFixedEffectsOnly, "Estimates");
  }

  const char* table_name = lsme ? "LSMEstimates" : "Estimates";
  outtab_define(t, title, nullptr, n, table_name, 0);
  // Binds the counter itself, not a copy, so it must not change before the rows are written.
  outtab_add_int_column(t, &as->stmt_count[kStmtCountIndex[work->kind]], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  if (lsme && work->cur_effect != nullptr) {
    const char* ename = work->cur_effect->name;
    outtab_add_char_column(t, text_trimmed_length(ename, static_cast<int32_t>(std::strlen(ename))),
                           ename, 102, "Effect");
  }
  outtab_add_char_column(t, work->max_label_len, work->label_buf, 256, "Label");
  if (as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit)
    outtab_add_varid_column(as);

  if (work->bayes != 0) {
    sample_add_estimate_columns(t, work);
  } else {
    add_test_columns(ctx, t, work, tails, k);
  }
  // The family matrices have one column per row of the whole family, n_rows_all. Four estimates
  // give Cov1 to Cov4, and likewise Corr1 to Corr4 below.
  if (work->show_cov != 0 && work->cov_rows != nullptr) {
    add_family_columns(t, work->cov_rows, work->n_rows_all, work->n_cov_columns, 124, "Cov", "Cov");
  }
  if (work->show_corr != 0 && work->corr_rows != nullptr) {
    add_family_columns(t, work->corr_rows, work->n_rows_all, work->n_corr_columns, 125, "Corr",
                       "Corr");
  }
  // Closes the column list, so any new column has to be added above this call.
  outtab_end_columns(t);
  const char* word = lsme ? "LSMEstimates" : "Estimates";
  outtab_set_template(
      t, nullptr,
      wqStringFormat("%k.%k", -1, t->path,
                     wqStringFromText(word, static_cast<int32_t>(std::strlen(word)))));
}
