// The records the multiple-comparison engine exchanges with the host
// extension "wqmclsm": the 288-byte parameter block, the model description of
// an LS-mean differences family, the per-comparison result records, the
// step-down subset record, and the extension's entry, object, method and
// callback tables. The extension reads and writes these records at the byte
// offsets checked below.
#pragma once

#include <cstddef>
#include <cstdint>

// The name the extension is loaded by (16-bit text, 7 characters).
inline constexpr char16_t kMultCompExtensionName[] = u"wqmclsm";
inline constexpr int32_t kMultCompExtensionNameLength = 7;

// Status words of the extension that the engine tells apart.
inline constexpr uint32_t kMcPreparedExactOnly = 0x827fe813u;  // exact runs, simulation skipped
inline constexpr uint32_t kMcStopped = 0x827fe80au;            // ends the run, no results
inline constexpr uint32_t kMcStoppedFatal = 0x827fe80fu;       // ends the run; then error 1012

// Query codes.
enum McQuery : int32_t {
  kMcQueryExactKind = 0,
  kMcQueryExactAvailable = 1,
  kMcQueryComparisonCount = 2,
  kMcQueryFamily = 3,
  kMcQueryLColumns = 4,
  kMcQuerySides = 5,
  kMcQuerySeed = 6,
  kMcQueryEps = 7,
  kMcQueryAcc = 8,
  kMcQueryNsamp = 9,
  kMcQuerySamplesUsed = 10,
  kMcQueryCarried = 11,
  kMcQueryControlVariate = 12,
  kMcQueryCriticalValues = 13,
  kMcQueryCriticalValue = 14,
  kMcQueryAdjustedP = 15,
  kMcQueryParameters = 16,
  kMcQuerySimSummary = 17,
  kMcQuerySubsets = 18,
  kMcQuerySeverity = 19,
  kMcQueryNoteFlag = 20,
};

// One comparison's result record: nine doubles; element 1 the adjusted lower
// limit, 4 the adjusted upper limit, 6 the adjusted p-value. The others are
// the extension's: 0 the difference, 2 its standard error, 3 the statistic,
// 5 the critical value, 7 the unadjusted p-value, 8 the degrees of freedom.
struct McComparisonResult {
  double element[9];
};
static_assert(sizeof(McComparisonResult) == 72);
inline constexpr int32_t kMcResultLower = 1;
inline constexpr int32_t kMcResultUpper = 4;
inline constexpr int32_t kMcResultAdjustedP = 6;

