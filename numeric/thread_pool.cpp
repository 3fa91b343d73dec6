// The main thread pool (see thread_pool.h).
//
// Hand-over without locks: the idle count starts at the number of workers;
// the calling thread decrements it before it takes a worker and waits on the
// main event only when it went below 0; a worker increments it after its work
// and posts the main event only when its increment brings it back to 0, so
// exactly one post answers one wait. A worker's state bit 0 (idle) is cleared
// by the calling thread just before it posts the worker's wake event and set
// again by the worker when its work is done.
//
// A lost post never leaves a thread waiting for good: the workers and the
// calling thread wait in rounds of a few milliseconds and between rounds
// look at what a post would have told them. A worker sees the end request
// the shutdown set before it posted the wake event; the calling thread sees
// the abort word a failed worker set. A worker whose post to the calling
// thread fails takes the failure exit.
#include "numeric/thread_pool.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include "engine/kernel/atomics.h"
#include "engine/kernel/kernel_requests.h"
#include "engine/kernel/pool.h"
#include "host/binding.h"

namespace {

constexpr int32_t kFailure = static_cast<int32_t>(kKernelThreadFailure);
constexpr int64_t kAbortBits = static_cast<int64_t>(0xFFFFFFFF803FC009ull);
constexpr int32_t kNamedPoolAllocFlags = static_cast<int32_t>(0x80000000u);

void* control_alloc(NamedPool* pool, int64_t size) {
  void* block = pool_alloc(pool, size, kNamedPoolAllocFlags);
  if (block != nullptr) {
    std::memset(block, 0, static_cast<size_t>(size));
  }
  return block;
}

HostEvent* new_event(KernelInterface* k) {
  HostEventParams params{};
  return k->event_create != nullptr ? k->event_create(k, &params) : nullptr;
}

// How long one round of a wait lasts, in milliseconds.
constexpr int32_t kWaitRoundMs = 10;

enum class Wait { kPosted, kRoundOver, kFailed };

// One round of a wait for the event: posted, the round ran out without a
// post, or the wait failed.
Wait wait_round(KernelTaskObject* task, HostEvent* event) {
  void* events[1] = {event};
  int32_t index = -1;
  if (kernel_wait_events(task, 1, events, 1, kWaitRoundMs, &index) == 0) {
    return Wait::kPosted;
  }
  return index == 1 ? Wait::kRoundOver : Wait::kFailed;
}

bool end_requested(KernelTaskObject* task) {
  return task != nullptr && task->table->end_request != nullptr &&
         task->table->end_request(task) == 1;
}

// The run status of a worker status s.
int32_t run_status_of(int32_t s) {
  if (s >= 1 && s <= 9) {
    return 42 + s;
  }
  switch (s) {
    case 11:
      return 52;
    case 12:
      return 53;
    case 13:
      return 54;
    default:
      return kPoolStopped;
  }
}

// Ends the batch: every started thread is asked to end and woken, all are
// waited for together, statuses are collected and everything made is
// released: events, threads and restart points of every worker, also of one
// whose thread never started.
int32_t shutdown(ThreadBatch* batch, ThreadPoolControl* c, int32_t status) {
  const int32_t count = c->count;
  auto has_thread = [c](int32_t i) { return c->threads != nullptr && c->threads[i] != nullptr; };
  std::vector<void*> ends;
  for (int32_t i = 0; i < count; ++i) {
    if (has_thread(i)) {
      // A worker whose wake post fails sees its end request when its round
      // of waiting is over; the failed post fails the run.
      c->threads[i]->table->request_end(c->threads[i]);
      if (c->workers[i].wake_event->table->post(c->workers[i].wake_event, 0) != 0 &&
          status == kPoolOk) {
        status = kPoolStopped;
      }
      ends.push_back(c->end_events[i]);
    }
  }
  if (!ends.empty()) {
    kernel_wait_events(c->task, static_cast<int32_t>(ends.size()), ends.data(), 1, -1, nullptr);
  }
  batch->result = 0;
  c->result = 0;
  bool status_taken = false;
  for (int32_t i = 0; i < count; ++i) {
    ThreadPoolWorker& w = c->workers[i];
    if (has_thread(i)) {
      batch->busy_time += w.busy_time;
      if (!status_taken && w.status != 0) {
        status = run_status_of(w.status);
        status_taken = true;
      }
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    ThreadPoolWorker& w = c->workers[i];
    w.state = 0;
    if (w.wake_event != nullptr) {
      w.wake_event->table->destroy(w.wake_event);
      w.wake_event = nullptr;
    }
    if (c->end_events[i] != nullptr) {
      c->end_events[i]->table->destroy(c->end_events[i]);
      c->end_events[i] = nullptr;
    }
    if (has_thread(i)) {
      c->threads[i]->table->release(c->threads[i]);
      c->threads[i] = nullptr;
    }
  }
  if (c->main_event != nullptr) {
    c->main_event->table->destroy(c->main_event);
  }
  NamedPool* pool = c->pool;
  pool->table->destroy(pool);
  return status;
}

}  // namespace

int32_t thread_pool_run(ThreadBatch* batch) {
  if (batch == nullptr || batch->count < 1 || batch->items == nullptr) {
    return kPoolBadBatch;
  }
  const int32_t count = batch->count;
  for (int32_t i = 0; i < count; ++i) {
    if (batch->items[i] == nullptr) {
      return kPoolBadBatch;
    }
  }

  KernelInterface* k = module_kernel();
  KernelTaskObject* task =
      k != nullptr && k->current_task != nullptr ? k->current_task(k) : nullptr;
  NamedPoolParams params{};
  NamedPool* pool = k != nullptr && k->named_pool_create != nullptr
                        ? k->named_pool_create(k, &params, 0, "Main Thread pool")
                        : nullptr;
  if (pool == nullptr) {
    return kPoolSetupFailed;
  }
  auto* c = static_cast<ThreadPoolControl*>(control_alloc(pool, sizeof(ThreadPoolControl)));
  if (c == nullptr) {
    pool->table->destroy(pool);
    return kPoolSetupFailed;
  }
  c->pool = pool;
  c->task = task;
  c->count = count;
  c->abort = 0;
  c->idle = count;

  int32_t status = kPoolOk;
  c->threads = static_cast<HostThread**>(control_alloc(pool, count * sizeof(HostThread*)));
  c->workers =
      static_cast<ThreadPoolWorker*>(control_alloc(pool, count * sizeof(ThreadPoolWorker)));
  c->end_events = static_cast<HostEvent**>(control_alloc(pool, count * sizeof(HostEvent*)));
  if (c->threads == nullptr || c->workers == nullptr || c->end_events == nullptr) {
    // Nothing was made yet but the arrays.
    pool->table->destroy(pool);
    return kPoolSetupFailed;
  }
  c->main_event = new_event(k);
  if (c->main_event == nullptr) {
    return shutdown(batch, c, kPoolSetupFailed);
  }

  for (int32_t i = 0; i < count; ++i) {
    ThreadPoolWorker& w = c->workers[i];
    w.state = 1;
    w.wake_event = new_event(k);
    c->end_events[i] = new_event(k);
    w.item = batch->items[i];
    w.work = batch->work;
    w.finish = batch->finish;
    w.control = c;
    w.restart = control_alloc(pool, sizeof(std::jmp_buf));
    if (w.wake_event == nullptr || c->end_events[i] == nullptr || w.restart == nullptr ||
        k->thread_start == nullptr) {
      return shutdown(batch, c, kPoolSetupFailed);
    }
    HostThreadStart start{&thread_pool_worker, &w, c->end_events[i]};
    c->threads[i] = k->thread_start(k, &start);
    if (c->threads[i] == nullptr) {
      return shutdown(batch, c, kPoolSetupFailed);
    }
  }

  for (;;) {
    if (std::atomic_ref<int64_t>(c->abort).load() != 0) {
      status = kPoolStopped;
      break;
    }
    if (atomic_add_fetch(&c->idle, -1) < 0) {
      // A worker that failed may not have reached the main event: between
      // rounds the abort word tells.
      Wait waited = Wait::kRoundOver;
      while (waited == Wait::kRoundOver) {
        waited = wait_round(task, c->main_event);
        if (waited == Wait::kRoundOver && std::atomic_ref<int64_t>(c->abort).load() != 0) {
          waited = Wait::kFailed;
        }
      }
      if (waited != Wait::kPosted || c->main_event->table->reset(c->main_event) != 0) {
        status = kPoolStopped;
        break;
      }
    }
    ThreadPoolWorker* idle = nullptr;
    int32_t index = -1;
    for (int32_t i = 0; i < count; ++i) {
      if ((std::atomic_ref<int64_t>(c->workers[i].state).load() & 1) != 0) {
        idle = &c->workers[i];
        index = i;
        break;
      }
    }
    if (idle == nullptr) {
      status = kPoolStopped;
      break;
    }
    int32_t code = kWorkGiven;
    batch->next_work(idle->item, &code, index);
    if (code != kWorkGiven && code != kWorkLast) {
      status = kPoolStopped;
      break;
    }
    atomic_and(&idle->state, ~int64_t{1});
    if (idle->wake_event->table->post(idle->wake_event, 0) != 0) {
      status = kPoolStopped;
      break;
    }
    if (code == kWorkLast) {
      batch->result = 0;
      status = kPoolOk;
      break;
    }
  }
  return shutdown(batch, c, status);
}

int32_t thread_pool_worker(void* argument, uint64_t /*a*/, uint64_t /*b*/, uint64_t /*c*/) {
  auto* const w = static_cast<ThreadPoolWorker*>(argument);
  KernelInterface* const k = module_kernel();
  KernelTaskObject* const task = k->current_task != nullptr ? k->current_task(k) : nullptr;
  w->status = 0;
  w->busy_time = 0;
  w->registration = task != nullptr && task->table->abort_handler_add != nullptr
                        ? task->table->abort_handler_add(task, &thread_pool_worker_abort, w)
                        : nullptr;

  if (setjmp(*static_cast<std::jmp_buf*>(w->restart)) != 0) {
    kernel_longjmp_recover();
    w->status = 54;
  } else {
    for (;;) {
      // Between rounds of the wait the end request counts as a wake: the
      // shutdown's post to the wake event may have failed.
      Wait waited = Wait::kRoundOver;
      while (waited == Wait::kRoundOver && !end_requested(task)) {
        waited = wait_round(task, w->wake_event);
      }
      if (waited == Wait::kFailed ||
          (waited == Wait::kPosted && w->wake_event->table->reset(w->wake_event) != 0)) {
        w->status = 54;
        break;
      }
      bool ended = false;
      for (;;) {
        if ((std::atomic_ref<int64_t>(w->state).load() & 1) == 0) {
          if (w->work(w->item) != 0) {
            w->status = 1;
            break;
          }
          atomic_or(&w->state, 1);
          if (atomic_add_fetch(&w->control->idle, 1) == 0 &&
              w->control->main_event->table->post(w->control->main_event, 0) != 0) {
            // The calling thread would wait for this post: the failure exit
            // stops it through the abort word.
            w->status = 54;
            break;
          }
        }
        if (!end_requested(task)) {
          break;  // back to the wait
        }
        if ((std::atomic_ref<int64_t>(w->state).load() & 1) == 0) {
          continue;  // new work came with the end request
        }
        ended = true;
        break;
      }
      if (w->status != 0) {
        break;
      }
      if (ended) {
        if (w->finish != nullptr) {
          w->finish(w->item);
        }
        if (w->registration != nullptr) {
          task->table->abort_handler_remove(task, w->registration);
        }
        return 0;
      }
    }
  }
  // Failure exit: stop the dispatch and wake the calling thread.
  atomic_or(&w->control->abort, kAbortBits);
  w->control->main_event->table->post(w->control->main_event, kFailure);
  return kFailure;
}

int32_t thread_pool_worker_abort(HostHandlerFrame* frame, void* worker, int32_t code,
                                 int64_t extra) {
  auto* w = static_cast<ThreadPoolWorker*>(worker);
  w->status = code + 1;
  frame->table->resume(frame, w->restart, code + 1, extra);
  return 2;
}
