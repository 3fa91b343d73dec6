// The fit plots of handler slot 2: one graph of the fitted model, chosen by
// the model's shape (the design class of the fit-plot classification), over
// the observation data "PhantomObs" and the fit data "PhantomFit". The graph
// carries no data of its own: its dynamics name the columns of the two data
// objects and carry the texts and switches of its template.
#include "diagplots/fit_plot_handlers.h"

#include <vector>

#include "design/design_records.h"
#include "diagplots/diag_support.h"
#include "diagplots/fit_data.h"
#include "diagplots/fit_diagnostics.h"
#include "host/missing.h"

namespace {

using diag::message;
using diag::text;

HostString* message_args(int32_t number, HostString* a) {
  return wqStringFromMessageArgs(kMessageGroupFitPlots, number, a);
}
HostString* message_args(int32_t number, HostString* a, HostString* c) {
  return wqStringFromMessageArgs(kMessageGroupFitPlots, number, a, c);
}
HostString* message_args(int32_t number, HostString* a, HostString* c, HostString* d) {
  return wqStringFromMessageArgs(kMessageGroupFitPlots, number, a, c, d);
}

// Texts of a continuous variable: label-or-name and the short text (the
// label when shorter than the name).
struct VariableTexts {
  HostString* label;
  HostString* short_text;
  // Set by used_variable_texts to the model's column_count + 1 + j for continuous variable j, so
  // with 5 columns the variable j = 1 is read from "_X7".
  int32_t k;  // its observation column is "_X<k>"
};

// The working state of one plot_run_fit_plots call. It is filled by aggregate initialisation, so
// the order of the fields must match the initialiser list there. Each classN method names the
// graph, adds the dynamics of its template and returns the template's name, which the caller puts
// after "Graphics.".
struct FitGraph {
  PlotBuilder* b;
  FitPlotDesign* fd;
  HostString* y_label;
  HostString* y_name;
  bool short_y;  // label length < name length
  bool clm;
  bool cli;
  double level;  // the confidence level in percent
  bool weight;
  // In the model's order of continuous variables. class0 and class3 read used[0] and class2 reads
  // used.back() without a test, so the caller leaves early when this is empty for classes 0 to 3.
  std::vector<VariableTexts> used;

  void obj(const char* name, HostString* value) { plot_dyn_add_object(b, text(name), value); }
  void obj(const char* name, const char* value) { obj(name, text(value)); }
  void num(const char* name, double value) { plot_dyn_add_number(b, text(name), value); }
  HostString* limit_message(int32_t number) {
    return wqStringFromMessageArgs(kMessageGroupFitPlots, number, level);
  }
  void weight_dynamic() {
    if (weight) obj("_WEIGHT", "Weight");
  }
  HostString* x_column(const VariableTexts& v) { return wqStringFormat("_X%d", -1, v.k); }
  void title_and_label2(HostString* s) { b->setters->set_title_and_label2(b, s); }

