// Records the host hands to the module: the host interface with its service
// groups, tasks and pools, and the kernel interface. The module reaches the
// host only through these records and the typed wrappers of services.h.
#pragma once

#include <cstdarg>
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
struct WqMessageService;
struct KernelTaskObject;
struct HostEvent;
struct HostEventParams;
struct HostThread;
struct HostThreadStart;
struct KernelNameTranscoder;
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

// The statement record that receives the EFFECT statement texts of a stored
// model: the texts, their count, and a flag set when they come from a store.
struct EffectTextRecord {
  char** texts;
  int32_t count;
  uint8_t from_store;
};

struct HostTask {
  HostTaskPool* task_pool;
  StatementList* statements;
  void* procedure_options;
  void* default_data_set;
  EffectTextRecord* effect_texts;  // null when the host offers none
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

  // --- random numbers and kernel requests: the option store by 16-bit key,
  // the message service, tasks and the name transcoder ---------------------
  // Whether the option is set to a true value (see kOptionType*).
  int32_t (*option_test)(KernelInterface* kernel, const char16_t* key, int32_t key_length);
  // Reads the option as the given type into buffer; *size holds the buffer's
  // bytes on entry and the bytes written on return. 0, or a kernel status.
  int32_t (*option_get)(KernelInterface* kernel, const char16_t* key, int32_t key_length,
                        int32_t type, void* buffer, int64_t* size);
  // Writes the option (mode 1) as the given type; a text of size 0 erases it.
  int32_t (*option_set)(KernelInterface* kernel, const char16_t* key, int32_t key_length,
                        int32_t mode, int32_t type, const void* value, int64_t size,
                        int32_t reserved1, int32_t reserved2);
  // The kernel's message service; null when the kernel offers none.
  WqMessageService* message_service;
  // The task object of the calling thread, or null.
  KernelTaskObject* (*current_task)(KernelInterface* kernel);
  // The task object that serves when there is no current one, or null.
  KernelTaskObject* default_task;
  // Converts narrow names to 16-bit text.
  KernelNameTranscoder* name_transcoder;
  // --- kernel support: texts and national language ---
  // The national-language service (host/nls.h); null when the host has none.
  NlsService* nls;
  // --- threads: events, threads and extensions loaded by name ---
  // Creates a manual-reset event, unposted. A zeroed parameter record makes a
  // free-standing event; one that names a wait element ties the event to it
  // (the element records the event). Null when no event can be made.
  HostEvent* (*event_create)(KernelInterface* kernel, const HostEventParams* params);
  // Starts a host thread that runs entry(argument) as a task of its own and
  // posts end_event when the entry has returned. Null when no thread starts.
  HostThread* (*thread_start)(KernelInterface* kernel, const HostThreadStart* start);
  // Loads a host extension by its 16-bit name; null when there is none of that
  // name. The extension's own interface record comes back.
  void* (*extension_load)(KernelInterface* kernel, const char16_t* name, int32_t length);
};

// Kernel statuses of the option store, tasks and requests.
inline constexpr uint32_t kKernelNullArgument = 0x803fc002u;
inline constexpr uint32_t kKernelOptionWrongType = 0x803fc264u;
inline constexpr uint32_t kKernelOptionAbsent = 0x803fc26au;

// Value types of the kernel option store.
inline constexpr int32_t kOptionTypeDouble = 2;
inline constexpr int32_t kOptionTypeInteger = 3;  // signed 64-bit
inline constexpr int32_t kOptionTypeText = 4;     // 16-bit text, no terminator

// The kernel's message service: a line printer, a formatter into a buffer
// and the issuer of kernel status codes. Formats are 16-bit printf-style
// texts: %s and %S take 16-bit text, %hs narrow text, ll marks 64-bit values.
struct WqMessageServiceTable {
  int32_t (*write_formatted)(WqMessageService* service, const char16_t* format, int32_t flags,
                             char16_t* buffer, int32_t capacity, int32_t* length, va_list* args);
  int32_t (*print_line)(WqMessageService* service, int32_t level, const char16_t* format,
                        int32_t flags, va_list* args);
  int32_t (*issue_status)(WqMessageService* service, int32_t level, uint32_t code, va_list* args);
};
struct WqMessageService {
  const WqMessageServiceTable* table;
};

