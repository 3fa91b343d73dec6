// The data-set services of groups 50 to 57: each reaches the session's data
// host. A handle that is not live is reported as an internal error and the
// service fails with -1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "host/missing.h"
#include "host/services.h"
#include "host/sort_request.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

namespace {

// Looks the data host up afresh at each call, so a handle is resolved against whichever session is
// current at that moment.
DataHost& D() { return data_host(Session::current()); }

// Answers null for a handle the data host does not know, after reporting it under the service's
// own name. Reporting does not replace the caller's own test: the null still has to be turned into
// the service's failure result.
DataSetObject* live_ds(const void* handle, const char* service) {
  DataSetObject* ds = D().live(handle);
  if (ds == nullptr) {
    Session::current().internal_error(std::string(service) + ": not an open data set");
  }
  return ds;
}

// Reads the full width from the buffer, cuts it to the length when that is between 1 and width -
// 1, then strips trailing blanks and zero bytes. A length of 0 or less means the length is not
// known and stripping alone finds the end: "AB" and six zero bytes with width 8 give "AB". A field
// of nothing but blanks and zeros gives an empty name. The set of stripped characters is built
// with an explicit count of 2, because otherwise its zero byte would end the literal.
std::string padded_name(const char* text, size_t width, int32_t length) {
  std::string s(text, width);
  if (length > 0 && static_cast<size_t>(length) < width) s.resize(static_cast<size_t>(length));
  // Blank-padded, or zeroed (a record cleared before its name was put in).
  s.erase(s.find_last_not_of(std::string(" \0", 2)) == std::string::npos
              ? 0
              : s.find_last_not_of(std::string(" \0", 2)) + 1);
  return s;
}

// --- data sets ---

int32_t svc_data_set_open(HostDataSet** out, const char* library, int32_t library_length,
                          const char* member, int32_t member_length, int32_t /*mode*/) {
  // The member name is required, but the library may be left out: a null pointer or a length of 0
  // or less becomes an empty library name for the host to resolve.
  if (out == nullptr || member == nullptr || member_length <= 0) return -1;
  const std::string lib =
      library != nullptr && library_length > 0 ? std::string(library, library_length) : "";
  *out = &D().open(lib, std::string(member, static_cast<size_t>(member_length)))->header;
  return 0;
}

int32_t svc_data_set_close(HostDataSet* ds, int32_t /*flags*/) {
  // The host's close itself tells whether the handle was open, so this service reports the error
  // here instead of going through live_ds first.
  if (!D().close(reinterpret_cast<DataSetObject*>(ds))) {
    Session::current().internal_error("wqDataSetClose: not an open data set");
    return -1;
  }
  return 0;
}

// The names come from fixed fields of the member record: 8 bytes for the library, which has no
// length, and 32 for the member, whose length is stored plus one. A stored 4 gives length 3. A
// stored 0 or 1 gives a length that padded_name ignores, and the name then ends at its trailing
// blanks or zeros.
int32_t svc_data_set_create(HostDataSet** out, const HostMemberRecord* member,
                            int32_t /*name_width*/) {
  if (out == nullptr || member == nullptr) return -1;
  const std::string lib = padded_name(member->library, 8, 0);
  const std::string name = padded_name(member->name, 32, member->name_length_plus_one - 1);
  *out = &D().create(lib, name)->header;
  return 0;
}

// The code decides what value points at: a 64-bit count, a 32-bit number, a character field of 8
// or 32 bytes, a pointer to a text, or a counted name. Nothing here can check the size, so the
// caller must pass storage that fits the code. An unknown code fails and leaves value untouched.
int32_t svc_data_set_attr(HostDataSet* handle, int32_t code, void* value) {
  DataSetObject* ds = live_ds(handle, "wqDataSetAttr");
  if (ds == nullptr || value == nullptr) return -1;
  switch (code) {
    // Both codes get the same count; no distinction is made here between the two kinds of
    // observations.
    case kAttrObservations:
    case kAttrLogicalObservations:
      *static_cast<int64_t*>(value) = ds->observations();
      return 0;
    case kAttrRecordLength:
      *static_cast<int32_t*>(value) = ds->record_length;
      return 0;
    case kAttrLibraryName: {
      char* p = static_cast<char*>(value);
      // Blanks go in first and at most 8 characters over them, so a short name comes out padded:
      // "WORK" is followed by four blanks. No terminating zero is written.
      std::memset(p, ' ', 8);
      std::memcpy(p, ds->library.data(), std::min<size_t>(ds->library.size(), 8));
      return 0;
    }
    case kAttrMemberName: {
      char* p = static_cast<char*>(value);
      std::memset(p, ' ', 32);
      std::memcpy(p, ds->member.data(), std::min<size_t>(ds->member.size(), 32));
      return 0;
    }
    // Here value is an input: it holds a pointer to the zero-terminated label, which is stored in
    // the data set.
    case kAttrSetLabel:
      ds->label = *static_cast<const char* const*>(value);
      return 0;
    case kAttrFullName: {
      // The caller gets a pointer into this per-thread string. The next request for a full name on
      // the same thread overwrites it, whichever data set it is for, so a caller that needs the
      // text longer must copy it.
      static thread_local std::string full;
      full = ds->library + "." + ds->member;
      *static_cast<const char**>(value) = full.c_str();
      return 0;
    }
    case kAttrVariableCount:
      *static_cast<int32_t*>(value) = static_cast<int32_t>(ds->columns.size());
      return 0;
    case kAttrMemberNameCounted: {
      auto* name = static_cast<DataSetMemberName*>(value);
      // The name is cut to the size of the text field, and the length says how much was stored.
      // Bytes beyond that length are left as they were, so readers must go by the length.
      const size_t n = std::min(ds->member.size(), sizeof name->text);
      name->length = static_cast<int16_t>(n);
      std::memcpy(name->text, ds->member.data(), n);
      return 0;
    }
    default:
      return -1;
  }
}

int32_t svc_data_set_var_count(HostDataSet* handle, int32_t* count) {
  DataSetObject* ds = live_ds(handle, "wqDataSetVarCount");
  if (ds == nullptr || count == nullptr) return -1;
  *count = static_cast<int32_t>(ds->columns.size());
  return 0;
}

// Marking a data set for reading starts its reading over from the first row.
int32_t svc_data_set_mode(HostDataSet* handle, int32_t mode) {
  DataSetObject* ds = live_ds(handle, "wqDataSetMode");
  if (ds == nullptr) return -1;
  // Any other mode is accepted and changes nothing.
  if (mode == kModeBeforeRead) data_read_start(ds);
  return 0;
}

// Group 481 slot 4: the input's rows into the created output data set, in
// the order of the keys (stable). An input whose rows are in its file, no
// longer in memory, cannot be sorted.
int32_t svc_data_set_sort(HostDataSetSort* request, int32_t /*zero*/, int32_t key_count,
                          const int32_t* keys) {
  if (request == nullptr) return -1;
  DataSetObject* in = live_ds(request->input, "wqGroup481Slot4");
  DataSetObject* out = live_ds(request->output, "wqGroup481Slot4");
  // The output has to be open for writing and still without observations, because its columns are
  // added below and the layout must be settled before the first record. It should also come in
  // without columns, since input and output cells are paired by position when the rows are copied.
  if (in == nullptr || out == nullptr || !in->rows_held() || !out->output ||
      out->observations() != 0 || key_count < 0 || (key_count > 0 && keys == nullptr)) {
    return -1;
  }
  struct Key {
    const DataColumn* column;
    bool descending;
  };
  // A -1 in the key list is not a column but a mark that the next key is descending, and it holds
  // for that key alone. The list 2, -1, 3 sorts by column 2 ascending, then by column 3
  // descending. Column numbers start at 1, and one outside the input's columns fails the service
  // before the output is touched.
  std::vector<Key> order;
  bool descending = false;
  for (int32_t k = 0; k < key_count; ++k) {
    if (keys[k] == -1) {
      descending = true;
      continue;
    }
    if (keys[k] < 1 || keys[k] > static_cast<int32_t>(in->columns.size())) return -1;
    order.push_back({&in->columns[static_cast<size_t>(keys[k] - 1)], descending});
    descending = false;
  }
  // Missing values before every number; two missing values are equal.
  auto compare_numbers = [](double a, double b) {
    // A NaN compares false with any number, so by plain comparison it would pass as equal to all
    // of them, and the sort needs a consistent ordering. All NaNs count as one value, which leaves
    // their order to the next key.
    const bool ma = std::isnan(a), mb = std::isnan(b);
    if (ma || mb) return ma == mb ? 0 : (ma ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
  };
  // Row numbers are sorted rather than records, so each record is copied just once, when the order
  // is final.
  std::vector<int64_t> rows(static_cast<size_t>(in->row_count));
  std::iota(rows.begin(), rows.end(), int64_t{0});
  std::stable_sort(rows.begin(), rows.end(), [&](int64_t a, int64_t b) {
    for (const Key& k : order) {
      const char* ca = in->row(a) + k.column->offset;
      const char* cb = in->row(b) + k.column->offset;
      int c;
      if (k.column->type == kVarNumeric) {
        double x, y;
        // The number is copied out of the record's bytes, which makes the comparison independent
        // of how the cell is aligned.
        std::memcpy(&x, ca, sizeof x);
        std::memcpy(&y, cb, sizeof y);
        c = compare_numbers(x, y);
      } else {
        // A character cell is resolved through its data set's text function; the bytes of the cell
        // are not themselves the text to compare.
        const int r = in->text(ca).compare(in->text(cb));
        c = r < 0 ? -1 : (r > 0 ? 1 : 0);
      }
      // Descending turns the test around but keeps it strict. Missing values therefore come last
      // under a descending key: missing against 5 gives -1, which is not above 0, so the missing
      // row does not go first.
      if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    // Rows equal in all keys are not less than each other, and the stable sort then leaves them in
    // input order. With no keys at all the output is a copy in the input's order.
    return false;
  });
  // The columns must exist before any record is made, because the record length and the cell
  // offsets used below come from them. A column just added is the last one, so the column count is
  // also its number for set_format.
  for (const DataColumn& c : in->columns) {
    out->add_column(c.name, c.type, c.width);
    out->columns.back().label = c.label;
    out->set_format(static_cast<int32_t>(out->columns.size()), c.format);
  }
  for (const int64_t r : rows) {
    // The storage grows before the record's address is taken, since growing may move the rows. The
    // row count goes up in the same step that addresses the new record.
    out->rows.resize(out->rows.size() + static_cast<size_t>(out->record_length));
    char* record = out->row(out->row_count++);
    for (size_t j = 0; j < in->columns.size(); ++j) {
      const char* cell = in->row(r) + in->columns[j].offset;
      char* target = record + out->columns[j].offset;
      if (in->columns[j].type == kVarNumeric) {
        // Numbers are copied as they are, but a text has to be put into the output's own storage,
        // because a text cell has meaning only together with the data set it belongs to.
        std::memcpy(target, cell, kCellBytes);
      } else {
        out->put_text(target, in->text(cell));
      }
    }
  }
  // Labels were assigned straight to the columns, so the descriptors are brought up to date once
  // all columns are in place.
  for (int32_t n = 1; n <= static_cast<int32_t>(out->columns.size()); ++n) {
    out->refresh_descriptor(n);
  }
  return 0;
}

// Nonzero when some variable of the reference has no variable of the same
// name and type in the data set.
int32_t svc_data_set_check(HostDataSet* reference, HostDataSet* handle) {
  DataSetObject* ref = live_ds(reference, "wqDataSetCheck");
  DataSetObject* ds = live_ds(handle, "wqDataSetCheck");
  if (ref == nullptr || ds == nullptr) return -1;
  // The check runs one way: extra variables in the data set do not matter. Lengths, formats and
  // labels are not compared either.
  for (const DataColumn& c : ref->columns) {
    // find answers a number from 1, or 0 for no such variable. The test for 0 has to come first,
    // as the index n - 1 would otherwise be out of range.
    const int32_t n = ds->find(c.name);
    if (n == 0 || ds->columns[static_cast<size_t>(n - 1)].type != c.type) return 1;
  }
  return 0;
}

int32_t svc_data_set_compare(HostDataSet* model, HostDataSet* other) {
  DataSetObject* m = live_ds(model, "wqDataSetCompare");
  DataSetObject* o = live_ds(other, "wqDataSetCompare");
  if (m == nullptr || o == nullptr) return -1;
  // The same object, or the same library and member opened twice, counts as the same data set
  // without a look at the variables. Past this point both handles are live, so the check below
  // gives only 0 or 1 and never its -1.
  if (m == o || (m->library == o->library && m->member == o->member)) return kDataSetSame;
  return svc_data_set_check(model, other) == 0 ? kDataSetOther : kDataSetMissesVariable;
}

// Accepts the call and does nothing.
int32_t svc_group212_slot72(HostDataSet* /*ds*/) { return 0; }

// --- variables ---

int32_t svc_var_find(HostDataSet* handle, const char* name, int32_t length, int32_t* number,
                     int32_t /*flags*/) {
  DataSetObject* ds = live_ds(handle, "wqVarFind");
  if (ds == nullptr || name == nullptr || length <= 0) return -1;
  const int32_t n = ds->find(padded_name(name, static_cast<size_t>(length), length));
  // The number is written even when the search fails, and is then 0. A caller may look at either
  // the number or the return value.
  if (number != nullptr) *number = n;
  return n != 0 ? 0 : -1;
}

// Accepts a variable number with either sign and takes its absolute value: 3 and -3 both mean the
// third column, index 2. Zero and numbers past the last column give null. A null data set is
// accepted too, so the result of live_ds can be passed straight in.
const DataColumn* column_of(DataSetObject* ds, int32_t number) {
  const int32_t n = number < 0 ? -number : number;
  if (ds == nullptr || n < 1 || n > static_cast<int32_t>(ds->columns.size())) return nullptr;
  return &ds->columns[static_cast<size_t>(n - 1)];
}

// The descriptor is copied, but its name and label are pointers, so the copy is of use only while
// the texts they point at stay in place.
int32_t svc_var_describe(HostDataSet* handle, int32_t number, VariableDescriptor* out) {
  const DataColumn* c = column_of(live_ds(handle, "wqVarDescribe"), number);
  if (c == nullptr || out == nullptr) return -1;
  *out = c->descriptor;
  return 0;
}

// This is more than a query: it gives the variable the format built from the parts, and only then
// copies out the descriptor. When set_format refuses the text, the service fails and out is not
// written.
int32_t svc_var_describe_by_name(HostDataSet* handle, int32_t number, const char* format,
                                 int32_t format_length, int32_t width, int32_t decimals,
                                 VariableDescriptor* out) {
  DataSetObject* ds = live_ds(handle, "wqVarDescribeByName");
  if (column_of(ds, number) == nullptr || format == nullptr || format_length <= 0 ||
      out == nullptr) {
    return -1;
  }
  std::string text = padded_name(format, static_cast<size_t>(format_length), format_length);
  // The plain number format is described as "F" and written "w.d".
  if (text == "F") text.clear();
  // The parts join up as name, width, dot, decimals. "F" with 8 and 2 becomes "8.2", "BEST" with
  // 12 and 0 becomes "BEST12.", and a bare "$" becomes "$." whatever the width.
  if (text != "$" && width > 0) text += std::to_string(width);
  text += ".";
  // The dot is already in the text, so looking at its first character is valid even when the name
  // was cleared. Character formats take no decimals.
  if (text[0] != '$' && decimals > 0) text += std::to_string(decimals);
  const int32_t n = number < 0 ? -number : number;
  if (!ds->set_format(n, text)) return -1;
  *out = ds->columns[static_cast<size_t>(n - 1)].descriptor;
  return 0;
}

int32_t svc_vars_request(HostDataSet* handle, int32_t /*code*/, const int32_t* numbers,
                         int32_t count) {
  DataSetObject* ds = live_ds(handle, "wqVarsRequest");
  if (ds == nullptr) return -1;
  // The request records nothing; it only confirms that the listed variables exist. The first
  // unknown number fails it, and a count of 0 or less succeeds.
  for (int32_t i = 0; i < count; ++i) {
    if (column_of(ds, numbers[i]) == nullptr) return -1;
  }
  return 0;
}

int32_t svc_var_desc_init(VariableDescriptor* d) {
  if (d == nullptr) return -1;
  *d = VariableDescriptor{};
  return 0;
}

// Gathers the three things that can be absent, the data set, the column and the current row, into
// one null result. A caller that gets a cell therefore knows that the column pointer is good as
// well.
const char* current_cell(DataSetObject* ds, const DataColumn* c) {
  if (ds == nullptr || c == nullptr || ds->header.current_row == nullptr) return nullptr;
  return static_cast<const char*>(ds->header.current_row) + c->offset;
}

int32_t svc_var_value_number(HostDataSet* handle, int32_t number, double* value) {
  DataSetObject* ds = live_ds(handle, "wqVarValueNumber");
  const DataColumn* c = column_of(ds, number);
  const char* cell = current_cell(ds, c);
  // The cell is tested first because the column may be null, and its type can be read only once
  // the cell is known to exist. A missing value is not a failure: it is delivered as the NaN
  // stored in the cell.
  if (cell == nullptr || c->type != kVarNumeric || value == nullptr) return -1;
  std::memcpy(value, cell, sizeof *value);
  return 0;
}

int32_t svc_var_value_formatted(HostDataSet* handle, int32_t number, int32_t width, char* buffer) {
  DataSetObject* ds = live_ds(handle, "wqVarValueFormatted");
  const DataColumn* c = column_of(ds, number);
  const char* cell = current_cell(ds, c);
  // Unlike the number and character services, this one takes both types of variable, as the
  // column's format decides how the cell is written.
  if (cell == nullptr || buffer == nullptr || width < 0) return -1;
  format_value_into(*ds, *c, cell, width, buffer);
  return 0;
}

int32_t svc_var_value_char(HostDataSet* handle, int32_t number, int32_t length, char* buffer) {
  DataSetObject* ds = live_ds(handle, "wqVarValueChar");
  const DataColumn* c = column_of(ds, number);
  const char* cell = current_cell(ds, c);
  if (cell == nullptr || c->type != kVarCharacter || buffer == nullptr || length < 0) return -1;
  padded_text_into(ds->text(cell), length, buffer);
  return 0;
}

// --- reads ---

int32_t svc_read_start(HostDataSet* handle, int32_t /*code*/) {
  DataSetObject* ds = live_ds(handle, "wqDataSetReadStart");
  return ds != nullptr ? data_module_read_start(ds) : -1;
}

// The control is tested before its data set is read from it. Only the data set is looked up among
// the live handles; the control's own address is taken as given.
bool live_control(ReadControl* control, const char* service) {
  return control != nullptr && live_ds(control->data_set, service) != nullptr;
}

// The operation is stored in the control first, because data_cursor_control is handed nothing but
// the control. The next-row operation goes to the row reader, and all others go to the cursor
// control.
int32_t svc_cursor_read(ReadControl* control, int32_t operation) {
  if (!live_control(control, "wqCursorRead")) return -1;
  control->operation = operation;
  return operation == kReadOpNext ? data_cursor_read(control) : data_cursor_control(control);
}

// Carries out the operation that the caller has already put into the control.
int32_t svc_cursor_control(ReadControl* control) {
  if (!live_control(control, "wqCursorControl")) return -1;
  return data_cursor_control(control);
}

int32_t svc_cursor_fetch(ReadControl* control) {
  if (!live_control(control, "wqCursorFetch")) return -1;
  // The read's status is dropped: the service gives 0 for any live control, at the end of the data
  // too.
  data_cursor_read(control);
  return 0;
}

// A read status handed to the host. The end of the data (the data set's
// read gives 1 when no row is left) is where every pass stops, not a fault:
// only other statuses are reported.
int32_t svc_cursor_status(ReadControl* /*control*/, int32_t status, int32_t /*kind*/) {
  constexpr int32_t kReadEndOfData = 1;
  if (status != 0 && status != kReadEndOfData) Session::current().report_status(status);
  return 0;
}

// --- readers ---

// Reads only the reader's fields and the data set's texts, which stay as
// they are while the data set is read: threads may copy rows at once.
void reader_copy_row(const DataSetReader* header, const void* source, void* destination) {
  // The header is taken back to the reader object around it, so it must be one that
  // svc_reader_create handed out.
  const auto* r = reinterpret_cast<const DataHost::ReaderObject*>(header);
  const char* row = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  using Copy = DataHost::ReaderObject::Field::Copy;
  for (const auto& f : r->fields) {
    const char* cell = row + f.cell;
    char* to = out + f.offset;
    // How to copy was settled when the field was added, which spares each row a look at the
    // column's type.
    switch (f.copy) {
      case Copy::kNumber:
        std::memcpy(to, cell, 8);
        break;
      case Copy::kNumberPart:
        // Takes the first bytes of the stored number, fewer than 8; a length of 0 copies nothing.
        std::memcpy(to, cell, static_cast<size_t>(f.length));
        break;
      case Copy::kText:
        padded_text_into(r->ds->text(cell), f.length, to);
        break;
      case Copy::kFormatted:
        format_value_into(*r->ds, r->ds->columns[static_cast<size_t>(f.column)], cell, f.length,
                          to);
        break;
    }
  }
}

// Works on the source and destination kept in the header, so two copies through one reader would
// share them. Concurrent copying has to use reader_copy_row, which gets both addresses as
// arguments.
void reader_copy(DataSetReader* header) {
  reader_copy_row(header, header->source, header->destination);
}

// A new reader is set up in order: create, one svc_reader_add_var for each field, then
// svc_reader_end, after which no more fields are accepted.
int32_t svc_reader_create(HostDataSet* handle, int32_t /*slots*/, DataSetReader** out) {
  DataSetObject* ds = live_ds(handle, "wqReaderCreate");
  if (ds == nullptr || out == nullptr) return -1;
  *out = &D().reader_create(ds)->header;
  return 0;
}

int32_t svc_reader_add_var(DataSetReader* reader, int32_t number, int32_t offset, int32_t,
                           int32_t length, int32_t kind, void*, void*) {
  DataHost::ReaderObject* r = D().reader(reader);
  if (r == nullptr) {
    Session::current().internal_error("wqReaderAddVar: not a live reader");
    return -1;
  }
  const DataColumn* c = column_of(r->ds, number);
  if (c == nullptr || offset < 0 || length < 0 || r->ended ||
      (kind != kReaderRaw && kind != kReaderFormatted)) {
    return -1;
  }
  using Copy = DataHost::ReaderObject::Field::Copy;
  Copy copy = Copy::kFormatted;
  if (kind != kReaderFormatted) {
    // A raw field follows the column's type: text is padded to the length, and a number is copied
    // whole from length 8 up, or in part below that. Length 4 gives the first 4 bytes, while
    // length 12 writes 8 and leaves the other 4 as they were.
    copy = c->type != kVarNumeric ? Copy::kText : length >= 8 ? Copy::kNumber : Copy::kNumberPart;
  }
  // The number becomes an index without its sign, -3 giving 2, and the cell's offset is kept with
  // the field so that copying a row needs no lookup in the columns.
  r->fields.push_back({std::abs(number) - 1, offset, length, kind, c->offset, copy});
  return 0;
}

int32_t svc_reader_end(DataSetReader* reader) {
  DataHost::ReaderObject* r = D().reader(reader);
  if (r == nullptr) return -1;
  // From here the field list is fixed, which copying from several threads depends on.
  r->ended = true;
  // The rows of a data set being read stay in place; those of one being
  // written move as it grows.
  r->header.flags = kReaderDirectCopy | (r->ds->output ? 0u : kReaderRowsStay);
  r->header.copy = &reader_copy;
  r->header.copy_row = &reader_copy_row;
  return 0;
}

int32_t svc_reader_fill(DataSetReader* reader, void* buffer) {
  DataHost::ReaderObject* r = D().reader(reader);
  if (r == nullptr || buffer == nullptr || r->ds->header.current_row == nullptr) return -1;
  // The header keeps both addresses after the call, so they stay as the reader's current source
  // and destination.
  r->header.destination = buffer;
  r->header.source = r->ds->header.current_row;
  reader_copy(&r->header);
  return 0;
}

// --- writers ---

int32_t svc_writer_create(HostDataSet* handle, int32_t, int32_t, DataSetWriter** out) {
  DataSetObject* ds = live_ds(handle, "wqWriterCreate");
  // Only a data set open for output can have a writer; one being read is refused.
  if (ds == nullptr || out == nullptr || !ds->output) return -1;
  *out = reinterpret_cast<DataSetWriter*>(D().writer_create(ds));
  return 0;
}

// A variable comes before the first observation: records written before it
// would lack its cell (and a file written as the observations come has its
// header row).
int32_t svc_writer_add_var(DataSetWriter* writer, const VariableDescriptor* d, int32_t,
                           const void* value, int32_t, int32_t, int32_t) {
  DataHost::WriterObject* w = D().writer(writer);
  if (w == nullptr || d == nullptr || d->name == nullptr || w->ended ||
      w->ds->observations() != 0) {
    return -1;
  }
  // The name is taken by its length and needs no terminating zero.
  const std::string name(d->name, static_cast<size_t>(d->name_length));
  // A name already in the data set is refused here, whereas svc_writer_add_all passes over it.
  if (!valid_name(name, kMemberNameMax) || w->ds->find(name) != 0) return -1;
  w->ds->add_column(name, d->type == kVarNumeric ? kVarNumeric : kVarCharacter, d->length);
  if (d->label != nullptr && d->label_length > 0) {
    w->ds->columns.back().label.assign(d->label, static_cast<size_t>(d->label_length));
    w->ds->refresh_descriptor(static_cast<int32_t>(w->ds->columns.size()));
  }
  // The binding keeps the address of the value, not the value. Each transfer reads it again, so
  // the caller has to keep that storage in place and put the next observation's value there before
  // the transfer.
  w->bindings.push_back({static_cast<int32_t>(w->ds->columns.size() - 1), value, nullptr, 0});
  return 0;
}

int32_t svc_writer_add_all(DataSetWriter* writer, HostDataSet* input, int32_t, int32_t, int32_t) {
  DataHost::WriterObject* w = D().writer(writer);
  DataSetObject* in = live_ds(input, "wqWriterAddAll");
  if (w == nullptr || in == nullptr || w->ended) return -1;
  for (size_t j = 0; j < in->columns.size(); ++j) {
    const DataColumn& c = in->columns[j];
    // A variable that is already in the output keeps its existing binding. One added earlier by
    // svc_writer_add_var thus wins over the input's variable of the same name.
    if (w->ds->find(c.name) != 0) continue;
    // Tested only when a column would really be added, so the call still succeeds after the first
    // observation if the output has all of the input's variables.
    if (w->ds->observations() != 0) return -1;
    w->ds->add_column(c.name, c.type, c.width);
    w->ds->columns.back().label = c.label;
    w->ds->set_format(static_cast<int32_t>(w->ds->columns.size()), c.format);
    // The binding names the input and its column instead of an address, because the input's
    // current row changes from one observation to the next.
    w->bindings.push_back(
        {static_cast<int32_t>(w->ds->columns.size() - 1), nullptr, in, static_cast<int32_t>(j)});
  }
  return 0;
}

int32_t svc_writer_end(DataSetWriter* writer) {
  DataHost::WriterObject* w = D().writer(writer);
  if (w == nullptr) return -1;
  // Closes the list of variables; svc_writer_transfer refuses to work before this.
  w->ended = true;
  return 0;
}

int32_t svc_writer_transfer(DataSetWriter* writer, int32_t) {
  DataHost::WriterObject* w = D().writer(writer);
  if (w == nullptr || !w->ended) return -1;
  // The values go into the data set's staged record; its write function
  // appends that record as the next observation.
  DataSetObject* ds = w->ds;
  // A variable left unbound holds 0 or an empty text.
  ds->staged.assign(static_cast<size_t>(ds->record_length), 0);
  ds->staged_ready = true;
  char* rec = ds->staged.data();
  // The record was just zeroed, so nothing carries over from the observation before: a binding
  // skipped below leaves its cell at 0 or empty.
  for (const auto& b : w->bindings) {
    const DataColumn& c = ds->columns[static_cast<size_t>(b.column)];
    char* cell = rec + c.offset;
    if (b.input != nullptr) {
      // Add-all: the input's current value.
      const DataColumn& ic = b.input->columns[static_cast<size_t>(b.input_column)];
      // An input that is not on a row contributes nothing, and its variables keep the zeroed
      // cells.
      if (b.input->header.current_row == nullptr) continue;
      const char* src = static_cast<const char*>(b.input->header.current_row) + ic.offset;
      if (c.type == kVarNumeric) {
        std::memcpy(cell, src, kCellBytes);
      } else {
        ds->put_text(cell, b.input->text(src));
      }
      continue;
    }
    // A bound value: a double, or a text of the variable's width.
    if (b.value == nullptr) continue;
    if (c.type == kVarNumeric) {
      std::memcpy(cell, b.value, kCellBytes);
    } else {
      // Exactly the column's width is read from the bound address, with no stop at a zero byte, so
      // the caller's storage must be at least that long.
      ds->put_text(
          cell, std::string_view(static_cast<const char*>(b.value), static_cast<size_t>(c.width)));
    }
  }
  return 0;
}

int32_t svc_writer_free(DataSetWriter* writer) { return D().writer_free(writer) ? 0 : -1; }

// --- BY groups and filters ---

int32_t svc_by_vars(HostDataSet* handle, int32_t* count, const int32_t** numbers, int32_t, int32_t,
                    int32_t, int32_t, int32_t) {
  DataSetObject* ds = live_ds(handle, "wqDataSetByVars");
  if (ds == nullptr || count == nullptr) return -1;
  *count = static_cast<int32_t>(ds->by_vars.size());
  // The numbers are the data set's own array, not a copy, and remain good only while its BY
  // variables do not change.
  if (numbers != nullptr) *numbers = ds->by_vars.empty() ? nullptr : ds->by_vars.data();
  return 0;
}

int32_t svc_by_line(HostDataSet* handle, const char** text) {
  DataSetObject* ds = live_ds(handle, "wqDataSetByLine");
  // The result is a length, so a dead handle gives 0 here, and the text pointer is left unset.
  if (ds == nullptr) return 0;
  if (text != nullptr) *text = ds->by_line.c_str();
  return static_cast<int32_t>(ds->by_line.size());
}

int32_t svc_filter_evaluate(RowFilter* filter, const void* row, void* scratch) {
  // Without a filter, or without a function in it, the row passes.
  if (filter == nullptr || filter->evaluate == nullptr) return 1;
  return filter->evaluate(filter, row, scratch);
}

// --- utility files ---

int32_t svc_util_open(void** file, const HostMemberRecord* member) {
  if (file == nullptr) return -1;
  // Without a member record the file is an anonymous scratch file.
  *file = D().util_open(member != nullptr ? *member : HostMemberRecord{});
  return 0;
}

// A negative position empties the file; otherwise the position is a byte
// offset, at most the file's length.
int32_t svc_util_seek(void* file, double position) {
  DataHost::UtilFile* f = D().util(file);
  if (f == nullptr) return -1;
  if (position < 0) {
    f->bytes.clear();
    f->position = 0;
    return 0;
  }
  // A position equal to the length is allowed and makes the next write append. With 100 bytes, 100
  // is accepted and 101 fails; a fraction is cut off, so 10.7 means 10.
  if (position > static_cast<double>(f->bytes.size())) return -1;
  f->position = static_cast<size_t>(position);
  return 0;
}

int32_t svc_util_read(void* file, void* buffer, int32_t bytes) {
  DataHost::UtilFile* f = D().util(file);
  if (f == nullptr || buffer == nullptr || bytes < 0) return -1;
  // A read is all or nothing. With 100 bytes and position 96, a read of 8 would end at 104, so it
  // fails and the position stays at 96.
  if (f->position + static_cast<size_t>(bytes) > f->bytes.size()) return -1;
  std::memcpy(buffer, f->bytes.data() + f->position, static_cast<size_t>(bytes));
  f->position += static_cast<size_t>(bytes);
  return 0;
}

int32_t svc_util_write(void* file, const void* buffer, int32_t bytes) {
  DataHost::UtilFile* f = D().util(file);
  if (f == nullptr || buffer == nullptr || bytes < 0) return -1;
  // Writing replaces bytes from the position on and extends the file as needed: at position 96 of
  // 100 bytes, a write of 8 ends at 104 and adds 4. Reads and writes share the one position, so
  // data just written can be read back only after a seek.
  const size_t end = f->position + static_cast<size_t>(bytes);
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->position, buffer, static_cast<size_t>(bytes));
  f->position = end;
  return 0;
}

// --- formats ---

constexpr const char* kFormatNames[] = {"BEST", "$", "F", "DATETIME"};

int32_t svc_format_lookup(const char* name, int32_t length, int32_t, int32_t* number) {
  if (name == nullptr || length <= 0 || number == nullptr) return -1;
  // The name is trimmed and put in upper case before the search, so "best " is found as "BEST",
  // number 1. Numbers are table positions counted from 1, and svc_format_name_get turns them back
  // into names.
  const std::string n = upper_case(padded_name(name, static_cast<size_t>(length), length));
  // The count 4 is repeated in svc_format_name_get, for its buffers and its range test, and must
  // change along with the table.
  for (int32_t i = 0; i < 4; ++i) {
    if (n == kFormatNames[i]) {
      *number = i + 1;
      return 0;
    }
  }
  return -1;
}

const char* svc_format_name_get(HostTaskPool*, int32_t number) {
  // Each format has its own buffer, blank-padded to 32 characters with a zero after them. Names of
  // two formats can therefore be held at once, and the caller must not free them.
  static char names[4][33];
  if (number < 1 || number > 4) return nullptr;
  char* p = names[number - 1];
  std::memset(p, ' ', 32);
  p[32] = '\0';
  std::memcpy(p, kFormatNames[number - 1], std::strlen(kFormatNames[number - 1]));
  return p;
}

// Sig is deduced from both the service and the function, so a function whose signature differs
// from the service's does not compile. This is the last point where the type is known; the table
// stores a plain pointer.
template <class Sig>
void put(std::map<int, std::vector<void*>>& storage, svc::Service<Sig> s, Sig* fn) {
  auto& slots = storage[s.group];
  // Grows the group just far enough for the slot: slot 72 makes 73 entries, with null in those not
  // filled yet.
  if (slots.size() <= static_cast<size_t>(s.slot)) slots.resize(static_cast<size_t>(s.slot) + 1);
  slots[static_cast<size_t>(s.slot)] = reinterpret_cast<void*>(fn);
}

}  // namespace

// Closes a reader or utility file of the data host; false when the handle is
// not one of them (the session's own handles are closed there).
bool data_reader_close(void* reader) {
  // The order matters: the current session is asked for only when one is active, and the data host
  // is reached only when that session has data state.
  return Session::active() && Session::current().data_state() && D().reader_close(reader);
}
bool data_util_close(void* file) {
  return Session::active() && Session::current().data_state() && D().util_close(file);
}

// Puts the services into the table by group and slot. An entry already present in one of these
// slots is replaced, and other entries stay as they are.
void install_data_services(std::map<int, std::vector<void*>>& st) {
  put(st, svc::DataSetOpen, &svc_data_set_open);
  put(st, svc::DataSetClose, &svc_data_set_close);
  put(st, svc::DataSetCreate, &svc_data_set_create);
  put(st, svc::DataSetAttr, &svc_data_set_attr);
  put(st, svc::DataSetVarCount, &svc_data_set_var_count);
  put(st, svc::DataSetMode, &svc_data_set_mode);
  put(st, svc::Group481Slot4, &svc_data_set_sort);
  put(st, svc::DataSetCheck, &svc_data_set_check);
  put(st, svc::DataSetCompare, &svc_data_set_compare);
  put(st, svc::Group212Slot72, &svc_group212_slot72);
  put(st, svc::VarFind, &svc_var_find);
  put(st, svc::VarDescribe, &svc_var_describe);
  put(st, svc::VarsRequest, &svc_vars_request);
  put(st, svc::VarDescInit, &svc_var_desc_init);
  put(st, svc::VarValueNumber, &svc_var_value_number);
  put(st, svc::VarValueFormatted, &svc_var_value_formatted);
  put(st, svc::VarValueChar, &svc_var_value_char);
  put(st, svc::DataSetReadStart, &svc_read_start);
  put(st, svc::CursorRead, &svc_cursor_read);
  put(st, svc::CursorControl, &svc_cursor_control);
  put(st, svc::CursorFetch, &svc_cursor_fetch);
  put(st, svc::CursorStatus, &svc_cursor_status);
  put(st, svc::ReaderCreate, &svc_reader_create);
  put(st, svc::ReaderAddVar, &svc_reader_add_var);
  put(st, svc::ReaderEnd, &svc_reader_end);
  put(st, svc::ReaderFill, &svc_reader_fill);
  put(st, svc::WriterCreate, &svc_writer_create);
  put(st, svc::WriterAddVar, &svc_writer_add_var);
  put(st, svc::WriterAddAll, &svc_writer_add_all);
  put(st, svc::WriterEnd, &svc_writer_end);
  put(st, svc::WriterTransfer, &svc_writer_transfer);
  put(st, svc::WriterFree, &svc_writer_free);
  put(st, svc::DataSetByVars, &svc_by_vars);
  put(st, svc::DataSetByLine, &svc_by_line);
  put(st, svc::FilterEvaluate, &svc_filter_evaluate);
  put(st, svc::UtilFileOpen, &svc_util_open);
  put(st, svc::UtilFileSeek, &svc_util_seek);
  put(st, svc::UtilFileRead, &svc_util_read);
  put(st, svc::UtilFileWrite, &svc_util_write);
  put(st, svc::FormatLookup, &svc_format_lookup);
  put(st, svc::FormatNameGet, &svc_format_name_get);
  put(st, svc::VarDescribeByName, &svc_var_describe_by_name);
}

}  // namespace qor
