// Thread puddles: pools of host threads with a job queue, from the host
// extension "wqepdl", for work split into a fixed number of jobs per step and
// joined before the next; and the host's thread options and thread-test
// switches that decide whether threads are used at all.
#pragma once

#include <cstdint>

#include "host/interface.h"

struct StatementNode;

// The first two members of every context that uses a puddle.
struct PuddleHandle {
  PuddleExtension* extension;
  Puddle* puddle;
};

// Flags of zpudi: bit 0 makes a failure to load the extension or to make the
// puddle fatal (internal error and host error 1012).
inline constexpr int32_t kPuddleFatal = 1;

// Loads the extension and makes a puddle of `threads` threads that run `job`.
// 0 when the puddle was made; otherwise, with flags bit 0 clear, 1 when the
// extension cannot be loaded and 2 when the puddle cannot be made.
int32_t zpudi(PuddleHandle* handle, int32_t threads, int32_t flags, PuddleJobFn job);

// Queues one job record; a failure is fatal ("puddleEnque failed", 1012).
void puddle_enqueue(PuddleHandle* handle, void* job);

// Blocks until every queued job has finished; returns the puddle's after-wait
// result. A failure is fatal ("zpudlwt failed", 1012); before the error
// leaves, the puddle is stopped and destroyed (its jobs finished) and the
// extension unloaded, and both handle members are cleared.
int64_t zpudlwt(PuddleHandle* handle);

// Stops and destroys the puddle and unloads the extension, each when present.
// The handle's members are left as they are.
void puddle_destroy(PuddleHandle* handle);

// The system options THREADS (on when not 0) and CPUCOUNT (truncated). A
// lookup that fails is fatal (internal error and host error 1012).
void threads_read_options(uint8_t* threads_on, int32_t* cpu_count);

// -1 not set, 0 threads forbidden, 1 threads forced: from the macro variables
// "_testthread" and "_testthread" followed by the routine name. A routine
// switch can turn threads on against a global 0, never off against a global 1.
int32_t threads_test_switch(const char* name, int32_t name_length);

// Thread settings from the PERFORMANCE statement and the host options.
struct PerformanceThreadSettings {
  StatementNode* statement;  // the PERFORMANCE statement used, or none
  int32_t thread_count;
  int32_t cpu_count;
  uint8_t threads;
  uint8_t flags[5];
};

// Reads the kernel option "host.cpucount" into *count: an integer value, or a
// text that is a whole number (blanks around it allowed), as options given
// from outside are kept. A text that is none is reported as such (a warning
// through the kernel's message service). False when there is no usable value.
bool host_cpucount_option(int64_t* count);

// Fills the settings: the last statement whose keyword starts "PERFORM" wins
// (more than one issues message 210/1300 with the two message arguments);
// the processor count from "host.cpucount" (1 when it fails or is 0); the
// threads flag and thread count from THREADS and CPUCOUNT, then from the
// statement's option bits and its option slot 1.
void performance_thread_options(StatementNode* statements, PerformanceThreadSettings* settings,
                                const char* message_arg1, const char* message_arg2);
