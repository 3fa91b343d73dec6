// Drawing the LS-means graphs of one request: the checks, the work pool, the
// numbers from the comparison-limits file, the axis labels, the template path,
// the method name and the output protocol; then the diffogram and the control
// and analysis-of-means plots (the mean plot is in mean_plot.cpp).
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/multcomp.h"
#include "lsmeans/lsm_plots.h"

namespace {

// Turns one plot request into a published data object and a graph that reads it. lsmeans_plot
// checks the request, finds the estimates and limits in memory or in the utility table, and hands
// an LsmPlotCall to the plot the family selects. The diffogram and the control or
// analysis-of-means plot then work alike: define columns bound to addresses, change the values
// there and emit a row, close and publish, and last create the graph. Limits are walked in several
// passes, each starting with a rewind. Status 0 means finished, which includes ending with a note
// instead of a graph.
constexpr int32_t kG = kMessageGroupLevelTexts;

bool is_missing(double x) { return missing::is_missing(x); }

HostString* text_string(const char* text) {
  return wqStringFromText(text, static_cast<int32_t>(std::strlen(text)));
}

// A size of zero or less becomes one byte, so a request with a count of zero still gets a block.
// Callers use the result without testing it for null, which is why running out of memory is
// handled here.
void* alloc(HostPool* pool, int64_t size) {
  void* p = pool_alloc(pool, size > 0 ? size : 1, kAllocZeroedShort);
  if (p == nullptr) engine_out_of_memory_without_context();
  return p;
}

// The length of the unformatted text of message 183/N.
int32_t message_length(int32_t number) {
  // Serves as a width estimate for column buffers: the format text is measured before its
  // arguments go in, so callers add room for labels and numbers. A message that cannot be read
  // counts as 0, which TextBuffer::make raises to 1.
  const char* text = nullptr;
  int32_t length = 0;
  if (wqMessageTextGet(kG, number, &text, &length) < 0) return 0;
  return length;
}

// A blank-padded text buffer of a column.
struct TextBuffer {
  char* data = nullptr;
  int32_t width = 0;
  // Must run before the column is defined, because the column is bound to data and width; making
  // the buffer again afterwards would leave the column on the old block. The extra byte beyond
  // width is room for formatting and is not part of the column.
  void make(HostPool* pool, int32_t w) {
    width = std::max(w, 1);
    data = static_cast<char*>(alloc(pool, width + 1));
    blank();
  }
  void blank() { std::memset(data, ' ', static_cast<size_t>(width)); }
  void set(const char* text, int64_t length) {
    blank();
    // Text longer than the column is cut at width; a length of zero or less leaves the buffer
    // blank.
    const int64_t n = std::min<int64_t>(length, width);
    if (n > 0) std::memcpy(data, text, static_cast<size_t>(n));
  }
  // Message 183/N formatted into the buffer, the rest blank.
  template <class... A>
  void message(int32_t number, A... args) {
    const int32_t n = wqMessageFormat(data, width + 1, kG, number, args...);
    // The clamp covers both ends: a negative result blanks the whole buffer, and one above width
    // keeps what fits. With width 10 and a result of 4, bytes 4 to 9 become blanks, so no remains
    // of an earlier row show.
    const int32_t used = std::clamp(n, 0, width);
    std::memset(data + used, ' ', static_cast<size_t>(width - used));
  }
};

// Passing -1 as skip leaves no level out. The control plot skips the control, whose label is not
// written to the Level column, so a long control label does not widen it. The result is at least 1
// even without levels.
int32_t longest_label(const LsmPlotRequest* q, int32_t skip) {
  int64_t w = 0;
  for (int32_t i = 0; i < q->count; ++i) {
    if (i != skip) w = std::max(w, q->level_labels[i].length);
  }
  return static_cast<int32_t>(std::max<int64_t>(w, 1));
}

const PlotLevelLabel& label_of(const LsmPlotRequest* q, int32_t i) { return q->level_labels[i]; }
int32_t label_length(const LsmPlotRequest* q, int32_t i) {
  return static_cast<int32_t>(q->level_labels[i].length);
}

void invoke(OutputObject* object, int32_t method, OutputAttribute* a, int64_t n) {
  status_check_or_abort(object_call_method(object, nullptr, method, n, a));
}

}  // namespace

// Group 0, for a pair lacking a limit, matches neither pass of the diffogram, so such a pair is
// not drawn. Taking min and max makes the order of the limits irrelevant: (-1, 3) and (3, -1) both
// give 2, (0.5, 2) gives 1, and (0, 2) gives 2 because zero on the boundary counts as covered.
int32_t diffogram_group(double lower, double upper) {
  if (is_missing(lower) || is_missing(upper)) return 0;
  return std::min(lower, upper) <= 0.0 && 0.0 <= std::max(lower, upper) ? 2 : 1;
}

void diffogram_segment(double ea, double eb, double lower, double upper, double ends[4]) {
  const double dot = missing::ordinary();
  // A quarter of the interval's width goes to each coordinate in opposite directions, so first
  // minus second coordinate runs over the whole interval. With ea = 5, eb = 4 and limits (-1, 3),
  // off is 1 and the ends are (4, 5) and (6, 3), whose differences are -1 and 3. The segment
  // therefore crosses the diagonal when the interval, centred on ea - eb, covers zero. The limits
  // must both be present; diffogram_pass has filtered out the others.
  const double off = 0.5 * ((upper - lower) * 0.5);
  ends[0] = is_missing(ea) ? dot : ea - off;
  ends[1] = is_missing(eb) ? dot : eb + off;
  ends[2] = is_missing(ea) ? dot : ea + off;
  ends[3] = is_missing(eb) ? dot : eb - off;
}

