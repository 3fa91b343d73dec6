#include "host/platform.h"

#include "host/services.h"

void platform_fp_raise(uint32_t kind) {
  svc::call(svc::FpExceptionRaise, static_cast<int32_t>(kind));
  __builtin_unreachable();
}
