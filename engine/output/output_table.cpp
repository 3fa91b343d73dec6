/*
 * Builds host output tables by turning each step into a method call with a list of keyed
 * attributes. outtab_define creates the data object under the parent and stores it in the
 * OutputTable; columns, dynamics and rows then act on that object and do nothing while it is null.
 * Columns bind addresses, not values, and outtab_emit_row passes no data, so the caller keeps the
 * bound storage alive and refills it before each row. outtab_set_template registers the table with
 * the parent and keeps the registration that outtab_close publishes, so it has to come before the
 * close. Statuses of the host calls go through status_check_or_abort.
 */
#include "engine/output/output_table.h"

#include <cstring>
#include <vector>

#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/output/item_set.h"
#include "engine/output/object_call.h"
#include "host/datasets.h"
#include "host/engine_records.h"
#include "host/services.h"

namespace {

// Calls a method and passes a failure to the status check; returns the status.
int32_t call_checked(OutputObject* object, int32_t method, std::vector<OutputAttribute>& attrs) {
  // The vector is passed by reference because the host writes results into it; outtab_define, for
  // one, reads the created object from its own vector after the call. An empty vector is sent as a
  // null pointer with count 0.
  const int32_t status =
      object_call_method(object, nullptr, method, static_cast<int64_t>(attrs.size()),
                         attrs.empty() ? nullptr : attrs.data());
  status_check_or_abort(status);
  return status;
}

int32_t call_checked(OutputObject* object, int32_t method,
                     std::initializer_list<OutputAttribute> list) {
  // The list is copied into a local vector, so whatever the host writes back is lost. A call whose
  // result is needed must use the overload above with a named vector.
  std::vector<OutputAttribute> attrs(list);
  return call_checked(object, method, attrs);
}

HostString* text_string(const char* text) {
  return wqStringFromText(text, static_cast<int32_t>(strlen_or_zero(text)));
}

HostString* message_string(int32_t number) {
  return wqStringFromMessage(kEngineMessageGroup, number);
}

// A column label: the text with its length when a text is given, else message
// 505/N with its one argument.
HostString* label_string(const char* label, int32_t length_or_message, int32_t message_arg) {
  // The second parameter changes meaning with the first: a length beside a text, a message number
  // beside null. message_arg counts only in the message case.
  if (label != nullptr) {
    return wqStringFromText(label, length_or_message);
  }
  return wqStringFromMessageArgs(kEngineMessageGroup, length_or_message, message_arg);
}

// The two guards let callers skip their own checks. Groups, text lines and table creation need
// just the parent; columns, dynamics and rows need the object that outtab_define stores.
bool has_parent(const OutputTable* t) { return t != nullptr && t->parent != nullptr; }
bool has_table(const OutputTable* t) { return t != nullptr && t->table != nullptr; }

void set_dynamic(OutputTable* t, const char* name, const OutputAttribute& value) {
  // Name and value travel as two neighbouring attributes, the name first. The caller builds value
  // under kKeyValue.
  call_checked(t->table, kMethodSetDynamics,
               {outattr::string(kKeyDynamicName, text_string(name)), value});
}

// The attributes of a templated double column up to its template.
std::vector<OutputAttribute> double_column_head(const double* address, const char* label,
                                                int32_t length_or_message, int32_t message_arg,
                                                int32_t header_length, const char* name,
                                                const char* template_name) {
  std::vector<OutputAttribute> a{
      outattr::integer(kKeyColumnType, kColumnDouble),
      outattr::address(kKeyValueAddress, address),
      outattr::string(kKeyLabel, label_string(label, length_or_message, message_arg)),
      outattr::string(kKeyName, text_string(name)),
  };
  // Without a label text, length_or_message is a message number and there are no characters to
  // take a header from, so HeaderText is left out.
  if (label != nullptr) {
    // The header is a prefix of the label and is held within it: for a label of 12 characters, a
    // header length of 40 gives 12 and -1 gives 0.
    const int32_t n = header_length < 0 ? 0 : int_min(header_length, length_or_message);
    a.push_back(outattr::string(kKeyDynamicName, text_string("HeaderText")));
    a.push_back(outattr::string(kKeyValue, wqStringFromText(label, n)));
  }
  // The template closes the head, so that outtab_add_double_column_spanned can append its own
  // dynamics after it.
  a.push_back(outattr::string(kKeyTemplate, text_string(template_name)));
  return a;
}

}  // namespace

