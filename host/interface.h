// Records the host hands to the module: the host interface with its service
// groups, tasks and pools, and the kernel interface. The module reaches the
// host only through these records and the typed wrappers of services.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostPool;
struct HostTask;
struct HostTaskPool;
struct HostString;
struct HostSymbolTable;
struct HostLineList;
struct KernelInterface;
struct StatementNode;
struct NlsService;

// Number of service groups a ServiceGroupTable can hold. Group numbers fixed
// by the host's published interface go as high as 481.
inline constexpr int kServiceGroupCount = 512;

// The table of service groups: groups[g] is the slot array of group g, each
// slot the address of one host service. A group the host does not provide is
// null, and so is a slot.
struct ServiceGroupTable {
  void* const* groups[kServiceGroupCount];
  int32_t slot_counts[kServiceGroupCount];
};

// Allocation flags of HostPool allocate.
inline constexpr int32_t kAllocUninit = 0x2004;
inline constexpr int32_t kAllocZeroed = 0x2006;
inline constexpr int32_t kAllocUninitShort = 0x3004;
inline constexpr int32_t kAllocZeroedShort = 0x3006;

// Pool creation flags.
inline constexpr int32_t kPoolEngine = 0x4004;
inline constexpr int32_t kPoolInfo = 0x5006;
inline constexpr int32_t kPoolWork = 0x5004;

// Slot table of a pool: allocate is slot 0, free is slot 1, destroy slot 2
// (named pools are destroyed through it; ordinary pools through wqPoolDestroy,
// which calls the same slot).
struct HostPoolTable {
  void* (*allocate)(HostPool* pool, int64_t size, int32_t flags);
  int32_t (*free)(HostPool* pool, void* block, int32_t size, int32_t flags);
  void (*destroy)(HostPool* pool);
};

// A host memory pool. The host's own pool object starts with this record.
struct HostPool {
  const HostPoolTable* table;
};

// A pool the kernel makes by name; destroyed through its own destroy slot.
using NamedPool = HostPool;

// The zeroed 24-byte parameter record a named pool is created with.
struct NamedPoolParams {
  uint8_t bytes[24];
};
static_assert(sizeof(NamedPoolParams) == 24);

// The pool of a host task: its allocator is the parent of every pool the
// engine creates for that task; its line list holds the title lines.
struct HostTaskPool {
  HostPool* allocator;
  HostLineList* title_lines;
  HostSymbolTable* symbols;
};

// One source line of the procedure step, as the calling procedure lists them.
struct SourceLine {
  const char* text;
  int32_t length;
  SourceLine* next;
};
struct SourceLines {
  int32_t count;
  SourceLine* first;
};

// A host task: its pool, the parsed statements of the running procedure step
// (a header record whose first node is read afresh at each run) and the
// procedure statement's options.
struct StatementList {
  StatementNode* first;
  int32_t count;
  int32_t name_length_limit;
};

struct HostTask {
  HostTaskPool* task_pool;
  StatementList* statements;
  void* procedure_options;
  void* default_data_set;
};

// How the host's locale treats texts: with the case service active the engine
// upper-cases through wqTextUpcase, with collation active it compares through
// wqCollateCompare; otherwise the 256-byte tables of the interface serve.
struct HostLocale {
  uint8_t case_service_active;
  uint8_t collation_active;
};

// System information of the host the module reads at load time.
struct HostSystemRecord {
  uint32_t processor_features;  // bit 0x20: the processor offers AVX
};
inline constexpr uint32_t kProcessorAvx = 0x20;

struct HostInterface {
  ServiceGroupTable* services;
  uint8_t* used;  // one "used" byte per service group
  // Task cells: no current task while no_task is set; else the alternate
  // cell when set, otherwise the main cell. A cell holding 1 stands for the
  // main task record itself.
  int64_t no_task;
  uintptr_t alternate_task_cell;
  uintptr_t main_task_cell;
  HostTask* main_task;
  const uint8_t* case_table;   // 256 bytes: upper-case of each byte
  const uint8_t* class_table;  // 256 bytes: character-class bits of each byte
  HostLocale* locale;
  HostPool* default_pool;
  HostSystemRecord* system;
  KernelInterface* kernel;
};

// Kernel system-query codes and flags.
inline constexpr int32_t kQueryClock = 16;
inline constexpr int32_t kQueryClockFlags = 0x10800000;

// The kernel interface: option lookups by key, named pools and the system
// query. Later services of the kernel extend this record at its end.
struct KernelInterface {
  // Looks an option up by key; copies its value text (without terminator) into
  // buffer and its length into *length. Returns 0, or nonzero when the option
  // is not set.
  int32_t (*option_lookup)(KernelInterface* kernel, const char* key, char* buffer, int32_t size,
                           int32_t* length);
  NamedPool* (*named_pool_create)(KernelInterface* kernel, const NamedPoolParams* params,
                                  int32_t reserved, const char* name);
  int32_t (*system_query)(KernelInterface* kernel, int32_t code, int32_t flags, void* out);

  // --- kernel support: texts and national language ---
  // The national-language service (host/nls.h); null when the host has none.
  NlsService* nls;
};
