// The host's services for the destinations of scoring code: filerefs, the
// files that bare names and catalog entries stand for, the output route that
// sends the print file's lines to such a file, the options and names the
// CODE statement reads, and number formats with their limits. PROC RUNCODE
// finds its code file through the same routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/services.h"

namespace qor {

class Session;
class DataHost;

// The path a fileref stands for; empty when the name is no assigned fileref.
std::string fileref_path(Session& session, const std::string& name);
// Assigns NAME (a name of at most 8 characters) to a path: empty, or why not.
std::string assign_fileref(Session& session, const std::string& name, const std::string& path);
// The file a bare name stands for: <WORK>/<name in lower case>.<extension>;
// empty when the name is not one of letters, digits and _ (at most 32).
std::string bare_name_path(DataHost& host, const std::string& name, const std::string& extension);
// The file of catalog entry LIB.CAT.ENTRY.TYPE (upper or lower case):
// <libdir>/<cat>.<entry>.<type>.txt, the three in lower case; empty when the
// library is not assigned or a part is not a name (why in problem).
std::string catalog_entry_path(DataHost& host, const std::vector<std::string>& parts,
                               std::string* problem);
// The route's file receives the line (true) while a route is in effect.
bool route_line(const std::string& text);
// Ends the route in effect (the end of a step).
void route_end();

// The services (host/services.h says what each does).
int32_t svc_route_get(HostTaskPool* pool, char* name, int32_t size, int32_t* mode);
int32_t svc_route_set(HostTaskPool* pool, const char* name, int32_t kind, int32_t mode,
                      const char* description);
int32_t svc_option_lookup(const char* name, char* buffer, int32_t size);
int32_t svc_option_value_set(const char* name, int32_t name_length, int32_t flags,
                             const char* value, int32_t value_length);
int32_t svc_name_validate(void* context, const char* name, int32_t length, int32_t limit);
int32_t svc_fileref_check(const char* fileref);
int32_t svc_fileref_assign(char* fileref, HostTaskPool* pool, const char* device, const char* path,
                           int32_t path_length, int32_t flags);
int32_t svc_fileref_clear(const char* fileref);
int32_t svc_file_path_build(char* buffer, int32_t* length, const char* name, int32_t name_length,
                            const char* extension, int32_t a, int32_t b);
int32_t svc_format_spec_parse(const char* spec, char* name, int32_t* width, int32_t* decimals);
int32_t svc_format_limits_lookup(HostTaskPool* pool, const char* name, int32_t length, int32_t code,
                                 svc::FormatLimits* info, int32_t* number_code);

}  // namespace qor
