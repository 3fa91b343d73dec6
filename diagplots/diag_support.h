// Helpers the fit-diagnostics routines share: texts, the model's dimensions
// as the observation data lay them out, and output-object calls whose
// failures go to the status check.
#pragma once

#include <cstdint>
#include <cstring>

#include "design/design_records.h"
#include "effectplot/plot_builder.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/datasets.h"
#include "host/message_numbers.h"
#include "host/services.h"

namespace diag {

inline HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}
inline HostString* message(int32_t number) {
  return wqStringFromMessage(kMessageGroupFitPlots, number);
}

// The text of a variable: its label when it has one, else its name.
inline HostString* label_or_name(const VariableDescriptor* v) {
  if (v == nullptr) return nullptr;
  if (v->label_length != 0) return wqStringFormat("%*s", -1, v->label_length, v->label);
  return wqStringFormat("%*s", -1, v->name_length, v->name);
}
inline HostString* name_of(const VariableDescriptor* v) {
  return v != nullptr ? wqStringFormat("%*s", -1, v->name_length, v->name) : nullptr;
}

// r = max(0, response index).
inline int32_t response_index(const PlotBuilder* b) {
  return b->response_index < 0 ? 0 : b->response_index;
}
inline const VariableDescriptor* response_variable(const PlotBuilder* b) {
  const DesignState* ds = b->design_state;
  const int32_t r = response_index(b);
  if (ds == nullptr || ds->responses == nullptr || r >= ds->response_count) return nullptr;
  return ds->responses[r].descriptor;
}

// The Y name and Y label of the graphs: the caller's dependent name and
// label when set, else the response variable's name and label-or-name.
inline HostString* y_name(const PlotBuilder* b) {
  return b->response_label != nullptr ? b->response_label : name_of(response_variable(b));
}
inline HostString* y_label(const PlotBuilder* b) {
  return b->response_var_label != nullptr ? b->response_var_label
                                          : label_or_name(response_variable(b));
}

// The sizes of the value row: P design columns, R role values, C continuous
// and K classification variables.
struct Dims {
  int32_t P = 0, R = 0, C = 0, K = 0, E = 0;
  int32_t row_length() const { return R + P + C + 1; }
};
inline Dims dims_of(const PlotBuilder* b) {
  Dims d;
  const DesignState* ds = b->design_state;
  const ModelDescription* m = ds != nullptr ? ds->model : nullptr;
  if (m == nullptr) return d;
  d.P = m->column_count;
  d.C = m->cont_var_count;
  d.K = m->class_var_count;
  d.E = m->effect_count;
  d.R = ds->response_count;
  return d;
}

// An output-object call; a failure is reported through the status check and
// the caller goes on.
inline int32_t call(OutputObject* object, int32_t method, int64_t count, OutputAttribute* a) {
  const int32_t status = object_call_method(object, nullptr, method, count, a);
  if (status < 0) status_check_or_abort(status);
  return status;
}

// Registers a data object under "<template root>.<path>" (method 422) and
// returns the registration; the data handle goes to *handle.
inline void* register_data(PlotBuilder* b, OutputObject* data, const char* path,
                           OutputObject** handle) {
  OutputAttribute a[] = {
      outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
      outattr::string(kKeyTemplate, wqStringFormat("%k.%k", -1, b->template_root, text(path))),
      outattr::pair(kKeyPhantom, 0, 1), outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, handle)};
  call(b->parent, kMethodRegister, 5, a);
  return outattr::pointer_value(a[0]);
}
inline int32_t publish(PlotBuilder* b, void* registration) {
  OutputAttribute a[] = {outattr::object(kKeyObject, registration)};
  return call(b->parent, kMethodPublish, 1, a);
}
inline void emit_row(OutputObject* data) { call(data, kMethodEmitRow, 0, nullptr); }
inline void close_data(OutputObject* data) { call(data, kMethodClose, 0, nullptr); }

// A zeroed block of the builder's pool.
void* builder_zeroed(PlotBuilder* b, int64_t bytes);

}  // namespace diag
