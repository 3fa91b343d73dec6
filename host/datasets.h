// Host data sets as the module sees them: the data-set handle, the variable
// descriptor, the read control block, the record reader and writer, the
// member record of data sets and utility files, and result-row filters. The
// host keeps everything else of a data set to itself; the module reaches it
// through the services of groups 50 to 57 (host/services.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct ReadControl;
struct DataSetReader;

// A host data set. The module reads these fields and nothing else of it.
struct HostDataSet {
  // Bit 0: reads go through wqCursorFetch; bit 1: every status of the data
  // set's own read function goes to wqCursorStatus, not only a nonzero one.
  uint32_t flags;
  int32_t reserved;
  // The data set's own read function: operation 11 reads the next row and
  // makes it current. 0, or a status.
  int32_t (*read)(ReadControl* control);
  // The current observation's record (the bound layout of the data set), or
  // null when there is none.
  const void* current_row;
  // Rows read so far in the current pass (counted when the read asks for it).
  int64_t rows_read;
  // The data set's name, "LIBRARY.MEMBER", NUL-terminated.
  const char* name;
  // An output data set's own write function: appends the record a writer's
  // transfer has just filled as the data set's next observation. 0, or a
  // status (for wqCursorStatus). Null for a data set opened for reading.
  int32_t (*write)(ReadControl* control);
};

// The name part of a data-set handle, as messages take it: null for none.
inline const char* dataset_name_ref(const HostDataSet* data_set) {
  return data_set != nullptr ? data_set->name : nullptr;
}

// Control block of one data-set read.
struct ReadControl {
  HostDataSet* data_set;
  void* buffer;
  const void* row;    // the row the last read made current; null at the end
  int32_t flags;      // 0x40: count the row read
  int32_t operation;  // 1 start, 2 next BY group, 7 go on, 11 read the next row
};
inline constexpr int32_t kReadCountRows = 0x40;
inline constexpr int32_t kReadOpStart = 1;
inline constexpr int32_t kReadOpByGroupStart = 2;
inline constexpr int32_t kReadOpGoOn = 7;
inline constexpr int32_t kReadOpNext = 11;

// One variable of a data set. The design code and the item store read the
// same record; the names the item store uses for some fields are given in
// the comments.
struct VariableDescriptor {
  int16_t format_name_length;    // nonzero when the variable carries a named format (store:
                                 // format_flag_b)
  int16_t informat_name_length;  // length of the informat's name (carried)
  int32_t display_width;         // width of the formatted value without a format (store: length)
  int32_t length;  // bytes of the raw value in a record; 8 for numeric (store: storage_length)
  int16_t name_length;
  int16_t label_length;  // 0: no label
  uint8_t type;          // 1 numeric, 2 character
  uint8_t reserved[3];
  const char* name;
  const char* label;         // an empty label means the name is shown
  int32_t var_number;        // 1-based number in the data set (store: number)
  int16_t format_width;      // width of the variable's format
  int16_t format_decimals;   // decimals of the variable's format
  int16_t format_flag;       // nonzero when the variable carries a format (store: format_flag_a)
  int16_t format_extra;      // carried in the stored variable information
  int32_t format_number;     // the host's number of the format (wqFormatLookup)
  int32_t format_instance;   // cleared when the levelization releases its formats
  int32_t formatted_length;  // width of a formatted value as the host writes it
  char* format_name;         // 32 characters, blank-padded; may be null
};
inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;

// A variable has a format when either of its two format fields is not 0.
inline bool descriptor_has_format(const VariableDescriptor& d) {
  return d.format_flag != 0 || d.format_name_length != 0;
}

// The width a formatted value of the variable needs.
inline int32_t descriptor_formatted_width(const VariableDescriptor& d) {
  return descriptor_has_format(d) ? d.format_width : d.display_width;
}

