/*
 * Answers case mapping, class tests and transcoder requests through function pointers that the
 * NlsHost constructor installs in its service. Case mapping asks the C.UTF-8 locale directly,
 * while class tests go through a database pointer that stays null until nls_extension_load
 * publishes it; until then they answer 0. Only the loader takes the host's lock, and the pointer
 * reaches the lock-free class test by atomic release and acquire.
 */
#include "qorhost/nls.h"

#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cstring>

#include "qorhost/transcoders.h"

namespace qor {

namespace {

// The platform's locale with UTF-8 character classes and case mappings;
// (locale_t) 0 when the platform has none, and then every character keeps its
// case and has no class.
locale_t utf8_locale() {
  // A function-local static is initialised once even when threads race here; the locale is then
  // shared by every caller and must not be freed.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

NlsHost* host_of(NlsService* service) { return reinterpret_cast<NlsHost*>(service); }

uint16_t nls_to_upper(NlsService* /*service*/, uint16_t c, int32_t /*flags*/) {
  const locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(0) ? static_cast<uint16_t>(towupper_l(c, loc)) : c;
}

uint16_t nls_to_lower(NlsService* /*service*/, uint16_t c, int32_t /*flags*/) {
  const locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(0) ? static_cast<uint16_t>(towlower_l(c, loc)) : c;
}

// The national-language extension: the character database behind the class
// tests.
struct NlsClassDatabase {
  int32_t (*char_class)(uint32_t c, uint32_t mask);
};

int32_t database_class(uint32_t c, uint32_t mask) {
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(0)) {
    return 0;
  }
  const auto w = static_cast<wint_t>(c);
  // One matching class is enough when the mask has several bits: with kWcUpper and kWcDigit both
  // set, '7' gives 1 through the digit test. Mask bits not tested here add nothing.
  const bool has = ((mask & kWcUpper) != 0 && iswupper_l(w, loc)) ||
                   ((mask & kWcLower) != 0 && iswlower_l(w, loc)) ||
                   ((mask & kWcDigit) != 0 && iswdigit_l(w, loc)) ||
                   ((mask & kWcSpace) != 0 && iswspace_l(w, loc)) ||
                   ((mask & kWcPunct) != 0 && iswpunct_l(w, loc)) ||
                   ((mask & kWcHex) != 0 && iswxdigit_l(w, loc)) ||
                   ((mask & kWcLetter) != 0 && iswalpha_l(w, loc)) ||
                   ((mask & kWcPrint) != 0 && iswprint_l(w, loc)) ||
                   ((mask & kWcGraph) != 0 && iswgraph_l(w, loc));
  return has ? 1 : 0;
}

const NlsClassDatabase kClassDatabase = {&database_class};

int32_t nls_char_class(NlsService* service, uint32_t c, uint32_t mask) {
  const auto* db = static_cast<const NlsClassDatabase*>(
      std::atomic_ref<void*>(service->extension).load(std::memory_order_acquire));
  return db != nullptr ? db->char_class(c, mask) : 0;
}

void* nls_extension_load(NlsService* service, const char* name) {
  if (name == nullptr || std::strcmp(name, kNlsExtensionName) != 0) {
    return nullptr;
  }
  NlsHost* host = host_of(service);
  // The lock joins the null test, the count and the store, so two threads loading at once raise
  // extension_loads only once. Later calls return the pointer already set.
  std::lock_guard<std::mutex> guard(host->lock);
  std::atomic_ref<void*> extension(service->extension);
  if (extension.load() == nullptr) {
    ++host->extension_loads;
    extension.store(const_cast<NlsClassDatabase*>(&kClassDatabase), std::memory_order_release);
  }
  return extension.load();
}

HostTranscoder* nls_output_transcoder(NlsService* /*factory*/, int64_t encoding, int32_t, int32_t) {
  return transcoder_create(encoding, false);
}

HostTranscoder* nls_input_transcoder(NlsService* /*factory*/, int64_t encoding, int32_t, int32_t) {
  return transcoder_create(encoding, true);
}

}  // namespace

NlsHost::NlsHost() {
  service.to_upper = &nls_to_upper;
  service.to_lower = &nls_to_lower;
  service.char_class = &nls_char_class;
  service.extension_load = &nls_extension_load;
  service.extension = nullptr;
  service.output_transcoder_create = &nls_output_transcoder;
  service.input_transcoder_create = &nls_input_transcoder;
}

}  // namespace qor
