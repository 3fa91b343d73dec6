// The lines plot's data object and graph.
#include "lsmeans/lines_plot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/inference_record.h"
#include "inference/multcomp.h"
#include "numeric/links.h"
#include "store/analysis_state.h"

namespace {

// The length is measured here, so the text must end in a NUL; the std::string overload takes the
// length from the string instead.
HostString* hs(const char* text) {
  return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
}
HostString* hs(const std::string& text) {
  return wqStringFromText(text.data(), static_cast<int32_t>(text.size()));
}

// A failing status is handled here by status_check_or_abort, so no caller tests for one. The
// attributes are passed as a modifiable array because some methods answer through them: the create
// and register calls below read their results back out of the same array.
void call(OutputObject* object, int32_t method, OutputAttribute* a, int64_t n) {
  status_check_or_abort(object_call_method(object, nullptr, method, n, a));
}

// The name attribute comes first and its value second; the caller chooses the value's type by
// building the attribute itself.
void named(OutputObject* data, const char* name, OutputAttribute value) {
  OutputAttribute a[] = {outattr::string(kKeyDynamicName, hs(name)), value};
  call(data, kMethodSetDynamics, a, 2);
}
void named_text(OutputObject* data, const char* name, HostString* text) {
  named(data, name, outattr::string(kKeyValue, text));
}

// A column: type 6 (character, with its width), 3 (integer) or 5 (double);
// `dynamic` names an integer dynamic of the column set to dynamic_value.
void column(OutputObject* data, const char* name, HostString* label, const char* template_name,
            int32_t type, int32_t width, const void* address, const char* dynamic = nullptr,
            int32_t dynamic_value = 0) {
  // Eight slots are exactly the largest case: name, label, template, width, address, type, and the
  // dynamic's name and value. A further attribute needs a larger array.
  OutputAttribute a[8];
  int64_t n = 0;
  a[n++] = outattr::string(kKeyName, hs(name));
  a[n++] = outattr::string(kKeyLabel, label != nullptr ? label : hs(name));
  if (template_name != nullptr) a[n++] = outattr::string(kKeyTemplate, hs(template_name));
  if (type == kColumnChar) a[n++] = outattr::integer(kKeyWidth, width);
  // The column is bound to an address, not to a value. The storage must therefore stay where it is
  // until the last row is emitted, and each row is made by overwriting that storage first.
  a[n++] = outattr::address(kKeyValueAddress, address);
  a[n++] = outattr::integer(kKeyColumnType, type);
  if (dynamic != nullptr) {
    a[n++] = outattr::string(kKeyDynamicName, hs(dynamic));
    a[n++] = outattr::integer(kKeyValue, dynamic_value);
  }
  call(data, kMethodDefineColumn, a, n);
}

}  // namespace

// A failed lookup or a null text gives an empty string, so callers can join the result to other
// text without a test.
std::string lines_message_text(int32_t group, int32_t number) {
  const char* text = nullptr;
  int32_t length = 0;
  if (wqMessageTextGet(group, number, &text, &length) != 0 || text == nullptr) return {};
  return std::string(text, static_cast<size_t>(length));
}

// An unknown level or an absent text gives an empty string.
std::string lines_level_text(const ModelVariable& var, int32_t level) {
  if (level < 0 || level >= var.level_count || var.level_texts == nullptr ||
      var.level_texts[level] == nullptr) {
    return {};
  }
  const char* t = var.level_texts[level];
  // The level text may fill its whole format width without a closing NUL, so the search for one
  // stops at that width. A width of 0 or less is taken as 1.
  const auto width =
      static_cast<int32_t>(strnlen(t, static_cast<size_t>(std::max(var.format_width, 1))));
  return std::string(t, static_cast<size_t>(text_trimmed_length(t, width)));
}

// Adjusted lines use the label message already stored in the work record; unadjusted lines look up
// the label of no adjustment, with a default family.
int32_t lines_method_message(const EstimateWork* work) {
  if (work->adjusted != 0) return work->adj_label_msg;
  return adjustment_label(Adjustment::None, AdjustmentUse::Table, AdjustmentFamily{}).number;
}

