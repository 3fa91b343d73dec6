// The main thread pool: runs one batch of work items on host threads, one
// thread per item, while the calling thread hands out the work. The calling
// thread alone reads the input and prepares each next portion of work in the
// item of an idle worker (next_work); a worker only computes on its own item
// (work). The pool lives for one batch, on the named pool "Main Thread pool".
// After the batch the caller combines the items' results in item order.
#pragma once

#include <cstdint>

#include "host/interface.h"

// next_work codes.
inline constexpr int32_t kWorkGiven = 0;  // work given, more may follow
inline constexpr int32_t kWorkLast = -1;  // work given, the input is exhausted

struct ThreadBatch {
  int32_t count;  // work items, and threads
  void** items;
  // On the calling thread: prepares the next portion of work in the idle item
  // of the worker with the given index and sets *code (kWorkGiven, kWorkLast;
  // anything else is a failure).
  void (*next_work)(void* item, int32_t* code, int32_t worker);
  // On the worker's thread: 0 on success.
  int32_t (*work)(void* item);
  // Optional; on the worker's thread when it ends normally.
  void (*finish)(void* item);
  int64_t result;     // set to 0 by the pool's shutdown
  int64_t busy_time;  // microseconds; each worker's busy time is added
};

struct ThreadPoolControl;

struct ThreadPoolWorker {
  void* item;
  int32_t (*work)(void* item);
  void (*finish)(void* item);
  HostEvent* wake_event;
  // 0 running or ended normally, 1 the work failed, 54 aborted or a wait failed.
  int32_t status;
  void* restart;       // the restart point (a setjmp buffer)
  void* registration;  // the abort handler as registered with the worker's task
  ThreadPoolControl* control;
  int64_t state;  // bit 0 set: idle
  int64_t busy_time;
};

struct ThreadPoolControl {
  HostThread** threads;
  ThreadPoolWorker* workers;
  HostEvent* main_event;
  HostEvent** end_events;
  int64_t abort;  // nonzero once any worker has failed
  int64_t idle;   // idle workers; -1 while the calling thread waits for one
  void* clock;    // the pool installs none
  int64_t result;
  NamedPool* pool;
  KernelTaskObject* task;
  int32_t count;
};

// Run statuses.
inline constexpr int32_t kPoolOk = 0;
inline constexpr int32_t kPoolBadBatch = 1;     // no items, or a null item
inline constexpr int32_t kPoolWorkFailed = 43;  // a work function failed
inline constexpr int32_t kPoolStopped = 55;  // aborted worker, failed wait/post, next_work failure
inline constexpr int32_t kPoolSetupFailed = 56;  // pool, allocations, events or threads

// Runs the batch; returns a run status: 0; 1; 43 to 51 for worker statuses 1
// to 9, 52, 53 and 54 for 11, 12 and 13; 55; 56.
int32_t thread_pool_run(ThreadBatch* batch);

// The thread entry: 0 after a normal end, 0x803FC009 after a failure.
int32_t thread_pool_worker(void* worker, uint64_t a, uint64_t b, uint64_t c);

// The worker's abort handler: records code + 1 and resumes at the worker's
// restart point; returns 2 only when the resume comes back.
int32_t thread_pool_worker_abort(HostHandlerFrame* frame, void* worker, int32_t code,
                                 int64_t extra);
