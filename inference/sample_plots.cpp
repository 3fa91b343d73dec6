// The posterior-sample plots of a statement: box plots of every estimate's
// (or difference's) samples in one long data set, and distribution panels of
// one wide data set with a column per estimate or difference.
#include "inference/sample_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/inference_record.h"
#include "inference/sample_estimates.h"
#include "inference/sample_plot_layout.h"
#include "inference/sample_plot_options.h"
#include "posterior/mcmc_summary.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kLabelBlock = 256;
constexpr double kMaxInMemory = 2104533974.06;
constexpr int32_t kMaxPlots = 9;

HostString* hs(const char* text) {
  return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
}
HostString* hs(const std::string& text) {
  return wqStringFromText(text.data(), static_cast<int32_t>(text.size()));
}

HostTaskPool* task_pool() {
  HostTask* task = host_current_task();
  return task != nullptr ? task->task_pool : nullptr;
}

bool special_missing(double x) { return missing::has_missing_tag(x); }

// The statement's estimates and its pairs of differences.
struct Pair {
  int32_t first;
  int32_t second;
};

// Takes the row count from the L block in use, the slice's own block for a slice, and falls back
// on n_rows without one. It has to be read before sample_box_plot_data narrows that block to one
// row, since it would then give 1.
int32_t estimate_count(const EstimateWork* work) {
  if (work->is_slice != 0 && work->slice_lblock != nullptr) return work->slice_lblock->rows;
  return work->lblock != nullptr ? work->lblock->rows : work->n_rows;
}

bool difference_plot(const EstimateWork* work) { return work->diffs_running != 0; }

// The differences in the order the plots list them: against the control
// (kDiffControlL: the control minus the other), else every pair a < b.
std::vector<Pair> difference_pairs(const EstimateWork* work, int32_t n) {
  std::vector<Pair> pairs;
  if (n < 2) return pairs;
  // With n = 4 and control 1 the loop skips the control itself: i = 1, 2, 3 gives o = 0, 2, 3, so
  // the pairs are (0,1), (2,1), (3,1), or (1,0), (1,2), (1,3) for kDiffControlL. The plot routines
  // match record h of the difference table to pair h by position alone, so this order must be the
  // one that table was written in.
  if (work->control_diffs != 0) {
    const int32_t c = work->control_index;
    for (int32_t i = 1; i < n; ++i) {
      const int32_t o = i <= c ? i - 1 : i;
      pairs.push_back(work->diff_type == lsmeans_opt::kDiffControlL ? Pair{c, o} : Pair{o, c});
    }
  } else {
    for (int32_t a = 0; a < n - 1; ++a) {
      for (int32_t b = a + 1; b < n; ++b) pairs.push_back({a, b});
    }
  }
  return pairs;
}

// Slice families show the slice's own level of each estimate, restricted to
// the members that are not sliced on.
std::vector<int32_t> slice_member_flags(const EstimateWork* work) {
  std::vector<int32_t> flags;
  const ModelEffect* e = work->cur_effect;
  if (e == nullptr) return flags;
  // A mark of -1 takes the member out of the label. Without a mark array all members keep their
  // flag of 1.
  for (int32_t m = 0; m < e->class_count; ++m) {
    flags.push_back(work->slice_var_mark != nullptr && work->slice_var_mark[m] == -1 ? 0 : 1);
  }
  return flags;
}

// Translates the position of a row within the slice into its level in the whole effect; without a
// row map the two are the same.
int32_t slice_level(const EstimateWork* work, int32_t k) {
  return work->slice_rows != nullptr ? work->slice_rows[k] : k;
}