  // _YMIN and _YMAX over the observed and fitted ranges.
  void response_range() {
    // Written as a negated comparison so that a NaN bound also leaves the range out, as does a
    // fitted range of zero width. Observed 2 to 9 with fitted 3 to 11 gives _YMIN 2 and _YMAX 11.
    if (!(fd->fitted_max > fd->fitted_min)) return;
    num("_YMIN", std::min(fd->observed_min, fd->fitted_min));
    num("_YMAX", std::max(fd->observed_max, fd->fitted_max));
  }
  void response_block() {
    obj("_RESPONSELABEL", y_label);
    obj("_RESPONSENAME", y_name);
    obj("_YLABEL", y_label);
    obj("_SHORTYLABEL", short_y ? y_label : y_name);
  }
  // Names the limit columns of both data objects: the _FIT columns come from the fit data, the
  // plain ones from the observation data. class0 passes another prediction label for a weighted
  // model, whose limits are labelled as those of a unit weight.
  void limit_block(bool cluster, int32_t prediction_label = kMsgDiagPredictionLimits) {
    if (cli) {
      obj("_UCL", "_UCL_FIT");
      obj("_LCL", "_LCL_FIT");
      obj("_UCL_OBS", "UCL");
      obj("_LCL_OBS", "LCL");
      obj("_PREDLABEL", limit_message(prediction_label));
      // The cluster dynamics belong to the prediction limits: without cli they are left out, even
      // when the caller asks for them and flag_c is set.
      if (cluster && b->flag_c != 0) {
        num("_CLUSTER", 1);
        num("_CLUSTERWIDTH", b->fraction_b);
      }
    }
    if (clm) {
      obj("_UCLM", "_UCLM_FIT");
      obj("_LCLM", "_LCLM_FIT");
      obj("_UCLM_OBS", "UCLM");
      obj("_LCLM_OBS", "LCLM");
      obj("_CONFLABEL", limit_message(kMsgDiagConfidenceLimits));
    }
  }
  void limit_level() {
    if (cli || clm) num("_LIMITLABEL", level);
  }
  void x_offset() {
    // The offset is left out in just one case, when flag_c is set and the confidence limits are
    // off.
    if (b->flag_c == 0 || clm) num("_XOFFSET", 0.05);
  }
  void class_x_texts() {
    obj("_XLABEL", fd->x_label);
    obj("_SHORTXLABEL", fd->x_name);
  }
  // class7 passes false because its graph is drawn from the observation data alone, so no column
  // of the fit data may be named.
  void group_columns(bool fit_side) {
    obj("_LEGENDTITLE", fd->sliceby_name);
    obj("_INDEX_OBS", "_INDEX_OBS");
    if (fit_side) obj("_INDEX", "_INDEX_FIT");
    obj("_GROUP_OBS", "_GROUP_OBS");
    if (fit_side) obj("_GROUP", "_GROUP_FIT");
  }
  // Classes 1 and 2: the dependent and the used continuous variables.
  void surface_beginning() {
    obj("_DEPLABEL", y_label);
    obj("_DEPNAME", y_name);
    // Here the short text picks between two dynamics, and only one of them is defined.
    // response_block instead has a single dynamic, _SHORTYLABEL, that takes either text.
    if (short_y) {
      obj("_SHORTDEPLABEL", y_label);
    } else {
      obj("_SHORTDEPNAME", y_name);
    }
    // The dynamics are numbered by position among the used variables, while the observation column
    // keeps its model number. A second used variable with k = 7 gives _XVAR_OBS2 = "_X7" and
    // _XVAR2 = "_XCONT2".
    for (size_t l = 0; l < used.size(); ++l) {
      const int32_t n = static_cast<int32_t>(l + 1);
      plot_dyn_add_object(b, wqStringFormat("_XVAR_OBS%d", -1, n), x_column(used[l]));
      plot_dyn_add_object(b, wqStringFormat("_XVAR%d", -1, n), wqStringFormat("_XCONT%d", -1, n));
      plot_dyn_add_object(b, wqStringFormat("_XLABEL%d", -1, n), used[l].label);
      plot_dyn_add_object(b, wqStringFormat("_SHORTXLABEL%d", -1, n), used[l].short_text);
    }
  }

  const char* class0() {
    b->setters->set_graph_name(b, text("FitPlot"));
    obj("_DEPLABEL", y_label);
    obj("_DEPNAME", y_name);
    obj("_XVAR_OBS", x_column(used[0]));
    obj("_XVAR", "_XCONT1");
    obj("_INDLABEL", used[0].label);
    obj("_SHORTINDLABEL", used[0].short_text);
    title_and_label2(message(kMsgDiagFitPlot));
    b->setters->set_graph_label(b, message_args(kMsgDiagFitFor, y_name, used[0].label));
    obj("_Y", "_Predicted_FIT");
    obj("_Y_OBS", "_YVAR");
    obj("_PREDICTED", "Predicted");
    weight_dynamic();
    obj("_OBSNUM", "Observation");
    limit_block(false, weight ? kMsgDiagUnitWeightLimits : kMsgDiagPredictionLimits);
    return "Fit";
  }