// The parameter block (zeroed before it is filled).
struct McSimParameters {
  int32_t read_session_encoding;  // +0x00
  int32_t one;                    // +0x04: 1
  int32_t estimate_count;         // +0x08: k
  int32_t simulate;               // +0x0c
  int32_t adjust_code;            // +0x10
  int32_t family;                 // +0x14
  int32_t zero18;                 // +0x18
  int32_t pad1c;
  double* l_rows;               // +0x20: k rows of l_columns (step-down only)
  int32_t l_columns;            // +0x28
  int32_t anom_option;          // +0x2c
  uint8_t sides;                // +0x30: 'B', 'U' or 'L'
  uint8_t pad31[3];             //
  int32_t extra_quantiles;      // +0x34: 0 from the engine
  int32_t stepdown_type;        // +0x38
  int32_t stepdown_report;      // +0x3c
  int32_t stepdown_int1;        // +0x40
  int32_t stepdown_flag2;       // +0x44
  int32_t stepdown_flag3;       // +0x48
  int32_t stepdown_int2;        // +0x4c: seconds allowed for the subset search
  int32_t comparison_option;    // +0x50: the control's position
  int32_t zero54;               // +0x54
  int64_t session_encoding;     // +0x58
  double df;                    // +0x60: ".I" for infinite
  double* df_each;              // +0x68
  double* covariance;           // +0x70: packed lower triangle, k x k
  double* anom_weights;         // +0x78
  int64_t zero80;               // +0x80
  double alpha;                 // +0x88
  int32_t query11_value;        // +0x90
  int32_t seed;                 // +0x94
  double acc;                   // +0x98
  double eps;                   // +0xa0
  double nsamp;                 // +0xa8
  int32_t sim_report;           // +0xb0
  int32_t control_variate;      // +0xb4
  int32_t sim_int2;             // +0xb8
  int32_t sim_int;              // +0xbc
  double* estimates;            // +0xc0
  int64_t reserved_result;      // +0xc8
  double scale;                 // +0xd0
  void* model_info;             // +0xd8: McModelInfo
  McComparisonResult* results;  // +0xe0: McComparisonResult array
  const char16_t* nls_name;     // +0xe8
  int64_t zerof0;               // +0xf0
  void* request;                // +0xf8: the MultCompRequest
  int32_t threads;              // +0x100
  int32_t workers;              // +0x104
  void* named_pool;             // +0x108
  void* grid_options;           // +0x110
  double elapsed_figure;        // +0x118
};
static_assert(sizeof(McSimParameters) == 288);
static_assert(offsetof(McSimParameters, estimate_count) == 0x08);
static_assert(offsetof(McSimParameters, family) == 0x14);
static_assert(offsetof(McSimParameters, l_rows) == 0x20);
static_assert(offsetof(McSimParameters, sides) == 0x30);
static_assert(offsetof(McSimParameters, extra_quantiles) == 0x34);
static_assert(offsetof(McSimParameters, stepdown_type) == 0x38);
static_assert(offsetof(McSimParameters, stepdown_int2) == 0x4c);
static_assert(offsetof(McSimParameters, comparison_option) == 0x50);
static_assert(offsetof(McSimParameters, session_encoding) == 0x58);
static_assert(offsetof(McSimParameters, df) == 0x60);
static_assert(offsetof(McSimParameters, covariance) == 0x70);
static_assert(offsetof(McSimParameters, alpha) == 0x88);
static_assert(offsetof(McSimParameters, seed) == 0x94);
static_assert(offsetof(McSimParameters, nsamp) == 0xa8);
static_assert(offsetof(McSimParameters, sim_int) == 0xbc);
static_assert(offsetof(McSimParameters, estimates) == 0xc0);
static_assert(offsetof(McSimParameters, scale) == 0xd0);
static_assert(offsetof(McSimParameters, results) == 0xe0);
static_assert(offsetof(McSimParameters, nls_name) == 0xe8);
static_assert(offsetof(McSimParameters, request) == 0xf8);
static_assert(offsetof(McSimParameters, threads) == 0x100);
static_assert(offsetof(McSimParameters, named_pool) == 0x108);
static_assert(offsetof(McSimParameters, grid_options) == 0x110);
static_assert(offsetof(McSimParameters, elapsed_figure) == 0x118);

// The model-level description of an LS-mean differences family (80 bytes).
struct McModelInfo {
  int32_t parameter_count;  // +0x00
  int32_t kept_columns;     // +0x04: with a column mask
  int32_t mode;             // +0x08: 0 packed basis, 1 column pointers
  int32_t pad0c;
  double tolerance;      // +0x10
  double* rows;          // +0x18: k rows of p doubles
  double* covariance;    // +0x20: packed parameter covariance
  double* estimates;     // +0x28
  double* mean_row;      // +0x30: cached weighted mean row
  int32_t* column_mask;  // +0x38
  void* basis;           // +0x40
  double* work_row;      // +0x48
};
static_assert(sizeof(McModelInfo) == 80);
static_assert(offsetof(McModelInfo, tolerance) == 0x10);
static_assert(offsetof(McModelInfo, rows) == 0x18);
static_assert(offsetof(McModelInfo, estimates) == 0x28);
static_assert(offsetof(McModelInfo, column_mask) == 0x38);
static_assert(offsetof(McModelInfo, basis) == 0x40);
static_assert(offsetof(McModelInfo, work_row) == 0x48);

