// The diagnostics panel (one graph, or its plots unpacked into the group
// "DiagnosticPlots") and the residual plots by regressor. The graphs carry no
// data of their own: their dynamics name the columns of the observation data,
// and they inherit the fit statistics of the builder's second dynamics list.
#include <initializer_list>

#include "diagplots/diag_support.h"
#include "diagplots/fit_diagnostics.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"

namespace {

using diag::message;
using diag::text;

// Handed to the template as _HEIGHT when the residual panel has exactly two cells and option_l is
// 0; otherwise that dynamic is not added.
constexpr double kTwoCellHeight = 360;

HostString* message_with(int32_t number, HostString* arg) {
  return wqStringFromMessageArgs(kMessageGroupFitPlots, number, arg);
}

void dyn(PlotBuilder* b, const char* name, HostString* value) {
  plot_dyn_add_object(b, text(name), value);
}
void dyn(PlotBuilder* b, const char* name, const char* value) { dyn(b, name, text(value)); }

// One graph of the unpacked diagnostics.
struct DiagnosticGraph {
  const char* name;
  int32_t title;  // secondary label and title together, unless split
  int32_t label;  // with the Y name
  const char* graph_template;
  bool title_with_y;  // the title message takes the Y name
};

// Four kinds of graph are told apart, tested in this order: the leverage plot by its label
// message, the histogram by its title message, graphs whose title takes the Y name by their flag,
// and the rest. Each branch sets title, secondary label and label, so no text of the graph before
// it carries over.
void emit_unpacked(PlotBuilder* b, const DiagnosticGraph& g, HostString* yname) {
  PlotBuilderSetters* set = b->setters;
  set->set_graph_name(b, text(g.name));
  // This test reads the label, not the title, and the branch ignores g.title. Another graph given
  // kMsgDiagForY as its label would come out with the leverage texts.
  if (g.label == kMsgDiagForY) {
    // Studentized residual by leverage: title and secondary label apart.
    set->set_graph_title(b, message(kMsgDiagRstudentByLeverageTitle));
    set->set_graph_label2(b, message(kMsgDiagRstudentByLeverage));
    set->set_graph_label(
        b, wqStringFromMessageArgs(kMessageGroupFitPlots, kMsgDiagForY,
                                   wqStringFormat("%k %k", -1, message(kMsgFitPlotFitPrefix),
                                                  message(kMsgDiagRstudentByLeverage)),
                                   yname));
  } else if (g.title == kMsgDiagResidualHistogram) {
    set->set_graph_title(b, message(kMsgDiagResidualHistogram));
    set->set_graph_label2(b, message(kMsgDiagResidualDistribution));
    set->set_graph_label(b, message_with(g.label, yname));
  } else if (g.title_with_y) {
    // One message serves three times: as title, as secondary label and, behind the fit prefix, as
    // the label. g.label is not read here, which is why such a graph can carry 0 there.
    HostString* t = message_with(g.title, yname);
    set->set_title_and_label2(b, t);
    set->set_graph_label(b, wqStringFormat("%k %k", -1, message(kMsgFitPlotFitPrefix), t));
  } else {
    set->set_title_and_label2(b, message(g.title));
    set->set_graph_label(b, message_with(g.label, yname));
  }
  b->handlers->plot_emit_graph(b, text(g.graph_template));
}

}  // namespace

