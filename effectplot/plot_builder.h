// The plot builder: the object through which the engine makes graphs. It
// owns a memory pool, remembers the parent output object, the open output
// group, the names, labels and template of the next graph, two dynamics lists,
// the data objects of the cells of the next graph, a set of plot options, the
// plot design and the per-observation statistics, and offers three tables of
// operations: 76 setters, 5 handlers and 2 row accessors. The effect plots
// and the fit-diagnostics plots reach a builder only through these tables
// and the fields below.
//
// Slot numbers are the contract: a caller that holds only the tables finds an
// operation by its slot. Some callers know the operations by other names;
// plot_setter_slot and plot_row_slot give both names of every slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "effectplot/obs_statistics.h"
#include "host/interface.h"
#include "host/output.h"

struct CallerInfo;
struct DesignState;
struct PlotBuilder;

// The plot design shared by the effect plots and the fit plots: the model's
// shape, the role of each variable, the current level combination and the
// axis texts. The effect plots allocate it zeroed when the builder has none;
// the fit-plot classification makes it for the fit plots.
struct FitPlotDesign {
  // The effect-plot kind, or the fit-plot design class 0 to 7, as the
  // builder's user sets it; negative: no plot.
  union {
    int32_t kind;
    int32_t design_class;
  };
  int32_t continuous_used;  // continuous variables the model's effects use
  int32_t class_used;       // classification variables the model's effects use
  int32_t group_count;      // number of groups (level combinations of the group variables)
  // 1-based number of the current group level combination; 2147483647 when
  // there is no group text or a level is not found.
  union {
    int32_t sliceby_number;
    int32_t sliceby_index;
  };
  int32_t sliceby_text_width;  // bytes of the group text
  int32_t x_text_width;        // bytes of the X-level text
  // One flag per model variable, continuous variables first: 0 not used,
  // 1 used (a classification variable on the X axis), 2 group, 5 nested
  // member not yet placed; the effect plots keep their role codes here.
  int32_t* roles;
  int32_t* levels;            // current level index of each classification variable
  uint8_t straight_line;      // every effect has at most one continuous variable, no spline
  char* x_text;               // level texts of the X variables of the current row
  char* sliceby_text;         // level texts of the group variables
  HostString* sliceby_label;  // labels (names when unlabelled) of the group variables, " * "
  HostString* x_label;        // the same for the X variables
  HostString* sliceby_name;   // names of the group variables joined with " * "
  HostString* x_name;         // the same for the X variables
  double fitted_min;          // starts at the largest double
  double fitted_max;          // starts at minus the largest double
  double observed_min;
  double observed_max;
  double overall_f;  // -1: none
  double overall_p;  // -1: none
  double grid_extension;
  double* fit_row_x;  // used continuous values at the current fit point, then one more
  // --- the effect plots' own fields ---
  int32_t plotby_cursor;  // the PLOTBY group counter
  int32_t y_text_width;
  int32_t z_text_width;
  HostString* short_x_label;
  HostString* y_name;
  HostString* z_name;
  HostString* y_label;
  HostString* z_label;
  char* y_text;
  char* z_text;
};

// The row sources and thresholds of the observation data of the diagnostics
// plots (made zeroed on first use by setters 28, 43 and 44).
struct DiagnosticInputs {
  double* x_values;       // row source "x": the value row of the current observation
  double* obsnum_values;  // row source "obsnum": the observation-number cell
  int32_t first_width;    // width of the first ID variable, raised to a multiple of 8
  int32_t first_type;     // its type code (1 numeric)
  double leverage_group;  // 1 ordinary, 2 outlier, 3 high leverage, 4 both
  char* id_row;           // the ID values of the current observation
  HostString* leverage_group_label;
  char* cooksd_label;    // label shown for observations over the Cook's D cutoff
  char* leverage_label;  // label shown for outliers and high-leverage observations
  double leverage_threshold;
  double rstudent_threshold;
  double cooksd_threshold;
};
using PhantomRowRecord = DiagnosticInputs;

