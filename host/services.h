// The one registry of host services: each service's group and slot number and
// its signature, and the typed wrapper the module calls. A wrapper marks its
// group as used in the host interface and calls the group's slot.
//
// The host (qorhost) fills its service tables from the same registry, so a
// slot number or signature is written down once, here.
#pragma once

#include <cstdint>

#include "host/binding.h"
#include "host/datasets.h"
#include "host/interface.h"
#include "host/item_store.h"
#include "host/line_output.h"
#include "host/message_numbers.h"
#include "host/naming_bridge.h"

struct HostString;
struct StatementNode;
struct HostLineList;
struct HostSymbolTable;
struct HostVersionInfo;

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
// The memory the host grants a step, in kilobytes (sizes the data pass's blocks).
inline constexpr Service<int64_t()> MemAmountGet{kGroupPools, 4, "wqMemAmountGet"};

// --- messages, errors and statuses -----------------------------------------
inline constexpr Service<int32_t(int32_t group, int32_t number, ...)> MessageIssue{
    kGroupMessages, 0, "wqMessageIssue"};
inline constexpr Service<void(int32_t code, int32_t flags)> ErrorRaise{kGroupMessages, 1,
                                                                       "wqErrorRaise"};
inline constexpr Service<int32_t(void* object, int32_t status)> StatusReport{kGroupMessages, 2,
                                                                             "wqStatusReport"};
inline constexpr Service<void(const char* format, ...)> InternalError{kGroupMessages, 3,
                                                                      "wqInternalError"};

// The unformatted text of a catalogue message: 0 with the text (not
// terminated; it lives as long as the host) and its length, or negative when
// the catalogue has no such message (text null, length 0).
inline constexpr Service<int32_t(int32_t group, int32_t number, const char** text, int32_t* length)>
    MessageTextGet{kGroupMessages, 4, "wqMessageTextGet"};
// A catalogue message formatted with its arguments into the caller's buffer
// of the given size (always terminated); returns the length written.
inline constexpr Service<int32_t(char* buffer, int32_t size, int32_t group, int32_t number, ...)>
    MessageFormat{kGroupMessages, 5, "wqMessageFormat"};
// The same with a leading object argument the host does not use (null).
inline constexpr Service<int32_t(void* object, char* buffer, int32_t size, int32_t group,
                                 int32_t number, ...)>
    MessageFormatAlt{kGroupMessages, 6, "wqMessageFormatAlt"};
// Where the engine begins (kStatementMarkBegins) and ends
// (kStatementMarkEnds) one post-fit statement, in every BY group: what the
// host is told and given in between (errors, files) is that statement's.
// A statement that ends the step early has no end.
inline constexpr int32_t kStatementMarkEnds = 0;
inline constexpr int32_t kStatementMarkBegins = 1;
inline constexpr Service<void(const StatementNode* node, int32_t phase)> StatementMark{
    kGroupMessages, 7, "wqStatementMark"};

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
// Compares the first length bytes of two texts as they stand: 0 when equal,
// else negative or positive as the first differing byte of a is below or above
// that of b.
inline constexpr Service<int32_t(const char* a, const char* b, int32_t length)> TextCompare{
    kGroupStrings, 12, "wqTextCompare"};
// The texts of a statement's list slot (a ParsedNameList chain): how many,
// and the text at an index from 0 (not terminated) with its length; null and
// length 0 for an index outside the list.
inline constexpr Service<int32_t(const void* list)> TextListCount{kGroupStrings, 13,
                                                                  "wqTextListCount"};
inline constexpr Service<const char*(const void* list, int32_t index, int32_t* length)>
    TextListItem{kGroupStrings, 14, "wqTextListItem"};
// printf-like formatting into the caller's buffer as wqTextFormat does; the
// form the plot titles use.
inline constexpr Service<int32_t(char* buffer, int32_t size, const char* format, ...)> FormatToText{
    kGroupStrings, 15, "wqFormatToText"};

// --- thunks ------------------------------------------------------------------
inline constexpr Service<int32_t(void* function, void** entry, HostTaskPool* pool,
                                 void* module_handle)>
    ThunkCreate{kGroupThunks, 0, "wqThunkCreate"};
inline constexpr Service<int32_t(void* entry)> ThunkFree{kGroupThunks, 1, "wqThunkFree"};

// --- symbol tables (macro variables) ---------------------------------------
inline constexpr Service<HostSymbolTable*(HostTaskPool* pool)> SymbolTableGet{kGroupSymbols, 0,
                                                                              "wqSymbolTableGet"};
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
inline constexpr Service<int32_t(void* file, int32_t disposition)> UtilFileClose{kGroupHandles, 1,
                                                                                 "wqUtilFileClose"};
inline constexpr Service<int32_t(void* handle, int32_t flags)> HandleRelease{kGroupHandles, 2,
                                                                             "wqHandleRelease"};

// --- item stores (host/item_store.h) ----------------------------------------
// Opens a root (no parent: name is LIBRARY.MEMBER), a directory or an item
// (kind 1, 4, 16) with access 1 read, 2 write, 8 update or 0x400002 create;
// instance in and out for members kept in several instances (-1: a new one).
inline constexpr Service<int32_t(void* parent, void** handle, const char* name, int32_t name_length,
                                 int32_t* instance, int32_t kind, int32_t access,
                                 StoreOpenInfo* info)>
    ItemStoreOpen{kGroupItemStores, 0, "wqItemStoreOpen"};
// Appends one record of the signature's fields to an item.
inline constexpr Service<int32_t(void* item, const char* signature, ...)> ItemStoreWrite{
    kGroupItemStores, 1, "wqItemStoreWrite"};
// Reads fields of an item into the destinations; "D" on a directory reads
// its next entry into a StoreDirEntry.
inline constexpr Service<int32_t(void* item, const char* signature, ...)> ItemStoreRead{
    kGroupItemStores, 2, "wqItemStoreRead"};
inline constexpr Service<int32_t(void* item, int32_t disposition)> ItemStoreClose{
    kGroupItemStores, 3, "wqItemStoreClose"};
// The host's default library: 8 characters, blank padded, into library.
inline constexpr Service<int32_t(char* library)> DefaultLibraryGet{kGroupItemStores, 4,
                                                                   "wqDefaultLibraryGet"};
// The number of lines of the task's title list (count out; a host-owned
// text of the list's name in scratch when given; which -1: all lines).
inline constexpr Service<int32_t(HostTaskPool* pool, int32_t* count, char* scratch, int32_t which,
                                 int32_t flags)>
    LineListCount{kGroupItemStores, 5, "wqLineListCount"};
