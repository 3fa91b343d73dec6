// Connecting-letter lines table.
#include "lsmeans/lines_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/output/analysis_columns.h"
#include "engine/output/item_set.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "inference/estimate_family.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_tables.h"
#include "inference/inference_record.h"
#include "lsmeans/condition_columns.h"
#include "lsmeans/lines_letters.h"
#include "lsmeans/lines_plot.h"
#include "numeric/links.h"
#include "store/analysis_state.h"

namespace {

// Whether the pair at sorted positions i < j breaks the agreement of the
// lines with the tests: not different exactly when j is within i's reach.
bool breaks_agreement(const MultCompRequest* mc, const LinesDisplay& d, int32_t i, int32_t j) {
  const int32_t index = multcomp_pair_index(mc, d.order[i], d.order[j]);
  const bool same = index >= 0 && mc->adjusted_p[index] > mc->alpha;
  return same != (j <= d.reach[i]);
}

// The footnote of lines that do not show the tests: the text of message
// kMsgLinesFootnote, then each pair that breaks the agreement as " (levels,levels)"
// (", (levels,levels)" after the first), in sorted order, the levels being
// each mean's label without the effect's name; a period closes it. It holds
// at most twice the label buffer: a pair that does not fit ends it with
// "..." (when three characters are left) and no period.
std::string lines_footnote(const EngineContext* ctx, const MultCompRequest* mc,
                           const LinesDisplay& d, int32_t k, const int32_t* kept,
                           const int32_t* slice_rows, const ModelEffect* e, int32_t elen) {
  const AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  const auto width = static_cast<size_t>(std::max(2 * as->label_buffer_size, 0));
  std::vector<char> buf(static_cast<size_t>(md->label_text_width) + 1025);
  auto levels = [&](int32_t position) {
    int32_t level = kept[d.order[position]];
    if (slice_rows != nullptr) level = slice_rows[level];
    const int32_t length = label_effect_levels(buf.data(), md, e, level, 0);
    const int32_t from = std::min(elen + 1, length);
    return std::string(buf.data() + from, static_cast<size_t>(length - from));
  };
  std::string out;
  auto left = [&]() { return out.size() < width ? width - out.size() : size_t{0}; };
  auto end_cut = [&]() {
    if (left() >= 3) out += "...";
    return out;
  };
  bool first = true;
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = i + 1; j < k; ++j) {
      if (!breaks_agreement(mc, d, i, j)) continue;
      const std::string a = levels(i);
      const std::string b = levels(j);
      if (a.size() + b.size() + 5 > left()) return end_cut();
      if (first) {
        const char* text = nullptr;
        int32_t length = 0;
        if (wqMessageTextGet(kMessageGroupEngine, kMsgLinesFootnote, &text, &length) == 0 &&
            text != nullptr) {
          out.append(text, static_cast<size_t>(std::min<size_t>(length, left())));
        }
        if (left() < a.size() + 2) return out;
      }
      out += (first ? " (" : ", (") + a + ",";
      first = false;
      if (left() < b.size() + 2) return end_cut();
      out += b + ")";
      if (left() == 0) return out;
    }
  }
  return out + ".";
}

// The text of a response level, trailing blanks cut.
std::string response_level_text(const AnalysisState* as, int32_t level) {
  const ModelDescription* md = as->model_description;
  if (as->response_var < 0 || as->response_var >= md->class_var_count) return {};
  return lines_level_text(md->class_vars[as->response_var], level);
}

// What the passes share: the means taking part and, for a multinomial
// response, each mean's estimate of every response function.
struct LinesInput {
  int32_t k = 0;
  int32_t* kept = nullptr;     // index among the effect's LS-means
  double* category = nullptr;  // function c of mean n at c x k + n
  int32_t functions = 1;       // response functions (levels - 1), 1 for a single response
  bool cumulative = false;
  bool glogit = false;
};

