// The LS-means graphs: the plot requests read from a statement's options, the
// requests built from its results (with the comparison-limits file UTDIFF),
// the drawing of the mean plot, the diffogram and the control and
// analysis-of-means plots, and the plot data objects and level routines they
// stand on.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "host/output.h"
#include "inference/estimate_work.h"

// The three settings of the diffogram: the smaller estimate of each pair on
// the horizontal axis, the centre point of each pair, no segments.
struct DiffPlotOptions {
  uint8_t abs_order;
  uint8_t centre_points;
  uint8_t no_segments;
};

// The settings of the mean plot. The first two bytes (limits, band) are read
// together as one 16-bit word by the LS-means computation: nonzero asks for
// the plot limits.
struct MeanPlotOptions {
  uint8_t show_limits;
  uint8_t show_band;
  uint8_t join_means;
  uint8_t lenient_members;  // a slice or panel effect without classification members is dropped
  int32_t order_mode;       // 0 level order, 1 ascending, 2 descending estimates
  ModelDescription* model;
  ModelEffect* effect;    // the plotted effect
  ModelEffect* slice_by;  // one series per level combination, or null
  ModelEffect* plot_by;   // one graph per level combination, or null
};

// The width and height factors of the lines plot; -1 when not given.
struct LinesPlotOptions {
  double width_factor;
  double height_factor;
};

// The label of one level as the comparison plots read it: its length and its
// text (not terminated, not padded).
struct PlotLevelLabel {
  int64_t length;
  const char* text;
};

// The family of a request for the mean plot: no difference family.
inline constexpr int32_t kLsmPlotMeans = 3;

// The LS-means graphs a statement names in PLOTS= (or asks for with ALL):
// bits of the EstimateWork's plots_asked. A graph set up only as the
// statement's default is not among them, and says nothing when it cannot be
// drawn.
inline constexpr uint8_t kAskedMeanPlot = 0x01;
inline constexpr uint8_t kAskedDiffogram = 0x02;
inline constexpr uint8_t kAskedControlPlot = 0x04;
inline constexpr uint8_t kAskedAnomPlot = 0x08;

// The request for the LS-means graphs of one effect (one response group).
struct LsmPlotRequest {
  uint8_t abs_order;
  uint8_t centre_points;
  uint8_t no_segments;
  int32_t count;           // number of LS-means
  int32_t control_index;   // the control level (comparisons with a control)
  Adjustment adjust_code;  // the comparisons' adjustment; None when not adjusted
  int32_t family;          // a lsmeans_opt::kDiff* code, or kLsmPlotMeans
  int32_t method_variant;  // picks the method name (0, 1 or 2)
  double alpha;
  double* anom_centre;        // centre of the analysis of means, or null; null again on return
  double* estimates;          // count LS-means, or null
  const double* limit_pairs;  // (lower, upper) pairs, or null
  const char* effect_name;
  int32_t effect_name_length;
  const char* response_name;
  int32_t response_name_length;
  const char* response_label;  // or null
  int32_t response_label_length;
  void* utility_table;                 // the comparison-limits file, or null
  const PlotLevelLabel* level_labels;  // count entries, or null
  OutputObject* output;
  OutputObject* output_group;  // the group of the paneled mean plots, or null
  HostString* template_root;   // or null
  MeanPlotOptions* mean_options;
  void* graph_data;  // filled by the registration of the plot data
  uint8_t asked;     // the statement asked for this graph: a graph not drawn is noted
  // The comparisons' method gives no decision limits (a step-down): the
  // control and analysis-of-means plots draw the means and the reference
  // alone, titled without the method.
  uint8_t no_decision_limits;
  // The value axis's label and its short form, when the scale names it (the
  // link or the mean scale of a generalized linear model); null: composed
  // from the response text.
  HostString* axis_label;
  HostString* short_label;
};

// A plot data object under construction.
struct PhantomDataContext {
  OutputObject* output;  // the parent
  OutputObject* data;    // the data object being defined
  void* handle;          // the registration
};

// The label and the values of one position, group or panel of the mean plot.
struct PlotLevelEntry {
  double* values;
  double* lower;
  double* upper;
  int32_t label_length;
  char* label;
};

// Column kinds of plotdata_define_column.
enum PlotColumnKind : int32_t { kPlotColumnText = 0, kPlotColumnInt = 1, kPlotColumnDouble = 2 };

// --- the statement's side ---------------------------------------------------------------
// The effects of the mean plot's SLICEBY= and PLOTBY= against the model,
// whether or not a mean plot is drawn: an error names each that names
// nothing of the model (in the statement of the keyword). Returns 0, or 11
// after such an error.
int32_t lsmeans_plot_names_known(EngineContext* ctx, const EstimateWork* work, const char* keyword);
// The plot records of the statement's options (before any LS-means are
// computed), the differences the plots need, and the refusals. Returns 0.
int32_t lsmeans_plot_options(EngineContext* ctx, EstimateWork* work);
// The requests of the statement's results, one per response group, each
// drawn by lsmeans_plot; the comparison limits go through WORK.UTDIFF.
// Returns the status of the last drawing (0 when none), 8 without a complete
// output table, 1 when the pool or UTDIFF cannot be made or positioned.
int32_t lsmeans_plot_requests(EngineContext* ctx, EstimateWork* work);

// The DIFF= word of a difference type, as the statement writes it.
const char* diff_type_word(int32_t d);

// --- drawing -----------------------------------------------------------------------------
// Draws the graphs of one request: 0 done (also after a note); 1 a control
// family with fewer than 2 levels; 2 no work pool; 4 nothing to draw; 5 the
// utility table cannot be positioned or read; 6 no reference value; 7 alpha
// outside [0, 1]. A graph left out for want of estimable LS-means (4 for a
// control that is not estimable, 6, or a diffogram without any pair) is
// noted.
int32_t lsmeans_plot(LsmPlotRequest* request);

