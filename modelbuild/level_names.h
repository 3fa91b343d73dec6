// The records through which design-column names and labels are composed
// from variable names, labels and level texts, and the routines that make
// level texts into valid name parts, join labels and build effect names.
#pragma once

#include <cstdint>

#include "host/interface.h"

struct LevelNode;

// One classification variable (or constructed effect) with its levels. Name
// fields are 32 bytes of which the host's name-length limit L is used,
// blank-padded.
struct LevelInfoRecord {
  char name[32];
  char reflev[32];  // reference-level text; first byte 0 when none
  char scratch[256];
  char label[256];
  int32_t nfl;  // length kept for the level text when a name prefix is made
  int32_t nflen;
  int32_t cprefix;          // name characters before a level text; -1 derives it
  int32_t lprefix;          // label characters before a level label; -1 all (shared rule)
  int32_t name_part_limit;  // 0 or above L means L
  int32_t sepnv_length;
  const char* sepnv;  // between a variable label and a level label; null means " "
  LevelNode* levels;
  char second_name[32];
  char order;
  int32_t varnum;
  int32_t nclasses;
  int32_t classnum;
  int32_t index;
  uint8_t numeric;
  uint8_t reflevfound;
  uint8_t firstinfun;
  uint8_t orthcoding;
};

struct LevelNode {
  LevelNode* next;
  char cls[32];           // the level's text
  char label[256];        // the level's label
  char coding_class[32];  // the level's text for column names
  char coding_label[256];
  LevelInfoRecord* owner;
  char generated[32];  // variable-name prefix + level text, made valid
  double freq;
  uint8_t addflag;
};

struct ContinuousNameRecord {
  char name[32];
  char label[256];
};

// One generated column or effect name.
struct ColumnNameRecord {
  char name[32];
  char label[256];
  LevelNode** class_members;  // the member's level in this column, per member
  ContinuousNameRecord** cont_members;
  int32_t class_count;
  int32_t cont_count;
  int32_t leading_count;  // the first this many members give their coding class text
  int32_t sepint_length;
  const char* sepint;  // between label parts; null means " * "
  uint8_t continuous_first;
  int32_t function_number;
  int32_t effect_number;
};

// count records from the pool, names blank, prefixes -1; null without memory.
LevelInfoRecord* alloc_level_info(int32_t count, HostPool* pool);
// Labels joined with the variable label, coding texts and generated names
// made valid, for every record. Two builds, one chosen from the processor.
void make_valid_names(LevelInfoRecord* records, int32_t count);
// Names and labels of the records from their members; the trimmed length of
// the last label part handled.
int32_t build_effect_names(ColumnNameRecord* records, int32_t count);

// Writes the records to the log, field by field and level by level (for
// looking into how names came about); 0.
int32_t dump_level_info(const LevelInfoRecord* records, int32_t count);
// Writes each generated name to the log with its function and effect numbers,
// its members' variable names and level texts (CLASS) or continuous names
// (QUANT) and its separator; 0.
int32_t dump_generated_names(const ColumnNameRecord* records, int32_t count);

// The prefix length of a record's variable name in generated names.
int32_t level_name_prefix_length(const LevelInfoRecord& record, int32_t name_limit);
// Joins a variable label, a separator and a level-side text within 256
// characters (blank-padded result in out).
void join_labels(const char* variable_label, int32_t lprefix, const char* separator,
                 int32_t separator_length, const char* text, char* out);
// Makes a level text in its field of width bytes a valid name part, unless
// VALIDVARNAME is ANY: texts of digits, '.', '-', '+' and E (not leading) get
// '+' as P, '-' as N, '.' as D.
void make_text_name_safe(char* field, int32_t width);

// Text routines.
void names_put_text(ColumnNameRecord* records, int32_t count, int32_t n, const char* text,
                    int32_t b, int32_t overwrite);
void join_nonblank(char* target, const char* text1, const char* text2, int32_t target_length,
                   int32_t length1, int32_t length2);
void left_justify_name(const char* source, char* target);
void append_with_separator(char* first, int32_t first_length, const char* second,
                           int32_t second_length, const char* separator, int32_t count);
void level_text_name_safe(void* context, char* text, int32_t length, int32_t mode);
