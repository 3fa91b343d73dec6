// Output objects: the host objects behind every table, title, text line, plot
// data set and graph. The module holds an OutputObject pointer whose first
// word points to the object's class; it drives the object by numbered methods
// found in the class's hash buckets (then in its parent classes), and through
// the class's generic set, query and end entries. Each call passes an array of
// 32-byte OutputAttribute records.
//
// This header is the one description of the records, the attribute keys and
// types, the method numbers and the statuses, shared by the module and the
// host that implements the objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct HostString;
struct OutputAttribute;
struct OutputObject;
struct VariableDescriptor;

// Every handler: (object, the entry's context, the handler record's operation
// code, attribute count, attributes) -> status; negative is a failure.
using OutputHandlerFn = int32_t (*)(OutputObject* object, void* context, int32_t operation,
                                    int64_t count, OutputAttribute* attributes);

struct OutputHandlerRecord {
  OutputHandlerFn handler;
  int32_t operation;
};

// One method of a class: the next entry of its bucket, the entry's context,
// its handler record and its method number.
struct OutputMethodEntry {
  const OutputMethodEntry* next;
  void* context;
  const OutputHandlerRecord* handler;
  int32_t method;
};

// A generic entry of a class (set, query, end): handler record and context.
struct OutputGenericEntry {
  const OutputHandlerRecord* handler;
  void* context;
};

struct OutputObjectClass {
  const OutputObjectClass* parent;          // searched next; null at the root
  const OutputMethodEntry* const* buckets;  // indexed by method AND mask
  OutputGenericEntry set_entry;             // operation 1
  OutputGenericEntry query_entry;           // operation 2
  OutputGenericEntry end_entry;             // operation 4
  int32_t mask;                             // bucket count - 1
};

struct OutputObject {
  const OutputObjectClass* object_class;
};

// Operations of the generic entries.
inline constexpr int32_t kOutputOpSet = 1;
inline constexpr int32_t kOutputOpQuery = 2;
inline constexpr int32_t kOutputOpEnd = 4;

// One attribute: a 16-bit key, a type byte, five reserved zero bytes and a
// 24-byte value laid out by type (offsets below are of the whole record).
struct OutputAttribute {
  uint16_t key;
  uint8_t type;
  uint8_t reserved[5];
  uint8_t value[24];
};
static_assert(sizeof(OutputAttribute) == 32);
static_assert(offsetof(OutputAttribute, key) == 0);
static_assert(offsetof(OutputAttribute, type) == 2);
static_assert(offsetof(OutputAttribute, value) == 8);

// Attribute types.
enum OutputAttrType : uint8_t {
  kAttrByte = 1,         // one byte (a letter code)
  kAttrInt = 3,          // i32 at byte 8
  kAttrRowInt = 4,       // i32 at byte 8: value of a labelled-value row
  kAttrDouble = 5,       // double at byte 8
  kAttrVariable = 7,     // VariableDescriptor pointer at byte 8
  kAttrObject = 12,      // object at byte 8: input, or written by the method
  kAttrIntPair = 13,     // two i32 at bytes 8 and 12; the second is the one used
  kAttrAddress = 17,     // address of a bound value, read at every emitted row
  kAttrText = 20,        // counted text: length at byte 16, pointer at byte 24
  kAttrArray = 27,       // counted array: count at byte 8, pointer at byte 16
  kAttrPlotRecord = 28,  // plot-code record: count at byte 8, pointer at byte 16
  kAttrString = 66,      // HostString pointer at byte 8
  kAttrWorkArea = 67,    // address of a slot the method fills, at byte 8
};

