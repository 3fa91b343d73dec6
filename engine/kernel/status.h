// The one check of a failing host status word.
#pragma once

#include <cstdint>

// Reports a failing (negative) status with wqStatusReport and returns when it
// lies in the one tolerated class; any other failure ends the step with host
// error 120 and does not return. A status of 0 or more is not a failure and
// returns at once.
void status_check_or_abort(int32_t status);
