// The host services of the output routines (group 40): numbers through a host
// format, and log lines. The session installs them with its other services.
#pragma once

#include <cstdint>

namespace qor {

// wqNumberFormat: value in width characters through format number 99 (the
// default number format, BEST) into buffer; 0, or a negative status.
int32_t svc_number_format(double value, int32_t width, int32_t format, char* buffer);
// wqLogPrintf: one log line; "%Nz" writes N blanks.
int32_t svc_log_printf(const char* format, ...);

}  // namespace qor
