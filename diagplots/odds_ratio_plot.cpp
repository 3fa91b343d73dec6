// The odds-ratio plot and the dynamics of its axes, grid, clusters and
// legend.
#include "diagplots/odds_ratio_plot.h"

#include <algorithm>
#include <cmath>

#include "diagplots/diag_support.h"
#include "host/missing.h"

namespace {

using diag::message;
using diag::text;

constexpr int32_t kMsgBarSize = 531;
constexpr int32_t kMsgNoPlot = 545;
constexpr int32_t kMsgFit = 573;
constexpr int32_t kMsgOddsRatio = 583;
constexpr int32_t kLongLegendTitle = 42;
constexpr int32_t kWideLegend = 32;

bool present(double v) { return !missing::is_missing(v) && std::isfinite(v); }

void obj(PlotBuilder* b, const char* name, HostString* value) {
  plot_dyn_add_object(b, text(name), value);
}
void obj(PlotBuilder* b, const char* name, const char* value) { obj(b, name, text(value)); }
void num(PlotBuilder* b, const char* name, double value) {
  plot_dyn_add_number(b, text(name), value);
}
void panel_obj(PlotBuilder* b, const char* name, HostString* value) {
  plot_numdyn_add_object(b, text(name), value);
}
void panel_obj(PlotBuilder* b, const char* name, const char* value) {
  panel_obj(b, name, text(value));
}
void panel_num(PlotBuilder* b, const char* name, double value) {
  plot_numdyn_add(b, text(name), value);
}

// The dynamics every graph of the call shares.
void plot_dynamics(OddsRatioPlotRequest* r, PlotBuilder* b, bool common, int32_t panels) {
  obj(b, "_ORIENT",
      r->orientation == 1   ? "VERTICAL"
      : r->orientation == 2 ? "VERTICALBLOCK"
                            : "HORIZONTAL");
  if (r->log_base == 1) obj(b, "_BASE", "E");
  if (r->log_base == 2) obj(b, "_BASE", "2");
  if (r->log_base == 10) obj(b, "_BASE", "10");
  obj(b, "_TYPE", r->log_base != 0 ? "LOG" : "LINEAR");
  b->setters->set_option_a(b, panels == 1 ? 1 : 0);
  const bool has_min = present(r->axis_min), has_max = present(r->axis_max);
  if (has_min && has_max) {
    if (r->axis_min < r->axis_max) {
      num(b, "_ORMIN", r->axis_min);
      num(b, "_ORMAX", r->axis_max);
    }
  } else if (has_min) {
    num(b, "_ORMIN", r->axis_min);
  } else if (has_max) {
    num(b, "_ORMAX", r->axis_max);
  }
  if (present(r->reference_line)) num(b, "_REFLINE", r->reference_line);
  obj(b, "_LOWER", r->lower);
  obj(b, "_ODDSRATIO", r->odds_ratio);
  obj(b, "_UPPER", r->upper);
  obj(b, "_EFFECT", r->effect);
  const struct {
    const char* name;
    HostString* value;
  } texts[] = {{"_FOOTNOTE", r->footnote},
               {"_UNIT", r->unit},
               {"_AT", r->at},
               {"_EFFECT1", r->effects[0]},
               {"_EFFECT2", r->effects[1]},
               {"_EFFECT3", r->effects[2]},
               {"_EFFECT4", r->effects[3]},
               {"_EFFECTLABEL1", r->effect_labels[0]},
               {"_EFFECTLABEL2", r->effect_labels[1]},
               {"_EFFECTLABEL3", r->effect_labels[2]},
               {"_EFFECTLABEL4", r->effect_labels[3]},
               {"_COMMONODDSRATIO", r->common_odds_ratio},
               {"_COMMONEFFECT", r->common_effect},
               {"_TITLE2", r->title2}};
  for (const auto& t : texts) {
    if (t.value != nullptr) obj(b, t.name, t.value);
  }
  if (r->title2_bold != 0) obj(b, "_TITLE2BOLD", "1");
  if (r->statistics != nullptr) obj(b, "_STATS", r->statistics);
  obj(b, "_ORLABEL", r->odds_ratio_label != nullptr ? r->odds_ratio_label : message(kMsgOddsRatio));
  if (r->strata_text != nullptr) obj(b, "_STRATATEXT", r->strata_text);
  if (r->common_text != nullptr) obj(b, "_COMMONTEXT", r->common_text);
  if (common) {
    num(b, "_MARKERSIZE", 9);
    num(b, "_COMMONMARKERSIZE", 13);
  } else if (r->footnote != nullptr && r->title2 != nullptr) {
    num(b, "_MARKERSIZE", 9);
  }
  switch (r->limit_style) {
    case 0:
      obj(b, "_SERIF", "SERIF");
      obj(b, "_CLDISPLAY", "LINE");
      break;
    case 1:
      obj(b, "_SERIF", "NONE");
      obj(b, "_CLDISPLAY", "LINE");
      break;
    case 2:
      obj(b, "_SERIF", "NONE");
      obj(b, "_CLDISPLAY", "BAR");
      num(b, "_USESIZE", 1);
      if (r->bar_size == 0) {
        wqMessageIssue(kMessageGroupFitPlots, kMsgBarSize);
        r->bar_size = -1;
      }
      if (r->bar_size > -1) {
        num(b, "_SIZE", r->bar_size);
        num(b, "_COMMONSIZE", 6 * r->bar_size);
      }
      break;
    case 3:
    case 4:
      obj(b, "_SERIF", r->limit_style == 3 ? "SERIF" : "NONE");
      obj(b, "_CLDISPLAY", "LINE");
      obj(b, "_CLIPCAP", "TRUE");
      break;
    default:
      break;
  }
  if (r->clip != 0) obj(b, "_CLIPCAP", "TRUE");
  if (r->offset_min != 0) num(b, "_OROFFMIN", 0);
  if (r->offset_max != 0) num(b, "_OROFFMAX", 0);
  if (r->effect_axis_label != nullptr) {
    obj(b, "_EFFECTAXISLABEL", r->effect_axis_label);
    obj(b, "_DISPLAYLABEL", "LABEL TICKVALUES");
  } else if (r->panel_effect_axis_labels == nullptr) {
    obj(b, "_DISPLAYLABEL", "TICKVALUES");
  }
  b->setters->set_graph_name(b, r->plot_name != nullptr ? r->plot_name : text("ORPlot"));
  if (r->grid != 0) {
    obj(b, "_GRIDPATTERN", "dot");
    obj(b, "_GRIDCOLOR", "GraphReference:ContrastColor");
  }
  if (r->display_missing != 0) num(b, "_DISPLAYMISSING", 1);
}

// _SIZE for m rows of an automatic bar size, and _COMMONSIZE with a common
// odds ratio.
void automatic_size(const OddsRatioPlotRequest* r, PlotBuilder* b, double m, bool common) {
  if (r->limit_style != 2 || r->bar_size != -1) return;
  const double size = std::min(0.75, 7 * m / 386);
  panel_num(b, "_SIZE", size);
  if (common) panel_num(b, "_COMMONSIZE", 6 * size);
}

HostString* graph_template(const OddsRatioPlotRequest* r) {
  return r->plot_name != nullptr ? wqStringFormat("Graphics.%k", -1, r->plot_name)
                                 : text("Graphics.ORPlot");
}

}  // namespace