// Line j (from 1) of a list: its length, and its text into text when given.
inline constexpr Service<int32_t(HostLineList* list, int32_t line, char* text, int32_t* length)>
    LineListGet{kGroupItemStores, 6, "wqLineListGet"};
// A host option as an integer, by its number (4246: the line width).
inline constexpr Service<int32_t(int32_t number)> OptionIntByNumber{kGroupItemStores, 7,
                                                                    "wqOptionIntByNumber"};

// --- platform ----------------------------------------------------------------
inline constexpr Service<void(int32_t kind)> FpExceptionRaise{kGroupPlatform, 0,
                                                              "wqFpExceptionRaise"};
// The host's version information (a HostVersionInfo of 184 bytes, zeroed by
// the caller).
inline constexpr Service<int32_t(HostVersionInfo* info)> VersionInfoGet{kGroupPlatform, 1,
                                                                        "wqVersionInfoGet"};

// --- random numbers: macro variables set as numbers ----------------------------
inline constexpr Service<int32_t(HostSymbolTable* table, const char* name, int32_t name_length,
                                 double value, int32_t kind, int32_t flags)>
    SymbolSetNumber{kGroupRandomSymbols, 0, "wqSymbolSetNumber"};
// --- locale (kernel support) ------------------------------------------------------
// Compares two counted texts by the host locale's collation, ignoring case;
// 0 when equal, else plus or minus the 1-based position of the first difference.
inline constexpr Service<int32_t(const char* a, int32_t a_length, const char* b, int32_t b_length,
                                 int32_t flags)>
    CollateCompare{kGroupLocale, 0, "wqCollateCompare"};

// --- sweeps and threads -----------------------------------------------------------
// One sweep step on pivot k of the packed symmetric matrix of order n, with the
// same contract as the module's own sweep_packed_pivot.
inline constexpr Service<void(double* a, int32_t k, int32_t n, char* state, double* work,
                              double tol)>
    SweepPacked{kGroupSweep, 2, "wqSweepPacked"};
// The call that ends every sweep step of the threaded sweep; no arguments.
inline constexpr Service<int32_t()> Group0Slot211{kGroupHostZero, 211, "wqGroup0Slot211"};
// Group 0 slot 84: prepares the copying of the rows of a sorted data set into
// the panels of a plot (code, an 8-character name, a mode); negative on
// failure. This host needs no preparation and returns 0.
inline constexpr Service<int32_t(int32_t code, const char* name, int32_t mode)> Group0Slot84{
    kGroupHostZero, 84, "wqGroup0Slot84"};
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
// A kernel setting by its number: 4401 whether threads are on (1, else 0),
// 4153 the processors to use. 0 with the value, or negative for a number the
// host does not know.
inline constexpr int32_t kKernelValueThreads = 4401;
inline constexpr int32_t kKernelValueCpuCount = 4153;
inline constexpr Service<int32_t(int32_t number, int64_t* value)> KernelValueGetByNumber{
    kGroupThreadOptions, 3, "wqKernelValueGetByNumber"};

// --- output: numbers through a host format, log lines ---------------------------
// Writes value in width characters through the host's format number (99: the
// default number format) into buffer (not terminated); 0, or a negative
// status for a format the host does not know or a width below 1.
inline constexpr Service<int32_t(double value, int32_t width, int32_t format_number, char* buffer)>
    NumberFormat{kGroupOutput, 0, "wqNumberFormat"};
// Writes one line to the log, formatted as wqStringFormat does; a leading "%Nz"
// is the host's level directive (1 note, 2 warning, 3 error).
inline constexpr Service<int32_t(const char* format, ...)> LogPrintf{kGroupOutput, 1,
                                                                     "wqLogPrintf"};
// Line output. Lines are built bit by bit on the selected destination and
// written when ended. Selects the destination of line output for the object
// (null: the session's own output): -1 the log, -2 the print file, 0 back to
// the default (the print file); returns the destination selected before.
inline constexpr Service<int32_t(void* object, int32_t destination)> OutputSelect{kGroupOutput, 10,
                                                                                  "wqOutputSelect"};
// Puts length bytes of text into the current line (line null: the selected
// destination's); flag 1 marks the start of a continuation line.
inline constexpr Service<int32_t(void* line, const char* text, int32_t length, int32_t flag)>
    TextPut{kGroupOutput, 11, "wqTextPut"};
// Puts the character count times into the current line.
inline constexpr Service<int32_t(void* line, char character, int32_t count)> TextPutRepeat{
    kGroupOutput, 12, "wqTextPutRepeat"};
// Puts an integer into the current line in width characters, right-aligned;
// a negative width left-aligns it in -width characters.
inline constexpr Service<int32_t(void* line, int64_t value, int32_t width)> IntPut{kGroupOutput, 13,
                                                                                   "wqIntPut"};
// Ends the current line (an empty line when nothing is pending) and writes it.
inline constexpr Service<int32_t(void* line)> LineEnd{kGroupOutput, 14, "wqLineEnd"};
// One line of the task's log, formatted as wqLogPrintf does: a leading "%1z",
// "%2z" or "%3z" makes it a note, a warning or an error. The Alt form is the
// same for callers that write through a second log route.
inline constexpr Service<int32_t(const char* format, ...)> TaskPrintf{kGroupOutput, 15,
                                                                      "wqTaskPrintf"};
inline constexpr Service<int32_t(const char* format, ...)> TaskPrintfAlt{kGroupOutput, 16,
                                                                         "wqTaskPrintfAlt"};
// Brings the task's output up to date (the host writes its lines as they
// come, so there is nothing to wait for); 0.
inline constexpr Service<int32_t(void* task_pool)> OutputRefresh{kGroupOutput, 17,
                                                                 "wqOutputRefresh"};
// Formats into the current line of the selected destination (as wqTextPut
// puts text), and ends that line (as wqLineEnd does).
inline constexpr Service<int32_t(void* line, const char* format, ...)> TextPrintfTo{
    kGroupOutput, 18, "wqTextPrintfTo"};
inline constexpr Service<int32_t()> LineEndAlt{kGroupOutput, 19, "wqLineEndAlt"};
// --- posterior summaries ---------------------------------------------------------
// Creates a pool under the current task's pool whose first block holds
// initial_size bytes; 0 and the pool, or nonzero (pool null) on failure.
inline constexpr Service<int32_t(HostPool** pool, int64_t initial_size, int32_t block_size,
                                 int32_t flags)>
    PoolCreateSized{kGroupPosteriorHost, 0, "wqPoolCreateSized"};