void decision_limits(double m, double lower, double upper, double r, bool lower_exist,
                     bool upper_exist, double out[2]) {
  const double dot = missing::ordinary();
  // A one-sided family's open side is drawn at the reference; a family
  // without limits has no decision limit on either side.
  const bool any = lower_exist || upper_exist;
  // The limits belong to the difference from the reference, so subtracting them from m swaps the
  // sides: the upper limit gives the lower decision limit. With m = 10, reference 7 and limits (1,
  // 5), the result is 5 to 9, centred on 7, and m lies outside it just as (1, 5) excludes zero. A
  // limit absent for this level alone stays missing, while a side absent for all compared levels
  // falls back to r.
  out[0] = upper_exist ? (is_missing(upper) ? dot : m - upper) : (any ? r : dot);
  out[1] = lower_exist ? (is_missing(lower) ? dot : m - lower) : (any ? r : dot);
}

HostString* lsm_plot_message(int32_t number) { return wqStringFromMessage(kG, number); }

void lsm_plot_note_not_drawn(const LsmPlotRequest* q) {
  // A request whose asked field is zero ends without a graph and without a message.
  if (q->asked == 0) return;
  const int32_t f = q->family;
  const bool anom = f == lsmeans_opt::kDiffAnom;
  const bool control = f >= lsmeans_opt::kDiffControlL && f <= lsmeans_opt::kDiffControl;
  const char* name = f == lsmeans_opt::kDiffAll ? "DIFFPLOT"
                     : anom                     ? "ANOMPLOT"
                     : control                  ? "CONTROLPLOT"
                                                : "MEANPLOT";
  // Why: no LS-mean the graph shows; else its reference line (the control's
  // LS-mean, the centre of the analysis of means) is missing; else its
  // comparisons have no confidence limits.
  bool any = false;
  // The control's own estimate does not count as something to show, so a control plot whose
  // compared levels are all missing gets the no-row message even when the control itself has an
  // estimate.
  for (int32_t k = 0; q->estimates != nullptr && k < q->count; ++k) {
    if (!(control && k == q->control_index) && !is_missing(q->estimates[k])) any = true;
  }
  const bool no_control =
      control && (q->estimates == nullptr || q->control_index < 0 || q->control_index >= q->count ||
                  is_missing(q->estimates[q->control_index]));
  const bool no_centre = anom && (q->anom_centre == nullptr || is_missing(*q->anom_centre));
  const int32_t number = !any                      ? kMsgPlotNoRowLeft
                         : no_control || no_centre ? kMsgPlotNoReference
                                                   : kMsgPlotNoLimits;
  wqMessageIssue(kG, number, name, q->effect_name_length, q->effect_name);
}

bool lsm_plot_rewind_pairs(LsmPlotCall* call) {
  if (!call->read_table) return true;
  // The utility table starts with count estimates of 8 bytes each, followed by the limit pairs;
  // with 5 levels the pairs begin at byte 40. Reading is sequential, so a pass that skips this
  // call would go on from where the last one stopped. Limits held in memory need no positioning.
  return wqUtilFileSeek(call->request->utility_table, 8.0 * call->request->count) >= 0;
}

// k matters only for limits in memory. From the table the next 16 bytes are taken whatever k says,
// so callers must rewind first and then ask for 0, 1, 2 and so on without gaps, even for pairs
// they will not draw. After a failed read lower and upper are unchanged.
bool lsm_plot_next_pair(LsmPlotCall* call, int32_t k, double* lower, double* upper) {
  if (!call->read_table) {
    *lower = call->request->limit_pairs[2 * k];
    *upper = call->request->limit_pairs[2 * k + 1];
    return true;
  }
  double pair[2];
  if (wqUtilFileRead(call->request->utility_table, pair, 16) < 0) return false;
  *lower = pair[0];
  *upper = pair[1];
  return true;
}

void lsm_plot_end_columns(LsmPlotCall* call) {
  if (call->phantom->data == nullptr) return;
  status_check_or_abort(
      object_call_method(call->phantom->data, nullptr, kMethodEndColumns, 0, nullptr));
}

// The row takes its values from the bound addresses, so row slots, scalars and text buffers must
// be set before this call, and whatever is not reset shows up again in the next row.
void lsm_plot_emit_row(LsmPlotCall* call) {
  if (call->phantom->data == nullptr) return;
  status_check_or_abort(
      object_call_method(call->phantom->data, nullptr, kMethodEmitRow, 0, nullptr));
}

void lsm_plot_close_publish(LsmPlotCall* call) {
  PhantomDataContext* p = call->phantom;
  if (p->data == nullptr) return;
  status_check_or_abort(object_call_method(p->data, nullptr, kMethodClose, 0, nullptr));
  OutputAttribute a[] = {outattr::object(kKeyObject, p->handle)};
  invoke(p->output, kMethodPublish, a, 1);
  // Clearing data makes a second close, or a late row, do nothing instead of reaching a closed
  // object.
  p->data = nullptr;
}