// A kernel task object: its entry table, and at byte 56 a word that tells the
// task apart from every other (the clock seeds mix it in).
struct HostHandlerFrame;
// An abort handler of a task: called by the host on the task's own thread
// when it aborts the work running there, with the frame through which the
// handler resumes at a restart point, the argument it was registered with,
// the abort condition code and a further word.
using HostAbortHandler = int32_t (*)(HostHandlerFrame* frame, void* argument, int32_t code,
                                     int64_t extra);
struct KernelTaskTable {
  // Waits for count events: all of them when wait_all, else any (its index
  // goes to *index); timeout in milliseconds, negative for none.
  int32_t (*wait)(KernelTaskObject* task, int32_t count, void* const* events, int32_t wait_all,
                  int32_t timeout, int32_t* index);
  // --- threads ---
  // Registers the task's abort handler; returns the registration, null when
  // the task takes none.
  void* (*abort_handler_add)(KernelTaskObject* task, HostAbortHandler handler,
                             void* argument) = nullptr;
  // Removes a registration; 0, or nonzero when it is not the task's.
  int32_t (*abort_handler_remove)(KernelTaskObject* task, void* registration) = nullptr;
  // The task's end-request word: 1 once the end of its thread was requested.
  int64_t (*end_request)(KernelTaskObject* task) = nullptr;
};
struct KernelTaskObject {
  const KernelTaskTable* table;
  uint8_t reserved[48];
  uint64_t identity;
};
static_assert(offsetof(KernelTaskObject, identity) == 56);

// Narrow-to-16-bit conversion of names.
struct KernelNarrowConverter;
struct KernelNarrowConverterTable {
  // Converts length bytes of text into at most capacity bytes of 16-bit
  // units; *out_length receives the bytes written. 0, or a kernel status.
  int32_t (*convert)(KernelNarrowConverter* converter, const char* text, int32_t length,
                     char16_t* out, int32_t capacity, int32_t* out_length, int32_t flags);
};
struct KernelNarrowConverter {
  const KernelNarrowConverterTable* table;
};
struct KernelNameTranscoder {
  KernelNarrowConverter* narrow_to_wide;
};

// Kernel system-query requests beyond the clock.
inline constexpr int32_t kQuerySystemInfo = 16;
inline constexpr int32_t kQuerySystemInfoFlags = 0x10200000;
inline constexpr int32_t kQueryKernelInfo = 8;
inline constexpr int32_t kQueryKernelFlags = 0x10000000;
inline constexpr int32_t kQueryAbortTask = 18;
inline constexpr int32_t kQueryLongjmpRecover = 33;

// The processor entry of the system-information record: status word 0 when
// the entry is valid; the processor's CPUID leaf-1 ECX word at byte 0x74.
struct KernelProcessorEntry {
  uint32_t status;
  uint8_t reserved[0x70];
  uint32_t cpuid1_ecx;
};
static_assert(offsetof(KernelProcessorEntry, cpuid1_ecx) == 0x74);

// The 352-byte system-information record; its last word points to the
// processor entry (null when there is none).
struct KernelSystemInfo {
  uint8_t reserved[344];
  KernelProcessorEntry* processor;
};
static_assert(sizeof(KernelSystemInfo) == 352);
static_assert(offsetof(KernelSystemInfo, processor) == 344);

// The kernel information record: 25 words.
struct KernelInfoRecord {
  uint64_t words[25];
};

// --- threads: events, threads, abort handlers, extensions -----------------------

// A host event: manual reset, posted with a 32-bit code that stays until the
// event is reset. Waits go through a task's wait entry.
struct HostEventTable {
  int32_t (*post)(HostEvent* event, int32_t code);  // 0, or a kernel status
  int32_t (*reset)(HostEvent* event);               // 0, or a kernel status
  void (*destroy)(HostEvent* event);
  // 1 when the event is posted (its code then goes to *code when code is not
  // null), else 0; does not clear it.
  int32_t (*test)(HostEvent* event, int32_t* code) = nullptr;
};
struct HostEvent {
  const HostEventTable* table;
};

