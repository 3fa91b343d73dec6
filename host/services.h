// The one registry of host services: each service's group and slot number and
// its signature, and the typed wrapper the module calls. A wrapper marks its
// group as used in the host interface and calls the group's slot.
//
// The host (qorhost) fills its service tables from the same registry, so a
// slot number or signature is written down once, here.
#pragma once

#include <cstdint>

#include "host/binding.h"
#include "host/interface.h"

struct HostString;
struct HostLineList;
struct HostSymbolTable;

namespace svc {

// A service: its group, its slot, its name and its signature.
template <class Signature>
struct Service {
  int16_t group;
  int16_t slot;
  const char* name;
  using Type = Signature;
};

// Group numbers. Groups 10, 11, 48 and 481 are fixed by the host's published
// interface; the others are numbered here once.
inline constexpr int16_t kGroupPools = 1;
inline constexpr int16_t kGroupMessages = 2;
inline constexpr int16_t kGroupStrings = 3;
inline constexpr int16_t kGroupThunks = 4;
inline constexpr int16_t kGroupSymbols = 5;
inline constexpr int16_t kGroupLines = 6;
inline constexpr int16_t kGroupHandles = 7;
inline constexpr int16_t kGroupItemStores = 8;
inline constexpr int16_t kGroupPlatform = 9;
// Groups 20 to 29: the random-number library and the kernel requests.
inline constexpr int16_t kGroupRandomSymbols = 20;
// Kernel support (texts, national language, formats): groups 12 to 19.
inline constexpr int16_t kGroupLocale = 12;
// Sweeps and threads: group 11 (the host's sweep service, slot 2 fixed),
// group 0 (its slot 211 ends every sweep step), groups 30 to 39.
inline constexpr int16_t kGroupSweep = 11;
inline constexpr int16_t kGroupHostZero = 0;
inline constexpr int16_t kGroupThreads = 30;
inline constexpr int16_t kGroupThreadOptions = 31;
// Output (number formatting, log lines of the output routines): groups 40 to 47.
inline constexpr int16_t kGroupOutput = 40;
// Posterior summaries: groups 60 to 69.
inline constexpr int16_t kGroupPosteriorHost = 60;

// --- pools ---------------------------------------------------------------
inline constexpr Service<int32_t(HostPool** pool, const char* name, int32_t block_size,
                                 int32_t flags, HostTaskPool* parent)>
    PoolCreate{kGroupPools, 0, "wqPoolCreate"};
inline constexpr Service<void(HostPool* pool)> PoolDestroy{kGroupPools, 1, "wqPoolDestroy"};
inline constexpr Service<int64_t()> MemFailedBytesGet{kGroupPools, 2, "wqMemFailedBytesGet"};
inline constexpr Service<int64_t()> MemFigureGet{kGroupPools, 3, "wqMemFigureGet"};

// --- messages, errors and statuses -----------------------------------------
inline constexpr Service<int32_t(int32_t group, int32_t number, ...)> MessageIssue{
    kGroupMessages, 0, "wqMessageIssue"};
inline constexpr Service<void(int32_t code, int32_t flags)> ErrorRaise{kGroupMessages, 1,
                                                                       "wqErrorRaise"};
inline constexpr Service<int32_t(void* object, int32_t status)> StatusReport{
    kGroupMessages, 2, "wqStatusReport"};
inline constexpr Service<void(const char* format, ...)> InternalError{kGroupMessages, 3,
                                                                    "wqInternalError"};

// --- strings and texts -------------------------------------------------------
inline constexpr Service<HostString*(const char* text, int32_t length)> StringFromText{
    kGroupStrings, 0, "wqStringFromText"};
inline constexpr Service<HostString*(const char* format, int32_t length, ...)> StringFormat{
    kGroupStrings, 1, "wqStringFormat"};
inline constexpr Service<HostString*(int32_t group, int32_t number)> StringFromMessage{
    kGroupStrings, 2, "wqStringFromMessage"};
inline constexpr Service<HostString*(int32_t group, int32_t number, ...)> StringFromMessageArgs{
    kGroupStrings, 3, "wqStringFromMessageArgs"};
inline constexpr Service<int32_t(const HostString* string)> StringLength{kGroupStrings, 4,
                                                                        "wqStringLength"};
inline constexpr Service<int32_t(const HostString* string, char* buffer, int32_t size)>
    StringCopyOut{kGroupStrings, 5, "wqStringCopyOut"};
inline constexpr Service<int32_t(char* buffer, int32_t length)> TextUpcase{kGroupStrings, 7,
                                                                          "wqTextUpcase"};

// --- thunks ------------------------------------------------------------------
inline constexpr Service<int32_t(void* function, void** entry, HostTaskPool* pool,
                                 void* module_handle)>
    ThunkCreate{kGroupThunks, 0, "wqThunkCreate"};
inline constexpr Service<int32_t(void* entry)> ThunkFree{kGroupThunks, 1, "wqThunkFree"};

// --- symbol tables (macro variables) ---------------------------------------
inline constexpr Service<HostSymbolTable*(HostTaskPool* pool)> SymbolTableGet{
    kGroupSymbols, 0, "wqSymbolTableGet"};
inline constexpr Service<int32_t(HostSymbolTable* table, const char* name, int32_t name_length,
                                 const char* value, int32_t value_length, int32_t kind,
                                 int32_t flags)>
    SymbolSetText{kGroupSymbols, 1, "wqSymbolSetText"};
inline constexpr Service<int32_t(HostSymbolTable* table, const char* name, int32_t name_length,
                                 int32_t kind, int32_t scope, int32_t flags)>
    SymbolClear{kGroupSymbols, 2, "wqSymbolClear"};

// --- line lists (title lines) -------------------------------------------------
inline constexpr Service<int32_t(HostLineList* list, int32_t line, const char* text,
                                 int32_t length)>
    LineListSet{kGroupLines, 0, "wqLineListSet"};

// --- host handles: readers, utility files and other host objects ---------------
inline constexpr Service<int32_t(void* reader)> ReaderClose{kGroupHandles, 0, "wqReaderClose"};
inline constexpr Service<int32_t(void* file, int32_t disposition)> UtilFileClose{
    kGroupHandles, 1, "wqUtilFileClose"};
inline constexpr Service<int32_t(void* handle, int32_t flags)> HandleRelease{kGroupHandles, 2,
                                                                            "wqHandleRelease"};

// --- item stores -----------------------------------------------------------
inline constexpr Service<int32_t(void* item, int32_t disposition)> ItemStoreClose{
    kGroupItemStores, 3, "wqItemStoreClose"};

// --- platform ----------------------------------------------------------------
inline constexpr Service<void(int32_t kind)> FpExceptionRaise{kGroupPlatform, 0,
                                                              "wqFpExceptionRaise"};

// --- random numbers: macro variables set as numbers ----------------------------
inline constexpr Service<int32_t(HostSymbolTable* table, const char* name, int32_t name_length,
                                 double value, int32_t kind, int32_t flags)>
    SymbolSetNumber{kGroupRandomSymbols, 0, "wqSymbolSetNumber"};
// --- locale (kernel support) ------------------------------------------------------
// Compares two counted texts by the host locale's collation, ignoring case;
// 0 when equal, else plus or minus the 1-based position of the first difference.
inline constexpr Service<int32_t(const char* a, int32_t a_length, const char* b,
                                 int32_t b_length, int32_t flags)>
    CollateCompare{kGroupLocale, 0, "wqCollateCompare"};

// --- sweeps and threads -----------------------------------------------------------
// One sweep step on pivot k of the packed symmetric matrix of order n, with the
// same contract as the module's own sweep_packed_pivot.
inline constexpr Service<void(double* a, int32_t k, int32_t n, char* state, double* work,
                              double tol)>
    SweepPacked{kGroupSweep, 2, "wqSweepPacked"};
// The call that ends every sweep step of the threaded sweep; no arguments.
inline constexpr Service<int32_t()> Group0Slot211{kGroupHostZero, 211, "wqGroup0Slot211"};
// The host timer in seconds.
inline constexpr Service<double()> TimerRead{kGroupThreads, 0, "wqTimerRead"};
// Makes list a one-element wait list of element (cleared).
inline constexpr Service<int32_t(HostWaitElement* element, HostWaitList* list)> WaitListInit{
    kGroupThreads, 1, "wqWaitListInit"};
// Waits for the events of the list's elements (all of them when wait_all),
// without a time limit; task null means the current task. 0, or a status.
inline constexpr Service<int32_t(void* task, int32_t count, int32_t wait_all, HostWaitList* list)>
    EventsWait{kGroupThreads, 2, "wqEventsWait"};
// A system option as a number: 0 and the value, or nonzero when the option is
// not set or not a number.
inline constexpr Service<int32_t(const char* name, int32_t name_length, double* value)>
    OptionValueNumeric{kGroupThreadOptions, 0, "wqOptionValueNumeric"};
// A macro variable as a number (kind 78): 0 and the value, or a negative
// status when it is not set or does not hold a number.
inline constexpr Service<int32_t(HostSymbolTable* table, const char* name, int32_t name_length,
                                 int32_t kind, double* value)>
    SymbolGetNumber{kGroupThreadOptions, 1, "wqSymbolGetNumber"};
// printf-like formatting into the caller's buffer of the given size (always
// terminated); returns the length of the text written.
inline constexpr Service<int32_t(char* buffer, int32_t size, const char* format, ...)> TextFormat{
    kGroupThreadOptions, 2, "wqTextFormat"};

// --- output: numbers through a host format, log lines ---------------------------
// Writes value in width characters through the host's format number (99: the
// default number format) into buffer (not terminated); 0, or a negative
// status for a format the host does not know or a width below 1.
inline constexpr Service<int32_t(double value, int32_t width, int32_t format_number,
                                 char* buffer)>
    NumberFormat{kGroupOutput, 0, "wqNumberFormat"};
// Writes one line to the log, formatted as wqStringFormat does; "%Nz" writes N
// blanks.
inline constexpr Service<int32_t(const char* format, ...)> LogPrintf{kGroupOutput, 1,
                                                                   "wqLogPrintf"};
// --- posterior summaries ---------------------------------------------------------
// Creates a pool under the current task's pool whose first block holds
// initial_size bytes; 0 and the pool, or nonzero (pool null) on failure.
inline constexpr Service<int32_t(HostPool** pool, int64_t initial_size, int32_t block_size,
                                 int32_t flags)>
    PoolCreateSized{kGroupPosteriorHost, 0, "wqPoolCreateSized"};
// Sets the host's figure of bytes whose allocation failed.
inline constexpr Service<void(int64_t bytes)> MemFailedBytesSet{kGroupPosteriorHost, 2,
                                                               "wqMemFailedBytesSet"};

}  // namespace svc

