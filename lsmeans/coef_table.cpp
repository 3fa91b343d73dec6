/*
 * Prints a block of L rows turned on its side, with model columns running down the table and L
 * rows across it. The value columns are bound to a local vector and the label columns to buffers
 * of the analysis state, so a table row is made by stepping the labels with param_row_next,
 * storing the coefficients in the vector and then emitting. A multinomial response either repeats
 * the value columns per response block or splits a model column over several table rows, one per
 * response level. The columns have to be defined and ended before the first row goes out.
 */
#include "lsmeans/coef_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimate_tables.h"
#include "lsmeans/lsmeans_statement.h"
#include "store/analysis_state.h"

namespace {

// By-level margins outrank observed margins in the choice of title. The number of L rows matters
// to LSMESTIMATE only when neither is in effect: one row gives 267, several give 251.
int32_t title_message(const EstimateWork* work, int32_t rows) {
  switch (work->kind) {
    case kKindLsmeans:
      return work->by_level != 0 ? 325 : (work->obs_margins != 0 ? 322 : 99);
    case kKindSlice:
      return work->by_level != 0 ? 324 : (work->obs_margins != 0 ? 321 : 98);
    case kKindLsmestimate:
      return work->by_level != 0 ? 326 : (work->obs_margins != 0 ? 323 : (rows == 1 ? 267 : 251));
    default:
      return 237;
  }
}

// Row i's response level when rows are spread over categories.
int32_t row_category(const AnalysisState* as, const EstimateWork* work, int32_t i) {
  if (work->category_mode == 1) {
    int32_t c = work->glogit_block;
    // Blocks count the response levels without the reference one, so from the reference on the
    // block number lags the level by one. With four levels and reference 1, blocks 0, 1 and 2
    // become levels 0, 2 and 3.
    if (as->response_kind == kResponseGeneralizedLogit && as->response_var >= 0 &&
        c >= as->model_description->class_vars[as->response_var].reference_level) {
      ++c;
    }
    return c;
  }
  return work->category_index != nullptr ? work->category_index[i] : 0;
}

// An effect without members of any sort is taken for the intercept further down; a null effect
// does not qualify.
bool member_free(const ModelEffect* e) {
  return e != nullptr && e->class_count == 0 && e->cont_member_count == 0 &&
         e->constructed_count == 0;
}

}  // namespace

void coef_table_add_ce_columns(AnalysisState* as) {
  const ModelDescription* md = as->model_description;
  if (md == nullptr || md->constructed_count <= 0 || as->ce_label_widths == nullptr) return;
  if (as->out_table == nullptr || as->ce_text == nullptr) return;
  // Marked first and added in a second pass, so that a constructed effect shared by several
  // effects gets one column and the columns keep the model's order of constructed effects.
  std::vector<uint8_t> flags(static_cast<size_t>(md->constructed_count), 0);
  for (int32_t e = 0; e < md->effect_count; ++e) {
    const ModelEffect& effect = md->effects[e];
    for (int32_t k = 0; k < effect.constructed_count; ++k) {
      const int32_t m = effect.constructed_members[k];
      if (m >= 0 && m < md->constructed_count && as->ce_label_widths[m] > 0) {
        flags[static_cast<size_t>(m)] = 1;
      }
    }
  }
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    if (flags[static_cast<size_t>(i)] == 0) continue;
    const ConstructedEffectVar& ce = md->constructed[i];
    outtab_add_ce_column(as->out_table, as->ce_text + int64_t{i} * as->ce_label_width, ce.name,
                         ce.nameLength, as->ce_label_widths[i], nullptr);
  }
}