// Sets the host's figure of bytes whose allocation failed.
inline constexpr Service<void(int64_t bytes)> MemFailedBytesSet{kGroupPosteriorHost, 2,
                                                                "wqMemFailedBytesSet"};

// --- data sets, variables, reads, readers, writers, BY groups, filters,
// utility files and formats: groups 50 to 57 (host/datasets.h) -----------------
inline constexpr int16_t kGroupDataSets = 50;
inline constexpr int16_t kGroupVariables = 51;
inline constexpr int16_t kGroupReads = 52;
inline constexpr int16_t kGroupReaders = 53;
inline constexpr int16_t kGroupWriters = 54;
inline constexpr int16_t kGroupByGroups = 55;
inline constexpr int16_t kGroupUtilityFiles = 56;
inline constexpr int16_t kGroupFormatLookup = 57;
// Opens LIBRARY.MEMBER for reading (mode 0): 0, or negative after an error
// message naming the data set.
inline constexpr Service<int32_t(HostDataSet** out, const char* library, int32_t library_length,
                                 const char* member, int32_t member_length, int32_t mode)>
    DataSetOpen{kGroupDataSets, 0, "wqDataSetOpen"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t flags)> DataSetClose{kGroupDataSets, 1,
                                                                               "wqDataSetClose"};
inline constexpr Service<int32_t(HostDataSet** out, const HostMemberRecord* member,
                                 int32_t name_width)>
    DataSetCreate{kGroupDataSets, 2, "wqDataSetCreate"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t code, void* value)> DataSetAttr{
    kGroupDataSets, 3, "wqDataSetAttr"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t* count)> DataSetVarCount{
    kGroupDataSets, 4, "wqDataSetVarCount"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t mode)> DataSetMode{kGroupDataSets, 5,
                                                                             "wqDataSetMode"};
inline constexpr Service<int32_t(HostDataSet* reference, HostDataSet* ds)> DataSetCheck{
    kGroupDataSets, 6, "wqDataSetCheck"};
// Compares a data set with the model's input data set: kDataSetSame when it
// is that data set, kDataSetMissesVariable when some variable of the model's
// data set is absent from it or of another type, kDataSetOther when it is
// another data set that holds them all; negative for a handle that is not open.
inline constexpr Service<int32_t(HostDataSet* model, HostDataSet* other)> DataSetCompare{
    kGroupDataSets, 7, "wqDataSetCompare"};
// Called after wqDataSetVarCount before variables are compared or copied; its
// number is fixed by its name.
inline constexpr Service<int32_t(HostDataSet* ds)> Group212Slot72{212, 72, "wqGroup212Slot72"};
// Gives variable `number` of the data set the named format (width and
// decimals as given; 0 the format's own) and describes it: 0, or nonzero
// when the format is unknown or does not suit the variable's type.
inline constexpr Service<int32_t(HostDataSet* ds, int32_t number, const char* format,
                                 int32_t format_length, int32_t width, int32_t decimals,
                                 VariableDescriptor* out)>
    VarDescribeByName{kGroupVariables, 7, "wqVarDescribeByName"};
inline constexpr Service<int32_t(HostDataSet* ds, const char* name, int32_t length, int32_t* number,
                                 int32_t flags)>
    VarFind{kGroupVariables, 0, "wqVarFind"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t number, VariableDescriptor* out)>
    VarDescribe{kGroupVariables, 1, "wqVarDescribe"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t code, const int32_t* numbers,
                                 int32_t count)>
    VarsRequest{kGroupVariables, 2, "wqVarsRequest"};
inline constexpr Service<int32_t(VariableDescriptor* descriptor)> VarDescInit{kGroupVariables, 3,
                                                                              "wqVarDescInit"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t number, double* value)> VarValueNumber{
    kGroupVariables, 4, "wqVarValueNumber"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t number, int32_t width, char* buffer)>
    VarValueFormatted{kGroupVariables, 5, "wqVarValueFormatted"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t number, int32_t length, char* buffer)>
    VarValueChar{kGroupVariables, 6, "wqVarValueChar"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t code)> DataSetReadStart{
    kGroupReads, 0, "wqDataSetReadStart"};
// Reads the next observation (operation 11): 0, or nonzero at the end of the
// data or of the current BY group.
inline constexpr Service<int32_t(ReadControl* control, int32_t operation)> CursorRead{
    kGroupReads, 1, "wqCursorRead"};
inline constexpr Service<int32_t(ReadControl* control)> CursorControl{kGroupReads, 2,
                                                                      "wqCursorControl"};
inline constexpr Service<int32_t(ReadControl* control)> CursorFetch{kGroupReads, 3,
                                                                    "wqCursorFetch"};
inline constexpr Service<int32_t(ReadControl* control, int32_t status, int32_t kind)> CursorStatus{
    kGroupReads, 4, "wqCursorStatus"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t slots, DataSetReader** out)> ReaderCreate{
    kGroupReaders, 0, "wqReaderCreate"};
inline constexpr Service<int32_t(DataSetReader* reader, int32_t number, int32_t offset,
                                 int32_t zero, int32_t length, int32_t kind, void* a, void* b)>
    ReaderAddVar{kGroupReaders, 1, "wqReaderAddVar"};
inline constexpr Service<int32_t(DataSetReader* reader)> ReaderEnd{kGroupReaders, 2, "wqReaderEnd"};
inline constexpr Service<int32_t(DataSetReader* reader, void* buffer)> ReaderFill{kGroupReaders, 3,
                                                                                  "wqReaderFill"};
inline constexpr Service<int32_t(HostDataSet* ds, int32_t count, int32_t flags,
                                 DataSetWriter** out)>
    WriterCreate{kGroupWriters, 0, "wqWriterCreate"};
inline constexpr Service<int32_t(DataSetWriter* writer, const VariableDescriptor* descriptor,
                                 int32_t zero, const void* value, int32_t a, int32_t b, int32_t c)>
    WriterAddVar{kGroupWriters, 1, "wqWriterAddVar"};
inline constexpr Service<int32_t(DataSetWriter* writer, HostDataSet* input, int32_t zero,
                                 int32_t count, int32_t zero2)>
    WriterAddAll{kGroupWriters, 2, "wqWriterAddAll"};
inline constexpr Service<int32_t(DataSetWriter* writer)> WriterEnd{kGroupWriters, 3, "wqWriterEnd"};
inline constexpr Service<int32_t(DataSetWriter* writer, int32_t zero)> WriterTransfer{
    kGroupWriters, 4, "wqWriterTransfer"};