void outtab_group_begin(OutputTable* t, OutputObject** group_out, const char* name,
                        int32_t message) {
  // Returns without writing *group_out, so the caller should set it to null beforehand;
  // outtab_group_end then skips it.
  if (!has_parent(t)) {
    return;
  }
  // The child's slot must stay first, since the group is read back from a[0].
  std::vector<OutputAttribute> a{
      outattr::object(kKeyChild, nullptr),
      outattr::string(kKeyName, text_string(name)),
      outattr::string(kKeyLabel, message_string(message)),
      outattr::pair(kKeyGroupOption, 0, 0),
  };
  call_checked(t->parent, kMethodOpenGroup, a);
  if (group_out != nullptr) {
    *group_out = static_cast<OutputObject*>(outattr::pointer_value(a[0]));
  }
}

void outtab_group_end(OutputTable* t, OutputObject* group) {
  if (t == nullptr || group == nullptr) {
    return;
  }
  // The end call goes to the group object itself; of t nothing is used but the null test above.
  status_check_or_abort(object_end(group));
}

void outtab_define(OutputTable* t, HostString* label_object, const char* label_text,
                   int32_t length_or_message, const char* name, int32_t option) {
  if (!has_parent(t)) {
    return;
  }
  HostString* label;
  bool title = true;
  // The label is taken from the first source present: the string object, the text with its length,
  // then a message. For messages the sign carries a choice: 120 gives message 120 as both label
  // and Title dynamic, -120 the same message as label with no Title.
  if (label_object != nullptr) {
    label = label_object;
  } else if (label_text != nullptr) {
    label = wqStringFromText(label_text, length_or_message);
  } else if (length_or_message >= 1) {
    label = message_string(length_or_message);
  } else {
    label = message_string(-length_or_message);
    title = false;
  }
  std::vector<OutputAttribute> a{
      outattr::text(kKeyCategory, "rvt", 3),        outattr::text(kKeyKind, "data", 4),
      outattr::object(kKeyChild, nullptr),          outattr::integer(kKeyCreateFlag, -1),
      outattr::string(kKeyName, text_string(name)), outattr::string(kKeyLabel, label),
  };
  // The new object comes back in a[2], so the order of the attributes above is fixed.
  call_checked(t->parent, kMethodCreate, a);
  t->table = static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  // With no object made, t->table stays null and the later column, row and close calls return at
  // their guards.
  if (t->table == nullptr) {
    return;
  }
  if (title) {
    outtab_set_dynamic_object(t, "Title", label);
  }
  // FirstSpace is 0 when a second title is present and 1 when there is none; outtab_add_by_columns
  // for an item set may change both later.
  if (t->title2 != nullptr) {
    outtab_set_dynamic_object(t, "Title2", t->title2);
    outtab_set_dynamic_int(t, "FirstSpace", 0);
  } else {
    outtab_set_dynamic_int(t, "FirstSpace", 1);
  }
  // -1 turns on one table option by itself; any other nonzero value turns on a second one and
  // passes the value along with it. 0 leaves both unset.
  if (option == -1) {
    OutputAttribute o[] = {outattr::integer(kKeyTableOption332, 1)};
    status_check_or_abort(object_set_attributes(t->table, 1, o));
  } else if (option != 0) {
    OutputAttribute o[] = {outattr::integer(kKeyTableOption336, 1),
                           outattr::integer(kKeyTableOption333, option)};
    status_check_or_abort(object_set_attributes(t->table, 2, o));
  }
  // Done here, before the caller can add a column, so the BY columns come first in the table.
  outtab_add_by_columns(t);
}

