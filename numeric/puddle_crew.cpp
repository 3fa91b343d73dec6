// A crew on a puddle's threads (see puddle_crew.h).
#include "numeric/puddle_crew.h"

#include <chrono>
#include <exception>
#include <new>
#include <thread>

namespace {

// A crew job that finds no job to take for this long leaves its thread.
constexpr auto kCrewIdle = std::chrono::microseconds(500);
// Waits watch their counter with the processor's pause this many times, then
// give the processor away between looks: on a machine with more threads
// ready than processors, the thread waited for may be one that is not running.
constexpr uint32_t kSpinsBeforeYield = 2000;

inline void wait_a_little(uint32_t spins) {
  if (spins < kSpinsBeforeYield) {
    __builtin_ia32_pause();
  } else {
    std::this_thread::yield();
  }
}

// Takes and runs the open jobs of the current step; returns how many it ran.
int32_t take_jobs(PuddleCrew* crew) {
  int32_t ran = 0;
  uint64_t t = crew->ticket.load(std::memory_order_acquire);
  while (static_cast<uint32_t>(t) < static_cast<uint32_t>(crew->count)) {
    if (crew->ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      try {
        crew->run(crew->jobs + static_cast<int64_t>(static_cast<uint32_t>(t)) * crew->job_size);
      } catch (...) {
        // Handed to the calling thread, which raises it after the step.
        if (crew->failed.exchange(1, std::memory_order_acq_rel) == 0) {
          crew->error = std::current_exception();
        }
      }
      crew->finished.fetch_add(1, std::memory_order_release);
      ++ran;
      t = crew->ticket.load(std::memory_order_acquire);
    }
  }
  return ran;
}

// Queues a crew job. Should the enqueue end the step, the crew is asked to
// leave and waited for on the way out, so that no crew job outlives the
// memory of its caller.
class Recruit {
 public:
  explicit Recruit(PuddleCrew* crew) : crew_(crew), uncaught_(std::uncaught_exceptions()) {
    crew_->members.fetch_add(1, std::memory_order_acq_rel);
  }
  ~Recruit() {
    if (std::uncaught_exceptions() > uncaught_) {
      crew_->members.fetch_sub(1, std::memory_order_acq_rel);  // this one never came
      crew_->stopping.store(1, std::memory_order_release);
      for (uint32_t spins = 0; crew_->members.load(std::memory_order_acquire) > 0; ++spins) {
        wait_a_little(spins);
      }
    }
  }
  Recruit(const Recruit&) = delete;
  Recruit& operator=(const Recruit&) = delete;

 private:
  PuddleCrew* crew_;
  int uncaught_;
};

}  // namespace

PuddleCrew* puddle_crew_place(void* block, void* jobs, int32_t count, int64_t job_size,
                              int64_t (*run)(void* job)) {
  const auto at = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = (at + alignof(PuddleCrew) - 1) & ~uintptr_t{alignof(PuddleCrew) - 1};
  auto* crew = new (reinterpret_cast<void*>(aligned)) PuddleCrew;
  crew->count = count;
  // Nothing to take until the first step opens.
  crew->ticket.store(static_cast<uint32_t>(count), std::memory_order_relaxed);
  crew->jobs = static_cast<char*>(jobs);
  crew->job_size = job_size;
  crew->run = run;
  return crew;
}

void puddle_crew_run(PuddleCrew* crew, PuddleHandle* handle, int32_t helpers) {
  for (int32_t m = crew->members.load(std::memory_order_acquire); m < helpers; ++m) {
    Recruit recruit(crew);
    puddle_enqueue(handle, crew);
  }
  crew->finished.store(0, std::memory_order_relaxed);
  crew->ticket.store(static_cast<uint64_t>(++crew->step) << 32, std::memory_order_release);
  take_jobs(crew);
  for (uint32_t spins = 0; crew->finished.load(std::memory_order_acquire) < crew->count; ++spins) {
    wait_a_little(spins);
  }
  if (crew->failed.load(std::memory_order_acquire) != 0) {
    std::exception_ptr error = std::move(crew->error);
    crew->error = nullptr;
    crew->failed.store(0, std::memory_order_relaxed);
    // The step ends with the error: the crew leaves before the memory of the
    // step may go.
    crew->stopping.store(1, std::memory_order_release);
    for (uint32_t spins = 0; crew->members.load(std::memory_order_acquire) > 0; ++spins) {
      wait_a_little(spins);
    }
    std::rethrow_exception(error);
  }
}

int64_t puddle_crew_job(void* /*puddle_value*/, void* crew_record) {
  auto* crew = static_cast<PuddleCrew*>(crew_record);
  auto idle_since = std::chrono::steady_clock::now();
  for (uint32_t spins = 1; crew->stopping.load(std::memory_order_acquire) == 0; ++spins) {
    if (take_jobs(crew) != 0) {
      idle_since = std::chrono::steady_clock::now();
      spins = 0;
      continue;
    }
    if ((spins & 63) == 0 && std::chrono::steady_clock::now() - idle_since > kCrewIdle) {
      break;
    }
    wait_a_little(spins);
  }
  crew->members.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

void puddle_crew_stop(PuddleCrew* crew) {
  crew->stopping.store(1, std::memory_order_release);
  // Queued crew jobs start on the puddle's idle threads and leave at once.
  for (uint32_t spins = 0; crew->members.load(std::memory_order_acquire) > 0; ++spins) {
    wait_a_little(spins);
  }
  crew->~PuddleCrew();
}