// Attribute keys.
enum OutputKey : uint16_t {
  kKeyObject = 0,
  kKeyColumnType = 103,
  kKeyDataSetOptions = 105,
  kKeyName = 138,
  kKeyLineList = 139,
  kKeyCategory = 143,
  kKeyChild = 144,
  kKeyKind = 146,
  kKeyCreateFlag = 148,
  kKeyGraphPart = 174,
  kKeyChildText = 267,
  kKeyDecimals = 270,
  kKeyFormatWidth = 272,
  kKeyLetter = 273,
  kKeyValueAddress = 285,
  kKeyPlotGroupOption = 286,
  kKeyValue = 287,
  kKeyGroupText = 288,
  kKeyWidth = 289,
  kKeyLabel = 296,
  kKeyGraphValue = 307,
  kKeyLabel2 = 310,
  kKeyDynamicName = 311,
  kKeyDataSetSlot = 321,
  kKeyTableOption332 = 332,
  kKeyTableOption333 = 333,
  kKeyTableOption336 = 336,
  kKeyColumnOption = 337,
  kKeyTemplate = 339,
  kKeyFormat = 340,
  kKeyLineNumber = 371,
  kKeyTitleObject = 378,
  kKeyObjectOut = 384,
  kKeyGroupOption = 435,
  kKeyDataSetOutput = 451,
  kKeyEntryNumber = 478,
  kKeyStoreHandle = 510,
  kKeyLineText = 577,
  kKeyPlotWorkArea = 784,
  kKeyGraphics = 1334,
  kKeyVariable = 2224,
  kKeyPhantom = 2640,
  kKeyGraphArray = 2829,
  kKeyPhantomArray = 2978,
  kKeyGraphText2979 = 2979,
  kKeyGraphText2980 = 2980,
  kKeyFormatNoSave = 3541,
  kKeyDynamicsCount = 4661,
  kKeyGroupDynamic = 4662,
};

// Method numbers.
enum OutputMethod : int32_t {
  kMethodFormatLoad = 136,
  kMethodCreate = 147,
  kMethodLabelledValue = 164,
  kMethodEndColumns = 298,
  kMethodClose = 299,
  kMethodOpenGroup = 300,
  kMethodSetDynamics = 316,
  kMethodEmitRow = 329,
  kMethodDefineColumn = 338,
  kMethodTextLine = 358,
  kMethodRegister = 422,
  kMethodPublish = 428,
  kMethodByLine = 435,
  kMethodDataSetOutput = 451,
  kMethodReleaseView = 494,  // 321: the address of the view's handle
  kMethodOpenView = 708,     // 784: data handle, 105: options text, 321: receives the view
  kMethodFormatSave = 899,
  kMethodPhantom = 943,
  kMethodCreateGraph = 2826,
  kMethodFormatSelect = 3544,
  kMethodGraphDynamics = 4660,
};

// Column types (key 103).
inline constexpr int32_t kColumnLetter = 1;  // one character
inline constexpr int32_t kColumnInt = 3;
inline constexpr int32_t kColumnCount = 4;
inline constexpr int32_t kColumnDouble = 5;
inline constexpr int32_t kColumnChar = 6;
inline constexpr int32_t kColumnString = 66;

// The keys the module sends and the types each may carry (bit t of the mask
// for type t below 64; type 66 and 67 by their own bits).
struct OutputKeyInfo {
  uint16_t key;
  uint64_t types;  // bit t: type t (t < 64)
  bool string;     // type 66 allowed
  bool work_area;  // type 67 allowed
};

inline constexpr uint64_t type_bit(int t) { return uint64_t{1} << t; }