void outtab_add_by_columns(OutputTable* t) {
  const EngineContext* ctx = t->by_context;
  // A table without a context, or a context without BY variables, gets no BY columns and no
  // printBy dynamic.
  if (ctx == nullptr || ctx->by_vars == nullptr || ctx->by_value_offsets == nullptr) {
    return;
  }
  for (int32_t i = 0; i < ctx->by_var_count; ++i) {
    const VariableDescriptor* v = ctx->by_vars[i];
    if (v == nullptr) {
      continue;
    }
    // Each BY variable owns two slots in the offset and width arrays. The bound value is at the
    // even slot; for a numeric variable the text to measure is at the odd one. For i = 1 the value
    // is at offset slot 2, and the width comes from slot 3 if numeric and from slot 2 if
    // character.
    const char* raw = ctx->by_buffer + ctx->by_value_offsets[2 * i];
    const int32_t slot = v->type == kVarNumeric ? 2 * i + 1 : 2 * i;
    const int32_t width = text_trimmed_length(ctx->by_buffer + ctx->by_value_offsets[slot],
                                              ctx->by_value_widths[slot]);
    // The print flag of 0 sends the column's "prt" dynamic as 0.
    outtab_add_var_column(t, raw, v, width, "ByVar", 0);
  }
  outtab_set_dynamic_int(t, "printBy", 0);
}

void outtab_set_label2(OutputTable* t, HostString* label2) {
  if (!has_table(t)) {
    return;
  }
  // This goes through the class's generic set entry, not through a numbered method as the dynamics
  // do.
  OutputAttribute a[] = {outattr::string(kKeyLabel2, label2)};
  status_check_or_abort(object_set_attributes(t->table, 1, a));
}

void outtab_set_dynamic_int(OutputTable* t, const char* name, int32_t value) {
  if (has_table(t)) {
    set_dynamic(t, name, outattr::integer(kKeyValue, value));
  }
}

void outtab_set_dynamic_text(OutputTable* t, const char* name, const char* text, int32_t length) {
  if (has_table(t)) {
    // The length stands before the text because the star in the format takes its argument first.
    set_dynamic(t, name, outattr::string(kKeyValue, wqStringFormat("%*s", 3, length, text)));
  }
}

void outtab_set_dynamic_object(OutputTable* t, const char* name, HostString* value) {
  if (has_table(t)) {
    set_dynamic(t, name, outattr::string(kKeyValue, value));
  }
}

void outtab_add_char_column(OutputTable* t, int32_t width, const char* address, int32_t message,
                            const char* name) {
  if (!has_table(t)) {
    return;
  }
  // address is bound for the life of the table: the caller changes the characters there between
  // rows and must not free or move them before the last row.
  call_checked(t->table, kMethodDefineColumn,
               {outattr::integer(kKeyColumnType, kColumnChar), outattr::integer(kKeyWidth, width),
                outattr::address(kKeyValueAddress, address),
                outattr::string(kKeyLabel, message_string(message)),
                outattr::string(kKeyName, text_string(name))});
}

void outtab_add_char_column_templated(OutputTable* t, int32_t width, const char* address,
                                      const char* label, int32_t label_length, const char* name,
                                      const char* template_name) {
  if (!has_table(t)) {
    return;
  }
  // The label is a text with a length here, with no message number to fall back on, so label must
  // be given.
  call_checked(t->table, kMethodDefineColumn,
               {outattr::integer(kKeyColumnType, kColumnChar), outattr::integer(kKeyWidth, width),
                outattr::address(kKeyValueAddress, address),
                outattr::string(kKeyLabel, wqStringFromText(label, label_length)),
                outattr::string(kKeyName, text_string(name)),
                outattr::string(kKeyTemplate, text_string(template_name))});
}

