/*
 * Creates the plot builder, fills its function tables and tears it down again. plot_builder_create
 * puts the builder and its records in one pool, and plot_builder_destroy releases them together.
 * Between the two, callers configure the builder through the setter table, whose entries mostly
 * store fields for the drawing and panel code to read. Order matters: bind the drawing procedures
 * before creating a builder, set the template root before the template name, and set the design
 * state before requesting ID variables. ID values pass through one row buffer, sized by
 * request_id_variables and refilled for each observation.
 */
#include "effectplot/plot_builder.h"

#include <cstring>

#include "design/design_records.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/not_available.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/binding.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/missing.h"
#include "host/services.h"

// Every setter sits at its slot.
#define PLOT_SETTER_AT(field)                                                                   \
  static_assert(offsetof(PlotBuilderSetters, field) == plot_setter_slot::field * sizeof(void*), \
                "setter " #field " is not at its slot")
// plot_setter_entry finds a setter by slot number times pointer size, so a field that moved would
// hand its caller a different function. These checks turn such a move into a build error. A new
// setter needs its slot constant, its field, a line here and its entry in kSetters.
PLOT_SETTER_AT(set_parent);
PLOT_SETTER_AT(open_group);
PLOT_SETTER_AT(open_group_labeled);
PLOT_SETTER_AT(open_subgroup);
PLOT_SETTER_AT(set_user_data);
PLOT_SETTER_AT(set_cell_object);
PLOT_SETTER_AT(set_data_object);
PLOT_SETTER_AT(set_template_root);
PLOT_SETTER_AT(set_template_name);
PLOT_SETTER_AT(set_template_path);
PLOT_SETTER_AT(set_graph_name);
PLOT_SETTER_AT(set_panel_name);
PLOT_SETTER_AT(set_graph_label);
PLOT_SETTER_AT(set_panel_label);
PLOT_SETTER_AT(set_graph_label2);
PLOT_SETTER_AT(set_graph_title);
PLOT_SETTER_AT(set_title_and_label);
PLOT_SETTER_AT(set_title_and_label2);
PLOT_SETTER_AT(set_legend_title);
PLOT_SETTER_AT(set_response_index);
PLOT_SETTER_AT(set_option_b);
PLOT_SETTER_AT(set_option_c);
PLOT_SETTER_AT(set_alpha);
PLOT_SETTER_AT(set_pair_pointer);
PLOT_SETTER_AT(set_fraction_b_flagged);
PLOT_SETTER_AT(set_pair_value);
PLOT_SETTER_AT(set_design_state);
PLOT_SETTER_AT(set_panel_cell);
PLOT_SETTER_AT(request_id_variables);
PLOT_SETTER_AT(set_smooth);
PLOT_SETTER_AT(set_max_group_levels);
PLOT_SETTER_AT(set_max_axis_levels);
PLOT_SETTER_AT(set_grid_intervals);
PLOT_SETTER_AT(set_flag_a);
PLOT_SETTER_AT(set_option_a);
PLOT_SETTER_AT(set_fraction_a);
PLOT_SETTER_AT(set_fraction_b);
PLOT_SETTER_AT(set_flag_e);
PLOT_SETTER_AT(set_no_inset);
PLOT_SETTER_AT(set_box_flag);
PLOT_SETTER_AT(set_flag_b);
PLOT_SETTER_AT(set_box_mode);
PLOT_SETTER_AT(set_contour_display);
PLOT_SETTER_AT(set_diag_column);
PLOT_SETTER_AT(set_threshold);
PLOT_SETTER_AT(set_option_n);
PLOT_SETTER_AT(request_limits);
PLOT_SETTER_AT(set_flag_d);
PLOT_SETTER_AT(set_flag_f);
PLOT_SETTER_AT(set_option_o);
PLOT_SETTER_AT(set_option_d);
PLOT_SETTER_AT(set_option_e);
PLOT_SETTER_AT(set_predict_callback);
PLOT_SETTER_AT(set_option_g);
PLOT_SETTER_AT(set_option_h);
PLOT_SETTER_AT(set_option_f);
PLOT_SETTER_AT(set_option_i);
PLOT_SETTER_AT(set_option_j);
PLOT_SETTER_AT(set_unpack);
PLOT_SETTER_AT(set_option_k);
PLOT_SETTER_AT(set_option_l);
PLOT_SETTER_AT(set_option_m);
PLOT_SETTER_AT(clear_unpack);
PLOT_SETTER_AT(set_graph_name_single);
PLOT_SETTER_AT(set_graph_label_single);
PLOT_SETTER_AT(set_graph_label2_single);
PLOT_SETTER_AT(set_graph_title_single);
PLOT_SETTER_AT(set_panel_columns);
PLOT_SETTER_AT(set_panel_rows);
PLOT_SETTER_AT(set_group_flag);
PLOT_SETTER_AT(add_panel_cell);
PLOT_SETTER_AT(set_phantom_name);
PLOT_SETTER_AT(set_phantom_label);
PLOT_SETTER_AT(set_members);
PLOT_SETTER_AT(set_response_label);
PLOT_SETTER_AT(set_response_var_label);
#undef PLOT_SETTER_AT
// The row table is read by slot number too, in plot_row_entry. Checking the second of its two
// entries also pins the first, since both are pointers.
static_assert(offsetof(PlotBuilderRowAccess, plot_obs_statistics) ==
              plot_row_slot::plot_obs_statistics * sizeof(void*));

namespace {

constexpr int32_t kBuilderPoolFlags = 6;
constexpr int32_t kBuilderPoolBlock = 1024;
constexpr int32_t kIdRequestCode = 70;
// Room for the first three cell objects; set_cell_object replaces the array when an index of 3 or
// more arrives.
constexpr int32_t kFirstCellCapacity = 3;

// The drawing procedures of slots 1 to 3 until the module shell binds its own.
void draw_unbound_diagnostics(PlotBuilder*) { report_not_available("plot_run_diagnostics"); }
void draw_unbound_fit_plots(PlotBuilder*) { report_not_available("plot_run_fit_plots"); }
void draw_unbound_surface(PlotBuilder*) { report_not_available("plot_run_surface"); }

// These pointers are shared by the whole process and copied into a builder's handler table when it
// is created. Binding others later leaves existing builders with the procedures they already have.
PlotDrawFn g_diagnostics = &draw_unbound_diagnostics;
PlotDrawFn g_fit_plots = &draw_unbound_fit_plots;
PlotDrawFn g_surface = &draw_unbound_surface;

// A zeroed block of the builder's pool; a pool without room takes the
// out-of-memory path, which ends the step.
void* builder_alloc(PlotBuilder* b, int64_t size) {
  // Callers rely on the block being zeroed: fresh records start with null pointers, cleared flags
  // and zero counts without further code.
  void* block = pool_alloc(b->pool, size, kAllocZeroedShort);
  if (block == nullptr) engine_out_of_memory_without_context();
  return block;
}

// No constructor runs here and no destructor runs when the pool goes, so T must be a plain record
// for which all zero bytes are a valid start.
template <class T>
T* builder_record(PlotBuilder* b) {
  return static_cast<T*>(builder_alloc(b, static_cast<int64_t>(sizeof(T))));
}

// Creates the record on first need. Thresholds, diagnostic columns and ID variables share it, so
// their setters may come in any order and none wipes what another stored.
DiagnosticInputs* diag_inputs_of(PlotBuilder* b) {
  if (b->diag_inputs == nullptr) b->diag_inputs = builder_record<DiagnosticInputs>(b);
  return b->diag_inputs;
}

// Also created on first need, so the pair's pointer and value can be set in either order; the one
// not yet set reads as null or 0.
PlotPairRecord* pair_record_of(PlotBuilder* b) {
  if (b->pair_record == nullptr) b->pair_record = builder_record<PlotPairRecord>(b);
  return static_cast<PlotPairRecord*>(b->pair_record);
}

// Ends a group through its class's end entry; the pointer is cleared whatever
// the status.
void end_group(OutputObject** group) {
  const int32_t status = object_end(*group);
  // Only a negative status counts as a failure; zero and positive ones pass.
  if (status < 0) status_check_or_abort(status);
  *group = nullptr;
}

// Method 300 on the parent: a group with the name and, when with_label, the
// label. Returns what the host stored.
OutputObject* open_output_group(PlotBuilder* b, HostString* name, HostString* label,
                                bool with_label) {
  // Sized for the longest call: child, name, label and option. Without the label three entries are
  // used, and n carries the actual count to the host.
  OutputAttribute a[4];
  int64_t n = 0;
  // The child entry must stay first, because the new group is read back from a[0] after the call.
  a[n++] = outattr::object(kKeyChild, nullptr);
  a[n++] = outattr::string(kKeyName, name);
  // Without with_label the attribute is left out altogether; with it, even a null label is passed
  // on.
  if (with_label) a[n++] = outattr::string(kKeyLabel, label);
  a[n++] = outattr::pair(kKeyGroupOption, 0, 0);
  const int32_t status = object_call_method(b->parent, nullptr, kMethodOpenGroup, n, a);
  if (status < 0) status_check_or_abort(status);
  return static_cast<OutputObject*>(outattr::pointer_value(a[0]));
}

// The single-graph setters act when every cell is drawn by itself or the
// panel sequence has one cell.
bool single_graph(const PlotBuilder* b) {
  // Before plot_begin_panel has made the panel record there is no cell count to test, so with
  // unpack off the single-graph setters do nothing.
  return b->unpack != 0 || (b->panel != nullptr && b->panel->cell_total == 1);
}

// Whether `name` equals `want` over its first `length` characters.
bool name_is(const char* name, const char* want, size_t length) {
  // This is a case-sensitive prefix test: with want "x" and length 1, both "x" and "x2" match,
  // while "X" does not. A null name matches nothing.
  return name != nullptr && std::strncmp(name, want, length) == 0;
}

// --- setters ---------------------------------------------------------------------

void set_parent(PlotBuilder* b, OutputObject* o) { b->parent = o; }
void open_group(PlotBuilder* b, HostString* name) {
  b->group = open_output_group(b, name, nullptr, false);
}
void open_group_labeled(PlotBuilder* b, HostString* name, HostString* label) {
  b->group = open_output_group(b, name, label, true);
}
// The caller chooses where the group pointer is kept. plot_begin_panel passes the address of
// panel_group, which add_panel_cell later hands to plot_group_close.
void open_subgroup(PlotBuilder* b, OutputObject** address, HostString* name, HostString* label) {
  OutputObject* g = open_output_group(b, name, label, true);
  if (address != nullptr) *address = g;
}
void set_user_data(PlotBuilder* b, void* v) { b->user_data = v; }

void set_cell_object(PlotBuilder* b, OutputObject* object, int32_t index) {
  if (index < 0) return;  // no cell before the first
  if (index >= b->cell_object_capacity) {
    // Grows to exactly index + 1 entries. With capacity 3, index 5 gives a block of six: entries 0
    // to 2 are copied, 3 and 4 stay null from the zeroed block, and 5 is stored below.
    auto* grown = static_cast<OutputObject**>(
        builder_alloc(b, static_cast<int64_t>(index + 1) * static_cast<int64_t>(sizeof(void*))));
    if (b->cell_objects != nullptr) {
      // Copies by capacity and not by count, because storing index 0 lowers the count while later
      // entries are still in the array.
      std::memcpy(grown, b->cell_objects,
                  static_cast<size_t>(b->cell_object_capacity) * sizeof(void*));
      pool_free(b->pool, b->cell_objects);
    }
    b->cell_objects = grown;
    b->cell_object_capacity = index + 1;
  }
  b->cell_objects[index] = object;
  // Index 0 starts a new list, so the count drops to 1 whatever it was. Other indexes can only
  // raise it: with a count of 5, index 2 leaves 5 and index 5 makes it 6.
  b->cell_object_count =
      index == 0 ? 1 : (b->cell_object_count > index + 1 ? b->cell_object_count : index + 1);
}

void set_data_object(PlotBuilder* b, OutputObject* o) { b->data_object = o; }
void set_template_root(PlotBuilder* b, HostString* s) { b->template_root = s; }
// The path is composed once, from the root as it stands now. Changing the root afterwards does not
// alter a path already built.
void set_template_name(PlotBuilder* b, HostString* name) {
  if (b->template_root == nullptr) wqLogPrintf("Set ZLEV_SET_PRODUCTPROC First");
  b->template_path = wqStringFormat("%k.%k", -1, b->template_root, name);
}
void set_template_path(PlotBuilder* b, HostString* s) { b->template_path = s; }
void set_graph_name(PlotBuilder* b, HostString* s) { b->graph_name = s; }
// Has no effect until plot_begin_panel has created the panel record. add_panel_cell uses this name
// as the graph name when a sequence of several cells is drawn as panels.
void set_panel_name(PlotBuilder* b, HostString* s) {
  if (b->panel != nullptr) b->panel->panel_name = s;
}
void set_graph_label(PlotBuilder* b, HostString* s) { b->graph_label = s; }
void set_panel_label(PlotBuilder* b, HostString* s) {
  if (b->panel != nullptr) b->panel->panel_label = s;
}
void set_graph_label2(PlotBuilder* b, HostString* s) { b->graph_label2 = s; }
void set_graph_title(PlotBuilder* b, HostString* s) { b->graph_title = s; }
void set_title_and_label(PlotBuilder* b, HostString* s) { b->graph_title = b->graph_label = s; }
void set_title_and_label2(PlotBuilder* b, HostString* s) { b->graph_title = b->graph_label2 = s; }
void set_legend_title(PlotBuilder* b, HostString* s) {
  // Kept in the builder as well as added at once, because add_panel_cell adds the title again from
  // this field for each completed panel.
  b->legend_title = s;
  plot_dyn_add_object(b, wqStringFromText("_LEGENDTITLE", 12), s);
}
void set_response_index(PlotBuilder* b, int32_t v) { b->response_index = v; }
void set_option_b(PlotBuilder* b, int32_t v) { b->option_b = v; }
void set_option_c(PlotBuilder* b, int32_t v) { b->option_c = v; }
void set_alpha(PlotBuilder* b, double v) {
  b->alpha = v;
  plot_numdyn_add(b, wqStringFromText("_ALPHA", 6), v);
}
void set_pair_pointer(PlotBuilder* b, void* p) { pair_record_of(b)->pointer = p; }
// Stores the same fraction as set_fraction_b but also raises flag_c, which tells a value given
// this way from the default set at creation.
void set_fraction_b_flagged(PlotBuilder* b, double v) {
  b->flag_c = 1;
  b->fraction_b = v;
}
void set_pair_value(PlotBuilder* b, double v) { pair_record_of(b)->value = v; }
void set_design_state(PlotBuilder* b, DesignState* s) { b->design_state = s; }
// Moves the counter that add_panel_cell works with: it numbers the next _MAKEPLOT dynamic and is
// compared with cells_in_panel for equality. The counter only steps upward within a panel, so a
// value above cells_in_panel would never complete it.
void set_panel_cell(PlotBuilder* b, int32_t v) { b->panel_cell = v; }

void request_id_variables(PlotBuilder* b, int32_t count, int32_t* numbers) {
  // The array is kept by pointer and read again for each observation, so the caller must keep it
  // alive and unchanged while ID values are fetched.
  b->id_var_numbers = numbers;
  HostDataSet* ds = b->design_state != nullptr && b->design_state->source != nullptr
                        ? b->design_state->source->data_set
                        : nullptr;
  if (ds == nullptr || count < 1) {
    b->id_count = 0;
    return;
  }
  b->id_count = count;
  // A nonzero result means the request failed. Setting the count back to 0 makes walk_id_values
  // return at once, so plotting goes on without ID values.
  if (wqVarsRequest(ds, kIdRequestCode, numbers, count) != 0) {
    b->id_count = 0;
    return;
  }
  // The record may be left from an earlier request, so the two fields for the first variable are
  // reset here and not assumed to be zero.
  DiagnosticInputs* in = diag_inputs_of(b);
  in->first_width = 0;  // stays 0 when the first variable is not found
  in->first_type = 0;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    VariableDescriptor d{};
    if (wqVarDescribe(ds, numbers[i], &d) != 0) continue;
    // Raises the length to a multiple of 8. Lengths 8, 3 and 12 give widths 8, 8 and 16, so the
    // row takes 32 bytes. walk_id_values repeats this formula, and the two must stay the same or
    // values would land at the wrong offsets or past the end.
    const int32_t width = (d.length + 7) / 8 * 8;
    total += width;
    if (i == 0) {
      in->first_width = width;
      in->first_type = d.type;
    }
  }
  // If no variable could be described there is no buffer, and the null pointer makes
  // walk_id_values do nothing.
  in->id_row = total > 0 ? static_cast<char*>(builder_alloc(b, total)) : nullptr;
}

void set_smooth(PlotBuilder* b, int32_t v) { b->smooth = v; }
void set_max_group_levels(PlotBuilder* b, int32_t v) { b->max_group_levels = v; }
void set_max_axis_levels(PlotBuilder* b, int32_t v) { b->max_axis_levels = v; }
void set_grid_intervals(PlotBuilder* b, int32_t v) { b->grid_intervals = v; }
void set_flag_a(PlotBuilder* b) { b->flag_a = 1; }
void set_option_a(PlotBuilder* b, int32_t v) { b->option_a = v; }
void set_fraction_a(PlotBuilder* b, double v) { b->fraction_a = v; }
void set_fraction_b(PlotBuilder* b, double v) { b->fraction_b = v; }
void set_flag_e(PlotBuilder* b) { b->flag_e = 1; }
void set_no_inset(PlotBuilder* b) { b->no_inset = 1; }
void set_box_flag(PlotBuilder* b) { b->box_flag = 1; }
void set_flag_b(PlotBuilder* b, uint8_t v) { b->flag_b = v; }
void set_box_mode(PlotBuilder* b, int32_t v) { b->box_mode = v; }
void set_contour_display(PlotBuilder* b, int32_t v) { b->contour_display = v; }

// Keeps the caller's array by pointer, without a copy or a length. A name that matches neither
// column is ignored.
void set_diag_column(PlotBuilder* b, const char* name, double* values) {
  DiagnosticInputs* in = diag_inputs_of(b);
  if (name_is(name, "x", 1)) {
    in->x_values = values;
  } else if (name_is(name, "obsnum", 6)) {
    in->obsnum_values = values;
  }
}

// Names are matched by prefix and case, as in name_is; an unknown name changes no threshold.
void set_threshold(PlotBuilder* b, const char* name, double v) {
  DiagnosticInputs* in = diag_inputs_of(b);
  if (name_is(name, "CooksDCutoff", 12)) {
    in->cooksd_threshold = v;
  } else if (name_is(name, "LeverageCutoff", 14)) {
    in->leverage_threshold = v;
  } else if (name_is(name, "RstudentCutoff", 14)) {
    in->rstudent_threshold = v;
  }
}

void set_option_n(PlotBuilder* b) { b->option_n = 1; }
// The two requests add up: calling with 1 and then with 2 leaves both flags set. Other types are
// ignored, and neither flag is cleared here.
void request_limits(PlotBuilder* b, int32_t type) {
  if (type == 1) b->clm = 1;
  if (type == 2) b->cli = 1;
}
void set_flag_d(PlotBuilder* b) { b->flag_d = 1; }
// Unlike the setters that can only raise their flag, this one can also clear it; a nonzero value
// is stored as 1.
void set_flag_f(PlotBuilder* b, int32_t v) { b->flag_f = v != 0 ? 1 : 0; }
// Both arrays are kept by pointer and must outlive their use by the plots.
void set_option_o(PlotBuilder* b, const double* a, const double* c) {
  b->option_o = 1;
  b->option_value_a = a;
  b->option_value_b = c;
}
void set_option_d(PlotBuilder* b) { b->option_d = 1; }
void set_option_e(PlotBuilder* b) { b->option_e = 1; }
void set_predict_callback(PlotBuilder* b, PlotPredictFn f) { b->predict_callback = f; }
void set_option_g(PlotBuilder* b) { b->option_g = 1; }
void set_option_h(PlotBuilder* b) { b->option_h = 1; }
void set_option_f(PlotBuilder* b) { b->option_f = 1; }
void set_option_i(PlotBuilder* b) { b->option_i = 1; }
void set_option_j(PlotBuilder* b, int32_t v) { b->option_j = v; }
// Turns on options k and l along with unpack, and returns the new state. Either option can also be
// set alone without unpacking.
int32_t set_unpack(PlotBuilder* b) {
  b->unpack = b->option_k = b->option_l = 1;
  return 1;
}
void set_option_k(PlotBuilder* b) { b->option_k = 1; }
void set_option_l(PlotBuilder* b) { b->option_l = 1; }
void set_option_m(PlotBuilder* b) { b->option_m = 1; }
// Clears options k and l too, even when they were set by their own setters, so set those again
// after this call if they are still wanted.
int32_t clear_unpack(PlotBuilder* b) {
  b->unpack = b->option_k = b->option_l = 0;
  return 0;
}
void set_graph_name_single(PlotBuilder* b, HostString* s) {
  if (single_graph(b)) b->graph_name = s;
}
void set_graph_label_single(PlotBuilder* b, HostString* s) {
  if (single_graph(b)) b->graph_label = s;
}
void set_graph_label2_single(PlotBuilder* b, HostString* s) {
  if (single_graph(b)) b->graph_label2 = s;
}
void set_graph_title_single(PlotBuilder* b, HostString* s) {
  if (single_graph(b)) b->graph_title = s;
}
// plot_begin_panel overwrites columns and rows, so a different shape must be set after it. The
// shape feeds _NROWS, _NCOLS and _NAXISCOMP, but the number of cells per panel stays as chosen
// there.
void set_panel_columns(PlotBuilder* b, int32_t v) { b->panel_columns = v; }
void set_panel_rows(PlotBuilder* b, int32_t v) { b->panel_rows = v; }
void set_group_flag(PlotBuilder* b) { b->group_flag = 1; }
void set_phantom_name(PlotBuilder* b, HostString* s) { b->phantom_name = s; }
void set_phantom_label(PlotBuilder* b, HostString* s) { b->phantom_label = s; }
void set_members(PlotBuilder* b, OutputObject** objects, int32_t count) {
  b->members = objects;
  b->member_count = count;
}
void set_response_label(PlotBuilder* b, HostString* s) { b->response_label = s; }
void set_response_var_label(PlotBuilder* b, HostString* s) { b->response_var_label = s; }

// The entries are positional and must follow the field order of PlotBuilderSetters. The slot
// checks above cover the struct and not this list, and two swapped entries with the same signature
// would still compile.
constexpr PlotBuilderSetters kSetters = {
    &set_parent,
    &open_group,
    &open_group_labeled,
    &open_subgroup,
    &set_user_data,
    &set_cell_object,
    &set_data_object,
    &set_template_root,
    &set_template_name,
    &set_template_path,
    &set_graph_name,
    &set_panel_name,
    &set_graph_label,
    &set_panel_label,
    &set_graph_label2,
    &set_graph_title,
    &set_title_and_label,
    &set_title_and_label2,
    &set_legend_title,
    &set_response_index,
    &set_option_b,
    &set_option_c,
    &set_alpha,
    &set_pair_pointer,
    &set_fraction_b_flagged,
    &set_pair_value,
    &set_design_state,
    &set_panel_cell,
    &request_id_variables,
    &set_smooth,
    &set_max_group_levels,
    &set_max_axis_levels,
    &set_grid_intervals,
    &set_flag_a,
    &set_option_a,
    &set_fraction_a,
    &set_fraction_b,
    &set_flag_e,
    &set_no_inset,
    &set_box_flag,
    &set_flag_b,
    &set_box_mode,
    &set_contour_display,
    &set_diag_column,
    &set_threshold,
    &set_option_n,
    &request_limits,
    &set_flag_d,
    &set_flag_f,
    &set_option_o,
    &set_option_d,
    &set_option_e,
    &set_predict_callback,
    &set_option_g,
    &set_option_h,
    &set_option_f,
    &set_option_i,
    &set_option_j,
    &set_unpack,
    &set_option_k,
    &set_option_l,
    &set_option_m,
    &clear_unpack,
    &set_graph_name_single,
    &set_graph_label_single,
    &set_graph_label2_single,
    &set_graph_title_single,
    &set_panel_columns,
    &set_panel_rows,
    &set_group_flag,
    &add_panel_cell,
    &set_phantom_name,
    &set_phantom_label,
    &set_members,
    &set_response_label,
    &set_response_var_label,
};

// --- row access ------------------------------------------------------------------

char* plot_row_data(PlotBuilder* b) {
  // Does not create the record: null means no ID buffer exists yet, which walk_id_values takes as
  // nothing to do.
  return b->diag_inputs != nullptr ? b->diag_inputs->id_row : nullptr;
}

ObsStatistics* plot_obs_statistics(PlotBuilder* b) {
  // One record serves the builder for its whole life, so request bits and inputs persist between
  // callers. It starts zeroed, and its results read 0 instead of "." until obs_stats_compute has
  // run.
  if (b->obs_stats == nullptr) b->obs_stats = builder_record<ObsStatistics>(b);
  return b->obs_stats;
}

// The options record of the fit-diagnostics plots: its last two doubles
// start as ".".
struct DiagnosticOptions {
  // Left at zero from the pool block. The two doubles need an explicit start, since zero bytes
  // would read as the number 0 and not as missing.
  uint8_t settings[64];
  double last[2];
};

}  // namespace