// The subsets of a step-down adjustment (query 18).
struct McSubsetRecord {
  double* t_obs;         // +0x00: per subset row
  int32_t* step_tested;  // +0x08: per step, the comparison tested
  int32_t row_count;     // +0x10
  int32_t pad14;
  int32_t* membership;    // +0x18: row_count x comparison_count
  int32_t* step_of_row;   // +0x20
  double* p_bon;          // +0x28
  double* p_eval;         // +0x30: may be null
  double* simple;         // +0x38
  double* avg_cv;         // +0x40
  double* avg_cv2;        // +0x48
  double* adj_p;          // +0x50
  double* se_adj_p;       // +0x58
  int64_t reserved60[2];  // +0x60
  int32_t* partition;     // +0x70: row_count x k
  int32_t* df;            // +0x78: per subset row
};
static_assert(offsetof(McSubsetRecord, row_count) == 0x10);
static_assert(offsetof(McSubsetRecord, membership) == 0x18);
static_assert(offsetof(McSubsetRecord, p_eval) == 0x30);
static_assert(offsetof(McSubsetRecord, se_adj_p) == 0x58);
static_assert(offsetof(McSubsetRecord, partition) == 0x70);
static_assert(offsetof(McSubsetRecord, df) == 0x78);

// The summary of a simulated adjustment (query 17): the simulated critical
// value with its coverage and the coverage's variance, and the method records
// (index comparison_count + m: m = 0 the family's exact method, 1 the
// unadjusted t, 2 Bonferroni, 3 Sidak, 4 GT-2, 5 Scheffe, 6 on the extra
// quantiles); the records below comparison_count are the extension's.
struct McSimMethodRecord {
  double critical;  // +0x00
  double pad08[2];
  double coverage;  // +0x18
  double pad20[2];
  double variance;  // +0x30
  double pad38;
};
static_assert(sizeof(McSimMethodRecord) == 64);
static_assert(offsetof(McSimMethodRecord, coverage) == 0x18);
static_assert(offsetof(McSimMethodRecord, variance) == 0x30);
struct McSimSummary {
  int32_t count;  // +0x00
  int32_t pad04;
  double critical;  // +0x08
  double pad10[2];
  double coverage;  // +0x20
  double pad28[2];
  double variance;  // +0x38
  double pad40[2];
  McSimMethodRecord* methods;  // +0x50
};
static_assert(offsetof(McSimSummary, critical) == 0x08);
static_assert(offsetof(McSimSummary, coverage) == 0x20);
static_assert(offsetof(McSimSummary, variance) == 0x38);
static_assert(offsetof(McSimSummary, methods) == 0x50);

struct McSimObject;

// The extension's methods (five 8-byte slots).
struct McSimMethods {
  int32_t (*query)(McSimObject* object, int32_t code, void* destination, int32_t reserved);
  void (*destroy)(McSimObject** object);
  uint32_t (*run_exact)(McSimObject* object);
  uint32_t (*run_simulation)(McSimObject* object);
  uint32_t (*prepare)(McSimObject* object);
};
static_assert(sizeof(McSimMethods) == 40);

// The report callbacks of a simulation (filled by the engine for code -5).
struct McSimCallbacks {
  int32_t (*subset_sim)(McSimObject* object);
  int32_t (*progress)(McSimObject* object, double elapsed_seconds, double samples_done);
};
static_assert(sizeof(McSimCallbacks) == 16);

struct McSimObject {
  void* child_session;          // +0x00
  void* reserved08;             // +0x08
  McSimCallbacks* callbacks;    // +0x10
  const McSimMethods* methods;  // +0x18
};
static_assert(offsetof(McSimObject, callbacks) == 0x10);
static_assert(offsetof(McSimObject, methods) == 0x18);

// The entry the load returns: +0x10 unload, +0x58 create.
struct McSimEntry;
struct McSimEntryTable {
  void* reserved00[2];
  void (*unload)(McSimEntry* entry);  // +0x10
  void* reserved18[8];
  McSimObject* (*create)(McSimEntry* entry, const McSimParameters* block, int32_t reserved,
                         McComparisonResult* results);  // +0x58
};
static_assert(offsetof(McSimEntryTable, unload) == 0x10);
static_assert(offsetof(McSimEntryTable, create) == 0x58);
struct McSimEntry {
  McSimEntryTable table;
};
