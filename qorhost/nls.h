// The host's national-language service: case mapping and character classes
// of 16-bit characters by the platform's UTF-8 locale, the national-language
// extension wqnlsudb that answers the class tests once loaded, and the
// transcoder factory.
#pragma once

#include <mutex>

#include "host/nls.h"

namespace qor {

struct NlsHost {
  NlsService service;  // first: the service's entries find the host from it
  std::mutex lock;     // guards the loading of the extension
  int extension_loads = 0;

  NlsHost();
  NlsHost(const NlsHost&) = delete;
  NlsHost& operator=(const NlsHost&) = delete;
};

}  // namespace qor
