// The host's data sets: libraries are directories, a data set LIB.NAME is the
// CSV file <dir>/<name>.csv with a header row of variable names. WORK is a
// temporary directory of the session, removed when the session ends. A data
// set is read whole into fixed-length records of 8 bytes a variable: a
// numeric variable's value, or where a character variable's value lies in
// the data set's texts, which keep each value at its own length (so that one
// wide value does not widen every record); readers, BY groups and writers
// work on those records. An output data set is either held in memory and
// written at close, or written to its file as its observations come (a
// statement's OUT= data set, which can be as large as its input): such a
// data set keeps no written row in memory and cannot be read back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/datasets.h"
#include "host/message_numbers.h"
#include "qorhost/whole_file.h"

struct StatementNode;

namespace qor {

class Session;

// Limits of names: libraries at most 8 characters, members and variables at
// most 32; letters, digits and '_', not starting with a digit.
inline constexpr size_t kLibraryNameMax = 8;
inline constexpr size_t kMemberNameMax = 32;
// The widest character value a data set holds.
inline constexpr int32_t kCharWidthMax = 32767;
// The bytes of every variable in a record.
inline constexpr int32_t kCellBytes = 8;

// Host error that ends a step whose data set cannot be read or written, and
// the message group of data-set messages.
inline constexpr int32_t kErrorDataSet = kHostErrorDataSet;
inline constexpr int32_t kGroupHostData = 3;
enum DataMessage : int32_t {
  kMsgDataBadInput = 1,         // file, line, column, problem
  kMsgDataBadName = 2,          // what, name, problem
  kMsgDataNotFound = 3,         // LIB.NAME, path, a hint or ""
  kMsgDataNotSorted = 4,        // data set, observation, BY variables
  kMsgDataNoLibrary = 5,        // library name
  kMsgDataWriteFailed = 6,      // data set, path
  kMsgDataUnknownVariable = 7,  // data set, variable
  kMsgDataUnknownFormat = 8,    // format, variable
  kMsgDataNamesMadeValid = 9,   // data set, the changes ('written' to name, ...)
  kMsgDataNaMissing = 10,       // data set, "n value(s)", the counts by variable
  kMsgDataWritten = 11,         // data set, "n observations, m variables", path, a WORK hint
};

// Whether text is a valid name of at most max characters.
bool valid_name(const std::string& text, size_t max);

// An allocator for the large buffers of data sets: blocks of 2 MiB or more
// are aligned to 2 MiB and marked for huge pages, so that filling them takes
// few page faults.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t) { std::free(p); }
  // Elements made without a value are left unset: the buffers are written
  // whole before they are read.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
  template <class U>
  bool operator==(const LargeBufferAllocator<U>&) const {
    return true;
  }
};
void* large_buffer_allocate(size_t bytes);
template <class T>
T* LargeBufferAllocator<T>::allocate(size_t n) {
  return static_cast<T*>(large_buffer_allocate(n * sizeof(T)));
}
template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

// A variable of a data set.
struct DataColumn {
  std::string name;
  uint8_t type = kVarNumeric;
  int32_t width = 8;   // 8, or the widest value of a character variable
  int32_t offset = 0;  // offset of its kCellBytes in a record
  std::string label;
  std::string format;       // e.g. "BEST12." or "$8."
  std::string format_base;  // "BEST", "$", "" for w.d
  int32_t format_width = 12;
  int32_t format_decimals = 0;
  // A character column read from CSV text: its first value that does not read
  // as a number and the line of the file it is on (0 when not known), so that
  // a message can say why a column meant to hold numbers holds texts.
  std::string first_text;
  int64_t first_text_line = 0;
  // The descriptor the services hand out, with its texts.
  VariableDescriptor descriptor{};
  char format_name[32];
};

// A data set in memory. The header comes first: the module sees only it.
struct DataSetObject {
  HostDataSet header{};
  std::string library;
  std::string member;
  std::string path;
  std::string label;
  std::string full_name;  // "LIBRARY.MEMBER", the header's name
  bool output = false;    // made by wqDataSetCreate; written on close
  // An output data set's next record, filled by a writer's transfer and
  // appended by the data set's write function.
  std::string staged;
  bool staged_ready = false;
  // A deque: descriptors handed out point into their columns, which must not
  // move when a column is added.
  std::deque<DataColumn> columns;
  int32_t record_length = 0;
  LargeVector<char> rows;  // row_count records
  int64_t row_count = 0;
  // An output data set written as its observations come: its rows go to the
  // file as the write function takes them (rows a host writer put in `rows`
  // first), so that `rows` holds only rows not yet written, and
  // rows_streamed counts those in the file.
  bool streamed = false;
  WholeFile stream;  // the file of one written as its observations come
  int64_t rows_streamed = 0;
  // The observations of the data set, written to its file or held.
  int64_t observations() const { return rows_streamed + row_count; }
  // Whether every row is in memory, so that the data set can be read.
  bool rows_held() const { return rows_streamed == 0; }
  // What the reading changed: column names made valid (as written, as made)
  // and, for each variable with values NA written without quotes, how many
  // were read as missing values.
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<std::pair<std::string, int64_t>> na_read;
  // The character values, each at its own length without trailing blanks: a
  // value reads as if padded with blanks to its variable's width. Threads
  // that copy rows read it while the reading moves on, so it lies on cache
  // lines apart from the reading's state, which changes with every row.
  alignas(64) LargeVector<char> texts;

