// The host's threads: manual-reset events and waits on them, host threads
// that run as tasks of their own with an abort handler and an end request,
// the extension loader and the thread-puddle extension "wqepdl", and the
// services of the sweeps and of the thread options.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "host/interface.h"

struct HostSymbolTable;

namespace qor {

class Session;

// Counters and test switches of the thread machinery. Counters are live
// objects; a switch "at n" makes the n-th creation from now fail, once (0
// turns it off).
struct ThreadHost {
  std::atomic<int64_t> live_events{0};
  std::atomic<int64_t> live_threads{0};
  std::atomic<int64_t> live_puddles{0};
  std::atomic<int64_t> extension_loads{0};
  std::atomic<int64_t> extension_unloads{0};
  std::atomic<int64_t> threads_started{0};
  // Entries of threads that ended by an exception the thread could not hand
  // on. (A puddle job's error goes to the thread that waits for the puddle.)
  std::atomic<int64_t> escaped_exceptions{0};
  std::atomic<int64_t> sweep_service_calls{0};
  std::atomic<int64_t> sweep_service_avx_calls{0};  // of them, by the AVX build
  std::atomic<int64_t> step_end_calls{0};           // wqGroup0Slot211

  std::atomic<int64_t> fail_event_at{0};
  std::atomic<int64_t> fail_thread_at{0};
  std::atomic<int64_t> fail_post_at{0};  // the n-th event post from now fails
  std::atomic<bool> puddle_extension_present{true};
  std::atomic<bool> puddle_create_fails{false};
  std::atomic<bool> puddle_enqueue_fails{false};
  std::atomic<bool> puddle_post_fails{false};

  // Clears the switches (not the counters).
  void reset_switches();
};
ThreadHost& thread_host();

// Destroys every puddle still alive (their threads joined); returns how many
// there were. The step's end calls it.
size_t destroy_leftover_puddles();

// Fills the kernel's thread entries and gives the session its default thread
// options (THREADS on, CPUCOUNT and "host.cpucount" the processors of this
// machine) unless they are set.
void install_thread_kernel(Session& session, KernelInterface* kernel);

// The task object of the calling thread when it is a host thread, else null.
KernelTaskObject* worker_task_of_this_thread();

// Waits for events as a task's wait entry does. Null events count as posted.
// A wait whose time limit (milliseconds, -1 none) runs out returns
// 0x803fc009 with the index set to the count: it did not end on an event.
int32_t host_events_wait(int32_t count, void* const* events, int32_t wait_all, int32_t timeout,
                         int32_t* index);

// Aborts the work of the calling host thread: calls its task's abort handler,
// which resumes at the worker's restart point and does not return. Returns
// false when the calling thread has no abort handler (or the handler
// returned), so the caller goes on as on any other thread.
bool abort_worker_thread(int32_t code, int64_t extra);

// Sets a thread option given as text from outside: "host.cpucount" is kept as
// an integer; any other key is left to the caller. Returns whether it was
// taken, with a reason in *error when the value is not valid.
bool set_thread_option(Session& session, const std::string& key, const std::string& value,
                       std::string* error);

// --- service slots ---------------------------------------------------------------
void svc_sweep_packed(double* a, int32_t k, int32_t n, char* state, double* work, double tol);
int32_t svc_group0_slot211();
double svc_timer_read();
int32_t svc_wait_list_init(HostWaitElement* element, HostWaitList* list);
int32_t svc_events_wait(void* task, int32_t count, int32_t wait_all, HostWaitList* list);
int32_t svc_option_value_numeric(const char* name, int32_t name_length, double* value);
int32_t svc_symbol_get_number(HostSymbolTable* table, const char* name, int32_t name_length,
                              int32_t kind, double* value);
int32_t svc_text_format(char* buffer, int32_t size, const char* format, ...);
// wqKernelValueGetByNumber: THREADS (4401) as 1 or 0, CPUCOUNT (4153).
int32_t svc_kernel_value_get_by_number(int32_t number, int64_t* value);

}  // namespace qor