// The letters of the request's estimates and p-values; false when no lines
// can be shown, after the note or warning that says why.
bool lay_out_letters(EngineContext* ctx, EstimateWork* work, LinesDisplay* d, bool table) {
  AnalysisState* as = ctx->analysis;
  MultCompRequest* mc = work->mcreq;
  const ModelEffect* e = work->cur_effect;
  const int32_t elen = text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)));
  if (work->n_nonest_diffs > 0 && work->n_estimable > 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgLinesNonestimableDiffs, elen, e->name);
    ctx->by_group_noted = 1;
  }
  d->pool = work->pool;
  const int32_t status = lsmeans_lines_letters(mc, d);
  if (status == 1) {
    // More lines than the display holds: a note, the step goes on.
    const char* text = nullptr;
    int32_t length = 0;
    if (table && wqMessageTextGet(kMessageGroupLevelTexts, kMsgLinesTooMany, &text, &length) == 0 &&
        text != nullptr) {
      outtab_add_text_line(as->out_table, length, text, 0);
    }
    wqMessageIssue(kMessageGroupLevelTexts, kMsgLinesTooMany);
    raise_worst(ctx, 4);
    return false;
  }
  if (status == 2 || status == 3) {
    int32_t msg = kMsgLinesNoEstimates;
    if (status == 3) {
      const bool adjusted = work->adjusted != 0;
      if (mc->stepdown_type != 0 && mc->exact_kind == -2) {
        msg = adjusted ? kMsgLinesNoAdjustedPvalues : kMsgLinesNoUnadjustedPvalues;
      } else if (adjusted && mc->adjusted_p == nullptr) {
        msg = kMsgLinesNoAdjustedPvalues;
      } else if (mc->adjusted_p != nullptr) {
        msg = adjusted ? kMsgLinesNoAdjustedPvalues : kMsgLinesNoUnadjustedPvalues;
      } else {
        msg = kMsgLinesNoPvalues;
      }
    }
    wqMessageIssue(kMessageGroupEngine, msg, elen, e->name);
    ctx->by_group_noted = 1;
    raise_worst(ctx, kHostErrorStoreOrOption);
    return false;
  }
  return true;
}

// The values the lines table's columns are bound to.
struct LinesRow {
  int32_t functions = 0;  // estimates of a cumulative response, 0 for the others
  bool mean_scale = false;
  double* values = nullptr;  // functions estimates
  double* means = nullptr;   // their inverse links
  int32_t lines = 0;
  char* letters = nullptr;   // one per line
  int32_t* equal = nullptr;  // per mean: 1 when not different from this row's
  double alpha = 0.0;
};

// The estimate columns of a cumulative response: each function's estimate
// and, on the mean scale, its inverse link, headed by the response level.
void add_cumulative_columns(OutputTable* t, const AnalysisState* as, LinesRow& row) {
  const int32_t functions = row.functions;
  const bool mean_scale = row.mean_scale;
  const std::string head = lines_message_text(
      kMessageGroupEngine, mean_scale ? kMsgLinesHeadMeans : kMsgLinesHeadEstimates);
  auto add = [&](const char* prefix, const char* templ, double* at, bool span) {
    for (int32_t c = 0; c < functions; ++c) {
      const std::string level = response_level_text(as, c);
      char name[32];
      std::snprintf(name, sizeof name, "%s%d", prefix, c + 1);
      const auto length = static_cast<int32_t>(level.size());
      if (span && c + 1 == functions) {
        char first[32];
        std::snprintf(first, sizeof first, "%s1", prefix);
        outtab_add_double_column_spanned(
            t, at + c, level.c_str(), length, 0, length, name, templ, "FirstEst",
            wqStringFromText(first, static_cast<int32_t>(std::strlen(first))), "LastEst");
      } else {
        outtab_add_double_column_templated(t, at + c, level.c_str(), length, 0, length, name,
                                           templ);
      }
    }
  };
  if (mean_scale) add("CumPr", "MeanVar", row.means, true);
  add("Estimate", "EstVar", row.values, !mean_scale);
  outtab_set_dynamic_int(t, "printMeanVar", mean_scale ? 1 : 0);
  outtab_set_dynamic_int(t, "printEstVar", mean_scale ? 0 : 1);
  outtab_set_dynamic_text(t, "HeadText", head.data(), static_cast<int32_t>(head.size()));
}