// The dynamics are set once and shared by whichever graphs follow, so they must all be in place
// before the first graph is emitted. The observation data must have been built before this is
// called.
void diagnostics_panel(PlotBuilder* b) {
  HostString* yname = diag::y_name(b);
  HostString* ylabel = diag::y_label(b);
  // Decides two things that must agree: whether the Cook's D, RSTUDENT and leverage columns are
  // named, and whether the graphs that need them are emitted.
  const bool influence = b->option_h == 0;
  const int32_t last = b->option_j;

  // The values are column names passed as text, not numbers; the template resolves them against
  // the observation data.
  dyn(b, "Residual", "Residual");
  dyn(b, "Predicted", "Predicted");
  dyn(b, "Dependent", "_YVAR");
  // The Y name replaces the label only when option_c is set and the plots are not unpacked.
  dyn(b, "_DEPLABEL", b->option_c != 0 && b->unpack == 0 ? yname : ylabel);
  dyn(b, "_DEPNAME", yname);
  if (influence) dyn(b, "CooksD", "CooksD");
  dyn(b, "Observation", "Observation");
  dyn(b, "_OutCooksDLabel", "_OutCooksDLabel");
  dyn(b, "_OutLevLabel", "_OutLevLabel");
  dyn(b, "_RsByLevGroup", "_RsByLevGroup");
  if (last >= 1 && last <= 3) plot_dyn_add_number(b, text("_LASTPLOT"), last);
  // Points are labelled by the first ID variable when there is one, else by observation number.
  if (last == 1) dyn(b, "_DATALABEL", b->id_count > 0 ? "_ID1" : "Observation");
  if (influence) {
    dyn(b, "RStudent", "RStudent");
    dyn(b, "Leverage", "Leverage");
  }

  PlotBuilderSetters* set = b->setters;
  if (b->option_k == 0) {
    set->set_graph_name(b, text("DiagnosticsPanel"));
    set->set_title_and_label2(b, message(kMsgDiagFitDiagnostics));
    set->set_graph_label(
        b, message_with(influence ? kMsgDiagFitDiagnosticsFor : kMsgDiagFitSummaryFor, yname));
    b->handlers->plot_emit_graph(b, text("Graphics.FitSummary"));
  } else {
    OutputObject* group = nullptr;
    set->open_subgroup(b, &group, text("DiagnosticPlots"), message(kMsgDiagDiagnosticPlots));
    const DiagnosticGraph residual{"ResidualByPredicted", kMsgDiagResidualByPredicted,
                                   kMsgDiagResidualByPredictedFor, "Graphics.ResidualByPredicted",
                                   false};
    const DiagnosticGraph rstudent{"RStudentByPredicted", kMsgDiagRstudentByPredicted,
                                   kMsgDiagRstudentByPredictedFor, "Graphics.RStudentByPredicted",
                                   false};
    const DiagnosticGraph leverage{"RStudentByLeverage", kMsgDiagRstudentByLeverageTitle,
                                   kMsgDiagForY, "Graphics.RStudentByLeverage", false};
    const DiagnosticGraph qq{"QQPlot", kMsgDiagQQ, kMsgDiagQQFor, "Graphics.QQ", false};
    // The label message is 0 because the Y name goes into the title, and the label is then built
    // from that title.
    const DiagnosticGraph observed{"ObservedByPredicted", kMsgDiagObservedByPredicted, 0,
                                   "Graphics.ObservedByPredicted", true};
    const DiagnosticGraph cooks{"CooksDPlot", kMsgDiagCooksDTitle, kMsgDiagCooksDFor,
                                "Graphics.CooksD", false};
    const DiagnosticGraph histogram{"ResidualHistogram", kMsgDiagResidualHistogram,
                                    kMsgDiagDistributionFor, "Graphics.ResidualHistogram", false};
    const DiagnosticGraph spread{"RFPlot", kMsgDiagResidualFitSpread, kMsgDiagSpreadFor,
                                 "Graphics.RF", false};
    const DiagnosticGraph box{"ResidualBoxplot", kMsgDiagResidualBoxPlot,
                              kMsgDiagResidualBoxPlotFor, "Graphics.ResidualBoxplot", false};
    const DiagnosticGraph absolute{"AbsResidualByPredicted", kMsgDiagAbsResidual,
                                   kMsgDiagAbsResidualFor, "Graphics.AbsoluteResidual", false};
    // The lists give the order of output. With influence statistics eight graphs come out, and
    // last adds a ninth: the box plot for 1, the absolute residuals for 2, nothing for 3. Without
    // them six come out whatever last is, the absolute residuals among them and the box plot not.
    if (influence) {
      for (const DiagnosticGraph* g :
           {&residual, &rstudent, &leverage, &qq, &observed, &cooks, &histogram, &spread}) {
        emit_unpacked(b, *g, yname);
      }
      if (last == 1) emit_unpacked(b, box, yname);
      if (last == 2) emit_unpacked(b, absolute, yname);
    } else {
      for (const DiagnosticGraph* g : {&residual, &histogram, &qq, &spread, &observed, &absolute}) {
        emit_unpacked(b, *g, yname);
      }
    }
    plot_group_close(b, &group);
  }
  // The texts live on the builder and would reach the next graph. plot_run_surface, for one, fills
  // in its name and title only where they are null.
  set->set_graph_name(b, nullptr);
  set->set_graph_title(b, nullptr);
  set->set_graph_label(b, nullptr);
  set->set_graph_label2(b, nullptr);
  plot_dyn_clear(b);
}