std::string composed(const char* buf, int32_t length) {
  // A negative length from a label routine is taken as an empty label. Trailing blanks are dropped
  // because the buffers handed in are blank-padded.
  std::string s(buf, static_cast<size_t>(std::max(length, 0)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The label of estimate k; `for_difference` picks the labels a difference
// is made of.
std::string estimate_label(EngineContext* ctx, const EstimateWork* work, int32_t k,
                           bool for_difference) {
  const AnalysisState* as = ctx->analysis;
  const ModelDescription* md = as->model_description;
  const ModelEffect* e = work->cur_effect;
  std::vector<char> buf(static_cast<size_t>(std::max(as->label_buffer_size, 0)) + 1024, ' ');
  const bool slice = work->is_slice != 0;
  // These statements carry a label per row, so they are answered before the test for a current
  // effect, which they do not need. A row without a label gives an empty string.
  if (work->kind == kKindLsmestimate || work->kind == kKindEstimate) {
    if (work->row_labels == nullptr || work->row_labels[k] == nullptr) return {};
    return composed(work->row_labels[k], work->row_label_lens[k]);
  }
  if (e == nullptr || md == nullptr) return {};
  if (slice) {
    const std::vector<int32_t> flags = slice_member_flags(work);
    return composed(buf.data(),
                    label_var_levels(buf.data(), md, e, flags.data(), slice_level(work, k)));
  }
  // An effect with constructed members goes through label_effect_levels even as part of a
  // difference; only effects without them get the other form there.
  if (!for_difference || e->constructed_count > 0) {
    return composed(buf.data(), label_effect_levels(buf.data(), md, e, k, 0));
  }
  return composed(buf.data(), label_var_levels(buf.data(), md, e, nullptr, k));
}

// "first - second", cut to the room of the label buffer.
std::string difference_label(EngineContext* ctx, const EstimateWork* work, Pair p, size_t room) {
  std::string s =
      estimate_label(ctx, work, p.first, true) + " - " + estimate_label(ctx, work, p.second, true);
  if (s.size() > room) s.resize(room);
  return s;
}

size_t difference_room(const EngineContext* ctx) {
  // The same size as the buffer estimate_label composes in. Two labels joined by " - " can exceed
  // it, and difference_label then cuts the end off.
  return static_cast<size_t>(std::max(ctx->analysis->label_buffer_size, 0)) + 1024;
}

void call(OutputObject* object, int32_t method, OutputAttribute* a, int64_t n) {
  // The count n must equal the number of attributes in the array, as nothing here checks it. Only
  // a negative status is acted on; zero and positive ones pass.
  const int32_t s = object_call_method(object, nullptr, method, n, a);
  if (s < 0) status_check_or_abort(s);
}

// Registers the defined table as phantom data; the data handle goes to slot.
void register_phantom(OutputTable* t, const char* template_name, void** slot) {
  // The first attribute goes in empty and is read back after the call as the table's registration,
  // so it has to stay at index 0. The columns must be complete before this runs, and both data
  // routines call it before they emit their first row.
  OutputAttribute a[] = {
      outattr::object(kKeyObject, nullptr),
      outattr::object(kKeyObject, t->table),
      outattr::string(kKeyTemplate, hs(template_name)),
      outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, slot),
      outattr::pair(kKeyPhantom, 0, 1),
  };
  call(t->parent, kMethodRegister, a, 5);
  t->registration = outattr::pointer_value(a[0]);
}

bool read_record(UtilityTableHandle* h, void* into, int32_t bytes) {
  // A negative result, whether from the end of the table or a failed read, comes back as false,
  // and the callers' loops stop there.
  return wqUtilFileRead(h->file, into, bytes) >= 0;
}

// The title message of group 505 by statement kind, scale, estimates or
// differences, histogram on or off (box plots: histogram on).
int32_t title_message(int32_t kind, int32_t scale, bool diffs, bool histogram) {
  struct Row {
    int32_t kind;
    int32_t msg[4][2][2];  // scale, E/D, histogram on/off
  };
  static const Row kRows[] = {
      {kKindLsmeans,
       {{{330, 336}, {331, 337}},
        {{445, 451}, {446, 452}},
        {{433, 439}, {434, 440}},
        {{433, 439}, {457, 458}}}},
      {kKindSlice,
       {{{335, 341}, {334, 340}},
        {{450, 456}, {449, 455}},
        {{438, 444}, {437, 443}},
        {{438, 444}, {437, 443}}}},
      {kKindLsmestimate,
       {{{333, 339}, {333, 339}},
        {{448, 454}, {448, 454}},
        {{436, 442}, {436, 442}},
        {{436, 442}, {436, 442}}}},
      {kKindEstimate,
       {{{332, 338}, {332, 338}},
        {{447, 453}, {447, 453}},
        {{435, 441}, {435, 441}},
        {{435, 441}, {435, 441}}}},
  };
  // An unknown scale falls back to the linear titles. As an example of the lookup, LSMEANS
  // differences on the mean scale without a histogram read msg[1][1][1], which is 452.
  const int32_t s = scale >= 0 && scale <= 3 ? scale : 0;
  for (const Row& r : kRows) {
    if (r.kind == kind) return r.msg[s][diffs ? 1 : 0][histogram ? 0 : 1];
  }
  // Zero means the kind has no titles. The draw routines test plotted_kind first, so a kind added
  // to that test needs a row in this table as well.
  return 0;
}

HostString* title_text(const EstimateWork* work, int32_t message) {
  const ModelEffect* e = work->cur_effect;
  const char* name = e != nullptr ? e->name : "";
  const auto len = static_cast<int32_t>(std::strlen(name));
  // The arguments must fit the placeholders of the chosen message: effect name for LS-means and
  // LSMESTIMATE, effect name and slice label for a slice, none for ESTIMATE. The lengths are
  // passed along with the texts.
  switch (work->kind) {
    case kKindLsmeans:
    case kKindLsmestimate:
      return wqStringFromMessageArgs(kMessageGroupEngine, message, len, name);
    case kKindSlice:
      return wqStringFromMessageArgs(kMessageGroupEngine, message, len, name, work->slice_label_len,
                                     work->slice_label != nullptr ? work->slice_label : "");
    default:
      return wqStringFromMessage(kMessageGroupEngine, message);
  }
}

bool plotted_kind(int32_t kind) {
  return kind == kKindLsmeans || kind == kKindSlice || kind == kKindLsmestimate ||
         kind == kKindEstimate;
}

}  // namespace

// Writes the long data set of the box plots, with one row per sample value and the rows of a group
// kept together. Differences come from the first source available: the difference table, two
// columns of the estimates table, or a fresh evaluation through diff_over_data. The last of these
// also changes work->n_records. The handle of the registered data is returned through data_slot.
int32_t sample_box_plot_data(EngineContext* ctx, EstimateWork* work, int32_t scale,
                             void** data_slot) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  const bool diffs = difference_plot(work);
  UtilityTableHandle* est = work->sample_table;
  UtilityTableHandle* dtab = diffs ? work->diff_sample_table : nullptr;
  const int32_t n = estimate_count(work);
  const std::vector<Pair> pairs = diffs ? difference_pairs(work, n) : std::vector<Pair>{};

  // Labels, and the width of "Group".
  std::vector<std::string> labels;
  if (diffs) {
    for (const Pair& p : pairs)
      labels.push_back(difference_label(ctx, work, p, difference_room(ctx)));
  } else {
    for (int32_t k = 0; k < n; ++k) labels.push_back(estimate_label(ctx, work, k, false));
  }
  // Starting at 1 keeps the character column at least one byte wide when the labels are all empty
  // or there are none.
  size_t width = 1;
  for (const std::string& l : labels) width = std::max(width, l.size());
  std::string group(width, ' ');
  double value = 0.0;
  int32_t sample = 0;
  const int32_t records = est != nullptr ? est->rows : 0;
  // Gives the digits needed for the largest sample number: 1000 records give floor(3.0004) + 1 =
  // 4. The added 1 keeps the logarithm defined for an empty table, which gets width 1.
  const auto sample_width =
      static_cast<int32_t>(std::floor(std::log10(static_cast<double>(records) + 1.0))) + 1;

  outtab_define(t, nullptr, nullptr, 0, "EstPanelData", 0);
  // The columns are bound to these local variables, so each must stay at its address until the
  // table is closed. A row is emitted by changing the variables and then calling outtab_emit_row.
  outtab_add_double_column(t, &value, 112, "Estimate");
  outtab_add_char_column(t, static_cast<int32_t>(width), group.data(), 0, "Group");
  outtab_add_count_column(t, &sample, 347, "Sample", sample_width);
  outtab_end_columns(t);
  register_phantom(t, "Stat.PQT.Phantom.BoxPlotData", data_slot);

  auto set_group = [&](const std::string& l) {
    // Refills the bound buffer at its existing width, padding with blanks, so that its address
    // does not change. The sample number restarts with each group.
    group.assign(width, ' ');
    std::memcpy(group.data(), l.data(), std::min(width, l.size()));
    sample = 0;
  };
  auto emit = [&](double v) {
    value = sample_value_on_scale(ctx, work, scale, v);
    ++sample;
    outtab_emit_row(t);
  };
  // A group without values still gets one row with a missing value, so that its label appears in
  // the data.
  auto emit_missing = [&]() {
    value = missing::ordinary();
    sample = 1;
    outtab_emit_row(t);
  };
  auto nonestimable = [&](int32_t k) {
    // Slices keep their flags in a different array from the other statements. A null array means
    // that no row is marked.
    const int32_t* flags = work->is_slice != 0 ? work->row_flags : work->row_nonest;
    return flags != nullptr && flags[k] != 0;
  };

  if (!diffs) {
    for (int32_t k = 0; k < n; ++k) {
      set_group(labels[static_cast<size_t>(k)]);
      if (nonestimable(k) || est == nullptr) {
        emit_missing();
        continue;
      }
      // The table holds one record per sample, but the output needs the samples of one estimate
      // together. It is therefore read from the start once per estimate, taking column k each
      // time.
      wqUtilFileSeek(est->file, 0);
      for (int32_t r = 0; r < est->rows; ++r) {
        if (!read_record(est, est->row, est->row_bytes)) break;
        emit(est->row[k]);
      }
    }
  } else if (n >= 2) {
    LBlock* block =
        work->is_slice != 0 && work->slice_lblock != nullptr ? work->slice_lblock : work->lblock;
    const int32_t saved_rows = block != nullptr ? block->rows : 0;
    double* saved_coefficients = block != nullptr ? block->coefficients : nullptr;
    // For the time of the loop the block is reduced to a single row whose coefficients sit in the
    // inference record's work array. The full set of rows stays reachable through
    // saved_coefficients, which is what diff_over_data receives.
    if (block != nullptr && work->infer != nullptr) {
      block->rows = 1;
      block->coefficients = work->infer->work;
    }
    if (dtab != nullptr) wqUtilFileSeek(dtab->file, 0);
    const bool all_nonestimable = work->n_nonestimable >= n;
    double* scratch = work->summary != nullptr ? work->summary->sample : nullptr;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const Pair p = pairs[i];
      set_group(labels[i]);
      if (dtab != nullptr) {
        // The file was positioned once before the loop, so pair i reads record i. The break leaves
        // only the loop, and the block is still restored below.
        if (!read_record(dtab, dtab->row, dtab->row_bytes)) break;
        // In this table a record is one difference and its doubles are the samples, so the sample
        // count follows from the record length: 8000 bytes are 1000 samples.
        const int32_t count = dtab->row_bytes / static_cast<int32_t>(sizeof(double));
        for (int32_t s = 0; s < count; ++s) emit(dtab->row[s]);
      } else if (!all_nonestimable && !nonestimable(p.first) && !nonestimable(p.second) &&
                 est != nullptr) {
        wqUtilFileSeek(est->file, 0);
        for (int32_t r = 0; r < est->rows; ++r) {
          if (!read_record(est, est->row, est->row_bytes)) break;
          // Both operands are tested before subtracting, so a special missing value in either one
          // yields an ordinary missing value rather than the result of arithmetic on it.
          const double a = est->row[p.first];
          const double b = est->row[p.second];
          emit(special_missing(a) || special_missing(b) ? missing::ordinary() : a - b);
        }
      } else if (scratch != nullptr) {
        // Reached also when one of the two estimates is not estimable, since their difference may
        // be estimable all the same. A count of 0 says it is not, and the group then gets its
        // single missing row.
        const int32_t count =
            diff_over_data(ctx, work, p.first, p.second, saved_coefficients, scratch);
        work->n_records = count;
        for (int32_t s = 0; s < count; ++s) emit(scratch[s]);
        if (count == 0) emit_missing();
      } else {
        emit_missing();
      }
    }
    // Gives the block its rows and coefficients back; later work on the statement would otherwise
    // see one row of scratch values.
    if (block != nullptr) {
      block->rows = saved_rows;
      block->coefficients = saved_coefficients;
    }
  }
  outtab_close(t);
  return 0;
}