namespace {

// Shared by the integer and count columns. It uses t->table unchecked, so callers test has_table
// first.
int32_t add_integer_column(OutputTable* t, int32_t type, const int32_t* address, int32_t message,
                           const char* name, int32_t width, int32_t default_width) {
  std::vector<OutputAttribute> a{outattr::integer(kKeyColumnType, type),
                                 outattr::address(kKeyValueAddress, address)};
  // A message number of 0 or less leaves the label attribute out altogether.
  if (message > 0) {
    a.push_back(outattr::string(kKeyLabel, message_string(message)));
  }
  // A width of 0 or less means the default, which is 4 for integer columns and 8 for count
  // columns.
  a.push_back(outattr::integer(kKeyFormatWidth, width > 0 ? width : default_width));
  a.push_back(outattr::string(kKeyFormat, wqStringFromText("BEST", 4)));
  a.push_back(outattr::string(kKeyName, text_string(name)));
  return call_checked(t->table, kMethodDefineColumn, a);
}

}  // namespace

void outtab_add_int_column(OutputTable* t, const int32_t* address, int32_t message,
                           const char* name, int32_t width) {
  if (has_table(t)) {
    add_integer_column(t, kColumnInt, address, message, name, width, 4);
  }
}

int32_t outtab_add_count_column(OutputTable* t, const int32_t* address, int32_t message,
                                const char* name, int32_t width) {
  // A missing table returns 0 with no call made; otherwise the result is the host's status.
  if (!has_table(t)) {
    return 0;
  }
  return add_integer_column(t, kColumnCount, address, message, name, width, 8);
}

void outtab_add_int_column_templated(OutputTable* t, const int32_t* address, const char* label,
                                     int32_t length_or_message, int32_t message_arg,
                                     const char* name, const char* template_name) {
  if (!has_table(t)) {
    return;
  }
  // Unlike outtab_add_int_column, this sends no format or width, but a template name, and it gives
  // the column a label in every case.
  call_checked(
      t->table, kMethodDefineColumn,
      {outattr::integer(kKeyColumnType, kColumnInt), outattr::address(kKeyValueAddress, address),
       outattr::string(kKeyLabel, label_string(label, length_or_message, message_arg)),
       outattr::string(kKeyName, text_string(name)),
       outattr::string(kKeyTemplate, text_string(template_name))});
}

void outtab_add_double_column(OutputTable* t, const double* address, int32_t message,
                              const char* name) {
  if (!has_table(t)) {
    return;
  }
  std::vector<OutputAttribute> a{outattr::integer(kKeyColumnType, kColumnDouble),
                                 outattr::address(kKeyValueAddress, address)};
  // As for integer columns, a number of 0 or less means no label.
  if (message > 0) {
    a.push_back(outattr::string(kKeyLabel, message_string(message)));
  }
  a.push_back(outattr::string(kKeyName, text_string(name)));
  call_checked(t->table, kMethodDefineColumn, a);
}

void outtab_add_double_column_templated(OutputTable* t, const double* address, const char* label,
                                        int32_t length_or_message, int32_t message_arg,
                                        int32_t header_length, const char* name,
                                        const char* template_name) {
  if (!has_table(t)) {
    return;
  }
  // The head is already the complete attribute list for this column, HeaderText included when the
  // label is a text.
  auto a = double_column_head(address, label, length_or_message, message_arg, header_length, name,
                              template_name);
  call_checked(t->table, kMethodDefineColumn, a);
}

