// Calls on host output objects: a numbered method found through the object's
// class chain, and the class's generic set, query and end entries.
#pragma once

#include <cstdint>

#include "host/output.h"

// Calls method `method` of `object`: the search starts at `start_class`, or at
// the object's own class when that is null, and walks the parent chain; in
// each class the bucket (method AND mask) is searched for the entry with that
// method number. Returns the handler's status, or kStatusMethodNotFound
// (0x80008001) when no class of the chain has the method; then nothing is
// called.
int32_t object_call_method(OutputObject* object, const OutputObjectClass* start_class,
                           int32_t method, int64_t count, OutputAttribute* attributes);

// The generic entries of the object's own class: set (operation 1) and query
// (operation 2) the given attributes, end (operation 4, no attributes). A
// class without the entry gives kStatusMethodNotFound.
int32_t object_set_attributes(OutputObject* object, int64_t count, OutputAttribute* attributes);
int32_t object_query_attributes(OutputObject* object, int64_t count, OutputAttribute* attributes);
int32_t object_end(OutputObject* object);

// Creates a data child of `parent` (category "rvt", kind "data", method
// create) named `name` with `label`; the new object goes to *data (null when
// the host made none). Returns the call's status.
int32_t object_create_data(OutputObject* parent, const char* name, HostString* label,
                           OutputObject** data);