inline constexpr Service<int32_t(DataSetWriter* writer)> WriterFree{kGroupWriters, 5,
                                                                    "wqWriterFree"};
// The BY variables (numbers, negative when descending) in a host-owned array.
inline constexpr Service<int32_t(HostDataSet* ds, int32_t* count, const int32_t** numbers, int32_t,
                                 int32_t, int32_t, int32_t, int32_t)>
    DataSetByVars{kGroupByGroups, 0, "wqDataSetByVars"};
// The BY line of the current BY group: its length (0 without BY variables)
// and, through text, a host-owned text.
inline constexpr Service<int32_t(HostDataSet* ds, const char** text)> DataSetByLine{
    kGroupByGroups, 1, "wqDataSetByLine"};
inline constexpr Service<int32_t(RowFilter* filter, const void* row, void* scratch)> FilterEvaluate{
    kGroupByGroups, 2, "wqFilterEvaluate"};
inline constexpr Service<int32_t(void** file, const HostMemberRecord* member)> UtilFileOpen{
    kGroupUtilityFiles, 0, "wqUtilFileOpen"};
inline constexpr Service<int32_t(void* file, double position)> UtilFileSeek{kGroupUtilityFiles, 1,
                                                                            "wqUtilFileSeek"};
inline constexpr Service<int32_t(void* file, void* buffer, int32_t bytes)> UtilFileRead{
    kGroupUtilityFiles, 2, "wqUtilFileRead"};
inline constexpr Service<int32_t(void* file, const void* buffer, int32_t bytes)> UtilFileWrite{
    kGroupUtilityFiles, 3, "wqUtilFileWrite"};
// The number of a format by name (code 70): 0, or negative for an unknown one.
inline constexpr Service<int32_t(const char* name, int32_t length, int32_t code, int32_t* number)>
    FormatLookup{kGroupFormatLookup, 0, "wqFormatLookup"};
// The format's name, 32 characters blank-padded, host-owned; null when unknown.
inline constexpr Service<const char*(HostTaskPool* pool, int32_t number)> FormatNameGet{
    kGroupFormatLookup, 1, "wqFormatNameGet"};

// --- the scoring-code writer: formatted line output, record sort, modules ---
inline constexpr int16_t kGroupLineOutput = 45;
inline constexpr int16_t kGroupScoringHost = 90;
// Formats into the current line of the selected destination and ends the
// line (Line), or leaves it open (Text). Besides the host's conversions:
// "%*v" a counted name, written as it stands when it is a valid name, else as
// a name literal 'text'n; "%w" (no argument) a point where the line is ended
// and continued at the margin when the text up to the next point does not
// fit; "%*.*f" and "%-*.*f" a width, a number format code and a double (code
// 99: up to 17 significant digits in the width; 100 n + d: the host's format
// number n with d decimals).
inline constexpr Service<int32_t(const char* format, ...)> LinePrintf{kGroupLineOutput, 0,
                                                                      "wqLinePrintf"};
inline constexpr Service<int32_t(const char* format, ...)> TextPrintf{kGroupLineOutput, 1,
                                                                      "wqTextPrintf"};
// The hexadecimal digits of length bytes of text, two per byte (capital
// letters when upper is 1), into out of size bytes: the digits written.
inline constexpr Service<int32_t(const char* text, int32_t length, int32_t size, int32_t upper,
                                 char* out)>
    TextToHex{kGroupLineOutput, 2, "wqTextToHex"};
// The line state of the print file (which 0) and of the log.
inline constexpr Service<OutputFileSettings*(void* object, int32_t which)> PrintFileInfo{
    kGroupLineOutput, 3, "wqPrintFileInfo"};
inline constexpr Service<OutputFileSettings*(void* object)> LogFileInfo{kGroupLineOutput, 4,
                                                                        "wqLogFileInfo"};
// Sorts count records of record_length bytes in place by key_length bytes at
// the key's offset (unsigned byte order, equal keys keep their order): 0, or
// kSortOutOfMemory, or another negative status for a request it refuses.
inline constexpr Service<int32_t(void* records, int32_t record_length, int64_t count,
                                 int32_t key_length, const SortKeyDescription* key, int32_t zero)>
    RecordsSort{kGroupScoringHost, 0, "wqRecordsSort"};
// Loads a sibling module by its 8-character name: 0 and its handle.
inline constexpr Service<int32_t(void** handle, const char* name, int32_t a, int32_t b, int32_t c,
                                 int32_t d)>
    ModuleLoad{kGroupScoringHost, 1, "wqModuleLoad"};
// The entry function of a loaded module: 0 and the entry.
inline constexpr Service<int32_t(void* handle, void** entry)> ModuleEntryGet{kGroupScoringHost, 2,
                                                                             "wqModuleEntryGet"};
// The output route: while one is in effect, the lines ended on the print
// file go to the route's file instead. The name of a route in effect (at
// most size - 1 bytes, terminated) and its mode: 1 when one is in effect
// (mode 0 for a file, 2 for a catalog entry: it is appended to from now on),
// else 0 (mode -99).
inline constexpr Service<int32_t(HostTaskPool* pool, char* name, int32_t size, int32_t* mode)>
    OutputRouteGet{kGroupScoringHost, 3, "wqOutputRouteGet"};
// Sets the route (kind 3): mode 1 a new file and 0 appending to it, name the
// 8-character fileref; mode 3 a new catalog entry and 2 appending to it,
// name the terminated LIB.CAT.ENTRY.TYPE path. A fileref of 8 blanks with
// mode 0 ends the route. 0, or negative when the file cannot be written.
inline constexpr Service<int32_t(HostTaskPool* pool, const char* name, int32_t kind, int32_t mode,
                                 const char* description)>
    OutputRouteSet{kGroupScoringHost, 4, "wqOutputRouteSet"};
// The value of a system option, upper case, blank-padded into buffer (size
// bytes): its length, or negative when the option is not set.
inline constexpr Service<int32_t(const char* name, char* buffer, int32_t size)> OptionLookup{
    kGroupScoringHost, 5, "wqOptionLookup"};
// Sets a system option to a text: 0, or negative.
inline constexpr Service<int32_t(const char* name, int32_t name_length, int32_t flags,
                                 const char* value, int32_t value_length)>
    OptionValueSet{kGroupScoringHost, 6, "wqOptionValueSet"};
// Whether the first length bytes (trailing blanks not counted) are a valid
// variable name of at most limit characters under VALIDVARNAME: 1 or 0.
inline constexpr Service<int32_t(void* context, const char* name, int32_t length, int32_t limit)>
    NameValidate{kGroupScoringHost, 7, "wqNameValidate"};