int32_t sample_draw_box_plot(EngineContext* ctx, EstimateWork* work, int32_t scale) {
  AnalysisState* as = ctx->analysis;
  if (as == nullptr || as->out_table == nullptr || as->out_table->parent == nullptr ||
      !plotted_kind(work->kind) || work->box_plot == nullptr) {
    return 0;
  }
  OutputTable* t = as->out_table;
  void* data_slot = nullptr;
  sample_box_plot_data(ctx, work, scale, &data_slot);
  const bool horizontal = work->box_plot->horizontal != 0;
  HostString* path =
      wqStringFormat("%k.%k", -1, t->path,
                     hs(horizontal ? "Graphics.SampleBoxPlotHoriz" : "Graphics.SampleBoxPlot"));
  HostString* label = wqStringFromMessage(kMessageGroupEngine, kMsgSampleBoxPlotLabel);
  HostString* title =
      title_text(work, title_message(work->kind, scale, difference_plot(work), true));
  // The names given for _XVAR, _YVAR and _DATALABEL must match the columns defined in
  // sample_box_plot_data.
  OutputAttribute dyn[] = {
      outattr::string(kKeyDynamicName, hs("_TITLE")),
      outattr::string(kKeyValue, title),
      outattr::string(kKeyDynamicName, hs("_DATALABEL")),
      outattr::string(kKeyValue, hs("Sample")),
      outattr::string(kKeyDynamicName, hs("_XVAR")),
      outattr::string(kKeyValue, hs("Group")),
      outattr::string(kKeyDynamicName, hs("_YVAR")),
      outattr::string(kKeyValue, hs("Estimate")),
  };
  // With a group count the data handle itself is passed, along with the grouping column and the
  // count, and the host is asked for graph dynamics. Without one a single graph is created, and
  // the handle goes in as an array of one.
  if (work->box_plot->group_count != 0) {
    OutputAttribute a[] = {
        outattr::string(kKeyName, hs("BoxPlot")),
        outattr::string(kKeyLabel, title),
        outattr::string(kKeyLabel2, label),
        outattr::string(kKeyTemplate, path),
        outattr::pointer(kKeyGraphArray, kAttrString, data_slot),
        outattr::string(kKeyGroupDynamic, hs("Group")),
        outattr::integer(kKeyDynamicsCount, work->box_plot->group_count),
        outattr::array(kKeyGraphPart, kAttrPlotRecord, 8, dyn),
    };
    call(t->parent, kMethodGraphDynamics, a, 8);
  } else {
    OutputAttribute a[] = {
        outattr::string(kKeyName, hs("BoxPlot")),
        outattr::string(kKeyLabel, title),
        outattr::string(kKeyLabel2, label),
        outattr::string(kKeyTemplate, path),
        outattr::array(kKeyGraphArray, kAttrArray, 1, &data_slot),
        outattr::array(kKeyGraphPart, kAttrPlotRecord, 8, dyn),
    };
    call(t->parent, kMethodCreateGraph, a, 6);
  }
  return 0;
}

