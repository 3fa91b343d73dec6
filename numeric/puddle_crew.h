// A crew on a puddle's threads for work that comes in many short steps of a
// fixed number of jobs (the sweep steps of the threaded sweep, the passes of
// the row projection). A step lasts tens to hundreds of microseconds, about
// what queueing a job and waking a thread for it costs, so the jobs of a step
// are not queued one by one: crew jobs stay on the puddle's threads from step
// to step and take the jobs of each step through one atomic counter, the
// calling thread taking its share with them, and a step costs a few atomic
// operations. A crew job that sees no step for a while leaves its thread, and
// the next step queues a new one, so an idle crew neither burns processors
// nor keeps a puddle's threads from ending.
//
// The calling thread fills the job records of a step before it opens the
// step and reads what the jobs wrote only after puddle_crew_run returned;
// the jobs of one step must write disjoint memory. Which thread runs which
// job does not change any result. A job may wait for a job before it (a
// lower index) to publish something: each thread takes its own job first and
// then the lowest job left, and the calling thread's own job is job 0, so
// the lowest job not yet done is always taken by a thread that goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "numeric/puddles.h"

struct PuddleCrew {
  // The step number in the high half; in the low half, for a crew of at most
  // kPuddleCrewSeats jobs, one bit per job taken, else the next job to take.
  // The calling thread opens a step by storing (step, 0) after it filled the
  // jobs, and whoever sets bit j (raises the low half from j to j + 1) with
  // the step unchanged runs job j of that step. A stale taker cannot take a
  // job of a later step, as the step number is part of the value it must
  // find.
  //
  // With bits, each crew job holds a seat s (1 .. kPuddleCrewSeats - 1) and
  // first takes job s, the calling thread job 0, before either takes the
  // lowest job left: from step to step a thread runs the same job and finds
  // its rows in its own cache.
  alignas(64) std::atomic<uint64_t> ticket{0};
  std::atomic<uint32_t> seats{0};                // bit s: seat s held by a crew job
  alignas(64) std::atomic<int32_t> finished{0};  // jobs of the current step done
  alignas(64) std::atomic<int32_t> members{0};   // crew jobs queued or running
  std::atomic<int32_t> stopping{0};
  // The first error a job of the current step ended by (a host error or a
  // floating-point exception), on whichever thread: the calling thread
  // raises it again once the step's other jobs are done, so that a failed
  // job never passes for a finished one.
  std::atomic<int32_t> failed{0};
  std::exception_ptr error;
  int32_t count = 0;  // jobs of every step
  uint32_t step = 0;  // steps opened
  char* jobs = nullptr;
  int64_t job_size = 0;
  int64_t (*run)(void* job) = nullptr;
};

// Crews of up to this many jobs keep each job on one thread from step to step.
inline constexpr int32_t kPuddleCrewSeats = 32;

// Bytes to allocate for a crew placed with puddle_crew_place (room to align it).
inline constexpr int64_t kPuddleCrewBytes = sizeof(PuddleCrew) + alignof(PuddleCrew);

// Makes a crew in the given block of kPuddleCrewBytes bytes, for the count
// job records jobs[i] (job_size bytes apart) that run(&jobs[i]) computes.
PuddleCrew* puddle_crew_place(void* block, void* jobs, int32_t count, int64_t job_size,
                              int64_t (*run)(void* job));

// Runs jobs 0 .. count - 1 (filled by the caller) with at most helpers crew
// jobs on the puddle beside the calling thread; returns when all are done.
// Crew jobs missing from the puddle are queued first (a failing enqueue ends
// the step before any job of it runs, after the crew has left the puddle).
// When a job ended by an error, the error is raised again here once every
// job is done and the crew has left the puddle.
void puddle_crew_run(PuddleCrew* crew, PuddleHandle* handle, int32_t helpers);

// The puddle job of a crew (the crew as its record).
int64_t puddle_crew_job(void* puddle_value, void* crew);

// Asks the crew to leave and waits until every crew job has returned (its
// last touch of the record is to count itself out, so the record's memory
// may go once this returns); then ends the crew record. The puddle stays.
void puddle_crew_stop(PuddleCrew* crew);
