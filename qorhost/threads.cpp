// The host's events, threads, worker tasks with their abort handlers, the
// extension loader and the thread-puddle extension, on std::thread.
//
// Events are manual-reset flags under one lock and one condition variable:
// waits are short and few threads wait at once, so one lock serves. A waiter
// and an idle puddle thread first watch their flag for a few microseconds
// before they sleep, since a sweep step hands out work thousands of times a
// second and waking a sleeping thread costs more than the step's share.
#include "qorhost/threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "qorhost/box_minimiser.h"
#include "qorhost/build_services.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

namespace {

// Takes one count off a failure switch; true when this creation must fail.
bool switch_fires(std::atomic<int64_t>& at) {
  int64_t n = at.load();
  while (n > 0) {
    if (at.compare_exchange_weak(n, n - 1)) {
      return n == 1;
    }
  }
  return false;
}

// Watches ready() for at most about 20 microseconds; true once it holds.
template <class Ready>
bool spin_until(Ready ready) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  for (int i = 0;; ++i) {
    if (ready()) {
      return true;
    }
    if ((i & 63) == 63 && std::chrono::steady_clock::now() > limit) {
      return false;
    }
    __builtin_ia32_pause();
  }
}

// --- events ------------------------------------------------------------------------

std::mutex g_event_lock;

// A thread blocked in a wait: a post wakes only the threads that wait on its
// event, each through its own condition.
struct Waiter {
  std::condition_variable posted;
};

struct EventImpl {
  HostEvent header;                 // first: the module holds the event by its header
  std::atomic<bool> posted{false};  // written under the lock; read also by spinning waiters
  int32_t code = 0;
  HostWaitElement* element = nullptr;
  std::vector<Waiter*> waiters;  // blocked on this event (under the lock)
};

EventImpl* impl_of(HostEvent* e) { return reinterpret_cast<EventImpl*>(e); }

// Marks the event posted with code and wakes its waiters. They are woken
// under the lock: a woken waiter may destroy the event once it sees it
// posted, and it cannot look before the lock is let go.
void signal_event(EventImpl* ev, int32_t code) {
  std::lock_guard<std::mutex> hold(g_event_lock);
  ev->code = code;
  if (ev->element != nullptr) {
    ev->element->code = code;
  }
  for (Waiter* w : ev->waiters) {
    w->posted.notify_one();
  }
  // Last: a spinning waiter may destroy the event as soon as it sees this.
  ev->posted.store(true);
}

int32_t event_post(HostEvent* e, int32_t code) {
  if (e == nullptr || switch_fires(thread_host().fail_post_at)) {
    return static_cast<int32_t>(kKernelThreadFailure);
  }
  signal_event(impl_of(e), code);
  return 0;
}

int32_t event_reset(HostEvent* e) {
  if (e == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  std::lock_guard<std::mutex> hold(g_event_lock);
  impl_of(e)->posted = false;
  return 0;
}

void event_destroy(HostEvent* e) {
  if (e == nullptr) {
    return;
  }
  delete impl_of(e);
  thread_host().live_events.fetch_sub(1);
}

int32_t event_test(HostEvent* e, int32_t* code) {
  if (e == nullptr || !impl_of(e)->posted.load()) {
    return 0;
  }
  if (code != nullptr) {
    std::lock_guard<std::mutex> hold(g_event_lock);
    *code = impl_of(e)->code;
  }
  return 1;
}

const HostEventTable kEventTable = {&event_post, &event_reset, &event_destroy, &event_test};

HostEvent* kernel_event_create(KernelInterface* /*kernel*/, const HostEventParams* params) {
  if (switch_fires(thread_host().fail_event_at)) {
    return nullptr;
  }
  auto* ev = new EventImpl;
  ev->header.table = &kEventTable;
  if (params != nullptr && params->element != nullptr) {
    ev->element = params->element;
    ev->element->event = &ev->header;
  }
  thread_host().live_events.fetch_add(1);
  return &ev->header;
}

bool events_ready(int32_t count, void* const* events, int32_t wait_all, int32_t* index) {
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    auto* e = static_cast<HostEvent*>(events[i]);
    const bool posted = e == nullptr || impl_of(e)->posted.load();
    if (posted && !any) {
      any = true;
      if (index != nullptr) {
        *index = i;
      }
    }
    if (!posted && wait_all) {
      return false;
    }
  }
  return wait_all ? true : any;
}

// --- worker tasks and threads ------------------------------------------------------

struct ThreadImpl;

struct WorkerTask {
  KernelTaskObject object;  // first: the module holds the task by this record
  std::atomic<int64_t> end_request{0};
  HostAbortHandler handler = nullptr;
  void* handler_argument = nullptr;
};