// Defines the LSMLines (SliceLines) table: the effect and its levels, the
// estimate columns, one column per line, the method, one equality column
// per mean and alpha.
void define_lines_table(EngineContext* ctx, EstimateWork* work, const LinesInput& in,
                        const char* method_text, int32_t method_len, bool mismatch, LinesRow& row) {
  AnalysisState* as = ctx->analysis;
  const bool slice = work->is_slice != 0;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  const int32_t elen = text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)));
  OutputTable* t = as->out_table;
  outtab_define(t, lines_title(work, mismatch, method_text, method_len, e->name, elen), nullptr,
                lines_title_message(work, mismatch), slice ? "SliceLines" : "LSMLines", 0);
  outtab_add_int_column(t, &as->stmt_count[kStmtCountIndex[work->kind]], 109, "StmtNo", 4);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  outtab_add_char_column(t, std::max(work->max_effect_name, elen), e->name, 102, "Effect");
  if (slice && work->slice_label != nullptr) {
    outtab_add_char_column(t, work->slice_label_len, work->slice_label, 101, "Slice");
  }
  if (in.glogit) outtab_add_varid_column(as);
  // The constructed members of the effect, marked by the caller.
  if (e->constructed_count > 0 && work->level_map_lines != nullptr && as->ce_text != nullptr) {
    for (int32_t i = 0; i < md->constructed_count; ++i) {
      if (work->level_map_lines[i] == 0) continue;
      const ConstructedEffectVar& ce = md->constructed[i];
      outtab_add_ce_column(t, as->ce_text + static_cast<int64_t>(i) * as->ce_label_width, ce.name,
                           ce.nameLength, ce.labelWidth, &work->level_map_4[i]);
    }
  }
  std::fill(work->var_marks, work->var_marks + md->class_var_count, 0);
  for (int32_t m = 0; m < e->class_count; ++m) {
    if (slice && work->slice_var_mark != nullptr && work->slice_var_mark[m] == -1) continue;
    const int32_t v = e->class_members[m];
    if (v >= 0 && v < md->class_var_count) work->var_marks[v] = as->class_text_max[v];
  }
  outtab_add_class_columns(as, work->var_marks, as->class_text, as->class_values);
  lsmeans_add_condition_columns(ctx, work, true);

  // The estimate columns: one for a single response and for a generalized
  // logit's pass; a cumulative response's one per function.
  row.functions = in.cumulative ? in.functions : 0;
  row.mean_scale = in.cumulative && work->ilink != 0;
  row.values = engine_pool_array<double>(ctx, work->pool, 2 * int64_t{std::max(row.functions, 1)});
  row.means = row.values + row.functions;
  if (in.cumulative) {
    add_cumulative_columns(t, as, row);
  } else {
    outtab_add_double_column(t, &work->infer->estimate, 112, "Estimate");
  }
  row.letters = engine_pool_array<char>(ctx, work->pool, row.lines + 1);
  for (int32_t l = 0; l < row.lines; ++l) {
    char name[16];
    std::snprintf(name, sizeof name, "Line%d", l + 1);
    outtab_add_char_column_templated(t, 1, row.letters + l, " ", 1, name, "Line");
  }
  outtab_add_char_column(t, method_len, method_text, 148, "Method");
  row.equal = engine_pool_array<int32_t>(ctx, work->pool, in.k);
  for (int32_t j = 0; j < in.k; ++j) {
    char name[16];
    std::snprintf(name, sizeof name, "EqLS%d", j + 1);
    outtab_add_int_column_templated(t, &row.equal[j], nullptr, 147, j + 1, name, "Equal");
  }
  row.alpha = work->alpha;
  outtab_add_double_column(t, &row.alpha, 119, "Alpha");
  outtab_set_dynamic_int(t, "printatvar", work->at_active != 0 ? 1 : 0);
  outtab_set_label2(t,
                    wqStringFromMessageArgs(kMessageGroupEngine, kMsgLinesLabel2, elen, e->name));
  outtab_end_columns(t);
  // KORVEL prints the lines of its slices with the template of its own
  // LS-means tables; every other caller takes the engine's.
  const CallerInfo* caller = ctx->caller;
  if (slice && caller != nullptr && caller->procedure_name_length == 6 &&
      std::memcmp(caller->procedure_name, "KORVEL", 6) == 0) {
    outtab_set_template(t, "Stat.PQT.LSMLines", nullptr);
  } else {
    outtab_set_template(t, nullptr,
                        wqStringFormat("%k.%k", -1, t->path, wqStringFromText("LSMLines", 8)));
  }
}