// The current panel sequence (made zeroed on first use by plot_begin_panel).
struct PanelLayout {
  int32_t panel_number;     // 1-based number of the current panel
  int32_t cells_done;       // cells in the panels already emitted
  int32_t cells_per_panel;  // d
  int32_t cells_in_panel;   // cells of the current panel
  int32_t cell_total;
  int32_t panel_count;
  HostString* panel_name;
  HostString* panel_label;
  HostString* panel_template;  // the template of every panel of the sequence
};

// The prediction callback (setter 52): (builder, response index, the
// DesignState's current continuous values, its current level indices, the
// design row) -> 0 after leaving the prediction as the predicted value of
// the builder's ObsStatistics (row access 1), nonzero when it has none.
using PlotPredictFn = int32_t (*)(PlotBuilder* b, int32_t response, const double* values,
                                  const int32_t* levels, const double* row);
// A drawing procedure of handler slots 1 to 3.
using PlotDrawFn = void (*)(PlotBuilder* b);

struct PlotBuilderSetters {
  void (*set_parent)(PlotBuilder*, OutputObject*);
  void (*open_group)(PlotBuilder*, HostString* name);
  void (*open_group_labeled)(PlotBuilder*, HostString* name, HostString* label);
  void (*open_subgroup)(PlotBuilder*, OutputObject** address, HostString* name, HostString* label);
  void (*set_user_data)(PlotBuilder*, void*);
  void (*set_cell_object)(PlotBuilder*, OutputObject*, int32_t index);
  void (*set_data_object)(PlotBuilder*, OutputObject*);
  void (*set_template_root)(PlotBuilder*, HostString*);
  void (*set_template_name)(PlotBuilder*, HostString*);
  void (*set_template_path)(PlotBuilder*, HostString*);
  void (*set_graph_name)(PlotBuilder*, HostString*);  // 10
  void (*set_panel_name)(PlotBuilder*, HostString*);
  void (*set_graph_label)(PlotBuilder*, HostString*);
  void (*set_panel_label)(PlotBuilder*, HostString*);
  void (*set_graph_label2)(PlotBuilder*, HostString*);
  void (*set_graph_title)(PlotBuilder*, HostString*);
  void (*set_title_and_label)(PlotBuilder*, HostString*);
  void (*set_title_and_label2)(PlotBuilder*, HostString*);
  void (*set_legend_title)(PlotBuilder*, HostString*);
  void (*set_response_index)(PlotBuilder*, int32_t);
  void (*set_option_b)(PlotBuilder*, int32_t);  // 20
  void (*set_option_c)(PlotBuilder*, int32_t);
  void (*set_alpha)(PlotBuilder*, double);
  void (*set_pair_pointer)(PlotBuilder*, void*);
  void (*set_fraction_b_flagged)(PlotBuilder*, double);
  void (*set_pair_value)(PlotBuilder*, double);
  void (*set_design_state)(PlotBuilder*, DesignState*);
  void (*set_panel_cell)(PlotBuilder*, int32_t);
  void (*request_id_variables)(PlotBuilder*, int32_t count, int32_t* numbers);
  void (*set_smooth)(PlotBuilder*, int32_t);
  void (*set_max_group_levels)(PlotBuilder*, int32_t);  // 30
  void (*set_max_axis_levels)(PlotBuilder*, int32_t);
  void (*set_grid_intervals)(PlotBuilder*, int32_t);
  void (*set_flag_a)(PlotBuilder*);
  void (*set_option_a)(PlotBuilder*, int32_t);
  void (*set_fraction_a)(PlotBuilder*, double);
  void (*set_fraction_b)(PlotBuilder*, double);
  void (*set_flag_e)(PlotBuilder*);
  void (*set_no_inset)(PlotBuilder*);
  void (*set_box_flag)(PlotBuilder*);
  void (*set_flag_b)(PlotBuilder*, uint8_t);  // 40
  void (*set_box_mode)(PlotBuilder*, int32_t);
  void (*set_contour_display)(PlotBuilder*, int32_t);
  void (*set_diag_column)(PlotBuilder*, const char* name, double* values);
  void (*set_threshold)(PlotBuilder*, const char* name, double);
  void (*set_option_n)(PlotBuilder*);
  void (*request_limits)(PlotBuilder*, int32_t type);
  void (*set_flag_d)(PlotBuilder*);
  void (*set_flag_f)(PlotBuilder*, int32_t);
  void (*set_option_o)(PlotBuilder*, const double* a, const double* b);
  void (*set_option_d)(PlotBuilder*);  // 50
  void (*set_option_e)(PlotBuilder*);
  void (*set_predict_callback)(PlotBuilder*, PlotPredictFn);
  void (*set_option_g)(PlotBuilder*);
  void (*set_option_h)(PlotBuilder*);
  void (*set_option_f)(PlotBuilder*);
  void (*set_option_i)(PlotBuilder*);
  void (*set_option_j)(PlotBuilder*, int32_t);
  int32_t (*set_unpack)(PlotBuilder*);
  void (*set_option_k)(PlotBuilder*);
  void (*set_option_l)(PlotBuilder*);  // 60
  void (*set_option_m)(PlotBuilder*);
  int32_t (*clear_unpack)(PlotBuilder*);
  void (*set_graph_name_single)(PlotBuilder*, HostString*);
  void (*set_graph_label_single)(PlotBuilder*, HostString*);
  void (*set_graph_label2_single)(PlotBuilder*, HostString*);
  void (*set_graph_title_single)(PlotBuilder*, HostString*);
  void (*set_panel_columns)(PlotBuilder*, int32_t);
  void (*set_panel_rows)(PlotBuilder*, int32_t);
  void (*set_group_flag)(PlotBuilder*);
  void (*add_panel_cell)(PlotBuilder*);  // 70
  void (*set_phantom_name)(PlotBuilder*, HostString*);
  void (*set_phantom_label)(PlotBuilder*, HostString*);
  void (*set_members)(PlotBuilder*, OutputObject** objects, int32_t count);
  void (*set_response_label)(PlotBuilder*, HostString*);
  void (*set_response_var_label)(PlotBuilder*, HostString*);
};
inline constexpr int32_t kPlotSetterSlots = 76;
static_assert(sizeof(PlotBuilderSetters) == kPlotSetterSlots * sizeof(void*));