// One of eight messages, chosen by adjusted or plain, slice or not, and whether some pair
// contradicts the lines. The adjusted test must agree with the one in lines_title, because the
// plain and the adjusted messages are given different argument lists.
int32_t lines_title_message(const EstimateWork* work, bool mismatch) {
  const bool slice = work->is_slice != 0;
  if (work->adjusted == 0) {
    if (slice) return mismatch ? kMsgSliceLinesTitleMismatchPlain : kMsgSliceLinesTitlePlain;
    return mismatch ? kMsgLinesTitleMismatchPlain : kMsgLinesTitlePlain;
  }
  if (slice) return mismatch ? kMsgSliceLinesTitleMismatch : kMsgSliceLinesTitle;
  return mismatch ? kMsgLinesTitleMismatch : kMsgLinesTitle;
}

HostString* lines_title(const EstimateWork* work, bool mismatch, const char* method_text,
                        int32_t method_len, const char* effect_name, int32_t effect_len) {
  const int32_t title = lines_title_message(work, mismatch);
  // The arguments are variadic and unchecked, so their order and types must match the message:
  // each text goes as length then pointer, and alpha comes last. The plain form leaves out the
  // method text altogether.
  if (work->adjusted == 0) {
    return wqStringFromMessageArgs(kMessageGroupEngine, title, effect_len, effect_name,
                                   work->alpha);
  }
  return wqStringFromMessageArgs(kMessageGroupEngine, title, method_len, method_text, effect_len,
                                 effect_name, work->alpha);
}