inline constexpr OutputKeyInfo kOutputKeys[] = {
    {kKeyObject, type_bit(kAttrObject), false, false},
    {kKeyColumnType, type_bit(kAttrInt), false, false},
    {kKeyDataSetOptions, type_bit(kAttrText), true, false},
    {kKeyName, type_bit(kAttrText), true, false},
    {kKeyLineList, type_bit(kAttrAddress), false, false},
    {kKeyCategory, type_bit(kAttrText), true, false},
    {kKeyChild, type_bit(kAttrObject), false, false},
    {kKeyKind, type_bit(kAttrText), true, false},
    {kKeyCreateFlag, type_bit(kAttrInt), false, false},
    {kKeyGraphPart, type_bit(kAttrPlotRecord), false, false},
    {kKeyChildText, 0, true, false},
    {kKeyDecimals, type_bit(kAttrInt), false, false},
    {kKeyFormatWidth, type_bit(kAttrInt), false, false},
    {kKeyLetter, type_bit(kAttrByte), false, false},
    {kKeyValueAddress, type_bit(kAttrAddress), false, false},
    {kKeyPlotGroupOption, type_bit(kAttrIntPair), false, false},
    {kKeyValue, type_bit(kAttrInt) | type_bit(kAttrRowInt) | type_bit(kAttrDouble), true, false},
    {kKeyGroupText, 0, true, false},
    {kKeyWidth, type_bit(kAttrInt), false, false},
    {kKeyLabel, type_bit(kAttrText), true, false},
    {kKeyGraphValue, type_bit(kAttrAddress) | type_bit(kAttrObject), false, false},
    {kKeyLabel2, type_bit(kAttrText), true, false},
    {kKeyDynamicName, type_bit(kAttrText), true, false},
    {kKeyDataSetSlot, type_bit(kAttrAddress), false, false},
    {kKeyTableOption332, type_bit(kAttrInt), false, false},
    {kKeyTableOption333, type_bit(kAttrInt), false, false},
    {kKeyTableOption336, type_bit(kAttrInt), false, false},
    {kKeyColumnOption, type_bit(kAttrInt), false, false},
    {kKeyTemplate, type_bit(kAttrText), true, false},
    {kKeyFormat, type_bit(kAttrText), true, false},
    {kKeyLineNumber, type_bit(kAttrInt), false, false},
    {kKeyTitleObject, type_bit(kAttrObject), false, false},
    {kKeyObjectOut, type_bit(kAttrObject), false, false},
    {kKeyGroupOption, type_bit(kAttrIntPair), false, false},
    {kKeyDataSetOutput, type_bit(kAttrText), false, false},
    {kKeyEntryNumber, type_bit(kAttrInt), false, false},
    {kKeyStoreHandle, type_bit(kAttrVariable) | type_bit(kAttrObject), false, false},
    {kKeyLineText, type_bit(kAttrText), true, false},
    {kKeyPlotWorkArea, type_bit(kAttrObject), false, true},
    {kKeyGraphics, type_bit(kAttrIntPair), false, false},
    {kKeyVariable, type_bit(kAttrVariable), false, false},
    {kKeyPhantom, type_bit(kAttrIntPair), false, false},
    {kKeyGraphArray, type_bit(kAttrArray), true, false},
    {kKeyPhantomArray, type_bit(kAttrArray), false, false},
    {kKeyGraphText2979, type_bit(kAttrObject), true, false},
    {kKeyGraphText2980, type_bit(kAttrObject), true, false},
    {kKeyFormatNoSave, type_bit(kAttrIntPair) | type_bit(kAttrInt), false, false},
    {kKeyDynamicsCount, type_bit(kAttrInt), false, false},
    {kKeyGroupDynamic, 0, true, false},
};

// The table entry of a key, or null for a key the host does not know.
inline constexpr const OutputKeyInfo* output_key_info(uint16_t key) {
  for (const OutputKeyInfo& k : kOutputKeys) {
    if (k.key == key) {
      return &k;
    }
  }
  return nullptr;
}

// Whether the key may carry the type.
inline constexpr bool output_key_allows(const OutputKeyInfo& info, uint8_t type) {
  if (type == kAttrString) return info.string;
  if (type == kAttrWorkArea) return info.work_area;
  return type < 64 && (info.types & type_bit(type)) != 0;
}

// The status of a format stream's select (3544) for a format it cannot select;
// such a status, AND 0x803FFFFF, is 0x1222B5.
inline constexpr int32_t kFormatNotSelectable = 0x001222B5;