struct PlotBuilderHandlers {
  void (*plot_emit_graph)(PlotBuilder*, HostString* template_name);
  PlotDrawFn plot_run_diagnostics;
  PlotDrawFn plot_run_fit_plots;
  PlotDrawFn plot_run_surface;
  void (*plot_begin_panel)(PlotBuilder*, int32_t cells, int32_t kind, HostString* label,
                           HostString* name);
};
static_assert(sizeof(PlotBuilderHandlers) == 5 * sizeof(void*));

struct PlotBuilderRowAccess {
  char* (*plot_row_data)(PlotBuilder*);
  ObsStatistics* (*plot_obs_statistics)(PlotBuilder*);
};
static_assert(sizeof(PlotBuilderRowAccess) == 2 * sizeof(void*));

// The slot of every setter, under each name it is known by.
namespace plot_setter_slot {
inline constexpr int32_t set_parent = 0, plot_set_output = 0;
inline constexpr int32_t open_group = 1;
inline constexpr int32_t open_group_labeled = 2, plot_open_group = 2;
inline constexpr int32_t open_subgroup = 3, plot_open_group_out = 3;
inline constexpr int32_t set_user_data = 4;
inline constexpr int32_t set_cell_object = 5, plot_set_phantom = 5;
inline constexpr int32_t set_data_object = 6, plot_set_data_set = 6;
inline constexpr int32_t set_template_root = 7;
inline constexpr int32_t set_template_name = 8, plot_set_template = 8;
inline constexpr int32_t set_template_path = 9;
inline constexpr int32_t set_graph_name = 10, plot_set_name = 10;
inline constexpr int32_t set_panel_name = 11;
inline constexpr int32_t set_graph_label = 12, plot_set_label = 12;
inline constexpr int32_t set_panel_label = 13, plot_set_panel_label = 13;
inline constexpr int32_t set_graph_label2 = 14, plot_set_label2 = 14;
inline constexpr int32_t set_graph_title = 15, plot_set_title = 15;
inline constexpr int32_t set_title_and_label = 16;
inline constexpr int32_t set_title_and_label2 = 17, plot_set_label2_title = 17;
inline constexpr int32_t set_legend_title = 18;
inline constexpr int32_t set_response_index = 19;
inline constexpr int32_t set_option_b = 20, set_option_c = 21;
inline constexpr int32_t set_alpha = 22;
inline constexpr int32_t set_pair_pointer = 23;
inline constexpr int32_t set_fraction_b_flagged = 24;
inline constexpr int32_t set_pair_value = 25;
inline constexpr int32_t set_design_state = 26;
inline constexpr int32_t set_panel_cell = 27;
inline constexpr int32_t request_id_variables = 28, plot_set_id_vars = 28;
inline constexpr int32_t set_smooth = 29;
inline constexpr int32_t set_max_group_levels = 30, set_max_axis_levels = 31;
inline constexpr int32_t set_grid_intervals = 32, plot_set_grid_points = 32;
inline constexpr int32_t set_flag_a = 33;
inline constexpr int32_t set_option_a = 34, plot_set_last_panel = 34;
inline constexpr int32_t set_fraction_a = 35, set_fraction_b = 36;
inline constexpr int32_t set_flag_e = 37, set_no_inset = 38, set_box_flag = 39;
inline constexpr int32_t set_flag_b = 40, set_box_mode = 41, set_contour_display = 42;
inline constexpr int32_t set_diag_column = 43, plot_bind_row = 43;
inline constexpr int32_t set_threshold = 44, plot_set_threshold = 44;
inline constexpr int32_t set_option_n = 45, request_limits = 46, set_flag_d = 47;
inline constexpr int32_t set_flag_f = 48, set_option_o = 49, set_option_d = 50;
inline constexpr int32_t set_option_e = 51, set_predict_callback = 52;
inline constexpr int32_t set_option_g = 53, set_option_h = 54, set_option_f = 55;
inline constexpr int32_t set_option_i = 56, set_option_j = 57;
inline constexpr int32_t set_unpack = 58, set_option_k = 59, set_option_l = 60;
inline constexpr int32_t set_option_m = 61, clear_unpack = 62;
inline constexpr int32_t set_graph_name_single = 63;
inline constexpr int32_t set_graph_label_single = 64, plot_cell_label = 64;
inline constexpr int32_t set_graph_label2_single = 65, plot_cell_label2 = 65;
inline constexpr int32_t set_graph_title_single = 66, plot_cell_title = 66;
inline constexpr int32_t set_panel_columns = 67, set_panel_rows = 68;
inline constexpr int32_t set_group_flag = 69;
inline constexpr int32_t add_panel_cell = 70, plot_panel_cell_done = 70;
inline constexpr int32_t set_phantom_name = 71, set_phantom_label = 72;
inline constexpr int32_t set_members = 73;
inline constexpr int32_t set_response_label = 74, set_response_var_label = 75;
}  // namespace plot_setter_slot