// A record reader: copies the bound variables of the current observation into
// a caller's buffer. When bit 0 of flags is set the caller may copy directly:
// point destination at its buffer and source at the row source's current row,
// then call copy.
//
// When bit 1 is set too, each row the row source makes current stays where
// it is while the data set is read (its address, taken from current_row, may
// be kept and read later in the pass), and copy_row copies the row at source
// into destination reading nothing else that changes: several threads may
// call it at once, each with its own destination, while the reading goes on.
struct DataSetReader {
  uint32_t flags;
  int32_t reserved;
  HostDataSet* row_source;
  void* destination;
  const void* source;
  void (*copy)(DataSetReader* reader);
  void (*copy_row)(const DataSetReader* reader, const void* source, void* destination);
};
inline constexpr uint32_t kReaderDirectCopy = 0x1;
inline constexpr uint32_t kReaderRowsStay = 0x2;

// Whether a reader's rows may be kept by address and copied on other threads
// (bits 0 and 1 of its flags, with its row source and copy_row).
inline bool reader_rows_stay(const DataSetReader* reader) {
  return reader != nullptr && reader->row_source != nullptr &&
         (reader->flags & (kReaderDirectCopy | kReaderRowsStay)) ==
             (kReaderDirectCopy | kReaderRowsStay) &&
         reader->copy_row != nullptr;
}

// Kinds of a bound field of a reader.
inline constexpr int32_t kReaderRaw = 8;
inline constexpr int32_t kReaderFormatted = 4;

// A record writer: writes one observation to an output data set from the
// values at the addresses its variables were bound to.
struct DataSetWriter;

// The member record of a data set or utility file: 280 bytes, fields at fixed
// offsets, names blank-padded.
struct HostMemberRecord {
  char library[8];
  uint8_t zero1[40];
  int16_t name_length_plus_one;
  char name[32];
  char type[8];
  uint8_t zero2[30];
  int32_t flags;
  int32_t zero3;
  uint8_t zero4[152];
};
static_assert(offsetof(HostMemberRecord, name_length_plus_one) == 48);
static_assert(offsetof(HostMemberRecord, name) == 50);
static_assert(offsetof(HostMemberRecord, type) == 82);
static_assert(offsetof(HostMemberRecord, flags) == 120);
static_assert(sizeof(HostMemberRecord) == 280);
inline constexpr int32_t kUtilityFileFlags = 0x4000008;

// A result-row filter: decides whether a row of results is emitted.
struct RowFilter {
  // Nonzero when the row passes.
  int32_t (*evaluate)(RowFilter* filter, const void* row, void* scratch);
};

// Codes of wqDataSetAttr.
inline constexpr int32_t kAttrObservations = 2;         // int64: observations
inline constexpr int32_t kAttrLogicalObservations = 3;  // int64: observations not deleted
inline constexpr int32_t kAttrRecordLength = 9;         // int32
inline constexpr int32_t kAttrLibraryName = 11;         // char[8], blank-padded
inline constexpr int32_t kAttrMemberName = 12;          // char[32], blank-padded
inline constexpr int32_t kAttrSetLabel = 22;            // const char* (NUL-terminated), sets
inline constexpr int32_t kAttrFullName = 81;            // const char*: "LIB.MEMBER"
inline constexpr int32_t kAttrVariableCount = 95;       // int32
inline constexpr int32_t kAttrMemberNameCounted = 166;  // DataSetMemberName

// The member name of a data set, as attribute 166 gives it: its length, then
// the characters (not terminated, not padded).
struct DataSetMemberName {
  int16_t length;
  char text[32];
};

// What wqDataSetCompare finds of a data set against the model's own.
inline constexpr int32_t kDataSetSame = 0;  // the same data set
inline constexpr int32_t kDataSetMissesVariable =
    1;                                       // a model variable is absent or of another type
inline constexpr int32_t kDataSetOther = 2;  // another data set holding them all

// Code of wqVarsRequest and wqFormatLookup: formatted values / formats.
inline constexpr int32_t kRequestFormatted = 70;
// Code of wqDataSetReadStart.
inline constexpr int32_t kReadStartCode = 66;
// Modes of wqDataSetMode.
inline constexpr int32_t kModeBeforeRead = 0x1000001;
inline constexpr int32_t kModeAfterWrite = 0x2000001;