// --- plot data objects -------------------------------------------------------------------
// Creates the data object `name` (label message 183/label_message) under
// context->output.
void plotdata_create(PhantomDataContext* context, int32_t label_message, const char* name);
// Defines one column bound to `value`: label message 183/label_message when
// it is positive, else label_text.
void plotdata_define_column(PhantomDataContext* context, int32_t kind, int32_t width, void* value,
                            int32_t label_message, HostString* label_text, const char* name);
// Registers the data object under its phantom template; the host fills slot.
void plotdata_register(PhantomDataContext* context, const char* template_name, void** slot);

// --- levels of an effect -------------------------------------------------------------------
// Rewrites the selected entries (>= 0) of mask by strides over the selected
// members: the member with the highest variable index varies fastest.
void level_strides(const ModelDescription* model, const ModelEffect* effect, int32_t* mask);
// The position of the level in the grid of the mask's strides; out, when
// given, receives the level index of the first constructed member.
int32_t level_position(int32_t level, const ModelEffect* effect, const int32_t* mask, int32_t* out);
// The label of the level over the selected members (with the constructed
// members first when with_constructed is set), its parts joined by blanks,
// allocated from pool.
void level_label_build(const ModelDescription* model, PlotLevelEntry* entry, int32_t level,
                       const ModelEffect* effect, const int32_t* mask, int32_t with_constructed,
                       HostPool* pool);

// The builds of the level routines; the routines above pick one by the
// processor's features. Both give the same results.
void level_strides_generic(const ModelDescription* model, const ModelEffect* effect, int32_t* mask);
void level_strides_avx(const ModelDescription* model, const ModelEffect* effect, int32_t* mask);
int32_t level_position_generic(int32_t level, const ModelEffect* effect, const int32_t* mask,
                               int32_t* out);
int32_t level_position_avx(int32_t level, const ModelEffect* effect, const int32_t* mask,
                           int32_t* out);
void level_label_build_generic(const ModelDescription* model, PlotLevelEntry* entry, int32_t level,
                               const ModelEffect* effect, const int32_t* mask,
                               int32_t with_constructed, HostPool* pool);
void level_label_build_avx(const ModelDescription* model, PlotLevelEntry* entry, int32_t level,
                           const ModelEffect* effect, const int32_t* mask, int32_t with_constructed,
                           HostPool* pool);

// --- geometry of the comparison plots ----------------------------------------------------
// The diffogram group of a pair with limits (L, U): 2 when the interval
// covers zero (min(L, U) <= 0 <= max(L, U), a limit of exactly 0 included),
// 1 when it lies on one side of zero, 0 when a limit is missing.
int32_t diffogram_group(double lower, double upper);
// The two ends of the segment of a pair centred at (ea, eb): ends = {x1, y1,
// x2, y2}, each end a quarter of the interval width off the centre, at right
// angles to the diagonal; a coordinate of a missing estimate is missing.
void diffogram_segment(double ea, double eb, double lower, double upper, double ends[4]);
// The decision limits {lower, upper} of a level with estimate m and the
// limits (L, U) of its difference from the reference r: m - U and m - L, or
// r on a side for which no level has a limit, missing for a missing limit.
void decision_limits(double m, double lower, double upper, double r, bool lower_exist,
                     bool upper_exist, double out[2]);

// --- internal: the kinds of lsmeans_plot -------------------------------------------------
// The common state of one drawing call, handed to the kind routines.
struct LsmPlotCall {
  LsmPlotRequest* request;
  HostPool* pool;
  bool read_table;    // the numbers come from the utility table
  double* estimates;  // count LS-means
  HostString* axis_label;
  HostString* short_label;
  HostString* template_path;
  char* method_name;      // terminated, or null
  int32_t method_length;  // 0 without a method name
  PhantomDataContext* phantom;
  double* row;  // the row value array
};
int32_t lsmeans_diffogram(LsmPlotCall* call);
int32_t lsmeans_control_anom_plot(LsmPlotCall* call);
int32_t lsmeans_mean_plot(LsmPlotCall* call);
// The comparison limits of pair (or level) k: from limit_pairs, or read from
// the utility table at its current position. False when the read failed.
bool lsm_plot_next_pair(LsmPlotCall* call, int32_t k, double* lower, double* upper);
// Positions the utility table at the first pair (byte 8n); false on failure.
bool lsm_plot_rewind_pairs(LsmPlotCall* call);
// Output methods of the protocol: end of the column definitions, one row,
// close, publish, graph with its dynamics.
void lsm_plot_end_columns(LsmPlotCall* call);
void lsm_plot_emit_row(LsmPlotCall* call);
void lsm_plot_close_publish(LsmPlotCall* call);
struct LsmDynamic {
  const char* name;
  int32_t type;  // 0 none (null text), 3 int, 5 double, 66 text
  int32_t int_value;
  double double_value;
  HostString* text;
};
void lsm_plot_make_graph(LsmPlotCall* call, const char* name, HostString* label, HostString* title,
                         const LsmDynamic* dynamics, int32_t count);
// A message of group 183 with its arguments as a host string.
HostString* lsm_plot_message(int32_t number);
// The note of a request that ends without its graph, when the statement asked
// for it: the graph by the name the statement gives it, the effect, and why
// (no LS-mean left to plot, the control's LS-mean missing, or no comparison
// with confidence limits).
void lsm_plot_note_not_drawn(const LsmPlotRequest* request);
