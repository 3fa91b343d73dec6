// What the SHOW tables share: the store's name for notes, the template of a
// table, the label columns of the parameter and matrix tables, the headers of
// columns named after parameters.
#pragma once

#include <cstdint>

#include "store/show/show_work.h"

namespace show_detail {

// Issues note `number` with the input store's full name (length, text) and
// marks the BY group as noted; nothing for a model not read from a store.
void note_with_store(EngineContext* ctx, int32_t number);
// Registers the table under the template "<output path>.<word>".
void set_template(EngineContext* ctx, const char* word);
// The label columns of a table with a row per parameter; varid adds the
// response variable's column.
void add_label_columns(EngineContext* ctx, ShowWork* w, bool varid);
// The header of a column named after parameter u (see the parameter and
// matrix tables): writes at most `size` characters to buf, returns the length.
int32_t parm_header(const AnalysisState* as, int32_t u, const char* column_name, char* buf,
                    int32_t size);
// Whether index k is an intercept position of a matrix (xpx: XpX or XpXI).
bool intercept_position(const EngineContext* ctx, const AnalysisState* as, int32_t k, bool xpx);

}  // namespace show_detail
