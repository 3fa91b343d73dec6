// The odds-ratio plot: one marker per odds ratio with its limits along an
// odds-ratio axis, drawn from a data object the caller registered, with the
// grid, cluster, legend and tick dynamics of each graph.
#pragma once

#include <cstdint>

#include "effectplot/plot_builder.h"

// What the caller asks of the odds-ratio plot; see orplot_draw.
struct OddsRatioPlotRequest {
  int32_t balance;           // spread the rows evenly over the panels
  int32_t clip;              // _CLIPCAP = "TRUE"
  int32_t display_missing;   // _DISPLAYMISSING = 1
  int32_t grid;              // grid lines
  int32_t limit_style;       // 0 to 4
  int32_t log_base;          // 0 linear; 1 (e), 2 or 10
  int32_t rows_per_panel;    // 0 all; written back with the value used
  int32_t odds_ratio_count;  // rows of the data; one less after the call with a common row
  int32_t strata;            // number of strata, one panel each
  int32_t orientation;       // 1 vertical, 2 vertical block, other horizontal
  int32_t sort_mode;         // 0 data order
  int32_t title2_bold;
  int32_t legend_location;  // 1 right, 2 bottom, 0 chosen
  int32_t* panel_cluster;   // per panel, or null
  int32_t* panel_legend_width;
  int32_t ticks_between;
  OutputObject* output;
  double axis_min, axis_max;  // missing: none
  double offset_min, offset_max;
  double bar_size;  // limit style 2: 0 refused, -1 automatic
  double reference_line;
  double cluster_width;
  HostString* template_root;
  OutputObject** data;  // its first element is the registered data of the odds ratios
  HostString* title;
  HostString* title2;
  HostString* footnote;
  HostString* description;
  HostString* effect_axis_label;
  HostString* odds_ratio_label;
  HostString* plot_name;
  HostString* group_name;
  HostString* stratum_variable;
  HostString* lower;
  HostString* upper;
  HostString* odds_ratio;
  HostString* statistics;
  HostString* effect;
  HostString* unit;
  HostString* at;
  HostString* effects[4];
  HostString* effect_labels[4];
  HostString* common_odds_ratio;  // present: the data's last row is the common odds ratio
  HostString* common_effect;
  HostString* strata_text;
  HostString* common_text;
  HostString* cluster_variable;
  HostString* legend_title;
  HostString** panel_legend_titles;
  HostString** panel_effect_axis_labels;
};

// The rows of the panels: P rows per panel, `panels` panels, the first
// panel's rows [0, a) and the offset unit K.
struct OddsRatioPanels {
  int32_t rows_per_panel;
  int32_t panels;
  int32_t first_end;
  double unit;
};
// The panel arithmetic for n odds ratios (without the common row); sets the
// request's rows per panel.
OddsRatioPanels orplot_panels(OddsRatioPlotRequest* r, int32_t n);

// Draws the odds-ratio plot of the request.
void orplot_draw(OddsRatioPlotRequest* r);
// Ends the builder's open output group.
void plot_end_group(PlotBuilder* b);
// The grid, cluster, legend and tick dynamics of graph k (0 for a single
// graph) into the builder's second dynamics list.
void orplot_axis_dynamics(const OddsRatioPlotRequest* r, PlotBuilder* b, int32_t k);