// Filerefs (8 characters, blank-padded): 0 when assigned, else 1.
inline constexpr Service<int32_t(const char* fileref)> FilerefCheck{kGroupScoringHost, 8,
                                                                    "wqFilerefCheck"};
// Assigns a fileref to a path; a fileref of 8 blanks gets a name the host
// chooses, written back. 0, or negative.
inline constexpr Service<int32_t(char* fileref, HostTaskPool* pool, const char* device,
                                 const char* path, int32_t path_length, int32_t flags)>
    FilerefAssign{kGroupScoringHost, 9, "wqFilerefAssign"};
inline constexpr Service<int32_t(const char* fileref)> FilerefClear{kGroupScoringHost, 10,
                                                                    "wqFilerefClear"};
// The path of a file named by a bare name (letters, digits, _): the session's
// WORK folder, the name in lower case, the extension (8 characters,
// blank-padded). Into buffer (kHostPathSize bytes, terminated) with its
// length: 0, or negative for a name that is not one or a path too long.
inline constexpr int32_t kHostPathSize = 4096;
inline constexpr Service<int32_t(char* buffer, int32_t* length, const char* name,
                                 int32_t name_length, const char* extension, int32_t a, int32_t b)>
    FilePathBuild{kGroupScoringHost, 11, "wqFilePathBuild"};
// Splits a format text ("BEST12.", "8.3", "$10.") into its name
// (33 bytes, terminated; empty for w.d), width and decimals (-1 when not
// written): 0, or negative when the text is no format text.
inline constexpr Service<int32_t(const char* spec, char* name, int32_t* width, int32_t* decimals)>
    FormatSpecParse{kGroupScoringHost, 12, "wqFormatSpecParse"};
