// The CODE statement's opening of its destination and the number format of
// the code it writes (its entry, code_run_statement, is declared with the
// other statement entries).
#pragma once

#include <cstdint>

struct EngineContext;
struct CodeWriterWork;

// BY values, output route, label prefix, number format, line settings and
// MISSING for one run: 0, 4 (warnings), 11, or 1020 (a host error).
int32_t code_open_destination(EngineContext* ctx, CodeWriterWork* work);

// Resolves a format text ("BEST12.", "10.4") into the number-format
// code of the line output (decimals added) and a width within the format's
// limits: 0, or the host's nonzero status when it has no format of the name
// (code 0, width as written).
int32_t format_resolve_width(const char* spec, int32_t* code, int32_t* width);
