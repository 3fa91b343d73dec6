/*
 * Dispatches calls on host output objects in two ways. Numbered methods are looked up in hash
 * buckets along the class chain, while set, query and end go straight to fixed entries of the
 * object's own class. Both hand the handler its entry's context, an operation number and the
 * attribute array, which also carries results back: object_create_data reads the new child from
 * the array it passed in.
 */
#include "engine/output/object_call.h"

#include <cstring>

#include "host/services.h"
#include "host/status.h"

int32_t object_call_method(OutputObject* object, const OutputObjectClass* start_class,
                           int32_t method, int64_t count, OutputAttribute* attributes) {
  // Starting from a given class lets a caller pass over the methods of the classes below it.
  const OutputObjectClass* cls = start_class != nullptr ? start_class : object->object_class;
  for (; cls != nullptr; cls = cls->parent) {
    if (cls->buckets == nullptr) {
      continue;
    }
    // With a mask of 7, method 21 falls in bucket 5, as does method 13, so the number itself is
    // compared too. The nearest class with the method wins over its parents.
    for (const OutputMethodEntry* e = cls->buckets[method & cls->mask]; e != nullptr; e = e->next) {
      if (e->method == method) {
        return e->handler->handler(object, e->context, e->handler->operation, count, attributes);
      }
    }
  }
  return kStatusMethodNotFound;
}

namespace {

int32_t call_generic(OutputObject* object, const OutputGenericEntry& entry, int32_t operation,
                     int64_t count, OutputAttribute* attributes) {
  // There is no climb to the parent class here, unlike in object_call_method.
  if (entry.handler == nullptr || entry.handler->handler == nullptr) {
    return kStatusMethodNotFound;
  }
  return entry.handler->handler(object, entry.context, operation, count, attributes);
}

}  // namespace

int32_t object_set_attributes(OutputObject* object, int64_t count, OutputAttribute* attributes) {
  return call_generic(object, object->object_class->set_entry, kOutputOpSet, count, attributes);
}

int32_t object_query_attributes(OutputObject* object, int64_t count, OutputAttribute* attributes) {
  return call_generic(object, object->object_class->query_entry, kOutputOpQuery, count, attributes);
}

int32_t object_end(OutputObject* object) {
  return call_generic(object, object->object_class->end_entry, kOutputOpEnd, 0, nullptr);
}

int32_t object_create_data(OutputObject* parent, const char* name, HostString* label,
                           OutputObject** data) {
  // The order matters: the child's slot must stay at index 2, where it is read after the call. It
  // starts as null, so a host that makes no object leaves *data null. name must not be null, since
  // its length is taken with strlen.
  OutputAttribute a[] = {
      outattr::text(kKeyCategory, "rvt", 3),
      outattr::text(kKeyKind, "data", 4),
      outattr::object(kKeyChild, nullptr),
      outattr::object(kKeyObjectOut, nullptr),
      outattr::integer(kKeyCreateFlag, -1),
      outattr::string(kKeyName, wqStringFromText(name, static_cast<int32_t>(std::strlen(name)))),
      outattr::string(kKeyLabel, label)};
  const int32_t status = object_call_method(parent, nullptr, kMethodCreate, 7, a);
  *data = static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  return status;
}
