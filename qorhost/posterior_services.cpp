// Host services that the posterior summaries use: a pool made with an initial
// size under the current task's pool and the failed-allocation figure.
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

void posterior_mem_failed_bytes_set(int64_t bytes) {
  Session::current().pools().set_failed_bytes(bytes);
}

}  // namespace qor
