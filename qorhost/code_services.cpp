// The destinations of scoring code on the host side: filerefs, the files of
// bare names and catalog entries, the output route, and the option, name and
// format services the CODE statement calls.
#include "qorhost/code_services.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/services.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"

namespace qor {

namespace {

// Length of a fileref field in characters. The field is blank-padded and need not end in a NUL, so
// code that reads or fills one works with exactly this many bytes.
constexpr size_t kFilerefSize = 8;
// Reported by svc_route_get when no route is active. It lies outside the four real modes, and
// svc_route_set refuses it.
constexpr int32_t kNoRoute = -99;
// The modes 0 to 3 carry two choices: 0 and 1 name a fileref, 2 and 3 a catalog entry, and the odd
// one of each pair starts afresh while the even one appends.
constexpr int32_t kRouteNewFile = 1;
constexpr int32_t kRouteAppendFile = 0;
constexpr int32_t kRouteNewEntry = 3;
constexpr int32_t kRouteAppendEntry = 2;

std::string lower_case(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for a negative char other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes exactly length bytes, even past a NUL, so the caller must have that many readable. Only
// the end is trimmed; leading blanks stay.
std::string trimmed(const char* text, size_t length) {
  std::string s(text, length);
  // The explicit count of 2 makes the NUL part of the set. Without it the set would end at the NUL
  // and only blanks would be stripped.
  const size_t end = s.find_last_not_of(" \0", std::string::npos, 2);
  // When nothing but blanks and NULs is found, everything is erased and the result is empty.
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

// An 8-character blank-padded fileref field as a name: empty when blank.
std::string fileref_name(const char* field) {
  // Reads all 8 bytes of the field, so a shorter C string is not enough here. A null field counts
  // as blank, and upper case matches the keys under which filerefs are stored.
  return field == nullptr ? std::string() : upper_case(trimmed(field, kFilerefSize));
}

// The route of the output to a file: the file is written whole (through a
// temporary) and waits for the end of the step, which puts it in place when
// the step ended without an error.
struct Route {
  // Guards all the other members. It is not recursive, so nothing called while it is held may come
  // back into the route functions.
  std::mutex lock;
  bool active = false;
  std::string name;
  bool entry = false;
  std::unique_ptr<WholeFile> file;
};
Route& route() {
  // Built on first use, which C++ makes thread-safe, and then shared by the whole process.
  static Route r;
  return r;
}

// Ends the route and passes its file on to the session. The caller must hold the lock. Closing a
// route that is not active does no harm, so svc_route_set can call this more than once.
void route_close(Route& r) {
  if (r.file != nullptr) {
    // Copied first, because the file object is given away below and its target is still needed for
    // the texts.
    const std::string target = r.file->target();
    if (r.file->finish()) {
      Session::current().hold_file(std::move(r.file),
                                   (r.entry ? "The catalog entry " + r.name : "The file " + target),
                                   r.name);
    } else {
      Session::current().issue_message(kGroupHost, kMsgFileNotWritten, target.c_str());
      // The session is told of the target that could not be finished, so the failure is known
      // beyond this message.
      Session::current().hold_unfinished(target);
    }
    r.file.reset();
  }
  r.active = false;
  r.name.clear();
}

}  // namespace

// Returns 1 with the name and mode of the active route, or 0 with mode -99 and the name untouched.
int32_t svc_route_get(HostTaskPool* /*pool*/, char* name, int32_t size, int32_t* mode) {
  Route& r = route();
  std::lock_guard<std::mutex> hold(r.lock);
  if (mode != nullptr) *mode = kNoRoute;
  if (!r.active) return 0;
  // The append form is reported even for a route opened as new, so a caller that sets this mode
  // again goes on with the output and does not replace it.
  if (mode != nullptr) *mode = r.entry ? kRouteAppendEntry : kRouteAppendFile;
  if (name != nullptr && size > 0) {
    // Keeps one byte for the NUL and cuts a longer name without notice: with size 5, MYFILE comes
    // back as MYFI.
    const size_t n = std::min(r.name.size(), static_cast<size_t>(size - 1));
    std::memcpy(name, r.name.data(), n);
    name[n] = '\0';
  }
  return 1;
}

// Switches the output to a file or catalog entry; returns 0, or -1 on failure. A bad mode or entry
// name is refused before the current route is touched, so that route goes on. In the fileref
// branch the old route is closed first, so a failure there leaves no route.
int32_t svc_route_set(HostTaskPool* /*pool*/, const char* name, int32_t /*kind*/, int32_t mode,
                      const char* /*description*/) {
  Session& s = Session::current();
  Route& r = route();
  std::lock_guard<std::mutex> hold(r.lock);
  const bool entry = mode == kRouteNewEntry || mode == kRouteAppendEntry;
  if (!entry && mode != kRouteNewFile && mode != kRouteAppendFile) return -1;
  std::string key;
  std::string path;
  if (entry) {
    if (name == nullptr) return -1;
    key = upper_case(name);
    std::vector<std::string> parts;
    std::string part;
    // The added point closes the last part, so A.B.C.D gives four parts. Two points in a row give
    // an empty part, which is left for catalog_entry_path to judge.
    for (const char c : key + ".") {
      if (c == '.') {
        parts.push_back(part);
        part.clear();
      } else {
        part.push_back(c);
      }
    }
    std::string problem;
    path = catalog_entry_path(data_host(s), parts, &problem);
    if (path.empty()) {
      s.log_line(Severity::Error, "The catalog entry " + key + " cannot be written: " + problem);
      s.status_explained();
      return -1;
    }
  } else {
    key = fileref_name(name);
    route_close(r);
    // A null or blank fileref is the way to switch the route off, and counts as success.
    if (key.empty()) return 0;
    path = fileref_path(s, key);
    if (path.empty()) {
      s.log_line(Severity::Error, "The fileref " + key + " is not assigned.");
      s.status_explained();
      return -1;
    }
  }
  // Must come before take_held_file: closing gives the current file to the session, and only then
  // can an append to the same path get it back. For a fileref the route is closed already and this
  // does nothing.
  route_close(r);
  const bool fresh = mode == kRouteNewFile || mode == kRouteNewEntry;
  // Appending goes on with the file the step wrote before, or with what the
  // target holds; a new file replaces what the step wrote before.
  std::unique_ptr<WholeFile> file = s.take_held_file(path);
  bool opened = false;
  // Only an append goes on with the held file. For a new file, the assignment below destroys the
  // held one and its output with it.
  if (file != nullptr && !fresh) {
    opened = file->reopen();
  } else {
    file = std::make_unique<WholeFile>();
    opened = file->start(path, !fresh);
  }
  if (!opened) {
    s.log_line(Severity::Error, "The file " + path + " cannot be written: " +
                                    std::string(std::strerror(errno)) + ".");
    s.status_explained();
    return -1;
  }
  // The route becomes active only here, after the open succeeded, so the failure returns above
  // leave it inactive.
  r.file = std::move(file);
  r.active = true;
  r.entry = entry;
  r.name = key;
  return 0;
}

// Copies the option in upper case into a blank-padded field without a NUL and returns the length
// used: "yes" in a field of 8 gives YES, five blanks and 3. A longer value is cut to size. An
// option that is not set gives -1.
int32_t svc_option_lookup(const char* name, char* buffer, int32_t size) {
  if (name == nullptr || buffer == nullptr || size < 0) return -1;
  const auto v = Session::current().option_value(name);
  if (!v) return -1;
  const std::string t = upper_case(option_text(*v));
  const size_t n = std::min(t.size(), static_cast<size_t>(size));
  std::memset(buffer, ' ', static_cast<size_t>(size));
  std::memcpy(buffer, t.data(), n);
  return static_cast<int32_t>(n);
}

int32_t svc_option_value_set(const char* name, int32_t name_length, int32_t /*flags*/,
                             const char* value, int32_t value_length) {
  // Both texts are counted and need no NUL. An empty value is accepted, an empty name is not.
  if (name == nullptr || name_length <= 0 || value == nullptr || value_length < 0) return -1;
  Session::current().set_option(std::string(name, static_cast<size_t>(name_length)),
                                std::string(value, static_cast<size_t>(value_length)));
  return 0;
}

namespace {
bool name_start(unsigned char c) { return std::isalpha(c) != 0 || c == '_'; }
}  // namespace

// Returns 1 for a usable name and 0 otherwise. Trailing blanks are ignored, so "X1 " passes as X1,
// while 1X fails unless VALIDVARNAME begins with ANY.
int32_t svc_name_validate(void* /*context*/, const char* name, int32_t length, int32_t limit) {
  if (name == nullptr || length <= 0) return 0;
  const std::string n = trimmed(name, static_cast<size_t>(length));
  // The limit can tighten the 32-character maximum but not raise it; zero or a negative limit
  // refuses every name.
  if (n.empty() || static_cast<int64_t>(n.size()) > std::min<int64_t>(limit, 32)) return 0;
  const auto v = Session::current().option_value("VALIDVARNAME");
  // rfind from position 0 tests only the beginning of the text. With ANY, the character rules
  // below are skipped, but the length rule above has already been applied.
  if (v && upper_case(option_text(*v)).rfind("ANY", 0) == 0) return 1;
  if (!name_start(static_cast<unsigned char>(n[0]))) return 0;
  for (const char c : n) {
    if (!name_start(static_cast<unsigned char>(c)) &&
        std::isdigit(static_cast<unsigned char>(c)) == 0)
      return 0;
  }
  return 1;
}

// Here 0 means assigned and 1 means not, the reverse of svc_name_validate. A fileref with an empty
// path counts as not assigned.
int32_t svc_fileref_check(const char* fileref) {
  const std::string n = fileref_name(fileref);
  return !n.empty() && !fileref_path(Session::current(), n).empty() ? 0 : 1;
}

// The fileref field is input and output: when it is blank, a free name is made up and written back
// for the caller to use. A name that is already assigned gets the new path.
int32_t svc_fileref_assign(char* fileref, HostTaskPool* /*pool*/, const char* /*device*/,
                           const char* path, int32_t path_length, int32_t /*flags*/) {
  if (fileref == nullptr || path == nullptr || path_length <= 0) return -1;
  Session& s = Session::current();
  std::string name = fileref_name(fileref);
  if (name.empty()) {
    // A name of the host's own, which no user name can be (it starts with #).
    for (int k = 1; name.empty() || s.filerefs().count(name) != 0; ++k) {
      char text[16];
      std::snprintf(text, sizeof text, "#LN%05d", k);
      name = text;
    }
    std::memset(fileref, ' ', kFilerefSize);
    std::memcpy(fileref, name.data(), name.size());
  }
  s.filerefs()[name] = std::string(path, static_cast<size_t>(path_length));
  return 0;
}

int32_t svc_fileref_clear(const char* fileref) {
  // Clearing a name that is not assigned changes nothing and still reports success.
  Session::current().filerefs().erase(fileref_name(fileref));
  return 0;
}

// Builds the path of a bare name in the work directory. The length is output only and leaves out
// the NUL; the buffer must hold kHostPathSize bytes. A non-null extension is read as an 8-byte
// field.
int32_t svc_file_path_build(char* buffer, int32_t* length, const char* name, int32_t name_length,
                            const char* extension, int32_t /*a*/, int32_t /*b*/) {
  if (buffer == nullptr || length == nullptr || name == nullptr || name_length <= 0) return -1;
  const std::string ext = extension != nullptr ? lower_case(trimmed(extension, 8)) : "";
  const std::string path = bare_name_path(data_host(Session::current()),
                                          trimmed(name, static_cast<size_t>(name_length)), ext);
  // An empty path means the name was refused. The test uses >= because the NUL needs a byte too.
  if (path.empty() || path.size() >= static_cast<size_t>(svc::kHostPathSize)) return -1;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  *length = static_cast<int32_t>(path.size());
  return 0;
}

// [$]NAME, then the width, then "." and the decimals.
int32_t svc_format_spec_parse(const char* spec, char* name, int32_t* width, int32_t* decimals) {
  // DATETIME16. gives the name DATETIME, width 16 and decimals -1; 8.2 gives an empty name, 8 and
  // 2. On failure width and decimals may already have been changed, but the name has not.
  if (spec == nullptr || name == nullptr || width == nullptr || decimals == nullptr) return -1;
  std::string t = spec;
  const size_t first = t.find_first_not_of(' ');
  const size_t last = t.find_last_not_of(' ');
  t = first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
  size_t i = 0;
  std::string n;
  if (i < t.size() && t[i] == '$') n.push_back(t[i++]);
  while (i < t.size() && name_start(static_cast<unsigned char>(t[i]))) n.push_back(t[i++]);
  const auto number = [&](int32_t* out) {
    *out = -1;
    size_t start = i;
    int64_t v = 0;
    // Stopping once v reaches 100000 keeps it far from overflow. In 1234567 the digits stop at
    // 123456, and the 7 left over makes the whole text fail the final test.
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) != 0 && v < 100000) {
      v = 10 * v + (t[i++] - '0');
    }
    // Without a digit the value stays -1, which tells a missing number from a given 0.
    if (i > start) *out = static_cast<int32_t>(v);
  };
  number(width);
  *decimals = -1;
  const bool point = i < t.size() && t[i] == '.';
  if (point) {
    ++i;
    number(decimals);
  }
  // Refuses leftover characters, names over 32 characters with the $ counted, and a text with
  // neither name nor width, such as a lone point.
  if (i != t.size() || n.size() > 32 || (n.empty() && *width < 0)) return -1;
  // The name buffer must hold 33 bytes; clearing them all provides the NUL.
  std::memset(name, 0, 33);
  std::memcpy(name, n.data(), n.size());
  return 0;
}

namespace {

// The number formats: name, number (as wqFormatLookup numbers them), limits.
struct NumberFormat {
  const char* name;
  int32_t number;
  svc::FormatLimits limits;
};
constexpr NumberFormat kNumberFormats[] = {
    {"BEST", 1, {1, 32, 12, 0, 0, 0}},
    {"$", 2, {1, 32767, 8, 0, 0, 0}},
    {"F", 3, {1, 32, 12, 0, 31, 0}},
    {"DATETIME", 4, {7, 40, 16, 0, 0, 0}},
};

}  // namespace

// Finds the limits of a format by its exact name, without regard to case. The code returned is 100
// times the table number, so F gives 300. An unknown name returns -1 and leaves both outputs as
// they were.
int32_t svc_format_limits_lookup(HostTaskPool* /*pool*/, const char* name, int32_t length,
                                 int32_t /*code*/, svc::FormatLimits* info, int32_t* number_code) {
  if (info == nullptr || number_code == nullptr || length < 0 || (name == nullptr && length > 0))
    return -1;
  std::string n = upper_case(trimmed(name != nullptr ? name : "", static_cast<size_t>(length)));
  if (n.empty()) n = "F";  // w.d
  for (const NumberFormat& f : kNumberFormats) {
    if (n == f.name) {
      *info = f.limits;
      *number_code = 100 * f.number;
      return 0;
    }
  }
  return -1;
}

std::string fileref_path(Session& session, const std::string& name) {
  // The keys are stored in upper case, so any spelling of the name finds its entry.
  const auto it = session.filerefs().find(upper_case(name));
  return it != session.filerefs().end() ? it->second : std::string();
}

// Returns an empty text on success and otherwise the reason, worded to be put into a message. An
// existing assignment is replaced.
std::string assign_fileref(Session& session, const std::string& name, const std::string& path) {
  if (!valid_name(name, kFilerefSize)) {
    return "a fileref is a name of at most 8 letters, digits and _, not '" + name + "'";
  }
  if (path.empty()) return "the fileref " + upper_case(name) + " needs a path";
  session.filerefs()[upper_case(name)] = path;
  return std::string();
}

std::string bare_name_path(DataHost& host, const std::string& name, const std::string& extension) {
  if (!valid_name(name, kMemberNameMax)) return std::string();
  // The name is put in lower case, but the extension is used as given; svc_file_path_build has
  // lowered it before. An empty extension adds no point.
  return host.work_dir() + "/" + lower_case(name) + (extension.empty() ? "" : "." + extension);
}

// Maps LIB.CAT.ENTRY.TYPE to cat.entry.type.txt in the directory of LIB. An empty result means
// failure, and only then is problem written; it must not be null.
std::string catalog_entry_path(DataHost& host, const std::vector<std::string>& parts,
                               std::string* problem) {
  if (parts.size() != 4) {
    *problem = "it is not LIBRARY.CATALOG.ENTRY.TYPE.";
    return std::string();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // The first part is held to the limit for library names, the other three to the one for member
    // names.
    if (!valid_name(parts[i], i == 0 ? kLibraryNameMax : kMemberNameMax)) {
      *problem = "it is not LIBRARY.CATALOG.ENTRY.TYPE of names.";
      return std::string();
    }
  }
  const auto dir = host.directory(upper_case(parts[0]));
  if (!dir) {
    *problem = "the library " + upper_case(parts[0]) + " is not assigned.";
    return std::string();
  }
  return *dir + "/" + lower_case(parts[1] + "." + parts[2] + "." + parts[3]) + ".txt";
}

// Returns false when no route is active, so the caller knows the line has not been taken. True
// means only that it was taken by the route, not that it reached the file.
bool route_line(const std::string& text) {
  Route& r = route();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.active) return false;
  // A write that fails shows when the file is finished.
  if (r.file != nullptr) r.file->append(text + "\n");
  return true;
}

void route_end() {
  Route& r = route();
  std::lock_guard<std::mutex> hold(r.lock);
  // Without an active route this does nothing. Otherwise the file goes to the session, as on a
  // change of route.
  route_close(r);
}

}  // namespace qor