OddsRatioPanels orplot_panels(OddsRatioPlotRequest* r, int32_t n) {
  OddsRatioPanels p{};
  if (r->strata != 0) {
    r->rows_per_panel = 1;
    p.panels = r->strata;
    p.rows_per_panel = n;
    p.first_end = n;
    p.unit = n == 1 ? 0 : 1.0 / (2.0 * n);
    return p;
  }
  const int32_t R = r->rows_per_panel;
  int32_t p0 = r->balance != 0 && R != 0 ? R : (R == 0 ? n : std::min(n, R));
  if (p0 <= 0) p0 = std::max(n, 1);
  r->rows_per_panel = p0;
  p.panels = (n + p0 - 1) / p0;
  p.rows_per_panel = r->balance != 0 && p.panels > 0 ? (n + p.panels - 1) / p.panels : p0;
  p.first_end = std::min(n, p.rows_per_panel);
  p.unit = p.first_end == 1 ? 0 : 1.0 / (2.0 * p.first_end);
  return p;
}

void plot_end_group(PlotBuilder* b) { plot_group_close(b, &b->group); }

void orplot_axis_dynamics(const OddsRatioPlotRequest* r, PlotBuilder* b, int32_t k) {
  const bool per_panel = k >= 1;
  const int32_t panel = per_panel ? k - 1 : 0;
  const bool cluster = per_panel && r->panel_cluster != nullptr ? r->panel_cluster[panel] != 0
                                                                : r->cluster_variable != nullptr;
  const char* v = !cluster || r->ticks_between != 0 ? "auto_on" : "off";
  const char* first;
  const char* second;
  if (r->grid == 0) {
    first = r->orientation == 1 || r->orientation == 2 ? "auto_on" : v;
    second = r->orientation == 2 ? "auto_off" : r->orientation == 1 ? v : "auto_on";
  } else {
    first = r->orientation == 1 || r->orientation == 2 ? "auto_off" : v;
    second = r->orientation == 2 ? "auto_on" : r->orientation == 1 ? v : "auto_off";
  }
  panel_obj(b, "_YGRIDDISPLAY", first);
  panel_obj(b, "_XGRIDDISPLAY", second);

  // The effect axis label of panel k, when per-panel labels are given.
  auto axis_label = [&] {
    if (!per_panel || r->panel_effect_axis_labels == nullptr) return;
    HostString* label = r->panel_effect_axis_labels[panel];
    if (label != nullptr) {
      panel_obj(b, "_EFFECTAXISLABEL", label);
      panel_obj(b, "_DISPLAYLABEL", "LABEL TICKVALUES");
    } else {
      panel_obj(b, "_DISPLAYLABEL", "TICKVALUES");
    }
  };
  if (!cluster) {
    panel_obj(b, "_CLUSTER", "");
    panel_num(b, "_doClusterAndCommon", 0);
    panel_num(b, "_doCluster", 0);
    panel_obj(b, "_TICKTYPE", "MIDPOINT");
    axis_label();
    return;
  }
  panel_obj(b, "_CLUSTER", r->cluster_variable);
  panel_num(b, "_CLUSTERWIDTH", r->cluster_width);
  panel_num(b, r->common_odds_ratio != nullptr ? "_doClusterAndCommon" : "_doCluster", 1);

  // Per-panel entries: panel k's with strata, else the first.
  const int32_t entry = per_panel && r->strata != 0 ? panel : 0;
  const char* location = "RIGHT";
  if (r->legend_location == 1) {
    location = "RIGHT";
  } else if (r->legend_location == 2 || r->orientation == 1 || r->orientation == 2) {
    location = "BOTTOM";
  } else {
    HostString* title = nullptr;
    int32_t width = 0;
    if (r->legend_title != nullptr) {
      title = r->legend_title;
      width = r->panel_legend_width != nullptr ? r->panel_legend_width[0] : 0;
    } else if (r->panel_legend_titles != nullptr) {
      title = r->panel_legend_titles[entry];
      width = r->panel_legend_width != nullptr ? r->panel_legend_width[entry] : 0;
    }
    if (title != nullptr && (wqStringLength(title) > kLongLegendTitle || width > kWideLegend)) {
      location = "BOTTOM";
    }
  }
  panel_obj(b, "_LEGENDLOCATION", location);
  if (r->panel_cluster != nullptr) {
    if (r->panel_legend_titles != nullptr && r->panel_legend_titles[entry] != nullptr) {
      panel_obj(b, "_LEGENDTITLE", r->panel_legend_titles[entry]);
    }
  } else if (r->legend_title != nullptr) {
    panel_obj(b, "_LEGENDTITLE", r->legend_title);
  }
  if (r->panel_cluster != nullptr) axis_label();
  if (r->ticks_between != 0) {
    panel_obj(b, "_TICKTYPE", "INBETWEEN");
    panel_obj(b, "_GRIDCOLOR", "GraphAxisLines:Color");
  } else {
    panel_obj(b, "_TICKTYPE", "MIDPOINT");
  }
}