thread_local WorkerTask* t_worker = nullptr;

struct ThreadImpl {
  HostThread header;  // first
  WorkerTask task;
  std::thread thread;
};

int32_t task_wait(KernelTaskObject* /*task*/, int32_t count, void* const* events, int32_t wait_all,
                  int32_t timeout, int32_t* index) {
  return host_events_wait(count, events, wait_all, timeout, index);
}

void* task_abort_handler_add(KernelTaskObject* task, HostAbortHandler handler, void* argument) {
  auto* w = reinterpret_cast<WorkerTask*>(task);
  if (w == nullptr || handler == nullptr) {
    return nullptr;
  }
  w->handler = handler;
  w->handler_argument = argument;
  return w;
}

int32_t task_abort_handler_remove(KernelTaskObject* task, void* registration) {
  auto* w = reinterpret_cast<WorkerTask*>(task);
  if (w == nullptr || registration != w || w->handler == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  w->handler = nullptr;
  w->handler_argument = nullptr;
  return 0;
}

int64_t task_end_request(KernelTaskObject* task) {
  return reinterpret_cast<WorkerTask*>(task)->end_request.load();
}

const KernelTaskTable kWorkerTaskTable = {&task_wait, &task_abort_handler_add,
                                          &task_abort_handler_remove, &task_end_request};

int32_t thread_request_end(HostThread* t) {
  if (t == nullptr) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  reinterpret_cast<ThreadImpl*>(t)->task.end_request.store(1);
  return 0;
}

void thread_release(HostThread* t) {
  if (t == nullptr) {
    return;
  }
  auto* impl = reinterpret_cast<ThreadImpl*>(t);
  if (impl->thread.joinable()) {
    impl->thread.join();
  }
  delete impl;
  thread_host().live_threads.fetch_sub(1);
}

const HostThreadTable kThreadTable = {&thread_request_end, &thread_release};

void thread_main(ThreadImpl* self, HostThreadStart start) {
  t_worker = &self->task;
  try {
    start.entry(start.argument, 0, 0, 0);
  } catch (...) {
    // An error the thread's abort handler did not take: the thread ends
    // as if its entry had returned, so that its waiter is not left hanging.
    thread_host().escaped_exceptions.fetch_add(1);
  }
  t_worker = nullptr;
  // The end event is the host's own signal to the thread's waiter: it is
  // set directly, not through the module's post entry (and its failure
  // switch), so that no waiter waits for a thread that is gone.
  if (start.end_event != nullptr) {
    signal_event(impl_of(start.end_event), 0);
  }
}

HostThread* kernel_thread_start(KernelInterface* /*kernel*/, const HostThreadStart* start) {
  if (start == nullptr || start->entry == nullptr || switch_fires(thread_host().fail_thread_at)) {
    return nullptr;
  }
  auto* impl = new ThreadImpl;
  impl->header.table = &kThreadTable;
  impl->task.object.table = &kWorkerTaskTable;
  impl->task.object.identity =
      static_cast<uint64_t>(thread_host().threads_started.fetch_add(1) + 1) ^ 0x5a5a000000000000ull;
  try {
    impl->thread = std::thread(&thread_main, impl, *start);
  } catch (const std::system_error&) {
    delete impl;
    return nullptr;
  }
  thread_host().live_threads.fetch_add(1);
  return &impl->header;
}

// --- abort handler frames ----------------------------------------------------------------

int32_t frame_resume(HostHandlerFrame* /*frame*/, void* restart_buffer, int32_t code,
                     int64_t /*extra*/) {
  if (restart_buffer == nullptr) {
    return 2;
  }
  std::longjmp(*static_cast<std::jmp_buf*>(restart_buffer), code != 0 ? code : 1);
}

const HostHandlerFrameTable kFrameTable = {&frame_resume};

// --- the thread-puddle extension ---------------------------------------------------------

struct PuddleImpl {
  Puddle header;  // first
  PuddleJobFn job = nullptr;
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable work_ready;
  std::deque<void*> queue;
  std::atomic<int64_t> queued{0};  // the queue's length, for idle threads to watch
  int running = 0;
  std::atomic<bool> stopping{false};
  std::vector<HostEvent*> empty_waiters;
  // The first error a job ended by (a host error or a floating-point
  // exception): handed to the thread that waits for the puddle, which ends
  // the step with it, so that a failed job never passes for a finished one.
  std::exception_ptr error;
};

// Every live puddle, so that a step that ends without destroying its puddles
// (an error raised while it waited) does not leave their threads running.
std::mutex g_puddles_lock;
std::set<PuddleImpl*> g_puddles;

PuddleImpl* impl_of(Puddle* p) { return reinterpret_cast<PuddleImpl*>(p); }

void puddle_thread(PuddleImpl* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    if (p->queue.empty() && !p->stopping.load()) {
      hold.unlock();
      spin_until([p] { return p->queued.load() > 0 || p->stopping.load(); });
      hold.lock();
    }
    p->work_ready.wait(hold, [p] { return p->stopping.load() || !p->queue.empty(); });
    if (p->queue.empty()) {
      return;  // stopping with nothing left
    }
    void* job = p->queue.front();
    p->queue.pop_front();
    p->queued.fetch_sub(1);
    ++p->running;
    hold.unlock();
    std::exception_ptr error;
    try {
      p->job(p, job);
    } catch (...) {
      error = std::current_exception();
    }
    hold.lock();
    if (error != nullptr && p->error == nullptr) {
      p->error = error;
    }
    --p->running;
    if (p->queue.empty() && p->running == 0) {
      for (HostEvent* e : p->empty_waiters) {
        // A waiter whose post fails is still woken, with the failure as the
        // code of its wait element, so that it never waits for a post that
        // will not come.
        if (event_post(e, 0) != 0) {
          signal_event(impl_of(e), static_cast<int32_t>(kKernelThreadFailure));
        }
      }
      p->empty_waiters.clear();
    }
  }
}