namespace svc {

template <class R, class... P, class... A>
inline R call(Service<R(P...)> s, A... args) {
  auto fn = reinterpret_cast<R (*)(P...)>(host_service_slot(s.group, s.slot, s.name));
  return fn(args...);
}

template <class R, class... P, class... A>
inline R call(Service<R(P..., ...)> s, A... args) {
  auto fn = reinterpret_cast<R (*)(P..., ...)>(host_service_slot(s.group, s.slot, s.name));
  return fn(args...);
}

}  // namespace svc

// ---- typed wrappers: the names the engine code calls ----------------------------

inline int32_t wqPoolCreate(HostPool** pool, const char* name, int32_t block_size, int32_t flags,
                            HostTaskPool* parent) {
  return svc::call(svc::PoolCreate, pool, name, block_size, flags, parent);
}
inline void wqPoolDestroy(HostPool* pool) { svc::call(svc::PoolDestroy, pool); }
inline int64_t wqMemFailedBytesGet() { return svc::call(svc::MemFailedBytesGet); }
inline int64_t wqMemFigureGet() { return svc::call(svc::MemFigureGet); }
inline int32_t wqPoolCreateSized(HostPool** pool, int64_t initial_size, int32_t block_size,
                                 int32_t flags) {
  return svc::call(svc::PoolCreateSized, pool, initial_size, block_size, flags);
}
inline void wqMemFailedBytesSet(int64_t bytes) { svc::call(svc::MemFailedBytesSet, bytes); }