  // Reading: the current row, the BY variables (1-based numbers, negative
  // descending) and the bounds of the current BY group.
  alignas(64) int64_t current = -1;
  int64_t next = 0;
  std::vector<int32_t> by_vars;
  int64_t group_start = 0;
  int64_t group_end = 0;
  std::string by_line;
  // The calling procedure walks this data set's BY groups (the data of a
  // model fitted per group): a read start of the module begins at the
  // current group's first observation, so that the module's passes over the
  // model's data read that group and never move the procedure to another.
  bool group_walk = false;

  const char* row(int64_t i) const { return rows.data() + i * record_length; }
  char* row(int64_t i) { return rows.data() + i * record_length; }
  // The character value of a cell, without its trailing blanks.
  std::string_view text(const char* cell) const {
    uint64_t bits = 0;
    std::memcpy(&bits, cell, sizeof bits);
    const size_t offset = static_cast<size_t>(bits >> 16);
    const size_t length = static_cast<size_t>(bits & 0xFFFF);
    if (offset > texts.size() || length > texts.size() - offset) return std::string_view();
    return std::string_view(texts.data() + offset, length);
  }
  // Keeps a character value (its trailing blanks dropped) at the end of the
  // texts and points the cell at it.
  void put_text(char* cell, std::string_view value);
  // 1-based variable number of a name (case-insensitive), 0 when absent.
  int32_t find(const std::string& name) const;
  void add_column(const std::string& name, uint8_t type, int32_t width);
  // Sets a variable's format by name ("BEST12.", "8.2", "$10."); false when
  // the host has no such format.
  bool set_format(int32_t number, const std::string& format);
  void refresh_descriptor(int32_t number);
};

// Reads CSV text into a data set. Problems end the step through wqErrorRaise
// after a message naming the file, the line and the column.
std::unique_ptr<DataSetObject> read_csv_text(std::string_view text, const std::string& file);
// The same, but returns the problem instead of ending the step: empty on
// success. Used by the fuzz target and tests.
std::string read_csv_checked(std::string_view text, const std::string& file,
                             std::unique_ptr<DataSetObject>* out);
// The same with at most `chunks` threads: text without quotes or carriage
// returns is split at line ends and its chunks read at once, with the same
// values, rows and problems as one reading (the plain form takes one chunk
// below 4 MiB of text, else one per processor up to 8).
std::string read_csv_checked(std::string_view text, const std::string& file,
                             std::unique_ptr<DataSetObject>* out, int32_t chunks);
// Writes a data set as CSV text, as every CSV file qor writes (csv_text.h):
// a header row, numbers in their shortest exact text, missing values of
// every code as NA, records ending with a line feed.
std::string write_csv_text(const DataSetObject& ds);

// The libraries and open objects of a session.
class DataHost {
 public:
  DataHost();
  ~DataHost();
  DataHost(const DataHost&) = delete;
  DataHost& operator=(const DataHost&) = delete;

  // Maps a library name to an existing directory. Empty on success, else the
  // problem.
  std::string assign(const std::string& library, const std::string& dir);
  std::optional<std::string> directory(const std::string& library) const;
  const std::string& work_dir() const { return work_dir_; }

  // Opens LIB.MEMBER (LIB may be empty for WORK); ends the step with a
  // message when it cannot.
  DataSetObject* open(const std::string& library, const std::string& member);
  // The column names of LIB.MEMBER's header row that its reading makes valid
  // names (as written, as made), read from the header alone; empty when the
  // data set cannot be found or its header read. Issues no message.
  std::vector<std::pair<std::string, std::string>> header_renames(const std::string& library,
                                                                  const std::string& member) const;
  // How an output data set reaches its file: held in memory and written at
  // close (the module may read back what it wrote, as graphs of a data set
  // do), or written as its observations come.
  enum class Writing { AtClose, AsWritten };
  DataSetObject* create(const std::string& library, const std::string& member,
                        Writing writing = Writing::AtClose);
  // Closes a data set; an output data set is written first (one written as
  // its observations come gets what it still holds), then replaces the
  // target -- or, with hold, waits for the end of the step to replace it
  // (Session::hold_output), as an output of the post-fit statement owner
  // (null: of the procedure). False when ds is not open.
  bool close(DataSetObject* ds, bool hold = false, const StatementNode* owner = nullptr);
  // The end of a step: output data sets it left open are never written, so
  // their temporary files are removed now.
  void end_step();
  DataSetObject* live(const void* handle) const;
  // Keeps a data set made in memory (a view of plot data) among the open
  // ones, as WORK.<member>; closing it writes nothing.
  DataSetObject* adopt_view(std::unique_ptr<DataSetObject> ds, const std::string& member);