int32_t puddle_enqueue_op(Puddle* puddle, void* job, int64_t, int64_t, int64_t) {
  if (puddle == nullptr || thread_host().puddle_enqueue_fails.load()) {
    return -1;
  }
  PuddleImpl* p = impl_of(puddle);
  {
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->stopping.load()) {
      return -1;
    }
    p->queue.push_back(job);
    p->queued.fetch_add(1);
  }
  p->work_ready.notify_one();
  return 0;
}

int32_t puddle_stop_op(Puddle* puddle, int64_t, int64_t, int64_t) {
  PuddleImpl* p = impl_of(puddle);
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->stopping.store(true);
  }
  p->work_ready.notify_all();
  return 0;
}

void puddle_destroy_op(Puddle* puddle) {
  if (puddle == nullptr) {
    return;
  }
  PuddleImpl* p = impl_of(puddle);
  puddle_stop_op(puddle, 0, 0, 0);
  for (std::thread& t : p->threads) {
    t.join();
  }
  {
    std::lock_guard<std::mutex> hold(g_puddles_lock);
    g_puddles.erase(p);
  }
  delete p;
  thread_host().live_puddles.fetch_sub(1);
}

int32_t puddle_post_when_empty_op(Puddle* puddle, HostEvent* event) {
  if (puddle == nullptr || event == nullptr || thread_host().puddle_post_fails.load()) {
    return -1;
  }
  PuddleImpl* p = impl_of(puddle);
  std::lock_guard<std::mutex> hold(p->lock);
  if (p->queue.empty() && p->running == 0) {
    return event_post(event, 0);
  }
  p->empty_waiters.push_back(event);
  return 0;
}

// Runs on the waiting thread once the puddle is empty: an error a job ended
// by is raised again here.
int64_t puddle_after_wait_op(Puddle* puddle) {
  PuddleImpl* p = impl_of(puddle);
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    std::swap(error, p->error);
  }
  if (error != nullptr) {
    std::rethrow_exception(error);
  }
  return 0;
}

const PuddleTable kPuddleTable = {&puddle_enqueue_op, &puddle_stop_op, &puddle_destroy_op,
                                  &puddle_post_when_empty_op, &puddle_after_wait_op};

Puddle* extension_create(PuddleExtension* /*extension*/, const PuddleCreateBlock* block) {
  if (block == nullptr || block->job == nullptr || block->threads < 1 ||
      thread_host().puddle_create_fails.load()) {
    return nullptr;
  }
  auto* p = new PuddleImpl;
  p->header.table = &kPuddleTable;
  p->job = block->job;
  try {
    for (int64_t i = 0; i < block->threads; ++i) {
      p->threads.emplace_back(&puddle_thread, p);
    }
  } catch (const std::system_error&) {
    thread_host().live_puddles.fetch_add(1);
    puddle_destroy_op(&p->header);
    return nullptr;
  }
  thread_host().live_puddles.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(g_puddles_lock);
    g_puddles.insert(p);
  }
  return &p->header;
}

void extension_unload(PuddleExtension* /*extension*/) {
  thread_host().extension_unloads.fetch_add(1);
}

const PuddleExtensionTable kPuddleExtensionTable = {&extension_create, &extension_unload};
PuddleExtension g_puddle_extension{&kPuddleExtensionTable};