template <class... A>
inline int32_t wqMessageIssue(int32_t group, int32_t number, A... args) {
  return svc::call(svc::MessageIssue, group, number, args...);
}
[[noreturn]] inline void wqErrorRaise(int32_t code, int32_t flags) {
  svc::call(svc::ErrorRaise, code, flags);
  __builtin_unreachable();
}
inline int32_t wqStatusReport(void* object, int32_t status) {
  return svc::call(svc::StatusReport, object, status);
}
template <class... A>
inline void wqInternalError(const char* format, A... args) {
  svc::call(svc::InternalError, format, args...);
}

inline HostString* wqStringFromText(const char* text, int32_t length) {
  return svc::call(svc::StringFromText, text, length);
}
template <class... A>
inline HostString* wqStringFormat(const char* format, int32_t length, A... args) {
  return svc::call(svc::StringFormat, format, length, args...);
}
inline HostString* wqStringFromMessage(int32_t group, int32_t number) {
  return svc::call(svc::StringFromMessage, group, number);
}
template <class... A>
inline HostString* wqStringFromMessageArgs(int32_t group, int32_t number, A... args) {
  return svc::call(svc::StringFromMessageArgs, group, number, args...);
}
inline int32_t wqStringLength(const HostString* s) { return svc::call(svc::StringLength, s); }
inline int32_t wqStringCopyOut(const HostString* s, char* buffer, int32_t size) {
  return svc::call(svc::StringCopyOut, s, buffer, size);
}
inline int32_t wqTextUpcase(char* buffer, int32_t length) {
  return svc::call(svc::TextUpcase, buffer, length);
}

