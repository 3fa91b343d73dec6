// Output tables: the routines through which every subsystem writes its result
// tables, on top of the output-object protocol. Open and close an output
// group, create a table with its name and label, set template dynamics,
// define columns (each bound to the address of its row value), emit rows,
// register the table under a template, close and publish it with a pending
// title, and add text lines.
//
// Every routine does nothing when it is given no OutputTable (or one without
// a parent object), so that statements run silently for a procedure without
// output. A failing method call goes to status_check_or_abort.
#pragma once

#include <cstdint>

#include "host/message_numbers.h"
#include "host/output.h"

struct EngineContext;
struct HostString;
struct ItemSet;
struct VariableDescriptor;

// The output-table state of an analysis (zeroed, from the statement pool).
struct OutputTable {
  OutputObject* parent;       // the procedure's output object
  OutputObject* table;        // the table being built
  void* registration;         // what method 422 returned for the table
  HostString* path;           // output path: prefix "." procedure name
  HostString* title2;         // second title line of every table
  HostString* title;          // title published with the next table closed
  EngineContext* by_context;  // set for a stored model with BY variables
};

// Message group of the engine's labels.
inline constexpr int32_t kEngineMessageGroup = kMessageGroupEngine;

// --- groups -------------------------------------------------------------------
// Opens output group `name` (label message 505/message) on the parent and
// stores it at *group_out.
void outtab_group_begin(OutputTable* t, OutputObject** group_out, const char* name,
                        int32_t message);
// Ends a group through its end entry, when both are given.
void outtab_group_end(OutputTable* t, OutputObject* group);

// --- tables -------------------------------------------------------------------
// Creates the table. The label is label_object when given; else label_text
// with length_or_message characters; else message 505/N for N >= 1, else
// 505/-N (and then no "Title" dynamic). option -1 sets table option 332; any
// other nonzero option sets 336 = 1 and 333 = option.
void outtab_define(OutputTable* t, HostString* label_object, const char* label_text,
                   int32_t length_or_message, const char* name, int32_t option);
// Puts a column per BY variable, holding the values of the BY group being
// run, at the start of the table just created (nothing without a BY context):
// outtab_define does so itself; a table created through the protocol directly
// calls it before its own columns.
void outtab_add_by_columns(OutputTable* t);
void outtab_set_label2(OutputTable* t, HostString* label2);
void outtab_set_dynamic_int(OutputTable* t, const char* name, int32_t value);
void outtab_set_dynamic_text(OutputTable* t, const char* name, const char* text, int32_t length);
void outtab_set_dynamic_object(OutputTable* t, const char* name, HostString* value);

// --- columns --------------------------------------------------------------------
// Labels: "message" is a number N of message 505/N; a label text comes with
// its length; "length_or_message" is the text's length when a text is given,
// else a message number (with message_arg as the message's one argument).
void outtab_add_char_column(OutputTable* t, int32_t width, const char* address, int32_t message,
                            const char* name);
void outtab_add_char_column_templated(OutputTable* t, int32_t width, const char* address,
                                      const char* label, int32_t label_length, const char* name,
                                      const char* template_name);
void outtab_add_int_column(OutputTable* t, const int32_t* address, int32_t message,
                           const char* name, int32_t width);
void outtab_add_int_column_templated(OutputTable* t, const int32_t* address, const char* label,
                                     int32_t length_or_message, int32_t message_arg,
                                     const char* name, const char* template_name);
int32_t outtab_add_count_column(OutputTable* t, const int32_t* address, int32_t message,
                                const char* name, int32_t width);
void outtab_add_double_column(OutputTable* t, const double* address, int32_t message,
                              const char* name);
void outtab_add_double_column_templated(OutputTable* t, const double* address, const char* label,
                                        int32_t length_or_message, int32_t message_arg,
                                        int32_t header_length, const char* name,
                                        const char* template_name);
void outtab_add_double_column_spanned(OutputTable* t, const double* address, const char* label,
                                      int32_t length_or_message, int32_t message_arg,
                                      int32_t header_length, const char* name,
                                      const char* template_name, const char* first_dynamic,
                                      HostString* first_value, const char* second_dynamic);
void outtab_add_double_column_dynamic(OutputTable* t, const double* address, const char* label,
                                      int32_t length_or_message, int32_t message_arg,
                                      const char* name, const char* template_name,
                                      const char* dynamic_name, int32_t dynamic_value);
// A column formatted with a variable's attributes (the host reads them from
// the descriptor); print_flag > 0 sets its "prt" dynamic to 1.
void outtab_add_var_column(OutputTable* t, const void* address, const VariableDescriptor* var,
                           int32_t width, const char* template_name, int32_t print_flag);
// The identifying columns of the model (its ItemSet): the title dynamics, then
// one column per identifying variable, or the one group column.
void outtab_add_by_columns(OutputTable* t, const ItemSet* set);
// One character column of a constructed effect's member text: name and label
// the effect's name, "Var" template; with print_value given, its "prt"
// dynamic (1 when the value is above 0). The routines over the analysis
// state's constructed effects call it once per flagged effect.
void outtab_add_ce_column(OutputTable* t, const char* address, const char* name,
                          int32_t name_length, int32_t width, const int32_t* print_value);

// --- rows, registration, closing ----------------------------------------------------
void outtab_set_template(OutputTable* t, const char* template_text, HostString* template_object);
void outtab_end_columns(OutputTable* t);
// Emits one row: the host reads every bound address now. Returns the status
// (0 without a table).
int32_t outtab_emit_row(OutputTable* t);
// Closes the table and publishes its registration, with the pending title when
// there is one. Returns the status of its last call (0 without a table).
int32_t outtab_close(OutputTable* t);
// A text line: the text with width characters, or message 505/N when text is
// null. echo < 0 logs it indented by 3, echo > 0 logs it as is, 0 not at all.
void outtab_add_text_line(OutputTable* t, int32_t width_or_message, const char* text, int32_t echo);

// The English ordinal suffix of x ("st", "nd", "rd", "th") with a terminating
// zero.
void ordinal_suffix(double x, char out[3]);
