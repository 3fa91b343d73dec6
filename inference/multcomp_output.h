// Output-object calls of the multiple-comparison engine and its simulation
// reports: a failed call is reported and ends the step with its status.
#pragma once

#include <string>
#include <vector>

#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "host/output.h"
#include "host/services.h"

namespace mcout {

using Attrs = std::vector<OutputAttribute>;

inline int32_t call(OutputObject* object, int32_t method, Attrs a) {
  const int32_t status = object_call_method(object, nullptr, method, static_cast<int64_t>(a.size()),
                                            a.empty() ? nullptr : a.data());
  if (status < 0) {
    wqStatusReport(object, status);
    wqErrorRaise(status, 0);
  }
  return status;
}
// The call's returned object (the first child or object attribute).
inline void* call_for_object(OutputObject* object, int32_t method, Attrs a) {
  const int32_t status =
      object_call_method(object, nullptr, method, static_cast<int64_t>(a.size()), a.data());
  if (status < 0) {
    wqStatusReport(object, status);
    wqErrorRaise(status, 0);
  }
  for (const OutputAttribute& x : a) {
    if (x.key == kKeyChild || x.key == kKeyObject) return outattr::pointer_value(x);
  }
  return nullptr;
}
inline HostString* literal(const std::string& s) {
  return wqStringFromText(s.data(), static_cast<int32_t>(s.size()));
}
inline OutputAttribute name_attr(const std::string& n) {
  return outattr::string(kKeyName, literal(n));
}
inline OutputAttribute type_attr(int32_t t) { return outattr::integer(kKeyColumnType, t); }
inline OutputAttribute bound(const void* p) { return outattr::address(kKeyValueAddress, p); }
inline void named(Attrs& a, const std::string& n, OutputAttribute value) {
  a.push_back(outattr::string(kKeyDynamicName, literal(n)));
  a.push_back(value);
}

// The BY values' columns of a stored model's BY group, first in a report
// table (by_context null: none; the procedure's BY binding adds them).
inline void by_columns(OutputObject* parent, OutputObject* table, EngineContext* by_context) {
  if (by_context == nullptr) return;
  OutputTable t{};
  t.parent = parent;
  t.table = table;
  t.by_context = by_context;
  outtab_add_by_columns(&t);
}

}  // namespace mcout
