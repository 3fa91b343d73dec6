// Requests the engine forwards to the kernel interface the host gave the
// module: clock, system and kernel information, task abort and recovery,
// waits on a task object, and the kernel's message service.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/interface.h"

// Seconds of the kernel clock: system query code 16 (flags 0x10800000) into
// two doubles, the first minus the second.
double kernel_clock_seconds();

// System query code 16 (flags 0x10200000) into the caller's 352-byte record;
// its last word points to the processor entry. Returns the kernel's status.
int32_t kernel_system_info(KernelSystemInfo* record);

// System query code 8 (flags 0x10000000) into the caller's 25-word record.
int32_t kernel_info_record(KernelInfoRecord* record);

// System query code 18 (flags 0x10000000, no data).
int32_t kernel_abort_task();

// System query code 33 (flags 0x10000000) into a zeroed 32-bit word, which is
// returned.
int32_t kernel_longjmp_recover();

// Forwards a wait to a task object's wait entry. A null task, or the kernel
// interface itself given as the task, means the kernel's current task object,
// else its default one; with neither the result is 0x803fc009 and nothing is
// called.
int32_t kernel_wait_events(void* task, int32_t count, void* const* events, int32_t wait_all,
                           int32_t timeout, int32_t* index);

// The kernel's message service, or null when it offers none.
WqMessageService* kernel_message_service();

// Forwarders to the message service's entries with the caller's variable
// arguments. A null service prints and issues nothing and returns 0.
int32_t msgsvc_write_formatted(WqMessageService* service, const char16_t* format, int32_t flags,
                               char16_t* buffer, int32_t capacity, int32_t* length, ...);
int32_t msgsvc_print(WqMessageService* service, int32_t level, const char16_t* format,
                     int32_t flags, ...);
int32_t msgsvc_issue(WqMessageService* service, int32_t level, uint32_t code, ...);
// The same with an argument list already taken.
int32_t msgsvc_print_va(WqMessageService* service, int32_t level, const char16_t* format,
                        int32_t flags, va_list* args);
int32_t msgsvc_issue_va(WqMessageService* service, int32_t level, uint32_t code, va_list* args);