void outtab_add_double_column_spanned(OutputTable* t, const double* address, const char* label,
                                      int32_t length_or_message, int32_t message_arg,
                                      int32_t header_length, const char* name,
                                      const char* template_name, const char* first_dynamic,
                                      HostString* first_value, const char* second_dynamic) {
  if (!has_table(t)) {
    return;
  }
  auto a = double_column_head(address, label, length_or_message, message_arg, header_length, name,
                              template_name);
  // Two dynamics follow the template: the first takes the caller's string, the second the column's
  // own name. Each name must be directly followed by its value.
  a.push_back(outattr::string(kKeyDynamicName, text_string(first_dynamic)));
  a.push_back(outattr::string(kKeyValue, first_value));
  a.push_back(outattr::string(kKeyDynamicName, text_string(second_dynamic)));
  a.push_back(outattr::string(kKeyValue, text_string(name)));
  call_checked(t->table, kMethodDefineColumn, a);
}

void outtab_add_double_column_dynamic(OutputTable* t, const double* address, const char* label,
                                      int32_t length_or_message, int32_t message_arg,
                                      const char* name, const char* template_name,
                                      const char* dynamic_name, int32_t dynamic_value) {
  if (!has_table(t)) {
    return;
  }
  // The list is built here and not by double_column_head, so no HeaderText dynamic is sent even
  // when the label is a text.
  call_checked(
      t->table, kMethodDefineColumn,
      {outattr::integer(kKeyColumnType, kColumnDouble), outattr::address(kKeyValueAddress, address),
       outattr::string(kKeyLabel, label_string(label, length_or_message, message_arg)),
       outattr::string(kKeyName, text_string(name)),
       outattr::string(kKeyTemplate, text_string(template_name)),
       outattr::string(kKeyDynamicName, text_string(dynamic_name)),
       outattr::integer(kKeyValue, dynamic_value)});
}

void outtab_add_var_column(OutputTable* t, const void* address, const VariableDescriptor* var,
                           int32_t width, const char* template_name, int32_t print_flag) {
  if (!has_table(t) || var == nullptr) {
    return;
  }
  // The variable's name serves as the column label. No column type is sent; the variable
  // descriptor goes along instead.
  std::vector<OutputAttribute> a{
      outattr::address(kKeyValueAddress, address),
      outattr::string(kKeyLabel, wqStringFromText(var->name, var->name_length)),
  };
  // A variable with a format of its own gets no format width from here. For a numeric variable
  // without one, a width of 12 is sent as the format width, together with the decimals setting;
  // with a format, both are left out.
  const bool formatted = descriptor_has_format(*var);
  if (var->type == kVarNumeric) {
    if (!formatted) {
      a.push_back(outattr::integer(kKeyDecimals, 99));
    }
    a.push_back(outattr::variable(kKeyVariable, var));
    if (!formatted) {
      a.push_back(outattr::integer(kKeyFormatWidth, width));
    }
  } else {
    a.push_back(outattr::variable(kKeyVariable, var));
    // For character variables the storage width is sent in both cases, since the format width does
    // not take its place.
    a.push_back(outattr::integer(kKeyWidth, width));
    if (!formatted) {
      a.push_back(outattr::integer(kKeyFormatWidth, width));
    }
  }
  a.push_back(outattr::string(kKeyTemplate, text_string(template_name)));
  a.push_back(outattr::string(kKeyDynamicName, text_string("prt")));
  // The flag is reduced to 0 or 1: 5 becomes 1, and -1 becomes 0.
  a.push_back(outattr::integer(kKeyValue, print_flag > 0 ? 1 : 0));
  call_checked(t->table, kMethodDefineColumn, a);
}