  const char* class1() {
    b->setters->set_graph_name(b, text("ContourFit"));
    surface_beginning();
    title_and_label2(message(kMsgDiagContour));
    b->setters->set_graph_label(b, message_args(kMsgDiagContourFor, y_name));
    obj("_Y", "_Predicted_FIT");
    obj("_Y2", "_Predicted2_FIT");
    obj("_Y_OBS", "_YVAR");
    // _SHOWRESID, _SHOWMARKER, _OUTLINEMARKER, _GRADIENTMARKER by mode; -1
    // leaves the switch out.
    static constexpr int8_t kModes[7][4] = {{-1, -1, -1, -1}, {0, 1, 1, 1}, {1, 1, 1, 1},
                                            {0, 1, 0, 1},     {1, 1, 0, 1}, {0, 1, 1, 0},
                                            {0, 0, -1, -1}};
    static constexpr const char* kSwitches[4] = {"_SHOWRESID", "_SHOWMARKER", "_OUTLINEMARKER",
                                                 "_GRADIENTMARKER"};
    const int32_t mode = b->contour_display;
    // A mode outside 1 to 6 adds no switch at all and must not index the table. Mode 3 shows
    // markers without outline but with gradient; mode 6 sends _SHOWRESID and _SHOWMARKER as 0 and
    // leaves the other two undefined.
    if (mode >= 1 && mode <= 6) {
      for (int i = 0; i < 4; ++i) {
        if (kModes[mode][i] >= 0) num(kSwitches[i], kModes[mode][i]);
      }
      // These are the two rows of the table with _SHOWRESID 1, so the residual columns and the
      // legend title are named only where residuals are shown. Keep this test in step with the
      // table.
      if (mode == 2 || mode == 4) {
        obj("_RESIDUAL", "Residual");
        obj("_PREDICTED", "Predicted");
        obj("_LEGENDTITLE", message(kMsgDiagResidual));
      }
    }
    response_range();
    weight_dynamic();
    obj("_OBSNUM", "Observation");
    return "ContourFit";
  }

  const char* class2() {
    b->setters->set_graph_name(b, text("FitPlot"));
    surface_beginning();
    title_and_label2(message(kMsgDiagFitPlot));
    // The label names the last used continuous variable, where class0 names the first.
    b->setters->set_graph_label(b, message_args(kMsgDiagFitFor, y_name, used.back().label));
    obj("_Y", "_Predicted_FIT");
    obj("_Y_OBS", "_YVAR");
    num("_SHOWRESID", 0);
    response_range();
    weight_dynamic();
    obj("_OBSNUM", "Observation");
    // limit_block is not used here because it would also name the limit columns of the observation
    // data. This graph takes the limits of the fit data only.
    if (cli) {
      obj("_UCL", "_UCL_FIT");
      obj("_LCL", "_LCL_FIT");
      obj("_PREDLABEL", limit_message(kMsgDiagPredictionLimits));
    }
    if (clm) {
      obj("_UCLM", "_UCLM_FIT");
      obj("_LCLM", "_LCLM_FIT");
      obj("_CONFLABEL", limit_message(kMsgDiagConfidenceLimits));
    }
    limit_level();
    return "ConditionalFit";
  }

  const char* class3() {
    b->setters->set_graph_name(b, text("ANCOVAPlot"));
    response_block();
    obj("_XVAR_OBS", x_column(used[0]));
    obj("_XVAR", "_XCONT1");
    obj("_XLABEL", used[0].label);
    obj("_SHORTXLABEL", used[0].short_text);
    b->setters->set_graph_title(b, message(kMsgDiagAncova));
    b->setters->set_graph_label2(b, message(kMsgDiagAncovaLabel));
    obj("_LEGENDTITLE", fd->sliceby_name);
    b->setters->set_graph_label(
        b, message_args(kMsgDiagAncovaFor, y_label, used[0].label, fd->sliceby_label));
    obj("_INDEX_OBS", "_INDEX_OBS");
    obj("_INDEX", "_INDEX_FIT");
    obj("_GROUP_OBS", "_GROUP_OBS");
    obj("_GROUP", "_GROUP_FIT");
    obj("_Y", "_Predicted_FIT");
    obj("_Y_OBS", "_YVAR");
    obj("_PREDICTED", "Predicted");
    weight_dynamic();
    obj("_OBSNUM", "Observation");
    // The more groups overlap, the more transparent each one is: 1 group gives 0.1, 3 groups 0.7
    // and 9 groups 0.9. A group count of 0 is taken as 1 to keep the division defined.
    num("_TRANSPARENCY", 1 - 0.9 / (fd->group_count > 0 ? fd->group_count : 1));
    limit_block(false);
    limit_level();
    return "ANCOVAPlot";
  }