// The table's rows: each mean in sorted order with its letters, and between
// two means the row of the lines that run on (no level, no estimate).
void emit_lines_rows(EngineContext* ctx, EstimateWork* work, const LinesInput& in,
                     const LinesDisplay& d, int32_t shown, LinesRow& row) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  MultCompRequest* mc = work->mcreq;
  const bool slice = work->is_slice != 0;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  const int32_t k = in.k;
  const double* est = mc->estimates;
  OutputTable* t = as->out_table;
  auto fill_letters = [&](int32_t matrix_row) {
    int32_t at = 0;
    for (int32_t c = 0; c < kLinesMaxColumns && at < row.lines; ++c) {
      if (d.column_used[c] == 0) continue;
      row.letters[at++] = d.rows[static_cast<int64_t>(matrix_row) * kLinesMaxColumns + c];
    }
  };
  const double tol =
      ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 1.110223024625157e-12;
  for (int32_t j = 0; j < k; ++j) {
    const int32_t n = d.order[j];
    int32_t level = in.kept[n];
    if (slice && work->slice_rows != nullptr) level = work->slice_rows[level];
    param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md, e, level,
                   0);
    if (in.glogit) row_set_class_value(as, as->response_var, shown);
    r->estimate = est[n];
    for (int32_t c = 0; c < row.functions; ++c) {
      const double v = in.category[static_cast<int64_t>(c) * k + n];
      row.values[c] = v;
      row.means[c] = row.mean_scale && !missing::is_missing(v)
                         ? link_inverse(static_cast<uint32_t>(ctx->link), v, ctx->link_power, tol)
                         : v;
    }
    fill_letters(2 * j);
    for (int32_t q = 0; q < k; ++q) {
      const int32_t index = multcomp_pair_index(mc, n, d.order[q]);
      row.equal[q] = q == j ? 1 : (index >= 0 && mc->adjusted_p[index] > mc->alpha ? 1 : 0);
    }
    outtab_emit_row(t);
    if (in.glogit) row_set_class_value(as, as->response_var, -1);
    if (j + 1 < k) {
      param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md, nullptr,
                     -1, 0);
      r->estimate = missing::underscore();
      for (int32_t c = 0; c < row.functions; ++c) {
        row.values[c] = row.means[c] = missing::underscore();
      }
      fill_letters(2 * j + 1);
      outtab_emit_row(t);
    }
  }
}

// One pass: the letters of the request's estimates and p-values, the table
// and the plot. `shown` is the response level of a generalized logit's pass
// (-1 for the other responses).
void lines_pass(EngineContext* ctx, EstimateWork* work, const LinesInput& in, int32_t shown) {
  AnalysisState* as = ctx->analysis;
  MultCompRequest* mc = work->mcreq;
  const bool table = estimate_table_wanted(ctx);
  const ModelEffect* e = work->cur_effect;
  const int32_t elen = text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)));
  const int32_t k = in.k;

  LinesDisplay d{};
  if (!lay_out_letters(ctx, work, &d, table)) return;

  // The lines show the tests exactly when, for every pair of positions
  // i < j, the pair is not different exactly when j <= reach[i].
  bool mismatch = false;
  for (int32_t i = 0; i < k && !mismatch; ++i) {
    for (int32_t j = i + 1; j < k && !mismatch; ++j) mismatch = breaks_agreement(mc, d, i, j);
  }
  // The plot: asked for by its options, else drawn by default with graphics
  // on.
  if (work->lines_plot == nullptr && ctx->graphics != 0) {
    work->lines_plot = engine_pool_array<LinesPlotOptions>(ctx, work->pool, 1);
    work->lines_plot->width_factor = -1.0;
    work->lines_plot->height_factor = -1.0;
  }
  const bool plot = work->lines_plot != nullptr && ctx->output_off == 0;
  if (!table) {
    if (plot) lsmeans_lines_plot(ctx, work, mc, &d, e, shown);
    return;
  }

  // The method label.
  const int32_t method = lines_method_message(work);
  if (work->adjusted == 0) work->adj_label_msg = method;
  const std::string label = lines_message_text(kMessageGroupEngine, method);
  char* method_text =
      engine_pool_array<char>(ctx, work->pool, static_cast<int64_t>(label.size()) + 1);
  std::memcpy(method_text, label.data(), label.size());
  const int32_t method_len = static_cast<int32_t>(label.size());

  LinesRow row;
  row.lines = d.column_count;
  define_lines_table(ctx, work, in, method_text, method_len, mismatch, row);
  emit_lines_rows(ctx, work, in, d, shown, row);
  OutputTable* t = as->out_table;
  if (mismatch) {
    const std::string note = lines_footnote(
        ctx, mc, d, k, in.kept, work->is_slice != 0 ? work->slice_rows : nullptr, e, elen);
    outtab_set_dynamic_text(t, "Footnote", note.data(), static_cast<int32_t>(note.size()));
  }
  outtab_close(t);
  if (plot) lsmeans_lines_plot(ctx, work, mc, &d, e, shown);
}

}  // namespace