// The slots of the row accessors, under each name.
namespace plot_row_slot {
inline constexpr int32_t plot_row_data = 0, plot_id_buffer = 0;
inline constexpr int32_t plot_obs_statistics = 1, plot_obs_stats = 1;
}  // namespace plot_row_slot

struct PlotBuilder {
  HostPool* pool;
  OutputObject* data_object;       // the data of the next graph in form B; slot 6
  OutputObject* group;             // the open output group; slots 1 and 2
  OutputObject* panel_group;       // the group of the current panel sequence
  OutputObject* parent;            // where groups and graphs are made; slot 0
  void* user_data;                 // slot 4
  OutputAttribute* num_dynamics;   // dynamics of every graph of the builder
  OutputAttribute* dynamics;       // dynamics of the next graph
  OutputObject** cell_objects;     // data of each cell of the next graph; slot 5
  OutputObject** members;          // members of a composite graph (form A); slot 73
  HostString* template_root;       // slot 7
  HostString* template_path;       // slots 8 and 9
  HostString* graph_name;          // slots 10 and 63
  HostString* graph_label;         // slots 12, 16 and 64
  HostString* graph_label2;        // slots 14, 17 and 65
  HostString* graph_title;         // slots 15, 16, 17 and 66
  HostString* legend_title;        // slot 18
  HostString* phantom_name;        // slot 71
  HostString* phantom_label;       // slot 72
  HostString* response_label;      // slot 74
  HostString* response_var_label;  // slot 75
  HostString* group_dynamic;       // attribute 4662 of a grouped box plot
  int32_t cell_object_count;
  int32_t cell_object_capacity;
  int32_t member_count;
  int32_t num_dynamics_count;
  int32_t dynamics_count;
  int32_t panel_columns;  // slot 67 and plot_begin_panel
  int32_t panel_rows;     // slot 68 and plot_begin_panel
  int32_t id_count;
  int32_t max_group_levels;  // slot 30
  int32_t max_axis_levels;   // slot 31
  int32_t grid_intervals;    // slot 32
  int32_t group_flag;        // slot 69
  int32_t panel_cell;        // 1-based position of the next cell in the panel; slot 27
  int32_t requested_plot_type;
  int32_t response_index;        // slot 19
  int32_t smooth;                // slot 29
  int32_t contour_display;       // slot 42
  int32_t box_mode;              // slot 41; attribute 4661 of form C
  int32_t option_a;              // slot 34
  int32_t option_b;              // slot 20
  int32_t option_c;              // slot 21
  int32_t option_d;              // slot 50
  int32_t option_e;              // slot 51
  int32_t option_f;              // slot 55
  int32_t option_g;              // slot 53
  int32_t option_h;              // slot 54
  int32_t option_i;              // slot 56
  int32_t option_j;              // slot 57
  int32_t unpack;                // slots 58 and 62
  int32_t option_k;              // slots 58, 59 and 62
  int32_t option_l;              // slots 58, 60 and 62
  int32_t option_m;              // slot 61
  int32_t option_n;              // slot 45
  int32_t option_o;              // slot 49
  uint8_t flag_a;                // slot 33
  uint8_t box_flag;              // slot 39
  uint8_t flag_b;                // slot 40
  uint8_t flag_c;                // slot 24
  uint8_t flag_d;                // slot 47
  uint8_t clm;                   // slot 46 type 1
  uint8_t cli;                   // slot 46 type 2
  uint8_t flag_e;                // slot 37
  uint8_t flag_f;                // slot 48
  uint8_t grouped_box;           // the next graph is a grouped box plot (form C)
  uint8_t no_inset;              // slot 38
  int32_t* id_var_numbers;       // slot 28
  double alpha;                  // slot 22
  double fraction_b;             // slots 36 and 24
  double fraction_a;             // slot 35
  const double* option_value_a;  // slot 49
  const double* option_value_b;  // slot 49
  PanelLayout* panel;
  void* pair_record;          // a pointer followed by a double; slots 23 and 25
  DesignState* design_state;  // slot 26
  ObsStatistics* obs_stats;   // made on first use (row access 1)
  PlotBuilderSetters* setters;
  PlotBuilderRowAccess* row_access;
  PlotBuilderHandlers* handlers;
  void* diag_options;  // options of the fit-diagnostics plots
  FitPlotDesign* design;
  DiagnosticInputs* diag_inputs;   // made on first use by slots 28, 43 and 44
  PlotPredictFn predict_callback;  // slot 52
  uint8_t given_fit;               // written by the observation statistics pass of the diagnostics
};