void lsm_plot_make_graph(LsmPlotCall* c, const char* name, HostString* label, HostString* title,
                         const LsmDynamic* dynamics, int32_t count) {
  LsmPlotRequest* q = c->request;
  // Five fixed attributes plus a name and a value for each dynamic: the diffogram's 4 dynamics
  // take 13 slots, the 8 of the control and analysis-of-means plots take 21. A further fixed
  // attribute needs this number raised, or the array overflows.
  const int64_t n = 5 + 2 * int64_t{count};
  auto* a = static_cast<OutputAttribute*>(alloc(c->pool, n * int64_t{sizeof(OutputAttribute)}));
  int64_t k = 0;
  a[k++] = outattr::string(kKeyName, text_string(name));
  a[k++] = outattr::string(kKeyLabel, label);
  a[k++] = outattr::string(kKeyLabel2, title);
  a[k++] = outattr::string(kKeyTemplate, c->template_path);
  // Points at the graph_data field that plotdata_register was given, so the data object has to be
  // registered before the graph is created.
  a[k++] = outattr::array(kKeyGraphArray, kAttrArray, 1, &q->graph_data);
  for (int32_t i = 0; i < count; ++i) {
    const LsmDynamic& d = dynamics[i];
    a[k++] = outattr::string(kKeyDynamicName, text_string(d.name));
    // Any type other than int or double is passed as a string, and its text may be null, as for a
    // decision-limit legend when no limits exist.
    if (d.type == kAttrInt) {
      a[k++] = outattr::integer(kKeyValue, d.int_value);
    } else if (d.type == kAttrDouble) {
      a[k++] = outattr::real(kKeyValue, d.double_value);
    } else {
      a[k++] = outattr::string(kKeyValue, d.text);
    }
  }
  invoke(q->output, kMethodCreateGraph, a, k);
}

// Returns 4 for a request without output, labels, a needed utility table or a usable control, 1
// for a control plot with fewer than two levels, 7 for alpha outside 0 to 1, 2 when the pool
// cannot be created, 5 when the table cannot be read, and 6 when a plot finds no reference. Other
// values come from the plot routine.
int32_t lsmeans_plot(LsmPlotRequest* q) {
  const int32_t family = q->family;
  const bool diffogram = family == lsmeans_opt::kDiffAll;
  const bool anom = family == lsmeans_opt::kDiffAnom;
  const bool control = family >= lsmeans_opt::kDiffControlL && family <= lsmeans_opt::kDiffControl;
  const bool mean = !diffogram && !anom && !control;
  // The mean plot can do with estimates alone; the other plots read the table as soon as either
  // the estimates or the limits are not in memory.
  const bool read =
      mean ? q->estimates == nullptr : q->estimates == nullptr || q->limit_pairs == nullptr;
  auto leave = [&](int32_t status) {
    // plot_reference may have set anom_centre to a value in the work pool, so the pointer is
    // cleared on the way out; otherwise the request would keep an address into a destroyed pool.
    // This also drops a centre the caller supplied, so a caller reusing the request must set it
    // again.
    q->anom_centre = nullptr;
    return status;
  };
  if (!mean) {
    if (q->output == nullptr || q->level_labels == nullptr) return leave(4);
    if (control && q->count < 2) return leave(1);
  } else if (q->output == nullptr) {
    return leave(4);
  }
  if (q->alpha > 1.0 || q->alpha < 0.0) return leave(7);
  if (read && q->utility_table == nullptr) return leave(4);

  HostTask* task = host_current_task();
  HostPool* pool = nullptr;
  // The local allocations for this graph come from this pool and are released together by the
  // wqPoolDestroy at the end, so nothing kept beyond the call may point into it.
  if (wqPoolCreate(&pool, nullptr, 1024, kPoolInfo, task != nullptr ? task->task_pool : nullptr) !=
          0 ||
      pool == nullptr) {
    return leave(2);
  }
  LsmPlotCall c{};
  c.request = q;
  c.pool = pool;
  c.read_table = read;
  int32_t status = 0;
  const int32_t n = q->count;
  c.estimates = q->estimates;
  if (read) {
    // When the caller supplied estimates but no limits, the estimates are read into the caller's
    // array, which needs room for count doubles.
    if (c.estimates == nullptr) c.estimates = static_cast<double*>(alloc(pool, 8 * int64_t{n}));
    if (wqUtilFileSeek(q->utility_table, 0.0) < 0 ||
        wqUtilFileRead(q->utility_table, c.estimates, 8 * n) < 0) {
      status = 5;
    }
  }
  // The test waits until the estimates are loaded, since they may come from the table. The plots
  // rely on it: plot_reference and the label texts index with control_index without checking it
  // again.
  if (status == 0 && control &&
      (q->control_index < 0 || q->control_index >= n ||
       is_missing(c.estimates[q->control_index]))) {
    lsm_plot_note_not_drawn(q);
    status = 4;
  }
  if (status == 0) {
    // The axis labels.
    const bool use_label = q->response_label != nullptr;
    const char* rtext = use_label ? q->response_label : q->response_name;
    const int32_t rlen = use_label ? q->response_label_length : q->response_name_length;
    c.axis_label = q->axis_label != nullptr
                       ? q->axis_label
                       : wqStringFromMessageArgs(kG, kMsgPlotAxisLabel, rlen, rtext);
    // A caller's axis label brings its own short label, even a null one. Otherwise the response
    // name is used when it is shorter than the response label, for example 2 characters against
    // 15, and in all other cases both labels are the same string.
    c.short_label = q->axis_label != nullptr ? q->short_label
                    : use_label && q->response_name_length < q->response_label_length
                        ? wqStringFromText(q->response_name, q->response_name_length)
                        : c.axis_label;
    // Twelve slots shared by the plots. The diffogram uses 0 and 1 for the current limits, 2 and 3
    // for a segment end, 4 to 7 for reference lines, 8 and 9 for the diagonal point, and 10 and 11
    // for the running range. The control and analysis-of-means plots bind 2 and 3 to the decision
    // limits.
    c.row = static_cast<double*>(alloc(pool, 12 * 8));
    c.phantom = static_cast<PhantomDataContext*>(alloc(pool, sizeof(PhantomDataContext)));
    c.phantom->output = q->output;
    const char* suffix = diffogram ? "DiffPlot"
                         : anom    ? "AnomPlot"
                         : control ? "ControlPlot"
                                   : "MeanPlot";
    c.template_path = q->template_root != nullptr
                          ? wqStringFormat("%k.%s", -1, q->template_root, suffix)
                          : wqStringFormat("Stat.Graphics.%s", -1, suffix);
    if (mean) {
      status = lsmeans_mean_plot(&c);
    } else {
      // The name of the comparisons' adjustment in the titles and labels.
      AdjustmentFamily family;
      family.family = q->family;
      family.exact_kind = q->method_variant;
      const AdjustmentLabel m = adjustment_label(q->adjust_code, AdjustmentUse::PlotTitle, family);
      // Without a message number or text, method_length stays 0 from the initialisation of c, and
      // the titles then use their unadjusted wording even if an adjustment code is set.
      if (m.number > 0) {
        const char* text = nullptr;
        int32_t length = 0;
        wqMessageTextGet(m.group, m.number, &text, &length);
        if (text != nullptr && length > 0) {
          c.method_name = static_cast<char*>(alloc(pool, length + 1));
          std::memcpy(c.method_name, text, static_cast<size_t>(length));
          c.method_length = length;
        }
      }
      status = diffogram ? lsmeans_diffogram(&c) : lsmeans_control_anom_plot(&c);
      // Status 6 comes from plot_reference before a data object exists, so the note is all the
      // output there is. It has to be issued before leave clears anom_centre, which the note
      // examines.
      if (status == 6) lsm_plot_note_not_drawn(q);
    }
  }
  wqPoolDestroy(pool);
  return leave(status);
}

