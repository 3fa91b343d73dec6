// A grouped box plot of the EFFECTPLOT statement goes to the host in one
// call: method 4660 on the builder's parent, seven graph records (name,
// labels, template path, data object, grouping column, groups per graph)
// followed by 27 dynamic variables inline. The builder's dynamics lists are
// not part of that call.
#include <cstring>

#include "effectplot/effectplot_state.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/services.h"

namespace {

constexpr int32_t kGraphRecords = 7;
constexpr int32_t kInlineDynamics = 27;
// Each dynamic takes two records, a name and a value, so the call carries 7 + 2 * 27 = 61 records.
// The local array has exactly this size; a pair added to the list below needs kInlineDynamics
// raised by one.
constexpr int32_t kRecords = kGraphRecords + 2 * kInlineDynamics;

HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}

}  // namespace

void effectplot_emit_graph(EngineContext*, PlotBuilder* b, EffectPlotState* st,
                           HostString* template_name) {
  // A list that is still empty gets one placeholder number of 0. This and _TITLE happen for every
  // plot, before the grouped_box test.
  if (b->dynamics_count == 0) plot_dyn_add_number(b, text("DummyZregScalar"), 0.0);
  if (b->num_dynamics_count == 0) plot_numdyn_add(b, text("DummyZregScalar"), 0.0);
  plot_dyn_add_object(b, text("_TITLE"), b->graph_title);
  // Without grouped_box nothing is sent; the call has only added dynamics to the builder.
  if (b->grouped_box == 0) return;

  const DesignState* ds = b->design_state;
  // A negative index selects the first response. An index past response_count leaves v null, and
  // then name and label are null too.
  const int32_t r = b->response_index < 0 ? 0 : b->response_index;
  const VariableDescriptor* v = ds != nullptr && ds->responses != nullptr && r < ds->response_count
                                    ? ds->responses[r].descriptor
                                    : nullptr;
  HostString* name = v != nullptr ? wqStringFormat("%*s", -1, v->name_length, v->name) : nullptr;
  HostString* label = v != nullptr && v->label_length != 0
                          ? wqStringFormat("%*s", -1, v->label_length, v->label)
                          : name;
  const FitPlotDesign* d = b->design;
  const EffectPlotSpec* sp = st->spec;
  const double overall_f = d != nullptr ? d->overall_f : -1;
  const double overall_p = d != nullptr ? d->overall_p : -1;
  // An overall_f of -1 marks a missing statistic, which is also the value used when there is no
  // design.
  const bool inset = b->no_inset == 0 && overall_f != -1;
  const int32_t layout = st->layout;

  HostString* graph_label = b->graph_label != nullptr ? b->graph_label : b->graph_title;
  HostString* graph_label2 = b->graph_label2 != nullptr ? b->graph_label2 : graph_label;
  HostString* path = template_name != nullptr
                         ? wqStringFormat("%k.%k", -1, b->template_root, template_name)
                         : b->template_path;

  OutputAttribute a[kRecords];
  int64_t n = 0;
  a[n++] = outattr::string(kKeyName, b->graph_name);
  a[n++] = outattr::string(kKeyLabel, graph_label);
  a[n++] = outattr::string(kKeyLabel2, graph_label2);
  a[n++] = outattr::string(kKeyTemplate, path);
  // Only the first cell object is sent. When there are several cells, Chooser::emit puts one
  // combined object in this place before the call.
  a[n++] = outattr::pointer(kKeyGraphArray, kAttrString,
                            b->cell_objects != nullptr ? b->cell_objects[0] : nullptr);
  a[n++] = outattr::string(kKeyGroupDynamic, b->group_dynamic);
  a[n++] = outattr::integer(kKeyDynamicsCount, b->box_mode);
  // Appends a name record and then its value record. The lambdas below all go through here, so the
  // two stay adjacent and the order of calls is the order sent.
  const auto pair = [&](const char* dyn, const OutputAttribute& value) {
    a[n++] = outattr::string(kKeyDynamicName, text(dyn));
    a[n++] = value;
  };
  const auto str = [&](const char* dyn, HostString* value) {
    pair(dyn, outattr::string(kKeyValue, value));
  };
  const auto integer = [&](const char* dyn, int32_t value) {
    pair(dyn, outattr::integer(kKeyValue, value));
  };
  const auto real = [&](const char* dyn, double value) {
    pair(dyn, outattr::real(kKeyValue, value));
  };
  real("_TRANSPARENCY", 0.5);
  integer("_doGroup", 0);
  str("_FIXEDATTITLE", st->fixed_title);
  real("_doFixedAtTitle", layout == 0 ? 1 : 0);
  str("_ATTITLE", st->at_title);
  integer("_doAtTitle", layout == 0 ? 1 : 0);
  str("_PLOTBYTITLE", st->plotby_group_label);
  // Layout 4 shows the plot-by title as layout 0 does, while the two titles above are switched on
  // for layout 0 only.
  integer("_doPlotbyTitle", layout == 0 || layout == 4 ? 1 : 0);
  str("_OBSNUM", text("_OBSNUM"));
  str("_XVAR_OBS", text("_XCLAS_OBS"));
  str("_XVAR", text("_XCLAS"));
  str("_YVAR_OBS", text("_Y_OBS"));
  str("_YVAR", text("_PREDICTED"));
  str("_RESPONSELABEL", label);
  str("_RESPONSENAME", name);
  str("_YLABEL", label);
  str("_SHORTYLABEL", name);
  str("_XLABEL", d != nullptr ? d->x_label : nullptr);
  str("_SHORTXLABEL", d != nullptr ? d->x_name : nullptr);
  str("_LONGXLABEL", st->x_class_names);
  str("_DATALABEL", text(b->id_count > 0 ? "_ID1" : "_OBSNUM"));
  str("_WEIGHT", text("_WEIGHT"));
  integer("_SHOWINSET", inset ? 1 : 0);
  // Without an inset the two statistics travel under other names instead of being dropped, which
  // keeps the number of pairs at 27.
  real(inset ? "_OVERALLF" : "_KNUJF", overall_f);
  real(inset ? "_OVERALLP" : "_KNUJP", overall_p);
  // A negative box width is replaced by 1; zero and positive widths pass unchanged.
  real("_BOXWIDTH", sp->box_width < 0 ? 1 : sp->box_width);
  real("_CLUSTERWIDTH", sp->cluster_width);
  const int32_t status = object_call_method(b->parent, nullptr, kMethodGraphDynamics, n, a);
  if (status < 0) status_check_or_abort(status);
}