// The record of slots 23 and 25.
struct PlotPairRecord {
  void* pointer;
  double value;
};

// The template root of the graphs of a procedure: "<path prefix>.<procedure
// name>" of its caller record (the parts empty without one).
HostString* plot_template_root(const CallerInfo* caller);

// Makes a builder with its own pool under the current task's pool, its three
// tables filled, the template root `name`, group and axis level limits 10 and
// 25 and both fractions 0.8. NULL when the pool cannot be made.
PlotBuilder* plot_builder_create(HostString* name);
// Ends the open group, then destroys the builder's pool and all it made.
void plot_builder_destroy(PlotBuilder* b);
// Ends the group at the address, when there is one, and clears the address.
void plot_group_close(PlotBuilder* b, OutputObject** address);

// The drawing procedures that plot_builder_create installs in handler slots
// 1 to 3 (the fit diagnostics, the fit plots and the surface plot). They
// live above the effect plots, so the module shell binds them.
void plot_builder_bind_drawing(PlotDrawFn diagnostics, PlotDrawFn fit_plots, PlotDrawFn surface);

// The entry of a setter slot (0 to 75) or of a row-access slot (0 or 1), as a
// caller holding only the table finds it; null for a slot out of range.
void* plot_setter_entry(const PlotBuilderSetters* table, int32_t slot);
void* plot_row_entry(const PlotBuilderRowAccess* table, int32_t slot);

