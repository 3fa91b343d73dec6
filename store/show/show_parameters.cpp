// The parameter tables of SHOW: ParameterEstimates (estimates and standard
// errors, one row per parameter and, for multinomial models, per response
// level) and ParameterSample (one row per posterior sample).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/output/item_set.h"
#include "engine/statements/row_labels.h"
#include "host/item_records.h"
#include "host/missing.h"
#include "host/services.h"
#include "store/show/show_internal.h"

namespace {

// Element (r, c) of a packed lower triangle.
double packed(const double* v, int32_t r, int32_t c) {
  // Only the lower triangle is stored, so the larger index is made the row: (1, 3) and (3, 1) both
  // read element 3*4/2 + 1 = 7.
  if (c > r) std::swap(r, c);
  return v[static_cast<int64_t>(r) * (r + 1) / 2 + c];
}

bool special_missing(double x) { return missing::is_missing(x); }

// The fit information says the estimates carry no standard errors.
bool no_standard_errors(const FitInfoRecord* fi) {
  // Without a fit record nothing speaks against standard errors, so emit falls back on its other
  // tests.
  if (fi == nullptr) return false;
  const double s0 = fi->values[0];
  const double s1 = fi->values[1];
  const double s4 = fi->values[4];
  // A missing value 1 counts unless its code is 1; values 4 and 0 count when they are present and
  // exactly zero.
  return (special_missing(s1) && missing::code(s1) != 1) || (!special_missing(s4) && s4 == 0.0) ||
         (!special_missing(s0) && s0 == 0.0);
}

}  // namespace

// Fetches the samples in index order straight into w->row_values, whose elements the columns were
// defined on. The caller must have made sure that sample_fetch is set and the row buffer
// allocated; show_run_statement does so through sample_mode.
int32_t show_parameter_sample(EngineContext* ctx, ShowWork* w) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  FittedModel* model = ctx->model;
  const auto total = static_cast<int32_t>(as->samples_total);
  int32_t shown = w->sample_count;
  // -1 means no count was given. It and a count beyond the total both come down to the total,
  // which also selects the label for the full sample below.
  if (shown == -1 || shown >= total) shown = total;
  // A count below 1 (other than "not given") shows no sample.
  shown = std::max(shown, 0);
  HostString* label = shown == total ? wqStringFromMessage(kMessageGroupEngine, kMsgShowSamplesAll)
                                     : wqStringFromMessageArgs(kMessageGroupEngine,
                                                               kMsgShowSamplesSome, shown, total);
  outtab_define(t, label, nullptr, 0, "ParameterSample", 0);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  int32_t row = 0;
  // Room for the digits of the last row number: 20 rows give 2, 99 give 3. Adding 1 keeps the
  // logarithm defined when no sample is shown.
  const auto row_width = static_cast<int32_t>(std::floor(std::log10(shown + 1.0))) + 1;
  outtab_add_count_column(t, &row, kMsgShowRow, "Row", row_width);
  const int32_t columns = md != nullptr ? md->column_count : 0;
  const bool skip_intercept =
      ctx->separate_intercepts != 0 && md != nullptr && (md->model_flags[0] & 0x40) == 0;
  int32_t k = 0;
  for (int32_t u = 0; u < columns; ++u) {
    // u stays the position within a sample while k numbers the columns shown. With the intercept
    // skipped, Parm1 therefore reads row_values[1].
    if (u == 0 && skip_intercept) continue;
    ++k;
    char name[32];
    std::memset(name, ' ', sizeof(name));
    const int32_t name_length = wqTextFormat(name, sizeof(name), "Parm%d", k);
    name[std::clamp(name_length, 0, 31)] = '\0';
    char header[256];
    const int32_t h = show_detail::parm_header(as, u, name, header, sizeof(header));
    outtab_add_double_column_templated(t, &w->row_values[u], header, h, 0, h, name, "Parm");
  }
  outtab_end_columns(t);
  show_detail::set_template(ctx, "ParameterSample");
  for (int64_t i = 0; i < shown; ++i) {
    // A fetch that returns 0 ends the table early; rows already written stay, and the table is
    // still closed.
    if (model->sample_fetch(model->sample_context, i, w->row_values) == 0) break;
    row = static_cast<int32_t>(i + 1);
    outtab_emit_row(t);
  }
  outtab_close(t);
  return 0;
}