// --- the diffogram -------------------------------------------------------------------------

namespace {

// The diffogram's data while it is written: the texts and values its
// columns are bound to (the row value array holds the rest).
struct DiffogramData {
  bool centre;    // the centre point of each pair
  bool segments;  // a segment per pair
  // The first two are bound to the lsm_x and lsm_y columns; the other three, the difference and
  // its limits, go only into the interval text.
  double centre_values[5];
  // Stay missing while the pairs are written, because the range is not known until both passes
  // have widened row[10] and row[11]; emit_diffogram_references fills them in.
  double range_min;
  double range_max;
  int32_t group_number = 2;
  TextBuffer group_text, level_text, comp_text, ref_text, x_text, y_text, interval_text;
};

// Creates "DiffPlotData" with its columns and registers it.
void define_diffogram_data(LsmPlotCall* c, DiffogramData& g) {
  LsmPlotRequest* q = c->request;
  double* row = c->row;
  const int32_t longest = longest_label(q, -1);
  // Sized for the longer of the two group texts, since both passes write into the same buffer and
  // column.
  g.group_text.make(c->pool, std::max(message_length(kMsgPlotNotSignificant),
                                      message_length(kMsgPlotSignificant)));
  g.level_text.make(c->pool, longest);
  // Room for two labels of the longest length and 5 characters for the wording between them.
  g.comp_text.make(c->pool, 2 * longest + 5);
  // The reference and interval texts hold formatted numbers: room for them.
  g.ref_text.make(c->pool, message_length(kMsgPlotValueLevel) + longest + 24);
  if (g.centre) {
    g.x_text.make(c->pool, g.ref_text.width);
    g.y_text.make(c->pool, g.ref_text.width);
    g.interval_text.make(c->pool, message_length(kMsgPlotValueInterval) + 36);
  }

  PhantomDataContext* p = c->phantom;
  plotdata_create(p, kMsgPlotDiffogramData, "DiffPlotData");
  plotdata_define_column(p, kPlotColumnInt, 0, &g.group_number, kMsgPlotIndex, nullptr, "Index");
  plotdata_define_column(p, kPlotColumnText, g.group_text.width, g.group_text.data, kMsgPlotGroup,
                         nullptr, "Group");
  plotdata_define_column(p, kPlotColumnText, g.level_text.width, g.level_text.data, kMsgPlotLevel,
                         nullptr, "Level");
  if (g.segments) {
    plotdata_define_column(p, kPlotColumnDouble, 0, &row[2], kMsgPlotLsmVertical, nullptr, "lsm");
    plotdata_define_column(p, kPlotColumnDouble, 0, &row[3], kMsgPlotLsmHorizontal, nullptr,
                           "lsm_");
  }
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[4], kMsgPlotVerticalLimit, nullptr, "yvl");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[5], kMsgPlotHorizontalLimit, nullptr, "xvl");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[6], kMsgPlotVerticalLimit, nullptr, "yhl");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[7], kMsgPlotHorizontalLimit, nullptr, "xhl");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[8], kMsgPlotLsm, nullptr, "lsm1");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[9], kMsgPlotLsm, nullptr, "lsm2");
  plotdata_define_column(p, kPlotColumnDouble, 0, &g.range_min, kMsgPlotMinimum, nullptr, "min");
  plotdata_define_column(p, kPlotColumnDouble, 0, &g.range_max, kMsgPlotMaximum, nullptr, "max");
  if (g.segments) {
    plotdata_define_column(p, kPlotColumnText, g.comp_text.width, g.comp_text.data,
                           kMsgPlotComparison, nullptr, "id_comp");
  }
  plotdata_define_column(p, kPlotColumnText, g.ref_text.width, g.ref_text.data, kMsgPlotMean,
                         nullptr, "id_ref");
  if (g.centre) {
    plotdata_define_column(p, kPlotColumnDouble, 0, &g.centre_values[0], kMsgPlotCentreX, nullptr,
                           "lsm_x");
    plotdata_define_column(p, kPlotColumnDouble, 0, &g.centre_values[1], kMsgPlotCentreY, nullptr,
                           "lsm_y");
    plotdata_define_column(p, kPlotColumnText, g.x_text.width, g.x_text.data, kMsgPlotPoint,
                           nullptr, "id_mx");
    plotdata_define_column(p, kPlotColumnText, g.y_text.width, g.y_text.data, kMsgPlotPoint,
                           nullptr, "id_my");
    plotdata_define_column(p, kPlotColumnText, g.interval_text.width, g.interval_text.data,
                           kMsgPlotInterval, nullptr, "id_cb");
  }
  lsm_plot_end_columns(c);
  plotdata_register(p, "Stat.Graphics.Phantom.DiffPlotData", &q->graph_data);
}

