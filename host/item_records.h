// The records through which a calling procedure and the engine exchange the
// members of a fitted model: the engine's record of one member, the request
// that sets, writes, loads or queries a member, and the degrees-of-freedom
// data a random-effects fit hands over as member 21.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine_records.h"

// Member codes of the fitted model.
inline constexpr int32_t kMemberClassVars = 1;
inline constexpr int32_t kMemberModelCore = 2;
inline constexpr int32_t kMemberParameters = 3;
inline constexpr int32_t kMemberLowerBounds = 4;
inline constexpr int32_t kMemberUpperBounds = 5;
inline constexpr int32_t kMemberCovariance = 6;
inline constexpr int32_t kMemberXpX = 7;
inline constexpr int32_t kMemberXpXY = 8;
inline constexpr int32_t kMemberHermite = 9;
inline constexpr int32_t kMemberContVars = 10;
inline constexpr int32_t kMemberSweepDf = 11;
inline constexpr int32_t kMemberFitInfo = 12;
inline constexpr int32_t kMemberEffectMeans = 13;
inline constexpr int32_t kMemberContMeans = 14;
inline constexpr int32_t kMemberContMeansNM = 15;
inline constexpr int32_t kMemberXpXI = 16;
inline constexpr int32_t kMemberRoleVars = 17;
inline constexpr int32_t kMemberDenDF = 18;
inline constexpr int32_t kMemberPercentiles = 20;
inline constexpr int32_t kMemberKRSatInfo = 21;
inline constexpr int32_t kMemberHessian = 22;
inline constexpr int32_t kMemberFullModel = 23;
inline constexpr int32_t kMemberXpXChol = 24;
inline constexpr int32_t kMemberYMean = 25;
inline constexpr int32_t kMemberStore = 27;

// Item-request operations.
inline constexpr uint32_t kItemOpSet = 0;
inline constexpr uint32_t kItemOpWrite = 1;
inline constexpr uint32_t kItemOpLoad = 2;
inline constexpr uint32_t kItemOpQuery = 3;

// One member held by the engine (engine pool, zeroed, made on first use).
struct ItemRecord {
  double* data;        // the doubles (every code but 11)
  uint8_t* byte_data;  // the bytes (code 11)
  int32_t count;       // element count
  int32_t layout;      // 0 packed lower triangle, 1 full square (code 9)
  uint8_t owned;       // the block lies in the item pool and is the engine's
  uint8_t written;     // written to the output store
};

// A request for one member, zeroed before use.
struct ItemRequest {
  uint32_t op;       // kItemOp*
  uint32_t code;     // member code
  const char* name;  // a named request bypasses the member code
  uint32_t name_length;
  uint8_t is_directory;
  int32_t count;      // element count
  int32_t elem_size;  // element size in bytes: 8, or 1 for code 11
  uint8_t found;      // set by a query
  uint8_t copy;       // the engine copies the data rather than refer to them
  void* item;         // the store item written or read
  void* data;
  void* alt_data;  // when set, takes the place of data and count when a record is set
  int32_t alt_count;
  FitInfoRecord* fit_info;  // code 12
  void* unused[2];
};

// Degrees-of-freedom data of a random-effects fit (member 21).
struct KRSatInfo {
  uint8_t engine_copy;    // the engine owns this copy and its arrays
  uint8_t written;        // written to the output store
  uint8_t sizes_flag;     // the calling procedure's flag, carried
  int32_t method;         // 4, or 5 with second derivatives
  int32_t work_dim;       // m: side of work_matrix
  int32_t vector_length;  // k: length of every derivative vector
  int32_t param_count;    // n: covariance parameters
  double* wij;            // n(n+1)/2, packed symmetric
  double** first_der;     // n vectors of k
  double** second_der;    // n(n+1)/2 vectors of k, or null
  double* work_matrix;    // m x m, not stored
  double* triple_vector;  // 3k; its first k are stored
  double* work_vector;    // n, not stored
};

// The host's version information: a text by pointer and length, and a text
// held inline (ending in 0).
struct HostVersionInfo {
  uint8_t reserved0[24];
  const char* text;     // bytes 24-31
  int32_t text_length;  // bytes 32-35
  uint8_t reserved1[64];
  char inline_text[84];  // from byte 100
};
static_assert(sizeof(HostVersionInfo) == 184);
static_assert(offsetof(HostVersionInfo, text) == 24);
static_assert(offsetof(HostVersionInfo, text_length) == 32);
static_assert(offsetof(HostVersionInfo, inline_text) == 100);
