// The builder's two dynamics lists and the emission of a graph. A dynamic
// variable of a graph template is a pair of attribute records: the name
// (key 311, a host string), then the value (key 287: a host string, a double
// or a 32-bit integer).
#include <cstring>

#include "design/design_records.h"
#include "effectplot/plot_builder.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/datasets.h"
#include "host/services.h"

namespace {

// Both lists grow by this many entries (10 pairs) at a time.
constexpr int32_t kDynamicsGrowth = 20;

// Measures s with strlen, so s must be non-null and terminated. Names and labels from a descriptor
// carry their own length and go through variable_text instead.
HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}

// Appends a pair to a list: when the count is a multiple of the growth
// (0 included), the entries move into a zeroed array with room for 20 more.
void append_pair(PlotBuilder* b, OutputAttribute** list, int32_t* count, HostString* name,
                 const OutputAttribute& value) {
  // No capacity is stored; it follows from the count, which moves in steps of two and so meets
  // each multiple of 20 exactly. The first pair, at count 0, allocates 20 entries; the eleventh,
  // at count 20, allocates 40. A count changed apart from its list would break this rule.
  if (*count % kDynamicsGrowth == 0) {
    const int64_t entries = *count + kDynamicsGrowth;
    auto* grown = static_cast<OutputAttribute*>(pool_alloc(
        b->pool, entries * static_cast<int64_t>(sizeof(OutputAttribute)), kAllocZeroedShort));
    if (grown == nullptr) engine_out_of_memory_without_context();
    if (*list != nullptr) {
      // Only the entries in use are copied, and the rest of the new array stays zero. The first
      // append finds no old list to copy or free.
      std::memcpy(grown, *list, static_cast<size_t>(*count) * sizeof(OutputAttribute));
      pool_free(b->pool, *list);
    }
    *list = grown;
  }
  (*list)[*count] = outattr::string(kKeyDynamicName, name);
  (*list)[*count + 1] = value;
  *count += 2;
}

// The current response variable of the builder's DesignState (a negative
// index counts as 0), or null when there is none.
const VariableDescriptor* response_variable(const PlotBuilder* b) {
  const DesignState* ds = b->design_state;
  const int32_t r = b->response_index < 0 ? 0 : b->response_index;
  if (ds == nullptr || ds->responses == nullptr || r >= ds->response_count) return nullptr;
  return ds->responses[r].descriptor;
}

// A null text or a length of zero or less gives null, not an empty string. The length is handed
// over with the text.
HostString* variable_text(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? wqStringFormat("%*s", -1, length, text) : nullptr;
}

// Form C: a grouped box plot, method 4660 with its dynamics inline.
void emit_grouped_box(PlotBuilder* b, OutputAttribute* common) {
  const VariableDescriptor* v = response_variable(b);
  HostString* name = v != nullptr ? variable_text(v->name, v->name_length) : nullptr;
  // The label falls back to the name when the descriptor has no label, so one text may serve both
  // the long and the short dynamics below.
  HostString* label =
      v != nullptr && v->label_length > 0 ? variable_text(v->label, v->label_length) : name;
  const FitPlotDesign* d = b->design;
  // -1 stands for "no statistic"; RoleAssignment::design presets both values to it. The inset is
  // shown only when overall_f differs from -1 and no_inset is 0.
  const double overall_f = d != nullptr ? d->overall_f : -1;
  const double overall_p = d != nullptr ? d->overall_p : -1;
  const bool inset = b->no_inset == 0 && overall_f != -1;

  // The size is exact: 4 common records, 3 single ones and 13 pairs of 2 make 33. A further pair
  // needs a larger array, since nothing checks n.
  OutputAttribute a[33];
  int64_t n = 0;
  for (int i = 0; i < 4; ++i) a[n++] = common[i];
  a[n++] = outattr::pointer(kKeyGraphArray, kAttrString,
                            b->cell_objects != nullptr ? b->cell_objects[0] : nullptr);
  a[n++] = outattr::string(kKeyGroupDynamic, b->group_dynamic);
  a[n++] = outattr::integer(kKeyDynamicsCount, b->box_mode);
  auto pair = [&](const char* dyn, const OutputAttribute& value) {
    a[n++] = outattr::string(kKeyDynamicName, text(dyn));
    a[n++] = value;
  };
  auto str = [&](const char* dyn, HostString* value) {
    pair(dyn, outattr::string(kKeyValue, value));
  };
  str("_Y_OBS", text("_YVAR"));
  str("_XVAR_OBS", text("_XCLAS_OBS"));
  str("_RESPONSELABEL", label);
  str("_RESPONSENAME", name);
  str("_YLABEL", label);
  str("_SHORTYLABEL", name);
  str("_XLABEL", d != nullptr ? d->x_label : nullptr);
  str("_SHORTXLABEL", d != nullptr ? d->x_name : nullptr);
  str("_DATALABEL", text(b->id_count > 0 ? "_ID1" : "Observation"));
  str("_WEIGHT", text("Weight"));
  pair("_SHOWINSET", outattr::integer(kKeyValue, inset ? 1 : 0));
  // Without the inset the two numbers still go out, but under other names, so the number of pairs
  // stays at 13 either way.
  pair(inset ? "_OVERALLF" : "_KNUJF", outattr::real(kKeyValue, overall_f));
  pair(inset ? "_OVERALLP" : "_KNUJP", outattr::real(kKeyValue, overall_p));
  // Only a negative status is treated as a failure; zero and positive results pass.
  const int32_t status = object_call_method(b->parent, nullptr, kMethodGraphDynamics, n, a);
  if (status < 0) status_check_or_abort(status);
}

}  // namespace

