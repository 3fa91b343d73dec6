// The item-store services of group 8: each reaches the session's item-store
// host. A store root LIBRARY.MEMBER is the file <library dir>/<member>.qis,
// both names checked (letters, digits and _, library at most 8 characters,
// member at most 32), so that no name leaves its library's directory, and no
// symbolic link is followed out of it.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/services.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/host_objects.h"
#include "qorhost/listing_options.h"
#include "qorhost/session.h"
#include "qorhost/store/item_store_host.h"

namespace qor {

// Splits the name at its first dot; without one the library is WORK. The library is upper-cased
// and the member lower-cased, so "mylib.Model" gives library MYLIB and file <dir>/model.qis. On
// failure it returns early with problem set and file still empty, and that empty file is what
// resolve_store_path tests.
ItemStoreFile item_store_file(Session& s, std::string_view name) {
  const std::string text(name);
  const size_t dot = text.find('.');
  ItemStoreFile f;
  f.library = dot == std::string::npos ? "WORK" : upper_case(text.substr(0, dot));
  // Only the first dot divides: "A.B.C" leaves the member "B.C", which the name check refuses
  // because of its dot.
  const std::string member = dot == std::string::npos ? text : text.substr(dot + 1);
  if (!valid_name(f.library, kLibraryNameMax)) {
    f.problem = "the library must be letters, digits and _, at most 8";
    return f;
  }
  if (!valid_name(member, kMemberNameMax)) {
    f.problem = "the member must be letters, digits and _, at most 32";
    return f;
  }
  auto dir = data_host(s).directory(f.library);
  if (!dir) {
    f.problem = "the library " + f.library + " is not assigned";
    return f;
  }
  f.directory = *dir;
  f.member_file = member;
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(f.member_file.begin(), f.member_file.end(), f.member_file.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  f.member_file += ".qis";
  f.file = f.directory + "/" + f.member_file;
  return f;
}

namespace {

// Called back by the item-store host to turn a name into a path. It returns 0 with *path filled,
// or a status once the reason has been issued as a message. A bad name leaves *path untouched; a
// failure in file_in_library leaves it empty.
int32_t resolve_store_path(std::string_view name, std::string* path) {
  Session& s = Session::current();
  const std::string text(name);
  const ItemStoreFile f = item_store_file(s, name);
  if (f.file.empty()) {
    s.issue_message(kGroupHostStore, kMsgStoreBadName, text.c_str(), f.problem.c_str());
    s.status_explained();
    return kStoreStatusBadName;
  }
  std::string problem;
  *path = store::file_in_library(f.directory, f.member_file, &problem);
  if (path->empty()) {
    s.issue_message(kGroupHostStore, kMsgStoreFailed, text.c_str(), f.file.c_str(),
                    problem.c_str());
    return kStoreStatusFileFailed;
  }
  return 0;
}

// Without an active session the message is dropped, as there is nowhere to issue it.
void store_message(int32_t number, const std::string& a, const std::string& b,
                   const std::string& c) {
  if (!Session::active()) return;
  Session::current().issue_message(kGroupHostStore, number, a.c_str(), b.c_str(), c.c_str());
  Session::current().status_explained();
}

// Looked up afresh on each call, so a service works on the host of whichever session is current.
store::ItemStoreHost& H() { return item_store_host(Session::current()); }

int32_t svc_item_store_open(void* parent, void** handle, const char* name, int32_t name_length,
                            int32_t* instance, int32_t kind, int32_t access, StoreOpenInfo* info) {
  return H().open(parent, handle, name, name_length, instance, kind, access, info);
}

// The variable arguments go to the host as a va_list by address, to be taken as the signature
// describes; the list is valid only until va_end.
int32_t svc_item_store_write(void* item, const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  const int32_t status = H().write(item, signature, &args);
  va_end(args);
  return status;
}

int32_t svc_item_store_read(void* item, const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  const int32_t status = H().read(item, signature, &args);
  va_end(args);
  return status;
}

int32_t svc_item_store_close(void* item, int32_t disposition) {
  return H().close(item, disposition);
}

// Writes exactly 8 bytes, "WORK" and four blanks, with no terminating null, so the caller's buffer
// must hold at least 8.
int32_t svc_default_library_get(char* library) {
  if (library == nullptr) return -1;
  std::memset(library, ' ', 8);
  std::memcpy(library, "WORK", 4);
  return 0;
}

int32_t svc_line_list_count(HostTaskPool* pool, int32_t* count, char* /*scratch*/,
                            int32_t /*which*/, int32_t /*flags*/) {
  if (pool == nullptr || pool->title_lines == nullptr || count == nullptr) return -1;
  *count = static_cast<int32_t>(pool->title_lines->lines.size());
  return 0;
}

// Lines count from 1, and one past the end gives length 0 with status 0. With a null text the call
// reports the line's length; with a buffer it copies at most *length bytes, adds no terminator and
// leaves *length as it was. For the line "TITLE" the first form sets 5, and the second with
// *length 3 copies "TIT".
int32_t svc_line_list_get(HostLineList* list, int32_t line, char* text, int32_t* length) {
  if (list == nullptr || length == nullptr || line < 1) return -1;
  if (static_cast<size_t>(line) > list->lines.size()) {
    *length = 0;
    return 0;
  }
  const std::string& l = list->lines[static_cast<size_t>(line) - 1];
  if (text != nullptr) {
    // The caller's buffer holds the length it asked for.
    std::memcpy(text, l.data(), std::min(l.size(), static_cast<size_t>(std::max(*length, 0))));
  } else {
    *length = static_cast<int32_t>(l.size());
  }
  return 0;
}

// Options by number: 4246 is the line width (LINESIZE, 100 when not set).
int32_t svc_option_int_by_number(int32_t number) {
  if (number != 4246) return 0;
  return listing_option(Session::current(), kLineSizeOption);
}

// Sig is deduced from both the service and the function, so a function whose type differs from the
// service's declaration does not compile. Missing slots are filled with null: slot 5 in an empty
// group makes six entries, 0 to 4 null.
template <class Sig>
void install(std::map<int, std::vector<void*>>& storage, svc::Service<Sig> s, Sig* fn) {
  auto& slots = storage[s.group];
  if (slots.size() <= static_cast<size_t>(s.slot)) {
    slots.resize(static_cast<size_t>(s.slot) + 1, nullptr);
  }
  // The type is erased here, so a caller must cast the pointer back to the same signature.
  slots[static_cast<size_t>(s.slot)] = reinterpret_cast<void*>(fn);
}

}  // namespace

// Creates the host on first use and keeps it in the session's store_state(). The cast relies on
// nothing else ever being put in that slot.
store::ItemStoreHost& item_store_host(Session& session) {
  auto& slot = session.store_state();
  if (!slot) {
    slot = std::make_shared<store::ItemStoreHost>(&resolve_store_path, &store_message);
  }
  return *static_cast<store::ItemStoreHost*>(slot.get());
}

// Creates the host if need be, unlike the step functions below, which leave a session without one
// alone.
void item_stores_begin_step(Session& session) {
  item_store_host(session).begin_step_transactions();
}

// A session that has no host has nothing to keep or drop, which counts as success.
bool item_stores_finish_step(Session& session, bool keep) {
  return !session.store_state() || item_store_host(session).end_step(keep);
}

bool item_stores_commit_now(Session& session) {
  return !session.store_state() || item_store_host(session).commit_now();
}

bool item_stores_committed_early(Session& session) {
  return session.store_state() && item_store_host(session).committed_early();
}

bool item_stores_in_step(Session& session) {
  return session.store_state() && item_store_host(session).in_step_transactions();
}

// Discards what the host holds, but the host object stays in the session for later steps.
void item_stores_end_step(Session& session) {
  if (session.store_state()) item_store_host(session).discard_all();
}

void install_item_store_services(std::map<int, std::vector<void*>>& storage) {
  install(storage, svc::ItemStoreOpen, &svc_item_store_open);
  install(storage, svc::ItemStoreWrite, &svc_item_store_write);
  install(storage, svc::ItemStoreRead, &svc_item_store_read);
  install(storage, svc::ItemStoreClose, &svc_item_store_close);
  install(storage, svc::DefaultLibraryGet, &svc_default_library_get);
  install(storage, svc::LineListCount, &svc_line_list_count);
  install(storage, svc::LineListGet, &svc_line_list_get);
  install(storage, svc::OptionIntByNumber, &svc_option_int_by_number);
}

}  // namespace qor