// Writes the wide data set of the panels, one column per estimate or difference and one row per
// sample. Returns the number of columns, 0 when there is no estimates table to read, and -1 when
// memory cannot be had. It needs o->pool to be open, and leaves the labels and the value range in
// the options for sample_draw_dist_panel.
int32_t sample_dist_panel_data(EngineContext* ctx, EstimateWork* work, int32_t scale,
                               void** data_slot) {
  AnalysisState* as = ctx->analysis;
  OutputTable* t = as->out_table;
  SampleDistPlotOptions* o = work->dist_plot;
  const bool diffs = difference_plot(work);
  UtilityTableHandle* est = work->sample_table;
  UtilityTableHandle* dtab = diffs ? work->diff_sample_table : nullptr;
  const int32_t n = estimate_count(work);
  const std::vector<Pair> pairs = diffs ? difference_pairs(work, n) : std::vector<Pair>{};
  const int32_t k = diffs ? static_cast<int32_t>(pairs.size()) : n;
  if (!diffs && est == nullptr) return 0;

  // The value row: the sample table's own record for estimates.
  double* row = nullptr;
  if (diffs) {
    // Differences need a row of their own: an estimate takes part in several pairs, so writing
    // results over the sample record would spoil operands still to be read. Estimates map one to
    // one onto the record and are converted in place.
    row = static_cast<double*>(pool_alloc(o->pool, std::max<int64_t>(k, 1) * 8, kAllocZeroedShort));
    o->labels =
        static_cast<char**>(pool_alloc(o->pool, std::max<int64_t>(k, 1) * 8, kAllocZeroedShort));
    if (row == nullptr || o->labels == nullptr) return -1;
  } else {
    row = est->row;
  }
  o->value_row = row;
  const bool panels = o->single_plot == 0;
  // The range starts inverted so that the first value sets both ends. If no value is present it
  // stays inverted.
  o->view_min = 1.7976931348623157e308;
  o->view_max = -1.7976931348623157e308;

  outtab_define(t, nullptr, nullptr, 0, "EstPanelData", 0);
  for (int32_t h = 0; h < k; ++h) {
    char name[24];
    // Column h is bound to row + h and named from 1, so h = 0 is Est1. slots_of builds the same
    // names to point a plot at its data, and the two must agree.
    std::snprintf(name, sizeof name, "Est%d", h + 1);
    outtab_add_double_column_templated(t, row + h, name, static_cast<int32_t>(std::strlen(name)), 0,
                                       0, name, "Var");
  }
  outtab_end_columns(t);
  register_phantom(t, "Stat.PQT.Phantom.DistPanelData", data_slot);

  auto put = [&](int32_t h, double v) {
    const double x = sample_value_on_scale(ctx, work, scale, v);
    row[h] = x;
    // Missing values are written to the data but kept out of the range, which is tracked for
    // panels only because single plots are not given one.
    if (panels && !missing::is_missing(x)) {
      o->view_min = std::min(o->view_min, x);
      o->view_max = std::max(o->view_max, x);
    }
  };

  if (!diffs) {
    wqUtilFileSeek(est->file, 0);
    for (int32_t r = 0; r < est->rows; ++r) {
      if (!read_record(est, est->row, est->row_bytes)) break;
      // Here row is the record just read, so each value is replaced by its scaled form. The next
      // read overwrites the whole record, so no value is converted twice.
      for (int32_t h = 0; h < k; ++h) put(h, row[h]);
      outtab_emit_row(t);
    }
  } else if (dtab == nullptr && est != nullptr) {
    wqUtilFileSeek(est->file, 0);
    for (int32_t r = 0; r < est->rows; ++r) {
      if (!read_record(est, est->row, est->row_bytes)) break;
      for (int32_t h = 0; h < k; ++h) {
        const double a = est->row[pairs[static_cast<size_t>(h)].first];
        const double b = est->row[pairs[static_cast<size_t>(h)].second];
        put(h, special_missing(a) || special_missing(b) ? missing::ordinary() : a - b);
      }
      outtab_emit_row(t);
    }
  } else if (dtab != nullptr) {
    const int32_t samples = dtab->row_bytes / static_cast<int32_t>(sizeof(double));
    wqUtilFileSeek(dtab->file, 0);
    // A lone difference is one record that already holds its samples in order, so it can be
    // written out without turning the table round.
    if (k == 1) {
      if (read_record(dtab, dtab->row, dtab->row_bytes)) {
        for (int32_t s = 0; s < samples; ++s) {
          put(0, dtab->row[s]);
          outtab_emit_row(t);
        }
      }
    } else {
      HostPool* temp = nullptr;
      if (wqPoolCreate(&temp, nullptr, 1024, kPoolEngine, task_pool()) != 0 || temp == nullptr) {
        outtab_close(t);
        return -1;
      }
      // The size is worked out in floating point because the product can pass the range of a
      // 32-bit integer. 45 differences of 100000 samples take 36000000 bytes and are held in
      // memory; 4950 of them would take 3960000000, which is over the limit, and use the file
      // instead.
      const double bytes = static_cast<double>(k) * samples * 8.0;
      double* all = bytes > 0.0 && bytes < kMaxInMemory
                        ? static_cast<double*>(pool_alloc(temp, static_cast<int64_t>(bytes), 0))
                        : nullptr;
      if (all != nullptr) {
        // Record h fills the stretch that starts at h * samples, so the value of difference h at
        // sample s is all[h * samples + s]. Output rows then run over h with s fixed.
        for (int32_t h = 0; h < k; ++h) {
          if (!read_record(dtab, all + static_cast<int64_t>(h) * samples, dtab->row_bytes)) break;
        }
        for (int32_t s = 0; s < samples; ++s) {
          for (int32_t h = 0; h < k; ++h) put(h, all[static_cast<int64_t>(h) * samples + s]);
          outtab_emit_row(t);
        }
      } else {
        // Without room for the whole table it is read again from the start for each sample, and
        // one value is taken from each record. This costs k reads per output row but needs only
        // the one record buffer.
        for (int32_t s = 0; s < samples; ++s) {
          wqUtilFileSeek(dtab->file, 0);
          for (int32_t h = 0; h < k; ++h) {
            if (!read_record(dtab, dtab->row, dtab->row_bytes)) break;
            put(h, dtab->row[s]);
          }
          outtab_emit_row(t);
        }
      }
      wqPoolDestroy(temp);
    }
  }

  // Difference labels in blocks of 256 characters; a label too long for a
  // block gets a block of its own, as long as it needs.
  if (diffs) {
    char* block = nullptr;
    int32_t left = 0;
    for (int32_t h = 0; h < k; ++h) {
      const std::string l =
          difference_label(ctx, work, pairs[static_cast<size_t>(h)], difference_room(ctx));
      const auto len = static_cast<int32_t>(l.size());
      // The test asks for 4 bytes beyond the text although only the terminator is stored: 252
      // characters still fit a shared block, 253 do not. No terminator is written for a label on
      // its own, so this allocation has to remain a zeroed one.
      if (len + 4 > kLabelBlock) {
        char* own = static_cast<char*>(pool_alloc(o->pool, len + 1, kAllocZeroedShort));
        if (own == nullptr) return -1;
        std::memcpy(own, l.data(), l.size());
        o->labels[h] = own;
        continue;
      }
      // A block that cannot take the next label is left as it is, and a new one is begun. A label
      // of 20 characters asks for 24 bytes but uses 21, leaving 235 of 256. Labels already stored
      // do not move, so their pointers stay valid.
      if (block == nullptr || left < len + 4) {
        block = static_cast<char*>(pool_alloc(o->pool, kLabelBlock, kAllocZeroedShort));
        if (block == nullptr) return -1;
        left = kLabelBlock;
      }
      std::memcpy(block, l.data(), l.size());
      block[len] = '\0';
      o->labels[h] = block;
      block += len + 1;
      left -= len + 1;
    }
  }
  outtab_close(t);
  return k;
}