// One element of a wait list: the event it waits for (recorded when an event
// is created for the element) and the code the event was posted with.
struct HostWaitElement {
  HostEvent* event;
  int32_t code;
  int32_t reserved;
};
// A list of wait elements, made by wqWaitListInit and waited on by wqEventsWait.
struct HostWaitList {
  int32_t count;
  HostWaitElement* elements;
};

// The parameter record of event creation: all zero, or the wait element the
// event belongs to.
struct HostEventParams {
  HostWaitElement* element;
  int64_t reserved[3];
};

// A thread's start block: its entry, the entry's argument and the event the
// host posts when the entry has returned. The host calls the entry with the
// argument and three words of its own (0 from this host).
using HostThreadEntry = int32_t (*)(void* argument, uint64_t a, uint64_t b, uint64_t c);
struct HostThreadStart {
  HostThreadEntry entry;
  void* argument;
  HostEvent* end_event;
};
struct HostThreadTable {
  // Sets the end-request word of the thread's task to 1; 0, or a kernel status.
  int32_t (*request_end)(HostThread* thread);
  // Releases the thread object once its end event was posted.
  void (*release)(HostThread* thread);
};
struct HostThread {
  const HostThreadTable* table;
};

// The frame an abort handler is called with: resume continues at the restart
// point saved in the buffer (setjmp), with the code as the value setjmp then
// returns; it does not return when the buffer holds a live restart point.
struct HostHandlerFrameTable {
  int32_t (*resume)(HostHandlerFrame* frame, void* restart_buffer, int32_t code, int64_t extra);
};
struct HostHandlerFrame {
  const HostHandlerFrameTable* table;
};

// The status a failed thread, wait or task lookup reports.
inline constexpr uint32_t kKernelThreadFailure = 0x803fc009u;

// --- the thread-puddle extension ("wqepdl"): a pool of host threads with a job
// queue ------------------------------------------------------------------------
struct Puddle;
struct PuddleExtension;

// A puddle job: called on a puddle thread with a value of the puddle's own and
// the job record; its result is not used.
using PuddleJobFn = int64_t (*)(void* puddle_value, void* job);

// The creation block: the thread count twice, 1, the job function, two zero
// words, then the 32-bit value 0x80000000; everything else zero.
struct PuddleCreateBlock {
  int64_t threads;
  int64_t threads_again;
  int64_t one;
  PuddleJobFn job;
  int64_t reserved4;
  int64_t reserved5;
  int32_t flags;
  int32_t reserved6;
};
static_assert(sizeof(PuddleCreateBlock) == 56);
inline constexpr int32_t kPuddleCreateFlags = static_cast<int32_t>(0x80000000u);

struct PuddleTable {
  // Queues one job: 0, or nonzero when it cannot.
  int32_t (*enqueue)(Puddle* puddle, void* job, int64_t a, int64_t b, int64_t c);
  // Stops the puddle's threads after the jobs already queued.
  int32_t (*stop)(Puddle* puddle, int64_t a, int64_t b, int64_t c);
  void (*destroy)(Puddle* puddle);
  // Posts the event once no job is queued or running (at once when none is):
  // 0, or nonzero when it cannot.
  int32_t (*post_when_empty)(Puddle* puddle, HostEvent* event);
  // The step after a wait has returned; its result goes back to the waiter.
  int64_t (*after_wait)(Puddle* puddle);
};
struct Puddle {
  const PuddleTable* table;
};

struct PuddleExtensionTable {
  // Makes a puddle from the creation block; null when it cannot.
  Puddle* (*create)(PuddleExtension* extension, const PuddleCreateBlock* block);
  void (*unload)(PuddleExtension* extension);
};
struct PuddleExtension {
  const PuddleExtensionTable* table;
};

// The name of the thread-puddle extension.
inline constexpr char16_t kPuddleExtensionName[] = u"wqepdl";