int32_t lsmeans_lines_table(EngineContext* ctx, EstimateWork* work) {
  AnalysisState* as = ctx->analysis;
  MultCompRequest* mc = work->mcreq;
  const bool table = estimate_table_wanted(ctx);
  if (ctx->output_off == 0 && !table) return 0;
  const bool slice = work->is_slice != 0;
  const LBlock* block = slice ? work->slice_lblock : work->lblock;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;

  LinesInput in;
  in.cumulative = as->response_kind == kResponseCumulative;
  in.glogit = as->response_kind == kResponseGeneralizedLogit;
  const bool multinomial = in.cumulative || in.glogit;
  in.functions = multinomial && as->response_levels >= 2 ? as->response_levels - 1 : 1;

  // The means taking part: those whose rows hold no missing coefficient.
  // Their estimates L b come from the rows themselves (the statement's
  // estimate vector is not kept intact by the rows written before); a
  // multinomial response has one per response function, function c of mean
  // n at c x k + n.
  const int32_t rows = block->rows;
  const int32_t p = block->model->column_count;
  const int32_t width = multinomial ? as->parm_count : p;
  in.kept = engine_pool_array<int32_t>(ctx, work->pool, rows);
  in.category = engine_pool_array<double>(ctx, work->pool, int64_t{rows} * in.functions);
  double* full = engine_pool_array<double>(ctx, work->pool, width);
  int32_t k = 0;
  for (int32_t i = 0; i < rows; ++i) {
    if (work->row_missing == nullptr || work->row_missing[i] == 0) in.kept[k++] = i;
  }
  in.k = k;
  for (int32_t n = 0; n < k; ++n) {
    const double* row = block->coefficients + static_cast<int64_t>(in.kept[n]) * p;
    for (int32_t c = 0; c < in.functions; ++c) {
      const double* x = row;
      if (multinomial) {
        estimate_expand_row(as, row, p, width, c, full);
        x = full;
      }
      double s = 0.0;
      for (int32_t j = 0; j < width; ++j) s += x[j] * as->parameters[j];
      in.category[static_cast<int64_t>(c) * k + n] = s;
    }
  }
  pool_free(work->pool, full);
  mc->estimate_count = k;
  mc->comparison_count = k * (k - 1) / 2;
  mc->family = work->diff_type;
  mc->alpha = work->alpha;
  mc->kept_index = in.kept;

  // The constructed members of the effect are the ones the lines show.
  if (md->constructed_count > 0 && work->level_map_lines != nullptr &&
      work->level_map_4 != nullptr) {
    std::fill(work->level_map_lines, work->level_map_lines + md->constructed_count, 0);
    std::fill(work->level_map_4, work->level_map_4 + md->constructed_count, 0);
    for (int32_t m = 0; m < e->constructed_count; ++m) {
      const int32_t i = e->constructed_members[m];
      if (i < 0 || i >= md->constructed_count) continue;
      work->level_map_lines[i] = 1;
      work->level_map_4[i] = 1;
    }
  }

  // One pass for a single or cumulative response (the functions of a
  // cumulative response differ by their intercepts only, so the first
  // orders the means); one per response function of a generalized logit,
  // with that function's estimates and its block of p-values.
  double* const saved_p = mc->adjusted_p;
  const int64_t per_pass = int64_t{k} * (k - 1) / 2;
  const int32_t passes = in.glogit ? in.functions : 1;
  const int32_t reference =
      in.glogit && as->response_var >= 0 ? md->class_vars[as->response_var].reference_level : 0;
  for (int32_t l = 0; l < passes; ++l) {
    mc->estimates = in.category + static_cast<int64_t>(l) * k;
    int32_t shown = -1;
    if (in.glogit) {
      if (work->lines_pvalues != nullptr) mc->adjusted_p = work->lines_pvalues + l * per_pass;
      shown = l >= reference ? l + 1 : l;
    }
    lines_pass(ctx, work, in, shown);
  }
  mc->adjusted_p = saved_p;
  return 0;
}