// A format's limits of width and decimals.
struct FormatLimits {
  int32_t min_width;
  int32_t max_width;
  int32_t default_width;
  int32_t min_decimals;
  int32_t max_decimals;
  int32_t default_decimals;
};
// The limits and the number-format code (100 times the format's number, as
// the line output's "%*.*f" reads it) of a format by name (an empty name is
// the w.d format): 0, or negative when the host has no such format.
inline constexpr Service<int32_t(HostTaskPool* pool, const char* name, int32_t length, int32_t code,
                                 FormatLimits* info, int32_t* number_code)>
    FormatLimitsLookup{kGroupScoringHost, 13, "wqFormatLimitsLookup"};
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
inline int64_t wqMemAmountGet() { return svc::call(svc::MemAmountGet); }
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
inline void wqStatementMark(const StatementNode* node, int32_t phase) {
  svc::call(svc::StatementMark, node, phase);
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
inline int32_t wqTextCompare(const char* a, const char* b, int32_t length) {
  return svc::call(svc::TextCompare, a, b, length);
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

inline int32_t wqItemStoreOpen(void* parent, void** handle, const char* name, int32_t name_length,
                               int32_t* instance, int32_t kind, int32_t access,
                               StoreOpenInfo* info) {
  return svc::call(svc::ItemStoreOpen, parent, handle, name, name_length, instance, kind, access,
                   info);
}
template <class... A>
inline int32_t wqItemStoreWrite(void* item, const char* signature, A... args) {
  return svc::call(svc::ItemStoreWrite, item, signature, args...);
}
template <class... A>
inline int32_t wqItemStoreRead(void* item, const char* signature, A... args) {
  return svc::call(svc::ItemStoreRead, item, signature, args...);
}
inline int32_t wqItemStoreClose(void* item, int32_t disposition) {
  return svc::call(svc::ItemStoreClose, item, disposition);
}
inline int32_t wqDefaultLibraryGet(char* library) {
  return svc::call(svc::DefaultLibraryGet, library);
}
inline int32_t wqLineListCount(HostTaskPool* pool, int32_t* count, char* scratch, int32_t which,
                               int32_t flags) {
  return svc::call(svc::LineListCount, pool, count, scratch, which, flags);
}
inline int32_t wqLineListGet(HostLineList* list, int32_t line, char* text, int32_t* length) {
  return svc::call(svc::LineListGet, list, line, text, length);
}
inline int32_t wqOptionIntByNumber(int32_t number) {
  return svc::call(svc::OptionIntByNumber, number);
}
// The next entry of a directory: a "D" read. 0, or 129199 after the last.
inline int32_t wqItemStoreListNext(void* directory, StoreDirEntry* entry) {
  return svc::call(svc::ItemStoreRead, directory, "D", entry);
}
inline int32_t wqVersionInfoGet(HostVersionInfo* info) {
  return svc::call(svc::VersionInfoGet, info);
}

// --- locale (kernel support) ---
inline int32_t wqCollateCompare(const char* a, int32_t a_length, const char* b, int32_t b_length,
                                int32_t flags) {
  return svc::call(svc::CollateCompare, a, a_length, b, b_length, flags);
}

// --- sweeps and threads ---
inline void wqSweepPacked(double* a, int32_t k, int32_t n, char* state, double* work, double tol) {
  svc::call(svc::SweepPacked, a, k, n, state, work, tol);
}
inline int32_t wqGroup0Slot211() { return svc::call(svc::Group0Slot211); }
inline int32_t wqGroup0Slot84(int32_t code, const char* name, int32_t mode) {
  return svc::call(svc::Group0Slot84, code, name, mode);
}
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
inline int32_t wqMessageTextGet(int32_t group, int32_t number, const char** text, int32_t* length) {
  return svc::call(svc::MessageTextGet, group, number, text, length);
}
template <class... A>
inline int32_t wqMessageFormat(char* buffer, int32_t size, int32_t group, int32_t number,
                               A... args) {
  return svc::call(svc::MessageFormat, buffer, size, group, number, args...);
}
template <class... A>
inline int32_t wqMessageFormatAlt(void* object, char* buffer, int32_t size, int32_t group,
                                  int32_t number, A... args) {
  return svc::call(svc::MessageFormatAlt, object, buffer, size, group, number, args...);
}
inline int32_t wqTextListCount(const void* list) { return svc::call(svc::TextListCount, list); }
inline const char* wqTextListItem(const void* list, int32_t index, int32_t* length) {
  return svc::call(svc::TextListItem, list, index, length);
}
template <class... A>
inline int32_t wqFormatToText(char* buffer, int32_t size, const char* format, A... args) {
  return svc::call(svc::FormatToText, buffer, size, format, args...);
}
template <class... A>
inline int32_t wqTaskPrintf(const char* format, A... args) {
  return svc::call(svc::TaskPrintf, format, args...);
}
template <class... A>
inline int32_t wqTaskPrintfAlt(const char* format, A... args) {
  return svc::call(svc::TaskPrintfAlt, format, args...);
}
inline int32_t wqOutputRefresh(void* task_pool) { return svc::call(svc::OutputRefresh, task_pool); }
template <class... A>
inline int32_t wqTextPrintfTo(void* line, const char* format, A... args) {
  return svc::call(svc::TextPrintfTo, line, format, args...);
}
inline int32_t wqLineEndAlt() { return svc::call(svc::LineEndAlt); }
inline int32_t wqKernelValueGetByNumber(int32_t number, int64_t* value) {
  return svc::call(svc::KernelValueGetByNumber, number, value);
}
template <class... A>
inline int32_t wqLogPrintf(const char* format, A... args) {
  return svc::call(svc::LogPrintf, format, args...);
}
inline int32_t wqOutputSelect(void* object, int32_t destination) {
  return svc::call(svc::OutputSelect, object, destination);
}
inline int32_t wqTextPut(void* line, const char* text, int32_t length, int32_t flag) {
  return svc::call(svc::TextPut, line, text, length, flag);
}
inline int32_t wqTextPutRepeat(void* line, char character, int32_t count) {
  return svc::call(svc::TextPutRepeat, line, character, count);
}
inline int32_t wqIntPut(void* line, int64_t value, int32_t width) {
  return svc::call(svc::IntPut, line, value, width);
}
inline int32_t wqLineEnd(void* line) { return svc::call(svc::LineEnd, line); }
// --- data sets (groups 50 to 57) ---
inline int32_t wqDataSetOpen(HostDataSet** out, const char* library, int32_t library_length,
                             const char* member, int32_t member_length, int32_t mode) {
  return svc::call(svc::DataSetOpen, out, library, library_length, member, member_length, mode);
}
inline int32_t wqDataSetClose(HostDataSet* ds, int32_t flags) {
  return svc::call(svc::DataSetClose, ds, flags);
}
inline int32_t wqDataSetCreate(HostDataSet** out, const HostMemberRecord* member,
                               int32_t name_width) {
  return svc::call(svc::DataSetCreate, out, member, name_width);
}
inline int32_t wqDataSetAttr(HostDataSet* ds, int32_t code, void* value) {
  return svc::call(svc::DataSetAttr, ds, code, value);
}
inline int32_t wqDataSetVarCount(HostDataSet* ds, int32_t* count) {
  return svc::call(svc::DataSetVarCount, ds, count);
}
inline int32_t wqDataSetMode(HostDataSet* ds, int32_t mode) {
  return svc::call(svc::DataSetMode, ds, mode);
}
inline int32_t wqDataSetCheck(HostDataSet* reference, HostDataSet* ds) {
  return svc::call(svc::DataSetCheck, reference, ds);
}
inline int32_t wqDataSetCompare(HostDataSet* model, HostDataSet* other) {
  return svc::call(svc::DataSetCompare, model, other);
}
inline int32_t wqGroup212Slot72(HostDataSet* ds) { return svc::call(svc::Group212Slot72, ds); }
inline int32_t wqVarFind(HostDataSet* ds, const char* name, int32_t length, int32_t* number,
                         int32_t flags) {
  return svc::call(svc::VarFind, ds, name, length, number, flags);
}
inline int32_t wqVarDescribe(HostDataSet* ds, int32_t number, VariableDescriptor* out) {
  return svc::call(svc::VarDescribe, ds, number, out);
}
inline int32_t wqVarsRequest(HostDataSet* ds, int32_t code, const int32_t* numbers, int32_t count) {
  return svc::call(svc::VarsRequest, ds, code, numbers, count);
}
inline int32_t wqVarDescribeByName(HostDataSet* ds, int32_t number, const char* format,
                                   int32_t format_length, int32_t width, int32_t decimals,
                                   VariableDescriptor* out) {
  return svc::call(svc::VarDescribeByName, ds, number, format, format_length, width, decimals, out);
}
inline int32_t wqVarDescInit(VariableDescriptor* descriptor) {
  return svc::call(svc::VarDescInit, descriptor);
}
inline int32_t wqVarValueNumber(HostDataSet* ds, int32_t number, double* value) {
  return svc::call(svc::VarValueNumber, ds, number, value);
}
inline int32_t wqVarValueFormatted(HostDataSet* ds, int32_t number, int32_t width, char* buffer) {
  return svc::call(svc::VarValueFormatted, ds, number, width, buffer);
}
inline int32_t wqVarValueChar(HostDataSet* ds, int32_t number, int32_t length, char* buffer) {
  return svc::call(svc::VarValueChar, ds, number, length, buffer);
}
inline int32_t wqDataSetReadStart(HostDataSet* ds, int32_t code) {
  return svc::call(svc::DataSetReadStart, ds, code);
}
inline int32_t wqCursorRead(ReadControl* control, int32_t operation) {
  return svc::call(svc::CursorRead, control, operation);
}
inline int32_t wqCursorControl(ReadControl* control) {
  return svc::call(svc::CursorControl, control);
}
inline int32_t wqCursorFetch(ReadControl* control) { return svc::call(svc::CursorFetch, control); }
inline int32_t wqCursorStatus(ReadControl* control, int32_t status, int32_t kind) {
  return svc::call(svc::CursorStatus, control, status, kind);
}
inline int32_t wqReaderCreate(HostDataSet* ds, int32_t slots, DataSetReader** out) {
  return svc::call(svc::ReaderCreate, ds, slots, out);
}
inline int32_t wqReaderAddVar(DataSetReader* reader, int32_t number, int32_t offset, int32_t zero,
                              int32_t length, int32_t kind, void* a, void* b) {
  return svc::call(svc::ReaderAddVar, reader, number, offset, zero, length, kind, a, b);
}
inline int32_t wqReaderEnd(DataSetReader* reader) { return svc::call(svc::ReaderEnd, reader); }
inline int32_t wqReaderFill(DataSetReader* reader, void* buffer) {
  return svc::call(svc::ReaderFill, reader, buffer);
}
inline int32_t wqWriterCreate(HostDataSet* ds, int32_t count, int32_t flags, DataSetWriter** out) {
  return svc::call(svc::WriterCreate, ds, count, flags, out);
}
inline int32_t wqWriterAddVar(DataSetWriter* writer, const VariableDescriptor* descriptor,
                              int32_t zero, const void* value, int32_t a, int32_t b, int32_t c) {
  return svc::call(svc::WriterAddVar, writer, descriptor, zero, value, a, b, c);
}
inline int32_t wqWriterAddAll(DataSetWriter* writer, HostDataSet* input, int32_t zero,
                              int32_t count, int32_t zero2) {
  return svc::call(svc::WriterAddAll, writer, input, zero, count, zero2);
}
inline int32_t wqWriterEnd(DataSetWriter* writer) { return svc::call(svc::WriterEnd, writer); }
inline int32_t wqWriterTransfer(DataSetWriter* writer, int32_t zero) {
  return svc::call(svc::WriterTransfer, writer, zero);
}
inline int32_t wqWriterFree(DataSetWriter* writer) { return svc::call(svc::WriterFree, writer); }
inline int32_t wqDataSetByVars(HostDataSet* ds, int32_t* count, const int32_t** numbers, int32_t a,
                               int32_t b, int32_t c, int32_t d, int32_t e) {
  return svc::call(svc::DataSetByVars, ds, count, numbers, a, b, c, d, e);
}
inline int32_t wqDataSetByLine(HostDataSet* ds, const char** text) {
  return svc::call(svc::DataSetByLine, ds, text);
}
inline int32_t wqFilterEvaluate(RowFilter* filter, const void* row, void* scratch) {
  return svc::call(svc::FilterEvaluate, filter, row, scratch);
}
inline int32_t wqUtilFileOpen(void** file, const HostMemberRecord* member) {
  return svc::call(svc::UtilFileOpen, file, member);
}
inline int32_t wqUtilFileSeek(void* file, double position) {
  return svc::call(svc::UtilFileSeek, file, position);
}
inline int32_t wqUtilFileRead(void* file, void* buffer, int32_t bytes) {
  return svc::call(svc::UtilFileRead, file, buffer, bytes);
}
inline int32_t wqUtilFileWrite(void* file, const void* buffer, int32_t bytes) {
  return svc::call(svc::UtilFileWrite, file, buffer, bytes);
}
inline int32_t wqFormatLookup(const char* name, int32_t length, int32_t code, int32_t* number) {
  return svc::call(svc::FormatLookup, name, length, code, number);
}
inline const char* wqFormatNameGet(HostTaskPool* pool, int32_t number) {
  return svc::call(svc::FormatNameGet, pool, number);
}
// --- the scoring-code writer (groups 45 and 90) ---
template <class... A>
inline int32_t wqLinePrintf(const char* format, A... args) {
  return svc::call(svc::LinePrintf, format, args...);
}
template <class... A>
inline int32_t wqTextPrintf(const char* format, A... args) {
  return svc::call(svc::TextPrintf, format, args...);
}
inline int32_t wqTextToHex(const char* text, int32_t length, int32_t size, int32_t upper,
                           char* out) {
  return svc::call(svc::TextToHex, text, length, size, upper, out);
}
inline OutputFileSettings* wqPrintFileInfo(void* object, int32_t which) {
  return svc::call(svc::PrintFileInfo, object, which);
}
inline OutputFileSettings* wqLogFileInfo(void* object) {
  return svc::call(svc::LogFileInfo, object);
}
inline int32_t wqRecordsSort(void* records, int32_t record_length, int64_t count,
                             int32_t key_length, const SortKeyDescription* key, int32_t zero) {
  return svc::call(svc::RecordsSort, records, record_length, count, key_length, key, zero);
}
inline int32_t wqOutputRouteGet(HostTaskPool* pool, char* name, int32_t size, int32_t* mode) {
  return svc::call(svc::OutputRouteGet, pool, name, size, mode);
}
inline int32_t wqOutputRouteSet(HostTaskPool* pool, const char* name, int32_t kind, int32_t mode,
                                const char* description) {
  return svc::call(svc::OutputRouteSet, pool, name, kind, mode, description);
}
inline int32_t wqOptionLookup(const char* name, char* buffer, int32_t size) {
  return svc::call(svc::OptionLookup, name, buffer, size);
}
inline int32_t wqOptionValueSet(const char* name, int32_t name_length, int32_t flags,
                                const char* value, int32_t value_length) {
  return svc::call(svc::OptionValueSet, name, name_length, flags, value, value_length);
}
inline int32_t wqNameValidate(void* context, const char* name, int32_t length, int32_t limit) {
  return svc::call(svc::NameValidate, context, name, length, limit);
}
inline int32_t wqFilerefCheck(const char* fileref) { return svc::call(svc::FilerefCheck, fileref); }
inline int32_t wqFilerefAssign(char* fileref, HostTaskPool* pool, const char* device,
                               const char* path, int32_t path_length, int32_t flags) {
  return svc::call(svc::FilerefAssign, fileref, pool, device, path, path_length, flags);
}
inline int32_t wqFilerefClear(const char* fileref) { return svc::call(svc::FilerefClear, fileref); }
inline int32_t wqFilePathBuild(char* buffer, int32_t* length, const char* name, int32_t name_length,
                               const char* extension, int32_t a, int32_t b) {
  return svc::call(svc::FilePathBuild, buffer, length, name, name_length, extension, a, b);
}
inline int32_t wqFormatSpecParse(const char* spec, char* name, int32_t* width, int32_t* decimals) {
  return svc::call(svc::FormatSpecParse, spec, name, width, decimals);
}
inline int32_t wqFormatLookup(HostTaskPool* pool, const char* name, int32_t length, int32_t code,
                              svc::FormatLimits* info, int32_t* number_code) {
  return svc::call(svc::FormatLimitsLookup, pool, name, length, code, info, number_code);
}
inline int32_t wqModuleLoad(void** handle, const char* name, int32_t a, int32_t b, int32_t c,
                            int32_t d) {
  return svc::call(svc::ModuleLoad, handle, name, a, b, c, d);
}
inline int32_t wqModuleEntryGet(void* handle, void** entry) {
  return svc::call(svc::ModuleEntryGet, handle, entry);
}

// ---- the host task ------------------------------------------------------------

// ---- model building: the level index, sorting, names, memory and formats ---------
struct HostFormat;
struct HostSortRequest;
struct HostDataSetSort;

namespace svc {
// Group 10 (fixed): the level index, a tree of ZtreeNode headers keyed by
// width bytes at key_offset. Insert returns the node that holds the key (the
// given one when it was new).
inline constexpr int16_t kGroupLevelIndex = 10;
inline constexpr Service<void*(void** root, void* node, int32_t width, int32_t key_offset)>
    IndexInsert{kGroupLevelIndex, 1, "wqIndexInsert"};
// Turns the index into a list in ascending key order: the root then points to
// the first node and each node's first word to the next (null at the end).
inline constexpr Service<int32_t(void** root)> Group10Slot3{kGroupLevelIndex, 3, "wqGroup10Slot3"};
// Group 48 (fixed) slot 8: a utility file back to its start before it is
// sorted or read from the start.
inline constexpr Service<int32_t(void* file, int32_t zero)> Group48Slot8{48, 8, "wqGroup48Slot8"};
// Group 481 (fixed): slot 2 runs a sort request; slots 5 and 6 are the record
// source and sink the request names.
inline constexpr int16_t kGroupSortRequests = 481;
inline constexpr Service<int32_t(HostSortRequest* request)> Group481Slot2{kGroupSortRequests, 2,
                                                                          "wqGroup481Slot2"};
// Slot 4 sorts a data set into a created one (the request's own key list is
// passed again with its count, after a zero word); 0, or a status.
inline constexpr Service<int32_t(HostDataSetSort* request, int32_t zero, int32_t key_count,
                                 const int32_t* keys)>
    Group481Slot4{kGroupSortRequests, 4, "wqGroup481Slot4"};
// The callbacks a sort request names (each takes the request body and three
// words): slot 5 reads the input file's records and sorts them, slot 6
// writes them to the output file; slots 7 to 9 are further callbacks of the
// request that this host accepts without work.
inline constexpr Service<int32_t(void* body, int64_t a, int64_t b, int64_t c)> Group481Slot5{
    kGroupSortRequests, 5, "wqGroup481Slot5"};
inline constexpr Service<int32_t(void* body, int64_t a, int64_t b, int64_t c)> Group481Slot6{
    kGroupSortRequests, 6, "wqGroup481Slot6"};
inline constexpr Service<int32_t(void* body, int64_t a, int64_t b, int64_t c)> Group481Slot7{
    kGroupSortRequests, 7, "wqGroup481Slot7"};
inline constexpr Service<int32_t(void* body, int64_t a, int64_t b, int64_t c)> Group481Slot8{
    kGroupSortRequests, 8, "wqGroup481Slot8"};
inline constexpr Service<int32_t(void* body, int64_t a, int64_t b, int64_t c)> Group481Slot9{
    kGroupSortRequests, 9, "wqGroup481Slot9"};
// Names, options, memory and format instances of the model builder.
inline constexpr int16_t kGroupModelBuild = 73;
// The longest variable name the host allows.
inline constexpr Service<int32_t()> NameLengthMax{kGroupModelBuild, 0, "wqNameLengthMax"};
// Makes the blank-padded name of length bytes a valid variable name in place.
inline constexpr Service<int32_t(void* context, char* name, int32_t length)> NameMakeValid{
    kGroupModelBuild, 1, "wqNameMakeValid"};
// The text of a system option (by name, or by number when name is null) into
// buffer (size bytes, blank-padded, not terminated): its length, or negative
// when the option is not set.
inline constexpr Service<int32_t(const char* name, int32_t number, int32_t a, int32_t b,
                                 int32_t size, char* buffer)>
    OptionValueText{kGroupModelBuild, 2, "wqOptionValueText"};
// The host's memory figure in kilobytes.
inline constexpr Service<int64_t()> MemorySizeGet{kGroupModelBuild, 3, "wqMemorySizeGet"};
// A format instance for variable `number` of the data set (code 70): the
// formatter of that variable's values in its format, made against the formats
// extension; null when none can be made. Released with wqFormatInstanceFree.
inline constexpr Service<HostFormat*(HostTaskPool* pool, void* nls_object, HostDataSet* ds,
                                     int32_t code, int32_t number, int32_t one, int32_t zero,
                                     void* extension)>
    FormatInstanceCreate{kGroupModelBuild, 4, "wqFormatInstanceCreate"};
inline constexpr Service<int32_t(HostFormat* instance)> FormatInstanceFree{kGroupModelBuild, 5,
                                                                           "wqFormatInstanceFree"};
// Gives the variable's format back to the host; clears the descriptor's
// format number and instance.
inline constexpr Service<int32_t(HostTaskPool* pool, int32_t format_number, void* task,
                                 VariableDescriptor* descriptor)>
    FormatInstanceRelease{kGroupModelBuild, 6, "wqFormatInstanceRelease"};
// The host's national-language object that format instances are made with.
inline constexpr Service<void*()> NlsObjectGet{kGroupModelBuild, 7, "wqNlsObjectGet"};
}  // namespace svc

inline void* wqIndexInsert(void** root, void* node, int32_t width, int32_t key_offset) {
  return svc::call(svc::IndexInsert, root, node, width, key_offset);
}
inline int32_t wqGroup10Slot3(void** root) { return svc::call(svc::Group10Slot3, root); }
inline int32_t wqGroup48Slot8(void* file, int32_t zero) {
  return svc::call(svc::Group48Slot8, file, zero);
}
inline int32_t wqGroup481Slot4(HostDataSetSort* request, int32_t zero, int32_t key_count,
                               const int32_t* keys) {
  return svc::call(svc::Group481Slot4, request, zero, key_count, keys);
}
inline int32_t wqGroup481Slot2(HostSortRequest* request) {
  return svc::call(svc::Group481Slot2, request);
}
inline int32_t wqNameLengthMax() { return svc::call(svc::NameLengthMax); }
inline int32_t wqNameMakeValid(void* context, char* name, int32_t length) {
  return svc::call(svc::NameMakeValid, context, name, length);
}
inline int32_t wqOptionValueText(const char* name, int32_t number, int32_t a, int32_t b,
                                 int32_t size, char* buffer) {
  return svc::call(svc::OptionValueText, name, number, a, b, size, buffer);
}
inline int64_t wqMemorySizeGet() { return svc::call(svc::MemorySizeGet); }
inline HostFormat* wqFormatInstanceCreate(HostTaskPool* pool, void* nls_object, HostDataSet* ds,
                                          int32_t code, int32_t number, int32_t one, int32_t zero,
                                          void* extension) {
  return svc::call(svc::FormatInstanceCreate, pool, nls_object, ds, code, number, one, zero,
                   extension);
}
inline int32_t wqFormatInstanceFree(HostFormat* instance) {
  return svc::call(svc::FormatInstanceFree, instance);
}
inline int32_t wqFormatInstanceRelease(HostTaskPool* pool, int32_t format_number, void* task,
                                       VariableDescriptor* descriptor) {
  return svc::call(svc::FormatInstanceRelease, pool, format_number, task, descriptor);
}
inline void* wqNlsObjectGet() { return svc::call(svc::NlsObjectGet); }