// Walks the design columns, taking one or more estimates from the parameter vector for each, and
// writes a row per estimate through emit. A missing covariance does not stop the table; missing
// parameters do.
int32_t show_parameter_estimates(EngineContext* ctx, ShowWork* w) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  FittedModel* model = ctx->model;
  const int32_t data = w->data_flag;
  if (show_quantity_ensure(ctx, kShowCodeParameters, data) != 0 || md == nullptr) {
    // Under ALL the table is dropped silently with status 0. When it was asked for by name, the
    // caller gets kShowMissing, and with an input store also a note and a worst_status of at least
    // 4.
    if (model->in_store != nullptr && w->all == 0) {
      show_detail::note_with_store(ctx, kMsgShowNoParameters);
      ctx->worst_status = std::max(ctx->worst_status, 4);
    }
    return w->all != 0 ? 0 : kShowMissing;
  }
  const bool have_cov = show_quantity_ensure(ctx, kShowCodeCovariance, data) == 0;
  const uint8_t* marks = nullptr;
  int32_t mark_count = 0;
  bool no_se = false;
  if (have_cov) {
    show_quantity_ensure(ctx, kShowCodeSweepDf, data);
    // The marks let emit tell a standard error of 0 from a missing one. If the item is absent,
    // marks stays null and that case ends as missing.
    const ItemRecord* sweep = model->items[kItemSlotSweepDf];
    if (sweep != nullptr) {
      marks = sweep->byte_data;
      mark_count = sweep->count;
    }
    if (ctx->linear_model != 0 && show_quantity_ensure(ctx, kShowCodeFitInfo, data) == 0) {
      no_se = no_standard_errors(model->fit_info);
    }
  }
  outtab_define(t, nullptr, nullptr, kMsgShowEstimates, "ParameterEstimates", 0);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  show_detail::add_label_columns(ctx, w, true);
  // The columns are defined on the addresses of these two locals, so emit must set them before it
  // writes a row.
  double estimate = 0.0;
  double stderr_value = 0.0;
  outtab_add_double_column(t, &estimate, kMsgShowEstimate, "Estimate");
  if (have_cov) outtab_add_double_column(t, &stderr_value, kMsgShowStdErr, "StdErr");
  outtab_end_columns(t);
  show_detail::set_template(ctx, "ParameterEstimates");

  const double* b = as->parameters;
  const double* v = as->covariance;
  const double tol = model->tolerances[kTolSingular];
  // For a variance not above 0 the order of the tests matters. With a mark of '1', an estimate of
  // 2.5 gets a standard error of 0, but an estimate within the tolerance of 0 is caught earlier
  // and gets missing. The mark is indexed by design column, so the response levels of one column
  // share it.
  auto emit = [&](int32_t mark, double est, double var) {
    estimate = est;
    if (have_cov) {
      if (var > 0.0) {
        stderr_value = std::sqrt(var);
      } else if (no_se || tol > std::fabs(est)) {
        stderr_value = missing::ordinary();
      } else if (marks != nullptr && mark < mark_count && marks[mark] == '1') {
        stderr_value = 0.0;
      } else {
        stderr_value = missing::ordinary();
      }
    }
    outtab_emit_row(t);
  };
  // Keeps v from being read when there is no covariance; emit ignores the variance in that case.
  auto var_of = [&](int32_t r, int32_t c) { return have_cov ? packed(v, r, c) : 0.0; };

  const ModelDescription* walk_md = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0;
  int32_t columns = 0;
  const int32_t rv = as->response_var;
  const int32_t c = std::max(1, as->response_levels - 1);
  // With no valid response variable this is -1, which matches no level, so the generalized logit
  // loop leaves none out.
  const int32_t reference =
      rv >= 0 && rv < md->class_var_count ? md->class_vars[rv].reference_level : -1;
  // i is the design column and j the position in the parameter vector. They part ways as soon as a
  // column has several parameters; the one-set case uses i for both.
  int32_t i = 0;
  int32_t j = 0;
  while (i < md->column_count) {
    param_row_next(as, i, &walk_md, &effect, &column, &columns);
    const bool is_intercept = effect != nullptr && effect->cont_member_count == 0 &&
                              effect->class_count == 0 && effect->constructed_count == 0;
    if (i == 0 && ctx->separate_intercepts != 0 && (md->model_flags[0] & 0x40) == 0 &&
        is_intercept) {
      // The intercepts are left out; the estimates after them keep their
      // positions in the parameter vector.
      if (as->response_kind == kResponseCumulative) j += c;
      // The skip must equal the number of rows the generalized logit case would have written: with
      // 4 levels it is 3 if there is a reference level, otherwise 4.
      if (as->response_kind == kResponseGeneralizedLogit) j += as->response_levels - (reference >= 0 ? 1 : 0);
      i = 1;
      continue;
    }
    switch (as->response_kind) {
      case kResponseOneSet:
        emit(i, b[i], var_of(i, i));
        ++i;
        break;
      case kResponseCumulative:
        // Column 0 holds c intercepts and later columns one parameter each. With 4 levels, column
        // 0 takes b[0] to b[2] and column 1 takes b[3].
        if (i == 0) {
          for (int32_t k = 0; k < c; ++k) {
            row_set_class_value(as, rv, k);
            if (ctx->intercept_differences != 0 && k > 0) {
              // The variance of a difference is the sum of both variances less twice the
              // covariance: 4 + 3 - 2*2 = 3. The first intercept sits at position 0 and is itself
              // shown unchanged.
              emit(i, b[j] - b[0], var_of(j, j) + var_of(0, 0) - 2.0 * var_of(j, 0));
            } else {
              emit(i, b[j], var_of(j, j));
            }
            ++j;
          }
          // Replaces the last level index, so the rows after the intercepts do not carry it.
          row_set_class_value(as, rv, -1);
          i = 1;
        } else {
          emit(i, b[j], var_of(j, j));
          ++j;
          ++i;
        }
        break;
      case kResponseGeneralizedLogit:
        for (int32_t k = 0; k < as->response_levels; ++k) {
          // The reference level has no parameter, so j must not move for it. With 3 levels and
          // reference 2, column i owns positions 2i and 2i + 1.
          if (k == reference) continue;
          row_set_class_value(as, rv, k);
          emit(i, b[j], var_of(j, j));
          ++j;
        }
        ++i;
        break;
      default:
        // Other response kinds write no rows, but i must still advance or the loop would not end.
        ++i;
        break;
    }
  }
  outtab_close(t);
  return 0;
}