  const char* class4() {
    b->setters->set_graph_name(b, text("BoxPlot"));
    response_block();
    obj("_XVAR_OBS", "_XCLAS_OBS");
    // These are fields of the builder, not dynamics, so plot_dyn_clear is not what resets them.
    // plot_run_fit_plots sets grouped_box back to 0 after the graph is emitted.
    if (b->box_mode != 0) {
      b->group_dynamic = text("_XCLAS_OBS");
      b->grouped_box = 1;
    }
    class_x_texts();
    b->setters->set_graph_title(b, message_args(kMsgDiagDistribution, y_name, fd->x_name));
    b->setters->set_graph_label2(b, message(kMsgDiagBoxPlot));
    b->setters->set_graph_label(b, message_args(kMsgDiagFitFor, y_label, fd->x_label));
    obj("_DATALABEL", b->id_count > 0 ? "_ID1" : "Observation");
    obj("_Y_OBS", "_YVAR");
    weight_dynamic();
    if (b->no_inset != 0) {
      num("_SHOWINSET", 0);
    } else {
      num("_SHOWINSET", 1);
      // An overall_f of -1 marks that there is no F test to show; the inset is still switched on,
      // but without F and p.
      if (fd->overall_f != -1) {
        num("_OVERALLF", fd->overall_f);
        num("_OVERALLP", fd->overall_p);
      }
    }
    return "FitBoxPlot";
  }

  const char* class5() {
    b->setters->set_graph_name(b, text("FitPlot"));
    response_block();
    obj("_XVAR_OBS", "_XCLAS_OBS");
    class_x_texts();
    title_and_label2(message(kMsgDiagFitPlot));
    b->setters->set_graph_label(b, message_args(kMsgDiagFitFor, y_label, fd->x_label));
    obj("_Y_OBS", "_YVAR");
    weight_dynamic();
    limit_block(true);
    x_offset();
    limit_level();
    obj("_XVAR", "_XCLAS");
    obj("_Y", "_Predicted_FIT");
    obj("_OBSNUM", "Observation");
    num("_TRANSPARENCY", 0.5);
    // Shares the template of class6. What sets this graph apart is that it names no group columns
    // and keeps the graph name "FitPlot".
    return "IntPlot";
  }

  const char* class6() {
    b->setters->set_graph_name(b, text("IntPlot"));
    title_and_label2(message(kMsgDiagInteraction));
    response_block();
    obj("_XVAR_OBS", "_XCLAS_OBS");
    obj("_XVAR", "_XCLAS");
    class_x_texts();
    b->setters->set_graph_label(b, message_args(kMsgDiagInteractionFor, y_label, fd->x_label));
    group_columns(true);
    obj("_Y", "_Predicted_FIT");
    obj("_Y_OBS", "_YVAR");
    obj("_OBSNUM", "Observation");
    num("_TRANSPARENCY", 0.5);
    weight_dynamic();
    limit_block(true);
    x_offset();
    limit_level();
    return "IntPlot";
  }

  const char* class7() {
    b->setters->set_graph_name(b, text("NestPlot"));
    response_block();
    obj("_XVAR_OBS", "_XCLAS_OBS");
    class_x_texts();
    HostString* label = message_args(kMsgDiagNestedFor, y_label, fd->sliceby_label, fd->x_label);
    b->setters->set_title_and_label(b, label);
    b->setters->set_graph_label2(b, message(kMsgDiagNested));
    group_columns(false);
    obj("_Y_OBS", "_YVAR");
    obj("_OBSNUM", "Observation");
    num("_TRANSPARENCY", 0.5);
    if (b->design_state->freq_var != nullptr) obj("_FREQ", "Frequency");
    weight_dynamic();
    num("_CLUSTERWIDTH", b->fraction_b);
    num("_BOXWIDTH", b->fraction_a);
    if (b->flag_e == 1) {
      obj("_LABELFAR", "FALSE");
      obj("_DATALABEL", b->id_count > 0 ? "_ID1" : "Observation");
    }
    return "NestPlot";
  }
};

std::vector<VariableTexts> used_variable_texts(const PlotBuilder* b) {
  std::vector<VariableTexts> out;
  const ModelDescription* m = b->design_state->model;
  for (int32_t j = 0; j < m->cont_var_count; ++j) {
    // The roles run parallel to the model's continuous variables, so both are indexed by j.
    // Skipped variables still count in j, which keeps the column numbers of the later ones right.
    if (b->design->roles[j] == kRoleUnused) continue;
    const VariableDescriptor* v = m->cont_vars[j].descriptor;
    VariableTexts t{diag::label_or_name(v), diag::name_of(v), m->column_count + 1 + j};
    // A label of length 0 never replaces the name: a 4-character label for a 6-character name is
    // taken, an empty one is not.
    if (v != nullptr && v->label_length > 0 && v->label_length < v->name_length) {
      t.short_text = diag::label_or_name(v);
    }
    out.push_back(t);
  }
  return out;
}

bool handle_present(const PlotBuilder* b, int32_t index) {
  // The count is tested first, so an entry beyond it is never read. A lowered cell_object_count
  // therefore makes an entry count as absent.
  return b->cell_object_count > index && b->cell_objects[index] != nullptr;
}

}  // namespace