void plot_builder_bind_drawing(PlotDrawFn diagnostics, PlotDrawFn fit_plots, PlotDrawFn surface) {
  g_diagnostics = diagnostics != nullptr ? diagnostics : &draw_unbound_diagnostics;
  g_fit_plots = fit_plots != nullptr ? fit_plots : &draw_unbound_fit_plots;
  g_surface = surface != nullptr ? surface : &draw_unbound_surface;
}

HostString* plot_template_root(const CallerInfo* caller) {
  // Without a caller both parts are passed as empty text of length 0, so the record is not read
  // through a null pointer.
  return wqStringFormat("%*s.%*s", 7, caller != nullptr ? caller->path_prefix_length : 0,
                        caller != nullptr ? caller->path_prefix : "",
                        caller != nullptr ? caller->procedure_name_length : 0,
                        caller != nullptr ? caller->procedure_name : "");
}

// Returns null only when the pool itself cannot be created, so callers must check for that. The
// name becomes the template root.
PlotBuilder* plot_builder_create(HostString* name) {
  HostTask* task = host_current_task();
  HostPool* pool = nullptr;
  if (wqPoolCreate(&pool, nullptr, kBuilderPoolBlock, kBuilderPoolFlags,
                   task != nullptr ? task->task_pool : nullptr) < 0 ||
      pool == nullptr) {
    return nullptr;
  }
  // Allocated straight from the pool, because builder_alloc needs a builder whose pool field is
  // already set.
  auto* b = static_cast<PlotBuilder*>(pool_alloc(pool, sizeof(PlotBuilder), kAllocZeroedShort));
  if (b == nullptr) {
    // A pool without room for the builder is out of memory like any other
    // of its allocations: the step ends with the report, never silently
    // without its plots.
    wqPoolDestroy(pool);
    engine_out_of_memory_without_context();
  }
  // Must come before the records below, which are allocated through this field.
  b->pool = pool;
  b->handlers = builder_record<PlotBuilderHandlers>(b);
  b->setters = builder_record<PlotBuilderSetters>(b);
  b->row_access = builder_record<PlotBuilderRowAccess>(b);
  auto* options = builder_record<DiagnosticOptions>(b);
  options->last[0] = options->last[1] = missing::ordinary();
  b->diag_options = options;
  *b->setters = kSetters;
  *b->handlers = PlotBuilderHandlers{&plot_emit_graph, g_diagnostics, g_fit_plots, g_surface,
                                     &plot_begin_panel};
  *b->row_access = PlotBuilderRowAccess{&plot_row_data, &plot_obs_statistics};
  // Capacity and array are set together, since set_cell_object trusts the capacity when it decides
  // whether an index fits.
  b->cell_object_capacity = kFirstCellCapacity;
  b->cell_objects = static_cast<OutputObject**>(
      builder_alloc(b, kFirstCellCapacity * static_cast<int64_t>(sizeof(void*))));

  // The defaults go through the table, so it has to be filled by now. Fraction b uses the plain
  // setter, which leaves flag_c at 0.
  b->setters->set_template_root(b, name);
  b->setters->set_max_group_levels(b, 10);
  b->setters->set_max_axis_levels(b, 25);
  b->setters->set_fraction_a(b, 0.8);
  b->setters->set_fraction_b(b, 0.8);
  return b;
}