inline int32_t wqThunkCreate(void* function, void** entry, HostTaskPool* pool,
                             void* module_handle) {
  return svc::call(svc::ThunkCreate, function, entry, pool, module_handle);
}
inline int32_t wqThunkFree(void* entry) { return svc::call(svc::ThunkFree, entry); }

inline HostSymbolTable* wqSymbolTableGet(HostTaskPool* pool) {
  return svc::call(svc::SymbolTableGet, pool);
}
inline int32_t wqSymbolSetText(HostSymbolTable* table, const char* name, int32_t name_length,
                               const char* value, int32_t value_length, int32_t kind,
                               int32_t flags) {
  return svc::call(svc::SymbolSetText, table, name, name_length, value, value_length, kind, flags);
}
inline int32_t wqSymbolClear(HostSymbolTable* table, const char* name, int32_t name_length,
                             int32_t kind, int32_t scope, int32_t flags) {
  return svc::call(svc::SymbolClear, table, name, name_length, kind, scope, flags);
}

inline int32_t wqSymbolSetNumber(HostSymbolTable* table, const char* name, int32_t name_length,
                                 double value, int32_t kind, int32_t flags) {
  return svc::call(svc::SymbolSetNumber, table, name, name_length, value, kind, flags);
}

inline int32_t wqLineListSet(HostLineList* list, int32_t line, const char* text, int32_t length) {
  return svc::call(svc::LineListSet, list, line, text, length);
}

inline int32_t wqReaderClose(void* reader) { return svc::call(svc::ReaderClose, reader); }
inline int32_t wqUtilFileClose(void* file, int32_t disposition) {
  return svc::call(svc::UtilFileClose, file, disposition);
}
inline int32_t wqHandleRelease(void* handle, int32_t flags) {
  return svc::call(svc::HandleRelease, handle, flags);
}

inline int32_t wqItemStoreClose(void* item, int32_t disposition) {
  return svc::call(svc::ItemStoreClose, item, disposition);
}

// --- locale (kernel support) ---
inline int32_t wqCollateCompare(const char* a, int32_t a_length, const char* b, int32_t b_length,
                                int32_t flags) {
  return svc::call(svc::CollateCompare, a, a_length, b, b_length, flags);
}

// --- sweeps and threads ---
inline void wqSweepPacked(double* a, int32_t k, int32_t n, char* state, double* work,
                          double tol) {
  svc::call(svc::SweepPacked, a, k, n, state, work, tol);
}
inline int32_t wqGroup0Slot211() { return svc::call(svc::Group0Slot211); }
inline double wqTimerRead() { return svc::call(svc::TimerRead); }
inline int32_t wqWaitListInit(HostWaitElement* element, HostWaitList* list) {
  return svc::call(svc::WaitListInit, element, list);
}
inline int32_t wqEventsWait(void* task, int32_t count, int32_t wait_all, HostWaitList* list) {
  return svc::call(svc::EventsWait, task, count, wait_all, list);
}
inline int32_t wqOptionValueNumeric(const char* name, int32_t name_length, double* value) {
  return svc::call(svc::OptionValueNumeric, name, name_length, value);
}
inline int32_t wqSymbolGetNumber(HostSymbolTable* table, const char* name, int32_t name_length,
                                 int32_t kind, double* value) {
  return svc::call(svc::SymbolGetNumber, table, name, name_length, kind, value);
}
template <class... A>
inline int32_t wqTextFormat(char* buffer, int32_t size, const char* format, A... args) {
  return svc::call(svc::TextFormat, buffer, size, format, args...);
}

// --- output ---
inline int32_t wqNumberFormat(double value, int32_t width, int32_t format_number, char* buffer) {
  return svc::call(svc::NumberFormat, value, width, format_number, buffer);
}
template <class... A>
inline int32_t wqLogPrintf(const char* format, A... args) {
  return svc::call(svc::LogPrintf, format, args...);
}

