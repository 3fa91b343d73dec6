// The thread work set of the PERFORMANCE statement: two work records per
// thread, each with what the crossproduct data pass fills. The set is made
// once per context (its perf_threads) and lives with the engine pool; the
// data pass is the only user of the records' pass fields.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

struct ThreadWorkSet;

struct ThreadWorkRecord {
  int32_t index;
  EngineContext* context;
  ThreadWorkSet* set;
  // Sums of the observations that passed through this record: F_used, W_cm,
  // F_cmn, F_read, N_used. The pass keeps them in reading order on the main
  // thread, so they stay zero here and the merge adds nothing.
  double sums[5];
  int64_t rows;      // rows in the current block
  int64_t capacity;  // rows a block holds
  int64_t blocks;    // blocks received in this pass
  double* block;     // capacity x d doubles
  double* weights;   // capacity doubles: the h of each row (0: not used)
  double* next_row;
  // Crossproduct partials of the current block, one packed d(d+1)/2 block per
  // summation chunk the block holds.
  double* c_part;
  double* means_parts;  // ContMeans and ContMeansNM sums (unused: main thread)
  double* e_part;       // EffectMeans column sums (unused: main thread)
  HostPool* pool;       // private kernel pool of the blocks above
  double* kernel_work;  // the chunk kernel's work area (fit_chunk_work_length)
  // Hand-over state: the order of the current block among the pass's blocks,
  // the chunk count of the partials in c_part, and the order of the block
  // those partials belong to while they wait to be added to the pass's sums
  // (-1: none waiting).
  int64_t sequence;
  int64_t chunks;
  int64_t merge_sequence;
};

struct ThreadWorkSet {
  int32_t record_count;
  ThreadWorkRecord** records;
  int32_t block_rows;  // PERFORMANCE block option; 0 or less: not given
  int32_t row_width;   // d
  int64_t row_stride;  // 8d bytes
  int64_t read_count;  // observations read in this pass (main thread only)
  uint8_t response_in_row;
  void* pass;            // the running pass (main thread only)
  int32_t thread_count;  // threads of the caller's settings (two records each)
};

// Makes the context's thread work set once, when its thread settings enable
// threads, with the PERFORMANCE statement's rows per block; 0.
int32_t perf_thread_records(EngineContext* ctx);