// Draws the distribution plots of one scale and returns 1 when the working pool or the data cannot
// be made, else 0, also when there is nothing to draw. The pool lives for this call only and holds
// the labels and the row of differences.
int32_t sample_draw_dist_panel(EngineContext* ctx, EstimateWork* work, int32_t scale) {
  AnalysisState* as = ctx->analysis;
  SampleDistPlotOptions* o = work->dist_plot;
  if (as == nullptr || as->out_table == nullptr || as->out_table->parent == nullptr ||
      !plotted_kind(work->kind) || o == nullptr) {
    return 0;
  }
  OutputTable* t = as->out_table;
  if (wqPoolCreate(&o->pool, nullptr, 1024, kPoolWork, task_pool()) != 0 || o->pool == nullptr) {
    o->pool = nullptr;
    return 1;
  }
  void* data_slot = nullptr;
  const int32_t k = sample_dist_panel_data(ctx, work, scale, &data_slot);
  if (k < 0) {
    wqPoolDestroy(o->pool);
    o->pool = nullptr;
    return 1;
  }
  const bool diffs = difference_plot(work);
  const bool panels = o->single_plot == 0;
  // A k of 0 gives a layout without graphs, so the loop below then draws nothing.
  const SamplePanelLayout layout = sample_panel_layout(k, o->rows, o->columns);
  HostString* path =
      wqStringFormat("%k.%k", -1, t->path, hs(panels ? "Graphics.DistPanel" : "Graphics.DistPlot"));
  HostString* dist_label = wqStringFromMessage(kMessageGroupEngine, kMsgSampleDistLabel);
  HostString* dist_label2 = wqStringFromMessage(kMessageGroupEngine, kMsgSampleDistLabel2);
  HostString* title = title_text(work, title_message(work->kind, scale, diffs, o->histogram != 0));
  const int32_t curves = (o->histogram != 0) + (o->normal_density != 0) + (o->kernel_density != 0);

  // The common dynamics.
  std::vector<OutputAttribute> common;
  // Each dynamic is a name attribute followed directly by its value attribute, so the two have to
  // be pushed together and in this order.
  auto add_text = [](std::vector<OutputAttribute>& v, const std::string& name, HostString* value) {
    v.push_back(outattr::string(kKeyDynamicName, hs(name)));
    v.push_back(outattr::string(kKeyValue, value));
  };
  auto add_int = [](std::vector<OutputAttribute>& v, const std::string& name, int32_t value) {
    v.push_back(outattr::string(kKeyDynamicName, hs(name)));
    v.push_back(outattr::integer(kKeyValue, value));
  };
  add_text(common, "_TITLE", title);
  if (panels) {
    add_text(common, "_HEIGHT", hs(layout.per_graph == 2 ? "360" : "defaultdesignheight"));
    add_int(common, "_NPLOTS", layout.per_graph);
    add_int(common, "_NROWS", layout.rows);
    add_int(common, "_NCOLS", layout.columns);
    if (estimate_count(work) != 1) add_int(common, "_SHRINKFONTS", 1);
  }
  // The legend is dropped only when exactly one of histogram, normal density and kernel density is
  // shown. With none of them it stays on.
  add_int(common, "_LEGEND", curves == 1 ? 0 : 1);
  add_int(common, "_BOX", o->box != 0 ? 1 : 0);
  add_text(common, "_ROWWEIGHTS", hs(o->box != 0 ? "0.7 0.3 " : "1 0 "));

  auto label_of = [&](int32_t e) -> std::string {
    // Only LSMEANS and SLICE differences use the labels stored by sample_dist_panel_data. The
    // other cases are composed afresh for the row.
    if (diffs && (work->kind == kKindLsmeans || work->kind == kKindSlice)) {
      return o->labels != nullptr && o->labels[e] != nullptr ? std::string(o->labels[e]) : "";
    }
    return estimate_label(ctx, work, e, false);
  };
  auto slots_of = [&](int32_t e, int32_t s) {
    std::vector<OutputAttribute> v;
    char est[24];
    std::snprintf(est, sizeof est, "Est%d", e + 1);
    // In panels the dynamics are numbered by the place within the graph, while the data column
    // keeps its overall number. With 6 plots to a graph, e = 6 is slot 1 of the second graph:
    // _BVAR1 is set to Est7. A single plot uses the names without a number.
    const std::string num = panels ? std::to_string(s) : "";
    add_text(v, "_BVAR" + num, hs(est));
    if (o->histogram != 0) add_text(v, "_HVAR" + num, hs(est));
    if (o->kernel_density != 0) add_text(v, "_KVAR" + num, hs(est));
    if (o->normal_density != 0) add_text(v, "_NVAR" + num, hs(est));
    const std::string l = label_of(e);
    add_text(v, panels ? "_NAM" + num : "_XLABEL", hs(l));
    return v;
  };

  for (int32_t g = 0; g < layout.graphs; ++g) {
    const int32_t first = g * layout.per_graph;
    const int32_t last = std::min(first + layout.per_graph, k);
    if (first >= last) break;
    if (panels) {
      std::vector<OutputAttribute> slots;
      for (int32_t e = first; e < last; ++e) {
        const std::vector<OutputAttribute> v = slots_of(e, e - first + 1);
        slots.insert(slots.end(), v.begin(), v.end());
      }
      OutputAttribute a[] = {
          outattr::string(kKeyName, hs("DistPanel")),
          outattr::string(kKeyLabel, dist_label),
          outattr::string(kKeyLabel2, dist_label2),
          outattr::string(kKeyDynamicName, hs("_VIEWMIN")),
          outattr::real(kKeyValue, o->view_min),
          outattr::string(kKeyDynamicName, hs("_VIEWMAX")),
          outattr::real(kKeyValue, o->view_max),
          outattr::string(kKeyTemplate, path),
          outattr::array(kKeyGraphArray, kAttrArray, 1, &data_slot),
          outattr::array(kKeyGraphPart, kAttrPlotRecord, static_cast<int64_t>(common.size()),
                         common.data()),
          outattr::array(kKeyGraphPart, kAttrPlotRecord, static_cast<int64_t>(slots.size()),
                         slots.data()),
      };
      call(t->parent, kMethodCreateGraph, a, 11);
    } else {
      // The graphs are made on the parent object, as every graph is; the
      // host places what is made while the group is open inside it.
      OutputObject* group = nullptr;
      // Single plots still follow the layout, which here only decides how many share an output
      // group. Eight estimates with no options given make two groups of four.
      outtab_group_begin(t, &group, "DistPanel", kMsgSampleDistLabel2);
      for (int32_t e = first; e < last; ++e) {
        std::vector<OutputAttribute> v = slots_of(e, 1);
        OutputAttribute a[] = {
            outattr::string(kKeyName, hs("DistPlot")),
            outattr::string(kKeyLabel, dist_label),
            outattr::string(kKeyLabel2, hs(label_of(e))),
            outattr::string(kKeyTemplate, path),
            outattr::array(kKeyGraphArray, kAttrArray, 1, &data_slot),
            outattr::array(kKeyGraphPart, kAttrPlotRecord, static_cast<int64_t>(common.size()),
                           common.data()),
            outattr::array(kKeyGraphPart, kAttrPlotRecord, static_cast<int64_t>(v.size()),
                           v.data()),
        };
        call(t->parent, kMethodCreateGraph, a, 7);
      }
      outtab_group_end(t, group);
    }
  }
  // The pool is released only after the last graph, because the bound columns and the labels lie
  // in it. The pointers are then cleared so that the options, which outlive this call, do not
  // refer to freed memory.
  wqPoolDestroy(o->pool);
  o->pool = nullptr;
  o->value_row = nullptr;
  o->labels = nullptr;
  return 0;
}