// --- the dynamics lists, graph emission and panels (plot_dynamics.cpp,
// panel_layout.cpp) ---

// Appends (name; value) to the string dynamics list of the next graph.
void plot_dyn_add_object(PlotBuilder* b, HostString* name, HostString* value);
void plot_dyn_add_number(PlotBuilder* b, HostString* name, double value);
// Empties the string dynamics list and frees its array.
void plot_dyn_clear(PlotBuilder* b);

// Copies the current observation's ID variable values into the builder's ID
// buffer (row-access slot 0), each raised to a multiple of 8 bytes: a
// numeric value as its double, a character one formatted to that width; a
// variable the data set cannot describe takes no space.
void plot_fetch_id_values(PlotBuilder* b);
// Sets the ID buffer to no observation: missing numbers, blank texts.
void plot_clear_id_values(PlotBuilder* b);
// Appends (name; value) to the numeric dynamics list, kept for every graph.
void plot_numdyn_add(PlotBuilder* b, HostString* name, double value);
// The same with a text value.
void plot_numdyn_add_object(PlotBuilder* b, HostString* name, HostString* value);
// Empties the numeric dynamics list and frees its array (when not empty).
void plot_numdyn_clear(PlotBuilder* b);

// Emits the next graph on the builder's parent: form C (method 4660) for a
// grouped box plot, else method 2826 with the members (form A), the data
// object (form B) or the cell objects (form D). With a template name the
// template path is the template root and that name joined by a point.
void plot_emit_graph(PlotBuilder* b, HostString* template_name);
// Lays out a sequence of panels for `cells` cells of layout kind `kind` and,
// with a name, opens its output group.
void plot_begin_panel(PlotBuilder* b, int32_t cells, int32_t kind, HostString* label,
                      HostString* name);
// Records that the next cell of the panel sequence is drawn and emits the
// panel when it is complete. Does nothing before any plot_begin_panel.
void add_panel_cell(PlotBuilder* b);