void* kernel_extension_load(KernelInterface* /*kernel*/, const char16_t* name, int32_t length) {
  if (name == nullptr || length < 0) {
    return nullptr;
  }
  const std::u16string wanted(name, static_cast<size_t>(length));
  if (wanted == kPuddleExtensionName && thread_host().puddle_extension_present.load()) {
    thread_host().extension_loads.fetch_add(1);
    return &g_puddle_extension;
  }
  if (void* minimiser = minimiser_extension_load(wanted)) return minimiser;
  if (wanted == kMultCompExtensionName) return mclsm::mclsm_load();
  return build_extension_load(wanted);
}

}  // namespace

void ThreadHost::reset_switches() {
  fail_event_at = 0;
  fail_thread_at = 0;
  fail_post_at = 0;
  puddle_extension_present = true;
  puddle_create_fails = false;
  puddle_enqueue_fails = false;
  puddle_post_fails = false;
}

size_t destroy_leftover_puddles() {
  std::vector<PuddleImpl*> left;
  {
    std::lock_guard<std::mutex> hold(g_puddles_lock);
    left.assign(g_puddles.begin(), g_puddles.end());
  }
  for (PuddleImpl* p : left) {
    puddle_destroy_op(&p->header);
  }
  return left.size();
}

ThreadHost& thread_host() {
  static ThreadHost host;
  return host;
}

KernelTaskObject* worker_task_of_this_thread() {
  return t_worker != nullptr ? &t_worker->object : nullptr;
}

int32_t host_events_wait(int32_t count, void* const* events, int32_t wait_all, int32_t timeout,
                         int32_t* index) {
  if (count < 0 || (count > 0 && events == nullptr)) {
    return static_cast<int32_t>(kKernelNullArgument);
  }
  auto ready = [&] { return events_ready(count, events, wait_all, index); };
  if (spin_until(ready)) {
    return 0;
  }
  thread_local Waiter waiter;
  std::unique_lock<std::mutex> hold(g_event_lock);
  // The thread waits on each of its events (null ones count as posted).
  auto enlist = [&](bool on) {
    for (int32_t i = 0; i < count; ++i) {
      auto* e = static_cast<HostEvent*>(events[i]);
      if (e == nullptr) {
        continue;
      }
      auto& list = impl_of(e)->waiters;
      if (on) {
        list.push_back(&waiter);
      } else {
        list.erase(std::find(list.begin(), list.end(), &waiter));
      }
    }
  };
  enlist(true);
  bool done = true;
  if (timeout < 0) {
    waiter.posted.wait(hold, ready);
  } else {
    done = waiter.posted.wait_for(hold, std::chrono::milliseconds(timeout), ready);
  }
  enlist(false);
  if (!done && index != nullptr) {
    *index = count;  // the time ran out: the wait did not end on an event
  }
  return done ? 0 : static_cast<int32_t>(kKernelThreadFailure);
}

bool abort_worker_thread(int32_t code, int64_t extra) {
  WorkerTask* w = t_worker;
  if (w == nullptr || w->handler == nullptr) {
    return false;
  }
  HostHandlerFrame frame{&kFrameTable};
  w->handler(&frame, w->handler_argument, code, extra);
  return false;
}

void install_thread_kernel(Session& session, KernelInterface* kernel) {
  kernel->event_create = &kernel_event_create;
  kernel->thread_start = &kernel_thread_start;
  kernel->extension_load = &kernel_extension_load;
  thread_host().reset_switches();
  minimiser_host().reset_switches();

  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  if (!session.option_value("THREADS")) {
    Session::OptionValue on;
    on.type = kOptionTypeInteger;
    on.integer = 1;
    session.set_option_value("THREADS", on);
  }
  Session::OptionValue count;
  count.type = kOptionTypeInteger;
  count.integer = processors;
  if (!session.option_value("CPUCOUNT")) {
    session.set_option_value("CPUCOUNT", count);
  }
  if (!session.option_value("host.cpucount")) {
    session.set_option_value("host.cpucount", count);
  }
}

bool set_thread_option(Session& session, const std::string& key, const std::string& value,
                       std::string* error) {
  if (upper_case(key) != "HOST.CPUCOUNT") {
    return false;
  }
  // Blanks around the number do not count, before it or after it.
  const std::string digits = trim(value);
  char* end = nullptr;
  const long long n = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || end != digits.c_str() + digits.size() || n < 0 || n > 1 << 20) {
    if (error != nullptr) {
      *error = "host.cpucount needs a whole number of processors, not '" + value + "'";
    }
    return true;
  }
  Session::OptionValue v;
  v.type = kOptionTypeInteger;
  v.integer = n;
  session.set_option_value("host.cpucount", v);
  return true;
}

}  // namespace qor
