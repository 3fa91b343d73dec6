// BY groups of the item stores: the BY value buffer of the engine context,
// the stored BY values of the input store's current group, and the step to
// the next BY group of both stores.
#pragma once

#include <cstdint>
#include <string>

#include "host/engine_records.h"

// The room a BY variable's value takes in a BY buffer: its raw value (8 for a
// number, the variable's length for a text) and its formatted text (the
// format's width, else a text's length, else 12).
struct ByValueWidths {
  int32_t raw;
  int32_t formatted;
};
ByValueWidths by_value_widths(const VariableDescriptor& d);

// Builds the BY value bookkeeping from the context's BY variables; 0.
int32_t store_alloc_by_buffers(EngineContext* ctx);
// Reads the input store's stored BY values of its current group into the
// buffer; 0, or 6 after a store failure.
int32_t store_read_by_values(EngineContext* ctx);
// Moves the input and the output store to the next BY group; 0, 6 after a
// store failure, 7 when the caller's BY filter rejects the stored group.
int32_t store_next_by_group(EngineContext* ctx);
// The room a group label of the input store takes: over every "Group%d" of
// every BY group (of the store itself without BY variables), the length of
// its "Label", else of "ColName" "=" "ColEntry", each text counted up to
// kGroupLabelTextMax; 0 when no stored model has a label. The store
// carries the labels, not their room: it is found again at each call. The
// handle's open directories are left as they are.
inline constexpr int32_t kGroupLabelTextMax = 256;
int32_t store_read_group_label_length(ItemStoreHandle* in);

// The title line that receives the BY line, from the number of title lines
// saved: two below the last when fewer than 9, else line 9.
int32_t byline_title_line(int32_t saved_title_count);
// Centres a BY line of length L in a title line of width W: dashes, a blank,
// the text, a blank, dashes. line holds W bytes.
void byline_place(char* line, int32_t width, const char* text, int32_t length);

// The BY line of the current model's group, as the listing shows it
// ("g=G3"): the stored one of the input store's group, else the fitting
// procedure's data set's; empty without BY groups or when it cannot be read.
std::string current_by_line(EngineContext* ctx);
