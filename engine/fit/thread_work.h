// The thread work records of the crossproduct data pass: made once per
// engine context when the caller's thread settings enable threads, two
// records per thread, with the PERFORMANCE statement's rows per block. At
// this stage a record holds its index and the context; the data pass fills
// the rest at every pass.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

struct PerfThreadRecord {
  int32_t index;
  int32_t reserved;
  EngineContext* context;
  // Filled by the data pass.
  double sums[5];  // F_used, W_cm, F_cmn, F_read and N_used of this record's rows
  int64_t rows;
  int64_t capacity;
  int64_t blocks;
  double* block;
  double* next_row;
  double* c_part;
  double* cont_means_part;
  double* cont_means_nm_part;
  double* effect_means_part;
  HostPool* pool;
};

struct PerfThreadSet {
  int64_t row_width;  // d, set by the data pass
  int32_t record_count;
  int32_t thread_count;
  int64_t row_stride;  // 8d, set by the data pass
  int32_t block_rows;  // PERFORMANCE BLOCKROWS=, 0 when not given
  int32_t with_response;
  int64_t rows_read;
  PerfThreadRecord** records;
  PerfThreadRecord* record_area;
};

// Makes the context's thread work records once, when its thread settings
// enable threads; 0.
int32_t perf_thread_records(EngineContext* ctx);