// Statuses of output objects. The method lookup's "no such method" is
// kStatusMethodNotFound (host/status.h); the others come from the host's
// handlers.
inline constexpr int32_t kOutputUnknownKey = static_cast<int32_t>(0x80008002u);
inline constexpr int32_t kOutputWrongType = static_cast<int32_t>(0x80008003u);
inline constexpr int32_t kOutputWrongState = static_cast<int32_t>(0x80008004u);
inline constexpr int32_t kOutputBadValue = static_cast<int32_t>(0x80008005u);
inline constexpr int32_t kOutputMissingAttribute = static_cast<int32_t>(0x80008006u);
inline constexpr int32_t kOutputUnknownObject = static_cast<int32_t>(0x80008007u);
inline constexpr int32_t kOutputNotAvailable = static_cast<int32_t>(0x80008008u);

// ---- building and reading attributes ------------------------------------------

namespace outattr {

template <class T>
inline void put(OutputAttribute& a, size_t record_offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&a) + record_offset, &v, sizeof v);
}
template <class T>
inline T get(const OutputAttribute& a, size_t record_offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&a) + record_offset, sizeof v);
  return v;
}

inline OutputAttribute make(uint16_t key, uint8_t type) {
  OutputAttribute a;
  std::memset(&a, 0, sizeof a);
  a.key = key;
  a.type = type;
  return a;
}

inline OutputAttribute byte(uint16_t key, char c) {
  OutputAttribute a = make(key, kAttrByte);
  a.value[0] = static_cast<uint8_t>(c);
  return a;
}
inline OutputAttribute integer(uint16_t key, int32_t v, uint8_t type = kAttrInt) {
  OutputAttribute a = make(key, type);
  put(a, 8, v);
  return a;
}
inline OutputAttribute real(uint16_t key, double v) {
  OutputAttribute a = make(key, kAttrDouble);
  put(a, 8, v);
  return a;
}
inline OutputAttribute pointer(uint16_t key, uint8_t type, const void* p) {
  OutputAttribute a = make(key, type);
  put(a, 8, p);
  return a;
}
inline OutputAttribute variable(uint16_t key, const VariableDescriptor* v) {
  return pointer(key, kAttrVariable, v);
}
inline OutputAttribute object(uint16_t key, const void* object) {
  return pointer(key, kAttrObject, object);
}
inline OutputAttribute address(uint16_t key, const void* p) {
  return pointer(key, kAttrAddress, p);
}
inline OutputAttribute string(uint16_t key, const HostString* s) {
  return pointer(key, kAttrString, s);
}
inline OutputAttribute pair(uint16_t key, int32_t first, int32_t second) {
  OutputAttribute a = make(key, kAttrIntPair);
  put(a, 8, first);
  put(a, 12, second);
  return a;
}
inline OutputAttribute text(uint16_t key, const char* p, int64_t length) {
  OutputAttribute a = make(key, kAttrText);
  put(a, 16, length);
  put(a, 24, p);
  return a;
}
inline OutputAttribute array(uint16_t key, uint8_t type, int64_t count, const void* p) {
  OutputAttribute a = make(key, type);
  put(a, 8, count);
  put(a, 16, p);
  return a;
}

inline int32_t int_value(const OutputAttribute& a) { return get<int32_t>(a, 8); }
inline int32_t second_int(const OutputAttribute& a) { return get<int32_t>(a, 12); }
inline double double_value(const OutputAttribute& a) { return get<double>(a, 8); }
inline void* pointer_value(const OutputAttribute& a) { return get<void*>(a, 8); }
inline int64_t text_length(const OutputAttribute& a) { return get<int64_t>(a, 16); }
inline const char* text_pointer(const OutputAttribute& a) { return get<const char*>(a, 24); }
inline int64_t array_count(const OutputAttribute& a) { return get<int64_t>(a, 8); }
inline const void* array_pointer(const OutputAttribute& a) { return get<const void*>(a, 16); }
// Writes an output object into an attribute (the method's result).
inline void set_object(OutputAttribute& a, const void* object) { put(a, 8, object); }
inline void set_second_int(OutputAttribute& a, int32_t v) { put(a, 12, v); }

}  // namespace outattr
