// The crossproduct data pass: one pass over the input observations forms the
// packed crossproducts X'WX (member 7) or those of the design row augmented by
// the response (member 8), the weighted and the frequency-only means of the
// continuous variables (14, 15), the column sums behind the effect means (13)
// and the observation counts of the fit information. The crossproducts run
// on the main thread pool when the context has thread work records, else on
// the caller's thread.
//
// Both ways add in one fixed order, so they give the same bits: the
// observations are cut, in reading order, into chunks of kFitPassChunkRows;
// each chunk's crossproducts are formed from zero by the chunk kernel
// (chunk_crossproducts.h, whose sums do not depend on how it cuts its own
// work) and added to the result in chunk order. A worker forms the chunk partials of its block; the main
// thread adds them in block order (waiting for an earlier block when
// needed), and the means and counts are summed on the main thread as the
// observations are read.
#pragma once

#include <cstdint>

#include "engine/fit/fit_quantities.h"
#include "engine/fit/thread_work.h"

// Observations per summation chunk; a threaded block holds whole chunks.
inline constexpr int64_t kFitPassChunkRows = 256;

// Runs the pass for code 7, 8, 13, 14 or 15 into the context's analysis
// state: 0 when it ran, 10 when the model has no input data set.
int32_t fit_data_pass(EngineContext* ctx, int32_t code);

// The next-work function of the threaded pass (main thread): fills the
// record's block with the next observations; *status 0, or -1 when the data
// are exhausted. Returns the rows filled.
int64_t fit_data_pass_read_block(ThreadWorkRecord* record, int32_t* status);

// The work function (worker thread): forms the crossproduct partials of the
// block's chunks and empties the block. Returns 0.
int32_t fit_data_pass_accumulate(ThreadWorkRecord* record);

// A source of weighted rows for the crossproducts: restart (serial: through
// the host reader; threaded: through the design's callbacks when it has
// them) and read the next observation, false at the end; otherwise *h is its
// weight (0: not used) and, when used, x holds its row of d doubles. The
// source keeps whatever else it sums, in reading order, on the main thread.
struct FitRowSource {
  void* context;
  void (*restart)(void* context, bool threaded);
  bool (*next)(void* context, bool threaded, double* x, double* h);
};

// The crossproducts C (packed, order d, zeroed here) of the rows of source,
// in chunks of kFitPassChunkRows added in order: on the thread work records
// of set when it is given and the threaded set-up can be had (N observations
// expected, memory_kb the host memory amount), else on the calling thread.
// Returns true when the threaded way ran. A thread-pool status of 43 or
// above ends the step (message 174/status, host error 1012).
bool fit_crossproducts(EngineContext* ctx, ThreadWorkSet* set, int64_t N, int64_t memory_kb,
                       int32_t d, FitRowSource* source, double* C);

// Rows per block by the PERFORMANCE value p (rows; <= 0 not given), the
// observation count N, the record count R, the row width d and the host
// memory amount in kilobytes: 0 when R blocks of the rows would not fit in a
// quarter of the memory amount (the pass then stays serial).
int64_t fit_pass_block_rows(int64_t p, int64_t N, int32_t R, int32_t d, int64_t memory_kb);