// Goes over the effects twice, first to count the cells and then to fill them, because the
// template, the panel call and the texts depend on the count.
void residual_plots(PlotBuilder* b) {
  const DesignState* ds = b->design_state;
  const ModelDescription* m = ds != nullptr ? ds->model : nullptr;
  if (m == nullptr) return;
  // The same condition under which plot_run_diagnostics skips these plots. It returns before the
  // builder is changed, so there is nothing to restore.
  if (m->cont_var_count >= 3 && b->option_b == 0 && b->option_c == 0) return;
  PlotBuilderSetters* set = b->setters;
  // option_l stands in for the unpack setting while the panel is built. A return added between
  // here and the restore below would leave the builder with the wrong setting.
  const int32_t single = b->unpack;
  b->unpack = b->option_l;
  HostString* yname = diag::y_name(b);
  HostString* ylabel = diag::y_label(b);

  // A cell for each effect of continuous variables only: one variable, or
  // several when the second setting is 0.
  auto cell_of = [&](const ModelEffect& e) {
    if (e.class_count != 0 || e.cont_member_count == 0) return false;
    return e.cont_member_count == 1 || b->option_c == 0;
  };
  // Both loops use cell_of, so n equals the number of cells added later.
  int32_t n = 0;
  for (int32_t e = 0; e < m->effect_count; ++e) n += cell_of(m->effects[e]) ? 1 : 0;

  set->set_graph_name(b, text("ResidualPlots"));
  // A single cell uses the plain graph template even when unpacking was not asked for.
  set->set_template_name(
      b, text(b->option_l != 0 || n == 1 ? "Graphics.Residual" : "Graphics.ResidualPanel"));
  b->handlers->plot_begin_panel(b, n, 4, message(kMsgDiagResidualPlots), text("ResidualPlots"));
  set->set_graph_label2(b, message(kMsgDiagResidualPlots));
  set->set_panel_label(
      b, message_with(b->smooth != 0 ? kMsgDiagResidualPlotsSmoothers : kMsgDiagResidualPlotsFor,
                      yname));

  int32_t k = 0;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& eff = m->effects[e];
    dyn(b, "_DEPLABEL", ylabel);
    dyn(b, "_DEPNAME", yname);
    if (b->option_l == 0 && n == 2) plot_dyn_add_number(b, text("_HEIGHT"), kTwoCellHeight);
    // k counts every effect of continuous variables only, even one that gets no cell, so it must
    // advance before the skip. With option_c set and effects x1, x1*x2, x2, k runs 1, 2, 3 and the
    // two cells read columns _X1 and _X3.
    if (eff.class_count == 0 && eff.cont_member_count > 0) ++k;
    if (!cell_of(eff)) continue;
    const int32_t c = b->panel_cell;
    if (b->smooth != 0) {
      dyn(b, "_SMOOTH", "Residual");
      dyn(b, "_SMOOTHTITLE",
          message(b->option_l != 0 || n == 1 ? kMsgDiagSmoother : kMsgDiagSmoothers));
    }
    // Two numberings meet here: the dynamic's name carries the builder's cell number, its value
    // the effect's number k.
    plot_dyn_add_object(b, wqStringFormat("_XVAR%d", -1, c), wqStringFormat("_X%d", -1, k));
    // cell_of has ensured at least one continuous member, so index 0 exists. For a product this is
    // only its first variable.
    const VariableDescriptor* v = m->cont_vars[eff.cont_members[0]].descriptor;
    // The label is used only when it is not empty and strictly shorter than the name: "Wt"
    // replaces "Weight" (2 < 6), but a label of six characters or more gives way to the name.
    HostString* short_label =
        v != nullptr && v->label_length > 0 && v->label_length < v->name_length
            ? wqStringFormat("%*s", -1, v->label_length, v->label)
            : diag::name_of(v);
    plot_dyn_add_object(b, wqStringFormat("_SHORTXAXISLABEL%d", -1, c), short_label);
    // The cell's texts: the variable's name for one member, else the
    // effect's.
    int32_t name_length = 0;
    const char* name = nullptr;
    if (eff.cont_member_count == 1 && v != nullptr) {
      name = v->name;
      name_length = v->name_length;
    } else if (eff.name != nullptr) {
      name = eff.name;
      // The scan stops at 256 bytes, so an effect name without a terminator is not read beyond
      // that.
      name_length = text_trimmed_length(eff.name, static_cast<int32_t>(strnlen(eff.name, 256)));
    }
    HostString* label = wqStringFromMessageArgs(
        kMessageGroupFitPlots,
        b->smooth != 0 ? kMsgDiagResidualByWithSmoother : kMsgDiagResidualByFor, name_length, name,
        yname);
    set->set_graph_label2_single(b, wqStringFormat("%*s", -1, name_length, name));
    set->set_graph_label_single(b,
                                wqStringFormat("%k %k", -1, message(kMsgFitPlotFitPrefix), label));
    set->set_graph_title_single(b, message(kMsgDiagResidualPlot));
    set->add_panel_cell(b);
  }

  // Every path that replaced the setting comes through here, even when no effect got a cell.
  b->unpack = single;
  if (b->panel != nullptr) {
    pool_free(b->pool, b->panel);
    b->panel = nullptr;
  }
  if (b->panel_group != nullptr) plot_group_close(b, &b->panel_group);
  // The cell number is read from the builder for each cell, so the counters are cleared with the
  // panel they belonged to.
  b->panel_rows = b->panel_columns = b->panel_cell = b->group_flag = 0;
  plot_dyn_clear(b);
}
