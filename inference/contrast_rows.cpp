// The coefficient rows of an LSMESTIMATE statement over the LS-means of its
// effect: plain coefficients in LS-mean order, or bracketed ones that select
// LS-means by their levels; then the row labels and the divisors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "engine/statements/statements.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/estimate_family.h"
#include "inference/estimate_tables.h"
#include "inference/lrows.h"
#include "store/analysis_state.h"

namespace {

constexpr char kKeyword[] = "LSMESTIMATE";

// Reads list slot k of the statement node. An absent slot, one not marked present and one with a
// count of 0 all give null with *count 0, so callers can test the pointer or let their loops run
// zero times.
template <class T>
const T* list_of(const StatementNode* node, int32_t k, int32_t* count) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  *count = s != nullptr && s->present != 0 ? s->count : 0;
  return *count > 0 ? static_cast<const T*>(s->list) : nullptr;
}

// The coefficients row i gives beyond the effect's d LS-means (extra of
// them): false after an error when one is not 0, for the row would estimate
// another combination than the one written; true, after a warning that
// names them, when all are 0. The row is named by its number and by its
// label when one was given (one that is not the default "Row i").
bool surplus_coefficients(EngineContext* ctx, EstimateWork* work, int32_t i, const double* extra,
                          int32_t count, int32_t d) {
  AnalysisState* as = ctx->analysis;
  const ModelEffect* effect = work->cur_effect;
  const int32_t name_len =
      text_trimmed_length(effect->name, static_cast<int32_t>(std::strlen(effect->name)));
  // A NaN compares unequal to 0.0, so a surplus value that is NaN makes the row an error, not a
  // warning.
  const bool zeros = std::all_of(extra, extra + count, [](double c) { return c == 0.0; });
  // The default label is formatted into label_buffer, overwriting what was there, to be compared
  // with the row's own label. The lengths are compared first, so memcmp only sees two texts of the
  // same length.
  const int32_t default_len = wqMessageFormat(as->label_buffer, as->label_buffer_size,
                                              kMessageGroupEngine, kMsgRowLabel, i + 1);
  const int32_t label_len = work->row_label_lens[i];
  const bool labelled =
      label_len != default_len ||
      std::memcmp(work->row_labels[i], as->label_buffer, static_cast<size_t>(label_len)) != 0;
  const int32_t number = zeros ? (labelled ? kMsgSurplusZeroLabelled : kMsgSurplusZero)
                               : (labelled ? kMsgSurplusNotZeroLabelled : kMsgSurplusNotZero);
  if (labelled) {
    wqMessageIssue(kMessageGroupEngine, number, i + 1, label_len, work->row_labels[i], kKeyword, d,
                   name_len, effect->name);
  } else {
    wqMessageIssue(kMessageGroupEngine, number, i + 1, kKeyword, d, name_len, effect->name);
  }
  ctx->by_group_noted = 1;
  return zeros;
}

}  // namespace