void plot_builder_destroy(PlotBuilder* b) {
  if (b == nullptr) return;
  // The group must end first: its pointer is stored in the builder, which lies in the pool
  // destroyed next. After that the builder, its tables, records and buffers are all invalid.
  if (b->group != nullptr) end_group(&b->group);
  wqPoolDestroy(b->pool);
}

// Closing twice is harmless: end_group sets the caller's pointer to null, and a null pointer or
// address is skipped.
void plot_group_close(PlotBuilder*, OutputObject** address) {
  if (address != nullptr && *address != nullptr) end_group(address);
}

void* plot_setter_entry(const PlotBuilderSetters* table, int32_t slot) {
  if (table == nullptr || slot < 0 || slot >= kPlotSetterSlots) return nullptr;
  void* entry;
  // Copies the pointer's bytes because the table holds function pointers of different types, and
  // one plain read could not serve them all. The caller must cast the result to the signature of
  // that slot.
  std::memcpy(&entry, reinterpret_cast<const char*>(table) + slot * sizeof(void*), sizeof entry);
  return entry;
}

void* plot_row_entry(const PlotBuilderRowAccess* table, int32_t slot) {
  // The bound is the last slot of the two-entry row table and must grow with it.
  if (table == nullptr || slot < 0 || slot > 1) return nullptr;
  void* entry;
  std::memcpy(&entry, reinterpret_cast<const char*>(table) + slot * sizeof(void*), sizeof entry);
  return entry;
}