// The rows of pair (a, b) with limits (L, U): the two ends of its segment
// (widening the range in row[10], row[11]) and its centre row.
void emit_diffogram_pair(LsmPlotCall* c, DiffogramData& g, int32_t a, int32_t b, double L,
                         double U) {
  LsmPlotRequest* q = c->request;
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  double* row = c->row;
  const double ea = est[a];
  const double eb = est[b];
  double ends[4];
  diffogram_segment(ea, eb, L, U, ends);
  const double x1 = ends[0];
  const double y1 = ends[1];
  const double x2 = ends[2];
  const double y2 = ends[3];
  // The first end holds the smallest first coordinate and the largest second one, the second end
  // the reverse. For ends (4, 5) and (6, 3) the minimum is taken over 4 and 3 and the maximum over
  // 5 and 6, giving a range of 3 to 6 that serves both axes.
  for (double v : {x1, y2}) {
    if (!is_missing(v)) row[10] = std::min(row[10], v);
  }
  for (double v : {y1, x2}) {
    if (!is_missing(v)) row[11] = std::max(row[11], v);
  }
  g.comp_text.message(kMsgPlotPairText, label_length(q, b), label_of(q, b).text, label_length(q, a),
                      label_of(q, a).text);
  row[2] = x1;
  row[3] = y1;
  lsm_plot_emit_row(c);
  row[2] = x2;
  row[3] = y2;
  lsm_plot_emit_row(c);
  // The third row has no segment coordinates, which separates this pair's segment from the next
  // one. It is emitted even without centre points and otherwise carries the centre.
  row[2] = dot;
  row[3] = dot;
  g.comp_text.blank();
  if (g.centre && !is_missing(ea) && !is_missing(eb)) {
    g.centre_values[0] = ea;
    g.centre_values[1] = eb;
    g.centre_values[2] = ea - eb;
    // The stored limits are for the earlier level minus the later one. When the pair was swapped,
    // the difference changes sign and the limits change sign and places: estimates 5 and 4 with
    // limits (-1, 3) become a difference of -1 with limits (-3, 1).
    g.centre_values[3] = a < b ? L : -U;
    g.centre_values[4] = a < b ? U : -L;
    g.x_text.message(kMsgPlotValueLevel, ea, label_length(q, a), label_of(q, a).text);
    g.y_text.message(kMsgPlotValueLevel, eb, label_length(q, b), label_of(q, b).text);
    g.interval_text.message(kMsgPlotValueInterval, g.centre_values[2], g.centre_values[3],
                            g.centre_values[4]);
  }
  lsm_plot_emit_row(c);
  // The centre belongs to one row, so it is reset here; otherwise the following segment and
  // reference rows would repeat the point.
  for (double& v : g.centre_values) v = dot;
  if (g.centre) {
    g.x_text.blank();
    g.y_text.blank();
    g.interval_text.blank();
  }
}

// One pass over the pairs for a group: 2, the interval covers zero
// (min(L, U) <= 0 <= max(L, U), boundary pairs included); 1, it lies on one
// side of zero. 5 when the limits cannot be read, else 0.
int32_t diffogram_pass(LsmPlotCall* c, DiffogramData& g, int32_t group) {
  LsmPlotRequest* q = c->request;
  const int32_t n = q->count;
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  double* row = c->row;
  // Both groups are picked from the same list of pairs, so the list is read from its start again
  // on each pass.
  if (!lsm_plot_rewind_pairs(c)) return 5;
  g.group_number = group;
  g.group_text.message(group == 2 ? kMsgPlotNotSignificant : kMsgPlotSignificant);
  int32_t written = 0;
  int32_t k = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // k advances for skipped pairs too and follows the storage order; three levels give (0,1),
    // (0,2), (1,2) as pairs 0, 1, 2.
    for (int32_t j = i + 1; j < n; ++j, ++k) {
      double L = dot;
      double U = dot;
      if (!lsm_plot_next_pair(c, k, &L, &U)) return 5;
      const int32_t in_group = diffogram_group(L, U);
      if (in_group != group) continue;
      ++written;
      row[0] = L;
      row[1] = U;
      int32_t a = i;
      int32_t b = j;
      // With abs_order set, the smaller estimate becomes the first coordinate, so those centres
      // fall on one side of the diagonal. The limits are handed on unswapped; emit_diffogram_pair
      // adjusts them by comparing a with b.
      if (q->abs_order != 0 && !is_missing(est[i]) && !is_missing(est[j]) && est[i] > est[j]) {
        a = j;
        b = i;
      }
      emit_diffogram_pair(c, g, a, b, L, U);
    }
  }
  // Group 2 comes first and gets a row even when it has no pair, so its index and text are present
  // ahead of group 1. Slots 10 and 11 are left alone because the running range must survive for
  // the next pass.
  if (group == 2 && written == 0) {
    for (int32_t e = 0; e < 10; ++e) row[e] = dot;
    lsm_plot_emit_row(c);
  }
  return 0;
}