  // Utility files: scratch record files.
  void* util_open(const HostMemberRecord& member);
  bool util_close(void* file);
  struct UtilFile {
    std::string name;
    std::vector<char> bytes;
    size_t position = 0;
  };
  UtilFile* util(void* file);

  // Readers and writers.
  struct ReaderObject;
  struct WriterObject;
  ReaderObject* reader_create(DataSetObject* ds);
  ReaderObject* reader(const void* handle);
  bool reader_close(void* handle);
  WriterObject* writer_create(DataSetObject* ds);
  WriterObject* writer(const void* handle);
  bool writer_free(void* handle);

  // Result-row filters made by the host's procedures.
  RowFilter* filter_add(std::unique_ptr<RowFilter> filter);

  size_t open_count() const { return data_sets_.size() + readers_.size() + writers_.size(); }

 private:
  DataSetObject* adopt(std::unique_ptr<DataSetObject> ds, const std::string& library,
                       const std::string& member);
  std::string work_dir_;
  std::map<std::string, std::string> libraries_;
  std::map<const void*, std::unique_ptr<DataSetObject>> data_sets_;
  std::map<const void*, std::unique_ptr<UtilFile>> utils_;
  std::map<const void*, std::unique_ptr<ReaderObject>> readers_;
  std::map<const void*, std::unique_ptr<WriterObject>> writers_;
  std::vector<std::unique_ptr<RowFilter>> filters_;
};

struct DataHost::ReaderObject {
  DataSetReader header{};
  DataSetObject* ds = nullptr;
  struct Field {
    int32_t column = 0;  // 0-based
    int32_t offset = 0;
    int32_t length = 0;
    int32_t kind = kReaderRaw;
    // How the copy fills the field, worked out when it is added: the cell's
    // offset in a row and what is copied from it.
    enum class Copy : int32_t { kNumber, kNumberPart, kText, kFormatted };
    int32_t cell = 0;
    Copy copy = Copy::kNumber;
  };
  std::vector<Field> fields;
  bool ended = false;
};

struct DataHost::WriterObject {
  DataSetObject* ds = nullptr;
  struct Binding {
    int32_t column = 0;
    const void* value = nullptr;     // double, or a text of the column's width
    DataSetObject* input = nullptr;  // add-all: the input's current row
    int32_t input_column = 0;
  };
  std::vector<Binding> bindings;
  bool ended = false;
};

// The data host of the session (made on first use).
DataHost& data_host(Session& session);
// Maps a library for a session; empty on success, else the problem.
std::string assign_library(Session& session, const std::string& library, const std::string& dir);
// The data host's end of a step, when the session has one.
void data_host_end_step(Session& session);

// Sets the BY variables of an open data set from names ("DESCENDING" before a
// name makes it descending) and checks the data's order: a data set not
// sorted by them ends the step with a message naming the first observation
// out of order. The word "NOTSORTED" (anywhere; a "/" is passed over) drops
// the check: each run of consecutive observations with equal BY values is
// then a group.
void set_by_variables(DataSetObject* ds, const std::vector<std::string>& words);

// Applies a FORMAT (var format ...) or LABEL (var='text' ...) statement of a
// procedure step to an open data set; other statements are left alone. An
// unknown variable or format ends the step with a message naming it.
struct RawStatement;
void apply_attribute_statement(DataSetObject* ds, const RawStatement& statement);

// Reading: back to the first observation (and the first BY group; to the
// first of the current group when the procedure holds the groups); the next
// observation of the current BY group (nonzero at its end); the cursor
// operations 1 (start), 2 (start of the BY group) and 7 (go on to the next
// BY group; nonzero when there is none).
int32_t data_read_start(DataSetObject* ds);
// The read start of the module (wqDataSetReadStart): data_read_start, or
// back to the current BY group's first observation while the procedure walks
// the groups (group_walk).
int32_t data_module_read_start(DataSetObject* ds);
int32_t data_cursor_read(ReadControl* control);
int32_t data_cursor_control(ReadControl* control);

// Points a cell at length bytes of a data set's texts from offset.
void set_text_cell(char* cell, size_t offset, size_t length);
// A character value copied into out, padded with blanks (or cut) to width.
void padded_text_into(std::string_view value, int32_t width, char* out);

// Formats the value of a variable in a cell of a record of ds in the
// variable's format into width characters.
std::string format_value(const DataSetObject& ds, const DataColumn& column, const char* cell,
                         int32_t width);
// The same value written into out (width bytes), without a text in between
// for a character value.
void format_value_into(const DataSetObject& ds, const DataColumn& column, const char* cell,
                       int32_t width, char* out);

// Installs the data-set services in the session's slot storage.
void install_data_services(std::map<int, std::vector<void*>>& storage);

}  // namespace qor