void outtab_add_by_columns(OutputTable* t, const ItemSet* set) {
  if (!has_table(t) || set == nullptr) {
    return;
  }
  // The title needs a text, a nonzero length and its flag. It then replaces the Title2 and
  // FirstSpace values that outtab_define set, so this call has to come after the define.
  if (set->title != nullptr && set->title_length != 0 && set->flags[1] != 0) {
    outtab_set_dynamic_object(t, "Title2", wqStringFormat("%*s", 3, set->title_length, set->title));
    outtab_set_dynamic_int(t, "FirstSpace", 0);
  }
  if (set->flags[0] == 0) {
    return;
  }
  // A group value stands in for the identifying variables: when there is one, a single group
  // column is added at the end, and their own columns are added just when it is missing.
  if (set->col_entry == nullptr || set->col_entry_length == 0) {
    for (int32_t i = 0; i < set->id_var_count; ++i) {
      // With no descriptor array each variable is skipped, and id_values is not read.
      const VariableDescriptor* v = set->id_vars != nullptr ? set->id_vars[i] : nullptr;
      if (v == nullptr || v->var_number <= 0) {
        continue;
      }
      // This must stay a reference. The address of value.number is bound to the column, and that
      // of a local copy would dangle once the loop moves on. It also means that the set has to
      // live until the last row.
      const ItemSetIdValue& value = set->id_values[i];
      if (v->type == kVarNumeric) {
        const int32_t width = descriptor_has_format(*v) ? v->format_width : 12;
        outtab_add_var_column(t, &value.number, v, width, "NumVar", 0);
      } else {
        outtab_add_var_column(t, value.text, v, value.length, "Var", 0);
      }
    }
    return;
  }
  // An empty column name falls back on "_GROUP_"; the same string then serves as both name and
  // label.
  const char* name = set->col_name[0] != '\0' ? set->col_name : "_GROUP_";
  HostString* s = text_string(name);
  call_checked(t->table, kMethodDefineColumn,
               {outattr::integer(kKeyColumnType, kColumnChar),
                outattr::address(kKeyValueAddress, set->col_entry), outattr::string(kKeyName, s),
                outattr::string(kKeyLabel, s), outattr::integer(kKeyWidth, set->col_entry_length),
                outattr::string(kKeyTemplate, text_string("ByVar"))});
}

void outtab_add_ce_column(OutputTable* t, const char* address, const char* name,
                          int32_t name_length, int32_t width, const int32_t* print_value) {
  if (!has_table(t)) {
    return;
  }
  HostString* s = wqStringFormat("%*s", 3, name_length, name);
  std::vector<OutputAttribute> a{
      outattr::integer(kKeyColumnType, kColumnChar),
      outattr::address(kKeyValueAddress, address),
      outattr::string(kKeyName, s),
      outattr::string(kKeyLabel, s),
      outattr::integer(kKeyWidth, width),
      outattr::string(kKeyTemplate, text_string("Var")),
  };
  // A null pointer leaves the "prt" dynamic out, which is not the same as sending 0.
  if (print_value != nullptr) {
    a.push_back(outattr::string(kKeyDynamicName, text_string("prt")));
    a.push_back(outattr::integer(kKeyValue, *print_value > 0 ? 1 : 0));
  }
  call_checked(t->table, kMethodDefineColumn, a);
}

void outtab_set_template(OutputTable* t, const char* template_text, HostString* template_object) {
  if (!has_parent(t) || t->table == nullptr) {
    return;
  }
  // The text wins when both are given.
  HostString* tmpl = template_text != nullptr ? text_string(template_text) : template_object;
  // The two object attributes differ by position: the first is an empty slot in which the host
  // returns the registration, the second is the table to register.
  std::vector<OutputAttribute> a{outattr::object(kKeyObject, nullptr),
                                 outattr::object(kKeyObject, t->table),
                                 outattr::string(kKeyTemplate, tmpl)};
  call_checked(t->parent, kMethodRegister, a);
  t->registration = outattr::pointer_value(a[0]);
}

void outtab_end_columns(OutputTable* t) {
  if (has_table(t)) {
    // The empty braces pick the initializer-list overload, so the call is made without attributes.
    call_checked(t->table, kMethodEndColumns, {});
  }
}

int32_t outtab_emit_row(OutputTable* t) {
  if (!has_table(t)) {
    return 0;
  }
  // No values are passed, so the bound storage must hold the row's values before this call.
  return call_checked(t->table, kMethodEmitRow, {});
}