// The reference lines of each level across the range, and its point on the
// diagonal.
void emit_diffogram_references(LsmPlotCall* c, DiffogramData& g) {
  LsmPlotRequest* q = c->request;
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  double* row = c->row;
  // The range must be copied before the loop below clears all twelve slots, including the two that
  // hold it.
  g.range_min = row[10];
  g.range_max = row[11];
  for (int32_t e = 0; e < 12; ++e) row[e] = dot;
  for (int32_t i = 0; i < q->count; ++i) {
    row[8] = row[9] = dot;
    g.level_text.blank();
    g.ref_text.blank();
    // Four rows per level: both lines at the low end of the range, both at the high end, an empty
    // row that ends the lines, and the point (est, est) with the level's label. Slots 4 and 5 form
    // the vertical line, 6 and 7 the horizontal one.
    row[5] = est[i];
    row[4] = g.range_min;
    row[6] = est[i];
    row[7] = g.range_min;
    g.ref_text.message(kMsgPlotValueLevel, est[i], label_length(q, i), label_of(q, i).text);
    lsm_plot_emit_row(c);
    row[4] = g.range_max;
    row[7] = g.range_max;
    lsm_plot_emit_row(c);
    g.ref_text.blank();
    for (int32_t e = 4; e <= 7; ++e) row[e] = dot;
    lsm_plot_emit_row(c);
    row[8] = row[9] = est[i];
    g.level_text.set(label_of(q, i).text, label_of(q, i).length);
    lsm_plot_emit_row(c);
  }
}

// The graph "DiffPlot" with its labels and dynamics.
void make_diffogram_graph(LsmPlotCall* c, const DiffogramData& g) {
  LsmPlotRequest* q = c->request;
  // Needs the method's text as well as the code, since the adjusted messages insert the method
  // name.
  const bool adjusted = q->adjust_code != Adjustment::None && c->method_length > 0;
  HostString* label =
      adjusted ? wqStringFromMessageArgs(kG, kMsgDiffogramLabelAdjusted, q->response_name_length,
                                         q->response_name, q->effect_name_length, q->effect_name,
                                         c->method_name, q->alpha)
               : wqStringFromMessageArgs(kG, kMsgDiffogramLabel, q->response_name_length,
                                         q->response_name, q->effect_name_length, q->effect_name,
                                         q->alpha);
  HostString* title =
      wqStringFromMessageArgs(kG, kMsgDiffogramShortTitle, q->effect_name_length, q->effect_name);
  LsmDynamic d[] = {
      {"_Title", kAttrString, 0, 0.0,
       wqStringFromMessageArgs(kG, kMsgDiffogramTitle, q->response_name_length, q->response_name,
                               q->effect_name_length, q->effect_name)},
      {"_LegTitle", kAttrString, 0, 0.0,
       adjusted ? wqStringFromMessageArgs(kG, kMsgPlotLegendAlphaAdjusted, q->alpha, c->method_name)
                : wqStringFromMessageArgs(kG, kMsgPlotLegendAlpha, q->alpha)},
      {"_cpoint", kAttrInt, g.centre ? 1 : 0, 0.0, nullptr},
      {"_lines", kAttrInt, g.segments ? 1 : 0, 0.0, nullptr},
  };
  lsm_plot_make_graph(c, "DiffPlot", label, title, d, 4);
}

}  // namespace

int32_t lsmeans_diffogram(LsmPlotCall* c) {
  LsmPlotRequest* q = c->request;
  const double dot = missing::ordinary();
  // Without segments a pair would leave no mark, so centre points are switched on. The change is
  // made in the request itself and remains after the call.
  if (q->no_segments != 0) q->centre_points = 1;
  DiffogramData g{};
  g.centre = q->centre_points != 0;
  g.segments = q->no_segments == 0;
  double* row = c->row;
  for (int32_t i = 0; i < 12; ++i) row[i] = dot;
  // The range starts inverted so that the first present segment end replaces both values. If they
  // are still unchanged at the end, no pair was drawn, which the drawn test detects.
  row[10] = DBL_MAX;
  row[11] = -DBL_MAX;
  for (double& v : g.centre_values) v = dot;
  g.range_min = dot;
  g.range_max = dot;
  g.group_number = 2;
  define_diffogram_data(c, g);
  int32_t status = diffogram_pass(c, g, 2);
  if (status == 0) status = diffogram_pass(c, g, 1);
  if (status == 0) emit_diffogram_references(c, g);
  // Runs after a failed read as well, so the data object does not stay open. The order also means
  // that the data is published even when no graph follows.
  lsm_plot_close_publish(c);
  if (status != 0) return status;
  const bool drawn = !is_missing(g.range_min) && g.range_min < DBL_MAX &&
                     !is_missing(g.range_max) && g.range_max > -DBL_MAX;
  if (!drawn) {
    lsm_plot_note_not_drawn(q);
    return 0;
  }
  make_diffogram_graph(c, g);
  return 0;
}

// --- the control and analysis-of-means plots -------------------------------------------

