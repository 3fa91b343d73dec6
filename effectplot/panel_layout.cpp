// Panels: several cells laid out as panels of up to six plots. A sequence
// begins with plot_begin_panel, which chooses rows, columns and cells per
// panel; add_panel_cell counts the cells and emits each panel when it is
// complete, with the dynamics that tell the template which plots it holds.
#include <cstring>

#include "effectplot/plot_builder.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"

namespace {

constexpr int32_t kMostPlotsPerPanel = 6;

HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}

struct Layout {
  int32_t per_panel;
  int32_t rows;
  int32_t columns;
};

// Cells per panel, rows and columns for n cells of layout kind k (kinds above
// 4 count as 6, the automatic choice).
Layout choose_layout(bool unpack, int32_t n, int32_t k) {
  const bool fixed = k >= 1 && k <= 4;
  if (unpack || n == 1 || (fixed && k == 1)) return {1, 1, 1};
  if ((fixed && k == 2) || n == 2) return {2, 1, 2};
  if (k == 3) return {3, 1, 3};
  if (k == 4) return {4, 2, 2};
  if (n % 6 == 0) return {6, 2, 3};
  if (n % 4 == 0) return {4, 2, 2};
  if (n % 6 == 4 || n % 6 == 5) return {6, 2, 3};
  if (n % 4 == 3) return {4, 2, 2};
  return {6, 2, 3};
}

}  // namespace

void plot_begin_panel(PlotBuilder* b, int32_t n, int32_t kind, HostString* label,
                      HostString* name) {
  const Layout layout = choose_layout(b->unpack != 0, n, kind);
  if (b->panel == nullptr) {
    b->panel = static_cast<PanelLayout*>(
        pool_alloc(b->pool, static_cast<int64_t>(sizeof(PanelLayout)), kAllocZeroedShort));
    if (b->panel == nullptr) engine_out_of_memory_without_context();
  }
  PanelLayout* p = b->panel;
  b->panel_columns = layout.columns;
  b->panel_rows = layout.rows;
  b->panel_cell = 1;
  p->cell_total = n;
  p->panel_number = 1;
  p->cells_done = 0;
  p->cells_per_panel = layout.per_panel;
  p->cells_in_panel = layout.per_panel < n ? layout.per_panel : n;
  p->panel_template = nullptr;
  p->panel_count = n / layout.per_panel + (n % layout.per_panel != 0 ? 1 : 0);

  const bool title_from_label =
      b->graph_title == nullptr && b->unpack == 0 && n >= 2 && label != nullptr;
  if (name != nullptr) {
    b->setters->open_subgroup(b, &b->panel_group, name, label);
    if (title_from_label) b->setters->set_graph_title(b, label);
    p->panel_name = name;
    p->panel_label = label;
  } else if (title_from_label) {
    b->setters->set_graph_title(b, label);
  }
}

void add_panel_cell(PlotBuilder* b) {
  PanelLayout* p = b->panel;
  if (p == nullptr) return;  // no panel sequence has begun
  PlotBuilderSetters* set = b->setters;
  if (p->panel_template == nullptr) p->panel_template = wqStringFormat("%k", -1, b->template_path);
  plot_dyn_add_number(b, wqStringFormat("_MAKEPLOT%d", -1, b->panel_cell), 1.0);
  if (b->panel_cell != p->cells_in_panel) {
    b->panel_cell += 1;
    return;
  }

  // The panel is complete.
  const int32_t rows = b->panel_rows;
  const int32_t columns = b->panel_columns;
  plot_dyn_add_number(b, text("_NROWS"), rows);
  plot_dyn_add_number(b, text("_NCOLS"), columns);
  if (rows * columns >= 3) plot_dyn_add_object(b, text("_SHRINKFONTS"), text("True"));
  plot_dyn_add_number(b, text("_GROUP"), b->group_flag);
  plot_dyn_add_object(b, text("_LEGENDTITLE"), b->legend_title);
  plot_dyn_add_number(
      b, text("_NAXISCOMP"),
      p->cells_in_panel < rows * columns ? 0 : p->cells_in_panel - (rows - 1) * columns);

  if (b->unpack == 0 && p->cell_total > 1) {
    HostString* g;
    bool composed = true;
    if (p->panel_count != 1) {
      g = wqStringFromMessageArgs(kMessageGroupFitPlots, kMsgFitPlotsPanelNumber, p->panel_number);
    } else if (b->group != nullptr || b->panel_group != nullptr) {
      g = wqStringFromMessage(kMessageGroupFitPlots, kMsgFitPlotsEffectPlot);
    } else {
      g = b->graph_label2 != nullptr ? b->graph_label2 : b->graph_title;
      composed = false;
    }
    plot_dyn_add_object(b, text("_PANELLABEL"), g);
    set->set_graph_label2(b, g);
    if (composed) {
      g = p->panel_label != nullptr
              ? wqStringFormat("%k: %k", -1, p->panel_label, g)
              : wqStringFormat("%k %k: %k", -1,
                               wqStringFromMessage(kMessageGroupFitPlots, kMsgFitPlotsFitPrefix),
                               b->graph_title, g);
    }
    set->set_graph_label(b, g);
    set->set_graph_name(b, p->panel_name);
  }

  plot_dyn_add_number(b, text("_NPLOTS"), p->cells_in_panel);
  for (int32_t i = p->cells_in_panel + 1; i <= kMostPlotsPerPanel; ++i) {
    plot_dyn_add_number(b, wqStringFormat("_MAKEPLOT%d", -1, i), missing::ordinary());
  }
  set->set_template_path(b, p->panel_template);
  plot_emit_graph(b, nullptr);
  plot_dyn_clear(b);

  b->panel_cell = 1;
  p->panel_number += 1;
  p->cells_done += p->cells_per_panel;
  // The last panel may be short, so the cells done can pass the total: the
  // sequence ends when they reach it.
  if (b->unpack == 0 && p->cells_done >= p->cell_total && b->panel_group != nullptr) {
    plot_group_close(b, &b->panel_group);
  }
  if (p->cells_done + p->cells_per_panel >= p->cell_total) {
    p->cells_in_panel = p->cell_total - p->cells_done;
  }
}
