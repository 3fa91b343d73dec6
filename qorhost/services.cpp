// The host services the module calls through its service groups, and the
// kernel interface. Each service reaches the live session.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/item_records.h"
#include "host/parsed_names.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/build_services.h"
#include "qorhost/code_services.h"
#include "qorhost/collation.h"
#include "qorhost/data/data_host.h"
#include "qorhost/formats.h"
#include "qorhost/output/output_services.h"
#include "qorhost/platform_query.h"
#include "qorhost/scoring_services.h"
#include "qorhost/session.h"
#include "qorhost/store/item_store_host.h"
#include "qorhost/threads.h"

namespace qor {

// Readers and utility files of the data host (qorhost/data).
bool data_reader_close(void* reader);
bool data_util_close(void* file);

namespace {

// Looks the session up on each call, so no service here holds on to one between calls.
Session& S() { return Session::current(); }

// --- pools ---------------------------------------------------------------------

int32_t svc_pool_create(HostPool** out, const char* name, int32_t block_size, int32_t flags,
                        HostTaskPool* parent) {
  Session& s = S();
  *out = nullptr;
  Pool* parent_pool = nullptr;
  if (parent != nullptr) {
    // The ownership test comes before Pool::from_host, so a header this session does not own is
    // never converted to a Pool. The caller's pointer is already null on this path and on the
    // failed creation below.
    if (parent->allocator == nullptr || !s.pools().owns(parent->allocator)) {
      s.internal_error("wqPoolCreate: the parent is not a live task pool");
      return -1;
    }
    parent_pool = Pool::from_host(parent->allocator);
  }
  Pool* p = s.pools().create(name != nullptr ? name : "", block_size, flags, parent_pool);
  if (p == nullptr) {
    return -1;
  }
  *out = &p->header;
  return 0;
}

void svc_pool_destroy(HostPool* pool) {
  Session& s = S();
  // As in svc_pool_create, ownership is checked before the header is turned back into its Pool. A
  // null pool is reported as an error too, not ignored.
  if (pool == nullptr || !s.pools().owns(pool)) {
    s.internal_error("wqPoolDestroy: not a live pool");
    return;
  }
  s.pools().destroy(Pool::from_host(pool));
}

int64_t svc_mem_failed_bytes() { return S().pools().failed_bytes(); }
int64_t svc_mem_figure() { return S().pools().live_bytes(); }
// The machine's physical memory, in kilobytes: the host sets no lower limit.
int64_t svc_mem_amount() { return physical_memory_kilobytes(); }

// --- messages, errors, statuses --------------------------------------------------

int32_t svc_message_issue(int32_t group, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  // The argument list goes by address, so the session reads the arguments from this very list;
  // va_end stays here, in the function that started it.
  S().issue_message_va(group, number, &ap);
  va_end(ap);
  return 0;
}

// On a host thread with an abort handler the error aborts that thread's work
// (the handler resumes at its restart point); elsewhere it ends the step.
void svc_error_raise(int32_t code, int32_t /*flags*/) {
  // Comes back only when no handler takes over, and then the throw runs. Either way control does
  // not return to the caller, so its code after the call must not be counted on for cleanup.
  abort_worker_thread(code, 0);
  throw boundary::StepAbort{code};
}

void svc_statement_mark(const StatementNode* node, int32_t phase) {
  // Any phase other than the beginning one is treated as the end of the statement.
  if (phase == svc::kStatementMarkBegins) {
    S().statement_begins(node);
  } else {
    S().statement_ends(node);
  }
}

int32_t svc_status_report(void* /*object*/, int32_t status) {
  S().report_status(status);
  return 0;
}

void svc_internal_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The text is finished and the list closed before the session is called. The -1 stands where
  // svc_string_format passes an explicit length.
  const std::string text = format_va(format, -1, &ap, nullptr);
  va_end(ap);
  S().internal_error(text);
}

// --- strings ---------------------------------------------------------------------

HostString* svc_string_from_text(const char* text, int32_t length) {
  // Gives an empty string rather than a null handle. The test also keeps a negative length from
  // turning into a huge size_t.
  if (text == nullptr || length <= 0) {
    return S().make_string("");
  }
  return S().make_string(std::string(text, static_cast<size_t>(length)));
}

HostString* svc_string_format(const char* format, int32_t length, ...) {
  va_list ap;
  va_start(ap, length);
  std::string text = format_va(format, length, &ap, nullptr);
  va_end(ap);
  return S().make_string(std::move(text));
}

HostString* svc_string_from_message(int32_t group, int32_t number) {
  // A number the catalogue does not have yields an empty string, so a caller cannot tell it from a
  // message with no text; svc_message_text_get reports the difference.
  const CatalogueEntry* e = catalogue_find(group, number);
  return S().make_string(e != nullptr ? e->text : "");
}

HostString* svc_string_from_message_args(int32_t group, int32_t number, ...) {
  const CatalogueEntry* e = catalogue_find(group, number);
  va_list ap;
  va_start(ap, number);
  // The list is started and ended even when the message is unknown; only the formatting is
  // skipped.
  std::string text = e != nullptr ? format_va(e->text, -1, &ap, nullptr) : std::string();
  va_end(ap);
  return S().make_string(std::move(text));
}

int32_t svc_message_text_get(int32_t group, int32_t number, const char** text, int32_t* length) {
  const CatalogueEntry* e = catalogue_find(group, number);
  // Both outputs are optional. The pointer handed out is the catalogue's own text, not a copy, so
  // the caller must not free it. An unknown message sets null and 0 and returns -1.
  if (text != nullptr) *text = e != nullptr ? e->text : nullptr;
  if (length != nullptr) *length = e != nullptr ? static_cast<int32_t>(std::strlen(e->text)) : 0;
  return e != nullptr ? 0 : -1;
}

// A text into the caller's buffer of the given size, cut to fit and always
// terminated; the length written.
int32_t text_into(const std::string& text, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return 0;
  // One byte is kept for the terminator: "abcdef" into a buffer of 5 leaves "abcd" and returns 4.
  // The result is the length written, not the length needed, so a cut text is not signalled.
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// Shared by the two variadic message services below. It takes a pointer because va_list is an
// array type on some platforms and would otherwise be passed differently from one to another.
std::string message_va(int32_t group, int32_t number, va_list* ap) {
  const CatalogueEntry* e = catalogue_find(group, number);
  return e != nullptr ? format_va(e->text, -1, ap, nullptr) : std::string();
}

int32_t svc_message_format(char* buffer, int32_t size, int32_t group, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  const std::string text = message_va(group, number, &ap);
  va_end(ap);
  return text_into(text, buffer, size);
}

// Differs from svc_message_format by the leading object argument, which is ignored.
int32_t svc_message_format_alt(void* /*object*/, char* buffer, int32_t size, int32_t group,
                               int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  const std::string text = message_va(group, number, &ap);
  va_end(ap);
  return text_into(text, buffer, size);
}

int32_t svc_format_to_text(char* buffer, int32_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // A null format gives an empty text, so the buffer still receives its terminator.
  const std::string text = format != nullptr ? format_va(format, -1, &ap, nullptr) : "";
  va_end(ap);
  return text_into(text, buffer, size);
}

// The texts of a parsed list: the chunks name their last index, counted from
// 0 across the chain; each text is a length byte and its characters.
int32_t svc_text_list_count(const void* list) {
  int32_t count = 0;
  for (auto* chunk = static_cast<const ParsedNameList*>(list); chunk != nullptr;
       chunk = chunk->next) {
    // Overwritten by each chunk rather than added up, since last_index already counts across the
    // chain: chunks ending at 2 and 5 make 6 texts. A null list gives 0.
    count = chunk->last_index + 1;
  }
  return count;
}

const char* svc_text_list_item(const void* list, int32_t index, int32_t* length) {
  // Cleared first, so that an index out of range leaves length 0 beside the null result.
  if (length != nullptr) *length = 0;
  int32_t first = 0;
  for (auto* chunk = static_cast<const ParsedNameList*>(list); chunk != nullptr && index >= 0;
       chunk = chunk->next) {
    // Passes over a chunk that ends before the index and notes where the next one starts. For
    // index 4 in chunks ending at 2 and 5, first becomes 3 and the search goes on in the second
    // chunk.
    if (index > chunk->last_index) {
      first = chunk->last_index + 1;
      continue;
    }
    const uint8_t* p = chunk->names;
    // The texts vary in length, so the way to one leads over those before it: a length byte plus
    // that many characters each time.
    for (int32_t i = first; i < index; ++i) p += 1 + *p;
    if (length != nullptr) *length = *p;
    // Points into the list itself and has no terminator of its own, because the next text's length
    // byte may follow directly. Callers need the length output to know where it ends.
    return reinterpret_cast<const char*>(p + 1);
  }
  return nullptr;
}

int32_t svc_string_length(const HostString* s) {
  return s != nullptr ? static_cast<int32_t>(s->text.size()) : 0;
}

// Copies the text, without terminator, into buffer; returns the number of
// bytes copied.
int32_t svc_string_copy_out(const HostString* s, char* buffer, int32_t size) {
  if (s == nullptr || buffer == nullptr || size <= 0) {
    return 0;
  }
  // The whole buffer may be filled, unlike in text_into: "abcdef" into 5 bytes copies "abcde" and
  // returns 5.
  const size_t n = std::min(s->text.size(), static_cast<size_t>(size));
  std::memcpy(buffer, s->text.data(), n);
  return static_cast<int32_t>(n);
}

int32_t svc_text_upcase(char* buffer, int32_t length) {
  // Changes the buffer in place through the host's table, not the C locale. The index is cast to
  // unsigned char because a byte above 127 could otherwise be a negative index.
  const uint8_t* table = S().host()->case_table;
  for (int32_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<char>(table[static_cast<unsigned char>(buffer[i])]);
  }
  return 0;
}

int32_t svc_text_compare(const char* a, const char* b, int32_t length) {
  // Nothing to compare counts as equal, and a negative length never reaches the cast below. The
  // comparison is by unsigned byte value, without the collation that collate_compare is installed
  // for.
  if (length <= 0) return 0;
  return std::memcmp(a, b, static_cast<size_t>(length));
}

// --- thunks ------------------------------------------------------------------------

int32_t svc_thunk_create(void* function, void** entry, HostTaskPool* /*pool*/,
                         void* /*module_handle*/) {
  // Both pointers are required. The pool and module arguments are unused: the session makes the
  // entry, and svc_thunk_free asks the session to free it.
  if (function == nullptr || entry == nullptr) {
    return -1;
  }
  S().create_thunk(function, entry);
  return 0;
}

int32_t svc_thunk_free(void* entry) {
  // The session answers false for an entry it does not know, which is reported as an internal
  // error as well as returned.
  if (!S().free_thunk(entry)) {
    S().internal_error("wqThunkFree: not a live entry");
    return -1;
  }
  return 0;
}

// --- symbols and lines ----------------------------------------------------------------

std::string upper_name(const char* name, int32_t length) {
  // Set, clear and set-number below build their key here, so "seed" and "SEED" are one variable. A
  // negative length is taken as 0.
  return upper_case(std::string(name, static_cast<size_t>(length > 0 ? length : 0)));
}

// Hands out the session's own table, so callers share one set of variables and must not free it.
HostSymbolTable* svc_symbol_table_get(HostTaskPool* /*pool*/) { return &S().symbols(); }

int32_t svc_symbol_set_text(HostSymbolTable* table, const char* name, int32_t name_length,
                            const char* value, int32_t value_length, int32_t /*kind*/,
                            int32_t /*flags*/) {
  if (table == nullptr || name == nullptr || name_length <= 0) {
    return -1;
  }
  // Creates or replaces the variable. A null or empty value stores an empty text, so the variable
  // still exists; svc_symbol_clear is what removes it.
  table->values[upper_name(name, name_length)] =
      value != nullptr && value_length > 0 ? std::string(value, static_cast<size_t>(value_length))
                                           : std::string();
  return 0;
}

int32_t svc_symbol_clear(HostSymbolTable* table, const char* name, int32_t name_length,
                         int32_t /*kind*/, int32_t /*scope*/, int32_t /*flags*/) {
  if (table == nullptr || name == nullptr || name_length <= 0) {
    return -1;
  }
  // Clearing a variable that does not exist changes nothing and still returns 0.
  table->values.erase(upper_name(name, name_length));
  return 0;
}

// Sets line `line` (1-based) and drops every line after it; a NULL text drops
// line `line` and every line after it. Lines skipped over become empty.
int32_t svc_line_list_set(HostLineList* list, int32_t line, const char* text, int32_t length) {
  if (list == nullptr || line < 1) {
    return -1;
  }
  auto& lines = list->lines;
  const auto n = static_cast<size_t>(line);
  if (text == nullptr) {
    if (lines.size() >= n) {
      lines.resize(n - 1);
    }
    return 0;
  }
  lines.resize(n);
  lines[n - 1].assign(text, static_cast<size_t>(length > 0 ? length : 0));
  return 0;
}

// --- host handles ------------------------------------------------------------------------

int32_t close_handle(void* handle, HandleKind kind, const char* service) {
  // The kind is passed along with the handle, and a refusal is reported under the name of the
  // service that was called.
  if (!S().close_handle(handle, kind)) {
    S().internal_error(std::string(service) + ": not a live handle");
    return -1;
  }
  return 0;
}
int32_t svc_reader_close(void* reader) {
  // The data host is asked first, and its false is not yet an error: the handle may be one the
  // session keeps. Only when both refuse is an error reported.
  if (data_reader_close(reader)) return 0;
  return close_handle(reader, HandleKind::Reader, "wqReaderClose");
}
int32_t svc_util_file_close(void* file, int32_t /*disposition*/) {
  // Same order as in svc_reader_close, first the data host and then the session's handles. The
  // disposition has no effect.
  if (data_util_close(file)) return 0;
  return close_handle(file, HandleKind::UtilityFile, "wqUtilFileClose");
}
int32_t svc_handle_release(void* handle, int32_t /*flags*/) {
  return close_handle(handle, HandleKind::Generic, "wqHandleRelease");
}

// --- platform --------------------------------------------------------------------------

void svc_fp_exception_raise(int32_t kind) {
  // Follows the two ways of svc_error_raise, but the exception has its own type and carries the
  // kind, so whoever catches it can tell it from a step abort.
  abort_worker_thread(kind, 0);
  throw boundary::PlatformFpException{static_cast<uint32_t>(kind)};
}

// Group 0 slot 84: the copying of sorted rows into plot panels needs no
// preparation in this host.
int32_t svc_group0_slot84(int32_t /*code*/, const char* /*name*/, int32_t /*mode*/) { return 0; }

// The host's version: "QOR 1.1" by pointer and length, "1.1" inline. A
// stored model keeps it; the stores of 1.0 hold the root mean square error
// where later ones hold sigma^2 (the engine reads both right).
int32_t svc_version_info_get(HostVersionInfo* info) {
  // Static, because the caller keeps a pointer to it after the return. sizeof counts the
  // terminator, hence the minus 1 that makes the length 7.
  static constexpr char kVersion[] = "QOR 1.1";
  info->text = kVersion;
  info->text_length = static_cast<int32_t>(sizeof kVersion - 1);
  // Bounded by the size of the inline field, so the text is cut rather than run over and is
  // terminated either way.
  std::snprintf(info->inline_text, sizeof info->inline_text, "%s", "1.1");
  return 0;
}

// --- random numbers: macro variables set as numbers ---------------------------------

// Sets the variable to the number's shortest exact text ("12345", "0.5", "10").
int32_t svc_symbol_set_number(HostSymbolTable* table, const char* name, int32_t name_length,
                              double value, int32_t /*kind*/, int32_t /*flags*/) {
  if (table == nullptr || name == nullptr || name_length <= 0) {
    return -1;
  }
  // The number is stored as text in the same map that svc_symbol_set_text fills, so a later set of
  // either sort replaces the earlier one.
  table->values[upper_name(name, name_length)] = shortest_number_text(value);
  return 0;
}

// --- kernel interface ---------------------------------------------------------------------

int32_t kernel_option_lookup(KernelInterface* /*kernel*/, const char* key, char* buffer,
                             int32_t size, int32_t* length) {
  if (key == nullptr) {
    return -1;
  }
  // Three results are kept apart: -1 for a null key, 1 for an option that is not set, with length
  // 0, and 0 for one that was found.
  auto value = S().option(key);
  if (!value) {
    if (length != nullptr) {
      *length = 0;
    }
    return 1;
  }
  // Cut to the buffer's size, with a negative size taken as 0. The length output receives this cut
  // count, so it does not tell how much room the full value needs, and no terminator is added.
  const auto n =
      static_cast<int32_t>(std::min(value->size(), static_cast<size_t>(size > 0 ? size : 0)));
  if (buffer != nullptr && n > 0) {
    std::memcpy(buffer, value->data(), static_cast<size_t>(n));
  }
  if (length != nullptr) {
    *length = n;
  }
  return 0;
}

NamedPool* kernel_named_pool_create(KernelInterface* /*kernel*/, const NamedPoolParams* /*params*/,
                                    int32_t /*reserved*/, const char* name) {
  // The parameters are not used; a missing name becomes an empty one before it reaches the
  // session.
  return S().create_named_pool(name != nullptr ? name : "");
}

int32_t kernel_system_query(KernelInterface* /*kernel*/, int32_t code, int32_t flags, void* out) {
  // The clock is answered here with two doubles, the seconds and a 0, so out must have room for 16
  // bytes. A clock query with other flags or a null out goes on to the session like any other
  // code.
  if (code == kQueryClock && flags == kQueryClockFlags && out != nullptr) {
    const double values[2] = {S().clock_seconds(), 0.0};
    std::memcpy(out, values, sizeof values);
    return 0;
  }
  return S().kernel_query(code, flags, out);
}

// --- installation ---------------------------------------------------------------------------

template <class Sig>
void install(std::map<int, std::vector<void*>>& storage, svc::Service<Sig> s, Sig* fn) {
  // Sig ties the function to the service's declared type, so a wrong signature does not compile;
  // after the cast to void* nothing checks it any more. Installing into a slot twice keeps the
  // later function.
  auto& slots = storage[s.group];
  // Slots below the new one are filled with null: slot 84 in an empty group makes 85 entries, and
  // those not installed later stay null.
  if (slots.size() <= static_cast<size_t>(s.slot)) {
    slots.resize(static_cast<size_t>(s.slot) + 1, nullptr);
  }
  slots[static_cast<size_t>(s.slot)] = reinterpret_cast<void*>(fn);
}

}  // namespace

// The services of the posterior summaries (qorhost/posterior_services.cpp).
int32_t posterior_pool_create_sized(HostPool** out, int64_t initial_size, int32_t block_size,
                                    int32_t flags);
void posterior_mem_failed_bytes_set(int64_t bytes);

// Works in two stages: the install calls fill slot_storage_, group by group, and then the loop
// near the end publishes the finished arrays in groups_. A new service must be installed before
// that loop, because a vector that grows afterwards may move and leave groups_ with an old pointer
// and count.
void Session::install_services() {
  auto& st = slot_storage_;
  install(st, svc::PoolCreate, &svc_pool_create);
  install(st, svc::PoolDestroy, &svc_pool_destroy);
  install(st, svc::MemFailedBytesGet, &svc_mem_failed_bytes);
  install(st, svc::MemFigureGet, &svc_mem_figure);
  install(st, svc::MemAmountGet, &svc_mem_amount);
  install(st, svc::MessageIssue, &svc_message_issue);
  install(st, svc::ErrorRaise, &svc_error_raise);
  install(st, svc::StatusReport, &svc_status_report);
  install(st, svc::InternalError, &svc_internal_error);
  install(st, svc::StringFromText, &svc_string_from_text);
  install(st, svc::StringFormat, &svc_string_format);
  install(st, svc::StringFromMessage, &svc_string_from_message);
  install(st, svc::StringFromMessageArgs, &svc_string_from_message_args);
  install(st, svc::MessageTextGet, &svc_message_text_get);
  install(st, svc::MessageFormat, &svc_message_format);
  install(st, svc::MessageFormatAlt, &svc_message_format_alt);
  install(st, svc::StatementMark, &svc_statement_mark);
  install(st, svc::TextListCount, &svc_text_list_count);
  install(st, svc::TextListItem, &svc_text_list_item);
  install(st, svc::FormatToText, &svc_format_to_text);
  install(st, svc::KernelValueGetByNumber, &svc_kernel_value_get_by_number);
  install(st, svc::StringLength, &svc_string_length);
  install(st, svc::StringCopyOut, &svc_string_copy_out);
  install(st, svc::TextUpcase, &svc_text_upcase);
  install(st, svc::TextCompare, &svc_text_compare);
  install(st, svc::ThunkCreate, &svc_thunk_create);
  install(st, svc::ThunkFree, &svc_thunk_free);
  install(st, svc::SymbolTableGet, &svc_symbol_table_get);
  install(st, svc::SymbolSetText, &svc_symbol_set_text);
  install(st, svc::SymbolClear, &svc_symbol_clear);
  install(st, svc::LineListSet, &svc_line_list_set);
  install(st, svc::ReaderClose, &svc_reader_close);
  install(st, svc::UtilFileClose, &svc_util_file_close);
  install(st, svc::HandleRelease, &svc_handle_release);
  install(st, svc::FpExceptionRaise, &svc_fp_exception_raise);
  install(st, svc::VersionInfoGet, &svc_version_info_get);
  install(st, svc::SymbolSetNumber, &svc_symbol_set_number);
  // Kernel support: locale.
  install(st, svc::CollateCompare, &collate_compare);
  // Sweeps and threads.
  install(st, svc::SweepPacked, &svc_sweep_packed);
  install(st, svc::Group0Slot211, &svc_group0_slot211);
  install(st, svc::Group0Slot84, &svc_group0_slot84);
  install(st, svc::TimerRead, &svc_timer_read);
  install(st, svc::WaitListInit, &svc_wait_list_init);
  install(st, svc::EventsWait, &svc_events_wait);
  install(st, svc::OptionValueNumeric, &svc_option_value_numeric);
  install(st, svc::SymbolGetNumber, &svc_symbol_get_number);
  install(st, svc::TextFormat, &svc_text_format);
  // Output.
  install(st, svc::NumberFormat, &svc_number_format);
  install(st, svc::LogPrintf, &svc_log_printf);
  install(st, svc::OutputSelect, &svc_output_select);
  install(st, svc::TextPut, &svc_text_put);
  install(st, svc::TextPutRepeat, &svc_text_put_repeat);
  install(st, svc::IntPut, &svc_int_put);
  install(st, svc::LineEnd, &svc_line_end);
  // The two task variants share the function installed for LogPrintf, so a change to
  // svc_log_printf affects three services.
  install(st, svc::TaskPrintf, &svc_log_printf);
  install(st, svc::TaskPrintfAlt, &svc_log_printf);
  install(st, svc::OutputRefresh, &svc_output_refresh);
  install(st, svc::TextPrintfTo, &svc_text_printf_to);
  install(st, svc::LineEndAlt, &svc_line_end_alt);
  install(st, svc::LinePrintf, &svc_line_printf);
  install(st, svc::TextPrintf, &svc_text_printf);
  install(st, svc::TextToHex, &svc_text_to_hex);
  install(st, svc::PrintFileInfo, &svc_print_file_info);
  install(st, svc::LogFileInfo, &svc_log_file_info);
  // The scoring-code writer's record sort and naming bridge.
  install(st, svc::RecordsSort, &scoring_records_sort);
  // These two work as a pair: the entry lookup accepts only the handle that the load gives out.
  install(st, svc::ModuleLoad, &scoring_module_load);
  install(st, svc::ModuleEntryGet, &scoring_module_entry_get);
  // Destinations of scoring code: routes, filerefs, options, names, formats.
  install(st, svc::OutputRouteGet, &svc_route_get);
  install(st, svc::OutputRouteSet, &svc_route_set);
  install(st, svc::OptionLookup, &svc_option_lookup);
  install(st, svc::OptionValueSet, &svc_option_value_set);
  install(st, svc::NameValidate, &svc_name_validate);
  install(st, svc::FilerefCheck, &svc_fileref_check);
  install(st, svc::FilerefAssign, &svc_fileref_assign);
  install(st, svc::FilerefClear, &svc_fileref_clear);
  install(st, svc::FilePathBuild, &svc_file_path_build);
  install(st, svc::FormatSpecParse, &svc_format_spec_parse);
  install(st, svc::FormatLimitsLookup, &svc_format_limits_lookup);
  install(st, svc::PoolCreateSized, &posterior_pool_create_sized);
  install(st, svc::MemFailedBytesSet, &posterior_mem_failed_bytes_set);
  // Data sets, readers, BY groups, utility files and formats (groups 50 to 57).
  install_data_services(st);
  // The model-building routines' services (qorhost/build_services.cpp).
  install_build_services(*this, st);
  // Item stores (group 8).
  install_item_store_services(st);

  // groups_ borrows the arrays, and slot_storage_ must outlive its use and stay unchanged. The
  // count goes along because the arrays are only as long as the highest slot installed.
  for (auto& [group, slots] : st) {
    groups_.groups[group] = slots.data();
    groups_.slot_counts[group] = static_cast<int32_t>(slots.size());
  }

  // The kernel interface has named members instead of numbered slots, so its functions are set
  // directly, without slot_storage_.
  kernel_.option_lookup = &kernel_option_lookup;
  kernel_.named_pool_create = &kernel_named_pool_create;
  kernel_.system_query = &kernel_system_query;
  // Kernel support: the national-language service.
  kernel_.nls = &nls_.service;
}

}  // namespace qor