namespace {

// The reference of the plot: the control's estimate, or the centre of the
// analysis of means (given, or found from the first level with both limits:
// its estimate less the midpoint of its limits). 5 when the limits cannot
// be read, 6 without a reference, else 0.
int32_t plot_reference(LsmPlotCall* c, bool anom, double* r) {
  LsmPlotRequest* q = c->request;
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  *r = dot;
  if (!anom) {
    *r = est[q->control_index];
  } else if (q->anom_centre != nullptr) {
    *r = *q->anom_centre;
  } else {
    if (!lsm_plot_rewind_pairs(c)) return 5;
    for (int32_t i = 0; i < q->count; ++i) {
      double L = dot;
      double U = dot;
      if (!lsm_plot_next_pair(c, i, &L, &U)) return 5;
      if (!is_missing(L) && !is_missing(U) && !is_missing(est[i])) {
        // The limits are centred on estimate minus centre, so their midpoint leads back to it: an
        // estimate of 10 with limits (1, 5) gives 10 - 3 = 7. The value lives in the work pool,
        // and storing its address in the request makes it visible to lsm_plot_note_not_drawn until
        // lsmeans_plot clears it.
        auto* centre = static_cast<double*>(alloc(c->pool, 8));
        *centre = est[i] - (L + U) * 0.5;
        q->anom_centre = centre;
        *r = *centre;
        break;
      }
    }
    if (q->anom_centre == nullptr) return 6;
  }
  return is_missing(*r) ? 6 : 0;
}

// The texts of a control or analysis-of-means plot: its title, label and
// reference line.
struct ReferencePlotTexts {
  HostString* title;
  HostString* label;
  HostString* reference;
};

ReferencePlotTexts reference_plot_texts(const LsmPlotCall* c, bool anom, double r) {
  const LsmPlotRequest* q = c->request;
  const bool adjusted = q->adjust_code != Adjustment::None && c->method_length > 0;
  const char* eff = q->effect_name;
  const int32_t elen = q->effect_name_length;
  ReferencePlotTexts x{};
  if (!anom) {
    const PlotLevelLabel& cl = label_of(q, q->control_index);
    const int32_t cll = static_cast<int32_t>(cl.length);
    x.title = adjusted ? wqStringFromMessageArgs(kG, kMsgControlTitleAdjusted, c->method_name)
                       : lsm_plot_message(kMsgControlTitle);
    x.label = adjusted
                  ? wqStringFromMessageArgs(kG, kMsgControlLabelAdjusted, q->response_name_length,
                                            q->response_name, cll, cl.text, elen, eff,
                                            c->method_name, q->alpha)
                  : wqStringFromMessageArgs(kG, kMsgControlLabel, q->response_name_length,
                                            q->response_name, cll, cl.text, elen, eff, q->alpha);
    x.reference = wqStringFromMessageArgs(kG, kMsgPlotControlValue, cll, cl.text, r);
  } else {
    x.title = adjusted ? wqStringFromMessageArgs(kG, kMsgAnomTitleAdjusted, c->method_name)
                       : lsm_plot_message(kMsgAnomTitle);
    x.label = adjusted
                  ? wqStringFromMessageArgs(kG, kMsgAnomLabelAdjusted, q->response_name_length,
                                            q->response_name, elen, eff, c->method_name, q->alpha)
                  : wqStringFromMessageArgs(kG, kMsgAnomLabel, q->response_name_length,
                                            q->response_name, elen, eff, q->alpha);
    x.reference = wqStringFromMessageArgs(kG, kMsgPlotAnomCentre, r);
  }
  return x;
}

// The data of a control or analysis-of-means plot while it is written.
struct ReferencePlotData {
  bool anom;
  int32_t skip;  // the control level, -1 for the analysis of means
  double reference;
  double position;
  double mean;
  TextBuffer level_text;
  bool lower_exist = false;  // some compared level has a lower (upper) limit
  bool upper_exist = false;
};

// Creates "ControlPlotData" or "AnomPlotData" with its columns and
// registers it.
void define_reference_plot_data(LsmPlotCall* c, ReferencePlotData& g) {
  LsmPlotRequest* q = c->request;
  double* row = c->row;
  // Leaves out the control's label, as the control has no row in this data.
  g.level_text.make(c->pool, longest_label(q, g.skip));
  PhantomDataContext* p = c->phantom;
  plotdata_create(p, g.anom ? kMsgPlotAnomData : kMsgPlotControlData,
                  g.anom ? "AnomPlotData" : "ControlPlotData");
  plotdata_define_column(p, kPlotColumnDouble, 0, &g.position, kMsgPlotPosition, nullptr,
                         "Position");
  plotdata_define_column(p, kPlotColumnText, g.level_text.width, g.level_text.data, 0,
                         wqStringFromText(q->effect_name, q->effect_name_length), "Level");
  plotdata_define_column(p, kPlotColumnDouble, 0, &g.mean, kMsgPlotMean, nullptr, "Mean");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[2], kMsgPlotLowerLimit, nullptr, "LDL");
  plotdata_define_column(p, kPlotColumnDouble, 0, &row[3], kMsgPlotUpperLimit, nullptr, "UDL");
  lsm_plot_end_columns(c);
  plotdata_register(
      p, g.anom ? "Stat.Graphics.Phantom.AnomPlotData" : "Stat.Graphics.Phantom.ControlPlotData",
      &q->graph_data);
}

// Walks the compared levels in order with their pairs (the control has
// none); visit returns false to stop. False when the limits cannot be read.
template <class Visit>
bool walk_compared(LsmPlotCall* c, int32_t skip, Visit&& visit) {
  const double dot = missing::ordinary();
  if (!lsm_plot_rewind_pairs(c)) return false;
  int32_t k = 0;
  for (int32_t i = 0; i < c->request->count; ++i) {
    if (i == skip) continue;
    double L = dot;
    double U = dot;
    // k counts compared levels, not all levels: with control 1 among three levels, levels 0 and 2
    // use pairs 0 and 1. The pair is read even when decision limits are switched off, which keeps
    // the table position in step, and is only then replaced by missing values.
    if (!lsm_plot_next_pair(c, k++, &L, &U)) return false;
    if (c->request->no_decision_limits != 0) L = U = dot;
    // Stopping early is not a failure: the walk still returns true, and false is kept for limits
    // that could not be read.
    if (!visit(i, L, U)) break;
  }
  return true;
}

// The decision limits of a level with estimate m and limits (L, U) into
// row[2], row[3].
void set_decision_limits(LsmPlotCall* c, const ReferencePlotData& g, double m, double L, double U) {
  decision_limits(m, L, U, g.reference, g.lower_exist, g.upper_exist, &c->row[2]);
}