// Adds a string-valued pair to the first list. The name and value pointers are stored in the
// records as given.
void plot_dyn_add_object(PlotBuilder* b, HostString* name, HostString* value) {
  append_pair(b, &b->dynamics, &b->dynamics_count, name, outattr::string(kKeyValue, value));
}

void plot_dyn_add_number(PlotBuilder* b, HostString* name, double value) {
  append_pair(b, &b->dynamics, &b->dynamics_count, name, outattr::real(kKeyValue, value));
}

// Count and list are reset together. A freed list with a count of, say, 6 would make the next
// append skip the allocation and write through a null pointer.
void plot_dyn_clear(PlotBuilder* b) {
  b->dynamics_count = 0;
  if (b->dynamics != nullptr) {
    pool_free(b->pool, b->dynamics);
    b->dynamics = nullptr;
  }
}

void plot_numdyn_add(PlotBuilder* b, HostString* name, double value) {
  append_pair(b, &b->num_dynamics, &b->num_dynamics_count, name, outattr::real(kKeyValue, value));
}

void plot_numdyn_add_object(PlotBuilder* b, HostString* name, HostString* value) {
  append_pair(b, &b->num_dynamics, &b->num_dynamics_count, name, outattr::string(kKeyValue, value));
}

// A count of 0 means there is no list to free, because append_pair raises the count each time it
// allocates.
void plot_numdyn_clear(PlotBuilder* b) {
  if (b->num_dynamics_count == 0) return;
  b->num_dynamics_count = 0;
  pool_free(b->pool, b->num_dynamics);
  b->num_dynamics = nullptr;
}

// Completes both lists, resolves the labels and the template path, then sends one method call. The
// lists are not cleared here, so the placeholder and title pairs stay in them until plot_dyn_clear
// and plot_numdyn_clear are called.
void plot_emit_graph(PlotBuilder* b, HostString* template_name) {
  // Neither list may go out empty, so a zero placeholder fills an empty one. The test has to come
  // before _TITLE is added, which would make the first list non-empty.
  if (b->dynamics_count == 0) plot_dyn_add_number(b, text("DummyZregScalar"), 0.0);
  if (b->num_dynamics_count == 0) plot_numdyn_add(b, text("DummyZregScalar"), 0.0);
  plot_dyn_add_object(b, text("_TITLE"), b->graph_title);

  // The fallbacks chain: the second label falls back to the first, and the first to the title.
  // With only a title set, all three texts are the same.
  HostString* label = b->graph_label != nullptr ? b->graph_label : b->graph_title;
  HostString* label2 = b->graph_label2 != nullptr ? b->graph_label2 : label;
  HostString* path = template_name != nullptr
                         ? wqStringFormat("%k.%k", -1, b->template_root, template_name)
                         : b->template_path;
  OutputAttribute common[4] = {
      outattr::string(kKeyName, b->graph_name), outattr::string(kKeyLabel, label),
      outattr::string(kKeyLabel2, label2), outattr::string(kKeyTemplate, path)};
  // The grouped box builds its own inline pairs and does not read the two lists, so the pairs
  // added above are not part of its call.
  if (b->grouped_box != 0) {
    emit_grouped_box(b, common);
    return;
  }

  // Room for the longest form: 4 common records, 3 for a member array with its two texts, and the
  // 4 closing records make 11.
  OutputAttribute a[11];
  int64_t n = 0;
  for (const OutputAttribute& c : common) a[n++] = c;
  // The sources have an order of preference: members first, then the single data object, then the
  // cell objects.
  if (b->member_count != 0) {
    a[n++] = outattr::array(kKeyPhantomArray, kAttrArray, b->member_count, b->members);
    const void* first = b->members != nullptr ? b->members[0] : nullptr;
    // Without a name of its own the graph passes the first member's pointer under the same key, or
    // null when there are no members to point to.
    a[n++] = b->phantom_name != nullptr ? outattr::string(kKeyGraphText2979, b->phantom_name)
                                        : outattr::pointer(kKeyGraphText2979, kAttrString, first);
    a[n++] = b->phantom_label != nullptr ? outattr::string(kKeyGraphText2980, b->phantom_label)
                                         : outattr::pointer(kKeyGraphText2980, kAttrString, first);
  } else if (b->data_object != nullptr) {
    a[n++] = outattr::address(kKeyGraphValue, b->data_object);
  } else {
    a[n++] = outattr::array(kKeyGraphArray, kAttrArray, b->cell_object_count, b->cell_objects);
  }
  a[n++] = outattr::string(kKeyDynamicName, text("DummyZregScalar"));
  a[n++] = outattr::integer(kKeyValue, 1);
  // Both counts are numbers of records, two for each dynamic variable. The lists share one key, so
  // their order in the call matters: the num_dynamics list goes first.
  a[n++] = outattr::array(kKeyGraphPart, kAttrPlotRecord, b->num_dynamics_count, b->num_dynamics);
  a[n++] = outattr::array(kKeyGraphPart, kAttrPlotRecord, b->dynamics_count, b->dynamics);
  const int32_t status = object_call_method(b->parent, nullptr, kMethodCreateGraph, n, a);
  if (status < 0) status_check_or_abort(status);
}