void plot_run_fit_plots(PlotBuilder* b) {
  DesignState* ds = b->design_state;
  if (ds == nullptr || ds->model == nullptr) return;
  if (b->design == nullptr) {
    // A negative class means the model has no drawable shape or is over a limit, and no graph is
    // made. On success the classification leaves the design in the builder, which is read below.
    if (classify_fit_plot(b) < 0 || b->design == nullptr) return;
  }
  FitPlotDesign* fd = b->design;
  const int32_t cls = fd->design_class;
  // The class indexes the method table further down, so it must lie in 0 to 7.
  if (cls < 0 || cls > 7) return;

  const bool had_obs = handle_present(b, 0);
  const bool had_fit = handle_present(b, 1);
  if (!(had_obs && had_fit)) {
    const int32_t s = had_obs ? 0 : build_phantom_diagnostics(b);
    // Tested again rather than taken from had_fit, since the handles may differ after the
    // diagnostics pass. Classes 4 and 7 need no fit data; for the others a nonzero result of
    // buildPhantomFit ends the call without a graph.
    if (!handle_present(b, 1)) {
      if (s != 0) return;
      if (cls != 4 && cls != 7 && buildPhantomFit(b) != 0) return;
    } else if (s != 0) {
      return;
    }
    // Reached only when an object was absent on entry, so objects that both existed already are
    // not padded again. Padding works on both objects and is skipped when one is absent.
    if (handle_present(b, 0) && handle_present(b, 1)) pad_response_ranges(b);
  }

  const VariableDescriptor* yv = diag::response_variable(b);
  // Without a pair_record both kinds of limits are turned on, whatever clm and cli say.
  const bool statistics = b->pair_record == nullptr;
  FitGraph g{b,
             fd,
             diag::y_label(b),
             diag::y_name(b),
             yv != nullptr && yv->label_length < yv->name_length,
             b->clm != 0 || statistics,
             b->cli != 0 || statistics,
             (1 - (b->alpha > 0 ? b->alpha : 0.05)) * 100,
             ds->weight_count > 0,
             used_variable_texts(b)};
  const bool needs_continuous = cls <= 3;
  if (needs_continuous && g.used.empty()) return;

  // Limits the data handles to those the template reads, the observation data alone for classes 4
  // and 7. It has to follow the building steps above, because handle_present looks at this count.
  b->cell_object_count = cls == 4 || cls == 7 ? 1 : 2;
  g.num("_DISPLAYMISSING", b->flag_d != 0 ? 1 : 0);
  using ClassGraph = const char* (FitGraph::*)();
  // The position in the table is the design class, so the order must follow the class numbers.
  static constexpr ClassGraph kClasses[8] = {
      &FitGraph::class0, &FitGraph::class1, &FitGraph::class2, &FitGraph::class3,
      &FitGraph::class4, &FitGraph::class5, &FitGraph::class6, &FitGraph::class7};
  const char* family = (g.*kClasses[cls])();
  b->handlers->plot_emit_graph(b, wqStringFormat("Graphics.%s", -1, family));
  // Dynamics stay with the builder until cleared; without this the next graph would inherit the
  // names and switches of this one.
  plot_dyn_clear(b);
  if (cls == 4) b->grouped_box = 0;
}