int32_t outtab_close(OutputTable* t) {
  if (!has_table(t) || t->parent == nullptr) {
    return 0;
  }
  // The table is closed first and published through the parent afterwards. Without a title the
  // registration alone is published.
  int32_t status = call_checked(t->table, kMethodClose, {});
  if (t->title == nullptr) {
    return call_checked(t->parent, kMethodPublish, {outattr::object(kKeyObject, t->registration)});
  }
  // The title becomes an object of its own under the parent, read back from a[2], so the child's
  // slot must keep its place.
  std::vector<OutputAttribute> a{
      outattr::text(kKeyCategory, "template", 8),
      outattr::text(kKeyKind, "title", 5),
      outattr::object(kKeyChild, nullptr),
      outattr::integer(kKeyCreateFlag, -1),
      outattr::integer(kKeyLineNumber, 0),
      outattr::string(kKeyLineText, t->title),
      outattr::byte(kKeyLetter, 'l'),
  };
  status = call_checked(t->parent, kMethodCreate, a);
  auto* title_object = static_cast<OutputObject*>(outattr::pointer_value(a[2]));
  // If the host made no title object, the table is still published, just without its title.
  if (title_object == nullptr) {
    return call_checked(t->parent, kMethodPublish, {outattr::object(kKeyObject, t->registration)});
  }
  status = call_checked(t->parent, kMethodPublish,
                        {outattr::object(kKeyObject, t->registration),
                         outattr::object(kKeyTitleObject, title_object)});
  // The title object is ended after the publish call that refers to it. On this path the caller
  // gets the status of this end call; the earlier ones have already gone through the status check.
  status = object_end(title_object);
  status_check_or_abort(status);
  return status;
}

void outtab_add_text_line(OutputTable* t, int32_t width_or_message, const char* text,
                          int32_t echo) {
  // A line belongs to the parent, so it can be written before outtab_define or when no table was
  // made.
  if (!has_parent(t)) {
    return;
  }
  // Beside a text the number is its length; with a null text it is the number of the message to
  // use as the line.
  HostString* line = text != nullptr ? wqStringFormat("%*s", 3, width_or_message, text)
                                     : message_string(width_or_message);
  call_checked(t->parent, kMethodTextLine,
               {outattr::integer(kKeyLineNumber, 1), outattr::byte(kKeyLetter, 'c'),
                outattr::string(kKeyLineText, line)});
  // An echo of 0 writes the line to the output alone. For a message, either sign issues it; for a
  // text, the sign picks one of two log formats.
  if (echo == 0) {
    return;
  }
  if (text == nullptr) {
    wqMessageIssue(kEngineMessageGroup, width_or_message);
  } else if (echo < 0) {
    wqLogPrintf("%3z%*s", width_or_message, text);
  } else {
    wqLogPrintf("%*s", width_or_message, text);
  }
}

void ordinal_suffix(double x, char out[3]) {
  char field[5];
  // The field is blanked first, so a position the formatter does not fill cannot hold a stray
  // digit or point.
  std::memset(field, ' ', sizeof field);
  wqNumberFormat(x, 5, 99, field);
  const char* suffix = "th";
  // A number with a decimal point takes "th" whatever its last digit, as 2.5 does.
  const bool fraction = std::memchr(field, '.', sizeof field) != nullptr;
  // 11, 12 and 13 take "th", and so does every number whose last two digits
  // are 11 to 13 (111th, 212th); the tens digit tells them apart.
  if (!(x > 10 && x < 20) && !fraction && field[3] != '1') {
    // The units digit is read from the last place and the tens digit from the one before, which
    // relies on the number ending at the right edge. 21 ends in '2', '1' and gives "st"; 112 has
    // '1' in the tens place and keeps "th", as does 20 through the default case.
    switch (field[4]) {
      case '1':
        suffix = "st";
        break;
      case '2':
        suffix = "nd";
        break;
      case '3':
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  out[0] = suffix[0];
  out[1] = suffix[1];
  out[2] = '\0';
}