// A control plot with one compared level present: that level at half a
// position first, so that the axis has room. Sets *start to where the
// levels begin. False when the limits cannot be read.
bool emit_single_level_row(LsmPlotCall* c, ReferencePlotData& g, double* start) {
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  // If exactly one level is present, only and its limits describe it after the walk; with more
  // they hold the last one and are not used.
  int32_t present = 0;
  int32_t only = -1;
  double only_L = dot;
  double only_U = dot;
  if (!walk_compared(c, g.skip, [&](int32_t i, double L, double U) {
        if (!is_missing(est[i])) {
          ++present;
          only = i;
          only_L = L;
          only_U = U;
        }
        return true;
      })) {
    return false;
  }
  if (present == 1) {
    for (int32_t e = 0; e < 8; ++e) c->row[e] = dot;
    // This unlabelled row sits at 0.5 and the level itself then follows at 1.5, since the main
    // walk adds 1 to start. With several levels start stays 0 and they stand at 1, 2, 3 and so on.
    g.position = 0.5;
    g.mean = est[only];
    set_decision_limits(c, g, g.mean, only_L, only_U);
    g.level_text.blank();
    lsm_plot_emit_row(c);
    *start = 0.5;
  }
  return true;
}

// The graph of a control or analysis-of-means plot with its dynamics.
void make_reference_graph(LsmPlotCall* c, const ReferencePlotData& g, const ReferencePlotTexts& x) {
  const LsmPlotRequest* q = c->request;
  // Confidence in percent for the legend: alpha 0.05 gives 95.
  const double pct = (1.0 - q->alpha) * 100.0;
  // Two messages, for limits on both sides or on one; without limits the legend text is null.
  HostString* clstr =
      g.lower_exist && g.upper_exist   ? wqStringFromMessageArgs(kG, kMsgPlotDecisionLimits, pct)
      : g.lower_exist || g.upper_exist ? wqStringFromMessageArgs(kG, kMsgPlotDecisionLimit, pct)
                                       : nullptr;
  HostString* title =
      wqStringFromMessageArgs(kG, g.anom ? kMsgAnomShortTitle : kMsgControlShortTitle,
                              q->effect_name_length, q->effect_name);
  LsmDynamic d[] = {
      {"_Title", kAttrString, 0, 0.0, x.title},
      {"_reference", kAttrDouble, 0, g.reference, nullptr},
      {"_Ylabel", kAttrString, 0, 0.0, c->axis_label},
      {"_Slabel", kAttrString, 0, 0.0, c->short_label},
      {"_refstr", kAttrString, 0, 0.0, x.reference},
      {"_clstr", kAttrString, 0, 0.0, clstr},
      {"_LDLlabel", kAttrString, 0, 0.0, g.upper_exist ? text_string("'LDL'") : nullptr},
      {"_UDLlabel", kAttrString, 0, 0.0, g.lower_exist ? text_string("'UDL'") : nullptr},
  };
  lsm_plot_make_graph(c, g.anom ? "AnomPlot" : "ControlPlot", x.label, title, d, 8);
}

}  // namespace

int32_t lsmeans_control_anom_plot(LsmPlotCall* c) {
  LsmPlotRequest* q = c->request;
  const double* est = c->estimates;
  const double dot = missing::ordinary();
  ReferencePlotData g{};
  g.anom = q->family == lsmeans_opt::kDiffAnom;
  g.skip = g.anom ? -1 : q->control_index;
  // Returning here is possible without closing anything, because the data object is not created
  // until later.
  if (const int32_t found = plot_reference(c, g.anom, &g.reference); found != 0) return found;
  const ReferencePlotTexts x = reference_plot_texts(c, g.anom, g.reference);

  double* row = c->row;
  g.position = dot;
  g.mean = dot;
  define_reference_plot_data(c, g);

  int32_t status = 0;
  // This walk has to finish before any decision limit is computed, as decision_limits needs to
  // know which sides exist across the whole family. It stops as soon as both have been seen, and
  // ignores levels without an estimate because they are not drawn.
  if (!walk_compared(c, g.skip, [&](int32_t i, double L, double U) {
        if (!is_missing(est[i])) {
          g.lower_exist = g.lower_exist || !is_missing(L);
          g.upper_exist = g.upper_exist || !is_missing(U);
        }
        return !(g.lower_exist && g.upper_exist);
      })) {
    status = 5;
  }
  int32_t written = 0;
  double start = 0.0;
  if (status == 0 && !g.anom && !emit_single_level_row(c, g, &start)) status = 5;
  if (status == 0) {
    for (int32_t e = 0; e < 8; ++e) row[e] = dot;
    g.position = start;
    double pos = start;
    if (!walk_compared(c, g.skip, [&](int32_t i, double L, double U) {
          // A level without an estimate gets no row and no position, so the levels drawn stay
          // evenly spaced.
          if (is_missing(est[i])) return true;
          row[0] = L;
          row[1] = U;
          g.level_text.set(label_of(q, i).text, label_of(q, i).length);
          g.mean = est[i];
          set_decision_limits(c, g, g.mean, L, U);
          pos += 1.0;
          g.position = pos;
          lsm_plot_emit_row(c);
          ++written;
          return true;
        })) {
      status = 5;
    }
  }
  lsm_plot_close_publish(c);
  if (status != 0) return status;
  // An analysis of means with a single drawn level compares nothing, so a message replaces the
  // graph. The data object has already been published by then, and the status is still 0.
  if (g.anom && written <= 1) {
    wqMessageIssue(kG, kMsgAnomTooFewLevels, q->effect_name_length, q->effect_name);
    return 0;
  }
  if (written == 0) {
    lsm_plot_note_not_drawn(q);
    return 0;
  }
  make_reference_graph(c, g, x);
  return 0;
}
