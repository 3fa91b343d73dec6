// A host data-set variable as the host describes it to the module: name,
// label, type, widths and format. The output routines read it to bind a
// column to a variable's attributes; the host's output system formats such a
// column with them.
#pragma once

#include <cstdint>

#if __has_include("host/datasets.h")
// The data-set records define the descriptor with the data-set services.
#include "host/datasets.h"
#else
struct VariableDescriptor {
  int16_t format_name_length;    // nonzero when the variable carries a named format
  int16_t informat_name_length;  // length of the informat's name (carried)
  int32_t display_width;         // width of the formatted value without a format
  int32_t length;                // bytes of the raw value in a record; 8 for numeric
  int16_t name_length;
  int16_t label_length;          // 0: no label
  uint8_t type;                  // 1 numeric, 2 character
  uint8_t reserved[3];
  const char* name;
  const char* label;             // an empty label means the name is shown
  int32_t var_number;            // 1-based number in the data set
  int16_t format_width;          // width of the variable's format
  int16_t format_decimals;       // decimals of the variable's format
  int16_t format_flag;           // nonzero when the variable carries a format
  int16_t format_extra;          // carried in the stored variable information
  int32_t format_number;         // the host's number of the format
  int32_t format_instance;       // cleared when the levelization releases its formats
  int32_t formatted_length;      // width of a formatted value as the host writes it
  char* format_name;             // 32 characters, blank-padded; may be null
};
inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;
#endif

// A variable has a format when either of its two format fields is not 0.
inline bool descriptor_has_format(const VariableDescriptor& d) {
  return d.format_flag != 0 || d.format_name_length != 0;
}