// For 2 class variables, 3 lines, 5 means, no mismatched pairs and no cumulative response, the
// width is 25 x 5 + 325 = 450 and the height 12 x 5 + 280 = 340. Two pairs in the first list add
// 25 to the width and 2 + 24 to the height.
LinesPlotSize lines_plot_size(int32_t class_vars, int32_t lines, int32_t means, int32_t npair1,
                              int32_t npair2, const LinesPlotOptions* options,
                              int32_t cumulative_levels) {
  const int32_t notes = (npair1 > 0 ? 1 : 0) + (npair2 > 0 ? 1 : 0);
  // A negative level count marks a response that is not cumulative.
  const bool cumulative = cumulative_levels >= 0;
  double width =
      25.0 * (class_vars + lines + (notes > 0 ? 1 : 0) + (cumulative ? cumulative_levels : 0)) +
      (cumulative ? 275.0 : 325.0);
  double height = npair1 + npair2 + 12.0 * means + 280.0 + 24.0 * notes;
  // A factor of zero or less means none was given. The factors apply to the finished size, and the
  // fraction is dropped only in the return.
  if (options != nullptr && options->width_factor > 0.0) width *= options->width_factor;
  if (options != nullptr && options->height_factor > 0.0) height *= options->height_factor;
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

// Compares every pair of means with what the letters say. List 1 takes pairs that differ
// significantly yet share a letter, list 2 pairs that do not differ yet share none. The counts are
// reset here but the lists are appended to, so the caller passes empty strings. The display must
// have been laid out from the same request.
void lines_plot_pairs(const MultCompRequest* mc, const LinesDisplay* d, int32_t k,
                      std::string* list1, std::string* list2, int32_t* count1, int32_t* count2) {
  *count1 = 0;
  *count2 = 0;
  for (int32_t i = 0; i < k; ++i) {
    for (int32_t j = i + 1; j < k; ++j) {
      const int32_t index = multcomp_pair_index(mc, d->order[i], d->order[j]);
      // A pair the family does not compare, such as two non-control means, goes in neither list.
      if (index < 0 || mc->adjusted_p == nullptr) continue;
      const double p = mc->adjusted_p[index];
      // i and j are ranked positions with i before j, so the reach of i alone decides. With alpha
      // 0.05, p(0,1) = 0.01 and p(0,2) = 0.20, reach[0] is 2, so positions 0 and 1 share a letter
      // although they differ, and the pair goes to list 1.
      const bool shared = j <= d->reach[i];
      std::string* list = nullptr;
      // Equality with alpha counts as significant, as in the letter layout; the two must change
      // together or a borderline pair would be reported as a mismatch.
      if (p <= mc->alpha && shared) {
        list = list1;
        ++*count1;
      } else if (p > mc->alpha && !shared) {
        list = list2;
        ++*count2;
      }
      if (list == nullptr) continue;
      char pair[40];
      // The numbers are input positions from 1, the same as the _LSMeanNumber column, not ranks.
      // The larger mean comes first, so a pair can read (3,1). Two full-size integers fit in the
      // 40 characters.
      std::snprintf(pair, sizeof pair, " (%d,%d)", d->order[i] + 1, d->order[j] + 1);
      list->append(pair);
    }
  }
}

namespace {

// The data object of one lines plot while it is built: the values its
// columns are bound to, and the level columns' members.
struct LinesPlotData {
  // Columns hold addresses of the members below, so this structure must not be moved or copied
  // while rows are still being emitted.
  OutputObject* data = nullptr;
  // Counts the constructed columns made so far; the level columns carry on the numbering from it.
  int32_t class_number = 0;  // constructed-effect columns
  bool constructed = false;
  std::vector<int32_t> members;    // the level columns' classification variables
  // Differs from the index in members as soon as a slice-by member has been left out.
  std::vector<int32_t> member_at;  // their places among the effect's members
  // One fixed-width text per level column, bound by address and refilled for each mean.
  std::vector<std::string> buffers;
  std::vector<double> level_means;  // the estimate columns of a multinomial response
  double number = 0.0;
  double row = 0.0;
  double mean = 0.0;
  double line = 0.0;
  double line_start = 0.0;
  double line_stop = 0.0;
  double line_column = 0.0;
};

// The response: single, cumulative (one mean column per level but the
// last) or generalized logits (the one category of this pass).
struct LinesResponse {
  // Cumulative and glogit are never both true, since both come from one response kind.
  bool cumulative;
  bool glogit;
  int32_t levels;
  const ModelVariable* variable;  // or null
};

// The named values of the title: the comparison, the effect, the response,
// the lines table's title and the estimate's label.
void name_lines_plot(EngineContext* ctx, EstimateWork* work, const MultCompRequest* mc,
                     const ModelEffect* e, bool mismatch, OutputObject* data) {
  const int32_t elen = text_trimmed_length(e->name, static_cast<int32_t>(std::strlen(e->name)));
  // The comparison the p-values come from: the statement's adjustment, or
  // none for unadjusted lines.
  AdjustmentFamily family;
  // The label depends on the family as well as on the adjustment, so both are taken from the
  // request that holds the p-values.
  family.family = mc->family;
  family.exact_kind = mc->exact_kind;
  const AdjustmentLabel comp = adjustment_label(
      work->adjusted != 0 ? work->adjust_code : Adjustment::None, AdjustmentUse::LinesPlot, family);
  // A label number of 0 means there is no text for this comparison, and the value is then not set
  // at all.
  if (comp.number != 0) named_text(data, "comp", wqStringFromMessage(comp.group, comp.number));
  named_text(data, "effect", wqStringFromText(e->name, elen));
  const DesignState* ds = ctx->model != nullptr ? ctx->model->design : nullptr;
  // Only the first response is named; without a model, a design or a response, yname is still set,
  // to an empty text.
  const VariableDescriptor* rv = ds != nullptr && ds->responses != nullptr && ds->response_count > 0
                                     ? ds->responses[0].descriptor
                                     : nullptr;
  named_text(data, "yname",
             rv != nullptr
                 ? wqStringFromText(rv->name, text_trimmed_length(rv->name, rv->name_length))
                 : hs(""));
  const int32_t method = lines_method_message(work);
  const std::string method_text = lines_message_text(kMessageGroupEngine, method);
  named_text(data, "_Title",
             lines_title(work, mismatch, method_text.data(),
                         static_cast<int32_t>(method_text.size()), e->name, elen));
  named_text(data, "_MeanName", wqStringFromMessage(kMessageGroupEngine, kMsgLinesMeanName));
}

// Constructed-effect columns: each constructed effect the lines mark, its
// text of the mean as the row fill leaves it; "le->printeft" tells whether
// it is a member of this effect.
void add_constructed_columns(EngineContext* ctx, EstimateWork* work, LinesPlotData& p) {
  // Must run before add_level_columns, which starts its numbers after the last one used here.
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  if (md == nullptr || work->level_map_lines == nullptr || as->ce_text == nullptr) return;
  for (int32_t i = 0; i < md->constructed_count; ++i) {
    if (work->level_map_lines[i] == 0) continue;
    p.constructed = true;
    const ConstructedEffectVar& ce = md->constructed[i];
    HostString* cname = wqStringFormat("%*s", 3, ce.nameLength, ce.name);
    char key[32];
    // The number advances only for marked effects, so the names have no gaps: marks 0, 1, 1 give
    // _Class1 for effect 1 and _Class2 for effect 2.
    std::snprintf(key, sizeof key, "_ClassName%d", ++p.class_number);
    named_text(p.data, key, cname);
    char col[32];
    std::snprintf(col, sizeof col, "_Class%d", p.class_number);
    const int32_t member = work->level_map_4 != nullptr && work->level_map_4[i] > 0 ? 1 : 0;
    // The texts lie in slots of equal width indexed by the effect, not by the column number. The
    // row fill in emit_lines_plot_rows renews them before each row.
    column(p.data, col, cname, "Var", kColumnChar, std::max(ce.labelWidth, 1),
           as->ce_text + static_cast<int64_t>(i) * as->ce_label_width, "le->printeft", member);
  }
}

// Level columns: one per classification member of the effect (a member of
// the slice-by effect has one level throughout and is left out).
void add_level_columns(const ModelDescription* md, const EstimateWork* work, const ModelEffect* e,
                       LinesPlotData& p) {
  // Works in two passes: the members to show are collected first, then the columns are made, so
  // that the number of buffers is known before any address is handed out.
  const bool slice = work->is_slice != 0;
  for (int32_t m = 0; m < e->class_count; ++m) {
    if (slice && work->slice_var_mark != nullptr && work->slice_var_mark[m] == -1) continue;
    const int32_t v = e->class_members[m];
    if (md == nullptr || v < 0 || v >= md->class_var_count) continue;
    p.members.push_back(v);
    p.member_at.push_back(m);
  }
  const auto nm = static_cast<int32_t>(p.members.size());
  // The vector gets its final size here. Growing it after the columns are bound could move the
  // strings and leave the columns pointing at freed memory.
  p.buffers.resize(static_cast<size_t>(nm));
  for (int32_t c = 0; c < nm; ++c) {
    const ModelVariable& var = md->class_vars[p.members[c]];
    // At least one blank, because the buffer's size is also the column's width.
    p.buffers[c].assign(static_cast<size_t>(var.format_width > 0 ? var.format_width : 1), ' ');
    const VariableDescriptor* vd = var.descriptor;
    HostString* vname =
        vd != nullptr ? wqStringFromText(vd->name, text_trimmed_length(vd->name, vd->name_length))
                      : hs("");
    char cname[32];
    // After two constructed columns the first level column is _Class3.
    std::snprintf(cname, sizeof cname, "_ClassName%d", p.class_number + c + 1);
    named_text(p.data, cname, vname);
    char col[32];
    std::snprintf(col, sizeof col, "_Class%d", p.class_number + c + 1);
    column(p.data, col, vname, "Level", kColumnChar, static_cast<int32_t>(p.buffers[c].size()),
           p.buffers[c].data());
  }
}

// The number, row, estimate and line columns. The estimate columns:
// "_LSMean"; one "_LevMean<c>" per level but the last of a cumulative
// response; "_LevMean1" for the category of a generalized logit's pass.
void add_value_columns(const LinesResponse& resp, int32_t category, LinesPlotData& p) {
  column(p.data, "_LSMeanNumber", nullptr, nullptr, kColumnDouble, 0, &p.number);
  column(p.data, "_Row", nullptr, nullptr, kColumnDouble, 0, &p.row);
  // A cumulative response with 4 levels gets 3 columns; at least one is kept when the level count
  // is below 2.
  const int32_t mean_columns = resp.cumulative ? std::max(resp.levels - 1, 1) : 1;
  // Sized before the loop binds the elements' addresses, and not resized afterwards.
  p.level_means.assign(static_cast<size_t>(mean_columns), 0.0);
  if (resp.cumulative || resp.glogit) {
    for (int32_t c = 0; c < mean_columns; ++c) {
      char key[32];
      std::snprintf(key, sizeof key, "_LevName%d", c + 1);
      // A generalized logit pass has one column, always numbered 1, whose name is the text of the
      // pass's category; a cumulative column takes the level with its own index.
      const int32_t level = resp.glogit ? category : c;
      named_text(
          p.data, key,
          hs(resp.variable != nullptr ? lines_level_text(*resp.variable, level) : std::string()));
      char col[32];
      std::snprintf(col, sizeof col, "_LevMean%d", c + 1);
      column(p.data, col, nullptr, nullptr, kColumnDouble, 0,
             &p.level_means[static_cast<size_t>(c)]);
    }
  } else {
    // The plain mean is bound only here; for the other two responses the rows must put their
    // values in level_means.
    column(p.data, "_LSMean", nullptr, nullptr, kColumnDouble, 0, &p.mean);
  }
  column(p.data, "_Line", nullptr, nullptr, kColumnDouble, 0, &p.line);
  column(p.data, "_LineStart", nullptr, nullptr, kColumnDouble, 0, &p.line_start);
  column(p.data, "_LineStop", nullptr, nullptr, kColumnDouble, 0, &p.line_stop);
  column(p.data, "_LineColumn", nullptr, nullptr, kColumnDouble, 0, &p.line_column);
}

// The level texts of the row of LS-mean n, left-justified in their buffers.
void fill_level_texts(const ModelDescription* md, const EstimateWork* work,
                      const MultCompRequest* mc, const ModelEffect* e, int32_t n,
                      LinesPlotData& p) {
  // Two mappings in a fixed order: kept_index turns the number among the kept estimates into the
  // original row, and slice_rows turns that row into the effect's level. With kept_index {0, 2, 3}
  // and slice_rows {4, 5, 6, 7}, n = 1 gives row 2 and then level 6.
  int32_t level = mc->kept_index != nullptr ? mc->kept_index[n] : n;
  if (work->is_slice != 0 && work->slice_rows != nullptr) level = work->slice_rows[level];
  const int32_t* tuple = nullptr;
  // The level table is preferred. The column levels are the fallback, and there the classification
  // members start after the constructed ones. If neither covers the level, tuple stays null and
  // the texts are blank.
  if (e->level_table != nullptr && level >= 0 && level < e->level_count) {
    tuple = e->level_table + static_cast<int64_t>(level) * e->class_count;
  } else if (e->column_levels != nullptr && level >= 0 && level < e->column_count) {
    tuple = e->column_levels + static_cast<int64_t>(level) * e->tuple_width + e->constructed_count;
  }
  const auto nm = static_cast<int32_t>(p.members.size());
  for (int32_t c = 0; c < nm; ++c) {
    std::string& b = p.buffers[c];
    // Clears the previous mean's text at an unchanged length, so the bound address remains valid.
    b.assign(b.size(), ' ');
    const ModelVariable& var = md->class_vars[p.members[c]];
    // The tuple has an entry for every member of the effect, including those left out. If the
    // first of two members is the slice-by one, column 0 must read entry 1.
    const int32_t l = tuple != nullptr ? tuple[p.member_at[c]] : -1;
    if (l >= 0 && l < var.level_count && var.level_texts != nullptr &&
        var.level_texts[l] != nullptr) {
      // The copy is limited by both sizes: a format width of 0 has a one-character buffer and
      // copies nothing.
      std::memcpy(b.data(), var.level_texts[l],
                  std::min(b.size(), static_cast<size_t>(var.format_width)));
    }
    text_justify(b.data(), static_cast<int32_t>(b.size()), 'L', nullptr, nullptr);
  }
}

// Category c of LS-mean n of a cumulative response, at c x rows + n of the
// estimates L b, each inverse-linked on the mean scale.
void fill_cumulative_means(EngineContext* ctx, EstimateWork* work, const MultCompRequest* mc,
                           int32_t n, LinesPlotData& p) {
  // The estimate vector holds one run of rows for each category. With 3 rows, category 1 of row 2
  // is at 1 x 3 + 2 = 5.
  const double dot = missing::ordinary();
  const LBlock* block = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  // The stride is the row count of the full L block, because estimates that were not kept still
  // have their places in the vector; the request's count serves only when there is no block.
  const int32_t rows = block != nullptr ? block->rows : mc->estimate_count;
  const int32_t at = mc->kept_index != nullptr ? mc->kept_index[n] : n;
  const double* all = work->infer != nullptr ? work->infer->estimate_vec : nullptr;
  for (size_t c = 0; c < p.level_means.size(); ++c) {
    double v = all != nullptr ? all[static_cast<int64_t>(c) * rows + at] : dot;
    // A missing estimate is passed on unchanged rather than sent through the inverse link.
    if (work->ilink != 0 && !missing::is_missing(v)) {
      const double tol =
          ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 1.110223024625157e-12;
      v = link_inverse(static_cast<uint32_t>(ctx->link), v, ctx->link_power, tol);
    }
    p.level_means[c] = v;
  }
}

// The rows in sorted order: the mean, its levels and one line entry.
void emit_lines_plot_rows(EngineContext* ctx, EstimateWork* work, const MultCompRequest* mc,
                          const LinesDisplay* d, const ModelEffect* e, const LinesResponse& resp,
                          LinesPlotData& p) {
  // A row carries two independent things: the mean ranked j, and line j of the segment list. At
  // most one line starts at each mean, so there are never more lines than rows and each line finds
  // a row.
  AnalysisState* as = ctx->analysis;
  ModelDescription* md = as->model_description;
  const double dot = missing::ordinary();
  const int32_t lines = d->segment_count;
  for (int32_t j = 0; j < mc->estimate_count; ++j) {
    const int32_t n = d->order[j];
    // The number is the mean's input position from 1, while the row is its rank from 0, on the
    // same scale as the line ends.
    p.number = n + 1;
    p.row = j;
    fill_level_texts(md, work, mc, e, n, p);
    // The constructed texts are bound to the analysis state's own storage, which this call
    // refreshes, so it must come before the row is emitted. It needs the level mapped as in
    // fill_level_texts.
    if (p.constructed) {
      int32_t level = mc->kept_index != nullptr ? mc->kept_index[n] : n;
      if (work->is_slice != 0 && work->slice_rows != nullptr) level = work->slice_rows[level];
      param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values, md, e,
                     level, 0);
    }
    p.mean = mc->estimates[n];
    if (resp.glogit) p.level_means[0] = p.mean;
    if (resp.cumulative) fill_cumulative_means(ctx, work, mc, n, p);
    if (j < lines) {
      const LineSegment& s = d->segments[j];
      p.line = j + 1;
      // A line reaches 0.4 past its end positions. One covering only position 3 still has length,
      // from 2.6 to 3.4, and a line ending at 2 in the same column stops at 2.4, leaving a gap of
      // 0.2.
      p.line_start = s.first - 0.4;
      p.line_stop = s.last + 0.4;
      p.line_column = s.column;
    } else {
      // Rows beyond the last line have missing line values, which also clears those left by the
      // row before.
      p.line = p.line_start = p.line_stop = p.line_column = dot;
    }
    // No attributes are passed: the row is taken from the bound addresses, so everything above
    // must be set first.
    call(p.data, kMethodEmitRow, nullptr, 0);
  }
}

}  // namespace