// Fills work->lsm_coefficients row by row, d doubles each, then multiplies the given divisors into
// work->divisors; returns 0, or 1 when an error stops it. The lists hold the rows end to end and
// their ends are cumulative: value ends 3 and 5 give row 0 three values and row 1 the next two.
int32_t contrast_rows_from_spec(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  StatementNode* node = work->stmt;
  const ModelEffect* effect = work->cur_effect;
  const int32_t d = effect->column_count;
  const char* name = effect->name;
  const int32_t name_len = text_trimmed_length(name, static_cast<int32_t>(std::strlen(name)));
  const bool labelled = work->joint_label_len != 0;
  int32_t n_values = 0;
  int32_t n_ends = 0;
  int32_t n_bracket_coefs = 0;
  int32_t n_bracket_ends = 0;
  int32_t n_bracket_value_ends = 0;
  const double* values = list_of<double>(node, estimate_opt::kCoefficientSlot, &n_values);
  const int32_t* value_ends = list_of<int32_t>(node, estimate_opt::kCoefficientEndsSlot, &n_ends);
  const double* bracket_coefs = list_of<double>(node, estimate_opt::kBracketSlot, &n_bracket_coefs);
  const int32_t* bracket_ends =
      list_of<int32_t>(node, estimate_opt::kBracketEndsSlot, &n_bracket_ends);
  const int32_t* bracket_value_ends =
      list_of<int32_t>(node, estimate_opt::kBracketValueEndsSlot, &n_bracket_value_ends);
  const int32_t c = bracket_coefs != nullptr ? effect_selector_count(effect) : 0;

  // The labels have to be built before the loop, because surplus_coefficients reads
  // work->row_labels and row_label_lens.
  estimate_row_labels(as, work, estimate_opt::kLabelSlot, estimate_opt::kLabelEndsSlot);

  int32_t prev_values = 0;
  int32_t prev_brackets = 0;
  bool surplus_failed = false;
  for (int32_t i = 0; i < n_ends && i < work->n_rows; ++i) {
    const int32_t v = value_ends[i] - prev_values;
    const int32_t bracket_end = bracket_ends != nullptr && i < n_bracket_ends ? bracket_ends[i] : 0;
    const int32_t k = bracket_ends != nullptr ? bracket_end - prev_brackets : 0;
    double* row = work->lsm_coefficients + static_cast<int64_t>(i) * d;
    const double* row_values = values != nullptr ? values + prev_values : nullptr;
    if (v == 0 && k == 0) {
      if (labelled) {
        wqMessageIssue(kMessageGroupEngine, kMsgRowNoCoefficientsLabelled, name_len, name,
                       work->joint_label_len, work->joint_label);
      } else {
        wqMessageIssue(kMessageGroupEngine, kMsgRowNoCoefficients, name_len, name);
      }
      raise_worst(ctx, 4);
      ctx->by_group_noted = 1;
      return 1;
    }
    if (k == 0) {
      if (v > d && !surplus_coefficients(ctx, work, i, row_values + d, v - d, d)) {
        // Only noted here, so that later rows are still checked and reported before the function
        // gives up after the loop.
        surplus_failed = true;
      }
      // Copies at most d values, so that surplus ones cannot run into the next row: with d = 3 and
      // v = 5 the last two go to surplus_coefficients instead. A row with fewer than d values
      // leaves its remaining entries as they were before the call.
      std::memcpy(row, row_values, static_cast<size_t>(v < d ? v : d) * sizeof(double));
    } else {
      // Each bracket needs c values. With c = 2 and k = 3, seven values bring a message and the
      // row is still built, while five end the call with 1.
      if (c * k < v) {
        wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesSurplus, name_len, name);
        ctx->by_group_noted = 1;
      } else if (v < c * k) {
        wqMessageIssue(kMessageGroupModelBuild, kMsgBracketValuesTooFew, name_len, name, c + 1);
        ctx->by_group_noted = 1;
        return 1;
      }
      // The per-bracket value counts of this row: its first bracket's
      // values start where the row's values do.
      std::vector<int32_t> counts(static_cast<size_t>(k), 0);
      bracket_value_counts(bracket_value_ends, prev_brackets, k, prev_values, c, counts.data());
      const int32_t ok = lrow_effect_columns(ctx->model != nullptr ? ctx->model->design : nullptr,
                                             effect, row_values, v, bracket_coefs + prev_brackets,
                                             counts.data(), k, c, work->effect_index, row, 0, 0);
      if (ok == 0) return 1;
    }
    // The running positions move only once the row is done, since its slices of the value and
    // bracket lists start at the old ones.
    prev_values = value_ends[i];
    prev_brackets += k;
  }
  if (surplus_failed) return 1;

  int32_t n_divs = 0;
  int32_t n_div_ends = 0;
  const double* divs = list_of<double>(node, estimate_opt::kRowDivisorSlot, &n_divs);
  const int32_t* div_ends = list_of<int32_t>(node, estimate_opt::kRowDivisorEndsSlot, &n_div_ends);
  const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 0.0;
  int32_t previous = 0;
  for (int32_t i = 0; i < work->n_rows && i < n_div_ends; ++i) {
    // Only the first divisor of a row's group is read. A row whose end equals the previous one
    // gave none and keeps the divisor it has.
    if (div_ends[i] > previous && divs != nullptr) {
      double di = divs[previous];
      // Replaced before the size check and the product, so that a missing divisor leaves the row's
      // divisor unchanged.
      if (missing::is_missing(di)) di = 1.0;
      if (std::fabs(di) < tol) {
        // The flag holds the message back once it has been issued for this work; the call still
        // ends with 1 each time.
        if (work->contrast_flag2 == 0) {
          work->contrast_flag2 = 1;
          if (labelled) {
            wqMessageIssue(kMessageGroupEngine, kMsgDivisorLabelled, work->joint_label_len,
                           work->joint_label);
          } else {
            wqMessageIssue(kMessageGroupEngine, kMsgDivisorTooSmall, as->stmt_name_len,
                           as->stmt_name);
          }
        }
        raise_worst(ctx, 4);
        ctx->by_group_noted = 1;
        return 1;
      }
      // Multiplied in, not assigned: a divisor already at 2 and a given 4 make 8.
      work->divisors[i] *= di;
    }
    previous = div_ends[i];
  }
  return 0;
}