void orplot_draw(OddsRatioPlotRequest* r) {
  if (r->odds_ratio_count == 0) return;
  const bool common = r->common_odds_ratio != nullptr;
  if (common) r->odds_ratio_count -= 1;
  const int32_t n = r->odds_ratio_count;
  const OddsRatioPanels panels = orplot_panels(r, n);

  PlotBuilder* b = plot_builder_create(r->template_root);
  if (b == nullptr) {
    wqMessageIssue(kMessageGroupFitPlots, kMsgNoPlot);
    return;
  }
  b->setters->set_parent(b, r->output);
  b->setters->set_graph_title(b, r->title);
  HostString* lab = wqStringFormat("%k %k", -1, message(kMsgFit), r->title);
  HostString* desc = r->description != nullptr ? r->description : r->title;
  plot_dynamics(r, b, common, panels.panels);

  // PENDING(odds-ratio panels): the roads that split the rows into panels
  // through views of the data and sorted copies need the host's views; every
  // request takes the one-graph road, the fallback of those roads.
  const int32_t c = 0, a = panels.panels > 1 ? n : panels.first_end;
  b->setters->set_graph_label(b, lab);
  b->setters->set_graph_label2(b, desc);
  if (r->cluster_variable == nullptr) {
    if (a - c > 1) {
      panel_num(b, "_OFFSETMIN", 1.0 / (2.0 * (a - c)));
      panel_num(b, "_OFFSETMAX", 1.0 / (2.0 * (a - c)));
    }
    automatic_size(r, b, a - c, common);
  }
  panel_num(b, "_ROWS", common ? 2 : 1);
  orplot_axis_dynamics(r, b, 0);
  panel_num(b, "_LASTPANEL", a - c == 1 ? 2 : 1);
  b->setters->set_cell_object(b, r->data != nullptr ? r->data[0] : nullptr, 0);
  b->handlers->plot_emit_graph(b, graph_template(r));

  plot_numdyn_clear(b);
  plot_dyn_clear(b);
  plot_builder_destroy(b);
}