namespace {

// Walks the ID variables over the ID buffer, each at its length raised to a
// multiple of 8: with fetch, the current observation's values; otherwise no
// observation (a missing number, blanks).
void walk_id_values(PlotBuilder* b, bool fetch) {
  DesignState* ds = b->design_state;
  HostDataSet* input = ds != nullptr && ds->source != nullptr ? ds->source->data_set : nullptr;
  char* at = b->row_access->plot_row_data(b);
  // Covers a failed or missing request, a lost data set and a buffer that was never allocated; in
  // each case the row is left as it is.
  if (b->id_count <= 0 || b->id_var_numbers == nullptr || input == nullptr || at == nullptr) {
    return;
  }
  for (int32_t i = 0; i < b->id_count; ++i) {
    VariableDescriptor v{};
    // A variable that cannot be described takes no room, just as when the buffer was sized, so the
    // ones after it keep their offsets.
    if (wqVarDescribe(input, b->id_var_numbers[i], &v) != 0) continue;
    const int32_t width = (v.length + 7) / 8 * 8;
    if (v.type == kVarNumeric) {
      // Starts as missing, which is what is stored when there is no observation to fetch.
      double value = missing::ordinary();
      if (fetch) wqVarValueNumber(input, b->id_var_numbers[i], &value);
      std::memcpy(at, &value, sizeof value);
    } else if (fetch) {
      // Asks for the raised width and not the declared length, so a variable of length 12 gets its
      // whole slot of 16 bytes.
      wqVarValueFormatted(input, b->id_var_numbers[i], width, at);
    } else {
      std::memset(at, ' ', static_cast<size_t>(width));
    }
    at += width;
  }
}

}  // namespace

// Overwrites the one shared row buffer, so the previous observation's values must be used or
// copied before this call.
void plot_fetch_id_values(PlotBuilder* b) { walk_id_values(b, true); }

// For points that have no observation behind them: without this call the buffer would still hold
// the ID values fetched last.
void plot_clear_id_values(PlotBuilder* b) { walk_id_values(b, false); }
