// The records of one run of the CODE statement: the work record the
// statement allocates, and the option record every writer of the scoring
// code reads and writes (the statement's options, the destination and its
// saved output state, the line state and indentation, and the names and
// labels the declarations fix for the later pieces of the program).
#pragma once

#include <cstdint>

#include "host/datasets.h"
#include "host/interface.h"
#include "host/line_output.h"
#include "host/naming_bridge.h"
#include "host/statements.h"

// A generated variable's name: a text buffer of capacity 32 with its own area.
struct CodeNameRecord {
  CodeTextBuffer buffer;
  char area[32];
};
inline constexpr int32_t kCodeNameCapacity = 32;

// The effects whose level combinations of the fit do not all have a column
// (indicator coding only), and their classification members: one flag per
// effect and one per classification variable of the main model.
struct CodeEmptyCellRecord {
  int32_t effect_count;
  int32_t variable_count;
  uint8_t* effect_flags;
  uint8_t* variable_flags;
};

// One part of the catalog named by CATALOG=: a length and 32 characters.
struct CodeCatalogPart {
  int16_t length;
  char text[32];
};
static_assert(sizeof(CodeCatalogPart) == 34);

// Lookup methods of the generated code for a classification input.
inline constexpr int32_t kLookupAutomatic = 0;
inline constexpr int32_t kLookupSelect = 1;
inline constexpr int32_t kLookupChain = 2;
inline constexpr int32_t kLookupBisection = 4;

// Defaults the statement sets before it calls the writer.
inline constexpr int32_t kCodeDefaultLineSize = 78;
inline constexpr int32_t kCodeNoSavedRoute = -99;
inline constexpr int32_t kCodeDefaultFormatCode = 99;
inline constexpr int32_t kCodeDefaultNumberWidth = 20;

inline constexpr int32_t kCodeSkipLabelSize = 256;
inline constexpr int32_t kCodeLabelSize = 32;

struct CodeOptions {
  int32_t lookup_method;  // kLookup*; the statement's 3 is kept as 2, 5 as 4
  int32_t line_size;
  int32_t saved_route_mode;
  int32_t format_code;  // host number format code plus decimals ("%-*.*f" precision)
  int32_t number_width;
  int32_t key_length;
  uint8_t destination_kind;  // 1 PRINT, 0 LOG, else from the file option
  uint8_t catalog_given;
  // Residual and error are also read together as one 16-bit word.
  uint8_t residual;
  uint8_t error;
  uint8_t keep_design;
  uint8_t averages;
  HostTaskPool* task_pool;
  uint8_t saved_missing;
  char* saved_route_name;
  char label_prefix[16];  // blank-padded
  char fileref[8];        // blank-padded
  char* key_text;
  int32_t last_status;
  uint8_t fileref_assigned;
  const char* file_text;
  int32_t file_text_length;
  const char* format_text;
  int32_t format_text_length;
  CodeCatalogPart catalog[4];  // library, catalog, entry, type
  OutputFileSettings* lineptr;
  OutputFileSettings saved_line;
  NamingBridge* bridge;
  int32_t indent;
  int32_t* response_order;          // level index written at each position
  int32_t* used_flags;              // per effect, continuous variable, classification variable
  CodeNameRecord* response_record;  // the I_ name record of a multinomial response
  CodeNameRecord* name_records;
  int16_t skip_label_length;
  char skip_label[kCodeSkipLabelSize];
  int16_t target_label_length;
  char target_label[kCodeLabelSize];
  int16_t unnormalized_label_length;
  char unnormalized_label[kCodeLabelSize];
  uint8_t skip_label_used;
  uint8_t temp_used;
  CodeEmptyCellRecord* empty_cells;
};

struct CodeWriterWork {
  HostPool* pool;  // the run's pool; everything below comes from it
  int32_t registration_result;
  StatementNode* node;
  CodeOptions* options;
  int32_t by_count;
  int32_t by_group_index;
  int32_t* by_lengths;  // raw and formatted length per BY variable
  int32_t by_buffer_size;
  int32_t* by_offsets;  // raw and formatted offset per BY variable
  char* by_buffer;
  DataSetReader* reader;
  VariableDescriptor** by_vars;
};

// Sets the fields the statement sets before the writer runs: line size 78,
// saved route mode -99, number format code 99 and width 20.
inline void code_options_defaults(CodeOptions* o) {
  o->line_size = kCodeDefaultLineSize;
  o->saved_route_mode = kCodeNoSavedRoute;
  o->format_code = kCodeDefaultFormatCode;
  o->number_width = kCodeDefaultNumberWidth;
}
