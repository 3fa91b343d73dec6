// The item set: the members held for the current model and the
// identification (title, identifying variables, group column) that every
// output table of the model carries. One per model, zeroed, in the context's
// model pool; made by begin item set and filled by the Variables section.
#pragma once

#include <cstdint>

struct VariableDescriptor;

inline constexpr int kItemSetMemberCodes = 27;  // member codes 0 to 26

// The value of one identifying variable: a double for a numeric variable,
// else a text pointer followed by its length.
struct ItemSetIdValue {
  union {
    double number;
    char* text;
  };
  int32_t length;
  int32_t reserved;
};
static_assert(sizeof(ItemSetIdValue) == 16);

struct ItemSet {
  char* title;  // a title line of the model's tables
  char* label;  // a label of the model
  int32_t title_length;
  int32_t label_length;
  int32_t id_var_count;  // number of identifying variables
  uint8_t flags[2];      // [0] identifying columns wanted, [1] title wanted
  char col_name[18];     // name of the group column, NUL-terminated
  int64_t words[2];      // kept for the Variables section
  char* col_entry;       // the group column's value
  int32_t col_entry_length;
  char present[kItemSetMemberCodes];  // '1' when member code c is held, else '0'
  VariableDescriptor** id_vars;       // id_var_count descriptors
  ItemSetIdValue* id_values;          // id_var_count values
};
