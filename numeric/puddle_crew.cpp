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

// Runs job j, keeping an error it ends by for the calling thread.
void run_job(PuddleCrew* crew, uint32_t j) {
  try {
    crew->run(crew->jobs + static_cast<int64_t>(j) * crew->job_size);
  } catch (...) {
    // Handed to the calling thread, which raises it after the step.
    if (crew->failed.exchange(1, std::memory_order_acq_rel) == 0) {
      crew->error = std::current_exception();
    }
  }
  crew->finished.fetch_add(1, std::memory_order_release);
}

// The low half of the ticket when every job of a step is taken (bits).
inline uint32_t all_taken(int32_t count) {
  return count >= 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1;
}

// Takes and runs the open jobs of the current step, job seat first when it
// is still open (bits); returns how many it ran.
int32_t take_jobs(PuddleCrew* crew, int32_t seat) {
  int32_t ran = 0;
  uint64_t t = crew->ticket.load(std::memory_order_acquire);
  if (crew->count > kPuddleCrewSeats) {
    while (static_cast<uint32_t>(t) < static_cast<uint32_t>(crew->count)) {
      if (crew->ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        run_job(crew, static_cast<uint32_t>(t));
        ++ran;
        t = crew->ticket.load(std::memory_order_acquire);
      }
    }
    return ran;
  }
  const uint32_t full = all_taken(crew->count);
  for (uint32_t taken; (taken = static_cast<uint32_t>(t)) != full;) {
    const uint32_t own = seat >= 0 && seat < crew->count ? uint32_t{1} << seat : 0;
    const uint32_t bit = (taken & own) == 0 && own != 0 ? own : ~taken & (taken + 1);
    if (crew->ticket.compare_exchange_weak(t, t | bit, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
      run_job(crew, static_cast<uint32_t>(__builtin_ctz(bit)));
      ++ran;
      t = crew->ticket.load(std::memory_order_acquire);
    }
  }
  return ran;
}

// A seat for a crew job: the lowest free one from 1, or -1 (none).
int32_t take_seat(PuddleCrew* crew) {
  uint32_t seats = crew->seats.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t free = ~seats & ~uint32_t{1};
    if (free == 0) {
      return -1;
    }
    const uint32_t bit = free & (~free + 1);
    if (crew->seats.compare_exchange_weak(seats, seats | bit, std::memory_order_relaxed)) {
      return __builtin_ctz(bit);
    }
  }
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
  crew->ticket.store(count > kPuddleCrewSeats ? static_cast<uint32_t>(count) : all_taken(count),
                     std::memory_order_relaxed);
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
  take_jobs(crew, 0);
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
  const int32_t seat = take_seat(crew);
  for (uint32_t spins = 1; crew->stopping.load(std::memory_order_acquire) == 0; ++spins) {
    if (take_jobs(crew, seat) != 0) {
      idle_since = std::chrono::steady_clock::now();
      spins = 0;
      continue;
    }
    if ((spins & 63) == 0 && std::chrono::steady_clock::now() - idle_since > kCrewIdle) {
      break;
    }
    wait_a_little(spins);
  }
  if (seat > 0) {
    crew->seats.fetch_and(~(uint32_t{1} << seat), std::memory_order_relaxed);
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