void lmat_write_coef_table(EngineContext* ctx, const LBlock* rows, EstimateWork* work) {
  if (!estimate_table_wanted(ctx) || rows == nullptr) return;
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const ModelDescription* md = as->model_description;
  ++as->coef_tables;
  const int32_t c = as->response_levels - 1 > 1 ? as->response_levels - 1 : 1;
  const bool spread =
      (work->kind == kKindLsmestimate || work->kind == kKindEstimate) && work->category_mode != 2;
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  // Without spreading, a multinomial response repeats the L rows once per response block. Four
  // response levels and two L rows give c = 3 and six columns, where Row3 is the first L row in
  // the second block.
  const int32_t blocks = multinomial && !spread ? c : 1;
  const int32_t big_r = rows->rows;
  const int32_t v_count = blocks * big_r;
  // The value columns point into this vector, so it gets its full size here and must not be
  // resized once they are defined.
  std::vector<double> values(static_cast<size_t>(v_count > 0 ? v_count : 1), 0.0);

  // Title.
  const int32_t m = title_message(work, big_r);
  HostString* title = nullptr;
  if (work->kind != kKindEstimate && work->cur_effect != nullptr) {
    const char* en = work->cur_effect->name;
    const int32_t el = text_trimmed_length(en, static_cast<int32_t>(std::strlen(en)));
    title = work->by_level != 0 || work->obs_margins != 0
                ? wqStringFromMessageArgs(kMessageGroupEngine, m, el, en,
                                          static_cast<int32_t>(strlen_or_zero(work->margins_name)),
                                          work->margins_name)
                : wqStringFromMessageArgs(kMessageGroupEngine, m, el, en);
  }
  lsmeans_fixed_effects_note(ctx, work, kNotedCoef);
  outtab_define(t, title, nullptr, m, "Coef", 0);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  outtab_add_int_column(t, &as->coef_tables, 100, "LMatrix", 4);
  if (work->kind == kKindSlice && work->slice_label != nullptr) {
    outtab_add_char_column(t, work->slice_label_len, work->slice_label, 101, "Slice");
  }
  const bool stored = md != nullptr && ((as->use_parm_names != 0 && md->parm_names != nullptr) ||
                                        (as->use_parm_labels != 0 && md->parm_labels != nullptr));
  if (stored) {
    outtab_add_char_column(t, as->stored_name_width, as->label_buffer, 266, "Parameter");
  } else {
    outtab_add_char_column(t, as->row_label_width, as->label_buffer, 102, "Effect");
  }
  coef_table_add_ce_columns(as);
  if (multinomial) outtab_add_varid_column(as);
  if (md != nullptr && as->class_text_max != nullptr) {
    // Every classification variable but the response has its column: the
    // table has a row for each column of the model, whichever effects the
    // statement names, and each row shows the levels of its own effect. (The
    // variables the step's LSMEANS statements show would leave the rows of
    // the other effects without their levels.)
    std::vector<int32_t> widths(static_cast<size_t>(md->class_var_count), 0);
    for (int32_t v = 0; v < md->class_var_count; ++v) {
      widths[static_cast<size_t>(v)] = v != as->response_var ? as->class_text_max[v] : 0;
    }
    outtab_add_class_columns(as, widths.data(), as->class_text, as->class_values);
  }
  for (int32_t v = 0; v < v_count; ++v) {
    char name[16];
    std::snprintf(name, sizeof name, "Row%d", v + 1);
    outtab_add_double_column_templated(t, &values[static_cast<size_t>(v)], nullptr, 103, v + 1, 0,
                                       name, "Row");
  }
  outtab_end_columns(t);
  outtab_set_dynamic_int(t, "printeffect", 1);
  outtab_set_template(t, nullptr,
                      wqStringFormat("%k.%k", -1, t->path, wqStringFromText("Coef", 4)));

  const double tol = ctx->model != nullptr ? ctx->model->tolerances[kTolLCoefficient] : 1e-8;
  // Rounding noise below the tolerance prints as 0, while a missing coefficient passes through
  // unchanged.
  auto shown_value = [tol](double x) {
    return !missing::is_missing(x) && std::fabs(x) < tol ? 0.0 : x;
  };
  const int32_t p = rows->model != nullptr ? rows->model->column_count : 0;
  const ModelDescription* walk = nullptr;
  const ModelEffect* effect = nullptr;
  int32_t column = 0;
  int32_t columns = 0;
  for (int32_t j = 0; j < p; ++j) {
    if (param_row_next(as, j, &walk, &effect, &column, &columns) == 0 && effect == nullptr) break;
    if (effect != nullptr && effect->column_count == 0) continue;
    // The context can hide the intercept: its row goes when the model has
    // one.
    if (ctx->separate_intercepts != 0 && j == 0 && (md->coding_flags & kCodingNoIntercept) == 0 &&
        member_free(effect)) {
      continue;
    }
    auto coef = [&](int32_t i) { return rows->coefficients[static_cast<int64_t>(i) * p + j]; };
    if (!multinomial) {
      for (int32_t i = 0; i < big_r; ++i) values[static_cast<size_t>(i)] = shown_value(coef(i));
      outtab_emit_row(t);
      continue;
    }
    // Under a cumulative response only model column 0 is split by response level. The coefficient
    // of a later column serves all blocks and is copied across: with two L rows and three blocks,
    // coef(1) goes to values 1, 3 and 5.
    if (as->response_kind == kResponseCumulative && j != 0) {
      for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t i = 0; i < big_r; ++i) {
          values[static_cast<size_t>(b * big_r + i)] = shown_value(coef(i));
        }
      }
      outtab_emit_row(t);
      continue;
    }
    // For a generalized logit the loop below runs one level further and leaves out the reference,
    // so c rows still come out. Four levels with reference 1 give levels 0, 2 and 3, which fill
    // blocks a = 0, 1 and 2.
    const int32_t ref = as->response_kind == kResponseGeneralizedLogit && as->response_var >= 0
                            ? md->class_vars[as->response_var].reference_level
                            : -1;
    int32_t a = 0;
    for (int32_t l = 0; l < c + (as->response_kind == kResponseGeneralizedLogit ? 1 : 0); ++l) {
      if (l == ref) continue;
      // The columns of the other blocks must read 0 in this level's row rather than keep the
      // previous level's numbers.
      std::fill(values.begin(), values.end(), 0.0);
      row_set_class_value(as, as->response_var, l);
      for (int32_t i = 0; i < big_r; ++i) {
        const double x = as->response_kind == kResponseCumulative ? coef(i) : shown_value(coef(i));
        // A spread L row belongs to a single response level, so its coefficient shows in that
        // level's table row and stays 0 in the others.
        if (spread) {
          if (row_category(as, work, i) == l) values[static_cast<size_t>(i)] = x;
        } else {
          values[static_cast<size_t>(a * big_r + i)] = x;
        }
      }
      outtab_emit_row(t);
      ++a;
    }
    row_set_class_value(as, as->response_var, -1);
  }
  outtab_close(t);
}
