// Host services that the posterior summaries use: a pool made with an initial
// size under the current task's pool, log lines and the failed-allocation
// figure.
#include <cstdarg>
#include <string>

#include "host/services.h"
#include "qorhost/format.h"
#include "qorhost/session.h"

namespace qor {

// The three services, installed by Session::install_services.
int32_t posterior_pool_create_sized(HostPool** out, int64_t initial_size, int32_t block_size,
                                    int32_t flags) {
  Session& s = Session::current();
  *out = nullptr;
  if (initial_size < 0) {
    return -1;
  }
  Pool* p = s.pools().create("sized pool", block_size, flags, s.task_pool());
  if (p == nullptr) {
    return -1;
  }
  *out = &p->header;
  return 0;
}

namespace {

void log_line_va(const char* format, va_list* ap) {
  std::string f = format != nullptr ? format : "";
  // "%1z" is the host's line prefix, which this host leaves empty.
  if (f.compare(0, 3, "%1z") == 0) {
    f.erase(0, 3);
    if (!f.empty() && f[0] == ' ') {
      f.erase(0, 1);
    }
  }
  std::string text = format_va(f.c_str(), -1, ap, nullptr);
  Session::current().log().add_line(std::move(text));
}

}  // namespace

void posterior_log_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log_line_va(format, &ap);
  va_end(ap);
}
void posterior_mem_failed_bytes_set(int64_t bytes) {
  Session::current().pools().set_failed_bytes(bytes);
}

}  // namespace qor