// The display must already be laid out for this request. The order is fixed: create the object,
// define its columns, end them, register, emit rows, set the remaining values, close, publish, and
// only then make the graph. Every path returns 0, including those that draw nothing.
int32_t lsmeans_lines_plot(EngineContext* ctx, EstimateWork* work, MultCompRequest* mc,
                           LinesDisplay* d, const ModelEffect* e, int32_t category) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->out_table == nullptr || as->out_table->parent == nullptr) return 0;
  OutputTable* t = as->out_table;
  ModelDescription* md = as->model_description;
  LinesResponse resp{};
  resp.cumulative = as->response_kind == kResponseCumulative;
  resp.glogit = as->response_kind == kResponseGeneralizedLogit;
  resp.levels = as->response_levels;
  // An index outside the classification variables leaves the response without level names but does
  // not stop the plot.
  resp.variable = md != nullptr && as->response_var >= 0 && as->response_var < md->class_var_count
                      ? &md->class_vars[as->response_var]
                      : nullptr;
  if (md != nullptr) {
    const int32_t p = md->column_count;
    const int32_t levels = resp.levels;
    // This changes the shared analysis state, not a local value. With 5 columns and 4 levels the
    // count is 5 + 4 - 2 = 7 for a cumulative response, 3 x 5 = 15 for generalized logits and 5
    // otherwise.
    as->parm_count = resp.cumulative ? p + levels - 2 : (resp.glogit ? (levels - 1) * p : p);
  }
  const int32_t k = mc->estimate_count;
  const int32_t lines = d->segment_count;

  // The data object.
  OutputAttribute create[] = {
      outattr::text(kKeyCategory, "rvt", 3),
      outattr::text(kKeyKind, "data", 4),
      outattr::object(kKeyChild, nullptr),
      outattr::integer(kKeyCreateFlag, -1),
      outattr::string(kKeyName, hs("LSMLinePhantom")),
      outattr::string(kKeyLabel, wqStringFromMessage(kMessageGroupLevelTexts, kMsgLinesPlotData)),
  };
  call(t->parent, kMethodCreate, create, 6);
  LinesPlotData p;
  // The create call leaves the new object in the child attribute, which went in as null.
  p.data = static_cast<OutputObject*>(outattr::pointer_value(create[2]));
  if (p.data == nullptr) return 0;
  OutputObject* data = p.data;

  // The pairs the lines cannot show, needed by the title.
  std::string list1;
  std::string list2;
  int32_t npair1 = 0;
  int32_t npair2 = 0;
  lines_plot_pairs(mc, d, k, &list1, &list2, &npair1, &npair2);
  name_lines_plot(ctx, work, mc, e, npair1 + npair2 > 0, data);
  add_constructed_columns(ctx, work, p);
  add_level_columns(md, work, e, p);
  add_value_columns(resp, category, p);
  call(data, kMethodEndColumns, nullptr, 0);
  // Registration is given this variable's address, and the graph call at the end passes the same
  // address as its array of one, so it must live until then.
  void* data_slot = nullptr;
  OutputAttribute reg[] = {
      outattr::object(kKeyObject, nullptr),
      outattr::object(kKeyObject, data),
      outattr::string(kKeyTemplate, hs("stat.KVL.LSMLinePhantom")),
      outattr::pair(kKeyPhantom, 0, 1),
      outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &data_slot),
  };
  call(t->parent, kMethodRegister, reg, 5);
  // Publishing uses this handle from the registration, not the data object itself.
  void* handle = outattr::pointer_value(reg[0]);
  emit_lines_plot_rows(ctx, work, mc, d, e, resp, p);

  // Notes, size and the remaining values.
  named(data, "npair1", outattr::integer(kKeyValue, npair1));
  named(data, "npair2", outattr::integer(kKeyValue, npair2));
  if (npair1 > 0) {
    // Each pair in the list begins with a blank, so the list can follow the message text directly.
    named_text(data, "Note1",
               hs(lines_message_text(kMessageGroupDesign, kMsgLinesDifferNote) + list1));
  }
  if (npair2 > 0) {
    named_text(data, "Note2",
               hs(lines_message_text(kMessageGroupDesign, kMsgLinesSameNote) + list2));
  }
  const auto nm = static_cast<int32_t>(p.members.size());
  // The level count is passed only for a cumulative response; -1 selects the other base width.
  const LinesPlotSize size = lines_plot_size(nm, lines, k, npair1, npair2, work->lines_plot,
                                             resp.cumulative ? resp.levels : -1);
  named(data, "_Width", outattr::integer(kKeyValue, size.width));
  named(data, "_Height", outattr::integer(kKeyValue, size.height));
  // Half a position of room at either end whatever the number of lines.
  const double offset = 0.5 / (lines > 1 ? lines : 1);
  named(data, "_offsetmin", outattr::real(kKeyValue, offset));
  named(data, "_offsetmax", outattr::real(kKeyValue, offset));
  named(data, "_alpha", outattr::real(kKeyValue, mc->alpha));
  // Closing comes after the last row and the last named value.
  call(data, kMethodClose, nullptr, 0);
  OutputAttribute pub[] = {outattr::object(kKeyObject, handle)};
  call(t->parent, kMethodPublish, pub, 1);

  OutputAttribute graph[] = {
      outattr::string(kKeyName, hs("LinesPlot")),
      outattr::string(kKeyTemplate, hs("Stat.KVL.Graphics.LSMLinesPlot")),
      outattr::array(kKeyGraphArray, kAttrArray, 1, &data_slot),
  };
  call(t->parent, kMethodCreateGraph, graph, 3);
  return 0;
}
